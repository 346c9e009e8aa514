// C++ only.
/*
** The slots the library's two bump-map reliefs keep alike ("wrapped bump
** map" and "wrapped height map"): the bump map, its amplitude and footprint,
** the tile space over it and the GPU text's parameters and map; their flag
** words and their release at unload.
**
** Included by those two shader files; runs in their entries.
*/
#ifndef KV_SLATE_BUMP_MAP_SLOTS_H
#define KV_SLATE_BUMP_MAP_SLOTS_H

#include <iterator>

#include "ki/shading_bump.h"
#include "ki/shading_texture.h"
#include "ki/wrapped_image_kit.h"
#include "shaders/slate/slate_frame.h"
#include "system/kit/cells.h"

namespace slate::bump_map {

enum class Uni { bump, amplitude, footprint, space, params, info, count };
constexpr KtNat32 kGpuTexture = kGpuUniform | KI_PARAM_TYPE_TEXTURE;
constexpr UniformSpec kUniforms[] = {
    Internal(KI_TYPE_POINTER),
    Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_POINTER),
    {kGpuUniform, KI_TYPE_HPOINT, "Params", {}},
    {kGpuTexture, KI_TYPE_POINTER, "BumpMap", {}},
};
static_assert(ArgCount<Uni>() == std::size(kUniforms));

constexpr KtNat32 kUsesN = 0x2, kUsesdPds = 0x2000, kUsesdPdt = 0x4000;
constexpr KtNat32 kOwnPixels = 0x4;  // texture info: built from the map's own pixels, no gamma

inline void DropBump(KtShaderData &d) noexcept { kv_cell_release(UniformCell(d, Uni::bump), KiBumpDestroy); }
inline void DropSpace(KtShaderData &d) noexcept {
  kv_cell_release(UniformCell(d, Uni::space), KiTextureSpace2DDestroy);
}

// Unload: the map, the published file name (argument shown_file), the tile
// space and the GPU text's map.
inline KtStatus ReleaseBumpMap(KtShaderData &d, KtNat32 shown_file) noexcept {
  DropBump(d);
  WrappedReplaceText(ArgCell(d, shown_file), nullptr);
  DropSpace(d);
  WrappedInfoRelease(UniformCell(d, Uni::info));
  return KI_STATUS_OK;
}

}  // namespace slate::bump_map

#endif
