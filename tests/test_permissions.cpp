// Permission lists, batched permission edits and the permission catalogue against a loopback
// fake query port: the exact lines of every family in every form, the records filled and the
// records left alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <velmoran/VelmoranTS3A.h>
#include "fake_query_server.h"

namespace velmoran {
namespace {

using testing::DataReply;
using testing::ErrorReply;
using testing::FakeQueryServer;
using testing::OkReply;

using Ids = std::vector<std::int64_t>;
using Sids = std::vector<std::string>;
using Bits = std::vector<bool>;

// Records which array form ran and then lets it do its work, so a test sees both the line
// and that a one-permission overload went through the (overridable) array form.
class Spy : public TVelmoranTS3 {
 public:
  using TVelmoranTS3::ServerGroupAddPerm, TVelmoranTS3::ServerGroupAddPermBySID, TVelmoranTS3::ServerGroupDelPerm,
      TVelmoranTS3::ServerGroupDelPermBySID, TVelmoranTS3::ServerGroupAutoAddPerm,
      TVelmoranTS3::ServerGroupAutoAddPermBySID, TVelmoranTS3::ServerGroupAutoDelPerm,
      TVelmoranTS3::ServerGroupAutoDelPermBySID, TVelmoranTS3::ChannelGroupAddPerm,
      TVelmoranTS3::ChannelGroupAddPermBySID, TVelmoranTS3::ChannelGroupDelPerm, TVelmoranTS3::ChannelGroupDelPermBySID,
      TVelmoranTS3::ChannelAddPerm, TVelmoranTS3::ChannelAddPermBySID, TVelmoranTS3::ChannelDelPerm,
      TVelmoranTS3::ChannelDelPermBySID, TVelmoranTS3::ClientAddPerm, TVelmoranTS3::ClientAddPermBySID,
      TVelmoranTS3::ClientDelPerm, TVelmoranTS3::ClientDelPermBySID, TVelmoranTS3::ChannelClientAddPerm,
      TVelmoranTS3::ChannelClientAddPermBySID, TVelmoranTS3::ChannelClientDelPerm,
      TVelmoranTS3::ChannelClientDelPermBySID, TVelmoranTS3::PermIDGetByName, TVelmoranTS3::PermOverview,
      TVelmoranTS3::PermOverviewBySID, TVelmoranTS3::PermFind, TVelmoranTS3::PermFindBySID;
  using TVelmoranTS3::TVelmoranTS3;

  std::vector<std::string> calls;

