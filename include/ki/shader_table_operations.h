/*
** Whole shader instances through the shader table: making an instance
** from a table index, destroying, copying, assigning and replacing
** instances so that the objects the sun and goniometric lights own are
** never shared, the private (protected and sealed) state, capabilities
** and prototype lists, the enquiries and queries on a table index, debug
** output and the instance as a stream object. KvShaderTableModify (the
** run-time addition and removal of table entries) is in ki/shader_table.h.
**
** Lists handed back (capabilities, prototype indices, argument indices)
** are the table's own and stay valid until the next call of the same kind
** or a change of the table. Valid while the session manager is
** initialised; used from the thread that drives it.
*/
#ifndef KI_SHADER_TABLE_OPERATIONS_H
#define KI_SHADER_TABLE_OPERATIONS_H

#include <stdint.h>

#include "ki/api.h"
#include "ki/handles.h"
#include "ki/sesman_ids.h"
#include "ki/stream.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* The answer of an index enquiry: the class id, the shader entry's flags
   and its enabled, visible argument indices in chain order. arguments is
   the table's own list (valid until the next index enquiry or a change of
   the table); count has no upper limit. */
typedef struct _KvShaderIndexEnquiry {
  KtNat32 class_id;
  KtNat32 flags;
  KtNat32 count;
  const uint16_t *arguments;
} KvShaderIndexEnquiry;

/* ---- instances ---- */

/* A new instance of the shader entry at index (class 0: its class entry's
   class), or null for an index that names no shader entry. */
KI_API KtShader kv_sn_shade_create_shader(KtNat32 class_id, KtNat32 index) KI_NOEXCEPT;
/* Frees the objects a sun or goniometric light owns when this is the
   instance's last use, then drops the use. */
KI_API KtStatus kv_sn_shader_destroy(KtShader shader) KI_NOEXCEPT;
/* A copy owning its own objects, or null. */
KI_API KtShader kv_sn_shader_copy(KtShader shader) KI_NOEXCEPT;
/* Makes dest like src (prototype, protection, values, flags, seals); the
   owned objects are copied, and those dest owned before are freed. */
KI_API KtStatus kv_sn_shader_assign(KtShader dest, KtShader src) KI_NOEXCEPT;
/* For an argument whose shader its holder owns (and frees with itself):
   makes dest's own held shader like src's, never sharing src's, puts the
   status in *status and answers 1; 0 (nothing done) for another argument. */
KI_API KtBoolean kv_sn_shader_assign_owned_arg(KtShader dest, KtShader src, const char *name,
                                               KtStatus *status) KI_NOEXCEPT;
/* dest's protection and seals like src's: names (count of them) are the
   arguments to look at, null for all of src's. */
KI_API KtStatus kv_sn_shader_assign_private(KtShader dest, KtShader src, KtNat32 count,
                                            const char *const *names) KI_NOEXCEPT;
/* Gives the shader the prototype of the shader entry at index, keeping the
   common arguments both prototypes have; same_class refuses another class. */
KI_API KtStatus kv_sn_shader_replace(KtShader shader, KtNat32 index, KtBoolean same_class) KI_NOEXCEPT;
/* Destroys the instances held by the shader's arguments of parameter flag
   0x4000, leaving those arguments empty. */
KI_API KtStatus kv_sn_shader_destroy_deep_args(KtShader shader) KI_NOEXCEPT;
/* The same, except for the arguments whose shader-table index kept answers
   1 for (context passed on); a null kept keeps none. */
KI_API KtStatus kv_sn_shader_destroy_deep_args_but(KtShader shader, KtBoolean (*kept)(void *context, KtNat32 index),
                                                   void *context) KI_NOEXCEPT;
