#include "execution/vql_assembler.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>

#include <fmt/format.h>

#include "foundation/dictionary.h"
#include "foundation/exception.h"
#include "foundation/log.h"
#include "foundation/session.h"
#include "storage/classic_entity.h"
#include "storage/rundef_internal.h"
#include "tabulation/arealist.h"
#include "tabulation/define.h"
#include "tabulation/define_aggregate.h"
#include "tabulation/define_median.h"
#include "tabulation/define_pass.h"
#include "tabulation/define_recode.h"
#include "tabulation/distribution.h"
#include "tabulation/output_internal.h"

namespace {

// Placeholders of targets that are patched before assemble returns.
constexpr int64_t kCallPlaceholder = 255;
constexpr int64_t kJumpPlaceholder = 0xffff;
constexpr int64_t kSkipPlaceholder = 0xffffff;

// An object operand: the object's address as a code word.
int64_t word(const void* object) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(object)); }

// DEFINEs and outputs are placed by the entity whose records carry them: a virtual entity's
// records are its parent's.
TQelEntity* real(TQelEntity* entity) { return entity ? entity->getRealEntity() : nullptr; }

// One jump per variable read, to a target patched later (its operand index goes to `skips`):
// JMP_ON_INVALID; JMP_ON_NOTAPP for a variable whose missing values the code handles itself;
// JMP_ON_MISSING for one whose not-applicable values it handles; none for one whose both it
// handles (a RECODE with MISSING and NOTAPPL items, a CASE testing both), nor for one of
// `stateOnly`, whose state alone the code reads.
void guards(TQelVqlAssembler& assembler, const std::set<TQelVariable*>& read, const TQelNameSet& handlesMissing,
            const TQelNameSet& handlesNotApplicable, std::vector<int64_t>& skips,
            const TQelNameSet& stateOnly = {}) {
  for (TQelVariable* v : read) {
    if (stateOnly.count(v->name())) continue;
    const bool missing = handlesMissing.count(v->name()) > 0;
    const bool notApplicable = handlesNotApplicable.count(v->name()) > 0;
    if (missing && notApplicable) continue;
    const emcOperation jump = missing ? JMP_ON_NOTAPP : notApplicable ? JMP_ON_MISSING : JMP_ON_INVALID;
    skips.push_back(assembler.add_instruction_to_machine_code(jump, {word(v), kSkipPlaceholder}) + 2);
  }
}

// A DEFINE computed on its own entity's records has its final value right after its
// computation block; one computed on a descendant's records (the aggregating kinds) only at the
// end of each record of its entity. Either way it is saved once per record of its entity.
bool savedWhenComputed(TQelDefine* d) {
  return d->sourceEntity && real(d->sourceEntity) == real(d->entity());
}

// The variables a computation reads, as code words: its variable sets and the variable operands
// of its code (RATIO, FRACTION and INDICATOR load their auxiliary DEFINEs without listing them).
using Reads = std::set<int64_t>;

void addReads(const TQelVariable* v, Reads& into) {
  if (v) into.insert(word(v));
}

void addReads(const TVqlQelExpressionCompiled& expression, Reads& into) {
  for (const TQelVariable* v : expression.variables) addReads(v, into);
  const qel::CodeVariables named = qel::codeVariables(expression.code);
  for (const auto* variables : {&named.loaded, &named.tested})
    for (const TQelVariable* v : *variables) addReads(v, into);
}

// What `o` reads where it is tabulated (its lowest-level entity).
Reads readsOf(TQelOutputInternal* o) {
  Reads read;
  for (const TQelVariable* v : o->variables()) addReads(v, read);
  addReads(o->tallyVariable, read);
  addReads(o->weightVariable, read);
  addReads(o->sdcVariable, read);
  addReads(o->filter, read);
  return read;
}

// What `d` reads where it is computed (its source entity).
Reads readsOf(TQelDefine* d) {
  Reads read;
  for (const TQelVariable* v : d->variables) addReads(v, read);
  addReads(d->filterCode, read);
  if (d->weightSource)
    if (auto* const* weight = std::get_if<TQelVariableInternal*>(&*d->weightSource)) addReads(*weight, read);
  if (auto* expression = dynamic_cast<TQelDefineExpression*>(d)) addReads(expression->expression, read);
  if (auto* choice = dynamic_cast<TQelDefineSwitch*>(d))
    for (const TQelSwitchItem& item : choice->switchItems) {
      addReads(item.condition, read);
      addReads(item.value, read);
    }
  if (auto* median = dynamic_cast<TQelDefineMedian*>(d); median && median->medianOutput)
    read.merge(readsOf(median->medianOutput));  // what its table reads as it tabulates
  read.erase(word(static_cast<TQelVariable*>(d)));
  return read;
}

