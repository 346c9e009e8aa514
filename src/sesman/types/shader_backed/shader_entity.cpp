/*
** Shader-backed entity operations shared by every type whose type data
** begins with a shader descriptor: finding the descriptor and the parent
** argument of an entity, the shared part of the types' exchange callbacks
** (attach a child at the argument it fits, remove a child's argument), the
** enable switch of a child, embedding a texture file as an image, merging
** two entities of one shader, and the action dispatcher the types' action
** callbacks pass every action they do not own to. Runs inside the session
** manager's guard, called from the types' callbacks and the core.
*/
#include <cstdarg>
#include <vector>

#include "ki/data.h"
#include "ki/entity_merge.h"
#include "ki/entity_search.h"
#include "ki/entity_variables.h"
#include "ki/image.h"
#include "ki/journal.h"
#include "ki/sesman_files.h"
#include "ki/sesman_ids.h"
#include "ki/shader.h"
#include "ki/shader_descriptor.h"
#include "ki/shader_table.h"
#include "ki/shader_table_arguments.h"
#include "ki/shader_table_operations.h"
#include "ki/shaderdb_ids.h"
#include "ki/shading.h"
#include "sesman/core/public_api.h"
#include "sesman/core/sesman_entity.h"
#include "sesman/types/control_interface/control_interface.h"
#include "sesman/types/shader_backed/shader_backed.h"
#include "sesman/descriptor/descriptor_private.h"
#include "system/kit/cells.h"

namespace {

// Turns requests on an entity into reads and writes of numbered arguments of the shader its
// descriptor holds. Exchange and enable work between a parent and a child: exchange lets the child
// pick the argument, while enable goes from the child back to its place in the parent's argument
// list. Embedding and merging go through the shared attribute getter and setter, and merging hands
// child entities on to the core. The dispatcher at the end selects a row function, which unpacks
// the variadic arguments, journals them when asked and calls one of these operations or the shader
// itself.
constexpr KtNat32 kIndexProbe = KI_ENTITY_ID_PROBE | KI_ENTITY_VAR_SHADER_INDEX;
constexpr KtNat32 kCodeTaken = 0, kCodeNotTaken = 1;
constexpr KtNat32 kValue = KI_SHADER_ARG_QUERY_VALUE;
constexpr KtNat32 kCombinedFlags = KI_SHADER_ARG_QUERY_FLAGS;
constexpr KtNat32 kOwnFlags = KI_SHADER_ARG_QUERY_OWN_FLAGS;
constexpr KtNat32 kCanDisable = 0x20000u;      // combined flag: the argument can be enabled and disabled
constexpr KtNat32 kMergeKeepOwn = 0x8u;        // merge: keep this entity's values
constexpr KtNat32 kTakeBit = 0x2u;             // instance flag that decides a merge between differing words
// Bits of the embed flags, as tested below: 0x1 leaves the file name in place, 0x2 leaves an image
// that is already set, and 0x4 lets a private image argument be written.
constexpr KtNat32 kEmbedKeepName = 0x1u, kEmbedKeepImage = 0x2u, kEmbedPrivate = 0x4u;
constexpr KtNat32 kActionModifiers = 0xF0000u;
constexpr KtNat32 kActionOwnerBit = 0x20000u;
constexpr KtNat32 kGetAttribute = KI_ENTITY_ACTION_ARGUMENT_GET, kCapability = KI_ENTITY_ACTION_HAS_CAPABILITY,
                  kExecute = KI_ENTITY_ACTION_EXECUTE;
constexpr KtNat32 kSetArgument = KI_ENTITY_ACTION_ARGUMENT_SET, kSetAttribute = KI_ENTITY_ACTION_ATTRIBUTE_SET,
                  kEmbed = KI_ENTITY_ACTION_EMBED_TEXTURE, kEnable = KI_ENTITY_ACTION_ENABLE;
constexpr KtNat32 kActionFlags = KV_SN_SB_COMPANION | 0x100u;
constexpr KtNat32 kExecuteInterface = KI_EXECUTE_SESMAN_RENDER;
constexpr const char *kImage = "image", *kFileName = "file name";

bool failed(KtStatus s) { return KI_FAILED(s); }

KtStatus sub_index(KtShaderDescriptor *d, const char *name, KtNat32 *index) noexcept {
  *index = kv_sn_string_index_get_sub_index(d->index, name);
  // Index 0 means that the name has no sub-index. Turning it into a failing status gives callers
  // one test for it.
  return *index ? KtStatus(KI_STATUS_OK) : KtStatus(KI_STATUS_INVALID);
}

// A lookup that fails and one that finds nothing both give false, so the embed operation treats
// either as a shader without the argument.
bool has_argument(KtShader shader, const char *name) noexcept {
  KtData v{};
  KtBoolean found = 0;
  return !failed(KiShaderGetPredefinedArg(shader, name, &v, &found)) && found;
}

}  // namespace

