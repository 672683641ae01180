/*
 * Tests the text-encoding helpers: byte order mark checks, charset detection by name, conversion
 * of text and files to UTF-8 with a flag saying whether a conversion took place, UTF-8/UTF-16
 * round trips, and escaping of bytes that are not valid UTF-8. The fixed strings come in pairs:
 * legacy-encoded bytes and the UTF-8 text the conversion must give for them. File tests run in the
 * EncodingFiles fixture, which writes the sample bytes into a scratch directory and passes the
 * path to the function under test.
 */
#include <filesystem>
#include <fstream>
#include <system_error>

#include <gtest/gtest.h>
#include <utf8.h>

#include "common/scratch_dir.h"
#include "foundation/encoding.h"
#include "foundation/exception.h"

namespace fs = std::filesystem;

namespace {

// Held as raw bytes so the source encoding does not alter them; convertTextToUtf8 must turn them
// into kLatin1AsUtf8, and the escaping test reuses the first 10 bytes.
const std::string kLatin1 =
    "Informa\xe7\xe3o sobre a popula\xe7\xe3o do munic\xedpio de S\xe3o Paulo e da regi\xe3o metropolitana, com "
    "educa\xe7\xe3o e habita\xe7\xe3o.";
const std::string kLatin1AsUtf8 =
    "Informação sobre a população do município de São Paulo e da região metropolitana, com educação e habitação.";
// Unlike kLatin1 it also uses bytes between 0x80 and 0x9F, so the conversion must use a table that
// gives them printable characters, as kCp1252AsUtf8 shows.
const std::string kCp1252 =
    "\x93Informa\xe7\xe3o\x94 sobre a popula\xe7\xe3o \x96 custo \x80 5, munic\xedpio de S\xe3o Paulo; \x93regi\xe3o\x94 "
    "metropolitana, educa\xe7\xe3o.";
const std::string kCp1252AsUtf8 =
    "“Informação” sobre a população – custo € 5, município de São Paulo; “região” metropolitana, educação.";
// Thai in TIS-620: every byte becomes three in UTF-8, more than twice the input.
const std::string kThai =
    "\xc0\xd2\xc9\xd2\xe4\xb7\xc2\xe0\xbb\xe7\xb9\xc0\xd2\xc9\xd2\xc3\xd2\xaa\xa1\xd2\xc3\xa2\xcd\xa7\xbb\xc3\xd0\xe0"
    "\xb7\xc8\xe4\xb7\xc2 \xca\xd3\xb9\xd1\xa1\xa7\xd2\xb9\xca\xb6\xd4\xb5\xd4\xe1\xcb\xe8\xa7\xaa\xd2\xb5\xd4 \xa1\xd2"
    "\xc3\xca\xd3\xc3\xc7\xa8\xca\xd3\xc1\xd0\xe2\xb9\xbb\xc3\xd0\xaa\xd2\xa1\xc3\xe1\xc5\xd0\xe0\xa4\xcb\xd0";
const std::string kThaiAsUtf8 =
    "ภาษาไทยเป็นภาษาราชการของประเทศไทย สำนักงานสถิติแห่งชาติ การสำรวจสำมะโนประชากรและเคหะ";
// Shift_JIS cut inside its last character.
const std::string kTruncatedShiftJis =
    "\x93\xfa\x96{\x8c\xea\x82\xcc\x83""e\x83L\x83X\x83g\x82\xc5\x82\xb7\x81""B\x8d\x91\x90\xa8\x92\xb2\x8d\xb8\x82\xcc"
    "\x8c\x8b\x89\xca\x82\xf0\x8fW\x8cv\x82\xb5\x82\xdc\x82\xb7\x81""B\x90l\x8c\xfb\x82\xc6\x90\xa2\x91\xd1\x82\xcc\x93"
    "\x9d\x8cv\x83""f\x81[\x83^\x81""B\x82";

// Each test gets a directory of its own, made in SetUp and removed with everything in it in
// TearDown.
class EncodingFiles : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = qel::test::freshDir("qel_enc"); }
  void TearDown() override { fs::remove_all(dir_); }
  // Writes in binary mode so line endings such as \r\n reach the converter unchanged; the stream
  // is a temporary that closes at the end of the statement, so the file is complete before the
  // path is returned.
  std::string file(const std::string& name, const std::string& bytes) const {
    std::string p = (dir_ / name).string();
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  fs::path dir_;
};

}  // namespace

