/*
** Environment maps from images: cube maps from six faces or from a cross
** or strip, sphere, latitude-longitude and angular maps from one image, at
** infinite or fixed distance, and the dispatch by layout. Each image's
** pixels become a texture of the texture module; cube faces share one
** resolution. Creators begin and end the pixel access of what they are
** given on every path.
**
** Set-up thread only, outside rendering.
*/
#include <algorithm>

#include "ki/diagnostics.h"
#include "ki/ids.h"
#include "ki/status.h"
#include "kishader/environment/environment_map.h"
#include "kishader/shading_private.h"
#include "kishader/texture/texture_cache.h"
#include "kishader/texture/texture_private.h"

namespace {

constexpr KtInt32 kBuildBegins = 532, kBuildEnds = 533, kFixedFaceTooLarge = 1392, kImageUnusable = 1394,
                  kImageResized = 1395, kResizedBuildFailed = 1396;
constexpr KtStatus kNotACubeLayout = KI_STATUS_NOT_SUPPORTED & ~KI_STATUS_WARNING;  // the reason alone

void report(KtStatus severity, KtInt32 number) noexcept { kv_si_texture_report(severity, number); }

// Accepts a null image as well as a null file name, because the failure reports in create_from_cut
// and create_single may be made for an image that was never given.
const char *name_of(const KtImage *im) noexcept { return im && im->FileName ? im->FileName : "?"; }

// Smallest power of two not below x: 5 gives 8, 8 stays 8, and 0 gives 1. The second loop
// condition stops at the top bit, since one more shift would wrap p to 0 and the loop would never
// end.
KtNat32 next_power(KtNat32 x) noexcept {
  KtNat32 p = 1;
  while (p < x && p < 0x80000000u) p <<= 1;
  return p;
}

// The longer side rounded up to a power of two, so a texture of 640 by 480 counts as 1024.
KtInt32 texture_side(const KtTexture *t) noexcept {
  return KtInt32(next_power(std::max(t->width, t->height)));
}

// Pixel access of up to six images, ended with the guard.
class Access {
 public:
  // A null array is taken as count null images, so callers may build the guard before testing
  // their argument; ok() then says no. The count must not exceed 6, the size of both arrays.
  Access(KtImage *const *images, int count) noexcept : count_(count) {
    for (int i = 0; i < count; ++i) {
      images_[i] = images ? images[i] : nullptr;
      // Success is noted for each image, so when one of six fails the destructor ends access just
      // for the others.
      begun_[i] = images_[i] && !KI_FAILED(KiImageDataBegin(images_[i]));
    }
  }
  ~Access() {
    for (int i = 0; i < count_; ++i)
      if (begun_[i]) KiImageDataEnd(images_[i]);
  }
  // A copy would end the same accesses a second time.
  Access(const Access &) = delete;
  Access &operator=(const Access &) = delete;
  // True when each image was begun and has pixels. Data is looked at only after a successful
  // begin.
  bool ok() const noexcept {
    for (int i = 0; i < count_; ++i)
      if (!begun_[i] || !images_[i]->Data) return false;
    return true;
  }

 private:
  KtImage *images_[6] = {};
  bool begun_[6] = {};
  int count_;
};

// The seams of the mip-mapped faces: every level below the finest takes
// its borders from the neighbouring faces along the cube's edges.
void exchange_borders(KtEnvironment e) noexcept {
  const KtTexture *first = e->textures[0];
  // One KvSiBorderedLevel describes a level of all six faces with a single side and channel count,
  // so the faces must agree in both. If they differ, the faces are left as they were, with no
  // borders exchanged.
  for (const KtTexture *t : e->textures)
    if (t->level_count != first->level_count || t->components != first->components || !t->levels[0]) return;
  for (KtNat32 k = 0; k < first->level_count; ++k) {
    KvSiBorderedLevel level{};
    for (int f = 0; f < 6; ++f) level.texels[f] = const_cast<KtNat8 *>(kv_si_texture_level(e->textures[f], k));
    // Level k is 1 << k texels wide: k = 0 is the single-texel level and k = 8 is 256 wide.
    level.side = KtNat32(1) << k;
    level.channels = first->components;
    level.floats = 0;
    kv_si_exchange_cube_borders(&level);
  }
}

}  // namespace

