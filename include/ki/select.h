/*
** Geometry selection (module 16, "kiselect"): which primitives of the
** current input primitive list lie under a pixel of the calling thread's
** current view, which a world-space ray meets and where, and which lie in
** a rectangle of the image.
**
** Ray hits come as intersection records in intersection reference lists:
** circular generic reference lists (_gref) whose items are KtIntersection
** records, handed out by the node of the nearest record, so that walking
** on from it gives the records by increasing distance. Each pick keeps its
** ray on its own stack: picks on several threads at once are safe, each
** reading its own thread's current view. A pick stops early, with what it
** found, when another thread sets KI_SELECT_INTERRUPTED in the global
** status word; picks never clear that word.
*/
#ifndef KI_SELECT_H
#define KI_SELECT_H

#include "ki/containers.h"
#include "ki/geometry.h"
#include "ki/select_ids.h"
#include "ki/types.h"

KI_BEGIN_DECLS

typedef struct _KtIntersection KtIntersection;

/* Called on each hit found while a record is processed: the record, the
   ray, the primitive hit and the vertex interpolated at the hit (freed
   after the call). */
typedef KtStatus (*KtIntersectionHitFunc)(KtIntersection *record, const KtDouble origin[3],
                                          const KtDouble direction[3], KtPrim primitive, KtVert vertex);
/* Called with a record just before it is freed. */
typedef KtStatus (*KtIntersectionDestroyFunc)(KtIntersection *record);

/* One hit of a ray on a primitive. */
struct _KtIntersection {
  KtPrim primitive;                  /* the primitive hit */
  KtDouble point[3];                 /* the hit point, world coordinates */
  KtFloat normal[3];                 /* the surface normal at the hit */
  KtDouble distance;                 /* ray parameter, in units of the direction's length */
  KtData user;                       /* the caller's; never read here */
  KtIntersectionHitFunc hit;         /* installed by KiIntersectionProcess */
  KtIntersectionDestroyFunc destroy; /* installed by KiIntersectionProcess */
};

/* The module's entry. */
KI_API KtStatus KiEntryGeometrySelection(KtNat32 query, KtData *answer) KI_NOEXCEPT;

/* Every primitive the ray through pixel (x, y) of the current view meets
   between the clipping distances, nearest first; null when none, without
   an input list or view, or when memory runs out. */
KI_API KtPrimRef KiPrimitivePick(KtNat32 x, KtNat32 y) KI_NOEXCEPT;
/* Every hit of the ray with parameter 0 to 1e20 into *list, nearest
   first (null when none); reserved must be null. */
KI_API KtStatus KiIntersectionPickRay(const KtDouble origin[3], const KtDouble direction[3], void *reserved,
                                      _gref **list) KI_NOEXCEPT;
/* The distance along the ray to the nearest hit of the same cast as
   KiIntersectionPickRay, without making its records; -1 on a miss. */
KI_API KtStatus KvIntersectionPickDistance(const KtDouble origin[3], const KtDouble direction[3],
                                           KtDouble *distance) KI_NOEXCEPT;
/* Casts the ray again at each record's primitive, calling hit on each hit
   within the last pick's limits ([0, 1e20] when hit and list are given). */
KI_API KtStatus KiIntersectionProcess(const KtDouble origin[3], const KtDouble direction[3], _gref *list,
                                      KtIntersectionHitFunc hit, KtIntersectionDestroyFunc destroy) KI_NOEXCEPT;
/* A zeroed record; null when memory runs out. */
KI_API KtIntersection *KiIntersectionCreate(void) KI_NOEXCEPT;
/* Calls the record's destroy call-back, then frees it. */
KI_API KtStatus KiIntersectionDestroy(KtIntersection *record) KI_NOEXCEPT;
/* One field by kind (KI_INTERSECTION_...). */
KI_API KtStatus KiIntersectionGetData(KtIntersection *record, KtNat32 kind, KtData *value) KI_NOEXCEPT;
KI_API KtStatus KiIntersectionSetData(KtIntersection *record, KtNat32 kind, const KtData *value) KI_NOEXCEPT;
/* The generic reference operations over intersection lists. */
KI_API _gref *KiIntersectionReferenceCreate(KtIntersection *record) KI_NOEXCEPT;
KI_API _gref *KiIntersectionReferenceAppend(_gref *list, _gref *other) KI_NOEXCEPT;
KI_API _gref *KiIntersectionReferenceRemove(_gref *list, _gref **node) KI_NOEXCEPT;
/* Frees the nodes, and with flag non-zero destroys each record too. */
KI_API KtStatus KiIntersectionReferenceDestroy(_gref *list, KtNat32 flag) KI_NOEXCEPT;
/* The primitives in the image rectangle (x min, x max, y min, y max) into
   *list, in input order; near = far (relatively) clips automatically, far >
   near clips at them, else the view's clipping stands; mode KI_PICK_REGION_... */
KI_API KtStatus KvPrimitivePickInRegion(const KtInt32 region[4], KtDouble near_distance, KtDouble far_distance,
                                        KtNat32 mode, KtPrimRef *list) KI_NOEXCEPT;

/* Light probes: the irradiance arriving at a point with a normal, summed
   into colour (black first). Direct: every light of the current light list
   that lights the point, with shadows. Final gather (KI_SELECT_PROBE_...
   flags): the radiosity solution gathered at the point, plus the direct
   lighting with KI_SELECT_PROBE_DIRECT; KI_STATUS_BAD_ARGUMENT without a
   solution or the final-gather call-backs. */
KI_API KtStatus KvIntersectionProbeDirect(const KtDouble point[3], const KtDouble normal[3],
                                          KtFloat colour[3]) KI_NOEXCEPT;
KI_API KtStatus KvIntersectionProbeFinalGather(const KtDouble point[3], const KtDouble normal[3], KtNat32 flags,
                                               KtFloat colour[3]) KI_NOEXCEPT;
/* Hit call-backs for KiIntersectionProcess: probe at the record's point and
   normal and store the light as a KtColour in its user data. The final
   gather takes its flags from the user data when that holds a KtNat32
   (the caller's pick flags), else gathers alone. */
KI_API KtStatus KvIntersectionProbeHitDirect(KtIntersection *record, const KtDouble origin[3],
                                             const KtDouble direction[3], KtPrim primitive, KtVert vertex) KI_NOEXCEPT;
KI_API KtStatus KvIntersectionProbeHitFinalGather(KtIntersection *record, const KtDouble origin[3],
                                                  const KtDouble direction[3], KtPrim primitive,
                                                  KtVert vertex) KI_NOEXCEPT;

KI_END_DECLS

#endif
