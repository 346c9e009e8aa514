// Texture info records (the descriptors the OpenGL texture maker reads)
// and texture data linking: defaults, field ids against the record's
// order, pointer cells only for the data field; data blocks taken out and
// put back with the same samples, blocks of another size or with offsets
// outside themselves refused, sizes from the levels' closed form.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kishader/texture/texture_private.h"
#include "ki/control.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_texture.h"
#include "ki/status.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "system/kit/cells.h"

namespace {

class TextureInfoTest : public velum_test::WholeEngineTest {};

// Field id, its word's byte offset in the record, the type code get gives
// and the default: the order and codes as the texture maker expects them.
struct InfoRow {
  KtNat32 id;
  size_t offset;
  KtNat32 type, value;
};
constexpr size_t P = sizeof(void *);
constexpr InfoRow kInfoRows[] = {
    {6, P + 0, KI_TYPE_ENUM, 1},      {4, P + 4, KI_TYPE_ENUM, 0},     {5, P + 8, KI_TYPE_ENUM, 0},
    {1, P + 12, KI_TYPE_NAT32, 0},    {2, P + 16, KI_TYPE_NAT32, 0},   {3, P + 20, KI_TYPE_NAT32, 0},
    {7, P + 24, KI_TYPE_ENUM, 1},     {8, P + 28, KI_TYPE_ENUM, 1},    {9, P + 32, KI_TYPE_ENUM, 0},
    {10, P + 36, KI_TYPE_ENUM, 0},    {11, P + 40, KI_TYPE_ENUM, 0},   {12, P + 44, KI_TYPE_BOOLEAN, 1},
    {13, P + 48, KI_TYPE_BOOLEAN, 0}, {14, P + 52, KI_TYPE_BITFIELD, 0},
};

TEST_F(TextureInfoTest, FieldsReadTheirDefaultsAndTakeAnyPayload) {
  KtTextureInfo *info = KiTextureInfoCreate();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->data, nullptr);
  for (const InfoRow &r : kInfoRows) {
    KtData out{};
    ASSERT_EQ(KiTextureInfoGet(info, r.id, &out), 0u) << r.id;
    EXPECT_EQ(out.type, r.type) << r.id;
    EXPECT_EQ(out.value.n32, r.value) << r.id;
    // Set takes the payload whatever its type, into the word at its place.
    const KtData in = kv_cell_word(KI_TYPE_BOOLEAN, 100 + r.id);
    ASSERT_EQ(KiTextureInfoSet(info, r.id, &in), 0u);
    KtNat32 word;
    std::memcpy(&word, reinterpret_cast<const KtNat8 *>(info) + r.offset, 4);
    EXPECT_EQ(word, 100 + r.id) << r.id;
    ASSERT_EQ(KiTextureInfoGet(info, r.id, &out), 0u);
    EXPECT_EQ(out.type, r.type) << "get answers the field's own type code";
  }
  KtData out{}, any = kv_cell_nat32(1);
  EXPECT_EQ(KiTextureInfoGet(info, 15, &out), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiTextureInfoSet(info, 15, &any), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiTextureInfoGet(nullptr, 1, &out), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiTextureInfoSet(info, 1, nullptr), KI_STATUS_BAD_ARGUMENT);
  // The data field: a pointer cell only; a number never becomes a pointer.
  const KtData number = kv_cell_nat32(0x1000);
  EXPECT_EQ(KiTextureInfoSet(info, 0, &number), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(info->data, nullptr);
  void *block = KiAllocate(64);
  ASSERT_NE(block, nullptr);
  const KtData pointer = kv_cell_pointer(KI_TYPE_POINTER, block);
  ASSERT_EQ(KiTextureInfoSet(info, 0, &pointer), 0u);
  ASSERT_EQ(KiTextureInfoGet(info, 0, &out), 0u);
  EXPECT_EQ(out.type, KtNat32(KI_TYPE_POINTER));
  EXPECT_EQ(out.value.ptr, block);
  EXPECT_EQ(KiTextureInfoDestroy(info, 1), 0u);  // frees the block too (ASan sees a leak otherwise)
  EXPECT_EQ(KiTextureInfoDestroy(nullptr, 1), KI_STATUS_BAD_ARGUMENT);
  KtTextureInfo *empty = KiTextureInfoCreate();
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(KiTextureInfoDestroy(empty, 1), 0u);  // a null data field: only the record
  // The four call-backs.
  const void *fns[] = {reinterpret_cast<const void *>(&KiTextureInfoCreate),
                       reinterpret_cast<const void *>(&KiTextureInfoDestroy),
                       reinterpret_cast<const void *>(&KiTextureInfoGet),
                       reinterpret_cast<const void *>(&KiTextureInfoSet)};
  for (KtNat32 i = 0; i < 4; ++i) EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_SHADING_TEXTURE_INFO_CREATE + i), fns[i]) << i;
}

