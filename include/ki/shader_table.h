/*
** The session manager's shader table: a 16-bit index for every shader
** class, prototype, argument and enumeration value, compiled from the text
** table "shaders.dat" or loaded from its compiled form "shaders.lob". These
** are the table's calls for the session manager's other parts, plug-in
** announcements and tests; the public entity interface (ki/entity.h) wraps
** the lookups under the manager's re-entrancy guard. Valid while the
** session manager is initialised; the table is used from one thread.
*/
#ifndef KI_SHADER_TABLE_H
#define KI_SHADER_TABLE_H

#include "ki/api.h"
#include "ki/handles.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* The words of one entry, for callers that present or check the table. */
typedef struct _KvShaderTableEntryInfo {
  KtNat32 index, parent, first_child, next, kind, flags;
  KtNat32 value;      /* class id, enumeration value, or an argument's value-record word */
  KtNat32 value_type; /* an argument's value-record type (0 for none) */
  KtNat32 group_id, link_id, level, style, order; /* arguments */
  KtNat32 reserved;   /* shader entries */
} KvShaderTableEntryInfo;

/* Run-time change of a prototype's entry: bit 1 adds one at the next
   run-time index (refused when it has one, unless bit 2 is also set),
   bit 2 disables its entry (refused when it has none, unless adding);
   the change is announced and the prototype gets a shader entity. */
KI_API KtStatus KvShaderTableModify(KtShaderPrototype prototype, KtNat32 mode) KI_NOEXCEPT;
/* Name-path lookup: {class, shader, argument} or {enumeration, value};
   0 when not found. */
KI_API KtNat32 kv_sn_shade_get_index(KtNat32 count, const char *const *names) KI_NOEXCEPT;
/* The index of the shader entry of an instance's prototype; 0 when none. */
KI_API KtNat32 kv_sn_shader_get_index(KtShader shader) KI_NOEXCEPT;
/* The index of the first enabled shader entry of that name in any class. */
KI_API KtNat32 kv_sn_shader_name_get_index(const char *name) KI_NOEXCEPT;
/* The index of a shader's argument entry of that name; 0 when none. */
KI_API KtNat32 kv_sn_shader_get_arg_index(KtShader shader, const char *name) KI_NOEXCEPT;
/* The enabled child of that name of an entry (values of an enumerated
   argument through its definition); 0 when none. */
KI_API KtNat32 kv_sn_string_index_get_sub_index(KtNat32 index, const char *name) KI_NOEXCEPT;
/* The entry's name as written; null when there is no entry. */
KI_API const char *kv_sn_shade_get_name(KtNat32 index) KI_NOEXCEPT;
/* 1 when child's parent is index, else 0. */
KI_API KtNat32 kv_sn_shade_index_is_child(KtNat32 index, KtNat32 child) KI_NOEXCEPT;
/* The words of an entry; KI_STATUS_BAD_ARGUMENT when there is none. */
KI_API KtStatus kv_sn_shade_get_entry_info(KtNat32 index, KvShaderTableEntryInfo *info) KI_NOEXCEPT;
/* Ident, version, entry count and slot count of the loaded table (any may be null). */
KI_API KtStatus kv_sn_shade_get_table_info(const char **ident, KtNat32 *version, KtNat32 *entries,
                                           KtNat32 *slots, KtNat32 *class_head, KtNat32 *enum_head) KI_NOEXCEPT;
/* The load decision at the manager's start: compile (non-zero) or load the
   table file, else "shaders.lob", else (compile) "shaders.dat". */
KI_API KtStatus kv_sn_shade_load_tables(KtNat32 compile) KI_NOEXCEPT;
/* The table file to compile or load; null or empty clears it; 0, or
   KI_STATUS_NO_MEMORY when the path cannot be kept (the old one stays). */
KI_API KtStatus kv_sn_shade_set_shader_file(const char *path) KI_NOEXCEPT;
/* A KiAllocate copy of the table file's path (the caller frees it), or null. */
KI_API char *kv_sn_shade_get_shader_file(void) KI_NOEXCEPT;
/* Sets the shader database's interface version: 0 the table's own, 1 none. */
KI_API KtStatus kv_sn_shade_set_version(KtNat32 version) KI_NOEXCEPT;
/* ORs bits 1 (skip the check against the registered prototypes) and 2 into
   the compile flags; 0. */
KI_API KtStatus KvSesmanShaderCompSetFlags(KtNat32 flags) KI_NOEXCEPT;

KI_END_DECLS

#endif
