/*
** The public shells of entities, the tree, reference lists and classes.
** Each enters module 23's interface guard, checks its arguments, calls one
** core and answers its result; the refused and bad values are those of
** ki/entity.h. The reference-list field accessors take no guard.
**
** Runs on the caller's thread; the guard counts nested calls, so class
** callbacks and notification handlers may call back in.
*/
#include <cstdarg>

#include "ki/gstring.h"
#include "ki/sesman_files.h"
#include "sesman/core/public_api.h"
#include "sesman/core/sesman_entity.h"

namespace {

// Answered when the interface guard turns the call away; kBad means the shell was entered but
// found its arguments unusable. Shells that answer a handle or a number cannot show the
// difference: null or -1 stands for both.
constexpr KtStatus kRefused = KI_STATUS_REFUSED;
constexpr KtStatus kBad = KI_STATUS_BAD_ARGUMENT;

constexpr KtNat32 kDebugFollow = 0x1000;
constexpr KtNat32 kDebugClass = 0x200;
// Two bits, and either one is enough: 0x1000000 & 0x3000000 is nonzero, so the class's debug
// function runs.
constexpr KtNat32 kDebugDetail = 0x3000000;

KtStatus to_file(void *buffer, KtNat32 length, FILE *stream) noexcept {
  return kv_sn_stream_to_file(buffer, length, stream);
}

// A variable id the shells pass on: not 0, and a value unless it probes.
bool variable_call_ok(KtNat32 id, const KtData *value) noexcept {
  return id != 0 && (value || (id & KI_ENTITY_ID_PROBE));
}

}  // namespace

// Folds the two kinds of missing text, a null pointer and the string service's null string, into
// nullptr, so that a shell needs one test. The pointer is tested first, and a usable text comes
// back as the same pointer, not a copy; a shell may therefore test the result and go on using its
// own argument.
const char *kv_sn_api_text(const char *text) noexcept { return text && !KvGStringIsNull(text) ? text : nullptr; }

KtStatus kv_sn_entity_debug(KtEntity entity, void *, KtNat32 flags) noexcept {
  if (!entity) return KI_STATUS_OK;
  // Comes before the read below, so that a dead handle is turned down before its item is touched.
  if (kv_sn_dead(entity)) return kBad;
  if (KI_FAILED(kv_sn_entity_complete_read(entity))) return KI_STATUS_INVALID;
  // Swaps the entity for the one the follow call finds, so the class looked up below is that of
  // the target. Nothing found counts as success. With flags 0x1000 alone the call ends after this
  // step; 0x1200 goes on to the debug function.
  if (flags & kDebugFollow) {
    entity = kv_sn_entity_follow(entity, entity, 1, nullptr);
    if (!entity) return KI_STATUS_OK;
  }
  if (!(flags & (kDebugClass | kDebugDetail))) return KI_STATUS_OK;
  using DebugFunc = KtStatus (*)(void *data, KtNat32 flags) noexcept;
  auto debug = kv_sn_callback<DebugFunc>(entity->item->entity_class, kDebug);
  // A class without a debug function, or an item without data, is no error. The function gets the
  // whole flag word, the follow bit included.
  return debug && entity->item->data ? debug(entity->item->data, flags) : KI_STATUS_OK;
}

// ---- entities and the tree ----

KtEntity KiEntityCreate(const char *name, KtEntityClassRecord *entity_class, void *data) noexcept {
  return kv_sn_api_call<KtEntity>(nullptr, [&]() -> KtEntity {
    return entity_class ? kv_sn_entity_create(name, entity_class, data) : nullptr;
  });
}

KtEntity KiEntityCreateUser(const char *name, const char *class_name, KtShader shader) noexcept {
  return kv_sn_api_call<KtEntity>(nullptr, [&]() -> KtEntity {
    return class_name && shader ? kv_sn_entity_create_user(name, class_name, shader) : nullptr;
  });
}

KtStatus KiEntityDestroy(KtEntity entity) noexcept {
  return kv_sn_api_call(kRefused, [&] { return entity ? kv_sn_entity_destroy(entity, 0) : kBad; });
}

// Copies with flags 0. KiEntityLink goes to the same core with flags 1, and KiEntityCreateCopy
// lets the caller choose, so KiEntityCreateCopy(name, e, 1) makes the same core call as
// KiEntityLink(e, name).
KtEntity KiEntityCopy(KtEntity entity, const char *name) noexcept {
  return kv_sn_api_call<KtEntity>(nullptr, [&]() -> KtEntity {
    return entity ? kv_sn_entity_copy(entity, kv_sn_api_text(name), 0) : nullptr;
  });
}

