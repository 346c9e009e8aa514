/*
** Private records of the shader database: the module state (context 155),
** the class table, the prototype and versions records, the instance record,
** the diagnostic numbers of module 155 and the helpers the topic files of
** this folder share (diagnostics, text, versions and the argument store).
**
** The state exists from the module's initialise to its terminate; thread
** copies share everything reached through pointers. Prototypes and
** instances are heap records; nothing here takes a lock.
*/
#ifndef KV_DB_SHADERDB_PRIVATE_H
#define KV_DB_SHADERDB_PRIVATE_H

#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <mutex>

#include "ki/collection.h"
#include "ki/ids.h"
#include "ki/parameter.h"
#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shader_light.h"
#include "ki/status.h"
#include "ki/types.h"
#include "shaderdb/setup/auto_setup.h"
#include "system/kit/cells.h"

// The database's plain status for an invalid argument.
constexpr KtStatus KV_DB_INVALID = KI_STATUS_UNKNOWN_ID;

// Diagnostics of module 155.
enum : KtInt32 {
  KV_DB_MSG_CLASS_UNKNOWN = 226,        // (class id) of a prototype create
  KV_DB_MSG_NO_CURRENT_ENTRY = 227,
  KV_DB_MSG_ENTRY_SLOT = 228,           // (slot)
  KV_DB_MSG_NO_CURRENT_GLOBAL = 229,
  KV_DB_MSG_CLASS_LIST = 230,           // (class id)
  KV_DB_MSG_CREATE_UNKNOWN = 242,       // (name, class id)
  KV_DB_MSG_CREATE_MEMORY = 243,
  KV_DB_MSG_DESTROY_NULL = 244,         // (null)
  KV_DB_MSG_COPY_FAILED = 246,          // (source)
  KV_DB_MSG_COPY_MEMORY = 250,
  KV_DB_MSG_RESET_NULL = 251,
  KV_DB_MSG_ENQUIRE_NULL = 253,
  KV_DB_MSG_SET_NULL_SHADER = 254,
  KV_DB_MSG_GET_NULL_SHADER = 255,
  KV_DB_MSG_SET_FAILED = 256,           // (status, name, shader)
  KV_DB_MSG_GET_FAILED = 257,           // (status, name, shader)
  KV_DB_MSG_TYPE_MISMATCH = 258,        // (type, its name, argument, shader, wanted, its name)
  KV_DB_MSG_GLOBAL_UNKNOWN = 453,       // (name)
  KV_DB_MSG_REPLACE_NULL = 631,         // (null)
  KV_DB_MSG_REPLACE_UNKNOWN = 632,      // (name, class id)
  KV_DB_MSG_RANGE = 1193,               // 1194 for shader values
  KV_DB_MSG_HINT = 1195,                // 1196 for shader values
  KV_DB_MSG_SET_NULL_VALUE = 1197,
  KV_DB_MSG_SET_NULL_NAME = 1198,
  KV_DB_MSG_GET_NULL_OUT = 1199,
  KV_DB_MSG_GET_NULL_NAME = 1200,
  KV_DB_MSG_FIND_CLASS = 1233,          // (class id)
  KV_DB_MSG_FIND_NO_COLLECTION = 1234,  // (class name)
  KV_DB_MSG_FIND_NAME = 1235,           // (name, class name)
  KV_DB_MSG_FIND_NULL_NAME = 1236,      // (class id)
  KV_DB_MSG_ARG_NOT_PROTO = 1237,
  KV_DB_MSG_GET_BY_ID_NULL_SHADER = 1240,
  KV_DB_MSG_GET_BY_ID_NULL_OUT = 1241,
  KV_DB_MSG_SET_BY_ID_NULL_SHADER = 1242,
  KV_DB_MSG_SET_BY_ID_NULL_VALUE = 1243,
  KV_DB_MSG_GET_BY_ID_FAILED = 1244,    // (status, uid, shader)
  KV_DB_MSG_SET_BY_ID_FAILED = 1245,    // (status, uid, shader)
  KV_DB_MSG_ARG_NULL_NAME = 1238,
  KV_DB_MSG_ARG_NOT_FOUND = 1239,       // (name, version text, prototype name)
  KV_DB_MSG_ENQUIRE_NOT_PROTO = 1246,
  KV_DB_MSG_ENQUIRE_NULL_OUT = 1247,
  KV_DB_MSG_ENQUIRE_QUALIFIER = 1248,
  KV_DB_MSG_ENQUIRE_LOOKUP = 1249,
  KV_DB_MSG_ENQUIRE_HISTORY = 1250,
  KV_DB_MSG_COMMIT_FAILED = 1251,       // (status, name, class name)
  KV_DB_MSG_REPLACE_NULL_NAME = 1305,
  KV_DB_MSG_CODE_SET_NOT_PROTO = 1326,
  KV_DB_MSG_CODE_SET_NULL = 1327,
  KV_DB_MSG_CODE_SLOT = 1328,           // (slot)
  KV_DB_MSG_CODE_GET_NOT_PROTO = 1329,
  KV_DB_MSG_CODE_GET_NULL = 1330,
  KV_DB_MSG_PROTO_GET_NOT_PROTO = 1331,
  KV_DB_MSG_PROTO_GET_NULL = 1332,
  KV_DB_MSG_PROTO_SET_NOT_PROTO = 1333,
  KV_DB_MSG_PROTO_SET_NULL = 1334,
  KV_DB_MSG_REPLACE_PROTECTED = 1358,
  KV_DB_MSG_HOOK_REFUSED = 1417,        // (result, argument, shader)
  KV_DB_MSG_GET_FLAGS_NULL_SHADER = 1418,
  KV_DB_MSG_GET_FLAGS_NULL_NAME = 1419,
  KV_DB_MSG_GET_FLAGS_NULL_OUT = 1420,
  KV_DB_MSG_GET_FLAGS_FAILED = 1421,    // (status, name, shader)
  KV_DB_MSG_SET_FLAGS_NULL_SHADER = 1422,
  KV_DB_MSG_SET_FLAGS_NULL_NAME = 1423,
  KV_DB_MSG_SET_FLAGS_FAILED = 1424,    // (status, name, shader)
  KV_DB_MSG_READ_ONLY = 1438,           // (argument, shader)
  KV_DB_MSG_IMPORT_KIND = 1439,         // (tag read, tag wanted): the text holds another kind
  KV_DB_MSG_ARCHIVE_HISTORIES = 1440,   // (offset in "histories", definitions read)
  KV_DB_MSG_ARCHIVE_ADAPTOR = 1441,     // (version, prototype name)
  KV_DB_MSG_ARCHIVE_METHOD = 1442,      // (code kind, entry, what the element held)
  KV_DB_MSG_ARCHIVE_BYTECODE = 1443,    // (bytes held, length the image states): the machine refused it
  KV_DB_MSG_ARCHIVE_DEFINITION = 1444,  // (definition name, prototype name)
  KV_DB_MSG_ARCHIVE_LINK = 1445,        // (linked uid, definition name): no definition of that uid
  KV_DB_MSG_SET_CYCLE = 1447,           // (argument, shader): the value holds the shader
  KV_DB_MSG_EXECUTE_DEPTH = 1448,       // (depth, shader): shaders nested past the limit
};

