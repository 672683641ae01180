// JSON dictionaries: reading (schema, defaults, value labels, code variables, failures),
// writing (key order, what is left out) and the round trip.
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/thrown.h"
#include "foundation/dictionary_io.h"
#include "storage/json_dictionary.h"
#include "storage/tsfx_local_variable.h"
#include "storage/tsfx_variable_impl.h"
#include "tsfx_helpers.h"

using json = nlohmann::ordered_json;
using tsfxtest::Folder;
using qel::test::thrown;

namespace {

// A document with the given root entities (JSON array text) and optional extra top-level keys.
std::string doc(const std::string& entities, const std::string& extra = "") {
  // Extra keys go in front of "metadata", so the caller must end them with a comma and a space.
  // For example, doc("[]") gives {"metadata": {}, "root": {"name": "ROOT", "entities": []}}.
  return R"({)" + extra + R"("metadata": {}, "root": {"name": "ROOT", "entities": )" + entities + "}}";
}

// Builds a one-element entity array for an entity named P. Any extra keys sit between its name and
// its variables and must end with ", ". For example, entity("[]", R"("selectable": true, )") gives
// [{"name": "P", "selectable": true, "variables": []}].
std::string entity(const std::string& variables, const std::string& keys = "") {
  return R"([{"name": "P", )" + keys + R"("variables": )" + variables + "}]";
}

// The static_cast does no check, so the caller must know that the named variable exists and is of
// this kind.
TQelVariableInternal* var(const std::shared_ptr<TQelDictionaryTsfx>& dict, const std::string& name) {
  return static_cast<TQelVariableInternal*>(dict->findVariable(name));
}

// Each odd detail here is relied on below: the root is not selectable, and the code variable is
// named by the lowercase form of its alias. AGE has a notapp of 99.5 that is not a whole number,
// two labels of 0 and a label of 1.9. W has no codes, EMP is a boolean, SAVED is local, and Extra
// is virtual.
const char* kFull = R"({
  "general": {"name": "census", "label": "Census 2020"},
  "metadata": {"datasource": {"file": "c.dat", "type": "CSPRO"}, "other": [1, 2]},
  "root": {"name": "Pais", "label": "País", "selectable": false, "entities": [
    {"name": "Region", "alias": "REG", "label": "Región", "selectable": true, "documentation": "doc",
     "codeVar": "reg_code", "labelVar": "NAME",
     "variables": [
       {"name": "CODE", "alias": "REG_CODE", "type": "string", "size": 2, "label": "Code"},
       {"name": "NAME", "type": "string", "label": "Name", "group": "g", "fileName": "n.dat"}
     ],
     "entities": [
       {"name": "Person", "label": "", "weightVar": "W",
        "variables": [
          {"name": "AGE", "type": "integer", "notapp": 99.5, "missing": 98, "tag": 3, "documentation": "years",
           "metadata": {"range": [{"min": 0, "max": 120}], "field": "P_AGE", "start": 2},
           "valueLabels": [{"value": 0, "label": "baby"}, {"value": 0, "label": "dup"}, {"value": 1.9, "label": "one"}]},
          {"name": "W", "type": "real", "valueLabels": [{"value": 1.5, "label": "half more"}]},
          {"name": "EMP", "type": "boolean", "valueLabels": [{"value": 1, "label": "yes"}]},
          {"name": "SAVED", "type": "integer", "local": true, "fileName": "saved.parquet"}
        ],
        "entities": [{"name": "Extra", "virtual": true, "variables": [{"name": "X", "type": "real"}]}]}
     ]}
  ]}
})";

