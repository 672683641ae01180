#pragma once
// A distribution: the inner node of a tabulation tree. It splits the records that reach it by
// the value of one dimension variable, one child per distinct value, plus three children every
// node has: the total (key 1), not-applicable (key 2) and missing (key 3) branches. Children of
// the last dimension are cells; a table without dimensions is one node holding one cell.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/names.h"
#include "foundation/variant.h"
#include "storage/variable_internal.h"
#include "tabulation/cells.h"

class TQelOutput;
class TQelOutputInternal;
class TQelVariable;
class TQelVariableInternal;

// The value variant's order (integers, then doubles, then texts; each by value), also between a
// stored key and a bare integer, double or text, so routing looks keys up without building one.
// Doubles are in a total order, as value frequencies have them: every NaN is one key, sorted
// after +infinity (and 0 and -0 are one key, as `<` has them).
struct TQelKeyLess {
  using is_transparent = void;
  // One compare more than `<`, and only when `a < b` fails.
  static bool less(double a, double b) { return a < b || (b != b && a == a); }
  bool operator()(const qel::qel_variant& a, const qel::qel_variant& b) const {
    if (a.index() == 1 && b.index() == 1) return less(*std::get_if<double>(&a), *std::get_if<double>(&b));
    return a < b;
  }
  bool operator()(const qel::qel_variant& a, int64_t b) const {
    return a.index() == 0 && *std::get_if<int64_t>(&a) < b;
  }
  bool operator()(int64_t a, const qel::qel_variant& b) const {
    return b.index() != 0 || a < *std::get_if<int64_t>(&b);
  }
  bool operator()(const qel::qel_variant& a, double b) const {
    return a.index() == 0 || (a.index() == 1 && less(*std::get_if<double>(&a), b));
  }
  bool operator()(double a, const qel::qel_variant& b) const {
    return b.index() == 2 || (b.index() == 1 && less(a, *std::get_if<double>(&b)));
  }
  bool operator()(const qel::qel_variant& a, std::string_view b) const {
    return a.index() != 2 || std::string_view(*std::get_if<std::string>(&a)) < b;
  }
  bool operator()(std::string_view a, const qel::qel_variant& b) const {
    return b.index() == 2 && a < std::string_view(*std::get_if<std::string>(&b));
  }
};

using TQelDistributionMap = std::map<qel::qel_variant, TQelTabDimension*, TQelKeyLess>;

// A second route to the children of integer keys: a direct array for the keys 0 to
// kDirectKeys - 1 (grown to the largest seen), open addressing for the others (linear probing,
// at most half full). The ordered map stays the owner and gives walk order; this index only
// spares routing the tree search.
class TQelIntChildIndex {
 public:
  static constexpr int64_t kDirectKeys = 4096;

  TQelTabDimension* find(int64_t key) const {
    if (static_cast<uint64_t>(key) < direct_.size()) return direct_[static_cast<size_t>(key)];
    if (slots_.empty()) return nullptr;
    for (size_t i = slotOf(key);; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (!slot.child || slot.key == key) return slot.child;
    }
  }
  void insert(int64_t key, TQelTabDimension* child);
  void clear() {
    direct_.clear();
    slots_.clear();
    mask_ = 0;
    used_ = 0;
  }

 private:
  struct Slot {
    int64_t key = 0;
    TQelTabDimension* child = nullptr;  // null: a free slot
  };
  size_t slotOf(int64_t key) const {
    // Fibonacci hashing spreads consecutive codes over the table.
    return static_cast<size_t>((static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15ull) >> shift_) & mask_;
  }
  std::vector<TQelTabDimension*> direct_;
  std::vector<Slot> slots_;
  size_t mask_ = 0;
  int shift_ = 64;
  size_t used_ = 0;
};
using TQelCellVisitor = std::function<void(const std::vector<qel::qel_variant>&, TQelCntSum*, bool)>;

class TQelDistribution : public TQelTabDimension {
 public:
  static constexpr int64_t KEY_TOTAL = 1;
  static constexpr int64_t KEY_NOTAPP = 2;
  static constexpr int64_t KEY_MISSING = 3;
  static constexpr int kSmallValues = 10;  // integer keys 0..9 are also found by direct index

  explicit TQelDistribution(TQelOutput* output);
  ~TQelDistribution() override;
  TQelDistribution(const TQelDistribution&) = delete;
  TQelDistribution& operator=(const TQelDistribution&) = delete;

