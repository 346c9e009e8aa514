/*
** Ray shading: the hit of an eye ray (KiEyeRayShade) or of any other ray
** (KiRayShade) on a polygon is set up, the path bookkeeping of the
** globals is carried on, a vertex record is interpolated at the hit into
** the context's scratch record and the vertex-shading core runs on it.
** KvRayShadePipeline shades the hit of the ray the caller traced last on
** this thread with a chosen pipeline, always in preview mode, for the
** shaders that need the colour seen along a ray (final gather, the
** irradiance cache); its calls nest at most KI_RAY_SHADE_PIPELINE_NESTING
** deep on one thread.
**
** The scratch record grows to the largest vertex layout met; when it
** cannot grow, the point fails with the allocation's status rather than
** being interpolated into a record too small for it. Per thread, on the
** calling thread's globals and module context; no lock.
*/
#include <cmath>
#include <cstring>

#include "kishader/filters/filters_private.h"
#include "kishader/rays/rays_private.h"
#include "kishader/vertex/vertex_private.h"
#include "ki/memory.h"
#include "ki/shading_events.h"
#include "ki/shading_vertex.h"
#include "ki/status.h"

namespace {

constexpr KtInt32 kEyeSample = KI_RAY_KIND_EYE;
constexpr KtNat32 kPreview = 2;

KtShadingModuleContext *ready() noexcept {
  KtShadingModuleContext *c = kv_si_block_context();
  return c && c->current_block ? c : nullptr;
}

void black(KtFloat *colour) noexcept { kv_si_set3(colour, 0.0f, 0.0f, 0.0f); }

}  // namespace

// The scratch record sized for the primitive's vertex layout.
static KtStatus scratch_for(KtShadingModuleContext *c, KtPrim primitive, void **record) noexcept {
  *record = nullptr;
  KtContents contents = primitive ? KiPrimitiveGetContents(primitive) : nullptr;
  if (!contents) return KI_STATUS_NOT_SUPPORTED;
  KvSiScratchVertex &s = c->scratch_vertex;
  if (contents != s.contents) {
    const size_t size = KiContentsGetEntitySize(contents, KI_CONTENTS_VERTEX_RECORD);
    if (!size) return KI_STATUS_NOT_SUPPORTED;
    if (size > s.size) {
      void *grown = KiAllocate(size);
      if (!grown) return KI_STATUS_NO_MEMORY;  // the old record stays, still sized for its own layout
      std::memset(grown, 0, size);
      KiDeallocate(s.block);
      s.block = grown;
      s.size = size;
    }
    s.contents = contents;
    s.interpolate = KiContentsGetVertexInterpolateFunc(contents);
    s.corners = KiContentsFindOffset(contents, KI_PROP_POLY_VREFS);
    s.world = KiContentsFindOffset(contents, KI_PROP_VERT_WORLD);
  }
  *record = s.block;
  return KI_STATUS_OK;
}

// Steps 4-6 of a hit (ray shading's and the shadow walk's blockers').
KtStatus kv_si_interpolate_hit(KtShadingModuleContext *c, KtShaderGlobals *g, KtPrim primitive, KtPoly polygon,
                               void **record) noexcept {
  KtStatus status = scratch_for(c, primitive, record);
  if (KI_FAILED(status)) return status;
  KtFloat weights[4];
  KtVert corners[4];
  const KvSiScratchVertex &s = c->scratch_vertex;
  kv_si_visible_point_at(polygon, s.corners, s.world, g->Ng, g->Pw, weights, corners);
  if (!s.interpolate || !corners[0] || !corners[1] || !corners[2] || !corners[3]) return KI_STATUS_NOT_SUPPORTED;
  status = s.interpolate(primitive, nullptr, 4, weights, corners, static_cast<KtVert>(*record));
  if (KI_FAILED(status)) return status;
  g->inside_solid = c->solid_inside_negated ? g->reverse : (g->material && g->material == g->material_inside);
  return KI_STATUS_OK;
}

