/*
** The session manager's entity core as its later layers, entity types,
** plug-ins and tests call it: the interface guard of the public functions,
** entity classes, and entity handles and items. Valid between the module's
** initialise and terminate entries; before and after, the guard refuses
** every call and the lookups find nothing.
**
** Handles and classes are opaque here. A handle-or-number argument is
** compared as a number and never dereferenced unless it is a handle: the
** answer 1 of kv_sn_entity_get_archive is such a number.
*/
#ifndef KI_ENTITY_CORE_H
#define KI_ENTITY_CORE_H

#include <stddef.h>
#include <stdint.h>

#include "ki/api.h"
#include "ki/handles.h"
#include "ki/session.h"
#include "ki/types.h"

KI_BEGIN_DECLS

typedef struct KvSnGuardDescriptor KvSnGuardDescriptor;

/* Enters the guard of (key, object): key is the caller's module id, object
   null or an entity action id (compared as a number). The descriptor to end,
   or null when the call is refused (the caller answers KI_STATUS_REFUSED). */
KI_API KvSnGuardDescriptor *kv_sn_func_begin(KtNat32 key, uintptr_t object) KI_NOEXCEPT;
/* Leaves the guard: 0; KI_STATUS_FAIL for null. */
KI_API KtStatus kv_sn_func_end(KvSnGuardDescriptor *descriptor) KI_NOEXCEPT;
/* The nesting of the descriptor of (key, object); -1 when there is none. */
KI_API KtInt32 kv_sn_func_nesting(KtNat32 key, uintptr_t object) KI_NOEXCEPT;

/* ---- classes ---- */

typedef struct KtEntityClassRecord KtEntityClassRecord;
typedef KtNat32 KiArchiveTag;   /* archive tag id of a class's type data; 0xFFFFFFFF none */
typedef struct _KtMask _KtMask; /* an entity mask; the values 1 ("None") and 5 ("All-entities") are no records */
#define KI_ENTITY_MASK_NONE ((uintptr_t)1)
#define KI_ENTITY_MASK_ALL ((uintptr_t)5)

/* Built-in type indices; user classes take 512 + n. */
typedef enum KiEntityTypeIndex {
  KI_ENTITY_TYPE_DIRECTORY = 1, KI_ENTITY_TYPE_REFERENCE = 2, KI_ENTITY_TYPE_SHADER = 4,
  KI_ENTITY_TYPE_ARCHIVE = 5, KI_ENTITY_TYPE_LIGHT_STUDIO = 6, KI_ENTITY_TYPE_LIGHT = 7, KI_ENTITY_TYPE_SCENE = 8,
  KI_ENTITY_TYPE_SCENERY = 9, KI_ENTITY_TYPE_PRIMITIVE = 10, KI_ENTITY_TYPE_VIEW = 11, KI_ENTITY_TYPE_SESSION = 12,
  KI_ENTITY_TYPE_TEXTURE_SPACE = 13, KI_ENTITY_TYPE_ENVIRONMENT = 14, KI_ENTITY_TYPE_DECAL = 15,
  KI_ENTITY_TYPE_RADIOSITY_REF = 16, KI_ENTITY_TYPE_RENDER_STYLE = 17, KI_ENTITY_TYPE_FOREGROUND = 18,
  KI_ENTITY_TYPE_BACKGROUND = 19, KI_ENTITY_TYPE_RADIOSITY_CONTROL = 20, KI_ENTITY_TYPE_SCHEME = 21,
  KI_ENTITY_TYPE_RPC_OBJECT = 22, KI_ENTITY_TYPE_VIEW_CONFIG = 23, KI_ENTITY_TYPE_PLUG_IN = 24,
  KI_ENTITY_TYPE_PROCEDURAL_GEOMETRY = 25, KI_ENTITY_TYPE_POST_PROCESS = 26, KI_ENTITY_TYPE_TONE_MAP = 27,
  KI_ENTITY_TYPE_CONTROL_INTERFACE = 28, KI_ENTITY_TYPE_UNKNOWN = 29
} KiEntityTypeIndex;

/* Callback slots (kv_sn_entity_class_set_callback). */
typedef enum KiEntityCallbackSlot {
  KI_ENTITY_CALLBACK_DESTROY = 0, KI_ENTITY_CALLBACK_DEFAULT = 1, KI_ENTITY_CALLBACK_COPY = 2,
  KI_ENTITY_CALLBACK_MERGE = 3, KI_ENTITY_CALLBACK_EXCHANGE = 4, KI_ENTITY_CALLBACK_EXPAND = 5,
  KI_ENTITY_CALLBACK_FOLLOW = 6, KI_ENTITY_CALLBACK_SET_VAR = 7, KI_ENTITY_CALLBACK_GET_VAR = 8,
  KI_ENTITY_CALLBACK_UPDATE = 9, KI_ENTITY_CALLBACK_PURGE = 10, KI_ENTITY_CALLBACK_ACTION = 11,
  KI_ENTITY_CALLBACK_SAVE = 12, KI_ENTITY_CALLBACK_RESTORE = 13, KI_ENTITY_CALLBACK_DEBUG = 14
} KiEntityCallbackSlot;

