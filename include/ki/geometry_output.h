/*
** The scene-as-script writer (module 59, "kigeoout"): the current scene
** written as a text script of interface calls. Set the stream with
** KI_CONTROL_GEOMETRY_OUTPUT_FILE and the sections with
** KI_CONTROL_GEOMETRY_OUTPUT_SECTIONS, then KiExecute(KI_EXECUTE_GEOMETRY_OUTPUT).
** One run at a time, on the caller's thread.
*/
#ifndef KI_GEOMETRY_OUTPUT_H
#define KI_GEOMETRY_OUTPUT_H

#include "ki/geometry.h"
#include "ki/geometry_output_ids.h"

KI_BEGIN_DECLS

/* The module's entry. */
KI_API KtStatus KiEntryGeometryOutput(KtNat32 query, KtData *answer) KI_NOEXCEPT;
/* Writes one polygon, poly-line or mesh primitive (other kinds: nothing, 0). */
KI_API KtStatus KiPrimitiveOutput(KtPrim primitive) KI_NOEXCEPT;
/* Writes one polygon of the primitive as a polygon primitive (null: each of them). */
KI_API KtStatus KiPolygonOutput(KtPrim primitive, KtPoly polygon) KI_NOEXCEPT;

KI_END_DECLS

#endif
