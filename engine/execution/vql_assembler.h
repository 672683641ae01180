#pragma once
// The code generator: lays a compiled program (run definition, DEFINE objects, outputs) out over
// the entity hierarchy as the one instruction list the interpreter runs, and prints that list as
// an assembler listing.
//
// Layout: entity and variable files opened, DEFINEs initialised, area lists started; one nested
// record loop per active entity from the top entity down (read the next record, reset DEFINEs,
// read variables, check the selection, child loops, finish and compute DEFINEs, tabulate);
// files closed, DEFINEs released; one post-run block per output; a jump over the subroutines
// (filters and expressions run out of line); the subroutines; STOPRUN.
//
// A program that reads a DEFINE below its entity (persons tabulated by a household COUNT) is laid
// out as more than one walk over the records: the earlier walks compute such DEFINEs (and what
// they read) and keep their values; the last walk gives them back at the start of each record of
// their entity, before the records below are read, and does everything else. A program without
// such a read is one walk.
//
// One generator serves one compilation: construct it on the dictionary (which chooses the top
// entity and may activate entities), assemble once, then run `code` and print the listing as
// often as wanted. It owns the code, the comments and the subroutines; the objects the code
// words point to belong to the dictionary, the compiler's products or the session and must
// outlive every run of the code.
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/instruction_set.h"

class TQelDefine;
class TQelDefinePass;
class TQelDistribution;
class TQelDictionary;
class TQelEntity;
class TQelEntityInternal;
class TQelOutput;
class TQelOutputInternal;
class TQelRunDefInternal;
class TQelVariable;

// A block that runs out of line: reached by CALL_SUBROUTINE, ended by RETURN.
struct _subroutine_assembler {
  std::string name;            // its label in the listing
  int64_t callSite = 0;        // index in the code of the CALL_SUBROUTINE's operand word
  int64_t address = 0;         // index in the code of its first word once placed; 0 until then
  std::vector<int64_t> code;   // a compiled expression's words, without the closing RETURN
};

// Adds `base` to the JMP_ON_FALSE targets in `words` (a block placed at `base`), stepping from
// instruction to instruction by the instruction table's lengths.
void patchSubroutinesJmp(std::vector<int64_t>& words, uint64_t base);

class TQelVqlAssembler {
 public:
  // Chooses the top entity (activating the entities between it and every active entity, or
  // every active entity's branch when they lie on several branches), then collects the active
  // entities and the variables whose files the run opens.
  explicit TQelVqlAssembler(TQelDictionary* dictionary);
  ~TQelVqlAssembler();
  TQelVqlAssembler(const TQelVqlAssembler&) = delete;
  TQelVqlAssembler& operator=(const TQelVqlAssembler&) = delete;

  // Lays the program out into `code`, ending with STOPRUN; called once. Output and DEFINE
  // objects that cannot be laid out (a table without a tabulation object, a DEFINE whose class
  // does not match its kind) throw qel::exception.
  void assemble(TQelRunDefInternal* rundef, const std::vector<TQelDefine*>& defines,
                const std::vector<TQelOutput*>& outputs);
  // The listing, one line per entry, without line ends. Objects are named as they were named
  // when the program was laid out.
  std::vector<std::string> print_assembler() const;
  // Appends the name of the object at the address `word` (a variable, entity, output or its
  // tabulation object, DEFINE) and returns true; false, appending nothing, for any other word.
  bool print_param(int64_t word, std::vector<std::string>& lines) const;
  // Appends words to the code unchanged.
  void assembleExpression(const std::vector<int64_t>& words);
  // Appends the opcode and its operands, which must be exactly the table's operand count (a
  // variadic instruction is never written here). Returns the opcode's address.
  int64_t add_instruction_to_machine_code(emcOperation opcode, std::initializer_list<int64_t> operands = {});

