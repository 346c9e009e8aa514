/*
** The geometry model (module 2, "kigeom"): property declarations, contents
** (record layouts decided at run time), primitives with their vertex, edge
** and polygon records, vertex-reference rings, primitive reference lists,
** tags, units and bounds.
**
** Entity records are laid out by the primitive's contents: a property lives
** at the byte offset KiContentsFindOffset gives for the record of the id's
** kind (bits 8-10 of the id: 1 primitive, 2 polygon, 3 edge, 4 vertex).
** Pointer-typed properties take sizeof(void *) bytes per element: callers
** that pass values for them pass pointer-sized elements. Primitive
** properties are reached through KiPrimitiveGetProperty, whose cell points
** at the value inside the primitive's own record.
*/
#ifndef KI_GEOMETRY_H
#define KI_GEOMETRY_H

#include "ki/geometry_ids.h"
#include "ki/handles.h"

KI_BEGIN_DECLS

typedef struct _KtContents *KtContents;
/* The layouts of a surface primitive's face edges and face loops. */
typedef struct KtSurfContents KtSurfContents;
typedef struct _KtVert *KtVert;
typedef struct _KtEdge *KtEdge;
typedef struct _KtPoly *KtPoly;

/* One polygon corner of a circular list. */
typedef struct _KtVref {
  struct _KtVref *next;
  KtVert vertex;
} *KtVref;

/* One node of a circular primitive reference list. */
typedef struct _pref {
  struct _pref *next;
  KtPrim primitive;
} *KtPrimRef;

/* Property ids of the geometry model used by persistence. */
#define KI_PROP_PRIM_FLAGS 258u      /* the flags word, not a stored property */
#define KI_PROP_PRIM_POLYS 262u      /* first polygon of the ring */
#define KI_PROP_PRIM_NPOLYS 265u
#define KI_PROP_PRIM_VERTS 266u      /* first vertex of the ring */
#define KI_PROP_PRIM_BOUNDS 267u
#define KI_PROP_PRIM_EDGES 268u      /* first edge of the ring */
#define KI_PROP_PRIM_NVERTS 269u
#define KI_PROP_PRIM_NEDGES 270u
#define KI_PROP_PRIM_RADIOSITY_STATE 315u
#define KI_PROP_POLY_VREFS 514u
#define KI_PROP_POLY_CLIPPED 515u
#define KI_PROP_POLY_NEXT 516u
#define KI_PROP_POLY_NVERTS 517u    /* the polygon's corner count */
#define KI_PROP_POLY_PLANE 518u
#define KI_PROP_POLY_FLAGS 523u
#define KI_PROP_POLY_FOUR_FIELDS 538u /* 24 bytes: fields of 4, 12, 4 and 4 */
#define KI_PROP_EDGE_NEXT 769u
#define KI_PROP_POLY_EDGES 529u      /* the polygon's first edge */
#define KI_PROP_EDGE_FLAGS 770u
#define KI_PROP_EDGE_VREFS 771u      /* the first of the edge's two corners */
#define KI_PROP_EDGE_POLYS 772u      /* the two polygons beside the edge */
#define KI_PROP_EDGE_EDGES 775u      /* the two neighbouring edges */
#define KI_PROP_VERT_COVERT 1029u    /* the vertex a corner stands for */
#define KI_PROP_VERT_WORLD 1025u
#define KI_PROP_VERT_NEXT 1026u
#define KI_PROP_VERT_SCREEN 1027u
#define KI_PROP_VERT_TEXTURE 1034u    /* texture coordinates (two floats) */
#define KI_PROP_VERT_COLOUR 1028u
#define KI_PROP_VERT_NORMAL 1030u
#define KI_PROP_VERT_PARAMETRIC 1031u
#define KI_PROP_VERT_PARAMETRIC_CHANGE 1032u
#define KI_PROP_VERT_PARAMETRIC_DERIVATIVES 1033u
#define KI_PROP_VERT_TRANSPARENCY 1035u
#define KI_PROP_VERT_CURVATURE_1 1044u
#define KI_PROP_VERT_CURVATURE_2 1045u
#define KI_PROP_VERT_CURVATURE_3 1046u
#define KI_PROP_PRIM_MATERIAL 271u
#define KI_PROP_PRIM_TEXTURE_SPACE 272u
#define KI_PROP_PRIM_TRANSFORM 291u

/* The entity kind of a property id (bits 8-10): KI_PROP_KIND_... */
typedef KtNat32 KiEntityKind;
#define KI_PROP_KIND(id) (((id) >> 8) & 0x7u)
#define KI_PROP_KIND_PRIMITIVE 1u
#define KI_PROP_KIND_POLYGON 2u
#define KI_PROP_KIND_EDGE 3u
#define KI_PROP_KIND_VERTEX 4u

/* A call-back slot of KiPropertySetCallBack (KI_PROPERTY_SLOT_...). */
typedef KtNat32 KiPropertyCallBackSlot;

/* The kind of a primitive (flags bits 0-3): KI_PRIM_KIND_... */
typedef KtNat32 KiPrimitiveKind;
#define KI_PRIM_KIND(flags) ((flags) & 0xFu)
#define KI_PRIM_KIND_MESH 3u

/* The KI_PRIM_FLAG bits of the primitive's flags word (the kind in bits 0-3). */
#define KI_PRIM_FLAG_CONVEX 0x10u
#define KI_PRIM_FLAG_HOLES 0x20u
#define KI_PRIM_FLAG_SIDEDNESS 0x40u                /* two-sided */
#define KI_PRIM_FLAG_TRIANGULATED 0x80u
#define KI_PRIM_FLAG_EDGES 0x100u
#define KI_PRIM_FLAG_TRANSFORMED 0x200u
#define KI_PRIM_FLAG_TEMPORARY 0x400u
#define KI_PRIM_FLAG_OPEN 0x800u
#define KI_PRIM_FLAG_PROTECTED 0x1000u              /* KiPrimitiveDestroy refuses it */
#define KI_PRIM_FLAG_RETAINED 0x2000u
#define KI_PRIM_FLAG_NO_SHADOW_CAST 0x4000u
#define KI_PRIM_FLAG_NO_SHADOW_RECEIVE 0x8000u
#define KI_PRIM_FLAG_BACKDROP 0x10000u
#define KI_PRIM_FLAG_BOUNDS_VALID 0x20000u
#define KI_PRIM_FLAG_MARKED 0x40000u
#define KI_PRIM_FLAG_RP_GENERATED 0x80000u
#define KI_PRIM_FLAG_DIRECT_REMOVED 0x100000u
#define KI_PRIM_FLAG_AREA_DIRECT_REMOVED 0x200000u
#define KI_PRIM_FLAG_VISITED 0x400000u
#define KI_PRIM_FLAG_EXPANDED_ANCESTORS 0x800000u
#define KI_PRIM_FLAG_CONSISTENT 0x1000000u
#define KI_PRIM_FLAG_COPIED 0x2000000u              /* copied under an execute context */
#define KI_PRIM_FLAG_COPIED_INTERNAL 0x4000000u     /* copied without an execute context */
#define KI_PRIM_FLAG_FLATTENED 0x8000000u
#define KI_PRIM_FLAG_COMPLEX_PROCEDURAL 0x10000000u
#define KI_PRIM_FLAG_NO_LOCAL_TRANSFORM 0x20000000u /* its points stay scaled by its transform */
#define KI_PRIM_FLAG_SUPPORT_PLANE 0x40000000u
#define KI_PRIM_FLAG_EMPIRICAL 0x80000000u          /* measured colours: no forward tone mapping */

