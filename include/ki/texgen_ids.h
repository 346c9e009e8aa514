/*
** Ids owned by the texture-baking module (module 102, "kitexgen"): its
** controls, executes, the property that marks baked primitives, its free
** list and the bake states a primitive's record holds. Constants only;
** compiles alone as C. Stable numbers: scripts and bytecode use them.
*/
#ifndef KI_TEXGEN_IDS_H
#define KI_TEXGEN_IDS_H

#include "ki/ids.h"

/* Controls (KiControlGet/KiControlSet). */
#define KI_CONTROL_TEXGEN_TEXEL_SIZE 0x660001u      /* KtFloat: world size of a texel; 0 derived */
#define KI_CONTROL_TEXGEN_MAXIMUM_SIZE 0x660002u    /* KtFloat: 0 none; larger pieces refused */
#define KI_CONTROL_TEXGEN_LIMIT 0x660003u           /* KtNat32: primitives per bake until undo; 0 none */
#define KI_CONTROL_TEXGEN_SQUARE 0x660004u          /* KtBoolean: bake the larger extent both ways */
#define KI_CONTROL_TEXGEN_POWER_OF_TWO 0x660005u    /* KtBoolean: image sides rounded up to 2^k */
#define KI_CONTROL_TEXGEN_DRIVER 0x660006u          /* KtDriver pointer: writes the image files */
#define KI_CONTROL_TEXGEN_LIST_ORDER 0x660007u      /* KtBoolean: with a limit, list order not largest first */
#define KI_CONTROL_TEXGEN_DISCARD 0x660008u         /* KtBoolean: destroy sources (no undo) */
#define KI_CONTROL_TEXGEN_BASE_NAME 0x660009u       /* KtString: path and prefix of the image files */
#define KI_CONTROL_TEXGEN_RESERVED 0x66000Au        /* KtFloat: stored and reported only */
#define KI_CONTROL_TEXGEN_MINIMUM_PIXELS 0x66000Bu  /* KtNat32: smaller images are skipped */

/* Executes (KiExecute). */
#define KI_EXECUTE_TEXGEN_BAKE 0x660001u
#define KI_EXECUTE_TEXGEN_NOTHING 0x660002u
#define KI_EXECUTE_TEXGEN_UNDO 0x660003u

/* The primitive property (a bake-state record pointer) and its free list. */
#define KI_PROP_PRIM_TEXGEN_STATE 321u
#define KI_FREE_LIST_TEXGEN_STATES 0x660002u

/* Bake states and one primitive's bake results. */
#define KI_TEXGEN_BAKED 0x660000u        /* baked, ready to bake, or put back */
#define KI_TEXGEN_SKIPPED 0x660001u      /* too small */
#define KI_TEXGEN_FAILED 0x660002u       /* the replacement failed */
#define KI_TEXGEN_HOLDS_SOURCE 0x660003u /* a textured copy keeping its source */
#define KI_TEXGEN_REPLACE 0x660004u      /* replacement: the whole primitive or first piece */
#define KI_TEXGEN_FURTHER_PIECE 0x660005u

/* The module's build time (seconds since 1970 UTC), answered by its entry. */
#define KI_TEXGEN_BUILD_TIME 0x4F26DF26u

/* Statuses. */
#define KI_STATUS_TEXGEN_FAILED 0x40000002u     /* a declaration, expansion or image file refused */
#define KI_STATUS_TEXGEN_TOO_LARGE 0x20000002u  /* a piece beyond the maximum size */

#endif
