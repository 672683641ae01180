// Selections of areas: adding areas with their ancestors, testing records against them, the
// selection file, activation and the information text.
#include <filesystem>
#include <fstream>
#include <memory>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "foundation/entity.h"
#include "foundation/error_codes.h"
#include "foundation/exception.h"
#include "foundation/messages.h"
#include "foundation/session.h"
#include "foundation/variable.h"
#include "storage/classic_dictionary.h"
#include "tabulation/selection.h"

namespace fs = std::filesystem;

namespace {

// COUNTRY (root) > PROV (2-character codes) > MUNIC (3-character codes) > HOUSE (no code).
struct Geo {
  // The error and message tables are set up before any entity is made, so that the exceptions
  // later tests provoke carry their texts. The root is handed to the dictionary as a shared
  // pointer, while every entity, the root included, is also kept here as a raw pointer.
  Geo() {
    qel::init_error_table();
    qel::init_msgs_table();  // the text of a file that cannot be read
    root = dict->createEntity(nullptr);
    root->setName("COUNTRY");
    dict->setRoot(std::shared_ptr<TQelEntity>(root));
    prov = entity(root, "PROV", 2);
    munic = entity(prov, "MUNIC", 3);
    house = entity(munic, "HOUSE", 0);
  }
  // Creates a child of the parent. A positive code size gives it a character code variable
  // NAME_CODE of that size, which is added as a variable and set as its code variable. Zero leaves
  // the entity without one, as for HOUSE, whose areas then cannot be named.
  TQelEntity* entity(TQelEntity* parent, const std::string& name, int32_t codeSize) {
    TQelEntity* e = dict->createEntity(parent);
    e->setName(name);
    if (codeSize > 0) {
      TQelVariable* code = dict->createVariable(
          {{"type", int32_t{3}}, {"datasetType", std::string("chr")}, {"datasetSize", codeSize}}, e);
      code->setName(name + "_CODE");
      e->addVariable(code);
      e->setCodeVar(code);
    }
    return e;
  }
  // Adds each pair in the given order, always with the flag true. The tests read that flag back as
  // true for an area named outright, while ancestors brought in by it carry false.
  std::shared_ptr<TQelSelection> select(const std::vector<std::pair<TQelEntity*, std::string>>& named) {
    auto selection = qel::createSelection(dict.get());
    for (const auto& [e, code] : named) selection->addArea(e, code, true);
    return selection;
  }

  // Declared before the entity pointers and initialized in place, so the dictionary exists when
  // the constructor body creates entities in it.
  std::shared_ptr<TQelDictionaryDicx> dict = std::make_shared<TQelDictionaryDicx>();
  TQelEntity* root;
  TQelEntity* prov;
  TQelEntity* munic;
  TQelEntity* house;
};

using Areas = std::vector<std::pair<std::string, bool>>;

// A selection file in the test build tree, removed afterwards.
struct SelectionFile {
  // The process id in the name keeps test processes running at the same time in one build tree
  // from sharing a file.
  explicit SelectionFile(const std::string& json)
      : path((fs::path(QEL_TEST_BINARY_DIR) / fmt::format("selection_{}.json", ::getpid())).string()) {
    // The stream is a temporary, so it is flushed and closed before the constructor returns and
    // loadSelection can read the file.
    std::ofstream(path) << json;
  }
  ~SelectionFile() { fs::remove(path); }
  std::string path;
};

}  // namespace

