// JSON dictionaries: the input is the dictionary text. It is opened as a ".json" file (checked
// against the dictionary schema) and walked; when it opens, the same text also becomes the
// dictionary of the small census's descriptor, so that the entities and variables it describes
// meet the census's data files, and that database is walked too.
#include "dictionary.pb.h"
#include "foundation/dictionary.h"
#include "foundation/dictionary_io.h"
#include "fuzz_support.h"
#include "storage/qxdb.h"

namespace {

const qel::qxdb::Qxdb& censusDescriptor() {
  static const qel::qxdb::Qxdb message = [] {
    qel::qxdb::Qxdb m;
    qel::readDescriptor(qel::fuzz::census().qxdb.string(), m);
    return m;
  }();
  return message;
}

}  // namespace

QEL_FUZZ_TARGET(json_dictionary) {
  const auto& census = qel::fuzz::census();
  const auto json = census.parquetFolder / "fuzz.json";
  qel::fuzz::ReplacedFile file(json, input);
  _validation_context context;
  auto dictionary = qel::readDictionary(json.string(), &context, true);
  if (!dictionary) return;
  // Its entities name no data files: the walk ends at the first one it opens.
  qel::fuzz::attempt([&] { qel::fuzz::walkDictionary(*dictionary); });

  qel::qxdb::Qxdb message = censusDescriptor();
  message.set_dictionary(std::string(input));
  qel::fuzz::ReplacedFile descriptor(census.qxdb);
  qel::write_proto(census.qxdb.string(), message);
  auto withData = qel::readDictionary(census.qxdb.string(), nullptr, true);
  qel::fuzz::walkDictionary(*withData);
}
