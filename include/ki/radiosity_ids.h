/*
** Ids of the radiosity module (6, "kiradios"), which other modules reach
** late-bound: while it is absent its call-backs are null, its controls
** unreadable and its executes refused. Constants only; compiles alone as C.
*/
#ifndef KI_RADIOSITY_IDS_H
#define KI_RADIOSITY_IDS_H

#include "ki/ids.h"

/* Call-backs (KiCallBackGet). */
#define KI_CALL_BACK_RADIOSITY_GET_SOLUTION 0x60001u       /* KiRadiosityGetSolution: () -> primitive list */
#define KI_CALL_BACK_RADIOSITY_REFINEMENT_CREATE 0x60002u  /* KiRadiosityRefinementCreate: () -> refinement */
#define KI_CALL_BACK_RADIOSITY_REFINEMENT_COPY 0x60003u    /* KiRadiosityRefinementCopy: (refinement) -> refinement */
#define KI_CALL_BACK_RADIOSITY_REFINEMENT_DESTROY 0x60004u /* KiRadiosityRefinementDestroy: (refinement) -> status */
#define KI_CALL_BACK_RADIOSITY_REFINEMENT_SET 0x60005u     /* KiRadiosityRefinementSetCriterion: (r, n, cell) */
#define KI_CALL_BACK_RADIOSITY_REFINEMENT_GET 0x60006u     /* KiRadiosityRefinementGetCriterion: (r, n, out) */
#define KI_CALL_BACK_RADIOSITY_REFINEMENT_UNSET 0x60007u   /* KiRadiosityRefinementUnSetCriterion: (r, n) */
#define KI_CALL_BACK_RADIOSITY_REFINEMENT_STATE 0x60008u   /* KiRadiosityRefinementCriterionState: (r, n) -> 1 set */
#define KI_CALL_BACK_RADIOSITY_PRIMITIVE_SET_REFINEMENT 0x60009u /* KiPrimitiveSetRadiosityRefinement */
#define KI_CALL_BACK_RADIOSITY_PRIMITIVE_GET_REFINEMENT 0x6000Au /* KiPrimitiveGetRadiosityRefinement */
#define KI_CALL_BACK_RADIOSITY_SAVE 0x6000Bu               /* KiRadiositySave: () -> status, through the mesh writer */
#define KI_CALL_BACK_RADIOSITY_RESTORE 0x6000Cu            /* KiRadiosityRestore: () -> status, through the mesh reader */
#define KI_CALL_BACK_RADIOSITY_REFINEMENT_DEBUG 0x6000Du   /* KiRadiosityRefinementDebug: (refinement) */
#define KI_CALL_BACK_RADIOSITY_FROM_INTERFACE 0x6001Eu     /* KvRadiosityRefinementFromInterface */
#define KI_CALL_BACK_RADIOSITY_TO_INTERFACE 0x6001Fu       /* KvInterfaceFromRadiosityRefinement: (r, shader) */
#define KI_CALL_BACK_RADIOSITY_HAS_SOLUTION 0x60020u       /* KvRadiosityHasSolution: () -> non-zero with one */
#define KI_CALL_BACK_RADIOSITY_INTERRUPTION_PROGRESS 0x60021u /* KvRadiosityInterruptionProgressGet: () -> double */

/* Executes (KiExecute). A run the interrupt check stops answers 64. */
#define KI_EXECUTE_RADIOSITY_PRE_HYBRID 0x60001u     /* the pass before a hybrid step */
#define KI_EXECUTE_RADIOSITY_PRIMARY 0x60002u        /* shoot the primary sources */
#define KI_EXECUTE_RADIOSITY_RESET 0x60003u          /* forget the solution */
#define KI_EXECUTE_RADIOSITY_INITIAL_MESH 0x60005u   /* initial meshing */
#define KI_EXECUTE_RADIOSITY_SECONDARY 0x60007u      /* secondary convergence */
#define KI_EXECUTE_RADIOSITY_REMOVE_DIRECT 0x6000Au  /* take the direct light out of the solution */
#define KI_EXECUTE_RADIOSITY_REPLACE_DIRECT 0x6000Bu /* put it back */

