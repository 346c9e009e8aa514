/*
** "final gathering": the interface that holds one irradiance cache's
** settings and drives its life from render to render. Its owner writes the
** cache into "interface data" and resets it; the uniforms entry hands the
** settings over and decides whether the cache is emptied (slot 1) or only
** brought up to date before the next render; the shader entry does that
** and runs the owned view-dependent initialisation. It never owns the
** cache. Entries run on the thread preparing the render, before the render
** threads start; no lock.
*/
#include <cmath>
#include <iterator>

#include "ki/final_gather_ids.h"
#include "ki/geometry.h"
#include "ki/interfaces_calls.h"
#include "ki/shader.h"
#include "ki/shader_kit.h"
#include "ki/shading.h"
#include "ki/status.h"
#include "render/irradiance/cache/irradiance_cache.h"
#include "render/irradiance/shaders/ic_shaders.h"
#include "system/kit/cells.h"

// The radii's on-set callbacks (below), which the parameters name.
KtStatus ki_on_set_min_radius(KtShaderData *d) noexcept;
KtStatus ki_on_set_max_radius(KtShaderData *d) noexcept;
KtStatus ki_on_set_max_raylen(KtShaderData *d) noexcept;

namespace {

constexpr KtVersion kV = KI_FINAL_GATHER_VERSION_7_6, kV7 = KI_FINAL_GATHER_VERSION_7_7, kV8 = KI_FINAL_GATHER_VERSION_7_8,
                   kV9 = KI_FINAL_GATHER_VERSION_7_9, kV80 = KI_FINAL_GATHER_VERSION_8_0;
constexpr KtNat32 kLocal = KI_PARAM_TYPE_LOCAL;
constexpr KtNat32 kScaled = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_SCALE | KI_PARAM_TYPE_DIMENSION;  // 145
constexpr KtNat32 kPredef = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF;                            // 5
constexpr KtNat32 kOwnedInterface = 0x4001u;
constexpr KtNat32 kFeatures[] = {128, 210};
constexpr KtNat32 kInitialisationCapabilities[] = {16, 211};
// The uniforms entry writes this into the type slot and compares it with the cache's type. The
// slot's default of 1 is therefore replaced before it is read.
constexpr KtNat32 kCacheType = 2;
// Below this diagonal the scene counts as having no size and the radii keep their present values,
// since radii scaled from it would be close to zero.
constexpr float kMinDiagonal = 1e-5f;

constexpr LimitSpec kFrom0001 = Limits(0.0001, kUnbounded, true, false),
                    kFrom001 = Limits(0.001, kUnbounded, true, false), kFrom0 = Limits(0, kUnbounded, true, false);

// Two names occur twice. A plain kArg lookup gives the newer row, which is what the entries read;
// the older rows at the end differ in range, such as an interpolation quality up to 1 instead of
// 4.
constexpr ParamSpec kParams[] = {
    Local(kLocal, "number of rays", Nat(500), kV, 58).with_range(Limits(10, 10000)),
    Local(kScaled, "minimum radius", Float(0.1), kV, 59).with_range(kFrom0001).with_hook(ki_on_set_min_radius),
    Local(kScaled, "maximum radius", Float(10.0), kV, 60).with_range(kFrom001).with_hook(ki_on_set_max_radius),
    Local(kLocal, "splat accuracy", Float(0.5), kV8, 61).with_range(Limits(0, 1)).with_hint(Limits(0, 0.7)),
    Local(kScaled, "maximum ray length", Float(0.0), kV, 62).with_range(kFrom0).with_hook(ki_on_set_max_raylen),
    Local(kLocal, "interpolation quality", Float(0.0), kV80, 63).with_range(Limits(0, 4)),
    Local(kLocal, "normal tolerance", Float(30.0), kV7, 64).with_range(Limits(1, 90)),
    Local(kScaled, "plane tolerance", Float(0.0), kV8, 65).with_range(kFrom0),
    Local(kLocal, "reset cache", Bool(false), kV, 66),
    Local(kOwnedInterface, "initialisation", Null(KI_TYPE_INTERFACE), kV, 67)
        .with_enum({kInitialisationCapabilities, {}}),
    Local(kLocal, "handle translucency", Bool(false), kV, 68),
    Local(kLocal, "disable cache update", Bool(false), kV9, 69),
    Local(kLocal, "cache miss colour", Colour(0.5, 0.5, 0.5), kV9, 70)
        .with_range(Limits3(0, kUnbounded, true, false)).with_hint(Limits3(0, 1)),
    Local(kPredef, "interface data", Null(KI_TYPE_POINTER), kV, 13),
    Local(kLocal, "interpolation quality", Float(0.0), kV, 71).with_range(Limits(0, 1)),
    Local(kLocal, "normal tolerance", Float(30.0), kV, 72).with_range(Limits(0.01, 90)),
};
constexpr ParamIndices kArg{kParams};
enum class Slot { type, reset, interpolation_samples, count };

bool usable(const KtShaderData *d) noexcept {
  return d && d->arg_count >= std::size(kParams) && d->uniform_count >= static_cast<KtNat32>(Slot::count);
}
KcIrradianceCache *cache_of(const KtShaderData &d) noexcept {
  return ArgPointer<KcIrradianceCache>(d, kArg("interface data"));
}
KtShader initialisation_of(const KtShaderData &d) noexcept { return ArgPointer<_KtShader>(d, kArg("initialisation")); }

// The scene's diagonal, in single precision from the three extents.
KtStatus diagonal(float *out) noexcept {
  KtFloat b[6] = {};
  const KtStatus status = KiBoundsGet(b);
  if (status) return status;
  const float x = b[1] - b[0], y = b[3] - b[2], z = b[5] - b[4];
  *out = std::sqrt(x * x + y * y + z * z);
  return KI_STATUS_OK;
}

// The radii sized to the scene when it has a size.
KtStatus size_radii(KtShaderData &d) noexcept {
  float diag = 0;
  const KtStatus status = diagonal(&diag);
  if (status) return status;
  if (diag > kMinDiagonal) {
    ArgCell(d, kArg("maximum radius")).value.f32 = 0.5f * diag;
    ArgCell(d, kArg("minimum radius")).value.f32 = 0.01f * diag;
  }
  return KI_STATUS_OK;
}

}  // namespace

