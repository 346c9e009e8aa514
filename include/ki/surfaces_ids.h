/*
** Ids owned by the surfaces module (module 14, "kisurf"): its controls,
** call-back numbers, executes, free lists, archive tags and object type,
** the surface-class slots, the primitive properties of a surface, the
** surface flags, the evaluated-surface flags and the topology entity
** types. Constants only; compiles alone as C. Stable numbers: archives,
** plug-ins and bytecode address them by value.
*/
#ifndef KI_SURFACES_IDS_H
#define KI_SURFACES_IDS_H

#include "ki/geometry_ids.h"
#include "ki/ids.h"

/* Controls (KiControlGet/KiControlSet): the surface-connection settings. */
#define KI_CONTROL_SURF_CONNECT_TOLERANCE 0xE0001u /* KtDouble, 0.01; a set not above 0 is ignored */
#define KI_CONTROL_SURF_MULTI_LINK 0xE0002u        /* KtBoolean, 0 */
#define KI_CONTROL_SURF_CONNECT_QUALITY 0xE0003u   /* KtBitfield, 4 */
#define KI_CONTROL_SURF_CONSISTENCY_MODE 0xE0004u  /* KtBoolean, 0 */
#define KI_CONTROL_SURF_CONNECTED 0xE0005u         /* KtBoolean, 1 */
#define KI_CONTROL_SURF_ADD_TRIM_BOUNDARY 0xE0006u /* KtBoolean, 0 */
#define KI_CONTROL_SURF_MIN_LENGTH 0xE0007u        /* KtDouble, 0.0001; a set not above 0 is ignored */

/* Executes over the input primitive list (0xE0001, faceting: KI_EXECUTE_SURFACE_FACETING). */
#define KI_EXECUTE_SURFACE_DESTROY_FACETS 0xE0002u
#define KI_EXECUTE_SURFACE_GENERATORS 0xE0003u
#define KI_EXECUTE_SURFACE_DESTROY_GENERATORS 0xE0004u
#define KI_EXECUTE_SURFACE_CONNECT 0xE0005u
#define KI_EXECUTE_SURFACE_CONSISTENT 0xE0006u
#define KI_EXECUTE_SURFACE_DISCONNECT 0xE0007u

