/*
** The services of the geometry model that persistence calls: property
** declarations, contents (property layouts), mesh primitives with their
** vertex, edge and polygon records, vertex-reference rings and primitive
** reference lists. The geometry module implements them; an engine built
** without it leaves them unbound and its callers answer a clean failure.
**
** Entity records are laid out by the primitive's contents: a property lives
** at the byte offset KiContentsFindOffset gives for the record of the id's
** kind (bits 8-10 of the id: 1 primitive, 2 polygon, 3 edge, 4 vertex).
** Primitive properties are reached through KiPrimitiveGetProperty, whose
** cell points at the value inside the primitive's own record.
*/
#ifndef KI_GEOMETRY_SERVICES_H
#define KI_GEOMETRY_SERVICES_H

#include "ki/handles.h"

KI_BEGIN_DECLS

typedef struct _KtPrim *KtPrim;
typedef struct _KtContents *KtContents;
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
#define KI_PROP_POLY_PLANE 518u
#define KI_PROP_POLY_FOUR_FIELDS 538u /* 24 bytes: fields of 4, 12, 4 and 4 */
#define KI_PROP_EDGE_NEXT 769u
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

#define KI_PROP_KIND(id) (((id) >> 8) & 0x7u)
#define KI_PROP_KIND_PRIMITIVE 1u
#define KI_PROP_KIND_POLYGON 2u
#define KI_PROP_KIND_EDGE 3u
#define KI_PROP_KIND_VERTEX 4u

#define KI_PRIM_KIND(flags) ((flags) & 0xFu)
#define KI_PRIM_KIND_MESH 3u

/* Flag bits of the primitive's flags word. */
#define KI_PRIM_FLAG_SIDEDNESS 0x40u                /* tested for sidedness (two-sided) */
#define KI_PRIM_FLAG_NO_SHADOW_CAST 0x4000u
#define KI_PRIM_FLAG_NO_SHADOW_RECEIVE 0x8000u
#define KI_PRIM_FLAG_NO_LOCAL_TRANSFORM 0x20000000u /* its points stay scaled by its transform */
#define KI_PRIM_FLAG_SUPPORT_PLANE 0x40000000u
#define KI_PRIM_FLAG_EMPIRICAL 0x80000000u          /* measured colours: no forward tone mapping */

/* Kind flags of KiContentsGetEntitySize. */
#define KI_CONTENTS_VERTEX_RECORD 8u

/* Controls of the geometry module. */
#define KI_CONTROL_GEOMETRY_LENGTH_SCALE 0x20004u  /* KtFloat; setting it selects the custom unit 33 */
#define KI_CONTROL_GEOMETRY_UNITS 0x20005u         /* KtEnum */
#define KI_CONTROL_GEOMETRY_DISPLAY_UNITS 0x20040u /* KtEnum: the unit lengths are shown in; 9 follows the engine unit */
#define KI_CONTROL_GEOMETRY_WRITE_CONTENTS 0x2000Cu /* generic pointer: contents primitives are written with */
#define KI_GEOMETRY_UNITS_CUSTOM 33u

/* Archive tag of the geometry module's primitive element. */
#define KI_TAG_GEOMETRY_PRIMITIVE 0x20001u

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
/* A mesh of faces over vertices: vertex count of each face, their indices, per-vertex properties. */
KI_API KtPrim KiPrimitiveCreateMesh(KtNat32 face_count, void *reserved, const KtNat32 *face_sizes,
                                    const KtNat32 *indices, KtNat32 property_count, const KtNat32 *ids,
                                    const KtData *values) KI_NOEXCEPT;
/* A one-polygon primitive; the typed values hold the per-vertex arrays. */
KI_API KtPrim KiPrimitiveCreatePolygon(KtNat32 vertex_count, KtNat32 property_count, const KtNat32 *ids,
                                       const KtData *values) KI_NOEXCEPT;
KI_API KtContents KiPrimitiveGetContents(KtPrim primitive) KI_NOEXCEPT;
/* Lays the primitive out by other contents, keeping the values of the properties both hold. */
KI_API KtStatus KiPrimitiveSetContents(KtPrim primitive, KtContents contents) KI_NOEXCEPT;
/* The id of a primitive property of that name (a "module:name:number" name asks
   for that fixed id), declaring it when new; 0 on failure. */
