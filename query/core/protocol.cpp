#include "core/protocol.h"

#include <algorithm>
#include <array>
#include <charconv>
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
  // The limit split once into its last digit and the rest: no division per digit.
  const std::uint64_t cutoff = limit / 10;
  const unsigned last = static_cast<unsigned>(limit % 10);
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    const unsigned d = static_cast<unsigned>(s[i] - '0');
    if (value >= cutoff && (value > cutoff || d > last)) return false;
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

FoundValue FindValue(std::string_view key, std::string_view line) {
  std::size_t p = 0;
  for (;;) {
    const std::size_t at = FindToken(key, line.substr(p));
    if (at == std::string_view::npos) return {};
    const std::size_t eq = p + at + key.size();
    if (eq < line.size() && line[eq] == '=') {
      const std::size_t start = eq + 1;
      const std::size_t blank = line.find(' ', start);
      FoundValue v;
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

std::int64_t Int64Of(const FoundValue& v) {
  if (!v.found) return -1;
  std::int64_t result;
  if (ParseInt64(v.text, result)) return result;
  return v.more ? 0 : -3;
}

bool HasPlainId(std::string_view line) {
  const FoundValue v = FindValue("id", line);
  std::int64_t id = 0;
  return v.found && ParseInt64(v.text, id) && id >= 0;
}

}  // namespace detail

std::string GetStringFrom(std::string_view key, std::string_view line) {
  const detail::FoundValue v = detail::FindValue(key, line);
  return v.found ? Unescape(v.text) : std::string();
}

std::int64_t GetInt64From(std::string_view key, std::string_view line) {
  return detail::Int64Of(detail::FindValue(key, line));
}

std::uint64_t GetUnsignedFrom(std::string_view key, std::string_view line) {
  const detail::FoundValue v = detail::FindValue(key, line);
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

// Whether the 16 bytes at s are all ASCII: no byte has its high bit set.
bool AllAscii16(const char* s) {
  std::uint64_t a, b;
  std::memcpy(&a, s, 8);
  std::memcpy(&b, s + 8, 8);
  return ((a | b) & 0x8080808080808080u) == 0;
}

}  // namespace

namespace detail {

bool IsStructural(char c) {
  return c == '\n' || c == '\r' || c == '|' || c == ' ' || c == '=' || c == '\\';
}

std::size_t DecodeUTF8Into(std::string_view in, char* out) {
  const std::size_t n = in.size();
  const char* const s = in.data();
  auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[i])); };
  std::size_t r = 0;
  std::size_t w = 0;
  while (r < n) {
    // Runs of ASCII go as they are; they only move once an earlier sequence shrank.
    std::size_t run = r;
    while (run + 16 <= n && AllAscii16(s + run)) run += 16;
    while (run < n && byte(run) < 0x80) ++run;
    if (run > r) {
      if (out + w != s + r) std::memmove(out + w, s + r, run - r);
      w += run - r;
      r = run;
      if (r == n) break;
    }
    const std::uint32_t lead = byte(r);
    const std::size_t need = lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    // A structural byte ends the sequence as the end of the input would: it is never taken
    // as a continuation byte, so a line, row or token break always survives.
    std::size_t have = 0;
    while (have < need && r + 1 + have < n && !IsStructural(s[r + 1 + have])) ++have;
    if (have == 0) {  // a lead byte with nothing to continue it is dropped
      ++r;
      continue;
    }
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
    // An overlong form of a separator (C1 BC for "|") would make structure out of data.
    if (cp < 0x80 && IsStructural(static_cast<char>(cp))) cp = '?';
    char buf[4];
    const std::size_t len = PutUtf8(buf, cp);  // never longer than what was read, so w stays <= r
    std::memcpy(out + w, buf, len);
    w += len;
  }
  return w;
}

void DecodeUTF8InPlace(std::string& text) { text.resize(DecodeUTF8Into(text, text.data())); }

