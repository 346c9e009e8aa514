/*
** What the files of the shader-descriptor sub-module ("shdes" of the
** session manager) share: its slot (the two free lists, the pending entity
** of an exchange and the replacing index of a destroy), the node helpers,
** the argument-change step and the scoped holds of the shader database's
** controls. C++ only; included by src/sesman/descriptor and by the
** shader-backed entity operations in src/sesman/types/shader_backed.
*/
#ifndef KV_SN_SHADER_DESCRIPTOR_PRIVATE_H
#define KV_SN_SHADER_DESCRIPTOR_PRIVATE_H

#include <cstdint>

#include "ki/free_list.h"
#include "ki/shader_descriptor.h"
#include "ki/status.h"

// Statuses and destroy flags the descriptor calls use.
constexpr KtStatus KV_SN_SHDES_UNCHANGED = KI_STATUS_INFO;                 // nothing done
constexpr KtStatus KV_SN_SHDES_BUSY = KI_STATUS_INFO | KI_STATUS_FAIL;     // an update is running
constexpr KtNat32 KV_SN_SHDES_DESTROY_DETACHED = 0x80000000u;  // children: unchecked
constexpr KtNat32 KV_SN_SHDES_DESTROY_DROPPED = 0x40000001u;   // failure paths, dropped objects
constexpr KtNat32 KV_SN_SHDES_EXCHANGE_ATTACH = 0x30000u;      // take out and add
// Arguments of the shader-table queries.
constexpr KtNat32 KV_SN_SHDES_VALUE_FLAGS = 23;   // update's value queries
constexpr KtNat32 KV_SN_SHDES_QUERY_FLAGS = 7;    // flag and value queries of single arguments
constexpr KtNat32 KV_SN_SHDES_SET_EMPTY = 0x4F;   // detach: the argument emptied
constexpr KtNat32 KV_SN_SHDES_SET_ENTITY = 15;    // an argument set as an entity
constexpr KtNat32 KV_SN_SHDES_ENTITY_SETS_ARGS = 0x100;  // state-flag word 4: arguments hold entities
constexpr KtNat32 KV_SN_SHDES_DEEP_COPY = 0x4000;        // parameter flag: the instance owns the shader

struct KvSnShdesSlot {
  KtFreeList descriptors;  // KI_FREE_LIST_SESMAN_SHADER_DESCS
  KtFreeList args;         // KI_FREE_LIST_SESMAN_SHADER_ARGS
  KtEntity pending;        // an entity being attached through an exchange
  uint16_t pending_index;  // the argument it is meant for
  uint16_t replacing;      // the argument whose old entity is being destroyed
  uint16_t *visible;       // the visible-argument list of the last 0x170027 query
  KtNat32 visible_capacity;
};

// The slot; null while the sub-module is down.
KvSnShdesSlot *kv_sn_shdes() noexcept;

// Sub-module steps.
KtStatus kv_sn_shdes_initialise() noexcept;
KtStatus kv_sn_shdes_purge() noexcept;
KtStatus kv_sn_shdes_terminate() noexcept;

// The session manager's update count (parameter times).
KtNat32 sn_shdes_update_count() noexcept;

// A node at the head of the list: KI_STATUS_BAD_ARGUMENT for index 0 or no
// entity, KI_STATUS_NO_MEMORY without a node.
KtStatus sn_shader_desc_prepend_arg(KtShaderDescriptor *descriptor, KtNat32 index, KtEntity entity) noexcept;
// Frees a node and its kept unknown elements.
void sn_shader_desc_free_arg(KtShaderEntityArg *node) noexcept;
// Destroys the children (and, in a snapshot, the nodes); clears the list.
KtStatus sn_shader_desc_destroy_arg_list(KtShaderDescriptor *descriptor, KtNat32 flags) noexcept;
// Sets the argument of the shader to the entity as a shader value, with
// the database's warning level held at 3.
KtStatus sn_shader_set_arg_as_entity(KtShader shader, KtNat32 index, KtEntity entity) noexcept;
// The argument-change step: parameter time, then notification 302.
void sn_shader_desc_notify_set_arg(KtEntity owner, KtShaderDescriptor *descriptor, KtNat32 index,
                                   KtData *value) noexcept;
// The update's shortcut (KtShaderDescChange): a write of the argument by
// the entity, given the definition's change stamp before it, keeps it when
// nothing else changed since; anything else that changes the definition,
// its prototype or its children drops it.
void sn_shader_desc_note_write(KtShaderDescriptor *descriptor, KtNat32 index, KtNat32 before) noexcept;
void sn_shader_desc_drop_change(KtShaderDescriptor *descriptor) noexcept;
// Releases a kept list of unknown archive elements.
void sn_shdes_release_unknown(void **slot) noexcept;
// The private-argument list: index 0 first when the shader is private,
// then the entry's private arguments in entry order; count and indices.
KtStatus sn_shader_desc_get_private_args(const KtShaderDescriptor *descriptor, KtNat32 *count,
                                         uint16_t **indices) noexcept;

// Declares "ShaderDesc" and "ShaderEntityArg" (initialise).
KtStatus sn_shader_desc_declare_elements() noexcept;

// Holds a boolean or word control of the shader database at a value for
// its scope when it can be read, and puts the old value back.
class KvSnControlHold {
 public:
  KvSnControlHold(KtNat32 control, KtData value) noexcept;
  ~KvSnControlHold();
  KvSnControlHold(const KvSnControlHold &) = delete;
  KvSnControlHold &operator=(const KvSnControlHold &) = delete;

 private:
  KtNat32 control_;
  KtData kept_;
  bool held_;
};

#endif
