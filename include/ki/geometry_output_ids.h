/*
** Ids of the scene-as-script writer (module 59, "kigeoout"): its controls,
** call-back numbers, execute id, statuses and diagnostics. Constants only;
** compiles alone as C. Stable numbers: scripts, plug-ins and bytecode
** address them by value.
*/
#ifndef KI_GEOMETRY_OUTPUT_IDS_H
#define KI_GEOMETRY_OUTPUT_IDS_H

#include "ki/ids.h"

/* Controls (KiControlGet/KiControlSet). There is no control number 2. */
#define KI_CONTROL_GEOMETRY_OUTPUT_FILE 0x3B0001u      /* KtGenericPtr: an open FILE *; null: the driver's text output */
#define KI_CONTROL_GEOMETRY_OUTPUT_EXPAND 0x3B0003u    /* KtBoolean: expand the scene before writing it */
#define KI_CONTROL_GEOMETRY_OUTPUT_SECTIONS 0x3B0004u  /* KtBitfield: KI_GEOMETRY_OUTPUT_SECTION_... (AND 7) */

/* Sections a run writes beside the geometry. */
#define KI_GEOMETRY_OUTPUT_SECTION_MATERIALS 0x1u
#define KI_GEOMETRY_OUTPUT_SECTION_LIGHTS 0x2u
#define KI_GEOMETRY_OUTPUT_SECTION_SCENE 0x4u  /* background, foreground, environment note and view */

/* Call-back numbers (KiCallBackGet), get only. */
#define KI_CALLBACK_POLYGON_OUTPUT 0x3B0400u    /* KiPolygonOutput */
#define KI_CALLBACK_PRIMITIVE_OUTPUT 0x3B0401u  /* KiPrimitiveOutput */

/* Execute ids (KiExecute). */
#define KI_EXECUTE_GEOMETRY_OUTPUT 0x3B0001u  /* writes the current scene */

/* The build time the module states (seconds since 1970). */
#define KI_GEOMETRY_OUTPUT_BUILD_TIME 0x4F26DBDEu

/* Statuses. */
#define KI_STATUS_GEOMETRY_OUTPUT_NO_MEMORY 0x6u            /* the record or its line buffer at initialise */
#define KI_STATUS_GEOMETRY_OUTPUT_UNKNOWN_CONTROL 0x2u      /* a control id the module does not have */
#define KI_STATUS_GEOMETRY_OUTPUT_UNKNOWN_EXECUTE 0x40000000u /* lacks bit 0x2: KI_FAILED does not see it */
#define KI_STATUS_GEOMETRY_OUTPUT_INTERRUPTED 0x40u         /* the driver's interrupt check fired */
#define KI_STATUS_GEOMETRY_OUTPUT_UNSUPPORTED 0x100u        /* a surface the writer cannot write */
#define KI_STATUS_GEOMETRY_OUTPUT_NO_VERTEX_DATA 0x40000002u /* vertices with no position, normal or colour */
#define KI_STATUS_GEOMETRY_OUTPUT_NO_SCREEN_SLOT 0x2u       /* KiPolygonOutput on a primitive without the screen slot */

/* Diagnostics. */
#define KI_GEOMETRY_OUTPUT_MSG_BAD_TEXT 1u  /* a text with a control character is not written */

#endif
