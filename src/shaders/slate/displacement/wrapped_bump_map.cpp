/*
** "wrapped bump map" displacement: N bent by the slopes of an image wrapped
** over (s, t), its brightness (or alpha) read as height. The image comes
** from "image" (a duplicate is converted, so the caller's pixels stay as
** they were) or from "file name" (through the texture search paths only),
** and is turned into a bump map once per change of the arguments. One
** repeat covers scale x aspect ratio x width along s and scale x height
** along t; softness scales the sampled footprint. Without a bump map, or
** without its placement space, N is left alone.
**
** Registration: main thread, start-up. LOAD, UNIFORMS and UNLOAD outside
** rendering; shading on any render thread (only the thread's globals are
** written, and all but N are put back).
*/
#include "ki/control.h"
#include "ki/image.h"
#include "ki/memory.h"
#include "ki/shading.h"
#include "ki/shading_bump.h"
#include "ki/shading_ids.h"
#include "ki/wrapped_image_kit.h"
#include "ki_slate_gpu_texts.h"
#include "shaders/slate/shared/bump_map_slots.h"
#include "shaders/slate/slate_frame.h"
#include "system/kit/cells.h"

namespace {

using namespace slate;

constexpr KtNat32 kWidthId = KV_PARAM_WIDTH_ID, kHeightId = KV_PARAM_HEIGHT_ID;

constexpr ParamSpec kParams[] = {
    StandardTemplate(KI_PARAM_FILE_NAME_ID, 58, Text(""), KI_VERSION_KERO71),
    FloatParam(kLocal, "amplitude", 0.1, KI_VERSION_KERO56, 60, Unbounded(), Limits(-1, 1)),
    Standard(KI_PARAM_SCALE_ID, KI_VERSION_KERO71),
    Standard(KI_PARAM_ASPECT_RATIO_ID, KI_VERSION_KERO71),
    Standard(kWidthId, KI_VERSION_KERO76),
    Standard(kHeightId, KI_VERSION_KERO76),
    Standard(KI_PARAM_IMAGE_ID, KI_VERSION_KERO71),
    FloatParam(kLocal, "softness", 1, KI_VERSION_KERO56, 67, FromZero()),
    Local(kLocal, "use alpha channel", Bool(false), KI_VERSION_KERO78, 68),
    Local(kPredef, "shader image ptr", Null(KI_TYPE_POINTER), KI_VERSION_KERO56, 3),
    Local(kPredef, "shader image file", Text(""), KI_VERSION_KERO56, 4),
    // Older versions.
    Local(kLocal, "file name", Text(""), KI_VERSION_KERO56, 59),
    Local(kLocal, "image", NoValue(), KI_VERSION_KERO56, 66, KI_TYPE_POINTER),
};
constexpr ParamIndices kArg{kParams};
constexpr KtNat32 kFileHistory[] = {kArg(KI_PARAM_FILE_NAME_ID), kArg("file name")},
                  kImageHistory[] = {kArg(KI_PARAM_IMAGE_ID), kArg("image")};
constexpr HistorySpec kHistories[] = {{kFileHistory}, {kImageHistory}};

using namespace bump_map;

// The bump map from a duplicate of "image", or read from "file name".
void settle_bump(KtShaderData &d) noexcept {
  DropBump(d);
  KtData &shown = ArgCell(d, kArg("shader image ptr")), &shown_file = ArgCell(d, kArg("shader image file"));
  WrappedReplaceText(shown_file, nullptr);
  shown.value.ptr = nullptr;
  const bool alpha = ArgBool(d, kArg("use alpha channel"));
  const char *name = ArgCell(d, kArg(KI_PARAM_FILE_NAME_ID)).value.str;
  if (auto *image = ArgPointer<KtImage>(d, kArg(KI_PARAM_IMAGE_ID))) {
    KtImage *copy = nullptr;
    if (KiImageDup(image, &copy) == KI_STATUS_OK && copy) {
      UniformCell(d, Uni::bump).value.ptr = KvBumpCreate(copy, alpha ? 1 : 0);
      KiImageDestroy(copy);
    }
    shown.value.ptr = image;
  } else if (name && *name) {
    UniformCell(d, Uni::bump).value.ptr = KvBumpRead(name, alpha ? 1 : 0);
    WrappedReplaceText(shown_file, name);
  }
}

void set_info(KtTextureInfo *info, KtNat32 field, const KtData &cell) noexcept { KiTextureInfoSet(info, field, &cell); }

KtStatus bump_load(KtShaderData &d) noexcept {
  UniformCell(d, Uni::bump).value.ptr = nullptr;
  UniformCell(d, Uni::space).value.ptr = nullptr;
  KtData &info = UniformCell(d, Uni::info);
  info.type = KI_TYPE_POINTER;
  info.value.ptr = KiTextureInfoCreate();
  d.flags[7] = kUsesN | kUsesST | kUsesdPds | kUsesdPdt;
  return KI_STATUS_OK;
}

KtStatus bump_unload(KtShaderData &d) noexcept { return ReleaseBumpMap(d, kArg("shader image file")); }

KtStatus bump_uniforms(KtShaderData &d) noexcept {
  const KtFloat amplitude = 255 * ArgFloat(d, kArg("amplitude"));
  SetUniformFloat(d, Uni::amplitude, amplitude);
  settle_bump(d);
  const KtFloat softness = ArgFloat(d, kArg("softness"));
  SetUniformFloat(d, Uni::footprint, WrappedFootprint(softness));
  const KtFloat scale = ArgFloat(d, kArg(KI_PARAM_SCALE_ID)), aspect = ArgFloat(d, kArg(KI_PARAM_ASPECT_RATIO_ID)),
                width = ArgFloat(d, kArg(kWidthId)), height = ArgFloat(d, kArg(kHeightId));
  DropSpace(d);
  UniformCell(d, Uni::space).value.ptr = WrappedSpaceCreate(scale, aspect, width, height);
  auto *info = UniformPointer<KtTextureInfo>(d, Uni::info);
  if (!info) return KI_STATUS_OK;
  WrappedInfoSet(info, UniformPointer<void>(d, Uni::bump), kOwnPixels);
  KtData mip = kv_cell_boolean(KI_TRUE);
  KiControlGet(KI_CONTROL_SHADING_BUMP_DISPLACEMENT_OPTION, &mip);
  set_info(info, KI_TEXTURE_INFO_MIP_MAPPED, kv_cell_nat32(mip.value.boolean ? 1 : 0));
  SetHPoint(d, Uni::params, 1 / (scale * height), amplitude, 1 / (scale * aspect * width), softness);
  return KI_STATUS_OK;
}

KtStatus shade_bump_full(ShadeContext &c) noexcept {
  KtShaderGlobals &g = Globals(c);
  const KtShaderData &d = c.data;
  auto *bump = UniformPointer<KtTexture>(d, Uni::bump);
  auto *space = UniformPointer<KtTextureSpace2D>(d, Uni::space);
  if (!bump || !space) return KI_STATUS_OK;
  WrappedLookup mapped(g, space, true);
  const KtFloat k = UniformFloat(d, Uni::footprint);
  const KtDouble amplitude = UniformFloat(d, Uni::amplitude);
  if (k == 0) {
    KiBumpSamplePoint(g.N, amplitude, bump);
  } else {
    if (k != 1) g.ds *= k, g.dt *= k;
    KiBumpSampleArea(g.N, amplitude, bump);
  }
  return KI_STATUS_OK;
}

KtStatus shade_bump_preview(ShadeContext &c) noexcept {
  KtShaderGlobals &g = Globals(c);
  const KtShaderData &d = c.data;
  auto *bump = UniformPointer<KtTexture>(d, Uni::bump);
  auto *space = UniformPointer<KtTextureSpace2D>(d, Uni::space);
  if (!bump || !space) return KI_STATUS_OK;
  WrappedLookup mapped(g, space, false);
  KiBumpSamplePoint(g.N, UniformFloat(d, Uni::amplitude), bump);
  return KI_STATUS_OK;
}

constexpr const char *kGlobals[] = {"N", "s", "t", "dPds", "dPdt", "ds", "dt"};

constexpr ShaderSpec kBump = SlateShader(
    "wrapped bump map", KI_SHADER_CLASS_DISPLACEMENT, {3, 0, 4, 35, 0, 0, 0, 0, 0, 0}, kParams, kHistories, kUniforms,
    kGlobals, PreviewAndFull<shade_bump_preview, shade_bump_full, bump_uniforms, bump_load, bump_unload>(),
    KV_GPU(wrapped_bump_map_displacement));

}  // namespace

KV_SHADER_ENTRIES(wrapped_bump_map_displacement, kBump)
KtStatus kvs_wrapped_bump_map_displaceme() noexcept { return RegisterShader(KV_SHADER(wrapped_bump_map_displacement)); }
