// EXECUTE batches: texts parse into items (program file, parameters) with coded diagnostics;
// the item checks (program file, unused parameters, leftover placeholders) and the batch-file
// entry point.
#include <gtest/gtest.h>

#include <fstream>

#include "common/diagnostic_lines.h"
#include "common/scratch_dir.h"
#include "common/thrown.h"
#include "execution/execute_compiler.h"
#include "foundation/exception.h"
#include "foundation/messages.h"
#include "foundation/utils.h"

namespace {

void initTables() {
  static const bool done = (qel::init_error_table(), qel::init_msgs_table(), true);
  (void)done;
}

// A folder of program files; "%D%" in batch texts and results stands for its path and a slash.
struct Programs {
  Programs() : dir("execute") {
    initTables();
    write("plain.vql", "FREQUENCY PERSON.SEX\n");
    write("params.vql",
          "TABLE t FREQUENCY PERSON.SEX TITLE \"${YEAR} in ${AREA}\"\n// ${IN_LINE_COMMENT}\n"
          "/* ${IN_BLOCK_COMMENT} */\n");
    write("leftover.vql", "TITLE \"${YEAR} ${REGION}\" ${AGE}");
    write("open.vql", "TITLE ${YEAR\nFREQUENCY PERSON.SEX\n");
    write("chain.vql", "TITLE ${A}{B}");
    write("back\\nslash.vql", "FREQUENCY PERSON.SEX");
    std::filesystem::create_directory(dir.path / "sub");
  }
  void write(const std::string& name, const std::string& text) { std::ofstream(dir / name) << text; }
  std::string expand(std::string text) const {
    qel::replaceAll(text, "%D%", dir.path.string() + "/");
    return text;
  }
  std::string fold(std::string text) const {
    qel::replaceAll(text, dir.path.string() + "/", "%D%");
    return text;
  }

  qel::test::ScratchDir dir;
};

// An item as "file|NAME=value|...".
std::vector<std::string> itemLines(const Programs& programs, const std::vector<_execute_item>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) {
    std::string line = programs.fold(item.programFile);
    for (const auto& [name, value] : item.parameters) line += "|" + name + "=" + value;
    out.push_back(line);
  }
  return out;
}

struct BatchCase {
  std::string batch;
  std::vector<std::string> items;
  std::vector<std::string> errors;    // code line:column text
  std::vector<std::string> warnings;  // the same
};

void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.batch; }

class Batches : public ::testing::TestWithParam<BatchCase> {};

TEST_P(Batches, ParseIntoItems) {
  Programs programs;
  TQelVqlErrorsListenerImpl listener;
  TQelExecuteCompiler compiler(&listener);
  compiler.compileText(programs.expand(GetParam().batch));
  EXPECT_EQ(itemLines(programs, compiler.items()), GetParam().items);
  auto folded = [&](std::vector<std::string> lines) {
    for (auto& line : lines) line = programs.fold(line);
    return lines;
  };
  EXPECT_EQ(folded(qel::test::diagnosticLines(listener)), GetParam().errors);
  EXPECT_EQ(folded(qel::test::diagnosticLines(listener, true)), GetParam().warnings);
}

const std::string kPlain = "%D%plain.vql";

