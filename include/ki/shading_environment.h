/*
** Environment maps of the shading module (5): the handle, the bits of a
** map's flags word, the map types and image layouts, the creators from
** images, the global map and the lookups by direction.
**
** A map belongs to whoever made it; the global map is only referred to.
** Maps are built and destroyed on the set-up thread; lookups run on any
** render thread and only read them.
*/
#ifndef KI_SHADING_ENVIRONMENT_H
#define KI_SHADING_ENVIRONMENT_H

#include "ki/api.h"
#include "ki/handles.h"
#include "ki/types.h"

KI_BEGIN_DECLS

typedef struct _KtEnvironment *KtEnvironment;

/* Bits of a map's flags word. */
#define KI_ENVIRONMENT_FINITE 0x2u      /* a sphere of finite size around a centre */
#define KI_ENVIRONMENT_ORIENTED 0x4u    /* has an orientation transform */
#define KI_ENVIRONMENT_HEMISPHERE 0x8u
#define KI_ENVIRONMENT_UNBUILT 0x10000u /* made by an interface's load entry, not built yet */
#define KI_ENVIRONMENT_REBUILD 0x20000u /* what the map is made of changed */
#define KI_ENVIRONMENT_REPLACE 0x40000u /* only its place or orientation changed */

/* Map types. */
#define KI_ENVIRONMENT_TYPE_NONE 0
#define KI_ENVIRONMENT_TYPE_CUBE 1
#define KI_ENVIRONMENT_TYPE_SPHERE 2
#define KI_ENVIRONMENT_TYPE_LATITUDE_LONGITUDE 3
#define KI_ENVIRONMENT_TYPE_ANGULAR 4

/* Image layouts (KiEnvironmentLayout; also the image attribute "EnvironmentLayout"). */
#define KI_ENVIRONMENT_LAYOUT_UNKNOWN 0
#define KI_ENVIRONMENT_LAYOUT_CUBE 1
#define KI_ENVIRONMENT_LAYOUT_SPHERE 2
#define KI_ENVIRONMENT_LAYOUT_LATITUDE_LONGITUDE 3
#define KI_ENVIRONMENT_LAYOUT_ANGULAR 4
#define KI_ENVIRONMENT_LAYOUT_VERTICAL_CROSS 5
#define KI_ENVIRONMENT_LAYOUT_DETECT 6
#define KI_ENVIRONMENT_LAYOUT_HORIZONTAL_CROSS 7
#define KI_ENVIRONMENT_LAYOUT_VERTICAL_STRIP 8

struct _KtImage;

/* A new, empty map (type 0) with a new timestamp; null without a record. */
KI_API KtEnvironment KvEnvironmentCreate(void) KI_NOEXCEPT;
/* Releases the map's textures and orientation and frees it (null: 0); the
   global map is cleared first, and refused with 0x20000012 while an image
   renders. */
KI_API KtStatus KiEnvironmentDestroy(KtEnvironment environment) KI_NOEXCEPT;
/* The module's global map (not owned; null clears it), and reading it back. */
KI_API KtStatus KiEnvironmentSet(KtEnvironment environment) KI_NOEXCEPT;
KI_API KtEnvironment KiEnvironmentGet(void) KI_NOEXCEPT;
/* The map's build serial number; 0 for null. */
KI_API KtNat32 KiEnvironmentTimestampGet(KtEnvironment environment) KI_NOEXCEPT;

/* Creators from images; each returns a new map or null (diagnostic 1394). */
KI_API KtEnvironment KiEnvironmentCreate(struct _KtImage **images, KtInt32 layout) KI_NOEXCEPT;
KI_API KtEnvironment KiEnvironmentCreateCube(struct _KtImage **faces) KI_NOEXCEPT;
KI_API KtEnvironment KiEnvironmentCreateSphere(struct _KtImage *image) KI_NOEXCEPT;
KI_API KtEnvironment KiEnvironmentCreateLatitudeLongitude(struct _KtImage *image) KI_NOEXCEPT;
KI_API KtEnvironment KiEnvironmentCreateAngular(struct _KtImage *image) KI_NOEXCEPT;
KI_API KtEnvironment KiEnvironmentCreateCross(struct _KtImage *image) KI_NOEXCEPT;
KI_API KtEnvironment KiEnvironmentCreateHorizontalCross(struct _KtImage *image) KI_NOEXCEPT;
KI_API KtEnvironment KiEnvironmentCreateVerticalStrip(struct _KtImage *image) KI_NOEXCEPT;
KI_API KtEnvironment KiEnvironmentCreateFixedCube(struct _KtImage **faces, const KtFloat *centre, KtDouble size) KI_NOEXCEPT;
KI_API KtEnvironment KiEnvironmentCreateFixedCross(struct _KtImage *image, const KtFloat *centre, KtDouble size) KI_NOEXCEPT;
KI_API KtEnvironment KiEnvironmentCreateFixedHorizontalCross(struct _KtImage *image, const KtFloat *centre,
                                                             KtDouble size) KI_NOEXCEPT;
