/*
** Shader descriptors: the sub-module's steps, creating, copying and
** destroying descriptors and their callback pairs, the accessors,
** replacing the shader or its prototype, the interface-shader settings
** and the debug print. Descriptors and entity-argument nodes come only
** from the sub-module's two free lists.
**
** Every creating path destroys what it made so far when a later step
** fails. Runs on the caller's thread inside the session manager's guard.
*/
#include <cstring>

#include "ki/control.h"
#include "ki/entity_variables.h"
#include "ki/memory.h"
#include "ki/notify.h"
#include "ki/sesman_ids.h"
#include "ki/shader.h"
#include "ki/shader_table.h"
#include "ki/shader_table_operations.h"
#include "ki/shaderdb_ids.h"
#include "sesman/core/disk/disk_private.h"
#include "sesman/core/public_api.h"
#include "sesman/core/sesman_entity.h"
#include "sesman/core/sesman_private.h"
#include "sesman/core/tree.h"
#include "sesman/descriptor/descriptor_private.h"
#include "sesman/table/shader_table_model.h"
#include "system/kit/cells.h"

namespace {

constexpr const char *kInterfaceData = "interface data";

// Null means the sub-module is down or the free list gave no block, and the callers report both as
// a failed creation. The block is written as a whole, so nothing of a node's earlier use shows
// through, and it starts with the current update count.
KtShaderDescriptor *new_descriptor() noexcept {
  KvSnShdesSlot *s = kv_sn_shdes();
  auto *d = s ? static_cast<KtShaderDescriptor *>(KiFreeListAllocate(s->descriptors)) : nullptr;
  if (d) *d = KtShaderDescriptor{nullptr, nullptr, nullptr, nullptr, 0, 0, 0, sn_shdes_update_count(), nullptr, {}};
  return d;
}

// Without the slot there is no list to give the block back to, so nothing happens.
void free_descriptor(KtShaderDescriptor *d) noexcept {
  if (KvSnShdesSlot *s = kv_sn_shdes()) KiFreeListDeallocate(s->descriptors, d);
}

bool is_interface(const KtShaderDescriptor *d) noexcept {
  return d && kv_sn_shader_index_get_class(d->index) == KI_SHADER_CLASS_INTERFACE;
}

// The print flags children and the shader get (reduced one level).
KtNat32 reduced(KtNat32 flags) noexcept {
  // The names bit is dropped first and alone, so the other bits survive one more level. Without
  // it, flags with the arguments bit pass unchanged, and anything else, 0 included, becomes 1.
  if (flags & KV_SN_SHADER_DEBUG_NAMES) return flags & ~KV_SN_SHADER_DEBUG_NAMES;
  return (flags & KV_SN_SHADER_DEBUG_ARGS) ? flags : 1;
}

}  // namespace

// ---- sub-module ----

KvSnShdesSlot *kv_sn_shdes() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  return v ? static_cast<KvSnShdesSlot *>(v->shdes) : nullptr;
}

KtStatus kv_sn_shdes_initialise() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  // A second initialise is refused, since it would overwrite the pointer to the live lists.
  if (!v || v->shdes) return KI_STATUS_BAD_ARGUMENT;
  auto *s = kv_sn_record_new<KvSnShdesSlot>();
  if (!s) return KI_STATUS_NO_MEMORY;
  s->descriptors = KiFreeListCreate(KI_FREE_LIST_SESMAN_SHADER_DESCS, sizeof(KtShaderDescriptor));
  // The second list is tried only after the first succeeds, so testing s->args alone covers both
  // failures.
  s->args = s->descriptors ? KiFreeListCreate(KI_FREE_LIST_SESMAN_SHADER_ARGS, sizeof(KtShaderEntityArg)) : nullptr;
  if (!s->args) {
    if (s->descriptors) KiFreeListDestroy(s->descriptors);
    KiDeallocate(s);
    return KI_STATUS_NO_MEMORY;
  }
  // The slot is published once both lists exist. From here it belongs to terminate, even when the
  // declaration below returns a failure.
  v->shdes = s;
  return sn_shader_desc_declare_elements();
}

KtStatus kv_sn_shdes_purge() noexcept {
  KvSnShdesSlot *s = kv_sn_shdes();
  if (!s) return KI_STATUS_BAD_ARGUMENT;
  // The single | runs both purges whatever the first returns, and keeps the failure bits of
  // either.
  return KiFreeListPurge(s->descriptors) | KiFreeListPurge(s->args);
}