TEST(JsonDictionary, ReadsEveryKeyWithItsDefaults) {
  Folder folder("json_read");
  auto dict = tsfxtest::parse(kFull);
  auto root = dict->root();
  EXPECT_EQ(root->name(), "Pais");
  EXPECT_EQ(root->label(), "País");
  EXPECT_FALSE(root->selectable());
  nlohmann::ordered_json metadata = json::parse(dict->metadata());
  EXPECT_EQ(metadata.begin().key(), "datasource");  // stored as written, keys in order
  // The stored metadata text equals the two-space indented dump of its own parse, so it is kept in
  // that form.
  EXPECT_EQ(dict->metadata(), metadata.dump(2));

  // "reg" finds Region by its alias "REG" in a different letter case.
  auto* region = dict->findEntity("reg");
  ASSERT_NE(region, nullptr);
  EXPECT_EQ(region->documentation(), "doc");
  EXPECT_EQ(region->codeVar(), dict->findVariable("Region.CODE"));  // by alias, other case
  EXPECT_EQ(region->labelVar()->name(), "NAME");
  auto* name = var(dict, "NAME");
  EXPECT_EQ(name->group(), "g");
  EXPECT_EQ(name->fileName(), "n.dat");
  // A variable without a "size" key reads as size -1.
  EXPECT_EQ(name->size(), -1);
  EXPECT_EQ(var(dict, "CODE")->size(), 2);

  auto* age = var(dict, "AGE");
  EXPECT_EQ(age->type(), VT_INTEGER);
  // Rounding would have given 100, so notapp is truncated.
  EXPECT_EQ(*age->notapp(), 99);  // cut to an integer
  EXPECT_EQ(*age->missing(), 98);
  EXPECT_EQ(age->tag(), 3);
  EXPECT_EQ(age->documentation(), "years");
  ASSERT_EQ(age->ranges().size(), 1u);
  EXPECT_EQ(age->ranges()[0].max, 120);
  // The range's max is inclusive: 120 is in and 121 is out.
  EXPECT_TRUE(age->isValueInRange(120));
  EXPECT_FALSE(age->isValueInRange(121));
  ASSERT_EQ(age->valueLabels().size(), 2u);  // the second label of 0 is dropped
  EXPECT_EQ(age->findValueLabel(std::string("0")), "baby");
  // The label given for 1.9 is found under "1", so an integer variable's label values are cut like
  // its codes.
  EXPECT_EQ(age->findValueLabel(std::string("1")), "one");

  auto* w = var(dict, "W");
  EXPECT_EQ(*w->notapp(), 0);  // absent codes read as present zeros
  EXPECT_EQ(*w->missing(), 0);
  EXPECT_TRUE(w->ranges().empty());
  // A real variable's label key is the six-decimal text that std::to_string gives for 1.5.
  EXPECT_EQ(w->findValueLabel(std::string("1.500000")), "half more");
  EXPECT_EQ(dict->findEntity("Person")->weightVar(), w);
  EXPECT_EQ(var(dict, "EMP")->findValueLabel(std::string("1")), "yes");
  EXPECT_EQ(var(dict, "EMP")->type(), VT_BOOLEAN);
  EXPECT_FALSE(var(dict, "EMP")->notapp());  // a boolean's absent codes stay absent: false is a value
  EXPECT_FALSE(var(dict, "EMP")->missing());

  // "local": true makes the variable a TQelVariableLocal, which a dynamic_cast can find.
  auto* saved = dynamic_cast<TQelVariableLocal*>(dict->findVariable("SAVED"));
  ASSERT_NE(saved, nullptr);
  EXPECT_TRUE(saved->local());
  EXPECT_EQ(saved->type(), VT_INTEGER);
  // The kind of object follows the type: a string gets the Tsfx string variable, and a real, even
  // in a virtual entity, gets the Tsfx real one.
  EXPECT_NE(dynamic_cast<TQelVariableTsfxString*>(dict->findVariable("CODE")), nullptr);
  EXPECT_NE(dynamic_cast<TQelVariableTsfxReal*>(dict->findVariable("X")), nullptr);
  EXPECT_TRUE(dict->findEntity("Extra")->isVirtual());
  // Reading alone leaves the dictionary not dirty.
  EXPECT_FALSE(dict->dirty());
}

TEST(JsonDictionary, RootKeepsOnlyNameLabelAndEntities) {
  Folder folder("json_root");
  // The root's codeVar "NOPE" names nothing, yet no "not found" error is raised, because the root
  // ignores that key along with its variables.
  auto dict = tsfxtest::parse(
      R"({"metadata": {}, "root": {"name": "R", "codeVar": "NOPE", "variables": [{"name": "V", "type": "real"}]}})");
  EXPECT_TRUE(dict->root()->variables().empty());
  EXPECT_EQ(dict->root()->codeVar(), nullptr);
  // No "selectable" key here, unlike kFull, so the root falls back to true.
  EXPECT_TRUE(dict->root()->selectable());  // the root's default
}