/* Signatures of the callbacks the core calls; every callback gets the
   entity and its item's type data first. */
typedef KtStatus (*KtEntityDestroyFunc)(KtEntity entity, void *data, KtNat32 flag);
typedef KtInt32 (*KtEntityExpandFunc)(KtEntity entity, void *data, KtNat32 kind, KtNat32 flags, KtEntityRef *list);
typedef KtEntity (*KtEntityFollowFunc)(KtEntity entity, void *data);
typedef KtStatus (*KtEntityVarFunc)(KtEntity entity, void *data, KtNat32 variable, KtData *cell);
/* Places child under the entity before or after neighbour (mode
   KI_ENTITY_EXCHANGE_...), or takes it out. */
typedef KtStatus (*KtEntityExchangeFunc)(KtEntity entity, void *data, KtEntity child, KtEntity neighbour,
                                         KtNat32 mode);
#define KI_ENTITY_EXCHANGE_ADD 0x2u       /* add child */
#define KI_ENTITY_EXCHANGE_AFTER 0x8u     /* after neighbour (else before; null: at the end or the front) */
#define KI_ENTITY_EXCHANGE_REMOVE 0x10000u
/* The object-stream form of type data: save writes the item's type data,
   restore reads it for the entity being read (data is null) into *out. */
struct _KtStream;
typedef KtStatus (*KtEntitySaveFunc)(KtEntity entity, void *data, struct _KtStream *stream);
typedef KtStatus (*KtEntityRestoreFunc)(KtEntity entity, void *data, struct _KtStream *stream, void **out);

/* Class flags. */
#define KI_ENTITY_CLASS_UPDATES_CHILDREN 0x2u
#define KI_ENTITY_CLASS_USER 0x4u
#define KI_ENTITY_CLASS_SELECTABLE 0x8u /* its entities name a primitive of the selection (variable 0x004E) */
#define KI_ENTITY_CLASS_DEFERRED 0x20u

/* Class attribute kinds. */
#define KI_ENTITY_CLASS_ATTR_NAME 0u
#define KI_ENTITY_CLASS_ATTR_IMAGE 1u
#define KI_ENTITY_CLASS_ATTR_CHILDREN_MASK 2u
#define KI_ENTITY_CLASS_ATTR_FLAGS 3u
#define KI_ENTITY_CLASS_ATTR_VALID_STAMP 4u
#define KI_ENTITY_CLASS_ATTR_UPDATED_STAMP 5u
#define KI_ENTITY_CLASS_ATTR_MODIFIED_STAMP 6u
#define KI_ENTITY_CLASS_ATTR_ARCHIVE_TAG 7u
#define KI_ENTITY_CLASS_ATTR_FREE_LIST 32u

#define KI_ENTITY_TYPE_BUILT_IN_LAST 29u
#define KI_ENTITY_TYPE_USER_FIRST 512u

/* A class of that built-in index (1-29, replacing the slot's occupant) or a
   user class (0: index 512 + its slot); null for another index or no memory. */
KI_API KtEntityClassRecord *kv_sn_entity_class_create(const char *name, KtNat32 index) KI_NOEXCEPT;
/* A user class wrapping the shader prototype of that name. */
KI_API KtEntityClassRecord *kv_sn_entity_class_create_user(const char *name, const char *prototype) KI_NOEXCEPT;
KI_API void kv_sn_entity_class_destroy(KtEntityClassRecord *entity_class) KI_NOEXCEPT;
/* 0; KI_STATUS_BAD_ARGUMENT for a slot above 14. Null clears the slot. */
KI_API KtStatus kv_sn_entity_class_set_callback(KtEntityClassRecord *entity_class, KtNat32 slot,
                                                void *function) KI_NOEXCEPT;
KI_API KtNat32 kv_sn_entity_class_get_type(const KtEntityClassRecord *entity_class) KI_NOEXCEPT;
KI_API KtStatus kv_sn_entity_class_init_tag(KtEntityClassRecord *entity_class, KtNat32 tag) KI_NOEXCEPT;
KI_API KtStatus kv_sn_entity_class_set_attrib(KtEntityClassRecord *entity_class, KtNat32 kind,
                                              const KtData *value) KI_NOEXCEPT;