std::size_t InvalidUtf8At(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 0;
    if (n == 0 || i + n >= text.size()) return i;
    std::uint32_t cp = c & (0x3F >> n);
    for (std::size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) return i;
      cp = cp << 6 | (d & 0x3Fu);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not text.
    constexpr std::uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[n] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return i;
    i += n + 1;
  }
  return std::string_view::npos;
}

}  // namespace detail

std::string DecodeUTF8(std::string_view raw) {
  std::string text(raw);
  detail::DecodeUTF8InPlace(text);  // ASCII runs stay where they are: no second copy
  return text;
}

namespace detail {

// ---- Replies and lines ----

bool IsErrorLine(std::string_view line) { return line.starts_with("error ") || line == "error"; }

bool IsNotification(std::string_view line) { return line.starts_with("notify"); }

namespace {

// Cuts text into lines: CR LF, a lone CR and a lone LF each end one; an empty piece between two
// breaks is a line, a break at the very end adds none.
void SplitLineViews(std::string_view text, std::vector<std::string_view>& lines) {
  lines.clear();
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

void SplitDecodedReply(std::string& text, std::vector<std::string_view>& lines) {
  if (text.size() >= 2) text.resize(text.size() - 2);  // the final LF CR
  // Each LF CR becomes CR LF, scanning left to right, so that it counts as one line break.
  char* const s = text.data();
  const std::size_t n = text.size();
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
  SplitLineViews(text, lines);
}

// ---- Rows of a list reply ----

std::size_t CountRows(std::string_view line) {
  if (line.empty()) return 0;
  std::size_t bars = 0;
  for (std::size_t at = 0; (at = line.find('|', at)) != std::string_view::npos; ++at) ++bars;
  return line.back() == '|' ? bars : bars + 1;  // a trailing bar adds no row
}

std::vector<std::string_view> SplitRows(std::string_view line) {
  std::vector<std::string_view> rows;
  ForEachRow(line, [&](std::string_view row) { rows.push_back(row); });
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

// What ends a token, and with it a value: the server reads a TAB like a blank.
inline bool EndsToken(char c) { return c == ' ' || c == '\t' || c == '|' || c == '\r' || c == '\n'; }

std::size_t TokenEnd(std::string_view text, std::size_t i) {
  while (i < text.size() && !EndsToken(text[i])) ++i;
  return i;
}

// The password of "login NAME PASSWORD", the positional form servers accept: its start and
// end, or npos when the text is no such line.
std::pair<std::size_t, std::size_t> PositionalPassword(std::string_view text) {
  constexpr std::pair<std::size_t, std::size_t> kNone{std::string_view::npos, std::string_view::npos};
  // The server takes the command word in any case ("LOGIN" too).
  if (text.size() < 6 || (text[5] != ' ' && text[5] != '\t')) return kNone;
  for (std::size_t k = 0; k < 5; ++k)
    if ((text[k] | 0x20) != "login"[k]) return kNone;
  std::size_t i = 6;
  for (int word = 0; word < 2; ++word) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    const std::size_t end = TokenEnd(text, i);
    if (end == i || text.substr(i, end - i).find('=') != std::string_view::npos) return kNone;
    if (word == 1) return {i, end};
    i = end;
  }
  return kNone;
}

// Whether the key before the "=" at `eq` ends as a credential key does: "pw", "cpw", "tcpw",
// "pw_clear", "ftkey", "apikey", "token", "client_default_token" and the three "..._password".
bool MayEndCredentialKey(std::string_view text, std::size_t eq) {
  if (eq < 2) return false;
  const char a = text[eq - 2], b = text[eq - 1];
  return (a == 'p' && b == 'w') || (a == 'e' && b == 'y') || (a == 'e' && b == 'n') || (a == 'a' && b == 'r') ||
         (a == 'r' && b == 'd');
}

// Calls found(value_start, value_end) for every credential value, in order. Keys are found from
// their "=": a key runs back from it to the blank before, and only the few bytes a credential key
// can have are looked at. An "=" inside a value gives a key that holds "=", which no credential
// key does, so the first "=" of a token decides, as the masking rule says.
template <class Found>
void ForEachCredential(std::string_view text, bool command_line, Found found) {
  constexpr std::size_t kLongestKey = 22;  // virtualserver_password
  std::size_t pos = 0;             // where to look on
  bool pos_starts_token = true;    // whether a token starts at pos
  const auto [login_start, login_end] =
      command_line ? PositionalPassword(text) : std::pair{std::string_view::npos, std::string_view::npos};
  if (login_start != std::string_view::npos) {
    found(login_start, login_end);
    pos = login_end + 1;
  }
  for (std::size_t eq; pos < text.size() && (eq = text.find('=', pos)) != std::string_view::npos;) {
    if (!MayEndCredentialKey(text, eq)) {  // most keys are ruled out by their last two letters
      pos = eq + 1;
      pos_starts_token = false;
      continue;
    }
    std::size_t key = eq;
    while (key > pos && eq - key <= kLongestKey && !EndsToken(text[key - 1])) --key;
    const bool starts_token = key > pos ? EndsToken(text[key - 1]) : pos_starts_token;
    if (starts_token && IsCredentialKey(text.substr(key, eq - key))) {
      const std::size_t end = TokenEnd(text, eq + 1);
      found(eq + 1, end);
      pos = end + 1;
      pos_starts_token = true;
    } else {
      pos = eq + 1;
      pos_starts_token = false;
    }
  }
}

void AppendMasked(std::string& out, std::string_view text, bool command_line) {
  std::size_t copied = 0;
  ForEachCredential(text, command_line, [&](std::size_t start, std::size_t end) {
    out.append(text.substr(copied, start - copied));
    out.append(kCredentialMask);
    copied = end;
  });
  out.append(text.substr(copied));
}

}  // namespace

void AppendMasked(std::string& out, std::string_view text) { AppendMasked(out, text, true); }

std::string_view LogMasker::Feed(std::string_view bytes) {
  // Masking looks at one token at a time, so all up to the last separator can go now; only
  // the unfinished token waits for its end.
  std::size_t cut = bytes.size();
  while (cut > 0 && !EndsToken(bytes[cut - 1])) --cut;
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
  ForEachCredential(ready, false, [&](std::size_t, std::size_t) { credential = true; });
  if (!credential) return ready;  // most replies hold none: nothing to copy
  std::string masked;
  AppendMasked(masked, ready, false);
  out_ = std::move(masked);
  return out_;
}

std::string_view LogMasker::Flush() {
  out_.clear();
  AppendMasked(out_, held_, false);
  held_.clear();
  return out_;
}

// ---- The flood refusal ----

std::string_view LastRawLine(std::string_view raw) {
  if (raw.ends_with("\n\r")) raw.remove_suffix(2);
  // Lines end in LF CR: the last one starts after the last LF and its CR.
  const std::size_t lf = raw.rfind("\n\r");
  return lf == std::string_view::npos ? raw : raw.substr(lf + 2);
}

std::optional<std::chrono::milliseconds> FloodRefusalWait(std::string_view error_line,
                                                          std::chrono::milliseconds fallback) {
  if (!IsErrorLine(error_line) || GetInt64From("id", error_line) != 524) return std::nullopt;
  const FoundValue extra = FindValue("extra_msg", error_line);
  const std::string_view text = extra.found ? extra.text : std::string_view();
  const std::size_t digit = text.find_first_of("0123456789");
  if (digit == std::string_view::npos) return fallback;
  long long seconds = 0;
  const auto [end, ec] = std::from_chars(text.data() + digit, text.data() + text.size(), seconds);
  if (ec != std::errc()) return fallback;
  return std::chrono::seconds(std::clamp<long long>(seconds, 0, 3600));
}

}  // namespace detail

}  // namespace velmoran
