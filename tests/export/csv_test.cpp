// The output exporter walk through the CSV table printer, the raw CSV export, and the walk's
// protocol as a printer receives it.
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>

#include <unistd.h>

#include <gtest/gtest.h>

#include "common/subprocess.h"
#include "export/csv_exporter.h"
#include "export/csv_printer.h"
#include "export/output_exporter.h"
#include "export_helpers.h"
#include "foundation/exception.h"

using namespace exporttest;

namespace {

// The second argument of exportToBuffer picks the form. false gives the printed table and true the
// raw export, and each test compares the text that body returns for that buffer.
std::string printed(TQelOutput& output) { return body(TQelCsvExporter().exportToBuffer(&output, false)); }
std::string raw(TQelOutput& output) { return body(TQelCsvExporter().exportToBuffer(&output, true)); }

// Each test gets its own census, and the variables of the test attach to its person or household
// entity.
class CsvTable : public FixedLocale {
 protected:
  Census census;
};

// A dataset owned by the test, wrapped in an output of the given type.
struct DatasetOutput {
  // The initializers run in declaration order, output first and then the new dataset. The body
  // sets the type, initializes the dataset with no parameters and only then attaches it to the
  // output.
  explicit DatasetOutput(eOutputType type) : output(nullptr), ds(qel::createDataset()) {
    output.setType(type);
    ds->initialize({});
    output.setDataset(ds);
  }
  // The test owns the dataset and releases it here. The output member outlives this body and is
  // destroyed after it.
  ~DatasetOutput() { ds->release(); }
  TQelOutputInternal output;
  TQelDataset* ds;
};

// Column metadata as area lists attach it.
class ColumnMetadata : public TQelDatasetFieldMetadata {
 public:
  explicit ColumnMetadata(std::map<std::string, TQelMetadataValue> values) : values_(std::move(values)) {}
  // std::map::operator[] inserts and returns a default value for a key it lacks, so ask contains
  // first when absence matters.
  TQelMetadataValue get(const std::string& key) override { return values_[key]; }
  bool contains(const std::string& key) override { return values_.count(key) != 0; }

 private:
  std::map<std::string, TQelMetadataValue> values_;
};


}  // namespace

// With no dimensions the table has one cell, headed "value", that counts every tabulated record.
TEST_F(CsvTable, ZeroDimensions) {
  TQelOutputInternal output(nullptr);
  makeTable(output, {});
  // Each tabulate call counts one record, so the single cell prints 3.
  for (int i = 0; i < 3; ++i) output.distribution()->tabulate();
  output.postProcess();
  EXPECT_EQ(printed(output), "\"value\";\n3;\n");
}

