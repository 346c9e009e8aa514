/*
** Two post-processes that show where the irradiance cache worked, plotted
** into the step's output buffer "Bo": "show irradiance cache" marks the
** projection of every sample a cache of type 2 holds; "debug final gather"
** marks the points a debug store recorded, the initialisation's first and
** the render's over them. A pixel is written only inside the buffer's
** sub-image (half-open in x and y).
**
** "debug final gather" is handed the debug store itself, counted, in both
** list arguments (KvICFGObjectInitialiseShowCache), never the lists'
** heads: the store's owners free it after the image and at the next
** initialisation while a display may still draw, and the render appends
** to its lists meanwhile. The lists are read under the store's lock; the
** post-process lets go of the store at its unload. Entries run on the
** thread that runs the post-process list.
*/
#include <algorithm>
#include <cstdint>
#include <iterator>

#include "ki/final_gather_ids.h"
#include "ki/irradiance.h"
#include "ki/screen_buffer.h"
#include "ki/screen_buffer_ids.h"
#include "ki/shader_globals.h"
#include "ki/shader_kit.h"
#include "ki/shading.h"
#include "ki/status.h"
#include "ki/view.h"
#include "render/irradiance/irradiance_private.h"
#include "render/irradiance/shaders/ic_shaders.h"
#include "system/kit/cells.h"

namespace {

constexpr KtVersion kV = KI_FINAL_GATHER_VERSION_7_6;
constexpr KtNat32 kLocal = KI_PARAM_TYPE_LOCAL;
constexpr KtNat32 kPredef = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF;
constexpr KtNat32 kFeatures[] = {242};
constexpr const char *kGlobals[] = {"Bo"};
constexpr KtNat32 kGradientCache = 2;

struct Area {
  KtNat32 r[4];  // x min, x max, y min, y max
};

KtStatus plot(KtScreenBuffer buffer, const Area &a, KtNat32 px, KtNat32 py, const KtFloat c[3]) noexcept {
  if (px < a.r[0] || px >= a.r[1] || py < a.r[2] || py >= a.r[3]) return KI_STATUS_OK;
  const KtData colour = kv_cell_triple(KI_TYPE_COLOUR, c[0], c[1], c[2]);
  return KiScreenBufferSetPixel(buffer, KI_SCREEN_BUFFER_RGB, px, py, &colour);
}

KtScreenBuffer output_of(void *globals) noexcept {
  const auto *g = static_cast<const KtShaderGlobals *>(globals);
  return g ? g->Bo : nullptr;
}

// ---- "debug final gather" ----

KtICDebugStore *store_of(const KtShaderData &d, KtNat32 which) noexcept { return ArgPointer<KtICDebugStore>(d, which); }

// A fraction of the sub-image to a pixel: negative products land on 0.
KtNat32 pixel_of(float extent, float fraction) noexcept {
  const float p = std::max(0.0f, extent * fraction);
  return p >= 4294967295.0f ? 4294967295u : KtNat32(p);
}

KtStatus plot_list(KtScreenBuffer buffer, const Area &a, KtICDebugStore *store, bool render, const KtFloat c[3]) noexcept {
  if (!store) return KI_STATUS_OK;
  const float w = float(a.r[1] - a.r[0] + 1), h = float(a.r[3] - a.r[2] + 1);
  KtStatus status = KI_STATUS_OK;
  KiThreadDebugLock(store->lock, &status);
  if (_gref *head = render ? store->render_points : store->init_points) {
    _gref *n = head;
    do {
      const auto *p = static_cast<const KtICDebugPoint *>(n->item);
      status |= plot(buffer, a, pixel_of(w, p->x), pixel_of(h, p->y), c);
      n = n->next;
    } while (n != head);
  }
  KiThreadDebugUnlock(store->lock, &status);
  return status;
}

constexpr ParamSpec kDebugParams[] = {
    Local(kLocal, "render point list", Null(KI_TYPE_POINTER), kV, 58),
    Local(kLocal, "init point list", Null(KI_TYPE_POINTER), kV, 59),
    Local(kLocal, "render point colour", Colour(1, 0, 0), kV, 60),
    Local(kLocal, "init point colour", Colour(0, 1, 0.5), kV, 61),
};
constexpr ParamIndices kDArg{kDebugParams};

KtStatus debug_shade(KtShaderPrototype, void *globals, KtShaderData *d, void *) noexcept {
  if (!d || d->arg_count < std::size(kDebugParams)) return KI_STATUS_BAD_ARGUMENT;
  KtScreenBuffer buffer = output_of(globals);
  if (!buffer) return KI_STATUS_OK;
  Area a{};
  KtStatus status = KiScreenBufferGetSubImage(buffer, a.r);
  if (KI_FAILED(status)) return status;
  status |=
      plot_list(buffer, a, store_of(*d, kDArg("init point list")), false, ArgTriple(*d, kDArg("init point colour")));
  status |=
      plot_list(buffer, a, store_of(*d, kDArg("render point list")), true, ArgTriple(*d, kDArg("render point colour")));
  return status;
}

KtStatus debug_unload(KtShaderData *d) noexcept {
  if (!d || d->arg_count < std::size(kDebugParams)) return KI_STATUS_OK;
  for (KtNat32 which : {kDArg("render point list"), kDArg("init point list")}) {
    if (KtICDebugStore *s = store_of(*d, which)) kv_ic_debug_store_destroy(s);
    ArgCell(*d, which).value.ptr = nullptr;
  }
  return KI_STATUS_OK;
}

const ShaderSpec kDebugSpec = {
    .user_name = "debug final gather",
    .class_id = KI_SHADER_CLASS_POSTPROCESS,
    .version = kV,
    .params = kDebugParams,
    .globals = kGlobals,
    .default_flags = {0, 0, 4, 19, 0, 0, 0, 0, 0, 0},
    .mode = 19,
    .entries = {.shade = debug_shade, .uniforms = NothingToDo, .unload = debug_unload},
    .features = kFeatures,
};

// ---- "show irradiance cache" ----

struct SampleRecord {
  KtScreenBuffer buffer;
  KtFloat colour[3];
};

constexpr ParamSpec kShowParams[] = {
    Local(kLocal, "irradiance sample colour", Colour(0, 1, 0.5), kV, 58),
    Local(kPredef, "interface data", Null(KI_TYPE_POINTER), kV, 13),
};
constexpr ParamIndices kSArg{kShowParams};

}  // namespace

