/*
** The advanced renderer (module 32, "kirenadv"): the anti-aliased A-buffer
** "Full" mode on the scan-line framework. Its ids are in
** ki/advanced_renderer_ids.h; it is reached through KiExecute and its
** call-backs.
*/
#ifndef KI_ADVANCED_RENDERER_H
#define KI_ADVANCED_RENDERER_H

#include "ki/advanced_renderer_ids.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* The module's entry. */
KI_API KtStatus KiEntryAdvancedRenderer(KtNat32 query, KtData *answer) KI_NOEXCEPT;

KI_END_DECLS

#endif
