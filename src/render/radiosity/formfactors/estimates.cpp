/*
** Scene-wide estimates of the solution: the mean reflectivity (kept below
** 0.95 so the ambient term stays finite), the ambient term of the light
** still unshot, the largest displayed radiosity, the area-weighted mean
** radiosity and its logarithm, and which mesh vertices the view sees.
** Sums run in double over the entities in list order. Module thread only.
*/
#include <cmath>
#include <cstring>

#include "ki/photo.h"
#include "ki/ray_core.h"
#include "ki/shading_material.h"
#include "ki/status.h"
#include "render/radiosity/module/radiosity_private.h"
#include "system/kit/cells.h"

namespace {

// Walks the entities' patches, elements or vertices and leaves the results in the shared module
// state. The mean reflectivity feeds the ambient estimate, which computes it on demand when its
// luminance is still 0. The visibility pass writes bit 0 of each vertex's flags, and the radiosity
// average reads that bit, so visibility has to be current before averaging. Code that reads mesh
// fields first points the shared offset table at the entity's primitive, and those offsets hold
// for that primitive only.
constexpr KtInt32 kMsgAverage = 370, kMsgAverageLog = 371;

// A missing primitive, property or value gives 1, which leaves the patch colours unscaled.
KtFloat diffuse_factor(KtPrim p) noexcept {
  KtData cell{};
  if (!p || KiPrimitiveGetProperty(p, KI_PROP_PRIM_RP_DIFFUSE_FACTOR, &cell) != KI_STATUS_OK || !cell.value.ptr)
    return 1.0f;
  return *static_cast<const KtFloat *>(cell.value.ptr);
}

}  // namespace

// Comparisons with NaN are false, so a NaN channel is passed over; three of them return the -1e20
// start value.
extern "C" KI_API KtFloat kv_ra_max_spectral_value(KtFloat a, KtFloat b, KtFloat c) noexcept {
  KtFloat m = -1e20f;
  for (KtFloat x : {a, b, c}) m = x > m ? x : m;
  return m;
}

// Returns 1 only if all three channels are positive. Every channel is still written: (100, 10, 0)
// gives (2, 1, 0) and returns 0, so the caller must test the result before using the 0 as a
// logarithm.
extern "C" KI_API KtNat32 kv_ra_log10_spectrum(KtFloat out[3], const KtFloat colour[3]) noexcept {
  KtNat32 all = 1;
  for (int c = 0; c < 3; ++c) {
    if (colour[c] > 0) {
      out[c] = std::log10(colour[c]);
    } else {
      out[c] = 0, all = 0;
    }
  }
  return all;
}

extern "C" KI_API KtStatus kv_rp_eval_mean_reflectivity(KtRadiosityModuleState *s) noexcept {
  if (!s) return KI_STATUS_ERROR_BAD_ARGUMENT;
  double sum[3] = {0, 0, 0};
  for (KtRadiosityEntity *e = s->mesh.entity_list; e; e = e->next) {
    double own[3] = {0, 0, 0};
    for (KtRadiosityPatch *p = e->patches; p; p = p->next) {
      KtFloat c[3];
      // A failure returns before the state is touched, so the previous mean stays in place.
      if (const KtStatus st = kv_rp_get_patch_colour(p, c)) return st;
      for (int i = 0; i < 3; ++i) own[i] += double(p->area) * c[i];
    }
    // The factor belongs to the whole entity, so it is looked up once and applied to the entity's
    // subtotal.
    const double k = diffuse_factor(e->mesh_primitive);
    for (int i = 0; i < 3; ++i) sum[i] += own[i] * k;
  }
  KtFloat mean[3];
  for (int i = 0; i < 3; ++i) mean[i] = s->surface_area > 0 ? static_cast<KtFloat>(sum[i] / s->surface_area) : 0;
  const KtFloat top = kv_ra_max_spectral_value(mean[0], mean[1], mean[2]);
  // All channels shrink by the same ratio, which keeps the hue: (0.99, 0.5, 0.2) becomes about
  // (0.95, 0.48, 0.19). The ambient term divides by 1 minus these values, so the cap limits its
  // gain to 20.
  if (top > 0.95f)
    for (KtFloat &m : mean) m *= 0.95f / top;
  std::memcpy(s->mean_reflectivity, mean, sizeof mean);
  const KtFloat white[3] = {1, 1, 1};
  const KtFloat w = KiPhotoConvertToPhoto(white);
  // Dividing by the photometric value of white makes this relative, with a white mean giving 1
  // before the cap.
  s->mean_reflectivity_luminance = w > 0 ? KiPhotoConvertToPhoto(mean) / w : 0;
  return KI_STATUS_OK;
}

