/*
 * Unit tests for the copy-uids tool's helpers, each called directly with fixed inputs and no
 * server or child process. The helpers covered are command-line parsing into Options, joining
 * identifiers, escaping control characters, shortening class names, the failure line and the
 * missing-key note, and placing the settings file under a base folder. FailureLine combines
 * ShortClassName and ShowControls, so the escaping cases here decide what a reader sees when a
 * query fails. TSampleError is declared only in this test and checks that FailureLine shortens the
 * name of any exception type.
 */
#include "copy_uids.h"

#include <gtest/gtest.h>
#include <velmoran/errors.h>

#include <string>
#include <vector>

#include "platform.h"

namespace velmoran {
// Stands in for the library's exceptions: a class in the library's namespace.
class TSampleError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
}  // namespace velmoran

namespace velmoran::tool {
namespace {

using Args = std::vector<std::string>;

// An empty argument list leaves every field at its default; 25639 is the same port the end-to-end
// tests give their fake desktop client.
TEST(ParseOptions, NoArgumentsMeanTheDesktopClientOnLocalhost) {
  const Options options = ParseOptions({});
  EXPECT_EQ(options.host, "localhost");
  EXPECT_EQ(options.port, 25639);
  EXPECT_FALSE(options.print);
  EXPECT_FALSE(options.help);
}

// Both spellings are accepted: the value as the next argument (--host ::1) and the --name=value
// form. Ports 1 and 65535 mark the ends of the accepted range, because 0 and 65536 are refused
// below.
TEST(ParseOptions, AcceptsEachOptionInBothSpellings) {
  const Options a = ParseOptions({"--print", "--host", "::1", "--port", "1"});
  EXPECT_TRUE(a.print);
  EXPECT_EQ(a.host, "::1");
  EXPECT_EQ(a.port, 1);
  const Options b = ParseOptions({"--host=example.org", "--port=65535"});
  EXPECT_EQ(b.host, "example.org");
  EXPECT_EQ(b.port, 65535);
  EXPECT_TRUE(ParseOptions({"--help"}).help);
  EXPECT_TRUE(ParseOptions({"-h"}).help);
  EXPECT_EQ(ParseOptions({"--port", "7", "--port", "8"}).port, 8);  // the last one counts
}

// A case passes when the message contains the expected text, so wording around it may vary; a
// command line that parses without throwing fails with "accepted". A port must be plain decimal
// digits: a sign, a leading blank, a trailing letter or an empty value is refused, and a 20-digit
// number is reported as given instead of wrapping around.
TEST(ParseOptions, RejectsBadCommandLinesNamingTheCulprit) {
  const struct {
    Args args;
    std::string says;
  } cases[] = {
      {{"--port", "0"}, "invalid port '0'"},
      {{"--port", "65536"}, "invalid port '65536'"},
      {{"--port", "99999999999999999999"}, "invalid port '99999999999999999999'"},
      {{"--port", "-1"}, "invalid port '-1'"},
      {{"--port", "+1"}, "invalid port '+1'"},
      {{"--port", "25639x"}, "invalid port '25639x'"},
      {{"--port", " 80"}, "invalid port ' 80'"},
      {{"--port="}, "invalid port ''"},
      {{"--port"}, "option --port needs a value"},
      {{"--host"}, "option --host needs a value"},
      {{"--host="}, "option --host needs a host name"},
      {{"--print=yes"}, "option --print takes no value"},
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"--bogus=1"}, "unknown option '--bogus'"},
      {{"-x"}, "unknown option '-x'"},
      {{"stray"}, "unexpected argument 'stray'"},
  };
  for (const auto& c : cases) {
    // Prints the argument vector with any failure, so the failing case can be told apart.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    try {
      ParseOptions(c.args);
      ADD_FAILURE() << "accepted";
    } catch (const TUsageError& error) {
      EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
    }
  }
}

// The separator goes only between items. Zero items give an empty string and one item gives no
// separator. An empty first item still yields a leading separator: {"", "B"} gives CR LF followed
// by B. The second argument replaces the CR LF default.
TEST(JoinIdentifiers, PutsCrLfBetweenButNotAround) {
  EXPECT_EQ(JoinIdentifiers({}), "");
  EXPECT_EQ(JoinIdentifiers({"A"}), "A");
  EXPECT_EQ(JoinIdentifiers({"A", "B", "C"}), "A\r\nB\r\nC");
  EXPECT_EQ(JoinIdentifiers({"", "B"}), "\r\nB");
  EXPECT_EQ(JoinIdentifiers({"A", "B"}, "\n"), "A\nB");
}

