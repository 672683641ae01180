/*
 * Pins the error and warning tables to a row-by-row copy and tests how messages are built from
 * them. Each row pairs an enumerator, whose value is the row id, with a code name, a translation
 * key and an English pattern; errorInfo and warningInfo return the code name, the pattern in the
 * current language and the English one. formatError and formatWarning format the translated
 * pattern with the arguments and switch to the English pattern when the translated one formats to
 * itself, reporting a formatting failure as qel::exception. The tables are global and mutable, and
 * looking up an absent row can add an empty one, so each test sets them up itself: most refill
 * them through a locale helper, and one clears them.
 */
#include <gtest/gtest.h>

#include "foundation/error_codes.h"
#include "foundation/exception.h"
#include "locale_helpers.h"

namespace {

// One expected row. id is the enumerator's value, which is the row's position, not the number
// inside the code name.
struct Row {
  int id;
  const char* codeName;
  const char* key;  // null: no key, translated text "{}"
  // The English pattern; each {} is a field filled by one argument, in order.
  const char* english;
};

// A copy of the published code tables, row for row.
const Row kErrors[] = {
    {0, "SE_0000", nullptr, "Internal error {}"},
    {1, "SE_0010", "compiler.options.filter-type-mistmatch", "the result of a FILTER expression must be a boolean value (TRUE or FALSE)"},
    {2, "SE_0011", "compiler.options.rundef.filter-type-mistmatch", "the result of a FILTER expression [{}] must be a boolean value (TRUE or FALSE)"},
    {3, "SE_0001", "parser.mismatched.input", "input parameter incompatibility [{}] args [{}]"},
    {4, "SE_0002", "parser.unwanted.token", "undesirable symbol [{}], expected [{}]"},
    {5, "SE_0003", "parser.mismatched.at", "parameter incompatibility, expecting [{}] got [{}]"},
    {6, "SE_0004", "parser.not.viable.alternative", "there is no viable alternative at symbol [{}]"},
    {7, "SE_0020", "entity.file.not-found", "the pointer file for the [{}] entity not found [{}]"},
    {8, "SE_0025", "file.not-found", "file [{}] not found"},
    {9, "SE_0100", "compiler.variable.not-found", "variable [{}] not found"},
    {10, "SE_0101", "compiler.entity.not-found", "entity [{}] not found"},
    {11, "SE_0102", "compiler.output.duplicated", "duplicated output name [{}]"},
    {12, "SE_0103", "compiler.entity.ambiguous", "ambiguity between [{}] and [{}] entities"},
    {13, "SE_0104", "compiler.symbol.not-found", "symbol [{}] not found"},
    {14, "SE_0105", "compiler.variable.ambiguous", "ambiguity using [{}] variable: there are [{}] possible alternatives"},
    {15, "SE_0106", "compiler.expression.incompatible-operands", "incompatible operands [{}]"},
    {16, "SE_0107", "compiler.different.branches", "entities [{}] and [{}] do not belong to the same branch"},
    {17, "SE_0108", "sdc.entity.no-support", "[{}] entity does not have the SDC variable"},
    {18, "SE_0109", "expression.substr.invalid-type", "numeric variable used in a SUBSTR function"},
    {19, "SE_0110", "expression.substr.invalid-start-position", "invalid start position [{}] in the SUBSTR function"},
    {20, "SE_0111", "expression.substr.invalid-size", "invalid size [{}] in the SUBSTR function"},
    {21, "SE_0112", "areabreak.does-not-exist-anymore", "the AREABREAK option does not exist anymore. Use the entity as the first dimension of the table"},
    {22, "SE_0113", "expression.invalid.type", "invalid expression type [{}]"},
    {23, "SE_0114", "compiler.output.not-found", "output [{}] not found"},
    {24, "SE_0200", "table.weight.for-arealist-not-acceptable", "the WEIGHT or TALLY clauses are not allowed in the AREALIST command"},
    {25, "SE_0201", "table.avg-like.non-numeric-variable", "variable [{}] in the {} command must be numeric"},
    {26, "SE_0202", "table.arealist.entity-not-selectable", "the [{}] entity in an AREALIST command must be selectable"},
    {27, "SE_0203", "table.quantile.clases-invalid", "invalid number of clases [{}] in the {} command"},
    {28, "SE_0204", "table.dimension.invalid", "invalid number of dimensions [{}] in the [{}] command"},
    {29, "SE_0205", "table.tablist.max-dimension", "exceeded the maximum number of dimensions of a table in a TABLIST [{}] command. The table has [{}] dimensions"},
    {30, "SE_0206", "table.arealist.not-supported", "variable [{}] belonging to a subordinate entity is not allowed in an arealist. Instead, write a previous table command such as tab1 <- freq [{}] to get the variable´s frequency and use the table´s name in the arealist"},
    {31, "SE_0207", "table.arealist.invalid-dimension", "invalid dimension [{}] in table [{}] for arealist"},
    {32, "SE_0208", "table.arealist.duplicate-variable", "variable [{}] is already in the arealist"},
    {33, "SE_0209", "table.arealist.duplicate-table", "table [{}] is already in the arealist"},
    {34, "SE_0210", "table.weight.not-acceptable", "the WEIGHT or TALLY clauses are not allowed in this command"},
    {35, "SE_0217", "table.weight-tally.non-numeric", "the WEIGHT or TALLY variable [{}] is non numeric"},
    {36, "SE_0220", "table.sort.not-acceptable", "the SORT clause is not allowed in this command"},
    {37, "SE_0225", "table.entityName.not-acceptable", "cannot use an entity name as a WEIGHT"},
    {38, "SE_0230", "table.name.not-entity-or-variable", "[{}] in the WEIGHT or TALLY clause is not an entity or variable"},
    {39, "SE_0235", "table.entity.not-ancestor", "[{}] entity is not an ancestor of [{}]"},
    {40, "SE_0240", "table.rundef.filter.not-ancestor", "[{}] entity  in the RUNDEF filter is not an ancestor of [{}]"},
    {41, "SE_0241", "table.variable.non-numeric", "variable [{}] for this operation must be numeric"},
    {42, "SE_0242", "table.variable.not-same-branch", "variables [{}] and [{}] do not belong to the same branch"},
    {43, "SE_0245", "table.arealist.not-table", "the table method used in table [{}] is not allowed in an AREALIST"},
    {44, "SE_0246", "table.tabop.not-table", "the table method used in table [{}] is not allowed in a TABOP"},
    {45, "SE_0247", "table.tablist.not-table", "the table method used in table [{}] is not allowed in a TABLIST"},
    {46, "SE_0250", "table.tabop.different-dimensions", "improper table operation using tables with different dimensions"},
    {47, "SE_0255", "table.arealist.sort.variable-not-found", "variable [{}] to be sorted does not exist in the arealist"},
    {48, "SE_0256", "table.arealist.sort.table-not-found", "table [{}] to be sorted does not exist in the arealist"},
    {49, "SE_0260", "table.arealist.sort.value-needed", "to sort an arealist by a table column you need to specify which column"},
    {50, "SE_0300", "define.like.variable-does-not-exist", "[{}] variable in the LIKE clause not found"},
    {51, "SE_0301", "define.like.variable-same-name.defined", "like variable points to the same defined variable"},
    {52, "SE_0302", "define.size.cannot-be-negative", "the {} clause cannot have a negative or zero value [{}]"},
    {53, "SE_0303", "define.type.invalid-type-for-the-define", "invalid option TYPE [{}] for this kind of define"},
    {54, "SE_0304", "define.range.min-greater-than-max", "in the RANGE clause of the [{}] variable, the minimum value [{}] is greater than the maximum value [{}]"},
    {55, "SE_0305", "define.recode.recoded-value-inconsistent-with-defined-variable-type", "recoded value type is not compatible with the [{}] variable type"},
    {56, "SE_0306", "define.entity.not-ancestor", "[{}] entity is not an ancestor of [{}]"},
    {57, "SE_0308", "define.expression.type-mistmatch", "incompatible expression type and the explicit type defined for the variable (they should be both numeric, string or bool)"},
    {58, "SE_0309", "define.min-max.outside-integer-scope", "minimum or maximum value outside the limits of an integer value for the [{}] define"},
    {59, "SE_0310", "define.recode.cannot-have-lowest-highest-number-from-string-variable", "recoded variable [{}] cannot have values defined as LOWEST or HIGHEST"},
    {60, "SE_0311", "define.recode.min-greater-than-max", "[{}] minimum value greater than the [{}] maximum value while recoding the [{}] variable"},
    {61, "SE_0312", "define.recode.cannot-have-stringtext-from-numeric-variable", "[{}] alphabetic value not allowed in the recode of a numeric variable [{}]"},
    {62, "SE_0313", "define.range.range-value-inconsistent-with-defined-variable-type", "minimum [{}] or maximum [{}] value in the [{}] range is not compatible with variable [{}] type"},
    {63, "SE_0314", "define.alias.already-exists_inDictionary", "the ALIAS [{}] already exists in the dictionary, or in a previous variable definition"},
    {64, "SE_0315", "define.save.no-range", "the SAVE clause for the {} variable needs a RANGE definition"},
    {65, "SE_0316", "define.sampleLimit.cannot-be-negative", "the sample limit [{}] has to be greater than zero"},
    {66, "SE_0317", "define.weight.non-numeric", "the WEIGHT variable [{}] is non numeric"},
    {67, "SE_0318", "define.weight.entity-not-acceptable", "the WEIGHT variable [{}] does not belong to an ancestor entity or to the entity level to be processed"},
    {68, "SE_0319", "define.variable.non-numeric", "variable [{}] to be defined must be numeric"},
    {69, "SE_0320", "define.tally.not.accepted.anymore.use.sum", "the TALLY clause is deprecated in the DEFINE, use define SUM instead"},
    {70, "SE_0321", "define.option_group.is_entity_name", "group name [{}] already exists as an entity"},
    {71, "SE_0322", "define.option_group.is_variable_name", "group name [{}] already exists as a variable"},
    {72, "SE_0323", "define.option_group.is_define_name", "group name [{}] is already used in a previous define"},
    {73, "SE_0324", "define.switch.type-not-boolean", "the expression in the CASE clause must return a boolean value (TRUE or FALSE)"},
    {74, "SE_0325", "define.switch.different.assign.types", "the ASSIGN clauses with inconsistent types between themselves"},
    {75, "SE_0326", "define.switch.assign_type.different.from.define_type", "type of the ASSIGN expression inconsistent with the defined type"},
    {76, "SE_0327", "define.ratio-not-numeric", "variable [{}] to be defined must be numeric"},
    {77, "SE_0328", "define.fraction-not-numeric", "variable [{}] to be defined must be numeric"},
    {78, "SE_0330", "define.indicator-not-logical", "the expression in the numerator and denominator must be logical"},
    {79, "SE_0331", "define.indicator.num-not-ancestor", "define entity [{}] is not an ancestor of numerator entity [{}]"},
    {80, "SE_0332", "define.indicator.denom-not-ancestor", "define entity [{}] is not an ancestor of denominator entity [{}]"},
    {81, "SE_0333", "compiler.variable.already-exists", "variable [{}] already exists"},
    {82, "SE_0334", "variable.no.missing", "if the RECODE uses the MISSING option then the MISSING value must be informed"},
    {83, "SE_0335", "variable.no.notappl", "if the RECODE uses the NOTAPPL option then the NOTAPPL value must be informed"},
    {84, "SE_0336", "define.save.unable", "unable to save DEFINE command, database must be in QXDB format"},
    {85, "SE_0350", "define.rundef_filter_expression.not-ancestor", "[{}] entity in the filter expression in the RUNDEF has to be at the same level or belong to an ancestor of [{}]"},
    {86, "SE_0360", "define.filter-expression.not-ancestor", "[{}] entity in the filter expression has to be at the same level or belong to an ancestor of [{}]"},
    {87, "SE_0370", "define.concat.not-string", "[{}] variable in the CONCAT expression has to be alphanumeric"},
    {88, "SE_0411", "compiler.options.rundef.selection-type-mistmatch", "the result of a SELECTION expression [{}] must be a boolean value (TRUE or FALSE)"},
    {89, "SE_0500", "creation.runtime.check-sequence", "input file is out of order"},
    {90, "SE_0601", "consistency.unknown-extension", "unknown extension"},
    {91, "SE_0602", "consistency.none", "no inconsistencies found"},
    {92, "SE_0603", "consistency.errors", "inconsistencies found [{}]"},
    {93, "SE_0605", "consistency.unknown-variable-format", "unknown variable format [{}]"},
    {94, "SE_0606", "consistency.different-sizes", "different sizes [{}]"},
    {95, "SE_0801", "execute.param.not-found", "the batch gives no value for [{}], which the program [{}] uses"},
    {96, "SE_0900", "runtime.error", "Runtime error: {}"},
    {97, "SE_1000", "xx.yy", "{}"},
    {98, "SE_1001", "lookup.not-found", "invalid lookup name, variable is [{}], lookup is [{}]"},
    {99, "SE_1003", "dictionary.file.not-found", "dictionary file [{}] not found"},
    {100, "SE_1004", "entity.file.not-found", "entity [{}] file [{}] not found"},
    {101, "SE_1005", "dataset.already-register", "dataset type [{}] already registered"},
    {102, "SE_1006", "dataset.no-found", "dataset type [{}] not found"},
    {103, "SE_1007", "datasource.already-register", "datasource type [{}] already registered"},
    {104, "SE_1008", "datasource.no-found", "datasource type [{}] not found"},
    {105, "SE_1010", "datasource.field.not-found", "datasource field not found for variable [{}]"},
    {106, "SE_1011", "sdc.processor.already-register", "sdc processor [{}] already registered"},
    {107, "SE_1012", "sdc.processor.no-found", "sdc processor [{}] not found"},
    {108, "SE_1015", "runtime.invalid.column.name", "invalid column name [{}] in entity [{}]"},
    {109, "SE_1016", "dictionary.invalid.type", "invalid dictionary type [{}]"},
    {110, "SE_1017", "file.already.exists", "file [{}] already exists"},
    {111, "SE_1018", "exporter.already-register", "exporter type [{}] already registered"},
    {112, "SE_1019", "exporter.no-found", "exporter type [{}] not found"},
    {113, "SE_1020", "exporter.invalid.param", "invalid param [{}] for exporter [{}]"},
    {114, "SE_1021", "error.file.not-UTF8", "invalid text encoding, detected [{}]"},
    {115, "SE_9999", "unknown.error", "unknown error"},
    {116, "SE_1022", "exporter.output.not-supported", "table [{}] of type {} cannot be saved by exporter [{}]"},
    {117, "SE_0412", "compiler.selection.entity-without-code", "entity [{}] has no code variable to name its areas"},
    {118, "SE_0248", "table.arealist.statistics-table", "the {} table [{}] cannot be listed in the AREALIST [{}]"},
    {119, "SE_1023", "save.file.repeated", "the SAVE file [{}] of [{}] is already the SAVE file of [{}]"},
    {120, "SE_1024", "save.file.database", "the SAVE file [{}] is {} of the open database"},
    {121, "SE_0021", "entity.data-file.not-found", "data file [{}] of the [{}] entity not found"},
    {122, "SE_0802", "execute.param.repeated", "the parameter [{}] is given more than once for the program [{}]"},
    {123, "SE_0337", "compiler.variable.record-name-taken",
     "variable [{}] takes the name of variable [{}], whose records it shares (names are compared without regard to "
     "letter case)"},
};

// Warnings skip id 1, so 41 rows cover ids 0 and 2 to 41; UnknownIdentifiers relies on that gap.
// In both tables the code names are not in id order, so a code name cannot be worked out from an
// id.
const Row kWarnings[] = {
    {0, "SW_0000", nullptr, "Internal error {}"},
    {2, "SW_0010", "define.options.already-informed-discarded", "[{}] clause already informed in the definition of the [{}] variable. Discarded"},
    {3, "SW_0020", "define.options.real-value-truncated", "[{}] clause cannot have a decimal value for this variable type. The value was truncated"},
    {4, "SW_0030", "define.ranges.overlap", "in the RANGE clause of the [{}] variable, the [{}] and [{}] sets overlap"},
    {5, "SW_0040", "define.recodes.overlap", "the [{}] and [{}] sets overlap in the RECODE definition"},
    {6, "SW_0050", "define.range.not-for-bool-discarded", "[{}] clause cannot be used for type BOOL variables in the definition of [{}]. Discarded"},
    {7, "SW_0060", "define.valuelabel.not-in-range-discarded", "[{}] label is out of range for the [{}] variable. Discarded"},
    {8, "SW_0070", "define.valuelabel.not-numeric-discarded", "[{}] value label has a non numeric value for the [{}] variable. Discarded"},
    {9, "SW_0080", "define.valuelabel.duplicate-discarded", "[{}] label was already informed for the [{}] variable. Discarded"},
    {10, "SW_0081", "define.valuelabel.duplicate-clause-discarded", "[{}] label clause was already informed for the [{}] variable. Discarded"},
    {11, "SW_0090", "define.size.only-for-string-discarded", "the SIZE clause for the [{}] variable should be used only for STRING type variables. Discarded"},
    {12, "SW_0100", "define.decimals.only-for-real-discarded", "the DECIMALS clause for the [{}] variable should be used only for variables of type REAL. Discarded"},
    {13, "SW_0110", "define.options.not-for-string-discarded", "[{}] clause cannot be used with STRING type variables in the definition of [{}]. Discarded"},
    {14, "SW_0120", "define.size.no-size-informed-default-applied", "the SIZE clause for the type STRING [{}] variable was not informed. Default [{}] applied"},
    {15, "SW_0130", "define.size.greater-than-maximum-default-applied", "the SIZE [{}] for the [{}] variable is greater than the allowed maximum [{}]. Default [{}] applied"},
    {16, "SW_0140", "define.options.invalid-value-type-discarded", "[{}] clause, value type inconsistent with the definition of the [{}] variable. Discarded"},
    {17, "SW_0150", "define.realvar.should-not-have-valuelabels-discarded", "the [{}] variable of type REAL cannot have value labels. Discarded"},
    {18, "SW_0160", "define.save.no-missing", "the SAVE clause for the [{}] variable needs a MISSING clause. Assumes [{}]"},
    {19, "SW_0170", "define.save.no-notappl", "the SAVE clause for the [{}] variable needs a NOTAPPL clause. Assumes [{}]"},
    {20, "SW_0180", "define.type.might_truncate", "this TYPE clause might truncate the result"},
    {21, "SW_0190", "define.weight.notapplicable", "the WEIGHT clause cannot be used with this type of DEFINE. Discarded"},
    {22, "SW_0255", "table.arealist.sort.unnecessary-value", "the SORT value [{}] is to be used only to point to table columns. Discarded"},
    {23, "SW_0300", "table.invalid.outputtype", "invalid output type [{}]. Changed to the default value"},
    {24, "SW_0510", "compiler.variable.is-reserved", "define variable name [{}] is a reserved word. It might give you an error if used later in the program without the entity prefix"},
    {25, "SW_0600", "define.expression.not-ancestor", "[{}] entity in the expression has to be at the same level or belong to an ancestor of [{}]"},
    {26, "SW_0710", "rundef.noweight.autoweight-conflict", "the NOWEIGHT and AUTOWEIGHT clauses are mutually exclusive"},
    {27, "SW_0720", "rundef.noweight.autoweight-duplicate", "the NOWEIGHT or AUTOWEIGHT clause was already informed in RUNDEF. Discarded"},
    {28, "SW_0730", "rundef.title-duplicate", "the TITLE clause was already informed in RUNDEF. Discarded"},
    {29, "SW_0740", "rundef.filterLabel-duplicate", "the FILTERLABEL clause was already informed in RUNDEF. Discarded"},
    {30, "SW_0750", "rundef.filterExpression-duplicate", "the FILTER expression was already informed in RUNDEF. Discarded"},
    {31, "SW_0760", "rundef.decimals-duplicate", "the DECIMALS clause was already informed in RUNDEF. Discarded"},
    {32, "SW_0770", "rundef.tableStyle-duplicate", "the TABLESTYLE clause was already informed in RUNDEF. Discarded"},
    {33, "SW_0780", "rundef.graphStyle-duplicate", "the GRAPHSTYLE clause was already informed in RUNDEF. Discarded"},
    {34, "SW_0790", "rundef.mapStyle-duplicate", "the MAPSTYLE clause was already informed in RUNDEF. Discarded"},
    {35, "SW_0795", "rundef.selection-duplicate", "the SELECTION clause was already informed in RUNDEF. Discarded"},
    {36, "SW_0800", "execute.param.unused", "Param [{}] unused"},
    {37, "SW_9999", "unknown.warning", "unknown warning"},
    {38, "SW_0165", "define.save.bool-missing",
     "the SAVE clause for the [{}] variable of type BOOL cannot keep its missing records: they are saved as [{}]"},
    {39, "SW_0260", "table.quantile.real-classes",
     "the QUANTILE classes of the REAL variable [{}] are cut at whole numbers: they need not hold equal counts, and "
     "some may be empty"},
    {40, "SW_0161", "define.save.code-taken", "saved variable [{}]: {}"},
    {41, "SW_0166", "define.save.string-missing",
     "the SAVE clause for the [{}] variable of type STRING cannot keep its missing records: they are saved as the "
     "empty text, which later programs read as a valid value"},
};

// Builds the text a failed format puts in its qel::exception; msg is the pattern in the current
// language, not the English one, as MissingArgumentsThrow and TranslatedRows show.
std::string formatKeyError(const char* code, const char* msg) {
  return fmt::format("Invalid format key [code={}, msg={}]", code, msg);
}

// Runs fn and returns the message of the qel::exception it throws, checking that its code is 0. If
// nothing is thrown the marker text is returned, so the caller's EXPECT_EQ fails and shows it.
// Exceptions of other types are not caught here and end the test with an error.
template <typename Fn>
std::string thrownText(Fn fn) {
  try {
    fn();
  } catch (const qel::exception& e) {
    EXPECT_EQ(e.code, 0);
    return e.what();
  }
  return "(nothing thrown)";
}

}  // namespace

