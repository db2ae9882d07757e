// Permission lists, batched permission edits and the permission catalogue against a loopback
// fake query port: the exact lines of every family in every form, the records filled and the
// records left alone.
#include <gtest/gtest.h>

#include <algorithm>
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
using Sids = std::vector<std::string>;
using Bits = std::vector<bool>;

// Records which array form ran and then lets it do its work, so a test sees both the line
// and that a one-permission overload went through the (overridable) array form. Calls go
// through a TVelmoranTS3&: the one-permission overloads are the library's own.
#define SPY_ON(name, params, args) \
  void name params override {      \
    calls.push_back(#name);        \
    TVelmoranTS3::name args;       \
  }

// Spy overrides every array form of the permission edits and catalogue lookups with SPY_ON. Each
// override appends its own name to calls and then runs the base form, so the line is still sent.
// ExpectLines then compares the single recorded name with the array form a case must go through,
// including the one-permission overloads.
class Spy : public TVelmoranTS3 {
 public:
  using TVelmoranTS3::TVelmoranTS3;
  // Names of the array forms that ran, in order. ExpectLines clears it before each case.
  std::vector<std::string> calls;

 private:
  using I64 = std::int64_t;
  using U8 = std::uint8_t;
  // The parameter list must match the base declaration exactly for override to compile. The
  // argument list forwards them unchanged to the base form.
  SPY_ON(ServerGroupAddPerm, (I64 t, const Ids& p, const Ids& v, const Bits& n, const Bits& s), (t, p, v, n, s))
  SPY_ON(ServerGroupAddPermBySID, (I64 t, const Sids& p, const Ids& v, const Bits& n, const Bits& s), (t, p, v, n, s))
  SPY_ON(ServerGroupDelPerm, (I64 t, const Ids& p), (t, p))
  SPY_ON(ServerGroupDelPermBySID, (I64 t, const Sids& p), (t, p))
  SPY_ON(ServerGroupAutoAddPerm, (U8 t, const Ids& p, const Ids& v, const Bits& n, const Bits& s), (t, p, v, n, s))
  SPY_ON(ServerGroupAutoAddPermBySID, (U8 t, const Sids& p, const Ids& v, const Bits& n, const Bits& s),
         (t, p, v, n, s))
  SPY_ON(ServerGroupAutoDelPerm, (U8 t, const Ids& p), (t, p))
  SPY_ON(ServerGroupAutoDelPermBySID, (U8 t, const Sids& p), (t, p))
  SPY_ON(ChannelGroupAddPerm, (I64 t, const Ids& p, const Ids& v), (t, p, v))
  SPY_ON(ChannelGroupAddPermBySID, (I64 t, const Sids& p, const Ids& v), (t, p, v))
  SPY_ON(ChannelGroupDelPerm, (I64 t, const Ids& p), (t, p))
  SPY_ON(ChannelGroupDelPermBySID, (I64 t, const Sids& p), (t, p))
  SPY_ON(ChannelAddPerm, (I64 t, const Ids& p, const Ids& v), (t, p, v))
  SPY_ON(ChannelAddPermBySID, (I64 t, const Sids& p, const Ids& v), (t, p, v))
  SPY_ON(ChannelDelPerm, (I64 t, const Ids& p), (t, p))
  SPY_ON(ChannelDelPermBySID, (I64 t, const Sids& p), (t, p))
  SPY_ON(ClientAddPerm, (I64 t, const Ids& p, const Ids& v, const Bits& s), (t, p, v, s))
  SPY_ON(ClientAddPermBySID, (I64 t, const Sids& p, const Ids& v, const Bits& s), (t, p, v, s))
  SPY_ON(ClientDelPerm, (I64 t, const Ids& p), (t, p))
  SPY_ON(ClientDelPermBySID, (I64 t, const Sids& p), (t, p))
  SPY_ON(ChannelClientAddPerm, (I64 t, I64 u, const Ids& p, const Ids& v), (t, u, p, v))
  SPY_ON(ChannelClientAddPermBySID, (I64 t, I64 u, const Sids& p, const Ids& v), (t, u, p, v))
  SPY_ON(ChannelClientDelPerm, (I64 t, I64 u, const Ids& p), (t, u, p))
  SPY_ON(ChannelClientDelPermBySID, (I64 t, I64 u, const Sids& p), (t, u, p))
  SPY_ON(PermIDGetByName, (const Sids& p, TPermIDGetByNameResponse& r), (p, r))
  SPY_ON(PermOverview, (I64 t, I64 u, const Ids& p, TPermOverviewResponse& r), (t, u, p, r))
  SPY_ON(PermOverviewBySID, (I64 t, I64 u, const Sids& p, TPermOverviewResponse& r), (t, u, p, r))
  SPY_ON(PermFind, (const Ids& p, TPermFindResponse& r), (p, r))
  SPY_ON(PermFindBySID, (const Sids& p, TPermFindResponse& r), (p, r))
};
#undef SPY_ON

using C = TVelmoranTS3;

// call makes one library call, and array_form names the Spy override that must be its only
// recorded call.
struct Case {
  std::function<void(C&)> call;
  std::string line;        // exactly what goes out, without the terminator
  std::string array_form;  // the array method that must have run
};

// All cases share one session. Counting the lines before and after each call requires exactly one
// new line, and clearing calls first requires that exactly the named array form ran, once.
void ExpectLines(const std::vector<Case>& cases) {
  SessionOf<Spy> s;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.line);
    s.c.calls.clear();
    const std::size_t before = s.server.Lines().size();
    k.call(s.c);
    const std::vector<std::string> lines = s.server.Lines();
    // ASSERT, so a call that sent nothing does not go on to compare lines.back() with an older
    // line.
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_EQ(lines.back(), k.line);
    EXPECT_EQ(s.c.calls, std::vector<std::string>{k.array_form});
  }
}

