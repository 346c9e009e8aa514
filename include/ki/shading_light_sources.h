/*
** Light sources and light collectors of the shading module (5): records
** that renderers (re-shading, radiosity, the irradiance cache and final
** gather) register to add light at a shading point or to receive the
** light summed there, by light-source context 0-4; the stack of those
** contexts; data contexts and reference lists of sources and collectors;
** contributions. The registers and the stack are the calling thread's
** module context's; sources and collectors are shared by every thread,
** so their call-backs must be safe to call from several at once.
*/
#ifndef KI_SHADING_LIGHT_SOURCES_H
#define KI_SHADING_LIGHT_SOURCES_H

#include "ki/types.h"

KI_BEGIN_DECLS

/* Light-source contexts, their stack, the register of one context. */
#define KI_LIGHT_SOURCE_CONTEXTS 5u
#define KI_LIGHT_SOURCE_CONTEXT_NO_AMBIENT 4u /* the irradiance cache's rays: the ambient term is black */
#define KI_LIGHT_SOURCE_CONTEXT_LEVELS 9u
#define KI_LIGHT_SOURCE_REGISTER 6u
/* Source types 0-5; a source not yet registered has type 6. */
#define KI_LIGHT_SOURCE_TYPES 6u
#define KI_LIGHT_SOURCE_TYPE_NONE 6u
#define KI_LIGHT_SOURCE_TYPE_GATHER 2u /* final gather: skipped while its switch is off */
/* Source flags. */
#define KI_LIGHT_SOURCE_ENABLED 0x1u
#define KI_LIGHT_SOURCE_REGISTERED 0x2u
#define KI_LIGHT_SOURCE_DISABLED_BY_TYPE 0x4u
/* Call-back slots of sources and collectors. */
#define KI_LIGHT_SOURCE_CB_IMAGE_BEGIN 0u
#define KI_LIGHT_SOURCE_CB_IMAGE_END 1u
#define KI_LIGHT_SOURCE_CB_THREAD_BEGIN 2u
#define KI_LIGHT_SOURCE_CB_THREAD_END 3u
#define KI_LIGHT_SOURCE_CB_POINT 4u
#define KI_LIGHT_SOURCE_CB_GROUP 5u
#define KI_LIGHT_SOURCE_CALL_BACKS 6u

/* A data context: the owner's data word and the functions that make,
   copy and destroy it (which: 0 create, 1 copy, 2 destroy). */
typedef struct _KtLightSourceContext {
  void *data;
  KtFunc create_data;   /* () -> data */
  KtFunc destroy_data;  /* (context) -> status */
  KtFunc copy_data;     /* (old context) -> data of the copy */
} *KtLightSourceContext;

/* The light the sources already accounted for (lighting-component bits;
   0x47ff all) and their colour. */
typedef struct _KtContribution {
  KtNat32 covered;
  KtFloat colour[3];
} KtContribution;

/* A light source. Call-backs 0-3 take the source; 4 (source, globals,
   reflectance class, contribution); 5 (source, globals, light group,
   reflectance class, contribution); each returns a status. */
typedef struct _KtLightSource {
  void *owner[4];
  KtNat32 flags;
  KtLightSourceContext data;
  KtFunc image_begin, image_end, thread_begin, thread_end, point;
  void *reserved;
  KtFunc group;
  KtNat32 type;
} KtLightSource;

/* A light collector: as a source, without flags and type. */
typedef struct _KtLightCollector {
  void *owner[4];
  KtLightSourceContext data;
  KtFunc call_backs[KI_LIGHT_SOURCE_CALL_BACKS];
} KtLightCollector;

/* Nodes of circular reference lists, named by their last node. */
typedef struct _KtLightSourceRef {
  struct _KtLightSourceRef *next;
  KtLightSource *source;
  KtNat32 flags;
} *KtLightSourceRef;
typedef struct _KtLightCollectorRef {
  struct _KtLightCollectorRef *next;
  KtLightCollector *collector;
  KtNat32 flags;
} *KtLightCollectorRef;

