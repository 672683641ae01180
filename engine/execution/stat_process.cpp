#include "execution/stat_process.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "foundation/instruction_set.h"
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
  // Percent of the records: multiplied before it is divided, so that the last record gives 100
  // exactly (records times the rounded 100 / total may fall short of it, and truncate to 99).
  const double done = static_cast<double>(records) * 100.0 / static_cast<double>(info.total);
  info.percent = clampToInt32(done);
  info.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - info.start).count();
  info.expected = done > 0 ? clampToInt64(static_cast<double>(info.elapsed) * 100.0 / done) : 0;
  info.last = now;
  info.stop = info.listener(userData, clampToInt32(static_cast<double>(info.expected)),
                            clampToInt32(static_cast<double>(info.elapsed)), info.percent, nullptr);
  return info.stop;
}

void FireFinalEvent(stat_runtime_info& info, void* userData) {
  if (!info.listener || info.firstEvent || info.percent >= 100) return;
  const auto now = std::chrono::steady_clock::now();
  info.percent = 100;
  info.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - info.start).count();
  info.expected = info.elapsed;
  info.last = now;
  const int32_t elapsed = clampToInt32(static_cast<double>(info.elapsed));
  (void)info.listener(userData, elapsed, elapsed, info.percent, nullptr);
}

// --- the machine ---