KI_API KtEnvironment KiEnvironmentCreateFixedVerticalStrip(struct _KtImage *image, const KtFloat *centre,
                                                           KtDouble size) KI_NOEXCEPT;
KI_API KtEnvironment KiEnvironmentCreateFixedAngular(struct _KtImage *image, const KtFloat *centre, KtDouble size) KI_NOEXCEPT;
KI_API KtEnvironment KiEnvironmentCreateFixedLatitudeLongitude(struct _KtImage *image, const KtFloat *centre,
                                                               KtDouble size) KI_NOEXCEPT;
KI_API KtEnvironment KiEnvironmentCreateFixedHemisphereLatitudeLongitude(struct _KtImage *image, const KtFloat *centre,
                                                                         KtDouble size, KtDouble horizon) KI_NOEXCEPT;

/* Maps held by environment interface shaders (capability 114): (re)builds
   the map from the shader's arguments by its kind (0x20000012 for nulls,
   another class or an unknown kind); a new map so built (null on failure);
   the shader's map (null, diagnostic 1439 when it holds none); and the
   map brought up to date, with change code 0 unchanged, 4 re-placed, 6
   rebuilt (either out pointer may be null). */
KI_API KtStatus KvEnvironmentSetFromInterface(KtEnvironment environment, KtShader shader) KI_NOEXCEPT;
KI_API KtEnvironment KiEnvironmentCreateFromInterface(KtShader shader) KI_NOEXCEPT;
KI_API KtEnvironment KiInterfaceGetEnvironment(KtShader shader) KI_NOEXCEPT;
KI_API KtStatus KiInterfaceUpdateEnvironment(KtShader shader, KtEnvironment *environment, KtInt32 *change) KI_NOEXCEPT;
/* An instance's map slot kept up to date with the interface in argument
   cell arg (uniforms entries only): null for no interface; brought up to
   date when the interface's change stamp, or the interface itself, moved
   since the NAT32 stamp slot was written (the interface rides in that
   cell at the value's pointer offset, since two interfaces never changed
   carry the same stamp); a new interface without a map leaves null, never
   the old interface's map. The map stays the interface's. */
KI_API void KvInterfaceRefreshEnvironment(KtShaderData *data, KtNat32 arg, KtNat32 map_slot,
                                          KtNat32 stamp_slot) KI_NOEXCEPT;

/* The layout of one image: its "EnvironmentLayout" attribute, else found
   from its proportions and unused cells; 0 for null or an unusable kind. */
KI_API KtInt32 KiEnvironmentDetectMapType(struct _KtImage *image) KI_NOEXCEPT;
/* Six new face images of a cross or strip (the caller destroys them); 258
   for another layout. */
KI_API KtStatus KvImageToCubeMapImages(struct _KtImage *image, struct _KtImage **faces, KtBoolean alpha) KI_NOEXCEPT;

/* Queries. */
KI_API KtInt32 KvEnvironmentMapGetType(KtEnvironment environment) KI_NOEXCEPT;
/* 1 infinite, 0 fixed distance, 2 hemisphere. */
KI_API KtInt32 KvEnvironmentMapGetKind(KtEnvironment environment) KI_NOEXCEPT;
KI_API KtDouble KvEnvironmentMapGetSize(KtEnvironment environment) KI_NOEXCEPT;
KI_API KtStatus KvEnvironmentMapGetCentre(KtEnvironment environment, KtFloat *centre) KI_NOEXCEPT;
KI_API KtDouble KvEnvironmentMapGetHorizonPosition(KtEnvironment environment) KI_NOEXCEPT;
KI_API KtStatus KvEnvironmentResolutionGet(KtEnvironment environment, KtInt32 *width, KtInt32 *height) KI_NOEXCEPT;
KI_API KtStatus KvEnvironmentTransformGet(KtEnvironment environment, KtTransform *transform) KI_NOEXCEPT;

/* 1 in *flag when the map's texture holds floats; 0x20000012 for nulls. */
KI_API KtStatus KvEnvironmentIsHDRI(KtEnvironment environment, KtInt32 *flag) KI_NOEXCEPT;
/* New width x height images of the map's textures (six for a cube, else
   one); a map of type 0 writes nothing and answers 0; 2 on a failure (none
   kept) or a null array. */
KI_API KtStatus KvEnvironmentCreateImages(KtEnvironment environment, KtNat32 width, KtNat32 height,
                                          struct _KtImage **images) KI_NOEXCEPT;
/* Writes the map to one image file through the driver "kidrv" + the
   name's extension (".exr" appended without one): a cube as a vertical
   cross, a sphere map remapped. 0x20000012 for a null map, no texture or a
   name over 1023 characters; 18 for faces that are not square; 2 when no
   driver, file or name fits. */