// How deep shaders may hold and run one another: the reset walk, the
// cycle refusal and nested executes stop here.
constexpr int KV_DB_NESTING_LIMIT = 64;

constexpr KtNat32 KV_DB_CLASS_ROWS = 25;
constexpr KtNat32 KV_DB_BUILTIN_CLASSES = 15;
constexpr KtNat32 KV_DB_NATIVE_ENTRIES = 15;
constexpr KtNat32 KV_DB_ACCESS_ENTRIES = 51;
constexpr KtNat32 KV_DB_PARAM_READ_ONLY = 0x20000u;  // never set through the argument interface
constexpr KtNat32 KV_DB_PARAM_DEEP_COPY = 0x4000u;   // copied with its owner
constexpr KtVersion KV_DB_DEFAULT_ENGINE_VERSION = 0x8030300u;
constexpr KtVersion KV_DB_OLDEST_ENGINE_VERSION = 0x5060300u;

// Positions in the native entry table, in the record's order.
enum KvDbNative : KtNat32 {
  KV_DB_N_LOAD, KV_DB_N_PRERENDER, KV_DB_N_POSTRENDER, KV_DB_N_PRESCATTER, KV_DB_N_SCATTER_INTEGRAL,
  KV_DB_N_SCATTER, KV_DB_N_POSTSCATTER, KV_DB_N_INVERSE, KV_DB_N_AUTOSETUP, KV_DB_N_PREVIEW, KV_DB_N_FULL,
  KV_DB_N_UNIFORMS, KV_DB_N_UNLOAD, KV_DB_N_BOUNDS, KV_DB_N_ONSETARG,
};

// One versions record of a prototype: the argument list valid in a version.
struct KvDbVersions {
  KtNat32 tag;  // KI_KIND_VERSIONED
  KtNat32 class_id;
  const char *name;  // an identity record's name, not owned
  KtVersion version;
  KtCollection args;  // definitions in parameter-collection order, not owned
  KtShaderEntryFunc native_adaptor;
  void *bytecode_adaptor;
  KtNat32 visible_count;  // definitions without PREDEF
  const char **visible_names;
  KtNat32 *visible_positions;
};
static_assert(offsetof(KvDbVersions, version) == offsetof(KtVersionedElement, version));

// Word positions of an external representation record, in the record's order.
constexpr KtNat32 KV_DB_CODE_WORDS = 22;
constexpr KtNat32 KV_DB_CODE_INFO_OWNS = 0x1u;  // the code info owns its extra, PREVIEW and FULL texts
constexpr KtNat32 KV_DB_CODE_INFO_HEX = 0x2u;   // those texts are still hexadecimal

// The code of one non-native code kind: a bytecode image per slot (kind 1)
// or GPU texts (kinds 2, 3) with their code info in TYPE_SPECIFIC.
struct KvDbExternal {
  KtNat32 tag;   // KI_KIND_ELEMENT
  KtNat32 kind;  // the code kind, the collection's id
  void *words[KV_DB_CODE_WORDS];
  std::once_flag decoded;  // the one-time hexadecimal decode of a shared prototype
};

// Word position of an entry slot in a representation; -1 when the slot is
// kept nowhere for code kinds 1-3.
KtInt32 kv_db_code_word(KtNat32 slot) noexcept;

// One {locale, text} pair of a prototype's locale names or help texts.
struct KvDbLocaleText {
  char *locale;
  char *text;
  KvDbLocaleText *next;
};

