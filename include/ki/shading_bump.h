/*
** Bump normals of the shading module: the calling thread's shading
** normal perturbed by the finite-difference gradient of a height
** function, over texture coordinates or over space, with a native or a
** bytecode height function. They read the calling thread's globals block
** (N, Ng, Pw, dPds, dPdt, ds, dt, reverse, the texture orientation, the
** vertex-field offsets, the path length) and never fail on good input:
** degenerate geometry gives N back. A null out pointer or height
** function, or a thread without a globals block, answers
** KI_STATUS_BAD_ARGUMENT.
*/
#ifndef KI_SHADING_BUMP_H
#define KI_SHADING_BUMP_H

#include "ki/geometry_services.h"
#include "ki/types.h"

KI_BEGIN_DECLS

struct _KtByteCodeProgram;

/* A height over texture coordinates and one over space. */
typedef KtFloat (*KtHeight2D)(KtDouble s, KtDouble t, void *user);
typedef KtFloat (*KtHeight3D)(const KtFloat *point, void *user);

/* out := the normal of height(s, t) over the texture frame, never facing
   away from N. */
KI_API KtStatus KiCalculateNormal2D(KtFloat *out, KtDouble s, KtDouble t, KtHeight2D height, void *user) KI_NOEXCEPT;
/* out := the normal of height over the plane of N at point. */
KI_API KtStatus KiCalculateNormal3D(KtFloat *out, const KtFloat *point, KtHeight3D height, void *user) KI_NOEXCEPT;
/* The same with the bytecode function of that id (arguments s, t, user or
   point, user); without the bytecode machine the height is constant. */
KI_API KtStatus KiCalculateNormal2DBytecode(KtFloat *out, KtDouble s, KtDouble t, struct _KtByteCodeProgram *program,
                                            KtInt32 function, void *user) KI_NOEXCEPT;
KI_API KtStatus KiCalculateNormal3DBytecode(KtFloat *out, const KtFloat *point, struct _KtByteCodeProgram *program,
                                            KtInt32 function, void *user) KI_NOEXCEPT;

/* Texture derivatives of a triangle for the real-time renderer: corners
   are three points, texture_coordinates three (s, t) pairs; footprint gets
   (ds, dt) and derivatives dPds then dPdt. 2 for a null argument; the
   texture part's status otherwise (KI_STATUS_NOT_SUPPORTED while it is not
   linked). Outputs are written only on success. */
KI_API KtStatus KvShadingVerticesEvaluateTextureDerivatives(const KtFloat *corners, const KtFloat *normal,
                                                            const KtFloat *texture_coordinates, KtFloat *footprint,
                                                            KtFloat *derivatives) KI_NOEXCEPT;
/* The same for the first three corners of a strip walked from node, the
   world point and (s, t) read at the given offsets of each vertex record;
   complete is 0 (status 0) when the walk meets start first. A negative
   offset or a corner without a vertex: KI_STATUS_BAD_ARGUMENT. */
KI_API KtStatus KvShadingTriStripEvaluateTextureDerivatives(KtVref start, const KtFloat *normal, KtInt32 world_offset,
                                                            KtInt32 texcoord_offset, KtVref node, KtFloat *footprint,
                                                            KtFloat *derivatives, KtNat32 *complete) KI_NOEXCEPT;
/* The same for a polygon of a primitive. */
KI_API KtStatus KvShadingPolygonEvaluateTextureDerivatives(KtPrim primitive, KtPoly polygon, const KtFloat *normal,
                                                           KtFloat *footprint, KtFloat *derivatives) KI_NOEXCEPT;

/* Bump maps: textures of the slopes of a height image (its luminance, its
   grey value or its alpha), shared by name through the bump cache beside
   the texture cache and under its lock. The image given is overwritten
   with the slope encoding. Null for a null image, an empty name, a name
   that leaves the texture search paths (absolute or with "..", unless
   KI_CONTROL_SHADING_TRUSTED_TEXTURE_NAMES is set), a missing file or
   short memory. */
struct _KtImage;
struct _KtTexture;
KI_API struct _KtTexture *KiBumpCreate(struct _KtImage *image) KI_NOEXCEPT;
KI_API struct _KtTexture *KvBumpCreate(struct _KtImage *image, KtInt32 alpha) KI_NOEXCEPT;
KI_API struct _KtTexture *KiBumpRead(const char *file_name) KI_NOEXCEPT;
KI_API struct _KtTexture *KvBumpRead(const char *file_name, KtInt32 alpha) KI_NOEXCEPT;
/* Tiled maps: every second row (direction 1) or column (2) shifted by the
   fraction shift of the image. */
KI_API struct _KtTexture *KiBumpTileRead(const char *file_name, KtInt32 direction, KtFloat shift) KI_NOEXCEPT;
KI_API struct _KtTexture *KiBumpTileCreate(struct _KtImage *image, KtInt32 direction, KtFloat shift) KI_NOEXCEPT;
/* Releases one use; the last takes the map out of the cache. */
KI_API KtStatus KiBumpDestroy(struct _KtTexture *bump) KI_NOEXCEPT;
/* normal := the globals' N bent by amplitude times the map's slopes at the
   globals' s, t (a point sample or over the footprint), unit length. A
   null map leaves normal alone; 0 or the sample's status. */
KI_API KtStatus KiBumpSamplePoint(KtFloat *normal, KtDouble amplitude, struct _KtTexture *bump) KI_NOEXCEPT;
KI_API KtStatus KiBumpSampleArea(KtFloat *normal, KtDouble amplitude, struct _KtTexture *bump) KI_NOEXCEPT;
/* A new image of the map's encoded slopes, or null. */
KI_API struct _KtImage *KiBumpGetSourceImage(struct _KtTexture *bump) KI_NOEXCEPT;
/* Encodes an image of 1, 3 or 4 bytes a pixel in place; the image, or
   null (nothing changed). */
KI_API struct _KtImage *KvImageToBumpMap(struct _KtImage *image) KI_NOEXCEPT;
/* The default dPds call-back of the protruded samplers: 0, the reference
   left as it is. */
KI_API KtStatus kv_si_bump_map_compute_dPds(const KtFloat *point, KtData *reference) KI_NOEXCEPT;

KI_END_DECLS

#endif
