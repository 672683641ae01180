// Column variables and local variables of Parquet-based databases: batches, states,
// repositioning, writing, conversion of source fields, and the dictionary's factories.
#include <unistd.h>

#include <arrow/io/file.h>
#include <arrow/table.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <parquet/exception.h>
#include <parquet/file_writer.h>
#include <parquet/properties.h>
#include <parquet/schema.h>

#include "common/thrown.h"
#include "foundation/datasource.h"
#include "foundation/dictionary_io.h"
#include "storage/parquet_props.h"
#include "storage/tsfx_local_variable.h"
#include "storage/tsfx_variable_impl.h"
#include "tsfx_helpers.h"

namespace fs = std::filesystem;
using tsfxtest::Folder;
using tsfxtest::Rec;
using V = qel::qel_variant;
using qel::test::thrown;

namespace {

// ROOT > ENT (+ virtual VIRT) with one column per kind; `rows` records whose values are
// functions of the record number r (1-based).
struct Columns {
  // Owns the dictionary that was read back; root and ent point into it and stay usable only while
  // dict lives.
  std::shared_ptr<TQelDictionary> dict;
  TQelEntityInternalTsfx* root;
  TQelEntityInternalTsfx* ent;

  // Writes the database "cols" into the folder, reads its dictionary back and opens ROOT and ENT,
  // so a test may call beginRead at once. For record 7 the columns hold I=7, R=3.5, B=1, S="t7"
  // and VV=-7.
  Columns(const Folder& folder, int64_t rows) {
    auto written = tsfxtest::parse(R"({"metadata": {}, "root": {"name": "ROOT", "entities": [
      {"name": "ENT", "variables": [
         {"name": "I", "type": "integer", "notapp": 9, "missing": 9},
         {"name": "R", "type": "real", "notapp": 7, "missing": 8},
         {"name": "B", "type": "boolean", "notapp": 5},
         {"name": "S", "type": "string"}],
       "entities": [{"name": "VIRT", "virtual": true, "variables": [{"name": "VV", "type": "integer"}]}]}]}})");
    std::vector<Rec> records;
    // Values follow the order of the variables in the dictionary text, with VV of the virtual
    // entity last. R is r*0.5, so record 14 gives 7.0 and record 16 gives 8.0, which are the two
    // codes of R.
    for (int64_t r = 1; r <= rows; ++r)
      records.push_back(Rec{{V(r % 10), V(r * 0.5), V(r % 3), V(fmt::format("t{}", r)), V(-r)}, {}});
    tsfxtest::writeDatabase(written, folder.path.string(), "cols", {{"ENT", records}});
    dict = qel::readDictionary(folder / "cols.qxdb", nullptr, true);
    root = static_cast<TQelEntityInternalTsfx*>(dict->root().get());
    ent = static_cast<TQelEntityInternalTsfx*>(dict->findEntity("ENT"));
    // Both entities are opened before any variable begins to read; ColumnLookupFailures shows that
    // beginRead on a closed entity throws.
    root->open();
    ent->open();
  }
  template <typename T = TQelVariableInternal>
  T* var(const std::string& name) {
    // dynamic_cast gives a null pointer when the variable found is not a T.
    return dynamic_cast<T*>(dict->findVariable(name));
  }
};

