#include "tools/create_dictionary.h"

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "foundation/dataset.h"
#include "foundation/datasource.h"
#include "foundation/dictionary.h"
#include "foundation/entity.h"
#include "foundation/error_codes.h"
#include "foundation/exception.h"
#include "foundation/log.h"
#include "foundation/utils.h"
#include "foundation/variable.h"
#include "storage/classic_entity.h"
#include "storage/qxdb.h"
#include "storage/tsfx_dictionary.h"
#include "storage/tsfx_entity.h"
#include "storage/variable_internal.h"
#include "tools/create_assembler.h"
#include "storage/creation_metadata.h"
#include "storage/creation_types.h"
#include "foundation/staged_files.h"
#include "tools/tool_support.h"

namespace fs = std::filesystem;

namespace {

TQelEntityInternal* internal(TQelEntity* entity) { return static_cast<TQelEntityInternal*>(entity); }

// What `read` reads of the dictionary's creation metadata (its own, its variables'): JSON not
// of the shape read is the dictionary's fault.
template <typename Read>
auto fromMetadata(Read&& read) {
  try {
    return read();
  } catch (const nlohmann::json::exception& error) {
    throw qel::datasource_exception(error.what());
  }
}

// The SDC or cmpcode variable of an entity: made by the dictionary, held by the entity.
std::shared_ptr<TQelVariable> makeSpecial(TQelDictionary& dictionary, TQelEntity* entity, const char* type,
                                          const char* suffix, const char* what) {
  const std::string name = qel::toLowerCopy(entity->name()) + suffix;
  qel::log::debug(false, "Creating {} variable {} for entity {}", what, name, entity->name());
  std::shared_ptr<TQelVariable> variable(dictionary.createVariable({{"type", std::string(type)}, {"local", 0}}, entity));
  variable->setName(name);
  static_cast<TQelVariableInternal*>(variable.get())->createRuntime();
  variable->setActive(true);
  return variable;
}

// Marks what the creation info asks for: its entities, their key variables and the variables
// chosen, and the extra SDC and cmpcode variables.
void markGenerated(TQelDictionary& dictionary, const TQelDatabaseCreationInfo& info) {
  dictionary.root()->setActive(true);
  for (const auto& [name, entry] : info.entities) {
    TQelEntity* entity = dictionary.findEntity(entry.name);
    if (!entity) throw qel::datasource_exception(qel::formatError(qel::SE_0101, entry.name));
    entity->setActive(true);
    for (TQelVariable* key : {entity->codeVar(), entity->labelVar(), entity->weightVar()})
      if (key) key->setActive(true);
    if (entry.createSDC) internal(entity)->setSdcVariable(makeSpecial(dictionary, entity, "real", "@sdc", "SDC"));
    if (entry.createCompound)
      internal(entity)->setCmpcodeVariable(makeSpecial(dictionary, entity, "string", "@cmpcode", "CMPCODE"));
    if (entry.allVariables) {
      entity->forEachVariable([](TQelVariable* variable) { variable->setActive(true); });
      continue;
    }
    for (const auto& name : entry.variables) {
      TQelVariable* variable = entity->findVariable(name, false);
      if (!variable) throw qel::datasource_exception(qel::formatError(qel::SE_0100, name));
      variable->setActive(true);
    }
  }
}

// Every entity that is not virtual gets a data file, which the descriptor must list: each one
// must be generated, and none may hang below a virtual entity (whose records are its parent's).
// A text code variable needs its size.
void checkGenerated(TQelDictionary& dictionary) {
  dictionary.forEachEntity([](TQelEntity* entity) {
    for (TQelEntity* up = entity->parent(); up; up = up->parent())
      if (up->isVirtual())
        throw qel::datasource_exception(fmt::format(
            "entity [{}] lies below the virtual entity [{}]: it cannot be created", entity->name(), up->name()));
    if (!entity->isVirtual() && !entity->active())
      throw qel::datasource_exception(fmt::format("entity [{}] is not generated: a database holds every entity that "
                                                  "is not virtual; name it in the creation info",
                                                  entity->name()));
    // A text code is measured against its size as each line is read: without one, every line
    // would be refused. A virtual entity's code is no code of the lines.
    if (entity->isVirtual()) return;
    if (const TQelVariable* code = entity->codeVar(); code && code->type() == VT_STRING && code->size() < 1)
      throw qel::datasource_exception(fmt::format(
          "code variable [{}] is a text without a size: its \"size\" is the length of every code, in characters",
          code->fullName()));
  });
}

// Gives every active variable and every generated entity its runtime data, with the creation
// metadata the source derives for it; copies each entity's creation-info entry.
void prepareRuntime(TQelDictionary& dictionary, const TQelDatabaseCreationInfo& info, TQelDatasource& source) {
  dictionary.forEachVariable([&](TQelVariable* variable) {
    if (!variable->active()) return;
    auto runtime = static_cast<TQelVariableInternal*>(variable)->createRuntime();
    if (!runtime) return;  // no column variable: the writer refuses it with its name
    runtime->setMetadata(std::shared_ptr<TQelCreateVariableMetadata>(
        fromMetadata([&] { return source.parseVariableMetadata(variable, variable->metadata()); })));
  });
  dictionary.forEachEntity([&](TQelEntity* entity) {
    if (!entity->active() || entity->isVirtual()) return;
    TQelCreateEntityRuntimeData* parent = entity->parent() ? internal(entity->parent())->runtime() : nullptr;
    TQelCreateEntityRuntimeData* runtime = internal(entity)->createRuntime(parent);
    if (!runtime) return;
    runtime->setMetadata(
        std::unique_ptr<TQelCreateEntityMetadata>(source.parseEntityMetadata(entity->name(), entity->metadata())));
    auto entry = info.entities.find(entity->name());  // exact name: another case gets the defaults
    if (entry == info.entities.end()) return;
    runtime->info = entry->second;
    if (!entry->second.recType.empty() && runtime->metadata()) runtime->metadata()->record = entry->second.recType;
  });
  // The top entity has one record and nothing loads it: its variables are written once, as
  // not applicable.
  for (TQelVariable* variable : dictionary.root()->allVariables())
    if (variable->active()) variable->setState(VS_NOTAPP);
}

bool holds(const std::vector<std::string>& records, const std::string& record) {
  for (const auto& r : records)
    if (qel::stricmp(r, record)) return true;
  return false;
}

// With record types, the lines of an entity without a code variable are those of its recType,
// and any entity's recType must name a record type of the source (without regard to case, as
// the load program compares them): otherwise its lines would go nowhere and it would be created
// empty. The recType of an entity without a code names a record that no other entity takes
// (another entity's recType), and, when its variables read none of its items, one whose items
// no other entity reads (the records its variables read besides are its own by position, or
// its ancestors', see TQelCreateAssembler).
void checkRecordTypes(TQelDictionary& dictionary, const TQelDatasource& source) {
  if (!source.isMultiple() || source.groupCount() < 1) return;
  std::string names;
  for (int32_t i = 0; i < source.groupCount(); ++i) names += (i ? ", " : "") + source.group(i).second;
  auto recTypeOf = [](TQelEntity* entity) {
    const TQelCreateEntityRuntimeData* runtime = internal(entity)->runtime();
    const TQelCreateEntityMetadata* metadata = runtime ? runtime->metadata() : nullptr;
    return metadata ? metadata->record : std::string();
  };
  auto created = [](TQelEntity* entity) { return entity->parent() && entity->active() && !entity->isVirtual(); };
  dictionary.forEachEntity([&](TQelEntity* entity) {
    if (!created(entity)) return;
    const std::string record = recTypeOf(entity);
    if (record.empty()) {
      if (entity->codeVar()) return;
      throw qel::datasource_exception(
          fmt::format("entity [{}] has no code variable and no recType: its recType names the record whose lines are "
                      "its records, one of {}",
                      entity->name(), names));
    }
    bool known = false;
    for (int32_t i = 0; i < source.groupCount(); ++i) known = known || qel::stricmp(source.group(i).second, record);
    if (!known)
      throw qel::datasource_exception(fmt::format("recType [{}] of entity [{}] is no record of the data source, whose "
                                                  "records are {}",
                                                  record, entity->name(), names));
    if (entity->codeVar()) return;
    TQelEntity* reader = nullptr;  // another entity whose variables read the recType's items
    dictionary.forEachEntity([&](TQelEntity* other) {
      if (other == entity || !created(other)) return;
      if (!other->codeVar() && qel::stricmp(recTypeOf(other), record))
        throw qel::datasource_exception(fmt::format("recType [{}] of entity [{}] names the records of entity [{}]",
                                                    record, entity->name(), other->name()));
      if (!reader && holds(recordsRead(other), record)) reader = other;
    });
    if (reader && !holds(recordsRead(entity), record))
      throw qel::datasource_exception(fmt::format(
          "recType [{}] of entity [{}] names a record whose items entity [{}] reads: its recType names the record "
          "whose lines are its records",
          record, entity->name(), reader->name()));
  });
}

// Every file of the creation is written under a temporary name (TQelStagedFiles) and moved
// into place at the end; on any other way out the open data files are dropped unfinished and
// the temporaries removed.
class Staging {
 public:
  explicit Staging(TQelDictionaryTsfx& dictionary) : dictionary_(dictionary) {
    dictionary_.writtenFiles().clear();
    dictionary_.setStaging(&files_);
  }
  ~Staging() {
    if (!committed_)
      dictionary_.forEachEntity([](TQelEntity* entity) {
        if (auto* tsfx = dynamic_cast<TQelEntityInternalTsfx*>(entity)) tsfx->abortWrite();
      });
    dictionary_.setStaging(nullptr);
    // files_ goes last: the temporaries are removed once nothing writes to them.
  }
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;

