/*
** Surface classes and evaluated surfaces. A class is a named record of
** eleven call-backs over one kind's data; the class list (newest first)
** changes only while modules initialise or terminate, on the main thread.
** An evaluated surface forwards operations 11-18 to its class; the
** evaluation operations run on faceting workers at once, each on its own
** surface, and touch nothing but the surface and the caller's storage.
**
** A class with only a derivs1 call-back is accepted, so the point and
** normal operations cannot call a point or normal slot untested: the point
** falls back to derivs1 with scratch outputs and the normal to the unit
** du x dv (signed so that the call-back rule, Reversed only, gives the
** derivative rule, Reversed xor Left-Handed). A missing slot otherwise
** gives 0x40000012.
*/
#include <cmath>

#include "geometry/surfaces/surfaces_private.h"
#include "ki/memory.h"

namespace {

// The cast holds only while header is the first member of KvSfInstance, and only for surfaces made
// by KvEvalSurfaceInstCreate, which hands out the header's address.
KvSfInstance *instance_of(KtSurface *s) noexcept { return reinterpret_cast<KvSfInstance *>(s); }
// Null until KvEvalSurfaceInstUpdate has given the surface a class, so each forwarding operation
// tests the result before it looks at a slot.
const KvSfClassCalls *calls_of(KtSurface *s) noexcept {
  KtSurfaceClass *c = instance_of(s)->surface_class;
  return c ? &c->calls : nullptr;
}

// ---- the evaluated-surface operations ----

KtStatus inst_destroy(KtSurface *s) noexcept {
  KvEvalSurfaceInstDelete(s);
  return KI_STATUS_OK;
}
const char *inst_name(KtSurface *) noexcept { return "evaluated_surface"; }
KtNat32 inst_type(KtSurface *) noexcept { return KI_SURFACE_TYPE_EVALUATED; }

KtDouble period(KtSurface *s, KtNat32 id) noexcept {
  // A primitive without the property reads as period 0, which KvEvalSurfaceInstUpdate takes as not
  // periodic.
  const KtDouble *p = kv_sf_prim_value<KtDouble>(instance_of(s)->primitive, id);
  return p ? *p : 0.0;
}
KtDouble inst_u_period(KtSurface *s) noexcept { return period(s, KI_PROP_PRIM_SURF_U_PERIOD); }
KtDouble inst_v_period(KtSurface *s) noexcept { return period(s, KI_PROP_PRIM_SURF_V_PERIOD); }

// The argument is the index of the minimum in the four-value box: 0 reads u from box[0] and
// box[1], 2 reads v from box[2] and box[3]. A box of {0, 1, 2, 2} returns 1 for u and 0 for v,
// though both pairs of limits are written. Without the property the outputs stay untouched.
template <int first>
KtNat32 inst_range(KtSurface *s, KtDouble *min, KtDouble *max) noexcept {
  const KtDouble *box = kv_sf_prim_value<KtDouble>(instance_of(s)->primitive, KI_PROP_PRIM_SURF_UV_BOUND);
  if (!box) return 0;
  if (min) *min = box[first];
  if (max) *max = box[first + 1];
  return box[first + 1] > box[first] ? 1 : 0;
}

template <KtNat32 count_id, KtNat32 array_id>
KtNat32 inst_discs(KtSurface *s, const KtDouble **values) noexcept {
  KtPrim p = instance_of(s)->primitive;
  const KtNat32 *count = kv_sf_prim_value<KtNat32>(p, count_id);
  // The property's value is itself a pointer, so the lookup gives a pointer to it, and both levels
  // are tested. A count without an array becomes 0. The caller receives the primitive's own array,
  // not a copy, and *values is left alone when the result is 0.
  KtDouble *const *array = kv_sf_prim_value<KtDouble *>(p, array_id);
  const KtNat32 n = count && array && *array ? *count : 0;
  if (n && values) *values = *array;
  return n;
}

KtStatus inst_point(KtSurface *s, const KtDouble uv[2], KtDouble point[3]) noexcept {
  const KvSfClassCalls *c = calls_of(s);
  // The call-back receives the class data stored by the last update, not the surface, so it cannot
  // see the flags or the primitive.
  if (c && c->point) return c->point(instance_of(s)->data, uv, point);
  if (!c || !c->derivs1) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtDouble du[3], dv[3];
  return c->derivs1(instance_of(s)->data, uv, point, du, dv);
}

KtStatus inst_normal(KtSurface *s, const KtDouble uv[2], KtDouble normal[3]) noexcept {
  const KvSfClassCalls *c = calls_of(s);
  if (c && c->normal) return c->normal(instance_of(s)->data, uv, normal);
  if (!c || !c->derivs1) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtDouble p[3], du[3], dv[3];
  // Any nonzero status ends the call here, before normal has been written.
  if (KtStatus st = c->derivs1(instance_of(s)->data, uv, p, du, dv)) return st;
  normal[0] = du[1] * dv[2] - du[2] * dv[1];
  normal[1] = du[2] * dv[0] - du[0] * dv[2];
  normal[2] = du[0] * dv[1] - du[1] * dv[0];
  // With du (2,0,0) and dv (0,3,0) the cross product is (0,0,6) and the scale 1/6, giving (0,0,1)
  // times the sign. Below 1e-10 the factor is 1 in place of the reciprocal, which avoids dividing
  // by zero, and the sign still applies.
  const KtDouble length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
  // A degenerate cross product stays as it is for the caller's repair.
  const KtDouble scale = (length >= 1e-10 ? 1.0 / length : 1.0) * kv_sf_normal_sign(s->flags & KI_SURF_FLAG_LEFT_HANDED, true);
  for (int i = 0; i < 3; ++i) normal[i] *= scale;
  return KI_STATUS_OK;
}

KtStatus inst_derivs1(KtSurface *s, const KtDouble uv[2], KtDouble point[3], KtDouble du[3], KtDouble dv[3]) noexcept {
  const KvSfClassCalls *c = calls_of(s);
  return c && c->derivs1 ? c->derivs1(instance_of(s)->data, uv, point, du, dv) : KI_STATUS_ERROR_BAD_ARGUMENT;
}

KtStatus inst_derivs2(KtSurface *s, const KtDouble uv[2], KtDouble point[3], KtDouble du[3], KtDouble dv[3],
                      KtDouble duu[3], KtDouble duv[3], KtDouble dvv[3]) noexcept {
  const KvSfClassCalls *c = calls_of(s);
  return c && c->derivs2 ? c->derivs2(instance_of(s)->data, uv, point, du, dv, duu, duv, dvv)
                         : KI_STATUS_ERROR_BAD_ARGUMENT;
}

KtStatus inst_bound(KtSurface *s, const KtDouble box[4], KtBounds *bounds) noexcept {
  const KvSfClassCalls *c = calls_of(s);
  return c && c->bounds ? c->bounds(instance_of(s)->data, box, bounds) : KI_STATUS_ERROR_BAD_ARGUMENT;
}

KtStatus inst_property(KtSurface *s, const KtDouble uv[2], KtNat32 id, KtData *cell) noexcept {
  const KvSfClassCalls *c = calls_of(s);
  return c && c->property ? c->property(instance_of(s)->data, uv, id, cell) : KI_STATUS_ERROR_BAD_ARGUMENT;
}

void *inst_copy(KtSurface *s) noexcept {
  const KvSfClassCalls *c = calls_of(s);
  // Copies the class data alone; no new KvSfInstance is made. Null can mean no class, no copy slot
  // or a null from the call-back.
  return c && c->copy ? c->copy(instance_of(s)->data) : nullptr;
}

KtStatus inst_debug(KtSurface *s) noexcept {
  const KvSfClassCalls *c = calls_of(s);
  // Unlike the evaluation operations, a missing debug slot is no error.
  return c && c->debug ? c->debug(instance_of(s)->data) : KI_STATUS_OK;
}

// The initialise step copies this table into v->ops, and the surfaces point at that shared copy.
// Counted from 0, point is operation 11 and debug 18; the two empty entries hold that numbering,
// and callers have to test them for null.
constexpr KtSurfaceOps kInstanceOps = {
    .destroy = inst_destroy,
    .name = inst_name,
    .type = inst_type,
    .u_period = inst_u_period,
    .u_range = inst_range<0>,
    .u_discs = inst_discs<KI_PROP_PRIM_SURF_NUM_U_DISC, KI_PROP_PRIM_SURF_U_DISC>,
    .v_period = inst_v_period,
    .v_range = inst_range<2>,
    .v_discs = inst_discs<KI_PROP_PRIM_SURF_NUM_V_DISC, KI_PROP_PRIM_SURF_V_DISC>,
    .empty9 = nullptr,
    .empty10 = nullptr,
    .point = inst_point,
    .normal = inst_normal,
    .derivs1 = inst_derivs1,
    .derivs2 = inst_derivs2,
    .bound = inst_bound,
    .property = inst_property,
    .copy = inst_copy,
    .debug = inst_debug,
};

// KvSurfaceCreate puts this and undefined_type into a table that lacks them, so name and type can
// be called on a created surface without a test.
const char *undefined_name(KtSurface *) noexcept { return "undefined_surface"; }
KtNat32 undefined_type(KtSurface *) noexcept { return KI_SURFACE_TYPE_UNDEFINED; }

// The slot's function, stored as the slot's own type.
template <class F>
void store(F &slot, KtFunc function) noexcept {
  // F is deduced from the slot, so the generic pointer regains the signature the slot is later
  // called with. The cast cannot check it: the function passed in must really have that signature.
  slot = reinterpret_cast<F>(function);
}

}  // namespace