extern "C" KI_API KtStatus kv_ra_estimate_ambient() noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // Cleared first, so a failed colour lookup or an empty surface leaves zero ambient and not an
  // old value.
  std::memset(s->ambient_radiosity, 0, sizeof s->ambient_radiosity);
  // Zero doubles as the mark for not yet computed, so a wholly black scene is evaluated again on
  // each call.
  if (s->mean_reflectivity_luminance == 0)
    if (const KtStatus st = kv_rp_eval_mean_reflectivity(s)) return st;
  double sum[3] = {0, 0, 0};
  for (KtRadiosityEntity *e = s->mesh.entity_list; e; e = e->next)
    for (KtRadiosityPatch *p = e->patches; p; p = p->next) {
      KtFloat c[3];
      if (const KtStatus st = kv_rp_get_patch_colour(p, c)) return st;
      for (int i = 0; i < 3; ++i) sum[i] += double(p->area) * c[i] * p->unshot[i];
    }
  if (!(s->surface_area > 0)) return KI_STATUS_OK;
  // Sums the endless series of further bounces, 1 + m + m² and so on, as 1 / (1 - m). With a sum
  // of 20, an area of 10 and a reflectivity of 0.5 the result is 2 / 0.5 = 4.
  for (int i = 0; i < 3; ++i)
    s->ambient_radiosity[i] = static_cast<KtFloat>(sum[i] / s->surface_area / (1.0 - s->mean_reflectivity[i]));
  return KI_STATUS_OK;
}

extern "C" KI_API KtRadiosityModuleState *kv_rp_eval_max_rad() noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s) return nullptr;
  KtFloat top[3] = {0, 0, 0};
  for (KtRadiosityEntity *e = s->mesh.entity_list; e; e = e->next) {
    if (e->light_source && !s->max_rad_include_lights) continue;
    if (!(e->flags & KV_RP_ENT_COLOUR_VALID)) {
      if (e->material && KiMaterialGetAverageColour(e->material, e->average_colour) == KI_STATUS_OK) {
        e->flags |= KV_RP_ENT_COLOUR_VALID;
      } else {
        e->average_colour[0] = e->average_colour[1] = e->average_colour[2] = 1;  // tried again next time
      }
    }
    // Must precede the field reads below, which use these offsets.
    kv_ra_prim_get_offset(&s->mesh, e->mesh_primitive);
    const KtRadiosityOffsets &o = s->mesh.offsets;
    // Every vertex of the entity: its elements' corners (patch corners are
    // only some of them once patches are subdivided).
    for (KtPoly p = e->elements; p;) {
      const KtVref *ring = kv_rp_field<KtVref>(p, o.poly_vrefs);
      KtVref c = ring && *ring ? (*ring)->next : nullptr;
      for (int k = 0; c && k < 3; ++k, c = c->next)
        if (const KtFloat *rad = kv_rp_field<KtFloat>(c->vertex, o.vert_colour))
          for (int i = 0; i < 3; ++i) top[i] = std::max(top[i], e->average_colour[i] * rad[i]);
      const KtPoly *next = kv_rp_field<KtPoly>(p, o.poly_next);
      // The element list may end in null or close on its first element; both end the walk.
      p = next && *next != e->elements ? *next : nullptr;
    }
  }
  std::memcpy(s->max_radiosity, top, sizeof top);
  s->max_radiosity_valid = 1;
  return s;
}

