/*
** Direct light taken out of a finished solution and put back: the
** primaries' light at every receiving vertex of a radiosity copy,
** recomputed as the solver computes it, subtracted (clamped at 0) or
** added, with two flags on the copy so each is done once. Removing then
** replacing is no inverse where the clamp acted. In mesh-point mode the
** light is evaluated at each element's centre and shared among its corners
** by their inverse face counts. Module thread only.
*/
#include "ki/geometry.h"
#include "ki/radiosity.h"
#include "ki/status.h"
#include "render/radiosity/module/radiosity_private.h"

namespace {

constexpr KtStatus kBad = KI_STATUS_ERROR_BAD_ARGUMENT;
// The removal values are bits, 4 | 2 = 6, but kv_rp_direct_action compares whole values, so
// another combination such as 1 | 4 would match no branch there.
constexpr KtNat32 kReplace = 1, kRemoveArea = 2, kRemovePoint = 4, kRemoveBoth = 6;
constexpr KtNat32 kShooting = 8;
constexpr KtNat32 kRemoveProcess = 2, kReplaceProcess = 3;  // "Radiosity - Remove/Replace Direct Illumination"

bool point_kind(KtNat32 k) noexcept { return k == KI_RP_SOURCE_LIGHT || k == KI_RP_SOURCE_PORTAL; }

// Direct light is handled only once every primary has been shot.
KtStatus preconditions(const KtRadiosityModuleState &s, bool &nothing) noexcept {
  // The test for initialised sources comes first, so "nothing" can only mean an initialised solver
  // without primaries; run() then returns OK before it begins any progress or simulation.
  nothing = false;
  if (!s.sources.initialised) return kBad;
  if (!s.sources.primaries) return nothing = true, KI_STATUS_OK;
  if ((s.state & kShooting) || s.sources.pending || s.sources.cursor) return kBad;
  return KI_STATUS_OK;
}

// The entity's diffuse factor (0 when it has none).
KtFloat diffuse_of(KtPrim p) noexcept {
  // A failed lookup and a null value both give 0, which receiver_of takes as a reason to skip the
  // entity without error.
  KtData c{};
  return KiPrimitiveGetProperty(p, KI_PROP_PRIM_RP_DIFFUSE_FACTOR, &c) == KI_STATUS_OK && c.value.ptr
             ? *static_cast<KtFloat *>(c.value.ptr)
             : 0.0f;
}

// The direct light d added to a colour, or taken from it down to 0.
void apply(KtFloat *colour, const KtFloat d[3], bool add) noexcept {
  // The clamp loses light for good: 0.2 less 0.5 gives 0, and adding 0.5 back gives 0.5, not 0.2.
  for (int c = 0; c < 3; ++c) colour[c] = add ? colour[c] + d[c] : std::max(0.0f, colour[c] - d[c]);
}

// The entity's receiver as the solver makes it, with its diffuse factor
// and offsets; false when there is nothing to do.
bool receiver_of(KtRadiosityModuleState &s, KtRadiosityEntity *e, const KtRadiositySource *chain, KtRadiosityReceiver &r,
                 KtFloat &rho, KtStatus &status) noexcept {
  // False comes with two meanings, told apart by status: OK for a zero diffuse factor or an empty
  // chain, kBad when the offsets can't be had. Callers return status as it stands, so an empty
  // point or area list passes as a successful no-op.
  status = KI_STATUS_OK;
  rho = diffuse_of(e->mesh_primitive);
  if (rho == 0.0f || !chain) return false;
  // The offsets land in the shared s.mesh, not in the receiver, and belong to this primitive;
  // vertex fields may be read through them only after this call.
  if (kv_ra_prim_get_offset(&s.mesh, e->mesh_primitive) != KI_STATUS_OK) return status = kBad, false;
  r = KtRadiosityReceiver{};
  // The shadow flag is read from the source primitive where the entity has one, while the light
  // itself is evaluated on the mesh copy.
  const KtPrim owner = e->source_primitive ? e->source_primitive : e->mesh_primitive;
  r.receives_shadows = (KiPrimitiveGetFlags(owner) & KI_PRIM_FLAG_NO_SHADOW_RECEIVE) ? 0 : 1;
  r.primitive = e->mesh_primitive;
  return true;
}

KtStatus rp_vtx_direct(KtRadiosityModuleState &s, KtRadiosityEntity *e, const KtRadiositySource *chain, bool add) noexcept {
  KtRadiosityReceiver r;
  KtFloat rho;
  KtStatus status;
  if (!receiver_of(s, e, chain, r, rho, status)) return status;
  KtNat32 count = 0;
  return kv_rp_each_vertex_irradiance(s, chain, e, r, count, 0,
                                      [&](const KtRadiosityReceiver &, const KtFloat ev[3], KtNat32 received, KtFloat *,
                                          KtFloat *colour) {
                                        // A vertex that received nothing keeps its colour
                                        // untouched.
                                        if (!received) return;
                                        const KtFloat d[3] = {rho * ev[0], rho * ev[1], rho * ev[2]};
                                        apply(colour, d, add);
                                      });
}

// Works like rp_vtx_direct, but gets one irradiance per element and spreads it over the n corners.
// A corner gathers its total over several calls, so when removing, the clamp at 0 acts after each
// element's share.
KtStatus rp_mp_direct(KtRadiosityModuleState &s, KtRadiosityEntity *e, const KtRadiositySource *chain, bool add) noexcept {
  KtRadiosityReceiver r;
  KtFloat rho;
  KtStatus status;
  if (!receiver_of(s, e, chain, r, rho, status)) return status;
  const KtRadiosityOffsets &o = s.mesh.offsets;
  return kv_rp_each_element_irradiance(s, chain, e, r, [&](const KtFloat ev[3], KtNat32 received, const KtVert *v, int n) {
    if (!received) return;
    for (int k = 0; k < n; ++k) {
      KtFloat *colour = kv_rp_field<KtFloat>(v[k], o.vert_colour);
      const KtFloat *ifc = kv_rp_field<KtFloat>(v[k], o.vert_inverse_face_count);
      if (!colour) continue;
      // With an inverse face count of 0.25, four elements of irradiance 1 and a diffuse factor of
      // 0.8 contribute 0.2 each, 0.8 in total. Without that field each element contributes its
      // full light.
      const KtFloat w = ifc ? *ifc : 1.0f;
      const KtFloat d[3] = {rho * ev[0] * w, rho * ev[1] * w, rho * ev[2] * w};
      apply(colour, d, add);
    }
  });
}

}  // namespace