// ---- component steps ----

KtStatus KvInitialiseEvalSurfaces() noexcept {
  KtSurfVars *v = kv_sf_vars();
  if (!v) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // The class free list doubles as the mark of being initialised, so a repeated call keeps the
  // existing classes and surfaces.
  if (v->class_list) return KI_STATUS_OK;
  v->class_list = KiFreeListCreate(KI_FREE_LIST_SURF_CLASS, sizeof(KtSurfaceClass));
  v->instance_list = KiFreeListCreate(KI_FREE_LIST_SURF_INSTANCE, sizeof(KvSfInstance));
  v->ops = static_cast<KtSurfaceOps *>(KiAllocate(sizeof(KtSurfaceOps)));
  // The three allocations are tested together. The terminate step releases those that succeeded
  // and nulls the fields, so class_list is null again and a later call starts afresh.
  if (!v->class_list || !v->instance_list || !v->ops) {
    KvTerminateEvalSurfaces();
    return KI_STATUS_NO_MEMORY;
  }
  *v->ops = kInstanceOps;
  v->classes = nullptr;
  return KI_STATUS_OK;
}

KtStatus KvTerminateEvalSurfaces() noexcept {
  KtSurfVars *v = kv_sf_vars();
  if (!v) return KI_STATUS_OK;
  if (v->class_list) KiFreeListDestroy(v->class_list);
  if (v->instance_list) KiFreeListDestroy(v->instance_list);
  // Surfaces hold a plain pointer to this table, so none may be used after this step.
  KiDeallocate(v->ops);
  v->class_list = v->instance_list = nullptr;
  v->ops = nullptr;
  // The class records came from the free list destroyed above, so the head is dropped without
  // unlinking them one by one.
  v->classes = nullptr;
  return KI_STATUS_OK;
}

