#include <stdlib.h>

#include <clocale>
#include <filesystem>
#include <locale>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "foundation/variant.h"

#include "foundation/exception.h"
#include "foundation/messages.h"
#include "foundation/platform.h"
#include "locale_helpers.h"

TEST(Messages, EnglishTexts) {
  fillTablesInEnglish();
  const std::pair<const char*, const char*> cases[] = {
      {"parser.eof", "<EOF>"},
      {"parser.no.token", "parser no token"},
      {"parser.unknown.input", "parser unknown input"},
      {"parser.missing.eof", "parser missing eof"},
      {"compiler.line", "line"},
      {"compiler.errors", "compiler syntax error"},
      {"datasource.errors", "datasource error"},
      {"dataset.errors", "dataset error"},
      {"qelvora.footer", ""},
      {"dataset.columns.qelcode", "Code"},
  };
  for (const auto& [key, text] : cases) EXPECT_EQ(qel::message(key), text) << key;
  EXPECT_FALSE(qel::message("qelvora.banner").empty());
  // The argument is not shown by the English text.
  EXPECT_EQ(qel::message("parser.missing.symbol", "ID"), "parser missing symbol");
  EXPECT_EQ(std::get<1>(qel::messageInfo("parser.eof")), "parser.eof");
}

TEST(Messages, UnknownKeyGivesEmptyTextAndARow) {
  fillTablesInEnglish();
  EXPECT_EQ(qel::message("no.such.key"), "");
  EXPECT_EQ(qel::messageInfo("no.such.key"), (qel::TQelMessageRow{0, "", ""}));
  EXPECT_EQ(qel::message("Parser.EOF"), "");  // keys are case-sensitive
}

TEST(Messages, ExceptionTexts) {
  fillTablesInEnglish();
  qel::compiler_exception c;
  EXPECT_STREQ(c.what(), "compiler syntax error");
  EXPECT_EQ(c.code, 0);
  EXPECT_STREQ(qel::datasource_exception().what(), "datasource error");
  EXPECT_STREQ(qel::dataset_exception().what(), "dataset error");
  // Caught by the base type too.
  EXPECT_THROW(throw qel::dataset_exception(), qel::exception);
}

TEST(Messages, ExceptionTextsAreEmptyBeforeTheTableIsFilled) {
  // Needs a process in which nothing filled the table yet (ctest runs each test alone).
  if (!std::get<2>(qel::messageInfo("compiler.errors")).empty()) GTEST_SKIP() << "message table already filled";
  EXPECT_STREQ(qel::compiler_exception().what(), "");
  EXPECT_EQ(qel::message("dataset.columns.qelcode"), "");
}

TEST(Messages, TranslationFromTheEngineCatalogue) {
  ASSERT_TRUE(std::filesystem::exists(qel::platform::engineLibraryFolder() + "/locale/es/LC_MESSAGES/qelengine.mo"));
  fillTablesInSpanish();
  // A translation without fields is used as is (unlike the code tables).
  EXPECT_EQ(qel::message("parser.eof"), "<FIN>");
  EXPECT_STREQ(qel::compiler_exception().what(), "error de sintaxis del compilador");
  EXPECT_EQ(qel::message("parser.missing.symbol", "ID"), "falta el símbolo ID");
  EXPECT_EQ(qel::message("dataset.errors"), "dataset error");  // untranslated row
  // A field without an argument: fmt's own error, not caught.
  EXPECT_THROW(qel::message("parser.missing.symbol"), fmt::format_error);
  fillTablesInEnglish();
}

TEST(Messages, LanguageSelectedAfterFillingChangesNothing) {
  fillTablesInEnglish();
  unsetenv("LANGUAGE");
  qel::setupLocale("es_ES.UTF-8");
  EXPECT_EQ(qel::message("parser.eof"), "<EOF>");
  EXPECT_EQ(qel::formatError(qel::SE_0025, "x"), "file [x] not found");
  // Filling again picks the language up.
  qel::init_msgs_table();
  EXPECT_EQ(qel::message("parser.eof"), "<FIN>");
  fillTablesInEnglish();
}

TEST(Messages, SetupLocaleSetsLang) {
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  setenv("LANG", "C", 1);
  qel::setupLocale("es_ES.UTF-8");
  EXPECT_STREQ(getenv("LANG"), "es_ES.UTF-8");
  EXPECT_STREQ(std::setlocale(LC_MESSAGES, nullptr), "es_ES.UTF-8");

  // An empty language takes the user's default from the environment and leaves LANG alone.
  setenv("LANG", "C.UTF-8", 1);
  qel::setupLocale("");
  EXPECT_STREQ(getenv("LANG"), "C.UTF-8");
  EXPECT_STREQ(std::setlocale(LC_MESSAGES, nullptr), "C.UTF-8");

  // An unknown language changes nothing visible but LANG, and reports nothing.
  qel::setupLocale("xx_XX.UTF-8");
  EXPECT_STREQ(getenv("LANG"), "xx_XX.UTF-8");
  fillTablesInEnglish();
}

// A language is also the locale of printed and saved numbers, over what the environment names;
// an empty one gives them back to the environment, and one this system lacks changes nothing.
TEST(Messages, LanguageChoosesTheNumbersOverTheEnvironment) {
  if (!qel::platform::hasLocale("es_ES.UTF-8")) GTEST_SKIP() << "no es_ES.UTF-8 locale here";
  auto point = [] { return std::use_facet<std::numpunct<char>>(qel::platform::userLocale()).decimal_point(); };
  setenv("LC_ALL", "C.UTF-8", 1);
  qel::setupLocale("es_ES.UTF-8");
  EXPECT_EQ(point(), ',');
  EXPECT_EQ(qel::platform::userLocaleName(), "es_ES.UTF-8");
  qel::setupLocale("xx_XX.UTF-8");
  EXPECT_EQ(point(), ',');
  qel::setupLocale("");
  EXPECT_EQ(point(), '.');
  EXPECT_EQ(qel::platform::userLocaleName(), "C.UTF-8");
  setenv("LC_ALL", "es_ES.UTF-8", 1);
  EXPECT_EQ(point(), ',');
  qel::setupLocale("C");
  EXPECT_EQ(point(), '.');
  qel::setupLocale("");
  unsetenv("LC_ALL");
  fillTablesInEnglish();
}

TEST(Messages, MessageLanguageLeavesNumberParsingAlone) {
  qel::setupLocale("es_ES.UTF-8");
  EXPECT_STREQ(std::setlocale(LC_MESSAGES, nullptr), "es_ES.UTF-8");
  EXPECT_EQ(qel::variant_to_double(qel::qel_variant{std::string("2.5")}), 2.5);
  EXPECT_EQ(qel::variant_to_string(qel::qel_variant{2.5}), "2.500000");
  qel::setupLocale("C");
}

TEST(Messages, CatalogueInTheCurrentFolderIsNeverRead) {
  // QEL_PLANTED_DIR holds locale/es/LC_MESSAGES/qelengine.mo translating parser.eof to "PLANTED".
  std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(QEL_PLANTED_DIR);
  fillTablesInSpanish();
  std::string eof = qel::message("parser.eof");
  std::filesystem::current_path(previous);
  EXPECT_EQ(eof, "<FIN>");
  fillTablesInEnglish();
}

TEST(Messages, Rr4AlgorithmName) { EXPECT_EQ(std::string(SDC_RR4_ALGORITHM), "RR4"); }
