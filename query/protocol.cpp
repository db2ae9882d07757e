#include "protocol.h"

#include "line_index.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace velmoran {

// ---- Escaping ----

namespace {

// The escape letter for a character, or 0 when it travels as it is.
constexpr char EscapeLetter(char c) {
  switch (c) {
    case '\\': return '\\';
    case '/': return '/';
    case ' ': return 's';
    case '|': return 'p';
    case '\a': return 'a';
    case '\b': return 'b';
    case '\f': return 'f';
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    case '\v': return 'v';
    default: return 0;
  }
}

constexpr std::array<char, 256> MakeEscapeTable() {
  std::array<char, 256> table{};
  for (int c = 0; c < 256; ++c) table[static_cast<std::size_t>(c)] = EscapeLetter(static_cast<char>(c));
  return table;
}
constexpr std::array<char, 256> kEscape = MakeEscapeTable();

// The character an escape letter stands for, or 0 when the sequence is not one of ours.
constexpr char UnescapeLetter(char c) {
  switch (c) {
    case '\\': return '\\';
    case '/': return '/';
    case 's': return ' ';
    case 'p': return '|';
    case 'a': return '\a';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case 'v': return '\v';
    default: return 0;
  }
}

}  // namespace

std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    const char letter = kEscape[static_cast<unsigned char>(c)];
    if (letter) {
      out += '\\';
      out += letter;
    } else {
      out += c;
    }
  }
  return out;
}

std::string Unescape(std::string_view text) {
  std::size_t slash = text.find('\\');
  if (slash == std::string_view::npos) return std::string(text);  // the common case
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  for (;;) {
    out.append(text.substr(i, slash - i));
    if (slash + 1 == text.size()) {  // a lone backslash at the end stays
      out += '\\';
      return out;
    }
    const char next = text[slash + 1];
    if (const char plain = UnescapeLetter(next)) {
      out += plain;
    } else {
      out += '\\';
      out += next;
    }
    i = slash + 2;  // what a sequence produced is never read again
    slash = text.find('\\', i);
    if (slash == std::string_view::npos) {
      out.append(text.substr(i));
      return out;
    }
  }
}

std::string FormatParam(std::string_view name, std::string_view value) {
  std::string out;
  out.reserve(name.size() + value.size() + 8);
  out += ' ';
  out.append(name);
  out += '=';
  out += Escape(value);
  return out;
}

// ---- Reading values ----