  void ServerGroupAddPerm(std::int64_t t, const Ids& p, const Ids& v, const Bits& n, const Bits& s) override {
    calls.push_back("ServerGroupAddPerm");
    TVelmoranTS3::ServerGroupAddPerm(t, p, v, n, s);
  }
  void ServerGroupAddPermBySID(std::int64_t t, const Sids& p, const Ids& v, const Bits& n, const Bits& s) override {
    calls.push_back("ServerGroupAddPermBySID");
    TVelmoranTS3::ServerGroupAddPermBySID(t, p, v, n, s);
  }
  void ServerGroupDelPerm(std::int64_t t, const Ids& p) override {
    calls.push_back("ServerGroupDelPerm");
    TVelmoranTS3::ServerGroupDelPerm(t, p);
  }
  void ServerGroupDelPermBySID(std::int64_t t, const Sids& p) override {
    calls.push_back("ServerGroupDelPermBySID");
    TVelmoranTS3::ServerGroupDelPermBySID(t, p);
  }
  void ServerGroupAutoAddPerm(std::uint8_t t, const Ids& p, const Ids& v, const Bits& n, const Bits& s) override {
    calls.push_back("ServerGroupAutoAddPerm");
    TVelmoranTS3::ServerGroupAutoAddPerm(t, p, v, n, s);
  }
  void ServerGroupAutoAddPermBySID(std::uint8_t t, const Sids& p, const Ids& v, const Bits& n, const Bits& s) override {
    calls.push_back("ServerGroupAutoAddPermBySID");
    TVelmoranTS3::ServerGroupAutoAddPermBySID(t, p, v, n, s);
  }
  void ServerGroupAutoDelPerm(std::uint8_t t, const Ids& p) override {
    calls.push_back("ServerGroupAutoDelPerm");
    TVelmoranTS3::ServerGroupAutoDelPerm(t, p);
  }
  void ServerGroupAutoDelPermBySID(std::uint8_t t, const Sids& p) override {
    calls.push_back("ServerGroupAutoDelPermBySID");
    TVelmoranTS3::ServerGroupAutoDelPermBySID(t, p);
  }
  void ChannelGroupAddPerm(std::int64_t t, const Ids& p, const Ids& v) override {
    calls.push_back("ChannelGroupAddPerm");
    TVelmoranTS3::ChannelGroupAddPerm(t, p, v);
  }
  void ChannelGroupAddPermBySID(std::int64_t t, const Sids& p, const Ids& v) override {
    calls.push_back("ChannelGroupAddPermBySID");
    TVelmoranTS3::ChannelGroupAddPermBySID(t, p, v);
  }
  void ChannelGroupDelPerm(std::int64_t t, const Ids& p) override {
    calls.push_back("ChannelGroupDelPerm");
    TVelmoranTS3::ChannelGroupDelPerm(t, p);
  }
  void ChannelGroupDelPermBySID(std::int64_t t, const Sids& p) override {
    calls.push_back("ChannelGroupDelPermBySID");
    TVelmoranTS3::ChannelGroupDelPermBySID(t, p);
  }
  void ChannelAddPerm(std::int64_t t, const Ids& p, const Ids& v) override {
    calls.push_back("ChannelAddPerm");
    TVelmoranTS3::ChannelAddPerm(t, p, v);
  }
  void ChannelAddPermBySID(std::int64_t t, const Sids& p, const Ids& v) override {
    calls.push_back("ChannelAddPermBySID");
    TVelmoranTS3::ChannelAddPermBySID(t, p, v);
  }
  void ChannelDelPerm(std::int64_t t, const Ids& p) override {
    calls.push_back("ChannelDelPerm");
    TVelmoranTS3::ChannelDelPerm(t, p);
  }
  void ChannelDelPermBySID(std::int64_t t, const Sids& p) override {
    calls.push_back("ChannelDelPermBySID");
    TVelmoranTS3::ChannelDelPermBySID(t, p);
  }
  void ClientAddPerm(std::int64_t t, const Ids& p, const Ids& v, const Bits& s) override {
    calls.push_back("ClientAddPerm");
    TVelmoranTS3::ClientAddPerm(t, p, v, s);
  }
  void ClientAddPermBySID(std::int64_t t, const Sids& p, const Ids& v, const Bits& s) override {
    calls.push_back("ClientAddPermBySID");
    TVelmoranTS3::ClientAddPermBySID(t, p, v, s);
  }
  void ClientDelPerm(std::int64_t t, const Ids& p) override {
    calls.push_back("ClientDelPerm");
    TVelmoranTS3::ClientDelPerm(t, p);
  }
  void ClientDelPermBySID(std::int64_t t, const Sids& p) override {
    calls.push_back("ClientDelPermBySID");
    TVelmoranTS3::ClientDelPermBySID(t, p);
  }
  void ChannelClientAddPerm(std::int64_t t, std::int64_t u, const Ids& p, const Ids& v) override {
    calls.push_back("ChannelClientAddPerm");
    TVelmoranTS3::ChannelClientAddPerm(t, u, p, v);
  }
  void ChannelClientAddPermBySID(std::int64_t t, std::int64_t u, const Sids& p, const Ids& v) override {
    calls.push_back("ChannelClientAddPermBySID");
    TVelmoranTS3::ChannelClientAddPermBySID(t, u, p, v);
  }
  void ChannelClientDelPerm(std::int64_t t, std::int64_t u, const Ids& p) override {
    calls.push_back("ChannelClientDelPerm");
    TVelmoranTS3::ChannelClientDelPerm(t, u, p);
  }
  void ChannelClientDelPermBySID(std::int64_t t, std::int64_t u, const Sids& p) override {
    calls.push_back("ChannelClientDelPermBySID");
    TVelmoranTS3::ChannelClientDelPermBySID(t, u, p);
  }
  void PermIDGetByName(const Sids& p, TPermIDGetByNameResponse& r) override {
    calls.push_back("PermIDGetByName");
    TVelmoranTS3::PermIDGetByName(p, r);
  }
  void PermOverview(std::int64_t t, std::int64_t u, const Ids& p, TPermOverviewResponse& r) override {
    calls.push_back("PermOverview");
    TVelmoranTS3::PermOverview(t, u, p, r);
  }
  void PermOverviewBySID(std::int64_t t, std::int64_t u, const Sids& p, TPermOverviewResponse& r) override {
    calls.push_back("PermOverviewBySID");
    TVelmoranTS3::PermOverviewBySID(t, u, p, r);
  }
  void PermFind(const Ids& p, TPermFindResponse& r) override {
    calls.push_back("PermFind");
    TVelmoranTS3::PermFind(p, r);
  }
  void PermFindBySID(const Sids& p, TPermFindResponse& r) override {
    calls.push_back("PermFindBySID");
    TVelmoranTS3::PermFindBySID(p, r);
  }
};

struct Case {
  std::function<void(Spy&)> call;
  std::string line;        // exactly what goes out, without the terminator
  std::string array_form;  // the array method that must have run
};

void ExpectLines(const std::vector<Case>& cases) {
  FakeQueryServer server;
  Spy c("127.0.0.1", server.port(), false);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.line);
    c.calls.clear();
    const std::size_t before = server.Lines().size();
    k.call(c);
    const std::vector<std::string> lines = server.Lines();
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_EQ(lines.back(), k.line);
    EXPECT_EQ(c.calls, std::vector<std::string>{k.array_form});
  }
}

// Two permissions of every family: ids 8470 and 8475, or the string ids "b_x y" (a blank
// that must go out as "\s") and "i_z"; values 1 and -75; negated false, true; skip true, false.
const Ids kIds{8470, 8475};
const Sids kSids{"b_x y", "i_z"};
const Ids kValues{1, -75};
const Bits kNegated{false, true};
const Bits kSkip{true, false};

