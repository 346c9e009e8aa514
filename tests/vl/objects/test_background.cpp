// Backgrounds through the velum classes on real background entities: a
// "ray cube" whose four slots hold the engine's own background shaders, the
// environment background on an "auto" environment (the primary argument
// set) or an "angular map" (the alternative one).
// Every write is read back by argument number straight from the slot's
// shader entity, so a wrong number, slot rule or argument set shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/entity.h"
#include "ki/geometry.h"
#include "ki/geometry_ids.h"
#include "ki/session.h"
#include "ki/sesman_ids.h"
#include "ki/image.h"
#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "ki/sesman.h"
#include "support/engine_install.h"
#include "support/shader_table_start.h"
#include "system/kit/cells.h"
#include "velum/vl_background.h"
#include "velum/vl_image.h"
#include "velum/vl_session.h"
#include "vl/internal/shader_args.h"
#include "vl/internal/shader_table_ids.h"
#include "vl/internal/vl_text.h"

namespace velum_test {
namespace {

using namespace velum;
using namespace velum::st;

class BackgroundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(KiSystemInitialise(), 0u);
    ASSERT_EQ(InstallEngineModulesExcept(std::vector<KtNat32>{}), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
    ASSERT_EQ(KiSessionManagerInitialise(ShaderTableStart(0x40)), 0u);
  }
  void TearDown() override {
    for (KtShader s : parts_) KiShaderDestroy(s);
    vl_text::SetCharType(vl_text::kNarrow);
    EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
  }

  KtShader Part(KtNat32 shaderClass, const char *name) {
    KtShader s = KiShaderCreate(shaderClass, name);
    EXPECT_NE(s, nullptr) << name;
    if (s) parts_.push_back(s);
    return s;
  }
  void SetSub(KtShader parent, const char *argument, KtShader sub, KtNat32 type = KI_TYPE_SHADER) {
    const KtData cell = kv_cell_pointer(type, sub);
    EXPECT_EQ(KiShaderSetArg(parent, argument, &cell), 0u) << argument;
  }
  // An environment background on an environment of the primary or the alternative set.
  KtShader Environment(bool alternative) {
    KtShader background = Part(KI_SHADER_CLASS_BACKGROUND, "environment");
    KtShader environment = Part(KI_SHADER_CLASS_INTERFACE, alternative ? "angular map" : "auto");
    if (background && environment) {
      SetSub(background, "environment", environment, KI_TYPE_INTERFACE);
      held_[background] = environment;
    }
    return background;
  }
  // A shader handed to an entity is the entity's, with the shaders it holds.
  void HandOver(KtShader s) {
    parts_.erase(std::remove(parts_.begin(), parts_.end(), s), parts_.end());
    if (auto held = held_.find(s); held != held_.end()) {
      KtShader inner = held->second;
      held_.erase(held);
      HandOver(inner);
    }
  }
  KtShader Back(const char *name) { return Part(KI_SHADER_CLASS_BACKGROUND, name); }
  // A background entity whose slots 407, 1066, 408, 1067 hold the shaders (null: empty).
  _KtEntity *Slots(KtShader main, KtShader reflection = nullptr, KtShader further = nullptr,
                   KtShader refraction = nullptr) {
    KtShader cube = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "ray cube");
    EXPECT_NE(cube, nullptr);
    const std::pair<const char *, KtShader> slots[] = {{"primary shader", main},
                                                        {"reflected shader", reflection},
                                                        {"secondary shader", further},
                                                        {"refracted shader", refraction}};
    for (auto [argument, shader] : slots)
      if (shader) SetSub(cube, argument, shader);
    _KtEntity *e = KiEntityCreateBackground("background", cube);
    for (auto [argument, shader] : slots)
      if (shader && e) HandOver(shader);
    EXPECT_NE(e, nullptr);
    return e;
  }
  // The shader entity of one slot and, when asked, its environment.
  static _KtEntity *Slot(Background &b, int slot, bool environment = false) {
    _KtEntity *slots[4];
    b._GetShaderData(slots);
    if (!environment || !slots[slot]) return slots[slot];
    KtData cell{};
    if (Read(slots[slot], kEnvironmentInterface, &cell) != VL_OK) return nullptr;
    return static_cast<_KtEntity *>(cell.value.ptr);
  }
  static KtData Get(_KtEntity *e, KtNat32 argument) {
    KtData cell{};
    EXPECT_EQ(Read(e, argument, &cell), VL_OK) << argument;
    return cell;
  }
  static std::string Text(void *text) { return text ? static_cast<const char *>(text) : "<null>"; }

