// C++ only.
/*
** The overlay module's own record and what its files share. The record
** holds the one GLU quadric of the light gizmos' cone circle, made at the
** module's initialise and freed at its terminate; kv_gu_state() is null
** while the module is not running. Included by src/opengl/overlay/ only.
*/
#ifndef KV_GU_PRIVATE_H
#define KV_GU_PRIVATE_H

#include <GL/glu.h>

#include "ki/opengl_overlay.h"

struct KtGLUtilModule {
  GLUquadric *glu_disk;  // the light gizmos' cone circle
};

KtGLUtilModule *kv_gu_state() noexcept;

// Kind operations of the annotations.
void *kv_gu_axes_create() noexcept;
KtStatus kv_gu_axes_render(void *axes) noexcept;
KtStatus kv_gu_axes_destroy(void *axes) noexcept;
void *kv_gu_light_create() noexcept;
KtStatus kv_gu_light_render(void *light) noexcept;
KtStatus kv_gu_light_destroy(void *light) noexcept;
void *kv_gu_bounds_create() noexcept;
KtStatus kv_gu_bounds_render(void *bounds) noexcept;
KtStatus kv_gu_bounds_destroy(void *bounds) noexcept;

// Drawing helpers: a segment hidden dark and visible bright green; a
// square handle at window pixel (x, y).
void kv_gu_render_line(const KtFloat *a, const KtFloat *b) noexcept;
void kv_gu_render_manipulator(KtInt32 x, KtInt32 y, KtInt32 s, const KtFloat *outline, const KtFloat *fill) noexcept;

#endif
