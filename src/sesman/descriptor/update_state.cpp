/*
** Bringing a descriptor's working shader up to date from its definition,
** and the edit snapshot (begin, revert, end). The update holds the shader
** database's allow-sealed control false while it copies values and puts
** it back on every path (a scoped hold); flag 0x8 refuses a second update
** of the same descriptor while one runs, as through a child that refers
** back. After the entity wrote one argument, and the change stamps of the
** definition and the working shader show that nothing else moved, the
** update copies that argument alone (the descriptor's change record);
** when the stamps show nothing moved at all it copies none (unless an
** argument holds a shader of its own, whose insides no stamp follows);
** every other change drops the record and the next update copies all.
** Runs inside the session manager's guard.
*/
#include <optional>
#include <vector>

#include "ki/control.h"
#include "ki/data.h"
#include "ki/entity_variables.h"
#include "ki/parameter.h"
#include "ki/sesman_ids.h"
#include "ki/shader.h"
#include "ki/shader_table.h"
#include "ki/shader_table_arguments.h"
#include "ki/shader_table_operations.h"
#include "ki/shaderdb_ids.h"
#include "sesman/core/public_api.h"
#include "sesman/core/sesman_entity.h"
#include "sesman/descriptor/descriptor_private.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kStateRunning = 1, kStateDone = 4;
constexpr KtNat32 kChildShader = KI_ENTITY_VAR_WORKING_SHADER;
constexpr const char *kInterfaceData = "interface data";
constexpr KtNat32 kRequests = KI_SHADER_DESC_BEGIN | KI_SHADER_DESC_REVERT | KI_SHADER_DESC_END;
constexpr KtNat32 kChanges = KI_SHADER_DESC_CHANGED | KI_SHADER_DESC_ARGS_CHANGED;

bool deep(KtNat32 argument) noexcept {
  KtParameterDef definition = nullptr;
  KtData flags{};
  return !KI_FAILED(kv_sn_shader_param_from_index(argument, &definition)) && definition &&
         !KI_FAILED(KiParameterEnquire(definition, KI_PARAM_ITEM_FLAGS, &flags)) &&
         (flags.value.n32 & KV_SN_SHDES_DEEP_COPY);
}

// The shader the working shader holds in the argument goes before its value
// is replaced (the instance keeps its own copy).
void drop_held(KtShader working, const char *name) noexcept {
  KtData held{};
  if (!KI_FAILED(KiShaderGetArg(working, name, &held)) && held.type == KI_TYPE_SHADER && held.value.ptr) {
    const KtData none = kv_cell_pointer(KI_TYPE_SHADER, nullptr);
    KiShaderSetArg(working, name, &none);
    KiShaderDestroy(static_cast<KtShader>(held.value.ptr));
  }
}

void copy_flags(KtShader from, KtShader to, const char *name, bool only_when_different) noexcept {
  KtNat32 f = 0, t = 0;
  if (KI_FAILED(KiShaderGetArgFlags(from, name, &f))) return;
  if (only_when_different && !KI_FAILED(KiShaderGetArgFlags(to, name, &t)) && t == f) return;
  KiShaderSetArgFlags(to, name, f);
}

// Whether an argument copied holds a shader of its own.
bool copy_arguments(KtShaderDescriptor *d, KtShader working, const uint16_t *args, KtNat32 count,
                    bool same) noexcept {
  bool owns = false;
  for (KtNat32 k = 0; k < count; ++k) {
    const char *name = kv_sn_shade_get_name(args[k]);
    if (!name) continue;
    // A shader the argument owns is the working copy's own, made alike.
    KtStatus owned = KI_STATUS_OK;
    if (kv_sn_shader_assign_owned_arg(working, d->shader, name, &owned)) {
      copy_flags(d->shader, working, name, same);
      owns = true;
      continue;
    }
    // A value the query would hand over as it is goes across by its cell.
    KtBoolean changed = 0;
    if (same && kv_sn_shader_copy_arg(d->shader, working, args[k], KV_SN_SHDES_VALUE_FLAGS, &changed) == KI_STATUS_OK)
      continue;
    KtData value{};
    const bool have = !KI_FAILED(kv_sn_shader_query_arg(d->shader, args[k], KI_SHADER_ARG_QUERY_VALUE,
                                                        KV_SN_SHDES_VALUE_FLAGS, &value));
    if (have && same) {
      KtData current{};
      KtBoolean equal = 0;
      const bool read = !KI_FAILED(KiShaderGetArg(working, name, &current));
      if (read && !KI_FAILED(KiDataCompare(&value, &current, &equal)) && equal) {
        copy_flags(d->shader, working, name, true);
        continue;
      }
      // Only a held shader is dropped: the definition's flags are asked for no other value.
      if (read && current.type == KI_TYPE_SHADER && current.value.ptr && deep(args[k])) drop_held(working, name);
    }
    if (have) KiShaderSetArg(working, name, &value);
    copy_flags(d->shader, working, name, same);
  }
  return owns;
}

