#include "execution/stat_process.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "execution/instruction_set.h"
#include "foundation/error_codes.h"
#include "foundation/exception.h"
#include "foundation/log.h"
#include "foundation/utils.h"
#include "storage/classic_entity.h"
#include "tabulation/arealist.h"
#include "tabulation/define.h"
#include "tabulation/distribution.h"
#include "tabulation/gini.h"
#include "tabulation/output_internal.h"
#include "tabulation/postprocess.h"
#include "tabulation/quantiles.h"
#include "tabulation/stats.h"
#include "tabulation/tablist.h"
#include "tabulation/tabop.h"

// --- progress ---

namespace {

int32_t clampToInt32(double value) {
  if (!(value > static_cast<double>(INT32_MIN))) return std::isnan(value) ? 0 : INT32_MIN;
  if (value >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  return static_cast<int32_t>(value);
}

int64_t clampToInt64(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 9223372036854775807.0) return INT64_MAX;
  if (value <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(value);
}

}  // namespace

void InitCounters(stat_runtime_info& info, int64_t total) {
  info.start = info.last = std::chrono::steady_clock::now();
  info.stop = false;
  info.records = 0;
  info.percent = 0;
  info.elapsed = 0;
  info.expected = 0;
  if (total < 1) {
    info.total = 1;
    info.step = 0;
    info.percentPerRecord = 100.0;
  } else {
    info.total = total;
    info.step = total / 100;
    info.percentPerRecord = 100.0 / static_cast<double>(total);
  }
  info.firstEvent = true;
}

bool FireProcessEvent(stat_runtime_info& info, int64_t records, void* userData) {
  info.records = records;
  if (!info.listener) return false;
  if (info.firstEvent) {
    info.firstEvent = false;
    return false;
  }
  const auto now = std::chrono::steady_clock::now();
  const double done = static_cast<double>(records) * info.percentPerRecord;  // percent of the records
  info.percent = clampToInt32(done);
  info.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - info.start).count();
  info.expected = done > 0 ? clampToInt64(static_cast<double>(info.elapsed) * 100.0 / done) : 0;
  info.last = now;
  info.stop = info.listener(userData, clampToInt32(static_cast<double>(info.expected)),
                            clampToInt32(static_cast<double>(info.elapsed)), info.percent, nullptr);
  return info.stop;
}

// --- the machine ---

namespace {

constexpr int kValueSlots = 1024;
constexpr int kReturnSlots = 128;
constexpr size_t kInlineText = 511;  // bytes of a text kept in its slot; a longer one lives beside it

enum SlotTag : int32_t { TAG_NUMBER = 0, TAG_TEXT = 1, TAG_OUTPUT = 2 };

// One value: numbers are a tag and a double; the bytes of a text are in the stack's buffers.
struct Slot {
  int32_t tag;
  union {
    double number;
    TQelOutputInternal* output;
  };
  size_t length;  // bytes of a text
};

// The stacks of one run, on the heap (hosts' worker threads may have small stacks). A text of
// up to 511 bytes is kept, NUL-terminated, in its slot's buffer; a longer one whole in the
// slot's long text, whose capacity stays from record to record.
struct Stacks {
  Slot slots[kValueSlots];
  char texts[kValueSlots][kInlineText + 1];
  std::string longTexts[kValueSlots];
  const int64_t* returns[kReturnSlots];
};

// What a run opened and has not closed yet, released newest first when the run ends in any
// way, so that an error or a cancellation leaves no file open and no DEFINE held.
class RunResources {
 public:
  enum Kind { ENTITY, VARIABLE, DEFINE };
  ~RunResources() { release(false); }

  void opened(Kind kind, void* object) { open_.push_back({kind, object}); }
  // The last open entry of the object is forgotten (the caller closes it).
  void closing(Kind kind, void* object) {
    for (auto it = open_.rbegin(); it != open_.rend(); ++it)
      if (it->kind == kind && it->object == object) {
        open_.erase(std::next(it).base());
        return;
      }
  }
  // Closes what is still open. Every entry is tried; with `rethrow` the first failure is thrown
  // afterwards, otherwise failures are logged.
  void release(bool rethrow) {
    std::exception_ptr first;
    while (!open_.empty()) {
      const Entry entry = open_.back();
      open_.pop_back();
      try {
        switch (entry.kind) {
          case ENTITY: static_cast<TQelEntity*>(entry.object)->close(); break;
          case VARIABLE: static_cast<TQelVariableInternal*>(entry.object)->endRead(); break;
          case DEFINE: static_cast<TQelDefine*>(entry.object)->destroy(); break;
        }
      } catch (const std::exception& e) {
        if (!first) first = std::current_exception();
        qel::log::error("STATP release: {}", e.what());
      } catch (...) {
        if (!first) first = std::current_exception();
      }
    }
    if (rethrow && first) std::rethrow_exception(first);
  }