// Two permissions of every family: ids 8470 and 8475, or the string ids "b_x y" (a blank
// that must go out as "\s") and "i_z"; values 1 and -75; negated false, true; skip true, false.
const Ids kIds{8470, 8475};
// "b_x y" holds a blank that must leave as \s. "i_z" needs no escaping.
const Sids kSids{"b_x y", "i_z"};
// -75 shows that negative values are sent as signed numbers.
const Ids kValues{1, -75};
const Bits kNegated{false, true};
// Skip runs opposite to negated, true then false against false then true, so swapping the two
// columns in a line would change the expected text.
const Bits kSkip{true, false};

// Every add and delete form of the six families, by numeric id and by string id, as a batch, as a
// single permission, and as an empty batch. Batch rows are joined by bars, with the target only in
// the first row. Booleans become 0 and 1.
TEST(PermissionFamilies, EveryEditFormSendsItsLine) {
  // Empty arrays give a line holding just the command, the target and a trailing blank, such as
  // "servergroupdelperm sgid=5 ".
  const Ids no_ids;
  const Sids no_sids;
  ExpectLines({
      // server group: permvalue, permnegated, permskip
      {[](C& c) { c.ServerGroupAddPerm(5, kIds, kValues, kNegated, kSkip); },
       "servergroupaddperm sgid=5 permid=8470 permvalue=1 permnegated=0 permskip=1|"
       "permid=8475 permvalue=-75 permnegated=1 permskip=0",
       "ServerGroupAddPerm"},
      {[](C& c) { c.ServerGroupAddPermBySID(5, kSids, kValues, kNegated, kSkip); },
       "servergroupaddperm sgid=5 permsid=b_x\\sy permvalue=1 permnegated=0 permskip=1|"
       "permsid=i_z permvalue=-75 permnegated=1 permskip=0",
       "ServerGroupAddPermBySID"},
      {[](C& c) { c.ServerGroupAddPerm(5, 8470, -75, true, false); },
       "servergroupaddperm sgid=5 permid=8470 permvalue=-75 permnegated=1 permskip=0", "ServerGroupAddPerm"},
      {[](C& c) { c.ServerGroupAddPermBySID(5, "b_x y", 1, false, true); },
       "servergroupaddperm sgid=5 permsid=b_x\\sy permvalue=1 permnegated=0 permskip=1", "ServerGroupAddPermBySID"},
      {[&](C& c) { c.ServerGroupAddPerm(5, no_ids, {}, Bits{}, Bits{}); }, "servergroupaddperm sgid=5 ",
       "ServerGroupAddPerm"},
      {[](C& c) { c.ServerGroupDelPerm(5, kIds); }, "servergroupdelperm sgid=5 permid=8470|permid=8475",
       "ServerGroupDelPerm"},
      {[](C& c) { c.ServerGroupDelPermBySID(5, kSids); }, "servergroupdelperm sgid=5 permsid=b_x\\sy|permsid=i_z",
       "ServerGroupDelPermBySID"},
      {[](C& c) { c.ServerGroupDelPerm(5, 8470); }, "servergroupdelperm sgid=5 permid=8470", "ServerGroupDelPerm"},
      {[](C& c) { c.ServerGroupDelPermBySID(5, "b_x y"); }, "servergroupdelperm sgid=5 permsid=b_x\\sy",
       "ServerGroupDelPermBySID"},
      {[&](C& c) { c.ServerGroupDelPermBySID(5, no_sids); }, "servergroupdelperm sgid=5 ", "ServerGroupDelPermBySID"},

      // server-group type: the same value fields, an 8-bit target
      {[](C& c) { c.ServerGroupAutoAddPerm(255, kIds, kValues, kNegated, kSkip); },
       "servergroupautoaddperm sgtype=255 permid=8470 permvalue=1 permnegated=0 permskip=1|"
       "permid=8475 permvalue=-75 permnegated=1 permskip=0",
       "ServerGroupAutoAddPerm"},
      {[](C& c) { c.ServerGroupAutoAddPermBySID(45, kSids, kValues, kNegated, kSkip); },
       "servergroupautoaddperm sgtype=45 permsid=b_x\\sy permvalue=1 permnegated=0 permskip=1|"
       "permsid=i_z permvalue=-75 permnegated=1 permskip=0",
       "ServerGroupAutoAddPermBySID"},
      {[](C& c) { c.ServerGroupAutoAddPerm(45, 8470, -75, true, false); },
       "servergroupautoaddperm sgtype=45 permid=8470 permvalue=-75 permnegated=1 permskip=0", "ServerGroupAutoAddPerm"},
      {[](C& c) { c.ServerGroupAutoAddPermBySID(45, "b_x y", 1, false, true); },
       "servergroupautoaddperm sgtype=45 permsid=b_x\\sy permvalue=1 permnegated=0 permskip=1",
       "ServerGroupAutoAddPermBySID"},
      {[&](C& c) { c.ServerGroupAutoAddPermBySID(0, no_sids, {}, Bits{}, Bits{}); }, "servergroupautoaddperm sgtype=0 ",
       "ServerGroupAutoAddPermBySID"},
      {[](C& c) { c.ServerGroupAutoDelPerm(45, kIds); }, "servergroupautodelperm sgtype=45 permid=8470|permid=8475",
       "ServerGroupAutoDelPerm"},
      {[](C& c) { c.ServerGroupAutoDelPermBySID(45, kSids); },
       "servergroupautodelperm sgtype=45 permsid=b_x\\sy|permsid=i_z", "ServerGroupAutoDelPermBySID"},
      {[](C& c) { c.ServerGroupAutoDelPerm(45, 8470); }, "servergroupautodelperm sgtype=45 permid=8470",
       "ServerGroupAutoDelPerm"},
      {[](C& c) { c.ServerGroupAutoDelPermBySID(45, "b_x y"); }, "servergroupautodelperm sgtype=45 permsid=b_x\\sy",
       "ServerGroupAutoDelPermBySID"},
      {[&](C& c) { c.ServerGroupAutoDelPerm(45, no_ids); }, "servergroupautodelperm sgtype=45 ",
       "ServerGroupAutoDelPerm"},

      // channel group: permvalue only
      {[](C& c) { c.ChannelGroupAddPerm(9, kIds, kValues); },
       "channelgroupaddperm cgid=9 permid=8470 permvalue=1|permid=8475 permvalue=-75", "ChannelGroupAddPerm"},
      {[](C& c) { c.ChannelGroupAddPermBySID(9, kSids, kValues); },
       "channelgroupaddperm cgid=9 permsid=b_x\\sy permvalue=1|permsid=i_z permvalue=-75", "ChannelGroupAddPermBySID"},
      {[](C& c) { c.ChannelGroupAddPerm(9, 8470, -75); }, "channelgroupaddperm cgid=9 permid=8470 permvalue=-75",
       "ChannelGroupAddPerm"},
      {[](C& c) { c.ChannelGroupAddPermBySID(9, "b_x y", 1); },
       "channelgroupaddperm cgid=9 permsid=b_x\\sy permvalue=1", "ChannelGroupAddPermBySID"},
      {[&](C& c) { c.ChannelGroupAddPerm(9, no_ids, Ids{}); }, "channelgroupaddperm cgid=9 ", "ChannelGroupAddPerm"},
      {[](C& c) { c.ChannelGroupDelPerm(9, kIds); }, "channelgroupdelperm cgid=9 permid=8470|permid=8475",
       "ChannelGroupDelPerm"},
      {[](C& c) { c.ChannelGroupDelPermBySID(9, kSids); }, "channelgroupdelperm cgid=9 permsid=b_x\\sy|permsid=i_z",
       "ChannelGroupDelPermBySID"},
      {[](C& c) { c.ChannelGroupDelPerm(9, 8470); }, "channelgroupdelperm cgid=9 permid=8470", "ChannelGroupDelPerm"},
      {[](C& c) { c.ChannelGroupDelPermBySID(9, "b_x y"); }, "channelgroupdelperm cgid=9 permsid=b_x\\sy",
       "ChannelGroupDelPermBySID"},
      {[&](C& c) { c.ChannelGroupDelPermBySID(9, no_sids); }, "channelgroupdelperm cgid=9 ",
       "ChannelGroupDelPermBySID"},

      // channel: permvalue only
      {[](C& c) { c.ChannelAddPerm(3, kIds, kValues); },
       "channeladdperm cid=3 permid=8470 permvalue=1|permid=8475 permvalue=-75", "ChannelAddPerm"},
      {[](C& c) { c.ChannelAddPermBySID(3, kSids, kValues); },
       "channeladdperm cid=3 permsid=b_x\\sy permvalue=1|permsid=i_z permvalue=-75", "ChannelAddPermBySID"},
      {[](C& c) { c.ChannelAddPerm(3, 8470, -75); }, "channeladdperm cid=3 permid=8470 permvalue=-75",
       "ChannelAddPerm"},
      {[](C& c) { c.ChannelAddPermBySID(3, "b_x y", 1); }, "channeladdperm cid=3 permsid=b_x\\sy permvalue=1",
       "ChannelAddPermBySID"},
      {[&](C& c) { c.ChannelAddPermBySID(3, no_sids, Ids{}); }, "channeladdperm cid=3 ", "ChannelAddPermBySID"},
      {[](C& c) { c.ChannelDelPerm(3, kIds); }, "channeldelperm cid=3 permid=8470|permid=8475", "ChannelDelPerm"},
      {[](C& c) { c.ChannelDelPermBySID(3, kSids); }, "channeldelperm cid=3 permsid=b_x\\sy|permsid=i_z",
       "ChannelDelPermBySID"},
      {[](C& c) { c.ChannelDelPerm(3, 8470); }, "channeldelperm cid=3 permid=8470", "ChannelDelPerm"},
      {[](C& c) { c.ChannelDelPermBySID(3, "b_x y"); }, "channeldelperm cid=3 permsid=b_x\\sy", "ChannelDelPermBySID"},
      {[&](C& c) { c.ChannelDelPerm(3, no_ids); }, "channeldelperm cid=3 ", "ChannelDelPerm"},

      // client: permvalue and permskip, never permnegated
      {[](C& c) { c.ClientAddPerm(16, kIds, kValues, kSkip); },
       "clientaddperm cldbid=16 permid=8470 permvalue=1 permskip=1|permid=8475 permvalue=-75 permskip=0",
       "ClientAddPerm"},
      {[](C& c) { c.ClientAddPermBySID(16, kSids, kValues, kSkip); },
       "clientaddperm cldbid=16 permsid=b_x\\sy permvalue=1 permskip=1|permsid=i_z permvalue=-75 permskip=0",
       "ClientAddPermBySID"},
      {[](C& c) { c.ClientAddPerm(16, 8470, -75, false); },
       "clientaddperm cldbid=16 permid=8470 permvalue=-75 permskip=0", "ClientAddPerm"},
      {[](C& c) { c.ClientAddPermBySID(16, "b_x y", 1, true); },
       "clientaddperm cldbid=16 permsid=b_x\\sy permvalue=1 permskip=1", "ClientAddPermBySID"},
      {[&](C& c) { c.ClientAddPerm(16, no_ids, Ids{}, Bits{}); }, "clientaddperm cldbid=16 ", "ClientAddPerm"},
      {[](C& c) { c.ClientDelPerm(16, kIds); }, "clientdelperm cldbid=16 permid=8470|permid=8475", "ClientDelPerm"},
      {[](C& c) { c.ClientDelPermBySID(16, kSids); }, "clientdelperm cldbid=16 permsid=b_x\\sy|permsid=i_z",
       "ClientDelPermBySID"},
      {[](C& c) { c.ClientDelPerm(16, 8470); }, "clientdelperm cldbid=16 permid=8470", "ClientDelPerm"},
      {[](C& c) { c.ClientDelPermBySID(16, "b_x y"); }, "clientdelperm cldbid=16 permsid=b_x\\sy",
       "ClientDelPermBySID"},
      {[&](C& c) { c.ClientDelPermBySID(16, no_sids); }, "clientdelperm cldbid=16 ", "ClientDelPermBySID"},

      // client within a channel: cid before cldbid, permvalue only
      {[](C& c) { c.ChannelClientAddPerm(3, 16, kIds, kValues); },
       "channelclientaddperm cid=3 cldbid=16 permid=8470 permvalue=1|permid=8475 permvalue=-75",
       "ChannelClientAddPerm"},
      {[](C& c) { c.ChannelClientAddPermBySID(3, 16, kSids, kValues); },
       "channelclientaddperm cid=3 cldbid=16 permsid=b_x\\sy permvalue=1|permsid=i_z permvalue=-75",
       "ChannelClientAddPermBySID"},
      {[](C& c) { c.ChannelClientAddPerm(3, 16, 8470, -75); },
       "channelclientaddperm cid=3 cldbid=16 permid=8470 permvalue=-75", "ChannelClientAddPerm"},
      {[](C& c) { c.ChannelClientAddPermBySID(3, 16, "b_x y", 1); },
       "channelclientaddperm cid=3 cldbid=16 permsid=b_x\\sy permvalue=1", "ChannelClientAddPermBySID"},
      {[&](C& c) { c.ChannelClientAddPermBySID(3, 16, no_sids, Ids{}); }, "channelclientaddperm cid=3 cldbid=16 ",
       "ChannelClientAddPermBySID"},
      {[](C& c) { c.ChannelClientDelPerm(3, 16, kIds); },
       "channelclientdelperm cid=3 cldbid=16 permid=8470|permid=8475", "ChannelClientDelPerm"},
      {[](C& c) { c.ChannelClientDelPermBySID(3, 16, kSids); },
       "channelclientdelperm cid=3 cldbid=16 permsid=b_x\\sy|permsid=i_z", "ChannelClientDelPermBySID"},
      {[](C& c) { c.ChannelClientDelPerm(3, 16, 8470); }, "channelclientdelperm cid=3 cldbid=16 permid=8470",
       "ChannelClientDelPerm"},
      {[](C& c) { c.ChannelClientDelPermBySID(3, 16, "b_x y"); },
       "channelclientdelperm cid=3 cldbid=16 permsid=b_x\\sy", "ChannelClientDelPermBySID"},
      {[&](C& c) { c.ChannelClientDelPerm(3, 16, no_ids); }, "channelclientdelperm cid=3 cldbid=16 ",
       "ChannelClientDelPerm"},
  });
}

