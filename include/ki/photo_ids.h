/*
** Ids of the photometry module (66, "kiphoto"): its call-backs (get
** only), its free list, statuses and diagnostics. Constants only;
** compiles alone as C. Stable numbers: plug-ins and bytecode use them.
*/
#ifndef KI_PHOTO_IDS_H
#define KI_PHOTO_IDS_H

#include "ki/ids.h"

/* Call-backs (KiCallBackGet), in this order from 0x420400. */
#define KI_CALL_BACK_TONE_MAP_APPLY 0x420400u
#define KI_CALL_BACK_TONE_MAP_INITIALISE 0x420401u
#define KI_CALL_BACK_TONE_MAP_SET_ARG 0x420402u
#define KI_CALL_BACK_TONE_MAP_GET_ARG 0x420403u
#define KI_CALL_BACK_TONE_MAP_COPY 0x420404u
#define KI_CALL_BACK_TONE_MAP_DESTROY 0x420405u
#define KI_CALL_BACK_TONE_MAP_CREATE 0x420406u
#define KI_CALL_BACK_PHOTO_SET_GONIO_DIRECTION 0x420407u
#define KI_CALL_BACK_PHOTO_SET_GONIO_EQUATOR 0x420408u
#define KI_CALL_BACK_PHOTO_SET_GONIO_TEMPERATURE 0x420409u
#define KI_CALL_BACK_PHOTO_GET_GONIO_EQUATOR 0x42040Au
#define KI_CALL_BACK_PHOTO_GET_GONIO_DIRECTION 0x42040Bu
#define KI_CALL_BACK_PHOTO_GET_GONIO_TEMPERATURE 0x42040Cu
#define KI_CALL_BACK_PHOTO_CONVERT_TO_PHOTO 0x42040Du
#define KI_CALL_BACK_PHOTO_CONVERT_TO_RADIO 0x42040Eu
#define KI_CALL_BACK_PHOTO_FREE_COLOUR_HANDLE 0x42040Fu
#define KI_CALL_BACK_PHOTO_COLOUR_HANDLE 0x420410u
#define KI_CALL_BACK_PHOTO_GET_GONIO_RAD_INTENSITY 0x420411u
#define KI_CALL_BACK_PHOTO_GET_GONIO_INTENSITY 0x420412u

/* Free list of colour handles. */
#define KI_FREE_LIST_PHOTO_COLOUR 0x420001u

/* Statuses. */
#define KI_STATUS_PHOTO_BAD_ARGUMENT 0x12u      /* a bad tone map, argument or colour */
#define KI_STATUS_PHOTO_NO_RESOURCE 0x6u        /* a tone map's own image could not be made */
#define KI_STATUS_PHOTO_REPLACED 0x102u         /* a replaced goniometric call */
#define KI_STATUS_PHOTO_NO_EXECUTE 0x100u       /* the module has nothing to execute */
#define KI_STATUS_PHOTO_NO_CONTROL 0x102u       /* the module has no controls */

/* Diagnostics of module 66. */
#define KI_PHOTO_MSG_TEMPERATURE_CLAMPED 633 /* warning: the temperature and the limit, as doubles */
#define KI_PHOTO_MSG_REPLACED_CALL 945       /* the call's name and its replacement */
#define KI_PHOTO_MSG_BAD_LUMINANCE 648      /* a display luminance not positive and finite: the value, as a double */
#define KI_PHOTO_REPLACED_SEVERITY 0x100u    /* the severity word of diagnostic 945 */

/* Colour temperatures of black-body handles, kelvin. */
#define KI_PHOTO_BLACK_BODY_MIN 450.0
#define KI_PHOTO_BLACK_BODY_MAX 50000.0

#endif
