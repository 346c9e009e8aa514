// C++ only.
/*
** The GPU lookup table of a Slate shader: the engine's lookup texture
** descriptor (ki/lookup_texture_kit.h) under the names the Slate shaders
** use. Run in load entries, outside rendering.
*/
#ifndef KV_BA_LOOKUP_TABLE_H
#define KV_BA_LOOKUP_TABLE_H

#include "ki/lookup_texture_kit.h"

namespace slate {

inline KtTextureInfo *LookupTable(const void *data, KtNat32 texture_type, KtNat32 channel, KtNat32 width,
                                  KtNat32 height) noexcept {
  return LookupTextureInfo(data, texture_type, channel, width, height);
}

}  // namespace slate

#endif
