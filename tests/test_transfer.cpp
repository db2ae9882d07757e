// Moving file bytes: uploads and downloads against the loopback fake query port and the fake
// file-transfer port, with resume, progress, every way a transfer can fail, the files left
// behind, the traffic log, and a gigabyte streamed through without growing the process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <velmoran/VelmoranTS3A.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_file_port.h"
#include "loopback.h"
#include "scripted_server.h"
#include "session.h"

namespace velmoran {
namespace {

namespace fs = std::filesystem;
using testing::DataReply;
using testing::ErrorReply;
using testing::FakeFilePort;
using testing::Session;
using Fault = TFileTransferFault;
using Lines = std::vector<std::string>;

// Exercises the file transfers of TVelmoranTS3: each call sends ftinitupload or ftinitdownload to
// the scripted query server, takes the key, port and seekpos or size from the reply, then moves
// the bytes over a second connection to a FakeFilePort that checks the key and records what it
// got. Rig pairs the two ends, scripts the initiation reply, and tells through Stopped whether
// ftstop was sent. Failures arrive as TFileTransferError, whose Error fields (fault, done, total,
// upload, name) and what() text the tests check along with the query lines sent and the files left
// in a TempDir. Later tests cover the data connection's host and address, other threads sharing
// the client, total and rate deadlines, local file kinds and modes, and the memory a gigabyte
// transfer takes.
const std::string kKey = "Kx7pQ2mZ9aB4cD6e";
// A second key unlike kKey, used for the second transfer in one Rig and by the wrong-key cases,
// where the fake port expects one key and the client presents the other.
const std::string kOtherKey = "Zz0000000000000Z";

// A folder of its own under the system's temporary folder, removed afterwards.
struct TempDir {
  TempDir() {
    std::random_device random;
    // Two draws from random_device make the folder name, so concurrent test processes do not share
    // a folder.
    path = fs::temp_directory_path() / ("velmoran-ft-" + std::to_string(random()) + std::to_string(random()));
    fs::create_directories(path);
  }
  ~TempDir() {
    // The error_code overload keeps the destructor from throwing if removal fails.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  // The names in the folder.
  std::set<std::string> Names() const {
    std::set<std::string> names;
    // Lists only the folder's direct entries; tests compare the set with the expected names to
    // show no temporary file was left.
    for (const auto& entry : fs::directory_iterator(path)) names.insert(entry.path().filename().string());
    return names;
  }
  fs::path path;
};

// Returns size bytes of FakeFilePort's pattern starting at offset from, the same bytes the fake
// port generates or checks, so both sides agree without storing the file.
std::string Generated(std::size_t size, std::uint64_t from = 0) {
  std::string bytes(size, '\0');
  FakeFilePort::Pattern(from, bytes.data(), size);
  return bytes;
}

// The temporary stream is closed at the end of the statement, so the file is complete when
// WriteFile returns.
void WriteFile(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A query port and a file-transfer port: the two ends a transfer talks to.
struct Rig {
  // The client and its scripted query server; tests reach the client as s.c and the server as
  // s.server.
  Session s;
  // Checks the key on each data connection and records what each transfer received or sent.
  FakeFilePort files;

  // Scripts the initiation replies: the key, the file port, and where the upload continues
  // (seekpos) or how large the downloaded file is (size).
  void OfferUpload(std::int64_t seekpos, const std::string& key = kKey) {
    // serverftfid=9 matches the ftstop line Stopped looks for, and the port is the fake's, so the
    // client's data connection reaches it.
    s.server.On("ftinitupload", DataReply("clientftfid=3 serverftfid=9 ftkey=" + key + " port=" +
                                          std::to_string(files.port()) + " seekpos=" + std::to_string(seekpos)));
  }
  void OfferDownload(std::int64_t size, const std::string& key = kKey) {
    s.server.On("ftinitdownload", DataReply("clientftfid=3 serverftfid=9 ftkey=" + key +
                                            " port=" + std::to_string(files.port()) + " size=" + std::to_string(size)));
  }
  // True when the client sent ftstop for serverftfid 9 with delete=0, which the tests expect after
  // a failed or cancelled transfer and not after a success.
  bool Stopped() const {
    const Lines lines = s.server.Lines();
    return std::find(lines.begin(), lines.end(), "ftstop serverftfid=9 delete=0") != lines.end();
  }
};

// A transfer in which the fake port reads expect bytes from the client.
FakeFilePort::Transfer Upload(std::uint64_t expect) {
  FakeFilePort::Transfer t;
  t.upload = true;
  t.expect = expect;
  return t;
}

// A transfer in which the fake port sends content to the client.
FakeFilePort::Transfer Download(std::string content) {
  FakeFilePort::Transfer t;
  t.content = std::move(content);
  return t;
}

// A fixed clientftfid makes the initiation line exact; without one the library picks its own.
TFileTransferOptions WithId(std::uint16_t clientftfid) {
  TFileTransferOptions o;
  o.clientftfid = clientftfid;
  return o;
}

// Records every progress call; all are returned true.
struct ProgressLog {
  std::vector<std::pair<std::int64_t, std::int64_t>> calls;
  TFtProgressFunction Function() {
    // Each call is appended and answered true, so the transfer always continues.
    return [this](std::int64_t done, std::int64_t total) {
      calls.emplace_back(done, total);
      return true;
    };
  }
  // From `start` to `total` without a step back.
  void Check(std::int64_t start, std::int64_t total) const {
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), std::make_pair(start, total));
    EXPECT_EQ(calls.back(), std::make_pair(total, total));
    // done may repeat between calls but never decreases.
    for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_LE(calls[i - 1].first, calls[i].first);
  }
};

// ---- Both directions ----

TEST(FtTransfer, UploadFileSendsTheKeyThenEveryByte) {
  Rig r;
  TempDir dir;
  const std::string content = Generated(700 * 1000);  // several pieces
  WriteFile(dir.path / "a.bin", content);
  r.OfferUpload(0);
  r.files.Expect(kKey, Upload(content.size()));
  ProgressLog progress;
  TFileTransferOptions options = WithId(3);
  options.progress = progress.Function();

  // The remote name holds slashes and a space, which the command escapes as \/ and \s.
  const TFileTransferResult result = r.s.c.FtUploadFile(5, "", "/dir/a b.bin", dir.path / "a.bin", options);

  // The size comes from the local file; overwrite and resume default to 0.
  EXPECT_EQ(r.s.server.Lines(),
            Lines{"ftinitupload clientftfid=3 name=\\/dir\\/a\\sb.bin cid=5 cpw= size=700000 overwrite=0 resume=0"});
  // The fake port records on its own thread, so the test waits for one finished transfer before
  // reading it.
  ASSERT_TRUE(r.files.WaitForFinished(1));
  const auto done = r.files.Finished();
  EXPECT_TRUE(done[0].known);
  // EXPECT_TRUE rather than EXPECT_EQ keeps a failure from printing 700000 bytes.
  EXPECT_TRUE(done[0].received == content);
  EXPECT_EQ(result.clientftfid, 3);
  EXPECT_EQ(result.serverftfid, 9);
  EXPECT_EQ(result.seekpos, 0);
  EXPECT_EQ(result.size, 700000);
  EXPECT_EQ(result.transferred, 700000);
  progress.Check(0, 700000);
  // A transfer that succeeds sends no ftstop.
  EXPECT_FALSE(r.Stopped());
}

TEST(FtTransfer, DownloadFileArrivesWholeAndPrivate) {
  Rig r;
  TempDir dir;
  const std::string content = Generated(700 * 1000);
  r.OfferDownload(content.size());
  r.files.Expect(kKey, Download(content));
  ProgressLog progress;
  TFileTransferOptions options = WithId(4);
  options.progress = progress.Function();
  // owner_only makes the new file 0600 whatever the umask.
  options.owner_only = true;

  const TFileTransferResult result = r.s.c.FtDownloadFile(5, "pw", "/a.bin", dir.path / "a.bin", options);

  // Without resume the download starts at seekpos=0, and the channel password goes out as given.
  EXPECT_EQ(r.s.server.Lines(), Lines{"ftinitdownload clientftfid=4 name=\\/a.bin cid=5 cpw=pw seekpos=0"});
  EXPECT_TRUE(ReadFile(dir.path / "a.bin") == content);
  EXPECT_EQ(dir.Names(), std::set<std::string>{"a.bin"});  // no temporary file left
  struct stat st {};
  ASSERT_EQ(::stat((dir.path / "a.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  EXPECT_EQ(result.size, 700000);
  EXPECT_EQ(result.transferred, 700000);
  progress.Check(0, 700000);
}

TEST(FtTransfer, StreamsAndCallbacks) {
  Rig r;
  const std::string content = Generated(300 * 1000);

  r.OfferUpload(0);
  r.files.Expect(kKey, Upload(content.size()));
  std::istringstream source(content);
  // A stream upload needs its size given, since the size goes into the ftinitupload line.
  r.s.c.FtUpload(5, "", "/s.bin", source, static_cast<std::int64_t>(content.size()));

  r.OfferDownload(content.size(), kOtherKey);
  r.files.Expect(kOtherKey, Download(content));
  std::ostringstream sink;
  // The download's size comes from the reply, so the stream needs none.
  r.s.c.FtDownload(5, "", "/s.bin", sink);
  EXPECT_TRUE(sink.str() == content);

  // Callbacks see the file's positions.
  r.OfferUpload(0);
  r.files.Expect(kKey, Upload(content.size()));
  std::int64_t expected_position = 0;
  r.s.c.FtUpload(
      5, "", "/c.bin",
      [&](std::int64_t position, char* buffer, std::size_t size) {
        EXPECT_EQ(position, expected_position);
        const std::size_t n = std::min<std::size_t>(size, 1000);  // short reads are fine
        std::copy_n(content.data() + position, n, buffer);
        expected_position += static_cast<std::int64_t>(n);
        return n;
      },
      static_cast<std::int64_t>(content.size()));

  r.OfferDownload(content.size(), kOtherKey);
  r.files.Expect(kOtherKey, Download(content));
  std::string written;
  // Each piece arrives with its file position, here equal to the bytes written so far, so pieces
  // come in order without gaps.
  r.s.c.FtDownload(5, "", "/c.bin", [&](std::int64_t position, std::string_view bytes) {
    EXPECT_EQ(position, static_cast<std::int64_t>(written.size()));
    written.append(bytes);
  });
  EXPECT_TRUE(written == content);

  // Four transfers: the uploads are Finished()[0] and [2], the downloads [1] and [3].
  ASSERT_TRUE(r.files.WaitForFinished(4));
  const auto done = r.files.Finished();
  EXPECT_TRUE(done[0].received == content);
  EXPECT_TRUE(done[2].received == content);
  // Without a given id, each transfer takes the next of the library's own.
  const Lines lines = r.s.server.Lines();
  // Four initiation lines and no ftstop.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find("clientftfid="), std::string::npos);
  // Comparing the text before " name", the command and its clientftfid, of the two uploads shows
  // each took a different id.
  EXPECT_NE(lines[0].substr(0, lines[0].find(" name")), lines[2].substr(0, lines[2].find(" name")));
}

// ---- Resume ----

TEST(FtTransfer, ResumeContinuesWhereTheOtherSideStands) {
  // rest is the 500000 - 123457 = 376543 bytes from that odd offset on.
  const std::string content = Generated(500 * 1000);
  const std::int64_t at = 123457;
  const std::string rest = content.substr(at);

  {  // Upload of a file: the server says where it stands; only the rest goes out.
    Rig r;
    TempDir dir;
    WriteFile(dir.path / "a.bin", content);
    r.OfferUpload(at);
    // The fake port expects only the rest, 376543 bytes.
    r.files.Expect(kKey, Upload(rest.size()));
    ProgressLog progress;
    TFileTransferOptions options = WithId(3);
    // resume=1 goes in the request, and the server's seekpos of 123457 decides where the upload
    // starts.
    options.resume = true;
    options.progress = progress.Function();
    const auto result = r.s.c.FtUploadFile(5, "", "/a.bin", dir.path / "a.bin", options);
    EXPECT_EQ(r.s.server.Lines(),
              Lines{"ftinitupload clientftfid=3 name=\\/a.bin cid=5 cpw= size=500000 overwrite=0 resume=1"});
    ASSERT_TRUE(r.files.WaitForFinished(1));
    EXPECT_TRUE(r.files.Finished()[0].received == rest);
    EXPECT_EQ(result.seekpos, at);
    EXPECT_EQ(result.transferred, static_cast<std::int64_t>(rest.size()));
    // Progress starts at the resume position, not at 0.
    progress.Check(at, 500000);
  }
  {  // Upload of a stream: the library skips to the server's position.
    Rig r;
    r.OfferUpload(at);
    r.files.Expect(kKey, Upload(rest.size()));
    std::istringstream source(content);
    TFileTransferOptions options;
    options.resume = true;
    // The stream holds the whole file, yet only its bytes from 123457 on may reach the port.
    r.s.c.FtUpload(5, "", "/a.bin", source, static_cast<std::int64_t>(content.size()), options);
    ASSERT_TRUE(r.files.WaitForFinished(1));
    EXPECT_TRUE(r.files.Finished()[0].received == rest);
  }
  {  // Download to a file: the local file's bytes are the start; the whole file replaces it.
    Rig r;
    TempDir dir;
    // The local file already holds the first 123457 bytes.
    WriteFile(dir.path / "a.bin", content.substr(0, at));
    r.OfferDownload(content.size());
    r.files.Expect(kKey, Download(rest));
    ProgressLog progress;
    TFileTransferOptions options = WithId(3);
    options.resume = true;
    options.progress = progress.Function();
    const auto result = r.s.c.FtDownloadFile(5, "", "/a.bin", dir.path / "a.bin", options);
    // The seekpos sent is the local file's size.
    EXPECT_EQ(r.s.server.Lines(), Lines{"ftinitdownload clientftfid=3 name=\\/a.bin cid=5 cpw= seekpos=123457"});
    EXPECT_TRUE(ReadFile(dir.path / "a.bin") == content);
    // The finished file replaces the partial one, and no temporary file remains beside it.
    EXPECT_EQ(dir.Names(), std::set<std::string>{"a.bin"});
    EXPECT_EQ(result.seekpos, at);
    EXPECT_EQ(result.size, 500000);
    progress.Check(at, 500000);
  }
  {  // Download to a stream from a given position: `size` is still the whole file's.
    Rig r;
    r.OfferDownload(content.size());
    r.files.Expect(kKey, Download(rest));
    std::ostringstream sink;
    // The explicit seekpos argument is sent as is, and the sink receives only the bytes from that
    // position on.
    r.s.c.FtDownload(5, "", "/a.bin", sink, at, WithId(3));
    EXPECT_EQ(r.s.server.Lines(), Lines{"ftinitdownload clientftfid=3 name=\\/a.bin cid=5 cpw= seekpos=123457"});
    EXPECT_TRUE(sink.str() == rest);
  }
}

// ---- Progress and cancel ----

TEST(FtTransfer, CancelStopsBothSides) {
  // 4 MB, several times the 1 MB at which the progress callback starts refusing.
  const std::string content = Generated(4 * 1000 * 1000);
  {  // A download cancelled half-way: no file, no temporary file, and the server is told.
    Rig r;
    TempDir dir;
    r.OfferDownload(content.size());
    r.files.Expect(kKey, Download(content));
    TFileTransferOptions options;
    // Continues while done is below 1000000 and cancels at the first call at or past it, so done
    // ends between 1 MB and 4 MB.
    options.progress = [](std::int64_t done, std::int64_t) { return done < 1000 * 1000; };
    try {
      r.s.c.FtDownloadFile(5, "", "/a.bin", dir.path / "a.bin", options);
      ADD_FAILURE() << "not cancelled";
    } catch (const TFileTransferError& e) {
      EXPECT_EQ(e.Error.fault, Fault::kCancelled);
      EXPECT_GE(e.Error.done, 1000 * 1000);
      EXPECT_LT(e.Error.done, 4 * 1000 * 1000);
      // The message names the direction and the remote name, then the count against the total.
      EXPECT_NE(std::string(e.what()).find("download of /a.bin: cancelled after "), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(" of 4000000 bytes"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(r.Stopped());
    // Neither the target nor a temporary file exists after cancellation.
    EXPECT_TRUE(dir.Names().empty());
  }
  {  // An upload cancelled at its start opens no data connection.
    Rig r;
    r.OfferUpload(0);
    TFileTransferOptions options;
    // Refuses at the first call, so done stays 0.
    options.progress = [](std::int64_t, std::int64_t) { return false; };
    std::istringstream source(content);
    try {
      r.s.c.FtUpload(5, "", "/a.bin", source, static_cast<std::int64_t>(content.size()), options);
      ADD_FAILURE() << "not cancelled";
    } catch (const TFileTransferError& e) {
      EXPECT_EQ(e.Error.fault, Fault::kCancelled);
      EXPECT_EQ(e.Error.done, 0);
    }
    EXPECT_TRUE(r.Stopped());
    // No data connection reached the fake port.
    EXPECT_TRUE(r.files.Finished().empty());
  }
}

// ---- Failures ----

struct FailureCase {
  // The label SCOPED_TRACE shows when a case fails.
  const char* name;
  std::function<void(Rig&)> script;  // the file port's part (the initiation reply is scripted)
  // The fault the error must carry.
  Fault fault;
  const char* message;  // part of what()
  bool stopped = true;  // ftstop was sent
};

// A download that fails leaves the earlier file as it was and no temporary file beside it.
TEST(FtTransfer, FailedDownloadKeepsTheEarlierFile) {
  const std::string content = Generated(1000);
  const std::vector<FailureCase> cases = {
      {"server closes early",
       [&](Rig& r) {
         auto t = Download(content);
         // The fake closes after 400 of the 1000 bytes, which the client reports as kShort.
         t.close_after = 400;
         r.files.Expect(kKey, t);
       },
       Fault::kShort, "download of /a.bin: the server closed the connection after 400 of 1000 bytes"},
      {"server sends more than announced",
       [&](Rig& r) {
         auto t = Download(content);
         // Four bytes past the announced 1000 give kTooLong.
         t.extra = "more";
         r.files.Expect(kKey, t);
       },
       Fault::kTooLong, "the server sent more than the 1000 bytes it announced"},
      {"wrong key", [&](Rig& r) { r.files.Expect(kOtherKey, Download(content)); }, Fault::kNetwork,
       "the connection broke after 0 of 1000 bytes"},
      {"server silent",
       [&](Rig& r) {
         auto t = Download(content);
         // The fake sends nothing, so the 300 ms io_timeout_ms runs out.
         t.silent = true;
         r.files.Expect(kKey, t);
       },
       Fault::kTimeout, "no progress within 300 ms after 0 of 1000 bytes"},
      {"nothing listens",
       [&](Rig& r) { r.s.server.On("ftinitdownload", DataReply("serverftfid=9 ftkey=" + kKey + " port=1 size=1000")); },
       Fault::kConnect, "no file-transfer connection: Could not connect to 127.0.0.1 port 1"},
      {"reply without key",
       [&](Rig& r) { r.s.server.On("ftinitdownload", DataReply("serverftfid=9 port=30033 size=1000")); },
       Fault::kBadReply, "the server's reply cannot start the transfer: no ftkey"},
      {"reply without port",
       [&](Rig& r) { r.s.server.On("ftinitdownload", DataReply("serverftfid=9 ftkey=" + kKey + " size=1000")); },
       Fault::kBadReply, "no port"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    TempDir dir;
    // An earlier file that each failure must leave untouched, even with overwrite set.
    WriteFile(dir.path / "a.bin", "the earlier file");
    r.OfferDownload(content.size());
    // Runs after OfferDownload, so the cases that script their own ftinitdownload reply replace
    // the default one.
    c.script(r);
    TFileTransferOptions options;
    options.overwrite = true;
    // Short enough that the silent case fails quickly.
    options.io_timeout_ms = 300;
    try {
      r.s.c.FtDownloadFile(5, "", "/a.bin", dir.path / "a.bin", options);
      ADD_FAILURE() << "no TFileTransferError";
    } catch (const TFileTransferError& e) {
      EXPECT_EQ(e.Error.fault, c.fault) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      EXPECT_FALSE(e.Error.upload);
      EXPECT_EQ(e.Error.name, "/a.bin");
    }
    // With overwrite set, only a finished download may replace the file, and every case here fails
    // before that.
    EXPECT_EQ(ReadFile(dir.path / "a.bin"), "the earlier file");
    EXPECT_EQ(dir.Names(), std::set<std::string>{"a.bin"});
    EXPECT_EQ(r.Stopped(), c.stopped);
  }
}

TEST(FtTransfer, FailedUploadsSayHowFarTheyGot) {
  const std::string small = Generated(1000);
  const std::vector<FailureCase> cases = {
      {"server drops the connection early",  // a reset: what TCP shows of a server that quits
       [&](Rig& r) {
         auto t = Upload(small.size());
         // The fake resets after reading 400 bytes; the client sees kNetwork, not kShort, and the
         // message reports how far it got.
         t.close_after = 400;
         r.files.Expect(kKey, t);
       },
       Fault::kNetwork, "upload of /a.bin: the connection broke after "},
      {"wrong key", [&](Rig& r) { r.files.Expect(kOtherKey, Upload(small.size())); }, Fault::kNetwork,
       " of 1000 bytes"},
      {"server takes the bytes but never closes",
       [&](Rig& r) {
         // The fake reads all 1000 bytes but keeps the connection open, so the client times out
         // waiting for the close after the last byte.
         auto t = Upload(small.size());
         t.silent = true;
         r.files.Expect(kKey, t);
       },
       Fault::kTimeout,
       "the server did not close the connection within 300 ms of the last byte after 1000 of 1000 bytes"},
      {"reply with a position past the end", [&](Rig& r) { r.OfferUpload(2000); }, Fault::kBadReply,
       "it continues at byte 2000 of a 1000-byte file"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    // The past-the-end case replaces this reply with seekpos 2000.
    r.OfferUpload(0);
    c.script(r);
    TFileTransferOptions options;
    options.io_timeout_ms = 300;
    std::istringstream source(small);
    try {
      // The 1000 passed here is the size that seekpos 2000 is checked against.
      r.s.c.FtUpload(5, "", "/a.bin", source, 1000, options);
      ADD_FAILURE() << "no TFileTransferError";
    } catch (const TFileTransferError& e) {
      EXPECT_EQ(e.Error.fault, c.fault) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      EXPECT_TRUE(e.Error.upload);
      EXPECT_EQ(e.Error.total, 1000);
    }
    EXPECT_EQ(r.Stopped(), c.stopped);
  }

  {  // A server that stops reading: the write gives up after the time-out.
    Rig r;
    r.OfferUpload(0);
    // The fake expects a single byte and then reads nothing more.
    auto t = Upload(1);
    t.silent = true;
    r.files.Expect(kKey, t);
    TFileTransferOptions options;
    options.io_timeout_ms = 300;
    const std::int64_t size = std::int64_t{1} << 30;  // far more than the sockets hold
    try {
      r.s.c.FtUpload(
          5, "", "/big.bin",
          [](std::int64_t position, char* buffer, std::size_t n) {
            FakeFilePort::Pattern(static_cast<std::uint64_t>(position), buffer, n);
            return n;
          },
          size, options);
      ADD_FAILURE() << "no TFileTransferError";
    } catch (const TFileTransferError& e) {
      EXPECT_EQ(e.Error.fault, Fault::kTimeout) << e.what();
      EXPECT_NE(std::string(e.what()).find("no progress within 300 ms"), std::string::npos) << e.what();
      // The write gave up before the whole size was sent.
      EXPECT_LT(e.Error.done, size);
    }
    EXPECT_TRUE(r.Stopped());
  }
  {  // A source shorter than it said.
    Rig r;
    r.OfferUpload(0);
    r.files.Expect(kKey, Upload(small.size()));
    // The stream holds 600 bytes though 1000 are announced, which fails as kLocal once it runs
    // dry.
    std::istringstream source(small.substr(0, 600));
    try {
      r.s.c.FtUpload(5, "", "/a.bin", source, 1000);
      ADD_FAILURE() << "no TFileTransferError";
    } catch (const TFileTransferError& e) {
      EXPECT_EQ(e.Error.fault, Fault::kLocal);
      EXPECT_NE(std::string(e.what()).find("the source ended early (after 600 of 1000 bytes)"), std::string::npos)
          << e.what();
    }
    // ftstop is sent for a local failure too, once the server has started the transfer.
    EXPECT_TRUE(r.Stopped());
  }
}

TEST(FtTransfer, RefusedInitiationSendsNoStop) {
  Rig r;
  TempDir dir;
  // The server refuses ftinitdownload with an error reply, so no transfer starts.
  r.s.server.On("ftinitdownload", ErrorReply(2568, "insufficient\\sclient\\spermissions"));
  EXPECT_THROW(r.s.c.FtDownloadFile(5, "", "/a.bin", dir.path / "a.bin"), TTS3Error);
  // Only the ftinitdownload line: no ftstop follows a refused initiation.
  EXPECT_EQ(r.s.server.Lines().size(), 1u);
  // No target and no temporary file remain.
  EXPECT_TRUE(dir.Names().empty());
}

// Local trouble is found before the server is asked for anything.
TEST(FtTransfer, LocalProblemsFailBeforeAnythingIsSent) {
  Rig r;
  TempDir dir;
  WriteFile(dir.path / "exists.bin", "keep me");
  fs::create_directory(dir.path / "folder");
  // Runs call and checks that it throws TFileTransferError with kLocal and a what() containing
  // message.
  const auto fails = [&](const std::function<void()>& call, const std::string& message) {
    try {
      call();
      ADD_FAILURE() << "no TFileTransferError for " << message;
    } catch (const TFileTransferError& e) {
      EXPECT_EQ(e.Error.fault, Fault::kLocal);
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  };
  // An existing file is refused without overwrite or resume.
  fails([&] { r.s.c.FtDownloadFile(5, "", "/a", dir.path / "exists.bin"); }, "exists (set overwrite or resume");
  fails([&] { r.s.c.FtDownloadFile(5, "", "/a", dir.path / "folder"); }, "is a folder");
  // The parent folder does not exist, so the temporary file beside the target cannot be made.
  fails([&] { r.s.c.FtDownloadFile(5, "", "/a", dir.path / "missing" / "a.bin"); },
        "Could not create the temporary file");
  fails([&] { r.s.c.FtUploadFile(5, "", "/a", dir.path / "missing.bin"); }, "Could not open");
  fails([&] { r.s.c.FtUploadFile(5, "", "/a", dir.path / "folder"); }, "Not a regular file");
  // None of the calls sent anything to the server.
  EXPECT_TRUE(r.s.server.Lines().empty());
  EXPECT_EQ(ReadFile(dir.path / "exists.bin"), "keep me");
  // The failed downloads created nothing.
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"exists.bin", "folder"}));
}

TEST(FtTransfer, ZeroByteFiles) {
  Rig r;
  TempDir dir;
  WriteFile(dir.path / "empty.up", "");
  r.OfferUpload(0);
  r.files.Expect(kKey, Upload(0));
  // A zero-byte upload still completes, with transferred 0.
  EXPECT_EQ(r.s.c.FtUploadFile(5, "", "/e", dir.path / "empty.up").transferred, 0);
  r.OfferDownload(0, kOtherKey);
  r.files.Expect(kOtherKey, Download(""));
  r.s.c.FtDownloadFile(5, "", "/e", dir.path / "empty.down");
  // An empty download still creates the target file.
  EXPECT_TRUE(fs::exists(dir.path / "empty.down"));
  EXPECT_EQ(fs::file_size(dir.path / "empty.down"), 0u);
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"empty.down", "empty.up"}));
  ASSERT_TRUE(r.files.WaitForFinished(2));
  // The upload's fake saw zero bytes.
  EXPECT_EQ(r.files.Finished()[0].count, 0u);
  EXPECT_TRUE(r.files.Finished()[1].known);
}

// ---- The data connection's host ----

// A transport that names no host, as pipes to an ssh command do.
class NoHostTransport : public TTransport {
 public:
  // Wraps a real TCP transport and forwards Read, Write, Connected and Close; it overrides neither
  // PeerHost nor PeerAddress, so the client gets no host from it.
  explicit NoHostTransport(std::unique_ptr<TTransport> inner) : inner_(std::move(inner)) {}
  TReadResult Read(char* buffer, std::size_t size, int timeout_ms, std::size_t& received) override {
    return inner_->Read(buffer, size, timeout_ms, received);
  }
  void Write(std::string_view bytes) override { inner_->Write(bytes); }
  bool Connected() override { return inner_->Connected(); }
  void Close() override { inner_->Close(); }

 private:
  std::unique_ptr<TTransport> inner_;
};

TEST(FtTransfer, QueryWithoutAHostNeedsOneGiven) {
  testing::FakeQueryServer server;
  FakeFilePort files;
  // A query connection over real TCP whose transport gives no host.
  TVelmoranTS3 c(std::make_unique<NoHostTransport>(ConnectTcp("127.0.0.1", server.port())));
  std::istringstream source("abc");
  try {
    // Without options.host the upload fails with kNoHost before ftinitupload is sent.
    c.FtUpload(5, "", "/a", source, 3);
    ADD_FAILURE() << "no TFileTransferError";
  } catch (const TFileTransferError& e) {
    EXPECT_EQ(e.Error.fault, Fault::kNoHost);
    EXPECT_NE(std::string(e.what()).find("TFileTransferOptions::host"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(server.Lines().empty());

  // The reply names port 1; options.port below takes its place.
  server.On("ftinitupload", DataReply("serverftfid=9 ftkey=" + kKey + " port=1 seekpos=0"));
  files.Expect(kKey, Upload(3));
  TFileTransferOptions options;
  options.host = "127.0.0.1";
  options.port = files.port();  // a tunnel's port rather than the reply's
  // The same stream is still unread after the first failed call, so all three bytes go out.
  c.FtUpload(5, "", "/a", source, 3, options);
  ASSERT_TRUE(files.WaitForFinished(1));
  EXPECT_EQ(files.Finished()[0].received, "abc");
}

// ---- The traffic log ----

TEST(FtTransfer, TrafficLogMasksTheKeyAndHoldsNoFileBytes) {
  TempDir dir;
  testing::FakeQueryServer server;
  FakeFilePort files;
  const std::string content = "FILE-BYTES-THAT-STAY-OUT-OF-THE-LOG";
  TConnectionOptions log;
  log.log_traffic = true;
  // The log goes to a file inside the temporary folder, set through the connection options.
  log.log_path = (dir.path / "traffic.log").string();
  {
    TVelmoranTS3 c(ConnectTcp("127.0.0.1", server.port()), log);
    server.On("ftinitupload",
              DataReply("serverftfid=9 ftkey=" + kKey + " port=" + std::to_string(files.port()) + " seekpos=0"));
    server.On("ftinitdownload", DataReply("serverftfid=9 ftkey=" + kOtherKey + " port=" + std::to_string(files.port()) +
                                          " size=" + std::to_string(content.size())));
    files.Expect(kKey, Upload(content.size()));
    files.Expect(kOtherKey, Download(content));
    std::istringstream source(content);
    c.FtUpload(5, "", "/a", source, static_cast<std::int64_t>(content.size()), WithId(3));
    std::ostringstream sink;
    c.FtDownload(5, "", "/a", sink, 0, WithId(4));
  }
  const std::string text = ReadFile(dir.path / "traffic.log");
  // The key in the initiation reply is masked as ***.
  EXPECT_NE(text.find("serverftfid=9 ftkey=*** port="), std::string::npos) << text;
  EXPECT_EQ(text.find(kKey), std::string::npos) << text;
  EXPECT_EQ(text.find(kOtherKey), std::string::npos) << text;
  // Only query traffic is logged, never the data connection's bytes.
  EXPECT_EQ(text.find("FILE-BYTES"), std::string::npos) << text;
}

// ---- The initiation reply's port ----

// A port is 1 to 65535; anything else is refused before a connection is tried, never cut to
// 16 bits (65536 + 31051 must not reach port 31051).
TEST(FtTransfer, ReplyPortOutsideSixteenBitsIsRefused) {
  struct Case {
    const char* port;  // the reply's value; nullptr: no port key
    const char* message;
  };
  const Case cases[] = {
      {nullptr, "no port"},
      {"96587", "port 96587 is not a port (1 to 65535)"},
      {"65536", "port 65536 is not a port"},
      {"0", "port 0 is not a port"},
      {"-1", "port -1 is not a port"},
      {"3x", "port 3x is not a port"},
      {"0000000000000000000031051", "is not a port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port ? c.port : "(none)");
    Rig r;
    // An empty port text leaves the port key out of the reply.
    const std::string port = c.port ? std::string(" port=") + c.port : std::string();
    r.s.server.On("ftinitdownload", DataReply("serverftfid=9 ftkey=" + kKey + port + " size=3"));
    // The fake waits for a connection that never comes.
    r.files.Expect(kKey, Download("abc"));
    std::ostringstream sink;
    try {
      r.s.c.FtDownload(5, "", "/a", sink);
      ADD_FAILURE() << "no TFileTransferError";
    } catch (const TFileTransferError& e) {
      EXPECT_EQ(e.Error.fault, Fault::kBadReply) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    // A bad reply still leads to ftstop.
    EXPECT_TRUE(r.Stopped());
    EXPECT_TRUE(r.files.Finished().empty());  // nothing connected anywhere
  }
  {  // The highest port is a port.
    Rig r;
    r.s.server.On("ftinitdownload", DataReply("serverftfid=9 ftkey=" + kKey + " port=65535 size=3"));
    std::ostringstream sink;
    try {
      // Whatever happens on port 65535, the reply itself must not be refused; the test also passes
      // if no error is thrown.
      r.s.c.FtDownload(5, "", "/a", sink);
    } catch (const TFileTransferError& e) {
      EXPECT_NE(e.Error.fault, Fault::kBadReply) << e.what();  // a connection was tried
    }
  }
}

// A client on which another thread gets to run a command right after each initiation reply,
// whenever the object's lock lets it: the reply a transfer reads must still be its own.
class Interleaved : public TVelmoranTS3 {
 public:
  using TVelmoranTS3::TVelmoranTS3;
  void FtInitUpload(std::uint16_t clientftfid, const std::string& name, std::int64_t cid, const std::string& cpw,
                    std::int64_t size, bool overwrite, bool resume, TFtInitUploadResponse& response) override {
    // Runs the real initiation, then lets another thread try a command before the transfer goes
    // on.
    TVelmoranTS3::FtInitUpload(clientftfid, name, cid, cpw, size, overwrite, resume, response);
    OtherThreadCommand();
  }
  void FtInitDownload(std::uint16_t clientftfid, const std::string& name, std::int64_t cid, const std::string& cpw,
                      std::int64_t seekpos, TFtInitDownloadResponse& response) override {
    TVelmoranTS3::FtInitDownload(clientftfid, name, cid, cpw, seekpos, response);
    OtherThreadCommand();
  }
  std::atomic<int> ran{0};    // commands the other thread got in
  std::atomic<int> tried{0};  // times it tried

 private:
  void OtherThreadCommand() {
    // The other thread uses TryLock rather than waiting, since this thread joins it while the
    // transfer may hold the lock: a waiting lock would never be granted.
    std::thread other([&] {
      ++tried;
      const TConnectionLock lock = TryLock();
      if (!lock.owns_lock()) return;  // the transfer holds it: the command waits its turn
      try {
        TWhoAmIResponse me;
        WhoAmI(me);
        ++ran;
      } catch (...) {
      }
    });
    // Joining here keeps the attempt strictly between the initiation reply and the rest of the
    // transfer.
    other.join();
  }
};

TEST(FtTransfer, OtherThreadsCommandsDoNotReplaceTheInitiationReply) {
  testing::SessionOf<Interleaved> s;
  FakeFilePort files;
  // The other thread's reply carries no port, or another one.
  s.server.On("whoami", DataReply("virtualserver_status=online client_id=1"));
  s.server.On("ftinitupload",
              DataReply("serverftfid=9 ftkey=" + kKey + " port=" + std::to_string(files.port()) + " seekpos=0"));
  s.server.On("ftinitdownload",
              DataReply("serverftfid=9 ftkey=" + kOtherKey + " port=" + std::to_string(files.port()) + " size=3"));
  files.Expect(kKey, Upload(3));
  files.Expect(kOtherKey, Download("xyz"));

  std::istringstream source("abc");
  // Each transfer must finish with its own reply's key and port.
  EXPECT_NO_THROW(s.c.FtUpload(5, "", "/a", source, 3));
  std::ostringstream sink;
  EXPECT_NO_THROW(s.c.FtDownload(5, "", "/a", sink));
  EXPECT_EQ(sink.str(), "xyz");
  // Each transfer's one attempt found the lock held, so no whoami ran in between.
  EXPECT_EQ(s.c.tried, 2);
  EXPECT_EQ(s.c.ran, 0);

  // And real threads at once: commands from one, transfers from the other.
  std::atomic<bool> done{false};
  std::atomic<int> commands{0};
  // A second thread issues whoami in a loop while this one runs twenty uploads and twenty
  // downloads.
  std::thread other([&] {
    while (!done) {
      TWhoAmIResponse me;
      s.c.WhoAmI(me);
      ++commands;
    }
  });
  try {
    for (int i = 0; i < 20; ++i) {
      files.Expect(kKey, Upload(3));
      std::istringstream again("abc");
      s.c.FtUpload(5, "", "/a", again, 3);
      files.Expect(kOtherKey, Download("xyz"));
      std::ostringstream out;
      s.c.FtDownload(5, "", "/a", out);
      EXPECT_EQ(out.str(), "xyz");
    }
  } catch (const std::exception& e) {
    // An exception is turned into a failure here rather than escaping while other is still
    // joinable, which would end the process.
    ADD_FAILURE() << e.what();
  }
  done = true;
  other.join();
  // At least one command got in between transfers.
  EXPECT_GT(commands, 0);
}

// ---- The data connection's address ----

// Names a host that no resolver knows, with the address it is connected to.
class NamedTransport : public TTransport {
 public:
  // Forwards Read, Write, Connected, Close and PeerAddress to the inner transport but names a host
  // under .invalid, which no resolver answers.
  explicit NamedTransport(std::unique_ptr<TTransport> inner) : inner_(std::move(inner)) {}
  TReadResult Read(char* buffer, std::size_t size, int timeout_ms, std::size_t& received) override {
    return inner_->Read(buffer, size, timeout_ms, received);
  }
  void Write(std::string_view bytes) override { inner_->Write(bytes); }
  bool Connected() override { return inner_->Connected(); }
  void Close() override { inner_->Close(); }
  std::string PeerHost() const override { return "no-such-host.invalid"; }
  std::string PeerAddress() const override { return inner_->PeerAddress(); }

 private:
  std::unique_ptr<TTransport> inner_;
};

TEST(FtTransfer, DataConnectionGoesToTheQueryConnectionsAddress) {
  testing::FakeQueryServer server;
  EXPECT_EQ(ConnectTcp("localhost", server.port())->PeerAddress(), "127.0.0.1");  // the name is not kept
  FakeFilePort files;
  // A transport whose host name cannot be resolved but whose address is the fake's.
  TVelmoranTS3 c(std::make_unique<NamedTransport>(ConnectTcp("127.0.0.1", server.port())));
  server.On("ftinitupload",
            DataReply("serverftfid=9 ftkey=" + kKey + " port=" + std::to_string(files.port()) + " seekpos=0"));
  files.Expect(kKey, Upload(3));
  std::istringstream source("abc");
  // The upload succeeds only if the data connection uses PeerAddress rather than PeerHost.
  EXPECT_NO_THROW(c.FtUpload(5, "", "/a", source, 3));
  ASSERT_TRUE(files.WaitForFinished(1));
  EXPECT_EQ(files.Finished()[0].received, "abc");
}

// ---- Deadlines ----

// A file-transfer port that takes the key and then sends one byte every 50 ms, which no
// time-out between bytes ever notices; it stops when the client leaves, or after 20 s.
class DripPort {
 public:
  // The thread starts in the constructor; thread_ is declared after listener_ and stop_, so both
  // exist before Run uses them.
  DripPort() : thread_([this] { Run(); }) {}
  // Setting stop_ ends every loop in Run within about 50 ms, so join returns promptly.
  ~DripPort() {
    stop_ = true;
    thread_.join();
  }
  std::uint16_t port() const { return listener_.port(); }

 private:
  void Run() {
    // The 20 s bound ends the thread even if no client ever comes or leaves.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int fd = -1;
    // Accepts in 50 ms waits so stop_ and the deadline are checked between them.
    while (!stop_ && fd < 0 && std::chrono::steady_clock::now() < end)
      fd = listener_.Accept(std::chrono::milliseconds(50), /*no_delay=*/false);
    if (fd < 0) return;
    // Reads the whole key before dripping, without checking it.
    char key[FakeFilePort::kKeyLength];
    std::size_t got = 0;
    while (got < sizeof key && !stop_) {
      pollfd k{fd, POLLIN, 0};
      // A poll time-out just checks stop_ again.
      if (::poll(&k, 1, 50) <= 0) continue;
      const auto n = ::recv(fd, key + got, sizeof key - got, 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    while (!stop_ && std::chrono::steady_clock::now() < end) {
      // MSG_NOSIGNAL turns a write to a closed socket into a failed send instead of SIGPIPE.
      if (::send(fd, "x", 1, MSG_NOSIGNAL) != 1) break;
      pollfd c{fd, POLLIN, 0};
      // The poll is also the 50 ms pause between bytes.
      if (::poll(&c, 1, 50) > 0) {
        char b;
        if (::recv(fd, &b, 1, 0) <= 0) break;  // the client left
      }
    }
    ::close(fd);
  }

  sim::LoopbackListener listener_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(FtTransfer, TotalTimeoutAndLeastRateEndADrippingTransfer) {
  struct Case {
    const char* name;
    int total_timeout_ms;
    std::int64_t min_bytes_per_second;
    const char* message;
  };
  // One byte every 50 ms is about 20 bytes per second: the 700 ms total time-out ends the first
  // case, and the second falls below 1000 bytes/s over a 1000 ms window.
  const Case cases[] = {
      {"total time-out", 700, 0, "not finished within the total time-out of 700 ms"},
      {"least rate", 0, 1000, "slower than 1000 bytes/s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    DripPort drip;
    s.server.On("ftinitdownload",
                DataReply("serverftfid=9 ftkey=" + kKey + " port=" + std::to_string(drip.port()) + " size=1000000"));
    TFileTransferOptions options;
    options.io_timeout_ms = 5000;  // never reached: a byte comes every 50 ms
    options.total_timeout_ms = c.total_timeout_ms;
    options.min_bytes_per_second = c.min_bytes_per_second;
    options.rate_window_ms = 1000;
    std::int64_t received = 0;
    try {
      s.c.FtDownload(
          5, "", "/a", [&](std::int64_t, std::string_view bytes) { received += bytes.size(); }, 0, options);
      ADD_FAILURE() << "no TFileTransferError";
    } catch (const TFileTransferError& e) {
      EXPECT_EQ(e.Error.fault, Fault::kTimeout) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    // Some bytes arrived, so the time-out between bytes did not end it, and the 1000000 announced
    // were never reached.
    EXPECT_GT(received, 0);
    EXPECT_LT(received, 1000000);
  }
}

TEST(FtTransfer, DeadlinesLeaveAQuickTransferAlone) {
  Rig r;
  const std::string content = Generated(2 * 1000 * 1000);
  TFileTransferOptions options;
  // Generous limits, a 60 s total and 1 byte/s over 1 s, which a 2 MB loopback transfer stays well
  // inside.
  options.total_timeout_ms = 60000;
  options.min_bytes_per_second = 1;
  options.rate_window_ms = 1000;
  r.OfferUpload(0);
  r.files.Expect(kKey, Upload(content.size()));
  std::istringstream source(content);
  EXPECT_EQ(r.s.c.FtUpload(5, "", "/a", source, static_cast<std::int64_t>(content.size()), options).transferred,
            static_cast<std::int64_t>(content.size()));
  r.OfferDownload(content.size(), kOtherKey);
  r.files.Expect(kOtherKey, Download(content));
  std::ostringstream sink;
  r.s.c.FtDownload(5, "", "/a", sink, 0, options);
  EXPECT_TRUE(sink.str() == content);
}

// ---- Local files ----

// Opens the FIFO for writing now and then while a reader waits on it, so that a call that
// blocks on it comes back (and fails its test) instead of hanging.
class FifoRescue {
 public:
  explicit FifoRescue(fs::path fifo) : fifo_(std::move(fifo)) {
    thread_ = std::thread([this] {
      std::unique_lock<std::mutex> lock(mutex_);
      // wait_for with the predicate returns false each second while done_ is unset, and the body
      // runs then.
      while (!changed_.wait_for(lock, std::chrono::seconds(1), [this] { return done_; })) {
        const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // fails when nobody reads
        // Opening and closing the write end releases a reader blocked opening the FIFO, which then
        // sees end of file.
        if (fd >= 0) ::close(fd);
      }
    });
  }
  ~FifoRescue() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Set under the mutex so the waiting thread cannot miss it between its check and its wait.
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

 private:
  fs::path fifo_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  std::thread thread_;
};

// Only a regular file, or nothing, is ever replaced or read, and a link is never followed:
// everything else is refused before the server hears of the transfer.
TEST(FtTransfer, OnlyRegularFilesAreReadOrReplaced) {
  TempDir dir;
  const fs::path fifo = dir.path / "fifo";
  // Opening this FIFO to read would block until a writer appears, which FifoRescue supplies.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  WriteFile(dir.path / "victim", "the victim's secret bytes");
  // A link to a regular file, so following it would reach the victim's bytes.
  fs::create_symlink(dir.path / "victim", dir.path / "link");
  FifoRescue rescue(fifo);

  struct Case {
    const char* name;
    bool upload;
    const char* file;
    bool overwrite, resume;
    const char* message;
  };
  const Case cases[] = {
      {"download over a FIFO", false, "fifo", true, false, "is not a regular file"},
      {"resumed download onto a FIFO", false, "fifo", false, true, "is not a regular file"},
      {"download over a link", false, "link", true, false, "is a symbolic link (links are not followed)"},
      {"resumed download through a link", false, "link", false, true, "is a symbolic link"},
      {"upload from a FIFO", true, "fifo", false, false, "Not a regular file"},
      {"upload through a link", true, "link", false, false, "is a symbolic link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    // Both replies are scripted, so a case that got through the local checks would reach the
    // server and show in Lines.
    r.OfferDownload(100);
    r.OfferUpload(0);
    TFileTransferOptions options;
    options.overwrite = c.overwrite;
    options.resume = c.resume;
    try {
      if (c.upload)
        r.s.c.FtUploadFile(5, "", "/a", dir.path / c.file, options);
      else
        r.s.c.FtDownloadFile(5, "", "/a", dir.path / c.file, options);
      ADD_FAILURE() << "no TFileTransferError";
    } catch (const TFileTransferError& e) {
      EXPECT_EQ(e.Error.fault, Fault::kLocal) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    // The refusal came before any command.
    EXPECT_TRUE(r.s.server.Lines().empty());
  }
  struct stat st {};
  // lstat, so the FIFO itself is checked and shown not to have been replaced.
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir.path / "link")));
  EXPECT_EQ(ReadFile(dir.path / "victim"), "the victim's secret bytes");
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"fifo", "link", "victim"}));  // no temporary file left
}

// Returns the permission bits; a failed stat is reported through EXPECT_EQ and yields zeroed bits.
mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 0777;
}

// A replaced file keeps its mode; a new one gets the umask's usual mode; owner_only gives 0600.
TEST(FtTransfer, DownloadedFilesKeepTheirModeOrGetTheUsualOne) {
  // umask can only be read by setting it, so it is set and then restored at once.
  const mode_t umask_now = ::umask(022);
  ::umask(umask_now);
  const std::string content = Generated(1000);
  struct Case {
    const char* name;
    int existing_mode;  // -1: no file yet
    bool resume, owner_only;
    mode_t expected;
  };
  // With umask 022, a new file gets 0666 & ~022 = 0644.
  const Case cases[] = {
      {"new file", -1, false, false, static_cast<mode_t>(0666 & ~umask_now)},
      {"new file, owner only", -1, false, true, 0600},
      {"overwritten 0644", 0644, false, false, 0644},
      {"overwritten 0640", 0640, false, false, 0640},
      {"resumed 0664", 0664, true, false, 0664},
      {"overwritten 0644, owner only", 0644, false, true, 0600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    TempDir dir;
    const fs::path file = dir.path / "a.bin";
    std::int64_t have = 0;
    if (c.existing_mode >= 0) {
      // A resumed case starts with the first 400 bytes, an overwritten one with three other bytes.
      have = c.resume ? 400 : 0;
      WriteFile(file, c.resume ? content.substr(0, 400) : "old");
      ASSERT_EQ(::chmod(file.c_str(), static_cast<mode_t>(c.existing_mode)), 0);
    }
    r.OfferDownload(content.size());
    // The fake sends only what the local file lacks.
    r.files.Expect(kKey, Download(content.substr(static_cast<std::size_t>(have))));
    TFileTransferOptions options;
    // Overwrite is set unless resuming, so each case uses exactly one of the two.
    options.overwrite = !c.resume;
    options.resume = c.resume;
    options.owner_only = c.owner_only;
    r.s.c.FtDownloadFile(5, "", "/a.bin", file, options);
    EXPECT_TRUE(ReadFile(file) == content);
    EXPECT_EQ(ModeOf(file), c.expected);
  }
}

// ---- Memory ----

// Peak resident memory of the process, in bytes, since the last ResetPeak where the system
// allows one.
std::int64_t StatusBytes(const std::string& field) {
  // Finds the first line starting with field and a colon and converts its value, given in kB, to
  // bytes; -1 when the field is absent.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1)) * 1024;
  return -1;
}
// Writing 5 to clear_refs resets the peak resident size Linux reports as VmHWM.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC defines these macros under a sanitizer; Clang answers through __has_feature instead.
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// A gigabyte each way, made and checked on the fly on both sides: the process must not grow
// with the file. Under sanitizers (several times slower) the file is 128 MB.
TEST(FtTransfer, GigabyteStreamsWithFlatMemory) {
  // 1 GiB, or 128 MiB under a sanitizer.
  const std::int64_t size = kSanitized ? std::int64_t{128} << 20 : std::int64_t{1} << 30;
  Rig r;
  {  // warm up: the buffers and the threads exist before the measurement
    // A 10-byte download first, so buffers and threads made on first use do not count as growth.
    r.OfferDownload(10);
    r.files.Expect(kKey, Download(Generated(10)));
    std::ostringstream sink;
    r.s.c.FtDownload(5, "", "/warm", sink);
  }
  ResetPeak();
  // VmHWM is the peak resident size; it must be readable for the measurement to mean anything.
  const std::int64_t before = StatusBytes("VmHWM");
  ASSERT_GT(before, 0);

  r.OfferUpload(0);
  FakeFilePort::Transfer up = Upload(static_cast<std::uint64_t>(size));
  up.store = false;  // checked against the pattern, not kept
  r.files.Expect(kKey, up);
  const auto up_result = r.s.c.FtUpload(
      5, "", "/big",
      [](std::int64_t position, char* buffer, std::size_t n) {
        FakeFilePort::Pattern(static_cast<std::uint64_t>(position), buffer, n);
        return n;
      },
      size);
  EXPECT_EQ(up_result.transferred, size);

  r.OfferDownload(size, kOtherKey);
  FakeFilePort::Transfer down;
  // The fake makes size bytes of the pattern itself.
  down.generated = static_cast<std::uint64_t>(size);
  r.files.Expect(kOtherKey, down);
  std::int64_t received = 0;
  bool matches = true;
  r.s.c.FtDownload(5, "", "/big", [&](std::int64_t position, std::string_view bytes) {
    // Once a piece mismatches, && skips further checks and matches stays false.
    matches = matches && FakeFilePort::MatchesPattern(static_cast<std::uint64_t>(position), bytes.data(), bytes.size());
    received += static_cast<std::int64_t>(bytes.size());
  });

  const std::int64_t growth = StatusBytes("VmHWM") - before;
  // Records the growth in the test's report whether or not the test passes.
  RecordProperty("peak_resident_growth_bytes", std::to_string(growth));
  // Three transfers, the warm-up first, so the upload is Finished()[1].
  ASSERT_TRUE(r.files.WaitForFinished(3));
  const auto done = r.files.Finished();
  // The fake counted every uploaded byte and found them all matching the pattern.
  EXPECT_EQ(done[1].count, static_cast<std::uint64_t>(size));
  EXPECT_TRUE(done[1].pattern_ok);
  EXPECT_EQ(received, size);
  EXPECT_TRUE(matches);
  // 64 MiB is a small fraction of the 1 GiB streamed each way.
  EXPECT_LT(growth, std::int64_t{64} << 20) << "peak resident memory grew by " << growth << " bytes";
}

}  // namespace
}  // namespace velmoran