 private:
  struct Entry {
    Kind kind;
    void* object;
  };
  std::vector<Entry> open_;
};

// Operands are object addresses stored in the code words.
inline TQelEntityInternal* entityAt(int64_t word) {
  return static_cast<TQelEntityInternal*>(reinterpret_cast<TQelEntity*>(word));
}
inline TQelVariableInternal* variableAt(int64_t word) {
  return static_cast<TQelVariableInternal*>(reinterpret_cast<TQelVariable*>(word));
}
inline TQelDefine* defineAt(int64_t word) { return reinterpret_cast<TQelDefine*>(word); }
inline TQelDistribution* distributionAt(int64_t word) { return reinterpret_cast<TQelDistribution*>(word); }
inline TQelArealist* arealistAt(int64_t word) { return reinterpret_cast<TQelArealist*>(word); }
inline TQelOutputInternal* outputAt(int64_t word) {
  return static_cast<TQelOutputInternal*>(reinterpret_cast<TQelOutput*>(word));
}

// The remainder of a and b truncated to 32-bit integers, with the sign of a. A divisor of 0,
// an operand outside the 32-bit range (or NaN) and the overflowing INT32_MIN MOD -1 give NaN.
double modulo(double a, double b) {
  constexpr double low = -2147483649.0, high = 2147483648.0;
  if (!(a > low && a < high && b > low && b < high)) return std::numeric_limits<double>::quiet_NaN();
  const auto x = static_cast<int32_t>(a);
  const auto y = static_cast<int32_t>(b);
  if (y == 0 || (x == INT32_MIN && y == -1)) return std::numeric_limits<double>::quiet_NaN();
  return static_cast<double>(x % y);
}

enum class OutputOp { ADD, SUBS, MULT, DIV };

const std::vector<TSymbolData> kNoConstants;

class Machine {
 public:
  Machine(TQelStatProcess& owner, const int64_t* code, const std::vector<TSymbolData>& constants, Stacks& stacks,
          stat_runtime_info& progress, RunResources& resources, int64_t topPopulation)
      : owner_(owner),
        code_(code),
        constants_(constants),
        st_(stacks),
        progress_(progress),
        resources_(resources),
        top_(static_cast<TQelEntityInternal*>(owner.topEntity)),
        topPopulation_(topPopulation),
        selection_(owner.selection.get()) {}

  // Runs from word 0 until STOPRUN; true when the listener cancelled the run.
  bool execute();

 private:
  // --- failures (cold) ---
  int64_t address(const int64_t* ip) const { return ip - code_; }
  [[noreturn, gnu::cold, gnu::noinline]] void runtimeError(const int64_t* ip, const std::string& what) const {
    throw qel::exception(qel::SE_0900, qel::formatError(qel::SE_0900, fmt::format("{} at address {}", what,
                                                                                   address(ip))));
  }
  [[noreturn, gnu::cold, gnu::noinline]] void invalidInstruction(const int64_t* ip) const {
    throw std::runtime_error(fmt::format("Invalid instruction code={} at address {}", *ip, address(ip)));
  }
  [[noreturn, gnu::cold, gnu::noinline]] void overflow(const int64_t* ip) const {
    runtimeError(ip, fmt::format("value stack overflow: {} holds more than {} values", qel::instructionSet()[*ip],
                                 kValueSlots));
  }
  [[noreturn, gnu::cold, gnu::noinline]] void underflow(const int64_t* ip) const {
    runtimeError(ip, fmt::format("value stack underflow: {} finds too few values", qel::instructionSet()[*ip]));
  }
  [[noreturn, gnu::cold, gnu::noinline]] void wrongValue(const int64_t* ip, const char* expected) const {
    runtimeError(ip, fmt::format("{} needs {} on the value stack", qel::instructionSet()[*ip], expected));
  }

