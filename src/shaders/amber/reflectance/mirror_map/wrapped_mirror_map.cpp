/*
** "wrapped mirror map" reflectance: ambient, diffuse and Phong light by
** their factors (the first two coloured by the surface) and a ray-traced
** mirror reflection whose strength is the mirror factor times one channel
** of an image wrapped over (s, t): bright in the map mirrors, dark does
** not. The image is an image object or a file; scale, aspect ratio, width
** and height set how it repeats, softness how sharply it is sampled.
** Sampled light transport draws one event (absorbed, diffuse, glossy or
** mirror) by thresholds that prescatter prepares from the four factors.
**
** A texture or texture space that cannot be made leaves its slot null:
** shading then skips the map (the mirror factor acts alone).
**
** Registration: main thread, start-up. Load, unload, uniforms, prescatter
** and postscatter outside rendering (never overlapping shading of the
** instance); shading and scatter on any render thread: they write the
** thread's globals (the coordinates the look-up changes are put back) and
** their outputs only.
*/
#include <algorithm>
#include <cmath>
#include <iterator>

#include "ki/image.h"
#include "ki/memory.h"
#include "ki/quartz_param_ids.h"
#include "ki/shader_kit_params.h"
#include "ki/shading_optics.h"
#include "ki/shading_rays.h"
#include "ki/shading_texture.h"
#include "ki/transform.h"
#include "ki/wrapped_image_kit.h"
#include "shaders/amber/reflectance/reflectance_private.h"
#include "system/kit/cells.h"

namespace {

// Three pointers follow the life of the instance: map_load clears them, map_uniforms rebuilds the
// texture and its space, map_prescatter and map_postscatter bracket the threshold block, and
// map_unload releases what is left. map_shade combines the factors with the channel that map_value
// samples to get the strength of one mirror ray. map_scatter reads the thresholds and the exponent
// but not the image, so its choice of event does not vary over the map. Uniforms must have run
// before shading or scatter, and prescatter before a scatter request that is not limited to the
// glossy lobe.
constexpr KtNat32 kWidthId = KV_PARAM_WIDTH_ID, kHeightId = KV_PARAM_HEIGHT_ID;
constexpr KtNat32 kLocal = KI_PARAM_TYPE_LOCAL, kPredef = kv_am_predef;

// Positions matter here: kHistories names entries by index, so an insertion or a move means
// renumbering those pairs. "scatter data" and the two "shader image" entries are working storage
// written by the callbacks.
constexpr ParamSpec kParams[] = {
    Standard(KI_PARAM_AMBIENT_FACTOR_ID, KI_VERSION_KERO60),
    StandardTemplate(KI_PARAM_DIFFUSE_FACTOR_ID, 59, Float(0.1), KI_VERSION_KERO60),
    StandardTemplate(KI_PARAM_SPECULAR_FACTOR_ID, 60, Float(0.8), KI_VERSION_KERO60),
    Standard(KI_PARAM_MIRROR_FACTOR_ID, KI_VERSION_KERO60),
    StandardTemplate(KI_PARAM_ROUGHNESS_ID, 62, Float(0.0625), KI_VERSION_KERO60),
    StandardTemplate(KI_PARAM_FILE_NAME_ID, 63, Text(""), KI_VERSION_KERO71),
    Standard(KI_PARAM_IMAGE_ID, KI_VERSION_KERO71),
    Standard(KI_PARAM_SCALE_ID, KI_VERSION_KERO71),
    Standard(KI_PARAM_ASPECT_RATIO_ID, KI_VERSION_KERO71),
    Standard(kWidthId, KI_VERSION_KERO76),
    Standard(kHeightId, KI_VERSION_KERO76),
    Local(kLocal, "use alpha channel", Bool(false), KI_VERSION_KERO78, 71),
    FloatParam(kLocal, "softness", 1, KI_VERSION_KERO56, 72, Limits(0, kUnbounded, true, false)),
    Local(kPredef, "shader image ptr", Null(KI_TYPE_GENERIC_PTR), KI_VERSION_KERO56, 3),
    Local(kPredef, "shader image file", Text(""), KI_VERSION_KERO56, 4),
    ReflectanceKd(KI_VERSION_KERO56),
    ReflectanceKt(KI_VERSION_KERO56),
    Local(kPredef, "scatter data", Null(KI_TYPE_GENERIC_PTR), KI_VERSION_KERO56, 14),
    // The first release's definitions, for the histories only.
    Local(kLocal, "file name", Text(""), KI_VERSION_KERO56, 65),
    Local(kLocal, "image", NoValue(), KI_VERSION_KERO56, 66, KI_TYPE_GENERIC_PTR),
    FloatParam(kLocal, "ambient factor", 0.1, KI_VERSION_KERO56, 73, Limits(0, 1)),
    FloatParam(kLocal, "diffuse factor", 0.1, KI_VERSION_KERO56, 74, Limits(0, 1)),
    FloatParam(KI_PARAM_TYPE_LOCAL, "specular factor", 0.8, KI_VERSION_KERO56, 75, Limits(0, 10), Limits(0, 1)),
    FloatParam(KI_PARAM_TYPE_LOCAL, "mirror factor", 0.8, KI_VERSION_KERO56, 76, Limits(0, 1), Limits(0.1, 0.8)),
    FloatParam(KI_PARAM_TYPE_LOCAL, "roughness", 0.0625, KI_VERSION_KERO56, 77, Limits(0, 1), Limits(0.001, 0.1)),
};
constexpr ParamIndices kArg{kParams};

// The order is that of kUniforms, cell by cell. The assertion below checks the count alone.
enum class Slot { softness, exponent, texture, space, channels, alpha, count };
constexpr UniformSpec kUniforms[] = {
    Internal(KI_TYPE_FLOAT),       Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_GENERIC_PTR),
    Internal(KI_TYPE_GENERIC_PTR), Internal(KI_TYPE_NAT32), Internal(KI_TYPE_BOOLEAN),
};
static_assert(ArgCount<Slot>() == std::size(kUniforms));

