#pragma once
// Database creation: turns a Parquet-based dictionary whose metadata names a data source (see
// creation_metadata.h) into a database, following a creation-info record (creation_info.h).
// The data source is read once by the load program (create_assembler.h, stat_create.h), which
// writes one Parquet data file per entity; then the descriptor is written and a report of the
// counts is returned.
//
// All or nothing: every file is written under a temporary name and renamed into place only
// when the whole database is complete. A failure or a cancellation removes what was written,
// writes no descriptor and throws (a cancellation as qel::exception "Canceled"): the output
// folder is left as it was.
#include <memory>

#include "tools/stat_create.h"

class TQelDataset;
class TQelDictionary;
class TQelDatabaseCreationInfo;

namespace qel {

// Creates the database. The dictionary must be Parquet-based (read from a JSON dictionary);
// it keeps the active flags, the SDC and cmpcode variables and the runtime data the creation
// gave it. `progress` is called about once per hundredth of the source with `userData`; a true
// answer cancels; the last report of a creation that ends well says 100. The inputs that
// cannot be created as they are refused with qel::datasource_exception, before anything is
// read: a bad database name, a missing output folder, an entity or variable of the creation
// info that the dictionary lacks (SE_0101, SE_0100), an entity that cannot be created (not
// virtual yet not generated, or below a virtual entity), a text code variable without a size,
// creation metadata that is not read (not JSON of its shape, an unknown data-source type), a
// dictionary or variable the data source cannot read as it means, a recType that names no record
// type of a source that has them or an entity without a code variable that names none, or that
// names, for such an entity, another's recType or a record that another entity's variables
// read and its own do not, a variable that reads the lines of another entity's records (see
// TQelCreateAssembler), a missing source file (SE_0025); while the source is read:
// a line that cannot be read (see TCSProDatasource), a value that is no number, codes out of
// sequence or of another length, a line whose ids name a record that has ended, a second line
// of one record type for a record, a line taken by position with no record to go to, or a
// line that begins a record below an entity that has begun none in the records its ids name (see
// TQelStatCreate), a lookup file that cannot be read; each names the line or the file. A file
// that cannot be written (a full disk, a failed close, a lock that cannot be taken) is refused
// with qel::unwritten_exception naming it and the reason. Other failures (the engine's own) stay
// qel::exception or the library's. An empty `progress` asks for no progress.
std::shared_ptr<TQelDataset> createDictionary(std::shared_ptr<TQelDictionary> dictionary,
                                              std::shared_ptr<TQelDatabaseCreationInfo> info,
                                              TQelCreateListener progress, void* userData);

}  // namespace qel

// The report of a finished creation: one row per active entity ("num" n, "ent_var" its name,
// "total" its records, "file" its data file or "<virtual>", "sdc"/"cmpcode" 1 when asked for),
// each followed by one row per active variable ("num" "n_k", "ent_var" two blanks and its
// name, "total"/"na"/"mv" the values written by state). A virtual entity's counts are null.
std::shared_ptr<TQelDataset> createReport(std::shared_ptr<TQelDictionary> dictionary);
