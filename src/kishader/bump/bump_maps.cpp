/*
** Bump maps: a height image turned into a texture of its slopes (128 plus
** half the height step to the next column and the next row, wrapping at
** the edges so the map tiles) and, at shading time, the shading normal
** bent by the decoded slopes along dPds and dPdt.
**
** Maps are shared by name through the bump cache (a map made from an
** image also by its pixels, so two images of one name are two maps), a list every module
** state shares, made, found, added and unlinked only under the
** texture-cache recursive lock; a release tests the last use, unlinks and
** releases under that lock, so a lookup never finds a map being freed.
** Names from scenes and archives resolve only under the texture search
** paths: absolute names and ".." are refused unless the application
** trusts its names (KI_CONTROL_SHADING_TRUSTED_TEXTURE_NAMES). The image a
** map is made from is overwritten with the slope encoding. Sampling takes
** no lock and runs on every render thread at once.
*/
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kishader/shading_private.h"
#include "kishader/texture/texture_cache.h"
#include "kishader/texture/texture_private.h"
#include "ki/shading_bump.h"
#include "ki/diagnostics.h"
#include "ki/file.h"
#include "ki/ids.h"
#include "ki/memory.h"
#include "ki/status.h"

namespace {

// Diagnostics of module 5.
constexpr KtInt32 kMsgMissingFile = 530;
constexpr KtInt32 kMsgMaking = 576, kMsgMade = 577, kMsgNoMemory = 578, kMsgReading = 579, kMsgRead = 580;
constexpr KtInt32 kMsgTileTooLarge = 1392, kMsgTileResized = 1395;
constexpr KtInt32 kMsgTooLarge = 1397, kMsgResized = 1398, kMsgNoTexture = 1399;
constexpr KtInt32 kMsgDegenerateTangent = 1446;
constexpr double kHalf = 0.5019607843137255;  // 128 / 255

KtShadingModuleContext *here() noexcept { return kv_si_context(); }

void report(KtStatus severity, KtInt32 number, const char *name = nullptr) noexcept {
  kv_si_texture_report(severity, number, name);
}

using CacheLock = KvSiCacheLock;

// The bump-mode flag (no power on samples) for the life of a guard.
class BumpMode {
 public:
  explicit BumpMode(KtShadingModuleContext *c = here()) noexcept : c_(c) {
    if (c_) saved_ = c_->bump_sampling_word, c_->bump_sampling_word = 1;
  }
  ~BumpMode() {
    if (c_) c_->bump_sampling_word = saved_;
  }
  BumpMode(const BumpMode &) = delete;
  BumpMode &operator=(const BumpMode &) = delete;

 private:
  KtShadingModuleContext *c_;
  KtNat32 saved_ = 0;
};

char *copy_of(const std::string &s) noexcept { return kv_si_new_string(s.c_str()); }

// Where a tag goes: before the last '.' after the first character, else
// at the end.
size_t tag_position(const std::string &name) noexcept {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name.size() : dot;
}

std::string si_bump_create_alpha_name(const std::string &name) {
  std::string out = name;
  return out.insert(tag_position(out), "_alpha");
}

std::string si_bump_create_unique_name(const std::string &name, KtInt32 direction, KtFloat shift) {
  if (direction == 0 || std::fabs(shift) < 1e-6f) return name;
  KtNat32 bits;
  std::memcpy(&bits, &shift, sizeof bits);
  char tag[16];
  std::snprintf(tag, sizeof tag, "%s%X", direction == 1 ? "S" : "T", bits);
  std::string out = name;
  return out.insert(tag_position(out), tag);
}

KtTexture *si_bump_find_in_cache(const std::string &name, uint64_t digest = 0) noexcept {
  return kv_si_find_bump_map_in_cache(name.c_str(), digest);
}

// An image's pixels as a key beside its name (FNV-1a over its size, depth
// and rows; never 0): two images of one name are two maps unless their
// pixels agree.
uint64_t image_digest(KtImage *image) noexcept {
  uint64_t h = 0xcbf29ce484222325u;
  const auto mix = [&h](const void *bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<const KtNat8 *>(bytes)[i]) * 0x100000001b3u;
  };
  const KtNat32 shape[4] = {image->Width, image->Height, image->Depth, image->Format};
  mix(shape, sizeof shape);
  KiImageDataBegin(image);
  if (const auto *rows = static_cast<const KtNat8 *>(image->Data))
    for (KtNat32 y = 0; y < image->Height; ++y)
      mix(rows + size_t(y) * image->RowOffset, (size_t(image->Width) * image->Depth + 7) / 8);
  KiImageDataEnd(image);
  return h ? h : 1;
}

