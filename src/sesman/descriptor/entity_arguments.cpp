/*
** A descriptor's entity arguments: the child entities held in its
** shader-valued arguments. Attaching, replacing and detaching them (with
** the on-set callback and notification 302), finding the argument an
** entity fits, listing them for expansion, and destroying the list.
**
** An attach normally arrives through the owner's exchange callback, with
** the entity named the pending entity; the core then makes the owner the
** entity's parent. A destroy of a child detaches it from the owner, whose
** exchange callback removes its node. Runs inside the session manager's
** guard; the pending and replacing values span one exchange or destroy.
*/
#include <vector>

#include "ki/entity_variables.h"
#include "ki/memory.h"
#include "ki/parameter.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_strings.h"
#include "ki/shader.h"
#include "ki/shader_table.h"
#include "ki/shader_table_arguments.h"
#include "ki/shader_table_operations.h"
#include "ki/shaderdb_ids.h"
#include "ki/entity_masks.h"
#include "ki/shading_ids.h"
#include "sesman/core/public_api.h"
#include "sesman/core/sesman_control.h"
#include "sesman/core/sesman_private.h"
#include "sesman/core/tree.h"
#include "sesman/descriptor/descriptor_private.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kHiddenMark = KI_ENTITY_ADD_FLAGS | KI_ENTITY_HIDDEN;
constexpr KtNat32 kFlagsVariable = KI_ENTITY_ID_NO_FOLLOW | KI_ENTITY_VAR_FLAGS;
constexpr KtNat32 kMatching = 0x40000u;  // session state while an entity is matched
constexpr KtNat32 kWorkingShader = KI_ENTITY_ID_OWNER | KI_ENTITY_VAR_WORKING_SHADER;
constexpr KtNat32 kIndexVariable = KI_ENTITY_ID_OWNER | KI_ENTITY_VAR_SHADER_INDEX;
constexpr KtNat32 kShaderClassVariable = (KtNat32(KI_ENTITY_TYPE_SHADER) << KI_ENTITY_ID_TYPE_SHIFT) | 3;
constexpr KtNat32 kClassItemFirst = 192, kClassItems = 4;
constexpr KtNat32 kColourClass = KI_SHADER_CLASS_COLOUR;  // the first of the four classes of the filter
constexpr KtNat32 kEnabledOnly = 0x4000000u;
constexpr KtNat32 kArgsMask = 32;

KtShaderEntityArg **find_by_index(KtShaderDescriptor *d, KtNat32 index) noexcept {
  for (KtShaderEntityArg **at = &d->args; *at; at = &(*at)->next)
    if ((*at)->index == index) return at;
  return nullptr;
}

KtShaderEntityArg **find_by_entity(KtShaderDescriptor *d, KtEntity e) noexcept {
  for (KtShaderEntityArg **at = &d->args; *at; at = &(*at)->next)
    if ((*at)->entity == e) return at;
  return nullptr;
}

// Takes the node out of the list and frees it.
void unlink(KtShaderDescriptor *d, KtShaderEntityArg **at) noexcept {
  KtShaderEntityArg *n = *at;
  *at = n->next;
  sn_shader_desc_free_arg(n);
  if (d->arg_count) --d->arg_count;
}

// The candidate satisfies the argument: a shader or interface parameter
// whose range accepts the value.
bool sn_shdes_shader_value_satifies_range(KtNat32 argument, const KtData &candidate) noexcept {
  KtParameterDef definition = nullptr;
  if (KI_FAILED(kv_sn_shader_param_from_index(argument, &definition)) || !definition) return false;
  KtData type{};
  if (KI_FAILED(KiParameterEnquire(definition, KI_PARAM_ITEM_DATA_TYPE, &type))) return false;
  if (type.value.n32 != KI_TYPE_SHADER && type.value.n32 != KI_TYPE_INTERFACE) return false;
  KtBoolean ok = 0;
  return !KI_FAILED(KvParameterValueCheck(definition, &candidate, KI_PARAM_QUERY_RANGE, &ok)) && ok;
}

// The first argument of the entry the candidate satisfies, the one whose
// locale name or name is the entity's name winning.
uint16_t match_by_name(KtShaderDescriptor *d, KtEntity e, const KtData &candidate) noexcept {
  KtInt32 count = 0;
  uint16_t *list = nullptr;
  if (KI_FAILED(kv_sn_string_index_get_sub_indices(d->index, &count, &list, kArgsMask)) || count <= 0) return 0;
  std::vector<uint16_t> arguments;
  try {
    arguments.assign(list, list + count);  // the table reuses its list
  } catch (...) {
    return 0;
  }
  uint16_t first = 0;
  for (uint16_t a : arguments) {
    if (!sn_shdes_shader_value_satifies_range(a, candidate)) continue;
    if (!first) first = a;
    const char *locale = kv_sn_shade_get_string(a);
    if (locale && kv_sn_entity_compare_name(e, locale) != 2) return a;
    const char *name = kv_sn_shade_get_name(a);
    if (name && kv_sn_entity_compare_name(e, name) != 2) return a;
  }
  return first;
}

}  // namespace

// ---- nodes ----