TEST_F(CsvTable, OneDimension) {
  EntityVariable sex(census.person, "SEX", VT_INTEGER);
  sex.setLabel("Sex");
  struct Case {
    const char* name;
    std::vector<Rec> records;
    bool labels;
    std::string text;
  };
  // Trace of the second case: 1, 7 and 1 are the three valid records, so Male is 2/3 = 66.666% and
  // code 7 is 1/3. Their running sum gives 99.999 through double rounding. NA is 1 of all 6
  // records (16.67%) and MV is 2 of 6, and neither gets a cumulative share.
  const Case cases[] = {
      {"labelled, no NA or MV", {1, 2, 1, 1, 2}, true,
       "\"PERSON.SEX (Sex)\";\"Counts\";\"%\";\"Cumul %\";\n"
       "\"1. Male\";3;60;60;\n"
       "\"2. Female\";2;40;100;\n"
       "\"Total\";5;100;100;\n"},
      // A code without a label of its own gets the code, a full stop and a blank. NA and MV
      // are shares of all records; the categories shares of the valid ones.
      {"labelled, NA and MV", {1, 7, 1, NA, MV, MV}, true,
       "\"PERSON.SEX (Sex)\";\"Counts\";\"%\";\"Cumul %\";\n"
       "\"1. Male\";2;66.66666666666666;66.66666666666666;\n"
       "\"7. \";1;33.33333333333333;99.99999999999999;\n"
       "\"Total\";3;100;100;\n"
       "\"NA\";1;16.666666666666664;\"\";\n"
       "\"MV\";2;33.33333333333333;\"\";\n"},
      {"no labels, MV only", {3, 1, 3, MV}, false,
       "\"PERSON.SEX (Sex)\";\"Counts\";\"%\";\"Cumul %\";\n"
       "\"1\";1;33.33333333333333;33.33333333333333;\n"
       "\"3\";2;66.66666666666666;99.99999999999999;\n"
       "\"Total\";3;100;100;\n"
       "\"MV\";1;25;\"\";\n"},
  };
  // Every case builds a fresh variable and output, so no counts carry over. SCOPED_TRACE names the
  // failing case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EntityVariable v(census.person, "SEX", VT_INTEGER, c.records);
    v.setLabel("Sex");
    // Only codes 1 and 2 get labels. In the labelled cases, code 7 prints as "7. ". With no labels
    // at all, codes print bare, with no full stop.
    if (c.labels) {
      v.addValueLabel("1", "Male");
      v.addValueLabel("2", "Female");
    }
    TQelOutputInternal output(nullptr);
    makeTable(output, {&v});
    finish(output, {&v});
    EXPECT_EQ(printed(output), c.text);
  }

  // Without a label the header is the full name alone.
  EntityVariable bare(census.household, "ROOMS", VT_INTEGER, {2});
  TQelOutputInternal output(nullptr);
  makeTable(output, {&bare});
  finish(output, {&bare});
  EXPECT_EQ(printed(output), "\"HOUSEHOLD.ROOMS\";\"Counts\";\"%\";\"Cumul %\";\n\"2\";1;100;100;\n\"Total\";1;100;100;\n");
}

// The one-dimensional SUM of a real variable by an integer category.
TEST_F(CsvTable, OneDimensionSums) {
  struct Case {
    const char* name;
    std::vector<Rec> groups, incomes;
    std::string text;
  };
  // Trace of the first case: group 1 sums 1.25 + 2.5 = 3.75 and group 2 sums 3. The total is 6.75,
  // and 3.75 / 6.75 gives 55.56%.
  const Case cases[] = {
      // Real cells, so the total keeps its fraction.
      {"the total follows the value type", {1, 1, 2}, {1.25, 2.5, 3.0},
       "\"PERSON.G\";\"Counts\";\"%\";\"Cumul %\";\n"
       "\"1\";3.75;55.55555555555556;55.55555555555556;\n"
       "\"2\";3;44.44444444444444;100;\n"
       "\"Total\";6.75;100;100;\n"},
      // A category whose records have no valid value has no number (nan) and no share; the
      // cumulative share adds the categories that have one, before and after it.
      {"a cell without a value", {1, 2, 2, 3, 4}, {1.0, MV, MV, 2.0, 1.0},
       "\"PERSON.G\";\"Counts\";\"%\";\"Cumul %\";\n"
       "\"1\";1;25;25;\n"
       "\"2\";nan;nan;25;\n"
       "\"3\";2;50;75;\n"
       "\"4\";1;25;100;\n"
       "\"Total\";4;100;100;\n"},
  };
  // In the second case, group 2 holds only MV incomes. The total is 1 + 2 + 1 = 4, giving shares
  // of 25, 50 and 25.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EntityVariable group(census.person, "G", VT_INTEGER, c.groups);
    EntityVariable income(census.person, "INC", VT_REAL, c.incomes);
    // Only the group variable is a table dimension; income is the summed variable. finish still
    // receives both variables, so both get their records.
    TQelOutputInternalAvg output(nullptr, &income);
    output.setMethod(TM_SUM);
    makeTable(output, {&group});
    finish(output, {&group, &income});
    EXPECT_EQ(printed(output), c.text);
  }
}

