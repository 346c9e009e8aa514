/*
** S,t footprint methods that project nothing onto the image: automatic (a
** box of fixed widths around the sample's s,t, for baking), fixed (a
** polygon the caller gives, for patch colours), texture space (the s,t of
** the polygon under the pixel) and derivatives (accepted, no effect); and
** what every method shares: the footprint record's copy and release, the
** rectangle array, the clamp and the one-rectangle decomposition.
** A context and its record belong to one thread.
*/
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kishader/antialias/aa_context_private.h"
#include "ki/memory.h"
#include "ki/shading_pixels.h"
#include "ki/status.h"
#include "ki/view.h"

namespace {

// Both widths start here whenever the automatic method is configured; each half width is then
// 0.0025 in s and t.
constexpr KtFloat kDefaultWidth = 0.005f;
constexpr KtFloat kClampLimit = 0.4999f;  // under half a texture: a box never wraps onto itself

// The method kind is the only tag saying what a->data points at. Automatic and fixed share one
// record type, so either kind passes; any other kind gives null, which keeps a record of another
// layout from being read through this cast. The result is also null while the data pointer is
// null, so callers test it before use.
KtAAAutomaticData *automatic_of(KtAAContext *a) noexcept {
  return a && (a->method_kind == KV_AA_METHOD_AUTOMATIC || a->method_kind == KV_AA_METHOD_FIXED)
             ? static_cast<KtAAAutomaticData *>(a->data)
             : nullptr;
}

// With no thread block the zeroed constant stands in, so callers read s = t = 0 and need no null
// test of their own.
const KtShaderGlobals &globals() noexcept {
  static const KtShaderGlobals kNone{};
  const KtShaderGlobals *g = kv_si_thread_block();
  return g ? *g : kNone;
}

}  // namespace

void kv_si_aa_free_steps(KtAAFootprint *f) noexcept {
  // Runs to the capacity, not to the count, because slots past the steps now in use can still own
  // a transform. Slots that were never filled must therefore hold null.
  for (KtNat32 i = 0; i < f->step_capacity; ++i)
    if (f->steps[i].transform) KiTransformDestroy(f->steps[i].transform);
  KiDeallocate(f->steps);
  f->steps = nullptr;
  f->step_count = f->step_capacity = 0;
}

namespace {

// Frees what a footprint owns (rectangles, ring, step transforms).
void release_footprint(KtAAFootprint *f) noexcept {
  // The footprint itself is not freed: it may be embedded in an automatic record or be an
  // allocation of its own, so that is left to the caller.
  KiDeallocate(f->rectangles);
  f->rectangles = nullptr;
  kv_si_aac_spp_destroy(f);
  kv_si_aa_free_steps(f);
}

// The copy's own rectangles and ring; false when one cannot be had.
bool own_parts(KtAAFootprint *copy, const KtAAFootprint *source) noexcept {
  copy->steps = nullptr;  // rebuilt at thread start
  copy->step_count = copy->step_capacity = 0;
  copy->corner_ring = nullptr;
  // Cleared so that the ring is created from an empty state; whether one is needed is read from
  // the source further down.
  copy->corner_active = 0;
  std::memset(copy->corner_records, 0, sizeof copy->corner_records);
  copy->corner_primitive = nullptr;
  copy->corner_record_size = 0;
  copy->corner_primitive_tag = nullptr;
  // At least one rectangle is allocated even if the source has none, because the single-rectangle
  // paths write to the array without growing it first.
  const KtNat32 capacity = std::max<KtNat32>(source->rectangle_capacity, 1);
  copy->rectangles = static_cast<KtFloat *>(KiAllocate(capacity * KV_AA_RECTANGLE_FLOATS * sizeof(KtFloat)));
  if (!copy->rectangles) return false;
  if (source->rectangles)
    std::memcpy(copy->rectangles, source->rectangles, source->rectangle_capacity * KV_AA_RECTANGLE_FLOATS * sizeof(KtFloat));
  copy->rectangle_capacity = capacity;
  // On failure only the rectangles are given back here; the caller frees the record that holds
  // them.
  if (source->corner_active && KI_FAILED(kv_si_aac_spp_create(copy))) {
    KiDeallocate(copy->rectangles);
    return false;
  }
  return true;
}

KtStatus destroy_automatic(KtAAContext *a) noexcept {
  auto *d = static_cast<KtAAAutomaticData *>(a->data);
  if (d) release_footprint(&d->footprint);
  KiDeallocate(d);
  // Cleared so that later lookups through automatic_of or kv_si_aa_footprint give null and not a
  // freed record.
  a->data = nullptr;
  return KI_STATUS_OK;
}

}  // namespace

