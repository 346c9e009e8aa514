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

#include "ki/context.h"
#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/image.h"
#include "ki/module.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_texture.h"
#include "support/engine_fixture.h"
#include "support/files_support.h"
#include "kishader/shading_private.h"
#include "kishader/texture/texture_cache.h"
#include "system/kit/cells.h"

namespace {

struct Stored {
  std::array<KtNat8, 3> left, right;
  KtNat32 width = 2, height = 1;
  KtNat32 channels = 3;  // 4: alpha 200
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
  const Stored &f = found->second;
  im->Width = f.width, im->Height = f.height;
  if (KI_FAILED(KiImageSetDepth(im, 8 * f.channels)) || KI_FAILED(KiImageAllocateData(im))) {
    KiImageDestroy(im);
    return nullptr;
  }
  // Left half the left colour, right half the right.
  for (KtNat32 y = 0; y < f.height; ++y)
    for (KtNat32 x = 0; x < f.width; ++x) {
      KtNat8 *p = static_cast<KtNat8 *>(im->Data) + size_t(y) * im->RowOffset + size_t(x) * f.channels;
      std::memcpy(p, (2 * x < f.width ? f.left : f.right).data(), 3);
      if (f.channels == 4) p[3] = 200;
    }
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
  EXPECT_EQ(At(t, 0.75f), (std::array<KtFloat, 3>{0, 51 * 0.003921569f, 1}));  // 1/255 held as a float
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

// Images in memory: shared by name, rebuilt in place for more components
// or another gamma, and unchanged within the gamma tolerance.
TEST_F(TextureReadTest, CreatedTexturesAreSharedAndRebuiltInPlace) {
  Picture("mem.png", {{{40, 80, 120}}, {{40, 80, 120}}, 2, 1, 4});
  KtImage *image = StandInRead((folder_ / "mem.png").c_str());
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(KiImageSetFileName(image, "mem.png"), 0u);
  KtTexture *t = KiTextureCreate(image, 3);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->components, 3u);
  EXPECT_EQ(t->source_components, 4u);
  EXPECT_EQ(t->cache_list, 1u);  // the default mode makes summed-area tables
  EXPECT_EQ(KiTextureCreate(image, 3), t);
  EXPECT_EQ(t->use_count, 2u);
  const int reads = g_reads;
  EXPECT_EQ(KiTextureCreate(image, 4), t);  // more components: rebuilt from its file
  EXPECT_EQ(t->components, 4u);
  EXPECT_EQ(g_reads, reads + 1);
  EXPECT_EQ(KiTextureCreate(image, 3), t);  // fewer: unchanged
  EXPECT_EQ(t->components, 4u);
  image->Gamma = 1.00001;  // within 1e-4 (1 + |c| + |p|)
  EXPECT_EQ(KiTextureCreate(image, 3), t);
  EXPECT_EQ(t->power, 1.0);
  image->Gamma = 2.2;  // rebuilt from this image, not the file
  EXPECT_EQ(KiTextureCreate(image, 3), t);
  EXPECT_EQ(t->power, 2.2);
  EXPECT_EQ(g_reads, reads + 1);
  EXPECT_EQ(t->use_count, 6u);
  EXPECT_EQ(t->flags, 0u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(KiTextureDestroy(t), 0u);
  EXPECT_EQ(KiTextureCreate(nullptr, 3), nullptr);
  KiImageDestroy(image);
  // The engine reaches them through the module's call-backs.
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_SHADING_RUN_1 + 103u), reinterpret_cast<void *>(&KiTextureCreate));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_SHADING_RUN_1 + 83u), reinterpret_cast<void *>(&KiTexturePropertyGet));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_SHADING_RUN_1 + 84u), reinterpret_cast<void *>(&KiTexturePropertySet));
}