typedef KtStatus (*KtLightSourceFunc)(KtLightSource *source);
typedef KtStatus (*KtLightSourcePointFunc)(KtLightSource *source, void *globals, void *reflectance_class,
                                           KtContribution *contribution);
typedef KtStatus (*KtLightSourceGroupFunc)(KtLightSource *source, void *globals, void *group,
                                           void *reflectance_class, KtContribution *contribution);
typedef KtStatus (*KtLightCollectorFunc)(KtLightCollector *collector);
typedef KtStatus (*KtLightCollectorPointFunc)(KtLightCollector *collector, void *globals, void *reflectance_class,
                                              KtContribution *contribution);
typedef KtStatus (*KtLightCollectorGroupFunc)(KtLightCollector *collector, void *globals, void *group,
                                              void *reflectance_class, KtContribution *contribution);

/* Sources: a cleared one of type 6 with its own data context (null
   without memory); its end; its call-backs by slot 0-5. */
KI_API KtLightSource *KvLightSourceCreate(void) KI_NOEXCEPT;
KI_API KtStatus KvLightSourceDestroy(KtLightSource *source) KI_NOEXCEPT;
KI_API KtStatus KvLightSourceSetCallBack(KtLightSource *source, KtNat32 slot, KtFunc function) KI_NOEXCEPT;
KI_API KtStatus KvLightSourceGetCallBack(const KtLightSource *source, KtNat32 slot, KtFunc *function) KI_NOEXCEPT;
/* Registers a source of a type 0-5 in every context that accepts it. */
KI_API KtStatus KvLightSourceRegister(KtLightSource *source, KtNat32 type) KI_NOEXCEPT;
/* Appends a source to a context's register (state: a module context, or
   null for the calling thread's). */
KI_API KtStatus KvLightSourceRegisterContext(void *state, KtLightSource *source, KtNat32 context) KI_NOEXCEPT;
KI_API KtStatus KvLightSourceUnregister(KtLightSource *source, KtNat32 type) KI_NOEXCEPT;
KI_API KtStatus KvLightSourceUnregisterContext(void *state, KtLightSource *source, KtNat32 context) KI_NOEXCEPT;
KI_API KtNat32 KvLightSourceIsRegistered(const KtLightSource *source) KI_NOEXCEPT;
KI_API KtStatus KvLightSourceEnable(KtLightSource *source, KtInt32 on) KI_NOEXCEPT;
/* Switches every enabled registered source of a type off, and all such
   back on. */
KI_API KtStatus KvLightSourceDisableByType(KtNat32 type) KI_NOEXCEPT;
KI_API KtStatus KvLightSourceRestore(void) KI_NOEXCEPT;
/* Switches the final-gather sources (type 2) on or off; the previous state. */
KI_API KtInt32 KvLightSourceActivateFG(KtInt32 on) KI_NOEXCEPT;
/* Whether a context accepts a source type (0 beyond either range). */
KI_API KtNat32 KvLightSourceContextSupportsType(void *state, KtNat32 context, KtNat32 type) KI_NOEXCEPT;

/* The stack of light-source contexts: the current one (0 at the bottom),
   push (KI_STATUS_BAD_ARGUMENT on a full stack), pop to the one below. */
KI_API KtNat32 KvLightSourceContextGet(void) KI_NOEXCEPT;
KI_API KtStatus KvLightSourceContextPush(KtNat32 context) KI_NOEXCEPT;
KI_API KtNat32 KvLightSourceContextPop(void) KI_NOEXCEPT;

/* Data contexts. */
KI_API KtLightSourceContext KvLightSourceContextCreate(void) KI_NOEXCEPT;
KI_API KtStatus KvLightSourceContextDestroy(KtLightSourceContext context) KI_NOEXCEPT;
KI_API KtLightSourceContext KvLightSourceContextCopy(KtLightSourceContext context) KI_NOEXCEPT;
KI_API KtStatus KvLightSourceContextSetCallBack(KtLightSourceContext context, KtNat32 which, KtFunc function) KI_NOEXCEPT;
KI_API KtStatus KvLightSourceContextGetCallBack(KtLightSourceContext context, KtNat32 which, KtFunc *function) KI_NOEXCEPT;