// Fills a record from one image whose pixel access the caller has already begun. The type is set
// before the texture is made and goes back to NONE if that fails, so the record does not claim a
// map it lacks.
KtStatus kv_si_environment_populate_single(KtEnvironment e, KtImage *image, KtImage *resized, KtInt32 type) noexcept {
  kv_si_environment_clear(e);
  e->type = type;
  e->textures[0] = kv_si_texture_from_image(image, resized, nullptr, 1, 0);
  if (!e->textures[0]) {
    e->type = KI_ENVIRONMENT_TYPE_NONE;
    return type == KI_ENVIRONMENT_TYPE_SPHERE ? KI_STATUS_BAD_ARGUMENT : KI_STATUS_FAIL;
  }
  if (type == KI_ENVIRONMENT_TYPE_SPHERE) return KI_STATUS_OK;  // its lookups use no spreads
  // A latitude-longitude map takes the image's longer side as it is, so 3000 by 1500 gives 3000.
  // An angular map takes its texture's side rounded up to a power of two.
  e->resolution = type == KI_ENVIRONMENT_TYPE_LATITUDE_LONGITUDE ? KtInt32(std::max(image->Width, image->Height))
                                                                 : texture_side(e->textures[0]);
  kv_si_environment_built(e);
  return KI_STATUS_OK;
}

// Builds the six face textures of a cube; the record is cleared first.
KtStatus kv_si_environment_populate_cube(KtEnvironment e, KtImage *const faces[6], KtImage *const resized[6]) noexcept {
  report(KI_STATUS_INFO, kBuildBegins);
  // The faces are checked before the clear, so a refused format leaves the record's contents as
  // they were. All six pointers must be non-null.
  for (int i = 0; i < 6; ++i)
    if (faces[i]->Format == 3 || faces[i]->Depth < 24) return KI_STATUS_BAD_ARGUMENT;  // three 8-bit channels
  kv_si_environment_clear(e);
  KtNat32 side = 0;  // every face's pyramid has the largest face's side
  // One shared side lets the six pyramids match level for level, which exchange_borders needs
  // before it will join the seams.
  for (int i = 0; i < 6; ++i) {
    const KtImage *f = resized && resized[i] ? resized[i] : faces[i];
    side = std::max(side, kv_si_texture_pyramid_side(f->Width, f->Height, 0));
  }
  for (int i = 0; i < 6; ++i) {
    KtImage *r = resized ? resized[i] : nullptr;
    // A resized copy is passed twice, as the source of the pixels and as the image the texture
    // takes over. A caller's own face is passed as the source alone.
    e->textures[i] = kv_si_texture_from_image(r ? r : faces[i], r, nullptr, 1, side);
    if (!e->textures[i]) {
      // Undoes a partial build. If face 2 fails, textures 0 and 1 are destroyed along with the
      // copies they took, and the next loop destroys copies 2 to 5, which no texture has taken.
      for (int k = 0; k < i; ++k) kv_si_destroy_texture_map(e->textures[k], 0), e->textures[k] = nullptr;
      for (int k = i; resized && k < 6; ++k)
        if (resized[k]) KiImageDestroy(resized[k]);  // only a made texture takes its image
      report(KI_STATUS_INFO, kBuildEnds);
      return KI_STATUS_BAD_ARGUMENT;
    }
  }
  e->type = KI_ENVIRONMENT_TYPE_CUBE;
  for (int i = 0; i < 6; ++i) e->resolution = std::max(e->resolution, texture_side(e->textures[i]));
  kv_si_environment_built(e);
  exchange_borders(e);
  report(KI_STATUS_INFO, kBuildEnds);
  return KI_STATUS_OK;
}

