/*
 * Turns a RECODE's items into lookup structures and then maps each record's source value through
 * them. compile_table must run first: it builds stringTable for a text source, or intTable, its
 * dense copy and intervals_ for a numeric one, and sets calculateFn. calculate then runs
 * calculate_string or calculate_int. It keeps the first-item-wins rule, because an item's value
 * never replaces one already taken from an earlier item. SWITCH only derives its type here.
 */
#include "tabulation/define_recode.h"

#include <functional>
#include <limits>

#include <fmt/format.h>

#include "foundation/exception.h"

namespace {

// The span is high minus low, so 1..10000 (span 9999) is spread into 10000 intTable entries, while
// 0..10000 (span 10000) stays one interval.
constexpr int64_t kWideSpan = 9999;                       // ranges of up to 10000 integers are spread

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

int64_t outputOf(const TQelRecodeItem& item) { return qel::truncateToInt64(item.output.value); }

}  // namespace

void TQelRecodeValue::setText(std::string_view text) {
  if (text.size() > TEXT_CAPACITY)
    throw qel::exception(fmt::format("recode text longer than {} bytes: [{}...]", TEXT_CAPACITY, text.substr(0, 32)));
  // Clearing first drops the tail of a longer earlier text, so text() through strnlen stops at the
  // new length; the spare byte of the slot keeps a terminating NUL.
  std::memset(data_, 0, sizeof(data_));
  std::memcpy(data_, text.data(), text.size());
}

TQelDefineRecode::TQelDefineRecode(TQelEntity* entity) : TQelDefine(entity) { defineType = DT_RECODE; }

TQelDefineRecode::~TQelDefineRecode() {
  for (auto* item : items) delete item;
}

void TQelDefineRecode::assignTypeInternal() {
  type_ = VT_INTEGER;
  // One truth output anywhere makes the whole RECODE boolean.
  for (const auto* item : items)
    if (item->output.tag == TQelRecodeOutput::TRUTH) type_ = VT_BOOLEAN;
}

void TQelDefineRecode::compile_table() {
  // Everything is cleared so that compile_table can run again on changed items.
  intTable.clear();
  stringTable.clear();
  elseValue.reset();
  intervals_.clear();
  dense_.clear();
  const eVarType sourceType = sourceVariable ? sourceVariable->type() : VT_NONE;

  // Items may overlap: the first item that holds a value decides it. The items of the missing and
  // not-applicable states take no value: the state decides at run time, whatever item holds its code.
  if (sourceType == VT_STRING) {
    calculateFn = &TQelDefineRecode::calculate_string;
    for (const auto* item : items) {
      // Items of the missing and not-applicable states are reached only through missingItem and
      // notapplItem.
      if (item->state != VS_VALID) continue;
      // try_emplace keeps the output of the first item with a given text; a later duplicate is
      // ignored.
      if (item->itemKind == TQelRecodeItem::SINGLE)
        stringTable.try_emplace(std::string(item->low.text()), outputOf(*item));
      else if (item->itemKind == TQelRecodeItem::ELSE && !elseValue)
        elseValue = outputOf(*item);
    }
    return;
  }

  calculateFn = &TQelDefineRecode::calculate_int;
  realSource_ = sourceType == VT_REAL;
  // Only an integer RECODE of an integer source lets unmatched values through unchanged.
  passThrough_ = sourceType == VT_INTEGER && type_ == VT_INTEGER;
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  // An earlier LOWEST, HIGHEST or wide range holds k: it decides k, not a later item.
  auto shadowed = [&](int64_t k) {
    const double x = static_cast<double>(k);
    for (const auto& interval : intervals_)
      if (interval.low <= x && x <= interval.high) return true;
    return false;
  };
  // lookupInteger runs before lookupIntervals, so a later value must stay out of intTable when an
  // earlier interval holds it. For example, RANGE 1..20000 -> 7 followed by SINGLE 5 -> 9: the
  // range is wide, so 5 is shadowed, and 5 gives 7.
  auto spread = [&](int64_t k, int64_t output) {
    if (!shadowed(k)) intTable.try_emplace(k, output);
  };
  for (const auto* item : items) {
    if (item->state != VS_VALID) continue;
    const int64_t output = outputOf(*item);
    if (item->itemKind == TQelRecodeItem::ELSE) {
      if (!elseValue) elseValue = output;
    } else if (item->itemKind == TQelRecodeItem::SINGLE) {
      const double v = item->low.number();
      // A real source compares doubles, so a single value becomes the interval [v, v].
      if (realSource_)
        intervals_.push_back({v, v, output});
      else if (qel::fitsInt64(v))  // no integer equals a value beyond the 64-bit range
        spread(qel::truncateToInt64(v), output);
    } else if (item->itemKind == TQelRecodeItem::RANGE) {
      // Open ends are told from the bounds as written, before any conversion: HIGHEST itself
      // does not fit a 64-bit integer.
      const bool lowest = item->low.number() <= qel::RANGE_LOWEST;
      const bool highest = item->high.number() >= qel::RANGE_HIGHEST;
      const double lowBound = lowest ? -kInfinity : item->low.number();
      const double highBound = highest ? kInfinity : item->high.number();
      if (realSource_ || lowest || highest) {
        intervals_.push_back({lowBound, highBound, output});
        continue;
      }
      // Both bounds lie inside the 64-bit range here.
      const int64_t low = qel::truncateToInt64(lowBound);
      const int64_t high = qel::truncateToInt64(highBound);
      // The span in unsigned arithmetic: no overflow for any pair of bounds.
      const bool narrow = high < low || static_cast<uint64_t>(high) - static_cast<uint64_t>(low) <= kWideSpan;
      if (!narrow)
        intervals_.push_back({lowBound, highBound, output});
      else
        for (int64_t k = low; k <= high; ++k) spread(k, output);
    }
  }
  if (!intTable.empty()) {
    const int64_t first = intTable.begin()->first, last = intTable.rbegin()->first;
    // For example, keys 3..100 give 98 slots with denseBase_ 3; values between keys stay empty
    // optionals.
    if (static_cast<uint64_t>(last) - static_cast<uint64_t>(first) < static_cast<uint64_t>(DENSE_SPAN)) {
      denseBase_ = first;
      dense_.resize(static_cast<size_t>(last - first) + 1);
      for (const auto& [key, output] : intTable) dense_[static_cast<size_t>(key - first)] = output;
    }
  }
}