// A DEFINE read at the records of `at` before its value is final: `at` lies below its entity,
// whose record ends (and gives the value) after the records of `at` were read.
bool readEarly(TQelEntity* at, TQelDefine* d) {
  TQelEntity* reader = real(at);
  TQelEntity* home = real(d->entity());
  return reader && home && reader != home && reader->isMyAncestor(home, false);
}

}  // namespace

void patchSubroutinesJmp(std::vector<int64_t>& words, uint64_t base) {
  for (size_t i = 0; i < words.size();) {
    const int64_t op = words[i];
    if (op == JMP_ON_FALSE && i + 1 < words.size()) words[i + 1] += static_cast<int64_t>(base);
    const int nargs = op >= 0 && op < QEL_INSTRUCTION_COUNT ? qel::instructionOperands[op] : 0;
    if (nargs < 0)
      i += 2 + static_cast<size_t>(i + 1 < words.size() ? words[i + 1] : 0);
    else
      i += 1 + static_cast<size_t>(nargs);
  }
}

// --- construction ---

TQelVqlAssembler::TQelVqlAssembler(TQelDictionary* dictionary) : dictionary(dictionary) {
  calculateTopEntity();
  dictionary->forEachEntity([this](TQelEntity* e) {
    if (e->active()) entities.push_back(e);
  });
  dictionary->forEachVariable([this](TQelVariable* v) {
    if (v->active()) variables.push_back(v);
  });
  for (TQelEntity* e : entities)
    if (auto* internal = dynamic_cast<TQelEntityInternal*>(e))
      if (TQelVariable* sdc = internal->sdcVariable().get(); sdc && sdc->active()) variables.push_back(sdc);
}

TQelVqlAssembler::~TQelVqlAssembler() = default;

void TQelVqlAssembler::calculateTopEntity() {
  std::vector<TQelEntity*> active;
  dictionary->forEachEntity([&active](TQelEntity* e) {
    if (e->active()) active.push_back(e);
  });
  if (active.empty()) return;
  TQelEntity* top = active.front();
  bool oneBranch = true;
  for (TQelEntity* q : active) {
    if (top->isMyAncestor(q, false)) top = q;
    if (!top->isSameBranch(q)) oneBranch = false;
  }
  if (!oneBranch) {
    top = dictionary->root().get();
    for (TQelEntity* q : active) q->activateBranch(false);
  }
  // Every entity between an active one and the top entity gets a loop.
  for (TQelEntity* q : active)
    for (TQelEntity* p = q; p && p->isMyAncestor(top, false); p = p->parent()) p->setActive(true);
  topEntity = top;
}

// --- assembly ---

int64_t TQelVqlAssembler::add_instruction_to_machine_code(emcOperation opcode, std::initializer_list<int64_t> operands) {
  if (opcode < 0 || opcode >= QEL_INSTRUCTION_COUNT || qel::instructionOperands[opcode] != static_cast<int>(operands.size()))
    throw std::logic_error(fmt::format("instruction code {} written with {} operands", static_cast<int64_t>(opcode),
                                       operands.size()));
  const auto at = static_cast<int64_t>(code.size());
  code.push_back(opcode);
  code.insert(code.end(), operands.begin(), operands.end());
  return at;
}

void TQelVqlAssembler::assembleExpression(const std::vector<int64_t>& words) {
  code.insert(code.end(), words.begin(), words.end());
}

