/*
** Ids owned by the Cobalt library support module (module 76, "kishcob"):
** the call-back numbers of its functions (get only) and the free lists of
** its records. Stable numbers: other modules and
** archives address them by value. Constants only; compiles alone as C.
*/
#ifndef KI_COBALT_IDS_H
#define KI_COBALT_IDS_H

#include "ki/ids.h"

/* What a loaded goniometric light instance asks of the real-time renderer
   (default-flags word 7). */
#define KI_COBALT_GONIO_LOADED_FLAGS 0x20d0003u
/* What the environment light's instance asks of the real-time renderer (default-flags word 7, ORed in by its load). */
#define KI_COBALT_ENVIRONMENT_LOADED_FLAGS 0x120d0002u
/* What loaded "leather" and "local leather" instances ask of it. */
#define KI_COBALT_LEATHER_LOADED_FLAGS 0x40000003u
#define KI_COBALT_LOCAL_LEATHER_LOADED_FLAGS 0x40000006u
#define KI_COBALT_WRAPPED_LEATHER_LOADED_FLAGS 0x40006602u /* "N", (s, t), "dPds", "dPdt" */
/* ... and loaded Cobalt surfaces: "car paint", "multilayer paint" (its
   0x40000000 sets the text aside under one of the renderer's options),
   "radiosity stepped false", "surface evaluation" and "glow". */
#define KI_COBALT_CAR_PAINT_LOADED_FLAGS 0x10F0026u
#define KI_COBALT_MULTILAYER_LOADED_FLAGS 0x418F8023u
#define KI_COBALT_STEPPED_FALSE_LOADED_FLAGS 0x40020u
#define KI_COBALT_ZEBRA_LOADED_FLAGS 0x10023u
#define KI_COBALT_GLOW_LOADED_FLAGS 0x10046u
#define KI_COBALT_PAVING_LOADED_FLAGS 0x10026u /* "N", "P", "Co" and "UnitI" */
#define KI_COBALT_ROOF_SHINGLES_LOADED_FLAGS 0x6602u /* "N", (s, t), "dPds", "dPdt"; ORed in */
/* The capability of a colour that paints over the colour it arrives with
   ("Ci"): "wrapped paint splat", the layers "layered" accepts. */
#define KI_COBALT_CAPABILITY_OVERPAINT 226u
/* The bits "lighting components" allows in each of its versions. */
#define KI_COBALT_COMPONENTS_MASK_7_6 0x1000Au
#define KI_COBALT_COMPONENTS_MASK_7_8 0x1007Au
#define KI_COBALT_COMPONENTS_MASK_7_9 0x1027Au