  // --- slots ---
  void setNumber(int i, double value) {
    st_.slots[i].tag = TAG_NUMBER;
    st_.slots[i].number = value;
  }
  // The text of slot i, for reading or changing in place.
  char* textData(int i) { return st_.slots[i].length <= kInlineText ? st_.texts[i] : st_.longTexts[i].data(); }
  std::string_view text(int i, const int64_t* ip) {
    if (st_.slots[i].tag != TAG_TEXT) [[unlikely]]
      wrongValue(ip, "a text");
    return {textData(i), st_.slots[i].length};
  }
  // Bytes that may lie in the slot's own text (the result of trimming or cutting it).
  void setText(int i, const char* bytes, size_t length) {
    if (length <= kInlineText) {
      std::memmove(st_.texts[i], bytes, length);
      st_.texts[i][length] = 0;
    } else {
      st_.longTexts[i].assign(bytes, length);
    }
    st_.slots[i].tag = TAG_TEXT;
    st_.slots[i].length = length;
  }
  // Appends bytes from outside the slot.
  void appendText(int i, const char* bytes, size_t length) {
    const size_t had = st_.slots[i].length;
    const size_t total = had + length;
    if (total <= kInlineText) {
      std::memcpy(st_.texts[i] + had, bytes, length);
      st_.texts[i][total] = 0;
    } else {
      std::string& whole = st_.longTexts[i];
      if (had <= kInlineText) whole.assign(st_.texts[i], had);
      whole.append(bytes, length);
    }
    st_.slots[i].length = total;
  }
  void setOutput(int i, TQelOutputInternal* output) {
    st_.slots[i].tag = TAG_OUTPUT;
    st_.slots[i].output = output;
  }

  // --- value instructions that are not a line or two ---
  void load(TQelVariableInternal* variable, int i) {
    switch (variable->type()) {
      case VT_INTEGER:
      case VT_BOOLEAN:
        setNumber(i, static_cast<double>(variable->asInteger()));
        break;
      case VT_REAL:
        setNumber(i, variable->asReal());
        break;
      default: {
        const char* value = variable->asString();
        if (!value) value = "";
        setText(i, value, std::strlen(value));
      }
    }
  }
  void store(TQelVariableInternal* variable, int i, const int64_t* ip) {
    switch (variable->type()) {
      case VT_INTEGER:
        variable->setAsInteger(qel::truncateToInt64(st_.slots[i].number));
        break;
      case VT_REAL:
        variable->setAsReal(st_.slots[i].number);
        break;
      case VT_STRING:
        text(i, ip);  // checks the tag; the text is NUL-terminated in either form
        variable->setAsString(textData(i));
        break;
      case VT_BOOLEAN:
        variable->setAsInteger(qel::truncateToInt64(st_.slots[i].number) != 0 ? 1 : 0);
        break;
      default:
        break;
    }
  }
  void loadConstant(int64_t k, int i) {
    const TSymbolData& constant = constants_.at(static_cast<size_t>(k));
    if (const double* real = std::get_if<double>(&constant.value))
      setNumber(i, *real);
    else if (const int64_t* integer = std::get_if<int64_t>(&constant.value))
      setNumber(i, static_cast<double>(*integer));
    else {
      const std::string& value = std::get<std::string>(constant.value);
      setText(i, value.data(), value.size());
    }
  }
  // The text of a variable's current value, as its value variant would print it.
  void appendValue(TQelVariableInternal* variable, int i) {
    switch (variable->type()) {
      case VT_NONE:
        throw qel::exception(fmt::format("Invalid variable type {}", static_cast<int>(variable->type())));
      case VT_INTEGER:
      case VT_BOOLEAN: {
        fmt::format_int digits(static_cast<int64_t>(variable->asInteger()));
        appendText(i, digits.data(), digits.size());
        break;
      }
      case VT_REAL: {
        char buffer[400];
        const auto end = fmt::format_to_n(buffer, sizeof buffer, "{:.6f}", variable->asReal());
        appendText(i, buffer, std::min(end.size, sizeof buffer));
        break;
      }
      case VT_STRING: {
        const char* value = variable->asString();
        if (value) appendText(i, value, std::strlen(value));
        break;
      }
      default:
        appendText(i, "0", 1);  // a type number above 4 reads as the integer 0
    }
  }
  void concat(const int64_t* ip, int i) {
    setText(i, "", 0);
    const int64_t n = ip[1];
    for (int64_t j = 0; j < n; ++j) appendValue(variableAt(ip[2 + j]), i);
  }
  void trimText(int i, const int64_t* ip, std::string_view (*trim)(std::string_view)) {
    const std::string_view kept = trim(text(i, ip));
    setText(i, kept.data(), kept.size());
  }
  void position(int64_t k, int i, const int64_t* ip) {
    const std::string& searched = std::get<std::string>(constants_.at(static_cast<size_t>(k)).value);
    const size_t found = text(i, ip).find(searched);
    setNumber(i, found == std::string_view::npos ? 0.0 : static_cast<double>(found + 1));
  }
  void substring(int64_t start, int64_t size, int i, const int64_t* ip) {
    // A start beyond the end throws the standard out-of-range error.
    const std::string_view part = text(i, ip).substr(static_cast<size_t>(start - 1), static_cast<size_t>(size));
    setText(i, part.data(), part.size());
  }
  void roundedText(int i) {
    const double value = st_.slots[i].number;
    const auto end = fmt::format_to_n(st_.texts[i], kInlineText, "{:.0f}", value);
    if (end.size <= kInlineText) {
      st_.texts[i][end.size] = 0;
      st_.slots[i].tag = TAG_TEXT;
      st_.slots[i].length = end.size;
    } else {
      const std::string whole = fmt::format("{:.0f}", value);
      setText(i, whole.data(), whole.size());
    }
  }
  void fixedText(int i) {
    const double value = st_.slots[i].number;
    const int n = std::snprintf(st_.texts[i], kInlineText + 1, "%f", value);
    if (n >= 0 && static_cast<size_t>(n) <= kInlineText) {
      st_.slots[i].tag = TAG_TEXT;
      st_.slots[i].length = static_cast<size_t>(n);
    } else {
      std::string whole(static_cast<size_t>(n) + 1, '\0');
      std::snprintf(whole.data(), whole.size(), "%f", value);
      setText(i, whole.data(), static_cast<size_t>(n));
    }
  }
  // Read as std::stod reads: leading blanks skipped, the longest number read, the rest ignored.
  void number(int i, const int64_t* ip) {
    text(i, ip);
    const char* begin = textData(i);
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(begin, &end);
    if (end == begin) throw std::invalid_argument("stod");
    if (errno == ERANGE) throw std::out_of_range("stod");
    setNumber(i, value);
  }

