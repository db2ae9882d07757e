// Moving the bytes of file transfers: the data connection to the file-transfer port, local
// files and streams, progress, time-outs, and the clean-up of a transfer that ends early.
//
// A transfer is: a host for the data connection (known before anything is sent), the
// initiation command, a check of its reply, the connection with the key, the bytes, and for a
// download to a file the move of the finished temporary file into place.
#include <velmoran/VelmoranTS3A.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>

#include "transfer/local_file.h"
#include "connection/socket.h"

namespace velmoran {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kChunk = 256 * 1024;
// An upload writes at most this much between two looks at the clock.
constexpr std::size_t kUploadPiece = 64 * 1024;
// Bytes a server may send on an upload's connection before it closes; more is not a server
// that is finishing.
constexpr std::size_t kMaxUploadChatter = 64 * 1024;

std::string Bytes(std::int64_t done, std::int64_t total) {
  return std::to_string(done) + " of " + (total >= 0 ? std::to_string(total) : std::string("?")) + " bytes";
}

std::string Describe(const TFileTransferFailure& f) {
  std::string text = (f.upload ? "upload of " : "download of ") + f.name + ": ";
  const std::string detail = f.detail.empty() ? std::string() : ": " + f.detail;
  switch (f.fault) {
    case TFileTransferFault::kNoHost:
      return text +
             "no host for the file-transfer connection (the query connection names none; "
             "set TFileTransferOptions::host)";
    case TFileTransferFault::kLocal:
      text += f.detail;
      if (f.total >= 0) text += " (after " + Bytes(f.done, f.total) + ")";
      return text;
    case TFileTransferFault::kBadReply:
      return text + "the server's reply cannot start the transfer" + detail;
    case TFileTransferFault::kConnect:
      return text + "no file-transfer connection" + detail;
    case TFileTransferFault::kNetwork:
      return text + "the connection broke after " + Bytes(f.done, f.total) + detail;
    case TFileTransferFault::kTimeout:
      return text + f.detail + " after " + Bytes(f.done, f.total);
    case TFileTransferFault::kShort:
      return text + "the server closed the connection after " + Bytes(f.done, f.total);
    case TFileTransferFault::kTooLong:
      return text + "the server sent more than the " + std::to_string(f.total) + " bytes it announced" + detail;
    case TFileTransferFault::kCancelled:
      return text + "cancelled after " + Bytes(f.done, f.total);
  }
  return text + f.detail;
}

// The library's own transfer ids, 1 to 65535 and round again.
std::uint16_t NextClientFtfid() {
  static std::atomic<std::uint32_t> next{0};
  for (;;) {
    const auto id = static_cast<std::uint16_t>(++next);
    if (id != 0) return id;
  }
}

// The data port of an initiation reply's line: nothing when the key is absent or empty.
std::optional<std::string> ReplyPortText(const TVelmoranTS3& c) {
  std::string text = c.GetString("port");
  if (text.empty()) return std::nullopt;
  return text;
}

// A port is 1 to 65535 written in digits; anything else is refused, never cut to 16 bits.
std::optional<std::uint16_t> ParsePort(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  std::uint32_t value = 0;
  for (const char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(ch - '0');
  }
  if (value < 1 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// One transfer from the host check to the last byte. Every failure is raised through Fail,
// with the position reached.
class Transfer {
 public:
  Transfer(TVelmoranTS3& c, bool upload, const std::string& name, const TFileTransferOptions& options, std::string host)
      : c_(c), options_(options), host_(std::move(host)), started_(Clock::now()) {
    failure_.upload = upload;
    failure_.name = name;
    failure_.total = -1;
    result_.clientftfid = options.clientftfid != 0 ? options.clientftfid : NextClientFtfid();
    result_.serverftfid = -1;
    if (host_.empty()) Fail(TFileTransferFault::kNoHost);
  }

  [[noreturn]] void Fail(TFileTransferFault fault, std::string detail = {}) {
    failure_.fault = fault;
    failure_.done = done_;
    failure_.detail = std::move(detail);
    throw TFileTransferError(failure_);
  }

  // The size of an upload, known before the server is asked.
  void SetTotal(std::int64_t total) { failure_.total = total; }

  // Sends ftinitupload and takes the reply: where the server wants the bytes from.
  void StartUpload(std::int64_t cid, const std::string& cpw, std::int64_t size) {
    TFtInitUploadResponse reply;
    std::optional<std::string> port;
    {
      // The reply's line is read under the same lock: a command from another thread would
      // replace it.
      const auto lock = c_.Lock();
      c_.FtInitUpload(static_cast<std::uint16_t>(result_.clientftfid), failure_.name, cid, cpw, size,
                      options_.overwrite, options_.resume, reply);
      port = ReplyPortText(c_);
    }
    Accepted(reply.serverftfid);
    std::int64_t start = reply.seekpos;
    // A fresh upload starts at 0 also when the server leaves seekpos out; a resumed one must
    // know where the server stands.
    if (start < 0 && !options_.resume) start = 0;
    if (start < 0) Fail(TFileTransferFault::kBadReply, "no seekpos");
    if (start > size)
      Fail(TFileTransferFault::kBadReply,
           "it continues at byte " + std::to_string(start) + " of a " + std::to_string(size) + "-byte file");
    Prepare(reply.ftkey, port, start, size);
  }

  // Sends ftinitdownload for the bytes from `seekpos` on and takes the reply: the file's size.
  void StartDownload(std::int64_t cid, const std::string& cpw, std::int64_t seekpos) {
    TFtInitDownloadResponse reply;
    std::optional<std::string> port;
    {
      const auto lock = c_.Lock();  // as for an upload
      c_.FtInitDownload(static_cast<std::uint16_t>(result_.clientftfid), failure_.name, cid, cpw, seekpos, reply);
      port = ReplyPortText(c_);
    }
    Accepted(reply.serverftfid);
    // `size` is the size of the whole file, whatever the start: the server sends size - seekpos.
    if (reply.size < 0) Fail(TFileTransferFault::kBadReply, "no size");
    failure_.total = reply.size;
    done_ = seekpos;
    if (seekpos > reply.size)
      Fail(TFileTransferFault::kBadReply, "the download starts at byte " + std::to_string(seekpos) + " of a " +
                                              std::to_string(reply.size) + "-byte file");
    Prepare(reply.ftkey, port, seekpos, reply.size);
  }

  void Upload(const TFtReadFunction& source) {
    Connect();
    auto buffer = std::make_unique<char[]>(kChunk);
    char probe[4096];
    while (done_ < total_) {
      CheckClock();
      const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(kChunk, total_ - done_));
      std::size_t got = 0;
      try {
        got = source(done_, buffer.get(), want);
      } catch (const detail::LocalFileError& e) {
        Fail(TFileTransferFault::kLocal, e.what());
      }
      if (got == 0) Fail(TFileTransferFault::kLocal, "the source ended early");
      if (got > want) Fail(TFileTransferFault::kLocal, "the source gave more bytes than asked for");
      // A server that has closed already will not take the rest: say so, rather than wait
      // for a send to fail.
      std::size_t seen = 0;
      if (ReadSome(probe, sizeof probe, 0, seen) == TTransport::TReadResult::kClosed) Fail(TFileTransferFault::kShort);
      for (std::size_t at = 0; at < got;) {
        const std::size_t piece = std::min(kUploadPiece, got - at);
        Write(std::string_view(buffer.get() + at, piece));
        at += piece;
        done_ += static_cast<std::int64_t>(piece);
        CheckClock();
      }
      Progress();
    }
    // The server closes once it has every byte: that is the only word that the upload is done.
    std::size_t chatter = 0;
    for (;;) {
      std::size_t got = 0;
      const auto r = ReadSome(probe, sizeof probe, Budget(), got);
      if (r == TTransport::TReadResult::kClosed) break;
      CheckDeadline();  // every byte is out: the rate has nothing more to measure
      if (r == TTransport::TReadResult::kTimeout && IoTimedOut())
        Fail(TFileTransferFault::kTimeout, "the server did not close the connection within " +
                                               std::to_string(options_.io_timeout_ms) + " ms of the last byte");
      chatter += got;
      if (chatter > kMaxUploadChatter) Fail(TFileTransferFault::kBadReply, "it sends data during an upload");
    }
    Finished();
  }

  void Download(const TFtWriteFunction& sink) {
    Connect();
    auto buffer = std::make_unique<char[]>(kChunk);
    while (done_ < total_) {
      std::size_t got = 0;
      const auto r = ReadSome(buffer.get(), kChunk, Budget(), got);
      if (r == TTransport::TReadResult::kClosed) Fail(TFileTransferFault::kShort);
      if (r == TTransport::TReadResult::kTimeout) {
        CheckClock();
        if (IoTimedOut()) TimedOut();
        continue;
      }
      const std::size_t take = static_cast<std::size_t>(std::min<std::int64_t>(got, total_ - done_));
      Deliver(sink, std::string_view(buffer.get(), take));
      if (got > take) Fail(TFileTransferFault::kTooLong, "at least " + std::to_string(got - take) + " more");
      Progress();
      CheckClock();
    }
    // Every announced byte is here. The server closes now; a byte more is a file that does
    // not match its size. A server that keeps the connection open has still sent it all.
    std::size_t got = 0;
    if (ReadSome(buffer.get(), kChunk, IoTimeout(), got, /*after_last_byte=*/true) == TTransport::TReadResult::kData)
      Fail(TFileTransferFault::kTooLong, "at least " + std::to_string(got) + " more");
    Finished();
  }

  // Called once the server has accepted: a failure from here on stops its side too.
  void Abort() noexcept {
    transport_.reset();
    if (!accepted_ || finished_ || result_.serverftfid < 0) return;
    try {
      c_.FtStop(result_.serverftfid, false);
    } catch (...) {
      // The transfer's own failure is what the caller needs to hear about.
    }
  }

  // Runs `body`; a failure of any kind stops the server's side before it passes on.
  template <class Body>
  TFileTransferResult Run(Body&& body) {
    try {
      body();
    } catch (...) {
      Abort();
      throw;
    }
    return result_;
  }

 private:
  void Accepted(std::int64_t serverftfid) {
    accepted_ = true;
    result_.serverftfid = serverftfid;
  }

  void Prepare(const std::string& key, const std::optional<std::string>& reply_port, std::int64_t start,
               std::int64_t size) {
    if (key.empty()) Fail(TFileTransferFault::kBadReply, "no ftkey");
    if (options_.port != 0) {
      port_ = options_.port;
    } else if (!reply_port) {
      Fail(TFileTransferFault::kBadReply, "no port");
    } else if (const auto port = ParsePort(*reply_port)) {
      port_ = *port;
    } else {
      Fail(TFileTransferFault::kBadReply, "port " + reply_port->substr(0, 24) + " is not a port (1 to 65535)");
    }
    key_ = key;
    done_ = start;
    total_ = size;
    failure_.total = size;
    result_.seekpos = start;
    result_.size = size;
    result_.transferred = size - start;
    Progress();  // the start: a cancel here opens no connection
  }

  void Connect() {
    try {
      transport_ = detail::ConnectTcpTimed(host_, port_, options_.connect_timeout_ms, options_.io_timeout_ms);
    } catch (const TSocketError& e) {
      Fail(TFileTransferFault::kConnect, e.what());
    }
    Write(key_);  // the key's bytes and nothing after them; the file follows at once
    window_start_ = last_progress_ = Clock::now();
    window_done_ = done_;
  }

  int IoTimeout() const { return options_.io_timeout_ms > 0 ? options_.io_timeout_ms : -1; }

  std::chrono::milliseconds RateWindow() const {
    return std::chrono::milliseconds(std::max(options_.rate_window_ms, 1000));
  }

  // How long the next wait on the data connection may take: the io time-out since the last
  // byte, cut short by the total deadline and the end of the rate stretch.
  int Budget() const {
    const auto now = Clock::now();
    std::optional<Clock::time_point> until;
    const auto earliest = [&](Clock::time_point t) { until = until ? std::min(*until, t) : t; };
    if (options_.io_timeout_ms > 0) earliest(last_progress_ + std::chrono::milliseconds(options_.io_timeout_ms));
    if (options_.total_timeout_ms > 0) earliest(started_ + std::chrono::milliseconds(options_.total_timeout_ms));
    if (options_.min_bytes_per_second > 0) earliest(window_start_ + RateWindow());
    if (!until) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - now).count();
    return static_cast<int>(std::clamp<std::int64_t>(left, 0, 1 << 30));
  }

  bool IoTimedOut() const {
    return options_.io_timeout_ms > 0 &&
           Clock::now() >= last_progress_ + std::chrono::milliseconds(options_.io_timeout_ms);
  }

  void CheckDeadline() {
    if (options_.total_timeout_ms > 0 && Clock::now() >= started_ + std::chrono::milliseconds(options_.total_timeout_ms))
      Fail(TFileTransferFault::kTimeout,
           "not finished within the total time-out of " + std::to_string(options_.total_timeout_ms) + " ms");
  }

  // Fails a transfer past its total deadline, or slower than the least rate over the stretch
  // that just ended.
  void CheckClock() {
    CheckDeadline();
    const auto now = Clock::now();
    if (options_.min_bytes_per_second <= 0 || now < window_start_ + RateWindow()) return;
    const auto window_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - window_start_).count();
    const std::int64_t moved = done_ - window_done_;
    // moved / seconds < rate, without overflow for any sane rate
    if (static_cast<long double>(moved) * 1000 < static_cast<long double>(options_.min_bytes_per_second) * window_ms)
      Fail(TFileTransferFault::kTimeout, "slower than " + std::to_string(options_.min_bytes_per_second) +
                                             " bytes/s (" + std::to_string(moved) + " bytes in " +
                                             std::to_string(window_ms) + " ms)");
    window_start_ = now;
    window_done_ = done_;
  }

