// The program text of an EXECUTE item: comment stripping and the pasting of parameters.
#include <gtest/gtest.h>

#include "execution/execute_item.h"

namespace {

struct StripCase {
  std::string text;
  std::string stripped;
};

void PrintTo(const StripCase& c, std::ostream* os) { *os << c.text; }

class RemoveComments : public ::testing::TestWithParam<StripCase> {};

TEST_P(RemoveComments, Strips) { EXPECT_EQ(__removeComments(GetParam().text), GetParam().stripped); }

INSTANTIATE_TEST_SUITE_P(Cases, RemoveComments, ::testing::Values(
    StripCase{"", ""},
    StripCase{"FREQUENCY A", "FREQUENCY A"},
    // A line comment takes its line feed: the lines on both sides join. CRs are plain characters.
    StripCase{"a // c\nb", "a b"},
    StripCase{"a\r\nb // c\r\nc", "a\r\nb c"},
    StripCase{"a // open to the end", "a "},
    // Block comments go with both delimiters and the line feeds between them.
    StripCase{"a/* x\n y */b", "ab"},
    StripCase{"a/**/b/***/c", "abc"},
    // "/*/" opens and does not close; an open comment runs to the end.
    StripCase{"a/*/ b\nc", "a"},
    StripCase{"a/*/ b */c", "ac"},
    // No nesting; quotes are not recognised.
    StripCase{"/* a /* b */ c */", " c */"},
    StripCase{"TITLE \"x//y\"\nNEXT", "TITLE \"xNEXT"},
    StripCase{"a*/b", "a*/b"},
    // A lone slash at the end stays; two go.
    StripCase{"a/", "a/"},
    StripCase{"a//", "a"},
    StripCase{"a / b", "a / b"}));

using Parameters = std::vector<std::pair<std::string, std::string>>;

TEST(SubstituteParameters, PastesInOrderAndNeverSearchesAPastedValue) {
  struct Case {
    std::string text;
    Parameters parameters;
    std::string result;
  };
  const std::vector<Case> cases = {
      {"TITLE \"${YEAR}\" ${YEAR}", {{"YEAR", "2010"}}, "TITLE \"2010\" 2010"},
      {"${A} ${B} ${C}", {{"A", "1"}, {"C", "3"}}, "1 ${B} 3"},
      // Case-sensitive names; comments are pasted into as well.
      {"${year} // ${YEAR}", {{"YEAR", "2010"}}, "${year} // 2010"},
      {"${A}", {{"A", ""}}, ""},
      // A name given twice keeps its first value.
      {"${A}", {{"A", "1"}, {"A", "2"}}, "1"},
      // A value is not searched again by its own parameter, but a later one pastes into it.
      {"${A}.", {{"A", "${A}${A}"}}, "${A}${A}."},
      {"${A}", {{"A", "<${B}>"}, {"B", "x"}}, "<x>"},
      {"${B}", {{"A", "x"}, {"B", "${A}"}}, "${A}"},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    qel::substituteParameters(text, c.parameters);
    EXPECT_EQ(text, c.result) << c.text;
  }
}

}  // namespace