TEST(PermissionFamilies, EveryEditFormSendsItsLine) {
  const Ids no_ids;
  const Sids no_sids;
  ExpectLines({
      // server group: permvalue, permnegated, permskip
      {[](Spy& c) { c.ServerGroupAddPerm(5, kIds, kValues, kNegated, kSkip); },
       "servergroupaddperm sgid=5 permid=8470 permvalue=1 permnegated=0 permskip=1|"
       "permid=8475 permvalue=-75 permnegated=1 permskip=0",
       "ServerGroupAddPerm"},
      {[](Spy& c) { c.ServerGroupAddPermBySID(5, kSids, kValues, kNegated, kSkip); },
       "servergroupaddperm sgid=5 permsid=b_x\\sy permvalue=1 permnegated=0 permskip=1|"
       "permsid=i_z permvalue=-75 permnegated=1 permskip=0",
       "ServerGroupAddPermBySID"},
      {[](Spy& c) { c.ServerGroupAddPerm(5, 8470, -75, true, false); },
       "servergroupaddperm sgid=5 permid=8470 permvalue=-75 permnegated=1 permskip=0", "ServerGroupAddPerm"},
      {[](Spy& c) { c.ServerGroupAddPermBySID(5, "b_x y", 1, false, true); },
       "servergroupaddperm sgid=5 permsid=b_x\\sy permvalue=1 permnegated=0 permskip=1", "ServerGroupAddPermBySID"},
      {[&](Spy& c) { c.ServerGroupAddPerm(5, no_ids, {}, Bits{}, Bits{}); }, "servergroupaddperm sgid=5 ",
       "ServerGroupAddPerm"},
      {[](Spy& c) { c.ServerGroupDelPerm(5, kIds); }, "servergroupdelperm sgid=5 permid=8470|permid=8475",
       "ServerGroupDelPerm"},
      {[](Spy& c) { c.ServerGroupDelPermBySID(5, kSids); }, "servergroupdelperm sgid=5 permsid=b_x\\sy|permsid=i_z",
       "ServerGroupDelPermBySID"},
      {[](Spy& c) { c.ServerGroupDelPerm(5, 8470); }, "servergroupdelperm sgid=5 permid=8470", "ServerGroupDelPerm"},
      {[](Spy& c) { c.ServerGroupDelPermBySID(5, "b_x y"); }, "servergroupdelperm sgid=5 permsid=b_x\\sy",
       "ServerGroupDelPermBySID"},
      {[&](Spy& c) { c.ServerGroupDelPermBySID(5, no_sids); }, "servergroupdelperm sgid=5 ", "ServerGroupDelPermBySID"},

      // server-group type: the same value fields, an 8-bit target
      {[](Spy& c) { c.ServerGroupAutoAddPerm(255, kIds, kValues, kNegated, kSkip); },
       "servergroupautoaddperm sgtype=255 permid=8470 permvalue=1 permnegated=0 permskip=1|"
       "permid=8475 permvalue=-75 permnegated=1 permskip=0",
       "ServerGroupAutoAddPerm"},
      {[](Spy& c) { c.ServerGroupAutoAddPermBySID(45, kSids, kValues, kNegated, kSkip); },
       "servergroupautoaddperm sgtype=45 permsid=b_x\\sy permvalue=1 permnegated=0 permskip=1|"
       "permsid=i_z permvalue=-75 permnegated=1 permskip=0",
       "ServerGroupAutoAddPermBySID"},
      {[](Spy& c) { c.ServerGroupAutoAddPerm(45, 8470, -75, true, false); },
       "servergroupautoaddperm sgtype=45 permid=8470 permvalue=-75 permnegated=1 permskip=0", "ServerGroupAutoAddPerm"},
      {[](Spy& c) { c.ServerGroupAutoAddPermBySID(45, "b_x y", 1, false, true); },
       "servergroupautoaddperm sgtype=45 permsid=b_x\\sy permvalue=1 permnegated=0 permskip=1",
       "ServerGroupAutoAddPermBySID"},
      {[&](Spy& c) { c.ServerGroupAutoAddPermBySID(0, no_sids, {}, Bits{}, Bits{}); },
       "servergroupautoaddperm sgtype=0 ", "ServerGroupAutoAddPermBySID"},
      {[](Spy& c) { c.ServerGroupAutoDelPerm(45, kIds); }, "servergroupautodelperm sgtype=45 permid=8470|permid=8475",
       "ServerGroupAutoDelPerm"},
      {[](Spy& c) { c.ServerGroupAutoDelPermBySID(45, kSids); },
       "servergroupautodelperm sgtype=45 permsid=b_x\\sy|permsid=i_z", "ServerGroupAutoDelPermBySID"},
      {[](Spy& c) { c.ServerGroupAutoDelPerm(45, 8470); }, "servergroupautodelperm sgtype=45 permid=8470",
       "ServerGroupAutoDelPerm"},
      {[](Spy& c) { c.ServerGroupAutoDelPermBySID(45, "b_x y"); }, "servergroupautodelperm sgtype=45 permsid=b_x\\sy",
       "ServerGroupAutoDelPermBySID"},
      {[&](Spy& c) { c.ServerGroupAutoDelPerm(45, no_ids); }, "servergroupautodelperm sgtype=45 ",
       "ServerGroupAutoDelPerm"},

      // channel group: permvalue only
      {[](Spy& c) { c.ChannelGroupAddPerm(9, kIds, kValues); },
       "channelgroupaddperm cgid=9 permid=8470 permvalue=1|permid=8475 permvalue=-75", "ChannelGroupAddPerm"},
      {[](Spy& c) { c.ChannelGroupAddPermBySID(9, kSids, kValues); },
       "channelgroupaddperm cgid=9 permsid=b_x\\sy permvalue=1|permsid=i_z permvalue=-75", "ChannelGroupAddPermBySID"},
      {[](Spy& c) { c.ChannelGroupAddPerm(9, 8470, -75); }, "channelgroupaddperm cgid=9 permid=8470 permvalue=-75",
       "ChannelGroupAddPerm"},
      {[](Spy& c) { c.ChannelGroupAddPermBySID(9, "b_x y", 1); },
       "channelgroupaddperm cgid=9 permsid=b_x\\sy permvalue=1", "ChannelGroupAddPermBySID"},
      {[&](Spy& c) { c.ChannelGroupAddPerm(9, no_ids, Ids{}); }, "channelgroupaddperm cgid=9 ", "ChannelGroupAddPerm"},
      {[](Spy& c) { c.ChannelGroupDelPerm(9, kIds); }, "channelgroupdelperm cgid=9 permid=8470|permid=8475",
       "ChannelGroupDelPerm"},
      {[](Spy& c) { c.ChannelGroupDelPermBySID(9, kSids); }, "channelgroupdelperm cgid=9 permsid=b_x\\sy|permsid=i_z",
       "ChannelGroupDelPermBySID"},
      {[](Spy& c) { c.ChannelGroupDelPerm(9, 8470); }, "channelgroupdelperm cgid=9 permid=8470", "ChannelGroupDelPerm"},
      {[](Spy& c) { c.ChannelGroupDelPermBySID(9, "b_x y"); }, "channelgroupdelperm cgid=9 permsid=b_x\\sy",
       "ChannelGroupDelPermBySID"},
      {[&](Spy& c) { c.ChannelGroupDelPermBySID(9, no_sids); }, "channelgroupdelperm cgid=9 ",
       "ChannelGroupDelPermBySID"},

      // channel: permvalue only
      {[](Spy& c) { c.ChannelAddPerm(3, kIds, kValues); },
       "channeladdperm cid=3 permid=8470 permvalue=1|permid=8475 permvalue=-75", "ChannelAddPerm"},
      {[](Spy& c) { c.ChannelAddPermBySID(3, kSids, kValues); },
       "channeladdperm cid=3 permsid=b_x\\sy permvalue=1|permsid=i_z permvalue=-75", "ChannelAddPermBySID"},
      {[](Spy& c) { c.ChannelAddPerm(3, 8470, -75); }, "channeladdperm cid=3 permid=8470 permvalue=-75",
       "ChannelAddPerm"},
      {[](Spy& c) { c.ChannelAddPermBySID(3, "b_x y", 1); }, "channeladdperm cid=3 permsid=b_x\\sy permvalue=1",
       "ChannelAddPermBySID"},
      {[&](Spy& c) { c.ChannelAddPermBySID(3, no_sids, Ids{}); }, "channeladdperm cid=3 ", "ChannelAddPermBySID"},
      {[](Spy& c) { c.ChannelDelPerm(3, kIds); }, "channeldelperm cid=3 permid=8470|permid=8475", "ChannelDelPerm"},
      {[](Spy& c) { c.ChannelDelPermBySID(3, kSids); }, "channeldelperm cid=3 permsid=b_x\\sy|permsid=i_z",
       "ChannelDelPermBySID"},
      {[](Spy& c) { c.ChannelDelPerm(3, 8470); }, "channeldelperm cid=3 permid=8470", "ChannelDelPerm"},
      {[](Spy& c) { c.ChannelDelPermBySID(3, "b_x y"); }, "channeldelperm cid=3 permsid=b_x\\sy",
       "ChannelDelPermBySID"},
      {[&](Spy& c) { c.ChannelDelPerm(3, no_ids); }, "channeldelperm cid=3 ", "ChannelDelPerm"},

      // client: permvalue and permskip, never permnegated
      {[](Spy& c) { c.ClientAddPerm(16, kIds, kValues, kSkip); },
       "clientaddperm cldbid=16 permid=8470 permvalue=1 permskip=1|permid=8475 permvalue=-75 permskip=0",
       "ClientAddPerm"},
      {[](Spy& c) { c.ClientAddPermBySID(16, kSids, kValues, kSkip); },
       "clientaddperm cldbid=16 permsid=b_x\\sy permvalue=1 permskip=1|permsid=i_z permvalue=-75 permskip=0",
       "ClientAddPermBySID"},
      {[](Spy& c) { c.ClientAddPerm(16, 8470, -75, false); },
       "clientaddperm cldbid=16 permid=8470 permvalue=-75 permskip=0", "ClientAddPerm"},
      {[](Spy& c) { c.ClientAddPermBySID(16, "b_x y", 1, true); },
       "clientaddperm cldbid=16 permsid=b_x\\sy permvalue=1 permskip=1", "ClientAddPermBySID"},
      {[&](Spy& c) { c.ClientAddPerm(16, no_ids, Ids{}, Bits{}); }, "clientaddperm cldbid=16 ", "ClientAddPerm"},
      {[](Spy& c) { c.ClientDelPerm(16, kIds); }, "clientdelperm cldbid=16 permid=8470|permid=8475", "ClientDelPerm"},
      {[](Spy& c) { c.ClientDelPermBySID(16, kSids); }, "clientdelperm cldbid=16 permsid=b_x\\sy|permsid=i_z",
       "ClientDelPermBySID"},
      {[](Spy& c) { c.ClientDelPerm(16, 8470); }, "clientdelperm cldbid=16 permid=8470", "ClientDelPerm"},
      {[](Spy& c) { c.ClientDelPermBySID(16, "b_x y"); }, "clientdelperm cldbid=16 permsid=b_x\\sy",
       "ClientDelPermBySID"},
      {[&](Spy& c) { c.ClientDelPermBySID(16, no_sids); }, "clientdelperm cldbid=16 ", "ClientDelPermBySID"},

      // client within a channel: cid before cldbid, permvalue only
      {[](Spy& c) { c.ChannelClientAddPerm(3, 16, kIds, kValues); },
       "channelclientaddperm cid=3 cldbid=16 permid=8470 permvalue=1|permid=8475 permvalue=-75",
       "ChannelClientAddPerm"},
      {[](Spy& c) { c.ChannelClientAddPermBySID(3, 16, kSids, kValues); },
       "channelclientaddperm cid=3 cldbid=16 permsid=b_x\\sy permvalue=1|permsid=i_z permvalue=-75",
       "ChannelClientAddPermBySID"},
      {[](Spy& c) { c.ChannelClientAddPerm(3, 16, 8470, -75); },
       "channelclientaddperm cid=3 cldbid=16 permid=8470 permvalue=-75", "ChannelClientAddPerm"},
      {[](Spy& c) { c.ChannelClientAddPermBySID(3, 16, "b_x y", 1); },
       "channelclientaddperm cid=3 cldbid=16 permsid=b_x\\sy permvalue=1", "ChannelClientAddPermBySID"},
      {[&](Spy& c) { c.ChannelClientAddPermBySID(3, 16, no_sids, Ids{}); }, "channelclientaddperm cid=3 cldbid=16 ",
       "ChannelClientAddPermBySID"},
      {[](Spy& c) { c.ChannelClientDelPerm(3, 16, kIds); },
       "channelclientdelperm cid=3 cldbid=16 permid=8470|permid=8475", "ChannelClientDelPerm"},
      {[](Spy& c) { c.ChannelClientDelPermBySID(3, 16, kSids); },
       "channelclientdelperm cid=3 cldbid=16 permsid=b_x\\sy|permsid=i_z", "ChannelClientDelPermBySID"},
      {[](Spy& c) { c.ChannelClientDelPerm(3, 16, 8470); }, "channelclientdelperm cid=3 cldbid=16 permid=8470",
       "ChannelClientDelPerm"},
      {[](Spy& c) { c.ChannelClientDelPermBySID(3, 16, "b_x y"); },
       "channelclientdelperm cid=3 cldbid=16 permsid=b_x\\sy", "ChannelClientDelPermBySID"},
      {[&](Spy& c) { c.ChannelClientDelPerm(3, 16, no_ids); }, "channelclientdelperm cid=3 cldbid=16 ",
       "ChannelClientDelPerm"},
  });
}

