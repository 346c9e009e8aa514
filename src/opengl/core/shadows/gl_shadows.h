/*
** The renderer's shadow maps, private to src/opengl/core/: the module's
** shadow data (depth kind in use, the depth ramp), the map record of a
** cached light, and the user data of the shadow multipass. Maps are made
** per light and kept until invalid; the multipass lives for one image.
** Runs on the thread of the current GL context, without locks.
*/
#ifndef KV_GL_SHADOWS_H
#define KV_GL_SHADOWS_H

#include "ki/matrix.h"
#include "opengl/core/gl_module.h"

struct KtGLCachedLight;

// Depth kinds: 0 none, 3 8-bit map, 4 16-bit map, 5 depth texture.
enum : KtInt32 { kGLDepthNone = 0, kGLDepth8 = 3, kGLDepth16 = 4, kGLDepthTexture = 5 };

struct KtGLShadowData {
  KtInt32 enabled;
  KtInt32 depth_kind;
  KtInt32 ramp_context;
  KtInt32 ramp_kind;
  KtNat32 ramp_texture;
};

struct KtGLShadowMap {
  KtNat32 texture;
  KtInt32 context;
  KtInt32 depth_kind;
  KtFloat map_planes[16];
  KtFloat ramp_planes[16];
  KtMatrix light_view_projection;
  KtInt32 requested_resolution;
  KtInt32 size;
  KtNat32 quality, tolerance, softness;
  KtInt32 pixel_buffer;
  KtNat32 framebuffer;
  KtNat32 renderbuffer;
  KtInt32 casts;
  KtInt32 valid;
};

struct KtGLShadowPasses {
  KtNat32 unlit_count;
  KtGLCachedLight **unlit;
  KtNat32 shadowed_count;
  KtGLCachedLight **shadowed;
  KtNat32 current;
  KtNat32 stencil_bit;
  KtInt32 saved_lighting;
  KtInt32 saved_geometry_cache;
};

KtStatus kv_gl_shadow_init_data(KtGLShadowData *d) noexcept;
KtStatus kv_gl_shadow_init_render(KtGLShadowData *d) noexcept;
KtStatus kv_gl_shadow_delete_data(KtGLShadowData *d) noexcept;
KtBitfield kv_gl_shadow_get_available_depths() noexcept;
KtStatus kv_gl_shadow_set_depth(KtEnum depth) noexcept;
KtEnum kv_gl_shadow_get_requested_depth() noexcept;
KtInt32 kv_gl_shadow_get_used_depth() noexcept;
KtStatus kv_gl_shadow_create_linear_z_ramp(KtGLShadowData *d) noexcept;
KtStatus kv_gl_create_shadow_map(KtShader light, KtPrimRef list) noexcept;
KtStatus kv_gl_destroy_shadow_map(KtGLShadowMap *m) noexcept;
// The bound depth texture of the target read as a comparison with the r
// coordinate, filtered linearly (the program passes' shadow lookups).
void kv_gl_depth_texture_compare_linear(KtNat32 target) noexcept;
KtView kv_gl_create_view_from_light(KtGLCachedLight *light) noexcept;
KtBounds *kv_gl_get_prim_bounds(KtPrim primitive, KtBounds *out) noexcept;
KtGLMultipass *kv_gl_shadow_setup() noexcept;
void *kv_gl_shadow_mp_constructor() noexcept;
KtStatus kv_gl_shadow_mp_destructor(void *passes) noexcept;
// The module's shadow data (null before module start).
inline KtGLShadowData *kv_gl_shadow_data(KtGLModule *g) noexcept {
  return g ? static_cast<KtGLShadowData *>(g->shadow_data) : nullptr;
}

#endif