// ---- classes ----

KtSurfaceClass *KiSurfaceClassCreate() noexcept {
  KtSurfVars *v = kv_sf_vars();
  auto *c = v && v->class_list ? static_cast<KtSurfaceClass *>(KiFreeListAllocate(v->class_list)) : nullptr;
  if (!c) {
    kv_surf_set_status(KI_STATUS_FATAL_NO_MEMORY);
    return nullptr;
  }
  *c = KtSurfaceClass{};
  // Value-initialisation would leave 0; a class carries -1 until KvSurfaceClassSetKVATag changes
  // it.
  c->tag = -1;
  // The class joins the list before it has a name or call-backs. Until it has a point or derivs1
  // slot, KvEvalSurfaceInstUpdate refuses it.
  c->next = v->classes;
  v->classes = c;
  kv_surf_set_status(KI_STATUS_OK);
  return c;
}

KtStatus KiSurfaceClassSetName(KtSurfaceClass *c, const char *name) noexcept {
  return kv_surf_set_status(c && kv_sf_set_class_name(c->name, name) ? KI_STATUS_OK : KI_STATUS_ERROR_BAD_ARGUMENT);
}

KtStatus KiSurfaceClassSetCallBack(KtSurfaceClass *c, KtNat32 slot, KtFunc f) noexcept {
  // A null function is refused, so a filled slot can be replaced here but not emptied. Surfaces
  // already using the class call the new function at once, but their KI_SURFACE_HAS_ flags change
  // only at their next update.
  if (!c || !f || slot >= KI_SURF_SLOT_COUNT) return kv_surf_set_status(KI_STATUS_ERROR_BAD_ARGUMENT);
  KvSfClassCalls &k = c->calls;
  switch (slot) {
    case KI_SURF_SLOT_DESTROY: store(k.destroy, f); break;
    case KI_SURF_SLOT_POINT: store(k.point, f); break;
    case KI_SURF_SLOT_NORMAL: store(k.normal, f); break;
    case KI_SURF_SLOT_DERIVS1: store(k.derivs1, f); break;
    case KI_SURF_SLOT_DERIVS2: store(k.derivs2, f); break;
    case KI_SURF_SLOT_BOUNDS: store(k.bounds, f); break;
    case KI_SURF_SLOT_PROPERTY: store(k.property, f); break;
    case KI_SURF_SLOT_COPY: store(k.copy, f); break;
    case KI_SURF_SLOT_WRITE: store(k.write, f); break;
    case KI_SURF_SLOT_READ: store(k.read, f); break;
    // The range test above bounds slot, and whatever has no case of its own lands in debug, so a
    // newly added slot number needs its own case.
    default: store(k.debug, f); break;
  }
  return kv_surf_set_status(KI_STATUS_OK);
}

