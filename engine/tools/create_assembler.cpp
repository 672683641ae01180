#include "tools/create_assembler.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <stdexcept>

#include <fmt/format.h>

#include "foundation/instruction_set.h"
#include "foundation/datasource.h"
#include "foundation/dictionary.h"
#include "foundation/entity.h"
#include "foundation/exception.h"
#include "foundation/utils.h"
#include "foundation/variable.h"
#include "storage/classic_entity.h"
#include "storage/tsfx_variable.h"
#include "storage/creation_metadata.h"
#include "storage/creation_types.h"
#include "tools/stat_create.h"

namespace {

constexpr const char* kCommon = "COMMON";

int64_t word(const void* object) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(object)); }

TQelEntityInternal* internal(TQelEntity* entity) { return static_cast<TQelEntityInternal*>(entity); }

TQelVariable* sdcVariable(TQelEntity* entity) { return internal(entity)->sdcVariable().get(); }
TQelVariable* cmpcodeVariable(TQelEntity* entity) { return internal(entity)->cmpcodeVariable().get(); }

// Where a variable's values come from: its creation metadata, or its own name when it has none
// (an inactive label variable).
struct Source {
  bool lookup = false;
  std::string field;
  std::string record = "Common";
};

Source sourceOf(TQelVariable* variable) {
  Source source;
  source.field = variable->name();
  if (auto* v = dynamic_cast<TQelVariableInternal*>(variable))
    if (auto runtime = v->runtime())
      if (const auto* metadata = runtime->metadata().get()) {
        source.lookup = metadata->lookup;
        source.field = metadata->field;
        source.record = metadata->record;
      }
  return source;
}

TQelCreateEntityRuntimeData* runtimeOf(TQelEntity* entity) {
  auto* runtime = internal(entity)->runtime();
  if (!runtime) throw qel::exception(fmt::format("entity [{}] has no creation runtime data", entity->name()));
  return runtime;
}

// A variable the program loads must be a column of a Parquet data file.
void checkLoadable(TQelVariable* variable) {
  if (!dynamic_cast<TQelVariableInternalTsfx*>(variable))
    throw qel::datasource_exception(fmt::format(
        "variable [{}] is not a column of a Parquet data file and cannot be loaded", variable->fullName()));
}

bool isCode(TQelEntity* entity, TQelVariable* variable) { return variable == entity->codeVar(); }

// The code variable writes its code when a record begins: it must have a column.
bool writesCode(TQelEntity* entity) { return entity->codeVar() && entity->codeVar()->active(); }

// The variables a record of the entity loads: the active ones and its label variable, its code
// aside (loaded by DATASET_LOADENTCODE).
bool loads(TQelEntity* entity, TQelVariable* variable) {
  return (variable->active() || variable == entity->labelVar()) && !isCode(entity, variable);
}

bool hasRecordsBelow(TQelEntity* entity) {
  for (auto* child : entity->children())
    if (!child->isVirtual()) return true;
  return false;
}

int depthOf(TQelEntity* entity) {
  int depth = 0;
  for (; entity->parent(); entity = entity->parent()) ++depth;
  return depth;
}

}  // namespace

std::vector<std::string> recordsRead(TQelEntity* entity) {
  std::vector<std::string> records;
  for (TQelVariable* variable : entity->allVariables()) {
    if (!loads(entity, variable)) continue;
    const Source from = sourceOf(variable);
    if (from.lookup || qel::stricmp(from.record, kCommon)) continue;
    if (std::none_of(records.begin(), records.end(), [&](const std::string& r) { return qel::stricmp(r, from.record); }))
      records.push_back(from.record);
  }
  return records;
}

TQelCreateAssembler::TQelCreateAssembler(TQelDictionary* dictionary) : dictionary(dictionary) {
  dictionary->forEachEntity([&](TQelEntity* entity) {
    if (!entity->active()) return;
    entities.push_back(entity);
    if (auto* sdc = sdcVariable(entity)) variables.push_back(sdc);
    if (auto* cmpcode = cmpcodeVariable(entity)) variables.push_back(cmpcode);
  });
  dictionary->forEachVariable([&](TQelVariable* variable) {
    if (variable->active()) variables.push_back(variable);
  });
}

void TQelCreateAssembler::add_instruction_to_machine_code(int32_t op, std::initializer_list<int64_t> operands) {
  auto row = INSTRUCTION_TABLE.find(static_cast<emcOperation>(op));
  const int count = row == INSTRUCTION_TABLE.end() ? 0 : std::max(row->second.nargs, 0);
  if (static_cast<int>(operands.size()) < count)
    throw std::logic_error(fmt::format("instruction {} takes {} operands, {} given", op, count, operands.size()));
  code.push_back(op);
  auto it = operands.begin();
  for (int i = 0; i < count; ++i) code.push_back(*it++);
}

