/*
** Ids owned by the shading module (module 5, "kishader"): its controls,
** call-back numbers (get only), execute id, free list and statuses, and
** the shader classes, which are numbered in this module's range. Stable
** numbers: archives, plug-ins and bytecode address them by value.
** Constants only; compiles alone as C.
*/
#ifndef KI_SHADING_IDS_H
#define KI_SHADING_IDS_H

#include "ki/ids.h"

/* ---- Controls (KiControlGet/KiControlSet) ---- */

#define KI_CONTROL_SHADING_DETACH_TEXTURES 0x50020u /* KtBoolean, default 0 */
#define KI_CONTROL_SHADING_PIPELINE 0x50023u        /* a shader of class KI_SHADER_CLASS_PIPELINE, or null */

/* ---- Call-back numbers (KiCallBackGet): () -> status ---- */

#define KI_CALL_BACK_SHADING_THREAD_INITIALISE_GLOBALS 0x506D4u /* KvThreadInitialiseShaderGlobals */
#define KI_CALL_BACK_SHADING_THREAD_TERMINATE_GLOBALS 0x506D5u  /* KvThreadTerminateShaderGlobals */

/* The one execute id of the module (ray-traced shadows; not offered here). */
#define KI_EXECUTE_SHADING_RT_SHADOWS 0x50064u

/* Free list of the material records. */
#define KI_FREE_LIST_SHADING_MATERIALS 0x50002u

/* Statuses of shader execution. */
#define KI_STATUS_SHADING_VERTEX_NOT_RUN 256u /* a vertex-pipeline shader runs only per vertex */

/* ---- Shader classes ---- */

#define KI_SHADER_CLASS_COLOUR 0x50001u
#define KI_SHADER_CLASS_REFLECTANCE 0x50002u
#define KI_SHADER_CLASS_TRANSPARENCY 0x50003u
#define KI_SHADER_CLASS_DISPLACEMENT 0x50004u
#define KI_SHADER_CLASS_TEXTURE_SPACE 0x50005u
#define KI_SHADER_CLASS_FOREGROUND 0x50006u
#define KI_SHADER_CLASS_BACKGROUND 0x50007u
#define KI_SHADER_CLASS_LIGHT 0x50008u
#define KI_SHADER_CLASS_REFLECTANCE_USE 0x50009u
#define KI_SHADER_CLASS_FILTER 0x5000Au
#define KI_SHADER_CLASS_ALL 0x5000Bu
#define KI_SHADER_CLASS_TONE 0x5000Cu
#define KI_SHADER_CLASS_DICTIONARY 0x5000Du
#define KI_SHADER_CLASS_PIPELINE 0x5000Eu
#define KI_SHADER_CLASS_VERTEX 0x5000Fu

#ifdef __cplusplus
static_assert(KI_SHADER_CLASS_COLOUR == KI_ID(KI_MODULE_SHADING, 1), "shader classes are numbered in module 5");
#endif

#endif
