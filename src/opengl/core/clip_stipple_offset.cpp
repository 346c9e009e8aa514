/*
** The renderer's user clip planes (applied at the next view set while
** KI_CONTROL_OPENGL_USER_CLIP_PLANES is on, and switched off and on
** again around what must not be clipped), its line stipple (applied by
** the primitive drawer) and the polygon offset of KiOpenGLPolygonOffsetEnable.
*/
#include <GL/gl.h>

#include <cstring>

#include "opengl/core/gl_module.h"

namespace {

// Bounds the index in set and get; the context record caps its own plane count at 6 as well.
constexpr KtNat32 kPlanes = 6;

// Returns 0 for an unknown kind, which callers take as a sign to leave GL alone.
GLenum offset_capability(KtEnum kind) noexcept {
  switch (kind) {
    case 1: return GL_POLYGON_OFFSET_POINT;
    case 2: return GL_POLYGON_OFFSET_LINE;
    case 3: return GL_POLYGON_OFFSET_FILL;
    default: return 0;
  }
}

}  // namespace

// Only stores the plane; no GL call is made here. A null plane switches it off and zeroes its
// equation, so a later get returns zeros.
extern "C" KtStatus KiOpenGLClipPlaneSet(KtNat32 index, const KtDouble *plane) noexcept {
  KtGLModule *g = kv_gl();
  if (!g || index >= kPlanes) return KI_STATUS_FAIL;
  KtGLClipPlane &p = g->clip_planes[index];
  p.enabled = plane ? 1 : 0;
  if (plane) std::memcpy(p.equation, plane, sizeof p.equation);
  else std::memset(p.equation, 0, sizeof p.equation);
  return KI_STATUS_OK;
}

namespace {

// GL_CLIP_PLANE0 + i for every switched-on plane the current context has.
void switch_clipping(bool on) noexcept {
  const KtGLModule *g = kv_gl();
  if (!g || !g->user_clip_planes) return;
  // Before the first image there is no context record, so the count is 0 and the loop does
  // nothing.
  const KtInt32 planes = g->context ? g->context->clip_planes : 0;
  for (KtInt32 i = 0; i < planes && KtNat32(i) < kPlanes; ++i)
    if (g->clip_planes[i].enabled) {
      if (on) glEnable(GLenum(GL_CLIP_PLANE0 + i));
      else glDisable(GLenum(GL_CLIP_PLANE0 + i));
    }
}

}  // namespace

extern "C" void kv_gl_enable_clipping(void) noexcept { switch_clipping(true); }
extern "C" void kv_gl_disable_clipping(void) noexcept { switch_clipping(false); }

extern "C" KtStatus KiOpenGLClipPlaneGet(KtNat32 index, KtDouble *plane) noexcept {
  const KtGLModule *g = kv_gl();
  if (!g || index >= kPlanes || !plane) return KI_STATUS_FAIL;
  std::memcpy(plane, g->clip_planes[index].equation, sizeof g->clip_planes[index].equation);
  return KI_STATUS_OK;
}

extern "C" KtStatus KiOpenGLLineStippleSet(KtInt32 factor, KtNat16 pattern) noexcept {
  KtGLModule *g = kv_gl();
  // This is the factor range glLineStipple accepts. 256 no longer fits a byte, but the 16-bit
  // field holds it without loss.
  if (!g || factor < 1 || factor > 256) return KI_STATUS_FAIL;
  g->stipple_factor = KtNat16(factor), g->stipple_pattern = pattern;
  return KI_STATUS_OK;
}

extern "C" KtStatus KiOpenGLLineStippleGet(KtInt32 *factor, KtNat16 *pattern) noexcept {
  const KtGLModule *g = kv_gl();
  if (!g || !factor || !pattern) return KI_STATUS_FAIL;
  *factor = g->stipple_factor, *pattern = g->stipple_pattern;
  return KI_STATUS_OK;
}

extern "C" KtStatus KiOpenGLPolygonOffsetEnable(KtEnum kind, KtNat32 setting) noexcept {
  KtGLModule *g = kv_gl();
  if (!g) return KI_STATUS_MODULE_NOT_INITIALISED;
  // Recorded before the kind is checked, so an unknown kind is remembered too.
  g->offset_kind = kind, g->offset_setting = setting;
  const GLenum capability = offset_capability(kind);
  if (!capability) return KV_GL_NOTHING_EXECUTED;
  glEnable(capability);
  if (setting > 1) return KV_GL_NOTHING_EXECUTED;
  // Setting 0 gives -1, which pulls the primitives towards the viewer under the usual depth range
  // and test; setting 1 gives +1 and pushes them away.
  const GLfloat f = setting == 0 ? -1.0f : 1.0f;
  glPolygonOffset(f, f);
  return KI_STATUS_OK;
}

extern "C" KtStatus KiOpenGLPolygonOffsetDisable(KtEnum kind) noexcept {
  KtGLModule *g = kv_gl();
  if (!g) return KI_STATUS_MODULE_NOT_INITIALISED;
  // The record is cleared whatever kind is passed, even one that GL has no capability for.
  g->offset_kind = 0, g->offset_setting = 0;
  const GLenum capability = offset_capability(kind);
  if (!capability) return KV_GL_NOTHING_EXECUTED;
  // Only this kind goes off; the factor and units stay set in GL.
  glDisable(capability);
  return KI_STATUS_OK;
}
