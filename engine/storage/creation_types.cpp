/*
 * Holds the creation-time state of a database: its creation info, each entity's codes and line
 * bookkeeping, each variable's lookup table, and the database-name check. TQelCodeSet stores its
 * codes back to back and only builds a hash index once a code arrives out of order. It then probes
 * that index by linear open addressing, and emptying frees the slots by moving to a new
 * generation. hasLine and noteLine share each taken type's last and missed records, so a line that
 * arrives after a reader looked for it is reported late.
 */
#include "storage/creation_types.h"

#include <algorithm>
#include <functional>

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

bool TQelCodeSet::insertUnordered(std::string_view code) {
  // Index first when the codes were still in order, or when one more code would fill more than
  // half the slots: with 8 codes and 16 slots, 18 > 16, so the index grows to 32.
  if (!hashed_ || (ends_.size() + 1) * 2 > slots_.size()) index();
  const size_t mask = slots_.size() - 1;
  for (size_t i = std::hash<std::string_view>{}(code) & mask;; i = (i + 1) & mask) {
    const uint64_t slot = slots_[i];
    // A slot of another generation is free, so the code is new: after append, ends_.size() is its
    // index plus one.
    if (slot >> 32 != generation_) {
      append(code);
      slots_[i] = generation_ << 32 | ends_.size();
      return true;
    }
    // The low 32 bits hold the index plus one, so a zeroed slot never names a code.
    if (at((slot & 0xFFFFFFFFu) - 1) == code) return false;
  }
}

void TQelCodeSet::clear() {
  bytes_.clear();
  ends_.clear();
  // slots_ and generation_ stay, so no memory is freed.
  hashed_ = false;  // the next index frees the slots
}

void TQelCodeSet::index() {
  // Slots stay a power of two, so the mask works: 7 codes fit in 16 slots, 8 need 32, and the size
  // never shrinks.
  size_t size = std::max<size_t>(16, slots_.size());
  while (size < (ends_.size() + 1) * 2) size *= 2;
  if (size != slots_.size()) {
    slots_.assign(size, 0);
  } else if (++generation_ >> 32) {  // the same slots, freed by moving on; after 2^32, by zeros
    std::fill(slots_.begin(), slots_.end(), 0);
    generation_ = 1;
  }
  hashed_ = true;
  const size_t mask = slots_.size() - 1;
  // Every code is entered again, its slot tagged with the current generation.
  for (size_t index = 0; index < ends_.size(); ++index) {
    size_t i = std::hash<std::string_view>{}(at(index)) & mask;
    while (slots_[i] >> 32 == generation_) i = (i + 1) & mask;
    slots_[i] = generation_ << 32 | (index + 1);
  }
}

void TQelCreateEntityRuntimeData::takeLines(int64_t type) {
  for (const auto& taken : lines_)
    if (taken.type == type) return;
  lines_.push_back(Taken{type});
}

bool TQelCreateEntityRuntimeData::hasLine(int64_t type, const TQelVariable* reader) {
  for (auto& taken : lines_)
    if (taken.type == type) {
      // The current record, counted by population_, has already had its line.
      if (taken.last == population_) return true;
      // Kept so that noteLine reports kLate if this record's line comes afterwards.
      taken.missed = population_;
      taken.reader = reader;
      return false;
    }
  return false;
}

const TQelVariable* TQelCreateEntityRuntimeData::lineReader(int64_t type) const {
  for (const auto& taken : lines_)
    if (taken.type == type) return taken.reader;
  return nullptr;
}

bool TQelCreateEntityRuntimeData::inParentRecord() const {
  // The top entity has no parent, so the loop stops before checking it.
  for (const auto* entity = this; entity->parent_; entity = entity->parent_)
    if (!entity->begunInParent()) return false;
  return true;
}

std::string TQelCreateEntityRuntimeData::compoundCode() const {
  std::string code;
  appendCompoundCode(code);
  return code;
}

void TQelCreateEntityRuntimeData::appendCompoundCode(std::string& out) const {
  // Ancestors go first, so the top entity's code leads.
  if (parent_) parent_->appendCompoundCode(out);
  out += current_;
}

TQelCreteVariableRuntimeData::TQelCreteVariableRuntimeData(std::shared_ptr<TQelCreateVariableMetadata> metadata)
    : metadata_(std::move(metadata)) {}

TQelCreteVariableRuntimeData::~TQelCreteVariableRuntimeData() = default;

void TQelCreteVariableRuntimeData::openLookup(const TQelCreateLookup* table) { qel::readLookupFile(*table, lookup); }

namespace qel {

void checkDatabaseName(const std::string& name) {
  // The length of 3 keeps the NUL byte, at which a plain literal would end; c_str() in the message
  // cuts the name at its first NUL.
  if (name.find_first_of(std::string("/\\\0", 3)) != std::string::npos || name.find("..") != std::string::npos)
    throw datasource_exception(fmt::format(
        "Invalid database name [{}]: it may not hold a path separator, '..' or a NUL byte", std::string(name.c_str())));
}

}  // namespace qel
