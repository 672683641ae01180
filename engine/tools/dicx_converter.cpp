/*
 * Converts a database described by an XML dictionary into a qxdb database: one Parquet data file
 * per non-virtual entity, plus a protobuf descriptor holding the dictionary as JSON and each
 * file's SHA-256. convert resets the per-run state, locks the descriptor path and stages every
 * output file, then calls convert_entity for each entity. convert_entity writes one row group:
 * pointer columns, an optional SDC column, then one column per variable, in the column order the
 * schema fixes. migrate_variable also records numeric value ranges, which fillAbsentCodes uses to
 * choose missing and not-applicable codes. save_dictionary writes the descriptor and commits all
 * staged files together, and convertDicxToQxdb runs the conversion and builds a per-entity report.
 */
#include "tools/dicx_converter.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <random>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <parquet/exception.h>
#include <parquet/file_writer.h>

#include "dictionary.pb.h"
#include "foundation/crypto.h"
#include "foundation/dataset.h"
#include "foundation/dictionary.h"
#include "foundation/dictionary_io.h"
#include "foundation/entity.h"
#include "foundation/error_codes.h"
#include "foundation/exception.h"
#include "foundation/log.h"
#include "foundation/utils.h"
#include "storage/classic_dictionary.h"
#include "storage/classic_entity.h"
#include "storage/classic_variable.h"
#include "storage/file_reader.h"
#include "storage/json_dictionary.h"
#include "storage/output_file.h"
#include "storage/parquet_props.h"
#include "storage/qxdb.h"
#include "storage/tsfx_entity.h"
#include "storage/xml_dictionary.h"
#include "tools/column_batch.h"

namespace fs = std::filesystem;
using qel::tools::kBatchValues;

namespace {

// Written as the version field of every descriptor this converter produces.
constexpr int64_t kDescriptorVersion = 100;
// Read buffer of 1 MiB for each pointer file.
constexpr size_t kPointerBuffer = 1 << 20;

std::string joinPath(const std::string& folder, const std::string& file) { return (fs::path(folder) / file).string(); }

// The data file of the entity numbered `number`, without folder.
std::string dataFileName(const std::string& base, int32_t number) {
  // Base "census" and number 7 give "census-007.tsfx". A number above 999 just widens the field,
  // so 1234 gives "census-1234.tsfx".
  return qel::toLowerCopy(fmt::format("{}-{:0>3}.tsfx", base, number));
}

// The new descriptor: the source's stem, in its own case.
std::string descriptorPath(const std::string& folder, const std::string& source) {
  // Unlike data file names, this name is not lowercased, so "Census.xml" gives "Census.qxdb".
  return joinPath(folder, fs::path(source).stem().string() + ".qxdb");
}

}  // namespace

TQelDicxConverter::TQelDicxConverter(TQelToolProgress progress) : progress_(std::move(progress)) {}

TQelDicxConverter::~TQelDicxConverter() = default;

// Sends the message to the progress callback together with the caller's userData.
void TQelDicxConverter::notify(const std::string& message) { qel::tools::notify(progress_, userData_, message); }