/* Bits of the internal flags word (property 335). */
#define KI_PRIM_INTERNAL_INVISIBLE 0x8u
#define KI_PRIM_INTERNAL_NO_GL_SHADOW 0x10u

/* Primitive kinds (flags bits 0-3) besides the mesh. */
#define KI_PRIM_KIND_POLYGON 1u
#define KI_PRIM_KIND_LINE 5u
#define KI_PRIM_KIND_LINE_SET 6u
#define KI_PRIM_KIND_GROUP 9u
#define KI_PRIM_KIND_INSTANCE 10u
#define KI_PRIM_KIND_SURFACE 12u
#define KI_PRIM_KIND_PROCEDURAL 15u

/* More property ids of the module. */
#define KI_PROP_PRIM_CONTENTS 257u
#define KI_PROP_PRIM_ID 260u
#define KI_PROP_PRIM_NEXT 261u
#define KI_PROP_PRIM_PARENT 263u
#define KI_PROP_PRIM_PREFS 292u
#define KI_PROP_PRIM_NPREFS 293u
#define KI_PROP_PRIM_PROCCLASS 295u
#define KI_PROP_PRIM_PROCDATA 296u
#define KI_PROP_PRIM_RETAINED 297u
#define KI_PROP_PRIM_LINE_WIDTH 299u
#define KI_PROP_PRIM_ANCESTORS 324u
#define KI_PROP_PRIM_TAG 325u
#define KI_PROP_PRIM_INTERNAL_FLAGS 335u
#define KI_PROP_PRIM_OWNED 336u  /* primitives that go with this one (an array's copies) */
#define KI_PROP_PRIM_SURF_CONTENTS 303u  /* the surface contents of a surface primitive */

/* Surface property kinds: ids are kind << 8 | index. */
#define KI_SURF_KIND_FACE_EDGE 1u
#define KI_SURF_KIND_FACE_LOOP 2u

/* Kind flags of KiContentsGetEntitySize. */
#define KI_CONTENTS_PRIMITIVE_RECORD 1u
#define KI_CONTENTS_POLYGON_RECORD 2u
#define KI_CONTENTS_EDGE_RECORD 4u
#define KI_CONTENTS_VERTEX_RECORD 8u
#define KI_CONTENTS_ALL_RECORDS 15u

/* A bounding box: x min, x max, y min, y max, z min, z max (type 44). */
typedef struct _KtBounds {
  KtFloat v[6];
} KtBounds;

/* One entry of the units table. */
typedef struct _KtUnits *KtUnits;
/* The id of a units entry: KI_GEOMETRY_UNITS_... */
typedef KtNat32 KiUnitsId;

/* Clears the outputs, then fills name, data-type code, element count and byte size; 2 when undeclared. */
KI_API KtStatus KiPropertyEnquire(KtNat32 id, const char **name, KtNat32 *type, KtNat32 *count,
                                  KtNat16 *size) KI_NOEXCEPT;
/* Byte offset of the property in the records of its kind, -1 when absent. */
KI_API KtInt32 KiContentsFindOffset(KtContents contents, KtNat32 id) KI_NOEXCEPT;
/* Interned contents of the defaults plus the ids; null on failure. */
KI_API KtContents KiContentsMatch(KtNat32 count, const KtNat32 *ids) KI_NOEXCEPT;
/* Interned contents with the ids added; null on failure. */
KI_API KtContents KiContentsUnion(KtContents contents, KtNat32 count, const KtNat32 *ids) KI_NOEXCEPT;
/* The contents without those properties. */
KI_API KtContents KiContentsSubtract(KtContents contents, KtNat32 count, const KtNat32 *ids) KI_NOEXCEPT;
/* The module's default contents; null clears them. */
KI_API KtContents KiContentsGetDefault(void) KI_NOEXCEPT;
KI_API KtStatus KiContentsSetDefault(KtContents contents) KI_NOEXCEPT;

/* A new primitive laid out by contents, kind in the low 4 bits of flags; null on failure. */
KI_API KtPrim KiPrimitiveCreate(KtContents contents, KtNat32 flags) KI_NOEXCEPT;
/* Frees the primitive with every entity on its rings. */
KI_API KtStatus KiPrimitiveDestroy(KtPrim primitive) KI_NOEXCEPT;
/* A copy laid out by the given contents. */
KI_API KtPrim KiPrimitiveCopy(KtPrim primitive, KtContents contents) KI_NOEXCEPT;
/* A copy of some polygons alone, over exactly the vertices their corners
   name, each ring in the order given, edges built afresh; null on failure
   or when a polygon is not the primitive's, a record comes twice, or the
   vertices are not exactly the corners' ones. The source is untouched. */
KI_API KtPrim KvPrimitiveCopySubset(KtPrim primitive, KtContents contents, KtNat32 polygon_count,
                                    const KtPoly *polygons, KtNat32 vertex_count,
                                    const KtVert *vertices) KI_NOEXCEPT;
/* Moves every polygon and vertex of source into target's rings (source
   is left without any); both need one contents with polygon and vertex
   rings, and neither may have edge records. Target's stored counts are
   summed and its stored bounds united with source's; source's are
   evaluated again. KI_STATUS_BAD_ARGUMENT, nothing changed, otherwise. */
KI_API KtStatus KvPrimitiveJoin(KtPrim target, KtPrim source) KI_NOEXCEPT;
KI_API KtContents KiPrimitiveGetContents(KtPrim primitive) KI_NOEXCEPT;
/* Lays the primitive out by other contents, keeping the values of the properties both hold. */
KI_API KtStatus KiPrimitiveSetContents(KtPrim primitive, KtContents contents) KI_NOEXCEPT;
/* The id of a primitive property of that name (a "module:name:number" name asks
   for that fixed id), declaring it when new; 0 on failure. */
KI_API KtNat32 KiPrimitiveDeclareProperty(const char *name, KtNat32 type, KtNat32 count) KI_NOEXCEPT;
/* cell := {generic pointer, address of the value in the record (or of its default)}. */
KI_API KtStatus KiPrimitiveGetProperty(KtPrim primitive, KtNat32 id, KtData *cell) KI_NOEXCEPT;
/* Copies the value of cell (a generic pointer in value.ptr for 271 and 272, whose
   references it moves) into the record; 0 for a null primitive. */
