// qxprocess run as a subprocess over a small generated census: its standard output, compared
// with the golden files "tests/data/cli/<case>.out" (the engine information, times, folders and
// the version replaced by markers), its standard error and its exit status.
// QEL_UPDATE_GOLDEN=1 rewrites the golden files from the runs instead of comparing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "census_gen.h"
#include "census_parquet.h"
#include "common/engine_dir.h"
#include "common/other_account.h"
#include "common/scratch_dir.h"
#include "common/session_run.h"
#include "common/small_census.h"
#include "common/subprocess.h"
#include "common/unchecked_descriptor.h"
#include "foundation/crypto.h"
#include "foundation/dictionary.h"
#include "foundation/dictionary_io.h"
#include "foundation/encoding.h"
#include "foundation/engine.h"
#include "foundation/platform.h"
#include "foundation/entity.h"
#include "foundation/errors_listener.h"
#include "foundation/output.h"
#include "foundation/session.h"
#include "foundation/utils.h"
#include "foundation/variable.h"
#include "foundation/variant.h"
#include "storage/tsfx_local_variable.h"

namespace {

namespace fs = std::filesystem;
using qel::test::shellQuote;
using namespace std::chrono_literals;

const std::string kData = std::string(QEL_TEST_DATA_DIR) + "/cli";
const std::string kSamples = std::string(QEL_SOURCE_DIR) + "/samples";
const fs::path kScratch = fs::path(QEL_TEST_BINARY_DIR) / "cli_tmp";

// The classic census of one test process, written on first use: about 2,000 persons.
struct Census {
  static Census& get() {
    static Census census;
    return census;
  }
  std::string dictionary() const { return written.dictionary.string(); }

