/*
** The Amber shader library module (75, "kishambr"): its entry and
** initialise step, and the sun's place in the sky and its light for a
** place, a local date and time and a sky type. The library's shaders
** register through KiInitialiseShaders, not through this module.
*/
#ifndef KI_AMBER_SHADERS_H
#define KI_AMBER_SHADERS_H

#include "ki/api.h"
#include "ki/clock.h"
#include "ki/sky_type.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* The module entry: answers the numbered queries of the module protocol. */
KI_API KtStatus KiEntryAmberShaders(KtNat32 query, KtData *answer) KI_NOEXCEPT;
/* The initialise step: makes and registers the per-thread context record;
   KI_STATUS_NO_MEMORY when it cannot be made. */
KI_API KtStatus KiInitialiseAmberShaders(void) KI_NOEXCEPT;

/* The sun's altitude above the horizon and azimuth clockwise from north, in
   degrees, at a latitude and longitude (degrees, north and east positive) and
   a local date and time (null: 1 January 2000, 00:00, offset 0). 0 with both
   written; otherwise nothing is written: KI_STATUS_BAD_ARGUMENT for a place or
   date out of range or not finite, KI_STATUS_NO_MEMORY. */
KI_API KtStatus KiSunPosition(KtDouble latitude, KtDouble longitude, const KtTimeDate *timedate,
                              KtFloat *altitude, KtFloat *azimuth) KI_NOEXCEPT;
/* The illuminance of direct sunlight on a surface facing the sun at a solar
   altitude (degrees; below the horizon counts as 0) on the date of `timedate`
   (null: the default) under `sky` (null: the default sky), in units 5 (lux),
   6 (kilolux) or 8 (foot-candles), and its colour as RGB within 0 to 1. 0 with
   both written; otherwise the OR of every fault found and nothing written. */
KI_API KtStatus KiSunIntensity(KtDouble altitude, const KtTimeDate *timedate, KtSkyType sky, KtNat32 units,
                               KtFloat *intensity, KtFloat colour[3]) KI_NOEXCEPT;

KI_END_DECLS

#endif
