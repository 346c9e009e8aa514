// Lights through velum::Light, one engine light of each shader the class
// knows: every operation lands on the argument of the light's own shader
// (read back through the engine's argument read by that shader's own
// argument name, so a wrong number in the map shows), a light without the
// argument is left alone, and the quality mapping writes the closed-form
// resolution and level.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "ki/clock.h"
#include "ki/control.h"
#include "ki/entity.h"
#include "ki/io_manager.h"
#include "ki/iomgr_ids.h"
#include "ki/session.h"
#include "ki/sesman_kga.h"
#include "ki/shader.h"
#include "ki/shader_table.h"
#include "ki/shaderdb_ids.h"
#include "ki/shading_ids.h"
#include "session_builder.h"
#include "support/vl_fixture.h"
#include "system/kit/cells.h"
#include "velum/vl_light.h"
#include "velum/vl_material.h"
#include "vl/internal/shader_args.h"
#include "vl/internal/shader_table_ids.h"

namespace velum_test {
namespace {

using namespace velum::st;
using velum::Light;
using velum::LightImpl;

class LightTest : public SessionLayerSuite {
 protected:
  // A light entity on the registered shader of that name; null when the engine has none.
  static LightImpl *Make(const char *shader) {
    KtShader s = KiShaderCreate(KI_SHADER_CLASS_LIGHT, shader);
    if (!s) return nullptr;
    _KtEntity *e = KiEntityCreateLight(nullptr, s);
    if (!e) {
      KiShaderDestroy(s);
      return nullptr;
    }
    return new LightImpl(e);
  }
  // The argument of that name on the light's shader (found by name in the
  // table, not through the class's map), read through the engine.
  static KtData ByName(Light *light, const char *name) {
    KtNat32 index = 0;
    EXPECT_EQ(ReadIndex(light->GetEntity(), &index), VL_OK);
    const KtNat32 argument = kv_sn_string_index_get_sub_index(index, name);
    EXPECT_NE(argument, 0u) << name;
    KtData cell{};
    EXPECT_EQ(Read(light->GetEntity(), argument, &cell), VL_OK) << name;
    return cell;
  }
  // The session read back from path (not made current) into *session and
  // its light of that name, which must sit at table index want; null when
  // either is missing.
  static _KtEntity *ReadBack(const std::string &path, const char *name, KtNat32 want, KtEntity *session) {
    *session = KiSessionCreateFromKGA(path.c_str(), KI_SESSION_KGA_NOT_CURRENT);
    EXPECT_NE(*session, nullptr);
    KtEntityRef found = nullptr;
    if (!*session || KiEntityFind(*session, name, nullptr, nullptr, 0, 0, 1, &found) != 1 || !found) {
      ADD_FAILURE() << name << " not read back";
      return nullptr;
    }
    _KtEntity *light = KiEntityRefGetEntity(found);
    KiEntityRefDestroy(found);
    KtNat32 index = 0;
    EXPECT_EQ(ReadIndex(light, &index), VL_OK);
    EXPECT_EQ(index, want) << name;
    return light;
  }
};

TEST_F(LightTest, EachLightIsKnownByItsIndex) {
  const struct {
    const char *name;
    KtNat32 index;
  } lights[] = {{"ambient", kAmbient}, {"distant", kDistant}, {"eye", kEye}, {"point", kPoint},
                {"spot", kSpot},       {"goniometric", kGoniometric}, {"sun", kSun}};
  for (const auto &l : lights) {
    LightImpl *light = Make(l.name);
    if (!light) continue;  // a light library not registered here
    KtNat32 index = 0;
    EXPECT_EQ(ReadIndex(light->GetEntity(), &index), VL_OK);
    EXPECT_EQ(index, l.index) << l.name;
    delete light;
  }
}

// Every argument of the map, set through the class and read back by name.
TEST_F(LightTest, EveryRowLandsOnTheNamedArgument) {
  for (const char *name : {"distant", "point", "spot", "goniometric"}) {
    SCOPED_TRACE(name);
    LightImpl *light = Make(name);
    ASSERT_NE(light, nullptr);
    KtNat32 index = 0;
    ASSERT_EQ(ReadIndex(light->GetEntity(), &index), VL_OK);
    float colour[3] = {0.25f, 0.5f, 1.0f}, point[3] = {1, 2, 3}, to[3] = {-1, -2, -3}, back[3] = {};
    EXPECT_EQ(light->SetIntensity(2.5f), VL_OK);
    EXPECT_EQ(ByName(light, "intensity").value.f32, 2.5f);
    EXPECT_EQ(light->GetIntensity(), 2.5f);
    EXPECT_EQ(light->SetColour(colour), VL_OK);
    EXPECT_EQ(ByName(light, "colour").value.f[1], 0.5f);
    EXPECT_EQ(light->GetColour(back), VL_OK);
    EXPECT_EQ(back[2], 1.0f);
    EXPECT_EQ(light->SetLocation(point), VL_OK);
    EXPECT_EQ(ByName(light, "location").value.f[2], 3.0f);
    if (index != kPoint) {
      EXPECT_EQ(light->SetTo(to), VL_OK);
      EXPECT_EQ(ByName(light, "to").value.f[0], -1.0f);
    } else {
      EXPECT_EQ(light->SetTo(to), VL_INVALID);
    }
    int soft = -1;
    EXPECT_EQ(light->SetShadows(1, 1), VL_OK);
    EXPECT_EQ(ByName(light, "shadows").value.boolean, 1u);
    EXPECT_EQ(light->GetShadows(&soft), 1);
    EXPECT_EQ(soft, 1);
    EXPECT_EQ(light->SetShadows(1, 0), VL_OK);
    EXPECT_EQ(light->GetShadows(&soft), 1);
    EXPECT_EQ(soft, 0);
    if (index == kDistant) {
      // The distant light takes only units 0, 5, 6 and 8: the write is refused, nothing changes.
      EXPECT_NE(light->SetPhysical(1), VL_OK);
      EXPECT_EQ(ByName(light, "intensity units").value.n32, kIntensityUnitsFirst);
    } else {
      EXPECT_EQ(light->SetPhysical(1), VL_OK);
      EXPECT_EQ(light->IsPhysical(), 1);
      EXPECT_EQ(ByName(light, "intensity units").value.n32, kIntensityUnitsPhysical);
    }
    EXPECT_EQ(light->SetPhysical(0), VL_OK);
    EXPECT_EQ(light->IsPhysical(), 0);
    EXPECT_EQ(light->SetScattering(1), VL_OK);
    EXPECT_EQ(light->IsScattering(), 1);
    EXPECT_EQ(ByName(light, "scattering").value.boolean, 1u);
    if (index == kDistant) {
      EXPECT_EQ(light->SetFallOff(Light::kLinearFallOff), VL_INVALID);
      EXPECT_EQ(light->SetConeAngle(30, 5), VL_INVALID);
      EXPECT_EQ(light->GetConeAngle(), 0.0f);
    } else {
      EXPECT_EQ(light->SetFallOff(Light::kLinearFallOff), VL_OK);
      EXPECT_EQ(ByName(light, "fall off").value.n32, kFallOffLinear);
      EXPECT_EQ(light->GetFallOff(), Light::kLinearFallOff);
      EXPECT_EQ(light->SetFallOff(Light::kSquareFallOff), VL_OK);
      EXPECT_EQ(light->GetFallOff(), Light::kSquareFallOff);
    }
    if (index == kSpot) {
      EXPECT_EQ(light->SetConeAngle(30, 5), VL_OK);
      EXPECT_EQ(ByName(light, "cone angle").value.f32, 30.0f);
      EXPECT_EQ(ByName(light, "cone delta angle").value.f32, 5.0f);
      EXPECT_EQ(light->GetConeDeltaAngle(), 5.0f);
    }
    delete light;
  }
}

// The sun through the numbers the daylight studio writes. Placed by place
// and time (mode [2142]) at NREL's published solar-position example: the
// altitude and azimuth it computes read back at 990 and 991 (zenith
// 50.11162 there includes 0.0197 of refraction, which the sun leaves out).
// Then placed by altitude and azimuth (mode [2141]) over a frame of its
// own written at 992 and 993: the direction it shines from is the closed
// form cos a sin f east + cos a cos f north + sin a up, east = north x up.
TEST_F(LightTest, TheSunIsPlacedThroughItsNumbers) {
  KtShader shader = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "sun");
  ASSERT_NE(shader, nullptr);
  _KtEntity *e = KiEntityCreateLight(nullptr, shader);
  ASSERT_NE(e, nullptr);
  LightImpl *sun = new LightImpl(e);
  KtNat32 index = 0;
  ASSERT_EQ(ReadIndex(e, &index), VL_OK);
  ASSERT_EQ(index, kSun);
  auto read = [&](KtNat32 argument) {
    KtData cell{};
    EXPECT_EQ(Read(e, argument, &cell), VL_OK) << argument;
    return cell;
  };