// The child's working shader for its argument, with the child's status.
KtStatus child_shader(KtShaderDescriptor *d, const KtShaderEntityArg *n, KtShader *out) noexcept {
  *out = nullptr;
  KtNat32 enabled = 1;
  if (!KI_FAILED(kv_sn_shader_arg_is_enabled(d->shader, n->index, &enabled)) && !enabled) return KI_STATUS_OK;
  KtData cell{};
  KtStatus status = kv_sn_entity_get_variable(n->entity, kChildShader, &cell);
  if (KI_FAILED(status)) {
    if (status & KI_STATUS_INFO) {
      char name[KI_SESMAN_NAME_BUFFER] = "";
      kv_sn_entity_get_raw_name(n->entity, name, sizeof name);
      kv_sn_entity_notify(2, KI_NOTIFY_SESMAN_CHILD_SHADER_FAILED, name, n->entity);
      status = status == KV_SN_SHDES_BUSY ? KtStatus(KI_STATUS_OK) : KtStatus(status & ~KI_STATUS_INFO);
    }
    return status;
  }
  *out = static_cast<KtShader>(cell.value.ptr);
  return status;
}

// Only when the first's table index is of the interfaces class and both
// shaders hold the same non-null "interface data", the first's is cleared:
// the data belongs to one of them.
void sn_shdesc_predestroy_check(KtShaderDescriptor *first, KtShaderDescriptor *second) noexcept {
  if (!first || !second || !first->shader || !second->shader ||
      kv_sn_shader_index_get_class(first->index) != KI_SHADER_CLASS_INTERFACE)
    return;
  KtData a{}, b{};
  KtBoolean fa = 0, fb = 0;
  if (KI_FAILED(KiShaderGetPredefinedArg(first->shader, kInterfaceData, &a, &fa)) ||
      KI_FAILED(KiShaderGetPredefinedArg(second->shader, kInterfaceData, &b, &fb)) || !fa || !fb ||
      !a.value.ptr || a.value.ptr != b.value.ptr)
    return;
  const KtData none = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
  KtBoolean set = 0;
  KiShaderSetPredefinedArg(first->shader, kInterfaceData, &none, &set);
}

// The one argument the entity wrote since the update last made the working
// shader alike, when that is all that changed on either side (their change
// stamps say so) and it is one of the entry's; 0: everything is copied.
uint16_t one_argument(const KtShaderDescriptor *d, KtShader working, const KvShaderIndexEnquiry &e) noexcept {
  const KtShaderDescChange &c = d->change;
  if (!c.argument || c.definition != d->shader || c.working != working ||
      KvShaderGetLastChangeTime(d->shader) != c.argument_time || KvShaderGetLastChangeTime(working) != c.working_time)
    return 0;
  for (KtNat32 k = 0; k < e.count; ++k)
    if (e.arguments[k] == c.argument) return c.argument;
  return 0;
}

// Whether neither shader moved since the update last made them alike.
bool nothing_moved(const KtShaderDescriptor *d, KtShader working) noexcept {
  const KtShaderDescChange &c = d->change;
  return !c.argument && !c.owns && c.definition == d->shader && c.working == working &&
         KvShaderGetLastChangeTime(d->shader) == c.definition_time && KvShaderGetLastChangeTime(working) == c.working_time;
}

}  // namespace