KI_API KtStatus KiPrimitiveSetProperty(KtPrim primitive, KtNat32 id, KtData *cell) KI_NOEXCEPT;
/* Installs a property callback in a slot (1 copy, 2 create, 4 default, 5 destroy,
   28 stream read, 32 stream write, 36 archive read, 40 archive write); 2 when undeclared. */
KI_API KtStatus KiPropertySetCallBack(KtNat32 id, KiPropertyCallBackSlot slot, KtFunc function) KI_NOEXCEPT;
/* The primitives a primitive stands for (a group its children), laid out by
   contents (null: as stored), flags 2 keeps them stored; null when none. */
KI_API KtPrimRef KiPrimitiveExpand(KtPrim primitive, KtContents contents, KtNat32 flags) KI_NOEXCEPT;
/* Write the primitive as one legacy object (type 0x20001, by reference) to an
   open object file; KI_STATUS_BAD_ARGUMENT for a null primitive or handle. */
KI_API KtStatus KiPrimitiveWrite(KtPrim primitive, void *handle) KI_NOEXCEPT;
/* The next object of an open object file when it is a primitive, else null
   (an object of another type is left unread). */
KI_API KtPrim KiPrimitiveRead(void *handle) KI_NOEXCEPT;
/* Re-evaluates a derived property (267 bounds). */
KI_API KtStatus KiPrimitiveResetProperty(KtPrim primitive, KtNat32 id) KI_NOEXCEPT;
/* The primitive's tag (property 325): null when it has none. */
KI_API void *KiPrimitiveGetTag(KtPrim primitive) KI_NOEXCEPT;
KI_API KtStatus KiPrimitiveSetTag(KtPrim primitive, void *tag) KI_NOEXCEPT;
/* 1 when the pointer is a primitive made and not yet destroyed, else 0:
   for pointers that arrive from outside (shader arguments). */
KI_API KtBoolean KvPrimitiveIsLive(const void *pointer) KI_NOEXCEPT;
/* The flags word; 0 for null. */
KI_API KtNat32 KiPrimitiveGetFlags(KtPrim primitive) KI_NOEXCEPT;
/* 1 when the primitive casts shadows (KI_PRIM_FLAG_NO_SHADOW_CAST clear), 0 otherwise or for null. */
KI_API KtInt32 KiPrimitiveGetShadowCast(KtPrim primitive) KI_NOEXCEPT;
KI_API KtStatus KiPrimitiveSetFlags(KtPrim primitive, KtNat32 flags) KI_NOEXCEPT;

/* New, unlinked records laid out by the primitive's contents; null on failure. */
KI_API KtVert KiVertexCreate(KtPrim primitive) KI_NOEXCEPT;
KI_API KtEdge KiEdgeCreate(KtPrim primitive) KI_NOEXCEPT;
KI_API KtPoly KiPolygonCreate(KtPrim primitive) KI_NOEXCEPT;
/* Re-evaluates a polygon property (518 plane) of one polygon, or of all when polygon is null. */
KI_API KtStatus KiPolygonResetProperty(KtPrim primitive, KtPoly polygon, KtNat32 id) KI_NOEXCEPT;

/* The byte size of the records of one kind (KI_CONTENTS_VERTEX_RECORD) laid out by contents. */
KI_API KtNat32 KiContentsGetEntitySize(KtContents contents, KtNat32 kind) KI_NOEXCEPT;
/* Builds the vertex record out at a point of a polygon from count source records and their
   weights (reserved is null). */
typedef KtStatus (*KtVertexInterpolateFunc)(KtPrim primitive, void *reserved, KtNat32 count, const KtFloat *weights,
                                            const KtVert *sources, KtVert out);
/* The vertex interpolation function of records laid out by contents; null when none. */
KI_API KtVertexInterpolateFunc KiContentsGetVertexInterpolateFunc(KtContents contents) KI_NOEXCEPT;
/* Interpolates the vertex properties of count sources with their weights into out (destination is null). */
KI_API KtStatus KiVertexInterpolate(KtPrim primitive, KtVert destination, KtNat32 count, const KtVert *sources,
                                    const KtFloat *weights, KtVert out) KI_NOEXCEPT;

/* A one-element vertex-reference ring; null on failure. */
KI_API KtVref KiVertexReferenceCreate(KtVert vertex) KI_NOEXCEPT;
/* Joins node into ring; the ring. */
KI_API KtVref KiVertexReferenceAppend(KtVref ring, KtVref node) KI_NOEXCEPT;

/* The most copies KvPrimitiveCreateArray makes, however large the counts. */
#define KI_GEOMETRY_MOST_ARRAY_COPIES 1000000u
/* An instance standing for counts[0] x counts[1] x counts[2] instances of one
   new copy of primitive (x fastest, then y, then z), copy (i, j, k) translated
   by start + (i, j, k) x step per axis. The instance owns those instances and
   the copy: they go when it is destroyed, and a copy of it owns nothing. An
   array of more than KI_GEOMETRY_MOST_ARRAY_COPIES copies stops at that many
   with diagnostic 1241 of module 2 (the count asked for); a count of 0 gives
   an instance without members. Null, with nothing left, when the copy, an
   instance or a transform cannot be made or the transforms module is absent. */
KI_API KtPrim KvPrimitiveCreateArray(KtPrim primitive, const KtNat32 counts[3], const KtDouble start[3],
                                     const KtDouble step[3]) KI_NOEXCEPT;

/* A one-node primitive reference list; null on failure. */
KI_API KtPrimRef KiPrimitiveReferenceCreate(KtPrim primitive) KI_NOEXCEPT;
/* Joins node into list; the list. */
KI_API KtPrimRef KiPrimitiveReferenceAppend(KtPrimRef list, KtPrimRef node) KI_NOEXCEPT;
/* Frees the nodes, and the primitives too when destroy_primitives is set. */
KI_API KtStatus KiPrimitiveReferenceDestroy(KtPrimRef list, KtNat32 destroy_primitives) KI_NOEXCEPT;

/* Makes the list the current primitive list. */
KI_API KtStatus KiPrimitiveListSet(KtPrimRef list) KI_NOEXCEPT;
/* The current input primitive list, or null. */
KI_API KtPrimRef KiPrimitiveListGet(void) KI_NOEXCEPT;
/* The scene's bounds: x min, x max, y min, y max, z min, z max. */
KI_API KtStatus KiBoundsGet(KtFloat bounds[6]) KI_NOEXCEPT;

/* The current geometry state, a fresh one, making one current, destroying one. */
KI_API KtGeometryState KiGeometryStateGet(void) KI_NOEXCEPT;
KI_API KtGeometryState KiGeometryStateCreate(void) KI_NOEXCEPT;
KI_API KtStatus KiGeometryStateSet(KtGeometryState state) KI_NOEXCEPT;
KI_API KtStatus KiGeometryStateDestroy(KtGeometryState state) KI_NOEXCEPT;

/* The render primitive list of the current geometry state (nodes {next,
   primitive}) or null; each get takes a hold that one release drops. */