// A map made from a named image takes its digest, and the digest of what
// the encoding left in the image when it converted the image itself, so
// the same image asked again finds its map.
void keyed(KtTexture *t, KtImage *image, uint64_t digest) noexcept {
  if (!digest) return;
  t->image_digest = digest;
  const uint64_t after = image_digest(image);
  t->encoded_digest = after != digest ? after : 0;
}

KtImage *si_bump_read_source_file(KtShadingModuleContext *c, const char *name) noexcept {
  return kv_si_read_texture_file(c, name, 3);
}

// A height of each pixel of a row, and one more cell for the first.
void heights(const KtImage *im, KtNat32 y, bool alpha, std::vector<uint32_t> &out) noexcept {
  const KtNat32 b = im->Depth / 8;
  const KtNat8 *row = static_cast<const KtNat8 *>(im->Data) + size_t(y) * im->RowOffset;
  for (KtNat32 x = 0; x < im->Width; ++x) {
    const KtNat8 *p = row + size_t(x) * b;
    if (b < 3) out[x] = p[0];
    else if (b == 4 && alpha) out[x] = p[3];
    else out[x] = (299u * p[0] + 587u * p[1] + 114u * p[2]) / 1000u;  // the luminance, exactly, truncated
  }
  out[im->Width] = out[0];
}

KtNat8 encode(uint32_t to, uint32_t from) noexcept { return KtNat8(((to - from) >> 1) - 128u); }

// Writes the slope encoding over the image's pixels; false without
// memory (nothing changed) or for a depth other than 8, 24 or 32 bits.
bool encode_image(KtImage *im, bool alpha) noexcept {
  const KtNat32 b = im->Depth / 8;
  if (!im->Data || !im->Width || !im->Height || (b != 1 && b != 3 && b != 4)) return false;
  std::vector<uint32_t> first, current, next;
  try {
    first.resize(im->Width + 1), current.resize(im->Width + 1), next.resize(im->Width + 1);
  } catch (...) {
    return false;
  }
  heights(im, 0, alpha, first);
  current = first;
  for (KtNat32 y = 0; y < im->Height; ++y) {
    if (y + 1 < im->Height) heights(im, y + 1, alpha, next);
    else next = first;
    KtNat8 *row = static_cast<KtNat8 *>(im->Data) + size_t(y) * im->RowOffset;
    for (KtNat32 x = 0; x < im->Width; ++x) {
      KtNat8 *p = row + size_t(x) * b;  // the real bytes per pixel
      p[0] = encode(current[x + 1], current[x]);
      if (b >= 3) p[1] = encode(next[x], current[x]), p[2] = 0;
    }
    std::swap(current, next);
  }
  return true;
}

KtImage *within_limit(KtShadingModuleContext *c, KtImage *im, KtInt32 too_large, KtInt32 resized_msg,
                      KtInt32 no_reduce) noexcept {
  return kv_si_texture_within_limit(c, im, too_large, resized_msg, no_reduce);
}

// The texels of an encoded image.
KtTexture *make_texture(KtImage *im, KtImage *resized, KtImage *source) noexcept {
  return kv_si_texture_from_image(im, resized, source);
}

KtTexture *si_create_bump_map(KtShadingModuleContext *c, KtImage *image, bool alpha) noexcept {
  KtImage *im = within_limit(c, image, kMsgTooLarge, kMsgResized, kMsgTooLarge);
  if (!im) return nullptr;
  KiImageDataBegin(im);
  KtTexture *t = encode_image(im, alpha) ? make_texture(im, nullptr, nullptr) : nullptr;
  KiImageDataEnd(im);
  if (!t) report(KI_STATUS_WARNING, im != image ? kMsgNoTexture : kMsgTooLarge, image->FileName);
  if (im != image) {
    if (c && c->texture_reduce_release) reinterpret_cast<KtStatus (*)(KtImage *)>(c->texture_reduce_release)(im);
    else KiImageDestroy(im);
  }
  return t;
}

