#include "tabulation/distribution.h"

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "foundation/exception.h"
#include "storage/variable_internal.h"
#include "tabulation/dataset_creator.h"
#include "tabulation/output_internal.h"

namespace {

// A snapshot of a map's entries, so that a walk never depends on the map while it calls out.
std::vector<std::pair<qel::qel_variant, TQelTabDimension*>> entriesOf(const TQelDistributionMap& map) {
  return {map.begin(), map.end()};
}

// Routes the current record into a node of the given level: a cell at level 0, otherwise a
// distribution, by the type of its own variable.
inline void route(TQelTabDimension* node, int32_t level) {
  if (level == 0) {
    node->tabulate();
    return;
  }
  auto* next = static_cast<TQelDistribution*>(node);
  switch (next->routeType()) {
    case VT_REAL: next->tabulateInternalDouble(level); break;
    case VT_STRING: next->tabulateInternalString(level); break;
    default: next->tabulateInternal(level); break;
  }
}

// Reads the record's weight, tally and key once for all the cells the record reaches.
class RecordScope {
 public:
  explicit RecordScope(TQelOutputInternal* output) : output_(output) {
    if (output_) output_->beginRecord();
  }
  ~RecordScope() {
    if (output_) output_->endRecord();
  }
  RecordScope(const RecordScope&) = delete;
  RecordScope& operator=(const RecordScope&) = delete;

 private:
  TQelOutputInternal* output_;
};

}  // namespace

void TQelIntChildIndex::insert(int64_t key, TQelTabDimension* child) {
  if (key >= 0 && key < kDirectKeys) {
    const auto index = static_cast<size_t>(key);
    if (index >= direct_.size()) direct_.resize(std::max<size_t>(16, std::bit_ceil(index + 1)), nullptr);
    direct_[index] = child;
    return;
  }
  if ((used_ + 1) * 2 > slots_.size()) {
    std::vector<Slot> old = std::move(slots_);
    size_t capacity = old.empty() ? 16 : old.size() * 2;
    slots_.assign(capacity, Slot());
    mask_ = capacity - 1;
    shift_ = 64 - std::countr_zero(capacity);
    used_ = 0;
    for (const Slot& slot : old)
      if (slot.child) insert(slot.key, slot.child);
  }
  size_t i = slotOf(key);
  while (slots_[i].child && slots_[i].key != key) i = (i + 1) & mask_;
  if (!slots_[i].child) ++used_;
  slots_[i] = {key, child};
}

TQelDistribution::TQelDistribution(TQelOutput* output)
    : output_(output), outputInternal_(dynamic_cast<TQelOutputInternal*>(output)) {}

TQelDistribution::~TQelDistribution() {
  for (auto& [key, child] : values_) delete child;
  delete total_;
  delete notApplicable_;
  delete missing_;
}

void TQelDistribution::setVariable(TQelVariable* variable) {
  TQelVariableInternal* reader = nullptr;
  if (variable) {
    reader = dynamic_cast<TQelVariableInternal*>(variable);
    if (!reader) throw qel::exception(fmt::format("[{}] variable has no values to tabulate", variable->name()));
  }
  variable_ = variable;
  reader_ = reader;
  const eVarType type = variable ? variable->type() : VT_INTEGER;
  routeType_ = type == VT_REAL || type == VT_STRING ? type : VT_INTEGER;
}

void TQelDistribution::setOutput(TQelOutput* output) {
  output_ = output;
  outputInternal_ = dynamic_cast<TQelOutputInternal*>(output);
}

TQelOutputInternal* TQelDistribution::outputInternal() const {
  if (!outputInternal_) throw qel::exception("a distribution needs an engine output to make its cells");
  return outputInternal_;
}

TQelVariable* TQelDistribution::dimensionVariable(int32_t index) const {
  return outputInternal()->internalVariables().at(static_cast<size_t>(index));
}

// --- building ---