// The event thresholds: cumulative fractions of a + d + g + m.
struct Thresholds {
  // The values rise from left to right, and the mirror's share is what remains above glossy.
  KtFloat absorbed, diffuse, glossy;
};

// Looks the entry up by its standard id, so it reads the standard definition of a factor and not
// the first release's entry of the same role.
KtFloat factor(const KtShaderData &d, KtNat32 std_uid) noexcept { return d.args[FindParam(kParams, std_uid)].value.f32; }

// With factors 0.1, 0.1, 0.2 and 0.6 the sum is 1 and the thresholds are 0.1, 0.2 and 0.4. A draw
// of 0.3 is then glossy and one of 0.5 is a mirror event.
void set_thresholds(const KtShaderData &d, Thresholds &t) noexcept {
  const KtFloat a = factor(d, KI_PARAM_AMBIENT_FACTOR_ID), df = factor(d, KI_PARAM_DIFFUSE_FACTOR_ID),
                g = factor(d, KI_PARAM_SPECULAR_FACTOR_ID), m = factor(d, KI_PARAM_MIRROR_FACTOR_ID);
  const KtFloat S = a + df + g + m;
  // The case is split off to avoid dividing by zero. A threshold of 2 lies above a draw from the
  // unit range, so map_scatter stops at its first test.
  if (S == 0) {
    t = {2.0f, 0, 0};  // every draw absorbed
    return;
  }
  t = {a / S, (a + df) / S, (a + df + g) / S};
}

// The result is null outside the span from prescatter to postscatter, so callers have to test it.
Thresholds *thresholds_of(const KtShaderData &d) noexcept {
  return static_cast<Thresholds *>(d.args[kArg("scatter data")].value.ptr);
}

void free_cell(KtData &cell) noexcept { kv_cell_release(cell, KiDeallocate); }
void drop_texture(KtShaderData &d) noexcept { kv_cell_release(UniformCell(d, Slot::texture), KiTextureDestroy); }
void drop_space(KtShaderData &d) noexcept { kv_cell_release(UniformCell(d, Slot::space), KiTextureSpace2DDestroy); }

