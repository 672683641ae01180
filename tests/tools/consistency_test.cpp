// Consistency checks of classic and Parquet-based databases: sound databases report nothing,
// and each damaged copy of a sound one gives exactly one named finding.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include <nlohmann/json.hpp>
#include <parquet/file_reader.h>
#include <parquet/metadata.h>
#include <parquet/schema.h>

#include "census_gen.h"
#include "common/other_account.h"
#include "common/session_run.h"
#include "common/small_census.h"
#include "common/thrown.h"
#include "convert_fixtures.h"
#include "dictionary.pb.h"
#include "foundation/crypto.h"
#include "foundation/dataset.h"
#include "foundation/utils.h"
#include "storage/parquet_props.h"
#include "storage/qxdb.h"
#include "tools/consistency.h"
#include "tools/dicx_converter.h"

using namespace tooltest;

namespace {

// One row of a report; null cells are empty.
struct Row {
  std::string num, name, filename;
  std::optional<std::string> message, autoW;
  std::optional<int64_t> vars, cases, select, isVirtual, size;
};

std::vector<Row> rowsOf(TQelDataset& report) {
  std::vector<Row> rows;
  auto text = [&](const char* name) -> std::optional<std::string> {
    auto field = report.fieldByName(name);
    return field->isNull() ? std::nullopt : std::optional<std::string>(field->asString());
  };
  auto number = [&](const char* name) -> std::optional<int64_t> {
    auto field = report.fieldByName(name);
    return field->isNull() ? std::nullopt : std::optional<int64_t>(field->asInteger());
  };
  report.first();
  while (report.next())
    rows.push_back({*text("num"), *text("entName"), *text("filename"), text("message"), text("autoW"), number("vars"),
                    number("cases"), number("select"), number("virtual"), number("size")});
  return rows;
}

std::string metadataText(TQelDataset& report, const std::string& key) {
  return std::get<std::string>(report.metadata()[key]);
}

std::vector<Row> findings(const std::vector<Row>& rows) {
  std::vector<Row> out;
  for (const auto& row : rows)
    if (row.message) out.push_back(row);
  return out;
}

void resize(const fs::path& file, int64_t change) {
  fs::resize_file(file, static_cast<uintmax_t>(static_cast<int64_t>(fs::file_size(file)) + change));
}

// A folder where the file was.
void toFolder(const fs::path& file) {
  fs::remove(file);
  fs::create_directory(file);
}

// "entName: message" of every finding, a line each.
std::string findingLines(TQelDataset& report) {
  std::string lines;
  for (const auto& row : findings(rowsOf(report))) lines += row.name + ": " + *row.message + "\n";
  return lines;
}

// The data file `file` of `entity` rewritten with a second column named `column` (as given,
// its first in lower case), and its digest recorded in the descriptor.
void twiceNamedColumn(const fs::path& folder, const std::string& file, const std::string& entity,
                      const std::string& column) {
  using parquet::schema::PrimitiveNode;
  const std::string path = (folder / file).string();
  parquet::schema::NodeVector fields;
  auto copy = [](const PrimitiveNode& node, const std::string& name) {
    return PrimitiveNode::Make(name, node.repetition(), node.logical_type(), node.physical_type(), node.type_length());
  };
  const auto reader = qel::openQxdb(path);
  const parquet::schema::GroupNode& root = *reader->metadata()->schema()->group_node();
  for (int i = 0; i < root.field_count(); ++i)
    fields.push_back(copy(static_cast<const PrimitiveNode&>(*root.field(i)), root.field(i)->name()));
  for (int i = 0; i < root.field_count(); ++i)
    if (qel::stricmp(root.field(i)->name(), column))
      fields.push_back(copy(static_cast<const PrimitiveNode&>(*root.field(i)), column));
  qel::rewriteDataFile(path, path + ".new",
                       std::static_pointer_cast<parquet::schema::GroupNode>(
                           parquet::schema::GroupNode::Make(entity, parquet::Repetition::REQUIRED, fields)),
                       entity);
  fs::rename(path + ".new", path);
  qel::qxdb::Qxdb message;
  qel::readDescriptor((folder / "census.qxdb").string(), message);
  (*message.mutable_entities())[entity].set_sha256(qel::SHA256FromFile(path));
  qel::write_proto((folder / "census.qxdb").string(), message);
}

// Each entity of the dictionary text that the descriptor in `folder` carries, changed by `change`.
void changeEntities(const fs::path& folder, const std::function<void(nlohmann::ordered_json&)>& change) {
  qel::qxdb::Qxdb message;
  qel::readDescriptor((folder / "census.qxdb").string(), message);
  auto text = nlohmann::ordered_json::parse(message.dictionary());
  std::function<void(nlohmann::ordered_json&)> walk = [&](nlohmann::ordered_json& entity) {
    change(entity);
    if (entity.contains("entities"))
      for (auto& child : entity["entities"]) walk(child);
  };
  walk(text["root"]);
  message.set_dictionary(text.dump(2));
  qel::write_proto((folder / "census.qxdb").string(), message);
}

// The entity `entity` declares one more integer variable, `variable`, which no data file holds.
void declare(const fs::path& folder, const std::string& entity, const std::string& variable) {
  changeEntities(folder, [&](nlohmann::ordered_json& e) {
    if (e["name"] == entity) e["variables"].push_back({{"name", variable}, {"type", "integer"}});
  });
}

class Consistency : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new Folder("consistency");
    census_ = new qelgen::WriteResult(qelgen::writeClassic(qel::test::smallCensus(3, 2000), dir_->path / "classic"));
    fs::create_directories(dir_->path / "parquet");
    qel::convertDicxToQxdb(nullptr, census_->dictionary.string(), (dir_->path / "parquet").string(), false,
                           [](void*, const std::string&, int) { return false; });
  }
  static void TearDownTestSuite() {
    delete census_;
    delete dir_;
  }
  void SetUp() override { qel_set_config(nullptr); }

  // A copy of one form of the census, damaged by `damage`, and its check.
  static std::shared_ptr<TQelDataset> checkCopy(const std::string& form, const std::string& dictionary,
                                                const std::function<void(const fs::path&)>& damage) {
    const fs::path copy = dir_->path / "copy";
    fs::remove_all(copy);
    fs::copy(dir_->path / form, copy, fs::copy_options::recursive);
    damage(copy);
    return qel::consistency((copy / dictionary).string());
  }

  static Folder* dir_;
  static qelgen::WriteResult* census_;
};