// The lines shown as examples for these commands, byte for byte with their terminators.
TEST(PermissionFamilies, DocumentedExampleLines) {
  FakeQueryServer server;
  TVelmoranTS3 c("127.0.0.1", server.port(), false);
  c.ServerGroupAddPerm(5, Ids{8470, 8475}, Ids{1, 75}, Bits{false, true}, Bits{false, false});
  c.ClientAddPermBySID(16, "b_virtualserver_create", 1, true);
  c.ChannelClientDelPerm(3, 16, Ids{8470, 8475});
  c.ServerGroupAutoAddPermBySID(45, Sids{"b_virtualserver_create", "b_virtualserver_delete"}, Ids{1, 1},
                                Bits{false, false}, Bits{false, true});
  c.ClientAddPerm(16, Ids{8470, 8475}, Ids{1, 75}, Bits{true, false});
  EXPECT_EQ(server.Received(),
            "servergroupaddperm sgid=5 permid=8470 permvalue=1 permnegated=0 permskip=0|permid=8475 permvalue=75 "
            "permnegated=1 permskip=0\n\r"
            "clientaddperm cldbid=16 permsid=b_virtualserver_create permvalue=1 permskip=1\n\r"
            "channelclientdelperm cid=3 cldbid=16 permid=8470|permid=8475\n\r"
            "servergroupautoaddperm sgtype=45 permsid=b_virtualserver_create permvalue=1 permnegated=0 "
            "permskip=0|permsid=b_virtualserver_delete permvalue=1 permnegated=0 permskip=1\n\r"
            "clientaddperm cldbid=16 permid=8470 permvalue=1 permskip=1|permid=8475 permvalue=75 permskip=0\n\r");
}