namespace {

constexpr int kValueSlots = 1024;
constexpr int kReturnSlots = 128;
constexpr size_t kInlineText = 511;  // bytes of a text kept in its slot; a longer one lives beside it
constexpr size_t kMaxText = UINT32_MAX;

enum SlotTag : int32_t { TAG_NUMBER = 0, TAG_TEXT = 1, TAG_OUTPUT = 2 };

// One value in 16 bytes. A text is a view: of its slot's own copy (NUL-terminated) or of a
// constant of the program, which lives as long as the run. Cutting a text (TRIM, SUBSTR) only
// narrows the view; the byte after a view is always readable, and a view whose next byte is not
// NUL is copied before it is handed on as a C text.
struct Slot {
  int32_t tag;
  uint32_t length;  // bytes of a text
  union {
    double number;
    TQelOutputInternal* output;
    const char* text;
  };
};

// The stacks of one run, on the heap (hosts' worker threads may have small stacks). Slot 0 lies
// below the first value: it is the top of the empty stack and never holds one. A slot's own
// text lives in its 512-byte buffer, or whole in its long text when it is longer than 511 bytes;
// the long text's capacity stays from record to record.
struct Stacks {
  Slot slots[kValueSlots + 1];
  char texts[kValueSlots + 1][kInlineText + 1];
  std::string longTexts[kValueSlots + 1];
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

inline void setNumber(Slot* s, double value) {
  s->tag = TAG_NUMBER;
  s->number = value;
}

inline void setOutput(Slot* s, TQelOutputInternal* output) {
  s->tag = TAG_OUTPUT;
  s->output = output;
}

inline std::string_view view(const Slot* s) { return {s->text, s->length}; }

// memcpy without a call for the short texts of most records.
inline void copyBytes(char* to, const char* from, size_t n) {
  if (n > 16) {
    std::memcpy(to, from, n);
  } else if (n >= 8) {
    uint64_t head, tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + n - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + n - 8, &tail, 8);
  } else if (n >= 4) {
    uint32_t head, tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + n - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + n - 4, &tail, 4);
  } else if (n > 0) {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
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
        selection_(owner.selection.get()) {
    // Constants as ready values: numbers, and texts that view the table's own bytes.
    constantSlots_.reserve(constants.size());
    for (const TSymbolData& constant : constants) {
      Slot s{};
      if (const double* real = std::get_if<double>(&constant.value)) {
        setNumber(&s, *real);
      } else if (const int64_t* integer = std::get_if<int64_t>(&constant.value)) {
        setNumber(&s, static_cast<double>(*integer));
      } else {
        const std::string& text = std::get<std::string>(constant.value);
        if (text.size() > kMaxText) runtimeError(code, "a text constant longer than 4 GB");
        s.tag = TAG_TEXT;
        s.length = static_cast<uint32_t>(text.size());
        s.text = text.c_str();
      }
      constantSlots_.push_back(s);
    }
  }

  // Runs from word 0 until STOPRUN; true when the listener cancelled the run.
  bool execute();

 private:
  // --- failures (cold) ---
  int64_t address(const int64_t* ip) const { return ip - code_; }
  static std::string mnemonic(const int64_t* ip) { return INSTRUCTION_TABLE.at(static_cast<emcOperation>(*ip)).name; }
  [[noreturn, gnu::cold, gnu::noinline]] void runtimeError(const int64_t* ip, const std::string& what) const {
    throw qel::exception(qel::SE_0900,
                         qel::formatError(qel::SE_0900, fmt::format("{} at address {}", what, address(ip))));
  }
  [[noreturn, gnu::cold, gnu::noinline]] void invalidInstruction(const int64_t* ip) const {
    throw std::runtime_error(fmt::format("Invalid instruction code={} at address {}", *ip, address(ip)));
  }
  [[noreturn, gnu::cold, gnu::noinline]] void overflow(const int64_t* ip) const {
    runtimeError(ip, fmt::format("value stack overflow: {} pushes beyond {} values", mnemonic(ip), kValueSlots));
  }
  [[noreturn, gnu::cold, gnu::noinline]] void underflow(const int64_t* ip) const {
    runtimeError(ip, fmt::format("value stack underflow: {} finds too few values", mnemonic(ip)));
  }
  [[noreturn, gnu::cold, gnu::noinline]] void wrongValue(const int64_t* ip, const char* expected) const {
    runtimeError(ip, fmt::format("{} needs {} on the value stack", mnemonic(ip), expected));
  }
  [[noreturn, gnu::cold, gnu::noinline]] void constantOutOfRange(const int64_t* ip) const {
    throw std::out_of_range(fmt::format("constant {} beyond the {} constants of the program (LDXCL at address {})",
                                        ip[1], constantSlots_.size(), address(ip)));
  }

  // --- texts ---
  size_t index(const Slot* s) const { return static_cast<size_t>(s - st_.slots); }
  // The slot, checked to hold a text.
  Slot* text(Slot* s, const int64_t* ip) const {
    if (s->tag != TAG_TEXT) [[unlikely]]
      wrongValue(ip, "a text");
    return s;
  }
  // Copies bytes from outside the slot into its own storage.
  [[gnu::always_inline]] void setText(Slot* s, const char* bytes, size_t length, const int64_t* ip) {
    if (length > kMaxText) [[unlikely]]
      runtimeError(ip, "a text longer than 4 GB");
    const size_t i = index(s);
    if (length <= kInlineText) {
      copyBytes(st_.texts[i], bytes, length);
      st_.texts[i][length] = 0;
      s->text = st_.texts[i];
    } else {
      st_.longTexts[i].assign(bytes, length);
      s->text = st_.longTexts[i].data();
    }
    s->tag = TAG_TEXT;
    s->length = static_cast<uint32_t>(length);
  }
  // Makes the slot's text its own copy, starting its storage and NUL-terminated; the view may
  // lie in that storage already.
  char* ownText(Slot* s) {
    const size_t i = index(s);
    const size_t length = s->length;
    char* own;
    if (length <= kInlineText) {
      own = st_.texts[i];
      if (s->text != own) std::memmove(own, s->text, length);
      own[length] = 0;
    } else {
      std::string& whole = st_.longTexts[i];
      if (s->text != whole.data())
        whole.assign(s->text, length);  // copes with a view into itself
      else
        whole.resize(length);
      own = whole.data();
    }
    s->text = own;
    return own;
  }
  // The text as a C text (a narrowed view is copied first).
  const char* cText(Slot* s) { return s->text[s->length] == 0 ? s->text : ownText(s); }
  // Appends bytes from outside the slot to its own text.
  void appendText(Slot* s, const char* bytes, size_t length, const int64_t* ip) {
    const size_t had = s->length;
    const size_t total = had + length;
    if (total > kMaxText) [[unlikely]]
      runtimeError(ip, "a text longer than 4 GB");
    const size_t i = index(s);
    if (total <= kInlineText) {
      std::memcpy(st_.texts[i] + had, bytes, length);
      st_.texts[i][total] = 0;
      s->text = st_.texts[i];
    } else {
      std::string& whole = st_.longTexts[i];
      if (had <= kInlineText) whole.assign(st_.texts[i], had);
      whole.append(bytes, length);
      s->text = whole.data();
    }
    s->length = static_cast<uint32_t>(total);
  }

  // --- value instructions that are not a line or two ---
  void load(TQelVariableInternal* variable, Slot* s, const int64_t* ip) {
    switch (variable->currentType()) {
      case VT_INTEGER:
      case VT_BOOLEAN:
        setNumber(s, static_cast<double>(variable->currentInteger()));
        break;
      case VT_REAL:
        setNumber(s, variable->currentReal());
        break;
      default: {
        const char* value = variable->currentText();
        if (!value) value = "";
        setText(s, value, std::strlen(value), ip);
      }
    }
  }
  void store(TQelVariableInternal* variable, Slot* s, const int64_t* ip) {
    switch (variable->type()) {
      // A number an integer cannot hold (NaN, out of range) is kept as it is: the DEFINE then
      // reads as missing (TQelDefine::state), never as some integer.
      case VT_INTEGER:
        if (qel::fitsInt64(s->number)) [[likely]]
          variable->setAsInteger(static_cast<int64_t>(s->number));
        else
          variable->setAsReal(s->number);
        break;
      case VT_REAL:
        variable->setAsReal(s->number);
        break;
      case VT_STRING:
        variable->setAsString(cText(text(s, ip)));
        break;
      case VT_BOOLEAN:  // true when the number truncates to non-zero; NaN is no truth value
        if (s->number == s->number) [[likely]]
          variable->setAsInteger(s->number >= 1.0 || s->number <= -1.0 ? 1 : 0);
        else
          variable->setAsReal(s->number);
        break;
      default:
        break;
    }
  }
  // The text of a variable's current value, as its value variant would print it.
  void appendValue(TQelVariableInternal* variable, Slot* s, const int64_t* ip) {
    switch (variable->type()) {
      case VT_NONE:
        throw qel::exception(fmt::format("Invalid variable type {}", static_cast<int>(variable->type())));
      case VT_INTEGER:
      case VT_BOOLEAN: {
        const fmt::format_int digits(static_cast<int64_t>(variable->asInteger()));
        appendText(s, digits.data(), digits.size(), ip);
        break;
      }
      case VT_REAL: {
        char buffer[400];  // the longest "{:.6f}" of a double has 317 bytes
        const auto end = fmt::format_to_n(buffer, sizeof buffer, "{:.6f}", variable->asReal());
        appendText(s, buffer, std::min(end.size, sizeof buffer), ip);
        break;
      }
      case VT_STRING: {
        const char* value = variable->asString();
        if (value) appendText(s, value, std::strlen(value), ip);
        break;
      }
      default:
        appendText(s, "0", 1, ip);  // a type number above 4 reads as the integer 0
    }
  }
  void concat(Slot* s, const int64_t* ip) {
    setText(s, "", 0, ip);
    const int64_t n = ip[1];
    for (int64_t j = 0; j < n; ++j) appendValue(variableAt(ip[2 + j]), s, ip);
  }
  // What lies inside the text from the 1-based `start`, `size` bytes at most (-1: the rest). A
  // start past the end (an empty value of a record) gives the empty text, never an error. Out
  // of line: inlined, it cost the record loop of programs without SUBSTR a few percent.
  [[gnu::noinline]] static std::string_view substring(std::string_view text, int64_t start, int64_t size) {
    const uint64_t offset = start > 1 ? static_cast<uint64_t>(start - 1) : 0;
    if (offset >= text.size()) return text.substr(text.size());
    return text.substr(offset, size < 0 ? std::string_view::npos : static_cast<size_t>(size));
  }
  static void narrow(Slot* s, std::string_view part) {
    s->text = part.data();
    s->length = static_cast<uint32_t>(part.size());
  }
  void position(Slot* s, const int64_t* ip) {
    const std::string& searched = std::get<std::string>(constants_.at(static_cast<size_t>(ip[1])).value);
    const size_t found = view(text(s, ip)).find(searched);
    setNumber(s, found == std::string_view::npos ? 0.0 : static_cast<double>(found + 1));
  }
  void roundedText(Slot* s, const int64_t* ip) {
    char buffer[400];  // the longest "{:.0f}" of a double has 310 bytes
    const auto end = fmt::format_to_n(buffer, sizeof buffer, "{:.0f}", s->number);
    setText(s, buffer, std::min(end.size, sizeof buffer), ip);
  }
  void fixedText(Slot* s, const int64_t* ip) {
    char buffer[400];  // the longest "%f" of a double has 317 bytes
    const int n = std::snprintf(buffer, sizeof buffer, "%f", s->number);
    setText(s, buffer, std::min(static_cast<size_t>(std::max(n, 0)), sizeof buffer - 1), ip);
  }
  // Read as std::stod reads: leading blanks skipped, the longest number read, the rest ignored.
  // A value of a record never ends the run: a text without a number (an empty one) gives NaN,
  // one beyond the double range the infinity or the tiny number that strtod gives.
  void number(Slot* s, const int64_t* ip) {
    const char* begin = cText(text(s, ip));
    char* end = nullptr;
    const double value = std::strtod(begin, &end);
    setNumber(s, end == begin ? std::numeric_limits<double>::quiet_NaN() : value);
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
  // a and b are the two top slots; the result replaces a.
  [[gnu::noinline]] void outputBinary(OutputOp op, Slot* a, const int64_t* ip) {
    using namespace qel::tabop;
    const Slot* b = a + 1;
    TQelOutputInternal* result = nullptr;
    if (a->tag == TAG_OUTPUT && b->tag == TAG_OUTPUT) {
      switch (op) {
        case OutputOp::ADD: result = add_outputs(a->output, b->output); break;
        case OutputOp::SUBS: result = sub_outputs(a->output, b->output); break;
        case OutputOp::MULT: result = mul_outputs(a->output, b->output); break;
        case OutputOp::DIV: result = div_outputs(a->output, b->output); break;
      }
    } else if (a->tag == TAG_OUTPUT && b->tag == TAG_NUMBER) {
      switch (op) {
        case OutputOp::ADD: result = add_outputs(a->output, b->number); break;
        case OutputOp::SUBS: result = sub_outputs(a->output, b->number); break;
        case OutputOp::MULT: result = mul_outputs(a->output, b->number); break;
        case OutputOp::DIV: result = div_outputs(a->output, b->number); break;
      }
    } else if (a->tag == TAG_NUMBER && b->tag == TAG_OUTPUT) {
      switch (op) {
        case OutputOp::ADD: result = add_outputs(b->output, a->number); break;
        case OutputOp::SUBS: result = sub_outputs(a->number, b->output); break;
        case OutputOp::MULT: result = mul_outputs(a->number, b->output); break;
        case OutputOp::DIV: result = div_outputs(a->number, b->output); break;
      }
    } else if (a->tag == TAG_NUMBER && b->tag == TAG_NUMBER) {
      double value = 0;
      switch (op) {
        case OutputOp::ADD: value = a->number + b->number; break;
        case OutputOp::SUBS: value = a->number - b->number; break;
        case OutputOp::MULT: value = a->number * b->number; break;
        case OutputOp::DIV: value = a->number / b->number; break;
      }
      result = TQelOutputInternal::newOutput_0d(owner_.dictionary, value);
    } else {
      wrongValue(ip, "outputs or numbers");
    }
    setOutput(a, keep(result));
  }
  // Unary minus and ABS: cell by cell for an output; a number (TOTAL, SUM) stays a number.
  [[gnu::noinline]] void outputUnary(bool negate, Slot* a, const int64_t* ip) {
    if (a->tag == TAG_OUTPUT)
      setOutput(a, keep(negate ? qel::tabop::vector_op_outputs(a->output, [](double x) { return -x; })
                               : qel::tabop::abs_output(a->output)));
    else if (a->tag == TAG_NUMBER)
      a->number = negate ? -a->number : std::fabs(a->number);
    else
      wrongValue(ip, "an output or a number");
  }
  [[gnu::noinline]] void outputZeroD(Slot* a, const int64_t* ip) {
    if (a->tag == TAG_NUMBER)
      setOutput(a, keep(TQelOutputInternal::newOutput_0d(owner_.dictionary, a->number)));
    else if (a->tag != TAG_OUTPUT)
      wrongValue(ip, "a number");
  }
  // The TABOP output takes over the table of the result. An output of the program itself (the
  // whole expression is one output name) is copied first, so that it keeps its own table.
  [[gnu::noinline]] void tabop(TQelOutputInternal* target, const Slot* a, const int64_t* ip) {
    TQelOutputInternal* result = nullptr;
    if (a->tag == TAG_OUTPUT)
      result = madeDuringRun(a->output) ? a->output : keep(a->output->clone());
    else if (a->tag == TAG_NUMBER)
      result = keep(TQelOutputInternal::newOutput_0d(owner_.dictionary, a->number));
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
  std::vector<Slot> constantSlots_;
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
// `sp` points at the top value; it stands on slot 0 when the stack is empty.
bool Machine::execute() {
  static const void* const handlers[] = {
#define QEL_HANDLER(name, code, nargs, meaning) &&op_##name,
      QEL_INSTRUCTIONS(QEL_HANDLER)
#undef QEL_HANDLER
  };
  static_assert(std::size(handlers) == QEL_INSTRUCTION_COUNT);

  const int64_t* const code = code_;
  const Slot* const constants = constantSlots_.data();
  const uint64_t constantCount = constantSlots_.size();
  Slot* const bottom = st_.slots + 1;            // the first value
  Slot* const last = st_.slots + kValueSlots;    // the 1024th value
  Slot* sp = st_.slots;
  const int64_t** const returnBottom = st_.returns;
  const int64_t** rp = st_.returns;  // the next free entry of the return stack
  const int64_t* ip = code;

#define DISPATCH()                                                                \
  do {                                                                            \
    const int64_t op = *ip;                                                       \
    if (static_cast<uint64_t>(op) >= uint64_t{QEL_INSTRUCTION_COUNT}) [[unlikely]] \
      invalidInstruction(ip);                                                     \
    goto* handlers[op];                                                           \
  } while (0)
#define NEXT(name)                     \
  do {                                 \
    ip += qel::instructionWords(name); \
    DISPATCH();                        \
  } while (0)
#define JUMP(target)         \
  do {                       \
    ip = code + (target);    \
    DISPATCH();              \
  } while (0)
  // Values an instruction takes from the stack, and room for one it pushes.
#define NEED(n) \
  if (sp < bottom + ((n) - 1)) [[unlikely]] underflow(ip)
#define ROOM() \
  if (sp >= last) [[unlikely]] overflow(ip)
#define BINARY(name, expression)      \
  op_##name : {                       \
    NEED(2);                          \
    const double a = sp[-1].number;   \
    const double b = sp[0].number;    \
    --sp;                             \
    setNumber(sp, (expression));      \
    NEXT(name);                       \
  }
#define UNARY(name, expression)       \
  op_##name : {                       \
    NEED(1);                          \
    const double a = sp->number;      \
    setNumber(sp, (expression));      \
    NEXT(name);                       \
  }

  DISPATCH();

  // --- control ---
op_NOOP:
  NEXT(NOOP);
op_JMP:
  JUMP(ip[1]);
op_CALL_SUBROUTINE:
  if (rp == returnBottom + kReturnSlots) [[unlikely]]
    runtimeError(ip, fmt::format("subroutine calls nested deeper than {}", kReturnSlots));
  *rp++ = ip + qel::instructionWords(CALL_SUBROUTINE);
  JUMP(ip[1]);
op_RETURN:
  if (rp == returnBottom) [[unlikely]]
    runtimeError(ip, "RETURN without a subroutine call");
  ip = *--rp;
  DISPATCH();
op_JMP_ON_FALSE:
  NEED(1);
  if ((sp--)->number == 0) JUMP(ip[1]);  // a NaN is not 0
  NEXT(JMP_ON_FALSE);
op_JMP_ON_INVALID:
  if (variableAt(ip[1])->currentState() != VS_VALID) JUMP(ip[2]);
  NEXT(JMP_ON_INVALID);
op_JMP_ON_MISSING:
  if (variableAt(ip[1])->currentState() == VS_MISSING) JUMP(ip[2]);
  NEXT(JMP_ON_MISSING);
op_JMP_ON_NOTAPP:
  if (variableAt(ip[1])->currentState() == VS_NOTAPP) JUMP(ip[2]);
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
  if (!entityAt(ip[1])->nextRecord()) JUMP(ip[2]);
  if (++records_ > threshold_) [[unlikely]] {
    if (progressEvent()) return true;
  }
  NEXT(READ_NEXT_ENTALL);
op_INIT_BIN_LOOP:
  variableAt(ip[2])->initReadLoop(entityAt(ip[1])->slot());
  NEXT(INIT_BIN_LOOP);
op_READ_VAR:
  variableAt(ip[1])->readAhead();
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
  if (static_cast<uint64_t>(ip[1]) >= constantCount) [[unlikely]]
    constantOutOfRange(ip);
  *++sp = constants[ip[1]];
  NEXT(LDXCL);
op_LOAD_VARIABLE:
  ROOM();
  load(variableAt(ip[1]), sp + 1, ip);
  ++sp;
  NEXT(LOAD_VARIABLE);
op_STORE_VARIABLE:
  NEED(1);
  store(variableAt(ip[1]), sp, ip);
  --sp;
  NEXT(STORE_VARIABLE);
op_MISSING:
  ROOM();
  setNumber(sp + 1, variableAt(ip[1])->currentState() == VS_MISSING ? 1.0 : 0.0);
  ++sp;
  NEXT(MISSING);
op_NOTAPP:
  ROOM();
  setNumber(sp + 1, variableAt(ip[1])->currentState() == VS_NOTAPP ? 1.0 : 0.0);
  ++sp;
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
  sp->tag = TAG_NUMBER;
  NEXT(VALBOOL);

  // --- values: texts; cutting narrows the view, case folding works in the slot's copy ---
op_EQ_STR:
op_NE_STR: {
  NEED(2);
  const bool equal = qel::stricmp(view(text(sp - 1, ip)), view(text(sp, ip)));
  const bool wanted = *ip == EQ_STR;
  --sp;
  setNumber(sp, equal == wanted ? 1.0 : 0.0);
  NEXT(EQ_STR);
}
op_LENGTH:
  NEED(1);
  setNumber(sp, static_cast<double>(text(sp, ip)->length));
  NEXT(LENGTH);
op_LOWER:
  NEED(1);
  text(sp, ip);
  qel::toLower(ownText(sp), sp->length);
  NEXT(LOWER);
op_UPPER:
  NEED(1);
  text(sp, ip);
  qel::toUpper(ownText(sp), sp->length);
  NEXT(UPPER);
op_LTRIM:
  NEED(1);
  narrow(sp, qel::trimLeftView(view(text(sp, ip))));
  NEXT(LTRIM);
op_RTRIM:
  NEED(1);
  narrow(sp, qel::trimRightView(view(text(sp, ip))));
  NEXT(RTRIM);
op_TRIM:
  NEED(1);
  narrow(sp, qel::trimView(view(text(sp, ip))));
  NEXT(TRIM);
op_POS:
  NEED(1);
  position(sp, ip);
  NEXT(POS);
op_SUBSTR:
  NEED(1);
  narrow(sp, substring(view(text(sp, ip)), ip[1], ip[2]));
  NEXT(SUBSTR);
op_CONCAT:
  ROOM();
  concat(sp + 1, ip);
  ++sp;
  ip += 2 + ip[1];
  DISPATCH();
op_STRI:
  NEED(1);
  roundedText(sp, ip);
  NEXT(STRI);
op_STRD:
  NEED(1);
  fixedText(sp, ip);
  NEXT(STRD);
op_VAL:
  NEED(1);
  number(sp, ip);
  NEXT(VAL);

  // --- post-run blocks ---
op_TABSDC:
  outputAt(ip[1])->postProcessSdc();
  NEXT(TABSDC);
op_TABOP:
  NEED(1);
  tabop(outputAt(ip[1]), sp, ip);
  --sp;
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
  setOutput(sp + 1, outputAt(ip[1]));
  ++sp;
  NEXT(OUTPUT_LOAD);
op_OUTPUT_TOTAL:
  ROOM();
  setNumber(sp + 1, outputAt(ip[1])->total());
  ++sp;
  NEXT(OUTPUT_TOTAL);
op_OUTPUT_SUM:
  ROOM();
  setNumber(sp + 1, outputAt(ip[1])->sum());
  ++sp;
  NEXT(OUTPUT_SUM);
op_OUTPUT_ADD:
  NEED(2);
  outputBinary(OutputOp::ADD, sp - 1, ip);
  --sp;
  NEXT(OUTPUT_ADD);
op_OUTPUT_SUBS:
  NEED(2);
  outputBinary(OutputOp::SUBS, sp - 1, ip);
  --sp;
  NEXT(OUTPUT_SUBS);
op_OUTPUT_MULT:
  NEED(2);
  outputBinary(OutputOp::MULT, sp - 1, ip);
  --sp;
  NEXT(OUTPUT_MULT);
op_OUTPUT_DIV:
  NEED(2);
  outputBinary(OutputOp::DIV, sp - 1, ip);
  --sp;
  NEXT(OUTPUT_DIV);
op_OUTPUT_SUNB1:
  NEED(1);
  outputUnary(true, sp, ip);
  NEXT(OUTPUT_SUNB1);
op_OUTPUT_ABS:
  NEED(1);
  outputUnary(false, sp, ip);
  NEXT(OUTPUT_ABS);
op_OUTPUT_0D:
  NEED(1);
  outputZeroD(sp, ip);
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
  int64_t total = topEntity->getActivePopulation(true);
  for (TQelEntity* entity : rereadEntities) total += entity->getPopulation(false);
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
  FireFinalEvent(progress, userData);
  qel::log::debug(false, "STATP postProcess");
  postProcess();
  resources.release(true);  // the top entity, and whatever the program left open
  qel::log::debug(false, "STATP end run");
  return true;
}

void TQelStatProcess::postProcess() {
  if (outputs) internaloutputs_postprocess(outputs);
}
