#include "tools/stat_create.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>

#include "foundation/instruction_set.h"
#include "foundation/dictionary.h"
#include "foundation/entity.h"
#include "foundation/error_codes.h"
#include "foundation/exception.h"
#include "foundation/log.h"
#include "foundation/utils.h"
#include "foundation/variable.h"
#include "foundation/variant.h"
#include "storage/classic_entity.h"
#include "storage/tsfx_variable.h"
#include "storage/creation_metadata.h"
#include "storage/creation_types.h"
#include "foundation/number_text.h"

namespace {

// Operand words back to the objects the assembler took their addresses from.
template <typename T>
T* object(int64_t word) {
  return reinterpret_cast<T*>(static_cast<intptr_t>(word));
}

TQelEntityInternal* entityAt(int64_t word) { return static_cast<TQelEntityInternal*>(object<TQelEntity>(word)); }

// The assembler loads only Parquet column variables (it checks them).
TQelVariableInternalTsfx* variableAt(int64_t word) {
  return static_cast<TQelVariableInternalTsfx*>(object<TQelVariable>(word));
}

[[noreturn, gnu::cold]] void noRuntime(const std::string& what) {
  throw qel::exception(fmt::format("{} has no creation runtime data", what));
}

inline TQelCreateEntityRuntimeData& runtimeOf(TQelEntity* entity) {
  auto* runtime = static_cast<TQelEntityInternal*>(entity)->runtime();
  if (!runtime) [[unlikely]]
    noRuntime(fmt::format("entity [{}]", entity->name()));
  return *runtime;
}

inline TQelCreteVariableRuntimeData& runtimeOf(TQelVariableInternal* variable) {
  auto* runtime = variable->runtime().get();
  if (!runtime) [[unlikely]]
    noRuntime(fmt::format("variable [{}]", variable->fullName()));
  return *runtime;
}

// The length of a code in characters as items are cut (UTF-16 code units): a character outside
// the basic plane counts two.
size_t unitsOf(std::string_view text) {
  size_t units = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    units += (byte & 0xC0) != 0x80;  // a character begins
    units += byte >= 0xF0;           // ... outside the basic plane
  }
  return units;
}

// Whether code `a` comes after code `b` as values of the code variable's type: texts byte by
// byte, numbers (their decimal texts) as numbers.
bool after(eVarType type, const std::string& a, const std::string& b) {
  if (type == VT_INTEGER) {
    int64_t x = 0, y = 0;
    std::from_chars(a.data(), a.data() + a.size(), x);
    std::from_chars(b.data(), b.data() + b.size(), y);
    return x > y;
  }
  if (type == VT_REAL) {
    double x = 0, y = 0;
    std::from_chars(a.data(), a.data() + a.size(), x);
    std::from_chars(b.data(), b.data() + b.size(), y);
    return x > y;
  }
  return a > b;
}

int32_t clampInt(double value) {
  if (!(value >= 0)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(value);
}

}  // namespace

TQelAbsentField* TQelAbsentField::instance() {
  static TQelAbsentField absent;
  return &absent;
}

bool TQelOwnerLineField::present() const { return ancestor_->hasLine(type_, reader_); }

void InitCreateCounters(stat_create_runtime_info& info, int64_t total) {
  info.lastAnswer = false;
  info.position = 0;
  info.percentage = info.elapsed = info.expected = 0;
  info.next = 0;
  info.limit = total;
  info.start = info.lastReport = std::chrono::steady_clock::now();
  info.firstReport = true;
  if (total <= 0) {
    info.total = 1;
    info.step = 0;
    info.percentUnit = 100.0;
  } else {
    info.total = total;
    info.percentUnit = 100.0 / static_cast<double>(total);
    info.step = total / 100;
  }
}

void FireCreateEvent(stat_create_runtime_info& info, int64_t position, void* userData) {
  if (!info.callback) return;
  if (info.firstReport) {
    info.firstReport = false;
    return;
  }
  const double x = static_cast<double>(position) * info.percentUnit;
  info.percentage = clampInt(x);
  const auto now = std::chrono::steady_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - info.start).count();
  info.elapsed = clampInt(static_cast<float>(ms));
  info.lastReport = now;
  info.expected = x > 0 ? clampInt(static_cast<double>(info.elapsed) * 100.0 / x) : 0;
  info.lastAnswer = info.callback(userData, info.expected, info.elapsed, info.percentage, nullptr);
}

