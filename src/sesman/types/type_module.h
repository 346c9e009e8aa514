/*
** The one shape of every entity type module: a constexpr TypeModuleSpec per
** type (class name, type index, archive element, type-data free list,
** callbacks, class data and flags, attributes) and the shared module steps
** that turn type descriptions into classes, interpreters and free lists. A type file
** writes its type description and callbacks; the steps, the "Bad type" refusal and the
** probe rules of variables live here once.
**
** A type sub-module's slot (KvSnTypeSlot) leads with its free lists: a
** non-null first list is the "initialised" mark. The classes own their
** lists and the tree's shut-down destroys both, after every type has
** stopped. The steps run on the thread that starts and stops the engine.
**
** C++ only; included by the entity types (src/sesman/types and below), the
** radiosity types and the shader-backed layer.
*/
#ifndef KV_SN_TYPE_MODULE_H
#define KV_SN_TYPE_MODULE_H

#include <cstddef>
#include <span>

#include "ki/api.h"
#include "ki/entity_core.h"
#include "ki/entity_merge.h"
#include "ki/entity_variables.h"
#include "ki/free_list.h"
#include "ki/kva.h"
#include "ki/status.h"
#include "system/kit/variable_table.h"

struct KtSesmanVars;
struct TypeModuleSpec;

// Destroy flags of failure paths and of dropped archive objects.
constexpr KtNat32 KV_SN_DESTROY_DISCARD = 0x40000001u;
// Purge flag: only ask whether there is anything to free (0 yes, 2 no).
constexpr KtNat32 KV_SN_PURGE_ASK = 0x10000000u;
// A callback's answer for an id, action or request that is not its type's.
constexpr KtStatus KV_SN_NOT_SERVED = 2;

// A type sub-module's state. The leading words are the type-data free
// lists of its (at most two) classes; further words are the type's own.
struct KvSnTypeSlot {
  KtFreeList data[2]{};
  KtEntityClassRecord *classes[2]{};
  const TypeModuleSpec *specs[2]{};
  KtFloat length_scale{};  // the session type: the engine's length scale; 0 until a session sets it
  void *own{};             // what the type makes for itself (defaults, indices); the type frees it in stop
};

// Callbacks the core calls that entity_core.h and its neighbours leave
// unnamed: copy into target (null target: a parentless copy) and debug.
using KvSnCopyFunc = KtStatus (*)(KtEntity source, void *data, KtEntity target, KtNat32 flags, void **out);
using KvSnDebugFunc = KtStatus (*)(void *data, KtNat32 flags);

// The fifteen class slots by name, in slot order; null leaves the core's
// default (or the shared set's function, below).
struct KvSnTypeCallbacks {
  KtEntityDestroyFunc destroy{};
  KtEntityDefaultFunc default_entity{};
  KvSnCopyFunc copy{};
  KtEntityMergeFunc merge{};
  KtEntityExchangeFunc exchange{};
  KtEntityExpandFunc expand{};
  KtEntityFollowFunc follow{};
  KtEntityVarFunc set_var{};
  KtEntityVarFunc get_var{};
  KtEntityUpdateFunc update{};
  KtEntityPurgeFunc purge{};
  KtEntityActionFunc action{};
  KtEntitySaveFunc save{};
  KtEntityRestoreFunc restore{};
  KvSnDebugFunc debug{};
};

// The type's archive element. A tag of 0 declares none; read_push is
// null unless the type keeps a working record while children are read.
struct KvSnTypeElement {
  KtNat32 tag{};
  const char *name{};
  KtVersion version{};
  KtKVAReadPushFunc read_push{};
  KtKVAReadPopFunc read{};
  KtKVAWriteFunc write{};
  KtKVADestroyFunc destructor{};
  KtKVAUnknownDataFunc unknown{};
};

// One attribute of the element; a null default is all zero.
struct KvSnTypeAttribute {
  KtNat32 id{};
  const char *name{};
  KtNat32 data_type{};
  KtNat32 flags{};
  const KtData *default_value{};
};

