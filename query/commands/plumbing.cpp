// The class's core: construction, the lock, sending a line and keeping its reply, error lines,
// the getters and the text helpers. The exchange itself is the connection's (connection/).
#include <algorithm>
#include <utility>
#include <cstring>
#include <deque>
#include <thread>

#include <velmoran/VelmoranTS3A.h>
#include "commands/command.h"
#include "connection/connection.h"
#include "connection/log_file.h"
#include "core/protocol.h"
#include "connection/script.h"

namespace velmoran {

namespace {

constexpr int kConnectTimeoutMs = 5000;
constexpr std::size_t kDecodePiece = 64 * 1024;

std::string DefaultLogPath() { return detail::ExecutableDirectory() + "VelmoranTS3.log"; }

// A line break would start a second command and a NUL would cut the line short on the server;
// anything else goes out as the caller wrote it (a snapshot comes back exactly as it came).
void CheckCommandLine(std::string_view command) {
  if (detail::HasLineBreak(command))
    throw std::invalid_argument("SendCommand: the command must not contain CR or LF");
  if (command.find('\0') != std::string_view::npos)
    throw std::invalid_argument("SendCommand: the command must not contain a NUL character");
}

// The greeting's lines lead the first reply of a connection: a line "TS3" (or "TS3 Client"),
// then its text lines ("Welcome to ...", "selected schandlerid=1"), none of them a notification,
// a row list or a first word that is a key=value pair as data lines have.
std::size_t GreetingLines(const std::vector<std::string_view>& lines) {
  if (lines.empty() || !(lines[0] == "TS3" || lines[0].starts_with("TS3 "))) return 0;
  std::size_t n = 0;
  for (; n + 1 < lines.size(); ++n) {
    const std::string_view line = lines[n];
    const std::string_view first = line.substr(0, line.find(' '));
    if (detail::IsNotification(line) || first.find('=') != std::string_view::npos ||
        line.find('|') != std::string_view::npos)
      break;
  }
  return n;
}

// Waits until the flood policy lets one more line go, and counts it.
void TakeFloodTurn(const TFloodPolicy& flood, std::deque<detail::Clock::time_point>& sent) {
  if (flood.commands <= 0) return;
  auto now = detail::Clock::now();
  const auto expire = [&] {
    while (!sent.empty() && now - sent.front() >= flood.window) sent.pop_front();
  };
  expire();
  if (sent.size() >= static_cast<std::size_t>(flood.commands)) {
    std::this_thread::sleep_until(sent.front() + flood.window);
    now = detail::Clock::now();
    expire();
  }
  sent.push_back(now);
}

}  // namespace

// ---- The lock ----

TConnectionLock::TConnectionLock(detail::Connection& connection) : connection_(&connection) { connection.Acquire(); }
TConnectionLock::TConnectionLock(TConnectionLock&& other) noexcept : connection_(std::exchange(other.connection_, nullptr)) {}
TConnectionLock& TConnectionLock::operator=(TConnectionLock&& other) noexcept {
  if (this != &other) {
    unlock();
    connection_ = std::exchange(other.connection_, nullptr);
  }
  return *this;
}
TConnectionLock::~TConnectionLock() { unlock(); }
void TConnectionLock::unlock() {
  if (connection_) std::exchange(connection_, nullptr)->Release();
}

TConnectionLock::TConnectionLock(detail::Connection& connection, bool) : connection_(&connection) {}

TConnectionLock TVelmoranTS3::Lock() { return TConnectionLock(*connection_); }

TConnectionLock TVelmoranTS3::TryLock() {
  if (!connection_->TryAcquire()) return {};
  return TConnectionLock(*connection_, true);
}

// ---- Construction ----

TVelmoranTS3::TVelmoranTS3(std::string host, std::uint16_t port, bool log_traffic)
    : connection_(std::make_unique<detail::Connection>(*this)) {
  detail::Connection& c = *connection_;
  // The log comes first: a failure to create it is reported before any connection attempt.
  if (log_traffic) c.log = std::make_unique<detail::LogFile>(DefaultLogPath());
  c.Install(ConnectTcp(host, port, kConnectTimeoutMs));
  c.host = std::move(host);
  c.port = port;
}

TVelmoranTS3::TVelmoranTS3(std::unique_ptr<TTransport> transport, const TConnectionOptions& options)
    : connection_(std::make_unique<detail::Connection>(*this)) {
  if (!transport) throw std::invalid_argument("TVelmoranTS3: no transport");
  detail::Connection& c = *connection_;
  if (options.log_traffic)
    c.log = std::make_unique<detail::LogFile>(options.log_path.empty() ? DefaultLogPath() : options.log_path);
  c.Install(std::move(transport));
}

TVelmoranTS3::~TVelmoranTS3() {
  // Threads waiting for events wake, see the object going and leave before it is gone.
  detail::Connection& c = *connection_;
  std::unique_lock q(c.events.mutex);
  c.events.closing = true;
  c.events.changed.notify_all();
  while (c.events.inside > 0) {
    q.unlock();
    c.WakeWaiter();
    q.lock();
    c.events.changed.wait_for(q, std::chrono::milliseconds(10));
  }
}

void TVelmoranTS3::FreeConnection() {
  detail::Connection& c = *connection_;
  c.state = detail::Connection::State::kClosedByCaller;
  // A call stuck in a read or write ends now, and frees the lock.
  if (!c.TryAcquire()) {
    c.Interrupt();
    c.Acquire();
  }
  c.End(detail::Connection::State::kClosedByCaller);
  c.log.reset();
  c.Release();
}

const std::vector<std::string>& TVelmoranTS3::ReplyLines() const { return connection_->lines; }

// ---- The exchange ----

detail::ExchangeLimits TVelmoranTS3::LimitsOf() const {
  detail::ExchangeLimits limits;
  const std::int32_t read_ms = connection_->timeout_ms;
  limits.read_timeout_ms = read_ms > 0 ? read_ms : -1;
  // The bound on the whole reply guards a read time-out that is on; no time-out means none.
  limits.total_ms = read_ms > 0 && MaxReplyTime > 0 ? MaxReplyTime : 0;
  limits.max_reply = MaxReplySize;
  limits.max_event = MaxEventSize;
  return limits;
}

void TVelmoranTS3::SendCommand(const std::string& command, bool wait_for_reply, bool append_terminator) {
  CheckCommandLine(command);
  detail::Connection& c = *connection_;
  if (c.script) {
    // A driven call: its driver moves the bytes, and the rate is the driver's too.
    if (!wait_for_reply)
      throw std::invalid_argument("SendCommand: a driven connection sends no line that waits for no reply");
    const auto lock = Lock();
    std::string bytes = command;
    if (append_terminator) bytes += "\n\r";
    const detail::ScriptedReply& reply = c.script->Exchange(bytes);
    c.last_command = command.substr(0, command.find(' '));
    StoreReply(reply.raw, reply.first);
    return;
  }
  using State = detail::Connection::State;
  // While a waiting thread makes the connection anew, a command fails at once.
  if (c.state == State::kReconnecting && !c.HeldHere()) {
    if (wait_for_reply) throw TTimeoutError(TTimeoutError::TReason::kReconnecting, {});
    return;
  }
  const auto lock = Lock();
  if (!c.UsableHere() || (!wait_for_reply && !c.reader.HasBuffered() && !c.transport->Connected())) {
    // A waiting command must not pass off the previous reply as its own.
    if (wait_for_reply)
      throw TTimeoutError(c.state == State::kReconnecting ? TTimeoutError::TReason::kReconnecting
                                                          : TTimeoutError::TReason::kClosedEarlier,
                          {});
    return;
  }
  // A line that waits for nothing (a keep-alive) leaves the name of the last command alone.
  if (wait_for_reply) c.last_command = command.substr(0, command.find(' '));

  std::string bytes = command;
  if (append_terminator) bytes += "\n\r";

  auto now = detail::Clock::now();
  if (c.sent_before && MinCommandInterval > 0) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - c.last_send).count();
    if (elapsed < MinCommandInterval) {
      std::this_thread::sleep_for(std::chrono::milliseconds(MinCommandInterval - elapsed));
      now = detail::Clock::now();
    }
  }
  TakeFloodTurn(Flood, c.flood_sent);
  c.last_send = now;
  c.sent_before = true;

  const detail::ExchangeLimits limits = LimitsOf();
  if (!wait_for_reply) {
    c.Send(bytes, limits.read_timeout_ms);
    return;
  }
  std::string raw = c.Exchange(bytes, limits);
  if (Flood.retry) {
    if (const auto wait = detail::FloodRefusalWait(detail::LastRawLine(raw), Flood.window)) {
      std::this_thread::sleep_for(*wait);
      TakeFloodTurn(Flood, c.flood_sent);
      raw = c.Exchange(bytes, limits);
    }
  }
  StoreReply(std::move(raw), c.reader.WasFirstReply());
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

