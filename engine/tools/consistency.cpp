#include "tools/consistency.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <parquet/file_reader.h>
#include <parquet/metadata.h>
#include <parquet/schema.h>

#include "dictionary.pb.h"
#include "foundation/crypto.h"
#include "foundation/dataset.h"
#include "foundation/dictionary.h"
#include "foundation/dictionary_io.h"
#include "foundation/entity.h"
#include "foundation/error_codes.h"
#include "foundation/staged_files.h"
#include "foundation/utils.h"
#include "foundation/variable.h"
#include "storage/classic_dictionary.h"
#include "storage/classic_entity.h"
#include "storage/classic_variable.h"
#include "storage/file_reader.h"
#include "storage/parquet_props.h"
#include "storage/qxdb.h"
#include "storage/tsfx_dictionary.h"
#include "storage/tsfx_entity.h"
#include "tools/tool_support.h"

namespace fs = std::filesystem;

namespace {

// The running counts of one check.
struct Counters {
  int64_t entities = 0;
  int32_t findings = 0;
  int64_t variables = 0;  // the "vars" values written
};

std::string joinPath(const std::string& folder, const std::string& file) { return (fs::path(folder) / file).string(); }

void createColumns(TQelDataset& report) {
  qel::tools::createReport(report, {{"num", "Number", VT_STRING},
                                    {"entName", "Name", VT_STRING},
                                    {"vars", "Variables", VT_INTEGER},
                                    {"cases", "Cases", VT_INTEGER},
                                    {"select", "Selectable", VT_INTEGER},
                                    {"autoW", "Auto_Weight", VT_STRING},
                                    {"virtual", "Virtual", VT_INTEGER},
                                    {"filename", "FileName", VT_STRING},
                                    {"message", "Message", VT_STRING},
                                    {"size", "Size", VT_INTEGER}});
}

void addFinalMetadata(TQelDataset& report, const Counters& counters) {
  report.addMetadata("final.message", counters.findings == 0 ? std::string("no inconsistencies found")
                                                             : fmt::format("errors found [{}]", counters.findings));
  report.addMetadata("final.entities", counters.entities);
  report.addMetadata("final.variables", counters.variables);
}

// Starts the row of the next entity: its number, name and file; every other cell null.
void startEntityRow(TQelDataset& report, Counters& counters, TQelEntity* entity, const std::string& path) {
  report.insert();
  ++counters.entities;
  report.fieldByName("num")->setAsString(fmt::format("{}", counters.entities));
  report.fieldByName("entName")->setAsString(entity->name());
  report.fieldByName("filename")->setAsString(path);
}

// "vars": the entity's own variables (a virtual entity's too), added to the total.
void countOwnVariables(TQelDataset& report, Counters& counters, TQelEntity* entity) {
  const auto variables = static_cast<int64_t>(entity->variables().size());
  report.fieldByName("vars")->setAsInteger(variables);
  counters.variables += variables;
}

// The cells of an entity whose file opened.
void describeEntity(TQelDataset& report, Counters& counters, TQelEntity* entity, int64_t records) {
  countOwnVariables(report, counters, entity);
  report.fieldByName("cases")->setAsInteger(records);
  report.fieldByName("select")->setAsInteger(entity->selectable() ? 1 : 0);
  if (TQelVariable* weight = entity->weightVar()) report.fieldByName("autoW")->setAsString(weight->name());
  report.fieldByName("virtual")->setAsInteger(0);
}

// Ends the row: a finding is counted and shown.
void endEntityRow(TQelDataset& report, Counters& counters, const std::string& finding) {
  if (!finding.empty()) {
    ++counters.findings;
    report.fieldByName("message")->setAsString(finding);
  }
  report.post();
}

// Runs a check over every entity, in the dictionary's order: `check(entity, path, counters,
// opened)` fills the entity's row and returns its finding ("" for none), setting `opened` to
// the entity it opened; `after(entity, counters)` runs once the row is posted, before `opened`
// is closed. Then a row for each of `commits` (commit records that stay: they cannot be settled,
// or name what they may not change), counted with the findings.
template <typename Check, typename After>
void checkEntities(TQelDictionary& dictionary, TQelDataset& report, Check&& check, After&& after,
                   const std::vector<std::string>& commits = {}) {
  createColumns(report);
  Counters counters;
  const std::string folder = dictionary.filePath();
  dictionary.forEachEntity([&](TQelEntity* entity) {
    const std::string path = joinPath(folder, entity->fileName());
    startEntityRow(report, counters, entity, path);
    TQelEntity* opened = nullptr;
    endEntityRow(report, counters, check(entity, path, counters, opened));
    after(entity, counters);
    if (opened) opened->close();
  });
  for (const std::string& finding : commits) {
    report.insert();
    for (const char* name : {"num", "entName", "filename"}) report.fieldByName(name)->setAsString("");
    endEntityRow(report, counters, finding);
  }
  addFinalMetadata(report, counters);
}

// A row for a variable with a finding, after its entity's row: "num" the entity's number and
// the variable's, "cases" and "size" the expected and actual sizes of its file when known.
void addVariableRow(TQelDataset& report, Counters& counters, const std::string& entity, int32_t number,
                    TQelVariable* variable, const std::string& path, const std::string& finding,
                    std::optional<int64_t> expected = std::nullopt, std::optional<int64_t> actual = std::nullopt) {
  ++counters.findings;
  report.insert();
  report.fieldByName("num")->setAsString(fmt::format("{}.{}", counters.entities, number));
  report.fieldByName("entName")->setAsString(entity + "." + variable->name());
  report.fieldByName("message")->setAsString(finding);
  report.fieldByName("filename")->setAsString(path);
  if (expected) report.fieldByName("cases")->setAsInteger(*expected);
  if (actual) report.fieldByName("size")->setAsInteger(*actual);
  report.post();
}

std::string unreadableFinding(const std::string& name, const std::string& reason) {
  return fmt::format("file cannot be read [{}]: {}", name, reason);
}

// The finding on the file at `path`, named `name`, when it is not there ("file not found [{}]",
// or `missing` when given) or cannot be read (a folder, its permissions); "" when it can be.
std::string fileFinding(const std::string& path, const std::string& name, const std::string& missing = {}) {
  const qel::FileReadability file = qel::readability(path);
  if (file.missing) return missing.empty() ? fmt::format("file not found [{}]", name) : missing;
  return file.reason.empty() ? std::string() : unreadableFinding(name, file.reason);
}

// --- Parquet-based databases ---

// The columns of an entity data file, by their names in lower case.
struct DataColumns {
  std::string path;                    // the data file
  std::string file;                    // its name, as the dictionary gives it
  std::map<std::string, int> counted;  // name -> how many columns bear it
};

DataColumns columnsOf(const parquet::SchemaDescriptor& schema, const std::string& path, const std::string& file) {
  DataColumns columns{path, file, {}};
  const parquet::schema::GroupNode& root = *schema.group_node();
  for (int i = 0; i < root.field_count(); ++i) ++columns.counted[qel::toLowerCopy(root.field(i)->name())];
  return columns;
}

// A data file with two columns of one name: programs find neither.
std::string twiceNamedFinding(const DataColumns& columns) {
  std::vector<std::string> twice;
  for (const auto& [name, count] : columns.counted)
    if (count > 1) twice.push_back("[" + name + "]");
  return twice.empty() ? std::string()
                       : fmt::format("columns named twice [{}]: {}", columns.file, fmt::join(twice, ", "));
}

// The variables of `entity` whose values are not where the dictionary says, each in a row: a
// saved (local) variable whose file is not there or cannot be read, and, when `columns` (of the
// data file its records lie in) is known, a variable no column holds, looked for as its reader
// does (by name, then by file name).
void checkParquetVariables(TQelDataset& report, Counters& counters, TQelEntity* entity, const std::string& folder,
                           const DataColumns* columns) {
  int32_t number = 0;
  for (TQelVariable* variable : entity->variables()) {
    ++number;
    if (variable->local()) {
      const std::string path = qel::dictionaryFilePath(folder, variable->fileName());  // as its reader looks
      const std::string finding = fileFinding(path, variable->fileName());
      if (!finding.empty()) addVariableRow(report, counters, entity->name(), number, variable, path, finding);
    } else if (columns && !columns->counted.count(qel::toLowerCopy(variable->name())) &&
               !columns->counted.count(qel::toLowerCopy(variable->fileName()))) {
      addVariableRow(report, counters, entity->name(), number, variable, columns->path,
                     fmt::format("column not found [{}] in [{}]", qel::toLowerCopy(variable->name()), columns->file));
    }
  }
}

// --- classic databases ---

// A pointer file holds one entry per record of the parent and one more (or nothing at all).
std::string checkPointerEntries(TQelEntity* entity, const std::map<TQelEntity*, int64_t>& sound) {
  const auto parent = sound.find(entity->parent());
  if (parent == sound.end()) return {};  // the parent's own row tells why its count is unknown
  std::error_code ec;
  const auto size = static_cast<int64_t>(fs::file_size(entity->fullFileName(), ec));
  if (ec) return unreadableFinding(entity->fileName(), ec.message());
  const int64_t entries = size / static_cast<int64_t>(sizeof(int32_t));
  if (size == 0 || entries == parent->second + 1) return {};
  return fmt::format("different sizes [{}]: {} entries, {} expected for the {} records of [{}]", entity->fileName(),
                     entries, parent->second + 1, parent->second, entity->parent()->name());
}

// The variables of `entity` (its own), each against `records` records when that count is
// known; one row for each variable with a finding.
void checkVariables(TQelDataset& report, Counters& counters, TQelEntity* entity, const std::string& folder,
                    std::optional<int64_t> records) {
  int32_t number = 0;
  for (TQelVariable* variable : entity->variables()) {
    ++number;
    const std::string path = joinPath(folder, variable->fileName());
    std::optional<int64_t> expected;
    std::optional<int64_t> actual;
    std::string finding = fileFinding(path, variable->fileName());  // then no sizes
    auto* classic = dynamic_cast<TQelVariableInternalDicx*>(variable);
    const eVarFormat format = classic ? classic->format() : VF_NONE;
    if (finding.empty() && (format < VF_PCK || format > VF_DBL)) {
      finding = fmt::format("unknown variable format [{}]", variable->name());
      expected = -1;
    } else if (finding.empty() && records) {
      // The readers' rule, both ways: the bytes the records need, and the records the file holds
      // (a partial or spare record aside).
      const auto want = static_cast<uint64_t>(std::max<int64_t>(*records, 0));
      expected = static_cast<int64_t>(classic->requiredBytes(want));
      std::error_code ec;
      const uint64_t bytes = fs::file_size(path, ec);
      if (ec) {
        finding = unreadableFinding(variable->fileName(), ec.message());
      } else {
        actual = static_cast<int64_t>(bytes);
        const auto held = classic->recordsHeld(bytes);
        if (want < held.first || want > held.second) finding = fmt::format("different sizes [{}]", variable->name());
      }
    }
    if (!finding.empty())
      addVariableRow(report, counters, entity->name(), number, variable, path, finding, expected, actual);
  }
}

}  // namespace