KI_API KtStatus kv_sn_entity_class_get_attrib(const KtEntityClassRecord *entity_class, KtNat32 kind,
                                              KtData *value) KI_NOEXCEPT;
KI_API KtEntityClassRecord *kv_sn_entity_type_get_user_class(KtNat32 index) KI_NOEXCEPT;
KI_API const char *kv_sn_entity_type_get_name(KtNat32 index) KI_NOEXCEPT;
KI_API KtStatus kv_sn_entity_type_get_attrib(KtNat32 index, KtNat32 kind, KtData *value) KI_NOEXCEPT;
KI_API KtEntityClassRecord *kv_sn_kva_tag_get_entity_type(KtNat32 tag) KI_NOEXCEPT;
/* The type indices of the classes whose flags hold every bit of flags, in
   *indices (the module's array); their count. */
KI_API KtInt32 kv_sn_entity_class_find(KtNat32 flags, const KtNat32 **indices) KI_NOEXCEPT;
/* Makes the image (its encoded pixels decoded in place) the icon of the
   class of that name, replacing its old one; KI_STATUS_BAD_ARGUMENT for a
   null image or an unknown name. The class owns the image from then on. */
KI_API KtStatus kv_sn_entity_class_init_image(const char *name, KtImage *image) KI_NOEXCEPT;
/* The class of that name: built-in slots first, then user slots; or null. */
KI_API KtEntityClassRecord *kv_sn_entity_class_lookup(const char *name) KI_NOEXCEPT;
/* The class of a type index (built-in or user), or null. */
KI_API KtEntityClassRecord *kv_sn_entity_type_get_class(KtNat32 index) KI_NOEXCEPT;

/* ---- handles and items ---- */

/* The item flag word. */
#define KI_ENTITY_USER_READ 0x1u
#define KI_ENTITY_USER_WRITE 0x2u
#define KI_ENTITY_USER_EXPANDABLE 0x4u
#define KI_ENTITY_GROUP_READ 0x8u
#define KI_ENTITY_GROUP_WRITE 0x10u
#define KI_ENTITY_GROUP_EXPANDABLE 0x20u
#define KI_ENTITY_ALL_READ 0x40u
#define KI_ENTITY_ALL_WRITE 0x80u
#define KI_ENTITY_ALL_EXPANDABLE 0x100u
#define KI_ENTITY_PROTECTED 0x200u
#define KI_ENTITY_MODIFIED 0x400u
#define KI_ENTITY_HIDDEN 0x800u
#define KI_ENTITY_MARKED 0x1000u
#define KI_ENTITY_INTERNAL_13 0x2000u   /* set on every item of a reference chain being followed */
#define KI_ENTITY_INTERNAL_14 0x4000u
#define KI_ENTITY_HEADER 0x8000u
#define KI_ENTITY_CHILD_MODIFIED 0x10000u
#define KI_ENTITY_SIGNIFICANT 0x20000u
#define KI_ENTITY_INHERITED 0x80000u
#define KI_ENTITY_DISABLED 0x100000u
#define KI_ENTITY_INTERNAL_21 0x200000u
#define KI_ENTITY_USER_1 0x1000000u
#define KI_ENTITY_USER_2 0x2000000u
#define KI_ENTITY_USER_3 0x4000000u
#define KI_ENTITY_USER_4 0x8000000u
#define KI_ENTITY_ADD_FLAGS 0x40000000u     /* operation bits of a flag-word write, never stored */
#define KI_ENTITY_REMOVE_FLAGS 0x80000000u
#define KI_ENTITY_ACCESS_BITS 0x201FFu  /* the nine rights and KI_ENTITY_SIGNIFICANT */

#define KI_ENTITY_STATE_DESTROYING 0xDEADu
/* kv_sn_entity_get_archive's answer for an entity in no archive: no handle. */
#define KI_ENTITY_NO_ARCHIVE ((uintptr_t)1)

/* A parentless entity with a new item of the class and type data. */
KI_API KtEntity kv_sn_entity_create(const char *name, KtEntityClassRecord *entity_class, void *data) KI_NOEXCEPT;
/* A new handle under parent (may be null) linked to the item of entity. */
KI_API KtEntity kv_sn_entity_create_linked(const char *name, KtEntity parent, KtEntity entity) KI_NOEXCEPT;
/* Destroys the handle alone (not its children): its item goes with its
   last handle through the class's destroy callback. */
