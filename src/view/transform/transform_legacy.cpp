/*
** Transforms in the legacy object stream: object type 0xF0001, version 2,
** a type word (the flags and the class kind) followed by the class's own
** data: the forward matrix, the class name of a procedural transform, or
** one reference per list element and a null reference.
**
** Reading trusts nothing stored but the data: the classification is
** recomputed from the matrix (only flag 0x2000 comes from the file), a
** transform whose class data cannot be read becomes the identity with a
** diagnostic, and a list may not hold a transform still being read (no
** cycles). The object modules are reached through their call-backs, bound
** at module update while they are initialised. One stream is read or
** written at a time (the object stream's own rule).
*/
#include <cstring>

#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/iomgr_ids.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/object_io_types.h"
#include "ki/status.h"
#include "view/transform/transform_private.h"

namespace {

constexpr KtNat32 kVersion = 2;
constexpr KtNat32 kReference = KI_DATA_OBJECT_BY_REFERENCE | KI_OBJECT_TRANSFORM;
constexpr int kDeepestList = 64;  // lists inside lists being read at once

using DataIo = KtStatus (*)(KtNat32 type_word, void *object, _KtStream *stream) noexcept;
using Declare = KtStatus (*)(KtNat32, KtNat32, KtDataObjectInterfaceEncoder, KtDataObjectInterfaceDecoder,
                             KtDataObjectAllocator, KtDataObjectDeallocator) noexcept;
using SetFunc = KtStatus (*)(KtNat32, KtNat32, void *) noexcept;

// Transforms whose read is under way on this thread: a list may not take one.
thread_local KtTransform t_reading[kDeepestList];
thread_local int t_depth = 0;

KtStatus put(KtNat32 type_word, void *object, _KtStream *s) noexcept {
  auto f = reinterpret_cast<DataIo>(kv_xf_variables()->data_write);
  return f ? f(type_word, object, s) : KI_STATUS_FAIL;
}
KtStatus get(KtNat32 type_word, void *destination, _KtStream *s) noexcept {
  auto f = reinterpret_cast<DataIo>(kv_xf_variables()->data_read);
  return f ? f(type_word, destination, s) : KI_STATUS_FAIL;
}

bool being_read(KtTransform t) noexcept { return kv_xf_being_read(t); }

// ---- class data ----

KtStatus linear_write(KtTransform t, void *stream) noexcept {
  return put(KI_DATA_OBJECT_MATRIX, static_cast<KvLinearData *>(t->data)->forward, static_cast<_KtStream *>(stream));
}

KtStatus list_write(KtTransform t, void *stream) noexcept {
  auto *s = static_cast<_KtStream *>(stream);
  KtStatus status = KI_STATUS_OK;
  for (auto *n = static_cast<KvListNode *>(t->data); n; n = n->next) status |= put(kReference, &n->element, s);
  KtTransform none = nullptr;
  return status | put(kReference, &none, s);
}

KtStatus procedural_write(KtTransform t, void *stream) noexcept {
  auto *s = static_cast<_KtStream *>(stream);
  const char *name = t->klass->name;
  const KtStatus status = put(KI_DATA_OBJECT_STRING, &name, s);
  if (KI_FAILED(status)) return status;
  const auto *c = reinterpret_cast<const KvProceduralClass *>(t->klass);
  const auto *r = static_cast<const KvProceduralData *>(t->data);
  return c->user_write && r ? status | c->user_write(r->user_data, s) : status;
}

// Each reader answers the stream's status; unusable data that the stream
// read well (a matrix without an inverse to trust, an unknown class, a
// cycle) answers kUnusable instead, and the transform stays the identity.
constexpr KtStatus kUnusable = KI_STATUS_INVALID;

// The matrix into a new linear data block, classified by analysis.
KtStatus linear_read(KtTransform t, _KtStream *s, KtNat16 carried) noexcept {
  KtMatrix m{};
  const KtStatus status = get(KI_DATA_OBJECT_MATRIX, m, s);
  if (KI_FAILED(status)) return status;
  for (double x : m)
    if (x != x || x - x != 0) return kUnusable;
  KtNat16 flags = 0;
  KvLinearData *d = kv_xf_linear_data(m, &flags);
  if (!d) return KI_STATUS_NO_MEMORY;
  if ((flags & KV_XF_CLASSIFICATION) == 0) {  // the identity matrix: no data needed
    KiFreeListDeallocate(kv_xf_variables()->linear_list, d);
    t->flags = carried;
    return status;
  }
  t->klass = &kv_xf_variables()->linear_class;
  t->data = d;
  t->flags = static_cast<KtNat16>(flags | carried);
  return status;
}

// References until a null one. Nothing read, or a failure, gives no data;
// a warning ends the list after the element it came with. An element that
// is still being read (this list or one around it) would make a cycle.
KtStatus list_read(KtTransform t, _KtStream *s, KtNat16 carried) noexcept {
  KvListNode *head = nullptr, **tail = &head;
  KtNat16 flags = 0;
  KtStatus status = KI_STATUS_OK;
  for (;;) {
    KtTransform e = nullptr;
    const KtStatus r = get(kReference, &e, s);
    if ((r & KI_STATUS_FAIL) || (e && (e == t || being_read(e)))) {
      if (e) KvDeallocateTransform(e);
      kv_xf_list_destroy_chain(head);
      return (r & KI_STATUS_FAIL) ? r : kUnusable;
    }
    if (!e) {
      if (!head) return kUnusable;
      break;
    }
    status |= r;
    auto *n = static_cast<KvListNode *>(KiFreeListAllocate(kv_xf_variables()->node_list));
    if (!n) {
      KvDeallocateTransform(e);
      kv_xf_list_destroy_chain(head);
      return KI_STATUS_NO_MEMORY;
    }
    n->element = e;
    n->next = nullptr;
    *tail = n;
    tail = &n->next;
    const auto f = static_cast<KtNat16>(e->flags & ~KV_XF_RELEASED);
    flags = n == head ? f : KvTransformConcatenateFlags(flags, f);
    if (r != KI_STATUS_OK) break;
  }
  t->klass = &kv_xf_variables()->list_class;
  t->data = head;
  t->flags = static_cast<KtNat16>((flags & ~KV_XF_CARRIED) | carried);
  return status;
}

KtStatus procedural_read(KtTransform t, _KtStream *s, KtNat16 carried) noexcept {
  char *name = nullptr;
  const KtStatus status = get(KI_DATA_OBJECT_STRING, &name, s);
  KvProceduralClass *c = !KI_FAILED(status) && name ? kv_xf_find_class(name) : nullptr;
  KiDeallocate(name);
  if (KI_FAILED(status)) return status;
  if (!c) return kUnusable;  // no class of that name here
  void *user = c->user_read ? c->user_read(s) : nullptr;
  if (c->user_read && !user) return kUnusable;  // as for a copy: no user data is a failure
  KvProceduralData *r = kv_xf_procedural_record(user);
  if (!r) {
    if (user && c->user_destroy) c->user_destroy(user);
    return KI_STATUS_NO_MEMORY;
  }
  t->klass = &c->base;
  t->data = r;
  t->flags = carried;
  return status;
}

// ---- the object type ----

KtStatus encode(void *object, _KtStream *s) noexcept {
  auto t = static_cast<KtTransform>(object);
  if (!t || !kv_xf_variables()) return KI_STATUS_FAIL;
  KtNat32 word = KiTransformGetType(t);
  KtStatus status = put(KI_DATA_OBJECT_NAT32, &word, s);
  if (KI_FAILED(status)) return status;
  switch (t->klass->kind) {
    case KV_XF_KIND_LINEAR: return status | linear_write(t, s);
    case KV_XF_KIND_LIST: return status | list_write(t, s);
    case KV_XF_KIND_PROCEDURAL: return status | procedural_write(t, s);
    default: return status;
  }
}

KtStatus decode(void *destination, _KtStream *s) noexcept {
  auto t = static_cast<KtTransform>(destination);
  if (!t || !kv_xf_variables()) return KI_STATUS_FAIL;
  KtNat32 word = 0;
  KtStatus status = get(KI_DATA_OBJECT_NAT32, &word, s);
  if (KI_FAILED(status)) return status;
  KvIdentityTransformation(t);  // whatever it held gives way to what was stored
  const KtNat32 kind = word & 3u;
  const auto carried = static_cast<KtNat16>(word & KV_XF_CARRIED);
  if (kind == KV_XF_KIND_IDENTITY) {
    t->flags = static_cast<KtNat16>((t->flags & KV_XF_RELEASED) | carried);
    return status;
  }
  if (!kv_xf_reading_enter(t)) {
    kv_xf_without_class_data(t, kind);
    return status;
  }
  const KtNat16 released = t->flags & KV_XF_RELEASED;
  KtStatus r = kind == KV_XF_KIND_LINEAR ? linear_read(t, s, carried)
               : kind == KV_XF_KIND_LIST ? list_read(t, s, carried)
                                         : procedural_read(t, s, carried);
  kv_xf_reading_leave(t);
  t->flags |= released;
  if (!KI_FAILED(r)) return status | r;
  kv_xf_without_class_data(t, kind);
  return r == kUnusable ? status : r;
}

void *allocate(KtNat32) noexcept { return KvAllocateTransform(); }
void deallocate(void *t) noexcept { KvDeallocateTransform(static_cast<KtTransform>(t)); }
void *reference(void *t) noexcept {
  if (t) ++static_cast<KtTransform>(t)->use_count;
  return t;
}

bool initialised(KtNat32 module) noexcept { return KiModuleIsInitialised(module, 0) == KI_STATUS_OK; }

}  // namespace