KtStatus display_bm_sample_function(void *record, const KtFloat *position, const KtFloat *, KtFloat, const KtFloat *,
                                    const KtFloat *) noexcept {
  const auto *r = static_cast<const SampleRecord *>(record);
  if (!r || !r->buffer || !position) return KI_STATUS_OK;
  Area a{};
  KtStatus status = KiScreenBufferGetSubImage(r->buffer, a.r);
  const KtPoint p = {position[0], position[1], position[2]};
  KtInt32 pixel[2] = {-1, -1};
  const KtStatus projected = KiViewProjectWorldToImage(p, pixel);
  status |= projected;
  // A point behind the camera or off the image fails the unsigned range test.
  if (!KI_FAILED(status)) status |= plot(r->buffer, a, KtNat32(pixel[0]), KtNat32(pixel[1]), r->colour);
  return status;
}

namespace {

KtStatus show_shade(KtShaderPrototype, void *globals, KtShaderData *d, void *) noexcept {
  if (!d || d->arg_count < std::size(kShowParams)) return KI_STATUS_BAD_ARGUMENT;
  KtScreenBuffer buffer = output_of(globals);
  auto *cache = ArgPointer<KcIrradianceCache>(*d, kSArg("interface data"));
  if (!buffer || !cache || KiIrradianceCacheGetType(cache) != kGradientCache) return KI_STATUS_OK;
  const KtFloat *c = ArgTriple(*d, kSArg("irradiance sample colour"));
  SampleRecord record{buffer, {c[0], c[1], c[2]}};
  return KiIrradianceCacheExportSamples(cache, display_bm_sample_function, &record);
}

const ShaderSpec kShowSpec = {
    .user_name = "show irradiance cache",
    .class_id = KI_SHADER_CLASS_POSTPROCESS,
    .version = kV,
    .params = kShowParams,
    .globals = kGlobals,
    .default_flags = {0, 0, 4, 19, 0, 0, 0, 0, 0, 0},
    .mode = 19,
    .entries = {.shade = show_shade, .uniforms = NothingToDo},
    .features = kFeatures,
};

}  // namespace

KV_SHADER_ENTRIES(debug_final_gather_postprocess, kDebugSpec)
KtStatus kvs_debug_final_gather_postproc() noexcept { return RegisterShader(KV_SHADER(debug_final_gather_postprocess)); }
KV_SHADER_ENTRIES(show_irradiance_cache_postprocess, kShowSpec)
KtStatus kvs_show_irradiance_cache_postp() noexcept {
  return RegisterShader(KV_SHADER(show_irradiance_cache_postprocess));
}
