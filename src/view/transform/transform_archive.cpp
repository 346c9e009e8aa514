/*
** Transforms in the tagged archive: "Transform" carries the type word (the
** flags and the class kind) in its "flags" attribute and the class data as
** one child, "TransformLinear" (a "Matrix" of the forward matrix) or
** "TransformList" (one "Transform" per element, in order). A transform
** that may be shared is written by reference.
**
** Reading trusts nothing stored but the data: the classification is
** recomputed from the matrix or the elements (only flag 0x2000 comes from
** the file), a transform without usable class data becomes the identity
** with a diagnostic, and a list may not hold a transform still being read.
** The archive module is reached through its call-backs, bound at module
** update while it is initialised. One archive is read at a time per thread.
*/
#include "ki/control.h"
#include "ki/iomgr_ids.h"
#include "ki/kva.h"
#include "ki/kva_ids.h"
#include "ki/kva_module.h"
#include "ki/kva_object_io.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/status.h"
#include "ki/kva_children.h"
#include "view/transform/transform_private.h"

namespace {

// The archive functions by slot, with their call-back ids and signatures.
enum Slot {
  // The value of a slot is its index both in kIds and in the archive array of the module
  // variables, so the three must keep one order. kSlots comes last and gives the count.
  kDeclare, kDeclareAttribute, kDestroyUnknown, kWriteStart, kWriteEnd, kReturn, kGetData, kSetData,
  kSubElements, kGetAttribute, kGetId, kGetPrev, kWrite, kMapToObject, kAttributeAdd, kSlots
};
constexpr KtNat32 kIds[kSlots] = {
    KI_CALL_BACK_KVA_INTERPRETER_DECLARE,   KI_CALL_BACK_KVA_INTERPRETER_DECLARE_ATTRIBUTE,
    KI_CALL_BACK_KVA_DESTROY_UNKNOWN_DATA,  KI_CALL_BACK_KVA_WRITE_START_ELEMENT,
    KI_CALL_BACK_KVA_WRITE_END_ELEMENT,     KI_CALL_BACK_KVA_READ_STACK_RETURN,
    KI_CALL_BACK_KVA_READ_STACK_GET_DATA,   KI_CALL_BACK_KVA_READ_STACK_SET_DATA,
    KI_CALL_BACK_KVA_READ_STACK_GET_SUB_ELEMENTS, KI_CALL_BACK_KVA_READ_STACK_GET_ATTRIBUTE,
    KI_CALL_BACK_KVA_READ_STACK_GET_ID,     KI_CALL_BACK_KVA_READ_STACK_GET_PREV,
    KI_CALL_BACK_KVA_INTERPRETER_WRITE,     KI_CALL_BACK_KVA_MAP_TAG2LOB,
    KI_CALL_BACK_KVA_ATTRIBUTE_ADD,
};
// A reminder for whoever adds a slot: it needs an id in kIds and a Sig below as well. A missing id
// would compile and be filled with zero, and two swapped ids would go unnoticed here.
static_assert(kSlots == 15);

// Maps a slot to the type of its archive function, taken from the declaration so that the cast in
// fn follows a changed signature. The general template has no body, so a slot without its own line
// fails to compile. The functions are named only inside decltype, which creates no link dependency
// on them.
template <Slot S> struct Sig;
template <> struct Sig<kDeclare> { using T = decltype(&KvKVAInterpreterDeclare); };
template <> struct Sig<kDeclareAttribute> { using T = decltype(&KvKVAInterpreterDeclareAttribute); };
template <> struct Sig<kDestroyUnknown> { using T = decltype(&KvKVADestroyUnknownData); };
template <> struct Sig<kWriteStart> { using T = decltype(&KvKVAWriteStartElement); };
template <> struct Sig<kWriteEnd> { using T = decltype(&KvKVAWriteEndElement); };
template <> struct Sig<kReturn> { using T = decltype(&KvKVAReadStackReturn); };
template <> struct Sig<kGetData> { using T = decltype(&KvKVAReadStackGetData); };
template <> struct Sig<kSetData> { using T = decltype(&KvKVAReadStackSetData); };
template <> struct Sig<kSubElements> { using T = decltype(&KvKVAReadStackGetSubElements); };
template <> struct Sig<kGetAttribute> { using T = decltype(&KvKVAReadStackGetAttribute); };
template <> struct Sig<kGetId> { using T = decltype(&KvKVAReadStackGetId); };
template <> struct Sig<kGetPrev> { using T = decltype(&KvKVAReadStackGetPrev); };
template <> struct Sig<kWrite> { using T = decltype(&KvKVAInterpreterWrite); };
template <> struct Sig<kMapToObject> { using T = decltype(&KvKVAMapTAG2LOB); };
template <> struct Sig<kAttributeAdd> { using T = decltype(&KvKVAAttributeAdd); };

// The bound function of a slot in its real type, or null while the module has no variables or the
// slot is unbound. Callers have to test the result before the call.
template <Slot S>
typename Sig<S>::T fn() noexcept {
  KvTransformVariables *v = kv_xf_variables();
  return v ? reinterpret_cast<typename Sig<S>::T>(v->archive[S]) : nullptr;
}

constexpr KtNat32 kFlags = 1, kName = 2;
constexpr KtNat32 kByReference = KI_KVA_TAG_AS_REFERENCE;

// The child records that still hold an object, in element order.
template <class Visit>
void each_child(KcTagStackElement *element, Visit visit) noexcept {
  auto children = fn<kSubElements>();
  kv_kva_each_child_in(children ? children(element) : nullptr, visit);
}

// The first child of the tag, taken over; null when there is none.
void *take_child(KcTagStackElement *element, KtNat32 tag) noexcept {
  void *object = nullptr;
  // Taking over means emptying the child record: with object and tag cleared, the archive no
  // longer holds the object and the caller must free it or pass it on.
  each_child(element, [&](KtKVAChild *child) {
    // The low 24 bits hold the tag proper, so flag bits above them, such as the by-reference mark,
    // do not spoil the match. Further children with the same tag stay in their records.
    if (object || (child->tag & 0xFFFFFFu) != tag) return;
    object = child->object;
    child->object = nullptr;
    child->tag = KI_KVA_TAG_NONE;
  });
  return object;
}

KtTransform element_transform(KcTagStackElement *element) noexcept {
  auto get = fn<kGetData>();
  return get ? static_cast<KtTransform>(get(element)) : nullptr;
}

// ---- "Transform" ----

KtStatus transform_push(KcTagStackElement *element) noexcept {
  // The transform exists from the start tag on, as an identity, so that it can be recognised while
  // its children are read. transform_pop fills it in.
  KtTransform t = KvAllocateTransform();
  if (!t) return KI_STATUS_NO_MEMORY;
  auto set = fn<kSetData>();
  const KtStatus s = set ? set(element, t) : KI_STATUS_FAIL;
  if (KI_FAILED(s)) {
    KvDeallocateTransform(t);
    return s;
  }
  // Entered only once the element holds the transform, so that transform_pop finds it there and
  // makes the matching leave.
  kv_xf_reading_enter(t);  // too deep: its lists are still checked against the rest
  return s;
}

// The class data of the stored kind, classified afresh; false without it.
bool adopt(KtTransform t, KtNat32 kind, void *data, KtNat16 carried) noexcept {
  // Takes ownership of data in either outcome: it is kept in t, given back to its list or
  // destroyed. On false, t is still the identity that transform_push made, with class and data
  // untouched.
  KvTransformVariables *v = kv_xf_variables();
  if (kind == KV_XF_KIND_LINEAR && data) {
    auto *d = static_cast<KvLinearData *>(data);
    KtInt32 reflective = 0;
    const KtNat16 c = KvAnalyseLinearTransform(d->forward, d->inverse, &d->scale, &reflective);
    // Classification 0 is a matrix that does nothing. The block is returned and t stays an
    // identity, so no later step meets a linear transform without effect.
    if (c == 0) {
      KiFreeListDeallocate(v->linear_list, d);
      t->flags = carried;
      return true;
    }
    t->klass = &v->linear_class;
    t->data = d;
    t->flags = static_cast<KtNat16>(c | (reflective ? KV_XF_REFLECTIVE : 0) | carried);
    return true;
  }
  if (kind == KV_XF_KIND_LIST && data) {
    auto *first = static_cast<KvListNode *>(data);
    KtNat16 flags = 0;
    for (KvListNode *n = first; n; n = n->next) {
      // The test against t is separate because transform_pop has already taken t off the
      // being-read set; that set covers the enclosing transforms. Without both, a list could reach
      // itself and a walk through it would not end.
      if (n->element == t || kv_xf_being_read(n->element)) {  // a list holding itself
        kv_xf_list_destroy_chain(first);
        return false;
      }
      const auto f = static_cast<KtNat16>(n->element->flags & ~KV_XF_RELEASED);
      // The first element's flags seed the fold and the rest are combined in order. Two reflective
      // elements therefore cancel, and a third makes the list reflective again.
      flags = n == first ? f : KvTransformConcatenateFlags(flags, f);
    }
    t->klass = &v->list_class;
    t->data = first;
    // The carried bits of the elements give way to those stored for the list itself.
    t->flags = static_cast<KtNat16>((flags & ~KV_XF_CARRIED) | carried);
    return true;
  }
  // An identity has no child and is complete as it is. A linear or list kind that arrives here had
  // no usable child, and an unknown kind fails too.
  return kind == KV_XF_KIND_IDENTITY && !data;
}

KtStatus transform_pop(KcTagStackElement *element, KtStatus status) noexcept {
  KtTransform t = element_transform(element);
  // No transform on the element means that the push did not succeed; this reports a failure even
  // if the incoming status did not.
  if (!t) return KI_FAILED(status) ? status : KI_STATUS_FAIL;
  // Done ahead of the exits below, so an abandoned element does not stay marked as being read.
  kv_xf_reading_leave(t);
  auto set = fn<kSetData>();
  // Detached from the element, the transform belongs to this function, which must hand it up or
  // give up its use on each path below.
  if (set) set(element, nullptr);
  if (KI_FAILED(status)) {
    KvDeallocateTransform(t);
    return status;
  }
  auto attribute = fn<kGetAttribute>();
  KtData *flags = attribute ? attribute(element, kFlags, 1) : nullptr;
  // The type word is required: without it the kind is unknown and the element fails. Missing class
  // data is milder and ends as an identity.
  if (!flags) {
    KvDeallocateTransform(t);
    return KI_STATUS_FAIL;
  }
  // A stored word of 0x2001 splits into kind 1 and the carried bit 0x2000. The other stored flags
  // are ignored, since adopt works them out again.
  const KtNat32 word = flags->value.n32, kind = word & 3u;
  const auto carried = static_cast<KtNat16>(word & KV_XF_CARRIED);
  void *data = nullptr;
  if (kind == KV_XF_KIND_LINEAR) data = take_child(element, KI_TAG_TRANSFORM_LINEAR);
  if (kind == KV_XF_KIND_LIST) data = take_child(element, KI_TAG_TRANSFORM_LIST);
  // The transform is still handed up, so that the parent gets an element in its place and the rest
  // of the archive can be read.
  if (!adopt(t, kind, data, carried)) {
    t->flags = carried;
    kv_xf_without_class_data(t, kind);
  }
  auto hand_up = fn<kReturn>();
  status = hand_up ? hand_up(element, t) : KI_STATUS_FAIL;
  // After a successful return the receiver holds the use; after a failed one it is still ours to
  // drop.
  if (KI_FAILED(status)) KvDeallocateTransform(t);
  return status;
}

KtStatus transform_write(KcWriter *writer, void *object, KcTagAttributes *attributes) noexcept {
  auto t = static_cast<KtTransform>(object);
  auto add = fn<kAttributeAdd>();
  auto start = fn<kWriteStart>();
  auto end = fn<kWriteEnd>();
  auto write = fn<kWrite>();
  if (!t) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (!add || !start || !end || !write) return KI_STATUS_FAIL;
  KtData word{};
  word.type = KI_TYPE_BITFIELD;
  word.value.n32 = KiTransformGetType(t);
  // Statuses are merged rather than tested one by one, so the closing call runs after a failed
  // write too.
  KtStatus status = add(attributes, kFlags, &word, 0);
  status |= start(writer, KI_TAG_TRANSFORM, attributes);
  // The class's tag selects linear_write or list_write. Both are given the transform, not its
  // data, and look the data up themselves.
  if (t->klass->archive_tag != -1) status |= write(KtNat32(t->klass->archive_tag), writer, 0, 0, t);
  return status | end();
}

KtStatus transform_destroy(_KtKVAObject *record) noexcept {
  // Gives up the record's use; the transform lives on if others still hold it.
  return record ? KvDeallocateTransform(static_cast<KtTransform>(record->object)) : KI_STATUS_OK;
}

void *transform_reference(_KtKVAObject *record) noexcept {
  auto t = record ? static_cast<KtTransform>(record->object) : nullptr;
  // Each reference read from the archive is a use of its own, to be given up separately.
  if (t) ++t->use_count;
  return t;
}

KtStatus transform_unknown(_KtKVAObject *record, KtInt32 mode, void **data) noexcept {
  auto t = record ? static_cast<KtTransform>(record->object) : nullptr;
  if (!t || !data) return KI_STATUS_OK;
  if (mode == KI_KVA_UNKNOWN_READ) {
    // When the same pointer comes in again it must not be destroyed first, or the record would
    // keep a dead one. Once stored, the data belongs to the transform until kv_xf_drop_unknown.
    if (t->unknown_data != *data) kv_xf_drop_unknown(t);
    t->unknown_data = *data;
  } else {
    *data = t->unknown_data;
  }
  return KI_STATUS_OK;
}

// ---- "TransformLinear" ----

KtStatus linear_pop(KcTagStackElement *element, KtStatus status) noexcept {
  if (KI_FAILED(status)) return status;
  auto *m = static_cast<double *>(take_child(element, KI_TAG_MATRIX));
  if (!m) return KI_STATUS_OK;  // nothing to hand up
  bool finite = true;
  // Rejects NaN and infinity without a library call: NaN differs from itself, and infinity minus
  // infinity is NaN, which is not 0. A value such as 2.5 passes both tests.
  for (int i = 0; i < 16; ++i) finite = finite && m[i] == m[i] && m[i] - m[i] == 0;
  KtNat16 flags = 0;
  // The flags returned here are not used, because adopt classifies the matrix again when the
  // enclosing transform closes.
  KvLinearData *d = finite ? kv_xf_linear_data(m, &flags) : nullptr;
  KiDeallocate(m);
  // A matrix with unusable numbers is not an error of the archive: nothing is handed up, and the
  // transform falls back to the identity. Running out of memory, by contrast, fails the element.
  if (!finite) return KI_STATUS_OK;
  if (!d) return KI_STATUS_NO_MEMORY;
  auto hand_up = fn<kReturn>();
  status = hand_up ? hand_up(element, d) : KI_STATUS_FAIL;
  if (KI_FAILED(status)) KiFreeListDeallocate(kv_xf_variables()->linear_list, d);
  return status;
}

KtStatus linear_write(KcWriter *writer, void *object, KcTagAttributes *attributes) noexcept {
  auto t = static_cast<KtTransform>(object);
  auto start = fn<kWriteStart>();
  auto end = fn<kWriteEnd>();
  auto write = fn<kWrite>();
  // The kind is checked before the data is cast, as another class keeps a different structure
  // there.
  if (!t || t->klass->kind != KV_XF_KIND_LINEAR) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (!start || !end || !write) return KI_STATUS_FAIL;
  KtStatus status = start(writer, KI_TAG_TRANSFORM_LINEAR, attributes);
  // The forward matrix is enough, since reading rebuilds the rest of the linear data from it.
  status |= write(KI_TAG_MATRIX, writer, 0, 0, static_cast<KvLinearData *>(t->data)->forward);
  return status | end();
}

KtStatus linear_destroy(_KtKVAObject *record) noexcept {
  // The record of this element holds the bare linear data that linear_pop handed up, whereas
  // linear_write is given a whole transform.
  if (record && record->object) KiFreeListDeallocate(kv_xf_variables()->linear_list, record->object);
  return KI_STATUS_OK;
}

// ---- "TransformList" ----

KtStatus list_pop(KcTagStackElement *element, KtStatus status) noexcept {
  if (KI_FAILED(status)) return status;
  // The tail points at the link to fill next, first head and then the last node's next, so
  // elements keep their file order without a special case for the first. Order matters because
  // concatenation is not commutative.
  KvListNode *head = nullptr, **tail = &head;
  bool exhausted = false;
  each_child(element, [&](KtKVAChild *child) {
    // The walk can't be broken off from inside the visitor, so after a failed allocation the flag
    // makes the remaining calls do nothing.
    if (exhausted || (child->tag & 0xFFFFFFu) != KI_TAG_TRANSFORM) return;
    auto *n = static_cast<KvListNode *>(KiFreeListAllocate(kv_xf_variables()->node_list));
    if (!n) {
      exhausted = true;
      return;
    }
    // The use held by the child record moves to the node. The walk visits only records that hold
    // an object, so adopt can read the element's flags without a null test.
    n->element = static_cast<KtTransform>(child->object);
    n->next = nullptr;
    child->object = nullptr;
    child->tag = KI_KVA_TAG_NONE;
    *tail = n;
    tail = &n->next;
  });
  if (exhausted) {
    // Drops the nodes built so far with the elements they took over; the others are still in their
    // child records.
    kv_xf_list_destroy_chain(head);
    return KI_STATUS_NO_MEMORY;
  }
  // A list without elements hands nothing up, and the enclosing transform becomes an identity.
  if (!head) return KI_STATUS_OK;
  auto hand_up = fn<kReturn>();
  status = hand_up ? hand_up(element, head) : KI_STATUS_FAIL;
  if (KI_FAILED(status)) kv_xf_list_destroy_chain(head);
  return status;
}

KtStatus list_write(KcWriter *writer, void *object, KcTagAttributes *attributes) noexcept {
  auto t = static_cast<KtTransform>(object);
  auto start = fn<kWriteStart>();
  auto end = fn<kWriteEnd>();
  auto write = fn<kWrite>();
  if (!t || t->klass->kind != KV_XF_KIND_LIST) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (!start || !end || !write) return KI_STATUS_FAIL;
  KtStatus status = start(writer, KI_TAG_TRANSFORM_LIST, attributes);
  // By reference, because an element may be shared with other lists or owners, and reading must
  // give back one shared transform rather than copies.
  for (auto *n = static_cast<KvListNode *>(t->data); n; n = n->next)
    status |= write(kByReference | KI_TAG_TRANSFORM, writer, 0, 0, n->element);
  return status | end();
}

KtStatus list_destroy(_KtKVAObject *record) noexcept {
  return record ? kv_xf_list_destroy_chain(static_cast<KvListNode *>(record->object)) : KI_STATUS_OK;
}

bool initialised(KtNat32 module) noexcept { return KiModuleIsInitialised(module, 0) == KI_STATUS_OK; }

}  // namespace

