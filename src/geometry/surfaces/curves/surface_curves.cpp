/*
** Surface curves: a curve of a surface-curve class in the parameter plane
** of a surface, bound to an interval, closed and linear flags, its
** discontinuities and the evaluated surface it lies on; its curve
** operations, creation, the legacy stream form and the debug report. The
** class list changes only while modules initialise or terminate (main
** thread); evaluating a curve touches only the curve and its surface.
**
** The space operations (slots 14, 15, 17) return the OR of the class's and
** the surface's statuses, and 0x40000012 for a curve not yet bound to a
** surface: answering 0 would report success for points never computed.
*/
#include <cstring>

#include "geometry/surfaces/surfaces_private.h"
#include "ki/diagnostics.h"
#include "ki/memory.h"

namespace {

// An evaluation enters through the curve call table, gets a parameter pair from the curve class,
// which sees only its own data pointer, and passes that pair to the surface's call table.
// Interval, flags and discontinuities are answered from the curve record without asking the class.
// Classes are chained from the module variables and found by name when a curve is read from a
// stream, so a class has to be created and named first. KvInitialiseSurfCurve must run before any
// class or curve can be made.
constexpr KtNat32 kNat32Object = 2;
constexpr KtNat32 kDoubleObject = 5;
constexpr KtNat32 kStringObject = 6;
constexpr KtInt32 kMsgCurve = 435;     // curve, surface, data
constexpr KtInt32 kMsgInterval = 436;  // start, finish

// The cast relies on the generic curve part sitting at the very start of KtSurfaceCurve.
KtSurfaceCurve *sc(KtCurve *c) noexcept { return reinterpret_cast<KtSurfaceCurve *>(c); }

KtStatus sc_destroy(KtCurve *c) noexcept { return KvSurfCurveDestroy(sc(c)); }
// An unset or unnamed class gives a fixed name, so callers do not get null or an empty string.
const char *sc_name(KtCurve *c) noexcept {
  const KtSurfaceCurveClass *k = sc(c)->curve_class;
  return k && k->name[0] ? k->name : "surface-curve";
}
KtNat32 sc_type(KtCurve *) noexcept { return KI_CURVE_TYPE_SURFACE; }
KtNat32 sc_periodic(KtCurve *) noexcept { return 0; }
KtDouble sc_period(KtCurve *) noexcept { return 0.0; }
KtNat32 sc_range(KtCurve *c, KtDouble *lo, KtDouble *hi) noexcept {
  if (lo) *lo = sc(c)->start;
  if (hi) *hi = sc(c)->finish;
  return 1;
}
// The answer is the masked bit itself, so test it for nonzero and do not compare it with 1.
KtNat32 sc_closed(KtCurve *c) noexcept { return sc(c)->flags & kKvScClosed; }
// The order slot carries only the linear flag: nonzero for a linear curve, 0 for any other.
KtNat32 sc_order(KtCurve *c) noexcept { return sc(c)->flags & kKvScLinear; }
// The array still belongs to the curve and is gone once the curve is destroyed.
KtNat32 sc_discs(KtCurve *c, const KtDouble **values) noexcept {
  if (values) *values = sc(c)->discs;
  return sc(c)->count;
}
KtSurface *sc_get_surface(KtCurve *c) noexcept { return sc(c)->surface; }

KtStatus sc_uv_point(KtCurve *c, KtDouble t, KtDouble uv[2]) noexcept {
  const KtSurfaceCurveClass *k = sc(c)->curve_class;
  // The class call-back receives the data pointer, not the curve, so it cannot see the interval
  // and t is not clamped to it here.
  return k && k->calls.uv_point ? k->calls.uv_point(sc(c)->data, t, uv) : KI_STATUS_ERROR_BAD_ARGUMENT;
}
KtStatus sc_uv_deriv(KtCurve *c, KtDouble t, KtDouble uv[2], KtDouble duv[2]) noexcept {
  const KtSurfaceCurveClass *k = sc(c)->curve_class;
  return k && k->calls.uv_deriv ? k->calls.uv_deriv(sc(c)->data, t, uv, duv) : KI_STATUS_ERROR_BAD_ARGUMENT;
}

KtStatus sc_point(KtCurve *c, KtDouble t, KtDouble point[3]) noexcept {
  KtSurface *s = sc(c)->surface;
  if (!s) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // Zeros keep the pair defined should a call-back report success without writing it.
  KtDouble uv[2] = {0, 0};
  const KtStatus status = sc_uv_point(c, t, uv);
  if (KI_FAILED(status)) return status;
  // A status that is not a failure, such as a warning from the class, is kept by the OR and
  // reaches the caller with the surface's own.
  return status | (s->ops->point ? s->ops->point(s, uv, point) : KI_STATUS_ERROR_BAD_ARGUMENT);
}

KtStatus sc_evaluate(KtCurve *c, KtDouble t, KtDouble point[3], KtDouble deriv[3]) noexcept {
  return kv_sf_curve_tangent(sc(c)->surface, c, sc_uv_deriv, t, point, deriv);
}
KtStatus sc_deriv(KtCurve *c, KtDouble t, KtDouble deriv[3]) noexcept {
  KtDouble point[3];
  return sc_evaluate(c, t, point, deriv);
}

KtStatus sc_property(KtCurve *c, KtDouble t, KtNat32 id, KtData *cell) noexcept {
  KtSurface *s = sc(c)->surface;
  // The surface is checked before the class is asked, so an unbound curve or a surface without
  // properties costs no evaluation.
  if (!s || !s->ops->property) return KI_STATUS_FAIL;
  KtDouble uv[2] = {0, 0};
  const KtStatus status = sc_uv_point(c, t, uv);
  return KI_FAILED(status) ? status : s->ops->property(s, uv, id, cell);
}

void report_slot(const char *name, bool set) noexcept {
  KiDiagnosticBegin(KI_STATUS_DEBUG, kKvSfMsgClassSlot, KI_MODULE_SURFACES);
  KiDiagnosticString(name);
  KiDiagnosticInt32(set ? kKvSfSlotSetMark : 0);
  KiDiagnosticEnd();
}
void report_flag(const char *name) noexcept {
  KiDiagnosticBegin(KI_STATUS_DEBUG, kKvSfMsgFlag, KI_MODULE_SURFACES);
  KiDiagnosticString(name);
  KiDiagnosticInt32(1);
  KiDiagnosticEnd();
}

KtStatus sc_debug(KtCurve *c) noexcept {
  KtSurfaceCurve *curve = sc(c);
  KiDiagnosticBegin(KI_STATUS_DEBUG, kMsgCurve, KI_MODULE_SURFACES);
  KiDiagnosticGenericPtr(curve);
  KiDiagnosticGenericPtr(curve->surface);
  KiDiagnosticGenericPtr(curve->data);
  KiDiagnosticEnd();
  // An all-null set of calls stands in when the curve has no class, so the report below shows
  // every slot as unset instead of following a null pointer.
  const KvScClassCalls empty{};
  const KvScClassCalls &k = curve->curve_class ? curve->curve_class->calls : empty;
  report_slot("destroy", k.destroy);
  report_slot("uvpoint", k.uv_point);
  report_slot("uvderiv", k.uv_deriv);
  report_slot("copy", k.copy);
  report_slot("debug", k.debug);
  if (curve->flags & kKvScClosed) report_flag("Closed");
  if (curve->flags & kKvScLinear) report_flag("Linear");
  KiDiagnosticBegin(KI_STATUS_DEBUG, kMsgInterval, KI_MODULE_SURFACES);
  KiDiagnosticDouble(curve->start);
  KiDiagnosticDouble(curve->finish);
  KiDiagnosticEnd();
  KvDebugDoubleArray("Disc", curve->count, curve->discs);
  // The class adds its own report last, and its status becomes the result.
  return k.debug ? k.debug(curve->data) : KI_STATUS_OK;
}

// KvInitialiseSurfCurve copies this table into module memory, and curves are initialised with the
// copy.
constexpr KtCurveClass kSurfaceCurveOps = {
    .destroy = sc_destroy,
    .name = sc_name,
    .type = sc_type,
    .periodic = sc_periodic,
    .period = sc_period,
    .range = sc_range,
    .closed = sc_closed,
    .order = sc_order,
    .discs = sc_discs,
    .empty9 = nullptr,
    .empty10 = nullptr,
    .get_surface = sc_get_surface,
    .uv_point = sc_uv_point,
    .uv_deriv = sc_uv_deriv,
    .point = sc_point,
    .deriv = sc_deriv,
    .property = sc_property,
    .evaluate = sc_evaluate,
    .empty18 = nullptr,
    .arc_length = nullptr,  // KiCurveInitialise's
    .arc_length_parameter = nullptr,
    .debug = sc_debug,
};

// The generic pointer is cast to the slot's type unchecked. The caller must supply a function that
// really has that signature, since calling through a mismatched type is undefined.
template <class F>
void store(F &slot, KtFunc function) noexcept {
  slot = reinterpret_cast<F>(function);
}

// Creation and stream reading share this step. It gives null both when the list does not exist and
// when it cannot supply a record.
KtSurfaceCurve *new_curve() noexcept {
  KtSurfVars *v = kv_sf_vars();
  auto *c = v && v->curve_list ? static_cast<KtSurfaceCurve *>(KiFreeListAllocate(v->curve_list)) : nullptr;
  if (!c) return nullptr;
  *c = KtSurfaceCurve{};
  // The record is cleared before this call, because clearing it afterwards would wipe out what
  // initialising sets.
  KiCurveInitialise(c, v->curve_ops);
  kv_sf_record_made(c);
  return c;
}

}  // namespace

