/// @file text.h
/// @brief The query protocol's text rules as plain functions, callable without a connection.
///
/// Escaping, reading typed values out of reply lines and lenient UTF-8 decoding. TVelmoranTS3
/// has virtual members of the same names that forward here, so a derived class can change them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

/// @name Decoding
///@{

/// Lenient UTF-8 decoding: every lead byte takes the following bytes as its continuation,
/// whatever they are; a sequence cut short at the end is decoded by the rule for the bytes
/// that are there; a lead byte alone at the end is dropped. The result is UTF-8 again (a
/// lone surrogate is kept in its three-byte form). Well-formed input comes back unchanged.
VELMORAN_API std::string DecodeUTF8(std::string_view raw);

///@}

}  // namespace velmoran
