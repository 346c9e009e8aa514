/*
** The effective refinement of an entity: the module default merged with
** the global refinement and the entity's own (two- or three-way), the
** element budget shared between the scene and the entity, the warnings
** and errors where absolute and relative areas meet, and the order the
** three scene-unit sizes must keep afterwards. Runs once per entity per
** step on the module's thread; the diagnostics are written every time.
*/
#include <cmath>
#include <cstdio>

#include "ki/status.h"
#include "render/radiosity/module/radiosity_private.h"
#include "system/kit/cells.h"

namespace {

using R = KtRadiosityRefinement;

bool sets(const R &r, KtNat32 n) noexcept { return kv_rp_crit_set(&r, n); }
// Both halves are needed: a flag left on after the criterion was unset counts as relative here.
bool absolute(const R &r) noexcept { return sets(r, KI_RP_CRIT_ABSOLUTE_SIZE) && (r.bits & KV_RP_ABSOLUTE); }

// Pointers to members let one routine treat the four area criteria alike. With edge on, unit holds
// an edge length instead of an area.
struct Area {
  KtFloat R::*given;
  KtFloat R::*unit;
  KtNat32 derived;
  bool edge;
};
// The walk order also fixes the order in which the merges write their area diagnostics.
constexpr KtNat32 kAreaOrder[] = {KI_RP_CRIT_MIN_AREA, KI_RP_CRIT_MAX_ELT_AREA, KI_RP_CRIT_MIN_PAT_AREA,
                                  KI_RP_CRIT_MAX_AREA};
Area area(KtNat32 n) noexcept {
  switch (n) {
    case KI_RP_CRIT_MIN_AREA: return {&R::min_area, &R::min_area_eps, KV_RP_MIN_AREA_DERIVED, false};
    case KI_RP_CRIT_MAX_AREA: return {&R::max_area, &R::max_edge_len, KV_RP_MAX_EDGE_DERIVED, true};
    case KI_RP_CRIT_MAX_ELT_AREA: return {&R::max_elt_area, &R::max_elt_edge_len, KV_RP_MAX_ELT_EDGE_DERIVED, true};
    default: return {&R::min_pat_area, &R::min_pat_area_eps, KV_RP_MIN_PAT_AREA_DERIVED, false};
  }
}

KtFloat face_unit() noexcept {
  const KtRadiosityModuleState *s = kv_rp_state();
  // One per cent of the scene box's largest face: with a face of 200 the unit is 2, and a given
  // area of 3.18 becomes 6.36. Without module state the unit is 0.
  return s ? s->box_face_area * 0.01f : 0.0f;
}

// Area criterion n from s into d, s's scene-unit form derived on the way.
void area_copy(R &d, R &s, KtNat32 n) noexcept {
  const Area a = area(n);
  d.*a.given = s.*a.given;
  d.setbits |= kv_rp_crit_bit(n);
  // The derived form is kept in s, which is why s is not const, and a later merge skips this
  // block. Areas set under the absolute flag arrive already marked as derived by set_area, so they
  // are not scaled by the face.
  if (!(s.bits & a.derived)) {
    const KtFloat v = s.*a.given * face_unit();
    s.*a.unit = a.edge ? kv_rp_edge_of(v) : v;
    s.bits |= a.derived;
  }
  d.*a.unit = s.*a.unit;
  d.bits |= a.derived;
}

void report(KtStatus severity, KtInt32 number, std::initializer_list<KtData> arguments) noexcept {
  kv_rp_diagnostic(severity, number, arguments);
}
KtData ptr(const R &r) noexcept { return kv_cell_pointer(KI_TYPE_GENERIC_PTR, &r); }
KtData text(const char *t) noexcept { return kv_cell_string(t); }

void copy_flag(R &d, const R &s, KtNat32 n, KtNat32 flag) noexcept {
  // Clearing before the OR lets an off in s turn off an on in d. The mesh bits, a mask of several
  // bits, are carried over whole.
  d.bits = (d.bits & ~flag) | (s.bits & flag);
  d.setbits |= kv_rp_crit_bit(n);
}

// Steps 2 and 5 of a merge: what s sets of the criteria that are plain copies.
void copy_plain(R &d, const R &s, KtNat32 n) noexcept {
  // The caller has checked that s sets n. Areas, the element budget and the absolute flag reach
  // the default branch and leave d as it is.
  const KtNat32 bit = kv_rp_crit_bit(n);
  switch (n) {
    case KI_RP_CRIT_ADAP_MESHING: copy_flag(d, s, n, KV_RP_ADAPTIVE); break;
    case KI_RP_CRIT_KEEP_EDGES: copy_flag(d, s, n, KV_RP_KEEP_EDGES); break;
    case KI_RP_CRIT_REMOVE_AREA_DIRECT: copy_flag(d, s, n, KV_RP_REMOVE_AREA_DIRECT); break;
    case KI_RP_CRIT_MESH_BITS: copy_flag(d, s, n, KV_RP_MESH_BITS); break;
    case KI_RP_CRIT_RECEIVE_RAD: copy_flag(d, s, n, KV_RP_RECEIVE); break;
    case KI_RP_CRIT_BOUNCE_RAD: copy_flag(d, s, n, KV_RP_BOUNCE); break;
    case KI_RP_CRIT_DOUBLE_SIDED: copy_flag(d, s, n, KV_RP_DOUBLE_SIDED); break;
    case KI_RP_CRIT_DIRECT_OCCLUDER: copy_flag(d, s, n, KV_RP_DIRECT_OCCLUDER); break;
    case KI_RP_CRIT_INDIRECT_OCCLUDER: copy_flag(d, s, n, KV_RP_INDIRECT_OCCLUDER); break;
    case KI_RP_CRIT_MESH_ACCURACY: d.mesh_accu = s.mesh_accu, d.setbits |= bit; break;
    case KI_RP_CRIT_NUM_PATCHES: d.num_pats = s.num_pats, d.setbits |= bit; break;
    case KI_RP_CRIT_INIT_ELEMENTS: d.init_elts = s.init_elts, d.setbits |= bit; break;
    case KI_RP_CRIT_MIN_SAMPLES:
      d.min_samples = s.min_samples, d.setbits |= bit;
      if (d.max_samples < d.min_samples) d.max_samples = d.min_samples, d.setbits |= kv_rp_crit_bit(KI_RP_CRIT_MAX_SAMPLES);
      d.min_samples_index = kv_rp_sort_sampling(d.min_samples);
      break;
    case KI_RP_CRIT_MAX_SAMPLES:
      d.max_samples = s.max_samples, d.setbits |= bit;
      // Take a global minimum of 5, the entity's own maximum of 3 and a default maximum of 1. The
      // minimum case first makes d 5 and 5; this one then lowers both to 3 and the sampling level
      // to 1. The maximum has the last word because kStep5 lists 8 before 9.
      if (d.max_samples < d.min_samples) {
        d.min_samples = d.max_samples, d.setbits |= kv_rp_crit_bit(KI_RP_CRIT_MIN_SAMPLES);
        d.min_samples_index = kv_rp_sort_sampling(d.min_samples);
      }
      break;
    case KI_RP_CRIT_QUALITY: d.quality = s.quality, d.setbits |= bit; break;
    case KI_RP_CRIT_FF_ACCURACY: d.ff_accu = s.ff_accu, d.setbits |= bit; break;
    case KI_RP_CRIT_MIN_BOUNDS_SIZE: d.min_bounds_size = s.min_bounds_size >= 0 ? s.min_bounds_size : 0.0f, d.setbits |= bit; break;
    default: break;
  }
}
constexpr KtNat32 kStep2[] = {0, 1, 14, 15, 2};
// Criterion 11 copies the quality number alone; the values a preset stands for travel as criteria
// of their own.
constexpr KtNat32 kStep5[] = {5, 6, 8, 9, 11, 10, 16, 17, 18, 22, 23, 24};

// Plain criteria from the overlay, or from the global one where the overlay has none.
void copy_plains(R &d, const R &l, const R *g, const KtNat32 *order, size_t count) noexcept {
  // A criterion set in neither source keeps what d took from the default.
  for (size_t i = 0; i < count; ++i) {
    if (sets(l, order[i])) copy_plain(d, l, order[i]);
    else if (g && sets(*g, order[i])) copy_plain(d, *g, order[i]);
  }
}

// The element budget: h the entity's wish against g the scene's.
void budget(R &d, KtNat32 g, KtNat32 h, KtNat32 entity_elements) noexcept {
  const KtRadiosityModuleState *s = kv_rp_state();
  const KtNat32 u = s ? s->element_count : 0;
  d.setbits |= kv_rp_crit_bit(KI_RP_CRIT_MAX_ELEMENTS);
  // A scene limit of 0 means no limit, so the entity's wish stands alone.
  if (g == 0) {
    d.max_elts = h, d.bits &= ~KV_RP_GLOBAL;
  } else if (u >= g || entity_elements >= h) {
    // One allowance is used up. The result is 1 because 0 would read as no limit.
    d.max_elts = 1, d.bits &= ~KV_RP_GLOBAL;
  } else if (g - u < h - entity_elements) {
    // What is left of each allowance is compared; the branch above rules out a wrap below zero.
    // With g 1000, u 900, h 300 and 50 entity elements, 100 is less than 250, so the scene's 1000
    // applies and the global flag says so. With u 600, 400 against 250 leaves the entity's 300.
    d.max_elts = g, d.bits |= KV_RP_GLOBAL;
  } else {
    d.max_elts = h, d.bits &= ~KV_RP_GLOBAL;
  }
}

KtNat32 limit_of(const R &r) noexcept { return sets(r, KI_RP_CRIT_MAX_ELEMENTS) ? r.max_elts : 0; }

}  // namespace