KtStatus kv_si_aa_poly_automatic(KtAAContext *a, KtInt32, KtNat32 *count, KtFloat **points) noexcept {
  KtAAAutomaticData *d = automatic_of(a);
  if (!d) return KI_STATUS_NOT_SUPPORTED;
  const KtShaderGlobals &g = globals();
  *points = kv_si_aa_automatic_polygon(d, g.s, g.t);
  *count = 4;
  return KI_STATUS_OK;
}

namespace {

// Stores the full width for reading back and the half width for the decomposition, so the two must
// change together: a width of 0.01 stores 0.01 and 0.005. An id other than the two widths, or a
// value that is not a float, changes nothing.
KtStatus set_arg_automatic(KtAAContext *a, KtNat32 id, const KtData *v) noexcept {
  KtAAAutomaticData *d = automatic_of(a);
  if (!d || !v || (id != KI_AA_ST_ARG_S_WIDTH && id != KI_AA_ST_ARG_T_WIDTH) || v->type != KI_TYPE_FLOAT)
    return KI_STATUS_NOT_SUPPORTED;
  KtFloat &width = id == KI_AA_ST_ARG_S_WIDTH ? d->s_width : d->t_width;
  KtFloat &half = id == KI_AA_ST_ARG_S_WIDTH ? d->s_half_width : d->t_half_width;
  // Written as a negated comparison so that NaN is caught along with negative widths. Both stored
  // values become zero before the error is returned; a width of exactly zero is accepted.
  if (!(v->value.f32 >= 0.0f)) {
    width = half = 0.0f;
    return KI_STATUS_DEGENERATE;
  }
  width = v->value.f32;
  half = v->value.f32 * 0.5f;
  return KI_STATUS_OK;
}

KtStatus get_arg_automatic(KtAAContext *a, KtNat32 id, KtData *v) noexcept {
  KtAAAutomaticData *d = automatic_of(a);
  if (!d || !v || (id != KI_AA_ST_ARG_S_WIDTH && id != KI_AA_ST_ARG_T_WIDTH)) return KI_STATUS_NOT_SUPPORTED;
  v->type = KI_TYPE_FLOAT;
  v->value.f32 = id == KI_AA_ST_ARG_S_WIDTH ? d->s_width : d->t_width;
  return KI_STATUS_OK;
}

// The fixed method: the configured polygon and its bounding box.
KtStatus poly_fixed(KtAAContext *a, KtInt32, KtNat32 *count, KtFloat **points) noexcept {
  // The caller gets a pointer into the record, not a copy, so it lasts no longer than the record
  // and shows later argument changes. A fresh record has zero corners until the corner count is
  // set.
  KtAAAutomaticData *d = automatic_of(a);
  if (!d) return KI_STATUS_NOT_SUPPORTED;
  *count = d->footprint.polygon_count;
  *points = &d->footprint.polygon[0][0];
  return KI_STATUS_OK;
}

// Writes one rectangle as s minimum, s maximum, t minimum, t maximum; shape, tolerance and clamp
// are ignored. Corners (0.2, 0.1), (0.6, 0.3) and (0.4, 0.5) give 0.2, 0.6, 0.1, 0.5. With no
// corners the box stays all zero.
KtStatus decomp_fixed(KtAAContext *a, KtInt32, KtDouble, KtInt32, KtNat32 *count, KtFloat **rectangles) noexcept {
  KtAAAutomaticData *d = automatic_of(a);
  if (!d) return KI_STATUS_NOT_SUPPORTED;
  KtAAFootprint &f = d->footprint;
  KtFloat box[4] = {0, 0, 0, 0};
  for (KtNat32 i = 0; i < f.polygon_count; ++i) {
    const KtFloat s = f.polygon[i][0], t = f.polygon[i][1];
    // The first corner seeds the box; starting from the zeros would stretch every box to include
    // the origin.
    if (i == 0) box[0] = box[1] = s, box[2] = box[3] = t;
    box[0] = std::min(box[0], s), box[1] = std::max(box[1], s);
    box[2] = std::min(box[2], t), box[3] = std::max(box[3], t);
  }
  // Needs room for one rectangle, which both configuring and copying a record provide.
  std::memcpy(f.rectangles, box, sizeof box);
  f.rectangle_count = 1;
  *count = 1;
  *rectangles = f.rectangles;
  return KI_STATUS_OK;
}

// The floats a fixed argument points at: a float pointer, or a float
// array holding at least n values.
const KtFloat *floats_of(const KtData *v, KtNat32 type, KtNat32 n) noexcept {
  // A bare pointer carries no length, so the caller must guarantee n values behind it; only the
  // array form can be checked.
  if (v->type == type) return static_cast<const KtFloat *>(v->value.ptr);
  if (type == KI_TYPE_FLOAT_PTR && v->type == KI_TYPE_FLOAT_ARRAY && v->value.array.count >= n)
    return static_cast<const KtFloat *>(v->value.array.data);
  return nullptr;
}

KtStatus set_arg_fixed(KtAAContext *a, KtNat32 id, const KtData *v) noexcept {
  KtAAAutomaticData *d = automatic_of(a);
  if (!d || !v) return KI_STATUS_NOT_SUPPORTED;
  KtAAFootprint &f = d->footprint;
  // The other arguments are read using the count already stored, so the corner count has to be set
  // first. With a count of 4, an array of 3 s values is refused.
  const KtNat32 n = f.polygon_count;
  switch (id) {
    case KI_AA_ST_ARG_CORNER_COUNT:
      if (v->type != KI_TYPE_NAT32) return KI_STATUS_NOT_SUPPORTED;
      // The upper bound keeps later writes inside the polygon array. A rejected count leaves the
      // old one in force.
      if (v->value.n32 < 1 || v->value.n32 > KV_AA_POLYGON_POINTS) return KI_STATUS_DEGENERATE;
      f.polygon_count = v->value.n32;
      return KI_STATUS_OK;
    case KI_AA_ST_ARG_S_VALUES:
    case KI_AA_ST_ARG_T_VALUES: {
      const KtFloat *x = floats_of(v, KI_TYPE_FLOAT_PTR, n);
      if (!x) return KI_STATUS_NOT_SUPPORTED;
      // The input is a plain run of n values for one coordinate, spread here into the s or t slot
      // of each corner; the other coordinate is untouched.
      for (KtNat32 i = 0; i < n; ++i) f.polygon[i][id == KI_AA_ST_ARG_S_VALUES ? 0 : 1] = x[i];
      return KI_STATUS_OK;
    }
    case KI_AA_ST_ARG_CORNER_POINTS:
    case KI_AA_ST_ARG_CORNER_NORMALS: {
      // Three floats per corner, so 4 corners read 12 floats. The type asked for is the generic
      // pointer, and for that type floats_of takes no array form.
      const KtFloat *x = floats_of(v, KI_TYPE_GENERIC_PTR, 3 * n);
      if (!x) return KI_STATUS_NOT_SUPPORTED;
      std::memcpy(id == KI_AA_ST_ARG_CORNER_POINTS ? f.corner_points : f.corner_normals, x, n * 3 * sizeof(KtFloat));
      return KI_STATUS_OK;
    }
    default: return KI_STATUS_NOT_SUPPORTED;
  }
}

// Pointer results lead into the record itself and are valid only while it lives; how many corners
// they cover is the corner count.
KtStatus get_arg_fixed(KtAAContext *a, KtNat32 id, KtData *v) noexcept {
  KtAAAutomaticData *d = automatic_of(a);
  if (!d || !v) return KI_STATUS_NOT_SUPPORTED;
  KtAAFootprint &f = d->footprint;
  switch (id) {
    case KI_AA_ST_ARG_CORNER_COUNT: v->type = KI_TYPE_NAT32, v->value.n32 = f.polygon_count; break;
    case KI_AA_ST_ARG_S_VALUES: v->type = KI_TYPE_FLOAT_PTR, v->value.ptr = &f.polygon[0][0]; break;
    case KI_AA_ST_ARG_T_VALUES: v->type = KI_TYPE_FLOAT_PTR, v->value.ptr = &f.polygon[0][1]; break;
    case KI_AA_ST_ARG_CORNER_POINTS: v->type = KI_TYPE_FLOAT_PTR, v->value.ptr = &f.corner_points[0][0]; break;
    case KI_AA_ST_ARG_CORNER_NORMALS: v->type = KI_TYPE_FLOAT_PTR, v->value.ptr = &f.corner_normals[0][0]; break;
    default: return KI_STATUS_NOT_SUPPORTED;
  }
  return KI_STATUS_OK;
}

// Texture space: the polygon under the pixel.
KtStatus poly_texspace(KtAAContext *a, KtInt32, KtNat32 *count, KtFloat **points) noexcept {
  KtAAFootprint *f = kv_si_aa_footprint(a);
  if (!f) return KI_STATUS_NOT_SUPPORTED;
  if (KtStatus s = kv_si_aa_pixel_area(f); KI_FAILED(s)) return s;
  *count = f->polygon_count;
  *points = &f->polygon[0][0];
  return KI_STATUS_OK;
}

// Turns the polygon into two corner offsets from the middle of its bounding box, then lets
// kv_si_aa_decompose place the result at the sample's own s,t. Corners (0.2, 0.1), (0.4, 0.1),
// (0.4, 0.3), (0.2, 0.3) have their middle at (0.3, 0.2), so a is (-0.1, -0.1) and b is (0.1,
// -0.1).
KtStatus decomp_texspace(KtAAContext *a, KtInt32 shape, KtDouble tolerance, KtInt32 clamp, KtNat32 *count,
                         KtFloat **rectangles) noexcept {
  KtAAFootprint *f = kv_si_aa_footprint(a);
  if (!f) return KI_STATUS_NOT_SUPPORTED;
  if (KtStatus s = kv_si_aa_pixel_area(f); KI_FAILED(s)) return s;
  // Reading corner 0 is valid because a successful kv_si_aa_pixel_area stores at least one corner.
  KtFloat lo[2] = {f->polygon[0][0], f->polygon[0][1]}, hi[2] = {lo[0], lo[1]};
  for (KtNat32 i = 1; i < f->polygon_count; ++i)
    for (int k = 0; k < 2; ++k) lo[k] = std::min(lo[k], f->polygon[i][k]), hi[k] = std::max(hi[k], f->polygon[i][k]);
  const KtFloat sc = 0.5f * (lo[0] + hi[0]), tc = 0.5f * (lo[1] + hi[1]);
  // A polygon of one corner uses it twice, which makes both offsets zero.
  const KtNat32 second = f->polygon_count > 1 ? 1 : 0;
  f->a[0] = f->polygon[0][0] - sc, f->a[1] = f->polygon[0][1] - tc;
  f->b[0] = f->polygon[second][0] - sc, f->b[1] = f->polygon[second][1] - tc;
  return kv_si_aa_decompose(f, shape, tolerance, clamp, count, rectangles, globals().s, globals().t);
}

}  // namespace