  // --- outputs (post-run blocks only) ---
  // Hands a new output to the interpreter's list; deleted if that fails.
  TQelOutputInternal* keep(TQelOutputInternal* output) {
    std::shared_ptr<TQelOutputInternal> held(output);
    owner_.sharedOutputs.push_back(held);
    return output;
  }
  bool madeDuringRun(TQelOutputInternal* output) const {
    return std::any_of(owner_.sharedOutputs.begin(), owner_.sharedOutputs.end(),
                       [output](const auto& held) { return held.get() == output; });
  }
  [[gnu::noinline]] void outputBinary(OutputOp op, int top, const int64_t* ip) {
    using namespace qel::tabop;
    const Slot& a = st_.slots[top - 1];
    const Slot& b = st_.slots[top];
    TQelOutputInternal* result = nullptr;
    if (a.tag == TAG_OUTPUT && b.tag == TAG_OUTPUT) {
      switch (op) {
        case OutputOp::ADD: result = add_outputs(a.output, b.output); break;
        case OutputOp::SUBS: result = sub_outputs(a.output, b.output); break;
        case OutputOp::MULT: result = mul_outputs(a.output, b.output); break;
        case OutputOp::DIV: result = div_outputs(a.output, b.output); break;
      }
    } else if (a.tag == TAG_OUTPUT && b.tag == TAG_NUMBER) {
      switch (op) {
        case OutputOp::ADD: result = add_outputs(a.output, b.number); break;
        case OutputOp::SUBS: result = sub_outputs(a.output, b.number); break;
        case OutputOp::MULT: result = mul_outputs(a.output, b.number); break;
        case OutputOp::DIV: result = div_outputs(a.output, b.number); break;
      }
    } else if (a.tag == TAG_NUMBER && b.tag == TAG_OUTPUT) {
      switch (op) {
        case OutputOp::ADD: result = add_outputs(b.output, a.number); break;
        case OutputOp::SUBS: result = sub_outputs(a.number, b.output); break;
        case OutputOp::MULT: result = mul_outputs(a.number, b.output); break;
        case OutputOp::DIV: result = div_outputs(a.number, b.output); break;
      }
    } else if (a.tag == TAG_NUMBER && b.tag == TAG_NUMBER) {
      double value = 0;
      switch (op) {
        case OutputOp::ADD: value = a.number + b.number; break;
        case OutputOp::SUBS: value = a.number - b.number; break;
        case OutputOp::MULT: value = a.number * b.number; break;
        case OutputOp::DIV: value = a.number / b.number; break;
      }
      result = TQelOutputInternal::newOutput_0d(owner_.dictionary, value);
    } else {
      wrongValue(ip, "outputs or numbers");
    }
    setOutput(top - 1, keep(result));
  }
  // Unary minus and ABS: cell by cell for an output; a number (TOTAL, SUM) stays a number.
  [[gnu::noinline]] void outputUnary(bool negate, int top, const int64_t* ip) {
    Slot& a = st_.slots[top];
    if (a.tag == TAG_OUTPUT)
      setOutput(top, keep(negate ? qel::tabop::vector_op_outputs(a.output, [](double x) { return -x; })
                                 : qel::tabop::abs_output(a.output)));
    else if (a.tag == TAG_NUMBER)
      a.number = negate ? -a.number : std::fabs(a.number);
    else
      wrongValue(ip, "an output or a number");
  }
  [[gnu::noinline]] void outputZeroD(int top, const int64_t* ip) {
    Slot& a = st_.slots[top];
    if (a.tag == TAG_NUMBER)
      setOutput(top, keep(TQelOutputInternal::newOutput_0d(owner_.dictionary, a.number)));
    else if (a.tag != TAG_OUTPUT)
      wrongValue(ip, "a number");
  }
  // The TABOP output takes over the table of the result. An output of the program itself (the
  // whole expression is one output name) is copied first, so that it keeps its own table.
  [[gnu::noinline]] void tabop(TQelOutputInternal* target, int top, const int64_t* ip) {
    const Slot& a = st_.slots[top];
    TQelOutputInternal* result = nullptr;
    if (a.tag == TAG_OUTPUT)
      result = madeDuringRun(a.output) ? a.output : keep(a.output->clone());
    else if (a.tag == TAG_NUMBER)
      result = keep(TQelOutputInternal::newOutput_0d(owner_.dictionary, a.number));
    else
      wrongValue(ip, "an output");
    qel::tabop::copy_tab_op(target, result);
  }

