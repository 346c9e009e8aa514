/*
** Ids of the spatial scene graph (module 133) that the session views reach
** late-bound: the traversables a real-time view renders through, and the
** controls the views read and switch. The module itself is not built.
** Constants only; compiles alone as C.
*/
#ifndef KI_SCENE_GRAPH_IDS_H
#define KI_SCENE_GRAPH_IDS_H

#include "ki/ids.h"

/* Call-backs (KiCallBackGet), each answering the module's function named. */
#define KI_CALL_BACK_TRAVERSABLE_CREATE 0x850001u   /* KiTraversableCreate: () -> traversable */
#define KI_CALL_BACK_TRAVERSABLE_DESTROY 0x850002u  /* KiTraversableDestroy: (traversable) -> status */
#define KI_CALL_BACK_TRAVERSABLE_SET 0x850003u      /* KiTraversableSet: (traversable or null) -> status, makes it current */
#define KI_CALL_BACK_TRAVERSABLE_GET 0x850004u      /* KiTraversableGet: () -> the current one */
#define KI_CALL_BACK_TRAVERSABLE_GET_ARG 0x850005u  /* KiTraversableGetArg: (traversable, n, out) */
#define KI_CALL_BACK_TRAVERSABLE_SET_ARG 0x850006u  /* KiTraversableSetArg: (traversable, n, value) */
#define KI_CALL_BACK_TRAVERSABLE_UPDATE 0x85000Bu   /* KiTraversableUpdate: (traversable, what, list, 0) */

/* Controls. */
#define KI_CONTROL_SCENE_GRAPH_RENDER 0x850001u     /* KtBoolean: render through the scene graph */
#define KI_CONTROL_SCENE_GRAPH_FRAME_RATE 0x850003u
#define KI_CONTROL_SCENE_GRAPH_LIVE 0x850005u       /* KtBoolean: traversables follow edits */

#ifdef __cplusplus
static_assert(KI_ID_MODULE(KI_CALL_BACK_TRAVERSABLE_CREATE) == KI_MODULE_SCENE_GRAPH, "scene-graph ids");
#endif

#endif
