// The stand-in stream of a driven call: the class's commands run as always, but each exchange
// takes the next reply the call has got so far; when there is none, the line that needs one
// leaves the call as NeedReply, goes out, and the call runs again from the start with its reply.
// Internal to the library.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <velmoran/transport.h>

namespace velmoran::detail {

// Not a std::exception, so that no handler in the commands takes it for a failure.
struct NeedReply {
  std::string bytes;  // the command line with its terminator
};

struct ScriptedReply {
  std::string raw;
  bool first = false;  // the connection's first reply, which its greeting leads
};

class Script final : public TTransport {
 public:
  explicit Script(const std::vector<ScriptedReply>& replies) : replies_(replies) {}

  // The reply to `bytes`, or NeedReply.
  const ScriptedReply& Exchange(std::string_view bytes) {
    if (next_ < replies_.size()) return replies_[next_++];
    throw NeedReply{std::string(bytes)};
  }

  // Nothing reads or writes through here: the class asks Exchange.
  TReadResult Read(char*, std::size_t, int, std::size_t& received) override {
    received = 0;
    return TReadResult::kClosed;
  }
  void Write(std::string_view) override;
  bool Connected() override { return true; }
  void Close() override {}

 private:
  const std::vector<ScriptedReply>& replies_;
  std::size_t next_ = 0;
};

}  // namespace velmoran::detail
