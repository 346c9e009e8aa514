/*
** The shader table's model: the records of the session manager's shader
** table, its index space, chains and lookups, and the entry-making and
** diagnostic helpers that the text parser, the compiled-table readers and
** the argument and shader operations share. C++ only; included by the
** files of src/sesman/table and by the session manager's callers of the
** table.
**
** The table is a sub-module of the session manager: its one record lives
** behind the manager's "shade" slot and is reached through
** kv_sn_shade_table(), null outside the manager's life. Every function here
** runs inside the manager's re-entrancy guard on the thread that drives
** it; nothing here locks.
**
** Index space: 0 is no entry; indices written in a table text are kept;
** run-time entries take the next free index from 8192, entries of the
** "define" statement the next free index from 9216; both skip slots that
** are taken, so the two never collide, and a counter that passes 65535
** refuses further entries with an error diagnostic instead of wrapping.
*/
#ifndef KV_SN_SHADER_TABLE_MODEL_H
#define KV_SN_SHADER_TABLE_MODEL_H

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "ki/free_list.h"
#include "ki/gstring.h"
#include "ki/handles.h"
#include "ki/shader_table.h"
#include "ki/status.h"
#include "ki/types.h"
#include "ki/version.h"

// ---- entry kinds, flags and index ranges ----

// Entry kinds; 0x100 marks an argument (its data-type code is the low seven
// bits), 0x200 a kind that must be given a value.
enum KiShaderTableEntryKind : uint16_t {
  KI_SHADER_TABLE_CLASS = 0x281,
  KI_SHADER_TABLE_SHADER = 0x82,
  KI_SHADER_TABLE_ENUM_DEF = 0x83,
  KI_SHADER_TABLE_ENUM_VAL = 0x285,
  KI_SHADER_TABLE_ENUM_NAMED = 0x84,  // an enumeration value known by its name only
  KI_SHADER_TABLE_INTEGER = 0x101,
  KI_SHADER_TABLE_NAT32 = 0x102,
  KI_SHADER_TABLE_FLOAT = 0x103,
  KI_SHADER_TABLE_DOUBLE = 0x104,
  KI_SHADER_TABLE_BOOLEAN = 0x106,
  KI_SHADER_TABLE_COLOUR = 0x107,
  KI_SHADER_TABLE_VECTOR = 0x108,
  KI_SHADER_TABLE_POINT = 0x109,
  KI_SHADER_TABLE_STRING = 0x10a,
  KI_SHADER_TABLE_POINTER = 0x10b,
  KI_SHADER_TABLE_FUNCTION = 0x116,
  KI_SHADER_TABLE_DPOINT = 0x12a,
  KI_SHADER_TABLE_DVECTOR = 0x12b,
  KI_SHADER_TABLE_BOUNDS = 0x12c,
  KI_SHADER_TABLE_COMPLEX = 0x130,
  KI_SHADER_TABLE_SH_ARG = 0x134,
  KI_SHADER_TABLE_PRIM = 0x13a,
  KI_SHADER_TABLE_IF_ARG = 0x13e,
  KI_SHADER_TABLE_FILENAME = 0x18a,
  KI_SHADER_TABLE_ENUM = 0x305,
  KI_SHADER_TABLE_BITFIELD = 0x327,
};
constexpr uint16_t KI_SHADER_TABLE_ARGUMENT = 0x100;  // kind bit: an argument
constexpr uint16_t KI_SHADER_TABLE_VALUED = 0x200;    // kind bit: needs a value

// Entry flags.
enum KiShaderTableEntryFlag : uint16_t {
  KI_SHADER_TABLE_INVALID = 0x01,
  KI_SHADER_TABLE_DISABLED = 0x02,
  KI_SHADER_TABLE_OBSOLETE = 0x04,
  KI_SHADER_TABLE_SCALE = 0x08,
  KI_SHADER_TABLE_IGNORE = 0x10,
  KI_SHADER_TABLE_HIDDEN = 0x20,
  KI_SHADER_TABLE_PENDING = 0x80,
  KI_SHADER_TABLE_HISTORY = 0x100,  // an argument as an older version had it; with 0x02 always
};

// Type keywords of the text language and the kinds they stand for.
struct KvSnShadeKeyword {
  const char *keyword;
  uint16_t kind;
};
// The current keywords, then the deprecated ones (accepted with a warning).
extern const KvSnShadeKeyword KiShaderTableEntryKinds[];
extern const size_t KiShaderTableEntryKindCount;
extern const KvSnShadeKeyword KiShaderTableDeprecatedKind[];
extern const size_t KiShaderTableDeprecatedKindCount;