// 300000 records make three batches: 128000, 128000 and 300000 - 256000 = 44000.
TEST(TsfxVariables, NumbersComeInBatchesOf128000) {
  Folder folder("tsfx_batches");
  Columns db(folder, 300000);
  auto* i = db.var<TQelVariableTsfxInt64>("I");
  auto* s = db.var<TQelVariableTsfxString>("S");
  i->beginRead();
  s->beginRead();
  EXPECT_EQ(i->batchValues(), 128000);
  // beginRead has already loaded the first batch, so its size is recorded before any read.
  std::vector<int64_t> batches{i->batchValues()};
  for (int64_t r = 1; r <= 300000; ++r) {
    i->read();
    s->read();
    // batchPosition is 1 just after the first value of a batch is taken, so each new batch is
    // counted once. The r > 1 test skips the first batch, which is already recorded.
    if (i->batchPosition() == 1 && r > 1) batches.push_back(i->batchValues());
    if (r == 128001) {
      EXPECT_EQ(i->batchPosition(), 1);  // the 128001st read fills the second batch
    }
    // The text column is read in step with the integer one and must give the same record.
    if (i->asInteger() != r % 10 || std::string(s->asString()) != fmt::format("t{}", r)) {
      ADD_FAILURE() << "record " << r << ": " << i->asInteger() << " " << s->asString();
      break;
    }
  }
  EXPECT_EQ(batches, (std::vector<int64_t>{128000, 128000, 44000}));
  // The text column has its own batch size; its last batch holds what remains of the 300000
  // records.
  EXPECT_EQ(s->batchValues(), 300000 % TQelVariableTsfxString::BATCH_VALUES);
  i->read();  // past the last record: the value stays
  // 0 is the value of record 300000, since 300000 % 10 = 0.
  EXPECT_EQ(i->asInteger(), 0);
  i->endRead();
  s->endRead();
}

TEST(TsfxVariables, StatesAndConversions) {
  Folder folder("tsfx_states");
  Columns db(folder, 20);
  auto* i = db.var("I");
  auto* r = db.var("R");
  auto* b = db.var("B");
  auto* s = db.var("S");
  auto* vv = db.var("VV");  // of the virtual entity: stored in ENT's file
  for (auto* v : {i, r, b, s, vv}) v->beginRead();
  // Reads all 20 records of five variables in step and keeps the states of I, R and B; index k
  // holds record k+1.
  std::vector<int> iStates, rStates, bStates;
  for (int rec = 1; rec <= 20; ++rec) {
    for (auto* v : {i, r, b, s, vv}) v->read();
    iStates.push_back(i->state());
    rStates.push_back(r->state());
    bStates.push_back(b->state());
    EXPECT_EQ(vv->asInteger(), -rec);
    EXPECT_EQ(s->state(), VS_VALID);
  }
  // I: 9 is both codes (not applicable wins). R: 3.5*2=7 is not applicable, 8 missing.
  EXPECT_EQ(iStates[8], VS_NOTAPP);
  // Record 19 ends in 9 as well, while record 8 holds 8, which is no code.
  EXPECT_EQ(iStates[18], VS_NOTAPP);
  EXPECT_EQ(iStates[7], VS_VALID);
  // Record 14 holds 7.0 and record 16 holds 8.0; record 15 holds 7.5, which matches neither code.
  EXPECT_EQ(rStates[13], VS_NOTAPP);
  EXPECT_EQ(rStates[15], VS_MISSING);
  EXPECT_EQ(rStates[14], VS_VALID);
  // B: a boolean's codes do not survive the JSON dictionary: it reads back without codes, so
  // false is a value like true.
  EXPECT_FALSE(b->notapp());
  EXPECT_FALSE(b->missing());
  EXPECT_EQ(bStates[0], VS_VALID);
  EXPECT_EQ(bStates[2], VS_VALID);
  EXPECT_STREQ(i->asString(), "");  // numbers have no text
  EXPECT_EQ(r->asInteger(), 10);    // 20 * 0.5
  // A real read as an integer is truncated toward zero, so -2.7 gives -2.
  r->setAsReal(-2.7);
  EXPECT_EQ(r->asInteger(), -2);
  // A boolean stores any nonzero integer as true, which reads back as 1 and 1.0.
  b->setAsInteger(7);
  EXPECT_EQ(b->asInteger(), 1);
  EXPECT_EQ(b->asReal(), 1.0);
  i->setAsReal(1e30);  // does not fit: no undefined conversion
  EXPECT_EQ(i->asInteger(), 0);
  for (auto* v : {i, r, b, s, vv}) v->endRead();
  // Closing the entity ends this pass. The entity is opened again before the new codes are set,
  // and reading starts over from record 1.
  db.ent->close();

  // Codes compared as the column's type: 9.7 as 9 in an integer column, 0.5 as true.
  db.ent->open();
  i->setMissing(9.7);
  i->setNotapp(std::nullopt);
  // 0.5 taken as a boolean is true. Records where r % 3 is 1 or 2 are therefore missing, and
  // records 3, 6 and 9, which hold false, stay valid.
  b->setMissing(0.5);
  b->setNotapp(std::nullopt);
  i->beginRead();
  b->beginRead();
  for (int rec = 1; rec <= 9; ++rec) {
    i->read();
    b->read();
    if (rec == 9) {
      EXPECT_EQ(i->state(), VS_MISSING);
    }
    EXPECT_EQ(b->state(), rec % 3 ? VS_MISSING : VS_VALID) << rec;
  }
  i->endRead();
  b->endRead();
}