namespace {

// Common path of the cube creators. The caller keeps its six faces; copies made to meet the size
// limit are handed on to the textures. centre and size are read only when fixed is set.
KtEnvironment create_cube(KtImage **faces, bool fixed, const KtFloat *centre, KtDouble size) noexcept {
  if (!fixed) report(KI_STATUS_INFO, kBuildBegins);
  Access access(faces, 6);
  if (!faces || !access.ok()) return nullptr;
  KtShadingModuleContext *c = kv_si_context();
  KtImage *resized[6] = {};
  // For failures before populate_cube is called. After that call it must not run, because textures
  // may have taken some copies and the call itself may have destroyed others, so they would be
  // freed twice.
  auto drop = [&] {
    for (KtImage *r : resized)
      if (r) KiImageDestroy(r);
  };
  for (int i = 0; i < 6; ++i) {
    // The result is null for an unusable face, the face itself when it fits, or a new copy. Only a
    // copy goes into resized, which keeps the caller's images from being destroyed.
    KtImage *r = kv_si_texture_within_limit(c, faces[i], kImageUnusable, kImageResized,
                                            fixed ? kFixedFaceTooLarge : kImageUnusable);
    if (!r) return drop(), nullptr;
    if (r != faces[i]) resized[i] = r;
  }
  KtEnvironment e = kv_si_environment_allocate();
  if (!e) return drop(), nullptr;
  if (KI_FAILED(kv_si_environment_populate_cube(e, faces, resized))) {
    kv_si_environment_free(e);  // a texture that was made took its resized image
    return nullptr;
  }
  if (fixed) kv_si_environment_place(e, centre, size);
  kv_si_environment_stamp(e);
  if (!fixed) report(KI_STATUS_INFO, kBuildEnds);
  return e;
}

// Cuts the image into six temporary faces and builds the cube from them. The array starts as nulls
// so that the cleanup loop can run even when the cut was not reached.
KtEnvironment create_from_cut(KtImage *image, KtInt32 layout, bool fixed, const KtFloat *centre,
                              KtDouble size) noexcept {
  if (!fixed) report(KI_STATUS_INFO, kBuildBegins);
  KtImage *faces[6] = {};
  KtStatus status = KI_STATUS_BAD_ARGUMENT;
  if (image && !KI_FAILED(KiImageDataBegin(image))) {
    status = kv_si_cut_cube_faces(image, layout, faces, 0);
    // Access to the source ends as soon as the cut is done; create_cube begins access to the faces
    // itself.
    KiImageDataEnd(image);
  }
  KtEnvironment e = KI_FAILED(status) ? nullptr : fixed ? create_cube(faces, true, centre, size) : create_cube(faces, false, nullptr, 0);
  // Runs on success and failure alike, and after create_cube has returned, so its guard has ended
  // access to the faces before they are destroyed.
  for (KtImage *f : faces)
    if (f) KiImageDestroy(f);
  if (!fixed) {
    if (e) report(KI_STATUS_INFO, kBuildEnds);
    else kv_si_texture_report(KI_STATUS_WARNING, kImageUnusable, name_of(image));
  }
  return e;
}

// Sphere, latitude-longitude or angular map from one image.
KtEnvironment create_single(KtImage *image, KtInt32 type, int placement, const KtFloat *centre, KtDouble size,
                            KtDouble horizon) noexcept {
  report(KI_STATUS_INFO, kBuildBegins);
  // A null image is allowed here: the guard then reports not ok and control falls through to the
  // common failure report.
  Access access(&image, 1);
  KtEnvironment e = nullptr;
  if (image && access.ok()) e = kv_si_environment_allocate();
  if (e) {
    KtShadingModuleContext *c = kv_si_context();
    KtImage *use = image, *resized = nullptr;
    // Only a sphere map is held to the size limit here, and only when the module context exists
    // and asks for reduction. The other types go on with the image as given.
    if (type == KI_ENVIRONMENT_TYPE_SPHERE && c && c->texture_reduce) {
      use = kv_si_texture_within_limit(c, image, kImageUnusable, kImageResized, kImageUnusable);
      if (use && use != image) resized = use;
    }
    if (!use || KI_FAILED(kv_si_environment_populate_single(e, use, resized, type))) {
      if (resized) kv_si_texture_report(KI_STATUS_WARNING, kResizedBuildFailed, name_of(resized));
      kv_si_environment_free(e);
      e = nullptr;
    }
  }
  // A null image, missing pixels, a failed allocation and a failed build all meet here and give
  // the same warning.
  if (!e) {
    kv_si_texture_report(KI_STATUS_WARNING, kImageUnusable, name_of(image));
    return nullptr;
  }
  // populate_single returns for a sphere before setting a resolution, so it is filled in here.
  if (type == KI_ENVIRONMENT_TYPE_SPHERE) e->resolution = texture_side(e->textures[0]);
  kv_si_environment_stamp(e);
  // Placement 0 leaves the map at infinity, 1 places it by centre and size, and 2 places it as a
  // dome, the one case that reads horizon.
  if (placement == 1) kv_si_environment_place(e, centre, size);
  if (placement == 2) kv_si_environment_place_dome(e, centre, size, horizon);
  report(KI_STATUS_INFO, kBuildEnds);
  return e;
}

}  // namespace