// Every second row (direction 1) or column (2) of the image shifted by
// shift of its size: the middle squeezed into N = size - 4 lines, the two
// border lines on each side taken from the other side, shifted.
KtStatus si_bump_tile_image(KtImage *im, KtInt32 direction, KtFloat shift) noexcept {
  if (!im || !im->Data) return KI_STATUS_BAD_ARGUMENT;
  const bool rows = direction == 1;
  const KtNat32 W = im->Width, H = im->Height, b = im->Depth / 8;
  const KtNat32 lines = rows ? H : W, span = rows ? W : H;
  if (lines < 8) return KI_STATUS_OK;
  if (b == 0 || b > 4) return KI_STATUS_BAD_ARGUMENT;
  const KtNat32 N = lines - 4;
  std::vector<KtNat8> work;
  try {
    work.resize(size_t(W) * H * b);
  } catch (...) {
    return KI_STATUS_NO_MEMORY;
  }
  const auto src = [&](KtNat32 line, KtNat32 along) -> const KtNat8 * {
    const KtNat32 x = rows ? along : line, y = rows ? line : along;
    return static_cast<const KtNat8 *>(im->Data) + size_t(y) * im->RowOffset + size_t(x) * b;
  };
  const auto dst = [&](KtNat32 line, KtNat32 along) -> KtNat8 * {
    const KtNat32 x = rows ? along : line, y = rows ? line : along;
    return work.data() + (size_t(y) * W + x) * b;
  };
  for (KtNat32 i = 0; i < N; ++i) {
    const KtFloat d = KtFloat(lines) / KtFloat(N) * KtFloat(i);
    const KtNat32 r0 = std::min(KtNat32(d), lines - 1), r1 = std::min(r0 + 1, lines - 1);
    const KtFloat w1 = d - KtFloat(r0), w0 = 1 - w1;
    for (KtNat32 a = 0; a < span; ++a) {
      KtNat8 *o = dst(i + 2, a);
      std::memcpy(o, src(r0, a), b);
      const KtNat32 channels = b >= 3 ? 2 : 1;
      for (KtNat32 k = 0; k < channels; ++k) o[k] = KtNat8(KtInt32(w0 * src(r0, a)[k] + w1 * src(r1, a)[k]));
      if (b >= 3) o[2] = 0;
    }
  }
  const int64_t k = int64_t(KtFloat(span) * shift);
  const auto wrapped = [&](int64_t v) { return KtNat32(((v % int64_t(span)) + span) % span); };
  for (KtNat32 i = 0; i < 2; ++i)
    for (KtNat32 a = 0; a < span; ++a) {
      std::memcpy(dst(i, a), dst(N + i, wrapped(int64_t(a) - k)), b);
      std::memcpy(dst(N + 2 + i, a), dst(2 + i, wrapped(int64_t(a) + k)), b);
    }
  for (KtNat32 y = 0; y < H; ++y)
    std::memcpy(static_cast<KtNat8 *>(im->Data) + size_t(y) * im->RowOffset, work.data() + size_t(y) * W * b,
                size_t(W) * b);
  return KI_STATUS_OK;
}

KtStatus si_bump_recreate_texture(KtTexture *t) noexcept;

// Names a new map and enters it in the cache (under the lock).
void enter(KtTexture *t, const char *file, const std::string &cache_name) noexcept {
  t->recreate = si_bump_recreate_texture;
  if (file) {
    t->file_name = kv_si_new_string(file);
    t->cache_name = copy_of(cache_name);
  }
  if (!t->file_name || !t->cache_name || KI_FAILED(kv_si_add_texture_to_cache(t))) {
    KiDeallocate(t->cache_name);  // unlisted: nobody finds it by name
    t->cache_name = nullptr;
  }
}

KtTexture *si_bump_tile_create(KtShadingModuleContext *c, KtImage *image, KtInt32 direction, bool cached,
                               KtFloat shift) noexcept {
  if (!image) return nullptr;
  const bool tiling = (direction == 1 || direction == 2) && shift > 1e-6f;
  std::string name;
  uint64_t digest = 0;
  if (cached && image->FileName) {
    name = tiling ? si_bump_create_unique_name(image->FileName, direction, shift) : std::string(image->FileName);
    digest = image_digest(image);
    CacheLock lock(c);
    if (KtTexture *hit = si_bump_find_in_cache(name, digest)) return hit;
  }
  report(KI_STATUS_INFO, kMsgMaking);
  KtTexture *t = nullptr;
  if (tiling) {
    KtImage *im = within_limit(c, image, kMsgTooLarge, kMsgTileResized, kMsgTileTooLarge);
    if (im) {
      KiImageDataBegin(im);
      const bool ready = !KI_FAILED(si_bump_tile_image(im, direction, shift)) && encode_image(im, false);
      if (ready) t = make_texture(im, nullptr, nullptr);
      KiImageDataEnd(im);
      if (im != image) KiImageDestroy(im);
    }
  } else {
    t = si_create_bump_map(c, image, false);
  }
  report(KI_STATUS_INFO, kMsgMade);
  if (!t) {
    report(KI_STATUS_NO_MEMORY, kMsgNoMemory);
    return nullptr;
  }
  if (cached) {
    CacheLock lock(c);
    keyed(t, image, digest);
    enter(t, image->FileName, name);
  } else {
    t->recreate = si_bump_recreate_texture;
  }
  return t;
}

