/*
** Shading events (module 5): handlers with one callback and one data word
** per event, registered with the shading module and called in
** registration order when shading code signals an event. Registration
** changes the one registry every render thread shares and is made outside
** rendering; signals only read it. Compiles alone as C.
*/
#ifndef KI_SHADING_EVENTS_H
#define KI_SHADING_EVENTS_H

#include "ki/types.h"

KI_BEGIN_DECLS

/* Events 0-27 (KiShadingEvent); the ones shading code signals. */
typedef KtNat32 KiShadingEvent;
#define KI_SHADING_EVENT_COUNT 28u
#define KI_SHADING_EVENT_THREAD_BEGIN 1u
#define KI_SHADING_EVENT_THREAD_END 2u
#define KI_SHADING_EVENT_FRONT_SAMPLE_BEGIN 3u
#define KI_SHADING_EVENT_FRONT_SAMPLE_END 4u
#define KI_SHADING_EVENT_BACK_SAMPLE_BEGIN 5u
#define KI_SHADING_EVENT_BACK_SAMPLE_END 6u
#define KI_SHADING_EVENT_LIGHTS_BEGIN 7u
#define KI_SHADING_EVENT_LIGHTS_END 8u
#define KI_SHADING_EVENT_PIPELINE_BEGIN 11u
#define KI_SHADING_EVENT_PIPELINE_END 12u
#define KI_SHADING_EVENT_POLYGON 13u
#define KI_SHADING_EVENT_REFRACTED_BEGIN 14u
#define KI_SHADING_EVENT_REFRACTED_END 15u
#define KI_SHADING_EVENT_REFLECTED_BEGIN 16u
#define KI_SHADING_EVENT_REFLECTED_END 17u
#define KI_SHADING_EVENT_SECONDARY_BEGIN 18u
#define KI_SHADING_EVENT_SECONDARY_END 19u
#define KI_SHADING_EVENT_ST_RESET 20u
#define KI_SHADING_EVENT_ALPHA_BEGIN 25u
#define KI_SHADING_EVENT_ALPHA_END 26u

typedef struct _KtEventHandler *KtEventHandler;
/* callback(module context of the signalling thread, event, data). */
typedef KtStatus (*KtEventCallBack)(void *context, KtNat32 event, void *data);
typedef KtStatus (*KtEventHandlerDestructor)(KtEventHandler handler);

/* A handler with nothing set; null without memory. */
KI_API KtEventHandler KiEventHandlerCreate(void) KI_NOEXCEPT;
/* Runs the destructor when set and frees the handler; its status. The
   handler must be unregistered first. */
KI_API KtStatus KiEventHandlerDestroy(KtEventHandler handler) KI_NOEXCEPT;
/* 0, or KI_STATUS_BAD_ARGUMENT for an event above 27. */
KI_API KtStatus KiEventHandlerCallBackSet(KtEventHandler handler, KtNat32 event, KtEventCallBack callback) KI_NOEXCEPT;
KI_API KtStatus KiEventHandlerDataSet(KtEventHandler handler, KtNat32 event, void *value) KI_NOEXCEPT;
/* The value, null for an event above 27. */
KI_API KtEventCallBack KiEventHandlerCallBackGet(KtEventHandler handler, KtNat32 event) KI_NOEXCEPT;
KI_API void *KiEventHandlerDataGet(KtEventHandler handler, KtNat32 event) KI_NOEXCEPT;
/* 0. */
KI_API KtStatus KiEventHandlerDestructorSet(KtEventHandler handler, KtEventHandlerDestructor destroy) KI_NOEXCEPT;
/* Puts the handler on the list of every event whose callback is set now;
   KI_STATUS_BAD_ARGUMENT when it is registered already. */
KI_API KtStatus KiEventHandlerRegister(KtEventHandler handler) KI_NOEXCEPT;
/* Takes it off every list; KI_STATUS_BAD_ARGUMENT when not registered. */
KI_API KtStatus KiEventHandlerUnregister(KtEventHandler handler) KI_NOEXCEPT;
/* Calls the event's callbacks in registration order; the status of the
   last that answered non-zero, or 0. KI_STATUS_BAD_ARGUMENT above 27. */
KI_API KtStatus KiEventSignal(KtNat32 event, void *data) KI_NOEXCEPT;
/* The most recently registered handler, and the one registered before. */
KI_API KtEventHandler KvEventHandlerGetFirst(void) KI_NOEXCEPT;
KI_API KtEventHandler KvEventHandlerGetNext(KtEventHandler handler) KI_NOEXCEPT;

KI_END_DECLS

#endif