  [[noreturn]] void TimedOut() {
    Fail(TFileTransferFault::kTimeout, "no progress within " + std::to_string(options_.io_timeout_ms) + " ms");
  }

  TTransport::TReadResult ReadSome(char* buffer, std::size_t size, int timeout_ms, std::size_t& got,
                                   bool after_last_byte = false) {
    try {
      const auto r = transport_->Read(buffer, size, timeout_ms, got);
      if (r == TTransport::TReadResult::kData) last_progress_ = Clock::now();
      return r;
    } catch (const TSocketError& e) {
      // A reset once a download has every byte takes nothing away from it.
      if (after_last_byte) return TTransport::TReadResult::kClosed;
      Fail(TFileTransferFault::kNetwork, e.what());
    }
  }

  void Write(std::string_view bytes) {
    try {
      transport_->Write(bytes);
      last_progress_ = Clock::now();
    } catch (const detail::SendTimedOut&) {
      TimedOut();
    } catch (const TSocketError& e) {
      Fail(TFileTransferFault::kNetwork, e.what());
    }
  }

  void Deliver(const TFtWriteFunction& sink, std::string_view bytes) {
    if (bytes.empty()) return;
    try {
      sink(done_, bytes);
    } catch (const detail::LocalFileError& e) {
      Fail(TFileTransferFault::kLocal, e.what());
    }
    done_ += static_cast<std::int64_t>(bytes.size());
  }

