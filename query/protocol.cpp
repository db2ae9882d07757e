#include "protocol.h"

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
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t slash = text.find('\\', i);
    if (slash == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, slash - i));
    if (slash + 1 == text.size()) {  // a lone backslash at the end stays
      out += '\\';
      break;
    }
    const char next = text[slash + 1];
    if (const char plain = UnescapeLetter(next)) {
      out += plain;
    } else {
      out += '\\';
      out += next;
    }
    i = slash + 2;  // what a sequence produced is never read again
  }
  return out;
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
    if (line.size() - p >= prefix.size() && line.compare(p, prefix.size(), prefix) == 0) return p;
    const void* blank = std::memchr(line.data() + p, ' ', line.size() - p);
    if (!blank) return std::string_view::npos;
    p = static_cast<std::size_t>(static_cast<const char*>(blank) - line.data()) + 1;
  }
}

struct Value {
  bool found = false;
  bool more = false;  // another token follows
  std::string_view text;
};

// The value of `key`: what follows "key=" in its first token, up to the next blank.
Value FindValue(std::string_view key, std::string_view line) {
  // Compare key and "=" without building " key=": the first character of the token is
  // checked through the key, the "=" right after it.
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
  throw TConvertError("'" + std::string(text) + "' is not a valid integer value");
}

}  // namespace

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
  const std::string ones = "1" + std::string(text.substr(point + 1, 1337));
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
  auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(text[i])); };
  std::size_t r = 0;
  std::size_t w = 0;
  while (r < n) {
    const std::uint32_t lead = byte(r);
    if (lead < 0x80) {
      text[w++] = static_cast<char>(lead);
      ++r;
      continue;
    }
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
    r += 1 + have;
    w += PutUtf8(&text[w], cp);  // never longer than what was read, so w stays <= r
  }
  text.resize(w);
}

std::string DecodeUTF8(std::string_view raw) {
  std::string text(raw);
  DecodeUTF8InPlace(text);
  return text;
}

// ---- Lines ----

std::vector<std::string> SplitLines(std::string_view text) {
  const std::size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\r' && c != '\n') continue;
    lines.emplace_back(text.substr(start, i - start));
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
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

std::vector<std::string> ReplyToLines(std::string raw) {
  DecodeUTF8InPlace(raw);
  DropUtf16Units(raw, 2);  // the final LF CR
  // Each LF CR becomes CR LF, scanning left to right, so that it counts as one line break.
  for (std::size_t i = 0; i + 1 < raw.size();) {
    if (raw[i] == '\n' && raw[i + 1] == '\r') {
      raw[i] = '\r';
      raw[i + 1] = '\n';
      i += 2;
    } else {
      ++i;
    }
  }
  return SplitLines(raw);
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
  if (line.empty()) return rows;
  rows.reserve(static_cast<std::size_t>(std::count(line.begin(), line.end(), '|')) + 1);
  std::size_t start = 0;
  for (;;) {
    const std::size_t bar = line.find('|', start);
    if (bar == std::string_view::npos) {
      if (start < line.size()) rows.push_back(line.substr(start));
      return rows;
    }
    rows.push_back(line.substr(start, bar - start));
    start = bar + 1;
  }
}

// ---- Traffic log ----

bool IsCredentialKey(std::string_view key) {
  static constexpr std::string_view kKeys[] = {
      "client_login_password", "apikey", "pw", "pw_clear", "tcpw", "cpw", "virtualserver_password",
      "channel_password", "ftkey", "token", "client_default_token"};
  for (std::string_view k : kKeys)
    if (k == key) return true;
  return false;
}

void AppendMasked(std::string& out, std::string_view text) {
  auto separator = [](char c) { return c == ' ' || c == '|' || c == '\r' || c == '\n'; };
  std::size_t copied = 0;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    // i is at the start of a token: find its "=" before the next separator.
    std::size_t j = i;
    while (j < n && text[j] != '=' && !separator(text[j])) ++j;
    if (j < n && text[j] == '=' && IsCredentialKey(text.substr(i, j - i))) {
      std::size_t end = j + 1;
      while (end < n && !separator(text[end])) ++end;
      out.append(text.substr(copied, j + 1 - copied));
      out.append(kCredentialMask);
      copied = end;
      j = end;
    } else {
      while (j < n && !separator(text[j])) ++j;
    }
    i = j + 1;  // past the separator
  }
  if (copied < n) out.append(text.substr(copied));
}

std::string_view LogMasker::Feed(std::string_view bytes) {
  out_.clear();
  const std::size_t old = held_.size();
  held_.append(bytes);
  // Only the new bytes (and one before them) can hold the last LF CR.
  const std::size_t from = old > 0 ? old - 1 : 0;
  const std::size_t at = std::string_view(held_).substr(from).rfind("\n\r");
  if (at == std::string_view::npos) return {};
  const std::size_t complete = from + at + 2;
  AppendMasked(out_, std::string_view(held_).substr(0, complete));
  held_.erase(0, complete);
  return out_;
}

std::string_view LogMasker::Flush() {
  out_.clear();
  AppendMasked(out_, held_);
  held_.clear();
  return out_;
}

}  // namespace velmoran
