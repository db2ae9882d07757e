// Commands: channel file areas and file transfers, and the bookkeeping of the transfer port.
#include <sys/socket.h>

#include <algorithm>

#include "core.h"
#include "session.h"

namespace velmoran::sim::detail {

namespace {

constexpr std::string_view kKeyAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Returns the path up to its last slash, keeping the root as "/": "/a/b" gives "/a" and "/a" gives
// "/". Callers pass normalized paths, which always begin with a slash.
std::string ParentOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Returns the text after the last slash, so "/a/b" gives "b".
std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// True only for paths strictly beneath `dir`; the slash test keeps siblings that share a prefix
// apart, so "/a/b" is inside "/a" but "/ab" is not.
bool Inside(const std::string& path, const std::string& dir) {
  return path.size() > dir.size() && path.starts_with(dir) && path[dir.size()] == '/';
}

// The root always counts as existing; any other directory must be a stored entry with its `dir`
// flag set, so a plain file of that name does not qualify.
bool DirExists(const std::map<std::string, StoredFile>& files, const std::string& dir) {
  if (dir == "/") return true;
  const auto it = files.find(dir);
  return it != files.end() && it->second.dir;
}

// A refusal that the initiation reply carries in its data line, the error line saying ok.
void InBand(Reply& reply, std::int64_t clientftfid, int status, bool with_size) {
  // Only download refusals pass `with_size`, adding a size of 0 to the row.
  Row& row = reply.AddRow();
  row.Int("clientftfid", clientftfid).Int("status", status).Str("msg", ErrorMessage(status));
  if (with_size) row.Int("size", 0);
}

}  // namespace

// Turns an invalid name into an empty string so the init commands can refuse it in band; any other
// QueryError still propagates as an error line.
std::string Core::TransferPath(const Command& cmd) {
  try {
    return NormalizePath(cmd.Str("name"), false);
  } catch (const QueryError& e) {
    if (e.id != kInvalidFilePath) throw;
    return {};
  }
}

// Splits on '/' and drops empty segments, so "//a//b/" becomes "/a/b". It rejects "." and "..",
// control characters and backslashes. A path that reduces to nothing is "/" only when `allow_root`
// is set.
std::string Core::NormalizePath(std::string_view path, bool allow_root) {
  if (path.empty() || path[0] != '/') throw QueryError{kInvalidFilePath};
  std::string out;
  std::size_t pos = 1;
  // Uses `<=` so the segment after the last slash is still read; pos then passes the end and stops
  // the loop. For "/a/", the segments are "a" and "", and the result is "/a".
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(pos, end - pos);
    if (part == "." || part == "..") throw QueryError{kInvalidFilePath};
    for (const char c : part)
      if (static_cast<unsigned char>(c) < 0x20 || c == '\\') throw QueryError{kInvalidFilePath};
    if (!part.empty()) (out += '/') += part;
    pos = end + 1;
  }
  if (out.empty()) {
    if (!allow_root) throw QueryError{kInvalidFilePath};
    return "/";
  }
  return out;
}

void Core::CheckChannelPassword(const Channel& ch, const std::string& cpw) const {
  const std::string& password = ch.props.at("channel_password");
  // An empty channel password admits any `cpw`.
  if (!password.empty() && password != cpw) throw QueryError{kInvalidChannelPassword};
}

std::map<std::string, StoredFile>& Core::FilesOf(VirtualServer& vs, std::int64_t cid, const std::string& cpw) {
  // The password is checked before the map is touched. `vs.files[cid]` then creates an empty file
  // map on a channel's first use.
  CheckChannelPassword(ChannelOf(vs, cid), cpw);
  return vs.files[cid];
}

Row& Core::OpenTransfer(Ctx& c, Transfer t) {
  VirtualServer& vs = c.Vs();
  // The id counter belongs to the instance, not the virtual server, so ids are unique across
  // servers.
  t.serverftfid = inst_.next_serverftfid++;
  // The key is what a connection to the transfer port presents; ClaimTransfer matches on it.
  t.key = RandomText(kFtKeyLength, kKeyAlphabet);
  t.sid = vs.sid;
  t.clid = c.session.clid;
  t.cldbid = vs.clients.at(c.session.clid).cldbid;
  t.started_ms = NowMs();
  const Transfer& open = inst_.transfers.emplace(t.serverftfid, std::move(t)).first->second;
  // The row is returned so each init command can append its own fields.
  return c.reply.AddRow().Int("clientftfid", open.clientftfid).Int("serverftfid", open.serverftfid).Str("ftkey", open.key)
      .Int("port", ft_port_);
}

