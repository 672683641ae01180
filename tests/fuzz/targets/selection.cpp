// Selection files: the input is the selection file, read over the small census's classic
// dictionary. The selection is then listed, asked about every area it holds, activated, and the
// census walked under it as a run walks it.
#include "foundation/dictionary.h"
#include "foundation/dictionary_io.h"
#include "foundation/entity.h"
#include "foundation/session.h"
#include "fuzz_support.h"

QEL_FUZZ_TARGET(selection) {
  const auto& census = qel::fuzz::census();
  const auto path = qel::fuzz::workFolder() / "selection.json";
  qel::fuzz::ReplacedFile file(path, input);
  auto dictionary = qel::readDictionary(census.dicx.string(), nullptr, true);
  std::shared_ptr<TQelSelection> selection;
  if (!qel::fuzz::attempt([&] { selection = qel::loadSelection(dictionary.get(), path.string()); })) return;
  (void)selection->info();
  (void)selection->label();
  dictionary->forEachEntity([&](TQelEntity* entity) {
    if (!selection->containEntity(entity)) return;
    for (const auto& [code, named] : selection->areas(entity)) {
      (void)selection->hasArea(entity, code);
      (void)selection->hasArea(entity->name(), code + "0");
    }
  });
  selection->activate();
  qel::fuzz::walkDictionary(*dictionary, selection.get());
}
