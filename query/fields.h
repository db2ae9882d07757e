// Filling response records from replies, driven by tables of (key, field).
// Internal to the library.
//
// A single-object reply is read with the connection's short getters (GetInt64, GetString...)
// on its data line; a list reply is split into rows at "|" and each row is read with the
// ...From getters. The field's C++ type picks the getter and the conversion:
//   int64 -> GetInt64 as it comes      uint64 -> GetUnsigned      double -> GetFloat
//   bool  -> GetInt64 == 1             uint8/uint16 -> low bits of GetInt64
//   string -> GetString (optionally cut to a fixed number of characters)
//   vector<int64> -> a comma list of 32-bit integers (server groups)
// Reading goes row by row, field by field in table order, so a conversion error leaves the
// record filled up to that point.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <type_traits>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "command.h"
#include "line_index.h"
#include "protocol.h"

namespace velmoran::detail {

// Text cut to its first `max_chars` characters (not bytes).
std::string CutToChars(std::string text, std::size_t max_chars);
// "6,8,9" -> {6, 8, 9}; "" -> {}; raises TConvertError for a piece that is no 32-bit integer.
std::vector<std::int64_t> ParseIdList(std::string_view text);

// How a value is taken beyond its type.
struct Shape {
  std::uint8_t max_chars = 0;  // a fixed text: cut to this many characters
  bool overwolf = false;       // the flag "overwolf" read from inside the key's text value
};

template <class R>
using FieldMember = std::variant<std::int64_t R::*, std::uint64_t R::*, double R::*, bool R::*, std::uint8_t R::*,
                                 std::uint16_t R::*, std::string R::*, std::vector<std::int64_t> R::*>;

template <class R>
struct Field {
  std::string_view key;
  FieldMember<R> member;
  Shape shape{};
};

template <class R>
using ColumnMember =
    std::variant<std::vector<std::int64_t> R::*, std::vector<std::uint64_t> R::*, std::vector<double> R::*,
                 std::vector<bool> R::*, std::vector<std::uint8_t> R::*, std::vector<std::uint16_t> R::*,
                 std::vector<std::string> R::*, std::vector<std::vector<std::int64_t>> R::*>;

// A column is filled when its group is 0 (always) or one of the requested groups.
template <class R>
struct Column {
  std::string_view key;
  ColumnMember<R> member;
  unsigned group = 0;
  Shape shape{};
};

// Reads keys of the reply's data line through the short getters.
struct ReplySource {
  const TVelmoranTS3& c;
  std::int64_t Int(std::string_view key) const { return c.GetInt64(key); }
  std::uint64_t Unsigned(std::string_view key) const { return c.GetUnsigned(key); }
  double Float(std::string_view key) const { return c.GetFloat(key); }
  std::string Text(std::string_view key) const { return c.GetString(key); }
};

// Reads keys of one row through the ...From getters.
struct RowSource {
  const TVelmoranTS3& c;
  std::string_view line;
  std::int64_t Int(std::string_view key) const { return c.GetInt64From(key, line); }
  std::uint64_t Unsigned(std::string_view key) const { return c.GetUnsignedFrom(key, line); }
  double Float(std::string_view key) const { return c.GetFloatFrom(key, line); }
  std::string Text(std::string_view key) const { return c.GetStringFrom(key, line); }
};

template <class T, class Source>
T Convert(const Source& source, std::string_view key, const Shape& shape) {
  if constexpr (std::is_same_v<T, bool>) {
    if (shape.overwolf) return source.c.GetInt64From("overwolf", source.Text(key)) == 1;
    return source.Int(key) == 1;
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return source.Int(key);
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return source.Unsigned(key);
  } else if constexpr (std::is_same_v<T, double>) {
    return source.Float(key);
  } else if constexpr (std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::uint16_t>) {
    return static_cast<T>(source.Int(key));  // the low bits
  } else if constexpr (std::is_same_v<T, std::string>) {
    return shape.max_chars ? CutToChars(source.Text(key), shape.max_chars) : source.Text(key);
  } else {
    static_assert(std::is_same_v<T, std::vector<std::int64_t>>);
    return ParseIdList(source.Text(key));
  }
}

// Fills every field of a single-object record from the data line, in table order.
template <class R>
void FillRecord(const TVelmoranTS3& c, R& record, std::span<const Field<std::type_identity_t<R>>> fields) {
  const ReplySource source{c};
  const LineIndex index(Access::DataLine(c));
  for (const Field<R>& f : fields) {
    std::visit(
        [&](auto member) {
          using T = std::remove_reference_t<decltype(record.*member)>;
          record.*member = Convert<T>(source, f.key, f.shape);
        },
        f.member);
  }
}

// Bit i set when flags[i] is: the groups of a list command's options, in option order.
inline unsigned OptionBits(std::initializer_list<bool> flags) {
  unsigned bits = 0, bit = 1;
  for (const bool on : flags) {
    if (on) bits |= bit;
    bit <<= 1;
  }
  return bits;
}

inline bool Requested(unsigned group, unsigned groups) { return group == 0 || (group & groups) != 0; }

// Fills the requested columns of a list record from the given rows: each is resized to the
// row count first; columns not requested keep what they held.
template <class R>
void FillRows(const TVelmoranTS3& c, const std::vector<std::string_view>& rows, R& record,
              std::span<const Column<std::type_identity_t<R>>> columns, unsigned groups = ~0u) {
  for (const Column<R>& col : columns) {
    if (Requested(col.group, groups)) std::visit([&](auto member) { (record.*member).resize(rows.size()); }, col.member);
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const RowSource source{c, rows[i]};
    const LineIndex index(rows[i]);
    for (const Column<R>& col : columns) {
      if (!Requested(col.group, groups)) continue;
      std::visit(
          [&](auto member) {
            auto& column = record.*member;
            using T = typename std::remove_reference_t<decltype(column)>::value_type;
            column[i] = Convert<T>(source, col.key, col.shape);
          },
          col.member);
    }
  }
}

// The same, with the rows of the last reply's data line.
template <class R>
void FillRows(const TVelmoranTS3& c, R& record, std::span<const Column<std::type_identity_t<R>>> columns,
              unsigned groups = ~0u) {
  FillRows(c, SplitRows(Access::DataLine(c)), record, columns, groups);
}

}  // namespace velmoran::detail