void rp_order_areas(R &r) noexcept {
  const bool A = sets(r, KI_RP_CRIT_MIN_AREA), B = sets(r, KI_RP_CRIT_MAX_AREA), C = sets(r, KI_RP_CRIT_MAX_ELT_AREA);
  if (!A && !B && !C) return;
  // The minimum area is turned into a squared edge length, so that n, e2 and M2 compare directly.
  // The order wanted is n <= e2 <= M2. Only the scene-unit fields are changed, and they must be
  // derived before the call.
  const KtFloat n = static_cast<KtFloat>(r.min_area_eps * KV_RP_EDGE_FACTOR);
  const KtFloat e = r.max_elt_edge_len, M = r.max_edge_len;
  const KtFloat e2 = e * e, M2 = M * M;
  auto area_of = [](KtFloat x) { return static_cast<KtFloat>(x * x * KV_RP_AREA_FACTOR); };
  const KtFloat edge_n = std::sqrt(n);
  KtFloat &eps = r.min_area_eps, &E = r.max_elt_edge_len, &P = r.max_edge_len;
  if (n <= e2) {
    if (e2 <= M2) return;
    // The element edge exceeds the maximum edge. For n 4, e 5, M 3, a set element area raises P to
    // 5; otherwise E drops to 3. With M 1, below the minimum too, a set minimum lifts both edges
    // to 2, else everything comes down to 1.
    if (C) P = e;
    else if (M2 >= n) E = M;
    else if (A) E = P = edge_n;
    else eps = area_of(M), E = M;
  } else if (M2 >= n) {
    // Only the element edge is below the minimum. For n 4, e 1, M 3 it becomes 3 if the maximum is
    // set, or 2 if just the minimum is; with neither set, the minimum sinks to match e.
    if (B) E = M;
    else if (A) E = edge_n;
    else eps = area_of(e);
  } else if (e2 <= M2) {
    // Here e <= M < edge_n. With all three set, the sizes are dealt out again in rising order:
    // edges 3, 1, 2 for minimum, element and maximum become 1, 2, 3. With fewer set, the unset
    // ones give way.
    if (!A) eps = area_of(e);
    else if (B && C) eps = area_of(e), E = M, P = edge_n;
    else if (B) E = M, eps = area_of(M), P = edge_n;
    else if (C) eps = area_of(e), E = P = edge_n;
    else E = P = edge_n;
  } else {
    // Here M < e < edge_n, the full reverse. With edges 3, 2, 1 the results are 1, 2, 2 without a
    // set minimum, 2, 3, 3 without a set maximum, and 1, 2, 3 when both are set.
    if (!A) eps = area_of(M), P = e;
    else if (!B) eps = area_of(e), E = P = edge_n;
    else eps = area_of(M), P = edge_n;
  }
}

