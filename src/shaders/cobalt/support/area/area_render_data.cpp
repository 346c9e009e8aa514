/*
** An area-type light's type data and render data: creation, the numbered
** arguments, destruction and the power query. The render data lives from
** the light shader's prerender to its postrender.
**
** Arguments are read by the type their table gives: numbers convert from
** any numeric cell, pointers come only from pointer cells (a cell of
** another type is refused, KI_STATUS_ERROR_BAD_ARGUMENT, nothing stored).
** Destroy runs under the area-light lock: it changes the process-wide
** expand-mode count (only when this record holds a share of it, so a
** prerender that failed early cannot drive the count below zero) and
** purges the shared free lists. Create, get and set take no lock.
*/
#include <cstring>
#include <map>

#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/geometry.h"
#include "ki/geometry_ids.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "shaders/cobalt/support/area/area_private.h"
#include "system/kit/cells.h"

namespace {

using Data = KtLightAreaRenderData;

// A number from any numeric cell; false for other types.
bool number_of(const KtData &cell, KtFloat &out) {
  switch (cell.type) {
    case KI_TYPE_FLOAT:
      out = cell.value.f32;
      return true;
    case KI_TYPE_DOUBLE:
      out = KtFloat(cell.value.f64);
      return true;
    case KI_TYPE_INT32:
      out = KtFloat(cell.value.i32);
      return true;
    case KI_TYPE_NAT32:
    case KI_TYPE_ENUM:
    case KI_TYPE_BOOLEAN:
      out = KtFloat(cell.value.n32);
      return true;
    default:
      return false;
  }
}
// Fractions are cut off and negatives become 0, so 2.7 reads as 2 and 0.5 as 0. An integer is
// taken bit for bit, so -1 comes out as a large nonzero word. Doubles are refused here, unlike in
// number_of.
bool word_of(const KtData &cell, KtNat32 &out) {
  switch (cell.type) {
    case KI_TYPE_INT32:
    case KI_TYPE_NAT32:
    case KI_TYPE_ENUM:
    case KI_TYPE_BOOLEAN:
      out = cell.value.n32;
      return true;
    case KI_TYPE_FLOAT:
      out = cell.value.f32 > 0 ? KtNat32(cell.value.f32) : 0;
      return true;
    default:
      return false;
  }
}
// A null cell is accepted and stores a null pointer, which is how a caller clears a pointer
// argument.
bool pointer_of(const KtData &cell, void *&out) {
  if (cell.type == KI_TYPE_NULL) return out = nullptr, true;
  if (cell.type != KI_TYPE_GENERIC_PTR) return false;
  out = cell.value.ptr;
  return true;
}

// The enum values accepted as intensity units; 0 is also what set_units falls back to.
constexpr KtNat32 kUnits[] = {0, 3, 4, 5, 6, 8};

// An enum cell with an unlisted value is reported with that value; a cell of another type gets a
// separate code and no value, since its contents are not an enum.
void bad_units(const KtData &cell) {
  KtNat32 value = 0;
  if (cell.type == KI_TYPE_ENUM) {
    value = cell.value.n32;
    KiDiagnosticBegin(KI_SEVERITY_WARNING, KV_CO_DIAG_BAD_UNITS, KI_MODULE_COBALT);
    KiDiagnosticNat32(value);
    KiDiagnosticString("area");
  } else {
    KiDiagnosticBegin(KI_SEVERITY_WARNING, KV_CO_DIAG_BAD_UNITS_TYPE, KI_MODULE_COBALT);
  }
  KiDiagnosticEnd();
}

// Differs from the other arguments in that a bad cell is not refused: it warns, resets the units
// to 0 and returns KI_STATUS_OK. An enum of 7, for example, replaces whatever units were set
// before with 0.
KtStatus set_units(Data *d, const KtData &cell) {
  if (cell.type == KI_TYPE_ENUM)
    for (KtNat32 u : kUnits)
      if (cell.value.n32 == u) return d->intensity_units = u, KI_STATUS_OK;
  bad_units(cell);
  d->intensity_units = 0;
  return KI_STATUS_OK;
}

// The record is freed before the sample because its address is read from the sample.
KtStatus free_sample(KtAreaSamplingContext *c, KtLightSample *s, KtFreeList records) {
  KtStatus status = KI_STATUS_OK;
  if (s->light_data) status |= KiFreeListDeallocate(records, s->light_data);
  return status | KiFreeListDeallocate(c->light_samples, s);
}

// Step 4 of destroy: the prerender's corner samples, then the samples
// made by interpolation with the vertices they own.
void destroy_vertex_samples(KtAreaSamplingContext *c, Data *d) {
  if (!d->vertex_samples) return;
  // vertex_samples points to the last element of a ring, so its next_brother is the first. With a
  // single sample both are the same one, and the cut below still ends the walk after it.
  KtLightSample *s = d->vertex_samples->next_brother;  // the first
  d->vertex_samples->next_brother = nullptr;           // cut after the last
  // Samples up to and including last_corner only refer to their vertices; those after it own
  // theirs. This relies on the ring keeping creation order. With no first_corner, each sample is
  // treated as an owner.
  bool prerendered = d->first_corner != nullptr;
  while (s) {
    KtLightSample *next = s->next_brother;
    if (!prerendered) {
      // The vertex goes before its record, which holds the handles needed to destroy it.
      auto *v = kv_co_vertex(s);
      if (v && KiVertexDestroy(static_cast<KtPrim>(v->primitive), static_cast<KtVert>(v->vertex))) break;
    }
    if (free_sample(c, s, c->vertex_samples)) break;
    // Tested after the free, comparing only the address, so that last_corner itself still counts
    // as a prerender sample.
    if (s == d->last_corner) prerendered = false;
    s = next;
  }
  d->vertex_samples = d->first_corner = d->last_corner = nullptr;
}

}  // namespace

