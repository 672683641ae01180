// XML dictionaries (".dicx"): the input is the dictionary text. It takes the place of the small
// census's dictionary, so that the pointer and variable files it names are there to read.
#include "foundation/dictionary.h"
#include "foundation/dictionary_io.h"
#include "fuzz_support.h"

QEL_FUZZ_TARGET(xml_dictionary) {
  const auto& census = qel::fuzz::census();
  qel::fuzz::ReplacedFile file(census.dicx, input);
  auto dictionary = qel::readDictionary(census.dicx.string(), nullptr, true);
  qel::fuzz::walkDictionary(*dictionary);
}