Folder* Consistency::dir_ = nullptr;
qelgen::WriteResult* Consistency::census_ = nullptr;

TEST_F(Consistency, SoundClassicDatabase) {
  const std::string path = census_->dictionary.string();
  auto report = qel::consistency(path);
  const auto rows = rowsOf(*report);
  // One row per entity, no variable rows.
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_TRUE(findings(rows).empty());
  EXPECT_EQ(metadataText(*report, "final.message"), "no inconsistencies found");
  EXPECT_EQ(std::get<int64_t>(report->metadata()["final.entities"]), 7);
  EXPECT_EQ(std::get<int64_t>(report->metadata()["final.variables"]),
            static_cast<int64_t>(qelgen::variables().size()));
  EXPECT_EQ(metadataText(*report, "db.source"), path);
  const auto& person = rows[6];
  EXPECT_EQ(person.num, "7");
  EXPECT_EQ(person.name, "PERSON");
  EXPECT_EQ(person.cases, census_->shape.population[qelgen::L_PERSON]);
  EXPECT_EQ(person.autoW, "P_WEIGHT");
  EXPECT_EQ(person.select, 0);
  EXPECT_EQ(person.isVirtual, 0);
  // The virtual entity: its own variables, its parent's count.
  const auto& extra = rows[5];
  EXPECT_EQ(extra.name, qelgen::VIRTUAL_ENTITY);
  EXPECT_EQ(extra.isVirtual, 1);
  EXPECT_EQ(extra.vars, 2);
  EXPECT_EQ(extra.cases, census_->shape.population[qelgen::L_HOUSEHOLD]);
  EXPECT_FALSE(extra.select);
}

TEST_F(Consistency, SoundParquetDatabase) {
  auto report = qel::consistency((dir_->path / "parquet" / "census.qxdb").string());
  const auto rows = rowsOf(*report);
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_TRUE(findings(rows).empty()) << *findings(rows)[0].message;
  EXPECT_EQ(metadataText(*report, "final.message"), "no inconsistencies found");
  // The variables of the virtual entity are counted as in the classic form.
  EXPECT_EQ(std::get<int64_t>(report->metadata()["final.variables"]),
            static_cast<int64_t>(qelgen::variables().size()));
  EXPECT_EQ(rows[5].isVirtual, 1);
  EXPECT_EQ(rows[5].vars, 2);
  EXPECT_EQ(rows[5].cases, census_->shape.population[qelgen::L_HOUSEHOLD]);
  EXPECT_EQ(rows[2].cases, census_->shape.population[qelgen::L_MUNICIPALITY]);
}