  qel::test::ScratchDir dir{"census", kScratch};
  qelgen::WriteResult written = qelgen::writeClassic(qel::test::smallCensus(5, 2000), dir.path);
};

struct Console {
  int status = -1;
  std::string out;  // standard output as printed
  std::string err;  // standard error
};

// qxprocess with `args` (shell words), run in the folder `cwd`, `env` (assignments such as
// "TMPDIR=/x") added to its environment.
Console qxprocess(const std::string& args, const fs::path& cwd, const std::string& env = "") {
  const fs::path err = cwd / "qxprocess.stderr";
  const auto result = qel::test::runCommand("cd " + shellQuote(cwd.string()) + " && " + env + " " +
                                            shellQuote(QEL_QXPROCESS) + " " + args + " 2>" + shellQuote(err.string()));
  Console run{result.exitCode, result.output, qel::readWholeBinFile(err.string())};
  fs::remove(err);
  return run;
}

// The console text with what changes from run to run replaced: the banner and the engine
// information (with the logger's notice between them) by one marker line, the version, the
// folders, the times, and each carriage return of the progress line by "<CR>" and a line break.
std::string normalized(std::string text, const fs::path& dir) {
  const std::string banner = qel::banner();
  if (text.compare(0, banner.size(), banner) != 0) return "NO BANNER:\n" + text;
  const std::string exporters = "\nExporters\n";
  size_t at = text.find(exporters);
  if (at == std::string::npos) return "NO ENGINE INFORMATION:\n" + text;
  at += exporters.size();
  while (text.compare(at, 2, "  ") == 0) at = text.find('\n', at) + 1;  // one line per exporter
  text = "{engine information}\n" + text.substr(at);

  qel::replaceAll(text, qel::version(), "{version}");
  qel::replaceAll(text, QEL_QXPROCESS, "{qxprocess}");
  qel::replaceAll(text, Census::get().dir.path.string(), "{census}");
  qel::replaceAll(text, dir.string(), "{dir}");
  qel::replaceAll(text, kData, "{data}");
  qel::replaceAll(text, kSamples, "{samples}");
  text = std::regex_replace(text, std::regex("(Time (compiling|running) vql program: )[-+.e0-9]+"), "$1{seconds}");
  text = std::regex_replace(text, std::regex("time_expected: -?[0-9]+ms, time_elapsed: -?[0-9]+ms"),
                            "time_expected: {ms}, time_elapsed: {ms}");
  qel::replaceAll(text, "\r", "<CR>\n");
  return text;
}

void expectGolden(const std::string& name, const std::string& actual) {
  const std::string path = kData + "/" + name + ".out";
  if (std::getenv("QEL_UPDATE_GOLDEN")) {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  std::string expected, reason;
  ASSERT_TRUE(qel::tryReadWholeBinFile(path, expected, reason)) << path << ": " << reason;
  EXPECT_EQ(actual, expected) << "differs from the golden file " << path;
}

// "{census}", "{data}", "{dir}" and "{samples}" in `args` stand for the census dictionary, the
// test data folder, the test's own folder and the folder of the sample programs.
std::string expand(std::string args, const fs::path& dir) {
  qel::replaceAll(args, "{census}", shellQuote(Census::get().dictionary()));
  qel::replaceAll(args, "{data}", kData);
  qel::replaceAll(args, "{dir}", dir.string());
  qel::replaceAll(args, "{samples}", kSamples);
  return args;
}

struct Case {
  std::string name;  // of the golden file
  std::string args;
  int status;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name << ": " << c.args; }

class Golden : public ::testing::TestWithParam<Case> {};

TEST_P(Golden, OutputAndStatus) {
  qel::test::ScratchDir dir("run", kScratch);
  const Console run = qxprocess(expand(GetParam().args, dir.path), dir.path);
  EXPECT_EQ(run.status, GetParam().status);
  EXPECT_EQ(run.err, "");
  expectGolden(GetParam().name, normalized(run.out, dir.path));
}

INSTANTIATE_TEST_SUITE_P(
    Qxprocess, Golden,
    ::testing::Values(
        Case{"help", "--help", 0},
        // Files not found, an invalid dictionary, an extension no reader takes.
        Case{"missing_dictionary", "-d {dir}/none.dicx -p {data}/tables.vql", 2},
        Case{"missing_program", "-d {census} -p {dir}/none.vql", 2},
        Case{"default_program", "-d {census}", 2},
        Case{"invalid_dictionary", "-d {data}/invalid.json -p {data}/tables.vql", 2},
        Case{"unknown_extension", "-d {data}/tables.vql -p {data}/tables.vql", 2},
        // No program: the dictionary is opened, nothing runs.
        Case{"empty_program", "-d {census} -p ''", 0},
        // Compile errors with their codes: no time, no table; a folder is no program either.
        Case{"compile_errors", "-d {census} -p {data}/errors.vql", 3},
        Case{"syntax_error", "-d {census} -p {data}/syntax.vql", 3},
        Case{"unreadable_program", "-d {census} -p {dir}", 3},
        Case{"checked_program", "-d {census} -p {data}/checks.vql", 3},
        // Runs: warnings, every kind of output, the options.
        Case{"warnings", "-d {census} -p {data}/warnings.vql", 0},
        Case{"output_kinds", "-d {census} -p {data}/kinds.vql", 0},
        Case{"raw", "-d {census} -p {data}/tables.vql --raw", 0},
        Case{"assembler", "-d {census} -p {data}/tables.vql --print-assembler", 0},
        Case{"progress", "-d {census} -p {data}/tables.vql --show-progress", 0},
        Case{"no_output", "-d {census} -p {data}/nothing.vql", 0},
        // The main job's program (tools/run-sample.sh), over the test census.
        Case{"sample_program", "-d {census} -p {samples}/census.vql", 0}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// The banner, the engine's version and its exporters come first, then the logger stays out
// of the console.
TEST(Qxprocess, PrintsBannerAndEngineInformation) {
  qel::test::ScratchDir dir("run", kScratch);
  const Console run = qxprocess("--help", dir.path);
  EXPECT_EQ(run.out.rfind(qel::banner(), 0), 0u);
  EXPECT_NE(run.out.find("\n" + qel::version() + "\n"), std::string::npos);
  for (const char* exporter : {"\n  CSV ", "\n  JSON ", "\n  SIDRA "})
    EXPECT_NE(run.out.find(exporter), std::string::npos) << exporter;
}

// Without the dictionary option the parser refuses the command line on standard error with
// its own status.
TEST(Qxprocess, ParserRefusesAMissingDictionaryOption) {
  qel::test::ScratchDir dir("run", kScratch);
  const Console run = qxprocess("-p x.vql", dir.path);
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.err.find("--dictionary is required"), std::string::npos) << run.err;
  EXPECT_EQ(normalized(run.out, dir.path), "{engine information}\n\n");
}

// The environment with none of the variables that name a locale for numbers, and `assignments`.
std::string localeEnvironment(const std::string& assignments = "") {
  return "env -u LC_ALL -u LC_NUMERIC -u LANG " + assignments;
}

// A language (-l) whose locale this machine lacks is named on standard error in one line, with
// the locale used instead; the run prints and ends as it does without the option. A locale the
// machine has says nothing.
TEST(Qxprocess, LanguageThisMachineLacks) {
  qel::test::ScratchDir dir("run", kScratch);
  for (const auto& [program, status] : {std::pair{"tables.vql", 0}, std::pair{"errors.vql", 3}}) {
    const std::string args = expand("-d {census} -p {data}/", dir.path) + program;
    const Console plain = qxprocess(args, dir.path, localeEnvironment());
    const Console lacking = qxprocess(args + " -l xx_YY.UTF-8", dir.path, localeEnvironment());
    EXPECT_EQ(plain.status, status) << program;
    EXPECT_EQ(lacking.status, status) << program;
    EXPECT_EQ(lacking.err, "WARNING: locale 'xx_YY.UTF-8' is not available on this machine; using 'C' instead.\n");
    EXPECT_EQ(normalized(lacking.out, dir.path), normalized(plain.out, dir.path)) << program;
  }
  const Console known = qxprocess(expand("-d {census} -p {data}/tables.vql -l C.UTF-8", dir.path), dir.path);
  EXPECT_EQ(known.status, 0);
  EXPECT_EQ(known.err, "");
}

// The numbers of the printed tables and of the saved files follow -l whatever the environment
// names (LC_ALL, LC_NUMERIC or LANG), and the environment, in that order, without it; a locale
// the machine lacks leaves them to the environment, which the warning names.
TEST(Qxprocess, LanguageOverTheEnvironment) {
  for (const char* name : {"es_ES.UTF-8", "en_US.UTF-8"})
    if (!qel::platform::hasLocale(name)) GTEST_SKIP() << "no " << name << " locale here";
  qel::test::ScratchDir dir("run", kScratch);
  std::ofstream(dir / "sums.vql") << "TABLE m SUM OF P_INCOME BY REG_NAME SAVE \"m.csv\"\n";
  const std::string args = expand("-d {census} -p sums.vql", dir.path);
  // The print and the file of a run under `environment`.
  auto run = [&](const std::string& environment, const std::string& options) {
    const Console console = qxprocess(args + options, dir.path, localeEnvironment(environment));
    EXPECT_EQ(console.status, 0) << console.out;
    return std::tuple{normalized(console.out, dir.path), qel::readWholeBinFile((dir / "m.csv")), console.err};
  };
  const auto spanish = run("LC_ALL=es_ES.UTF-8", "");
  const auto plain = run("LC_ALL=C.UTF-8", "");
  ASSERT_NE(std::get<1>(spanish).find(","), std::string::npos);  // decimal commas
  ASSERT_NE(std::get<1>(spanish), std::get<1>(plain));
  ASSERT_EQ(std::get<1>(plain).find(","), std::string::npos);
  const struct {
    const char* environment;
    const char* options;
    bool spanish;
    const char* warning;
  } cases[] = {
      {"LC_ALL=C.UTF-8", " -l es_ES.UTF-8", true, ""},
      {"LC_ALL=en_US.UTF-8", " -l es_ES.UTF-8", true, ""},
      {"LC_NUMERIC=C.UTF-8 LANG=C.UTF-8", " -l es_ES.UTF-8", true, ""},
      {"LANG=C.UTF-8", " -l es_ES.UTF-8", true, ""},
      {"LC_ALL=es_ES.UTF-8", " -l C.UTF-8", false, ""},
      {"LC_NUMERIC=es_ES.UTF-8", " -l C", false, ""},
      {"LC_NUMERIC=es_ES.UTF-8 LANG=C.UTF-8", "", true, ""},
      {"LC_ALL=C.UTF-8 LC_NUMERIC=es_ES.UTF-8", "", false, ""},
      {"", "", false, ""},
      {"LC_ALL=es_ES.UTF-8", " -l xx_YY.UTF-8", true,
       "WARNING: locale 'xx_YY.UTF-8' is not available on this machine; using 'es_ES.UTF-8' instead.\n"},
      {"LC_ALL= LANG=es_ES.UTF-8", " -l xx_YY.UTF-8", true,
       "WARNING: locale 'xx_YY.UTF-8' is not available on this machine; using 'es_ES.UTF-8' instead.\n"},
      {"LC_ALL= LANG=xx_YY.UTF-8", " -l yy_ZZ.UTF-8", false,
       "WARNING: locale 'yy_ZZ.UTF-8' is not available on this machine; using 'C' instead.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.environment) + c.options);
    const auto [out, file, err] = run(c.environment, c.options);
    const auto& wanted = c.spanish ? spanish : plain;
    EXPECT_EQ(file, std::get<1>(wanted));
    EXPECT_EQ(out, std::get<0>(wanted));
    EXPECT_EQ(err, c.warning);
  }
}

// A disclosure-control method that no algorithm has is the program's fault, found before any
// record is read: status 3, the error at the method's name (in a table: checks.vql).
TEST(Qxprocess, UnknownDisclosureControlMethod) {
  qel::test::ScratchDir dir("run", kScratch);
  std::ofstream(dir / "sdc.vql") << "RUNDEF NOWEIGHT SDC \"XYZ\"\nTABLE a FREQUENCY P_SEX\n";
  const Console run = qxprocess(expand("-d {census} -p sdc.vql", dir.path), dir.path);
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find("\n[SE_1012] line 1:20 sdc processor [XYZ] not found\n"), std::string::npos) << run.out;
}

// A SAVE file that cannot be written after all (here a link to a folder that does not exist)
// stops nothing: every table is printed, every other file written, and the run ends with
// status 4 naming the file.
TEST(Qxprocess, UnwrittenFileEndsWithStatus4) {
  qel::test::ScratchDir dir("run", kScratch);
  fs::create_symlink(dir.path / "gone" / "t.csv", dir.path / "link.csv");
  std::ofstream(dir / "save.vql") << "RUNDEF NOWEIGHT\n"
                                     "TABLE a FREQUENCY P_SEX SAVE \"link.csv\"\n"
                                     "TABLE b FREQUENCY P_REL SAVE \"b.csv\"\n";
  const Console run = qxprocess(expand("-d {census} -p save.vql", dir.path), dir.path);
  EXPECT_EQ(run.status, 4);
  EXPECT_EQ(run.err, "");
  expectGolden("unwritten_file", normalized(run.out, dir.path));
  EXPECT_TRUE(fs::exists(dir.path / "b.csv"));
}

// The numbers of a text file: every field that reads whole as a double.
std::vector<double> numbersIn(const std::string& text) {
  std::vector<double> numbers;
  size_t start = 0;
  for (size_t end = start; end <= text.size(); ++end) {
    if (end < text.size() && text[end] != ';' && text[end] != '\n') continue;
    double value = 0;
    const auto [at, ec] = std::from_chars(text.data() + start, text.data() + end, value);
    if (ec == std::errc() && at == text.data() + end && end > start) numbers.push_back(value);
    start = end + 1;
  }
  return numbers;
}

// The console shows real cells with six significant digits; the CSV, raw CSV and SIDRA files
// that the tables are saved to hold the very doubles of the JSON file. (Weighted sums.)
TEST(Qxprocess, SavedFilesKeepEveryDigit) {
  qel::test::ScratchDir dir("run", kScratch);
  std::ofstream(dir / "sums.vql") << "TABLE k SUM OF P_INCOME BY REG_NAME SAVE \"k.csv\"\n"
                                     "TABLE r SUM OF P_INCOME BY REG_NAME SAVE \"r.csv\" RAW\n"
                                     "TABLE s SUM OF P_INCOME BY REG_NAME SAVE \"s.sidra\"\n"
                                     "TABLE j SUM OF P_INCOME BY REG_NAME SAVE \"j.json\"\n";
  const Console run = qxprocess(expand("-d {census} -p sums.vql", dir.path), dir.path);
  ASSERT_EQ(run.status, 0) << run.out;
  const auto sums = nlohmann::json::parse(qel::readWholeBinFile((dir.path / "j.json").string())).at("data");
  ASSERT_GT(sums.size(), 1u);
  for (const char* file : {"k.csv", "r.csv", "s.sidra"}) {
    const std::vector<double> numbers = numbersIn(qel::readWholeBinFile((dir.path / file).string()));
    for (const auto& sum : sums) {
      const double value = sum.get<double>();
      ASSERT_NE(std::stod(fmt::format("{:g}", value)), value) << "a sum of more than six digits";
      EXPECT_NE(std::find(numbers.begin(), numbers.end(), value), numbers.end()) << file << ": " << value;
      EXPECT_NE(run.out.find(fmt::format(";{:g};", value)), std::string::npos) << value;
    }
  }
}

// qxprocess as a shell starts it (SIGPIPE at its default), with `args` (shell words), in `cwd`,
// its log folder under `cwd` and its standard output set up by `output`: its status (128 + the
// signal when one ended it) and its standard error.
Console spawnQxprocess(const std::string& args, const fs::path& cwd,
                       const std::function<void(posix_spawn_file_actions_t*)>& output) {
  const fs::path err = cwd / "qxprocess.stderr";
  const std::string command = "cd " + shellQuote(cwd.string()) + " && TMPDIR=. exec " + shellQuote(QEL_QXPROCESS) +
                              " " + args + " 2>" + shellQuote(err.string());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  output(&actions);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  pid_t pid = -1;
  Console run;
  if (posix_spawn(&pid, "/bin/sh", &actions, &attributes, const_cast<char**>(argv), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  run.err = qel::readWholeBinFile(err.string());
  fs::remove(err);
  return run;
}

// Standard output that cannot be written (closed, full, or a pipe whose reader has gone before
// the first line) stops nothing: the run writes every SAVE file as a plain run does, prints
// nothing into the files it opens (here its log, which takes the number of a closed output),
// and ends with status 4 and one line on standard error.
TEST(Qxprocess, UnprintableOutputLosesNoFile) {
  qel::test::ScratchDir dir("run", kScratch);
  std::ofstream(dir / "save.vql") << "RUNDEF NOWEIGHT SELECTION REGION = \"01\"\n"
                                     "TABLE a FREQUENCY P_SEX SAVE \"a.csv\"\n"
                                     "TABLE b STATS OF P_AGE SAVE \"b.csv\"\n";
  const std::string args = expand("-d {census} -p save.vql", dir.path);
  ASSERT_EQ(qxprocess(args, dir.path).status, 0);
  const std::string a = qel::readWholeBinFile((dir / "a.csv"));
  const std::string b = qel::readWholeBinFile((dir / "b.csv"));

  int gone[2];
  ASSERT_EQ(pipe(gone), 0);
  close(gone[0]);
  const std::pair<std::string, std::function<void(posix_spawn_file_actions_t*)>> cases[] = {
      {"Bad file descriptor", [](auto* actions) { posix_spawn_file_actions_addclose(actions, 1); }},
      {"No space left on device",
       [](auto* actions) { posix_spawn_file_actions_addopen(actions, 1, "/dev/full", O_WRONLY, 0); }},
      {"Broken pipe", [&](auto* actions) { posix_spawn_file_actions_adddup2(actions, gone[1], 1); }},
  };
  for (const auto& [reason, output] : cases) {
    SCOPED_TRACE(reason);
    fs::remove(dir / "a.csv");
    fs::remove(dir / "b.csv");
    const Console run = spawnQxprocess(args, dir.path, output);
    EXPECT_EQ(run.status, 4);
    EXPECT_EQ(run.err, "ERROR: standard output could not be written: " + reason + ".\n");
    EXPECT_EQ(qel::readWholeBinFile((dir / "a.csv")), a);
    EXPECT_EQ(qel::readWholeBinFile((dir / "b.csv")), b);
    const std::string log = qel::readWholeBinFile((dir.path / "qelvora" / "qelvora.log").string());
    EXPECT_EQ(log.find("REGION"), std::string::npos) << log;
  }
  close(gone[1]);
}

// A run that fails while standard output cannot be written keeps its status, and the lines that
// say why (on standard output in a plain run) go to standard error, before the one line on the
// failed print.
TEST(Qxprocess, UnprintableOutputKeepsTheErrorLines) {
  qel::test::ScratchDir dir("run", kScratch);
  fs::create_symlink(dir.path / "gone" / "t.csv", dir.path / "link.csv");
  std::ofstream(dir / "unwritten.vql") << "TABLE a FREQUENCY P_SEX SAVE \"link.csv\"\n";
  const std::pair<const char*, int> cases[] = {
      {"-d {dir}/none.dicx -p {data}/tables.vql", 2},
      {"-d {census} -p {dir}/none.vql", 2},
      {"-d {data}/invalid.json -p {data}/tables.vql", 2},
      {"-d {census} -p {data}/errors.vql", 3},
      {"-d {census} -p {data}/syntax.vql", 3},
      {"-d {census} -p unwritten.vql", 4},
  };
  for (const auto& [args, status] : cases) {
    SCOPED_TRACE(args);
    const std::string expanded = expand(args, dir.path);
    const Console plain = qxprocess(expanded, dir.path);
    ASSERT_EQ(plain.status, status) << plain.out;
    std::string errors;  // the plain run's error lines
    for (size_t at = 0, end; at < plain.out.size(); at = end + 1) {
      end = plain.out.find('\n', at);
      const std::string line = plain.out.substr(at, end - at + 1);
      for (const char* start : {"ERROR: ", "Compile errors: ", "[SE_"})
        if (line.rfind(start, 0) == 0) errors += line;
    }
    ASSERT_NE(errors, "");
    const Console closed =
        spawnQxprocess(expanded, dir.path, [](auto* actions) { posix_spawn_file_actions_addclose(actions, 1); });
    EXPECT_EQ(closed.status, status);
    EXPECT_EQ(closed.err, errors + "ERROR: standard output could not be written: Bad file descriptor.\n");
  }
}

// A program file that a look cannot reach (in a folder the account may not search; a disk error
// alike) is no file not found: the run names it as one that cannot be read, with the reason, and
// ends as a program with compile errors (status 3).
TEST(Qxprocess, AProgramFileThatCannotBeLookedAtIsNamedWithTheReason) {
  qel::test::ScratchDir dir("run", kScratch);
  fs::create_directory(dir.path / "shut");
  std::ofstream(dir / "shut/p.vql") << "TABLE t FREQUENCY P_SEX\n";
  fs::permissions(dir.path, fs::perms::all);  // the other account writes its standard error there
  fs::permissions(dir.path / "shut", fs::perms::none);
  const std::string args = expand("-d {census} -p shut/p.vql", dir.path);
  const std::string ended = qel::test::inAnotherAccount([&] {
    const Console run = qxprocess(args, dir.path);
    return fmt::format("{}\n{}", run.status, run.out);
  });
  fs::permissions(dir.path / "shut", fs::perms::owner_all);
  EXPECT_EQ(ended.substr(0, 2), "3\n") << ended;
  EXPECT_NE(ended.find("\n[SE_1000] file [shut/p.vql] cannot be read: Permission denied\n"), std::string::npos)
      << ended;
}

// Paths and arguments with bytes that are not UTF-8 are quoted with those bytes escaped
// ("\xFF"), on standard output and on standard error alike.
TEST(Qxprocess, ArgumentsThatAreNotUtf8) {
  qel::test::ScratchDir dir("run", kScratch);
  fs::copy_file(kData + "/invalid.json", dir.path / "bad\xFF.json");
  struct Case {
    std::string args;
    int status;
    std::string out;  // a line of standard output
    std::string err;  // standard error
  };
  const Case cases[] = {
      {"-d 'no\xFFpe.qxdb' -p {data}/tables.vql", 2, "ERROR: dictionary 'no\\xFFpe.qxdb' not found.\n", ""},
      {"-d {census} -p 'no\xFFpe.vql'", 2, "ERROR: program file 'no\\xFFpe.vql' not found.\n", ""},
      {"-d 'bad\xFF.json' -p {data}/tables.vql", 2, "ERROR: dictionary [bad\\xFF.json] cannot be read: ", ""},
      {"-d {census} -p '' -l 'x\xFF'", 0, "No output.\n",
       "WARNING: locale 'x\\xFF' is not available on this machine; using '"},
      {"-d {census} -p '' 'extra\xFF'", 109, "", "The following argument was not expected: extra\\xFF\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Console run = qxprocess(expand(c.args, dir.path), dir.path);
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
    EXPECT_EQ(run.err.substr(0, c.err.size()), c.err);
    EXPECT_EQ(qel::escapeInvalidUtf8(run.out), run.out);
    EXPECT_EQ(qel::escapeInvalidUtf8(run.err), run.err);
  }
}

// A log folder that cannot be used (here a file in its place) stops nothing: one line on
// standard error names it, and the run prints and ends as with a log.
TEST(Qxprocess, UnusableLogFolder) {
  qel::test::ScratchDir dir("run", kScratch);
  std::ofstream(dir / "qelvora") << "not a folder";
  const std::string args = expand("-d {census} -p {data}/tables.vql", dir.path);
  const Console plain = qxprocess(args, dir.path);
  const Console logless = qxprocess(args, dir.path, "TMPDIR=" + shellQuote(dir.path.string()));
  EXPECT_EQ(logless.status, 0);
  EXPECT_EQ(logless.err,
            "WARNING: the log folder '" + (dir.path / "qelvora").string() +
                "' cannot be used (it is a file); no log file is written.\n");
  EXPECT_EQ(normalized(logless.out, dir.path), normalized(plain.out, dir.path));
}

// A SELECTION file that cannot be used, and nothing runs: one that is not there or is not JSON
// ends with one line naming it and status 2, in UTF-8 whatever bytes the file holds; one naming an entity the dictionary lacks is a
// compile error at the SELECTION, status 3.
TEST(Qxprocess, SelectionFileThatCannotBeUsed) {
  struct Case {
    const char* name;     // of the golden file
    const char* content;  // of "sel.json"; null: no such file
    int status;
  };
  const Case cases[] = {
      {"selection_not_found", nullptr, 2},
      {"selection_not_json", "not json", 2},
      {"selection_unknown_entity", R"({"selections": [{"entity": "NOPE", "codes": ["01"]}]})", 3},
      // The parser quotes the byte that is not UTF-8: the line shows it escaped.
      {"selection_invalid_byte", "{\"label\": \"\xFF\"}", 2},
  };
  for (const Case& c : cases) {
    qel::test::ScratchDir dir("run", kScratch);
    if (c.content) std::ofstream(dir / "sel.json") << c.content;
    std::ofstream(dir / "select.vql") << "RUNDEF NOWEIGHT SELECTION \"sel.json\"\nTABLE a FREQUENCY P_SEX\n";
    const Console run = qxprocess(expand("-d {census} -p select.vql", dir.path), dir.path);
    EXPECT_EQ(run.status, c.status) << c.name;
    EXPECT_EQ(run.err, "");
    expectGolden(c.name, normalized(run.out, dir.path));
  }
}

// A program that saves a DEFINE modifies the dictionary: its JSON text is written beside the
// dictionary file (an earlier file replaced); when that place cannot take it, the run says so,
// still prints its tables and ends with status 4.
class ModifiedDictionary : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto options = qel::test::smallCensus(7, 500);
    const auto classic = qelgen::writeClassic(options, dir.path / "classic");
    descriptor = qelgen::writeParquet(options, classic, dir.path).descriptor.string();
    std::ofstream(dir / "save.vql") << "RUNDEF NOWEIGHT\n"
                                       "DEFINE PERSON.ADULT AS P_AGE >= 18 AND P_AGE < 127 MISSING 9 NOTAPP 8 "
                                       "SAVE \"adult.dat\"\n"
                                       "TABLE adults FREQUENCY ADULT\n";
  }

  qel::test::EngineScratchDir dir{"modified", "cli_tmp"};  // the writers need the configuration
  std::string descriptor;
};

// A file there that is no JSON dictionary is not written over: it is kept aside, with a warning;
// a second one is kept beside the first under a name of its own.
TEST_F(ModifiedDictionary, WrittenBesideTheDictionary) {
  const std::string written = descriptor + ".json";
  std::ofstream(written) << "an earlier file";
  const Console run = qxprocess("-d " + shellQuote(descriptor) + " -p save.vql", dir.path);
  ASSERT_EQ(run.status, 0) << run.out;
  expectGolden("modified_dictionary", normalized(run.out, dir.path));

  std::shared_ptr<TQelDictionary> reread = qel::readDictionary(written, nullptr, true);
  ASSERT_NE(reread, nullptr);
  EXPECT_NE(reread->findVariable("PERSON.ADULT"), nullptr);
  EXPECT_EQ(qel::readWholeBinFile(written + ".unreadable"), "an earlier file");

  std::ofstream(written) << "a second earlier file";
  const Console again = qxprocess("-d " + shellQuote(descriptor) + " -p save.vql", dir.path);
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_NE(again.out.find("it is kept as [" + written + ".unreadable-2]"), std::string::npos) << again.out;
  EXPECT_EQ(qel::readWholeBinFile(written + ".unreadable"), "an earlier file");
  EXPECT_EQ(qel::readWholeBinFile(written + ".unreadable-2"), "a second earlier file");
  EXPECT_NE(qel::readDictionary(written, nullptr, true)->findVariable("PERSON.ADULT"), nullptr);
  for (const auto& entry : fs::directory_iterator(dir.path))
    EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
}

TEST_F(ModifiedDictionary, NotWritable) {
  const std::string written = descriptor + ".json";
  fs::create_directories(fs::path(written) / "occupied");
  const Console run = qxprocess("-d " + shellQuote(descriptor) + " -p save.vql", dir.path);
  EXPECT_EQ(run.status, 4);
  expectGolden("dictionary_not_written", normalized(run.out, dir.path));
  EXPECT_TRUE(fs::exists(fs::path(written) / "occupied"));
  EXPECT_FALSE(fs::exists(written + ".tmp"));
}

// A FIFO at the name of the JSON text is never waited on, under the lock or elsewhere: the run
// names it as no regular file, ends with status 4, and the FIFO stays.
TEST_F(ModifiedDictionary, AFifoAtTheJsonTextIsNeverWaitedOn) {
  const std::string written = descriptor + ".json";
  ASSERT_EQ(::mkfifo(written.c_str(), 0600), 0);
  const Console run = qxprocess("-d " + shellQuote(descriptor) + " -p save.vql", dir.path, "timeout 60");
  EXPECT_EQ(run.status, 4) << run.out;
  EXPECT_NE(run.out.find("\nERROR: the modified dictionary file '" + written +
                         "' cannot be written: the file there cannot be read (is not a regular file).\n"),
            std::string::npos)
      << run.out;
  EXPECT_TRUE(fs::is_fifo(written));
}

// A run that may not replace the JSON text (another account's, in that account's folder where
// only owners replace files: sticky, shared with a group) places nothing: it ends with status 4
// naming the text, and the folder is as it was, with no commit record or kept link left.
TEST_F(ModifiedDictionary, AMemberThatMayNotReplaceTheTextPlacesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "no accounts to share a folder";
  const std::string written = descriptor + ".json";
  ASSERT_EQ(qxprocess("-d " + shellQuote(descriptor) + " -p save.vql", dir.path).status, 0);
  std::ofstream(dir / "other.vql") << "RUNDEF NOWEIGHT\nDEFINE PERSON.OTHER AS P_SEX MISSING 9 NOTAPP 8 "
                                      "SAVE \"other.dat\"\nTABLE t FREQUENCY P_SEX\n";
  for (const auto& entry : fs::recursive_directory_iterator(dir.path)) {
    ASSERT_EQ(::chown(entry.path().c_str(), 4321, 4320), 0);
    ::chmod(entry.path().c_str(), entry.is_directory() ? 02775 : 0664);
  }
  ASSERT_EQ(::chown(dir.path.c_str(), 4321, 4320), 0);
  ::chmod(dir.path.c_str(), 03775);
  auto listing = [&] {  // every name, a file's with its digest
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir.path))
      files[entry.path().filename().string()] = entry.is_regular_file() ? qel::SHA256FromFile(entry.path()) : "";
    return files;
  };
  const auto before = listing();
  const Console run = qxprocess("-d " + shellQuote(descriptor) + " -p other.vql", dir.path,
                                "setpriv --reuid=4323 --regid=4320 --groups=4320");
  EXPECT_EQ(run.status, 4) << run.out;
  EXPECT_NE(run.out.find("\nERROR: the modified dictionary file '" + written +
                         "' cannot be replaced: Operation not permitted.\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(listing(), before);
  // A saved file of the owner's that the run would replace first is the one named.
  const std::string theirs = (dir.path / "other.dat").string();
  std::ofstream(theirs) << "theirs";
  ASSERT_EQ(::chown(theirs.c_str(), 4321, 4320), 0);
  ::chmod(theirs.c_str(), 0664);  // the group may write it, but not replace it there
  const auto beforeTheirs = listing();
  const Console over = qxprocess("-d " + shellQuote(descriptor) + " -p other.vql", dir.path,
                                 "setpriv --reuid=4323 --regid=4320 --groups=4320");
  EXPECT_EQ(over.status, 4) << over.out;
  EXPECT_NE(over.out.find("' cannot be replaced: Can't move ["), std::string::npos) << over.out;
  EXPECT_NE(over.out.find("] to [" + theirs + "]: Operation not permitted.\n"), std::string::npos) << over.out;
  EXPECT_EQ(listing(), beforeTheirs);
}

// A FIFO at a saved DEFINE's file, or in place of one an earlier run saved (which the JSON text
// lists), is never waited on: the run names it as no regular file, still prints its tables and
// ends with status 4; the FIFO stays, and the JSON text is as it was (none, the first time).
TEST_F(ModifiedDictionary, AFifoAtASavedFileIsNeverWaitedOn) {
  const std::string saved = (dir.path / "adult.dat").string(), written = descriptor + ".json";
  for (const bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "in place of a saved file" : "a FIFO");
    if (earlier) {
      ASSERT_EQ(qxprocess("-d " + shellQuote(descriptor) + " -p save.vql", dir.path).status, 0);
      fs::remove(saved);
    }
    const std::string text = qel::readWholeBinFile(written);
    ASSERT_EQ(::mkfifo(saved.c_str(), 0600), 0);
    const Console run = qxprocess("-d " + shellQuote(descriptor) + " -p save.vql", dir.path, "timeout 60");
    EXPECT_EQ(run.status, 4) << run.out;
    EXPECT_NE(run.out.find("\nERROR: the file [adult.dat] of saved variable [PERSON.ADULT] was not written: is not a "
                           "regular file.\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("TABLE, adults"), std::string::npos) << run.out;
    EXPECT_TRUE(fs::is_fifo(saved));
    EXPECT_EQ(qel::readWholeBinFile(written), text);
    fs::remove(saved);
  }
}

// Runs that save DEFINEs into one database keep each other's variables in its JSON text, run
// one after another or at once (they take turns): the text is always a whole dictionary, every
// run that ends with status 0 has its variable in it, and no temporary or lock file is left.
TEST_F(ModifiedDictionary, RunsIntoOneDatabaseKeepEachOthersVariables) {
  const std::string written = descriptor + ".json";
  for (const char* name : {"A", "B", "C", "D"})
    std::ofstream(dir / (std::string(name) + ".vql"))
        << "RUNDEF NOWEIGHT\nDEFINE PERSON." << name << " AS P_AGE + 0 MISSING 999 NOTAPP 998 SAVE \"" << name
        << ".dat\"\nTABLE t FREQUENCY P_SEX\n";
  auto saved = [&](const std::vector<std::string>& names) {
    std::shared_ptr<TQelDictionary> reread = qel::readDictionary(written, nullptr, true);
    for (const std::string& name : names) {
      TQelVariable* variable = reread->findVariable("PERSON." + name);
      EXPECT_TRUE(variable && variable->local()) << name;
    }
  };
  for (const char* name : {"A", "B"})
    ASSERT_EQ(qxprocess("-d " + shellQuote(descriptor) + " -p " + name + ".vql", dir.path).status, 0) << name;
  saved({"A", "B"});

  auto run = [&](const std::string& name) {
    return "(" + shellQuote(QEL_QXPROCESS) + " -d " + shellQuote(descriptor) + " -p " + name + ".vql >/dev/null 2>&1; echo $? >" +
           name + ".rc)";
  };
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    fs::remove(written);
    qel::test::runCommand("cd " + shellQuote(dir.path.string()) + " || exit 1; " + run("C") + " & " + run("D") +
                          " & wait");
    EXPECT_EQ(qel::readWholeTextFile(dir / "C.rc"), "0\n");
    EXPECT_EQ(qel::readWholeTextFile(dir / "D.rc"), "0\n");
    saved({"C", "D"});
  }
  for (const auto& entry : fs::directory_iterator(dir.path)) {
    const std::string file = entry.path().filename().string();
    EXPECT_FALSE(file.ends_with(".tmp") || file.ends_with(".lock")) << file;
  }
}

// A run that saves a DEFINE into the file where an earlier run saved another has written over
// its values: the JSON text no longer lists the earlier one, and the run warns, naming it.
TEST_F(ModifiedDictionary, ARunSavingOverAnotherRunsFileDropsIt) {
  const std::string written = descriptor + ".json";
  for (const char* name : {"A", "B"})
    std::ofstream(dir / (std::string(name) + ".vql"))
        << "RUNDEF NOWEIGHT\nDEFINE PERSON." << name << " AS P_AGE + 0 MISSING 999 NOTAPP 998 SAVE \"a.par\"\n";
  ASSERT_EQ(qxprocess("-d " + shellQuote(descriptor) + " -p A.vql", dir.path).status, 0);
  const Console run = qxprocess("-d " + shellQuote(descriptor) + " -p B.vql", dir.path);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("WARNING: saved variable [PERSON.A] is left out of the modified dictionary file '" + written +
                         "': its file [a.par] now holds [PERSON.B].\n"),
            std::string::npos)
      << run.out;
  std::shared_ptr<TQelDictionary> reread = qel::readDictionary(written, nullptr, true);
  EXPECT_EQ(reread->findVariable("PERSON.A"), nullptr);
  TQelVariable* kept = reread->findVariable("PERSON.B");
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->fileName(), "a.par");  // in the database's folder
}

// A host that saves another variable into a file, after qxprocess opened the database, makes it
// the descriptor's file of that variable: qxprocess's save into it is not placed, the run prints
// its ERROR line and ends with status 4, and the file keeps the host's values. The program is read
// from a FIFO, so that the host saves while qxprocess waits for it with the database open.
TEST_F(ModifiedDictionary, ASaveIntoTheFileOfAStoredVariableEndsWithStatus4) {
  const std::string same = dir / "same.dat", fifo = dir / "q1.vql";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Console run;
  std::thread qxprocessRun([&] { run = qxprocess("-d " + shellQuote(descriptor) + " -p q1.vql", dir.path); });
  int writer = -1;  // opens once qxprocess reads the program
  for (int tries = 0; writer < 0 && tries < 2000; ++tries)
    if ((writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) < 0) std::this_thread::sleep_for(10ms);
  if (writer >= 0) {
    std::string program;  // none, and qxprocess ends, when the host's save fails
    try {
      qel::test::ProgramRun host(descriptor, "RUNDEF NOWEIGHT DEFINE PERSON.Q2 AS P_SEX * 0 + 20 MISSING 999 "
                                             "NOTAPP 998 SAVE \"" + same + "\" TABLE t FREQUENCY P_SEX");
      qel::saveDictionary(host.dictionary, "");
      program = "RUNDEF NOWEIGHT\nDEFINE PERSON.Q1 AS P_SEX * 0 + 10 MISSING 999 NOTAPP 998 SAVE \"same.dat\"\n"
                "TABLE t FREQUENCY P_SEX\n";
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the host's save: " << e.what();
    }
    EXPECT_EQ(::write(writer, program.data(), program.size()), static_cast<ssize_t>(program.size()));
    ::close(writer);
  }
  qxprocessRun.join();
  ASSERT_GE(writer, 0) << "qxprocess never read its program: " << run.out;
  EXPECT_EQ(run.status, 4) << run.out;
  EXPECT_NE(run.out.find("ERROR: the file [" + same + "] of saved variable [PERSON.Q1] was not written: it is the "
                         "file of saved variable [PERSON.Q2] in [" + descriptor + "].\n"),
            std::string::npos)
      << run.out;
  qel::test::ProgramRun read(descriptor, "RUNDEF NOWEIGHT TABLE t FREQUENCY Q2");
  const qel::test::Cells values = read.cells("t");
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values.begin()->first, "20");
}

// The values that the saved variable which the JSON text lists in `file` reads there, over the
// descriptor's records ("NAME=value").
std::vector<std::string> valuesListedIn(const std::string& descriptor, const std::string& file) {
  auto text = qel::readDictionary(descriptor + ".json", nullptr, true);
  std::vector<std::string> values;
  for (TQelVariable* listed : text->findEntity("PERSON")->variables()) {
    if (!listed->local() || !qel::sameFile(qel::dictionaryFilePath(text->filePath(), listed->fileName()), file))
      continue;
    qel::test::ProgramRun run(qel::test::withListedSaves(descriptor),
                              "RUNDEF NOWEIGHT TABLE t FREQUENCY " + listed->name());
    run.output("t")->forEachValue([&](const std::vector<qel::qel_variant>& keys, double, bool special) {
      if (!special) values.push_back(listed->name() + "=" + qel::variant_to_string(keys.front()));
    });
  }
  return values;
}

// Runs that save into one file at once each move a whole file into place with the JSON text
// that names it, in one turn on the lock: the text always names the variable whose values the
// file holds, and every run ends with status 0.
TEST_F(ModifiedDictionary, RunsSavingIntoOneFileAtOnce) {
  std::string runs;
  for (int i = 0; i < 10; ++i) {
    std::ofstream(dir / fmt::format("q{}.vql", i))
        << fmt::format("RUNDEF NOWEIGHT\nDEFINE PERSON.Q{0} AS P_SEX * 0 + {0}0 MISSING 999 NOTAPP 998 SAVE "
                       "\"same.dat\"\nTABLE t MINIMUM OF P_AGE\n",
                       i);
    runs += fmt::format("({} -d {} -p q{}.vql >/dev/null 2>&1; echo $? >q{}.rc) & ", shellQuote(QEL_QXPROCESS),
                        shellQuote(descriptor), i, i);
  }
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    qel::test::runCommand("cd " + shellQuote(dir.path.string()) + " || exit 1; " + runs + "wait");
    for (int i = 0; i < 10; ++i) EXPECT_EQ(qel::readWholeTextFile(dir / fmt::format("q{}.rc", i)), "0\n") << i;
    const std::vector<std::string> values = valuesListedIn(descriptor, dir / "same.dat");
    ASSERT_EQ(values.size(), 1u);
    // Qi's values are 10*i: the file holds the values of the variable the text names.
    EXPECT_EQ(std::to_string(10 * std::stoi(values[0].substr(1, 1))), values[0].substr(3)) << values[0];
  }
  for (const auto& entry : fs::directory_iterator(dir.path)) {
    const std::string file = entry.path().filename().string();
    EXPECT_FALSE(file.ends_with(".tmp") || file.ends_with(".lock")) << file;
  }
}

