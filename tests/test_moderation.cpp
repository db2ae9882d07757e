// Privilege keys, offline messages, complaints and bans against a loopback fake query port.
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
using testing::FakeQueryServer;
using testing::FakeReply;
using testing::Session;
using testing::SessionOf;
using Texts = std::vector<std::string>;

FakeReply Reply(const std::string& lines) { return FakeReply{.bytes = lines + testing::OkLine()}; }

// ---- Privilege keys ----

using AddKey = std::function<void(TVelmoranTS3&, TPrivilegeKeyAddResponse&)>;

// Each case runs the plain form and its Alias twin with the same arguments. The test expects both
// to send the identical line and to store the same unescaped token. For example, the description
// "for guests" goes out as for\sguests, and the reply token Ab\/c+D comes back as Ab/c+D.
TEST(PrivilegeKeys, AddLinesAreTheSameInBothSets) {
  // original and alias call the two forms with the same arguments, and line is the exact command
  // line both must send, without its terminator.
  struct Case {
    AddKey original, alias;
    std::string line;
  };
  using C = TVelmoranTS3;
  using R = TPrivilegeKeyAddResponse;
  // The cases cover the short form, which sends type 0 with the group id as tokenid1 and
  // tokenid2=0. They also cover a full type-1 key, a type-0 key whose second id is replaced by 0,
  // a negative second id sent as -1, and a custom set whose blanks and bars are escaped into one
  // value.
  const Case cases[] = {
      {[](C& c, R& r) { c.PrivilegeKeyAdd(6, "", "", r); }, [](C& c, R& r) { c.PrivilegeKeyAddAlias(6, "", "", r); },
       "privilegekeyadd tokentype=0 tokenid1=6 tokenid2=0"},
      {[](C& c, R& r) { c.PrivilegeKeyAdd(true, 5, 2, "for guests", "", r); },
       [](C& c, R& r) { c.PrivilegeKeyAddAlias(true, 5, 2, "for guests", "", r); },
       "privilegekeyadd tokentype=1 tokenid1=5 tokenid2=2 tokendescription=for\\sguests"},
      // Type 0 has no second id: 0 goes out whatever the caller passed.
      {[](C& c, R& r) { c.PrivilegeKeyAdd(false, 3, 9, "", "", r); },
       [](C& c, R& r) { c.PrivilegeKeyAddAlias(false, 3, 9, "", "", r); },
       "privilegekeyadd tokentype=0 tokenid1=3 tokenid2=0"},
      {[](C& c, R& r) { c.PrivilegeKeyAdd(true, 5, -1, "", "", r); },
       [](C& c, R& r) { c.PrivilegeKeyAddAlias(true, 5, -1, "", "", r); },
       "privilegekeyadd tokentype=1 tokenid1=5 tokenid2=-1"},
      // The custom set is one escaped value: its blanks and bars cannot add parameters.
      {[](C& c, R& r) { c.PrivilegeKeyAdd(7, "a", "ident=forum_id value=1|ident=x tokentype=1", r); },
       [](C& c, R& r) { c.PrivilegeKeyAddAlias(7, "a", "ident=forum_id value=1|ident=x tokentype=1", r); },
       "privilegekeyadd tokentype=0 tokenid1=7 tokenid2=0 tokendescription=a "
       "tokencustomset=ident=forum_id\\svalue=1\\pident=x\\stokentype=1"},
  };
  // A fresh Session per case keeps Lines() down to the two lines of that case, so the exact
  // two-element comparison below holds.
  for (const Case& k : cases) {
    // Labels any failure with the expected line, so a failing case can be told apart from the
    // others.
    SCOPED_TRACE(k.line);
    Session s;
    // Every add in this case gets the same reply. Its token holds an escaped slash, while + is
    // left as it is in both directions.
    s.server.On("privilegekeyadd", DataReply("token=Ab\\/c+D"));
    TPrivilegeKeyAddResponse original, alias;
    k.original(s.c, original);
    k.alias(s.c, alias);
    // Two equal lines show that the Alias form sends the same command and parameters as the plain
    // form.
    EXPECT_EQ(s.server.Lines(), (std::vector<std::string>{k.line, k.line}));
    EXPECT_EQ(original.token, "Ab/c+D");
    EXPECT_EQ(alias.token, "Ab/c+D");
  }
}

