// The scrambled texture upload on llvmpipe: one 256 x 256 RGB texture
// whose texel (i, j) has image byte i and pad byte j covers all 65,536
// (image, pad) pairs, and the texture bound afterwards holds the image
// byte for byte, through the device's pixel buffers and through a stand-in
// that draws into a framebuffer object; a table of sizes, odd and resized
// ones among them, holds the plain upload's texels, also while the
// recombination's kept objects are overwritten, respecified and remade for
// a context remade under the same identifier. Layouts other than RGB and float
// pixels are refused before a byte is read; a missing pixel buffer and a
// GL error in the recombination fail with no texture kept.
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "ki/opengl_device.h"
#include "ki/opengl_extensions.h"
#include "opengl/core/gl_module.h"
#include "opengl/programs/passes/passes.h"
#include "opengl/programs/program_fixture.h"
#include "opengl/programs/scramble/scramble.h"
#include "support/diagnostics_support.h"

namespace {

// Pixel buffers as framebuffer objects with a texture attachment, in the
// renderer's own context.
struct FboBuffers {
  struct Buffer {
    GLuint framebuffer, texture;
    KtInt32 width, height;
  };
  static inline std::map<KtInt32, Buffer> live;
  static inline KtInt32 next = 1, made = 0;
  static inline GLint saved_framebuffer = 0, saved_viewport[4] = {};
  static inline bool fail_create = false;

  static KtInt32 Create(KtInt32 w, KtInt32 h, KtInt32) noexcept {
    if (fail_create) return -1;
    Buffer b{0, 0, w, h};
    glGenTextures(1, &b.texture);
    glBindTexture(GL_TEXTURE_2D, b.texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    KV_glGenFramebuffersEXT(1, &b.framebuffer);
    KV_glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, b.framebuffer);
    KV_glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, b.texture, 0);
    KV_glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    while (glGetError() != GL_NO_ERROR) {  // an oversized stand-in is the test's business, not the upload's
    }
    live[next] = b, ++made;
    return next++;
  }
  static KtStatus MakeCurrent(KtInt32 id) noexcept {
    auto it = live.find(id);
    if (it == live.end()) return KI_STATUS_FAIL;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &saved_framebuffer);
    glGetIntegerv(GL_VIEWPORT, saved_viewport);
    KV_glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, it->second.framebuffer);
    glViewport(0, 0, it->second.width, it->second.height);
    glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT);  // a pbuffer's context starts clean
    for (GLenum cap : {GL_DEPTH_TEST, GL_BLEND, GL_ALPHA_TEST, GL_LIGHTING, GL_CULL_FACE, GL_DITHER}) glDisable(cap);
    return KI_STATUS_OK;
  }
  static KtStatus Release() noexcept {
    glPopAttrib();
    KV_glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, GLuint(saved_framebuffer));
    glViewport(saved_viewport[0], saved_viewport[1], saved_viewport[2], saved_viewport[3]);
    return KI_STATUS_OK;
  }
  static KtStatus BindTexture(KtInt32 id) noexcept {
    auto it = live.find(id);
    if (it == live.end()) return KI_STATUS_BAD_ARGUMENT;
    GLint was = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &was);
    KV_glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, it->second.framebuffer);
    glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 0, 0, it->second.width, it->second.height, 0);
    KV_glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, GLuint(was));
    return glGetError() == GL_NO_ERROR ? KI_STATUS_OK : KI_STATUS_FAIL;
  }
  static KtStatus Destroy(KtInt32 id) noexcept {
    auto it = live.find(id);
    if (it == live.end()) return KI_STATUS_BAD_ARGUMENT;
    KV_glDeleteFramebuffersEXT(1, &it->second.framebuffer);
    glDeleteTextures(1, &it->second.texture);
    live.erase(it);
    return KI_STATUS_OK;
  }
  static KtStatus ReleaseTexture() noexcept { return KI_STATUS_OK; }
};

// Pad byte j for every byte of texel row j of a 256-wide RGB image.
struct RowPad {
  size_t calls = 0, length = 0;
  static void Fill(void *state, unsigned char *out, size_t length) noexcept {
    auto *self = static_cast<RowPad *>(state);
    ++self->calls, self->length = length;
    for (size_t k = 0; k < length; ++k) out[k] = static_cast<unsigned char>(k / (256 * 3));
  }
};

