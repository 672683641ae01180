// The RUNDEF pass: item sequences and the settings and diagnostics they give (repeats, weighting
// conflicts, filters, selections, disclosure control, the run weight).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/scratch_dir.h"
#include "common/thrown.h"
#include "compiler/listener_rundef.h"
#include "compiler_support.h"
#include "foundation/exception.h"
#include "foundation/session.h"
#include "foundation/variable.h"

namespace {

using S = std::vector<std::string>;

// The settings that differ from a new run definition, as "key=value" joined by blanks.
std::string settings(const TQelRunDefInternal& r) {
  std::string out;
  auto add = [&](const std::string& item) { out += (out.empty() ? "" : " ") + item; };
  auto text = [&](const char* key, const std::optional<std::string>& value) {
    if (value) add(std::string(key) + "=" + *value);
  };
  text("name", r.name);
  text("title", r.title);
  if (r.filter) add("filter=" + *r.filter + ":" + std::to_string(r.filterType));
  text("label", r.filterLabel);
  if (r.noWeight) add("noweight");
  if (r.autoWeight) add("autoweight");
  if (r.weight)
    add(fmt::format("weight={}:{}:{}:{}", r.weight->source, r.weight->name,
                    r.weight->variable ? r.weight->variable->fullName() : "-", r.weight->value));
  if (r.decimalsSet) add("decimals=" + std::to_string(r.decimals));
  text("graph", r.graphStyle);
  text("map", r.mapStyle);
  text("table", r.tableStyle);
  text("sdc", r.sdc);
  if (!r.selectionCode.empty()) add("selectioncode");
  if (r.selection) add("selection=" + std::to_string(r.selection->type()));
  return out;
}

struct Result {
  std::string settings;
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  std::shared_ptr<TQelRunDefInternal> rundef;
};

// The RUNDEF pass alone over a program, errors or not.
Result runRundef(TQelDictionary* dictionary, const std::string& program) {
  vqlc::ParserFixture fx(dictionary, program);
  antlr4::tree::ParseTree* tree = fx.parser.program();
  QelvoraVqlListenerRundef pass(dictionary, &fx.parser);
  {
    // Inline selections print their areas; the capture ends also when the pass throws.
    struct Capture {
      Capture() { ::testing::internal::CaptureStdout(); }
      ~Capture() { ::testing::internal::GetCapturedStdout(); }
    } capture;
    antlr4::tree::ParseTreeWalker().walk(&pass, tree);
  }
  return {settings(*pass.rundef()), vqlc::lines(fx.errors), vqlc::lines(fx.errors, true), pass.rundef()};
}

struct Case {
  std::string program;
  std::string settings;
  std::vector<std::string> warnings = {};
  std::vector<std::string> errors = {};
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.program; }

class Items : public ::testing::TestWithParam<Case> {};

TEST_P(Items, SettingsAndDiagnostics) {
  const Case& c = GetParam();
  auto dictionary = vqlc::testDictionary();
  Result r = runRundef(dictionary.get(), c.program);
  EXPECT_EQ(r.settings, c.settings);
  EXPECT_EQ(r.warnings, c.warnings);
  EXPECT_EQ(r.errors, c.errors);
}

INSTANTIATE_TEST_SUITE_P(Rundef, Items, ::testing::Values(
    Case{"FREQUENCY SEX", ""},
    Case{"RUNDEF r", "name=r"},
    Case{"RUNDEF t FREQUENCY SEX", ""},  // the name begins the table
    Case{"RUNDEF TITLE \"a\" TITLE \"b\"", "title=a",
         S{"SW_0730 1:17 line 1:17 the TITLE clause was already informed in RUNDEF. Discarded"}},
    // Quotes at the ends go, with an escaped one right before the closing quote; inner ones stay.
    Case{"RUNDEF TITLE \"say \\\"hi\\\" now\" FILTERLABEL \"x\\\"\"", "title=say \\\"hi\\\" now label=x\\"},
    Case{"RUNDEF FILTERLABEL \"a\" FILTERLABEL \"b\"", "label=a",
         S{"SW_0740 1:23 line 1:23 the FILTERLABEL clause was already informed in RUNDEF. Discarded"}},
    Case{"RUNDEF GRAPHSTYLE \"g\" MAPSTYLE \"m\" TABLESTYLE \"t\" GRAPHSTYLE \"x\" MAPSTYLE \"x\" TABLESTYLE \"x\"",
         "graph=g map=m table=t",
         S{"SW_0780 1:50 line 1:50 the GRAPHSTYLE clause was already informed in RUNDEF. Discarded",
           "SW_0790 1:65 line 1:65 the MAPSTYLE clause was already informed in RUNDEF. Discarded",
           "SW_0770 1:78 line 1:78 the TABLESTYLE clause was already informed in RUNDEF. Discarded"}},
    // FILTER: the text without separators; a second one is not even compiled.
    Case{"RUNDEF FILTER AGE > 1 AND SEX = 2", "filter=AGE>1ANDSEX=2:4"},
    Case{"RUNDEF FILTER AGE + 1", "filter=AGE+1:1", {},
         S{"SE_0011 1:7 line 1:7 the result of a FILTER expression [AGE+1] must be a boolean value (TRUE or FALSE)"}},
    Case{"RUNDEF FILTER AGE > 1 FILTER NOPE > 1", "filter=AGE>1:4",
         S{"SW_0750 1:22 line 1:22 the FILTER expression was already informed in RUNDEF. Discarded"}},
    Case{"RUNDEF FILTER NOPE > 1", "filter=NOPE>1:4", {}, S{"SE_0100 1:14 line 1:14 variable [NOPE] not found"}},
    // Weighting: NOWEIGHT and AUTOWEIGHT exclude each other, the first one stays.
    Case{"RUNDEF AUTOWEIGHT NOWEIGHT", "autoweight",
         S{"SW_0710 1:18 line 1:18 the NOWEIGHT and AUTOWEIGHT clauses are mutually exclusive"}},
    Case{"RUNDEF NOWEIGHT AUTOWEIGHT", "noweight",
         S{"SW_0710 1:16 line 1:16 the NOWEIGHT and AUTOWEIGHT clauses are mutually exclusive"}},
    Case{"RUNDEF NOWEIGHT NOWEIGHT", "noweight",
         S{"SW_0720 1:16 line 1:16 the NOWEIGHT or AUTOWEIGHT clause was already informed in RUNDEF. Discarded"}},
    Case{"RUNDEF AUTOWEIGHT AUTOWEIGHT", "autoweight",
         S{"SW_0720 1:18 line 1:18 the NOWEIGHT or AUTOWEIGHT clause was already informed in RUNDEF. Discarded"}},
    // The run weight: checked once here; a repeat keeps the first.
    Case{"RUNDEF WEIGHT HH_WEIGHT", "weight=1:HH_WEIGHT:HOUSEHOLD.HH_WEIGHT:-1"},
    Case{"RUNDEF WEIGHT household.hh_size WEIGHT 2", "weight=1:household.hh_size:HOUSEHOLD.HH_SIZE:-1"},
    Case{"RUNDEF WEIGHT -2.5", "weight=3:-2.5:-:-2.5"},
    Case{"RUNDEF WEIGHT SDCVAR NOWEIGHT", "noweight weight=4:sdc:-:-1"},
    Case{"RUNDEF WEIGHT household", "", {}, S{"SE_0225 1:7 line 1:7 cannot use an entity name as a WEIGHT"}},
    Case{"RUNDEF WEIGHT OCC", "", {}, S{"SE_0217 1:7 line 1:7 the WEIGHT or TALLY variable [OCC] is non numeric"}},
    Case{"RUNDEF WEIGHT PERSON.*", "", {},
         S{"SE_0230 1:7 line 1:7 [PERSON.*] in the WEIGHT or TALLY clause is not an entity or variable"}},
    Case{"RUNDEF WEIGHT NOPE", "", {}, S{"SE_0100 1:14 line 1:14 variable [NOPE] not found"}},
    Case{"RUNDEF DECIMALS 2 DECIMALS 3", "decimals=2",
         S{"SW_0760 1:18 line 1:18 the DECIMALS clause was already informed in RUNDEF. Discarded"}},
    Case{"RUNDEF AREABREAK REGION", "", {},
         S{"SE_0112 1:7 line 1:7 the AREABREAK option does not exist anymore. Use the entity as the first dimension "
           "of the table"}},
    // SDC: the configured method, or the text with its quotes; the last one wins. A method that
    // no algorithm has is refused at its name.
    Case{"RUNDEF SDC", "sdc=RR4"},
    Case{"RUNDEF SDC \"RR4\" SDC \"rr4\"", "sdc=\"rr4\""},
    Case{"RUNDEF SDC \"XYZ\"", "sdc=\"XYZ\"", {}, S{"SE_1012 1:11 line 1:11 sdc processor [XYZ] not found"}},
    Case{"RUNDEF SDC \"\"", "sdc=\"\"", {}, S{"SE_1012 1:11 line 1:11 sdc processor [] not found"}},
    // An inline selection: its test code and its selection, also when it is not boolean.
    Case{"RUNDEF SELECTION REGION = \"01\"", "selectioncode selection=1"},
    Case{"RUNDEF SELECTION PROV = \"01\"", "selection=1", {},
         S{"SE_0101 1:17 line 1:17 entity [PROV] not found",
           "SE_0411 1:7 line 1:7 the result of a SELECTION expression [PROV=\"01\"] must be a boolean value (TRUE or "
           "FALSE)"}},
    // An entity without a code variable, as a selection file naming it: SE_0412 at its name.
    Case{"RUNDEF SELECTION REGION = \"01\" OR\n  HOUSEHOLD = \"01\"", "selectioncode selection=1", {},
         S{"SE_0412 2:2 line 2:2 entity [HOUSEHOLD] has no code variable to name its areas"}}));

// A selection file replaces an inline selection given before, and a later one replaces it in
// turn, silently.
TEST(Rundef, SelectionFiles) {
  auto dictionary = vqlc::testDictionary();
  qel::test::ScratchDir folder{"rundef_selection"};
  const std::string file = folder / "sel.json";
  std::ofstream(file) << R"({"label": "two", "selections": [{"entity": "REGION", "codes": ["01", "02"]}]})";
  Result r = runRundef(dictionary.get(), "RUNDEF SELECTION REGION = \"03\" SELECTION \"" + file + "\"");
  EXPECT_TRUE(r.errors.empty() && r.warnings.empty());
  ASSERT_NE(r.rundef->selection, nullptr);
  EXPECT_EQ(r.rundef->selection->label(), "two");
  EXPECT_EQ(r.rundef->selection->areas(dictionary->findEntity("REGION")).size(), 2u);

  Result inline2 = runRundef(dictionary.get(), "RUNDEF SELECTION \"" + file + "\" SELECTION REGION IN (\"05\")");
  EXPECT_EQ(inline2.rundef->selection->type(), 1);
}

// A selection file that cannot be read, or is no selection file, ends the compilation with the
// error of an input file that names it (a host tells it from the engine's faults by its type).
TEST(Rundef, SelectionFileThatCannotBeRead) {
  auto dictionary = vqlc::testDictionary();
  qel::test::ScratchDir folder{"rundef_selection_unread"};
  struct Unread {
    std::string name;
    const char* content;  // null: nothing written
    std::string what;     // the start of the error's text, after the file's path in brackets
  };
  const Unread cases[] = {
      {"none.json", nullptr, "file [{}] not found"},
      {"folder", nullptr, "file [{}] cannot be read: Is a directory"},
      {"text.json", "not json", "file [{}] cannot be read: [json.exception.parse_error.101] parse error at line 1"},
      {"empty.json", "", "file [{}] cannot be read: [json.exception.parse_error.101]"},
      {"array.json", "[1]", "file [{}] cannot be read: [json.exception.type_error.306] cannot use value() with array"},
      {"number.json", R"({"selections": [{"entity": "REGION", "codes": [1]}]})",
       "file [{}] cannot be read: [json.exception.type_error.302] type must be string, but is number"},
      {"deep.json", nullptr, "JSON document [{}] is nested deeper than 256 levels"},
  };
  std::filesystem::create_directory(folder / "folder");
  std::ofstream(folder / "deep.json") << R"({"selections": )" << std::string(300, '[') << std::string(300, ']') << "}";
  for (const Unread& c : cases) {
    const std::string path = folder / c.name;
    if (c.content) std::ofstream(path) << c.content;
    const std::string what = qel::test::thrown<qel::datasource_exception>(
        [&] { runRundef(dictionary.get(), "RUNDEF SELECTION \"" + path + "\""); });
    EXPECT_EQ(what.rfind(fmt::format(fmt::runtime(c.what), path), 0), 0u) << what;
  }
}

// Areas of an entity that the dictionary lacks, or of one without a code variable to name its
// areas, are the program's errors at the SELECTION.
TEST(Rundef, SelectionFileNamingWhatTheDictionaryLacks) {
  auto dictionary = vqlc::testDictionary();
  qel::test::ScratchDir folder{"rundef_selection_unknown"};
  const std::string file = folder / "sel.json";
  struct Unknown {
    const char* selections;
    std::string error;
  };
  const Unknown cases[] = {
      {R"([{"entity": "REGION", "codes": ["01"]}, {"entity": "NOPE", "codes": ["01"]}])",
       "SE_0101 1:17 line 1:17 entity [NOPE] not found"},
      {R"([{"codes": ["01"]}])", "SE_0101 1:17 line 1:17 entity [] not found"},
      {R"([{"entity": "HOUSEHOLD", "codes": ["0101"]}])",
       "SE_0412 1:17 line 1:17 entity [HOUSEHOLD] has no code variable to name its areas"},
  };
  for (const Unknown& c : cases) {
    std::ofstream(file) << R"({"selections": )" << c.selections << "}";
    Result r = runRundef(dictionary.get(), "RUNDEF TITLE \"t\" SELECTION \"" + file + "\" DECIMALS 2");
    EXPECT_EQ(r.errors, S{c.error}) << c.selections;
    EXPECT_EQ(r.settings, "title=t decimals=2");  // the items after it are still compiled
  }
}

// Through the driver: a program without RUNDEF still hands over a run definition; the RUNDEF
// filter keeps its compiled code and lowest entity.
TEST(Rundef, HandedOver) {
  auto dictionary = vqlc::testDictionary();
  vqlc::Compiled compiled(dictionary.get(), "RUNDEF FILTER HH_SIZE > 1");
  ASSERT_TRUE(compiled.errorLines().empty());
  ASSERT_NE(compiled.compiler.rundef(), nullptr);
  const TVqlQelExpressionCompiled& filter = compiled.compiler.rundef()->filterCode;
  EXPECT_EQ(vqlc::listing(filter.code), "LOAD_VARIABLE HH_SIZE, LDXCL 0, GT");
  EXPECT_EQ(filter.lowestEntity, dictionary->findEntity("HOUSEHOLD"));
  EXPECT_EQ(vqlc::constants(*compiled.compiler.constants()), S{"1:1"});
}

}  // namespace