bool kv_xf_reading_enter(KtTransform t) noexcept {
  if (t_depth == kDeepestList) return false;
  t_reading[t_depth++] = t;
  return true;
}

void kv_xf_reading_leave(KtTransform t) noexcept {
  for (int i = t_depth - 1; i >= 0; --i)  // an aborted read may leave out inner ones
    if (t_reading[i] == t) {
      t_depth = i;
      return;
    }
}

bool kv_xf_being_read(KtTransform t) noexcept {
  for (int i = 0; i < t_depth; ++i)
    if (t_reading[i] == t) return true;
  return false;
}

KtStatus kv_xf_stream_put(KtNat32 type_word, void *object, void *stream) noexcept {
  return kv_xf_variables() ? put(type_word, object, static_cast<_KtStream *>(stream)) : KI_STATUS_FAIL;
}
KtStatus kv_xf_stream_get(KtNat32 type_word, void *destination, void *stream) noexcept {
  return kv_xf_variables() ? get(type_word, destination, static_cast<_KtStream *>(stream)) : KI_STATUS_FAIL;
}

void kv_xf_without_class_data(KtTransform t, KtNat32 kind) noexcept {
  KvIdentityTransformation(t);
  KiDiagnosticBegin(KI_STATUS_WARNING, KV_XF_MSG_NO_CLASS_DATA, KI_MODULE_TRANSFORM);
  KiDiagnosticNat32(kind);
  KiDiagnosticEnd();
}

