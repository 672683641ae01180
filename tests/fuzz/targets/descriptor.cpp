// Database descriptors (".qxdb"): an input that starts with "QXDB" is the descriptor file as it
// is; any other is the descriptor message, sealed with the engine key as the engine seals it,
// so that what the fuzzer changes reaches the message's reader. It takes the place of the small
// census's descriptor, whose data files are there to read; the database is then checked for
// consistency, opened and walked.
#include "foundation/crypto.h"
#include "foundation/dictionary.h"
#include "foundation/dictionary_io.h"
#include "fuzz_support.h"
#include "tools/consistency.h"

QEL_FUZZ_TARGET(descriptor) {
  const auto& census = qel::fuzz::census();
  const std::string bytes =
      input.starts_with("QXDB") ? std::string(input) : "QXDB" + qel::encrypt(input, qel::engineKeyText());
  qel::fuzz::ReplacedFile file(census.qxdb, bytes);
  qel::fuzz::attempt([&] { qel::consistency(census.qxdb.string()); });
  _validation_context context;
  auto dictionary = qel::readDictionary(census.qxdb.string(), &context, true);
  if (dictionary) qel::fuzz::walkDictionary(*dictionary);
}