  // --- progress (cold) ---
  // The record counter passed the threshold: moves it on and fires an event; true to stop.
  [[gnu::noinline]] bool progressEvent() {
    threshold_ = std::min(threshold_ + progress_.step, progress_.total - 1);
    return FireProcessEvent(progress_, records_, owner_.userData);
  }

  TQelStatProcess& owner_;
  const int64_t* code_;
  const std::vector<TSymbolData>& constants_;
  Stacks& st_;
  stat_runtime_info& progress_;
  RunResources& resources_;
  TQelEntityInternal* top_;
  int64_t topPopulation_;
  TQelSelection* selection_;  // null without a selection
  int64_t records_ = 0;       // records read, of every entity
  int64_t threshold_ = 0;     // the next progress event comes when records_ passes it
};

// Dispatch is a table of handler addresses generated from the instruction list, indexed by
// code; every handler advances by its own instruction's length (from the same list) or jumps.
bool Machine::execute() {
  static const void* const handlers[] = {
#define QEL_HANDLER(name, code, nargs, meaning) &&op_##name,
      QEL_INSTRUCTIONS(QEL_HANDLER)
#undef QEL_HANDLER
  };
  static_assert(std::size(handlers) == QEL_INSTRUCTION_COUNT);

  const int64_t* ip = code_;
  int top = -1;                 // index of the top value; -1 when the stack is empty
  int returns = 0;              // entries on the return stack
  Slot* const slots = st_.slots;

#define DISPATCH()                                                              \
  do {                                                                          \
    const int64_t op = *ip;                                                     \
    if (static_cast<uint64_t>(op) >= uint64_t{QEL_INSTRUCTION_COUNT}) [[unlikely]] \
      invalidInstruction(ip);                                                   \
    goto* handlers[op];                                                         \
  } while (0)
#define NEXT(name)                         \
  do {                                     \
    ip += qel::instructionWords(name);     \
    DISPATCH();                            \
  } while (0)
#define JUMP(target)      \
  do {                    \
    ip = code_ + (target); \
    DISPATCH();           \
  } while (0)
  // Values an instruction takes from the stack, and room for one it pushes.
#define NEED(n) \
  if (top < (n) - 1) [[unlikely]] underflow(ip)
#define ROOM() \
  if (top >= kValueSlots - 1) [[unlikely]] overflow(ip)
#define BINARY(name, expression)        \
  op_##name : {                         \
    NEED(2);                            \
    const double a = slots[top - 1].number; \
    const double b = slots[top].number; \
    setNumber(--top, (expression));     \
    NEXT(name);                         \
  }
#define UNARY(name, expression)          \
  op_##name : {                          \
    NEED(1);                             \
    const double a = slots[top].number;  \
    setNumber(top, (expression));        \
    NEXT(name);                          \
  }

  DISPATCH();

  // --- control ---
op_NOOP:
  NEXT(NOOP);
op_JMP:
  JUMP(ip[1]);
op_CALL_SUBROUTINE:
  if (returns >= kReturnSlots) [[unlikely]]
    runtimeError(ip, fmt::format("subroutine calls nested deeper than {}", kReturnSlots));
  st_.returns[returns++] = ip + qel::instructionWords(CALL_SUBROUTINE);
  JUMP(ip[1]);
op_RETURN:
  if (returns == 0) [[unlikely]]
    runtimeError(ip, "RETURN without a subroutine call");
  ip = st_.returns[--returns];
  DISPATCH();
op_JMP_ON_FALSE:
  NEED(1);
  if (slots[top--].number == 0) JUMP(ip[1]);  // a NaN is not 0
  NEXT(JMP_ON_FALSE);
op_JMP_ON_INVALID:
  if (variableAt(ip[1])->state() != VS_VALID) JUMP(ip[2]);
  NEXT(JMP_ON_INVALID);
