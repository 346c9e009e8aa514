/*
** The scheme entity type: its children live in a directory record, which
** answers its exchanges, expansion and child mask and is written as the
** scheme's "Directory" element. A scheme made from a directory or another
** scheme is filled with copies of the sub-directories (filled in turn) and
** the other children themselves; from any other entity it holds a copy of
** it. Legacy streams hold schemes from revision 19.
**
** Runs inside the session manager's guard and on the thread of an archive
** read or write.
*/
#include "sesman/types/scheme/scheme.h"

#include <vector>

#include "ki/entity_directory.h"
#include "ki/entity_search.h"
#include "ki/kva_module.h"
#include "ki/sesman_ids.h"
#include "sesman/core/disk/disk_private.h"
#include "sesman/core/public_api.h"
#include "sesman/core/tree.h"
#include "system/kit/cells.h"
#include "ki/kva_children.h"

namespace {

// The one variable a scheme accepts for setting its child mask; reads answer it as well as
// KI_ENTITY_VAR_CLASS_DATA.
constexpr KtNat32 kChildMaskOwn = 0x150C001u;
constexpr KtNat32 kOldest = 19;                        // legacy stream revision
constexpr KtNat32 kAttachCopy = 0x40030000u;           // a source's copy joins the new scheme
// This mode and the next differ only in KI_ENTITY_MOVE_COPY. That bit goes with children the
// source still holds; a sub-directory's copy was just made and is attached without it.
constexpr KtNat32 kAttachDirectoryCopy = KI_ENTITY_MOVE_ADD | KI_ENTITY_MOVE_BEFORE;
constexpr KtNat32 kAttachChild = KI_ENTITY_MOVE_COPY | kAttachDirectoryCopy;
constexpr KtNat32 kCopySubDirectory = 8;
constexpr KtStatus kExpandFailed = 0x20000022u;

KtSchemeData *of(void *data) noexcept { return static_cast<KtSchemeData *>(data); }
KtEntityClassRecord *scheme_class() noexcept { return kv_sn_entity_type_get_class(KI_ENTITY_TYPE_SCHEME); }
// Decides how a source is treated: a directory or scheme has its children walked, anything else is
// handled as a single entity.
bool is_directory_like(KtEntity e) noexcept {
  const KtNat32 type = kv_sn_entity_get_type(e, nullptr);
  return type == KI_ENTITY_TYPE_DIRECTORY || type == KI_ENTITY_TYPE_SCHEME;
}

// Also serves as the clean-up for half-built records, so each member is tested before it is
// released and null data is a success. Every step runs even after a failure, with the statuses
// ORed, and the record is cleared before it goes back to its class.
KtStatus sn_scheme_destroy(KtEntity, void *data, KtNat32 flags) noexcept {
  KtSchemeData *t = of(data);
  if (!t) return KI_STATUS_OK;
  KtStatus s = KI_STATUS_OK;
  if (t->unknown) s |= kv_sn_kva_unknown_elems_handle(&t->unknown, nullptr, 1);
  if (t->directory) s |= kv_sn_dir_destroy(t->directory, flags);
  *t = {};
  return s | kv_sn_type_data_free(scheme_class(), t);
}

KtStatus sn_scheme_copy(KtEntity, void *data, KtEntity, KtNat32 flags, void **out) noexcept {
  KtSchemeData *t = of(data);
  if (!t || !out) return KI_STATUS_BAD_ARGUMENT;
  auto *copy = kv_sn_type_data_new<KtSchemeData>(scheme_class());
  if (!copy) return KI_STATUS_NO_MEMORY;
  if (t->directory && KI_FAILED(kv_sn_dir_copy(t->directory, flags, &copy->directory))) {
    // Whatever the failed copy left in the field is dropped, so that the destroy below frees the
    // record alone. The caller sees any such failure as KI_STATUS_NO_MEMORY, and *out is written
    // only on success.
    copy->directory = nullptr;
    sn_scheme_destroy(nullptr, copy, KV_SN_DESTROY_DISCARD);
    return KI_STATUS_NO_MEMORY;
  }
  *out = copy;
  return KI_STATUS_OK;
}

KtStatus sn_scheme_exchange(KtEntity self, void *data, KtEntity child, KtEntity neighbour, KtNat32 mode) noexcept {
  KtSchemeData *t = of(data);
  return t && t->directory ? kv_sn_dir_exchange(self, t->directory, child, neighbour, mode)
                           : KtStatus(KI_ENTITY_EXCHANGE_REFUSED);
}

// Without a directory the answer is 0, an empty expansion. A negative count would mean failure, as
// sn_scheme_add_directory reads it.
KtInt32 sn_scheme_expand(KtEntity, void *data, KtNat32 mask, KtNat32 flags, KtEntityRef *list) noexcept {
  KtSchemeData *t = of(data);
  return t && t->directory ? kv_sn_dir_expand(t->directory, reinterpret_cast<const _KtMask *>(uintptr_t(mask)),
                                              flags, list)
                           : 0;
}

KtStatus sn_scheme_get_var(KtEntity, void *data, KtNat32 variable, KtData *value) noexcept {
  KtSchemeData *t = of(data);
  const KtNat32 id = kv_sn_type_variable(variable);
  // Both ids lead to the same answer, the directory's child mask; for other ids, or without a
  // directory, the variable is reported as not served.
  if (!t || !t->directory || (id != KI_ENTITY_VAR_CLASS_DATA && id != kChildMaskOwn)) return KV_SN_NOT_SERVED;
  _KtMask *mask = nullptr;
  const KtStatus s = kv_sn_dir_get_child_mask(t->directory, &mask);
  if (KI_FAILED(s)) return s;
  return kv_sn_type_answer(variable, value, kv_cell_pointer(KI_TYPE_GENERIC_PTR, mask));
}

KtStatus sn_scheme_set_var(KtEntity, void *data, KtNat32 variable, KtData *value) noexcept {
  KtSchemeData *t = of(data);
  if (!t || !t->directory || kv_sn_type_variable(variable) != kChildMaskOwn) return KV_SN_NOT_SERVED;
  // A probe only asks whether the variable can be set, so it is answered before the value is
  // looked at.
  if (kv_sn_type_probe(variable)) return KI_STATUS_OK;
  const KtStatus checked = kv_sn_type_check_value(variable, value, KI_TYPE_GENERIC_PTR);
  if (KI_FAILED(checked)) return checked;
  const KtStatus s = kv_sn_dir_set_child_mask(t->directory, static_cast<_KtMask *>(value->value.ptr));
  // Failures pass through unchanged, while any other status of the directory is flattened to
  // KI_STATUS_OK.
  return KI_FAILED(s) ? s : KtStatus(KI_STATUS_OK);
}

KtStatus sn_scheme_save(KtEntity, void *data, _KtStream *stream) noexcept {
  KtSchemeData *t = of(data);
  if (!t || !t->directory || !stream) return KI_STATUS_BAD_ARGUMENT;
  // Revision 18 is refused here and 19 goes on to the directory. The test comes before the first
  // write, so a refused stream gets nothing from the scheme.
  if (kv_sn_entity_encode_revision() < kOldest) return KI_STATUS_BAD_ARGUMENT;  // no schemes before it
  return kv_sn_dir_save(t->directory, stream);
}

KtStatus sn_scheme_restore(KtEntity, void *, _KtStream *stream, void **out) noexcept {
  if (!stream || !out) return KI_STATUS_BAD_ARGUMENT;
  *out = nullptr;
  auto *t = kv_sn_type_data_new<KtSchemeData>(scheme_class());
  if (!t) return KI_STATUS_NO_MEMORY;
  // The directory is read straight into the new record, so a failed read is undone by destroying
  // that record. *out stays null until everything has succeeded.
  const KtStatus s = kv_sn_dir_restore(stream, &t->directory);
  if (KI_FAILED(s)) {
    sn_scheme_destroy(nullptr, t, KV_SN_DESTROY_DISCARD);
    return s;
  }
  *out = t;
  return s;
}

KtStatus sn_scheme_debug(void *data, KtNat32 flags) noexcept {
  KtSchemeData *t = of(data);
  return t ? kv_sn_dir_debug(t->directory, flags) : KtStatus(KI_STATUS_OK);
}

KtStatus sn_scheme_kva_write(KcWriter *writer, void *data, KcTagAttributes *attributes) noexcept {
  KtSchemeData *t = of(data);
  // Checked before the element starts, so a refusal leaves no open element behind. Once it is
  // started, the end element is written whatever the directory's writer returned.
  if (!t || !t->directory) return KI_STATUS_BAD_ARGUMENT;
  KtStatus s = KvKVAWriteStartElement(writer, KI_TAG_SESMAN_SCHEME_ENTITY, attributes);
  s |= KvKVAInterpreterWrite(KI_TAG_SESMAN_DIRECTORY, writer, 0, 0, t->directory);
  return s | KvKVAWriteEndElement();
}

KtStatus sn_scheme_kva_read(KcTagStackElement *element, KtStatus status) noexcept {
  // Nothing has been taken from the element yet, so there is nothing to free.
  if (KI_FAILED(status)) return status;
  KvSnDirectory *d = nullptr;
  kv_kva_each_child(element, [&](KtKVAChild *child) {
    // Takes the first directory whose index, the low byte of group, is 0: a group of 0x0100 passes
    // and 0x0101 is skipped. Later directories stay with the read stack.
    if (d || child->tag != KI_TAG_SESMAN_DIRECTORY || (child->group & 0xFF)) return;
    d = static_cast<KvSnDirectory *>(child->object);
    child->tag = KI_KVA_TAG_NONE;  // taken over: the read stack leaves it alone
    child->object = nullptr;
  });
  if (!d) return KI_STATUS_OK;  // a scheme without its directory yields nothing
  auto *t = kv_sn_type_data_new<KtSchemeData>(scheme_class());
  if (!t) {
    // The child was detached from the read stack above, so this function is now the directory's
    // only owner and must destroy it. From the assignment to t->directory on, destroying the
    // record covers it.
    kv_sn_dir_destroy(d, KV_SN_DESTROY_DISCARD);
    return KI_STATUS_NO_MEMORY;
  }
  t->directory = d;
  const KtStatus returned = KvKVAReadStackReturn(element, t);
  if (KI_FAILED(returned)) sn_scheme_destroy(nullptr, t, KV_SN_DESTROY_DISCARD);
  return returned;
}

KtStatus sn_scheme_kva_destructor(_KtKVAObject *record) noexcept {
  if (record && record->object && record->tag == KI_TAG_SESMAN_SCHEME_ENTITY)
    sn_scheme_destroy(nullptr, record->object, KV_SN_DESTROY_DISCARD);
  return KI_STATUS_OK;
}

KtStatus sn_scheme_kva_handle_unknown(_KtKVAObject *record, KtInt32 store, void **list) noexcept {
  KtSchemeData *t = record ? of(record->object) : nullptr;
  return t ? kv_sn_kva_unknown_elems_handle(&t->unknown, list, store) : KtStatus(KI_STATUS_OK);
}

// The children of source under target: sub-directories and sub-schemes as
// filled copies, every other child itself. The first failure is returned.
KtStatus sn_scheme_add_directory(KtEntity target, KtEntity source, const _KtMask *mask) noexcept {
  KtEntityRef list = nullptr;
  const KtInt32 n = kv_sn_entity_expand(source, mask, 0, &list);
  if (n < 0) return kExpandFailed;
  // Each child attaches at the front: taken last first, they keep their order.
  std::vector<KtEntity> children;
  // The entities are copied out because the list is walked backwards below, and the reference list
  // can then be released before any child is moved.
  for (KtEntityRef r = list; r; r = r->next) children.push_back(r->entity);
  if (list) kv_sn_entity_ref_destroy(list);
  KtStatus s = KI_STATUS_OK;
  // With children A, B, C the loop attaches C, then B, then A, each in front, which gives A, B, C
  // again. Each continue comes back to this condition, so the first failure ends the loop;
  // children attached by then stay under target, and the caller has to discard it.
  for (auto k = children.rbegin(); k != children.rend() && !KI_FAILED(s); ++k) {
    KtEntity child = *k;
    if (!is_directory_like(child)) {
      s = kv_sn_entity_exchange(child, target, nullptr, kAttachChild);
      continue;
    }
    KtEntity copy = kv_sn_entity_copy(child, nullptr, kCopySubDirectory);
    if (!copy) {
      s = KI_STATUS_NO_MEMORY;
      continue;
    }
    s = kv_sn_entity_exchange(copy, target, nullptr, kAttachDirectoryCopy);
    if (KI_FAILED(s)) {
      // The copy did not get into target, so it is still owned here.
      kv_sn_entity_destroy(copy, KV_SN_DESTROY_DISCARD);
      continue;
    }
    // The copy is attached before it is filled. If filling fails it already belongs to target and
    // goes away with it, so it is not destroyed here. The same mask selects the children at every
    // depth.
    s = sn_scheme_add_directory(copy, child, mask);
  }
  return s;
}

// A scheme's body is read at once, never deferred, and its element holds
// the directory's.
KtStatus scheme_start(KvSnTypeSlot *, KtEntityClassRecord *c) noexcept {
  // The word holds an operation and the bit it applies to: this one takes the deferred bit away
  // from the class.
  const KtData whole = kv_cell_word(KI_TYPE_BITFIELD, KI_ENTITY_REMOVE_FLAGS | KI_ENTITY_CLASS_DEFERRED);
  const KtStatus s = kv_sn_entity_class_set_attrib(c, KI_ENTITY_CLASS_ATTR_FLAGS, &whole);
  return KI_FAILED(s) ? s : KvKVAInterpreterAssignChild(KI_TAG_SESMAN_SCHEME_ENTITY, KI_TAG_SESMAN_DIRECTORY);
}

}  // namespace