  KtTimeDate *when = KiTimeDateCreate();  // the light owns it once written
  ASSERT_NE(when, nullptr);
  ASSERT_EQ(KiTimeDateSetDate(when, 2003, 10, 17), 0u);
  ASSERT_EQ(KiTimeDateSetTime(when, 12, 30, 30, -7), 0u);
  uint16_t mode = kSunByLocationTime;
  EXPECT_EQ(Write(e, kSunPositionMode, kv_cell_array(KI_TYPE_NAT16_ARRAY, 1, &mode)), VL_OK);
  EXPECT_EQ(Write(e, kSunLatitude, kv_cell_float(39.742476f)), VL_OK);
  EXPECT_EQ(Write(e, kSunLongitude, kv_cell_float(-105.1786f)), VL_OK);
  EXPECT_EQ(Write(e, kSunDateTime, kv_cell_pointer(KI_TYPE_GENERIC_PTR, when)), VL_OK);
  ASSERT_FALSE(KI_FAILED(KiShaderReset(shader)));
  EXPECT_NEAR(read(kSunAltitude).value.f32, 90 - (50.11162 + 0.0197), 0.05);
  EXPECT_NEAR(read(kSunAzimuth).value.f32, 194.34024, 0.05);
  KtData back = read(kSunPositionMode);
  ASSERT_EQ(back.value.array.count, 1u);
  EXPECT_EQ(static_cast<const uint16_t *>(back.value.array.data)[0], kSunByLocationTime);

