// Every layout and exporter shows a table as its dataset holds it: the printed table (one and
// more dimensions), the JSON document and the SIDRA lines give weighted counts rounded as the
// dataset rounds them, totals included, and list the categories of a boolean dimension.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "export/csv_exporter.h"
#include "export/json_table.h"
#include "export/sidra_exporter.h"
#include "export_helpers.h"

using namespace exporttest;
using nlohmann::ordered_json;

namespace {

class TableCells : public FixedLocale {
 protected:
  static std::string printed(TQelOutput& output) { return body(TQelCsvExporter().exportToBuffer(&output, false)); }
  static std::string raw(TQelOutput& output) { return body(TQelCsvExporter().exportToBuffer(&output, true)); }
  static std::string sidra(TQelOutput& output) { return body(TQelSidraExporter().exportToBuffer(&output, false)); }
  static ordered_json data(TQelOutput& output) { return qel::json::table_to_json_ex(nullptr, nullptr, &output)["data"]; }
  Census census;
};

// A frequency weighted by a real weight: integer cells, which the dataset rounds half away from
// zero.
void weightedTable(TQelOutputInternal& output, std::initializer_list<FakeVariable*> dimensions, FakeVariable& weight,
                   std::initializer_list<FakeVariable*> fed) {
  output.setWeight(std::string("w"));
  output.weightVariable = &weight;
  makeTable(output, dimensions);
  finish(output, fed);
}

}  // namespace

TEST_F(TableCells, WeightedCountsAsTheDatasetRoundsThem) {
  // Cells 0.6, 1.45 and 2.5; row totals 2.05 and 2.5; column totals 3.1 and 1.45; 4.55 in all;
  // a not-applicable A of weight 0.5.
  EntityVariable a(census.person, "A", VT_INTEGER, {1, 1, 2, NA});
  EntityVariable b(census.person, "B", VT_INTEGER, {5, 6, 5, 5});
  EntityVariable w(census.person, "w", VT_REAL, {0.6, 1.45, 2.5, 0.5});

  TQelOutputInternal cross(nullptr);
  weightedTable(cross, {&a, &b}, w, {&a, &b, &w});
  ASSERT_EQ(cross.valueType(), VT_INTEGER);
  EXPECT_EQ(raw(cross),
            "\"A1_value\";\"A1_label\";\"A1_mask\";\"B2_value\";\"B2_label\";\"B2_mask\";\"value\";\n"
            "\"\";\"__tot__\";1;\"\";\"__tot__\";1;5;\n"
            "\"\";\"__tot__\";1;5;\"5\";0;3;\n"
            "\"\";\"__tot__\";1;6;\"6\";0;1;\n"
            "\"\";\"__na__\";2;\"\";\"__tot__\";1;1;\n"
            "\"\";\"__na__\";2;5;\"5\";0;1;\n"
            "1;\"1\";0;\"\";\"__tot__\";1;2;\n"
            "1;\"1\";0;5;\"5\";0;1;\n"
            "1;\"1\";0;6;\"6\";0;1;\n"
            "2;\"2\";0;\"\";\"__tot__\";1;3;\n"
            "2;\"2\";0;5;\"5\";0;3;\n");
  EXPECT_EQ(printed(cross),
            "\"PERSON.A ()\";\"PERSON.B ()\";\n;\"5. \";\"6. \";\"Total\";\n"
            "\"1\";1;1;2;\n"
            "\"2\";3;\"-\";3;\n"
            "\"Total\";3;1;5;\n");
  EXPECT_EQ(data(cross), (ordered_json{1, 1, 3, nullptr}));
  EXPECT_EQ(sidra(cross), "2;1;5;1;\n2;1;6;1;\n2;2;5;3;\n");

  // One dimension: counts and totals as the dataset holds them, shares of the cells' own values.
  TQelOutputInternal single(nullptr);
  weightedTable(single, {&a}, w, {&a, &w});
  EXPECT_EQ(printed(single),
            "\"PERSON.A\";\"Counts\";\"%\";\"Cumul %\";\n"
            "\"1\";2;45.05494505494505;45.05494505494505;\n"
            "\"2\";3;54.94505494505495;100;\n"
            "\"Total\";5;100;100;\n"
            "\"NA\";1;9.900990099009901;\"\";\n");
  EXPECT_EQ(data(single), (ordered_json{2, 3}));
  EXPECT_EQ(sidra(single), "2;1;2;\n2;2;3;\n");
}

TEST_F(TableCells, BooleanDimensionCategories) {
  EntityVariable flag(census.person, "F", VT_BOOLEAN, {1, 0, 1, 1});
  EntityVariable sex(census.person, "S", VT_INTEGER, {1, 1, 2, 2});
  sex.addValueLabel("1", "Male");
  sex.addValueLabel("2", "Female");

  TQelOutputInternal single(nullptr);
  makeTable(single, {&flag});
  finish(single, {&flag});
  TQelOutputInternal rows(nullptr);
  makeTable(rows, {&flag, &sex});
  finish(rows, {&flag, &sex});
  TQelOutputInternal columns(nullptr);
  makeTable(columns, {&sex, &flag});
  finish(columns, {&sex, &flag});

  struct Case {
    const char* what;
    TQelOutputInternal& output;
    std::string printed;
    ordered_json values;  // of the boolean dimension in the JSON document
    ordered_json data;
    std::string sidra;
  };
  const Case cases[] = {
      {"one dimension", single,
       "\"PERSON.F\";\"Counts\";\"%\";\"Cumul %\";\n\"0\";1;25;25;\n\"1\";3;75;100;\n\"Total\";4;100;100;\n",
       {0, 1}, {1, 3}, "2;0;1;\n2;1;3;\n"},
      {"rows", rows,
       "\"PERSON.F ()\";\"PERSON.S ()\";\n;\"1. Male\";\"2. Female\";\"Total\";\n"
       "\"0\";1;\"-\";1;\n\"1\";1;2;3;\n\"Total\";2;2;4;\n",
       {0, 1}, {1, nullptr, 1, 2}, "2;0;1;1;\n2;1;1;1;\n2;1;2;2;\n"},
      {"columns", columns,
       "\"PERSON.S ()\";\"PERSON.F ()\";\n;\"0. \";\"1. \";\"Total\";\n"
       "\"1. Male\";1;1;2;\n\"2. Female\";\"-\";2;2;\n\"Total\";1;3;4;\n",
       {0, 1}, {1, 1, nullptr, 2}, "2;1;0;1;\n2;1;1;1;\n2;2;1;2;\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(printed(c.output), c.printed);
    const ordered_json document = qel::json::table_to_json_ex(nullptr, nullptr, &c.output);
    const ordered_json& dimension = document["metadata"]["dimensions"][&c.output == &columns ? 1 : 0];
    EXPECT_EQ(dimension["type"], "boolean");
    EXPECT_EQ(dimension["values"], c.values);
    EXPECT_EQ(dimension["total"], 2);
    EXPECT_EQ(document["data"], c.data);
    EXPECT_EQ(sidra(c.output), c.sidra);
  }
}