  void Progress() {
    if (options_.progress && !options_.progress(done_, total_)) Fail(TFileTransferFault::kCancelled);
  }

  void Finished() {
    finished_ = true;
    transport_.reset();
  }

  TVelmoranTS3& c_;
  const TFileTransferOptions& options_;
  std::string host_;
  std::uint16_t port_ = 0;
  std::string key_;
  std::int64_t done_ = 0;
  std::int64_t total_ = 0;
  bool accepted_ = false;
  bool finished_ = false;
  Clock::time_point started_;
  Clock::time_point last_progress_;  // the last byte read
  Clock::time_point window_start_;   // the rate stretch
  std::int64_t window_done_ = 0;
  std::unique_ptr<TTransport> transport_;
  TFileTransferFailure failure_;
  TFileTransferResult result_;
};

std::string HostFor(const TFileTransferOptions& options, std::string peer) {
  return options.host.empty() ? std::move(peer) : options.host;
}

// Removes a temporary file on the way out unless it was moved into place.
struct TempFileGuard {
  std::filesystem::path path;
  ~TempFileGuard() {
    if (!path.empty()) detail::RemoveQuietly(path);
  }
};

}  // namespace

TFileTransferError::TFileTransferError(const TFileTransferFailure& failure)
    : std::runtime_error(Describe(failure)), Error(failure) {}

