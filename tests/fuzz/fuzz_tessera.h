// The scene-description library's fuzz work behind plain C++ calls: the
// targets that call them see no Qt header, so they build with the rest of
// the readers while this side builds as Qt wants (position-independent).
#ifndef VELUM_TESSERA_FUZZ_H
#define VELUM_TESSERA_FUZZ_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace tessera_fuzz {

// Opens the file at path as an archive, walks every node through the
// factory, reads each parameter and reference, and saves the archive over
// the file: a file the library saved must open again (a failure aborts).
void Document(const std::string &path);

// Decodes the input as an "xmlImage" text and, hex-encoded, as the packed
// bytes behind one.
void Thumbnail(const uint8_t *data, size_t size);

}  // namespace tessera_fuzz

#endif
