/*
** The session manager's module record and sub-module table, shared by the
** files of src/sesman. C++ only.
**
** One record, KtSesmanVars, holds all state of module 23 from its
** initialise entry to the end of its terminate entry; kv_sn_vars() reaches
** it (null outside that span). Each sub-module owns one slot of the record
** and keeps its own state behind it: it creates that state in its
** initialise function (refusing a second start with KI_STATUS_BAD_ARGUMENT)
** and clears the slot in its terminate function. Sub-module functions take
** no argument and reach their slot through kv_sn_vars().
**
** The record has no lock: the module entry runs on the engine's starting
** thread, and each sub-module guards the shared parts it keeps.
*/
#ifndef KV_SN_SESMAN_PRIVATE_H
#define KV_SN_SESMAN_PRIVATE_H

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>

#include "ki/containers.h"
#include "ki/free_list.h"
#include "ki/handles.h"
#include "ki/memory.h"
#include "ki/sesman_ids.h"
#include "ki/status.h"
#include "ki/types.h"

struct KvSnTreeSlot;    // entity tree: handles, items, classes (src/sesman/core/tree.h)
struct KvSnTypeSlot;    // an entity type's class and type-data list (src/sesman/types/)
struct KvSnQueueSlot;   // render queue (src/sesman/views/)
struct KvSnViewsSlot;   // session-view settings (src/sesman/views/)
struct KvSnMouseSlot;   // interactive manipulation (src/sesman/views/)
struct KvSnThumbSlot;   // thumbnail defaults (src/sesman/views/)
struct KvSnLprimSlot;   // light-primitive view transform (src/sesman/types/)
struct KvSnRadioSlot;   // radiosity state (src/sesman/types/)
struct KvSnGuardDescriptor;

// The credentials word holds a user id in its low 22 bits and a group id
// in its top 10: an id that does not fit is refused wherever it enters
// (users, groups, logins, customisation, the identity setter, an entity's
// owner and group), so it never becomes another id.
constexpr KtNat32 KV_SN_USER_BITS = 0x3FFFFFu;
constexpr KtNat32 KV_SN_GROUP_SHIFT = 22;
constexpr KtNat32 KV_SN_GROUP_LIMIT = 1u << (32 - KV_SN_GROUP_SHIFT);
constexpr bool kv_sn_user_fits(KtNat32 user) noexcept { return user <= KV_SN_USER_BITS; }
constexpr bool kv_sn_group_fits(KtNat32 group) noexcept { return group < KV_SN_GROUP_LIMIT; }

// Module record. Slots are null until their sub-module starts.
// What a real-time renderer hears of the session: a changed background
// (working shader, 7) and a changed environment (environment, 1, mode
// bits), and how it lets go of its caches. A null member is not called.
struct KvSnRealTimeHooks {
  void (*background_changed)(KtShader shader, KtNat32 code) noexcept;
  void (*environment_changed)(void *environment, KtNat32 code, KtNat32 mode) noexcept;
  void (*release_caches)() noexcept;
};

struct KtSesmanVars {
  // The application object's words that the module itself keeps.
  char *data_directory;  // control KI_CONTROL_SESMAN_ROOT; set once
  KtNat32 version;       // 0x8030300
  KtNat32 flags;         // control KI_CONTROL_SESMAN_FLAGS
  KtNat32 write_options; // archive write options derived from flags: 3 or 7
  KtNat32 access_override;
  KtNat32 credentials;   // (current group << 22) | current user
  char *locale;          // "english_uk" at start
  void *create_device;   // KI_CONTROL_SESMAN_CREATE_DEVICE
  void *destroy_device;  // KI_CONTROL_SESMAN_DESTROY_DEVICE
  KtBoolean deferred_read;     // KI_CONTROL_SESMAN_DEFERRED_READ, 1 at start
  KtBoolean update_for_image;  // KI_CONTROL_SESMAN_UPDATE_FOR_IMAGE
  KtBoolean announce_destroy;  // KI_CONTROL_SESMAN_ANNOUNCE_DESTROY
  void *material_name;         // settable call-back KI_CALL_BACK_SESMAN_MATERIAL_NAME
  void *prim_entity_mask;      // KI_CONTROL_SESMAN_PRIM_ENTITY_ASSOC
  char *shader_file;           // KI_CONTROL_SESMAN_CUSTOM_SHADERS; null: the standard table
  int bindings_registered;
  void (*shutdown_hook)();     // run once by the final step when KI_SESMAN_STATE_SHUTDOWN_HOOK is set
  void (*shader_change_hook)(KtShader shader, KtNat32 code);  // kv_sn_shader_change_hook_set
  void (*material_change_hook)(KtMaterial material, KtNat32 flags);  // kv_sn_material_change_hook_set
  // The real-time renderer's hooks; null until a renderer installs them.
  const struct KvSnRealTimeHooks *realtime_hooks;
  // Automatic interface execution: a control interface of capability 309 has the session act on
  // what it attaches or removes; cleared around an explicit execute of an interface.
  KtBoolean auto_interface_execute = 1;
  // Units factors and file-name options of shader arguments (ki/sesman_settings.h).
  KtFloat units_factors[2] = {1.0f, 1.0f};  // arguments the table scales; dimensions
  KtNat32 file_name_options = 0;            // KI_SESMAN_FILE_NAMES_... bits