// Both kinds of curve use this and pass their own way of getting the pair and its rate. The point
// is written by the surface's first-derivative call, while deriv is written only when everything
// before it succeeded.
KtStatus kv_sf_curve_tangent(KtSurface *s, KtCurve *c, KtStatus (*uv_deriv)(KtCurve *, KtDouble, KtDouble *, KtDouble *),
                             KtDouble t, KtDouble point[3], KtDouble deriv[3]) noexcept {
  if (!s) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtDouble uv[2] = {0, 0}, duv[2] = {0, 0};
  KtStatus status = uv_deriv(c, t, uv, duv);
  if (KI_FAILED(status)) return status;
  KtDouble su[3], sv[3];
  status |= s->ops->derivs1 ? s->ops->derivs1(s, uv, point, su, sv) : KI_STATUS_ERROR_BAD_ARGUMENT;
  if (KI_FAILED(status)) return status;
  // With a pair moving at 2 in u and 1 in v, and surface derivatives (1, 0, 0) and (0, 3, 0), the
  // tangent is (2, 3, 0).
  for (int i = 0; i < 3; ++i) deriv[i] = duv[0] * su[i] + duv[1] * sv[i];
  return status;
}

// ---- component steps ----

KtStatus KvInitialiseSurfCurve() noexcept {
  KtSurfVars *v = kv_sf_vars();
  // A second call is refused while the class list exists, since overwriting the fields would lose
  // the first lists.
  if (!v || v->curve_class_list) return KI_STATUS_ERROR_BAD_ARGUMENT;
  v->curve_class_list = KiFreeListCreate(KI_FREE_LIST_SURF_CURVE_CLASS, sizeof(KtSurfaceCurveClass));
  v->curve_list = KiFreeListCreate(KI_FREE_LIST_SURF_CURVE, sizeof(KtSurfaceCurve));
  v->curve_ops = static_cast<KtCurveClass *>(KiAllocate(sizeof(KtCurveClass)));
  if (!v->curve_class_list || !v->curve_list || !v->curve_ops) {
    // Terminating copes with a half-made state: it tests each list on its own and clears the
    // fields, so initialising can be tried again.
    KvTerminateSurfCurve();
    return KI_STATUS_NO_MEMORY;
  }
  *v->curve_ops = kSurfaceCurveOps;
  v->curve_classes = nullptr;
  return KI_STATUS_OK;
}

