// Creation-info files: the input is the file. It is read as a host reads it, with a
// validation context and without, from the CSPro fixture's folder, so that the source file it
// names by a relative path ("census.dat") is the fixture's data file; what it asks for is then
// created from the CSPro fixture: its entity settings (record types, variables, sequence
// checks, SDC and compound-code columns) and database name, but always into the fixture's
// output folder and from the fixture's data file, so that nothing is written or read elsewhere.
#include "foundation/exception.h"
#include "fuzz_support.h"
#include "tools/creation_info.h"
#include "storage/creation_types.h"

QEL_FUZZ_TARGET(creation_info) {
  const auto& fixture = qel::fuzz::cspro();
  const auto path = qel::fuzz::workFolder() / "creation_info.json";
  qel::fuzz::ReplacedFile file(path, input);
  qel::fuzz::attempt([&] {
    qel::fuzz::InFolder here(fixture.folder);
    _validation_context context;
    (void)qel::readCreationInfo(path.string(), &context);
  });
  std::shared_ptr<TQelDatabaseCreationInfo> info;
  if (!qel::fuzz::attempt([&] { info = qel::parseCreationInfo(std::string(input), nullptr); })) return;
  info->database.folder = fixture.out.string();
  info->database.sourceFile = fixture.dat.string();
  qel::fuzz::createAndWalk(info);
}
