/*
** The scrambled upload's three steps: the pad and the padded copy of the
** image (two temporary texture infos that own their pixels; the upload
** itself writes them, spread to RGBA so GL copies rather than widens
** them, into one scratch block of the module record, kept between uploads so that a texture made per frame does not fault a fresh
** block in each time: it is reused while the image needs at least a
** quarter of it, so a large image once does not pin its size), the GPU
** recombination drawn into whatever is current, and the pixel buffer a
** texture record keeps while its size stays. The two upload textures and
** the two ARB programs are kept in the module record by the share group
** that made them: a texture made per frame then only overwrites the kept
** storage (respecified when the size changes) and binds the compiled
** programs. An upload in another group that still lives draws with
** objects of its own (no context is switched in the middle of an upload);
** a group that is gone took the names with it, and they are dropped
** without a GL call (a context remade under the same identifier never sees
** them). The module's end deletes them in their own group.
**
** Only RGB bytes go this road: the recombination reads w x h x 3 bytes,
** so any other layout would be read past its end. A GL error in the
** recombination fails the upload and no texture is kept (its pixels would
** be garbage). See scramble.h for what this hides and what it does not.
*/
#include "opengl/programs/scramble/scramble.h"

#include <GL/glext.h>

#include <bit>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <new>
#include <random>

#include "ki/memory.h"
#include "ki/opengl_device.h"
#include "ki/opengl_extensions.h"
#include "opengl/core/gl_module.h"
#include "opengl/programs/program.h"
#include "system/kit/mix64.h"

