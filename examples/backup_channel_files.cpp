// Backs up the files of one channel into a local folder.
//
//   backup_channel_files --cid N --to FOLDER [--cpw PW] [connection options]
//
// The connection options are those of every example (options.h, --help lists them).
//
// Lists the channel's file area with FtGetFileList, folder by folder (a listed `type` of 1 is a
// file, 0 a folder), then downloads every file with FtDownloadFile into the same layout under
// FOLDER, with progress on standard error.
// Files already there are replaced, each in one step once it has arrived whole.
//
// The names come from the server, so each is checked before it becomes part of a local path:
// it must be one plain name (not empty, not "." or "..", no "/", "\", ":", NUL or other
// control character), and the path made from it must stay inside FOLDER, without passing
// through a link. A name that fails is reported and skipped. Listing stops at 32 levels of
// folders and 100,000 entries.
//
// Exits 0 when every file was backed up, 1 when any was skipped or failed, 2 for bad arguments.
#include <velmoran/VelmoranTS3A.h>
#include "options.h"

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kMaxDepth = 32;
constexpr std::size_t kMaxEntries = 100000;

// ---- Names from the server ----

// Whether a name the server lists can be one component of a local path, on every system.
bool PlainName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || c == ':' || u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

// The name as it can be shown: control characters as \xNN.
std::string Printable(const std::string& name) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F)
      out.append("\\x").append(1, kHex[u >> 4]).append(1, kHex[u & 15]);
    else
      out += c;
  }
  return out;
}

// Whether `path` lies inside `root` once "." and ".." are resolved on paper.
bool Inside(const fs::path& root, const fs::path& path) {
  const fs::path relative = path.lexically_normal().lexically_relative(root.lexically_normal());
  return !relative.empty() && *relative.begin() != ".." && !relative.is_absolute();
}

fs::path Local(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

struct RemoteFile {
  std::string remote;  // path on the server
  fs::path local;      // path under the backup folder
};

struct Backup {
  velmoran::TVelmoranTS3& ts3;
  std::int64_t cid;
  std::string cpw;
  fs::path root;
  std::vector<RemoteFile> files;
  std::size_t entries = 0;
  int problems = 0;

  void Problem(const std::string& text) {
    std::cerr << "backup_channel_files: " << text << "\n";
    ++problems;
  }

  // A local folder for a remote one: created when missing, never a link or a file.
  bool MakeFolder(const fs::path& folder) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(folder, ec);
    if (fs::is_symlink(status) || (fs::exists(status) && !fs::is_directory(status))) return false;
    if (!fs::exists(status)) fs::create_directory(folder, ec);
    return !ec && fs::is_directory(fs::symlink_status(folder, ec));
  }

  // Lists `remote` (ending in "/") into `local`, and the folders below it.
  void List(const std::string& remote, const fs::path& local, int depth) {
    velmoran::TFtGetFileListResponse list;
    ts3.IgnoreEmptyResult = true;  // an empty folder answers "empty result"
    ts3.FtGetFileList(cid, cpw, remote, list);
    for (std::size_t i = 0; i < list.name.size(); ++i) {
      const std::string& name = list.name[i];
      if (++entries > kMaxEntries) {
        Problem("more than " + std::to_string(kMaxEntries) + " entries; the rest is left out");
        return;
      }
      if (!PlainName(name)) {
        Problem("skipped \"" + Printable(name) + "\" in " + remote + ": not a plain file name");
        continue;
      }
      const fs::path target = local / Local(name);
      if (!Inside(root, target)) {
        Problem("skipped " + remote + name + ": outside the backup folder");
        continue;
      }
      if (list.type[i]) {  // 1: a file
        files.push_back({remote + name, target});
      } else if (depth >= kMaxDepth) {  // 0: a folder
        Problem("skipped " + remote + name + "/: more than " + std::to_string(kMaxDepth) + " levels");
      } else if (!MakeFolder(target)) {
        Problem("skipped " + remote + name + "/: the local folder cannot be used (a link or a file?)");
      } else {
        List(remote + name + "/", target, depth + 1);
      }
    }
  }

  // Downloads one file; false when it failed (reported).
  bool Download(const RemoteFile& file, std::int64_t& bytes) {
    velmoran::TFileTransferOptions options;
    options.overwrite = true;
    int shown = -1;
    options.progress = [&](std::int64_t done, std::int64_t total) {
      const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
      if (percent != shown) {
        shown = percent;
        std::cerr << "\r" << file.remote << "  " << percent << "% (" << done << " of " << total << " bytes)"
                  << std::flush;
      }
      return true;
    };
    try {
      bytes += ts3.FtDownloadFile(cid, cpw, file.remote, file.local, options).size;
      std::cerr << "\n";
      return true;
    } catch (const velmoran::TFileTransferError& e) {
      if (shown >= 0) std::cerr << "\n";
      Problem(e.what());
    } catch (const velmoran::TTS3Error& e) {
      Problem(file.remote + ": " + e.Describe());
    } catch (const velmoran::TTS3FtInitError& e) {
      Problem(file.remote + ": " + e.Describe());
    }
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  example::TOptions options("backup_channel_files", "Backs up the files of one channel into a local folder.");
  options.Number("cid", "N", "the channel", 1, 1, INT64_MAX, /*required=*/true)
      .Text("to", "FOLDER", "where the files go", "", /*required=*/true)
      .Text("cpw", "PW", "the channel's password, if it has one", "");
  options.Parse(argc, argv);
  const std::int64_t cid = options.GetNumber("cid");

  const fs::path root = fs::absolute(Local(options.Get("to")));
  std::error_code ec;
  fs::create_directories(root, ec);
  if (!fs::is_directory(root)) {
    std::cerr << "backup_channel_files: cannot use the folder " << options.Get("to") << "\n";
    return 1;
  }

  try {
    const auto connection = options.Connect();  // logged in
    velmoran::TVelmoranTS3& ts3 = *connection;
    ts3.Use(options.sid, /*with_virtual=*/false);

    Backup backup{ts3, cid, options.Get("cpw"), root, {}};
    backup.List("/", root, 0);
    std::int64_t bytes = 0;
    std::size_t saved = 0;
    for (const RemoteFile& file : backup.files)
      if (backup.Download(file, bytes)) ++saved;
    std::cout << "backed up " << saved << " of " << backup.files.size() << " files (" << bytes << " bytes) into "
              << root.string() << "; " << backup.problems << " problems\n";
    ts3.Quit();
    return backup.problems == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    options.Report(e);
  }
  return 1;
}
