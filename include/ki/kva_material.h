/*
** Lowering an archive material to a texture image: a material entity of the
** session manager is rendered head-on under one fixed light on a private
** one-polygon scene into a small image, with the u and v factors by which
** that image repeats to match the material's own texture space. Every piece
** of engine state the render needs is put back afterwards.
**
** The seven settings are process-wide and unguarded; a lowering changes the
** calling thread's current geometry, view, lights, background, driver,
** units and shading pipeline for its duration.
*/
#ifndef KI_KVA_MATERIAL_H
#define KI_KVA_MATERIAL_H

#include "ki/handles.h"
#include "ki/types.h"

KI_BEGIN_DECLS

#define KI_KVA_MATERIAL_MODE_RENDER 0u  /* render the material */
#define KI_KVA_MATERIAL_MODE_AVERAGE 1u /* render its average colour on 2 x 2 pixels */

/* Renders the material entity into a new image (*image) and gives the
   texture repeat factors. Returns the OR of every step's status;
   KI_STATUS_ERROR_BAD_ARGUMENT for a null or non-material entity, a null output or a mode
   above 1. */
KI_API KtStatus KiKVAMaterialToLower(KtEntity entity, KtNat32 mode, KtDouble scale_x, KtDouble scale_y,
                                     KtImage **image, KtDouble *u_scale, KtDouble *v_scale) KI_NOEXCEPT;

/* Settings; each stores its argument unchanged and returns it. */
KI_API KtBoolean KvKVAMaterialForceScaling(KtBoolean force) KI_NOEXCEPT;           /* 0 */
KI_API KtNat32 KvKVAMaterialSetLowerResolution(KtNat32 resolution) KI_NOEXCEPT;   /* 192 */
KI_API KtNat32 KvKVAMaterialSetLowerRenderMode(KtNat32 execute) KI_NOEXCEPT;      /* the A-buffer render */
KI_API KtFloat KvKVAMaterialSetDisplacementScale(KtFloat scale) KI_NOEXCEPT;      /* 1.0 */
KI_API KtNat32 KvKVAMaterialSetDefaultSize(KtNat32 size) KI_NOEXCEPT;             /* 128 */
KI_API KtBoolean KvKVAMaterialEnableDisplacementAddition(KtBoolean on) KI_NOEXCEPT; /* 0 */
KI_API KtBoolean KvKVAMaterialEnableIntermediateOutput(KtBoolean on) KI_NOEXCEPT;   /* 0 */

KI_END_DECLS

#endif