// ---- Uploads ----

TFileTransferResult TVelmoranTS3::FtUpload(std::int64_t cid, const std::string& cpw, const std::string& name,
                                           const TFtReadFunction& read, std::int64_t size,
                                           const TFileTransferOptions& options) {
  if (size < 0) throw std::invalid_argument("FtUpload: negative size");
  if (!read) throw std::invalid_argument("FtUpload: no read function");
  Transfer t(*this, true, name, options, HostFor(options, PeerHost()));
  t.SetTotal(size);
  return t.Run([&] {
    t.StartUpload(cid, cpw, size);
    t.Upload(read);
  });
}

TFileTransferResult TVelmoranTS3::FtUpload(std::int64_t cid, const std::string& cpw, const std::string& name,
                                           std::istream& source, std::int64_t size,
                                           const TFileTransferOptions& options) {
  // The stream's position at the call is the file's first byte.
  std::int64_t at = 0;
  const TFtReadFunction read = [&](std::int64_t position, char* buffer, std::size_t want) -> std::size_t {
    if (position != at) {
      const std::int64_t skip = position - at;
      if (!source.seekg(skip, std::ios::cur)) {
        source.clear();
        for (std::int64_t left = skip; left > 0;) {  // a stream that cannot seek: read past
          source.ignore(static_cast<std::streamsize>(std::min<std::int64_t>(left, 1 << 30)));
          if (source.gcount() == 0)
            throw detail::LocalFileError("the stream ended before byte " + std::to_string(position));
          left -= source.gcount();
        }
      }
      at = position;
    }
    source.read(buffer, static_cast<std::streamsize>(want));
    const auto got = static_cast<std::size_t>(source.gcount());
    if (got == 0 && source.bad()) throw detail::LocalFileError("could not read from the stream");
    at += static_cast<std::int64_t>(got);
    return got;
  };
  return FtUpload(cid, cpw, name, read, size, options);
}