void TQelVqlAssembler::assemble(TQelRunDefInternal* runDefinition, const std::vector<TQelDefine*>& defineList,
                                const std::vector<TQelOutput*>& outputList) {
  outputs = outputList;
  defines = defineList;
  rundef = runDefinition;
  internalOutputs_.clear();
  for (TQelOutput* o : outputs) {
    auto* output = dynamic_cast<TQelOutputInternal*>(o);
    if (!output) throw qel::exception(fmt::format("output [{}] is not one of the engine's", o ? o->name() : ""));
    const bool tabulated = output->type() == OT_TABLE || output->type() == OT_AREALIST;
    if (tabulated && output->reference() == 0)
      throw qel::exception(fmt::format("output [{}] has no tabulation object", output->name()));
    internalOutputs_.push_back(output);
  }
  // A MEDIAN DEFINE tabulates its qualifying records into its table itself.
  defineTables_.clear();
  for (TQelDefine* d : defines)
    if (auto* median = dynamic_cast<TQelDefineMedian*>(d); median && median->medianOutput)
      defineTables_.insert(median->medianOutput);
  // Where each area list counts the records of its tables' areas (in output order: the first list
  // of a table that nothing else reads counts in the table itself).
  areaCounts_.clear();
  std::set<TQelOutputInternal*> claimed;
  for (TQelOutputInternal* output : internalOutputs_) {
    TQelArealist* list = output->arealist();
    if (!list) continue;
    list->planCounts(claimed);
    for (const tab_item_alist& item : list->items())
      if (item.own) areaCounts_[item.output].push_back(item.own.get());
  }
  // A selection from a selection file restricts the run as an inline one does.
  selectionActive = false;
  if (rundef && rundef->selection) {
    TQelSelection* selection = rundef->selection.get();
    dictionary->forEachEntity([&](TQelEntity* e) {
      if (selection->containEntity(e)) selectionActive = true;
    });
  }
  planPasses();
  loop();
  add_instruction_to_machine_code(STOPRUN);
  takeNames();
  qel::log::debug(false, "ASSEMBLER {} words, top entity [{}]", code.size(), topEntity ? topEntity->name() : "");
}

// A DEFINE read below its entity (the early reads) is computed in an earlier walk and given back
// in the later ones. Its walk is the first in which it and everything it reads can be right: a
// DEFINE read where it is final can be computed in the same walk as its reader; one read early
// must come from an earlier walk. The earlier walks compute only what their kept DEFINEs read
// and loop only the entities those are computed at; a SAMPLE they compute is kept too, since its
// values would differ from walk to walk.
void TQelVqlAssembler::planPasses() {
  passes_.clear();
  passHelpers_.clear();
  rereadEntities.clear();
  // The program's DEFINEs by code word, and those each DEFINE reads.
  std::map<int64_t, TQelDefine*> byWord;
  for (TQelDefine* d : defines) byWord[word(static_cast<TQelVariable*>(d))] = d;
  auto definesIn = [&byWord](const Reads& read) {
    std::set<TQelDefine*> found;
    for (int64_t w : read)
      if (auto it = byWord.find(w); it != byWord.end()) found.insert(it->second);
    return found;
  };
  std::map<TQelDefine*, std::set<TQelDefine*>> readBy;
  for (TQelDefine* d : defines) readBy[d] = definesIn(readsOf(d));

  std::set<TQelDefine*> early;
  for (TQelDefine* d : defines)
    for (TQelDefine* x : readBy[d])
      if (readEarly(d->sourceEntity, x)) early.insert(x);
  for (TQelOutputInternal* o : internalOutputs_) {
    if ((o->type() != OT_TABLE && o->type() != OT_AREALIST) || defineTables_.count(o)) continue;
    for (TQelDefine* x : definesIn(readsOf(o)))
      if (readEarly(o->lowestLevelEntity(), x)) early.insert(x);
  }

  Pass last;
  last.last = true;
  if (early.empty()) {
    last.computed.insert(defines.begin(), defines.end());
    passes_.push_back(std::move(last));
    return;
  }

  // The first walk each DEFINE can be computed in (1-based); the DEFINEs read come first in the
  // list, and a read cycle (which the compiler never makes) counts as no read.
  std::map<TQelDefine*, int> level;
  std::function<int(TQelDefine*)> levelOf = [&](TQelDefine* d) {
    if (auto it = level.find(d); it != level.end()) return it->second;
    level[d] = 1;
    int at = 1;
    for (TQelDefine* x : readBy[d]) at = std::max(at, levelOf(x) + (readEarly(d->sourceEntity, x) ? 1 : 0));
    return level[d] = at;
  };

  std::set<TQelDefine*> kept = early;
  std::vector<Pass> earlier;
  for (bool changed = true; changed;) {
    changed = false;
    int walks = 0;
    for (TQelDefine* d : kept) walks = std::max(walks, levelOf(d));
    earlier.assign(static_cast<size_t>(walks), Pass{});
    for (int p = 1; p <= walks && !changed; ++p) {
      Pass& pass = earlier[static_cast<size_t>(p) - 1];
      std::function<void(TQelDefine*)> compute = [&](TQelDefine* d) {
        if (!pass.computed.insert(d).second) return;
        for (TQelDefine* x : readBy[d]) {
          if (kept.count(x) && levelOf(x) < p)
            pass.replayed[x] = nullptr;
          else
            compute(x);
        }
      };
      for (TQelDefine* d : defines)
        if (kept.count(d) && levelOf(d) == p) {
          pass.kept[d] = nullptr;
          compute(d);
        }
      for (TQelDefine* d : pass.computed)
        if (d->defineType == DT_SAMPLE && kept.insert(d).second) changed = true;
    }
  }

  // The entities each earlier walk loops: those of its computations and replays, and their
  // ancestors.
  auto withAncestors = [](std::set<TQelEntity*>& into, TQelEntity* e) {
    for (e = real(e); e; e = e->parent()) into.insert(real(e));
  };
  for (Pass& pass : earlier) {
    withAncestors(pass.entities, topEntity);
    for (TQelDefine* d : pass.computed) {
      for (int64_t w : readsOf(d))
        if (!byWord.count(w)) pass.variables.insert(w);
      withAncestors(pass.entities, d->sourceEntity);
      withAncestors(pass.entities, d->entity());
      if (d->defineType == DT_NUMBER) withAncestors(pass.entities, static_cast<TQelDefineNumber*>(d)->resetEntity);
    }
    for (const auto& [x, helper] : pass.replayed) withAncestors(pass.entities, x->entity());
    for (TQelEntity* e : entities)
      if (pass.entities.count(e) && !e->isVirtual()) rereadEntities.push_back(e);
  }

  for (TQelDefine* d : defines)
    if (kept.count(d))
      last.replayed[d] = nullptr;
    else
      last.computed.insert(d);
  passes_ = std::move(earlier);
  passes_.push_back(std::move(last));

  // One store per kept DEFINE, filled by its walk's keeper, read by a replayer in each later walk.
  std::map<TQelDefine*, std::shared_ptr<TQelDefineKept>> stores;
  for (TQelDefine* d : kept) stores[d] = std::make_shared<TQelDefineKept>();
  auto make = [&](std::map<TQelDefine*, TQelDefinePass*>& helpers, TQelDefinePass::Role role) {
    for (TQelDefine* d : defines)  // in the DEFINEs' order, as the listing shows them
      if (auto it = helpers.find(d); it != helpers.end()) {
        passHelpers_.push_back(std::make_unique<TQelDefinePass>(d, role, stores[d]));
        it->second = passHelpers_.back().get();
      }
  };
  for (Pass& pass : passes_) {
    make(pass.kept, TQelDefinePass::KEEP);
    make(pass.replayed, TQelDefinePass::REPLAY);
  }
}

