/*
** Ids of the VRML writer (module 67, "kivrml"): its controls, call-back
** slots, execute id, statuses and diagnostics. Constants only; compiles
** alone as C. Stable numbers: plug-ins and bytecode address them by value.
*/
#ifndef KI_VRML_IDS_H
#define KI_VRML_IDS_H

#include "ki/ids.h"

/* Controls (KiControlGet/KiControlSet). */
#define KI_CONTROL_VRML_FILE 0x430001u              /* KtGenericPtr: an open FILE *; null: the driver's text output */
#define KI_CONTROL_VRML_NORMALS 0x430002u           /* KtBoolean, false */
#define KI_CONTROL_VRML_CAMERA 0x430003u            /* KtBoolean, true */
#define KI_CONTROL_VRML_POINT_FIX 0x430004u         /* KtBoolean, false: numbers are C-locale already */
#define KI_CONTROL_VRML_TEXTURES 0x430005u          /* KtBoolean, false */
#define KI_CONTROL_VRML_TEXTURE_PREFIX 0x430006u    /* KtString, none */
#define KI_CONTROL_VRML_UNKNOWN_ORDERING 0x430007u  /* KtBoolean, false */
#define KI_CONTROL_VRML_BUFFER_SIZE 0x430008u       /* KtNat32, 1024 */
#define KI_CONTROL_VRML_VERSION 0x430014u           /* KtEnum: 1 (VRML 1.0) or 2 (VRML 2.0) */

/* Call-back slots (KiCallBackGet/KiCallBackSet). */
#define KI_CALLBACK_VRML_COLOUR 0x430001u  /* void (*)(const KtFloat in[3], KtFloat out[3]) */
#define KI_CALLBACK_VRML_HEADER 0x430002u  /* void (*)(FILE *): after a 2.0 file's comment lines */
#define KI_CALLBACK_VRML_SHAPE 0x430003u   /* void (*)(FILE *, KtPrim): at the start of every 2.0 shape */

/* Execute ids (KiExecute). */
#define KI_EXECUTE_VRML_OUTPUT 0x430001u

/* The build time the module states (seconds since 1970). */
#define KI_VRML_BUILD_TIME 0x4F26DF35u

/* Statuses. */
#define KI_STATUS_VRML_UNKNOWN_CONTROL 0x2u
#define KI_STATUS_VRML_UNKNOWN_EXECUTE 0x40000000u  /* lacks bit 0x2: KI_FAILED does not see it */
#define KI_STATUS_VRML_NO_VERTICES 0x2u             /* a shape without vertices or normals */
#define KI_STATUS_VRML_NO_MEMORY 0x6u

/* Diagnostics. */
#define KI_VRML_MSG_BAD_TEXT 1u  /* a texture name with a control character is not written */

#endif
