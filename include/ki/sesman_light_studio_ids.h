/*
** Ids of the session manager's light-studio entity type: the variables it
** answers from what its interface last pushed. Constants only; compiles
** alone as C.
*/
#ifndef KI_SESMAN_LIGHT_STUDIO_IDS_H
#define KI_SESMAN_LIGHT_STUDIO_IDS_H

/* KtBitfield: the studio's flag word (shadows, shadow type, light geometry,
   intensity type, resolution and usage overrides, real-time shadows...). */
#define KI_LIGHT_STUDIO_VAR_FLAGS 0x60C001u

#endif
