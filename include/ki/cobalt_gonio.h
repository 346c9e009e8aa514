/*
** Goniometric lights of the Cobalt library support module (76): a point
** light whose radiant intensity follows a measured distribution (an
** emission set read from a photometric file or image) or, without one, is
** the same in every direction. The "goniometric" shader builds one record
** per instance before each render; render threads then only read it.
** The emission, normalise and free functions and the emission data are
** native code and host pointers: bytecode never reaches them.
*/
#ifndef KI_COBALT_GONIO_H
#define KI_COBALT_GONIO_H

#include "ki/handles.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* The distribution's intensity at (horizontal, vertical) radians. */
typedef KtFloat (*KtGonioEmissionFunc)(void *data, KtDouble phi, KtDouble gamma);
/* The distribution's peak and integral over the sphere. */
typedef KtStatus (*KtGonioNormaliseFunc)(void *data, KtFloat *peak, KtFloat *integral);
/* Releases the distribution. */
typedef KtStatus (*KtGonioFreeFunc)(void *data);

typedef struct _KtGonioLight {
  KtFloat power;             /* radiometric power */
  KtFloat file_flux;         /* flux stated by the file or image */
  KtFloat plane_0_180[4];    /* the plane of C0 and C180: normal and offset */
  KtFloat plane_90_270[4];   /* the plane of C90 and C270 */
  KtFloat scale;             /* the intensity the user gave, in intensity_units */
  KtFloat uniform_intensity; /* in every direction when no distribution is used */
  KtInt32 intensity_units;   /* 0-4 */
  KtFloat location[3];
  KtFloat aim_point[3];
  KtFloat equator_zero[3];   /* fixes the C0 half-plane */
  KtFloat rotation;          /* of the C planes about the axis, degrees */
  KtFloat axis[3];           /* unit, from the aim point back towards the light */
  KtFloat colour[3];
  const char *file_name;     /* borrowed */
  KtNat32 load_failed;
  KtNat32 uniform;           /* 1: the normalisation fell back to uniform_intensity */
  void *emission_data;
  KtFloat intensity_scale;
  KtFloat area_scale;        /* written by area-goniometric preparation only */
  KtGonioEmissionFunc emission_func;
  KtGonioNormaliseFunc normalise_func;
  KtGonioFreeFunc free_func;
  KtFloat file_power;
} KtGonioLight;

/* A light aiming down from (0, 0, 1), scale 1, units 0, the default functions; null without memory. */
KI_API KtGonioLight *KiGonioLightCreate(void) KI_NOEXCEPT;
/* Releases the distribution through the free function (its failure is
   returned and the light kept), then the record. */
KI_API KtStatus KiGonioLightFree(KtGonioLight *light) KI_NOEXCEPT;
/* Stores the frame and recomputes the axis and the equator planes. */
KI_API KtStatus KiGonioLightOrient(KtGonioLight *light, const KtFloat location[3], const KtFloat aim_point[3],
                                   const KtFloat equator_zero[3], KtFloat rotation) KI_NOEXCEPT;
/* Sets the colour, the functions and data the non-null cells hold, the
   file, the units and the scale; reads the file (a failure leaves a
   uniform light and is returned) and normalises. *power (may be null):
   the distribution's power as stored (EULUMDAT: lamp flux x integral / 1000). */
KI_API KtStatus KiGonioLightLoad(KtGonioLight *light, const KtFloat colour[3], const KtGonioEmissionFunc *emission,
                                 const KtGonioNormaliseFunc *normalise, const KtGonioFreeFunc *free_func,
                                 const char *file_name, KtInt32 units, const KtFloat *scale, void *const *data,
                                 KtFloat *power) KI_NOEXCEPT;
/* The same from an emission set's image form (KiEmissionSetFromImage). */
KI_API KtStatus KiGonioLightLoadFromImage(KtGonioLight *light, const KtFloat colour[3],
                                          const KtGonioEmissionFunc *emission, const KtGonioNormaliseFunc *normalise,
                                          const KtGonioFreeFunc *free_func, KtImage *image, KtInt32 units,
                                          const KtFloat *scale, KtFloat *power) KI_NOEXCEPT;
/* The axis, both planes and the intensity factor; KI_STATUS_FAIL for null. */
KI_API KtStatus KiGonioLightGetData(const KtGonioLight *light, KtFloat axis[3], KtFloat plane_0_180[4],
                                    KtFloat plane_90_270[4], KtFloat *intensity) KI_NOEXCEPT;
/* The light's power; 0 for null. */
KI_API KtFloat KiGonioLightPower(const KtGonioLight *light) KI_NOEXCEPT;
/* The RGB intensity towards the point; 1 when it is not zero, else 0. */
KI_API KtInt32 KiGonioRadiantIntensity(const KtGonioLight *light, const KtFloat point[3], KtFloat rgb[3]) KI_NOEXCEPT;

/* The default functions over an emission set. */
KI_API KtFloat KiDefaultGonioEmissionFunc(void *set, KtDouble phi, KtDouble gamma) KI_NOEXCEPT;
KI_API KtStatus KiDefaultGonioNormaliseFunc(void *set, KtFloat *peak, KtFloat *integral) KI_NOEXCEPT;
KI_API KtStatus KiDefaultGonioFreeFunc(void *set) KI_NOEXCEPT;

KI_END_DECLS

#endif