void FireCreateFinalEvent(stat_create_runtime_info& info, void* userData) {
  if (!info.callback || info.firstReport || info.percentage >= 100) return;
  const auto now = std::chrono::steady_clock::now();
  info.percentage = 100;
  info.elapsed = clampInt(static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(now - info.start).count()));
  info.expected = info.elapsed;
  info.lastReport = now;
  (void)info.callback(userData, info.expected, info.elapsed, info.percentage, nullptr);  // too late to stop
}

TQelStatCreate::TQelStatCreate(TQelDictionary* dictionary, TQelDatasource* source)
    : dictionary_(dictionary), source_(source) {
  std::random_device device("default");
  generator_.seed(device());
  info_.owner = this;
}

TQelStatCreate::~TQelStatCreate() = default;

// Two 32-bit draws make one double in [0, 1).
double TQelStatCreate::nextRandom() {
  const double x1 = generator_();
  const double x2 = generator_();
  double u = (x1 + x2 * 4294967296.0) * 0x1p-64;
  if (u >= 1.0) u = 0.9999999999999999;
  return 0.0 + u * (1.0 - 0.0);
}

// The one step of proces_addr, inlined into run's loop (no call per instruction).
inline int64_t TQelStatCreate::step(int64_t& address) {
  const int64_t* at = program_ + address;
  switch (at[0]) {
    case JMP:  // t: continue at t
      address = at[1];
      return JMP;
    case STOPRUN:
      return STOPRUN;
    case OPEN_SOURCE:   // the source opened before the first instruction
    case OPEN_VARFILE:  // markers of the layout: no action
    case SAVE_INIT:
    case SAVE_COMMIT:
    case CLOSE_VAR:
      address += 2;
      return at[0];
    case LOAD_ENTCODECOMPUTE: {  // ent: a line begins a record of an entity without a code
      // It goes to the current record of each entity above, which must lie in the records the
      // line's ids name: a person line of a dwelling without a household line has none.
      TQelEntity* entity = entityAt(at[1]);
      for (TQelEntity* above = entity->parent(); above && above->parent(); above = above->parent())
        if (!runtimeOf(above).begunInParent()) [[unlikely]]
          refuseLine(above, TQelCreateEntityRuntimeData::Line::kNone);
      address += 2;
      return LOAD_ENTCODECOMPUTE;
    }
    case INIT_ENTITY:  // ent: open its data file, numbered in program order (virtual ones too)
      entityAt(at[1])->openWrite(entityCounter_++);
      address += 2;
      return INIT_ENTITY;
    case WRITE_PTR: {  // ent: its record count into its parent's pointer column
      TQelEntityInternal* entity = entityAt(at[1]);
      entity->writePtr(runtimeOf(entity).population());
      address += 2;
      return WRITE_PTR;
    }
    case DATASET_RDSRC:  // source: the next record
      if (source_->isPush()) {
        source_->next(this);
        address = bodyEnd + 3;  // past the closing jump of the main loop
        return DATASET_RDSRC;
      }
      source_->next(nullptr);
      address += 2;
      // A stop answer ends the run after this read, without the end block.
      return notificar_proceso() ? STOPRUN : DATASET_RDSRC;
    case ON_EOF_GOTO:  // source, t
      address = source_->eof() ? at[2] : address + 3;
      return ON_EOF_GOTO;
    case ON_RECTYPE:  // source, type, t
      if (source_->currentRecordType() == at[2]) {
        lineType_ = at[2];
        address = at[3];
      } else {
        address += 4;
      }
      return ON_RECTYPE;
    case CLOSE_SOURCE:
      source_->close();
      address += 2;
      return CLOSE_SOURCE;
    case DATASET_LOADENTCODE: {  // ent, field: the code of the current record; note a change
      TQelEntityInternal* entity = entityAt(at[1]);
      auto* field = object<TQelDatasourceField>(at[2]);
      auto* codeVar = static_cast<TQelVariableInternalTsfx*>(entity->codeVar());
      if (!field) throw qel::datasource_exception(qel::SE_1010, qel::formatError(qel::SE_1010, codeVar->fullName()));
      codeVar->setState(VS_VALID);
      codeVar->copyFromField(field);
      TQelCreateEntityRuntimeData& runtime = runtimeOf(entity);
      if (codeVar->type() == VT_STRING) {
        const std::string_view code(codeVar->asString());
        runtime.loadCode(code);
        // A code that repeats the one before was measured when it came.
        if (runtime.changed || code.empty())
          if (const size_t length = unitsOf(code); static_cast<size_t>(codeVar->size()) != length) [[unlikely]] {
            throw qel::datasource_exception(fmt::format("[{}] Invalid entity code length '{}', found={}, expected={}",
                                                        source_->where(), codeVar->fullName(), length,
                                                        codeVar->size()));
          }
      } else {  // a number: its decimal text (the declared size is that of texts)
        runtime.loadCode(qel::variant_to_string(codeVar->asVariant()));
      }
      address += 3;
      return DATASET_LOADENTCODE;
    }
    case CHECK_SEQUENCE: {  // ent: codes ascend within the parent record
      TQelEntityInternal* entity = entityAt(at[1]);
      const TQelCreateEntityRuntimeData& runtime = runtimeOf(entity);
      if (runtime.changed && !runtime.previousCode().empty() &&
          after(entity->codeVar()->type(), runtime.previousCode(), runtime.currentCode())) [[unlikely]]
        outOfOrder(entity);
      address += 2;
      return CHECK_SEQUENCE;
    }
    case ON_SAME_CODE: {  // ent, t: the line goes to the current record, or begins one
      TQelEntityInternal* entity = entityAt(at[1]);
      TQelCreateEntityRuntimeData& runtime = runtimeOf(entity);
      // Refused: a record that has ended, a second or late line of a type, a line taken by
      // position with no record to go to.
      using Line = TQelCreateEntityRuntimeData::Line;
      if (runtime.placesLines) {
        if (runtime.changed) {
          if (!runtime.beginCode()) [[unlikely]]
            misplaced(entity, "the record of {} with ids {} has ended: the lines of a record must come together");
          runtime.noteLine(lineType_, runtime.population() + 1);  // the record that begins
        } else if (const Line line = runtime.noteLine(lineType_, runtime.population()); line != Line::kNoted) [[unlikely]] {
          refuseLine(entity, line);
        }
      } else if (runtime.byPosition) {  // begins no record: its target is the next instruction
        if (const Line line = runtime.placeLine(lineType_); line != Line::kNoted) [[unlikely]]
          refuseLine(entity, line);
      }
      address = runtime.changed ? address + 3 : at[2];
      return ON_SAME_CODE;
    }
    case ON_FIRST_REC:  // ent, t: no record begun yet
      address = runtimeOf(entityAt(at[1])).population() == 0 ? at[2] : address + 3;
      return ON_FIRST_REC;
    case WRITE_CODE:
      static_cast<TQelVariableInternal*>(entityAt(at[1])->codeVar())->write();
      address += 2;
      return WRITE_CODE;
    case RAO_PTR:
      runtimeOf(entityAt(at[1])).addRecord();
      address += 2;
      return RAO_PTR;
    case DATASET_LDVAR: {  // var, field
      TQelVariableInternalTsfx* variable = variableAt(at[1]);
      auto* field = object<TQelDatasourceField>(at[2]);
      if (!field) throw qel::datasource_exception(qel::SE_1010, qel::formatError(qel::SE_1010, variable->fullName()));
      if (variable->type() == VT_STRING) {
        if (field->isNull()) [[unlikely]] {  // no line of its type (TQelAbsentField, TQelOwnerLineField)
          variable->setState(VS_NOTAPP);
          variable->setAsString("");
        } else {
          variable->setState(VS_VALID);
          variable->copyFromField(field);
        }
      } else if (field->isNotApp()) {
        variable->setState(VS_NOTAPP);
      } else if (field->isMissing()) {
        variable->setState(VS_MISSING);
      } else {
        variable->setState(VS_VALID);
        variable->copyFromField(field);
      }
      address += 3;
      return DATASET_LDVAR;
    }
    case SDC_LDVAR: {
      TQelVariableInternalTsfx* variable = variableAt(at[1]);
      variable->setState(VS_VALID);
      variable->setAsReal(nextRandom());
      address += 2;
      return SDC_LDVAR;
    }
    case CMP_LDVAR: {
      TQelVariableInternalTsfx* variable = variableAt(at[1]);
      variable->setState(VS_VALID);
      scratch_.clear();
      runtimeOf(variable->entity()).appendCompoundCode(scratch_);
      variable->setAsString(scratch_.c_str());
      address += 2;
      return CMP_LDVAR;
    }
    case WRITEVARIABLE:
      variableAt(at[1])->write();
      address += 2;
      return WRITEVARIABLE;
    case LOOKUP_LDVAR: {  // var: the value its table gives the entity's compound code
      TQelVariableInternalTsfx* variable = variableAt(at[1]);
      scratch_.clear();
      runtimeOf(variable->entity()).appendCompoundCode(scratch_);
      const auto& table = runtimeOf(variable).lookup;
      auto found = table.find(scratch_);
      // An absent key or an empty value gives the compound code itself.
      const std::string& value = found == table.end() || found->second.empty() ? scratch_ : found->second;
      try {
        switch (variable->type()) {
          case VT_STRING:
            variable->setAsString(value.c_str());
            break;
          case VT_INTEGER:
            variable->setAsInteger(qel::numtext::leadingInteger<int64_t>(value, ""));
            break;
          case VT_REAL:
            variable->setAsReal(qel::numtext::leadingReal(value, ""));
            break;
          default:
            break;
        }
      } catch (const std::invalid_argument&) {
        throw qel::datasource_exception(
            fmt::format("lookup value [{}] of variable [{}] is not a number", value, variable->fullName()));
      } catch (const std::out_of_range&) {
        throw qel::datasource_exception(
            fmt::format("lookup value [{}] of variable [{}] is out of range", value, variable->fullName()));
      }
      address += 2;
      return LOOKUP_LDVAR;
    }
    case OPEN_LOOKUP: {  // var, lookup: read the table into the variable's runtime data
      TQelVariableInternalTsfx* variable = variableAt(at[1]);
      auto* table = object<TQelCreateLookup>(at[2]);
      TQelCreteVariableRuntimeData& runtime = runtimeOf(variable);
      if (!table) {
        const std::string name = runtime.metadata() ? runtime.metadata()->field : variable->name();
        throw qel::datasource_exception(qel::SE_1001, qel::formatError(qel::SE_1001, variable->fullName(), name));
      }
      runtime.openLookup(table);
      address += 3;
      return OPEN_LOOKUP;
    }
    case RESET_CODE:
      runtimeOf(entityAt(at[1])).resetCode();
      address += 2;
      return RESET_CODE;
    case CLOSE_ENT:
      entityAt(at[1])->closeWrite();
      address += 2;
      return CLOSE_ENT;
    default:
      qel::log::debug(false, "Invalid instruction code={} at address {}", at[0], address);
      throw qel::exception(fmt::format("Invalid instruction code={} at address {}", at[0], address));
  }
}

