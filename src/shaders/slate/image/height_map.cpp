/*
** "wrapped height map" displacement: an image wrapped over (s, t) read as
** heights, turned into a bump map, tilts N by the slope at the sample,
** scaled by 255 x amplitude x depth scale. One repeat covers scale x
** height along t and that times the aspect term along s; the repeats can
** be laid in rows (shift axis 1) or columns (axis 2) offset by a shift, as
** brick courses are. The bump map is built for the shift, so that its
** joins match the rows the tile space lays.
**
** The shift is wrapped into [0, 1) once and given to both the bump map
** and the tile space (a negative shift left the map unshifted while the
** space shifted its rows, so the joins disagreed; a whole shift is no
** offset). A repeat size of 0 stands as 1e-6. The GPU text applies
** neither the aspect term nor the shift.
**
** Registration: main thread, start-up. LOAD, UNIFORMS and UNLOAD outside
** rendering; shading on any render thread (only the thread's globals are
** written, and all but N are put back).
*/
#include <cmath>

#include "ki/control.h"
#include "ki/image.h"
#include "ki/shading.h"
#include "ki/shading_bump.h"
#include "ki/shading_ids.h"
#include "ki/shading_texture.h"
#include "ki_slate_gpu_texts.h"
#include "shaders/slate/image/image_source.h"
#include "shaders/slate/shared/bump_map_slots.h"
#include "shaders/slate/slate_frame.h"
#include "system/kit/cells.h"
#include "system/memory/allocation_failure.h"