/* 1 when a and b are the same instance or compare without a difference. */
KI_API KtNat32 kv_sn_shaders_are_equal(KtShader a, KtShader b) KI_NOEXCEPT;
/* The instance as a stream object (data object shader, by reference). */
KI_API KtStatus kv_sn_shader_encode(KtShader shader, _KtStream *stream) KI_NOEXCEPT;
/* A failed decode leaves *out null: what it made is destroyed. */
KI_API KtStatus kv_sn_shader_decode(KtShader *out, _KtStream *stream) KI_NOEXCEPT;
/* The entity the instance belongs to (null for null); set refuses null. */
KI_API KtEntity kv_sn_shade_get_entity(KtShader shader) KI_NOEXCEPT;
KI_API KtStatus kv_sn_shade_set_entity(KtShader shader, KtEntity entity) KI_NOEXCEPT;

/* ---- private state: index 0 is the whole shader, else an argument index ---- */

KI_API KtBoolean kv_sn_shader_has_private_args(KtShader shader) KI_NOEXCEPT;
/* Protected (index 0) or sealed (an argument); 1 for an unknown index. */
KI_API KtBoolean kv_sn_shader_is_private(KtShader shader, KtNat32 index) KI_NOEXCEPT;
KI_API KtStatus kv_sn_shader_set_private(KtShader shader, KtNat32 index, KtBoolean on) KI_NOEXCEPT;

/* ---- capabilities and prototype lists ---- */

/* *out 1 when the prototype's capability list holds capability. */
KI_API KtStatus kv_sn_shade_prototype_has_capability(KtShaderPrototype prototype, KtNat32 capability,
                                                     KtBoolean *out) KI_NOEXCEPT;
/* The capability numbers of the prototype of index (0: the shader's own), in list order. */
KI_API KtStatus kv_sn_shader_get_capabilities(KtShader shader, KtNat32 index, KtNat32 *count,
                                              const KtNat32 **list) KI_NOEXCEPT;
/* The visible shader entries whose prototypes offer the count wanted
   capabilities, sorted by locale name. */
KI_API KtStatus kv_sn_shader_capabilities_get_indices(KtNat32 count, const KtNat32 *wanted, KtNat32 *count_out,
                                                      const uint16_t **list) KI_NOEXCEPT;
/* The enabled, visible shader entries of the class in chain order (for the
   interface class those of interface value key, all for key 100); flags
   receives the class entry's flags. An unknown class: 0 with count 0. */
KI_API KtStatus kv_sn_shade_get_prototypes(KtNat32 class_id, KtNat32 key, KtNat32 *flags, KtNat32 *count,
                                           const uint16_t **list) KI_NOEXCEPT;

/* ---- enquiries ---- */

/* KiShaderEnquire with sealed arguments shown. */
KI_API KtStatus kv_sn_shader_enquire(KtShader shader, KtNat32 *class_id, const char **name, KtNat32 *count,
                                     const char *const **names) KI_NOEXCEPT;
/* The enquiry record of a shader index; the last answer is kept. */
KI_API KtStatus kv_sn_shader_index_enquire(KtNat32 index, KvShaderIndexEnquiry *out) KI_NOEXCEPT;
/* A query KI_SHADER_INDEX_QUERY_... of ki/sesman_ids.h on a shader index. */
KI_API KtStatus kv_sn_shader_index_query(KtNat32 index, KtNat32 query, KtData *out) KI_NOEXCEPT;
/* The class id of a class entry (index below 20) or of a shader entry's
   class; 0 when none or when the entry's prototype is missing. */
KI_API KtNat32 kv_sn_shader_index_get_class(KtNat32 index) KI_NOEXCEPT;
/* The version word of the shader's prototype (0x400 when it has none). */
KI_API KtStatus kv_sn_shader_get_proto_version(KtShader shader, KtNat32 *out) KI_NOEXCEPT;

/* ---- debug output ---- */

#define KV_SN_SHADER_DEBUG_NAMES 0x1000000u /* "class:shader" */
#define KV_SN_SHADER_DEBUG_ARGS 0x2000000u  /* a line per argument */
/* Writes the shader through the session's message output. */
KI_API KtStatus kv_sn_shader_debug(void *output, KtShader shader, KtNat32 flags) KI_NOEXCEPT;

KI_END_DECLS

#endif