namespace {

constexpr char kVertexProgram[] =
    "!!ARBvp1.0\n"
    "MOV result.position, vertex.position;\n"
    "MOV result.texcoord[0], vertex.texcoord[0];\n"
    "END\n";
// The per-byte difference modulo 256, normalised: 256/255 added where it is negative.
constexpr char kFragmentProgram[] =
    "!!ARBfp1.0\n"
    "PARAM wrap = {1.0039216, 1.0039216, 1.0039216, 1.0039216};\n"
    "TEMP image, pad, difference, wrapped;\n"
    "TEX image, fragment.texcoord[0], texture[0], 2D;\n"
    "TEX pad, fragment.texcoord[0], texture[1], 2D;\n"
    "SUB difference, image, pad;\n"
    "ADD wrapped, difference, wrap;\n"
    "CMP result.color.xyz, difference, wrapped, difference;\n"
    "END\n";

constexpr KvGLScrambleHooks kDevice = {KvOGLDrvPbufferCreate, KvOGLDrvPbufferMakeCurrent, KvOGLDrvPbufferRelease,
                                       KvOGLDrvPbufferBindTexture, KvOGLDrvPbufferDestroy,
                                       KvOGLDrvPbufferReleaseTexture, nullptr, nullptr};

// splitmix64: the own generator, seeded per pad so no state outlives an upload.
void own_pad(unsigned char *out, size_t length) noexcept {
  uint64_t state = 0;
  try {
    std::random_device device;
    state = (uint64_t(device()) << 32) ^ device();
  } catch (...) {
    state = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^ reinterpret_cast<uintptr_t>(out);
  }
  const auto next = [&state]() noexcept { return kv_mix64(state += KV_MIX64_GOLDEN); };
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {  // eight pad bytes a step, a fixed-size store
    const uint64_t z = next();
    std::memcpy(out + i, &z, 8);
  }
  if (i < length) {
    const uint64_t z = next();
    std::memcpy(out + i, &z, length - i);
  }
}

// Byte size of an info's image at bytes per texel; 0 when it overflows.
size_t image_bytes(const KtTextureInfo *info, size_t texel) noexcept {
  const KtNat32 sides[3] = {info->width, info->texture_type >= 1 ? info->height : 1,
                            info->texture_type == 2 ? info->depth : 1};
  if (info->texture_type > 2) return texel;  // any other target: one texel
  size_t n = texel;
  for (KtNat32 s : sides)
    if (__builtin_mul_overflow(n, size_t(s), &n)) return 0;
  return n;
}

// A copy of the source info owning a new block of n bytes; null without memory.
KtTextureInfo *copy_info(const KtTextureInfo *source, size_t n) noexcept {
  KtTextureInfo *info = KiTextureInfoCreate();
  if (!info) return nullptr;
  *info = *source;
  info->data = n ? KiAllocate(n) : nullptr;
  if (!info->data) {
    KiTextureInfoDestroy(info, 0);
    return nullptr;
  }
  return info;
}

// Diagnostic 939 for a pending GL error; the failure status, or 0.
KtStatus gl_error_check() noexcept {
  constexpr KtStatus failed = KI_SEVERITY_WARNING | KI_STATUS_FAIL;
  return kv_gl_report_gl_error(failed, true) == GL_NO_ERROR ? KtStatus(KI_STATUS_OK) : failed;
}

// Eight byte sums modulo 256 at once: the low seven bits added, the top bit
// by xor, so no carry crosses a byte.
inline uint64_t byte_sums(uint64_t a, uint64_t b) noexcept {
  constexpr uint64_t low = 0x7F7F7F7F7F7F7F7Full;
  return ((a & low) + (b & low)) ^ ((a ^ b) & ~low);
}

// The pad's RGB bytes (the first 3 x texels bytes of pad) spread in place to
// RGBA, and the image plus the pad, byte by byte, into out as RGBA; alpha 255
// in both (the recombination writes none). Backwards, so that each texel's
// RGB is read before its RGBA overwrites it. GL then copies RGBA bytes as
// they are, where RGB bytes would be widened texel by texel.
void spread_padded(size_t texels, const unsigned char *image, unsigned char *pad, unsigned char *out) noexcept {
  size_t i = texels;
  const auto one = [&](size_t t) noexcept {
    const unsigned char *m = image + 3 * t, *p = pad + 3 * t;
    const unsigned char p0 = p[0], p1 = p[1], p2 = p[2];
    unsigned char *o = out + 4 * t, *q = pad + 4 * t;
    o[0] = static_cast<unsigned char>(m[0] + p0), o[1] = static_cast<unsigned char>(m[1] + p1);
    o[2] = static_cast<unsigned char>(m[2] + p2), o[3] = 255;
    q[0] = p0, q[1] = p1, q[2] = p2, q[3] = 255;
  };
  if constexpr (std::endian::native == std::endian::little) {
    for (; i % 4; --i) one(i - 1);
    // Four texels a step: 12 bytes in as a word and a half, 16 out as two words.
    const auto spread = [](const unsigned char *from, uint64_t w[2]) noexcept {
      uint64_t lo;
      uint32_t hi;
      std::memcpy(&lo, from, 8), std::memcpy(&hi, from + 8, 4);
      w[0] = (lo & 0xFFFFFF) | ((lo >> 24) & 0xFFFFFF) << 32;
      w[1] = (lo >> 48) | uint64_t(hi & 0xFF) << 16 | uint64_t(hi >> 8) << 32;
    };
    constexpr uint64_t alpha = 0xFF000000FF000000ull;
    while (i) {
      i -= 4;
      uint64_t m[2], p[2];
      spread(image + 3 * i, m), spread(pad + 3 * i, p);
      const uint64_t o[2] = {byte_sums(m[0], p[0]) | alpha, byte_sums(m[1], p[1]) | alpha};
      p[0] |= alpha, p[1] |= alpha;
      std::memcpy(out + 4 * i, o, 16), std::memcpy(pad + 4 * i, p, 16);
    }
  }
  for (; i; --i) one(i - 1);
}

// The pad into pad and image plus pad into out, n bytes each.
KtStatus pad_image(size_t n, const unsigned char *image, unsigned char *pad, unsigned char *out) noexcept {
  KtStatus status = gl_create_pad(n, pad);
  if (!status) status |= gl_apply_pad(n, image, pad, out);
  return status;
}

// The module's scratch block of at least n bytes; null without memory.
unsigned char *scratch(KtGLModule *g, size_t n) noexcept {
  if (g->scramble_scratch && g->scramble_scratch_bytes >= n && g->scramble_scratch_bytes / 4 <= n)
    return static_cast<unsigned char *>(g->scramble_scratch);
  KiDeallocate(g->scramble_scratch);
  g->scramble_scratch = KiAllocate(n), g->scramble_scratch_bytes = g->scramble_scratch ? n : 0;
  return static_cast<unsigned char *>(g->scramble_scratch);
}

// The texture filled with RGBA pixels: storage made for a new name or a new
// size, else the kept storage overwritten (no allocation, no zeroing).
void fill(GLuint &name, bool respecify, const void *pixels, KtInt32 width, KtInt32 height) noexcept {
  if (!name) glGenTextures(1, &name), respecify = true;
  glBindTexture(GL_TEXTURE_2D, name);
  if (!respecify) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(width), GLsizei(height), GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    return;
  }
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(width), GLsizei(height), 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
}