// A saved DEFINE whose file cannot be written (a full disk; here a limit on the size of files)
// is a file not written: status 4 and one line naming it and the reason; the tables are printed
// and saved; the file saved there before stays as it was, and nothing is left beside it.
TEST_F(ModifiedDictionary, ASavedFileThatCannotBeWrittenKeepsTheOneBefore) {
  fs::create_directories(dir.path / "logs");
  std::ofstream(dir / "z.vql") << "RUNDEF NOWEIGHT\n"
                                  "DEFINE PERSON.Z1 AS P_INCOME * 1.37 + P_AGE MISSING 999 NOTAPP 998 SAVE \"z1.dat\"\n"
                                  "TABLE u FREQUENCY P_REL SAVE \"u.csv\"\n";
  ASSERT_EQ(qxprocess("-d " + shellQuote(descriptor) + " -p z.vql", dir.path).status, 0);
  const std::string before = qel::readWholeBinFile(dir / "z1.dat");
  ASSERT_GT(before.size(), 2048u);
  fs::remove(dir / "u.csv");
  fs::remove(descriptor + ".json");
  const std::string run = qel::test::inChildProcess([&] {
    qel::test::limitFileSize(2048);
    const Console limited =
        qxprocess("-d " + shellQuote(descriptor) + " -p z.vql", dir.path, "TMPDIR=" + shellQuote(dir / "logs"));
    return fmt::format("status {}\n{}", limited.status, limited.out);
  });
  EXPECT_TRUE(run.starts_with("status 4\n")) << run;
  EXPECT_NE(run.find("\nERROR: the file [z1.dat] of saved variable [PERSON.Z1] was not written: File too large.\n"),
            std::string::npos)
      << run;
  EXPECT_NE(run.find("TABLE, u"), std::string::npos) << run;
  EXPECT_TRUE(fs::exists(dir / "u.csv"));
  EXPECT_EQ(qel::readWholeBinFile(dir / "z1.dat"), before);
  EXPECT_FALSE(fs::exists(descriptor + ".json"));  // nothing was saved: the dictionary is as it was
  for (const auto& entry : fs::directory_iterator(dir.path))
    EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
}