void TQelVqlAssembler::loop() {
  for (TQelEntity* e : entities)
    if (e != topEntity) add_instruction_to_machine_code(OPEN_ENTITY_FILE, {word(e)});
  for (TQelVariable* v : variables) add_instruction_to_machine_code(OPEN_VAR_FILE, {word(v)});
  std::vector<TQelVariable*> compoundCodes;
  dictionary->forEachEntity([&compoundCodes](TQelEntity* e) {
    if (auto* internal = dynamic_cast<TQelEntityInternal*>(e))
      if (TQelVariable* c = internal->cmpcodeVariable().get(); c && c->active()) compoundCodes.push_back(c);
  });
  for (TQelVariable* c : compoundCodes) add_instruction_to_machine_code(OPEN_VAR_FILE, {word(c)});
  generate_define_init();
  generate_output_init();

  if (topEntity) {
    for (size_t p = 0; p < passes_.size(); ++p) {
      pass_ = &passes_[p];
      if (passes_.size() > 1)
        comments[static_cast<int64_t>(code.size())] =
            pass_->last ? fmt::format("---------pass {} of {}", p + 1, passes_.size())
                        : fmt::format("---------pass {} of {}: DEFINEs read below their entity", p + 1, passes_.size());
      int64_t exitOperand = 0;
      readInPass_.clear();
      loop(topEntity, static_cast<int64_t>(code.size()), exitOperand);
      if (pass_->last) break;
      // The next walk starts again from the first record of the top entity and of every
      // variable read (the loops below start from their parent's record).
      add_instruction_to_machine_code(RESET);
      for (std::vector<TQelVariable*>* list : {&variables, &compoundCodes})
        for (TQelVariable* v : *list)
          if (readInPass_.count(v)) {
            add_instruction_to_machine_code(CLOSE_VAR_FILE, {word(v)});
            add_instruction_to_machine_code(OPEN_VAR_FILE, {word(v)});
          }
    }
  }
  pass_ = &passes_.back();

  for (TQelVariable* v : variables) add_instruction_to_machine_code(CLOSE_VAR_FILE, {word(v)});
  for (TQelVariable* c : compoundCodes) add_instruction_to_machine_code(CLOSE_VAR_FILE, {word(c)});
  for (TQelEntity* e : entities)
    if (e != topEntity) add_instruction_to_machine_code(CLOSE_ENTITY_FILE, {word(e)});
  generate_define_destroy();
  for (TQelOutputInternal* o : internalOutputs_) generate_output_post(o);

  const int64_t overSubroutines = add_instruction_to_machine_code(JMP, {kJumpPlaceholder}) + 1;
  for (_subroutine_assembler& sub : subroutines) {
    sub.address = static_cast<int64_t>(code.size());
    code[static_cast<size_t>(sub.callSite)] = sub.address;
    patchSubroutinesJmp(sub.code, static_cast<uint64_t>(sub.address));
    assembleExpression(sub.code);
    add_instruction_to_machine_code(RETURN);
  }
  code[static_cast<size_t>(overSubroutines)] = static_cast<int64_t>(code.size());  // the STOPRUN
}

