#pragma once
// The run definition with what the compiler makes of its filter, its selection of areas and its
// weight.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "foundation/rundef.h"
#include "storage/compiled_expression.h"

class TQelSelection;
class TQelVariable;

// RUNDEF WEIGHT: the weight of every TABLE and DEFINE that has no WEIGHT of its own, applied to
// each as that object's own WEIGHT option would be. Source codes are those of the TABLE option.
struct TQelRunDefWeight {
  int32_t source = 0;                // 1 a variable, 3 a number, 4 the SDC variable (SDCVAR)
  std::string name;                  // the operand as written; "sdc" for SDCVAR
  TQelVariable* variable = nullptr;  // source 1 (integer or real); not owned
  double value = -1.0;               // source 3; -1 otherwise
};

class TQelRunDefInternal : public TQelRunDef {
 public:
  TQelRunDefInternal();
  ~TQelRunDefInternal() override;

  TVqlQelExpressionCompiled filterCode;     // RUNDEF FILTER (boolean); empty without one
  TVqlQelExpressionCompiled selectionCode;  // inline RUNDEF SELECTION (boolean); empty otherwise
  std::shared_ptr<TQelSelection> selection;  // the run's areas, from a file or the inline expression
  std::optional<TQelRunDefWeight> weight;    // RUNDEF WEIGHT; absent without one
};