/* Call-back numbers (KiCallBackGet); only 0xE0002 may be set. */
#define KI_CALL_BACK_SURF_EXPAND 0xE0001u      /* KvPrimitiveExpandSurface */
#define KI_CALL_BACK_SURF_REORIENTATE 0xE0002u /* the reorientate function of connection */
#define KI_CALL_BACK_SURF_CURVE_INITIALISE 0xE0400u
#define KI_CALL_BACK_SURF_READ_OBJECT 0xE0401u
#define KI_CALL_BACK_SURF_WRITE_OBJECT 0xE0402u
#define KI_CALL_BACK_SURF_JOURNAL_FILE 0xE0403u
#define KI_CALL_BACK_SURF_CALCULATE_NORMAL 0xE0404u
#define KI_CALL_BACK_SURF_PRIM_GET_SURFACE 0xE0405u
#define KI_CALL_BACK_SURF_PRIM_UPDATE 0xE0406u
#define KI_CALL_BACK_SURF_PRIM_DERIVS2 0xE0407u
#define KI_CALL_BACK_SURF_PRIM_DERIVS1 0xE0408u
#define KI_CALL_BACK_SURF_PRIM_NORMAL 0xE0409u
#define KI_CALL_BACK_SURF_PRIM_POINT 0xE040Au
#define KI_CALL_BACK_SURF_FACE_EDGE_SET_TOPOLOGY_DATA 0xE040Bu
#define KI_CALL_BACK_SURF_FACE_LOOP_SET_TOPOLOGY_DATA 0xE040Cu
#define KI_CALL_BACK_SURF_PRIM_SET_TOPOLOGY_DATA 0xE040Du
#define KI_CALL_BACK_SURF_FACE_EDGE_ORDER 0xE040Eu
#define KI_CALL_BACK_SURF_FACE_LOOP_CONCATENATE 0xE040Fu
#define KI_CALL_BACK_SURF_CONNECT_DEBUG 0xE0410u
#define KI_CALL_BACK_SURF_DISCONNECT 0xE0411u
#define KI_CALL_BACK_SURF_CONNECT 0xE0412u
#define KI_CALL_BACK_SURF_CONSISTENT 0xE0413u
#define KI_CALL_BACK_SURF_FACE_LOOP_DESTROY_PROPERTY 0xE0414u
#define KI_CALL_BACK_SURF_FACE_LOOP_DEBUG 0xE0415u
#define KI_CALL_BACK_SURF_FACE_LOOP_GET_PROPERTY 0xE0416u
#define KI_CALL_BACK_SURF_FACE_LOOP_SET_PROPERTY 0xE0417u
#define KI_CALL_BACK_SURF_FACE_LOOP_RESET_PROPERTY 0xE0418u
#define KI_CALL_BACK_SURF_FACE_EDGE_DESTROY_PROPERTY 0xE0419u
#define KI_CALL_BACK_SURF_FACE_EDGE_DEBUG 0xE041Au
#define KI_CALL_BACK_SURF_FACE_EDGE_GET_PROPERTY 0xE041Bu
#define KI_CALL_BACK_SURF_FACE_EDGE_SET_PROPERTY 0xE041Cu
#define KI_CALL_BACK_SURF_FACE_EDGE_RESET_PROPERTY 0xE041Du
#define KI_CALL_BACK_SURF_FACE_EDGE_LINK_ENDS 0xE041Eu
#define KI_CALL_BACK_SURF_FACE_EDGE_LINK 0xE041Fu
#define KI_CALL_BACK_SURF_ADD_FACE_LOOP 0xE0420u
#define KI_CALL_BACK_SURF_FACE_LOOP_DESTROY 0xE0421u
#define KI_CALL_BACK_SURF_FACE_LOOP_ADD_FACE_EDGE 0xE0422u
#define KI_CALL_BACK_SURF_FACE_EDGE_CREATE 0xE0423u
#define KI_CALL_BACK_SURF_CURVE_CLASS_SET_CALL_BACK 0xE0424u
#define KI_CALL_BACK_SURF_CURVE_CLASS_SET_NAME 0xE0425u
#define KI_CALL_BACK_SURF_CURVE_CLASS_DESTROY 0xE0426u
#define KI_CALL_BACK_SURF_CURVE_CLASS_CREATE 0xE0427u
#define KI_CALL_BACK_SURF_PRIM_GET_FLAGS 0xE0428u
#define KI_CALL_BACK_SURF_PRIM_SET_FLAGS 0xE0429u
#define KI_CALL_BACK_SURF_PRIM_CREATE 0xE042Au
#define KI_CALL_BACK_SURF_CLASS_SET_CALL_BACK 0xE042Bu
#define KI_CALL_BACK_SURF_CLASS_SET_NAME 0xE042Cu
#define KI_CALL_BACK_SURF_CLASS_DESTROY 0xE042Du
#define KI_CALL_BACK_SURF_CLASS_CREATE 0xE042Eu

