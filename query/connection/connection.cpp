// The connection object: construction, the exchange of one command line and its reply, the
// lock that makes each call atomic, the throttle, the traffic log, error lines and the text
// helpers.
#include <algorithm>
#include <cstring>
#include <thread>

#include <velmoran/VelmoranTS3A.h>
#include "commands/command.h"
#include "events/event_state.h"
#include "connection/log_file.h"
#include "core/protocol.h"
#include "connection/reader.h"

namespace velmoran {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kConnectTimeoutMs = 5000;
constexpr std::int32_t kPermissionLookupMs = 2000;
constexpr std::size_t kDecodePiece = 64 * 1024;

std::string DefaultLogPath() { return detail::ExecutableDirectory() + "VelmoranTS3.log"; }

std::chrono::milliseconds Since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// One call sends one line of valid text: a line break would start a second command, a NUL
// would cut the line short on the server, and a malformed sequence could read back as another
// character than the caller meant.
void CheckCommandLine(std::string_view command) {
  if (detail::HasLineBreak(command))
    throw std::invalid_argument("SendCommand: the command must not contain CR or LF");
  if (command.find('\0') != std::string_view::npos)
    throw std::invalid_argument("SendCommand: the command must not contain a NUL character");
  if (const std::size_t bad = detail::InvalidUtf8At(command); bad != std::string_view::npos)
    throw std::invalid_argument("SendCommand: the command is not valid UTF-8 (at byte " + std::to_string(bad) + ")");
}

}  // namespace

// ---- Construction ----

TVelmoranTS3::TVelmoranTS3(std::string host, std::uint16_t port, bool log_traffic)
    : reader_(std::make_unique<detail::ReplyReader>()), events_(std::make_unique<detail::EventState>()) {
  // The log comes first: a failure to create it is reported before any connection attempt.
  if (log_traffic) log_ = std::make_unique<detail::LogFile>(DefaultLogPath());
  transport_ = ConnectTcp(host, port, kConnectTimeoutMs);
  connected_at_ = Clock::now();
  host_ = std::move(host);
  port_ = port;
}

TVelmoranTS3::TVelmoranTS3(std::unique_ptr<TTransport> transport, const TConnectionOptions& options)
    : reader_(std::make_unique<detail::ReplyReader>()), events_(std::make_unique<detail::EventState>()) {
  if (!transport) throw std::invalid_argument("TVelmoranTS3: no transport");
  if (options.log_traffic)
    log_ = std::make_unique<detail::LogFile>(options.log_path.empty() ? DefaultLogPath() : options.log_path);
  transport_ = std::move(transport);
  connected_at_ = Clock::now();
}

TVelmoranTS3::~TVelmoranTS3() = default;

void TVelmoranTS3::FreeConnection() {
  const auto lock = Lock();  // a running call finishes first
  closed_by_caller_ = true;
  Break();
  log_.reset();
}

std::unique_lock<std::recursive_mutex> TVelmoranTS3::Lock() { return std::unique_lock(mutex_); }

const std::vector<std::string>& TVelmoranTS3::ReplyLines() const { return reply_lines_; }

bool TVelmoranTS3::Open() const { return transport_ && (reader_->HasBuffered() || !peer_closed_); }

bool TVelmoranTS3::Connected() {
  if (!transport_) return false;
  if (reader_->HasBuffered()) return true;  // a reply may still be complete in what we hold
  return !peer_closed_ && transport_->Connected();
}

void TVelmoranTS3::Break() {
  if (transport_) transport_->Close();
  transport_.reset();
  reader_->Clear();
}

// ---- The exchange ----

void TVelmoranTS3::SendCommand(const std::string& command, bool wait_for_reply, bool append_terminator) {
  CheckCommandLine(command);
  const auto lock = Lock();

  // A command that waits learns of a peer that has gone from its own read, at once; one that
  // does not wait looks first, so that it stays silent on a closed connection.
  if (quit_ || !(wait_for_reply ? Open() : Connected())) {
    // A waiting command must not pass off the previous reply as its own.
    if (wait_for_reply) throw TTimeoutError(TTimeoutError::TReason::kClosedEarlier, {});
    return;
  }
  // A line that waits for nothing (a keep-alive) leaves the name of the last command alone.
  if (wait_for_reply) last_command_ = command.substr(0, command.find(' '));

  std::string bytes = command;
  if (append_terminator) bytes += "\n\r";

  auto now = Clock::now();
  if (sent_before_ && MinCommandInterval > 0) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_send_time_).count();
    if (elapsed < MinCommandInterval) {
      std::this_thread::sleep_for(std::chrono::milliseconds(MinCommandInterval - elapsed));
      now = Clock::now();
    }
  }
  last_send_time_ = now;
  sent_before_ = true;

  if (log_) log_->Sent(bytes);
  try {
    transport_->Write(bytes);
  } catch (...) {
    Break();
    throw;
  }
  if (wait_for_reply) ReadReply();
}

