/*
** Ids owned by the shading module (module 5, "kishader"): its controls,
** call-back slots and the runs of its public functions by number, its
** execute id, free lists, events and statuses, and the shader classes,
** which are numbered in this module's range. Stable numbers: archives,
** plug-ins and bytecode address them by value. Constants only; compiles
** alone as C.
*/
#ifndef KI_SHADING_IDS_H
#define KI_SHADING_IDS_H

#include "ki/ids.h"

/* ---- Controls (KiControlGet/KiControlSet); type and default ---- */

#define KI_CONTROL_SHADING_DEFAULT_COLOUR             0x50001u /* string: prototype name of the default material's colour shader */
#define KI_CONTROL_SHADING_DEFAULT_REFLECTANCE        0x50002u /* string: ... its reflectance shader */
#define KI_CONTROL_SHADING_DEFAULT_DISPLACEMENT       0x50003u /* string: ... its displacement shader */
#define KI_CONTROL_SHADING_DEFAULT_TRANSPARENCY       0x50004u /* string: ... its transparency shader */
#define KI_CONTROL_SHADING_SHADOWS                    0x50005u /* KtBoolean, default 1 */
#define KI_CONTROL_SHADING_RAY_TRACE_SUPPORT          0x50006u /* KtBoolean, default 1: shading may connect the ray tracer */
#define KI_CONTROL_SHADING_TRANSPARENT_SHADOW         0x50007u /* bit field, default 0 */
#define KI_CONTROL_SHADING_CLAMP_VERTEX_SHADE         0x50008u /* KtBoolean, default 1 */
#define KI_CONTROL_SHADING_NOISE_METHOD               0x50009u /* enumeration 0 classic, 1 Perlin, 2 sparse convolution */
#define KI_CONTROL_SHADING_NOISE_IMPULSES             0x5000Au /* nat32 at most 1000, default 1 */
#define KI_CONTROL_SHADING_CLAMP_VERTEX_MAX           0x5000Eu /* double, default 1.0 */
#define KI_CONTROL_SHADING_BACKGROUND_SCALE           0x5000Fu /* double, default 1.0 */
#define KI_CONTROL_SHADING_FOREGROUND_SCALE           0x50010u /* double, default 1.0 */
#define KI_CONTROL_SHADING_TONE_BACKGROUND            0x50011u /* enumeration, default 2 */
#define KI_CONTROL_SHADING_TONE_FOREGROUND            0x50012u /* enumeration, default 2 */
#define KI_CONTROL_SHADING_PIXEL_PRIMITIVE_QUERIES    0x50013u /* KtBoolean, default 1 */
#define KI_CONTROL_SHADING_SCAN_SAMPLE_METHOD         0x50014u /* enumeration, default 2 */
#define KI_CONTROL_SHADING_WRAPPED_SOFTNESS           0x50015u /* float, default 1.0; negative values store 0 */
#define KI_CONTROL_SHADING_SOLID_INSIDE_TEST          0x50016u /* enumeration, default 0; read back as 0 or 1 */
#define KI_CONTROL_SHADING_TEXTURE_PATH               0x50017u /* string, default null; copied */
#define KI_CONTROL_SHADING_TEXTURE_PATH_2             0x50018u /* string, default null; copied */
#define KI_CONTROL_SHADING_AUTO_SATURATION            0x50019u /* KtBoolean, default 1 */
#define KI_CONTROL_SHADING_SATURATION_VALUE           0x5001Au /* colour, default 1, 1, 1 */
#define KI_CONTROL_SHADING_WRAPPED_QUALITY            0x5001Bu /* enumeration, kept in the anti-aliasing set */
#define KI_CONTROL_SHADING_AA_MODE                    0x5001Cu /* bit field, default 0xF7F */
#define KI_CONTROL_SHADING_DETACH_TEXTURES            0x50020u /* KtBoolean, default 0 */
#define KI_CONTROL_SHADING_PIPELINE                   0x50023u /* a shader of class KI_SHADER_CLASS_PIPELINE, or null */
#define KI_CONTROL_SHADING_VERTEX_PIPELINE            0x50024u /* a shader of class KI_SHADER_CLASS_VERTEX, or null */
#define KI_CONTROL_SHADING_TONE_IGNORE_SUB_IMAGES     0x50025u /* KtBoolean, type-tested */
#define KI_CONTROL_SHADING_REFLECTANCE_ADDITION       0x50026u /* colour, type-tested; components below 0 store 0 */
#define KI_CONTROL_SHADING_SAT_TILE_ALL               0x50027u /* KtBoolean, default 0 */
#define KI_CONTROL_SHADING_SAT_FLOAT_KIND             0x50028u /* KtBoolean, default 0 */
#define KI_CONTROL_SHADING_SAT_TILE_ABOVE_8BIT        0x50029u /* nat32, default 4096 */
#define KI_CONTROL_SHADING_SAT_TILE_ABOVE_FLOAT       0x5002Au /* nat32, default 1024 */
#define KI_CONTROL_SHADING_SAT_TILE_SIDE_8BIT         0x5002Bu /* nat32, default 4096 */
#define KI_CONTROL_SHADING_SAT_TILE_SIDE_FLOAT_1      0x5002Cu /* nat32, default 512 */
#define KI_CONTROL_SHADING_SAT_TILE_SIDE_FLOAT_2      0x5002Du /* nat32, default 512 */
#define KI_CONTROL_SHADING_SAT_TEXTURE_OPTION         0x5002Eu /* KtBoolean, default 1 */
#define KI_CONTROL_SHADING_TEXTURE_CREATE_OPTION      0x5002Fu /* KtBoolean, default 0 */
#define KI_CONTROL_SHADING_TEXTURE_PURGE_THRESHOLD    0x50030u /* nat32, default 100 */
#define KI_CONTROL_SHADING_TEXTURE_MAX_SIDE           0x50031u /* nat32, default 16384 */
#define KI_CONTROL_SHADING_PROTRUDED_BUMP             0x50032u /* KtBoolean, default 0 */
#define KI_CONTROL_SHADING_GAMMA_ON                   0x50033u /* KtBoolean, default 0 */
#define KI_CONTROL_SHADING_GAMMA                      0x50034u /* float above 0.001, default 1.0 */
#define KI_CONTROL_SHADING_TONE_CLAMP                 0x50035u /* KtBoolean, default 0 */
#define KI_CONTROL_SHADING_BACKGROUND_TONE_MODE       0x50036u /* enumeration, default 2 */
#define KI_CONTROL_SHADING_TONE_OPTION                0x50037u /* KtBoolean, type-tested */
#define KI_CONTROL_SHADING_GLOSSY_QUALITY             0x50038u /* float, default 0.0 */
#define KI_CONTROL_SHADING_TONE_AUTO_OPTION           0x50039u /* KtBoolean, default 0 */
#define KI_CONTROL_SHADING_SHADOW_MAP_SAMPLING        0x5003Au /* float clamped into [0.000001, 1], default 0.01 */
#define KI_CONTROL_SHADING_TONE_POLYNOMIAL_OPTION     0x5003Bu /* KtBoolean, default 0 */
#define KI_CONTROL_SHADING_BUMP_DISPLACEMENT_OPTION   0x5003Cu /* KtBoolean, default 1 */
#define KI_CONTROL_SHADING_PERCEPTUAL_TONE_OPTION     0x5003Du /* KtBoolean, default 1 */
#define KI_CONTROL_SHADING_GLOSSY_OPTION              0x5003Eu /* KtBoolean, default 1 */
#define KI_CONTROL_SHADING_RAY_PATH_OPTION            0x5003Fu /* enumeration, default 0 */
#define KI_CONTROL_SHADING_SHADOW_MAP_MODE            0x50400u /* bit field, default 0 */
#define KI_CONTROL_SHADING_SHADOW_ALPHA_THRESHOLD     0x50401u /* float, default 0.3 */
#define KI_CONTROL_SHADING_LIGHT_COMPONENTS           0x50402u /* bit field, type-tested, default 0x270 */
#define KI_CONTROL_SHADING_TEXTURE_TO_IMAGE           0x50403u /* homogeneous point, default 0, 0, 0, 0 */
#define KI_CONTROL_SHADING_TEXTURE_IMAGE_SIZE         0x50404u /* nat32, default 256 */
#define KI_CONTROL_SHADING_GLOSSY_SHADOW_CATCHER      0x50405u /* KtBoolean, default 0 */
#define KI_CONTROL_SHADING_REFLECTANCE_SHADOW_OPTION  0x50406u /* KtBoolean, default 0 */
#define KI_CONTROL_SHADING_TRUSTED_TEXTURE_NAMES      0x50407u /* KtBoolean, default 0: names from data may be absolute or hold ".." */