TEST(ErrorCodes, EveryErrorRow) {
  fillTablesInEnglish();
  // The copy must have 124 rows before any row is compared, so a row missing from the copy stops
  // the test here; the table's own size is checked with EXPECT, so a mismatch there still lets the
  // rows be compared.
  ASSERT_EQ(std::size(kErrors), 124u);
  EXPECT_EQ(qel::ERRORS_TABLE.size(), 124u);
  for (const Row& r : kErrors) {
    // The cast from the row id is valid because enumerator values equal row ids, which the checks
    // after the loop confirm for three of them.
    auto id = static_cast<qel::eVqlErrors>(r.id);
    // For a row without a key the translated pattern comes back as "{}", which is what the null
    // key in the copy stands for.
    auto [code, translated, english] = qel::errorInfo(id);
    EXPECT_EQ(code, r.codeName) << r.id;
    EXPECT_EQ(translated, r.key ? r.key : "{}") << r.id;
    EXPECT_EQ(english, r.english) << r.id;
    EXPECT_EQ(qel::errorCodeName(id), r.codeName);
  }
  // Enumerators are named by code name.
  EXPECT_EQ(qel::SE_0025, 8);
  // SE_1019 is 112 and SE_9999 is 115, not the largest value: numbers in the names say nothing
  // about positions.
  EXPECT_EQ(qel::SE_1019, 112);
  EXPECT_EQ(qel::SE_9999, 115);
}