// Null until the shared area state is initialised, so callers have to test the result before using
// the free lists.
KtAreaSamplingContext *kv_co_area_context() noexcept {
  KtCobaltShared *s = kv_co_shared();
  return s && s->area.initialised ? &s->area : nullptr;
}

// *counted makes this repeatable: a second call with the same flag takes no second hold. It is set
// only after the hold succeeds, so a failure leaves nothing to give back.
KtStatus kv_co_area_count_expand_mode(KtNat32 *counted) noexcept {
  if (*counted) return KI_STATUS_OK;
  if (const KtStatus status = kv_co_hold_expansion_bit()) return status;
  *counted = 1;
  return KI_STATUS_OK;
}

// Clearing the flag means a repeated call releases nothing, and a record that never got its hold
// is left alone.
void kv_co_area_uncount_expand_mode(KtNat32 *counted) noexcept {
  if (*counted) kv_co_release_expansion_bit();
  *counted = 0;
}

// Chooses the destroy function by the stored kind, so kind must still match how the record was
// created. Unlisted kinds are freed as plain records.
void kv_co_area_type_data_destroy(KtLightAreaTypeData *t) noexcept {
  if (!t) return;
  switch (t->kind) {
    case KI_AREA_LIGHT_TYPE_GONIOMETRIC:
      return KiLightAreaGonioTypeDataDestroy(t);
    case KI_AREA_LIGHT_TYPE_SKY:
      return KiLightAreaSkyTypeDataDestroy(t);
    default:
      return KiLightAreaTypeDataDestroy(t);
  }
}