class TextureDataTest : public velum_test::WholeEngineTest {
 protected:
  void Mode(bool table) {
    KtData mode = kv_cell_word(KI_TYPE_BITFIELD, table ? 0xF7Fu : 0xF7Eu);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_AA_MODE, &mode), 0u);
  }
  static std::vector<KtNat8> Noise(size_t count) {
    std::vector<KtNat8> p(count);
    uint64_t x = 11;
    for (auto &v : p) v = KtNat8((x = (0x5DEECE66Dull * x + 0xB) & ((1ull << 48) - 1)) >> 40);
    return p;
  }
  // Point samples over a grid of coordinates, as floats.
  static std::vector<KtFloat> Samples(KtTexture *t) {
    KtShaderGlobals *g = KiShaderGetGlobals();
    std::vector<KtFloat> out;
    for (int i = 0; g && i < 64; ++i) {
      g->s = (i % 8 + 0.3f) / 8, g->t = (i / 8 + 0.6f) / 8;
      std::array<KtFloat, 3> v{};
      EXPECT_EQ(KiTextureSamplePoint(v.data(), 3, t), 0u);
      out.insert(out.end(), v.begin(), v.end());
    }
    return out;
  }
};

KtNat32 TextureRecordsInUse() { return velum_test::FreeListBlocksInUse(KI_FREE_LIST_SHADING_TEXTURES); }