TEST(JsonDictionary, RefusalsAndTheirMessages) {
  Folder folder("json_refusals");
  struct Case {
    const char* what;
    std::string text;
    std::string message;
  };
  // Each case must throw exactly its message. The code variable of a child fails because a code
  // variable is looked up only among the entity's own variables.
  const std::vector<Case> cases = {
      {"selectable without code", doc(entity("[]", R"("selectable": true, )")),
       "Entity selectable, but not entity code found!"},
      {"code variable of a child", doc(R"([{"name": "A", "codeVar": "X", "entities": [{"name": "B", "variables": [{"name": "X", "type": "real"}]}]}])"),
       "variable [X] not found"},
      {"label variable missing", doc(entity(R"([{"name": "C", "type": "string"}])", R"("codeVar": "c", "labelVar": "LBL", )")),
       "variable [LBL] not found"},
      {"integer label with a text", doc(entity(R"([{"name": "V", "type": "integer", "valueLabels": [{"value": "a", "label": "x"}]}])")),
       "Invalid VL found for variable [V], expected INTEGER found STRING"},
      {"real label with a text", doc(entity(R"([{"name": "V", "type": "real", "valueLabels": [{"value": "a", "label": "x"}]}])")),
       "Invalid VL found for variable [V], expected DOUBLE found REAL"},
      {"string label with a number", doc(entity(R"([{"name": "V", "type": "string", "valueLabels": [{"value": 1, "label": "x"}]}])")),
       "Invalid VL found for variable [V], expected STRING found NUMBER"},
      {"code out of range", doc(entity(R"([{"name": "V", "type": "integer", "missing": 1e12}])")),
       "V.missing: 1000000000000.0 is out of the 32-bit integer range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // thrown runs the lambda and gives the text of what it throws, which is compared in full.
    EXPECT_EQ(thrown([&] { tsfxtest::parse(c.text); }), c.message);
  }
  // Text the schema refuses: thrown without a context, kept in one (dictionary untouched).
  const std::string bad = doc(entity(R"([{"name": "V", "type": "text"}])"));
  EXPECT_NE(thrown([&] { tsfxtest::parse(bad); }).find("please check the schema"), std::string::npos);
  _validation_context ctx;
  auto dict = std::make_shared<TQelDictionaryTsfx>();
  // With a context given, the schema failure is recorded instead of thrown, and no root is built.
  qel::parseDictionaryJson(dict, bad, &ctx);
  EXPECT_FALSE(ctx.valid());
  EXPECT_EQ(dict->root(), nullptr);
  // A boolean variable's label given as text: the JSON library's type error.
  EXPECT_NE(thrown([&] {
              tsfxtest::parse(doc(entity(R"([{"name": "V", "type": "boolean", "valueLabels": [{"value": "a", "label": "x"}]}])")));
            }).find("type must be number"),
            std::string::npos);
}

// With a context, every empty name is reported and the tree is still built. Without one, reading
// stops at the first error.
TEST(JsonDictionary, EmptyNamesAreReportedAndReadingGoesOn) {
  Folder folder("json_empty_names");
  const std::string text =
      R"({"general": {"name": ""}, "metadata": {}, "root": {"name": "", "entities": [{"name": "", "variables": [{"name": "", "type": "real"}]}]}})";
  _validation_context ctx;
  auto dict = std::make_shared<TQelDictionaryTsfx>();
  qel::parseDictionaryJson(dict, text, &ctx);
  // Errors come in reading order: dictionary, root, entity, then variable.
  EXPECT_EQ(ctx.errors(), (std::vector<std::string>{"Dictionary [name] is empty", "ROOT [name] is empty",
                                                    "Entity [name] is empty", "Variable 'name' is empty"}));
  ASSERT_NE(dict->root(), nullptr);
  EXPECT_EQ(dict->root()->children().size(), 1u);
  // Without a context, only the first error, the dictionary's name, is thrown.
  EXPECT_EQ(thrown([&] { tsfxtest::parse(text); }), "Dictionary [name] is empty");
}

TEST(JsonDictionary, FileReaderTurnsEveryFailureIntoTheContext) {
  Folder folder("json_file");
  auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(folder / name) << text;
    return folder / name;
  };
  // A null context makes a missing file throw, and the message names the full path.
  EXPECT_EQ(thrown([&] { qel::readDictionaryJson(folder / "none.json", nullptr); }),
            "dictionary file [" + folder / "none.json" + "] not found");
  const std::string good = write("good.json", kFull);
  auto dict = qel::readDictionaryJson(good, nullptr);
  ASSERT_NE(dict, nullptr);
  // The reader does not record the path it read as the dictionary's file name.
  EXPECT_TRUE(dict->fileName().empty());
  EXPECT_NE(std::dynamic_pointer_cast<TQelDictionaryTsfx>(dict), nullptr);

  // The three texts fail in three ways: truncated JSON, a selectable entity without a code, and a
  // schema key misspelt as "nam". Each gives nullptr and an invalid context, or throws
  // qel::exception when no context is given.
  for (const auto& [file, text] : std::vector<std::pair<std::string, std::string>>{
           {"syntax.json", "{\"metadata\": {}, "},
           {"selectable.json", doc(entity("[]", R"("selectable": true, )"))},
           {"schema.json", doc("[{\"nam\": 1}]")}}) {
    SCOPED_TRACE(file);
    const std::string path = write(file, text);
    _validation_context ctx;
    EXPECT_EQ(qel::readDictionaryJson(path, &ctx), nullptr);
    EXPECT_FALSE(ctx.valid());
    EXPECT_THROW(qel::readDictionaryJson(path, nullptr), qel::exception);
  }

  // The parser quotes a byte that is not UTF-8: every message shows it escaped.
  const std::string bytes = write("bytes.json", doc("[]", "\"general\": {\"name\": \"\xFF\"}, "));
  // The parser's last-read text is the opening quote followed by the bad byte, which is shown as
  // the four characters \xFF.
  const std::string quoted = "; last read: '\"\\xFF'";
  _validation_context ctx;
  EXPECT_EQ(qel::readDictionaryJson(bytes, &ctx), nullptr);
  ASSERT_EQ(ctx.errors().size(), 1u);
  EXPECT_TRUE(ctx.errors()[0].ends_with(quoted)) << ctx.errors()[0];
  EXPECT_TRUE(thrown([&] { qel::readDictionaryJson(bytes, nullptr); }).ends_with(quoted));
  // readDictionary throws a datasource_exception that prefixes the dictionary's path but keeps the
  // parser's escaped ending.
  const std::string named = thrown<qel::datasource_exception>([&] { qel::readDictionary(bytes, nullptr, true); });
  EXPECT_TRUE(named.starts_with("dictionary [" + bytes + "] cannot be read: ")) << named;
  EXPECT_TRUE(named.ends_with(quoted)) << named;
}

