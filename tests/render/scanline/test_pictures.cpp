// Whole pictures of many small triangles, pinned to their bytes: a wavy
// tiling finer than the pixels and a soup of overlapping triangles at
// random depths, lit by a point light, through the three classes. The
// digests were taken from the renderer before its edge making was made
// faster; any change to coverage, depth order, rounding
// or shading order changes them.
#include <cstdint>
#include <set>
#include <string>

#include "render/scanline/scene_fixture.h"

namespace pictures_test {

using scanline_test::Mesh;
using scanline_test::Point;
using scanline_test::Rgb;

constexpr KtNat32 kSize = 96;

// A fixed generator, so that the scene is the same on every library.
struct Lcg {
  uint64_t s;
  KtFloat Next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return KtFloat(double(s >> 11) / 9007199254740992.0);
  }
};

uint64_t Digest(const KtImage *image) {
  uint64_t h = 14695981039346656037ull;  // FNV-1a over the rows' bytes
  for (KtNat32 y = 0; y < image->Height; ++y) {
    const auto *row = static_cast<const KtNat8 *>(image->Data) + size_t(y) * image->RowOffset;
    for (KtNat32 i = 0; i < 3 * image->Width; ++i) h = (h ^ row[i]) * 1099511628211ull;
  }
  return h;
}

class PictureTest : public scanline_test::SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    Sky({0.1f, 0.2f, 0.3f});
    PixelGrid(kSize);
    Light({40, 60, -30}, false);
    // k x k cells of two triangles over the picture, z a gentle wave.
    Mesh tiling;
    const KtNat32 k = 70;
    for (KtNat32 j = 0; j <= k; ++j)
      for (KtNat32 i = 0; i <= k; ++i) {
        const KtFloat x = KtFloat(kSize) * i / k, y = KtFloat(kSize) * j / k;
        const KtFloat z = 4 * std::sin(x / 9) * std::cos(y / 7);
        tiling.points.push_back({x, y, z});
        const KtFloat n[3] = {std::cos(x / 9) * std::cos(y / 7) * 0.44f, -std::sin(x / 9) * std::sin(y / 7) * 0.57f, -1};
        const KtFloat r = 1 / std::sqrt(n[0] * n[0] + n[1] * n[1] + 1);
        tiling.normals.push_back({n[0] * r, n[1] * r, n[2] * r});
      }
    for (KtNat32 j = 0; j < k; ++j)
      for (KtNat32 i = 0; i < k; ++i) {
        const KtNat32 a = j * (k + 1) + i, b = a + 1, c = a + k + 1, d = c + 1;
        tiling.Face({a, c, d});
        tiling.Face({a, d, b});
      }
    AddTwoSided(tiling, {0.8f, 0.6f, 0.3f});
    // Overlapping triangles of every size up to a fifth of the picture,
    // some crossing the picture's edges, in front of the tiling and behind it.
    Lcg g{2027};
    for (int soup = 0; soup < 3; ++soup) {
      Mesh m;
      for (KtNat32 t = 0; t < 700; ++t) {
        const KtFloat cx = -8 + (kSize + 16) * g.Next(), cy = -8 + (kSize + 16) * g.Next(), size = 0.3f + 19 * g.Next() * g.Next();
        const KtFloat z = -6 + 12 * g.Next();
        for (int c = 0; c < 3; ++c) {
          m.points.push_back({cx + size * (g.Next() - 0.5f), cy + size * (g.Next() - 0.5f), z + 3 * (g.Next() - 0.5f)});
          m.normals.push_back({0.3f * (g.Next() - 0.5f), 0.3f * (g.Next() - 0.5f), -1});
        }
        m.Face({3 * t, 3 * t + 1, 3 * t + 2});
      }
      AddTwoSided(m, {0.2f + 0.3f * soup, 0.9f - 0.25f * soup, 0.5f});
    }
  }
  void AddTwoSided(const Mesh &mesh, scanline_test::Rgb colour) {
    KtPrim prim = mesh.Make();
    ASSERT_NE(prim, nullptr);
    ASSERT_EQ(KiPrimitiveSetSidedness(prim, 1), 0u);
    KtMaterial m = Material("matte", colour);
    ASSERT_EQ(KiPrimitiveSetMaterial(prim, m), 0u);
    KiMaterialDestroy(m);
    list_ = KiPrimitiveReferenceAppend(list_, KiPrimitiveReferenceCreate(prim));
    ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
  }
};

TEST_F(PictureTest, ManyTrianglesKeepTheirBytes) {
  const struct {
    KtNat32 id;
    uint64_t digest;
  } cases[] = {
      {KI_EXECUTE_STANDARD_RENDERER_FLAT, 0xe25a07b040a59e3full},
      {KI_EXECUTE_STANDARD_RENDERER_GOURAUD, 0x3d535fc27f7027f1ull},
      {KI_EXECUTE_STANDARD_RENDERER_PHONG, 0x4aeaec473d983ef2ull},
  };
  for (const auto &c : cases) {
    ASSERT_EQ(KiExecute(c.id), 0u);
    const uint64_t first = Digest(image_);
    std::set<Rgb> colours;
    for (const Rgb &p : Picture()) colours.insert(p);
    EXPECT_GT(colours.size(), c.id == KI_EXECUTE_STANDARD_RENDERER_FLAT ? 300u : 500u) << "a picture of many shades";
    EXPECT_EQ(first, c.digest) << std::hex << c.id << ": 0x" << first;
    ASSERT_EQ(KiExecute(c.id), 0u);
    EXPECT_EQ(Digest(image_), first) << "a second render of the same scene";
  }
}

}  // namespace pictures_test