TFileTransferResult TVelmoranTS3::FtUploadFile(std::int64_t cid, const std::string& cpw, const std::string& name,
                                               const std::filesystem::path& local_file,
                                               const TFileTransferOptions& options) {
  Transfer t(*this, true, name, options, HostFor(options, PeerHost()));
  detail::LocalFile file;
  std::int64_t size = 0;
  try {
    file = detail::LocalFile::OpenRead(local_file);
    size = file.Size();
  } catch (const detail::LocalFileError& e) {
    t.Fail(TFileTransferFault::kLocal, e.what());
  }
  t.SetTotal(size);
  std::int64_t at = 0;
  const TFtReadFunction read = [&](std::int64_t position, char* buffer, std::size_t want) {
    if (position != at) file.Seek(position);
    const std::size_t got = file.Read(buffer, want);
    at = position + static_cast<std::int64_t>(got);
    return got;
  };
  return t.Run([&] {
    t.StartUpload(cid, cpw, size);
    t.Upload(read);
  });
}

// ---- Downloads ----

TFileTransferResult TVelmoranTS3::FtDownload(std::int64_t cid, const std::string& cpw, const std::string& name,
                                             const TFtWriteFunction& write, std::int64_t seekpos,
                                             const TFileTransferOptions& options) {
  if (seekpos < 0) throw std::invalid_argument("FtDownload: negative seekpos");
  if (!write) throw std::invalid_argument("FtDownload: no write function");
  Transfer t(*this, false, name, options, HostFor(options, PeerHost()));
  return t.Run([&] {
    t.StartDownload(cid, cpw, seekpos);
    t.Download(write);
  });
}

