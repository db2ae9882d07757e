/*
 * Splits a row into blank-separated tokens, finds where a key's token starts, and converts text
 * values by cutting them to a count of UTF-8 characters or parsing comma lists of 32-bit integers.
 * From and FromPrefix search only the tokens that Assign recorded for the current text. A key
 * holding a blank or "=" falls back to the whole text.
 */
#include "fields.h"

#include <cstring>

namespace velmoran::detail {

// Records each token's start and the offset of its first "=" within it. Every call yields at least
// one token: "" gives one empty token, and "a  b" gives three, the middle one empty.
void Row::Assign(std::string_view text) {
  text_ = text;
  tokens_.clear();
  const char* const s = text.data();
  std::size_t start = 0;
  for (;;) {
    const void* blank = start < text.size() ? std::memchr(s + start, ' ', text.size() - start) : nullptr;
    const std::size_t end = blank ? static_cast<std::size_t>(static_cast<const char*>(blank) - s) : text.size();
    // The search stops at this token's blank, so an "=" in a later token is not taken for this
    // one.
    const void* eq = end > start ? std::memchr(s + start, '=', end - start) : nullptr;
    tokens_.push_back({start, eq ? static_cast<std::size_t>(static_cast<const char*>(eq) - s) - start : kNoKey});
    if (!blank) return;
    start = end + 1;
  }
}

namespace {
// A key that could span tokens or end early is left to the getters' own scan of the row.
bool IsPlainKey(std::string_view key) {
  for (const char c : key)
    if (c == ' ' || c == '=') return false;
  return true;
}
}  // namespace

// Matches a token whose text before its first "=" equals the key exactly and returns the line from
// that token on. For key "cid" in "clid=4 cid=7", "clid" is skipped and "cid=7" is returned. An
// empty view means no token matched.
std::string_view Row::From(std::string_view key) const {
  if (!IsPlainKey(key)) return text_;
  for (const Token& t : tokens_)
    if (t.key_length == key.size() && text_.compare(t.start, key.size(), key) == 0) return text_.substr(t.start);
  return {};
}

// Ignores where "=" stands, so the first token that begins with the key wins; "cid" also matches
// "cid_x=1" or a bare "cid".
std::string_view Row::FromPrefix(std::string_view key) const {
  if (!IsPlainKey(key)) return text_;
  for (const Token& t : tokens_)
    if (text_.compare(t.start, key.size(), key) == 0) return text_.substr(t.start);
  return {};
}

// Counts only bytes outside the 10xxxxxx continuation pattern and cuts at the lead byte of
// character max_chars+1. For example, "héllo" with 2 keeps "hé" (3 bytes). Shorter text comes back
// whole, and 0 gives "".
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

// Each piece between commas goes to ParseInt32 untrimmed and is widened to int64, so a trailing or
// doubled comma hands it an empty piece.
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

}  // namespace velmoran::detail
