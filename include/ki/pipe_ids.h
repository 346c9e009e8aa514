/*
** Ids owned by the pipes module (module 71, "kipipe"): its controls, its
** call-back, its two primitive properties and its class name. Constants
** only; compiles alone as C. Stable numbers: plug-ins and bytecode address
** them by value.
*/
#ifndef KI_PIPE_IDS_H
#define KI_PIPE_IDS_H

#include "ki/ids.h"

/* Controls (KiControlGet/KiControlSet); a set stores the value word whatever its type code. */
#define KI_CONTROL_PIPE_WIDTH 0x470001u      /* KtDouble: default pipe width, 1.0 */
#define KI_CONTROL_PIPE_FLAGS 0x470002u      /* KtBitfield: default pipe flags, 15 */
#define KI_CONTROL_PIPE_REFINEMENT 0x470003u /* generic pointer: default facet refinement of the surfaces */
#define KI_CONTROL_PIPE_MATERIAL 0x470004u   /* generic pointer: default material of the surfaces, null */

/* Call-back numbers (KiCallBackGet, get only). */
#define KI_CALL_BACK_PIPE_CREATE_FROM_MESH 0x470400u /* KiPrimitiveCreatePipeFromMesh */

/* Primitive properties of a pipe. */
#define KI_PROP_PRIM_PIPE_WIDTH 301u /* KtDouble: the width, world units or pixels */
#define KI_PROP_PRIM_PIPE_FLAGS 302u /* KtEnum: KI_PIPE_... bits */

/* Pipe flags. */
#define KI_PIPE_EDGES 0x1u    /* edges become cones */
#define KI_PIPE_VERTICES 0x2u /* vertices become spheres */
#define KI_PIPE_PIXELS 0x4u   /* the width is in image pixels */

#define KI_PIPE_CLASS_NAME "KV:PROCEDURAL_PIPE"

#ifdef __cplusplus
static_assert(KI_CONTROL_PIPE_MATERIAL == KI_ID(KI_MODULE_PIPE, 4), "pipe controls");
static_assert(KI_CALL_BACK_PIPE_CREATE_FROM_MESH == KI_ID(KI_MODULE_PIPE, 0x400), "pipe call-back");
#endif

#endif