// The lines shown as examples for these commands, byte for byte with their terminators.
TEST(PermissionFamilies, DocumentedExampleLines) {
  // Received() returns the raw bytes sent, so the terminator after each command is checked as
  // well.
  Session s;
  // Values 1 and 75 with negated false and true give permnegated=0 then 1. Both skip entries are
  // false.
  s.c.ServerGroupAddPerm(5, Ids{8470, 8475}, Ids{1, 75}, Bits{false, true}, Bits{false, false});
  // The one-permission string form sends a single permsid row, with skip true written as
  // permskip=1.
  s.c.ClientAddPermBySID(16, "b_virtualserver_create", 1, true);
  s.c.ChannelClientDelPerm(3, 16, Ids{8470, 8475});
  // An 8-bit type target of 45, with two string ids and skip only on the second row.
  s.c.ServerGroupAutoAddPermBySID(45, Sids{"b_virtualserver_create", "b_virtualserver_delete"}, Ids{1, 1},
                                  Bits{false, false}, Bits{false, true});
  // The client family has no negated column: permskip follows the value, and permskip=1 goes on
  // the first row only.
  s.c.ClientAddPerm(16, Ids{8470, 8475}, Ids{1, 75}, Bits{true, false});
  EXPECT_EQ(s.server.Received(),
            "servergroupaddperm sgid=5 permid=8470 permvalue=1 permnegated=0 permskip=0|permid=8475 permvalue=75 "
            "permnegated=1 permskip=0\n\r"
            "clientaddperm cldbid=16 permsid=b_virtualserver_create permvalue=1 permskip=1\n\r"
            "channelclientdelperm cid=3 cldbid=16 permid=8470|permid=8475\n\r"
            "servergroupautoaddperm sgtype=45 permsid=b_virtualserver_create permvalue=1 permnegated=0 "
            "permskip=0|permsid=b_virtualserver_delete permvalue=1 permnegated=0 permskip=1\n\r"
            "clientaddperm cldbid=16 permid=8470 permvalue=1 permskip=1|permid=8475 permvalue=75 permskip=0\n\r");
}

