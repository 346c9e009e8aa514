// C++ only.
/*
** What the two decal shaders share: a texture-coordinate set of the
** shading globals (s, t, dPds, dPdt, ds, dt and the texture-space flag),
** saved and put back, and the shading module's pixel-query control the
** decals switch off while their own texture space runs. Included by
** decals/ alone.
*/
#ifndef KV_AB_DECAL_PRIVATE_H
#define KV_AB_DECAL_PRIVATE_H

#include "ki/shader_globals.h"
#include "ki/types.h"

struct KvAbTexCoords {
  KtFloat s, t;
  KtFloat dPds[3], dPdt[3];
  KtFloat ds, dt;
  KtNat32 texture_space_done;
};

void kv_ab_save_coords(const KtShaderGlobals &g, KvAbTexCoords &out) noexcept;
void kv_ab_load_coords(KtShaderGlobals &g, const KvAbTexCoords &in) noexcept;
// Loads the set and tells the shaders that cache texture look-ups (the
// shading event of a texture-coordinate reset).
void kv_ab_put_coords(KtShaderGlobals &g, const KvAbTexCoords &in) noexcept;

// Shading control 0x50013 (primitive and polygon queries under the pixel).
KtBoolean kv_ab_pixel_queries() noexcept;
void kv_ab_set_pixel_queries(KtBoolean on) noexcept;

#endif
