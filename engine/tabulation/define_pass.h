#pragma once
// DEFINE values carried from one pass over the records to a later one.
//
// A DEFINE has its value only at the end of each record of its entity: an aggregate (a household
// COUNT of persons) after the records below were read, and every kind after its computation,
// which follows the child loops. A program that reads such a DEFINE below its entity (persons
// tabulated by their household's size) walks the records more than once: an earlier pass
// computes the DEFINE and keeps its value at the end of each record of its entity; a later pass
// gives them back at the start of each record, before the records below are read, so that every
// reader sees the final value. Both passes visit the same records of the entity in the same
// order (the same loops and selection checks), so the values are matched by their order alone.
//
// The helpers are driven as DEFINEs: INIT_DEFINE and DESTROY_DEFINE around the run,
// COMPUTE_DEFINE once per record of the DEFINE's entity. They are no variables of any entity.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tabulation/define.h"

// The values one DEFINE had at the end of each record of its entity, in record order.
class TQelDefineKept {
 public:
  void keep(const qel::qel_variant& value, eVarState state);
  // The `index`-th value kept; throws qel::exception when fewer were kept.
  void give(size_t index, TQelDefine* into) const;
  size_t size() const { return values_.size(); }
  void clear();

 private:
  struct Value {
    union {
      int64_t integer;  // also the index of a text in texts_
      double real;
    };
    uint8_t alternative;  // of the value variant: 0 integer, 1 double, 2 text
    uint8_t state;
  };
  std::vector<Value> values_;
  std::vector<std::string> texts_;
};

class TQelDefinePass : public TQelDefine {
 public:
  enum Role { KEEP, REPLAY };
  // A helper of `target` (not owned), sharing `kept` with the other helpers of that DEFINE.
  TQelDefinePass(TQelDefine* target, Role role, std::shared_ptr<TQelDefineKept> kept);

  void assignTypeInternal() override {}
  // KEEP: forgets earlier values; REPLAY: starts again from the first value.
  void init() override;
  // KEEP: appends the target's value and state; REPLAY: gives the next value back to the target.
  void calculate() override;
  // KEEP: releases the values (the last pass has replayed them by then).
  void destroy() override;

  TQelDefine* target() const { return target_; }
  Role role() const { return role_; }

 private:
  TQelDefine* target_;
  Role role_;
  std::shared_ptr<TQelDefineKept> kept_;
  size_t next_ = 0;  // REPLAY: the next value to give
};