KI_API KtPrimRef KiRenderPrimitiveListGet(void) KI_NOEXCEPT;
KI_API KtStatus KiRenderPrimitiveListRelease(void) KI_NOEXCEPT;
/* Every property id of the contents: *count ids at *ids (the model's array); non-zero on failure. */
KI_API KtStatus KiPropertiesMatch(KtContents contents, KtNat32 *count, KtNat32 **ids) KI_NOEXCEPT;
/* The primitive's ancestor reference list (property 324) or null. */
KI_API KtPrimRef KiPrimitiveGetAncestors(KtPrim primitive, KtNat32 copy) KI_NOEXCEPT;
/* A copy of the list: deep 0 shares the primitives. */
KI_API KtPrimRef KiPrimitiveReferenceCopy(KtPrimRef list, KtNat32 deep) KI_NOEXCEPT;
/* Sets the ancestor list from {11, list} (the primitive owns it from then on);
   flag 1 also marks the primitive's ancestors expanded. */
KI_API KtStatus KvPrimitiveSetAncestors(KtPrim primitive, const KtData *list, KtNat32 flag) KI_NOEXCEPT;

/* ---- the module ---- */
KI_API KtStatus KiEntryGeometry(KtNat32 query, KtData *answer) KI_NOEXCEPT;

/* ---- property declarations ---- */
/* Declare a polygon, edge or vertex property; its id, 0 when refused. */
KI_API KtNat32 KiPolygonDeclareProperty(const char *name, KtNat32 type, KtNat32 count) KI_NOEXCEPT;
KI_API KtNat32 KiEdgeDeclareProperty(const char *name, KtNat32 type, KtNat32 count) KI_NOEXCEPT;
KI_API KtNat32 KiVertexDeclareProperty(const char *name, KtNat32 type, KtNat32 count) KI_NOEXCEPT;

/* ---- contents ---- */
/* The contents id, 0 for null. */
KI_API KtInt32 KiContentsGetId(KtContents contents) KI_NOEXCEPT;
/* Whether a's masks lie in b's for the kinds of flags (KI_CONTENTS_*_RECORD). */
KI_API KtInt32 KiContentsIsSubset(KtContents a, KtContents b, KtNat32 flags) KI_NOEXCEPT;
/* For the kinds of flags the union of a's and b's masks, a's for the others. */
KI_API KtContents KiContentsUnionContents(KtContents a, KtContents b, KtNat32 flags) KI_NOEXCEPT;
/* On a faceting worker: hands a worker's contents to the parent registry
   (into *cell when given, else the records move to the parent's lists). */
KI_API KtStatus KiContentsThreadMerge(KtContents *cell, KtContents contents) KI_NOEXCEPT;
/* Does nothing; null. */
KI_API void *KiContentsDebug(void) KI_NOEXCEPT;

/* ---- primitives ---- */
/* A new primitive of contents (null: the default), kind in the low 4 bits of flags; null on failure. */
KI_API KtPrim KiPrimitiveCreate(KtContents contents, KtNat32 flags) KI_NOEXCEPT;
/* The cached default contents of a kind; null for kinds 7, 8, 11, 13, 14. */
KI_API KtContents KiPrimTypeGetDefaultContents(KiPrimitiveKind kind) KI_NOEXCEPT;
/* Flag accessors: getters answer 1 or 0 (0 for null, except that
   KiPrimitiveGetShadowReceive(null) answers 0x40000000); setters act on
   every leaf of a group and answer 0x40000000 for null. */
KI_API KtInt32 KiPrimitiveGetSidedness(KtPrim primitive) KI_NOEXCEPT;
KI_API KtStatus KiPrimitiveSetSidedness(KtPrim primitive, KtInt32 on) KI_NOEXCEPT;
KI_API KtStatus KiPrimitiveSetShadowCast(KtPrim primitive, KtInt32 on) KI_NOEXCEPT;
KI_API KtInt32 KiPrimitiveGetShadowReceive(KtPrim primitive) KI_NOEXCEPT;
KI_API KtStatus KiPrimitiveSetShadowReceive(KtPrim primitive, KtInt32 on) KI_NOEXCEPT;
KI_API KtInt32 KiPrimitiveGetBackDrop(KtPrim primitive) KI_NOEXCEPT;
KI_API KtStatus KiPrimitiveSetBackDrop(KtPrim primitive, KtInt32 on) KI_NOEXCEPT;
KI_API KtInt32 KiPrimitiveGetVisibility(KtPrim primitive) KI_NOEXCEPT;
KI_API KtStatus KiPrimitiveSetVisibility(KtPrim primitive, KtInt32 on) KI_NOEXCEPT;
KI_API KtInt32 KvPrimitiveGetGLShadowCast(KtPrim primitive) KI_NOEXCEPT;
KI_API KtStatus KvPrimitiveSetGLShadowCast(KtPrim primitive, KtInt32 on) KI_NOEXCEPT;
/* The internal flags word (property 335), 0 when it cannot be read; set adds it when missing. */
KI_API KtNat32 KiPrimitiveGetInternalFlags(KtPrim primitive) KI_NOEXCEPT;
KI_API KtStatus KiPrimitiveSetInternalFlags(KtPrim primitive, KtNat32 flags) KI_NOEXCEPT;
/* Bytes of the primitive's records: its own, and its vertices', polygons' and edges' by their counts. */
KI_API uint64_t KvGetPrimitiveMemory(KtPrim primitive) KI_NOEXCEPT;
/* Do nothing; null. */
KI_API void *KiPrimitiveDebug(KtPrim primitive) KI_NOEXCEPT;
KI_API void *KiPrimitiveReferenceDebug(KtPrimRef reference) KI_NOEXCEPT;

/* ---- tags ---- */
/* The next tag of the module's counter (starts at 1). */
KI_API KtNat32 KiPrimitiveTagGenerate(void) KI_NOEXCEPT;
/* The counter becomes seed; 18 for 0. */
KI_API KtStatus KiPrimitiveTagSetSeed(KtNat32 seed) KI_NOEXCEPT;
/* Empties the expansion tag maps and sets the counter back to 1. */
KI_API void *KiPrimitiveTagReset(void) KI_NOEXCEPT;

/* ---- bounds ---- */
/* Stores the scene bounds and marks them valid; 0. */
KI_API KtStatus KiBoundsSet(const KtFloat bounds[6]) KI_NOEXCEPT;
/* Invalidates the scene bounds unless locked; 0. */
KI_API KtStatus KiBoundsReset(void) KI_NOEXCEPT;
/* on raises the lock count, off lowers it (not below 0); while above 0 invalidation is ignored. */
KI_API KtStatus KvBoundsLock(KtInt32 on) KI_NOEXCEPT;
/* A primitive's bounds ("bounds", 267); 16 when either is null. */
KI_API KtStatus KiPrimitiveSetBounds(KtPrim primitive, const KtFloat bounds[6]) KI_NOEXCEPT;
KI_API KtStatus KiPrimitiveGetBounds(KtPrim primitive, KtFloat bounds[6]) KI_NOEXCEPT;
/* 1 when every vertex point of the primitive is finite (or it has none). */
KI_API KtBoolean KvPrimitivePointsFinite(KtPrim primitive) KI_NOEXCEPT;
/* 0 when its points are finite; else diagnostic KI_GEOMETRY_MSG_NON_FINITE_POINT
   naming function, and KI_STATUS_BAD_ARGUMENT. Creators and readers ask it. */