// The map from "image" (channels by its depth) or read from "file name".
void settle_map(KtShaderData &d) noexcept {
  drop_texture(d);
  KtData &shown = ArgCell(d, kArg("shader image ptr")), &shown_file = ArgCell(d, kArg("shader image file"));
  WrappedReplaceText(shown_file, nullptr);
  WrappedMap map;
  const char *name = ArgCell(d, kArg(KI_PARAM_FILE_NAME_ID)).value.str;
  if (auto *image = ArgPointer<KtImage>(d, kArg(KI_PARAM_IMAGE_ID))) {
    map.channels = WrappedChannels(*image);
    map.texture = KiTextureCreate(image, map.channels);
    // The image pointer is only noted here. The unload callback does not release it, unlike the
    // texture made from it.
    shown.value.ptr = image;
  } else if (name && *name) {
    map = WrappedMapRead(name, 0);
    shown.value.ptr = nullptr;
    WrappedReplaceText(shown_file, name);
  } else {
    // With neither an image nor a name, the noted image is cleared too, so it does not go on
    // naming one that is no longer in use.
    shown.value.ptr = nullptr;
  }
  UniformCell(d, Slot::texture).value.ptr = map.texture;
  UniformCell(d, Slot::channels).value.n32 = map.channels;
  // The alpha switch counts only for a map of four channels; otherwise map_value would pick a
  // fourth value that the map does not have.
  UniformCell(d, Slot::alpha).value.boolean = map.channels == 4 && ArgBool(d, kArg("use alpha channel"));
}

// Scale, aspect ratio, width and height are baked into the space, so a change to one of them needs
// a new space. The old one is released first.
void settle_space(KtShaderData &d) noexcept {
  drop_space(d);
  UniformCell(d, Slot::space).value.ptr =
      WrappedSpaceCreate(ArgFloat(d, kArg(KI_PARAM_SCALE_ID)), ArgFloat(d, kArg(KI_PARAM_ASPECT_RATIO_ID)),
                         ArgFloat(d, kArg(kWidthId)), ArgFloat(d, kArg(kHeightId)));
}

// The releases in map_uniforms and map_unload act on what these cells hold, so they must be null
// before the first of those calls.
KtStatus map_load(KtShaderData &d) noexcept {
  UniformCell(d, Slot::texture).value.ptr = nullptr;
  UniformCell(d, Slot::space).value.ptr = nullptr;
  ArgCell(d, kArg("scatter data")).value.ptr = nullptr;
  return KI_STATUS_OK;
}

// Also frees the threshold block, which covers an instance unloaded without a postscatter call.
KtStatus map_unload(KtShaderData &d) noexcept {
  drop_texture(d);
  WrappedReplaceText(ArgCell(d, kArg("shader image file")), nullptr);
  drop_space(d);
  free_cell(ArgCell(d, kArg("scatter data")));
  return KI_STATUS_OK;
}

KtStatus map_uniforms(KtShaderData &d) noexcept {
  ArgCell(d, kArg(kReflectanceKd)).value.f32 = factor(d, KI_PARAM_DIFFUSE_FACTOR_ID);
  UniformCell(d, Slot::exponent).value.f32 = kv_am_exponent(factor(d, KI_PARAM_ROUGHNESS_ID));
  // If a threshold block already exists, it is refilled in place, so changed factors take effect
  // without another prescatter, which would return early.
  if (Thresholds *t = thresholds_of(d)) set_thresholds(d, *t);
  settle_map(d);
  UniformCell(d, Slot::softness).value.f32 = WrappedFootprint(ArgFloat(d, kArg("softness")));
  settle_space(d);
  // Bit 0 records a specular factor above 0; the remaining bits are left alone.
  d.flags[8] = (d.flags[8] & ~1u) | (factor(d, KI_PARAM_SPECULAR_FACTOR_ID) > 0 ? 1u : 0u);
  return KI_STATUS_OK;
}

