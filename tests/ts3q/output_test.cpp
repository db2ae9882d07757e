// ts3q's parts that need no server: reading replies into rows, JSON kinds, tables, CSV, and the
// command line's words.
#include <gtest/gtest.h>

#include <sstream>

#include "commands.h"
#include "output.h"
#include "settings.h"
#ifdef VELMORAN_TS3Q_SHELL
#include "shell.h"
#endif

namespace ts3q {
namespace {

// Rows are split at '|' and pairs at spaces, and \s and \p turn into a space and '|'. Columns are
// every key in first-seen order. A key a row lacks gives a cell that is not present, while a bare
// key gives a present, empty cell.
TEST(Ts3qOutput, DataLineRowsAreSplitAndUnescaped) {
  const Table t = TableFromDataLine("clid=1 client_nickname=A\\sB\\p|clid=2 client_nickname=C extra");
  ASSERT_EQ(t.rows.size(), 2u);
  EXPECT_EQ(t.columns, (std::vector<std::string>{"clid", "client_nickname", "extra"}));
  EXPECT_EQ(t.rows[0][1].text, "A B|");
  EXPECT_FALSE(t.rows[0][2].present);  // a key the row lacks
  EXPECT_TRUE(t.rows[1][2].present);
  EXPECT_EQ(t.rows[1][2].text, "");
  // An empty line gives no rows, not one empty row.
  EXPECT_TRUE(TableFromDataLine("").rows.empty());
}

// An unknown key falls back to text.
TEST(Ts3qOutput, KindsComeFromTheRecords) {
  EXPECT_EQ(KindOfKey("clid"), Kind::kNumber);
  EXPECT_EQ(KindOfKey("client_nickname"), Kind::kText);
  EXPECT_EQ(KindOfKey("virtualserver_autostart"), Kind::kBool);
  EXPECT_EQ(KindOfKey("client_servergroups"), Kind::kIdList);
  EXPECT_EQ(KindOfKey("virtualserver_priority_speaker_dimm_modificator"), Kind::kNumber);
  EXPECT_EQ(KindOfKey("no_such_key"), Kind::kText);
}

// A cell becomes a JSON number, bool or id array only when its kind allows it and the whole text
// parses that way; otherwise the text is kept as a string. 18446744073709551615, the largest
// unsigned 64-bit value, must stay an exact unsigned number.
TEST(Ts3qOutput, JsonNumbersOnlyWhereTheKindAndTheTextAgree) {
  struct Case {
    const char* text;
    Kind kind;
    nlohmann::ordered_json want;
  } cases[] = {
      {"42", Kind::kNumber, 42},
      {"-7", Kind::kNumber, -7},
      {"18446744073709551615", Kind::kNumber, 18446744073709551615ull},
      {"1.5", Kind::kNumber, 1.5},
      {"", Kind::kNumber, ""},         // not a number: stays text
      {"12abc", Kind::kNumber, "12abc"},
      {"007", Kind::kText, "007"},     // a text stays a text
      {"1", Kind::kBool, true},
      {"2", Kind::kBool, "2"},
      {"6,8", Kind::kIdList, nlohmann::ordered_json::array({6, 8})},
      {"", Kind::kIdList, nlohmann::ordered_json::array()},
      {"6,x", Kind::kIdList, "6,x"},
  };
  for (const Case& c : cases) {
    const Cell cell{c.text, c.kind, true};
    EXPECT_EQ(CellJson(cell), c.want) << cell.text;
  }
}

// A field whose length differs from the row count is left out, as client_unique_identifier here
// with one value for two rows.
TEST(Ts3qOutput, RecordTablesKeepOnlyTheColumnsTheCallFilled) {
  velmoran::TClientListResponse r;
  r.clid = {1, 2};
  r.client_nickname = {"A", "B"};
  r.client_unique_identifier = {"stale"};  // of another length: left from an earlier call
  const Table t = TableFromRecord(r);
  EXPECT_FALSE(t.single);
  ASSERT_EQ(t.rows.size(), 2u);
  EXPECT_NE(std::find(t.columns.begin(), t.columns.end(), "client_nickname"), t.columns.end());
  EXPECT_EQ(std::find(t.columns.begin(), t.columns.end(), "client_unique_identifier"), t.columns.end());
  const nlohmann::ordered_json j = TableJson(t);
  EXPECT_EQ(j[1]["clid"], 2);
  EXPECT_EQ(j[1]["client_nickname"], "B");

  velmoran::TVersionResponse v;
  v.version = "3.13";
  v.build = 99;
  // A response of single values gives a table marked single, still rendered as a one-element JSON
  // array.
  const Table single = TableFromRecord(v);
  EXPECT_TRUE(single.single);
  EXPECT_EQ(TableJson(single)[0]["build"], 99);
  EXPECT_EQ(TableJson(single)[0]["version"], "3.13");
}

// Width 0 renders with no limit. At width 30 every line fits and cut cells end in '~', and the
// newline in "a\nb" is shown escaped.
TEST(Ts3qOutput, TablesAlignAndFitTheWidth) {
  Table t = TableFromDataLine("id=1 name=" + std::string(60, 'x') + " note=a\\nb|id=22 name=y note=z");
  std::ostringstream wide, narrow;
  Render(t, Format::kTable, wide, 0);
  EXPECT_EQ(wide.str().substr(0, 4), "id  ");
  EXPECT_NE(wide.str().find(std::string(60, 'x')), std::string::npos);
  EXPECT_NE(wide.str().find("a\\nb"), std::string::npos);  // a control character never reaches the terminal
  Render(t, Format::kTable, narrow, 30);
  std::istringstream lines(narrow.str());
  for (std::string line; std::getline(lines, line);) EXPECT_LE(TextWidth(line), 30u) << line;
  EXPECT_NE(narrow.str().find("~"), std::string::npos);
}

// Fields with a comma, quote or newline are quoted with quotes doubled. Rows end in CR LF, and a
// missing cell renders as empty.
TEST(Ts3qOutput, CsvQuotesWhatNeedsIt) {
  EXPECT_EQ(CsvField("plain"), "plain");
  EXPECT_EQ(CsvField("a,b"), "\"a,b\"");
  EXPECT_EQ(CsvField("say \"hi\""), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(CsvField("two\nlines"), "\"two\nlines\"");
  std::ostringstream out;
  Render(TableFromDataLine("a=1 b=x,y|a=2"), Format::kCsv, out, 0);
  EXPECT_EQ(out.str(), "a,b\r\n1,\"x,y\"\r\n2,\r\n");
}

// Widths and cuts count characters, not UTF-8 bytes: four characters cut to 3 keep two and add
// '~'.
TEST(Ts3qOutput, CutCountsCharactersNotBytes) {
  EXPECT_EQ(CutText("äöü", 3), "äöü");
  EXPECT_EQ(CutText("äöüß", 3), "äö~");
  EXPECT_EQ(TextWidth("äöü"), 3u);
}

// A single-dash word becomes a long option only after a command word. After --host, "clientlist"
// is the option's value, and "-1" after --time stays a value. The clientdblist case keeps its
// single dash.
TEST(Ts3qCommandLine, SingleDashWordsBecomeLongOptionsOnlyForTypedCommands) {
  CLI::App app;
  app.add_option("--host");
  app.add_flag("--json");
  Actions actions;
  AddCommands(app, actions);
  using V = std::vector<std::string>;
  EXPECT_EQ(NormaliseOptionWords(V{"clientlist", "-uid", "-away"}, app), (V{"clientlist", "--uid", "--away"}));
  EXPECT_EQ(NormaliseOptionWords(V{"--host", "clientlist", "channelfind", "-uid"}, app),
            (V{"--host", "clientlist", "channelfind", "-uid"}));  // "clientlist" is the host here
  EXPECT_EQ(NormaliseOptionWords(V{"--json", "clientdblist", "-count"}, app), (V{"--json", "clientdblist", "-count"}));
  EXPECT_EQ(NormaliseOptionWords(V{"bans", "add", "--time", "-1"}, app), (V{"bans", "add", "--time", "-1"}));
}

// An unset environment variable falls through to the profile's password. A typed password is
// refused unless allow_password_argument is set.
TEST(Ts3qSettings, PasswordSources) {
  ConnectionSettings s;
  s.password_env = "TS3Q_TEST_UNSET_VARIABLE";
  s.profile_password = "from-profile";
  EXPECT_EQ(ResolvePassword(s), "from-profile");
  s.password = "typed";
  EXPECT_THROW(ResolvePassword(s), UsageError);  // seen by every user in the process list
  s.allow_password_argument = true;
  EXPECT_EQ(ResolvePassword(s), "typed");
}

#ifdef VELMORAN_TS3Q_SHELL
// Quotes and backslashes group and escape words, '' gives an empty word, and an unclosed quote
// throws UsageError.
TEST(Ts3qShell, WordsSplitAsAShellDoes) {
  using V = std::vector<std::string>;
  EXPECT_EQ(SplitWords("sendtext 'hello world'  --client 3"), (V{"sendtext", "hello world", "--client", "3"}));
  EXPECT_EQ(SplitWords("a\\ b \"c \\\"d\\\"\" ''"), (V{"a b", "c \"d\"", ""}));
  EXPECT_THROW(SplitWords("poke 1 'open"), UsageError);
}
#endif

}  // namespace
}  // namespace ts3q