void Core::CmdFtInitUpload(Ctx& c) {
  VirtualServer& vs = c.Vs();
  const std::int64_t clientftfid = c.cmd.Int("clientftfid");
  const std::int64_t cid = c.cmd.Int("cid");
  // A wrong channel password is an error line. Every check after this one is answered in band
  // instead.
  auto& files = FilesOf(vs, cid, c.cmd.StrOr("cpw", ""));
  const std::int64_t size = c.cmd.Int("size");
  const bool overwrite = c.cmd.IntOr("overwrite", 0) == 1;
  const bool resume = c.cmd.IntOr("resume", 0) == 1;
  const std::string path = TransferPath(c.cmd);
  if (path.empty()) return InBand(c.reply, clientftfid, kInvalidFilePath, false);
  if (size < 0) return InBand(c.reply, clientftfid, kInvalidFileSize, false);
  if (overwrite && resume) return InBand(c.reply, clientftfid, kOverwriteExcludesResume, false);
  if (!DirExists(files, ParentOf(path))) return InBand(c.reply, clientftfid, kInvalidFilePath, false);
  std::int64_t seekpos = 0;
  const auto existing = files.find(path);
  if (existing != files.end()) {
    StoredFile& f = existing->second;
    if (f.dir) return InBand(c.reply, clientftfid, kInvalidFilePath, false);
    if (!overwrite && !resume) return InBand(c.reply, clientftfid, kFileAlreadyExists, false);
    // Resume applies only when the stored file was declared with the same size. It continues after
    // the bytes already held, e.g. 400 of 1000 gives seekpos 400. In every other case the entry is
    // replaced below.
    if (resume && f.size == size) seekpos = static_cast<std::int64_t>(f.data->size());
  }
  // A fresh StoredFile carries a new buffer handle. A transfer still holding the old handle then
  // fails the identity check in UploadChunk and stops.
  if (seekpos == 0) {
    StoredFile f;
    f.size = size;
    // A zero-byte upload is complete at once, since no chunk will ever arrive to mark it.
    f.complete = size == 0;
    f.datetime = Now();
    // The reservation is capped at 64 MiB (64 << 20 bytes), whatever size the client declares.
    f.data->reserve(static_cast<std::size_t>(std::min<std::int64_t>(size, std::int64_t{64} << 20)));
    files[path] = std::move(f);
  }
  Transfer t;
  t.clientftfid = clientftfid;
  t.upload = true;
  t.cid = cid;
  t.path = path;
  t.size = size;
  t.seekpos = seekpos;
  t.data = files.at(path).data;
  OpenTransfer(c, std::move(t)).Int("seekpos", seekpos).Int("proto", 0).Str("ip", bind_address_);
}

void Core::CmdFtInitDownload(Ctx& c) {
  VirtualServer& vs = c.Vs();
  const std::int64_t clientftfid = c.cmd.Int("clientftfid");
  const std::int64_t cid = c.cmd.Int("cid");
  auto& files = FilesOf(vs, cid, c.cmd.StrOr("cpw", ""));
  const std::int64_t seekpos = c.cmd.IntOr("seekpos", 0);
  const std::string path = TransferPath(c.cmd);
  if (path.empty()) return InBand(c.reply, clientftfid, kInvalidFilePath, true);
  const auto it = files.find(path);
  // Only finished, non-directory files can be downloaded, so uploads still in progress stay
  // hidden.
  if (it == files.end() || it->second.dir || !it->second.complete)
    return InBand(c.reply, clientftfid, kFileNotFound, true);
  const std::int64_t size = static_cast<std::int64_t>(it->second.data->size());
  // A seekpos equal to the size is allowed and leaves nothing to send.
  if (seekpos < 0 || seekpos > size) return InBand(c.reply, clientftfid, kInvalidFileSize, true);
  Transfer t;
  t.clientftfid = clientftfid;
  t.upload = false;
  t.cid = cid;
  t.path = path;
  t.size = size;
  t.seekpos = seekpos;
  t.data = it->second.data;
  OpenTransfer(c, std::move(t)).Int("size", size).Int("proto", 0).Str("ip", bind_address_);
}

