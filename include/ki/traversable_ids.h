/*
** Ids of the traversable module (133, "kirtplus"): the spatial scene graph
** the real-time renderer draws large scenes through. Its call-backs, its
** controls, the two primitive properties it declares, the argument kinds
** of a traversable and the kinds of an incremental update.
** Constants only; compiles alone as C.
*/
#ifndef KI_TRAVERSABLE_IDS_H
#define KI_TRAVERSABLE_IDS_H

#include "ki/ids.h"

/* Call-backs (KiCallBackGet), each answering the module's function named. */
#define KI_CALL_BACK_TRAVERSABLE_CREATE 0x850001u   /* KiTraversableCreate: () -> traversable */
#define KI_CALL_BACK_TRAVERSABLE_DESTROY 0x850002u  /* KiTraversableDestroy: (traversable) -> status */
#define KI_CALL_BACK_TRAVERSABLE_SET 0x850003u      /* KiTraversableSet: (traversable or null) -> status, makes it current */
#define KI_CALL_BACK_TRAVERSABLE_GET 0x850004u      /* KiTraversableGet: () -> the current one */
#define KI_CALL_BACK_TRAVERSABLE_GET_ARG 0x850005u  /* KiTraversableGetArg: (traversable, n, out) */
#define KI_CALL_BACK_TRAVERSABLE_SET_ARG 0x850006u  /* KiTraversableSetArg: (traversable, n, value) */
#define KI_CALL_BACK_TRAVERSABLE_PRERENDER 0x850007u   /* settable: (window) before each frame */
#define KI_CALL_BACK_TRAVERSABLE_POSTRENDER 0x850008u  /* settable: (window) after each frame */
#define KI_CALL_BACK_PRIMITIVE_SET_PRIORITY 0x850009u  /* KiPrimitiveSetPriority: (primitive, float) */
#define KI_CALL_BACK_PRIMITIVE_GET_PRIORITY 0x85000Au  /* KiPrimitiveGetPriority: (primitive, out float) */
#define KI_CALL_BACK_TRAVERSABLE_UPDATE 0x85000Bu   /* KiTraversableUpdate: (traversable, kind, a, b) */

/* Controls. */
#define KI_CONTROL_SCENE_GRAPH_RENDER 0x850001u       /* KtBoolean: the hooks are in the OpenGL renderer */
#define KI_CONTROL_SCENE_GRAPH_FLAGS 0x850002u        /* KtBitfield: kept and answered */
#define KI_CONTROL_SCENE_GRAPH_FRAME_RATE 0x850003u   /* KtFloat: target frames per second, 0.1 to 100 */
#define KI_CONTROL_SCENE_GRAPH_LIST_SOURCE 0x850004u  /* KtEnum: 1 the render (expanded) list, else the list given */
#define KI_CONTROL_SCENE_GRAPH_LIVE 0x850005u         /* KtBoolean: priorities, leaf properties, updates 1-4 */
#define KI_CONTROL_SCENE_GRAPH_INFLUENCE 0x850006u    /* KtFloat: priority influence, 0 to 1 */

/* Primitive properties the module declares. */
#define KI_PROP_TRAVERSABLE_PRIORITY 333u     /* "kirtplus:priority:%d": KtFloat, default 1.0 */
#define KI_PROP_TRAVERSABLE_LEAF 334u         /* "kirtplus:scene_graph:%d": the primitive's leaf */

/* Argument kinds of KiTraversableSetArg and KiTraversableGetArg. */
#define KI_TRAVERSABLE_ARG_LIST 0u    /* the primitive list */
#define KI_TRAVERSABLE_ARG_WINDOW 2u  /* the window (a host handle) */
#define KI_TRAVERSABLE_ARG_FLAGS 3u   /* get only: the flags word */

/* Flags of a traversable (argument kind 3). */
#define KI_TRAVERSABLE_CREATED 0x1u
#define KI_TRAVERSABLE_PENDING 0x2u   /* refinement still pending after the last frame */
#define KI_TRAVERSABLE_REFINING 0x4u  /* the next frame continues refining */
#define KI_TRAVERSABLE_REBUILD 0x8u   /* the graph is rebuilt before the next frame */

/* Kinds of KiTraversableUpdate. */
#define KI_TRAVERSABLE_UPDATE_LIST 0u
#define KI_TRAVERSABLE_UPDATE_ADD 1u
#define KI_TRAVERSABLE_UPDATE_REMOVE 2u
#define KI_TRAVERSABLE_UPDATE_REPLACE 3u
#define KI_TRAVERSABLE_UPDATE_INVALIDATE 4u
#define KI_TRAVERSABLE_UPDATE_SET_PRIORITY 5u
#define KI_TRAVERSABLE_UPDATE_GET_PRIORITY 6u
#define KI_TRAVERSABLE_UPDATE_STORE_LIST 7u

#ifdef __cplusplus
static_assert(KI_ID_MODULE(KI_CALL_BACK_TRAVERSABLE_CREATE) == KI_MODULE_SCENE_GRAPH, "traversable ids");
#endif

#endif
