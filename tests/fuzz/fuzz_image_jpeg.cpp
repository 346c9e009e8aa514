// Fuzz target for the JPEG image codec's decoder (see fuzz_image_codec.h)
// and, for an input that starts as a JPEG file does (0xFF 0xD8), for the
// JPEG file driver's reader on that file (fuzz_image_file.h).
#include "fuzz_image_codec.h"
#include "fuzz_image_file.h"

extern "C" int FUZZ_ENTRY(const uint8_t *data, size_t size) {
  if (size >= 2 && data[0] == 0xFF && data[1] == 0xD8) return velum_fuzz::ReadImageFile(data, size, "input.jpg");
  return velum_fuzz::DecodeImage(KI_IMAGE_CODEC_JPEG, data, size);
}
