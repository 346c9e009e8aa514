/*
** The lens flares of the post-process module (68): the flare pixel buffer
** that holds flare sources (records on pixels, grouped into runs and
** clusters of touching pixels, read back through cursors), the parameter
** record and render model of a "lens flares" instance, read only, and the
** lens presets. The buffer and model are the module's own records; a
** program reaches an instance's model only through its shader handle.
*/
#ifndef KI_POSTPROCESS_FLARES_H
#define KI_POSTPROCESS_FLARES_H

#include "ki/handles.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* One flare source: its colour, intensity (the channels' mean), depth
   (the depth plane's value, or a light's squared distance from the eye),
   position in image pixels (a light may lie outside the image) and the
   next record stored on the same pixel. */
typedef struct KtFlarePixelInfo {
  KtFloat red, green, blue;
  KtDouble intensity;
  KtDouble depth;
  KtFloat x, y;
  struct KtFlarePixelInfo *next;
} KtFlarePixelInfo;

typedef struct KtFlarePixelBuffer KtFlarePixelBuffer;
typedef struct KtFlarePixelCursor KtFlarePixelCursor;

/* What kv_sp_pixbuf_next_pixel answers when every record has been read. */
#define KI_FLARE_PIXELS_END 2u

/* A new empty buffer, or null. */
KI_API KtFlarePixelBuffer *kv_sp_pixbuf_create(void) KI_NOEXCEPT;
/* Frees the buffer and everything in it; null accepted; 0. */
KI_API KtStatus kv_sp_pixbuf_destroy(KtFlarePixelBuffer *buffer) KI_NOEXCEPT;
/* A cleared record of the buffer, to fill and store; null without memory. */
KI_API KtFlarePixelInfo *kv_sp_pixbuf_create_info(KtFlarePixelBuffer *buffer) KI_NOEXCEPT;
/* Gives back a record that was not stored; 0. */
KI_API KtStatus kv_sp_pixbuf_destroy_info(KtFlarePixelBuffer *buffer, KtFlarePixelInfo *record) KI_NOEXCEPT;
/* Stores the record at pixel (x, y); pixels are stored row by row, left to
   right. KI_STATUS_BAD_ARGUMENT without a buffer or record,
   KI_STATUS_NO_MEMORY (the record not stored) when memory runs out. */
KI_API KtStatus kv_sp_pixbuf_store(KtFlarePixelBuffer *buffer, KtInt32 x, KtInt32 y, KtFlarePixelInfo *record) KI_NOEXCEPT;
/* A reading position on a complete buffer, reset; null without memory. */
KI_API KtFlarePixelCursor *kv_sp_pixbuf_cursor_create(const KtFlarePixelBuffer *buffer) KI_NOEXCEPT;
KI_API KtStatus kv_sp_pixbuf_cursor_destroy(KtFlarePixelCursor *cursor) KI_NOEXCEPT;
/* Back before the first record. */
KI_API KtStatus kv_sp_pixbuf_cursor_reset(KtFlarePixelCursor *cursor) KI_NOEXCEPT;
/* The next record with its pixel and cluster id: clusters newest first,
   runs newest first, columns left to right, a pixel's records newest first;
   KI_FLARE_PIXELS_END after the last. */
KI_API KtStatus kv_sp_pixbuf_next_pixel(KtFlarePixelCursor *cursor, KtInt32 *x, KtInt32 *y,
                                        KtFlarePixelInfo **record, KtNat32 *cluster) KI_NOEXCEPT;

/* The calling thread's flare sources: those of the last light render, or
   null. */
KI_API const KtFlarePixelBuffer *kv_sp_flare_pixels(void) KI_NOEXCEPT;

/* Lens types: 0 to 8 the presets, 101 custom. */
#define KI_FLARE_LENS_CUSTOM 101u

/* The parameter record of a "lens flares" instance: forty 32-bit words,
   its first 34 arguments in order with each colour as three floats. */
typedef struct KtFlareParams {
  KtNat32 lens;
  KtFloat fov, size_range, intensity, rotation;
  KtFloat glow_radius;
  KtInt32 glow_shape;
  KtFloat glow_colour[3];
  KtFloat glow_focus, glow_factor;
  KtNat32 iris_blades;
  KtFloat iris_blade_shape;
  KtInt32 halo_shape;
  KtFloat halo_radius, halo_width;
  KtFloat halo_colour[3];
  KtFloat halo_factor;
  KtInt32 rays_type, rays_shape;
  KtNat32 rays_count;
  KtFloat rays_colour[3];
  KtFloat rays_factor, rays_contrast, rays_range, rays_rotation;
  KtNat32 ghosts;
  KtInt32 ghosts_shape;
  KtFloat ghosts_factor, ghosts_min_radius, ghosts_max_radius;
  KtFloat min_intensity, max_intensity;
  KtNat32 check_depth, clamp_colour;
} KtFlareParams;

