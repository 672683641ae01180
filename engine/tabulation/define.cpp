#include "tabulation/define.h"

#include <charconv>
#include <cstring>
#include <map>

#include <fmt/format.h>

#include "foundation/dictionary.h"
#include "foundation/entity.h"
#include "foundation/exception.h"
#include "foundation/instruction_set.h"
#include "foundation/log.h"
#include "storage/tsfx_local_variable.h"
#include "tabulation/saved_codes.h"

namespace {

const std::map<int, std::string>& defineTypeNames() {
  static const std::map<int, std::string> names = {
      {DT_COUNT, "value"},        {DT_MAXIMUM, "maximum"},  {DT_MINIMUM, "minimum"},
      {DT_NUMBER, "number"},      {DT_SUM, "sum"},          {DT_AVERAGE, "average"},
      {DT_MEDIAN, "median"},      {DT_RECODE, "recode"},    {DT_EXPRESSION, "expression"},
      {DT_SAMPLE, "sample"},      {DT_RATIO, "ratio"},      {DT_FRACTION, "fraction"},
      {DT_INDICATOR, "indicator"}, {DT_SWITCH, "switch"},
  };
  return names;
}

// Built when the library loads, so later lookups only read it.
[[maybe_unused]] const auto& kDefineTypeNames = defineTypeNames();

}  // namespace

namespace qel {

std::string getDefineType(TQelDefine* d) {
  const auto& names = defineTypeNames();
  auto it = names.find(d->defineType);
  return it == names.end() ? std::string() : it->second;
}

int64_t truncateToInt64(double value) {
  // [-2^63, 2^63) converts exactly; anything else (NaN included) is undefined for a cast.
  if (fitsInt64(value)) return static_cast<int64_t>(value);
  return INT64_MIN;
}

TQelNameSet stateOnlyNames(const std::vector<int64_t>& code, const std::set<TQelVariable*>& required) {
  const CodeVariables found = codeVariables(code);
  TQelNameSet valueNames;
  for (const auto* reads : {&found.loaded, &required})
    for (TQelVariable* v : *reads) valueNames.insert(v->name());
  TQelNameSet names;
  for (TQelVariable* v : found.tested)
    if (!valueNames.count(v->name())) names.insert(v->name());
  return names;
}

}  // namespace qel

TQelDefine::TQelDefine(TQelEntity* entity) : TQelVariableInternal(entity), value_(int64_t{0}) {
  fileName_.clear();
  size_ = -1;
  type_ = VT_NONE;
  state_ = VS_VALID;
  local_ = true;
  define_ = true;
}

TQelDefine::~TQelDefine() = default;

long long TQelDefine::asInteger() const {
  if (const int64_t* i = std::get_if<int64_t>(&value_)) return *i;
  if (const double* d = std::get_if<double>(&value_)) return qel::truncateToInt64(*d);
  throw qel::exception("Invalid DEFINE type");
}

double TQelDefine::asReal() const {
  if (const int64_t* i = std::get_if<int64_t>(&value_)) return static_cast<double>(*i);
  if (const double* d = std::get_if<double>(&value_)) return *d;
  throw qel::exception("Invalid DEFINE type");
}

const char* TQelDefine::asString() const {
  if (const int64_t* i = std::get_if<int64_t>(&value_)) {
    auto end = std::to_chars(text_, text_ + sizeof(text_) - 1, *i).ptr;
    *end = '\0';
    return text_;
  }
  return std::get<std::string>(value_).c_str();  // a double: std::bad_variant_access
}

void TQelDefine::setAsString(const char* text) {
  if (size_ < 0) return;
  if (!text) text = "";
  size_t length = std::strlen(text);
  if (size_ > 0 && length > static_cast<size_t>(size_)) length = static_cast<size_t>(size_);
  // Reuse the text's storage when the value already is one.
  if (std::string* current = std::get_if<std::string>(&value_))
    current->assign(text, length);
  else
    value_ = std::string(text, length);
}

std::vector<TQelDefine*> TQelDefine::comp_finalize(const std::function<long long(TSymbolData)>&) { return {}; }

void TQelDefine::assignType() {
  assignTypeInternal();
  if (type_ == VT_NONE) type_ = VT_INTEGER;
  if (decimals > 0 && type_ == VT_INTEGER) type_ = VT_REAL;
}

qel::qel_variant TQelDefine::noValue(eVarState state) const {
  const std::optional<double>& code = state == VS_NOTAPP ? notapp_ : missing_;
  switch (type_) {
    case VT_INTEGER: return code ? qel::truncateToInt64(*code) : int64_t{0};
    case VT_REAL: return code.value_or(0.0);
    case VT_STRING: return std::string();
    case VT_BOOLEAN: return int64_t{code && *code != 0};  // MISSING TRUE (or 1) reads as true
    default: return int64_t{0};
  }
}

void TQelDefine::clearCoded() {
  state_ = VS_MISSING;
  if (type_ == VT_STRING) {
    if (std::string* text = std::get_if<std::string>(&value_))
      text->clear();  // keeps its storage
    else
      value_ = std::string();
    return;
  }
  // A double stays one (an integer DEFINE reads it truncated): no switch of alternative.
  if (double* real = std::get_if<double>(&value_))
    *real = type_ == VT_BOOLEAN ? qel::variant_to_double(noValue(VS_MISSING)) : missing_.value_or(0.0);
  else
    value_ = noValue(VS_MISSING);
}