  // One slot per sub-module, in start order.
  void *thred;
  KvSnQueueSlot *queue;
  void *notfy;
  void *strng;  // first word: the current table of string functions
  void *journ;
  KvSnTypeSlot *geom;
  void *udata;
  void *msgs;
  KtHashTable plist;
  KtNat32 plist_next;  // the next key number (from 5); 0 while the sub-module is not started
  void *shade;
  void *defio;
  void *exefw;
  void *utils;
  void *appl;
  KvSnTypeSlot *orien;
  void *mask;
  KvSnTreeSlot *tree;
  void *shdes;
  KvSnLprimSlot *lprim;
  KvSnTypeSlot *dir;
  KvSnTypeSlot *prim;
  KvSnTypeSlot *ref;
  KvSnTypeSlot *sess;
  KvSnTypeSlot *schem;
  KvSnTypeSlot *view;
  KvSnViewsSlot *sview;
  KvSnMouseSlot *mouse;
  void *arciv;
  KvSnTypeSlot *mat;
  KvSnTypeSlot *light;
  KvSnTypeSlot *fgbg;
  KvSnTypeSlot *scene;
  KvSnTypeSlot *texsp;
  KvSnTypeSlot *envmp;
  KvSnTypeSlot *style;
  KvSnTypeSlot *radrc;
  KvSnRadioSlot *radio;
  KvSnTypeSlot *decal;
  KvSnThumbSlot *thumb;
  KvSnTypeSlot *unknw;
  KvSnTypeSlot *rpcnt;
  KvSnTypeSlot *vwcfg;
  KvSnTypeSlot *plug;
  KvSnTypeSlot *pgeom;
  KvSnTypeSlot *post;
  KvSnTypeSlot *tone;
  KvSnTypeSlot *control_if;
  void *manif;

  KtNat32 state;  // KI_SESMAN_STATE_... bits
  uint64_t started;  // bit i: sub-module i of the table started and is not stopped yet

  // Interface guard: descriptor records and the table of key descriptors.
  KtFreeList guard_descriptors;
  KtHashTable guard_table;
};

// The process-wide record pointer; null while the module is not initialised.
extern KtSesmanVars *kv_sn_vars_static;
inline KtSesmanVars *kv_sn_vars() noexcept { return kv_sn_vars_static; }

// Declares the session manager's primitive property "kisesman:<property>"
// under its fixed id, unless a start of ours declared it already with this
// type and count (the model keeps declarations across our restarts): 0
// either way, *fresh telling which; KI_STATUS_BAD_ARGUMENT when the id
// holds another property or the declaration fails.
KtStatus kv_sn_declare_primitive_property(const char *property, KtNat32 id, KtNat32 type, KtNat32 count,
                                          bool *fresh) noexcept;

// A record of the module in a block of KiAllocate, value-initialised (its
// plain fields and atomics zero); null without memory. KiDeallocate frees it.
template <class T>
T *kv_sn_record_new() noexcept {
  void *block = KiAllocate(sizeof(T));
  return block ? new (block) T{} : nullptr;
}

using KvSnSubModuleFunc = KtStatus (*)() noexcept;

// Where a sub-module stops in the terminate sequence.
enum class KvSnStop : unsigned char { reverse, first, last };

// A sub-module: its functions (null: nothing to do) and terminate place.
struct KiSesmanSubModule {
  const char *name;
  KvSnSubModuleFunc initialise;
  KvSnSubModuleFunc purge;
  KvSnSubModuleFunc terminate;
  KvSnSubModuleFunc update;
  KvSnStop stop = KvSnStop::reverse;
};

constexpr size_t KV_SN_SUB_MODULE_COUNT = 48;
static_assert(KV_SN_SUB_MODULE_COUNT <= 64, "KtSesmanVars::started has a bit per sub-module");
// The sub-modules in start order (src/sesman/core/sub_modules.cpp).
extern const KiSesmanSubModule kv_sn_sub_modules[KV_SN_SUB_MODULE_COUNT];

// Sub-modules in terminate order: queue first, manif last, the rest in
// reverse start order. Fills order and answers its count.
size_t kv_sn_terminate_order(const KiSesmanSubModule *order[KV_SN_SUB_MODULE_COUNT]) noexcept;

// The application object (sub-module appl): the start brings it up to date
// and has it load the message files and archives through these entries
// (src/sesman/core/services.cpp); a null entry is skipped.
// Everything the start calls that is built is called directly.
struct KvSnApplication {
  KtStatus (*update)(KtNat32 flags) noexcept;  // given the start flags
  KtStatus (*load_messages)() noexcept;
  // The application's archives of the start flags: after the plug-ins
  // (defaults, templates), and after the image drivers (pre-defined,
  // previews, the class images; the pre-defined load's status comes back).
  KtStatus (*load_early_archives)(KtNat32 flags) noexcept;
  KtStatus (*load_late_archives)(KtNat32 flags) noexcept;
};
extern const KvSnApplication kv_sn_application;

// Adds a folder at the end of a search list of the file contexts; the
// data-directory controls use it.
KtStatus kv_sn_search_path_add(KtNat32 list, const char *path) noexcept;

// The module's function table (vm_bindings.cpp, from public_rows.h): the
// get-only call-backs and the bytecode bindings.
std::span<const struct KvFunctionRow> kv_sn_functions() noexcept;
// Registers the module's bytecode bindings once.
KtStatus kv_sn_register_vm_stubs() noexcept;

// Module record life (guard.cpp).
KtStatus kv_sn_vars_initialise() noexcept;
KtStatus kv_sn_vars_purge() noexcept;
KtStatus kv_sn_vars_terminate() noexcept;

// Every sub-module declares its functions in its own private header.
#include "sesman/core/sesman_locks.h"
#include "sesman/core/sesman_files.h"
#include "sesman/core/sesman_messages.h"
#include "sesman/core/sesman_notify.h"
#include "sesman/core/sesman_strings.h"
#include "sesman/core/sesman_sub_modules.h"
#include "sesman/types/types_private.h"
#include "sesman/views/views_private.h"

#endif