int64_t TQelStatCreate::proces_addr(int64_t& address) { return step(address); }

namespace {

// The codes that name the current record of `entity`, from the top down: "HHID=001 PNUM=02".
std::string idsOf(TQelEntity* entity) {
  std::string ids;
  for (TQelEntity* e = entity; e; e = e->parent())
    if (auto* runtime = static_cast<TQelEntityInternal*>(e)->runtime(); runtime && e->codeVar())
      ids.insert(0, fmt::format("{}={}{}", e->codeVar()->name(), runtime->currentCode(), ids.empty() ? "" : " "));
  return ids;
}

}  // namespace

void TQelStatCreate::misplaced(TQelEntity* entity, const char* what) {
  throw qel::datasource_exception(
      fmt::format("[{}] {}", source_->where(), fmt::format(fmt::runtime(what), entity->name(), idsOf(entity))));
}

void TQelStatCreate::lateLine(TQelEntity* entity) {
  const TQelVariable* reader = runtimeOf(entity).lineReader(lineType_);
  std::string message = fmt::format(
      "[{}] the line of this record type for the record of {} with ids {} comes after records below it that read "
      "its items ([{}]): it must come before them",
      source_->where(), entity->name(), idsOf(entity), reader ? reader->fullName() : std::string());
  // Such a line may rather be one of the reader's own records (an education line after each
  // person line): lines whose ids do not name a record of a coded entity are never its own, and
  // moving them up would give each record the ancestor's one value. An entity without a code
  // takes them by position.
  TQelEntity* below = reader ? reader->entity() : nullptr;
  while (below && below->isVirtual()) below = below->parent();
  if (below && below->codeVar()) {
    std::string record;
    if (auto* code = dynamic_cast<TQelVariableInternal*>(below->codeVar()); code && code->runtime())
      if (const auto& metadata = code->runtime()->metadata(); metadata && !qel::stricmp(metadata->record, "Common"))
        record = metadata->record;
    message += fmt::format(
        "; where such a line belongs to the record of {0} before it, {0} takes it without a code variable and with "
        "the recType {1}: each line of this type then goes to the record of {0} before it",
        below->name(), record.empty() ? "of its own records" : record);
  }
  throw qel::datasource_exception(message);
}

