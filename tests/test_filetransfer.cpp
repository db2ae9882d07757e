// File-transfer commands against a loopback fake query port: initiation, running transfers,
// file lists and file management.
#include <gtest/gtest.h>

#include <functional>

#include <velmoran/VelmoranTS3A.h>
#include "columns.h"
#include "scripted_server.h"
#include "session.h"

namespace velmoran {
namespace {

using testing::DataReply;
using testing::ErrorReply;
using testing::Session;
using testing::SessionOf;
using Lines = std::vector<std::string>;

// ---- Initiation ----

TEST(FtInit, CommandLines) {
  // Each test builds a fresh fake server. The expected lines show each text value in its wire
  // form, where a space becomes \s and a slash becomes \/.
  Session s;
  TFtInitUploadResponse up;
  TFtInitDownloadResponse down;
  // The empty password still goes out as an empty cpw= value, and the two flags map to overwrite=1
  // resume=0 in that order.
  s.c.FtInitUpload(1, "/a.txt", 5, "", 100, true, false, up);
  // This overload takes no password argument, yet the line still carries an empty cpw=; here 0 is
  // the size and the flags give overwrite=0 resume=1.
  s.c.FtInitUpload(65535, "/my dir/b c.txt", 5, 0, false, true, up);
  // A size of -1 is sent as written, and a password with a space becomes s3cret\spw, still one
  // value.
  s.c.FtInitUpload(2, "/x", 7, "s3cret pw", -1, false, false, up);
  s.c.FtInitDownload(3, "/a b.txt", 5, "pw", 40, down);
  // The download form without a password also sends an empty cpw= and here gives seekpos=0.
  s.c.FtInitDownload(4, "/a", 6, 0, down);
  EXPECT_EQ(s.server.Lines(),
            (Lines{"ftinitupload clientftfid=1 name=\\/a.txt cid=5 cpw= size=100 overwrite=1 resume=0",
                   "ftinitupload clientftfid=65535 name=\\/my\\sdir\\/b\\sc.txt cid=5 cpw= size=0 overwrite=0 resume=1",
                   "ftinitupload clientftfid=2 name=\\/x cid=7 cpw=s3cret\\spw size=-1 overwrite=0 resume=0",
                   "ftinitdownload clientftfid=3 name=\\/a\\sb.txt cid=5 cpw=pw seekpos=40",
                   "ftinitdownload clientftfid=4 name=\\/a cid=6 cpw= seekpos=0"}));
  // Initiation only asks for the key and port; a count of 1 shows no second connection is opened
  // for the transfer.
  EXPECT_EQ(s.server.Connections(), 1);  // the transfer itself is the caller's business
}

// Reply fields are unescaped into the record, so K\/ey+1 reads K/ey+1, while the comma-separated
// ip list is kept whole.
TEST(FtInit, RecordsFromTheReply) {
  Session s;
  s.server.On("ftinitupload",
              DataReply("clientftfid=1 serverftfid=7 ftkey=K\\/ey+1 port=12345 ip=0.0.0.0,10.0.0.1 seekpos=512"));
  // port=70000 does not fit 16 bits, and the record keeps its low 16 bits: 70000 - 65536 = 4464.
  s.server.On("ftinitdownload", DataReply("clientftfid=2 serverftfid=8 ftkey=K2 port=70000 size=4096"));
  TFtInitUploadResponse up;
  s.c.FtInitUpload(1, "/a", 5, 100, true, true, up);
  EXPECT_EQ(up.clientftfid, 1);
  EXPECT_EQ(up.serverftfid, 7);
  EXPECT_EQ(up.ftkey, "K/ey+1");
  EXPECT_EQ(up.port, 12345);
  EXPECT_EQ(up.ip, "0.0.0.0,10.0.0.1");
  EXPECT_EQ(up.seekpos, 512);

  TFtInitDownloadResponse down;
  // Preset so the test shows that a field absent from the reply is reset to empty rather than left
  // as it was.
  down.ip = "old";
  s.c.FtInitDownload(2, "/a", 5, 0, down);
  EXPECT_EQ(down.clientftfid, 2);
  EXPECT_EQ(down.serverftfid, 8);
  EXPECT_EQ(down.ftkey, "K2");
  EXPECT_EQ(down.port, 70000 & 0xFFFF);
  EXPECT_EQ(down.ip, "");  // absent
  EXPECT_EQ(down.size, 4096);

  // A reply with only clientftfid shows the values for absent fields: port reads 65535 and
  // serverftfid reads -1.
  s.server.On("ftinitdownload", DataReply("clientftfid=3"));
  s.c.FtInitDownload(3, "/a", 5, 0, down);
  EXPECT_EQ(down.port, 65535);
  EXPECT_EQ(down.serverftfid, -1);
}

// A status= key in the data line raises TTS3FtInitError even when it is 0 with msg=ok. The error
// reads size -1 when the line has no size.
TEST(FtInit, StatusInTheDataLineRaisesAndLeavesTheRecord) {
  struct Case {
    const char* data;
    std::int64_t status;
    const char* msg;
    std::int64_t size;
  };
  const Case cases[] = {
      {"clientftfid=1 status=2054 msg=file\\salready\\sexists size=77", 2054, "file already exists", 77},
      {"clientftfid=1 status=0 msg=ok", 0, "ok", -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.data);
    Session s;
    // Default serves the same data line to both initiation commands.
    s.server.Default(DataReply(k.data));
    TFtInitUploadResponse up;
    TFtInitDownloadResponse down;
    // These marker values must survive the throw, which shows the record is written only when no
    // status is found.
    up.clientftfid = down.clientftfid = 42;
    up.ftkey = down.ftkey = "keep";
    try {
      s.c.FtInitUpload(1, "/a", 5, 10, false, false, up);
      ADD_FAILURE() << "no TTS3FtInitError";
    } catch (const TTS3FtInitError& e) {
      EXPECT_EQ(e.Error.status, k.status);
      EXPECT_EQ(e.Error.msg, k.msg);
      EXPECT_EQ(e.Error.size, k.size);
      // The message carries the status number, e.g. "Status: 2054" for the first case.
      EXPECT_NE(std::string(e.what()).find("Status: " + std::to_string(k.status)), std::string::npos) << e.what();
    }
    EXPECT_THROW(s.c.FtInitDownload(1, "/a", 5, 0, down), TTS3FtInitError);
    EXPECT_EQ(up.clientftfid, 42);
    EXPECT_EQ(up.ftkey, "keep");
    EXPECT_EQ(down.clientftfid, 42);
    EXPECT_EQ(down.ftkey, "keep");
  }
}

// Counts the status checks and leaves them to the library.
class StatusSpy : public TVelmoranTS3 {
 public:
  using TVelmoranTS3::TVelmoranTS3;
  // Counts each initiation that reaches the status check, then hands over to the library's check
  // so behaviour is unchanged.
  void CheckFtInitError(TFtInitError& error) override {
    ++checks;
    TVelmoranTS3::CheckFtInitError(error);
  }
  int checks = 0;
};

// A data line without status passes the check once and fills the record. An error line raises
// TTS3Error before the check runs, so the count stays 1 and the ftkey marker survives.
TEST(FtInit, ErrorLineComesFirstThenTheStatusCheck) {
  SessionOf<StatusSpy> s;
  s.server.On("ftinitupload", DataReply("clientftfid=1 serverftfid=7 ftkey=K port=30033"));
  s.server.On("ftinitdownload", ErrorReply(2568, "insufficient\\sclient\\spermissions"));
  TFtInitUploadResponse up;
  s.c.FtInitUpload(1, "/a", 5, 10, false, false, up);
  EXPECT_EQ(s.c.checks, 1);
  EXPECT_EQ(up.port, 30033);

  TFtInitDownloadResponse down;
  down.ftkey = "keep";
  EXPECT_THROW(s.c.FtInitDownload(1, "/a", 5, 0, down), TTS3Error);
  EXPECT_EQ(s.c.checks, 1);
  EXPECT_EQ(down.ftkey, "keep");
}

// ---- Running transfers ----

TEST(FtList, RowsAndConversions) {
  // The second row has only clid, sender and status. It shows what each kind of column holds for a
  // missing key: -1 for integers and speeds, empty for text.
  Session s;
  s.server.On("ftlist", DataReply("clid=2 cldbid=3 path=files\\/virtualserver_1 name=a\\sb.txt size=100 sizedone=50 "
                                  "clientftfid=1 serverftfid=7 sender=1 status=258 current_speed=1024.5 "
                                  "average_speed=512 runtime=3000|clid=4 sender=0 status=1"));
  TFtListResponse r;
  s.c.FtList(r);
  EXPECT_EQ(r.clid, (std::vector<std::int64_t>{2, 4}));
  EXPECT_EQ(r.cldbid, (std::vector<std::int64_t>{3, -1}));
  EXPECT_EQ(r.path, (Lines{"files/virtualserver_1", ""}));
  EXPECT_EQ(r.name, (Lines{"a b.txt", ""}));
  EXPECT_EQ(r.size, (std::vector<std::int64_t>{100, -1}));
  EXPECT_EQ(r.sizedone, (std::vector<std::int64_t>{50, -1}));
  EXPECT_EQ(r.clientftfid, (std::vector<std::int64_t>{1, -1}));
  EXPECT_EQ(r.serverftfid, (std::vector<std::int64_t>{7, -1}));
  EXPECT_EQ(r.sender, (std::vector<bool>{true, false}));
  // status=258 is stored as a uint8_t and reads 2 (258 - 256); status=1 stays 1.
  EXPECT_EQ(r.status, (std::vector<std::uint8_t>{2, 1}));
  EXPECT_EQ(r.current_speed, (std::vector<double>{1024.5, -1.0}));
  EXPECT_EQ(r.average_speed, (std::vector<double>{512.0, -1.0}));
  EXPECT_EQ(r.runtime, (std::vector<std::int64_t>{3000, -1}));
  EXPECT_EQ(s.server.Lines(), Lines{"ftlist"});
}

// ---- Listing ----

TEST(FtGetFileList, DirectoryValuesComeFromTheFirstRow) {
  // Both rows repeat cid and path, and the record keeps them once, from the first row. Name, size,
  // datetime, type and incompletesize are kept per row.
  Session s;
  s.server.On("ftgetfilelist", DataReply("cid=2 path=\\/docs name=a\\sb.txt size=10 datetime=1700000000 type=1 "
                                         "incompletesize=0|cid=2 path=\\/docs name=sub size=0 datetime=1 type=0"));
  TFtGetFileListResponse r;
  s.c.FtGetFileList(2, "pw", "/docs", r);
  // The overload without a password still sends an empty cpw=, as the second expected line shows.
  s.c.FtGetFileList(2, "/docs", r);
  EXPECT_EQ(s.server.Lines(), (Lines{"ftgetfilelist cid=2 cpw=pw path=\\/docs", "ftgetfilelist cid=2 cpw= path=\\/docs"}));
  EXPECT_EQ(r.cid, 2);
  EXPECT_EQ(r.path, "/docs");
  EXPECT_EQ(r.name, (Lines{"a b.txt", "sub"}));
  EXPECT_EQ(r.size, (std::vector<std::int64_t>{10, 0}));
  EXPECT_EQ(r.datetime, (std::vector<std::int64_t>{1700000000, 1}));
  EXPECT_EQ(r.type, (std::vector<bool>{true, false}));
  // Row two has no incompletesize, so its cell is -1.
  EXPECT_EQ(r.incompletesize, (std::vector<std::int64_t>{0, -1}));

  // An empty reply resets cid to -1 and path to empty and leaves every per-row column empty, which
  // FilledColumns reports as no names.
  s.server.On("ftgetfilelist", DataReply(""));
  s.c.FtGetFileList(2, "/empty", r);
  EXPECT_EQ(r.cid, -1);
  EXPECT_EQ(r.path, "");
  EXPECT_EQ(testing::FilledColumns({VELMORAN_COLUMN(r, name), VELMORAN_COLUMN(r, size), VELMORAN_COLUMN(r, datetime),
                                    VELMORAN_COLUMN(r, type), VELMORAN_COLUMN(r, incompletesize)}),
            Lines{});
}

// The channel ids size the batch: what longer arrays hold beyond it is not sent.
TEST(FtGetFileInfo, LongerArraysGiveWhatTheBatchNeeds) {
  Session s;
  TFtGetFileInfoResponse r;
  using Ids = std::vector<std::int64_t>;
  // There is only one channel id, so only the first password and name go out; "other" and "/y" are
  // dropped.
  s.c.FtGetFileInfo(Ids{2}, Lines{"pw", "other"}, Lines{"/x", "/y"}, r);
  // With no ids the line is the command name followed by a single trailing space.
  s.c.FtGetFileInfo(Ids{}, Lines{"/x"}, r);
  EXPECT_EQ(s.server.Lines(), (Lines{"ftgetfileinfo cid=2 cpw=pw name=\\/x", "ftgetfileinfo "}));
}

TEST(FtGetFileInfo, CommandLines) {
  using C = TVelmoranTS3;
  using R = TFtGetFileInfoResponse;
  struct Case {
    std::function<void(C&, R&)> call;
    std::string line;
  };
  // A | in a password or name would split the batch, so it goes out as \p. With one channel and
  // several names, cid and cpw appear only in the first item.
  const Case cases[] = {
      {[](C& c, R& r) { c.FtGetFileInfo(2, "/a b.txt", r); }, "ftgetfileinfo cid=2 cpw= name=\\/a\\sb.txt"},
      {[](C& c, R& r) { c.FtGetFileInfo(2, "p w", "/a", r); }, "ftgetfileinfo cid=2 cpw=p\\sw name=\\/a"},
      // Batch: one item per channel id.
      {[](C& c, R& r) { c.FtGetFileInfo(std::vector<std::int64_t>{}, Lines{}, Lines{}, r); }, "ftgetfileinfo "},
      {[](C& c, R& r) { c.FtGetFileInfo(std::vector<std::int64_t>{2}, Lines{"pw"}, Lines{"/x"}, r); },
       "ftgetfileinfo cid=2 cpw=pw name=\\/x"},
      {[](C& c, R& r) { c.FtGetFileInfo(std::vector<std::int64_t>{2, 3}, Lines{"/x", "/y"}, r); },
       "ftgetfileinfo cid=2 cpw= name=\\/x|cid=3 cpw= name=\\/y"},
      {[](C& c, R& r) { c.FtGetFileInfo(std::vector<std::int64_t>{2, 3, -1}, Lines{"a", "", "b|c"}, Lines{"/x", "/y", "/z"}, r); },
       "ftgetfileinfo cid=2 cpw=a name=\\/x|cid=3 cpw= name=\\/y|cid=-1 cpw=b\\pc name=\\/z"},
      // One channel, several names.
      {[](C& c, R& r) { c.FtGetFileInfo(2, Lines{"/a", "/b"}, r); }, "ftgetfileinfo cid=2 cpw= name=\\/a|name=\\/b"},
      {[](C& c, R& r) { c.FtGetFileInfo(2, "pw", Lines{"/a b|c"}, r); }, "ftgetfileinfo cid=2 cpw=pw name=\\/a\\sb\\pc"},
      {[](C& c, R& r) { c.FtGetFileInfo(2, Lines{}, r); }, "ftgetfileinfo cid=2 cpw= "},
  };
  // Each case gets its own session, so Received holds only that call's bytes, ended by LF CR.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.line);
    Session s;
    R r;
    k.call(s.c, r);
    EXPECT_EQ(s.server.Received(), k.line + "\n\r");
  }
}

// Arrays shorter than the channel ids raise std::invalid_argument before anything is sent, and the
// record keeps its preset cid.
TEST(FtGetFileInfo, BatchArraysShorterThanTheChannelIdsAreRefusedBeforeSending) {
  Session s;
  TFtGetFileInfoResponse r;
  r.cid = {42};
  using Ids = std::vector<std::int64_t>;
  EXPECT_THROW(s.c.FtGetFileInfo(Ids{2, 3}, Lines{"pw"}, Lines{"/x", "/y"}, r), std::invalid_argument);
  EXPECT_THROW(s.c.FtGetFileInfo(Ids{2, 3}, Lines{"", ""}, Lines{}, r), std::invalid_argument);
  EXPECT_THROW(s.c.FtGetFileInfo(Ids{2, 3}, Lines{"/x"}, r), std::invalid_argument);
  EXPECT_EQ(r.cid, std::vector<std::int64_t>{42});
  // This command is the only line the server saw, so the refused calls left nothing on the wire
  // and the exchange stays in step.
  s.c.BanDelAll();  // the connection is still in step
  EXPECT_EQ(s.server.Lines(), Lines{"bandelall"});
}

// Each item of the batch gives one row. Row two lacks size and datetime, so those cells read -1,
// and names come back unescaped.
TEST(FtGetFileInfo, OneRowPerFile) {
  Session s;
  s.server.On("ftgetfileinfo", DataReply("cid=2 name=\\/a\\sb.txt size=10 datetime=1700000000|cid=3 name=\\/y"));
  TFtGetFileInfoResponse r;
  s.c.FtGetFileInfo(std::vector<std::int64_t>{2, 3}, Lines{"/a b.txt", "/y"}, r);
  EXPECT_EQ(r.cid, (std::vector<std::int64_t>{2, 3}));
  EXPECT_EQ(r.name, (Lines{"/a b.txt", "/y"}));
  EXPECT_EQ(r.size, (std::vector<std::int64_t>{10, -1}));
  EXPECT_EQ(r.datetime, (std::vector<std::int64_t>{1700000000, -1}));
}

// ---- Managing files ----

TEST(FtFiles, CommandLines) {
  Session s;
  // With an explicit password a list of names still sends cid and cpw only once, ahead of the
  // first name.
  s.c.FtDeleteFile(5, "", Lines{"/a", "/b"});
  // An empty name list still sends an empty cpw= followed by a trailing space.
  s.c.FtDeleteFile(5, "", Lines{});
  s.c.FtDeleteFile(5, "p w", "/a b");
  // The | inside the name becomes \p, so the name cannot split into a second item.
  s.c.FtDeleteFile(5, Lines{"/a|b"});
  s.c.FtDeleteFile(5, "/c");
  // The boolean goes out as delete=1 or delete=0.
  s.c.FtStop(7, true);
  s.c.FtStop(7, false);
  s.c.FtCreateDir(5, "", "/new dir");
  s.c.FtRenameFile(5, "pw", "/a", "/b c");
  // The forms with a target channel add tcid and an empty tcpw= between cpw and oldname.
  s.c.FtRenameFile(5, "pw", 6, "", "/a", "/b");
  // Without a password the line still carries an empty cpw=.
  s.c.FtRenameFile(5, "/a", "/b");
  s.c.FtRenameFile(5, 6, "/a", "/b");
  EXPECT_EQ(s.server.Received(),
            "ftdeletefile cid=5 cpw= name=\\/a|name=\\/b\n\r"
            "ftdeletefile cid=5 cpw= \n\r"
            "ftdeletefile cid=5 cpw=p\\sw name=\\/a\\sb\n\r"
            "ftdeletefile cid=5 cpw= name=\\/a\\pb\n\r"
            "ftdeletefile cid=5 cpw= name=\\/c\n\r"
            "ftstop serverftfid=7 delete=1\n\r"
            "ftstop serverftfid=7 delete=0\n\r"
            "ftcreatedir cid=5 cpw= dirname=\\/new\\sdir\n\r"
            "ftrenamefile cid=5 cpw=pw oldname=\\/a newname=\\/b\\sc\n\r"
            "ftrenamefile cid=5 cpw=pw tcid=6 tcpw= oldname=\\/a newname=\\/b\n\r"
            "ftrenamefile cid=5 cpw= oldname=\\/a newname=\\/b\n\r"
            "ftrenamefile cid=5 cpw= tcid=6 tcpw= oldname=\\/a newname=\\/b\n\r");
}

// ---- Refused commands ----

TEST(FileTransfer, RefusedCommandsLeaveRecordsAsPassed) {
  // Every command here gets the same permission error, so each raises TTS3Error. The presets show
  // that no output field was cleared or filled.
  Session s;
  s.server.Default(ErrorReply(2568, "insufficient\\sclient\\spermissions"));
  TFtListResponse list;
  list.clid = {42};
  EXPECT_THROW(s.c.FtList(list), TTS3Error);
  EXPECT_EQ(list.clid, std::vector<std::int64_t>{42});
  EXPECT_TRUE(list.status.empty());

  TFtGetFileListResponse files;
  files.cid = 42;
  files.path = "keep";
  EXPECT_THROW(s.c.FtGetFileList(2, "/", files), TTS3Error);
  EXPECT_EQ(files.cid, 42);
  EXPECT_EQ(files.path, "keep");
  EXPECT_TRUE(files.name.empty());

  TFtGetFileInfoResponse info;
  info.cid = {42};
  EXPECT_THROW(s.c.FtGetFileInfo(2, "/a", info), TTS3Error);
  EXPECT_THROW(s.c.FtGetFileInfo(2, Lines{"/a"}, info), TTS3Error);
  EXPECT_EQ(info.cid, std::vector<std::int64_t>{42});

  // The error line is handled before any status check, so the upload record keeps its ftkey.
  TFtInitUploadResponse up;
  up.ftkey = "keep";
  EXPECT_THROW(s.c.FtInitUpload(1, "/a", 5, 10, false, false, up), TTS3Error);
  EXPECT_EQ(up.ftkey, "keep");
}

}  // namespace
}  // namespace velmoran
