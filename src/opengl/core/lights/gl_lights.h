/*
** The renderer's GL lights, private to src/opengl/core/: the cached GL
** description of one engine light shader (KtGLCachedLight), kept in the
** module's light cache across frames and extracted again only after an
** invalidation; the frame's active lights in list order; and the CPU
** lighting of the lights GL cannot take (past GL_MAX_LIGHTS, or brighter
** than 1 at accuracy 1). Runs on the thread of the current GL context.
*/
#ifndef KV_GL_LIGHTS_H
#define KV_GL_LIGHTS_H

#include "opengl/core/gl_module.h"

enum : KtInt32 { kGLLightDistant = 1, kGLLightEye, kGLLightPoint, kGLLightSpot, kGLLightSun, kGLLightProjector };

struct KtGLCachedLight {
  KtShader light;
  KtNat32 light_id;  // the shader's serial id: another shader made at a freed one's address differs
  KtInt32 valid;
  KtInt32 change_count;
  KtInt32 on;
  KtInt32 bound;
  KtInt32 gl_index;
  KtInt32 kind;
  KtFloat brightness;
  KtFloat unit_colour[3];
  KtFloat colour[3];
  KtFloat location[3];
  KtFloat target[3];
  KtFloat direction[3];
  KtInt32 fall_off;
  KtFloat half_angle;
  KtFloat cos_half_angle;
  KtInt32 spare;
  KtFloat beam_exponent;
  void *shadow_map;  // KtGLShadowMap (shadows/gl_shadows.h) or null
};

KI_BEGIN_DECLS
KI_API KtGLCachedLight *kv_gl_get_cached_light(KtShader light) KI_NOEXCEPT;
KI_END_DECLS
KtStatus kv_gl_extract_light_info(KtShader light, KtGLCachedLight *r, KtBoolean keep) noexcept;
KtStatus gl_light_set(KtGLCachedLight *r, KtInt32 index) noexcept;
KtStatus kv_gl_light_shader_invalidate(KtShader light, KtNat32 flags) noexcept;
KtInt32 kv_gl_light_compare(const void *key, const void *element);
KtStatus kv_gl_light_delete(void *record);
// The GL attenuation of a fall-off kind: false for kinds GL keeps its own for.
bool kv_gl_attenuation(KtInt32 fall_off, KtFloat out[3]) noexcept;
// CPU lighting of a vertex (mode 0, 1 or 2): ambient, diffuse, specular sums.
KtStatus kv_gl_calc_lighting(const KtFloat P[3], const KtFloat N[3], KtInt32 mode, KtInt32 two_sided, KtFloat A[3],
                             KtFloat D[3], KtFloat S[3]) noexcept;
KtStatus kv_gl_calc_view_dir(const KtFloat P[3]) noexcept;
// The frame's active lights (the module's array) and their count.
inline KtGLCachedLight **kv_gl_active_lights(KtGLModule *g) noexcept {
  return static_cast<KtGLCachedLight **>(g->cached_lights);
}

#endif