TEST(TsfxVariables, Repositioning) {
  Folder folder("tsfx_reposition");
  Columns db(folder, 10);
  auto* i = db.var("I");
  auto* s = db.var("S");
  // initReadLoop moves a variable only while it is armed. A text column starts armed, a number
  // column is armed by resetSelection, and a move disarms it.
  i->beginRead();
  s->beginRead();
  i->initReadLoop(5);  // not armed: nothing moves
  s->initReadLoop(5);  // a text column is armed from the start
  i->read();
  s->read();
  EXPECT_EQ(i->asInteger(), 1);
  EXPECT_STREQ(s->asString(), "t5");
  s->initReadLoop(8);  // disarmed now
  s->read();
  // The second move is ignored, so reading goes on from record 5 to record 6.
  EXPECT_STREQ(s->asString(), "t6");
  i->resetSelection();
  // Once armed again, the integer column jumps forward to record 7, and 7 % 10 = 7.
  i->initReadLoop(7);
  i->read();
  EXPECT_EQ(i->asInteger(), 7);
  i->resetSelection();
  // A move back to record 1, after record 7 was read, also lands on its record.
  i->initReadLoop(1);
  i->read();
  EXPECT_EQ(i->asInteger(), 1);
  i->endRead();
  s->endRead();
}

// Moves to a record after the one read next go on from where the column reader stands (inside
// the batch without reading, past it by skipping); moves back open the column again. Each
// lands on its record, for numbers and texts, over a column of several batches.
TEST(TsfxVariables, RepositioningForwardAndBack) {
  Folder folder("tsfx_reposition_far");
  Columns db(folder, 300000);
  auto* r = db.var<TQelVariableTsfxReal>("R");
  auto* s = db.var<TQelVariableTsfxString>("S");
  r->beginRead();
  s->beginRead();
  // Each target is set against where the previous pair left the reader. The second 3 and the 4 go
  // back by two and by one. 127999 stays inside the first batch. 128001 is the very next record.
  // 200000 falls inside the second batch and 200002 is next again. 50 and 1 go back across
  // batches, and 299999 skips into the last batch.
  for (int64_t record : {3, 3, 4, 127999, 128001, 200000, 200002, 50, 1, 299999}) {
    SCOPED_TRACE(record);
    // resetSelection arms both variables, so the initReadLoop that follows moves them.
    r->resetSelection();
    s->resetSelection();
    r->initReadLoop(record);
    s->initReadLoop(record);
    // Two reads per target check that reading goes on in order after the move; from 299999 they
    // end on the last record, 300000.
    for (int64_t at = record; at < record + 2; ++at) {
      r->read();
      s->read();
      // record*0.5 is an exact half, which a double holds without rounding, so an exact comparison
      // holds.
      EXPECT_EQ(r->asReal(), static_cast<double>(at) * 0.5);
      EXPECT_EQ(std::string(s->asString()), fmt::format("t{}", at));
    }
  }
  // Inside the batch: no new batch is read.
  r->resetSelection();
  // Records 299990 and 299995 both fall in the last batch, which runs from record 256001 to record
  // 300000.
  r->initReadLoop(300000 - 10);
  const int64_t values = r->batchValues();
  r->resetSelection();
  r->initReadLoop(300000 - 5);
  EXPECT_EQ(r->batchValues(), values);
  r->read();
  EXPECT_EQ(r->asReal(), (300000 - 5) * 0.5);
  r->endRead();
  s->endRead();
}