op_JMP_ON_MISSING:
  if (variableAt(ip[1])->state() == VS_MISSING) JUMP(ip[2]);
  NEXT(JMP_ON_MISSING);
op_JMP_ON_NOTAPP:
  if (variableAt(ip[1])->state() == VS_NOTAPP) JUMP(ip[2]);
  NEXT(JMP_ON_NOTAPP);
op_RESET:
  top_->resetSlots(0, topPopulation_, 0);
  NEXT(RESET);
op_STOPRUN:
  return false;

  // --- entities and variables ---
op_OPEN_VAR_FILE: {
  TQelVariableInternal* variable = variableAt(ip[1]);
  variable->beginRead();
  resources_.opened(RunResources::VARIABLE, variable);
  NEXT(OPEN_VAR_FILE);
}
op_CLOSE_VAR_FILE: {
  TQelVariableInternal* variable = variableAt(ip[1]);
  resources_.closing(RunResources::VARIABLE, variable);
  variable->endRead();
  NEXT(CLOSE_VAR_FILE);
}
op_OPEN_ENTITY_FILE: {
  TQelEntityInternal* entity = entityAt(ip[1]);
  entity->open();
  resources_.opened(RunResources::ENTITY, static_cast<TQelEntity*>(entity));
  NEXT(OPEN_ENTITY_FILE);
}
op_CLOSE_ENTITY_FILE: {
  TQelEntityInternal* entity = entityAt(ip[1]);
  resources_.closing(RunResources::ENTITY, static_cast<TQelEntity*>(entity));
  entity->close();
  NEXT(CLOSE_ENTITY_FILE);
}
op_INIT_ENT_LOOP:
op_INIT_ENTSEL_LOOP:
  // Both codes limit the child to the records of the parent's current record.
  if (ip[1] != 0) entityAt(ip[2])->getStartEndSlot(entityAt(ip[1]));
  NEXT(INIT_ENT_LOOP);
op_READ_NEXT_ENTALL:
  if (!entityAt(ip[1])->readNext()) JUMP(ip[2]);
  if (++records_ > threshold_) [[unlikely]] {
    if (progressEvent()) return true;
  }
  NEXT(READ_NEXT_ENTALL);
op_INIT_BIN_LOOP:
  variableAt(ip[2])->initReadLoop(entityAt(ip[1])->slot());
  NEXT(INIT_BIN_LOOP);
op_READ_VAR:
  variableAt(ip[1])->read();
  NEXT(READ_VAR);
op_MOVE_CODE:
  entityAt(ip[1])->moveCode();
  NEXT(MOVE_CODE);
op_CHECK_SELECTION: {
  TQelEntityInternal* entity = entityAt(ip[1]);
  if (selection_ && !selection_->hasArea(entity, entity->currentCode())) JUMP(ip[2]);
  NEXT(CHECK_SELECTION);
}
op_RESET_SELECTION:
  variableAt(ip[1])->resetSelection();
  NEXT(RESET_SELECTION);

  // --- tables and area lists ---
op_TAB_EXTENDED:
  distributionAt(ip[1])->tabulate();
  NEXT(TAB_EXTENDED);
op_TAB_EXTENDED_STRING:
  distributionAt(ip[1])->tabulateString();
  NEXT(TAB_EXTENDED_STRING);
op_TAB_EXTENDED_DOUBLE:
  distributionAt(ip[1])->tabulateDouble();
  NEXT(TAB_EXTENDED_DOUBLE);
op_INIT_OUT_AREALIST:
  arealistAt(ip[1])->init();
  NEXT(INIT_OUT_AREALIST);
op_OUT_AREALIST:
  arealistAt(ip[1])->tabulate();
  NEXT(OUT_AREALIST);

  // --- DEFINE variables ---
op_INIT_DEFINE: {
  TQelDefine* define = defineAt(ip[1]);
  define->init();
  resources_.opened(RunResources::DEFINE, define);
  NEXT(INIT_DEFINE);
}
op_DESTROY_DEFINE: {
  TQelDefine* define = defineAt(ip[1]);
  resources_.closing(RunResources::DEFINE, define);
  define->destroy();
  NEXT(DESTROY_DEFINE);
}
op_RESET_DEFINE:
  defineAt(ip[1])->reset();
  NEXT(RESET_DEFINE);
op_COMPUTE_DEFINE:
  defineAt(ip[1])->calculate();
  NEXT(COMPUTE_DEFINE);
op_CHECK_RANGE:
  defineAt(ip[1])->checkRange();
  NEXT(CHECK_RANGE);
op_SAVE_VARIABLE:
  defineAt(ip[1])->save();
  NEXT(SAVE_VARIABLE);