// A texture's record is a block of the module's texture free list, given
// back when the texture goes.
TEST_F(TextureDataTest, RecordsComeFromTheTextureFreeList) {
  const KtNat32 before = TextureRecordsInUse();
  const std::vector<KtNat8> rgb = Noise(4 * 4 * 3);
  KtTexture *t = kv_si_create_texture_map(0, nullptr, rgb.data(), 2, 3, 24, 4, 4, 0, 1.0, nullptr, 0, nullptr, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(TextureRecordsInUse(), before + 1);
  EXPECT_EQ(kv_si_destroy_texture_map(t, 0), 0u);
  EXPECT_EQ(TextureRecordsInUse(), before);
}

TEST_F(TextureDataTest, SizesFollowTheLevelsClosedForm) {
  KtNat32 size = 0;
  ASSERT_EQ(KiTextureDataSize(4, 2, 3, 1, &size), 0u);
  EXPECT_EQ(size, 93u);  // levels 2 x 1 and 1 x 1: 3 x (3 + 8) + 60
  ASSERT_EQ(KiTextureDataSize(4, 2, 3, 0, &size), 0u);
  EXPECT_EQ(size, 180u);
  ASSERT_EQ(KiTextureDataSize(1, 1, 1, 1, &size), 0u);
  EXPECT_EQ(size, 62u);  // one 1 x 1 level beside the pixel
  // The block a texture maker computes, less its size word.
  for (bool mip : {false, true}) {
    Mode(!mip);
    const std::vector<KtNat8> p = Noise(12 * 5 * 3);
    KtTexture *t = kv_si_create_texture_map(0, nullptr, p.data(), 2, 3, 24, 12, 5, 0, 1.0, nullptr, 0, nullptr, nullptr);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(KiTextureDataSize(12, 5, 3, mip, &size), 0u);
    EXPECT_EQ(size + 4, t->data_size) << mip;
    EXPECT_EQ(kv_si_destroy_texture_map(t, 0), 0u);
  }
}

TEST_F(TextureDataTest, BlocksLeaveAndComeBackWithTheSameSamples) {
  for (bool mip : {false, true}) {
    Mode(!mip);
    const std::vector<KtNat8> p = Noise(8 * 8 * 3);
    KtTexture *t = kv_si_create_texture_map(0, nullptr, p.data(), 2, 3, 24, 8, 8, 0, 1.0, nullptr, 0, nullptr, nullptr);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->kind, mip ? 1u : 2u);
    const std::vector<KtFloat> before = Samples(t);
    KtNat32 count = 0, *sizes = nullptr;
    void **blocks = nullptr;
    ASSERT_EQ(KiTextureDataGet(t, &count, &sizes, &blocks), 0u);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(*sizes, t->data_size);
    void *block = blocks[0];
    EXPECT_EQ(KiTextureDataIsLinked(t), 1);
    ASSERT_EQ(KiTextureDataUnlink(t), 0u);
    EXPECT_EQ(KiTextureDataIsLinked(t), 0);
    EXPECT_EQ(KiTextureDataUnlink(t), KI_STATUS_BAD_ARGUMENT) << "unlinking twice";
    EXPECT_EQ(t->data_block, nullptr);
    // Samples now give the average colour.
    std::array<KtFloat, 3> avg{};
    KtStatus st = KiTextureSamplePoint(avg.data(), 3, t);
    EXPECT_EQ(st, KI_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(avg[0], t->average_colour[0]);
    // A copy with one more in its size word is refused; the same block is
    // taken back and samples as before.
    auto *copy = static_cast<KtNat8 *>(KiAllocate(t->data_size));
    ASSERT_NE(copy, nullptr);
    std::memcpy(copy, block, t->data_size);
    const KtNat32 wrong = t->data_size + 1;
    std::memcpy(copy, &wrong, 4);
    void *list[1] = {copy};
    EXPECT_EQ(KiTextureDataLink(t, list), KI_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(KiTextureDataIsLinked(t), 0);
    KiDeallocate(copy);
    list[0] = block;
    ASSERT_EQ(KiTextureDataLink(t, list), 0u);
    EXPECT_EQ(KiTextureDataLink(t, list), KI_STATUS_BAD_ARGUMENT) << "linking a linked texture";
    EXPECT_EQ(Samples(t), before) << mip;
    // Free gives the block back and leaves the texture unlinked.
    ASSERT_EQ(KiTextureDataFree(t), 0u);
    EXPECT_EQ(KiTextureDataIsLinked(t), 0);
    EXPECT_EQ(KiTextureDataFree(t), KI_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(kv_si_destroy_texture_map(t, 0), 0u);
  }
  EXPECT_EQ(KiTextureDataIsLinked(nullptr), 0);
  EXPECT_EQ(KiTextureDataUnlink(nullptr), KI_STATUS_BAD_ARGUMENT);
}

// A block with the right size word but a level offset past its end (or
// into its head) is refused and nothing changes; float kinds are refused
// whole, so their levels never dangle.
TEST_F(TextureDataTest, CorruptOffsetsAndOtherKindsAreRefused) {
  Mode(false);
  const std::vector<KtNat8> p = Noise(16 * 16 * 3);
  KtTexture *t = kv_si_create_texture_map(0, nullptr, p.data(), 2, 3, 24, 16, 16, 0, 1.0, nullptr, 0, nullptr, nullptr);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->kind, 1u);
  void *block = t->data_block;
  ASSERT_EQ(KiTextureDataUnlink(t), 0u);
  const KtNat32 size = t->data_size;
  for (KtNat32 word : {1u, t->level_count, t->level_count + 1})
    for (KtNat32 bad : {size, size - 1, 8u, 0xFFFFFFF0u}) {
      auto *copy = static_cast<KtNat8 *>(KiAllocate(size));
      ASSERT_NE(copy, nullptr);
      std::memcpy(copy, block, size);
      std::memcpy(copy + 4 * word, &bad, 4);
      void *list[1] = {copy};
      EXPECT_EQ(KiTextureDataLink(t, list), KI_STATUS_BAD_ARGUMENT) << word << " " << bad;
      EXPECT_EQ(t->data_block, nullptr);
      EXPECT_EQ(t->levels[0], nullptr);
      KiDeallocate(copy);
    }
  void *list[1] = {block};
  ASSERT_EQ(KiTextureDataLink(t, list), 0u);
  EXPECT_EQ(kv_si_destroy_texture_map(t, 0), 0u);
  const std::vector<KtFloat> f(4 * 4 * 3, 0.5f);
  KtTexture *floats = kv_si_create_texture_map(0, nullptr, f.data(), 3, 3, 96, 4, 4, 0, 1.0, nullptr, 0, nullptr, nullptr);
  ASSERT_NE(floats, nullptr);
  void *before = floats->data_block;
  EXPECT_EQ(KiTextureDataUnlink(floats), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiTextureDataFree(floats), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(floats->data_block, before);
  EXPECT_EQ(KiTextureDataIsLinked(floats), 1);
  EXPECT_EQ(kv_si_destroy_texture_map(floats, 0), 0u);
}

}  // namespace