  std::vector<KtShader> parts_;
  std::map<KtShader, KtShader> held_;  // a shader and the sub-shader it holds
};

TEST_F(BackgroundTest, TheTypeComesFromTheMainSlotsShader) {
  const struct {
    const char *shader;
    int type;
  } kinds[] = {{"image", 0}, {"environment", 1}, {"graduated", 2}, {"horizon", 3},
               {"plain", 4}, {"graduated three colour", 5}, {"none", 6}, {"two planes", 6}};
  for (const auto &k : kinds) {
    SCOPED_TRACE(k.shader);
    // Only the main slot counts: a plain background elsewhere changes nothing.
    BackgroundImpl b(Slots(Back(k.shader), Back("plain")));
    EXPECT_EQ(b.GetType(), k.type);
  }
  BackgroundImpl empty(Slots(nullptr, Back("plain")));
  EXPECT_EQ(empty.GetType(), 6);
  BackgroundImpl direct(KiEntityCreateBackground("plain", KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "plain")));
  EXPECT_EQ(direct.GetType(), 6) << "a background without slots";
  BackgroundImpl none(nullptr);
  EXPECT_EQ(none.GetType(), 6);

  // The kind classes answer their constant whatever the entity holds.
  PlainBackgroundImpl plain(nullptr);
  GraduatedBackgroundImpl graduated(nullptr);
  HorizonBackgroundImpl horizon(nullptr);
  ImageBackgroundImpl image(nullptr);
  Image3DBackgroundImpl image3d(nullptr);
  ImageReflectionImpl reflection(nullptr);
  const int types[] = {plain.GetType(), graduated.GetType(), horizon.GetType(),
                       image.GetType(), image3d.GetType(),   reflection.GetType()};
  const int expected[] = {4, 2, 3, 0, 1, 1};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(types[i], expected[i]) << i;
}

TEST_F(BackgroundTest, TheSlotReadFillsTheFourSlotsInOrder) {
  KtShader a = Back("plain"), b = Back("graduated"), c = Back("horizon");
  BackgroundImpl bg(Slots(a, nullptr, b, c));
  _KtEntity *slots[4] = {};
  EXPECT_EQ(bg._GetShaderData(slots), 0u);
  const KtNat32 expected[] = {kPlainBackground, 0, kGraduatedBackground, kHorizonBackground};
  for (int i = 0; i < 4; ++i) {
    KtNat32 index = 0;
    if (expected[i]) {
      EXPECT_EQ(ReadIndex(slots[i], &index), VL_OK);
    }
    EXPECT_EQ(index, expected[i]) << "slot " << i;
  }
  EXPECT_EQ(slots[1], nullptr);
  EXPECT_EQ(bg._GetShaderData(nullptr), VL_INVALID);
  BackgroundImpl none(nullptr);
  slots[0] = slots[2];
  EXPECT_EQ(none._GetShaderData(slots), VL_INVALID);
  EXPECT_EQ(slots[0], nullptr) << "entries are cleared first";
}

