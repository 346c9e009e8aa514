/*
** "scaled image" background: an image laid over the part of the view no
** geometry covers, in one of eight aspect modes (stretched, covering,
** fitted, centred, one texel per pixel ...), turned by a quarter-turn
** rotation, shifted by offsets, softened by an area filter and multiplied
** by a brightness; the clipping modes show the border colour outside the
** image. PRERENDER lays the image out for the view about to be rendered,
** so a sample costs a few multiplications and one texture look-up. Two
** adaptors bring older instances' angle and "keep aspect" into the
** enumerated "rotation" and "aspect mode".
**
** Definition 17 (the newer "keep aspect") is obsolete: the database gives
** it no cell, so the cells after it are one lower than their rows; `Arg`
** names the cells.
**
** Registration: main thread, start-up. LOAD, UNIFORMS, PRERENDER, UNLOAD
** and the adaptors outside rendering; shading on any render thread (the
** globals are saved before the sample and restored after it, then "Cb"
** is written).
*/
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

#include "ki/memory.h"
#include "ki/shading.h"
#include "ki/shading_light_groups.h"
#include "ki/shading_texture.h"
#include "ki/scaled_image_shading.h"
#include "shaders/slate/image/image_source.h"
#include "shaders/slate/slate_frame.h"
#include "system/kit/cells.h"

namespace {

using namespace slate;

constexpr KtNat32 kTones[] = {0, 1};
constexpr KtNat32 kModes[] = {0, 1, 2, 3, 4, 5, 6, 7}, kModes75[] = {0, 1, 2, 3, 4, 5}, kModes72[] = {0, 1, 2, 3};
constexpr KtNat32 kRotations[] = {0, 270, 90, 180};

constexpr ParamSpec kParams[] = {
    EnumParam("tone method", 0, kTones, KI_VERSION_KERO78, 58),
    ColourParam("border colour", Colour(0, 0, 0), KI_VERSION_KERO76, 59),
    EnumParam("aspect mode", 0, kModes, KI_VERSION_KERO78, 60),
    FloatParam(kLocal, "x offset", 0, KI_VERSION_KERO72, 61, Limits(-1, 1)),
    FloatParam(kLocal, "y offset", 0, KI_VERSION_KERO72, 62, Limits(-1, 1)),
    FloatParam(kLocal, "image brightness", 1, KI_VERSION_KERO72, 63, FromZero()),
    Local(kLocal, "file name", Text(""), KI_VERSION_KERO56, 64),
    Local(kLocal, "image", Null(KI_TYPE_GENERIC_PTR), KI_VERSION_KERO56, 65),
    EnumParam("rotation", 0, kRotations, KI_VERSION_KERO60, 66),
    Local(kLocal, "keep texture", Bool(false), KI_VERSION_KERO56, 67),
    FloatParam(kLocal, "softness", 1, KI_VERSION_KERO56, 68, FromZero()),
    Local(kPredef, "wrapped x resolution", Int(0), KI_VERSION_KERO56, 1),
    Local(kPredef, "wrapped y resolution", Int(0), KI_VERSION_KERO56, 2),
    Local(kPredef, "shader image ptr", Null(KI_TYPE_GENERIC_PTR), KI_VERSION_KERO56, 3),
    Local(kPredef, "shader image file", Text(""), KI_VERSION_KERO56, 4),
    // Older versions.
    EnumParam("aspect mode", 0, kModes75, KI_VERSION_KERO75, 69),
    EnumParam("aspect mode", 0, kModes72, KI_VERSION_KERO72, 70),
    Local(kLocal | KI_PARAM_TYPE_OBSOLETE, "keep aspect", Bool(false), KI_VERSION_KERO72, 17),
    Local(kLocal, "keep aspect", Bool(false), KI_VERSION_KERO56, 71),
    FloatParam(kLocal, "rotation", 0, KI_VERSION_KERO56, 73, Limits(0, 270)),
};
constexpr ParamIndices kRow{kParams};
constexpr KtNat32 kAspectHistory[] = {kRow("aspect mode"), kRow("aspect mode", 1), kRow("aspect mode", 2)},
                  kRotationHistory[] = {kRow("rotation"), kRow("rotation", 1)},
                  kKeepHistory[] = {kRow("keep aspect"), kRow("keep aspect", 1)};
constexpr HistorySpec kHistories[] = {{kAspectHistory}, {kRotationHistory}, {kKeepHistory}};

// The argument cells: the rows but the obsolete one.
constexpr ArgCells kArg{kParams};
static_assert(CellOfRow(kParams, std::size(kParams)) + 1 == std::size(kParams) &&
              kArg("softness") == kRow("softness") && kArg("keep aspect", 1) + 1 == kRow("keep aspect", 1) &&
              kArg("rotation", 1) + 1 == kRow("rotation", 1));

enum class Uni {
  footprint, sampled, owned, rotation, dPds, dPdt, Dw, Dh, sx, sy, Wi, Hi, normal, corner, distance, unused,
  ox, oy, clip, border, count
};
constexpr UniformSpec kUniforms[] = {
    Internal(KI_TYPE_FLOAT),  Internal(KI_TYPE_POINTER), Internal(KI_TYPE_POINTER), Internal(KI_TYPE_ENUM),
    Internal(KI_TYPE_VECTOR), Internal(KI_TYPE_VECTOR),  Internal(KI_TYPE_FLOAT),   Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_FLOAT),  Internal(KI_TYPE_FLOAT),   Internal(KI_TYPE_FLOAT),   Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_VECTOR), Internal(KI_TYPE_POINT),   Internal(KI_TYPE_FLOAT),   Internal(KI_TYPE_ENUM),
    Internal(KI_TYPE_FLOAT),  Internal(KI_TYPE_FLOAT),   Internal(KI_TYPE_BOOLEAN), Internal(KI_TYPE_COLOUR),
};
static_assert(ArgCount<Uni>() == std::size(kUniforms));