INSTANTIATE_TEST_SUITE_P(Texts, Batches, ::testing::Values(
    // Nothing to run.
    BatchCase{"", {}, {}, {}},
    BatchCase{"  /* EXECUTE \"%D%plain.vql\" */\n// EXECUTE \"x\"\n\t", {}, {}, {}},
    // The keyword in any case; items on one line or several.
    BatchCase{"execute \"%D%plain.vql\" Execute \"%D%plain.vql\"\nEXECUTE \"%D%plain.vql\"",
              {kPlain, kPlain, kPlain}, {}, {}},
    // Parameters: values less their braces; commas with blanks and line breaks around them.
    BatchCase{"EXECUTE \"%D%params.vql\" YEAR={2010}, AREA={north}",
              {"%D%params.vql|YEAR=2010|AREA=north"}, {}, {}},
    BatchCase{"EXECUTE \"%D%params.vql\"\n  YEAR={2010}\n  ,\n  AREA={}",
              {"%D%params.vql|YEAR=2010|AREA="}, {}, {}},
    // Escape sequences stay as written; a doubled backslash stays doubled.
    BatchCase{R"(EXECUTE "%D%params.vql" YEAR={a\n\"b\\}, AREA={\t})",
              {R"(%D%params.vql|YEAR=a\n\"b\\|AREA=\t)"}, {}, {}},
    // Backslashes in the file name are taken literally.
    BatchCase{R"(EXECUTE "%D%back\nslash.vql")", {R"(%D%back\nslash.vql)"}, {}, {}},
    // Only the quotes at the ends go: an escaped last quote goes with them.
    BatchCase{R"(EXECUTE "%D%plain.vql\"")", {},
              {R"(SE_0025 1:0 line 1:0 file [%D%plain.vql\] not found)"}, {}},
    // Characters that start no token are errors of the batch: no item is built or checked.
    BatchCase{"EXECUTE \"none.vql\"; EXECUTE \"p.vql\" 7", {},
              {"SE_1000 1:18 line 1:18 token recognition error at: ';'",
               "SE_1000 1:36 line 1:36 token recognition error at: '7'"}, {}},
    // Placeholders are checked on the program without its comments: unused parameters warn,
    // leftovers in comments do not count.
    BatchCase{"EXECUTE \"%D%params.vql\" YEAR={1}, AREA={2}, IN_LINE_COMMENT={3}, IN_BLOCK_COMMENT={4}, NONE={5}",
              {"%D%params.vql|YEAR=1|AREA=2|IN_LINE_COMMENT=3|IN_BLOCK_COMMENT=4|NONE=5"}, {},
              {"SW_0800 1:0 line 1:0 Param [IN_LINE_COMMENT] unused",
               "SW_0800 1:0 line 1:0 Param [IN_BLOCK_COMMENT] unused", "SW_0800 1:0 line 1:0 Param [NONE] unused"}},
    // A name given twice is refused, once however often it comes; its first value stays.
    BatchCase{"EXECUTE \"%D%params.vql\" YEAR={1}, AREA={2}, YEAR={3}, YEAR={1}", {"%D%params.vql|YEAR=1|AREA=2"},
              {"SE_0802 1:0 line 1:0 the parameter [YEAR] is given more than once for the program [%D%params.vql]"},
              {}},
    // Leftover placeholders: the first is named, up to its brace or to the end of its line;
    // the item is built all the same, and all of its diagnostics stand at its keyword.
    BatchCase{"EXECUTE \"%D%plain.vql\"\n  EXECUTE \"%D%leftover.vql\" YEAR={1}, AREA={2}",
              {kPlain, "%D%leftover.vql|YEAR=1|AREA=2"},
              {"SE_0801 2:2 line 2:2 the batch gives no value for [${REGION}], which the program [%D%leftover.vql] uses"},
              {"SW_0800 2:2 line 2:2 Param [AREA] unused"}},
    BatchCase{"EXECUTE \"%D%open.vql\" YEAR={1}", {"%D%open.vql|YEAR=1"},
              {"SE_0801 1:0 line 1:0 the batch gives no value for [${YEAR], which the program [%D%open.vql] uses"},
              {"SW_0800 1:0 line 1:0 Param [YEAR] unused"}},
    // Pasting can make a placeholder: of a later parameter, which fills it, or a leftover.
    BatchCase{"EXECUTE \"%D%chain.vql\" A={$}, B={x}", {"%D%chain.vql|A=$|B=x"}, {}, {}},
    BatchCase{"EXECUTE \"%D%chain.vql\" A={$}", {"%D%chain.vql|A=$"},
              {"SE_0801 1:0 line 1:0 the batch gives no value for [${B}], which the program [%D%chain.vql] uses"}, {}},
    // A missing program: one error, its parameters unexamined; the other items are built.
    BatchCase{"EXECUTE \"%D%none.vql\" X={1}\nEXECUTE \"%D%plain.vql\"", {kPlain},
              {"SE_0025 1:0 line 1:0 file [%D%none.vql] not found"}, {}},
    BatchCase{"EXECUTE \"\"", {}, {"SE_0025 1:0 line 1:0 file [] not found"}, {}},
    // A folder is no program: it is neither checked nor run as an empty one.
    BatchCase{"EXECUTE \"%D%sub\" X={1}", {},
              {"SE_1000 1:0 line 1:0 file [%D%sub] cannot be read: Is a directory"}, {}},
    // Syntax errors: coded by the shared strategy; the batch has no items and no item is
    // checked (the missing program below draws nothing).
    BatchCase{"EXECUTED \"%D%plain.vql\"", {},
              {"SE_0001 1:0 line 1:0 input parameter incompatibility ['EXECUTED'] args [{<EOF>, EXECUTE}]"}, {}},
    // A blank alone separates nothing: the second parameter is unwanted.
    BatchCase{"EXECUTE \"none.vql\" YEAR={1} AREA={2}", {},
              {"SE_0002 1:28 line 1:28 undesirable symbol ['AREA'], expected [{<EOF>, EXECUTE}]"}, {}},
    // An unclosed value leaves a lone brace (and a digit, which starts no token).
    BatchCase{"EXECUTE \"%D%plain.vql\"\nEXECUTE \"p.vql\" YEAR={1", {},
              {"SE_1000 2:22 line 2:22 token recognition error at: '1'",
               "SE_0001 2:21 line 2:21 input parameter incompatibility ['{'] args [TEXT]"}, {}},
    BatchCase{"EXECUTE \"p.vql\" YEAR={a\\d}", {},
              {"SE_0001 1:21 line 1:21 input parameter incompatibility ['{'] args [TEXT]",
               "SE_1000 1:23 line 1:23 token recognition error at: '\\'"}, {}},
    BatchCase{"EXECUTE YEAR={1}", {},
              {"SE_0003 1:8 line 1:8 parameter incompatibility, expecting [STRING] got ['YEAR']"}, {}},
    BatchCase{"EXECUTE \"p.vql\" EXECUTE", {},
              {"SE_0003 1:23 line 1:23 parameter incompatibility, expecting [STRING] got ['<EOF>']"}, {}},
    BatchCase{"EXECUTE \"p.vql\" YEAR=", {},
              {"SE_0003 1:21 line 1:21 parameter incompatibility, expecting [TEXT] got ['<EOF>']"}, {}}));