KtEntity KiEntityLink(KtEntity entity, const char *name) noexcept {
  return kv_sn_api_call<KtEntity>(nullptr,
                                  [&]() -> KtEntity { return entity ? kv_sn_entity_copy(entity, name, 1) : nullptr; });
}

KtEntity KiEntityCreateCopy(const char *name, KtEntity entity, KtNat32 flags) noexcept {
  return kv_sn_api_call<KtEntity>(
      nullptr, [&]() -> KtEntity { return entity ? kv_sn_entity_copy(entity, name, flags) : nullptr; });
}

// One side may be null and is then left to the core; a call with both null is turned down here.
// KiEntityMerge follows the same rule with null as its answer.
KtStatus KiEntityAssign(KtEntity target, KtEntity source, KtNat32 flags) noexcept {
  return kv_sn_api_call(kRefused,
                        [&] { return target || source ? kv_sn_entity_assign(target, source, flags) : kBad; });
}

KtEntity KiEntityMerge(KtEntity target, KtEntity source, const _KtMask *types, KtNat32 flags) noexcept {
  return kv_sn_api_call<KtEntity>(nullptr, [&]() -> KtEntity {
    return target || source ? kv_sn_entity_merge(target, source, types, flags) : nullptr;
  });
}

// The core takes the entity first and the parent second, the reverse of this signature. Only the
// entity is required: a null parent or neighbour is passed on.
KtStatus KiEntitySetEntity(KtEntity parent, KtEntity entity, KtEntity neighbour, KtNat32 flags) noexcept {
  return kv_sn_api_call(kRefused,
                        [&] { return entity ? kv_sn_entity_exchange(entity, parent, neighbour, flags) : kBad; });
}

KtInt32 KiEntityGetChildren(KtEntity entity, const _KtMask *mask, KtNat32 flags, KtEntityRef *list) noexcept {
  return kv_sn_api_call<KtInt32>(-1, [&]() -> KtInt32 {
    // Cleared before the entity test, so that a caller who gets -1 for a null entity holds an
    // empty list and not a stale pointer.
    if (list) *list = nullptr;
    return entity ? kv_sn_entity_expand(entity, mask, flags, list) : -1;
  });
}

KtInt32 KiEntityFind(KtEntity root, const char *name, const _KtMask *mask, void *filter, KtInt32 depth,
                     KtNat32 flags, KtInt32 maximum, KtEntityRef *found) noexcept {
  return kv_sn_api_call<KtInt32>(-1, [&]() -> KtInt32 {
    if (found) *found = nullptr;
    name = kv_sn_api_text(name);
    if (!root) root = kv_sn_entity_get_root();
    return kv_sn_entity_find(root, name, mask, filter, depth, flags, maximum, found);
  });
}

KtStatus KiEntitySearch(KtEntity root, KtEntitySearch *search, KtInt32 *count, KtEntityRef *list) noexcept {
  return kv_sn_api_call(kRefused, [&] {
    // Either result alone will do: a caller may ask for the count, the list or both. Only the list
    // is cleared here; the count is left to the core.
    if (!count && !list) return kBad;
    if (list) *list = nullptr;
    return kv_sn_entity_search(root, search, count, list);
  });
}

KtBoolean KiEntityIsType(KtEntity entity, KtNat32 type) noexcept {
  return kv_sn_api_call<KtBoolean>(0, [&]() -> KtBoolean {
    // Type 0 matches everything, a null entity included, which is why it is tested first. A call
    // the guard refuses still answers 0.
    if (type == 0) return 1;
    return entity && kv_sn_entity_is_type(entity, type) ? 1 : 0;
  });
}

KtBoolean KiEntityIsLeaf(KtEntity entity) noexcept {
  return kv_sn_api_call<KtBoolean>(1, [&]() -> KtBoolean { return !entity || kv_sn_entity_is_leaf(entity) ? 1 : 0; });
}

KtNat32 KiEntityGetType(KtEntity entity, KtNat32 *reference) noexcept {
  return kv_sn_api_call<KtNat32>(0, [&]() -> KtNat32 {
    if (reference) *reference = 0;
    if (!entity) return 0;
    KtNat32 own = 0;
    const KtNat32 type = kv_sn_entity_get_type(entity, &own);
    // The reference bit is reported only together with a nonzero type: a flagged entity of type 0
    // gives 0 in both answers. The variable was set to 0 on entry, so a null entity leaves a
    // defined value too.
    if (reference) *reference = own && type ? KI_ENTITY_TYPE_REFERENCE : 0;
    return type;
  });
}

