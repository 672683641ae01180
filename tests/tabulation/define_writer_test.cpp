// DEFINEs saved to files: what the file holds, when a saved variable reading it joins the
// entity, and reading the file back as a local variable.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "common/scratch_dir.h"
#include "define_harness.h"
#include "foundation/config.h"
#include "foundation/error_codes.h"
#include "foundation/messages.h"
#include "foundation/utils.h"
#include "storage/tsfx_dictionary.h"
#include "storage/tsfx_local_variable.h"

namespace fs = std::filesystem;
using namespace qel_test;

namespace {

class DefineFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    qel::init_error_table();
    qel::init_msgs_table();
    qel_set_config(nullptr);
    dir_ = qel::test::freshDir("qel_define");
  }
  void TearDown() override {
    qel_destroy_config();
    fs::remove_all(dir_);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // The names in the test's folder, sorted.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Reads a saved file back as the dictionary would: a local variable of `entity`.
  template <typename T>
  std::vector<T> readBack(TQelEntity* entity, eVarType type, const std::string& file, size_t records) {
    TQelVariableLocal local(entity);
    local.setType(type);
    local.setFileName(file);
    local.beginRead();
    std::vector<T> values;
    for (size_t i = 0; i < records; ++i) {
      local.read();
      values.push_back(type == VT_REAL ? static_cast<T>(local.asReal()) : static_cast<T>(local.asInteger()));
    }
    local.endRead();
    return values;
  }

  fs::path dir_;
};

// A DEFINE with a SAVE file, as the compiler sets it up.
template <typename T>
T* saved(std::unique_ptr<T>& owner, TQelEntity* own, TQelEntity* source, const std::string& name,
         const std::string& file) {
  owner = std::make_unique<T>(own);
  owner->setName(name);
  owner->sourceEntity = source;
  owner->saveFileName = file;
  owner->setFileName(file);
  owner->writer = std::make_shared<TQelDefineWriterRaw>(owner.get(), file);
  return owner.get();
}

}  // namespace

// The entity gains a saved variable that reads the file, described as the DEFINE; the DEFINE
// stays its owner's.
TEST_F(DefineFiles, SavedCountJoinsItsEntityAsASavedVariable) {
  Census c({3, 0, 2});
  std::unique_ptr<TQelDefineCount> owner;
  auto* d = saved(owner, c.household, c.person, "Persons", path("persons.tsfx"));
  d->weightSource = TQelDefineWeight(1.5);  // 4.5, missing, 3: saved as integers 4, 0, 3
  d->setMissing(-1.0);
  d->addValueLabel("4", "four");
  d->assignType();
  DefineRunner({d}).run(c, {});
  ASSERT_TRUE(d->adopted());
  EXPECT_TRUE(d->warning().empty());
  EXPECT_TRUE(c.dictionary.dirty());
  ASSERT_EQ(c.household->variables().size(), 1u);
  auto* joined = dynamic_cast<TQelVariableLocal*>(c.household->variables()[0]);
  ASSERT_NE(joined, nullptr);
  EXPECT_EQ(joined->name(), "Persons");
  EXPECT_EQ(joined->type(), VT_INTEGER);
  EXPECT_EQ(joined->fileName(), path("persons.tsfx"));
  EXPECT_EQ(joined->missing(), -1.0);
  EXPECT_EQ(joined->findValueLabel(std::string("4")), "four");
  // Read as the entity holds it: the values saved, the missing record by its code.
  joined->beginRead();
  std::vector<std::pair<long long, eVarState>> read;
  for (int i = 0; i < 3; ++i) {
    joined->read();
    read.emplace_back(joined->currentInteger(), joined->currentState());
  }
  joined->endRead();
  EXPECT_EQ(read, (std::vector<std::pair<long long, eVarState>>{{4, VS_VALID}, {-1, VS_MISSING}, {3, VS_VALID}}));
}

TEST_F(DefineFiles, RealValuesOnePerRecord) {
  Census c({2, 1});
  auto* age = c.variable(c.person, "AGE", VT_INTEGER, {10, 20, 30});
  std::unique_ptr<TQelDefineExpression> owner;
  auto* d = saved(owner, c.person, c.person, "HALF", path("half.tsfx"));
  d->expression.valueType = VT_REAL;
  d->expression.insert_binary(LOAD_VARIABLE, reinterpret_cast<int64_t>(static_cast<TQelVariable*>(age)), LDXCL,
                              int64_t{0}, DIV);
  d->assignType();
  DefineRunner({d}, {TSymbolData{1, int64_t{4}}}).run(c, {});
  ASSERT_TRUE(d->adopted());
  EXPECT_EQ(readBack<double>(c.person, VT_REAL, path("half.tsfx"), 3), (std::vector<double>{2.5, 5, 7.5}));
}