namespace qel {

std::string dataFileFinding(const qxdb::Qxdb& descriptor, TQelEntity* entity, const std::string& path, int64_t rows) {
  const auto found = descriptor.entities().find(toLowerCopy(entity->name()));
  if (found == descriptor.entities().end()) return {};
  const qxdb::EntityMetadata& record = found->second;
  if (rows != record.population())
    return fmt::format("different population [{}]: {} in the descriptor, {} in the data file", entity->fileName(),
                       record.population(), rows);
  if (!record.sha256().empty() && !stricmp(record.sha256(), SHA256FromFile(path)))
    return fmt::format("different digest [{}]: the data file is not the one the descriptor records",
                       entity->fileName());
  return {};
}

void qxdbConsistency(std::shared_ptr<TQelDictionaryTsfx> dictionary, std::shared_ptr<TQelDataset> report,
                     const std::vector<std::string>& commits) {
  qxdb::Qxdb descriptor;  // empty for a JSON dictionary
  std::map<TQelEntity*, DataColumns> columns;  // of each entity data file that opened
  const std::string source = dictionary->fileName();
  if (toLowerCopy(fs::path(source).extension().string()) == ".qxdb") readDescriptor(source, descriptor);
  auto check = [&](TQelEntity* entity, const std::string& path, Counters& counters, TQelEntity*& opened) {
    if (entity->isVirtual()) {
      report->fieldByName("virtual")->setAsInteger(1);
      countOwnVariables(*report, counters, entity);
      try {
        entity->parent()->open();
        opened = entity->parent();
        report->fieldByName("cases")->setAsInteger(opened->getPopulation(false));
      } catch (const std::exception&) {
        // the parent's own row reports its file
      }
      return std::string();
    }
    if (std::string finding = fileFinding(path, entity->fileName(), formatError(SE_0025, entity->fileName()));
        !finding.empty())
      return finding;
    try {
      // The row count from the file's footer: opening the entity refuses a count that differs.
      const auto file = openQxdb(path);
      if (std::string finding = dataFileFinding(descriptor, entity, path, file->metadata()->num_rows());
          !finding.empty())
        return finding;
      DataColumns found = columnsOf(*file->metadata()->schema(), path, entity->fileName());
      entity->open();
      opened = entity;
      describeEntity(*report, counters, entity, entity->getPopulation(false));
      std::string finding = twiceNamedFinding(found);
      columns[entity] = std::move(found);
      return finding;
    } catch (const std::exception& error) {
      return std::string(error.what());
    }
  };
  const std::string folder = dictionary->filePath();
  checkEntities(*dictionary, *report, check, [&](TQelEntity* entity, Counters& counters) {
    const auto read = columns.find(entity->getRealEntity());  // none when its data file did not open
    checkParquetVariables(*report, counters, entity, folder, read == columns.end() ? nullptr : &read->second);
  }, commits);
}

void dicxConsistency(std::shared_ptr<TQelDictionaryDicx> dictionary, std::shared_ptr<TQelDataset> report) {
  std::map<TQelEntity*, int64_t> sound;  // record counts read from sound pointer files
  std::optional<int64_t> records;         // of the entity in work: what its variables must hold
  auto check = [&](TQelEntity* entity, const std::string& path, Counters& counters, TQelEntity*& opened) {
    records.reset();
    if (entity->isVirtual()) {
      report->fieldByName("virtual")->setAsInteger(1);
      countOwnVariables(*report, counters, entity);
      if (const auto parent = sound.find(entity->parent()); parent != sound.end()) {
        records = sound[entity] = parent->second;
        report->fieldByName("cases")->setAsInteger(parent->second);
      }
      return std::string();
    }
    if (std::string finding = entity->parent() ? fileFinding(path, entity->fileName()) : std::string();
        !finding.empty()) {  // the root has no pointer file
      report->fieldByName("virtual")->setAsInteger(0);
      return finding;
    }
    // A pointer file of the wrong length is named as such before opening refuses it.
    if (std::string finding = checkPointerEntries(entity, sound); !finding.empty()) return finding;
    try {
      // The variables' sizes are reported below, each against the population.
      static_cast<TQelEntityInternal*>(entity)->openPointers();
      opened = entity;
      const int64_t population = entity->getPopulation(false);
      describeEntity(*report, counters, entity, population);
      records = sound[entity] = population;
      return std::string();
    } catch (const std::exception& error) {
      // Under a parent whose count is unknown the parent's own row tells why.
      if (entity->parent() && !sound.count(entity->parent())) return std::string();
      return std::string(error.what());
    }
  };
  const std::string folder = dictionary->filePath();
  checkEntities(*dictionary, *report, check, [&](TQelEntity* entity, Counters& counters) {
    checkVariables(*report, counters, entity, folder, records);
  });
}

std::shared_ptr<TQelDataset> consistency(const std::string& path) {
  auto report = createDatasetPtr();
  // Through a link, the database of the file it leads to, whose folder holds its files.
  const std::string file = tools::sourcePath(path);
  // What a killed tool left of a commit of the database is finished or undone before it is read.
  std::vector<std::string> commits;
  if (toLowerCopy(fs::path(file).extension().string()) == ".qxdb") {
    commits = tools::settleKilledCommit(file);
    // The folder is clean only when no record of a commit stays in it or below it.
    for (std::string& left : TQelStagedFiles::recordsLeft(fs::path(file).parent_path().string())) {
      const std::string named = left.substr(0, left.find(']') + 1);
      if (std::none_of(commits.begin(), commits.end(),
                       [&](const std::string& finding) { return finding.find(named) != std::string::npos; }))
        commits.push_back(std::move(left));
    }
  }
  std::shared_ptr<TQelDictionary> dictionary = readDictionary(file, nullptr, true);
  if (auto tsfx = std::dynamic_pointer_cast<TQelDictionaryTsfx>(dictionary))
    qxdbConsistency(tsfx, report, commits);
  else if (auto dicx = std::dynamic_pointer_cast<TQelDictionaryDicx>(dictionary))
    dicxConsistency(dicx, report);
  else
    report->addMetadata("final.message", formatError(SE_0601));
  report->addMetadata("db.source", path);
  report->finalize();
  return report;
}

}  // namespace qel
