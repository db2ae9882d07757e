// Server and channel groups against a loopback fake query port: the lines sent, the lists
// read, the new group ids, and the records that must stay as they were.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <velmoran/VelmoranTS3A.h>
#include "scripted_server.h"
#include "session.h"

namespace velmoran {
namespace {

using testing::DataReply;
using testing::ErrorReply;
using testing::OkReply;
using testing::Session;
using testing::SessionOf;

using Ids = std::vector<std::int64_t>;
using Texts = std::vector<std::string>;

// Each case runs one command and checks the line it sent. Spaces go out as \s, a bar as \p and a
// slash as \/. Negative ids such as -6 go out unchanged, booleans go out as 1 or 0, and -names is
// added only when asked for.
TEST(Groups, EveryCommandSendsItsLine) {
  Session s;
  // Shared output for the creating commands; its value is not checked here, only the line each of
  // them sends.
  std::int64_t id = 0;
  TServerGroupListResponse sgl;
  TServerGroupClientListResponse sgc;
  TServerGroupsByClientIDResponse sgb;
  TChannelGroupListResponse cgl;
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[&] { s.c.ServerGroupList(sgl); }, "servergrouplist"},
      {[&] { s.c.ServerGroupAdd("Server Admin|x", 255, id); }, "servergroupadd name=Server\\sAdmin\\px type=255"},
      {[&] { s.c.ServerGroupDel(6, true); }, "servergroupdel sgid=6 force=1"},
      {[&] { s.c.ServerGroupDel(-6, false); }, "servergroupdel sgid=-6 force=0"},
      {[&] { s.c.ServerGroupCopy(6, 0, "Copy of/6", 1, id); },
       "servergroupcopy ssgid=6 tsgid=0 name=Copy\\sof\\/6 type=1"},
      {[&] { s.c.ServerGroupRename(6, "New name"); }, "servergrouprename sgid=6 name=New\\sname"},
      {[&] { s.c.ServerGroupAddClient(6, 16); }, "servergroupaddclient sgid=6 cldbid=16"},
      {[&] { s.c.ServerGroupDelClient(6, 16); }, "servergroupdelclient sgid=6 cldbid=16"},
      {[&] { s.c.ServerGroupClientList(6, false, sgc); }, "servergroupclientlist sgid=6"},
      {[&] { s.c.ServerGroupClientList(6, true, sgc); }, "servergroupclientlist sgid=6 -names"},
      {[&] { s.c.ServerGroupsByClientID(16, sgb); }, "servergroupsbyclientid cldbid=16"},
      {[&] { s.c.ChannelGroupList(cgl); }, "channelgrouplist"},
      {[&] { s.c.ChannelGroupAdd("Guest Op", 2, id); }, "channelgroupadd name=Guest\\sOp type=2"},
      {[&] { s.c.ChannelGroupDel(8, true); }, "channelgroupdel cgid=8 force=1"},
      {[&] { s.c.ChannelGroupDel(8, false); }, "channelgroupdel cgid=8 force=0"},
      {[&] { s.c.ChannelGroupCopy(8, 9, "A B", 0, id); }, "channelgroupcopy scgid=8 tcgid=9 name=A\\sB type=0"},
      {[&] { s.c.ChannelGroupRename(8, "C D"); }, "channelgrouprename cgid=8 name=C\\sD"},
      {[&] { s.c.SetClientChannelGroup(8, 3, 16); }, "setclientchannelgroup cgid=8 cid=3 cldbid=16"},
  };
  // Each call is checked against the newest line only, so a command that sent an extra line after
  // its own would fail here.
  for (const auto& [call, line] : cases) {
    SCOPED_TRACE(line);
    call();
    EXPECT_EQ(s.server.Lines().back(), line);
  }
  // One line per case in all: no command sent a second line of any kind beside its own.
  EXPECT_EQ(s.server.Lines().size(), cases.size());
}

