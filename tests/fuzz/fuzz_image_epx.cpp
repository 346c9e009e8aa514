// Fuzz target for the layered EPX reader ("kidrvepx"): the input is a
// file, read under an ".epx" name (fuzz_image_file.h), so the EPX driver
// sees its layers first.
#include "fuzz_image_file.h"

extern "C" int FUZZ_ENTRY(const uint8_t *data, size_t size) { return velum_fuzz::ReadImageFile(data, size, "input.epx"); }