KtShaderDescriptor *kv_sn_shader_entity_get_shader_desc(KtEntity entity) noexcept {
  void *data = nullptr;
  // The probe asks whether the entity's type serves the shader index, which marks it as
  // shader-backed. The comparison is with KI_STATUS_OK exactly, so any other answer gives null.
  // Without this test the cast below would take the first word of some unrelated type's data for a
  // descriptor pointer.
  if (!entity || kv_sn_entity_get_variable(entity, kIndexProbe, nullptr) != KI_STATUS_OK ||
      kv_sn_entity_get_data(entity, &data) != KI_STATUS_OK || !data)
    return nullptr;
  return *static_cast<KtShaderDescriptor **>(data);  // the first word of the type data
}

KtStatus kv_sn_shader_entity_exchange(KtEntity entity, KtShaderDescriptor *d, KtEntity other, KtEntity,
                                      KtNat32 flags, KtNat32 *code) noexcept {
  KtNat32 ignored = 0;
  // Callers may pass no code. Pointing it at a local lets the rest write the answer without
  // testing for null each time.
  if (!code) code = &ignored;
  *code = kCodeNotTaken;
  if (!d || !other) return KI_STATUS_BAD_ARGUMENT;
  // When both bits are set, remove wins, in the probe as well as in the real exchange.
  const bool remove = flags & KI_ENTITY_EXCHANGE_REMOVE, add = flags & KI_ENTITY_MOVE_ADD;
  if (!remove && !add) return KV_SN_SHDES_UNCHANGED;
  // A probe changes nothing and answers through the code, with an OK status either way. A remove
  // is accepted without looking whether the other entity is attached; an add is accepted only when
  // some argument fits it.
  if (flags & KI_ENTITY_EXCHANGE_PROBE) {
    *code = remove || kv_sn_shader_desc_get_arg_index(d, other) ? kCodeTaken : kCodeNotTaken;
    return KI_STATUS_OK;
  }
  KtStatus status;
  if (remove) {
    // Index 0 names no argument, so here it is the other entity that tells which argument to
    // clear.
    status = kv_sn_shader_desc_set_entity_arg(entity, d, 0, other);
  } else {
    const uint16_t index = kv_sn_shader_desc_get_arg_index(d, other);
    if (!index) return KI_STATUS_OK;  // fits no argument: not taken
    status = kv_sn_shader_desc_set_entity_arg(entity, d, index, other);
  }
  // The code becomes "taken" only after the descriptor accepted the change. A failed attach
  // therefore returns its failing status together with "not taken".
  if (!KI_FAILED(status)) *code = kCodeTaken;
  return status;
}

// Finds the argument by walking the parent's list for the entity. The status is OK even when there
// is no parent, no descriptor or no match, so callers must test d and index themselves; index 0
// means not found.
KtStatus sn_shader_entity_get_parent(KtEntity entity, KtEntity *parent, KtShaderDescriptor **d,
                                     KtNat32 *index) noexcept {
  *parent = entity ? kv_sn_entity_get_parent(entity) : nullptr;
  *d = *parent ? kv_sn_shader_entity_get_shader_desc(*parent) : nullptr;
  *index = 0;
  for (const KtShaderEntityArg *n = *d ? (*d)->args : nullptr; n; n = n->next)
    if (n->entity == entity) *index = n->index;
  return KI_STATUS_OK;
}