namespace {

// Position of the first blank-separated token of `line` that begins with `prefix`, or npos.
// This is the first match of " " + prefix in " " + line.
std::size_t FindToken(std::string_view prefix, std::string_view line) {
  std::size_t p = 0;
  for (;;) {
    if (line.size() - p >= prefix.size() && (prefix.empty() || line[p] == prefix[0]) &&
        line.compare(p, prefix.size(), prefix) == 0)
      return p;
    const std::size_t blank = line.find(' ', p);
    if (blank == std::string_view::npos) return std::string_view::npos;
    p = blank + 1;
  }
}

using Value = detail::FoundValue;

// A key without blank or "=": the token index can find it by the position of a token's "=".
bool IsPlainKey(std::string_view key) {
  for (const char c : key)
    if (c == ' ' || c == '=') return false;
  return true;
}

// The value of `key`: what follows "key=" in its first token, up to the next blank.
Value FindValue(std::string_view key, std::string_view line) {
  if (const detail::LineIndex* index = detail::LineIndex::For(line); index && IsPlainKey(key)) {
    // A plain key matches a token exactly when the token's first "=" follows the key.
    for (const detail::LineIndex::Token& t : index->tokens()) {
      if (t.key != key.size() || line.compare(t.start, key.size(), key) != 0) continue;
      Value v;
      v.found = true;
      v.more = t.end < line.size();
      v.text = line.substr(t.start + key.size() + 1, t.end - (t.start + key.size() + 1));
      return v;
    }
    return {};
  }
  std::size_t p = 0;
  for (;;) {
    const std::size_t at = FindToken(key, line.substr(p));
    if (at == std::string_view::npos) return {};
    const std::size_t eq = p + at + key.size();
    if (eq < line.size() && line[eq] == '=') {
      const std::size_t start = eq + 1;
      const std::size_t blank = line.find(' ', start);
      Value v;
      v.found = true;
      v.more = blank != std::string_view::npos;
      v.text = line.substr(start, (v.more ? blank : line.size()) - start);
      return v;
    }
    // Not this token: go on after its end.
    const std::size_t blank = line.find(' ', p + at);
    if (blank == std::string_view::npos) return {};
    p = blank + 1;
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Optional sign, then decimal digits, or hexadecimal after "$", "x" or "0x".
bool ParseInt64(std::string_view s, std::int64_t& out) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  std::uint64_t value = 0;
  std::size_t digits_from = i;
  if (i < s.size() && (s[i] == '$' || s[i] == 'x' || s[i] == 'X' ||
                       (s[i] == '0' && i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X')))) {
    i += s[i] == '0' ? 2 : 1;
    digits_from = i;
    for (; i < s.size(); ++i) {
      const int d = HexDigit(s[i]);
      if (d < 0 || (value >> 60) != 0) return false;
      value = value << 4 | static_cast<unsigned>(d);
    }
    if (i == digits_from) return false;
    out = static_cast<std::int64_t>(negative ? 0 - value : value);  // wraps like the server's own
    return true;
  }
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    const unsigned d = static_cast<unsigned>(s[i] - '0');
    if (value > (limit - d) / 10) return false;
    value = value * 10 + d;
  }
  if (i == digits_from) return false;
  out = negative ? static_cast<std::int64_t>(0 - value) : static_cast<std::int64_t>(value);
  return true;
}

// Optional sign and decimal digits within 32 bits.
bool TryParseInt32(std::string_view s, std::int32_t& out) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  if (i == s.size()) return false;
  const std::int64_t limit = negative ? std::int64_t{1} << 31 : (std::int64_t{1} << 31) - 1;
  std::int64_t value = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
    if (value > limit) return false;
  }
  out = static_cast<std::int32_t>(negative ? -value : value);
  return true;
}

[[noreturn]] void ThrowNotInteger(std::string_view text) {
  std::string message("'");
  message.append(text).append("' is not a valid integer value");
  throw TConvertError(message);
}

}  // namespace

namespace detail {
FoundValue FindValue(std::string_view key, std::string_view line) { return velmoran::FindValue(key, line); }
}  // namespace detail

std::string GetStringFrom(std::string_view key, std::string_view line) {
  const Value v = FindValue(key, line);
  return v.found ? Unescape(v.text) : std::string();
}

std::int64_t GetInt64From(std::string_view key, std::string_view line) {
  const Value v = FindValue(key, line);
  if (!v.found) return -1;
  std::int64_t result;
  if (ParseInt64(v.text, result)) return result;
  return v.more ? 0 : -3;
}

std::uint64_t GetUnsignedFrom(std::string_view key, std::string_view line) {
  const Value v = FindValue(key, line);
  return v.found ? ParseDigits(v.text, 0) : 0;
}

double GetFloatFrom(std::string_view key, std::string_view line) {
  const std::size_t at = FindToken(key, line);
  if (at == std::string_view::npos) return -1.0;
  const std::size_t eq = at + key.size();
  if (eq >= line.size() || line[eq] != '=') return -2.0;
  const std::size_t blank = line.find(' ', eq + 1);
  return ParseFloat(line.substr(eq + 1, (blank == std::string_view::npos ? line.size() : blank) - (eq + 1)));
}

std::int32_t ParseInt32(std::string_view text) {
  std::int32_t value = 0;
  if (!TryParseInt32(text, value)) ThrowNotInteger(text);
  return value;
}

