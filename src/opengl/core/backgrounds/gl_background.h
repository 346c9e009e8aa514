/*
** The backgrounds' private header: the background record (one per
** background shader and GL context, kept in the module's background
** cache), the cache's call-backs, and the pieces every background kind
** shares: the record look-up that drops a record of another context, the
** screen set-up and restore around a full-screen draw, and the two
** frame endings. Runs on the thread of the current GL context. Included
** only by src/opengl/core/.
*/
#ifndef KV_GL_BACKGROUND_H
#define KV_GL_BACKGROUND_H

#include "opengl/core/gl_module.h"

struct KtGLBackground {
  KtShader shader;          // the key; not owned
  KtNat32 shader_id;        // its serial id: a new shader at a freed one's address is another
  KtEnvironment environment;  // a key in the environment cache; none set by a background here
  KtNat32 image_texture;
  KtNat32 image_width, image_height;
  KtFloat image_aspect;
  KtInt32 context;
  KtNat32 program;
  KtNat32 ramp_texture, second_ramp_texture, spare_texture;
};

// Nesting of "two planes" and "ray cube" shaders past this depth is a cycle.
constexpr KtNat32 KV_GL_BACKGROUND_DEPTH = 16;
constexpr KtInt32 KV_GL_DIAG_BACKGROUND_TOO_DEEP = 1491;

KtGLBackground *kv_gl_background_create() noexcept;
KtStatus kv_gl_background_delete(void *record) noexcept;
KtInt32 kv_gl_background_compare(const void *key, const void *record);
KtStatus kv_gl_background_shader_invalidate(KtShader shader, KtNat32 flags) noexcept;
// The background and environment caches, made at module start.
KtStatus kv_gl_backgrounds_create(KtGLModule *g) noexcept;
void kv_gl_backgrounds_destroy(KtGLModule *g) noexcept;

// The shader's record, null when missing; one of another context or of
// another shader that stood at the address is removed first.
KtGLBackground *kv_gl_background_find(KtGLModule *g, KtShader shader) noexcept;
// A new record for the shader in the current context, not yet cached; null without memory.
KtGLBackground *kv_gl_background_new(KtGLModule *g, KtShader shader) noexcept;
// Background textures are on (quality neither 0 nor 3).
bool kv_gl_background_textures(const KtGLModule *g) noexcept;

// Screen set-up: identity model-view and projection when `identity`, else
// the camera's kept; attributes pushed, lighting, depth test and user clip
// planes off. Restore undoes it.
// n values of a view quantity, whichever precision the view keeps it in (0 where it has none).
void kv_gl_view_doubles(KtView view, KtNat32 kind, double *out, int n) noexcept;
// Filled, smooth, unlit polygons without depth test or clip planes (attributes pushed).
void kv_gl_background_flat_state() noexcept;
void kv_gl_background_screen_begin(bool identity) noexcept;
void kv_gl_background_screen_end() noexcept;

// A colour argument (red, green, blue); black when the read fails.
KtStatus kv_gl_background_colour(KtShader shader, const char *name, KtFloat *rgb) noexcept;
// A colour byte from a channel: 255 above 1, else the truncation of c x 255 (0 below 0).
inline KtNat8 kv_gl_channel_byte(KtFloat c) noexcept {
  return c > 1.0f ? KtNat8(255) : c > 0.0f ? KtNat8(c * 255.0f) : KtNat8(0);
}
// A 1-D texture of n texels of the channels (3 RGB, 4 RGBA), linear, clamped; 0 when refused.
KtNat32 kv_gl_background_texture_1d(const KtNat8 *texels, KtInt32 n, KtInt32 channels) noexcept;

// The texture bound and enabled on the current unit, GL_REPLACE, the filter by background quality.
void kv_gl_background_texture_on(const KtGLModule *g, KtNat32 texture) noexcept;
// One full-view quad: top right, top left, bottom left, bottom right, with these coordinates on n units.
void kv_gl_background_screen_quad(KtInt32 units, const KtFloat (&st)[4][2]) noexcept;
void bg_set_texcoords(KtInt32 n, KtFloat s, KtFloat t) noexcept;

// The gradient kinds (1, 2) and the horizon band.
KtStatus kv_gl_gradient_background(KtGLModule *g, KtShader shader, bool three) noexcept;
KtStatus handle_horizon_shader(KtShader shader) noexcept;
// "image" (2 without an image), "scaled image" (drawn false: no texture, show the border colour),
// every other shader baked (256: it cannot be).
KtStatus handle_image_background(KtShader shader) noexcept;
KtStatus kv_gl_scaled_image_background(KtGLModule *g, KtShader shader, bool *drawn) noexcept;
KtStatus handle_unknown_shader(KtShader shader) noexcept;

#endif