  // Moves the data files, then the descriptor, into place.
  void commit() {
    files_.commit();
    committed_ = true;
  }

 private:
  TQelStagedFiles files_;
  TQelDictionaryTsfx& dictionary_;
  bool committed_ = false;
};

// The user data points to the creation info only while the creation runs.
struct UserData {
  UserData(TQelDictionary& d, void* data) : dictionary(d) { dictionary.setUserData(data); }
  ~UserData() { dictionary.setUserData(nullptr); }
  TQelDictionary& dictionary;
};

std::shared_ptr<TQelDataset> create(const std::shared_ptr<TQelDictionaryTsfx>& dictionary,
                                    const TQelDatabaseCreationInfo& info, const TQelCreateListener& progress,
                                    void* userData) {
  const TQelDatabaseCreationInfo_Database& database = info.database;
  if (database.name.empty()) throw qel::datasource_exception("Invalid database name []: a database needs a name");
  qel::checkDatabaseName(database.name);
  if (!database.folder.empty()) {
    std::error_code ec;
    const auto folder = fs::status(database.folder, ec);
    if (!fs::exists(folder))
      throw qel::datasource_exception(fmt::format("output folder [{}] not found", database.folder));
    if (!fs::is_directory(folder))
      throw qel::datasource_exception(fmt::format("output folder [{}] is no folder", database.folder));
  }
  markGenerated(*dictionary, info);
  checkGenerated(*dictionary);

  auto metadata = fromMetadata([&] { return TQelCreateMetadata::parse(dictionary->metadata()); });
  std::unique_ptr<TQelDatasource> source;
  try {
    source.reset(qel::createDatasource(metadata->type));
  } catch (const qel::exception& error) {
    throw qel::datasource_exception(error.code, error.what());  // a type that no source registered
  }
  if (!source) throw qel::datasource_exception(fmt::format("Datasource type {} no found", metadata->type));
  if (!metadata->metadata.empty()) source->parseMetadata(metadata->metadata);
  const std::string file = metadata->file.empty() ? database.sourceFile : metadata->file;
  std::error_code ec;
  const auto status = fs::status(file, ec);
  if (ec || !fs::exists(status)) throw qel::datasource_exception(qel::formatError(qel::SE_0025, file));
  source->open(file);
  prepareRuntime(*dictionary, info, *source);
  checkRecordTypes(*dictionary, *source);

  TQelCreateAssembler assembler(dictionary.get());
  const int64_t* program = assembler.assemble(source.get(), metadata.get());
  TQelStatCreate interpreter(dictionary.get(), source.get());
  interpreter.listener = progress;
  interpreter.userData = userData;
  interpreter.bodyStart = assembler.bodyStart;
  interpreter.bodyEnd = assembler.bodyEnd;

  // Savers into a database already there take turns with the creation that replaces it, and
  // what a killed run left of a commit there is settled before anything is staged.
  qel::tools::DescriptorLocks locks;
  locks.lock({qel::createdDescriptorPath(database.folder, database.name)});
  Staging staged(*dictionary);
  const int64_t start = qel::tools::epochSeconds();
  qel::log::debug(false, "Running database creation");
  const double duration = qel::measureTime([&] { interpreter.run(program, database.sourceFile); });
  if (interpreter.cancelled()) return {};  // the staged files go with `staged`
  const int64_t end = qel::tools::epochSeconds();
  qel::log::debug(false, "Database created, time={}s", duration);
  qel::log::debug(false, "Creating report");

  auto report = createReport(dictionary);
  report->addMetadata("time.start", start);
  report->addMetadata("time.end", end);
  report->addMetadata("time.duration", duration);
  report->addMetadata("source.file", database.sourceFile);
  report->addMetadata("source.type", source->typeName());
  report->addMetadata("database.directory", database.folder);
  report->addMetadata("database.dictionary", database.name);
  qel::createDictionaryTsfx(dictionary);  // a descriptor it cannot write is named as the file it replaces
  staged.commit();
  return report;
}

}  // namespace

