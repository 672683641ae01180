// Syntax errors: the coded reports of the error strategy (SE_0001 to SE_0004) with their line
// prefix and token displays, expected keywords named as written, error-recovery mode, made-up tokens, lexical errors counted like
// syntax errors, and the strategy serving any parser that offers the coded channel.
#include <gtest/gtest.h>

#include "compiler/error_strategy.h"
#include "compiler/vql_vocabulary.h"
#include "compiler_support.h"

namespace {

using P = QelvoraVqlParser;

struct SyntaxCase {
  std::string program;
  std::vector<std::string> errors;  // code line:column text
};

void PrintTo(const SyntaxCase& c, std::ostream* os) { *os << c.program; }

class SyntaxErrors : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(SyntaxErrors, CodedLines) {
  auto dictionary = vqlc::testDictionary();
  vqlc::Compiled compiled(dictionary.get(), GetParam().program);
  EXPECT_EQ(compiled.errorLines(), GetParam().errors);
  EXPECT_TRUE(compiled.errors.warnings().empty());
  EXPECT_EQ(compiled.compiler.rundef(), nullptr);  // no pass ran
  EXPECT_EQ(compiled.compiler.constants(), nullptr);
}

// Keywords show as written (FALSE, NOTAPP, TRUE), not by their token names.
const std::string kExpression =
    "{ABS, AVERAGE, CONCAT, COUNT, CMPCODE, FALSE, FRACTION, INDICATOR, LENGTH, LN, LOG, LOWER, MAXIMUM, "
    "MEDIAN, MINIMUM, MISSING, NOT, NOTAPP, NUMBER, POS, RANDOM, RATIO, RECODE, SAMPLE, SQRT, STR, SUBSTR, "
    "SWITCH, SYSTEMATIC, SUM, TRIM, TRUE, UPPER, VAL, '-', '(', IDENTIFIER, VARNAME, SEVERAL, STRING, INTEGER, "
    "DOUBLE}";

INSTANTIATE_TEST_SUITE_P(Reports, SyntaxErrors, ::testing::Values(
    // SE_0001: the offending token's display, then the expected set (one name, or braces).
    SyntaxCase{"FREQUENCY OF", {"SE_0001 1:12 line 1:12 input parameter incompatibility ['<EOF>'] args "
                                "[{IDENTIFIER, VARNAME, SEVERAL}]"}},
    SyntaxCase{"FREQUENCY PERSON.SEX DECIMALS\t\"x\"",
               {"SE_0001 1:30 line 1:30 input parameter incompatibility ['\"x\"'] args [INTEGER]"}},
    SyntaxCase{"DEFINE PERSON.X AS", {"SE_0001 1:18 line 1:18 input parameter incompatibility ['<EOF>'] args [" +
                                      kExpression + "]"}},
    // SE_0002: an extra token, deleted; literal tokens show their literal.
    SyntaxCase{"FREQUENCY ( PERSON.SEX",
               {"SE_0002 1:10 line 1:10 undesirable symbol ['('], expected [{IDENTIFIER, VARNAME, SEVERAL}]"}},
    SyntaxCase{"FREQUENCY PERSON.SEX\n  TITLE \"a\" )",
               {"SE_0002 2:12 line 2:12 undesirable symbol [')'], expected [{<EOF>, AREALIST, AVERAGE, DEFINE, "
                "FREQUENCY, GINI, MAXIMUM, MEDIAN, MINIMUM, QUANTILE, STATS, SUM, TABLE, TABLIST, TABOP, VIEW, "
                "IDENTIFIER, VARNAME}]"}},
    // SE_0003: a missing token, made up; the expected set first, then the current token.
    SyntaxCase{"DEFINE PERSON.X AS (1 + 2",
               {"SE_0003 1:25 line 1:25 parameter incompatibility, expecting [')'] got ['<EOF>']"}},
    SyntaxCase{"RUNDEF FILTER ABS(1 FREQUENCY PERSON.SEX",
               {"SE_0003 1:20 line 1:20 parameter incompatibility, expecting [')'] got ['FREQUENCY']"}},
    // SE_0004: the input from the decision's start to the offending token, hidden comments
    // included, blanks not; at the end of the input, the catalogue's <EOF>.
    SyntaxCase{"DEFINE PERSON.Y AS 1 RANGE 1 FREQUENCY PERSON.SEX",
               {"SE_0004 1:29 line 1:29 there is no viable alternative at symbol ['RANGE1FREQUENCY']"}},
    SyntaxCase{"DEFINE PERSON.Y AS 1 RANGE /* c */ 1\nFREQUENCY PERSON.SEX",
               {"SE_0004 2:0 line 2:0 there is no viable alternative at symbol ['RANGE/* c */1FREQUENCY']"}},
    SyntaxCase{"DEFINE PERSON.X AS COUNT PERSON.SEX",
               {"SE_0003 1:25 line 1:25 parameter incompatibility, expecting [IDENTIFIER] got ['PERSON.SEX']",
                "SE_0004 1:35 line 1:35 there is no viable alternative at symbol ['<EOF>']"}}));

// An expected keyword is named as a program writes it, also where its token is named otherwise:
// the token name (NUMERATOR, the whole word) is no keyword at all.
INSTANTIATE_TEST_SUITE_P(WrittenKeywords, SyntaxErrors, ::testing::Values(
    SyntaxCase{"DEFINE HOUSEHOLD.X AS FRACTION NUMERATOR AGE 1:2 DENOM AGE 1:2",
               {"SE_0003 1:31 line 1:31 parameter incompatibility, expecting [NUM] got ['NUMERATOR']",
                "SE_0002 1:41 line 1:41 undesirable symbol ['AGE'], expected [{LOWEST, '-', '(', INTEGER, DOUBLE}]"}},
    SyntaxCase{"DEFINE HOUSEHOLD.X AS INDICATOR NUM AGE > 1 AGE > 2",
               {"SE_0003 1:44 line 1:44 parameter incompatibility, expecting [DENOM] got ['AGE']"}},
    SyntaxCase{"DEFINE PERSON.X AS RECODE OF AGE (1 -> )",
               {"SE_0003 1:39 line 1:39 parameter incompatibility, expecting [{FALSE, TRUE, INTEGER}] got [')']"}}));

// Every keyword's name in the messages lexes back to that keyword.
TEST(SyntaxErrorStrategy, MessagesNameKeywordsAsWritten) {
  antlr4::ANTLRInputStream empty("");
  QelvoraVqlLexer generated(&empty);
  const TQelVqlVocabulary vocabulary(generated.getVocabulary());
  for (size_t type = P::ABS; type <= P::XML; ++type) {
    const std::string written = vocabulary.getDisplayName(type);
    antlr4::ANTLRInputStream input(written);
    QelvoraVqlLexer lexer(&input);
    lexer.removeErrorListeners();
    antlr4::CommonTokenStream tokens(&lexer);
    tokens.fill();
    ASSERT_EQ(tokens.getTokens().size(), 2u) << written;  // the keyword and the end of the input
    EXPECT_EQ(tokens.get(0)->getType(), type) << written << " is not " << vocabulary.getSymbolicName(type);
  }
  // Other tokens keep the generated display names; the symbolic names stay the token names.
  EXPECT_EQ(vocabulary.getDisplayName(P::RIGHT_PAR), "')'");
  EXPECT_EQ(vocabulary.getDisplayName(P::LIST_SEPARATOR), "LIST_SEPARATOR");
  EXPECT_EQ(vocabulary.getDisplayName(P::INTEGER), "INTEGER");
  EXPECT_EQ(vocabulary.getSymbolicName(P::NUMERATOR), "NUMERATOR");
  EXPECT_EQ(vocabulary.getMaxTokenType(), generated.getVocabulary().getMaxTokenType());
}

// After a report the strategy stays silent until a token is matched; each report is counted.
// The probe reports every unwanted token three times over.
class RepeatingStrategy : public QelvoraVqlErrorStrategy {
 protected:
  void reportUnwantedToken(antlr4::Parser* parser) override {
    QelvoraVqlErrorStrategy::reportUnwantedToken(parser);
    QelvoraVqlErrorStrategy::reportUnwantedToken(parser);
    QelvoraVqlErrorStrategy::reportMissingToken(parser);
  }
};

TEST(SyntaxErrorRecovery, OneReportPerErrorCondition) {
  auto dictionary = vqlc::testDictionary();
  vqlc::ParserFixture fixture(dictionary.get(), "FREQUENCY ( PERSON.SEX\nFREQUENCY ( PERSON.AGE");
  fixture.parser.setErrorHandler(std::make_shared<RepeatingStrategy>());
  fixture.parser.program();
  ASSERT_EQ(vqlc::lines(fixture.errors).size(), 2u);
  EXPECT_EQ(fixture.errors.errors()[0].line, 1u);
  EXPECT_EQ(fixture.errors.errors()[1].line, 2u);
  EXPECT_EQ(fixture.parser.getNumberOfSyntaxErrors(), 2u);
}

// A made-up token stands where the last real token stands, carries the catalogue's text, sits
// in the tree as an error node, and is freed with the strategy (the tree dies first).
TEST(SyntaxErrorRecovery, MadeUpTokens) {
  auto dictionary = vqlc::testDictionary();
  struct Case {
    std::string program;
    std::string text;
    size_t line, column;
  };
  for (const Case& c : {Case{"DEFINE PERSON.X AS (1 +\n 2", "parser missing symbol", 2, 1},
                        Case{"FREQUENCY PERSON.SEX TITLE", "parser missing symbol", 1, 21}}) {
    vqlc::ParserFixture fixture(dictionary.get(), c.program);
    fixture.parser.setErrorHandler(std::make_shared<QelvoraVqlErrorStrategy>());
    auto* tree = fixture.parser.program();
    std::vector<antlr4::Token*> madeUp;
    std::function<void(antlr4::tree::ParseTree*)> walk = [&](antlr4::tree::ParseTree* node) {
      if (auto* error = dynamic_cast<antlr4::tree::ErrorNode*>(node))
        if (error->getSymbol()->getTokenIndex() == INVALID_INDEX) madeUp.push_back(error->getSymbol());
      for (auto* child : node->children) walk(child);
    };
    walk(tree);
    ASSERT_EQ(madeUp.size(), 1u) << c.program;
    EXPECT_EQ(madeUp[0]->getText(), c.text);
    EXPECT_EQ(madeUp[0]->getLine(), c.line);
    EXPECT_EQ(madeUp[0]->getCharPositionInLine(), c.column);
    EXPECT_EQ(fixture.parser.getNumberOfSyntaxErrors(), 1u);
  }
}

// Text the lexer drops is a counted error at the line and column where it began, with the
// runtime's text, and no pass runs: a program is never compiled without part of its text.
TEST(SyntaxErrorRecovery, LexicalErrorsAreCompileErrors) {
  auto dictionary = vqlc::testDictionary();
  auto lexical = [](int line, int column, const std::string& dropped) {
    const std::string position = std::to_string(line) + ":" + std::to_string(column);
    return "SE_1000 " + position + " line " + position + " token recognition error at: '" + dropped + "'";
  };
  const SyntaxCase cases[] = {
      {"FREQUENCY PERSON.SEX;", {lexical(1, 20, ";")}},
      {"FREQUENCY PERSON.SEX # $\n? `", {lexical(1, 21, "#"), lexical(1, 23, "$"), lexical(2, 0, "?"),
                                         lexical(2, 2, "`")}},
      // A string left open loses the rest of its line, line feed included.
      {"FREQUENCY PERSON.SEX TITLE \"open\nFREQUENCY PERSON.AGE",
       {lexical(1, 27, "\"open\\n"),
        "SE_0003 2:0 line 2:0 parameter incompatibility, expecting [STRING] got ['FREQUENCY']"}},
  };
  testing::internal::CaptureStderr();
  for (const SyntaxCase& c : cases) {
    vqlc::Compiled compiled(dictionary.get(), c.program);
    EXPECT_EQ(compiled.errorLines(), c.errors) << c.program;
    EXPECT_EQ(compiled.compiler.rundef(), nullptr) << c.program;  // no pass ran
    EXPECT_TRUE(compiled.compiler.outputs().empty()) << c.program;
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // nothing left on the console
}

// A program nested deeper than a parse tree may hold is refused with one error, whether the
// parse itself nests (brackets, signs) or only its tree (a chain of operators); no pass runs.
// What the limit admits compiles on.
TEST(SyntaxErrorRecovery, NestingIsBounded) {
  auto dictionary = vqlc::testDictionary();
  auto repeat = [](const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
  };
  const std::string refused = "the program nests deeper than 1000 levels";
  for (const std::string& program : {"DEFINE PERSON.X AS " + repeat("(", 2000) + "1" + repeat(")", 2000),
                                     "DEFINE PERSON.X AS " + repeat("- ", 2000) + "1",
                                     "FREQUENCY PERSON.SEX FILTER " + repeat("NOT ", 2000) + "1",
                                     "DEFINE PERSON.X AS 1" + repeat(" + 1", 2000)}) {
    vqlc::Compiled compiled(dictionary.get(), program);
    ASSERT_EQ(compiled.errors.errors().size(), 1u) << program.substr(0, 40);
    EXPECT_EQ(compiled.errors.errors()[0].code, qel::SE_1000);
    const std::string& message = compiled.errors.errors()[0].message;
    EXPECT_NE(message.find(refused), std::string::npos) << message;
    EXPECT_EQ(compiled.compiler.rundef(), nullptr);
  }
  vqlc::Compiled admitted(dictionary.get(), "DEFINE PERSON.X AS " + repeat("(", 300) + "PERSON.AGE" + repeat(")", 300) +
                                                repeat(" + 1", 300));
  for (const auto& error : admitted.errors.errors()) EXPECT_EQ(error.message.find(refused), std::string::npos);
}

// The strategy serves any parser with the coded channel (the EXECUTE batch parser has one of
// its own) and leaves a parser without it unreported.
class ChannelParser : public QelvoraVqlParser, public TQelCodedErrorParser {
 public:
  using QelvoraVqlParser::QelvoraVqlParser;
  void notifyErrorListenersInternal(qel::eVqlErrors error, antlr4::Token* token, const std::string& text,
                                    std::exception_ptr) override {
    ++_syntaxErrors;
    reports.push_back(qel::errorCodeName(error) + " " + std::to_string(token->getLine()) + ":" +
                      std::to_string(token->getCharPositionInLine()) + " " + text);
  }
  std::vector<std::string> reports;
};

TEST(SyntaxErrorStrategy, ServesAnyCodedParser) {
  vqlc::initTables();
  antlr4::ANTLRInputStream input("FREQUENCY ( PERSON.SEX");
  QelvoraVqlLexer lexer(&input);
  antlr4::CommonTokenStream tokens(&lexer);
  ChannelParser parser(&tokens);
  parser.removeErrorListeners();
  parser.setErrorHandler(std::make_shared<QelvoraVqlErrorStrategy>());
  parser.program();
  EXPECT_EQ(parser.reports, std::vector<std::string>{
                                "SE_0002 1:10 undesirable symbol ['('], expected [{IDENTIFIER, VARNAME, SEVERAL}]"});
  EXPECT_EQ(parser.getNumberOfSyntaxErrors(), 1u);

  antlr4::ANTLRInputStream input2("FREQUENCY ( PERSON.SEX");
  QelvoraVqlLexer lexer2(&input2);
  antlr4::CommonTokenStream tokens2(&lexer2);
  QelvoraVqlParser plain(&tokens2);
  plain.removeErrorListeners();
  plain.setErrorHandler(std::make_shared<QelvoraVqlErrorStrategy>());
  EXPECT_NO_THROW(plain.program());
  EXPECT_EQ(plain.getNumberOfSyntaxErrors(), 0u);
}

// Token displays: a null token, an empty end of file, a token without text, white space.
class DisplayProbe : public QelvoraVqlErrorStrategy {
 public:
  using QelvoraVqlErrorStrategy::getTokenErrorDisplay;
};

TEST(SyntaxErrorStrategy, TokenDisplay) {
  vqlc::initTables();
  DisplayProbe strategy;
  EXPECT_EQ(strategy.getTokenErrorDisplay(nullptr), "parser no token");
  antlr4::CommonToken eof(antlr4::Token::EOF, "");
  EXPECT_EQ(strategy.getTokenErrorDisplay(&eof), "'<EOF>'");
  antlr4::CommonToken bare(P::IDENTIFIER, "");
  EXPECT_EQ(strategy.getTokenErrorDisplay(&bare), "'<" + std::to_string(P::IDENTIFIER) + ">'");
  antlr4::CommonToken blank(P::STRING, "\"a\tb\nc\"");
  EXPECT_EQ(strategy.getTokenErrorDisplay(&blank), "'\"a\\tb\\nc\"'");
}

}  // namespace