namespace {

void storage_back(KtShaderGlobals *g) noexcept {
  g->P = g->P_storage;
  g->N = g->N_storage;
}

// Path bookkeeping of a hit at "modI" from the surface of "alpha".
void carry_path(KtShadingModuleContext *c, KtShaderGlobals *g, const KtFloat origin[3]) noexcept {
  const KtFloat distance = g->modI;
  if (g->sample_type == kEyeSample) {
    g->ray_length = g->alpha_depth = g->ray_length_book = distance;
    g->transmission = 1.0f;
    return;
  }
  const KtFloat previous = g->ray_length;
  g->alpha_depth = previous;
  g->ray_length = previous + distance;
  if (g->sample_type == KI_RAY_KIND_TRANSPARENCY) {
    g->ray_length_book += distance;
    g->transmission *= g->alpha;
  } else {
    g->ray_length_book = distance;
    std::memcpy(g->ray_origin, origin, sizeof g->ray_origin);
  }
  if (c->alpha_threshold > g->alpha) g->alpha_depth = previous + distance;
}

// Counts one KvRayShadePipeline level for its life.
class Nesting {
 public:
  explicit Nesting(KtShadingModuleContext *c) noexcept : c_(c) { ++c_->ray_shade_pipeline; }
  ~Nesting() { --c_->ray_shade_pipeline; }
  Nesting(const Nesting &) = delete;
  Nesting &operator=(const Nesting &) = delete;

 private:
  KtShadingModuleContext *c_;
};

KtStatus si_ray_shade_init_polygon(KtShadingModuleContext *c, KtPrim primitive, KtPoly polygon) noexcept {
  KtShaderGlobals *g = c->current_block;
  // The set-up clears the pixel position an eye sample of a full render still needs.
  const bool keep = g->sample_type == kEyeSample && c->execution_mode == KV_SI_EXECUTE_FULL;
  const KtNat32 xs = g->xs, ys = g->ys;
  const KtStatus status = kv_si_initialise_polygon(c, primitive, polygon);
  if (keep) g->xs = xs, g->ys = ys;
  return status;
}

KtStatus si_ray_shade(KtShadingModuleContext *c, const KtFloat origin[3], const KtFloat direction[3], KtPrim primitive,
                      KtPoly polygon) noexcept {
  KtShaderGlobals *g = c->current_block;
  const KtStatus set_up = si_ray_shade_init_polygon(c, primitive, polygon);
  carry_path(c, g, origin);
  std::memcpy(g->unitI, direction, sizeof g->unitI);
  std::memcpy(g->E, origin, sizeof g->E);
  void *record = nullptr;
  const KtStatus hit = kv_si_interpolate_hit(c, g, primitive, polygon, &record);
  if (KI_FAILED(hit)) return set_up | hit;  // the point is not shaded
  const KtStatus shaded = si_vertex_shade(primitive, record, c);
  storage_back(g);
  return set_up | shaded;
}

}  // namespace

void kv_si_free_scratch_vertex(KtShadingModuleContext *c) noexcept {
  KiDeallocate(c->scratch_vertex.block);
  c->scratch_vertex = {};
}