// The list is read through both list forms into separate records, and then both records are
// checked with one loop. After that, delete and use are sent through both sets so their lines can
// be compared in call order.
TEST(PrivilegeKeys, ListDeleteAndUseInBothSets) {
  Session s;
  // The second row has no token_created and no token_description, so the missing number column
  // reads as -1 and the missing text reads as "". token_type 0 and 1 become false and true.
  s.server.On("privilegekeylist",
              DataReply("token=K1 token_type=0 token_id1=6 token_id2=0 token_created=1700000000 "
                        "token_description=for\\sguests|token=K\\/2 token_type=1 token_id1=5 token_id2=2"));
  TPrivelegeKeyListResponse original, alias;
  s.c.PrivilegeKeyList(original);
  s.c.PrivilegeKeyListAlias(alias);
  // Looping over the addresses checks both records with one body, so the two list forms must fill
  // them identically.
  for (const TPrivelegeKeyListResponse* r : {&original, &alias}) {
    EXPECT_EQ(r->token, (std::vector<std::string>{"K1", "K/2"}));
    EXPECT_EQ(r->token_type, (std::vector<bool>{false, true}));
    EXPECT_EQ(r->token_id1, (std::vector<std::int64_t>{6, 5}));
    EXPECT_EQ(r->token_id2, (std::vector<std::int64_t>{0, 2}));
    // 1700000000 comes from the first row, and -1 marks the column missing from the second row.
    EXPECT_EQ(r->token_created, (std::vector<std::int64_t>{1700000000, -1}));
    EXPECT_EQ(r->token_description, (std::vector<std::string>{"for guests", ""}));
  }
  // The blank and the bar in "a b|c" are escaped to \s and \p, so the token stays one value
  // instead of splitting into another parameter or another row.
  s.c.PrivilegeKeyDelete("a b|c");
  s.c.PrivilegeKeyDeleteAlias("a b|c");
  // The slash in "K/2" goes out escaped as K\/2, the reverse of the unescaping done on the list
  // reply above.
  s.c.PrivilegeKeyUse("K/2");
  s.c.PrivilegeKeyUseAlias("K/2");
  // The six lines come in call order, each command twice, once from each set.
  EXPECT_EQ(s.server.Lines(), (std::vector<std::string>{"privilegekeylist", "privilegekeylist",
                                                         "privilegekeydelete token=a\\sb\\pc",
                                                         "privilegekeydelete token=a\\sb\\pc",
                                                         "privilegekeyuse token=K\\/2", "privilegekeyuse token=K\\/2"}));
}

// Records the calls of both full add forms and answers with a key of its own.
class KeyAddSpy : public TVelmoranTS3 {
 public:
  using TVelmoranTS3::TVelmoranTS3;
  using TVelmoranTS3::PrivilegeKeyAdd;
  using TVelmoranTS3::PrivilegeKeyAddAlias;
  // Overrides the six-argument add. The using declarations above keep the base's short overloads
  // visible despite this override. It only records the call and never calls the base, so no line
  // reaches the fake server.
  void PrivilegeKeyAdd(bool tokentype, std::int64_t tokenid1, std::int64_t tokenid2, const std::string& tokendescription,
                       const std::string& tokencustomset, TPrivilegeKeyAddResponse& response) override {
    Record("add", tokentype, tokenid1, tokenid2, tokendescription, tokencustomset, response);
  }
  // The Alias override records under the name "alias", so a short form that went through here
  // instead of the plain full form would show up as a different entry.
  void PrivilegeKeyAddAlias(bool tokentype, std::int64_t tokenid1, std::int64_t tokenid2,
                            const std::string& tokendescription, const std::string& tokencustomset,
                            TPrivilegeKeyAddResponse& response) override {
    Record("alias", tokentype, tokenid1, tokenid2, tokendescription, tokencustomset, response);
  }
  // One text per call: the form name, then tokentype, tokenid1, tokenid2, description and custom
  // set, separated by blanks.
  std::vector<std::string> calls;

 private:
  // std::to_string(bool) gives "0" or "1". Setting the token to "spy" lets the test see that the
  // spy, not the server, answered.
  void Record(const std::string& form, bool tokentype, std::int64_t tokenid1, std::int64_t tokenid2,
              const std::string& tokendescription, const std::string& tokencustomset,
              TPrivilegeKeyAddResponse& response) {
    calls.push_back(form + " " + std::to_string(tokentype) + " " + std::to_string(tokenid1) + " " +
                    std::to_string(tokenid2) + " " + tokendescription + " " + tokencustomset);
    response.token = "spy";
  }
};