// The value just set wins and the other radius gives way: with a maximum of 10, setting the
// minimum to 12 raises the maximum to 12 as well. This keeps minimum <= maximum for the cache.
KtStatus ki_on_set_min_radius(KtShaderData *d) noexcept {
  if (usable(d) && ArgFloat(*d, kArg("minimum radius")) > ArgFloat(*d, kArg("maximum radius")))
    ArgCell(*d, kArg("maximum radius")).value.f32 = ArgFloat(*d, kArg("minimum radius"));
  return KI_STATUS_OK;
}

// The mirror case: with a minimum of 0.1, setting the maximum to 0.05 pulls the minimum down to
// 0.05.
KtStatus ki_on_set_max_radius(KtShaderData *d) noexcept {
  if (usable(d) && ArgFloat(*d, kArg("minimum radius")) > ArgFloat(*d, kArg("maximum radius")))
    ArgCell(*d, kArg("minimum radius")).value.f32 = ArgFloat(*d, kArg("maximum radius"));
  return KI_STATUS_OK;
}

KtStatus ki_on_set_max_raylen(KtShaderData *d) noexcept {
  // Setting the length to 0 sizes both radii from the scene again and replaces values set earlier,
  // so radii chosen by hand have to be set after it. Any other length leaves them alone.
  if (usable(d) && ArgFloat(*d, kArg("maximum ray length")) == 0) size_radii(*d);  // no bounds: the radii stay
  return KI_STATUS_OK;
}