void TVelmoranTS3::ReadReply() {
  using Reason = TTimeoutError::TReason;
  const auto start = Clock::now();
  detail::ReplyReader::Limits limits;
  const std::int32_t read_ms = timeout_ms_;
  limits.read_timeout_ms = read_ms > 0 ? read_ms : -1;
  const std::int32_t override_ms = reply_time_override_ms_;
  const std::int32_t total_ms = override_ms >= 0 ? override_ms : MaxReplyTime;
  if (total_ms > 0) limits.deadline = start + std::chrono::milliseconds(total_ms);
  limits.max_size = MaxReplySize;
  std::size_t length = 0;
  // A failed exchange closes the connection: a late reply must never pass for the next one's.
  try {
    // Notifications split off on the way are queued however the read ends.
    struct Queue {
      TVelmoranTS3& c;
      ~Queue() {
        if (c.events_) c.QueueArrivedEvents();
      }
    } queue{*this};
    length = reader_->Read(*transport_, limits, log_.get());
  } catch (const detail::ReplyReader::ReadFailure& f) {
    if (f.failure == detail::ReplyReader::Failure::kClosed) peer_closed_ = true;
    Break();
    const Reason reason = f.failure == detail::ReplyReader::Failure::kNoAnswer ? Reason::kNoAnswer
                          : f.failure == detail::ReplyReader::Failure::kTooSlow ? Reason::kTooSlow
                                                                                 : Reason::kClosedByPeer;
    throw TTimeoutError(reason, Since(start));
  } catch (const TSocketError&) {  // the stream failed: reset, or an error of the transport
    Break();
    throw TTimeoutError(Reason::kClosedByPeer, Since(start));
  } catch (const TLogFileError&) {
    Break();
    throw TTimeoutError(Reason::kLogFailed, Since(start));
  } catch (...) {  // too large, out of memory: not a time-out, but the exchange is over all the same
    Break();
    throw;
  }
  std::string text = reader_->Take(length);
  DecodeReply(text);
  StoreReply(std::move(text));
}

void TVelmoranTS3::DecodeReply(std::string& text) const {
  // Through the virtual member, so a derived class decodes every reply its own way. Pieces end
  // right after a structural byte, which no multi-byte sequence spans, so decoding piece by
  // piece is decoding the whole; the result is written back in place while it fits.
  std::size_t read = 0, written = 0;
  std::string spill;  // used only when a derived decoder's result outgrows its input
  while (read < text.size()) {
    std::size_t end = std::min(text.size(), read + kDecodePiece);
    while (end < text.size() && !detail::IsStructural(text[end - 1])) ++end;
    const std::string piece = DecodeUTF8(std::string_view(text).substr(read, end - read));
    if (spill.empty() && written + piece.size() <= end) {
      std::memcpy(text.data() + written, piece.data(), piece.size());
      written += piece.size();
    } else {
      if (spill.empty()) spill.assign(text, 0, written);
      spill += piece;
    }
    read = end;
  }
  if (!spill.empty())
    text = std::move(spill);
  else
    text.resize(written);
}

void TVelmoranTS3::StoreReply(std::string text) {
  std::vector<std::string_view> views;
  detail::SplitDecodedReply(text, views);
  // The data line: the last before the error line that the server did not send unasked.
  std::size_t data = views.size();
  for (std::size_t i = views.size() >= 2 ? views.size() - 1 : 0; i-- > 0;) {
    if (!detail::IsNotification(views[i])) {
      data = i;
      break;
    }
  }
  // The old data line's storage can take a later reply.
  if (data_line_ < reply_lines_.size()) reader_->Recycle(std::move(reply_lines_[data_line_]));
  reply_lines_.resize(views.size());
  for (std::size_t i = 0; i < views.size(); ++i)
    if (i != data) reply_lines_[i].assign(views[i]);
  if (data < views.size()) {
    // The data line keeps the reply's own storage: a long list is never copied.
    const std::size_t offset = static_cast<std::size_t>(views[data].data() - text.data());
    const std::size_t size = views[data].size();
    if (offset > 0) std::memmove(text.data(), text.data() + offset, size);
    text.resize(size);
    reply_lines_[data] = std::move(text);
  }
  data_line_ = data;
}

void TVelmoranTS3::SetTimeout(std::int32_t milliseconds) { timeout_ms_ = milliseconds > 0 ? milliseconds : 0; }

void TVelmoranTS3::SendKeepAlive() { SendCommand("", false, true); }

void TVelmoranTS3::Quit() {
  try {
    const auto lock = Lock();
    if (Connected()) {
      SendCommand("quit", false, true);
      // The conversation is over: the answer to "quit" must not pass for a later reply.
      quit_ = true;
    }
  } catch (...) {
    // Quitting never fails: the server closes the connection either way.
  }
}