// Matching slots get the colours; the main slot answers them.
TEST_F(BackgroundTest, ColourKindsWriteTheirMatchingSlotsAndReadTheMainOne) {
  GraduatedBackgroundImpl graduated(Slots(Back("graduated"), Back("graduated"), Back("plain")));
  float top[3] = {0.9f, 0.8f, 0.7f}, bottom[3] = {0.1f, 0.2f, 0.3f};
  EXPECT_EQ(graduated.SetColours(top, bottom), 0u);
  for (int slot : {0, 1}) {
    const KtData t = Get(Slot(graduated, slot), kGraduatedTop), b = Get(Slot(graduated, slot), kGraduatedBottom);
    EXPECT_FLOAT_EQ(t.value.f[0], 0.9f) << slot;
    EXPECT_FLOAT_EQ(b.value.f[2], 0.3f) << slot;
  }
  float plainColour[3] = {0.5f, 0.5f, 0.5f};
  PlainBackgroundImpl plain(Slots(Back("plain"), Back("graduated"), Back("plain")));
  EXPECT_EQ(plain.SetColour(plainColour), 0u) << "the graduated slot is not a plain one and is passed over";
  float read[3] = {};
  EXPECT_EQ(plain.GetColour(read), 0u);
  EXPECT_FLOAT_EQ(read[1], 0.5f);
  EXPECT_FLOAT_EQ(Get(Slot(plain, 2), kPlainBackgroundColour).value.f[0], 0.5f);

  // The getters answer the main slot's colours, not another's.
  float other[3] = {0, 0, 1};
  const KtData blue = Colour(other);
  ASSERT_EQ(Write(Slot(graduated, 1), kGraduatedTop, blue), 0u);
  float gotTop[3] = {}, gotBottom[3] = {};
  EXPECT_EQ(graduated.GetColours(gotTop, gotBottom), 0u);
  EXPECT_FLOAT_EQ(gotTop[0], 0.9f);
  EXPECT_FLOAT_EQ(gotBottom[1], 0.2f);

  HorizonBackgroundImpl horizon(Slots(Back("horizon"), Environment(false)));
  float sky[3] = {0, 0, 1}, hs[3] = {0.5f, 0.5f, 1}, hg[3] = {0.4f, 0.3f, 0.2f}, ground[3] = {0.2f, 0.1f, 0};
  EXPECT_EQ(horizon.SetColours(sky, hs, hg, ground), 0u);
  EXPECT_NE(horizon.SetBlend(0.25f), 0u) << "the environment slot lacks the blend";
  EXPECT_FLOAT_EQ(Get(Slot(horizon, 0), kHorizonBlend).value.f32, 0.25f);
  float up[3] = {0, 1, 0};
  EXPECT_NE(horizon.SetUp(up), 0u);
  EXPECT_FLOAT_EQ(Get(Slot(horizon, 0), kHorizonUp).value.f[1], 1.0f);
  float out[4][3] = {};
  EXPECT_EQ(horizon.GetColours(out[0], out[1], out[2], out[3]), 0u);
  EXPECT_FLOAT_EQ(out[1][0], 0.5f);
  EXPECT_FLOAT_EQ(out[2][1], 0.3f);
  EXPECT_FLOAT_EQ(out[3][0], 0.2f);

  // An empty main slot answers 0 with nothing read.
  PlainBackgroundImpl emptyMain(Slots(nullptr, Back("plain")));
  float keep[3] = {7, 7, 7};
  EXPECT_EQ(emptyMain.GetColour(keep), 0u);
  EXPECT_EQ(keep[0], 7.0f);
}

// The three-colour kind writes every filled slot, whatever its shader, and
// reads the main one; a slot without the arguments adds its refusal.
TEST_F(BackgroundTest, ThreeColourGraduationWritesEveryFilledSlot) {
  ThreeGraduatedBackgroundImpl three(
      Slots(Back("graduated three colour"), nullptr, Back("graduated three colour"), Back("plain")));
  EXPECT_EQ(three.GetType(), 5);
  float top[3] = {0.9f, 0.8f, 0.7f}, middle[3] = {0.5f, 0.4f, 0.3f}, bottom[3] = {0.1f, 0.2f, 0.3f};
  EXPECT_NE(three.SetColours(top, middle, bottom), 0u) << "the plain slot refuses the colours";
  for (int slot : {0, 2}) {
    SCOPED_TRACE(slot);
    // Found by name under the slot's own shader, not by the class's numbers.
    const auto arg = [&](const char *name) {
      KtNat32 index = 0;
      EXPECT_EQ(ReadIndex(Slot(three, slot), &index), VL_OK);
      return Get(Slot(three, slot), kv_sn_string_index_get_sub_index(index, name));
    };
    EXPECT_FLOAT_EQ(arg("top colour").value.f[0], 0.9f);
    EXPECT_FLOAT_EQ(arg("middle colour").value.f[1], 0.4f);
    EXPECT_FLOAT_EQ(arg("bottom colour").value.f[2], 0.3f);
  }
  float got[3][3] = {};
  EXPECT_EQ(three.GetColours(got[0], got[1], got[2]), 0u);
  EXPECT_FLOAT_EQ(got[0][1], 0.8f);
  EXPECT_FLOAT_EQ(got[1][2], 0.3f);
  EXPECT_FLOAT_EQ(got[2][0], 0.1f);

  ThreeGraduatedBackgroundImpl emptyMain(Slots(nullptr, Back("graduated three colour")));
  float keep[3] = {7, 7, 7};
  EXPECT_EQ(emptyMain.GetColours(keep, keep, keep), 0u);
  EXPECT_EQ(keep[0], 7.0f);
  ThreeGraduatedBackgroundImpl none(nullptr);
  EXPECT_EQ(none.SetColours(top, middle, bottom), VL_INVALID);
  EXPECT_EQ(none.GetColours(got[0], got[1], got[2]), VL_INVALID);
}