/* Controls (KiRadiosityControl). */
#define KI_CONTROL_RAD_NUM_PRIMARIES_2 0x60001u   /* second id of 0x60012 */
#define KI_CONTROL_RAD_SHADOWS_2 0x60002u         /* second id of 0x60013 */
#define KI_CONTROL_RAD_QUALITY_2 0x60003u         /* second id of 0x60014 */
#define KI_CONTROL_RAD_PATCH_DEPTH 0x60004u       /* obsolete */
#define KI_CONTROL_RAD_START_DEPTH 0x60005u       /* obsolete */
#define KI_CONTROL_RAD_SOURCE_DEPTH 0x60006u      /* obsolete */
#define KI_CONTROL_RAD_ELEMENT_DEPTH 0x60007u     /* obsolete */
#define KI_CONTROL_RAD_FF_DEPTH 0x60008u          /* obsolete */
#define KI_CONTROL_RAD_FF_DELTA 0x60009u          /* obsolete */
#define KI_CONTROL_RAD_VIEW_DEPENDENT_2 0x6000Bu  /* second id of 0x60015 */
#define KI_CONTROL_RAD_AMBIENT_2 0x6000Cu         /* second id of 0x60016 */
#define KI_CONTROL_RAD_ITERATIONS_2 0x6000Du      /* second id of 0x60017, read only */
#define KI_CONTROL_RADIOS_NUM_PRIMARIES 0x60012u  /* KtNat32: primaries an execute 0x60001 shoots */
#define KI_CONTROL_RADIOS_SHADOWS 0x60013u        /* KtBoolean */
#define KI_CONTROL_RADIOS_QUALITY 0x60014u        /* KtNat32 0-9: the quality preset */
#define KI_CONTROL_RADIOS_VIEW_DEPENDENT 0x60015u /* KtBoolean */
#define KI_CONTROL_RADIOS_AMBIENT 0x60016u        /* KtBoolean */
#define KI_CONTROL_RADIOS_ITERATIONS 0x60017u     /* KtNat32: shots done, read only */
#define KI_CONTROL_RADIOS_AMBIENT_RADIOSITY 0x60018u /* KtColour, read only */
#define KI_CONTROL_RADIOS_MAX_RADIOSITY 0x6001Au  /* KtColour, read only */
#define KI_CONTROL_RADIOS_NUM_SOURCES 0x6001Cu    /* obsolete */
#define KI_CONTROL_RADIOS_NUM_PATCHES 0x6001Du    /* obsolete */
#define KI_CONTROL_RADIOS_INIT_ELEMENTS 0x6001Eu  /* obsolete */
#define KI_CONTROL_RADIOS_REFINE_FACTOR 0x6001Fu  /* KtFloat */
#define KI_CONTROL_RADIOS_MESH_ACCURACY 0x60020u  /* criterion 2 of the default refinement */
#define KI_CONTROL_RADIOS_FF_ACCURACY 0x60021u    /* criterion 10 */
#define KI_CONTROL_RADIOS_MIN_SAMPLES 0x60022u    /* criterion 8 */
#define KI_CONTROL_RADIOS_MAX_SAMPLES 0x60023u    /* criterion 9 */
#define KI_CONTROL_RADIOS_MIN_AREA 0x60024u       /* criterion 3 */
#define KI_CONTROL_RADIOS_MAX_ELEMENTS 0x60025u   /* criterion 7 */
#define KI_CONTROL_RADIOS_CONVERGENCE_TARGET 0x60026u /* KtFloat 0-100: where execute 0x60007 stops */
#define KI_CONTROL_RADIOS_SOURCES_PER_STEP 0x60027u /* KtNat32 */
#define KI_CONTROL_RADIOS_FRACTION 0x60028u       /* KtFloat 0.001-0.999 */
#define KI_CONTROL_RADIOS_MESH_POINTS 0x6002Bu    /* KtBoolean, only before a scene is built */
#define KI_CONTROL_RADIOS_PERCENT_DONE 0x6002Cu   /* KtFloat per cent, read only */
#define KI_CONTROL_RADIOS_UNITS 0x6002Du          /* KtEnum: the geometry module's units */
#define KI_CONTROL_RADIOS_UNIT_SCALE 0x6002Eu     /* the geometry module's unit scale */
#define KI_CONTROL_RADIOS_ADAP_MESHING 0x6002Fu   /* criterion 0 */
#define KI_CONTROL_RADIOS_SHADER 0x60030u         /* KtGenericPtr: the "radiosity" shader instance, host only */
#define KI_CONTROL_RADIOS_PRIMARIES_TO_GO 0x60031u /* KtNat32, read only */
#define KI_CONTROL_RADIOS_ELEMENTS_CREATED 0x60032u /* KtNat32, read only */
#define KI_CONTROL_RADIOS_MAX_RAD_INCLUDE_LIGHTS 0x60033u /* KtBoolean */
#define KI_CONTROL_RADIOS_MAX_AREA 0x60035u       /* criterion 4 */
#define KI_CONTROL_RADIOS_KEEP_EDGES 0x60036u     /* criterion 1 */
#define KI_CONTROL_RADIOS_MESHING_DONE 0x60038u   /* KtFloat per cent, read only */
#define KI_CONTROL_RADIOS_INTERRUPT_INTERVAL 0x60039u /* KtNat32, at least 10 */
#define KI_CONTROL_RADIOS_PRIMARY_STEPS 0x6003Au  /* obsolete, still reads the primary iterations */
#define KI_CONTROL_RADIOS_MAX_ELT_AREA 0x6003Bu   /* criterion 13 */
#define KI_CONTROL_RADIOS_REMOVE_AREA_DIRECT 0x6003Cu /* criterion 14 */
#define KI_CONTROL_RADIOS_MESH_BITS 0x6003Du      /* criterion 15 */
#define KI_CONTROL_RADIOS_PATCHES_CREATED 0x6003Eu /* KtNat32, read only */
#define KI_CONTROL_RADIOS_SOURCES_CREATED 0x6003Fu /* obsolete, read only */
#define KI_CONTROL_RADIOS_SHOT_IN_PROGRESS 0x60040u /* KtBoolean, read only */
#define KI_CONTROL_RADIOS_GLOBAL_REFINEMENT 0x60041u /* KtGenericPtr: a KtRadiosityRefinement or null */
#define KI_CONTROL_RADIOS_ELAPSED_TIME 0x60042u   /* KtFloat seconds, read only */
#define KI_CONTROL_RADIOS_TIME_LIMIT 0x60043u     /* KtFloat seconds, 0 none */
#define KI_CONTROL_RADIOS_BOUNDS 0x60044u         /* KtBounds: region of interest */
#define KI_CONTROL_RADIOS_HIGHLIGHT_FLAGS 0x60045u /* bit field */
#define KI_CONTROL_RADIOS_HIGHLIGHT_COLOUR 0x60046u /* KtColour */
#define KI_CONTROL_RADIOS_CONVERGENCE_MODE 0x60047u /* bit field 0-3 */
#define KI_CONTROL_RADIOS_MIN_TRANSFER_RATIO 0x60048u /* KtFloat 0-1 */
#define KI_CONTROL_RADIOS_MAX_BOUNCES 0x60049u    /* KtNat32 0-255 */
#define KI_CONTROL_RADIOS_OVERSHOOT_TOLERANCE 0x6004Au /* KtFloat, 0 or 1-2 */
#define KI_CONTROL_RADIOS_BOUNCING_PATCHES 0x6004Bu /* KtNat32, read only */
#define KI_CONTROL_RADIOS_DEBUG 0x60069u          /* KtBoolean: the debug word */
#define KI_CONTROL_RADIOS_SOLUTION_FILE 0x60400u  /* KtGenericPtr: FILE * of a solution being read, host only */
/* Obsolete ids that never had a name: 0x102 both ways. */
#define KI_CONTROL_RAD_UNNAMED_29 0x60029u
#define KI_CONTROL_RAD_UNNAMED_2A 0x6002Au
#define KI_CONTROL_RAD_UNNAMED_34 0x60034u
#define KI_CONTROL_RAD_UNNAMED_37 0x60037u

