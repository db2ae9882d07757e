// The reply reader's pure parts on arbitrary byte streams in arbitrary chunkings: the framer
// finds the same end whatever the chunking, the reply ends with an error line, decoding keeps
// its lines as they were on the wire, and the log masker writes the same bytes, with no
// credential value in the clear.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/protocol.h"

namespace {

// Every credential token in masked output must carry the mask as its value.
void CheckMasked(std::string_view text) {
  std::size_t i = 0;
  auto separator = [](char c) { return c == ' ' || c == '\t' || c == '|' || c == '\r' || c == '\n'; };
  while (i < text.size()) {
    std::size_t end = i;
    while (end < text.size() && !separator(text[end])) ++end;
    const std::string_view token = text.substr(i, end - i);
    const std::size_t eq = token.find('=');
    if (eq != std::string_view::npos && velmoran::detail::IsCredentialKey(token.substr(0, eq)) &&
        token.substr(eq + 1) != velmoran::detail::kCredentialMask)
      std::abort();
    i = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first bytes choose the chunk sizes; the rest is the stream.
  const std::size_t seed_len = std::min<std::size_t>(8, size / 4 + 1);
  const std::vector<std::uint8_t> seeds(data, data + seed_len);
  const std::string stream(reinterpret_cast<const char*>(data + seed_len), size - seed_len);

  using velmoran::detail::ReplyFramer;
  ReplyFramer all_at_once;
  const std::size_t expected = all_at_once.Scan(stream, 0);

  ReplyFramer framer;
  velmoran::detail::LogMasker chunked;
  std::string logged;
  std::string raw;
  std::size_t found = ReplyFramer::npos;
  std::size_t at = 0;
  for (std::size_t k = 0; at < stream.size(); ++k) {
    const std::size_t chunk = 1 + seeds[k % seeds.size()] % 17;
    const std::string_view piece = std::string_view(stream).substr(at, chunk);
    const std::size_t before = raw.size();
    raw.append(piece);
    const std::size_t end = framer.Scan(raw, before);
    const std::size_t take = end == ReplyFramer::npos ? piece.size() : end - before;
    raw.resize(before + take);
    logged += chunked.Feed(piece.substr(0, take));
    at += take;
    if (end != ReplyFramer::npos) {
      found = end;
      break;
    }
  }
  if (found != expected) std::abort();
  logged += chunked.Flush();

  velmoran::detail::LogMasker whole;
  std::string once(whole.Feed(std::string_view(stream).substr(0, at)));
  once += whole.Flush();
  if (logged != once) std::abort();
  CheckMasked(logged);
  if (found != ReplyFramer::npos) {
    // The wire lines (cut at LF CR) come back as lines of their own, the last an error line,
    // however the bytes decode: decoding neither makes nor eats a line break.
    std::size_t wire_lines = 0, lone_breaks = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\n' && i + 1 < raw.size() && raw[i + 1] == '\r') {
        ++wire_lines;
        ++i;
      } else if (raw[i] == '\n' || raw[i] == '\r') {
        ++lone_breaks;
      }
    }
    const std::vector<std::string> lines = velmoran::detail::ReplyToLines(raw);
    if (lines.size() > wire_lines + lone_breaks || lines.empty()) std::abort();
    // An error line without a lone break in it comes back whole, as the last line.
    const std::size_t before = raw.rfind("\n\r", raw.size() - 3);
    const std::size_t start = before == std::string::npos ? 0 : before + 2;
    const std::string_view error_line = std::string_view(raw).substr(start, raw.size() - 2 - start);
    if (error_line.find_first_of("\r\n") == std::string_view::npos && !velmoran::detail::IsErrorLine(lines.back()))
      std::abort();
  }
  return 0;
}
