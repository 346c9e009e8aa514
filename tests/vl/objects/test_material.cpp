// Materials through velum::Material: each setting lands on the component
// and argument the shader table names, read back through the engine's own
// argument read (not through the class); the kept results (VL_INVALID
// after acting) act as well; the finishes write every argument of their
// row; adopting a pack component keeps nothing behind.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ki/entity.h"
#include "ki/entity_core.h"
#include "ki/sesman_ids.h"
#include "ki/shader_table.h"
#include "ki/shading_ids.h"
#include "support/vl_fixture.h"
#include "system/kit/cells.h"
#include "velum/vl_content_manager.h"
#include "velum/vl_material.h"
#include "vl/internal/shader_args.h"
#include "vl/internal/shader_table_ids.h"
#if VELUM_ALLOCATION_FAILURES
#include "support/allocation_failure.h"
#include "system/memory/allocation_failure.h"
#endif

namespace velum_test {
namespace {

using namespace velum::st;
using velum::Material;
using velum::MaterialImpl;

// Gives each test one new material and reads results straight from the engine. Part finds the
// component held by a material variable, Index tells which shader that component is, and Arg,
// Float and Text read one of its arguments. The component is looked up again on every call, which
// matters because many setters swap in a different shader, and a pointer kept from before the call
// could be stale.
class MaterialTest : public SessionLayerSuite {
 protected:
  void SetUp() override {
    // Copying null makes a new default material, the starting state for every test here. The cast
    // is unchecked, so it relies on Copy handing back a MaterialImpl.
    material = static_cast<MaterialImpl *>(Material::Copy(nullptr));
    ASSERT_NE(material, nullptr);
    ASSERT_TRUE(material->IsValid());
  }
  // GoogleTest runs this even when an assertion in SetUp fails. Deleting a null material is
  // harmless, so no check is needed.
  void TearDown() override { delete material; }

  // A helper that returns a value can't use ASSERT, which needs a void function. A failed read is
  // therefore recorded and the caller carries on, with null unless ReadEntity wrote something.
  _KtEntity *Part(_KtEntity *m, KtNat32 variable) {
    _KtEntity *c = nullptr;
    EXPECT_EQ(ReadEntity(m, variable, &c), VL_OK) << std::hex << variable;
    return c;
  }
  _KtEntity *Part(KtNat32 variable) { return Part(material->GetEntity(), variable); }
  KtNat32 Index(KtNat32 variable) {
    KtNat32 index = 0;
    EXPECT_EQ(ReadIndex(Part(variable), &index), VL_OK);
    return index;
  }
  // The cell is zeroed first so that a failed read doesn't return leftover memory. The caller must
  // pick the member that fits the argument's type, such as f32 for a number, f for a colour or str
  // for a text.
  KtData Arg(KtNat32 variable, KtNat32 argument) {
    KtData cell{};
    EXPECT_EQ(Read(Part(variable), argument, &cell), VL_OK) << argument;
    return cell;
  }
  float Float(KtNat32 variable, KtNat32 argument) { return Arg(variable, argument).value.f32; }
  // Returns a copy, so tests compare the characters and not the pointers. The null check is needed
  // because a std::string can't be built from a null pointer.
  std::string Text(KtNat32 variable, KtNat32 argument) {
    const KtData cell = Arg(variable, argument);
    return cell.value.str ? cell.value.str : "";
  }

