// Fuzz target for the Targa reader ("kidrvtga"): the input is a file, read
// under a ".tga" name (fuzz_image_file.h).
#include "fuzz_image_file.h"

extern "C" int FUZZ_ENTRY(const uint8_t *data, size_t size) { return velum_fuzz::ReadImageFile(data, size, "input.tga"); }