// The last record has SEX NA, so only 5 records are counted. Males are aged 10, 20 and 10 and
// females 10 and 30, which gives the cells below, with "-" for a cell with no records.
TEST_F(CsvTable, TwoDimensionsProtocol) {
  EntityVariable sex(census.person, "SEX", VT_INTEGER, {1, 1, 2, 2, 1, NA});
  sex.setLabel("Sex");
  sex.addValueLabel("1", "Male");
  sex.addValueLabel("2", "Female");
  EntityVariable age(census.person, "AGE", VT_INTEGER, {10, 20, 10, 30, 10, 20});
  age.setLabel("Age group");
  age.addValueLabel("30", "Old");
  TQelOutputInternal output(nullptr);
  makeTable(output, {&sex, &age});
  finish(output, {&sex, &age});

  // Header row 1 and the total row start their value cells at column m - 1 = 1: an empty
  // field keeps every category heading above its column.
  EXPECT_EQ(printed(output),
            "\"PERSON.SEX (Sex)\";\"PERSON.AGE (Age group)\";\n"
            ";\"10. \";\"20. \";\"30. Old\";\"Total\";\n"
            "\"1. Male\";2;1;\"-\";3;\n"
            "\"2. Female\";1;\"-\";1;2;\n"
            "\"Total\";3;1;1;5;\n");

  // The printer records every call the walk makes in a fixed text form. The walk also hands the
  // printer itself as its driver.
  RecordingPrinter printer;
  auto walker = output.exporter(false);
  walker->exportTo(&printer);
  EXPECT_EQ(printer.driver(), walker.get());
  EXPECT_EQ(walker->totValuesTabulated(), 3u);
  // The table is 5 rows (two headers, two categories, total) by 5 columns (row label, three ages,
  // total). Header row 1 closes with "title" rather than "end 1". Counts are sent as integers (i)
  // and empty cells as the text "-" (s).
  const std::vector<std::string> expected = {
      "size 5 5", "begin 0", "0,0=s:PERSON.SEX (Sex)", "0,1=s:PERSON.AGE (Age group)", "end 0",
      "begin 1", "1,1=s:10. ", "1,2=s:20. ", "1,3=s:30. Old", "1,4=s:Total", "title",
      "begin 2", "2,0=s:1. Male", "2,1=i:2", "2,2=i:1", "2,3=s:-", "2,4=i:3", "end 2",
      "begin 3", "3,0=s:2. Female", "3,1=i:1", "3,2=s:-", "3,3=i:1", "3,4=i:2", "end 3",
      "begin 4", "4,0=s:Total", "4,1=i:3", "4,2=i:1", "4,3=i:1", "4,4=i:5", "end 4", "end"};
  EXPECT_EQ(printer.calls, expected);
}

// The rows come from A and B and the columns from C. Trace: (1,1) holds C=5 and C=6, so its total
// is 2. (1,2) holds 6, (2,1) holds 5, and (2,2) is empty, so it prints "-", "-" and 0.
TEST_F(CsvTable, ThreeDimensionsLabelsAndTotals) {
  // The first dimension uses the code 1: column totals are still the totals over every row
  // dimension (2 and 2), not the subtotals of category 1.
  EntityVariable a(census.person, "A", VT_INTEGER, {1, 1, 2, 1});
  EntityVariable b(census.person, "B", VT_INTEGER, {1, 2, 1, 1});
  EntityVariable c(census.person, "C", VT_INTEGER, {5, 6, 5, 6});
  TQelOutputInternal output(nullptr);
  makeTable(output, {&a, &b, &c});
  finish(output, {&a, &b, &c});
  // Variables without a label print empty parentheses after their name.
  const std::string head = "\"PERSON.A ()\";\"PERSON.B ()\";\"PERSON.C ()\";\n;;\"5. \";\"6. \";\"Total\";\n";
  EXPECT_EQ(printed(output), head +
                                 "\"1\";\"1\";1;1;2;\n"
                                 "\"\";\"2\";\"-\";1;1;\n"
                                 "\"2\";\"1\";1;\"-\";1;\n"
                                 "\"\";\"2\";\"-\";\"-\";0;\n"
                                 "\"Total\";;2;2;4;\n");

  RecordingPrinter printer;
  // The walk asked for with true is checked here. It has 7 rows (two headers, four A×B
  // combinations, total) and 5 columns (two label columns, two C codes, total).
  output.exporter(true)->exportTo(&printer);
  EXPECT_EQ(printer.calls.front(), "size 7 5");
  // The filter keeps the cells of column 0 and the text cells of column 1, which are the row
  // labels, and drops the counts.
  std::vector<std::string> labels;
  for (const std::string& call : printer.calls)
    if (call.find(",0=") != std::string::npos || call.find(",1=s") != std::string::npos) labels.push_back(call);
  // Every body row repeats its row labels.
  EXPECT_EQ(labels, (std::vector<std::string>{"0,0=s:PERSON.A ()", "0,1=s:PERSON.B ()", "2,0=s:1", "2,1=s:1", "3,0=s:1", "3,1=s:2",
                                              "4,0=s:2", "4,1=s:1", "5,0=s:2", "5,1=s:2", "6,0=s:Total"}));
}