constexpr uint16_t KV_SN_SHADE_FIRST_DYNAMIC = 8192;   // run-time entries
constexpr uint16_t KV_SN_SHADE_FIRST_DEFINED = 9216;   // "define" entries
constexpr uint32_t KV_SN_SHADE_INDEX_LIMIT = 65536;    // indices are 16 bits
constexpr uint32_t KV_SN_SHADE_SLOT_STEP = 512;        // the index array grows by this
constexpr uint32_t KV_SN_SHADE_LOCALE_LIMIT = 8192;    // only lower indices have messages
constexpr KtNat32 KV_SN_SHADE_LOCALE_MESSAGE = 4096;   // + index: locale name
constexpr KtNat32 KV_SN_SHADE_HELP_MESSAGE = 12288;    // + index: help string
constexpr KtNat32 KV_SN_SHADE_CLASS_BASE = 0x50000;    // a class id below 32 is this plus it

// Compile flags (KvSesmanShaderCompSetFlags).
constexpr KtNat32 KV_SN_SHADE_COMPILE_NO_CHECK = 1;
constexpr KtNat32 KV_SN_SHADE_COMPILE_KEPT = 2;

// Diagnostic kinds of the table's notifications.
enum KvSnShadeDiagKind : KtNat32 {
  KV_SN_SHADE_DEBUG = 0,
  KV_SN_SHADE_MESSAGE = 1,
  KV_SN_SHADE_WARNING = 2,
  KV_SN_SHADE_ERROR = 3,
};
// Session notifications the table sends.
constexpr KtNat32 KV_SN_NOTIFY_SHADE_LOADED = 51;  // ident, version text, entry count
constexpr KtNat32 KV_SN_NOTIFY_SHADE_DIAG = 54;    // one diagnostic text

// ---- records ----

// The six words every entry starts with, then the kind's own fields. The
// four layouts below come from four free lists; an entry's kind says which.
struct KtShaderTableEntry {
  char *name;               // as written in the source; owned
  KtGString locale_name;    // display name; null until first asked for; owned
  KtGString help_string;    // help text; null until first asked for; owned
  uint16_t index;
  uint16_t parent;          // class of a shader, shader of an argument, definition of a value
  uint16_t first_child;
  uint16_t next;
  uint16_t kind;            // KiShaderTableEntryKind
  uint16_t flags;           // KiShaderTableEntryFlag bits
};

struct KvSnShadeClassEntry : KtShaderTableEntry {
  KtNat32 class_id;
};

struct KvSnShadeShaderEntry : KtShaderTableEntry {
  KtNat32 interface_value;  // 100, or the interface class once updated
  uint8_t reserved;         // always 0; carried through the compiled file
};

// Enumeration definitions and both kinds of enumeration value.
struct KvSnShadeEnumEntry : KtShaderTableEntry {
  KtNat32 value;  // a value's number; in a bit-field definition a mask
};

struct KvSnShadeArgEntry : KtShaderTableEntry {
  KtData value;  // {ENUM, definition index} for ENUM and BITFIELD, {ENUM, n} for SH-ARG, else type 0
  uint16_t group_id;
  uint16_t link_id;
  uint8_t style;
  uint8_t level;
  uint8_t order;
  KtVersion version;  // a history row's version while its text is compiled; not stored
};

// Which of the four layouts (and free lists) a kind uses.
enum class KvSnShadeLayout : unsigned char { enumeration, class_entry, shader, argument };
KvSnShadeLayout kv_sn_shade_layout(uint16_t kind) noexcept;
size_t kv_sn_shade_layout_size(KvSnShadeLayout layout) noexcept;

// The answer of an index enquiry (class id, the shader's flags, its visible
// argument indices).
struct KvSnShadeEnquiry {
  KtNat32 class_id;
  KtNat32 flags;
  std::vector<uint16_t> arguments;
};

