/*
** Shader descriptors (module 23): what binds a shader-backed entity to its
** definition shader, the shader-table index of its prototype, and the
** child entities held in its shader-valued arguments. A descriptor builds
** the working shader renderers get, keeps an edit snapshot that can be
** reverted, and has a stream and an archive form. The shader-backed entity
** operations built on it (argument attributes, rights, enable, merge,
** embedding textures, actions) come after the descriptor calls.
**
** Valid between the session manager's initialise and terminate; called by
** the entity types under its interface guard. No locks: the pending entity
** and the replacing index are single values set only around one exchange
** or destroy.
*/
#ifndef KI_SHADER_DESCRIPTOR_H
#define KI_SHADER_DESCRIPTOR_H

#include <stdarg.h>
#include <stdint.h>

#include "ki/api.h"
#include "ki/entity_core.h"
#include "ki/handles.h"
#include "ki/types.h"

KI_BEGIN_DECLS

struct _KtStream;
struct KtShaderDescriptor;

/* Descriptor flags. */
#define KI_SHADER_DESC_VALUES_CHANGED 0x1u
#define KI_SHADER_DESC_CHANGED 0x2u
#define KI_SHADER_DESC_ARGS_CHANGED 0x4u
#define KI_SHADER_DESC_UPDATING 0x8u
#define KI_SHADER_DESC_SNAPSHOT 0x10u
#define KI_SHADER_DESC_BORROWED 0x20u

/* Node flags of an entity argument. */
#define KI_SHADER_ARG_NOT_OWNED 0x1u
#define KI_SHADER_ARG_READ_MARK 0x8000u

/* Copy flag: leave the entity arguments out. */
#define KI_SHADER_DESC_COPY_NO_CHILDREN 0x8u

/* Requests of kv_sn_shader_desc_set_state, and the states it leads to. */
#define KI_SHADER_DESC_BEGIN 0x100u
#define KI_SHADER_DESC_REVERT 0x200u
#define KI_SHADER_DESC_END 0x400u
#define KI_SHADER_DESC_STATE_NONE 0u
#define KI_SHADER_DESC_STATE_SNAPSHOT 2u
#define KI_SHADER_DESC_STATE_CHANGED 6u

/* The on-set-argument and get-argument functions an entity type shares
   among its descriptors (the descriptor calls only the first). */
typedef KtStatus (*KtShaderDescArgFunc)(KtEntity entity, struct KtShaderDescriptor *descriptor, KtNat32 index,
                                        KtNat32 zero, KtData *value);
typedef struct KtShaderDescFuncs {
  KtShaderDescArgFunc on_set_arg;
  KtShaderDescArgFunc get_arg;
} KtShaderDescFuncs;

/* One entity argument: a child entity held in a shader-valued argument. */
typedef struct KtShaderEntityArg {
  KtEntity entity;
  struct KtShaderEntityArg *next;
  uint16_t index; /* shader-table index of the argument */
  uint16_t flags; /* KI_SHADER_ARG_... */
  void *unknown;  /* kept unknown sub-elements of its archive element */
} KtShaderEntityArg;

/* What the next update of the working shader may skip: the definition and
   working shader it last made alike with their change stamps then, and the
   one argument the entity wrote since with the definition's stamp after it.
   Not part of any stored form; a null definition means copy everything. */
typedef struct KtShaderDescChange {
  KtShader definition;
  KtShader working;
  KtNat32 definition_time;
  KtNat32 working_time;
  KtNat32 argument_time;
  uint16_t argument; /* 0: none written since */
  uint16_t owns;     /* an argument holds a shader of its own, whose changes no stamp shows */
} KtShaderDescChange;

typedef struct KtShaderDescriptor {
  KtShaderDescFuncs *funcs;            /* null, or the type's shared pair */
  KtShader shader;                     /* the definition; owned unless borrowed */
  KtShaderEntityArg *args;             /* most recently added first */
  struct KtShaderDescriptor *snapshot; /* taken when an edit began */
  KtNat32 flags;                       /* KI_SHADER_DESC_... */
  KtNat32 arg_count;
  uint16_t index;                      /* shader-table index of the prototype */
  KtNat32 params_time;                 /* update count at the last change that counts */
  void *unknown;                       /* kept unknown sub-elements of "ShaderDesc" */
  KtShaderDescChange change;           /* the update's shortcut, dropped by any other change */
} KtShaderDescriptor;