void TQelDefineRecode::calculate() {
  if (!calculateFn) throw std::bad_function_call();
  (this->*calculateFn)();
}

bool TQelDefineRecode::lookupInteger(int64_t x) {
  if (!dense_.empty()) {
    // A value below denseBase_ wraps to a huge index and fails the size test.
    const uint64_t i = static_cast<uint64_t>(x) - static_cast<uint64_t>(denseBase_);
    if (i >= dense_.size() || !dense_[i]) return false;
    value_ = *dense_[i];
    state_ = VS_VALID;
    return true;
  }
  auto it = intTable.find(x);
  if (it == intTable.end()) return false;
  value_ = it->second;
  state_ = VS_VALID;
  return true;
}

bool TQelDefineRecode::lookupIntervals(double x) {
  for (const auto& interval : intervals_) {
    if (interval.low <= x && x <= interval.high) {
      value_ = interval.output;
      state_ = VS_VALID;
      return true;
    }
  }
  return false;
}

void TQelDefineRecode::takeStateItem(eVarState s) {
  const TQelRecodeItem* item = s == VS_MISSING ? missingItem : s == VS_NOTAPP ? notapplItem : nullptr;
  if (!item) return;
  value_ = outputOf(*item);
  state_ = VS_VALID;
}

void TQelDefineRecode::calculate_int() {
  const eVarState s = sourceVariable->currentState();
  // A missing or not-applicable source skips the default, the tables and ELSE: only its state item
  // can give a value.
  if (s != VS_VALID) [[unlikely]] {
    takeStateItem(s);
    return;
  }
  // The default is set first, so any match or ELSE overwrites it; it remains only when nothing
  // else applies.
  if (defaultValue) {
    value_ = qel::truncateToInt64(*defaultValue);
    state_ = VS_VALID;
  }
  if (realSource_) {
    const double x = sourceVariable->currentReal();
    if (lookupIntervals(x)) return;
  } else {
    const int64_t x = sourceVariable->currentInteger();
    if (passThrough_) {  // unmatched values pass through unchanged
      value_ = x;
      state_ = VS_VALID;
    }
    // Both passThrough_ and a match can set the value; the match overwrites the passed-through
    // value.
    if (lookupInteger(x) || lookupIntervals(static_cast<double>(x))) return;
  }
  if (elseValue) {
    value_ = *elseValue;
    state_ = VS_VALID;
  }
}

void TQelDefineRecode::calculate_string() {
  const char* raw = sourceVariable->asString();
  // A null text counts as empty, and surrounding whitespace is trimmed, so " 12 " finds the item
  // "12"; std::less<> lets the map be searched with the view directly.
  const std::string_view text = trimmed(raw ? std::string_view(raw) : std::string_view());
  if (defaultValue) {
    value_ = qel::truncateToInt64(*defaultValue);
    state_ = VS_VALID;
  }
  auto it = stringTable.find(text);
  if (it != stringTable.end()) {
    value_ = it->second;
    state_ = VS_VALID;
  } else if (elseValue) {
    value_ = *elseValue;
    state_ = VS_VALID;
  }
}

TQelDefineSwitch::TQelDefineSwitch(TQelEntity* entity) : TQelDefine(entity) { defineType = DT_SWITCH; }

void TQelDefineSwitch::assignTypeInternal() {
  // With no items, the type stays as it was.
  if (!switchItems.empty()) type_ = static_cast<eVarType>(switchItems.front().value.valueType);
}