/* ---- Call-back slots and module functions (KiCallBackGet/Set) ---- */

#define KI_CALL_BACK_SHADING_MATERIAL_GET_FILTER 0x50001u   /* get only */
#define KI_CALL_BACK_SHADING_MATERIAL_SET_FILTER 0x50002u   /* get only */
#define KI_CALL_BACK_SHADING_SHADER_GET_FILTER 0x50003u     /* get only */
#define KI_CALL_BACK_SHADING_SHADER_SET_FILTER 0x50004u     /* get only */
#define KI_CALL_BACK_SHADING_POLYGON_SETUP 0x50005u         /* settable */
#define KI_CALL_BACK_SHADING_RAY_TRACE_SHADE 0x50008u       /* settable; refilled at every ray-tracer connection */
#define KI_CALL_BACK_SHADING_NOISE1 0x50009u                /* set only */
#define KI_CALL_BACK_SHADING_NOISE2 0x5000Au                /* set only */
#define KI_CALL_BACK_SHADING_NOISE3 0x5000Bu                /* set only */
#define KI_CALL_BACK_SHADING_TURBULENCE1 0x5000Cu           /* set only */
#define KI_CALL_BACK_SHADING_TURBULENCE2 0x5000Du           /* set only */
#define KI_CALL_BACK_SHADING_TURBULENCE3 0x5000Eu           /* set only */
#define KI_CALL_BACK_SHADING_CONNECT_RAY_TRACER 0x5000Fu    /* settable */
#define KI_CALL_BACK_SHADING_EMPTY_PIXEL_SHADE 0x50010u     /* settable, never null */
#define KI_CALL_BACK_SHADING_MATERIAL_NAME 0x50011u         /* settable, default null */
#define KI_CALL_BACK_SHADING_SHADOW_REGION_SAMPLER 0x50012u /* settable */
#define KI_CALL_BACK_SHADING_TEXTURE_INFO_CREATE 0x50013u   /* get only: 0x50013-0x50018 */
#define KI_CALL_BACK_SHADING_TEXTURE_REDUCE 0x50019u        /* settable, default null */
#define KI_CALL_BACK_SHADING_TEXTURE_REDUCE_RELEASE 0x5001Au /* settable, default null */
#define KI_CALL_BACK_SHADING_ENVIRONMENT_FROM_INTERFACE 0x5001Bu /* get only: 0x5001B-0x50026 */
#define KI_CALL_BACK_SHADING_BUMP_DERIVATIVE 0x50027u       /* settable */
#define KI_CALL_BACK_SHADING_APPLY_GAMMA 0x50028u           /* get only: 0x50028-0x5002A */

