/*
** Ids of the real-time OpenGL renderer (module 111, "kiopengl"): its
** controls, the call-backs other modules fetch its functions by, the
** replaceable render hooks, execute ids, free lists and diagnostics.
** A call-back whose function is not built yet answers null and its
** caller does without. Constants only; compiles alone as C.
*/
#ifndef KI_OPENGL_IDS_H
#define KI_OPENGL_IDS_H

#include "ki/ids.h"

/* Call-backs (KiCallBackGet), each answering the module's function named. */
#define KI_CALL_BACK_OPENGL_INITIALISE 0x6F0001u                        /* KiOpenGLInitialise */
#define KI_CALL_BACK_OPENGL_TERMINATE 0x6F0002u                         /* KiOpenGLTerminate */
#define KI_CALL_BACK_OPENGL_RENDER 0x6F0003u                            /* KiOpenGLRender */
#define KI_CALL_BACK_OPENGL_VIEW_SET 0x6F0006u                          /* KiOpenGLViewSet */
#define KI_CALL_BACK_OPENGL_BACKGROUND_SET 0x6F0007u                    /* KiOpenGLBackgroundSet */
#define KI_CALL_BACK_OPENGL_LIGHT_LIST_SET 0x6F0008u                    /* KiOpenGLLightListSet */
#define KI_CALL_BACK_OPENGL_LIST_INVALIDATE 0x6F000Au                   /* KiOpenGLPrimitiveListInvalidate */
#define KI_CALL_BACK_OPENGL_LIGHT_SET 0x6F000Bu                         /* KiOpenGLLightSet */
#define KI_CALL_BACK_OPENGL_PRIMITIVE_RENDER 0x6F000Cu                  /* KiOpenGLPrimitiveRender */
#define KI_CALL_BACK_OPENGL_PRIMITIVE_INVALIDATE 0x6F000Du              /* KiOpenGLPrimitiveInvalidate */
#define KI_CALL_BACK_OPENGL_SHADER_INVALIDATE 0x6F000Eu                 /* KiOpenGLShaderInvalidate */
#define KI_CALL_BACK_OPENGL_TONE_LIST_SET 0x6F0011u                     /* KiOpenGLToneListSet */
#define KI_CALL_BACK_OPENGL_TONE_LIST_INVALIDATE 0x6F0012u              /* KiOpenGLToneListInvalidate */
#define KI_CALL_BACK_OPENGL_OFFSET_ENABLE 0x6F0013u                     /* KiOpenGLPolygonOffsetEnable */
#define KI_CALL_BACK_OPENGL_OFFSET_DISABLE 0x6F0014u                    /* KiOpenGLPolygonOffsetDisable */
#define KI_CALL_BACK_OPENGL_VIEW_GET 0x6F0015u                          /* KiOpenGLViewGet */
#define KI_CALL_BACK_OPENGL_SHADOW_MAP_CREATE 0x6F0020u                 /* KiOpenGLShadowMapCreate */
#define KI_CALL_BACK_OPENGL_LIGHT_LIST_SHADOW_MAP_CREATE 0x6F0021u      /* KiOpenGLLightListShadowMapCreate */
#define KI_CALL_BACK_OPENGL_SHADOW_MAP_AVAILABLE 0x6F0022u              /* KiOpenGLShadowMapIsAvailable */
#define KI_CALL_BACK_OPENGL_SHADOW_MAP_VALID 0x6F0023u                  /* KiOpenGLShadowMapIsValid */
#define KI_CALL_BACK_OPENGL_MATERIAL_INVALIDATE 0x6F0024u               /* KiOpenGLMaterialInvalidate */
#define KI_CALL_BACK_OPENGL_TONE_LIST_SETUP 0x6F0025u                   /* kv_gl_autosetup_tone_list */
#define KI_CALL_BACK_OPENGL_LIGHT_GROUP_INVALIDATE 0x6F0026u            /* KiOpenGLLightGroupInvalidate */
#define KI_CALL_BACK_OPENGL_LIGHT_GROUP_REFERENCE_INVALIDATE 0x6F0027u  /* KiOpenGLLightGroupReferenceInvalidate */
#define KI_CALL_BACK_OPENGL_SET_ANNOTATION 0x6F0028u                    /* KiOpenGLSetAnnotationFunction */
#define KI_CALL_BACK_OPENGL_REMOVE_ANNOTATION 0x6F0029u                 /* KiOpenGLRemoveAnnotationFunction */
#define KI_CALL_BACK_OPENGL_PROC_REN_CONTEXT_QUERY 0x6F002Au            /* KiOpenGLProcRenContextQuery */
#define KI_CALL_BACK_OPENGL_PROC_REN_CONTEXT_SET 0x6F002Bu              /* KiOpenGLProcRenContextSet */
#define KI_CALL_BACK_OPENGL_MATERIAL_REP_INVALIDATE 0x6F002Cu           /* KiOpenGLMaterialRepInvalidate */
#define KI_CALL_BACK_OPENGL_GENERAL_INVALIDATE 0x6F002Fu                /* KiOpenGLGeneralInvalidate */
#define KI_CALL_BACK_OPENGL_QUERY 0x6F0030u                             /* KiOpenGLQuery */
#define KI_CALL_BACK_OPENGL_REFLECTOR_LIST_SET 0x6F0032u                /* KiOpenGLReflectorListSet */
#define KI_CALL_BACK_OPENGL_REFLECTOR_LIST_GET 0x6F0033u                /* KiOpenGLReflectorListGet */
#define KI_CALL_BACK_OPENGL_CLIP_PLANE_SET 0x6F0034u                    /* KiOpenGLClipPlaneSet */
#define KI_CALL_BACK_OPENGL_CLIP_PLANE_GET 0x6F0035u                    /* KiOpenGLClipPlaneGet */
#define KI_CALL_BACK_OPENGL_LINE_STIPPLE_SET 0x6F0036u                  /* KiOpenGLLineStippleSet */
#define KI_CALL_BACK_OPENGL_LINE_STIPPLE_GET 0x6F0037u                  /* KiOpenGLLineStippleGet */
#define KI_CALL_BACK_OPENGL_RENDER_HIDDEN_LINE 0x6F0038u                /* KiOpenGLRenderHiddenLine */
#define KI_CALL_BACK_OPENGL_INVALIDATE 0x6F0039u                        /* KiOpenGLInvalidate */
#define KI_CALL_BACK_OPENGL_DECAL_INVALIDATE 0x6F003Au                  /* KiOpenGLDecalInvalidate */
#define KI_CALL_BACK_OPENGL_DECAL_REP_INVALIDATE 0x6F003Bu              /* KiOpenGLDecalRepInvalidate */
#define KI_CALL_BACK_OPENGL_MATERIAL_GET 0x6F003Cu                      /* KiOpenGLMaterialGet */
#define KI_CALL_BACK_OPENGL_MATERIAL_SET 0x6F003Du                      /* KiOpenGLMaterialSet */
#define KI_CALL_BACK_OPENGL_SET_CALL_BACK 0x6F0041u                     /* KiOpenGLSetCallBack */
#define KI_CALL_BACK_OPENGL_BIND_CGFX_LIGHT 0x6F0042u                   /* KiOpenGLBindCgFXLight */
#define KI_CALL_BACK_OPENGL_PROC_REN_CONTEXT_GET_COLOUR 0x6F0400u       /* KiOpenGLProcRenContextGetColour */
#define KI_CALL_BACK_OPENGL_PROC_REN_CONTEXT_GET_PASS 0x6F0401u         /* KiOpenGLProcRenContextGetPass */
#define KI_CALL_BACK_OPENGL_PROC_REN_EVAL_LIGHTING_ELEMENTS 0x6F0402u   /* KiOpenGLProcRenEvalLightingElements */
#define KI_CALL_BACK_OPENGL_PROC_REN_EVAL_LIGHTING 0x6F0403u            /* KiOpenGLProcRenEvalLighting */
#define KI_CALL_BACK_OPENGL_PROC_REN_EVAL_COLOUR 0x6F0404u              /* KiOpenGLProcRenEvalColour */
#define KI_CALL_BACK_OPENGL_PROC_REN_EVAL_TEX_COORDS 0x6F0405u          /* KiOpenGLProcRenEvalTexCoords */
#define KI_CALL_BACK_OPENGL_SET_TEX_COORDS 0x6F0406u                    /* KiOpenGLSetTexCoords */
#define KI_CALL_BACK_OPENGL_EVALUATE_TEX_COORDS 0x6F0407u               /* KiOpenGLEvaluateTexCoords */
#define KI_CALL_BACK_OPENGL_PROCEDURAL_CLASS_SET_CALLBACK 0x6F0408u     /* KiOpenGLProceduralClassSetCallback */
#define KI_CALL_BACK_OPENGL_PROCEDURAL_CLASS_DESTROY 0x6F0409u          /* KiOpenGLProceduralClassDestroy */
#define KI_CALL_BACK_OPENGL_PROCEDURAL_CLASS_CREATE 0x6F040Au           /* KiOpenGLProceduralClassCreate */
#define KI_CALL_BACK_OPENGL_PRIMITIVE_SET_PROCEDURAL_CLASS 0x6F040Bu    /* KiOpenGLPrimitiveSetProceduralClass */
#define KI_CALL_BACK_OPENGL_SET_DRAW_BUFFER 0x6F040Cu                   /* KiOpenGLSetDrawBuffer */
#define KI_CALL_BACK_OPENGL_GET_DRAW_BUFFER 0x6F040Du                   /* KiOpenGLGetDrawBuffer */
#define KI_CALL_BACK_OPENGL_EXPORT_MATERIAL_TO_RENDER_MONKEY 0x6F040Eu  /* KvExportMaterialToRenderMonkey */