op_FINALIZE_DEFINE:
  defineAt(ip[1])->finalize();
  NEXT(FINALIZE_DEFINE);

  // --- values: constants and variables ---
op_LDXCL:
  ROOM();
  loadConstant(ip[1], ++top);
  NEXT(LDXCL);
op_LOAD_VARIABLE:
  ROOM();
  load(variableAt(ip[1]), ++top);
  NEXT(LOAD_VARIABLE);
op_STORE_VARIABLE:
  NEED(1);
  store(variableAt(ip[1]), top, ip);
  --top;
  NEXT(STORE_VARIABLE);
op_MISSING:
  ROOM();
  setNumber(++top, variableAt(ip[1])->state() == VS_MISSING ? 1.0 : 0.0);
  NEXT(MISSING);
op_NOTAPP:
  ROOM();
  setNumber(++top, variableAt(ip[1])->state() == VS_NOTAPP ? 1.0 : 0.0);
  NEXT(NOTAPP);

  // --- values: arithmetic, comparisons and logic on numbers ---
  BINARY(ADD, a + b)
  BINARY(SUBS, a - b)
  BINARY(MULT, a * b)
  BINARY(DIV, a / b)
  BINARY(EXP, std::pow(a, b))
  BINARY(MOD, modulo(a, b))
  BINARY(LT, a < b ? 1.0 : 0.0)
  BINARY(GT, a > b ? 1.0 : 0.0)
  BINARY(LE, a <= b ? 1.0 : 0.0)
  BINARY(GE, a >= b ? 1.0 : 0.0)
  BINARY(EQ, a == b ? 1.0 : 0.0)
  BINARY(NE, a == b ? 0.0 : 1.0)
  BINARY(AND, a != 0 && b != 0 ? 1.0 : 0.0)  // a NaN counts as true
  BINARY(OR, a != 0 || b != 0 ? 1.0 : 0.0)
  UNARY(SUBS1, -a)
  UNARY(NOT, a == 0 ? 1.0 : 0.0)
  UNARY(ABS, std::fabs(a))
  UNARY(LN, std::log(a))
  UNARY(LOG, std::log10(a))
  UNARY(SQRT, std::sqrt(a))
op_CMPCODE:
  NEXT(CMPCODE);  // the compound code is not computed: nothing is pushed
op_VALBOOL:
  NEED(1);
  slots[top].tag = TAG_NUMBER;
  NEXT(VALBOOL);

  // --- values: texts, changed in place ---
op_EQ_STR:
op_NE_STR: {
  NEED(2);
  const bool equal = qel::stricmp(text(top - 1, ip), text(top, ip));
  const bool wanted = *ip == EQ_STR;
  setNumber(--top, equal == wanted ? 1.0 : 0.0);
  NEXT(EQ_STR);
}
op_LENGTH:
  NEED(1);
  setNumber(top, static_cast<double>(text(top, ip).size()));
  NEXT(LENGTH);
op_LOWER:
  NEED(1);
  text(top, ip);
  qel::toLower(textData(top), slots[top].length);
  NEXT(LOWER);
op_UPPER:
  NEED(1);
  text(top, ip);
  qel::toUpper(textData(top), slots[top].length);
  NEXT(UPPER);
op_LTRIM:
  NEED(1);
  trimText(top, ip, qel::trimLeftView);
  NEXT(LTRIM);
op_RTRIM:
  NEED(1);
  trimText(top, ip, qel::trimRightView);
  NEXT(RTRIM);
op_TRIM:
  NEED(1);
  trimText(top, ip, qel::trimView);
  NEXT(TRIM);
op_POS:
  NEED(1);
  position(ip[1], top, ip);
  NEXT(POS);
op_SUBSTR:
  NEED(1);
  substring(ip[1], ip[2], top, ip);
  NEXT(SUBSTR);
op_CONCAT:
  ROOM();
  concat(ip, ++top);
  ip += 2 + ip[1];
  DISPATCH();
op_STRI:
  NEED(1);
  roundedText(top);
  NEXT(STRI);
op_STRD:
  NEED(1);
  fixedText(top);
  NEXT(STRD);
op_VAL:
  NEED(1);
  number(top, ip);
  NEXT(VAL);

  // --- post-run blocks ---
op_TABSDC:
  outputAt(ip[1])->postProcessSdc();
  NEXT(TABSDC);
op_TABOP:
  NEED(1);
  tabop(outputAt(ip[1]), top, ip);
  --top;
  NEXT(TABOP);
op_TABLIST:
  qel::tabop::tab_list(outputAt(ip[1]));
  NEXT(TABLIST);
op_TABSTATS:
  qel::stats::tab_stats(outputAt(ip[1]));
  NEXT(TABSTATS);