/* ---- creation, copy and destruction ---- */

/* A descriptor of the shader (index 0: the shader's own), of a shader made
   from the index, or empty and borrowing; null when refused. */
KI_API KtShaderDescriptor *kv_sn_shader_desc_create(KtEntity entity, KtShader shader, KtNat32 index) KI_NOEXCEPT;
/* A copy (its children copied and listed in reverse order unless
   KI_SHADER_DESC_COPY_NO_CHILDREN). */
KI_API KtStatus kv_sn_shader_desc_copy(KtShaderDescriptor *descriptor, KtNat32 flags,
                                       KtShaderDescriptor **copy) KI_NOEXCEPT;
KI_API KtStatus kv_sn_shader_desc_destroy(KtShaderDescriptor *descriptor, KtNat32 flags) KI_NOEXCEPT;
KI_API KtShaderDescFuncs *kv_sn_shader_desc_create_funcs(KtShaderDescArgFunc on_set, KtShaderDescArgFunc get) KI_NOEXCEPT;
KI_API KtStatus kv_sn_shader_desc_destroy_funcs(KtShaderDescFuncs *funcs) KI_NOEXCEPT;
KI_API KtStatus kv_sn_shader_desc_set_funcs(KtShaderDescriptor *descriptor, KtShaderDescFuncs *funcs) KI_NOEXCEPT;

/* ---- accessors ---- */

KI_API KtShader kv_sn_shader_desc_get_shader(const KtShaderDescriptor *descriptor) KI_NOEXCEPT;
KI_API uint16_t kv_sn_shader_desc_get_index(const KtShaderDescriptor *descriptor) KI_NOEXCEPT;
KI_API KtNat32 kv_sn_shader_desc_get_params_time(const KtShaderDescriptor *descriptor) KI_NOEXCEPT;
/* KI_SHADER_DESC_STATE_...: none, a snapshot, a snapshot and changes since. */
KI_API KtBitfield kv_sn_shader_desc_get_state(const KtShaderDescriptor *descriptor) KI_NOEXCEPT;
KI_API KtBoolean kv_sn_shader_desc_has_children(const KtShaderDescriptor *descriptor) KI_NOEXCEPT;
KI_API KtEntity kv_sn_shader_desc_get_entity_arg(const KtShaderDescriptor *descriptor, KtNat32 index) KI_NOEXCEPT;
KI_API KtNat32 kv_sn_shader_desc_get_class(const KtShaderDescriptor *descriptor) KI_NOEXCEPT;
KI_API KtStatus kv_sn_shader_desc_has_capability(const KtShaderDescriptor *descriptor, KtNat32 capability,
                                                 KtBoolean *flag) KI_NOEXCEPT;
/* While an entity stream is written: whether the shader has private state. */
KI_API KtBoolean kv_sn_shader_desc_has_extra_info(const KtShaderDescriptor *descriptor) KI_NOEXCEPT;

/* ---- changing the shader ---- */

/* Replaces the prototype, remakes the owner's children (notice 303). */
KI_API KtStatus kv_sn_shader_desc_set_index(KtEntity owner, KtShaderDescriptor *descriptor,
                                            KtNat32 index) KI_NOEXCEPT;
KI_API KtStatus kv_sn_shader_desc_set_shader(KtShaderDescriptor *descriptor, KtShader shader) KI_NOEXCEPT;
/* For interface shaders: the entity served, and the "interface data". */
KI_API KtStatus kv_sn_shader_desc_set_entity(KtShaderDescriptor *descriptor, KtEntity entity) KI_NOEXCEPT;
KI_API KtStatus kv_sn_shader_desc_set_data(KtShaderDescriptor *descriptor, void *data) KI_NOEXCEPT;

/* ---- entity arguments ---- */

/* Attaches (index and entity), replaces, or detaches (index 0 or no entity). */
KI_API KtStatus kv_sn_shader_desc_set_entity_arg(KtEntity owner, KtShaderDescriptor *descriptor, KtNat32 index,
                                                 KtEntity entity) KI_NOEXCEPT;