KtStatus kv_sn_shdes_terminate() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  KvSnShdesSlot *s = kv_sn_shdes();
  if (!s) return KI_STATUS_BAD_ARGUMENT;
  const KtStatus status = KiFreeListDestroy(s->descriptors) | KiFreeListDestroy(s->args);
  // The visible-argument list belongs to the slot and goes with it.
  KiDeallocate(s->visible);
  KiDeallocate(s);
  // Clearing the pointer makes kv_sn_shdes() return null again, which is also what lets a later
  // initialise through.
  v->shdes = nullptr;
  return status;
}

KtNat32 sn_shdes_update_count() noexcept {
  const KvSnTreeSlot *t = kv_sn_tree();
  return t ? t->update_counter : 0;
}

void sn_shdes_release_unknown(void **slot) noexcept {
  if (!*slot) return;
  void *none = nullptr;
  kv_sn_kva_unknown_elems_handle(slot, &none, 1);
  *slot = nullptr;
}

void sn_shader_desc_notify_set_arg(KtEntity owner, KtShaderDescriptor *d, KtNat32 index, KtData *value) noexcept {
  KtNat32 flags = 0;  // the scale flag is the entry's own: no whole combined query
  // The parameter time moves for index 0, for a failed query, and for an entry without bit 0x8, so
  // doubt counts as a change. Flags of 0x9 leave the time alone, flags of 0x1 move it. The
  // notification goes out either way.
  if (index == 0 || KI_FAILED(sn_shade_arg_entry_flags(d->shader, index, &flags)) ||
      !(flags & 0x8))  // scale arguments do not count for parameters
    d->params_time = sn_shdes_update_count();
  kv_sn_entity_notify(1, KI_NOTIFY_SESMAN_ARG_CHANGED, owner, index, value);
}

// The old value is read before the new one is set. If either call fails held_ stays false, and the
// destructor then writes nothing back.
KvSnControlHold::KvSnControlHold(KtNat32 control, KtData value) noexcept : control_(control), kept_{}, held_(false) {
  if (KI_FAILED(KiControlGet(control, &kept_))) return;
  held_ = !KI_FAILED(KiControlSet(control, &value));
}

KvSnControlHold::~KvSnControlHold() {
  if (held_) KiControlSet(control_, &kept_);
}

// ---- creation, copy, destruction ----

KtShaderDescriptor *kv_sn_shader_desc_create(KtEntity entity, KtShader shader, KtNat32 index) noexcept {
  // Remembers whether this call made the shader. On failure only such a shader is destroyed; one
  // passed in stays with the caller, and the copy path relies on that by destroying its own.
  bool made = false;
  // A shader without an index supplies its own, and an index without a shader makes one. When both
  // are given they are taken as they are, without comparing them. With neither, the result is an
  // empty descriptor of index 0.
  if (shader && index == 0) {
    index = kv_sn_shader_get_index(shader);
    if (!index) return nullptr;
  } else if (!shader && index) {
    shader = kv_sn_shade_create_shader(0, index);
    if (!shader) return nullptr;
    made = true;
  }
  KtShaderDescriptor *d = new_descriptor();
  if (!d) {
    if (made) kv_sn_shader_destroy(shader);
    return nullptr;
  }
  d->shader = shader;
  d->index = static_cast<uint16_t>(index);
  // An empty descriptor is marked borrowed because kv_sn_shader_desc_set_shader accepts only
  // borrowed ones, and so that destroying it leaves a shader set later alone.
  if (!shader) d->flags = KI_SHADER_DESC_BORROWED;
  if (entity && shader) kv_sn_shade_set_entity(shader, entity);
  return d;
}

