/*
** Environment maps in GL: the look-up that makes, checks and rebuilds a
** record per engine environment, the build (six mirrored cube faces or
** one power-of-two 2-D image, float images as GL_RGB16F where the context
** has float textures), the placement (orientation, size, centre, horizon)
** and invalidation. A build whose images cannot be made leaves the record
** stale, so the next look-up tries again instead of keeping no texture.
** An environment without a resolution is drawn from the module's default
** environment, and its record stays valid for that source. Runs on the
** thread of the current GL context.
*/
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "ki/image.h"
#include "ki/memory.h"
#include "ki/opengl_extensions.h"
#include "ki/shading_environment.h"
#include "ki/transform.h"
#include "opengl/core/environment/gl_environment.h"
#include "opengl/core/materials/gl_material.h"

namespace {

// Keeps a GL texture and its placement for each engine environment, in records held by the
// module's environment_cache. kv_gl_get_environment finds or creates the record,
// gl_environment_is_valid marks what is out of date, and gl_environment_validate redoes that part.
// The state they share is the record's flags: bit 1 means the images must be built again, bit 2
// the placement. A record also holds two environments: asked, by which the cache finds it, and
// environment, from which its images came.
constexpr KtNat32 kLimit = 2048;
constexpr KtStatus kNoRecord = KI_STATUS_SYSTEM_NOT_INITIALISED;  // no record of that environment

void identity(KtFloat *m) noexcept {
  for (int i = 0; i < 16; ++i) m[i] = i % 5 == 0 ? 1.0f : 0.0f;
}

void upper_3x3(KtFloat *to, const KtMatrix from) noexcept {
  // Copies the nine rotation and scale elements; the other seven keep what identity() put there.
  for (int i : {0, 1, 2, 4, 5, 6, 8, 9, 10}) to[i] = KtFloat(from[i]);
}

// Exchanges pixel (x, y) with the one at to(x, y) of an n x n image, each pair once.
template <typename To>
void mirror(KtImage *im, To to, bool (*first)(KtNat32, KtNat32, KtNat32)) noexcept {
  if (!im || KiImageDataBegin(im) != KI_STATUS_OK) return;
  const KtNat32 n = im->Width;
  KtNat32 bytes = 0, stride = im->RowOffset;
  // Three 4-byte floats make 12 bytes a pixel, with rows taken as packed, so RowOffset is not used
  // here. A format that fits neither case leaves bytes at 0, and the image stays unmirrored.
  if (im->Format == KI_IMAGE_KIND_HDR && im->Depth == 96) bytes = 12, stride = 12 * n;
  else if (im->Format <= KI_IMAGE_KIND_8BIT && (im->Depth == 8 || im->Depth == 24 || im->Depth == 32))
    bytes = im->Depth / 8;
  // The loops cover Width x Width pixels, so an image with fewer rows than columns must not get
  // in.
  if (bytes && im->Height >= n && im->Data) {
    auto *d = static_cast<KtNat8 *>(im->Data);
    for (KtNat32 y = 0; y < n; ++y)
      for (KtNat32 x = 0; x < n; ++x) {
        // Without this test each pair would be swapped twice, which would restore the image.
        if (!first(x, y, n)) continue;
        const auto [x2, y2] = to(x, y, n);
        std::swap_ranges(d + size_t(y) * stride + size_t(x) * bytes, d + size_t(y) * stride + size_t(x + 1) * bytes,
                         d + size_t(y2) * stride + size_t(x2) * bytes);
      }
  }
  KiImageDataEnd(im);
}

void placement(KtGLEnvironmentMap *r, KtEnvironment source) noexcept {
  // Both start as identity, so an environment without a transform, or one whose matrix cannot be
  // read, still has a usable orientation.
  identity(r->orientation), identity(r->inverse_orientation);
  KtTransform t = nullptr;
  if (KvEnvironmentTransformGet(source, &t) == KI_STATUS_OK && t) {
    KtMatrix m;
    if (KiTransformGetMatrix(t, m) == KI_STATUS_OK) upper_3x3(r->orientation, m);
    // The inversion changes t in place, so the forward matrix has to be read before it.
    if (KiTransformInvert(t) == KI_STATUS_OK && KiTransformGetMatrix(t, m) == KI_STATUS_OK)
      upper_3x3(r->inverse_orientation, m);
    KiTransformDestroy(t);
  }
  // For other kinds, such as the 1 set by kv_gl_environment_initialise, the size, centre and
  // horizon keep their values.
  if (r->distance_kind == 0 || r->distance_kind == 2) {
    r->size = KtFloat(KvEnvironmentMapGetSize(source));
    if (KvEnvironmentMapGetCentre(r->environment, r->centre) != KI_STATUS_OK) r->centre[0] = r->centre[1] = r->centre[2] = 0;
    if (r->distance_kind == 2) r->horizon_position = KtFloat(KvEnvironmentMapGetHorizonPosition(source));
  }
}

// The images of the source uploaded to a new texture; KI_STATUS_FAIL when none could be made.
KtStatus build(KtGLModule *g, KtGLEnvironmentMap *r, KtEnvironment source, KtInt32 type, KtNat32 w, KtNat32 h) noexcept {
  KtImage *images[6] = {};
  const int count = type == 1 ? 6 : 1;
  // Type 3 rounds each side by itself and may stay oblong. The other types get a square from the
  // larger side, so 600 x 300 asks for get_pow2(600, 2048) both ways.
  if (type == 3) w = get_pow2(w, kLimit), h = get_pow2(h, kLimit);
  else w = h = get_pow2(std::max(w, h), kLimit);
  KtStatus s = KvEnvironmentCreateImages(source, w, h, images);
  if (KI_FAILED(s) || !images[0]) {
    for (KtImage *im : images)
      if (im) KiImageDestroy(im);
    // Success without a first image must also count as a failure, hence the added bit. The loop
    // above has released any images that were made.
    return s | KI_STATUS_FAIL;
  }
  GLenum format = GL_RGB, kind = GL_UNSIGNED_BYTE;
  if (images[0]->Format == KI_IMAGE_KIND_HDR) {
    for (int i = 0; i < count; ++i) s |= KvGLApplyGammaToImage(images[i]);
    kind = GL_FLOAT;
    if (hasATITextureFloat() || hasARBTextureFloat()) format = GL_RGB16F_ARB;
  }
  if (type == 1) {
    using Mirror = void (*)(KtImage *) noexcept;
    constexpr Mirror kMirrors[6] = {gl_mirror_neg45, gl_mirror_pos45, gl_mirror_horiz,
                                    gl_mirror_vert,  gl_mirror_neg45, gl_mirror_neg45};
    // The table is in GL's face order, +X, -X, +Y, -Y, +Z, -Z, the same order as the upload loop.
    // The mirroring changes the pixels in place, so it has to come before the upload.
    for (int i = 0; i < 6; ++i) kMirrors[i](images[i]);
  }
  // GL's default alignment of 4 expects padded rows: two RGB byte pixels take 6 bytes, but GL
  // would step 8.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1), glPixelStorei(GL_PACK_ALIGNMENT, 1);
  GLuint name = 0;
  glGenTextures(1, &name);
  r->texture = name;
  const GLenum target = type == 1 ? GL_TEXTURE_CUBE_MAP_ARB : GL_TEXTURE_2D;
  glBindTexture(target, name);
  if (type == 1) {
    glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }
  for (int i = 0; i < count; ++i) {
    KtImage *im = images[i];
    if (im && KiImageDataBegin(im) == KI_STATUS_OK) {
      const GLenum face = type == 1 ? GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X_ARB + i) : GL_TEXTURE_2D;
      glTexImage2D(face, 0, GLint(format), GLsizei(im->Width), GLsizei(im->Height), 0, GL_RGB, kind, im->Data);
      KiImageDataEnd(im);
    }
  }
  glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  // GL's default minifying filter needs mipmaps. With just level 0 uploaded the texture would be
  // incomplete without this line.
  glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glBindTexture(target, 0);
  for (KtImage *im : images)
    if (im) KiImageDestroy(im);
  (void)g;
  return s;
}

}  // namespace