  mode = kSunByAltitudeAzimuth;
  EXPECT_EQ(Write(e, kSunPositionMode, kv_cell_array(KI_TYPE_NAT16_ARRAY, 1, &mode)), VL_OK);
  EXPECT_EQ(read(kSunPositionMode).value.array.count, 0u);  // no bit set
  EXPECT_EQ(Write(e, kSunAltitude, kv_cell_float(30)), VL_OK);
  EXPECT_EQ(Write(e, kSunAzimuth, kv_cell_float(120)), VL_OK);
  EXPECT_EQ(Write(e, kSunNorth, kv_cell_triple(KI_TYPE_VECTOR, 0, 0, -1)), VL_OK);
  EXPECT_EQ(Write(e, kSunUp, kv_cell_triple(KI_TYPE_VECTOR, 0, 1, 0)), VL_OK);
  ASSERT_FALSE(KI_FAILED(KiShaderReset(shader)));
  EXPECT_EQ(read(kSunAltitude).value.f32, 30.0f);  // not placed by the time any more
  const double a = 30 * M_PI / 180, f = 120 * M_PI / 180;
  const double want[3] = {std::cos(a) * std::sin(f), std::sin(a), -std::cos(a) * std::cos(f)};
  KtData towards{};
  ASSERT_EQ(KiShaderGetArg(shader, "kidirection", &towards), 0u);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(towards.value.f[i], want[i], 1e-6) << i;