// Both programs bound, compiled first when the objects hold none.
void bind_programs(KvGLScrambleKept *k) noexcept {
  const bool made = k->programs[0] != 0;
  if (!made) KV_glGenProgramsARB(2, k->programs);
  KV_glBindProgramARB(GL_VERTEX_PROGRAM_ARB, k->programs[0]);
  if (!made)
    KV_glProgramStringARB(GL_VERTEX_PROGRAM_ARB, GL_PROGRAM_FORMAT_ASCII_ARB, GLsizei(sizeof kVertexProgram - 1),
                          kVertexProgram);
  KV_glBindProgramARB(GL_FRAGMENT_PROGRAM_ARB, k->programs[1]);
  if (!made)
    KV_glProgramStringARB(GL_FRAGMENT_PROGRAM_ARB, GL_PROGRAM_FORMAT_ASCII_ARB,
                          GLsizei(sizeof kFragmentProgram - 1), kFragmentProgram);
}

// The objects' names deleted in the current context; none held after.
void delete_objects(void *data) noexcept {
  auto *k = static_cast<KvGLScrambleKept *>(data);
  if (k->textures[0] || k->textures[1]) glDeleteTextures(2, k->textures);
  if (k->programs[0] || k->programs[1]) KV_glDeleteProgramsARB(2, k->programs);
  *k = KvGLScrambleKept{};
}

// The objects this upload draws with: the module's kept ones when they are
// of the current share group or none are held (then taken for it), else
// `own`, made and deleted within the upload (a context the device did not
// make, or a pixel buffer of another group than the kept one).
KvGLScrambleKept *objects_for(KtGLModule *g, KvGLScrambleKept *own) noexcept {
  const uint64_t group = KvOGLDrvContextGroup();
  if (!group) return own;
  if (!g->scramble_kept) {
    void *block = KiAllocate(sizeof(KvGLScrambleKept));
    if (!block) return own;
    g->scramble_kept = new (block) KvGLScrambleKept{};
  }
  KvGLScrambleKept *k = g->scramble_kept;
  if (k->group && k->group != group) return own;
  if (!k->group) k->group = group, k->context = g->current_context_id;
  return k;
}

void unit(GLenum which, GLuint texture) noexcept {
  KV_glActiveTextureARB(which);
  glBindTexture(GL_TEXTURE_2D, texture);
  if (texture) glEnable(GL_TEXTURE_2D);
  else glDisable(GL_TEXTURE_2D);
}

}  // namespace

void kv_gl_scramble_release(bool free_record) noexcept {
  KtGLModule *g = kv_gl();
  KvGLScrambleKept *k = g ? g->scramble_kept : nullptr;
  if (!k) return;
  if (k->group && !kv_gl_run_in_group(k->group, k->context, delete_objects, k)) *k = KvGLScrambleKept{};
  if (free_record) KiDeallocate(k), g->scramble_kept = nullptr;
}