KtStatus kv_sn_shader_desc_copy(KtShaderDescriptor *d, KtNat32 flags, KtShaderDescriptor **out) noexcept {
  if (!d || !out) return KI_STATUS_BAD_ARGUMENT;
  *out = nullptr;
  KtShaderDescriptor *c;
  // A borrowed descriptor's copy points at the same shader and is borrowed too, so neither of them
  // destroys it.
  if (d->flags & KI_SHADER_DESC_BORROWED) {
    c = new_descriptor();
    if (!c) return KI_STATUS_NO_MEMORY;
    c->shader = d->shader;
    c->index = d->index;
    c->flags = KI_SHADER_DESC_BORROWED;
  } else {
    KtShader s = d->shader ? kv_sn_shader_copy(d->shader) : nullptr;
    // A shader that names its entity names the entity being copied into,
    // from the start: a scene's shader finds its parts by that name.
    const KvSnTreeSlot *tree = kv_sn_tree();
    KtEntity named = s && tree && kv_sn_shade_get_entity(d->shader) ? tree->copy_target : nullptr;
    c = s ? kv_sn_shader_desc_create(named, s, d->index) : nullptr;
    if (!c) {
      if (s) kv_sn_shader_destroy(s);
      return KI_STATUS_NO_MEMORY;
    }
  }
  // The callback pair is shared by pointer, and destroying a descriptor does not free it. It must
  // therefore outlive the source and its copies.
  c->funcs = d->funcs;
  if (!(flags & KI_SHADER_DESC_COPY_NO_CHILDREN)) {
    // Nodes are read from the head and added at the head, so the copy's order is reversed:
    // arguments 5, 3, 1 become 1, 3, 5.
    for (KtShaderEntityArg *n = d->args; n; n = n->next) {
      KtEntity e = n->entity ? kv_sn_entity_copy(n->entity, nullptr, 4) : nullptr;
      if (!e) continue;  // left out
      // A child that cannot be attached is destroyed here, as nothing else refers to it. The copy
      // still succeeds, with fewer children than the source.
      if (KI_FAILED(sn_shader_desc_prepend_arg(c, n->index, e))) kv_sn_entity_destroy(e, KV_SN_SHDES_DESTROY_DROPPED);
    }
  }
  c->flags &= KI_SHADER_DESC_BORROWED;  // change marks are not copied
  // The copy's parameters count as changed now, whatever time the source carried.
  c->params_time = sn_shdes_update_count();
  *out = c;
  return KI_STATUS_OK;
}

// Failures are collected and do not stop the teardown, so the descriptor is gone whatever status
// comes back. Children go before the shader, and a snapshot is destroyed by the same steps with
// the same flags.
KtStatus kv_sn_shader_desc_destroy(KtShaderDescriptor *d, KtNat32 flags) noexcept {
  if (!d) return KI_STATUS_BAD_ARGUMENT;
  sn_shdes_release_unknown(&d->unknown);
  KtStatus status = sn_shader_desc_destroy_arg_list(d, flags);
  // A borrowed shader is only forgotten; its owner still has it.
  if (d->shader && !(d->flags & KI_SHADER_DESC_BORROWED)) status |= kv_sn_shader_destroy(d->shader);
  d->shader = nullptr;
  if (d->snapshot) status |= kv_sn_shader_desc_destroy(d->snapshot, flags);
  d->snapshot = nullptr;
  free_descriptor(d);
  return status;
}

// The pair comes from the general allocator, not from the sub-module's free lists, so it must be
// released with kv_sn_shader_desc_destroy_funcs. Null means no memory.
KtShaderDescFuncs *kv_sn_shader_desc_create_funcs(KtShaderDescArgFunc on_set, KtShaderDescArgFunc get) noexcept {
  auto *f = static_cast<KtShaderDescFuncs *>(KiAllocate(sizeof(KtShaderDescFuncs)));
  if (f) *f = {on_set, get};
  return f;
}

KtStatus kv_sn_shader_desc_destroy_funcs(KtShaderDescFuncs *funcs) noexcept {
  KiDeallocate(funcs);
  return KI_STATUS_OK;
}

// The previous pair is neither freed nor returned, so its owner must keep hold of it. Null
// detaches the callbacks.
KtStatus kv_sn_shader_desc_set_funcs(KtShaderDescriptor *d, KtShaderDescFuncs *funcs) noexcept {
  if (!d) return KI_STATUS_BAD_ARGUMENT;
  d->funcs = funcs;
  return KI_STATUS_OK;
}

// ---- accessors ----

KtShader kv_sn_shader_desc_get_shader(const KtShaderDescriptor *d) noexcept { return d ? d->shader : nullptr; }
uint16_t kv_sn_shader_desc_get_index(const KtShaderDescriptor *d) noexcept { return d ? d->index : 0; }
KtNat32 kv_sn_shader_desc_get_params_time(const KtShaderDescriptor *d) noexcept { return d ? d->params_time : 0; }

