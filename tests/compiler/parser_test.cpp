// The parser of a compilation: its variable table (the dictionary's names, ambiguity, aliases,
// comparison-code variables, DEFINE names), the output table, the constants table and the coded
// diagnostics channel with its positions.
#include <gtest/gtest.h>

#include "common/thrown.h"
#include "compiler/listener_base.h"
#include "compiler_support.h"
#include "foundation/entity.h"
#include "foundation/exception.h"
#include "storage/classic_entity.h"
#include "tabulation/define_aggregate.h"
#include "tabulation/output_internal.h"

namespace {

using qel::test::thrown;

TQelVariable* var(TQelDictionary& dictionary, const std::string& name) { return dictionary.findVariable(name); }

// Resolves one name; the diagnostic lines it drew.
struct Resolution {
  TQelVariable* variable;
  std::vector<std::string> errors;
};

Resolution resolve(TQelDictionary* dictionary, const std::string& name,
                   const std::function<void(TQelVqlParseInternal&)>& prepare = {}) {
  vqlc::ParserFixture fixture(dictionary, "FREQUENCY PERSON.SEX");
  if (prepare) prepare(fixture.parser);
  fixture.parser.program();  // leaves the current token at the end of the input (1:20)
  TQelVariable* found = fixture.parser.resolveVariable(fixture.token(1), name);
  return {found, vqlc::lines(fixture.errors)};
}

TEST(VariableTable, DictionaryNames) {
  auto dictionary = vqlc::testDictionary();
  struct Case {
    std::string name;
    std::string fullName;  // what it finds; "" for nothing
  };
  for (const Case& c : {Case{"PERSON.AGE", "PERSON.AGE"}, Case{"age", "PERSON.AGE"}, Case{"person.Age", "PERSON.AGE"},
                        Case{"INGRESO", "HOUSEHOLD.HH_INCOME"},            // alias, blanks trimmed
                        Case{"household.ingreso", "HOUSEHOLD.HH_INCOME"},  // entity-qualified alias
                        Case{"REGION.INGRESO", ""}, Case{"REG.REG_CODE", ""}, Case{"BEDS", "FACILITY.BEDS"}}) {
    Resolution r = resolve(dictionary.get(), c.name);
    if (c.fullName.empty()) {
      EXPECT_EQ(r.variable, nullptr) << c.name;
      EXPECT_EQ(r.errors, std::vector<std::string>{"SE_0100 1:10 line 1:10 variable [" + c.name + "] not found"});
    } else {
      ASSERT_NE(r.variable, nullptr) << c.name;
      EXPECT_EQ(r.variable->fullName(), c.fullName);
      EXPECT_TRUE(r.errors.empty()) << r.errors.front();
    }
  }
}

// A plain name of two variables is refused by the look-up (at the current token, the end of the
// program); the raw entry keeps the first in dictionary order; qualified names still resolve.
TEST(VariableTable, AmbiguousPlainName) {
  auto dictionary = vqlc::testDictionary(true);
  Resolution age = resolve(dictionary.get(), "Age");
  EXPECT_EQ(age.variable, nullptr);
  EXPECT_EQ(age.errors, std::vector<std::string>{
                            "SE_0105 1:20 line 1:20 ambiguity using [Age] variable: there are [2] possible alternatives"});
  EXPECT_EQ(resolve(dictionary.get(), "PERSON.AGE").variable, var(*dictionary, "PERSON.AGE"));
  EXPECT_EQ(resolve(dictionary.get(), "HOUSEHOLD.AGE").variable, var(*dictionary, "HOUSEHOLD.AGE"));

  vqlc::ParserFixture fixture(dictionary.get(), "");
  EXPECT_EQ(fixture.parser.findSymbolVariable("AGE", false), var(*dictionary, "HOUSEHOLD.AGE"));
}

// An alias that another variable bears as its name makes that name ambiguous; the same variable
// reached twice under one name (its alias equal to its name) does not.
TEST(VariableTable, AliasesThatMeetNames) {
  auto dictionary = vqlc::testDictionary();
  var(*dictionary, "FACILITY.BEDS")->setAlias("SEX");
  var(*dictionary, "HOUSEHOLD.HH_SIZE")->setAlias("hh_size");
  Resolution sex = resolve(dictionary.get(), "SEX");
  EXPECT_EQ(sex.variable, nullptr);
  EXPECT_EQ(sex.errors.size(), 1u);
  EXPECT_NE(sex.errors[0].find("SE_0105"), std::string::npos);
  EXPECT_EQ(resolve(dictionary.get(), "FACILITY.SEX").variable, var(*dictionary, "FACILITY.BEDS"));
  EXPECT_EQ(resolve(dictionary.get(), "HH_SIZE").variable, var(*dictionary, "HOUSEHOLD.HH_SIZE"));
  EXPECT_EQ(resolve(dictionary.get(), "HOUSEHOLD.HH_SIZE").variable, var(*dictionary, "HOUSEHOLD.HH_SIZE"));

  vqlc::ParserFixture fixture(dictionary.get(), "");
  EXPECT_EQ(fixture.parser.findSymbolVariable("SEX", false), var(*dictionary, "PERSON.SEX"));  // the name wins
}

// An entity's comparison-code variable takes over the entry of its name.
TEST(VariableTable, ComparisonCodeVariables) {
  auto dictionary = vqlc::testDictionary();
  auto* region = static_cast<TQelEntityInternal*>(dictionary->findEntity("REGION"));
  auto* household = static_cast<TQelEntityInternal*>(dictionary->findEntity("HOUSEHOLD"));
  auto make = [&](TQelEntityInternal* entity, const std::string& name) {
    std::shared_ptr<TQelVariable> v(dictionary->createVariable({{"type", std::string("string")}, {"local", 0}}, entity));
    v->setName(name);
    entity->setCmpcodeVariable(v);
    return v.get();
  };
  TQelVariable* householdCode = make(household, "household@cmpcode");
  TQelVariable* clash = make(region, "HH_SIZE");
  EXPECT_EQ(resolve(dictionary.get(), "HOUSEHOLD@CMPCODE").variable, householdCode);
  vqlc::ParserFixture fixture(dictionary.get(), "");
  EXPECT_EQ(fixture.parser.findSymbolVariable("HH_SIZE", false), clash);
  EXPECT_EQ(resolve(dictionary.get(), "HH_SIZE").variable, nullptr);  // two variables bear it
}

// DEFINE names and aliases join the table through addDefine and addAlias: a plain name or an
// alias already in use becomes ambiguous instead of being rebound.
TEST(VariableTable, DefineNamesShareTheLookUp) {
  auto dictionary = vqlc::testDictionary();
  TQelDefineCount define(dictionary->findEntity("PERSON"));
  define.setName("HH_SIZE");
  Resolution plain = resolve(dictionary.get(), "HH_SIZE", [&](TQelVqlParseInternal& parser) {
    parser.variables().addDefine("PERSON", "HH_SIZE", &define);
  });
  EXPECT_EQ(plain.variable, nullptr);
  EXPECT_NE(plain.errors.at(0).find("there are [2] possible"), std::string::npos);
  auto addX = [&](TQelVqlParseInternal& parser) {
    parser.variables().addDefine("PERSON", "X", &define);
    parser.variables().addAlias("PERSON", "OCC", &define, "PERSON.X");
    parser.variables().addAlias("PERSON", "x", &define, "PERSON.X");  // its own name again
    parser.variables().addAlias("PERSON", "XX", &define, "PERSON.X");
  };
  EXPECT_EQ(resolve(dictionary.get(), "PERSON.HH_SIZE", [&](TQelVqlParseInternal& parser) {
              parser.variables().addDefine("PERSON", "HH_SIZE", &define);
            }).variable,
            &define);
  EXPECT_EQ(resolve(dictionary.get(), "OCC", addX).variable, nullptr);
  EXPECT_EQ(resolve(dictionary.get(), "PERSON.OCC", addX).variable, &define);  // the qualified alias binds
  EXPECT_EQ(resolve(dictionary.get(), "X", addX).variable, &define);
  EXPECT_EQ(resolve(dictionary.get(), "XX", addX).variable, &define);
  EXPECT_EQ(resolve(dictionary.get(), "PERSON.XX", addX).variable, &define);
}

TEST(VariableTable, RawEntriesAndOutputs) {
  auto dictionary = vqlc::testDictionary();
  vqlc::ParserFixture fixture(dictionary.get(), "");
  TQelVqlParseInternal& parser = fixture.parser;
  parser.addSymbolVariable("sex", var(*dictionary, "FACILITY.BEDS"));  // another case: replaced
  EXPECT_EQ(parser.findSymbolVariable("SEX", true), var(*dictionary, "FACILITY.BEDS"));
  EXPECT_EQ(parser.findSymbolVariable("NOPE", false), nullptr);
  EXPECT_EQ(parser.findSymbolOutput("t1", false), nullptr);
  EXPECT_EQ(thrown<qel::exception>([&] { parser.findSymbolVariable("NOPE", true); }), "symbol [NOPE] not found");
  try {
    parser.findSymbolOutput("T1", true);
    ADD_FAILURE() << "nothing thrown";
  } catch (const qel::exception& e) {
    EXPECT_STREQ(e.what(), "symbol [T1] not found");
    EXPECT_EQ(e.code, 0);
  }
  TQelOutputInternal output(dictionary.get());
  parser.addSymbolOutput("T1", &output);
  EXPECT_EQ(parser.findSymbolOutput("t1", true), &output);

  // Every literal appends an entry, equal ones too; the index is its position.
  EXPECT_EQ(parser.addConstant({1, int64_t{7}}), 0);
  EXPECT_EQ(parser.addConstant({1, int64_t{7}}), 1);
  EXPECT_EQ(parser.addConstant({3, std::string("a")}), 2);
  EXPECT_EQ(parser.constants().size(), 3u);
  EXPECT_EQ(parser.constantsTable()->at(2).kind, 3);
}

// Positions: a token at the start of line 2 is 2:0; no token is 0:0; a report without a token
// after the parse carries the end of the program. Warnings are not counted.
TEST(Diagnostics, PositionsAndCounting) {
  auto dictionary = vqlc::testDictionary();
  vqlc::ParserFixture fixture(dictionary.get(), "FREQUENCY\nPERSON.SEX  ");
  TQelVqlParseInternal& parser = fixture.parser;
  parser.program();
  ASSERT_EQ(parser.getNumberOfSyntaxErrors(), 0u);
  parser.notifyError(qel::SE_0100, fixture.token(1), "X");
  parser.notifyError(qel::SE_0101, nullptr, "E");
  parser.notifyErrorAtCurrent(qel::SE_0102, "t");
  parser.notifyErrorListeners("plain");  // an uncoded runtime report
  EXPECT_EQ(vqlc::lines(fixture.errors),
            (std::vector<std::string>{"SE_0100 2:0 line 2:0 variable [X] not found",
                                      "SE_0101 0:0 line 0:0 entity [E] not found",
                                      "SE_0102 2:12 line 2:12 duplicated output name [t]",
                                      "SE_0000 2:12 line 2:12 plain"}));
  EXPECT_EQ(parser.getNumberOfSyntaxErrors(), 4u);

  parser.notifyWarning(qel::SW_0510, fixture.token(0), "count");
  parser.notifyWarningAtCurrent(qel::SW_0510, "sum");
  EXPECT_EQ(vqlc::lines(fixture.errors, true),
            (std::vector<std::string>{
                "SW_0510 1:0 line 1:0 define variable name [count] is a reserved word. It might give you an error "
                "if used later in the program without the entity prefix",
                "SW_0510 2:12 line 2:12 define variable name [sum] is a reserved word. It might give you an error "
                "if used later in the program without the entity prefix"}));
  EXPECT_EQ(parser.getNumberOfSyntaxErrors(), 4u);
}

// Only compiler error listeners receive coded reports; removing listeners empties the channel.
TEST(Diagnostics, ListenerList) {
  auto dictionary = vqlc::testDictionary();
  vqlc::ParserFixture fixture(dictionary.get(), "");
  antlr4::ConsoleErrorListener console;
  fixture.parser.addErrorListener(&console);
  TQelVqlErrorsListenerImpl second;
  TQelCompilerErrorListener secondListener(&second);
  fixture.parser.addErrorListener(&secondListener);
  fixture.parser.notifyError(qel::SE_0101, nullptr, "E");
  EXPECT_EQ(fixture.errors.errors().size(), 1u);
  EXPECT_EQ(second.errors().size(), 1u);
  fixture.parser.removeErrorListener(&secondListener);
  fixture.parser.notifyError(qel::SE_0101, nullptr, "E");
  EXPECT_EQ(second.errors().size(), 1u);
  fixture.parser.removeErrorListeners();
  fixture.parser.notifyError(qel::SE_0101, nullptr, "E");
  EXPECT_EQ(fixture.errors.errors().size(), 2u);
  EXPECT_EQ(fixture.parser.getNumberOfSyntaxErrors(), 3u);
}

TEST(ListenerBase, CheckEntity) {
  auto dictionary = vqlc::testDictionary();
  vqlc::ParserFixture fixture(dictionary.get(), "VIEW OF HOUSE, PERSON.SEX");
  auto* tree = fixture.parser.program();
  auto* type = dynamic_cast<QelvoraVqlParser::ProgramContext*>(tree)
                   ->executable_zone()->executable_item(0)->table_item()->table_clause()->table_type();
  QelvoraVqlListenerBase base(dictionary.get(), &fixture.parser);
  bool error = false;
  EXPECT_EQ(base.checkEntity("reg", type->IDENTIFIER(), error), dictionary->findEntity("REGION"));
  EXPECT_FALSE(error);
  EXPECT_EQ(base.checkEntity("HOUSE", type->IDENTIFIER(), error), nullptr);
  EXPECT_TRUE(error);
  EXPECT_EQ(vqlc::lines(fixture.errors), std::vector<std::string>{"SE_0101 1:8 line 1:8 entity [HOUSE] not found"});
  EXPECT_EQ(base.checkEntity("PERSON", type->IDENTIFIER(), error), dictionary->findEntity("PERSON"));
  EXPECT_TRUE(error);  // never set back
}

}  // namespace
