/*
** Ids owned by the colour utilities (module 81, "kicolour"): the control
** that installs a colour-space interface shader, the call-back numbers
** (get only) and the statuses of the hue conversions. Constants only;
** compiles alone as C. Stable numbers: plug-ins and bytecode use them.
*/
#ifndef KI_COLOUR_IDS_H
#define KI_COLOUR_IDS_H

#include "ki/ids.h"

/* KtShader carrying capability KI_COLOUR_SPACE_CAPABILITY: the working
   colour space of the calling thread becomes its "interface data". */
#define KI_CONTROL_COLOUR_SPACE 0x510001u
#define KI_COLOUR_SPACE_CAPABILITY 259u

/* Call-back numbers (KiCallBackGet); each answers the function of that name. */
#define KI_CALL_BACK_COLOUR_RGB_NAT8_TO_RGBE 0x510001u           /* KiColourRGBNat8ToRGBEInt32 */
#define KI_CALL_BACK_COLOUR_RGBE_TO_RGB_NAT8 0x510002u           /* KiColourRGBEInt32ToRGBNat8 */
#define KI_CALL_BACK_COLOUR_RGBE_TO_RGB_FLOAT 0x510003u          /* KiColourRGBEInt32ToRGBFloat */
#define KI_CALL_BACK_COLOUR_RGB_FLOAT_TO_RGBE 0x510004u          /* KiColourRGBFloatToRGBEInt32 */
#define KI_CALL_BACK_COLOUR_HSV_TO_RGB 0x510005u                 /* KiColourHSVToRGBFloat */
#define KI_CALL_BACK_COLOUR_RGB_TO_HSV 0x510006u                 /* KiColourRGBFloatToHSV */
#define KI_CALL_BACK_COLOUR_HLS_TO_RGB 0x510007u                 /* KiColourHLSToRGBFloat */
#define KI_CALL_BACK_COLOUR_RGB_TO_HLS 0x510008u                 /* KiColourRGBFloatToHLS */
#define KI_CALL_BACK_COLOUR_TEMPERATURE_TO_XYZ 0x510009u         /* KiColourTemperatureToXYZ */
#define KI_CALL_BACK_COLOUR_CLIP_NON_NEGATIVE 0x51000Au          /* KiColourClipNonNegative */
#define KI_CALL_BACK_COLOUR_CLIP 0x51000Bu                       /* KiColourClip */
#define KI_CALL_BACK_COLOUR_RGB_TO_XYZ 0x51000Cu                 /* KiColourRGBFloatToXYZ */
#define KI_CALL_BACK_COLOUR_XYZ_TO_RGB_CLAMP_FULL 0x51000Du      /* KiColourXYZToRGBFloatClampFull */
#define KI_CALL_BACK_COLOUR_XYZ_TO_RGB_CLAMP_NON_NEGATIVE 0x51000Eu /* KiColourXYZToRGBFloatClampNonNegative */
#define KI_CALL_BACK_COLOUR_XYY_TO_XYZ 0x51000Fu                 /* KiColourxyYToXYZ */
#define KI_CALL_BACK_COLOUR_XYZ_TO_XYY 0x510010u                 /* KiColourXYZToxyY */
#define KI_CALL_BACK_COLOUR_SATURATE 0x510400u                   /* KvColourSaturate */

/* Statuses. */
#define KI_STATUS_COLOUR_NO_HUE 2u            /* RGB to HSV of black or grey: hue -1 */
#define KI_STATUS_COLOUR_BAD_HUE 0x40000002u  /* HSV to RGB of a hue outside its range */

#endif
