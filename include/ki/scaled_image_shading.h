// C++ only.
/*
** The two steps every "scaled image" shader of the shader kit takes over
** its own uniforms: the prerender placing the image over the current view
** (the frame's vectors, point and distance, then the layout's footprint,
** scales, offsets and clip) and each sample pointing the shading globals
** at its place in the image ((s, t) of the shifted position, the footprint,
** the frame's derivatives; the full entry's point on the view's plane).
** `Uni` is the shader's uniform enum; it names the slots rotation, dPds,
** dPdt, corner, normal, distance, Wi, Hi, Dw, Dh, sx, sy, ox, oy and clip.
** The prerender outside rendering; the sample on any render thread.
*/
#ifndef KI_SCALED_IMAGE_SHADING_H
#define KI_SCALED_IMAGE_SHADING_H

#include <bit>
#include <cstring>

#include "ki/scaled_image_kit.h"
#include "ki/shader_globals.h"
#include "ki/shader_kit.h"
#include "ki/shading.h"
#include "ki/shading_light_groups.h"

namespace scaled_image_shading {

template <class Uni>
void SetTriple(KtShaderData &d, Uni slot, KtNat32 type, const KtFloat v[3]) noexcept {
  KtData &c = UniformCell(d, slot);
  c = KtData{};
  c.type = type;
  std::memcpy(c.value.f, v, 3 * sizeof(KtFloat));
}
template <class Uni>
void SetFloat(KtShaderData &d, Uni slot, double v) noexcept {
  KtData &c = UniformCell(d, slot);
  c = KtData{};
  c.type = KI_TYPE_FLOAT;
  c.value.f32 = KtFloat(v);
}

// The image's place over the current view for aspect `mode` (the layout's
// modes) and the offsets; the image's size already in Wi and Hi.
template <class Uni>
void Place(KtShaderData &d, KtNat32 mode, KtFloat x_offset, KtFloat y_offset) noexcept {
  const KtNat32 rotation = UniformCell(d, Uni::rotation).value.n32;
  const KvScaledImageFrame f = kv_si_scaled_image_frame(rotation);
  SetTriple(d, Uni::dPds, KI_TYPE_VECTOR, f.dPds);
  SetTriple(d, Uni::dPdt, KI_TYPE_VECTOR, f.dPdt);
  SetTriple(d, Uni::corner, KI_TYPE_POINT, f.corner);
  SetTriple(d, Uni::normal, KI_TYPE_VECTOR, f.normal);
  SetFloat(d, Uni::distance, f.distance);
  const KvScaledImageLayout l = kv_si_scaled_image_layout(f.W, f.H, UniformFloat(d, Uni::Wi), UniformFloat(d, Uni::Hi),
                                                          mode, rotation, x_offset, y_offset);
  SetFloat(d, Uni::Dw, l.Dw);
  SetFloat(d, Uni::Dh, l.Dh);
  SetFloat(d, Uni::sx, l.sx);
  SetFloat(d, Uni::sy, l.sy);
  SetFloat(d, Uni::ox, l.ox);
  SetFloat(d, Uni::oy, l.oy);
  KtData &clip = UniformCell(d, Uni::clip);
  clip = KtData{};
  clip.type = KI_TYPE_BOOLEAN;
  clip.value.boolean = l.clip ? KI_TRUE : KI_FALSE;
}

// The globals of the sample at the pixel (xi, yi, floats in their words),
// which are left shifted by the offsets.
template <class Uni, bool Full>
void Point(KtShaderGlobals &g, const KtShaderData &d) noexcept {
  const KtFloat x = std::bit_cast<KtFloat>(g.xi) - UniformFloat(d, Uni::ox);
  const KtFloat y = std::bit_cast<KtFloat>(g.yi) - UniformFloat(d, Uni::oy);
  g.xi = std::bit_cast<KtNat32>(x), g.yi = std::bit_cast<KtNat32>(y);
  kv_si_scaled_image_map(d.uniforms[DataIndex(Uni::rotation)].value.n32, x, y, UniformFloat(d, Uni::sx),
                         UniformFloat(d, Uni::sy), g.s, g.t);
  if constexpr (Full) {
    g.modI = UniformFloat(d, Uni::distance);
    KiShadingInitialisePoint(UniformTriple(d, Uni::corner), UniformTriple(d, Uni::normal));
  }
  g.xs = g.ys = 0;
  g.ds = UniformFloat(d, Uni::Dw), g.dt = UniformFloat(d, Uni::Dh);
  if (g.dPds) std::memcpy(g.dPds, UniformTriple(d, Uni::dPds), 3 * sizeof(KtFloat));
  if (g.dPdt) std::memcpy(g.dPdt, UniformTriple(d, Uni::dPdt), 3 * sizeof(KtFloat));
}

}  // namespace scaled_image_shading

#endif