namespace qel {

std::shared_ptr<TQelDataset> createDictionary(std::shared_ptr<TQelDictionary> dictionary,
                                              std::shared_ptr<TQelDatabaseCreationInfo> info,
                                              TQelCreateListener progress, void* userData) {
  if (!dictionary || !info) throw exception("Database creation needs a dictionary and a creation info");
  auto tsfx = std::dynamic_pointer_cast<TQelDictionaryTsfx>(dictionary);
  if (!tsfx) throw exception("A database is created from a Parquet-based dictionary (a JSON dictionary)");
  UserData held(*dictionary, info.get());
  std::shared_ptr<TQelDataset> report;
  try {
    report = create(tsfx, *info, progress, userData);
  } catch (const std::exception& error) {
    log::error("ERROR: {}", error.what());
    throw;
  }
  if (!report) {
    log::debug(false, "Database creation canceled");
    throw exception("Canceled");
  }
  return report;
}

}  // namespace qel

std::shared_ptr<TQelDataset> createReport(std::shared_ptr<TQelDictionary> dictionary) {
  auto report = qel::createDatasetPtr();
  qel::tools::createReport(*report, {{"num", "Number", VT_STRING},
                                     {"ent_var", "Ent/Var name", VT_STRING},
                                     {"total", "Total", VT_INTEGER},
                                     {"na", "NA", VT_INTEGER},
                                     {"mv", "MV", VT_INTEGER},
                                     {"file", "File", VT_STRING},
                                     {"sdc", "SDC", VT_INTEGER},
                                     {"cmpcode", "CMPCODE", VT_INTEGER}});
  auto num = report->fieldByName("num");
  auto name = report->fieldByName("ent_var");
  auto total = report->fieldByName("total");
  auto na = report->fieldByName("na");
  auto mv = report->fieldByName("mv");
  auto file = report->fieldByName("file");
  auto sdc = report->fieldByName("sdc");
  auto cmpcode = report->fieldByName("cmpcode");

  auto* tsfx = dynamic_cast<TQelDictionaryTsfx*>(dictionary.get());
  int64_t n = 1;
  dictionary->forEachEntity([&](TQelEntity* entity) {
    if (!entity->active()) return;
    // A virtual entity's runtime data is its parent's: it has no counts of its own.
    TQelCreateEntityRuntimeData* runtime = entity->isVirtual() ? nullptr : internal(entity)->runtime();
    report->insert();
    num->setAsString(fmt::format("{}", n));
    name->setAsString(entity->name());
    if (runtime) total->setAsInteger(runtime->population());
    std::string dataFile = "<virtual>";
    if (tsfx)
      if (auto it = tsfx->writtenFiles().find(entity->name()); it != tsfx->writtenFiles().end()) dataFile = it->second;
    file->setAsString(dataFile);
    if (runtime && runtime->info.createSDC) sdc->setAsInteger(1);
    if (runtime && runtime->info.createCompound) cmpcode->setAsInteger(1);
    report->post();
    int64_t k = 1;
    entity->forEachVariable([&](TQelVariable* variable) {
      if (!variable->active()) return;
      auto counts = static_cast<TQelVariableInternal*>(variable)->runtime();
      report->insert();
      num->setAsString(fmt::format("{}_{}", n, k));
      name->setAsString("  " + variable->name());
      if (counts) {
        total->setAsInteger(counts->valid());
        na->setAsInteger(counts->notapp());
        mv->setAsInteger(counts->missing());
      }
      report->post();
      ++k;
    });
    ++n;
  });
  report->finalize();
  return report;
}