/* The argument index the entity fits, 0 when none. */
KI_API uint16_t kv_sn_shader_desc_get_arg_index(KtShaderDescriptor *descriptor, KtEntity entity) KI_NOEXCEPT;
/* Prepends the children that pass the mask; the expand status. */
KI_API KtInt32 kv_sn_shader_desc_expand(KtShaderDescriptor *descriptor, const _KtMask *mask, KtNat32 flags,
                                        KtEntityRef *list) KI_NOEXCEPT;

/* ---- update, edit state, persistence ---- */

/* Brings the definition (slot null) or the working shader in *slot up to
   date; *state 1 while running, 4 when done. */
KI_API KtStatus kv_sn_shader_desc_update(KtShaderDescriptor *descriptor, KtShader *slot,
                                         KtNat32 *state) KI_NOEXCEPT;
KI_API KtStatus kv_sn_shader_desc_set_state(KtEntity owner, KtShaderDescriptor *descriptor,
                                            KtNat32 request) KI_NOEXCEPT;
KI_API KtStatus kv_sn_shader_desc_save(KtShaderDescriptor *descriptor, struct _KtStream *stream) KI_NOEXCEPT;
KI_API KtStatus kv_sn_shader_desc_restore(KtEntity entity, struct _KtStream *stream,
                                          KtShaderDescriptor **out) KI_NOEXCEPT;
KI_API KtStatus kv_sn_shader_desc_debug(const KtShaderDescriptor *descriptor, KtNat32 flags) KI_NOEXCEPT;

/* ---- shader-backed entity operations ---- */

/* The descriptor of a shader-backed entity (first word of its type data). */
KI_API KtShaderDescriptor *kv_sn_shader_entity_get_shader_desc(KtEntity entity) KI_NOEXCEPT;
KI_API KtStatus kv_sn_shader_entity_get_attrib(KtEntity entity, KtShaderDescriptor *descriptor, KtNat32 index,
                                               KtNat32 kind, KtNat32 flags, KtData *value) KI_NOEXCEPT;
/* Sets the attribute (argument value, bit operation on flags, the table
   index); descriptor is the entity's KtShaderDescriptor. */
KI_API KtStatus kv_sn_shader_entity_set_attrib(KtEntity entity, void *descriptor, KtNat32 index, KtNat32 kind,
                                               KtNat32 flags, KtData *value) KI_NOEXCEPT;
KI_API KtStatus kv_sn_shader_entity_arg_has_value(KtEntity entity, KtShaderDescriptor *descriptor, KtNat32 index,
                                                  const KtData *value, KtBoolean *equal) KI_NOEXCEPT;
KI_API KtStatus kv_sn_shader_entity_get_predef_arg(KtEntity entity, KtShaderDescriptor *descriptor,
                                                   const char *name, KtData *value) KI_NOEXCEPT;
KI_API KtStatus kv_sn_shader_entity_set_predef_arg(KtEntity entity, KtShaderDescriptor *descriptor,
                                                   const char *name, const KtData *value) KI_NOEXCEPT;
KI_API KtStatus kv_sn_shader_entity_embed_texture(KtEntity entity, KtShaderDescriptor *descriptor,
                                                  KtNat32 flags) KI_NOEXCEPT;
KI_API KtStatus kv_sn_shader_entity_merge(KtEntity entity, KtShaderDescriptor *descriptor, KtEntity other,
                                          KtShaderDescriptor *other_descriptor, const _KtMask *types,
                                          KtNat32 flags) KI_NOEXCEPT;
/* The shared part of the exchange callbacks; *code 0 taken, 1 not. */
KI_API KtStatus kv_sn_shader_entity_exchange(KtEntity entity, KtShaderDescriptor *descriptor, KtEntity other,
                                             KtEntity neighbour, KtNat32 flags, KtNat32 *code) KI_NOEXCEPT;

/* The actions every shader-backed type passes on (get and set attribute,
   capability, execute, set argument, embed texture). */
KI_API KtStatus kv_sn_shader_entity_action(KtEntity entity, KtShaderDescriptor *descriptor, KtNat32 action,
                                           va_list args) KI_NOEXCEPT;

KI_END_DECLS

#endif