struct _KtShaderPrototype {
  KtNat32 tag;  // KI_KIND_VERSIONED
  KtNat32 class_id;
  const char *name;  // the current version's identity name, not owned
  KtVersion version;
  KvDbVersions *current;
  KtCollection parameters;
  KtCollection histories;
  KtCollection uniforms;
  KtHistory identity;  // identity records and their names are owned
  KtHistory versions;
  KtCollection capabilities;
  KtNat32 needs_raytrace;
  KtNat32 needs_texture_space;
  KtNat32 global_count;
  KtNat8 *global_use;
  KtNat32 hidden;
  KtFunc native[KV_DB_NATIVE_ENTRIES];
  KtFunc access[KV_DB_ACCESS_ENTRIES];
  KtCollection external;
  KtShaderExecuteMethods execute;  // read directly by the shading core
  KvDbLocaleText *locale_names;
  KvDbLocaleText *help;
  KtShaderDefaultFlags default_flags;
  KtInt32 default_mode;
  KtLightData light_data;
  KtInt32 use_count;
  KtNat32 sealed;
  KtNat32 copy;  // shares identity records and locale lists with its source
  void *kept_archive_data;
};
static_assert(offsetof(_KtShaderPrototype, version) == offsetof(KtVersionedElement, version));

struct _KtShader {
  KtShaderPrototype prototype;  // no use held unless it is a private copy
  void *data;                   // as stored: a light's KtGenericLight wrapping its KtShaderData
  KtInt32 use_count;
  KtInt32 variable_id;
  KtNat32 id;
  KtNat32 requires_texture_space;
  KtVersion recorded_version;  // the prototype version the argument values follow
  void *kept_archive_data;
  KtEntity entity;
  KtShader *parts;  // held parts this instance keeps one use of each (held_parts.cpp)
  KtNat32 part_count, part_capacity;
};

// One row of the class table.
struct KtShaderClass {
  KtNat32 id;
  const char *name;        // not owned
  KtCollection prototypes; // registered, by name; made on the first registration
  KtNat32 count;
  const char **visible;    // cached names of the visible prototypes, null while invalid
  KtNat32 visible_count;
};

struct KvDbDictionary {
  KtShaderPrototype prototype;  // class KI_SHADER_CLASS_DICTIONARY, null until filled
  KtInt32 id;
  KtNat32 lent;                  // a registered shader shares one of its definitions
  KvDbDictionary *retired_next;  // retired dictionaries wait for module end in a chain
};

// Call-backs of other modules the state keeps, fetched by id at
// initialise, at every update and for every copy, and asked for again at
// use while null (a module installed after the database answers from its
// own initialise on); null when not there.
enum KvDbBound : KtNat32 {
  KV_DB_BOUND_CHECK_INTERRUPT,  // the image driver's: () -> KI_DRIVER_INTERRUPTED
  KV_DB_BOUND_POSTPROCESS_LIST_SET,
  KV_DB_BOUND_POSTPROCESS_LIST_GET,
  KV_DB_BOUND_KVA_DESTROY_UNKNOWN_DATA,
  KV_DB_BOUND_KVA_ATTRIBUTE_ADD,
  KV_DB_BOUND_KVA_ATTRIBUTE_GET,
  KV_DB_BOUND_KVA_WRITE_START_ELEMENT,
  KV_DB_BOUND_KVA_WRITE_END_ELEMENT,
  KV_DB_BOUND_KVA_WRITE_COMMENT,
  KV_DB_BOUND_KVA_READ_STACK_GET_DATA,
  KV_DB_BOUND_KVA_READ_STACK_SET_DATA,
  KV_DB_BOUND_KVA_READ_STACK_GET_PREV,
  KV_DB_BOUND_KVA_READ_STACK_GET_ATTRIBUTE,
  KV_DB_BOUND_KVA_READ_STACK_RETURN,
  KV_DB_BOUND_KVA_READ_STACK_GET_SUB_ELEMENTS,
  KV_DB_BOUND_KVA_READ_STACK_GET_ID,
  KV_DB_BOUND_KVA_INTERPRETER_DECLARE,
  KV_DB_BOUND_KVA_INTERPRETER_DECLARE_ATTRIBUTE_EX,
  KV_DB_BOUND_KVA_INTERPRETER_ASSIGN_CHILD,
  KV_DB_BOUND_KVA_INTERPRETER_DEFINE_ENUMERATION,
  KV_DB_BOUND_KVA_INTERPRETER_GET,
  KV_DB_BOUND_KVA_INTERPRETER_WRITE,
  KV_DB_BOUND_KVA_DATA_TYPE_GET_TAG,
  KV_DB_BOUND_KVA_READ,
  KV_DB_BOUND_KVA_WRITE,
  KV_DB_BOUND_KVA_CREATE_DATA_SOURCE_MEMORY,
  KV_DB_BOUND_KVA_DATA_SOURCE_MEMORY_SET_BUFFER,
  KV_DB_BOUND_KVA_DATA_SOURCE_MEMORY_GET_BUFFER,
  KV_DB_BOUND_KVA_DESTROY_DATA_SOURCE,
  KV_DB_BOUND_KVA_ELEMENT_WRITER_GET_FLAGS,
  KV_DB_BOUND_KVA_OBJECT_DESTROY,  // what an import of the wrong kind read
  KV_DB_BOUND_BASE64_ENCODE,       // the crypto module's, for export texts
  KV_DB_BOUND_BASE64_DECODE,
  KV_DB_BOUND_TONE_BEFORE,
  KV_DB_BOUND_TONE_AFTER,
  // The shading module's: the background, the tone list and shader
  // references for automatic set-up, a light instance's generic light,
  // the calling thread's shading globals, execution.
  KV_DB_BOUND_BACKGROUND_GET,
  KV_DB_BOUND_BACKGROUND_SET,
  KV_DB_BOUND_TONE_LIST_GET,
  KV_DB_BOUND_TONE_LIST_SET,
  KV_DB_BOUND_SHADER_REFERENCE_CREATE,
  KV_DB_BOUND_SHADER_REFERENCE_DESTROY,
  KV_DB_BOUND_GENERIC_LIGHT_CREATE,
  KV_DB_BOUND_GENERIC_LIGHT_DESTROY,
  KV_DB_BOUND_LIGHT_DESTROY_SHADOW,
  KV_DB_BOUND_LIGHT_SET_METHOD,
  KV_DB_BOUND_SHADER_GET_GLOBALS,
  KV_DB_BOUND_SHADER_EXECUTE,
  KV_DB_BOUND_COUNT
};

