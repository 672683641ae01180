// Opening databases as users hand them to the engine: from a relative path, with declared
// sizes, counts and numbers that do not fit the files, deeply nested JSON documents, and
// virtual entities under the root. Every failure is a clear error, never a crash.
#include <unistd.h>

#include <climits>
#include <fstream>

#include <arrow/array/builder_primitive.h>
#include <arrow/io/file.h>
#include <arrow/table.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <parquet/arrow/writer.h>

#include "census_parquet.h"
#include "common/db_walk.h"
#include "common/log_capture.h"
#include "common/small_census.h"
#include "common/thrown.h"
#include "dictionary.pb.h"
#include "foundation/crypto.h"
#include "foundation/dictionary_io.h"
#include "foundation/exception.h"
#include "storage/parquet_props.h"
#include "storage/xml_dictionary.h"
#include "tsfx_helpers.h"

namespace fs = std::filesystem;
using qel::test::thrown;
using tsfxtest::Folder;
using tsfxtest::Rec;
using V = qel::qel_variant;

namespace {

const fs::path kData = fs::path(QEL_TEST_DATA_DIR) / "opening";

// Makes `folder` the working folder for the life of the object.
struct WorkingFolder {
  explicit WorkingFolder(const fs::path& folder) : previous(fs::current_path()) { fs::current_path(folder); }
  ~WorkingFolder() { fs::current_path(previous); }
  fs::path previous;
};

// Opens every real entity (parents first) and reads every value of every variable, record by
// record; returns the number of values read.
int64_t readEveryValue(TQelDictionary& dict) {
  dict.referAll();
  int64_t values = 0;
  dict.forEachEntity([](TQelEntity* e) {
    if (!e->isVirtual()) e->open();
  });
  dict.forEachEntity([&](TQelEntity* e) {
    if (e->isVirtual()) return;
    const int64_t records = e->getPopulation(false);
    for (auto* v : e->allVariables()) {
      auto* variable = static_cast<TQelVariableInternal*>(v);
      variable->beginRead();
      for (int64_t r = 0; r < records; ++r, ++values) ASSERT_TRUE(variable->read()) << v->fullName() << " " << r;
      variable->endRead();
    }
  });
  dict.forEachEntity([](TQelEntity* e) { e->close(); });
  return values;
}

// The descriptor message of `path`, changed by `edit` and written back.
void editDescriptor(const std::string& path, const std::function<void(qel::qxdb::Qxdb&)>& edit) {
  const std::string bytes = qel::readWholeBinFile(path);
  qel::qxdb::Qxdb message;
  ASSERT_TRUE(message.ParseFromString(qel::decrypt(std::string_view(bytes).substr(4), qel::engineKeyText())));
  edit(message);
  qel::write_proto(path, message);
}

// ROOT > A (two records), the root holding the variables of its virtual, selectable child V.
const char* kVirtualUnderRoot = R"({"metadata": {}, "root": {"name": "ROOT", "entities": [
  {"name": "V", "virtual": true, "selectable": true, "codeVar": "VCODE",
   "variables": [{"name": "VCODE", "type": "string", "size": 2}]},
  {"name": "A", "variables": [{"name": "X", "type": "integer"}]}]}})";

std::string writeVirtualUnderRoot(const Folder& folder) {
  auto dict = tsfxtest::parse(kVirtualUnderRoot);
  tsfxtest::writeDatabase(dict, folder.path.string(), "vroot", {{"A", {Rec{{V(int64_t{1})}}, Rec{{V(int64_t{2})}}}}},
                          "", {V(std::string("AB"))});
  return folder / "vroot.qxdb";
}

// A JSON dictionary whose entities nest `levels` deep, one below the other.
std::string nestedEntities(int levels) {
  std::string text = R"({"metadata": {}, "root": {"name": "R", "entities": [)";
  for (int i = 0; i < levels; ++i) text += R"({"name": "E)" + std::to_string(i) + R"(", "entities": [)";
  for (int i = 0; i < levels; ++i) text += "]}";
  return text + "]}}";
}

}  // namespace

