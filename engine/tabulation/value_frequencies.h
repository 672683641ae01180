#pragma once
// The weight of each distinct value a measuring cell has seen (MEDIAN). A record adds in O(1):
// integers of a compact range go to a direct array, every other value to a flat hash table
// keyed by the number; the values are sorted only when the median is taken.
//
// Values are keyed as numbers: 0 and -0 are one value (kept as 0), every NaN is one value,
// sorted after +infinity. A value added with weight 0 is present all the same (it can be the
// upper bound of the median's class).
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

class TQelValueFrequencies {
 public:
  using Entry = std::pair<double, double>;  // value, weight

  void add(double value, double weight) {
    // The direct array: integers base_ .. base_ + size - 1 (the test fails for NaN).
    const double offset = value - directBase_;
    if (offset >= 0 && offset < directSize_) {
      const auto index = static_cast<size_t>(offset);
      // Equal to the slot's integer, not only close: the subtraction may round.
      if (directBase_ + static_cast<double>(index) == value) {
        directWeights_[index] += weight;
        directPresent_[index / 64] |= uint64_t{1} << (index % 64);
        return;
      }
    }
    addOther(value, weight);
  }

  size_t size() const { return directUsed() + hashUsed_; }
  bool empty() const { return size() == 0; }
  void clear();
  // The weight of `value`; std::out_of_range when it was never added.
  double at(double value) const;
  // Every (value, weight) in ascending value order.
  std::vector<Entry> sorted() const;

  // Integer ranges up to this many values are counted in the direct array.
  static constexpr size_t kDirectMax = size_t{1} << 16;

 private:
  struct Cell {
    uint64_t key;  // the value's bits (0 and NaN normalised); kEmpty for a free cell
    double weight;
  };
  static constexpr uint64_t kEmpty = 0x7FF4DEADBEEF0001ull;  // a signalling NaN no key can be

  void addOther(double value, double weight);
  size_t directUsed() const;
  bool directHas(size_t index) const { return directPresent_[index / 64] >> (index % 64) & 1; }
  // Makes the direct array cover `value` when the range stays compact; false when it would not.
  bool widenDirect(int64_t value);
  Cell* findCell(uint64_t key);
  const Cell* findCell(uint64_t key) const;
  void insertCell(uint64_t key, double weight);
  void growHash();

  std::vector<double> directWeights_;
  std::vector<uint64_t> directPresent_;  // one bit per value of the direct array
  double directBase_ = 0;
  double directSize_ = 0;  // directWeights_.size() as a double
  int64_t base_ = 0;       // directBase_ as an integer
  size_t directCounted_ = 0;  // values in the direct array when it was last widened
  std::vector<Cell> hash_;  // open addressing, linear probing, at most half full
  size_t hashUsed_ = 0;
};