KtStatus kv_sn_shader_entity_enable(KtEntity entity, KtNat32 action, KtNat32 level) noexcept {
  KtEntity parent = nullptr;
  KtShaderDescriptor *d = nullptr;
  KtNat32 index = 0;
  sn_shader_entity_get_parent(entity, &parent, &d, &index);
  // The probe succeeds only for a child that sits at an argument of a shader-backed parent whose
  // combined flags allow disabling. A missing parent or an unreadable flags word gives a plain
  // failure.
  if (action & KI_ENTITY_ID_PROBE) {
    KtData flags{};
    return d && index && !failed(kv_sn_shader_query_arg(d->shader, index, kCombinedFlags, KV_SN_SHDES_QUERY_FLAGS,
                                                        &flags)) &&
                   (flags.value.n32 & kCanDisable)
               ? KtStatus(KI_STATUS_OK)
               : KtStatus(KI_STATUS_FAIL);
  }
  if (!d || !index) return KI_STATUS_BAD_ARGUMENT;
  KtNat32 own = 0;
  if (level & KI_ENTITY_ENABLE_QUERY) {
    const KtStatus s = kv_sn_shader_get_arg_flags(d->shader, index, &own);
    if (failed(s)) return s;
    const bool disabled = own & KV_SN_ARG_OWN_DISABLED;
    const bool on = level & KI_ENTITY_ENABLE_ON;
    // With the ON bit the query asks "is it enabled", without it "is it disabled". For an argument
    // that is not disabled, ON gives OK and no ON gives FAIL. Both answers carry the unchanged
    // bit, since nothing was written.
    return (on == disabled ? KtStatus(KI_STATUS_FAIL) : KtStatus(KI_STATUS_OK)) | KV_SN_SHDES_UNCHANGED;
  }
  // The stored flag means disabled, so enabling removes it and disabling adds it. The operation
  // and the flag it applies to travel in one word.
  KtData op = kv_cell_word(KI_TYPE_BITFIELD, ((level & KI_ENTITY_ENABLE_ON) ? KI_ENTITY_REMOVE_FLAGS
                                                                            : KI_ENTITY_ADD_FLAGS) |
                                                 KV_SN_ARG_OWN_DISABLED);
  const KtStatus s = kv_sn_shader_entity_set_attrib(parent, d, index, kOwnFlags, KV_SN_SB_NO_RIGHTS, &op);
  // The flag lives in the parent's shader, so the parent is the entity that changed, not the child
  // passed in.
  if (!failed(s)) kv_sn_entity_set_modified(parent);
  return s;
}

