/*
** Ids of the session manager's primitive entities (module 23): the kinds
** of geometry a primitive entity holds, its variables and flag bits, the
** primitive property that carries a primitive's entity associations, the
** predefined shapes and the kinds and flags of the geometry factory.
** Constants only; compiles alone as C. Stable numbers: archives, plug-ins
** and bytecode address them by value.
*/
#ifndef KI_SESMAN_PRIMITIVE_IDS_H
#define KI_SESMAN_PRIMITIVE_IDS_H

#include "ki/ids.h"

/* What a primitive entity holds (KiEntityCreatePrimitive's kind). */
#define KI_PRIMITIVE_ENTITY_PREDEFINED 1u /* content: a predefined kind (1-252) */
#define KI_PRIMITIVE_ENTITY_PRIMITIVE 2u  /* content: one KtPrim */
#define KI_PRIMITIVE_ENTITY_LIST 3u       /* content: a KtPrimRef list */
#define KI_PRIMITIVE_ENTITY_DIRECTORY 4u  /* content: a KtEntityRef list of primitive entities moved in */

/* Variables of a primitive entity. */
#define KI_PRIMITIVE_VAR_ENTITY_PRIMITIVE 0xA00002u /* KtGenericPtr, read: the primitive standing for it */
#define KI_PRIMITIVE_VAR_ENTITY_PRIMITIVE_SHORT 78u
#define KI_PRIMITIVE_VAR_MATERIAL 0xA00003u         /* the material entity's material */
#define KI_PRIMITIVE_VAR_TEXTURE_SPACE 0xA00004u    /* the texture-space entity's texture space */
#define KI_PRIMITIVE_VAR_RADIOSITY_REF 0xA00006u    /* the radiosity-ref entity's reference */
#define KI_PRIMITIVE_VAR_CONTENT 0xA00008u          /* KtGenericPtr, read */
#define KI_PRIMITIVE_VAR_BOUNDS 0xA00009u           /* KtBounds, read; 2 when there are none */
#define KI_PRIMITIVE_VAR_BOUNDS_SHORT 77u
#define KI_PRIMITIVE_VAR_GEOM_ID 0xA08005u          /* KtNat32 */
#define KI_PRIMITIVE_VAR_TRANSFORM 0xA08007u        /* KtGenericPtr: the entity's transform */
#define KI_PRIMITIVE_VAR_FLAGS 0xA0C001u            /* KtBitfield: KI_PRIMITIVE_ENTITY_... flags */

/* Prim flags (16 bits are kept). */
#define KI_PRIMITIVE_ENTITY_DISABLED 0x1u /* the entity is disabled */
#define KI_PRIMITIVE_ENTITY_DIRECT 0x2u   /* associated entities are held without reference entities */
#define KI_PRIMITIVE_ENTITY_FLAG_BITS 0xFFFFu

/* Change flags, read and cleared by the association update. */
#define KI_PRIMITIVE_CHANGED_TRANSFORM 0x10000u
#define KI_PRIMITIVE_CHANGED_CHILDREN 0x20000u

/* Geom ids: kind 1 takes 1 to this; other kinds 0 or above it. */
#define KI_PRIMITIVE_GEOM_ID_PREDEFINED_MAX 252u

/* Free lists. */
#define KI_FREE_LIST_SESMAN_PRIMITIVE_DATA 0x170027u /* primitive-entity type data */
#define KI_FREE_LIST_SESMAN_ASSOCIATIONS 0x170044u   /* association records */

/* Archive tags. */
#define KI_TAG_SESMAN_PRIM_ENTITIES 0x170072u /* "PrimEntities": a primitive's association record */

/* The primitive property of a primitive's association record ("kisesman:entities:330"). */
#define KI_PROP_PRIM_ENTITIES 330u

/* The predefined geometry cache: slot number = predefined kind. */
#define KI_PREDEFINED_SLOTS 50u
#define KI_PREDEFINED_CUBE_BOTTOM 2u  /* built with 3 and 4 */
#define KI_PREDEFINED_CUBE_SIDES 3u
#define KI_PREDEFINED_CUBE_TOP 4u
#define KI_PREDEFINED_ROUND_BOTTOM 5u /* built with 6 and 7 */
#define KI_PREDEFINED_ROUND_SIDES 6u
#define KI_PREDEFINED_ROUND_TOP 7u
#define KI_PREDEFINED_CORNER_SPHERE 8u
#define KI_PREDEFINED_RECTANGLE 10u
#define KI_PREDEFINED_BOX 11u
#define KI_PREDEFINED_CYLINDER 12u
#define KI_PREDEFINED_SPHERE 13u
#define KI_PREDEFINED_CONE 14u
#define KI_PREDEFINED_THUMBNAIL_SPHERE 20u /* two instances: the first takes the material */
#define KI_PREDEFINED_THUMBNAIL_PLANE 21u
#define KI_PREDEFINED_THUMBNAIL_CUBE 22u
#define KI_PREDEFINED_OUTLINE 20u /* a solid kind 10-14 plus this is its outline */

/* Kinds of the geometry factory (kv_sn_geometry_create). */
#define KI_GEOMETRY_KIND_RECTANGLE 0u
#define KI_GEOMETRY_KIND_BOX 1u
#define KI_GEOMETRY_KIND_CYLINDER 2u
#define KI_GEOMETRY_KIND_SPHERE 3u
#define KI_GEOMETRY_KIND_TORUS 4u
#define KI_GEOMETRY_KIND_DISK 5u
#define KI_GEOMETRY_KIND_CONE 6u
/* Factory flags. */
#define KI_GEOMETRY_OUTLINE 0x1u      /* lines instead of faces */
#define KI_GEOMETRY_ALL_ROWS 0x2u     /* outline: a line along every grid row */
#define KI_GEOMETRY_ALL_COLUMNS 0x4u  /* outline: a line down every grid column */
#define KI_GEOMETRY_REVERSED 0x8u     /* faces turned inside out */
#define KI_GEOMETRY_TWO_SIDED 0x10u
/* The tessellation level after initialise: 2^4 = 16 rows, 32 columns. */
#define KI_GEOMETRY_DEFAULT_LEVEL 4u

#endif