/* Free lists. */
#define KI_FREE_LIST_SURF_CLASS 0xE0001u
#define KI_FREE_LIST_SURF_INSTANCE 0xE0002u
#define KI_FREE_LIST_SURF_CURVE_CLASS 0xE0003u
#define KI_FREE_LIST_SURF_CURVE 0xE0004u
#define KI_FREE_LIST_SURF_CURVE_SEG 0xE0005u
#define KI_FREE_LIST_SURF_CURVE_SEG_RECORD 0xE0006u
#define KI_FREE_LIST_SURF_DISC_SURFACE 0xE0007u
#define KI_FREE_LIST_SURF_DISC_CURVE 0xE0008u
#define KI_FREE_LIST_SURF_INTERSECTION 0xE0009u
#define KI_FREE_LIST_SURF_LOOP_INTERSECTION 0xE000Au
#define KI_FREE_LIST_SURF_FACE 0xE0011u
#define KI_FREE_LIST_SURF_FACE_LOOP 0xE0012u
#define KI_FREE_LIST_SURF_FACE_EDGE 0xE0013u
#define KI_FREE_LIST_SURF_EDGE_TOPOLOGY 0xE0014u
#define KI_FREE_LIST_SURF_EDGE 0xE0015u
#define KI_FREE_LIST_SURF_VERTEX 0xE0016u
#define KI_FREE_LIST_SURF_CONN_POINT 0xE0024u     /* connection: sampled points */
#define KI_FREE_LIST_SURF_CONN_CANDIDATE 0xE0025u /* connection: candidate partners */
#define KI_FREE_LIST_SURF_CONN_SLIVER 0xE0026u    /* connection: sliver pairs */
#define KI_FREE_LIST_SURF_CORNER_WALK 0xE000Cu /* the vertex propagation's pairs, for one call */
#define KI_FREE_LIST_SURF_PRIM_FACE 0xE0021u
#define KI_FREE_LIST_SURF_PRIM_FACE_LOOP 0xE0022u
#define KI_FREE_LIST_SURF_PRIM_FACE_EDGE 0xE0023u

/* Archive elements (version word KI_SURF_ARCHIVE_VERSION). */
#define KI_SURF_ARCHIVE_VERSION 0x7040000u
#define KI_TAG_SURF_CLASS 0xE0001u            /* "SurfClass" */
#define KI_TAG_SURF_CURVE 0xE0002u            /* "SurfCurve" */
#define KI_TAG_SURF_ENTITY 0xE0005u           /* "SfEntity" */
#define KI_TAG_SURF_VERTEX 0xE0006u           /* "SfVertex" */
#define KI_TAG_SURF_EDGE_ENTITY 0xE000Au      /* "EdgeEntity" */
#define KI_TAG_SURF_FACE_ENTITY 0xE000Bu      /* "FaceEntity" */
#define KI_TAG_SURF_PRIM_FACE_ENTITY 0xE000Cu /* "PrimFaceEntity" */
#define KI_TAG_SURF_FACE_EDGE_ENTITY 0xE000Du /* "FaceEdgeEntity" */
#define KI_TAG_SURF_PRIM_FACE_EDGE_ENTITY 0xE000Eu /* "PrimFaceEdgeEntity" */
#define KI_TAG_SURF_FACE_LOOP_ENTITY 0xE000Fu      /* "FaceLoopEntity" */
#define KI_TAG_SURF_PRIM_FACE_LOOP_ENTITY 0xE0010u /* "PrimFaceLoopEntity" */
/* Bit of an interpreter-write tag: an object written once, referenced after. */
#define KI_SURF_TAG_BY_REFERENCE 0x1000000u

/* Legacy object-stream type of entity references (version 1). */
#define KI_OBJECT_SURF_ENTITY 0xE0001u
/* Legacy object-stream type of shared vertices (version 1). */
#define KI_OBJECT_SURF_VERTEX 0xE0002u

/* Types answered by operation 2 of an evaluated surface. */
#define KI_SURFACE_TYPE_UNDEFINED 0xE0001u
#define KI_SURFACE_TYPE_EVALUATED 0xE0002u
#define KI_SURFACE_TYPE_DISC 0xE0003u /* a piece between discontinuities */

/* Types answered by slot 2 of a curve class. */
#define KI_CURVE_TYPE_UNDEFINED 0xE0001u
#define KI_CURVE_TYPE_SURFACE 0xE0002u
#define KI_CURVE_TYPE_DISC 0xE0003u

