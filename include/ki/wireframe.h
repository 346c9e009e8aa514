/*
** The wireframe renderer (module 10, "kirenwir"): draws the scene's
** polygon outlines, flagged edges and, on request, bounding boxes as lines
** on the current image driver, through the view's clipped paths or, for a
** primitive wholly inside the view, as projected segments. Its ids are in
** ki/wireframe_ids.h. One render at a time; a second one waits.
*/
#ifndef KI_WIREFRAME_H
#define KI_WIREFRAME_H

#include "ki/types.h"
#include "ki/wireframe_ids.h"

KI_BEGIN_DECLS

/* The module's entry. */
KI_API KtStatus KiEntryWireframe(KtNat32 query, KtData *answer) KI_NOEXCEPT;

KI_END_DECLS

#endif
