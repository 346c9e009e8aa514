/*
** Session files (".kga"): one whole session, its entity tree and the
** primitives of the session that no primitive entity owns, in an object
** file of the object I/O manager (legacy stream or tagged archive by the
** archive write version). The reader also takes the two older layouts and
** repairs primitives of older engines (entity paths stored in them,
** meaningless texture coordinates, empty bounds).
**
** Called on the application's thread, under the session manager's
** interface guard; the object format control is put back before return.
*/
#ifndef KI_SESMAN_KGA_H
#define KI_SESMAN_KGA_H

#include "ki/entity_core.h"
#include "ki/geometry_services.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* Flag of KiSessionCreateFromKGA: leave the current session as it is. */
#define KI_SESSION_KGA_NOT_CURRENT 0x1u
/* Bits of the repairs of read primitives. */
#define KI_SESSION_REPAIR_LINKS 0x1u    /* entity paths become entity links */
#define KI_SESSION_REPAIR_TEXTURE 0x2u  /* meaningless texture coordinates go */
#define KI_SESSION_REPAIR_BOUNDS 0x4u   /* empty bounds of meshes are recomputed */

/* Writes the session to path; KI_STATUS_BAD_ARGUMENT for no session or an
   archive write version below 0x6050300 (nothing is written then). */
KI_API KtStatus KiSessionSaveToKGA(KtEntity session, const char *path) KI_NOEXCEPT;
/* The session read from path, made current unless KI_SESSION_KGA_NOT_CURRENT; null on failure. */
KI_API KtEntity KiSessionCreateFromKGA(const char *path, KtNat32 flags) KI_NOEXCEPT;

/* The visited set of a repair pass: null empties it and answers 1; a
   primitive already in it answers 0; any other joins it and answers 1. */
KI_API KtInt32 KvSessionUniquePrim(KtPrim primitive) KI_NOEXCEPT;
/* Repairs the primitives of a circular list with the bits, each once
   (the visited set is emptied before and after). */
KI_API KtStatus kv_sn_session_repair_primitives(KtEntity session, KtPrimRef list, KtNat32 bits) KI_NOEXCEPT;

KI_END_DECLS

#endif