// The table's state, one record in the session manager's state.
struct KtShaderTable {
  KtFreeList lists[4];        // by KvSnShadeLayout; lists[0] non-null: initialised
  char *ident;                // "unknown" when the source gives none; owned
  KtVersion version;          // 0 until set
  KtNat32 entry_count;
  KtNat32 slot_count;
  KtShaderTableEntry **slots; // slot_count pointers; slot 0 unused; owned
  uint16_t next_dynamic;      // next run-time index, from 8192
  char *shader_file;          // the table file to compile or load; null: none; owned
  uint16_t class_head;
  uint16_t enum_head;
  uint16_t enquire_index;     // last shader index answered by the index enquiry
  KvSnShadeEnquiry enquire_cache;
  KvSnShadeEnquiry query_record;  // serves the index queries
  KtNat32 compile_flags;
  // Result lists handed to callers by reference, reused by the next call
  // of the same kind.
  std::vector<uint16_t> prototype_list;
  std::vector<uint16_t> sub_index_list;
  std::vector<uint16_t> bitfield_list;
  std::vector<KtNat32> capability_list;
  std::vector<double> range_buffer;  // scaled limits of the argument queries
  // The entry last found for a prototype name (by the name's address): a
  // hint that every use checks against the entry it names, so a changed
  // table can make it miss but never answer wrongly.
  std::unordered_map<const char *, uint16_t> shader_hints;
  // Module 76's emission-set copy and destroy, held while it is initialised.
  void *emission_set_copy;
  void *emission_set_destroy;
};

// The table record; null outside the session manager's life.
KtShaderTable *kv_sn_shade_table() noexcept;

// The process-wide next "define" index: starts at 9216, kept across reloads.
uint16_t &kv_sn_shade_next_defined() noexcept;

// ---- module steps (the "shade" row of the manager's sub-modules) ----

KtStatus kv_sn_shade_initialise(KtShaderTable *table) noexcept;
KtStatus kv_sn_shade_purge(KtShaderTable *table) noexcept;
KtStatus kv_sn_shade_update(KtShaderTable *table) noexcept;
KtStatus kv_sn_shade_terminate(KtShaderTable *table) noexcept;

// ---- lookup ----

// The entry at index passing filter: 0 any kind; a filter with a zero low
// byte (0x100, 0x200) any kind sharing a bit; else that exact kind.
KtShaderTableEntry *sn_shade_table_lookup(KtShaderTable *table, KtNat32 index, KtNat32 filter) noexcept;
// First enabled child passing filter.
KtShaderTableEntry *sn_shade_first_entry(KtShaderTable *table, const KtShaderTableEntry *entry,
                                         KtNat32 filter) noexcept;
// Next sibling passing filter, disabled ones skipped unless include_disabled.
KtShaderTableEntry *sn_shade_next_entry(KtShaderTable *table, const KtShaderTableEntry *entry, KtNat32 filter,
                                        bool include_disabled) noexcept;
// The class entry of a class id.
KvSnShadeClassEntry *sn_shade_find_class(KtShaderTable *table, KtNat32 class_id) noexcept;
// The shader entry of a shader's (or prototype's) class and name.
KvSnShadeShaderEntry *sn_shade_get_shader_entry(KtShaderTable *table, KtShader shader, KtShaderPrototype prototype,
                                                bool include_disabled) noexcept;
// The argument entry of a shader entry by name (enabled ones), or null.
KtShaderTableEntry *sn_shade_find_child(KtShaderTable *table, const KtShaderTableEntry *parent,
                                        const char *name) noexcept;

// The table entry's own flags of a shader's argument: the bits of the
// combined-flags query that neither the parameter nor the instance adds
// (the scale flag among them); KI_STATUS_BAD_ARGUMENT where that query fails.
KtStatus sn_shade_arg_entry_flags(KtShader shader, KtNat32 index, KtNat32 *flags) noexcept;
// Drops the remembered entries of prototype names: every change that can
// put a same-named entry before another or enable one calls it.
inline void sn_shade_forget_hints(KtShaderTable *table) noexcept {
  if (table) table->shader_hints.clear();
}
// Index of the shader's entry (disabled ones too when include_disabled).
KtNat32 kv_sn_shader_get_index_ex(KtShader shader, bool include_disabled) noexcept;
const char *kv_sn_shade_get_string(KtNat32 index) noexcept;
const char *kv_sn_shade_get_help_string(KtNat32 index) noexcept;

// ---- entry making ----

// An entry from a template of the six common words (name borrowed, copied
// here). kind 0: found from keyword (deprecated ones warn). Refused (null)
// under a parent of the wrong kind; a missing parent passes.
KtShaderTableEntry *create_shader_table_entry(KtShaderTable *table, const KtShaderTableEntry &templ,
                                              const char *keyword, uint16_t kind) noexcept;