KtStatus kv_sn_shader_desc_update(KtShaderDescriptor *d, KtShader *slot, KtNat32 *state) noexcept {
  KtNat32 ignored = 0;
  if (!state) state = &ignored;
  *state = kStateRunning;
  if (!d || !d->shader) return KI_STATUS_BAD_ARGUMENT;
  if (d->flags & KI_SHADER_DESC_UPDATING) return KV_SN_SHDES_BUSY;
  if (!slot) {
    const KtStatus s = KiShaderReset(d->shader);
    *state = kStateDone;
    return s;
  }
  KtNat32 compare = d->index;
  const bool fresh = !*slot;
  if (fresh) {
    *slot = KiShaderCopy(d->shader);
    if (!*slot) return KI_STATUS_NO_MEMORY;
  } else {
    compare = kv_sn_shader_get_index(*slot);
  }
  KtShader working = *slot;
  KvShaderIndexEnquiry e{};
  KtStatus status = kv_sn_shader_index_enquire(d->index, &e);
  if (KI_FAILED(status)) return status;
  const bool same_entry = !fresh && compare == d->index;
  const bool unmoved = same_entry && nothing_moved(d, working);
  const uint16_t only = same_entry && !unmoved ? one_argument(d, working, e) : 0;
  std::vector<uint16_t> args;
  try {
    if (only) args.push_back(only);
    else if (!unmoved) args.assign(e.arguments, e.arguments + e.count);  // the enquiry's list is the table's
  } catch (...) {
    return KI_STATUS_NO_MEMORY;
  }
  // A partial copy keeps what the last whole one found.
  bool owns = args.size() < e.count && d->change.owns;
  if (!unmoved) {
    // The control is a plain field, mostly false already: held only when it is not.
    KtData allowed{};
    std::optional<KvSnControlHold> sealed;
    if (KI_FAILED(KiControlGet(KI_CONTROL_SHADERDB_ALLOW_SEALED, &allowed)) || allowed.value.n32)
      sealed.emplace(KI_CONTROL_SHADERDB_ALLOW_SEALED, kv_cell_boolean(0));
    if (compare != d->index) {
      const char *name = kv_sn_shade_get_name(d->index);
      if (name) KiShaderReplace(working, name);
      owns |= copy_arguments(d, working, args.data(), KtNat32(args.size()), false);
    } else {
      owns |= copy_arguments(d, working, args.data(), KtNat32(args.size()), true);
    }
  }
  if (KtEntity owner = kv_sn_shade_get_entity(d->shader)) kv_sn_shade_set_entity(working, owner);
  kv_sn_shader_assign_private(working, d->shader, 0, nullptr);

  d->flags |= KI_SHADER_DESC_UPDATING;
  KtNat32 state_word = 0;
  const bool as_entity = !KI_FAILED(KiShaderGetFlags(d->shader, 4, &state_word)) &&
                         (state_word & KV_SN_SHDES_ENTITY_SETS_ARGS);
  status = KI_STATUS_OK;
  for (KtShaderEntityArg *n = d->args; n; n = n->next) {
    const char *name = kv_sn_shade_get_name(n->index);
    if (!name || !n->entity) {
      status |= KI_STATUS_BAD_ARGUMENT;
      continue;
    }
    KtShader shader = nullptr;
    status |= child_shader(d, n, &shader);
    if (deep(n->index)) {
      drop_held(working, name);
      shader = shader ? KiShaderCopy(shader) : nullptr;
    }
    if (shader && as_entity) {
      sn_shader_set_arg_as_entity(working, n->index, n->entity);
    } else {
      const KtData value = kv_cell_pointer(KI_TYPE_SHADER, shader);
      KiShaderSetArg(working, name, &value);
    }
  }
  *state = kStateDone;
  d->flags &= ~KI_SHADER_DESC_UPDATING;
  d->change = KtShaderDescChange{d->shader, working, KvShaderGetLastChangeTime(d->shader),
                                 KvShaderGetLastChangeTime(working), 0, 0, uint16_t(owns)};
  return status;
}

void sn_shader_desc_note_write(KtShaderDescriptor *d, KtNat32 index, KtNat32 before) noexcept {
  KtShaderDescChange &c = d->change;
  if (!c.definition) return;
  const KtNat32 expected = c.argument ? c.argument_time : c.definition_time;
  if (c.definition != d->shader || before != expected || (c.argument && c.argument != index) || index > 0xFFFF) {
    sn_shader_desc_drop_change(d);
    return;
  }
  c.argument = static_cast<uint16_t>(index);
  c.argument_time = KvShaderGetLastChangeTime(d->shader);
}