void TQelVqlAssembler::loop(TQelEntity* e, int64_t start, int64_t& exitOperand) {
  auto* entity = dynamic_cast<TQelEntityInternal*>(e);
  if (!entity || !entity->active() || entity->isVirtual()) return;
  exitOperand = add_instruction_to_machine_code(READ_NEXT_ENTALL, {word(e), 0}) + 2;
  generate_init_defines(e);

  auto read = [&](TQelVariable* v, bool own) {
    if (!v || !v->active()) return;
    // An earlier walk reads what its DEFINEs read, and the codes its selection checks.
    const bool code = own && v == entity->codeVar();
    if (!pass_->last && !pass_->variables.count(word(v)) && !(code && selectionActive)) return;
    readInPass_.insert(v);
    if (selectionActive) add_instruction_to_machine_code(INIT_BIN_LOOP, {word(e), word(v)});
    add_instruction_to_machine_code(READ_VAR, {word(v)});
    if (code) add_instruction_to_machine_code(MOVE_CODE, {word(e)});
  };
  read(entity->sdcVariable().get(), false);
  read(entity->cmpcodeVariable().get(), false);
  for (TQelVariable* v : entity->variables()) read(v, true);
  for (TQelVariable* v : entity->virtualVariables()) read(v, false);

  if (entity->selectable() && selectionActive && rundef->selection->containEntity(e)) {
    add_instruction_to_machine_code(CHECK_SELECTION, {word(e), start});
    dictionary->forEachVariable([this](TQelVariable* v) {
      if (v->active()) add_instruction_to_machine_code(RESET_SELECTION, {word(v)});
    });
  }

  generate_pass_defines(e, pass_->replayed);

  for (TQelEntity* child : entity->children()) {
    if (!child->active() || child->isVirtual()) continue;
    if (!pass_->last && !pass_->entities.count(child)) continue;
    const emcOperation init = entity->selectable() && selectionActive ? INIT_ENTSEL_LOOP : INIT_ENT_LOOP;
    add_instruction_to_machine_code(init, {word(e), word(child)});
    int64_t childExit = 0;
    loop(child, static_cast<int64_t>(code.size()), childExit);
  }

  generate_end_defines(e);
  generate_output_defines(e);
  generate_pass_defines(e, pass_->kept);
  if (pass_->last) generate_output_tables(e);
  add_instruction_to_machine_code(JMP, {start});
  code[static_cast<size_t>(exitOperand)] = static_cast<int64_t>(code.size());
}

void TQelVqlAssembler::callSubroutine(const std::string& name, const std::vector<int64_t>& words) {
  add_instruction_to_machine_code(CALL_SUBROUTINE, {kCallPlaceholder});
  subroutines.push_back({name, static_cast<int64_t>(code.size()) - 1, 0, words});
}

void TQelVqlAssembler::patch(const std::vector<int64_t>& operands, int64_t target) {
  for (int64_t at : operands) code[static_cast<size_t>(at)] = target;
}

// --- DEFINE code ---

void TQelVqlAssembler::generate_define_init() {
  for (TQelDefine* d : defines) add_instruction_to_machine_code(INIT_DEFINE, {word(d)});
  for (const auto& helper : passHelpers_) add_instruction_to_machine_code(INIT_DEFINE, {word(helper.get())});
}

void TQelVqlAssembler::generate_define_destroy() {
  for (TQelDefine* d : defines) add_instruction_to_machine_code(DESTROY_DEFINE, {word(d)});
  for (const auto& helper : passHelpers_) add_instruction_to_machine_code(DESTROY_DEFINE, {word(helper.get())});
}