/* Surface-curve class call-back slots (KiSurfaceCurveClassSetCallBack). */
#define KI_SURF_CURVE_SLOT_DESTROY 0u
#define KI_SURF_CURVE_SLOT_UV_POINT 1u
#define KI_SURF_CURVE_SLOT_UV_DERIV 2u
#define KI_SURF_CURVE_SLOT_COPY 3u
#define KI_SURF_CURVE_SLOT_WRITE 4u
#define KI_SURF_CURVE_SLOT_READ 5u
#define KI_SURF_CURVE_SLOT_DEBUG 6u
#define KI_SURF_CURVE_SLOT_COUNT 7u

/* Statuses of the module besides the shared ones. */
#define KI_STATUS_SURF_NO_CALL_BACK 0x20000020u /* a class lacks a call-back an operation needed */

/* Surface-class call-back slots (KiSurfaceClassSetCallBack). */
#define KI_SURF_SLOT_DESTROY 0u
#define KI_SURF_SLOT_POINT 1u
#define KI_SURF_SLOT_NORMAL 2u
#define KI_SURF_SLOT_DERIVS1 3u
#define KI_SURF_SLOT_DERIVS2 4u
#define KI_SURF_SLOT_BOUNDS 5u
#define KI_SURF_SLOT_PROPERTY 6u
#define KI_SURF_SLOT_COPY 7u
#define KI_SURF_SLOT_WRITE 8u
#define KI_SURF_SLOT_READ 9u
#define KI_SURF_SLOT_DEBUG 10u
#define KI_SURF_SLOT_COUNT 11u

/* Primitive properties of a surface ("kisurf:<name>:<id>"). */
#define KI_PROP_PRIM_SURF_FACE 273u       /* "face_loop": the primitive face */
#define KI_PROP_PRIM_SURF_NUM_U_DISC 274u /* "num_u_disc" */
#define KI_PROP_PRIM_SURF_NUM_V_DISC 275u /* "num_v_disc" */
#define KI_PROP_PRIM_SURF_BOUND 276u      /* "surf_bound": KtBounds */
#define KI_PROP_PRIM_SURF_CLASS 277u      /* "class" */
#define KI_PROP_PRIM_SURF_DATA 278u       /* "data" */
#define KI_PROP_PRIM_SURF_FLAGS 279u      /* "flags" */
#define KI_PROP_PRIM_SURF_UV_BOUND 280u   /* "surf_uv_bound": u min, u max, v min, v max */
#define KI_PROP_PRIM_SURF_U_DISC 281u     /* "u_disc": array of num_u_disc doubles */
#define KI_PROP_PRIM_SURF_U_PERIOD 282u   /* "u_period", 0: not periodic */
#define KI_PROP_PRIM_SURF_V_DISC 283u     /* "v_disc" */
#define KI_PROP_PRIM_SURF_V_PERIOD 284u   /* "v_period" */
#define KI_PROP_PRIM_SURF_TOPO_DATA 298u  /* "topo-data" of the primitive */
#define KI_PROP_POLY_SURF_TOPO_DATA 532u  /* "topo-data" of a polygon */
#define KI_PROP_VERT_SURF_TOPO_DATA 1040u /* "topo-data" of a vertex */

/* Surface properties of face edges and face loops ("kisurf:<name>:<id>"). */
#define KI_SPROP_FACE_EDGE_BOUNDS 257u      /* "face_edge_bounds": KtBounds */
#define KI_SPROP_FACE_EDGE_ARC_LENGTH 258u  /* "face_edge_arc_length": -1 until measured */
#define KI_SPROP_FACE_EDGE_CURVE_SEGS 259u  /* "face_edge_curve_segs" */
#define KI_SPROP_FACE_EDGE_CONN_PTS 260u    /* "face_edge_conn_pts" */
#define KI_SPROP_FACE_LOOP_BOUNDS 513u      /* "face_loop_bounds": KtBounds */
#define KI_SPROP_FACE_LOOP_CURVE_SEGS 514u  /* "face_loop_curve_segs" */

