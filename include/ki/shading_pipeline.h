/*
** The shading pipeline of module 5: the polygon and primitive set-up that
** fills the calling thread's shader slot table, the steps with which a
** pipeline shader runs the slots in its own order (the built-in "default"
** and "shadow map" pipelines are written with them), shader execution with
** a vertex record, reflectance evaluated with every light switched off,
** and the queries that tell whether a primitive's shaders read u and v.
**
** Everything works on one globals block, that of the calling thread unless
** a block is passed; nothing here locks. Renderers call the set-up once per
** polygon (or per primitive, without polygons) and then run the pipeline
** slot once per sample.
*/
#ifndef KI_SHADING_PIPELINE_H
#define KI_SHADING_PIPELINE_H

#include "ki/geometry_services.h"
#include "ki/handles.h"
#include "ki/shading.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* What a Begin step saves and the matching End step restores. */
typedef struct _KtPipelineSave {
  KtFloat dPds[3];
  KtFloat dPdt[3];
  KtFloat ds, dt;
  KtNat32 texture_orientation;
} KtPipelineSave;

/* The data of shading event KI_SHADING_EVENT_POLYGON. */
typedef struct _KtPolygonSetUp {
  KtPrim primitive;
  KtPoly polygon;
} KtPolygonSetUp;

/* KvShadingInitialisePrimitive flag: take the texture orientation from
   dPds x dPdt against Ng instead of assuming a right-handed frame. */
#define KI_SHADING_PRIMITIVE_ORIENTATION_FROM_FRAME 0x2u

/* Execution. */

/* A vertex-pipeline shader's full entry with the vertex record; any other
   shader through KiShaderExecute (globals and vertex unused). */
KI_API KtStatus KvShaderExecute(KtShader shader, KtShaderGlobals *globals, void *vertex) KI_NOEXCEPT;
/* KvShaderExecute of the module's own "default" vertex pipeline. */
KI_API KtStatus KiShaderPrepareVertex(KtShaderGlobals *globals, void *vertex) KI_NOEXCEPT;

/* Set-up. */

/* Runs the module's polygon set-up function (call-back
   KI_CALL_BACK_SHADING_POLYGON_SETUP) and answers its status. */
KI_API KtStatus KiShadingInitialisePolygon(KtPrim primitive, KtPoly polygon) KI_NOEXCEPT;
/* Per-primitive set-up for callers that shade points without polygons;
   a null material or texture space takes the primitive's. 0. */
KI_API KtStatus KvShadingInitialisePrimitive(KtPrim primitive, KtMaterial material, KtShader texture_space,
                                             KtNat32 flags) KI_NOEXCEPT;

/* Pipeline steps, each on the given block. */

KI_API void KiPipelineBegin(KtShaderGlobals *globals, KtPipelineSave *save) KI_NOEXCEPT;
KI_API void KiPipelineEnd(KtShaderGlobals *globals, KtPipelineSave save) KI_NOEXCEPT;
KI_API void KiPipelineNoLightingBegin(KtShaderGlobals *globals, KtPipelineSave *save) KI_NOEXCEPT;
KI_API void KiPipelineNoLightingEnd(KtShaderGlobals *globals, KtPipelineSave save) KI_NOEXCEPT;
KI_API void KiPipelineExecuteTextureSpace(KtShaderGlobals *globals) KI_NOEXCEPT;
KI_API void KiPipelineExecuteMaterialTextureSpace(KtShaderGlobals *globals) KI_NOEXCEPT;
KI_API void KiPipelineExecuteDisplacement(KtShaderGlobals *globals) KI_NOEXCEPT;
/* "alpha" := 1, "To" := black. */
KI_API void KiPipelineInitialiseTransparency(KtShaderGlobals *globals) KI_NOEXCEPT;
KI_API void KiPipelineExecuteTransparency(KtShaderGlobals *globals) KI_NOEXCEPT;
/* Runs the colour slot; an empty slot (a failed colour copy) is skipped. */
KI_API void KiPipelineExecuteColour(KtShaderGlobals *globals) KI_NOEXCEPT;
/* Runs the reflectance slot and adds Co x the reflectance colour addition
   (control KI_CONTROL_SHADING_REFLECTANCE_ADDITION) of the Co before it. */
KI_API void KiPipelineExecuteReflectance(KtShaderGlobals *globals) KI_NOEXCEPT;
/* Runs the foreground slot, then scales Co by the foreground scale unless
   the point is transparent with alpha <= 0. */
KI_API void KiPipelineExecuteForeground(KtShaderGlobals *globals) KI_NOEXCEPT;
/* 1 when the transparency slot holds an entry, else 0. */
KI_API KtInt32 KiPipelineHasTransparency(KtShaderGlobals *globals) KI_NOEXCEPT;
KI_API void *KiPipelineGetVertexData(KtShaderGlobals *globals) KI_NOEXCEPT;
KI_API void KiPipelineSetVertexData(KtShaderGlobals *globals, void *vertex) KI_NOEXCEPT;

/* Evaluation and queries. */

/* Runs a reflectance shader (full entry in full shading, else preview) on
   the calling thread's globals with every lighting oracle and the ray
   shading answering black, and copies out Co, To and alpha; reserved is
   never read. KI_STATUS_BAD_ARGUMENT for a null shader, a missing entry or
   another class. */
KI_API KtStatus KiShaderEvaluateReflectance(KtShader shader, void *reserved, KtFloat colour[3],
                                            KtFloat transmission[3], KtFloat *alpha) KI_NOEXCEPT;
/* bits | 0x180 when the shader, or a shader it holds as an argument, reads
   "u" or "v"; else bits. */
KI_API KtNat32 KiShaderRequiresUVGlobals(KtShader shader, KtNat32 bits) KI_NOEXCEPT;
/* The u, v bits (0x80, 0x100) that shading the primitive needs. */
KI_API KtNat32 KiShadingRequiresUVGlobals(KtPrim primitive) KI_NOEXCEPT;

KI_END_DECLS

#endif