void TQelVqlAssembler::generate_pass_defines(TQelEntity* e, const std::map<TQelDefine*, TQelDefinePass*>& helpers) {
  for (TQelDefine* d : defines)
    if (auto it = helpers.find(d); it != helpers.end() && real(d->entity()) == e)
      add_instruction_to_machine_code(COMPUTE_DEFINE, {word(it->second)});
}

void TQelVqlAssembler::generate_init_defines(TQelEntity* e) {
  for (TQelDefine* d : defines) {
    if (!computes(d)) continue;
    // A NUMBER restarts at the records of the ancestor named in its clause only.
    const bool reset = d->defineType == DT_NUMBER ? real(static_cast<TQelDefineNumber*>(d)->resetEntity) == e
                                                  : real(d->entity()) == e;
    if (reset) add_instruction_to_machine_code(RESET_DEFINE, {word(d)});
  }
}

void TQelVqlAssembler::generate_end_defines(TQelEntity* e) {
  for (TQelDefine* d : defines) {
    if (real(d->entity()) != e) continue;
    if (computes(d)) add_instruction_to_machine_code(FINALIZE_DEFINE, {word(d)});
    if (pass_->last && d->writer && !savedWhenComputed(d)) add_instruction_to_machine_code(SAVE_VARIABLE, {word(d)});
  }
}

void TQelVqlAssembler::generate_output_defines(TQelEntity* e) {
  for (TQelDefine* d : defines) {
    if (!d->sourceEntity || real(d->sourceEntity) != e) continue;
    const bool saves = pass_->last && d->writer && savedWhenComputed(d);
    if (!computes(d)) {
      if (saves) add_instruction_to_machine_code(SAVE_VARIABLE, {word(d)});  // given back by an earlier walk
      continue;
    }
    comments[static_cast<int64_t>(code.size())] = fmt::format("---------define_{} [{}]", d->fullName(), qel::getDefineType(d));
    std::vector<int64_t> skips;
    guards(*this, d->variables, d->skipMvNames, d->skipNaNames, skips);
    if (!d->filterCode.empty()) {
      callSubroutine(fmt::format("define_{}_filter", d->name()), d->filterCode.code);
      skips.push_back(add_instruction_to_machine_code(JMP_ON_FALSE, {static_cast<int64_t>(code.size()) + 4}) + 1);
    }
    const bool checkRange = !d->ranges().empty();
    switch (d->defineType) {
      case DT_EXPRESSION:
        generate_define_expression(d);
        add_instruction_to_machine_code(COMPUTE_DEFINE, {word(d)});
        if (checkRange) add_instruction_to_machine_code(CHECK_RANGE, {word(d)});
        break;
      case DT_RECODE: {
        auto* recode = dynamic_cast<TQelDefineRecode*>(d);
        if (!recode) throw qel::exception(fmt::format("DEFINE [{}] is not a RECODE", d->fullName()));
        recode->compile_table();
        add_instruction_to_machine_code(COMPUTE_DEFINE, {word(d)});
        if (checkRange) add_instruction_to_machine_code(CHECK_RANGE, {word(d)});
        break;
      }
      case DT_SWITCH:
        generate_define_switch(d);
        break;
      default:
        add_instruction_to_machine_code(COMPUTE_DEFINE, {word(d)});
        if (checkRange) add_instruction_to_machine_code(CHECK_RANGE, {word(d)});
        break;
    }
    // A record skipped by a guard or the filter is saved too (as the DEFINE's code for its
    // state), so that the file holds one row per record of the DEFINE's entity.
    patch(skips, static_cast<int64_t>(code.size()));
    if (saves) add_instruction_to_machine_code(SAVE_VARIABLE, {word(d)});
  }
}

void TQelVqlAssembler::generate_define_expression(TQelDefine* d) {
  auto* expression = dynamic_cast<TQelDefineExpression*>(d);
  if (!expression) throw qel::exception(fmt::format("DEFINE [{}] is not an expression DEFINE", d->fullName()));
  callSubroutine(fmt::format("define_{}_expression", d->name()), expression->expression.code);
  add_instruction_to_machine_code(STORE_VARIABLE, {word(d)});
}

