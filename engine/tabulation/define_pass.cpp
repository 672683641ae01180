/*
 * Carries a DEFINE's per-record values from one pass over the records to a later one. A KEEP pass
 * appends the target's value and state at each record to a shared TQelDefineKept; the other role
 * restores them into the target in the same record order, counting from 0 since init. Texts are
 * stored apart, the kept record holding their index.
 */
#include "tabulation/define_pass.h"

#include <fmt/format.h>

#include "foundation/exception.h"

void TQelDefineKept::keep(const qel::qel_variant& value, eVarState state) {
  Value kept{};
  kept.state = static_cast<uint8_t>(state);
  kept.alternative = static_cast<uint8_t>(value.index());
  if (const int64_t* integer = std::get_if<int64_t>(&value)) {
    kept.integer = *integer;
  } else if (const double* real = std::get_if<double>(&value)) {
    kept.real = *real;
  } else {
    // A text's slot holds its index in texts_, which give reads back through the same field.
    kept.integer = static_cast<int64_t>(texts_.size());
    texts_.push_back(std::get<std::string>(value));
  }
  values_.push_back(kept);
}

void TQelDefineKept::give(size_t index, TQelDefine* into) const {
  // The passes visit the same records: a shortfall is a fault of the layout, never of the data.
  if (index >= values_.size())
    throw qel::exception(fmt::format("DEFINE [{}]: record {} has no value from the earlier pass ({} kept)",
                                     into->fullName(), index + 1, values_.size()));
  const Value& kept = values_[index];
  const auto state = static_cast<eVarState>(kept.state);
  switch (kept.alternative) {
    case 0: into->restore(kept.integer, state); break;
    case 1: into->restore(kept.real, state); break;
    default: into->restore(texts_[static_cast<size_t>(kept.integer)], state); break;
  }
}

void TQelDefineKept::clear() {
  // Assigning empty containers also releases their storage, unlike clear().
  values_ = {};
  texts_ = {};
}

TQelDefinePass::TQelDefinePass(TQelDefine* target, Role role, std::shared_ptr<TQelDefineKept> kept)
    : TQelDefine(target->entity()), target_(target), role_(role), kept_(std::move(kept)) {
  setName(target->name());
}

void TQelDefinePass::init() {
  if (role_ == KEEP) kept_->clear();
  // Each pass restarts at record 0, so the values are given in the order they were kept.
  next_ = 0;
}

void TQelDefinePass::calculate() {
  if (role_ == KEEP)
    kept_->keep(target_->value(), target_->state());
  else
    kept_->give(next_++, target_);
}

void TQelDefinePass::destroy() {
  if (role_ == KEEP) kept_->clear();
}