// An integer cell without a number prints as an unquoted nan, while a cell with no records prints
// as "-".
TEST_F(CsvTable, IntegerCellWithoutANumber) {
  MaximumWithAnEmptyCell table(census);
  EXPECT_EQ(printed(table.output),
            "\"PERSON.G ()\";\"PERSON.K ()\";\n;\"5. \";\"6. \";\"Total\";\n"
            "\"1\";3;nan;3;\n\"2\";4;7;7;\n\"Total\";4;7;7;\n");
}

// Real categories print with six decimals and text categories as their text. Both sort ascending:
// 1.0 before 2.5 and flat before house.
TEST_F(CsvTable, RealAndTextCategories) {
  EntityVariable size(census.household, "SIZE", VT_REAL, {2.5, 2.5, 1.0});
  EntityVariable kind(census.household, "KIND", VT_STRING, {"flat", "house", "flat"});
  TQelOutputInternal output(nullptr);
  makeTable(output, {&size, &kind});
  finish(output, {&size, &kind});
  EXPECT_EQ(printed(output),
            "\"HOUSEHOLD.SIZE ()\";\"HOUSEHOLD.KIND ()\";\n"
            ";\"flat. \";\"house. \";\"Total\";\n"
            "\"1.000000\";1;\"-\";1;\n"
            "\"2.500000\";1;1;2;\n"
            "\"Total\";2;1;3;\n");
}

// Every NaN is one real category, printed as "nan" after the others, in rows and in columns.
TEST_F(CsvTable, NaNCategory) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // -nan and nan fall into one category of three records: two flats and one house.
  EntityVariable size(census.household, "SIZE", VT_REAL, {-nan, 2.5, nan, 1.0, nan});
  EntityVariable kind(census.household, "KIND", VT_STRING, {"flat", "flat", "flat", "flat", "house"});
  TQelOutputInternal rows(nullptr), columns(nullptr);
  makeTable(rows, {&size, &kind});
  finish(rows, {&size, &kind});
  EXPECT_EQ(printed(rows),
            "\"HOUSEHOLD.SIZE ()\";\"HOUSEHOLD.KIND ()\";\n"
            ";\"flat. \";\"house. \";\"Total\";\n"
            "\"1.000000\";1;\"-\";1;\n"
            "\"2.500000\";1;\"-\";1;\n"
            "\"nan\";2;1;3;\n"
            "\"Total\";4;1;5;\n");
  // The same variables in the other order put SIZE in the columns, where nan heads its own column
  // after 1.0 and 2.5.
  makeTable(columns, {&kind, &size});
  finish(columns, {&kind, &size});
  EXPECT_EQ(printed(columns),
            "\"HOUSEHOLD.KIND ()\";\"HOUSEHOLD.SIZE ()\";\n"
            ";\"1.000000. \";\"2.500000. \";\"nan. \";\"Total\";\n"
            "\"flat\";1;1;2;4;\n"
            "\"house\";\"-\";\"-\";1;1;\n"
            "\"Total\";1;1;3;5;\n");
}