KI_API KtNat32 KiPrimitiveDeclareProperty(const char *name, KtNat32 type, KtNat32 count) KI_NOEXCEPT;
/* The primitive's material (property 271); setting null clears it. */
KI_API KtMaterial KiPrimitiveGetMaterial(KtPrim primitive) KI_NOEXCEPT;
KI_API KtStatus KiPrimitiveSetMaterial(KtPrim primitive, KtMaterial material) KI_NOEXCEPT;
/* The primitive's texture-space shader (property 272); set with a null primitive does nothing. */
KI_API KtShader KiPrimitiveGetTextureSpace(KtPrim primitive) KI_NOEXCEPT;
KI_API KtStatus KiPrimitiveSetTextureSpace(KtPrim primitive, KtShader shader) KI_NOEXCEPT;
/* The primitive's transform (property 291); set answers 0x40000012 for a null primitive. */
KI_API KtTransform KiPrimitiveGetTransform(KtPrim primitive) KI_NOEXCEPT;
KI_API KtStatus KiPrimitiveSetTransform(KtPrim primitive, KtTransform transform) KI_NOEXCEPT;
/* cell := {generic pointer, address of the value in the record (or of its default)}. */
KI_API KtStatus KiPrimitiveGetProperty(KtPrim primitive, KtNat32 id, KtData *cell) KI_NOEXCEPT;
/* Copies the value of cell (a generic pointer in value.ptr for 271 and 272, whose
   references it moves) into the record; 0 for a null primitive. */
KI_API KtStatus KiPrimitiveSetProperty(KtPrim primitive, KtNat32 id, KtData *cell) KI_NOEXCEPT;
/* Installs a property callback in a slot (1 copy, 2 create, 4 default, 5 destroy,
   28 stream read, 32 stream write, 36 archive read, 40 archive write); 2 when undeclared. */
KI_API KtStatus KiPropertySetCallBack(KtNat32 id, KtNat32 slot, KtFunc function) KI_NOEXCEPT;
/* The primitives a primitive stands for (a group its children), laid out by
   contents (null: as stored), flags 2 keeps them stored; null when none. */
KI_API KtPrimRef KiPrimitiveExpand(KtPrim primitive, KtContents contents, KtNat32 flags) KI_NOEXCEPT;
/* Re-evaluates a derived property (267 bounds). */
KI_API KtStatus KiPrimitiveResetProperty(KtPrim primitive, KtNat32 id) KI_NOEXCEPT;
/* The primitive's tag (property 325): null when it has none. */
KI_API void *KiPrimitiveGetTag(KtPrim primitive) KI_NOEXCEPT;
KI_API KtStatus KiPrimitiveSetTag(KtPrim primitive, void *tag) KI_NOEXCEPT;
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

KI_END_DECLS

/* The geometry model is not part of the engine yet. Inside the engine these
   are weak references, declared weak here once: null until the model is
   linked, and every caller tests the function before it calls. */
#ifdef KI_BUILDING_ENGINE
#pragma weak KiContentsFindOffset
#pragma weak KiContentsGetEntitySize
#pragma weak KiContentsGetVertexInterpolateFunc
#pragma weak KiContentsUnion
#pragma weak KiPrimitiveDeclareProperty
#pragma weak KiPrimitiveGetContents
#pragma weak KiPrimitiveGetFlags
#pragma weak KiPrimitiveGetShadowCast
#pragma weak KiPrimitiveGetProperty
#pragma weak KiPrimitiveGetTag
#pragma weak KiPrimitiveGetTransform
#pragma weak KiPrimitiveSetContents
#pragma weak KiPrimitiveSetProperty
#pragma weak KiPropertyEnquire
#pragma weak KiPropertySetCallBack
#pragma weak KiPrimitiveListGet
#pragma weak KiPrimitiveListSet
#pragma weak KiVertexInterpolate
#pragma weak KiBoundsGet
#pragma weak KiRenderPrimitiveListGet
#pragma weak KiRenderPrimitiveListRelease
#pragma weak KiPropertiesMatch
#pragma weak KiPrimitiveGetAncestors
#pragma weak KiPrimitiveReferenceCopy
#pragma weak KvPrimitiveSetAncestors
#pragma weak KiContentsMatch
#pragma weak KiContentsSubtract
#pragma weak KiPrimitiveCopy
#pragma weak KiPrimitiveDestroy
#pragma weak KiPrimitiveSetTransform
#pragma weak KiPrimitiveSetTag
#pragma weak KiPrimitiveReferenceCreate
#pragma weak KiPrimitiveReferenceAppend
#pragma weak KiPrimitiveReferenceDestroy
#pragma weak KiPrimitiveExpand
#pragma weak KiContentsGetDefault
#pragma weak KiContentsSetDefault
#pragma weak KiPrimitiveResetProperty
#endif

#endif