// Swaps left and right: with n = 4, column 0 trades with 3 and 1 with 2. The middle column of an
// odd width stays.
void gl_mirror_vert(KtImage *im) noexcept {
  mirror(im, [](KtNat32 x, KtNat32 y, KtNat32 n) { return std::pair{n - 1 - x, y}; },
         [](KtNat32 x, KtNat32, KtNat32 n) { return x < n - 1 - x; });
}
// Swaps top and bottom rows in the same way.
void gl_mirror_horiz(KtImage *im) noexcept {
  mirror(im, [](KtNat32 x, KtNat32 y, KtNat32 n) { return std::pair{x, n - 1 - y}; },
         [](KtNat32, KtNat32 y, KtNat32 n) { return y < n - 1 - y; });
}
// Transposes the image; pixels with x equal to y stay.
void gl_mirror_neg45(KtImage *im) noexcept {
  mirror(im, [](KtNat32 x, KtNat32 y, KtNat32) { return std::pair{y, x}; },
         [](KtNat32 x, KtNat32 y, KtNat32) { return x < y; });
}
// Mirrors about the other diagonal: with n = 4, (1, 0) trades with (3, 2), and pixels with x + y =
// 3 stay.
void gl_mirror_pos45(KtImage *im) noexcept {
  mirror(im, [](KtNat32 x, KtNat32 y, KtNat32 n) { return std::pair{n - 1 - y, n - 1 - x}; },
         [](KtNat32 x, KtNat32 y, KtNat32 n) { return x + y < n - 1; });
}