TEST(JsonDictionary, WriterOrderAndOmissions) {
  Folder folder("json_write");
  auto dict = tsfxtest::parse(kFull);
  const json out = json::parse(qel::dictionary2json(dict));
  std::vector<std::string> top;
  for (auto it = out.begin(); it != out.end(); ++it) top.push_back(it.key());
  EXPECT_EQ(top, (std::vector<std::string>{"metadata", "root"}));  // "general" is not carried
  EXPECT_EQ(out["metadata"], json::parse(dict->metadata()));
  const json& root = out["root"];
  // The root is written with only name, label, selectable and entities, in that order. Selectable
  // is written as true even though kFull read false.
  EXPECT_EQ(root.dump(), json({{"name", "Pais"}, {"label", "País"}, {"selectable", true},
                               {"entities", root["entities"]}})
                             .dump());
  const json& region = root["entities"][0];
  std::vector<std::string> keys;
  for (auto it = region.begin(); it != region.end(); ++it) keys.push_back(it.key());
  // Entity keys come out in a fixed order, whatever order the input used.
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "alias", "label", "selectable", "documentation", "codeVar",
                                            "labelVar", "variables", "entities"}));
  EXPECT_EQ(region["codeVar"], "CODE");  // the variable's name, not the alias it was given by
  const json& person = region["entities"][0];
  const json& age = person["variables"][0];
  // This fixed dump shows the variable's key order. It also shows that an absent label is written
  // as "" and local as false, and that notapp comes out cut to 99. The metadata is written as a
  // nested object, the duplicate label of 0 is gone, and 1.9 is written as 1.
  EXPECT_EQ(age.dump(), R"({"name":"AGE","type":"integer","label":"","local":false,"notapp":99,"missing":98,)"
                        R"("documentation":"years","tag":3,"metadata":{"range":[{"min":0,"max":120}],"field":"P_AGE",)"
                        R"("start":2},"valueLabels":[{"value":0,"label":"baby"},{"value":1,"label":"one"}]})");
  EXPECT_EQ(person["variables"][1]["valueLabels"][0]["value"].dump(), "1.5");
  // W's absent notapp was read as zero and is written back as the real 0.0.
  EXPECT_EQ(person["variables"][1]["notapp"].dump(), "0.0");
  EXPECT_EQ(person["variables"][2]["valueLabels"][0]["value"].dump(), "1");  // a boolean label is an integer
  EXPECT_FALSE(person["variables"][2].contains("notapp"));                  // not for booleans
  EXPECT_EQ(person["variables"][3]["local"], true);
  // Size is written for a string variable.
  EXPECT_EQ(region["variables"][0]["size"], 2);
  EXPECT_EQ(person["entities"][0]["virtual"], true);
  EXPECT_EQ(person["weightVar"], "W");
}

