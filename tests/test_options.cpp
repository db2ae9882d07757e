// The forms that take an options struct: each sends the line of its Boolean form, by calling
// that form's virtual member with the flags it names, into the caller's record.
#include <gtest/gtest.h>
#include <velmoran/VelmoranTS3A.h>

#include <functional>
#include <string>
#include <vector>

#include "scripted_server.h"
#include "session.h"

namespace velmoran {
namespace {

using testing::DataReply;
using testing::SessionOf;
using Flags = std::vector<bool>;

// Records each call of a Boolean form (its flags and the record it was given), then runs it.
// The overrides are private: the options forms are called through a TVelmoranTS3&.
class BooleanFormSpy : public TVelmoranTS3 {
 public:
  using TVelmoranTS3::TVelmoranTS3;
  // form is the Boolean form's name, flags are its option arguments in parameter order, and record
  // is the address of the response it was given, or nullptr for Use and UseByPort.
  struct Call {
    std::string form;
    Flags flags;
    const void* record;
  };
  // Cleared by the test before each options-form call, so it then holds only the calls that one
  // options form made.
  std::vector<Call> calls;

 private:
  using I64 = std::int64_t;
  // Each override records first and then calls the base form, so the line still reaches the fake
  // server and the test can compare it.
  void ServerList(bool a, bool b, bool c, bool d, TServerListResponse& r) override {
    calls.push_back({"ServerList", {a, b, c, d}, &r});
    TVelmoranTS3::ServerList(a, b, c, d, r);
  }
  void ChannelList(bool a, bool b, bool c, bool d, bool e, bool f, TChannelListResponse& r) override {
    calls.push_back({"ChannelList", {a, b, c, d, e, f}, &r});
    TVelmoranTS3::ChannelList(a, b, c, d, e, f, r);
  }
  void ClientList(bool a, bool b, bool c, bool d, bool e, bool f, bool g, bool h, bool i, bool j,
                  TClientListResponse& r) override {
    calls.push_back({"ClientList", {a, b, c, d, e, f, g, h, i, j}, &r});
    TVelmoranTS3::ClientList(a, b, c, d, e, f, g, h, i, j, r);
  }
  // Only the option flag is recorded. The group id and other non-flag arguments are fixed in
  // kCommands and not checked here.
  void ServerGroupClientList(I64 sgid, bool a, TServerGroupClientListResponse& r) override {
    calls.push_back({"ServerGroupClientList", {a}, &r});
    TVelmoranTS3::ServerGroupClientList(sgid, a, r);
  }
  void ClientDBList(I64 start, I64 duration, bool a, TClientDBListResponse& r) override {
    calls.push_back({"ClientDBList", {a}, &r});
    TVelmoranTS3::ClientDBList(start, duration, a, r);
  }
  void ClientDBFind(const std::string& pattern, bool a, TClientDBFindResponse& r) override {
    calls.push_back({"ClientDBFind", {a}, &r});
    TVelmoranTS3::ClientDBFind(pattern, a, r);
  }
  void PermissionList(bool a, TPermissionListResponse& r) override {
    calls.push_back({"PermissionList", {a}, &r});
    TVelmoranTS3::PermissionList(a, r);
  }
  void ServerGroupPermList(I64 id, bool a, TGenericPermListResponse& r) override {
    calls.push_back({"ServerGroupPermList", {a}, &r});
    TVelmoranTS3::ServerGroupPermList(id, a, r);
  }
  void ChannelGroupPermList(I64 id, bool a, TGenericPermListResponse& r) override {
    calls.push_back({"ChannelGroupPermList", {a}, &r});
    TVelmoranTS3::ChannelGroupPermList(id, a, r);
  }
  void ChannelPermList(I64 id, bool a, TGenericPermListResponse& r) override {
    calls.push_back({"ChannelPermList", {a}, &r});
    TVelmoranTS3::ChannelPermList(id, a, r);
  }
  void ClientPermList(I64 id, bool a, TGenericPermListResponse& r) override {
    calls.push_back({"ClientPermList", {a}, &r});
    TVelmoranTS3::ClientPermList(id, a, r);
  }
  void ChannelClientPermList(I64 cid, I64 cldbid, bool a, TGenericPermListResponse& r) override {
    calls.push_back({"ChannelClientPermList", {a}, &r});
    TVelmoranTS3::ChannelClientPermList(cid, cldbid, a, r);
  }
  // Use and UseByPort fill no record, so nullptr stands in the record slot, matching the nullptr
  // their lambdas return.
  void Use(I64 sid, bool a) override {
    calls.push_back({"Use", {a}, nullptr});
    TVelmoranTS3::Use(sid, a);
  }
  void UseByPort(std::uint16_t port, bool a) override {
    calls.push_back({"UseByPort", {a}, nullptr});
    TVelmoranTS3::UseByPort(port, a);
  }
};

// One record per response type, shared by the Boolean and options calls of a command. All five
// permission lists write into the same perms.
struct Records {
  TServerListResponse servers;
  TChannelListResponse channels;
  TClientListResponse clients;
  TServerGroupClientListResponse members;
  TClientDBListResponse page;
  TClientDBFindResponse found;
  TPermissionListResponse catalogue;
  TGenericPermListResponse perms;
};

// Calls one form of a command with the flags `f`, in option order; returns the record it filled.
using Form = std::function<const void*(TVelmoranTS3&, Records&, const Flags& f)>;

// One row of the table: the Boolean form's name, its flag count (which sets the size of the flag
// sets tried), and two callers that must send the same line.
struct Command {
  const char* form;   // the Boolean form's name
  std::size_t flags;  // its number of option flags
  Form boolean;
  Form options;  // the same flags, set by name
};

// Within each entry, both lambdas pass the same fixed ids, port or pattern, so the flags are the
// only difference between the two forms. C++20 requires designators in member order, so f[i] fills
// the i-th listed field, and the test checks that this is the i-th Boolean parameter.
const Command kCommands[] = {
    {"ServerList", 4,
     [](TVelmoranTS3& c, Records& r, const Flags& f) {
       // The Boolean form takes the flags positionally, f[0] to f[3], and returns the address of
       // the record it filled.
       c.ServerList(f[0], f[1], f[2], f[3], r.servers);
       return &r.servers;
     },
     [](TVelmoranTS3& c, Records& r, const Flags& f) {
       // The options form names each flag. The test expects the same four values to reach the
       // Boolean form's parameters in the same order.
       c.ServerList({.uid = f[0], .all = f[1], .short_ = f[2], .onlyoffline = f[3]}, r.servers);
       return &r.servers;
     }},
    {"ChannelList", 6,
     [](TVelmoranTS3& c, Records& r, const Flags& f) {
       c.ChannelList(f[0], f[1], f[2], f[3], f[4], f[5], r.channels);
       return &r.channels;
     },
     [](TVelmoranTS3& c, Records& r, const Flags& f) {
       // The six channel options are mapped to the six Boolean parameters by their order here.
       // Moving a designator moves which parameter it must match.
       c.ChannelList({.topic = f[0], .flags = f[1], .voice = f[2], .limits = f[3], .icon = f[4], .secondsempty = f[5]},
                     r.channels);
       return &r.channels;
     }},
    {"ClientList", 10,
     [](TVelmoranTS3& c, Records& r, const Flags& f) {
       c.ClientList(f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], r.clients);
       return &r.clients;
     },
     [](TVelmoranTS3& c, Records& r, const Flags& f) {
       // The ten client-list options, in the order the Boolean form takes them. uid is f[0] and
       // groups is f[4], which the second test below relies on.
       c.ClientList({.uid = f[0],
                     .away = f[1],
                     .voice = f[2],
                     .times = f[3],
                     .groups = f[4],
                     .info = f[5],
                     .icon = f[6],
                     .country = f[7],
                     .ip = f[8],
                     .badges = f[9]},
                    r.clients);
       return &r.clients;
     }},
    {"ServerGroupClientList", 1,
     [](TVelmoranTS3& c, Records& r, const Flags& f) {
       // Group id 7 is fixed for both forms, so only the names flag varies.
       c.ServerGroupClientList(7, f[0], r.members);
       return &r.members;
     },
     [](TVelmoranTS3& c, Records& r, const Flags& f) {
       c.ServerGroupClientList(7, {.names = f[0]}, r.members);
       return &r.members;
     }},
    {"ClientDBList", 1,
     [](TVelmoranTS3& c, Records& r, const Flags& f) {
       // start 25 and duration 50 are passed unchanged to both forms. Only the count flag differs
       // between runs.
       c.ClientDBList(25, 50, f[0], r.page);
       return &r.page;
     },
     [](TVelmoranTS3& c, Records& r, const Flags& f) {
       c.ClientDBList(25, 50, {.count = f[0]}, r.page);
       return &r.page;
     }},
    {"ClientDBFind", 1,
     [](TVelmoranTS3& c, Records& r, const Flags& f) {
       // The pattern holds a blank, and both forms send it through the same escaping because the
       // options form calls the Boolean one.
       c.ClientDBFind("an na", f[0], r.found);
       return &r.found;
     },
     [](TVelmoranTS3& c, Records& r, const Flags& f) {
       c.ClientDBFind("an na", {.uid = f[0]}, r.found);
       return &r.found;
     }},
    {"PermissionList", 1,
     [](TVelmoranTS3& c, Records& r, const Flags& f) {
       c.PermissionList(f[0], r.catalogue);
       return &r.catalogue;
     },
     [](TVelmoranTS3& c, Records& r, const Flags& f) {
       c.PermissionList({.new_ = f[0]}, r.catalogue);
       return &r.catalogue;
     }},
    {"ServerGroupPermList", 1,
     [](TVelmoranTS3& c, Records& r, const Flags& f) {
       // Group id 6 is fixed. The permsid flag is the only option of the permission lists.
       c.ServerGroupPermList(6, f[0], r.perms);
       return &r.perms;
     },
     [](TVelmoranTS3& c, Records& r, const Flags& f) {
       c.ServerGroupPermList(6, {.permsid = f[0]}, r.perms);
       return &r.perms;
     }},
    {"ChannelGroupPermList", 1,
     [](TVelmoranTS3& c, Records& r, const Flags& f) {
       c.ChannelGroupPermList(8, f[0], r.perms);
       return &r.perms;
     },
     [](TVelmoranTS3& c, Records& r, const Flags& f) {
       c.ChannelGroupPermList(8, {.permsid = f[0]}, r.perms);
       return &r.perms;
     }},
    {"ChannelPermList", 1,
     [](TVelmoranTS3& c, Records& r, const Flags& f) {
       c.ChannelPermList(3, f[0], r.perms);
       return &r.perms;
     },
     [](TVelmoranTS3& c, Records& r, const Flags& f) {
       c.ChannelPermList(3, {.permsid = f[0]}, r.perms);
       return &r.perms;
     }},
    {"ClientPermList", 1,
     [](TVelmoranTS3& c, Records& r, const Flags& f) {
       c.ClientPermList(16, f[0], r.perms);
       return &r.perms;
     },
     [](TVelmoranTS3& c, Records& r, const Flags& f) {
       c.ClientPermList(16, {.permsid = f[0]}, r.perms);
       return &r.perms;
     }},
    {"ChannelClientPermList", 1,
     [](TVelmoranTS3& c, Records& r, const Flags& f) {
       c.ChannelClientPermList(3, 16, f[0], r.perms);
       return &r.perms;
     },
     [](TVelmoranTS3& c, Records& r, const Flags& f) {
       c.ChannelClientPermList(3, 16, {.permsid = f[0]}, r.perms);
       return &r.perms;
     }},
    {"Use", 1,
     [](TVelmoranTS3& c, Records&, const Flags& f) -> const void* {
       c.Use(1, f[0]);
       return nullptr;
     },
     [](TVelmoranTS3& c, Records&, const Flags& f) -> const void* {
       c.Use(1, {.virtual_ = f[0]});
       return nullptr;
     }},
    {"UseByPort", 1,
     [](TVelmoranTS3& c, Records&, const Flags& f) -> const void* {
       // Port 9987 is fixed for both forms, so only the virtual_ flag differs.
       c.UseByPort(9987, f[0]);
       return nullptr;
     },
     [](TVelmoranTS3& c, Records&, const Flags& f) -> const void* {
       c.UseByPort(9987, {.virtual_ = f[0]});
       return nullptr;
     }},
};

// No flag, each flag alone, every flag.
std::vector<Flags> FlagSets(std::size_t n) {
  // The first set has every flag off. Each flag is then tried alone, and finally all flags
  // together: n=4 gives 1+4+1 = 6 sets.
  std::vector<Flags> sets{Flags(n, false)};
  for (std::size_t i = 0; i < n; ++i) {
    sets.emplace_back(n, false);
    sets.back()[i] = true;
  }
  // For n=1 the single-flag set already has every flag on, so the all-true set is added only when
  // n>1, which avoids a duplicate run.
  if (n > 1) sets.emplace_back(n, true);
  return sets;
}

// Spells the flags as a string, for example {true,false,true} as "101", for the trace label and
// for a readable comparison.
std::string Bits(const Flags& flags) {
  std::string bits;
  for (const bool on : flags) bits += on ? '1' : '0';
  return bits;
}

// For every command and flag set, the Boolean form is run first and its line kept. The options
// form must then send that same line, through exactly one call of the Boolean form, with the same
// flags and the same record.
TEST(OptionsForms, SendTheLineOfTheBooleanFormThroughItsVirtualMember) {
  SessionOf<BooleanFormSpy> s;
  // The spy's overrides are private, so the forms are called through a base reference. Virtual
  // dispatch still reaches the overrides.
  TVelmoranTS3& c = s.c;
  Records records;
  for (const Command& command : kCommands) {
    for (const Flags& flags : FlagSets(command.flags)) {
      SCOPED_TRACE(std::string(command.form) + " " + Bits(flags));
      // The Boolean form's line, read just below, is what the options form must send.
      command.boolean(c, records, flags);
      const std::string boolean_line = s.server.Lines().back();
      // Dropping the Boolean form's own recorded call leaves room for only what the options form
      // triggers.
      s.c.calls.clear();

      const void* record = command.options(c, records, flags);
      EXPECT_EQ(s.server.Lines().back(), boolean_line);
      // Exactly one call: the options form went through the virtual Boolean member once and sent
      // nothing by another route. ASSERT stops before indexing calls[0] when that fails.
      ASSERT_EQ(s.c.calls.size(), 1u);  // one call of the Boolean form, which sent the line
      EXPECT_EQ(s.c.calls[0].form, command.form);
      EXPECT_EQ(Bits(s.c.calls[0].flags), Bits(flags));
      // Equal addresses show that the caller's record itself was passed down, not a temporary.
      EXPECT_EQ(s.c.calls[0].record, record);
    }
  }
}

// The example of the reference: the columns of uid and groups filled as the Boolean form fills
// them, the others left alone.
TEST(OptionsForms, ClientListFillsTheRecordAsTheBooleanFormDoes) {
  // The plain client, with no spy, so what is compared is the filled record rather than the route
  // taken.
  SessionOf<TVelmoranTS3> s;
  // Both ClientList calls get the same two rows. The rows carry client_away even though neither
  // call asks for it.
  s.server.Default(
      DataReply("clid=1 cid=2 client_database_id=3 client_nickname=Anna client_type=0 client_unique_identifier=U\\/1 "
                "client_servergroups=6,8 client_channel_group_id=5 client_channel_group_inherited_channel_id=2 "
                "client_away=1|clid=4 cid=2 client_database_id=9 client_nickname=Ben client_type=1 "
                "client_unique_identifier=U2 client_servergroups=7 client_channel_group_id=5 "
                "client_channel_group_inherited_channel_id=2 client_away=0"));
  TClientListResponse by_flags, by_options;
  // Flags 1 and 5, uid and groups, are on. This matches the two fields named in the options call
  // below.
  s.c.ClientList(true, false, false, false, true, false, false, false, false, false, by_flags);
  s.c.ClientList({.uid = true, .groups = true}, by_options);

  // Only the requested options appear, in parameter order.
  EXPECT_EQ(s.server.Lines(), (std::vector<std::string>{"clientlist -uid -groups", "clientlist -uid -groups"}));
  EXPECT_EQ(by_options.clid, by_flags.clid);
  EXPECT_EQ(by_options.client_nickname, by_flags.client_nickname);
  EXPECT_EQ(by_options.client_type, by_flags.client_type);
  // -uid was asked for, so the uid column is filled, with U\/1 unescaped to "U/1".
  EXPECT_EQ(by_options.client_unique_identifier, (std::vector<std::string>{"U/1", "U2"}));
  EXPECT_EQ(by_options.client_servergroups, by_flags.client_servergroups);
  EXPECT_EQ(by_options.client_channel_group_id, by_flags.client_channel_group_id);
  EXPECT_TRUE(by_options.client_away.empty());  // in the reply, but not asked for
}

}  // namespace
}  // namespace velmoran