// Overwrites the record without releasing its texture, so call it on new memory or after the
// texture is deleted. Flags of 3 make the first look-up do both the images and the placement.
KtStatus kv_gl_environment_initialise(KtGLEnvironmentMap *r) noexcept {
  if (!r) return KI_STATUS_OK;
  *r = {};
  r->distance_kind = 1;
  identity(r->orientation), identity(r->inverse_orientation);
  r->size = 1.0f;
  r->flags = 3;
  r->horizon_position = 0.5f;
  return KI_STATUS_OK;
}

KtStatus kv_gl_environment_delete(KtGLEnvironmentMap *r) noexcept {
  if (!r) return KI_STATUS_OK;
  KtStatus s = r->texture ? kv_gl_delete_texture(r->texture, r->context) : KtStatus(KI_STATUS_OK);
  const KtEnvironment asked = r->asked;
  kv_gl_environment_initialise(r);
  // The cache's comparison reads asked, so a record that is still in the cache must not lose it
  // when it is reset.
  r->asked = asked;
  return s;
}

// Orders records by the address of the environment asked for, not of the one drawn, so a record
// built from the default environment is still found under its own key.
KtInt32 kv_gl_cachedenv_compare(const void *key, const void *record) {
  const auto k = reinterpret_cast<uintptr_t>(key);
  const auto own = reinterpret_cast<uintptr_t>(static_cast<const KtGLEnvironmentMap *>(record)->asked);
  return k == own ? 0 : k < own ? -1 : 1;
}

// Releases the texture and then the memory, so the record is gone afterwards, while
// kv_gl_environment_delete leaves it ready for a new build.
KtStatus kv_gl_cachedenv_delete(void *record) noexcept {
  auto *r = static_cast<KtGLEnvironmentMap *>(record);
  if (!r) return KI_STATUS_OK;
  kv_gl_environment_delete(r);
  KiDeallocate(r);
  return KI_STATUS_OK;
}

KtInt32 gl_environment_is_valid(KtGLEnvironmentMap *r, KtEnvironment environment) noexcept {
  const KtGLModule *g = kv_gl();
  // This check also changes the record: a different context or environment marks both parts stale,
  // and the flags tell gl_environment_validate what to redo.
  if (r->context != g->current_context_id) r->flags |= 3;
  if (r->asked != (environment ? environment : g->default_environment)) r->flags |= 3;
  return r->flags == 0;
}

