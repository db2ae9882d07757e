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
#include <map>
#include <span>
#include <type_traits>
#include <typeinfo>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commands/command.h"
#include "core/protocol.h"
#include "velmoran/described.h"

namespace velmoran::detail {

// Text cut to its first `max_chars` characters (not bytes).
std::string CutToChars(std::string text, std::size_t max_chars);
// "6,8,9" -> {6, 8, 9}; "" -> {}; raises TConvertError for a piece that is no 32-bit integer.
std::vector<std::int64_t> ParseIdList(std::string_view text);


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

// ---- Tables derived from a record's description ----

template <class R>
concept DescribedList = requires { Described<R>::rows; };

template <class T>
inline constexpr bool kIsVector = false;
template <class T>
inline constexpr bool kIsVector<std::vector<T>> = true;

// In a list record the vectors are the columns; a single-object record has none.
template <class R, class T>
constexpr bool IsColumnType() {
  return DescribedList<R> && kIsVector<T>;
}

template <class R>
consteval void CheckDescribed() {
  static_assert(Described<R>::Members().size() == AggregateArity<R>(),
                "the record's description must name every member, in order");
}

template <class R>
constexpr Shape ShapeOf(std::string_view name) {
  for (const ReadAs& r : ReadOtherwise<R>::members)
    if (r.name == name) return r.shape;
  return {};
}

// Hands each described member to `take` as (name, pointer, shape, is a column); maps of
// properties are left to the event's reader.
template <class R, class Take>
constexpr void EachDescribed(Take take) {
  for (const DescribedMember<R>& m : Described<R>::Members()) {
    const Shape shape = ShapeOf<R>(m.name);
    const std::string_view key = shape.key.empty() ? m.name : shape.key;
    std::visit(
        [&](auto p) {
          using T = std::remove_reference_t<decltype(std::declval<R&>().*p)>;
          if constexpr (!std::is_same_v<T, std::map<std::string, std::string>>) take(key, p, shape, IsColumnType<R, T>());
        },
        m.member);
  }
}

template <class R>
consteval std::size_t CountDescribed(bool columns) {
  std::size_t n = 0;
  EachDescribed<R>([&](std::string_view, auto, const Shape&, bool column) { n += column == columns; });
  return n;
}

// The single-object fields of R (all its members, or the non-vectors of a list record), in
// description order.
template <class R>
consteval auto FieldsOf() {
  CheckDescribed<R>();
  std::array<Field<R>, CountDescribed<R>(false)> out{};
  std::size_t n = 0;
  EachDescribed<R>([&](std::string_view key, auto p, const Shape& shape, bool column) {
    if constexpr (std::is_constructible_v<FieldMember<R>, decltype(p)>) {
      if (!column) out[n++] = Field<R>{key, p, shape};
    } else if (!column) {
      throw "a single-object record holds a vector of this type only as a column";
    }
  });
  return out;
}

// The columns of a list record, in description order, all filled on every call.
template <class R>
consteval auto ColumnsOf() {
  CheckDescribed<R>();
  std::array<Column<R>, CountDescribed<R>(true)> out{};
  std::size_t n = 0;
  EachDescribed<R>([&](std::string_view key, auto p, const Shape& shape, bool column) {
    if constexpr (std::is_constructible_v<ColumnMember<R>, decltype(p)>)
      if (column) out[n++] = Column<R>{key, p, 0, shape};
  });
  return out;
}

// The columns of a list command whose options add columns: from each named member on, the
// columns come with that option's group (the struct keeps each option's columns together).
struct GroupStart {
  std::string_view member;
  unsigned group;
};
template <class R, std::size_t N>
consteval std::array<Column<R>, N> WithGroups(std::array<Column<R>, N> columns, std::initializer_list<GroupStart> starts) {
  std::size_t found = 0;
  unsigned group = 0;
  for (std::size_t i = 0; i < N; ++i) {
    for (const GroupStart& s : starts) {
      const std::string_view name = ShapeOf<R>(s.member).key.empty() ? s.member : ShapeOf<R>(s.member).key;
      if (name == columns[i].key) {
        group = s.group;
        ++found;
      }
    }
    columns[i].group = group;
  }
  if (found != starts.size()) throw "a group starts at a member that is no column";
  return columns;
}

// The columns without the one read under `key`, or only that one: for commands whose reply
// fills part of a record.
template <class R, std::size_t N>
consteval std::array<Column<R>, N - 1> Without(const std::array<Column<R>, N>& columns, std::string_view key) {
  std::array<Column<R>, N - 1> out{};
  std::size_t n = 0;
  for (const Column<R>& c : columns) {
    if (c.key == key) continue;
    if (n == N - 1) throw "no such column";
    out[n++] = c;
  }
  return out;
}
template <class R, std::size_t N>
consteval std::array<Column<R>, 1> Only(const std::array<Column<R>, N>& columns, std::string_view key) {
  for (const Column<R>& c : columns)
    if (c.key == key) return {c};
  throw "no such column";
}

template <class R>
inline constexpr auto kFieldsOf = FieldsOf<R>();
template <class R>
inline constexpr auto kColumnsOf = ColumnsOf<R>();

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
    if (shape.flag) return shape.flag(source.Text(key));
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

// Fills a single-object record from the data line, as its description says.
template <class R>
void FillRecord(const Reply& reply, R& record) {
  static_assert(!DescribedList<R>);
  FillRecord(reply, record, kFieldsOf<R>);
}

// Fills a list record: its single-object fields from the data line, then its columns from the rows.
template <class R>
void FillList(const Reply& reply, R& record) {
  if constexpr (kFieldsOf<R>.size() > 0) FillRecord(reply, record, kFieldsOf<R>);
  FillRows(reply, record, kColumnsOf<R>);
}

}  // namespace velmoran::detail
