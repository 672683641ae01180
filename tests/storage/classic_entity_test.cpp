// Classic entity cursors over pointer files: runs, populations, damaged and missing files.
#include <gtest/gtest.h>

#include "common/other_account.h"
#include "common/thrown.h"
#include "foundation/exception.h"
#include "storage/classic_variable.h"
#include "storage_helpers.h"

using qeltest::TempDir;
using qel::test::thrown;

namespace {

// root > P (3 records) > C, with a virtual child V under P.
struct TwoLevels {
  std::shared_ptr<TQelDictionaryDicx> dict = std::make_shared<TQelDictionaryDicx>();
  TQelEntityInternal *root, *p, *c, *v;

  TwoLevels(const TempDir& dir, const std::vector<int32_t>& childPointers) {
    dict->setFileName(dir / "d.dicx");
    root = static_cast<TQelEntityInternal*>(dict->createEntity(nullptr));
    dict->setRoot(std::shared_ptr<TQelEntity>(root));
    p = make(root, "P", "p.ptr");
    c = make(p, "C", "c.ptr");
    v = static_cast<TQelEntityInternal*>(dict->createVirtualEntity(p));
    v->setName("V");
    qeltest::writeValues<int32_t>(dir / "p.ptr", {0, 3});
    qeltest::writeValues<int32_t>(dir / "c.ptr", childPointers);
  }
  TQelEntityInternal* make(TQelEntity* parent, const char* name, const char* file) {
    auto* e = static_cast<TQelEntityInternal*>(dict->createEntity(parent));
    e->setName(name);
    e->setFileName(file);
    return e;
  }

  // The records of C under each record of P, walked as the interpreter does.
  std::vector<std::vector<int64_t>> runs() {
    std::vector<std::vector<int64_t>> out;
    root->open();
    p->open();
    c->open();
    root->resetSlots(0, 1, 0);
    EXPECT_TRUE(root->readNext());
    p->getStartEndSlot(root);
    while (p->readNext()) {
      c->getStartEndSlot(p);
      out.emplace_back();
      while (c->readNext()) out.back().push_back(c->slot());
      EXPECT_FALSE(c->eof());
    }
    c->close();
    p->close();
    root->close();
    return out;
  }
};

}  // namespace

TEST(ClassicEntity, RunsAndPopulations) {
  TempDir dir("runs");
  TwoLevels db(dir, {0, 2, 2, 5});
  EXPECT_EQ(db.runs(), (std::vector<std::vector<int64_t>>{{1, 2}, {}, {3, 4, 5}}));
  EXPECT_EQ(db.c->getPopulation(false), 5);
  EXPECT_EQ(db.root->getPopulation(false), 1);
  EXPECT_EQ(db.root->getPopulation(true), 1);  // the root is one record, deep or not
  EXPECT_EQ(db.p->getPopulation(true), 3 + 5);
  EXPECT_EQ(db.v->getPopulation(false), 3);  // its parent's
  EXPECT_EQ(db.dict->getPopulation(true), 1 + 3 + 5 + 3);  // the walk counts the virtual entity too
  db.dict->dereferAll();
  EXPECT_EQ(db.dict->getPopulation(false), 0);
  EXPECT_EQ(db.root->getActivePopulation(true), 1);
  db.p->setActive(true);
  EXPECT_EQ(db.root->getActivePopulation(true), 1 + 3);
  db.c->setActive(true);
  EXPECT_EQ(db.root->getActivePopulation(true), 1 + 3 + 5);

  // A first-level entity under a root that has not moved takes the run of parent record 1.
  db.p->open();
  db.p->getStartEndSlot(db.root);
  EXPECT_EQ(db.p->slot(), 0);
  EXPECT_TRUE(db.p->readNext());
  EXPECT_EQ(db.p->slot(), 1);
  db.p->open();  // open again: the cursor stays
  EXPECT_EQ(db.p->slot(), 1);
  db.p->close();

  // The root needs no file.
  EXPECT_EQ(db.root->moveCode(), "");
  EXPECT_EQ(db.root->getSlotsAux("anything"), (std::pair<int32_t, int32_t>{1, 0}));
}

TEST(ClassicEntity, VirtualEntityLendsItsParentsCursor) {
  TempDir dir("virtual");
  TwoLevels db(dir, {0, 2, 2, 5});
  db.v->open();  // opens P
  db.v->getStartEndSlot(db.root);
  EXPECT_TRUE(db.p->readNext());
  EXPECT_TRUE(db.p->readNext());
  EXPECT_EQ(db.v->slot(), 2);
  EXPECT_EQ(db.v->moveCode(), "2");  // no code variable: the record number
  EXPECT_EQ(thrown<qel::exception>([&] { db.v->readNext(); }), "ENGINE: Method not implemented!");
  db.v->close();
}