void Core::CmdFtList(Ctx& c) {
  for (const auto& [id, t] : inst_.transfers) {
    // Only transfers of the selected virtual server are listed.
    if (t.sid != c.Vs().sid) continue;
    // Takes at least a millisecond so the speed never divides by zero. For example, 5000 bytes
    // done after 2000 ms gives 2500 bytes per second. The clock restarts when the transfer is
    // claimed.
    const double seconds = std::max<double>(0.001, static_cast<double>(NowMs() - t.started_ms) / 1000.0);
    // sizedone counts the resumed offset plus this transfer's bytes. Status 1 means a connection
    // has claimed the transfer.
    c.reply.AddRow().Int("clid", t.clid).Int("cldbid", t.cldbid).Str("path", ParentOf(t.path)).Str("name", BaseName(t.path))
        .Int("size", t.size).Int("sizedone", t.seekpos + t.done).Int("clientftfid", t.clientftfid)
        .Int("serverftfid", id).Flag("sender", t.upload).Int("status", t.fd >= 0 ? 1 : 0)
        .Float("current_speed", static_cast<double>(t.done) / seconds)
        .Float("average_speed", static_cast<double>(t.done) / seconds).Int("runtime", NowMs() - t.started_ms);
  }
  if (c.reply.Empty()) throw QueryError{kEmptyResult};
}

void Core::CmdFtGetFileList(Ctx& c) {
  const std::int64_t cid = c.cmd.Int("cid");
  auto& files = FilesOf(c.Vs(), cid, c.cmd.StrOr("cpw", ""));
  const std::string dir = NormalizePath(c.cmd.Str("path"), true);
  if (!DirExists(files, dir)) throw QueryError{kFileNotFound};
  for (const auto& [path, f] : files) {
    // Lists direct children only: for "/a", "/a/b" is listed but "/a/b/c" is not.
    if (ParentOf(path) != dir) continue;
    Row& row = c.reply.AddRow();
    row.Int("cid", cid).Str("path", dir).Str("name", BaseName(path));
    row.Int("size", f.dir ? 0 : f.size).Int("datetime", f.datetime).Int("type", f.dir ? 0 : 1);
    // Incomplete uploads also report how many bytes have arrived so far.
    if (!f.dir && !f.complete) row.Int("incompletesize", static_cast<std::int64_t>(f.data->size()));
  }
  if (c.reply.Empty()) throw QueryError{kEmptyResult};
}

void Core::CmdFtGetFileInfo(Ctx& c) {
  struct Item {
    std::int64_t cid;
    std::string path;
    const StoredFile* file;
  };
  std::vector<Item> items;
  // Every row is checked before any reply row is written, so one missing file fails the whole
  // command with no partial output.
  for (std::size_t i = 0; i < c.cmd.RowCount(); ++i) {
    const ParamRow row = c.cmd.Row(i);
    const std::int64_t cid = RowInt(row, "cid");
    const auto& files = FilesOf(c.Vs(), cid, row.contains("cpw") ? row.at("cpw") : "");
    const std::string path = NormalizePath(RowStr(row, "name"), false);
    const auto it = files.find(path);
    if (it == files.end()) throw QueryError{kFileNotFound};
    // Each row names its own channel and password. The stored pointers stay valid because nothing
    // is changed before the reply loop.
    items.push_back({cid, path, &it->second});
  }
  for (const Item& item : items) {
    c.reply.AddRow().Int("cid", item.cid).Str("name", item.path)
        .Int("size", item.file->dir ? 0 : static_cast<std::int64_t>(item.file->data->size()))
        .Int("datetime", item.file->datetime).Int("type", item.file->dir ? 0 : 1);
  }
}