/* The rest of the module's ids. */
#define KI_EXECUTE_RADIOSITY_RESET_KEEP_MESH 0x60004u /* a reset that keeps the mesh and the refinements */
#define KI_EXECUTE_RADIOSITY_RESET_SOFT 0x60006u
#define KI_EXECUTE_RADIOSITY_REFUSED 0x60008u
#define KI_EXECUTE_RADIOSITY_ONE_PRIMARY 0x60009u
#define KI_CALL_BACK_RADIOSITY_REMOVE_DIRECT 0x6000Eu      /* KiPrimitiveRemoveDirect */
#define KI_CALL_BACK_RADIOSITY_REPLACE_DIRECT 0x6000Fu     /* KiPrimitiveReplaceDirect */
#define KI_CALL_BACK_RADIOSITY_DESCENDANTS 0x60010u        /* KiPrimitiveGetRadiosityDescendants */
#define KI_FREE_LIST_RADIOSITY_EDGES 0x60001u
#define KI_FREE_LIST_RADIOSITY_PATCHES 0x60002u
#define KI_FREE_LIST_RADIOSITY_SOURCES 0x60003u
#define KI_FREE_LIST_RADIOSITY_ENTITIES 0x60004u
#define KI_FREE_LIST_RADIOSITY_REFINEMENTS 0x60006u
#define KI_FREE_LIST_RADIOSITY_PROGRESS 0x60007u
#define KI_TAG_RADIOSITY_REFINEMENT 0x60001u               /* archive element "RadiosityRefinement" */
#define KI_TAG_RADIOSITY_SOLUTION 0x60002u                 /* archive element "RadiositySolution" */
#define KI_OBJECT_RADIOSITY_REFINEMENT_TYPE 0x60001u       /* object-stream type, version 2 */
#define KI_PROGRESS_RADIOSITY_BASE 0x60000u