// A value array shorter than the ids would be read past its end: refused before sending. A
// longer one sends its first entries.
TEST(PermissionFamilies, ShorterValueArraysAreRefusedLongerOnesSendTheirFirstEntries) {
  // Each refused call throws std::invalid_argument, and nothing reaches the server. Arrays longer
  // than the ids send only their first entries, so the extra value 3 and the extra skip bit never
  // appear.
  Session s;
  const Ids one{1}, three{1, 2, 3};
  const Bits bit{true}, bits3{true, false, true};
  // Each entry has one array too short for two ids: values, negated or skip.
  const std::vector<std::function<void()>> refused = {
      [&] { s.c.ServerGroupAddPerm(5, kIds, one, kNegated, kSkip); },
      [&] { s.c.ServerGroupAddPerm(5, kIds, kValues, bit, kSkip); },
      [&] { s.c.ChannelGroupAddPerm(9, kIds, one); },
      [&] { s.c.ChannelAddPermBySID(3, kSids, one); },
      [&] { s.c.ClientAddPerm(16, kIds, kValues, bit); },
      [&] { s.c.ClientAddPermBySID(16, kSids, one, kSkip); },
      [&] { s.c.ChannelClientAddPerm(3, 16, kIds, one); },
  };
  for (std::size_t i = 0; i < refused.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_THROW(refused[i](), std::invalid_argument);
  }
  // An empty Received() shows that the length check runs before any byte is written.
  EXPECT_EQ(s.server.Received(), "");
  // bits3 has three skip entries. Only the first two, true and false, are sent.
  s.c.ServerGroupAddPermBySID(5, kSids, kValues, kNegated, bits3);
  s.c.ServerGroupAutoAddPerm(1, kIds, three, kNegated, kSkip);
  s.c.ChannelGroupAddPermBySID(9, kSids, three);
  // Values with no ids give the bare target line. The refusal applies only to arrays shorter than
  // the ids, and one value is not shorter than zero ids.
  s.c.ChannelClientAddPerm(3, 16, Ids{}, one);  // values without any id
  EXPECT_EQ(s.server.Received(),
            "servergroupaddperm sgid=5 permsid=b_x\\sy permvalue=1 permnegated=0 permskip=1|permsid=i_z permvalue=-75 "
            "permnegated=1 permskip=0\n\r"
            "servergroupautoaddperm sgtype=1 permid=8470 permvalue=1 permnegated=0 permskip=1|permid=8475 permvalue=2 "
            "permnegated=1 permskip=0\n\r"
            "channelgroupaddperm cgid=9 permsid=b_x\\sy permvalue=1|permsid=i_z permvalue=2\n\r"
            "channelclientaddperm cid=3 cldbid=16 \n\r");
}

