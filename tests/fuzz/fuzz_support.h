#pragma once
// Fuzz targets: one entry point per input the engine takes from outside, registered by name.
// A target hands its input to the engine's public entry point and walks everything the engine
// then reads. Bad input is refused as qxprocess refuses it (qel::exitStatusOf): as a file that
// cannot be read, or, for a program target, as a program with compile errors. Any other
// failure (one that qxprocess reports as an internal error), a crash, a sanitizer report, a
// hang or unbounded memory is a defect.
//
// The same targets run under libFuzzer (tools/fuzz.sh builds one qel_fuzz_<target> program per
// file of targets/) and in the replay test (qel_tests_fuzz), which runs every target over every
// file of corpus/<target>/: the seeds and the reproducers of the defects found.
//
// A target is one file in targets/ and a folder corpus/<name>/:
//
//   QEL_FUZZ_TARGET(name) {   // `input` is the fuzzer's bytes (std::string_view)
//     ...
//   }
//
// QEL_FUZZ_PROGRAM_TARGET(name) declares a target whose input is a program.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TQelDatabaseCreationInfo;
class TQelDictionary;
class TQelSelection;

namespace qel::fuzz {

namespace fs = std::filesystem;

using Entry = void (*)(std::string_view input);

struct Target {
  const char* name;
  Entry entry;
  bool program;  // the input is a program: compile errors refuse it too
};

// Every target linked into the program, in registration order.
std::vector<Target>& targets();

struct Registration {
  Registration(const char* name, Entry entry, bool program);
};

// Runs one input. The text of the defect when the input ended in a failure that is no refusal
// of it; nothing when it was read or refused.
std::optional<std::string> runInput(const Target& target, std::string_view input);

// Once per process: the engine started with its defaults except no log file, no plug-ins and a
// password provider that knows "census.qxdb" (password PASSWORD); log lines are formatted and
// dropped.
void startEngine();
inline constexpr const char* PASSWORD = "fuzz";

// The whole file; empty when it cannot be read.
std::string readFile(const fs::path& path);

// A folder of this process under the temporary folder, removed at exit.
const fs::path& workFolder();

// The small generated census of this process, made once: the classic form ("census.dicx", its
// pointer and variable files) and the Parquet form ("census.qxdb", "census.json", the data
// files "census000.tsfx" ... one per entity, root first).
struct Census {
  fs::path classicFolder;
  fs::path dicx;
  fs::path parquetFolder;
  fs::path qxdb;
  std::vector<std::string> classicFiles;  // pointer files, then variable files
  std::vector<std::string> dataFiles;     // "census000.tsfx" ...
};
const Census& census();

// The CSPro creation fixture (tests/data/cspro: a dictionary with record types, its data file
// and a lookup CSV), copied into a folder of this process once, so that a target can replace
// one of its files, and an output folder for the databases created from it.
struct CsproFixture {
  fs::path folder;     // census.dcf, census.dat, provnames.csv
  fs::path dcf;
  fs::path dat;
  fs::path lookup;
  std::string dictionaryJson;  // the JSON dictionary whose metadata names dcf and lookup
  std::string infoJson;        // the creation info: every entity, into `out`, from dat
  fs::path out;
};
const CsproFixture& cspro();

// Creates the database of the fixture's dictionary into cspro().out following `info` (the
// fixture's own when null), as a step that the input may make fail (attempt), then opens what
// was created and walks it. The output folder is emptied afterwards, whatever happened.
void createAndWalk(std::shared_ptr<TQelDatabaseCreationInfo> info = {});

// Puts `bytes` at `path` for the life of the object, then puts back what was there (or
// removes the file when there was none). Without bytes the caller writes the file.
class ReplacedFile {
 public:
  ReplacedFile(fs::path path, std::string_view bytes);
  explicit ReplacedFile(fs::path path);
  ~ReplacedFile();
  ReplacedFile(const ReplacedFile&) = delete;
  ReplacedFile& operator=(const ReplacedFile&) = delete;

 private:
  fs::path path_;
  std::optional<std::string> original_;
};

// Makes `folder` the current folder for the life of the object, so that the relative paths an
// input names are taken from there, then goes back.
class InFolder {
 public:
  explicit InFolder(const fs::path& folder);
  ~InFolder();
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  fs::path previous_;
};

// Runs one step of a target that the input may make fail, so that the next steps still run:
// the steps of programs and of the tools alike (the consistency check, conversion, database
// creation, reading creation-info, lookup and selection files as a host does). Failures that
// are no refusal of the input (see runInput) go through. Whether the step got through.
bool attempt(const std::function<void()>& step);
// How many steps `attempt` has seen refused in this process.
int64_t refusedSteps();

// Reads everything a dictionary offers: the tree (names, labels, value labels), populations,
// its JSON text, then every record of every entity top down as a run does (records in
// hierarchical order, every variable of each record, area codes), then the area operations of
// selectable entities under the first areas met. With a selection, the records outside it are
// skipped as a run skips them. Walks at most a few hundred thousand records; returns how many
// records it read below the root.
int64_t walkDictionary(TQelDictionary& dictionary, TQelSelection* selection = nullptr);

}  // namespace qel::fuzz

#define QEL_FUZZ_TARGET_OF(NAME, PROGRAM)                                                       \
  static void qelFuzzTarget_##NAME(std::string_view input);                                     \
  static const ::qel::fuzz::Registration qelFuzzRegistration_##NAME(#NAME, qelFuzzTarget_##NAME, \
                                                                    PROGRAM);                    \
  static void qelFuzzTarget_##NAME(std::string_view input)
#define QEL_FUZZ_TARGET(NAME) QEL_FUZZ_TARGET_OF(NAME, false)
#define QEL_FUZZ_PROGRAM_TARGET(NAME) QEL_FUZZ_TARGET_OF(NAME, true)