// Naming municipality 12345 also brings in its province as an implied area flagged false. The
// root, which has no code variable, gets no areas and does not count as contained.
TEST(Selection, AddingAnAreaAddsItsAncestors) {
  Geo geo;
  auto s = geo.select({{geo.munic, "12345"}});
  EXPECT_EQ(s->type(), 1);
  EXPECT_EQ(s->label(), "");
  EXPECT_EQ(s->dictionary(), geo.dict.get());
  EXPECT_EQ(s->areas(geo.munic), (Areas{{"12345", true}}));
  EXPECT_EQ(s->areas(geo.prov), (Areas{{"12", false}}));
  EXPECT_TRUE(s->areas(geo.root).empty());
  EXPECT_TRUE(s->containEntity(geo.munic));
  EXPECT_TRUE(s->containEntity(geo.prov));
  EXPECT_FALSE(s->containEntity(geo.root));
  EXPECT_FALSE(s->containEntity(geo.house));
  EXPECT_EQ(s->getAllPopulation(), 0);

  // Same code twice keeps one area; codes in byte order; a short code leaves the parent code whole.
  s->addArea("munic", "100", true);
  s->addArea(geo.munic, "100", true);
  // The parent code is the child code with its last three characters, the MUNIC code size, cut
  // off: 12345 gives 12 and 100 gives the empty string. 99, shorter than three, is kept whole as
  // province 99.
  s->addArea(geo.munic, "99", true);
  // Codes compare as strings, so 100 comes before 12345, which comes before 99.
  EXPECT_EQ(s->areas(geo.munic), (Areas{{"100", true}, {"12345", true}, {"99", true}}));
  EXPECT_EQ(s->areas(geo.prov), (Areas{{"", false}, {"12", false}, {"99", false}}));
  // A selection built in code has an expression, here an empty one, whereas a loaded selection has
  // none and records its file instead.
  EXPECT_EQ(static_cast<TQelSelectionInternal*>(s.get())->expression(), std::optional<std::string>(""));
}

TEST(Selection, TestingRecords) {
  Geo geo;
  auto s = geo.select({{geo.munic, "12345"}});
  struct Case {
    TQelEntity* entity;
    const char* code;
    bool inside;
  };
  // 12346 shares province 12 but is not the named municipality, so it is outside. The root refuses
  // the empty code. HOUSE, which holds no set of its own, admits a code of a house in the selected
  // municipality.
  const Case cases[] = {
      {geo.munic, "12345", true},   {geo.munic, "12346", false}, {geo.prov, "12", true},
      {geo.prov, "13", false},      {geo.root, "", false},       {geo.house, "12345000001", true},
  };
  for (const Case& c : cases) EXPECT_EQ(s->hasArea(c.entity, c.code), c.inside) << c.entity->name() << " " << c.code;
  // The root refuses this code as it refused the empty one above.
  EXPECT_FALSE(s->hasArea("COUNTRY", "anything"));
  // Entity names are matched without regard to case here as well.
  EXPECT_TRUE(s->hasArea("Munic", "12345"));

  // A named province admits every municipality below it, also once the municipality level has a set.
  auto p = geo.select({{geo.prov, "12"}});
  // Only province 12 is named, so the municipality level has no set and admits a code under it.
  EXPECT_TRUE(p->hasArea(geo.munic, "12999"));
  // This brings in province 13 as implied. 12999 still passes because its province 12 was named
  // outright, while 13002 fails because the municipality set does not hold it.
  p->addArea(geo.munic, "13001", true);
  EXPECT_TRUE(p->hasArea(geo.munic, "12999"));
  EXPECT_TRUE(p->hasArea(geo.munic, "13001"));
  EXPECT_FALSE(p->hasArea(geo.munic, "13002"));
}

// Naming the child before its parent must not leave the parent flagged as implied. In each order,
// and from a file that lists the child first, province 12 ends up named, so municipality 12346
// passes.
TEST(Selection, ResultDoesNotDependOnTheOrderOfNaming) {
  Geo geo;
  auto childFirst = geo.select({{geo.munic, "12345"}, {geo.prov, "12"}});
  auto parentFirst = geo.select({{geo.prov, "12"}, {geo.munic, "12345"}});
  SelectionFile file(R"({"selections": [{"entity": "MUNIC", "codes": ["12345"]}, {"entity": "PROV", "codes": ["12"]}]})");
  auto fromFile = qel::loadSelection(geo.dict.get(), file.path);
  for (auto& s : {childFirst, parentFirst, fromFile}) {
    EXPECT_EQ(s->areas(geo.prov), (Areas{{"12", true}}));
    EXPECT_TRUE(s->hasArea(geo.munic, "12346"));
    EXPECT_FALSE(s->hasArea(geo.munic, "13346"));
  }
}

