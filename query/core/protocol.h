// The query protocol's framing and log rules, without any I/O; internal to the library.
//
// Line splitting, reply framing, list rows and the masking of credentials in the traffic log,
// on top of the public text rules of <velmoran/text.h>.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <velmoran/text.h>

namespace velmoran::detail {

// ---- Values ----

// Where a key's value stands in a line (the getters' rules), without unescaping it.
struct FoundValue {
  bool found = false;
  bool more = false;  // another token follows the value
  std::string_view text;
};
FoundValue FindValue(std::string_view key, std::string_view line);
// A found value read as GetInt64From reads it: -1 when absent, -3 or 0 when not a number.
std::int64_t Int64Of(const FoundValue& v);
// The error line has an "id" that is a number of 0 or more.
bool HasPlainId(std::string_view line);
// The last line of a raw reply (its error line), without its terminator.
std::string_view LastRawLine(std::string_view raw);
// The server's "flooding" refusal (error 524): how long it asks to wait (the first number in
// its extra message, in seconds; `fallback` when it names none). Empty for any other line.
std::optional<std::chrono::milliseconds> FloodRefusalWait(std::string_view error_line,
                                                          std::chrono::milliseconds fallback);

// ---- Decoding ----

// The bytes that give a reply its structure: line ends, the row separator, the blank between
// tokens, "=" and the escape character. Decoding never makes one out of other bytes nor takes
// one as part of a multi-byte sequence, so splitting before or after decoding is the same.
bool IsStructural(char c);
// DecodeUTF8 of `in`, written at `out` (which may be in.data(): the result is never longer than
// the input); returns the length written.
std::size_t DecodeUTF8Into(std::string_view in, char* out);
void DecodeUTF8InPlace(std::string& text);
// The position of the first byte that does not start well-formed UTF-8 (overlong forms,
// surrogates and values past U+10FFFF included), or npos.
std::size_t InvalidUtf8At(std::string_view text);

// ---- Replies and lines ----

// The line that closes a reply: "error " and its keys (or the bare word).
bool IsErrorLine(std::string_view line);
// A line the server sends of its own accord; it is never a reply's data line.
bool IsNotification(std::string_view line);

// The lines of a decoded reply (its final LF CR still on it), found in place: the final LF CR
// goes, each LF CR counts as one break, and so do CR LF, a lone CR and a lone LF (an empty
// piece between two breaks is a line; a NUL is a character like any other). The views point
// into `text`.
void SplitDecodedReply(std::string& text, std::vector<std::string_view>& lines);

// ---- Rows of a list reply ----
// A data line holds its rows separated by "|": an empty line has no rows, a trailing "|" adds
// none, and an empty piece between two bars is a row of its own.

std::size_t CountRows(std::string_view line);
// Calls row(text) for each row, in order.
template <class F>
void ForEachRow(std::string_view line, F row) {
  for (std::size_t start = 0; start < line.size();) {
    const std::size_t bar = line.find('|', start);
    if (bar == std::string_view::npos) {
      row(line.substr(start));
      return;
    }
    row(line.substr(start, bar - start));
    start = bar + 1;
  }
}
std::vector<std::string_view> SplitRows(std::string_view line);

// ---- Traffic log ----

// The value of a key=value token is masked in the log when the key is one of these.
bool IsCredentialKey(std::string_view key);
// What a masked value is replaced with.
inline constexpr std::string_view kCredentialMask = "***";
// Appends `text` to `out` with every credential value replaced by the mask; a value runs
// from after "=" to the next blank, TAB, "|", CR, LF or the end of the text. The text is a
// command line as sent: in the positional login form "login NAME PASSWORD" the password is
// masked too.
void AppendMasked(std::string& out, std::string_view text);

// Masks a stream of received bytes for the log whatever its chunking (key=value credentials): an unfinished token is
// held back until it ends, so a credential split across reads is still masked.
class LogMasker {
 public:
  // Returns the masked complete lines among the bytes fed so far (empty when none ended).
  std::string_view Feed(std::string_view bytes);
  // Returns what is held back of an unfinished token, masked.
  std::string_view Flush();

 private:
  std::string held_;
  std::string out_;
};

}  // namespace velmoran::detail