namespace {

KtStatus load(KtShaderData *d) noexcept {
  if (!usable(d)) return KI_STATUS_BAD_ARGUMENT;
  // Starts as null until the owner writes its cache; the uniforms and shader entries both check
  // for that.
  ArgCell(*d, kArg("interface data")).value.ptr = nullptr;
  const auto create = KvInterfaceCalls::fetch().create;
  ArgCell(*d, kArg("initialisation")).value.ptr = create ? create("view dependent ic initialisation") : nullptr;
  return size_radii(*d);
}

KtStatus uniforms(KtShaderData *d) noexcept {
  if (!usable(d)) return KI_STATUS_BAD_ARGUMENT;
  KtShaderData &s = *d;
  UniformCell(s, Slot::type).value.n32 = kCacheType;
  KcIrradianceCache *cache = cache_of(s);
  KtStatus status = KI_STATUS_OK;
  if (cache) {
    KtNat32 &reset = UniformCell(s, Slot::reset).value.n32;
    // Decided afresh on each run, then raised by any of the three tests below: the user's request,
    // a different cache type, or more rays than before.
    reset = 0;
    kv_ic_cache_set_num_i_samples(cache, UniformCell(s, Slot::interpolation_samples).value.n32);
    // Scales the quality range of 0 to 4 to a minimum weight of 0 to 32; the default 0 gives 0.
    kv_ic_cache_set_min_weight(cache, 8.0f * ArgFloat(s, kArg("interpolation quality")));
    kv_ic_cache_set_normal_tolerance(cache, ArgFloat(s, kArg("normal tolerance")));
    kv_ic_cache_set_plane_tolerance(cache, ArgFloat(s, kArg("plane tolerance")));
    if (ArgBool(s, kArg("reset cache"))) reset = 1;
    if (kv_ic_cache_get_type(cache) != UniformCell(s, Slot::type).value.n32) {
      reset = 1;
      kv_ic_cache_set_type(cache, UniformCell(s, Slot::type).value.n32);
    }
    // Has to compare before the next call stores the new count, or the two would always be equal.
    // A cache made with 500 rays is emptied when 800 are asked for, but kept for 300, as its
    // samples are then finer than needed.
    if (kv_ic_cache_get_num_fg_samples(cache) < ArgNat(s, kArg("number of rays")))
      reset = 1;  // more rays: samples too coarse
    kv_ic_cache_set_num_fg_samples(cache, ArgNat(s, kArg("number of rays")));
    kv_ic_cache_set_splat_accuracy(cache, ArgFloat(s, kArg("splat accuracy")));
    kv_ic_cache_set_radii(cache, ArgFloat(s, kArg("minimum radius")), ArgFloat(s, kArg("maximum radius")));
    kv_ic_cache_set_infinity(cache, ArgFloat(s, kArg("maximum ray length")));
    // The only setter whose status is passed on; it becomes the answer of the entry.
    status = kv_ic_cache_set_handle_translucency(cache, ArgBool(s, kArg("handle translucency")) ? 1 : 0);
  }
  if (KtShader init = initialisation_of(s)) {
    // Passed on even when null, so the initialisation does not keep a cache that its owner has
    // taken away. The reset comes last, once the cache has its settings.
    const KtData cell = kv_cell_pointer(KI_TYPE_POINTER, cache);
    KiShaderSetArg(init, "interface data", &cell);
    KiShaderReset(init);
  }
  return status;
}

KtStatus shade(KtShaderPrototype, void *, KtShaderData *d, void *) noexcept {
  if (!usable(d)) return KI_STATUS_BAD_ARGUMENT;
  KcIrradianceCache *cache = cache_of(*d);
  if (!cache) return KI_STATUS_OK;
  kv_ic_cache_begin_image(cache);
  // Updates are switched on again because the previous render may have ended with them disabled
  // below, and the initialisation could then add no samples.
  kv_ic_cache_disable_updates(cache, 0);
  // Reads the decision left by the uniforms entry and does not clear it; the next run of that
  // entry does.
  if (UniformBool(*d, Slot::reset))
    kv_ic_cache_reset(cache);
  else
    kv_ic_cache_update_store(cache);
  if (KtShader init = initialisation_of(*d)) {
    KiShaderExecute(init);
    // Only after the initialisation has filled the cache may it be frozen. Without an
    // initialisation neither this nor the miss colour is set, and updates stay on.
    kv_ic_cache_disable_updates(cache, ArgBool(*d, kArg("disable cache update")) ? 1 : 0);
    kv_ic_cache_set_default_colour(cache, ArgTriple(*d, kArg("cache miss colour")));
  }
  return KI_STATUS_OK;
}

// Releases the initialisation created in load. The cache in "interface data" is left alone, since
// it belongs to whoever wrote it there.
KtStatus unload(KtShaderData *d) noexcept {
  if (!usable(d)) return KI_STATUS_OK;
  return kv_ic_release_owned(ArgCell(*d, kArg("initialisation")));
}

// Each history lists the newer definition first.
constexpr KtNat32 kQualityVersions[] = {kArg("interpolation quality"), kArg("interpolation quality", 1)};
constexpr KtNat32 kToleranceVersions[] = {kArg("normal tolerance"), kArg("normal tolerance", 1)};
constexpr HistorySpec kHistories[] = {{kQualityVersions}, {kToleranceVersions}};

// Order follows Slot. No entry here writes the third slot, so the uniforms entry hands the cache
// its default of 1 unless something else sets it.
const UniformSpec kUniforms[] = {Internal(KI_TYPE_ENUM, Enum(1)), Internal(KI_TYPE_BOOLEAN, Bool(false)),
                                 Internal(KI_TYPE_NAT32, Nat(1))};
static_assert(static_cast<size_t>(Slot::count) == std::size(kUniforms));

// There are no prerender or postrender entries: the owner runs the shader entry itself when it
// wants the cache made ready, as the "final gather" style does in its prerender.
const ShaderSpec kSpec = {
    .user_name = "final gathering",
    .class_id = KI_SHADER_CLASS_INTERFACE,
    .version = kV,
    .params = kParams,
    .histories = kHistories,
    .uniforms = kUniforms,
    .default_flags = {0, 0, 4, 35, 16, 0, 0, 0, 0, 0},
    .shading = ShadingSlots::kBoth,
    .entries = {.shade = shade, .uniforms = uniforms, .load = load, .unload = unload},
    .features = kFeatures,
};

}  // namespace

KV_SHADER_ENTRIES(final_gathering_interface, kSpec)
KtStatus kvs_final_gathering_interface() noexcept { return RegisterShader(KV_SHADER(final_gathering_interface)); }