KI_API KtStatus KiEnvironmentSave(KtEnvironment environment, const char *file_name) KI_NOEXCEPT;
/* A new float image width x height of the map's lookups by latitude (rows,
   zenith at the top) and longitude (map null: the global map); with upper,
   below the horizon is black. Null with diagnostic 1412 without a map, for
   a zero width or a height below 2. */
KI_API struct _KtImage *KvEnvironmentCreateLatLongMap(KtEnvironment environment, KtNat32 width, KtNat32 height,
                                                      KtBoolean upper) KI_NOEXCEPT;

/* Area lookup along direction from position over spread radians (map
   null: the global map); black without a map or on a miss. */
KI_API void KiEnvironmentSample(KtFloat *colour, KtEnvironment environment, const KtFloat *position,
                                const KtFloat *direction, KtDouble spread) KI_NOEXCEPT;
/* The same on the global map from the shading point. */
KI_API void KiSampleGlobalEnvironment(KtFloat *colour, const KtFloat *direction, KtDouble spread) KI_NOEXCEPT;

/* Spread (radians) of the reflected direction across one pixel from the
   curvature of the polygon being shaded ("angle" over "sqrtarea"), at
   most pi; 0 without a polygon or for a flat one. */
KI_API KtFloat KiSurfaceCurvature(void) KI_NOEXCEPT;
/* The reflection lookup at the shading point (map null: the global map):
   from Pw along unitI reflected about N over KiSurfaceCurvature() x scale,
   or, with the anti-aliasing mode's environment-footprint bit, a cube map
   over the pixel footprint's corners (black without a context). */
KI_API void KiAAEnvironmentSample(KtFloat *colour, KtEnvironment environment, KtDouble scale) KI_NOEXCEPT;
KI_API void KiAASampleGlobalEnvironment(KtFloat *colour, KtDouble scale) KI_NOEXCEPT;
/* The background along a view ray (map null: the global map; none: black);
   an infinite map seen by an eye sample of an orthographic view is looked
   up towards where the ray leaves the sphere around the eye. */
KI_API void KvBackgroundSampleEnvironment(KtFloat *colour, KtEnvironment environment, const KtFloat *position,
                                          const KtFloat *direction, KtDouble spread) KI_NOEXCEPT;

/* Cube maps of the scene rendered from a point by the A-buffer renderer,
   faces of resolution rounded up to a power of two (at most 2048): placed
   in a box twice the farthest clipping distance, or at infinite distance.
   Null when memory runs out, a face render fails or an image renders. */
KI_API KtEnvironment KiEnvironmentRenderCube(KtInt32 resolution, const KtFloat *point) KI_NOEXCEPT;
KI_API KtEnvironment KiEnvironmentRenderInfiniteCube(KtInt32 resolution, const KtFloat *point) KI_NOEXCEPT;

/* Cube geometry, shared with the module's other renderers: the face
   (0..5 as +x, -x, +y, -y, +z, -z) a direction at infinite distance meets
   and its (u, v) on a given face; (u, v) of a point on the unit cube's
   face (faces at +-0.5). */
KI_API KtInt32 kv_si_direction_face(const KtFloat *direction) KI_NOEXCEPT;
KI_API void kv_si_face_uv(KtInt32 face, const KtFloat *direction, KtFloat *u, KtFloat *v) KI_NOEXCEPT;
KI_API void kv_si_cube_point_uv(KtInt32 face, const KtFloat *point, KtFloat *u, KtFloat *v) KI_NOEXCEPT;
/* The mip-map level of a spread: log2((pi/2) / spread) below pi/2, else 0. */
KI_API KtFloat kv_si_environment_level(KtFloat spread) KI_NOEXCEPT;

/* One bordered level of six cube faces: (side + 2) squared texels of
   channels bytes or floats each, the inner side x side texels at (1, 1).
   The exchange fills every border from the neighbouring faces along the
   twelve cube edges, then each corner with the mean of its neighbours. */
typedef struct KvSiBorderedLevel {
  void *texels[6];
  KtNat32 side;
  KtNat32 channels;
  KtBoolean floats;
} KvSiBorderedLevel;
KI_API void kv_si_exchange_cube_borders(const KvSiBorderedLevel *level) KI_NOEXCEPT;

/* Cuts a vertical cross (5), horizontal cross (7) or vertical strip (8)
   into six new n x n face images (with alpha 255 or 1.0 when asked);
   0x20000012 for a null image or other proportions. */
KI_API KtStatus kv_si_cut_cube_faces(struct _KtImage *image, KtInt32 layout, struct _KtImage **faces,
                                     KtBoolean alpha) KI_NOEXCEPT;

KI_END_DECLS

#endif