// A database opened through "census/census.dicx" (or .qxdb) from its parent folder finds its
// pointer files and its variable files, also once the working folder has changed.
TEST(Opening, RelativeDictionaryPaths) {
  Folder dir("relative");
  const qelgen::CensusOptions options = qel::test::smallCensus(5, 300);
  const fs::path db = dir.path / "census";
  const auto classic = qelgen::writeClassic(options, db);
  qelgen::writeParquet(options, classic, db);

  std::vector<int64_t> counts;
  for (const char* file : {"census/census.dicx", "census/census.qxdb"}) {
    std::shared_ptr<TQelDictionary> dict;
    {
      WorkingFolder parent(dir.path);
      dict = qel::readDictionary(file, nullptr, true);
    }
    ASSERT_TRUE(dict) << file;
    EXPECT_EQ(dict->filePath(), db.string()) << file;
    EXPECT_EQ(dict->fileName(), (dir.path / file).string()) << file;
    WorkingFolder elsewhere("/");
    counts.push_back(readEveryValue(*dict));
  }
  EXPECT_GT(counts[0], 0);
  EXPECT_EQ(counts[0], counts[1]);  // both forms: every value of every variable

  // A JSON dictionary keeps its folder, without a file name (it is saved as a new descriptor).
  WorkingFolder parent(dir.path);
  auto json = qel::readDictionary("census/census.json", nullptr, true);
  EXPECT_EQ(json->filePath(), db.string());
  EXPECT_TRUE(json->fileName().empty());
}

// The files a dictionary names lie in its own folder, never in the working folder: decoys of
// every file of the database there change no value, in either form, and a file missing from the
// database is missing whatever the working folder holds.
TEST(Opening, WorkingFolderNeverStandsInForTheDatabasesFolder) {
  Folder dir("decoys");
  const qelgen::CensusOptions options = qel::test::smallCensus(5, 300);
  const fs::path db = dir.path / "census";
  const auto classic = qelgen::writeClassic(options, db);
  qelgen::writeParquet(options, classic, db);
  const fs::path work = dir.path / "work";
  fs::create_directories(work);
  for (const auto& file : fs::directory_iterator(db))  // zeros, as long as the real file
    std::ofstream(work / file.path().filename(), std::ios::binary) << std::string(fs::file_size(file.path()), '\0');

  for (const char* name : {"census.dicx", "census.qxdb"}) {
    SCOPED_TRACE(name);
    auto dict = qel::readDictionary((db / name).string(), nullptr, true);
    const std::vector<std::string> expected = qel::test::walk(dict);
    ASSERT_GT(expected.size(), 300u);
    WorkingFolder decoys(work);
    EXPECT_EQ(qel::test::walk(dict), expected);

    TQelEntity* person = dict->findEntity("PERSON");
    const std::string file = person->fullFileName();
    EXPECT_EQ(fs::path(file).parent_path(), db);
    fs::rename(file, dir.path / "moved");
    const std::string missing = std::string(name) == "census.dicx"  // the classic form's entity file
                                    ? "the pointer file for the [PERSON] entity not found [" + file + "]"
                                    : "data file [" + file + "] of the [PERSON] entity not found";
    EXPECT_EQ(thrown<qel::datasource_exception>([&] { qel::test::walk(dict); }), missing);
    fs::rename(dir.path / "moved", file);
  }
}

// A declared width is checked before anything is allocated for it.
TEST(Opening, DeclaredWidthsAreBounded) {
  EXPECT_EQ(thrown([] { qel::readDictionaryXml((kData / "wide_text.dicx").string(), nullptr, true); }),
            "Invalid datasetSize 2147483647 of variable [ROOT.NAME]: a chr width is 0 to 65535");
  // 2^32 + 2 is not read as 2.
  EXPECT_EQ(thrown([] { qel::readDictionaryXml((kData / "wrapping_width.dicx").string(), nullptr, true); }),
            "Invalid <datasetSize> of variable [ROOT.NAME]: '4294967298' is not a 32-bit integer");
}