// A saved number whose valid values take the code its SAVE assumed is written again with a
// code no value uses before it moves into place with the JSON text, which records that code
// (SW_0161 says which); one whose values leave no code is not placed: status 4 and one line
// naming it, the file saved there before as it was. Nothing is left beside the files.
TEST_F(ModifiedDictionary, AssumedCodesAreReplacedBeforeTheFileIsPlaced) {
  std::ofstream(dir / "d.vql") << "RUNDEF NOWEIGHT\nDEFINE PERSON.D AS P_AGE - 1 SAVE \"d.dat\"\n"
                                  "TABLE t FREQUENCY P_SEX\n";
  const Console coded = qxprocess("-d " + shellQuote(descriptor) + " -p d.vql", dir.path);
  ASSERT_EQ(coded.status, 0) << coded.out;
  EXPECT_NE(coded.out.find("[SW_0161] saved variable [PERSON.D]: its assumed MISSING code [-1] is the value of "),
            std::string::npos)
      << coded.out;
  auto text = qel::readDictionary(descriptor + ".json", nullptr, true);
  EXPECT_EQ(text->findVariable("PERSON.D")->missing(), -2147483648.0);
  const std::vector<std::string> values = valuesListedIn(descriptor, dir / "d.dat");
  EXPECT_NE(std::find(values.begin(), values.end(), "D=-1"), values.end());  // a valid value

  std::ofstream(dir / "w.dat") << "saved before";
  std::ofstream(dir / "w.vql") << "RUNDEF NOWEIGHT\nDEFINE PERSON.W AS SWITCH CASE P_AGE = 0 ASSIGN -1 "
                                  "ELSE (P_AGE - 20) * 1000000000 SAVE \"w.dat\"\nTABLE t MAXIMUM OF W\n";
  const Console failed = qxprocess("-d " + shellQuote(descriptor) + " -p w.vql", dir.path);
  EXPECT_EQ(failed.status, 4) << failed.out;
  EXPECT_NE(failed.out.find("ERROR: DEFINE [PERSON.W] is not added to entity [PERSON]: "), std::string::npos)
      << failed.out;
  EXPECT_EQ(qel::readWholeBinFile(dir / "w.dat"), "saved before");
  EXPECT_EQ(qel::readDictionary(descriptor + ".json", nullptr, true)->findVariable("PERSON.W"), nullptr);
  for (const auto& entry : fs::directory_iterator(dir.path)) {
    const std::string file = entry.path().filename().string();
    EXPECT_FALSE(file.ends_with(".tmp") || file.ends_with(".lock")) << file;
  }
}