// The first CASE whose condition holds gives the value. A failed condition guard or a false
// condition goes on with the next item; a value that cannot be computed (a missing or
// not-applicable variable it reads) ends the switch with the DEFINE missing, as reset left it,
// for a CASE and for the ELSE item alike.
void TQelVqlAssembler::generate_define_switch(TQelDefine* d) {
  auto* sw = dynamic_cast<TQelDefineSwitch*>(d);
  if (!sw) throw qel::exception(fmt::format("DEFINE [{}] is not a SWITCH", d->fullName()));
  const bool checkRange = !d->ranges().empty();
  auto value = [&](const TQelSwitchItem& item, std::vector<int64_t>& toEnd) {
    // A variable the value only tests with MISSING( ) or NOTAPPL( ) needs no valid value.
    const TQelNameSet stateOnly = qel::stateOnlyNames(item.value.code);
    for (TQelVariable* v : item.value.variables)
      if (!stateOnly.count(v->name()))
        toEnd.push_back(add_instruction_to_machine_code(JMP_ON_INVALID, {word(v), kSkipPlaceholder}) + 2);
    assembleExpression(item.value.code);
    add_instruction_to_machine_code(COMPUTE_DEFINE, {word(d)});
    add_instruction_to_machine_code(STORE_VARIABLE, {word(d)});
    if (checkRange) add_instruction_to_machine_code(CHECK_RANGE, {word(d)});
  };

  std::vector<int64_t> toEnd;
  for (const TQelSwitchItem& item : sw->switchItems) {
    if (item.switchKind != TQelSwitchItem::CASE) continue;
    std::vector<int64_t> toNext;
    guards(*this, item.condition.variables, item.skipMvNames, item.skipNaNames, toNext,
           qel::stateOnlyNames(item.condition.code));
    assembleExpression(item.condition.code);
    toNext.push_back(add_instruction_to_machine_code(JMP_ON_FALSE, {kJumpPlaceholder}) + 1);
    value(item, toEnd);
    toEnd.push_back(add_instruction_to_machine_code(JMP, {kJumpPlaceholder}) + 1);
    patch(toNext, static_cast<int64_t>(code.size()));
  }
  bool otherwise = false;
  for (const TQelSwitchItem& item : sw->switchItems) {
    if (item.switchKind != TQelSwitchItem::ELSE) continue;
    value(item, toEnd);
    otherwise = true;
  }
  if (!otherwise) toEnd.push_back(add_instruction_to_machine_code(JMP, {kJumpPlaceholder}) + 1);
  patch(toEnd, static_cast<int64_t>(code.size()));
}

// --- output code ---

void TQelVqlAssembler::generate_output_init() {
  for (TQelOutputInternal* o : internalOutputs_)
    if (o->type() == OT_AREALIST) add_instruction_to_machine_code(INIT_OUT_AREALIST, {o->reference()});
}

void TQelVqlAssembler::generate_output_tables(TQelEntity* e) {
  for (TQelOutputInternal* o : internalOutputs_) {
    if (o->type() != OT_TABLE && o->type() != OT_AREALIST) continue;
    if (real(o->lowestLevelEntity()) != e || defineTables_.count(o)) continue;
    // The area lists' own counts of the table take the same records.
    static const std::vector<TQelDistribution*> none;
    const auto counts = areaCounts_.find(o);
    const std::vector<TQelDistribution*>& own = counts == areaCounts_.end() ? none : counts->second;
    if (!o->filter.empty()) {
      callSubroutine(fmt::format("output_{}_filter", o->name()), o->filter.code);
      // Skips exactly the two-word tabulation instructions that follow.
      const auto skipped = static_cast<int64_t>(2 * (1 + own.size()));
      add_instruction_to_machine_code(JMP_ON_FALSE, {static_cast<int64_t>(code.size()) + 2 + skipped});
    }
    if (o->type() == OT_AREALIST) {
      add_instruction_to_machine_code(OUT_AREALIST, {o->reference()});
      continue;
    }
    // Routed by the type of the first level's variable; a table without one counts integers.
    TQelDistribution* top = o->distribution();
    TQelVariable* first = top ? top->variable() : nullptr;
    const eVarType type = first ? first->type() : VT_INTEGER;
    const emcOperation tabulate = type == VT_STRING ? TAB_EXTENDED_STRING
                                  : type == VT_REAL ? TAB_EXTENDED_DOUBLE
                                                    : TAB_EXTENDED;
    add_instruction_to_machine_code(tabulate, {o->reference()});
    for (TQelDistribution* counted : own) add_instruction_to_machine_code(tabulate, {word(counted)});
  }
}