// Reads the file named by the "file name" argument and stores it in the "image" argument. A shader
// without either argument, a private image without leave to write it, and an image that is to be
// kept all end in OK with nothing done.
KtStatus kv_sn_shader_entity_embed_texture(KtEntity entity, KtShaderDescriptor *d, KtNat32 flags) noexcept {
  if (!d || !d->shader) return KI_STATUS_BAD_ARGUMENT;
  if (!has_argument(d->shader, kImage)) return KI_STATUS_OK;
  KtNat32 image = 0, file = 0;
  KtStatus s = sub_index(d, kImage, &image);
  if (failed(s)) return s;
  if (kv_sn_shader_is_private(d->shader, image) && !(flags & kEmbedPrivate)) return KI_STATUS_OK;
  KtData current{};
  s = kv_sn_shader_entity_get_attrib(entity, d, image, kValue, KV_SN_SHDES_QUERY_FLAGS, &current);
  if (failed(s)) return s;
  if (current.value.ptr && (flags & kEmbedKeepImage)) return KI_STATUS_OK;
  if (!has_argument(d->shader, kFileName)) return KI_STATUS_OK;
  if (failed(s = sub_index(d, kFileName, &file))) return s;
  KtData name{};
  s = kv_sn_shader_entity_get_attrib(entity, d, file, kValue, KV_SN_SHDES_QUERY_FLAGS, &name);
  if (failed(s)) return s;
  // A shader that has the argument but holds no usable name is an error, unlike a shader that
  // lacks the argument altogether.
  if (name.type != KI_TYPE_STRING || !name.value.str || !*name.value.str) return KI_STATUS_BAD_ARGUMENT;
  // The result is remembered because only a push that succeeded may be popped. The image is read
  // in either case.
  const bool pushed = !failed(kv_sn_kero_file_push(1));
  KtImage *read = KiImageRead(name.value.str);
  if (pushed) kv_sn_kero_file_pop();
  if (!read) return KI_STATUS_BAD_ARGUMENT;
  KtData value = kv_cell_pointer(KI_TYPE_GENERIC_PTR, read);
  s = kv_sn_shader_entity_set_attrib(entity, d, image, kValue, KV_SN_SHDES_QUERY_FLAGS, &value);
  read->ShareMarker = KI_IMAGE_SHARE_MARKER;
  KvImageAddRef(read);
  if (!(flags & kEmbedKeepName)) {
    KtData empty = kv_cell_string("");
    s |= kv_sn_shader_entity_set_attrib(entity, d, file, kValue, KV_SN_SHDES_QUERY_FLAGS, &empty);
  }
  return s;
}

KtStatus kv_sn_shader_entity_merge(KtEntity entity, KtShaderDescriptor *d, KtEntity other, KtShaderDescriptor *od,
                                   const _KtMask *types, KtNat32 flags) noexcept {
  if (!d || !od || !d->shader || !od->shader) return KI_STATUS_BAD_ARGUMENT;
  // Arguments are matched by number alone, which means the same thing in both shaders only when
  // they share one shader index.
  if (d->index != od->index) return KI_STATUS_FAIL;
  sn_shader_desc_drop_change(d);  // seals and privacy marks move as well as values
  KvShaderIndexEnquiry e{};
  KtStatus status = kv_sn_shader_index_enquire(d->index, &e);
  if (failed(status)) return status;
  std::vector<uint16_t> args;
  try {
    // The loop walks a copy, so it does not depend on the enquiry's array while arguments are
    // being written. The allocation is guarded because an exception leaving a noexcept function
    // would end the process.
    args.assign(e.arguments, e.arguments + e.count);
  } catch (...) {
    return KI_STATUS_NO_MEMORY;
  }
  KvSnControlHold sealed(KI_CONTROL_SHADERDB_ALLOW_SEALED, kv_cell_boolean(0));
  status = KI_STATUS_OK;
  for (uint16_t a : args) {
    KtNat32 mine = 0, theirs = 0;
    const KtStatus fs = kv_sn_shader_get_arg_flags(d->shader, a, &mine) | kv_sn_shader_get_arg_flags(od->shader, a, &theirs);
    if (failed(fs)) {
      status |= fs;
      // One argument with unreadable flags does not stop the merge. Its failure stays in the
      // status while the others go on.
      continue;
    }
    KtInt32 take = !(flags & kMergeKeepOwn);
    // When the two words differ in this bit, the shader that has it wins, whatever the merge flags
    // say. With the keep-own flag set, mine 0x0 and theirs 0x2, take starts as 0 and becomes 1.
    if ((mine ^ theirs) & kTakeBit) take = !(mine & kTakeBit);
    KtData value{};
    if (failed(kv_sn_shader_entity_get_attrib(other, od, a, kValue, KV_SN_SB_NO_RIGHTS | KV_SN_SHDES_QUERY_FLAGS,
                                              &value)))
      continue;
    // A shader value stands for a child entity only when it is the very pointer the other
    // descriptor lists for this argument. Any other shader value is copied like a plain value.
    const bool entity_valued = value.type == KI_TYPE_SHADER && kv_sn_shader_desc_get_entity_arg(od, a) == value.value.ptr;
    if (entity_valued) {
      KtEntity own = kv_sn_shader_desc_get_entity_arg(d, a);
      // Child entities are merged by the core, which gets take by address and can change it. That
      // is why take is tested again below.
      status |= kv_sn_entity_do_merge(entity, d, a, own, static_cast<KtEntity>(value.value.ptr), types, flags,
                                      mine == theirs, &take);
    } else if (take) {
      // The unchanged bit of a single argument is masked out, so that it does not mark the whole
      // merge as unchanged.
      status |= kv_sn_shader_entity_set_attrib(entity, d, a, kValue, KV_SN_SB_NO_RIGHTS | KV_SN_SHDES_QUERY_FLAGS,
                                               &value) & ~KV_SN_SHDES_UNCHANGED;
      kv_sn_entity_set_modified(entity);
    } else {
      continue;
    }
    if (!take) continue;
    const char *name = kv_sn_shade_get_name(a);
    if (!name) {
      status |= KI_STATUS_BAD_ARGUMENT;
      continue;
    }
    // Flags and seal follow the value only for an argument that was taken. The whole flags word is
    // replaced, so the bit that decided above is then the same on both sides.
    kv_sn_shader_set_arg_flags(d->shader, a, theirs);
    const bool seal = KiShaderArgIsSealed(od->shader, name);
    if (seal != bool(KiShaderArgIsSealed(d->shader, name)))
      seal ? KiShaderArgSeal(d->shader, name) : KvShaderArgUnSeal(d->shader, name);
  }
  // Private marks are assigned for the whole shader at once, apart from the choice made for each
  // argument.
  if (!(flags & kMergeKeepOwn)) status |= kv_sn_shader_assign_private(d->shader, od->shader, 0, nullptr);
  return status;
}