/* Public functions by number (get only), in nine runs each numbered
   consecutively from its first id. */
#define KI_CALL_BACK_SHADING_RUN_1 0x50400u /* KiShadingEvalPatchColour ... (322) */
#define KI_CALL_BACK_SHADING_RUN_2 0x50545u /* KiShaderPopEnvironment ... (7) */
#define KI_CALL_BACK_SHADING_RUN_3 0x5054Du /* KiMaterialGetWrappedResolution ... (26) */
#define KI_CALL_BACK_SHADING_REQUIRES_UV_GLOBALS (KI_CALL_BACK_SHADING_RUN_3 + 15u) /* KiShadingRequiresUVGlobals */
#define KI_CALL_BACK_SHADING_PRIMITIVE_SET_TEXTURE_SPACE (KI_CALL_BACK_SHADING_RUN_1 + 88u) /* KiPrimitiveSetTextureSpace */
#define KI_CALL_BACK_SHADING_PRIMITIVE_SET_MATERIAL (KI_CALL_BACK_SHADING_RUN_1 + 90u)      /* KiPrimitiveSetMaterial */
#define KI_CALL_BACK_SHADING_RUN_4 0x50568u /* KiShadingInitLightsShadingPoint ... (72) */
#define KI_CALL_BACK_SHADING_RUN_5 0x505B1u /* KiLightGetComponents */
#define KI_CALL_BACK_SHADING_RUN_6 0x505F0u /* KiLightSetMethod ... (25) */
#define KI_CALL_BACK_SHADING_RUN_7 0x50612u /* KiLightIrradianceAtPoint ... (29) */
#define KI_CALL_BACK_SHADING_RUN_8 0x50635u /* KiShadingPluginLightListSet ... (167) */
#define KI_CALL_BACK_SHADING_RUN_9 0x50708u /* KiLightClippedSpotShadowMapCreate ... (5) */