// Every record of the DEFINE's entity is saved: a RECODE's person with a missing source as the
// missing code, a SUM at the end of each household.
TEST_F(DefineFiles, SkippedRecordsAreSavedAsTheirCode) {
  Census c({3});
  auto* age = c.variable(c.person, "AGE", VT_INTEGER, {3, 50, 0}, {VS_VALID, VS_VALID, VS_MISSING});
  std::unique_ptr<TQelDefineRecode> recode;
  auto* r = saved(recode, c.person, c.person, "CHILD", path("child.tsfx"));
  r->sourceVariable = age;
  r->variables.insert(age);
  r->setMissing(-1.0);
  auto* item = new TQelRecodeItem;
  item->itemKind = TQelRecodeItem::ELSE;
  item->output = {7.0, TQelRecodeOutput::INTEGER};
  r->addRecodeItem(item);
  r->assignType();
  r->compile_table();
  std::unique_ptr<TQelDefineSum> sum;
  auto* s = saved(sum, c.household, c.person, "TOTAL", path("total.tsfx"));
  s->sourceVariable = age;
  s->setMissing(-9.0);
  s->assignType();

  DefineRunner({r, s}).run(c, {});
  ASSERT_TRUE(r->adopted());
  ASSERT_TRUE(s->adopted());
  EXPECT_EQ(readBack<long long>(c.person, VT_INTEGER, path("child.tsfx"), 3), (std::vector<long long>{7, 7, -1}));
  EXPECT_EQ(readBack<double>(c.household, VT_REAL, path("total.tsfx"), 1), (std::vector<double>{53}));
}

// A file that does not hold one value per record of the entity stays a file: the DEFINE is not
// added to its entity, which is told why.
// A file that does not hold one value per record of its entity (a run that stopped early) is
// not placed: the variable does not join, and the file saved there before stays as it was.
TEST_F(DefineFiles, FileWithoutOneRowPerRecordIsNotAdopted) {
  Census c({3});
  std::ofstream(path("twice.tsfx")) << "saved before";
  std::unique_ptr<TQelDefineExpression> owner;
  auto* d = saved(owner, c.person, c.person, "TWICE", path("twice.tsfx"));
  d->expression.valueType = VT_INTEGER;
  d->assignType();
  d->init();
  for (int i = 0; i < 2; ++i) d->save();
  d->destroy();
  EXPECT_FALSE(d->adopted());
  EXPECT_TRUE(c.person->variables().empty());
  EXPECT_FALSE(c.dictionary.dirty());
  EXPECT_NE(d->warning().find("its values (2 for 3 records) are not saved"), std::string::npos) << d->warning();
  EXPECT_EQ(qel::readWholeBinFile(path("twice.tsfx")), "saved before");
  EXPECT_EQ(files(), std::vector<std::string>{"twice.tsfx"});
}

TEST_F(DefineFiles, TextAndBooleanColumns) {
  Census c({2});
  std::unique_ptr<TQelDefineExpression> text;
  auto* t = saved(text, c.person, c.person, "CODE", path("code.tsfx"));
  t->expression.valueType = VT_STRING;
  t->setSize(0);
  std::unique_ptr<TQelDefineExpression> flag;
  auto* f = saved(flag, c.person, c.person, "FLAG", path("flag.tsfx"));
  f->expression.valueType = VT_BOOLEAN;
  f->setMissing(1.0);  // MISSING TRUE: its missing records would be saved as true
  for (auto* d : {t, f}) d->assignType();
  // The values are stored by hand here: the test evaluator has no text constants to spare.
  t->init();
  f->init();
  for (const char* value : {"ab", "c\xC3\xA9"}) {
    t->setAsString(value);
    t->save();
    f->setAsInteger(value[0] == 'a');
    f->save();
  }
  t->destroy();
  f->destroy();
  EXPECT_TRUE(t->adopted());
  EXPECT_TRUE(f->adopted());
  // Both read back through the variables that joined the entity: the texts as written (UTF-8),
  // the flags as 1 and 0, every value valid (a truth value keeps no missing code).
  ASSERT_EQ(c.person->variables().size(), 2u);
  auto& code = *static_cast<TQelVariableInternal*>(c.person->variables()[0]);
  auto& truth = *static_cast<TQelVariableInternal*>(c.person->variables()[1]);
  EXPECT_EQ(truth.missing(), std::nullopt);
  code.beginRead();
  truth.beginRead();
  std::vector<std::string> texts;
  std::vector<long long> flags;
  for (int i = 0; i < 2; ++i) {
    code.read();
    truth.read();
    texts.emplace_back(code.currentText());
    flags.push_back(truth.currentInteger());
    EXPECT_EQ(code.currentState(), VS_VALID);
    EXPECT_EQ(truth.currentState(), VS_VALID);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"ab", "c\xC3\xA9"}));
  EXPECT_EQ(flags, (std::vector<long long>{1, 0}));
  code.endRead();
  truth.endRead();
}