TEST(ErrorCodes, EveryWarningRow) {
  fillTablesInEnglish();
  // The count of 41 includes the internal row 0 but not the absent id 1.
  ASSERT_EQ(std::size(kWarnings), 41u);
  EXPECT_EQ(qel::WARNINGS_TABLE.size(), 41u);
  for (const Row& r : kWarnings) {
    auto id = static_cast<qel::eVqlWarnings>(r.id);
    auto [code, translated, english] = qel::warningInfo(id);
    EXPECT_EQ(code, r.codeName) << r.id;
    EXPECT_EQ(translated, r.key ? r.key : "{}") << r.id;
    EXPECT_EQ(english, r.english) << r.id;
    EXPECT_EQ(qel::warningCodeName(id), r.codeName);
  }
  // SW_0010 is 2 because id 1 has no row.
  EXPECT_EQ(qel::SW_0010, 2);
  EXPECT_EQ(qel::SW_9999, 37);
}

// With English tables a row's translated pattern is its key, which has no fields and formats to
// itself, so the English pattern is used. Arguments of any type are put in their fields in order:
// the int 3 and the std::string FREQ each land in their brackets. SE_0103 has two fields and gets
// three arguments; the third one, c, does not appear.
TEST(ErrorCodes, FormattingFallsBackToEnglish) {
  fillTablesInEnglish();
  EXPECT_EQ(qel::formatError(qel::SE_0025, "a.txt"), "file [a.txt] not found");
  EXPECT_EQ(qel::formatError(qel::SE_0204, 3, std::string("FREQ")), "invalid number of dimensions [3] in the [FREQ] command");
  // No fields and no arguments: the English text is returned as it is.
  EXPECT_EQ(qel::formatError(qel::SE_9999), "unknown error");
  // Four arguments fill SW_0130's four fields in order.
  EXPECT_EQ(qel::formatWarning(qel::SW_0130, "1", "v", "2", "3"),
            "the SIZE [1] for the [v] variable is greater than the allowed maximum [2]. Default [3] applied");
  // Extra arguments are ignored.
  EXPECT_EQ(qel::formatError(qel::SE_0103, "a", "b", "c"), "ambiguity between [a] and [b] entities");
}

