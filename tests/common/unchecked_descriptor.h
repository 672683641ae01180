#pragma once
// Descriptors that opening refuses (two variables, or two entities, of one name), which no save
// writes, made for the tests of what readers and tools do with one.
#include <memory>

#include "foundation/dictionary.h"
#include "foundation/staged_files.h"
#include "storage/qxdb.h"
#include "storage/tsfx_dictionary.h"

namespace qel::test {

// Writes the descriptor of `dictionary` over its own file as the dictionary now describes it,
// without the merge that refuses such names.
inline void saveUnchecked(const std::shared_ptr<TQelDictionary>& dictionary) {
  TQelStagedFiles staged;
  qel::saveDictionaryTsfx(std::dynamic_pointer_cast<TQelDictionaryTsfx>(dictionary), dictionary->fileName(), {},
                          &staged);
  staged.commit();
}

}  // namespace qel::test