KtStatus kv_xf_legacy_update(KvTransformVariables *v) noexcept {
  const bool present = initialised(KI_MODULE_OBJECT);
  if (v->data_write && !present) {
    v->data_write = v->data_read = nullptr;
    return KI_STATUS_OK;
  }
  if (v->data_write || !present) return KI_STATUS_OK;
  auto declare = reinterpret_cast<Declare>(KiCallBackGet(KI_CALL_BACK_IOMGR_OBJECT_DECLARE));
  auto set_func = reinterpret_cast<SetFunc>(KiCallBackGet(KI_CALL_BACK_IOMGR_OBJECT_SET_FUNC));
  if (!declare) return KI_STATUS_OK;
  KtStatus s = declare(KI_OBJECT_TRANSFORM, kVersion, encode, decode, allocate, deallocate);
  if (KI_FAILED(s) && set_func) {  // the registry outlives the module: the type is left from a start before
    s = set_func(KI_OBJECT_TRANSFORM, KI_OBJECT_FUNCTION_ENCODER, reinterpret_cast<void *>(encode)) |
        set_func(KI_OBJECT_TRANSFORM, KI_OBJECT_FUNCTION_DECODER, reinterpret_cast<void *>(decode)) |
        set_func(KI_OBJECT_TRANSFORM, KI_OBJECT_FUNCTION_ALLOCATOR, reinterpret_cast<void *>(allocate)) |
        set_func(KI_OBJECT_TRANSFORM, KI_OBJECT_FUNCTION_DEALLOCATOR, reinterpret_cast<void *>(deallocate));
  }
  if (!KI_FAILED(s) && set_func)
    s |= set_func(KI_OBJECT_TRANSFORM, KI_OBJECT_FUNCTION_REF_GENERATOR, reinterpret_cast<void *>(reference));
  if (KI_FAILED(s)) return s;
  v->data_write = KiCallBackGet(KI_CALL_BACK_OBJECT_DATA_WRITE);
  v->data_read = KiCallBackGet(KI_CALL_BACK_OBJECT_DATA_READ);
  return KI_STATUS_OK;
}