std::uint64_t ParseDigits(std::string_view text, std::uint64_t default_value) {
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return default_value;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

double ParseFloat(std::string_view text) {
  const std::size_t point = text.find('.');
  std::int32_t whole = 0;
  if (point == std::string_view::npos) return TryParseInt32(text, whole) ? whole : -1.0;
  if (!TryParseInt32(text.substr(0, point), whole)) whole = 0;
  // "1" + fraction keeps the fraction's leading zeros: 0.05 -> 105 / 100 = 1.05.
  std::string ones("1");
  ones.append(text.substr(point + 1, 1337));
  std::int32_t d = 0;
  if (ones.find_first_not_of("0123456789") != std::string::npos || !TryParseInt32(ones, d)) ThrowNotInteger(ones);
  std::int64_t scale = 2;
  while (d > scale) scale *= 10;
  scale /= 2;
  const double fraction = static_cast<double>(d) / static_cast<double>(scale);
  if (!text.empty() && text.front() == '-') return whole - fraction + 1;
  return fraction + whole - 1;
}

// ---- UTF-8 ----

namespace {

// Writes the UTF-8 form of cp (at most 0x1FFFFF) at out; returns the bytes written.
std::size_t PutUtf8(char* out, std::uint32_t cp) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

}  // namespace

void DecodeUTF8InPlace(std::string& text) {
  const std::size_t n = text.size();
  char* const s = text.data();
  auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[i])); };
  std::size_t r = 0;
  std::size_t w = 0;
  while (r < n) {
    // Runs of ASCII, eight bytes at a time; they only move once an earlier sequence shrank.
    std::size_t run = r;
    for (std::uint64_t word; run + 8 <= n && (std::memcpy(&word, s + run, 8), (word & 0x8080808080808080u) == 0);)
      run += 8;
    while (run < n && byte(run) < 0x80) ++run;
    if (run > r) {
      if (w != r) std::memmove(s + w, s + r, run - r);
      w += run - r;
      r = run;
      if (r == n) break;
    }
    const std::uint32_t lead = byte(r);
    const std::size_t need = lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    const std::size_t have = std::min(need, n - r - 1);
    if (have == 0) break;  // a lead byte alone at the end is dropped
    std::uint32_t cp;
    if (have == 1) {
      cp = (lead & 0x1F) << 6 | (byte(r + 1) & 0x3F);
    } else if (have == 2) {
      cp = (lead & 0x0F) << 12 | (byte(r + 1) & 0x3F) << 6 | (byte(r + 2) & 0x3F);
    } else {
      const std::uint32_t full =
          (lead & 0x07) << 18 | (byte(r + 1) & 0x3F) << 12 | (byte(r + 2) & 0x3F) << 6 | (byte(r + 3) & 0x3F);
      // Through the surrogate pair, as the decoder's UTF-16 result would hold it.
      const std::uint32_t high = ((full - 0x10000) >> 10) & 0x3FF;
      const std::uint32_t low = full & 0x3FF;
      cp = 0x10000 + (high << 10) + low;
    }
    char out[4];
    const std::size_t len = PutUtf8(out, cp);  // never longer than what was read, so w stays <= r
    r += 1 + have;
    std::memcpy(s + w, out, len);
    w += len;
  }
  text.resize(w);
}

std::string DecodeUTF8(std::string_view raw) {
  std::string text(raw);
  DecodeUTF8InPlace(text);
  return text;
}

// ---- Lines ----

namespace {

void SplitLineViews(std::string_view text, std::vector<std::string_view>& lines) {
  lines.clear();
  const std::size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  // The next CR and the next LF, each searched again only once passed.
  auto next = [&](char c, std::size_t from) {
    const std::size_t at = text.find(c, from);
    return at == std::string_view::npos ? text.size() : at;
  };
  std::size_t cr = next('\r', 0), lf = next('\n', 0);
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t brk = std::min(cr, lf);
    if (brk == text.size()) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, brk - start));
    start = brk + (brk == cr && lf == cr + 1 ? 2 : 1);  // CR LF is one break
    if (cr < start) cr = next('\r', start);
    if (lf < start) lf = next('\n', start);
  }
}

}  // namespace

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string_view> views;
  SplitLineViews(text, views);
  return {views.begin(), views.end()};
}

namespace {

// Drops the last `units` UTF-16 code units of well-formed (generalised) UTF-8 text.
void DropUtf16Units(std::string& s, int units) {
  while (units > 0 && !s.empty()) {
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && s.size() - start < 4) --start;
    const bool astral = (static_cast<unsigned char>(s[start]) & 0xF8) == 0xF0;
    if (astral && units == 1) {
      // Half of a surrogate pair goes: the high surrogate stays on its own.
      const std::uint32_t cp = (static_cast<unsigned char>(s[start]) & 0x07u) << 18 |
                               (static_cast<unsigned char>(s[start + 1]) & 0x3Fu) << 12 |
                               (static_cast<unsigned char>(s[start + 2]) & 0x3Fu) << 6 |
                               (static_cast<unsigned char>(s[start + 3]) & 0x3Fu);
      char buf[4];
      const std::size_t len = PutUtf8(buf, 0xD800 | ((cp - 0x10000) >> 10));
      s.replace(start, std::string::npos, buf, len);
      return;
    }
    s.resize(start);
    units -= astral ? 2 : 1;
  }
}

}  // namespace