TEST(TsfxVariables, ColumnLookupFailures) {
  Folder folder("tsfx_lookup");
  Columns db(folder, 3);
  auto* i = db.var("I");
  // After the rename no column is called NOPE, so the lookup falls back to the file name.
  i->setName("NOPE");
  i->setFileName("r");  // found by its file name: a DOUBLE column
  // Column names in the file are lower case ("r", and "b" further down). The file name "r"
  // therefore finds R's column, stored as DOUBLE, and an integer variable refuses it by type.
  EXPECT_NE(thrown([&] { i->beginRead(); }).find("column [r] of entity [ENT] is stored as DOUBLE"), std::string::npos);
  i->setFileName("gone");
  // When neither name matches, the message lists both, the name first.
  EXPECT_EQ(thrown([&] { i->beginRead(); }), "invalid column name [NOPE,gone] in entity [ENT]");
  // read needs the column reader that beginRead sets up.
  EXPECT_EQ(thrown([&] { db.var("R")->read(); }), "variable [ENT.R] is read before beginRead");
  db.ent->close();
  // beginRead needs an open entity; the close just before makes it fail.
  EXPECT_EQ(thrown([&] { db.var("R")->beginRead(); }), "the [ENT] entity is not open");
}

TEST(TsfxVariables, WritingCountsByStateAndGuardsTheRanges) {
  Folder folder("tsfx_write");
  auto dict = tsfxtest::parse(R"({"metadata": {}, "root": {"name": "ROOT", "entities": [{"name": "ENT", "variables": [
      {"name": "N", "type": "integer", "notapp": 97, "missing": 99, "metadata": {"range": [{"min": 1, "max": 10}]}},
      {"name": "S", "type": "string"}, {"name": "B", "type": "boolean"}]}]}})");
  auto* n = static_cast<TQelVariableInternal*>(dict->findVariable("N"));
  auto* s = static_cast<TQelVariableInternal*>(dict->findVariable("S"));
  auto* b = static_cast<TQelVariableInternal*>(dict->findVariable("B"));  // no codes
  // Before createRuntime and openWrite there is no writer, so write throws.
  EXPECT_EQ(thrown([&] { n->write(); }), "Invalid writer for variable ENT.N");
  // A runtime counts the written values by state. Only n's runtime is kept here; the other two are
  // reached later through runtime().
  auto runtime = n->createRuntime();
  s->createRuntime();
  b->createRuntime();
  // The creation info gives the file prefix "w" and the folder; openWrite(1) then writes
  // w001.tsfx.
  TQelDatabaseCreationInfo info{"w", folder.path.string(), ""};
  dict->setUserData(&info);
  dict->referAll();
  auto* ent = static_cast<TQelEntityInternalTsfx*>(dict->findEntity("ENT"));
  ent->openWrite(1);
  struct Step {
    int64_t value;
    eVarState state;
  };
  // 5 is valid. 11 is set valid but lies outside the range 1..10, so it is written as missing
  // (99). 0 is missing (99) and 3 is not applicable (97). N thus counts 1 valid, 2 missing and 1
  // not applicable.
  for (const Step step : {Step{5, VS_VALID}, Step{11, VS_VALID}, Step{0, VS_MISSING}, Step{3, VS_NOTAPP}}) {
    n->setAsInteger(step.value);
    n->setState(step.state);
    n->write();
    // The text is "café" in UTF-8. S takes its state from each step, so it counts one missing row.
    s->setAsString("caf\xC3\xA9");
    s->setState(step.state);
    s->write();
    b->setAsInteger(1);
    b->setState(step.state);
    b->write();  // a boolean without codes stores false for missing and not applicable
  }
  // The state set for the last row remains after write.
  EXPECT_EQ(n->state(), VS_NOTAPP);
  EXPECT_EQ(runtime->valid(), 1);
  EXPECT_EQ(runtime->missing(), 2);  // 11 is out of range: written as missing
  EXPECT_EQ(runtime->notapp(), 1);
  EXPECT_EQ(s->runtime()->missing(), 1);
  // Without a missing code, a missing value has no number to store. The exception comes before a
  // row is added, as the row count of 4 confirms.
  n->setMissing(std::nullopt);
  n->setState(VS_MISSING);
  EXPECT_THROW(n->write(), std::bad_optional_access);  // nothing written
  ent->closeWrite();
  EXPECT_EQ(thrown([&] { n->write(); }), "Invalid writer for variable ENT.N");
  // The creation info is a local object, so the dictionary's pointer to it is cleared before the
  // test ends.
  dict->setUserData(nullptr);

  auto table = qel::tsfxReadTable(folder / "w001.tsfx");
  // Rows 5, 99, 99, 97 as traced above, in Arrow's ToString layout for a chunked array of one
  // chunk.
  EXPECT_EQ(table->column(0)->ToString(), "[\n  [\n    5,\n    99,\n    99,\n    97\n  ]\n]");
  EXPECT_EQ(table->GetColumnByName("b")->ToString(), "[\n  [\n    true,\n    true,\n    false,\n    false\n  ]\n]");
  // B has no codes, so rows 3 and 4 store false but are still counted as one missing and one not
  // applicable.
  EXPECT_EQ(b->runtime()->missing(), 1);
  EXPECT_EQ(b->runtime()->notapp(), 1);
  EXPECT_EQ(table->num_rows(), 4);
}

