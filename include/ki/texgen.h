/*
** Texture baking (module 102, "kitexgen"): each flat part of a polygon or
** mesh primitive of the scene is rendered orthographically into an image
** file and a textured copy takes the primitive's place; an undo run puts
** the sources back. Runs are KiExecute(KI_EXECUTE_TEXGEN_BAKE) and
** KiExecute(KI_EXECUTE_TEXGEN_UNDO), from one thread at a time.
*/
#ifndef KI_TEXGEN_H
#define KI_TEXGEN_H

#include "ki/texgen_ids.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* The module's entry (the module protocol's numbered queries). */
KI_API KtStatus KiEntryTexGen(KtNat32 query, KtData *out) KI_NOEXCEPT;

/* The folder every image file is written under (a copy is kept); null
   restores the current folder at module start. Only the host sets it. */
KI_API KtStatus KiTexGenSetOutputDirectory(const char *path) KI_NOEXCEPT;

KI_END_DECLS

#endif