// Reads a named map (tiled when direction and shift say so), or finds it.
KtTexture *read_map(const char *file_name, bool alpha, KtInt32 direction, KtFloat shift) noexcept {
  if (!file_name || !*file_name) return nullptr;
  KtShadingModuleContext *c = here();
  BumpMode mode;
  const std::string name = direction ? si_bump_create_unique_name(file_name, direction, shift)
                                     : alpha ? si_bump_create_alpha_name(file_name) : std::string(file_name);
  CacheLock lock(c);
  if (KtTexture *hit = si_bump_find_in_cache(name)) return hit;
  report(KI_STATUS_INFO, kMsgReading, file_name);
  KtImage *image = si_bump_read_source_file(c, file_name);
  if (!image) {
    report(KI_STATUS_WARNING, kMsgMissingFile, file_name);
    return nullptr;
  }
  report(KI_STATUS_INFO, kMsgRead, file_name);
  KtTexture *t =
      direction ? si_bump_tile_create(c, image, direction, false, shift) : si_create_bump_map(c, image, alpha);
  if (t) enter(t, file_name, name);
  KiImageDestroy(image);
  return t;
}

// Reads the map's file again and rebuilds its texels (the texture
// module's re-create hook).
KtStatus si_bump_recreate_texture(KtTexture *t) noexcept {
  if (!t || !t->file_name || !t->cache_name) return KI_STATUS_BAD_ARGUMENT;
  KtShadingModuleContext *c = here();
  if (t->lock) KiThreadLockReadWrite(t->lock, 1, nullptr);
  KtStatus status = 0;
  if (t->purged) {
    KtImage *im = si_bump_read_source_file(c, t->file_name);
    if (!im) {
      t->flags |= kKvSiTextureFailed;
      status = KI_STATUS_BAD_ARGUMENT;
    } else {
      const std::string file = t->file_name, cache = t->cache_name;
      if (cache.size() != file.size()) {
        const size_t at = tag_position(file);
        KtNat32 bits = 0;
        char side = 0;
        const bool parsed = at < cache.size() && std::sscanf(cache.c_str() + at, "%c%X", &side, &bits) == 2 &&
                            (side == 'S' || side == 'T');
        KtFloat shift;
        std::memcpy(&shift, &bits, sizeof shift);
        KiImageDataBegin(im);
        if (!parsed || KI_FAILED(si_bump_tile_image(im, side == 'S' ? 1 : 2, shift))) status = KI_STATUS_FAIL;
        KiImageDataEnd(im);
      }
      KtImage *ready = status ? nullptr : within_limit(c, im, kMsgTooLarge, kMsgResized, kMsgTooLarge);
      if (ready && ready != im) KiImageDestroy(im);
      if (!ready) {
        if (!status) status = KI_STATUS_FAIL;
        if (im) KiImageDestroy(im);
        t->flags |= kKvSiTextureFailed;
      } else {
        KiImageDataBegin(ready);
        KvImageToBumpMap(ready);
        KiImageDataEnd(ready);
        KtImage *kept = t->source_image;
        t->source_image = ready;
        status = kv_si_do_recreate_texture(t);
        t->source_image = kept;
        KiImageDestroy(ready);
        t->flags = status ? t->flags | kKvSiTextureFailed : t->flags & ~kKvSiTextureFailed;
        if (!status) t->purged = 0;
      }
    }
  }
  if (t->lock) KiThreadUnlockReadWrite(t->lock, 1, nullptr);
  return status;
}

