/*
** "scaled image" foreground: a picture (an image file or a live image,
** with an optional mask) laid over the finished colour of every pixel in
** the view's own image coordinates, by the placement the "scaled image"
** background uses (ki/scaled_image_kit.h; this table's mode 4 stretches),
** turned, shifted, softened, brightened and blended over "Co" by the
** coverage times the mask's or the picture's own alpha.
**
** "image" and "mask image" count only when the image module knows them as
** live images (a stray pointer from an archive or a careless caller is
** refused), and load empties both; file names are read by the texture
** names' rule alone (the search paths; no absolute name or ".." unless the
** application trusts its names). Unload clears the texture slots it
** destroys, so a later uniforms run cannot destroy them again.
**
** Registration: main thread, start-up. LOAD, UNIFORMS, PRERENDER and
** UNLOAD outside rendering; shading on any render thread (it changes only
** the calling thread's globals and anti-aliasing context, and puts both
** back).
*/
#include <algorithm>
#include <bit>
#include <cstring>

#include "ki/cobalt_ids.h"
#include "ki/image.h"
#include "ki/scaled_image_shading.h"
#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shader_kit.h"
#include "ki/shader_kit_params.h"
#include "ki/shader_kit_rows.h"
#include "ki/shading.h"
#include "ki/shading_antialias.h"
#include "ki/shading_light_groups.h"
#include "ki/shading_texture.h"
#include "ki/status.h"
#include "ki/wrapped_image_kit.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kLocal = KI_PARAM_TYPE_LOCAL, kPredef = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF;

constexpr KtNat32 kModes[] = {0, 1, 2, 3, 4, 5, 6, 7}, kModes75[] = {0, 1, 2, 3};
constexpr KtNat32 kRotations[] = {0, 270, 90, 180};

constexpr ParamSpec kParams[] = {
    Local(kLocal, "aspect mode", Enum(0), KI_VERSION_KERO78, 58).with_enum({kModes, {}}),
    FloatParam(kLocal, "x offset", 0, KI_VERSION_KERO75, 59, Limits(-1, 1)),
    FloatParam(kLocal, "y offset", 0, KI_VERSION_KERO75, 60, Limits(-1, 1)),
    FloatParam(kLocal, "image brightness", 1, KI_VERSION_KERO75, 61, Limits(0, kUnbounded, true, false)),
    Local(kLocal, "file name", Text(""), KI_VERSION_KERO75, 62),
    Local(kLocal, "image", Null(KI_TYPE_GENERIC_PTR), KI_VERSION_KERO75, 63),
    Local(kLocal, "mask file name", Text(""), KI_VERSION_KERO75, 64),
    Local(kLocal, "mask image", Null(KI_TYPE_GENERIC_PTR), KI_VERSION_KERO75, 65),
    Local(kLocal, "coverage", Float(1), KI_VERSION_KERO75, 66),
    Local(kLocal, "invert mask", Bool(false), KI_VERSION_KERO75, 67),
    Local(kLocal, "rotation", Enum(0), KI_VERSION_KERO75, 68).with_enum({kRotations, {}}),
    Local(kLocal, "keep texture", Bool(false), KI_VERSION_KERO75, 69),
    FloatParam(kLocal, "softness", 1, KI_VERSION_KERO75, 70, Limits(0, kUnbounded, true, false)),
    Local(kLocal, "use alpha channel", Bool(false), KI_VERSION_KERO78, 71),
    Local(kPredef, "wrapped x resolution", Int(0), KI_VERSION_KERO75, 1),
    Local(kPredef, "wrapped y resolution", Int(0), KI_VERSION_KERO75, 2),
    Local(kPredef, "shader image ptr", Null(KI_TYPE_GENERIC_PTR), KI_VERSION_KERO75, 3),
    Local(kPredef, "shader image file", Text(""), KI_VERSION_KERO75, 4),
    // The older version.
    Local(kLocal, "aspect mode", Enum(0), KI_VERSION_KERO75, 72).with_enum({kModes75, {}}),
};
constexpr ParamIndices kArg{kParams};
constexpr KtNat32 kAspectHistory[] = {kArg("aspect mode"), kArg("aspect mode", 1)};
constexpr HistorySpec kHistories[] = {{kAspectHistory}};

