/*
** What other modules reach the Cobalt library's functions with: the area
** light's type data and render data (the area light shaders make and
** prepare them for a render; radiosity reads argument 32, the type data,
** whose first word says which area light it is, through call-back
** KI_CALL_BACK_LIGHT_AREA_RENDER_DATA_GET_ARG of module 76), its samples at
** a shading point, and the final-gather interface, through which a
** provider (radiosity) offers gathering as a class of call-backs and a
** client runs it by class id.
*/
#ifndef KI_COBALT_CALLS_H
#define KI_COBALT_CALLS_H

#include "ki/cobalt_ids.h"
#include "ki/shader_light.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* Nothing to do: the library's shaders register with the engine's built-in list; 0. */
KI_API KtStatus KiInitialiseCobaltShaders(void) KI_NOEXCEPT;

/* The first word of an area light's type data. */
#define KI_AREA_LIGHT_TYPE_PLAIN 0u
#define KI_AREA_LIGHT_TYPE_GONIOMETRIC 1u
#define KI_AREA_LIGHT_TYPE_SKY 2u

/* Argument numbers of an area light's render data (KiLightAreaRenderDataSetArg). */
#define KI_AREA_LIGHT_ARG_MIN_LOD 0u
#define KI_AREA_LIGHT_ARG_MAX_LOD 1u
#define KI_AREA_LIGHT_ARG_NOISE_FACTOR 2u
#define KI_AREA_LIGHT_ARG_PRIMITIVE 3u
#define KI_AREA_LIGHT_ARG_INTENSITY_UNITS 4u
#define KI_AREA_LIGHT_ARG_INTENSITY 5u
#define KI_AREA_LIGHT_ARG_COLOUR_TEMPERATURE 6u
#define KI_AREA_LIGHT_ARG_COLOUR 7u
#define KI_AREA_LIGHT_ARG_POLYGONS 8u
#define KI_AREA_LIGHT_ARG_ERROR_BOUND 9u
#define KI_AREA_LIGHT_ARG_COLOUR_FILTERING 10u
#define KI_AREA_LIGHT_ARG_TYPE_DATA 32u

/* Which kind of area light owns a render data, and that kind's own data
   (the goniometric light for kind 1, the sky's render data for kind 2). */
typedef struct _KtLightAreaTypeData {
  KtInt32 kind; /* KI_AREA_LIGHT_TYPE_... */
  void *aliased;
  /* Beyond the two words radiosity reads: what one user of a shared
     record keeps for itself, so the shared record is never written. */
  KtFloat area_scale;           /* kind 1: area / the distribution's integral over the emitters */
  KtNat32 mirrored;             /* kind 1: the distribution's azimuth is read mirrored */
  struct KvCoAreaSkySet *sky_set; /* kind 2: this user's share of the sky's table */
} KtLightAreaTypeData;

struct KtAreaQuadNode;
struct KtAreaPolygon;
struct _pref;

/* An area-type light's record for one render: its settings (arguments),
   its copied and expanded emitter, the sample quadtrees and the power. */
typedef struct _KtLightAreaRenderData {
  KtFloat min_lod, max_lod;       /* arguments 0, 1; ordered by the prerender */
  KtFloat error_bound;            /* argument 9 */
  KtFloat colour_temperature;     /* argument 6, kelvin */
  KtFloat intensity;              /* argument 5 */
  KtFloat noise_factor;           /* argument 2, 0..1 */
  KtFloat *noise;                 /* the noise factor when jittered tests are made, else null */
  KtFloat initial_split_limit, refinement_limit;
  KtFloat luminous_power, total_area;
  KtNat32 intensity_units;        /* argument 4 */
  KtNat32 gonio_mode;
  void *primitive;                /* argument 3, the caller's (not owned) */
  void *primitive_copy;           /* the shared emitter's copy (not owned) */
  void *last_shaded;              /* the on-emitter test's cache */
  KtInt32 last_result;
  KtBoolean colour_filtering;     /* argument 10 */
  KtNat32 lod_range;
  KtNat32 colour_filter_mode;
  struct _pref *polygons;         /* argument 8: this record's own copy of the expanded polygons */
  KtFloat colour[3];              /* argument 7 */
  KtFloat power[3];               /* radiometric RGB per unit area */
  KtLightAreaTypeData *type_data; /* argument 32 */
  struct KtAreaQuadNode *worst_root;
  struct KtAreaQuadNode **roots;
  KtNat32 root_count;
  struct KtAreaPolygon *polygon_records; /* the last of a ring */
  KtLightSample *vertex_samples;  /* the last of the vertex-sample ring */
  KtLightSample *first_corner, *last_corner;
  void *vertex_table;             /* only during the prerender */
  KtNat32 counted;                /* 1 once the record holds a share of the expand-mode count */
  KtNat32 node_count;             /* quadtree nodes made so far, held to a budget */
  void *emitter;                  /* its use of the emitter the light's aliases share, or null */
} KtLightAreaRenderData;