void Core::CmdFtStop(Ctx& c) {
  const auto it = inst_.transfers.find(c.cmd.Int("serverftfid"));
  // A transfer of another virtual server is treated as unknown.
  if (it == inst_.transfers.end() || it->second.sid != c.Vs().sid) throw QueryError{kInvalidTransferId};
  Transfer& t = it->second;
  t.stop = true;
  t.delete_on_stop = c.cmd.IntOr("delete", 0) == 1;
  if (t.fd >= 0) {
    ::shutdown(t.fd, SHUT_RDWR);  // its connection thread ends the transfer
    return;
  }
  // Copied before erasing, because erasing invalidates `t`.
  const Transfer stopped = t;
  inst_.transfers.erase(it);
  if (stopped.upload && stopped.delete_on_stop) {
    auto& files = c.Vs().files[stopped.cid];
    // Deletion only removes an upload that never completed.
    if (const auto f = files.find(stopped.path); f != files.end() && !f->second.complete) files.erase(f);
  }
}

void Core::CmdFtDeleteFile(Ctx& c) {
  auto& files = FilesOf(c.Vs(), c.cmd.Int("cid"), c.cmd.StrOr("cpw", ""));
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < c.cmd.RowCount(); ++i) {
    // Every name is checked before anything is erased, so one unknown name leaves the channel's
    // files untouched.
    const std::string path = NormalizePath(RowStr(c.cmd.RawRow(i), "name"), false);
    if (!files.contains(path)) throw QueryError{kFileNotFound};
    paths.push_back(path);
  }
  for (const std::string& path : paths) {
    files.erase(path);
    // Also removes everything beneath a directory: deleting "/a" removes "/a/x" and "/a/b/c" but
    // not "/ab". A name repeated in the batch is simply a no-op the second time.
    std::erase_if(files, [&](const auto& kv) { return Inside(kv.first, path); });
  }
}

void Core::CmdFtCreateDir(Ctx& c) {
  auto& files = FilesOf(c.Vs(), c.cmd.Int("cid"), c.cmd.StrOr("cpw", ""));
  const std::string path = NormalizePath(c.cmd.Str("dirname"), false);
  // Intermediate directories are not created; making "/a/b" needs "/a" to exist first.
  if (!DirExists(files, ParentOf(path))) throw QueryError{kInvalidFilePath};
  if (files.contains(path)) throw QueryError{kFileAlreadyExists};
  StoredFile dir;
  dir.dir = true;
  dir.datetime = Now();
  files.emplace(path, std::move(dir));
}

void Core::CmdFtRenameFile(Ctx& c) {
  VirtualServer& vs = c.Vs();
  const std::int64_t cid = c.cmd.Int("cid");
  auto& from = FilesOf(vs, cid, c.cmd.StrOr("cpw", ""));
  const std::int64_t tcid = c.cmd.Has("tcid") ? c.cmd.Int("tcid") : cid;
  // The target password comes from "tcpw" only when "tcid" is given; otherwise "cpw" is checked
  // again for the same channel.
  auto& to = FilesOf(vs, tcid, c.cmd.Has("tcid") ? c.cmd.StrOr("tcpw", "") : c.cmd.StrOr("cpw", ""));
  const std::string oldname = NormalizePath(c.cmd.Str("oldname"), false);
  const std::string newname = NormalizePath(c.cmd.Str("newname"), false);
  if (!from.contains(oldname)) throw QueryError{kFileNotFound};
  if (!DirExists(to, ParentOf(newname))) throw QueryError{kInvalidFilePath};
  if (to.contains(newname)) throw QueryError{kFileAlreadyExists};
  // Within one channel, an entry cannot be moved onto itself or into its own subtree.
  if (cid == tcid && (newname == oldname || Inside(newname, oldname))) throw QueryError{kInvalidFilePath};
  std::vector<std::pair<std::string, StoredFile>> moved;
  for (auto it = from.begin(); it != from.end();) {
    if (it->first == oldname || Inside(it->first, oldname)) {
      // Rewrites the old prefix: renaming "/a" to "/x/y" turns "/a/b" into "/x/y/b".
      moved.emplace_back(newname + it->first.substr(oldname.size()), std::move(it->second));
      it = from.erase(it);
    } else {
      ++it;
    }
  }
  // Inserted only after the scan, because `from` and `to` may be the same map and new keys would
  // otherwise be visited by the loop.
  for (auto& [path, file] : moved) to[path] = std::move(file);
}

