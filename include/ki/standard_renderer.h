/*
** The standard renderer (module 12, "kirenstd"): the settings and hooks
** the renderers share. Its ids are in ki/standard_renderer_ids.h.
*/
#ifndef KI_STANDARD_RENDERER_H
#define KI_STANDARD_RENDERER_H

#include "ki/standard_renderer_ids.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* The module's entry. */
KI_API KtStatus KiEntryStandardRenderer(KtNat32 query, KtData *answer) KI_NOEXCEPT;

KI_END_DECLS

#endif