// A virtual, selectable entity directly under the root: its areas are the root's one record.
TEST(Opening, VirtualEntityUnderTheRoot) {
  using Areas = std::vector<std::pair<std::string, std::string>>;
  using Counts = std::vector<std::pair<std::string, int32_t>>;
  auto classic = qel::readDictionary((kData / "virtual_root" / "vroot.dicx").string(), nullptr, true);
  TQelEntity* root = classic->root().get();
  EXPECT_EQ(root->getChildAreas("", "V"), (Areas{{"7", ""}}));  // the root's code for its record
  EXPECT_EQ(thrown([&] { classic->findEntity("V")->getAreaPopulation(""); }), "Entity 'ROOT' not selectable");
  root->setCodeVar(nullptr);
  EXPECT_EQ(thrown([&] { root->getChildAreas("", "V"); }), "the [ROOT] entity has no code variable to name its areas");
  // A virtual entity never linked to a parent has nothing to stand for.
  std::unique_ptr<TQelEntity> orphan(classic->createVirtualEntity(nullptr));
  orphan->setName("W");
  EXPECT_EQ(thrown([&] { orphan->getChildAreas("", "V"); }), "the virtual entity [W] has no parent to stand for");

  Folder folder("virtual_root");
  auto parquet = qel::readDictionary(writeVirtualUnderRoot(folder), nullptr, true);
  EXPECT_EQ(thrown([&] { parquet->root()->getChildAreas("", "V"); }),
            "the [ROOT] entity has no code variable to name its areas");
  EXPECT_EQ(parquet->findEntity("V")->getAreaPopulation(""), (Counts{{"A", 2}}));
  EXPECT_EQ(parquet->findVariable("V.VCODE")->entity(true), parquet->root().get());
  EXPECT_EQ(readEveryValue(*parquet), 1 + 2);
}

// Record counts of a descriptor: never negative, and the data file's row count.
TEST(Opening, DescriptorPopulationsMatchTheDataFiles) {
  Folder folder("populations");
  const std::string path = writeVirtualUnderRoot(folder);
  editDescriptor(path, [](qel::qxdb::Qxdb& m) { (*m.mutable_entities())["a"].set_population(LLONG_MIN); });
  EXPECT_EQ(thrown<qel::datasource_exception>([&] { qel::readDictionary(path, nullptr, true); }),
            "dictionary [" + path + "] cannot be read: Invalid population -9223372036854775808 for entity 'A': 0 to "
            "2147483647 records");

  editDescriptor(path, [](qel::qxdb::Qxdb& m) { (*m.mutable_entities())["a"].set_population(5); });
  auto dict = qel::readDictionary(path, nullptr, true);
  EXPECT_EQ(thrown<qel::datasource_exception>([&] { readEveryValue(*dict); }),
            "data file [" + folder / "vroot001.tsfx" + "] of the [A] entity holds 2 records, its descriptor says 5");
}

// The last entry of a pointer column is the child's row count: a walk reaches every record.
TEST(Opening, PointerColumnCoversEveryChildRecord) {
  Folder folder("short_pointers");
  auto dict = qel::readDictionary(writeVirtualUnderRoot(folder), nullptr, true);
  // The root's file again, with "a@ptr" claiming one record of A's two.
  const std::string rootFile = folder / "vroot000.tsfx";
  auto table = qel::tsfxReadTable(rootFile);
  arrow::Int32Builder builder;
  ASSERT_TRUE(builder.Append(1).ok());
  std::shared_ptr<arrow::Array> pointers;
  ASSERT_TRUE(builder.Finish(&pointers).ok());
  const int column = table->schema()->GetFieldIndex("a@ptr");
  ASSERT_GE(column, 0);
  auto changed = table->SetColumn(column, table->schema()->field(column), std::make_shared<arrow::ChunkedArray>(pointers));
  ASSERT_TRUE(changed.ok());
  auto sink = arrow::io::FileOutputStream::Open(rootFile);
  ASSERT_TRUE(sink.ok());
  ASSERT_TRUE(parquet::arrow::WriteTable(**changed, arrow::default_memory_pool(), *sink, 1024, qel::qxdbWriteProps()).ok());
  ASSERT_TRUE((*sink)->Close().ok());

  EXPECT_EQ(thrown<qel::datasource_exception>([&] { readEveryValue(*dict); }),
            "damaged pointer column [a@ptr] of the [A] entity in [" + rootFile +
                "]: the last entry holds 1, the file holds 2 records");
}

