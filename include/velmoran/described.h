/// @file described.h
/// @brief How a response record says which reply key fills each of its members (internal to
/// the library; records.h uses it beside every record).
///
/// A record is described once, by `VELMORAN_RECORD(Type, member...)` right after its struct:
/// each member is filled from the reply key of its own name, in the order given, which is the
/// order of the struct (a member left out, or one too many, fails to compile where the library
/// fills the record). A list record names the column that counts its rows first:
/// `VELMORAN_LIST_RECORD(Type, row_column, member...)`; its vector members are its columns, the
/// others are read once from the reply. A map of properties is filled by the reader of its
/// event, not from a key of its own. The few members read in another way say so beside the
/// record with `VELMORAN_READ(Type, member, how)`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace velmoran::detail {

// ---- One member of a record ----

template <class R>
using MemberPointer =
    std::variant<std::int64_t R::*, std::uint64_t R::*, double R::*, bool R::*, std::uint8_t R::*, std::uint16_t R::*,
                 std::string R::*, std::vector<std::int64_t> R::*, std::vector<std::uint64_t> R::*,
                 std::vector<double> R::*, std::vector<bool> R::*, std::vector<std::uint8_t> R::*,
                 std::vector<std::uint16_t> R::*, std::vector<std::string> R::*,
                 std::vector<std::vector<std::int64_t>> R::*, std::map<std::string, std::string> R::*>;

// How a value is taken beyond its type.
struct Shape {
  std::uint8_t max_chars = 0;        // a fixed text: cut to this many characters
  std::string_view key;              // the reply key, when it is not the member's name
  bool (*flag)(std::string_view) = nullptr;  // a Boolean read from the key's text by this rule
};

// A text cut to its first `chars` characters.
constexpr Shape Cut(std::uint8_t chars) {
  Shape s;
  s.max_chars = chars;
  return s;
}
// A Boolean read by `rule` from the text of `key`.
constexpr Shape FlagIn(std::string_view key, bool (*rule)(std::string_view)) {
  Shape s;
  s.key = key;
  s.flag = rule;
  return s;
}

template <class R>
struct Described;  // specialised beside each record by VELMORAN_RECORD / VELMORAN_LIST_RECORD

template <class R>
struct DescribedMember {
  std::string_view name;
  MemberPointer<R> member;
};

// A member whose reply key or conversion is not the plain one, by name.
struct ReadAs {
  std::string_view name;
  Shape shape;
};

template <class R>
struct ReadOtherwise {
  static constexpr std::array<ReadAs, 0> members{};
};

// "overwolf=1" inside the text of the key (client_badges).
bool OverwolfFlag(std::string_view text);

// The number of members of an aggregate: how many values brace-initialise it.
struct AnyValue {
  template <class T>
  operator T() const;  // never defined: only asked whether the initialisation would compile
};
template <class R, class... A>
consteval std::size_t AggregateArity() {
  if constexpr (requires { R{A{}..., AnyValue{}}; })
    return AggregateArity<R, A..., AnyValue>();
  else
    return sizeof...(A);
}

}  // namespace velmoran::detail

// ---- The macros (a for-each over up to 256 members) ----

#define VELMORAN_DETAIL_PARENS ()
#define VELMORAN_DETAIL_EXPAND(...)                                                                  \
  VELMORAN_DETAIL_EXPAND4(VELMORAN_DETAIL_EXPAND4(VELMORAN_DETAIL_EXPAND4(VELMORAN_DETAIL_EXPAND4(__VA_ARGS__))))
#define VELMORAN_DETAIL_EXPAND4(...) \
  VELMORAN_DETAIL_EXPAND3(VELMORAN_DETAIL_EXPAND3(VELMORAN_DETAIL_EXPAND3(VELMORAN_DETAIL_EXPAND3(__VA_ARGS__))))
#define VELMORAN_DETAIL_EXPAND3(...) \
  VELMORAN_DETAIL_EXPAND2(VELMORAN_DETAIL_EXPAND2(VELMORAN_DETAIL_EXPAND2(VELMORAN_DETAIL_EXPAND2(__VA_ARGS__))))
