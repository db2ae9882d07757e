/*
 * Tests for the INI reader that takes the API key from the settings file. ReadIniValue is checked
 * on text through a parameterized table of layouts and a length limit, IniTextToUtf8 on raw bytes
 * with and without byte order marks, and ReadIniFile on real files in a fresh temporary folder.
 * The file tests include UTF-16 files, so the conversion is also exercised on the way to the
 * lookup, and they check the outcome that says why no value came back.
 */
#include "ini.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

namespace velmoran::tool {
namespace {

// A nullopt expectation means the key was not found, which differs from a found empty value (see
// empty_value).
struct IniCase {
  const char* name;
  std::string content;
  std::optional<std::string> expected;  // value of [General] api_key
};

// Failure messages name the case instead of printing its bytes.
void PrintTo(const IniCase& c, std::ostream* os) { *os << c.name; }

class IniValue : public ::testing::TestWithParam<IniCase> {};

TEST_P(IniValue, ReadsApiKeyOfGeneral) {
  EXPECT_EQ(ReadIniValue(GetParam().content, "General", "api_key"), GetParam().expected);
}

// The table pins these rules. Section and key names match without regard to case and with
// surrounding blanks trimmed. The value is split at the first =, and one matching pair of quotes
// around it is removed. Only the first section of a name and the first exact key in it count.
// Lines starting with ; or # are skipped. A line without = or an unclosed header is ignored and
// does not end the section.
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
    {"section_ends_at_next", "[General]\nx=1\n[Other]\napi_key=A\n", std::nullopt},
    // Like the Windows profile reader: only the first section of a name is searched.
    {"first_section_wins", "[General]\nx=1\n[General]\napi_key=A\n", std::nullopt},
    {"key_before_any_section", "api_key=A\n[General]\n", std::nullopt},
    {"line_without_equals", "[General]\napi_key\n", std::nullopt},
    {"broken_header_ignored", "[General]\n[Other\napi_key=A\n", "A"},
    {"empty_file", "", std::nullopt},
};

// Each instance is named after its case, so case names must stay letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, IniValue, ::testing::ValuesIn(kIniCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The limit is 2047 UTF-16 units. 2046 ASCII units plus a two-byte character that is one unit make
// exactly 2047, so it stays and the b after it goes. A four-byte character needs two units: after
// 2046 units it would make 2048 and is dropped whole, while after 2045 it fits.
TEST(IniValueLength, CutTo2047Utf16UnitsWithoutSplittingACharacter) {
  const std::string a2046(2046, 'a');
  const auto read = [](const std::string& value) {
    return ReadIniValue("[General]\napi_key=" + value, "General", "api_key").value_or("(none)");
  };
  EXPECT_EQ(read(std::string(2047, 'a')), std::string(2047, 'a'));
  EXPECT_EQ(read(std::string(3000, 'a')), std::string(2047, 'a'));
  EXPECT_EQ(read(a2046 + "\xC3\xBC" "b"), a2046 + "\xC3\xBC");                 // one unit fits
  EXPECT_EQ(read(a2046 + "\xF0\x9F\x98\x80"), a2046);                        // a surrogate pair does not
  EXPECT_EQ(read(std::string(2045, 'a') + "\xF0\x9F\x98\x80"), std::string(2045, 'a') + "\xF0\x9F\x98\x80");
}

TEST(IniText, ConvertsUtf16WithAByteOrderMarkToUtf8) {
  // Conversion happens only after a UTF-16 byte order mark, in either byte order. A surrogate pair
  // becomes one four-byte character, an unpaired surrogate is replaced, and an odd trailing byte
  // is dropped. A UTF-8 mark is removed. Text with no mark passes through byte for byte, even when
  // it is not valid UTF-8.
  const struct {
    const char* name;
    std::string raw;
    std::string utf8;
  } cases[] = {
      {"utf16le", std::string("\xFF\xFE" "a\0=\0\xFC\0\r\0\n\0", 12), "a=\xC3\xBC\r\n"},
      {"utf16be", std::string("\xFE\xFF" "\0a\0=\0\xFC", 8), "a=\xC3\xBC"},
      {"surrogate_pair", std::string("\xFF\xFE" "\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80"},
      {"unpaired_surrogate", std::string("\xFF\xFE" "\x3D\xD8" "a\0", 6), "\xEF\xBF\xBD" "a"},
      {"odd_last_byte_dropped", std::string("\xFF\xFE" "a\0b", 5), "a"},
      {"utf8_bom_dropped", "\xEF\xBB\xBF[General]", "[General]"},
      {"no_bom_as_it_is", "[General]\xFF", "[General]\xFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(IniTextToUtf8(c.raw), c.utf8) << c.name;
}

// A file of its own per test, removed afterwards.
class IniFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // TempDir already ends in a separator, so the pattern is appended directly.
    std::string pattern = ::testing::TempDir() + "velmoran_ini_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/clientquery.ini";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void Write(const std::string& bytes) const { std::ofstream(path_, std::ios::binary) << bytes; }
  IniLookup Read() const { return ReadIniFile(path_, "General", "api_key"); }

  std::string dir_;
  std::string path_;
};

TEST_F(IniFile, ReadsTheKeyInEachEncodingWindowsEditorsSave) {
  const std::u16string text = u"[General]\r\napi_key=Schl\u00FCssel-\U0001F600\r\n";
  std::string le = "\xFF\xFE", be = "\xFE\xFF";
  // Each unit is split into its low and high byte for the two byte orders. The last character
  // needs two units, so the surrogate-pair path is covered in both.
  for (const char16_t unit : text) {
    le += {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
    be += {static_cast<char>(unit >> 8), static_cast<char>(unit & 0xFF)};
  }
  const std::string utf8 = "[General]\r\napi_key=Schl\xC3\xBCssel-\xF0\x9F\x98\x80\r\n";
  for (const auto& [name, bytes] : {std::pair{"utf8", utf8}, {"utf8_bom", "\xEF\xBB\xBF" + utf8}, {"utf16le", le},
                                    {"utf16be", be}}) {
    SCOPED_TRACE(name);
    Write(bytes);
    const IniLookup lookup = Read();
    EXPECT_EQ(lookup.outcome, IniLookup::Outcome::kFound);
    EXPECT_EQ(lookup.value, "Schl\xC3\xBCssel-\xF0\x9F\x98\x80");
  }
}

// In order: no file, a file without the key, a path below a regular file (reported as kNoFile),
// and a found empty value, which is kFound with an empty string.
TEST_F(IniFile, SaysWhyThereIsNoValue) {
  using Outcome = IniLookup::Outcome;
  EXPECT_EQ(Read().outcome, Outcome::kNoFile);
  Write("[General]\nnickname=x\n");
  EXPECT_EQ(Read().outcome, Outcome::kNoKey);
  EXPECT_EQ(ReadIniFile(path_ + "/below", "General", "api_key").outcome, Outcome::kNoFile);
  Write("[General]\napi_key=\n");
  EXPECT_EQ(Read().outcome, Outcome::kFound);
  EXPECT_EQ(Read().value, "");

  // Only a regular file is read. A FIFO would block the reader for good: without a writer
  // opening it waits, with one the reading does.
  std::filesystem::remove(path_);
  ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  EXPECT_EQ(Read().outcome, Outcome::kNotRegularFile);
  std::filesystem::remove(path_);
  // A directory at the path is also kNotRegularFile, not kUnreadable.
  std::filesystem::create_directory(path_);
  EXPECT_EQ(Read().outcome, Outcome::kNotRegularFile);
}

}  // namespace
}  // namespace velmoran::tool