KtBitfield kv_sn_shader_desc_get_state(const KtShaderDescriptor *d) noexcept {
  // Without a snapshot the change flags are not looked at: a descriptor just given a new index
  // still reports none.
  if (!d || !d->snapshot) return KI_SHADER_DESC_STATE_NONE;
  return (d->flags & (KI_SHADER_DESC_CHANGED | KI_SHADER_DESC_ARGS_CHANGED)) ? KI_SHADER_DESC_STATE_CHANGED
                                                                             : KI_SHADER_DESC_STATE_SNAPSHOT;
}

KtBoolean kv_sn_shader_desc_has_children(const KtShaderDescriptor *d) noexcept { return d && d->arg_count ? 1 : 0; }

// The first node with the index wins. Null covers no descriptor, no such node and a node without
// an entity.
KtEntity kv_sn_shader_desc_get_entity_arg(const KtShaderDescriptor *d, KtNat32 index) noexcept {
  for (const KtShaderEntityArg *n = d ? d->args : nullptr; n; n = n->next)
    if (n->index == index) return n->entity;
  return nullptr;
}

KtNat32 kv_sn_shader_desc_get_class(const KtShaderDescriptor *d) noexcept {
  return d ? kv_sn_shader_index_get_class(d->index) : 0;
}

KtStatus kv_sn_shader_desc_has_capability(const KtShaderDescriptor *d, KtNat32 capability, KtBoolean *flag) noexcept {
  if (!d || !d->shader) return KI_STATUS_BAD_ARGUMENT;
  return KiShaderHasCapability(d->shader, capability, flag);
}

KtBoolean kv_sn_shader_desc_has_extra_info(const KtShaderDescriptor *d) noexcept {
  const KvSnDiskSlot *disk = kv_sn_disk();
  // Outside a running write the answer is 0, even for a shader with private state.
  if (!d || !d->shader || !disk || !disk->write_running) return 0;
  // Index 0 asks about the shader as a whole, the other query about its arguments.
  return kv_sn_shader_has_private_args(d->shader) || kv_sn_shader_is_private(d->shader, 0) ? 1 : 0;
}

// ---- changing the shader ----

KtStatus kv_sn_shader_desc_set_index(KtEntity owner, KtShaderDescriptor *d, KtNat32 index) noexcept {
  if (!d || !d->shader) return KI_STATUS_BAD_ARGUMENT;
  // An equal index ends here with an informational status: children stay, no flag is set and no
  // notification goes out.
  if (index == d->index) return KV_SN_SHDES_UNCHANGED;
  if (kv_sn_shader_is_private(d->shader, 0)) return KI_STATUS_BAD_ARGUMENT;
  // The shader is replaced behind the same handle. This comes before any change to the descriptor,
  // so a refusal leaves index, children and flags as they were.
  KtStatus status = kv_sn_shader_replace(d->shader, index, 1);
  if (KI_FAILED(status)) return status;
  const KtNat32 old = d->index;
  d->index = static_cast<uint16_t>(index);
  sn_shader_desc_drop_change(d);
  // The old children were meant for the previous prototype's arguments, so they go before new ones
  // are created below.
  sn_shader_desc_destroy_arg_list(d, KV_SN_SHDES_DESTROY_DETACHED);
  d->flags |= KI_SHADER_DESC_VALUES_CHANGED | KI_SHADER_DESC_CHANGED;
  status = owner ? kv_sn_api_shader_create_child_entities(owner, d->shader) : KtStatus(KI_STATUS_OK);
  // Sent even when creating the children failed, because the index has changed by then. The caller
  // gets the creation's status.
  kv_sn_entity_notify(1, KI_NOTIFY_SESMAN_INDEX_CHANGED, owner, old, index);
  return status;
}

KtStatus kv_sn_shader_desc_set_shader(KtShaderDescriptor *d, KtShader shader) noexcept {
  // Only a borrowed descriptor may be repointed, as the old shader is dropped without being
  // destroyed; an owned one would be lost.
  if (!d || !(d->flags & KI_SHADER_DESC_BORROWED) || !shader) return KI_STATUS_BAD_ARGUMENT;
  // Looked up before anything is stored, so a shader without an index leaves the descriptor
  // unchanged.
  const KtNat32 index = kv_sn_shader_get_index(shader);
  if (!index) return KI_STATUS_BAD_ARGUMENT;
  d->shader = shader;
  d->index = static_cast<uint16_t>(index);
  sn_shader_desc_drop_change(d);
  return KI_STATUS_OK;
}

