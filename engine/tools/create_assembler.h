#pragma once
// The assembler of the load program: the small program (instruction codes 75 to 101, JMP and
// STOPRUN) that creates a database by reading every record of a data source once. It is laid
// out over the dictionary's entity tree in pre-order:
//
//   OPEN_SOURCE; INIT_ENTITY of every entity (with its variables' OPEN_VARFILE, OPEN_LOOKUP,
//   SAVE_INIT); the first WRITE_PTR of the top entity's children
//   "main loop": DATASET_RDSRC; ON_EOF_GOTO "end main loop"
//     per entity (one record type), or per record type through ON_RECTYPE (several, by index):
//       DATASET_LOADENTCODE [CHECK_SEQUENCE]; ON_SAME_CODE -> past the record start;
//       ON_FIRST_REC -> past the flush; flush of the finished record (WRITEVARIABLE...);
//       RESET_CODE of the children; WRITE_CODE; WRITE_PTR of the children;
//       RAO_PTR; (several record types) the variables of the other record types made not
//       applicable; loads of the new record (DATASET_LDVAR, LOOKUP_LDVAR, SDC_LDVAR, CMP_LDVAR)
//   JMP "main loop"
//   "end main loop": per entity the flush of its last record, the last WRITE_PTR of its
//   children, CLOSE_ENT; CLOSE_SOURCE; STOPRUN
//
// The top entity has exactly one record: its variables are written once, in its end block.
// Every entity with an active code variable writes its code when a record begins; every
// entity loads the variables of its virtual children with its own. Names are resolved here:
// the program holds object addresses and absolute jump targets only.
//
// Each line goes to the record its ids name. With several record types the lines of a type
// are the records of one entity, its owner: the entity whose recType it is (each line begins a
// record); else, among the entities whose variables read its items, or the nearest entity above
// one whose lines they can be, the lowest whose code's item the lines hold (their ids name its
// records), or failing one the highest without a code, whose current record takes them by
// position (a member's education line after its member line). So a housing line read by a
// household variable and by member variables is the household's, and an education line read by
// member variables only is the member's. An entity's code is loaded from the lines of its
// code's record type and from the lines holding it whose owner is the entity or lies below it.
// With one record type every line belongs to the lowest entities. The assembler marks these in
// the entities' runtime data, and ON_SAME_CODE refuses a line whose ids name a record that has
// ended, a second line of one type for the record it belongs to, or a line taken by position
// when no record of its owner has begun in the parent's current record. An entity without a
// code begins a record with every line of its record type (LOAD_ENTCODECOMPUTE), refused when an
// entity above has begun no record in the records the line's ids name.
//
// A variable of the owner reads the lines themselves; one of an entity below the owner reads
// the owner's current line as each of its records begins (TQelOwnerLineField): a member reading
// an item of its household's housing line gets its own household's, never a line of another
// household. Any other variable (of a sibling, or of an entity above the owner, which would take
// one of its members' lines) would read the records of another entity and is refused.
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/datasource.h"

class TQelDictionary;
class TQelEntity;
class TQelVariable;
class TQelCreateMetadata;

// The records whose items the variables of `entity` (and of its virtual children) read, as the
// load program loads them: its active variables and its label variable, its code aside; each
// once, without regard to case.
std::vector<std::string> recordsRead(TQelEntity* entity);

// One record type of a source with several.
struct t__record_values {
  int32_t index;         // position among the source's record types
  std::string value;     // record-type value text
  std::string name;      // record-type name
  int64_t jumpOperand;   // address of the target operand of its ON_RECTYPE
};

class TQelCreateAssembler {
 public:
  // Takes the active entities and the active variables (with each taken entity's SDC and
  // compound-code variables) for the listing.
  explicit TQelCreateAssembler(TQelDictionary* dictionary);