// A run-time entry at the next free dynamic index under parent.
KtShaderTableEntry *sn_shade_create_table_entry(KtShaderTable *table, uint16_t parent, uint16_t kind,
                                                const char *name) noexcept;
// Stores and links the entry; on failure the entry is destroyed.
KtStatus sn_shade_add_entry_to_table(KtShaderTable *table, KtShaderTableEntry *entry, bool replace) noexcept;
KtStatus sn_shade_set_entry_value(KtShaderTable *table, KtShaderTableEntry *entry, KtNat32 value) noexcept;
KtStatus sn_shade_entry_set_locale_name(KtShaderTableEntry *entry, const char *text) noexcept;
KtStatus sn_shade_entry_set_help_string(KtShaderTableEntry *entry, const char *text) noexcept;
// KI_STATUS_NO_MEMORY when no locale name could be made.
KtStatus sn_shade_entry_load_locale_name(KtShaderTableEntry *entry) noexcept;
void sn_shade_entry_load_help_string(KtShaderTableEntry *entry) noexcept;
void sn_shade_destroy_entry(KtShaderTable *table, KtShaderTableEntry *entry) noexcept;
// Destroys every entry and the index array; keeps the table initialised.
void destroy_string_table(KtShaderTable *table) noexcept;
// A fresh index array of slots empty slots (previous contents destroyed).
KtStatus sn_shade_table_reset(KtShaderTable *table, KtNat32 slots) noexcept;
// Stores an entry read from a compiled table at its own index, which must
// be below the slot count and free; counts it. Refused entries are destroyed.
KtStatus sn_shade_store_entry(KtShaderTable *table, KtShaderTableEntry *entry) noexcept;

// ---- ordering ----

KtStatus sn_shade_reverse_entries(KtShaderTable *table, uint16_t *first) noexcept;
KtStatus sn_shade_order_enums(KtShaderTable *table) noexcept;
KtStatus sn_shade_order_shader_args(KtShaderTable *table, KtShaderTableEntry *shader) noexcept;
KtStatus sn_shade_order_shaders_and_args(KtShaderTable *table, bool with_args) noexcept;

// ---- lazy updates and shared answers (src/sesman/table/operations) ----

// Brings a pending class entry up to date against the registered
// prototypes: entries without one become invalid and disabled, hidden
// prototypes hide theirs, interface values are filled in.
void sn_shade_update_class_entry(KtShaderTable *table, KvSnShadeClassEntry *entry) noexcept;
// Checks a shader entry against a new instance of class_id's prototype of
// its name (class_id 0: against shader); 2 without such a prototype.
KtStatus sn_shade_update_shader_entry(KtShaderTable *table, KvSnShadeShaderEntry *entry, KtNat32 class_id,
                                      KtShader shader) noexcept;
// Whether a value of data type type suits an argument of that kind.
bool sn_shade_kind_matches_type(uint16_t kind, KtNat32 type) noexcept;
// The enabled, visible shader entries of a collection of prototypes,
// sorted by locale name, into out (class entries brought up to date).
KtStatus sn_shade_candidate_indices(KtShaderTable *table, struct _KtCollection *candidates,
                                    std::vector<uint16_t> *out) noexcept;

// ---- diagnostics (session notification 54) ----

// Sends prefix + text; 0 for kinds 0-2, KI_STATUS_BAD_ARGUMENT for errors.
// The text is never taken as a format.
KtStatus sn_shade_issue_diag(KtNat32 kind, const char *text) noexcept;
// printf-style, bounded; format is always this module's own literal.
KtStatus sn_shade_issue_diagf(KtNat32 kind, const char *format, ...) noexcept __attribute__((format(printf, 2, 3)));
KtStatus sn_shade_entry_diag(KtNat32 kind, KtNat32 index, const char *text) noexcept;
// Argument diagnostics; set the argument's disabled flag. Errors return 2.
KtStatus sn_shade_arg_error(KtShaderTable *table, const KtShaderTableEntry *shader, KtShaderTableEntry *argument,
                            const char *name, const char *reason) noexcept;
KtStatus sn_shade_arg_warning(KtShaderTable *table, const KtShaderTableEntry *shader, KtShaderTableEntry *argument,
                              const char *name, const char *reason) noexcept;

#endif
