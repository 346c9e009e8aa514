// The Cobalt area-type lights' "lighting components": the two adaptors
// that bring values stored by older versions forward, the on-set step
// against the bit map written out here (argument bit -> light flag), the
// Part's three cases, and a Quartz light giving the same flags from the
// same value through the one shared map.
#include <gtest/gtest.h>

#include <vector>

#include "cobalt_fixture.h"
#include "ki/shading_light_groups.h"
#include "ki/shading_lights.h"
#include "shaders/cobalt/lights/lighting_components.h"

namespace {

// Argument bit -> component flag of the light.
constexpr struct {
  KtNat32 argument, flag;
} kMap[] = {{0x10, 0x80},  {0x200, 0x4000}, {0x20, 0x100},  {0x40, 0x200},
            {0x08, 0x400}, {0x80, 0x1000},  {0x100, 0x2000}, {0x10000, 0x800}};
constexpr KtNat32 kAllFlags = 0x80 | 0x4000 | 0x100 | 0x200 | 0x400 | 0x1000 | 0x2000 | 0x800;

// A light whose three definitions sit at data indices 0 (0x7060300), 1
// (0x7080300) and 2 (current).
struct Light {
  std::vector<KtData> args = std::vector<KtData>(3);
  KtShaderData data{};
  KtGenericLight light{};
  Light() {
    data.arg_count = 3;
    data.args = args.data();
    light.shader_data = &data;
  }
};

KtNat32 Expected(KtNat32 argument, KtNat32 others) {
  KtNat32 flags = others & ~kAllFlags;
  for (const auto &row : kMap)
    if (argument & row.argument) flags |= row.flag;
  return flags;
}

TEST(LightingComponents, AnOldAllLightingBitComesForwardAsItsParts) {
  Light l;
  l.args[0].value.n32 = 0x2;  // stored at 0x7060300
  EXPECT_EQ((ki_adaptor_lighting_components_78r<0, 1>(&l.data)), 0u);
  EXPECT_EQ(l.args[1].value.n32, 0x70u);
  EXPECT_EQ((ki_adaptor_lighting_components_79r<1, 2>(&l.data)), 0u);
  EXPECT_EQ(l.args[2].value.n32, 0x270u);
  // Values without the moved bits pass as they are; 0x10 gains its global part.
  l.args[0].value.n32 = 0x10008;
  ki_adaptor_lighting_components_78r<0, 1>(&l.data);
  ki_adaptor_lighting_components_79r<1, 2>(&l.data);
  EXPECT_EQ(l.args[2].value.n32, 0x10008u);
  l.args[1].value.n32 = 0x18;
  ki_adaptor_lighting_components_79r<1, 2>(&l.data);
  EXPECT_EQ(l.args[2].value.n32, 0x218u);

  // Set now: the same value at once.
  Light now;
  now.args[2].value.n32 = 0x2;
  EXPECT_EQ(ki_on_set_lighting_components(now.light, 2), 0u);
  EXPECT_EQ(now.args[2].value.n32, 0x270u);
  EXPECT_EQ(now.light.flags, Expected(0x270, 0));
  // The goniometric light's form keeps the bit.
  Light gonio;
  gonio.args[2].value.n32 = 0x2;
  ki_on_set_lighting_components(gonio.light, 2, true);
  EXPECT_EQ(gonio.args[2].value.n32, 0x2u);
  EXPECT_EQ(gonio.light.flags, 0u);
}

TEST(LightingComponents, EachArgumentBitSetsOrClearsItsOwnFlag) {
  for (const auto &row : kMap) {
    SCOPED_TRACE(row.argument);
    Light l;
    l.light.flags = 0x1 | kAllFlags;  // every flag set, and one that is not a component
    l.args[2].value.n32 = row.argument;
    ki_on_set_lighting_components(l.light, 2);
    EXPECT_EQ(l.light.flags, 0x1u | row.flag);
  }
  Light l;
  l.light.flags = kAllFlags;
  l.args[2].value.n32 = 0x10000;  // the default
  ki_on_set_lighting_components(l.light, 2);
  EXPECT_EQ(l.light.flags & kAllFlags, 0x800u) << "only the global flag of the eight";
}

class SharedMapTest : public cobalt_test::CobaltShadersTest {};

// A Quartz point light set to the same value carries the same flags.
TEST_F(SharedMapTest, AQuartzLightGivesTheSameFlags) {
  KtShader point = Make(KI_SHADER_CLASS_LIGHT, "point");
  ASSERT_NE(point, nullptr);
  for (KtNat32 value : {0x0u, 0x8u, 0x10000u, 0x10008u}) {
    SCOPED_TRACE(value);
    Set(point, "lighting components", kv_cell_word(KI_TYPE_BITFIELD, value));
    const KtGenericLight *quartz = KiLightAliasGetLight(point);
    ASSERT_NE(quartz, nullptr);
    Light l;
    l.args[2].value.n32 = value;
    ki_on_set_lighting_components(l.light, 2);
    EXPECT_EQ(quartz->flags & kAllFlags, l.light.flags & kAllFlags);
    EXPECT_EQ(l.light.flags & kAllFlags, Expected(value, 0));
  }
}

}  // namespace