KI_API KtStatus KvPrimitiveRefuseNonFinite(KtPrim primitive, const char *function) KI_NOEXCEPT;
/* The same over count points of three floats each, before they are stored. */
KI_API KtStatus KvPointsRefuseNonFinite(const KtFloat *points, size_t count, const char *function) KI_NOEXCEPT;

/* ---- units ---- */
/* Scale *value in place by the current units' factor (metres per unit, its
   inverse, square metres per square unit, its inverse); the current entry. */
KI_API KtUnits KiUnitsLinearScale(KtFloat *value) KI_NOEXCEPT;
KI_API KtUnits KiUnitsInverseLinearScale(KtFloat *value) KI_NOEXCEPT;
KI_API KtUnits KiUnitsSquareScale(KtFloat *value) KI_NOEXCEPT;
KI_API KtUnits KiUnitsInverseSquareScale(KtFloat *value) KI_NOEXCEPT;
/* which 0: {3, linear scale}, 1: {3, inverse linear scale} of the units id (9: current). */
KI_API KtStatus KiUnitsGetArg(KiUnitsId units, KtNat32 which, void *reserved, KtData *cell) KI_NOEXCEPT;

/* Surface properties and the surface objects that carry them. */
KI_API KtNat32 KiFaceEdgeDeclareSurfProperty(const char *name, KtNat32 type, KtNat32 count) KI_NOEXCEPT;
KI_API KtNat32 KiFaceLoopDeclareSurfProperty(const char *name, KtNat32 type, KtNat32 count) KI_NOEXCEPT;
/* Name, type, element count and byte size of a declared surface property. */
KI_API KtStatus KiSurfPropertyEnquire(KtNat32 id, const char **name, KtNat32 *type, KtNat32 *count,
                                      KtNat16 *size) KI_NOEXCEPT;
/* Slots 22 copy, 23 create, 24 surfaces hook, 25 default, 26 destroy, 27 conversion. */
KI_API KtStatus KiSurfPropertySetCallBack(KtNat32 id, KtNat32 slot, KtFunc function) KI_NOEXCEPT;
/* Interned surface contents of the default masks and the ids. */
KI_API KtSurfContents *KiSurfContentsMatch(KtNat32 count, const KtNat32 *ids) KI_NOEXCEPT;
KI_API KtSurfContents *KiSurfContentsUnion(KtSurfContents *contents, KtNat32 count, const KtNat32 *ids) KI_NOEXCEPT;
KI_API KtSurfContents *KiSurfContentsSubtract(KtSurfContents *contents, KtNat32 count, const KtNat32 *ids) KI_NOEXCEPT;
/* The stored properties of the contents; the buffer lasts to the next call. */
KI_API KtStatus KiSurfPropertiesMatch(KtSurfContents *contents, KtNat32 *count, KtNat32 **ids) KI_NOEXCEPT;
/* Byte offset of the id in its kind's record, -1 without one. */
KI_API KtInt32 KiSurfContentsFindOffset(KtSurfContents *contents, KtNat32 id) KI_NOEXCEPT;
KI_API KtSurfContents *KiPrimitiveGetSurfContents(KtPrim primitive) KI_NOEXCEPT;
/* Sets the surface contents and converts the primitive's surface objects. */
KI_API KtStatus KiPrimitiveSetSurfContents(KtPrim primitive, KtSurfContents *contents) KI_NOEXCEPT;
/* Makes the cell's record of the id's kind, or converts it from old contents. */
KI_API KtStatus KiSurfObjCreate(KtPrim primitive, void *owner, void **cell, KtNat32 id,
                                KtSurfContents *old_contents) KI_NOEXCEPT;
/* Gives the cell's record back (no destroy call-backs) and clears the cell. */
KI_API void *KiSurfObjDestroy(KtPrim primitive, void **cell, KtNat32 id) KI_NOEXCEPT;
/* The property's cell for an entity's record: its address there, else its default. */
KI_API KtStatus KiSurfObjGetEntityProperty(KtPrim primitive, void *record, KtNat32 id, KtData *cell) KI_NOEXCEPT;
/* Runs the property's create call-back on the record again. */
KI_API KtStatus KiSurfObjResetSurfProperty(KtPrim primitive, void *record, KtNat32 id) KI_NOEXCEPT;
/* Copies the value into the cell's record, first uniting the property into the contents. */
KI_API KtStatus KiSurfObjSetEntityProperty(KtPrim primitive, void *entity, void **cell, KtNat32 id,
                                           const KtData *value) KI_NOEXCEPT;
/* Removes the property from the contents; with all, only runs its conversion call-back. */
KI_API KtStatus KiSurfObjDestroyEntityProperty(KtPrim primitive, KtNat32 id, KtInt32 all) KI_NOEXCEPT;
KI_API void *KiSurfContentsDebug(void) KI_NOEXCEPT;
KI_API void *KiSurfObjDebugSurfProperty(void) KI_NOEXCEPT;

/* ---- vertices ---- */
/* Runs the destroy call-backs and frees the vertex; null: every vertex of the ring ("verts" is left). */
KI_API KtStatus KiVertexDestroy(KtPrim primitive, KtVert vertex) KI_NOEXCEPT;
/* out := {11, address of the value in the record}, or the property's default; 0 for a null vertex. */
KI_API KtStatus KiVertexGetProperty(KtPrim primitive, KtVert vertex, KtNat32 id, KtData *out) KI_NOEXCEPT;
/* Copies the bytes value->value.ptr points at; an absent property widens the primitive's contents and
   moves every record, so the caller's vertex pointer is stale afterwards. */
KI_API KtStatus KiVertexSetProperty(KtPrim primitive, KtVert vertex, KtNat32 id, const KtData *value) KI_NOEXCEPT;
/* Re-runs the create call-back of id (0: of all); a null vertex resets every vertex of the ring. */
KI_API KtStatus KiVertexResetProperty(KtPrim primitive, KtVert vertex, KtNat32 id) KI_NOEXCEPT;
/* Copies the whole record from source to destination; null. */
KI_API void *KiVertexAssign(KtPrim primitive, KtVert destination, KtVert source) KI_NOEXCEPT;
/* vertex := vertex + step x delta by the layout's interpolation table. */
KI_API KtStatus KiVertexIncrement(KtPrim primitive, KtVert vertex, KtDouble step, KtVert delta) KI_NOEXCEPT;
/* Does nothing; null. */
KI_API void *KiVertexDebug(void) KI_NOEXCEPT;

