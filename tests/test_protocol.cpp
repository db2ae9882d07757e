// The protocol's text rules, without a socket.
#include <gtest/gtest.h>

#include <random>

#include "commands/fields.h"
#include "core/protocol.h"
#include "core/reader.h"

namespace velmoran {
namespace {

using detail::AppendMasked;
using detail::DecodeUTF8InPlace;

// The lines of one decoded text as the reply splitter finds them.
std::vector<std::string> SplitLines(std::string text) {
  text += "\n\r";
  std::vector<std::string_view> views;
  detail::SplitDecodedReply(text, views);
  return {views.begin(), views.end()};
}

// The core's view of a stream: the replies (decoded, split into lines) and notifications it
// frames, feeding `chunk` bytes at a time.
struct Framed {
  std::vector<std::vector<std::string>> replies;
  std::vector<std::string> events;
  std::size_t consumed = 0;  // bytes up to the end of the last reply
};
Framed Frame(std::string_view stream, std::size_t chunk, bool split = false) {
  Framed out;
  detail::ProtocolReader reader;
  reader.SplitEvents(split);
  std::size_t fed = 0;
  for (;;) {
    const auto item = reader.Next({});
    if (item == detail::ProtocolReader::Item::kReply) {
      std::string raw = reader.TakeReply();
      detail::DecodeUTF8InPlace(raw);
      std::vector<std::string_view> views;
      detail::SplitDecodedReply(raw, views);
      out.replies.emplace_back(views.begin(), views.end());
      out.consumed = fed;
      continue;
    }
    if (item == detail::ProtocolReader::Item::kEvent) {
      out.events.emplace_back(reader.Event());
      continue;
    }
    if (fed == stream.size()) return out;
    const std::string_view piece = stream.substr(fed, chunk);
    reader.Feed(piece);
    fed += piece.size();
  }
}

std::vector<std::string> ReplyToLines(std::string_view raw) {
  const Framed f = Frame(raw, raw.size());
  return f.replies.empty() ? std::vector<std::string>{} : f.replies.front();
}
using detail::SplitRows;

TEST(Escape, RoundTripsEverySpecialCharacter) {
  const std::string text = "a\\b/c d|e\a\b\f\n\r\t\vf";
  const std::string escaped = Escape(text);
  EXPECT_EQ(escaped, "a\\\\b\\/c\\sd\\pe\\a\\b\\f\\n\\r\\t\\vf");
  EXPECT_EQ(Unescape(escaped), text);
}

TEST(Escape, UnescapeKeepsUnknownSequencesAndTrailingBackslash) {
  EXPECT_EQ(Unescape("a\\qb"), "a\\qb");
  EXPECT_EQ(Unescape("abc\\"), "abc\\");
  // What a sequence produced is never read again.
  EXPECT_EQ(Unescape("\\\\s"), "\\s");
  EXPECT_EQ(Unescape("x\\/y\\sz\\p"), "x/y z|");
}

TEST(Escape, FormatParam) { EXPECT_EQ(FormatParam("client_nickname", "A B|C"), " client_nickname=A\\sB\\pC"); }

TEST(Getters, FindWholeKeysOnly) {
  const std::string line = "clid=5 cid=1 client_nickname=A\\sB client_type=0";
  EXPECT_EQ(GetInt64From("clid", line), 5);
  EXPECT_EQ(GetInt64From("client_database_id", line), -1);
  EXPECT_EQ(GetStringFrom("client_nickname", line), "A B");
  EXPECT_EQ(GetInt64From("id", line), -1);
  EXPECT_EQ(GetStringFrom("missing", line), "");
  EXPECT_EQ(GetUnsignedFrom("missing", line), 0u);
  EXPECT_EQ(GetFloatFrom("missing", line), -1.0);
}

TEST(Getters, FirstOccurrenceAndValuesRunThroughBars) {
  EXPECT_EQ(GetInt64From("clid", "clid=1 cid=2|clid=3 cid=2"), 1);
  EXPECT_EQ(GetStringFrom("cid", "clid=1 cid=2|clid=3 cid=2"), "2|clid=3");
  EXPECT_EQ(GetStringFrom("key", "xkey=1 key=2"), "2");
  EXPECT_EQ(GetStringFrom("a", "aa=1 a=2"), "2");
  EXPECT_EQ(GetStringFrom("a", "a=x=y"), "x=y");
}

TEST(Getters, Int64Parsing) {
  struct Case {
    const char* line;
    std::int64_t expected;
  };
  const Case cases[] = {
      {"a=x b=1", 0},  // unparsable, another token follows
      {"b=1 a=x", -3},  // unparsable, last token
      {"a= b=1", 0},
      {"b=1 a=", -3},
      {"a=-42", -42},
      {"a=+7", 7},
      {"a=$1F", 31},
      {"a=x1F", 31},
      {"a=0x1f", 31},
      {"a=-$10", -16},
      {"a=9223372036854775807", INT64_MAX},
      {"a=-9223372036854775808", INT64_MIN},
      {"a=9223372036854775808", -3},
      {"a=18446744073709551615", -3},
      {"a=$FFFFFFFFFFFFFFFF", -1},
      {"a=1.5", -3},
      {"a=-", -3},
  };
  for (const Case& c : cases) EXPECT_EQ(GetInt64From("a", c.line), c.expected) << c.line;
}

// Filling a list row reads each key from its own token on: every getter must read there
// exactly what it reads on the whole row.
TEST(Getters, ARowReadFromTheKeysTokenReadsWhatTheScanReads) {
  const std::string lines[] = {"clid=5 cid=1 client_nickname=A\\sB a=x b=1", "aa=1 a=2 a=3", "xkey=1 key=2 key",
                               "=1 a==2 a=", "", "a", " a=1  b=2 ", "pingx=1 ping=2.5", "a=b=c a=1", "b=1 a=x"};
  const std::string keys[] = {"clid", "a", "b", "key", "client_nickname", "", "a=", "a=b", "x y", "missing", "ping"};
  detail::Row row;
  for (const std::string& line : lines) {
    row.Assign(line);
    for (const std::string& key : keys) {
      EXPECT_EQ(GetStringFrom(key, row.From(key)), GetStringFrom(key, line)) << key << " in " << line;
      EXPECT_EQ(GetInt64From(key, row.From(key)), GetInt64From(key, line)) << key << " in " << line;
      EXPECT_EQ(GetUnsignedFrom(key, row.From(key)), GetUnsignedFrom(key, line)) << key << " in " << line;
      EXPECT_EQ(GetFloatFrom(key, row.FromPrefix(key)), GetFloatFrom(key, line)) << key << " in " << line;
    }
  }
}

TEST(Getters, Unsigned) {
  EXPECT_EQ(GetUnsignedFrom("v", "v=18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(GetUnsignedFrom("v", "v="), 0u);
  EXPECT_EQ(GetUnsignedFrom("v", "v=-5"), 0u);
  EXPECT_EQ(GetUnsignedFrom("v", "v=12a"), 0u);
  EXPECT_EQ(ParseDigits("18446744073709551616", 7), 0u);  // wraps
  EXPECT_EQ(ParseDigits("-5", 7), 7u);
  EXPECT_EQ(ParseDigits("", 7), 0u);
}

TEST(Getters, FloatNeedsEqualsRightAfterTheKey) {
  EXPECT_EQ(GetFloatFrom("ping", "ping=12.5"), 12.5);
  EXPECT_EQ(GetFloatFrom("ping", "pingx=1 ping=2.0"), -2.0);
  EXPECT_EQ(GetFloatFrom("ping", "ping"), -2.0);
  EXPECT_THROW(GetFloatFrom("ping", "ping=1.2.3"), TConvertError);
}

TEST(ParseFloat, ServerNotation) {
  struct Case {
    const char* text;
    double expected;
  };
  const Case cases[] = {
      {"12.5", 12.5}, {"0.05", 1.05 + 0 - 1}, {"-3.25", -3 - 1.25 + 1}, {"-0.5", -0.5}, {"7", 7.0},
      {"7.", 7.0},    {"abc", -1.0},          {"", -1.0},             {"99999999999", -1.0},
      {"-.5", -0.5},  {".25", 0.25},          {"1.000000001", 1.000000001 + 0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(ParseFloat(c.text), c.expected) << c.text;
  for (const char* bad : {"1.2.3", "1.2x", "1.0000000001", "1.-5", "1.+5"})
    EXPECT_THROW(ParseFloat(bad), TConvertError) << bad;
}

TEST(DecodeUTF8, WellFormedTextIsUnchanged) {
  const std::string text = "a\xC3\xBC\xE2\x80\x9E\xF0\x9F\x98\x80z";
  EXPECT_EQ(DecodeUTF8(text), text);
}

TEST(DecodeUTF8, LenientRules) {
  struct Case {
    std::string raw;
    std::string expected;
  };
  const Case cases[] = {
      {"a\xC3", "a"},                        // lone lead at the end: dropped
      {"\xE2\x80", "\xC2\x80"},              // 3-byte lead with one byte: rule of two bytes
      {"\xF0\x9F\x98", "\xDF\x98"},          // 4-byte lead with two: rule of three bytes -> U+07D8
      {"\x80\x41", "\x01"},                  // stray continuation byte leads: (0x80&0x1F)<<6 | 1
      {"\xC3\x41", "\xC3\x81"},              // any byte but a separator serves as continuation
      {"\xC0\x80x", std::string("\0x", 2)},  // overlong NUL
      {"\xED\xA0\x80", "\xED\xA0\x80"},      // a lone surrogate stays as it is
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeUTF8(c.raw), c.expected);
  // U+1F600 through its surrogate pair D83D DE00.
  EXPECT_EQ(DecodeUTF8("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
}

TEST(DecodeUTF8, NeverGrowsAndSurvivesAnyBytes) {
  std::mt19937 rng(7);
  for (int round = 0; round < 2000; ++round) {
    std::string raw(rng() % 16, '\0');
    for (char& c : raw) c = static_cast<char>(rng());
    EXPECT_LE(DecodeUTF8(raw).size(), raw.size());
  }
}

TEST(SplitLines, Breaks) {
  using V = std::vector<std::string>;
  EXPECT_EQ(SplitLines(""), V{});
  EXPECT_EQ(SplitLines("a"), V{"a"});
  EXPECT_EQ(SplitLines("a\r\n"), V{"a"});
  EXPECT_EQ(SplitLines("a\r\nb\rc\nd"), (V{"a", "b", "c", "d"}));
  EXPECT_EQ(SplitLines("\r\na\n\nb"), (V{"", "a", "", "b"}));
  EXPECT_EQ(SplitLines(std::string("a\nb\0c\nd", 7)), (V{"a", std::string("b\0c", 3), "d"}));  // NUL is data
}

TEST(ReplyToLines, DropsTerminatorAndSplitsAtLfCr) {
  using V = std::vector<std::string>;
  EXPECT_EQ(ReplyToLines("error id=0 msg=ok\n\r"), V{"error id=0 msg=ok"});
  EXPECT_EQ(ReplyToLines("TS3\n\rWelcome\n\rclid=1\n\rerror id=0 msg=ok\n\r"),
            (V{"TS3", "Welcome", "clid=1", "error id=0 msg=ok"}));
  EXPECT_EQ(ReplyToLines("\xC3\xBC\n\rerror id=0\n\r"), (V{"\xC3\xBC", "error id=0"}));
}

// A reply ends with the LF CR of its first error line: a line that starts "error " (or is the
// bare word). A data line that merely starts with "error" never ends it.
TEST(Completion, TheFirstErrorLineEndsTheReplyWhateverTheChunking) {
  struct Case {
    std::string input;
    std::size_t end;  // 0: not complete
  };
  const Case cases[] = {
      {"error id=0 msg=ok\n\r", 19},
      {"clid=1\n\rerror id=0 msg=ok\n\r", 27},
      {"TS3\n\rWelcome\n\rclid=1|clid=2\n\rerror id=0 msg=ok\n\rnotifyx\n\r", 48},
      {"error id=0 msg=ok\n\rerror id=1 msg=x\n\r", 19},
      {"a\n\r\n\rerr\n\rerror\n\rmore\n\r", 17},
      {"clid=1\n\r", 0},
      {"clid=1\n\rerror id=0 msg=ok", 0},
      {"errorx\n\r", 0},
      {"error_count=3\n\rerrors=1\n\r", 0},
      {"clid=1\r\nerror id=0\r\n", 0},
      {"a\nerror id=0\n\r", 0},  // a lone LF ends no line on the wire
      {std::string("\0error id=0\n\r", 14), 0},
  };
  for (const Case& c : cases) {
    for (std::size_t chunk = 1; chunk <= c.input.size(); ++chunk) {
      // Fed up to its end, the first reply is complete exactly when the case says.
      const Framed f = Frame(std::string_view(c.input).substr(0, c.end ? c.end : c.input.size()), chunk);
      EXPECT_EQ(f.replies.empty(), c.end == 0) << c.input << " chunk " << chunk;
      if (c.end) {
        const Framed whole = Frame(c.input, chunk);
        ASSERT_FALSE(whole.replies.empty());
        EXPECT_EQ(whole.replies.front(), f.replies.front()) << c.input << " chunk " << chunk;
      }
    }
  }
}

// Split off, notifications leave the reply wherever they arrive, and each comes out whole.
TEST(Completion, NotificationsSplitOffAtEveryPosition) {
  const std::string stream =
      "notifycliententerview clid=5\n\rclid=1|clid=2\n\rnotifytextmessage msg=hi\n\rerror id=0 msg=ok\n\r"
      "notifyclientleftview clid=5\n\r";
  for (std::size_t chunk = 1; chunk <= stream.size(); ++chunk) {
    const Framed f = Frame(stream, chunk, true);
    ASSERT_EQ(f.replies.size(), 1u) << chunk;
    EXPECT_EQ(f.replies[0], (std::vector<std::string>{"clid=1|clid=2", "error id=0 msg=ok"})) << chunk;
    EXPECT_EQ(f.events, (std::vector<std::string>{"notifycliententerview clid=5", "notifytextmessage msg=hi",
                                                  "notifyclientleftview clid=5"}))
        << chunk;
  }
}

// Many idle connections must cost little: a reader with nothing buffered gives its storage back,
// and one holding part of a line keeps it.
TEST(Completion, AnIdleReaderGivesItsStorageBack) {
  for (const std::size_t first_block : {std::size_t{4096}, std::size_t{65536}}) {
    detail::ProtocolReader reader;
    reader.SetFirstBlock(first_block);
    reader.Feed("virtualserver_id=1\n\rerror id=0 msg=ok\n\rclient_");
    ASSERT_EQ(reader.Next({}), detail::ProtocolReader::Item::kReply);
    reader.TakeReply();
    reader.Trim();
    EXPECT_GE(reader.Held(), first_block);
    reader.Feed("nickname=x\n\rerror id=0 msg=ok\n\r");
    ASSERT_EQ(reader.Next({}), detail::ProtocolReader::Item::kReply);
    EXPECT_EQ(reader.TakeReply(), "client_nickname=x\n\rerror id=0 msg=ok\n\r");
    reader.Trim();
    EXPECT_LT(reader.Held(), 64u);
  }
}

// A notification longer than its budget is dropped as it arrives and counted; the reply around
// it is whole, and a reply line is never taken for one.
TEST(Completion, OversizedNotificationsAreDroppedWhileReading) {
  const std::string big = "notifytextmessage msg=" + std::string(5000, 'x');
  const std::string stream = big + "\n\rclid=1\n\r" + big + "\n\rnotifyx a=1\n\rerror id=0 msg=ok\n\r";
  for (const std::size_t chunk : {1u, 7u, 100u, 4096u, 20000u}) {
    detail::ProtocolReader reader;
    reader.SplitEvents(true);
    std::vector<std::string> events;
    std::string reply;
    for (std::size_t at = 0; at < stream.size() && reply.empty();) {
      const std::string_view piece = std::string_view(stream).substr(at, chunk);
      reader.Feed(piece);
      at += piece.size();
      for (auto item = reader.Next({0, 1000}); item != detail::ProtocolReader::Item::kNeedMore;
           item = reader.Next({0, 1000})) {
        if (item == detail::ProtocolReader::Item::kEvent) events.emplace_back(reader.Event());
        if (item == detail::ProtocolReader::Item::kReply) {
          reply = reader.TakeReply();
          break;
        }
      }
    }
    EXPECT_EQ(reply, "clid=1\n\rerror id=0 msg=ok\n\r") << chunk;
    EXPECT_EQ(events, std::vector<std::string>{"notifyx a=1"}) << chunk;
    EXPECT_EQ(reader.TakeDropped(), 2u) << chunk;
  }
  // Cut in two at every position, the LF and the CR of the long line's end among them.
  const std::string small = "notifyx msg=" + std::string(60, 'y') + "\n\rnotifyz b=2\n\rerror id=0\n\r";
  for (std::size_t cut = 0; cut <= small.size(); ++cut) {
    detail::ProtocolReader reader;
    reader.SplitEvents(true);
    std::vector<std::string> events;
    bool replied = false;
    for (const std::string_view piece : {std::string_view(small).substr(0, cut), std::string_view(small).substr(cut)}) {
      reader.Feed(piece);
      for (auto item = reader.Next({0, 40}); item != detail::ProtocolReader::Item::kNeedMore;
           item = reader.Next({0, 40})) {
        if (item == detail::ProtocolReader::Item::kEvent) events.emplace_back(reader.Event());
        if (item == detail::ProtocolReader::Item::kReply) {
          EXPECT_EQ(reader.TakeReply(), "error id=0\n\r") << cut;
          replied = true;
        }
      }
    }
    EXPECT_TRUE(replied) << cut;
    EXPECT_EQ(events, std::vector<std::string>{"notifyz b=2"}) << cut;
    EXPECT_EQ(reader.TakeDropped(), 1u) << cut;
  }
  // A notification exactly at its budget is kept, wherever the bytes are cut.
  const std::string exact = "notifyx msg=" + std::string(28, 'z');  // 40 bytes
  for (std::size_t cut = 0; cut <= exact.size() + 2; ++cut) {
    const std::string wire = exact + "\n\r";
    detail::ProtocolReader reader;
    reader.SplitEvents(true);
    std::vector<std::string> events;
    for (const std::string_view piece : {std::string_view(wire).substr(0, cut), std::string_view(wire).substr(cut)}) {
      reader.Feed(piece);
      while (reader.Next({0, 40}) == detail::ProtocolReader::Item::kEvent) events.emplace_back(reader.Event());
    }
    EXPECT_EQ(events, std::vector<std::string>{exact}) << cut;
    EXPECT_EQ(reader.TakeDropped(), 0u) << cut;
  }
}

TEST(SplitRows, ListConvention) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(SplitRows(""), V{});
  EXPECT_EQ(SplitRows("clid=1 cid=2|clid=3 cid=2"), (V{"clid=1 cid=2", "clid=3 cid=2"}));
  EXPECT_EQ(SplitRows("clid=1||clid=3"), (V{"clid=1", "", "clid=3"}));
  EXPECT_EQ(SplitRows("clid=1|"), V{"clid=1"});
  EXPECT_EQ(SplitRows("|a"), (V{"", "a"}));
}

TEST(Masking, EveryCredentialKeyWholeKeysOnly) {
  for (const char* key : {"client_login_password", "apikey", "pw", "pw_clear", "tcpw", "cpw", "virtualserver_password",
                          "channel_password", "ftkey", "token", "client_default_token"}) {
    std::string out;
    AppendMasked(out, std::string("cmd ") + key + "=s3cr\\s3t x=1|" + key + "=zz\n\r");
    EXPECT_EQ(out, std::string("cmd ") + key + "=***" + " x=1|" + key + "=***\n\r") << key;
  }
  std::string out;
  AppendMasked(out, "login client_login_name=admin client_login_password=pw12 xpw=keep apikey_x=keep pw");
  EXPECT_EQ(out, "login client_login_name=admin client_login_password=*** xpw=keep apikey_x=keep pw");
}

// The forms servers accept besides key=value: the positional login, and a TAB between tokens.
TEST(Masking, PositionalLoginAndTabs) {
  const std::pair<std::string, std::string> cases[] = {
      {"login serveradmin s3cret\n\r", "login serveradmin ***\n\r"},
      {"login\tserveradmin\t s3cret", "login\tserveradmin\t ***"},
      {"login a=b s3cret", "login a=b s3cret"},  // not the positional form
      {"use sid=1\tclient_login_password=x\tpw=y", "use sid=1\tclient_login_password=***\tpw=***"},
      {"loginx a b", "loginx a b"},
  };
  for (const auto& [line, masked] : cases) {
    std::string out;
    AppendMasked(out, line);
    EXPECT_EQ(out, masked) << line;
  }
  // Received bytes are never a command line: only key=value values are masked there.
  detail::LogMasker masker;
  std::string logged(masker.Feed("login a b\n\rx\tpw=1\n\r"));
  logged += masker.Flush();
  EXPECT_EQ(logged, "login a b\n\rx\tpw=***\n\r");
}

}  // namespace
}  // namespace velmoran