KtStatus KvPurgeSurfCurve() noexcept {
  KtSurfVars *v = kv_sf_vars();
  if (!v || !v->curve_class_list) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // The bitwise OR makes both purges run even if the first one fails; a logical OR could skip the
  // second.
  return KiFreeListPurge(v->curve_class_list) | KiFreeListPurge(v->curve_list);
}

KtStatus KvTerminateSurfCurve() noexcept {
  KtSurfVars *v = kv_sf_vars();
  if (!v) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (v->curve_class_list) KiFreeListDestroy(v->curve_class_list);
  if (v->curve_list) KiFreeListDestroy(v->curve_list);
  KiDeallocate(v->curve_ops);
  v->curve_class_list = v->curve_list = nullptr;
  v->curve_ops = nullptr;
  // The classes were allocated from the list destroyed above, so the head of their chain must not
  // be left pointing at them.
  v->curve_classes = nullptr;
  return KI_STATUS_OK;
}

// ---- classes ----

KtSurfaceCurveClass *KiSurfaceCurveClassCreate() noexcept {
  KtSurfVars *v = kv_sf_vars();
  auto *c = v && v->curve_class_list ? static_cast<KtSurfaceCurveClass *>(KiFreeListAllocate(v->curve_class_list))
                                     : nullptr;
  if (!c) {
    // The same status is set whether the module is not initialised or the allocation failed.
    kv_surf_set_status(KI_STATUS_FATAL_NO_MEMORY);
    return nullptr;
  }
  *c = KtSurfaceCurveClass{};
  // A tag of -1 marks a class without an archive tag, and the archive writer refuses curves of
  // such a class.
  c->tag = -1;
  // New classes go to the front of the chain, so it runs from newest to oldest.
  c->next = v->curve_classes;
  v->curve_classes = c;
  kv_surf_set_status(KI_STATUS_OK);
  return c;
}