const KvGLScrambleHooks &kv_gl_scramble_hooks() noexcept {
  const KtGLModule *g = kv_gl();
  return g && g->scramble_hooks ? *g->scramble_hooks : kDevice;
}

extern "C" {

KtStatus gl_create_pad(size_t length, unsigned char *pad) noexcept {
  if (!pad || !length) return KI_STATUS_BAD_ARGUMENT;
  const KvGLScrambleHooks &h = kv_gl_scramble_hooks();
  if (h.pad) h.pad(h.pad_state, pad, length);
  else own_pad(pad, length);
  return KI_STATUS_OK;
}

KtStatus gl_apply_pad(size_t length, const unsigned char *image, const unsigned char *pad,
                      unsigned char *out) noexcept {
  if (!image || !pad || !out) return KI_STATUS_BAD_ARGUMENT;
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t a, b;
    std::memcpy(&a, image + i, 8), std::memcpy(&b, pad + i, 8);
    const uint64_t sum = byte_sums(a, b);
    std::memcpy(out + i, &sum, 8);
  }
  for (; i < length; ++i) out[i] = static_cast<unsigned char>(image[i] + pad[i]);
  return KI_STATUS_OK;
}

KtStatus kv_gl_scramble_texture(const KtTextureInfo *info, KtTextureInfo **scrambled, KtTextureInfo **pad) noexcept {
  if (!info || !scrambled || !pad || scrambled == pad) return KI_STATUS_BAD_ARGUMENT;
  *scrambled = *pad = nullptr;
  if (info->channel_type != 0 || info->pixel_layout > 1) return KI_STATUS_NOT_SUPPORTED;
  const size_t n = image_bytes(info, info->pixel_layout == 0 ? 3 : 4);
  if (!n) return KV_GL_SCRAMBLE_NO_MEMORY;
  KtTextureInfo *out = copy_info(info, n), *key = out ? copy_info(info, n) : nullptr;
  if (!key) {
    if (out) KiTextureInfoDestroy(out, 1);
    return KV_GL_SCRAMBLE_NO_MEMORY;
  }
  const KtStatus status = pad_image(n, static_cast<const unsigned char *>(info->data),
                                    static_cast<unsigned char *>(key->data), static_cast<unsigned char *>(out->data));
  if (KI_FAILED(status)) {
    KiTextureInfoDestroy(out, 1), KiTextureInfoDestroy(key, 1);
    return status;
  }
  *scrambled = out, *pad = key;
  return status;
}

