/*
 * Implements base-variable parts shared across storage kinds. These are the data file path taken
 * relative to the dictionary, value labels kept in a list with an index by value, numeric and
 * variant views chosen by type(), and the range check.
 */
#include "storage/variable_internal.h"

#include <stdexcept>

#include <fmt/format.h>

#include "foundation/dictionary.h"
#include "foundation/entity.h"
#include "foundation/exception.h"
#include "foundation/utils.h"

TQelVariableInternal::TQelVariableInternal(TQelEntity* entity)
    : TQelVariable(entity), dictionary_(entity ? entity->dictionary() : nullptr) {
  active_ = false;
}

TQelVariableInternal::~TQelVariableInternal() = default;

std::string TQelVariableInternal::dataFilePath() const {
  // Without a dictionary the path is resolved from an empty dictionary path.
  return qel::dictionaryFilePath(dictionary_ ? dictionary_->filePath() : std::string(), fileName());
}

bool TQelVariableInternal::addValueLabel(const std::string& value, const std::string& label) {
  // A duplicate value is refused and the first label is kept. valueLabels_ owns the records.
  if (labelIndex_.count(value)) return false;
  auto* record = new TQelVariableValueLabelData(value, label);
  valueLabels_.push_back(record);
  labelIndex_.emplace(value, record);
  return true;
}

void TQelVariableInternal::setValueLabels(const std::map<std::string, std::string>& labels) {
  // The index is cleared before the records are deleted, so it never holds freed pointers. The map
  // feeds values in sorted order.
  labelIndex_.clear();
  for (auto* record : valueLabels_) delete record;
  valueLabels_.clear();
  for (const auto& [value, label] : labels) addValueLabel(value, label);
}

std::string TQelVariableInternal::findValueLabel(const std::string& value) {
  auto it = labelIndex_.find(value);
  // An unknown value and an empty label both give an empty string.
  return it == labelIndex_.end() ? std::string() : it->second->label;
}

std::string TQelVariableInternal::findValueLabel(const qel::qel_variant& value) {
  return findValueLabel(qel::variant_to_string(value));
}

double TQelVariableInternal::asRealForced() const {
  switch (type()) {
    case VT_REAL:
      return asReal();
    case VT_INTEGER:
    case VT_BOOLEAN:
      return static_cast<double>(asInteger());
    default:
      throw std::runtime_error(fmt::format("[{}] Invalid double value in variable", name()));
  }
}

qel::qel_variant TQelVariableInternal::asVariant() {
  switch (type()) {
    case VT_NONE:
      throw qel::exception(fmt::format("Invalid variable type {}", static_cast<int>(type())));
    case VT_INTEGER:
    case VT_BOOLEAN:
      return static_cast<int64_t>(asInteger());
    case VT_REAL:
      return asReal();
    case VT_STRING:
      return std::string(asString());
  }
  return int64_t{0};  // a type number above 4
}

bool TQelVariableInternal::isValueInRange(double value) {
  // With no ranges every value is in range. Bounds are inclusive, and NaN matches no range.
  if (ranges_.empty()) return true;
  for (const auto& range : ranges_)
    if (range.min <= value && value <= range.max) return true;
  return false;
}