  // Owned by the fixture and deleted in TearDown. Tests delete the further materials they make,
  // but not this one.
  MaterialImpl *material = nullptr;
};

TEST_F(MaterialTest, ANewMaterialIsPlainOpaqueAndFlat) {
  EXPECT_EQ(Index(kMaterialTransparency), kOpaque);
  EXPECT_EQ(Index(kMaterialDisplacement), kNoBump);
  EXPECT_EQ(material->IsTransparent(), 0);
  // A new material already counts as modified, so a test that wants to see a setter raise the flag
  // has to clear it first.
  EXPECT_EQ(material->GetModified(), 1);
}

TEST_F(MaterialTest, ColourAndItsReadBack) {
  float colour[3] = {0.25f, 0.5f, 0.75f}, back[3] = {};
  ASSERT_EQ(material->SetPlainColour(colour), VL_OK);
  EXPECT_EQ(Index(kMaterialColour), kPlain);
  // The argument number only makes sense for the plain shader, so the index is checked before this
  // read. The colour parts are exact binary fractions, which is why plain equality works on them.
  const KtData cell = Arg(kMaterialColour, kPlainColour);
  EXPECT_EQ(cell.value.f[1], 0.5f);
  ASSERT_EQ(material->GetPlainColour(back), VL_OK);
  EXPECT_EQ(back[2], 0.75f);
}

TEST_F(MaterialTest, TransparencyEdges) {
  float alpha = 0;
  // Kept result: opaque afterwards, answered VL_INVALID.
  EXPECT_EQ(material->SetTransparency(1.0f), VL_INVALID);
  EXPECT_EQ(Index(kMaterialTransparency), kOpaque);
  // The getter also answers VL_INVALID for an opaque material, yet it still writes 1. Since alpha
  // started at 0, the next check proves the write. Callers can't take VL_INVALID to mean that the
  // output was left alone.
  EXPECT_EQ(material->GetTransparency(&alpha), VL_INVALID);
  EXPECT_EQ(alpha, 1.0f);

  // A value below 1 swaps the opaque component for plain coverage and stores the number as given:
  // 0.25 in, 0.25 as coverage, 0.25 read back.
  ASSERT_EQ(material->SetTransparency(0.25f), VL_OK);
  EXPECT_EQ(Index(kMaterialTransparency), kPlainCoverage);
  EXPECT_EQ(Float(kMaterialTransparency, kPlainCoverageCoverage), 0.25f);
  EXPECT_EQ(material->GetTransparency(&alpha), VL_OK);
  EXPECT_EQ(alpha, 0.25f);
  EXPECT_EQ(material->IsTransparent(), 1);

  // Back to opaque from coverage.
  EXPECT_EQ(material->SetTransparency(2.0f), VL_INVALID);
  // The 2.0 was not stored as a coverage. Anything tested at or above 1 ends the same way, with
  // the coverage component replaced by the opaque one.
  EXPECT_EQ(Index(kMaterialTransparency), kOpaque);
  EXPECT_EQ(material->IsTransparent(), 0);
}

TEST_F(MaterialTest, TextureThenBump) {
  char file[] = "brick.png";
  float filter[3] = {1, 0.5f, 0.25f}, back[3] = {};
  // Width and height differ so that swapping them would show. The fourth argument is the bump
  // amount, and 0 asks for none.
  ASSERT_EQ(material->SetTexture(file, 2.0f, 3.0f, 0.0f, filter), VL_OK);
  EXPECT_EQ(Index(kMaterialColour), kWrappedFilteredImage);
  EXPECT_EQ(Text(kMaterialColour, kWrappedFilteredFileName), "brick.png");
  EXPECT_EQ(Float(kMaterialColour, kWrappedFilteredWidth), 2.0f);
  EXPECT_EQ(Float(kMaterialColour, kWrappedFilteredHeight), 3.0f);
  // No bump asked: the displacement stays as it was.
  EXPECT_EQ(Index(kMaterialDisplacement), kNoBump);
  // Colour readers: no longer plain; the file and filter colour read back.
  EXPECT_EQ(material->GetPlainColour(back), VL_INVALID);
  float w = 0, h = 0;
  const char *name = static_cast<const char *>(material->GetTextureFileName(&w, &h));
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "brick.png");
  EXPECT_EQ(w, 2.0f);
  ASSERT_EQ(material->GetTextureFilterColour(back), VL_OK);
  EXPECT_EQ(back[1], 0.5f);