KtStatus gl_environment_validate(KtGLEnvironmentMap *r, KtEnvironment environment) noexcept {
  KtGLModule *g = kv_gl();
  KtEnvironment asked = environment ? environment : g->default_environment, source = asked;
  KtInt32 w = 0, h = 0;
  if (KvEnvironmentResolutionGet(source, &w, &h) != KI_STATUS_OK || w <= 0 || h <= 0) {
    source = g->default_environment;
    const KtStatus s = KvEnvironmentResolutionGet(source, &w, &h);
    // A status of OK with an empty size is turned into a failure, so no build starts with a zero
    // side.
    if (s != KI_STATUS_OK || w <= 0 || h <= 0) return s ? s : KtStatus(KI_STATUS_FAIL);
  }
  KtStatus status = KI_STATUS_OK;
  if (r->flags & 1) {
    // Resets the flags to 3, so a rebuild of the images is followed by a new placement below. That
    // order matters, as the placement reads the environment and distance_kind stored here.
    kv_gl_environment_delete(r);
    const KtInt32 type = KvEnvironmentMapGetType(source);
    if (type < 1 || type > 4) return KI_STATUS_FAIL;  // nothing to build: stays stale
    status = build(g, r, source, type, KtNat32(w), KtNat32(h));
    if (KI_FAILED(status)) return status;  // stays stale: the next look-up retries
    r->type = type;
    r->context = g->current_context_id;
    r->flags &= ~1u;
    r->environment = source;
    r->asked = asked;
    r->distance_kind = type == 1 || type == 3 ? KvEnvironmentMapGetKind(source) : 1;
  }
  if (r->flags & 2) {
    placement(r, source);
    r->flags &= ~2u;
  }
  return status;
}

KtGLEnvironmentMap *kv_gl_get_environment(KtEnvironment environment) noexcept {
  KtGLModule *g = kv_gl();
  if (!g) return nullptr;
  if (!environment) environment = g->default_environment;
  auto *r = static_cast<KtGLEnvironmentMap *>(kv_gl_cache_find_element(g->environment_cache, environment));
  if (r && r->context != g->current_context_id && r->type) {
    // A texture name belongs to its context, so a record built in another one is dropped and made
    // anew. One with type 0 holds no finished build and is reused.
    kv_gl_cache_delete_element(g->environment_cache, environment);
    r = nullptr;
  }
  if (!r) {
    if (!(r = static_cast<KtGLEnvironmentMap *>(KiAllocate(sizeof(KtGLEnvironmentMap))))) return nullptr;
    kv_gl_environment_initialise(r);
    r->asked = environment;
    if (kv_gl_cache_add_element(g->environment_cache, environment, r) != KI_STATUS_OK) {
      // The cache did not take the record, so it must be freed here.
      KiDeallocate(r);
      return nullptr;
    }
  }
  // On failure the record stays in the cache with its stale flags, and the caller gets null.
  if (!gl_environment_is_valid(r, environment) && KI_FAILED(gl_environment_validate(r, environment))) return nullptr;
  return r;
}

KtGLEnvironmentMap *kv_gl_get_current_environment() noexcept {
  KtEnvironment e = KiEnvironmentGet();
  // Without a current environment the answer is null; passing null on would select the default
  // environment instead.
  return e ? kv_gl_get_environment(e) : nullptr;
}

KtStatus kv_gl_environment_invalidate(KtEnvironment environment, KtNat32 flags) noexcept {
  KtGLModule *g = kv_gl();
  if (!g) return KI_STATUS_MODULE_NOT_INITIALISED;
  // Null means the current environment here, whereas in kv_gl_get_environment it means the default
  // one.
  if (!environment) environment = KiEnvironmentGet();
  auto *r = static_cast<KtGLEnvironmentMap *>(kv_gl_cache_find_element(g->environment_cache, environment));
  if (!r) return kNoRecord;
  r->flags |= flags;
  // Bit 1 removes the whole record, and the next look-up starts afresh. With flags of 2 the record
  // stays, and its placement is redone without a new upload.
  return flags & 1 ? kv_gl_cache_delete_element(g->environment_cache, environment) : KtStatus(KI_STATUS_OK);
}