// A mark is only the three bytes EF BB BF, in that order, at the start; text may follow, but two
// of the bytes, an empty string or the same bytes reordered do not count.
TEST(Encoding, ByteOrderMark) {
  EXPECT_TRUE(qel::starts_with_bom("\xEF\xBB\xBF"));
  EXPECT_TRUE(qel::starts_with_bom("\xEF\xBB\xBFtext"));
  EXPECT_FALSE(qel::starts_with_bom("\xEF\xBB"));
  EXPECT_FALSE(qel::starts_with_bom(""));
  EXPECT_FALSE(qel::starts_with_bom("\xBB\xEF\xBF"));
}

TEST(Encoding, Detection) {
  EXPECT_EQ(qel::uchardet_textEncoding("plain text"), "ASCII");
  EXPECT_EQ(qel::uchardet_textEncoding(kLatin1AsUtf8), "UTF-8");
  EXPECT_EQ(qel::uchardet_textEncoding(kLatin1), "ISO-8859-1");
  EXPECT_EQ(qel::uchardet_textEncoding(kThai), "TIS-620");
}

TEST(Encoding, TextToUtf8) {
  struct Case {
    std::string in, out;
    bool converted;
  };
  const Case cases[] = {
      {"plain text", "plain text", false},
      {kLatin1AsUtf8, kLatin1AsUtf8, false},
      {kLatin1, kLatin1AsUtf8, true},
      {kCp1252, kCp1252AsUtf8, true},
      {kThai, kThaiAsUtf8, true},  // the output grows past twice the input
  };
  for (const auto& c : cases) {
    // The flag starts at the opposite of the expected value, so the check proves the function
    // writes it.
    bool converted = !c.converted;
    EXPECT_EQ(qel::convertTextToUtf8(c.in, converted), c.out);
    EXPECT_EQ(converted, c.converted) << c.out;
    EXPECT_EQ(qel::convertTextToUtf8(c.in), c.out);
  }
  // For empty input the flag is not written, whether it held true or false.
  for (bool flag : {true, false}) {
    bool converted = flag;
    EXPECT_EQ(qel::convertTextToUtf8("", converted), "");
    EXPECT_EQ(converted, flag);  // left as it was
  }
}

// Shift_JIS that ends inside a character fails with std::system_error carrying EINVAL and its
// standard message; the flag starts true and ends false, so it is written before the failure.
TEST(Encoding, TextConversionFailure) {
  bool converted = true;
  try {
    qel::convertTextToUtf8(kTruncatedShiftJis, converted);
    FAIL() << "no exception";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), EINVAL);  // incomplete multi-byte sequence
    EXPECT_EQ(std::string(e.what()), std::generic_category().message(EINVAL));
  }
  EXPECT_FALSE(converted);
}

// The flag is not reset between calls, so each check reads the value left by the call just before
// it.
TEST_F(EncodingFiles, FileToUtf8) {
  bool converted = false;
  // The file function also turns \r\n into \n, which the text tests do not show.
  EXPECT_EQ(qel::convertFileToUtf8(file("latin1.txt", kLatin1 + "\r\n"), converted), kLatin1AsUtf8 + "\n");
  EXPECT_TRUE(converted);
  EXPECT_EQ(qel::convertFileToUtf8(file("thai.txt", kThai), converted), kThaiAsUtf8);
  EXPECT_TRUE(converted);
  EXPECT_EQ(qel::convertFileToUtf8(file("utf8.txt", kCp1252AsUtf8), converted), kCp1252AsUtf8);
  EXPECT_FALSE(converted);
  EXPECT_EQ(qel::convertFileToUtf8((dir_ / "missing").string(), converted), "");

  // Reset so that a true afterwards can only come from this call; here the failure arrives as
  // qel::exception, not std::system_error, with the same EINVAL message.
  converted = false;
  try {
    qel::convertFileToUtf8(file("sjis.txt", kTruncatedShiftJis), converted);
    FAIL() << "no exception";
  } catch (const qel::exception& e) {
    EXPECT_EQ(std::string(e.what()), std::generic_category().message(EINVAL));
  }
  EXPECT_TRUE(converted);  // set before the conversion was tried
}

