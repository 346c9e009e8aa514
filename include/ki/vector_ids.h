/*
** Ids of the hidden-line vector renderer (module 25, "dadevoze"): its
** executes, controls, application call-backs, free lists and progress
** processes. Constants only; compiles alone as C.
*/
#ifndef KI_VECTOR_IDS_H
#define KI_VECTOR_IDS_H

#include "ki/ids.h"

/* Executes (KiExecute). */
#define KI_EXECUTE_VECTOR 0x190001u             /* single-shot hidden line */
#define KI_EXECUTE_VECTOR_CONTINUOUS 0x190002u  /* continuous hidden line */

/* Controls (KiControlGet / KiControlSet). */
#define KI_CONTROL_VECTOR_EDGES 0x190001u          /* bit field: the edge kinds worked on */
#define KI_CONTROL_VECTOR_VISIBLE_EDGES 0x190002u  /* bit field: the piece kinds drawn (0x1 hidden) */
#define KI_CONTROL_VECTOR_DEPTH_TOLERANCE 0x190003u
#define KI_CONTROL_VECTOR_PRIM_GEOMETRY 0x190004u
#define KI_CONTROL_VECTOR_EDGE_GEOMETRY 0x190005u
#define KI_CONTROL_VECTOR_INTERSECTIONS 0x190006u
#define KI_CONTROL_VECTOR_SILHOUETTE_TOLERANCE 0x190007u
#define KI_CONTROL_VECTOR_PARAMETRIC 0x190008u
#define KI_CONTROL_VECTOR_TEST_POINT_OFFSET 0x190009u
#define KI_CONTROL_VECTOR_CONTINUOUS 0x19000Au
#define KI_CONTROL_VECTOR_SCREEN_TOLERANCE 0x19000Bu
#define KI_CONTROL_VECTOR_REMOVE_REDUNDANT 0x19000Cu
#define KI_CONTROL_VECTOR_COINCIDENT_CHECK 0x19000Du
#define KI_CONTROL_VECTOR_COLINEAR_CHECK 0x19000Eu
#define KI_CONTROL_VECTOR_LINE_DEPTH_TOLERANCE 0x19000Fu
#define KI_CONTROL_VECTOR_LINE_CHAIN_GAP 0x190010u
#define KI_CONTROL_VECTOR_KIND2_PIXELS 0x190011u
#define KI_CONTROL_VECTOR_CHAIN_GAP 0x190012u
#define KI_CONTROL_VECTOR_KIND4_PIXELS 0x190013u
#define KI_CONTROL_VECTOR_WORLD_OUTPUT 0x190014u
#define KI_CONTROL_VECTOR_KEEP_ALL 0x190015u
#define KI_CONTROL_VECTOR_WORLD_STORE 0x190016u
#define KI_CONTROL_VECTOR_BACK_FACE_FACTOR 0x190017u
#define KI_CONTROL_VECTOR_PROGRESS_STEP 0x190018u
#define KI_CONTROL_VECTOR_REPORT_ALL 0x190019u
#define KI_CONTROL_VECTOR_EDGE_OPTIONS 0x19001Au   /* excluded edge kinds; bit 0x400000: leave out marked edges */
#define KI_CONTROL_VECTOR_FULL_GRID 0x19001Bu
#define KI_CONTROL_VECTOR_EXTRA_CONTENTS 0x19001Cu
#define KI_CONTROL_VECTOR_AREAS 0x19001Du
#define KI_CONTROL_VECTOR_WALK_LIMIT 0x19001Eu
#define KI_CONTROL_VECTOR_EXPAND 0x190064u
#define KI_CONTROL_VECTOR_MAX_DEPTH 0x190065u
#define KI_CONTROL_VECTOR_SPLIT_EDGES 0x190066u
#define KI_CONTROL_VECTOR_LEAF_SEGMENTS 0x190067u
#define KI_CONTROL_VECTOR_LEAF_POLYGONS 0x190068u

/* Edge and piece flags (edge property 770 and the pieces drawn), as the
   edge controls above and the "vector" style's bit fields name them. */