// The shading module's generic-light calls, as it answers them.
using KvDbLightCreate = KtGenericLight *(*)(KtInt32 kind, KtNat32 type_bit) noexcept;
using KvDbLightDestroy = KtGenericLight *(*)(KtGenericLight *light) noexcept;
using KvDbLightDestroyShadow = KtStatus (*)(KtShader light) noexcept;
using KvDbLightSetMethod = KtStatus (*)(KtGenericLight *light, KtNat32 id, KtFunc function) noexcept;

// The module state, registered as context 155.
struct KvDbState {
  KtStatus *global_status;  // system control KI_CONTROL_SYSTEM_GLOBAL_STATUS
  KtNat32 warning_level;
  // Counted by the state's own thread while render threads copy the state:
  // touched only through kv_db_counter, so a copy reads them whole.
  KtNat32 serial;           // ids of new instances
  KtNat32 shader_time;      // change clock
  KtNat32 *change_counter;  // shared by every copy of the state
  KtNat32 *all_changed;     // the counter's value when every instance was marked out of date; shared too
  KtShaderPrototype current;
  KtNat32 added_classes;
  KtShaderClass classes[KV_DB_CLASS_ROWS];
  KtNat32 isolate_setup;
  KtVersion engine_version;
  KtNat32 ui_setup;
  KvDbDictionary *dictionary;
  KvDbDictionary *retired_dictionaries;  // destroyed early: freed at module end
  KtNat32 allow_sealed;
  KtNat32 hide_sealed;
  KtNat32 setup_no_background;
  char *setup_image_path;
  const char **compare_list;  // KiShaderCompare's names, owned per thread context; grows
  KtNat32 compare_capacity;
  KtNat32 bindings_registered;
  bool is_copy;
  void *bound[KV_DB_BOUND_COUNT];
  KvDbSetup setup;  // automatic set-up contexts
};

// The calling thread's state; null outside initialise .. terminate.
KvDbState *kv_db_state() noexcept;

// One of the state's two counters (serial, shader_time), relaxed: nothing
// else is ordered by them.
inline std::atomic_ref<KtNat32> kv_db_counter(KtNat32 &counter) noexcept { return std::atomic_ref<KtNat32>(counter); }

// Asks for a bound call-back again and keeps what it answers.
void *kv_db_bound_fetch(KvDbState *s, KvDbBound which) noexcept;

// A bound call-back of the calling thread's state as its function type; null
// when it is not there.
template <class F>
F kv_db_bound(KvDbBound which) noexcept {
  KvDbState *s = kv_db_state();
  if (!s) return nullptr;
  void *f = std::atomic_ref<void *>(s->bound[which]).load(std::memory_order_relaxed);
  return reinterpret_cast<F>(f ? f : kv_db_bound_fetch(s, which));
}

// The calling thread's shading globals, null without the shading module.
inline KtShaderGlobals *kv_db_shading_globals() noexcept {
  auto get = kv_db_bound<KtShaderGlobals *(*)() noexcept>(KV_DB_BOUND_SHADER_GET_GLOBALS);  // KiShaderGetGlobals
  return get ? get() : nullptr;
}

// KI_DRIVER_INTERRUPTED when the bound interrupt check reports an interrupt,
// after raising it in the process status word; 0 otherwise.
KtStatus kv_db_check_interrupt() noexcept;

// The process status word's bits, taken and cleared in one atomic step.
inline KtStatus kv_db_status_take(KtStatus *word) noexcept { return std::atomic_ref<KtStatus>(*word).exchange(0); }
// A failure whose reason is that memory ran out (0x20000006 and its kind).
constexpr bool kv_db_out_of_memory(KtStatus s) noexcept { return (s & KI_REASON_NO_MEMORY) == KI_REASON_NO_MEMORY; }

// ---- diagnostics ----