extern "C" {

KtStatus KiRayShade(const KtFloat origin[3], const KtFloat direction[3], KtPrim primitive, KtPoly polygon) noexcept {
  KtShadingModuleContext *c = ready();
  if (!c || !origin || !direction) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = si_ray_shade_init_polygon(c, primitive, polygon);
  status |= si_ray_shade(c, origin, direction, primitive, polygon);
  return status | kv_si_shaded_tone(c, primitive);
}

KtStatus KiEyeRayShade(const KtFloat origin[3], const KtFloat direction[3], KtPrim primitive, KtPoly polygon,
                       KtInt32 front, KtDouble x, KtDouble y) noexcept {
  KtShadingModuleContext *c = ready();
  if (!c || !origin || !direction) return KI_STATUS_BAD_ARGUMENT;
  const KtStatus set_up = si_ray_shade_init_polygon(c, primitive, polygon);
  KtDouble at[2] = {x, y};
  kv_si_event_signal(c, front ? KI_SHADING_EVENT_FRONT_SAMPLE_BEGIN : KI_SHADING_EVENT_BACK_SAMPLE_BEGIN, at);
  const KtStatus shaded = si_ray_shade(c, origin, direction, primitive, polygon);
  kv_si_event_signal(c, front ? KI_SHADING_EVENT_FRONT_SAMPLE_END : KI_SHADING_EVENT_BACK_SAMPLE_END, nullptr);
  if (set_up || shaded) return set_up | shaded;
  return kv_si_eye_sample_tone(c, primitive);
}

KtStatus KvRayShadePipeline(const KtFloat origin[3], const KtFloat direction[3], KtShader pipeline,
                            KtFloat colour[3]) noexcept {
  if (!origin || !direction || !colour) return KI_STATUS_BAD_ARGUMENT;
  black(colour);
  KtShadingModuleContext *c = ready();
  if (!c) return KI_STATUS_BAD_ARGUMENT;
  if (c->ray_shade_pipeline >= KI_RAY_SHADE_PIPELINE_NESTING) return KI_STATUS_OK;
  const Nesting level(c);
  KtPrim primitive = nullptr;
  KtPoly polygon = nullptr;
  KtFloat hit[3] = {0, 0, 0};
  if (const KtStatus s = kv_si_ray_intersect(c, &primitive, &polygon, hit); KI_FAILED(s)) return s;
  if (!primitive) return KI_STATUS_OK;  // the ray hit nothing: black

  KtShaderGlobals *g = c->current_block;
  const KtNat32 method = c->method;
  const KtShader saved_pipeline = c->pipeline;
  const KtFunc saved_entry = c->pipeline_entry;
  void *const saved_data = c->pipeline_data;
  const KtShaderPrototype saved_prototype = c->pipeline_prototype;
  const KtShaderSlot saved_slot = g->slots[KV_SI_SLOT_PIPELINE];
  KtStatus status = KI_STATUS_OK;
  bool refill = false;
  {
    const KvSiAAOff aa_off(c);
    c->method = kPreview;
    if (pipeline) kv_si_set_shading_pipeline(pipeline);
    std::memcpy(g->unitI, direction, sizeof g->unitI);
    std::memcpy(g->E, origin, sizeof g->E);
    for (int i = 0; i < 3; ++i) g->I[i] = hit[i] - origin[i];
    if (g->Pw) std::memcpy(g->Pw, hit, sizeof hit);
    g->modI = std::sqrt(g->I[0] * g->I[0] + g->I[1] * g->I[1] + g->I[2] * g->I[2]);
    const KtNat32 guard = c->pixel_polygon_guard;
    const auto pixel_rays = c->per_polygon_pixel_rays;
    c->pixel_polygon_guard = 0;
    c->per_polygon_pixel_rays = 0;  // the hit is this ray's, not the pixel's: its incidence stays
    status = kv_si_initialise_polygon(c, primitive, polygon);
    c->pixel_polygon_guard = guard;
    c->per_polygon_pixel_rays = pixel_rays;
    if (c->method != g->setup_mode) {
      si_init_shaders_for_surface(primitive, nullptr, nullptr, c, 1);
      refill = true;
    }
    if (!KI_FAILED(status)) {
      void *record = nullptr;
      const KtStatus at = kv_si_interpolate_hit(c, g, primitive, polygon, &record);
      if (KI_FAILED(at)) {
        status |= at;
      } else {
        kv_si_event_signal(c, KI_SHADING_EVENT_PIPELINE_BEGIN, record);
        kv_si_run_vertex_slot(g, record);
        kv_si_run_pipeline_clamped(g);
        std::memcpy(colour, g->Co, sizeof g->Co);
        kv_si_event_signal(c, KI_SHADING_EVENT_PIPELINE_END, nullptr);
      }
      storage_back(g);
    }
    c->method = method;
  }
  if (refill) si_init_shaders_for_surface(primitive, nullptr, nullptr, c, 1);
  if (pipeline) {
    c->pipeline = saved_pipeline;
    c->pipeline_entry = saved_entry;
    c->pipeline_data = saved_data;
    c->pipeline_prototype = saved_prototype;
    g->slots[KV_SI_SLOT_PIPELINE] = saved_slot;
  }
  return status;
}

}  // extern "C"