// A file that cannot be written stops nothing: the writer takes no more values, the variable
// does not join, and its failure names the file and the reason; an untyped DEFINE is refused.
TEST_F(DefineFiles, FileThatCannotBeWrittenIsAFailureOfItsOwn) {
  Census c({1});
  std::unique_ptr<TQelDefineCount> owner;
  auto* d = saved(owner, c.household, c.person, "N", path("no/such/folder/n.tsfx"));
  d->assignType();
  EXPECT_NO_THROW(d->init());
  EXPECT_NO_THROW(d->writer->writeInteger(1));
  d->destroy();
  EXPECT_FALSE(d->adopted());
  EXPECT_EQ(static_cast<TQelDefineWriterRaw&>(*d->writer).failure(),
            "the file [" + path("no/such/folder/n.tsfx") + "] of saved variable [HOUSEHOLD.N] was not written: " +
                "No such file or directory");
  // A DEFINE whose type was never assigned cannot be saved.
  std::unique_ptr<TQelDefineExpression> untyped;
  auto* e = saved(untyped, c.household, c.household, "E", path("e.tsfx"));
  EXPECT_THROW(e->init(), qel::exception);
}

// A host's DEFINE saved for an entity of a dictionary without a database (one made in memory:
// no file name, nothing to lock or to record the file in), or of no dictionary at all, places
// its file when its run ends.
TEST_F(DefineFiles, SavedWithoutADatabaseIsPlacedAtTheRunsEnd) {
  // The Parquet form's dictionary, made in memory, with an entity of three records.
  struct MemoryDictionary : TQelDictionaryTsfx {
    TQelEntity* createEntity(TQelEntity* parent) override { return adopt(new FakeEntity(this), parent); }
  } dictionary;
  auto* made = static_cast<FakeEntity*>(dictionary.createEntity(nullptr));
  dictionary.setRoot(std::shared_ptr<TQelEntity>(made));
  FakeEntity alone(nullptr);
  for (FakeEntity* entity : {made, &alone}) entity->population = 3;
  made->setName("HOUSEHOLD");
  alone.setName("PERSON");
  for (TQelEntity* entity : {static_cast<TQelEntity*>(made), static_cast<TQelEntity*>(&alone)}) {
    SCOPED_TRACE(entity->name());
    const std::string file = path(entity->name() + ".tsfx");
    std::unique_ptr<TQelDefineExpression> owner;
    auto* d = saved(owner, entity, entity, "N", file);
    d->setType(VT_INTEGER);
    d->init();
    for (int i = 1; i <= 3; ++i) {
      d->setAsInteger(i);
      d->save();
    }
    d->destroy();
    EXPECT_EQ(static_cast<TQelDefineWriterRaw&>(*d->writer).failure(), "");
    EXPECT_TRUE(d->adopted());
    EXPECT_EQ(readBack<long long>(entity, VT_INTEGER, file, 3), (std::vector<long long>{1, 2, 3}));
  }
  EXPECT_EQ(files(), (std::vector<std::string>{"HOUSEHOLD.tsfx", "PERSON.tsfx"}));
}

// Two writers of one file at once (two runs, or two threads of a host): each writes a temporary
// of its own, and the file is always one of them whole, never a mix of both.
TEST_F(DefineFiles, TwoWritersOfOneFileEachPlaceAWholeFile) {
  Census c({3});
  std::unique_ptr<TQelDefineExpression> first, second;
  auto* a = saved(first, c.person, c.person, "A", path("same.tsfx"));
  auto* b = saved(second, c.person, c.person, "B", path("same.tsfx"));
  a->setType(VT_STRING);
  a->setSize(0);
  b->setType(VT_INTEGER);
  a->init();
  b->init();
  for (const char* text : {"a long text that the other writer does not write", "x", "y"}) {
    a->setAsString(text);
    a->save();
  }
  b->destroy();  // no values: not placed
  for (int i = 0; i < 3; ++i) {
    b->setAsInteger(i);
    b->save();
  }
  a->destroy();
  b->destroy();
  ASSERT_TRUE(a->adopted());
  EXPECT_FALSE(b->adopted());
  auto& joined = *static_cast<TQelVariableInternal*>(c.person->variables()[0]);
  joined.beginRead();
  joined.read();
  EXPECT_EQ(std::string(joined.currentText()), "a long text that the other writer does not write");
  joined.endRead();
  EXPECT_EQ(files(), std::vector<std::string>{"same.tsfx"});
}