TEST(ClassicEntity, ClassicEntitiesAreReadOnly) {
  TempDir dir("readonly");
  TwoLevels db(dir, {0, 2, 2, 5});
  db.c->openWrite(1);
  db.c->writePtr(7);
  db.c->closeWrite();
  EXPECT_EQ(db.c->createRuntime(nullptr), nullptr);
  EXPECT_EQ(db.c->runtime(), nullptr);
  EXPECT_FALSE(db.c->hasSdc());
  EXPECT_FALSE(db.dict->isProtected());
}

TEST(ClassicEntity, SixtyFourBitPopulations) {
  TempDir dir("bigpop");
  TwoLevels db(dir, {0, 2000000000, 2000000000, 2000000000});
  db.make(db.p, "D", "d.ptr");
  qeltest::writeValues<int32_t>(dir / "d.ptr", {0, 0, 0, 2000000000});
  EXPECT_EQ(db.p->getPopulation(true), 3 + 2000000000LL + 2000000000LL);
  db.dict->referAll();
  EXPECT_EQ(db.root->getActivePopulation(true), 1 + 3 + 2000000000LL + 2000000000LL);
  EXPECT_EQ(db.dict->getPopulation(true), 1 + 3 + 3 + 2000000000LL + 2000000000LL);
}

TEST(ClassicEntity, DamagedPointerFilesGiveClearErrors) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* message;
  };
  auto ints = [](std::vector<int32_t> v) {
    std::vector<uint8_t> b(v.size() * 4);
    std::memcpy(b.data(), v.data(), b.size());
    return b;
  };
  const Case cases[] = {
      {"partial entry", {0, 0, 0, 0, 2, 0, 0}, "is not a whole number of entries"},
      // An empty file is one empty run: too few for a parent of three records.
      {"empty", {}, "0 entries for 3 parent records (4 expected)"},
      {"entry above the population", ints({0, 9, 2, 5}), "entry 1 holds 9, outside 0..5"},
      {"negative entry", ints({0, -4, 2, 5}), "entry 1 holds -4"},
      // Entries out of order would walk records twice (or never): the first bad one is named.
      {"entries out of order", ints({0, 3, 2, 5}), "entry 2 holds 2, less than entry 1 before it (3)"},
      {"zeroed entries", ints({0, 2, 0, 5}), "entry 2 holds 0, less than entry 1 before it (2)"},
      {"first entry not 0", ints({1, 2, 2, 5}), "entry 0 holds 1, not 0"},
      {"negative population", ints({0, 0, 0, -5}), "negative population -5"},
      {"too few entries for the parent", ints({0, 2, 5}), "3 entries for 3 parent records (4 expected)"},
      // Records 4 to 10 would belong to no record of the parent: a walk would never reach them.
      {"too many entries for the parent", ints({0, 1, 2, 3, 10}), "5 entries for 3 parent records (4 expected)"},
  };
  for (const Case& c : cases) {
    TempDir dir("damaged");
    TwoLevels db(dir, {});
    qeltest::writeBytes(dir / "c.ptr", c.bytes);
    const std::string text = thrown<qel::datasource_exception>([&] { db.runs(); });
    EXPECT_NE(text.find(c.message), std::string::npos) << c.what << ": " << text;
    EXPECT_NE(text.find("damaged pointer file"), std::string::npos) << c.what << ": " << text;
    EXPECT_NE(text.find("c.ptr"), std::string::npos) << c.what << ": " << text;
  }
  // The population alone, without opening: a partial entry.
  TempDir dir("damagedpop");
  TwoLevels db(dir, {});
  qeltest::writeBytes(dir / "c.ptr", {1, 2, 3, 4, 5});
  EXPECT_NE(thrown<qel::datasource_exception>([&] { db.c->getPopulation(false); }).find("is not a whole number"),
            std::string::npos);
}