// The image shader takes no rotation, aspect or offsets: the table names
// them, the shader refuses them, and the reads answer their neutral values.
TEST_F(BackgroundTest, PlacementTheImageShaderLacksIsRefused) {
  ImageBackgroundImpl image(Slots(Back("image"), nullptr, nullptr, Back("image")));
  EXPECT_TRUE(KI_FAILED(image.SetRotation(ImageBackground::kRotate90)));
  EXPECT_TRUE(KI_FAILED(image.SetAspectMode(ImageBackground::AspectModeType(3))));
  EXPECT_TRUE(KI_FAILED(image.SetXOffset(0.25f)));
  EXPECT_TRUE(KI_FAILED(image.SetYOffset(-0.5f)));
  EXPECT_EQ(image.GetRotation(), ImageBackground::kRotate0);
  EXPECT_EQ(image.GetAspectMode(), ImageBackground::kAspectNone);
  EXPECT_EQ(image.GetXOffset(), 0.0f);
  EXPECT_EQ(image.GetYOffset(), 0.0f);

  ImageBackgroundImpl none(nullptr);
  EXPECT_EQ(none.SetRotation(ImageBackground::kRotate90), VL_INVALID);
  EXPECT_EQ(none.GetRotation(), ImageBackground::kRotate0);
  EXPECT_EQ(none.GetXOffset(), 0.0f);
}

TEST_F(BackgroundTest, ImageBackgroundsNameAndHandOutTheirImages) {
  ImageBackgroundImpl image(Slots(nullptr, Back("image"), nullptr, Back("image")));
  char name[] = "backdrop.png";
  EXPECT_EQ(image.SetImage(static_cast<void *>(name)), 0u);
  EXPECT_EQ(Text(image.GetImageName()), "backdrop.png") << "slot 1067 answers for an empty main slot";
  EXPECT_EQ(Text(const_cast<char *>(Get(Slot(image, 1), kImageBackgroundFileName).value.str)), "")
      << "the reflection slot is no image slot";

  // The image handed out holds its own reference: deleting it leaves the
  // shader's image alive.
  ImageBackgroundImpl shown(Slots(Back("image")));
  Image picture;
  ASSERT_EQ(picture.CreateImage(4, 2, 24), 0u);
  EXPECT_EQ(shown.SetImage(&picture), 0u);
  EXPECT_EQ(shown.SetImage(static_cast<Image *>(nullptr)), VL_INVALID);
  KtImage *held = static_cast<KtImage *>(Get(Slot(shown, 0), kImageBackgroundImage).value.ptr);
  ASSERT_EQ(held, picture.GetImage());
  for (int round = 0; round < 2; ++round) {
    Image *got = shown.GetImage();
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->GetImageWidth(), 4u);
    EXPECT_EQ(got->GetImageHeight(), 2u);
    delete got;
    EXPECT_TRUE(KvImageIsKnown(held)) << "the background's image was released";
    EXPECT_EQ(Get(Slot(shown, 0), kImageBackgroundImage).value.ptr, held);
  }
  ImageBackgroundImpl empty(Slots(nullptr));
  EXPECT_EQ(empty.GetImage(), nullptr);
  EXPECT_EQ(empty.GetImageName(), nullptr);
}