TEST_F(Consistency, EachDamagedCopyGivesOneNamedFinding) {
  struct Case {
    const char* what;
    const char* form;  // "classic" or "parquet"
    std::function<void(const fs::path&)> damage;
    const char* name;     // the row's "entName"
    const char* message;  // the start of its message
  };
  const std::vector<Case> cases = {
      {"truncated variable file", "classic", [](const fs::path& d) { resize(d / "p_age.bin", -4); }, "PERSON.P_AGE",
       "different sizes [P_AGE]"},
      {"variable file 9 bytes too long", "classic", [](const fs::path& d) { resize(d / "hh_income.lng", 9); },
       "HOUSEHOLD.HH_INCOME", "different sizes [HH_INCOME]"},
      {"damaged pointer file", "classic",
       [](const fs::path& d) {
         std::fstream f(d / "person.ptr", std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(20);
         const int32_t huge = 0x7fffffff;
         f.write(reinterpret_cast<const char*>(&huge), sizeof huge);
       },
       "PERSON", "damaged pointer file"},
      {"pointer file without its last entry", "classic", [](const fs::path& d) { resize(d / "household.ptr", -4); },
       "HOUSEHOLD", "different sizes [household.ptr]"},
      {"missing pointer file", "classic", [](const fs::path& d) { fs::remove(d / "dwelling.ptr"); }, "DWELLING",
       "file not found [dwelling.ptr]"},
      {"missing variable file", "classic", [](const fs::path& d) { fs::remove(d / "p_sex.pck"); }, "PERSON.P_SEX",
       "file not found [p_sex.pck]"},
      {"variable file a folder", "classic", [](const fs::path& d) { toFolder(d / "p_hours.sng"); }, "PERSON.P_HOURS",
       "file cannot be read [p_hours.sng]: is a folder"},
      {"pointer file a folder", "classic", [](const fs::path& d) { toFolder(d / "dwelling.ptr"); }, "DWELLING",
       "file cannot be read [dwelling.ptr]: is a folder"},
      {"damaged virtual entity file", "classic", [](const fs::path& d) { resize(d / "hh_tenure.pck", -8); },
       "HH_EXTRA.HH_TENURE", "different sizes [HH_TENURE]"},
      {"missing entity data file", "parquet", [](const fs::path& d) { fs::remove(d / "census-003.tsfx"); },
       "DWELLING", "file [census-003.tsfx] not found"},
      {"entity data file a folder", "parquet", [](const fs::path& d) { toFolder(d / "census-003.tsfx"); },
       "DWELLING", "file cannot be read [census-003.tsfx]: is a folder"},
      {"wrong population", "parquet",
       [](const fs::path& d) {
         qel::qxdb::Qxdb message;
         qel::readDescriptor((d / "census.qxdb").string(), message);
         (*message.mutable_entities())["household"].set_population(7);
         qel::write_proto((d / "census.qxdb").string(), message);
       },
       "HOUSEHOLD", "different population [census-004.tsfx]: 7 in the descriptor"},
      {"wrong digest", "parquet",
       [](const fs::path& d) {
         qel::qxdb::Qxdb message;
         qel::readDescriptor((d / "census.qxdb").string(), message);
         (*message.mutable_entities())["person"].set_sha256(std::string(64, 'A'));
         qel::write_proto((d / "census.qxdb").string(), message);
       },
       "PERSON", "different digest [census-005.tsfx]"},
      {"variable without its column", "parquet", [](const fs::path& d) { declare(d, "PERSON", "P_GHOST"); },
       "PERSON.P_GHOST", "column not found [p_ghost] in [census-005.tsfx]"},
      {"two columns of one name", "parquet",
       [](const fs::path& d) { twiceNamedColumn(d, "census-005.tsfx", "person", "P_AGE"); }, "PERSON",
       "columns named twice [census-005.tsfx]: [p_age]"},
      {"damaged entity data file", "parquet",
       [](const fs::path& d) {
         std::fstream f(d / "census-002.tsfx", std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(100);
         f.write("garbage", 7);
       },
       "MUNICIPALITY", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dictionary = std::string(c.form) == "classic" ? "census.dicx" : "census.qxdb";
    auto report = checkCopy(c.form, dictionary, c.damage);
    const auto found = findings(rowsOf(*report));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, c.name);
    EXPECT_EQ(found[0].message->rfind(c.message, 0), 0u) << *found[0].message;
    EXPECT_EQ(metadataText(*report, "final.message"), "errors found [1]");
  }
}

// The check looks for a variable's column as programs do: by the variable's name, then by its
// file name, in the data file of the real entity that holds it. A variable of a virtual entity
// that its parent's data file holds no column for is reported, and a program reading it is
// refused naming it; a variable whose column bears its file name (a variable renamed in the
// descriptor) is passed, and a program tabulates the values of that column.
TEST_F(Consistency, ColumnsAreLookedForAsProgramsLookForThem) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
    std::string findings;  // "entName: message" lines
    const char* variable;  // tabulated by a program
    std::string refusal;   // what the program throws; "" when it runs
    const char* column;    // else the column of the person data file that its cells count
  };
  const std::vector<Case> cases = {
      {"a virtual entity's variable without its column",
       [](const fs::path& d) { declare(d, qelgen::VIRTUAL_ENTITY, "HH_GHOST"); },
       "HH_EXTRA.HH_GHOST: column not found [hh_ghost] in [census-004.tsfx]\n", "HH_GHOST",
       "invalid column name [HH_GHOST,] in entity [HOUSEHOLD]", nullptr},
      {"a variable whose column bears its file name",
       [](const fs::path& d) {
         changeEntities(d, [](nlohmann::ordered_json& entity) {
           if (entity["name"] != "PERSON") return;
           for (auto& variable : entity["variables"])
             if (variable["name"] == "P_REL") {
               ASSERT_EQ(variable["fileName"], "p_rel");
               variable["name"] = "P_RELATION";
             }
         });
       },
       "", "P_RELATION", "", "p_rel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto report = checkCopy("parquet", "census.qxdb", c.change);
    EXPECT_EQ(findingLines(*report), c.findings);
    const std::string descriptor = (dir_->path / "copy" / "census.qxdb").string();
    const std::string program = fmt::format("RUNDEF NOWEIGHT TABLE t FREQUENCY {}", c.variable);
    if (!c.refusal.empty()) {
      EXPECT_EQ(qel::test::thrown<qel::datasource_exception>([&] { qel::test::ProgramRun run(descriptor, program); }),
                c.refusal);
      continue;
    }
    qel::test::Cells counted;
    for (const std::string& value :
         columnTexts(*qel::tsfxReadTable((dir_->path / "copy" / "census-005.tsfx").string()), c.column))
      ++counted[value];
    ASSERT_GT(counted.size(), 1u);
    qel::test::ProgramRun run(descriptor, program);
    EXPECT_EQ(run.cells("t"), counted);
  }
}

TEST_F(Consistency, VariableRowsTellExpectedAndActualSizes) {
  // A partial record more passes.
  auto sound = checkCopy("classic", "census.dicx", [](const fs::path& d) { resize(d / "p_weight.dbl", 7); });
  EXPECT_TRUE(findings(rowsOf(*sound)).empty());

  auto report = checkCopy("classic", "census.dicx", [](const fs::path& d) { resize(d / "p_age.bin", -4); });
  const auto row = findings(rowsOf(*report)).at(0);
  const int64_t persons = census_->shape.population[qelgen::L_PERSON];
  EXPECT_EQ(row.num, "7.2");  // the seventh entity's second variable
  EXPECT_EQ(row.cases, (7 * persons + 7) / 8);  // 7 bits a record
  EXPECT_EQ(row.size, static_cast<int64_t>(fs::file_size(dir_->path / "copy" / "p_age.bin")));
  EXPECT_FALSE(row.vars);
  EXPECT_FALSE(row.isVirtual);
  EXPECT_NE(row.filename.find("p_age.bin"), std::string::npos);

  // A missing file: no sizes.
  auto missing = checkCopy("classic", "census.dicx", [](const fs::path& d) { fs::remove(d / "p_sex.pck"); });
  const auto gone = findings(rowsOf(*missing)).at(0);
  EXPECT_FALSE(gone.cases);
  EXPECT_FALSE(gone.size);
}

// The tiny database's V (virtual, under the root) with a virtual W inside it, whose W_Z holds
// `records` 16-bit records.
void nestVirtual(const fs::path& folder, size_t records) {
  addVirtualInside(folder / "Tiny.dicx", "V", "W", "W_Z", "w_z.int");
  writeBytes(folder / "w_z.int", std::string(2 * records, '\0'));
}

// The check judges a classic database as its readers do: what it reports the conversion (which
// reads every record) refuses, and what it passes converts. Over the tiny database: a record
// more in a 32-bit, text, 16-bit or (virtual) double file, or a bit-packed file cut to the
// bytes of its bits rather than whole words, is reported; a partial record, a short last text
// and a trailing bit-packed word pass. An empty pointer file is an entity without records
// under the root's one record, when its data files hold none. A folder for a pointer file is
// reported, not thrown. A virtual entity inside a virtual one is judged by its real ancestor's
// records.
TEST(ClassicChecks, ReportWhatTheReadersRefuse) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> damage;
    const char* finding;  // the row named, "" for none
  };
  const std::vector<Case> cases = {
      {"a 32-bit record more", [](const fs::path& d) { resize(d / "a_num.lng", 4); }, "A.A_NUM"},
      {"a text record more", [](const fs::path& d) { resize(d / "a_txt.chr", 3); }, "A.A_TXT"},
      {"a 16-bit record more", [](const fs::path& d) { resize(d / "b_x.int", 2); }, "B.B_X"},
      {"a double record more (virtual)", [](const fs::path& d) { resize(d / "v_w.dbl", 8); }, "V.V_W"},
      {"bit-packed bytes, not words", [](const fs::path& d) { resize(d / "c_age.pck", -2); }, "C.C_AGE"},
      {"a partial 32-bit record", [](const fs::path& d) { resize(d / "a_num.lng", 3); }, ""},
      {"a short last text", [](const fs::path& d) { resize(d / "a_txt.chr", -2); }, ""},
      {"a trailing bit-packed word", [](const fs::path& d) { resize(d / "c_age.pck", 4); }, ""},
      {"empty pointer file, no data", [](const fs::path& d) { writeBytes(d / "b.ptr", ""); }, ""},
      {"empty pointer file over data",
       [](const fs::path& d) {
         writeBytes(d / "b.ptr", "");
         resize(d / "b_x.int", 2);
       },
       "B.B_X"},
      {"empty pointer file under two records", [](const fs::path& d) { writeBytes(d / "c.ptr", ""); }, "C"},
      {"a pointer file a folder", [](const fs::path& d) { toFolder(d / "c.ptr"); }, "C"},
      // A virtual entity inside a virtual one: its records are the root's one record.
      {"a nested virtual's record more", [](const fs::path& d) { nestVirtual(d, 2); }, "W.W_Z"},
      {"a nested virtual, sound", [](const fs::path& d) { nestVirtual(d, 1); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Folder scratch("classic_checks");
    const fs::path dicx = writeTiny(scratch.path / "src");
    c.damage(dicx.parent_path());
    const auto found = findings(rowsOf(*qel::consistency(dicx.string())));
    ASSERT_EQ(found.size(), *c.finding ? 1u : 0u) << (found.empty() ? "" : *found[0].message);
    if (*c.finding) {
      EXPECT_EQ(found[0].name, c.finding);
    }
    fs::create_directories(scratch.path / "out");
    bool refused = false;
    try {
      qel::convertDicxToQxdb(nullptr, dicx.string(), (scratch.path / "out").string(), false,
                             [](void*, const std::string&, int) { return false; });
    } catch (const qel::datasource_exception&) {
      refused = true;
    }
    EXPECT_EQ(refused, *c.finding != '\0');
  }
}

// Files that their permissions shut are findings that say so, in both forms (the check runs in
// an account that the permissions bind).
TEST_F(Consistency, UnreadableFilesAreFindings) {
  auto shutAndCheck = [](const std::string& form, const std::string& dictionary, const std::vector<const char*>& files) {
    const fs::path copy = dir_->path / "copy";
    fs::remove_all(copy);
    fs::copy(dir_->path / form, copy, fs::copy_options::recursive);
    for (const char* file : files) fs::permissions(copy / file, fs::perms::none);
    return qel::test::inAnotherAccount([&] { return findingLines(*qel::consistency((copy / dictionary).string())); });
  };
  EXPECT_EQ(shutAndCheck("classic", "census.dicx", {"dwelling.ptr", "p_hours.sng"}),
            "DWELLING: file cannot be read [dwelling.ptr]: Permission denied\n"
            "PERSON.P_HOURS: file cannot be read [p_hours.sng]: Permission denied\n");
  EXPECT_EQ(shutAndCheck("parquet", "census.qxdb", {"census-005.tsfx"}),
            "PERSON: file cannot be read [census-005.tsfx]: Permission denied\n");
}

// A variable row's expected size is what the readers need for the records, as their refusal of
// the truncated file says: one rule for a file's size. A short last text record counts; a
// little-endian bit-packed file is whole 32-bit words.
TEST(ClassicChecks, ExpectedSizeIsWhatTheReadersNeed) {
  struct Case {
    const char* file;
    int64_t bytes;  // cut to
    const char* name;
    int64_t needed;
  };
  for (const Case& c : {Case{"a_num.lng", 5, "A.A_NUM", 8}, Case{"a_txt.chr", 3, "A.A_TXT", 4},
                        Case{"c_age.pck", 2, "C.C_AGE", 4}, Case{"v_w.dbl", 7, "V.V_W", 8}}) {
    SCOPED_TRACE(c.file);
    Folder scratch("expected_size");
    const fs::path dicx = writeTiny(scratch.path / "src");
    fs::resize_file(dicx.parent_path() / c.file, static_cast<uintmax_t>(c.bytes));
    const auto found = findings(rowsOf(*qel::consistency(dicx.string())));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, c.name);
    EXPECT_EQ(found[0].cases, c.needed);
    EXPECT_EQ(found[0].size, c.bytes);
    fs::create_directories(scratch.path / "out");
    const std::string refusal = qel::test::thrown<qel::datasource_exception>([&] {
      qel::convertDicxToQxdb(nullptr, dicx.string(), (scratch.path / "out").string(), false,
                             [](void*, const std::string&, int) { return false; });
    });
    EXPECT_NE(refusal.find(fmt::format(": {} bytes, {} needed for", c.bytes, c.needed)), std::string::npos) << refusal;
  }
}