/* A type data of kind 0; null without memory. Destroy: null does nothing. */
KI_API KtLightAreaTypeData *KiLightAreaTypeDataCreate(void) KI_NOEXCEPT;
KI_API void KiLightAreaTypeDataDestroy(KtLightAreaTypeData *type_data) KI_NOEXCEPT;
/* A zero-filled render data; null without memory. */
KI_API KtLightAreaRenderData *KiLightAreaRenderDataCreate(void) KI_NOEXCEPT;
/* Sets one argument; KI_STATUS_ERROR_BAD_ARGUMENT for null data, or for a
   pointer argument given a cell of another type (nothing changes). */
KI_API KtStatus KiLightAreaRenderDataSetArg(KtLightAreaRenderData *data, KtNat32 number, const KtData *value) KI_NOEXCEPT;
/* Reads one argument; numbers without one leave out alone and answer 0;
   KI_STATUS_ERROR_BAD_ARGUMENT without data or out. */
KI_API KtStatus KiLightAreaRenderDataGetArg(const KtLightAreaRenderData *data, KtNat32 number, KtData *out) KI_NOEXCEPT;
/* Frees the record and all it built; null does nothing. */
KI_API void KiLightAreaRenderDataDestroy(KtLightAreaRenderData *data) KI_NOEXCEPT;
/* The power per unit area of the render data the light carries, else black. */
KI_API void KiLightAreaEvaluatePower(KtGenericLight *light, KtFloat out[3]) KI_NOEXCEPT;
/* Prepares the render data from its primitive for a render. */
KI_API KtStatus KiLightAreaRenderDataPrerender(KtLightAreaRenderData *data, KtGenericLight *light) KI_NOEXCEPT;
/* The light's samples at the context's point (create-context method), and
   their refinement (refine method; only the context is read, *flag := 0). */
KI_API KtStatus KiLightAreaSamplesInitialise(KtLightContext *context, KtLightContext **cell,
                                             KtLightAreaRenderData *data) KI_NOEXCEPT;
KI_API KtStatus KiLightAreaRefineSolution(KtLightContext *context, KtFloat *a, KtFloat *b, KtFloat *c, KtInt32 d,
                                          KtInt32 *flag) KI_NOEXCEPT;

/* The area-sky light: type data of kind 2 over the sky light's render data
   (its sky luminance tabulated once per sky render data, shared by the
   type data of that sky with a count); null without memory. */
KI_API KtLightAreaTypeData *KiLightAreaSkyTypeDataCreate(KtShader unused, KtShader sky_light) KI_NOEXCEPT;
KI_API void KiLightAreaSkyTypeDataDestroy(KtLightAreaTypeData *type_data) KI_NOEXCEPT;
/* The sky's power (its three channels summed as one photometric value) in the sky's colour. */
KI_API void KiLightAreaSkyEvaluatePower(KtGenericLight *sky_light, KtFloat out[3]) KI_NOEXCEPT;
KI_API KtPrim KiLightAreaSkyGetPrimitive(KtGenericLight *light) KI_NOEXCEPT;
KI_API KtStatus KiLightAreaSkySamplesInitialise(KtLightContext *context, KtLightContext **cell,
                                                KtLightAreaRenderData *data) KI_NOEXCEPT;
