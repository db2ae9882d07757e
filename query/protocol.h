// The query protocol's framing and log rules, without any I/O; internal to the library.
//
// Line splitting, reply framing, list rows and the masking of credentials in the traffic log,
// on top of the public text rules of <velmoran/text.h>.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <velmoran/text.h>

namespace velmoran {

// ---- Bytes to lines ----

// The same, in place (the result is never longer than the input).
void DecodeUTF8InPlace(std::string& text);

// Splits at CR LF, lone CR and lone LF. Empty pieces are lines, a break at the very end adds
// none, an empty text has none, and a NUL character ends the text.
std::vector<std::string> SplitLines(std::string_view text);

// Turns the complete bytes of one reply (ending in LF CR) into its lines: decode, drop the
// final LF CR, read each LF CR as a line break and split.
std::vector<std::string> ReplyToLines(std::string raw);
// The lines of a reply already decoded (the final LF CR still on it), found in place: the
// text is changed where it must be and the lines point into it.
std::vector<std::string_view> SplitDecodedReply(std::string& text);
// The same into `lines`, which is cleared first (its storage is reused).
void SplitDecodedReply(std::string& text, std::vector<std::string_view>& lines);

// True when the bytes form a complete reply: they end in LF CR and either begin with
// "error " or hold LF CR followed by "error" somewhere.
bool IsReplyComplete(std::string_view raw);

// Finds where a reply ends while its bytes arrive piece by piece, in time linear in the
// bytes: only new bytes are scanned, and only LF CR can end a reply.
class ReplyFramer {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  // `raw` holds all bytes of the reply so far, of which those from `from` on are new.
  // Returns the length of the complete reply (a prefix of raw), or npos.
  std::size_t Scan(std::string_view raw, std::size_t from);

 private:
  std::size_t marker_end_ = npos;  // end of the first LF CR "error" seen
};

// ---- Rows of a list reply ----

// Splits a data line at "|": an empty line has no rows, a trailing "|" adds none, and an
// empty piece between two bars is a row of its own. The views point into `line`.
std::vector<std::string_view> SplitRows(std::string_view line);

// ---- Traffic log ----

// The value of a key=value token is masked in the log when the key is one of these.
bool IsCredentialKey(std::string_view key);
// What a masked value is replaced with.
inline constexpr std::string_view kCredentialMask = "***";
// Appends `text` to `out` with every credential value replaced by the mask; a value runs
// from after "=" to the next blank, "|", CR, LF or the end of the text.
void AppendMasked(std::string& out, std::string_view text);

// Masks a stream of received bytes for the log whatever its chunking: an unfinished token is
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

}  // namespace velmoran