std::vector<std::string_view> SplitDecodedReply(std::string& text) {
  std::vector<std::string_view> lines;
  SplitDecodedReply(text, lines);
  return lines;
}

void SplitDecodedReply(std::string& raw, std::vector<std::string_view>& lines) {
  DropUtf16Units(raw, 2);  // the final LF CR
  // Each LF CR becomes CR LF, scanning left to right, so that it counts as one line break.
  char* const s = raw.data();
  const std::size_t n = raw.size();
  for (std::size_t i = 0; i + 1 < n;) {
    const void* lf = std::memchr(s + i, '\n', n - 1 - i);
    if (!lf) break;
    i = static_cast<std::size_t>(static_cast<const char*>(lf) - s);
    if (s[i + 1] == '\r') {
      s[i] = '\r';
      s[i + 1] = '\n';
      i += 2;
    } else {
      ++i;
    }
  }
  SplitLineViews(raw, lines);
}

std::vector<std::string> ReplyToLines(std::string raw) {
  DecodeUTF8InPlace(raw);
  const std::vector<std::string_view> views = SplitDecodedReply(raw);
  return {views.begin(), views.end()};
}

bool IsReplyComplete(std::string_view raw) {
  if (raw.size() < 2 || raw.substr(raw.size() - 2) != "\n\r") return false;
  return raw.substr(0, 6) == "error " || raw.find("\n\rerror") != std::string_view::npos;
}

std::size_t ReplyFramer::Scan(std::string_view raw, std::size_t from) {
  constexpr std::string_view kMarker = "\n\rerror";
  if (marker_end_ == npos) {
    const std::size_t at = raw.find(kMarker, from >= kMarker.size() - 1 ? from - (kMarker.size() - 1) : 0);
    if (at != std::string_view::npos) marker_end_ = at + kMarker.size();
  }
  const bool starts_with_error = raw.substr(0, 6) == "error ";
  // Only an LF CR whose CR is new can end the reply.
  for (std::size_t lf = from > 0 ? from - 1 : 0; (lf = raw.find('\n', lf)) != std::string_view::npos; ++lf) {
    if (lf + 1 >= raw.size()) break;
    if (raw[lf + 1] != '\r') continue;
    const std::size_t end = lf + 2;
    if ((starts_with_error && end >= 6) || marker_end_ <= end) return end;
  }
  return npos;
}

std::vector<std::string_view> SplitRows(std::string_view line) {
  std::vector<std::string_view> rows;
  std::size_t start = 0;
  while (start < line.size()) {
    const std::size_t bar = line.find('|', start);
    if (bar == std::string_view::npos) {
      rows.push_back(line.substr(start));
      break;
    }
    rows.push_back(line.substr(start, bar - start));
    start = bar + 1;
  }
  return rows;
}

// ---- Traffic log ----

bool IsCredentialKey(std::string_view key) {
  // By length first: most keys are rejected without comparing a character.
  switch (key.size()) {
    case 2: return key == "pw";
    case 3: return key == "cpw";
    case 4: return key == "tcpw";
    case 5: return key == "ftkey" || key == "token";
    case 6: return key == "apikey";
    case 8: return key == "pw_clear";
    case 16: return key == "channel_password";
    case 20: return key == "client_default_token";
    case 21: return key == "client_login_password";
    case 22: return key == "virtualserver_password";
    default: return false;
  }
}

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;

// Bytes of `word` equal to `c`, marked in their high bit (exact for the lowest marked byte).
inline std::uint64_t Matches(std::uint64_t word, char c) {
  const std::uint64_t x = word ^ (kOnes * static_cast<unsigned char>(c));
  return (x - kOnes) & ~x & kHighs;
}

inline bool EndsValue(char c) { return c == ' ' || c == '|' || c == '\r' || c == '\n'; }