void TVelmoranTS3::StoreReply(std::string text, bool first) {
  detail::Connection& c = *connection_;
  DecodeReply(text);
  std::vector<std::string_view> views;
  detail::SplitDecodedReply(text, views);
  // The data line: the last before the error line that the server did not send unasked; the
  // greeting ahead of a connection's first reply is never one.
  const std::size_t greeting = first ? GreetingLines(views) : 0;
  std::size_t data = views.size();
  for (std::size_t i = views.size() >= 2 ? views.size() - 1 : 0; i-- > greeting;) {
    if (!detail::IsNotification(views[i])) {
      data = i;
      break;
    }
  }
  // The old data line's storage can take a later reply.
  if (c.data_line < c.lines.size()) c.reader.Recycle(std::move(c.lines[c.data_line]));
  c.lines.resize(views.size());
  for (std::size_t i = 0; i < views.size(); ++i)
    if (i != data) c.lines[i].assign(views[i]);
  if (data < views.size()) {
    // The data line keeps the reply's own storage: a long list is never copied.
    const std::size_t offset = static_cast<std::size_t>(views[data].data() - text.data());
    const std::size_t size = views[data].size();
    if (offset > 0) std::memmove(text.data(), text.data() + offset, size);
    text.resize(size);
    c.lines[data] = std::move(text);
  }
  c.data_line = data;
}