TEST(ExecuteCompiler, EachCompilationReplacesTheItems) {
  Programs programs;
  TQelVqlErrorsListenerImpl listener;
  TQelExecuteCompiler compiler(&listener);
  compiler.compileText(programs.expand("EXECUTE \"%D%plain.vql\""));
  ASSERT_EQ(compiler.items().size(), 1u);
  compiler.compileText(programs.expand("EXECUTE \"%D%plain.vql\" EXECUTE \"%D%plain.vql\""));
  EXPECT_EQ(compiler.items().size(), 2u);
  compiler.compileText("EXECUTE");
  EXPECT_TRUE(compiler.items().empty());
  compiler.compileText("EXECUTE \"\xff\xfe\"");
  EXPECT_TRUE(compiler.items().empty());
  ASSERT_EQ(listener.errors().size(), 2u);
  EXPECT_EQ(listener.errors()[1].code, qel::SE_1021);  // not UTF-8: nothing parsed
}

TEST(ExecuteCompiler, CompilesBatchFiles) {
  Programs programs;
  TQelVqlErrorsListenerImpl listener;
  TQelExecuteCompiler compiler(&listener);
  programs.write("batch.txt", programs.expand("// two programs\r\nEXECUTE \"%D%plain.vql\"\r\n"
                                              "EXECUTE \"%D%params.vql\" YEAR={1}, AREA={2}\r\n"));
  compiler.compileFile(programs.dir / "batch.txt");
  EXPECT_EQ(itemLines(programs, compiler.items()),
            (std::vector<std::string>{kPlain, "%D%params.vql|YEAR=1|AREA=2"}));
  EXPECT_FALSE(listener.hasErrors());

  // A batch that cannot be opened or read is refused as input; nothing reaches the listener.
  const std::string missing = programs.dir / "none.txt";
  EXPECT_EQ(qel::test::thrown<qel::datasource_exception>([&] { compiler.compileFile(missing); }),
            "file [" + missing + "] not found");
  const std::string folder = programs.dir / "sub";
  EXPECT_EQ(qel::test::thrown<qel::datasource_exception>([&] { compiler.compileFile(folder); }),
            "file [" + folder + "] cannot be read: Is a directory");
  EXPECT_FALSE(listener.hasErrors());
}

}  // namespace