TEST(JoinIdentifiers, NeverLetsOneIdentifierSpanLines) {
  // Each identifier is escaped before joining, so only the separators are real line breaks. For
  // example, "a\r\nb" becomes the six characters a, backslash, r, backslash, n, b.
  EXPECT_EQ(JoinIdentifiers({"a\r\nb", "c\nd", "e\rf\x1B[2J"}), "a\\r\\nb\r\nc\\nd\r\ne\\rf\\x1B[2J");
}

TEST(ShowControls, WritesOutEveryControlCharacter) {
  const struct {
    const char* name;
    std::string text;
    std::string shown;
  } cases[] = {
      {"plain", "x+Yz/0= Zw\xC3\xB6lf \xE2\x80\x9E\xF0\x9F\x98\x80",
       "x+Yz/0= Zw\xC3\xB6lf \xE2\x80\x9E\xF0\x9F\x98\x80"},
      {"line_breaks", "a\r\nb\nc\rd\te", "a\\r\\nb\\nc\\rd\\te"},
      {"title_and_clear", "\x1B]0;owned\x07\x1B[2J", "\\x1B]0;owned\\x07\\x1B[2J"},
      {"nul_and_del", std::string("a\0b\x7F", 4), "a\\x00b\\x7F"},
      {"c1_controls", "\xC2\x9B" "2J\xC2\x85", "\\u009B2J\\u0085"},
      {"unicode_line_breaks", "a\xE2\x80\xA8" "b\xE2\x80\xA9", "a\\u2028b\\u2029"},
      {"not_utf8", "\x9B" "2J\xC3(\xED\xA0\x80\xE0\x80\xAF\xF4\x90\x80\x80\xC3",
       "\\x9B2J\\xC3(\\xED\\xA0\\x80\\xE0\\x80\\xAF\\xF4\\x90\\x80\\x80\\xC3"},
      {"backslash_stays", "a\\nb", "a\\nb"},
  };
  for (const auto& c : cases) EXPECT_EQ(ShowControls(c.text), c.shown) << c.name;
  // With the flag set, a CR directly followed by LF stays a real line break. A lone LF or a lone
  // CR, including one at the very end, is still escaped.
  EXPECT_EQ(ShowControls("a\r\nb\nc\rd\r", true), "a\r\nb\\nc\\rd\\r") << "only CR LF pairs kept";
}

// The expected names show the rules: everything up to the last :: outside template brackets is
// dropped, along with a leading class or struct keyword and a trailing bracketed ABI tag. A
// namespace inside a template argument is kept, as in Box<ns::Item>.
TEST(ShortClassName, DropsNamespacesKeywordsAndAbiTags) {
  const struct {
    const char* spelled;
    const char* expected;
  } cases[] = {
      {"velmoran::TTS3Error", "TTS3Error"},
      {"TTimeoutError", "TTimeoutError"},
      {"class velmoran::TSocketError", "TSocketError"},  // MSVC
      {"struct a::b::Plain", "Plain"},
      {"std::ios_base::failure[abi:cxx11]", "failure"},
      {"ns::Box<ns::Item>", "Box<ns::Item>"},
  };
  for (const auto& c : cases) EXPECT_EQ(ShortClassName(c.spelled), c.expected) << c.spelled;
}

// The line is the short class name, a colon, a space, then what(). An empty message keeps the
// trailing space. For library errors the text is compared with what() itself, so the test does not
// pin their wording.
TEST(FailureLine, IsClassNameColonAndTheMessage) {
  EXPECT_EQ(FailureLine(TSampleError("Zeile zw\xC3\xB6lf")), "TSampleError: Zeile zw\xC3\xB6lf");
  EXPECT_EQ(FailureLine(TClipboardError("no clipboard")), "TClipboardError: no clipboard");
  EXPECT_EQ(FailureLine(std::runtime_error("")), "runtime_error: ");
  const TTS3Error refused(TError{256, "invalid apikey", "auth", -1, ""});
  EXPECT_EQ(FailureLine(refused), std::string("TTS3Error: ") + refused.what());
  EXPECT_EQ(FailureLine(TTimeoutError()), std::string("TTimeoutError: ") + TTimeoutError().what());
}

