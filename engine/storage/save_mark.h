#pragma once
// The mark a saved DEFINE's file carries in its footer (Parquet key-value metadata), new for
// every save: where the file system keeps no birth time, device and inode do not tell the file a
// run placed from a later save given the same inode number, and this mark, which only that save
// wrote, does. Metadata changes (chmod, chown, another link) leave it as it is.
#include <memory>
#include <string>

namespace arrow {
class KeyValueMetadata;
}

namespace qel {
namespace platform {
class RegularFile;
}

// A new mark: 32 random hexadecimal digits. qel::exception when the system gives no random bytes.
std::string newSaveMark();
// The key-value metadata that carries `mark`, for the writer of its file.
std::shared_ptr<const arrow::KeyValueMetadata> saveMarkMetadata(const std::string& mark);
// The mark in the footer of `file` (only the footer is read); "" when it carries none: another
// kind of file, or one written under another key. A read that fails (a disk error) throws
// qel::exception naming the file.
std::string saveMarkOf(platform::RegularFile file);

}  // namespace qel