/* Surface flags (property 279). */
#define KI_SURF_FLAG_VMIN_POLE 0x1u
#define KI_SURF_FLAG_UMAX_POLE 0x2u
#define KI_SURF_FLAG_VMAX_POLE 0x4u
#define KI_SURF_FLAG_UMIN_POLE 0x8u
#define KI_SURF_FLAG_U_CLOSED 0x10u
#define KI_SURF_FLAG_V_CLOSED 0x20u
#define KI_SURF_FLAG_U_LINEAR 0x40u
#define KI_SURF_FLAG_V_LINEAR 0x80u
#define KI_SURF_FLAG_PLANAR 0x100u
#define KI_SURF_FLAG_UV_PLANAR 0x200u
#define KI_SURF_FLAG_REVERSED 0x400u
#define KI_SURF_FLAG_LEFT_HANDED 0x800u
#define KI_SURF_FLAG_FACET_MODE 0x7000u /* a 3-bit mode the faceter reads */
#define KI_SURF_FLAG_SHARE_VMIN 0x10000u
#define KI_SURF_FLAG_SHARE_UMAX 0x20000u
#define KI_SURF_FLAG_SHARE_VMAX 0x40000u
#define KI_SURF_FLAG_SHARE_UMIN 0x80000u
#define KI_SURF_FLAG_SHARE_USEAM 0x100000u
#define KI_SURF_FLAG_SHARE_VSEAM 0x200000u
#define KI_SURF_FLAG_SHARE 0x3F0000u

/* Flags of an evaluated surface (KtSurface). */
#define KI_SURFACE_FLAGS_FROM_PRIMITIVE 0xFFFu /* the surface flags 0x1-0x800 */
#define KI_SURFACE_U_PERIODIC 0x1000u
#define KI_SURFACE_V_PERIODIC 0x2000u
#define KI_SURFACE_KEPT 0x3F0000u              /* kept across updates */
#define KI_SURFACE_UP_TO_DATE 0x200000u
#define KI_SURFACE_HAS_POINT 0x1000000u
#define KI_SURFACE_HAS_NORMAL 0x2000000u
#define KI_SURFACE_HAS_DERIVS1 0x4000000u
#define KI_SURFACE_HAS_DERIVS2 0x8000000u
#define KI_SURFACE_HAS_BOUNDS 0x10000000u
#define KI_SURFACE_HAS_PROPERTY 0x20000000u

/* Topology entity types: one bit per level, 0x8000 the primitive forms. */
#define KI_ENTITY_FACE 0x1u
#define KI_ENTITY_FACE_LOOP 0x2u
#define KI_ENTITY_FACE_EDGE 0x4u
#define KI_ENTITY_EDGE 0x8u
#define KI_ENTITY_PRIMITIVE_FORM 0x8000u
#define KI_ENTITY_PRIM_FACE 0x8001u
#define KI_ENTITY_PRIM_FACE_LOOP 0x8002u
#define KI_ENTITY_PRIM_FACE_EDGE 0x8004u
/* Bits of the topology-data operations: the levels they reach. */
#define KI_TOPOLOGY_DATA_FACE 0x01u
#define KI_TOPOLOGY_DATA_FACE_LOOP 0x02u
#define KI_TOPOLOGY_DATA_FACE_EDGE 0x04u
#define KI_TOPOLOGY_DATA_EDGE 0x08u
#define KI_TOPOLOGY_DATA_START_VERTEX 0x10u
#define KI_TOPOLOGY_DATA_END_VERTEX 0x20u
#define KI_TOPOLOGY_DATA_ALL 0x3Fu
/* The word a deleted entity's topology data reads. */
#define KI_ENTITY_DELETED_DATA 0xDEADu

#endif