  // A null colour keeps the filter colour; a bump makes the bump map of the same image.
  ASSERT_EQ(material->SetTexture(file, 4.0f, 4.0f, 0.5f, nullptr), VL_OK);
  // The second call changed the size from 2 by 3 to 4 by 4 but passed no colour, so the third
  // channel is still the 0.25 set by the first call.
  EXPECT_EQ(Arg(kMaterialColour, kWrappedFilteredColour).value.f[2], 0.25f);
  EXPECT_EQ(Index(kMaterialDisplacement), kWrappedBumpMap);
  EXPECT_EQ(Text(kMaterialDisplacement, kWrappedBumpFileName), "brick.png");
  EXPECT_EQ(Float(kMaterialDisplacement, kWrappedBumpAmplitude), 0.5f);
  EXPECT_EQ(Float(kMaterialDisplacement, kWrappedBumpWidth), 4.0f);

  float bump = 0, amplitude = 0;
  // Starts at 7 so that the 0 expected below can only come from the getter writing it.
  int alpha = 7;
  // With a bump map in place the new bumpiness goes into its amplitude. The 0.5 left by SetTexture
  // becomes 0.125, and both GetBumpiness and the amplitude output of GetBumpTextureFileName report
  // it.
  ASSERT_EQ(material->SetBumpiness(0.125f), VL_OK);
  ASSERT_EQ(material->GetBumpiness(&bump), VL_OK);
  EXPECT_EQ(bump, 0.125f);
  const char *bumpName = static_cast<const char *>(material->GetBumpTextureFileName(&w, &h, &amplitude, &alpha));
  ASSERT_NE(bumpName, nullptr);
  EXPECT_STREQ(bumpName, "brick.png");
  EXPECT_EQ(amplitude, 0.125f);
  EXPECT_EQ(alpha, 0);
}

// The wrapped mask's library is not registered yet: its table row still
// takes the component and keeps the arguments for it.
TEST_F(MaterialTest, AMaskTextureIsKeptOnItsRow) {
  char file[] = "mask.png";
  ASSERT_EQ(material->SetTransparencyTexture(file, 2, 3, 1, 0), VL_OK);
  EXPECT_EQ(Index(kMaterialTransparency), kWrappedMask);
  EXPECT_EQ(material->IsTransparent(), 1);
  float w = 0, h = 0;
  // Each flag starts at a value other than the one expected, alpha at 0 for 1 and invert at 7 for
  // 0, so an output that is never written fails the test.
  int alpha = 0, invert = 7;
  const char *name = static_cast<const char *>(material->GetTransparencyTextureFileName(&w, &h, &alpha, &invert));
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "mask.png");
  EXPECT_EQ(h, 3.0f);
  EXPECT_EQ(alpha, 1);
  EXPECT_EQ(invert, 0);
}

TEST_F(MaterialTest, BumpinessWithoutABumpShaderIsKept) {
  float bump = 0;
  // With no bump shader to hold it, the value is remembered without creating one. The setter
  // answers VL_INVALID, but the getter then answers VL_OK with 0.3.
  EXPECT_EQ(material->SetBumpiness(0.3f), VL_INVALID);  // kept result
  EXPECT_EQ(material->GetBumpiness(&bump), VL_OK);
  EXPECT_EQ(bump, 0.3f);
  EXPECT_EQ(Index(kMaterialDisplacement), kNoBump);
}

