#pragma once
// Looking into one entity data file without opening its database: the schema listing and the
// CSV export of chosen columns.
#include <string>

class TQelEntity;

namespace qel {

// One line per column of the file's Arrow schema: "{name}: {type} not null" (the last word
// left out, the blank kept, for a nullable column). The file is opened with the engine's key.
std::string dumpSchema(const std::string& file);
// The same for the entity's data file.
std::string dumpSchema(TQelEntity* entity);

// Writes columns of the data file `file` as CSV to `output` (replaced on success only; through a
// link, the file it leads to; a device or a FIFO written in place; a folder refused), in the
// file's column order, with a header line. `key` is the footer key as Base64 text. `columns`
// is "--all--" or column names separated by commas or blanks, each matching a whole column
// name without regard to ASCII case; a name that matches no column throws the invalid-column
// error. Every failure is thrown and leaves `output` as it was: what refuses the file or the
// columns named (a file that does not open or read, a name of no column) as
// qel::datasource_exception, an output that cannot be written (not made, a full disk, a failed
// close, a move that fails) as qel::unwritten_exception naming it and the reason.
void entityToCvs(const std::string& key, const std::string& file, const std::string& output,
                 const std::string& columns);
// The same for the entity's data file.
void entityToCvs(const std::string& key, TQelEntity* entity, const std::string& output, const std::string& columns);

}  // namespace qel