/* Versions, masks and words the module's stored forms and interfaces carry. */
#define KI_RADIOSITY_BUILD_TIME 0x50ab8303u
#define KI_RADIOSITY_DEFAULT_BITS 0xc0315u           /* a new refinement's value flags */
#define KI_RADIOSITY_VERSION_7_0 0x7000300u          /* the interfaces' identity and first parameters */
#define KI_RADIOSITY_VERSION_7_1 0x7010300u
#define KI_RADIOSITY_VERSION_7_5 0x7050300u          /* sizes as arguments; the archive element's version */
#define KI_RADIOSITY_VERSION_7_8 0x7080300u
#define KI_RADIOSITY_SET_CRITERIA_7_0 0xf2bffu       /* "set criteria" masks by version */
#define KI_RADIOSITY_SET_CRITERIA_7_1 0xfabffu
#define KI_RADIOSITY_SET_CRITERIA_7_5 0xffabffu
#define KI_RADIOSITY_SET_CRITERIA_7_8 0x1ffabffu

/* Statuses of the module. */
#define KI_STATUS_RADIOSITY_OBSOLETE 0x102u            /* an obsolete control: nothing changed */
#define KI_STATUS_RADIOSITY_INTERRUPTED 0x40u          /* a run the interrupt check stopped: no error */
#define KI_STATUS_RADIOSITY_BAD_STORED 0x40000002u     /* a stored refinement value out of range */
#define KI_STATUS_RADIOSITY_DECLARE_FAILED 0x40000002u /* a property not declared with its fixed id */
#define KI_STATUS_RADIOSITY_NO_SOURCES 0x40000002u     /* no source list, or a primary that counts no step */
#define KI_STATUS_RADIOSITY_NO_PROTOTYPE 0x40000002u   /* the "radiosity" reflectance is not registered */
#define KI_STATUS_RADIOSITY_NO_LIGHT 0x20000010u       /* the light list gave no source */
#define KI_STATUS_RADIOSITY_NOT_CONVERGED 0x20000020u  /* a converging run stopped at its step limit short of the target */
#define KI_STATUS_RADIOSITY_BAD_IMAGE 0x40000002u      /* a solution image that cannot be made or does not fit */
#define KI_STATUS_RADIOSITY_BAD_MESH 0x40000002u       /* a degenerate element, or a bisection with no element left */
#define KI_STATUS_RADIOSITY_BAD_PRIMARY 0x40000102u    /* a primary of a kind direct light has no set for */
#define KI_STATUS_RADIOSITY_NO_SCENE_BOX 0x20000022u   /* a restored scene without a valid box */
#define KI_STATUS_RADIOSITY_BAD_PROCESS 0x40000120u    /* a progress kind outside 1-7 */
#define KI_STATUS_RADIOSITY_INTERNAL 0x50000020u       /* a refinement with an unknown FF accuracy */                /* (kind << 8) | base | operation */

/* The module's own properties on its mesh primitives, declared at start with these fixed ids. */
#define KI_PROP_PRIM_RADIOSITY_REFINEMENT 300u /* generic pointer: the primitive's own refinement */
#define KI_PROP_PRIM_RP_DIFFUSE_FACTOR 320u    /* float */
#define KI_PROP_POLY_RP_AREA 521u              /* float: the element's area */
#define KI_PROP_POLY_RP_CENTRE 522u            /* 3 floats: its centroid */
#define KI_PROP_POLY_RP_EDGES 524u             /* 4 pointers: the three sides, then the longest */
#define KI_PROP_POLY_RP_MAX_EDGE_LEN 525u      /* float */
#define KI_PROP_POLY_RP_PATCH 528u             /* pointer: the element's patch */
#define KI_PROP_POLY_RP_DELTA_PRAD_INDEX 535u  /* 32-bit: mesh-point index of the centre */
#define KI_PROP_VERT_RP_FLAGS 1036u            /* 1 visible */
#define KI_PROP_VERT_RP_DELTA_RAD 1038u        /* 3 floats: unshot radiosity */
#define KI_PROP_VERT_RP_DELTA_VRAD_INDEX 1041u /* 32-bit: mesh-point index, 0 none yet */
#define KI_PROP_VERT_RP_INVERSE_FACE_COUNT 1042u /* float: 1 / elements using the vertex */

/* Progress controls (KiProgressControlSet with module 6). */
#define KI_PROGRESS_RADIOSITY_ON 256u
#define KI_PROGRESS_RADIOSITY_INTERVAL 512u

/* Object type of a solution in object streams, and its archive interpreter. */
#define KI_OBJECT_RADIOSITY_SOLUTION 0x60002u
#define KI_OBJECT_RADIOSITY_REFINEMENT 0x1060001u
#define KI_INTERPRETER_RADIOSITY_SOLUTION 0x10060002u

#ifdef __cplusplus
static_assert(KI_CALL_BACK_RADIOSITY_HAS_SOLUTION == KI_ID(KI_MODULE_RADIOSITY, 0x20), "radiosity call-backs");
#endif

#endif