TEST(TsfxVariables, WritingRefusesWhatCannotBeAColumn) {
  Folder folder("tsfx_write_refused");
  auto dict = tsfxtest::parse(R"({"metadata": {}, "root": {"name": "ROOT", "entities": [{"name": "ENT", "variables": [
      {"name": "L", "type": "integer", "local": true}]}]}})");
  TQelDatabaseCreationInfo info{"r", folder.path.string(), ""};
  dict->setUserData(&info);
  dict->referAll();
  auto* ent = static_cast<TQelEntityInternalTsfx*>(dict->findEntity("ENT"));
  // A local variable has no column in the entity's data file, so openWrite refuses the entity and
  // no file is created.
  EXPECT_EQ(thrown([&] { ent->openWrite(0); }), "variable [ENT.L] cannot be written into the data file of entity [ENT]");
  EXPECT_FALSE(fs::exists(folder / "r000.tsfx"));
  dict->setUserData(nullptr);
  // A writer of another type is refused by the variable.
  auto* number = static_cast<TQelVariableInternalTsfx*>(createVariableTsfxInt64(ent));
  // The variable is owned at once, so it is deleted on any exit from the test.
  std::unique_ptr<TQelVariable> owner(number);
  PARQUET_ASSIGN_OR_THROW(auto sink, arrow::io::FileOutputStream::Open(folder / "x.parquet"));
  parquet::schema::NodeVector fields{parquet::schema::PrimitiveNode::Make("d", parquet::Repetition::REQUIRED,
                                                                          parquet::Type::DOUBLE)};
  // A file with a single DOUBLE column gives a column writer whose type the Int64 variable does
  // not accept.
  auto writer = parquet::ParquetFileWriter::Open(
      sink, std::static_pointer_cast<parquet::schema::GroupNode>(
                parquet::schema::GroupNode::Make("x", parquet::Repetition::REQUIRED, fields)));
  auto* column = writer->AppendRowGroup()->NextColumn();
  EXPECT_THROW(number->setWriter(column), qel::exception);
  writer->Close();
}