KtStatus kv_gl_encrypted_texture(const void *pixels, KtInt32 width, KtInt32 height) noexcept {
  if (kv_gl_program_off_thread()) return KI_STATUS_FAIL;
  if (!pixels || width <= 0 || height <= 0) return KI_STATUS_BAD_ARGUMENT;
  KtGLModule *g = kv_gl();
  size_t texels = 0;
  if (!g || __builtin_mul_overflow(size_t(width), size_t(height), &texels) || texels > SIZE_MAX / 8)
    return KV_GL_SCRAMBLE_NO_MEMORY;
  // The pad's RGB bytes, then both halves as RGBA: 4 bytes a texel each.
  unsigned char *pad = scratch(g, 8 * texels), *scrambled = pad ? pad + 4 * texels : nullptr;
  if (!pad) return KV_GL_SCRAMBLE_NO_MEMORY;
  KtStatus status = gl_create_pad(3 * texels, pad);
  if (KI_FAILED(status)) return status;
  spread_padded(texels, static_cast<const unsigned char *>(pixels), pad, scrambled);
  while (glGetError() != GL_NO_ERROR) {  // an earlier call's error is not this upload's
  }
  KvGLScrambleKept own{}, *k = objects_for(g, &own);
  const bool respecify = k->width != width || k->height != height;
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  fill(k->textures[0], respecify, scrambled, width, height), fill(k->textures[1], respecify, pad, width, height);
  k->width = width, k->height = height;
  glBindTexture(GL_TEXTURE_2D, 0);
  bind_programs(k);
  glEnable(GL_VERTEX_PROGRAM_ARB), glEnable(GL_FRAGMENT_PROGRAM_ARB);
  status |= gl_error_check();
  for (GLenum mode : {GL_MODELVIEW, GL_TEXTURE, GL_PROJECTION}) glMatrixMode(mode), glPushMatrix(), glLoadIdentity();
  unit(GL_TEXTURE1_ARB, k->textures[1]), unit(GL_TEXTURE0_ARB, k->textures[0]);
  glBegin(GL_POLYGON);
  glTexCoord2f(1, 1), glVertex2f(1, 1);
  glTexCoord2f(0, 1), glVertex2f(-1, 1);
  glTexCoord2f(0, 0), glVertex2f(-1, -1);
  glTexCoord2f(1, 0), glVertex2f(1, -1);
  glEnd();
  glFinish();
  status |= gl_error_check();
  unit(GL_TEXTURE1_ARB, 0), unit(GL_TEXTURE0_ARB, 0);
  for (GLenum mode : {GL_PROJECTION, GL_TEXTURE, GL_MODELVIEW}) glMatrixMode(mode), glPopMatrix();
  glDisable(GL_VERTEX_PROGRAM_ARB), glDisable(GL_FRAGMENT_PROGRAM_ARB);
  status |= gl_error_check();
  // A failed upload keeps nothing: a texture GL refused holds no storage of the size noted.
  if (k == &own || KI_FAILED(status)) delete_objects(k);
  return status;
}

KtStatus encrypt_2D_texture(KtOpenGLTexture *t, const void *pixels, KtInt32 width, KtInt32 height, GLuint *name,
                            KtInt32 *pbuffer) noexcept {
  if (kv_gl_program_off_thread()) return KI_STATUS_FAIL;
  if (!t || !pixels || !name || !pbuffer || width <= 0 || height <= 0) return KI_STATUS_BAD_ARGUMENT;
  const KvGLScrambleHooks &h = kv_gl_scramble_hooks();
  // Objects kept in a share group that is gone went with it: dropped without a GL call.
  KvGLScrambleKept *kept = kv_gl() ? kv_gl()->scramble_kept : nullptr;
  if (kept && kept->group && kept->group != KvOGLDrvContextGroup() && !KvOGLDrvGroupIdentifier(kept->group))
    *kept = KvGLScrambleKept{};
  // A pixel buffer of the record is kept while its size stays (ids start at 1).
  KtInt32 id = t->pbuffer;
  if (id > 0 && (t->width != width || t->height != height)) h.pbuffer_destroy(id), id = -1;
  if (id <= 0) id = h.pbuffer_create(width, height, KV_GL_SCRAMBLE_PBUFFER_HINT);
  *name = t->name, *pbuffer = id;
  if (id <= 0) return KI_STATUS_FAIL;
  KtStatus status = h.pbuffer_make_current(id);
  if (!KI_FAILED(status)) {
    h.pbuffer_release_texture();
    GLint framebuffer = 0;  // an off-screen stand-in draws into its colour attachment
    glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &framebuffer);
    glDrawBuffer(framebuffer ? GL_COLOR_ATTACHMENT0_EXT : GL_FRONT);
    status = kv_gl_encrypted_texture(pixels, width, height);
    status |= h.pbuffer_release();
  }
  GLuint texture = t->name;
  if (!KI_FAILED(status)) {
    if (!texture) glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    status |= h.pbuffer_bind_texture(id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  if (KI_FAILED(status)) {  // garbage pixels: neither the texture nor its buffer is kept
    if (texture) glDeleteTextures(1, &texture);
    h.pbuffer_destroy(id);
    *name = 0, *pbuffer = -1;
    return status;
  }
  *name = texture, *pbuffer = id;
  return status;
}

}  // extern "C"
