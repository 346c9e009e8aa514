/*
** The progressive render module (170, "kiprgren"): coarse pictures at
** once, refined pass by pass until the final render stands. Its renders
** are executed by id (ki/progressive_ids.h) with the preview and final
** render styles set as its controls.
*/
#ifndef KI_PROGRESSIVE_H
#define KI_PROGRESSIVE_H

#include "ki/progressive_ids.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* The module's entry (KiInstallModule). */
KI_API KtStatus KiEntryProgressive(KtNat32 query, KtData *answer) KI_NOEXCEPT;
/* True while an advanced progressive render runs on the calling thread's record. */
KI_API KtBoolean KvProgressiveIsRendering(void) KI_NOEXCEPT;

KI_END_DECLS

#endif
