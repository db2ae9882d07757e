// The connection object: construction, the exchange of one command line and its reply,
// the busy lock, the throttle, the traffic log, error lines and the text helpers.
#include <cstdio>
#include <thread>
#include <typeinfo>

#include <velmoran/VelmoranTS3A.h>
#include "command.h"
#include "input.h"
#include "line_index.h"
#include "log_file.h"

namespace velmoran {

namespace {

constexpr std::int32_t kDefaultTimeoutMs = 5000;
constexpr int kConnectTimeoutMs = 5000;

std::string Format(const char* pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  auto arg = args.begin();
  for (const char* p = pattern; *p; ++p) {
    if (*p == '%' && (p[1] == 's' || p[1] == 'd') && arg != args.end()) {
      out.append(*arg++);
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

std::string TS3ErrorMessage(const TError& e) {
  const std::string id = std::to_string(e.id);
  if (e.failed_permid < 0)
    return Format("Die Abfrage konnte nicht ausgeführt werden.\r\nBefehlsname: %s\r\nFehlertext: %s\r\nFehlercode: %d",
                  {e.command_name, e.msg, id});
  return Format(
      "Die Abfrage konnte nicht ausgeführt werden, da du nicht die nötigen Rechte besitzt.\r\n"
      "Befehlsname: %s\r\nFehlertext: %s\r\nFehlercode: %d\r\nFehlendes Recht: %s",
      {e.command_name, e.msg, id, e.failed_permission});
}

std::string FtInitErrorMessage(const TFtInitError& e) {
  return Format("Es konnte kein Dateiübertragungs-Schlüssel angefordert werden.\r\nStatus: %d\r\nFehlertext: %s\r\n"
                "Dateigröße: %d Bytes",
                {std::to_string(e.status), e.msg, std::to_string(e.size)});
}

}  // namespace

// ---- Errors ----

TTS3Error::TTS3Error(const TError& error) : std::runtime_error(TS3ErrorMessage(error)), Error(error) {}

TTimeoutError::TTimeoutError()
    : std::runtime_error(
          "Die Abfrage wurde nicht innerhalb von 5 Sekunden erfüllt.\r\n"
          "Entweder hast du die Verbindung verloren, wurdest für Flooden gekickt oder der Server war zu langsam.\r\n"
          "Tritt der Fehler beim Einloggen auf, warte einige Minuten und erhöhe die „Befehle bis Flood“.") {}

TTS3FtInitError::TTS3FtInitError(const TFtInitError& error)
    : std::runtime_error(FtInitErrorMessage(error)), Error(error) {}

std::string BuiltinPermissionName(std::int64_t permid) {
  static constexpr const char* kSmall[] = {
      "b_serverinstance_help_view",          "b_serverinstance_version_view",    "b_serverinstance_info_view",
      "b_serverinstance_virtualserver_list", "b_serverinstance_binding_list",    "b_serverinstance_permission_list",
      "b_serverinstance_permission_find",    "b_virtualserver_create",           "b_virtualserver_delete",
      "b_virtualserver_start_any",           "b_virtualserver_stop_any",         "b_virtualserver_change_machine_id",
      "b_virtualserver_change_template"};
  std::int64_t index = -1;
  if (permid >= 1 && permid <= 13) index = permid - 1;
  if (permid >= 4353 && permid <= 4359) index = permid - 4353;
  if (permid >= 4616 && permid <= 4621) index = permid - 4616 + 7;
  if (index < 0) return {};
  return std::string(" (") + kSmall[index] + "?)";
}

// ---- Construction ----

namespace {
std::string DefaultLogPath() { return detail::ExecutableDirectory() + "VelmoranTS3.log"; }
}  // namespace

TVelmoranTS3::TVelmoranTS3(std::string host, std::uint16_t port, bool log_traffic)
    : input_(std::make_unique<detail::InputBuffer>()) {
  // The log comes first: a failure to create it is reported before any connection attempt.
  if (log_traffic) log_ = std::make_unique<detail::LogFile>(DefaultLogPath());
  transport_ = ConnectTcp(host, port, kConnectTimeoutMs);
}

TVelmoranTS3::TVelmoranTS3(std::unique_ptr<TTransport> transport, const TConnectionOptions& options)
    : input_(std::make_unique<detail::InputBuffer>()) {
  if (!transport) throw std::invalid_argument("TVelmoranTS3: no transport");
  if (options.log_traffic)
    log_ = std::make_unique<detail::LogFile>(options.log_path.empty() ? DefaultLogPath() : options.log_path);
  transport_ = std::move(transport);
}

TVelmoranTS3::~TVelmoranTS3() = default;

void TVelmoranTS3::FreeConnection() {
  AcquireBusy();  // a running exchange finishes first
  Break();
  log_.reset();
  ReleaseBusy();
}

bool TVelmoranTS3::Open() const { return transport_ && (!input_->Buffered().empty() || !peer_closed_); }

bool TVelmoranTS3::Connected() {
  if (!transport_) return false;
  if (!input_->Buffered().empty()) return true;  // a reply may still be complete in what we hold
  return !peer_closed_ && transport_->Connected();
}

// ---- The exchange ----

void TVelmoranTS3::AcquireBusy() {
  std::unique_lock lock(busy_mutex_);
  busy_changed_.wait(lock, [this] { return !busy_; });
  busy_ = true;
}

void TVelmoranTS3::ReleaseBusy() {
  {
    std::lock_guard lock(busy_mutex_);
    busy_ = false;
  }
  busy_changed_.notify_one();
}

void TVelmoranTS3::Break() {
  if (transport_) transport_->Close();
  transport_.reset();
  input_->Clear();
}

void TVelmoranTS3::SendCommand(const std::string& command, bool wait_for_reply, bool append_terminator) {
  // One call sends one line: a line break inside would start a second command.
  if (detail::HasLineBreak(command))
    throw std::invalid_argument("SendCommand: the command must not contain CR or LF");

  AcquireBusy();
  struct Release {
    TVelmoranTS3& self;
    ~Release() { self.ReleaseBusy(); }
  } release{*this};

  // A command that waits learns of a peer that has gone from its own read, at once; one that
  // does not wait looks first, so that it stays silent on a closed connection.
  if (quit_ || !(wait_for_reply ? Open() : Connected())) {
    // A waiting command must not pass off the previous reply as its own.
    if (wait_for_reply) throw TTimeoutError();
    return;
  }
  // A line that waits for nothing (a keep-alive, possibly from another thread) leaves the
  // name of the last command alone: a running method may still be checking its reply.
  if (wait_for_reply) {
    raw_reply_.clear();
    last_command_ = command.substr(0, command.find(' '));
  }

  std::string bytes = command;
  if (append_terminator) bytes += "\n\r";

  auto now = std::chrono::steady_clock::now();
  if (sent_before_ && MinCommandInterval > 0) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_send_time_).count();
    if (elapsed < MinCommandInterval) {
      std::this_thread::sleep_for(std::chrono::milliseconds(MinCommandInterval - elapsed));
      now = std::chrono::steady_clock::now();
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
  if (!wait_for_reply) return;
  try {
    ReadReply();
  } catch (const TReplyTooLargeError&) {
    Break();
    throw;
  } catch (...) {
    // A late reply must never be read as the next command's: the exchange is over.
    Break();
    throw TTimeoutError();
  }
}

void TVelmoranTS3::ReadReply() {
  ReplyFramer framer;
  for (;;) {
    const std::string_view chunk = input_->Buffered();
    if (chunk.empty()) {
      const auto result = input_->Fill(*transport_, timeout_ms_ > 0 ? timeout_ms_ : -1);
      if (result == TTransport::TReadResult::kClosed) peer_closed_ = true;
      if (result != TTransport::TReadResult::kData)
        throw TSocketError("no complete reply");  // time-out or closed: the caller reports it
      continue;
    }
    const std::size_t before = raw_reply_.size();
    raw_reply_.append(chunk);
    const std::size_t end = framer.Scan(raw_reply_, before);
    // Bytes after the end of this reply stay buffered for the next one.
    const std::size_t take = end == ReplyFramer::npos ? chunk.size() : end - before;
    raw_reply_.resize(before + take);
    if (log_) log_->Received(chunk.substr(0, take));
    input_->Consume(take);
    if (MaxReplySize != 0 && raw_reply_.size() > MaxReplySize)
      throw TReplyTooLargeError(std::string("The reply is larger than MaxReplySize (")
                                    .append(std::to_string(MaxReplySize))
                                    .append(" bytes); the connection has been closed"));
    if (end != ReplyFramer::npos) break;
  }
  // The lines point into the text, so both are replaced together, the views last.
  reply_lines_.clear();
  constexpr std::size_t kKeptCapacity = 64 * 1024;  // a small read buffer stays for the next reply
  if (typeid(*this) == typeid(TVelmoranTS3) && raw_reply_.capacity() > kKeptCapacity) {
    // Nothing can have replaced DecodeUTF8 here: decode a large reply in place, not in a copy.
    DecodeUTF8InPlace(raw_reply_);
    reply_text_ = std::move(raw_reply_);
    raw_reply_ = std::string();
  } else {
    reply_text_ = DecodeUTF8(raw_reply_);  // through the virtual member: a derived class may decode differently
    if (raw_reply_.capacity() > kKeptCapacity)
      raw_reply_ = std::string();
    else
      raw_reply_.clear();
  }
  SplitDecodedReply(reply_text_, reply_lines_);
}

void TVelmoranTS3::SetTimeout(std::int32_t milliseconds) { timeout_ms_ = milliseconds > 0 ? milliseconds : 0; }

void TVelmoranTS3::SendKeepAlive() { SendCommand("", false, true); }

void TVelmoranTS3::Quit() {
  try {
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

std::string_view TVelmoranTS3::DataLine() const {
  return reply_lines_.size() >= 2 ? reply_lines_[reply_lines_.size() - 2] : std::string_view();
}

std::string TVelmoranTS3::LastDataLine() const { return std::string(DataLine()); }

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
std::string TVelmoranTS3::GetString(std::string_view key) const { return GetStringFrom(key, DataLine()); }
std::int64_t TVelmoranTS3::GetInt64(std::string_view key) const { return GetInt64From(key, DataLine()); }
std::uint64_t TVelmoranTS3::GetUnsigned(std::string_view key) const { return GetUnsignedFrom(key, DataLine()); }
double TVelmoranTS3::GetFloat(std::string_view key) const { return GetFloatFrom(key, DataLine()); }

// ---- Error lines ----

void TVelmoranTS3::CheckError(TError& error) {
  if (reply_lines_.empty())
    throw std::out_of_range("CheckError: there is no error line to check (no reply yet, or the reply held no lines)");
  const std::string_view line = reply_lines_.back();
  error.id = GetInt64From("id", line);
  error.msg = GetStringFrom("msg", line);
  error.command_name = last_command_;
  error.failed_permid = GetInt64From("failed_permid", line);
  if (error.id <= 0) return;
  if (error.id == 1281 && IgnoreEmptyResult) return;
  if (ResolvePermissionNames && error.failed_permid > 0) {
    std::string named("#");
    named.append(std::to_string(error.failed_permid));
    if (error.command_name == "permget") {
      named.append(BuiltinPermissionName(error.failed_permid));
    } else {
      try {
        TPermGetResponse permission;
        PermGet(error.failed_permid, permission);
        named.append(" (").append(permission.permsid).append(")");
      } catch (...) {
        named.append(BuiltinPermissionName(error.failed_permid));
      }
    }
    error.failed_permission = std::move(named);
  }
  throw TTS3Error(error);
}

void TVelmoranTS3::CheckFtInitError(TFtInitError& error) {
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
