/*
** Per-primitive NPR settings: a small record attached to a primitive as
** the "data" property, holding each value the primitive has set (a mask
** says which); every other value follows the module's control. The
** "prim" property marks the user's primitive that expanded geometry came
** from (edge collection writes it). Records come from the heap, not a
** module free list: the geometry module, which outlives this one,
** destroys primitives and with them their records.
*/
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "ki/geometry_ids.h"
#include "ki/memory.h"
#include "render/npr/np_private.h"

namespace {

// A field means something only while its bit in the mask is set, so a zeroed record behaves like
// no record at all. The record is duplicated with a plain memory copy, so a field that owns
// something would need its own handling there.
struct KtNPRPrimData {
  KtNat32 set_mask;
  // Uses the same bit positions as the module's switches, which lets one getter read either word
  // with the same mask.
  KtNat32 switches;
  KtMaterial material;
  KtFloat near_z, near_size, far_z, far_size, silhouette_mul, sketchy_thin, wobble_interval;
  KtFloat noise1_amplitude, noise1_scale, noise2_amplitude, noise2_scale, wobble_random;
  KtNat32 edge_group;
};

void *const kNull = nullptr;  // what a primitive without the property answers

// A property cell holds the address of a value, not the value. The default is therefore the
// address of a shared null pointer, which readers dereference to null and must not write through.
KtStatus null_default(KtPrim, KtData *cell) noexcept {
  cell->type = KI_TYPE_GENERIC_PTR;
  cell->value.ptr = const_cast<void **>(&kNull);
  return 0;
}

// The id comes from the call's own kind and index, so a primitive
// destroyed after the module has ended still frees its record.
void **slot_in(KtPrim prim, void *record, KtNat32 kind_index, KtNat32 index) noexcept {
  // The kind, counted from one, sits above the low eight bits that hold the index: kind 2 with
  // index 5 gives 0x305.
  const KtNat32 id = ((kind_index + 1) << 8) | index;
  const KtInt32 at = prim ? KiContentsFindOffset(KiPrimitiveGetContents(prim), id) : -1;
  // A negative offset means the primitive does not carry the property, and callers then have no
  // slot to touch.
  return at >= 0 && record ? reinterpret_cast<void **>(static_cast<char *>(record) + at) : nullptr;
}

// Looks the record up without creating one, so getters do not allocate. Null covers a module that
// is not running, a null primitive, a failed lookup and the default value alike.
KtNPRPrimData *data_of(KtPrim prim) noexcept {
  const kv_np_vars_t *v = kv_np_vars();
  if (!v || !prim) return nullptr;
  KtData cell{};
  if (KiPrimitiveGetProperty(prim, v->data_prop, &cell) != 0 || !cell.value.ptr) return nullptr;
  return *static_cast<KtNPRPrimData **>(cell.value.ptr);
}

// The primitive's record, made and attached when it has none.
KtNPRPrimData *own_data(KtPrim prim) noexcept {
  kv_np_vars_t *v = kv_np_vars();
  if (!v || !prim) return nullptr;
  if (KtNPRPrimData *d = data_of(prim)) return d;
  auto *d = static_cast<KtNPRPrimData *>(KiAllocate(sizeof(KtNPRPrimData)));
  if (!d) return nullptr;
  // Zero in the mask marks each value as unset, so attaching a record changes no setting until a
  // setter runs.
  std::memset(d, 0, sizeof *d);
  KtData cell{};
  cell.type = KI_TYPE_GENERIC_PTR;
  cell.value.ptr = &d;  // the cell addresses the value
  // The record is read back to make sure that it is really the one attached. If not, no primitive
  // owns it and it is freed here.
  if (KiPrimitiveSetProperty(prim, v->data_prop, &cell) != 0 || data_of(prim) != d) {
    KiDeallocate(d);
    return nullptr;
  }
  return d;
}

// The slot is cleared after the free so that the old address cannot be read from it again.
KtStatus destroy_data(KtPrim prim, void *record, KtNat32 kind_index, KtNat32 index) noexcept {
  if (void **slot = slot_in(prim, record, kind_index, index)) {
    KiDeallocate(*slot);
    *slot = nullptr;
  }
  return 0;
}

// Each primitive frees its own record when destroyed, so a copied primitive needs a separate
// record; a shared one would be freed twice.
KtStatus copy_data(KtPrim source, KtPrim target, KtPrim, KtPrim, void *source_record, void *target_record,
                   KtInt32 source_offset, KtInt32 target_offset) noexcept {
  // A negative offset means that side does not carry the property, which leaves nothing to copy
  // and is no error.
  if (!source_record || !target_record || source_offset < 0 || target_offset < 0) return 0;
  (void)source, (void)target;
  auto *from = *reinterpret_cast<KtNPRPrimData **>(static_cast<char *>(source_record) + source_offset);
  auto **to = reinterpret_cast<KtNPRPrimData **>(static_cast<char *>(target_record) + target_offset);
  if (!from) {
    // The source follows the module in everything. Clearing the mask makes the target do the same
    // while its record stays attached.
    if (*to) (*to)->set_mask = 0;
    return 0;
  }
  // The copy's slot may still hold the source's address: it gets its own.
  auto *d = static_cast<KtNPRPrimData *>(KiAllocate(sizeof(KtNPRPrimData)));
  if (d) std::memcpy(d, from, sizeof *d);
  *to = d;  // a failure leaves the copy without a record
  return 0;
}

using F = KtFloat KtNPRPrimData::*;
using D = KtFloat kv_np_vars_t::*;

// The bit, the record field and the module field are template arguments, so each public getter is
// one instantiation. The primitive's own value wins, then the module's control, then zero when the
// module is not running.
template <KtNat32 bit, F own, D fallback>
KtFloat get_float(KtPrim prim) noexcept {
  const kv_np_vars_t *v = kv_np_vars();
  const KtNPRPrimData *d = data_of(prim);
  if (d && (d->set_mask & bit)) return d->*own;
  return v ? v->*fallback : 0.0f;
}
// Makes the record on first use. If that fails nothing has changed, and the primitive goes on
// following the module.
template <KtNat32 bit, F own>
KtStatus set_float(KtPrim prim, KtFloat value) noexcept {
  KtNPRPrimData *d = own_data(prim);
  if (!d) return KI_STATUS_FAIL;
  d->set_mask |= bit;
  d->*own = value;
  return 0;
}
// The answer is the switch's bit in place, not necessarily 1, so callers should test it for
// nonzero.
template <KtNat32 bit, KtNat32 sw>
KtNat32 get_switch(KtPrim prim) noexcept {
  const kv_np_vars_t *v = kv_np_vars();
  const KtNPRPrimData *d = data_of(prim);
  if (d && (d->set_mask & bit)) return d->switches & sw;
  return v ? v->switches & sw : 0;
}
// The mask bit is set for off as well as on. An explicit off therefore overrides a module control
// that is on, which a cleared switch bit alone could not express.
template <KtNat32 bit, KtNat32 sw>
KtStatus set_switch(KtPrim prim, KtNat32 on) noexcept {
  KtNPRPrimData *d = own_data(prim);
  if (!d) return KI_STATUS_FAIL;
  d->set_mask |= bit;
  d->switches = on ? d->switches | sw : d->switches & ~sw;
  return 0;
}
// Either output may be null when the caller wants one value. Amplitude and scale share a bit, so
// both come from the record or both from the module.
template <KtNat32 bit, F amplitude, F scale, D def_amplitude, D def_scale>
KtStatus get_noise(KtPrim prim, KtFloat *a, KtFloat *s) noexcept {
  const kv_np_vars_t *v = kv_np_vars();
  const KtNPRPrimData *d = data_of(prim);
  const bool own = d && (d->set_mask & bit);
  if (a) *a = own ? d->*amplitude : v ? v->*def_amplitude : 0.0f;
  if (s) *s = own ? d->*scale : v ? v->*def_scale : 0.0f;
  return 0;
}
// Both values are stored under the one bit, so a primitive cannot own an amplitude while following
// the module's scale.
template <KtNat32 bit, F amplitude, F scale>
KtStatus set_noise(KtPrim prim, KtFloat a, KtFloat s) noexcept {
  KtNPRPrimData *d = own_data(prim);
  if (!d) return KI_STATUS_FAIL;
  d->set_mask |= bit;
  d->*amplitude = a, d->*scale = s;
  return 0;
}

using P = KtNPRPrimData;
using M = kv_np_vars_t;

}  // namespace

