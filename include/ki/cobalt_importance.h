/*
** Structured importance sampling of latitude-longitude environment images
** (Cobalt library, module 76): the image is cut into brightness levels of
** equal summed luminance, each level's pixels are grouped into 8-connected
** components, every component earns samples by a metric of its luminance
** and solid angle, and the samples of a component are spread by
** farthest-point choice. Each chosen sample reports how many pixels it
** stands for and their average colour.
**
** The per-pixel operations are replaceable through the controls, which
** live in the calling thread's module context; sampling runs in the calling
** thread only. Records here are allocated with KiAllocate.
*/
#ifndef KI_COBALT_IMPORTANCE_H
#define KI_COBALT_IMPORTANCE_H

#include "ki/handles.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* One candidate pixel. */
typedef struct _KtSample {
  KtInt32 nearest;   /* index (in choosing order) of the nearest chosen sample; -1 until known */
  KtFloat distance;  /* to that sample; 2^32 until known, 0 for a chosen sample */
  KtNat16 *pixel;    /* column and row, owned */
} KtSample;

struct _KtSampleList;

/* One connected component of a brightness level. */
typedef struct _KtConnectedComponent {
  KtNat32 label;              /* a merged component carries its root's label */
  KtNat16 *seed;              /* column and row of its first pixel, owned */
  KtFloat luminance_sum;
  KtFloat solid_angle_sum;
  KtFloat remaining_samples;  /* still to place at its level */
  KtFloat allotted_samples;   /* earned by its metric */
  struct _KtSampleList *list; /* the level's pixels while sampling; null afterwards */
  KtSample **samples;         /* afterwards: the pixels that entered at its level (not owned by the array) */
  KtNat32 sample_count;       /* 0 while a list */
} KtConnectedComponent;

typedef struct _KtChosenSampleInfo {
  KtSample *sample;
  KtNat32 pixel_count;        /* pixels whose nearest chosen sample it is */
  KtFloat *average;           /* their average colour (3 floats), owned */
} KtChosenSampleInfo;

/* The replaceable functions; in C++ they are noexcept, like the defaults. */
typedef KtFloat (*KtImageSampleDistanceFunc)(const KtSample *a, const KtSample *b) KI_NOEXCEPT;
typedef KtFloat (*KtImageSamplePixelFunc)(const KtFloat *colour, KtNat32 x, KtNat32 y, KtNat32 width,
                                          KtNat32 height) KI_NOEXCEPT;
typedef KtFloat (*KtImageSampleMetricFunc)(KtFloat luminance, KtFloat solid_angle, void *user_data) KI_NOEXCEPT;
typedef void (*KtImageSamplePostFunc)(KtFloat *colour, KtNat32 x, KtNat32 y, KtNat32 width,
                                      KtNat32 height) KI_NOEXCEPT;

/* The caller's view of the sampling settings. */
typedef struct _KtAgarwalControls {
  void *metric_user_data;     /* third argument of the metric */
  KtNat32 samples;
  KtImageSampleDistanceFunc distance;
  KtImageSamplePixelFunc luminance;
  KtImageSamplePixelFunc solid_angle;
  KtImageSampleMetricFunc metric;
  KtImageSamplePostFunc post; /* may be null */
  KtNat32 levels;
} KtAgarwalControls;

/* Record set-up and release; all return 0. Destroying a component frees its
   seed and its sample array, not the samples. */
KI_API KtStatus KvSampleInitialise(KtSample *sample) KI_NOEXCEPT;
KI_API KtStatus KvSampleDestroy(KtSample *sample) KI_NOEXCEPT;
KI_API KtStatus KvConnectedComponentInitialise(KtConnectedComponent *component) KI_NOEXCEPT;
KI_API KtStatus KvConnectedComponentDestroy(KtConnectedComponent *component) KI_NOEXCEPT;
KI_API KtStatus KvChosenSampleInfoInitialise(KtChosenSampleInfo *info) KI_NOEXCEPT;
KI_API KtStatus KvChosenSampleInfoDestroy(KtChosenSampleInfo *info) KI_NOEXCEPT;

/* Defaults: no user data, 100 samples, 5 levels, the default functions below. */
KI_API KtStatus KvAgarwalControlsSetDefault(KtAgarwalControls *controls) KI_NOEXCEPT;
/* Installs the controls in the calling thread's module context; a zero count,
   level number or function (but the post function) is refused. */
KI_API KtStatus KvAgarwalControlsSet(const KtAgarwalControls *controls) KI_NOEXCEPT;
KI_API KtStatus KvAgarwalControlsGet(KtAgarwalControls *controls) KI_NOEXCEPT;

/* Samples the image with the controls in force. On success the caller owns
   every component of every level (with its sample array) and the chosen
   infos; on failure nothing is left allocated and the outputs stay empty. */
KI_API KtStatus KvAgarwalImageSampling(KtImage *image, KtConnectedComponent **components, KtNat32 *component_count,
                                       KtChosenSampleInfo **chosen, KtNat32 *chosen_count) KI_NOEXCEPT;
/* Groups the pixels whose label (width x height, row-major) is non-zero into
   8-connected components labelled from first_label; *next_label advances
   past the labels used. Every pixel ends with its root's label. */
KI_API KtStatus KvFindImageComponents(KtImage *image, KtNat32 *labels, KtConnectedComponent **components,
                                      KtNat32 *count, KtNat32 first_label, KtNat32 *next_label) KI_NOEXCEPT;
/* One level's choice over components holding sample arrays: the chosen
   infos and the labels of the components that received none. */
KI_API KtStatus KvAgarwalChooseSamples(KtConnectedComponent *components, KtNat32 count, KtNat32 **deferred,
                                       KtNat32 *deferred_count, KtChosenSampleInfo **chosen, KtNat32 *chosen_count,
                                       KtNat32 first_label) KI_NOEXCEPT;

/* The default per-pixel functions. */
KI_API KtFloat KvImageSampleLuminance(const KtFloat *colour, KtNat32 x, KtNat32 y, KtNat32 width,
                                      KtNat32 height) KI_NOEXCEPT;
KI_API KtFloat KvImageSamplePanoramaAngle(const KtFloat *colour, KtNat32 x, KtNat32 y, KtNat32 width,
                                          KtNat32 height) KI_NOEXCEPT;
/* luminance x min(solid angle, cap)^0.25 with the cap the float user data
   points to (no cap for null); 0 for a non-positive angle. */
KI_API KtFloat KvImageSampleAgarwalMetric(KtFloat luminance, KtFloat solid_angle, void *user_data) KI_NOEXCEPT;
KI_API void KvImageSamplePanoramaPost(KtFloat *colour, KtNat32 x, KtNat32 y, KtNat32 width,
                                      KtNat32 height) KI_NOEXCEPT;
/* The squared pixel distance. */
KI_API KtFloat KvImageSamplesDistance(const KtSample *a, const KtSample *b) KI_NOEXCEPT;

KI_END_DECLS

#endif