/* ---- corner rings ---- */
/* Detaches the first node (list's successor) into *removed; the rest, null when list was alone. */
KI_API KtVref KiVertexReferenceRemove(KtVref list, KtVref *removed) KI_NOEXCEPT;
/* Frees every node; flag set also destroys each non-null vertex. */
KI_API KtStatus KiVertexReferenceDestroy(KtPrim primitive, KtVref list, KtNat32 flag) KI_NOEXCEPT;

/* ---- polygons ---- */
/* Destroy call-backs and free; null: every polygon of the ring. */
KI_API KtStatus KiPolygonDestroy(KtPrim primitive, KtPoly polygon) KI_NOEXCEPT;
/* As KiVertexGetProperty; a null primitive is read from the polygon's hidden owner word. */
KI_API KtStatus KiPolygonGetProperty(KtPrim primitive, KtPoly polygon, KtNat32 id, KtData *out) KI_NOEXCEPT;
/* As KiVertexSetProperty, widening the contents for an absent property. */
KI_API KtStatus KiPolygonSetProperty(KtPrim primitive, KtPoly polygon, KtNat32 id, const KtData *value) KI_NOEXCEPT;
/* Does nothing; null. */
KI_API void *KiPolygonDebug(void) KI_NOEXCEPT;

/* ---- edges ---- */
struct _gref;
/* Destroy call-backs and free; null: every edge of the ring. */
KI_API KtStatus KiEdgeDestroy(KtPrim primitive, KtEdge edge) KI_NOEXCEPT;
/* As the vertex calls; a null edge answers 0. */
KI_API KtStatus KiEdgeGetProperty(KtPrim primitive, KtEdge edge, KtNat32 id, KtData *out) KI_NOEXCEPT;
KI_API KtStatus KiEdgeSetProperty(KtPrim primitive, KtEdge edge, KtNat32 id, const KtData *value) KI_NOEXCEPT;
KI_API KtStatus KiEdgeResetProperty(KtPrim primitive, KtEdge edge, KtNat32 id) KI_NOEXCEPT;
/* Does nothing; null. */
KI_API void *KiEdgeDebug(void) KI_NOEXCEPT;
/* A one-node generic reference list around the edge; null when exhausted. */
KI_API struct _gref *KiEdgeReferenceCreate(KtEdge edge) KI_NOEXCEPT;
/* Frees every node; flag set also destroys each edge. */
KI_API KtStatus KiEdgeReferenceDestroy(KtPrim primitive, struct _gref *list, KtNat32 flag) KI_NOEXCEPT;

/* ---- copies of one record: on no ring, null when either argument is null or memory runs out ---- */
KI_API KtVert KiVertexCopy(KtPrim primitive, KtVert vertex) KI_NOEXCEPT;
KI_API KtEdge KiEdgeCopy(KtPrim primitive, KtEdge edge) KI_NOEXCEPT;
KI_API KtPoly KiPolygonCopy(KtPrim primitive, KtPoly polygon) KI_NOEXCEPT;

/* ---- primitive reference lists ---- */
/* Detaches the first node into *removed; the rest, null when list was alone. */
KI_API KtPrimRef KiPrimitiveReferenceRemove(KtPrimRef list, KtPrimRef *removed) KI_NOEXCEPT;
/* Frees every node, and with it each primitive marked KI_PRIM_FLAG_TEMPORARY; 0. */
KI_API KtStatus KiPrimitiveReferenceContract(KtPrimRef list) KI_NOEXCEPT;
/* KiPrimitiveExpand (no contents) of every node's primitive from the given node on, a
   primitive that does not expand standing for itself; the joined results, null for null. */
KI_API KtPrimRef KiPrimitiveReferenceExpand(KtPrimRef list, KtNat32 flags) KI_NOEXCEPT;
/* KiPrimitiveContractRetained of every node's primitive; the statuses ORed. */
KI_API KtStatus KiPrimitiveReferenceContractRetained(KtPrimRef list) KI_NOEXCEPT;

/* ---- expansion ---- */
/* Expansion flags: the third argument of KiPrimitiveExpand. */
#define KI_EXPAND_WIREFRAME 0x1u
#define KI_EXPAND_RENDER 0x2u                  /* the shaders' parametric needs are added (0x80, 0x100) */
#define KI_EXPAND_RECURSE 0x4u
#define KI_EXPAND_RETAIN 0x10u
#define KI_EXPAND_PARENT 0x20u
#define KI_EXPAND_KEEP_VERTEX_PROPERTIES 0x40u
#define KI_EXPAND_PERMANENT 0x200u
#define KI_EXPAND_INHERIT_MATERIAL 0x400u
#define KI_EXPAND_FORCE_MATERIAL 0x800u
#define KI_EXPAND_INHERIT_TEXTURE_SPACE 0x1000u
#define KI_EXPAND_FORCE_TEXTURE_SPACE 0x2000u
#define KI_EXPAND_ROOT_ANCESTOR 0x4000u
#define KI_EXPAND_ANCESTORS 0x8000u
#define KI_EXPAND_IN_PLACE 0x10000u
#define KI_EXPAND_NO_RIBBONS 0x20000u
#define KI_EXPAND_INSTANCE_LIST 0x40000u
#define KI_EXPAND_PASS_FLAGS 0x80000u
#define KI_EXPAND_SHARE_MEMBERS 0x100000u
/* What the render list asks of every composite. */
#define KI_EXPAND_RENDER_LIST 0x4C062u

/* Expands to base primitives (polygons, meshes) with retention; null after diagnostic 1178. */
KI_API KtPrimRef KiPrimitiveExpandBase(KtPrim primitive, KtContents contents, KtNat32 flags) KI_NOEXCEPT;
/* The bookkeeping of an expander on each primitive it makes (parent, ancestors, tag, flags). */
KI_API KtStatus KiPrimitiveExpandUpdate(KtPrim source, KtPrim result, KtInt32 set_parent) KI_NOEXCEPT;
KI_API KtStatus KiPrimitiveExpandUpdateProcedural(KtPrim source, KtPrim result, void *data, KtInt32 kind) KI_NOEXCEPT;
/* Destroys a temporary expansion result; 0 for any other. */
KI_API KtStatus KiPrimitiveContract(KtPrim primitive) KI_NOEXCEPT;
/* Gives up one retain of the primitive's retained expansion. */
KI_API KtStatus KiPrimitiveContractRetained(KtPrim primitive) KI_NOEXCEPT;
/* *out = 1 when candidate is on the primitive's ancestors list. */
KI_API KtStatus KiPrimitiveIsAncestor(KtPrim candidate, KtPrim primitive, KtInt32 *out) KI_NOEXCEPT;
/* The root primitive of an expansion result; null when none. */
KI_API KtPrim KiPrimitiveGetRootParent(KtPrim primitive) KI_NOEXCEPT;
/* Makes sure the primitive's polygons carry "vrefsclip" (515). */
KI_API KtStatus KvPrimitiveExpandContents(KtPrim primitive) KI_NOEXCEPT;

