/*
** "colour blend" colour: two sides, each a plain colour or an image
** wrapped over (s, t) (an image object or a file, read through the texture
** search paths only), blended from primary to secondary by the drop-off
** of the normal against a chosen direction. One placement space repeats
** both images every scale x aspect ratio x width along s and scale x
** height along t; softness scales the sampled footprint. The primary
** image is published through the predefined arguments other parts look
** it up by; the secondary image, when given, is held with a reference of
** the instance's own until the next uniforms run or unload.
**
** Registration: main thread, start-up. Load, uniforms and unload outside
** rendering; shading on any render thread (only the thread's globals are
** written, and all but "Co" are put back).
*/
#include <iterator>

#include "ki/image.h"
#include "ki/quartz_param_ids.h"
#include "ki/shader_kit_params.h"
#include "ki/shader_kit_rows.h"
#include "ki/shading_texture.h"
#include "ki/shading_utilities.h"
#include "ki/wrapped_image_kit.h"
#include "ki_amber_gpu_texts.h"
#include "shaders/amber/reflectance/reflectance_private.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kWidthId = 10076, kHeightId = 10077;  // standard "width" and "height"
constexpr KtNat32 kLocal = KI_PARAM_TYPE_LOCAL, kPredef = kv_am_predef;

constexpr ParamSpec kParams[] = {
    StandardTemplate(KI_PARAM_FILE_NAME_ID, 58, Text(""), KI_VERSION_KERO79),
    Local(kLocal, "secondary file name", Text(""), KI_VERSION_KERO79, 59),
    Standard(kWidthId, KI_VERSION_KERO60),
    Standard(kHeightId, KI_VERSION_KERO60),
    Standard(KI_PARAM_SCALE_ID, KI_VERSION_KERO60),
    Standard(KI_PARAM_ASPECT_RATIO_ID, KI_VERSION_KERO60),
    FloatParam(kLocal, "softness", 1, KI_VERSION_KERO79, 64, Limits(0, kUnbounded, true, false)),
    Standard(KI_PARAM_IMAGE_ID, KI_VERSION_KERO60),
    Local(kLocal, "secondary image", Null(KI_TYPE_POINTER), KI_VERSION_KERO79, 66),
    Local(kLocal, "primary colour", Colour(0, 0, 0), KI_VERSION_KERO79, 67),
    Local(kLocal, "secondary colour", Colour(1, 1, 1), KI_VERSION_KERO79, 68),
    FloatParam(kLocal, "curve parameter", 0.5, KI_VERSION_KERO79, 69, Limits(0, 1), Limits(0, 1)),
    EnumParam("drop off type", 0, kv_am_drop_types, KI_VERSION_KERO79, 70),
    EnumParam("drop off direction", 2, kv_am_drop_directions, KI_VERSION_KERO79, 71),
    Local(kPredef, "wrapped x resolution", Int(0), KI_VERSION_KERO79, 1),
    Local(kPredef, "wrapped y resolution", Int(0), KI_VERSION_KERO79, 2),
    Local(kPredef, "shader image ptr", Null(KI_TYPE_POINTER), KI_VERSION_KERO79, 3),
    Local(kPredef, "shader image file", Text(""), KI_VERSION_KERO79, 4),
    Local(kPredef, "texture map ptr", Null(KI_TYPE_POINTER), KI_VERSION_KERO79, 31),
};
constexpr ParamIndices kArg{kParams};

enum class Slot {
  primary, secondary, footprint, space, secondary_file, secondary_image, secondary_again, primary_colour,
  secondary_colour, params, drop_off, info1, info2, primary_gpu, secondary_gpu, count
};
constexpr KtNat32 kGpuTexture = kv_am_gpu | KI_PARAM_TYPE_TEXTURE;
constexpr UniformSpec kUniforms[] = {
    Internal(KI_TYPE_POINTER), Internal(KI_TYPE_POINTER), Internal(KI_TYPE_FLOAT),  Internal(KI_TYPE_POINTER),
    Internal(KI_TYPE_STRING),  Internal(KI_TYPE_POINTER), Internal(KI_TYPE_POINTER), Internal(KI_TYPE_COLOUR),
    Internal(KI_TYPE_COLOUR),
    {kv_am_gpu, KI_TYPE_HPOINT, "Params", {}},
    {kv_am_gpu, KI_TYPE_HPOINT, "DropOff", {}},
    {kGpuTexture, KI_TYPE_POINTER, "TextureMap1", {}},
    {kGpuTexture, KI_TYPE_POINTER, "TextureMap2", {}},
    {kv_am_gpu, KI_TYPE_COLOUR, "PrimaryColour", {}},
    {kv_am_gpu, KI_TYPE_COLOUR, "SecondaryColour", {}},
};
static_assert(ArgCount<Slot>() == std::size(kUniforms));

