/*
 * Checks the config and dictionary JSON schemas the library holds, and the validator that applies
 * them to text or to files. Each test copies one of two known-valid samples, breaks one part, and
 * compares either the errors collected in a _validation_context or the text of the exception
 * thrown when no context is given. Collected errors are strings that start with the JSON pointer
 * of the offending value. Without a context, only the last of them reaches the exception text.
 * Parse errors and over-deep nesting are raised before any schema check, with or without a
 * context.
 */
#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/scratch_dir.h"
#include "foundation/exception.h"
#include "foundation/schemas.h"

using nlohmann::ordered_json;

namespace {

// A config that passes the config schema with no errors; tests copy it and break one member at a
// time, so any error seen comes from that one change.
ordered_json validConfig() {
  return ordered_json::parse(R"({
    "type": "cspro",
    "database": {"name": "census", "folder": "out", "sourceFile": "census.dcf", "password": "c2VjcmV0"},
    "options": {"createNotAppMissingInRange": false, "createNoRanges": true},
    "entities": [
      {"name": "dwelling", "allVariables": true, "createSDC": true},
      {"name": "person", "allVariables": false, "variables": ["age", "sex"], "recType": "2"}
    ]
  })");
}

// A dictionary that passes while using optional parts: an open "general" object, extra datasource
// and metadata members, a lookup list, a tag, notapp and a fractional missing value, a range list,
// and value labels keyed by a number and by a string. Its metadata length of 512 is the largest
// the length cases accept.
ordered_json validDictionary() {
  return ordered_json::parse(R"({
    "general": {"anything": [1, 2]},
    "type": "tsfx",
    "metadata": {
      "datasource": {"file": "census.dcf", "type": "CSPRO", "metadata": {"x": 1}},
      "lookup": [{"file": "regions.csv", "name": "regions", "separator": ";", "label": "Regions"}],
      "extra": "open object"
    },
    "root": {
      "name": "root",
      "entities": [{
        "name": "person", "selectable": true, "codeVar": "id",
        "variables": [
          {"name": "id", "type": "string", "size": 8},
          {"name": "age", "type": "integer", "notapp": 999, "missing": 998.5, "tag": 3,
           "metadata": {"field": "P_AGE", "start": 1, "length": 512, "record": "PERSON",
                        "range": [{"min": 0, "max": 120}]},
           "valueLabels": [{"value": 1, "label": "one"}, {"value": "99", "label": "unknown"}]}
        ]
      }]
    }
  })");
}

// Validates with a context and returns its errors.
std::vector<std::string> problems(const ordered_json& document, const std::string& schema) {
  _validation_context context;
  qel::validateText(document.dump(), schema, &context);
  // Checks the context agrees with itself: valid() must be true exactly when no error was
  // collected.
  EXPECT_EQ(context.valid(), context.errors().empty());
  return context.errors();
}

