#include "storage/creation_types.h"

#include <fmt/format.h>

#include "foundation/datasource.h"
#include "foundation/exception.h"
#include "storage/creation_metadata.h"

TQelDatabaseCreationInfo::TQelDatabaseCreationInfo() = default;

TQelDatabaseCreationInfo::TQelDatabaseCreationInfo(std::string name, std::string folder, std::string password) {
  database.name = std::move(name);
  database.folder = std::move(folder);
  database.password = std::move(password);
}

TQelDatabaseCreationInfo::~TQelDatabaseCreationInfo() = default;

TQelCreateEntityRuntimeData::TQelCreateEntityRuntimeData(TQelCreateEntityRuntimeData* parent) : parent_(parent) {}

TQelCreateEntityRuntimeData::~TQelCreateEntityRuntimeData() = default;

void TQelCreateEntityRuntimeData::setMetadata(std::unique_ptr<TQelCreateEntityMetadata> metadata) {
  metadata_ = std::move(metadata);
}

std::string TQelCreateEntityRuntimeData::compoundCode() const {
  std::string code;
  appendCompoundCode(code);
  return code;
}

void TQelCreateEntityRuntimeData::appendCompoundCode(std::string& out) const {
  if (parent_) parent_->appendCompoundCode(out);
  out += current_;
}

TQelCreteVariableRuntimeData::TQelCreteVariableRuntimeData(std::shared_ptr<TQelCreateVariableMetadata> metadata)
    : metadata_(std::move(metadata)) {}

TQelCreteVariableRuntimeData::~TQelCreteVariableRuntimeData() = default;

void TQelCreteVariableRuntimeData::openLookup(const TQelCreateLookup* table) { qel::readLookupFile(*table, lookup); }

namespace qel {

void checkDatabaseName(const std::string& name) {
  if (name.find_first_of(std::string("/\\\0", 3)) != std::string::npos || name.find("..") != std::string::npos)
    throw exception(fmt::format("Invalid database name [{}]: it may not hold a path separator, '..' or a NUL byte",
                                std::string(name.c_str())));
}

}  // namespace qel
