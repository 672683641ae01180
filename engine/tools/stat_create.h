#pragma once
// The load-program interpreter: runs the program of TQelCreateAssembler over a data source
// and, through the Parquet entity and variable writers, fills the new database's data files.
// One instruction per proces_addr call, dispatched by one switch; operands are read straight
// from the program words. Progress is reported about once per hundredth of the source.
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "foundation/datasource.h"
#include "storage/creation_types.h"

class TQelDictionary;
class TQelEntity;
class TQelVariable;
class TQelStatCreate;

// The creation's progress callback: (user data, expected total ms, elapsed ms, percent done,
// null); true asks the run to stop.
using TQelCreateListener = std::function<bool(void*, int, int, int, void*)>;

// Progress of one run. Positions and totals are 64-bit: sources of more than 2 GiB report.
struct stat_create_runtime_info {
  bool lastAnswer = false;  // the callback's last answer
  int64_t total = 0;
  bool firstReport = true;  // the first due report is swallowed
  double percentUnit = 0;   // percent per position unit
  std::chrono::steady_clock::time_point start;
  std::chrono::steady_clock::time_point lastReport;
  int64_t position = 0;
  int64_t step = 0;
  int32_t percentage = 0;
  int32_t elapsed = 0;   // ms
  int32_t expected = 0;  // estimated total duration, ms
  TQelCreateListener callback;
  TQelStatCreate* owner = nullptr;
  int64_t next = 0;   // the next report is due past this position
  int64_t limit = 0;
};

// The field of a record type that has no line in the entity record yet: a record-start block
// loads it (DATASET_LDVAR) into each variable read from the lines of another record type, so
// that a record without such a line keeps no value of the record before. Its value is not
// applicable; a text variable gets the empty text, not applicable too.
class TQelAbsentField final : public TQelDatasourceField {
 public:
  static TQelAbsentField* instance();
  std::string name() override { return "<absent>"; }
  bool isNull() const override { return true; }
  int64_t asInteger() override { return 0; }
  double asReal() override { return 0; }
  std::string asString() override { return {}; }
  bool isNotApp() const override { return true; }
  bool isMissing() const override { return false; }

 private:
  TQelAbsentField() : TQelDatasourceField(nullptr) {}
};

// An item that the records of an entity read from the line of an ancestor's record (a member
// reading its household's housing line), loaded as each of their records begins; the ancestor
// takes lines of that type as its own records' (not as its records' beginnings). The source's
// item keeps the values of the last line of its type, which is the ancestor's current record's
// when that record has had its line: until then the item is not applicable (a text empty), and
// the ancestor's runtime data notes the read, so that its line coming later is refused.
class TQelOwnerLineField final : public TQelDatasourceField {
 public:
  // `type` is a record type that `ancestor` takes (its lines' index among the source's).
  TQelOwnerLineField(TQelDatasourceField* item, TQelCreateEntityRuntimeData* ancestor, int64_t type,
                     const TQelVariable* reader)
      : TQelDatasourceField(item->owner()), item_(item), ancestor_(ancestor), type_(type), reader_(reader) {}
  std::string name() override { return item_->name(); }
  bool isNull() const override { return !present(); }
  int64_t asInteger() override { return item_->asInteger(); }
  double asReal() override { return item_->asReal(); }
  std::string asString() override { return present() ? item_->asString() : std::string(); }
  void asText(std::string& out) override {
    if (present())
      item_->asText(out);
    else
      out.clear();
  }
  bool isNotApp() const override { return !present() || item_->isNotApp(); }
  bool isMissing() const override { return item_->isMissing(); }

 private:
  bool present() const;

  TQelDatasourceField* item_;  // none of these is owned
  TQelCreateEntityRuntimeData* ancestor_;
  int64_t type_;
  const TQelVariable* reader_;
};

// Sets the progress state up for a source of `total` positions.
void InitCreateCounters(stat_create_runtime_info& info, int64_t total);
// One report at `position`: calls the callback (when set) and keeps its answer.
void FireCreateEvent(stat_create_runtime_info& info, int64_t position, void* userData);
// The last report of a run that ended well: 100 percent, unless no report was due or the last
// one said 100 already. Its answer is ignored.
void FireCreateFinalEvent(stat_create_runtime_info& info, void* userData);

class TQelStatCreate : public TQelPushDatasource {
 public:
  // The disclosure-control values come from a generator seeded from the system's random
  // source: every creation draws different values.
  TQelStatCreate(TQelDictionary* dictionary, TQelDatasource* source);
  virtual ~TQelStatCreate();

  // Opens the source's data file (one that cannot be opened throws SE_0025) and runs the
  // program until STOPRUN or a stop answer of the callback. A failure leaves at once: nothing
  // is closed here. A failure stored by a push source is thrown at the end. A run that ends
  // well reports 100 percent last. The data it refuses (a missing field, codes of another
  // length (in characters) or out of sequence (as their variable's type), lines of a record
  // apart, a record's line after records below it read its items, a line taken by position
  // before any record it could go to, a lookup value that is no number or a lookup not
  // declared) throws qel::datasource_exception; a broken program qel::exception.
  void run(const int64_t* program, const std::string& file);
  // Executes the instruction at `address` and moves it on; the code executed, or STOPRUN (74)
  // when the run must end.
  int64_t proces_addr(int64_t& address);
  // Updates the progress from the source position; the callback's last answer.
  bool notificar_proceso();
  // Push sources: runs the per-record part for the current record; false after a failure.
  bool processData() override;
  std::exception_ptr exception() override { return failure_; }

  // True when the callback asked the run to stop (the end block did not run).
  bool cancelled() const { return info_.lastAnswer; }
  const stat_create_runtime_info& progress() const { return info_; }

  TQelCreateListener listener;
  void* userData = nullptr;
  int64_t bodyStart = 0;  // first and last address of the per-record part
  int64_t bodyEnd = 0;

 private:
  [[gnu::always_inline]] int64_t step(int64_t& address);
  double nextRandom();
  // Refuses the current line, which ON_SAME_CODE found for a record that has ended, or as a
  // second line of its type for a record: `what` with the entity's name and the record's ids.
  [[noreturn, gnu::cold]] void misplaced(TQelEntity* entity, const char* what);
  // Refuses the current line of a type that `entity` takes, which came after records below its
  // record read the items of that line (TQelOwnerLineField); where they are a coded entity's, the
  // message says how that entity would take such lines as its own, by position.
  [[noreturn, gnu::cold]] void lateLine(TQelEntity* entity);
  // Refuses the current line of a type that `entity` takes, for what noteLine or placeLine
  // found: a second or late line, or, taken by position, no record of the entity begun in its
  // parent's current record.
  [[noreturn, gnu::cold]] void refuseLine(TQelEntity* entity, TQelCreateEntityRuntimeData::Line line);
  // Refuses the current line, whose code of `entity` is below the one before (CHECK_SEQUENCE).
  [[noreturn, gnu::cold]] void outOfOrder(TQelEntity* entity);

  TQelDictionary* dictionary_;  // not owned
  TQelDatasource* source_;      // not owned
  const int64_t* program_ = nullptr;
  std::string file_;
  stat_create_runtime_info info_;
  int32_t entityCounter_ = 0;
  std::mt19937 generator_;
  std::exception_ptr failure_;
  std::string scratch_;  // compound codes, reused
  int64_t lineType_ = 0;  // the record type (index) of the current line; 0 with one record type
};