/* A few of them by name. */
#define KI_CALL_BACK_SHADING_REFRACT 0x50485u                 /* KiRefract */
#define KI_CALL_BACK_SHADING_EXECUTE 0x50564u                 /* KiShaderExecute */
#define KI_CALL_BACK_SHADING_THREAD_INITIALISE_GLOBALS 0x506D4u /* KvThreadInitialiseShaderGlobals */
#define KI_CALL_BACK_SHADING_THREAD_TERMINATE_GLOBALS 0x506D5u  /* KvThreadTerminateShaderGlobals */
#define KI_CALL_BACK_SHADING_LIGHT_LIST_DESTROY_SHADOWS (KI_CALL_BACK_SHADING_RUN_4 + 34u) /* KiLightListDestroyShadows */
#define KI_CALL_BACK_SHADING_LIGHT_LIST_CREATE_SHADOWS (KI_CALL_BACK_SHADING_RUN_4 + 35u)  /* KiLightListCreateShadows */
#define KI_CALL_BACK_SHADING_SHADOW_MAP_GET_VALID (KI_CALL_BACK_SHADING_RUN_8 + 49u)       /* KiLightShadowMapGetValid */
#define KI_CALL_BACK_SHADING_TONE_LIST_GET (KI_CALL_BACK_SHADING_RUN_4 + 17u)     /* KiToneListGet */
#define KI_CALL_BACK_SHADING_TONE_LIST_SET (KI_CALL_BACK_SHADING_RUN_4 + 18u)     /* KiToneListSet */
#define KI_CALL_BACK_SHADING_BACKGROUND_GET (KI_CALL_BACK_SHADING_RUN_4 + 21u)    /* KiBackgroundGet */
#define KI_CALL_BACK_SHADING_BACKGROUND_SET (KI_CALL_BACK_SHADING_RUN_4 + 22u)    /* KiBackgroundSet */
#define KI_CALL_BACK_SHADING_LIGHT_DESTROY_SHADOW (KI_CALL_BACK_SHADING_RUN_4 + 36u) /* KiLightDestroyShadow */
#define KI_CALL_BACK_SHADING_LIGHT_LIST_GET (KI_CALL_BACK_SHADING_RUN_4 + 38u)     /* KiLightListGet */
#define KI_CALL_BACK_SHADING_SHADER_REFERENCE_DESTROY (KI_CALL_BACK_SHADING_RUN_4 + 44u) /* KiShaderReferenceDestroy */
#define KI_CALL_BACK_SHADING_SHADER_REFERENCE_CREATE (KI_CALL_BACK_SHADING_RUN_4 + 45u)  /* KiShaderReferenceCreate */
#define KI_CALL_BACK_SHADING_MATERIAL_RESET (KI_CALL_BACK_SHADING_RUN_4 + 62u)   /* KiMaterialReset */
#define KI_CALL_BACK_SHADING_GET_GLOBALS (KI_CALL_BACK_SHADING_RUN_4 + 68u)       /* KiShaderGetGlobals */
#define KI_CALL_BACK_SHADING_LIGHT_SET_METHOD (KI_CALL_BACK_SHADING_RUN_6 + 0u)   /* KiLightSetMethod */
#define KI_CALL_BACK_SHADING_GENERIC_LIGHT_DESTROY (KI_CALL_BACK_SHADING_RUN_8 + 74u) /* KiLightGenericLightDestroy */
#define KI_CALL_BACK_SHADING_GENERIC_LIGHT_CREATE (KI_CALL_BACK_SHADING_RUN_8 + 75u)  /* KiLightGenericLightCreate */