TEST(JsonDictionary, WriterLeavesOutWhatItCannotConvert) {
  Folder folder("json_write_odd");
  auto dict = tsfxtest::parse(doc(entity(R"([{"name": "V", "type": "integer"}, {"name": "S", "type": "string"}])")));
  auto* v = var(dict, "V");
  // The three labels are a valid integer, a non-number and a value beyond the 32-bit range.
  v->addValueLabel("7", "seven");
  v->addValueLabel("x", "not a number");
  v->addValueLabel("99999999999", "too big");
  // Type none gives each of the three labels a null value.
  v->setType(VT_NONE);
  auto* s = var(dict, "S");
  // The string's notapp of 5.0 is dropped by the writer.
  s->setNotapp(5.0);
  // Empty metadata text is written as an empty object.
  dict->setMetadata("");
  json out = json::parse(qel::dictionary2json(dict));
  const json& p = out["root"]["entities"][0];
  EXPECT_EQ(out["metadata"], json::object());
  EXPECT_EQ(p["variables"][0]["type"], "none");
  EXPECT_EQ(p["variables"][0]["valueLabels"].size(), 3u);  // type none: one null per label
  EXPECT_TRUE(p["variables"][0]["valueLabels"][0]["value"].is_null());
  EXPECT_FALSE(p["variables"][1].contains("notapp"));
  v->setType(VT_INTEGER);
  out = json::parse(qel::dictionary2json(dict));
  // Back as an integer, only the label that converts is written; "x" and the out-of-range one are
  // left out.
  EXPECT_EQ(out["root"]["entities"][0]["variables"][0]["valueLabels"].dump(), R"([{"value":7,"label":"seven"}])");
  // A root without children: no "entities".
  auto bare = tsfxtest::parse(R"({"metadata": {}, "root": {"name": "R"}})");
  EXPECT_FALSE(json::parse(qel::dictionary2json(bare))["root"].contains("entities"));
  // Bad metadata text and text that is not UTF-8 fail.
  bare->setMetadata("{");
  // The metadata text is parsed again while writing, so "{" raises the JSON library's parse_error.
  EXPECT_THROW(qel::dictionary2json(bare), nlohmann::json::parse_error);
  // The metadata is reset first, so that only the label can fail.
  bare->setMetadata("");
  bare->root()->setLabel("\xff");
  // Byte 0xFF is not valid UTF-8, and nlohmann's dump raises type_error on it.
  EXPECT_THROW(qel::dictionary2json(bare), nlohmann::json::type_error);
}