TEST_F(CsvTable, SeparatorAndQuotes) {
  EntityVariable v(census.person, "V", VT_INTEGER, {1, 2});
  v.addValueLabel("1", "Say \"hi\"; bye");
  v.addValueLabel("2", "two");
  struct Case {
    std::unordered_map<std::string, std::string> params;
    std::string text;
  };
  // Quotes inside a label are doubled, and the ";" in it stays inside the quoted field. With an
  // empty separator the fields run together, so "15050" is count 1, share 50 and cumulative 50.
  const Case cases[] = {
      {{{"separator", "||"}},
       "\"PERSON.V\"||\"Counts\"||\"%\"||\"Cumul %\"||\n\"1. Say \"\"hi\"\"; bye\"||1||50||50||\n"
       "\"2. two\"||1||50||100||\n\"Total\"||2||100||100||\n"},
      {{{"separator", ""}},
       "\"PERSON.V\"\"Counts\"\"%\"\"Cumul %\"\n\"1. Say \"\"hi\"\"; bye\"15050\n\"2. two\"150100\n\"Total\"2100100\n"},
      // The key is read exactly: another letter case leaves the default.
      {{{"Separator", ","}},
       "\"PERSON.V\";\"Counts\";\"%\";\"Cumul %\";\n\"1. Say \"\"hi\"\"; bye\";1;50;50;\n"
       "\"2. two\";1;50;100;\n\"Total\";2;100;100;\n"},
  };
  for (const Case& c : cases) {
    TQelOutputInternal output(nullptr);
    makeTable(output, {&v});
    // The parameters are set after makeTable and before finish.
    output.options().saveParams = c.params;
    finish(output, {&v});
    EXPECT_EQ(printed(output), c.text);
  }

  TQelCsvExporter exporter;
  EXPECT_TRUE(exporter.isValidParam("separator", ""));
  // isValidParam accepts the key in any letter case. The lookup in saveParams above is exact, as
  // the third case shows.
  EXPECT_TRUE(exporter.isValidParam("SEPARATOR", "x"));
  EXPECT_FALSE(exporter.isValidParam("sep", ";"));
  EXPECT_FALSE(exporter.isBinary());
}