// One argument of a diagnostic.
struct KvDbArg {
  enum Kind { kInt, kNat, kText, kPtr } kind;
  union {
    KtInt32 i;
    KtNat32 n;
    const char *s;
    const void *p;
  };
  static KvDbArg Int(KtInt32 v) { KvDbArg a{kInt, {}}; a.i = v; return a; }
  static KvDbArg Nat(KtNat32 v) { KvDbArg a{kNat, {}}; a.n = v; return a; }
  static KvDbArg Text(const char *v) { KvDbArg a{kText, {}}; a.s = v; return a; }
  static KvDbArg Ptr(const void *v) { KvDbArg a{kPtr, {}}; a.p = v; return a; }
};
void kv_db_report(KtStatus status, KtInt32 number, std::initializer_list<KvDbArg> args = {}) noexcept;

// ---- cells and text ----

// A heap copy of a text; null for null or no memory.
char *kv_db_text_copy(const char *text) noexcept;

// ---- classes (shader_classes.cpp) ----

KtStatus kv_db_classes_initialise(KvDbState *s) noexcept;
KtStatus kv_db_classes_terminate(KvDbState *s) noexcept;
KtShaderClass *kv_db_class_row(KtNat32 class_id) noexcept;
// The registered prototype, silently; null when absent.
KtShaderPrototype kv_db_find_shader_prototype(KtNat32 class_id, const char *name) noexcept;
// Every registered prototype of every class, hidden ones included, in
// registration order per class; stops at the first failing walk.
template <class F>
KtStatus kv_db_for_each_registered(F &&f) noexcept;

// ---- prototypes (shader_prototype.cpp, prototype_versions.cpp) ----

bool kv_db_is_prototype(const void *record) noexcept;
// Access slot 0-50 of an access kind; -1 for kinds without one.
KtInt32 kv_db_access_slot(KtNat32 kind) noexcept;
// Native entry slot access (set when in is given, else read into out).
KtStatus kv_db_entry_access(KtShaderPrototype p, KtNat32 slot, const KtData *in, KtData *out) noexcept;
KtStatus kv_db_shader_prototype_destroy(KtShaderPrototype p) noexcept;
// The same, destroying standard definitions too (the dictionary's prototype).
KtStatus kv_db_prototype_destroy_all(KtShaderPrototype p) noexcept;
// Versions record valid at (mode -1) or exactly at (mode 0) a version.
KvDbVersions *kv_db_versions_at(KtShaderPrototype p, KtVersion v, KtInt32 mode, KtStatus *status) noexcept;
KvDbVersions *kv_db_versions_latest(KtShaderPrototype p) noexcept;
// Destroy function of a version history's records.
KtStatus kv_db_free_versions(void *element, KtNat32 flags) noexcept;
KtStatus kv_db_switch_version(KtShaderPrototype p, KtVersion v) noexcept;
// Definition of a name in an argument list and its data index.
KtStatus kv_db_find_in_list(KtShaderPrototype p, KtCollection list, const char *name, KtParameterDef *def,
                            KtNat32 *index) noexcept;
// Position of a definition in the parameter collection.
KtStatus kv_db_data_index(KtShaderPrototype p, KtParameterDef def, KtNat32 *index) noexcept;
KtParameterDef kv_db_def_at(KtShaderPrototype p, KtNat32 index) noexcept;
KtNat32 kv_db_def_flags(KtParameterDef def) noexcept;
KtNat32 kv_db_def_type(KtParameterDef def) noexcept;
const char *kv_db_def_name(KtParameterDef def) noexcept;
// The first parameter history that holds the definition, or null.
KtParameterHistory kv_db_param_history(KtShaderPrototype p, KtParameterDef def) noexcept;
bool kv_db_has_capability(KtShaderPrototype p, KtNat32 capability) noexcept;
// *flag := 1 when the prototype carries every listed capability (an empty list too).
KtStatus kv_db_proto_check_capabilities(KtShaderPrototype p, const KtNat32 *capabilities, KtNat32 count,
                                        KtBoolean *flag) noexcept;
KtStatus kv_db_set_engine_version(KvDbState *s, KtVersion version) noexcept;

// ---- instances (shader_instance.cpp, shader_arguments.cpp) ----

KtStatus kv_db_shader_destroy(KtShader shader) noexcept;

// ---- held parts (held_parts.cpp) ----

// A stored pointer value that is a held part: the instance takes a use of
// it, once. Anything else is left alone (the address is not followed).
KtStatus kv_db_hold_if_held(KtShader shader, const KtData *value) noexcept;
// A placeholder takes over a shader given as a value: a held part gives it
// a use of its own, any other becomes held with the caller's use.
KtStatus kv_db_adopt_part(KtShader part) noexcept;
// An owned argument's shader (one its instance made for itself) whose
// place a value took: it goes, unless it is a held part (its holder's) or
// the value itself. Any other argument or value is left alone.
KtStatus kv_db_release_replaced(KtParameterDef def, const KtData &previous, const KtData &value) noexcept;
// Teardown: every use the instance keeps of its parts goes.
KtStatus kv_db_release_parts(KtShader shader) noexcept;
// The record of a shader going away is held no longer.
void kv_db_forget_part(KtShader shader) noexcept;
// Frees an argument's unknown archive data through the archive module.
KtStatus kv_db_release_unknown(void *data) noexcept;
void kv_db_record_change(KtShader shader) noexcept;
// Out of date through KvShaderMarkAllInvalid: reset before its last mark.
bool kv_db_marked_by_all(const KtShaderData *d) noexcept;
// The argument store: keeps the value, runs the hooks when a definition is
// given, spreads along the parameter's history, stamps the change.
KtStatus kv_db_set_arg_direct(KtShader shader, KtParameterDef def, KtNat32 index, const KtData *value,
                              bool both_ways) noexcept;