TEST_F(TextureReadTest, ReadsFollowComponentsModeAndDetaching) {
  Picture("four.png", {{{1, 2, 3}}, {{4, 5, 6}}, 2, 1, 4});
  KtTexture *t = KiTextureRead("four.png", 3);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(KiTextureRead("four.png", 4), t);  // rebuilt in place with alpha
  EXPECT_EQ(t->components, 4u);
  EXPECT_EQ(KiTextureRead("four.png", 0), t);  // holds all the image has: unchanged
  EXPECT_EQ(g_reads, 2);
  // Mip-map mode looks in the other list and makes a texture of its kind.
  KtData mode = kv_cell_word(KI_TYPE_BITFIELD, 0xF7Eu), table = kv_cell_word(KI_TYPE_BITFIELD, 0xF7Fu);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_AA_MODE, &mode), 0u);
  KtTexture *mip = KiTextureRead("four.png", 4);
  ASSERT_NE(mip, nullptr);
  EXPECT_NE(mip, t);
  EXPECT_EQ(mip->kind, KtNat32(KI_TEXTURE_MIP_MAP));
  EXPECT_EQ(mip->cache_list, 2u);
  EXPECT_EQ(KiTextureDestroy(mip), 0u);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_AA_MODE, &table), 0u);
  // Detached: the first release of a shared texture takes it out of the
  // cache; the second user's release must not unlink it again.
  Picture("other.png", {{{9, 9, 9}}, {{9, 9, 9}}});
  KtTexture *other = KiTextureRead("other.png", 3);
  ASSERT_NE(other, nullptr);
  KtData on = kv_cell_boolean(1), off = kv_cell_boolean(0);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_DETACH_TEXTURES, &on), 0u);
  EXPECT_EQ(KiTextureDestroy(t), 0u);
  EXPECT_EQ(t->cache_list, 0u);
  EXPECT_EQ(t->prev, nullptr);
  EXPECT_EQ(t->next, nullptr);
  KtTexture *fresh = KiTextureRead("four.png", 3);
  EXPECT_NE(fresh, t);
  for (KtTexture *x : {t, t, fresh}) EXPECT_EQ(KiTextureDestroy(x), 0u);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_DETACH_TEXTURES, &off), 0u);
  EXPECT_EQ(KiTextureRead("other.png", 3), other);  // the list is whole
  EXPECT_EQ(other->prev, nullptr);
  EXPECT_EQ(KiTextureDestroy(other), 0u);
  EXPECT_EQ(KiTextureDestroy(other), 0u);
}

TEST_F(TextureReadTest, Properties) {
  Picture("props.png", {{{1, 2, 3}}, {{4, 5, 6}}, 6, 3});
  KtTexture *t = KiTextureRead("props.png", 3);
  ASSERT_NE(t, nullptr);
  struct Case {
    KtNat32 id, type, word;
  };
  for (const Case &c : {Case{0, KI_TYPE_NAT32, 6}, Case{1, KI_TYPE_NAT32, 3}, Case{2, KI_TYPE_NAT32, 4 + 3 * 4 * 7 * 4},
                        Case{4, KI_TYPE_NAT32, 3}, Case{5, KI_TYPE_ENUM, 0}, Case{6, KI_TYPE_NAT32, 0},
                        Case{7, KI_TYPE_NAT32, 1}, Case{9, KI_TYPE_ENUM, 1}}) {
    KtData out{};
    ASSERT_EQ(KiTexturePropertyGet(t, c.id, &out), 0u) << c.id;
    EXPECT_EQ(out.type, c.type) << c.id;
    EXPECT_EQ(out.value.n32, c.word) << c.id;
  }
  for (KtNat32 id : {3u, 8u}) {
    KtData out{};
    ASSERT_EQ(KiTexturePropertyGet(t, id, &out), 0u);
    EXPECT_EQ(out.type, KtNat32(KI_TYPE_STRING));
    EXPECT_STREQ(out.value.str, "props.png");
  }
  KtData out{};
  EXPECT_EQ(KiTexturePropertyGet(t, 10, &out), KI_STATUS_BAD_ARGUMENT);
  const KtData width = kv_cell_int32(9);
  EXPECT_EQ(KiTexturePropertySet(t, 0, &width), 0u);
  EXPECT_EQ(t->width, 9u);
  EXPECT_EQ(KiTexturePropertySet(t, 2, &width), KI_STATUS_BAD_ARGUMENT);
  t->width = 6;
  EXPECT_EQ(KiTextureDestroy(t), 0u);
}