void sn_shader_desc_drop_change(KtShaderDescriptor *d) noexcept {
  if (d) d->change = KtShaderDescChange{};
}

KtStatus kv_sn_shader_desc_set_state(KtEntity owner, KtShaderDescriptor *d, KtNat32 request) noexcept {
  KvSnShdesSlot *s = kv_sn_shdes();
  if (!d || !s || (request & ~kRequests)) return KI_STATUS_BAD_ARGUMENT;
  bool reverted = false;
  if (request & KI_SHADER_DESC_REVERT) {
    if (!(d->flags & kChanges)) return KV_SN_SHDES_UNCHANGED;
    KtShaderDescriptor *snap = d->snapshot;
    if (!snap) return KI_STATUS_BAD_ARGUMENT;
    sn_shdesc_predestroy_check(d, snap);
    sn_shader_desc_drop_change(d);
    if (d->flags & KI_SHADER_DESC_CHANGED) {
      if (d->shader && !(d->flags & KI_SHADER_DESC_BORROWED)) kv_sn_shader_destroy(d->shader);
      d->shader = snap->shader;
      d->index = snap->index;
      snap->shader = nullptr;
      sn_shader_desc_notify_set_arg(owner, d, 0, nullptr);
    }
    if (d->flags & KI_SHADER_DESC_ARGS_CHANGED) {
      d->arg_count = 0;
      sn_shader_desc_destroy_arg_list(d, KV_SN_SHDES_DESTROY_DETACHED);
      for (KtShaderEntityArg *n = snap->args; n; n = n->next) {
        if (!n->entity) continue;
        s->pending = n->entity;
        s->pending_index = n->index;
        if (!owner || KI_FAILED(kv_sn_entity_exchange(n->entity, owner, nullptr, KV_SN_SHDES_EXCHANGE_ATTACH)))
          continue;  // left in the node: the snapshot's destroy takes it
        n->entity = nullptr;
      }
      s->pending = nullptr;
      s->pending_index = 0;
    }
    kv_sn_shader_desc_destroy(snap, KV_SN_SHDES_DESTROY_DETACHED);
    d->snapshot = nullptr;
    d->flags &= ~kChanges;
    reverted = true;
    if (!(request & KI_SHADER_DESC_END)) request |= KI_SHADER_DESC_BEGIN;
  }
  if (request & KI_SHADER_DESC_BEGIN) {
    if (d->snapshot && !(d->flags & kChanges)) {
      if (!reverted) return KV_SN_SHDES_UNCHANGED;
    } else {
      const KtNat32 borrowed = d->flags & KI_SHADER_DESC_BORROWED;
      d->flags &= ~KI_SHADER_DESC_BORROWED;  // the snapshot owns a copy of the shader
      KtShaderDescriptor *copy = nullptr;
      KtStatus st = kv_sn_shader_desc_copy(d, 0, &copy);
      d->flags |= borrowed;
      if (KI_FAILED(st)) return st;
      if (copy->shader && owner) st = kv_sn_shade_set_entity(copy->shader, owner);
      if (KI_FAILED(st)) {
        kv_sn_shader_desc_destroy(copy, KV_SN_SHDES_DESTROY_DROPPED);
        return st;
      }
      copy->flags |= KI_SHADER_DESC_SNAPSHOT;
      if (d->snapshot) kv_sn_shader_desc_destroy(d->snapshot, KV_SN_SHDES_DESTROY_DETACHED);
      d->snapshot = copy;
      d->flags &= ~kChanges;
    }
  }
  if ((request & KI_SHADER_DESC_END) && d->snapshot) {
    sn_shdesc_predestroy_check(d->snapshot, d);
    kv_sn_shader_desc_destroy(d->snapshot, KV_SN_SHDES_DESTROY_DETACHED);
    d->snapshot = nullptr;
  }
  return reverted ? KtStatus(KI_STATUS_OK) : KV_SN_SHDES_UNCHANGED;
}
