// The DEFINE pass: per kind, the objects made (kind, source entity, value type, auxiliary
// defines in their order) and the error of each check; finalisation (run weight, automatic
// weight, the RUNDEF filter, the BOOL range, MEDIAN's internal tables); RECODE items and their
// overlaps; SWITCH items; names in the variable table; and whole compilations over DEFINEs.
#include <gtest/gtest.h>

#include "define_support.h"
#include "foundation/exception.h"
#include "storage/classic_entity.h"
#include "tabulation/define_aggregate.h"
#include "tabulation/define_median.h"
#include "tabulation/define_ratio.h"

namespace {

using vqlc::at;
using vqlc::Defines;
using vqlc::S;

std::string ancestor(const std::string& a, const std::string& b) {
  return "[" + a + "] entity is not an ancestor of [" + b + "]";
}

// --- kinds ---

struct KindCase {
  std::string program;
  S defines;
  S errors = {};
  S warnings = {};
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.program; }

class DefineKind : public ::testing::TestWithParam<KindCase> {};

TEST_P(DefineKind, Objects) {
  const KindCase& c = GetParam();
  auto dictionary = vqlc::testDictionary(c.program.find("AMBIGUOUS") != std::string::npos);
  vqlc::NoAutoWeight noWeight;
  Defines d(dictionary.get(), c.program);
  EXPECT_EQ(d.described(), c.defines);
  EXPECT_EQ(d.errors(), c.errors);
  EXPECT_EQ(d.warnings(), c.warnings);
}

INSTANTIATE_TEST_SUITE_P(Define, DefineKind, ::testing::Values(
    // COUNT: computed at the counted entity, a proper descendant.
    KindCase{"DEFINE HOUSEHOLD.N AS COUNT OF PERSON", S{"HOUSEHOLD.N value PERSON integer"}},
    KindCase{"HOUSEHOLD.N COUNT HOUSEHOLD", S{}, S{at("SE_0306", 1, 18, ancestor("HOUSEHOLD", "HOUSEHOLD"))}},
    KindCase{"DEFINE PERSON.N AS COUNT OF household", S{}, S{at("SE_0306", 1, 28, ancestor("PERSON", "household"))}},
    KindCase{"DEFINE HOUSEHOLD.N AS COUNT OF HOUSE", S{}, S{at("SE_0101", 1, 31, "entity [HOUSE] not found")}},
    // NUMBER: computed at its own entity, restarting at a proper ancestor.
    KindCase{"DEFINE PERSON.N AS NUMBER OF HOUSEHOLD", S{"PERSON.N number PERSON integer"}},
    KindCase{"DEFINE PERSON.N AS NUMBER OF PERSON", S{}, S{at("SE_0306", 1, 29, ancestor("PERSON", "PERSON"))}},
    KindCase{"DEFINE HOUSEHOLD.N AS NUMBER OF PERSON", S{}, S{at("SE_0306", 1, 32, ancestor("PERSON", "HOUSEHOLD"))}},
    KindCase{"DEFINE PERSON.N AS NUMBER OF HOUSE", S{}, S{at("SE_0101", 1, 29, "entity [HOUSE] not found")}},
    // Aggregates: computed at the variable's entity; real but for extremes of an integer.
    KindCase{"DEFINE HOUSEHOLD.S AS SUM OF AGE DEFINE HOUSEHOLD.A AS AVERAGE PERSON.AGE "
             "DEFINE HOUSEHOLD.M AS MAXIMUM AGE DEFINE REGION.M AS MINIMUM HH_INCOME",
             S{"HOUSEHOLD.S sum PERSON real", "HOUSEHOLD.A average PERSON real", "HOUSEHOLD.M maximum PERSON integer",
               "REGION.M minimum HOUSEHOLD real"}},
    KindCase{"DEFINE HOUSEHOLD.M AS MEDIAN OF AGE", S{"HOUSEHOLD.M median PERSON real"}},
    KindCase{"DEFINE PERSON.S AS SUM OF AGE", S{}, S{at("SE_0306", 1, 26, ancestor("PERSON", "PERSON"))}},
    KindCase{"DEFINE HOUSEHOLD.S AS MAXIMUM OF OCC DEFINE HOUSEHOLD.T AS MEDIAN WORKS", S{},
             S{at("SE_0319", 1, 33, "variable [OCC] to be defined must be numeric"),
               at("SE_0319", 1, 66, "variable [WORKS] to be defined must be numeric")}},
    // Names through the one look-up: unknown, the several form, ambiguous.
    KindCase{"DEFINE HOUSEHOLD.S AS SUM OF NOPE DEFINE HOUSEHOLD.T AS SUM OF PERSON.*", S{},
             S{at("SE_0100", 1, 29, "variable [NOPE] not found"),
               at("SE_0100", 1, 63, "variable [PERSON.*] not found")}},
    KindCase{"DEFINE REGION.S AS SUM OF AGE /* AMBIGUOUS */", S{},
             S{at("SE_0105", 1, 45, "ambiguity using [AGE] variable: there are [2] possible alternatives")}},
    // SAMPLE: at its own entity; systematic samples are boolean, random ones integer.
    KindCase{"DEFINE PERSON.S AS SYSTEMATIC 10 DEFINE PERSON.R AS SAMPLE RANDOM 100",
             S{"PERSON.S sample PERSON boolean", "PERSON.R sample PERSON integer"}},
    KindCase{"DEFINE PERSON.S AS SAMPLE SYSTEMATIC 0", S{},
             S{at("SE_0316", 1, 37, "the sample limit [0] has to be greater than zero")}},
    // Expressions: at the deeper of the DEFINE's entity and what they read.
    KindCase{"DEFINE HOUSEHOLD.X AS PERSON.AGE + 1", S{"HOUSEHOLD.X expression PERSON integer"}, S{},
             S{at("SW_0600", 1, 0, "[PERSON] entity in the expression has to be at the same level or belong to an "
                                   "ancestor of [HOUSEHOLD]")}},
    KindCase{"DEFINE PERSON.X AS HH_SIZE * 2.5 DEFINE HOUSEHOLD.C AS \"a\"",
             S{"PERSON.X expression PERSON real", "HOUSEHOLD.C expression HOUSEHOLD string"}, S{},
             S{at("SW_0120", 1, 58, "the SIZE clause for the type STRING [C] variable was not informed. Default [64] "
                                    "applied")}},
    KindCase{"DEFINE HOUSEHOLD.X AS BEDS > 1", S{"HOUSEHOLD.X expression HOUSEHOLD boolean"},
             S{at("SE_0107", 1, 0, "entities [HOUSEHOLD] and [FACILITY] do not belong to the same branch")}},
    KindCase{"DEFINE FACILITY.X AS AGE + 1", S{"FACILITY.X expression FACILITY integer"},
             S{at("SE_0107", 1, 0, "entities [PERSON] and [FACILITY] do not belong to the same branch")}},
    // RATIO: the auxiliary defines before it, the quotient under its name.
    KindCase{"DEFINE HOUSEHOLD.R AS RATIO OF PERSON.AGE 0:14, 65:HIGHEST",
             S{"PERSON.R_recode recode PERSON boolean", "HOUSEHOLD.R_num value PERSON integer",
               "HOUSEHOLD.R_denum value PERSON integer", "HOUSEHOLD.R expression HOUSEHOLD real",
               "HOUSEHOLD.R ratio PERSON real"}},
    KindCase{"DEFINE HOUSEHOLD.R AS RATIO OF OCC 0:1", S{},
             S{at("SE_0327", 1, 22, "variable [OCC] to be defined must be numeric")}},
    KindCase{"DEFINE HOUSEHOLD.R AS RATIO OF HH_SIZE 0:1", S{},
             S{at("SE_0306", 1, 22, ancestor("HOUSEHOLD", "HOUSEHOLD"))}},
    KindCase{"DEFINE HOUSEHOLD.R AS RATIO OF AGE 0:1, 9:2", S{},
             S{at("SE_0304", 1, 0, "in the RANGE clause of the [R] variable, the minimum value [9.000000] is greater "
                                   "than the maximum value [2.000000]")}},
    // FRACTION: at the numerator's entity when the denominator's lies above it.
    KindCase{"DEFINE REGION.F AS FRACTION NUM PERSON.AGE 15:64 DENOM HH_SIZE 1:HIGHEST",
             S{"PERSON.F_num_recode recode PERSON boolean", "HOUSEHOLD.F_denum_recode recode HOUSEHOLD boolean",
               "REGION.F_num value PERSON integer", "REGION.F_denum value HOUSEHOLD integer",
               "REGION.F expression REGION real", "REGION.F fraction PERSON real"}},
    KindCase{"DEFINE HOUSEHOLD.F AS FRACTION NUM AGE 1:2 DENOM AGE 0:HIGHEST",
             S{"PERSON.F_num_recode recode PERSON boolean", "PERSON.F_denum_recode recode PERSON boolean",
               "HOUSEHOLD.F_num value PERSON integer", "HOUSEHOLD.F_denum value PERSON integer",
               "HOUSEHOLD.F expression HOUSEHOLD real", "HOUSEHOLD.F fraction PERSON real"}},
    KindCase{"DEFINE HOUSEHOLD.F AS FRACTION NUM HH_SIZE 1:2 DENOM OCC 0:1", S{},
             S{at("SE_0306", 1, 35, ancestor("HOUSEHOLD", "HOUSEHOLD"))}},
    KindCase{"DEFINE HOUSEHOLD.F AS FRACTION NUM AGE 1:2 DENOM OCC 0:1", S{},
             S{at("SE_0328", 1, 49, "variable [OCC] to be defined must be numeric")}},
    // INDICATOR: two logical expressions, each read below the DEFINE's entity.
    KindCase{"DEFINE HOUSEHOLD.I AS INDICATOR NUM PERSON.AGE > 15 DENOM PERSON.AGE > 0",
             S{"HOUSEHOLD.I_num value PERSON integer", "HOUSEHOLD.I_denom value PERSON integer",
               "HOUSEHOLD.I expression HOUSEHOLD real", "HOUSEHOLD.I indicator PERSON real"}},
    KindCase{"DEFINE REGION.I AS INDICATOR NUM AGE > 15 DENOM HH_SIZE > 0",
             S{"REGION.I_num value PERSON integer", "REGION.I_denom value HOUSEHOLD integer",
               "REGION.I expression REGION real", "REGION.I indicator PERSON real"}},
    KindCase{"DEFINE HOUSEHOLD.I AS INDICATOR NUM AGE DENOM AGE > 0",
             S{"HOUSEHOLD.I_num value PERSON integer", "HOUSEHOLD.I_denom value PERSON integer",
               "HOUSEHOLD.I expression HOUSEHOLD real", "HOUSEHOLD.I indicator PERSON real"},
             S{at("SE_0330", 1, 0, "the expression in the numerator and denominator must be logical")}},
    KindCase{"DEFINE HOUSEHOLD.I AS INDICATOR NUM HH_SIZE > 1 DENOM HH_SIZE > 0",
             S{"HOUSEHOLD.I_num value HOUSEHOLD integer", "HOUSEHOLD.I_denom value HOUSEHOLD integer",
               "HOUSEHOLD.I expression HOUSEHOLD real", "HOUSEHOLD.I indicator HOUSEHOLD real"},
             S{at("SE_0331", 1, 0, "define entity [HOUSEHOLD] is not an ancestor of numerator entity [HOUSEHOLD]"),
               at("SE_0332", 1, 0, "define entity [HOUSEHOLD] is not an ancestor of denominator entity [HOUSEHOLD]")}},
    // A side that reads no variable has no entity below the DEFINE's.
    KindCase{"DEFINE HOUSEHOLD.I AS INDICATOR NUM 1 = 1 DENOM AGE > 0",
             S{"HOUSEHOLD.I_num value HOUSEHOLD integer", "HOUSEHOLD.I_denom value PERSON integer",
               "HOUSEHOLD.I expression HOUSEHOLD real", "HOUSEHOLD.I indicator HOUSEHOLD real"},
             S{at("SE_0331", 1, 0, "define entity [HOUSEHOLD] is not an ancestor of numerator entity [HOUSEHOLD]")}},
    // RECODE: at its own entity, of a variable there or above.
    KindCase{"DEFINE PERSON.G AS RECODE HH_SIZE (1:2 -> 1) ELSE 2 DEFINE PERSON.B AS RECODE AGE 1 -> TRUE",
             S{"PERSON.G recode PERSON integer", "PERSON.B recode PERSON boolean"}},
    KindCase{"DEFINE HOUSEHOLD.X AS RECODE PERSON.AGE (1 -> 1)", S{},
             S{at("SE_0306", 1, 29, ancestor("PERSON", "HOUSEHOLD"))}},
    // SWITCH: at the deepest entity read, never above its own.
    KindCase{"DEFINE PERSON.S AS SWITCH CASE AGE > 64 ASSIGN 3 CASE AGE > 14 ASSIGN 2 ELSE 1",
             S{"PERSON.S switch PERSON integer"}},
    KindCase{"DEFINE PERSON.S AS SWITCH CASE HH_SIZE > 4 ASSIGN 1.5 ELSE 0.5 DEFINE PERSON.K AS SWITCH CASE TRUE "
             "ASSIGN \"k\"",
             S{"PERSON.S switch PERSON real", "PERSON.K switch PERSON string"}, S{},
             S{at("SW_0120", 1, 109, "the SIZE clause for the type STRING [K] variable was not informed. Default [64] "
                                    "applied")}},
    KindCase{"DEFINE HOUSEHOLD.S AS SWITCH CASE AGE > 64 ASSIGN 1 ELSE HH_SIZE", S{"HOUSEHOLD.S switch PERSON integer"},
             S{}, S{at("SW_0600", 1, 0, "[PERSON] entity in the expression has to be at the same level or belong to an "
                                        "ancestor of [HOUSEHOLD]")}},
    KindCase{"DEFINE PERSON.S AS SWITCH CASE AGE ASSIGN 1", S{},
             S{at("SE_0324", 1, 26,
                  "the expression in the CASE clause must return a boolean value (TRUE or FALSE)")}}));

// --- the objects in detail ---

TEST(DefineKinds, Fields) {
  auto dictionary = vqlc::testDictionary();
  TQelEntity* household = dictionary->findEntity("HOUSEHOLD");
  TQelEntity* person = dictionary->findEntity("PERSON");
  TQelVariable* age = dictionary->findVariable("PERSON.AGE");
  Defines d(dictionary.get(),
            "DEFINE HOUSEHOLD.N AS COUNT PERSON DEFINE PERSON.K AS NUMBER OF HOUSEHOLD DEFINE HOUSEHOLD.S AS SUM AGE "
            "DEFINE PERSON.R AS RANDOM 7 DEFINE HOUSEHOLD.X AS AGE + HH_SIZE DEFINE HOUSEHOLD.M AS MAXIMUM AGE");
  ASSERT_EQ(d.defines.size(), 6u);
  EXPECT_EQ(d.defines[0]->entities, (std::set<TQelEntity*>{household, person}));
  EXPECT_TRUE(d.defines[0]->variables.empty());
  EXPECT_EQ(static_cast<TQelDefineNumber*>(d.defines[1])->resetEntity, household);
  auto* sum = static_cast<TQelDefineSum*>(d.defines[2]);
  EXPECT_EQ(sum->sourceVariable, age);
  EXPECT_EQ(sum->variables, (std::set<TQelVariable*>{age}));
  auto* sample = static_cast<TQelDefineSample*>(d.defines[3]);
  EXPECT_TRUE(sample->random);
  EXPECT_EQ(sample->step, 7);
  auto* expression = static_cast<TQelDefineExpression*>(d.defines[4]);
  EXPECT_EQ(vqlc::listing(expression->expression.code), "LOAD_VARIABLE AGE, LOAD_VARIABLE HH_SIZE, ADD");
  EXPECT_EQ(expression->entities, (std::set<TQelEntity*>{household, person}));
  EXPECT_EQ(expression->variables.size(), 2u);
  EXPECT_EQ(d.defines[5]->defineType, DT_MAXIMUM);
  EXPECT_TRUE(age->active());
  EXPECT_TRUE(person->active());
  EXPECT_TRUE(household->active());
  EXPECT_FALSE(dictionary->findEntity("FACILITY")->active());
}

// MEDIAN: an internal one-dimensional table over the variable, named with a counter that starts
// again in every compilation; the pass lists it, the DEFINE only points to it.
TEST(DefineKinds, MedianTables) {
  auto dictionary = vqlc::testDictionary();
  for (int compilation = 0; compilation < 2; ++compilation) {
    Defines d(dictionary.get(), "DEFINE HOUSEHOLD.M AS MEDIAN AGE DEFINE REGION.M AS MEDIAN OF HH_INCOME WEIGHT 2");
    ASSERT_EQ(d.outputs.size(), 2u);
    std::vector<TQelOutputInternal*> tables;
    for (TQelOutput* o : d.outputs) tables.push_back(static_cast<TQelOutputInternal*>(o));
    EXPECT_EQ(tables[0]->name(), "0_define__table_auxiliary");
    EXPECT_EQ(tables[1]->name(), "1_define__table_auxiliary");
    EXPECT_TRUE(tables[0]->internal);
    EXPECT_EQ(tables[0]->dimension(), 1);
    EXPECT_EQ(tables[0]->type(), OT_TABLE);
    EXPECT_EQ(tables[0]->method(), TM_FREQUENCY);
    EXPECT_EQ(tables[0]->lowestLevelEntity(), dictionary->findEntity("PERSON"));
    EXPECT_EQ(tables[0]->variables(), (std::vector<TQelVariable*>{dictionary->findVariable("PERSON.AGE")}));
    EXPECT_EQ(static_cast<TQelDefineMedian*>(d.defines[0])->medianOutput, tables[0]);
    EXPECT_EQ(static_cast<TQelDefineMedian*>(d.defines[1])->medianOutput, tables[1]);
    EXPECT_EQ(tables[1]->weightConstant, 2.0);  // the DEFINE's weight goes to its table
    EXPECT_NE(tables[0]->distribution(), nullptr);
  }
}

// --- finalisation ---

// The weight of a DEFINE that takes one and has none of its own: the RUNDEF weight, then the
// automatic weight (configuration, AUTOWEIGHT, NOWEIGHT) of the source entity or an ancestor.
TEST(DefineFinalize, Weights) {
  auto dictionary = vqlc::testDictionary();
  const std::string defines =
      " DEFINE HOUSEHOLD.N AS COUNT PERSON DEFINE HOUSEHOLD.S AS SUM AGE WEIGHT 3 DEFINE PERSON.K AS NUMBER HOUSEHOLD"
      " DEFINE REGION.A AS AVERAGE HH_SIZE DEFINE CENSUS.C AS COUNT REGION";
  auto weights = [&](const std::string& rundef, size_t errors = 0) {
    Defines d(dictionary.get(), rundef + defines);
    EXPECT_EQ(d.errors().size(), errors) << rundef;
    EXPECT_TRUE(d.warnings().empty()) << rundef;
    S out;
    for (TQelDefine* define : d.defines) {
      if (!define->weightSource)
        out.push_back("-");
      else if (const double* number = std::get_if<double>(&*define->weightSource))
        out.push_back(fmt::format("{}", *number));
      else
        out.push_back(std::get<TQelVariableInternal*>(*define->weightSource)->name());
    }
    return out;
  };
  // The configuration weighs by default; REGION and CENSUS have no weight variable.
  EXPECT_EQ(weights(""), (S{"HH_WEIGHT", "3", "-", "HH_WEIGHT", "-"}));
  EXPECT_EQ(weights("RUNDEF NOWEIGHT"), (S{"-", "3", "-", "-", "-"}));
  EXPECT_EQ(weights("RUNDEF WEIGHT 1.5"), (S{"1.5", "3", "-", "1.5", "1.5"}));
  // Applied also under NOWEIGHT; above its entity it draws SE_0318 (RunWeightChecks).
  EXPECT_EQ(weights("RUNDEF NOWEIGHT WEIGHT HH_WEIGHT", 1), (S{"HH_WEIGHT", "3", "-", "HH_WEIGHT", "HH_WEIGHT"}));
  {
    vqlc::NoAutoWeight off;
    EXPECT_EQ(weights(""), (S{"-", "3", "-", "-", "-"}));
    EXPECT_EQ(weights("RUNDEF AUTOWEIGHT"), (S{"HH_WEIGHT", "3", "-", "HH_WEIGHT", "-"}));
  }
  EXPECT_TRUE(dictionary->findVariable("HOUSEHOLD.HH_WEIGHT")->active());
}

// The RUNDEF weight is compiled as the DEFINE's own WEIGHT would be: a variable below the source
// entity is SE_0318, SDCVAR is the source entity's SDC variable (SE_0108 without one).
TEST(DefineFinalize, RunWeightChecks) {
  auto dictionary = vqlc::testDictionary();
  vqlc::NoAutoWeight off;
  Defines below(dictionary.get(),
                "RUNDEF WEIGHT AGE DEFINE HOUSEHOLD.N AS COUNT PERSON\nDEFINE REGION.S AS SUM HH_SIZE");
  EXPECT_EQ(below.errors(), (S{at("SE_0318", 2, 0, "the WEIGHT variable [AGE] does not belong to an ancestor entity or "
                                                   "to the entity level to be processed")}));
  EXPECT_EQ(vqlc::fields(below.defines[0]), "weight=AGE type=integer");

  Defines sdc(dictionary.get(),
              "RUNDEF WEIGHT SDCVAR DEFINE HOUSEHOLD.N AS COUNT PERSON DEFINE PERSON.K AS NUMBER HOUSEHOLD");
  EXPECT_EQ(sdc.errors(), (S{at("SE_0108", 1, 91, "[PERSON] entity does not have the SDC variable")}));

  auto* person = static_cast<TQelEntityInternal*>(dictionary->findEntity("PERSON"));
  std::shared_ptr<TQelVariable> variable(
      dictionary->createVariable({{"type", std::string("real")}, {"local", 0}}, person));
  variable->setName("person@sdc");
  person->setSdcVariable(variable);
  Defines withSdc(dictionary.get(), "RUNDEF WEIGHT SDCVAR DEFINE HOUSEHOLD.N AS COUNT PERSON");
  EXPECT_TRUE(withSdc.errors().empty());
  EXPECT_EQ(vqlc::fields(withSdc.defines[0]), "weight=person@sdc type=integer");
  EXPECT_TRUE(variable->active());
}

// The RUNDEF filter: copied into a DEFINE without a filter, joined with AND after its own; it
// must be evaluable where the DEFINE is computed (FRACTION: at both counts; SWITCH: at its
// source entity, its own entity when it reads only constants).
TEST(DefineFinalize, RundefFilter) {
  auto dictionary = vqlc::testDictionary();
  TQelEntity* person = dictionary->findEntity("PERSON");
  TQelEntity* household = dictionary->findEntity("HOUSEHOLD");
  Defines d(dictionary.get(),
            "RUNDEF FILTER AGE > 15\nDEFINE HOUSEHOLD.N AS COUNT OF PERSON\nDEFINE HOUSEHOLD.W AS COUNT OF PERSON "
            "FILTER HH_SIZE > 1\nDEFINE PERSON.S AS SWITCH CASE TRUE ASSIGN 1\n"
            "DEFINE HOUSEHOLD.F AS FRACTION NUM AGE 1:2 DENOM AGE 0:9\nDEFINE HOUSEHOLD.K AS SAMPLE SYSTEMATIC 2\n"
            "DEFINE REGION.G AS FRACTION NUM AGE 1:2 DENOM HH_SIZE 0:9\n"
            "DEFINE HOUSEHOLD.L AS COUNT OF PERSON FILTER FALSE\nDEFINE HOUSEHOLD.M AS HH_SIZE + 1 FILTER TRUE");
  TQelDefine* copied = d.find("HOUSEHOLD.N");
  EXPECT_EQ(copied->filterText, "AGE>15");
  EXPECT_EQ(vqlc::listing(copied->filterCode.code), "LOAD_VARIABLE AGE, LDXCL 0, GT");
  EXPECT_TRUE(copied->variables.empty());  // the run's filter reads are not the DEFINE's guards
  TQelDefine* joined = d.find("HOUSEHOLD.W");
  EXPECT_EQ(joined->filterText, "HH_SIZE>1");
  EXPECT_EQ(vqlc::listing(joined->filterCode.code), "LOAD_VARIABLE HH_SIZE, LDXCL 1, GT, LOAD_VARIABLE AGE, LDXCL 0, "
                                                    "GT, AND");
  EXPECT_EQ(joined->filterCode.entities, (std::set<TQelEntity*>{person, household}));
  EXPECT_EQ(joined->filterCode.lowestEntity, person);
  EXPECT_EQ(d.find("PERSON.S")->filterText, "AGE>15");
  EXPECT_EQ(d.find("HOUSEHOLD.F")->filterText, "AGE>15");
  // The counts of a FRACTION carry the filter they evaluate.
  EXPECT_EQ(d.find("HOUSEHOLD.F_num")->filterText, "AGE>15");
  const std::string rundefFilter = "[PERSON] entity in the filter expression in the RUNDEF has to be at the same "
                                   "level or belong to an ancestor of ";
  EXPECT_EQ(d.errors(), (S{at("SE_0350", 6, 0, rundefFilter + "[HOUSEHOLD]"),
                           at("SE_0350", 7, 0, rundefFilter + "[HOUSEHOLD]"),
                           at("SE_0350", 9, 0, rundefFilter + "[HOUSEHOLD]")}));
  EXPECT_TRUE(d.find("HOUSEHOLD.K")->filterText.empty());
  EXPECT_EQ(d.find("HOUSEHOLD.L")->filterText, "FALSE");
}

// FRACTION and INDICATOR count at two entities: the filter must be evaluable at both, and the
// weight (own, RUNDEF or automatic) is read at the upper one, where it serves both counts.
TEST(DefineFinalize, TwoCounts) {
  auto dictionary = vqlc::testDictionary();
  TQelEntity* person = dictionary->findEntity("PERSON");
  person->setWeightVar(dictionary->findVariable("PERSON.AGE"));  // a person weight
  Defines d(dictionary.get(),
            "DEFINE REGION.F AS FRACTION NUM AGE 1:2 DENOM HH_SIZE 1:9\n"
            "DEFINE REGION.I AS INDICATOR NUM AGE > 1 DENOM HH_SIZE > 1\n"
            "DEFINE HOUSEHOLD.P AS INDICATOR NUM AGE > 1 DENOM AGE > 0\n"
            "DEFINE REGION.W AS FRACTION NUM AGE 1:2 DENOM HH_SIZE 1:9 WEIGHT AGE FILTER SEX = 1\n"
            "DEFINE REGION.V AS INDICATOR NUM AGE > 1 DENOM 1 = 1");
  person->setWeightVar(nullptr);
  EXPECT_EQ(vqlc::fields(d.find("REGION.F")), "weight=HH_WEIGHT type=real");
  EXPECT_EQ(vqlc::fields(d.find("REGION.I")), "weight=HH_WEIGHT type=real");
  EXPECT_EQ(vqlc::fields(d.find("HOUSEHOLD.P")), "weight=AGE type=real");
  const std::string below = "the WEIGHT variable [AGE] does not belong to an ancestor entity or to the entity level "
                            "to be processed";
  const std::string filter = "[PERSON] entity in the filter expression has to be at the same level or belong to an "
                             "ancestor of ";
  EXPECT_EQ(d.errors(), (S{at("SE_0318", 4, 0, below), at("SE_0360", 4, 0, filter + "[HOUSEHOLD]"),
                           at("SE_0332", 5, 0, "define entity [REGION] is not an ancestor of denominator entity "
                                               "[REGION]")}));
  // The counts of a side that reads no variable run at the DEFINE's own records: the weight too.
  EXPECT_EQ(vqlc::fields(d.find("REGION.V")), "type=real");

  Defines run(dictionary.get(), "RUNDEF FILTER AGE > 1 WEIGHT AGE DEFINE REGION.I AS INDICATOR NUM AGE > 1 DENOM "
                                "HH_SIZE > 1");
  EXPECT_EQ(run.errors(), (S{at("SE_0318", 1, 33, below),
                             at("SE_0350", 1, 33, "[PERSON] entity in the filter expression in the RUNDEF has to be at "
                                                  "the same level or belong to an ancestor of [HOUSEHOLD]")}));
}

// A boolean DEFINE ranges over 0 and 1; a RANGE of its own is dropped with SW_0050.
TEST(DefineFinalize, BooleanRange) {
  auto dictionary = vqlc::testDictionary();
  Defines d(dictionary.get(), "DEFINE PERSON.A AS AGE > 5 DEFINE PERSON.B AS AGE > 5 RANGE 3:4 DEFINE PERSON.C AS 1 "
                              "TYPE BOOL");
  EXPECT_EQ(vqlc::fields(d.defines[0]), "ranges=0:1 type=boolean");
  EXPECT_EQ(vqlc::fields(d.defines[1]), "ranges=0:1 type=boolean");
  EXPECT_EQ(vqlc::fields(d.defines[2]), "ranges=0:1 type=boolean");
  EXPECT_EQ(d.warnings(), (S{at("SW_0050", 1, 94, "[RANGE] clause cannot be used for type BOOL variables in the "
                                                  "definition of [B]. Discarded")}));
}

// The auxiliary COUNTs of a weighted RATIO, FRACTION or INDICATOR are real; they carry the
// DEFINE's weight and filter.
TEST(DefineFinalize, AuxiliaryCounts) {
  auto dictionary = vqlc::testDictionary();
  vqlc::NoAutoWeight off;
  Defines d(dictionary.get(),
            "DEFINE HOUSEHOLD.R AS RATIO OF AGE 0:14 DEFINE HOUSEHOLD.W AS RATIO OF AGE 0:14 WEIGHT HH_WEIGHT "
            "DEFINE HOUSEHOLD.I AS INDICATOR NUM AGE > 1 DENOM AGE > 0 WEIGHT 0.5 FILTER SEX = 1");
  EXPECT_EQ(d.find("HOUSEHOLD.R_num")->typeName(), "integer");
  EXPECT_EQ(d.find("HOUSEHOLD.R_denum")->typeName(), "integer");
  EXPECT_EQ(vqlc::fields(d.find("HOUSEHOLD.W_num")), "weight=HH_WEIGHT type=real");
  EXPECT_EQ(vqlc::fields(d.find("HOUSEHOLD.W_denum")), "weight=HH_WEIGHT type=real");
  EXPECT_EQ(vqlc::fields(d.find("HOUSEHOLD.I_num")), "filter=SEX=1 weight=0.5 type=real");
  EXPECT_EQ(vqlc::listing(d.find("HOUSEHOLD.I_num")->filterCode.code),
            "LOAD_VARIABLE AGE, LDXCL 2, GT, LOAD_VARIABLE SEX, LDXCL 4, EQ, AND");
  EXPECT_TRUE(d.errors().empty());
  // RATIO's constant 0 (the quotient's guard) follows the program's own.
  EXPECT_EQ(vqlc::constants(d.fx.parser.constants()), (S{"1:0", "1:0", "1:1", "1:0", "1:1", "1:0"}));
}

// --- RECODE ---

struct RecodeCase {
  std::string program;
  std::string items;  // "-" when no DEFINE was made
  S errors = {};
  S warnings = {};
};

// Items as "R low:high=out", "S value=out", "T text=out", "E=out"; a truth output as T/F.
std::string items(TQelDefineRecode* recode) {
  std::string out;
  for (const TQelRecodeItem* item : recode->items) {
    const std::string output = item->output.tag == TQelRecodeOutput::TRUTH ? (item->output.value ? "T" : "F")
                                                                            : fmt::format("{}", item->output.value);
    std::string word;
    if (item->itemKind == TQelRecodeItem::RANGE)
      word = fmt::format("R {}:{}={}", item->low.number(), item->high.number(), output);
    else if (item->itemKind == TQelRecodeItem::ELSE)
      word = "E=" + output;
    else if (recode->sourceVariable->type() == VT_STRING)
      word = fmt::format("T {}={}", item->low.text(), output);
    else
      word = fmt::format("S {}={}", item->low.number(), output);
    if (item->state == VS_MISSING) word += item == recode->missingItem ? " missing" : " missing (unused)";
    if (item->state == VS_NOTAPP) word += item == recode->notapplItem ? " notappl" : " notappl (unused)";
    out += (out.empty() ? "" : ", ") + word;
  }
  return out;
}

TEST(DefineRecode, Items) {
  auto dictionary = vqlc::testDictionary();
  dictionary->findVariable("PERSON.AGE")->setMissing(std::nullopt);
  dictionary->findVariable("PERSON.SEX")->setMissing(99);
  dictionary->findVariable("PERSON.SEX")->setNotapp(98);
  const std::string overlap = "the [1] and [2] sets overlap in the RECODE definition";
  const RecodeCase cases[] = {
      {"AGE (0:14 -> 1) (15:64 -> 2) (65:HIGHEST -> 3) ELSE 9",
       "R 0:14=1, R 15:64=2, R 65:9.223372036854776e+18=3, E=9"},
      {"AGE 1, 2, 5:9 -> 3 LOWEST:-1 -> 4", "S 1=3, S 2=3, R 5:9=3, R -9.223372036854776e+18:-1=4"},
      {"AGE (-5:0 -> 1) 7 8 -> 2", "R -5:0=1, S 7=2, S 8=2"},
      // Overlaps warn; the DEFINE is made and the first item that holds a value decides it.
      {"AGE (0:10 -> 1) (10:20 -> 2)", "R 0:10=1, R 10:20=2", S{}, S{at("SW_0040", 1, 19, overlap)}},
      {"AGE (0:10 -> 1) (11:20 -> 2)", "R 0:10=1, R 11:20=2"},
      {"AGE (0:10 -> 1) (5 -> 2)", "R 0:10=1, S 5=2", S{}, S{at("SW_0040", 1, 19, overlap)}},
      {"AGE (5 -> 2) (0:10 -> 1)", "S 5=2, R 0:10=1", S{}, S{at("SW_0040", 1, 19, overlap)}},
      {"AGE (5:20 -> 1) (1:10 -> 2)", "R 5:20=1, R 1:10=2", S{}, S{at("SW_0040", 1, 19, overlap)}},
      {"AGE (1:10 -> 1) (5:20 -> 2) 30 -> 3 30 -> 4", "R 1:10=1, R 5:20=2, S 30=3, S 30=4", S{},
       S{at("SW_0040", 1, 19, overlap)}},
      {"AGE (10:5 -> 1)", "-",
       S{at("SE_0311", 1, 19, "[10.000000] minimum value greater than the [5.000000] maximum value while recoding the "
                              "[AGE] variable")}},
      // Texts.
      {"OCC \"M\" -> 1 \"F\" -> 2 ELSE 0", "T M=1, T F=2, E=0"},
      {"OCC \"M\" -> 1 1 -> 1", "-", S{at("SE_0310", 1, 19, "recoded variable [OCC] cannot have values defined as "
                                                             "LOWEST or HIGHEST")}},
      {"AGE \"M\" -> 1", "-", S{at("SE_0312", 1, 19, "[\"M\"] alphabetic value not allowed in the recode of a numeric "
                                                      "variable [AGE]")}},
      {"OCC \"" + std::string(512, 'x') + "\" -> 1", "-",
       S{at("SE_1000", 1, 19, "the RECODE text [xxxxxxxxxxxxxxxxxxxx...] of the [OCC] variable is longer than 511 "
                              "bytes")}},
      {"OCC \"" + std::string(511, 'x') + "\" -> 1", "T " + std::string(511, 'x') + "=1"},
      // The missing and not-applicable codes of the source.
      {"AGE MISSING -> 9 1 -> 1", "S 1=1",
       S{at("SE_0334", 1, 49, "if the RECODE uses the MISSING option then the MISSING value must be informed")}},
      {"SEX MISSING -> 9 NOTAPP -> 8 1 -> 1", "S 99=9 missing, S 98=8 notappl, S 1=1"},
      // The state decides: a value or range that holds a code does not overlap that state's item;
      // a repeated item of one state does, and the first decides.
      {"SEX (90:99 -> 1) MISSING -> 9", "R 90:99=1, S 99=9 missing"},
      {"SEX (0:HIGHEST -> 1) NOTAPP -> 8 MISSING -> 9 98 -> 2",
       "R 0:9.223372036854776e+18=1, S 98=8 notappl, S 99=9 missing, S 98=2", S{},
       S{at("SW_0040", 1, 19, "the [1] and [4] sets overlap in the RECODE definition")}},
      {"SEX MISSING -> 8 NOTAPP -> 8 (1:5 -> 1) MISSING -> 9",
       "S 99=8 missing, S 98=8 notappl, R 1:5=1, S 99=9 missing (unused)", S{},
       S{at("SW_0040", 1, 19, "the [1] and [4] sets overlap in the RECODE definition")}},
      // The recoded values must suit the type.
      {"AGE (1:5 -> TRUE) ELSE FALSE", "R 1:5=T, E=F"},
      {"AGE (1:5 -> TRUE) ELSE 0", "R 1:5=T, E=0",
       S{at("SE_0305", 1, 19, "recoded value type is not compatible with the [G] variable type")}},
      {"AGE 1 -> 1 TYPE BOOL", "S 1=1",
       S{at("SE_0305", 1, 19, "recoded value type is not compatible with the [G] variable type")}},
  };
  for (const RecodeCase& c : cases) {
    Defines d(dictionary.get(), "DEFINE PERSON.G AS RECODE " + c.program);
    auto* recode = d.defines.empty() ? nullptr : static_cast<TQelDefineRecode*>(d.defines.back());
    EXPECT_EQ(recode ? items(recode) : "-", c.items) << c.program;
    EXPECT_EQ(d.errors(), c.errors) << c.program;
    EXPECT_EQ(d.warnings(), c.warnings) << c.program;
  }
}

TEST(DefineRecode, SourceAndChecks) {
  auto dictionary = vqlc::testDictionary();
  dictionary->findVariable("PERSON.SEX")->setMissing(99);
  Defines d(dictionary.get(), "DEFINE PERSON.G AS RECODE HOUSEHOLD.HH_SIZE 1 -> 1 DEFINE PERSON.M AS RECODE SEX "
                              "MISSING -> 1 ELSE 0");
  auto* g = static_cast<TQelDefineRecode*>(d.defines[0]);
  EXPECT_EQ(g->sourceVariable, dictionary->findVariable("HOUSEHOLD.HH_SIZE"));
  EXPECT_EQ(g->variables, (std::set<TQelVariable*>{g->sourceVariable}));
  EXPECT_TRUE(g->sourceVariable->active());
  EXPECT_TRUE(g->define());
  EXPECT_EQ(d.defines[1]->skipMvNames, (TQelNameSet{"SEX"}));
  EXPECT_TRUE(d.defines[1]->skipNaNames.empty());
}

// --- SWITCH ---

TEST(DefineSwitch, Items) {
  auto dictionary = vqlc::testDictionary();
  TQelEntity* person = dictionary->findEntity("PERSON");
  TQelEntity* household = dictionary->findEntity("HOUSEHOLD");
  Defines d(dictionary.get(),
            "DEFINE PERSON.S AS SWITCH CASE MISSING(AGE) OR NOTAPP(SEX) ASSIGN HH_SIZE CASE AGE > 14 ASSIGN 2 ELSE 1");
  ASSERT_EQ(d.defines.size(), 1u);
  auto* s = static_cast<TQelDefineSwitch*>(d.defines[0]);
  ASSERT_EQ(s->switchItems.size(), 3u);
  const TQelSwitchItem& first = s->switchItems[0];
  EXPECT_EQ(first.switchKind, TQelSwitchItem::CASE);
  EXPECT_EQ(first.skipMvNames, (TQelNameSet{"AGE"}));
  EXPECT_EQ(first.skipNaNames, (TQelNameSet{"SEX"}));
  EXPECT_EQ(first.condition.lowestEntity, person);
  EXPECT_EQ(first.value.lowestEntity, household);
  EXPECT_EQ(vqlc::listing(s->switchItems[1].condition.code), "LOAD_VARIABLE AGE, LDXCL 0, GT");
  EXPECT_EQ(s->switchItems[2].switchKind, TQelSwitchItem::ELSE);
  EXPECT_TRUE(s->switchItems[2].condition.empty());
  EXPECT_EQ(s->switchItems[2].value.lowestEntity, person);  // a constant: the DEFINE's own entity
  EXPECT_EQ(s->entities, (std::set<TQelEntity*>{person, household}));
  EXPECT_EQ(s->typeName(), "integer");
}

// --- names ---

TEST(DefineNames, VariableTable) {
  auto dictionary = vqlc::testDictionary();
  Defines d(dictionary.get(),
            "DEFINE PERSON.X AS 1 ALIAS EDAD DEFINE REG.Y AS 2 ALIAS YY "
            "DEFINE HOUSEHOLD.R AS RATIO OF AGE 0:14 ALIAS KIDS DEFINE HOUSEHOLD.Z AS R * 2");
  TQelDefine* x = d.find("PERSON.X");
  EXPECT_EQ(d.named("PERSON.X"), x);
  EXPECT_EQ(d.named("x"), x);
  EXPECT_EQ(d.named("EDAD"), x);
  EXPECT_EQ(d.named("person.edad"), x);
  // Written with the entity's alias: both spellings.
  TQelDefine* y = d.find("REGION.Y");
  EXPECT_EQ(d.named("REG.Y"), y);
  EXPECT_EQ(d.named("REGION.Y"), y);
  EXPECT_EQ(d.named("REG.YY"), y);
  EXPECT_EQ(d.named("REGION.YY"), y);
  // RATIO: its names stand for the quotient, which computes the value; the auxiliaries have their own.
  ASSERT_EQ(d.defines.size(), 8u);  // X, Y, R_recode, R_num, R_denum, the quotient, R, Z
  TQelDefine* quotient = d.defines[5];
  EXPECT_EQ(qel::getDefineType(quotient), "expression");
  for (const char* name : {"R", "HOUSEHOLD.R", "KIDS", "HOUSEHOLD.KIDS"}) EXPECT_EQ(d.named(name), quotient) << name;
  EXPECT_EQ(d.named("R_num"), d.find("HOUSEHOLD.R_num"));
  EXPECT_EQ(d.named("PERSON.R_recode"), d.find("PERSON.R_recode"));
  auto* z = static_cast<TQelDefineExpression*>(d.find("HOUSEHOLD.Z"));
  EXPECT_EQ(z->expression.code[1], reinterpret_cast<int64_t>(static_cast<TQelVariable*>(quotient)));
  EXPECT_TRUE(d.errors().empty());
}

// --- whole compilations ---

// Tables read DEFINE variables; MEDIAN tables come first among the outputs; a failed compilation
// keeps nothing (the memory check sees every object freed).
TEST(DefineCompilation, ThroughTheDriver) {
  auto dictionary = vqlc::testDictionary();
  vqlc::Compiled ok(dictionary.get(),
                    "DEFINE HOUSEHOLD.N AS COUNT PERSON DEFINE HOUSEHOLD.M AS MEDIAN AGE\n"
                    "DEFINE HOUSEHOLD.R AS RATIO OF AGE 0:14 ALIAS KIDS\n"
                    "FREQUENCY HOUSEHOLD.N BY M AVERAGE OF KIDS BY N");
  EXPECT_TRUE(ok.errorLines().empty());
  std::vector<TQelOutput*>& outputs = ok.compiler.outputs();
  ASSERT_EQ(outputs.size(), 3u);
  EXPECT_EQ(outputs[0]->name(), "0_define__table_auxiliary");
  auto* frequency = static_cast<TQelOutputInternal*>(outputs[1]);
  EXPECT_EQ(frequency->variables()[0], ok.compiler.defines()[0]);
  EXPECT_EQ(frequency->lowestLevelEntity(), dictionary->findEntity("HOUSEHOLD"));
  ASSERT_EQ(ok.compiler.defines().size(), 7u);
  EXPECT_EQ(static_cast<TQelOutputInternal*>(outputs[2])->variable0(), ok.compiler.defines()[5]);  // the quotient

  vqlc::Compiled failed(dictionary.get(),
                        "DEFINE HOUSEHOLD.M AS MEDIAN AGE DEFINE HOUSEHOLD.R AS RATIO OF AGE 0:14\n"
                        "DEFINE HOUSEHOLD.I AS INDICATOR NUM 1 = 1 DENOM AGE > 1\nFREQUENCY HOUSEHOLD.M");
  EXPECT_EQ(failed.errorLines().size(), 1u);
  EXPECT_TRUE(failed.compiler.outputs().empty());
  EXPECT_TRUE(failed.compiler.defines().empty());
}

// A number that its type cannot hold is a compile error at the number, whichever pass meets it;
// it ends that pass, and nothing stays behind.
TEST(DefineCompilation, NumberOutOfRange) {
  auto dictionary = vqlc::testDictionary();
  const std::string huge = "9" + std::string(400, '0') + ".5";  // beyond a double
  struct Case {
    std::string program;
    int column;
    std::string number;
  };
  const Case cases[] = {
      {"RUNDEF FILTER AGE > 99999999999999999999999 FREQUENCY PERSON.SEX", 20, "99999999999999999999999"},
      {"DEFINE HOUSEHOLD.M AS MEDIAN AGE SIZE 99999999999", 38, "99999999999"},
      {"DEFINE PERSON.X AS AGE * " + huge, 25, huge},
      {"FREQUENCY PERSON.SEX DECIMALS 2147483648", 30, "2147483648"},
      {"TABLE t FREQUENCY PERSON.SEX TABLE u TABOP t * 4294967296", 47, "4294967296"},
  };
  for (const Case& c : cases) {
    vqlc::Compiled compiled(dictionary.get(), c.program);
    EXPECT_EQ(compiled.errorLines(), S{at("SE_1000", 1, c.column, "number [" + c.number + "] is out of range")})
        << c.program;
    EXPECT_TRUE(compiled.compiler.outputs().empty()) << c.program;
    EXPECT_TRUE(compiled.compiler.defines().empty()) << c.program;
    EXPECT_EQ(compiled.compiler.constants(), nullptr) << c.program;
  }
}

}  // namespace
