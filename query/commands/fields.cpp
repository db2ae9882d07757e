#include "commands/fields.h"

#include <cstring>

namespace velmoran::detail {

namespace {
// A key that could span tokens or end early is left to the getters' own scan of the row.
bool IsPlainKey(std::string_view key) {
  for (const char c : key)
    if (c == ' ' || c == '=') return false;
  return true;
}
}  // namespace

std::size_t Row::Slot(std::string_view key) const {
  const std::size_t n = key.size();
  const std::size_t h = n == 0 ? 0
                               : n * 0x9E37u ^ static_cast<unsigned char>(key[0]) * 0x2Du ^
                                     static_cast<unsigned char>(key[n - 1]) * 0x1F3u ^
                                     static_cast<unsigned char>(key[n / 2]) * 0x10Bu;
  return h & mask_;
}

void Row::Assign(std::string_view text) {
  text_ = text;
  tokens_.clear();
  const char* const s = text.data();
  for (std::size_t start = 0;;) {
    const void* blank = start < text.size() ? std::memchr(s + start, ' ', text.size() - start) : nullptr;
    const std::size_t end = blank ? static_cast<std::size_t>(static_cast<const char*>(blank) - s) : text.size();
    const void* eq = end > start ? std::memchr(s + start, '=', end - start) : nullptr;
    tokens_.push_back({start, eq ? static_cast<std::size_t>(static_cast<const char*>(eq) - s) - start : kNoKey});
    if (!blank) break;
    start = end + 1;
  }
  // Open addressing at most half full; a later token with a key already there is left out, so
  // a look-up finds the first one, as the getters' scan does.
  std::size_t size = 16;
  while (size < 2 * tokens_.size()) size *= 2;
  index_.assign(size, 0);
  mask_ = size - 1;
  for (std::size_t i = 0; i < tokens_.size(); ++i) {
    const Token& t = tokens_[i];
    if (t.key_length == kNoKey) continue;
    const std::string_view key = text_.substr(t.start, t.key_length);
    for (std::size_t slot = Slot(key);; slot = (slot + 1) & mask_) {
      if (index_[slot] == 0) {
        index_[slot] = static_cast<std::uint32_t>(i + 1);
        break;
      }
      const Token& other = tokens_[index_[slot] - 1];
      if (other.key_length == t.key_length && text_.compare(other.start, t.key_length, key) == 0) break;
    }
  }
}

std::string_view Row::From(std::string_view key) const {
  if (!index_.empty()) {
    for (std::size_t slot = Slot(key); index_[slot] != 0; slot = (slot + 1) & mask_) {
      const Token& t = tokens_[index_[slot] - 1];
      if (t.key_length == key.size() && std::memcmp(text_.data() + t.start, key.data(), key.size()) == 0)
        return text_.substr(t.start);
    }
  }
  // No token's key holds a blank or "=": such a key is left to the getters' scan of the row.
  return IsPlainKey(key) ? std::string_view() : text_;
}

FoundValue Row::Value(std::string_view key) const {
  for (std::size_t slot = index_.empty() ? 0 : Slot(key); !index_.empty() && index_[slot] != 0;
       slot = (slot + 1) & mask_) {
    const std::size_t i = index_[slot] - 1;
    const Token& t = tokens_[i];
    if (t.key_length != key.size() || std::memcmp(text_.data() + t.start, key.data(), key.size()) != 0) continue;
    // The value runs to the next token's blank, or to the row's end.
    FoundValue v;
    v.found = true;
    v.more = i + 1 < tokens_.size();
    const std::size_t start = t.start + t.key_length + 1;
    v.text = text_.substr(start, (v.more ? tokens_[i + 1].start - 1 : text_.size()) - start);
    return v;
  }
  // No token's key holds a blank or "=": such a key is left to the getters' scan of the row.
  return IsPlainKey(key) ? FoundValue{} : FindValue(key, text_);
}

std::string_view Row::FromPrefix(std::string_view key) const {
  if (!IsPlainKey(key)) return text_;
  for (const Token& t : tokens_)
    if (text_.compare(t.start, key.size(), key) == 0) return text_.substr(t.start);
  return {};
}

std::string CutToChars(std::string text, std::size_t max_chars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // inside a character
    if (chars++ == max_chars) {
      text.resize(i);
      break;
    }
  }
  return text;
}

std::vector<std::int64_t> ParseIdList(std::string_view text) {
  std::vector<std::int64_t> ids;
  if (text.empty()) return ids;
  for (std::size_t start = 0;;) {
    const std::size_t comma = text.find(',', start);
    const std::string_view piece = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    ids.push_back(static_cast<std::int64_t>(ParseInt32(piece)));
    if (comma == std::string_view::npos) return ids;
    start = comma + 1;
  }
}

void CheckRowBudget(std::size_t rows, std::size_t per_row, std::size_t line_size) {
  if (rows == 0 || per_row <= (kRowBudgetFactor * line_size + kRowBudgetSlack) / rows) return;
  throw TReplyTooLargeError("The reply holds " + std::to_string(rows) + " rows in " + std::to_string(line_size) +
                            " bytes: filling them would take more than " + std::to_string(kRowBudgetFactor) +
                            " times its size; the record was left as it was");
}

}  // namespace velmoran::detail

namespace velmoran::detail {

bool OverwolfFlag(std::string_view text) { return velmoran::GetInt64From("overwolf", text) == 1; }

}  // namespace velmoran::detail