// A dictionary or a file of its database that cannot be read, found at opening or during the
// run: one line naming the file and the reason, and status 2 (1 is for the engine's own faults).
// Each case damages one file of a fresh census, both forms written.
struct Damage {
  std::string name;                                       // of the golden file
  std::string dictionary;                                 // "census.dicx" or "census.qxdb"
  std::function<void(const fs::path& census)> damage;
};

void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

// The file's first `keep` bytes, the rest dropped.
void cut(const fs::path& file, uintmax_t keep) { fs::resize_file(file, keep); }

// `text` in place of the first `from` in the file.
void replaceFirst(const fs::path& file, const std::string& from, const std::string& text) {
  std::string content = qel::readWholeBinFile(file.string());
  const size_t at = content.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  content.replace(at, from.size(), text);
  std::ofstream(file, std::ios::binary) << content;
}

// The entries of a pointer file, changed by `edit` and written back (the same length).
void editPointers(const fs::path& file, const std::function<void(std::vector<int32_t>&)>& edit) {
  const std::string bytes = qel::readWholeBinFile(file.string());
  std::vector<int32_t> entries(bytes.size() / sizeof(int32_t));
  std::memcpy(entries.data(), bytes.data(), entries.size() * sizeof(int32_t));
  edit(entries);
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(entries.data()), static_cast<std::streamsize>(bytes.size()));
}

