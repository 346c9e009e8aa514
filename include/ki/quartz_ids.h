/*
** The Quartz shaders' release words (the versions their descriptions and
** parameters carry) and the flag word 7 their load
** entries write. Constants only; compiles alone as C.
*/
#ifndef KI_QUARTZ_IDS_H
#define KI_QUARTZ_IDS_H

/* Release words of the placeholders, backgrounds and tones beside those below. */
#define KI_QUARTZ_RELEASE_7_5 0x7050300u /* the tone and texture-space placeholders */
#define KI_QUARTZ_RELEASE_7_8 0x7080300u /* "image"'s "tone method" */
#define KI_QUARTZ_RELEASE_7_9 0x7090300u /* "white balance" */

/* Release words. */
#define KI_QUARTZ_RELEASE_5_6 0x5060300u /* the surface shaders and their own parameters */
#define KI_QUARTZ_RELEASE_6_0 0x6000300u /* their standard factors */
#define KI_QUARTZ_RELEASE_7_6 0x7060300u /* "eye light plastic" */
#define KI_QUARTZ_RELEASE_7_7 0x7070300u /* "constant"'s "brightness" */
#define KI_QUARTZ_RELEASE_8_2 0x8020300u /* the shadow catcher's "light types" */

/* Flag word 7 after load. */
#define KI_QUARTZ_LOADED_MATTE 0x60020u
#define KI_QUARTZ_LOADED_METAL 0xa0020u
#define KI_QUARTZ_LOADED_HIGHLIGHT 0xe0020u /* phong and plastic */
#define KI_QUARTZ_LOADED_EYE_LIGHT 0x30022u
#define KI_QUARTZ_LOADED_SHADOW_CATCHER 0x20e0060u /* added to the default word */

#endif