namespace {

using Descriptor = KtShaderDescriptor;

KtStatus get_attribute_action(KtEntity entity, Descriptor *d, KtNat32 action, va_list args) noexcept {
  if (action & KI_ENTITY_ID_PROBE) return KI_STATUS_OK;
  // The index is read before the kind and cut to 16 bits. As in the other row functions, a probe
  // has returned before this point, so it needs no arguments behind it.
  const KtNat32 index = va_arg(args, KtNat32) & 0xFFFF, kind = va_arg(args, KtNat32);
  KtData *out = va_arg(args, KtData *);
  if (action & KI_ENTITY_ID_JOURNAL) { KiJournalNat32(index); KiJournalEnum(kind); KiJournalDataPtrForOutput(out); KiJournalEnd(); }
  return kv_sn_shader_entity_get_attrib(entity, d, index, kind, kActionFlags, out);
}
KtStatus capability_action(KtEntity, Descriptor *d, KtNat32 action, va_list args) noexcept {
  if (action & KI_ENTITY_ID_PROBE) return KI_STATUS_OK;
  const KtNat32 capability = va_arg(args, KtNat32);
  auto *flag = va_arg(args, KtBoolean *);
  if (action & KI_ENTITY_ID_JOURNAL) { KiJournalNat32(capability); KiJournalEnd(); }
  return kv_sn_shader_desc_has_capability(d, capability, flag);
}
KtStatus execute_action(KtEntity, Descriptor *d, KtNat32 action, va_list args) noexcept {
  if (action & KI_ENTITY_ID_PROBE) return KI_STATUS_OK;
  const KtNat32 execute = va_arg(args, KtNat32);
  if (action & KI_ENTITY_ID_JOURNAL) { KiJournalEnum(execute); KiJournalEnd(); }
  if (execute != kExecuteInterface || !d || !d->shader) return KI_STATUS_BAD_ARGUMENT;
  // What the interface does while it runs is not a placement to act on.
  const KtBoolean automatic = kv_sn_control_if_set_automatic(0);
  const KtStatus s = KiShaderExecute(d->shader);
  // Put back before the status is looked at, so a failing execution restores the earlier setting
  // too.
  kv_sn_control_if_set_automatic(automatic);
  return s;
}
KtStatus set_argument_action(KtEntity entity, Descriptor *d, KtNat32 action, va_list args) noexcept {
  if (action & KI_ENTITY_ID_PROBE) return KI_STATUS_OK;
  // The owner bit lies inside the modifier mask 0xF0000, so it is refused here rather than by the
  // action number. A probe carrying it still gets OK.
  if (action & kActionOwnerBit) return KI_STATUS_FAIL;
  const KtNat32 index = va_arg(args, KtNat32);
  KtData *value = va_arg(args, KtData *);
  if (action & KI_ENTITY_ID_JOURNAL) { KiJournalNat32(index); KiJournalDataPtr(value); KiJournalEnd(); }
  return kv_sn_shader_entity_set_attrib(entity, d, index, kValue, kActionFlags, value);
}
KtStatus set_attribute_action(KtEntity entity, Descriptor *d, KtNat32 action, va_list args) noexcept {
  if (action & KI_ENTITY_ID_PROBE) return KI_STATUS_OK;
  const KtNat32 index = va_arg(args, KtNat32), kind = va_arg(args, KtNat32);
  KtData *value = va_arg(args, KtData *);
  if (action & KI_ENTITY_ID_JOURNAL) { KiJournalNat32(index); KiJournalEnum(kind); KiJournalDataPtr(value); KiJournalEnd(); }
  return kv_sn_shader_entity_set_attrib(entity, d, index, kind, kActionFlags, value);
}
KtStatus embed_action(KtEntity entity, Descriptor *d, KtNat32 action, va_list args) noexcept {
  if (action & KI_ENTITY_ID_PROBE) return KI_STATUS_OK;
  const KtNat32 flags = va_arg(args, KtNat32);
  if (action & KI_ENTITY_ID_JOURNAL) { KiJournalBitfield(flags); KiJournalEnd(); }
  return kv_sn_shader_entity_embed_texture(entity, d, flags);
}
// The core's enable action.
KtStatus enable_action(KtEntity, Descriptor *, KtNat32 action, va_list) noexcept {
  return (action & KI_ENTITY_ID_PROBE) ? KtStatus(KI_STATUS_OK) : KtStatus(KI_STATUS_FAIL);
}

// The types in each row must follow the order and types of the va_arg reads in its function; a
// change to one needs the same change in the other.
constexpr KvActionRow<Descriptor> kActionRows[] = {
    {kGetAttribute, get_attribute_action, {KI_TYPE_NAT32, KI_TYPE_ENUM, KI_TYPE_DATA_PTR}, false},
    {kCapability, capability_action, {KI_TYPE_NAT32, KI_TYPE_GENERIC_PTR}, false},
    {kExecute, execute_action, {KI_TYPE_ENUM}, false},
    {kSetArgument, set_argument_action, {KI_TYPE_NAT32, KI_TYPE_DATA_PTR}, false},
    {kSetAttribute, set_attribute_action, {KI_TYPE_NAT32, KI_TYPE_ENUM, KI_TYPE_DATA_PTR}, false},
    {kEmbed, embed_action, {KI_TYPE_BITFIELD}, false},
    {kEnable, enable_action, {KI_TYPE_NAT32}, false},
};
// An action no row serves is a bad argument to the shader-backed types.
constexpr KvActionTable<Descriptor> kActions{kActionRows, kActionModifiers, KI_ENTITY_ID_OWNER, KI_STATUS_BAD_ARGUMENT};

}  // namespace

// The action is passed on with its modifier bits, because the row functions test the probe,
// journal and owner bits themselves.
KtStatus kv_sn_shader_entity_action(KtEntity entity, KtShaderDescriptor *d, KtNat32 action, va_list args) noexcept {
  return kv_action_dispatch(kActions, entity, d, action, args);
}
