/*
** Transform records and their life cycle: allocation, copies, use counts,
** the identity class, the type word, update, inversion, matrix read-out
** and concatenation. A record's behaviour comes from its class; this file
** only dispatches. Creating, concatenating and destroying transforms is
** confined to one thread at a time.
*/
#include <cstring>

#include "ki/control.h"
#include "ki/status.h"
#include "view/transform/transform_private.h"

namespace {

// Stands in for the hooks a class does not supply, so the dispatchers can call through klass
// without testing for null.
KtStatus nothing(KtTransform) noexcept { return KI_STATUS_OK; }
// Hands back the same pointer, which suits a class without data of its own. A class that owns its
// data must replace this, or two records would destroy one block.
void *identity_copy(KtTransform t) noexcept { return t->data; }
KtStatus no_matrix(KtTransform, double **, double **) noexcept { return KI_STATUS_ERROR_BAD_ARGUMENT; }
// A constant version, the same 1 that KiTransformUpdate reports for the identity.
KtStatus version_one(KtTransform, KtNat32 *version) noexcept {
  if (version) *version = 1;
  return KI_STATUS_OK;
}

}  // namespace

// Gives a class record working defaults; a class then overwrites the hooks it implements. It must
// run first, since it wipes the record.
void kv_xf_class_init(KtTransformClass &c, const char *name, KtInt32 kind) noexcept {
  std::memset(&c, 0, sizeof c);
  // The last byte stays zero from the memset, so a name that is too long is cut but still
  // terminated.
  std::strncpy(c.name, name, sizeof c.name - 1);
  c.destroy = c.invert = c.initialise = c.terminate = c.debug = nothing;
  c.copy = identity_copy;
  c.get_matrix = no_matrix;
  c.update = version_one;
  c.kind = kind;
  // Minus one means no archive element: transform_write then writes no child for the class data.
  c.archive_tag = -1;
}

// A new record is the identity with one use, owned by the caller. Null means that the module has
// no variables or the list gave no record.
KtTransform KvAllocateTransform() noexcept {
  KvTransformVariables *v = kv_xf_variables();
  if (!v) return nullptr;
  auto *t = static_cast<KtTransform>(KiFreeListAllocate(v->transform_list));
  if (!t) return nullptr;
  t->klass = &v->identity_class;
  t->data = nullptr;
  t->use_count = 1;
  t->flags = 0;
  t->unknown_data = nullptr;
  return t;
}

// The copy starts with a use count of one and without the original's unknown data.
KtTransform KvCopyTransform(KtTransform t) noexcept {
  KtTransform c = KvAllocateTransform();
  if (!c) return nullptr;
  c->klass = t->klass;
  // The copy has an owner of its own, who must still be able to destroy it.
  c->flags = static_cast<KtNat16>(t->flags & ~KV_XF_RELEASED);
  c->data = t->klass->copy(t);
  if (t->data && !c->data) {  // no class lives without its data
    // Straight back to the list: going through KvDeallocateTransform would run the class's destroy
    // on null data.
    KiFreeListDeallocate(kv_xf_variables()->transform_list, c);
    return nullptr;
  }
  return c;
}

// Gives up one use; the record goes with the last one.
KtStatus KvDeallocateTransform(KtTransform t) noexcept {
  if (!t) return KI_STATUS_OK;
  if (--t->use_count > 0) return KI_STATUS_OK;
  kv_xf_drop_unknown(t);
  const KtStatus s = t->klass->destroy(t);
  // The record is returned even when destroy fails, and the two statuses are merged so the failure
  // still shows.
  return s | KiFreeListDeallocate(kv_xf_variables()->transform_list, t);
}

KtStatus KvIdentityTransformation(KtTransform t) noexcept {
  const KtStatus s = t->klass->destroy(t);
  if (KI_FAILED(s)) return s;
  t->klass = &kv_xf_variables()->identity_class;
  t->data = nullptr;
  // Keeps the released bit alone: a record that outlives its owner's destroy must go on refusing a
  // second one.
  t->flags &= KV_XF_RELEASED;
  return s;
}

// Flags of a product. One reflective factor leaves it reflective, two give 1 ^ 1 = 0. The larger
// classification wins, which relies on their numeric order. The released bit is not carried, so
// callers add it back.
KtNat16 KvTransformConcatenateFlags(KtNat16 a, KtNat16 b) noexcept {
  const KtNat16 kept = (a | b) & (KV_XF_UPDATE_FAILED | KV_XF_CARRIED);
  const KtNat16 reflect = (a ^ b) & KV_XF_REFLECTIVE;  // two reflections cancel
  const KtNat16 ca = a & KV_XF_CLASSIFICATION, cb = b & KV_XF_CLASSIFICATION;
  return static_cast<KtNat16>(kept | reflect | (ca > cb ? ca : cb));
}

