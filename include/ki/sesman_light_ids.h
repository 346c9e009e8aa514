/*
** Numbers of the session manager's light entity type (entity type 7,
** class "light"): its type-data lists, flags, usage bits, variables,
** actions and the query and set flags of its world-space argument access.
** Constants only; compiles alone as C.
*/
#ifndef KI_SESMAN_LIGHT_IDS_H
#define KI_SESMAN_LIGHT_IDS_H

/* Free lists of the light module's type data. */
#define KI_FREE_LIST_SESMAN_LIGHT_STUDIOS 0x170023u /* light-studio records */
#define KI_FREE_LIST_SESMAN_LIGHTS 0x170024u        /* light records */

/* Light flags (the "light_flags" attribute). */
#define KI_LIGHT_OFF 0x1u
#define KI_LIGHT_ACTIVE 0x2u
#define KI_LIGHT_FIXED 0x4u
#define KI_LIGHT_FIXED_INTENSITY 0x8u
#define KI_LIGHT_GEOM_OFF 0x10u
/* Archive and session-file announcements only; never stored. */
#define KI_LIGHT_HAS_PRIM_TRANSFORM 0x10000u
#define KI_LIGHT_HAS_USER_GEOMETRY 0x20000u

/* Usage bits (the "light_usage" attribute) and the usage-format marker. */
#define KI_LIGHT_USAGE_NONE 0x0u
#define KI_LIGHT_USAGE_GI 0x1u
#define KI_LIGHT_USAGE_ACTIVE 0x2u
#define KI_LIGHT_USAGE_STANDARD 0x4u
#define KI_LIGHT_USAGE_AUTO 0x8u
#define KI_LIGHT_USAGE_BITS 0xFu
#define KI_LIGHT_USAGE_MARKER 0xF0000u
#define KI_LIGHT_USAGE_DEFAULT 0xF000Fu

/* Variables ((7 << 20) | writable 0x8000 | number). */
#define KI_LIGHT_VAR_QUERY_SHADER 0x700002u   /* KtShader, read-only */
#define KI_LIGHT_VAR_CLASS 0x700007u          /* KtBitfield, read-only */
#define KI_LIGHT_VAR_PRIMITIVE 0x708003u      /* KtGenericPtr */
#define KI_LIGHT_VAR_INDEX 0x708004u          /* KtNat32 */
#define KI_LIGHT_VAR_STATE 0x708005u          /* KtBitfield */
#define KI_LIGHT_VAR_PRIM_TRANSFORM 0x708006u /* KtGenericPtr */
#define KI_LIGHT_VAR_LOCATION 0x708008u       /* KtDoublePoint, world space */
#define KI_LIGHT_VAR_TO 0x708009u             /* KtDoublePoint, world space */
#define KI_LIGHT_VAR_DIRECTION 0x70800Au      /* KtDoubleVector: to minus location */
#define KI_LIGHT_VAR_UNIT_DIRECTION 0x70800Bu /* KtDoubleVector; a write keeps the distance */
#define KI_LIGHT_VAR_CONTROL_POINT_0 0x70801Eu /* ... _0 + 3: KtDoublePoint, spot lights only */
#define KI_LIGHT_VAR_FLAGS 0x70C001u          /* KtBitfield */
#define KI_LIGHT_VAR_USAGE 0x70C00Cu          /* KtBitfield, bits 0-3 */

/* The same variables' generic numbers. */
#define KI_LIGHT_GENERIC_CONTROL_POINTS 83u /* KtNat32: 4, spot lights only */
#define KI_LIGHT_GENERIC_LOCATION 0x8048u
#define KI_LIGHT_GENERIC_TO 0x8049u
#define KI_LIGHT_GENERIC_DIRECTION 0x804Au
#define KI_LIGHT_GENERIC_PRIM_TRANSFORM 0x804Bu
#define KI_LIGHT_GENERIC_UNIT_DIRECTION 0x804Cu
#define KI_LIGHT_GENERIC_CONTROL_POINT_0 0x8080u

/* Actions. */
#define KI_LIGHT_ACTION_LOOK_THROUGH 0x700001u /* reference view, target session view, update flags */
#define KI_LIGHT_ACTION_QUERY_ARG 0x70000Au    /* index, kind, query flags, reference view, out value */
#define KI_LIGHT_ACTION_AIM 0x708002u          /* reference view, session view */
#define KI_LIGHT_ACTION_SET_ARG 0x708009u      /* index, set flags, reference view, value */

/* Query and set flags of the world-space argument access. */
#define KI_LIGHT_ARG_WORLD 0x10000u     /* through the placement transform */
#define KI_LIGHT_ARG_LOCATION 0x20000u  /* the kind's location argument */
#define KI_LIGHT_ARG_TO 0x40000u        /* the kind's to argument; with LOCATION: the direction */
#define KI_LIGHT_ARG_UNIT 0x80000u      /* the direction normalised (a write keeps the distance) */

#endif