/* Replaceable render hooks (KiCallBackSet/KiCallBackGet); null restores the default. */
#define KI_CALL_BACK_OPENGL_IMAGE_BEGIN 0x6F0004u            /* () -> status */
#define KI_CALL_BACK_OPENGL_IMAGE_END 0x6F0005u              /* () -> status */
#define KI_CALL_BACK_OPENGL_LIST_RENDER 0x6F0009u            /* (primitive list) -> status */
#define KI_CALL_BACK_OPENGL_PASS_COUNT 0x6F001Du             /* () -> number of scene passes */
#define KI_CALL_BACK_OPENGL_PASS_BEGIN 0x6F001Eu             /* (pass) -> status */
#define KI_CALL_BACK_OPENGL_PASS_END 0x6F001Fu               /* (pass) -> status */
#define KI_CALL_BACK_OPENGL_TEXTURE_IMAGE_GENERATE 0x6F002Eu /* texture-image generation */
#define KI_CALL_BACK_OPENGL_SHADOW_CLIPPING 0x6F0031u        /* set only: (light, view, &near, &far) */
#define KI_CALL_BACK_OPENGL_CGFX_HOOK_1 0x6F003Eu
#define KI_CALL_BACK_OPENGL_CGFX_HOOK_2 0x6F003Fu
#define KI_CALL_BACK_OPENGL_CGFX_HOOK_3 0x6F0040u