// 500 permissions with values 0 to -499 are sent as one line with 499 bar separators, so a large
// batch is never split into several commands.
TEST(PermissionFamilies, LargeBatchGoesOutAsOneLine) {
  Session s;
  Ids ids, values;
  for (int i = 0; i < 500; ++i) {
    ids.push_back(i);
    values.push_back(-i);
  }
  s.c.ChannelAddPerm(7, ids, values);
  const std::vector<std::string> lines = s.server.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(std::count(lines[0].begin(), lines[0].end(), '|'), 499);
  // The final row holds id 499 and value -499, the last pair pushed.
  EXPECT_TRUE(lines[0].ends_with("|permid=499 permvalue=-499"));
}

// An error reply to a delete surfaces as TTS3Error from the one-permission overload.
TEST(PermissionFamilies, RefusedEditRaises) {
  Session s;
  s.server.On("clientdelperm", ErrorReply(2568, "insufficient\\sclient\\spermissions", 0));
  EXPECT_THROW(s.c.ClientDelPerm(16, 8470), TTS3Error);
}

// ---- Permission lists ----

TEST(PermissionLists, EveryListSendsTargetsThenOptionAndFillsTheRequestedIdColumn) {
  // The by-id reply sets every column in both rows. The by-sid reply has permnegated=2, and its
  // second row sets only permsid, to exercise defaults.
  const std::string by_id =
      "permid=1 permvalue=1 permnegated=0 permskip=0|permid=2 permvalue=-1 permnegated=1 permskip=0";
  const std::string by_sid = "permsid=b_a\\sb permvalue=5 permnegated=2 permskip=1|permsid=i_c";
  struct List {
    std::function<void(TVelmoranTS3&, bool, TGenericPermListResponse&)> call;
    std::string line;
  };
  // Each list's expected line is the command with its target parameters and no option. The option
  // is added after the targets.
  const List lists[] = {
      {[](C& c, bool sid, TGenericPermListResponse& r) { c.ServerGroupPermList(5, sid, r); },
       "servergrouppermlist sgid=5"},
      {[](C& c, bool sid, TGenericPermListResponse& r) { c.ChannelGroupPermList(9, sid, r); },
       "channelgrouppermlist cgid=9"},
      {[](C& c, bool sid, TGenericPermListResponse& r) { c.ChannelPermList(3, sid, r); }, "channelpermlist cid=3"},
      {[](C& c, bool sid, TGenericPermListResponse& r) { c.ClientPermList(16, sid, r); }, "clientpermlist cldbid=16"},
      {[](C& c, bool sid, TGenericPermListResponse& r) { c.ChannelClientPermList(3, 16, sid, r); },
       "channelclientpermlist cid=3 cldbid=16"},
  };
  // A fresh session per list, so its two lines alone make up Lines() at the end.
  for (const List& list : lists) {
    SCOPED_TRACE(list.line);
    Session s;
    // Replies are registered under the full line, with and without " -permsid", so the option
    // decides which of the two replies the call gets.
    s.server.On(list.line, DataReply(by_id));
    s.server.On(list.line + " -permsid", DataReply(by_sid));

    TGenericPermListResponse r;
    // A by-id call fills permid and the value columns but leaves permsid alone, so the preset
    // "kept" survives.
    r.permsid = {"kept"};
    list.call(s.c, false, r);
    EXPECT_EQ(r.permid, (Ids{1, 2}));
    EXPECT_EQ(r.permvalue, (Ids{1, -1}));
    EXPECT_EQ(r.permnegated, (Bits{false, true}));
    EXPECT_EQ(r.permskip, (Bits{false, false}));
    EXPECT_EQ(r.permsid, Sids{"kept"});

    // With the option, permsid replaces "kept", and the value columns are refilled from the by-sid
    // rows.
    list.call(s.c, true, r);
    EXPECT_EQ(r.permsid, (Sids{"b_a b", "i_c"}));
    EXPECT_EQ(r.permvalue, (Ids{5, -1}));            // absent: -1
    EXPECT_EQ(r.permnegated, (Bits{false, false}));  // 2 is not 1
    EXPECT_EQ(r.permskip, (Bits{true, false}));      // absent: false
    EXPECT_EQ(r.permid, (Ids{1, 2}));                // left from the first call
    EXPECT_EQ(s.server.Lines(), (Sids{list.line, list.line + " -permsid"}));
  }
}