enum class Uni {
  mask, footprint, sampled, owned, owned_mask, rotation, dPds, dPdt, Dw, Dh, sx, sy, Wi, Hi, normal, corner,
  distance, unused, ox, oy, clip, channels, mask_channels, mask_alpha, count
};
constexpr UniformSpec kUniforms[] = {
    Internal(KI_TYPE_POINTER), Internal(KI_TYPE_FLOAT),   Internal(KI_TYPE_POINTER), Internal(KI_TYPE_POINTER),
    Internal(KI_TYPE_POINTER), Internal(KI_TYPE_ENUM),    Internal(KI_TYPE_VECTOR),  Internal(KI_TYPE_VECTOR),
    Internal(KI_TYPE_FLOAT),   Internal(KI_TYPE_FLOAT),   Internal(KI_TYPE_FLOAT),   Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_FLOAT),   Internal(KI_TYPE_FLOAT),   Internal(KI_TYPE_VECTOR),  Internal(KI_TYPE_POINT),
    Internal(KI_TYPE_FLOAT),   Internal(KI_TYPE_ENUM),    Internal(KI_TYPE_FLOAT),   Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_BOOLEAN), Internal(KI_TYPE_NAT32),   Internal(KI_TYPE_NAT32),   Internal(KI_TYPE_BOOLEAN),
};
static_assert(ArgCount<Uni>() == std::size(kUniforms));

constexpr KtNat32 kImageArg = kArg("image"), kMaskImageArg = kArg("mask image");

void set_bool(KtShaderData &d, Uni slot, bool v) noexcept {
  UniformCell(d, slot) = kv_cell_boolean(v ? KI_TRUE : KI_FALSE);
}
void set_nat(KtShaderData &d, Uni slot, KtNat32 v) noexcept { UniformCell(d, slot) = kv_cell_nat32(v); }
void set_pointer(KtShaderData &d, Uni slot, void *p) noexcept { UniformCell(d, slot) = kv_cell_pointer(KI_TYPE_POINTER, p); }

// A live image of the cell, or null (a pointer the image module does not know is refused).
KtImage *live_image(const KtData &cell) noexcept {
  auto *image = static_cast<KtImage *>(cell.value.ptr);
  return image && KvImageIsKnown(image) ? image : nullptr;
}

// The owned texture of a slot released, and its sampled copy with it.
void drop(KtShaderData &d, Uni owned, Uni sampled) noexcept {
  if (auto *t = UniformPointer<KtTexture>(d, owned)) KiTextureDestroy(t);
  set_pointer(d, owned, nullptr);
  set_pointer(d, sampled, nullptr);
}

KtStatus foreground_load(KtShaderData &d) noexcept {
  d.args[kImageArg].value.ptr = nullptr;  // an archived pointer means nothing after loading
  d.args[kMaskImageArg].value.ptr = nullptr;
  for (Uni slot : {Uni::mask, Uni::sampled, Uni::owned, Uni::owned_mask}) set_pointer(d, slot, nullptr);
  d.flags[0] = 1, d.flags[4] = 2;
  return KI_STATUS_OK;
}

KtStatus foreground_unload(KtShaderData &d) noexcept {
  drop(d, Uni::owned, Uni::sampled);
  drop(d, Uni::owned_mask, Uni::mask);
  WrappedReplaceText(d.args[kArg("shader image file")], nullptr);
  return KI_STATUS_OK;
}