extern "C" {

// The creators from here on only choose a type or layout and a placement. Those without a centre
// pass null and 0, which the shared functions do not read for an infinite map.
KtEnvironment KiEnvironmentCreateCube(KtImage **faces) noexcept { return create_cube(faces, false, nullptr, 0); }
KtEnvironment KiEnvironmentCreateFixedCube(KtImage **faces, const KtFloat *centre, KtDouble size) noexcept {
  return create_cube(faces, true, centre, size);
}
KtEnvironment KiEnvironmentCreateCross(KtImage *image) noexcept {
  return create_from_cut(image, KI_ENVIRONMENT_LAYOUT_VERTICAL_CROSS, false, nullptr, 0);
}
KtEnvironment KiEnvironmentCreateHorizontalCross(KtImage *image) noexcept {
  return create_from_cut(image, KI_ENVIRONMENT_LAYOUT_HORIZONTAL_CROSS, false, nullptr, 0);
}
KtEnvironment KiEnvironmentCreateVerticalStrip(KtImage *image) noexcept {
  return create_from_cut(image, KI_ENVIRONMENT_LAYOUT_VERTICAL_STRIP, false, nullptr, 0);
}
KtEnvironment KiEnvironmentCreateFixedCross(KtImage *image, const KtFloat *centre, KtDouble size) noexcept {
  return create_from_cut(image, KI_ENVIRONMENT_LAYOUT_VERTICAL_CROSS, true, centre, size);
}
KtEnvironment KiEnvironmentCreateFixedHorizontalCross(KtImage *image, const KtFloat *centre, KtDouble size) noexcept {
  return create_from_cut(image, KI_ENVIRONMENT_LAYOUT_HORIZONTAL_CROSS, true, centre, size);
}
KtEnvironment KiEnvironmentCreateFixedVerticalStrip(KtImage *image, const KtFloat *centre, KtDouble size) noexcept {
  return create_from_cut(image, KI_ENVIRONMENT_LAYOUT_VERTICAL_STRIP, true, centre, size);
}
KtEnvironment KiEnvironmentCreateSphere(KtImage *image) noexcept {
  return create_single(image, KI_ENVIRONMENT_TYPE_SPHERE, 0, nullptr, 0, 0);
}
KtEnvironment KiEnvironmentCreateLatitudeLongitude(KtImage *image) noexcept {
  return create_single(image, KI_ENVIRONMENT_TYPE_LATITUDE_LONGITUDE, 0, nullptr, 0, 0);
}
KtEnvironment KiEnvironmentCreateAngular(KtImage *image) noexcept {
  return create_single(image, KI_ENVIRONMENT_TYPE_ANGULAR, 0, nullptr, 0, 0);
}
KtEnvironment KiEnvironmentCreateFixedAngular(KtImage *image, const KtFloat *centre, KtDouble size) noexcept {
  return create_single(image, KI_ENVIRONMENT_TYPE_ANGULAR, 1, centre, size, 0);
}
KtEnvironment KiEnvironmentCreateFixedLatitudeLongitude(KtImage *image, const KtFloat *centre, KtDouble size) noexcept {
  return create_single(image, KI_ENVIRONMENT_TYPE_LATITUDE_LONGITUDE, 1, centre, size, 0);
}
KtEnvironment KiEnvironmentCreateFixedHemisphereLatitudeLongitude(KtImage *image, const KtFloat *centre, KtDouble size,
                                                                  KtDouble horizon) noexcept {
  return create_single(image, KI_ENVIRONMENT_TYPE_LATITUDE_LONGITUDE, 2, centre, size, horizon);
}

// Builds infinite maps only. The cube layout reads six entries of images, the others just the
// first, so the array's length must suit the layout.
KtEnvironment KiEnvironmentCreate(KtImage **images, KtInt32 layout) noexcept {
  if (!images) return nullptr;
  if (layout == KI_ENVIRONMENT_LAYOUT_DETECT) {
    // Detection may return whatever integer the image's attribute holds, so the result can be any
    // value; one that matches no case ends at the default and gives null.
    layout = KiEnvironmentDetectMapType(images[0]);
    if (layout == KI_ENVIRONMENT_LAYOUT_DETECT) return nullptr;  // detected once only
  }
  switch (layout) {
    case KI_ENVIRONMENT_LAYOUT_CUBE: return KiEnvironmentCreateCube(images);
    case KI_ENVIRONMENT_LAYOUT_SPHERE: return KiEnvironmentCreateSphere(images[0]);
    case KI_ENVIRONMENT_LAYOUT_LATITUDE_LONGITUDE: return KiEnvironmentCreateLatitudeLongitude(images[0]);
    case KI_ENVIRONMENT_LAYOUT_ANGULAR: return KiEnvironmentCreateAngular(images[0]);
    case KI_ENVIRONMENT_LAYOUT_VERTICAL_CROSS: return KiEnvironmentCreateCross(images[0]);
    case KI_ENVIRONMENT_LAYOUT_HORIZONTAL_CROSS: return KiEnvironmentCreateHorizontalCross(images[0]);
    case KI_ENVIRONMENT_LAYOUT_VERTICAL_STRIP: return KiEnvironmentCreateVerticalStrip(images[0]);
    default: return nullptr;
  }
}

KtStatus KvImageToCubeMapImages(KtImage *image, KtImage **faces, KtBoolean alpha) noexcept {
  if (!faces) return KI_STATUS_BAD_ARGUMENT;
  // Cleared before any later step can fail, so a caller finds nulls when the image is missing or
  // has no cube layout.
  for (int i = 0; i < 6; ++i) faces[i] = nullptr;
  if (!image || KI_FAILED(KiImageDataBegin(image))) return KI_STATUS_BAD_ARGUMENT;
  // Detection begins and ends pixel access of its own inside the access begun above, so the two
  // calls must nest.
  const KtInt32 layout = KiEnvironmentDetectMapType(image);
  const KtStatus status = layout == KI_ENVIRONMENT_LAYOUT_VERTICAL_CROSS ||
                                  layout == KI_ENVIRONMENT_LAYOUT_HORIZONTAL_CROSS ||
                                  layout == KI_ENVIRONMENT_LAYOUT_VERTICAL_STRIP
                              ? kv_si_cut_cube_faces(image, layout, faces, alpha)
                              : kNotACubeLayout;
  KiImageDataEnd(image);
  return status;
}

}  // extern "C"