/* The one execute id of the module (ray-traced shadows). */
#define KI_EXECUTE_SHADING_RT_SHADOWS 0x50064u

/* Progress ids: (process << 8) | this. */
#define KI_PROGRESS_SHADING 0x50004u
#define KI_PROGRESS_SHADING_TEXTURE_NAME 0x50102u /* a texture is made: the image's name */
#define KI_PROGRESS_SHADING_TEXTURE_DONE 0x50108u /* the making ended (no value) */

/* Free lists. */
#define KI_FREE_LIST_SHADING_MATERIALS 0x50002u
#define KI_FREE_LIST_SHADING_ENVIRONMENTS 0x50004u /* environment map records */
#define KI_FREE_LIST_SHADING_TEXTURES 0x50005u /* texture records, one set for every thread */
#define KI_FREE_LIST_SHADING_GLOBALS 0x50006u /* blocks of shading globals, thread-safe */
#define KI_FREE_LIST_SHADING_CONTEXTS 0x5000Au /* shade contexts and their references, thread-safe */
#define KI_FREE_LIST_SHADING_LIGHT_CONTEXTS 0x50007u /* light contexts, one list per module context */
#define KI_FREE_LIST_SHADING_LIGHT_SAMPLES 0x50008u  /* light samples, one list per module context */
#define KI_FREE_LIST_SHADING_LIGHT_GROUPS 0x5000Cu   /* light groups the front end makes */
#define KI_FREE_LIST_SHADING_LIGHT_SOURCES 0x50016u /* light sources, thread-safe, shared by the threads */
#define KI_FREE_LIST_SHADING_LIGHT_COLLECTORS 0x50017u
#define KI_FREE_LIST_SHADING_LIGHTING_ORACLES 0x50018u
#define KI_FREE_LIST_SHADING_CONTRIBUTIONS 0x50019u
#define KI_FREE_LIST_SHADING_LIGHT_SOURCE_CONTEXTS 0x5001Au
#define KI_FREE_LIST_SHADING_LIGHT_SOURCE_REFS 0x5001Bu
#define KI_FREE_LIST_SHADING_LIGHT_COLLECTOR_REFS 0x5001Cu

/* Shading methods (KiShadingInitialiseImage). */
typedef enum KiShadingMethod {
  KI_SHADING_METHOD_NONE = 0,          /* keep the method in effect */
  KI_SHADING_METHOD_SIMPLE_COLOUR = 1,
  KI_SHADING_METHOD_PREVIEW = 2,
  KI_SHADING_METHOD_FULL = 3
} KiShadingMethod;

/* Statuses of shader execution. */
#define KI_STATUS_SHADING_VERTEX_NOT_RUN 256u /* a vertex-pipeline shader runs only per vertex */
#define KI_STATUS_SHADING_NO_SETUP_RECORD 0x40000022u /* a reduced resolution asked without an auto-set-up record */
#define KI_STATUS_SHADING_NO_SATURATION 0x20000002u   /* the scene gave no saturation value to guess from */
/* Patterns: a missing instance, an unknown kind, a refused value (KI_FAILED misses it: compare with 0). */
#define KI_STATUS_PATTERN_REFUSED 2u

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

/* ---- Model states ---- */

/* Callback kinds of a model state, class or object table. */
#define KI_MODEL_STATE_CALL_BACK_STORE 0x50000u
#define KI_MODEL_STATE_CALL_BACK_UPDATE 0x50001u
#define KI_MODEL_STATE_CALL_BACK_ENQUIRE 0x50002u
#define KI_MODEL_STATE_CALL_BACK_COMPARE 0x50003u
#define KI_MODEL_STATE_CALL_BACK_DESTROY 0x50004u

