// The SIDRA exporter: its parameters, levels, lines, the parameters and the outputs it accepts.
#include <gtest/gtest.h>

#include "export/sidra_exporter.h"
#include "export_helpers.h"
#include "foundation/error_codes.h"
#include "foundation/exception.h"

using namespace exporttest;

namespace {

class Sidra : public FixedLocale {
 protected:
  std::string text(TQelOutput& output, bool raw = false) {
    return body(TQelSidraExporter().exportToBuffer(&output, raw));
  }
  Census census;
};

}  // namespace

TEST_F(Sidra, ParameterMatrix) {
  EntityVariable sex(census.person, "SEX", VT_INTEGER, {1, 2, 1, NA});
  EntityVariable kind(census.person, "KIND", VT_STRING, {"a\"b", "c", "c", "c"});
  TQelOutputInternal output(nullptr);
  makeTable(output, {&sex, &kind});
  finish(output, {&sex, &kind});

  struct Case {
    const char* name;
    std::unordered_map<std::string, std::string> params;
    std::string text;
  };
  const std::string lines = "2;1;\"a\"\"b\";1;\n2;1;\"c\";1;\n2;2;\"c\";1;\n";
  const Case cases[] = {
      {"defaults", {}, lines},
      {"header in any letter case", {{"_header", "TRUE"}}, "\"LEVEL\";\"SEX\";\"KIND\";\"VALUE\";\n" + lines},
      {"header off", {{"_header", "yes"}}, lines},
      {"no level", {{"_level", "False"}, {"_header", "true"}},
       "\"SEX\";\"KIND\";\"VALUE\";\n1;\"a\"\"b\";1;\n1;\"c\";1;\n2;\"c\";1;\n"},
      // Free parameters in key order, in the header and on every line; _Header is not _header.
      {"free parameters",
       {{"TABLE", "93"}, {"REGION", "North"}, {"_Header", "true"}, {"_separator", "|"}},
       "\"North\"|\"93\"|2|1|\"a\"\"b\"|1|\n\"North\"|\"93\"|2|1|\"c\"|1|\n\"North\"|\"93\"|2|2|\"c\"|1|\n"},
      {"free parameters with header",
       {{"TABLE", "93"}, {"REGION", "North"}, {"_header", "true"}},
       "\"REGION\";\"TABLE\";\"LEVEL\";\"SEX\";\"KIND\";\"VALUE\";\n\"North\";\"93\";2;1;\"a\"\"b\";1;\n"
       "\"North\";\"93\";2;1;\"c\";1;\n\"North\";\"93\";2;2;\"c\";1;\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    output.options().saveParams = c.params;
    EXPECT_EQ(text(output), c.text);
    EXPECT_EQ(text(output, true), c.text);
  }
}

TEST_F(Sidra, LevelsAndCells) {
  struct Case {
    TQelEntity* entity;
    std::string text;
  };
  const Case cases[] = {{census.region, "0;1;2;\n0;2;1;\n"},
                        {census.household, "1;1;2;\n1;2;1;\n"},
                        {census.person, "2;1;2;\n2;2;1;\n"},
                        {nullptr, "0;1;2;\n0;2;1;\n"}};
  for (const Case& c : cases) {
    EntityVariable v(c.entity, "V", VT_INTEGER, {1, 2, 1, MV});
    TQelOutputInternal output(nullptr);
    makeTable(output, {&v});
    finish(output, {&v});
    EXPECT_EQ(text(output), c.text);
  }

  // Real categories and cells with every digit.
  EntityVariable group(census.household, "G", VT_REAL, {0.5, 0.5, 1234567.0});
  EntityVariable income(census.household, "INC", VT_REAL, {1.0, 2.0 / 3, 3.0});
  TQelOutputInternalAvg average(nullptr, &income);
  average.setMethod(TM_AVERAGE);
  makeTable(average, {&group});
  finish(average, {&group, &income});
  average.options().saveParams["_header"] = "true";
  EXPECT_EQ(text(average), "\"LEVEL\";\"G\";\"VALUE\";\n1;0.5;0.8333333333333333;\n1;1234567;3;\n");

  // Without variables every cell is written, the total included, at level 0.
  TQelOutputInternal none(nullptr);
  makeTable(none, {});
  for (int i = 0; i < 4; ++i) none.distribution()->tabulate();
  none.postProcess();
  none.options().saveParams["_header"] = "true";
  EXPECT_EQ(text(none), "\"LEVEL\";\"VALUE\";\n0;4;\n");
}

TEST_F(Sidra, AcceptedParameters) {
  TQelSidraExporter exporter;
  for (const char* name : {"REGION", "table", "_header", "_Header", "_SEPARATOR", "_level"})
    EXPECT_TRUE(exporter.isValidParam(name, "")) << name;
  for (const char* name : {"_other", "_"}) EXPECT_FALSE(exporter.isValidParam(name, "")) << name;
  EXPECT_FALSE(exporter.isBinary());
}

// Area lists and table lists have no cells to list: refused before the run, and an exporter
// asked anyway throws rather than write an empty file.
TEST_F(Sidra, ListsAreRefused) {
  qel::init_error_table();
  TQelSidraExporter exporter;
  for (eOutputType type : {OT_TABLE, OT_TABOP, OT_AREALIST, OT_TABLIST}) {
    TQelOutputInternal output(nullptr);
    output.setName("l");
    output.setType(type);
    const bool table = type == OT_TABLE || type == OT_TABOP;
    EXPECT_EQ(exporter.canExport(&output), table) << type;
    if (table) continue;
    try {
      exporter.exportToBuffer(&output, false);
      ADD_FAILURE() << "nothing thrown for type " << type;
    } catch (const qel::exception& e) {
      EXPECT_EQ(e.code, qel::SE_1022);
      EXPECT_EQ(std::string(e.what()),
                fmt::format("table [l] of type {} cannot be saved by exporter [SIDRA]", output.typeName()));
    }
  }
}