// Plain store into a cell that owns its strings (string values copied).
KtStatus kv_db_store_cell(KtData *cell, const KtData *value) noexcept;
// The same into an argument cell.
KtStatus kv_db_set_single_arg(KtShaderData *data, KtNat32 index, const KtData *value) noexcept;
KtStatus kv_db_synchronize_versions(KtShader shader) noexcept;
// The validating setter (type, range, hint, read-only and sealed checks, then the store).
KtStatus kv_db_validating_set(KtShader shader, KtParameterDef def, KtNat32 index, const KtData *value) noexcept;
// Reading a sealed argument of a sealed prototype is refused while sealed shaders are allowed.
bool kv_db_sealed_refused(KtShader shader, KtParameterDef def) noexcept;
// The prototype's name for diagnostics ("" without one).
const char *kv_db_shader_name(KtShader shader) noexcept;
// Whether every number of a float-valued cell is finite; cells of other types are.
bool kv_db_cell_finite(const KtData &cell) noexcept;
// An "image" argument (data type 11) changed: a reference taken on the new
// image and one dropped on the previous, for images the imaging registry
// knows only; other pointers are left alone.
void kv_db_image_arg_changed(KtParameterDef def, const KtData *previous, const KtData *value) noexcept;
// Teardown: drops the reference of the "image" argument and stores null there.
void kv_db_release_image_arg(KtShader shader) noexcept;
// 1 for a background whose flag word 0 is not 4; 0 for null.
KtBoolean db_background_is_empirical(KtShader shader) noexcept;
// Runs an entry (bytecode method first, then native) with the instance's
// data field, or with a given record (aliases of lights).
KtStatus kv_db_run_entry(KtShader shader, KvDbNative entry) noexcept;
// Whether the prototype has the entry, natively or in bytecode.
bool kv_db_has_entry(KtShaderPrototype p, KvDbNative entry) noexcept;
KtStatus kv_db_run_entry_with(KtShaderPrototype p, KvDbNative entry, void *data) noexcept;
// The data field as stored: a light instance's generic light, else its data.
void *kv_db_data_field(KtShader shader) noexcept;
// The argument data, unwrapped from a light's generic light; null for null.
inline KtShaderData *kv_db_shader_data(KtShader shader) noexcept {
  if (!shader || !shader->data) return nullptr;
  if (shader->prototype && shader->prototype->class_id == KI_SHADER_CLASS_LIGHT)
    return static_cast<KtGenericLight *>(shader->data)->shader_data;
  return static_cast<KtShaderData *>(shader->data);
}

// Runs a bytecode method of entry slot `slot` through the interpreter's
// slot (entries/interpreter_slot.h); without an interpreter: diagnostic 228
// with the slot, KV_DB_INVALID.
KtStatus kv_db_interpret(KtNat32 slot, void *method, KtNat32 kind, KtData *cells, KtData *result) noexcept;

// ---- code of other kinds and entry callers (entry_code.cpp, entry_callers.cpp) ----

// The representation of a code kind, or null.
KvDbExternal *kv_db_proto_get_external_methods(KtShaderPrototype p, KtNat32 kind) noexcept;
// Frees the representations (bytecode images, owned texts, code info).
KtStatus kv_db_external_destroy(KtCollection external) noexcept;
KtStatus kv_db_get_rt_source(KtShaderPrototype p, KtNat32 kind, const char **text) noexcept;
// Pairwise hexadecimal decode into a new zero-ended block; 0x20000006 without memory.
KtStatus db_decode_function(const char *text, char **bytes) noexcept;

// Scatter records, built on the caller's stack for one call.
struct KvDbScatter {
  void *globals;
  void *data;
  void *scattering;
  KtNat32 selector;
  KtFloat incoming[3];
  KtFloat outgoing[3];
  KtNat32 flags;
  KtFloat colour[3];
};
struct KvDbScatterIntegral {
  void *globals;
  void *data;
  KtNat32 selector;
  KtFloat vector[3];
  KtFloat result;
};