void TQelCreateAssembler::add_instruction_to_assembler(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  lines.emplace_back(text);
}

const int64_t* TQelCreateAssembler::assemble(TQelDatasource* source, TQelCreateMetadata* metadata) {
  this->source = source;
  this->metadata = metadata;
  recordValues_.clear();
  if (source->isMultiple() && source->groupCount() >= 1)
    for (int32_t i = 0; i < source->groupCount(); ++i) {
      auto [value, name] = source->group(i);
      recordValues_.push_back(t__record_values{i, value, name, 0});
    }
  placeLines();
  TQelEntity* root = dictionary->root().get();

  add_instruction_to_machine_code(OPEN_SOURCE, {word(source)});
  initEntLoop(root);
  for (auto* child : root->children())
    if (!child->isVirtual()) add_instruction_to_machine_code(WRITE_PTR, {word(child)});
  const int64_t mainLoop = here();
  label(mainLoop, "main loop");
  add_instruction_to_machine_code(DATASET_RDSRC, {word(source)});
  add_instruction_to_machine_code(ON_EOF_GOTO, {word(source), 0});
  const int64_t eofTarget = here() - 1;
  bodyStart = here();
  if (recordValues_.empty()) {
    loopLOADExec(root);
  } else {
    for (auto& record : recordValues_) {
      // The source reports the index of each line's record type (types are texts, letters or digits).
      add_instruction_to_machine_code(ON_RECTYPE, {word(source), record.index, 0});
      record.jumpOperand = here() - 1;
    }
    add_instruction_to_machine_code(JMP, {mainLoop});  // a record of no known type is skipped
    for (const auto& record : recordValues_) {
      code[static_cast<size_t>(record.jumpOperand)] = here();
      label(here(), fmt::format("--- Record [{},{}]", record.name, record.value));
      loopLOADExecM(root, record);
      add_instruction_to_machine_code(JMP, {mainLoop});
    }
  }
  bodyEnd = here() - 1;
  add_instruction_to_machine_code(JMP, {mainLoop});
  label(here(), "end main loop");
  code[static_cast<size_t>(eofTarget)] = here();
  endLOADExec(root);
  add_instruction_to_machine_code(CLOSE_SOURCE, {word(source)});
  add_instruction_to_machine_code(STOPRUN);
  return code.data();
}

void TQelCreateAssembler::initEntLoop(TQelEntity* entity) {
  if (!entity) return;
  add_instruction_to_machine_code(INIT_ENTITY, {word(entity)});
  for (auto* variable : entity->variables()) {
    if (!variable->active()) continue;
    add_instruction_to_machine_code(OPEN_VARFILE, {word(variable)});
    const Source from = sourceOf(variable);
    if (from.lookup)
      add_instruction_to_machine_code(OPEN_LOOKUP,
                                      {word(variable), word(metadata ? metadata->lookup(from.field) : nullptr)});
    add_instruction_to_machine_code(SAVE_INIT, {word(variable)});
  }
  for (auto* extra : {sdcVariable(entity), cmpcodeVariable(entity)})
    if (extra) {
      add_instruction_to_machine_code(OPEN_VARFILE, {word(extra)});
      add_instruction_to_machine_code(SAVE_INIT, {word(extra)});
    }
  for (auto* child : entity->children()) initEntLoop(child);
}

void TQelCreateAssembler::setFlushInstructions(TQelEntity* entity, bool withCode) {
  for (auto* variable : entity->allVariables())
    if (variable->active() && (withCode || !isCode(entity, variable)))
      add_instruction_to_machine_code(WRITEVARIABLE, {word(variable)});
  if (!entity->parent()) return;  // the top entity's file has no SDC or cmpcode column
  for (auto* extra : {sdcVariable(entity), cmpcodeVariable(entity)})
    if (extra) add_instruction_to_machine_code(WRITEVARIABLE, {word(extra)});
}

// A record of the entity begins: each child's next code is compared with none, so that its
// first record under this one begins even when its code repeats the last one under the
// previous record (selectable or not). A virtual child has no codes of its own.
void TQelCreateAssembler::resetCode(TQelEntity* entity) {
  for (auto* child : entity->children())
    if (!child->isVirtual()) add_instruction_to_machine_code(RESET_CODE, {word(child)});
}