// The census's descriptor, opened, changed by `edit` and saved again.
void editDescriptor(const fs::path& census, const std::function<void(TQelDictionary&)>& edit) {
  auto dict = qel::readDictionary((census / "census.qxdb").string(), nullptr, true);
  edit(*dict);
  qel::test::saveUnchecked(dict);  // names that opening refuses, which a save refuses too
}

// A FIFO in place of the file: opening it to read would wait for a writer.
void fifoAt(const fs::path& file) {
  fs::remove(file);
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0) << file;
}

// The data file of the persons in the Parquet form.
fs::path personDataFile(const fs::path& census) {
  auto dict = qel::readDictionary((census / "census.qxdb").string(), nullptr, true);
  return dict->findEntity("PERSON")->fullFileName();
}

class DamagedDatabase : public ::testing::TestWithParam<Damage> {
 protected:
  qel::test::EngineScratchDir dir{"damaged", "cli_tmp"};  // the writers need the configuration
};

TEST_P(DamagedDatabase, NamesTheFileAndEndsWithStatus2) {
  const auto options = qel::test::smallCensus(7, 500);
  const fs::path census = dir.path / "census";
  qelgen::writeParquet(options, qelgen::writeClassic(options, census), census);
  GetParam().damage(census);
  // A run that waits on a file ends all the same, and fails.
  const Console run = qxprocess("-d " + shellQuote((census / GetParam().dictionary).string()) + " -p " + kData +
                                    "/tables.vql",
                                dir.path, "timeout 60");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "");
  expectGolden(GetParam().name, normalized(run.out, dir.path));
}