namespace {

using namespace slate;

constexpr KtNat32 kShiftAxes[] = {0, 1, 2};

constexpr ParamSpec kParams[] = {
    StandardTemplate(KI_PARAM_FILE_NAME_ID, 58, Text(""), KI_VERSION_KERO71),
    FloatParam(kLocal, "amplitude", 0.1, KI_VERSION_KERO71, 60, Unbounded(), Limits(-1, 1)),
    Standard(KI_PARAM_IMAGE_ID, KI_VERSION_KERO71),
    FloatParam(kLocal, "softness", 1, KI_VERSION_KERO70, 64, FromZero()),
    Standard(KI_PARAM_SCALE_ID, KI_VERSION_KERO71),
    Local(kLocal, "shift axis", Enum(0), KI_VERSION_KERO70, 67).with_enum({kShiftAxes, {}}),
    FloatParam(kLocal, "shift", 1, KI_VERSION_KERO70, 68, Unbounded()),
    FloatParam(kLocal, "depth scale", 1, KI_VERSION_KERO70, 69, Limits(0, 1.5)),
    Standard(KI_PARAM_ASPECT_RATIO_ID, KI_VERSION_KERO75),
    Standard(KV_PARAM_WIDTH_ID, KI_VERSION_KERO76),
    Standard(KV_PARAM_HEIGHT_ID, KI_VERSION_KERO76),
    Local(kPredef, "shader image ptr", Null(KI_TYPE_GENERIC_PTR), KI_VERSION_KERO70, 3),
    Local(kPredef, "shader image file", Text(""), KI_VERSION_KERO70, 4),
    // Older versions.
    Local(kLocal, "file name", Text(""), KI_VERSION_KERO70, 59),
    FloatParam(kLocal, "amplitude", 0.1, KI_VERSION_KERO70, 61, Unbounded(), Limits(-1, 1)),
    Local(kLocal, "image", NoValue(), KI_VERSION_KERO70, 63, KI_TYPE_POINTER),
    FloatParam(kLocal, "scale", 1, KI_VERSION_KERO70, 66, FromZero()),
};
constexpr ParamIndices kArg{kParams};
constexpr KtNat32 kFileHistory[] = {kArg(KI_PARAM_FILE_NAME_ID), kArg("file name")},
                  kAmplitudeHistory[] = {kArg("amplitude"), kArg("amplitude", 1)},
                  kImageHistory[] = {kArg(KI_PARAM_IMAGE_ID), kArg("image")},
                  kScaleHistory[] = {kArg(KI_PARAM_SCALE_ID), kArg("scale")};
constexpr HistorySpec kHistories[] = {{kFileHistory}, {kAmplitudeHistory}, {kImageHistory}, {kScaleHistory}};

using namespace bump_map;

// The shift as a fraction of a repeat in [0, 1): a whole shift, a NaN or
// an infinity lays no offset.
KtFloat wrapped_shift(KtFloat shift) noexcept {
  const double f = std::fmod(double(shift), 1.0);
  const KtFloat w = KtFloat(f < 0 ? f + 1 : f);
  return w >= 0 && w < 1 ? w : 0.0f;  // a NaN, and a tiny negative that rounds up to 1
}

// The tile space of the bump map: rows of repeats of size ys x aspect by ys.
KtTextureSpace2D *tile_space(void *bump, KtNat32 axis, KtFloat shift, KtFloat ys, KtFloat aspect) noexcept {
  KtTextureSpace2D *space = KiTextureSpace2DCreate();
  if (!space) return nullptr;
  const KtData args[] = {kv_cell_enum(KI_TEXTURE_SPACE_2D_TILE), kv_cell_pointer(KI_TYPE_POINTER, bump),
                         kv_cell_enum(axis),  kv_cell_float(shift), kv_cell_float(ys), kv_cell_float(aspect)};
  const KtNat32 ids[] = {1, 13, 14, 15, 16, 17};
  for (size_t i = 0; i < std::size(ids); ++i) KiTextureSpace2DSetArg(space, ids[i], &args[i]);  // a refusal keeps 0
  KiTextureSpace2DReset(space);
  return space;
}

KtStatus height_load(KtShaderData &d) noexcept {
  UniformCell(d, Uni::bump) = kv_cell_pointer(KI_TYPE_POINTER, nullptr);
  UniformCell(d, Uni::space) = kv_cell_pointer(KI_TYPE_POINTER, nullptr);
  ArgCell(d, kArg("shader image ptr")).value.ptr = nullptr;
  {
    const KvOptionalAllocations optional;  // without it the GPU text gets no map
    UniformCell(d, Uni::info) = kv_cell_pointer(KI_TYPE_POINTER, KiTextureInfoCreate());
  }
  d.flags[7] = kUsesN | kUsesST | kUsesdPds | kUsesdPdt;
  return KI_STATUS_OK;
}

KtStatus height_unload(KtShaderData &d) noexcept { return ReleaseBumpMap(d, kArg("shader image file")); }

KtStatus height_uniforms(KtShaderData &d) noexcept {
  DropBump(d);
  const ImageSource src = SourceOf(ArgCell(d, kArg(KI_PARAM_IMAGE_ID)), ArgCell(d, kArg(KI_PARAM_FILE_NAME_ID)));
  PublishSource(ArgCell(d, kArg("shader image ptr")), ArgCell(d, kArg("shader image file")), src);
  const KtNat32 axis = ArgNat(d, kArg("shift axis"));
  const KtFloat shift = wrapped_shift(ArgFloat(d, kArg("shift")));
  KtData &bump = UniformCell(d, Uni::bump);
  bump.type = KI_TYPE_POINTER;
  if (src.image) {
    KtImage *copy = nullptr;  // the caller's image is neither changed nor released
    if (KiImageDup(src.image, &copy) == KI_STATUS_OK && copy) {
      bump.value.ptr = KiBumpTileCreate(copy, KtInt32(axis), shift);
      KiImageDestroy(copy);
    }
  } else if (src.file) {
    bump.value.ptr = KiBumpTileRead(src.file, KtInt32(axis), shift);
  }
  const KtFloat softness = ArgFloat(d, kArg("softness"));
  SetUniformFloat(d, Uni::footprint, WrappedFootprint(softness));
  const KtFloat height = ArgFloat(d, kArg(KV_PARAM_HEIGHT_ID));
  const KtFloat ys = FlooredRepeat(ArgFloat(d, kArg(KI_PARAM_SCALE_ID)), 1, 1, height).t;
  const KtFloat aspect = WrappedAspect(ArgFloat(d, kArg(KI_PARAM_ASPECT_RATIO_ID)), ArgFloat(d, kArg(KV_PARAM_WIDTH_ID)), height);
  DropSpace(d);
  UniformCell(d, Uni::space) = kv_cell_pointer(KI_TYPE_POINTER, tile_space(bump.value.ptr, axis, shift, ys, aspect));
  const KtFloat amplitude = 255 * ArgFloat(d, kArg("amplitude")) * ArgFloat(d, kArg("depth scale"));
  SetUniformFloat(d, Uni::amplitude, amplitude);
  if (auto *info = UniformPointer<KtTextureInfo>(d, Uni::info)) {
    WrappedInfoSet(info, bump.value.ptr, kOwnPixels);
    KtData mip = kv_cell_boolean(KI_TRUE);
    KiControlGet(KI_CONTROL_SHADING_BUMP_DISPLACEMENT_OPTION, &mip);
    const KtData mipped = kv_cell_nat32(mip.value.boolean ? 1 : 0);
    KiTextureInfoSet(info, KI_TEXTURE_INFO_MIP_MAPPED, &mipped);
    SetHPoint(d, Uni::params, 1 / ys, amplitude, softness, UniformTriple(d, Uni::params)[3]);
  }
  return KI_STATUS_OK;
}

template <bool Full>
KtStatus height_shade(ShadeContext &c) noexcept {
  KtShaderGlobals &g = Globals(c);
  const KtShaderData &d = c.data;
  auto *bump = UniformPointer<KtTexture>(d, Uni::bump);
  auto *space = UniformPointer<KtTextureSpace2D>(d, Uni::space);
  if (!bump || !space) return KI_STATUS_OK;  // no map: N is left alone
  WrappedLookup mapped(g, space, Full);
  const KtFloat k = Full ? UniformFloat(d, Uni::footprint) : 0.0f;
  const KtDouble amplitude = UniformFloat(d, Uni::amplitude);
  if (k == 0) {
    KiBumpSamplePoint(g.N, amplitude, bump);
  } else {
    if (k != 1) g.ds *= k, g.dt *= k;
    KiBumpSampleArea(g.N, amplitude, bump);
  }
  return KI_STATUS_OK;
}

constexpr const char *kGlobals[] = {"N", "s", "t", "dPds", "dPdt", "ds", "dt"};

constexpr ShaderSpec kHeight = SlateShader(
    "wrapped height map", KI_SHADER_CLASS_DISPLACEMENT, {3, 0, 4, 35, 0, 0, 0, 0, 0, 0}, kParams, kHistories, kUniforms,
    kGlobals, PreviewAndFull<height_shade<false>, height_shade<true>, height_uniforms, height_load, height_unload>(),
    KV_GPU(wrapped_height_map_displacement), KI_VERSION_KERO70);

}  // namespace

KV_SHADER_ENTRIES(wrapped_height_map_displacement, kHeight)
KtStatus kvs_wrapped_height_map_displace() noexcept { return RegisterShader(KV_SHADER(wrapped_height_map_displacement)); }