// The map's value at the point: the coordinates mapped through the space,
// sampled by the softness, put back.
KtFloat map_value(KtShaderGlobals &g, const KtShaderData &d, KtTexture *texture) noexcept {
  KtFloat v[4] = {0, 0, 0, 0};
  // This object has to stay alive across the sample: it maps the coordinates when it is made and
  // puts them back when it goes out of scope at the return.
  WrappedLookup mapped(g, UniformPointer<KtTextureSpace2D>(d, Slot::space), true);
  WrappedSample(g, UniformFloat(d, Slot::softness), texture, d.uniforms[DataIndex(Slot::channels)].value.n32, v);
  // Without alpha the first channel is used, so for a colour image the mirror strength follows
  // that channel and not a brightness mixed from several.
  return UniformBool(d, Slot::alpha) ? v[3] : v[0];
}

KtStatus map_shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  const KtShaderData &d = c.data;
  const KtFloat a = factor(d, KI_PARAM_AMBIENT_FACTOR_ID), df = factor(d, KI_PARAM_DIFFUSE_FACTOR_ID),
                sp = factor(d, KI_PARAM_SPECULAR_FACTOR_ID), m = factor(d, KI_PARAM_MIRROR_FACTOR_ID);
  // The clamp comes first because both the lit terms and the mirror direction depend on g.N.
  KiClampNormal(g.N, g.unitI, g.Ng);
  // The surface colour is saved because g.Co becomes the running sum from the next call on.
  const KtFloat C0[3] = {g.Co[0], g.Co[1], g.Co[2]};
  kv_am_lit(g.Co, a, df, C0);
  KtFloat term[3];
  if (sp > 0 && KiSpecularTerm(term, UniformFloat(d, Slot::exponent)) == KI_STATUS_OK) kv_am_add_scaled(g.Co, sp, term);
  KtFloat w = m;
  auto *texture = UniformPointer<KtTexture>(d, Slot::texture);
  // Both the texture and its space are needed. With a mirror factor of 0.8 and a map value of 0.5,
  // the ray is weighted by 0.4.
  if (texture && UniformPointer<KtTextureSpace2D>(d, Slot::space)) w = m * map_value(g, d, texture);  // else no map
  // Where the map is black no ray is traced at all, which saves the cost and adds nothing.
  if (w > 0) {
    KtFloat R[3], C[3] = {0, 0, 0};
    KiReflect(R, g.unitI, g.N);
    // The weight goes to the tracer as well as into the sum, so the core knows how little a faint
    // ray can contribute.
    KiRayTraceReflected(C, R, nullptr, w);
    kv_am_add_scaled(g.Co, w, C);
  }
  return KI_STATUS_OK;
}

KtStatus map_prescatter(KtShaderData &d) noexcept {
  KtData &cell = ArgCell(d, kArg("scatter data"));
  // A second call keeps the existing block. Allocating again would lose the first one.
  if (cell.value.ptr) return KI_STATUS_OK;
  auto *t = static_cast<Thresholds *>(KiAllocate(sizeof(Thresholds)));
  if (!t) return KI_STATUS_NO_MEMORY;
  set_thresholds(d, *t);
  // The pointer is stored after the block has been filled, so the cell does not refer to unset
  // thresholds.
  cell.value.ptr = t;
  return KI_STATUS_OK;
}

KtStatus map_postscatter(KtShaderData &d) noexcept {
  free_cell(ArgCell(d, kArg("scatter data")));
  return KI_STATUS_OK;
}

}  // namespace

