/*
** The incremental re-shading module (114, "kiiir"): its entry and the IIR
** objects, the per-view layer caches a cache render fills and a
** regeneration re-shades. An object is owned by its creator; the calling
** thread names one current object, which the module's executes work on.
** Every function checks its object against the module's live objects: a
** null, destroyed or foreign object gives KI_STATUS_UNKNOWN_ID.
*/
#ifndef KI_IIR_H
#define KI_IIR_H

#include "ki/api.h"
#include "ki/handles.h"
#include "ki/module.h"
#include "ki/types.h"

KI_BEGIN_DECLS

typedef struct _KtIIRObject KtIIRObject;

/* The module's entry (module protocol). */
KI_API KtStatus KiEntryIIR(KtNat32 query, KtData *answer) KI_NOEXCEPT;

/* A new object with the default controls; null without memory or module. */
KI_API KtIIRObject *KiIIRObjectCreate(void) KI_NOEXCEPT;
/* Releases the object and all it cached; null is ignored; a destroyed or
   foreign object is refused. Clears the calling thread's current object
   when it was this one. */
KI_API KtStatus KiIIRObjectDestroy(KtIIRObject *object) KI_NOEXCEPT;
/* Sets object control id (KI_IIR_CONTROL_...) from a value of its type. */
KI_API KtStatus KiIIRObjectSetControl(KtIIRObject *object, KtNat32 id, KtData *value) KI_NOEXCEPT;
/* Writes object control id with its type code. */
KI_API KtStatus KiIIRObjectGetControl(KtIIRObject *object, KtNat32 id, KtData *out) KI_NOEXCEPT;
/* Makes object (or none) the calling thread's current object. */
KI_API KtStatus KiIIRObjectSet(KtIIRObject *object) KI_NOEXCEPT;
/* The calling thread's current object, or null. */
KI_API KtIIRObject *KiIIRObjectGet(void) KI_NOEXCEPT;
/* Regenerates object as the current one; the previous current object is
   current again afterwards. */
KI_API KtStatus KiIIRObjectRegenerate(KtIIRObject *object) KI_NOEXCEPT;
/* what 0: the object's memory in bytes (NAT32, saturated); else a query
   of its cached scene state. */
KI_API KtStatus KiIIRObjectQuery(KtIIRObject *object, KtNat32 what, KtData *out) KI_NOEXCEPT;
/* Records a copy of path; nothing reads it. */
KI_API KtStatus KiIIRObjectDiskCache(KtIIRObject *object, const char *path) KI_NOEXCEPT;
/* Saving, loading and attaching a cache to a primitive are not available:
   KI_STATUS_NOT_SUPPORTED. */
KI_API KtStatus KiIIRObjectSave(KtIIRObject *object, void *argument) KI_NOEXCEPT;
KI_API KtStatus KiIIRObjectLoad(void *argument) KI_NOEXCEPT;
KI_API KtStatus KiPrimitiveSetIIRObject(KtPrim primitive, KtIIRObject *object) KI_NOEXCEPT;

/* 0 when the object's cache (null: the calling thread's current object)
   can be regenerated: the primitive list, the geometry-grouping and
   contract-geometry controls and the view are as cached; else
   0x28000002 or 0x20000002 with diagnostic 1174 naming the reason. */
KI_API KtStatus KvIIRCheckBasicPreConditions(KtIIRObject *object) KI_NOEXCEPT;

KI_END_DECLS

#endif