// A pointer file of no bytes reads as (0, 0): no record under the parent's one record, when the
// entity's data files hold none. Under a parent of another count, or over data, it is refused.
TEST(ClassicEntity, EmptyPointerFileIsAnEntityWithoutRecords) {
  TempDir dir("emptyptr");
  qeltest::OneEntity db(dir, 0);
  db.variable("lng", 0, "v.lng");
  qeltest::writeBytes(dir / "ent.ptr", {});
  qeltest::writeBytes(dir / "v.lng", {});
  EXPECT_EQ(db.entity->getPopulation(false), 0);
  EXPECT_EQ(db.dict->getPopulation(true), 1);
  db.root->open();
  db.entity->open();
  db.entity->getStartEndSlot(static_cast<TQelEntityInternal*>(db.root));
  EXPECT_FALSE(db.entity->readNext());
  EXPECT_EQ(db.entity->getPopulation(false), 0);
  db.entity->close();
  db.root->close();

  TempDir held("emptyptrdata");
  qeltest::OneEntity data(held, 0);
  data.variable("lng", 0, "v.lng");
  qeltest::writeBytes(held / "ent.ptr", {});
  qeltest::writeBytes(held / "v.lng", {1, 0, 0, 0});
  EXPECT_EQ(thrown<qel::datasource_exception>([&] { data.entity->open(); }),
            "damaged pointer file [" + held / "ent.ptr" + "] of the [ENT] entity: its last entry gives a population " +
                "of 0, but the data file [" + held / "v.lng" + "] of variable [ENT.V] holds 1 records");

  TempDir other("emptyptrparent");
  TwoLevels none(other, {});
  qeltest::writeValues<int32_t>(other / "p.ptr", {0, 0});  // P without records
  EXPECT_EQ(thrown<qel::datasource_exception>([&] { none.c->open(); }),
            "damaged pointer file [" + other / "c.ptr" + "] of the [C] entity: 0 entries for 0 parent records (1 " +
                "expected)");
}

TEST(ClassicEntity, MissingPointerFile) {
  TempDir dir("noptr");
  TwoLevels db(dir, {0, 1, 1, 1});
  std::filesystem::remove(dir / "c.ptr");
  const std::string expected = "the pointer file for the [C] entity not found [" + dir / "c.ptr" + "]";
  EXPECT_EQ(thrown<qel::datasource_exception>([&] { db.c->getPopulation(false); }), expected);
  EXPECT_EQ(thrown<qel::datasource_exception>([&] { db.c->open(); }), expected);
  EXPECT_EQ(thrown<qel::exception>([&] { db.c->getStartEndSlot(db.p); }), "the [C] entity is not open");
}

// A pointer file that is there but cannot be read is named with the reason, never as missing:
// a folder, and a file its permissions shut (read in an account they bind).
TEST(ClassicEntity, UnreadablePointerFileSaysWhy) {
  TempDir dir("shutptr");
  TwoLevels db(dir, {0, 1, 1, 1});
  const std::string path = dir / "c.ptr";
  auto messages = [&] {
    return thrown<qel::datasource_exception>([&] { db.c->getPopulation(false); }) + "\n" +
           thrown<qel::datasource_exception>([&] { db.c->open(); });
  };
  auto twice = [](const std::string& message) { return message + "\n" + message; };

  std::filesystem::permissions(path, std::filesystem::perms::none);
  EXPECT_EQ(qel::test::inAnotherAccount(messages),
            twice("the pointer file for the [C] entity cannot be read [" + path + "]: Permission denied"));
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  EXPECT_EQ(messages(), twice("the pointer file for the [C] entity cannot be read [" + path + "]: is a folder"));
}

// The population in the last entry of a pointer file is the count of records that the entity's
// data files hold: size / width for fixed-width records (a short last text record counts), and
// for bit-packed ones whole words with spare bits, perhaps followed by one more word. Opening
// refuses a count that the data exceed as a damaged pointer file, and one they fall short of
// as a truncated data file, whether or not the variable is ever read.
TEST(ClassicEntity, PopulationAgreesWithTheDataFiles) {
  struct Case {
    const char* kind;
    int32_t width;
    size_t bytes;
    int32_t population;
    const char* held;  // what the damaged-file message says the data hold; "" when it opens
  };
  const Case cases[] = {
      {"int", 0, 20, 10, ""},
      {"int", 0, 21, 10, ""},  // a partial record is never read
      {"int", 0, 20, 0, "10"},
      {"int", 0, 20, 9, "10"},
      {"lng", 0, 44, 10, "11"},
      {"sng", 0, 40, 10, ""},
      {"dbl", 0, 88, 10, "11"},
      {"chr", 4, 37, 10, ""},  // the last record short
      {"chr", 4, 41, 10, "11"},
      {"pck", 9, 12, 10, ""},  // 90 bits in three words
      {"pck", 9, 16, 10, ""},  // and a trailing word
      {"pck", 9, 20, 10, "11 to 17"},
      {"pck", 9, 12, 3, "4 to 10"},
      {"bin", 9, 12, 10, ""},
      {"bin", 9, 16, 10, ""},
      {"bin", 9, 17, 10, "11 to 15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.bytes) + " bytes, population " +
                 std::to_string(c.population));
    TempDir dir("held");
    qeltest::OneEntity db(dir, c.population);
    db.variable(c.kind, c.width, "v.dat");
    qeltest::writeBytes(dir / "v.dat", std::vector<uint8_t>(c.bytes, 0x20));
    const std::string text = thrown<qel::datasource_exception>([&] { db.entity->open(); });
    if (*c.held) {
      EXPECT_EQ(text, "damaged pointer file [" + dir / "ent.ptr" + "] of the [ENT] entity: its last entry gives a " +
                          "population of " + std::to_string(c.population) + ", but the data file [" + dir / "v.dat" +
                          "] of variable [ENT.V] holds " + c.held + " records");
      EXPECT_EQ(thrown<qel::exception>([&] { db.entity->getStartEndSlot(db.entity); }), "the [ENT] entity is not open");
    } else {
      EXPECT_EQ(text, "(nothing thrown)");
    }
    db.entity->close();
  }
}