// The first blank, "|", CR or LF at or after i, or n; with `equals`, also the first "=".
std::size_t NextSeparator(const char* s, std::size_t i, std::size_t n, bool equals = false) {
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s + i, 8);
    if (Matches(word, ' ') | Matches(word, '|') | Matches(word, '\r') | Matches(word, '\n') |
        (equals ? Matches(word, '=') : 0))
      break;
  }
  while (i < n && !EndsValue(s[i]) && !(equals && s[i] == '=')) ++i;
  return i;
}

// Calls found(value_start, value_end) for every credential value, in order.
template <class Found>
void ForEachCredential(std::string_view text, Found found) {
  const char* const s = text.data();
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    // i is at the start of a token: its key runs to the first "=".
    const std::size_t eq = NextSeparator(s, i, n, true);
    if (eq < n && s[eq] == '=') {
      const std::size_t end = NextSeparator(s, eq, n);
      if (IsCredentialKey(text.substr(i, eq - i))) found(eq + 1, end);
      i = end + 1;
    } else {
      i = eq + 1;
    }
  }
}

}  // namespace

void AppendMasked(std::string& out, std::string_view text) {
  std::size_t copied = 0;
  ForEachCredential(text, [&](std::size_t start, std::size_t end) {
    out.append(text.substr(copied, start - copied));
    out.append(kCredentialMask);
    copied = end;
  });
  out.append(text.substr(copied));
}

namespace detail {

namespace {
thread_local const LineIndex* t_line_index = nullptr;
}  // namespace

namespace {

// Position of the first of `a` or `b` at or after `from`, or `size`: eight bytes at a time,
// which beats a library call on the short distances between tokens.
std::uint32_t NextOf(const char* s, std::uint32_t from, std::uint32_t size, char a, char b) {
  std::uint32_t i = from;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s + i, 8);
    if (Matches(word, a) | Matches(word, b)) break;  // a match in these eight
  }
  while (i < size && s[i] != a && s[i] != b) ++i;
  return i;
}

}  // namespace

LineIndex::LineIndex(std::string_view line) : line_(line), outer_(t_line_index) {
  if (line.size() >= kNoKey) return;  // too long for 32-bit offsets: lookups scan instead
  const char* const s = line.data();
  const auto size = static_cast<std::uint32_t>(line.size());
  std::uint32_t start = 0;
  for (;;) {
    Token t{start, kNoKey, size};
    std::uint32_t at = NextOf(s, start, size, ' ', '=');
    if (at < size && s[at] == '=') {
      t.key = at - start;
      at = NextOf(s, at, size, ' ', ' ');
    }
    t.end = at;
    Add(t);
    if (t.end == size) break;
    start = t.end + 1;
  }
  t_line_index = this;
}

void LineIndex::Add(const Token& t) {
  if (count_ < std::size(inline_)) {
    inline_[count_++] = t;
    return;
  }
  if (overflow_.empty()) overflow_.assign(inline_, inline_ + count_);
  overflow_.push_back(t);
}

LineIndex::~LineIndex() {
  if (t_line_index == this) t_line_index = outer_;
}

const LineIndex* LineIndex::For(std::string_view line) {
  for (const LineIndex* index = t_line_index; index; index = index->outer_)
    if (index->line_.data() == line.data() && index->line_.size() == line.size()) return index;
  return nullptr;
}

}  // namespace detail

std::string_view LogMasker::Feed(std::string_view bytes) {
  // Masking looks at one token at a time, so all up to the last separator can go now; only
  // the unfinished token waits for its end.
  std::size_t cut = bytes.size();
  while (cut > 0 && !EndsValue(bytes[cut - 1])) --cut;
  if (cut == 0) {
    held_.append(bytes);
    return {};
  }
  std::string_view ready = bytes.substr(0, cut);
  if (!held_.empty()) {
    held_.append(ready);
    out_.swap(held_);  // the ready bytes now live in out_
    ready = out_;
  }
  held_.assign(bytes.substr(cut));
  bool credential = false;
  ForEachCredential(ready, [&](std::size_t, std::size_t) { credential = true; });
  if (!credential) return ready;  // most replies hold none: nothing to copy
  std::string masked;
  AppendMasked(masked, ready);
  out_ = std::move(masked);
  return out_;
}

std::string_view LogMasker::Flush() {
  out_.clear();
  AppendMasked(out_, held_);
  held_.clear();
  return out_;
}

}  // namespace velmoran