/* A shadow map made by the sky light given, kept by the light. */
KI_API KtStatus KiLightAreaSkyCreateShadow(KtGenericLight *light, KtShader shader) KI_NOEXCEPT;
KI_API KtStatus KiLightAreaSkyDestroyShadow(KtGenericLight *light, KtShader shader) KI_NOEXCEPT;

/* The area-goniometric light: type data of kind 1 over the goniometric
   light's record (null without one); null without memory. */
KI_API KtLightAreaTypeData *KiLightAreaGonioTypeDataCreate(KtShader area_shader, KtShader gonio_shader) KI_NOEXCEPT;
KI_API void KiLightAreaGonioTypeDataDestroy(KtLightAreaTypeData *type_data) KI_NOEXCEPT;
KI_API KtPrim KiLightAreaGonioGetPrimitive(KtGenericLight *light) KI_NOEXCEPT;
KI_API KtStatus KiLightAreaGonioSamplesInitialise(KtLightContext *context, KtLightContext **cell,
                                                  KtLightAreaRenderData *data) KI_NOEXCEPT;
/* Copies the shadow settings, scattering bit and fall-off of the area
   shader's light into the light; 0. */
KI_API KtStatus KiLightAreaGonioBindParameters(KtGenericLight *light, KtShader area_shader) KI_NOEXCEPT;
/* Decides the goniometric mode of the light's borrowed render data and
   the scale that keeps its power that of the plain area light; drops the
   emitting polygons the distribution leaves dark. */
KI_API KtStatus KiLightAreaGonioRenderDataPrerender(KtGenericLight *light) KI_NOEXCEPT;
KI_API KtStatus KiLightAreaGonioCreateShadow(KtGenericLight *light, KtShader area_shader) KI_NOEXCEPT;
KI_API KtStatus KiLightAreaGonioDestroyShadow(KtGenericLight *light, KtShader area_shader) KI_NOEXCEPT;

/* The line-goniometric light: segments of poly-lines emitting with the
   distribution of a goniometric light, sampled adaptively along binary
   trees (one per segment). Its render data is opaque. */
typedef struct _KtLightLineGonioRenderData KtLightLineGonioRenderData;
#define KI_LINE_GONIO_ARG_GONIO_SHADER 0u
#define KI_LINE_GONIO_ARG_PRIMITIVE 1u
#define KI_LINE_GONIO_ARG_MIN_LOD 2u
#define KI_LINE_GONIO_ARG_MAX_LOD 3u
#define KI_LINE_GONIO_ARG_NOISE_FACTOR 4u
#define KI_LINE_GONIO_ARG_ERROR_BOUND 5u
/* Zero-filled render data; null without memory. */
KI_API KtLightLineGonioRenderData *KiLightLineGonioRenderDataCreate(void) KI_NOEXCEPT;
/* Sets argument 0-5 (KI_LINE_GONIO_ARG_...); 258 above 5; a value of the
   wrong type gives KI_STATUS_ERROR_BAD_ARGUMENT and changes nothing. */
KI_API KtStatus KiLightLineGonioRenderDataSetArg(KtLightLineGonioRenderData *data, KtNat32 number,
                                                 const KtData *value) KI_NOEXCEPT;
/* Builds the trees from the primitive's poly-lines. */
KI_API KtStatus KiLightLineGonioRenderDataPrerender(KtLightLineGonioRenderData *data) KI_NOEXCEPT;
/* Frees the record and its trees under the line-goniometric lock; null does nothing. */
KI_API void KiLightLineGonioRenderDataDestroy(KtLightLineGonioRenderData *data) KI_NOEXCEPT;
/* 0 when the primitive is made of poly-lines (through groups, instances and
   procedurals); KI_STATUS_ERROR_BAD_ARGUMENT otherwise or for null. */
KI_API KtStatus KiLineGonioValidatePrimitive(KtPrim primitive) KI_NOEXCEPT;
/* An area shadow map over the primitive with the goniometric shader's shadow settings. */
KI_API KtStatus KiLightLineGonioShadowMapCreate(KtGenericLight *light, KtShader gonio_shader, KtPrim primitive,
                                                void **map) KI_NOEXCEPT;