// A value array that does not match the ids would be read past its end (shorter) or lose
// grants without a word (longer): both are refused before anything is sent.
// A value array shorter than the ids would be read past its end: refused before sending. A
// longer one sends its first entries.
TEST(PermissionFamilies, ShorterValueArraysAreRefusedLongerOnesSendTheirFirstEntries) {
  FakeQueryServer server;
  TVelmoranTS3 c("127.0.0.1", server.port(), false);
  const Ids one{1}, three{1, 2, 3};
  const Bits bit{true}, bits3{true, false, true};
  const std::vector<std::function<void()>> refused = {
      [&] { c.ServerGroupAddPerm(5, kIds, one, kNegated, kSkip); },
      [&] { c.ServerGroupAddPerm(5, kIds, kValues, bit, kSkip); },
      [&] { c.ChannelGroupAddPerm(9, kIds, one); },
      [&] { c.ChannelAddPermBySID(3, kSids, one); },
      [&] { c.ClientAddPerm(16, kIds, kValues, bit); },
      [&] { c.ClientAddPermBySID(16, kSids, one, kSkip); },
      [&] { c.ChannelClientAddPerm(3, 16, kIds, one); },
  };
  for (std::size_t i = 0; i < refused.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_THROW(refused[i](), std::invalid_argument);
  }
  EXPECT_EQ(server.Received(), "");
  c.ServerGroupAddPermBySID(5, kSids, kValues, kNegated, bits3);
  c.ServerGroupAutoAddPerm(1, kIds, three, kNegated, kSkip);
  c.ChannelGroupAddPermBySID(9, kSids, three);
  c.ChannelClientAddPerm(3, 16, Ids{}, one);  // values without any id
  EXPECT_EQ(server.Received(),
            "servergroupaddperm sgid=5 permsid=b_x\\sy permvalue=1 permnegated=0 permskip=1|permsid=i_z permvalue=-75 "
            "permnegated=1 permskip=0\n\r"
            "servergroupautoaddperm sgtype=1 permid=8470 permvalue=1 permnegated=0 permskip=1|permid=8475 permvalue=2 "
            "permnegated=1 permskip=0\n\r"
            "channelgroupaddperm cgid=9 permsid=b_x\\sy permvalue=1|permsid=i_z permvalue=2\n\r"
            "channelclientaddperm cid=3 cldbid=16 \n\r");
}