/* ---- groups and instances ---- */
/* A group or an instance sharing the members (new references; the caller keeps its list). */
KI_API KtPrim KiPrimitiveCreateGroup(KtPrimRef members) KI_NOEXCEPT;
KI_API KtPrim KiPrimitiveCreateInstance(KtPrimRef members) KI_NOEXCEPT;

/* ---- procedural primitives ---- */
/* A class of procedural primitives: call-back slots 1-11 (1 create, 2 destroy, 3 expand,
   4 bounds, 5 copy, 6 debug, 7-8 stream read and write, 9-11 archive pre-read, read, write). */
typedef struct KtProceduralClass KtProceduralClass;
#define KI_PROCEDURAL_SLOT_CREATE 1u
#define KI_PROCEDURAL_SLOT_DESTROY 2u
#define KI_PROCEDURAL_SLOT_EXPAND 3u
#define KI_PROCEDURAL_SLOT_BOUNDS 4u
#define KI_PROCEDURAL_SLOT_COPY 5u
#define KI_PROCEDURAL_SLOT_DEBUG 6u
#define KI_PROCEDURAL_SLOT_STREAM_READ 7u
#define KI_PROCEDURAL_SLOT_STREAM_WRITE 8u
#define KI_PROCEDURAL_SLOT_ARCHIVE_PRE_READ 9u
#define KI_PROCEDURAL_SLOT_ARCHIVE_READ 10u
#define KI_PROCEDURAL_SLOT_ARCHIVE_WRITE 11u
KI_API KtProceduralClass *KiProceduralClassCreate(void) KI_NOEXCEPT;
KI_API KtStatus KiProceduralClassDestroy(KtProceduralClass *klass) KI_NOEXCEPT;
/* Slots outside 1-11 and a null class are ignored; 0. */
KI_API KtStatus KiProceduralClassSetCallBack(KtProceduralClass *klass, KtNat32 slot, void *function) KI_NOEXCEPT;
/* 18 for a null class or a null or empty name, 6 when the copy cannot be made. */
KI_API KtStatus KiProceduralClassSetName(KtProceduralClass *klass, const char *name) KI_NOEXCEPT;
KI_API const char *KiProceduralClassGetName(KtProceduralClass *klass) KI_NOEXCEPT;
/* The class created last with that name, or null. */
KI_API KtProceduralClass *KvProceduralClassFind(const char *name) KI_NOEXCEPT;
/* A procedural primitive (kind 15) of the class over its data; null for a null class. */
KI_API KtPrim KiPrimitiveCreateProcedural(KtProceduralClass *klass, void *data) KI_NOEXCEPT;
/* A procedural primitive of the class "Procedural Geometry Class" whose expansion runs the
   geometry shader attached as its interface; null for a null shader or on failure. */
KI_API KtPrim KiPrimitiveCreateProcGeom(KtShader shader) KI_NOEXCEPT;
/* Proxies of the class "KVD:PROCEDURAL_PROXY", which stand for primitives read on demand:
   a proxy for a primitive (null for null or out of memory); whether a primitive is one;
   its primitives as a new list (null for any other primitive), read first when needed;
   the same, the proxy letting go of them so that the caller owns them. */
KI_API KtPrim KvPrimitiveCreateProxy(KtPrim primitive) KI_NOEXCEPT;
KI_API KtBoolean KvPrimitiveIsProxy(KtPrim primitive) KI_NOEXCEPT;
KI_API KtPrimRef KvPrimitiveProxyGetPrimitive(KtPrim proxy) KI_NOEXCEPT;
KI_API KtPrimRef KvPrimitiveProxyDetachPrimitive(KtPrim proxy) KI_NOEXCEPT;

/* ---- primitive lists ---- */
/* A reference list of the non-null primitives of the array, in array order. */
KI_API KtPrimRef KiPrimitiveListCreate(KtInt32 count, KtPrim const *primitives) KI_NOEXCEPT;
/* KiPrimitiveExpandBase of every primitive of the list, the handed node first; null for null. */
KI_API KtPrimRef KiPrimitiveListExpandBase(KtPrimRef list, KtContents contents, KtNat32 flags) KI_NOEXCEPT;

/* ---- geometry states and queries ----
   A state holds an input list and results derived from it by queries of
   classes (1 input list, 2 render list, 3 shadow list); a change of the
   input invalidates every result downstream. A null state means the current one. */
typedef struct KtGeometryElement KtGeometryElement;
typedef struct KtGeometryQuery KtGeometryQuery;
typedef struct KtQueryResult KtQueryResult;
typedef struct KtSubscriber KtSubscriber;
#define KI_QUERY_RESULT_VALID 0x1u
#define KI_QUERY_RESULT_ALWAYS 0x2u /* execute on every request, even while valid */
/* Call-back kinds of a query class (KiGeometryQuerySetCallBack). */
#define KI_GEOMETRY_QUERY_EXECUTE 0u
#define KI_GEOMETRY_QUERY_ADD_RESULT 1u
#define KI_GEOMETRY_QUERY_GET_RESULT 2u
#define KI_GEOMETRY_QUERY_REMOVE_RESULT 3u
#define KI_GEOMETRY_QUERY_NOTIFY_CHANGE 4u
#define KI_GEOMETRY_QUERY_CLEAR 5u
#define KI_GEOMETRY_QUERY_GET_FIRST_RESULT 6u
#define KI_GEOMETRY_QUERY_GET_NEXT_RESULT 7u
#define KI_GEOMETRY_QUERY_GET_LAST_RESULT 8u
typedef KtStatus (*KtSubscriberNotifyFunc)(KtSubscriber *subscriber, KtGeometryElement *element, KtGeometryQuery *query,
                                           KtQueryResult *result, KtNat32 change, void *data, KtInt32 *stop);

KI_API KtStatus KiGeometryStateGetContext(KtGeometryState state, KtNat32 *context) KI_NOEXCEPT;
KI_API KtStatus KiGeometryStateSetContext(KtGeometryState state, KtNat32 context) KI_NOEXCEPT;
KI_API KtStatus KiGeometryStateGetInputList(KtGeometryState state, KtPrimRef *list) KI_NOEXCEPT;
KI_API KtStatus KiGeometryStateSetInputList(KtGeometryState state, KtPrimRef list) KI_NOEXCEPT;
KI_API KtStatus KiGeometryStateElementSetData(KtGeometryState state, uintptr_t key, void *data) KI_NOEXCEPT;
KI_API KtStatus KiGeometryStateGetElement(KtGeometryState state, KtNat32 table, uintptr_t key,
                                          KtGeometryElement **element) KI_NOEXCEPT;
KI_API KtStatus KiGeometryStateAddElement(KtGeometryState state, KtNat32 table, uintptr_t key,
                                          KtGeometryElement *element) KI_NOEXCEPT;
KI_API KtStatus KiGeometryStateRemoveElement(KtGeometryState state, KtNat32 table, uintptr_t key) KI_NOEXCEPT;
/* Asks the state for the result of a class; the caller holds it once until KiGeometryStateQueryClear. */
KI_API KtStatus KiGeometryStateQuery(KtGeometryState state, uintptr_t klass, void *data,
                                     KtQueryResult **result) KI_NOEXCEPT;
