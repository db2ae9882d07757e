/*
 * Turns every failure a command can raise into one English line on standard error and an exit
 * status from settings.h. Guarded runs the body and tries its catch clauses in order, first match
 * wins, so the library's specific errors come before the usage errors and std::exception is last
 * to take whatever is left. Tell prints each line with a "ts3q: " prefix, and TimeoutLine words
 * the time-out reasons.
 */
#include "run.h"

#include <cstdio>
#include <string>

#include <CLI/CLI.hpp>
#include <velmoran/VelmoranTS3A.h>
#include <velmoran/ssh.h>

#include "copy_uids.h"
#include "settings.h"

namespace ts3q {

namespace {

// The text passes through velmoran::tool::ShowControls before printing, and standard error is
// flushed at once so the line appears before any later output.
void Tell(const std::string& text) {
  std::fprintf(stderr, "ts3q: %s\n", velmoran::tool::ShowControls(text).c_str());
  std::fflush(stderr);
}

// Only the reasons that involve waiting quote the time, e.g. Waited of 10000 gives "timed out: the
// server did not answer within 10000 ms"; a reason the switch does not name falls back to
// e.what().
std::string TimeoutLine(const velmoran::TTimeoutError& e) {
  using R = velmoran::TTimeoutError::TReason;
  const std::string waited = std::to_string(e.Waited.count()) + " ms";
  switch (e.Reason) {
    case R::kNoAnswer:
      return "timed out: the server did not answer within " + waited;
    case R::kTooSlow:
      return "timed out: the server's reply took longer than allowed (" + waited + ")";
    case R::kClosedByPeer:
      return "the server closed the connection";
    case R::kClosedEarlier:
      return "the connection was closed before";
    case R::kLogFailed:
      return "the traffic log could not be written";
    case R::kSendStalled:
      return "timed out: the server took no bytes of the command within " + waited;
    case R::kClosedByCaller:
      return "the connection was closed";
    case R::kReconnecting:
      return "the connection is being made anew";
  }
  return e.what();
}

}  // namespace

int Guarded(const std::function<void()>& body) {
  try {
    body();
    return kOk;
  } catch (const velmoran::TTS3Error& e) {
    // With an empty command name the line reads "the server refused the command: error N:
    // message".
    std::string line = "the server refused " + (e.Error.command_name.empty() ? std::string("the command") : e.Error.command_name) +
                       ": error " + std::to_string(e.Error.id) + ": " + e.Error.msg;
    // A named permission is preferred; the numeric id is shown only when no name came and the id
    // is above zero.
    if (!e.Error.failed_permission.empty())
      line += " (missing permission " + e.Error.failed_permission + ")";
    else if (e.Error.failed_permid > 0)
      line += " (missing permission " + std::to_string(e.Error.failed_permid) + ")";
    Tell(line);
    if (e.ConnectionClosed) Tell("the server closed the connection");
    // When the server also closed the connection, the status is kConnection rather than kRefused,
    // so a script sees that the link is gone.
    return e.ConnectionClosed ? kConnection : kRefused;
  } catch (const velmoran::TTS3FtInitError& e) {
    Tell("the server refused the file transfer: status " + std::to_string(e.Error.status) + ": " + e.Error.msg);
    return kRefused;
  } catch (const velmoran::TTimeoutError& e) {
    Tell(TimeoutLine(e));
    return kConnection;
  } catch (const velmoran::TSocketError& e) {
    Tell(std::string("cannot connect: ") + e.what());
    return kConnection;
  } catch (const velmoran::THostKeyError& e) {
    Tell(std::string("the server's host key was not accepted: ") + e.what());
    return kConnection;
  } catch (const velmoran::TSshAuthError& e) {
    Tell(std::string("the SSH login was refused: ") + e.what());
    return kConnection;
  } catch (const velmoran::TSshUnavailableError& e) {
    Tell(std::string("SSH is not available: ") + e.what());
    return kConnection;
  } catch (const velmoran::TFileTransferError& e) {
    Tell(std::string("file transfer failed: ") + e.what());
    return kFailure;
  } catch (const UsageError& e) {
    Tell(e.what());
    return kUsage;
  } catch (const CLI::ParseError& e) {
    Tell(e.what());
    return kUsage;
  } catch (const std::invalid_argument& e) {
    Tell(e.what());
    return kUsage;
  } catch (const std::exception& e) {
    Tell(velmoran::tool::FailureLine(e));
    return kFailure;
  }
}

}  // namespace ts3q