static KtStatus map_scatter(void *globals, void *data, void *, KtNat32, KtFloat *incident, KtFloat *out,
                            KtNat32 *event, KtFloat *) noexcept {
  if (!globals || !data || !event || !incident || !out) return KI_STATUS_BAD_ARGUMENT;
  auto &g = *static_cast<KtShaderGlobals *>(globals);
  const auto &d = *static_cast<KtShaderData *>(data);
  // The clamped normal is written back to the thread's globals, and the diffuse, mirror and glossy
  // branches below all use it.
  KiClampNormal(g.N, incident, g.Ng);
  const KtNat32 request = *event;
  if (!(request & KI_SCATTER_ALLOW_REFLECTION)) {
    *event = KI_SCATTER_ABSORBED;
    return KI_STATUS_OK;
  }
  const Thresholds *t = thresholds_of(d);
  // A request for the glossy lobe skips the draw and goes straight to the end, so it works without
  // thresholds.
  if (!(request & KI_SCATTER_GLOSSY_ONLY)) {
    if (!t) {
      *event = 0;
      return KI_STATUS_OK;
    }
    const KtFloat r = KiShadeRandomFloat();
    // One draw is tested against rising limits, so the order of the tests matters: the diffuse
    // test relies on absorption having been ruled out. With a strict comparison, an absorbed share
    // of 0 is not chosen.
    if (t->absorbed > r) {
      *event = KI_SCATTER_ABSORBED;
      return KI_STATUS_OK;
    }
    if (t->diffuse > r) {
      *event = KI_SCATTER_DIFFUSE;
      return KiDiffuseScatter(g.N, out);
    }
    // Whatever lies at or above the last threshold is the mirror's share; falling through means
    // glossy.
    if (!(t->glossy > r)) {
      *event = KI_SCATTER_MIRROR_REFLECTION;
      KiReflect(out, incident, g.N);
      return KI_STATUS_OK;
    }
  }
  *event = KI_SCATTER_SPECULAR_REFLECTION;
  return KiSpecularScatter(g.N, UniformFloat(d, Slot::exponent), incident, out, nullptr);
}

static KtStatus map_scatter_integral(void *globals, void *data, KtNat32, KtFloat *incident, KtFloat *result) noexcept {
  if (!globals || !data || !incident) return KI_STATUS_BAD_ARGUMENT;
  auto &g = *static_cast<KtShaderGlobals *>(globals);
  // Clamps as map_scatter does, so that the integral is taken around the same normal as the
  // sampled lobe.
  KiClampNormal(g.N, incident, g.Ng);
  return KvSpecularScatterIntegral(g.N, g.Ng, incident, UniformFloat(*static_cast<KtShaderData *>(data), Slot::exponent),
                                   result);
}

namespace {

// The pairs are positions in kParams, the standard entry first and the first release's second. For
// instance, kFile joins entry 5 with the "file name" entry at 18.
constexpr KtNat32 kAmbient[] = {0, 20}, kDiffuse[] = {1, 21}, kSpecular[] = {2, 22}, kMirror[] = {3, 23},
                  kRoughness[] = {4, 24}, kFile[] = {5, 18}, kImage[] = {6, 19};
constexpr HistorySpec kHistories[] = {{kAmbient}, {kDiffuse}, {kSpecular}, {kMirror},
                                      {kRoughness}, {kFile}, {kImage}};
constexpr const char *kGlobals[] = {"Co", "Pw", "Ng", "N", "s", "t", "dPds", "dPdt", "unitI", "ds", "dt"};

const ShaderSpec kWrappedMirrorMap = {
    .user_name = "wrapped mirror map",
    .class_id = KI_SHADER_CLASS_REFLECTANCE,
    .version = KI_VERSION_KERO56,
    .params = kParams,
    .histories = kHistories,
    .uniforms = kUniforms,
    .globals = kGlobals,
    .default_flags = kv_am_default_flags,
    .raytrace = true,
    .entries = {.shade = ShadeEntry<map_shade>,
                .uniforms = DataEntry<map_uniforms>,
                .prescatter = DataEntry<map_prescatter>,
                .scatter_integral = map_scatter_integral,
                .scatter = map_scatter,
                .postscatter = DataEntry<map_postscatter>,
                .load = DataEntry<map_load>,
                .unload = DataEntry<map_unload>},
};

}  // namespace

KV_SHADER_ENTRIES(wrapped_mirror_map_reflectance, kWrappedMirrorMap)
KtStatus kvs_wrapped_mirror_map_reflecta() noexcept { return RegisterShader(KV_SHADER(wrapped_mirror_map_reflectance)); }