void kv_rp_ref_merge2(R &d, const R &b, R &s, KtNat32 entity_elements) noexcept {
  // Everything s leaves unset keeps its default value. The assignment also overwrites d's
  // reference count, which kv_rp_ref_merge puts back.
  d = b;
  copy_plains(d, s, nullptr, kStep2, std::size(kStep2));
  for (KtNat32 a : kAreaOrder) {
    if (sets(s, a)) area_copy(d, s, a);
    else if (absolute(s)) report(KI_SEVERITY_ERROR, KV_RP_MSG_ABSOLUTE_NO_AREA, {ptr(s), text(kv_rp_crit_name(a))});
  }
  rp_order_areas(d);
  copy_plains(d, s, nullptr, kStep5, std::size(kStep5));
  if (sets(s, KI_RP_CRIT_MAX_ELEMENTS)) {
    // kv_rp_ref_validate_global puts this flag on the scene's refinement, whose limit is taken as
    // it stands, 0 included. An entity's nonzero wish has to share with the default's limit
    // instead.
    if (s.bits & KV_RP_GLOBAL) {
      d.max_elts = s.max_elts, d.setbits |= kv_rp_crit_bit(KI_RP_CRIT_MAX_ELEMENTS);
    } else if (s.max_elts != 0) {
      budget(d, limit_of(b), s.max_elts, entity_elements);
    }
  }
}