extern "C" {

KtLightAreaTypeData *KiLightAreaTypeDataCreate(void) noexcept {
  auto *t = static_cast<KtLightAreaTypeData *>(KiAllocate(sizeof(KtLightAreaTypeData)));
  if (t) *t = {KI_AREA_LIGHT_TYPE_PLAIN, nullptr, 0, 0, nullptr};
  return t;
}

void KiLightAreaTypeDataDestroy(KtLightAreaTypeData *t) noexcept {
  if (t) KiDeallocate(t);
}

// Destroy relies on this zero fill: null pointers and zero counts let it run on a record whose
// prerender never started or stopped early. The error bound is also 0 until it is set.
KtLightAreaRenderData *KiLightAreaRenderDataCreate(void) noexcept {
  auto *d = static_cast<Data *>(KiAllocate(sizeof(Data)));
  if (d) std::memset(static_cast<void *>(d), 0, sizeof *d);
  return d;
}

// The cell's type is checked before anything is stored. Apart from the units, a cell of the wrong
// type leaves the old value in place and returns KI_STATUS_ERROR_BAD_ARGUMENT.
KtStatus KiLightAreaRenderDataSetArg(Data *d, KtNat32 number, const KtData *value) noexcept {
  if (!d || !value) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtData &v = *value;
  KtFloat f = 0;
  KtNat32 w = 0;
  void *p = nullptr;
  // Out-of-range numbers are clamped, not refused: a noise factor of 1.5 is stored as 1, an error
  // bound of 0 as 0.001, and infinity as kBig where that is the upper limit.
  auto number_into = [&](KtFloat &field, KtFloat lo, KtFloat hi) {
    if (!number_of(v, f)) return KI_STATUS_ERROR_BAD_ARGUMENT;
    field = f < lo ? lo : f > hi ? hi : f;
    return KI_STATUS_OK;
  };
  constexpr KtFloat kBig = 3.4e38f;
  switch (number) {
    case KI_AREA_LIGHT_ARG_MIN_LOD:
      return number_into(d->min_lod, 0, kBig);
    case KI_AREA_LIGHT_ARG_MAX_LOD:
      return number_into(d->max_lod, 0, kBig);
    case KI_AREA_LIGHT_ARG_NOISE_FACTOR:
      return number_into(d->noise_factor, 0, 1);
    case KI_AREA_LIGHT_ARG_INTENSITY:
      return number_into(d->intensity, -kBig, kBig);
    case KI_AREA_LIGHT_ARG_COLOUR_TEMPERATURE:
      return number_into(d->colour_temperature, -kBig, kBig);
    case KI_AREA_LIGHT_ARG_ERROR_BOUND:
      return number_into(d->error_bound, 0.001f, kBig);
    case KI_AREA_LIGHT_ARG_INTENSITY_UNITS:
      return set_units(d, v);
    case KI_AREA_LIGHT_ARG_COLOUR:
      if (v.type != KI_TYPE_COLOUR && v.type != KI_TYPE_VECTOR && v.type != KI_TYPE_POINT)
        return KI_STATUS_ERROR_BAD_ARGUMENT;
      std::memcpy(d->colour, v.value.f, sizeof d->colour);
      return KI_STATUS_OK;
    case KI_AREA_LIGHT_ARG_COLOUR_FILTERING:
      if (!word_of(v, w)) return KI_STATUS_ERROR_BAD_ARGUMENT;
      d->colour_filtering = w ? KI_TRUE : KI_FALSE;
      return KI_STATUS_OK;
    case KI_AREA_LIGHT_ARG_PRIMITIVE:
      if (!pointer_of(v, p)) return KI_STATUS_ERROR_BAD_ARGUMENT;
      // The pointer is only borrowed: Destroy frees neither this primitive nor the type data set
      // below.
      d->primitive = p;
      return KI_STATUS_OK;
    case KI_AREA_LIGHT_ARG_TYPE_DATA:
      if (!pointer_of(v, p)) return KI_STATUS_ERROR_BAD_ARGUMENT;
      d->type_data = static_cast<KtLightAreaTypeData *>(p);
      return KI_STATUS_OK;
    default:
      return KI_STATUS_OK;  // 8 (read only) and numbers without an argument
  }
}

// An unknown number returns KI_STATUS_OK and leaves *out as it was, so a caller probing numbers
// should initialise the cell first. Polygons can be read here, but setting them is ignored.
KtStatus KiLightAreaRenderDataGetArg(const Data *d, KtNat32 number, KtData *out) noexcept {
  if (!d || !out) return KI_STATUS_ERROR_BAD_ARGUMENT;
  switch (number) {
    case KI_AREA_LIGHT_ARG_MIN_LOD:
      *out = kv_cell_float(d->min_lod);
      break;
    case KI_AREA_LIGHT_ARG_MAX_LOD:
      *out = kv_cell_float(d->max_lod);
      break;
    case KI_AREA_LIGHT_ARG_NOISE_FACTOR:
      *out = kv_cell_float(d->noise_factor);
      break;
    case KI_AREA_LIGHT_ARG_PRIMITIVE:
      *out = kv_cell_pointer(KI_TYPE_GENERIC_PTR, d->primitive);
      break;
    case KI_AREA_LIGHT_ARG_INTENSITY_UNITS:
      *out = kv_cell_enum(d->intensity_units);
      break;
    case KI_AREA_LIGHT_ARG_INTENSITY:
      *out = kv_cell_float(d->intensity);
      break;
    case KI_AREA_LIGHT_ARG_COLOUR_TEMPERATURE:
      *out = kv_cell_float(d->colour_temperature);
      break;
    case KI_AREA_LIGHT_ARG_COLOUR:
      *out = kv_cell_triple(KI_TYPE_COLOUR, d->colour[0], d->colour[1], d->colour[2]);
      break;
    case KI_AREA_LIGHT_ARG_POLYGONS:
      *out = kv_cell_pointer(KI_TYPE_GENERIC_PTR, d->polygons);
      break;
    case KI_AREA_LIGHT_ARG_ERROR_BOUND:
      *out = kv_cell_float(d->error_bound);
      break;
    case KI_AREA_LIGHT_ARG_COLOUR_FILTERING:
      *out = kv_cell_boolean(d->colour_filtering);
      break;
    case KI_AREA_LIGHT_ARG_TYPE_DATA:
      *out = kv_cell_pointer(KI_TYPE_GENERIC_PTR, d->type_data);
      break;
    default:
      break;
  }
  return KI_STATUS_OK;
}

void KiLightAreaRenderDataDestroy(Data *d) noexcept {
  if (!d) return;
  KtCobaltShared *shared = kv_co_shared();
  KtAreaSamplingContext *c = kv_co_area_context();
  KtStatus status = KI_STATUS_OK;
  {
    // Held to the end of this block, because the free lists used inside are shared by the other
    // area lights.
    KvCoLockGuard guard(shared ? shared->area_lock : nullptr, status);
    d->counted = 0;  // the count is the emitter's, given back with its last use
    if (c) {
      for (KtNat32 i = 0; i < d->root_count; ++i)
        if (d->roots[i]) kv_co_qtree_destroy(c, d->roots[i]);
      // Interpolated vertices are destroyed through the primitive their record names, so this
      // comes before the polygons and the emitter share are given up.
      destroy_vertex_samples(c, d);
      if (KtAreaPolygon *last = d->polygon_records) {
        // The polygon records form a ring entered at its last element, like the vertex samples,
        // and are cut open in the same way so the loop ends.
        KtAreaPolygon *p = last->next;
        last->next = nullptr;
        while (p) {
          KtAreaPolygon *next = p->next;
          if (KiFreeListDeallocate(c->polygons, p)) break;
          p = next;
        }
      }
    }
    if (d->roots) KiDeallocate(d->roots);
    // The table is held as a plain pointer, so this cast must name exactly the map type it was
    // created with. Deleting null does nothing.
    delete static_cast<std::map<void *, KtLightSample *> *>(d->vertex_table);
    if (d->polygons) KiPrimitiveReferenceDestroy(d->polygons, 1);
    kv_co_share_release(static_cast<KvCoRenderShare *>(d->emitter));
    d->polygons = nullptr, d->primitive_copy = nullptr, d->emitter = nullptr;
    if (c) {
      // Purging comes after the last deallocation above, so this record's own entries are already
      // back on the lists.
      KiFreeListPurge(c->patch_samples);
      KiFreeListPurge(c->vertex_samples);
      KiFreeListPurge(c->polygons);
      KiFreeListPurge(c->nodes);
      KiFreeListPurge(c->light_samples);
    }
  }
  // Freed after the guard's block has ended: nothing but this call uses the record by then, so the
  // lock need not be held.
  KiDeallocate(d);
}

// Reports the power stored in the render data and computes nothing. A missing light or missing
// render data gives zero in all three components.
void KiLightAreaEvaluatePower(KtGenericLight *light, KtFloat out[3]) noexcept {
  if (!out) return;
  const auto *d = light ? static_cast<const Data *>(light->render_data) : nullptr;
  for (int k = 0; k < 3; ++k) out[k] = d ? d->power[k] : 0.0f;
}

}  // extern "C"