// Row 0 has no key, so its translated pattern is "{}" and the argument becomes the whole message;
// the English pattern is used only when that result equals the pattern.
TEST(ErrorCodes, IdentifierZeroIsTheArgumentItself) {
  fillTablesInEnglish();
  EXPECT_EQ(qel::formatError(qel::SE_0000, "disk full"), "disk full");
  // Worked case: formatting "{}" with the argument "{}" gives "{}", equal to the pattern, so
  // "Internal error {}" is formatted with the same argument and also keeps its braces.
  EXPECT_EQ(qel::formatError(qel::SE_0000, "{}"), "Internal error {}");  // result equals the pattern
  // With no argument the one field cannot be filled, and the thrown text names the code and the
  // pattern "{}".
  EXPECT_EQ(thrownText([] { qel::formatError(qel::SE_0000); }), formatKeyError("SE_0000", "{}"));
  EXPECT_EQ(qel::formatWarning(qel::SW_0000, "w"), "w");
}

TEST(ErrorCodes, MissingArgumentsThrow) {
  fillTablesInEnglish();
  // Two fields, one argument: translated text is the key, so the English text is formatted.
  EXPECT_EQ(thrownText([] { qel::formatError(qel::SE_0103, "a"); }),
            formatKeyError("SE_0103", "compiler.entity.ambiguous"));
  // SW_0010 has two fields and gets no arguments; the message still quotes the key, because in
  // English tables the key is the translated pattern.
  EXPECT_EQ(thrownText([] { qel::formatWarning(qel::SW_0010); }),
            formatKeyError("SW_0010", "define.options.already-informed-discarded"));
}