class ScrambledUploadTest : public program_tests::GLProgramTest {
 protected:
  void SetUp() override {
    GLProgramTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    ASSERT_TRUE(hasARBVertexProgram() && hasARBFragmentProgram() && hasEXTFramebufferObject());
    FboBuffers::live.clear(), FboBuffers::made = 0, FboBuffers::fail_create = false;
  }
  void TearDown() override {
    if (kv_gl()) kv_gl()->scramble_hooks = nullptr;
    for (auto &[id, b] : FboBuffers::live) KV_glDeleteFramebuffersEXT(1, &b.framebuffer), glDeleteTextures(1, &b.texture);
    FboBuffers::live.clear();
    GLProgramTest::TearDown();
  }
  void Install(bool fbo) {
    hooks_ = {KvOGLDrvPbufferCreate, KvOGLDrvPbufferMakeCurrent, KvOGLDrvPbufferRelease, KvOGLDrvPbufferBindTexture,
              KvOGLDrvPbufferDestroy, KvOGLDrvPbufferReleaseTexture, RowPad::Fill, &pad_};
    if (fbo)
      hooks_ = {FboBuffers::Create,  FboBuffers::MakeCurrent,    FboBuffers::Release, FboBuffers::BindTexture,
                FboBuffers::Destroy, FboBuffers::ReleaseTexture, RowPad::Fill,        &pad_};
    kv_gl()->scramble_hooks = &hooks_;
  }
  static KtTextureInfo Info(void *pixels, KtNat32 w, KtNat32 h, KtNat32 layout = 0) {
    KtTextureInfo info{};
    info.data = pixels, info.texture_type = 1, info.pixel_layout = layout;
    info.width = w, info.height = h, info.depth = 1, info.keep_binding = 1;
    return info;
  }
  static std::vector<unsigned char> Read(GLuint name, KtNat32 w, KtNat32 h) {
    std::vector<unsigned char> got(size_t(w) * h * 3, 0xEE);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glBindTexture(GL_TEXTURE_2D, name);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, got.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return got;
  }
  void Release(KtOpenGLTexture &t) {
    if (t.pbuffer > 0) hooks_.pbuffer_destroy(t.pbuffer);
    if (t.name) glDeleteTextures(1, &t.name);
    t = {};
  }

  KvGLScrambleHooks hooks_{};
  RowPad pad_;
};

TEST_F(ScrambledUploadTest, EveryImageAndPadPairRecombinesByteForByte) {
  std::vector<unsigned char> image(256 * 256 * 3);
  for (size_t k = 0; k < image.size(); ++k) image[k] = static_cast<unsigned char>((k / 3) % 256);  // column i
  for (bool fbo : {false, true}) {
    SCOPED_TRACE(fbo ? "framebuffer stand-in" : "device pixel buffers");
    pad_ = {};
    Install(fbo);
    KtTextureInfo info = Info(image.data(), 256, 256);
    KtOpenGLTexture t{};
    t.pbuffer = -1;
    ASSERT_EQ(KvOpenGLCreateTextureMap(&info, &t), 0u);
    EXPECT_EQ(pad_.calls, 1u);
    EXPECT_EQ(pad_.length, image.size());
    EXPECT_GT(t.pbuffer, 0);
    EXPECT_EQ(t.target, GLenum(GL_TEXTURE_2D));
    EXPECT_EQ(t.width, 256);
    EXPECT_TRUE(Read(t.name, 256, 256) == image);
    // Same size: the same buffer; another size: a new one, the old destroyed.
    const KtInt32 first = t.pbuffer;
    ASSERT_EQ(KvOpenGLCreateTextureMap(&info, &t), 0u);
    EXPECT_EQ(t.pbuffer, first);
    std::vector<unsigned char> small(image.begin(), image.begin() + 128 * 128 * 3);
    KtTextureInfo smaller = Info(small.data(), 128, 128);
    ASSERT_EQ(KvOpenGLCreateTextureMap(&smaller, &t), 0u);
    EXPECT_NE(t.pbuffer, first);
    EXPECT_EQ(t.width, 128);
    EXPECT_EQ(hooks_.pbuffer_make_current(first), KI_STATUS_FAIL) << "the old buffer is gone";
    if (fbo) {
      EXPECT_EQ(FboBuffers::live.size(), 1u);
    }
    // Uploaded plain again: its pixel buffer is given back, not leaked.
    smaller.keep_binding = 0, smaller.mip_mapped = 0;
    ASSERT_EQ(KvOpenGLCreateTextureMap(&smaller, &t), 0u);
    EXPECT_EQ(t.pbuffer, -1);
    if (fbo) {
      EXPECT_TRUE(FboBuffers::live.empty());
    }
    EXPECT_TRUE(Read(t.name, 128, 128) == small);
    Release(t);
  }
}