// A field of a data source whose text is fixed.
struct TextField : TQelDatasourceField {
  // The text that every conversion of the field starts from.
  std::string text;
  // No data source is attached. The name, null flag and code flags are fixed, so only the text
  // varies.
  explicit TextField(std::string t) : TQelDatasourceField(nullptr), text(std::move(t)) {}
  std::string name() override { return "F"; }
  bool isNull() const override { return false; }
  // stoll and stod read a leading number and throw std::invalid_argument when there is none.
  int64_t asInteger() override { return std::stoll(text); }
  double asReal() override { return std::stod(text); }
  std::string asString() override { return text; }
  bool isNotApp() const override { return false; }
  bool isMissing() const override { return false; }
};

TEST(TsfxVariables, CopyFromField) {
  Folder folder("tsfx_copy");
  auto dict = tsfxtest::parse(R"({"metadata": {}, "root": {"name": "ROOT", "entities": [{"name": "ENT", "variables": [
      {"name": "N", "type": "integer"}, {"name": "X", "type": "real"}, {"name": "S", "type": "string"}]}]}})");
  auto* n = static_cast<TQelVariableInternalTsfx*>(dict->findVariable("N"));
  auto* x = static_cast<TQelVariableInternalTsfx*>(dict->findVariable("X"));
  auto* s = static_cast<TQelVariableInternalTsfx*>(dict->findVariable("S"));
  // Gives v a new runtime whose metadata holds the 1-based start and the optional length of the
  // slice of the field's text to convert.
  auto place = [](TQelVariableInternalTsfx* v, std::optional<int32_t> start, std::optional<int32_t> length) {
    auto metadata = std::make_shared<TQelCreateVariableMetadata>();
    metadata->start = start;
    metadata->length = length;
    v->createRuntime()->setMetadata(metadata);
  };
  TextField field("AB1234");
  // Start 3 with length 2 takes "12" from "AB1234".
  place(n, 3, 2);
  n->copyFromField(&field);
  EXPECT_EQ(n->asInteger(), 12);
  place(n, 3, std::nullopt);  // no length: the rest of the field
  n->copyFromField(&field);
  EXPECT_EQ(n->asInteger(), 1234);
  // For a string, start 2 with no length keeps "B1234".
  place(s, 2, std::nullopt);
  s->copyFromField(&field);
  EXPECT_STREQ(s->asString(), "B1234");
  // Start 7 lies past the six characters.
  place(n, 7, 1);
  EXPECT_EQ(thrown([&] { n->copyFromField(&field); }),
            "[rec:0] Field F, invalid size found [start=7, length=1], field size=6");
  // Start 5 with length 3 would need characters 5 to 7, but there are only 6.
  place(n, 5, 3);
  EXPECT_EQ(thrown([&] { n->copyFromField(&field); }),
            "[rec:0] Field F, invalid size found [start=5, length=3], field size=6");
  EXPECT_EQ(n->asInteger(), 1234);  // unchanged
  // The whole text, with its leading blank and exponent, converts to -25.
  TextField number(" -2.5e1");
  place(x, 1, std::nullopt);
  x->copyFromField(&number);
  EXPECT_EQ(x->asReal(), -25);
  x->createRuntime();  // no metadata: the field's own conversions
  x->copyFromField(&number);
  EXPECT_EQ(x->asReal(), -25);
  // With no metadata, "AB1234" as a whole is refused for an integer; the message gives the
  // variable's name and type.
  n->createRuntime();
  EXPECT_EQ(thrown([&] { n->copyFromField(&field); }),
            "[rec:0] Invalid value 'AB1234' for variable 'N' with type 'integer'");
}

