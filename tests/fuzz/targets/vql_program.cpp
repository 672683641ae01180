// VQL programs: the input is the program text, compiled against the small census's dictionary
// (a fresh one each time: a program may change its dictionary). The compilation goes as far as
// the compiler's passes go; what a successful one hands over is deleted with it.
#include "compiler/vql_compiler.h"
#include "foundation/dictionary.h"
#include "foundation/dictionary_io.h"
#include "foundation/errors_listener.h"
#include "foundation/output.h"
#include "fuzz_support.h"
#include "tabulation/define.h"

namespace {

// Deletes the products a compilation handed over (none after a failed one).
struct Products {
  TQelVqlCompiler& compiler;
  ~Products() {
    for (auto* output : compiler.outputs()) delete output;
    for (auto* define : compiler.defines()) delete define;
  }
};

}  // namespace

QEL_FUZZ_TARGET(vql_program) {
  auto dictionary = qel::readDictionary(qel::fuzz::census().dicx.string(), nullptr, true);
  TQelVqlErrorsListenerImpl errors;
  TQelVqlCompiler compiler(&errors);
  Products products{compiler};
  compiler.compileText(dictionary.get(), std::string(input));
}
