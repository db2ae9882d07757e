#include "ini.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace velmoran::tool {
namespace {

struct IniCase {
  const char* name;
  std::string content;
  std::string expected;  // value of [General] api_key
};

void PrintTo(const IniCase& c, std::ostream* os) { *os << c.name; }

class IniValue : public ::testing::TestWithParam<IniCase> {};

TEST_P(IniValue, ReadsApiKeyOfGeneral) {
  EXPECT_EQ(ReadIniValue(GetParam().content, "General", "api_key"), GetParam().expected);
}

const IniCase kIniCases[] = {
    {"plain", "[General]\napi_key=ABCD-1234\n", "ABCD-1234"},
    {"crlf", "[General]\r\napi_key=ABCD-1234\r\nother=x\r\n", "ABCD-1234"},
    {"bom", "\xEF\xBB\xBF[General]\napi_key=K\n", "K"},
    {"no_final_newline", "[General]\napi_key=K", "K"},
    {"names_ignore_case", "[gEnErAl]\nAPI_KEY=K\n", "K"},
    {"blanks_trimmed", "  [ General ]  \n \t api_key \t=  K 1 \t\r\n", "K 1"},
    {"value_keeps_equals", "[General]\napi_key=a=b\n", "a=b"},
    {"double_quotes_dropped", "[General]\napi_key=\"K 1\"\n", "K 1"},
    {"single_quotes_dropped", "[General]\napi_key='K'\n", "K"},
    {"unpaired_quote_kept", "[General]\napi_key=\"K\n", "\"K"},
    {"empty_value", "[General]\napi_key=\nx=1\n", ""},
    {"utf8_value", "[General]\napi_key=Schl\xC3\xBCssel\n", "Schl\xC3\xBCssel"},
    {"comments_skipped", "[General]\n;api_key=A\n#api_key=B\napi_key=C\n", "C"},
    {"first_key_wins", "[General]\napi_key=A\napi_key=B\n", "A"},
    {"longer_key_no_match", "[General]\napi_key2=A\napi=B\napi_key=C\n", "C"},
    {"other_section_skipped", "[Other]\napi_key=A\n[General]\napi_key=B\n", "B"},
    {"section_ends_at_next", "[General]\nx=1\n[Other]\napi_key=A\n", ""},
    // Like the Windows profile reader: only the first section of a name is searched.
    {"first_section_wins", "[General]\nx=1\n[General]\napi_key=A\n", ""},
    {"key_before_any_section", "api_key=A\n[General]\n", ""},
    {"line_without_equals", "[General]\napi_key\n", ""},
    {"broken_header_ignored", "[General]\n[Other\napi_key=A\n", "A"},
    {"empty_file", "", ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, IniValue, ::testing::ValuesIn(kIniCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IniValueLength, CutTo2047Utf16UnitsWithoutSplittingACharacter) {
  const std::string a2046(2046, 'a');
  const auto read = [](const std::string& value) { return ReadIniValue("[General]\napi_key=" + value, "General", "api_key"); };
  EXPECT_EQ(read(std::string(2047, 'a')), std::string(2047, 'a'));
  EXPECT_EQ(read(std::string(3000, 'a')), std::string(2047, 'a'));
  EXPECT_EQ(read(a2046 + "\xC3\xBC" "b"), a2046 + "\xC3\xBC");                 // one unit fits
  EXPECT_EQ(read(a2046 + "\xF0\x9F\x98\x80"), a2046);                        // a surrogate pair does not
  EXPECT_EQ(read(std::string(2045, 'a') + "\xF0\x9F\x98\x80"), std::string(2045, 'a') + "\xF0\x9F\x98\x80");
}

TEST(IniFile, ReadsFromDiskAndGivesEmptyForAMissingFile) {
  const std::string path = ::testing::TempDir() + "velmoran_ini_test.ini";
  std::ofstream(path, std::ios::binary) << "[General]\r\napi_key=FROM-DISK\r\n";
  EXPECT_EQ(ReadIniFile(path, "General", "api_key"), "FROM-DISK");
  std::remove(path.c_str());
  EXPECT_EQ(ReadIniFile(path, "General", "api_key"), "");
}

}  // namespace
}  // namespace velmoran::tool