TEST_F(MaterialTest, PlacementMakesAnStLayout) {
  float rotation = 0, s = 0, t = 0;
  int sr = 0, tr = 0;
  // Until some placement has been set there is no rotation to report, so the getter refuses
  // instead of answering 0. The first setter below creates the layout.
  EXPECT_EQ(material->GetTextureRotation(&rotation), VL_INVALID);
  ASSERT_EQ(material->SetTextureRotation(45.0f), VL_OK);
  EXPECT_EQ(Index(kMaterialTextureSpace), kStLayout);
  EXPECT_EQ(Float(kMaterialTextureSpace, kStRotation), 45.0f);
  EXPECT_EQ(material->GetTextureRotation(&rotation), VL_OK);
  EXPECT_EQ(rotation, 45.0f);
  // Further settings land on the same texture space.
  ASSERT_EQ(material->SetTextureOffset(0.5f, 0.25f), VL_OK);
  ASSERT_EQ(material->SetTextureMapping(1, 0), VL_OK);
  // Read only after all three setters have run. If the offset or mapping call made a new layout
  // instead of reusing the first, the rotation of 45 would be lost.
  EXPECT_EQ(material->GetTextureOffset(&s, &t), VL_OK);
  EXPECT_EQ(material->GetTextureMapping(&sr, &tr), VL_OK);
  EXPECT_EQ(material->GetTextureRotation(&rotation), VL_OK);
  EXPECT_EQ(rotation, 45.0f);
  EXPECT_EQ(s, 0.5f);
  EXPECT_EQ(t, 0.25f);
  EXPECT_EQ(sr, 1);
  EXPECT_EQ(tr, 0);
}

TEST_F(MaterialTest, InvalidObjectsAndArgumentsAnswerInvalid) {
  MaterialImpl empty(nullptr);
  float f = 0;
  char file[] = "x.png";
  EXPECT_EQ(empty.SetPlainColour(&f), VL_INVALID);
  EXPECT_EQ(empty.SetTexture(file, 1, 1, 0, nullptr), VL_INVALID);
  EXPECT_EQ(empty.GetTextureFileName(nullptr, nullptr), nullptr);
  EXPECT_EQ(empty.IsTransparent(), 0);
  // The cast picks the Image overload, since a bare nullptr could also mean a file name. The next
  // check shows that the refused call did not switch the colour component to an image.
  EXPECT_EQ(material->SetTexture(static_cast<velum::Image *>(nullptr), 1, 1, 0, nullptr), VL_INVALID);
  EXPECT_EQ(Index(kMaterialColour) == kWrappedFilteredImage, false);
  // Replacing with nothing valid changes nothing and says so.
  EXPECT_EQ(material->ReplaceMaterial(nullptr), VL_INVALID);
  EXPECT_EQ(material->ReplaceMaterial(&empty), VL_INVALID);
  EXPECT_EQ(empty.SetFinishConstant(), VL_INVALID);  // the engine read's own failure
}

TEST_F(MaterialTest, ReplaceAndCopyCarryTheComponents) {
  ASSERT_EQ(material->SetTransparency(0.5f), VL_OK);
  Material *copy = Material::Copy(material);
  ASSERT_NE(copy, nullptr);
  // Copying must leave the source as it was, so the original is checked before the copy.
  EXPECT_EQ(Index(kMaterialTransparency), kPlainCoverage);
  KtNat32 index = 0;
  ASSERT_EQ(ReadIndex(Part(copy->GetEntity(), kMaterialTransparency), &index), VL_OK);
  EXPECT_EQ(index, kPlainCoverage);
  Material *other = Material::Copy(nullptr);
  // The new material starts opaque, so being transparent afterwards proves that the coverage
  // arrived at second hand, from the fixture's material through the copy.
  ASSERT_EQ(other->ReplaceMaterial(copy), VL_OK);
  EXPECT_EQ(other->IsTransparent(), 1);
  delete other;
  delete copy;
}