TEST_F(EncodingFiles, FileDetection) {
  std::string big;
  while (big.size() < 200000) big += kLatin1 + "\n";  // several 64 KiB blocks
  // The file is over 200000 bytes, so detection must read past its first block and still name
  // ISO-8859-1.
  EXPECT_EQ(qel::uchardet_fileEncoding(file("big.txt", big)), "ISO-8859-1");
  EXPECT_EQ(qel::uchardet_fileEncoding(file("utf8.txt", kThaiAsUtf8)), "UTF-8");
  // Empty and missing files both give an empty name rather than an error.
  EXPECT_EQ(qel::uchardet_fileEncoding(file("empty.txt", "")), "");
  EXPECT_EQ(qel::uchardet_fileEncoding((dir_ / "missing").string()), "");
}

// utf8to16 and utf16to8 must invert each other, including characters that take two UTF-16 units;
// each kind of malformed input is reported with its own utfcpp exception type.
TEST(Encoding, Utf16) {
  const std::string smiley = "a\xF0\x9F\x98\x80z";  // U+1F600 needs a surrogate pair
  std::u16string wide = qel::utf8to16(smiley);
  EXPECT_EQ(wide, (std::u16string{u'a', 0xD83D, 0xDE00, u'z'}));
  EXPECT_EQ(qel::utf16to8(wide), smiley);
  EXPECT_EQ(qel::utf16to8(qel::utf8to16(kThaiAsUtf8)), kThaiAsUtf8);

  EXPECT_THROW(qel::utf16to8(std::u16string{0xDC00, u'a'}), utf8::invalid_utf16);  // lone low
  EXPECT_THROW(qel::utf16to8(std::u16string{0xD83D}), utf8::invalid_utf16);        // lone high
  EXPECT_THROW(qel::utf8to16("\xFF"), utf8::invalid_utf8);                         // bad lead byte
  EXPECT_THROW(qel::utf8to16("\xC0\x80"), utf8::invalid_utf8);                     // overlong
  EXPECT_THROW(qel::utf8to16("\xED\xA0\x80"), utf8::invalid_code_point);          // encoded surrogate
  EXPECT_THROW(qel::utf8to16("\xF4\x90\x80\x80"), utf8::invalid_code_point);      // above U+10FFFF
  // A lead byte whose continuation bytes are missing at the end throws not_enough_room, not
  // invalid_utf8.
  EXPECT_THROW(qel::utf8to16("\xE2\x82"), utf8::not_enough_room);                  // cut short
}

// Every byte outside valid UTF-8 is shown as \xHH; valid characters, of any length, stay.
TEST(Encoding, EscapeInvalidUtf8) {
  // Each pair is an input and its expected display; an escaped byte is written as a backslash, x
  // and two upper-case hex digits, and it affects only itself, so a whole character just after it
  // is kept.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"last read: 'x'", "last read: 'x'"},
      {"Região € \xF0\x9F\x98\x80", "Região € \xF0\x9F\x98\x80"},
      {"'\"\xFF'", "'\"\\xFF'"},
      {"a\xC3", "a\\xC3"},                            // a lead byte cut off, as the parser quotes it
      {"\xC3(", "\\xC3("},                            // a lead byte without its continuation
      {"\x80z", "\\x80z"},                            // a continuation byte alone
      {"\xC0\xAF", "\\xC0\\xAF"},                     // overlong
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},            // an encoded surrogate
      {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},   // above U+10FFFF
      {"\xE2\x82\xE2\x82\xAC", "\\xE2\\x82€"},        // a cut character before a whole one
      {kLatin1.substr(0, 10), "Informa\\xE7\\xE3o"},
  };
  for (const auto& [text, shown] : cases) {
    const std::string escaped = qel::escapeInvalidUtf8(text);
    EXPECT_EQ(escaped, shown);
    // Whatever the input, the result must itself be valid UTF-8.
    EXPECT_TRUE(utf8::is_valid(escaped.begin(), escaped.end())) << shown;
  }
}
