/*
** Ids of the panorama-movie module (80) that session views reach: its two
** movie executes and the controls a panorama render sets. The module
** itself is not built. Constants only; compiles alone as C.
*/
#ifndef KI_PANORAMA_IDS_H
#define KI_PANORAMA_IDS_H

#include "ki/ids.h"

/* Executes (KiExecute): a render method's movie execute id. */
#define KI_EXECUTE_PANORAMA_MOVIE 0x500001u
#define KI_EXECUTE_OBJECT_MOVIE 0x500002u

/* Controls (KiControlSet). */
#define KI_CONTROL_PANORAMA_WIDTH 0x50000Du      /* KtNat32: panoramic movies only */
#define KI_CONTROL_PANORAMA_HEIGHT 0x50000Eu
#define KI_CONTROL_PANORAMA_PARAMETERS 0x500011u /* pointer: the view's panorama parameters */
#define KI_CONTROL_PANORAMA_SHADER 0x500017u     /* shader: the method's interface shader */

#ifdef __cplusplus
static_assert(KI_ID_MODULE(KI_EXECUTE_PANORAMA_MOVIE) == KI_MODULE_PANORAMA, "panorama ids");
#endif

#endif