// Both short forms, the alias's included, go to the full PrivilegeKeyAdd of the first set.
TEST(PrivilegeKeys, ShortFormsGoThroughTheFullPrivilegeKeyAdd) {
  // SessionOf<KeyAddSpy> makes the spy the client, so the virtual full forms it overrides catch
  // the calls.
  SessionOf<KeyAddSpy> s;
  TPrivilegeKeyAddResponse first, alias;
  // The short form takes a group id, a description and a custom set, and leaves the key type and
  // second id to the call it makes.
  s.c.PrivilegeKeyAdd(6, "d", "s", first);
  s.c.PrivilegeKeyAddAlias(8, "", "", alias);
  // Both short forms arrive as "add", the full plain form, with tokentype 0 and tokenid2 -1. The
  // second call's empty description and custom set leave two trailing blanks in "add 0 8 -1  ".
  EXPECT_EQ(s.c.calls, (std::vector<std::string>{"add 0 6 -1 d s", "add 0 8 -1  "}));
  EXPECT_EQ(first.token, "spy");
  EXPECT_EQ(alias.token, "spy");
  // Nothing was sent, because the spy's overrides never forward to the base.
  EXPECT_TRUE(s.server.Lines().empty());
}

// ---- Offline messages ----

TEST(Messages, CommandLines) {
  // A session with no scripted replies is enough here, because the test checks only the lines
  // these calls send.
  Session s;
  // Only the slash in the cluid is escaped, so + and = pass through unchanged. The empty message
  // still goes out as a bare "message=".
  s.c.MessageAdd("U1+/x=", "a b", "");
  s.c.MessageDel(3);
  // The flag becomes 0 for false and 1 for true. It is always sent, and is never left out when
  // false.
  s.c.MessageUpdateFlag(4, false);
  s.c.MessageUpdateFlag(4, true);
  EXPECT_EQ(s.server.Lines(),
            (std::vector<std::string>{"messageadd cluid=U1+\\/x= subject=a\\sb message=", "messagedel msgid=3",
                                      "messageupdateflag msgid=4 flag=0", "messageupdateflag msgid=4 flag=1"}));
}

