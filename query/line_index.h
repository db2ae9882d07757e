// Speeds up repeated key lookups on one line. Internal to the library.
//
// Filling a record reads one key after another from the same row; scanning the row from its
// start for each key would cost a pass per key. While a LineIndex lives, the getters called on
// exactly its line (the same characters at the same address) find keys in an index of the
// line's tokens instead. Overridden getters are still called: the index only makes the
// library's own getters fast.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace velmoran::detail {

// Where a key's value stands in a line (the rules of the getters), without unescaping it.
struct FoundValue {
  bool found = false;
  bool more = false;  // another token follows the value
  std::string_view text;
};
FoundValue FindValue(std::string_view key, std::string_view line);

class LineIndex {
 public:
  explicit LineIndex(std::string_view line);
  ~LineIndex();
  LineIndex(const LineIndex&) = delete;
  LineIndex& operator=(const LineIndex&) = delete;

  // The index in force for `line` on this thread, or null.
  static const LineIndex* For(std::string_view line);

  struct Token {
    std::uint32_t start;  // first character
    std::uint32_t key;    // length up to its first "=", or kNoKey
    std::uint32_t end;    // the blank after it, or the line's end
  };
  static constexpr std::uint32_t kNoKey = 0xFFFFFFFF;

  std::string_view line() const { return line_; }
  std::span<const Token> tokens() const {
    return overflow_.empty() ? std::span<const Token>(inline_, count_) : std::span<const Token>(overflow_);
  }

 private:
  void Add(const Token& t);

  std::string_view line_;
  // Rows of list replies fit in place; longer lines (a server's info) spill to the heap.
  Token inline_[48];
  std::size_t count_ = 0;
  std::vector<Token> overflow_;
  const LineIndex* outer_;
};

}  // namespace velmoran::detail
