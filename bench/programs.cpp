// Whole programs through the default session: each iteration compiles a VQL program, lays it
// out and runs it over the generated census (classic and Parquet form), post-processing
// included, on one core:
//   frequency:   weighted frequency of P_AGE (the persons' weight variable applies itself);
//   cross_table: weighted P_AGE x P_SEX;
//   households:  a DEFINE COUNT of the persons of each household, then households by it;
//   median:      MEDIAN of P_INCOME by region;
//   filtered:    weighted frequency of P_REL for persons older than 30;
//   saved:       a DEFINE of every person saved into a file (Parquet form only: the classic
//                form saves none), written beside it and moved into place when the run ends,
//                with a frequency of P_SEX; each run opens the descriptor afresh, untimed.
//
//   qel_bench_programs [--persons=N] [--cells=DIR] [--listing] [--once=NAME/FORM] [benchmark flags]
// --persons: census size (10 million by default), written once into <build>/bench-data/
// census_<N> (or under $QEL_BENCH_DATA), the folder the census tables benchmark reads too.
// --cells: writes every cell of each program's table (hexadecimal doubles) into
// DIR/<program>_<form>.txt, to compare runs of two builds. --listing: prints each program's
// instruction list once. --once: runs one program once without timing (for callgrind; the
// run itself is TQelStatProcess::run), e.g. --once=frequency/classic.
//
// Counters: items_per_second is records read (of every entity the program loops over) per
// second; persons/s counts person records.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench_census.h"
#include "foundation/config.h"
#include "foundation/dictionary_io.h"
#include "foundation/engine.h"
#include "foundation/error_codes.h"
#include "foundation/errors_listener.h"
#include "foundation/exception.h"
#include "foundation/output.h"
#include "foundation/session.h"
#include "tools/tool_main.h"