void TQelDistribution::initCounters(int32_t level) {
  TQelOutputInternal* out = outputInternal();
  if (level <= 0) {
    total_ = out->createSum();
    specials_ = {{KEY_TOTAL, total_}};
    return;
  }
  if (level == 1) {
    total_ = out->createSum();
    notApplicable_ = out->createSum();
    missing_ = out->createSum();
  } else {
    TQelVariable* next = dimensionVariable(out->dimension() - level + 1);
    TQelTabDimension** children[] = {&total_, &notApplicable_, &missing_};
    for (TQelTabDimension** child : children) {
      auto* node = new TQelDistribution(output_);
      *child = node;  // owned from here, even when the rest throws
      node->setVariable(next);
      node->initCounters(level - 1);
    }
  }
  specials_ = {{KEY_TOTAL, total_}, {KEY_NOTAPP, notApplicable_}, {KEY_MISSING, missing_}};
}

TQelTabDimension* TQelDistribution::init(int32_t level) {
  TQelOutputInternal* out = outputInternal();
  if (level <= 1) return out->createSum();
  auto* node = new TQelDistribution(output_);
  try {
    node->setVariable(dimensionVariable(out->dimension() - level + 1));
    node->initCounters(level - 1);
  } catch (...) {
    delete node;
    throw;
  }
  return node;
}

TQelTabDimension* TQelDistribution::addChild(int64_t key, int32_t level) {
  TQelTabDimension* child = init(level);
  values_.emplace(key, child);
  if (key >= 0 && key < kSmallValues)
    smallValues_[static_cast<size_t>(key)] = child;
  else
    otherValues_.insert(key, child);
  return child;
}

// --- routing ---

void TQelDistribution::tabulate() {
  RecordScope record(outputInternal_);
  const int32_t dimension = output_->dimension();
  if (dimension == 0) {
    total_->tabulate();
    return;
  }
  tabulateInternal(dimension);
}

// These two serve tables with dimensions; a table without any has nothing to key by and only
// counts the record in its total.
void TQelDistribution::tabulateString() {
  RecordScope record(outputInternal_);
  const int32_t dimension = output_->dimension();
  if (dimension == 0) return total_->tabulate();
  tabulateInternalString(dimension);
}

void TQelDistribution::tabulateDouble() {
  RecordScope record(outputInternal_);
  const int32_t dimension = output_->dimension();
  if (dimension == 0) return total_->tabulate();
  tabulateInternalDouble(dimension);
}

// A missing or not-applicable record goes to its branch only; a valid one to the total and on
// to its value (true).
inline bool TQelDistribution::routeState(int32_t level) {
  const eVarState state = reader_->state();
  if (state == VS_MISSING) {
    route(missing_, level - 1);
    return false;
  }
  if (state == VS_NOTAPP) {
    route(notApplicable_, level - 1);
    return false;
  }
  route(total_, level - 1);
  return true;
}

// The child of a real or text value, made when the value is first seen.
template <typename Key>
inline TQelTabDimension* TQelDistribution::valueChild(Key key, int32_t level) {
  if (auto it = values_.find(key); it != values_.end()) return it->second;
  TQelTabDimension* child = init(level);
  if constexpr (std::is_same_v<Key, std::string_view>)
    values_.emplace(std::string(key), child);
  else
    values_.emplace(key, child);
  return child;
}

void TQelDistribution::tabulateInternal(int32_t level) {
  if (!routeState(level)) return;
  const int64_t key = reader_->asInteger();
  TQelTabDimension* child;
  if (static_cast<uint64_t>(key) < kSmallValues) {
    child = smallValues_[static_cast<size_t>(key)];
  } else {
    child = otherValues_.find(key);
  }
  if (!child) child = addChild(key, level);
  route(child, level - 1);
}

void TQelDistribution::tabulateInternalDouble(int32_t level) {
  if (!routeState(level)) return;
  route(valueChild(reader_->asReal(), level), level - 1);
}

void TQelDistribution::tabulateInternalString(int32_t level) {
  if (!routeState(level)) return;
  const char* text = reader_->asString();
  if (!text) throw std::logic_error("basic_string::_M_construct null not valid");
  const std::string_view key(text);
  if (!lastTextChild_ || key != lastText_) {
    lastTextChild_ = valueChild(key, level);
    lastText_.assign(key);
  }
  route(lastTextChild_, level - 1);
}

// --- reading ---