TEST_F(BackgroundTest, EnvironmentsArePlacedFixedOrInfiniteInEitherArgumentSet) {
  BackgroundImpl both(Slots(Environment(false), Environment(false)));
  const float centre[3] = {1, 2, 3};
  EXPECT_EQ(both.SetAsFixed(1, centre, 40.0f), 0u);
  for (int slot : {0, 1}) {
    _KtEntity *env = Slot(both, slot, true);
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(Get(env, kEnvironmentKind.primary).value.n32, kEnvironmentHemisphereEntry) << slot;
    EXPECT_FLOAT_EQ(Get(env, kEnvironmentCentre.primary).value.f[2], 3.0f);
    EXPECT_DOUBLE_EQ(Get(env, kEnvironmentSize.primary).value.f64, 40.0);
  }
  EXPECT_EQ(both.SetFixedHorizonPosition(0.75f), 0u);
  EXPECT_EQ(both.SetFixedSize(12.0f), 0u);
  int hemisphere = 0;
  float c[3] = {}, size = 0, horizon = 0;
  EXPECT_EQ(both.GetFixedData(&hemisphere, c, &size, &horizon), 0u);
  EXPECT_EQ(hemisphere, 1);
  EXPECT_FLOAT_EQ(c[1], 2.0f);
  EXPECT_FLOAT_EQ(size, 12.0f);
  EXPECT_FLOAT_EQ(horizon, 0.75f);
  EXPECT_EQ(both.IsInfinite(), 0);
  EXPECT_EQ(both.SetAsInfinite(), 0u);
  EXPECT_EQ(both.IsInfinite(), 1);
  EXPECT_EQ(Get(Slot(both, 1, true), kEnvironmentKind.primary).value.n32, kEnvironmentInfiniteEntry);
  EXPECT_EQ(both.SetAsFixed(0, centre, 5.0f), 0u);
  EXPECT_EQ(EnumValue(Get(Slot(both, 0, true), kEnvironmentKind.primary)), kEnvironmentFixed);
  EXPECT_EQ(both.GetFixedData(&hemisphere, c, &size, nullptr), VL_INVALID);

  // The alternative set (an angular map): written at its own numbers, the
  // refused primary write stays in the status and the later environment
  // slot is not visited.
  BackgroundImpl mixed(Slots(Environment(true), Environment(false)));
  const KtNat32 before = Get(Slot(mixed, 1, true), kEnvironmentKind.primary).value.n32;
  EXPECT_NE(mixed.SetAsInfinite(), 0u);
  EXPECT_EQ(Get(Slot(mixed, 0, true), kEnvironmentKind.alternative).value.n32, kEnvironmentInfiniteEntry);
  EXPECT_EQ(Get(Slot(mixed, 1, true), kEnvironmentKind.primary).value.n32, before);
  EXPECT_EQ(mixed.IsInfinite(), 1);
  EXPECT_NE(mixed.SetAsFixed(0, centre, 8.0f), 0u);
  EXPECT_EQ(mixed.IsInfinite(), 0);
  _KtEntity *alt = Slot(mixed, 0, true);
  EXPECT_EQ(EnumValue(Get(alt, kEnvironmentKind.alternative)), kEnvironmentFixed);
  EXPECT_FLOAT_EQ(Get(alt, kEnvironmentCentre.alternative).value.f[0], 1.0f);
  EXPECT_DOUBLE_EQ(Get(alt, kEnvironmentSize.alternative).value.f64, 8.0);
  // The angular map has no hemisphere and no horizon: the kind and the
  // horizon are refused, the centre and size still written.
  EXPECT_NE(mixed.SetAsFixed(1, centre, 9.0f), 0u);
  EXPECT_EQ(EnumValue(Get(alt, kEnvironmentKind.alternative)), kEnvironmentFixed);
  EXPECT_DOUBLE_EQ(Get(alt, kEnvironmentSize.alternative).value.f64, 9.0);
  EXPECT_NE(mixed.SetFixedHorizonPosition(0.25f), 0u);
  horizon = -1;
  EXPECT_NE(mixed.GetFixedData(&hemisphere, c, &size, &horizon), 0u) << "the refused probe counts";
  EXPECT_EQ(hemisphere, 0);
  EXPECT_FLOAT_EQ(size, 9.0f);
  EXPECT_FLOAT_EQ(horizon, -1.0f) << "no horizon read";

  // No environment background: nothing to place.
  BackgroundImpl plain(Slots(Back("plain")));
  EXPECT_EQ(plain.SetAsInfinite(), 0u);
  EXPECT_EQ(plain.IsInfinite(), 0);
  BackgroundImpl none(nullptr);
  EXPECT_EQ(none.SetAsFixed(1, centre, 1), VL_INVALID);
  EXPECT_EQ(none.SetFixedSize(1), VL_INVALID);
}

