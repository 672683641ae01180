#include "tools/consolidate.h"

#include <filesystem>
#include <optional>
#include <sstream>
#include <string_view>

#include <fmt/format.h>
#include <parquet/exception.h>
#include <parquet/file_reader.h>
#include <parquet/file_writer.h>
#include <parquet/metadata.h>
#include <parquet/schema.h>
#include <utf8.h>

#include "dictionary.pb.h"
#include "foundation/crypto.h"
#include "foundation/dataset.h"
#include "foundation/dictionary.h"
#include "foundation/dictionary_io.h"
#include "foundation/encoding.h"
#include "foundation/entity.h"
#include "foundation/exception.h"
#include "foundation/log.h"
#include "foundation/utils.h"
#include "storage/output_file.h"
#include "storage/parquet_props.h"
#include "storage/qxdb.h"
#include "storage/tsfx_dictionary.h"
#include "storage/tsfx_entity.h"
#include "storage/tsfx_local_variable.h"
#include "tools/column_batch.h"
#include "tools/consistency.h"

namespace fs = std::filesystem;
using parquet::schema::GroupNode;
using parquet::schema::PrimitiveNode;

namespace {

// A stored column's node, copied: the reader's schema keeps its own.
parquet::schema::NodePtr copyNode(const parquet::schema::Node& node) {
  if (!node.is_primitive())
    throw qel::datasource_exception(fmt::format("column [{}] is not a plain column", node.name()));
  const auto& column = static_cast<const PrimitiveNode&>(node);
  return PrimitiveNode::Make(column.name(), column.repetition(), column.logical_type(), column.physical_type(),
                             column.type_length(), column.field_id());
}

// Whether the data file whose columns `root` lists has a column named `name`, letter case
// aside: a saved variable already there (consolidated, then saved again) gets no second column.
bool hasColumn(const GroupNode& root, const std::string& name) {
  for (int i = 0; i < root.field_count(); ++i)
    if (qel::stricmp(root.field(i)->name(), name)) return true;
  return false;
}

}  // namespace

void TQelDicxConsolidate::notify(const std::string& text) { qel::tools::notify(progress, userData, text); }

std::string TQelDicxConsolidate::outputPath(const std::string& file) const {
  return (fs::path(outputFolder) / fs::path(file).filename()).string();
}

std::shared_ptr<TQelDictionary> TQelDicxConsolidate::convert(const std::string& given, const std::string& destination) {
  // Through a link, the descriptor it leads to is read and, in place, replaced: the link stays.
  const std::string source = qel::tools::sourcePath(given);
  outputFolder = destination;
  changedEntities.clear();
  digests_.clear();
  staged_ = std::make_unique<TQelStagedFiles>();
  qel::log::debug(false, "Opening dictionary [{}]", source);
  try {
    // Only a descriptor knows the data files and their digests.
    if (qel::toLowerCopy(fs::path(source).extension().string()) != ".qxdb")
      throw qel::datasource_exception(fmt::format(
          "[{}] is no database descriptor: consolidation takes the database's descriptor (.qxdb)", given));
    auto read = [&] { return qel::tools::readSource([&] { return qel::readDictionaryTsfx(source, nullptr, true); }); };
    // Savers into the database, and into the one the output replaces, wait from the reading of
    // the descriptor to the commit: none is lost to, or brings back, what this run replaces. Both
    // locks are taken in one call, in the one order of every tool; in place, the output is the
    // descriptor's name in the folder its data lie in, which the descriptor says.
    const bool inPlace = outputFolder.empty();
    std::optional<qel::tools::DescriptorLocks> locks;
    std::shared_ptr<TQelDictionary> dictionary;
    while (!dictionary) {
      if (inPlace) outputFolder = read()->filePath();
      qel::tools::checkOutputFolder(outputFolder);
      locks.emplace();
      locks->lock({source, outputPath(source)});  // also settles what a killed run left of either
      dictionary = read();
      if (dictionary->filePath() != outputFolder && inPlace) dictionary.reset();  // moved meanwhile
    }
    descriptor_ = std::make_shared<qel::qxdb::Qxdb>();
    qel::readDescriptor(source, *descriptor_);  // its records of the data files
    // Every file staged now, in the order they are moved into place (the descriptor last).
    dictionary->forEachEntity([&](TQelEntity* entity) {
      if (!entity->isVirtual()) staged_->stage(outputPath(entity->fullFileName()));
    });
    staged_->stage(outputPath(source));
    dictionary->referAll();
    qel::log::debug(false, "Consolidating database");
    notify("Consolidating database");
    dictionary->forEachEntity([&](TQelEntity* entity) {
      if (!entity->isVirtual()) consolidate_entity(entity);
    });
    qel::log::debug(false, "Saving new dictionary");
    notify("Saving new dictionary");
    save_dictionary(source, dictionary);
    staged_.reset();
    return dictionary;
  } catch (const std::exception& error) {
    qel::log::error("ERROR: {}", error.what());
    staged_.reset();  // removes what was written
    throw;
  }
}