KtStatus sn_shader_desc_prepend_arg(KtShaderDescriptor *d, KtNat32 index, KtEntity entity) noexcept {
  KvSnShdesSlot *s = kv_sn_shdes();
  if (!d || !s || index == 0 || index > 0xFFFF || !entity) return KI_STATUS_BAD_ARGUMENT;
  auto *n = static_cast<KtShaderEntityArg *>(KiFreeListAllocate(s->args));
  if (!n) return KI_STATUS_NO_MEMORY;
  sn_shader_desc_drop_change(d);
  *n = KtShaderEntityArg{entity, d->args, static_cast<uint16_t>(index), 0, nullptr};
  d->args = n;
  ++d->arg_count;
  KtNat32 state = 0;
  if (d->shader && !KI_FAILED(KiShaderGetFlags(d->shader, 4, &state)) && (state & KV_SN_SHDES_ENTITY_SETS_ARGS))
    sn_shader_set_arg_as_entity(d->shader, index, entity);
  return KI_STATUS_OK;
}

void sn_shader_desc_free_arg(KtShaderEntityArg *n) noexcept {
  KvSnShdesSlot *s = kv_sn_shdes();
  if (!n || !s) return;
  sn_shdes_release_unknown(&n->unknown);
  KiFreeListDeallocate(s->args, n);
}

KtStatus sn_shader_desc_destroy_arg_list(KtShaderDescriptor *d, KtNat32 flags) noexcept {
  KtStatus status = KI_STATUS_OK;
  sn_shader_desc_drop_change(d);
  while (KtShaderEntityArg *n = d->args) {
    if (n->entity && !(n->flags & KI_SHADER_ARG_NOT_OWNED)) {
      status |= kv_sn_entity_destroy(n->entity, flags | KV_SN_SHDES_DESTROY_DETACHED);
    }
    // A live descriptor's exchange callback removed the node already; one
    // still at the head belongs to no parent (or to a snapshot) and goes here.
    if (d->args == n) {
      d->args = n->next;
      sn_shader_desc_free_arg(n);
    }
  }
  d->args = nullptr;
  d->arg_count = 0;
  d->flags |= KI_SHADER_DESC_VALUES_CHANGED | KI_SHADER_DESC_ARGS_CHANGED;
  return status;
}

KtStatus sn_shader_set_arg_as_entity(KtShader shader, KtNat32 index, KtEntity entity) noexcept {
  KvSnControlHold warnings(KI_CONTROL_SHADERDB_WARNING_LEVEL, kv_cell_word(KI_TYPE_BITFIELD, 3));
  KtData value = kv_cell_pointer(KI_TYPE_SHADER, entity);
  return kv_sn_shader_set_arg(shader, index, KV_SN_SHDES_SET_ENTITY, &value);
}

// ---- attach, replace, detach ----

KtStatus kv_sn_shader_desc_set_entity_arg(KtEntity owner, KtShaderDescriptor *d, KtNat32 index,
                                          KtEntity entity) noexcept {
  KvSnShdesSlot *s = kv_sn_shdes();
  if (!d || !s || index > 0xFFFF) return KI_STATUS_BAD_ARGUMENT;
  sn_shader_desc_drop_change(d);  // a child in or out: every argument is copied again
  KtStatus status = KI_STATUS_OK;
  if (index && entity) {
    if (entity == s->pending) {
      s->pending = nullptr;
      s->pending_index = 0;
    }
    if (KtShaderEntityArg **at = find_by_index(d, index)) {
      if ((*at)->entity == entity) return KI_STATUS_OK;
      KtEntity old = (*at)->entity;
      s->replacing = static_cast<uint16_t>(index);
      status = old ? kv_sn_entity_destroy(old, KV_SN_SHDES_DESTROY_DETACHED) : KtStatus(KI_STATUS_OK);
      s->replacing = 0;
      if (KI_FAILED(status)) return status;
      // An old entity without a parent had nobody to remove its node.
      if ((at = find_by_index(d, index))) unlink(d, at);
    }
    d->flags |= KI_SHADER_DESC_VALUES_CHANGED | KI_SHADER_DESC_ARGS_CHANGED;
    const KtStatus added = sn_shader_desc_prepend_arg(d, index, entity);
    if (KI_FAILED(added)) return added;
    if (d->funcs) d->args->flags |= KI_SHADER_ARG_NOT_OWNED;
    // A child the owner lists names the owner its parent (an exchange sets
    // it again when it returns), so that the owner's destroy detaches it.
    if (owner && !entity->parent) entity->parent = owner;
    KtNat32 hidden = 0;
    if (!KI_FAILED(kv_sn_shader_arg_is_hidden(d->shader, index, &hidden)) && hidden) {
      KtData mark = kv_cell_word(KI_TYPE_BITFIELD, kHiddenMark);
      kv_sn_entity_set_variable(entity, kFlagsVariable, &mark);
    }
  } else {
    KtShaderEntityArg **at = index ? find_by_index(d, index) : find_by_entity(d, entity);
    if (!at) return KI_STATUS_BAD_ARGUMENT;
    index = (*at)->index;
    if (owner && (*at)->entity && (*at)->entity->parent == owner) (*at)->entity->parent = nullptr;
    KtData empty = kv_cell_pointer(KI_TYPE_SHADER, nullptr);
    if (d->shader) kv_sn_shader_set_arg(d->shader, index, KV_SN_SHDES_SET_EMPTY, &empty);
    unlink(d, at);
    d->flags |= KI_SHADER_DESC_VALUES_CHANGED | KI_SHADER_DESC_ARGS_CHANGED;
    entity = nullptr;
  }
  if (owner && !kv_sn_entity_is_being_destroyed(owner)) {
    KtData value = kv_cell_pointer(KI_TYPE_SHADER, entity);
    if (d->funcs && d->funcs->on_set_arg) d->funcs->on_set_arg(owner, d, index, 0, &value);
    if (s->replacing != index) sn_shader_desc_notify_set_arg(owner, d, index, &value);
    KtData flags{};
    KtNat32 own = 0;
    if (d->shader && !KI_FAILED(kv_sn_shader_query_arg(d->shader, index, KI_SHADER_ARG_QUERY_FLAGS,
                                                       KV_SN_SHDES_QUERY_FLAGS, &flags)) &&
        !KI_FAILED(kv_sn_shader_get_arg_flags(d->shader, index, &own)) && (own & KV_SN_ARG_OWN_DISABLED))
      kv_sn_shader_set_arg_flags(d->shader, index, own & ~KV_SN_ARG_OWN_DISABLED);
  }
  return status;
}