void TQelDefine::save() {
  // A record without a valid value (none computed, out of range, or one the type cannot hold) is
  // saved as noValue: the code of its state, or 0 or the empty text when the DEFINE has none.
  const eVarState current = state();
  if (current != VS_VALID) {
    if (assumedCodes) assumedCodes->coded();
    const qel::qel_variant none = noValue(current);
    switch (type_) {
      case VT_INTEGER:
      case VT_BOOLEAN: writer->writeInteger(std::get<int64_t>(none)); return;
      case VT_REAL: writer->writeReal(std::get<double>(none)); return;
      case VT_STRING: writer->writeString(std::get<std::string>(none)); return;
      default: return;
    }
  }
  switch (type_) {
    case VT_INTEGER:
    case VT_BOOLEAN: {
      const long long value = asInteger();
      if (assumedCodes) assumedCodes->valid(static_cast<double>(value));
      writer->writeInteger(value);
      break;
    }
    case VT_REAL: {
      const double value = asReal();
      if (assumedCodes) assumedCodes->valid(value);
      writer->writeReal(value);
      break;
    }
    case VT_STRING:
      if (const std::string* text = std::get_if<std::string>(&value_))
        writer->writeString(*text);
      else
        writer->writeString(asString());
      break;
    default:
      break;
  }
}

eVarState TQelDefine::checkRange() {
  // A range only takes validity away: a record without a value (a RECODE that no item matched)
  // stays missing, whatever its value reads as.
  if (state_ != VS_VALID || ranges_.empty()) return state_;
  double x;  // a number read in place: this runs at every record of a boolean DEFINE
  if (const int64_t* integer = std::get_if<int64_t>(&value_))
    x = static_cast<double>(*integer);
  else if (const double* real = std::get_if<double>(&value_))
    x = *real;
  else
    x = qel::variant_to_double(value_);
  for (const auto& range : ranges_)
    if (range.min <= x && x <= range.max) return state_;
  return state_ = VS_MISSING;
}

void TQelDefine::init() {
  if (writer) writer->init();
  if (assumedCodes) assumedCodes->init(*this);
  codesNote_.clear();
  saveFailure_.clear();
}

void TQelDefine::destroy() {
  if (!writer) return;
  // The file is closed before its variable joins the entity: one that fails to close does not join.
  writer->destroy();
  if (writer->isMemory() || adopted_) return;
  TQelEntity* own = entity();
  if (!own) return;
  auto* raw = dynamic_cast<TQelDefineWriterRaw*>(writer.get());
  if (raw) {
    if (!raw->failure().empty()) {  // the run reports it; an earlier file stays
      saveFailure_ = raw->failure();
      return;
    }
    const int64_t records = own->getPopulation(false);
    if (raw->rows() != records) {
      warning_ = fmt::format(
          "DEFINE [{}] is not added to entity [{}]: its values ({} for {} records) are not saved into [{}]", name(),
          own->name(), raw->rows(), records, raw->path);
      qel::log::info(false, "{}", warning_);
      raw->discard();
      return;
    }
    // A valid value that took an assumed code would read back as missing: the file takes
    // another code before it is placed, and the variable is described with it.
    if (assumedCodes && assumedCodes->clashed()) {
      try {
        TQelSavedCodes::Codes codes;
        raw->rewrite([&](int from, int to) {
          codes = assumedCodes->replace(from, to, raw->path, codesNote_);
        });
        missing_ = codes.missing;
        notapp_ = codes.notapp;
        qel::log::info(false, "DEFINE [{}]: {}", fullName(), codesNote_);
      } catch (const std::exception& e) {  // no code left, or the file could not be written again
        saveFailure_ = fmt::format("DEFINE [{}] is not added to entity [{}]: {}", fullName(), own->name(), e.what());
        qel::log::info(false, "{}", saveFailure_);
        raw->discard();  // never placed: an earlier file stays
        return;
      }
    }
  }
  // A later program reads the values from the file, as it would after the dictionary was
  // written and opened again: this object only holds the last record's value.
  TQelVariable* joining = savedVariable().release();
  own->addVariable(joining);
  if (raw && !raw->place(*joining)) {  // the run reports it
    saveFailure_ = raw->failure();
    own->removeVariable(joining);
    delete joining;
    return;
  }
  adopted_ = true;
  if (TQelDictionary* dictionary = own->dictionary()) dictionary->setDirty(true);
}

std::unique_ptr<TQelVariable> TQelDefine::savedVariable() const {
  TQelEntity* own = entity();
  if (!own || !writer || writer->isMemory()) return nullptr;
  return TQelVariableLocal::describing(*this, own);
}

void TQelDefine::copyFrom(TQelVariable* like) {
  if (!like) return;
  auto* likeDefine = like->define() ? dynamic_cast<TQelDefine*>(like) : nullptr;
  if (type_ == VT_NONE) type_ = like->type();
  if (label_.empty()) label_ = like->label();
  if (group_.empty()) group_ = like->group();
  if (documentation_.empty() && likeDefine) documentation_ = likeDefine->documentation();
  if (valueLabels_.empty())
    for (const auto* label : like->valueLabels()) addValueLabel(label->value, label->label);
  if (type_ == VT_INTEGER || type_ == VT_REAL || type_ == VT_BOOLEAN) {
    if (!defaultValue && likeDefine && likeDefine->defaultValue) defaultValue = likeDefine->defaultValue;
    if (!missing_ && like->missing()) missing_ = like->missing();
    if (!notapp_ && like->notapp()) notapp_ = like->notapp();
  }
  if (type_ == VT_STRING && size_ == -1 && like->type() == VT_STRING) size_ = like->size();
  if (ranges_.empty() && likeDefine) ranges_ = likeDefine->ranges();
}

TQelVariableInternal* TQelDefine::getAutoWeightVariable(TQelEntity* e) {
  for (; e; e = e->parent())
    if (auto* weight = dynamic_cast<TQelVariableInternal*>(e->weightVar())) return weight;
  return nullptr;
}
