/*
** Colour utilities: the 32-bit shared-exponent RGBE form. A word holds the
** red, green and blue mantissa bytes in bits 0-23 and a signed exponent in
** bits 24-31; a component is mantissa x 2^(exponent - 8).
*/
#ifndef KI_COLOUR_H
#define KI_COLOUR_H

#include "ki/types.h"

KI_BEGIN_DECLS

/* Encodes; a colour too bright for the form saturates, a NaN counts as 0. */
KI_API KtStatus KiColourRGBFloatToRGBEInt32(const KtFloat rgb[3], KtInt32 *word) KI_NOEXCEPT;
KI_API KtStatus KiColourRGBEInt32ToRGBFloat(KtInt32 word, KtFloat rgb[3]) KI_NOEXCEPT;
/* Bytes on the nat8 scale: 255 stands for 255/256. */
KI_API KtStatus KiColourRGBEInt32ToRGBNat8(KtInt32 word, KtNat8 rgb[3]) KI_NOEXCEPT;
KI_API KtStatus KiColourRGBNat8ToRGBEInt32(const KtNat8 rgb[3], KtInt32 *word) KI_NOEXCEPT;

KI_END_DECLS

#endif