// The exception text of a validation without a context ("" when nothing is thrown).
std::string thrown(const ordered_json& document, const std::string& schema) {
  try {
    // Without a context the validator reports by throwing qel::exception; any other exception,
    // such as a parse error, is not caught here and reaches the test.
    qel::validateText(document.dump(), schema, nullptr);
  } catch (const qel::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(Schemas, HeldSchemasAreDraft07InTheirOwnOrder) {
  // Parsing into ordered_json keeps member order, so dump(2) reproducing the text byte for byte
  // shows each schema is stored with two-space indentation, in its own order, with $schema first.
  for (const auto& text : {qel::schemas::configJsonSchema(), qel::schemas::dictionaryJsonSchema()}) {
    auto schema = ordered_json::parse(text);
    EXPECT_EQ(schema["$schema"], "http://json-schema.org/draft-07/schema#");
    EXPECT_EQ(text, schema.dump(2));  // two-blank indentation
    EXPECT_EQ(schema.begin().key(), "$schema");
  }
  auto config = ordered_json::parse(qel::schemas::configJsonSchema());
  EXPECT_EQ(config["title"], "Qelvora Create Config Schema");
  EXPECT_TRUE(config["$id"].get<std::string>().ends_with("/qelvora/create/config.json"));
  auto dictionary = ordered_json::parse(qel::schemas::dictionaryJsonSchema());
  EXPECT_EQ(dictionary["title"], "Qelvora Dictionary Schema");
  EXPECT_EQ(dictionary["description"], "Qelvora Disctionary Schema.");
  EXPECT_TRUE(dictionary["$id"].get<std::string>().ends_with("/qelvora/dictionary.json"));
  std::vector<std::string> definitions;
  for (auto& [key, value] : dictionary["definitions"].items()) definitions.push_back(key);
  // Definitions are compared in stored order, which ordered_json preserves.
  EXPECT_EQ(definitions, (std::vector<std::string>{"metadata", "entity", "variable", "range", "valueLabel", "lookup"}));
  std::vector<std::string> variableMembers;
  for (auto& [key, value] : dictionary["definitions"]["variable"]["properties"].items()) variableMembers.push_back(key);
  EXPECT_EQ(variableMembers.front(), "name");
  EXPECT_EQ(variableMembers.back(), "valueLabels");
}

TEST(Schemas, ValidDocumentsPass) {
  EXPECT_TRUE(problems(validConfig(), qel::schemas::configJsonSchema()).empty());
  EXPECT_TRUE(problems(validDictionary(), qel::schemas::dictionaryJsonSchema()).empty());
  EXPECT_EQ(thrown(validConfig(), qel::schemas::configJsonSchema()), "");
  EXPECT_EQ(thrown(validDictionary(), qel::schemas::dictionaryJsonSchema()), "");
}

TEST(Schemas, CreationInfoWithoutOptions) {
  auto doc = validConfig();
  doc.erase("options");
  auto found = problems(doc, qel::schemas::configJsonSchema());
  ASSERT_EQ(found.size(), 1u);
  // A missing member is reported at the object that lacks it; here that is the root, whose pointer
  // is empty, so the text starts with ": ".
  EXPECT_EQ(found[0], ": Missing required property 'options'.");
  EXPECT_EQ(thrown(doc, qel::schemas::configJsonSchema()),
            "Invalid document [: Missing required property 'options'.], please check the schema");
}

// One problem each, at the innermost offending value.
TEST(Schemas, DictionaryProblemCases) {
  // Each case edits a fresh copy of the valid dictionary; a case with a null location must pass,
  // and any other must give exactly one error, at that pointer.
  struct Case {
    const char* what;
    std::function<void(ordered_json&)> change;
    const char* location;  // JSON pointer of the one problem; null when the document passes
  };
  // The second variable, "age", the one that carries metadata, a range and value labels.
  auto var = [](ordered_json& d) -> ordered_json& { return d["root"]["entities"][0]["variables"][1]; };
  // Length is accepted from 1 to 512 and start from 1 upward. Unknown members are refused on the
  // root, an entity and a variable, but allowed in variable metadata. A missing required member is
  // reported at its object, and a wrong value at the value itself.
  const Case cases[] = {
      {"type outside the four names", [&](auto& d) { var(d)["type"] = "date"; }, "/root/entities/0/variables/1/type"},
      {"length 513", [&](auto& d) { var(d)["metadata"]["length"] = 513; }, "/root/entities/0/variables/1/metadata/length"},
      {"length 0", [&](auto& d) { var(d)["metadata"]["length"] = 0; }, "/root/entities/0/variables/1/metadata/length"},
      {"length 512", [&](auto& d) { var(d)["metadata"]["length"] = 512; }, nullptr},
      {"start 0", [&](auto& d) { var(d)["metadata"]["start"] = 0; }, "/root/entities/0/variables/1/metadata/start"},
      {"unknown entity member", [&](auto& d) { d["root"]["entities"][0]["colour"] = "red"; }, "/root/entities/0"},
      {"unknown member in variable metadata", [&](auto& d) { var(d)["metadata"]["colour"] = "red"; }, nullptr},
      {"unknown member of a variable", [&](auto& d) { var(d)["colour"] = "red"; }, "/root/entities/0/variables/1"},
      {"variable without type", [&](auto& d) { var(d).erase("type"); }, "/root/entities/0/variables/1"},
      {"value label of another type", [&](auto& d) { var(d)["valueLabels"][0]["value"] = true; },
       "/root/entities/0/variables/1/valueLabels/0/value"},
      {"range without max", [&](auto& d) { var(d)["metadata"]["range"][0].erase("max"); },
       "/root/entities/0/variables/1/metadata/range/0"},
      {"datasource without file", [&](auto& d) { d["metadata"]["datasource"].erase("file"); }, "/metadata/datasource"},
      {"unknown root member", [&](auto& d) { d["colour"] = 1; }, ""},  // the root's pointer is ""
  };
  for (const auto& c : cases) {
    auto doc = validDictionary();
    c.change(doc);
    auto found = problems(doc, qel::schemas::dictionaryJsonSchema());
    if (!c.location) {
      EXPECT_TRUE(found.empty()) << c.what << ": " << (found.empty() ? "" : found[0]);
      continue;
    }
    // ASSERT ends the test on a wrong count, so found[0] is read only when exactly one error
    // exists.
    ASSERT_EQ(found.size(), 1u) << c.what << ": " << ::testing::PrintToString(found);
    EXPECT_TRUE(found[0].starts_with(std::string(c.location) + ": ")) << c.what << ": " << found[0];
  }
}

TEST(Schemas, EveryProblemIsCollectedAndTheLastIsThrown) {
  auto doc = validConfig();
  // Three independent faults: a missing required member, a string where the valid sample has a
  // boolean, and a number among the variable names.
  doc["database"].erase("folder");
  doc["options"]["createNoRanges"] = "yes";
  doc["entities"][1]["variables"][0] = 7;
  auto found = problems(doc, qel::schemas::configJsonSchema());
  ASSERT_EQ(found.size(), 3u) << ::testing::PrintToString(found);
  auto sorted = found;  // the validator's order
  // The errors are sorted before being compared one by one, so the test does not depend on the
  // order the validator reports them in.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted[0], "/database: Missing required property 'folder'.");
  EXPECT_TRUE(sorted[1].starts_with("/entities/1/variables/0: ")) << sorted[1];
  EXPECT_TRUE(sorted[2].starts_with("/options/createNoRanges: ")) << sorted[2];
  // found.back() is the last error collected, the one the path without a context puts in its
  // exception.
  EXPECT_EQ(thrown(doc, qel::schemas::configJsonSchema()),
            fmt::format("Invalid document [{}], please check the schema", found.back()));
}

TEST(Schemas, PointerEscapesMemberNames) {
  // Member names containing '/' and '~' force JSON pointer escaping: '/' becomes ~1 and '~'
  // becomes ~0, giving /a~1b/c~0d.
  const std::string schema = R"({"type": "object", "properties": {"a/b": {"properties": {"c~d": {"type": "string"}}}}})";
  _validation_context context;
  qel::validateText(R"({"a/b": {"c~d": 1}})", schema, &context);
  ASSERT_EQ(context.errors().size(), 1u);
  EXPECT_TRUE(context.errors()[0].starts_with("/a~1b/c~0d: ")) << context.errors()[0];
}

TEST(Schemas, TextThatIsNotJsonThrowsTheParseError) {
  // Runs once with no context and once with a context on the heap, which must stay empty and is
  // deleted inside the loop.
  for (_validation_context* context : {static_cast<_validation_context*>(nullptr), new _validation_context}) {
    // Text that is not JSON raises nlohmann's parse_error, whether it is the document or the
    // schema, instead of a collected error.
    EXPECT_THROW(qel::validateText("{", qel::schemas::configJsonSchema(), context), nlohmann::json::parse_error);
    EXPECT_THROW(qel::validateText("{}", "{", context), nlohmann::json::parse_error);
    if (context) {
      EXPECT_TRUE(context->errors().empty());
      delete context;
    }
  }
}

TEST(Schemas, FilesValidateLikeTexts) {
  const qel::test::ScratchDir scratch("qel_schemas");
  const auto& dir = scratch.path;
  auto file = (dir / "dictionary.json").string();
  auto doc = validDictionary();
  // The temporary ofstream is flushed and closed at the end of the statement, so the file is
  // complete before validateFile reads it.
  std::ofstream(file) << doc.dump(2);
  _validation_context context;
  qel::validateFile(file, qel::schemas::dictionaryJsonSchema(), &context);
  EXPECT_TRUE(context.valid());

  doc["root"]["name"] = 5;
  std::ofstream(file) << doc.dump(2);
  qel::validateFile(file, qel::schemas::dictionaryJsonSchema(), &context);
  // The context is reused; a count of one after the second call shows the first, valid run left
  // nothing in it.
  ASSERT_EQ(context.errors().size(), 1u);
  EXPECT_TRUE(context.errors()[0].starts_with("/root/name: "));
  // Without a context, the same file throws qel::exception.
  EXPECT_THROW(qel::validateFile(file, qel::schemas::dictionaryJsonSchema(), nullptr), qel::exception);

  // A file that does not exist surfaces as parse_error, not as a validation error.
  EXPECT_THROW(qel::validateFile((dir / "missing.json").string(), qel::schemas::dictionaryJsonSchema(), &context),
               nlohmann::json::parse_error);
}

// Nesting deeper than the limit is refused before the document is parsed or validated, with a
// context or without; brackets inside strings do not count.
TEST(Schemas, DocumentsNestedTooDeepAreRefused) {
  // nested(n) gives n opening brackets and then n closing ones, that is n levels of arrays;
  // nested(2) is "[[]]".
  auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  const std::string schema = qel::schemas::configJsonSchema();
  _validation_context context;
  // At exactly the limit the text is parsed and validated, and its single error comes from the
  // schema check, not from depth.
  qel::validateText(nested(qel::JSON_MAX_DEPTH), schema, &context);  // deep enough: only the schema's problem
  EXPECT_EQ(context.errors().size(), 1u);
  for (_validation_context* c : {&context, static_cast<_validation_context*>(nullptr)})
    try {
      // One level more is refused with or without a context, and the message states the limit of
      // 256.
      qel::validateText(nested(qel::JSON_MAX_DEPTH + 1), schema, c);
      ADD_FAILURE();
    } catch (const qel::exception& e) {
      EXPECT_STREQ(e.what(), "JSON document is nested deeper than 256 levels");
    }
  // The refusal adds nothing to the context, which still holds only the earlier error.
  EXPECT_EQ(context.errors().size(), 1u);
  // The escaped quote keeps the first string open, so the 300 '[' inside it and the "]]]]" in the
  // later string are not counted; the real depth is two.
  EXPECT_NO_THROW(qel::checkJsonDepth(R"({"a": "\"[[)" + std::string(300, '[') + R"(", "b": ["]]]]"]})", ""));

  const qel::test::ScratchDir scratch("qel_schemas_deep");
  const std::string file = (scratch.path / "deep.json").string();
  // A dictionary-shaped file whose root is 10,000 levels deep; in the form for files, the message
  // also names the file.
  std::ofstream(file) << R"({"metadata": {}, "root": )" + nested(10000) + "}";
  try {
    qel::validateFile(file, qel::schemas::dictionaryJsonSchema(), nullptr);
    ADD_FAILURE();
  } catch (const qel::exception& e) {
    EXPECT_EQ(std::string(e.what()), "JSON document [" + file + "] is nested deeper than 256 levels");
  }
}
