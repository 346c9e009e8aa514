/*
** Ids of the real-time OpenGL renderer (module 111, "kiopengl"): the
** call-backs other modules fetch late-bound, its replaceable render hooks
** and the controls they switch around a render. Only the renderer's least
** layer is built (its render loop, hooks and the two mode controls); a
** call-back that is not there answers null and its feature is skipped.
** Constants only; compiles alone as C.
*/
#ifndef KI_OPENGL_IDS_H
#define KI_OPENGL_IDS_H

#include "ki/ids.h"

/* Call-backs (KiCallBackGet), each answering the module's function named. */
#define KI_CALL_BACK_OPENGL_INITIALISE 0x6F0001u            /* KiOpenGLInitialise: () -> 0 when ready */
#define KI_CALL_BACK_OPENGL_TERMINATE 0x6F0002u             /* KiOpenGLTerminate: () -> status */
#define KI_CALL_BACK_OPENGL_RENDER 0x6F0003u                /* KiOpenGLRender: () -> status */
#define KI_CALL_BACK_OPENGL_VIEW_SET 0x6F0006u              /* KiOpenGLViewSet: (view) -> status */
#define KI_CALL_BACK_OPENGL_BACKGROUND_SET 0x6F0007u        /* KiOpenGLBackgroundSet: (shader or null) -> status */
#define KI_CALL_BACK_OPENGL_LIGHT_LIST_SET 0x6F0008u        /* KiOpenGLLightListSet: (light list) -> status */
#define KI_CALL_BACK_OPENGL_LIST_INVALIDATE 0x6F000Au       /* KiOpenGLPrimitiveListInvalidate: (list, bits) */
#define KI_CALL_BACK_OPENGL_LIGHT_SET 0x6F000Bu             /* KiOpenGLLightSet */
#define KI_CALL_BACK_OPENGL_PRIMITIVE_RENDER 0x6F000Cu      /* KiOpenGLPrimitiveRender: (primitive) */
#define KI_CALL_BACK_OPENGL_PRIMITIVE_INVALIDATE 0x6F000Du  /* KiOpenGLPrimitiveInvalidate: (primitive, bits) */
#define KI_CALL_BACK_OPENGL_SHADER_INVALIDATE 0x6F000Eu     /* KiOpenGLShaderInvalidate */
#define KI_CALL_BACK_OPENGL_TONE_LIST_SET 0x6F0011u         /* KiOpenGLToneListSet: (tone list) */
#define KI_CALL_BACK_OPENGL_TONE_LIST_INVALIDATE 0x6F0012u  /* KiOpenGLToneListInvalidate: (list, 1) */
#define KI_CALL_BACK_OPENGL_OFFSET_ENABLE 0x6F0013u         /* KiOpenGLPolygonOffsetEnable: (mode, 0 or 1) */
#define KI_CALL_BACK_OPENGL_OFFSET_DISABLE 0x6F0014u        /* KiOpenGLPolygonOffsetDisable: () */
#define KI_CALL_BACK_OPENGL_SHADOW_MAP_CREATE 0x6F0020u     /* KiOpenGLShadowMapCreate */
#define KI_CALL_BACK_OPENGL_SHADOW_MAP_AVAILABLE 0x6F0022u  /* KiOpenGLShadowMapIsAvailable */
#define KI_CALL_BACK_OPENGL_SHADOW_MAP_VALID 0x6F0023u      /* KiOpenGLShadowMapIsValid */
#define KI_CALL_BACK_OPENGL_MATERIAL_INVALIDATE 0x6F0024u   /* KiOpenGLMaterialInvalidate */
#define KI_CALL_BACK_OPENGL_SET_ANNOTATION 0x6F0028u        /* KiOpenGLSetAnnotationFunction: (function, data) */
#define KI_CALL_BACK_OPENGL_REMOVE_ANNOTATION 0x6F0029u     /* KiOpenGLRemoveAnnotationFunction: (function) */
#define KI_CALL_BACK_OPENGL_GENERAL_INVALIDATE 0x6F002Fu    /* KiOpenGLGeneralInvalidate */
/* Replaceable render hooks (KiCallBackSet/KiCallBackGet). */
#define KI_CALL_BACK_OPENGL_IMAGE_BEGIN 0x6F0004u  /* () -> status */
#define KI_CALL_BACK_OPENGL_IMAGE_END 0x6F0005u    /* () -> status */
#define KI_CALL_BACK_OPENGL_LIST_RENDER 0x6F0009u  /* (primitive list) -> status */
#define KI_CALL_BACK_OPENGL_PASS_COUNT 0x6F001Du   /* () -> number of scene passes */
#define KI_CALL_BACK_OPENGL_PASS_BEGIN 0x6F001Eu   /* (pass) -> status */
#define KI_CALL_BACK_OPENGL_PASS_END 0x6F001Fu     /* (pass) -> status */
#define KI_CALL_BACK_OPENGL_TONE_LIST_SETUP 0x6F0025u  /* (tone list, view, primitive list) -> status */