constexpr KtNat32 kToneBits = 0x6, kToneDirect = 0x2, kToneMapped = 0x4;  // flag word 4, by "tone method"

void drop_texture(KtShaderData &d) noexcept {
  kv_cell_release(UniformCell(d, Uni::owned), KiTextureDestroy);
  UniformCell(d, Uni::sampled).value.ptr = nullptr;
}

KtStatus scaled_load(KtShaderData &d) noexcept {
  ArgCell(d, kArg("image")).value.ptr = nullptr;  // an image pointer never survives into a new or reloaded instance
  UniformCell(d, Uni::sampled) = kv_cell_pointer(KI_TYPE_POINTER, nullptr);
  UniformCell(d, Uni::owned) = kv_cell_pointer(KI_TYPE_POINTER, nullptr);
  d.flags[0] = 1;
  return KI_STATUS_OK;
}

KtStatus scaled_unload(KtShaderData &d) noexcept {
  drop_texture(d);
  WrappedReplaceText(ArgCell(d, kArg("shader image file")), nullptr);
  return KI_STATUS_OK;
}

KtStatus scaled_uniforms(KtShaderData &d) noexcept {
  d.flags[4] = (d.flags[4] & ~kToneBits) | (ArgNat(d, kArg("tone method")) == 0 ? kToneDirect : kToneMapped);
  KtData &owned = UniformCell(d, Uni::owned), &sampled = UniformCell(d, Uni::sampled);
  sampled.type = owned.type = KI_TYPE_POINTER;
  if (ArgBool(d, kArg("keep texture")) && owned.value.ptr) {
    sampled.value.ptr = owned.value.ptr;  // kept even when the source changed
  } else {
    drop_texture(d);
    const ImageSource src = SourceOf(ArgCell(d, kArg("image")), ArgCell(d, kArg("file name")));
    PublishSource(ArgCell(d, kArg("shader image ptr")), ArgCell(d, kArg("shader image file")), src);
    owned.value.ptr = sampled.value.ptr = SourceTexture(src, 3);
  }
  UniformCell(d, Uni::rotation) = kv_cell_enum(ArgNat(d, kArg("rotation")));
  KtInt32 w = 0, h = 0;
  TextureSize(static_cast<KtTexture *>(sampled.value.ptr), w, h);
  ArgCell(d, kArg("wrapped x resolution")).value.i32 = w;
  ArgCell(d, kArg("wrapped y resolution")).value.i32 = h;
  SetUniformFloat(d, Uni::Wi, w > 0 ? KtFloat(w) : 1.0f);
  SetUniformFloat(d, Uni::Hi, h > 0 ? KtFloat(h) : 1.0f);
  SetUniformFloat(d, Uni::footprint, WrappedFootprint(ArgFloat(d, kArg("softness"))));
  SetBool(d, Uni::clip, false);
  SetCorrectedColour(d, kArg("border colour"), Uni::border);
  return KI_STATUS_OK;
}

KtStatus scaled_prerender(KtShaderData &d) noexcept {
  scaled_image_shading::Place<Uni>(d, ArgNat(d, kArg("aspect mode")), ArgFloat(d, kArg("x offset")),
                                   ArgFloat(d, kArg("y offset")));
  return KI_STATUS_OK;
}

// What a preview sample changes of the globals, kept and put back: the
// preview's whole save and restore at a fraction of the cost of a pushed
// environment (its samplers only read the globals).
class PreviewScope {
 public:
  explicit PreviewScope(KtShaderGlobals &g) noexcept
      : g_(g), s_(g.s), t_(g.t), ds_(g.ds), dt_(g.dt), xi_(g.xi), yi_(g.yi), xs_(g.xs), ys_(g.ys) {
    if (g.dPds) std::memcpy(dPds_, g.dPds, sizeof dPds_);
    if (g.dPdt) std::memcpy(dPdt_, g.dPdt, sizeof dPdt_);
  }
  ~PreviewScope() {
    g_.s = s_, g_.t = t_, g_.ds = ds_, g_.dt = dt_, g_.xi = xi_, g_.yi = yi_, g_.xs = xs_, g_.ys = ys_;
    if (g_.dPds) std::memcpy(g_.dPds, dPds_, sizeof dPds_);
    if (g_.dPdt) std::memcpy(g_.dPdt, dPdt_, sizeof dPdt_);
  }
  PreviewScope(const PreviewScope &) = delete;
  PreviewScope &operator=(const PreviewScope &) = delete;