// The name is what streams store to identify the class. A curve of an unnamed class cannot be
// written, and renaming a class stops streams that hold the former name from finding it.
KtStatus KiSurfaceCurveClassSetName(KtSurfaceCurveClass *c, const char *name) noexcept {
  return kv_surf_set_status(c && kv_sf_set_class_name(c->name, name) ? KI_STATUS_OK : KI_STATUS_ERROR_BAD_ARGUMENT);
}

KtStatus KiSurfaceCurveClassSetCallBack(KtSurfaceCurveClass *c, KtNat32 slot, KtFunc f) noexcept {
  // A null function is refused, so a slot can be replaced through this call but not emptied.
  if (!c || !f || slot >= KI_SURF_CURVE_SLOT_COUNT) return kv_surf_set_status(KI_STATUS_ERROR_BAD_ARGUMENT);
  KvScClassCalls &k = c->calls;
  switch (slot) {
    case KI_SURF_CURVE_SLOT_DESTROY: store(k.destroy, f); break;
    case KI_SURF_CURVE_SLOT_UV_POINT: store(k.uv_point, f); break;
    case KI_SURF_CURVE_SLOT_UV_DERIV: store(k.uv_deriv, f); break;
    case KI_SURF_CURVE_SLOT_COPY: store(k.copy, f); break;
    case KI_SURF_CURVE_SLOT_WRITE: store(k.write, f); break;
    case KI_SURF_CURVE_SLOT_READ: store(k.read, f); break;
    // The range test above limits what arrives here. A newly added slot would be stored as the
    // debug call until it gets a case of its own.
    default: store(k.debug, f); break;
  }
  return kv_surf_set_status(KI_STATUS_OK);
}

// Unlike the calls around it, this one returns its status without setting the module's status
// word.
KtStatus KvSurfaceCurveClassSetKVATag(KtSurfaceCurveClass *c, KtInt32 tag) noexcept {
  if (!c) return KI_STATUS_ERROR_BAD_ARGUMENT;
  c->tag = tag;
  return KI_STATUS_OK;
}

KtStatus KiSurfaceCurveClassDestroy(KtSurfaceCurveClass *c) noexcept {
  KtSurfVars *v = kv_sf_vars();
  // The record is released only if it was unlinked from the chain, and the result is OK either
  // way. Curves keep a plain pointer to their class and use it when destroyed, so a class must
  // outlive its curves.
  if (c && v && kv_sf_unlink_class(&v->curve_classes, c)) KiFreeListDeallocate(v->curve_class_list, c);
  return kv_surf_set_status(KI_STATUS_OK);
}

KtSurfaceCurveClass *KvEvalSurfCurveLookup(const char *name) noexcept {
  KtSurfVars *v = kv_sf_vars();
  return v ? kv_sf_find_class(v->curve_classes, name) : nullptr;
}

// ---- curves ----

KtSurfaceCurve *KvSurfCurveCreate(KtSurfaceCurveClass *k, void *data, KtSurface *surface, KtDouble start,
                                  KtDouble finish, KtNat32 closed, KtNat32 linear, KtNat32 count,
                                  const KtDouble *discs) noexcept {
  // The surface may be null at this point; KvSurfCurveUpdate can bind one later, and until then
  // the space operations are refused.
  KtSurfaceCurve *c = new_curve();
  if (!c) return nullptr;
  c->curve_class = k;
  c->data = data;
  c->surface = surface;
  c->start = start;
  c->finish = finish;
  c->flags = KtNat8((closed ? kKvScClosed : 0) | (linear ? kKvScLinear : 0));
  if (count > kv_sf_max_discs() || (count && !discs)) {
    // The data pointer is already in the record, so this also runs the class's destroy call-back
    // on it.
    KvSurfCurveDestroy(c);
    return nullptr;
  }
  if (count) {
    // The curve keeps its own copy, so the caller's array is free to change or go afterwards. With
    // a count of 0 the pointer stays null.
    c->discs = static_cast<KtDouble *>(KiAllocate(count * sizeof(KtDouble)));
    if (!c->discs) {
      KvSurfCurveDestroy(c);
      return nullptr;
    }
    std::memcpy(c->discs, discs, count * sizeof(KtDouble));
    c->count = KtNat16(count);
  }
  return c;
}