/* Store kinds: everything, or the classes of a bit-field mask given as data. */
#define KI_MODEL_STATE_STORE_ALL 0x50000u
#define KI_MODEL_STATE_STORE_SELECTED 0x50001u

/* Statuses of a model state, class instance or object. */
#define KI_MODEL_STATE_CREATED 0x50001u
#define KI_MODEL_STATE_STORED 0x50002u
#define KI_MODEL_STATE_FAILED 0x50003u

/* Compare answers (enumeration results). */
#define KI_MODEL_STATE_SAME 0x50000u
#define KI_MODEL_STATE_DIFFERENT 0x50001u
#define KI_MODEL_STATE_UNDECIDED 0x50005u
#define KI_MODEL_STATE_LIST_END 0x50000u   /* ends an id list */

/* Compare requests. */
#define KI_MODEL_STATE_REQUEST_FULL 0x50000u
#define KI_MODEL_STATE_REQUEST_ADDED 0x50001u
#define KI_MODEL_STATE_REQUEST_REMOVED 0x50002u
#define KI_MODEL_STATE_REQUEST_CHANGED 0x50003u
#define KI_MODEL_STATE_REQUEST_STRUCTURE 0x50004u
#define KI_MODEL_STATE_REQUEST_COMMON 0x50005u
#define KI_MODEL_STATE_REQUEST_PART_MASK 0x50087u
#define KI_MODEL_STATE_REQUEST_CLASSES_RIGHT 0x50088u
#define KI_MODEL_STATE_REQUEST_CLASSES_LEFT 0x50089u
#define KI_MODEL_STATE_REQUEST_CLASSES_CHANGED 0x5008Au
#define KI_MODEL_STATE_REQUEST_CLASSES_LEFT_CHANGED 0x5008Bu
#define KI_MODEL_STATE_REQUEST_RAYS_RIGHT 0x5008Cu
#define KI_MODEL_STATE_REQUEST_RAYS_LEFT 0x5008Du
#define KI_MODEL_STATE_REQUEST_RAYS_CHANGED 0x5008Eu
#define KI_MODEL_STATE_REQUEST_RAYS_LEFT_CHANGED 0x5008Fu
#define KI_MODEL_STATE_REQUEST_GEOMETRY_MASK 0x50090u

/* Built-in classes (KiModelStateClassId). */
#define KI_MODEL_STATE_CLASS_MATERIAL 0x50001u
#define KI_MODEL_STATE_CLASS_GEOMETRY 0x50002u
#define KI_MODEL_STATE_CLASS_TONE 0x50003u
#define KI_MODEL_STATE_CLASS_LIGHT 0x50004u
#define KI_MODEL_STATE_CLASS_LIGHT_GROUP 0x50005u
#define KI_MODEL_STATE_CLASS_VIEW 0x50006u
#define KI_MODEL_STATE_CLASS_FOREGROUND 0x50007u
#define KI_MODEL_STATE_CLASS_BACKGROUND 0x50008u
#define KI_MODEL_STATE_CLASS_CONTROL 0x50009u
#define KI_MODEL_STATE_CLASS_TEXTURE_SPACE 0x5000Au

/* Store mask bits (KiModelStateStoreMask). */
#define KI_MODEL_STATE_STORE_VIEW 0x1u
#define KI_MODEL_STATE_STORE_MATERIAL 0x8u
#define KI_MODEL_STATE_STORE_LIGHT 0x10u
#define KI_MODEL_STATE_STORE_GEOMETRY 0x20u
#define KI_MODEL_STATE_STORE_TONE 0x40u
#define KI_MODEL_STATE_STORE_LIGHT_GROUP 0x80u
#define KI_MODEL_STATE_STORE_CONTROL 0x100u
#define KI_MODEL_STATE_STORE_TEXTURE_SPACE 0x200u