// Both properties must still be known for the answer to be true. The numbers are the ones the
// declared names end in, so the two functions must change together.
bool kv_np_properties_kept() noexcept {
  return KiPropertyEnquire(317, nullptr, nullptr, nullptr, nullptr) == KI_STATUS_OK &&
         KiPropertyEnquire(318, nullptr, nullptr, nullptr, nullptr) == KI_STATUS_OK;
}

KtStatus kv_np_declare_properties(kv_np_vars_t &v) noexcept {
  char name[32];
  // The finished name is "kinpr:data:317", well inside the 32 bytes. The buffer is reused for the
  // second name once the first declaration has returned.
  std::snprintf(name, sizeof name, "kinpr:%s:%d", "data", 317);
  v.data_prop = KiPrimitiveDeclareProperty(name, KI_TYPE_GENERIC_PTR, 1);
  std::snprintf(name, sizeof name, "kinpr:%s:%d", "prim", 318);
  v.prim_prop = KiPrimitiveDeclareProperty(name, KI_TYPE_GENERIC_PTR, 1);
  if (!v.data_prop || !v.prim_prop) return KI_STATUS_FAIL;
  // Statuses are gathered with OR, so all four callbacks are attempted and any failure is reported
  // at the end.
  KtStatus s = KiPropertySetCallBack(v.data_prop, KI_PROPERTY_SLOT_DEFAULT, reinterpret_cast<KtFunc>(&null_default));
  s |= KiPropertySetCallBack(v.data_prop, KI_PROPERTY_SLOT_DESTROY, reinterpret_cast<KtFunc>(&destroy_data));
  s |= KiPropertySetCallBack(v.data_prop, KI_PROPERTY_SLOT_COPY, reinterpret_cast<KtFunc>(&copy_data));
  // This property gets a default but no destroy or copy callback: its value refers to another
  // primitive and is no record to be freed.
  s |= KiPropertySetCallBack(v.prim_prop, KI_PROPERTY_SLOT_DEFAULT, reinterpret_cast<KtFunc>(&null_default));
  return s ? KI_STATUS_FAIL : 0;
}