int g_approvals, g_notices;
KtInt32 Refuse() noexcept { return ++g_approvals, 0; }
KtStatus Notice() noexcept { return ++g_notices, 0; }

// Purges free only textures with both sides above the threshold, keep
// their records, are refused by the approval hook while asking is on, and
// the data comes back on re-creation, or the failure flag when the file
// has gone.
TEST_F(TextureReadTest, PurgeAndRecreate) {
  Picture("big.png", {{{100, 0, 0}}, {{0, 100, 0}}, 128, 128});
  Picture("tall.png", {{{1, 1, 1}}, {{2, 2, 2}}, 100, 400});
  KtTexture *big = KiTextureRead("big.png", 3), *tall = KiTextureRead("tall.png", 3);
  ASSERT_TRUE(big && tall);
  const KtFloat average = big->average_colour[0];
  auto *c = static_cast<KtShadingModuleContext *>(KiContext(KI_MODULE_SHADING));
  ASSERT_NE(c, nullptr);
  c->rt_core_0407 = reinterpret_cast<KtFunc>(&Refuse);
  c->rt_core_0406 = reinterpret_cast<KtFunc>(&Notice);
  g_approvals = g_notices = 0;
  EXPECT_EQ(KiTextureCachePurge(), 0u);
  EXPECT_EQ(g_approvals, 1);
  EXPECT_EQ(g_notices, 1);
  EXPECT_EQ(big->purged, 0);
  EXPECT_EQ(KvTextureCachePurgingDisable(1), 0u);  // asking off: the purge runs
  EXPECT_EQ(KiTextureCachePurge(), 0u);
  EXPECT_EQ(g_approvals, 1);
  EXPECT_EQ(big->purged, 1);
  EXPECT_EQ(big->data_block, nullptr);
  EXPECT_EQ(big->sat, nullptr);
  EXPECT_EQ(tall->purged, 0);  // 100 is not above the threshold
  EXPECT_NE(tall->sat, nullptr);
  EXPECT_EQ(big->average_colour[0], average);
  const int reads = g_reads;
  EXPECT_EQ(kv_si_recreate_texture(big), 0u);
  EXPECT_EQ(g_reads, reads + 1);
  EXPECT_EQ(big->purged, 0);
  EXPECT_NE(big->sat, nullptr);
  EXPECT_EQ(kv_si_recreate_texture(big), 0u);  // not purged: nothing to do
  EXPECT_EQ(g_reads, reads + 1);
  // Purging off rebuilds what is purged, then asks again.
  EXPECT_EQ(KvTextureCachePurge(), 0u);
  EXPECT_EQ(KvTextureCachePurgingDisable(1), 0u);
  EXPECT_EQ(big->purged, 0);
  EXPECT_EQ(KvTextureCachePurgingDisable(0), 0u);
  EXPECT_EQ(c->texture_purging, 1u);
  // The file has gone: the rebuild fails and says so.
  EXPECT_EQ(KvTextureCachePurge(), 0u);
  g_files.erase("big.png");
  EXPECT_EQ(kv_si_recreate_texture(big), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(big->flags & 1u, 1u);
  EXPECT_EQ(big->purged, 1);
  EXPECT_EQ(kv_si_recreate_texture(nullptr), KI_STATUS_BAD_ARGUMENT);
  c->rt_core_0407 = c->rt_core_0406 = nullptr;
  EXPECT_EQ(KiTextureDestroy(big), 0u);
  EXPECT_EQ(KiTextureDestroy(tall), 0u);
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_SHADING_ENVIRONMENT_FROM_INTERFACE + 6u),
            reinterpret_cast<void *>(&KiTextureCachePurge));
}

}  // namespace