// A one-column file as the saved-DEFINE writer makes it.
template <typename DType>
void writeLocalFile(const std::string& path, int64_t rows) {
  PARQUET_ASSIGN_OR_THROW(auto sink, arrow::io::FileOutputStream::Open(path));
  // One required column "v" of the given physical type, written with the database's write
  // properties.
  parquet::schema::NodeVector fields{
      parquet::schema::PrimitiveNode::Make("v", parquet::Repetition::REQUIRED, DType::type_num)};
  auto writer = parquet::ParquetFileWriter::Open(
      sink,
      std::static_pointer_cast<parquet::schema::GroupNode>(
          parquet::schema::GroupNode::Make("v", parquet::Repetition::REQUIRED, fields)),
      qel::qxdbWriteProps());
  // Only one buffered row group is appended, so every row lands in it; the cast is to the typed
  // writer that matches DType.
  auto* column = static_cast<parquet::TypedColumnWriter<DType>*>(writer->AppendBufferedRowGroup()->column(0));
  for (int64_t r = 1; r <= rows; ++r) {
    // Row r holds r/2 in the column's C type: integer division for Int64 (1 gives 0, 2 and 3 give
    // 1), exact halves for double (2 gives 1.0).
    typename DType::c_type value = static_cast<typename DType::c_type>(r) / 2;
    // One value per call, with no definition or repetition levels because the column is required.
    column->WriteBatch(1, nullptr, nullptr, &value);
  }
  writer->Close();
}

TEST(TsfxVariables, LocalVariables) {
  Folder folder("tsfx_local");
  writeLocalFile<parquet::Int64Type>(folder / "ints.parquet", 300000);
  writeLocalFile<parquet::DoubleType>(folder / "reals.parquet", 5);
  auto dict = tsfxtest::parse(R"({"metadata": {}, "root": {"name": "ROOT", "entities": [{"name": "ENT", "variables": [
      {"name": "LI", "type": "integer", "local": true}, {"name": "LR", "type": "real", "local": true},
      {"name": "LB", "type": "boolean", "local": true}]}]}})");
  auto* li = static_cast<TQelVariableLocal*>(dict->findVariable("LI"));
  auto* lr = static_cast<TQelVariableLocal*>(dict->findVariable("LR"));
  auto* lb = static_cast<TQelVariableLocal*>(dict->findVariable("LB"));

  // A local variable reads from the file named by setFileName, not from the entity's data file.
  li->setFileName(folder / "ints.parquet");
  li->beginRead();
  std::vector<int64_t> batches{li->batchValues()};
  li->initReadLoop(5);  // ignored: reading goes on in file order
  for (int64_t r = 1; r <= 300000; ++r) {
    li->read();
    // Records 128001 and 256001 start the second and third batches, of 128000 and 44000 values.
    if (r == 128001 || r == 256001) batches.push_back(li->batchValues());
    if (li->asInteger() != r / 2) {
      ADD_FAILURE() << "record " << r;
      break;
    }
  }
  EXPECT_EQ(batches, (std::vector<int64_t>{128000, 128000, 44000}));
  li->endRead();
  // Moved as a selection run moves it: inside the batch, forward past it, back.
  li->beginRead();
  // The same kinds of move as for column variables: forward inside the first batch, onto the next
  // record at a batch edge, back across batches, and a skip into the last batch.
  for (int64_t record : {3, 4, 127999, 128001, 200000, 200002, 50, 1, 299999}) {
    li->resetSelection();
    li->initReadLoop(record);
    for (int64_t at = record; at < record + 2; ++at) {
      li->read();
      EXPECT_EQ(li->asInteger(), at / 2) << "record " << at << " after a move to " << record;
    }
  }
  li->endRead();

  // A dictionary without a folder (read from a text) takes a relative file name as it stands.
  const fs::path previous = fs::current_path();
  // The working folder changes so that the relative name resolves there; it is restored after the
  // read.
  fs::current_path(folder.path);
  lr->setFileName("reals.parquet");
  lr->beginRead();
  lr->read();
  lr->read();
  // The second row of reals.parquet holds 2 / 2 = 1.0.
  EXPECT_EQ(lr->asReal(), 1.0);
  EXPECT_STREQ(lr->asString(), "");  // an empty text, never a null pointer
  lr->endRead();
  fs::current_path(previous);

  // A file of another type is refused when it opens.
  lb->setFileName(folder / "ints.parquet");
  EXPECT_EQ(thrown([&] { lb->beginRead(); }),
            "saved variable file [" + folder / "ints.parquet" + "] stores INT64 values; variable [ENT.LB] is boolean");
  // A missing file is reported with the variable and the path.
  lr->setFileName(folder / "none.parquet");
  EXPECT_EQ(thrown([&] { lr->beginRead(); }),
            "the data file of variable [ENT.LR] not found [" + folder / "none.parquet" + "]");
  lr->setFileName(folder / "ints.parquet");  // INT64 values for a real variable
  EXPECT_THROW(lr->beginRead(), qel::exception);
}