// ---- matching ----

uint16_t kv_sn_shader_desc_get_arg_index(KtShaderDescriptor *d, KtEntity e) noexcept {
  KtSesmanVars *v = kv_sn_vars();
  KvSnShdesSlot *s = kv_sn_shdes();
  if (!d || !e || !v || !s) return 0;
  const KtNat32 kept = v->flags;
  kv_sn_flags_set(&v->flags, KI_ENTITY_ADD_FLAGS | kMatching);
  struct Restore {
    KtSesmanVars *v;
    KtNat32 flags;
    ~Restore() { v->flags = flags; }
  } restore{v, kept};

  KtShader temporary = nullptr;
  KtData cell{};
  KtShader shader = nullptr;
  if (!KI_FAILED(kv_sn_entity_get_variable(e, kWorkingShader, &cell)) && cell.value.ptr)
    shader = static_cast<KtShader>(cell.value.ptr);
  if (!shader) {
    cell = {};
    if (!KI_FAILED(kv_sn_entity_get_variable(e, kIndexVariable, &cell)) && cell.value.n32)
      shader = temporary = kv_sn_shade_create_shader(0, cell.value.n32);
  }
  if (!shader && (e != s->pending || !KI_FAILED(kv_sn_entity_get_variable(e, kIndexVariable | KI_ENTITY_ID_PROBE,
                                                                          nullptr))))
    return 0;
  const KtData candidate = kv_cell_pointer(KI_TYPE_SHADER, shader);
  uint16_t index;
  if (e == s->pending)
    index = sn_shdes_shader_value_satifies_range(s->pending_index, candidate) ? s->pending_index : 0;
  else
    index = match_by_name(d, e, candidate);
  if (temporary) kv_sn_shader_destroy(temporary);
  return index;
}

// ---- expanding ----

KtInt32 kv_sn_shader_desc_expand(KtShaderDescriptor *d, const _KtMask *mask, KtNat32 flags,
                                 KtEntityRef *list) noexcept {
  if (!d || !d->args) return 0;
  KvSnShdesSlot *s = kv_sn_shdes();
  KtNat32 filter = 0;
  bool filtered = false;
  if (reinterpret_cast<uintptr_t>(mask) > KI_ENTITY_MASK_ALL &&
      !kv_sn_mask_flag_in_mask(mask, KI_ENTITY_TYPE_SHADER)) {
    filtered = true;
    for (KtNat32 i = 0; i < kClassItems; ++i)
      if (kv_sn_mask_flag_in_mask(mask, kClassItemFirst + i)) filter |= 1u << i;
  }
  KtInt32 count = 0;
  for (KtShaderEntityArg *n = d->args; n; n = n->next) {
    if (!n->entity) continue;
    if (s && s->pending && n->index == s->pending_index) continue;
    KtNat32 enabled = 1;
    if ((flags & kEnabledOnly) && d->shader && !KI_FAILED(kv_sn_shader_arg_is_enabled(d->shader, n->index, &enabled)) &&
        !enabled)
      continue;
    if (filtered && kv_sn_entity_is_type(n->entity, KI_ENTITY_TYPE_SHADER)) {
      KtData c{};
      if (KI_FAILED(kv_sn_entity_get_variable(n->entity, kShaderClassVariable, &c))) continue;
      const KtNat32 i = c.value.n32 - kColourClass;
      if (i >= kClassItems || !(filter & (1u << i))) continue;
      kv_sn_entity_expand_prepend(list, n->entity, nullptr, flags, &count);
    } else {
      kv_sn_entity_expand_prepend(list, n->entity, mask, flags, &count);
    }
  }
  return count;
}