 private:
  KtShaderGlobals &g_;
  KtFloat s_, t_, ds_, dt_;
  KtNat32 xi_, yi_, xs_, ys_;
  KtFloat dPds_[3] = {}, dPdt_[3] = {};
};

// One sample: the position shifted and turned into (s, t), the point and
// footprint of the view, then the border or the texture.
template <bool Full>
void sample(KtShaderGlobals &g, const KtShaderData &d, KtFloat colour[3]) noexcept {
  scaled_image_shading::Point<Uni, Full>(g, d);
  const bool outside = !(g.s >= 0 && g.s <= 1 && g.t >= 0 && g.t <= 1);  // a NaN is outside
  if (UniformBool(d, Uni::clip) && outside) {
    std::memcpy(colour, UniformTriple(d, Uni::border), 3 * sizeof(KtFloat));
  } else {
    auto *texture = UniformPointer<KtTexture>(d, Uni::sampled);
    if constexpr (Full) WrappedSample(g, UniformFloat(d, Uni::footprint), texture, 3, colour);
    else KiTextureSamplePoint(colour, 3, texture);
  }
}

// The full entry makes the view's corner the shading point: the whole
// environment is pushed and popped around it.
template <bool Full>
KtStatus scaled_shade(ShadeContext &c) noexcept {
  KtShaderGlobals &g = Globals(c);
  const KtShaderData &d = c.data;
  KtFloat colour[3] = {0, 0, 0};
  if constexpr (Full) {
    const bool pushed = KiShaderPushEnvironment() == KI_STATUS_OK;
    sample<true>(g, d, colour);
    if (pushed) KiShaderPopEnvironment();  // a failed push saved nothing to restore
  } else {
    const PreviewScope kept(g);
    sample<false>(g, d, colour);
  }
  const KtFloat brightness = ArgFloat(d, kArg("image brightness"));
  for (int i = 0; i < 3; ++i) g.Cb[i] = brightness * colour[i];
  return KI_STATUS_OK;
}

// An older release's angle, truncated toward zero, as the enumerated rotation.
KtStatus adapt_angle(KtShaderData &d) noexcept {
  const double r = std::trunc(double(ArgFloat(d, kArg("rotation", 1))));  // in double: no out-of-range int
  const KtNat32 rotation = (r == 90 || r == -270) ? 90 : (r == 180 || r == -180) ? 180 : (r == 270 || r == -90) ? 270 : 0;
  ArgCell(d, kArg("rotation")) = kv_cell_enum(rotation);
  return KI_STATUS_OK;
}

// An older release's "keep aspect" as the covering aspect mode.
KtStatus adapt_keep_aspect(KtShaderData &d) noexcept {
  ArgCell(d, kArg("aspect mode")) = kv_cell_enum(ArgBool(d, kArg("keep aspect", 1)) ? 1 : 0);
  return KI_STATUS_OK;
}

}  // namespace

inline KtStatus ki_adaptor_function_scaled_image_background_56r(KtShaderData *d) noexcept {
  return DataEntry<adapt_angle>(d);
}
inline KtStatus ki_adaptor_function_scaled_image_background_72r(KtShaderData *d) noexcept {
  return DataEntry<adapt_keep_aspect>(d);
}

namespace {

// The angle adaptor runs below the enumerated rotation's version, so the
// float angle of a 5.6 instance comes in too.
constexpr AdaptorSpec kAdaptors[] = {{ki_adaptor_function_scaled_image_background_56r, KI_VERSION_KERO60},
                                     {ki_adaptor_function_scaled_image_background_72r, KI_VERSION_KERO72}};

constexpr const char *kGlobals[] = {"Cb", "s", "t", "dPds", "dPdt", "xi", "yi", "modI", "ds", "dt", "xs", "ys"};

const ShaderSpec kScaled = {
    .user_name = "scaled image",
    .class_id = KI_SHADER_CLASS_BACKGROUND,
    .version = KI_VERSION_KERO56,
    .params = kParams,
    .histories = kHistories,
    .uniforms = kUniforms,
    .globals = kGlobals,
    .default_flags = {3, 0, 4, 35, 0, 0, 0, 0, 0, 0},
    .entries = {.preview = ShadeEntry<scaled_shade<false>>,
                .full = ShadeEntry<scaled_shade<true>>,
                .uniforms = DataEntry<scaled_uniforms>,
                .prerender = DataEntry<scaled_prerender>,
                .load = DataEntry<scaled_load>,
                .unload = DataEntry<scaled_unload>},
    .adaptors = kAdaptors,
};

}  // namespace

KV_SHADER_ENTRIES(scaled_image_background, kScaled)
KtStatus kvs_scaled_image_background() noexcept { return RegisterShader(KV_SHADER(scaled_image_background)); }