// The picture: kept, or made again from "image" or "file name".
void picture_uniforms(KtShaderData &d, bool keep) noexcept {
  if (keep && UniformPointer<KtTexture>(d, Uni::owned)) {
    UniformCell(d, Uni::sampled).value.ptr = UniformCell(d, Uni::owned).value.ptr;
    return;
  }
  drop(d, Uni::owned, Uni::sampled);
  KtData &image_ptr = d.args[kArg("shader image ptr")], &image_file = d.args[kArg("shader image file")];
  WrappedReplaceText(image_file, nullptr);
  image_ptr.value.ptr = nullptr;
  const char *file = d.args[kArg("file name")].value.str;
  KtTexture *texture = nullptr;
  KtNat32 channels = 1;
  if (KtImage *image = live_image(d.args[kImageArg])) {
    channels = WrappedChannels(*image);
    texture = KiTextureCreate(image, channels);
    image_ptr.value.ptr = image;
  } else if (file && *file) {
    const WrappedMap map = WrappedMapRead(file, 0);
    texture = map.texture, channels = map.texture ? map.channels : 1;
    WrappedReplaceText(image_file, file);  // kept even when the read failed
  }
  set_nat(d, Uni::channels, channels);
  set_pointer(d, Uni::owned, texture);
  set_pointer(d, Uni::sampled, texture);
}

// The mask: kept, or made again from "mask image" or "mask file name";
// false when there is none to take.
bool mask_uniforms(KtShaderData &d, bool keep) noexcept {
  if (keep && UniformPointer<KtTexture>(d, Uni::owned_mask)) {
    UniformCell(d, Uni::mask).value.ptr = UniformCell(d, Uni::owned_mask).value.ptr;
    return true;
  }
  drop(d, Uni::owned_mask, Uni::mask);
  const char *file = d.args[kArg("mask file name")].value.str;
  KtTexture *texture = nullptr;
  if (KtImage *image = live_image(d.args[kMaskImageArg])) {
    const KtNat32 channels = WrappedChannels(*image);
    set_nat(d, Uni::mask_channels, channels);
    texture = KiTextureCreate(image, channels);
  } else if (file && *file) {
    const WrappedMap map = WrappedMapRead(file, 0);
    texture = map.texture;
    if (texture) set_nat(d, Uni::mask_channels, map.channels);
  } else {
    set_nat(d, Uni::mask_channels, 1);
    return false;
  }
  set_pointer(d, Uni::owned_mask, texture);
  set_pointer(d, Uni::mask, texture);
  return true;
}

KtStatus foreground_uniforms(KtShaderData &d) noexcept {
  const bool keep = ArgBool(d, kArg("keep texture"));
  picture_uniforms(d, keep);
  UniformCell(d, Uni::rotation) = kv_cell_enum(ArgNat(d, kArg("rotation")));
  KtInt32 w = 0, h = 0;
  KtData wd{}, hd{};
  if (auto *t = UniformPointer<KtTexture>(d, Uni::sampled);
      t && KiTexturePropertyGet(t, 0, &wd) == KI_STATUS_OK && KiTexturePropertyGet(t, 1, &hd) == KI_STATUS_OK)
    w = KtInt32(wd.value.n32), h = KtInt32(hd.value.n32);
  d.args[kArg("wrapped x resolution")].value.i32 = w;  // outputs: no change stamp
  d.args[kArg("wrapped y resolution")].value.i32 = h;
  SetUniformFloat(d, Uni::Wi, w > 0 ? w : 1);
  SetUniformFloat(d, Uni::Hi, h > 0 ? h : 1);
  SetUniformFloat(d, Uni::footprint, WrappedFootprint(ArgFloat(d, kArg("softness"))));
  if (!mask_uniforms(d, keep)) {
    set_bool(d, Uni::mask_alpha, false);
    set_bool(d, Uni::clip, false);
    return KI_STATUS_OK;
  }
  set_bool(d, Uni::mask_alpha, UniformCell(d, Uni::mask_channels).value.n32 == 4 && ArgBool(d, kArg("use alpha channel")));
  set_bool(d, Uni::clip, false);
  return KI_STATUS_OK;
}

KtStatus foreground_prerender(KtShaderData &d) noexcept {
  const KtNat32 mode = ArgNat(d, kArg("aspect mode"));
  scaled_image_shading::Place<Uni>(d, mode == 4 ? 0 : mode, ArgFloat(d, kArg("x offset")), ArgFloat(d, kArg("y offset")));
  return KI_STATUS_OK;
}