// The slopes of the map at the sample, and the bent normal. The tangents
// are the given ones (oriented copies for the protruded samplers).
KtStatus bend(const KtShaderGlobals *g, KtFloat *normal, KtDouble amplitude, KtTexture *bump, bool area,
              const KtFloat *dpds, const KtFloat *dpdt) noexcept {
  KtFloat c[3];
  const KtStatus status = area ? KiTextureSampleArea(c, 3, bump) : KiTextureSamplePoint(c, 3, bump);
  if (KI_FAILED(status)) return status;
  const KtFloat gs = KtFloat(-((double(c[0]) - kHalf) * 2.0) * amplitude);
  const KtFloat gt = KtFloat(-((double(c[1]) - kHalf) * 2.0) * amplitude);
  KtFloat n[3];
  for (int i = 0; i < 3; ++i) n[i] = g->N[i] + gs * dpds[i] + gt * dpdt[i];
  const double length = std::sqrt(double(n[0]) * n[0] + double(n[1]) * n[1] + double(n[2]) * n[2]);
  const double k = length > 0 ? 1.0 / length : 0.0;
  for (int i = 0; i < 3; ++i) normal[i] = KtFloat(n[i] * k);
  return KI_STATUS_OK;
}

KtStatus plain(KtFloat *normal, KtDouble amplitude, KtTexture *bump, bool area) noexcept {
  const KtShaderGlobals *g = kv_si_thread_block();
  if (!bump) return KI_STATUS_OK;
  if (!g) return KI_STATUS_BAD_ARGUMENT;
  return bend(g, normal, amplitude, bump, area, g->dPds, g->dPdt);
}

KtStatus protruded(KtFloat *normal, KtDouble amplitude, KtTexture *bump, bool area) noexcept {
  const KtShaderGlobals *g = kv_si_thread_block();
  if (!bump) return KI_STATUS_OK;
  if (!g) return KI_STATUS_BAD_ARGUMENT;
  KtFloat s[3], t[3];
  std::memcpy(s, g->dPds, sizeof s);
  std::memcpy(t, g->dPdt, sizeof t);
  const KtShadingModuleContext *c = here();
  if (c && c->bump_derivative) {
    KtData reference{};
    reference.type = KI_TYPE_VECTOR;
    std::memcpy(reference.value.f, s, sizeof s);
    if (KI_FAILED(reinterpret_cast<KtStatus (*)(const KtFloat *, KtData *)>(c->bump_derivative)(g->Pw, &reference)))
      std::memcpy(reference.value.f, s, sizeof s);
    const KtFloat *r = reference.value.f;
    const double d = double(s[0]) * r[0] + double(s[1]) * r[1] + double(s[2]) * r[2];
    if (d < -1e-6) for (KtFloat &v : s) v = -v;
    else if (std::fabs(d) <= 1e-6) report(KI_STATUS_WARNING, kMsgDegenerateTangent);
    const KtFloat *ng = g->Ng;
    const double across[3] = {double(ng[1]) * s[2] - double(ng[2]) * s[1], double(ng[2]) * s[0] - double(ng[0]) * s[2],
                              double(ng[0]) * s[1] - double(ng[1]) * s[0]};
    const double e = t[0] * across[0] + t[1] * across[1] + t[2] * across[2];
    if (e < -1e-6) for (KtFloat &v : t) v = -v;
    else if (std::fabs(e) <= 1e-6) report(KI_STATUS_WARNING, kMsgDegenerateTangent);
  }
  return bend(g, normal, amplitude, bump, area, s, t);
}

using Sampler = KtStatus (*)(KtFloat *, KtDouble, KtTexture *) noexcept;

}  // namespace

KtStatus kv_si_bump_sample_point(KtFloat *n, KtDouble a, KtTexture *b) noexcept { return plain(n, a, b, false); }
KtStatus kv_si_bump_sample_area(KtFloat *n, KtDouble a, KtTexture *b) noexcept { return plain(n, a, b, true); }
KtStatus kv_si_bump_sample_point_protruded(KtFloat *n, KtDouble a, KtTexture *b) noexcept {
  return protruded(n, a, b, false);
}
KtStatus kv_si_bump_sample_area_protruded(KtFloat *n, KtDouble a, KtTexture *b) noexcept {
  return protruded(n, a, b, true);
}