// Functions many types share (the four-word shader-backed set is one): a
// type description naming a set takes each callback and element function it leaves
// null from the set.
struct KvSnTypeShared {
  KvSnTypeCallbacks callbacks{};
  KtKVAReadPushFunc read_push{};
  KtKVAReadPopFunc read{};
  KtKVAWriteFunc write{};
  KtKVADestroyFunc destructor{};
  KtKVAUnknownDataFunc unknown{};
};

// Type-specific steps: start (after the element, with the made class) and
// stop (before the slot goes; destroys what start and the type made),
// update (once, at the session manager's first update).
using KvSnTypeStartFunc = KtStatus (*)(KvSnTypeSlot *slot, KtEntityClassRecord *entity_class) noexcept;
using KvSnTypeStopFunc = KtStatus (*)(KvSnTypeSlot *slot) noexcept;

struct TypeModuleSpec {
  const char *class_name{};
  KtNat32 type_index{};
  KvSnTypeElement element{};
  KtNat32 free_list{};  // free-list id of the type data
  size_t data_size{};   // bytes of one type-data record
  KvSnTypeCallbacks callbacks{};
  const KvSnTypeShared *shared{};  // null: none
  void *(*class_data)() noexcept {};  // class attribute 2 (a null answer could not be made); null: not set
  KtNat32 class_flags{};  // class attribute 3 as a flag operation (KI_ENTITY_ADD_FLAGS | bits ...); 0: not set
  std::span<const KvSnTypeAttribute> attributes{};
  KvSnTypeStartFunc start{};
  KvSnTypeStopFunc stop{};
  KvSnTypeStopFunc update{};
  std::span<const KvVariableKey> variables{};  // the rows of its variable table (KvVariableKeys<table>::list)
};

// A type sub-module: the slot it owns in the module record and the type descriptions
// of its classes (the second may be null; both null: a slot without class).
struct KvSnTypeModule {
  KvSnTypeSlot *KtSesmanVars::*slot{};
  const TypeModuleSpec *specs[2]{};
};

// The module steps. Initialise: a started slot -> KI_STATUS_BAD_ARGUMENT
// (the first class stays); per type description the class, callbacks, tag, free list
// (class attribute 32), class data and flags, element and attributes,
// then start; a failing step gives back what this call made.
KtStatus kv_sn_type_module_initialise(const KvSnTypeModule &module) noexcept;
// KiFreeListPurge of each list; KI_STATUS_BAD_ARGUMENT when not started.
KtStatus kv_sn_type_module_purge(const KvSnTypeModule &module) noexcept;
// Stop of each type description, then the slot goes (not the classes nor their lists);
// KI_STATUS_BAD_ARGUMENT when not started.
KtStatus kv_sn_type_module_terminate(const KvSnTypeModule &module) noexcept;
// The type descriptions' update steps; KI_STATUS_BAD_ARGUMENT when not started.
KtStatus kv_sn_type_module_update(const KvSnTypeModule &module) noexcept;

// The slot of a module, or null while it is not started.
KvSnTypeSlot *kv_sn_type_slot(const KvSnTypeModule &module) noexcept;
// The class of the index-th type description of a started module, or null.
KtEntityClassRecord *kv_sn_type_class(const KvSnTypeModule &module, int index = 0) noexcept;

// A zeroed record of size bytes (at most the list's block) from the
// class's list, or null; the template names the record.
void *kv_sn_type_data_new(const KtEntityClassRecord *entity_class, size_t size) noexcept;
template <class T>
T *kv_sn_type_data_new(const KtEntityClassRecord *entity_class) noexcept {
  return static_cast<T *>(kv_sn_type_data_new(entity_class, sizeof(T)));
}
// Gives a record back to the class's list (the destroy callback's last step).
KtStatus kv_sn_type_data_free(const KtEntityClassRecord *entity_class, void *data) noexcept;
// The create function's last step: an entity of the class around data; when
// none can be made, the class's destroy callback releases data with
// KV_SN_DESTROY_DISCARD and null is returned.
KtEntity kv_sn_type_entity_create(const char *name, KtEntityClassRecord *entity_class, void *data) noexcept;