TEST_F(BackgroundTest, ReflectedEnvironmentsAndImage3DBackgroundsKeepToTheirSlots) {
  BackgroundImpl bg(Slots(Environment(false), Environment(false)));
  char sky[] = "sky.hdr";
  EXPECT_EQ(bg.SetReflectedEnvironment(sky, 0.7f), VL_FAIL) << "answers 2 even when both writes took";
  float intensity = 0;
  EXPECT_EQ(Text(bg.GetReflectedEnvironment(&intensity)), "sky.hdr");
  EXPECT_FLOAT_EQ(intensity, 0.7f);
  EXPECT_EQ(Text(const_cast<char *>(Get(Slot(bg, 0, true), kEnvironmentFileName.primary).value.str)), "");
  BackgroundImpl none(nullptr);
  EXPECT_EQ(none.SetReflectedEnvironment(sky, 1), VL_FAIL);
  EXPECT_EQ(none.GetReflectedEnvironment(&intensity), nullptr);

  // Image reflection: the reflection slot alone; image 3D: main and 1067.
  ImageReflectionImpl reflection(Slots(Environment(false), Environment(true), nullptr, Environment(false)));
  char mirror[] = "mirror.hdr", dome[] = "dome.hdr";
  EXPECT_NE(reflection.SetImage(static_cast<void *>(mirror)), 0u) << "the refused primary write";
  EXPECT_EQ(Text(reflection.GetImageName()), "mirror.hdr");
  EXPECT_EQ(Text(const_cast<char *>(Get(Slot(reflection, 1, true), kEnvironmentFileName.alternative).value.str)),
            "mirror.hdr");
  Image3DBackgroundImpl image3d(reflection.GetEntity());
  EXPECT_EQ(image3d.SetImage(static_cast<void *>(dome)), 0u);
  for (int slot : {0, 3})
    EXPECT_EQ(Text(const_cast<char *>(Get(Slot(image3d, slot, true), kEnvironmentFileName.primary).value.str)),
              "dome.hdr");
  EXPECT_EQ(Text(image3d.GetImageName()), "dome.hdr");
  EXPECT_EQ(Text(reflection.GetImageName()), "mirror.hdr") << "the reflection slot kept its image";
  image3d._SetEntity(nullptr);  // the entity is the reflection object's

  // Images: read from the alternative set's own number.
  Image3DBackgroundImpl alternative(Slots(Environment(true)));
  Image picture;
  ASSERT_EQ(picture.CreateImage(3, 5, 24), 0u);
  EXPECT_NE(alternative.SetImage(&picture), 0u) << "the refused primary write";
  EXPECT_EQ(Get(Slot(alternative, 0, true), kEnvironmentImage.alternative).value.ptr, picture.GetImage());
  Image *got = alternative.GetImage();
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->GetImageHeight(), 5u);
  delete got;
  EXPECT_TRUE(KvImageIsKnown(picture.GetImage()));
  EXPECT_EQ(alternative.SetImage(static_cast<Image *>(nullptr)), VL_INVALID);
  EXPECT_EQ(reflection.GetImage(), nullptr) << "no image in the reflection environment";
}

