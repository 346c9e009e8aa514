// C++ only.
/*
** Small pieces the sketch styles' renders are written with, beside the
** argument helpers of plugin_style.h: a scope guard, a boolean cell, a
** control set by value, a shader made by name with its "colour", a
** one-element post-process list, and the view rectangle's size. A control
** or argument set reports its own refusal; the styles do not look at
** those statuses. Included by src/render/sketch/ only.
*/
#ifndef KV_SK_STYLE_KIT_H
#define KV_SK_STYLE_KIT_H

#include "ki/control.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "render/sketch/plugin_style.h"
#include "system/kit/cells.h"

namespace kv_sk {

// Runs f when the scope ends, however it ends.
template <class F>
struct Finally {
  F f;
  ~Finally() { f(); }
};
template <class F>
Finally(F) -> Finally<F>;

inline KtData boolean(bool on) noexcept { return kv_cell_boolean(on ? KI_TRUE : KI_FALSE); }
inline void control(KtNat32 id, KtData cell) noexcept { KiControlSet(id, &cell); }
inline void control(KtNat32 id, float v) noexcept { control(id, kv_cell_float(v)); }

// A shader of the class made by name with its "colour" set; null when none.
inline KtShader coloured(KtNat32 class_id, const char *name, const float *rgb) noexcept {
  KtShader s = KiShaderCreate(class_id, name);
  if (s) kv_sk_arg(s, "colour", kv_sk_colour(rgb));
  return s;
}

// A one-element list of a new post-process shader, or null (nothing left made).
inline KtShaderRef single(const char *name, KtShader *made) noexcept {
  *made = KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS, name);
  if (!*made) return nullptr;
  KtShaderRef list = KiShaderReferenceCreate(*made);
  if (!list) {
    KiShaderDestroy(*made);
    *made = nullptr;
  }
  return list;
}

// The view rectangle's width and height, unsigned, in double precision.
struct Size {
  double W = 0, H = 0;
};
inline Size view_size() noexcept {
  KtNat32 r[4];
  if (!KcPluginStyle::ViewRectangle(r)) return {};
  return {double(KtNat32(r[1] - r[0] + 1)), double(KtNat32(r[3] - r[2] + 1))};
}

}  // namespace kv_sk

#endif
