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
  // With `probe`, a call that has no reply yet gets a plain "ok" for its first line, which is
  // kept (Probed): most calls then end without an exception to find what they send.
  Script(const std::vector<ScriptedReply>& replies, bool probe) : replies_(replies), probe_(probe) {}

  // The reply to `bytes`, or NeedReply.
  const ScriptedReply& Exchange(std::string_view bytes) {
    if (next_ < replies_.size()) return replies_[next_++];
    if (probe_ && !probed_) {
      probed_ = true;
      probed_line_.assign(bytes);
      return Ok();
    }
    throw NeedReply{std::string(bytes)};
  }
  // The line the probe answered; empty when the call sent none.
  std::string& Probed() { return probed_line_; }

  // Nothing reads or writes through here: the class asks Exchange.
  TReadResult Read(char*, std::size_t, int, std::size_t& received) override {
    received = 0;
    return TReadResult::kClosed;
  }
  void Write(std::string_view) override;
  bool Connected() override { return true; }
  void Close() override {}

 private:
  static const ScriptedReply& Ok() {
    static const ScriptedReply ok{"error id=0 msg=ok\n\r", false};
    return ok;
  }

  const std::vector<ScriptedReply>& replies_;
  std::size_t next_ = 0;
  bool probe_ = false;
  bool probed_ = false;
  std::string probed_line_;
};

}  // namespace velmoran::detail