// The hemisphere below a model spanning x 1..3, y -1..0, z 2..6 seen with y
// up: centre (2, -0.5, 4) minus half the y extent and 1 % of the largest
// extent (4) along y, size 6 x 4, times the background's own size and the
// unit scale for the image 3D kind. The model is one triangle across the
// box's corners.
TEST_F(BackgroundTest, TheHemisphereSitsBelowTheModelAlongUp) {
  const KtFloat corners[9] = {1, -1, 2, 3, 0, 2, 3, 0, 6};
  const KtNat32 sizes[1] = {3}, face[3] = {0, 1, 2}, ids[1] = {KI_PROP_VERT_WORLD};
  KtData cell = kv_cell_pointer(KI_TYPE_FLOAT_PTR, corners);
  KtPrimRef model = KiPrimitiveReferenceCreate(KiPrimitiveCreateMesh(1, nullptr, sizes, face, 1, ids, &cell));
  _KtEntity *session = KiEntityCreateSession("s", nullptr);
  ASSERT_NE(session, nullptr);
  ASSERT_EQ(KiEntityAction(session, KI_SESSION_ACTION_TAKE_PRIMITIVES, KtNat32{4}, KtNat32{0}, model), 0u);
  velum::Session s(session);
  const float up[3] = {0, 1, 0};
  BackgroundImpl dome(Slots(Environment(false), Environment(false)));
  ASSERT_EQ(setUpHemiBackplates(&s, up, &dome), 0u);
  int fixed = 0;
  float at[3], size = 0, horizon = 0;
  ASSERT_EQ(dome.GetFixedData(&fixed, at, &size, &horizon), 0u);
  EXPECT_EQ(fixed, 1);
  EXPECT_NEAR(at[0], 2.0f, 1e-5);
  EXPECT_NEAR(at[1], -1.04f, 1e-5);
  EXPECT_NEAR(at[2], 4.0f, 1e-5);
  EXPECT_NEAR(size, 24.0f, 1e-4);
  EXPECT_FLOAT_EQ(Get(Slot(dome, 1, true), kEnvironmentCentre.primary).value.f[1], at[1]) << "every environment slot";

  velum::Background *image3d = SessionView::GetImage3DBackground(&dome);
  ASSERT_NE(image3d, nullptr);
  EXPECT_EQ(image3d->GetType(), 1);
  EXPECT_NE(dynamic_cast<Image3DBackgroundImpl *>(image3d), nullptr);
  EXPECT_NE(image3d->GetEntity(), dome.GetEntity());  // a copy
  EXPECT_TRUE(KiEntityIsType(image3d->GetEntity(), KI_ENTITY_TYPE_BACKGROUND));
  ASSERT_EQ(image3d->SetFixedSize(2.0f), 0u);  // its own size doubles the dome
  KtData scale = kv_cell_float(2.0f);
  ASSERT_FALSE(KI_FAILED(KiControlSet(KI_CONTROL_GEOMETRY_LENGTH_SCALE, &scale)));
  ASSERT_EQ(setUpHemiBackplates(&s, up, image3d), 0u);
  ASSERT_EQ(image3d->GetFixedData(&fixed, at, &size, &horizon), 0u);
  EXPECT_NEAR(size, 96.0f, 1e-4);  // 6 x 4 x own size 2 x unit scale 2
  EXPECT_NEAR(at[1], -1.04f, 1e-5);
  // Re-aimed (a new orientation, the same model): the size is the same, not
  // the placed size taken for the background's own.
  for (int again = 0; again < 2; ++again) {
    ASSERT_EQ(setUpHemiBackplates(&s, up, image3d), 0u);
    ASSERT_EQ(image3d->GetFixedData(&fixed, at, &size, &horizon), 0u);
    EXPECT_NEAR(size, 96.0f, 1e-4) << "re-aimed " << again + 1;
  }
  // A size the user sets afterwards is the background's own again.
  ASSERT_EQ(image3d->SetFixedSize(1.0f), 0u);
  ASSERT_EQ(setUpHemiBackplates(&s, up, image3d), 0u);
  ASSERT_EQ(image3d->GetFixedData(&fixed, at, &size, &horizon), 0u);
  EXPECT_NEAR(size, 48.0f, 1e-4);
  float own = 0;
  ASSERT_EQ(dome.GetFixedData(&fixed, at, &own, &horizon), 0u);
  EXPECT_NEAR(own, 24.0f, 1e-4) << "the given background is not changed";
  delete image3d;
  EXPECT_EQ(SessionView::GetImage3DBackground(nullptr), nullptr);
  BackgroundImpl none(nullptr);
  EXPECT_EQ(SessionView::GetImage3DBackground(&none), nullptr);
  EXPECT_EQ(setUpHemiBackplates(&s, up, &none), VL_INVALID);
  EXPECT_EQ(setUpHemiBackplates(nullptr, up, &dome), VL_INVALID);
}

}  // namespace
}  // namespace velum_test