// Reading what was written gives the same tree, apart from what writing normalises.
TEST(JsonDictionary, RoundTripKeepsTheTree) {
  Folder folder("json_round_trip");
  auto first = tsfxtest::parse(kFull);
  const std::string text = qel::dictionary2json(first);
  auto second = tsfxtest::parse(text);
  // The first write has already normalised the text, so writing the reread tree gives the same
  // text.
  EXPECT_EQ(qel::dictionary2json(second), text);  // stable from the first write on

  std::vector<std::string> a, b;
  // Returns a callback bound to one list. Each entity adds a line, then one line per variable with
  // its value labels appended.
  auto describe = [](std::vector<std::string>& out) {
    return [&out](TQelEntity* e) {
      out.push_back(e->name() + "|" + e->alias() + "|" + e->label() + "|" + std::to_string(e->isVirtual()));
      for (auto* v : e->variables()) {
        std::string line = v->fullName() + "|" + v->typeName() + "|" + v->label() + "|" + v->metadata() + "|" +
                           std::to_string(v->local());
        for (auto* l : v->valueLabels()) line += "|" + l->value + "=" + l->label;
        out.push_back(line);
      }
    };
  };
  first->forEachEntity(describe(a));
  second->forEachEntity(describe(b));
  // Both trees must give the same lines in the same order.
  EXPECT_EQ(a, b);
  EXPECT_EQ(first->metadata(), second->metadata());
  // What writing normalises: the root comes back selectable; sizes of non-texts come back -1.
  EXPECT_TRUE(second->root()->selectable());
  EXPECT_EQ(var(second, "AGE")->size(), -1);
  // The real label key keeps its six-decimal form after the round trip.
  EXPECT_EQ(var(second, "W")->findValueLabel(std::string("1.500000")), "half more");
}

TEST(JsonDictionary, DictionaryToJsonOfAPathOpensIt) {
  Folder folder("json_path");
  std::ofstream(folder / "d.JSON") << kFull;
  // A path with an upper-case ".JSON" extension is still opened and read as JSON.
  EXPECT_EQ(qel::dictionary2json(folder / "d.JSON"), qel::dictionary2json(tsfxtest::parse(kFull)));
}

}  // namespace