KtNat32 KiEntityUpdate(KtEntity entity, KtInt32 flags) noexcept {
  return kv_sn_api_call<KtNat32>(0, [&]() -> KtNat32 {
    return entity ? kv_sn_entity_update_state(entity, flags, nullptr) : 0;
  });
}

KtStatus KiEntityPurge(KtEntity entity, KtNat32 flags) noexcept {
  return kv_sn_api_call(kRefused, [&] { return entity ? kv_sn_entity_purge(entity, flags) : kBad; });
}

KtStatus KiEntityGetVariable(KtEntity entity, KtNat32 variable, KtData *value) noexcept {
  return kv_sn_api_call(kRefused, [&] {
    return variable_call_ok(variable, value) ? kv_sn_entity_get_variable(entity, variable, value) : kBad;
  });
}

KtStatus KiEntitySetVariable(KtEntity entity, KtNat32 variable, KtData *value) noexcept {
  return kv_sn_api_call(kRefused, [&] {
    return variable_call_ok(variable, value) ? kv_sn_entity_set_variable(entity, variable, value) : kBad;
  });
}

// Takes a list already started, which the caller still has to end; its position after the call
// must be taken as unknown. The action goes to the guard as well as to the core. No argument is
// checked here.
KtStatus KvEntityAction(KtEntity entity, KtNat32 action, va_list args) noexcept {
  return kv_sn_api_call(kRefused, [&] { return kv_sn_entity_action(entity, action, args); }, action);
}

KtStatus KiEntityAction(KtEntity entity, KtNat32 action, ...) noexcept {
  va_list args;
  va_start(args, action);
  // Kept in a variable because va_end must run in this function before it returns.
  const KtStatus status = KvEntityAction(entity, action, args);
  va_end(args);
  return status;
}

KtStatus KiEntityGetUserData(KtEntity entity, const void *key, KtNat32 flags, KtData *value) noexcept {
  return kv_sn_api_call(kRefused, [&] { return kv_sn_entity_get_user_data(entity, key, flags, value); });
}

KtStatus KiEntitySetUserData(KtEntity entity, const void *key, KtNat32 flags, KtData *value) noexcept {
  return kv_sn_api_call(kRefused,
                        [&] { return key || value ? kv_sn_entity_set_user_data(entity, key, flags, value) : kBad; });
}

KtStatus KiEntityDebug(KtEntity entity, KtNat32 flags) noexcept {
  return kv_sn_api_call(kRefused, [&] { return kv_sn_entity_debug(entity, nullptr, flags); });
}

KtEntity KiEntityRead(FILE *stream, KtEntityStreamFunc read, KtNat32 flags) noexcept {
  return kv_sn_api_call<KtEntity>(nullptr, [&] {
    // Stream and function are defaulted separately: a caller's own function without a stream is
    // given stdin, and a caller's stream without a function is read by kv_sn_stream_from_file.
    return kv_sn_entity_read(stream ? stream : stdin, read ? read : kv_sn_stream_from_file, flags);
  });
}

KtStatus KiEntityWrite(KtEntity entity, FILE *stream, KtEntityStreamFunc write, KtNat32 flags) noexcept {
  return kv_sn_api_call(kRefused, [&] {
    return kv_sn_entity_write(entity, stream ? stream : stdout, write ? write : to_file, flags);
  });
}

KtEntity KiEntityRestore(const char *file) noexcept {
  return kv_sn_api_call<KtEntity>(nullptr, [&]() -> KtEntity {
    return kv_sn_api_text(file) ? kv_sn_entity_restore(file, 0) : nullptr;
  });
}

KtStatus KiEntitySave(KtEntity entity, const char *file) noexcept {
  return kv_sn_api_call(kRefused, [&] {
    if (!entity) return kBad;
    file = kv_sn_api_text(file);
    // An entity whose archive value is its own address is saved as an archive even when its type
    // is not the archive type.
    const bool archive_root = kv_sn_entity_get_archive(entity, 0) == reinterpret_cast<uintptr_t>(entity);
    // Must come before the file test: for an archive a null file name goes on to
    // kv_sn_archive_save, while any other entity without one gets kBad.
    if (kv_sn_entity_is_type(entity, KI_ENTITY_TYPE_ARCHIVE) || archive_root)
      return kv_sn_archive_save(entity, file);
    return file ? kv_sn_entity_save(entity, file, 0) : kBad;
  });
}