void TQelDicxConsolidate::consolidate_entity(TQelEntity* entity) {
  const std::string input = entity->fullFileName();
  qel::log::debug(true, "[{}] opening '{}'", entity->name(), input);
  notify(fmt::format("{} consolidating", entity->name()));
  auto writeProperties = qel::qxdbWriteProps();
  std::unique_ptr<parquet::ParquetFileReader> reader;
  try {
    reader = qel::tools::openDataFile(input, qel::qxdbReadProps());
  } catch (const qel::datasource_exception& error) {
    // Named as a program names it.
    throw qel::datasource_exception(
        fmt::format("data file [{}] of the [{}] entity cannot be read: {}", input, entity->name(), error.what()));
  }
  // Another file than the descriptor records would be rewritten under a fresh digest as if sound.
  if (std::string finding = qel::dataFileFinding(*descriptor_, entity, input, reader->metadata()->num_rows());
      !finding.empty())
    throw qel::datasource_exception(finding);
  if (!staged_) staged_ = std::make_unique<TQelStagedFiles>();
  const std::string target = outputPath(input);
  auto sink = qel::stagedOutput(*staged_, target);
  try {
    writeEntity(entity, *reader, sink);
  } catch (const std::exception&) {
    sink->throwFailure(target);
    throw;
  }
  reader.reset();
  digests_[qel::toLowerCopy(entity->name())] = qel::SHA256FromStaged(*staged_, target);
}

void TQelDicxConsolidate::writeEntity(TQelEntity* entity, parquet::ParquetFileReader& reader,
                                      const std::shared_ptr<TQelOutputFile>& sink) {
  auto writeProperties = qel::qxdbWriteProps();

  const parquet::SchemaDescriptor* schema = reader.metadata()->schema();
  auto [changed, newSchema] = getNewSchema(entity, schema->group_node());
  if (!changed) {
    qel::log::debug(true, "{} schema==>no changes detected", entity->name());
  } else {
    qel::log::debug(true, "{} schema==>\n{}", entity->name(), schema->ToString());
    std::ostringstream printed;
    parquet::schema::PrintSchema(newSchema.get(), printed, 2);
    qel::log::debug(false, "{} newSchema==>\n{}", entity->name(), printed.str());
    notify(fmt::format("{} entity has changed", entity->name()));
  }

  auto writer = parquet::ParquetFileWriter::Open(sink, newSchema, writeProperties);
  auto* rowGroup = writer->AppendRowGroup();
  const int64_t rows = reader.metadata()->num_rows();
  notify(fmt::format("{} copying unchanged variables", entity->name()));
  for (int i = 0; i < schema->num_columns(); ++i) {
    auto* column = rowGroup->NextColumn();
    notify(fmt::format("{} copying unchanged variable [{}]", entity->name(), schema->Column(i)->name()));
    qel::copyDataColumn(reader, i, column);
  }
  changedEntities[entity->name()] = changed;
  for (auto* variable : entity->allVariables()) {
    if (!variable->local()) continue;
    auto* saved = dynamic_cast<TQelVariableLocal*>(variable);
    if (!saved) throw qel::exception(fmt::format("variable [{}] is not kept in a file of its own", variable->fullName()));
    if (hasColumn(*schema->group_node(), variable->name())) {
      qel::log::info(false, "{}: saved variable [{}] is a column of [{}] already, which it reads from now on",
                     entity->name(), variable->fullName(), entity->fullFileName());
    } else {
      notify(fmt::format("{} copying new variable [{}]", entity->name(), variable->fullName()));
      migrate_local_variable(rows, saved, rowGroup->NextColumn());
    }
    variable->setFileName(qel::toLowerCopy(fs::path(variable->fileName()).stem().string()));
    saved->setLocal(false);
  }
  writer->Close();
  // Closed and checked before the move: some file systems report a lost write only here.
  PARQUET_THROW_NOT_OK(sink->Close());
}