std::shared_ptr<TQelDictionary> TQelDicxConverter::convert(const std::string& given, const std::string& destination,
                                                           bool sdc) {
  // Through a link, the database of the file it leads to, named after that file.
  const std::string source = qel::tools::sourcePath(given);
  destination_ = destination;
  sdc_ = sdc;
  // number_ must restart at zero, so the names convert_entity writes match the names staged below.
  number_ = 0;
  ranges_.clear();
  staged_ = std::make_unique<TQelStagedFiles>();
  try {
    if (!destination_.empty()) qel::tools::checkOutputFolder(destination_);
    qel::log::debug(false, "Opening XML dictionary [{}]", source);
    std::shared_ptr<TQelDictionary> dictionary =
        qel::tools::readSource([&] { return qel::readDictionaryXml(source, nullptr, true); });
    // With no destination given, the dictionary's filePath is used as the output folder and
    // checked like a given one.
    if (destination_.empty()) {
      destination_ = dictionary->filePath();
      qel::tools::checkOutputFolder(destination_);
    }
    dictionary->forEachEntity([](TQelEntity* entity) { entity->setActive(true); });
    dictionary->forEachVariable([](TQelVariable* variable) { variable->setActive(true); });
    // The lowercased stem is the prefix of every data file name.
    baseName_ = qel::toLowerCopy(fs::path(source).stem().string());
    // A host saving into the database replaced reads and writes its descriptor before or after,
    // and what a killed conversion left of a commit is settled before anything is staged.
    qel::tools::DescriptorLocks locks;
    locks.lock({descriptorPath(destination_, source)});
    // Every file staged now, in the order they are moved into place (the descriptor last).
    int32_t files = 0;
    dictionary->forEachEntity([&](TQelEntity* entity) {
      // This counter runs over the same non-virtual entities, in the same order, as number_ in
      // convert_entity, so each staged name is the one that entity later writes.
      if (!entity->isVirtual()) staged_->stage(joinPath(destination_, dataFileName(baseName_, files++)));
    });
    staged_->stage(descriptorPath(destination_, source));

    qel::log::debug(false, "Converting entities");
    TQelEntityConvertItems items;
    dictionary->forEachEntity([&](TQelEntity* entity) {
      if (!entity->isVirtual()) convert_entity(entity, items);
    });
    // Runs after every entity is converted, so ranges_ holds every numeric variable that was read.
    fillAbsentCodes(*dictionary);

    qel::log::debug(false, "Saving new dictionary");
    auto converted = save_dictionary(source, dictionary, items);
    qel::log::debug(true, "Finished converting database [{}]", source);
    // save_dictionary has already committed, so dropping the staging here leaves the files in
    // place.
    staged_.reset();
    return converted;
  } catch (const std::exception& error) {
    qel::log::error("ERROR: {}", error.what());
    staged_.reset();  // removes what was written
    // The original exception is rethrown unchanged after the staged files are dropped.
    throw;
  }
}

void TQelDicxConverter::convert_entity(TQelEntity* entity, TQelEntityConvertItems& items) {
  qel::log::debug(false, "Converting entity {}", entity->name());
  std::string path;
  std::shared_ptr<TQelOutputFile> sink;
  try {
    const std::string key = qel::toLowerCopy(entity->name());
    const int32_t number = number_++;
    const std::string file = dataFileName(baseName_, number);
    path = joinPath(destination_, file);
    // Opening checks the pointer file against the parent's records and the variables' data.
    qel::tools::OpenScope opened(entity);
    // The root entity gets one row; any other entity gets one row per record.
    const long long rows = entity->parent() ? entity->getPopulation(false) : 1;
    items.emplace(key, _entity_convert_item{file, rows});
    // Creates a staging set when this is called without convert having made one.
    if (!staged_) staged_ = std::make_unique<TQelStagedFiles>();

    sink = qel::stagedOutput(*staged_, path);
    // The schema fixes the column order, and NextColumn must be taken in that order: pointers,
    // then the SDC column, then the variables.
    auto writer = parquet::ParquetFileWriter::Open(sink, getSchemaFromEntity(entity, sdc_), qel::qxdbWriteProps());
    auto* rowGroup = writer->AppendRowGroup();
    migrate_pointers(entity, rowGroup);
    // Only entities with a parent get an SDC column, and only when sdc_ is set.
    if (sdc_ && entity->parent()) {
      qel::log::debug(false, "Creating SDC variable for entity {}", entity->name());
      create_sdc_variable(entity->name(), rowGroup, rows);
    }
    qel::log::debug(false, "Converting {} variable for entity {}", entity->variables().size(), entity->name());
    auto migrate = [&](TQelVariable* variable) {
      migrate_variable(variable, rowGroup, rows);
      variable->setFileName(qel::toLowerCopy(variable->name()));
      qel::log::debug(true, "  {} converted", variable->fullName());
    };
    // The schema's order: its own variables, then those of its virtual descendants.
    for (auto* variable : entity->allVariables()) migrate(variable);
    writer->Close();
    // Closed and checked before the move: some file systems report a lost write only here.
    PARQUET_THROW_NOT_OK(sink->Close());
  } catch (const std::exception& error) {
    qel::log::error("ERROR: {}", error.what());
    // A file that could not be written, not a fault of the entity.
    if (sink) sink->throwFailure(path);
    const std::string text = std::string("Error converting entity: ") + error.what();
    // A file of the database that cannot be read stays the database's fault.
    if (const auto* refused = dynamic_cast<const qel::datasource_exception*>(&error))
      throw qel::datasource_exception(refused->code, text);
    throw qel::exception(text);
  }
}