// Server and channel groups share their list layout; only the id column differs.
TEST(Groups, GroupListsReadEveryColumn) {
  // The second row carries only its id, a name and savedb=2, so every column it lacks shows the
  // value read for an absent key.
  const std::string rows =
      "{id}=6 name=Server\\sAdmin type=1 iconid=300 savedb=1 sortid=10 namemode=2 n_modifyp=75 n_member_addp=50 "
      "n_member_removep=40|{id}=7 name=Odd savedb=2";
  // Fills in the id column's key, so one set of rows serves both lists and only that key differs
  // between them.
  auto with_id = [&](const std::string& key) {
    std::string data = rows;
    // Each pass searches from the start again; the loop ends because "sgid" and "cgid" do not
    // contain "{id}", so both placeholders are replaced and nothing more.
    for (std::size_t at; (at = data.find("{id}")) != std::string::npos;) data.replace(at, 4, key);
    return data;
  };
  Session s;
  // Each list command gets its own rows, so the server list reads sgid and the channel list reads
  // cgid.
  s.server.On("servergrouplist", DataReply(with_id("sgid")));
  s.server.On("channelgrouplist", DataReply(with_id("cgid")));

  TServerGroupListResponse sg;
  s.c.ServerGroupList(sg);
  TChannelGroupListResponse g;
  s.c.ChannelGroupList(g);
  EXPECT_EQ(sg.sgid, (Ids{6, 7}));
  EXPECT_EQ(g.cgid, (Ids{6, 7}));
  // A generic lambda, because both response types name their columns alike and must read them
  // alike.
  auto expect_columns = [](const auto& r) {
    EXPECT_EQ(r.name, (Texts{"Server Admin", "Odd"}));
    EXPECT_EQ(r.type, (std::vector<std::uint8_t>{1, 255}));  // absent: the low bits of -1
    // Absent numeric columns read as -1, as iconid shows for the second row; the lines below check
    // the same rule.
    EXPECT_EQ(r.iconid, (Ids{300, -1}));
    EXPECT_EQ(r.savedb, (std::vector<bool>{true, false}));  // 2 is not 1
    EXPECT_EQ(r.sortid, (Ids{10, -1}));
    EXPECT_EQ(r.namemode, (Ids{2, -1}));
    EXPECT_EQ(r.n_modifyp, (Ids{75, -1}));
    EXPECT_EQ(r.n_member_addp, (Ids{50, -1}));
    EXPECT_EQ(r.n_member_removep, (Ids{40, -1}));
  };
  expect_columns(sg);
  expect_columns(g);
}

TEST(Groups, ServerGroupClientListFillsNameColumnsOnlyWhenAsked) {
  Session s;
  // Both forms get the same rows, so any difference in the columns comes from the client alone.
  s.server.On("servergroupclientlist sgid=6",
              DataReply("cldbid=16 client_nickname=Ann\\sB client_unique_identifier=abc\\/=|cldbid=17"));
  s.server.On("servergroupclientlist sgid=6 -names",
              DataReply("cldbid=16 client_nickname=Ann\\sB client_unique_identifier=abc\\/=|cldbid=17"));

  TServerGroupClientListResponse r;
  // Seeded with lengths unlike the two rows, so that a column that was cleared or resized would
  // show it.
  r.client_nickname = {"kept"};
  r.client_unique_identifier = {"x", "y", "z"};
  // Without -names the name columns stay exactly as the caller left them, even at lengths of one
  // and three.
  s.c.ServerGroupClientList(6, false, r);
  EXPECT_EQ(r.cldbid, (Ids{16, 17}));
  EXPECT_EQ(r.client_nickname, Texts{"kept"});
  EXPECT_EQ(r.client_unique_identifier, (Texts{"x", "y", "z"}));

  // With -names both name columns are replaced with one entry per row.
  s.c.ServerGroupClientList(6, true, r);
  EXPECT_EQ(r.cldbid, (Ids{16, 17}));
  // The second row has only cldbid, so its name columns read as empty text. A missing number reads
  // as -1 instead.
  EXPECT_EQ(r.client_nickname, (Texts{"Ann B", ""}));
  // "abc\/=" is unescaped to "abc/=".
  EXPECT_EQ(r.client_unique_identifier, (Texts{"abc/=", ""}));
}

