/*
** "image" background: an image behind the render, one image pixel per
** output pixel, repeating where the output is larger. The image is the
** "image" argument (the giver's) or one read from "file name" (the
** instance's, destroyed when replaced or unloaded). The predefined
** arguments publish the image in use, its size and the file name it came
** from. A file name from data follows the texture names' rule: it stays
** under the search paths (not absolute, no "..") unless the application
** trusts its names.
**
** UNIFORMS chooses the image and holds its pixels open (one
** KiImageDataBegin); every release of the image (the next UNIFORMS, and
** UNLOAD) ends that access, so a caller's image is never left pinned.
** PRERENDER works the output size out again before every render from the
** view's resolution, the standard renderer's oversampling n and the
** progressive renderer's multiplier m (resolution / n x m), so nothing of
** an earlier render's settings is carried over. Samples and pixels
** coincide only at n = 1 without a multiplier: then the sample's pixel
** coordinates are used directly, otherwise its image coordinates scaled
** to the output size.
**
** Registration: main thread, start-up. UNIFORMS, PRERENDER, LOAD, UNLOAD
** on the thread that drives the render; shading on any render thread,
** reading only.
*/
#include <cmath>
#include <cstring>

#include "ki/control.h"
#include "ki/ids.h"
#include "ki/image.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/parameter.h"
#include "ki/progressive_ids.h"
#include "ki/quartz_ids.h"
#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shader_kit_rows.h"
#include "ki/shading_ids.h"
#include "ki/standard_renderer_ids.h"
#include "ki/status.h"
#include "ki/view.h"
#include "ki/shader_kit.h"
#include "system/kit/data_names.h"

