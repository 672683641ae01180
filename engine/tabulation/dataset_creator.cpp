/*
 * Writes a table's dataset by walking its distribution tree depth first. The constructor takes the
 * variables, dimension and value type from the distribution's engine output; createDataset adds
 * three columns per dimension plus a value column, then starts the walk. At each level the special
 * children come before the category children, each writing key, label and mask into that level's
 * three slots of a path passed by value, so siblings never see each other's entries. Each cell
 * that passes the emptiness tests posts one row built from the path and its value.
 */
#include "tabulation/dataset_creator.h"

#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "foundation/dataset.h"
#include "foundation/exception.h"
#include "foundation/log.h"
#include "tabulation/distribution.h"
#include "tabulation/output_internal.h"

namespace {

// Every key other than total and not applicable gets the missing-values label.
const std::string& specialLabel(int64_t key) {
  switch (key) {
    case TQelDistribution::KEY_TOTAL: return TQelDataset::DATASET_TOT_COL;
    case TQelDistribution::KEY_NOTAPP: return TQelDataset::DATASET_NA_COL;
    default: return TQelDataset::DATASET_MV_COL;
  }
}

}  // namespace

namespace qel {

std::optional<int64_t> roundToInteger(double value) {
  // Tested first because llround on NaN or an out-of-range value has no defined result; halves
  // round away from zero, so -2.5 gives -3.
  if (!fitsInt64(value)) return std::nullopt;
  return std::llround(value);
}

}  // namespace qel

TDatasetCreator::TDatasetCreator(TQelDistribution* distribution, TQelDataset* dataset)
    : distribution_(distribution),
      dataset_(dataset),
      output_(dynamic_cast<TQelOutputInternal*>(distribution->output())) {
  if (!output_) throw qel::exception("a table's dataset needs its engine output");
  variables_ = output_->internalVariables();
  dimension_ = output_->dimension();
  valueType_ = output_->valueType();
  // A table without a value type writes integer values.
  if (valueType_ == VT_NONE) valueType_ = VT_INTEGER;
}

void TDatasetCreator::createDataset() {
  const std::string name = output_->name();
  qel::log::debug(false, "[{}] create dataset", name);
  for (int32_t k = 0; k < dimension_; ++k) {
    TQelVariableInternal* v = variables_.at(static_cast<size_t>(k));
    const int32_t i = k + 1;
    qel::log::debug(false, "[{}] add field [{}]", name, v->name());
    // Names join the variable name with the 1-based dimension number; creation order puts
    // dimension k at indexes 3k, 3k+1, 3k+2 and the value at 3 x dimension, as processDimension
    // reads them.
    dataset_->addField(dataset_->createField(fmt::format("{}{}_value", v->name(), i), v->name(), "", v->type(),
                                             DFS_CATEGORY));
    qel::log::debug(false, "[{}] add field label [{}]", name, v->name());
    dataset_->addField(
        dataset_->createField(fmt::format("{}{}_label", v->name(), i), v->label(), "", VT_STRING, DFS_REGULAR));
    qel::log::debug(false, "[{}] add field mask [{}]", name, v->name());
    dataset_->addField(dataset_->createField(fmt::format("{}{}_mask", v->name(), i),
                                             fmt::format("{}{} mask", v->name(), i), "", VT_INTEGER, DFS_REGULAR));
  }
  qel::log::debug(false, "[{}] add field value", name);
  dataset_->addField(dataset_->createField("value", "value", "", static_cast<eVarType>(valueType_), DFS_REGULAR));
  dataset_->create();

  // At least three slots, so a root distribution of a zero-dimension table can still write its
  // entries without at() throwing.
  std::vector<qel::qel_variant> path(static_cast<size_t>(dimension_ > 0 ? 3 * dimension_ : 3), int64_t{0});
  processDimension(distribution_, std::move(path), 0);
}

void TDatasetCreator::processDimension(TQelTabDimension* node, std::vector<qel::qel_variant> path, int32_t depth) {
  if (!node->isFinal()) {
    auto* distribution = static_cast<TQelDistribution*>(node);
    const size_t at = static_cast<size_t>(3 * depth);
    const TQelDistributionMap specials = distribution->specials();
    for (const auto& [key, child] : specials) {
      // Special keys must hold integers; std::get throws otherwise.
      const int64_t mask = std::get<int64_t>(key);
      path.at(at) = key;
      path.at(at + 1) = specialLabel(mask);
      path.at(at + 2) = mask;
      processDimension(child, path, depth + 1);
    }
    const TQelDistributionMap values = distribution->values();
    for (const auto& [key, child] : values) {
      const std::string text = qel::variant_to_string(key);
      // Labels are found by the key's text; a category without one shows that text.
      std::string label = variables_.at(static_cast<size_t>(depth))->findValueLabel(text);
      if (label.empty()) label = text;
      path.at(at) = key;
      path.at(at + 1) = std::move(label);
      path.at(at + 2) = int64_t{0};
      processDimension(child, path, depth + 1);
    }
    return;
  }

  auto* cell = static_cast<TQelCntSum*>(node);
  const double v = cell->value();
  // A NaN value (such as a measuring cell whose result has nothing to work on) gives no row.
  if (std::isnan(v)) return;
  // Zero counts give no row, but a measuring cell's 0 (a sum of zeros) is kept.
  if (v == 0 && !dynamic_cast<TQelCntSumOperation*>(cell)) return;

  for (int32_t k = 0; k < dimension_; ++k) {
    const size_t at = static_cast<size_t>(3 * k);
    const int64_t mask = std::get<int64_t>(path.at(at + 2));
    if (mask != 0)
      dataset_->fieldByIndex(3 * k)->setAsNull();
    else
      set_field_var(path.at(at), k);
    dataset_->fieldByIndex(3 * k + 1)->setAsString(std::get<std::string>(path.at(at + 1)));
    dataset_->fieldByIndex(3 * k + 2)->setAsInteger(mask);
  }
  auto field = dataset_->fieldByIndex(3 * dimension_);
  switch (valueType_) {
    case VT_INTEGER:
    case VT_BOOLEAN:
      if (std::optional<int64_t> integer = qel::roundToInteger(v))
        field->setAsInteger(*integer);
      else
        field->setAsNull();  // an infinite count has no integer to hold
      break;
    // Six decimals: 2.5 becomes "2.500000".
    case VT_STRING: field->setAsString(fmt::format("{:.6f}", v)); break;
    default: field->setAsReal(v); break;
  }
  dataset_->post();
}

void TDatasetCreator::set_field_var(qel::qel_variant& value, int32_t k) {
  TQelVariableInternal* v = variables_.at(static_cast<size_t>(k));
  auto field = dataset_->fieldByIndex(3 * k);
  // Real variables accept integer keys, and other non-text types accept a real key truncated
  // toward zero (3.9 gives 3); any other mismatch falls through to the throw.
  switch (v->type()) {
    case VT_STRING:
      if (const auto* text = std::get_if<std::string>(&value)) return field->setAsString(*text);
      break;
    case VT_REAL:
      if (const auto* d = std::get_if<double>(&value)) return field->setAsReal(*d);
      if (const auto* i = std::get_if<int64_t>(&value)) return field->setAsReal(static_cast<double>(*i));
      break;
    default:
      if (const auto* i = std::get_if<int64_t>(&value)) return field->setAsInteger(*i);
      if (const auto* d = std::get_if<double>(&value)) return field->setAsInteger(static_cast<int64_t>(std::trunc(*d)));
      break;
  }
  throw std::runtime_error(fmt::format("Invalid {} column type for variable {}({})", k, v->name(), v->typeName()));
}