// Fresh records, each given back before the next (as a texture made per
// frame is), recombine byte for byte on the device's pixel buffers, which
// the device parks and hands back between them; one of another size between
// them gets a buffer of its own and its own bytes.
TEST_F(ScrambledUploadTest, FreshRecordsOnParkedPixelBuffersRecombineByteForByte) {
  Install(false);
  std::vector<unsigned char> image(64 * 32 * 3), other(32 * 32 * 3);
  for (size_t k = 0; k < image.size(); ++k) image[k] = static_cast<unsigned char>(k * 7 + k / 97);
  for (size_t k = 0; k < other.size(); ++k) other[k] = static_cast<unsigned char>(255 - k % 251);
  for (int round = 0; round < 4; ++round) {
    const bool odd = round == 2;
    std::vector<unsigned char> &pixels = odd ? other : image;
    KtTextureInfo info = Info(pixels.data(), odd ? 32 : 64, 32);
    KtOpenGLTexture t{};
    t.pbuffer = -1;
    ASSERT_EQ(KvOpenGLCreateTextureMap(&info, &t), 0u) << round;
    EXPECT_GT(t.pbuffer, 0);
    EXPECT_TRUE(Read(t.name, odd ? 32 : 64, 32) == pixels) << round;
    Release(t);
  }
}

// A table of sizes, odd and resized ones among them, uploaded one after
// another with the own pad (so the kept scratch block is reused, outgrown
// and given back for a small image): each scrambled texture holds exactly
// the texels of the plain upload of the same info.
TEST_F(ScrambledUploadTest, ASequenceOfSizesHoldsThePlainUploadsTexels) {
  Install(false);
  hooks_.pad = nullptr;  // the layer's own generator
  struct Size {
    KtNat32 w, h;
  };
  const Size sizes[] = {{1, 1}, {3, 5}, {17, 9}, {256, 1}, {1, 255}, {300, 200}, {64, 64}, {2, 2}, {513, 7}, {128, 96}};
  for (const Size &s : sizes) {
    SCOPED_TRACE(std::to_string(s.w) + " x " + std::to_string(s.h));
    std::vector<unsigned char> image(size_t(s.w) * s.h * 3);
    for (size_t k = 0; k < image.size(); ++k) image[k] = static_cast<unsigned char>(k * 131 + k / 7 + s.w);
    KtTextureInfo info = Info(image.data(), s.w, s.h);
    info.flags = 0x1;
    KtOpenGLTexture plain{}, scrambled{};
    plain.pbuffer = scrambled.pbuffer = -1;
    ASSERT_EQ(KvOpenGLCreateTextureMap(&info, &scrambled), 0u);
    info.keep_binding = 0;
    ASSERT_EQ(KvOpenGLCreateTextureMap(&info, &plain), 0u);
    ASSERT_EQ(scrambled.width, plain.width);
    ASSERT_EQ(scrambled.height, plain.height);
    const KtNat32 w = KtNat32(plain.width), h = KtNat32(plain.height);
    EXPECT_TRUE(Read(scrambled.name, w, h) == Read(plain.name, w, h));
    if (w == s.w && h == s.h) {
      EXPECT_TRUE(Read(scrambled.name, w, h) == image);
    }
    Release(scrambled), Release(plain);
  }
}

