/*
** Emission sets of the Cobalt library support module (76, "kishcob"): a
** measured luminous intensity distribution, a grid of values over planes
** (horizontal angles) and vertical angles in degrees. A set owns copies of
** the arrays it was made from. Other modules reach the functions late-bound
** through the module's call-backs (ki/cobalt_ids.h: create, destroy, copy
** and enquire). A set is resampled once onto equal intervals before it is
** evaluated; its image form carries it to the real-time renderer.
*/
#ifndef KI_EMISSION_SET_H
#define KI_EMISSION_SET_H

#include "ki/cobalt_ids.h"
#include "ki/handles.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* Photometry type bits of the flag word. */
#define KI_EMISSION_TYPE_A 0x1u
#define KI_EMISSION_TYPE_B 0x2u
#define KI_EMISSION_TYPE_C 0x4u
#define KI_EMISSION_RESAMPLED 0x10000u

struct _KtEmissionSet {
  KtNat32 h_count;    /* planes; 1 for a rotationally symmetric set */
  KtNat32 v_count;    /* vertical angles, at least 2 */
  KtNat32 count;      /* values: h_count x v_count */
  KtFloat *h_angles;  /* owned; null when h_count is 1 */
  KtFloat *v_angles;  /* owned */
  KtFloat *values;    /* owned; plane p, vertical j at p * v_count + j */
  KtFloat h_step;     /* radians, set by resampling */
  KtFloat v_step;
  KtBitfield flags;
  KtFloat power;      /* total flux, 0 when unknown */
};

typedef KtEmissionSet (*KtEmissionSetCreateFunc)(KtNat32 h_count, const KtFloat *h_angles, KtNat32 v_count,
                                                 const KtFloat *v_angles, const KtFloat *values,
                                                 KtBitfield flags);
typedef KtStatus (*KtEmissionSetDestroyFunc)(KtEmissionSet set);
typedef KtEmissionSet (*KtEmissionSetCopyFunc)(KtEmissionSet set);
typedef KtStatus (*KtEmissionSetEnquireFunc)(KtEmissionSet set, KtNat32 *h_count, KtFloat **h_angles,
                                             KtNat32 *v_count, KtFloat **v_angles, KtFloat **values,
                                             KtBitfield *flags);

/* A set holding copies of the arrays (values: h_count x v_count floats);
   null, with diagnostic 1176 (fewer than two vertical angles), 1013 (one
   plane, at most two vertical angles) or 1014 (angles not increasing or out
   of range, or an intensity that is NaN or infinite), or when memory runs
   out or module 76 is not started. */
KI_API KtEmissionSet KiEmissionSetCreate(KtNat32 h_count, const KtFloat *h_angles, KtNat32 v_count,
                                         const KtFloat *v_angles, const KtFloat *values,
                                         KtBitfield flags) KI_NOEXCEPT;
/* The set's counts, own arrays and flags (any output may be null); KI_STATUS_ERROR_BAD_ARGUMENT for null. */
KI_API KtStatus KiEmissionSetEnquire(KtEmissionSet set, KtNat32 *h_count, KtFloat **h_angles,
                                     KtNat32 *v_count, KtFloat **v_angles, KtFloat **values,
                                     KtBitfield *flags) KI_NOEXCEPT;
/* A new set made from the set's counts, arrays and flags (its steps and
   power are not copied); null for null or when memory runs out. */
KI_API KtEmissionSet KiEmissionSetCopy(KtEmissionSet set) KI_NOEXCEPT;
/* Frees the set and its arrays; KI_STATUS_ERROR_BAD_ARGUMENT for null. */
KI_API KtStatus KiEmissionSetDestroy(KtEmissionSet set) KI_NOEXCEPT;

/* Resamples the set onto equal type C intervals once (flag
   KI_EMISSION_RESAMPLED); a resampled set is left alone. A failure (and
   null: KI_STATUS_ERROR_BAD_ARGUMENT) reports warning 1017 and leaves the
   set as it was. */
KI_API KtStatus KiEmissionSetPreProcess(KtEmissionSet set) KI_NOEXCEPT;
/* *image: an HDR image of layout 2, width v_count, height h_count, whose
   extra data hold the ranges and angles and whose attributes hold the
   flags and the power. */
KI_API KtStatus KiEmissionSetToImage(KtEmissionSet set, KtImage **image) KI_NOEXCEPT;
/* *set from an image of layout 1 or 2 (KI_STATUS_ERROR_NOT_SUPPORTED for
   another layout or extra data too short for its size,
   KI_STATUS_ERROR_INVALID with diagnostic 1014 for a pixel that is NaN or
   infinite); no set and 0 for an empty image. */
KI_API KtStatus KiEmissionSetFromImage(KtImage *image, KtEmissionSet *set) KI_NOEXCEPT;
/* *set read from a photometric file (IES, CIE, CIBSE, EULUMDAT, KOITO), as
   read, not resampled. The name resolves through the texture search paths
   (regular files up to 16 MB); KI_STATUS_ERROR_BAD_ARGUMENT for null. */
KI_API KtStatus KiEmissionSetRead(const char *file_name, KtEmissionSet *set) KI_NOEXCEPT;
/* Writes the set: kind 1 CIE, 2 CIBSE, 3 EULUMDAT (type C sets only), any
   other IES. */
KI_API KtStatus KiEmissionSetWrite(KtEmissionSet set, const char *file_name, KtInt32 kind) KI_NOEXCEPT;
/* The folder bytecode's KiEmissionSetWrite writes under (null or empty:
   bytecode writes nothing), and whether it may replace an existing file.
   From bytecode a name is relative, without "..", reached without links
   and, unless overwrite, created new. */
KI_API KtStatus KiEmissionSetWriteFolder(const char *folder, KtBoolean overwrite) KI_NOEXCEPT;
/* Null; it does nothing else. */
KI_API void *KiEmissionSetDebug(void) KI_NOEXCEPT;

/* The entry of the Cobalt library support module (76, "kishcob"). */
KI_API KtStatus KiEntryCobaltShaders(KtNat32 query, KtData *answer) KI_NOEXCEPT;

KI_END_DECLS

#endif
