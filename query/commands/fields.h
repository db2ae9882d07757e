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
#include <typeinfo>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commands/command.h"
#include "core/protocol.h"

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

// One row of a list reply, cut into its tokens once, with a small hash index of their keys. A key
// is then read from its own token onwards: the ...From getters find it at once and read exactly
// what they read on the row.
class Row {
 public:
  void Assign(std::string_view text);
  // The row from the first token "key=...", or empty when no token has the key.
  std::string_view From(std::string_view key) const;
  // The row from the first token that starts with `key` (what the float getter looks for).
  std::string_view FromPrefix(std::string_view key) const;
  // The value of the first token "key=...", as FindValue finds it on the row.
  FoundValue Value(std::string_view key) const;

 private:
  static constexpr std::size_t kNoKey = static_cast<std::size_t>(-1);
  struct Token {
    std::size_t start;
    std::size_t key_length;  // up to its first "=", or kNoKey
  };
  std::size_t Slot(std::string_view key) const;

  std::string_view text_;
  std::vector<Token> tokens_;            // kept from row to row
  std::vector<std::uint32_t> index_;     // 1 + token number by key hash, 0 when free; first token wins
  std::size_t mask_ = 0;
};

// Reads keys of one row through the ...From getters. The class itself, which no subclass
// overrides, reads the values from the row's tokens at once: the same rules, without a second
// scan of the row and a virtual call per value.
struct RowSource {
  RowSource(const TVelmoranTS3& c, const Row& row) : c(c), row(row), plain(typeid(c) == typeid(TVelmoranTS3)) {}
  const TVelmoranTS3& c;
  const Row& row;
  const bool plain;
  std::int64_t Int(std::string_view key) const {
    return plain ? Int64Of(row.Value(key)) : c.GetInt64From(key, row.From(key));
  }
  std::uint64_t Unsigned(std::string_view key) const {
    if (!plain) return c.GetUnsignedFrom(key, row.From(key));
    const FoundValue v = row.Value(key);
    return v.found ? ParseDigits(v.text, 0) : 0;
  }
  double Float(std::string_view key) const { return c.GetFloatFrom(key, row.FromPrefix(key)); }
  std::string Text(std::string_view key) const {
    if (!plain) return c.GetStringFrom(key, row.From(key));
    const FoundValue v = row.Value(key);
    return v.found ? velmoran::Unescape(v.text) : std::string();
  }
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

// Fills every field of a record from `source` (Int, Unsigned, Float and Text by key), in table order.
template <class R, class Source>
void FillFields(const Source& source, R& record, std::span<const Field<std::type_identity_t<R>>> fields) {
  for (const Field<R>& f : fields) {
    std::visit(
        [&](auto member) {
          using T = std::remove_reference_t<decltype(record.*member)>;
          record.*member = Convert<T>(source, f.key, f.shape);
        },
        f.member);
  }
}

// Fills every field of a single-object record from the data line, in table order.
template <class R>
void FillRecord(const Reply& reply, R& record, std::span<const Field<std::type_identity_t<R>>> fields) {
  FillFields(ReplySource{reply.c}, record, fields);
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

// Fills the requested columns of a list record from the rows of `line`: each is resized to the
// row count first (nothing grows row by row); columns not requested keep what they held.
// A reply may make the record take at most this many times its own size (plus a little), so
// that rows of nothing ("|||...") cannot turn a small reply into gigabytes of empty elements.
inline constexpr std::size_t kRowBudgetFactor = 32;
inline constexpr std::size_t kRowBudgetSlack = std::size_t{1} << 20;
// Raises TReplyTooLargeError when `rows` rows of `per_row` bytes exceed the budget of `line`.
void CheckRowBudget(std::size_t rows, std::size_t per_row, std::size_t line_size);

template <class R>
void FillRows(const TVelmoranTS3& c, std::string_view line, R& record,
              std::span<const Column<std::type_identity_t<R>>> columns, unsigned groups = ~0u) {
  const std::size_t rows = CountRows(line);
  std::size_t per_row = 0;
  for (const Column<R>& col : columns) {
    if (Requested(col.group, groups))
      std::visit([&](auto member) { per_row += sizeof(typename std::remove_reference_t<decltype(record.*member)>::value_type); },
                 col.member);
  }
  CheckRowBudget(rows, per_row, line.size());
  for (const Column<R>& col : columns) {
    if (Requested(col.group, groups)) std::visit([&](auto member) { (record.*member).resize(rows); }, col.member);
  }
  Row row;
  const RowSource source(c, row);
  std::size_t i = 0;
  ForEachRow(line, [&](std::string_view text) {
    row.Assign(text);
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
    ++i;
  });
}

// The same, with the rows of the reply's data line.
template <class R>
void FillRows(const Reply& reply, R& record, std::span<const Column<std::type_identity_t<R>>> columns,
              unsigned groups = ~0u) {
  std::string copy;
  FillRows(reply.c, reply.DataLineInPlace(copy), record, columns, groups);
}

}  // namespace velmoran::detail