#define VELMORAN_DETAIL_EXPAND2(...) \
  VELMORAN_DETAIL_EXPAND1(VELMORAN_DETAIL_EXPAND1(VELMORAN_DETAIL_EXPAND1(VELMORAN_DETAIL_EXPAND1(__VA_ARGS__))))
#define VELMORAN_DETAIL_EXPAND1(...) __VA_ARGS__
#define VELMORAN_DETAIL_FOR_EACH(macro, R, ...) \
  __VA_OPT__(VELMORAN_DETAIL_EXPAND(VELMORAN_DETAIL_FOR_EACH_STEP(macro, R, __VA_ARGS__)))
#define VELMORAN_DETAIL_FOR_EACH_STEP(macro, R, first, ...) \
  macro(R, first) __VA_OPT__(, VELMORAN_DETAIL_FOR_EACH_AGAIN VELMORAN_DETAIL_PARENS(macro, R, __VA_ARGS__))
#define VELMORAN_DETAIL_FOR_EACH_AGAIN() VELMORAN_DETAIL_FOR_EACH_STEP

#define VELMORAN_DETAIL_MEMBER(R, m) ::velmoran::detail::DescribedMember<R>{#m, &R::m}

/// Describes a single-object record: its members, in declaration order.
#define VELMORAN_RECORD(R, ...)                                                                   \
  template <>                                                                                     \
  struct detail::Described<R> {                                                                   \
    template <class T = R> /* a template, so that only the library's use compiles it */          \
    static consteval auto Members() {                                                            \
      return std::to_array<DescribedMember<T>>({VELMORAN_DETAIL_FOR_EACH(VELMORAN_DETAIL_MEMBER, T, __VA_ARGS__)}); \
    }                                                                                             \
  }

/// Describes a list record: the column that counts its rows, then its members in declaration order.
#define VELMORAN_LIST_RECORD(R, row_column, ...)                                                  \
  template <>                                                                                     \
  struct detail::Described<R> {                                                                   \
    static constexpr auto rows = &R::row_column;                                                  \
    template <class T = R> /* a template, so that only the library's use compiles it */          \
    static consteval auto Members() {                                                            \
      return std::to_array<DescribedMember<T>>({VELMORAN_DETAIL_FOR_EACH(VELMORAN_DETAIL_MEMBER, T, __VA_ARGS__)}); \
    }                                                                                             \
  }

#define VELMORAN_DETAIL_COUNT_IF_MEMBER(m) \
  if constexpr (requires { &T::m; }) ++n;
#define VELMORAN_DETAIL_ADD_IF_MEMBER(m) \
  if constexpr (requires { &T::m; }) out[n++] = ::velmoran::detail::DescribedMember<T>{#m, &T::m};

/// Describes a single-object record by a list of keys shared with other records (an X-macro):
/// the keys it has a member for, in list order.
#define VELMORAN_RECORD_OF_KEYS(R, KEYS)                                                        \
  template <>                                                                                   \
  struct detail::Described<R> {                                                                 \
    template <class T = R>                                                                      \
    static consteval std::size_t Count() {                                                      \
      std::size_t n = 0;                                                                        \
      KEYS(VELMORAN_DETAIL_COUNT_IF_MEMBER)                                                     \
      return n;                                                                                 \
    }                                                                                           \
    template <class T = R>                                                                      \
    static consteval auto Members() {                                                           \
      std::array<DescribedMember<T>, Count<T>()> out{};                                         \
      std::size_t n = 0;                                                                        \
      KEYS(VELMORAN_DETAIL_ADD_IF_MEMBER)                                                       \
      return out;                                                                               \
    }                                                                                           \
  }

/// Members of R read otherwise than from the key of their name as their type says.
#define VELMORAN_READ(R, ...)                         \
  template <>                                         \
  struct detail::ReadOtherwise<R> {                   \
    static constexpr ReadAs members[] = {__VA_ARGS__}; \
  }
