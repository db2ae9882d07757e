// The exceptions and their German messages.
#include <initializer_list>
#include <string>
#include <string_view>

#include <velmoran/errors.h>

namespace velmoran {

namespace {

// Replaces each %s or %d, in order, with the next argument; both take strings, so numbers arrive
// already converted. Once arguments run out, later markers stay as written. For example, "a %s b
// %d" with {"x", "7"} gives "a x b 7".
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
  // A negative failed_permid means no permission was missing, so the shorter message without the
  // permission line is used.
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

TTS3Error::TTS3Error(const TError& error, bool connection_closed)
    : std::runtime_error(TS3ErrorMessage(error)), Error(error), ConnectionClosed(connection_closed) {}

namespace {
// Builds a TError for a reply that could not be read: id -1, the command name, and the fault
// prefixed with "malformed reply: " as its message.
TError MalformedRecord(std::string command_name, const std::string& what) {
  TError e;
  e.id = -1;
  e.msg = "malformed reply: " + what;
  e.command_name = std::move(command_name);
  return e;
}
}  // namespace

TMalformedReplyError::TMalformedReplyError(std::string command_name, std::string what_was_wrong)
    : TTS3Error(MalformedRecord(std::move(command_name), what_was_wrong)) {}

// Appended piece by piece: GCC 12 warns (-Wrestrict) about "text" + a temporary string.
std::string TTS3Error::Describe() const {
  std::string text = "the server refused \"";
  text.append(Error.command_name).append("\": ").append(Error.msg);
  text.append(" (error ").append(std::to_string(Error.id));
  // The permission part appears only when one was missing; without a name it falls back to the
  // number. For example, id 2568 and permid 12 give "(error 2568, missing permission #12)".
  if (Error.failed_permid >= 0) {
    text += ", missing permission ";
    if (Error.failed_permission.empty())
      text.append("#").append(std::to_string(Error.failed_permid));
    else
      text += Error.failed_permission;
  }
  return text + ")";
}

TTimeoutError::TTimeoutError()
    : std::runtime_error(
          "Die Abfrage wurde nicht innerhalb von 5 Sekunden erfüllt.\r\n"
          "Entweder hast du die Verbindung verloren, wurdest für Flooden gekickt oder der Server war zu langsam.\r\n"
          "Tritt der Fehler beim Einloggen auf, warte einige Minuten und erhöhe die „Befehle bis Flood“.") {}

// Keeps the fixed German what() text of the default constructor; reason and wait time are used
// only by Describe.
TTimeoutError::TTimeoutError(TReason reason, std::chrono::milliseconds waited)
    : TTimeoutError() {
  Reason = reason;
  Waited = waited;
}

std::string TTimeoutError::Describe() const {
  const std::string ms = std::to_string(Waited.count()) + " ms";
  // Only kClosedEarlier, kClosedByCaller and kReconnecting leave out the waited time. A value
  // outside these cases falls through to the empty string below.
  switch (Reason) {
    case TReason::kNoAnswer: return "no reply within " + ms;
    case TReason::kTooSlow: return "the reply was not complete after " + ms;
    case TReason::kClosedByPeer: return "the server closed the connection after " + ms;
    case TReason::kClosedEarlier: return "the connection was already closed";
    case TReason::kLogFailed: return "the traffic log could not be written after " + ms;
    case TReason::kSendStalled: return "the server took no bytes of the command within " + ms;
    case TReason::kClosedByCaller: return "the connection was closed by FreeConnection";
    case TReason::kReconnecting: return "the connection is being made anew";
  }
  return {};
}

TTS3FtInitError::TTS3FtInitError(const TFtInitError& error)
    : std::runtime_error(FtInitErrorMessage(error)), Error(error) {}

std::string TTS3FtInitError::Describe() const {
  std::string text = "the server gave no file transfer key: ";
  text.append(Error.msg).append(" (status ").append(std::to_string(Error.status));
  text.append(", file size ").append(std::to_string(Error.size)).append(" bytes)");
  return text;
}

// Picks the English Describe of the three exception types by dynamic type, trying TTS3Error first
// so that TMalformedReplyError is covered too; any other exception gives its what() text.
std::string Describe(const std::exception& error) {
  if (const auto* e = dynamic_cast<const TTS3Error*>(&error)) return e->Describe();
  if (const auto* e = dynamic_cast<const TTimeoutError*>(&error)) return e->Describe();
  if (const auto* e = dynamic_cast<const TTS3FtInitError*>(&error)) return e->Describe();
  return error.what();
}

// Maps three id ranges onto the 13 names: 1 to 13 directly, 4353 to 4359 onto the first seven, and
// 4616 to 4621 onto the last six. For example, 4618 gives index 4618 - 4616 + 7 = 9, which yields
// " (b_virtualserver_start_any?)". Any other id gives an empty string.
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

}  // namespace velmoran