// These four entry points share one signature, so that kv_rp_direct_action can choose between them
// through a pointer. The chain may be null, which changes nothing; the entity may not.
extern "C" KI_API KtStatus rp_vtx_remove_direct(KtRadiosityEntity *e, const KtRadiositySource *chain) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  return s && e ? rp_vtx_direct(*s, e, chain, false) : kBad;
}
extern "C" KI_API KtStatus rp_vtx_replace_direct(KtRadiosityEntity *e, const KtRadiositySource *chain) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  return s && e ? rp_vtx_direct(*s, e, chain, true) : kBad;
}

extern "C" KI_API KtStatus rp_mp_remove_direct(KtRadiosityEntity *e, const KtRadiositySource *chain) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  return s && e ? rp_mp_direct(*s, e, chain, false) : kBad;
}
extern "C" KI_API KtStatus rp_mp_replace_direct(KtRadiosityEntity *e, const KtRadiositySource *chain) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  return s && e ? rp_mp_direct(*s, e, chain, true) : kBad;
}

// Splits the primaries into a point list and an area list of copies, both in the original order. A
// second call finds a list and returns OK without rebuilding, so changed primaries show up only
// after rp_destroy_primary_lists.
extern "C" KI_API KtStatus rp_create_primary_lists() noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s) return kBad;
  KtRadiositySources &r = s->sources;
  if (r.point_primaries || r.area_primaries) return KI_STATUS_OK;
  if (!r.primaries) return kBad;
  KtRadiositySource *point = nullptr, *area = nullptr, **pt = &point, **at = &area;
  KtStatus status = KI_STATUS_OK;
  for (const KtRadiositySource *p = r.primaries; p && !status; p = p->next) {
    const bool is_point = point_kind(p->kind);
    const bool is_area = p->kind == KI_RP_SOURCE_AREA || p->kind == KI_RP_SOURCE_EXTENDED ||
                         p->kind == KI_RP_SOURCE_AREA_GONIOMETRIC || p->kind == KI_RP_SOURCE_AREA_SKY;
    // A single primary of another kind fails the whole split, since leaving it out would make the
    // direct light incomplete.
    if (!is_point && !is_area) {
      status = KI_STATUS_RADIOSITY_BAD_PRIMARY;
      break;
    }
    KtRadiositySource *copy = rp_copy_source(p);
    if (!copy) {
      status = KI_STATUS_RADIOSITY_BAD_IMAGE;  // a copy not made
      break;
    }
    // The copy is now the last of its list, whatever link it came with; the originals' chain is
    // not altered.
    copy->next = nullptr;
    // A reference to the tail pointer itself, so that the assignment below advances pt or at and
    // the next copy of that sort is linked behind this one.
    KtRadiositySource **&tail = is_point ? pt : at;
    *tail = copy, tail = &copy->next;
  }
  // The lists reach the state only after a complete walk, so on failure the partial ones are still
  // owned here and are freed.
  if (status) {
    kv_ra_delete_source(point);
    kv_ra_delete_source(area);
    return status;
  }
  r.point_primaries = point, r.area_primaries = area;
  return KI_STATUS_OK;
}