constexpr KtNat32 kUsesGlobals = 0x620;

void drop_textures(KtShaderData &d) noexcept {
  kv_cell_release(UniformCell(d, Slot::primary), KiTextureDestroy);
  kv_cell_release(UniformCell(d, Slot::secondary), KiTextureDestroy);
  UniformCell(d, Slot::secondary_again).value.ptr = nullptr;
}

void drop_names(KtShaderData &d) noexcept {
  WrappedReplaceText(ArgCell(d, kArg("shader image file")), nullptr);
  WrappedReplaceText(UniformCell(d, Slot::secondary_file), nullptr);
}

// The primary side from "image" or "file name", published for the lookers-up.
void settle_primary(KtShaderData &d) noexcept {
  KtData &shown = ArgCell(d, kArg("shader image ptr")), &shown_file = ArgCell(d, kArg("shader image file"));
  auto *image = ArgPointer<KtImage>(d, kArg(KI_PARAM_IMAGE_ID));
  const char *name = ArgCell(d, kArg(KI_PARAM_FILE_NAME_ID)).value.str;
  KtTexture *texture = nullptr;
  shown.value.ptr = image;
  if (image) {
    texture = KiTextureCreate(image, 3);
  } else if (name && *name) {
    texture = KiTextureRead(name, 3);
    WrappedReplaceText(shown_file, name);
  }
  UniformCell(d, Slot::primary).value.ptr = texture;
  KtData w{}, h{};
  if (texture) KiTexturePropertyGet(texture, 0, &w), KiTexturePropertyGet(texture, 1, &h);
  ArgCell(d, kArg("wrapped x resolution")).value.i32 = texture ? static_cast<KtInt32>(w.value.n32) : 0;
  ArgCell(d, kArg("wrapped y resolution")).value.i32 = texture ? static_cast<KtInt32>(h.value.n32) : 0;
  ArgCell(d, kArg("texture map ptr")).value.ptr = texture;
}

void settle_secondary(KtShaderData &d) noexcept {
  auto *image = ArgPointer<KtImage>(d, kArg("secondary image"));
  const char *name = ArgCell(d, kArg("secondary file name")).value.str;
  KtTexture *texture = nullptr;
  // The new hold is taken before the old one is let go: an image kept from
  // the last run, and since destroyed by its caller, is not freed here.
  WrappedHoldImage(UniformCell(d, Slot::secondary_image), image);
  if (image) {
    texture = KiTextureCreate(image, 3);
  } else if (name && *name) {
    texture = KiTextureRead(name, 3);
    WrappedReplaceText(UniformCell(d, Slot::secondary_file), name);
  }
  UniformCell(d, Slot::secondary).value.ptr = texture;
  UniformCell(d, Slot::secondary_again).value.ptr = texture;
}

KtStatus blend_load(KtShaderData &d) noexcept {
  UniformCell(d, Slot::primary).value.ptr = nullptr;
  UniformCell(d, Slot::secondary).value.ptr = nullptr;
  UniformCell(d, Slot::space).value.ptr = nullptr;
  UniformCell(d, Slot::info1).value.ptr = KiTextureInfoCreate();
  UniformCell(d, Slot::info2).value.ptr = KiTextureInfoCreate();
  d.flags[7] = kUsesGlobals;
  return KI_STATUS_OK;
}

KtStatus blend_unload(KtShaderData &d) noexcept {
  drop_textures(d);
  drop_names(d);
  WrappedHoldImage(UniformCell(d, Slot::secondary_image), nullptr);
  kv_cell_release(UniformCell(d, Slot::space), KiTextureSpace2DDestroy);
  WrappedInfoRelease(UniformCell(d, Slot::info1));
  WrappedInfoRelease(UniformCell(d, Slot::info2));
  return KI_STATUS_OK;
}

