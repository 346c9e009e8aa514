// The studio libraries' fuzz work behind plain C++ calls: the targets that
// call them see no Qt header, so they build with the rest of the readers
// while this side builds as Qt wants (position-independent). Both sides
// use the test-only key file (tests/studio/test.keys), copied once a
// process into a private file of mode 0600 that VELUM_STUDIO_KEYS names.
#ifndef VELUM_STUDIO_FUZZ_H
#define VELUM_STUDIO_FUZZ_H

#include <cstddef>
#include <cstdint>

namespace studio_fuzz {

// Reads the input as kvconfig.dat and as kvconfig.lob lines, then with each
// of its lines enciphered into the lob's hexadecimal form: a line short
// enough for one read must give the options it gives in plain text (a
// difference aborts).
void Options(const uint8_t *data, size_t size);

// Unscrambles the input as a text, through the scrambler and the free
// function; then scrambles the input in every mode, which must read back
// to the same bytes (a difference aborts).
void Unscramble(const uint8_t *data, size_t size);

}  // namespace studio_fuzz

#endif
