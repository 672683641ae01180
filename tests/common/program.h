#pragma once
// Hand-written programs for the interpreter (tests and benchmarks): a code-list builder with
// named jump targets and a constants table, and an entity whose record runs live in memory.
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "foundation/instruction_set.h"
#include "storage/classic_entity.h"
#include "storage/compiled_expression.h"

namespace qel::test {

// A jump target by name, resolved when the words are taken.
struct L {
  std::string name;
};

// Appends instructions with exactly the table's operand count (a variadic one gets its count).
class Program {
 public:
  struct Operand {
    Operand(int v) : value(v) {}
    Operand(int64_t v) : value(v) {}
    template <typename T>
    Operand(T* p) : value(reinterpret_cast<int64_t>(p)) {}
    Operand(L l) : label(std::move(l.name)) {}
    int64_t value = 0;
    std::string label;
  };

  Program& add(emcOperation code, std::vector<Operand> operands = {}) {
    const int nargs = qel::instructionOperands[code];
    if (nargs >= 0 && static_cast<size_t>(nargs) != operands.size())
      throw std::logic_error(fmt::format("{} takes {} operands", INSTRUCTION_TABLE.at(code).name, nargs));
    words_.push_back(code);
    if (nargs < 0) words_.push_back(static_cast<int64_t>(operands.size()));
    for (Operand& o : operands) {
      if (!o.label.empty()) fixups_.emplace_back(words_.size(), o.label);
      words_.push_back(o.value);
    }
    return *this;
  }
  Program& label(const std::string& name) {
    labels_[name] = static_cast<int64_t>(words_.size());
    return *this;
  }
  // A raw word, such as a code no instruction has.
  Program& word(int64_t value) {
    words_.push_back(value);
    return *this;
  }
  int64_t constant(TSymbolData data) {
    constants.push_back(std::move(data));
    return static_cast<int64_t>(constants.size()) - 1;
  }
  int64_t number(double value) { return constant({2, value}); }
  int64_t text(const std::string& value) { return constant({3, value}); }
  const std::vector<int64_t>& words() {
    for (const auto& [at, name] : fixups_) words_[at] = labels_.at(name);
    return words_;
  }

  std::vector<TSymbolData> constants;

 private:
  std::vector<int64_t> words_;
  std::map<std::string, int64_t> labels_;
  std::vector<std::pair<size_t, std::string>> fixups_;
};

// A stored entity whose pointer array lives in memory: records(counts) gives counts[k] records
// under record k + 1 of the parent (the root has one record). The record cursor is the storage's;
// opening and closing do nothing.
class MemoryEntity : public TQelEntityInternal {
 public:
  MemoryEntity(TQelDictionary* dictionary, const std::string& name) : TQelEntityInternal(dictionary) {
    setName(name);
    setActive(true);
  }
  void records(const std::vector<int32_t>& counts) {
    pointers_.assign(1, 0);
    for (int32_t n : counts) pointers_.push_back(pointers_.back() + n);
    ptr_ = pointers_.data();
    ptrCount_ = static_cast<int64_t>(pointers_.size());
  }
  void open() override {}
  void close() override {}
  int64_t getPopulation(bool deep) override {
    int64_t n = parent_ ? pointers_.back() : 1;
    if (deep)
      for (TQelEntity* child : children_) n += child->getPopulation(true);
    return n;
  }

 private:
  std::vector<int32_t> pointers_{0};
};

}  // namespace qel::test
