/*
** Colour utilities (module 81) as far as screen buffers, lights and
** photometry need them: the 32-bit shared-exponent RGBE form (a word
** holds the red, green and blue mantissa bytes in bits 0-23 and a signed
** exponent in bits 24-31; a component is mantissa x 2^(exponent - 8));
** RGB to CIE XYZ and back through the working colour space (sRGB
** primaries with the D65 white), and the black-body colour of a
** temperature (Planck's law over the CIE 1931 2-degree observer).
** Pure functions; any thread.
*/
#ifndef KI_COLOUR_H
#define KI_COLOUR_H

#include "ki/api.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* Encodes; a colour too bright for the form saturates, a NaN counts as 0. */
KI_API KtStatus KiColourRGBFloatToRGBEInt32(const KtFloat rgb[3], KtInt32 *word) KI_NOEXCEPT;
KI_API KtStatus KiColourRGBEInt32ToRGBFloat(KtInt32 word, KtFloat rgb[3]) KI_NOEXCEPT;
/* Bytes on the nat8 scale: 255 stands for 255/256. */
KI_API KtStatus KiColourRGBEInt32ToRGBNat8(KtInt32 word, KtNat8 rgb[3]) KI_NOEXCEPT;
KI_API KtStatus KiColourRGBNat8ToRGBEInt32(const KtNat8 rgb[3], KtInt32 *word) KI_NOEXCEPT;

/* The XYZ of a linear RGB colour of the working space. */
KI_API void KiColourRGBFloatToXYZ(const KtFloat rgb[3], KtFloat xyz[3]) KI_NOEXCEPT;
/* The black-body colour of a temperature in kelvin, scaled to Y = 1;
   black for a temperature that is not above 0. */
KI_API void KiColourTemperatureToXYZ(KtDouble kelvin, KtFloat xyz[3]) KI_NOEXCEPT;
/* The linear RGB of an XYZ colour, clamped into the full range: negative
   components to 0, then scaled down so that none exceeds 1 (the hue kept). */
KI_API void KiColourXYZToRGBFloatClampFull(const KtFloat xyz[3], KtFloat rgb[3]) KI_NOEXCEPT;

KI_END_DECLS

#endif