// The project method stores a footprint directly, while the automatic and fixed methods embed one
// in a larger record, so the address depends on the method kind.
KtAAFootprint *kv_si_aa_footprint(KtAAContext *a) noexcept {
  if (!a || !a->data) return nullptr;
  if (a->method_kind == KV_AA_METHOD_PROJECT) return static_cast<KtAAFootprint *>(a->data);
  if (KtAAAutomaticData *d = automatic_of(a)) return &d->footprint;
  return nullptr;
}

// Makes room for count rectangles but does not carry the old ones over, so callers must fill the
// array again. Growing also invalidates rectangle pointers handed out earlier.
bool kv_si_aa_grow_rectangles(KtAAFootprint *f, KtNat32 count) noexcept {
  if (count <= f->rectangle_capacity && f->rectangles) return true;
  auto *r = static_cast<KtFloat *>(KiAllocate(size_t(count) * KV_AA_RECTANGLE_FLOATS * sizeof(KtFloat)));
  // The new block is obtained before the old one is freed, so a failure leaves the footprint as it
  // was.
  if (!r) return false;
  KiDeallocate(f->rectangles);
  f->rectangles = r;
  f->rectangle_capacity = count;
  return true;
}

// Raises a half extent to the set's minimum for that axis, otherwise caps it. With a minimum of
// 0.01, 0.001 becomes 0.01 and 0.7 becomes 0.4999. The cap applies to the given extent only; a
// larger minimum is returned as it stands.
KtFloat kv_si_aa_clamp_extent(const KtAAFootprint *f, KtFloat half, int axis) noexcept {
  const KtFloat m = f->set ? f->set->minimum_half_extent[axis] : 0.0f;
  return m > half ? m : std::min(half, kClampLimit);
}

