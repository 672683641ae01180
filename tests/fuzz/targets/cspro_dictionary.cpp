// CSPro data dictionaries (".dcf"): the input is the dictionary text of the CSPro creation
// fixture, which its data file is then loaded through: a database is created from it (every
// record of the data file cut by the dictionary's items) and the created database walked.
#include "fuzz_support.h"

QEL_FUZZ_TARGET(cspro_dictionary) {
  qel::fuzz::ReplacedFile file(qel::fuzz::cspro().dcf, input);
  qel::fuzz::createAndWalk();
}
