// Fuzz target for the raw image codec, the form an archive keeps an
// image's pixels in when nothing compresses them (fuzz_image_codec.h: the
// first three bytes give the image, the rest is the block).
#include "fuzz_image_codec.h"
#include "ki/driver_ids.h"

extern "C" int FUZZ_ENTRY(const uint8_t *data, size_t size) {
  return velum_fuzz::DecodeImage(KI_IMAGE_CODEC_RAW, data, size);
}