// An id with no row: the code name functions return the id as decimal text, with its sign when
// negative, and add no row.
TEST(ErrorCodes, UnknownIdentifiers) {
  fillTablesInEnglish();
  // 124 is one past the last error id.
  EXPECT_EQ(qel::errorCodeName(static_cast<qel::eVqlErrors>(124)), "124");
  EXPECT_EQ(qel::errorCodeName(static_cast<qel::eVqlErrors>(-3)), "-3");
  EXPECT_EQ(qel::ERRORS_TABLE.size(), 124u);  // code names add no row

  auto one = static_cast<qel::eVqlWarnings>(1);
  EXPECT_EQ(qel::warningCodeName(one), "1");
  // formatWarning, by contrast, inserts an empty row for the absent id and returns an empty
  // message instead of throwing; from then on the code name comes from that empty row, not from
  // the number.
  EXPECT_EQ(qel::formatWarning(one, "x"), "");  // adds an empty row
  EXPECT_EQ(qel::warningCodeName(one), "");
  EXPECT_EQ(qel::WARNINGS_TABLE.size(), 42u);

  // Filling again drops the added row.
  qel::init_error_table();
  // A second call right after the first still leaves the standard sizes, so filling replaces the
  // contents rather than appending rows.
  qel::init_error_table();
  EXPECT_EQ(qel::ERRORS_TABLE.size(), 124u);
  EXPECT_EQ(qel::WARNINGS_TABLE.size(), 41u);
}