  // Record entries: integer routing (instruction TAB_EXTENDED; also tables without dimensions).
  void tabulate() override;
  bool isFinal() override { return false; }
  // Drops the value children; the special branches stay, emptied.
  void reset() override;
  TQelTabDimension* clone() override;
  virtual void tabulateString();  // text routing (TAB_EXTENDED_STRING)
  virtual void tabulateDouble();  // real routing (TAB_EXTENDED_DOUBLE)
  // The cell at a path of category values, or null; too few keys throw std::out_of_range.
  virtual TQelCntSum* find(std::vector<qel::qel_variant> keys);
  // The cell at a path of special keys (1, 2, 3); no keys: the total child, when it is a cell.
  virtual TQelCntSum* findTot(std::vector<qel::qel_variant> keys);

  // Makes the special children of a node of that level.
  void initCounters(int32_t level);
  // The child for a newly seen value of a node of that level, owned by the caller.
  TQelTabDimension* init(int32_t level);
  void tabulateInternal(int32_t level);
  void tabulateInternalDouble(int32_t level);
  void tabulateInternalString(int32_t level);

  // Every cell, depth first: at each node the special branches (1, 2, 3), then the values in key
  // order. The keys hold one entry per dimension; the flag tells a path through a special branch.
  void forEachValue(const TQelCellVisitor& fn);
  void __processDimension(const TQelCellVisitor& fn, TQelTabDimension* node, std::vector<qel::qel_variant> path,
                          int32_t depth, bool inTotal);
  // Fills the output's dataset from the tree.
  void createDataset();

  TQelVariable* variable() const { return variable_; }
  // It must be a TQelVariableInternal (or null). Its type, read here, chooses how records are
  // routed through this node: the variable is typed before its tables are initialised.
  void setVariable(TQelVariable* variable);
  // The routing by the variable's type: integer (and boolean, and no variable), real or text.
  eVarType routeType() const { return routeType_; }
  TQelOutput* output() const { return output_; }
  void setOutput(TQelOutput* output);
  const TQelDistributionMap& values() const { return values_; }
  const TQelDistributionMap& specials() const { return specials_; }
  TQelTabDimension* smallValue(int index) const { return smallValues_[static_cast<size_t>(index)]; }
  TQelTabDimension* total() const { return total_; }
  TQelTabDimension* notApplicable() const { return notApplicable_; }
  TQelTabDimension* missing() const { return missing_; }

 private:
  // Routing steps, defined (inline) with the routing itself.
  inline bool routeState(int32_t level);
  template <typename Key>
  inline TQelTabDimension* valueChild(Key key, int32_t level);
  [[gnu::noinline]] TQelTabDimension* addChild(int64_t key, int32_t level);
  // Notes the class of a new cell child (cellKind_).
  void noteCell(TQelTabDimension* child);
  // Adds the record to a cell child, directly when its class is known.
  inline void tabulateCell(TQelTabDimension* cell);
  // The route of the common tables (see the source): integer keys down to cells of one kind.
  bool fitsIntegerRoute(const TQelOutputInternal* top, TQelCellKind kind) const {
    return routeType_ == VT_INTEGER && reader_ && outputInternal_ == top && cellKind_ == kind;
  }
  template <TQelCellKind Kind, int Level>
  [[gnu::always_inline]] inline void routeIntegers(const TQelRecordNumbers& record);
  template <TQelCellKind Kind, int Level>
  inline void deliver(TQelTabDimension* node, const TQelRecordNumbers& record);
  TQelCntSum* findFrom(const std::vector<qel::qel_variant>& keys, size_t first);
  TQelCntSum* findTotFrom(const std::vector<qel::qel_variant>& keys, size_t first);
  TQelOutputInternal* outputInternal() const;
  // Entry `index` of the output's dimension variables (std::out_of_range when missing).
  TQelVariable* dimensionVariable(int32_t index) const;

  TQelVariable* variable_ = nullptr;        // not owned; null for a table without dimensions
  TQelVariableInternal* reader_ = nullptr;  // the same variable, where its values are read
  eVarType routeType_ = VT_INTEGER;         // VT_INTEGER, VT_REAL or VT_STRING
  TQelCellKind cellKind_ = TQelCellKind::NONE;  // of the cell children, once there are any
  TQelOutput* output_;                      // not owned
  TQelOutputInternal* outputInternal_;      // the same output when it is one; makes the cells
  TQelDistributionMap values_;              // owns the children
  std::array<TQelTabDimension*, kSmallValues> smallValues_{};
  TQelIntChildIndex otherValues_;  // integer keys outside 0..9, for routing
  // The text key routed last and its child: records come sorted by area, so the next record
  // mostly has the same text and skips the tree search.
  std::string lastText_;
  TQelTabDimension* lastTextChild_ = nullptr;
  TQelTabDimension* total_ = nullptr;  // owned
  TQelTabDimension* notApplicable_ = nullptr;
  TQelTabDimension* missing_ = nullptr;
  TQelDistributionMap specials_;  // names the three above; owns nothing
};