// ---- Reply lines and values ----

const std::string& TVelmoranTS3::LastDataLine() const {
  static const std::string kNone;
  return data_line_ < reply_lines_.size() ? reply_lines_[data_line_] : kNone;
}

std::string TVelmoranTS3::Escape(std::string_view text) const { return velmoran::Escape(text); }
std::string TVelmoranTS3::Unescape(std::string_view text) const { return velmoran::Unescape(text); }
std::string TVelmoranTS3::DecodeUTF8(std::string_view raw) const { return velmoran::DecodeUTF8(raw); }
std::string TVelmoranTS3::FormatParam(std::string_view name, std::string_view value) const {
  std::string param(" ");
  param.append(name).append("=").append(Escape(value));
  return param;
}

std::string TVelmoranTS3::GetStringFrom(std::string_view key, std::string_view line) const {
  const detail::FoundValue v = detail::FindValue(key, line);
  return v.found ? Unescape(v.text) : std::string();
}
std::int64_t TVelmoranTS3::GetInt64From(std::string_view key, std::string_view line) const {
  return velmoran::GetInt64From(key, line);
}
std::uint64_t TVelmoranTS3::GetUnsignedFrom(std::string_view key, std::string_view line) const {
  return velmoran::GetUnsignedFrom(key, line);
}
double TVelmoranTS3::GetFloatFrom(std::string_view key, std::string_view line) const {
  return velmoran::GetFloatFrom(key, line);
}
std::string TVelmoranTS3::GetString(std::string_view key) const { return GetStringFrom(key, LastDataLine()); }
std::int64_t TVelmoranTS3::GetInt64(std::string_view key) const { return GetInt64From(key, LastDataLine()); }
std::uint64_t TVelmoranTS3::GetUnsigned(std::string_view key) const { return GetUnsignedFrom(key, LastDataLine()); }
double TVelmoranTS3::GetFloat(std::string_view key) const { return GetFloatFrom(key, LastDataLine()); }

// ---- Error lines ----

void TVelmoranTS3::CheckError(TError& error) {
  const auto lock = Lock();
  if (reply_lines_.empty())
    throw std::out_of_range("CheckError: there is no error line to check (no reply has been read yet)");
  const std::string& line = reply_lines_.back();
  // Only a whole error line with a plain id decides; anything else must not pass for success.
  if (!detail::IsErrorLine(line))
    throw TMalformedReplyError("Malformed reply to " + last_command_ + ": its last line is no error line");
  const std::int64_t id = GetInt64From("id", line);
  if (!detail::HasPlainId(line))
    throw TMalformedReplyError("Malformed reply to " + last_command_ + ": the error line has no valid id");
  error.id = id;
  error.msg = GetStringFrom("msg", line);
  error.command_name = last_command_;
  error.failed_permid = GetInt64From("failed_permid", line);
  if (error.id <= 0) return;
  if (error.id == 1281 && IgnoreEmptyResult) return;
  bool closed = false;
  if (ResolvePermissionNames && error.failed_permid > 0) {
    std::string named("#");
    named.append(std::to_string(error.failed_permid));
    if (error.command_name == "permget" || naming_permission_) {
      named.append(BuiltinPermissionName(error.failed_permid));
    } else {
      // The look-up is bounded: a server that does not answer it costs seconds, not the call.
      const std::int32_t timeout = timeout_ms_;
      const std::int32_t total = reply_time_override_ms_;
      naming_permission_ = true;
      timeout_ms_ = timeout > 0 ? std::min(timeout, kPermissionLookupMs) : kPermissionLookupMs;
      reply_time_override_ms_ = kPermissionLookupMs;
      try {
        TPermGetResponse permission;
        PermGet(error.failed_permid, permission);
        named.append(" (").append(permission.permsid).append(")");
      } catch (...) {
        named.append(BuiltinPermissionName(error.failed_permid));
        closed = !transport_;
      }
      naming_permission_ = false;
      timeout_ms_ = timeout;
      reply_time_override_ms_ = total;
    }
    error.failed_permission = std::move(named);
  }
  throw TTS3Error(error, closed);
}

void TVelmoranTS3::CheckFtInitError(TFtInitError& error) {
  const auto lock = Lock();
  error.status = GetInt64("status");
  error.msg = GetString("msg");
  error.size = GetInt64("size");
  if (error.status >= 0) throw TTS3FtInitError(error);
}

// ---- Parameters ----

void TVelmoranTS3::ExecuteWithParam(const std::string& command, const std::string& name, const std::string& value) {
  ExecuteWithParams(command, {name}, {value});
}

void TVelmoranTS3::ExecuteWithParams(const std::string& command, const std::vector<std::string>& names,
                                     const std::vector<std::string>& values) {
  detail::Command(*this, command).Properties(names, values).Run();
}

}  // namespace velmoran