void TQelCreateAssembler::writeChildPointer(TQelEntity* entity) {
  for (auto* child : entity->children())
    if (!child->isVirtual()) add_instruction_to_machine_code(WRITE_PTR, {word(child)});
}

void TQelCreateAssembler::writeChildLastPointer(TQelEntity* entity) { writeChildPointer(entity); }

// From the flush of the finished record to the count of the new one.
void TQelCreateAssembler::recordStart(TQelEntity* entity) {
  add_instruction_to_machine_code(ON_FIRST_REC, {word(entity), 0});
  const int64_t firstTarget = here() - 1;
  setFlushInstructions(entity, false);
  code[static_cast<size_t>(firstTarget)] = here();
  resetCode(entity);
  if (writesCode(entity)) add_instruction_to_machine_code(WRITE_CODE, {word(entity)});
  writeChildPointer(entity);
  add_instruction_to_machine_code(RAO_PTR, {word(entity)});
}

void TQelCreateAssembler::loadVariable(TQelEntity* entity, TQelVariable* variable, bool anyRecord,
                                       const std::string& record) {
  if (!variable->active() && variable != entity->labelVar()) return;
  const Source from = sourceOf(variable);
  if (from.lookup) {
    checkLoadable(variable);
    add_instruction_to_machine_code(LOOKUP_LDVAR, {word(variable)});
  } else if (!isCode(entity, variable) && !lineOwners_.count(variable) &&
             (anyRecord || qel::stricmp(from.record, kCommon) || qel::stricmp(from.record, record))) {
    checkLoadable(variable);
    add_instruction_to_machine_code(DATASET_LDVAR, {word(variable), word(source->fieldByName(from.field))});
  }
}

void TQelCreateAssembler::clearOtherRecords(TQelEntity* entity, const std::string& record) {
  for (auto* variable : entity->allVariables()) {
    if (!loads(entity, variable)) continue;
    const Source from = sourceOf(variable);
    if (auto read = lineOwners_.find(variable); read != lineOwners_.end()) {
      checkLoadable(variable);
      add_instruction_to_machine_code(DATASET_LDVAR, {word(variable), word(lineField(variable, read->second))});
      continue;
    }
    if (from.lookup || qel::stricmp(from.record, kCommon) || qel::stricmp(from.record, record)) continue;
    checkLoadable(variable);
    add_instruction_to_machine_code(DATASET_LDVAR, {word(variable), word(TQelAbsentField::instance())});
  }
}

const t__record_values* TQelCreateAssembler::recordNamed(const std::string& name) const {
  for (const auto& record : recordValues_)
    if (qel::stricmp(record.name, name)) return &record;
  return nullptr;
}

bool TQelCreateAssembler::names(TQelEntity* entity, const t__record_values& record) const {
  TQelVariable* code = entity->codeVar();
  if (!code) {
    const auto* metadata = runtimeOf(entity)->metadata();
    return metadata && qel::stricmp(metadata->record, record.name);
  }
  const Source from = sourceOf(code);
  return qel::stricmp(from.record, kCommon) || qel::stricmp(from.record, record.name) ||
         source->groupHolds(record.index, source->fieldByName(from.field));
}

