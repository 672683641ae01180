// The name pre-pass: unknown, ambiguous and duplicate names with their positions, the order of
// its two walks, and DEFINE names and aliases as later uses see them.
#include <gtest/gtest.h>

#include "compiler_support.h"

namespace {

std::string at(const std::string& code, int line, int column, const std::string& text) {
  const std::string position = std::to_string(line) + ":" + std::to_string(column);
  return code + " " + position + " line " + position + " " + text;
}
std::string unknown(int line, int column, const std::string& name) {
  // The name appears exactly as the program writes it, qualified or plain, with its letter case
  // kept.
  return at("SE_0100", line, column, "variable [" + name + "] not found");
}
std::string ambiguous(int line, int column, const std::string& name, int count) {
  // The count is the number of alternatives the look-up found for the plain name, for example 2
  // when two entities each have an AGE.
  return at("SE_0105", line, column,
            "ambiguity using [" + name + "] variable: there are [" + std::to_string(count) + "] possible alternatives");
}

// One program with the exact diagnostics it must produce. Errors and warnings are compared as
// ordered lists, so the order in which they are reported is part of what each case checks.
struct PrePassCase {
  std::string what;
  std::string program;
  std::vector<std::string> errors;
  // Passed to testDictionary. With true, the plain name AGE belongs to more than one variable, so
  // only the qualified forms resolve.
  bool ambiguousAge = false;
  std::vector<std::string> warnings = {};
};

// Lets gtest name a failing parameter by its description instead of printing the struct's bytes.
void PrintTo(const PrePassCase& c, std::ostream* os) { *os << c.what; }

class PrePass : public ::testing::TestWithParam<PrePassCase> {};

TEST_P(PrePass, Diagnostics) {
  const PrePassCase& c = GetParam();
  auto dictionary = vqlc::testDictionary(c.ambiguousAge);
  // A fresh dictionary for each case, compiled through the full driver rather than the pre-pass
  // alone.
  vqlc::Compiled compiled(dictionary.get(), c.program);
  EXPECT_EQ(compiled.errorLines(), c.errors);
  EXPECT_EQ(compiled.warningLines(), c.warnings);
  // Any error stops the compilation after the pre-pass.
  EXPECT_EQ(compiled.compiler.rundef() == nullptr, !c.errors.empty());
}

// Names reported at the end of the program carry the program's length as their column. "DEFINE
// PERSON.X AS 1 FILTER AGE > 1 AND PERSON.AGE < 9" is 54 characters long, which gives 1:54. The
// third TABLE line is 29 characters long, which gives 3:29 for the duplicate t1.
INSTANTIATE_TEST_SUITE_P(Names, PrePass, ::testing::Values(
    PrePassCase{"ambiguous plain name, reported at the end of the program",
                "DEFINE PERSON.X AS 1 FILTER AGE > 1 AND PERSON.AGE < 9", {ambiguous(1, 54, "AGE", 2)}, true},
    PrePassCase{"qualified names pass", "DEFINE PERSON.X AS 1 FILTER PERSON.AGE > HOUSEHOLD.AGE", {}, true},
    PrePassCase{"DEFINE of an existing variable", "DEFINE person.age AS 1",
                {at("SE_0333", 1, 7, "variable [person.age] already exists")}},
    PrePassCase{"a DEFINE is known to later items and to every table, not to earlier items",
                "FREQUENCY PERSON.NEWVAR\nDEFINE PERSON.Y AS NEWVAR + 1\nDEFINE PERSON.NEWVAR AS 1\n"
                "DEFINE PERSON.Z AS newvar * 2\nFREQUENCY NEWVAR",
                {unknown(2, 19, "NEWVAR")}},
    PrePassCase{"DEFINE on a missing entity, then entered all the same", "DEFINE HOUSE.X AS 1\nFREQUENCY HOUSE.X",
                {at("SE_0101", 1, 7, "entity [HOUSE] not found")}},
    PrePassCase{"DEFINE on an entity alias", "DEFINE REG.X AS 1 FREQUENCY REG.X", {}},
    PrePassCase{"a DEFINE of a dictionary plain name makes it ambiguous",
                "DEFINE HOUSEHOLD.SEX AS 1\nFREQUENCY PERSON.SEX BY SEX", {ambiguous(2, 27, "SEX", 2)}},
    PrePassCase{"a DEFINE ALIAS equal to a plain name in use makes it ambiguous",
                "DEFINE HOUSEHOLD.X AS 1 ALIAS SEX\nFREQUENCY SEX", {ambiguous(2, 13, "SEX", 2)}},
    PrePassCase{"an alias is usable alone and qualified",
                "DEFINE HOUSEHOLD.X AS 1 ALIAS KIDS\nFREQUENCY KIDS, HOUSEHOLD.KIDS, HOUSEHOLD.X", {}},
    PrePassCase{"an entity-qualified alias given twice",
                "DEFINE PERSON.X AS 1 ALIAS A2\nDEFINE PERSON.Y AS 1 ALIAS a2 ALIAS B2",
                {at("SE_0314", 2, 27,
                    "the ALIAS [PERSON.a2] already exists in the dictionary, or in a previous variable definition")}},
    PrePassCase{"a dictionary alias with blanks", "FREQUENCY INGRESO BY HOUSEHOLD.INGRESO", {}},
    PrePassCase{"a reserved short name warns only", "DEFINE PERSON.count AS 1", {}, false,
                {at("SW_0510", 1, 7,
                    "define variable name [count] is a reserved word. It might give you an error if used later in "
                    "the program without the entity prefix")}},
    PrePassCase{"table names compare without case, reported at the end",
                "TABLE T1 FREQUENCY PERSON.SEX\nTABLE t1 FREQUENCY PERSON.AGE\nTABLE T2 FREQUENCY PERSON.AGE",
                {at("SE_0102", 3, 29, "duplicated output name [t1]")}},
    PrePassCase{"AVERAGE is not looked at, SUM is", "AVERAGE OF PERSON.NOPE1\nSUM OF PERSON.NOPE2 BY NOPE3",
                {unknown(2, 7, "PERSON.NOPE2"), unknown(2, 23, "NOPE3")}},
    PrePassCase{"FREQUENCY, STATS, GINI, QUANTILE and VIEW variables; the several form is passed over",
                "FREQUENCY PERSON.SEX BY NOPE1\nSTATS OF NOPE2, SEX\nGINI NOPE3\nQUANTILE OF NOPE4 5\n"
                "VIEW OF HOUSE, NOPE5\nFREQUENCY PERSON.*",
                {unknown(1, 24, "NOPE1"), unknown(2, 9, "NOPE2"), unknown(3, 5, "NOPE3"), unknown(4, 12, "NOPE4"),
                 at("SE_0101", 5, 8, "entity [HOUSE] not found"), unknown(5, 15, "NOPE5")}},
    PrePassCase{"MINIMUM and MAXIMUM operands are looked at, SUM operands are not",
                "DEFINE HOUSEHOLD.M AS MAXIMUM PERSON.NOPE1\nDEFINE HOUSEHOLD.S AS SUM PERSON.NOPE2",
                {unknown(1, 30, "PERSON.NOPE1")}},
    PrePassCase{"every name in an expression, inside functions too",
                "DEFINE PERSON.X AS MISSING(NOPE1) OR CMPCODE(NOPE2) = 1 OR POS(NOPE3, \"a\") > 0",
                {unknown(1, 27, "NOPE1"), unknown(1, 45, "NOPE2"), unknown(1, 63, "NOPE3")}},
    PrePassCase{"the RUNDEF filter is left to the RUNDEF pass, which reports the same way",
                "RUNDEF FILTER NOPE > 1", {unknown(1, 14, "NOPE")}},
    PrePassCase{"WEIGHT and TALLY: entities pass, plain names are reported at the keyword",
                "FREQUENCY PERSON.SEX WEIGHT household\nFREQUENCY PERSON.SEX WEIGHT NOPE1 TALLY PERSON.NOPE2 "
                "TALLY 2",
                {unknown(2, 21, "NOPE1"), unknown(2, 40, "PERSON.NOPE2")}},
    PrePassCase{"DEFINE diagnostics come before TABLE ones", "FREQUENCY NOPE1 FILTER NOPE2 > 0\nDEFINE PERSON.X AS NOPE3",
                {unknown(2, 19, "NOPE3"), unknown(1, 10, "NOPE1"), unknown(1, 23, "NOPE2")}}));

// A DEFINE may not take the name, letter case aside, of a variable or of an earlier DEFINE that
// shares its records: of its own entity, of a virtual entity under it (and under that one), or
// of the entity a virtual one stands on. A dictionary holding both would be refused at opening.
TEST(PrePassRecordNames, DefineNamedAsAVariableOfItsRecords) {
  // Runs before the dictionary below is parsed and built.
  vqlc::initTables();
  // A dictionary of its own. HOUSEHOLD holds the virtual HH_EXTRA, which holds the virtual
  // HH_MORE, and it also holds PERSON as an ordinary child. That gives virtual entities at two
  // depths beside an entity whose records differ.
  auto dictionary = std::make_shared<TQelDictionaryTsfx>();
  qel::parseDictionaryJson(dictionary, R"({"metadata": {}, "root": {"name": "CENSUS", "entities": [
    {"name": "HOUSEHOLD", "variables": [{"name": "HH_SIZE", "type": "integer"}],
     "entities": [
       {"name": "HH_EXTRA", "virtual": true, "variables": [{"name": "HH_CARS", "type": "integer"}],
        "entities": [{"name": "HH_MORE", "virtual": true, "variables": [{"name": "HH_BIKES", "type": "integer"}]}]},
       {"name": "PERSON", "variables": [{"name": "AGE", "type": "integer"}]}]}]}})",
                           nullptr);
  auto taken = [](int column, const std::string& define, const std::string& variable) {
    return at("SE_0337", 1, column,
              "variable [" + define + "] takes the name of variable [" + variable +
                  "], whose records it shares (names are compared without regard to letter case)");
  };
  // In the sixth program the second DEFINE's name starts at column 33, after "DEFINE HOUSEHOLD.D_Z
  // AS 1 DEFINE ". A clash with an earlier DEFINE is reported there, at the later one. The last
  // program crosses names between HOUSEHOLD and PERSON, whose records differ, so it draws no
  // error.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"DEFINE HH_EXTRA.hh_size AS HH_CARS + 1", {taken(7, "HH_EXTRA.hh_size", "HOUSEHOLD.HH_SIZE")}},
      {"DEFINE HH_EXTRA.HH_SIZE AS HH_CARS + 1", {taken(7, "HH_EXTRA.HH_SIZE", "HOUSEHOLD.HH_SIZE")}},
      {"DEFINE HOUSEHOLD.hh_cars AS 1", {taken(7, "HOUSEHOLD.hh_cars", "HH_EXTRA.HH_CARS")}},
      {"DEFINE HOUSEHOLD.Hh_Bikes AS 1", {taken(7, "HOUSEHOLD.Hh_Bikes", "HH_MORE.HH_BIKES")}},
      {"DEFINE HH_MORE.hh_cars AS 1", {taken(7, "HH_MORE.hh_cars", "HH_EXTRA.HH_CARS")}},
      {"DEFINE HOUSEHOLD.D_Z AS 1 DEFINE HH_EXTRA.d_z AS 2", {taken(33, "HH_EXTRA.d_z", "HOUSEHOLD.D_Z")}},
      // Other records may bear the name: it is then ambiguous where written alone.
      {"DEFINE PERSON.HH_SIZE AS 1 DEFINE PERSON.hh_cars AS 2 DEFINE HOUSEHOLD.AGE AS 3", {}},
  };
  for (const auto& [program, errors] : cases) {
    // Each program is compiled on its own against the one shared dictionary.
    vqlc::Compiled compiled(dictionary.get(), program);
    // Streaming the program names the failing case, since one test holds all the programs.
    EXPECT_EQ(compiled.errorLines(), errors) << program;
  }
}

}  // namespace
