// Fuzz target for the zlib image codec's decoder (see fuzz_image_codec.h).
#include "fuzz_image_codec.h"

extern "C" int FUZZ_ENTRY(const uint8_t *data, size_t size) {
  return velum_fuzz::DecodeImage(KI_IMAGE_CODEC_ZLIB, data, size);
}