// Having no lists counts as an error here, so a caller must know whether there is something to
// destroy; run() keeps that in its built flag.
extern "C" KI_API KtStatus rp_destroy_primary_lists() noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s || (!s->sources.point_primaries && !s->sources.area_primaries)) return kBad;
  kv_ra_delete_source(s->sources.point_primaries);
  kv_ra_delete_source(s->sources.area_primaries);
  // The null pointers are what lets rp_create_primary_lists build again.
  s->sources.point_primaries = s->sources.area_primaries = nullptr;
  return KI_STATUS_OK;
}

// Takes one of three ways: clears the colours outright, adds the light back, or subtracts it. The
// flags are changed in a local copy and stored by the one call at the end, and the statuses are
// ORed, so a failure in one step isn't hidden by a later success.
extern "C" KI_API KtStatus kv_rp_direct_action(KtRadiosityEntity *e, KtNat32 action, KtNat32 mesh_points) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s || !e || !e->mesh_primitive) return kBad;
  auto remove = mesh_points ? rp_mp_remove_direct : rp_vtx_remove_direct;
  auto replace = mesh_points ? rp_mp_replace_direct : rp_vtx_replace_direct;
  const KtRadiositySources &r = s->sources;
  KtNat32 flags = KiPrimitiveGetFlags(e->mesh_primitive);
  KtStatus status = KI_STATUS_OK;
  // True when no iterations beyond the primaries' were done and no source is pending, so the
  // colours hold no indirect light. An entity with a light source is excluded and goes through the
  // subtraction.
  const bool only_primaries = s->iterations_done == s->primary_iterations && !r.pending && !e->light_source;
  // Zeroing is right only if no direct light is to remain: both kinds go, or point light goes and
  // there is no area light, or area light goes after the point light has gone.
  if (only_primaries && (action == kRemoveBoth || (action == kRemovePoint && !r.area_primaries) ||
                         (action == kRemoveArea && (flags & KI_PRIM_FLAG_DIRECT_REMOVED)))) {
    // The radiosity is pure direct light: all of it goes.
    kv_ra_prim_get_offset(&s->mesh, e->mesh_primitive);
    KtData c{};
    KiPrimitiveGetProperty(e->mesh_primitive, KI_PROP_PRIM_VERTS, &c);
    const KtVert first = c.value.ptr ? *static_cast<KtVert *>(c.value.ptr) : nullptr;
    // The vertices form a ring: the walk stops on returning to the first, or where a vertex has no
    // next field.
    for (KtVert v = first; v;) {
      if (KtFloat *colour = kv_rp_field<KtFloat>(v, s->mesh.offsets.vert_colour)) colour[0] = colour[1] = colour[2] = 0;
      KtVert *next = kv_rp_field<KtVert>(v, s->mesh.offsets.vert_next);
      v = next && *next != first ? *next : nullptr;
    }
    flags |= KI_PRIM_FLAG_DIRECT_REMOVED | (r.area_primaries ? KI_PRIM_FLAG_AREA_DIRECT_REMOVED : 0);
  } else if (action == kReplace) {
    status |= replace(e, r.point_primaries);
    // Area light is put back only if its own flag says it was taken out; otherwise it is still in
    // the colours and would count twice.
    if (flags & KI_PRIM_FLAG_AREA_DIRECT_REMOVED) {
      status |= replace(e, r.area_primaries);
      flags &= ~(KI_PRIM_FLAG_DIRECT_REMOVED | KI_PRIM_FLAG_AREA_DIRECT_REMOVED);
    } else {
      flags &= ~KI_PRIM_FLAG_DIRECT_REMOVED;
    }
  } else {
    if (action == kRemovePoint || action == kRemoveBoth) {
      status |= remove(e, r.point_primaries);
      flags |= KI_PRIM_FLAG_DIRECT_REMOVED;
    }
    if (action == kRemoveArea || action == kRemoveBoth) {
      flags |= KI_PRIM_FLAG_AREA_DIRECT_REMOVED;
      status |= remove(e, r.area_primaries);
    }
  }
  return status | KiPrimitiveSetFlags(e->mesh_primitive, flags);
}

