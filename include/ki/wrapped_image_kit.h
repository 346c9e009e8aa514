// C++ only.
/*
** The steps every image-wrapped shader shares: the placement space that
** repeats the image every scale x aspect x width along s and scale x height
** along t, the footprint factor its "softness" gives, and a look-up scope
** that maps the point's coordinates (and their derivatives) through that
** space and puts them back when it ends, so that a sample of the image
** never leaks mapped coordinates to the shaders run after.
**
** Inline over the shading module's public calls; for the shader libraries.
** The space is made outside rendering; look-ups on any render thread (they
** only read the space and write the calling thread's globals).
*/
#ifndef KI_WRAPPED_IMAGE_KIT_H
#define KI_WRAPPED_IMAGE_KIT_H

#include <algorithm>

#include "ki/shader_globals.h"
#include "ki/shading_texture.h"
#include "ki/transform.h"

// The footprint factor of a softness: 0 point-samples, 1 area-samples the
// footprint as it is, anything else scales it by 1 / softness (a NaN too).
inline KtFloat WrappedFootprint(KtFloat softness) noexcept {
  const double f = softness;
  return f < 0.001 ? 0.0f : (f > 0.9999 && f < 1.0001) ? 1.0f : 1.0f / softness;
}

// A general-transform space scaled by (scale height aspect width/height,
// scale height), a height at or below 1e-6 standing as 1e-6 in the ratio;
// null when a step of its making fails (an unscaled space would place the
// image wrongly). The caller owns it (KiTextureSpace2DDestroy).
inline KtTextureSpace2D *WrappedSpaceCreate(KtFloat scale, KtFloat aspect, KtFloat width, KtFloat height) noexcept {
  KtTextureSpace2D *space = KiTextureSpace2DCreate();
  if (!space) return nullptr;
  KtData kind{};
  kind.type = KI_TYPE_ENUM;
  kind.value.n32 = KI_TEXTURE_SPACE_2D_TRANSFORM;
  KtStatus status = KiTextureSpace2DSetArg(space, 1, &kind);
  const KtFloat sy = scale * height;
  const KtFloat q = double(height) > 1e-6 ? aspect * (width / height) : aspect * KtFloat(width / 1e-6);
  KtTransform t = KiTransformCreate();
  if (t) {
    status |= KiTransformScale(t, sy * q, sy, 1);
    KtData cell{};
    cell.type = KI_TYPE_POINTER;  // the placement's own type: a generic pointer is refused
    cell.value.ptr = t;
    status |= KiTextureSpace2DSetArg(space, 12, &cell);
    KiTransformDestroy(t);
    status |= KiTextureSpace2DReset(space);
  }
  if (!t || status != KI_STATUS_OK) {  // the spaces' refusals carry no failure bit
    KiTextureSpace2DDestroy(space);
    return nullptr;
  }
  return space;
}

// While alive, the globals' s and t (and, with derivatives, ds, dt and the
// vectors dPds and dPdt point at) are mapped through the space; the six are
// put back at the end of the scope.
class WrappedLookup {
 public:
  WrappedLookup(KtShaderGlobals &g, KtTextureSpace2D *space, bool derivatives) noexcept
      : g_(g), s_(g.s), t_(g.t), ds_(g.ds), dt_(g.dt), derivatives_(derivatives) {
    if (derivatives) {
      if (g.dPds) std::copy(g.dPds, g.dPds + 3, dPds_);
      if (g.dPdt) std::copy(g.dPdt, g.dPdt + 3, dPdt_);
      KiTextureSpace2DTransform(space, &g.s, &g.t, nullptr, &g.ds, &g.dt, g.dPds, g.dPdt);
    } else {
      KiTextureSpace2DTransform(space, &g.s, &g.t, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
  }
  ~WrappedLookup() {
    g_.s = s_, g_.t = t_;
    if (!derivatives_) return;
    g_.ds = ds_, g_.dt = dt_;
    if (g_.dPds) std::copy(dPds_, dPds_ + 3, g_.dPds);
    if (g_.dPdt) std::copy(dPdt_, dPdt_ + 3, g_.dPdt);
  }
  WrappedLookup(const WrappedLookup &) = delete;
  WrappedLookup &operator=(const WrappedLookup &) = delete;

 private:
  KtShaderGlobals &g_;
  KtFloat s_, t_, ds_, dt_;
  KtFloat dPds_[3] = {0, 0, 0}, dPdt_[3] = {0, 0, 0};
  bool derivatives_;
};

#endif