// Queued replies are used in order: first a refusal, then the empty-result error.
TEST(PermissionLists, RefusedListLeavesTheRecordAndAnEmptyResultGivesNoRows) {
  Session s;
  s.server.Queue(ErrorReply(2568, "insufficient\\sclient\\spermissions", 0));
  s.server.Queue(ErrorReply(1281, "database\\sempty\\sresult\\sset"));
  s.c.ResolvePermissionNames = false;
  TGenericPermListResponse r;
  r.permid = {7};
  r.permvalue = {8};
  // The refusal throws and leaves both preset columns untouched.
  EXPECT_THROW(s.c.ChannelPermList(3, false, r), TTS3Error);
  EXPECT_EQ(r.permid, Ids{7});
  EXPECT_EQ(r.permvalue, Ids{8});

  // With IgnoreEmptyResult set, the empty result clears the four by-id columns. permsid, which a
  // by-id call does not fill, keeps "kept".
  s.c.IgnoreEmptyResult = true;
  r.permsid = {"kept"};
  s.c.ChannelPermList(3, false, r);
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
    // The bar goes between rows only, so there is none before the first row.
    if (i) rows += '|';
    rows += "permid=" + std::to_string(i) + " permname=p_" + std::to_string(i) + " permdesc=d\\s" + std::to_string(i);
  }
  return rows;
}