namespace {

// The action for a removal, 0 for none: area light too when the
// refinement asks for it and there is any.
KtNat32 removal(const KtRadiosityModuleState &s, KtNat32 flags) noexcept {
  // With neither flag set this gives 6 if area light is wanted and 4 if not; with the point light
  // already out it gives 2, and with both out 0. The refinement is read from the state, so one()
  // merges the entity's refinement before it asks.
  const bool area = s.sources.area_primaries && s.effective_refinement &&
                    (s.effective_refinement->bits & KV_RP_REMOVE_AREA_DIRECT);
  if (!(flags & KI_PRIM_FLAG_DIRECT_REMOVED)) return area ? kRemoveBoth : kRemovePoint;
  return area && !(flags & KI_PRIM_FLAG_AREA_DIRECT_REMOVED) ? kRemoveArea : 0;
}

// One primitive, or every radiosity copy of the active list.
KtStatus run(KtPrim only, bool remove) noexcept {
  // Checks come first, then progress, lists and simulation are started in that order. An early
  // return must undo or leave exactly what has been started by then.
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s) return kBad;
  bool nothing = false;
  KtStatus status = preconditions(*s, nothing);
  if (status || nothing) return status;
  // Light that was never removed must not be added; for the list, one() makes the same test per
  // primitive.
  if (only && !remove && !(KiPrimitiveGetFlags(only) & KI_PRIM_FLAG_DIRECT_REMOVED)) return KI_STATUS_OK;
  const KtNat32 id = remove ? KI_EXECUTE_RADIOSITY_REMOVE_DIRECT : KI_EXECUTE_RADIOSITY_REPLACE_DIRECT;
  const KtNat32 process = remove ? kRemoveProcess : kReplaceProcess;
  if (!only) {  // the executes show their progress, cumulatively
    status = kv_rp_prgrs_begin(process, 1);
    status |= kv_rp_progress(process, 0, s->progress_offset, 1);
    if (status) return status;
  }
  // Only a run that built the lists destroys them at the end; lists it finds are used as they are
  // and left in place.
  const bool built = !s->sources.point_primaries && !s->sources.area_primaries;
  if (built && (status = rp_create_primary_lists())) return status;
  const KtPrimRef active = only ? nullptr : KiPrimitiveListGet();  // before the run sets its occluders active
  double progress = 0, step = 0;
  if (active) {
    KtNat32 n = 0;
    // The list is a ring entered behind its active node, so that node is counted last and a list
    // of one gives n = 1. Four entries make steps of 25 percent; the loop below walks in the same
    // order.
    for (KtPrimRef r = active->next;; r = r->next) {
      ++n;
      if (r == active) break;
    }
    step = 100.0 / n;
  }
  // An empty list ends the progress begun above and never starts the simulation.
  if (!only && !active) {
    if (built) rp_destroy_primary_lists();
    return kv_rp_prgrs_end(process, 1);
  }
  status = kv_ra_simulation_start(*s, id);
  KtNat32 since = 0;
  // Handles one primitive. A named one skips two filters that apply to the list: the flag test and
  // the refinement's receive bit.
  auto one = [&](KtPrim p) -> KtStatus {
    const KtNat32 flags = KiPrimitiveGetFlags(p);
    if (!only && !(flags & (remove ? KI_PRIM_FLAG_RP_GENERATED : KI_PRIM_FLAG_DIRECT_REMOVED))) return KI_STATUS_OK;
    KtRadiosityEntity *e = kv_rp_entity_from_prim(p);
    if (!e) return kBad;
    KtStatus st = kv_rp_ref_merge(e, KiPrimitiveGetRadiosityRefinement(e->source_primitive), 1);
    if (KI_FAILED(st)) return st;
    const bool receives = !s->effective_refinement || (s->effective_refinement->bits & KV_RP_RECEIVE);
    if (!only && !receives) return KI_STATUS_OK;
    const KtNat32 action = remove ? removal(*s, flags) : kReplace;
    if (action) st = kv_rp_direct_action(e, action, s->mesh_points);
    if (st) return st;
    // The element count carries over between primitives. With an interval of 50 the limit is 100,
    // so two entities of 60 elements reach 120 and cause one poll, after which counting restarts.
    // Polling comes after the action, so this check stops the run between entities, not inside
    // one.
    if ((since += e->element_count) > std::max<KtNat32>(100, s->interrupt_interval)) {
      since = 0;
      if (kv_rp_check_interrupt() == KV_RP_INTERRUPTED) return KV_RP_INTERRUPTED;
    }
    return KI_STATUS_OK;
  };
  if (!KI_FAILED(status)) {
    if (only) {
      status |= one(only);
    } else if (active) {
      for (KtPrimRef n = active->next;; n = n->next) {
        KtStatus st = one(n->primitive);
        // Skipped primitives advance the progress too, since the step was computed from the whole
        // list. Any nonzero status, an interrupt included, ends the walk.
        if (!st) st = kv_rp_progress(process, progress += step, s->progress_offset, 1);
        if (st) {
          status |= st;
          break;
        }
        if (n == active) break;
      }
    }
  }
  if (status) return status | kv_ra_simulation_end(*s);  // a stop leaves the sets and the process
  if (built) rp_destroy_primary_lists();
  // Both ways out call the simulation end, to match the start above; the progress is ended only
  // for the list, the one case that began it.
  status = kv_ra_simulation_end(*s);
  return only ? status : status | kv_rp_prgrs_end(process, 1);
}

}  // namespace

// A null primitive means the whole active list to run(), which is why the two public functions
// below refuse null instead of passing it on.
KtStatus kv_rp_exec_remove_direct() noexcept { return run(nullptr, true); }
KtStatus kv_rp_exec_replace_direct() noexcept { return run(nullptr, false); }

extern "C" KtStatus KiPrimitiveRemoveDirect(KtPrim primitive) noexcept {
  return primitive ? run(primitive, true) : kBad;
}
extern "C" KtStatus KiPrimitiveReplaceDirect(KtPrim primitive) noexcept {
  return primitive ? run(primitive, false) : kBad;
}
