// The natural light studio on a real light studio holding a "sun" light
// named "Sun" and point lights: the sun placed by altitude and azimuth and
// by place and time (the positions the light then computes checked against
// PyEphem's, tests/shaders/amber/sun_position_cases.py), the real-time copy
// tuned and following, the remembered intensity and the sky-light walk.
#include <gtest/gtest.h>

#include <cmath>

#include "ki/clock.h"
#include "ki/entity.h"
#include "ki/entity_search.h"
#include "ki/entity_variables.h"
#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "support/vl_fixture.h"
#include "system/kit/cells.h"
#include "velum/vl_light.h"
#include "velum/vl_natural_light_studio.h"
#include "vl/internal/shader_args.h"
#include "vl/internal/shader_table_ids.h"

namespace velum_test {
namespace {

using namespace velum;
using namespace velum::st;

// Places a sun by angle and by place and time, and checks that the studio passes each setting on
// both to its own sun and to a real-time copy. The table rows fill this struct by position, so its
// field order must match the included file. The tests build a studio entity, wrap it in the class,
// copy the entity and hand the copy over as the real-time studio; from then on both suns are read
// directly from their shader arguments. A computed position can only be read after the light's
// working shader has been reset.
struct EphemCase {
  double latitude, longitude;
  int year, month, day, hour, minute, second, zone;
  double altitude, azimuth;
};
const EphemCase kEphem[] = {
#include "shaders/amber/sun_position_cases.inc"
};

class NaturalLightStudioTest : public SessionLayerTest {
 protected:
  // The check is not a fatal one because gtest's ASSERT macros need a function returning void;
  // Place and Settle return nothing and can use them.
  static _KtEntity *NewLight(const char *name, const char *shader) {
    _KtEntity *e = KiEntityCreateLight(name, KiShaderCreate(KI_SHADER_CLASS_LIGHT, shader));
    EXPECT_NE(e, nullptr) << name;
    return e;
  }
  // A studio of a sun (unless `sun` is false) and `sky` point lights.
  static _KtEntity *Studio(bool sun, int sky) {
    // There are three sky names, so sky may be 3 at most. The sun goes in after the sky lights.
    _KtEntity *studio = KiEntityCreateLightStudio("daylight", KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "light studio"));
    EXPECT_NE(studio, nullptr);
    const char *names[] = {"Sky 1", "Sky 2", "Sky 3"};
    for (int i = 0; i < sky; ++i) Place(studio, NewLight(names[i], "point"));
    if (sun) Place(studio, NewLight("Sun", "sun"));
    return studio;
  }
  static void Place(_KtEntity *parent, _KtEntity *child) {
    ASSERT_EQ(KiEntitySetEntity(parent, child, nullptr, KI_ENTITY_MOVE_TAKE_OUT | KI_ENTITY_MOVE_ADD), 0u);
  }
  // A failed read is reported with the argument's number, and the test goes on with the cell,
  // which starts out as zero.
  static KtData Get(_KtEntity *e, KtNat32 argument) {
    KtData cell{};
    EXPECT_EQ(Read(e, argument, &cell), 0u) << argument;
    return cell;
  }
  static float Float(_KtEntity *e, KtNat32 argument) { return Get(e, argument).value.f32; }
  // The light's own computation of its placement.
  static void Settle(_KtEntity *light) {
    KtData cell{};
    ASSERT_EQ(KiEntityGetVariable(light, KI_ENTITY_VAR_WORKING_SHADER, &cell), 0u);
    // Resetting the working shader makes the light work out altitude and azimuth from its place
    // and time; the tests read them only after this.
    ASSERT_FALSE(KI_FAILED(KiShaderReset(static_cast<KtShader>(cell.value.ptr))));
  }
  // The shorter way round the circle, from 0 to 180: for 359.8 and 0.1 the plain difference is
  // 359.7, which becomes 0.3.
  static double AngleBetween(double a, double b) {
    const double d = std::fmod(std::fabs(a - b), 360.0);
    return d > 180 ? 360 - d : d;
  }
};

TEST_F(NaturalLightStudioTest, BothSunsArePlacedByAngleAndByPlaceAndTime) {
  NaturalLightStudioImpl studio(Studio(true, 2));
  ASSERT_NE(studio.GetSunLight(), nullptr);
  _KtEntity *sun = studio.GetSunLight()->GetEntity();
  ASSERT_NE(sun, nullptr);
  // Set before the entity is copied, so that the copy starts with 3 and the 0.5 read below shows
  // that the studio retuned it.
  ASSERT_EQ(studio.SetSunIntensity(3), 0u);

  // The view's real-time copy: intensity 0.5 in units 0, shadows as the view has them.
  _KtEntity *copy = KiEntityCopy(studio.GetEntity(), nullptr);
  ASSERT_NE(copy, nullptr);
  studio.SetRealTimeSunStudio(copy, 1);
  _KtEntity *fast = studio.GetRealTimeSun();
  ASSERT_NE(fast, nullptr);
  EXPECT_NE(fast, sun);
  EXPECT_FLOAT_EQ(Float(fast, kSunIntensity), 0.5f);
  EXPECT_EQ(EnumValue(Get(fast, kSunIntensityUnits)), 0u);
  EXPECT_EQ(Get(fast, kSunShadows).value.boolean, 1);
  EXPECT_FLOAT_EQ(Float(sun, kSunIntensity), 3.0f) << "the sun itself keeps its intensity";
  float remembered = 0;
  // The studio answers with the intensity set for the sun, 3, not with the 0.5 of the real-time
  // copy.
  EXPECT_EQ(studio.GetSunIntensity(&remembered), 0u);
  EXPECT_FLOAT_EQ(remembered, 3.0f);
  EXPECT_EQ(studio.SetRealTimeSunShadows(0), 0u);
  EXPECT_EQ(Get(fast, kSunShadows).value.boolean, 0);

  ASSERT_EQ(studio.SetAltitudeAzimuth(30, 120), 0u);
  for (_KtEntity *light : {sun, fast}) {
    EXPECT_FLOAT_EQ(Float(light, kSunAltitude), 30.0f);
    EXPECT_FLOAT_EQ(Float(light, kSunAzimuth), 120.0f);
    // Bit 0 of the mode tells the two placements apart: clear for angles, set for place and time.
    // The other bits are masked off and not checked.
    EXPECT_EQ(Get(light, kSunPositionMode).value.n32 & 0x1u, 0u) << "placed by angle";
  }
  float altitude = 0, azimuth = 0;
  EXPECT_EQ(studio.GetAltitudeAzimuth(&altitude, &azimuth), 0u);
  EXPECT_FLOAT_EQ(altitude, 30.0f);
  EXPECT_FLOAT_EQ(azimuth, 120.0f);

  // Six places and dates: the position each sun computes is PyEphem's.
  int compared = 0;
  for (const EphemCase &c : kEphem) {
    if (compared == 6) break;
    // Near the zenith or the nadir a small error in position is a large one in azimuth: at
    // altitude 80 it grows by 1 / cos 80, nearly six times, which the half degree allowed below
    // could not take. Close to the poles azimuth loses its meaning in a similar way. Skipped rows
    // do not count towards the six.
    if (std::fabs(c.latitude) > 89 || c.altitude > 80 || c.altitude < -80) continue;
    ++compared;
    SCOPED_TRACE(testing::Message() << c.latitude << ", " << c.longitude << " " << c.year << "-" << c.month);
    ASSERT_EQ(studio.SetLocationTime(c.year, c.month, c.day, c.hour, c.minute, c.second, c.zone,
                                     float(c.latitude), float(c.longitude), 0),
              0u);
    for (_KtEntity *light : {sun, fast}) {
      EXPECT_EQ(Get(light, kSunPositionMode).value.n32 & 0x1u, 1u) << "placed by time";
      EXPECT_FLOAT_EQ(Float(light, kSunLatitude), float(c.latitude));
      auto *when = static_cast<const KtTimeDate *>(Get(light, kSunDateTime).value.ptr);
      ASSERT_NE(when, nullptr);
      // The zone starts at 99 so that one left unwritten cannot pass for zone 0.
      KtInt32 y = 0, m = 0, d = 0, h = 0, mi = 0, s = 0, z = 99;
      ASSERT_EQ(KiTimeDateGetDate(when, &y, &m, &d), 0u);
      ASSERT_EQ(KiTimeDateGetTime(when, &h, &mi, &s, &z), 0u);
      // Date and time are each folded into one number, so that one comparison covers three fields:
      // 2010-06-21 becomes 20100621, and 12:00:00 becomes 43200 seconds.
      EXPECT_EQ(y * 10000 + m * 100 + d, c.year * 10000 + c.month * 100 + c.day);
      EXPECT_EQ(h * 3600 + mi * 60 + s, c.hour * 3600 + c.minute * 60 + c.second);
      EXPECT_EQ(z, c.zone);
      Settle(light);
      EXPECT_NEAR(Float(light, kSunAltitude), c.altitude, 0.5);
      // Azimuths are compared round the circle, as 359.9 and 0.1 are only 0.2 apart.
      EXPECT_LT(AngleBetween(Float(light, kSunAzimuth), c.azimuth), 0.5);
    }
    EXPECT_NE(Get(sun, kSunDateTime).value.ptr, Get(fast, kSunDateTime).value.ptr) << "each sun its own record";
  }
  // Fails when the table has fewer than six usable rows, which would otherwise pass unnoticed.
  EXPECT_EQ(compared, 6);

  // The north angle turns the default north (0, 1, 0) about up (0, 0, 1).
  ASSERT_EQ(studio.SetLocationTime(2010, 6, 21, 12, 0, 0, 1, 51.5f, -0.1f, 90), 0u);
  for (_KtEntity *light : {sun, fast}) {
    const KtData north = Get(light, kSunNorth);
    EXPECT_NEAR(north.value.f[0], -1, 1e-6);
    EXPECT_NEAR(north.value.f[1], 0, 1e-6);
    EXPECT_NEAR(north.value.f[2], 0, 1e-6);
  }

  // A second copy replaces the first, which the studio destroys.
  _KtEntity *second = KiEntityCopy(studio.GetEntity(), nullptr);
  ASSERT_NE(second, nullptr);
  studio.SetRealTimeSunStudio(second, 0);
  // The old sun's address is only compared here, not read through, since its entity is gone.
  EXPECT_NE(studio.GetRealTimeSun(), fast);
  EXPECT_EQ(Get(studio.GetRealTimeSun(), kSunShadows).value.boolean, 0);
}

TEST_F(NaturalLightStudioTest, ADarkRealTimeSunCastsNoShadows) {
  NaturalLightStudioImpl studio(Studio(true, 0));
  ASSERT_EQ(studio.SetSunIntensity(0), 0u);
  // Shadows are asked for, but the intensity of 0 set beforehand wins: the copy stays without
  // shadows and gets 0 instead of the usual 0.5.
  studio.SetRealTimeSunStudio(KiEntityCopy(studio.GetEntity(), nullptr), 1);
  _KtEntity *fast = studio.GetRealTimeSun();
  ASSERT_NE(fast, nullptr);
  EXPECT_EQ(Get(fast, kSunShadows).value.boolean, 0);
  EXPECT_FLOAT_EQ(Float(fast, kSunIntensity), 0.0f);
  // The call reports success although the shadows stay off, so its result does not tell whether
  // they are on.
  EXPECT_EQ(studio.SetRealTimeSunShadows(1), 0u);
  EXPECT_EQ(Get(fast, kSunShadows).value.boolean, 0);
  // Passing null takes the real-time sun away; setting its shadows afterwards still succeeds and
  // changes nothing.
  studio.SetRealTimeSunStudio(nullptr, 1);
  EXPECT_EQ(studio.GetRealTimeSun(), nullptr);
  EXPECT_EQ(studio.SetRealTimeSunShadows(1), 0u);
}

TEST_F(NaturalLightStudioTest, WithoutASunEveryLightIsASkyLight) {
  NaturalLightStudioImpl studio(Studio(false, 3));
  EXPECT_EQ(studio.SetAltitudeAzimuth(30, 120), VL_INVALID);
  EXPECT_EQ(studio.SetLocationTime(2010, 6, 21, 12, 0, 0, 1, 51.5f, -0.1f, 0), VL_INVALID);
  float intensity = 0;
  EXPECT_EQ(studio.GetSunIntensity(&intensity), 0u);
  // Without a sun, and before any intensity has been set, the studio answers 1.
  EXPECT_FLOAT_EQ(intensity, 1.0f);
  EXPECT_EQ(studio.SetSunIntensity(2.5f), VL_INVALID);
  EXPECT_EQ(studio.GetSunIntensity(&intensity), 0u);
  EXPECT_FLOAT_EQ(intensity, 2.5f) << "remembered all the same";
  // GetSunLight gives a wrapper even when there is no sun; the missing sun shows as a null entity
  // inside it.
  EXPECT_EQ(studio.GetSunLight()->GetEntity(), nullptr);

  NaturalLightStudioImpl::LightIterator *walk = studio.GetSkyLightIterator();
  ASSERT_NE(walk, nullptr);
  EXPECT_EQ(walk->GetNext(), nullptr) << "before GetFirst";
  std::vector<_KtEntity *> seen;
  for (Light *light = walk->GetFirst(); light; light = walk->GetNext()) {
    EXPECT_FALSE(walk->IsEnd());
    seen.push_back(light->GetEntity());
  }
  EXPECT_TRUE(walk->IsEnd());
  delete walk;
  KtEntityRef children = nullptr;
  // The call returns the number of children, 3, and fills a linked list that the caller must
  // destroy. The entities are copied out first and are not destroyed with it.
  ASSERT_EQ(KiEntityGetChildren(studio.GetEntity(), nullptr, 0, &children), 3);
  std::vector<_KtEntity *> listed;
  for (KtEntityRef n = children; n; n = n->next) listed.push_back(n->entity);
  KiEntityRefDestroy(children);
  // Equal vectors mean the same lights in the same order as the studio's children, with none left
  // out or repeated.
  EXPECT_EQ(seen, listed);

  NaturalLightStudioImpl none(nullptr);
  // A wrapper without a studio refuses even the intensity, unlike a studio that merely lacks a
  // sun.
  EXPECT_EQ(none.GetSunIntensity(&intensity), VL_INVALID);
  EXPECT_EQ(none.GetAltitudeAzimuth(&intensity, &intensity), VL_INVALID);
  NaturalLightStudioImpl::LightIterator *empty = none.GetSkyLightIterator();
  // The iterator exists even without a studio, so callers need no null test before GetFirst, but
  // they still have to delete it.
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->GetFirst(), nullptr);
  EXPECT_TRUE(empty->IsEnd());
  delete empty;
}

}  // namespace
}  // namespace velum_test
