/*
** The session manager module (23, "kisesman"): its entry, its two-stage
** start and a trace of its sub-module sequence for diagnosis. The entity
** core it serves is declared in ki/entity_core.h.
*/
#ifndef KI_SESMAN_H
#define KI_SESMAN_H

#include "ki/api.h"
#include "ki/sesman_ids.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* The module entry: answers the numbered queries of the module protocol. */
KI_API KtStatus KiEntrySessionManager(KtNat32 query, KtData *answer) KI_NOEXCEPT;

/* The second stage of the start: brings the session manager into service
   (messages, interface shaders, shader tables, plug-ins, archives as the
   flags ask). 0 at once when it is in service already. */
KI_API KtStatus KiSessionManagerInitialise(KtNat32 flags) KI_NOEXCEPT;
/* Does nothing: the module's terminate entry shuts it down. */
KI_API KtStatus KiSessionManagerTerminate(void) KI_NOEXCEPT;

/* Phases of the sub-module trace. */
#define KV_SESMAN_TRACE_INITIALISE 5u
#define KV_SESMAN_TRACE_PURGE 7u
#define KV_SESMAN_TRACE_TERMINATE 9u
#define KV_SESMAN_TRACE_UPDATE 10u

/* Called with the phase and the sub-module's name for every sub-module of
   a sequence the module entry runs (update traces only the sub-modules
   that update); null switches the trace off. */
typedef void (*KvSesmanTraceFunc)(KtNat32 phase, const char *sub_module);
KI_API void KvSesmanSetTrace(KvSesmanTraceFunc trace) KI_NOEXCEPT;

/* A flag word after a flag operation: the operation's top two bits replace
   (00), set (01), clear (10) or toggle (11) the word's bits by its low 30. */
KI_API KtNat32 KiFlagOperation(KtNat32 word, KtNat32 operation) KI_NOEXCEPT;

/* The module's state word (KI_SESMAN_STATE_... bits); 0 without the module. */
KI_API KtNat32 KvSesmanGetState(void) KI_NOEXCEPT;

KI_END_DECLS

#endif