  // The other numbers the studio writes land on the sun's own arguments.
  EXPECT_EQ(Write(e, kSunIntensity, kv_cell_float(0.5f)), VL_OK);
  EXPECT_EQ(ByName(sun, "intensity").value.f32, 0.5f);
  EXPECT_EQ(Write(e, kSunShadows, kv_cell_boolean(1)), VL_OK);
  EXPECT_EQ(ByName(sun, "shadows").value.boolean, 1u);
  EXPECT_EQ(Write(e, kSunIntensityUnits, kv_cell_enum(kIntensityUnitsFirst)), VL_OK);
  EXPECT_EQ(ByName(sun, "intensity units").value.n32, kIntensityUnitsFirst);
  // Of the light class only scattering applies to the sun.
  EXPECT_EQ(sun->SetScattering(1), VL_OK);
  EXPECT_EQ(ByName(sun, "scattering").value.boolean, 1u);
  EXPECT_EQ(sun->IsScattering(), 1);
  EXPECT_EQ(sun->SetIntensity(2), VL_INVALID);
  EXPECT_EQ(sun->GetIntensity(), -1.0f);
  EXPECT_EQ(sun->SetQuality(50), VL_INVALID);
  delete sun;
}

// A daylight scene's sun (placed by place and time, lit from the sky)
// saved in a session file, in the archive form and in the oldest legacy
// form, reads back whole at the sun's numbers: the files carry a light's
// arguments by name, so a file written before the sun was laid out at
// these numbers reads the same.
TEST_F(LightTest, AStoredSunReadsBackAtItsNumbers) {
  using B = velum_example::SessionBuilder;
  const std::string path = ::testing::TempDir() + "velum_stored_sun_" + std::to_string(::getpid()) + ".kga";
  velum_example::Failure f;
  B b("daylight", f);
  KtTimeDate *when = KiTimeDateCreate();  // the light's once set
  ASSERT_NE(when, nullptr);
  ASSERT_EQ(KiTimeDateSetDate(when, 2024, 6, 21), 0u);
  ASSERT_EQ(KiTimeDateSetTime(when, 10, 0, 0, 2), 0u);
  ASSERT_NE(b.Light("Sun", "sun", {B::Bits("mode", 3), B::Float("latitude", 48.85f), B::Float("longitude", 2.35f),
                                   {"time", kv_cell_pointer(KI_TYPE_GENERIC_PTR, when)},
                                   B::Triple("north", KI_TYPE_VECTOR, {0, 0, -1}), B::Triple("up", KI_TYPE_VECTOR, {0, 1, 0}),
                                   B::Shadows(true)}),
            nullptr);
  ASSERT_FALSE(KI_FAILED(b.Finish({0, 0, 0}, {0, 0, 5}, {0, 0, 0}, 8, 6))) << f.step;
  for (KtNat32 version : {KtNat32(KI_IOMGR_DEFAULT_WRITE_VERSION), 0x6050300u}) {
    SCOPED_TRACE(std::to_string(version));
    KtData written = kv_cell_enum(version);
    ASSERT_EQ(KiControlSet(KI_CONTROL_IOMGR_WRITE_VERSION, &written), 0u);
    ASSERT_EQ(KiSessionSaveToKGA(b.session(), path.c_str()), 0u);
    written = kv_cell_enum(KI_IOMGR_DEFAULT_WRITE_VERSION);
    ASSERT_EQ(KiControlSet(KI_CONTROL_IOMGR_WRITE_VERSION, &written), 0u);
    KtEntity back = nullptr;
    _KtEntity *sun = ReadBack(path, "Sun", kSun, &back);
    ASSERT_NE(sun, nullptr);
    KtData cell{};
    EXPECT_EQ(Read(sun, kSunPositionMode, &cell), VL_OK);
    ASSERT_EQ(cell.value.array.count, 2u);  // by place and time, lit from the sky
    EXPECT_EQ(static_cast<const uint16_t *>(cell.value.array.data)[0], kSunByLocationTime);
    EXPECT_EQ(Read(sun, kSunLatitude, &cell), VL_OK);
    EXPECT_EQ(cell.value.f32, 48.85f);
    EXPECT_EQ(Read(sun, kSunLongitude, &cell), VL_OK);
    EXPECT_EQ(cell.value.f32, 2.35f);
    EXPECT_EQ(Read(sun, kSunNorth, &cell), VL_OK);
    EXPECT_EQ(cell.value.f[2], -1.0f);
    EXPECT_EQ(Read(sun, kSunUp, &cell), VL_OK);
    EXPECT_EQ(cell.value.f[1], 1.0f);
    EXPECT_EQ(Read(sun, kSunShadows, &cell), VL_OK);
    EXPECT_EQ(cell.value.boolean, 1u);
    EXPECT_EQ(Read(sun, kSunDateTime, &cell), VL_OK);
    KtInt32 y = 0, m = 0, d = 0;
    ASSERT_NE(cell.value.ptr, nullptr);
    EXPECT_EQ(KiTimeDateGetDate(static_cast<const KtTimeDate *>(cell.value.ptr), &y, &m, &d), 0u);
    EXPECT_EQ(y * 10000 + m * 100 + d, 20240621);
    EXPECT_EQ(KiEntityDestroy(back), 0u);
  }
  b.Destroy();
  std::remove(path.c_str());
}

// A sky stored while the engine ran its first release's shaders, whose
// "type" was the model's name (a string) and which had one "min lod",
// reads back through the file reader and the sky's adaptor at today's
// numbers: the model's code at "type" (6850), the one lod in both lods.
TEST_F(LightTest, AFirstReleaseSkyReadsBackAtTodaysNumbers) {
  using B = velum_example::SessionBuilder;
  constexpr KtNat32 kSkyType = 6850, kSkyMinLod = 620, kSkyMaxLod = 7885;
  const std::string path = ::testing::TempDir() + "velum_first_sky_" + std::to_string(::getpid()) + ".kga";
  KtData engine{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_SHADERDB_ENGINE_VERSION, &engine), 0u);
  KtData first = kv_cell_enum(0x5060300u);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADERDB_ENGINE_VERSION, &first), 0u);
  velum_example::Failure f;
  B b("first release sky", f);
  EXPECT_NE(b.Light("Sky", "sky", {{"type", kv_cell_string("IESNA clear")}, B::Float("min lod", 0.4f)}), nullptr);
  const KtStatus finished = b.Finish({0, 0, 0}, {0, 0, 5}, {0, 0, 0}, 8, 6);
  const KtStatus saved = KI_FAILED(finished) ? finished : KiSessionSaveToKGA(b.session(), path.c_str());
  b.Destroy();
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADERDB_ENGINE_VERSION, &engine), 0u);
  ASSERT_FALSE(KI_FAILED(finished)) << f.step;
  ASSERT_EQ(saved, 0u);
  KtEntity back = nullptr;
  _KtEntity *sky = ReadBack(path, "Sky", kSky, &back);
  ASSERT_NE(sky, nullptr);
  KtData cell{};
  ASSERT_EQ(Read(sky, kSkyType, &cell), VL_OK);
  KvShaderTableEntryInfo value{};  // read back as the value's entry
  ASSERT_EQ(kv_sn_shade_get_entry_info(cell.value.n32, &value), 0u);
  EXPECT_EQ(value.value, 6u);
  EXPECT_STREQ(kv_sn_shade_get_name(cell.value.n32), "IESNA clear");
  EXPECT_EQ(Read(sky, kSkyMinLod, &cell), VL_OK);
  EXPECT_EQ(cell.value.f32, 0.4f);
  EXPECT_EQ(Read(sky, kSkyMaxLod, &cell), VL_OK);
  EXPECT_EQ(cell.value.f32, 0.4f);
  EXPECT_EQ(KiEntityDestroy(back), 0u);
  std::remove(path.c_str());
}