/* Execute ids (the module's execute query). */
#define KI_EXECUTE_OPENGL_RENDER 0x6F0001u              /* KiOpenGLRender */
#define KI_EXECUTE_OPENGL_RENDER_HIDDEN_LINE 0x6F0002u  /* KiOpenGLRenderHiddenLine */

/* The shader class of GPU library shaders ("realtime libs": "KVD noise", ...). */
#define KI_SHADER_CLASS_OPENGL_LIBRARY 0x6F0001u
/* The release of the "real time ambient occlusion" light, and the fragment
   inputs "KVD drop off" asks for in its private word 7. */
#define KI_OPENGL_OCCLUSION_LIGHT_VERSION 0x08020300u
#define KI_OPENGL_DROP_OFF_INPUTS 0x800002u

/* Free lists. */
#define KI_FREE_LIST_OPENGL_PRIM_PROPS 0x6F0001u  /* KtGLPrimProps */
#define KI_FREE_LIST_OPENGL_MATERIALS 0x6F0002u   /* _KtOpenGLMaterial */
#define KI_FREE_LIST_OPENGL_CACHE_NODES 0x6F0003u /* KtGLCache nodes */

/* The renderer's primitive property: its KtGLPrimProps record, named
   "kiopengl:gl_prim_props:322". */
#define KI_PROP_PRIM_GL_PROPS 322u