KI_API KtStatus kv_sn_entity_handle_destroy(KtEntity entity, KtNat32 flag) KI_NOEXCEPT;
KI_API KtStatus kv_sn_entity_attach_item_data(KtEntity entity, void *data) KI_NOEXCEPT;
KI_API KtStatus kv_sn_entity_set_type_and_data(KtEntity entity, KtNat32 type, void *data) KI_NOEXCEPT;
KI_API KtInt32 kv_sn_entities_are_linked(KtEntity a, KtEntity b) KI_NOEXCEPT;
KI_API KtInt32 kv_sn_entity_linked_count(KtEntity entity) KI_NOEXCEPT;
KI_API KtStatus kv_sn_entity_reference(KtEntity entity) KI_NOEXCEPT;
KI_API KtStatus kv_sn_entity_unreference(KtEntity entity) KI_NOEXCEPT;
KI_API KtInt32 kv_sn_entity_is_referenced(KtEntity entity) KI_NOEXCEPT;
KI_API KtEntity kv_sn_entity_get_parent(KtEntity entity) KI_NOEXCEPT;
KI_API KtInt32 kv_sn_entity_is_being_destroyed(KtEntity entity) KI_NOEXCEPT;
KI_API KtNat32 kv_sn_entity_is_modified(KtEntity entity, KtNat32 bits) KI_NOEXCEPT;
/* Copies the stored name into buffer (size bytes, cut to fit); 0, or
   KI_STATUS_BAD_ARGUMENT for null or a handle being destroyed. */
KI_API KtStatus kv_sn_entity_get_raw_name(KtEntity entity, char *buffer, size_t size) KI_NOEXCEPT;
KI_API KtStatus kv_sn_entity_get_data(KtEntity entity, void **data) KI_NOEXCEPT;
KI_API KtNat32 kv_sn_entity_get_item_flags(KtEntity entity) KI_NOEXCEPT;
KI_API KtNat32 kv_sn_entity_get_type(KtEntity entity, KtNat32 *own_type) KI_NOEXCEPT;
KI_API KtInt32 kv_sn_entity_is_type(KtEntity entity, KtNat32 type) KI_NOEXCEPT;
KI_API KtInt32 kv_sn_entity_is_leaf(KtEntity entity) KI_NOEXCEPT;
KI_API KtEntity kv_sn_entity_get_ancestor(KtEntity entity, KtNat32 type) KI_NOEXCEPT;
KI_API KtStatus kv_sn_entity_set_current(KtEntity entity) KI_NOEXCEPT;
KI_API KtEntity kv_sn_entity_get_current(void) KI_NOEXCEPT;
/* The root directory "$Root" once the tree has been brought up to date. */
KI_API KtEntity kv_sn_entity_get_root(void) KI_NOEXCEPT;
/* The archive root of the entity, or KI_ENTITY_NO_ARCHIVE, or 0. */
KI_API uintptr_t kv_sn_entity_get_archive(KtEntity entity, KtInt32 follow) KI_NOEXCEPT;
/* Follows a reference: the entity referred to, recursively when asked;
   null for a loop (the loop marks are cleared again) or no reference. */
KI_API KtEntity kv_sn_entity_follow(KtEntity origin, KtEntity entity, KtInt32 recursive, KtNat32 *stamp) KI_NOEXCEPT;
/* 1 when the mask holds the entity's type (after following a reference); a
   null mask and KI_ENTITY_MASK_ALL hold every entity, KI_ENTITY_MASK_NONE
   none. Masks are compared as numbers before any is read. */
KI_API KtInt32 kv_sn_entity_in_mask(KtEntity entity, const _KtMask *mask) KI_NOEXCEPT;
/* Adds entity to a children list when it passes the flags and mask. */
KI_API KtStatus kv_sn_entity_expand_prepend(KtEntityRef *list, KtEntity entity, const _KtMask *mask, KtNat32 flags,
                                            KtInt32 *count) KI_NOEXCEPT;
KI_API KtEntityRef kv_sn_entity_ref_prepend(KtEntityRef list, KtEntity entity) KI_NOEXCEPT;
KI_API KtStatus kv_sn_entity_ref_destroy(KtEntityRef list) KI_NOEXCEPT;
/* The children of an entity through its class's expand callback; -1
   for a leaf. The list is the caller's (kv_sn_entity_ref_destroy). */
KI_API KtInt32 kv_sn_entity_get_children(KtEntity entity, KtNat32 flags, KtEntityRef *list) KI_NOEXCEPT;
/* Places child under parent through the parent's exchange callback, at the end. */
KI_API KtStatus kv_sn_entity_place(KtEntity parent, KtEntity child) KI_NOEXCEPT;

KI_END_DECLS

#endif