using KvDbNatives = const KtFunc *;
// Fill null globals (the calling thread's) and data (the instance's), then run.
KtStatus kv_db_scatter(KtShader shader, KvDbScatter *record) noexcept;
KtStatus kv_db_scatter_integral(KtShader shader, KvDbScatterIntegral *record) noexcept;
KtStatus kv_db_call_load_func(KvDbNatives n, const KvDbExternal *rep, void *data) noexcept;
KtStatus kv_db_call_unload_func(KvDbNatives n, const KvDbExternal *rep, void *data) noexcept;
KtStatus kv_db_call_uniforms_func(KvDbNatives n, const KvDbExternal *rep, void *data) noexcept;
KtStatus kv_db_call_prerender_func(KvDbNatives n, const KvDbExternal *rep, void *data) noexcept;
KtStatus kv_db_call_postrender_func(KvDbNatives n, const KvDbExternal *rep, void *data) noexcept;
KtStatus kv_db_call_inverse_func(KvDbNatives n, const KvDbExternal *rep, void *data) noexcept;
KtStatus kv_db_call_autosetup_func(KvDbNatives n, const KvDbExternal *rep, void *data) noexcept;
KtStatus kv_db_call_bounds_func(KvDbNatives n, const KvDbExternal *rep, void *data) noexcept;
KtStatus kv_db_call_prescatter_func(KvDbNatives n, const KvDbExternal *rep, void *data) noexcept;
KtStatus kv_db_call_postscatter_func(KvDbNatives n, const KvDbExternal *rep, void *data) noexcept;
KtStatus kv_db_call_onsetarg_func(KvDbNatives n, const KvDbExternal *rep, void *data) noexcept;
KtStatus kv_db_call_scatter_func(KvDbNatives n, const KvDbExternal *rep, KvDbScatter *record) noexcept;
KtStatus kv_db_call_scatter_integral_func(KvDbNatives n, const KvDbExternal *rep, KvDbScatterIntegral *record) noexcept;
// The adaptor of a versions record; *ran tells whether one was there.
KtStatus kv_db_call_adaptor_func(const KvDbVersions *v, void *data, bool *ran) noexcept;
// Bytecode only: the three INITIALISE results, the end of the data, a store.
KtStatus kv_db_call_initialise_func(const KvDbExternal *rep, KtShaderPrototype p, KtData results[3]) noexcept;
KtStatus kv_db_call_terminate_func(const KvDbExternal *rep, void *data) noexcept;
KtStatus kv_db_call_set_arg_func(const KvDbExternal *rep, void *data, KtNat32 index, const KtData *value) noexcept;

// ---- placeholders (unknown_shader.cpp) ----

// Drops the instance's use of its placeholder record.
KtStatus kv_db_unknown_data_release(KtShader shader) noexcept;

// ---- data dictionary (data_dictionary.cpp) ----

void kv_db_dictionary_terminate(KvDbState *s) noexcept;
// A registered shader keeps one of the dictionary's definitions as its own.
void kv_db_dictionary_lend(void *dictionary) noexcept;

// ---- prototype archives (prototype_archive.cpp, prototype_archive_read.cpp) ----

// Declares the five prototype elements once the archive module runs; 0
// while it does not or when they are declared.
KtStatus kv_db_update_kvaio() noexcept;
// Declares a shading global (or "raytrace") used by a prototype;
// KV_DB_INVALID with a diagnostic for an unknown name.
KtStatus kv_db_proto_use_global(KtShaderPrototype p, const char *name) noexcept;
// The name of shading global i, null past the table.
const char *kv_db_global_name(KtNat32 i) noexcept;

inline KtNat32 kv_db_count(KtCollection c, KtNat32 index = KI_INDEX_INSERTION) noexcept {
  KtNat32 n = 0;
  if (!c || KiCollectionGetCount(c, index, &n) != KI_STATUS_OK) return 0;
  return n;
}

inline void *kv_db_element(KtCollection c, KtNat32 i, KtNat32 index = KI_INDEX_INSERTION) noexcept {
  void *e = nullptr;
  return c && KiCollectionGetElement(c, index, i, &e) == KI_STATUS_OK ? e : nullptr;
}

// ---- capability constraint (shaderdb_module.cpp) ----
KtStatus kv_db_define_capability_constraint() noexcept;

