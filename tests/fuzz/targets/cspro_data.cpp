// CSPro data files: the input is the data file of the CSPro creation fixture, loaded through
// its dictionary into a new database (every line cut into its record type's items, codes
// checked for sequence, lookups applied), which is then walked.
#include "fuzz_support.h"

QEL_FUZZ_TARGET(cspro_data) {
  qel::fuzz::ReplacedFile file(qel::fuzz::cspro().dat, input);
  qel::fuzz::createAndWalk();
}
