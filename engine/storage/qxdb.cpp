#include "storage/qxdb.h"

#include <filesystem>
#include <limits>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "dictionary.pb.h"
#include "foundation/config.h"
#include "foundation/crypto.h"
#include "foundation/dictionary.h"
#include "foundation/engine.h"
#include "foundation/error_codes.h"
#include "foundation/log.h"
#include "foundation/platform.h"
#include "foundation/staged_files.h"
#include "foundation/utils.h"
#include "foundation/variable.h"
#include "storage/database_files.h"
#include "storage/json_dictionary.h"
#include "storage/tsfx_dictionary.h"
#include "storage/tsfx_entity.h"
#include "storage/creation_types.h"

namespace fs = std::filesystem;

namespace qel {

namespace {

constexpr const char* kMagic = "QXDB";
constexpr int64_t kVersion = 100;

// The message of the bytes of the descriptor file `path`; `logFailure` logs a message that does
// not parse.
qxdb::Qxdb messageOf(const std::string& bytes, const std::string& path, bool logFailure) {
  if (bytes.size() < 4 || bytes.compare(0, 4, kMagic) != 0) throw exception("Invalid magic bytes!!");
  const std::string plain = decrypt(std::string_view(bytes).substr(4), engineKeyText());
  qxdb::Qxdb message;
  if (!message.ParseFromString(plain)) {
    if (logFailure) log::debug(false, "descriptor [{}] does not parse", path);
    throw exception("Error leyendo diccionario PROTOBUF");
  }
  return message;
}

// The same for the file at `path`, read now and never waited on: one that cannot be read (its
// permissions, a disk error, no regular file) is refused as such, not as an empty descriptor.
qxdb::Qxdb readMessage(const std::string& path, bool logFailure) {
  std::string bytes, reason;
  if (!tryReadDatabaseFile(path, bytes, reason))
    throw datasource_exception(fmt::format("file [{}] cannot be read: {}", path, reason));
  return messageOf(bytes, path, logFailure);
}

// Equal texts, compared in a time that does not depend on where they differ.
bool sameSecret(const std::string& a, const std::string& b) {
  const size_t n = std::max(a.size(), b.size());
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < n; ++i)
    diff |= static_cast<unsigned char>((i < a.size() ? a[i] : 0) ^ (i < b.size() ? b[i] : 0));
  return diff == 0;
}

// A data file must be a plain file name in the database's folder ("" stands for no file yet).
void checkDataFileName(const std::string& file, const std::string& entity) {
  if (file.find_first_of(std::string("/\\\0", 3)) != std::string::npos || file == "." || file == "..")
    throw exception(fmt::format("Invalid data file [{}] for entity '{}': only a file name in the database's folder "
                                "is accepted",
                                std::string(file.c_str()), entity));
}

void checkPassword(const qxdb::Qxdb& message, const std::string& path) {
  log::debug(false, "Databse {} is encrypted", path);
  auto provider = pwdProvider();
  if (!provider) {
    log::error("Protected database, you need to provide a password provider.");
    throw exception("Protected database, you need to provide a password provider.");
  }
  const std::string answer = base64Encode(provider->get(fs::path(path).filename().string()));
  const bool matches = isPasswordHash(message.password()) ? checkPasswordHash(message.password(), answer)
                                                          : sameSecret(answer, message.password());
  if (!matches) {
    log::debug(false, "Protected database, invalid password");
    throw exception("Protected database, invalid password");
  }
}

// The entity records of a dictionary that has no descriptor yet: what its entities know.
void describeEntities(TQelDictionaryTsfx& dictionary, qxdb::Qxdb& message) {
  dictionary.forEachEntity([&](TQelEntity* entity) {
    auto* tsfx = dynamic_cast<TQelEntityInternalTsfx*>(entity);
    if (!tsfx) return;
    qxdb::EntityMetadata metadata;
    const std::string name = toLowerCopy(entity->name());
    metadata.set_name(name);
    metadata.set_path(fs::path(entity->fileName()).filename().string());
    const std::string file = entity->fileName().empty() ? std::string() : tsfx->fullFileName();
    std::error_code ec;
    if (!file.empty() && fs::is_regular_file(file, ec)) metadata.set_sha256(SHA256FromFile(file));
    metadata.set_population(tsfx->population());
    metadata.set_hassdc(tsfx->sdcVariable() != nullptr);
    metadata.set_hascmpcode(tsfx->cmpcodeVariable() != nullptr);
    (*message.mutable_entities())[name] = metadata;
  });
}

}  // namespace