// The merge of a writer's text with the stored one, case by case: what is stored stays (columns
// consolidated since the writer opened too); what the writer saved itself (own) is added and wins
// its file; what it read at opening, or saved and saw saved over since, is taken as stored now;
// and the JSON text that runs wrote (recorded) adds what the stored text lacks.
TEST(JsonDictionary, SavedMergeJudgesEachVariableByWhoSavedItsFileLast) {
  // A local integer variable saved to the given file.
  auto saved = [](const std::string& name, const std::string& file) {
    return R"({"name": ")" + name + R"(", "type": "integer", "local": true, "fileName": ")" + file + R"("})";
  };
  // A variable without "local" or "fileName", which names() reports as a column.
  auto column = [](const std::string& name) { return R"({"name": ")" + name + R"(", "type": "integer"})"; };
  // The variables are joined with commas into entity P of a doc.
  auto text = [](const std::vector<std::string>& variables) {
    std::string list;
    for (const std::string& v : variables) list += (list.empty() ? "" : ", ") + v;
    return doc(entity("[" + list + "]"));
  };
  // The variables of a merged text: "name:file", "name:column" for a column.
  auto names = [](const std::string& merged) {
    std::vector<std::string> out;
    const json document = json::parse(merged);
    // value() with a default lets an entity without a "variables" key give an empty list.
    for (const auto& v : document["root"]["entities"][0].value("variables", json::array()))
      out.push_back(v["name"].get<std::string>() + ":" + v.value("fileName", std::string("column")));
    return out;
  };
  using Names = std::vector<std::string>;
  // The ownership's first list names what the writer read at opening, and the second lists its own
  // saves that another saved over since. A variable in neither list counts as the writer's own
  // save. The merged names are checked in order.
  struct Case {
    const char* what;
    std::vector<std::string> writer, stored;
    qel::TQelSavedOwnership ownership;
    Names merged, dropped;
    // An empty recorded list selects addSavedVariables. Otherwise mergeSavedVariables also gets
    // the runs' text.
    std::vector<std::string> recorded = {};
  };
  // Two cases show the outcomes. In the first, X and Y share /d/x.par and X is the writer's own
  // save, so X stays and Y is reported as held by P.X. In the last, the recorded J is added. K is
  // dropped because /d/s.par is S's, the recorded S yields to the stored S, and L is dropped
  // because /d/x.par is the writer's X.
  const Case cases[] = {
      {"its own save wins the file", {saved("X", "/d/x.par")}, {saved("Y", "/d/x.par")}, {},
       {"X:/d/x.par"}, {"P.Y held by P.X"}},
      {"what it read goes when another was saved there since",
       {saved("X", "/d/x.par")}, {saved("Y", "/d/x.par")}, {{"P.X"}, {}},
       {"Y:/d/x.par"}, {"P.X held by P.Y"}},
      {"what it read and the stored text lacks does not come back", {saved("X", "/d/x.par")}, {}, {{"P.X"}, {}},
       {}, {"P.X held by "}},
      {"what it read is taken as stored now", {saved("X", "/d/x.par")}, {saved("X", "/d/x2.par")}, {{"P.X"}, {}},
       {"X:/d/x2.par"}, {}},
      {"its own save saved over since goes", {saved("X", "/d/x.par")}, {saved("Y", "/d/x.par")}, {{}, {"P.X"}},
       {"Y:/d/x.par"}, {"P.X held by P.Y"}},
      {"... unless saved again under its name", {saved("X", "/d/x.par")}, {saved("X", "/d/x.par")}, {{}, {"P.X"}},
       {"X:/d/x.par"}, {}},
      {"... or by a writer that names it nowhere", {saved("X", "/d/x.par")}, {}, {{}, {"P.X"}},
       {}, {"P.X held by "}},
      {"others' saves elsewhere are kept", {saved("X", "/d/x.par")}, {saved("Y", "/d/y.par")}, {},
       {"Y:/d/y.par", "X:/d/x.par"}, {}},
      {"columns consolidated since it opened stay", {column("AGE"), saved("X", "/d/x.par")},
       {column("AGE"), column("HB")}, {},
       {"AGE:column", "HB:column", "X:/d/x.par"}, {}},
      {"its own save consolidated since is the column", {saved("X", "/d/x.par")}, {column("X")}, {},
       {"X:column"}, {}},
      {"what it read consolidated since is the column", {saved("X", "/d/x.par")}, {column("X")}, {{"P.X"}, {}},
       {"X:column"}, {}},
      {"one name in two letter cases is one variable", {saved("Y", "/d/y.par")}, {saved("y", "/d/old.par")}, {},
       {"Y:/d/y.par"}, {}},
      {"the runs' text adds what is not stored, unless its file is another's",
       {saved("X", "/d/x.par")}, {saved("S", "/d/s.par")}, {},
       {"S:/d/s.par", "J:/d/j.par", "X:/d/x.par"}, {"P.K held by P.S", "P.L held by P.X"},
       {saved("J", "/d/j.par"), saved("K", "/d/s.par"), saved("S", "/d/other.par"), saved("L", "/d/x.par")}},
  };
  for (const Case& c : cases) {
    std::vector<qel::TQelDroppedSave> dropped;
    const std::string merged =
        c.recorded.empty() ? qel::addSavedVariables(text(c.writer), text(c.stored), "/d", &dropped, c.ownership)
                           : qel::mergeSavedVariables(text(c.writer), text(c.stored), "/d", &dropped, c.ownership,
                                                      text(c.recorded));
    Names droppedNames;
    // When the stored text holds nothing in that file, the holder is empty, which gives "P.X held
    // by ".
    for (const auto& d : dropped) droppedNames.push_back(d.variable + " held by " + d.holder);
    EXPECT_EQ(names(merged), c.merged) << c.what;
    EXPECT_EQ(droppedNames, c.dropped) << c.what;
  }
  // A stored entity without variables takes the writer's, and stays without any otherwise.
  const std::string bare = doc(R"([{"name": "P"}])");
  // X was only read, and the stored entity has no variables, so nothing is added.
  EXPECT_EQ(names(qel::addSavedVariables(text({saved("X", "/d/x.par")}), bare, "/d", nullptr, {{"P.X"}, {}})), Names{});
  EXPECT_EQ(names(qel::mergeSavedVariables(text({}), bare, "/d", nullptr, {}, text({saved("J", "/d/x.par")}))),
            Names{"J:/d/x.par"});
  // Default ownership counts X as the writer's own save, so it is added.
  EXPECT_EQ(names(qel::addSavedVariables(text({saved("X", "/d/x.par")}), bare, "/d")), Names{"X:/d/x.par"});
  // A stored text that is no JSON dictionary changes nothing, and says why.
  EXPECT_EQ(qel::addSavedVariables(text({saved("X", "/d/x.par")}), "{}", "/d"), text({saved("X", "/d/x.par")}));
  // storedDictionaryProblem gives a reason for "{}" and an empty string for a valid dictionary.
  EXPECT_NE(qel::storedDictionaryProblem("{}"), "");
  EXPECT_EQ(qel::storedDictionaryProblem(text({})), "");
}
