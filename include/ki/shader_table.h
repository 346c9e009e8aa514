/*
** The session manager's shader table: the 16-bit indices that name
** (class, shader, argument) strings and the settings the table applies to
** prototypes. A least layer for now: the table is empty, so lookups find
** no index and applying settings changes nothing.
*/
#ifndef KI_SHADER_TABLE_H
#define KI_SHADER_TABLE_H

#include "ki/api.h"
#include "ki/handles.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* Applies the table's settings to a prototype (3 adds or refreshes its
   entry, 2 hides it, 1 applies the configuration); 0. */
KI_API KtStatus KvShaderTableModify(KtShaderPrototype prototype, KtNat32 mode) KI_NOEXCEPT;
/* The table index of a shader name, of its argument and of an enumeration
   value (count names, 1 to 3); 0 when not found. */
KI_API KtNat32 kv_sn_shade_get_index(KtNat32 count, const char *const *names) KI_NOEXCEPT;
/* The table index of a shader name; 0 when not found. */
KI_API KtNat32 kv_sn_shader_get_index(const char *name) KI_NOEXCEPT;
/* Loads the table from the file (null: the standard table); 0. */
KI_API KtStatus kv_sn_shade_load_tables(KtNat32 flag, const char *file) KI_NOEXCEPT;

KI_END_DECLS

#endif