void TQelDicxConverter::migrate_pointers(TQelEntity* entity, parquet::RowGroupWriter* rowGroup) {
  // The parent's record count; each non-virtual child yields one value per parent record.
  const int64_t records = entity->getPopulation(false);
  for (auto* child : entity->children()) {
    if (child->isVirtual()) {
      notify(fmt::format("Migrating pointer {} discarded, virtual entity", child->name()));
      continue;
    }
    // A child "Person" gives the column "person@ptr".
    const std::string column = qel::toLowerCopy(child->name() + "@ptr");
    notify(fmt::format("Migrating pointer {}-->{}", entity->name(), column));
    auto* writer = qel::tools::typedWriter<parquet::Int32Type>(rowGroup->NextColumn());
    const std::string path = child->fullFileName();
    TQelFileReader file;
    if (!file.open(path, kPointerBuffer)) qel::throwPointerFileUnopened(path, child->name());
    auto damaged = [&](const std::string& detail) {
      return qel::datasource_exception(
          fmt::format("damaged pointer file [{}] of the [{}] entity: {}", path, child->name(), detail));
    };
    // An empty pointer file writes a zero for each of the parent's records.
    if (file.fileSize() == 0) {  // no records under any parent record
      qel::tools::writeValues<parquet::Int32Type>(writer, records, [] { return 0; });
      continue;
    }
    // The file must hold records + 1 little-endian int32 entries. For 3 records that is 16 bytes.
    const uint64_t expected = static_cast<uint64_t>(records + 1) * sizeof(int32_t);
    if (file.fileSize() != expected)
      throw damaged(fmt::format("{} bytes, {} expected for the {} records of [{}]", file.fileSize(), expected, records,
                                entity->name()));
    int32_t entry = 0;
    // Entry 0 is required to be 0 and is not written; the column gets entries 1 through records.
    if (file.read(&entry, sizeof entry) != sizeof entry) throw damaged("entry 0 cannot be read");
    if (fromLittleEndian(entry) != 0) throw damaged(fmt::format("entry 0 holds {}, not 0", fromLittleEndian(entry)));
    std::vector<int32_t> batch(static_cast<size_t>(std::min<int64_t>(records, kBatchValues)));
    int32_t previous = 0;
    // Entries must never decrease. A file holding 0, 2, 2, 5 writes 2, 2, 5, so the second
    // record's entry equals the first's.
    for (int64_t done = 0; done < records;) {
      const int64_t n = std::min(kBatchValues, records - done);
      const size_t bytes = static_cast<size_t>(n) * sizeof(int32_t);
      if (file.read(batch.data(), bytes) != bytes) throw damaged(fmt::format("entry {} cannot be read", done + 1));
      for (int64_t i = 0; i < n; ++i) {
        const int32_t value = fromLittleEndian(batch[static_cast<size_t>(i)]);
        if (value < previous)
          throw damaged(fmt::format("entry {} holds {}, less than the {} before it", done + i + 1, value, previous));
        batch[static_cast<size_t>(i)] = previous = value;
      }
      // Null definition and repetition levels: every value is present.
      writer->WriteBatch(n, nullptr, nullptr, batch.data());
      done += n;
    }
  }
}

void TQelDicxConverter::create_sdc_variable(const std::string& entityName, parquet::RowGroupWriter* rowGroup,
                                            long long count) {
  notify(fmt::format("Creating sdc variable for entity {}", entityName));
  auto* writer = rowGroup->NextColumn();
  std::random_device device;
  // Seeded from random_device, so the SDC values differ from one run to the next.
  std::mt19937 generator(device());  // a fresh generator per entity
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  // Writes count values drawn uniformly from [0, 1).
  qel::tools::writeValues<parquet::DoubleType>(writer, count, [&] { return uniform(generator); });
}

