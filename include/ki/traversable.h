/*
** The traversable module (133, "kirtplus"): the real-time renderer draws a
** scene through a prioritised spatial scene graph built over a primitive
** list, as many leaves per frame as the frame-rate budget allows, and
** refines an unfinished frame in the frames after. The module hooks itself
** into the OpenGL renderer; control KI_CONTROL_SCENE_GRAPH_RENDER switches
** the hooks. Everything runs on the thread that owns the GL context.
*/
#ifndef KI_TRAVERSABLE_H
#define KI_TRAVERSABLE_H

#include "ki/geometry.h"
#include "ki/traversable_ids.h"

KI_BEGIN_DECLS

typedef struct _KtTraversable _KtTraversable;

/* A new traversable over the current view; null on failure. */
KI_API _KtTraversable *KiTraversableCreate(void) KI_NOEXCEPT;
/* Destroys it with its graph, leaves and private geometry state; status. */
KI_API KtStatus KiTraversableDestroy(_KtTraversable *traversable) KI_NOEXCEPT;
/* Makes it (or none, for null) the current traversable; 0. */
KI_API KtStatus KiTraversableSet(_KtTraversable *traversable) KI_NOEXCEPT;
/* The current traversable, or null. */
KI_API _KtTraversable *KiTraversableGet(void) KI_NOEXCEPT;
/* Sets argument `kind` (KI_TRAVERSABLE_ARG_...); status. */
KI_API KtStatus KiTraversableSetArg(_KtTraversable *traversable, KtNat32 kind, const KtData *value) KI_NOEXCEPT;
/* Reads argument `kind` into value; status. */
KI_API KtStatus KiTraversableGetArg(_KtTraversable *traversable, KtNat32 kind, KtData *value) KI_NOEXCEPT;
/* An incremental change of the scene (KI_TRAVERSABLE_UPDATE_...); status. */
KI_API KtStatus KiTraversableUpdate(_KtTraversable *traversable, KtNat32 kind, KtData *a, KtData *b) KI_NOEXCEPT;
/* A primitive's user priority, clamped to [-100000, 100000]; refused unless
   KI_CONTROL_SCENE_GRAPH_LIVE is on. */
KI_API KtStatus KiPrimitiveSetPriority(KtPrim primitive, KtFloat priority) KI_NOEXCEPT;
/* The stored priority, 1.0 without one; refused unless the control is on. */
KI_API KtStatus KiPrimitiveGetPriority(KtPrim primitive, KtFloat *priority) KI_NOEXCEPT;
/* The module's entry. */
KI_API KtStatus KiEntryRTPlus(KtNat32 query, KtData *answer) KI_NOEXCEPT;

KI_END_DECLS

#endif
