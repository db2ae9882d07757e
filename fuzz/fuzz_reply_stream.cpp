// The protocol core on arbitrary byte streams in arbitrary chunkings, notifications split off
// or not and a notification budget: it frames the same replies and notifications, and drops the
// same ones, whatever the chunking; every reply ends with its error line and holds no split-off
// notification; and the log masker writes the same bytes with no credential value in the clear.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/protocol.h"
#include "core/reader.h"

namespace {

using velmoran::detail::ProtocolReader;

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

struct Out {
  std::vector<std::string> items;  // "R" + reply bytes or "E" + notification, in order
  std::uint64_t dropped = 0;
  bool operator==(const Out&) const = default;
};

Out Run(std::string_view stream, const std::vector<std::uint8_t>& seeds, bool split, std::size_t max_event,
        bool whole) {
  ProtocolReader reader;
  reader.SplitEvents(split);
  Out out;
  const ProtocolReader::Limits limits{0, max_event};
  std::size_t at = 0;
  for (std::size_t k = 0;; ++k) {
    for (;;) {
      const auto item = reader.Next(limits);
      if (item == ProtocolReader::Item::kNeedMore) break;
      if (item == ProtocolReader::Item::kEvent) {
        const std::string_view e = reader.Event();
        if (!split || !velmoran::detail::IsNotification(e) || (max_event && e.size() > max_event)) std::abort();
        out.items.push_back("E" + std::string(e));
      } else {
        std::string reply = reader.TakeReply();
        // Its last line is an error line, ended by LF CR.
        if (reply.size() < 2 || reply.compare(reply.size() - 2, 2, "\n\r") != 0) std::abort();
        const std::size_t before = reply.rfind("\n\r", reply.size() - 3);
        const std::size_t start = before == std::string::npos || reply.size() < 3 ? 0 : before + 2;
        if (!velmoran::detail::IsErrorLine(std::string_view(reply).substr(start, reply.size() - 2 - start)))
          std::abort();
        out.items.push_back("R" + reply);
      }
    }
    if (at == stream.size()) break;
    const std::size_t chunk = whole ? stream.size() : 1 + seeds[k % seeds.size()] % 17;
    const std::string_view piece = stream.substr(at, chunk);
    reader.Feed(piece);
    at += piece.size();
  }
  out.dropped = reader.TakeDropped();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first bytes choose the chunk sizes, the mode and the budget; the rest is the stream.
  const std::size_t seed_len = std::min<std::size_t>(8, size / 4 + 1);
  const std::vector<std::uint8_t> seeds(data, data + seed_len);
  const std::string stream(reinterpret_cast<const char*>(data + seed_len), size - seed_len);
  const bool split = seeds[0] & 1;
  const std::size_t max_event = (seeds[0] & 2) ? 8 + seeds[0] % 32 : 0;

  const Out chunked = Run(stream, seeds, split, max_event, false);
  const Out once = Run(stream, seeds, split, max_event, true);
  if (!(chunked == once)) std::abort();

  velmoran::detail::LogMasker pieces;
  std::string logged;
  for (std::size_t at = 0, k = 0; at < stream.size(); ++k) {
    const std::size_t chunk = 1 + seeds[k % seeds.size()] % 17;
    logged += pieces.Feed(std::string_view(stream).substr(at, chunk));
    at += chunk;
  }
  logged += pieces.Flush();
  velmoran::detail::LogMasker whole;
  std::string all(whole.Feed(stream));
  all += whole.Flush();
  if (logged != all) std::abort();
  CheckMasked(logged);
  return 0;
}
