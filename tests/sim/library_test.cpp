// The simulated server through the library: the library's commands fill their records from
// its replies, and what one command changes the next one sees.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "sim_support.h"

namespace velmoran {
namespace {

using testing::Ephemeral;
using testing::SimSession;

// Linear search with the element type's equality, used where a test checks only that a value is
// present, not at which row.
template <typename T>
bool Contains(const std::vector<T>& values, const T& value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

// names and ids are parallel columns of one reply, so the id sits in the same row as the first
// matching name; for example, names {"Guest", "Server Admin"} and ids {1, 3} with "Server Admin"
// give row 1 and so 3. An absent name gives -1, which fails any check against a real id.
std::int64_t IdOf(const std::vector<std::string>& names, const std::vector<std::int64_t>& ids, const std::string& name) {
  const auto it = std::find(names.begin(), names.end(), name);
  return it == names.end() ? -1 : ids[static_cast<std::size_t>(it - names.begin())];
}

// The README's flow, as a newcomer runs it against the simulated server.
TEST(SimLibrary, ReadmeFlowWorks) {
  // The server outlives the inner block, so the session count below is read after the library's
  // connection has ended.
  sim::SimulatedServer server(Ephemeral());
  {
    TVelmoranTS3 ts3("127.0.0.1", server.QueryPort(), false);
    ts3.Login("serveradmin", server.Password());
    // Selects virtual server 1; the false flag is the one that, set to true at Use(2, true) in the
    // next test, lets the offline server 2 be selected.
    ts3.Use(1, false);

    TWhoAmIResponse me;
    ts3.WhoAmI(me);
    EXPECT_EQ(me.virtualserver_id, 1);
    EXPECT_EQ(me.virtualserver_port, 9987);
    EXPECT_EQ(me.virtualserver_status, "online");
    EXPECT_EQ(me.client_login_name, "serveradmin");
    EXPECT_EQ(me.client_database_id, 1);
    EXPECT_GT(me.client_id, 0);
    // rfind with position 0 is a prefix test: the nickname must begin with the login name and the
    // connecting address, whatever the port is.
    EXPECT_EQ(me.client_nickname.rfind("serveradmin from 127.0.0.1:", 0), 0u) << me.client_nickname;

    TClientListResponse clients;
    // Only the flags set here add the optional columns read below; rows follow the server's order,
    // so the three voice clients come first and this query connection is row 3.
    ts3.ClientList(true, false, false, false, true, false, false, false, false, false, clients);
    ASSERT_EQ(clients.clid.size(), 4u);  // Alice, Bob, Carol and this connection
    EXPECT_EQ(clients.client_nickname[0], "Alice");
    EXPECT_EQ(clients.client_unique_identifier[0].size(), 28u);
    EXPECT_EQ(clients.client_unique_identifier[0].back(), '=');
    EXPECT_EQ(clients.client_servergroups[0], std::vector<std::int64_t>{6});
    EXPECT_EQ(clients.client_channel_group_id[0], 4);
    // client_type is false for a voice client and true for the query connection.
    EXPECT_FALSE(clients.client_type[0]);
    EXPECT_TRUE(clients.client_type[3]);
    EXPECT_EQ(clients.client_unique_identifier[3], "serveradmin");

    TServerGroupListResponse groups;
    ts3.ServerGroupList(groups);
    EXPECT_EQ(IdOf(groups.name, groups.sgid, "Server Admin"), 3);  // the template comes first
    EXPECT_TRUE(Contains(groups.name, std::string("Guest")));

    ts3.SendKeepAlive();
    TVersionResponse version;
    ts3.Version(version);
    EXPECT_EQ(version.platform, "Linux");
    EXPECT_GT(version.build, 0);
    ts3.Quit();
  }
  // Polls up to 1000 times at 5 ms, about five seconds, and stops as soon as the count reaches
  // zero; the server drops the session only after it sees the connection close, so checking at
  // once could still count it.
  for (int i = 0; i < 1000 && server.SessionCount() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(server.SessionCount(), 0u);
}

TEST(SimLibrary, LoginAndVirtualServerAreChecked) {
  sim::SimulatedServerOptions options = Ephemeral();
  options.password = "s3cret pw";
  sim::SimulatedServer server(options);
  TVelmoranTS3 c("127.0.0.1", server.QueryPort(), false);
  // Turns a call into the id of the TTS3Error it throws, or 0 when it returns; any other exception
  // passes through and fails the test.
  const auto id_of = [](const std::function<void()>& call) {
    try {
      call();
    } catch (const TTS3Error& e) {
      return e.Error.id;
    }
    return std::int64_t{0};
  };
  TClientListResponse clients;
  // The list needs a login and a selected server, so its error id shows which of the two is
  // missing at each step.
  const auto list = [&] { c.ClientList(false, false, false, false, false, false, false, false, false, false, clients); };
  // A wrong password and an unknown login name get the same 520, so the reply does not tell which
  // one was wrong.
  EXPECT_EQ(id_of([&] { c.Login("serveradmin", "wrong"); }), 520);
  EXPECT_EQ(id_of([&] { c.Login("nobody", "s3cret pw"); }), 520);
  // 518 is the server's not-logged-in error; nothing is listed before a successful login.
  EXPECT_EQ(id_of(list), 518);
  EXPECT_EQ(id_of([&] { c.Use(1, false); }), 0);  // a guest may select a server
  EXPECT_EQ(id_of(list), 518);
  EXPECT_EQ(id_of([&] { c.Login("serveradmin", "s3cret pw"); }), 0);
  EXPECT_EQ(id_of(list), 0);
  // Server 2 is offline, so plain selection is refused with 1033, while the true flag on the next
  // line lets it through.
  EXPECT_EQ(id_of([&] { c.Use(2, false); }), 1033);  // offline
  EXPECT_EQ(id_of([&] { c.Use(2, true); }), 0);
  EXPECT_EQ(id_of([&] { c.Use(77, false); }), 1024);
  // 9987 is server 1's voice port, so this selects server 1 again by port.
  EXPECT_EQ(id_of([&] { c.UseByPort(9987, false); }), 0);
  EXPECT_EQ(id_of([&] { c.Logout(); }), 0);
  EXPECT_EQ(id_of(list), 518);
  EXPECT_EQ(id_of([&] { c.Login("serveradmin", "s3cret pw"); }), 0);
  EXPECT_EQ(id_of(list), 1024);  // logout deselected the server
}

TEST(SimLibrary, RefusedCommandsRaiseTheirIds) {
  // Every case below runs on this one session, so each call fails without changing the state the
  // later cases see.
  SimSession s;
  TClientInfoResponse client;
  TChannelInfoResponse channel;
  TMessageGetResponse message;
  // what labels a case in failure messages, call makes one library call, and id is the error that
  // call must raise.
  const struct {
    const char* what;
    std::function<void()> call;
    std::int64_t id;
  } cases[] = {
      {"client-query-only command", [&] { s.c.VerifyServerPassword(); }, 256},
      {"unknown client", [&] { s.c.ClientInfo(999, client); }, 512},
      {"unknown channel", [&] { s.c.ChannelInfo(999, channel); }, 768},
      {"duplicate channel name", [&] { s.c.ChannelCreate("Talk"); }, 771},
      {"non-empty channel", [&] { s.c.ChannelDelete(2, false); }, 772},
      {"default channel", [&] { s.c.ChannelDelete(1, true); }, 773},
      {"unknown ban", [&] { s.c.BanDel(999); }, 3328},
      {"unknown privilege key", [&] { s.c.PrivilegeKeyDelete("nope"); }, 3840},
      {"unknown message", [&] { s.c.MessageGet(999, message); }, 3072},
      {"default server group", [&] { s.c.ServerGroupDel(8, true); }, 2564},
      {"unknown server group", [&] { s.c.ServerGroupRename(99, "x"); }, 2560},
      {"unknown property", [&] { s.c.ServerEdit("virtualserver_bogus", "1"); }, 1538},
      {"empty ban list", [&] {
         // With IgnoreEmptyResult left at its default, an empty list is an error (1281) instead of
         // an empty record.
         TBanListResponse bans;
         s.c.BanList(bans);
       }, 1281},
  };
  // A call that returns normally fails the case; a thrown TTS3Error must carry the listed id.
  for (const auto& test : cases) {
    try {
      test.call();
      ADD_FAILURE() << test.what << ": no error";
    } catch (const TTS3Error& e) {
      EXPECT_EQ(e.Error.id, test.id) << test.what;
    }
  }
  // A missing permission carries its id, and the library names it through permget.
  try {
    s.c.ServerProcessStop();
    ADD_FAILURE() << "serverprocessstop went through";
  } catch (const TTS3Error& e) {
    // 2568 is the permission refusal; the failed permission's id also comes back, and the library
    // turns it into "#id (name)".
    EXPECT_EQ(e.Error.id, 2568);
    EXPECT_EQ(e.Error.failed_permid, 4612);
    EXPECT_EQ(e.Error.failed_permission, "#4612 (b_serverinstance_stop)");
  }
}

TEST(SimLibrary, InstanceAndServerRecordsFillAndEditsStick) {
  SimSession s;
  THostInfoResponse host;
  s.c.HostInfo(host);
  // Only server 1 runs, and it has four clients: the three simulated voice clients and this query
  // connection.
  EXPECT_EQ(host.virtualservers_running_total, 1);
  EXPECT_EQ(host.virtualservers_total_clients_online, 4);
  TInstanceInfoResponse instance;
  s.c.InstanceInfo(instance);
  EXPECT_EQ(instance.serverinstance_filetransfer_port, s.server.FileTransferPort());
  EXPECT_EQ(instance.serverinstance_guest_serverquery_group, 1);
  // Values are sent as text; reading the record again shows the edit stuck and parsed as the
  // number 99.
  s.c.InstanceEdit("serverinstance_serverquery_flood_commands", "99");
  s.c.InstanceInfo(instance);
  EXPECT_EQ(instance.serverinstance_serverquery_flood_commands, 99);
  TBindingListResponse bindings;
  s.c.BindingList(bindings);
  EXPECT_EQ(bindings.ip, std::vector<std::string>{"127.0.0.1"});

  TServerListResponse servers;
  s.c.ServerList(true, false, false, false, servers);
  // Servers are listed in id order, with server 2 present but offline.
  ASSERT_EQ(servers.virtualserver_id, (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(servers.virtualserver_status, (std::vector<std::string>{"online", "offline"}));
  EXPECT_EQ(servers.virtualserver_name[0], "Velmoran Sim");
  EXPECT_EQ(servers.virtualserver_unique_identifier[0].size(), 28u);
  TServerIDGetByPortResponse by_port;
  // 9988 is server 2's port; the reply is a list column even for one match.
  s.c.ServerIDGetByPort(9988, by_port);
  EXPECT_EQ(by_port.server_id, std::vector<std::int64_t>{2});

  TServerInfoResponse info;
  s.c.ServerInfo(info);
  EXPECT_EQ(info.virtualserver_name, "Velmoran Sim");
  EXPECT_EQ(info.virtualserver_port, 9987);
  EXPECT_EQ(info.virtualserver_clientsonline, 4);
  EXPECT_EQ(info.virtualserver_queryclientsonline, 1);
  EXPECT_EQ(info.virtualserver_channelsonline, 5);
  // The field must hold the full unsigned 64-bit range without wrapping.
  EXPECT_EQ(info.virtualserver_max_download_total_bandwidth, UINT64_MAX);
  EXPECT_EQ(info.virtualserver_priority_speaker_dimm_modificator, -18.0);
  EXPECT_EQ(info.virtualserver_antiflood_points_needed_command_block, 150);
  EXPECT_EQ(info.virtualserver_status, "online");
  EXPECT_EQ(info.virtualserver_flag_password, 0);
  // Names and values are parallel vectors; a space and a pipe in the name must survive the
  // library's escaping and the reply's unescaping, as checked two lines below.
  s.c.ServerEdit(std::vector<std::string>{"virtualserver_name", "virtualserver_password"},
                 std::vector<std::string>{"Renamed | server", "pw"});
  s.c.ServerInfo(info);
  EXPECT_EQ(info.virtualserver_name, "Renamed | server");
  EXPECT_EQ(info.virtualserver_flag_password, 1);
  EXPECT_NE(info.virtualserver_password, "pw");  // a digest, never the text

  TServerRequestConnectionInfoResponse traffic;
  s.c.ServerRequestConnectionInfo(traffic);
  EXPECT_GE(traffic.connection_connected_time, 0);
  EXPECT_EQ(traffic.connection_packetloss_total, 0.0);

  TServerCreateResponse created;
  // The new server takes the next id, 3, and the next port after 9987 and 9988; its token is 40
  // characters long.
  s.c.ServerCreate({"virtualserver_name", "virtualserver_maxclients"}, {"Third", "10"}, created);
  EXPECT_EQ(created.sid, 3);
  EXPECT_EQ(created.virtualserver_port, 9989);
  EXPECT_EQ(created.token.size(), 40u);
  // The server is stopped and then deleted, and the list after it shows only the two original
  // servers.
  s.c.ServerStop(3);
  s.c.ServerDelete(3);
  s.c.ServerList(false, false, true, false, servers);
  EXPECT_EQ(servers.virtualserver_id.size(), 2u);
}

TEST(SimLibrary, ClientCommandsActOnTheSimulatedClients) {
  SimSession s;
  // FindClient returns a client id, or -1 when no such client is connected, as the check after
  // Bob's kick shows.
  const std::int64_t alice = s.server.FindClient("Alice");
  const std::int64_t bob = s.server.FindClient("Bob");
  const std::int64_t carol = s.server.FindClient("Carol");

  TClientInfoResponse info;
  s.c.ClientInfo(bob, info);
  EXPECT_EQ(info.client_nickname, "Bob");
  EXPECT_EQ(info.cid, 2);
  EXPECT_TRUE(info.client_away);
  EXPECT_EQ(info.client_away_message, "brb");
  EXPECT_EQ(info.client_servergroups, std::vector<std::int64_t>{7});
  EXPECT_EQ(info.client_country, "US");
  EXPECT_EQ(info.client_base64HashClientUID.size(), 40u);

  TClientFindResponse found;
  // The upper-case search text still finds Alice.
  s.c.ClientFind("ALI", found);
  EXPECT_EQ(found.clid, alice);

  TClientListResponse list;
  s.c.ClientList(false, true, true, true, false, true, true, true, true, true, list);
  ASSERT_EQ(list.clid.size(), 4u);
  EXPECT_EQ(list.client_country[0], "DE");
  EXPECT_EQ(list.connection_client_ip[0], "203.0.113.10");
  EXPECT_EQ(list.client_talk_power[0], 75);  // Server Admin
  EXPECT_EQ(list.client_platform[3], "ServerQuery");
  EXPECT_FALSE(list.client_badges_overwolf[0]);

  // Both clients move to channel 5 in one command.
  s.c.ClientMove(std::vector<std::int64_t>{alice, carol}, 5, "");
  // Reason 5 removes Bob from the server; reason 4 on Alice below only sends her out of her
  // channel, back to channel 1.
  s.c.ClientKick(bob, 5, "out");
  s.c.ClientList(false, false, false, false, false, false, false, false, false, false, list);
  // Bob is gone, and rows 0 and 1, Alice and Carol, are now in channel 5.
  ASSERT_EQ(list.clid.size(), 3u);
  EXPECT_EQ(list.cid[0], 5);
  EXPECT_EQ(list.cid[1], 5);
  EXPECT_EQ(s.server.FindClient("Bob"), -1);
  s.c.ClientKick(alice, 4, "");  // from the channel: back to the default one
  s.c.ClientInfo(alice, info);
  EXPECT_EQ(info.cid, 1);

  s.c.ClientEdit(alice, "client_description", "edited");
  TClientDBListResponse db;
  s.c.ClientDBList(0, 100, true, db);
  EXPECT_EQ(db.count, 5);  // Mallory, Trent, Alice, Bob, Carol: the query login is no voice client
  // The database id differs from the connection id, so it is looked up by name in the database
  // list.
  const std::int64_t alice_db = IdOf(db.client_nickname, db.cldbid, "Alice");
  TClientDBInfoResponse db_info;
  s.c.ClientDBInfo(alice_db, db_info);
  EXPECT_EQ(db_info.client_description, "edited");
  EXPECT_EQ(db_info.client_lastip, "203.0.113.10");
  TClientDBFindResponse db_found;
  // % is a wildcard on both sides, and among the five database names only Carol contains "ar".
  s.c.ClientDBFind("%AR%", false, db_found);  // Carol
  EXPECT_EQ(db_found.cldbid.size(), 1u);
  // The true flag searches by unique identifier instead of by name, and finds exactly Alice's
  // record.
  s.c.ClientDBFind(db_info.client_unique_identifier, true, db_found);
  EXPECT_EQ(db_found.cldbid, std::vector<std::int64_t>{alice_db});

  TClientGetIDsResponse ids;
  s.c.ClientGetIDs(db_info.client_unique_identifier, ids);
  EXPECT_EQ(ids.cldbid, std::vector<std::int64_t>{alice_db});
  EXPECT_EQ(ids.name, std::vector<std::string>{"Alice"});
  TClientGetDBIDFromUIDResponse dbid;
  s.c.ClientGetDBIDFromUID(db_info.client_unique_identifier, dbid);
  EXPECT_EQ(dbid.cldbid, alice_db);
  TClientGetNameFromDBIDResponse name;
  s.c.ClientGetNameFromDBID(alice_db, name);
  EXPECT_EQ(name.name, "Alice");
  EXPECT_EQ(name.cluid, db_info.client_unique_identifier);

  TCustomInfoResponse custom;
  s.c.CustomInfo(alice_db, custom);
  EXPECT_EQ(custom.ident, std::vector<std::string>{"forum_id"});
  TCustomSearchResponse search;
  // "4%" matches values of forum_id that begin with 4, and only Alice has one.
  s.c.CustomSearch("forum_id", "4%", search);
  EXPECT_EQ(search.cldbid, std::vector<std::int64_t>{alice_db});
}

TEST(SimLibrary, ChannelTreeChangesStick) {
  SimSession s;
  std::int64_t cid = -1;
  // The topic's pipe and space test escaping; setting channel_password makes channel_flag_password
  // true in the list.
  s.c.ChannelCreate("Quiet room", {"channel_topic", "channel_flag_permanent", "channel_password"},
                    {"shh | please", "1", "knock"}, cid);
  // The simulated server starts with channels 1 to 5, so a new id must be above 5.
  ASSERT_GT(cid, 5);
  TChannelListResponse list;
  s.c.ChannelList(true, true, true, true, true, true, list);
  // The row index is found by id; when the id is missing, row equals the list's size and the
  // assertion below stops the test.
  const auto row = static_cast<std::size_t>(std::find(list.cid.begin(), list.cid.end(), cid) - list.cid.begin());
  ASSERT_LT(row, list.cid.size());
  EXPECT_EQ(list.channel_name[row], "Quiet room");
  EXPECT_EQ(list.channel_topic[row], "shh | please");
  EXPECT_TRUE(list.channel_flag_permanent[row]);
  EXPECT_TRUE(list.channel_flag_password[row]);
  EXPECT_EQ(list.channel_order[row], 5);  // after AFK, the last top-level channel
  EXPECT_EQ(list.total_clients[row], 0);
  EXPECT_EQ(list.channel_codec[row], 4);

  s.c.ChannelEdit(cid, std::vector<std::string>{"channel_name", "channel_description"},
                  std::vector<std::string>{"Loud room", "now loud"});
  TChannelInfoResponse info;
  s.c.ChannelInfo(cid, info);
  EXPECT_EQ(info.channel_name, "Loud room");
  EXPECT_EQ(info.channel_description, "now loud");
  EXPECT_TRUE(info.channel_flag_password);
  EXPECT_EQ(info.pid, 0);

  // Parent 3 and order 0 put the channel first among Games' children, as the next checks read
  // back.
  s.c.ChannelMove(cid, 3, 0);  // under Games, first
  s.c.ChannelInfo(cid, info);
  EXPECT_EQ(info.pid, 3);
  EXPECT_EQ(info.channel_order, 0);
  TChannelFindResponse found;
  // The lower-case "loud" finds "Loud room".
  s.c.ChannelFind("loud", found);
  EXPECT_EQ(found.cid, std::vector<std::int64_t>{cid});

  s.c.ChannelDelete(3, true);  // Games, its children and Carol, who goes to the lobby
  s.c.ChannelList(false, false, false, false, false, false, list);
  // The forced delete removed Games and everything under it, including the moved channel, so only
  // 1, 2 and 5 remain.
  EXPECT_EQ(list.cid, (std::vector<std::int64_t>{1, 2, 5}));
  TClientInfoResponse carol;
  s.c.ClientInfo(s.server.FindClient("Carol"), carol);
  EXPECT_EQ(carol.cid, 1);
}

TEST(SimLibrary, BansAreListedAndEnforced) {
  SimSession s;
  std::int64_t banid = -1;
  // IP and name are left empty, so the rule matches the unique identifier U1 alone, for 600
  // seconds.
  s.c.BanAdd("", "", "U1", 600, "spam", banid);
  TBanListResponse bans;
  s.c.BanList(bans);
  ASSERT_EQ(bans.banid, std::vector<std::int64_t>{banid});
  EXPECT_EQ(bans.uid[0], "U1");
  EXPECT_EQ(bans.duration[0], 600);
  EXPECT_EQ(bans.reason[0], "spam");
  EXPECT_EQ(bans.invokeruid[0], "serveradmin");
  s.c.BanDel(banid);
  // From here on an empty list gives empty columns instead of throwing 1281.
  s.c.IgnoreEmptyResult = true;
  s.c.BanList(bans);
  EXPECT_TRUE(bans.banid.empty());

  TBanClientResponse banned;
  // Banning a connected client writes two rules and removes her from the server.
  s.c.BanClient(s.server.FindClient("Carol"), 0, "bye", banned);
  EXPECT_GT(banned.banid1, 0);
  EXPECT_GT(banned.banid2, banned.banid1);
  s.c.BanList(bans);
  EXPECT_EQ(bans.banid.size(), 2u);  // one rule by address, one by identity
  EXPECT_EQ(s.server.FindClient("Carol"), -1);
  // AddClient refuses with invalid_argument while a rule matches the name.
  EXPECT_THROW(s.server.AddClient("Carol"), std::invalid_argument);
  s.c.BanList(bans);
  // The refused join counts as one enforcement, on one of the two rules.
  EXPECT_EQ(bans.enforcements[0] + bans.enforcements[1], 1);
  // With every rule gone, Carol can join again.
  s.c.BanDelAll();
  EXPECT_GT(s.server.AddClient("Carol"), 0);
}

TEST(SimLibrary, GroupsAndPermissionsChangeTogether) {
  SimSession s;
  std::int64_t sgid = -1;
  s.c.ServerGroupAdd("Moderators", 1, sgid);
  // The new group takes the next id after the highest existing one, 8.
  EXPECT_EQ(sgid, 9);
  const std::int64_t dave_clid = s.server.AddClient("Dave");
  TClientInfoResponse info;
  s.c.ClientInfo(dave_clid, info);
  // Group membership is keyed by the database id, which is why ClientInfo runs first.
  s.c.ServerGroupAddClient(sgid, info.client_database_id);
  TServerGroupClientListResponse members;
  s.c.ServerGroupClientList(sgid, true, members);
  EXPECT_EQ(members.client_nickname, std::vector<std::string>{"Dave"});
  TServerGroupsByClientIDResponse by_client;
  s.c.ServerGroupsByClientID(info.client_database_id, by_client);
  EXPECT_EQ(by_client.name, std::vector<std::string>{"Moderators"});

  // The names, values and two flag vectors are parallel, one entry per permission; the last vector
  // is read back as permskip.
  s.c.ServerGroupAddPermBySID(sgid, {"i_client_talk_power", "b_client_info_view"}, {50, 1}, {false, false},
                              {false, true});
  TGenericPermListResponse perms;
  s.c.ServerGroupPermList(sgid, true, perms);
  EXPECT_EQ(perms.permsid, (std::vector<std::string>{"i_client_talk_power", "b_client_info_view"}));
  EXPECT_EQ(perms.permskip, (std::vector<bool>{false, true}));
  s.c.ClientInfo(dave_clid, info);
  // Dave's talk power now comes from the permission just given to his group.
  EXPECT_EQ(info.client_talk_power, 50);
  TPermFindResponse where;
  s.c.PermFindBySID("i_client_talk_power", where);
  EXPECT_TRUE(Contains(where.id1, sgid));
  TPermOverviewResponse overview;
  s.c.PermOverview(1, info.client_database_id, overview);
  EXPECT_TRUE(Contains(overview.id1, sgid));
  s.c.ServerGroupDelPermBySID(sgid, "i_client_talk_power");
  s.c.ServerGroupPermList(sgid, false, perms);
  // Only b_client_info_view is left after the delete.
  EXPECT_EQ(perms.permid.size(), 1u);

  std::int64_t copy = -1;
  s.c.ServerGroupCopy(sgid, 0, "Moderators 2", 1, copy);
  s.c.ServerGroupRename(copy, "Helpers");
  TServerGroupListResponse groups;
  s.c.ServerGroupList(groups);
  EXPECT_EQ(IdOf(groups.name, groups.sgid, "Helpers"), copy);
  // Without force the group cannot be deleted while Dave is a member; the forced delete on the
  // next line succeeds.
  EXPECT_THROW(s.c.ServerGroupDel(sgid, false), TTS3Error);  // Dave is in it
  s.c.ServerGroupDel(sgid, true);

  s.c.SetClientChannelGroup(5, 2, info.client_database_id);  // Operator in Talk
  TChannelGroupClientListResponse assigned;
  s.c.ChannelGroupClientList(info.client_database_id, assigned);
  EXPECT_EQ(assigned.cid, std::vector<std::int64_t>{2});
  EXPECT_EQ(assigned.cgid, std::vector<std::int64_t>{5});
  TChannelGroupListResponse channel_groups;
  s.c.ChannelGroupList(channel_groups);
  // The server has six channel groups.
  EXPECT_EQ(channel_groups.cgid.size(), 6u);

  TPermissionListResponse catalogue;
  s.c.PermissionList(true, catalogue);
  // The catalogue is split into seven permission groups.
  EXPECT_EQ(catalogue.group_id_end.size(), 7u);
  EXPECT_EQ(catalogue.permid[0], 4353);
  EXPECT_EQ(catalogue.permname[0], "b_serverinstance_help_view");
  TPermIDGetByNameResponse ids;
  s.c.PermIDGetByName(std::vector<std::string>{"b_virtualserver_create", "i_client_talk_power"}, ids);
  EXPECT_EQ(ids.permid[0], 4616);
  TPermGetResponse got;
  s.c.PermGetBySID("b_virtualserver_create", got);
  EXPECT_EQ(got.permid, 4616);
  EXPECT_EQ(got.permvalue, 1);  // the query admin group holds it
}

TEST(SimLibrary, KeysMessagesComplaintsAndLogs) {
  SimSession s;
  TPrivilegeKeyAddResponse key;
  // The key grants server group 6, and the last argument is its custom field set.
  s.c.PrivilegeKeyAdd(false, 6, 0, "for Dave", "ident=forum_id value=1", key);
  EXPECT_EQ(key.token.size(), 40u);
  TPrivelegeKeyListResponse keys;
  s.c.PrivilegeKeyList(keys);
  ASSERT_EQ(keys.token, std::vector<std::string>{key.token});
  EXPECT_EQ(keys.token_id1[0], 6);
  EXPECT_EQ(keys.token_description[0], "for Dave");
  const std::int64_t dave = s.server.AddClient("Dave");
  // Using the token adds Dave to group 6 and consumes the key, so the key list below is empty.
  s.server.UseToken(dave, key.token);
  TClientInfoResponse info;
  s.c.ClientInfo(dave, info);
  EXPECT_EQ(info.client_servergroups, std::vector<std::int64_t>{6});
  s.c.IgnoreEmptyResult = true;
  s.c.PrivilegeKeyList(keys);
  EXPECT_TRUE(keys.token.empty());
  // Reset so that later empty results raise their error again.
  s.c.IgnoreEmptyResult = false;

  TMessageListResponse messages;
  s.c.MessageList(messages);
  ASSERT_EQ(messages.subject, std::vector<std::string>{"Welcome"});
  s.c.MessageAdd("serveradmin", "note to self", "remember");
  s.c.MessageList(messages);
  ASSERT_EQ(messages.msgid.size(), 2u);
  TMessageGetResponse message;
  // Reading a message marks it read, as the next list shows: the first is still unread and the
  // second is now read.
  s.c.MessageGet(messages.msgid[1], message);
  EXPECT_EQ(message.message, "remember");
  EXPECT_EQ(message.cluid, "serveradmin");
  s.c.MessageList(messages);
  EXPECT_EQ(messages.flag_read, (std::vector<bool>{false, true}));
  s.c.MessageDel(messages.msgid[0]);

  s.c.ComplainAdd(info.client_database_id, "too loud");
  TComplainListResponse complaints;
  s.c.ComplainList(complaints);
  EXPECT_EQ(complaints.tname, std::vector<std::string>{"Dave"});
  // 1 is the query login's database id, the same as whoami reports.
  EXPECT_EQ(complaints.fcldbid, std::vector<std::int64_t>{1});
  s.c.ComplainDelAll(info.client_database_id);

  // Level 4 with a pipe in the text; LogView puts the newest entry last.
  s.c.LogAdd(4, "hello | log");
  TLogViewResponse log;
  s.c.LogView(50, log);
  ASSERT_FALSE(log.msg.empty());
  EXPECT_EQ(log.msg.back(), "hello | log");
  EXPECT_EQ(log.channel.back(), "Query");
  TLogView301Response lines;
  // LogView301 returns raw log lines, where fields are split by pipes and the message's own pipe
  // is kept as text.
  s.c.LogView301(5, true, false, 0, lines);
  ASSERT_FALSE(lines.l.empty());
  EXPECT_NE(lines.l[0].find("|INFO    |Query"), std::string::npos) << lines.l[0];
  EXPECT_TRUE(lines.l[0].ends_with("| hello | log"));
  EXPECT_GT(lines.file_size, 0);

  s.c.ServerTempPasswordAdd("temp", "for guests", 3600, 0, "");
  TServerTempPasswordListResponse temp;
  s.c.ServerTempPasswordList(temp);
  EXPECT_EQ(temp.pw_clear, std::vector<std::string>{"temp"});
  // end minus start is the duration given, 3600 seconds.
  EXPECT_EQ(temp.end[0] - temp.start[0], 3600);
  s.c.ServerTempPasswordDel("temp");
}

TEST(SimLibrary, SnapshotDeployRestoresTheChannelTree) {
  SimSession s;
  std::string snapshot;
  // The snapshot is taken before the changes below, so deploying it brings back the old name and
  // the five channels.
  s.c.ServerSnapshotCreate(false, snapshot);
  s.c.ChannelCreate("Temporary");
  s.c.ServerEdit("virtualserver_name", "Changed");
  TServerSnapshotDeployResponse deployed;
  s.c.ServerSnapshotDeploy(snapshot, false, deployed);
  EXPECT_EQ(deployed.sid, 1);
  EXPECT_EQ(deployed.virtualserver_port, 9987);
  TChannelFindResponse found;
  // The channel created after the snapshot is gone, so searching for it raises an error.
  EXPECT_THROW(s.c.ChannelFind("Temporary", found), TTS3Error);
  TServerInfoResponse info;
  s.c.ServerInfo(info);
  EXPECT_EQ(info.virtualserver_name, "Velmoran Sim");
  EXPECT_EQ(info.virtualserver_channelsonline, 5);
}

TEST(SimLibrary, ServesOverIpv6) {
  sim::SimulatedServerOptions options = Ephemeral();
  options.bind_address = "::1";
  sim::SimulatedServer server(options);
  // The IPv6 loopback address is given to the library in brackets.
  TVelmoranTS3 c("[::1]", server.QueryPort(), false);
  c.Login(server.LoginName(), server.Password());
  TBindingListResponse bindings;
  c.BindingList(bindings);
  EXPECT_EQ(bindings.ip, std::vector<std::string>{"::1"});
}

}  // namespace
}  // namespace velmoran