void TQelStatCreate::refuseLine(TQelEntity* entity, TQelCreateEntityRuntimeData::Line line) {
  using Line = TQelCreateEntityRuntimeData::Line;
  if (line == Line::kLate) lateLine(entity);
  if (line == Line::kNone) {
    TQelEntity* parent = entity->parent();
    const std::string ids = parent ? idsOf(parent) : std::string();
    throw qel::datasource_exception(fmt::format(
        "[{}] no record of {} has begun{}: a line of this record type belongs to the record of {} before it",
        source_->where(), entity->name(),
        ids.empty() ? std::string() : fmt::format(" in the record of {} with ids {}", parent->name(), ids),
        entity->name()));
  }
  misplaced(entity, "a second line of this record type for the record of {} with ids {}");
}

void TQelStatCreate::outOfOrder(TQelEntity* entity) {
  const TQelCreateEntityRuntimeData& runtime = runtimeOf(entity);
  throw qel::datasource_exception(qel::SE_0500, fmt::format("[{}] {}: entity [{}], code [{}] after [{}]",
                                                            source_->where(), qel::formatError(qel::SE_0500),
                                                            entity->name(), runtime.currentCode(),
                                                            runtime.previousCode()));
}

void TQelStatCreate::run(const int64_t* program, const std::string& file) {
  program_ = program;
  file_ = file;
  if (!source_->openData(file)) throw qel::datasource_exception(qel::SE_0025, qel::formatError(qel::SE_0025, file));
  InitCreateCounters(info_, source_->recCount());
  info_.callback = listener;
  entityCounter_ = 0;
  int64_t address = 0;
  while (step(address) != STOPRUN) {
  }
  if (failure_) std::rethrow_exception(failure_);
  if (!cancelled()) FireCreateFinalEvent(info_, userData);
}

bool TQelStatCreate::notificar_proceso() {
  info_.position = source_->recPos();
  if (info_.position <= info_.next) return false;
  info_.next += info_.step;
  if (info_.next > info_.limit) info_.next = info_.limit - 1;
  FireCreateEvent(info_, info_.position, userData);
  return info_.lastAnswer;
}

bool TQelStatCreate::processData() {
  try {
    notificar_proceso();  // a stop answer is not acted on here
    for (int64_t address = bodyStart; address <= bodyEnd;) step(address);
    return true;
  } catch (const std::exception&) {
    if (!failure_) failure_ = std::current_exception();
    return false;
  }
}