// ---------------------------------------------------------------------------------------------
// The transfer port's side

std::optional<ClaimedTransfer> Core::ClaimTransfer(std::string_view key, int fd) {
  // Called from transfer port threads, so every access to the transfers happens under `mutex_`.
  std::lock_guard lock(mutex_);
  for (auto& [id, t] : inst_.transfers) {
    // Storing the fd marks the transfer as claimed, so the same key cannot claim it twice.
    if (t.fd >= 0 || t.key != key) continue;
    t.fd = fd;
    t.started_ms = NowMs();
    // Cuts the upload buffer back to seekpos so the incoming bytes land at the expected offset.
    if (t.upload && t.data->size() != static_cast<std::size_t>(t.seekpos)) t.data->resize(static_cast<std::size_t>(t.seekpos));
    // The remaining byte count is size minus seekpos, e.g. 1000 - 400 = 600.
    return ClaimedTransfer{id, t.upload, t.data, t.seekpos, t.size - t.seekpos};
  }
  return std::nullopt;
}

// Returns true while more bytes are wanted. It returns false on stop, on a missing server or file,
// and on completion.
bool Core::UploadChunk(std::int64_t serverftfid, std::string_view bytes) {
  std::lock_guard lock(mutex_);
  const auto it = inst_.transfers.find(serverftfid);
  if (it == inst_.transfers.end() || it->second.stop) return false;
  Transfer& t = it->second;
  const auto server = inst_.servers.find(t.sid);
  if (server == inst_.servers.end()) return false;
  auto& files = server->second.files[t.cid];
  const auto file = files.find(t.path);
  if (file == files.end() || file->second.data != t.data) return false;  // deleted or replaced meanwhile
  const std::int64_t room = t.size - t.seekpos - t.done;
  // Bytes past the declared size are dropped. For example, with size 1000, seekpos 400, done 550
  // and a 100-byte chunk, only 50 bytes are taken and the file completes.
  const std::size_t n = std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(std::max<std::int64_t>(room, 0)));
  if (n > 0) t.data->append(bytes.data(), n);
  t.done += static_cast<std::int64_t>(n);
  // Only accepted bytes are counted.
  inst_.ft_bytes_received += static_cast<std::int64_t>(n);
  if (t.seekpos + t.done < t.size) return true;
  file->second.complete = true;
  file->second.datetime = Now();
  return false;
}

void Core::SentChunk(std::int64_t serverftfid, std::int64_t bytes) {
  std::lock_guard lock(mutex_);
  const auto it = inst_.transfers.find(serverftfid);
  // A transfer erased by a stop or by TakeTransferFds is ignored.
  if (it == inst_.transfers.end()) return;
  it->second.done += bytes;
  inst_.ft_bytes_sent += bytes;
}

bool Core::Stopped(std::int64_t serverftfid) const {
  std::lock_guard lock(mutex_);
  const auto it = inst_.transfers.find(serverftfid);
  // A transfer that is gone counts as stopped.
  return it == inst_.transfers.end() || it->second.stop;
}

void Core::EndTransfer(std::int64_t serverftfid) {
  std::lock_guard lock(mutex_);
  const auto it = inst_.transfers.find(serverftfid);
  if (it == inst_.transfers.end()) return;
  // Copied before erasing, because erasing invalidates the reference.
  const Transfer t = it->second;
  inst_.transfers.erase(it);
  if (!t.upload || !t.delete_on_stop) return;
  const auto server = inst_.servers.find(t.sid);
  if (server == inst_.servers.end()) return;
  auto& files = server->second.files[t.cid];
  // The buffer identity check keeps a newer upload to the same path from being deleted.
  if (const auto f = files.find(t.path); f != files.end() && !f->second.complete && f->second.data == t.data)
    files.erase(f);
}

std::vector<int> Core::TakeTransferFds() {
  std::lock_guard lock(mutex_);
  std::vector<int> fds;
  for (const auto& [id, t] : inst_.transfers)
    if (t.fd >= 0) fds.push_back(t.fd);
  // Clearing the map makes Stopped return true for every connection thread still running. The
  // returned fds are left for the caller to handle.
  inst_.transfers.clear();
  return fds;
}

}  // namespace velmoran::sim::detail