KtStatus kv_si_set_protruded_bump(KtBoolean value) noexcept {
  KtShadingModuleContext *c = here();
  if (!c) return KI_STATUS_BAD_ARGUMENT;
  c->protruded_bump = value;
  c->bump_point = reinterpret_cast<KtFunc>(value ? kv_si_bump_sample_point_protruded : kv_si_bump_sample_point);
  c->bump_area = reinterpret_cast<KtFunc>(value ? kv_si_bump_sample_area_protruded : kv_si_bump_sample_area);
  return KI_STATUS_OK;
}

KtStatus kv_si_init_bump_mapping() noexcept {
  KtShadingModuleContext *c = here();
  if (!c) return KI_STATUS_OK;
  if (KtStatus status = kv_si_cache_make(&c->bump_cache_ref)) return status;
  if (!c->bump_derivative) c->bump_derivative = reinterpret_cast<KtFunc>(&kv_si_bump_map_compute_dPds);
  return kv_si_set_protruded_bump(c->protruded_bump);
}

KtStatus kv_si_term_bump_mapping() noexcept {
  KtShadingModuleContext *c = here();
  return c ? kv_si_cache_free(c, &c->bump_cache_ref) : KI_STATUS_OK;
}

extern "C" {

KtStatus kv_si_bump_map_compute_dPds(const KtFloat *, KtData *) noexcept { return KI_STATUS_OK; }

KtTexture *KvBumpCreate(KtImage *image, KtInt32 alpha) noexcept {
  if (!image) return nullptr;
  KtShadingModuleContext *c = here();
  CacheLock lock(c);
  BumpMode mode;
  std::string name;
  uint64_t digest = 0;
  if (image->FileName) {
    name = alpha ? si_bump_create_alpha_name(image->FileName) : std::string(image->FileName);
    digest = image_digest(image);
    if (KtTexture *hit = si_bump_find_in_cache(name, digest)) return hit;
  }
  report(KI_STATUS_INFO, kMsgMaking);
  KtTexture *t = si_create_bump_map(c, image, alpha != 0);
  report(KI_STATUS_INFO, kMsgMade);
  if (!t) {
    report(KI_STATUS_NO_MEMORY, kMsgNoMemory);
    return nullptr;
  }
  keyed(t, image, digest);
  enter(t, image->FileName, name);
  return t;
}

KtTexture *KiBumpCreate(KtImage *image) noexcept { return KvBumpCreate(image, 0); }
KtTexture *KvBumpRead(const char *file_name, KtInt32 alpha) noexcept { return read_map(file_name, alpha != 0, 0, 0); }
KtTexture *KiBumpRead(const char *file_name) noexcept { return KiBumpTileRead(file_name, 0, 0); }

KtTexture *KiBumpTileRead(const char *file_name, KtInt32 direction, KtFloat shift) noexcept {
  const bool tiling = (direction == 1 || direction == 2) && shift > 1e-6f;
  return read_map(file_name, false, tiling ? direction : 0, shift);
}

KtTexture *KiBumpTileCreate(KtImage *image, KtInt32 direction, KtFloat shift) noexcept {
  BumpMode mode;
  return si_bump_tile_create(here(), image, direction, true, shift);
}

KtStatus KiBumpDestroy(KtTexture *bump) noexcept {
  if (!bump) return KI_STATUS_OK;
  return KiTextureDestroy(bump);  // the cache unlinks bump maps by their list word
}

KtStatus KiBumpSamplePoint(KtFloat *normal, KtDouble amplitude, KtTexture *bump) noexcept {
  KtShadingModuleContext *c = here();
  if (!normal) return KI_STATUS_BAD_ARGUMENT;
  BumpMode mode(c);
  Sampler s = c && c->bump_point ? reinterpret_cast<Sampler>(c->bump_point) : kv_si_bump_sample_point;
  return s(normal, amplitude, bump);
}

KtStatus KiBumpSampleArea(KtFloat *normal, KtDouble amplitude, KtTexture *bump) noexcept {
  KtShadingModuleContext *c = here();
  if (!normal) return KI_STATUS_BAD_ARGUMENT;
  BumpMode mode(c);
  Sampler s = c && c->bump_area ? reinterpret_cast<Sampler>(c->bump_area) : kv_si_bump_sample_area;
  return s(normal, amplitude, bump);
}

KtImage *KiBumpGetSourceImage(KtTexture *bump) noexcept {
  return bump ? KvTextureToImage(bump, bump->width, bump->height) : nullptr;
}

KtImage *KvImageToBumpMap(KtImage *image) noexcept {
  if (!image) return nullptr;
  return encode_image(image, false) ? image : nullptr;
}

}  // extern "C"
