#pragma once
// One compiled expression of a program (value type, postfix code, what it reads) and one entry
// of the program's shared constants table, to which code refers by index.
#include <cstdint>
#include <set>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

class TQelEntity;
class TQelVariable;

// kind 1 integer (TRUE/FALSE as 1/0), 2 real, 3 text; the value holds the matching alternative.
struct TSymbolData {
  int32_t kind = 0;
  std::variant<int64_t, double, std::string> value;
};

struct TVqlQelExpressionCompiled {
  int32_t valueType = 0;          // 0 invalid, 1 integer, 2 real, 3 string, 4 boolean
  std::vector<int64_t> code;      // instruction codes followed by their operands
  std::set<TQelEntity*> entities;    // read by the expression; not owned
  std::set<TQelVariable*> variables;  // read by the expression; not owned
  TQelEntity* lowestEntity = nullptr;  // deepest entity read; null when no variable is read

  TVqlQelExpressionCompiled() = default;
  TVqlQelExpressionCompiled(const TVqlQelExpressionCompiled&) = default;
  TVqlQelExpressionCompiled& operator=(const TVqlQelExpressionCompiled&) = default;
  // The source is left as no expression: empty code and sets.
  TVqlQelExpressionCompiled(TVqlQelExpressionCompiled&& other) noexcept { *this = std::move(other); }
  TVqlQelExpressionCompiled& operator=(TVqlQelExpressionCompiled&& other) noexcept {
    if (this == &other) return *this;
    valueType = other.valueType;
    code = std::move(other.code);
    entities = std::move(other.entities);
    variables = std::move(other.variables);
    lowestEntity = other.lowestEntity;
    other.code.clear();
    other.entities.clear();
    other.variables.clear();
    other.valueType = 0;
    other.lowestEntity = nullptr;
    return *this;
  }

  // Appends each argument as one code word: instruction codes (enumerations) by their number,
  // integers unchanged.
  template <typename... Args>
  void insert_binary(Args... args) {
    static_assert(((std::is_enum_v<Args> || std::is_integral_v<Args>) && ...),
                  "code words are instruction codes or integers");
    (code.push_back(static_cast<int64_t>(args)), ...);
  }

  // No code stands for no expression at all.
  bool empty() const { return code.empty(); }
};
