/*
** Numbers of the session manager's light-studio entity type (entity type
** 6, class "light-studio"): its flags, usage bits, variables and actions.
** Constants only; compiles alone as C.
*/
#ifndef KI_SESMAN_LIGHT_STUDIO_IDS_H
#define KI_SESMAN_LIGHT_STUDIO_IDS_H

/* KtBitfield: the studio's flag word (shadows, shadow type, light geometry,
   intensity type, resolution and usage overrides, real-time shadows...). */
#define KI_LIGHT_STUDIO_VAR_FLAGS 0x60C001u

/* Studio flags (the "light_studio_flags" attribute). */
#define KI_LIGHT_STUDIO_SHADOWS_OFF 0x1u
#define KI_LIGHT_STUDIO_SHADOWS_ON 0x2u /* clears SHADOWS_OFF */
#define KI_LIGHT_STUDIO_OVERRIDE_SHADOW_RES 0x4u
#define KI_LIGHT_STUDIO_USE_ACTIVE_LIGHTS 0x8u
#define KI_LIGHT_STUDIO_FIXED 0x10u
#define KI_LIGHT_STUDIO_LIGHT_GEOMETRY_ON 0x20u /* clears LIGHT_GEOMETRY_OFF */
#define KI_LIGHT_STUDIO_SOFT_SHADOWS 0x40u
#define KI_LIGHT_STUDIO_HARD_SHADOWS 0x80u /* clears SOFT_SHADOWS */
#define KI_LIGHT_STUDIO_CLAMP_INTENSITY 0x10000u
#define KI_LIGHT_STUDIO_OPENGL_SHADOWS 0x20000u
#define KI_LIGHT_STUDIO_LIGHT_GEOMETRY_OFF 0x40000u
#define KI_LIGHT_STUDIO_OVERRIDE_USE 0x80000u

/* Usage bits. */
#define KI_LIGHT_STUDIO_USAGE_NONE 0x0u
#define KI_LIGHT_STUDIO_USAGE_GI 0x1u
#define KI_LIGHT_STUDIO_USAGE_ACTIVE 0x2u
#define KI_LIGHT_STUDIO_USAGE_STANDARD 0x4u
#define KI_LIGHT_STUDIO_USAGE_AUTO 0x8u

/* Variables ((6 << 20) | writable 0x8000 | number). */
#define KI_LIGHT_STUDIO_VAR_WORKING_SHADER 0x60001Du /* KtShader (also asked as 0x90001D) */
#define KI_LIGHT_STUDIO_VAR_LIGHT_LISTS 0x600002u    /* KtGenericPtr */
#define KI_LIGHT_STUDIO_VAR_LIGHT_GEOMETRY 0x600003u /* KtGenericPtr */
#define KI_LIGHT_STUDIO_VAR_LIGHT_GROUPS 0x600006u   /* KtGenericPtr */
#define KI_LIGHT_STUDIO_VAR_SHADOW_RES 0x608004u     /* KtNat32 */
#define KI_LIGHT_STUDIO_VAR_INTENSITY 0x608005u      /* KtDouble: below 0.01 stores 0 */
#define KI_LIGHT_STUDIO_VAR_ALIGNMENT 0x60800Au      /* KtEnum 0-6 */
#define KI_LIGHT_STUDIO_VAR_SCALE_MODE 0x60800Bu     /* KtEnum 0-3 */
#define KI_LIGHT_STUDIO_VAR_USER_SCALE 0x60800Cu     /* KtDoubleVector */
#define KI_LIGHT_STUDIO_VAR_USER_ROTATION 0x60800Du  /* KtDoubleVector, degrees */
#define KI_LIGHT_STUDIO_VAR_USER_OFFSET 0x60800Eu    /* KtDoubleVector */
#define KI_LIGHT_STUDIO_VAR_BOUNDS 0x608014u         /* KtBounds: the orientation's fixed bounds */
#define KI_LIGHT_STUDIO_VAR_USAGE 0x60C007u          /* KtBitfield, bits 0-3 */

/* Actions. */
#define KI_LIGHT_STUDIO_ACTION_THUMBNAIL 0x608001u
#define KI_LIGHT_STUDIO_ACTION_FIX 0x608002u /* bounds (six doubles) or null, entity or null */

#endif
