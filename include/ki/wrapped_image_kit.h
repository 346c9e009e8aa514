// C++ only.
/*
** The steps every image-wrapped shader shares: the placement space that
** repeats the image every scale x aspect x width along s and scale x height
** along t, the footprint factor its "softness" gives, and a look-up scope
** that maps the point's coordinates (and their derivatives) through that
** space and puts them back when it ends, so that a sample of the image
** never leaks mapped coordinates to the shaders run after; and the
** bookkeeping of the maps themselves: a texture from an image or a file,
** the predefined string outputs that name the file, and the reference an
** instance holds on an image it keeps.
**
** Inline over the shading module's public calls; for the shader libraries.
** The space is made outside rendering; look-ups on any render thread (they
** only read the space and write the calling thread's globals).
*/
#ifndef KI_WRAPPED_IMAGE_KIT_H
#define KI_WRAPPED_IMAGE_KIT_H

#include <algorithm>
#include <cstring>

#include "ki/image.h"
#include "ki/memory.h"
#include "ki/shader_globals.h"
#include "ki/shading_texture.h"
#include "ki/transform.h"

// Puts a copy of `text` (none for a null or empty text) in a predefined
// string argument, freeing the copy it held. The database frees string
// cells again at the instance's end, so a cell is never freed but here:
// it is left a string cell holding its copy or null. False when the copy
// could not be made (the cell then holds none).
inline bool WrappedReplaceText(KtData &cell, const char *text) noexcept {
  if (cell.type == KI_TYPE_STRING) KiDeallocate(const_cast<char *>(cell.value.str));
  cell.type = KI_TYPE_STRING;
  cell.value.str = nullptr;
  if (!text || !*text) return true;
  const size_t n = std::strlen(text) + 1;
  if (auto *copy = static_cast<char *>(KiAllocate(n))) cell.value.str = static_cast<const char *>(std::memcpy(copy, text, n));
  return cell.value.str != nullptr;
}

// Keeps `image` in an instance's slot with a reference of its own (a
// shared image then outlives its caller's destroy while the slot holds
// it), releasing the image the slot held. Null releases only.
inline void WrappedHoldImage(KtData &slot, KtImage *image) noexcept {
  auto *held = static_cast<KtImage *>(slot.value.ptr);
  if (held == image) return;
  if (image && KvImageIsKnown(image) && image->ShareMarker == KI_IMAGE_SHARE_MARKER) KvImageAddRef(image);
  if (held && KvImageIsKnown(held) && held->ShareMarker == KI_IMAGE_SHARE_MARKER) KiImageDestroy(held);
  slot.value.ptr = image;
}

// The channels a map made from an image samples: colour for 24 bits,
// colour and alpha for 32, one for any other depth.
inline KtNat32 WrappedChannels(const KtImage &image) noexcept {
  return image.Depth == 24 ? 3 : image.Depth == 32 ? 4 : 1;
}

// A map read from a file (through the texture search paths only) with the
// channels it has; one channel when the read or its query fails.
struct WrappedMap {
  KtTexture *texture = nullptr;
  KtNat32 channels = 1;
};
inline WrappedMap WrappedMapRead(const char *file_name, KtNat32 components) noexcept {
  WrappedMap map{KiTextureRead(file_name, components), 1};
  KtData n{};
  if (map.texture && KiTexturePropertyGet(map.texture, 4, &n) == KI_STATUS_OK) map.channels = n.value.n32;
  return map;
}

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
struct WrappedSize {
  KtFloat s, t;  // one repeat of the image along s and t
};
// The aspect term: the repeat along s over the repeat along t.
inline KtFloat WrappedAspect(KtFloat aspect, KtFloat width, KtFloat height) noexcept {
  return double(height) > 1e-6 ? aspect * (width / height) : aspect * KtFloat(width / 1e-6);
}
inline WrappedSize WrappedRepeat(KtFloat scale, KtFloat aspect, KtFloat width, KtFloat height) noexcept {
  const KtFloat sy = scale * height;
  return {sy * WrappedAspect(aspect, width, height), sy};
}
// The same space for a repeat already worked out.
inline KtTextureSpace2D *WrappedSpaceCreate(WrappedSize size) noexcept {
  KtTextureSpace2D *space = KiTextureSpace2DCreate();
  if (!space) return nullptr;
  KtData kind{};
  kind.type = KI_TYPE_ENUM;
  kind.value.n32 = KI_TEXTURE_SPACE_2D_TRANSFORM;
  KtStatus status = KiTextureSpace2DSetArg(space, 1, &kind);
  KtTransform t = KiTransformCreate();
  if (t) {
    status |= KiTransformScale(t, size.s, size.t, 1);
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
inline KtTextureSpace2D *WrappedSpaceCreate(KtFloat scale, KtFloat aspect, KtFloat width, KtFloat height) noexcept {
  return WrappedSpaceCreate(WrappedRepeat(scale, aspect, width, height));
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

// Points a texture info at a map for the GPU: its data and sizes cleared,
// then the map (null for none) and the flag bits.
inline void WrappedInfoSet(KtTextureInfo *info, void *map, KtNat32 flags) noexcept {
  KtData none{}, zero{}, data{}, bits{};
  none.type = data.type = KI_TYPE_POINTER;
  zero.type = bits.type = KI_TYPE_NAT32;
  data.value.ptr = map;
  bits.value.n32 = flags;
  KiTextureInfoSet(info, KI_TEXTURE_INFO_DATA, &none);
  KiTextureInfoSet(info, KI_TEXTURE_INFO_WIDTH, &zero);
  KiTextureInfoSet(info, KI_TEXTURE_INFO_HEIGHT, &zero);
  KiTextureInfoSet(info, KI_TEXTURE_INFO_DATA, &data);
  KiTextureInfoSet(info, KI_TEXTURE_INFO_FLAGS, &bits);
}

// Destroys the texture info a slot holds (the info only, not the map) and clears the slot.
inline void WrappedInfoRelease(KtData &slot) noexcept {
  KiTextureInfoDestroy(static_cast<KtTextureInfo *>(slot.value.ptr), 0);
  slot.value.ptr = nullptr;
}

// The flag bit by which a texture info's image takes the inverse gamma.
constexpr KtNat32 kWrappedInverseGamma = 2;

// One map's sample inside a WrappedLookup: k 0 point-samples, 1 area-
// samples the mapped footprint, anything else (a NaN too) scales ds and
// dt by k for the sample and puts the mapped ones back after it.
inline void WrappedSample(KtShaderGlobals &g, KtFloat k, KtTexture *texture, KtNat32 channels, KtFloat *out) noexcept {
  if (k == 0) {
    KiTextureSamplePoint(out, channels, texture);
    return;
  }
  const KtFloat ds = g.ds, dt = g.dt;
  if (k != 1) g.ds *= k, g.dt *= k;
  KiTextureSampleArea(out, channels, texture);
  g.ds = ds, g.dt = dt;
}

#endif