std::shared_ptr<TQelDictionary> readDictionaryTsfx(const std::string& path, _validation_context* context, bool owned) {
  log::debug(false, "Opening dictionary TSFX '{}'", path);
  std::error_code ec;
  if (!fs::exists(path, ec)) throw datasource_exception(SE_1003, formatError(SE_1003, path));
  const qxdb::Qxdb message = readMessage(path, true);
  const bool isProtected = !message.password().empty();
  if (isProtected) checkPassword(message, path);

  // Deleted on every failure, owned or not; handed out only at the end.
  std::unique_ptr<TQelDictionaryTsfx> made(new TQelDictionaryTsfx());
  std::shared_ptr<TQelDictionaryTsfx> dictionary(made.get(), [](auto*) {});
  // Resolved once, so that data files are found whatever the working folder becomes.
  const std::string file = absolutePath(path);
  dictionary->setFileName(file);
  dictionary->setName(path);
  dictionary->setIsProtected(isProtected);
  dictionary->setFilePath(message.path().empty() ? dirnameOf(file) : absolutePath(message.path()));
  parseDictionaryJson(dictionary, message.dictionary(), context);
  if (context && !context->valid()) return {};

  dictionary->forEachEntity([&](TQelEntity* entity) {
    if (entity->isVirtual()) return;
    auto* tsfx = dynamic_cast<TQelEntityInternalTsfx*>(entity);
    const std::string key = toLowerCopy(entity->name());
    auto found = message.entities().find(key);
    if (!tsfx || found == message.entities().end())
      throw exception(fmt::format("Metadata no found for '{}'", entity->name()));
    const qxdb::EntityMetadata& metadata = found->second;
    checkDataFileName(metadata.path(), entity->name());
    // Pointer columns count in 32 bits, so no entity holds more records; opening the data file
    // checks the count against its rows.
    if (metadata.population() < 0 || metadata.population() > std::numeric_limits<int32_t>::max())
      throw exception(fmt::format("Invalid population {} for entity '{}': 0 to {} records", metadata.population(),
                                  entity->name(), std::numeric_limits<int32_t>::max()));
    tsfx->setFileName(metadata.path());
    tsfx->setPopulation(metadata.population());
    auto special = [&](const char* type, const char* suffix) {
      std::shared_ptr<TQelVariable> variable(
          dictionary->createVariable({{"type", std::string(type)}, {"local", 0}}, entity));
      const std::string name = key + suffix;
      variable->setName(name);
      variable->setFileName(name);
      variable->setActive(false);
      return variable;
    };
    if (metadata.hassdc()) {
      log::debug(false, "Checking sdc for {}", entity->name());
      tsfx->setSdcVariable(special("real", "@sdc"));
    }
    if (metadata.hascmpcode()) {
      log::debug(false, "Checking CMPCODE for {}", entity->name());
      tsfx->setCmpcodeVariable(special("string", "@cmpcode"));
    }
  });
  // Its saved variables as they stood: a later save of the descriptor learns what changed since.
  dictionary->forEachVariable([&](TQelVariable* variable) {
    if (variable->local() && !variable->fileName().empty()) made->savedFiles().opened.insert(variable->fullName());
  });
  dictionary.reset();
  if (owned) return std::shared_ptr<TQelDictionary>(made.release());
  return std::shared_ptr<TQelDictionary>(made.release(), [](TQelDictionary*) {});
}

std::string createdDescriptorPath(const std::string& folder, const std::string& name) {
  return fmt::format("{}/{}", folder, toLowerCopy(fmt::format("{}.qxdb", name)));
}

void createDictionaryTsfx(std::shared_ptr<TQelDictionaryTsfx> dictionary) {
  try {
    auto* info = static_cast<TQelDatabaseCreationInfo*>(dictionary->userData());
    if (!info) throw exception("The dictionary carries no creation request");
    const TQelDatabaseCreationInfo_Database& database = info->database;
    checkDatabaseName(database.name);
    const std::string path = createdDescriptorPath(database.folder, database.name);
    log::debug(false, "Creating dictionary {}: ", path);
    qxdb::Qxdb message;
    message.set_version(kVersion);
    message.set_dictionary(dictionary2json(dictionary));
    message.set_path("");
    // The password as given, which every reader accepts; or, when the configuration asks for
    // it, a salted hash that only readers knowing the marker accept.
    if (!database.password.empty()) {
      auto cfg = config();
      message.set_password(cfg && cfg->password_hash() ? hashPassword(database.password) : database.password);
    }
    for (const auto& [name, file] : dictionary->writtenFiles()) {
      qxdb::EntityMetadata metadata;
      metadata.set_name(name);
      metadata.set_path(file);
      const std::string full = fmt::format("{}/{}", database.folder, file);
      log::debug(false, "calculating SHA256 for {}=>{}", name, full);
      TQelStagedFiles* staged = dictionary->staging();
      metadata.set_sha256(staged ? SHA256FromStaged(*staged, full) : SHA256FromFile(full));
      log::debug(false, "  SHA256 {}", metadata.sha256());
      auto* entity = dynamic_cast<TQelEntityInternal*>(dictionary->findEntity(name));
      auto* runtime = entity ? entity->runtime() : nullptr;
      if (!runtime) throw exception(fmt::format("entity [{}] has no creation runtime data", name));
      metadata.set_population(runtime->population());
      metadata.set_hassdc(runtime->hasSdc);
      metadata.set_hascmpcode(runtime->hasCmpcode);
      (*message.mutable_entities())[name] = metadata;
    }
    // Into the creation's own temporary when it stages its files.
    write_proto(path, message, dictionary->staging());
  } catch (const std::exception& error) {
    log::error("ERROR: {}", error.what());
    throw;
  }
}