TFileTransferResult TVelmoranTS3::FtDownload(std::int64_t cid, const std::string& cpw, const std::string& name,
                                             std::ostream& sink, std::int64_t seekpos,
                                             const TFileTransferOptions& options) {
  const TFtWriteFunction write = [&](std::int64_t, std::string_view bytes) {
    if (!sink.write(bytes.data(), static_cast<std::streamsize>(bytes.size())))
      throw detail::LocalFileError("could not write to the stream");
  };
  return FtDownload(cid, cpw, name, write, seekpos, options);
}

TFileTransferResult TVelmoranTS3::FtDownloadFile(std::int64_t cid, const std::string& cpw, const std::string& name,
                                                 const std::filesystem::path& local_file,
                                                 const TFileTransferOptions& options) {
  Transfer t(*this, false, name, options, HostFor(options, PeerHost()));
  const auto quoted = [&] {
    const auto text = local_file.u8string();
    std::string out(1, '"');
    out.append(text.begin(), text.end()).push_back('"');
    return out;
  };
  // Only a regular file, or nothing, is ever replaced; a link is not followed.
  detail::LocalTarget target;
  try {
    target = detail::InspectTarget(local_file);
  } catch (const detail::LocalFileError& e) {
    t.Fail(TFileTransferFault::kLocal, e.what());
  }
  const bool exists = target.exists;
  if (exists && !options.overwrite && !options.resume)
    t.Fail(TFileTransferFault::kLocal, quoted() + " exists (set overwrite or resume to replace it)");

  // Everything local is ready before the server is asked: the temporary file, and for a
  // resumed download the bytes already here, copied into it. The temporary file of a replaced
  // file stays private until it takes that file's mode.
  TempFileGuard guard;
  detail::LocalFile temp;
  std::int64_t seekpos = 0;
  try {
    temp = detail::LocalFile::CreateTempBeside(local_file, options.owner_only || exists, guard.path);
    if (options.resume && exists) {
      detail::LocalFile earlier = detail::LocalFile::OpenRead(local_file);
      auto buffer = std::make_unique<char[]>(kChunk);
      for (std::size_t n; (n = earlier.Read(buffer.get(), kChunk)) > 0;) {
        temp.Write(buffer.get(), n);
        seekpos += static_cast<std::int64_t>(n);
      }
    }
  } catch (const detail::LocalFileError& e) {
    t.Fail(TFileTransferFault::kLocal, e.what());
  }

  const TFileTransferResult result = t.Run([&] {
    t.StartDownload(cid, cpw, seekpos);
    t.Download([&](std::int64_t, std::string_view bytes) { temp.Write(bytes.data(), bytes.size()); });
  });
  try {
    if (exists && !options.owner_only) temp.SetMode(target.mode);
    temp.Sync();
    temp.Close();
    // Looked at again: what took the target's place meanwhile may be no regular file.
    detail::InspectTarget(local_file);
    detail::MoveFileTo(guard.path, local_file, options.overwrite || options.resume);
  } catch (const detail::LocalFileError& e) {
    TFileTransferFailure failure;
    failure.fault = TFileTransferFault::kLocal;
    failure.name = name;
    failure.done = failure.total = result.size;
    failure.detail = e.what();
    throw TFileTransferError(failure);
  }
  guard.path.clear();
  return result;
}

}  // namespace velmoran