/* Call-back numbers (KiCallBackGet); each answers the function named. */
#define KI_CALL_BACK_EMISSION_SET_CREATE 0x4C000Bu  /* KiEmissionSetCreate */
#define KI_CALL_BACK_EMISSION_SET_DESTROY 0x4C000Cu /* KiEmissionSetDestroy */
#define KI_CALL_BACK_EMISSION_SET_COPY 0x4C0011u    /* KiEmissionSetCopy */
#define KI_CALL_BACK_EMISSION_SET_ENQUIRE 0x4C0012u /* KiEmissionSetEnquire */
#define KI_CALL_BACK_LIGHT_AREA_RENDER_DATA_GET_ARG 0x4C043Du /* KiLightAreaRenderDataGetArg */
/* The sky light's functions (ki/cobalt_sky.h). */
#define KI_CALL_BACK_LIGHT_SKY_REFINE_SOLUTION 0x4C0423u      /* KiLightSkyRefineSolution */
#define KI_CALL_BACK_LIGHT_SKY_SAMPLES_INITIALISE 0x4C0424u   /* KiLightSkySamplesInitialise */
#define KI_CALL_BACK_SKY_RADIANCE 0x4C0425u                   /* KiSkyRadiance */
#define KI_CALL_BACK_LIGHT_SKY_EVALUATE_POWER 0x4C0426u       /* KiLightSkyEvaluatePower */
#define KI_CALL_BACK_LIGHT_SKY_RENDER_DATA_DESTROY 0x4C0427u  /* KiLightSkyRenderDataDestroy */
#define KI_CALL_BACK_LIGHT_SKY_RENDER_DATA_CREATE 0x4C0428u   /* KiLightSkyRenderDataCreate */
#define KI_CALL_BACK_LIGHT_SKY_RENDER_DATA_PRERENDER 0x4C0429u /* KiLightSkyRenderDataPrerender */
#define KI_CALL_BACK_LIGHT_SKY_RENDER_DATA_SET_ARG 0x4C042Au  /* KiLightSkyRenderDataSetArg */
#define KI_CALL_BACK_LIGHT_SKY_APPEARANCE 0x4C044Bu           /* KiLightSkyAppearance */
/* The line-goniometric light's functions (ki/cobalt_calls.h). */
#define KI_CALL_BACK_LIGHT_LINE_GONIO_REFINE_SOLUTION 0x4C041Bu    /* KiLightLineGonioRefineSolution */
#define KI_CALL_BACK_LIGHT_LINE_GONIO_SAMPLES_INITIALISE 0x4C041Cu /* KiLightLineGonioSamplesInitialise */
#define KI_CALL_BACK_LIGHT_LINE_GONIO_PRERENDER 0x4C041Du          /* KiLightLineGonioRenderDataPrerender */
#define KI_CALL_BACK_LIGHT_LINE_GONIO_SHADOW_MAP_CREATE 0x4C041Eu  /* KiLightLineGonioShadowMapCreate */
#define KI_CALL_BACK_LIGHT_LINE_GONIO_RENDER_DATA_DESTROY 0x4C041Fu /* KiLightLineGonioRenderDataDestroy */
#define KI_CALL_BACK_LINE_GONIO_VALIDATE_PRIMITIVE 0x4C0420u       /* KiLineGonioValidatePrimitive */
#define KI_CALL_BACK_LIGHT_LINE_GONIO_RENDER_DATA_SET_ARG 0x4C0421u /* KiLightLineGonioRenderDataSetArg */
#define KI_CALL_BACK_LIGHT_LINE_GONIO_RENDER_DATA_CREATE 0x4C0422u /* KiLightLineGonioRenderDataCreate */
/* The area-sky and area-goniometric lights' functions (ki/cobalt_calls.h). */
#define KI_CALL_BACK_LIGHT_AREA_SKY_SAMPLES_INITIALISE 0x4C042Bu  /* KiLightAreaSkySamplesInitialise */
#define KI_CALL_BACK_LIGHT_AREA_SKY_EVALUATE_POWER 0x4C042Cu      /* KiLightAreaSkyEvaluatePower */
#define KI_CALL_BACK_LIGHT_AREA_SKY_DESTROY_SHADOW 0x4C042Du      /* KiLightAreaSkyDestroyShadow */
#define KI_CALL_BACK_LIGHT_AREA_SKY_CREATE_SHADOW 0x4C042Eu       /* KiLightAreaSkyCreateShadow */
#define KI_CALL_BACK_LIGHT_AREA_SKY_TYPE_DATA_DESTROY 0x4C042Fu   /* KiLightAreaSkyTypeDataDestroy */
#define KI_CALL_BACK_LIGHT_AREA_SKY_TYPE_DATA_CREATE 0x4C0430u    /* KiLightAreaSkyTypeDataCreate */
#define KI_CALL_BACK_LIGHT_AREA_SKY_GET_PRIMITIVE 0x4C0431u       /* KiLightAreaSkyGetPrimitive */
#define KI_CALL_BACK_LIGHT_AREA_GONIO_SAMPLES_INITIALISE 0x4C0432u /* KiLightAreaGonioSamplesInitialise */
#define KI_CALL_BACK_LIGHT_AREA_GONIO_DESTROY_SHADOW 0x4C0433u    /* KiLightAreaGonioDestroyShadow */
#define KI_CALL_BACK_LIGHT_AREA_GONIO_CREATE_SHADOW 0x4C0434u     /* KiLightAreaGonioCreateShadow */
#define KI_CALL_BACK_LIGHT_AREA_GONIO_TYPE_DATA_DESTROY 0x4C0435u /* KiLightAreaGonioTypeDataDestroy */
#define KI_CALL_BACK_LIGHT_AREA_GONIO_TYPE_DATA_CREATE 0x4C0436u  /* KiLightAreaGonioTypeDataCreate */
#define KI_CALL_BACK_LIGHT_AREA_GONIO_GET_PRIMITIVE 0x4C0437u     /* KiLightAreaGonioGetPrimitive */
#define KI_CALL_BACK_LIGHT_AREA_GONIO_BIND_PARAMETERS 0x4C0438u   /* KiLightAreaGonioBindParameters */
#define KI_CALL_BACK_LIGHT_AREA_GONIO_PRERENDER 0x4C0439u         /* KiLightAreaGonioRenderDataPrerender */
/* The anisotropic reflection terms (ki/cobalt_aniso.h). */
#define KI_CALL_BACK_ANISOTROPIC_TERM_UNIFORMS 0x4C0444u  /* KiAnisotropicTermUniforms */
#define KI_CALL_BACK_ANISOTROPIC_SPECULAR_TERM 0x4C0445u  /* KiAnisotropicSpecularTerm */
#define KI_CALL_BACK_ANISOTROPIC_DIFFUSE_TERM 0x4C0446u   /* KiAnisotropicDiffuseTerm */