/* The light's samples at the context's point, and their refinement. */
KI_API KtStatus KiLightLineGonioSamplesInitialise(KtLightContext *context, KtLightContext **cell,
                                                  KtLightLineGonioRenderData *data) KI_NOEXCEPT;
KI_API KtStatus KiLightLineGonioRefineSolution(KtLightContext *context, KtFloat *a, KtFloat *b, KtFloat *c,
                                               KtInt32 d, KtFloat *out, void *f) KI_NOEXCEPT;

typedef KtStatus (*KtLightAreaRenderDataGetArgFunc)(const KtLightAreaRenderData *data, KtNat32 number, KtData *out);

/* One final-gather run: opaque; made by KiFinalGatherBegin, freed by KiFinalGatherEnd. */
typedef struct _KtFinalGatherData KtFinalGatherData;

/* A class's call-backs, by kind (KI_FINAL_GATHER_CB_...). */
typedef KtStatus (*KtFinalGatherBeginFunc)(void *owner, KtNat32 class_id, KtFinalGatherData **run);
typedef KtStatus (*KtFinalGatherEndFunc)(KtFinalGatherData *run);
typedef KtStatus (*KtFinalGatherSetArgFunc)(KtFinalGatherData *run, KtNat32 number, const KtData *value);
typedef KtStatus (*KtFinalGatherGetArgFunc)(KtFinalGatherData *run, KtNat32 number, KtData *out);
typedef KtStatus (*KtFinalGatherSamplesFunc)(KtFinalGatherData *run, const KtFloat *point, const KtFloat *normal,
                                             void *out);
typedef KtStatus (*KtFinalGatherIrradianceFunc)(KtFinalGatherData *run, const KtFloat *point, const KtFloat *direction,
                                                KtFloat *colour, KtNat32 *word);

/* A class under the id; KI_STATUS_ERROR_BAD_ARGUMENT when the id is taken. */
KI_API KtStatus KiFinalGatherClassCreate(KtNat32 class_id) KI_NOEXCEPT;
/* Removes the class; 0 when there is none. */
KI_API KtStatus KiFinalGatherClassDestroy(KtNat32 class_id) KI_NOEXCEPT;
/* Writes or reads one call-back slot of a class. */
KI_API KtStatus KiFinalGatherClassSetCallBack(KtNat32 class_id, KtNat32 kind, KtFunc function) KI_NOEXCEPT;
KI_API KtStatus KiFinalGatherClassGetCallBack(KtNat32 class_id, KtNat32 kind, KtFunc *out) KI_NOEXCEPT;
/* Begins a run for the owner with the class's begin call-back; null run on failure. */
KI_API KtStatus KiFinalGatherBegin(void *owner, KtNat32 class_id, KtFinalGatherData **run) KI_NOEXCEPT;
/* Ends a begun run with the class's end call-back and frees it. */
KI_API KtStatus KiFinalGatherEnd(KtFinalGatherData *run) KI_NOEXCEPT;
/* Arguments 0 (owner), 1 (user data) and 6 (flags) are the run's own; others go to the class. */
KI_API KtStatus KiFinalGatherDataSetArg(KtFinalGatherData *run, KtNat32 number, const KtData *value) KI_NOEXCEPT;
KI_API KtStatus KiFinalGatherDataGetArg(KtFinalGatherData *run, KtNat32 number, KtData *out) KI_NOEXCEPT;
/* The class's samples at a point (for the radiosity class a KtLightSample ** out). */
KI_API KtStatus KiFinalGatherSamples(KtFinalGatherData *run, const KtFloat *point, const KtFloat *normal,
                                     void *out) KI_NOEXCEPT;
/* The irradiance arriving about a direction (normalised here) at a point. */
KI_API KtStatus KiFinalGatherIrradiance(KtFinalGatherData *run, const KtFloat *point, const KtFloat *direction,
                                        KtFloat *colour, KtNat32 *word) KI_NOEXCEPT;

KI_END_DECLS

#endif