// Table operation or list, then disclosure control, then the statistics that publish the table:
// GINI, QUANTILE and STATS build their datasets from the protected cells.
void TQelVqlAssembler::generate_output_post(TQelOutputInternal* o) {
  if (o->type() == OT_TABLIST || o->type() == OT_TABOP) {
    comments[static_cast<int64_t>(code.size())] = fmt::format("OUTPUT_POST_{}", o->name());
    if (o->tablistOutputs.empty()) {
      assembleExpression(o->tabopExpression.code);
      add_instruction_to_machine_code(TABOP, {word(static_cast<TQelOutput*>(o))});
    } else {
      add_instruction_to_machine_code(TABLIST, {word(static_cast<TQelOutput*>(o))});
    }
  }
  if (o->sdcMethod()) {
    comments[static_cast<int64_t>(code.size())] = fmt::format("OUTPUT_SDC_{}", o->name());
    add_instruction_to_machine_code(TABSDC, {word(static_cast<TQelOutput*>(o))});
  }
  switch (o->method()) {
    case TM_STATS: add_instruction_to_machine_code(TABSTATS, {word(static_cast<TQelOutput*>(o))}); break;
    case TM_QUANTILE: add_instruction_to_machine_code(TABQUANTILE, {word(static_cast<TQelOutput*>(o))}); break;
    case TM_GINI: add_instruction_to_machine_code(TABGINI, {word(static_cast<TQelOutput*>(o))}); break;
    default: break;
  }
}

// --- listing ---

void TQelVqlAssembler::takeNames() {
  names_.clear();
  for (TQelVariable* v : variables) names_.emplace_back(word(v), v->fullName());
  for (TQelEntity* e : entities) names_.emplace_back(word(e), e->name());
  for (TQelOutput* o : outputs) {
    auto* internal = dynamic_cast<TQelOutputInternal*>(o);
    if (internal && internal->reference() != 0) names_.emplace_back(internal->reference(), o->name());
    names_.emplace_back(word(o), o->name());
  }
  for (TQelDefine* d : defines) names_.emplace_back(word(d), d->fullName());
  for (const auto& [table, counts] : areaCounts_)
    for (TQelDistribution* counted : counts) names_.emplace_back(word(counted), fmt::format("{} [per area]", table->name()));
  for (const auto& helper : passHelpers_)
    names_.emplace_back(word(helper.get()), fmt::format("{} [{}]", helper->target()->fullName(),
                                                        helper->role() == TQelDefinePass::KEEP ? "kept" : "replayed"));
  tables_.clear();
  for (TQelOutput* o : outputs) tables_.push_back(fmt::format("  {}[dim={}]", o->name(), o->dimension()));
}

bool TQelVqlAssembler::print_param(int64_t w, std::vector<std::string>& lines) const {
  for (const auto& [object, name] : names_)
    if (object == w) {
      lines.push_back(fmt::format("       {}", name));
      return true;
    }
  return false;
}

std::vector<std::string> TQelVqlAssembler::print_assembler() const {
  std::vector<std::string> lines{"Tables:"};
  lines.insert(lines.end(), tables_.begin(), tables_.end());
  lines.emplace_back();
  const int64_t size = static_cast<int64_t>(code.size());
  const int64_t subroutinesStart = subroutines.empty() ? size - 1 : subroutines.front().address;
  size_t label = 0;
  for (int64_t a = 0; a < size;) {
    if (auto it = comments.find(a); it != comments.end()) lines.push_back(fmt::format("       /** {} */", it->second));
    if (a == subroutinesStart) lines.emplace_back("----Subroutines start----");
    if (label < subroutines.size() && a == subroutines[label].address)
      lines.push_back(fmt::format("_______.sub_{}", subroutines[label++].name));
    const int64_t op = code[static_cast<size_t>(a)];
    const bool known = op >= 0 && op < QEL_INSTRUCTION_COUNT;
    const int nargs = known ? qel::instructionOperands[op] : 0;
    lines.push_back(fmt::format("[{:>3}]: {}({})", a,
                                known ? INSTRUCTION_TABLE.at(static_cast<emcOperation>(op)).name : fmt::format("{}", op),
                                nargs));
    int64_t n = nargs;
    if (nargs < 0) n = a + 1 < size ? code[static_cast<size_t>(a + 1)] + 1 : 0;
    for (int64_t k = 1; k <= n && a + k < size; ++k) {
      const int64_t operand = code[static_cast<size_t>(a + k)];
      if (!print_param(operand, lines)) lines.push_back(fmt::format("       {}", operand));
    }
    a += n + 1;
  }
  return lines;
}