TEST(PermissionFamilies, LargeBatchGoesOutAsOneLine) {
  FakeQueryServer server;
  TVelmoranTS3 c("127.0.0.1", server.port(), false);
  Ids ids, values;
  for (int i = 0; i < 500; ++i) {
    ids.push_back(i);
    values.push_back(-i);
  }
  c.ChannelAddPerm(7, ids, values);
  const std::vector<std::string> lines = server.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(std::count(lines[0].begin(), lines[0].end(), '|'), 499);
  EXPECT_TRUE(lines[0].ends_with("|permid=499 permvalue=-499"));
}

TEST(PermissionFamilies, RefusedEditRaises) {
  FakeQueryServer server;
  server.On("clientdelperm", ErrorReply(2568, "insufficient\\sclient\\spermissions", 0));
  TVelmoranTS3 c("127.0.0.1", server.port(), false);
  EXPECT_THROW(c.ClientDelPerm(16, 8470), TTS3Error);
}

// ---- Permission lists ----

TEST(PermissionLists, EveryListSendsTargetsThenOptionAndFillsTheRequestedIdColumn) {
  const std::string by_id =
      "permid=1 permvalue=1 permnegated=0 permskip=0|permid=2 permvalue=-1 permnegated=1 permskip=0";
  const std::string by_sid = "permsid=b_a\\sb permvalue=5 permnegated=2 permskip=1|permsid=i_c";
  struct List {
    std::function<void(TVelmoranTS3&, bool, TGenericPermListResponse&)> call;
    std::string line;
  };
  const List lists[] = {
      {[](TVelmoranTS3& c, bool s, TGenericPermListResponse& r) { c.ServerGroupPermList(5, s, r); },
       "servergrouppermlist sgid=5"},
      {[](TVelmoranTS3& c, bool s, TGenericPermListResponse& r) { c.ChannelGroupPermList(9, s, r); },
       "channelgrouppermlist cgid=9"},
      {[](TVelmoranTS3& c, bool s, TGenericPermListResponse& r) { c.ChannelPermList(3, s, r); },
       "channelpermlist cid=3"},
      {[](TVelmoranTS3& c, bool s, TGenericPermListResponse& r) { c.ClientPermList(16, s, r); },
       "clientpermlist cldbid=16"},
      {[](TVelmoranTS3& c, bool s, TGenericPermListResponse& r) { c.ChannelClientPermList(3, 16, s, r); },
       "channelclientpermlist cid=3 cldbid=16"},
  };
  for (const List& list : lists) {
    SCOPED_TRACE(list.line);
    FakeQueryServer server;
    server.On(list.line, DataReply(by_id));
    server.On(list.line + " -permsid", DataReply(by_sid));
    TVelmoranTS3 c("127.0.0.1", server.port(), false);

    TGenericPermListResponse r;
    r.permsid = {"kept"};
    list.call(c, false, r);
    EXPECT_EQ(r.permid, (Ids{1, 2}));
    EXPECT_EQ(r.permvalue, (Ids{1, -1}));
    EXPECT_EQ(r.permnegated, (Bits{false, true}));
    EXPECT_EQ(r.permskip, (Bits{false, false}));
    EXPECT_EQ(r.permsid, Sids{"kept"});

    list.call(c, true, r);
    EXPECT_EQ(r.permsid, (Sids{"b_a b", "i_c"}));
    EXPECT_EQ(r.permvalue, (Ids{5, -1}));            // absent: -1
    EXPECT_EQ(r.permnegated, (Bits{false, false}));  // 2 is not 1
    EXPECT_EQ(r.permskip, (Bits{true, false}));      // absent: false
    EXPECT_EQ(r.permid, (Ids{1, 2}));                // left from the first call
    EXPECT_EQ(server.Lines(), (Sids{list.line, list.line + " -permsid"}));
  }
}