KtStatus kv_xf_archive_write_shared(KcWriter *writer, KtTransform t) noexcept {
  auto write = fn<kWrite>();
  // Lets other code write a transform it may share with others; without a bound archive the answer
  // is that this is not supported.
  return write ? write(kByReference | KI_TAG_TRANSFORM, writer, 0, 0, t) : KI_STATUS_NOT_SUPPORTED;
}

void kv_xf_drop_unknown(KtTransform t) noexcept {
  void *data = t->unknown_data;
  // Cleared before the call-back runs, so a second drop during or after it finds nothing to
  // destroy.
  t->unknown_data = nullptr;
  if (data)
    if (auto destroy = fn<kDestroyUnknown>()) destroy(data);
}

KtStatus kv_xf_archive_update(KvTransformVariables *v) noexcept {
  // With the archive module down its functions must not be called, so the slots are emptied.
  // Resetting the interpreter and both tags as well makes a later start declare everything again.
  if (!initialised(KI_MODULE_KVAIO)) {
    for (void *&f : v->archive) f = nullptr;
    v->interpreter = nullptr;
    v->linear_class.archive_tag = v->list_class.archive_tag = -1;
    return KI_STATUS_OK;
  }
  // The declare slot tells whether binding has been done; while it is empty, each update tries the
  // whole set again.
  if (!v->archive[kDeclare])
    for (int i = 0; i < kSlots; ++i) v->archive[i] = KiCallBackGet(kIds[i]);
  auto declare = fn<kDeclare>();
  auto attribute = fn<kDeclareAttribute>();
  // Not an error: the call-backs may appear later, and the next update picks up from here.
  if (!declare || !attribute) return KI_STATUS_OK;
  if (!v->interpreter) {
    KcTagIntUser *i = declare(KI_TAG_TRANSFORM, "Transform", 0, transform_push, transform_pop, transform_write,
                              transform_destroy, transform_reference, transform_unknown, nullptr);
    if (!i) return KI_STATUS_FAIL;
    KtStatus s = attribute(i, kFlags, "flags", KI_TYPE_BITFIELD) | attribute(i, kName, "name", KI_TYPE_BITFIELD);
    if (auto map = fn<kMapToObject>()) s |= map(KI_TAG_TRANSFORM, KI_OBJECT_TRANSFORM);
    if (KI_FAILED(s)) return KI_STATUS_FAIL;
    // Stored last, so if an attribute or the object mapping fails, the next update repeats this
    // step instead of taking it as done.
    v->interpreter = i;
  }
  // The tag doubles as the mark that the class is declared. It is set after the declaration
  // succeeds, so transform_write does not name an element the archive does not know.
  if (v->linear_class.archive_tag == -1) {
    if (!declare(KI_TAG_TRANSFORM_LINEAR, "TransformLinear", 0, nullptr, linear_pop, linear_write, linear_destroy,
                 nullptr, nullptr, nullptr))
      return KI_STATUS_FAIL;
    v->linear_class.archive_tag = KI_TAG_TRANSFORM_LINEAR;
  }
  if (v->list_class.archive_tag == -1) {
    if (!declare(KI_TAG_TRANSFORM_LIST, "TransformList", 0, nullptr, list_pop, list_write, list_destroy, nullptr,
                 nullptr, nullptr))
      return KI_STATUS_FAIL;
    v->list_class.archive_tag = KI_TAG_TRANSFORM_LIST;
  }
  return KI_STATUS_OK;
}