// The third row has neither timestamp nor flag_read, so those cells read as -1 and false. The
// second row's flag_read=0 also gives false.
TEST(Messages, ListRowsAndFlags) {
  Session s;
  // a\pb in the first subject unescapes to "a|b". The bar is escaped here, so it does not split
  // rows.
  s.server.On("messagelist", DataReply("msgid=1 cluid=U1 subject=a\\pb timestamp=1700000000 flag_read=1|"
                                       "msgid=2 cluid=U2 subject=c flag_read=0|msgid=3 cluid=U3 subject=d"));
  TMessageListResponse r;
  s.c.MessageList(r);
  EXPECT_EQ(r.msgid, (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(r.cluid, (std::vector<std::string>{"U1", "U2", "U3"}));
  EXPECT_EQ(r.subject, (std::vector<std::string>{"a|b", "c", "d"}));
  EXPECT_EQ(r.timestamp, (std::vector<std::int64_t>{1700000000, -1, -1}));
  EXPECT_EQ(r.flag_read, (std::vector<bool>{true, false, false}));

  // Re-scripting messagelist with no data makes the second call get an empty reply. The test
  // expects none of the five columns to keep the three rows from the first call.
  s.server.On("messagelist", DataReply(""));
  s.c.MessageList(r);
  EXPECT_EQ(testing::FilledColumns({VELMORAN_COLUMN(r, msgid), VELMORAN_COLUMN(r, cluid), VELMORAN_COLUMN(r, subject),
                                    VELMORAN_COLUMN(r, timestamp), VELMORAN_COLUMN(r, flag_read)}),
            Texts{});
}

// The request asks for msgid 7 but the reply says 8. The record takes the reply's id, so a caller
// must not assume it echoes the requested id.
TEST(Messages, GetKeepsTheIdOfTheReply) {
  Session s;
  // \s and \n in the message unescape to a blank and a newline, giving "two words\nline".
  s.server.On("messageget", DataReply("msgid=8 cluid=U1 subject=hi message=two\\swords\\nline timestamp=17"));
  TMessageGetResponse r;
  s.c.MessageGet(7, r);
  EXPECT_EQ(s.server.Lines().back(), "messageget msgid=7");
  EXPECT_EQ(r.msgid, 8);
  EXPECT_EQ(r.cluid, "U1");
  EXPECT_EQ(r.subject, "hi");
  EXPECT_EQ(r.message, "two words\nline");
  EXPECT_EQ(r.timestamp, 17);
}

// ---- Complaints ----

TEST(Complaints, CommandLines) {
  // ComplainList(0) sends tcldbid=0, so zero is a real filter. The negative ids -1 and -7 and the
  // overload without an id all send the bare command, and 12 is sent as given.
  Session s;
  TComplainListResponse r;
  s.c.ComplainList(0, r);
  s.c.ComplainList(-1, r);
  s.c.ComplainList(-7, r);
  s.c.ComplainList(r);
  s.c.ComplainList(12, r);
  // The complaint text is escaped like any other value: "bad words" becomes bad\swords.
  s.c.ComplainAdd(5, "bad words");
  s.c.ComplainDelAll(5);
  // The two ids go out in order, tcldbid then fcldbid.
  s.c.ComplainDel(5, 6);
  EXPECT_EQ(s.server.Lines(),
            (std::vector<std::string>{"complainlist tcldbid=0", "complainlist", "complainlist", "complainlist",
                                      "complainlist tcldbid=12", "complainadd tcldbid=5 message=bad\\swords",
                                      "complaindelall tcldbid=5", "complaindel tcldbid=5 fcldbid=6"}));
}

// The double bar makes an empty middle row, where every column falls back to -1 or "". The third
// row sets only tcldbid.
TEST(Complaints, ListRows) {
  Session s;
  s.server.On("complainlist", DataReply("tcldbid=5 tname=Bad\\sGuy fcldbid=6 fname=Me message=spam\\pflood "
                                        "timestamp=1700000000||tcldbid=7"));
  TComplainListResponse r;
  s.c.ComplainList(r);
  EXPECT_EQ(r.tcldbid, (std::vector<std::int64_t>{5, -1, 7}));
  EXPECT_EQ(r.tname, (std::vector<std::string>{"Bad Guy", "", ""}));
  EXPECT_EQ(r.fcldbid, (std::vector<std::int64_t>{6, -1, -1}));
  EXPECT_EQ(r.fname, (std::vector<std::string>{"Me", "", ""}));
  EXPECT_EQ(r.message, (std::vector<std::string>{"spam|flood", "", ""}));
  EXPECT_EQ(r.timestamp, (std::vector<std::int64_t>{1700000000, -1, -1}));
}

// ---- Bans ----

TEST(Bans, CommandLines) {
  // Every banadd gets the reply banid=9, which BanAdd writes into the banid it is handed by
  // reference.
  Session s;
  s.server.On("banadd", DataReply("banid=9"));
  std::int64_t banid = 0;
  TBanClientResponse client;
  TBanListResponse list;
  // Empty ip, name and uid are left out of the line. time and banreason are always sent, banreason
  // even when it is empty.
  s.c.BanAdd("", "", "U1", 600, "", banid);
  // With no ip, name or uid, the line has only time=0 and the escaped reason.
  s.c.BanAdd("", "", "", 0, "no reason", banid);
  // The wildcard in "1.2.3.*" is not escaped. The blank in the name and the slash in the uid are,
  // and time -1 passes through as a number.
  s.c.BanAdd("1.2.3.*", "Bad Guy", "U+/1=", -1, "r", banid);
  // banclient sends an empty reason as a bare "banreason=", just as banadd does.
  s.c.BanClient(3, 60, "", client);
  s.c.BanClient(3, 0, "spam and flood", client);
  s.c.BanList(list);
  s.c.BanDel(9);
  s.c.BanDelAll();
  EXPECT_EQ(s.server.Lines(),
            (std::vector<std::string>{"banadd uid=U1 time=600 banreason=", "banadd time=0 banreason=no\\sreason",
                                      "banadd ip=1.2.3.* name=Bad\\sGuy uid=U+\\/1= time=-1 banreason=r",
                                      "banclient clid=3 time=60 banreason=",
                                      "banclient clid=3 time=0 banreason=spam\\sand\\sflood", "banlist",
                                      "bandel banid=9", "bandelall"}));
  // The last banadd reply leaves 9 in banid, replacing the 0 it started with.
  EXPECT_EQ(banid, 9);
}

// The first row holds name and uid as bare keys without "=", which read as empty strings. The
// second row sets only banid and uid, so its other cells are -1 or "".
TEST(Bans, ListRowsAndEmptyList) {
  Session s;
  s.server.On("banlist", DataReply("banid=1 ip=1.2.3.4 name uid created=1700000000 duration=0 invokername=Admin\\sA "
                                   "invokercldbid=2 invokeruid=X\\/y= reason=spam enforcements=3|banid=2 uid=U2"));
  TBanListResponse r;
  s.c.BanList(r);
  EXPECT_EQ(r.banid, (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(r.ip, (std::vector<std::string>{"1.2.3.4", ""}));
  EXPECT_EQ(r.name, (std::vector<std::string>{"", ""}));  // an empty value comes as the bare key
  EXPECT_EQ(r.uid, (std::vector<std::string>{"", "U2"}));
  EXPECT_EQ(r.created, (std::vector<std::int64_t>{1700000000, -1}));
  EXPECT_EQ(r.duration, (std::vector<std::int64_t>{0, -1}));
  EXPECT_EQ(r.invokername, (std::vector<std::string>{"Admin A", ""}));
  EXPECT_EQ(r.invokercldbid, (std::vector<std::int64_t>{2, -1}));
  EXPECT_EQ(r.invokeruid, (std::vector<std::string>{"X/y=", ""}));
  EXPECT_EQ(r.reason, (std::vector<std::string>{"spam", ""}));
  EXPECT_EQ(r.enforcements, (std::vector<std::int64_t>{3, -1}));

  // An empty list: the server's empty-result error, accepted on request, gives no rows.
  s.server.On("banlist", ErrorReply(1281, "database\\sempty\\sresult\\sset"));
  // With IgnoreEmptyResult set, the empty-result error is accepted instead of thrown. The list
  // call then succeeds and leaves every column empty rather than keeping the two rows from the
  // previous call.
  s.c.IgnoreEmptyResult = true;
  s.c.BanList(r);
  // FilledColumns over all eleven columns must report nothing. One column left behind would name
  // itself in the failure.
  EXPECT_EQ(testing::FilledColumns({VELMORAN_COLUMN(r, banid), VELMORAN_COLUMN(r, ip), VELMORAN_COLUMN(r, name),
                                    VELMORAN_COLUMN(r, uid), VELMORAN_COLUMN(r, created), VELMORAN_COLUMN(r, duration),
                                    VELMORAN_COLUMN(r, invokername), VELMORAN_COLUMN(r, invokercldbid),
                                    VELMORAN_COLUMN(r, invokeruid), VELMORAN_COLUMN(r, reason),
                                    VELMORAN_COLUMN(r, enforcements)}),
            Texts{});
}

// BanClient reads banid values from the data lines ahead of the OK line into banid1 and banid2,
// and sets -1 for any it does not find. The cases add a greeting before the reply, a notification
// line between the ids, two rows on one line, and three ids, where the last two are kept.
TEST(Bans, BanClientReadsTheBanIdLines) {
  // The greeting given to the fake server in the cases that test one. The test expects its lines
  // not to be read as banid data.
  const std::string greeting =
      "TS3\n\rWelcome to the TeamSpeak 3 ServerQuery interface, type \"help\" for a list of commands.\n\r";
  // name labels the case, greeting and reply script the server, and banid1 and banid2 are the
  // values the response must hold afterwards.
  struct Case {
    const char* name;
    std::string greeting, reply;
    std::int64_t banid1, banid2;
  };
  const Case cases[] = {
      {"none", "", "", -1, -1},
      {"one", "", "banid=5\n\r", 5, -1},
      {"two", "", "banid=5\n\rbanid=6\n\r", 5, 6},
      {"greeting and one", greeting, "banid=5\n\r", 5, -1},
      {"greeting and two", greeting, "banid=5\n\rbanid=6\n\r", 5, 6},
      {"notification between", "", "banid=5\n\rnotifyclientleftview cfid=1 reasonid=6 clid=3\n\rbanid=6\n\r", 5, 6},
      {"rows of one line", "", "banid=5|banid=6\n\r", 5, 6},
      {"more than two: the last two", "", "banid=4\n\rbanid=5\n\rbanid=6\n\r", 5, 6},
  };
  // Each case builds its own server, because the greeting is an option fixed when the session is
  // created.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    FakeQueryServer::Options options;
    options.greeting = k.greeting;
    Session s(options);
    // Reply appends the OK line to the raw data, so the data can carry several lines, each with
    // its own terminator.
    s.server.On("banclient", Reply(k.reply));
    // Starting from 11 and 12 shows that ids missing from the reply are overwritten with -1, not
    // left as they were.
    TBanClientResponse r{.banid1 = 11, .banid2 = 12};
    s.c.BanClient(3, 60, "", r);
    EXPECT_EQ(r.banid1, k.banid1);
    EXPECT_EQ(r.banid2, k.banid2);
  }
}

// ---- Refused commands ----

TEST(Moderation, RefusedCommandsLeaveRecordsAsPassed) {
  // Every command in this test is refused with the insufficient-permissions error. Each record is
  // preset with a value the call must not change.
  Session s;
  // Default answers every command that has no reply of its own, which here is all commands except
  // banclient.
  s.server.Default(ErrorReply(2568, "insufficient\\sclient\\spermissions"));
  // Data lines ahead of the error line must not be read either.
  s.server.On("banclient", FakeReply{.bytes = "banid=5\n\rbanid=6\n\r" +
                                              testing::ErrorLine(2568, "insufficient\\sclient\\spermissions")});

  // The token starts as "keep". All four add forms, short and full in both sets, must throw and
  // leave it.
  TPrivilegeKeyAddResponse key{.token = "keep"};
  EXPECT_THROW(s.c.PrivilegeKeyAdd(true, 1, 2, "", "", key), TTS3Error);
  EXPECT_THROW(s.c.PrivilegeKeyAdd(1, "", "", key), TTS3Error);
  EXPECT_THROW(s.c.PrivilegeKeyAddAlias(true, 1, 2, "", "", key), TTS3Error);
  EXPECT_THROW(s.c.PrivilegeKeyAddAlias(1, "", "", key), TTS3Error);
  EXPECT_EQ(key.token, "keep");

  // Only the token column is preset. After the throws, token still holds "keep" and token_type is
  // still empty, so a refused list neither clears nor partly fills the record.
  TPrivelegeKeyListResponse keys;
  keys.token = {"keep"};
  EXPECT_THROW(s.c.PrivilegeKeyList(keys), TTS3Error);
  EXPECT_THROW(s.c.PrivilegeKeyListAlias(keys), TTS3Error);
  EXPECT_EQ(keys.token, std::vector<std::string>{"keep"});
  EXPECT_TRUE(keys.token_type.empty());

  // Same check for the message list: msgid keeps 42 and cluid stays empty.
  TMessageListResponse messages;
  messages.msgid = {42};
  EXPECT_THROW(s.c.MessageList(messages), TTS3Error);
  EXPECT_EQ(messages.msgid, std::vector<std::int64_t>{42});
  EXPECT_TRUE(messages.cluid.empty());

  // The single-message record keeps both its preset id and its subject when messageget is refused.
  TMessageGetResponse message;
  message.msgid = 42;
  message.subject = "keep";
  EXPECT_THROW(s.c.MessageGet(1, message), TTS3Error);
  EXPECT_EQ(message.msgid, 42);
  EXPECT_EQ(message.subject, "keep");

  // The complaint list keeps its preset tcldbid column after the refusal.
  TComplainListResponse complaints;
  complaints.tcldbid = {42};
  EXPECT_THROW(s.c.ComplainList(complaints), TTS3Error);
  EXPECT_EQ(complaints.tcldbid, std::vector<std::int64_t>{42});

  // The ban list keeps banid {42}, and reason gains no entries.
  TBanListResponse bans;
  bans.banid = {42};
  EXPECT_THROW(s.c.BanList(bans), TTS3Error);
  EXPECT_EQ(bans.banid, std::vector<std::int64_t>{42});
  EXPECT_TRUE(bans.reason.empty());

  // The two banid lines sent ahead of the error are not stored: banid1 and banid2 keep their
  // preset 11 and 12.
  TBanClientResponse client{.banid1 = 11, .banid2 = 12};
  EXPECT_THROW(s.c.BanClient(3, 60, "", client), TTS3Error);
  EXPECT_EQ(client.banid1, 11);
  EXPECT_EQ(client.banid2, 12);

  // The by-reference banid keeps 42 when banadd is refused.
  std::int64_t banid = 42;
  EXPECT_THROW(s.c.BanAdd("", "", "U1", 60, "", banid), TTS3Error);
  EXPECT_EQ(banid, 42);
}

}  // namespace
}  // namespace velmoran
