// The compiler driver: which products exist after which failures (with probe passes that make
// objects and report errors on cue), program files (missing, a folder, not UTF-8), and what a
// failed compilation leaves behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "common/fs_faults.h"
#include "common/scratch_dir.h"
#include "common/thrown.h"
#include "compiler/listener_define.h"
#include "compiler/listener_rundef.h"
#include "compiler/listener_table.h"
#include "compiler_support.h"
#include "foundation/encoding.h"
#include "foundation/exception.h"
#include "foundation/utils.h"
#include "tabulation/define_aggregate.h"
#include "tabulation/output_internal.h"

namespace {

using P = QelvoraVqlParser;

// Objects the probes made that are still alive.
int liveDefines = 0;
int liveOutputs = 0;

struct ProbeDefine : TQelDefineCount {
  explicit ProbeDefine(TQelEntity* entity) : TQelDefineCount(entity) { ++liveDefines; }
  ~ProbeDefine() override { --liveDefines; }
};

struct ProbeOutput : TQelOutputInternal {
  explicit ProbeOutput(TQelDictionary* dictionary) : TQelOutputInternal(dictionary) { ++liveOutputs; }
  ~ProbeOutput() override { --liveOutputs; }
};

// Each pass reports an error at a name FAIL and throws at a name THROW; the DEFINE and TABLE
// probes make one object and one constant per item.
class RundefProbe : public QelvoraVqlListenerRundef {
 public:
  using QelvoraVqlListenerRundef::QelvoraVqlListenerRundef;
  void enterRundef_clause(P::Rundef_clauseContext* clause) override {
    if (clause->rundef() && clause->rundef()->IDENTIFIER() && clause->rundef()->IDENTIFIER()->getText() == "FAIL")
      parser_->notifyError(qel::SE_0106, clause->getStart(), "RUNDEF");
  }
};

class DefineProbe : public QelvoraVqlListenerDefine {
 public:
  using QelvoraVqlListenerDefine::QelvoraVqlListenerDefine;
  void enterDefine_item(P::Define_itemContext* item) override {
    const auto [entity, name] = qel::separate(item->VARNAME()->getText(), '.');
    if (name == "THROW") throw qel::exception("probe");
    defines_.push_back(new ProbeDefine(dictionary_->findEntity(entity)));
    parser_->addConstant({1, int64_t{1}});
    if (name == "FAIL") parser_->notifyError(qel::SE_0106, item->getStart(), "DEFINE");
    seenRundef = rundef_.get();
  }
  inline static TQelRunDefInternal* seenRundef = nullptr;
};

class TableProbe : public QelvoraVqlListenerTable {
 public:
  using QelvoraVqlListenerTable::QelvoraVqlListenerTable;
  void enterTable_item(P::Table_itemContext* item) override {
    outputs_.push_back(new ProbeOutput(dictionary_));
    parser_->addConstant({2, 1.5});
    auto* name = item->table_clause()->table_name();
    if (name && name->IDENTIFIER() && name->IDENTIFIER()->getText() == "FAIL")
      parser_->notifyError(qel::SE_0106, item->getStart(), "TABLE");
    seenDefines = defines_->size();
  }
  inline static size_t seenDefines = 0;
};

void useProbes(TQelVqlCompiler& compiler) {
  compiler.passes().rundef = [](TQelDictionary* d, TQelVqlParseInternal* p) { return std::make_unique<RundefProbe>(d, p); };
  compiler.passes().define = [](TQelDictionary* d, TQelVqlParseInternal* p) { return std::make_unique<DefineProbe>(d, p); };
  compiler.passes().table = [](TQelDictionary* d, std::vector<TQelDefine*>* defines, TQelVqlParseInternal* p) {
    return std::make_unique<TableProbe>(d, defines, p);
  };
}

struct GatingCase {
  std::string what;
  std::string program;
  size_t errors;
  bool rundef;
  size_t defines;
  size_t outputs;
  int constants;  // entries handed over; -1 for no table
};

void PrintTo(const GatingCase& c, std::ostream* os) { *os << c.what; }

class Gating : public ::testing::TestWithParam<GatingCase> {};

TEST_P(Gating, Products) {
  const GatingCase& c = GetParam();
  auto dictionary = vqlc::testDictionary();
  TQelVqlErrorsListenerImpl errors;
  {
    TQelVqlCompiler compiler(&errors);
    useProbes(compiler);
    compiler.compileText(dictionary.get(), c.program);
    EXPECT_EQ(errors.errors().size(), c.errors);
    EXPECT_EQ(errors.hasErrors(), c.errors > 0);
    EXPECT_EQ(compiler.rundef() != nullptr, c.rundef);
    EXPECT_EQ(compiler.defines().size(), c.defines);
    EXPECT_EQ(compiler.outputs().size(), c.outputs);
    EXPECT_EQ(compiler.constants() ? static_cast<int>(compiler.constants()->size()) : -1, c.constants);
    // What is alive is exactly what was handed over: a failed compilation deleted its objects.
    EXPECT_EQ(liveDefines, static_cast<int>(c.defines));
    EXPECT_EQ(liveOutputs, static_cast<int>(c.outputs));
    for (auto* output : compiler.outputs()) delete output;
    for (auto* define : compiler.defines()) delete define;
  }
}

INSTANTIATE_TEST_SUITE_P(Driver, Gating, ::testing::Values(
    GatingCase{"empty program", "", 0, true, 0, 0, 0},
    GatingCase{"every pass succeeds", "RUNDEF r DEFINE PERSON.A AS 1 DEFINE PERSON.B AS 2 FREQUENCY PERSON.SEX", 0,
               true, 2, 1, 3},
    GatingCase{"warnings only", "DEFINE PERSON.count AS 1 FREQUENCY PERSON.SEX", 0, true, 1, 1, 2},
    GatingCase{"syntax error", "DEFINE PERSON.A AS 1 FREQUENCY OF", 1, false, 0, 0, -1},
    GatingCase{"pre-pass error", "DEFINE PERSON.A AS 1 FREQUENCY PERSON.NOPE", 1, false, 0, 0, -1},
    GatingCase{"RUNDEF error", "RUNDEF FAIL DEFINE PERSON.A AS 1 FREQUENCY PERSON.SEX", 1, false, 0, 0, -1},
    GatingCase{"DEFINE error: no TABLE pass", "DEFINE PERSON.A AS 1 DEFINE PERSON.FAIL AS 1 FREQUENCY PERSON.SEX", 1,
               true, 0, 0, -1},
    GatingCase{"TABLE error", "DEFINE PERSON.A AS 1 FREQUENCY PERSON.SEX TABLE FAIL FREQUENCY PERSON.AGE "
                              "FREQUENCY PERSON.OCC", 1, true, 0, 0, -1}));

// The DEFINE pass sees the run definition, the TABLE pass the DEFINE objects already handed over.
TEST(Driver, PassesSeeEarlierProducts) {
  auto dictionary = vqlc::testDictionary();
  TQelVqlErrorsListenerImpl errors;
  TQelVqlCompiler compiler(&errors);
  useProbes(compiler);
  compiler.compileText(dictionary.get(), "DEFINE PERSON.A AS 1 DEFINE PERSON.B AS 1 FREQUENCY PERSON.SEX");
  EXPECT_EQ(DefineProbe::seenRundef, compiler.rundef().get());
  EXPECT_EQ(TableProbe::seenDefines, 2u);
  for (auto* output : compiler.outputs()) delete output;
  for (auto* define : compiler.defines()) delete define;
}

// An exception from a pass reaches the caller; the run definition stays, the objects that the
// compilation made are deleted.
TEST(Driver, ExceptionFromAPass) {
  auto dictionary = vqlc::testDictionary();
  TQelVqlErrorsListenerImpl errors;
  TQelVqlCompiler compiler(&errors);
  useProbes(compiler);
  EXPECT_EQ(qel::test::thrown<qel::exception>([&] {
              compiler.compileText(dictionary.get(), "DEFINE PERSON.A AS 1 DEFINE PERSON.THROW AS 1");
            }),
            "probe");
  EXPECT_NE(compiler.rundef(), nullptr);
  EXPECT_TRUE(compiler.defines().empty());
  EXPECT_EQ(compiler.constants(), nullptr);
  EXPECT_EQ(liveDefines, 0);
}

// Without probes the engine's passes run: an empty program gives the new run definition.
TEST(Driver, EmptyProgramWithTheEnginePasses) {
  auto dictionary = vqlc::testDictionary();
  vqlc::Compiled compiled(dictionary.get(), "/* nothing */\n");
  EXPECT_TRUE(compiled.errors.errors().empty());
  ASSERT_NE(compiled.compiler.rundef(), nullptr);
  EXPECT_FALSE(compiled.compiler.rundef()->name.has_value());
  EXPECT_EQ(compiled.compiler.rundef()->decimals, -1);
  ASSERT_NE(compiled.compiler.constants(), nullptr);
  EXPECT_TRUE(compiled.compiler.constants()->empty());
}

class ProgramFiles : public ::testing::Test {
 protected:
  void SetUp() override { dictionary = vqlc::testDictionary(); }
  std::string write(const std::string& name, const std::string& bytes) {
    std::ofstream(folder / name, std::ios::binary) << bytes;
    return folder / name;
  }
  std::shared_ptr<TQelDictionary> dictionary;
  qel::test::ScratchDir folder{"vql_files"};
  TQelVqlErrorsListenerImpl errors;
};

TEST_F(ProgramFiles, MissingFileThrows) {
  TQelVqlCompiler compiler(&errors);
  const std::string path = folder / "none.vql";
  try {
    compiler.compileFile(dictionary.get(), path);
    ADD_FAILURE() << "nothing thrown";
  } catch (const qel::exception& e) {
    EXPECT_EQ(std::string(e.what()), "file [" + path + "] not found");
    EXPECT_EQ(e.code, 0);
  }
  EXPECT_TRUE(errors.errors().empty());
  EXPECT_EQ(compiler.rundef(), nullptr);
}

// A path that exists but cannot be read is an error naming it, never an empty program.
TEST_F(ProgramFiles, FolderIsAnError) {
  TQelVqlCompiler compiler(&errors);
  std::filesystem::create_directory(folder.path / "dir.vql");
  const std::string path = folder / "dir.vql";
  compiler.compileFile(dictionary.get(), path);
  EXPECT_EQ(vqlc::lines(errors), std::vector<std::string>{"SE_1000 0:0 file [" + path + "] cannot be read: Is a directory"});
  EXPECT_EQ(compiler.rundef(), nullptr);
  EXPECT_EQ(compiler.constants(), nullptr);
}

// A look at the file that fails (a disk error) is no answer that it is missing: the file is named
// as one that cannot be read, with the reason, as a compile error (status 3), never as a file not
// found.
TEST_F(ProgramFiles, AFailedLookIsAnErrorNamingTheReason) {
  TQelVqlCompiler compiler(&errors);
  const std::string path = write("eio.vql", "TABLE t FREQUENCY P_SEX\n");
  qel::test::failLook([&](const std::string& looked) { return looked == path ? EIO : 0; });
  const std::string thrown = qel::test::thrown([&] { compiler.compileFile(dictionary.get(), path); });
  qel::test::resetFsFaults();
  EXPECT_EQ(thrown, "(nothing thrown)");
  EXPECT_EQ(vqlc::lines(errors),
            std::vector<std::string>{"SE_1000 0:0 file [" + path + "] cannot be read: Input/output error"});
  EXPECT_EQ(compiler.rundef(), nullptr);
}

TEST_F(ProgramFiles, ReadsAndCompiles) {
  TQelVqlCompiler compiler(&errors);
  compiler.compileFile(dictionary.get(), write("ok.vql", "DEFINE PERSON.X AS 1\r\nFREQUENCY PERSON.NOPE\r\n"));
  EXPECT_EQ(vqlc::lines(errors), std::vector<std::string>{"SE_0100 2:10 line 2:10 variable [PERSON.NOPE] not found"});
}

// Latin-1 text: one error at 0:0 naming the detected encoding, without the line prefix, and
// nothing else; the output list is left as it was.
TEST_F(ProgramFiles, NotUtf8) {
  const std::string latin1 =
      "RUNDEF TITLE \"Poblaci\xf3n por regi\xf3n y a\xf1o de censo\"\n"
      "// Tabulaci\xf3n de la poblaci\xf3n seg\xfan sexo, edad y situaci\xf3n econ\xf3mica\n"
      "FREQUENCY PERSON.SEX BY PERSON.AGE TITLE \"Poblaci\xf3n seg\xfan sexo y a\xf1os cumplidos\"\n";
  const std::string detected = qel::uchardet_textEncoding(latin1);
  EXPECT_FALSE(detected.empty());
  TQelVqlCompiler compiler(&errors);
  TQelOutputInternal earlier(dictionary.get());
  compiler.outputs().push_back(&earlier);
  compiler.compileFile(dictionary.get(), write("latin1.vql", latin1));
  EXPECT_EQ(vqlc::lines(errors), std::vector<std::string>{"SE_1021 0:0 invalid text encoding, detected [" + detected + "]"});
  EXPECT_TRUE(errors.warnings().empty());
  EXPECT_EQ(compiler.outputs(), std::vector<TQelOutput*>{&earlier});
  EXPECT_EQ(compiler.rundef(), nullptr);
}

}  // namespace
