/// @file protocol.h
/// @brief The query protocol's text rules, without any I/O.
///
/// Escaping, reading typed values out of reply lines, lenient UTF-8 decoding, line splitting,
/// reply framing and the masking of credentials in the traffic log. Everything here is a plain
/// function of its arguments, callable without a connection; TVelmoranTS3 has virtual members
/// of the same names that forward here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "errors.h"
#include "export.h"

namespace velmoran {

/// @name Escaping and parameters
///@{

/// Backslash escapes for "\", "/", blank, "|" and the seven control characters BEL BS FF LF CR TAB VT.
VELMORAN_API std::string Escape(std::string_view text);
/// The reverse of Escape; an unknown sequence and a trailing lone backslash stay as they are.
VELMORAN_API std::string Unescape(std::string_view text);
/// " " + name + "=" + Escape(value); the name goes out unescaped.
VELMORAN_API std::string FormatParam(std::string_view name, std::string_view value);

///@}

/// @name Reading values out of a reply line
/// The key must start a blank-separated token and be followed by "="; the first such token
/// counts and its value runs to the next blank ("|" is an ordinary character here, so list
/// replies are cut into rows first). A missing key never raises.
///@{

/// The unescaped value; empty when the key is absent.
VELMORAN_API std::string GetStringFrom(std::string_view key, std::string_view line);
/// -1 when absent; an unparsable value gives -3 when it ends the line, else 0.
/// Accepts an optional sign and the hexadecimal forms "$1F", "x1F" and "0x1F".
VELMORAN_API std::int64_t GetInt64From(std::string_view key, std::string_view line);
/// 0 when absent or not all digits; values up to 2^64-1 bit for bit.
VELMORAN_API std::uint64_t GetUnsignedFrom(std::string_view key, std::string_view line);
/// -1.0 when absent; -2.0 when the first token starting with the key has no "=" right after it.
/// Raises TConvertError for a malformed fraction (see ParseFloat).
VELMORAN_API double GetFloatFrom(std::string_view key, std::string_view line);

/// Decimal digits only, wrapping modulo 2^64; default_value at the first non-digit; "" gives 0.
VELMORAN_API std::uint64_t ParseDigits(std::string_view text, std::uint64_t default_value);
/// Optional sign and decimal digits within 32 bits; raises TConvertError otherwise.
VELMORAN_API std::int32_t ParseInt32(std::string_view text);
/// The server's decimal notation, independent of the locale: "12.5", "-0.5", "7", "7.".
/// Without a point: a 32-bit integer or -1. With one: raises TConvertError when the fraction
/// holds a non-digit or more than nine digits.
VELMORAN_API double ParseFloat(std::string_view text);

///@}

/// @name Bytes to lines
///@{

/// Lenient UTF-8 decoding: every lead byte takes the following bytes as its continuation,
/// whatever they are; a sequence cut short at the end is decoded by the rule for the bytes
/// that are there; a lead byte alone at the end is dropped. The result is UTF-8 again (a
/// lone surrogate is kept in its three-byte form). Well-formed input comes back unchanged.
VELMORAN_API std::string DecodeUTF8(std::string_view raw);
/// The same, in place (the result is never longer than the input).
VELMORAN_API void DecodeUTF8InPlace(std::string& text);

/// Splits at CR LF, lone CR and lone LF. Empty pieces are lines, a break at the very end adds
/// none, an empty text has none, and a NUL character ends the text.
VELMORAN_API std::vector<std::string> SplitLines(std::string_view text);

/// Turns the complete bytes of one reply (ending in LF CR) into its lines: decode, drop the
/// final LF CR, read each LF CR as a line break and split.
VELMORAN_API std::vector<std::string> ReplyToLines(std::string raw);
/// The lines of a reply already decoded (the final LF CR still on it), found in place: the
/// text is changed where it must be and the lines point into it.
VELMORAN_API std::vector<std::string_view> SplitDecodedReply(std::string& text);
/// The same into `lines`, which is cleared first (its storage is reused).
VELMORAN_API void SplitDecodedReply(std::string& text, std::vector<std::string_view>& lines);

/// True when the bytes form a complete reply: they end in LF CR and either begin with
/// "error " or hold LF CR followed by "error" somewhere.
VELMORAN_API bool IsReplyComplete(std::string_view raw);

/// Finds where a reply ends while its bytes arrive piece by piece, in time linear in the
/// bytes: only new bytes are scanned, and only LF CR can end a reply.
class VELMORAN_API ReplyFramer {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  /// `raw` holds all bytes of the reply so far, of which those from `from` on are new.
  /// Returns the length of the complete reply (a prefix of raw), or npos.
  std::size_t Scan(std::string_view raw, std::size_t from);
  void Reset() { marker_end_ = npos; }

 private:
  std::size_t marker_end_ = npos;  // end of the first LF CR "error" seen
};

///@}

/// @name Rows of a list reply
///@{

/// Splits a data line at "|": an empty line has no rows, a trailing "|" adds none, and an
/// empty piece between two bars is a row of its own. The views point into `line`.
VELMORAN_API std::vector<std::string_view> SplitRows(std::string_view line);

///@}

/// @name Traffic log
///@{

/// The value of a key=value token is masked in the log when the key is one of these.
VELMORAN_API bool IsCredentialKey(std::string_view key);
/// What a masked value is replaced with.
inline constexpr std::string_view kCredentialMask = "***";
/// Appends `text` to `out` with every credential value replaced by the mask; a value runs
/// from after "=" to the next blank, "|", CR, LF or the end of the text.
VELMORAN_API void AppendMasked(std::string& out, std::string_view text);

/// Masks a stream of received bytes for the log whatever its chunking: an unfinished token is
/// held back until it ends, so a credential split across reads is still masked.
class VELMORAN_API LogMasker {
 public:
  /// Returns the masked complete lines among the bytes fed so far (empty when none ended).
  std::string_view Feed(std::string_view bytes);
  /// Returns what is held back of an unfinished token, masked.
  std::string_view Flush();

 private:
  std::string held_;
  std::string out_;
};

///@}

}  // namespace velmoran