INSTANTIATE_TEST_SUITE_P(
    Qxprocess, DamagedDatabase,
    ::testing::Values(
        // At opening: a dictionary cut short, a width beyond the cap, a descriptor that is none.
        Damage{"truncated_dictionary", "census.dicx",
               [](const fs::path& c) { cut(c / "census.dicx", fs::file_size(c / "census.dicx") / 2); }},
        Damage{"width_beyond_cap", "census.dicx",  // 99999 put before the first width's digits
               [](const fs::path& c) { replaceFirst(c / "census.dicx", "<datasetSize>", "<datasetSize>99999"); }},
        Damage{"damaged_descriptor", "census.qxdb", [](const fs::path& c) { cut(c / "census.qxdb", 3); }},
        // A variable name given twice in an entity, or in an entity and its virtual entity, in
        // each form of dictionary.
        Damage{"duplicate_variable_dicx", "census.dicx",
               [](const fs::path& c) { replaceFirst(c / "census.dicx", "<name>P_OCC<", "<name>P_LIT<"); }},
        Damage{"duplicate_variable_json", "census.json",
               [](const fs::path& c) { replaceFirst(c / "census.json", "\"P_OCC\"", "\"P_LIT\""); }},
        // A JSON dictionary cut short, or with a byte that is not UTF-8 in a label: the parser's
        // reason, the byte escaped.
        Damage{"cut_json_dictionary", "census.json",
               [](const fs::path& c) { std::ofstream(c / "census.json") << "{\"root\": "; }},
        Damage{"invalid_byte_json_dictionary", "census.json",
               [](const fs::path& c) {
                 replaceFirst(c / "census.json", "\"label\": \"", "\"label\": \"\xFF");
               }},
        // An XML dictionary with such a byte: the parser's reason on the one line.
        Damage{"invalid_byte_dicx", "census.dicx",
               [](const fs::path& c) { replaceFirst(c / "census.dicx", "<label>", "<label>\xFF"); }},
        Damage{"duplicate_variable_qxdb", "census.qxdb",
               [](const fs::path& c) {
                 editDescriptor(c, [](TQelDictionary& d) { d.findVariable("HH_EXTRA.HH_CARS")->setName("HH_SIZE"); });
               }},
        // Names that differ only in letter case are one name to programs: two variables, two
        // entities.
        Damage{"case_variable_dicx", "census.dicx",
               [](const fs::path& c) { replaceFirst(c / "census.dicx", "<name>P_OCC<", "<name>p_lit<"); }},
        Damage{"case_entity_qxdb", "census.qxdb",
               [](const fs::path& c) {
                 editDescriptor(c, [](TQelDictionary& d) { d.findEntity("HH_EXTRA")->setName("household"); });
               }},
        // During the run: a variable file cut to half its length, a pointer file with 64 bytes
        // zeroed in its middle, an empty pointer file, a Parquet data file cut to half.
        Damage{"truncated_variable_file", "census.dicx",
               [](const fs::path& c) { cut(c / "p_age.bin", fs::file_size(c / "p_age.bin") / 2); }},
        Damage{"unordered_pointers", "census.dicx",
               [](const fs::path& c) {
                 std::string bytes = qel::readWholeBinFile((c / "person.ptr").string());
                 bytes.replace(bytes.size() / 8 * 4, 64, std::string(64, '\0'));
                 std::ofstream(c / "person.ptr", std::ios::binary) << bytes;
               }},
        Damage{"empty_pointer_file", "census.dicx", [](const fs::path& c) { cut(c / "person.ptr", 0); }},
        // A pointer file whose population disagrees with the persons' data files: all zeros,
        // the last entry one short, one over (a data file then falls short).
        Damage{"pointers_all_zero", "census.dicx",
               [](const fs::path& c) {
                 editPointers(c / "person.ptr", [](auto& p) { std::fill(p.begin(), p.end(), 0); });
               }},
        Damage{"population_one_short", "census.dicx",
               [](const fs::path& c) { editPointers(c / "person.ptr", [](auto& p) { --p.back(); }); }},
        Damage{"population_one_over", "census.dicx",
               [](const fs::path& c) { editPointers(c / "person.ptr", [](auto& p) { ++p.back(); }); }},
        Damage{"truncated_data_file", "census.qxdb",
               [](const fs::path& c) {
                 const fs::path file = personDataFile(c);
                 cut(file, fs::file_size(file) / 2);
               }},
        // A Parquet data page that no longer decrypts, found while its column is read.
        Damage{"damaged_data_page", "census.qxdb",
               [](const fs::path& c) {
                 const fs::path file = personDataFile(c);
                 std::string bytes = qel::readWholeBinFile(file.string());
                 for (size_t part = 1; part < 8; ++part)  // at each tenth up to 7/10: not the footer
                   for (size_t i = bytes.size() * part / 10; i < bytes.size() * part / 10 + 16; ++i)
                     bytes[i] = static_cast<char>(~bytes[i]);
                 std::ofstream(file, std::ios::binary) << bytes;
               }},
        // A FIFO at the name of the descriptor, of a data file, of a classic variable file: never
        // waited on, it is named as no regular file.
        Damage{"fifo_descriptor", "census.qxdb", [](const fs::path& c) { fifoAt(c / "census.qxdb"); }},
        Damage{"fifo_data_file", "census.qxdb", [](const fs::path& c) { fifoAt(personDataFile(c)); }},
        Damage{"fifo_variable_file", "census.dicx", [](const fs::path& c) { fifoAt(c / "p_age.bin"); }},
        // The JSON dictionary of the Parquet form names no data files: the run is refused,
        // naming the descriptor beside it, or only the kind of file without one.
        Damage{"json_dictionary_run", "census.json", [](const fs::path&) {}},
        Damage{"json_dictionary_run_alone", "census.json", [](const fs::path& c) { fs::remove(c / "census.qxdb"); }}),
    [](const ::testing::TestParamInfo<Damage>& info) { return info.param.name; });

}  // namespace
