/*
** Pipes (module 71, "kipipe"): the wireframe of a polygon, mesh, poly-line,
** poly-line set or group shown as solid geometry, a sphere at every vertex
** and a cone along every edge, of a width in world units or image pixels.
** A pipe is a procedural primitive of the class "KV:PROCEDURAL_PIPE"
** expanded when render lists are built; pixel widths are turned into
** world radii through the calling thread's current view at expansion.
*/
#ifndef KI_PIPE_H
#define KI_PIPE_H

#include "ki/geometry.h"
#include "ki/pipe_ids.h"

KI_BEGIN_DECLS

/* The module's entry. */
KI_API KtStatus KiEntryPipe(KtNat32 query, KtData *answer) KI_NOEXCEPT;

/* A pipe over the primitive, which stays the caller's (the pipe never
   destroys it); polygons, meshes, poly-lines, poly-line sets and the
   members of a group are given edges first. Null for null or when the
   procedural primitive cannot be made. */
KI_API KtPrim KiPrimitiveCreatePipeFromMesh(KtPrim primitive) KI_NOEXCEPT;

KI_END_DECLS

#endif
