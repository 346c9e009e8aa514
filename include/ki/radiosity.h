/*
** The radiosity module (6, "kiradios"): its entry, the refinements that
** say how finely each surface is meshed and how accurately it is lit, and
** the module's bytecode-visible functions. Controls, executes and
** call-back ids are in ki/radiosity_ids.h.
**
** A refinement is a set of criteria, each set or not set; only set
** criteria take part when the module default, the global refinement
** (control KI_CONTROL_RADIOS_GLOBAL_REFINEMENT) and a primitive's own are
** merged. Refinements are counted: the creator holds one reference and
** gives it up with KiRadiosityRefinementDestroy; the global control holds
** one while it is set. The module is driven from one thread at a time.
*/
#ifndef KI_RADIOSITY_H
#define KI_RADIOSITY_H

#include "ki/api.h"
#include "ki/handles.h"
#include "ki/radiosity_ids.h"
#include "ki/types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KtRadiosityRefinement KtRadiosityRefinement;

/* The module's executes (KiExecute): KI_EXECUTE_RADIOSITY_... of ki/radiosity_ids.h. */
typedef KtNat32 KiRadiosityExecuteId;

/* The criteria of a refinement (KiRadiosityCriterion); 12 has none. */
enum KiRadiosityCriterion {
  KI_RP_CRIT_ADAP_MESHING = 0,
  KI_RP_CRIT_KEEP_EDGES = 1,
  KI_RP_CRIT_MESH_ACCURACY = 2,
  KI_RP_CRIT_MIN_AREA = 3,
  KI_RP_CRIT_MAX_AREA = 4,
  KI_RP_CRIT_NUM_PATCHES = 5,
  KI_RP_CRIT_INIT_ELEMENTS = 6,
  KI_RP_CRIT_MAX_ELEMENTS = 7,
  KI_RP_CRIT_MIN_SAMPLES = 8,
  KI_RP_CRIT_MAX_SAMPLES = 9,
  KI_RP_CRIT_FF_ACCURACY = 10,
  KI_RP_CRIT_QUALITY = 11,
  KI_RP_CRIT_MAX_ELT_AREA = 13,
  KI_RP_CRIT_REMOVE_AREA_DIRECT = 14,
  KI_RP_CRIT_MESH_BITS = 15,
  KI_RP_CRIT_RECEIVE_RAD = 16,
  KI_RP_CRIT_BOUNCE_RAD = 17,
  KI_RP_CRIT_DOUBLE_SIDED = 18,
  KI_RP_CRIT_SET_BITS = 19,
  KI_RP_CRIT_ABSOLUTE_SIZE = 20,
  KI_RP_CRIT_MIN_PAT_AREA = 21,
  KI_RP_CRIT_DIRECT_OCCLUDER = 22,
  KI_RP_CRIT_INDIRECT_OCCLUDER = 23,
  KI_RP_CRIT_MIN_BOUNDS_SIZE = 24
};

/* The module entry (module protocol 4). */
KI_API KtStatus KiEntryRadiosity(KtNat32 query, KtData *out) KI_NOEXCEPT;

/* A new refinement, a copy of the module default; null when none is left. */
KI_API KtRadiosityRefinement *KiRadiosityRefinementCreate(void) KI_NOEXCEPT;

/* The radiosity scene's primitives (mesh copies and unmeshed ones), the
   module's own list; null before a scene is built. */
KI_API struct _pref *KiRadiosityGetSolution(void) KI_NOEXCEPT; /* KtPrimRef of ki/geometry.h */
/* 1 while the radiosity scene holds an entity, else 0. */
KI_API KtNat32 KvRadiosityHasSolution(void) KI_NOEXCEPT;
/* Writes the solution as one mesh-file image through the mesh module's writer. */
KI_API KtStatus KiRadiositySave(void) KI_NOEXCEPT;
/* Reads a solution image through the mesh module's reader into an empty
   radiosity scene built from the active list; nothing is applied of an
   image that does not fit the scene (KI_STATUS_ERROR_BAD_ARGUMENT | 2). */
KI_API KtStatus KiRadiosityRestore(void) KI_NOEXCEPT;
/* Takes the primaries' direct light out of one radiosity copy, or puts it
   back (once every primary has been shot; KI_STATUS_ERROR_BAD_ARGUMENT before). */
KI_API KtStatus KiPrimitiveRemoveDirect(KtPrim primitive) KI_NOEXCEPT;
KI_API KtStatus KiPrimitiveReplaceDirect(KtPrim primitive) KI_NOEXCEPT;
/* A new reference list of the mesh copies made from the primitive (null when none). */
KI_API KtStatus KiPrimitiveGetRadiosityDescendants(KtPrim primitive, struct _pref **out) KI_NOEXCEPT;
/* A new refinement with all fields of r; null for null. */
KI_API KtRadiosityRefinement *KiRadiosityRefinementCopy(KtRadiosityRefinement *r) KI_NOEXCEPT;
/* The creator's release; a second one is refused. */
KI_API KtStatus KiRadiosityRefinementDestroy(KtRadiosityRefinement *r) KI_NOEXCEPT;
/* Sets criterion n from a cell of its type; a null cell unsets it. */
KI_API KtStatus KiRadiosityRefinementSetCriterion(KtRadiosityRefinement *r, KtNat32 n, KtData *value) KI_NOEXCEPT;
/* The value of criterion n, set or not. */
KI_API KtStatus KiRadiosityRefinementGetCriterion(KtRadiosityRefinement *r, KtNat32 n, KtData *out) KI_NOEXCEPT;
/* Unsets criterion n; the value stays. */
KI_API KtStatus KiRadiosityRefinementUnSetCriterion(KtRadiosityRefinement *r, KtNat32 n) KI_NOEXCEPT;
/* 1 set, 2 not set, 0 for null or no such criterion. */
KI_API KtNat32 KiRadiosityRefinementCriterionState(KtRadiosityRefinement *r, KtNat32 n) KI_NOEXCEPT;
/* Writes the refinement as debug diagnostic 789. */
KI_API KtStatus KiRadiosityRefinementDebug(KtRadiosityRefinement *r) KI_NOEXCEPT;
/* Sets the criteria of r from a "radiosity refinement" interface. */
KI_API KtStatus KvRadiosityRefinementFromInterface(KtShader interface_shader, KtRadiosityRefinement *r) KI_NOEXCEPT;
/* Writes the set criteria of r into a "radiosity refinement" interface. */
KI_API KtStatus KvInterfaceFromRadiosityRefinement(KtRadiosityRefinement *r, KtShader interface_shader) KI_NOEXCEPT;
/* The primitive's own refinement (property 300); null for null, groups and kinds without one. */
KI_API KtRadiosityRefinement *KiPrimitiveGetRadiosityRefinement(KtPrim p) KI_NOEXCEPT;
/* Gives p refinement r (null: none), held by the primitive; a group gives it to every member. */
KI_API KtStatus KiPrimitiveSetRadiosityRefinement(KtPrim p, KtRadiosityRefinement *r) KI_NOEXCEPT;
/* The resume value of the last progress the module reported. */
KI_API KtDouble KvRadiosityInterruptionProgressGet(void) KI_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