// Variables. A probe (KI_ENTITY_ID_PROBE) of a served id answers 0 and
// changes or writes nothing.
inline bool kv_sn_type_probe(KtNat32 variable) noexcept { return (variable & KI_ENTITY_ID_PROBE) != 0; }
// The id with its modifier bits (probe, owner, no-follow, journal) cleared.
inline KtNat32 kv_sn_type_variable(KtNat32 variable) noexcept { return variable & ~KI_ENTITY_ID_MODIFIERS; }
// A set_var check of a served id: 0 when value holds the expected type;
// otherwise the "Bad type" text and KI_STATUS_BAD_ARGUMENT.
KtStatus kv_sn_type_check_value(KtNat32 variable, const KtData *value, KtNat32 expected) noexcept;
// A get_var answer of a served id: value into *out unless probing; 0.
KtStatus kv_sn_type_answer(KtNat32 variable, KtData *out, const KtData &value) noexcept;

// A type's variable table: rows found by the id without modifiers (or
// the type's mapping), probes, the "Bad type" refusal and
// KV_SN_NOT_SERVED for an id no row serves, unless the shared set next is
// asked; a read-only row's set is not served either unless read_only says.
template <class Data>
constexpr KvVariableTable<Data> kv_sn_variables(std::span<const KvVariableRow<Data>> rows,
                                                KtNat32 (*id_of)(KtNat32) noexcept = kv_sn_type_variable,
                                                KvVariableNext next_get = nullptr, KvVariableNext next_set = nullptr,
                                                KtStatus read_only = KV_SN_NOT_SERVED) noexcept {
  return {rows, id_of, KI_ENTITY_ID_PROBE, kv_sn_type_check_value, KV_SN_NOT_SERVED, KI_STATUS_BAD_ARGUMENT,
          read_only, next_get, next_set};
}
// A row's get that answers the cell Cell makes of the record.
template <class Data, auto Cell>
KtStatus kv_sn_read(KtEntity, Data *t, KtNat32 variable, KtData *out) noexcept {
  return kv_sn_type_answer(variable, out, Cell(t));
}

// The type modules of the tree's own types and the session view (the
// entity types' own are listed where they start).
const KvSnTypeModule &kv_sn_reference_module() noexcept;
const KvSnTypeModule &kv_sn_directory_module() noexcept;

// The rows of type type_index's variable table into *rows and their number;
// 0 for a type without one. For the tables' walkers (the tests).
extern "C" KI_API KtNat32 kv_sn_type_variable_rows(KtNat32 type_index, const KvVariableKey **rows) noexcept;

// A type's action table: an action id without modifiers; a writing action
// asked without the right to write is not served.
template <class Data>
constexpr KvActionTable<Data> kv_sn_actions(std::span<const KvActionRow<Data>> rows,
                                            typename KvActionRow<Data>::Handler next = nullptr) noexcept {
  return {rows, KI_ENTITY_ID_MODIFIERS, KI_ENTITY_ID_OWNER, KV_SN_NOT_SERVED, next};
}

// One number of a type's own variable ids and the shared id it stands for.
struct KvSnSharedId {
  KtNat32 own;     // the number below the type bits
  KtNat32 shared;  // the type-0 id
};
// The id a type's callbacks serve a variable by: a type-0 id as it is, one
// of the type's own ids mapped through the table (or kept as the type's own
// id when the table has no entry and keep_own is set, else 0), 0 for an id
// of another type. Modifier bits are cleared.
inline KtNat32 kv_sn_type_shared_id(KtNat32 variable, KtNat32 type_index, std::span<const KvSnSharedId> table,
                                    bool keep_own) noexcept {
  constexpr KtNat32 type_bits = ~KtNat32(0) << KI_ENTITY_ID_TYPE_SHIFT;
  const KtNat32 id = kv_sn_type_variable(variable);
  if (!(id & type_bits)) return id;
  if ((id & type_bits) != type_index << KI_ENTITY_ID_TYPE_SHIFT) return 0;
  for (const KvSnSharedId &m : table)
    if (m.own == (id & ~type_bits)) return m.shared;
  return keep_own ? id : 0;
}

// The print flags a debug callback hands to its children.
inline KtNat32 kv_sn_type_child_print_flags(KtNat32 flags) noexcept {
  if (flags & 0x1000000u) return flags & ~0x1000000u;
  return (flags & 0x2000000u) ? flags : 1u;
}

#endif