// The comparison is made at each opening, for the root's one record too: a data file that
// changed since the last run, its pointer file unchanged, is refused at the next one.
TEST(ClassicEntity, DataFilesAreComparedAtEachOpening) {
  TempDir dir("heldagain");
  qeltest::OneEntity db(dir, 10);
  db.variable("int", 0, "v.dat");
  auto* root = static_cast<TQelEntityInternal*>(db.root);
  auto* area = db.dict->createVariable({{"type", int32_t{1}}, {"datasetType", std::string("int")}, {"datasetSize", int32_t{0}}}, root);
  area->setName("AREA");
  area->setFileName("area.dat");
  root->addVariable(area);
  qeltest::writeBytes(dir / "v.dat", std::vector<uint8_t>(20, 0));
  qeltest::writeBytes(dir / "area.dat", std::vector<uint8_t>(2, 0));
  for (auto* entity : {root, db.entity}) {
    EXPECT_NO_THROW(entity->open());
    entity->close();
  }
  qeltest::writeBytes(dir / "area.dat", std::vector<uint8_t>(4, 0));
  EXPECT_EQ(thrown<qel::datasource_exception>([&] { root->open(); }),
            "data file [" + dir / "area.dat" + "] of variable [ROOT.AREA] holds 2 records; the [ROOT] entity has 1");
  qeltest::writeBytes(dir / "v.dat", std::vector<uint8_t>(18, 0));
  EXPECT_EQ(thrown<qel::datasource_exception>([&] { db.entity->open(); }),
            "truncated data file [" + dir / "v.dat" + "] of variable [ENT.V]: 18 bytes, 20 needed for 10 records");
}

TEST(ClassicEntity, EveryDataFileOfTheRecordsIsCompared) {
  TempDir dir("heldall");
  qeltest::OneEntity db(dir, 10);
  auto add = [&](TQelEntity* entity, const char* name, const char* kind, int32_t width, size_t bytes) {
    auto* v = db.dict->createVariable(
        {{"type", int32_t{1}}, {"datasetType", std::string(kind)}, {"datasetSize", width}}, entity);
    v->setName(name);
    v->setFileName(std::string(name) + ".dat");
    entity->addVariable(v);
    qeltest::writeBytes(dir / (std::string(name) + ".dat"), std::vector<uint8_t>(bytes, 0));
  };
  auto* extra = db.dict->createVirtualEntity(db.entity);
  extra->setName("EXTRA");
  add(db.entity, "PACKED", "pck", 9, 20);  // 11 to 17 records
  add(db.entity, "SOUND", "int", 0, 20);
  add(extra, "WIDE", "dbl", 0, 96);  // 12 records, stored with ENT's
  // The exact count is named rather than a bit-packed file's range, the virtual child's too; as
  // SOUND holds the population, WIDE is the odd file, not the pointer file.
  EXPECT_EQ(thrown<qel::datasource_exception>([&] { db.entity->open(); }),
            "data file [" + dir / "WIDE.dat" + "] of variable [EXTRA.WIDE] holds 12 records; the [ENT] entity has " +
                "10 (pointer file [" + dir / "ent.ptr" + "])");
  // A file too short is refused as truncated when the entity opens, before any read.
  qeltest::writeBytes(dir / "SOUND.dat", std::vector<uint8_t>(18, 0));
  EXPECT_EQ(thrown<qel::datasource_exception>([&] { db.entity->open(); }),
            "truncated data file [" + dir / "SOUND.dat" +
                "] of variable [ENT.SOUND]: 18 bytes, 20 needed for 10 records");
  // A variable whose file is missing is left to its reading.
  std::filesystem::remove(dir / "SOUND.dat");
  qeltest::writeBytes(dir / "PACKED.dat", std::vector<uint8_t>(12, 0));
  qeltest::writeBytes(dir / "WIDE.dat", std::vector<uint8_t>(80, 0));
  EXPECT_NO_THROW(db.entity->open());
  db.entity->close();
}