KI_API KtStatus KiGeometryStateQueryClear(KtGeometryState state, uintptr_t klass, void *data, void *argument) KI_NOEXCEPT;

KI_API KtGeometryElement *KiGeometryElementCreate(void) KI_NOEXCEPT;
KI_API KtStatus KiGeometryElementDestroy(KtGeometryElement *element) KI_NOEXCEPT;
KI_API KtStatus KiGeometryElementAddQuery(KtGeometryElement *element, KtGeometryQuery *query) KI_NOEXCEPT;
KI_API KtStatus KiGeometryElementGetQuery(KtGeometryElement *element, uintptr_t key, KtGeometryQuery **query) KI_NOEXCEPT;
KI_API KtStatus KiGeometryElementSetData(KtGeometryElement *element, void *data) KI_NOEXCEPT;
KI_API KtStatus KiGeometryElementQuery(KtGeometryElement *element, uintptr_t key, void *data,
                                       KtQueryResult **result) KI_NOEXCEPT;
KI_API KtStatus KiGeometryElementQueryClear(KtGeometryElement *element, uintptr_t key, void *data,
                                            void *argument) KI_NOEXCEPT;
KI_API KtStatus KiGeometryElementNotifyChange(KtGeometryElement *element, KtNat32 change, void *data,
                                              KtInt32 *stop) KI_NOEXCEPT;

KI_API KtStatus KiGeometryQueryDefinitionCreate(uintptr_t klass) KI_NOEXCEPT;
KI_API KtStatus KiGeometryQueryDefinitionDestroy(uintptr_t klass) KI_NOEXCEPT;
KI_API KtStatus KiGeometryQuerySetCallBack(uintptr_t klass, KtNat32 kind, KtFunc function) KI_NOEXCEPT;
KI_API KtStatus KiGeometryQueryGetCallBack(uintptr_t klass, KtNat32 kind, KtFunc *function) KI_NOEXCEPT;
KI_API KtGeometryQuery *KiGeometryQueryCreate(void) KI_NOEXCEPT;
KI_API KtStatus KiGeometryQuerySetClass(KtGeometryQuery *query, uintptr_t klass) KI_NOEXCEPT;
KI_API KtStatus KiGeometryQueryDestroy(KtGeometryQuery *query) KI_NOEXCEPT;
KI_API KtStatus KiGeometryQueryAddDependent(KtGeometryQuery *query, KtGeometryQuery *dependent) KI_NOEXCEPT;
KI_API KtStatus KiGeometryQueryAddResult(KtGeometryQuery *query, void *data, KtQueryResult *result) KI_NOEXCEPT;
KI_API KtStatus KiGeometryQueryGetResult(KtGeometryQuery *query, void *data, KtQueryResult **result) KI_NOEXCEPT;
KI_API KtStatus KiGeometryQueryExecute(KtGeometryQuery *query, void *data, KtQueryResult *result) KI_NOEXCEPT;
/* Gives back one hold of the query's result. */
KI_API KtStatus KiGeometryQueryClear(KtGeometryQuery *query, void *data, void *argument) KI_NOEXCEPT;
KI_API KtStatus KiGeometryQueryNotifyChange(KtGeometryElement *element, KtGeometryQuery *query, KtNat32 change,
                                            void *data, KtInt32 *stop) KI_NOEXCEPT;

KI_API KtQueryResult *KiQueryResultCreate(void) KI_NOEXCEPT;
KI_API KtStatus KiQueryResultDestroy(KtQueryResult *result) KI_NOEXCEPT;
KI_API KtStatus KiQueryResultGetResult(KtQueryResult *result, void **value) KI_NOEXCEPT;
KI_API KtStatus KiQueryResultSetResult(KtQueryResult *result, void *value) KI_NOEXCEPT;
KI_API KtStatus KiQueryResultGetFlags(KtQueryResult *result, KtNat32 *flags) KI_NOEXCEPT;
KI_API KtStatus KiQueryResultSetFlags(KtQueryResult *result, KtNat32 flags) KI_NOEXCEPT;
/* The hold count of a result; 0 for null. */
KI_API KtInt32 KvQueryResultGetHolds(KtQueryResult *result) KI_NOEXCEPT;
KI_API KtStatus KiQueryResultAddDependent(KtQueryResult *result, KtQueryResult *dependent) KI_NOEXCEPT;
KI_API KtStatus KiQueryResultAddSubscriber(KtQueryResult *result, KtSubscriber *subscriber) KI_NOEXCEPT;
KI_API KtStatus KiQueryResultNotifyChange(KtGeometryElement *element, KtGeometryQuery *query, KtQueryResult *result,
                                          KtNat32 change, void *data, KtInt32 *stop) KI_NOEXCEPT;
KI_API KtSubscriber *KiSubscriberCreate(void) KI_NOEXCEPT;
KI_API KtStatus KiSubscriberSetFunction(KtSubscriber *subscriber, KtSubscriberNotifyFunc notify) KI_NOEXCEPT;
KI_API KtStatus KiSubscriberDestroy(KtSubscriber *subscriber) KI_NOEXCEPT;
KI_API KtStatus KiSubscriberNotifyChange(KtSubscriber *subscriber, KtGeometryElement *element, KtGeometryQuery *query,
                                         KtQueryResult *result, KtNat32 change, void *data, KtInt32 *stop) KI_NOEXCEPT;
/* Kept for their callers; they do nothing and answer 0x100. */
KI_API KtStatus KiGeometryStateElementGetData(void) KI_NOEXCEPT;
KI_API KtStatus KiGeometryStateElementQuery(void) KI_NOEXCEPT;
KI_API KtStatus KiGeometryStateElementQueryClear(void) KI_NOEXCEPT;
KI_API KtStatus KiGeometryStateRead(void) KI_NOEXCEPT;
KI_API KtStatus KiGeometryStateWrite(void) KI_NOEXCEPT;
KI_API KtStatus KiGeometryQueryRemoveDependent(void) KI_NOEXCEPT;
KI_API KtStatus KiQueryResultRemoveDependent(void) KI_NOEXCEPT;
KI_API KtStatus KiQueryResultRemoveSubscriber(void) KI_NOEXCEPT;
/* Print nothing; 0. */
KI_API KtStatus KiGeometryStateDebug(KtGeometryState state) KI_NOEXCEPT;
KI_API KtStatus KiGeometryElementDebug(KtGeometryElement *element) KI_NOEXCEPT;
KI_API KtStatus KiGeometryQueryDebug(KtGeometryQuery *query) KI_NOEXCEPT;
KI_API KtStatus KiQueryResultDebug(KtQueryResult *result) KI_NOEXCEPT;
KI_API KtStatus KiSubscriberDebug(KtSubscriber *subscriber) KI_NOEXCEPT;

KI_END_DECLS

/* The one-call creators and the polygonal builder of the polygons module. */
#include "ki/poly.h"

#endif