// A sample of up to four channels; one channel stands for all three colours.
void sample(KtTexture *t, KtNat32 channels, bool area, KtFloat out[4]) noexcept {
  const KtNat32 n = std::clamp<KtNat32>(channels, 1, 4);  // never more than the buffer holds
  if (area) KiTextureSampleArea(out, n, t);
  else KiTextureSamplePoint(out, n, t);
  if (n < 3) out[1] = out[2] = out[0];
}

template <bool Full>
KtStatus foreground_shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  const KtShaderData &d = c.data;
  // The full entry samples without the pixel's anti-aliasing context. It is
  // switched off, not replaced by null: the thread's set owns its contexts
  // and destroys one it is made to drop, so a saved one would dangle.
  KtAAContext *aa = Full ? KiAAContextGet() : nullptr;
  const KtInt32 aa_enabled = aa ? KiAAContextSetEnabled(aa, 0) : 0;
  const KtNat32 xi_kept = g.xi, yi_kept = g.yi;
  const bool pushed = KiShaderPushEnvironment() == KI_STATUS_OK;
  scaled_image_shading::Point<Uni, Full>(g, d);
  const bool inside = !UniformBool(d, Uni::clip) || (g.s >= 0 && g.s <= 1 && g.t >= 0 && g.t <= 1);  // NaN: outside
  auto *picture = UniformPointer<KtTexture>(d, Uni::sampled);
  auto *mask = UniformPointer<KtTexture>(d, Uni::mask);
  const KtNat32 channels = d.uniforms[DataIndex(Uni::channels)].value.n32;
  KtFloat C[4] = {0, 0, 0, 0}, a = 0;
  if (inside && (picture || mask)) {
    const KtFloat f = UniformFloat(d, Uni::footprint);
    const KtFloat ds = g.ds, dt = g.dt;
    const bool scaled = Full && f != 1 && f != 0;
    if (scaled) g.ds *= f, g.dt *= f;
    if (picture) sample(picture, channels, Full && f != 0, C);
    if (mask) {
      KtFloat M[4] = {0, 0, 0, 0};
      sample(mask, d.uniforms[DataIndex(Uni::mask_channels)].value.n32, Full, M);
      a = UniformBool(d, Uni::mask_alpha) ? M[3] : M[0];
    } else {
      a = channels > 3 ? C[3] : 1;
    }
    if (scaled) g.ds = ds, g.dt = dt;
  }
  g.xi = xi_kept, g.yi = yi_kept;
  if (pushed) KiShaderPopEnvironment();  // a failed push saved nothing to restore
  if (ArgBool(d, kArg("invert mask")) && (mask || channels == 4)) a = 1 - a;
  const KtFloat k = ArgFloat(d, kArg("image brightness")), w = a * ArgFloat(d, kArg("coverage"));
  for (int i = 0; i < 3; ++i) g.Co[i] += w * (C[i] * k - g.Co[i]);
  if (aa) KiAAContextSetEnabled(aa, aa_enabled);
  return KI_STATUS_OK;
}

constexpr const char *kGlobals[] = {"Co", "s", "t", "dPds", "dPdt", "xi", "yi", "modI", "ds", "dt", "xs", "ys"};

const ShaderSpec kScaledForeground =
    ShaderRow("scaled image", KI_SHADER_CLASS_FOREGROUND, KI_VERSION_KERO75, {3, 0, 4, 35, 0, 0, 0, 0, 0, 0}, kParams,
              kHistories, kUniforms, kGlobals,
              {.preview = ShadeEntry<foreground_shade<false>>,
               .full = ShadeEntry<foreground_shade<true>>,
               .uniforms = DataEntry<foreground_uniforms>,
               .prerender = DataEntry<foreground_prerender>,
               .load = DataEntry<foreground_load>,
               .unload = DataEntry<foreground_unload>});

}  // namespace

KV_SHADER_ENTRIES(scaled_image_foreground, kScaledForeground)
KtStatus kvs_scaled_image_foreground() noexcept { return RegisterShader(KV_SHADER(scaled_image_foreground)); }
