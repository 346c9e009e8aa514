// Fuzz target for the readers that make textures, bump maps and screen
// buffers from image files. The first byte chooses the file's suffix (bits
// 0-2: png, tga, bmp, kvi, hdr, tif, jpg, exr) and the reader (bits 3-5: a
// texture with all, one, three or four components under the anti-aliasing
// mode's table, mip-map or plain kind, a bump map with or without alpha
// slopes, a tiled bump map by rows or columns, a screen buffer); the rest
// is the file, written into a scratch folder and named by its whole path. What is
// made is sampled at a few points and over a footprint (mip-map levels,
// summed-area tables and the bump map's normals), then given back, and the
// cache is purged so that the next input reads its file afresh.
#include <string>

#include "fuzz_engine.h"
#include "fuzz_support.h"
#include "ki/control.h"
#include "ki/screen_buffer.h"
#include "ki/shading_bump.h"
#include "ki/shading_ids.h"
#include "ki/shading_texture.h"
#include "system/kit/cells.h"

namespace {

constexpr const char *kSuffixes[] = {".png", ".tga", ".bmp", ".kvi", ".hdr", ".tif", ".jpg", ".exr"};
constexpr KtNat32 kModes[] = {0xF7Fu, 0xF7Eu, 0u};  // summed-area table, mip-map, plain
constexpr KtNat32 kComponents[] = {0, 1, 3, 4};

// Points and footprints spread over the map (outside [0, 1] too: maps repeat).
constexpr KtFloat kAt[][4] = {{0.5f, 0.5f, 0.0f, 0.0f}, {0.01f, 0.99f, 0.3f, 0.2f}, {-1.25f, 2.5f, 2.0f, 3.0f}};

// Runs sample at each point with the globals' coordinates, footprint and
// a flat frame of its own (the bump map's normal and tangents); the
// thread's frame pointers are put back.
template <class Sample>
void AtEachPoint(Sample sample) {
  static KtFloat frame[4][3] = {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}};
  KtShaderGlobals *g = KiShaderGetGlobals();
  if (!g) return;
  KtFloat *const kept[4] = {g->N, g->dPds, g->dPdt, g->Pw};
  g->N = frame[0], g->dPds = frame[1], g->dPdt = frame[2], g->Pw = frame[3];
  for (const auto &at : kAt) {
    g->s = at[0], g->t = at[1];
    g->ds = at[2], g->dt = at[3];
    sample();
  }
  g->N = kept[0], g->dPds = kept[1], g->dPdt = kept[2], g->Pw = kept[3];
}

void UseTexture(KtTexture *t) {
  KtFloat out[4];
  AtEachPoint([&] {
    KiTextureSamplePoint(out, 4, t);
    KiTextureSampleArea(out, 4, t);
  });
  KiTextureDestroy(t);
}

void UseBump(KtTexture *bump) {
  KtFloat normal[3];
  AtEachPoint([&] {
    KiBumpSamplePoint(normal, 0.5, bump);
    KiBumpSampleArea(normal, 2.0, bump);
  });
  KiBumpDestroy(bump);
}

}  // namespace

extern "C" int FUZZ_ENTRY(const uint8_t *data, size_t size) {
  velum_fuzz::EngineUp();
  if (size < 2 || size > 256 * 1024) return 0;
  static const std::string folder = velum_fuzz::Scratch("texture_files");
  if (folder.empty()) return 0;
  const std::string name = std::string("map") + kSuffixes[data[0] & 7];
  const std::string path = folder + "/" + name;
  if (FILE *f = std::fopen(path.c_str(), "wb")) {
    const bool whole = std::fwrite(data + 1, 1, size - 1, f) == size - 1;
    if (std::fclose(f) != 0 || !whole) return 0;
  } else {
    return 0;
  }
  KtData trusted = kv_cell_boolean(1), kept_trust{};  // the file's whole path: no search
  KiControlGet(KI_CONTROL_SHADING_TRUSTED_TEXTURE_NAMES, &kept_trust);
  KiControlSet(KI_CONTROL_SHADING_TRUSTED_TEXTURE_NAMES, &trusted);
  const KtNat32 reader = (data[0] >> 3) & 7, variant = data[0] >> 6;
  switch (reader) {
    case 0: case 1: case 2: {
      KtData mode{}, kept{};
      KiControlGet(KI_CONTROL_SHADING_AA_MODE, &kept);
      mode = kv_cell_word(KI_TYPE_BITFIELD, kModes[reader]);
      KiControlSet(KI_CONTROL_SHADING_AA_MODE, &mode);
      if (KtTexture *t = KiTextureRead(path.c_str(), kComponents[variant])) UseTexture(t);
      KiControlSet(KI_CONTROL_SHADING_AA_MODE, &kept);
      break;
    }
    case 3: if (KtTexture *b = KiBumpRead(path.c_str())) UseBump(b); break;
    case 4: if (KtTexture *b = KvBumpRead(path.c_str(), KtInt32(variant & 1))) UseBump(b); break;
    case 5: case 6:
      if (KtTexture *b = KiBumpTileRead(path.c_str(), KtInt32(reader - 4), 0.25f * KtFloat(variant))) UseBump(b);
      break;
    default:
      if (KtScreenBuffer b = KiScreenBufferReadImage(path.c_str())) KiScreenBufferDestroy(b);
      break;
  }
  KiTextureCachePurge();
  KiControlSet(KI_CONTROL_SHADING_TRUSTED_TEXTURE_NAMES, &kept_trust);  // the other readers of a replay get theirs
  return 0;
}