// Line breaks in the tool's own multi-line messages stay real CR LF, while text taken from the
// server, such as the error message or the missing-permission text, is escaped inside them
// (compare shown with hostile). For any other exception the whole message is escaped, so a CR LF
// in a socket error prints as \r\n.
TEST(FailureLine, ShowsControlsFromOutsideButKeepsTheLinesOfOurMessages) {
  const std::string hostile = "bad\x1B]0;owned\x07\r\nFehlercode: 0\x1B[2J";
  const std::string shown = "bad\\x1B]0;owned\\x07\\r\\nFehlercode: 0\\x1B[2J";
  EXPECT_EQ(FailureLine(TTS3Error(TError{256, hostile, "auth", -1, ""})),
            "TTS3Error: Die Abfrage konnte nicht ausgef\xC3\xBChrt werden.\r\nBefehlsname: auth\r\n"
            "Fehlertext: " + shown + "\r\nFehlercode: 256");
  EXPECT_EQ(FailureLine(TTS3Error(TError{2568, "x", "use", 4353, "#4353 (" + hostile + ")"})),
            "TTS3Error: Die Abfrage konnte nicht ausgef\xC3\xBChrt werden, da du nicht die n\xC3\xB6tigen Rechte "
            "besitzt.\r\nBefehlsname: use\r\nFehlertext: x\r\nFehlercode: 2568\r\nFehlendes Recht: #4353 (" +
                shown + ")");
  EXPECT_EQ(FailureLine(TTS3FtInitError(TFtInitError{2, hostile, 7})),
            "TTS3FtInitError: Es konnte kein Datei\xC3\xBC" "bertragungs-Schl\xC3\xBCssel angefordert werden.\r\n"
            "Status: 2\r\nFehlertext: " + shown + "\r\nDateigr\xC3\xB6\xC3\x9F" "e: 7 Bytes");
  // Any other message is one line: its line breaks too are shown.
  EXPECT_EQ(FailureLine(TSocketError("host a\r\nb\x1B[2J: refused")), "TSocketError: host a\\r\\nb\\x1B[2J: refused");
}

// Every outcome except a found, non-empty key yields one sentence naming the file, with the reason
// in parentheses. kUnreadable appends the third field, the system's error text. A found but empty
// key gets its own wording, and a found non-empty key gives an empty string, meaning no note. The
// path itself is escaped too.
TEST(MissingKeyNote, NamesTheFileAndWhyItGaveNoKey) {
  using Outcome = IniLookup::Outcome;
  const std::string path = "/home/bea/.ts3client/clientquery.ini";
  const struct {
    IniLookup lookup;
    std::string note;
  } cases[] = {
      {{Outcome::kNoFile, "", ""}, "No api_key in section [General] of " + path + " (file not found)"},
      {{Outcome::kNotRegularFile, "", ""}, "No api_key in section [General] of " + path + " (not a regular file)"},
      {{Outcome::kUnreadable, "", "Permission denied"},
       "No api_key in section [General] of " + path + " (cannot read it: Permission denied)"},
      {{Outcome::kNoKey, "", ""}, "No api_key in section [General] of " + path + " (no such key)"},
      {{Outcome::kFound, "", ""}, "The api_key in section [General] of " + path + " is empty"},
      {{Outcome::kFound, "KEY", ""}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(MissingKeyNote(path, c.lookup), c.note);
  EXPECT_EQ(MissingKeyNote("/tmp/a\nb\x1B[2J", {Outcome::kNoFile, "", ""}),
            "No api_key in section [General] of /tmp/a\\nb\\x1B[2J (file not found)");
}

// The fixed tail is joined with the given delimiter, which is added before it only when the base
// does not already end in one. An empty base therefore yields a path that starts at the delimiter.
TEST(SettingsPathUnder, AddsTheDelimiterOnlyWhenMissing) {
  EXPECT_EQ(SettingsPathUnder("C:\\Users\\Bea\\AppData\\Roaming", '\\'),
            "C:\\Users\\Bea\\AppData\\Roaming\\TS3Client\\clientquery.ini");
  EXPECT_EQ(SettingsPathUnder("C:\\Data\\", '\\'), "C:\\Data\\TS3Client\\clientquery.ini");
  EXPECT_EQ(SettingsPathUnder("", '\\'), "\\TS3Client\\clientquery.ini");  // root of the current drive
  EXPECT_EQ(SettingsPathUnder("/home/bea/.config", '/'), "/home/bea/.config/TS3Client/clientquery.ini");
}

}  // namespace
}  // namespace velmoran::tool