// ---- bodies of the journalled functions (shader_journal.cpp writes the
// journal around them; call-backs hand them out unjournalled) ----
extern "C" {
KtStatus db_ShaderSeal(KtShader shader) noexcept;
KtStatus db_ShaderProtect(KtShader shader) noexcept;
KtStatus db_ShaderUnProtect(KtShader shader) noexcept;
KtStatus db_ShaderPrerender(KtShader shader) noexcept;
KtStatus db_ShaderPrescatter(KtShader shader) noexcept;
KtStatus db_ShaderPostscatter(KtShader shader) noexcept;
KtStatus db_ShaderReset(KtShader shader) noexcept;
KtStatus db_ShaderDestroy(KtShader shader) noexcept;
KtStatus db_ShaderPrototypeCreateInterfaces(KtShaderPrototype prototype) noexcept;
KtStatus db_ShaderPrototypeRegister(KtShaderPrototype prototype) noexcept;
KtStatus db_ShaderPrototypeUnregister(KtShaderPrototype prototype) noexcept;
KtStatus db_ShaderPrototypeHide(KtShaderPrototype prototype) noexcept;
KtStatus db_ShaderPrototypeUnhide(KtShaderPrototype prototype) noexcept;
KtStatus db_ShaderPrototypeDestroyInstance(KtShaderPrototype prototype) noexcept;
KtBoolean db_ShaderIsSealed(KtShader shader) noexcept;
KtBoolean db_ShaderIsProtected(KtShader shader) noexcept;
KtBoolean db_ShaderPrototypeIsHidden(KtShaderPrototype prototype) noexcept;
KtShader db_ShaderCopy(KtShader shader) noexcept;
KtShaderPrototype db_ShaderGetShaderPrototype(KtShader shader) noexcept;
KtShaderPrototype db_ShaderPrototypeCreateInstance(void) noexcept;
KtStatus db_ShaderArgSeal(KtShader shader, const char *name) noexcept;
KtStatus db_ShaderReplace(KtShader shader, const char *name) noexcept;
KtBoolean db_ShaderArgIsSealed(KtShader shader, const char *name) noexcept;
KtParameterDef db_ShaderArgFindFromName(KtShaderPrototype prototype, const char *name) noexcept;
KtShader db_ShaderCreate(KtNat32 class_id, const char *name) noexcept;
KtShaderPrototype db_ShaderPrototypeFindFromName(KtNat32 class_id, const char *name) noexcept;
KtStatus db_ShaderGetArg(KtShader shader, const char *name, KtData *value) noexcept;
KtStatus db_ShaderSetArg(KtShader shader, const char *name, const KtData *value) noexcept;
KtStatus db_ShaderGetPredefinedArg(KtShader shader, const char *name, KtData *value, KtBoolean *found) noexcept;
KtStatus db_ShaderSetPredefinedArg(KtShader shader, const char *name, const KtData *value, KtBoolean *set) noexcept;
KtStatus db_ShaderGetArgFlags(KtShader shader, const char *name, KtNat32 *flags) noexcept;
KtStatus db_ShaderSetArgFlags(KtShader shader, const char *name, KtNat32 flags) noexcept;
KtStatus db_ShaderGetArgById(KtShader shader, KtNat32 uid, KtData *value) noexcept;
KtStatus db_ShaderSetArgById(KtShader shader, KtNat32 uid, const KtData *value) noexcept;
KtStatus db_ShaderSetColour(KtShader shader, const KtFloat *colour) noexcept;
KtStatus db_ShaderEnquire(KtShader shader, KtNat32 *class_id, const char **name, KtNat32 *count, const char *const **names) noexcept;
KtStatus db_ShaderCompare(KtShader a, KtShader b, KtNat32 *differs, const char *const **list) noexcept;
KtStatus db_ShaderGetFlags(KtShader shader, KtNat32 index, KtNat32 *word) noexcept;
KtStatus db_ShaderScatter(KtShader shader, void *globals, void *scattering, KtNat32 selector, const KtFloat *incoming, KtFloat *outgoing, KtNat32 *flags, KtFloat *colour) noexcept;
KtStatus db_ShaderScatterIntegral(KtShader shader, void *globals, KtNat32 selector, const KtFloat *vector, KtFloat *result) noexcept;
KtStatus db_ShaderPrototypeGetArg(KtShaderPrototype prototype, const char *key, const KtData *qualifier, KtData *out) noexcept;
KtStatus db_ShaderPrototypeSetArg(KtShaderPrototype prototype, const char *key, const KtData *qualifier, const KtData *value) noexcept;
KtStatus db_ShaderPrototypeEnquire(KtShaderPrototype prototype, KtNat32 query, const KtData *qualifier, KtData *out) noexcept;
KtStatus db_ShaderPrototypeOverride(KtShaderPrototype prototype, KtNat32 query, const KtData *value) noexcept;
KtStatus db_ShaderParameterEnquire(KtShader shader, const char *name, KtNat32 query, KtData *out) noexcept;
KtStatus db_ShaderGetPrototypes(KtNat32 class_id, KtNat32 *count, const char *const **names) noexcept;
KtStatus db_ShaderPrototypeCreate(KtNat32 class_id, KtHistory identity, KtCollection parameters, KtCollection histories, KtCollection uniforms) noexcept;
KtStatus db_ShaderUseGlobal(const char *name) noexcept;
KtBoolean db_ShaderGetGlobalUse(KtShader shader, const char *name) noexcept;
KtStatus db_ShaderSetGlobalUse(KtShader shader, const char *name) noexcept;
KtStatus db_ShaderGetEntry(KtShader shader, KtNat32 slot, KtData *out) noexcept;
KtStatus db_ShaderSetEntry(KtNat32 slot, const KtData *value) noexcept;
KtStatus db_ShaderPrototypeGetEntryCode(KtShaderPrototype prototype, KtNat32 slot, KtNat32 kind, KtData *out) noexcept;
KtStatus db_ShaderPrototypeSetEntryCode(KtShaderPrototype prototype, KtNat32 slot, KtNat32 kind, const KtData *value) noexcept;
KtStatus db_ShaderPrototypeCommit(KtStatus status) noexcept;
KtStatus db_EntryShaderDatabase(KtNat32 query, KtData *answer) noexcept;
KtStatus db_ShaderExport(KtShader shader, char **text) noexcept;
KtStatus db_MaterialExport(KtMaterial material, char **text) noexcept;
KtShader db_ShaderImport(const char *text) noexcept;
KtMaterial db_MaterialImport(const char *text) noexcept;
KtStatus db_ShaderImportSealed(KtShader *shader, const char *text) noexcept;
}

template <class F>
KtStatus kv_db_for_each_registered(F &&f) noexcept {
  KvDbState *s = kv_db_state();
  if (!s) return KV_DB_INVALID;
  const KtNat32 rows = KV_DB_BUILTIN_CLASSES + s->added_classes;
  for (KtNat32 r = 0; r < rows; ++r) {
    KtCollection c = s->classes[r].prototypes;
    if (!c) continue;
    KtNat32 n = 0;
    KtStatus st = KiCollectionGetCount(c, KI_INDEX_INSERTION, &n);
    if (st != KI_STATUS_OK) return st;
    for (KtNat32 i = 0; i < n; ++i) {
      void *e = nullptr;
      st = KiCollectionGetElement(c, KI_INDEX_INSERTION, i, &e);
      if (st != KI_STATUS_OK) return st;
      f(static_cast<KtShaderPrototype>(e));
    }
  }
  return KI_STATUS_OK;
}

#endif