void TQelDicxConverter::migrate_variable(TQelVariable* variable, parquet::RowGroupWriter* rowGroup, long long count) {
  // Only variables of this internal type can be read; any other kind stops the entity.
  auto* internal = dynamic_cast<TQelVariableInternal*>(variable);
  if (!internal) throw qel::exception(fmt::format("variable [{}] cannot be read", variable->fullName()));
  qel::log::debug(false, "Converting variable {}", variable->fullName());
  qel::tools::ReadScope reading(internal);
  notify(fmt::format("Migrating variable {}", variable->fullName()));
  auto* writer = rowGroup->NextColumn();
  long long record = 0;
  // Reads the next record and counts it; a data file that ends early is reported with the 1-based
  // record number.
  auto advance = [&] {
    if (!internal->read())
      throw qel::datasource_exception(fmt::format("data file [{}] of variable [{}] ends before record {} of {}",
                                                  variable->fileName(), variable->fullName(), record + 1, count));
    ++record;
  };
  // The lookup creates an entry for every variable, but only integer and real values are added to
  // it.
  qel::TQelValueRange& range = ranges_[variable];
  switch (variable->type()) {
    case VT_INTEGER:
      qel::tools::writeValues<parquet::Int64Type>(writer, count, [&] {
        advance();
        const int64_t value = internal->asInteger();
        range.add(static_cast<double>(value));
        return value;
      });
      break;
    case VT_REAL:
      qel::tools::writeValues<parquet::DoubleType>(writer, count, [&] {
        advance();
        const double value = internal->asReal();
        range.add(value);
        return value;
      });
      break;
    case VT_STRING:
      qel::tools::writeTexts(writer, count, [&] {
        advance();
        return std::string_view(internal->asString());
      });
      break;
    case VT_BOOLEAN:
      qel::tools::writeValues<parquet::BooleanType>(writer, count, [&] {
        advance();
        // Only a stored 1 becomes true; every other integer is written as false.
        return internal->asInteger() == 1;
      });
      break;
    default:
      throw qel::exception(fmt::format("variable [{}] has no value type to convert", variable->fullName()));
  }
}

void TQelDicxConverter::migrate_sdc_variable(const std::string& entityName, std::shared_ptr<std::ifstream> stream,
                                             parquet::RowGroupWriter* rowGroup, long long count) {
  notify(fmt::format("Migrating sdc variable for entity {}", entityName));
  auto* writer = rowGroup->NextColumn();
  long long record = 0;
  qel::tools::writeValues<parquet::DoubleType>(writer, count, [&] {
    double value = 0;
    // Reads each value as a raw little-endian double; a short stream fails with the 1-based record
    // number.
    if (!stream->read(reinterpret_cast<char*>(&value), sizeof value))
      throw qel::exception(
          fmt::format("the sdc values of entity [{}] end before record {} of {}", entityName, record + 1, count));
    ++record;
    return fromLittleEndian(value);
  });
  stream->close();
}

void TQelDicxConverter::fillAbsentCodes(TQelDictionary& dictionary) {
  dictionary.forEachVariable([&](TQelVariable* variable) {
    // Only integer and real variables lacking at least one of the two codes are handled.
    if (variable->type() != VT_INTEGER && variable->type() != VT_REAL) return;
    const bool noMissing = !variable->missing();
    const bool noNotapp = !variable->notapp();
    if (!noMissing && !noNotapp) return;
    const auto found = ranges_.find(variable);
    // A variable that was never converted gets a default range.
    const qel::TQelValueRange range = found == ranges_.end() ? qel::TQelValueRange{} : found->second;
    auto unused = [&](const std::optional<double>& other) {
      // Asks standInCode for a code, given the observed range and the code that already exists;
      // with no code available, the conversion fails with the range in the message.
      if (const std::optional<double> code = qel::standInCode(range, other)) return *code;
      throw qel::datasource_exception(fmt::format(
          "variable [{}] holds values from {} to {}: no value is left to stand for its absent missing or "
          "not-applicable code",
          variable->fullName(), range.min, range.max));
    };
    // With both codes absent, one code serves as both missing and not-applicable.
    if (noMissing && noNotapp) {
      const double code = unused(std::nullopt);
      variable->setMissing(code);
      variable->setNotapp(code);
    } else if (noMissing) {
      variable->setMissing(unused(variable->notapp()));
    } else {
      variable->setNotapp(unused(variable->missing()));
    }
  });
}