TQelCntSum* TQelDistribution::find(std::vector<qel::qel_variant> keys) { return findFrom(keys, 0); }

TQelCntSum* TQelDistribution::findFrom(const std::vector<qel::qel_variant>& keys, size_t first) {
  auto it = values_.find(keys.at(first));
  if (it == values_.end()) return nullptr;
  if (it->second->isFinal()) return static_cast<TQelCntSum*>(it->second);
  return static_cast<TQelDistribution*>(it->second)->findFrom(keys, first + 1);
}

TQelCntSum* TQelDistribution::findTot(std::vector<qel::qel_variant> keys) { return findTotFrom(keys, 0); }

TQelCntSum* TQelDistribution::findTotFrom(const std::vector<qel::qel_variant>& keys, size_t first) {
  if (first >= keys.size()) {
    // Only a cell can be answered; a total that is itself a distribution needs more keys.
    return total_ && total_->isFinal() ? static_cast<TQelCntSum*>(total_) : nullptr;
  }
  auto it = specials_.find(keys[first]);
  if (it == specials_.end()) return nullptr;
  if (it->second->isFinal()) return static_cast<TQelCntSum*>(it->second);
  return static_cast<TQelDistribution*>(it->second)->findTotFrom(keys, first + 1);
}

void TQelDistribution::forEachValue(const TQelCellVisitor& fn) {
  const int32_t dimension = output_->dimension();
  std::vector<qel::qel_variant> path(static_cast<size_t>(std::max(dimension, 1)), int64_t{0});
  __processDimension(fn, this, std::move(path), 0, false);
}

void TQelDistribution::__processDimension(const TQelCellVisitor& fn, TQelTabDimension* node,
                                          std::vector<qel::qel_variant> path, int32_t depth, bool inTotal) {
  if (node->isFinal()) {
    if (!fn) throw std::bad_function_call();
    const size_t dimension = static_cast<size_t>(std::max(output_->dimension(), 0));
    path.resize(std::min(dimension, path.size()));
    fn(path, static_cast<TQelCntSum*>(node), inTotal);
    return;
  }
  auto* distribution = static_cast<TQelDistribution*>(node);
  const size_t slot = static_cast<size_t>(depth);
  for (auto& [key, child] : entriesOf(distribution->specials_)) {
    path.at(slot) = key;
    __processDimension(fn, child, path, depth + 1, true);
  }
  for (auto& [key, child] : entriesOf(distribution->values_)) {
    path.at(slot) = key;
    __processDimension(fn, child, path, depth + 1, inTotal);
  }
}

void TQelDistribution::createDataset() {
  TDatasetCreator creator(this, outputInternal()->dataset());
  creator.createDataset();
}

// --- reset and copy ---

void TQelDistribution::reset() {
  for (auto& [key, child] : values_) delete child;
  values_.clear();
  smallValues_.fill(nullptr);
  otherValues_.clear();
  lastTextChild_ = nullptr;
  if (total_) total_->reset();
  if (missing_) missing_->reset();
  if (notApplicable_) notApplicable_->reset();
}

TQelTabDimension* TQelDistribution::clone() {
  auto* copy = new TQelDistribution(output_);
  try {
    copy->variable_ = variable_;
    copy->reader_ = reader_;
    copy->routeType_ = routeType_;
    for (const auto& [key, child] : values_) {
      TQelTabDimension* childCopy = child->clone();
      copy->values_.emplace(key, childCopy);
      if (const auto* i = std::get_if<int64_t>(&key)) {
        if (*i >= 0 && *i < kSmallValues)
          copy->smallValues_[static_cast<size_t>(*i)] = childCopy;
        else
          copy->otherValues_.insert(*i, childCopy);
      }
    }
    if (total_) copy->total_ = total_->clone();
    if (notApplicable_) copy->notApplicable_ = notApplicable_->clone();
    if (missing_) copy->missing_ = missing_->clone();
  } catch (...) {
    delete copy;
    throw;
  }
  for (const auto& [key, child] : specials_) {
    TQelTabDimension* same = child == total_ ? copy->total_ : child == notApplicable_ ? copy->notApplicable_
                                                                                     : copy->missing_;
    copy->specials_.emplace(key, same);
  }
  return copy;
}