std::vector<std::string> saveDictionaryTsfx(std::shared_ptr<TQelDictionaryTsfx> dictionary, const std::string& path,
                                            const std::map<std::string, std::string>& digests,
                                            TQelStagedFiles* staged) {
  const std::string target = path.empty() ? dictionary->fileName() : path;
  if (target.empty()) throw exception("The dictionary has no descriptor file to save to: give a path");
  // A place that cannot take the file is refused before its lock file is looked for: the place
  // of the file a link leads to, which is the one replaced. A file the writer could not write, as
  // the one below, not the engine's fault.
  if (const std::string reason = platform::unwritableReason(resolvedPath(target)); !reason.empty())
    throw unwritten_exception(0, {fmt::format("Can't open file [{}] to write: {}", target, reason)});
  // A descriptor is a regular file: anything else there (a FIFO, a device) is neither written nor
  // waited on.
  std::error_code ec;
  const fs::file_status there = fs::status(resolvedPath(target), ec);
  if (fs::exists(there) && !fs::is_regular_file(there))
    throw unwritten_exception(0, {fmt::format("Can't write file [{}]: it is not a regular file", target)});
  // Writers of one descriptor take turns, each reading what the one before it wrote; a staged
  // file is the caller's, who holds the lock of the descriptor it replaces.
  std::vector<std::string> warnings;
  std::optional<platform::FileLock> lock;
  if (!staged) {
    lock.emplace(dictionaryLockPath(target), target);
    if (!lock->warning().empty()) warnings.push_back(lock->warning());
    // A tool killed while it replaced the database is finished or undone first: what is saved
    // now must not be replaced by the rest of its commit.
    if (const std::string left = settleKilledCommits(target, lock->warning().empty()); !left.empty())
      throw exception(fmt::format("Can't write file [{}]: what a killed run left of it can be neither finished nor "
                                  "undone: {}", target, left));
  }
  qxdb::Qxdb message;
  std::string text = dictionary2json(dictionary);
  if (dictionary->fileName().empty()) {  // never written: a fresh descriptor
    message.set_version(kVersion);
    describeEntities(*dictionary, message);
  } else {
    const qxdb::Qxdb old = readMessage(dictionary->fileName(), false);
    message.set_version(old.version());
    message.set_password(old.password());
    message.set_path(old.path());
    *message.mutable_entities() = old.entities();
    // Saved over itself, it puts its own saved variables into what is stored there now: what
    // other writers saved, and the columns consolidated, since it was opened stay. Its file is
    // known by its identity, and a look that fails stops the save: taken for another file, the
    // descriptor would be written without what others saved.
    const std::optional<TQelFileStamp> own = staged ? std::nullopt : stampOf(dictionary->fileName());
    if (own && stampOf(target) == own) {
      if (const std::string problem = storedDictionaryProblem(old.dictionary()); !problem.empty())
        throw exception(fmt::format("Can't write file [{}]: the dictionary it holds cannot be read ({}), and writing "
                                    "over it would lose the saved variables it lists",
                                    target, problem));
      std::vector<TQelDroppedSave> dropped;
      text = mergeSavedVariables(text, old.dictionary(), dictionary->filePath(), &dropped, savedOwnership(*dictionary));
      for (const TQelDroppedSave& save : dropped) {
        warnings.push_back(save.text(fmt::format("descriptor [{}]", target)));
        log::info(false, "{}", warnings.back());
      }
    }
  }
  for (const auto& [name, digest] : digests)
    if (auto found = message.mutable_entities()->find(name); found != message.mutable_entities()->end())
      found->second.set_sha256(digest);
  message.set_dictionary(text);
  write_proto(target, message, staged);
  return warnings;
}

void readDescriptor(const std::string& path, qxdb::Qxdb& message) { message = readMessage(path, false); }

void parseDescriptor(const std::string& bytes, const std::string& path, qxdb::Qxdb& message) {
  message = messageOf(bytes, path, false);
}

void write_proto(const std::string& path, qxdb::Qxdb& message, TQelStagedFiles* staged) {
  log::debug(false, "saving dictionary {}", path);
  message.set_engine_version(version());
  std::string bytes;
  if (!message.SerializeToString(&bytes)) throw exception(fmt::format("Can't serialize the descriptor [{}]", path));
  const std::string sealed = kMagic + encrypt(bytes, engineKeyText());
  // Replaced whole: a reader never meets a descriptor half written.
  if (staged) staged->stage(path);  // the caller's temporary, written through its descriptor
  const std::string reason = staged ? writeDescriptor(staged->openedFor(path), sealed) : writeWholeFile(path, sealed);
  if (reason.empty()) return;
  // A file the writer could not write, not the engine's fault.
  if (reason == "cannot be opened") throw unwritten_exception(0, {fmt::format("Can't open file [{}] to write", path)});
  throw unwritten_exception(0, {fmt::format("Can't write file [{}]: it {}", path, reason)});
}

}  // namespace qel