  std::vector<TQelVariable*> variables;  // whose files the run opens
  std::vector<TQelEntity*> entities;     // active, in entity walk order
  std::vector<TQelOutput*> outputs;      // as handed to assemble
  std::vector<TQelDefine*> defines;      // as handed to assemble
  TQelRunDefInternal* rundef = nullptr;
  std::vector<_subroutine_assembler> subroutines;  // in creation order
  std::vector<int64_t> code;
  std::map<int64_t, std::string> comments;  // by code address, for the listing
  TQelDictionary* dictionary;               // not owned
  bool selectionActive = false;             // the run selects records by area
  TQelEntity* topEntity = nullptr;          // the outermost loop's; null when none is active
  // The entities whose records the walks before the last one read, once per walk (the progress
  // counts them on top of the active population); empty for a program walked once.
  std::vector<TQelEntity*> rereadEntities;

 private:
  void calculateTopEntity();

  // One walk over the records.
  struct Pass {
    std::set<TQelDefine*> computed;                   // reset, computed and finalized here
    std::map<TQelDefine*, TQelDefinePass*> replayed;  // given back at the start of their records
    std::map<TQelDefine*, TQelDefinePass*> kept;      // kept at the end of their records
    std::set<TQelEntity*> entities;                   // looped (the last walk loops every one)
    std::set<int64_t> variables;                      // read, as code words (the last: every one)
    bool last = false;                                // tables, area lists and saved values
  };
  // The walks: one, unless a DEFINE is read below its entity.
  void planPasses();
  bool computes(TQelDefine* define) const { return pass_->computed.count(define) > 0; }
  // The helpers of the current walk for `entity`'s records, in the DEFINEs' order.
  void generate_pass_defines(TQelEntity* entity, const std::map<TQelDefine*, TQelDefinePass*>& helpers);
  // The program layout.
  void loop();
  // The record loop of `entity`, beginning at `start`; the index of its exit operand (the
  // target of its READ_NEXT_ENTALL) goes to `exitOperand`.
  void loop(TQelEntity* entity, int64_t start, int64_t& exitOperand);

  // DEFINE code.
  void generate_define_init();
  void generate_define_destroy();
  void generate_init_defines(TQelEntity* entity);
  void generate_end_defines(TQelEntity* entity);
  void generate_output_defines(TQelEntity* entity);
  void generate_define_expression(TQelDefine* define);
  void generate_define_switch(TQelDefine* define);

  // Output code.
  void generate_output_init();
  void generate_output_tables(TQelEntity* entity);
  void generate_output_post(TQelOutputInternal* output);

  // CALL_SUBROUTINE with a new subroutine holding a copy of `words`.
  void callSubroutine(const std::string& name, const std::vector<int64_t>& words);
  // Sets every operand word at the given indexes to `target`.
  void patch(const std::vector<int64_t>& operands, int64_t target);

  // The names the listing gives, taken when the program is laid out: the session may delete
  // outputs and DEFINEs (after the run, or when it is reset) while the listing is still asked for.
  void takeNames();

  std::vector<TQelOutputInternal*> internalOutputs_;  // `outputs` as the engine's outputs
  std::set<TQelOutput*> defineTables_;  // the internal tables that MEDIAN DEFINEs feed themselves
  // Per listed table, the area lists' own counts of its records, fed beside the table.
  std::map<TQelOutputInternal*, std::vector<TQelDistribution*>> areaCounts_;
  std::vector<Pass> passes_;             // in walk order, the last one last
  const Pass* pass_ = nullptr;           // the walk being laid out
  std::set<TQelVariable*> readInPass_;   // the variables the walk being laid out reads
  // The keepers and replayers of the walks, which the code words point to.
  std::vector<std::unique_ptr<TQelDefinePass>> passHelpers_;
  std::vector<std::pair<int64_t, std::string>> names_;  // object word, name; in look-up order
  std::vector<std::string> tables_;                     // the listing's lines of the outputs
};