/* An iris shape: blades, the arc parameter, rotation, the intensity-to-size
   mapping, the sector angle and each blade's direction (cos, sin). */
typedef struct KtFlareShape {
  KtNat32 blades;
  KtFloat blade_shape;
  KtNat32 rotated;
  KtFloat cosine, sine;
  KtFloat size_slope, size_offset;
  KtFloat sector;
  KtFloat *directions;
} KtFlareShape;

#define KI_FLARE_GLOW_ENTRIES 500u

/* The glow: its profile of three channels at KI_FLARE_GLOW_ENTRIES
   distances up to its reach, in glow-radius units. */
typedef struct KtFlareGlow {
  KtInt32 shape;
  KtFloat factor, radius;
  KtFloat b, a;
  KtFloat k[3];
  KtFloat *table;
  KtNat32 entries;
  KtDouble inverse_step;
  KtFloat reach;
} KtFlareGlow;

typedef struct KtFlareRays {
  KtInt32 type, shape;
  KtFloat strength;
  KtFloat colour[3];
  KtNat32 count;
  KtNat32 seed_multiplier;
  KtFloat random_weight, random_amplitude, semi_exponent;
  KtFloat range;
  KtFloat contrast;
  KtNat32 sharpening;
} KtFlareRays;

typedef struct KtFlareHalo {
  KtInt32 shape;
  KtFloat radius, width, sharpness, factor;
  KtFloat colour[3];
} KtFlareHalo;

typedef struct KtFlareGhost {
  KtFloat red, green, blue;
  KtFloat size, base, inner, rim, outer, tail;
  KtFloat position;
} KtFlareGhost;

typedef struct KtFlareGhosts {
  KtInt32 shape;
  KtFloat factor, min_radius, max_radius;
  KtNat32 count;
  KtFlareGhost *ghosts;
} KtFlareGhosts;

/* The private state of one "lens flares" instance. */
typedef struct KtFlareState {
  KtBoolean owns_buffer;
  KtFlareParams params;
  KtFlareShape shape_a;
  KtFlareGlow glow;
  KtFlareRays rays;
  KtFlareShape shape_b;
  KtFlareHalo halo;
  KtFlareGhosts ghosts;
} KtFlareState;

/* The state of a "lens flares" instance, read only; null for anything
   else or an instance whose state is gone. */
KI_API const KtFlareState *kv_sp_flare_instance_state(KtShader shader) KI_NOEXCEPT;
/* The glow's three channels at distance r (glow-radius units); their sum. */
KI_API KtFloat glow_value(const KtFlareGlow *glow, KtFloat colour[3], KtFloat r) KI_NOEXCEPT;
/* n for a shape code below 4, else -1. */
KI_API KtInt32 check_shape(KtInt32 n) KI_NOEXCEPT;

/* A preset camera: its name, its shaders (one "lens flares" copy) and the
   next camera of the name-ordered store. */
typedef struct KtFlareCamera {
  char *name;
  KtShaderRef shaders;
  struct KtFlareCamera *next;
} KtFlareCamera;

/* The name of a lens type: the preset's, "custom" for 101, else "invalid". */
KI_API const char *sp_lens_type_get_name(KtNat32 type) KI_NOEXCEPT;
/* The store's first camera (byte order of names), or null. */
KI_API KtFlareCamera *kv_sp_cam_first(void) KI_NOEXCEPT;
/* The camera of that name, or null. */
KI_API KtFlareCamera *kv_sp_cam_retrieve(const char *name) KI_NOEXCEPT;
/* A new unstored camera of that name, or null. */
KI_API KtFlareCamera *kv_sp_cam_camera_create(const char *name) KI_NOEXCEPT;
/* Stores it in name order; KI_STATUS_BAD_ARGUMENT for none or a name
   already stored. */
KI_API KtStatus kv_sp_cam_store(KtFlareCamera *camera) KI_NOEXCEPT;
/* Gives the camera its own copy of a post-process shader, replacing one of
   the same name; KI_STATUS_BAD_ARGUMENT for another class. */
KI_API KtStatus kv_sp_cam_set_shader(KtFlareCamera *camera, KtShader shader) KI_NOEXCEPT;
/* The camera's shader of that name, or null. */
KI_API KtShader kv_sp_cam_get_shader(KtFlareCamera *camera, const char *shader_name) KI_NOEXCEPT;
/* Unlinks the camera from the store and frees it with its shaders. */
KI_API void kv_sp_cam_camera_destroy(KtFlareCamera *camera) KI_NOEXCEPT;

/* The flare constant (control 0x440001) as a double; KI_STATUS_FAIL |
   KI_STATUS_WARNING on a thread without the module's context. */
KI_API KtStatus kv_sp_light_get_flare_const(KtDouble *value) KI_NOEXCEPT;
KI_API KtStatus kv_sp_light_set_flare_const(KtDouble value) KI_NOEXCEPT;

KI_END_DECLS

#endif