/* Reference lists of sources. */
KI_API KtLightSourceRef KvLightSourceReferenceCreate(KtLightSource *source) KI_NOEXCEPT;
KI_API KtLightSourceRef KvLightSourceReferenceAppend(KtLightSourceRef list, KtLightSourceRef other) KI_NOEXCEPT;
KI_API KtLightSourceRef KvLightSourceReferenceRemove(KtLightSourceRef list, KtLightSourceRef *first) KI_NOEXCEPT;
KI_API KtLightSourceRef KvLightSourceReferenceCopy(KtLightSourceRef list) KI_NOEXCEPT;
KI_API KtStatus KvLightSourceReferenceDestroy(KtLightSourceRef node, KtInt32 destroy_source) KI_NOEXCEPT;
KI_API KtLightSourceRef KvLightSourceListRemove(KtLightSourceRef list, const KtLightSource *source) KI_NOEXCEPT;

/* Collectors. */
KI_API KtLightCollector *KvLightCollectorCreate(void) KI_NOEXCEPT;
KI_API KtStatus KvLightCollectorDestroy(KtLightCollector *collector) KI_NOEXCEPT;
KI_API KtStatus KvLightCollectorSetCallBack(KtLightCollector *collector, KtNat32 slot, KtFunc function) KI_NOEXCEPT;
KI_API KtStatus KvLightCollectorRegister(KtLightCollector *collector, KtNat32 context) KI_NOEXCEPT;
KI_API KtStatus KvLightCollectorUnregister(KtLightCollector *collector, KtNat32 context) KI_NOEXCEPT;
KI_API KtLightCollectorRef KvLightCollectorReferenceCreate(KtLightCollector *collector) KI_NOEXCEPT;
KI_API KtLightCollectorRef KvLightCollectorReferenceAppend(KtLightCollectorRef list, KtLightCollectorRef other) KI_NOEXCEPT;
KI_API KtStatus KvLightCollectorReferenceDestroy(KtLightCollectorRef node, KtInt32 destroy_collector) KI_NOEXCEPT;

/* Contributions. */
KI_API KtContribution *KvContributionCreate(void) KI_NOEXCEPT;
KI_API KtStatus KvContributionDestroy(KtContribution *contribution) KI_NOEXCEPT;

/* Kept in the interface without effect: these answer 0x100 ... */
KI_API KtStatus KvLightSourceEnableByCapability(void) KI_NOEXCEPT;
KI_API KtStatus KvLightSourceEnableById(void) KI_NOEXCEPT;
KI_API KtStatus KvLightSourceListSet(void) KI_NOEXCEPT;
KI_API KtStatus KvLightCollectorGetCallBack(void) KI_NOEXCEPT;
KI_API KtStatus KvLightCollectorEnable(void) KI_NOEXCEPT;
KI_API KtStatus KvLightCollectorEnableByCapability(void) KI_NOEXCEPT;
KI_API KtStatus KvLightCollectorEnableById(void) KI_NOEXCEPT;
KI_API KtStatus KvMaterialLightCollectorAttach(void) KI_NOEXCEPT;
KI_API KtStatus KvMaterialLightCollectorDetach(void) KI_NOEXCEPT;
/* ... and these 0. */
KI_API KtStatus KvLightSourceCopy(void) KI_NOEXCEPT;
KI_API KtStatus KvLightSourceListGet(void) KI_NOEXCEPT;
KI_API KtStatus KvLightCollectorIsRegistered(void) KI_NOEXCEPT;
KI_API KtStatus KvMaterialLightCollectorIsAttached(void) KI_NOEXCEPT;

KI_END_DECLS

#endif