// On entry *count is the number of rectangles wanted, on return the number the footprint holds.
// Offsets a and b must be set beforehand.
KtStatus kv_si_aa_decompose(KtAAFootprint *f, KtInt32 shape, KtDouble tolerance, KtInt32 clamp, KtNat32 *count,
                            KtFloat **rectangles, KtFloat s, KtFloat t) noexcept {
  if (*count <= 1) {
    // One rectangle takes the larger offset on each axis as its half extent: a = (-0.1, -0.1) and
    // b = (0.1, -0.1) give 0.1 by 0.1.
    const KtFloat hs = std::max(std::fabs(f->a[0]), std::fabs(f->b[0]));
    const KtFloat ht = std::max(std::fabs(f->a[1]), std::fabs(f->b[1]));
    kv_si_aa_one_rectangle(f, hs, ht, s, t, clamp);
  } else {
    // Must come before the count is stored, so the footprint never claims more rectangles than it
    // has room for.
    if (!kv_si_aa_grow_rectangles(f, *count)) return KI_STATUS_NO_MEMORY;
    f->centre[0] = s, f->centre[1] = t;
    f->rectangle_count = *count;
    f->clamp = clamp;
    if (shape == 1) kv_si_aa_rectangular_approx(f, tolerance, 0.5);
    else kv_si_aa_square_approx(f, tolerance, 0.2);
  }
  *count = f->rectangle_count;
  *rectangles = f->rectangles;
  return KI_STATUS_OK;
}