// The cell carries the address of the argument, following the rule that cells address values. A
// null source reads back like a primitive that was never marked.
void kv_np_set_source(KtPrim prim, KtPrim source) noexcept {
  const kv_np_vars_t *v = kv_np_vars();
  if (!v || !prim) return;
  KtData cell{};
  cell.type = KI_TYPE_GENERIC_PTR;
  cell.value.ptr = &source;
  KiPrimitiveSetProperty(prim, v->prim_prop, &cell);
}

// An unmarked primitive answers null through the shared default, so callers can tell the user's
// own geometry from expanded geometry.
KtPrim kv_np_get_source(KtPrim prim) noexcept {
  const kv_np_vars_t *v = kv_np_vars();
  if (!v || !prim) return nullptr;
  KtData cell{};
  if (KiPrimitiveGetProperty(prim, v->prim_prop, &cell) != 0 || !cell.value.ptr) return nullptr;
  return *static_cast<KtPrim *>(cell.value.ptr);
}

KtStatus KiPrimitiveSetNPREdgeMaterial(KtPrim prim, KtMaterial material) noexcept {
  KtNPRPrimData *d = own_data(prim);
  if (!d) return KI_STATUS_FAIL;
  // A null material clears the bit, which sends the primitive back to the module's material. The
  // numeric setters below have no such way back: whatever they store counts as set.
  d->set_mask = material ? d->set_mask | 0x1u : d->set_mask & ~0x1u;
  d->material = material;
  return 0;
}
KtMaterial KiPrimitiveGetNPREdgeMaterial(KtPrim prim) noexcept {
  const KtNPRPrimData *d = data_of(prim);
  // The module's material is asked for at each call, so a later change reaches the primitives that
  // have none of their own.
  return d && (d->set_mask & 0x1u) ? d->material : kv_np_get_material();
}

