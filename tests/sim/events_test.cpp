// Notifications on the wire: what registered sessions receive, in which order, and that they
// never break a reply's framing. Read raw, since the bytes are the point.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "sim_support.h"

namespace velmoran {
namespace {

using testing::Ephemeral;
using testing::NextNotification;
using testing::RawClient;
using testing::SimSession;

// The key and line arguments are swapped to read as (line, key); the tests compare the result with
// unescaped text such as "hi there".
std::string Value(const std::string& line, const std::string& key) { return GetStringFrom(key, line); }

// Notifications must arrive in the order of the calls below, filtered to what this session may
// see.
TEST(SimEvents, SimulatedClientsNotifyInOrder) {
  sim::SimulatedServer server(Ephemeral());
  RawClient a(server.QueryPort());
  a.Join(server, {"server", "textserver", "textprivate", "textchannel"});
  // The session's own client id is read from whoami's data line, the first line returned.
  const std::int64_t me = GetInt64From("client_id", a.Ok("whoami").at(0));

  const std::int64_t dave = server.AddClient("Dave", 2);
  server.MoveClient(dave, 1);
  server.ClientSays(dave, sim::TextTarget::kServer, "hi there");
  server.ClientSays(dave, sim::TextTarget::kChannel, "same | channel");  // the lobby, where this session is
  server.ClientSays(dave, sim::TextTarget::kPrivate, "psst", me);
  server.MoveClient(dave, 3);
  server.ClientSays(dave, sim::TextTarget::kChannel, "elsewhere");  // not this session's channel: not seen
  // Leaving from channel 3 gives cfid=3 and ctid=0, and kLeft gives reasonid=8 in the line checked
  // below.
  server.RemoveClient(dave, sim::LeaveReason::kLeft, "bye now");

  const std::string enter = NextNotification(a, "notifycliententerview ");
  EXPECT_EQ(GetInt64From("clid", enter), dave);
  EXPECT_EQ(GetInt64From("ctid", enter), 2);
  EXPECT_EQ(GetInt64From("reasonid", enter), 0);
  EXPECT_EQ(Value(enter, "client_nickname"), "Dave");
  EXPECT_EQ(Value(enter, "client_unique_identifier").size(), 28u);
  EXPECT_EQ(Value(enter, "client_servergroups"), "8");
  EXPECT_EQ(GetInt64From("client_type", enter), 0);
  EXPECT_EQ(NextNotification(a, "notifyclientmoved "), "notifyclientmoved ctid=1 reasonid=0 clid=" + std::to_string(dave));
  const std::string server_text = NextNotification(a, "notifytextmessage ");
  EXPECT_EQ(GetInt64From("targetmode", server_text), 3);
  EXPECT_EQ(Value(server_text, "msg"), "hi there");
  EXPECT_EQ(GetInt64From("invokerid", server_text), dave);
  EXPECT_EQ(Value(server_text, "invokername"), "Dave");
  const std::string channel_text = NextNotification(a, "notifytextmessage ");
  EXPECT_EQ(GetInt64From("targetmode", channel_text), 2);
  EXPECT_EQ(Value(channel_text, "msg"), "same | channel");
  const std::string private_text = NextNotification(a, "notifytextmessage ");
  EXPECT_EQ(GetInt64From("targetmode", private_text), 1);
  EXPECT_EQ(GetInt64From("target", private_text), me);
  EXPECT_EQ(NextNotification(a, "notifyclientmoved "), "notifyclientmoved ctid=3 reasonid=0 clid=" + std::to_string(dave));
  EXPECT_EQ(NextNotification(a, "notifyclientleftview "),
            "notifyclientleftview cfid=3 ctid=0 reasonid=8 reasonmsg=bye\\snow clid=" + std::to_string(dave));
  // Nothing else was owed: the next line is a reply.
  EXPECT_EQ(a.Command("version").size(), 2u);
}

// A registration for channel 2 sees only clients entering or leaving that channel.
TEST(SimEvents, ChannelRegistrationSeesItsChannelOnly) {
  sim::SimulatedServer server(Ephemeral());
  RawClient a(server.QueryPort());
  a.Join(server);
  a.Ok("servernotifyregister event=channel id=2");
  const std::int64_t elsewhere = server.AddClient("Erin", 3);
  const std::int64_t here = server.AddClient("Frank", 2);
  // Erin moves from 3 to 4 and is never seen; Frank's move out of 2 is seen.
  server.MoveClient(elsewhere, 4);
  server.MoveClient(here, 4);
  EXPECT_EQ(GetInt64From("clid", NextNotification(a, "notifycliententerview ")), here);
  EXPECT_EQ(GetInt64From("clid", NextNotification(a, "notifyclientmoved ctid=4 ")), here);
  a.Ok("servernotifyunregister");
  // After unregistering, this move produces nothing, so version's reply is exactly its data line
  // and its error line.
  server.MoveClient(here, 2);
  EXPECT_EQ(a.Command("version").size(), 2u);
}

// Another session's commands reach a registered session between its own replies, never
// inside them; several clients moved at once share one line.
TEST(SimEvents, OtherSessionsChangesArriveBetweenReplies) {
  SimSession s;
  RawClient a(s.server.QueryPort());
  a.Join(s.server, {"server"});
  const std::int64_t alice = s.server.FindClient("Alice");
  const std::int64_t carol = s.server.FindClient("Carol");
  // One move of Carol and 40 alternating moves of Alice give 41 single-client notifications before
  // the joint move.
  constexpr int kMoves = 41;
  std::thread mover([&] {
    // The library connection s.c sends these moves while the raw client below keeps issuing
    // whoami.
    s.c.ClientMove(carol, 1, "");  // to Alice, so that both later leave the same channel
    for (int i = 1; i < kMoves; ++i) s.c.ClientMove(alice, i % 2 == 1 ? 2 : 1, "");
    s.c.ClientMove(std::vector<std::int64_t>{alice, carol}, 5, "");
  });
  int moves = 0;
  std::string multi;
  // Command returns every line up to the error line, including notifications that arrive in
  // between. The loop ends when all single moves are counted or the joint move, which is sent
  // last, has shown up.
  while (moves < kMoves && multi.empty()) {
    for (const std::string& line : a.Command("whoami")) {
      if (line.starts_with("notifyclientmoved ")) {
        // A "|" in the line means rows for several clients, which is what the joint move of Alice
        // and Carol produces.
        if (line.find('|') != std::string::npos)
          multi = line;
        else
          ++moves;
        continue;
      }
      // Everything else is whoami's own data line or its error line, each whole.
      EXPECT_TRUE(line.starts_with("virtualserver_status=online ") || line == "error id=0 msg=ok") << line;
    }
  }
  mover.join();
  // If the loop ended on the count alone, the joint move is still unread.
  if (multi.empty()) multi = NextNotification(a, "notifyclientmoved ");
  EXPECT_EQ(moves, kMoves);
  EXPECT_TRUE(multi.starts_with("notifyclientmoved ctid=5 reasonid=1 invokerid=")) << multi;
  EXPECT_TRUE(multi.ends_with(" clid=" + std::to_string(alice) + "|clid=" + std::to_string(carol))) << multi;
  // Moves made through the library's login are credited to serveradmin.
  EXPECT_EQ(Value(multi, "invokeruid"), "serveradmin");
}

TEST(SimEvents, EditsOfServerAndChannelsReachRegisteredSessions) {
  SimSession s;
  RawClient a(s.server.QueryPort());
  // The registrations cover server edits, channel events and token use, so all the changes below
  // reach this session in the order they were made.
  a.Join(s.server, {"server", "channel id=0", "tokenused"});
  s.c.ServerEdit("virtualserver_name", "New name");
  std::int64_t cid = -1;
  s.c.ChannelCreate("Fresh", {"channel_topic"}, {"brand new"}, cid);
  s.c.ChannelEdit(cid, std::vector<std::string>{"channel_topic", "channel_description", "channel_password"},
                  std::vector<std::string>{"older", "words", "pw"});
  s.c.ChannelMove(cid, 2, 0);
  s.c.ChannelDelete(cid, false);
  // PrivilegeKeyAdd creates the key with 7 as the value reported back as token1; Carol then uses
  // the token.
  TPrivilegeKeyAddResponse key;
  s.c.PrivilegeKeyAdd(false, 7, 0, "", "", key);
  s.server.UseToken(s.server.FindClient("Carol"), key.token);

  const std::string edited = NextNotification(a, "notifyserveredited reasonid=10 ");
  EXPECT_EQ(Value(edited, "virtualserver_name"), "New name");
  EXPECT_EQ(Value(edited, "invokeruid"), "serveradmin");
  const std::string created = NextNotification(a, "notifychannelcreated cid=" + std::to_string(cid) + " cpid=0 ");
  EXPECT_EQ(Value(created, "channel_name"), "Fresh");
  EXPECT_EQ(Value(created, "channel_topic"), "brand new");
  EXPECT_EQ(GetInt64From("channel_order", created), 5);
  const std::string channel_edited = NextNotification(a, "notifychanneledited cid=" + std::to_string(cid) + " reasonid=10 ");
  EXPECT_EQ(Value(channel_edited, "channel_topic"), "older");
  // Setting a password shows up only as channel_flag_password=1; the password field stays empty.
  EXPECT_EQ(GetInt64From("channel_flag_password", channel_edited), 1);
  EXPECT_EQ(Value(channel_edited, "channel_password"), "");  // never the password itself
  // A changed description and a changed password each get a line of their own after channeledited.
  EXPECT_EQ(NextNotification(a, "notifychanneldescriptionchanged "), "notifychanneldescriptionchanged cid=" + std::to_string(cid));
  EXPECT_EQ(NextNotification(a, "notifychannelpasswordchanged "), "notifychannelpasswordchanged cid=" + std::to_string(cid));
  EXPECT_TRUE(NextNotification(a, "notifychannelmoved ").starts_with("notifychannelmoved cid=" + std::to_string(cid) +
                                                                       " cpid=2 order=0 reasonid=1 invokerid="));
  EXPECT_TRUE(NextNotification(a, "notifychanneldeleted ").ends_with(" cid=" + std::to_string(cid)));
  const std::string used = NextNotification(a, "notifytokenused ");
  EXPECT_EQ(Value(used, "token"), key.token);
  EXPECT_EQ(GetInt64From("token1", used), 7);
  EXPECT_EQ(GetInt64From("clid", used), s.server.FindClient("Carol"));
}

// Reason 4 moves Bob to channel 1, as the first notification shows; reason 5 then removes him from
// there (cfid=1). Carol's ban removes her from channel 3 with reasonid 6 and the ban time.
TEST(SimEvents, KicksAndBansNameTheirInvoker) {
  SimSession s;
  RawClient a(s.server.QueryPort());
  a.Join(s.server, {"server"});
  const std::int64_t bob = s.server.FindClient("Bob");
  const std::int64_t carol = s.server.FindClient("Carol");
  s.c.ClientKick(bob, 4, "not here");
  s.c.ClientKick(bob, 5, "go");
  TBanClientResponse ban;
  s.c.BanClient(carol, 60, "flood", ban);
  const std::string moved = NextNotification(a, "notifyclientmoved ctid=1 reasonid=4 ");
  EXPECT_EQ(Value(moved, "reasonmsg"), "not here");
  EXPECT_EQ(Value(moved, "invokeruid"), "serveradmin");
  const std::string kicked = NextNotification(a, "notifyclientleftview cfid=1 ctid=0 reasonid=5 ");
  EXPECT_TRUE(kicked.ends_with(" reasonmsg=go clid=" + std::to_string(bob))) << kicked;
  const std::string banned = NextNotification(a, "notifyclientleftview cfid=3 ctid=0 reasonid=6 ");
  EXPECT_TRUE(banned.ends_with(" reasonmsg=flood bantime=60 clid=" + std::to_string(carol))) << banned;
}

// A burst of notifications ahead of a reply: the library still finds the reply's data line.
TEST(SimEvents, LibraryReadsItsReplyBehindABurst) {
  SimSession s;
  // Registration is sent raw through the library, so that the 300 enter notifications below sit
  // unread ahead of whoami's reply.
  s.c.SendCommand("servernotifyregister event=server", true, true);
  TError registered;
  s.c.CheckError(registered);
  const std::vector<std::int64_t> clids = s.server.AddClients(300, "Bot");
  ASSERT_EQ(clids.size(), 300u);
  TWhoAmIResponse me;
  s.c.WhoAmI(me);
  EXPECT_EQ(me.virtualserver_id, 1);
  EXPECT_EQ(me.client_login_name, "serveradmin");
  TClientListResponse list;
  s.c.ClientList(false, false, false, false, false, false, false, false, false, false, list);
  // The 300 bots plus the four clients already listed.
  EXPECT_EQ(list.clid.size(), 304u);
  EXPECT_EQ(list.client_nickname.back(), "Bot300");
}

TEST(SimEvents, KeepAliveIsUnansweredAndQuitCloses) {
  sim::SimulatedServer server(Ephemeral());
  RawClient a(server.QueryPort());
  // Two empty lines are keep-alives and get no answer, so the next lines read belong to version:
  // its data line and its error line.
  a.Send("\n\r\n\r");
  const std::vector<std::string> version = a.Command("version");
  ASSERT_EQ(version.size(), 2u);
  EXPECT_TRUE(version[0].starts_with("version="));
  // Lines may also end in CR LF or LF alone, as a terminal sends them.
  a.Send("help\r\n");
  // Help's reply has no fixed length, so lines are read up to its error line.
  while (!a.NextLine().starts_with("error ")) {
  }
  // Quit is answered with ok before the server closes the connection.
  EXPECT_EQ(a.Command("quit").back(), "error id=0 msg=ok");
  EXPECT_TRUE(a.WaitForClose());
}

TEST(SimEvents, RestartDropsConnectionsAndResetsTheState) {
  SimSession s;
  s.c.ChannelCreate("Gone after restart");
  RawClient a(s.server.QueryPort());
  // Restart drops every connection, both the raw client and the library's own connection.
  s.server.Restart();
  EXPECT_TRUE(a.WaitForClose());
  TWhoAmIResponse me;
  EXPECT_ANY_THROW(s.c.WhoAmI(me));  // the connection is gone
  RawClient b(s.server.QueryPort());
  b.Join(s.server);
  // The channel created before the restart is gone, so the search finds nothing and returns this
  // error line.
  EXPECT_EQ(b.Command("channelfind pattern=Gone").back(), "error id=768 msg=invalid\\schannelID");
}

}  // namespace
}  // namespace velmoran