// Clears both global tables directly, so every id behaves like an absent one. The test leaves the
// tables in that state; each other test in this file refills them first.
TEST(ErrorCodes, EmptyBeforeTheTablesAreFilled) {
  qel::ERRORS_TABLE.clear();
  qel::WARNINGS_TABLE.clear();
  // SE_0025 has no row yet, so its code name is its value, 8, as text.
  EXPECT_EQ(qel::errorCodeName(qel::SE_0025), "8");
  // Formatting inserts an empty row and gives an empty message, after which the code name is that
  // row's empty one.
  EXPECT_EQ(qel::formatError(qel::SE_0025, "x"), "");
  EXPECT_EQ(qel::errorCodeName(qel::SE_0025), "");
}

// With Spanish tables the translated pattern comes from the row's key, so SE_0020 and SE_1004,
// which share the key entity.file.not-found, show the same Spanish text even though their English
// patterns differ; SE_0021 has a key of its own.
TEST(ErrorCodes, TranslatedRows) {
  fillTablesInSpanish();
  EXPECT_EQ(qel::formatError(qel::SE_0025, "a.txt"), "archivo [a.txt] no encontrado");
  // One key, two rows: both share the translation.
  EXPECT_EQ(std::get<1>(qel::errorInfo(qel::SE_0020)), "entidad [{}] archivo [{}] no encontrado");
  EXPECT_EQ(qel::formatError(qel::SE_1004, "p", "f"), "entidad [p] archivo [f] no encontrado");
  EXPECT_EQ(qel::formatError(qel::SE_0021, "p.tsfx", "E"), "archivo de datos [p.tsfx] de la entidad [E] no encontrado");
  // A translation without fields formats to itself and so gives way to English.
  EXPECT_EQ(std::get<1>(qel::errorInfo(qel::SE_9999)), "error desconocido");
  // Formatted with no arguments, error desconocido equals its pattern, so formatError returns the
  // English unknown error instead.
  EXPECT_EQ(qel::formatError(qel::SE_9999), "unknown error");
  // Warnings use the same lookup: the argument lands in the translated pattern, which has a field
  // and so differs from its pattern once formatted.
  EXPECT_EQ(qel::formatWarning(qel::SW_0800, "n"), "Parámetro [n] sin usar");
  // The translated text appears in the format-key error.
  EXPECT_EQ(thrownText([] { qel::formatError(qel::SE_0025); }),
            formatKeyError("SE_0025", "archivo [{}] no encontrado"));
  // Untranslated rows stay English.
  EXPECT_EQ(qel::formatError(qel::SE_0100, "v"), "variable [v] not found");
}
