#pragma once
// Base64, SHA-256 fingerprints and the AES-GCM sealing of descriptors.
// Byte sequences travel in std::string (binary-safe, and what protobuf hands out).
#include <string>
#include <string_view>

struct evp_cipher_st;  // OpenSSL's EVP_CIPHER
class TQelStagedFiles;

namespace qel {

// The standard alphabet (RFC 4648 section 4); "=" pads.
extern const std::string base64_chars;

// Padded to a multiple of four characters, no line breaks.
std::string base64Encode(std::string_view bytes);
// Never fails: stops at the first byte outside the alphabet ("=", blanks and line breaks
// included) and returns what was decoded until then.
std::string base64Decode(std::string_view text);

// 64 upper-case hexadecimal digits.
std::string SHA256FromText(std::string_view text);
// The file is mapped read-only and hashed in one pass; std::ios_base::failure when it cannot
// be opened or mapped, or is no regular file (platform::RegularFile: never waited on).
std::string SHA256FromFile(const std::string& path);
// The same for the temporary of `target` that `staged` holds, read through its descriptor
// (never its name, which may name another file by now).
std::string SHA256FromStaged(const TQelStagedFiles& staged, const std::string& target);

// AES-GCM of the key's length (16, 24 or 32 bytes); qel::exception "Invalid key length: N"
// for any other.
const evp_cipher_st* cipher_algo(std::string_view key);

// Sealed data: a 16-byte IV field (only its first 12 bytes are the GCM nonce), the ciphertext
// (as long as the plaintext) and the 16-byte tag. No additional authenticated data.
// `keyText` is the Base64 text of the key. Every failure is a qel::exception; nothing partial
// is returned.
std::string encrypt(std::string_view plaintext, std::string_view keyText);
// std::out_of_range for fewer than 16 bytes; a wrong key or any changed byte outside bytes
// 12 to 15 fails the tag check.
std::string decrypt(std::string_view sealed, std::string_view keyText);

// The key text of the installed configuration; std::logic_error when none is installed.
std::string engineKeyText();

// Stored database passwords as a salted hash: "pbkdf2-sha256$<iterations>$<salt>$<hash>"
// (salt of 16 random bytes and 32-byte PBKDF2-HMAC-SHA256 hash, both in Base64).
std::string hashPassword(std::string_view password);
// True when the stored text carries the hash marker.
bool isPasswordHash(std::string_view stored);
// True when `password` gives the stored hash (compared in constant time); false for a
// malformed stored text.
bool checkPasswordHash(std::string_view stored, std::string_view password);

}  // namespace qel