op_TABQUANTILE:
  qel::quantiles::tab_quantiles(outputAt(ip[1]));
  NEXT(TABQUANTILE);
op_TABGINI:
  qel::gini::tab_gini(outputAt(ip[1]));
  NEXT(TABGINI);

  // --- values: outputs (TABOP expressions) ---
op_OUTPUT_LOAD:
  ROOM();
  setOutput(++top, outputAt(ip[1]));
  NEXT(OUTPUT_LOAD);
op_OUTPUT_TOTAL:
  ROOM();
  setNumber(top + 1, outputAt(ip[1])->total());
  ++top;
  NEXT(OUTPUT_TOTAL);
op_OUTPUT_SUM:
  ROOM();
  setNumber(top + 1, outputAt(ip[1])->sum());
  ++top;
  NEXT(OUTPUT_SUM);
op_OUTPUT_ADD:
  NEED(2);
  outputBinary(OutputOp::ADD, top--, ip);
  NEXT(OUTPUT_ADD);
op_OUTPUT_SUBS:
  NEED(2);
  outputBinary(OutputOp::SUBS, top--, ip);
  NEXT(OUTPUT_SUBS);
op_OUTPUT_MULT:
  NEED(2);
  outputBinary(OutputOp::MULT, top--, ip);
  NEXT(OUTPUT_MULT);
op_OUTPUT_DIV:
  NEED(2);
  outputBinary(OutputOp::DIV, top--, ip);
  NEXT(OUTPUT_DIV);
op_OUTPUT_SUNB1:
  NEED(1);
  outputUnary(true, top, ip);
  NEXT(OUTPUT_SUNB1);
op_OUTPUT_ABS:
  NEED(1);
  outputUnary(false, top, ip);
  NEXT(OUTPUT_ABS);
op_OUTPUT_0D:
  NEED(1);
  outputZeroD(top, ip);
  NEXT(OUTPUT_0D);

  // The codes of the database-creation load program have no handler here.
op_OPEN_SOURCE:
op_INIT_ENTITY:
op_OPEN_VARFILE:
op_SAVE_INIT:
op_WRITE_PTR:
op_DATASET_RDSRC:
op_ON_EOF_GOTO:
op_ON_RECTYPE:
op_CLOSE_SOURCE:
op_ENDPOINT:
op_DATASET_LOADENTCODE:
op_CHECK_SEQUENCE:
op_LOAD_ENTCODECOMPUTE:
op_ON_SAME_CODE:
op_ON_FIRST_REC:
op_WRITE_CODE:
op_RAO_PTR:
op_DATASET_LDVAR:
op_SDC_LDVAR:
op_CMP_LDVAR:
op_WRITEVARIABLE:
op_LOOKUP_LDVAR:
op_OPEN_LOOKUP:
op_RESET_CODE:
op_CLOSE_ENT:
op_SAVE_COMMIT:
op_CLOSE_VAR:
  invalidInstruction(ip);

#undef UNARY
#undef BINARY
#undef ROOM
#undef NEED
#undef JUMP
#undef NEXT
#undef DISPATCH
}

}  // namespace

// --- the interpreter ---

TQelStatProcess::TQelStatProcess(TQelDictionary* dictionary, TQelSession* session)
    : dictionary(dictionary), session(session) {}

TQelStatProcess::~TQelStatProcess() = default;

bool TQelStatProcess::run(const int64_t* code, const std::vector<TSymbolData>* constants) {
  qel::log::debug(false, "STATP initializing");
  cancelled_ = false;
  if (!topEntity || !code) throw qel::exception(qel::SE_0900, qel::formatError(qel::SE_0900, "no program to run"));
  auto stacks = std::make_unique<Stacks>();  // zeroed
  RunResources resources;

  topEntity->open();
  resources.opened(RunResources::ENTITY, topEntity);
  const int64_t total = topEntity->getActivePopulation(true);
  const int64_t population = topEntity->getPopulation(false);
  static_cast<TQelEntityInternal*>(topEntity)->resetSlots(0, population, 0);
  stat_runtime_info progress;
  progress.listener = listener;
  InitCounters(progress, total);

  qel::log::debug(false, "STATP run");
  Machine machine(*this, code, constants ? *constants : kNoConstants, *stacks, progress, resources, population);
  if (machine.execute()) {
    cancelled_ = true;
    resources.release(true);
    qel::log::info(false, "STATP run cancelled after {} of {} records", progress.records, progress.total);
    return false;
  }
  qel::log::debug(false, "STATP postProcess");
  postProcess();
  resources.release(true);  // the top entity, and whatever the program left open
  qel::log::debug(false, "STATP end run");
  return true;
}

void TQelStatProcess::postProcess() {
  if (outputs) internaloutputs_postprocess(outputs);
}
