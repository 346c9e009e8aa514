/*
** Private interface of the constraint and parameter-definition topics of
** system services (constraint_type.cpp, constraint.cpp, parameter.cpp,
** parameter_history.cpp) and of the archive elements that save
** definitions: the definition record and its locale entries, the built-in
** constraint types, the use counting of constraints and the diagnostic
** numbers of these topics.
*/
#ifndef KV_SS_PARAMS_PRIVATE_H
#define KV_SS_PARAMS_PRIVATE_H

#include <cstddef>
#include <cstdint>

#include "ki/collection.h"
#include "ki/constraint.h"
#include "ki/containers.h"
#include "ki/parameter.h"
#include "ki/kva_ids.h"
#include "ki/shaderdb_ids.h"
#include "system/kit/text_copy.h"  // kv_ss_text_copy

// Diagnostics of module 1 raised by constraints and definitions.
enum : KtInt32 {
  KV_SS_MSG_CONSTRAINT_TYPE_UNKNOWN = 1254,   // (existing id) of a clone
  KV_SS_MSG_PARAM_DEFAULT_TYPE = 1263,        // (code, its name, transfer type, its name)
  KV_SS_MSG_PARAM_OVERRIDE_ITEM = 1264,       // (item)
  KV_SS_MSG_PARAM_ENQUIRE_ITEM = 1265,        // (item)
  KV_SS_MSG_CONSTRAINT_TYPE_TAKEN = 1266,     // (id)
  KV_SS_MSG_CONSTRAINT_TYPE_INCOMPLETE = 1267,
  KV_SS_MSG_CONSTRAINT_TYPE_OPERATION = 1268, // (operation number)
  KV_SS_MSG_CONSTRAINT_TYPE_MISSING = 1269,   // (id) of a create
};

// Call-backs of other modules these topics reach late-bound are named in
// those modules' ids headers (ki/kva_ids.h, ki/shaderdb_ids.h).

// ---- constraints (constraint_type.cpp, constraint.cpp) ----

// The registered type with that id, or null.
KtParamConstraintType kv_ss_const_type_get(KtNat32 id) noexcept;
// A definition takes a use (null ignored); answers the constraint.
KtParamConstraint kv_ss_param_const_use(KtParamConstraint constraint) noexcept;
// A definition lets go of its use; the last use destroys the constraint.
KtStatus kv_ss_param_const_release(KtParamConstraint constraint) noexcept;
// Same pointer: equal. Types of one id: the type's compare (KI_STATUS_BAD_ARGUMENT
// without one). Anything else: unequal, status 0.
KtStatus kv_ss_param_const_compare(KtParamConstraint a, KtParamConstraint b, KtBoolean *equal) noexcept;

// A built-in type: its operations by operation number, or a clone of
// another built-in with some operations replaced.
struct KvBuiltinConstraintType {
  KtNat32 id;
  KtNat32 clone_of;                                // 0: a new type
  KtFunc functions[KI_PARAM_CONSTRAINT_OP_COUNT];  // null: not set (or kept from the clone)
};
// In registration order (range, string list, enumeration, bit field); ends with id 0.
extern const KvBuiltinConstraintType kv_ss_builtin_constraint_types[];

// ---- parameter definitions (parameter.cpp) ----

// One locale's texts of a definition. The names list and the help list
// each hold at most one entry per locale (matched ignoring case; a null
// locale matches only the null locale). Every text is owned.
struct KvParamLocaleEntry {
  char *locale;            // null: the entry without a locale
  char *text;              // localised name (names list) or help text (help list); may be null
  char **value_names;      // value_name_count owned texts, or null
  KtNat32 value_name_count;
};

// A parameter definition, fields in the documented order; its first four
// are those of every versioned element, so it sits in collections and
// histories.
struct _KtParameterDef {
  KtNat32 tag;                    // KI_KIND_VERSIONED
  KtNat32 uid;
  char *name;                     // never null; held in the definition's block, after the record
  KtVersion version;              // never carries the marks 0xC00
  KtNat32 flags;                  // KI_PARAM_TYPE_...
  KtNat32 data_type;              // a code of non-zero size
  KtData *default_value;          // from the value free list, or null; code 10 owns its text
  KtParamConstraint range;        // one use of each constraint is this definition's
  KtParamConstraint hint;
  _gref *locale_names;            // ring of KvParamLocaleEntry
  void *unknown;                  // archive content kept unread, released through the archive module
  KtNat32 extended_kind;
  uintptr_t linked;               // stored and answered unchanged
  KtFunc on_set;
  void *on_set_data;
  KtNat32 used_standard_uid;
  _gref *locale_help;             // ring of KvParamLocaleEntry
};
static_assert(offsetof(_KtParameterDef, name) == offsetof(KtVersionedElement, name) &&
                  offsetof(_KtParameterDef, version) == offsetof(KtVersionedElement, version),
              "a definition is a versioned element");

// True for a record whose tag is that of a definition.
bool kv_ss_param_is_definition(const void *record) noexcept;
// Releases preserved archive content through the archive module's
// call-back; 2 when that module is not there to do it (the content stays).
KtStatus kv_ss_param_unknown_release(void *data) noexcept;

#endif