// Overwrites the footprint's polygon with the s,t at each corner of the polygon under the pixel.
// If there is no polygon or no ring, the previous polygon stays.
KtStatus kv_si_aa_pixel_area(KtAAFootprint *f) noexcept {
  KtPoly polygon = KiPixelPolygonGet();
  if (!polygon) return KI_STATUS_NOT_SUPPORTED;
  KtSCref ring = KiShadeContextPolygonCreate(KiPixelPrimitiveGet(), polygon);
  if (!ring) return KI_STATUS_NOT_SUPPORTED;
  KtNat32 n = 0;
  KtSCref r = ring;
  // The ring ends at a null link or back at its start. Leaving that way skips the increment, so n
  // is the index of the last corner: three corners end with n = 2 and a count of 3. When the array
  // fills first, n equals the capacity and the minimum below trims the extra one.
  do {
    KiShadeContextGetS(r->shade, &f->polygon[n][0]);
    KiShadeContextGetT(r->shade, &f->polygon[n][1]);
    r = r->next;
  } while (r && r != ring && ++n < KV_AA_POLYGON_POINTS);
  f->polygon_count = std::min<KtNat32>(n + 1, KV_AA_POLYGON_POINTS);
  KiShadeContextPolygonDestroy(ring);
  return KI_STATUS_OK;
}

void *kv_si_aa_copy_automatic(void *data) noexcept {
  const auto *d = static_cast<const KtAAAutomaticData *>(data);
  auto *copy = static_cast<KtAAAutomaticData *>(KiAllocate(sizeof(KtAAAutomaticData)));
  if (!copy) return nullptr;
  std::memcpy(copy, d, sizeof *copy);
  // The bytewise copy carries over widths, polygon and scale; if the owned parts cannot be had,
  // the block is freed alone, since releasing it fully would touch the source's memory.
  if (!own_parts(&copy->footprint, &d->footprint)) {
    KiDeallocate(copy);
    return nullptr;
  }
  return copy;
}

void *kv_si_aa_copy_footprint(void *data) noexcept {
  const auto *f = static_cast<const KtAAFootprint *>(data);
  auto *copy = static_cast<KtAAFootprint *>(KiAllocate(sizeof(KtAAFootprint)));
  if (!copy) return nullptr;
  std::memcpy(copy, f, sizeof *copy);
  if (!own_parts(copy, f)) {
    KiDeallocate(copy);
    return nullptr;
  }
  return copy;
}

// Releases a project-to-image context's footprint.
KtStatus kv_si_aa_destroy_footprint(KtAAContext *a) noexcept {
  auto *f = static_cast<KtAAFootprint *>(a->data);
  if (f) release_footprint(f);
  KiDeallocate(f);
  a->data = nullptr;
  return KI_STATUS_OK;
}

// Leaves the context untouched, so whichever method was configured before stays active.
KtStatus kv_si_aac_conf_st_use_derivatives(KtAAContext *, KtInt32) noexcept { return KI_STATUS_OK; }