// A virtual entity inside a virtual one is counted and checked alike in both forms: its own
// variables, against the records of the real entity that holds them.
TEST(ClassicChecks, VirtualEntityInsideAVirtualEntity) {
  Folder scratch("nested_virtual");
  const fs::path dicx = writeTiny(scratch.path / "src");
  nestVirtual(dicx.parent_path(), 1);
  fs::create_directories(scratch.path / "out");
  qel::convertDicxToQxdb(nullptr, dicx.string(), (scratch.path / "out").string(), false,
                         [](void*, const std::string&, int) { return false; });
  for (const fs::path& path : {dicx, scratch.path / "out" / "Tiny.qxdb"}) {
    SCOPED_TRACE(path.filename().string());
    auto report = qel::consistency(path.string());
    const auto rows = rowsOf(*report);
    EXPECT_TRUE(findings(rows).empty());
    ASSERT_EQ(rows.size(), 6u);  // TOP, A, C, B, V, W
    EXPECT_EQ(rows[5].name, "W");
    EXPECT_EQ(rows[5].isVirtual, 1);
    EXPECT_EQ(rows[5].vars, 1);
    EXPECT_EQ(rows[5].cases, 1);  // the root's one record
    EXPECT_EQ(std::get<int64_t>(report->metadata()["final.variables"]), 6);
  }
}

TEST_F(Consistency, MissingFilesLeaveTheirCountsOut) {
  auto report = checkCopy("parquet", "census.qxdb", [](const fs::path& d) { fs::remove(d / "census-003.tsfx"); });
  const auto rows = rowsOf(*report);
  const auto& dwelling = rows[3];
  EXPECT_FALSE(dwelling.vars || dwelling.cases || dwelling.select || dwelling.autoW || dwelling.isVirtual ||
               dwelling.size);
  EXPECT_EQ(std::get<int64_t>(report->metadata()["final.variables"]),
            static_cast<int64_t>(qelgen::variables().size()) - 3);  // DWELLING's
  // A classic entity without its pointer file: its variables are still looked for.
  auto classic = checkCopy("classic", "census.dicx", [](const fs::path& d) {
    fs::remove(d / "dwelling.ptr");
    fs::remove(d / "dw_rooms.bin");
  });
  const auto found = findings(rowsOf(*classic));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].isVirtual, 0);
  EXPECT_EQ(*found[1].message, "file not found [dw_rooms.bin]");
}

}  // namespace
