// VQL programs: the input is the program text, compiled by a session over the small census's
// dictionary (a fresh one each time: a program may change its dictionary), which also lays a
// compiled program out as its instruction list and lists it. The program is not run: its SAVE
// options would write files.
#include "foundation/dictionary.h"
#include "foundation/dictionary_io.h"
#include "foundation/errors_listener.h"
#include "foundation/session.h"
#include "fuzz_support.h"

QEL_FUZZ_PROGRAM_TARGET(vql_program) {
  auto dictionary = qel::readDictionary(qel::fuzz::census().dicx.string(), nullptr, true);
  TQelVqlErrorsListenerImpl errors;
  auto session = qel::makeDefaultSession(dictionary);
  session->setErrorListener(&errors);
  session->compileText(std::string(input));
  (void)session->lastAssembler();
}