TEST(Selection, EmptyAndUnknown) {
  Geo geo;
  auto s = qel::createSelection(geo.dict.get());
  // An empty selection restricts nothing below the root, so any code passes at these levels.
  for (TQelEntity* e : {geo.prov, geo.munic, geo.house}) {
    EXPECT_FALSE(s->containEntity(e));
    EXPECT_TRUE(s->hasArea(e, "123"));
  }
  EXPECT_FALSE(s->hasArea(geo.root, ""));
  EXPECT_EQ(s->info(), "");
  try {
    // Unknown entity names are refused with an exception whose text names the entity.
    s->addArea("NOWHERE", "1", true);
    FAIL();
  } catch (const qel::exception& e) {
    EXPECT_STREQ(e.what(), "entity [NOWHERE] not found");
  }
  EXPECT_THROW(s->hasArea("", "1"), qel::exception);  // not an entity without an alias
  // A file entry that lacks its entity name also makes loading throw.
  SelectionFile noEntity(R"({"selections": [{"codes": ["1"]}]})");
  EXPECT_THROW(qel::loadSelection(geo.dict.get(), noEntity.path), qel::exception);
  // Areas of an entity without a code variable have no code to cut.
  try {
    s->addArea(geo.house, "12345001", true);
    FAIL();
  } catch (const qel::exception& e) {
    EXPECT_STREQ(e.what(), "entity [HOUSE] has no code variable to name its areas");
  }
}

// Each line holds the entity name padded to ten characters, a colon, then the codes in order with
// their flags, each followed by a comma and a space. MUNIC comes before PROV even though PROV was
// named first. Province 13 is implied by 13001.
TEST(Selection, InfoText) {
  Geo geo;
  auto s = geo.select({{geo.prov, "12"}, {geo.munic, "13001"}, {geo.munic, "13002"}});
  EXPECT_EQ(s->info(), "MUNIC     : [13001(true), 13002(true), ]\nPROV      : [12(true), 13(false), ]\n");
  TQelEntity* longName = geo.entity(geo.root, "DISTRICT_AREA", 2);
  // A name longer than ten characters is neither cut nor padded.
  s->addArea(longName, "7", true);
  EXPECT_EQ(s->info().substr(0, 24), "DISTRICT_AREA: [7(true),");
}

// After dereferAll, activate marks the entities that hold areas and their code variables. HOUSE,
// which holds none, stays inactive.
TEST(Selection, ActivateMarksTheBranches) {
  Geo geo;
  geo.dict->dereferAll();
  auto s = geo.select({{geo.munic, "12345"}});
  s->activate();
  EXPECT_TRUE(geo.munic->active());
  EXPECT_TRUE(geo.prov->active());
  EXPECT_TRUE(geo.munic->codeVar()->active());
  EXPECT_TRUE(geo.prov->codeVar()->active());
  EXPECT_FALSE(geo.house->active());
}

