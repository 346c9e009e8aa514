/*
** Shader arguments by shader-table index: the argument query (value,
** flags, names, help, presentation hints, candidate shaders, scaled
** limits), the argument set with its conversions between the table's form
** of enumerated and bit-field values (entry indices) and the shader's
** (numbers and masks), units scaling of lengths and areas, file-name
** validation, the argument flags and predicates, an entry's sub-entries
** and companion arguments. For the session manager's public wrappers,
** shader descriptors, entity types and tests.
**
** Lists handed back (sub-indices, bit-field indices, candidates) and the
** scaled-limit buffer are the table's own and are overwritten by the next
** call of the same kind. Valid while the session manager is initialised;
** used from the thread that drives it, inside its re-entrancy guard.
*/
#ifndef KI_SHADER_TABLE_ARGUMENTS_H
#define KI_SHADER_TABLE_ARGUMENTS_H

#include <stdint.h>

#include "ki/api.h"
#include "ki/handles.h"
#include "ki/parameter.h"
#include "ki/sesman_ids.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* The query ids of kv_sn_shader_query_arg (KI_SHADER_ARG_QUERY_... of
   ki/sesman_ids.h, or a shader-database parameter enquiry id). */
typedef KtNat32 KiShaderArgQuery;

/* Flags of the query and set calls. */
#define KV_SN_ARG_ENUM_AS_SHADER 0x1u     /* ENUM values in the shader's form */
#define KV_SN_ARG_BITFIELD_AS_SHADER 0x2u /* BITFIELD values in the shader's form */
#define KV_SN_ARG_NAME_AS_STORED 0x4u     /* file names as the shader stores them */
#define KV_SN_ARG_NO_SCALING 0x8u         /* no units scaling */
#define KV_SN_ARG_VALIDATE_NAMES 0x10u    /* query: validate file names (when the session checks them) */
#define KV_SN_ARG_STORE_ALWAYS 0x40u      /* set: store even an unchanged value */
#define KV_SN_ARG_DIMENSION 0x100u        /* scale dimensions by the second factor instead */

/* The argument's own flags in the shader (KiShaderGetArgFlags). */
#define KV_SN_ARG_OWN_DISABLED 0x1u
#define KV_SN_ARG_OWN_HIDDEN 0x4u
#define KV_SN_ARG_OWN_READ_ONLY 0x8u

/* Combined flags (query KI_SHADER_ARG_QUERY_FLAGS) beyond the entry's table flags. */
#define KV_SN_ARG_COMBINED_DISABLED 0x2u
#define KV_SN_ARG_COMBINED_HIDDEN 0x20u
#define KV_SN_ARG_COMBINED_SEALED 0x40u
#define KV_SN_ARG_COMBINED_DIMENSION 0x10000u
#define KV_SN_ARG_COMBINED_READ_ONLY 0x40000u

/* The argument of index (of shader's own entry when shader is given):
   query KiShaderArgQuery with the flags into out; KI_STATUS_BAD_ARGUMENT
   for an unknown index or an argument of another shader. */
KI_API KtStatus kv_sn_shader_query_arg(KtShader shader, KtNat32 index, KtNat32 query, KtNat32 flags,
                                       KtData *out) KI_NOEXCEPT;
/* Sets the argument of index from value (which is left as given): 0,
   KI_STATUS_INFO when unchanged, 2 for a value of another type, else an error. */
KI_API KtStatus kv_sn_shader_set_arg(KtShader shader, KtNat32 index, KtNat32 flags, KtData *value) KI_NOEXCEPT;
/* The same, refusing a read-only argument with KI_STATUS_ACCESS_DENIED. */
KI_API KtStatus kv_sn_shader_set_writable_arg(KtShader shader, KtNat32 index, KtNat32 flags,
                                              KtData *value) KI_NOEXCEPT;

/* The argument of index brought from one instance into another of the same
   prototype as a value query with the flags and a set by name would bring
   it, by a copy of its cell (KvShaderCopyArgCell) where the query converts
   nothing: 0 (*changed set), KI_STATUS_INFO when the caller must query and set. */
KI_API KtStatus kv_sn_shader_copy_arg(KtShader from, KtShader to, KtNat32 index, KtNat32 flags,
                                      KtBoolean *changed) KI_NOEXCEPT;

/* The argument's own flags by index. */
KI_API KtStatus kv_sn_shader_get_arg_flags(KtShader shader, KtNat32 index, KtNat32 *out) KI_NOEXCEPT;
KI_API KtStatus kv_sn_shader_set_arg_flags(KtShader shader, KtNat32 index, KtNat32 flags) KI_NOEXCEPT;
/* Predicates: *out 1 or 0. */
KI_API KtStatus kv_sn_shader_arg_is_hidden(KtShader shader, KtNat32 index, KtNat32 *out) KI_NOEXCEPT;
KI_API KtStatus kv_sn_shader_arg_is_read_only(KtShader shader, KtNat32 index, KtNat32 *out) KI_NOEXCEPT;
KI_API KtStatus kv_sn_shader_arg_is_enabled(KtShader shader, KtNat32 index, KtNat32 *out) KI_NOEXCEPT;
KI_API KtStatus kv_sn_shader_arg_is_shader(KtShader shader, KtNat32 index, KtNat32 *out) KI_NOEXCEPT;
/* Compares value (null: the current value, queried with flags) with the
   parameter's default: *out 1 when equal; 2 when the types differ. */
KI_API KtStatus kv_sn_shader_arg_is_default(KtShader shader, KtNat32 index, KtNat32 flags, const KtData *value,
                                            KtNat32 *out) KI_NOEXCEPT;
/* The index of the argument paired with index ("file name" with "image",
   and with "data" or "rpc object" in their shaders), 0 when none;
   default_out (may be null) receives the companion's default. */
KI_API KtNat32 kv_sn_shader_arg_get_companion(KtShader shader, KtNat32 index, KtData *default_out) KI_NOEXCEPT;

/* The sub-entries of an entry (values of an enumerated argument, candidate
   shaders of a shader argument, children otherwise) as the table's
   sub-index list; entries flagged 0x37 only when mask shares the bit. */
KI_API KtStatus kv_sn_string_index_get_sub_indices(KtNat32 index, KtInt32 *count, uint16_t **list,
                                                   KtNat32 mask) KI_NOEXCEPT;

/* The parameter definition of an argument entry, through its shader's
   registered prototype. */
KI_API KtStatus kv_sn_shader_param_from_index(KtNat32 index, KtParameterDef *out) KI_NOEXCEPT;
/* The name at the table's version of an argument named so at version;
   *out_name stays null for an argument withdrawn by then. */
KI_API KtStatus kv_sn_shader_proto_find_arg_in_current_version(KtShaderPrototype prototype, KtNat32 version,
                                                               const char *name,
                                                               const char **out_name) KI_NOEXCEPT;
/* Queries every file-name argument of the shader (a null shader: 0). */
KI_API KtStatus kv_sn_shade_check_shader_filenames(KtShader shader) KI_NOEXCEPT;

KI_END_DECLS

#endif