namespace {

constexpr KtNat32 kPublished = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF;
constexpr KtNat32 kToneBits = 0x6, kToneDirect = 0x2, kToneMapped = 0x4;  // flag word 4, by "tone method"
constexpr KtNat32 kToneMethods[] = {0, 1};

constexpr ParamSpec kParams[] = {
    Local(KI_PARAM_TYPE_LOCAL, "file name", Text(""), KI_VERSION_KERO56, 58),
    Local(KI_PARAM_TYPE_LOCAL, "image", Null(KI_TYPE_GENERIC_PTR), KI_VERSION_KERO56, 59),
    Local(KI_PARAM_TYPE_LOCAL, "tone method", Enum(0), KI_VERSION_KERO78, 60).with_enum({kToneMethods, {}}),
    Local(kPublished, "wrapped x resolution", Int(0), KI_VERSION_KERO56, 1),
    Local(kPublished, "wrapped y resolution", Int(0), KI_VERSION_KERO56, 2),
    Local(kPublished, "shader image ptr", Null(KI_TYPE_GENERIC_PTR), KI_VERSION_KERO56, 3),
    Local(kPublished, "shader image file", Text(""), KI_VERSION_KERO56, 4),
};
constexpr ParamIndices kArg{kParams};

enum class Slot { width, height, pixel_exact, divisor, owned, gamma, gamma_on, count };

KtImage *image_in_use(const KtShaderData &d) noexcept { return ArgPointer<KtImage>(d, kArg("shader image ptr")); }

void set_nat(KtShaderData &d, Slot s, KtNat32 v) noexcept {
  UniformCell(d, s).type = KI_TYPE_NAT32;
  UniformCell(d, s).value.n32 = v;
}
void set_bool(KtShaderData &d, Slot s, bool v) noexcept {
  UniformCell(d, s).type = KI_TYPE_BOOLEAN;
  UniformCell(d, s).value.boolean = v ? KI_TRUE : KI_FALSE;
}

// Ends the access to the image in use, destroys it when it is the
// instance's, and forgets it and its file name.
void release(KtShaderData &d) noexcept {
  if (KtImage *image = image_in_use(d)) {
    KiImageDataEnd(image);
    if (UniformBool(d, Slot::owned)) KiImageDestroy(image);
  }
  ArgCell(d, kArg("shader image ptr")).value.ptr = nullptr;
  set_bool(d, Slot::owned, false);
  KtData &file = ArgCell(d, kArg("shader image file"));
  KiDeallocate(const_cast<char *>(file.value.str));
  file.value.str = nullptr;
}

bool readable_name(const char *name) noexcept {
  KtData trusted{};
  return kv_ss_name_stays_inside(name) ||
         (KvControlGetQuiet(KI_CONTROL_SHADING_TRUSTED_TEXTURE_NAMES, &trusted) == KI_STATUS_OK && trusted.value.boolean);
}

char *copy_of(const char *text) noexcept {
  const std::size_t n = std::strlen(text) + 1;
  auto *copy = static_cast<char *>(KiAllocate(n));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

KtStatus image_load(KtShaderData &d) noexcept {
  set_bool(d, Slot::owned, false);
  set_bool(d, Slot::pixel_exact, true);
  set_nat(d, Slot::divisor, 0);
  set_nat(d, Slot::width, 0);
  set_nat(d, Slot::height, 0);
  return KI_STATUS_OK;
}

KtStatus image_unload(KtShaderData &d) noexcept {
  release(d);
  return KI_STATUS_OK;
}

KtStatus image_uniforms(KtShaderData &d) noexcept {
  d.flags[4] = (d.flags[4] & ~kToneBits) | (ArgNat(d, kArg("tone method")) == 1 ? kToneMapped : kToneDirect);
  release(d);
  KtImage *image = ArgPointer<KtImage>(d, kArg("image"));
  const char *name = ArgCell(d, kArg("file name")).value.str;
  if (!image && name && *name && readable_name(name)) {
    if ((image = KiImageRead(name))) {
      set_bool(d, Slot::owned, true);
      ArgCell(d, kArg("shader image file")).value.str = copy_of(name);
    }
  }
  ArgCell(d, kArg("shader image ptr")).value.ptr = image;
  if (image && KI_FAILED(KiImageDataBegin(image))) {
    // No pixels to show: give the image back at once.
    if (UniformBool(d, Slot::owned)) KiImageDestroy(image);
    ArgCell(d, kArg("shader image ptr")).value.ptr = nullptr;
    set_bool(d, Slot::owned, false);
    image = nullptr;
  }
  ArgCell(d, kArg("wrapped x resolution")).value.i32 = image ? KtInt32(KiImageGetWidth(image)) : 0;
  ArgCell(d, kArg("wrapped y resolution")).value.i32 = image ? KtInt32(KiImageGetHeight(image)) : 0;
  const double gamma = image ? KiImageGetGamma(image) : 1.0;
  UniformCell(d, Slot::gamma).type = KI_TYPE_DOUBLE;
  UniformCell(d, Slot::gamma).value.f64 = gamma;
  set_bool(d, Slot::gamma_on, std::fabs(gamma - 1) >= (std::fabs(gamma) + 2) * 1e-4);
  return KI_STATUS_OK;
}

KtStatus image_prerender(KtShaderData &d) noexcept {
  KtNat32 w = 0, h = 0;
  KtDouble aspect = 1;
  KiViewGetResolution(KiViewGet(), &w, &h, &aspect);
  bool exact = false;
  KtNat32 divisor = 0;
  KtData n{};
  if (KvControlGetQuiet(KI_CONTROL_STANDARD_RENDERER_OVERSAMPLING, &n) == KI_STATUS_OK && n.value.n32 > 0) {
    divisor = n.value.n32;
    exact = divisor == 1;
    w /= divisor, h /= divisor;
  }
  KtData m{};
  if (KiModuleIsInitialised(KI_MODULE_PROGRESSIVE, 0) == KI_STATUS_OK &&
      KvControlGetQuiet(KI_CONTROL_PROGRESSIVE_CURRENT_RATIO, &m) == KI_STATUS_OK && m.value.n32 != 1) {
    w *= m.value.n32, h *= m.value.n32;
    exact = false;
  }
  set_nat(d, Slot::width, w);
  set_nat(d, Slot::height, h);
  set_nat(d, Slot::divisor, divisor);
  set_bool(d, Slot::pixel_exact, exact);
  return KI_STATUS_OK;
}

// A pixel coordinate from a float: negatives and NaN 0, 2^32 and more the
// largest unsigned, never an out-of-range cast.
unsigned to_pixel(double v) noexcept {
  if (!(v > 0)) return 0;
  if (v >= 4294967296.0) return 0xFFFFFFFFu;
  return unsigned(v);
}

float float_of(KtNat32 bits) noexcept {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

KtStatus image_shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  const KtShaderData &d = c.data;
  KtImage *image = image_in_use(d);
  if (!image) {
    g.Cb[0] = g.Cb[1] = g.Cb[2] = 0;
    return KI_STATUS_OK;
  }
  unsigned x, y;
  if (UniformBool(d, Slot::pixel_exact) && d.uniforms[DataIndex(Slot::divisor)].value.n32 == 1) {
    x = g.xp, y = g.yp;
  } else {
    x = to_pixel(double(d.uniforms[DataIndex(Slot::width)].value.n32) * float_of(g.xi));
    y = to_pixel(double(d.uniforms[DataIndex(Slot::height)].value.n32) * float_of(g.yi));
  }
  KiImageGetPixelExt(image, x, y, g.Cb);
  if (UniformBool(d, Slot::gamma_on)) {
    const double gamma = d.uniforms[DataIndex(Slot::gamma)].value.f64;
    for (KtFloat &v : g.Cb) v = KtFloat(std::pow(double(v), gamma));
  }
  return KI_STATUS_OK;
}

constexpr UniformSpec kUniforms[] = {Internal(KI_TYPE_NAT32),   Internal(KI_TYPE_NAT32),  Internal(KI_TYPE_BOOLEAN),
                                     Internal(KI_TYPE_NAT32),   Internal(KI_TYPE_BOOLEAN), Internal(KI_TYPE_DOUBLE),
                                     Internal(KI_TYPE_BOOLEAN)};
static_assert(ArgCount<Slot>() == std::size(kUniforms));
constexpr const char *kGlobals[] = {"Cb", "xi", "yi", "xp", "yp"};

constexpr ShaderSpec kImageBackground = ShaderRow("image", KI_SHADER_CLASS_BACKGROUND, KI_VERSION_KERO56,
                                                  {1, 0, 3, 35, 0, 0, 0, 0, 0, 0}, kParams, {}, kUniforms, kGlobals,
                                                  {.shade = ShadeEntry<image_shade>,
                                                   .uniforms = DataEntry<image_uniforms>,
                                                   .prerender = DataEntry<image_prerender>,
                                                   .load = DataEntry<image_load>,
                                                   .unload = DataEntry<image_unload>});

}  // namespace

KV_SHADER_ENTRIES(image_background, kImageBackground)
KtStatus kvs_image_background() noexcept { return RegisterShader(KV_SHADER(image_background)); }