// Two entities of a dictionary, or two variables of an entity and its virtual entities, whose
// names are equal without regard to case (as programs find them) refuse the dictionary at
// opening, naming both; names that differ in more than case open.
TEST(Opening, NamesGivenTwice) {
  Folder folder("named_twice");
  const std::string path = folder / "named.json";
  // R > P (AGE, {p}) > V virtual ({v}); R > {q} > {s}.
  struct Case {
    const char *p, *v, *q, *s, *error;
  };
  for (const Case& c : {
           Case{"KIN", "AGE", "Q", "S", "entity [P] has two variables named [AGE], the second in its virtual entity [V]"},
           Case{"KIN", "age", "Q", "S", "entity [P] has two variables named [AGE] and [age], the second in its virtual "
                                        "entity [V]; names that differ only in letter case are the same name"},
           Case{"Age", "KIN", "Q", "S", "entity [P] has two variables named [AGE] and [Age]; names that differ only "
                                        "in letter case are the same name"},
           Case{"KIN", "X", "p", "S", "the dictionary has two entities named [P] and [p]; names that differ only in "
                                      "letter case are the same name"},
           Case{"KIN", "X", "Q", "v", "the dictionary has two entities named [V] and [v]; names that differ only in "
                                      "letter case are the same name"},
           Case{"KIN", "X", "Q", "R", "the dictionary has two entities named [R]"},
           Case{"AGE_", "AGES", "P_", "PV", nullptr},
       }) {
    std::ofstream(path) << fmt::format(
        R"({{"metadata": {{}}, "root": {{"name": "R", "entities": [
            {{"name": "P", "variables": [{{"name": "AGE", "type": "integer"}}, {{"name": "{}", "type": "integer"}}],
              "entities": [{{"name": "V", "virtual": true, "variables": [{{"name": "{}", "type": "integer"}}]}}]}},
            {{"name": "{}", "entities": [{{"name": "{}"}}]}}]}}}})",
        c.p, c.v, c.q, c.s);
    if (!c.error) {
      EXPECT_NE(qel::readDictionary(path, nullptr, true), nullptr);
      continue;
    }
    EXPECT_EQ(thrown<qel::datasource_exception>([&] { qel::readDictionary(path, nullptr, true); }),
              "dictionary [" + path + "] cannot be read: " + c.error);
  }
}

// JSON dictionaries nested deeper than the limit are refused before they are validated; what
// the limit admits reads.
TEST(Opening, DeeplyNestedJsonDictionaries) {
  Folder folder("deep_json");
  const std::string deep = folder / "deep.json";
  std::ofstream(deep) << nestedEntities(10000);
  EXPECT_EQ(thrown([&] { qel::readDictionaryJson(deep, nullptr); }),
            "JSON document [" + deep + "] is nested deeper than 256 levels");
  _validation_context context;
  EXPECT_EQ(qel::readDictionaryJson(deep, &context), nullptr);
  ASSERT_EQ(context.errors().size(), 1u);
  EXPECT_EQ(context.errors()[0], "JSON document [" + deep + "] is nested deeper than 256 levels");
  auto empty = std::make_shared<TQelDictionaryTsfx>();
  EXPECT_EQ(thrown([&] { qel::parseDictionaryJson(empty, nestedEntities(10000), nullptr); }),
            "JSON document is nested deeper than 256 levels");

  // 126 entity levels nest 2 + 2 * 126 + 1 = 255 deep.
  auto dict = tsfxtest::parse(nestedEntities(126));
  ASSERT_TRUE(dict->findEntity("E125"));
  EXPECT_EQ(dict->findEntity("E125")->parent(), dict->findEntity("E124"));
  EXPECT_EQ(thrown([&] { tsfxtest::parse(nestedEntities(127)); }), "JSON document is nested deeper than 256 levels");
}

// Writing a data file logs its opening and closing, each line flushed to the log file.
TEST(Opening, ParquetWriterFlushesItsLog) {
  Folder folder("writer_log");
  LogCapture log;
  writeVirtualUnderRoot(folder);
  for (const char* line : {"TQelEntityInternalTsfx::openWrite ROOT", "TQelEntityInternalTsfx::openWrite A",
                           "TQelEntityInternalTsfx::closeWrite ROOT", "TQelEntityInternalTsfx::closeWrite A"})
    EXPECT_TRUE(log.flushedAfter(line)) << line;
}
