/*
** The flag word 7 the Quartz shaders' load entries write (their release
** words are the named versions of ki/version.h). Constants only; compiles alone as C.
*/
#ifndef KI_QUARTZ_IDS_H
#define KI_QUARTZ_IDS_H

/* Flag word 7 after load. */
#define KI_QUARTZ_LOADED_MATTE 0x60020u
#define KI_QUARTZ_LOADED_METAL 0xa0020u
#define KI_QUARTZ_LOADED_HIGHLIGHT 0xe0020u /* phong and plastic */
#define KI_QUARTZ_LOADED_EYE_LIGHT 0x30022u
#define KI_QUARTZ_LOADED_SHADOW_CATCHER 0x20e0060u /* added to the default word */

#endif