void TQelCreateAssembler::placeLines() {
  lineOwners_.clear();
  owners_.assign(recordValues_.size(), nullptr);
  if (recordValues_.empty()) return;
  // The lines of an entity's recType begin its records.
  for (TQelEntity* entity : entities)
    if (entity->parent() && !entity->isVirtual() && !entity->codeVar())
      for (const auto& record : recordValues_)
        if (names(entity, record)) owners_[static_cast<size_t>(record.index)] = entity;
  struct Read {
    TQelVariable* variable;
    TQelEntity* entity;
    const t__record_values* record;
  };
  std::vector<Read> reads;
  for (TQelEntity* entity : entities) {
    if (!entity->parent() || entity->isVirtual()) continue;
    for (auto* variable : entity->allVariables()) {
      if (!loads(entity, variable)) continue;
      const Source from = sourceOf(variable);
      if (const t__record_values* record = from.lookup ? nullptr : recordNamed(from.record))
        reads.push_back(Read{variable, entity, record});
    }
  }
  // Any other record type's lines are the records of an entity whose variables read them, or of
  // the nearest entity above one whose lines they can be: the lowest that their ids name (they
  // hold its code's item), else the highest without a code (taking them by position).
  std::vector<TQelEntity*> named(recordValues_.size(), nullptr);
  std::vector<TQelEntity*> placed(recordValues_.size(), nullptr);
  for (const Read& read : reads) {
    const auto at = static_cast<size_t>(read.record->index);
    if (owners_[at]) continue;
    TQelEntity* holder = read.entity;
    while (holder->parent() && holder->codeVar() && !names(holder, *read.record)) holder = holder->parent();
    if (!holder->parent())
      throw qel::datasource_exception(fmt::format(
          "variable [{}] reads item {} of record {}, whose lines name no record of [{}] or of an entity above it",
          read.variable->fullName(), sourceOf(read.variable).field, read.record->name, read.entity->name()));
    if (holder->codeVar()) {
      if (!named[at] || depthOf(holder) > depthOf(named[at])) named[at] = holder;
    } else if (!placed[at] || depthOf(holder) < depthOf(placed[at])) {
      placed[at] = holder;
    }
  }
  for (size_t at = 0; at < owners_.size(); ++at)
    if (!owners_[at]) owners_[at] = named[at] ? named[at] : placed[at];
  // A variable of the owner reads the lines themselves; one of an entity below reads its
  // ancestor's line; any other would read another entity's records (one above the owner would
  // take one of its records' lines for its own).
  for (const Read& read : reads) {
    TQelEntity* owner = owners_[static_cast<size_t>(read.record->index)];
    if (read.entity == owner) continue;
    if (!read.entity->isMyAncestor(owner, false))
      throw qel::datasource_exception(fmt::format(
          "variable [{}] reads item {} of record {}, whose lines are records of [{}]: a variable reads the lines "
          "of its entity's records or of those above it",
          read.variable->fullName(), sourceOf(read.variable).field, read.record->name, owner->name()));
    lineOwners_[read.variable] = owner;
  }
}

TQelEntity* TQelCreateAssembler::ownerOf(const t__record_values& record) const {
  return owners_[static_cast<size_t>(record.index)];
}

TQelDatasourceField* TQelCreateAssembler::lineField(TQelVariable* variable, TQelEntity* owner) {
  const Source from = sourceOf(variable);
  TQelDatasourceField* item = source->fieldByName(from.field);
  const t__record_values& record = *recordNamed(from.record);
  // The owner's recType's line began its current record.
  if (!item || (!owner->codeVar() && names(owner, record))) return item;
  lineFields_.push_back(std::make_unique<TQelOwnerLineField>(item, runtimeOf(owner), record.index, variable));
  return lineFields_.back().get();
}

void TQelCreateAssembler::loadExtras(TQelEntity* entity) {
  if (auto* sdc = sdcVariable(entity)) add_instruction_to_machine_code(SDC_LDVAR, {word(sdc)});
  if (auto* cmpcode = cmpcodeVariable(entity)) add_instruction_to_machine_code(CMP_LDVAR, {word(cmpcode)});
}

void TQelCreateAssembler::loopLOADExec(TQelEntity* entity) {
  if (!entity || entity->isVirtual()) return;
  if (entity->parent()) {
    TQelCreateEntityRuntimeData* runtime = runtimeOf(entity);
    if (TQelVariable* codeVar = entity->codeVar()) {
      checkLoadable(codeVar);
      add_instruction_to_machine_code(DATASET_LOADENTCODE,
                                      {word(entity), word(source->fieldByName(sourceOf(codeVar).field))});
      if (runtime->info.checkSequence) add_instruction_to_machine_code(CHECK_SEQUENCE, {word(entity)});
      // Each line names a record of the lowest entities; a second line for one is refused.
      runtime->placesLines = true;
      if (!hasRecordsBelow(entity)) runtime->takeLines(0);
    } else {
      add_instruction_to_machine_code(LOAD_ENTCODECOMPUTE, {word(entity)});
    }
    add_instruction_to_machine_code(ON_SAME_CODE, {word(entity), 0});
    const int64_t sameTarget = here() - 1;
    recordStart(entity);
    // The variables of the virtual children are columns of this entity's file: loaded here.
    for (auto* variable : entity->allVariables()) loadVariable(entity, variable, true, {});
    loadExtras(entity);
    code[static_cast<size_t>(sameTarget)] = here();
  }
  for (auto* child : entity->children()) loopLOADExec(child);
}