// Only the run of group_id_end rows at the front of the reply goes into group_id_end. Every later
// row is a permission row.
TEST(PermissionCatalogue, PermissionListSplitsTheLeadingGroupRowsOff) {
  struct Reply {
    std::string data;
    Ids group_id_end;
    std::size_t permissions;
  };
  // Five cases: three groups then 200 permissions, groups only, and an empty reply. Then
  // "Group_id_end" with a capital G, which is not a group row and so makes three permission rows.
  // Last, a group_id_end row after a permission row, which counts as a second permission row.
  const Reply replies[] = {
      {"group_id_end=256|group_id_end=512|group_id_end=768|" + PermissionRows(200), {256, 512, 768}, 200},
      {"group_id_end=256|group_id_end=512", {256, 512}, 0},
      {"", {}, 0},
      {"Group_id_end=256|" + PermissionRows(2), {}, 3},  // another case is a permission row
      {PermissionRows(1) + "|group_id_end=256", {}, 2},  // only the front run counts
  };
  // One session answers every case in turn from the queue, so the replies must be consumed in the
  // order they are queued.
  Session s;
  for (const Reply& reply : replies) {
    // The first 40 characters are enough to tell the cases apart in a failure message.
    SCOPED_TRACE(reply.data.substr(0, 40));
    s.server.Queue(DataReply(reply.data));
    TPermissionListResponse r;
    s.c.PermissionList(true, r);
    EXPECT_EQ(r.group_id_end, reply.group_id_end);
    EXPECT_EQ(r.permid.size(), reply.permissions);
    EXPECT_EQ(r.permname.size(), reply.permissions);
    EXPECT_EQ(r.permdesc.size(), reply.permissions);
  }
  // The first call, with the flag true, sent "permissionlist -new".
  EXPECT_EQ(s.server.Lines().front(), "permissionlist -new");

  // The flag is false here, so the line has no option. The leading group row is still split off,
  // leaving exactly 200 permission rows.
  s.server.Queue(DataReply("group_id_end=1|" + PermissionRows(200)));
  TPermissionListResponse r;
  s.c.PermissionList(false, r);
  EXPECT_EQ(s.server.Lines().back(), "permissionlist");
  ASSERT_EQ(r.permid.size(), 200u);
  EXPECT_EQ(r.permid[199], 199);
  EXPECT_EQ(r.permname[0], "p_0");
  // d\s199 unescapes to "d 199".
  EXPECT_EQ(r.permdesc[199], "d 199");
}