// Each built-in finish: its shader and every argument it writes, read back.
TEST_F(MaterialTest, EveryFinishWritesItsArguments) {
  struct Row {
    const char *what;
    // A std::function gives all rows one type, although some lambdas capture the colour and others
    // capture nothing.
    std::function<KtStatus(MaterialImpl *)> set;
    KtNat32 shader;
    std::vector<std::pair<KtNat32, float>> arguments;
  };
  float colour[3] = {0.5f, 0.25f, 0.125f};
  // The last argument of the mirror and glass setters chooses the shader: 0 gives the plain one,
  // while 0.5 or 0.25 gives the blurred one and is stored as its blur. Most numbers are stored as
  // passed, but the environment row's fifth argument goes in as 0.4 and is expected as an angle
  // scale of 2.
  const Row rows[] = {
      {"constant", [](MaterialImpl *m) { return m->SetFinishConstant(); }, kConstant, {}},
      {"matte", [](MaterialImpl *m) { return m->SetFinishMatte(0.6f); }, kMatte, {{kMatteDiffuse, 0.6f}}},
      {"plastic", [&](MaterialImpl *m) { return m->SetFinishPlastic(0.7f, 0.3f, 0.05f, colour); }, kPlastic,
       {{kPlasticDiffuse, 0.7f}, {kPlasticSpecular, 0.3f}, {kPlasticRoughness, 0.05f}}},
      {"environment", [](MaterialImpl *m) { return m->SetFinishEnvironment(0.1f, 0.2f, 0.3f, 0.4f, 0.4f); },
       kEnvironment,
       {{kEnvironmentDiffuse, 0.1f}, {kEnvironmentSpecular, 0.2f}, {kEnvironmentRoughness, 0.3f},
        {kEnvironmentFactor, 0.4f}, {kEnvironmentAngleScale, 2.0f}}},
      {"mirror", [](MaterialImpl *m) { return m->SetFinishMirror(0.1f, 0.8f, 0.0625f, 0.8f, 0); }, kMirror,
       {{kMirrorDiffuse, 0.1f}, {kMirrorSpecular, 0.8f}, {kMirrorRoughness, 0.0625f}, {kMirrorFactor, 0.8f}}},
      {"blurred mirror", [](MaterialImpl *m) { return m->SetFinishMirror(0.1f, 0.8f, 0.0625f, 0.7f, 0.5f); },
       kBlurredMirror,
       {{kBlurredMirrorDiffuse, 0.1f}, {kBlurredMirrorSpecular, 0.8f}, {kBlurredMirrorRoughness, 0.0625f},
        {kBlurredMirrorFactor, 0.7f}, {kBlurredMirrorBlur, 0.5f}}},
      {"glass", [](MaterialImpl *m) { return m->SetFinishGlass(0.9f, 0.01f, 0.8f, 0.1f, 1.5f, 0); }, kGlass,
       {{kGlassSpecular, 0.9f}, {kGlassRoughness, 0.01f}, {kGlassTransmission, 0.8f}, {kGlassMirror, 0.1f},
        {kGlassRefraction, 1.5f}}},
      {"blurred glass", [](MaterialImpl *m) { return m->SetFinishGlass(0.9f, 0.01f, 0.8f, 0.1f, 1.5f, 0.25f); },
       kBlurredGlass,
       {{kBlurredGlassSpecular, 0.9f}, {kBlurredGlassRoughness, 0.01f}, {kBlurredGlassTransmission, 0.8f},
        {kBlurredGlassMirror, 0.1f}, {kBlurredGlassRefraction, 1.5f}, {kBlurredGlassBlur, 0.25f}}},
      {"lit appearance",
       [&](MaterialImpl *m) { return m->SetFinishLight(0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 1.25f, 40, 9, 9, colour); },
       kLitAppearance,
       {{kLitDiffuse, 0.1f}, {kLitSpecular, 0.2f}, {kLitTransmission, 0.3f}, {kLitMirror, 0.4f},
        {kLitRoughness, 0.5f}, {kLitRefraction, 1.25f}, {kLitIntensity, 40}}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    // All rows use the same material, and the row before leaves the flag at 1. Clearing it shows
    // that this finish raised it by itself.
    material->SetModified(0);
    ASSERT_EQ(row.set(material), VL_OK);
    EXPECT_EQ(material->GetModified(), 1);
    // Stops at a wrong shader, because the argument numbers in the row belong to the expected one.
    ASSERT_EQ(Index(kMaterialReflectance), row.shader);
    for (const auto &[argument, value] : row.arguments) EXPECT_FLOAT_EQ(Float(kMaterialReflectance, argument), value) << argument;
  }
  // The blurred shaders' quality is the value 2 (read back as its entry's value).
  ASSERT_EQ(material->SetFinishMirror(0.1f, 0.8f, 0.0625f, 0.7f, 0.5f), VL_OK);
  KtData quality = Arg(kMaterialReflectance, kBlurredMirrorQuality);
  KvShaderTableEntryInfo info{};
  // The cell holds the number of a shader table entry, not the quality itself, so the entry has to
  // be looked up to get its value.
  ASSERT_EQ(kv_sn_shade_get_entry_info(quality.value.n32, &info), 0u);
  EXPECT_EQ(info.value, kBlurQualityValue);
  // Transmitting finishes make the material transparent, opaque transparency and all.
  ASSERT_EQ(material->SetFinishGlass(0.9f, 0.01f, 0.8f, 0.1f, 1.5f, 0), VL_OK);
  EXPECT_EQ(Index(kMaterialTransparency), kOpaque);
  EXPECT_EQ(material->IsTransparent(), 1);
}

TEST_F(MaterialTest, GenericPropertiesFollowTheFinish) {
  float colour[3] = {1, 1, 1}, value = -1;
  ASSERT_EQ(material->SetFinishPlastic(0.7f, 0.3f, 0.05f, colour), VL_OK);
  // The generic setter finds the argument that the current finish uses for the property. Here it
  // overwrites the plastic specular of 0.3 with 0.7.
  ASSERT_EQ(material->SetFinishSpecular(0.7f), VL_OK);
  EXPECT_FLOAT_EQ(Float(kMaterialReflectance, kPlasticSpecular), 0.7f);
  ASSERT_EQ(material->GetFinishSpecular(&value), VL_OK);
  EXPECT_FLOAT_EQ(value, 0.7f);
  // A null output is accepted when the finish has the property.
  EXPECT_EQ(material->GetFinishDiffuse(nullptr), VL_OK);
  // Plastic has no transmission or shininess argument: VL_FAIL, not VL_INVALID.
  EXPECT_EQ(material->SetFinishTransmission(0.5f), VL_FAIL);
  EXPECT_EQ(material->GetFinishShininess(&value), VL_FAIL);
  ASSERT_EQ(material->SetFinishGlass(0.9f, 0.01f, 0.8f, 0.1f, 1.5f, 0), VL_OK);
  ASSERT_EQ(material->SetFinishShininess(0.375f), VL_OK);
  // Glass keeps shininess in its mirror argument, so the 0.1 given to SetFinishGlass is now 0.375.
  // The transmission of 0.8 read next is untouched.
  EXPECT_FLOAT_EQ(Float(kMaterialReflectance, kGlassMirror), 0.375f);
  ASSERT_EQ(material->GetFinishTransmission(&value), VL_OK);
  EXPECT_FLOAT_EQ(value, 0.8f);
}

TEST_F(MaterialTest, TheSelfLitFinishSwitchesItsIntensity) {
  float colour[3] = {1, 0.5f, 0.25f}, back[3] = {}, intensity = 0, size = -1;
  EXPECT_EQ(material->IsLight(), 0);
  // There is no intensity argument to switch before a light finish is set, so the call fails and
  // doesn't create one.
  EXPECT_EQ(material->EnableLight(1), VL_FAIL);
  ASSERT_EQ(material->SetFinishLight(0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 1.25f, 40, 9, 9, colour), VL_OK);
  EXPECT_EQ(material->IsLight(), 1);
  // Switching off writes 0 over the engine's only copy of the intensity. The 40 that comes back
  // below must therefore be kept in the wrapper object, and a copied material doesn't inherit it.
  ASSERT_EQ(material->EnableLight(0), VL_OK);
  EXPECT_EQ(Float(kMaterialReflectance, kLitIntensity), 0.0f);
  ASSERT_EQ(material->EnableLight(1), VL_OK);
  EXPECT_EQ(Float(kMaterialReflectance, kLitIntensity), 40.0f);
  // Every output may be null, so a caller can ask for just the values it needs.
  ASSERT_EQ(material->GetFinishLight(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &intensity, nullptr,
                                     &size, back),
            VL_OK);
  EXPECT_EQ(intensity, 40.0f);
  EXPECT_EQ(back[1], 0.5f);
  // A fresh object has no stored intensity: enabling writes 0.
  MaterialImpl *copy = static_cast<MaterialImpl *>(Material::Copy(material));
  ASSERT_EQ(copy->EnableLight(1), VL_OK);
  KtData cell{};
  // Uses Read directly because Arg looks only at the fixture's own material.
  ASSERT_EQ(Read(Part(copy->GetEntity(), kMaterialReflectance), kLitIntensity, &cell), VL_OK);
  EXPECT_EQ(cell.value.f32, 0.0f);
  delete copy;
}

// A pack material's finish and bump taken over: the component arrives with
// the pack material's name, a pack material without the component is
// refused, and a thousand adoptions keep no heap block behind.
TEST_F(MaterialTest, AdoptingPackComponentsKeepsNothingBehind) {
  char packName[] = "Brushed";
  Material *pack = Material::Copy(nullptr);
  ASSERT_NE(pack, nullptr);
  pack->SetName(packName);
  float colour[3] = {1, 1, 1};
  ASSERT_EQ(static_cast<MaterialImpl *>(pack)->SetFinishPlastic(0.5f, 0.5f, 0.1f, colour), VL_OK);
  ASSERT_EQ(static_cast<MaterialImpl *>(pack)->SetBumpTexture(packName, 1, 1, 0.25f, 0), VL_OK);
  velum::ContentManager::ContentIterator item(pack->GetEntity(), KI_ENTITY_TYPE_MATERIAL, nullptr,
                                              velum::ContentManager::kFinishStandard, false);
  ASSERT_EQ(material->SetFinish(&item), VL_OK);
  EXPECT_EQ(Index(kMaterialReflectance), kPlastic);
  const char *name = static_cast<const char *>(material->GetFinish());
  ASSERT_NE(name, nullptr);
  // Named as the pack material (made unique beside it: both live at the top here).
  EXPECT_EQ(std::string(name).rfind("Brushed", 0), 0u) << name;
  // The same iterator serves for the bump although it was made with a finish kind. The method
  // called decides which component is taken from the pack material.
  ASSERT_EQ(material->SetBump(&item), VL_OK);
  EXPECT_EQ(Index(kMaterialDisplacement), kWrappedBumpMap);
  EXPECT_EQ(Float(kMaterialDisplacement, kWrappedBumpAmplitude), 0.25f);
  const char *bump = static_cast<const char *>(material->GetBump());
  ASSERT_NE(bump, nullptr);
  EXPECT_EQ(std::string(bump).rfind("Brushed", 0), 0u) << bump;
  // An iterator on nothing is refused.
  velum::ContentManager::ContentIterator none(nullptr, KI_ENTITY_TYPE_MATERIAL, nullptr,
                                              velum::ContentManager::kBumps, false);
  EXPECT_EQ(material->SetBump(&none), VL_INVALID);
  EXPECT_EQ(material->SetFinish(static_cast<velum::ContentManager::ContentIterator *>(nullptr)), VL_INVALID);
#if VELUM_ALLOCATION_FAILURES
  // The baseline is taken after SetFinish has already succeeded once, so blocks allocated on first
  // use don't count. Each pass replaces the component adopted before it, and even one block kept
  // per pass would leave the count 1000 too high.
  const int64_t live = kv_mm_heap_blocks_live();
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(material->SetFinish(&item), VL_OK);
  EXPECT_EQ(kv_mm_heap_blocks_live(), live);
#endif
  // The iterator is destroyed at the end of the test, after the pack. Clearing its entity first
  // keeps it from holding one that went away with the pack material.
  item._SetEntity(nullptr);
  delete pack;
}

}  // namespace
}  // namespace velum_test