KtStatus KvConcatenateTransforms(KtTransform a, KtTransform b) noexcept {
  if (!b || b->klass->kind == KV_XF_KIND_IDENTITY) return KI_STATUS_OK;
  const KtNat16 released = a->flags & KV_XF_RELEASED;
  kv_xf_bounds_reset();
  if (a->klass->kind == KV_XF_KIND_IDENTITY) {
    // Copied before a is touched, so running out of memory costs nothing.
    void *data = b->klass->copy(b);
    if (b->data && !data) return KI_STATUS_NO_MEMORY;  // a stays the identity
    a->klass->destroy(a);
    a->klass = b->klass;
    a->data = data;
    a->flags = static_cast<KtNat16>((b->flags & ~KV_XF_RELEASED) | released);
    return KI_STATUS_OK;
  }
  // Worked out from both operands before the data changes, and stored only on success.
  const KtNat16 f = static_cast<KtNat16>(KvTransformConcatenateFlags(a->flags, b->flags) | released);
  KtStatus s;
  // Two matrices fold into one; a pair with another kind in it becomes a list.
  if (a->klass->kind == KV_XF_KIND_LINEAR && b->klass->kind == KV_XF_KIND_LINEAR)
    s = KvLinearTransformConcatenate(static_cast<KvLinearData *>(a->data), static_cast<KvLinearData *>(b->data));
  else
    s = KvTransformListConcatenate(a, b);
  if (!KI_FAILED(s)) a->flags = f;
  return s;
}

extern "C" KtTransform KiTransformCreate(void) noexcept { return KvAllocateTransform(); }

extern "C" KtTransform KiTransformCopy(KtTransform transform) noexcept {
  return transform && kv_xf_variables() ? KvCopyTransform(transform) : nullptr;
}

extern "C" KtStatus KiTransformDestroy(KtTransform transform) noexcept {
  // The owner may destroy once. With two uses the first call leaves one use and the released bit;
  // a second call is refused and the count stays at one.
  if (!transform || !kv_xf_variables() || (transform->flags & KV_XF_RELEASED)) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // Set before the use is given up, because the record may be gone afterwards.
  transform->flags |= KV_XF_RELEASED;
  return KvDeallocateTransform(transform);
}

// The cell holds one use of what it points to. Assigning null clears it.
extern "C" KtStatus KiTransformAssign(KtTransform *cell, KtTransform transform) noexcept {
  if (!cell) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (*cell == transform) return KI_STATUS_OK;
  if (transform) ++transform->use_count;  // before the old one goes: it may hold the new one
  KtTransform old = *cell;
  *cell = transform;
  if (old) KvDeallocateTransform(old);
  return KI_STATUS_OK;
}

extern "C" KtStatus KiTransformReset(KtTransform transform) noexcept {
  if (transform && kv_xf_variables() && transform->klass->kind != KV_XF_KIND_IDENTITY)
    KvIdentityTransformation(transform);  // a failing destroy leaves it as it was
  return KI_STATUS_OK;
}

extern "C" KtNat32 KiTransformGetType(KtTransform transform) noexcept {
  if (!transform || transform->klass->kind == KV_XF_KIND_IDENTITY) return 0;
  // The low two bits carry the class kind, the rest the flags. transform_write stores this word
  // and transform_pop splits it again.
  return (transform->flags & ~KV_XF_RELEASED) | static_cast<KtNat32>(transform->klass->kind & 3);
}

extern "C" KtStatus KiTransformSetType(KtTransform, KtNat32) noexcept { return KI_STATUS_ERROR_BAD_ARGUMENT; }

extern "C" KtNat32 KiTransformUpdate(KtTransform transform) noexcept {
  if (!transform || transform->klass->kind == KV_XF_KIND_IDENTITY) return 1;
  KtNat32 version = 0;
  // Zero is the failure answer. Other statuses pass through with whatever version the class set.
  if (transform->klass->update(transform, &version) == KI_STATUS_FAIL) {
    transform->flags |= KV_XF_UPDATE_FAILED;
    return 0;
  }
  return version;
}

extern "C" KtStatus KiTransformInvert(KtTransform transform) noexcept {
  if (!transform || transform->klass->kind == KV_XF_KIND_IDENTITY) return KI_STATUS_OK;
  return transform->klass->invert(transform);
}

extern "C" KtStatus KiTransformGetMatrix(KtTransform transform, KtMatrix matrix) noexcept {
  if (!matrix) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (!transform || transform->klass->kind == KV_XF_KIND_IDENTITY) return KiMatrixSetIdentity(matrix);
  double *forward = nullptr;
  const KtStatus s = transform->klass->get_matrix(transform, &forward, nullptr);
  if (KI_FAILED(s)) return s;
  if (!forward) return KI_STATUS_ERROR_BAD_ARGUMENT;
  return KiMatrixAssign(matrix, forward);
}

extern "C" KtStatus KiTransformConcatenate(KtTransform transform, KtTransform second) noexcept {
  // A missing second counts as the identity, so this succeeds even when the first is null too.
  if (!second) return KI_STATUS_OK;
  if (!transform || !kv_xf_variables()) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtStatus s = KvConcatenateTransforms(transform, second);
  // Brings the new matrix's derived state up to date at once; the version and the status of this
  // update are dropped.
  if (!KI_FAILED(s) && transform->klass->kind == KV_XF_KIND_LINEAR) {
    KtNat32 version;
    transform->klass->update(transform, &version);
  }
  return s;
}