void TQelCreateAssembler::loopLOADExecM(TQelEntity* entity, const t__record_values& record) {
  if (!entity || entity->isVirtual()) return;
  if (entity->parent()) {
    TQelCreateEntityRuntimeData* runtime = runtimeOf(entity);
    if (TQelVariable* codeVar = entity->codeVar()) {
      const Source from = sourceOf(codeVar);
      // The code is read from the lines of its own record type, and from those that hold it and
      // are records of the entity or of an entity below it: such a line names its record.
      TQelEntity* owner = ownerOf(record);
      if (qel::stricmp(from.record, record.name) || qel::stricmp(from.record, kCommon) ||
          (owner && owner->isMyAncestor(entity, true) && names(entity, record))) {
        checkLoadable(codeVar);
        add_instruction_to_machine_code(DATASET_LOADENTCODE, {word(entity), word(source->fieldByName(from.field))});
        if (runtime->info.checkSequence) add_instruction_to_machine_code(CHECK_SEQUENCE, {word(entity)});
        runtime->placesLines = true;
        // A second line of a type it takes for one record is refused.
        if (owner == entity) runtime->takeLines(record.index);
        add_instruction_to_machine_code(ON_SAME_CODE, {word(entity), 0});
        const int64_t sameTarget = here() - 1;
        recordStart(entity);
        clearOtherRecords(entity, record.name);
        // A repeated code skips only the record start: the loads below collect the values of
        // every source record of the entity record.
        code[static_cast<size_t>(sameTarget)] = here();
      }
    } else if (runtime->metadata() && qel::stricmp(runtime->metadata()->record, record.name)) {
      add_instruction_to_machine_code(LOAD_ENTCODECOMPUTE, {word(entity)});
      recordStart(entity);  // every source record of the type begins a record
      clearOtherRecords(entity, record.name);
    } else if (ownerOf(record) == entity) {
      // A line it takes by position goes to its current record, once for each type.
      runtime->byPosition = true;
      runtime->takeLines(record.index);
      add_instruction_to_machine_code(ON_SAME_CODE, {word(entity), here() + 3});
    }
    for (auto* variable : entity->allVariables()) loadVariable(entity, variable, false, record.name);
    loadExtras(entity);
  }
  for (auto* child : entity->children()) loopLOADExecM(child, record);
}

void TQelCreateAssembler::endLOADExec(TQelEntity* entity) {
  if (!entity || entity->isVirtual()) return;
  runtimeOf(entity);
  if (entity->parent()) {
    add_instruction_to_machine_code(ON_FIRST_REC, {word(entity), 0});
    const int64_t firstTarget = here() - 1;
    setFlushInstructions(entity, false);
    code[static_cast<size_t>(firstTarget)] = here();
  } else {
    // The top entity's one record: its variables, written once, and its count.
    setFlushInstructions(entity, true);
    add_instruction_to_machine_code(RAO_PTR, {word(entity)});
  }
  writeChildLastPointer(entity);
  add_instruction_to_machine_code(CLOSE_ENT, {word(entity)});
  for (auto* variable : entity->allVariables())
    if (variable->active() || isCode(entity, variable) || variable == entity->labelVar()) {
      add_instruction_to_machine_code(SAVE_COMMIT, {word(variable)});
      add_instruction_to_machine_code(CLOSE_VAR, {word(variable)});
    }
  for (auto* extra : {sdcVariable(entity), cmpcodeVariable(entity)})
    if (extra) {
      add_instruction_to_machine_code(SAVE_COMMIT, {word(extra)});
      add_instruction_to_machine_code(CLOSE_VAR, {word(extra)});
    }
  for (auto* child : entity->children()) endLOADExec(child);
}

bool TQelCreateAssembler::print_param(int32_t, int64_t operand, std::vector<std::string>& out) const {
  for (auto* variable : variables)
    if (word(variable) == operand) {
      out.push_back(fmt::format("       {}.{}", variable->entity()->name(), variable->name()));
      return true;
    }
  for (auto* entity : entities)
    if (word(entity) == operand) {
      out.push_back(fmt::format("       {}", entity->name()));
      return true;
    }
  return false;
}

std::vector<std::string> TQelCreateAssembler::print_assembler() const {
  std::vector<std::string> out;
  const auto size = static_cast<int64_t>(code.size());
  for (int64_t address = 0; address < size;) {
    if (auto it = labels.find(address); it != labels.end()) out.push_back(fmt::format("       /** {} */", it->second));
    const int64_t op = code[static_cast<size_t>(address)];
    auto row = INSTRUCTION_TABLE.find(static_cast<emcOperation>(op));
    out.push_back(fmt::format("[{:>3}]: {}", address, row == INSTRUCTION_TABLE.end() ? std::to_string(op) : row->second.name));
    const int count = row == INSTRUCTION_TABLE.end() ? 0 : std::max(row->second.nargs, 0);
    for (int i = 0; i < count && address + 1 + i < size; ++i) {
      const int64_t operand = code[static_cast<size_t>(address + 1 + i)];
      if (!print_param(i, operand, out)) out.push_back(fmt::format("       {}", operand));
    }
    address += 1 + count;
  }
  return out;
}