KtStatus KvSurfaceClassSetKVATag(KtSurfaceClass *c, KtInt32 tag) noexcept {
  if (!c) return KI_STATUS_ERROR_BAD_ARGUMENT;
  c->tag = tag;
  return KI_STATUS_OK;
}

KtStatus KiSurfaceClassDestroy(KtSurfaceClass *c) noexcept {
  KtSurfVars *v = kv_sf_vars();
  // The record is freed only when the unlink reports success; the status is OK either way, even
  // for null. Surfaces keep a plain pointer to their class that is not cleared here, so they must
  // be deleted or given another class first.
  if (c && v && kv_sf_unlink_class(&v->classes, c)) KiFreeListDeallocate(v->class_list, c);
  return kv_surf_set_status(KI_STATUS_OK);
}

KtSurfaceClass *KvEvalSurfaceLookup(const char *name) noexcept {
  KtSurfVars *v = kv_sf_vars();
  return v ? kv_sf_find_class(v->classes, name) : nullptr;
}

// ---- evaluated surfaces ----

void KvSurfaceCreate(KtSurface *s, KtSurfaceOps *ops, KtNat32 flags) noexcept {
  // This writes into the caller's table, not a copy, so the table must be writable and outlive the
  // surface, and other surfaces sharing it see the change. The table in v->ops has both entries
  // already.
  if (!ops->name) ops->name = undefined_name;
  if (!ops->type) ops->type = undefined_type;
  s->ops = ops;
  s->flags = flags;
}

KtStatus KvSurfaceDebug(KtSurface *s) noexcept { return s && s->ops->debug ? s->ops->debug(s) : KI_STATUS_OK; }