KtEntity KiEntityCreateArchive(const char *name, const char *file, KtEntity root) noexcept {
  return kv_sn_api_call<KtEntity>(nullptr, [&]() -> KtEntity {
    file = kv_sn_api_text(file);
    // A file, a root or both will do. The lambda names its result type because this return gives a
    // nullptr and the next a KtEntity, which could not be deduced together.
    if (!file && !root) return nullptr;
    return kv_sn_archive_create(kv_sn_api_text(name), file, root);
  });
}

// ---- reference lists ----

KtStatus KiEntityRefDestroy(KtEntityRef list) noexcept {
  return kv_sn_api_call(kRefused, [&] { return list ? kv_sn_entity_ref_destroy(list) : kBad; });
}

KtEntityRef KiEntityRefPrepend(KtEntityRef list, KtEntity entity) noexcept {
  return kv_sn_api_call<KtEntityRef>(nullptr, [&]() -> KtEntityRef {
    return entity ? kv_sn_entity_ref_prepend(list, entity) : nullptr;
  });
}

// These four accessors touch the node directly: node must not be null, there is no failure answer,
// and the caller sees to it that no other thread changes the list meanwhile.
KtEntity KiEntityRefGetEntity(KtEntityRef node) noexcept { return node->entity; }
KtEntityRef KiEntityRefGetNext(KtEntityRef node) noexcept { return node->next; }
void KiEntityRefSetEntity(KtEntityRef node, KtEntity entity) noexcept { node->entity = entity; }
// A plain store: the nodes that followed are neither freed nor linked elsewhere, so a caller that
// still needs them reads KiEntityRefGetNext first. In the same way KiEntityRefSetEntity only swaps
// the pointer.
void KiEntityRefSetNext(KtEntityRef node, KtEntityRef next) noexcept { node->next = next; }

// ---- classes ----

KtEntityClassRecord *KiEntityClassCreate(const char *name) noexcept {
  return kv_sn_api_call<KtEntityClassRecord *>(nullptr, [&]() -> KtEntityClassRecord * {
    return kv_sn_api_text(name) ? kv_sn_entity_class_create(name, 0) : nullptr;
  });
}

KtEntityClassRecord *KiEntityClassCreateUser(const char *name, const char *prototype) noexcept {
  return kv_sn_api_call<KtEntityClassRecord *>(nullptr, [&]() -> KtEntityClassRecord * {
    return kv_sn_api_text(name) ? kv_sn_entity_class_create_user(name, prototype) : nullptr;
  });
}

KtStatus KiEntityClassDestroy(KtEntityClassRecord *entity_class) noexcept {
  return kv_sn_api_call(kRefused, [&] {
    if (!entity_class) return kBad;
    kv_sn_entity_class_destroy(entity_class);
    return KI_STATUS_OK;
  });
}

KtStatus KiEntityClassSetCallBack(KtEntityClassRecord *entity_class, KtNat32 slot, void *function) noexcept {
  return kv_sn_api_call(kRefused, [&] {
    return entity_class ? kv_sn_entity_class_set_callback(entity_class, slot, function) : kBad;
  });
}

KtStatus KiEntityClassGetAttribute(KtEntityClassRecord *entity_class, KtNat32 kind, KtData *value) noexcept {
  return kv_sn_api_call(kRefused,
                        [&] { return entity_class ? kv_sn_entity_class_get_attrib(entity_class, kind, value) : kBad; });
}

KtStatus KiEntityClassSetAttribute(KtEntityClassRecord *entity_class, KtNat32 kind, KtData *value) noexcept {
  return kv_sn_api_call(kRefused,
                        [&] { return entity_class ? kv_sn_entity_class_set_attrib(entity_class, kind, value) : kBad; });
}

KtNat32 KiEntityClassGetType(const char *name) noexcept {
  return kv_sn_api_call<KtNat32>(kRefused, [&]() -> KtNat32 {
    // Two steps, name to class and class to type, with no test between them, so a name with no
    // class is answered by kv_sn_entity_class_get_type.
    return name ? kv_sn_entity_class_get_type(kv_sn_entity_class_lookup(name)) : kBad;
  });
}