/* Controls (KiControlGet/KiControlSet), with the type a get answers. */
#define KI_CONTROL_OPENGL_GEOMETRY_CACHE 0x6F0001u                      /* KtEnum */
#define KI_CONTROL_OPENGL_DRAW_MODE 0x6F0002u                           /* KtEnum */
#define KI_CONTROL_OPENGL_FACETING_QUALITY 0x6F0003u                    /* KtEnum */
#define KI_CONTROL_OPENGL_LIGHTING 0x6F0004u                            /* KtEnum */
#define KI_CONTROL_OPENGL_COLOUR_QUALITY 0x6F0005u                      /* KtEnum */
#define KI_CONTROL_OPENGL_TRANSPARENCY 0x6F0006u                        /* KtEnum */
#define KI_CONTROL_OPENGL_TEXTURE_QUALITY 0x6F0007u                     /* KtEnum */
#define KI_CONTROL_OPENGL_RESERVED 0x6F0008u                            /* KtGenericPtr */
#define KI_CONTROL_OPENGL_LOW_POLYGON_THRESHOLD 0x6F0009u               /* KtNat32 */
#define KI_CONTROL_OPENGL_CLEAR_COLOUR 0x6F000Au                        /* KtColour */
#define KI_CONTROL_OPENGL_TEXTURES 0x6F000Bu                            /* KtBoolean */
#define KI_CONTROL_OPENGL_TEXTURE_COORDINATES 0x6F000Cu                 /* KtBoolean */
#define KI_CONTROL_OPENGL_HOLD_IMAGE 0x6F000Du                          /* KtBoolean */
#define KI_CONTROL_OPENGL_CLEAR_MASK 0x6F000Eu                          /* KtBitfield (39) */
#define KI_CONTROL_OPENGL_MAX_TEXTURE_SIZE 0x6F000Fu                    /* KtNat32 */
#define KI_CONTROL_OPENGL_BACKGROUND_QUALITY 0x6F0010u                  /* KtEnum */
#define KI_CONTROL_OPENGL_TEXTURE_QUALITY_LEVEL 0x6F0011u               /* KtEnum */
#define KI_CONTROL_OPENGL_PRESERVE_ORIGINAL_GEOMETRY 0x6F0012u          /* KtBoolean */
#define KI_CONTROL_OPENGL_LIGHTING_ACCURACY 0x6F0013u                   /* KtEnum */
#define KI_CONTROL_OPENGL_SPARE_BOOLEAN 0x6F0014u                       /* KtBoolean */
#define KI_CONTROL_OPENGL_TONE_AUTOSETUP 0x6F0015u                      /* KtBoolean */
#define KI_CONTROL_OPENGL_FIXED_EDGE_COLOUR 0x6F0016u                   /* KtEnum */
#define KI_CONTROL_OPENGL_DEFAULT_EDGE_COLOUR 0x6F0017u                 /* KtColour */
#define KI_CONTROL_OPENGL_MAX_BACKGROUND_TEXTURE_SIZE 0x6F0018u         /* KtNat32 */
#define KI_CONTROL_OPENGL_SPARE_SWITCH 0x6F0019u                        /* KtBoolean */
#define KI_CONTROL_OPENGL_SHADOWS 0x6F001Au                             /* KtEnum */
#define KI_CONTROL_OPENGL_SHADOW_DEPTH 0x6F001Bu                        /* KtEnum */
#define KI_CONTROL_OPENGL_SHADOW_DEPTHS_AVAILABLE 0x6F001Cu             /* KtBitfield */
#define KI_CONTROL_OPENGL_MIPMAPPING 0x6F001Du                          /* KtBoolean */
#define KI_CONTROL_OPENGL_CLAMP_IMAGE_TEXTURES 0x6F001Eu                /* KtBoolean */
#define KI_CONTROL_OPENGL_MAX_IMAGE_TEXTURE_SIZE 0x6F001Fu              /* KtNat32 */
#define KI_CONTROL_OPENGL_PROGRAMMABLE_SHADING 0x6F0020u                /* KtBoolean */
#define KI_CONTROL_OPENGL_GLSL_OVERRIDE 0x6F0021u                       /* KtBoolean */
#define KI_CONTROL_OPENGL_EDGE_EXCLUDE_MASK 0x6F0022u                   /* KtBitfield */
#define KI_CONTROL_OPENGL_EDGE_INCLUDE_MASK 0x6F0023u                   /* KtBitfield */
#define KI_CONTROL_OPENGL_PROGRAM_OPTIONS 0x6F0024u                     /* KtBitfield */
#define KI_CONTROL_OPENGL_PROGRAM_LANGUAGE 0x6F0025u                    /* KtEnum */
#define KI_CONTROL_OPENGL_SHADOW_TARGET_MASK 0x6F0026u                  /* KtBitfield */
#define KI_CONTROL_OPENGL_PROGRAM_LIBRARY_MODE 0x6F0027u                /* KtEnum */
#define KI_CONTROL_OPENGL_MULTISAMPLE 0x6F0028u                         /* KtBoolean */
#define KI_CONTROL_OPENGL_USER_CLIP_PLANES 0x6F0029u                    /* KtBoolean */
#define KI_CONTROL_OPENGL_LINE_STIPPLE_MASK 0x6F002Au                   /* KtBitfield */
#define KI_CONTROL_OPENGL_EXPANSION_MODE 0x6F002Bu                      /* KtEnum */
#define KI_CONTROL_OPENGL_GAMMA_CORRECTION 0x6F002Cu                    /* KtBoolean */
#define KI_CONTROL_OPENGL_GAMMA 0x6F002Du                               /* KtFloat (3) */
#define KI_CONTROL_OPENGL_SOFT_SHADOWS 0x6F002Eu                        /* KtBoolean */
#define KI_CONTROL_OPENGL_SHADOW_FILTER_SIZE 0x6F002Fu                  /* KtNat32 */
#define KI_CONTROL_OPENGL_PENUMBRA_WIDTH 0x6F0030u                      /* KtNat32 */
#define KI_CONTROL_OPENGL_SHADOW_MAP_BIAS 0x6F0031u                     /* KtFloat */
#define KI_CONTROL_OPENGL_SHADOW_GRADIENT_CLAMP 0x6F0032u               /* KtFloat */
#define KI_CONTROL_OPENGL_AO_MODE 0x6F0033u                             /* KtEnum */
#define KI_CONTROL_OPENGL_AO_RADIUS 0x6F0034u                           /* KtFloat */
#define KI_CONTROL_OPENGL_AO_DISPLAY 0x6F0035u                          /* KtEnum */
#define KI_CONTROL_OPENGL_AO_CONTRAST 0x6F0036u                         /* KtFloat */
#define KI_CONTROL_OPENGL_AO_QUALITY 0x6F0037u                          /* KtEnum */
#define KI_CONTROL_OPENGL_AO_BLUR_RADIUS 0x6F0038u                      /* KtFloat */
#define KI_CONTROL_OPENGL_FACET_REFINEMENTS 0x6F0039u                   /* KtBoolean */
#define KI_CONTROL_OPENGL_ENVIRONMENT_LIGHT_QUALITY 0x6F003Au           /* KtNat32 */
#define KI_CONTROL_OPENGL_ENVIRONMENT_LIGHT_MAX_ANGLE 0x6F003Bu         /* KtFloat */
#define KI_CONTROL_OPENGL_ENVIRONMENT_LIGHT_INTENSITY 0x6F003Cu         /* KtFloat */
#define KI_CONTROL_OPENGL_PROGRAM_ATTRIBUTE_OPTION 0x6F003Du            /* KtBoolean */
#define KI_CONTROL_OPENGL_ALWAYS_TEXTURE_COORDINATES 0x6F003Eu          /* KtBoolean */
#define KI_CONTROL_OPENGL_AO_SMALL_PIECES 0x6F003Fu                     /* KtBoolean */
#define KI_CONTROL_OPENGL_AO_TILE_BORDER 0x6F0040u                      /* KtFloat */
#define KI_CONTROL_OPENGL_AO_BLUR_RADIUS_MODE 0x6F0041u                 /* KtEnum */
#define KI_CONTROL_OPENGL_STEREO_EYE 0x6F0042u                          /* KtEnum */
#define KI_CONTROL_OPENGL_STEREO_DISTANCE_FACTOR 0x6F0043u              /* KtDouble (4) */
#define KI_CONTROL_OPENGL_STEREO_3D_FACTOR 0x6F0044u                    /* KtDouble */
#define KI_CONTROL_OPENGL_VIEWPORT_X 0x6F0400u                          /* KtInt32 (1) */
#define KI_CONTROL_OPENGL_VIEWPORT_Y 0x6F0401u                          /* KtInt32 */
#define KI_CONTROL_OPENGL_SOURCE_OBFUSCATION 0x6F0402u                  /* KtBitfield */
#define KI_CONTROL_OPENGL_WRAPPED_TEXTURE_SCALE 0x6F0403u               /* KtFloat */
#define KI_CONTROL_OPENGL_DEBUG 0x6F0404u                               /* KtBoolean */
#define KI_CONTROL_OPENGL_DEBUG_FILE_PREFIX 0x6F0405u                   /* KtString */
#define KI_CONTROL_OPENGL_SPARE_FLOAT 0x6F0407u                         /* KtFloat */
#define KI_CONTROL_OPENGL_OVERLAY_OPTION 0x6F0408u                      /* KtBoolean */
#define KI_CONTROL_OPENGL_POLYGON_OFFSET 0x6F0409u                      /* KtEnum */
#define KI_CONTROL_OPENGL_PROGRAM_LIBRARIES 0x6F040Au                   /* KtBoolean */
#define KI_CONTROL_OPENGL_GLSL_COMPILE_OPTION 0x6F040Bu                 /* KtBoolean */
#define KI_CONTROL_OPENGL_MATERIAL_REUSE 0x6F040Cu                      /* KtBoolean */
#define KI_CONTROL_OPENGL_REFLECT_BACKGROUND 0x6F040Du                  /* KtBoolean */
#define KI_CONTROL_OPENGL_TONE_OPTION 0x6F040Eu                         /* KtBoolean */
#define KI_CONTROL_OPENGL_PROGRAM_VALIDITY_OPTION 0x6F040Fu             /* KtBoolean */
#define KI_CONTROL_OPENGL_AO_CUSTOM_STEPS 0x6F0410u                     /* KtNat32 */
#define KI_CONTROL_OPENGL_AO_CUSTOM_DIRECTIONS 0x6F0411u                /* KtNat32 */
#define KI_CONTROL_OPENGL_AO_ANGLE_BIAS 0x6F0412u                       /* KtFloat */
#define KI_CONTROL_OPENGL_AO_ATTENUATION 0x6F0413u                      /* KtFloat */
#define KI_CONTROL_OPENGL_AO_BLUR_SHARPNESS 0x6F0414u                   /* KtFloat */
#define KI_CONTROL_OPENGL_AO_LIGHT_COLOUR 0x6F0415u                     /* KtColour */
#define KI_CONTROL_OPENGL_AO_LIGHT_INTENSITY 0x6F0416u                  /* KtFloat */
#define KI_CONTROL_OPENGL_AO_DEPTH_BIAS 0x6F0417u                       /* KtFloat */
#define KI_CONTROL_OPENGL_AO_POWER_OF_TWO 0x6F0418u                     /* KtBoolean */
#define KI_CONTROL_OPENGL_AO_CUSTOM_RESOLUTION_SHIFT 0x6F0419u          /* KtInt32 */
#define KI_CONTROL_OPENGL_SHADOW_CASTERS_ONLY_OPTION 0x6F041Au          /* KtBoolean */
#define KI_CONTROL_OPENGL_DISABLE_PROGRAMS 0x6F041Bu                    /* KtBoolean */
#define KI_CONTROL_OPENGL_AO_CUSTOM_TOLERANCE_TEST 0x6F041Cu            /* KtBoolean */
#define KI_CONTROL_OPENGL_AO_TOLERANCE_ANGLE 0x6F041Du                  /* KtFloat */
#define KI_CONTROL_OPENGL_AO_CUSTOM_TILE_LEVEL 0x6F041Eu                /* KtNat32 */
#define KI_CONTROL_OPENGL_TRIANGLE_MESHES 0x6F041Fu                     /* KtBoolean */
#define KI_CONTROL_OPENGL_STEREO_CONVERGENCE_DISTANCE 0x6F0421u         /* KtDouble */
#define KI_CONTROL_OPENGL_STEREO_EYE_SEPARATION 0x6F0422u               /* KtDouble */

/* Draw buffers of KiOpenGLSetDrawBuffer (3 to 6 the stereo buffers). */
#define KI_OPENGL_DRAW_BACK 0u
#define KI_OPENGL_DRAW_FRONT 1u

/* Light-invalidate codes of KiOpenGLShaderInvalidate. */
#define KI_OPENGL_LIGHT_MOVED 1u
#define KI_OPENGL_LIGHT_UPDATED 3u
#define KI_OPENGL_LIGHT_SHADOW_INVALID 4u

#ifdef __cplusplus
static_assert(KI_ID_MODULE(KI_CALL_BACK_OPENGL_INITIALISE) == KI_MODULE_REALTIME, "OpenGL renderer ids");
#endif

#endif