/* Controls that real-time render methods read into their arguments. */
#define KI_CONTROL_OPENGL_GEOMETRY_MODE 0x6F0001u     /* 1 precompile and save memory, 2 save, 3 precompile */
#define KI_CONTROL_OPENGL_FACETING_QUALITY 0x6F0003u
#define KI_CONTROL_OPENGL_COLOUR_QUALITY 0x6F0005u
#define KI_CONTROL_OPENGL_TRANSPARENCY 0x6F0006u      /* 0 none, 1-5 qualities; 2, 3, 5 blend */
#define KI_CONTROL_OPENGL_SHADOW_MODE 0x6F001Au       /* KtEnum: 0 off, 2 shadow maps */
#define KI_CONTROL_OPENGL_TEXTURE_QUALITY 0x6F0007u
#define KI_CONTROL_OPENGL_TEXTURES 0x6F000Cu
#define KI_CONTROL_OPENGL_BACKGROUND_QUALITY 0x6F0010u
#define KI_CONTROL_OPENGL_FACET_REFINEMENTS 0x6F0039u

/* Controls the session views switch (their meaning is the renderer's). */
#define KI_CONTROL_OPENGL_PASS_KIND 0x6F0002u
#define KI_CONTROL_OPENGL_BACKGROUND_COLOUR 0x6F000Au
#define KI_CONTROL_OPENGL_CLEAR 0x6F000Du
#define KI_CONTROL_OPENGL_BUFFER_MODE 0x6F000Eu
#define KI_CONTROL_OPENGL_SELECTION_OVERLAY 0x6F0012u
#define KI_CONTROL_OPENGL_DIRECT 0x6F0013u
#define KI_CONTROL_OPENGL_ENABLE 0x6F0015u
#define KI_CONTROL_OPENGL_HIGHLIGHT 0x6F0016u
#define KI_CONTROL_OPENGL_HIGHLIGHT_COLOUR 0x6F0017u
#define KI_CONTROL_OPENGL_SWAP 0x6F0019u
#define KI_CONTROL_OPENGL_SHADOW_PASSES 0x6F001Cu
#define KI_CONTROL_OPENGL_X_OFFSET 0x6F0400u
#define KI_CONTROL_OPENGL_Y_OFFSET 0x6F0401u
#define KI_CONTROL_OPENGL_INTERACTIVE 0x6F040Cu

/* Draw buffers of KiOpenGLSetDrawBuffer (3 to 6 the stereo buffers). */
#define KI_OPENGL_DRAW_BACK 0u
#define KI_OPENGL_DRAW_FRONT 1u

#ifdef __cplusplus
static_assert(KI_ID_MODULE(KI_CALL_BACK_OPENGL_INITIALISE) == KI_MODULE_REALTIME, "OpenGL renderer ids");
#endif

#endif
