#include "tabulation/distribution.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <typeinfo>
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

// Routes the current record into a distribution of the given level (1 or more), by the type of
// its own variable.
[[gnu::always_inline]] inline void routeInto(TQelTabDimension* node, int32_t level) {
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
  [[gnu::always_inline]] explicit RecordScope(TQelOutputInternal* output) : output_(output) {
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
  // Whether the cells weigh by this output changes with it.
  cellKind_ = TQelCellKind::NONE;
  for (TQelTabDimension* cell : {total_, notApplicable_, missing_})
    if (cell && cell->isFinal()) noteCell(cell);
  for (const auto& [key, child] : values_)
    if (child->isFinal()) noteCell(child);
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
    for (TQelTabDimension* cell : {total_, notApplicable_, missing_}) noteCell(cell);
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
  if (level <= 1) noteCell(child);
  if (key >= 0 && key < kSmallValues)
    smallValues_[static_cast<size_t>(key)] = child;
  else
    otherValues_.insert(key, child);
  return child;
}

// --- routing ---

// The direct route: integer keys read through the current* views (from memory for variables
// that publish their values, by virtual calls for DEFINEs), cells of one known kind added to
// without calls, the record's numbers read once; inlined into tabulate, so that a record takes
// one call. Each node below is checked to fit (integer routing, the same output, the same cell
// kind); one that does not takes the general route.
template <TQelCellKind Kind, int Level>
inline void TQelDistribution::routeIntegers(const TQelRecordNumbers& record) {
  const eVarState state = reader_->currentState();
  if (state == VS_MISSING || state == VS_NOTAPP) [[unlikely]] {
    deliver<Kind, Level - 1>(state == VS_MISSING ? missing_ : notApplicable_, record);
    return;
  }
  deliver<Kind, Level - 1>(total_, record);
  const int64_t key = reader_->currentInteger();
  TQelTabDimension* child =
      static_cast<uint64_t>(key) < kSmallValues ? smallValues_[static_cast<size_t>(key)] : otherValues_.find(key);
  if (!child) [[unlikely]]
    child = addChild(key, Level);
  deliver<Kind, Level - 1>(child, record);
}

template <TQelCellKind Kind, int Level>
[[gnu::always_inline]] inline void TQelDistribution::deliver(TQelTabDimension* node, const TQelRecordNumbers& record) {
  if constexpr (Level == 0) {
    if constexpr (Kind == TQelCellKind::COUNT)
      static_cast<TQelCntSum*>(node)->TQelCntSum::tabulate();
    else
      static_cast<TQelCntSumTally*>(node)->add(record);
  } else {
    auto* next = static_cast<TQelDistribution*>(node);
    if (next->fitsIntegerRoute(outputInternal_, Kind)) [[likely]]
      next->routeIntegers<Kind, Level>(record);
    else
      routeInto(next, Level);
  }
}

void TQelDistribution::tabulate() {
  const int32_t dimension = output_->dimension();
  // Frequency tables of one or two integer dimensions take the direct route.
  if ((dimension == 1 || dimension == 2) && outputInternal_ && routeType_ == VT_INTEGER && reader_) {
    const TQelCellKind kind = dimension == 1 ? cellKind_ : static_cast<TQelDistribution*>(total_)->cellKind_;
    if (kind == TQelCellKind::COUNT) {
      // Counting cells need no weights: a node off the route reads them if its cells do.
      const TQelRecordNumbers none{};
      if (dimension == 1) return routeIntegers<TQelCellKind::COUNT, 1>(none);
      return routeIntegers<TQelCellKind::COUNT, 2>(none);
    }
    if (kind == TQelCellKind::WEIGHTED) {
      RecordScope record(outputInternal_);
      const TQelRecordNumbers& numbers = outputInternal_->recordNumbers();
      if (dimension == 1) return routeIntegers<TQelCellKind::WEIGHTED, 1>(numbers);
      return routeIntegers<TQelCellKind::WEIGHTED, 2>(numbers);
    }
  }
  RecordScope record(outputInternal_);
  if (dimension == 0) return total_->tabulate();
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
[[gnu::always_inline]] inline bool TQelDistribution::routeState(int32_t level) {
  const eVarState state = reader_->currentState();
  TQelTabDimension* branch = state == VS_MISSING ? missing_ : state == VS_NOTAPP ? notApplicable_ : total_;
  if (level == 1)
    tabulateCell(branch);
  else
    routeInto(branch, level - 1);
  return state != VS_MISSING && state != VS_NOTAPP;
}

[[gnu::always_inline]] inline void TQelDistribution::tabulateCell(TQelTabDimension* cell) {
  switch (cellKind_) {
    case TQelCellKind::COUNT: static_cast<TQelCntSum*>(cell)->TQelCntSum::tabulate(); break;
    case TQelCellKind::WEIGHTED: static_cast<TQelCntSumTally*>(cell)->tabulateRecord(); break;
    default: cell->tabulate(); break;
  }
}

void TQelDistribution::noteCell(TQelTabDimension* child) {
  const std::type_info& type = typeid(*child);
  // A weighted cell adds the numbers of its own output: the direct routes pass this one's.
  const bool ownOutput = type == typeid(TQelCntSumTally) && outputInternal_ &&
                         static_cast<TQelCntSumTally*>(child)->output() == outputInternal_;
  const TQelCellKind kind = type == typeid(TQelCntSum) ? TQelCellKind::COUNT
                            : ownOutput                 ? TQelCellKind::WEIGHTED
                                                        : TQelCellKind::OTHER;
  if (cellKind_ == TQelCellKind::NONE)
    cellKind_ = kind;
  else if (cellKind_ != kind)
    cellKind_ = TQelCellKind::OTHER;
}

// The child of a real or text value, made when the value is first seen.
template <typename Key>
inline TQelTabDimension* TQelDistribution::valueChild(Key key, int32_t level) {
  if (auto it = values_.find(key); it != values_.end()) return it->second;
  TQelTabDimension* child = init(level);
  if constexpr (std::is_same_v<Key, std::string_view>) {
    values_.emplace(std::string(key), child);
  } else {
    // A category stands for all the values its key orders as equal: its key is the plain one,
    // 0 for -0 and the positive quiet NaN for every NaN (whose sign and payload vary by source).
    if (key != key) key = std::numeric_limits<double>::quiet_NaN();
    if (key == 0) key = 0.0;
    values_.emplace(key, child);
  }
  if (level <= 1) noteCell(child);
  return child;
}

void TQelDistribution::tabulateInternal(int32_t level) {
  if (!routeState(level)) return;
  const int64_t key = reader_->currentInteger();
  TQelTabDimension* child =
      static_cast<uint64_t>(key) < kSmallValues ? smallValues_[static_cast<size_t>(key)] : otherValues_.find(key);
  if (!child) [[unlikely]]
    child = addChild(key, level);
  if (level == 1)
    tabulateCell(child);
  else
    routeInto(child, level - 1);
}

void TQelDistribution::tabulateInternalDouble(int32_t level) {
  if (!routeState(level)) return;
  TQelTabDimension* child = valueChild(reader_->currentReal(), level);
  if (level == 1)
    tabulateCell(child);
  else
    routeInto(child, level - 1);
}

void TQelDistribution::tabulateInternalString(int32_t level) {
  if (!routeState(level)) return;
  const char* text = reader_->currentText();
  if (!text) throw std::logic_error("basic_string::_M_construct null not valid");
  // The codes are short: compared in place, without a call.
  const char* a = text;
  for (const char* b = lastText_.c_str(); *a && *a == *b; ++a, ++b) {
  }
  if (!lastTextChild_ || *a != lastText_[static_cast<size_t>(a - text)]) {
    const std::string_view key(text);
    lastTextChild_ = valueChild(key, level);
    lastText_.assign(key);
  }
  if (level == 1)
    tabulateCell(lastTextChild_);
  else
    routeInto(lastTextChild_, level - 1);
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
      if (childCopy->isFinal()) copy->noteCell(childCopy);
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
    for (TQelTabDimension* special : {copy->total_, copy->notApplicable_, copy->missing_})
      if (special && special->isFinal()) copy->noteCell(special);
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
