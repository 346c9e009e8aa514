/*
** The hidden-line renderer (module 25, "dadevoze"): draws the current
** view of the primitive list as lines, each edge cut where it crosses
** another and each piece's visibility decided analytically against the
** polygons in front of it. Its ids are in ki/vector_ids.h. One render at a
** time per process; an execute while another runs is refused.
*/
#ifndef KI_HIDDEN_LINE_H
#define KI_HIDDEN_LINE_H

#include "ki/types.h"
#include "ki/vector_ids.h"

KI_BEGIN_DECLS

/* The module's entry. */
KI_API KtStatus KiEntryHiddenLine(KtNat32 query, KtData *answer) KI_NOEXCEPT;

KI_END_DECLS

#endif