std::pair<bool, std::shared_ptr<GroupNode>> TQelDicxConsolidate::getNewSchema(TQelEntity* entity,
                                                                              const GroupNode* root) {
  parquet::schema::NodeVector fields;
  for (int i = 0; i < root->field_count(); ++i) fields.push_back(copyNode(*root->field(i)));
  bool changed = false;
  for (auto* variable : entity->allVariables()) {  // a virtual child's are stored here too
    if (!variable->local() || hasColumn(*root, variable->name())) continue;
    auto node = get_node_from_var(variable);
    if (!node)
      throw qel::datasource_exception(fmt::format("saved variable [{}] has no value type", variable->fullName()));
    fields.push_back(std::move(node));
    changed = true;
  }
  return {changed, std::static_pointer_cast<GroupNode>(
                       GroupNode::Make(qel::toLowerCopy(entity->name()), parquet::Repetition::REQUIRED, fields))};
}

void TQelDicxConsolidate::migrate_local_variable(int64_t rows, TQelVariableLocal* variable,
                                                 parquet::ColumnWriter* writer) {
  qel::tools::ReadScope reading(variable);
  // A saved file of another length would leave the column short or cut.
  const std::string file = variable->dataFilePath();  // a relative name lies in the database's folder
  const int64_t stored = qel::tools::openDataFile(file, qel::qxdbReadProps())->metadata()->num_rows();
  if (stored != rows)
    throw qel::datasource_exception(
        fmt::format("saved variable [{}] holds {} values in [{}] for {} records", variable->fullName(), stored, file, rows));
  switch (variable->type()) {
    case VT_STRING: {
      std::string text;
      qel::tools::writeTexts(writer, rows, [&] {
        variable->read();
        // Saved texts are UTF-8 already, kept as they are: the charset detector misreads short
        // texts. Anything else is converted from the charset it detects.
        const std::string_view saved = variable->asString();
        if (qel::isAscii(saved) || utf8::is_valid(saved.begin(), saved.end())) return saved;
        text = qel::convertTextToUtf8(std::string(saved));
        return std::string_view(text);
      });
      break;
    }
    case VT_INTEGER:
      qel::tools::writeValues<parquet::Int64Type>(writer, rows, [&] {
        variable->read();
        return static_cast<int64_t>(variable->asInteger());
      });
      break;
    case VT_REAL:
      qel::tools::writeValues<parquet::DoubleType>(writer, rows, [&] {
        variable->read();
        return variable->asReal();
      });
      break;
    case VT_BOOLEAN:
      qel::tools::writeValues<parquet::BooleanType>(writer, rows, [&] {
        variable->read();
        return variable->asInteger() == 1;
      });
      break;
    default:
      break;
  }
}

std::shared_ptr<TQelDictionary> TQelDicxConsolidate::save_dictionary(const std::string& source,
                                                                     std::shared_ptr<TQelDictionary> dictionary) {
  auto tsfx = std::dynamic_pointer_cast<TQelDictionaryTsfx>(dictionary);
  if (!tsfx) throw qel::exception("Only a Parquet-based dictionary can be consolidated");
  if (!staged_) staged_ = std::make_unique<TQelStagedFiles>();
  qel::saveDictionaryTsfx(tsfx, outputPath(source), digests_, staged_.get());  // under convert's locks
  staged_->commit();
  return dictionary;
}

namespace qel {

std::shared_ptr<TQelDataset> consolidate(const std::string& source, const std::string& destination,
                                         TQelToolProgress progress) {
  const int64_t start = tools::epochSeconds();
  auto consolidator = std::make_shared<TQelDicxConsolidate>(nullptr, std::move(progress));
  std::shared_ptr<TQelDictionary> dictionary = consolidator->convert(source, destination);

  auto report = createDatasetPtr();
  tools::createReport(*report, {{"num", "Number", VT_STRING},
                                {"entName", "Name", VT_STRING},
                                {"updated", "Updated", VT_STRING},
                                {"vars", "Variables", VT_INTEGER},
                                {"cases", "Cases", VT_INTEGER}});
  int64_t row = 0;
  dictionary->forEachEntity([&](TQelEntity* entity) {
    const auto changed = consolidator->changed().find(entity->name());
    report->insert();
    report->fieldByName("num")->setAsString(fmt::format("{}", row));
    report->fieldByName("entName")->setAsString(entity->name());
    report->fieldByName("updated")->setAsString(changed != consolidator->changed().end() && changed->second ? "*" : "");
    report->fieldByName("vars")->setAsInteger(static_cast<int64_t>(entity->variables().size()));
    report->fieldByName("cases")->setAsInteger(entity->getPopulation(false));
    report->post();
    ++row;
  });
  report->addMetadata("db.source", source);
  report->addMetadata("db.output", destination);
  tools::addTimes(*report, start);
  report->finalize();
  return report;
}

}  // namespace qel