TEST(Groups, ServerGroupsByClientIDReadsEveryColumn) {
  Session s;
  // The columns come in an order unlike the fields, so they must be read by key, not by position.
  s.server.On("servergroupsbyclientid", DataReply("name=Guest sgid=8 cldbid=16|name=Server\\sAdmin sgid=6 cldbid=16"));
  TServerGroupsByClientIDResponse r;
  s.c.ServerGroupsByClientID(16, r);
  EXPECT_EQ(r.name, (Texts{"Guest", "Server Admin"}));
  EXPECT_EQ(r.sgid, (Ids{8, 6}));
  EXPECT_EQ(r.cldbid, (Ids{16, 16}));
}

// The new group's id as the server reports it, -1 without a data line, untouched on refusal.
TEST(Groups, CreatingCommandsStoreTheNewId) {
  // word names the case in the trace. key is the column in which the server reports the new id.
  struct Create {
    std::string word;
    std::function<void(TVelmoranTS3&, std::int64_t&)> call;
    std::string key;
  };
  const Create creates[] = {
      {"servergroupadd", [](TVelmoranTS3& c, std::int64_t& id) { c.ServerGroupAdd("G", 1, id); }, "sgid"},
      {"servergroupcopy", [](TVelmoranTS3& c, std::int64_t& id) { c.ServerGroupCopy(6, 0, "G", 1, id); }, "sgid"},
      {"channelgroupadd", [](TVelmoranTS3& c, std::int64_t& id) { c.ChannelGroupAdd("G", 1, id); }, "cgid"},
      {"channelgroupcopy", [](TVelmoranTS3& c, std::int64_t& id) { c.ChannelGroupCopy(8, 0, "G", 1, id); }, "cgid"},
  };
  for (const Create& create : creates) {
    SCOPED_TRACE(create.word);
    // A fresh session for each command, so the queued replies of one case never reach the next.
    Session s;
    // Served in order to the three calls below: a data line with id 12, then a bare ok, then a
    // refusal with error 1282.
    s.server.Queue(DataReply(create.key + "=12"));
    s.server.Queue(OkReply());
    s.server.Queue(ErrorReply(1282, "database\\sno\\smodifications"));
    std::int64_t id = 0;
    create.call(s.c, id);
    EXPECT_EQ(id, 12);
    create.call(s.c, id);
    // The bare ok overwrites the 12 with -1.
    EXPECT_EQ(id, -1);
    // Set to 99 so that a value left untouched can be told apart from the -1 a bare ok gives.
    id = 99;
    EXPECT_THROW(create.call(s.c, id), TTS3Error);
    EXPECT_EQ(id, 99);
  }
}

TEST(Groups, RefusedListsLeaveTheirRecords) {
  Session s;
  // Every command in this test gets the same refusal.
  s.server.Default(ErrorReply(2568, "insufficient\\sclient\\spermissions", 0));
  TServerGroupListResponse sg;
  // Each record holds a marker entry beforehand; it survives only if a refused list leaves the
  // record as it was.
  sg.sgid = {1};
  EXPECT_THROW(s.c.ServerGroupList(sg), TTS3Error);
  EXPECT_EQ(sg.sgid, Ids{1});
  TServerGroupClientListResponse m;
  m.cldbid = {2};
  EXPECT_THROW(s.c.ServerGroupClientList(6, true, m), TTS3Error);
  EXPECT_EQ(m.cldbid, Ids{2});
  TChannelGroupClientListResponse g;
  g.cgid = {3};
  // The form with no filters is refused like the rest.
  EXPECT_THROW(s.c.ChannelGroupClientList(g), TTS3Error);
  EXPECT_EQ(g.cgid, Ids{3});
}