KtStatus blend_uniforms(KtShaderData &d) noexcept {
  drop_textures(d);
  drop_names(d);
  settle_primary(d);
  settle_secondary(d);
  KtFloat *primary = UniformCell(d, Slot::primary_colour).value.f, *secondary = UniformCell(d, Slot::secondary_colour).value.f;
  std::copy_n(ArgTriple(d, kArg("primary colour")), 3, primary);
  std::copy_n(ArgTriple(d, kArg("secondary colour")), 3, secondary);
  KiShadeApplyGlobalGamma(primary);
  KiShadeApplyGlobalGamma(secondary);
  UniformCell(d, Slot::footprint).value.f32 = WrappedFootprint(ArgFloat(d, kArg("softness")));
  const KtFloat scale = ArgFloat(d, kArg(KI_PARAM_SCALE_ID)), aspect = ArgFloat(d, kArg(KI_PARAM_ASPECT_RATIO_ID)),
                width = ArgFloat(d, kArg(kWidthId)), height = ArgFloat(d, kArg(kHeightId));
  kv_cell_release(UniformCell(d, Slot::space), KiTextureSpace2DDestroy);
  UniformCell(d, Slot::space).value.ptr = WrappedSpaceCreate(scale, aspect, width, height);
  const WrappedSize size = WrappedRepeat(scale, aspect, width, height);
  const KtFloat x_size = size.s, y_size = size.t;
  KtFloat *params = UniformCell(d, Slot::params).value.f;
  params[2] = params[3] = 0;
  auto *primary_texture = UniformPointer<KtTexture>(d, Slot::primary);
  auto *secondary_texture = UniformPointer<KtTexture>(d, Slot::secondary);
  if (auto *info = UniformPointer<KtTextureInfo>(d, Slot::info1)) {
    WrappedInfoSet(info, primary_texture, kWrappedInverseGamma);
    params[0] = 1 / y_size, params[1] = 1 / x_size;
    params[2] = primary_texture ? 1.0f : 0.0f;
  }
  if (auto *info = UniformPointer<KtTextureInfo>(d, Slot::info2)) {
    WrappedInfoSet(info, secondary_texture, kWrappedInverseGamma);
    params[0] = 1 / y_size, params[1] = 1 / x_size;
    params[3] = secondary_texture ? 1.0f : 0.0f;
  }
  kv_am_drop_off_uniform(UniformCell(d, Slot::drop_off), ArgNat(d, kArg("drop off type")),
                         ArgFloat(d, kArg("curve parameter")));
  std::copy_n(primary, 3, UniformCell(d, Slot::primary_gpu).value.f);
  std::copy_n(secondary, 3, UniformCell(d, Slot::secondary_gpu).value.f);
  return KI_STATUS_OK;
}

// Co := primary + (secondary - primary) x the drop-off, each side given.
void blend(KtShaderGlobals &g, const KtShaderData &d, const KtFloat primary[3], const KtFloat secondary[3]) noexcept {
  const KtFloat x = kv_am_drop_off(ArgInt(d, kArg("drop off type")), ArgInt(d, kArg("drop off direction")),
                                   ArgFloat(d, kArg("curve parameter")));
  for (int i = 0; i < 3; ++i) g.Co[i] = primary[i] + (secondary[i] - primary[i]) * x;
}

// Each side's colour: its texture's sample at the mapped point, or its colour.
void sides(KtShaderGlobals &g, const KtShaderData &d, bool full, KtFloat primary[3], KtFloat secondary[3]) noexcept {
  auto *a = UniformPointer<KtTexture>(d, Slot::primary), *b = UniformPointer<KtTexture>(d, Slot::secondary);
  std::copy_n(UniformTriple(d, Slot::primary_colour), 3, primary);
  std::copy_n(UniformTriple(d, Slot::secondary_colour), 3, secondary);
  auto *space = UniformPointer<KtTextureSpace2D>(d, Slot::space);
  if ((!a && !b) || !space) return;  // without its placement no image is sampled
  const KtFloat k = full ? UniformFloat(d, Slot::footprint) : 0;
  WrappedLookup mapped(g, space, full);
  if (a) WrappedSample(g, k, a, 3, primary);
  if (b) WrappedSample(g, k, b, 3, secondary);
}

// The full entry samples over the (softened) footprint; the preview at the point.
template <bool kFull>
KtStatus blend_shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  KtFloat primary[3], secondary[3];
  sides(g, c.data, kFull, primary, secondary);
  blend(g, c.data, primary, secondary);
  return KI_STATUS_OK;
}

constexpr const char *kGlobals[] = {"Co", "s", "t", "dPds", "dPdt", "ds", "dt"};
constexpr const char *kLibraries[] = {"KVD drop off"};

const ShaderSpec kColourBlend = ShaderRow("colour blend", KI_SHADER_CLASS_COLOUR, KI_VERSION_KERO79,
                                          {1, 0, 3, 35, 0, 0, 0, 0, 0, 0}, kParams, {}, kUniforms, kGlobals,
                                          {.preview = ShadeEntry<blend_shade<false>>,
                                           .full = ShadeEntry<blend_shade<true>>,
                                           .uniforms = DataEntry<blend_uniforms>,
                                           .load = DataEntry<blend_load>,
                                           .unload = DataEntry<blend_unload>},
                                          {GpuKind::kShader, cgki_shader_function_colour_blend_colour,
                                           openglki_shader_function_colour_blend_colour, kLibraries});

}  // namespace

KV_SHADER_ENTRIES(colour_blend_colour, kColourBlend)
KtStatus kvs_colour_blend_colour() noexcept { return RegisterShader(KV_SHADER(colour_blend_colour)); }
