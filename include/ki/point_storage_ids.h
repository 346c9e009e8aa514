/*
** Numbers of the point-storage module (161): the version of its shader's
** definitions and its descriptor's build stamp. Constants only; compiles
** alone as C.
*/
#ifndef KI_POINT_STORAGE_IDS_H
#define KI_POINT_STORAGE_IDS_H

#include "ki/ids.h"

/* The "point oct tree" definitions' version. */
#define KI_POINT_STORAGE_VERSION_7_6 0x7060300u
/* The module descriptor's build stamp (seconds since 1970). */
#define KI_POINT_STORAGE_BUILD_TIME 0x50AB82FAu

#endif
