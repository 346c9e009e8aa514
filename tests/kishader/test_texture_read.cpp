// Textures read from image files in the whole engine. No file driver
// reads pictures yet, so a stand-in behind the driver module's image-read
// call-back makes each file's picture from the test's table and counts its
// reads: textures are sampled at the calling thread's s and t, shared by
// name while a use is held and read afresh after the last is given back;
// names that cannot be read, or that leave the search paths, give none.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/image.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_texture.h"
#include "support/engine_fixture.h"
#include "support/files_support.h"
#include "system/kit/cells.h"

namespace {

struct Stored {
  std::array<KtNat8, 3> left, right;
};
std::map<std::string, Stored> g_files;  // by base name
int g_reads;

// A 2 x 1 RGB picture of the file's entry.
KtImage *StandInRead(const char *path) noexcept {
  const std::string name = path ? std::strrchr(path, '/') + 1 : "";
  auto found = g_files.find(name);
  if (found == g_files.end()) return nullptr;
  ++g_reads;
  KtImage *im = KiImageCreate();
  if (!im) return nullptr;
  im->Width = 2, im->Height = 1;
  if (KI_FAILED(KiImageSetDepth(im, 24)) || KI_FAILED(KiImageAllocateData(im))) {
    KiImageDestroy(im);
    return nullptr;
  }
  auto *p = static_cast<KtNat8 *>(im->Data);
  std::memcpy(p, found->second.left.data(), 3);
  std::memcpy(p + 3, found->second.right.data(), 3);
  return im;
}

class TextureReadTest : public velum_test::WholeEngineTest {
 protected:
  void SetUp() override {
    WholeEngineTest::SetUp();
    KtData path = kv_cell_string(folder_.path().c_str());
    ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_TEXTURE_PATH, &path), 0u);
    g_files.clear();
    g_reads = 0;
    ASSERT_EQ(KvCallBackSet(KI_DRIVER_OP_IMAGE_READ, reinterpret_cast<void *>(&StandInRead)), 0u);
  }
  // A file of the name whose picture is left pixel, right pixel.
  void Picture(const std::string &name, Stored pixels) {
    FILE *f = std::fopen((folder_ / name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    g_files[name] = pixels;
  }
  static std::array<KtFloat, 3> At(KtTexture *t, KtFloat s) {
    KtShaderGlobals *g = KiShaderGetGlobals();
    EXPECT_NE(g, nullptr);
    g->s = s, g->t = 0.5f;
    std::array<KtFloat, 3> rgb{-1, -1, -1};
    EXPECT_EQ(KiTextureSamplePoint(rgb.data(), 3, t), 0u);
    return rgb;
  }
  velum_test::ScratchFolder folder_;
};

TEST_F(TextureReadTest, APictureIsSampledWhereTheThreadsCoordinatesFall) {
  Picture("two.png", {{{255, 0, 0}}, {{0, 51, 255}}});
  KtTexture *t = KiTextureRead("two.png", 3);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(At(t, 0.25f), (std::array<KtFloat, 3>{1, 0, 0}));
  EXPECT_EQ(At(t, 0.75f), (std::array<KtFloat, 3>{0, 0.2f, 1}));
  EXPECT_EQ(At(t, 1.25f), (std::array<KtFloat, 3>{1, 0, 0}));  // periodic in s
  EXPECT_EQ(KiTextureDestroy(t), 0u);
}

TEST_F(TextureReadTest, ANameIsReadOnceWhileAUseIsHeld) {
  Picture("shared.png", {{{10, 20, 30}}, {{10, 20, 30}}});
  KtTexture *first = KiTextureRead("shared.png", 3);
  ASSERT_NE(first, nullptr);
  KtTexture *second = KiTextureRead("shared.png", 3);
  EXPECT_EQ(second, first);
  EXPECT_EQ(g_reads, 1);
  EXPECT_EQ(KiTextureDestroy(first), 0u);
  EXPECT_NEAR(At(second, 0.5f)[0], 10 / 255.0f, 1e-6);  // still held once
  EXPECT_EQ(KiTextureRead("shared.png", 3), second);
  EXPECT_EQ(KiTextureDestroy(second), 0u);
  EXPECT_EQ(KiTextureDestroy(second), 0u);
  EXPECT_EQ(g_reads, 1);
  // The last use gave it up: the file is read again.
  KtTexture *again = KiTextureRead("shared.png", 3);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(g_reads, 2);
  EXPECT_EQ(KiTextureDestroy(again), 0u);
  EXPECT_EQ(KiTextureDestroy(nullptr), 0u);
}

TEST_F(TextureReadTest, NamesThatCannotBeReadGiveNone) {
  Picture("fine.png", {{{1, 2, 3}}, {{4, 5, 6}}});
  for (const std::string &bad : {std::string(""), std::string("absent.png"), std::string("../fine.png"),
                                 folder_ / "fine.png"})
    EXPECT_EQ(KiTextureRead(bad.c_str(), 3), nullptr) << bad;
  EXPECT_EQ(g_reads, 0);
  EXPECT_EQ(KiTextureRead(nullptr, 3), nullptr);
  // A null picture samples black.
  EXPECT_EQ(At(nullptr, 0.5f), (std::array<KtFloat, 3>{0, 0, 0}));
  // The engine reaches both through the shading module's call-backs.
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_SHADING_RUN_1 + 102u), reinterpret_cast<void *>(&KiTextureRead));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_SHADING_RUN_1 + 101u), reinterpret_cast<void *>(&KiTextureDestroy));
}

}  // namespace
