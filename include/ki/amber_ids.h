/*
** Ids owned by the Amber shader library (module 75, "kishambr"): its
** call-back numbers (get only) and its module context. Constants only;
** compiles alone as C. Stable numbers: other modules and bytecode address
** them by value.
*/
#ifndef KI_AMBER_IDS_H
#define KI_AMBER_IDS_H

#include "ki/ids.h"

/* Call-back numbers (KiCallBackGet); each answers the function of that name.
   KiSkyTypeCopy has none: it is called directly. */
#define KI_CALL_BACK_AMBER_SUN_INTENSITY 0x4B0400u
#define KI_CALL_BACK_AMBER_SUN_POSITION 0x4B0401u
#define KI_CALL_BACK_AMBER_SKY_TYPE_SET_DEFAULT 0x4B0402u
#define KI_CALL_BACK_AMBER_SKY_TYPE_GET_ARG 0x4B0403u
#define KI_CALL_BACK_AMBER_SKY_TYPE_SET_ARG 0x4B0404u
#define KI_CALL_BACK_AMBER_SKY_TYPE_DESTROY 0x4B0405u
#define KI_CALL_BACK_AMBER_SKY_TYPE_CREATE 0x4B0406u

/* Intensity units of KiSunIntensity (the "light intensity units" values). */
#define KI_AMBER_UNITS_LUX 5u
#define KI_AMBER_UNITS_KILOLUX 6u
#define KI_AMBER_UNITS_FOOTCANDLE 8u

#endif