// The batch lookups, with their one-item and empty forms. Each single-item overload must route
// through its array form. PermOverview without ids sends permid=0, while an empty id array sends
// only the trailing blank.
TEST(PermissionCatalogue, BatchCommandsSendTheirLines) {
  const Ids no_ids;
  const Sids no_sids;
  TPermIDGetByNameResponse byname;
  TPermOverviewResponse overview;
  TPermFindResponse find;
  ExpectLines({
      {[&](C& c) {
         c.PermIDGetByName(Sids{"b_a", "i b"}, byname);
       },
       "permidgetbyname permsid=b_a|permsid=i\\sb", "PermIDGetByName"},
      {[&](C& c) { c.PermIDGetByName("i b", byname); }, "permidgetbyname permsid=i\\sb", "PermIDGetByName"},
      {[&](C& c) { c.PermIDGetByName(no_sids, byname); }, "permidgetbyname ", "PermIDGetByName"},
      {[&](C& c) {
         c.PermOverview(3, 16, Ids{1, -2}, overview);
       },
       "permoverview cid=3 cldbid=16 permid=1|permid=-2", "PermOverview"},
      {[&](C& c) { c.PermOverview(3, 16, 4353, overview); }, "permoverview cid=3 cldbid=16 permid=4353",
       "PermOverview"},
      {[&](C& c) { c.PermOverview(3, 16, overview); }, "permoverview cid=3 cldbid=16 permid=0", "PermOverview"},
      {[&](C& c) { c.PermOverview(3, 16, no_ids, overview); }, "permoverview cid=3 cldbid=16 ", "PermOverview"},
      {[&](C& c) {
         c.PermOverviewBySID(3, 16, Sids{"a b", "c"}, overview);
       },
       "permoverview cid=3 cldbid=16 permsid=a\\sb|permsid=c", "PermOverviewBySID"},
      {[&](C& c) { c.PermOverviewBySID(3, 16, "a b", overview); }, "permoverview cid=3 cldbid=16 permsid=a\\sb",
       "PermOverviewBySID"},
      {[&](C& c) {
         c.PermFind(Ids{4353, 8470}, find);
       },
       "permfind permid=4353|permid=8470", "PermFind"},
      {[&](C& c) { c.PermFind(4353, find); }, "permfind permid=4353", "PermFind"},
      {[&](C& c) {
         // The bar in "i|y" goes out as \p, so it stays inside one value instead of starting a new
         // row.
         c.PermFindBySID(Sids{"b x", "i|y"}, find);
       },
       "permfind permsid=b\\sx|permsid=i\\py", "PermFindBySID"},
      {[&](C& c) { c.PermFindBySID("b x", find); }, "permfind permsid=b\\sx", "PermFindBySID"},
      {[&](C& c) { c.PermFindBySID(no_sids, find); }, "permfind ", "PermFindBySID"},
  });
}

// Each lookup gets a scripted reply whose rows are read column by column. Missing cells default,
// and flag cells other than 1 read as false.
TEST(PermissionCatalogue, ListRepliesFillEveryColumn) {
  Session s;
  // The second row of the permidgetbyname reply has no permid, so that cell reads as -1.
  s.server.On("permidgetbyname", DataReply("permsid=b_a permid=4353|permsid=i\\sb"));
  // s=2 in the second overview row reads as false, because only 1 is true.
  s.server.On("permoverview", DataReply("t=0 id1=2 id2=0 p=4353 v=1 n=0 s=1|t=1 id1=5 id2=3 p=8470 v=-75 n=1 s=2"));
  s.server.On("permfind", DataReply("t=0 id1=6 id2=0 p=4353"));

  TPermIDGetByNameResponse byname;
  s.c.PermIDGetByName(Sids{"b_a", "i b"}, byname);
  EXPECT_EQ(byname.permsid, (Sids{"b_a", "i b"}));
  EXPECT_EQ(byname.permid, (Ids{4353, -1}));

  TPermOverviewResponse o;
  s.c.PermOverview(3, 16, o);
  EXPECT_EQ(o.t, (Ids{0, 1}));
  EXPECT_EQ(o.id1, (Ids{2, 5}));
  EXPECT_EQ(o.id2, (Ids{0, 3}));
  EXPECT_EQ(o.p, (Ids{4353, 8470}));
  EXPECT_EQ(o.v, (Ids{1, -75}));
  EXPECT_EQ(o.n, (Bits{false, true}));
  EXPECT_EQ(o.s, (Bits{true, false}));

  TPermFindResponse f;
  // The preset three entries are replaced by the reply's single row, not appended to.
  f.t = {9, 9, 9};
  s.c.PermFind(4353, f);
  EXPECT_EQ(f.t, Ids{0});
  EXPECT_EQ(f.id1, Ids{6});
  EXPECT_EQ(f.id2, Ids{0});
  EXPECT_EQ(f.p, Ids{4353});
}

// Four queued replies: a token, two refusals (one for PermReset, one for PermissionList) and an OK
// with no data. Refusals leave the token and the group list untouched, while a success with no
// token clears the token to "".
TEST(PermissionCatalogue, PermResetReadsTheTokenAndARefusalLeavesEverything) {
  Session s;
  // ab\/c\sd unescapes to "ab/c d".
  s.server.Queue(DataReply("token=ab\\/c\\sd"));
  s.server.Queue(ErrorReply(2568, "insufficient\\sclient\\spermissions", 0));
  s.server.Queue(ErrorReply(2568, "insufficient\\sclient\\spermissions", 0));
  s.server.Queue(OkReply());
  s.c.ResolvePermissionNames = false;
  std::string token;
  s.c.PermReset(token);
  EXPECT_EQ(token, "ab/c d");
  EXPECT_EQ(s.server.Lines().back(), "permreset");

  // The refused reset throws and keeps the token from the first call.
  EXPECT_THROW(s.c.PermReset(token), TTS3Error);
  EXPECT_EQ(token, "ab/c d");
  TPermissionListResponse list;
  list.group_id_end = {1};
  EXPECT_THROW(s.c.PermissionList(true, list), TTS3Error);
  EXPECT_EQ(list.group_id_end, Ids{1});

  // This call succeeds but carries no token, so the token is emptied, unlike the refused call
  // above.
  s.c.PermReset(token);  // no data line
  EXPECT_EQ(token, "");
}

}  // namespace
}  // namespace velmoran