// The recombination's textures and programs are kept between uploads on
// the device's own calls: sizes in turn overwrite them (same size),
// respecify them (a smaller and a larger one) and, after every context was
// released and remade under the same identifier, are made anew for the new
// share group; each upload holds the plain upload's texels with no GL error.
TEST_F(ScrambledUploadTest, KeptObjectsFollowTheSizeAndTheShareGroup) {
  struct Step {
    KtNat32 w, h;
    bool remade;  // every context released and remade before the upload
  };
  const Step steps[] = {{64, 32, false}, {64, 32, false}, {16, 8, false},  {64, 32, false}, {128, 64, false},
                        {128, 64, true}, {128, 64, false}, {32, 32, true}, {64, 32, false}};
  Install(false);
  kv_gl()->scramble_hooks = nullptr;  // the device's calls and the own pad, as an application has them
  const KtInt32 identifier = KiOGLDrvContextGetCurrentID();
  for (size_t n = 0; n < std::size(steps); ++n) {
    const Step &s = steps[n];
    SCOPED_TRACE("step " + std::to_string(n) + ": " + std::to_string(s.w) + " x " + std::to_string(s.h));
    if (s.remade) {
      const uint64_t group = KvOGLDrvContextGroup();
      ASSERT_EQ(KiOpenGLImageEnd(), 0u);
      ASSERT_EQ(KiOGLDrvReleaseState(), 0u);
      ASSERT_EQ(KiOpenGLImageBegin(), 0u);
      ASSERT_EQ(KiOGLDrvContextGetCurrentID(), identifier);
      ASSERT_NE(KvOGLDrvContextGroup(), group) << "a new share group";
    }
    std::vector<unsigned char> image(size_t(s.w) * s.h * 3);
    for (size_t k = 0; k < image.size(); ++k) image[k] = static_cast<unsigned char>(k * 29 + n * 53 + k / 11);
    KtTextureInfo info = Info(image.data(), s.w, s.h);
    velum_test::DiagnosticRecorder diagnostics;
    KtOpenGLTexture scrambled{}, plain{};
    scrambled.pbuffer = plain.pbuffer = -1;
    ASSERT_EQ(KvOpenGLCreateTextureMap(&info, &scrambled), 0u);
    info.keep_binding = 0;
    ASSERT_EQ(KvOpenGLCreateTextureMap(&info, &plain), 0u);
    EXPECT_TRUE(diagnostics.With(KV_GL_DIAG_GL_ERROR).empty());
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    const std::vector<unsigned char> got = Read(scrambled.name, s.w, s.h);
    EXPECT_TRUE(got == Read(plain.name, s.w, s.h));
    EXPECT_TRUE(got == image);
    // The image never reached GL as it is: the kept padded half differs from it nearly everywhere.
    const KvGLScrambleKept *kept = kv_gl()->scramble_kept;
    ASSERT_NE(kept, nullptr);
    const std::vector<unsigned char> padded = Read(kept->textures[0], s.w, s.h);
    size_t same = 0;
    for (size_t k = 0; k < image.size(); ++k) same += padded[k] == image[k];
    EXPECT_LT(same, image.size() / 16);
    Release(scrambled), Release(plain);
  }
}