#define KI_VECTOR_EDGE_HIDDEN 0x1u           /* a hidden piece; asks for hidden lines in the drawn kinds */
#define KI_VECTOR_EDGE_LINE 0x2u             /* a poly-line or view-boundary edge */
#define KI_VECTOR_EDGE_SILHOUETTE 0x4u
#define KI_VECTOR_EDGE_VISIBLE 0x8u          /* a visible piece */
#define KI_VECTOR_EDGE_SHARED 0x10u          /* shared by two polygons, no crease */
#define KI_VECTOR_EDGE_FEATURE 0x200u        /* set by the geometry; selects an edge when not all are drawn */
#define KI_VECTOR_EDGE_CREASE 0x1000u        /* shared by two polygons across a crease */
#define KI_VECTOR_EDGE_X_LIMIT 0x2000u       /* a view-boundary edge on an x limit of the view volume */
#define KI_VECTOR_EDGE_Y_LIMIT 0x4000u
#define KI_VECTOR_EDGE_Z_LIMIT 0x8000u
#define KI_VECTOR_EDGE_BACK_FACING 0x200000u /* classified even when both its polygons face away */
#define KI_VECTOR_EDGE_MARKED 0x400000u      /* a marked edge (KI_CONTROL_VECTOR_EDGE_OPTIONS leaves them out) */

/* The "vector" style's "edge rendering flags". */
#define KI_VECTOR_STYLE_LINE_COLOUR_EDGES 0x1u /* every edge in the style's line colour */

/* Application call-backs (KiCallBackSet); 0x190007 is refused. */
#define KI_CALL_BACK_VECTOR_CONNECT 0x190001u
#define KI_CALL_BACK_VECTOR_PRIORITY 0x190002u
#define KI_CALL_BACK_VECTOR_GEOMETRY 0x190003u
#define KI_CALL_BACK_VECTOR_COLINEAR 0x190004u
#define KI_CALL_BACK_VECTOR_PIECE 0x190005u
#define KI_CALL_BACK_VECTOR_CIRCLE 0x190006u
#define KI_CALL_BACK_VECTOR_COMMON_EDGE 0x190008u
#define KI_CALL_BACK_VECTOR_POLYLINE 0x190009u
#define KI_CALL_BACK_VECTOR_OUTPUT 0x19000Au

/* Free lists (KiFreeListCreate). */
#define KI_FREE_LIST_VECTOR_BREAKPOINTS 0x190001u
#define KI_FREE_LIST_VECTOR_SEGMENTS 0x190003u
#define KI_FREE_LIST_VECTOR_PLANES 0x190004u
#define KI_FREE_LIST_VECTOR_POLYGON_NODES 0x190005u
#define KI_FREE_LIST_VECTOR_EDGE_RECORDS 0x190006u
#define KI_FREE_LIST_VECTOR_EDGE_NODES 0x190007u
#define KI_FREE_LIST_VECTOR_VECTORS 0x190008u
#define KI_FREE_LIST_VECTOR_VECTOR_NODES 0x190009u
#define KI_FREE_LIST_VECTOR_BUCKETS 0x19000Au
#define KI_FREE_LIST_VECTOR_HATCH_GROUPS 0x19000Bu
#define KI_FREE_LIST_VECTOR_LINE_EQUATIONS 0x19000Cu
#define KI_FREE_LIST_VECTOR_CHAIN_NODES 0x19000Du
#define KI_FREE_LIST_VECTOR_DRIVING_EDGES 0x19000Eu
#define KI_FREE_LIST_VECTOR_CIRCLES 0x19000Fu
#define KI_FREE_LIST_VECTOR_CIRCLE_STACKS 0x190010u
#define KI_FREE_LIST_VECTOR_CHECK_NODES 0x190011u

/* The build time word the module states (seconds since 1970 UTC). */
#define KI_VECTOR_BUILD_TIME 0x4F26DC71u

/* Progress ids, OR-ed with the process shifted left by 8. */
#define KI_PROGRESS_VECTOR_BEGIN 0x190003u   /* empty value */
#define KI_PROGRESS_VECTOR_PERCENT 0x190005u /* the overall percentage, double */
#define KI_PROGRESS_VECTOR_END 0x190009u     /* empty value */

/* Progress processes. */
#define KI_PROCESS_VECTOR 1u
#define KI_PROCESS_VECTOR_CONTINUOUS 2u

#ifdef __cplusplus
static_assert(KI_ID_MODULE(KI_EXECUTE_VECTOR) == KI_MODULE_VECTOR, "vector renderer ids");
#endif

#endif
