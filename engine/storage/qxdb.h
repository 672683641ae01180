#pragma once
// Database descriptors (".qxdb"): the four bytes "QXDB" and the descriptor message (the JSON
// dictionary, the password, the engine version, one record per entity data file), sealed with
// the engine key. Protobuf headers stay out: the message type is only named here.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/exception.h"

class TQelDictionary;
class TQelDictionaryTsfx;
class TQelStagedFiles;

namespace qel {
namespace qxdb {
class Qxdb;
}

// Opens a descriptor: the dictionary named after the path, its file name the path made
// absolute, its data files in the message's folder (the descriptor's own when empty; a relative
// folder is taken from the working folder, once, here). Populations outside 0..2^31-1 throw.
// A protected database opens only through the
// password provider (asked with the descriptor's file name), whose answer must match exactly.
// Empty when the JSON dictionary is refused and a context was given. With `owned` false the
// pointer never deletes the dictionary.
std::shared_ptr<TQelDictionary> readDictionaryTsfx(const std::string& path, _validation_context* context, bool owned);
// Writes the descriptor of a database just created, at createdDescriptorPath, from the creation
// request the dictionary carries and the data files its entities wrote.
void createDictionaryTsfx(std::shared_ptr<TQelDictionaryTsfx> dictionary);
// The descriptor a creation into `folder` of the database `name` writes: "{folder}/{name}.qxdb",
// the name in lower case.
std::string createdDescriptorPath(const std::string& folder, const std::string& name);
// Writes the dictionary again (at its own file name when `path` is empty), keeping the
// password, folder and entity records of the descriptor it was opened from; a dictionary that
// was not opened from one gets a fresh descriptor. `digests` (by lower-case entity name)
// replace the fingerprints of rewritten data files in the entity records. Under the lock of
// `path` (dictionaryLockPath), replaced whole; saved over its own file, it writes the dictionary
// stored there now with its own saved variables put in (mergeSavedVariables, judging them by
// savedOwnership): what others saved, and columns consolidated since, stay. With `staged`, the
// caller's, who holds the lock of `path`: it is written into the temporary `staged` holds for
// it (TQelStagedFiles::stage), without a lock or merge. The warnings of the save: each
// saved variable the merge left out (TQelDroppedSave::text), and a folder that keeps no file
// locks. A descriptor whose dictionary can no longer be read is not written over (thrown); a
// place that cannot take the file (a folder there, one that cannot be written) and anything at
// `path` that is no regular file (a FIFO, a device) throw qel::unwritten_exception naming it.
std::vector<std::string> saveDictionaryTsfx(std::shared_ptr<TQelDictionaryTsfx> dictionary, const std::string& path,
                                            const std::map<std::string, std::string>& digests = {},
                                            TQelStagedFiles* staged = nullptr);
// The message of a descriptor file (no password asked). "Invalid magic bytes!!" for a file that
// is not a descriptor; a message that does not decode throws qel::exception. A file that cannot
// be read, or is no regular file (a FIFO there is never waited on), throws
// qel::datasource_exception "file [{path}] cannot be read: {reason}".
void readDescriptor(const std::string& path, qxdb::Qxdb& message);
// The same for the bytes of the descriptor file `path`, read by the caller.
void parseDescriptor(const std::string& bytes, const std::string& path, qxdb::Qxdb& message);
// Stamps the engine version and writes the file, replaced whole, or with `staged` into the
// temporary it holds for `path` (staged now when it holds none), for the caller to commit; a
// file that cannot be written or closed throws qel::unwritten_exception naming `path`.
void write_proto(const std::string& path, qxdb::Qxdb& message, TQelStagedFiles* staged = nullptr);

}  // namespace qel