void TVelmoranTS3::SetTimeout(std::int32_t milliseconds) { connection_->timeout_ms = milliseconds > 0 ? milliseconds : 0; }

void TVelmoranTS3::SendKeepAlive() { SendCommand("", false, true); }

void TVelmoranTS3::Quit() {
  try {
    const auto lock = Lock();
    detail::Connection& c = *connection_;
    if (c.Usable() && (c.reader.HasBuffered() || c.transport->Connected())) {
      SendCommand("quit", false, true);
      // The conversation is over: the answer to "quit" must not pass for a later reply.
      c.End(detail::Connection::State::kQuit);
    }
  } catch (...) {
    // Quitting never fails: the server closes the connection either way.
  }
}

std::string TVelmoranTS3::PeerHost() {
  const auto lock = Lock();
  const detail::Connection& c = *connection_;
  // The address rather than the name: the data connection goes where the query connection went.
  return c.transport ? c.transport->PeerAddress() : std::string();
}

// ---- Reply lines and values ----

std::string TVelmoranTS3::LastDataLine() const { return std::string(LastDataLineView()); }

std::string_view TVelmoranTS3::LastDataLineView() const {
  const detail::Connection& c = *connection_;
  return c.data_line < c.lines.size() ? std::string_view(c.lines[c.data_line]) : std::string_view();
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
  const detail::Connection& c = *connection_;
  if (c.lines.empty())
    throw std::out_of_range("CheckError: there is no error line to check (no reply has been read yet)");
  const std::string& line = c.lines.back();
  // Only a whole error line with a plain id decides; anything else must not pass for success.
  if (!detail::IsErrorLine(line)) throw TMalformedReplyError(c.last_command, "its last line is no error line");
  const std::int64_t id = GetInt64From("id", line);
  if (!detail::HasPlainId(line)) throw TMalformedReplyError(c.last_command, "the error line has no valid id");
  error.id = id;
  error.msg = GetStringFrom("msg", line);
  error.command_name = c.last_command;
  error.failed_permid = GetInt64From("failed_permid", line);
  if (error.id <= 0) return;
  if (error.id == 1281 && IgnoreEmptyResult) return;
  bool closed = false;
  if (ResolvePermissionNames && error.failed_permid > 0) {
    std::string named("#");
    named.append(std::to_string(error.failed_permid));
    if (error.command_name == "permget") {
      named.append(BuiltinPermissionName(error.failed_permid));
    } else {
      // An ordinary command with the read time-out; its reply becomes the last one.
      try {
        TPermGetResponse permission;
        PermGet(error.failed_permid, permission);
        named.append(" (").append(permission.permsid).append(")");
      } catch (const detail::NeedReply&) {
        throw;  // a driven call: the look-up's reply is still to come
      } catch (...) {
        named.append(BuiltinPermissionName(error.failed_permid));
        closed = !connection_->Usable();
      }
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
