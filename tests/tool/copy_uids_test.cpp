#include "copy_uids.h"

#include <gtest/gtest.h>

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

TEST(ParseOptions, NoArgumentsMeanTheDesktopClientOnLocalhost) {
  const Options options = ParseOptions({});
  EXPECT_EQ(options.host, "localhost");
  EXPECT_EQ(options.port, 25639);
  EXPECT_FALSE(options.print);
  EXPECT_FALSE(options.help);
}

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
    SCOPED_TRACE(::testing::PrintToString(c.args));
    try {
      ParseOptions(c.args);
      ADD_FAILURE() << "accepted";
    } catch (const TUsageError& error) {
      EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
    }
  }
}

TEST(JoinIdentifiers, PutsCrLfBetweenButNotAround) {
  EXPECT_EQ(JoinIdentifiers({}), "");
  EXPECT_EQ(JoinIdentifiers({"A"}), "A");
  EXPECT_EQ(JoinIdentifiers({"A", "B", "C"}), "A\r\nB\r\nC");
  EXPECT_EQ(JoinIdentifiers({"", "B"}), "\r\nB");
}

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

TEST(FailureLine, IsClassNameColonAndTheMessageAsItStands) {
  EXPECT_EQ(FailureLine(TSampleError("Zeile eins\r\nZeile zw\xC3\xB6lf")), "TSampleError: Zeile eins\r\nZeile zw\xC3\xB6lf");
  EXPECT_EQ(FailureLine(TClipboardError("no clipboard")), "TClipboardError: no clipboard");
  EXPECT_EQ(FailureLine(std::runtime_error("")), "runtime_error: ");
}

TEST(SettingsPathUnder, AddsTheDelimiterOnlyWhenMissing) {
  EXPECT_EQ(SettingsPathUnder("C:\\Users\\Bea\\AppData\\Roaming", '\\'),
            "C:\\Users\\Bea\\AppData\\Roaming\\TS3Client\\clientquery.ini");
  EXPECT_EQ(SettingsPathUnder("C:\\Data\\", '\\'), "C:\\Data\\TS3Client\\clientquery.ini");
  EXPECT_EQ(SettingsPathUnder("", '\\'), "\\TS3Client\\clientquery.ini");  // root of the current drive
  EXPECT_EQ(SettingsPathUnder("/home/bea/.config", '/'), "/home/bea/.config/TS3Client/clientquery.ini");
}

}  // namespace
}  // namespace velmoran::tool