namespace {

int64_t g_persons = 10'000'000;
std::string g_cellsDir;
bool g_listing = false;

struct Program {
  const char* name;
  const char* text;  // "{saved}" stands for the saved file's path
  bool classic = true;  // also run over the classic form
};
const Program kPrograms[] = {
    {"frequency", "TABLE f FREQUENCY P_AGE"},
    {"cross_table", "TABLE x FREQUENCY P_AGE BY P_SEX"},
    {"households", "DEFINE HOUSEHOLD.NP COUNT PERSON TABLE h FREQUENCY NP"},
    {"median", "TABLE m MEDIAN OF P_INCOME BY REG_CODE"},
    {"filtered", "TABLE g FREQUENCY P_REL FILTER P_AGE > 30"},
    {"saved", "DEFINE PERSON.SV AS P_AGE * 3 MISSING 9999 NOTAPP 9998 SAVE \"{saved}\" TABLE s FREQUENCY P_SEX", false},
};

// Where the saved program saves: beside the census folders, not among the database's files.
std::string savedFile() {
  const auto folder = qelbench::dataFolder() / "saved";
  std::filesystem::create_directories(folder);
  return (folder / "sv.dat").string();
}

std::string formName(bool parquet) { return parquet ? "parquet" : "classic"; }

// Every cell of the table as "keys value" lines, values in hexadecimal.
void writeCells(const std::string& name, TQelOutput& output) {
  std::filesystem::create_directories(g_cellsDir);
  std::ofstream out(std::filesystem::path(g_cellsDir) / (name + ".txt"));
  output.forEachValue([&out](const std::vector<qel::qel_variant>& keys, double value, bool inTotal) {
    for (const auto& key : keys) out << qel::variant_to_string(key) << '/';
    out << (inTotal ? " T " : " V ") << fmt::format("{:a}", value) << '\n';
  });
}

// Compiles the program into a new session; null (after `fail`) on compile errors.
template <typename Fail>
std::shared_ptr<TQelSession> compiled(const std::shared_ptr<TQelDictionary>& dictionary, const Program& program,
                                      TQelVqlErrorsListenerImpl& errors, Fail&& fail) {
  auto session = qel::makeDefaultSession(dictionary);
  session->setErrorListener(&errors);
  try {
    session->compileText(fmt::format(fmt::runtime(program.text), fmt::arg("saved", savedFile())));
  } catch (const qel::compiler_exception& e) {
    std::string text = e.what();
    for (const auto& error : errors.errors()) text += "; " + error.message;
    fail(text);
    return nullptr;
  }
  return session;
}

std::shared_ptr<TQelDictionary> openCensus(bool parquet) {
  const auto folder = qelbench::censusBothForms(g_persons);
  return qel::readDictionary((folder / (parquet ? "census.qxdb" : "census.dicx")).string(), nullptr, true);
}

// One untimed run: the listing and the cells when asked for.
int runOnce(const Program& program, bool parquet) {
  auto dictionary = openCensus(parquet);
  TQelVqlErrorsListenerImpl errors;
  bool failed = false;
  auto session = compiled(dictionary, program, errors, [&failed](const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    failed = true;
  });
  if (failed) return 1;
  session->run(nullptr);
  if (session->outputs().empty() || !session->outputs().back()->dataset()) return 1;
  const std::string name = fmt::format("{}_{}", program.name, formName(parquet));
  if (g_listing) {
    std::printf("%s\n", name.c_str());
    for (const std::string& line : session->lastAssembler()) std::printf("%s\n", line.c_str());
  }
  if (!g_cellsDir.empty()) writeCells(name, *session->outputs().back());
  return 0;
}

void runProgram(benchmark::State& state, const Program& program, bool parquet) {
  auto dictionary = openCensus(parquet);
  TQelVqlErrorsListenerImpl errors;
  int64_t records = 0;
  int64_t persons = 0;
  const bool saves = std::strstr(program.text, "{saved}") != nullptr;
  for (auto _ : state) {
    if (saves) {  // the saved variable joined the dictionary of the run before
      state.PauseTiming();
      dictionary = openCensus(parquet);
      state.ResumeTiming();
    }
    auto session = compiled(dictionary, program, errors, [&state](const std::string& text) {
      state.SkipWithError(text.c_str());
    });
    if (!session) return;
    session->run(nullptr);
    if (session->outputs().empty() || !session->outputs().back()->dataset()) {
      state.SkipWithError("no table");
      return;
    }
    if (records == 0) {
      // What the run read: the population of every entity the program looped over.
      dictionary->forEachEntity([&](TQelEntity* e) {
        if (e->active() && !e->isVirtual() && e->parent()) records += e->getPopulation(false);
        if (e->name() == "PERSON") persons = e->getPopulation(false);
      });
    }
  }
  state.SetItemsProcessed(state.iterations() * records);
  state.counters["persons/s"] = benchmark::Counter(static_cast<double>(state.iterations() * persons),
                                                    benchmark::Counter::kIsRate);
}

}  // namespace

int main(int argc, char** argv) {
  // Our own flags first; the rest goes to Google Benchmark.
  std::vector<char*> rest{argv[0]};
  std::string once;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--persons=", 0) == 0)
      g_persons = std::stoll(arg.substr(10));
    else if (arg.rfind("--cells=", 0) == 0)
      g_cellsDir = arg.substr(8);
    else if (arg == "--listing")
      g_listing = true;
    else if (arg.rfind("--once=", 0) == 0)
      once = arg.substr(7);
    else
      rest.push_back(argv[i]);
  }
  qeltool::startQuietEngine();
  // Untimed runs: one program, or every one when only cells or listings are asked for.
  if (!once.empty() || !g_cellsDir.empty() || g_listing) {
    int failures = 0;
    for (const Program& program : kPrograms)
      for (bool parquet : {false, true})
        if ((parquet || program.classic) && (once.empty() || once == fmt::format("{}/{}", program.name, formName(parquet))))
          failures += runOnce(program, parquet);
    return failures == 0 ? 0 : 1;
  }
  for (const Program& program : kPrograms)
    for (bool parquet : {false, true})
      if (parquet || program.classic)
        benchmark::RegisterBenchmark(fmt::format("{}/{}", program.name, formName(parquet)).c_str(),
                                     [&program, parquet](benchmark::State& state) { runProgram(state, program, parquet); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  if (benchmark::ReportUnrecognizedArguments(count, rest.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