TEST(Selection, LoadsASelectionFile) {
  Geo geo;
  SelectionFile file(R"({"label": "Two provinces", "other": 1,
    "selections": [{"entity": "prov", "codes": ["12"]},
                   {"entity": "MUNIC", "codes": ["13001", "13002"], "note": "x"},
                   {"entity": "PROV"}]})");
  // Unknown keys are ignored, entity names match in any case, and the PROV entry with no codes
  // adds nothing. A loaded selection reports type 0, where a built one reports 1.
  auto s = qel::loadSelection(geo.dict.get(), file.path);
  EXPECT_EQ(s->type(), 0);
  EXPECT_EQ(s->label(), "Two provinces");
  auto* internal = static_cast<TQelSelectionInternal*>(s.get());
  EXPECT_EQ(internal->file(), std::optional<std::string>(file.path));
  EXPECT_FALSE(internal->expression());
  EXPECT_EQ(s->areas(geo.prov), (Areas{{"12", true}, {"13", false}}));
  EXPECT_EQ(s->areas(geo.munic), (Areas{{"13001", true}, {"13002", true}}));
  // 12777 passes because province 12 was named outright. 13003 fails because province 13 is only
  // implied by 13001 and 13002.
  EXPECT_TRUE(s->hasArea(geo.munic, "12777"));
  EXPECT_FALSE(s->hasArea(geo.munic, "13003"));
}

TEST(Selection, SelectionFileContainersAndErrors) {
  Geo geo;
  {
    // An object yields its member values, a single string is a list of one, null is none.
    SelectionFile file(R"({"selections": {"a": {"entity": "MUNIC", "codes": "13001"},
                                          "b": {"entity": "PROV", "codes": null}}})");
    auto s = qel::loadSelection(geo.dict.get(), file.path);
    EXPECT_EQ(s->areas(geo.munic), (Areas{{"13001", true}}));
    // The PROV entry with null codes adds nothing, so 13 appears only as the parent implied by
    // 13001.
    EXPECT_EQ(s->areas(geo.prov), (Areas{{"13", false}}));
  }
  {
    // An empty object loads as a selection with no label and no areas.
    SelectionFile file("{}");
    auto s = qel::loadSelection(geo.dict.get(), file.path);
    EXPECT_EQ(s->label(), "");
    EXPECT_FALSE(s->containEntity(geo.prov));
  }
  // Every refusal is that of a file that cannot be read.
  const std::string missing = (fs::path(QEL_TEST_BINARY_DIR) / "no_such_selection.json").string();
  try {
    qel::loadSelection(geo.dict.get(), missing);
    FAIL();
  } catch (const qel::datasource_exception& e) {
    EXPECT_EQ(std::string(e.what()), fmt::format("file [{}] not found", missing));
  }
  struct Bad {
    const char* json;
    const char* what;
  };
  // Comments in the JSON, a top-level array, values of the wrong type, unknown entities and
  // entities without a code variable must all surface as datasource_exception. Only a part of each
  // message is matched.
  const Bad bad[] = {
      {"{\"label\": \"x\", // comment\n}", "parse_error"},
      {"[1, 2]", "cannot use value() with array"},
      {R"({"label": 3})", "type must be string"},
      {R"({"selections": [{"entity": "PROV", "codes": [12]}]})", "type must be string"},
      {R"({"selections": [5]})", "cannot use value() with number"},
      {R"({"selections": [{"entity": "REGION", "codes": ["1"]}]})", "entity [REGION] not found"},
      {R"({"selections": [{"entity": "HOUSE", "codes": ["12345001"]}]})", "has no code variable"},
  };
  for (const Bad& b : bad) {
    SelectionFile file(b.json);
    try {
      qel::loadSelection(geo.dict.get(), file.path);
      ADD_FAILURE() << b.json;
    } catch (const qel::datasource_exception& e) {
      EXPECT_NE(std::string(e.what()).find(b.what), std::string::npos) << e.what();
    }
  }
}

// "selections" nesting 100,000 arrays is refused before it is parsed or walked.
TEST(Selection, DeeplyNestedSelectionFile) {
  Geo geo;
  // The brackets balance, so the document is well formed and only its depth can cause the refusal.
  SelectionFile file(R"({"selections": )" + std::string(100000, '[') + std::string(100000, ']') + "}");
  try {
    qel::loadSelection(geo.dict.get(), file.path);
    ADD_FAILURE();
  } catch (const qel::datasource_exception& e) {
    EXPECT_EQ(std::string(e.what()), "JSON document [" + file.path + "] is nested deeper than 256 levels");
  }
}
