/*
** The faceter module (module 13, "kifacet"): facet refinement records and
** the refinement a surface primitive carries. A record holds the criteria
** that steer the faceting of surfaces; it is shared by use count between
** its creator and every primitive holding it, and lives until the last use
** goes. The faceting itself is not built yet; these are the operations
** other modules reach, directly or through the call-backs of
** ki/faceter_ids.h.
*/
#ifndef KI_FACETER_H
#define KI_FACETER_H

#include "ki/data.h"
#include "ki/faceter_ids.h"
#include "ki/geometry.h"

KI_BEGIN_DECLS

/* A facet refinement record (opaque). */
typedef struct _KtFacetRefinement KtFacetRefinement;

/* The module's entry. */
KI_API KtStatus KiEntryFaceter(KtNat32 query, KtData *answer) KI_NOEXCEPT;

/* A new record with the faceter's defaults and one use; null when memory runs out. */
KI_API KtFacetRefinement *KiFacetRefinementCreate(void) KI_NOEXCEPT;
/* Marks the record destroyed and drops the creator's use; 0 for null,
   KI_STATUS_BAD_ARGUMENT when already destroyed. Holders keep using it. */
KI_API KtStatus KiFacetRefinementDestroy(KtFacetRefinement *refinement) KI_NOEXCEPT;
/* A new record with the source's criteria, levels and flags, one use and no
   destroyed mark; null for a null or destroyed source or out of memory. */
KI_API KtFacetRefinement *KiFacetRefinementCopy(KtFacetRefinement *refinement) KI_NOEXCEPT;
/* Reports the record as debug diagnostics 387-391; 0. */
KI_API KtStatus KiFacetRefinementDebug(KtFacetRefinement *refinement) KI_NOEXCEPT;
/* Stores criterion 0-6, 9 or 20 from a finite KtDouble or KtFloat, 7 or 8 from
   a KtNat32 or a non-negative KtInt32 (above 65535 kept as 65535), and the
   user flags (10) from a KtBitfield; anything else, a null or destroyed
   record answers KI_STATUS_BAD_ARGUMENT with diagnostic 634. */
KI_API KtStatus KiFacetRefinementSetCriterion(KtFacetRefinement *refinement, KtNat32 criterion,
                                              KtData *value) KI_NOEXCEPT;
/* The criterion's value (KtDouble, or KtNat32 for the levels) into value;
   KI_STATUS_BAD_ARGUMENT with diagnostic 635 when it cannot. */
KI_API KtStatus KiFacetRefinementGetCriterion(KtFacetRefinement *refinement, KtNat32 criterion,
                                              KtData *value) KI_NOEXCEPT;
/* Property 285 of a surface primitive, or of every surface of a group and its
   groups; the primitive holds one use of the new record (null clears) and lets
   the old one go. KI_STATUS_BAD_ARGUMENT for null and for other kinds. */
KI_API KtStatus KiPrimitiveSetFacetRefinement(KtPrim primitive, KtFacetRefinement *refinement) KI_NOEXCEPT;

KI_END_DECLS

#endif