std::shared_ptr<TQelDictionary> TQelDicxConverter::save_dictionary(const std::string& source,
                                                                   std::shared_ptr<TQelDictionary> dictionary,
                                                                   TQelEntityConvertItems& items) {
  if (!staged_) staged_ = std::make_unique<TQelStagedFiles>();
  qel::log::debug(false, "Converting DICX to JSON dictionary");
  const std::string json = qel::dictionary2json(dictionary);
  const std::string path = descriptorPath(destination_, source);
  qel::qxdb::Qxdb message;
  message.set_version(kDescriptorVersion);
  message.set_path("");
  message.set_dictionary(json);
  message.set_password("");
  for (const auto& [key, item] : items) {
    const std::string full = joinPath(destination_, item.fileName);
    qel::log::debug(false, "calculating SHA256 for {}=>{}", key, full);
    // The digest is taken from the staged file, before it is moved into place.
    const std::string digest = qel::SHA256FromStaged(*staged_, full);
    qel::log::debug(false, "  SHA256 {}", digest);
    qel::qxdb::EntityMetadata metadata;
    metadata.set_name(key);
    metadata.set_path(item.fileName);
    metadata.set_sha256(digest);
    // The population is the row count convert_entity used, which is 1 for the root entity.
    metadata.set_population(item.count);
    metadata.set_hassdc(sdc_);
    metadata.set_hascmpcode(false);
    (*message.mutable_entities())[key] = metadata;
  }
  qel::log::debug(false, "writing dictionary {}", path);
  // The descriptor is staged last, so commit moves it after every data file.
  qel::write_proto(path, message, staged_.get());  // under convert's lock
  staged_->commit();
  qel::log::debug(false, "Loading new dictionary [{}]", path);
  // Reads back the committed descriptor, so the caller gets the new database's dictionary.
  return qel::readDictionaryTsfx(path, nullptr, true);
}

namespace qel {

std::shared_ptr<TQelDataset> convertDicxToQxdb(void* userData, const std::string& source, const std::string& destination,
                                               bool sdc, TQelToolProgress progress) {
  // The start time, used later by addTimes for the report.
  const int64_t start = tools::epochSeconds();
  auto converter = std::make_shared<TQelDicxConverter>(std::move(progress));
  converter->setUserData(userData);
  log::debug(false, "Converting database {}", source);
  std::shared_ptr<TQelDictionary> dictionary = converter->convert(source, destination, sdc);

  auto report = createDatasetPtr();
  tools::createReport(*report, {{"num", "Number", VT_STRING},
                                {"entName", "Name", VT_STRING},
                                {"vars", "Variables", VT_INTEGER},
                                {"cases", "Cases", VT_INTEGER}});
  int64_t row = 1;
  // Each entity of the new dictionary is opened just long enough to read its variable and case
  // counts.
  dictionary->forEachEntity([&](TQelEntity* entity) {
    entity->open();
    report->insert();
    // The row number is stored as text, starting from 1.
    report->fieldByName("num")->setAsString(fmt::format("{}", row));
    report->fieldByName("entName")->setAsString(entity->name());
    report->fieldByName("vars")->setAsInteger(static_cast<int64_t>(entity->variables().size()));
    report->fieldByName("cases")->setAsInteger(entity->getPopulation(false));
    report->post();
    entity->close();
    ++row;
  });
  report->addMetadata("db.source", source);
  report->addMetadata("db.target", fs::path(resolvedPath(source)).stem().string());
  tools::addTimes(*report, start);
  report->finalize();
  return report;
}

}  // namespace qel
