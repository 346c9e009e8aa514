// Fuzz target for texture data linking: the first bytes give a texture's
// width and height (1 to 40), its channels (1, 3 or 4) and its kind
// (mip-map or summed-area table); its data block is taken out, and a copy
// with the rest of the input laid over its head (the size word kept or
// not, the level offsets as the input says) is offered back. A block the
// texture accepts is sampled across its levels and given back as its own;
// a refused one must leave the texture unlinked and unchanged, and the
// original block is linked again.
#include <cstring>

#include "fuzz_engine.h"
#include "kishader/texture/texture_private.h"
#include "ki/image.h"
#include "ki/memory.h"
#include "ki/shading_texture.h"

namespace {

void Sample(KtTexture *t) {
  if (KtShaderGlobals *g = KiShaderGetGlobals())
    for (int i = 0; i < 16; ++i) {
      g->s = (i % 4 + 0.3f) / 4, g->t = (i / 4 + 0.6f) / 4;
      KtFloat v[4];
      KiTextureSamplePoint(v, 4, t);
      KiTextureSampleArea(v, 4, t);
    }
  if (KtImage *im = KvTextureToImage(t, 3, 3)) KiImageDestroy(im);
}

}  // namespace

extern "C" int FUZZ_ENTRY(const uint8_t *data, size_t size) {
  velum_fuzz::EngineUp();
  if (size < 4) return 0;
  static const KtNat32 kChannels[] = {1, 3, 4};
  const KtNat32 w = 1 + data[0] % 40, h = 1 + data[1] % 40, n = kChannels[data[2] % 3];
  KtData mode{};
  mode.type = KI_TYPE_BITFIELD, mode.value.n32 = data[3] & 1 ? 0xF7Fu : 0xF7Eu;
  KiControlSet(KI_CONTROL_SHADING_AA_MODE, &mode);
  std::vector<KtNat8> pixels(size_t(w) * h * n);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = KtNat8(i * 37 + data[i % size]);
  KtTexture *t = kv_si_create_texture_map(0, nullptr, pixels.data(), 2, n, 8 * n, w, h, 0, 1.0, nullptr, 0, nullptr,
                                          nullptr);
  if (!t) return 0;
  void *original = t->data_block;
  if (KiTextureDataUnlink(t) != 0) {  // a kind that is not linked
    kv_si_destroy_texture_map(t, 0);
    return 0;
  }
  auto *copy = static_cast<KtNat8 *>(KiAllocate(t->data_size));
  if (copy) {
    std::memcpy(copy, original, t->data_size);
    const size_t head = std::min<size_t>(size - 4, std::min<size_t>(t->data_size, 64));
    std::memcpy(copy, data + 4, head);
    if (data[3] & 2) std::memcpy(copy, &t->data_size, 4);  // the right size word over a corrupt head
    void *list[1] = {copy};
    if (KiTextureDataLink(t, list) == 0) {
      Sample(t);
      KiTextureDataUnlink(t);
    }
    KiDeallocate(copy);
  }
  void *back[1] = {original};
  if (KiTextureDataLink(t, back) != 0) std::abort();  // the refusals changed nothing
  Sample(t);
  kv_si_destroy_texture_map(t, 0);
  return 0;
}