KtSurface *KvEvalSurfaceInstCreate() noexcept {
  KtSurfVars *v = kv_sf_vars();
  auto *inst = v && v->instance_list ? static_cast<KvSfInstance *>(KiFreeListAllocate(v->instance_list)) : nullptr;
  if (!inst) return nullptr;
  *inst = KvSfInstance{};
  // The surface starts with no class and flags 0, so its point and normal operations return an
  // error until KvEvalSurfaceInstUpdate succeeds.
  KvSurfaceCreate(&inst->header, v->ops, 0);
  return &inst->header;
}

KtNat32 KvEvalSurfaceInstUpdate(KtSurface *s, KtSurfaceClass *c, KtPrim primitive, void *data) noexcept {
  // Everything is tested before the first write, so a refused update leaves the surface as it was.
  // A class with neither point nor derivs1, such as one with derivs2 alone, gives inst_point
  // nothing to call.
  if (!s || !c || !primitive || (!c->calls.point && !c->calls.derivs1)) return 0;
  KvSfInstance *inst = instance_of(s);
  inst->surface_class = c;
  inst->primitive = primitive;
  inst->data = data;
  const KtNat32 *flags = kv_sf_prim_value<KtNat32>(primitive, KI_PROP_PRIM_SURF_FLAGS);
  KtNat32 f = (flags ? *flags : 0) & KI_SURFACE_FLAGS_FROM_PRIMITIVE;
  // The period functions read through inst->primitive, so it has to be stored before this line.
  if (inst_u_period(s) != 0.0) f |= KI_SURFACE_U_PERIODIC;
  if (inst_v_period(s) != 0.0) f |= KI_SURFACE_V_PERIODIC;
  // The kept bits are taken from the old flags before these are overwritten. All others are
  // rebuilt, so a flag for a slot that only the previous class had does not survive.
  f |= s->flags & KI_SURFACE_KEPT;
  const KvSfClassCalls &k = c->calls;
  // These flags tell which slots the class fills, not what the surface can do: with derivs1 alone
  // KI_SURFACE_HAS_POINT stays clear, yet inst_point works through its fallback.
  if (k.point) f |= KI_SURFACE_HAS_POINT;
  if (k.normal) f |= KI_SURFACE_HAS_NORMAL;
  if (k.derivs1) f |= KI_SURFACE_HAS_DERIVS1;
  if (k.derivs2) f |= KI_SURFACE_HAS_DERIVS2;
  if (k.bounds) f |= KI_SURFACE_HAS_BOUNDS;
  if (k.property) f |= KI_SURFACE_HAS_PROPERTY;
  s->flags = f;
  return 1;
}

void KvEvalSurfaceInstDelete(KtSurface *s) noexcept {
  KtSurfVars *v = kv_sf_vars();
  // Only the instance record is returned. The class's destroy call-back is not run, so the data
  // given to the update stays with its owner.
  if (s && v && v->instance_list) KiFreeListDeallocate(v->instance_list, s);
}

KtStatus KvEvalSurfaceInstWrite(KtSurface *, void *) noexcept { return KI_STATUS_OK; }
KtSurface *KvEvalSurfaceInstRead(void *) noexcept { return nullptr; }

// ---- surface objects ----

KtStatus KiSurfaceWriteObject(KtNat32 type, void *object, void *stream) noexcept {
  KtSurfVars *v = kv_sf_vars();
  // Without a fetched writer this is a bad argument. The status is only returned, not recorded
  // through kv_surf_set_status as the class functions do.
  return v && v->fetched.object_write ? v->fetched.object_write(type, object, static_cast<_KtStream *>(stream)) : KI_STATUS_ERROR_BAD_ARGUMENT;
}

KtStatus KiSurfaceReadObject(KtNat32 type, void *object, void *stream) noexcept {
  KtSurfVars *v = kv_sf_vars();
  return v && v->fetched.object_read ? v->fetched.object_read(type, object, static_cast<_KtStream *>(stream)) : KI_STATUS_ERROR_BAD_ARGUMENT;
}

KtStatus KiSurfaceSetCallBackJournalFile(void *) noexcept { return kv_surf_set_status(KI_STATUS_OK); }