// The stated pairs, byte by byte, and the layouts the scrambler takes.
TEST_F(ScrambledUploadTest, TheScramblerAddsThePadForRgbAndRgbaBytesOnly) {
  const unsigned char img[2] = {10, 200}, key[2] = {250, 100};
  unsigned char out[2] = {};
  ASSERT_EQ(gl_apply_pad(2, img, key, out), 0u);
  EXPECT_EQ(out[0], 4);
  EXPECT_EQ(out[1], 44);
  // Every (image, pad) pair, eight at a time and in a tail of five, against the sum modulo 256.
  std::vector<unsigned char> a(65536 + 5), b(a.size()), sum(a.size());
  for (size_t k = 0; k < a.size(); ++k) a[k] = static_cast<unsigned char>(k), b[k] = static_cast<unsigned char>(k >> 8);
  ASSERT_EQ(gl_apply_pad(a.size(), a.data(), b.data(), sum.data()), 0u);
  size_t wrong = 0;
  for (size_t k = 0; k < a.size(); ++k) wrong += sum[k] != ((a[k] + b[k]) & 0xFF);
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(gl_apply_pad(2, nullptr, key, out), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(gl_create_pad(0, out), KI_STATUS_BAD_ARGUMENT);
  Install(true);
  std::vector<unsigned char> rgba(4 * 2 * 4, 7);
  KtTextureInfo info = Info(rgba.data(), 4, 2, 1);
  KtTextureInfo *scrambled = nullptr, *pad = nullptr;
  ASSERT_EQ(kv_gl_scramble_texture(&info, &scrambled, &pad), 0u);
  EXPECT_EQ(pad_.length, rgba.size()) << "four bytes a texel";
  ASSERT_NE(scrambled, nullptr);
  ASSERT_NE(pad, nullptr);
  EXPECT_NE(scrambled->data, info.data);
  EXPECT_EQ(scrambled->width, 4u);
  EXPECT_EQ(static_cast<unsigned char *>(scrambled->data)[0], 7);  // pad byte 0 on row 0
  KiTextureInfoDestroy(scrambled, 1), KiTextureInfoDestroy(pad, 1);
  info.channel_type = 1;
  EXPECT_EQ(kv_gl_scramble_texture(&info, &scrambled, &pad), KI_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(scrambled, nullptr);
  info.channel_type = 0, info.pixel_layout = 2;
  EXPECT_EQ(kv_gl_scramble_texture(&info, &scrambled, &pad), KI_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(kv_gl_scramble_texture(&info, &scrambled, &scrambled), KI_STATUS_BAD_ARGUMENT);
}

// One-channel and alpha textures hold w x h bytes: refused before the
// recombination would read three times as many (ASan sees any over-read).
TEST_F(ScrambledUploadTest, OnlyRgbBytesTakeTheScrambledRoad) {
  Install(true);
  for (KtNat32 layout : {1u, 2u, 3u}) {
    SCOPED_TRACE(layout);
    std::vector<unsigned char> bytes(size_t(16) * 16 * (layout == 1 ? 4 : 1), 9);
    KtTextureInfo info = Info(bytes.data(), 16, 16, layout);
    KtOpenGLTexture t{};
    t.pbuffer = -1;
    EXPECT_EQ(KvOpenGLCreateTextureMap(&info, &t), KI_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(t.name, 0u);
  }
  std::vector<float> floats(16 * 16 * 3);
  KtTextureInfo info = Info(floats.data(), 16, 16);
  info.channel_type = 1;
  KtOpenGLTexture t{};
  EXPECT_EQ(KvOpenGLCreateTextureMap(&info, &t), KI_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(pad_.calls, 0u);
  EXPECT_EQ(FboBuffers::made, 0);
}

// No pixel buffer: status 2 and no texture; a GL error while recombining:
// 0x20000002 with diagnostic 939, and neither texture nor buffer kept.
TEST_F(ScrambledUploadTest, FailedUploadsKeepNoTexture) {
  Install(true);
  std::vector<unsigned char> image(8 * 8 * 3, 50);
  KtTextureInfo info = Info(image.data(), 8, 8);
  KtOpenGLTexture t{};
  t.pbuffer = -1;
  FboBuffers::fail_create = true;
  EXPECT_EQ(KvOpenGLCreateTextureMap(&info, &t), KI_STATUS_FAIL);
  EXPECT_EQ(t.name, 0u);
  EXPECT_LT(t.pbuffer, 0);
  FboBuffers::fail_create = false;
  GLint max = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max);
  std::vector<unsigned char> wide(size_t(max + 1) * 3, 1);  // one texel wider than GL takes
  velum_test::DiagnosticRecorder diagnostics;
  GLuint name = 77;
  KtInt32 pbuffer = 0;
  KtOpenGLTexture record{};
  record.pbuffer = -1;
  EXPECT_EQ(encrypt_2D_texture(&record, wide.data(), max + 1, 1, &name, &pbuffer), KI_SEVERITY_WARNING | KI_STATUS_FAIL);
  EXPECT_EQ(name, 0u);
  EXPECT_EQ(pbuffer, -1);
  EXPECT_TRUE(FboBuffers::live.empty());
  EXPECT_FALSE(diagnostics.With(KV_GL_DIAG_GL_ERROR).empty());
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// The own generator: fresh per pad, and not the shared rand() sequence.
TEST_F(ScrambledUploadTest, TheOwnPadIgnoresTheSharedGenerator) {
  std::vector<unsigned char> a(4096), b(4096);
  std::srand(7);
  ASSERT_EQ(gl_create_pad(a.size(), a.data()), 0u);
  std::srand(7);
  ASSERT_EQ(gl_create_pad(b.size(), b.data()), 0u);
  EXPECT_NE(a, b);
  size_t seen[256] = {};
  for (unsigned char c : a) ++seen[c];
  size_t empty = 0;
  for (size_t n : seen) empty += n == 0;
  EXPECT_LT(empty, 16u) << "4096 bytes reach nearly every value";
}

}  // namespace
