/*
** The colour utilities (module 81, "kicolour"): linear RGB to and from
** HSV, HLS, the 32-bit shared-exponent RGBE form (red, green and blue
** mantissa bytes in bits 0-23, a signed exponent in bits 24-31; a
** component is mantissa x 2^(exponent - 8)), 8-bit RGB, CIE XYZ through
** the working colour space, CIE xyY, black-body chromaticities, gamut
** clips and saturation; and the colour spaces a "colour space" interface
** shader owns. Pure functions but for the RGB-XYZ conversions, which read
** the calling thread's working space; any thread.
*/
#ifndef KI_COLOUR_H
#define KI_COLOUR_H

#include "ki/api.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* The module's entry. */
KI_API KtStatus KiEntryColourUtilities(KtNat32 query, KtData *answer) KI_NOEXCEPT;

/* Hue in degrees, or -1 for grey: KI_STATUS_COLOUR_NO_HUE for black and grey. */
KI_API KtStatus KiColourRGBFloatToHSV(const KtFloat rgb[3], KtFloat hsv[3]) KI_NOEXCEPT;
/* KI_STATUS_COLOUR_BAD_HUE for a hue outside 0-360, or other than -1 when
   saturation is 0 (the grey is written all the same). */
KI_API KtStatus KiColourHSVToRGBFloat(const KtFloat hsv[3], KtFloat rgb[3]) KI_NOEXCEPT;
KI_API KtStatus KiColourRGBFloatToHLS(const KtFloat rgb[3], KtFloat hls[3]) KI_NOEXCEPT;
KI_API KtStatus KiColourHLSToRGBFloat(const KtFloat hls[3], KtFloat rgb[3]) KI_NOEXCEPT;

/* Encodes; a colour too bright for the form saturates, one too dark is
   black, a NaN counts as 0. */
KI_API KtStatus KiColourRGBFloatToRGBEInt32(const KtFloat rgb[3], KtInt32 *word) KI_NOEXCEPT;
KI_API KtStatus KiColourRGBEInt32ToRGBFloat(KtInt32 word, KtFloat rgb[3]) KI_NOEXCEPT;
/* Bytes on the nat8 scale: 255 stands for 255/256. */
KI_API KtStatus KiColourRGBEInt32ToRGBNat8(KtInt32 word, KtNat8 rgb[3]) KI_NOEXCEPT;
KI_API KtStatus KiColourRGBNat8ToRGBEInt32(const KtNat8 rgb[3], KtInt32 *word) KI_NOEXCEPT;

/* The XYZ of a linear RGB colour of the working space; no clipping. */
KI_API void KiColourRGBFloatToXYZ(const KtFloat rgb[3], KtFloat xyz[3]) KI_NOEXCEPT;
/* The linear RGB of an XYZ colour, gamut-clipped into 0-1 (KiColourClip). */
KI_API void KiColourXYZToRGBFloatClampFull(const KtFloat xyz[3], KtFloat rgb[3]) KI_NOEXCEPT;
/* The same, clipped only from below (KiColourClipNonNegative). */
KI_API void KiColourXYZToRGBFloatClampNonNegative(const KtFloat xyz[3], KtFloat rgb[3]) KI_NOEXCEPT;
/* (1/3, 1/3, 1/3) and a warning for a sum of X, Y and Z not above 1e-6. */
KI_API void KiColourXYZToxyY(const KtFloat xyz[3], KtFloat xyY[3]) KI_NOEXCEPT;
/* (1/3, 1/3, 1/3) and a warning unless x > 0, y > 0, x + y < 1 and Y >= 0. */
KI_API void KiColourxyYToXYZ(const KtFloat xyY[3], KtFloat xyz[3]) KI_NOEXCEPT;
/* The chromaticity of a black body in kelvin as XYZ summing to 1; black
   for a temperature that is not above 0 or too cold to register. */
KI_API void KiColourTemperatureToXYZ(KtDouble kelvin, KtFloat xyz[3]) KI_NOEXCEPT;
/* In place: towards the grey of the same average until inside 0-1. */
KI_API void KiColourClip(KtFloat rgb[3]) KI_NOEXCEPT;
/* In place: the same with only the lower limit. */
KI_API void KiColourClipNonNegative(KtFloat rgb[3]) KI_NOEXCEPT;
/* HLS saturation moved towards 1 (amount > 0) or 0 (amount < 0); a colour
   above 1 is processed at its scale below 1. */
KI_API KtStatus KvColourSaturate(const KtFloat rgb[3], KtFloat amount, KtFloat out[3]) KI_NOEXCEPT;

/* CIE 1931 2-degree colour-matching functions x, y, z from 380 to 780 nm
   by 5 nm, to four decimal places. */
KI_API extern const double KI_CL_CIE_COL_MATCHING[81][3];

/* A colour space: primaries, white point and its RGB-XYZ matrices. */
typedef struct ColourSpace ColourSpace;
/* The default chromaticities; null without memory. */
KI_API ColourSpace *KvColourSpaceCreate(void) KI_NOEXCEPT;
KI_API void KvColourSpaceDestroy(ColourSpace *space) KI_NOEXCEPT;
/* which 1 red, 2 blue, 3 green, 4 white, from a KtVector's first two floats. */
KI_API KtStatus KvColourSpaceSetArg(ColourSpace *space, KtNat32 which, const KtData *value) KI_NOEXCEPT;
/* The working space's matrices as KiColourRGBFloatToXYZ and the XYZ-to-RGB
   conversions use them on the calling thread: nine doubles each, row-vector
   form m[row * 3 + column] (XYZ = rgb x to_xyz, rgb = XYZ x to_rgb), valid
   until the space changes. For callers that convert many colours in a row. */
KI_API void KvColourWorkingMatrices(const double **to_xyz, const double **to_rgb) KI_NOEXCEPT;

KI_END_DECLS

#endif