TEST(TsfxDictionary, FactoriesAndFlags) {
  Folder folder("tsfx_factories");
  TQelDictionaryTsfx dict;
  auto* root = dict.createEntity(nullptr);
  // The dictionary owns the root through the shared_ptr; entities made below it are linked through
  // parent and children.
  dict.setRoot(std::shared_ptr<TQelEntity>(root));
  EXPECT_EQ(root->parent(), nullptr);
  auto* child = dict.createEntity(root);
  EXPECT_EQ(child->parent(), root);
  EXPECT_EQ(root->children().back(), child);
  auto* virt = dict.createVirtualEntity(root);
  EXPECT_TRUE(virt->isVirtual());
  struct Case {
    std::string type;
    int32_t local;
    eVarType expected;
    bool isLocal;
  };
  // Type names match in any case. A local flag of 1 gives a TQelVariableLocal whose type reads as
  // VT_NONE, even for "string".
  for (const auto& c : std::vector<Case>{{"InTeGeR", 0, VT_INTEGER, false},
                                         {"real", 0, VT_REAL, false},
                                         {"STRING", 0, VT_STRING, false},
                                         {"boolean", 0, VT_BOOLEAN, false},
                                         {"string", 1, VT_NONE, true}}) {
    // Each new variable is owned here and never added to child, whose variable list stays empty.
    std::unique_ptr<TQelVariable> v(dict.createVariable({{"type", c.type}, {"local", c.local}}, child));
    EXPECT_EQ(v->type(), c.expected) << c.type;
    EXPECT_EQ(dynamic_cast<TQelVariableLocal*>(v.get()) != nullptr, c.isLocal) << c.type;
    EXPECT_TRUE(child->variables().empty());
  }
  // A missing "local", or a type given as an integer, throws std::bad_variant_access. An unknown
  // type name, or no type at all, throws std::bad_function_call.
  EXPECT_THROW(dict.createVariable({{"type", std::string("integer")}}, child), std::bad_variant_access);
  EXPECT_THROW(dict.createVariable({{"type", int32_t{1}}, {"local", 0}}, child), std::bad_variant_access);
  EXPECT_THROW(dict.createVariable({{"type", std::string("int")}, {"local", 0}}, child), std::bad_function_call);
  EXPECT_THROW(dict.createVariable({{"local", 0}}, child), std::bad_function_call);
  // A new dictionary is not protected until setIsProtected(true) is called.
  EXPECT_FALSE(dict.isProtected());
  dict.setIsProtected(true);
  EXPECT_TRUE(dict.isProtected());
}

TEST(TsfxDictionary, AsStringIsTheJsonDictionary) {
  Folder folder("tsfx_as_string");
  std::shared_ptr<TQelDictionary> dict = tsfxtest::parse(R"({"metadata": {}, "root": {"name": "R", "entities": [{"name": "E"}]}})");
  std::weak_ptr<TQelDictionary> alive = dict;
  // asString gives the same text as dictionary2json.
  EXPECT_EQ(dict->asString(), qel::dictionary2json(dict));
  // The call leaves no extra owner behind: the count is back to 1 and the weak pointer still sees
  // the dictionary.
  EXPECT_EQ(dict.use_count(), 1);
  EXPECT_FALSE(alive.expired());
}

}  // namespace
