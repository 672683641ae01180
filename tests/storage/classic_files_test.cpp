// Classic variable files: bit layouts, text records, numeric records, positioning, damage.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <utf8.h>

#include "common/other_account.h"
#include "common/thrown.h"
#include "foundation/exception.h"
#include "storage/classic_variable.h"
#include "storage_helpers.h"

using qeltest::OneEntity;
using qeltest::TempDir;

namespace {

std::vector<long long> readAll(TQelVariableInternal* v, int n) {
  std::vector<long long> out;
  v->beginRead();
  for (int i = 0; i < n && v->read(); ++i) out.push_back(v->asInteger());
  v->endRead();
  return out;
}

}  // namespace

TEST(ClassicFiles, BitLayoutsOfBothPackedKinds) {
  TempDir dir("bits");
  OneEntity db(dir, 10);
  qeltest::writeBytes(dir / "a.dat", {0x00, 0x00, 0x00, 0xA0});
  // One little-endian word 0xA0000000: 101 first.
  EXPECT_EQ(readAll(db.variable("pck", 3, "a.dat"), 10), (std::vector<long long>{5, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // The same bytes as a big-endian word 0x000000A0: 101 is the ninth record.
  EXPECT_EQ(readAll(db.variable("bin", 3, "a.dat"), 10), (std::vector<long long>{0, 0, 0, 0, 0, 0, 0, 0, 5, 0}));

  // Width 32, the file's only word: the signed reading, and no further word is needed.
  qeltest::writeBytes(dir / "ff.dat", {0xFF, 0xFF, 0xFF, 0xFF});
  OneEntity one(dir, 1);
  EXPECT_EQ(readAll(one.variable("pck", 32, "ff.dat"), 5), (std::vector<long long>{-1}));

  // Width 5: record 7 takes the last two bits of word 0 and the first three of word 1 (11100).
  qeltest::writeBytes(dir / "le.dat", {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80});
  qeltest::writeBytes(dir / "be.dat", {0x00, 0x00, 0x00, 0x03, 0x80, 0x00, 0x00, 0x00});
  OneEntity twelve(dir, 12);
  for (auto [kind, file] : {std::pair{"pck", "le.dat"}, std::pair{"bin", "be.dat"}}) {
    auto values = readAll(twelve.variable(kind, 5, file), 12);
    ASSERT_EQ(values.size(), 12u) << kind;  // 60 of 64 bits: the last record needs no extra word
    EXPECT_EQ(values[6], 28) << kind;
    EXPECT_EQ(values[5], 0) << kind;
  }
}

// Records read in batches of words give what reading the stream bit by bit gives, for every
// width (past 32 bits only the last 32 count), across batch ends, up to a partial last word,
// and after a move into the middle of a batch.
TEST(ClassicFiles, BitPackedBatchesMatchABitByBitReading) {
  TempDir dir("batches");
  const size_t words = TQelVariablePck::BATCH_WORDS * 2 + 5;
  std::vector<unsigned char> bytes(words * 4 - 1);  // the last word lacks a byte
  uint64_t seed = 7;
  for (auto& b : bytes) b = static_cast<unsigned char>((seed = seed * 6364136223846793005ull + 1442695040888963407ull) >> 56);
  qeltest::writeBytes(dir / "r.dat", bytes);
  for (const char* kind : {"pck", "bin"}) {
    // Bit i of the stream: words in file order, each word's bits from the top.
    auto bit = [&](uint64_t i) {
      const size_t word = i / 32, in = i % 32;
      const size_t byte = std::string(kind) == "pck" ? word * 4 + 3 - in / 8 : word * 4 + in / 8;
      return byte < bytes.size() ? (bytes[byte] >> (7 - in % 8)) & 1 : 0;
    };
    for (int width : {1, 3, 7, 13, 31, 32, 33, 40}) {
      const auto records = static_cast<int32_t>(words * 32 / static_cast<size_t>(width));
      OneEntity db(dir, records - 64);  // the file may hold more than the entity needs
      auto* v = db.variable(kind, width, "r.dat");
      auto expected = [&](int64_t record) {  // record counted from 0
        uint32_t value = 0;
        for (int b = 0; b < width; ++b) value = value << 1 | bit(static_cast<uint64_t>(record) * width + b);
        return static_cast<long long>(static_cast<int32_t>(value));
      };
      v->beginRead();
      int32_t n = 0;
      for (; v->read(); ++n) ASSERT_EQ(v->asInteger(), expected(n)) << kind << " width " << width << " record " << n;
      EXPECT_EQ(n, records) << kind << " width " << width;
      v->resetSelection();
      const int32_t middle = static_cast<int32_t>(TQelVariablePck::BATCH_WORDS * 32 / width) + 3;
      v->initReadLoop(middle);
      for (int32_t r = middle - 1; r < middle + 50 && r < records; ++r) {
        ASSERT_TRUE(v->read());
        ASSERT_EQ(v->asInteger(), expected(r)) << kind << " width " << width << " after a move, record " << r;
      }
      v->endRead();
    }
  }
}

TEST(ClassicFiles, BitPackedStatesAndWidths) {
  TempDir dir("bitstates");
  OneEntity db(dir, 4);
  // Width 4 over 0x9F 0x3x: records 9, 15, 3, 0 (big-endian bytes, so the order is plain).
  qeltest::writeBytes(dir / "s.dat", {0x9F, 0x30, 0x00, 0x00});
  auto* v = db.variable("bin", 4, "s.dat");
  v->setMissing(9.0);
  v->setNotapp(15.0);
  v->beginRead();
  const std::pair<long long, eVarState> expected[] = {{9, VS_MISSING}, {15, VS_NOTAPP}, {3, VS_VALID}, {0, VS_VALID}};
  for (auto [value, state] : expected) {
    ASSERT_TRUE(v->read());
    EXPECT_EQ(v->asInteger(), value);
    EXPECT_EQ(v->state(), state) << value;
  }
  v->endRead();
  v->setNotapp(9.0);  // equal to the missing value: not applicable wins
  v->beginRead();
  v->read();
  EXPECT_EQ(v->state(), VS_NOTAPP);
  v->endRead();

  auto* zero = db.variable("pck", 0, "s.dat");  // width 0 reads nothing and gives 0
  EXPECT_EQ(readAll(zero, 2), (std::vector<long long>{0, 0}));
}

TEST(ClassicFiles, TextRecords) {
  TempDir dir("text");
  OneEntity db(dir, 3);
  // Trimmed, ended by the first zero byte; ISO-8859-1 converted and cut to the width without
  // splitting a character ("São Jo" + "ã" would need 9 bytes).
  std::string bytes = std::string("  ab\0cd", 7) + "\x01" + "S\xe3o Jo\xe3o" + " xy\t\n  ";
  qeltest::writeBytes(dir / "t.dat", std::vector<uint8_t>(bytes.begin(), bytes.end()));
  auto* v = db.variable("chr", 8, "t.dat");
  EXPECT_EQ(v->type(), VT_STRING);
  v->beginRead();
  v->initReadLoop(1);  // 7-byte steps would be wrong: records are 8 bytes
  ASSERT_TRUE(v->read());
  EXPECT_STREQ(v->asString(), "ab");
  ASSERT_TRUE(v->read());
  EXPECT_STREQ(v->asString(), "S\xc3\xa3o Jo");
  ASSERT_TRUE(v->read());
  EXPECT_STREQ(v->asString(), "xy");
  EXPECT_FALSE(v->read());
  EXPECT_STREQ(v->asString(), "xy");  // the value stays
  v->endRead();
}

TEST(ClassicFiles, WideTextRecords) {
  TempDir dir("widetext");
  OneEntity db(dir, 2);
  const int width = 700;
  std::string first(width, 'a');
  std::string second;  // ISO-8859-1 text: longer than the width once converted
  while (second.size() < width) second += "S\xe3o Jo\xe3o e Ribeir\xe3o Preto, ";
  second.resize(width);
  const std::string both = first + second;
  qeltest::writeBytes(dir / "w.dat", std::vector<uint8_t>(both.begin(), both.end()));
  auto* v = db.variable("chr", width, "w.dat");
  v->beginRead();
  ASSERT_TRUE(v->read());
  EXPECT_EQ(std::string(v->asString()), first);
  ASSERT_TRUE(v->read());
  const std::string converted = v->asString();
  EXPECT_TRUE(utf8::is_valid(converted.begin(), converted.end()));  // nothing split
  EXPECT_GE(converted.size(), 699u);
  EXPECT_LE(converted.size(), 700u);
  EXPECT_EQ(converted.substr(0, 5), "S\xc3\xa3o ");
  v->endRead();
  v->setAsString(std::string(1000, 'q').c_str());  // set: cut to the buffer, here the width
  EXPECT_EQ(std::string(v->asString()).size(), 700u);
  TQelVariablePck narrow(db.entity, 8);
  narrow.setAsString(std::string(600, 'q').c_str());
  EXPECT_EQ(std::string(narrow.asString()).size(), 511u);
}

TEST(ClassicFiles, NumericRecords) {
  TempDir dir("numeric");
  OneEntity db(dir, 3);
  qeltest::writeBytes(dir / "i16.dat", {0xFF, 0xFF, 0x09, 0x00, 0x05, 0x00});
  qeltest::writeBytes(dir / "i32.dat", {0x00, 0x00, 0x00, 0x80});
  qeltest::writeValues<float>(dir / "f.dat", {1.5f, 0.1f, -1.0f});
  qeltest::writeValues<double>(dir / "d.dat", {2.25, -1.0, 1e300});

  auto* i16 = db.variable("int", 0, "i16.dat");
  EXPECT_EQ(i16->size(), 2);
  EXPECT_EQ(i16->type(), VT_INTEGER);
  EXPECT_EQ(readAll(i16, 5), (std::vector<long long>{-1, 9, 5}));  // three reads, then false
  OneEntity one(dir, 1);
  EXPECT_EQ(readAll(one.variable("lng", 0, "i32.dat"), 2), (std::vector<long long>{std::numeric_limits<int32_t>::min()}));

  auto* sng = db.variable("sng", 0, "f.dat");
  auto* dbl = db.variable("dbl", 0, "d.dat");
  EXPECT_EQ(sng->type(), VT_REAL);
  EXPECT_EQ(dbl->size(), 8);
  sng->setNotapp(-1.0);
  dbl->setMissing(-1.0);
  sng->beginRead();
  dbl->beginRead();
  const std::tuple<double, eVarState, double, eVarState> rows[] = {
      {1.5, VS_VALID, 2.25, VS_VALID},
      {static_cast<double>(0.1f), VS_VALID, -1.0, VS_MISSING},
      {-1.0, VS_NOTAPP, 1e300, VS_VALID}};
  for (auto [s, sState, d, dState] : rows) {
    ASSERT_TRUE(sng->read() && dbl->read());
    EXPECT_EQ(sng->asReal(), s);
    EXPECT_EQ(sng->state(), sState);
    EXPECT_EQ(dbl->asReal(), d);
    EXPECT_EQ(dbl->state(), dState);
  }
  EXPECT_FALSE(sng->read());
  sng->endRead();
  dbl->endRead();
}

TEST(ClassicFiles, IntegerStates) {
  TempDir dir("intstates");
  OneEntity db(dir, 1);
  qeltest::writeValues<int16_t>(dir / "nine.dat", {9});
  auto* v = db.variable("int", 0, "nine.dat");
  struct Case {
    std::optional<double> missing, notapp;
    eVarState state;
  };
  for (const Case& c : {Case{9.0, 9.0, VS_NOTAPP}, Case{9.0, {}, VS_MISSING}, Case{{}, {}, VS_VALID}}) {
    v->setMissing(c.missing);
    v->setNotapp(c.notapp);
    v->beginRead();
    ASSERT_TRUE(v->read());
    EXPECT_EQ(v->state(), c.state);
    v->endRead();
  }
}

// Every kind moves to record n at the first initReadLoop after resetSelection, and reads on in
// sequence after that.
TEST(ClassicFiles, PositioningUnderASelection) {
  TempDir dir("positioning");
  const int n = 40;
  OneEntity db(dir, n);
  std::vector<int16_t> i16;
  std::vector<int32_t> i32;
  std::vector<float> f32;
  std::vector<double> f64;
  std::string text;
  std::vector<uint8_t> bits;  // width 8, big-endian words: one byte per record
  for (int i = 1; i <= n; ++i) {
    i16.push_back(static_cast<int16_t>(i));
    i32.push_back(i * 1000);
    f32.push_back(static_cast<float>(i) / 2);
    f64.push_back(i * 1.25);
    text += fmt::format("{:>3}", i);
    bits.push_back(static_cast<uint8_t>(i));
  }
  qeltest::writeValues(dir / "i16.dat", i16);
  qeltest::writeValues(dir / "i32.dat", i32);
  qeltest::writeValues(dir / "f32.dat", f32);
  qeltest::writeValues(dir / "f64.dat", f64);
  qeltest::writeBytes(dir / "t.dat", std::vector<uint8_t>(text.begin(), text.end()));
  qeltest::writeBytes(dir / "b.dat", bits);
  std::vector<uint8_t> le;  // the same bytes as little-endian words
  for (size_t w = 0; w < bits.size(); w += 4)
    for (int k = 3; k >= 0; --k) le.push_back(bits[w + static_cast<size_t>(k)]);
  qeltest::writeBytes(dir / "l.dat", le);

  struct Kind {
    TQelVariableInternal* v;
    std::function<double(int)> expected;
  };
  std::vector<Kind> kinds = {
      {db.variable("int", 0, "i16.dat"), [](int i) { return i; }},
      {db.variable("lng", 0, "i32.dat"), [](int i) { return i * 1000; }},
      {db.variable("sng", 0, "f32.dat"), [](int i) { return i / 2.0; }},
      {db.variable("dbl", 0, "f64.dat"), [](int i) { return i * 1.25; }},
      {db.variable("chr", 3, "t.dat"), [](int i) { return i; }},
      {db.variable("bin", 8, "b.dat"), [](int i) { return i; }},
      {db.variable("pck", 8, "l.dat"), [](int i) { return i; }},
  };
  auto value = [](TQelVariableInternal* v) {
    return v->type() == VT_STRING ? std::stod(v->asString()) : v->asRealForced();
  };
  for (auto& k : kinds) {
    const std::string name = static_cast<TQelVariableInternalDicx*>(k.v)->openPath() + k.v->fileName();
    k.v->beginRead();
    k.v->initReadLoop(1);  // a new variable is armed: moves to record 1
    ASSERT_TRUE(k.v->read());
    EXPECT_EQ(value(k.v), k.expected(1)) << name;
    k.v->initReadLoop(30);  // not armed: no move
    ASSERT_TRUE(k.v->read());
    EXPECT_EQ(value(k.v), k.expected(2)) << name;
    k.v->resetSelection();
    k.v->initReadLoop(37);
    ASSERT_TRUE(k.v->read());
    EXPECT_EQ(value(k.v), k.expected(37)) << name;
    ASSERT_TRUE(k.v->read());
    EXPECT_EQ(value(k.v), k.expected(38)) << name;
    k.v->resetSelection();
    k.v->initReadLoop(5);  // backwards too
    ASSERT_TRUE(k.v->read());
    EXPECT_EQ(value(k.v), k.expected(5)) << name;
    k.v->endRead();
  }
}

TEST(ClassicFiles, MissingAndTruncatedFiles) {
  TempDir dir("truncated");
  OneEntity db(dir, 10);
  auto* missing = db.variable("int", 0, "nothing.dat");
  try {
    missing->beginRead();
    FAIL();
  } catch (const qel::datasource_exception& e) {  // a file of the database, not the engine
    // A variable file, named as one, at the path where it was looked for.
    EXPECT_EQ(std::string(e.what()), "the data file of variable [ENT.V] not found [" + dir / "nothing.dat" + "]");
  }
  // One that is there but cannot be read says why: a file its permissions shut (read in an
  // account they bind), a folder.
  qeltest::writeBytes(dir / "shut.dat", std::vector<uint8_t>(20, 0));
  std::filesystem::permissions(dir / "shut.dat", std::filesystem::perms::none);
  auto* shut = db.variable("int", 0, "shut.dat");
  auto opening = [](TQelVariableInternal* v) {
    return qel::test::thrown<qel::datasource_exception>([&] { v->beginRead(); });
  };
  EXPECT_EQ(qel::test::inAnotherAccount([&] { return opening(shut); }),
            "the data file of variable [ENT.V] cannot be read [" + dir / "shut.dat" + "]: Permission denied");
  std::filesystem::create_directory(dir / "folder.dat");
  auto* folder = db.variable("int", 0, "folder.dat");
  EXPECT_EQ(opening(folder), "the data file of variable [ENT.V] cannot be read [" + dir / "folder.dat" + "]: is a folder");
  // Ten records need 20 bytes (int), 3 words (pck 9 bits), 12 bytes (bin 9 bits), 9*4+1 bytes
  // (chr 4: the last record may be short).
  struct Case {
    const char* kind;
    int32_t width;
    size_t enough;
  };
  for (const Case& c : {Case{"int", 0, 20}, Case{"dbl", 0, 80}, Case{"pck", 9, 12}, Case{"bin", 9, 12}, Case{"chr", 4, 37}}) {
    const std::string file = std::string(c.kind) + ".dat";
    qeltest::writeBytes(dir / file, std::vector<uint8_t>(c.enough - 1, 0x20));
    auto* v = db.variable(c.kind, c.width, file);
    try {
      v->beginRead();
      ADD_FAILURE() << c.kind << " accepted a truncated file";
    } catch (const qel::datasource_exception& e) {
      EXPECT_NE(std::string(e.what()).find("truncated data file"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
    }
    qeltest::writeBytes(dir / file, std::vector<uint8_t>(c.enough, 0x20));
    EXPECT_NO_THROW(v->beginRead()) << c.kind;
    v->endRead();
  }
}
