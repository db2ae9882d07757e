// The file-transfer port: keys, uploads, downloads, resuming, and the file commands that see
// what was stored.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

#include "loopback.h"
#include "sim_support.h"

namespace velmoran {
namespace {

using testing::SimSession;

// One connection to the transfer port.
class TransferConnection {
 public:
  // A negative descriptor from ConnectLoopback means the connection failed.
  explicit TransferConnection(std::uint16_t port) {
    fd_ = sim::ConnectLoopback(port, /*no_delay=*/false);
    if (fd_ < 0) throw std::runtime_error("connect");
  }
  ~TransferConnection() { ::close(fd_); }

  // remove_prefix drops what send took, so a partial send resumes where it stopped.
  void Send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send");
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // Everything until the server closes (10 s at most).
  std::string ReadToEnd() {
    // Each poll may wait 10 s; the loop ends on a silent wait, end of stream or a read error,
    // returning what arrived.
    std::string data;
    char chunk[65536];
    pollfd p{fd_, POLLIN, 0};
    while (::poll(&p, 1, 10000) > 0) {
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n <= 0) break;
      data.append(chunk, static_cast<std::size_t>(n));
    }
    return data;
  }

 private:
  int fd_ = -1;
};

// Seed 7 is fixed, so equal sizes give equal bytes and a test can rebuild what it uploaded.
std::string RandomBytes(std::size_t size) {
  std::mt19937 gen(7);
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(gen() & 0xFF);
  return data;
}

// Overwrite is asked for, so the same name can be uploaded again; the key goes first, then the
// bytes, and a successful upload gets an empty answer.
std::string Upload(SimSession& s, const std::string& name, const std::string& data) {
  TFtInitUploadResponse up;
  s.c.FtInitUpload(1, name, 1, static_cast<std::int64_t>(data.size()), true, false, up);
  EXPECT_EQ(up.port, s.server.FileTransferPort());
  EXPECT_EQ(up.ip, "127.0.0.1");
  EXPECT_EQ(up.seekpos, 0);
  TransferConnection t(up.port);
  t.Send(up.ftkey);
  t.Send(data);
  return t.ReadToEnd();  // the server closes once it has everything
}

TEST(SimTransfer, UploadThenDownloadTheSameBytes) {
  SimSession s;
  // Three million bytes take many reads and chunks on both sides.
  const std::string data = RandomBytes(3'000'000);
  EXPECT_EQ(Upload(s, "/backup.bin", data), "");

  TFtGetFileListResponse list;
  s.c.FtGetFileList(1, "/", list);
  EXPECT_EQ(list.cid, 1);
  EXPECT_EQ(list.path, "/");
  EXPECT_EQ(list.name, std::vector<std::string>{"backup.bin"});
  EXPECT_EQ(list.size, std::vector<std::int64_t>{3'000'000});
  EXPECT_EQ(list.type, std::vector<bool>{true});
  EXPECT_GT(list.datetime[0], 0);

  TFtInitDownloadResponse down;
  // The client transfer id 2 is echoed back as clientftfid.
  s.c.FtInitDownload(2, "/backup.bin", 1, 0, down);
  EXPECT_EQ(down.clientftfid, 2);
  EXPECT_EQ(down.size, 3'000'000);
  EXPECT_EQ(down.ftkey.size(), 32u);
  TransferConnection t(down.port);
  t.Send(down.ftkey);
  // EXPECT_TRUE on the comparison keeps a failure from printing both 3 MB strings.
  EXPECT_TRUE(t.ReadToEnd() == data);
}

TEST(SimTransfer, UploadResumesAndDownloadStartsAtSeekpos) {
  SimSession s;
  const std::string data = RandomBytes(100'000);
  TFtInitUploadResponse up;
  // Neither overwrite nor resume: a fresh file.
  s.c.FtInitUpload(1, "/part.bin", 1, 100'000, false, false, up);
  {
    TransferConnection t(up.port);
    t.Send(up.ftkey);
    t.Send(std::string_view(data).substr(0, 40'000));
  }  // closed halfway
  TFtGetFileListResponse list;
  // The server stores what arrived on its own time, so the list is polled for up to 1000 × 5 ms;
  // at(0) raises if no file is listed.
  for (int i = 0; i < 1000; ++i) {  // until the server has stored what arrived
    s.c.FtGetFileList(1, "/", list);
    if (list.incompletesize.at(0) == 40'000) break;
    ::usleep(5000);
  }
  EXPECT_EQ(list.incompletesize, std::vector<std::int64_t>{40'000});

  // With resume set, seekpos reports the 40,000 bytes already stored, so only the remaining 60,000
  // are sent.
  s.c.FtInitUpload(3, "/part.bin", 1, 100'000, false, true, up);
  ASSERT_EQ(up.seekpos, 40'000);
  {
    TransferConnection t(up.port);
    t.Send(up.ftkey);
    t.Send(std::string_view(data).substr(40'000));
    EXPECT_EQ(t.ReadToEnd(), "");
  }
  TFtInitDownloadResponse down;
  // Starting at 99,990 of 100,000, the download carries the last 10 bytes.
  s.c.FtInitDownload(4, "/part.bin", 1, 99'990, down);
  TransferConnection t(down.port);
  t.Send(down.ftkey);
  EXPECT_EQ(t.ReadToEnd(), data.substr(99'990));
}

TEST(SimTransfer, WrongKeyIsClosedAtOnce) {
  SimSession s;
  Upload(s, "/a.txt", "abc");
  TFtInitDownloadResponse down;
  s.c.FtInitDownload(1, "/a.txt", 1, 0, down);
  {
    TransferConnection t(down.port);
    // 32 bytes of 'x' match no issued key, so the server closes without sending.
    t.Send(std::string(32, 'x'));
    EXPECT_EQ(t.ReadToEnd(), "");
  }
  // A rejected attempt does not use up the real key; a second use of it gets nothing.
  TransferConnection t(down.port);  // the key still works, once
  t.Send(down.ftkey);
  EXPECT_EQ(t.ReadToEnd(), "abc");
  TransferConnection again(down.port);
  again.Send(down.ftkey);
  EXPECT_EQ(again.ReadToEnd(), "");
}

TEST(SimTransfer, RefusalsAndFileManagement) {
  SimSession s;
  TFtInitDownloadResponse down;
  try {
    // Status 2051 for a missing file, 2050 below for an existing one without overwrite.
    s.c.FtInitDownload(1, "/missing.txt", 1, 0, down);
    ADD_FAILURE() << "downloaded a missing file";
  } catch (const TTS3FtInitError& e) {
    EXPECT_EQ(e.Error.status, 2051);
    EXPECT_EQ(e.Error.msg, "file not found");
  }
  Upload(s, "/a.txt", "abc");
  TFtInitUploadResponse up;
  try {
    s.c.FtInitUpload(1, "/a.txt", 1, 3, false, false, up);
    ADD_FAILURE() << "overwrote without asking";
  } catch (const TTS3FtInitError& e) {
    EXPECT_EQ(e.Error.status, 2050);
  }
  // A path leaving the channel's root is refused; channel 99 does not exist.
  EXPECT_THROW(s.c.FtInitUpload(1, "/../etc/passwd", 1, 3, true, false, up), TTS3FtInitError);
  EXPECT_THROW(s.c.FtGetFileList(99, "/", *std::make_unique<TFtGetFileListResponse>()), TTS3Error);

  // The file moves into the new directory, then the directory moves to channel 2 as "/moved"; the
  // directory reports size 0.
  s.c.FtCreateDir(1, "", "/docs");
  s.c.FtRenameFile(1, "/a.txt", "/docs/b.txt");
  s.c.FtRenameFile(1, 2, "/docs", "/moved");  // a directory, to another channel
  TFtGetFileInfoResponse info;
  s.c.FtGetFileInfo(2, std::vector<std::string>{"/moved", "/moved/b.txt"}, info);
  EXPECT_EQ(info.name, (std::vector<std::string>{"/moved", "/moved/b.txt"}));
  EXPECT_EQ(info.size, (std::vector<std::int64_t>{0, 3}));
  EXPECT_EQ(info.cid, (std::vector<std::int64_t>{2, 2}));

  // No transfer connection is made, so the upload stays listed as running until FtStop.
  s.c.FtInitUpload(5, "/moved/c.txt", 2, 10, false, false, up);
  TFtListResponse running;
  s.c.FtList(running);
  ASSERT_EQ(running.serverftfid, std::vector<std::int64_t>{up.serverftfid});
  EXPECT_EQ(running.path[0], "/moved");
  EXPECT_EQ(running.name[0], "c.txt");
  EXPECT_EQ(running.size[0], 10);
  EXPECT_TRUE(running.sender[0]);
  s.c.FtStop(up.serverftfid, true);
  // An empty FtList would otherwise raise; the flag is reset because the final check needs the
  // raising behaviour.
  s.c.IgnoreEmptyResult = true;
  s.c.FtList(running);
  EXPECT_TRUE(running.serverftfid.empty());
  s.c.IgnoreEmptyResult = false;

  s.c.FtDeleteFile(2, "/moved");
  TFtGetFileListResponse list;
  EXPECT_THROW(s.c.FtGetFileList(2, "/", list), TTS3Error);  // empty: 1281
}

}  // namespace
}  // namespace velmoran