extern "C" KI_API void kv_ra_compute_average_rad() noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s) return;
  double sum[3] = {0, 0, 0}, logs[3] = {0, 0, 0};
  for (KtRadiosityEntity *e = s->mesh.entity_list; e; e = e->next) {
    s->mesh.current_entity = e;
    kv_ra_prim_get_offset(&s->mesh, e->mesh_primitive);
    const KtRadiosityOffsets &o = s->mesh.offsets;
    for (KtPoly p = e->elements; p;) {
      const KtFloat *area = kv_rp_field<KtFloat>(p, o.poly_area);
      // The walk starts one past the stored corner and takes three steps round the triangle's
      // ring, which brings c back to its start for the second loop.
      KtVref c = (*kv_rp_field<KtVref>(p, o.poly_vrefs))->next;
      bool seen = false;
      for (int k = 0; k < 3; ++k, c = c->next)
        if (const KtNat32 *f = kv_rp_field<KtNat32>(c->vertex, o.vert_flags); f && (*f & 1)) seen = true;
      // One seen corner is enough to count the whole triangle. Unseen triangles add nothing, while
      // the divisor remains the full surface area.
      if (seen && area && s->surface_area > 0) {
        // Each corner carries a third of the triangle's share: area 2 of a surface of 10 gives 2 /
        // 30 per corner.
        const double w = *area / (3.0 * s->surface_area);
        double mean[3] = {0, 0, 0};
        for (int k = 0; k < 3; ++k, c = c->next) {
          const KtFloat *rad = kv_rp_field<KtFloat>(c->vertex, o.vert_colour);
          KtFloat l[3];
          // A corner with any channel at or below zero is left out of the logarithms in all three
          // channels, but still counts in the plain mean.
          if (kv_ra_log10_spectrum(l, rad))
            for (int i = 0; i < 3; ++i) logs[i] += w * l[i];
          for (int i = 0; i < 3; ++i) mean[i] += rad[i] / 3.0;
        }
        for (int i = 0; i < 3; ++i) sum[i] += mean[i] * *area;
      }
      const KtPoly *next = kv_rp_field<KtPoly>(p, o.poly_next);
      p = next && *next != e->elements ? *next : nullptr;
    }
  }
  s->mesh.current_entity = nullptr;
  // With no surface area the previous average is kept, whereas the log average below is stored as
  // 0.
  if (s->surface_area > 0)
    for (int i = 0; i < 3; ++i) s->average_radiosity[i] = static_cast<KtFloat>(sum[i] / s->surface_area);
  for (int i = 0; i < 3; ++i) s->average_log_radiosity[i] = static_cast<KtFloat>(logs[i]);
  if (s->debug_word) {
    kv_rp_diagnostic(KI_SEVERITY_DEBUG, kMsgAverage,
                     {kv_cell_double(s->average_radiosity[0]), kv_cell_double(s->average_radiosity[1]),
                      kv_cell_double(s->average_radiosity[2])});
    kv_rp_diagnostic(KI_SEVERITY_DEBUG, kMsgAverageLog,
                     {kv_cell_double(s->average_log_radiosity[0]), kv_cell_double(s->average_log_radiosity[1]),
                      kv_cell_double(s->average_log_radiosity[2])});
  }
}

extern "C" KI_API KtNat32 kv_rp_entity_visibility(KtRadiosityEntity *e, KtNat32 view_dependent) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s || !e) return 0;
  kv_ra_prim_get_offset(&s->mesh, e->mesh_primitive);
  const KtRadiosityOffsets &o = s->mesh.offsets;
  bool any = false;
  KtData cell{};
  KiPrimitiveGetProperty(e->mesh_primitive, KI_PROP_PRIM_VERTS, &cell);
  const KtVert first = cell.value.ptr ? *static_cast<KtVert *>(cell.value.ptr) : nullptr;
  for (KtVert v = first; v;) {
    // Without view dependence every vertex counts as seen.
    const KtNat32 seen = view_dependent ? kv_ra_vert_visible(e, v) : 1;
    if (KtNat32 *f = kv_rp_field<KtNat32>(v, o.vert_flags)) *f = (*f & ~1u) | seen;
    any = any || seen;
    const KtVert *next = kv_rp_field<KtVert>(v, o.vert_next);
    v = next && *next != first ? *next : nullptr;
  }
  // The flag is set but not cleared here, so the return value is what tells the outcome of this
  // call. A view-independent call reports 1 even for an entity without vertices.
  if (any || !view_dependent) e->flags |= KV_RP_ENT_VISIBLE;
  return any || !view_dependent ? 1 : 0;
}

// These three hold no state and just report success; the argument to the reset is ignored.
KtStatus kv_ra_init_spectra() noexcept { return KI_STATUS_OK; }
KtStatus kv_ra_term_spectra() noexcept { return KI_STATUS_OK; }
KtStatus kv_ra_reset_spectra(KtNat32) noexcept { return KI_STATUS_OK; }