TEST(PermissionLists, RefusedListLeavesTheRecordAndAnEmptyResultGivesNoRows) {
  FakeQueryServer server;
  server.Queue(ErrorReply(2568, "insufficient\\sclient\\spermissions", 0));
  server.Queue(ErrorReply(1281, "database\\sempty\\sresult\\sset"));
  TVelmoranTS3 c("127.0.0.1", server.port(), false);
  c.ResolvePermissionNames = false;
  TGenericPermListResponse r;
  r.permid = {7};
  r.permvalue = {8};
  EXPECT_THROW(c.ChannelPermList(3, false, r), TTS3Error);
  EXPECT_EQ(r.permid, Ids{7});
  EXPECT_EQ(r.permvalue, Ids{8});

  c.IgnoreEmptyResult = true;
  r.permsid = {"kept"};
  c.ChannelPermList(3, false, r);
  EXPECT_TRUE(r.permid.empty());
  EXPECT_TRUE(r.permvalue.empty());
  EXPECT_TRUE(r.permnegated.empty());
  EXPECT_TRUE(r.permskip.empty());
  EXPECT_EQ(r.permsid, Sids{"kept"});
}

// ---- Permission catalogue ----

// n permission rows "permid=i permname=p_i permdesc=d\si".
std::string PermissionRows(int n) {
  std::string rows;
  for (int i = 0; i < n; ++i) {
    if (i) rows += '|';
    rows += "permid=" + std::to_string(i) + " permname=p_" + std::to_string(i) + " permdesc=d\\s" + std::to_string(i);
  }
  return rows;
}

TEST(PermissionCatalogue, PermissionListSplitsTheLeadingGroupRowsOff) {
  struct Reply {
    std::string data;
    Ids group_id_end;
    std::size_t permissions;
  };
  const Reply replies[] = {
      {"group_id_end=256|group_id_end=512|group_id_end=768|" + PermissionRows(200), {256, 512, 768}, 200},
      {"group_id_end=256|group_id_end=512", {256, 512}, 0},
      {"", {}, 0},
      {"Group_id_end=256|" + PermissionRows(2), {}, 3},  // another case is a permission row
      {PermissionRows(1) + "|group_id_end=256", {}, 2},  // only the front run counts
  };
  FakeQueryServer server;
  TVelmoranTS3 c("127.0.0.1", server.port(), false);
  for (const Reply& reply : replies) {
    SCOPED_TRACE(reply.data.substr(0, 40));
    server.Queue(DataReply(reply.data));
    TPermissionListResponse r;
    c.PermissionList(true, r);
    EXPECT_EQ(r.group_id_end, reply.group_id_end);
    EXPECT_EQ(r.permid.size(), reply.permissions);
    EXPECT_EQ(r.permname.size(), reply.permissions);
    EXPECT_EQ(r.permdesc.size(), reply.permissions);
  }
  EXPECT_EQ(server.Lines().front(), "permissionlist -new");

  server.Queue(DataReply("group_id_end=1|" + PermissionRows(200)));
  TPermissionListResponse r;
  c.PermissionList(false, r);
  EXPECT_EQ(server.Lines().back(), "permissionlist");
  ASSERT_EQ(r.permid.size(), 200u);
  EXPECT_EQ(r.permid[199], 199);
  EXPECT_EQ(r.permname[0], "p_0");
  EXPECT_EQ(r.permdesc[199], "d 199");
}