TEST(Groups, EmptyResultAcceptedGivesEmptyColumns) {
  Session s;
  s.server.Default(ErrorReply(1281, "database\\sempty\\sresult\\sset"));
  // Error 1281 is then taken as an empty result, not thrown.
  s.c.IgnoreEmptyResult = true;
  TChannelGroupListResponse g;
  g.cgid = {1};
  // Two columns are seeded, with different lengths, so it shows that every column is emptied, not
  // only the id column.
  g.n_member_removep = {1, 2};
  s.c.ChannelGroupList(g);
  EXPECT_TRUE(g.cgid.empty());
  EXPECT_TRUE(g.n_member_removep.empty());
  std::int64_t id = 5;
  // An accepted empty result gives -1, as a bare ok does for a creating command.
  s.c.ChannelGroupAdd("G", 1, id);
  EXPECT_EQ(id, -1);
}

// ---- Channel group members ----

// Counts the full form's calls so that the overloads are seen to go through it.
class MemberSpy : public TVelmoranTS3 {
 public:
  using TVelmoranTS3::ChannelGroupClientList;
  using TVelmoranTS3::TVelmoranTS3;
  int full_calls = 0;
  // The using declaration above keeps the base's shorter overloads visible; without it this
  // override would hide them, and their calls would not compile.
  void ChannelGroupClientList(std::int64_t cid, std::int64_t cldbid, std::int64_t cgid,
                              TChannelGroupClientListResponse& response) override {
    ++full_calls;
    // Forwards to the base, so the line sent is the one the base builds.
    TVelmoranTS3::ChannelGroupClientList(cid, cldbid, cgid, response);
  }
};

// Any negative filter is left off the line, while zero is sent. Every shorter overload builds its
// line through the four-value form.
TEST(Groups, ChannelGroupClientListLeavesNegativeFiltersOut) {
  SessionOf<MemberSpy> s;
  TChannelGroupClientListResponse r;
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[&] { s.c.ChannelGroupClientList(3, 16, 8, r); }, "channelgroupclientlist cid=3 cldbid=16 cgid=8"},
      {[&] { s.c.ChannelGroupClientList(0, -5, 8, r); }, "channelgroupclientlist cid=0 cgid=8"},
      {[&] { s.c.ChannelGroupClientList(-1, -1, -1, r); }, "channelgroupclientlist"},
      {[&] { s.c.ChannelGroupClientList(r); }, "channelgroupclientlist"},
      {[&] { s.c.ChannelGroupClientList(3, 8, r); }, "channelgroupclientlist cid=3 cgid=8"},
      {[&] { s.c.ChannelGroupClientList(3, -8, r); }, "channelgroupclientlist cid=3"},
      {[&] { s.c.ChannelGroupClientList(16, r); }, "channelgroupclientlist cldbid=16"},
  };
  for (const auto& [call, line] : cases) {
    SCOPED_TRACE(line);
    // Reset for each case, so a count of one means the overload called the full form exactly once.
    s.c.full_calls = 0;
    call();
    EXPECT_EQ(s.server.Lines().back(), line);
    EXPECT_EQ(s.c.full_calls, 1);
  }
}

TEST(Groups, ChannelGroupClientListReadsEveryColumn) {
  Session s;
  // After the two rows, the trailing bars add exactly one more row, in which every column is
  // absent.
  s.server.On("channelgroupclientlist", DataReply("cid=3 cldbid=16 cgid=8|cid=4 cldbid=17 cgid=5||"));
  TChannelGroupClientListResponse r;
  s.c.ChannelGroupClientList(r);
  // The extra row's absent columns each read as -1.
  EXPECT_EQ(r.cid, (Ids{3, 4, -1}));
  EXPECT_EQ(r.cldbid, (Ids{16, 17, -1}));
  EXPECT_EQ(r.cgid, (Ids{8, 5, -1}));
}

}  // namespace
}  // namespace velmoran