// Files keep every digit of a real number: the shortest text that reads back as the same
// double, plain unless the exponent form is shorter. The console's print asks for six
// significant digits, the exponent form from a million on. Integers keep all their digits.
TEST_F(CsvTable, NumberForms) {
  struct Case {
    double value;
    const char* exact;
    const char* six;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Trace: 2500000 is 7 characters plain and 7 as 2.5e+06, and the tie stays plain. 1e6 is
  // "1000000" (7) against "1e+06" (5), and 0.0001 is 6 against "1e-04" (5), so both take the
  // exponent form.
  const Case cases[] = {
      {18566135.91110168, "18566135.91110168", "1.85661e+07"},
      {2500000.0, "2500000", "2.5e+06"},  // as long as 2.5e+06: plain
      {1e6, "1e+06", "1e+06"},
      {1.0 / 3 * 100, "33.33333333333333", "33.3333"},
      {0.1 + 0.2, "0.30000000000000004", "0.3"},
      {0.0001, "1e-04", "0.0001"},
      {-0.5, "-0.5", "-0.5"},
      {123456789012345678.0, "123456789012345680", "1.23457e+17"},
      {1e300, "1e+300", "1e+300"},
      {-inf, "-inf", "-inf"},
  };
  // In a plain list the printed and the raw form give the same text. The integer 1234567 keeps all
  // seven digits in both real forms.
  DatasetOutput d(OT_TABLIST);
  TQelDataset* ds = d.ds;
  ds->addField(ds->createField("n", "", "", VT_INTEGER, DFS_REGULAR));
  ds->addField(ds->createField("x", "", "", VT_REAL, DFS_REGULAR));
  ds->create();
  std::string exact = "\"n\";\"x\";\n";
  std::string six = exact;
  for (const Case& c : cases) {
    ds->insert();
    ds->fieldByIndex(0)->setAsInteger(1234567);
    ds->fieldByIndex(1)->setAsReal(c.value);
    ds->post();
    exact += fmt::format("1234567;{};\n", c.exact);
    six += fmt::format("1234567;{};\n", c.six);
    double back = 0;
    // This check proves that each exact text reads back as the same double, "-inf" included.
    std::from_chars(c.exact, c.exact + std::strlen(c.exact), back);
    EXPECT_EQ(back, c.value) << c.exact;
  }
  ds->finalize();
  EXPECT_EQ(printed(d.output), exact);
  EXPECT_EQ(raw(d.output), exact);
  TQelCsvExporter console;
  console.setRealForm(TQelRealForm::SIX_DIGITS);
  EXPECT_EQ(body(console.exportToBuffer(&d.output, false)), six);
  EXPECT_EQ(body(console.exportToBuffer(&d.output, true)), six);
}

// The locale's decimal point and digit grouping, in both forms of reals and in integers.
TEST_F(CsvTable, NumbersTakeTheUsersLocale) {
  // std::locale throws runtime_error for a name it cannot build, which marks the locale as
  // missing.
  try {
    std::locale("es_ES.UTF-8");
  } catch (const std::runtime_error&) {
    GTEST_SKIP() << "no es_ES.UTF-8 locale here";
  }
  EntityVariable v(census.person, "V", VT_INTEGER, {1, 2, 2});
  TQelOutputInternal output(nullptr);
  makeTable(output, {&v});
  finish(output, {&v});
  // The table was computed before this line, yet the export uses the new locale, so the locale is
  // read when exporting.
  setenv("LC_ALL", "es_ES.UTF-8", 1);
  EXPECT_EQ(printed(output),
            "\"PERSON.V\";\"Counts\";\"%\";\"Cumul %\";\n\"1\";1;33,33333333333333;33,33333333333333;\n"
            "\"2\";2;66,66666666666666;99,99999999999999;\n\"Total\";3;100;100;\n");

  DatasetOutput d(OT_TABLIST);
  TQelDataset* ds = d.ds;
  ds->addField(ds->createField("n", "", "", VT_INTEGER, DFS_REGULAR));
  ds->addField(ds->createField("x", "", "", VT_REAL, DFS_REGULAR));
  ds->create();
  // Trace: -18566135.91 groups as -18.566.135,91. In six digits it is -1,85661e+07. 1e-05 keeps
  // its shorter exponent form. 999 is too short to need a group separator.
  const std::pair<int64_t, double> rows[] = {{2500000, -18566135.91}, {-1234, 1234.5}, {999, 123.25}, {7, 1e-05}};
  for (auto [n, x] : rows) {
    ds->insert();
    ds->fieldByIndex(0)->setAsInteger(n);
    ds->fieldByIndex(1)->setAsReal(x);
    ds->post();
  }
  ds->finalize();
  EXPECT_EQ(raw(d.output), "\"n\";\"x\";\n2.500.000;-18.566.135,91;\n-1.234;1.234,5;\n999;123,25;\n7;1e-05;\n");
  TQelCsvExporter console;
  console.setRealForm(TQelRealForm::SIX_DIGITS);
  EXPECT_EQ(body(console.exportToBuffer(&d.output, true)),
            "\"n\";\"x\";\n2.500.000;-1,85661e+07;\n-1.234;1.234,5;\n999;123,25;\n7;1e-05;\n");

  // A locale that is not installed falls back to the C forms.
  setenv("LC_ALL", "xx_NOWHERE.UTF-8", 1);
  EXPECT_NE(printed(output).find(";33.33333333333333;"), std::string::npos);
}

TEST_F(CsvTable, RawExport) {
  // Three valid records and one MV feed the raw rows below.
  EntityVariable sex(census.person, "SEX", VT_INTEGER, {1, 2, 1, MV});
  sex.addValueLabel("1", "Male");
  TQelOutputInternal output(nullptr);
  makeTable(output, {&sex});
  output.options().saveParams["separator"] = ",";
  finish(output, {&sex});
  // The total row has mask 1 and counts 3 valid records, and the MV row has mask 3. Category rows
  // have mask 0, and code 2, which has no label, uses its code as its label.
  EXPECT_EQ(raw(output),
            "\"SEX1_value\",\"SEX1_label\",\"SEX1_mask\",\"value\",\n"
            "\"\",\"__tot__\",1,3,\n"
            "\"\",\"__mv__\",3,1,\n"
            "1,\"Male\",0,2,\n"
            "2,\"2\",0,1,\n");

}


TEST_F(CsvTable, RawExportOfEveryFieldType) {
  // Booleans write 0 or 1; a null field, like an empty text, two quotes; every field its separator.
  DatasetOutput d(OT_TABLE);
  d.ds->addField(d.ds->createField("b", "", "", VT_BOOLEAN, DFS_REGULAR));
  d.ds->addField(d.ds->createField("t", "", "", VT_STRING, DFS_REGULAR));
  d.ds->addField(d.ds->createField("x", "", "", VT_REAL, DFS_REGULAR));
  d.ds->create();
  d.ds->insert();
  d.ds->fieldByIndex(0)->setAsInteger(1);
  d.ds->fieldByIndex(1)->setAsString("");
  d.ds->fieldByIndex(2)->setAsReal(0.5);
  d.ds->post();
  // This row is posted without setting any field, so every field is null and prints as two quotes.
  d.ds->insert();
  d.ds->post();
  d.ds->finalize();
  EXPECT_EQ(raw(d.output), "\"b\";\"t\";\"x\";\n1;\"\";0.5;\n\"\";\"\";\"\";\n");
}

TEST_F(CsvTable, AreaListWalk) {
  EntityVariable sex(census.person, "SEX", VT_INTEGER);
  sex.addValueLabel("1", "Male");
  DatasetOutput d(OT_AREALIST);
  // The QELCODE field gets no metadata. The category fields name a variable and a code, and the
  // plain field has an empty map.
  d.ds->addField(d.ds->createField("QELCODE", "", "", VT_STRING, DFS_QELCODE));
  auto labelled = d.ds->createField("SEX_1_1", "", "", VT_INTEGER, DFS_CATEGORY);
  labelled->setMetadata(std::make_shared<ColumnMetadata>(std::map<std::string, TQelMetadataValue>{
      {"arealist.variable", static_cast<void*>(&sex)}, {"arealist.category", int64_t{1}}}));
  auto unlabelled = d.ds->createField("SEX_1_2", "", "", VT_INTEGER, DFS_CATEGORY);
  unlabelled->setMetadata(std::make_shared<ColumnMetadata>(std::map<std::string, TQelMetadataValue>{
      {"arealist.variable", static_cast<void*>(&sex)}, {"arealist.category", int64_t{2}}}));
  auto plain = d.ds->createField("AREA", "", "", VT_REAL, DFS_REGULAR);
  plain->setMetadata(std::make_shared<ColumnMetadata>(std::map<std::string, TQelMetadataValue>{}));
  // The fields are added in this order after QELCODE, so their indexes are 1, 2 and 3.
  for (auto& field : {labelled, unlabelled, plain}) d.ds->addField(field);
  d.ds->create();
  d.ds->insert();
  d.ds->fieldByIndex(0)->setAsString("01");
  d.ds->fieldByIndex(1)->setAsInteger(4);
  // Field 2 is never set, so its cell is sent as the text "-". The real value is tagged d.
  d.ds->fieldByIndex(3)->setAsReal(1.5);
  d.ds->post();
  d.ds->finalize();

  RecordingPrinter printer;
  d.output.exporter(false)->exportTo(&printer);
  // The category headings show the variable name and the code in brackets, followed by "-" and the
  // label when the code has one. The walk has one header row, closed by "title", and one data row.
  EXPECT_EQ(printer.calls, (std::vector<std::string>{"size 2 4", "begin 0", "0,0=s:QELCODE", "0,1=s:SEX-[1-Male]",
                                                     "0,2=s:SEX-[2]", "0,3=s:AREA", "title", "begin 1", "1,0=s:01",
                                                     "1,1=i:4", "1,2=s:-", "1,3=d:1.5", "end 1", "end"}));

  // Categories of tables over real and text variables: their text as the tables print them.
  sex.addValueLabel("x", "Ex");
  // Each pass replaces the metadata of SEX_1_2. Call 4 is cell 0,2: 2.5 prints with six decimals,
  // and "x" finds the label "Ex" added above.
  const std::pair<TQelMetadataValue, std::string> others[] = {{2.5, "0,2=s:SEX-[2.500000]"},
                                                              {std::string("x"), "0,2=s:SEX-[x-Ex]"}};
  for (const auto& [category, header] : others) {
    unlabelled->setMetadata(std::make_shared<ColumnMetadata>(std::map<std::string, TQelMetadataValue>{
        {"arealist.variable", static_cast<void*>(&sex)}, {"arealist.category", category}}));
    RecordingPrinter again;
    d.output.exporter(false)->exportTo(&again);
    EXPECT_EQ(again.calls.at(4), header);
  }
}

TEST_F(CsvTable, PythonReadsTheSameCells) {
  if (!qel::test::pythonHasModules("csv json")) GTEST_SKIP() << "no python";
  EntityVariable v(census.person, "V", VT_INTEGER, {1, 2, 2});
  v.setLabel("a \"quoted\" label");
  v.addValueLabel("1", "Say \"hi\"; bye");
  v.addValueLabel("2", "line\nbreak");
  EntityVariable w(census.person, "W", VT_STRING, {"x;y", "\"", "x;y"});
  TQelOutputInternal output(nullptr);
  makeTable(output, {&v, &w});
  finish(output, {&v, &w});
  // The process id in the file name keeps concurrent runs from writing the same file.
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / fmt::format("qel_csv_{}.csv", ::getpid());
  TQelCsvExporter().exportOutput(&output, file.string(), false);
  const std::string script =
      "import csv, json, sys\n"
      "with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:\n"
      "    print(json.dumps(list(csv.reader(f, delimiter=';'))))\n";
  auto result = qel::test::runCommand(fmt::format("{} -c {} {}", QEL_PYTHON, qel::test::shellQuote(script),
                                                  qel::test::shellQuote(file.string())));
  // The file is removed before the assertion, because a failing ASSERT returns from the test and
  // would skip the removal.
  std::filesystem::remove(file);
  ASSERT_EQ(result.exitCode, 0) << result.output;
  // Every line ends with the separator, so each row ends with an empty cell; the category
  // headings stand above their columns.
  EXPECT_EQ(result.output,
            R"x([["PERSON.V (a \"quoted\" label)", "PERSON.W ()", ""], )x"
            R"x(["", "x;y. ", "\". ", "Total", ""], )x"
            R"x(["1. Say \"hi\"; bye", "1", "-", "1", ""], )x"
            R"x(["2. line\nbreak", "1", "1", "2", ""], )x"
            R"x(["Total", "2", "1", "3", ""]])x"
            "\n");
}

TEST_F(CsvTable, EmptyDatasetAndInvalidType) {
  // The area list dataset has no fields and no records.
  DatasetOutput d(OT_AREALIST);
  d.ds->create();
  d.ds->finalize();
  TQelOutputInternal& output = d.output;
  // Both forms of an empty dataset are a single newline.
  EXPECT_EQ(printed(output), "\n");
  EXPECT_EQ(raw(output), "\n");

  // Type 7 is outside the types that the walk handles.
  output.setType(static_cast<eOutputType>(7));
  RecordingPrinter printer;
  try {
    output.exporter(false)->exportTo(&printer);
    // FAIL() is reached only if the walk does not throw.
    FAIL();
  } catch (const qel::exception& e) {
    EXPECT_STREQ(e.what(), "Invalid table type: 7");
  }
  // The walk throws before any printer call, although it has already set the printer's driver.
  EXPECT_TRUE(printer.calls.empty());
  EXPECT_NE(printer.driver(), nullptr);
}