/* Geometry compare mask (request KI_MODEL_STATE_REQUEST_GEOMETRY_MASK). */
#define KI_MODEL_STATE_GEOMETRY_MATERIAL 0x1u
#define KI_MODEL_STATE_GEOMETRY_TEXTURE_SPACE 0x2u
#define KI_MODEL_STATE_GEOMETRY_TRANSFORM 0x4u
#define KI_MODEL_STATE_GEOMETRY_ALL 31u

/* Material parts (KiMaterialPartBit). */
#define KI_MATERIAL_PART_TRANSPARENCY 0x1u
#define KI_MATERIAL_PART_DISPLACEMENT 0x2u
#define KI_MATERIAL_PART_COLOUR 0x4u
#define KI_MATERIAL_PART_TEXTURE_SPACE 0x8u
#define KI_MATERIAL_PART_REFLECTANCE 0x10u
#define KI_MATERIAL_PART_ALL 31u

/* Free lists of the model state. */
#define KI_FREE_LIST_MODEL_STATE_CONTROL 0x5000Du
#define KI_FREE_LIST_MODEL_STATE_LIGHT_GROUP 0x5000Eu
#define KI_FREE_LIST_MODEL_STATE_SHADER_COPY 0x5000Fu
#define KI_FREE_LIST_MODEL_STATE_MATERIAL 0x50010u
#define KI_FREE_LIST_MODEL_STATE_MATERIAL_RECORD 0x50011u
#define KI_FREE_LIST_MODEL_STATE_GEOMETRY 0x50012u
#define KI_FREE_LIST_MODEL_STATE_TEXTURE_SPACE 0x50014u
#define KI_FREE_LIST_MODEL_STATE_TEXTURE_SPACE_RECORD 0x50015u

/* Statuses of the model state. */
#define KI_STATUS_MODEL_STATE_UNSUPPORTED 256u          /* unknown callback kind or request, class removal */
#define KI_STATUS_MODEL_STATE_NOT_FOUND 0x28000000u     /* no such class, object or callback */
#define KI_STATUS_MODEL_STATE_INTERRUPTED 64u           /* the shading module's interrupt check fired */
#define KI_STATUS_MODEL_STATE_NO_OBJECT 0x40000022u     /* an object or method could not be had */

/* Diagnostics the wood shaders raise (warnings, KI_STATUS_BAD_ARGUMENT, no
   arguments); the argument keeps its value and the slot its fall-back. */
#define KI_DIAG_SHADING_GROOVE_WIDTH 1033     /* groove width negative or over half the smaller plank size */
#define KI_DIAG_SHADING_PLANK_LAYOUT 1035     /* the plank layout's texture space refused its reset */
#define KI_DIAG_SHADING_RING_FUZZ 1036        /* a ring fuzz outside 0 to 1, or the ring over one period */
#define KI_DIAG_SHADING_GNARL 1037            /* gnarl below 0 */
#define KI_DIAG_SHADING_GRAIN_SCALE 1038      /* grain scale too small */
#define KI_DIAG_SHADING_GRAIN 1039            /* grain or ring fuzz grain below 0 */
#define KI_DIAG_SHADING_RING_WIDTH 1040       /* ring width outside 0 to 1 */
#define KI_DIAG_SHADING_WOOD_RESET 1041       /* the wood pattern refused its reset */
#define KI_DIAG_SHADING_TRUNK_DIRECTION 1042  /* trunk direction shorter than 0.001 */
#define KI_DIAG_SHADING_WOOD_SCALE 1043       /* scale below 1e-6 */

#ifdef __cplusplus
static_assert(KI_SHADER_CLASS_COLOUR == KI_ID(KI_MODULE_SHADING, 1), "shader classes are numbered in module 5");

/* The names users see for the bits of KI_CONTROL_SHADING_AA_MODE, bit 0
   first, as every render style's features bitfield lists them. */
inline constexpr const char *kKiShadingAAModeBitNames[] = {"Use SAT",
                                                           "ST area image eye",
                                                           "ST area image secondary",
                                                           "ST area analytic eye",
                                                           "ST area analytic secondary",
                                                           "PP analytic eye",
                                                           "PP analytic secondary",
                                                           "ST area image shadow",
                                                           "ST area analytic shadow",
                                                           "PP analytic shadow",
                                                           "Off render"};
#endif

#endif
