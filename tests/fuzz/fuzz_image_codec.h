// The body of the image-codec fuzz targets: the first three bytes give the
// width and height (1 to 64) and the depth (8, 24 or 32) of an image, the
// rest is the codec's compressed block, decoded into the image's pixels.
#ifndef VELUM_FUZZ_IMAGE_CODEC_H
#define VELUM_FUZZ_IMAGE_CODEC_H

#include "fuzz_engine.h"

namespace velum_fuzz {

inline int DecodeImage(KtInt32 codec, const uint8_t *data, size_t size) {
  EngineUp();
  if (size < 3 || size - 3 > 0xFFFFFFFFu) return 0;
  KtImageDecompressFunc decompress = nullptr;
  if (KiImageCodecGetCallBack(codec, nullptr, &decompress) != 0 || !decompress) std::abort();
  KtImage *image = KiImageCreate();
  if (!image) return 0;
  image->Width = 1 + data[0] % 64;
  image->Height = 1 + data[1] % 64;
  static const KtNat32 kDepths[] = {8, 24, 32};
  const KtNat32 depth = kDepths[data[2] % 3];
  if (KiImageSetDepth(image, depth) == 0 && KiImageAllocateData(image) == 0)
    decompress(data + 3, static_cast<KtNat32>(size - 3), image, image->RowOffset * image->Height);
  KiImageDestroy(image);
  return 0;
}

}  // namespace velum_fuzz

#endif