KtStatus kv_sn_shader_desc_set_entity(KtShaderDescriptor *d, KtEntity entity) noexcept {
  if (!is_interface(d) || !d->shader) return KI_STATUS_BAD_ARGUMENT;
  return kv_sn_shade_set_entity(d->shader, entity);
}

KtStatus kv_sn_shader_desc_set_data(KtShaderDescriptor *d, void *data) noexcept {
  if (!is_interface(d) || !d->shader) return KI_STATUS_BAD_ARGUMENT;
  const KtData value = kv_cell_pointer(KI_TYPE_GENERIC_PTR, data);
  KtBoolean set = 0;
  // The call can succeed without setting anything. The set flag tells the two apart, and an
  // argument left unset is returned as KI_STATUS_INVALID.
  const KtStatus status = KiShaderSetPredefinedArg(d->shader, kInterfaceData, &value, &set);
  if (KI_FAILED(status)) return status;
  return set ? KtStatus(KI_STATUS_OK) : KtStatus(KI_STATUS_INVALID);
}

// ---- debug ----

KtStatus kv_sn_shader_desc_debug(const KtShaderDescriptor *d, KtNat32 flags) noexcept {
  if (!d) return KI_STATUS_OK;
  kv_sn_session_output_message(nullptr, "Flags:      0x%08x\n", d->flags);
  KtNat32 count = 0;
  uint16_t *indices = nullptr;
  if (!KI_FAILED(sn_shader_desc_get_private_args(d, &count, &indices)) && count) {
    kv_sn_session_output_message(nullptr, "N-Private:  %u\n", count);
    kv_sn_session_output_message(nullptr, "P-Indices:");
    for (KtNat32 k = 0; k < count; ++k) kv_sn_session_output_message(nullptr, " %u", KtNat32(indices[k]));
    kv_sn_session_output_message(nullptr, "\n");
  }
  // Freed outside the block because the pointer is still null when the query failed or found
  // nothing.
  KiDeallocate(indices);
  if (d->shader) kv_sn_shader_debug(nullptr, d->shader, reduced(flags));
  kv_sn_session_output_message(nullptr, "N-Children: %u\n", d->arg_count);
  for (const KtShaderEntityArg *n = d->args; n; n = n->next)
    if (n->entity) kv_sn_entity_debug(n->entity, reinterpret_cast<void *>(uintptr_t{5}), flags);
  return KI_STATUS_OK;
}

// On success with a count above 0 the caller owns the list and must free it. Otherwise the count
// is 0 and the pointer null.
KtStatus sn_shader_desc_get_private_args(const KtShaderDescriptor *d, KtNat32 *count, uint16_t **indices) noexcept {
  *count = 0;
  *indices = nullptr;
  if (!d || !d->shader) return KI_STATUS_OK;
  KvShaderIndexEnquiry e{};
  const bool listed = !KI_FAILED(kv_sn_shader_index_enquire(d->index, &e));
  // Room for the worst case: each listed argument plus index 0. With arguments 12, 0, 30, a
  // private shader and only 30 private, room is 4 and the result is the two indices 0, 30.
  const KtNat32 room = 1 + (listed ? e.count : 0);
  auto *list = static_cast<uint16_t *>(KiAllocate(room * sizeof(uint16_t)));
  if (!list) return KI_STATUS_NO_MEMORY;
  KtNat32 n = 0;
  if (kv_sn_shader_is_private(d->shader, 0)) list[n++] = 0;
  // An index without a table entry skips this loop, leaving only index 0 to report. Zero entries
  // are passed over, so a 0 in the list can only mean the shader itself.
  for (KtNat32 k = 0; listed && k < e.count; ++k)
    if (e.arguments[k] && kv_sn_shader_is_private(d->shader, e.arguments[k])) list[n++] = e.arguments[k];
  if (!n) {
    KiDeallocate(list);
    return KI_STATUS_OK;
  }
  *count = n;
  *indices = list;
  return KI_STATUS_OK;
}