/* Free lists: emission-set records, the area light's vertex samples,
   patch samples, polygons and quadtree nodes, the line-goniometric light's
   end points, intervals, links and nodes, the sky light's samples and
   nodes (0x4C0006 is not used). */
#define KI_FREE_LIST_EMISSION_SET 0x4C0001u
#define KI_FREE_LIST_AREA_VERTEX_SAMPLE 0x4C0002u
#define KI_FREE_LIST_AREA_SAMPLE 0x4C0003u
#define KI_FREE_LIST_AREA_POLYGON 0x4C0004u
#define KI_FREE_LIST_AREA_QUAD_NODE 0x4C0005u
#define KI_FREE_LIST_LINE_GONIO_END_POINT 0x4C0007u
#define KI_FREE_LIST_LINE_GONIO_INTERVAL 0x4C0008u
#define KI_FREE_LIST_LINE_GONIO_LINK 0x4C0009u
#define KI_FREE_LIST_LINE_GONIO_NODE 0x4C000Au
#define KI_FREE_LIST_SKY_SAMPLE 0x4C000Bu
#define KI_FREE_LIST_SKY_NODE 0x4C000Cu

/* The final-gather interface (ki/cobalt_calls.h): KiFinalGatherBegin
   (owner, class id, out run) -> status, KiFinalGatherEnd (run) -> status,
   KiFinalGatherIrradiance (run, KtPoint, KtVector direction, out KtColour,
   out word) -> status, and the rest as named. */
#define KI_CALL_BACK_COBALT_FINAL_GATHER 0x4C0001u
#define KI_CALL_BACK_COBALT_FINAL_GATHER_END 0x4C0002u
#define KI_CALL_BACK_COBALT_FINAL_GATHER_IRRADIANCE 0x4C0003u
#define KI_CALL_BACK_COBALT_FINAL_GATHER_SAMPLES 0x4C0004u         /* KiFinalGatherSamples */
#define KI_CALL_BACK_COBALT_FINAL_GATHER_SET_ARG 0x4C0005u         /* KiFinalGatherDataSetArg */
#define KI_CALL_BACK_COBALT_FINAL_GATHER_GET_ARG 0x4C0006u         /* KiFinalGatherDataGetArg */
#define KI_CALL_BACK_COBALT_FINAL_GATHER_CLASS_CREATE 0x4C0007u    /* KiFinalGatherClassCreate */
#define KI_CALL_BACK_COBALT_FINAL_GATHER_CLASS_DESTROY 0x4C0008u   /* KiFinalGatherClassDestroy */
#define KI_CALL_BACK_COBALT_FINAL_GATHER_CLASS_SET_CB 0x4C0009u    /* KiFinalGatherClassSetCallBack */
#define KI_CALL_BACK_COBALT_FINAL_GATHER_CLASS_GET_CB 0x4C000Au    /* KiFinalGatherClassGetCallBack */
/* Free lists of the final-gather classes and runs. */
#define KI_FREE_LIST_FINAL_GATHER_CLASS 0x4C000Du
#define KI_FREE_LIST_FINAL_GATHER_RUN 0x4C000Eu
/* The area light's quadtree light samples (shared by the render threads). */
#define KI_FREE_LIST_AREA_LIGHT_SAMPLE 0x4C000Fu
/* Call-back kinds of a final-gather class (KiFinalGatherCallBack). */
#define KI_FINAL_GATHER_CB_BEGIN 0u
#define KI_FINAL_GATHER_CB_END 1u
#define KI_FINAL_GATHER_CB_SET_ARG 2u
#define KI_FINAL_GATHER_CB_GET_ARG 3u
#define KI_FINAL_GATHER_CB_SAMPLES 4u
#define KI_FINAL_GATHER_CB_IRRADIANCE 5u
/* Argument numbers the interface keeps itself; others go to the class. */
#define KI_FINAL_GATHER_ARG_OWNER 0u
#define KI_FINAL_GATHER_ARG_USER_DATA 1u
#define KI_FINAL_GATHER_ARG_FLAGS 6u
/* The final-gather class a probe of a radiosity solution gathers with. */
#define KI_FINAL_GATHER_CLASS_RADIOSITY 1u
/* The seed every population of a base environment light starts the module generator from. */
#define KI_BASE_ENVIRONMENT_SEED 0x12345678

#ifdef __cplusplus
static_assert(KI_CALL_BACK_EMISSION_SET_CREATE == KI_ID(KI_MODULE_COBALT, 0x0B), "emission-set call-backs");
static_assert(KI_CALL_BACK_LIGHT_AREA_RENDER_DATA_GET_ARG == KI_ID(KI_MODULE_COBALT, 0x43D), "area-light call-backs");
#endif

#endif