// Installs the automatic method and resets widths and scale. A context already on the automatic or
// fixed method keeps its record, and with it any polygon and corner data.
KtStatus kv_si_aac_conf_st_automatic(KtAAContext *a, KtInt32) noexcept {
  KtAAContextSet *set = kv_si_aa_set(kv_si_context());
  if (a->method_kind != KV_AA_METHOD_AUTOMATIC && a->method_kind != KV_AA_METHOD_FIXED) {
    auto *d = static_cast<KtAAAutomaticData *>(KiAllocate(sizeof(KtAAAutomaticData)));
    auto *r = static_cast<KtFloat *>(KiAllocate(KV_AA_RECTANGLE_FLOATS * sizeof(KtFloat)));
    if (!d || !r) {
      KiDeallocate(d);
      KiDeallocate(r);
      return KI_STATUS_NO_MEMORY;  // the context keeps the record it had
    }
    // The old record goes through its own destroy hook, which knows its layout; this has to happen
    // before the data pointer and the hooks are replaced.
    if (a->destroy_data) a->destroy_data(a);
    // Zeroing leaves the step and ring pointers null and their counts zero, so a later release
    // finds nothing stale to free.
    std::memset(d, 0, sizeof *d);
    d->footprint.rectangles = r;
    d->footprint.rectangle_capacity = 1;
    a->data = d;
    a->method_kind = KV_AA_METHOD_AUTOMATIC;
  }
  auto *d = static_cast<KtAAAutomaticData *>(a->data);
  a->destroy_data = destroy_automatic;
  a->copy_data = kv_si_aa_copy_automatic;
  a->event_notification = nullptr;
  a->st_area_polygon = kv_si_aa_poly_automatic;
  a->decomposed_st_area = kv_si_aa_decomp_automatic;
  a->st_set_arg = set_arg_automatic;
  a->st_get_arg = get_arg_automatic;
  d->footprint.scale_on = 0;
  d->footprint.scale = 1.0;
  // The minimum lives in the shared set, so zeroing it affects every footprint that points to that
  // set; kv_si_aa_clamp_extent then only caps.
  if (set) set->minimum_half_extent[0] = set->minimum_half_extent[1] = 0.0f;
  d->s_width = d->t_width = kDefaultWidth;
  d->s_half_width = d->t_half_width = kDefaultWidth * 0.5f;
  d->footprint.set = set;
  return KI_STATUS_OK;
}

// Builds on the automatic setup for the record and its copy and destroy hooks, then swaps in the
// polygon, decomposition and argument hooks. These must be replaced afterwards, as the automatic
// setup writes the same fields.
KtStatus kv_si_aac_conf_st_fixed(KtAAContext *a, KtInt32 ray_kind) noexcept {
  const KtStatus status = kv_si_aac_conf_st_automatic(a, ray_kind);
  if (KI_FAILED(status)) return status;  // the kind stays what it was: the data is not an automatic record
  a->method_kind = KV_AA_METHOD_FIXED;
  a->st_area_polygon = poly_fixed;
  a->decomposed_st_area = decomp_fixed;
  a->st_set_arg = set_arg_fixed;
  a->st_get_arg = get_arg_fixed;
  return status;
}

// Only the two area hooks are replaced; the record and the remaining hooks stay as the project
// setup left them.
KtStatus kv_si_aac_conf_st_use_texspace(KtAAContext *a, KtInt32 ray_kind) noexcept {
  const KtStatus status = kv_si_aac_conf_st_project_to_image(a, ray_kind);
  if (KI_FAILED(status)) return status;
  a->st_area_polygon = poly_texspace;
  a->decomposed_st_area = decomp_texspace;
  return status;
}

// Passes half widths, since the rectangle is built outwards from the sample's s,t, and yields one
// rectangle whatever count was asked for.
KtStatus kv_si_aa_decomp_automatic(KtAAContext *a, KtInt32, KtDouble, KtInt32 clamp, KtNat32 *count,
                                   KtFloat **rectangles) noexcept {
  KtAAAutomaticData *d = automatic_of(a);
  if (!d) return KI_STATUS_NOT_SUPPORTED;
  const KtShaderGlobals &g = globals();
  kv_si_aa_one_rectangle(&d->footprint, d->s_half_width, d->t_half_width, g.s, g.t, clamp);
  *count = 1;
  *rectangles = d->footprint.rectangles;
  return KI_STATUS_OK;
}