  // Lays the program out (once) and returns its first word, owned by the assembler. Each
  // ON_RECTYPE compares the source's currentRecordType with the index of its record type. A
  // variable that is loaded but is no column of a Parquet data file, and a variable whose record
  // type's lines name no record of its entity or above it, or are another entity's records,
  // throw qel::datasource_exception; an entity without creation runtime data qel::exception.
  const int64_t* assemble(TQelDatasource* source, TQelCreateMetadata* metadata);

  // One line per label, instruction and operand.
  std::vector<std::string> print_assembler() const;
  // Appends the listing line of an operand that is a known variable or entity; false otherwise.
  bool print_param(int32_t index, int64_t operand, std::vector<std::string>& lines) const;

  // Appends one instruction: the code and as many operands as the instruction table gives.
  void add_instruction_to_machine_code(int32_t code, std::initializer_list<int64_t> operands = {});
  // Appends a printf-formatted line (at most 1023 characters) to `lines`; not part of the listing.
  void add_instruction_to_assembler(const char* format, ...) __attribute__((format(printf, 2, 3)));

  void initEntLoop(TQelEntity* entity);
  void loopLOADExec(TQelEntity* entity);
  void loopLOADExecM(TQelEntity* entity, const t__record_values& record);
  void endLOADExec(TQelEntity* entity);
  // The writing of the entity's finished record; `withCode` adds its code variable.
  void setFlushInstructions(TQelEntity* entity, bool withCode);
  void resetCode(TQelEntity* entity);
  void writeChildPointer(TQelEntity* entity);
  void writeChildLastPointer(TQelEntity* entity);

  std::vector<TQelVariable*> variables;  // what the listing names
  std::vector<TQelEntity*> entities;
  std::vector<int64_t> code;             // the load program
  std::vector<std::string> lines;
  std::map<int64_t, std::string> labels;  // address -> label
  TQelDictionary* dictionary = nullptr;   // none of these is owned
  TQelDatasource* source = nullptr;
  TQelCreateMetadata* metadata = nullptr;
  int64_t bodyStart = 0;  // first and last address of the per-record part
  int64_t bodyEnd = 0;

 private:
  int64_t here() const { return static_cast<int64_t>(code.size()); }
  void label(int64_t address, std::string text) { labels[address] = std::move(text); }
  // ON_FIRST_REC, the flush of the finished record, and the start of the new one (RESET_CODE,
  // WRITE_CODE, WRITE_PTR, RAO_PTR).
  void recordStart(TQelEntity* entity);
  // The load of one variable; `anyRecord` loads it whatever its record type (one record type).
  void loadVariable(TQelEntity* entity, TQelVariable* variable, bool anyRecord, const std::string& record);
  void loadExtras(TQelEntity* entity);
  // A record begins in a line of `record`: the variables read from the lines of the other
  // record types are not applicable until such a line comes (DATASET_LDVAR of TQelAbsentField),
  // and those read from an ancestor's line load it.
  void clearOtherRecords(TQelEntity* entity, const std::string& record);

  const t__record_values* recordNamed(const std::string& name) const;  // without regard to case
  // Whether lines of `record` name records of `entity`: they hold its code's item, or, for an
  // entity without a code, they are of its recType.
  bool names(TQelEntity* entity, const t__record_values& record) const;
  // Finds the entity whose records the lines of each record type are (owners_) and the
  // variables that read an ancestor's line (lineOwners_), refusing those that read the lines of
  // no record of their entity or above it, or of another entity's records.
  void placeLines();
  // The entity whose records the lines of `record` are; null when no variable reads them.
  TQelEntity* ownerOf(const t__record_values& record) const;
  // The field a variable reading the line of `owner`, an entity above its own, is loaded from.
  TQelDatasourceField* lineField(TQelVariable* variable, TQelEntity* owner);

  std::vector<t__record_values> recordValues_;
  std::vector<TQelEntity*> owners_;                   // by record type index (placeLines)
  std::map<TQelVariable*, TQelEntity*> lineOwners_;  // variable -> the ancestor whose line it reads
  std::vector<std::unique_ptr<TQelDatasourceField>> lineFields_;
};