TEST(PermissionCatalogue, BatchCommandsSendTheirLines) {
  const Ids no_ids;
  const Sids no_sids;
  TPermIDGetByNameResponse byname;
  TPermOverviewResponse overview;
  TPermFindResponse find;
  ExpectLines({
      {[&](Spy& c) {
         c.PermIDGetByName(Sids{"b_a", "i b"}, byname);
       },
       "permidgetbyname permsid=b_a|permsid=i\\sb", "PermIDGetByName"},
      {[&](Spy& c) { c.PermIDGetByName("i b", byname); }, "permidgetbyname permsid=i\\sb", "PermIDGetByName"},
      {[&](Spy& c) { c.PermIDGetByName(no_sids, byname); }, "permidgetbyname ", "PermIDGetByName"},
      {[&](Spy& c) {
         c.PermOverview(3, 16, Ids{1, -2}, overview);
       },
       "permoverview cid=3 cldbid=16 permid=1|permid=-2", "PermOverview"},
      {[&](Spy& c) { c.PermOverview(3, 16, 4353, overview); }, "permoverview cid=3 cldbid=16 permid=4353",
       "PermOverview"},
      {[&](Spy& c) { c.PermOverview(3, 16, overview); }, "permoverview cid=3 cldbid=16 permid=0", "PermOverview"},
      {[&](Spy& c) { c.PermOverview(3, 16, no_ids, overview); }, "permoverview cid=3 cldbid=16 ", "PermOverview"},
      {[&](Spy& c) {
         c.PermOverviewBySID(3, 16, Sids{"a b", "c"}, overview);
       },
       "permoverview cid=3 cldbid=16 permsid=a\\sb|permsid=c", "PermOverviewBySID"},
      {[&](Spy& c) { c.PermOverviewBySID(3, 16, "a b", overview); }, "permoverview cid=3 cldbid=16 permsid=a\\sb",
       "PermOverviewBySID"},
      {[&](Spy& c) {
         c.PermFind(Ids{4353, 8470}, find);
       },
       "permfind permid=4353|permid=8470", "PermFind"},
      {[&](Spy& c) { c.PermFind(4353, find); }, "permfind permid=4353", "PermFind"},
      {[&](Spy& c) {
         c.PermFindBySID(Sids{"b x", "i|y"}, find);
       },
       "permfind permsid=b\\sx|permsid=i\\py", "PermFindBySID"},
      {[&](Spy& c) { c.PermFindBySID("b x", find); }, "permfind permsid=b\\sx", "PermFindBySID"},
      {[&](Spy& c) { c.PermFindBySID(no_sids, find); }, "permfind ", "PermFindBySID"},
  });
}

TEST(PermissionCatalogue, ListRepliesFillEveryColumn) {
  FakeQueryServer server;
  server.On("permidgetbyname", DataReply("permsid=b_a permid=4353|permsid=i\\sb"));
  server.On("permoverview", DataReply("t=0 id1=2 id2=0 p=4353 v=1 n=0 s=1|t=1 id1=5 id2=3 p=8470 v=-75 n=1 s=2"));
  server.On("permfind", DataReply("t=0 id1=6 id2=0 p=4353"));
  TVelmoranTS3 c("127.0.0.1", server.port(), false);

  TPermIDGetByNameResponse byname;
  c.PermIDGetByName(Sids{"b_a", "i b"}, byname);
  EXPECT_EQ(byname.permsid, (Sids{"b_a", "i b"}));
  EXPECT_EQ(byname.permid, (Ids{4353, -1}));

  TPermOverviewResponse o;
  c.PermOverview(3, 16, o);
  EXPECT_EQ(o.t, (Ids{0, 1}));
  EXPECT_EQ(o.id1, (Ids{2, 5}));
  EXPECT_EQ(o.id2, (Ids{0, 3}));
  EXPECT_EQ(o.p, (Ids{4353, 8470}));
  EXPECT_EQ(o.v, (Ids{1, -75}));
  EXPECT_EQ(o.n, (Bits{false, true}));
  EXPECT_EQ(o.s, (Bits{true, false}));

  TPermFindResponse f;
  f.t = {9, 9, 9};
  c.PermFind(4353, f);
  EXPECT_EQ(f.t, Ids{0});
  EXPECT_EQ(f.id1, Ids{6});
  EXPECT_EQ(f.id2, Ids{0});
  EXPECT_EQ(f.p, Ids{4353});
}

TEST(PermissionCatalogue, PermResetReadsTheTokenAndARefusalLeavesEverything) {
  FakeQueryServer server;
  server.Queue(DataReply("token=ab\\/c\\sd"));
  server.Queue(ErrorReply(2568, "insufficient\\sclient\\spermissions", 0));
  server.Queue(ErrorReply(2568, "insufficient\\sclient\\spermissions", 0));
  server.Queue(OkReply());
  TVelmoranTS3 c("127.0.0.1", server.port(), false);
  c.ResolvePermissionNames = false;
  std::string token;
  c.PermReset(token);
  EXPECT_EQ(token, "ab/c d");
  EXPECT_EQ(server.Lines().back(), "permreset");

  EXPECT_THROW(c.PermReset(token), TTS3Error);
  EXPECT_EQ(token, "ab/c d");
  TPermissionListResponse list;
  list.group_id_end = {1};
  EXPECT_THROW(c.PermissionList(true, list), TTS3Error);
  EXPECT_EQ(list.group_id_end, Ids{1});

  c.PermReset(token);  // no data line
  EXPECT_EQ(token, "");
}

}  // namespace
}  // namespace velmoran
