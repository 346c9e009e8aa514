// C++ only. The keys of the studio's two ciphers: four AES-128 keys by slot
// (the options files use slot 2) and the scrambler's 64-bit key. Both
// ciphers are obfuscation, not protection: whoever holds the key file reads
// every options file and every launcher message, so no secret belongs in
// them. No key value is built into the libraries: the key file is named by
// VELUM_STUDIO_KEYS, else the build's default, and is read only when it is a
// regular file owned by the user with no group or other permissions.
//
// File form, one key a line ('#' starts a comment):
//   aes0 <32 hex digits> ... aes3 <32 hex digits>
//   scrambler <16 hex digits>
// Every cipher made asks again, so a process may change the variable or
// the file; the file itself is read only when it changed since its last
// read (a file found missing or unsafe is looked at again every time).
#ifndef PEL_STUDIO_KEYS_H
#define PEL_STUDIO_KEYS_H

#include <array>
#include <cstdint>
#include <string>

namespace pelorin {

struct StudioKeys {
  std::array<std::array<unsigned char, 16>, 4> aes{};
  std::array<bool, 4> hasAes{};
  std::uint64_t scrambler = 0;
  bool hasScrambler = false;
};

enum class KeyFileState { Ok, Missing, Unsafe, Malformed };

// The file the keys are read from: VELUM_STUDIO_KEYS when set and not empty,
// else the build's default.
std::string StudioKeyFilePath();

// The key file's keys; `keys` is left empty unless the answer is Ok.
// Thread-safe.
KeyFileState LoadStudioKeys(StudioKeys &keys);
// How many times this process has read a key file.
std::uint64_t StudioKeyFileReads();

}  // namespace pelorin

#endif