TEST_F(LightTest, QualityMapsToResolutionAndLevel) {
  LightImpl *light = Make("spot");
  ASSERT_NE(light, nullptr);
  const struct {
    unsigned quality;
    KtInt32 resolution, level;
  } cases[] = {{0, 128, 6}, {50, 2112, 9}, {100, 4096, 12}, {1000, 4096, 12}};
  for (const auto &c : cases) {
    EXPECT_EQ(light->SetQuality(c.quality), VL_OK) << c.quality;
    EXPECT_EQ(ByName(light, "shadow resolution").value.i32, c.resolution) << c.quality;
    EXPECT_EQ(ByName(light, "shadow quality").value.i32, c.level) << c.quality;
  }
  delete light;
}

TEST_F(LightTest, LightsWithoutTheArgumentAndEmptyObjects) {
  LightImpl empty(nullptr);
  float f[3] = {};
  EXPECT_EQ(empty.GetIntensity(), -1.0f);
  EXPECT_EQ(empty.SetColour(f), VL_INVALID);
  EXPECT_EQ(empty.SetQuality(50), VL_INVALID);
  EXPECT_EQ(empty.GetFallOff(), Light::kNoFallOff);
  LightImpl *ambient = Make("ambient");
  if (ambient) {
    EXPECT_EQ(ambient->SetIntensity(0.5f), VL_OK);
    EXPECT_EQ(ByName(ambient, "intensity").value.f32, 0.5f);
    EXPECT_EQ(ambient->SetLocation(f), VL_INVALID);
    EXPECT_EQ(ambient->SetShadows(1, 1), VL_INVALID);
    EXPECT_EQ(ambient->GetShadows(nullptr), 0);
    delete ambient;
  }
  // The light material is a reference only.
  LightImpl *spot = Make("spot");
  ASSERT_NE(spot, nullptr);
  velum::Material *m = velum::Material::Copy(nullptr);
  EXPECT_EQ(spot->SetLightMaterial(m), VL_OK);
  EXPECT_EQ(spot->GetLightMaterial(), m);
  delete spot;
  EXPECT_TRUE(m->IsValid());
  delete m;
}

}  // namespace
}  // namespace velum_test