// In the accessors from here on, a setter and its getter must name the same bit and field, and no
// two settings may share a bit. A mismatch would still compile, but the stored value would be
// ignored or another setting marked as set.
KtStatus KiPrimitiveSetNPREdgeNearZ(KtPrim p, KtFloat x) noexcept { return set_float<0x2u, &P::near_z>(p, x); }
KtFloat KiPrimitiveGetNPREdgeNearZ(KtPrim p) noexcept { return get_float<0x2u, &P::near_z, &M::def_near_z>(p); }
KtStatus KiPrimitiveSetNPREdgeNearZSize(KtPrim p, KtFloat x) noexcept { return set_float<0x4u, &P::near_size>(p, x); }
KtFloat KiPrimitiveGetNPREdgeNearZSize(KtPrim p) noexcept {
  return get_float<0x4u, &P::near_size, &M::def_near_size>(p);
}
KtStatus KiPrimitiveSetNPREdgeFarZ(KtPrim p, KtFloat x) noexcept { return set_float<0x8u, &P::far_z>(p, x); }
KtFloat KiPrimitiveGetNPREdgeFarZ(KtPrim p) noexcept { return get_float<0x8u, &P::far_z, &M::def_far_z>(p); }
KtStatus KiPrimitiveSetNPREdgeFarZSize(KtPrim p, KtFloat x) noexcept { return set_float<0x10u, &P::far_size>(p, x); }
KtFloat KiPrimitiveGetNPREdgeFarZSize(KtPrim p) noexcept {
  return get_float<0x10u, &P::far_size, &M::def_far_size>(p);
}
// The factor is applied while a stroke is built, and only to edges flagged as silhouettes.
KtStatus KiPrimitiveSetNPREdgeSilhouetteMul(KtPrim p, KtFloat x) noexcept {
  return set_float<0x20u, &P::silhouette_mul>(p, x);
}
KtFloat KiPrimitiveGetNPREdgeSilhouetteMul(KtPrim p) noexcept {
  return get_float<0x20u, &P::silhouette_mul, &M::def_silhouette_mul>(p);
}
KtStatus KiPrimitiveSetNPREdgeSketchyFlag(KtPrim p, KtNat32 on) noexcept {
  return set_switch<0x40u, KI_NPR_SKETCHY>(p, on);
}
KtNat32 KiPrimitiveGetNPREdgeSketchyFlag(KtPrim p) noexcept { return get_switch<0x40u, KI_NPR_SKETCHY>(p); }
KtStatus KiPrimitiveSetNPREdgeSketchyThinMul(KtPrim p, KtFloat x) noexcept {
  return set_float<0x80u, &P::sketchy_thin>(p, x);
}
KtFloat KiPrimitiveGetNPREdgeSketchyThinMul(KtPrim p) noexcept {
  return get_float<0x80u, &P::sketchy_thin, &M::def_sketchy_thin>(p);
}
// This switch and the others share one word in the record, but each has its own mask bit, so
// setting one leaves the others following the module.
KtStatus KiPrimitiveSetNPREdgeEnabled(KtPrim p, KtNat32 on) noexcept {
  return set_switch<0x100u, KI_NPR_EDGES_ENABLED>(p, on);
}
KtNat32 KiPrimitiveGetNPREdgeEnabled(KtPrim p) noexcept { return get_switch<0x100u, KI_NPR_EDGES_ENABLED>(p); }
KtStatus KiPrimitiveSetNPRWobbleEnabled(KtPrim p, KtNat32 on) noexcept { return set_switch<0x200u, KI_NPR_WOBBLE>(p, on); }
KtNat32 KiPrimitiveGetNPRWobbleEnabled(KtPrim p) noexcept { return get_switch<0x200u, KI_NPR_WOBBLE>(p); }
// Measured in world units along the edge. An interval too small for the edge's length makes
// resampling keep the original points.
KtStatus KiPrimitiveSetNPRWobbleInterval(KtPrim p, KtFloat x) noexcept {
  return set_float<0x400u, &P::wobble_interval>(p, x);
}
KtFloat KiPrimitiveGetNPRWobbleInterval(KtPrim p) noexcept {
  return get_float<0x400u, &P::wobble_interval, &M::def_wobble_interval>(p);
}
// Feeds the first wobble pass, where noise sets both the angle and the size of the shift.
KtStatus KiPrimitiveSetNPRWobbleNoise1(KtPrim p, KtFloat a, KtFloat s) noexcept {
  return set_noise<0x800u, &P::noise1_amplitude, &P::noise1_scale>(p, a, s);
}
KtStatus KiPrimitiveGetNPRWobbleNoise1(KtPrim p, KtFloat *a, KtFloat *s) noexcept {
  return get_noise<0x800u, &P::noise1_amplitude, &P::noise1_scale, &M::def_noise1_amplitude, &M::def_noise1_scale>(
      p, a, s);
}
// Feeds the second wobble pass, which shifts points relative to the stroke's own direction.
KtStatus KiPrimitiveSetNPRWobbleNoise2(KtPrim p, KtFloat a, KtFloat s) noexcept {
  return set_noise<0x1000u, &P::noise2_amplitude, &P::noise2_scale>(p, a, s);
}
KtStatus KiPrimitiveGetNPRWobbleNoise2(KtPrim p, KtFloat *a, KtFloat *s) noexcept {
  return get_noise<0x1000u, &P::noise2_amplitude, &P::noise2_scale, &M::def_noise2_amplitude, &M::def_noise2_scale>(
      p, a, s);
}
// This is the full width of the jitter, centred on the point: each coordinate is shifted by a
// centred draw times this value.
KtStatus KiPrimitiveSetNPRWobbleRandom(KtPrim p, KtFloat x) noexcept {
  return set_float<0x2000u, &P::wobble_random>(p, x);
}
KtFloat KiPrimitiveGetNPRWobbleRandom(KtPrim p) noexcept {
  return get_float<0x2000u, &P::wobble_random, &M::def_wobble_random>(p);
}
// Chooses the space in which both the sampling grid and the noise are looked up, so the two stay
// consistent for a primitive.
KtStatus KiPrimitiveSetNPRWobbleUseObjCoors(KtPrim p, KtNat32 on) noexcept {
  return set_switch<0x4000u, KI_NPR_WOBBLE_OBJECT>(p, on);
}
KtNat32 KiPrimitiveGetNPRWobbleUseObjCoors(KtPrim p) noexcept { return get_switch<0x4000u, KI_NPR_WOBBLE_OBJECT>(p); }
// Written out because the shared setter handles floats and this is an integer. Group 0 can be set
// like any other, since the mask and not the value says whether it counts.
KtStatus KiPrimitiveSetNPREdgeGroup(KtPrim p, KtNat32 group) noexcept {
  KtNPRPrimData *d = own_data(p);
  if (!d) return KI_STATUS_FAIL;
  d->set_mask |= 0x8000u;
  d->edge_group = group;
  return 0;
}
KtNat32 KiPrimitiveGetNPREdgeGroup(KtPrim p) noexcept {
  const KtNPRPrimData *d = data_of(p);
  const kv_np_vars_t *v = kv_np_vars();
  return d && (d->set_mask & 0x8000u) ? d->edge_group : v ? v->def_edge_group : 0;
}