// There is no pre-read callback: the type data is made in sn_scheme_kva_read, once the child
// directory has been found.
const TypeModuleSpec kv_sn_scheme_type{
    .class_name = "scheme",
    .type_index = KI_ENTITY_TYPE_SCHEME,
    .element = {.tag = KI_TAG_SESMAN_SCHEME_ENTITY, .name = "SchemeEntity", .version = 0,
                .read = sn_scheme_kva_read, .write = sn_scheme_kva_write, .destructor = sn_scheme_kva_destructor,
                .unknown = sn_scheme_kva_handle_unknown},
    .free_list = KI_FREE_LIST_SESMAN_SCHEMES,
    .data_size = sizeof(KtSchemeData),
    .callbacks = {.destroy = sn_scheme_destroy, .copy = sn_scheme_copy, .exchange = sn_scheme_exchange,
                  .expand = sn_scheme_expand, .set_var = sn_scheme_set_var, .get_var = sn_scheme_get_var,
                  .save = sn_scheme_save, .restore = sn_scheme_restore, .debug = sn_scheme_debug},
    // Updates stay out of its children.
    .class_flags = KI_ENTITY_ADD_FLAGS | KI_ENTITY_CLASS_UPDATES_CHILDREN,
    .start = scheme_start};

// The mask serves twice: it becomes the new directory's child mask and selects which children of a
// directory or scheme source are taken.
KtEntity kv_sn_scheme_create(const char *name, void *source_entity, void *child_mask) noexcept {
  KtEntityClassRecord *c = scheme_class();
  auto *t = c ? kv_sn_type_data_new<KtSchemeData>(c) : nullptr;
  if (!t) return nullptr;
  auto *mask = static_cast<_KtMask *>(child_mask);
  if (!(t->directory = kv_sn_dir_create(0, mask))) {
    // Only the bare record exists at this point, so it is returned directly without the full
    // destroy.
    kv_sn_type_data_free(c, t);
    return nullptr;
  }
  KtEntity scheme = kv_sn_type_entity_create(name, c, t);
  auto source = static_cast<KtEntity>(source_entity);
  // A missing source, or the session itself, gives an empty scheme.
  if (!scheme || !source || kv_sn_entity_get_type(source, nullptr) == KI_ENTITY_TYPE_SESSION) return scheme;
  if (!is_directory_like(source)) {
    KtEntity copy = kv_sn_entity_copy(source, nullptr, 0);
    // A copy that can't be attached is discarded and the scheme is still returned, without it. A
    // directory source is stricter: any failure while filling discards the whole scheme and
    // returns null.
    if (copy && KI_FAILED(kv_sn_entity_exchange(copy, scheme, nullptr, kAttachCopy)))
      kv_sn_entity_destroy(copy, KV_SN_DESTROY_DISCARD);
    return scheme;
  }
  if (KI_FAILED(sn_scheme_add_directory(scheme, source, mask))) {
    kv_sn_entity_destroy(scheme, KV_SN_DESTROY_DISCARD);
    return nullptr;
  }
  return scheme;
}