KtStatus KvSurfCurveDestroy(KtSurfaceCurve *c) noexcept {
  KtSurfVars *v = kv_sf_vars();
  if (!c || !v) return KI_STATUS_OK;
  KiDeallocate(c->discs);
  // The data must go before the record does, because the call-back is reached through the record.
  // It is skipped when the data is null, and the surface is not released.
  if (c->data && c->curve_class && c->curve_class->calls.destroy) c->curve_class->calls.destroy(c->data);
  KiFreeListDeallocate(v->curve_list, c);
  return KI_STATUS_OK;
}

// Only the pointer is replaced; the previous surface is not released.
void KvSurfCurveUpdate(KtSurfaceCurve *c, KtSurface *surface) noexcept {
  if (c) c->surface = surface;
}

// The order is name, start, finish, packed word, discontinuities, class data, and KvSurfCurveRead
// must match it step for step. The surface is not written.
KtStatus KvSurfCurveWrite(KtSurfaceCurve *c, void *stream) noexcept {
  KtSurfaceCurveClass *k = c ? c->curve_class : nullptr;
  if (!k || !k->calls.write || !k->name[0]) return KI_STATUS_ERROR_BAD_ARGUMENT;
  char *name = k->name;
  KtStatus status = KiSurfaceWriteObject(kStringObject, &name, stream);
  status |= KiSurfaceWriteObject(kDoubleObject, &c->start, stream);
  status |= KiSurfaceWriteObject(kDoubleObject, &c->finish, stream);
  // The flags take the upper half and the count the lower 16 bits: flags of 1 with 5
  // discontinuities give 0x00010005.
  KtNat32 word = KtNat32(c->flags) << 16 | c->count;
  status |= KiSurfaceWriteObject(kNat32Object, &word, stream);
  status |= kv_sf_write_doubles(stream, c->count, c->discs);
  return status | k->calls.write(c->data, stream);
}

// A curve is read whole or not at all: an unknown class, a failed value,
// a count past the limit or a value that is not finite gives null.
KtSurfaceCurve *KvSurfCurveRead(void *stream) noexcept {
  char *name = nullptr;
  // A failed read may still have made the string.
  if (KI_FAILED(KiSurfaceReadObject(kStringObject, &name, stream)) || !name) {
    KiDeallocate(name);
    return nullptr;
  }
  KtSurfaceCurveClass *k = KvEvalSurfCurveLookup(name);
  // The string is needed only for the lookup and is released before the result is tested, so an
  // unknown class does not leak it.
  KiDeallocate(name);
  if (!k) return nullptr;
  KtSurfaceCurve *c = new_curve();
  if (!c) return nullptr;
  c->curve_class = k;
  KtNat32 word = 0;
  KtStatus status = KiSurfaceReadObject(kDoubleObject, &c->start, stream);
  status |= KiSurfaceReadObject(kDoubleObject, &c->finish, stream);
  status |= KiSurfaceReadObject(kNat32Object, &word, stream);
  // The array goes straight into the curve, so the destroy call on the failure path releases it as
  // well.
  if (!KI_FAILED(status)) status |= kv_sf_read_doubles(stream, word & 0xFFFFu, &c->discs);
  // The flags are checked at full width before they are narrowed to 8 bits, otherwise stray high
  // bits would vanish unnoticed.
  if (!KI_FAILED(status) && (word >> 16) > (kKvScClosed | kKvScLinear)) status |= KI_STATUS_FAIL;
  if (KI_FAILED(status)) {
    // The class data has not been read yet, so the class's destroy call-back does not run here.
    KvSurfCurveDestroy(c);
    return nullptr;
  }
  c->count = KtNat16(word & 0xFFFFu);
  c->flags = KtNat8(word >> 16);
  // Class data is read last, once the common values have passed. Without a read call-back the data
  // stays null, and the class's other call-backs are then given that null. The curve comes back
  // with no surface bound.
  c->data = k->calls.read ? k->calls.read(stream) : nullptr;
  return c;
}
