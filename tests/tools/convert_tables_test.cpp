// The generated classic census and its conversion give the same tables: each program runs
// through a default session over both, and every output comes out cell for cell the same,
// totals, missing and not-applicable columns, labels and JSON included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "census_gen.h"
#include "common/session_run.h"
#include "common/small_census.h"
#include "convert_fixtures.h"
#include "foundation/dataset.h"
#include "tools/dicx_converter.h"

using namespace tooltest;
using Texts = std::vector<std::string>;

namespace {

// About 2,000 persons, written and converted once for the test process.
struct ConvertedCensus {
  static ConvertedCensus& get() {
    static ConvertedCensus census;
    return census;
  }
  ConvertedCensus() {
    fs::create_directories(dir.path / "parquet");
    qel::convertDicxToQxdb(nullptr, classic.dictionary.string(), (dir.path / "parquet").string(), false,
                           [](void*, const std::string&, int) { return false; });
  }
  std::string classicPath() const { return classic.dictionary.string(); }
  std::string convertedPath() const { return (dir.path / "parquet" / "census.qxdb").string(); }

  Folder dir{"convert_tables"};
  qelgen::WriteResult classic = qelgen::writeClassic(qel::test::smallCensus(5, 2000), dir.path / "classic");
};

// An output as text: its kind, its fields (name, caption, group, role, type), then every row
// with each value in full (reals in their shortest exact form), nulls as "null".
Texts rendered(TQelOutput& output) {
  Texts lines{fmt::format("{} {} {} {}", output.name(), output.typeName(), output.methodName(), output.dimension())};
  TQelDataset* dataset = output.dataset();
  std::vector<std::shared_ptr<TQelDatasetField>> fields;
  for (size_t i = 0; i < dataset->numFields(); ++i) {
    fields.push_back(dataset->fieldByIndex(static_cast<int32_t>(i)));
    lines.push_back(fmt::format("field {} [{}] [{}] {} {}", fields.back()->name(), fields.back()->caption(),
                                fields.back()->group(), fields.back()->fieldTypeName(), fields.back()->typeName()));
  }
  dataset->first();
  while (dataset->next()) {
    std::string row;
    for (const auto& field : fields) {
      if (!row.empty()) row += " | ";
      if (field->isNull())
        row += "null";
      else if (field->type() == VT_REAL)
        row += fmt::format("{}", field->asReal());
      else
        row += field->asString();
    }
    lines.push_back(row);
  }
  return lines;
}

// An output's JSON document without the time it was rendered and the dictionary's name and
// label: the JSON dictionary inside a descriptor carries neither, so these two stay apart.
nlohmann::json comparableJson(TQelOutput& output) {
  auto json = nlohmann::json::parse(output.toJson());
  json.erase("date");
  json["metadata"].erase("dictionary");
  return json;
}

class ConvertTables : public qel::test::Started {
 protected:
  // Written before the engine starts: the scratch folder installs the default configuration.
  static void SetUpTestSuite() { census(); }
  static ConvertedCensus& census() { return ConvertedCensus::get(); }
};

TEST_F(ConvertTables, EveryOutputIsTheSameFromBothForms) {
  struct Case {
    const char* what;
    const char* program;
  };
  const std::vector<Case> cases = {
      // Weighted by the persons' weight variable, which the engine applies by itself.
      {"weighted frequency", "TABLE f FREQUENCY P_REL"},
      // The second variable has a missing code; the first one's code is both missing and
      // not applicable.
      {"cross-table", "TABLE x FREQUENCY P_SEX BY P_AGE TABLE l FREQUENCY P_LIT BY P_SEX"},
      {"household DEFINEs by household size",
       "RUNDEF NOWEIGHT DEFINE HOUSEHOLD.NP COUNT PERSON DEFINE HOUSEHOLD.INC SUM OF P_INCOME "
       "TABLE h FREQUENCY NP TABLE s SUM OF INC BY NP TABLE z SUM OF INC BY HH_SIZE"},
      // By a text variable of an area entity, and of a single-precision variable.
      {"median", "TABLE m MEDIAN OF P_INCOME BY REG_CODE TABLE w MEDIAN OF P_HOURS BY MUN_URBAN"},
      {"filtered table", "RUNDEF NOWEIGHT TABLE g FREQUENCY P_REL FILTER P_AGE > 30 AND P_OCC != \"\""},
      {"recode",
       "RUNDEF NOWEIGHT DEFINE PERSON.GRP RECODE P_INCOME (0 -> 0) (1:HIGHEST -> 1) MISSING -> 8 NOTAPP -> 9 "
       "TABLE r FREQUENCY GRP BY P_SEX"},
      // The virtual entity's variables, weighted by its parent's weight variable.
      {"virtual entity", "TABLE t FREQUENCY HH_TENURE BY DW_TYPE TABLE c SUM OF HH_CARS BY MUN_URBAN"},
      {"area selection", "RUNDEF NOWEIGHT SELECTION REGION = \"02\" TABLE a FREQUENCY MUN_CODE BY P_SEX"},
      // Areas by their code and label variables (names stored in two encodings), and the first
      // records listed with values of the levels above them.
      {"area list", "t <- FREQUENCY P_SEX AREALIST OF MUNICIPALITY MUN_NAME, MUN_ALT, t"},
      {"view", "VIEW OF HOUSEHOLD HH_SIZE, HH_TENURE, DW_AREA, MUN_NAME, REG_AREA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    qel::test::ProgramRun classic(census().classicPath(), c.program);
    qel::test::ProgramRun converted(census().convertedPath(), c.program);
    const auto& a = classic.session->outputs();
    const auto& b = converted.session->outputs();
    ASSERT_EQ(a.size(), b.size());
    ASSERT_FALSE(a.empty());
    for (size_t i = 0; i < a.size(); ++i) {
      ASSERT_NE(a[i]->dataset(), nullptr) << a[i]->name();
      EXPECT_GT(a[i]->dataset()->recCount(), 0) << a[i]->name() << ": an empty table proves nothing";
      EXPECT_EQ(rendered(*b[i]), rendered(*a[i]));
      EXPECT_EQ(comparableJson(*b[i]), comparableJson(*a[i])) << a[i]->name();
    }
  }
}

// A virtual entity inside the virtual HH_EXTRA, whose variable is a copy of HH_CARS: it is
// stored with the households' records, read so in the classic form, converted as a column of
// the households' data file and read so again.
TEST_F(ConvertTables, VirtualEntityInsideAVirtualEntity) {
  qel::test::ScratchDir dir("nested_virtual", census().dir.path);
  const fs::path classic = dir.path / "classic";
  fs::copy(census().classic.dictionary.parent_path(), classic, fs::copy_options::recursive);
  fs::copy_file(classic / "hh_cars.int", classic / "hh_more.int");
  addVirtualInside(classic / "census.dicx", "HH_EXTRA", "HH_MORE", "HH_MORE_V", "hh_more.int");
  fs::create_directories(dir.path / "parquet");
  qel::convertDicxToQxdb(nullptr, (classic / "census.dicx").string(), (dir.path / "parquet").string(), false,
                         [](void*, const std::string&, int) { return false; });
  const std::string program =
      "RUNDEF NOWEIGHT TABLE m FREQUENCY HH_MORE_V BY HH_TENURE TABLE c FREQUENCY HH_CARS BY HH_TENURE";
  for (const fs::path& path : {classic / "census.dicx", dir.path / "parquet" / "census.qxdb"}) {
    SCOPED_TRACE(path.filename().string());
    qel::test::ProgramRun run(path.string(), program);
    EXPECT_FALSE(run.cells("c").empty());
    EXPECT_EQ(run.cells("m"), run.cells("c"));
  }
}

}  // namespace