void kv_rp_ref_merge3(R &d, const R &b, R &g, R &l, KtNat32 entity_elements) noexcept {
  d = b;
  copy_plains(d, l, &g, kStep2, std::size(kStep2));
  // Whether l says anything about absolute size is kept apart from what it says: silence lets an
  // absolute g prevail, an explicit relative does not.
  const bool g_abs = absolute(g), l_sets_abs = sets(l, KI_RP_CRIT_ABSOLUTE_SIZE), l_abs = absolute(l);
  for (KtNat32 a : kAreaOrder) {
    const char *name = kv_rp_crit_name(a);
    if (sets(l, a)) {
      area_copy(d, l, a);
      // l's area is already in d at this point. A silent l under an absolute g loses it again if g
      // sets the same area, and keeps it as relative if g does not; both outcomes are warned
      // about.
      if (!l_sets_abs && g_abs) {
        if (sets(g, a)) {
          area_copy(d, g, a);
          report(KI_SEVERITY_WARNING, KV_RP_MSG_GLOBAL_ABSOLUTE,
                 {ptr(g), text("an KI_RP_CRIT_ABSOLUTE_SIZE"), text(name), ptr(l), text(name), text("absolute, global")});
        } else {
          // The text lives in this block, so the diagnostic has to be done with it before report
          // returns.
          char no[48];
          std::snprintf(no, sizeof no, "no %s", name);
          report(KI_SEVERITY_WARNING, KV_RP_MSG_RELATIVE_LOCAL,
                 {ptr(g), text("an KI_RP_CRIT_ABSOLUTE_SIZE"), text(no), ptr(l), text("relative, local")});
        }
      }
    } else if (!l_sets_abs) {
      if (sets(g, a)) area_copy(d, g, a);
      else if (g_abs) report(KI_SEVERITY_ERROR, KV_RP_MSG_ABSOLUTE_NO_AREA, {ptr(g), text(name)});
    } else if (l_abs) {
      // g's area is used even when its kind differs from l's; the error reports the mix but does
      // not stop the merge.
      if (sets(g, a)) {
        area_copy(d, g, a);
        if (!g_abs)
          report(KI_SEVERITY_ERROR, KV_RP_MSG_MIXED_SIZES,
                 {ptr(g), text("a RELATIVE"), text(name), ptr(l), text("ABSOLUTE"), text("relative, global")});
      } else {
        report(KI_SEVERITY_ERROR, KV_RP_MSG_ABSOLUTE_NO_AREA, {ptr(l), text(name)});
      }
    } else {
      if (sets(g, a)) {
        area_copy(d, g, a);
        if (g_abs)
          report(KI_SEVERITY_ERROR, KV_RP_MSG_MIXED_SIZES,
                 {ptr(g), text("an ABSOLUTE"), text(name), ptr(l), text("RELATIVE"), text("absolute, global")});
      } else if (g_abs) {
        report(KI_SEVERITY_ERROR, KV_RP_MSG_ABSOLUTE_NO_AREA, {ptr(g), text(name)});
      }
    }
  }
  rp_order_areas(d);
  copy_plains(d, l, &g, kStep5, std::size(kStep5));
  const KtNat32 h = limit_of(l);
  if (h != 0) {
    // A global limit that is unset or 0 falls back to the default's.
    const KtNat32 scene = limit_of(g) ? limit_of(g) : limit_of(b);
    budget(d, scene, h, entity_elements);
  } else if (sets(g, KI_RP_CRIT_MAX_ELEMENTS)) {
    d.max_elts = g.max_elts, d.bits |= KV_RP_GLOBAL, d.setbits |= kv_rp_crit_bit(KI_RP_CRIT_MAX_ELEMENTS);
  }
}

KtStatus kv_rp_ref_merge(void *, R *r, KtNat32 flag) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s || !s->effective_refinement || !s->default_refinement) return KI_STATUS_ERROR_BAD_ARGUMENT;
  R &d = *s->effective_refinement;
  // Each branch below assigns a whole record over d, reference count included.
  const KtNat32 keep = d.ref_count;
  // The entity's own refinement comes from its primitive once the mesh
  // records hold one; until then only a given one takes part.
  R *own = flag ? r : nullptr;
  // An own refinement with no set bits has nothing to add, so it takes the path without one.
  if (s->per_prim_refinements != 0 && own && own->setbits) {
    if (s->global_refinement) kv_rp_ref_merge3(d, *s->default_refinement, *s->global_refinement, *own, 0);
    else kv_rp_ref_merge2(d, *s->default_refinement, *own, 0);
  } else if (s->global_refinement) {
    kv_rp_ref_merge2(d, *s->default_refinement, *s->global_refinement, 0);
  } else {
    d = *s->default_refinement;
  }
  d.ref_count = keep;  // the record itself stays the module's
  return KI_STATUS_OK;
}
