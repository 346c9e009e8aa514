// A session view's content: a scheme's ten folders visited in the order a
// fresh scheme and an update take them (a recording scheme over a pack
// written here), an update with the current scheme kept (run under the
// sanitizer: the scheme and the dropped scenery are never used freed), every
// Add operation refusing the object it holds with one entity left below its
// parent, the natural light studio's two usage lists read back as bits and
// the lights the engine lists for a standard and a real-time render, a
// background taking copies of the previous one's sub-shaders, the renderer's
// reflect-background control under the backplate rule, an image made the
// environment background and light, and the real-time style a controller
// takes over.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "ki/entity.h"
#include "ki/entity_core.h"
#include "ki/entity_masks.h"
#include "ki/entity_variables.h"
#include "ki/control.h"
#include "ki/kva_ids.h"
#include "ki/opengl_ids.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_session_view_ids.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/standard_renderer_ids.h"
#include "support/temp_folder.h"
#include "support/vl_fixture.h"
#include "system/kit/cells.h"
#include "velum/vl_application.h"
#include "velum/vl_background.h"
#include "velum/vl_content_manager.h"
#include "velum/vl_controller.h"
#include "velum/vl_foreground.h"
#include "velum/vl_image.h"
#include "velum/vl_light_studio.h"
#include "velum/vl_natural_light_studio.h"
#include "velum/vl_scenery.h"
#include "velum/vl_scheme.h"
#include "velum/vl_session.h"
#include "vl/objects/artificial_light_studio.h"
#include "vl/internal/shader_args.h"
#include "vl/internal/shader_table_ids.h"

namespace velum_test {
namespace view_content {

using namespace velum;

_KtEntity *ParentOf(_KtEntity *e) {
  _KtEntity *parent = nullptr;
  st::ReadEntity(e, KI_ENTITY_VAR_PARENT, &parent);
  return parent;
}

// How often the entity sits directly below the parent.
int Held(_KtEntity *parent, _KtEntity *child) {
  KtEntityRef list = nullptr;
  KiEntityGetChildren(parent, reinterpret_cast<const _KtMask *>(KI_ENTITY_MASK_ALL), 0, &list);
  int n = 0;
  for (KtEntityRef node = list; node; node = node->next) n += node->entity == child;
  if (list) KiEntityRefDestroy(list);
  return n;
}

std::string NameOf(_KtEntity *e) {
  KtData cell{};
  if (!e || KiEntityGetVariable(e, KI_ENTITY_VAR_NAME, &cell) != 0 || !cell.value.str) return "<none>";
  std::string out = cell.value.str;
  KiGStringDestroy(const_cast<char *>(cell.value.str));
  return out;
}

// The usage bit field read back: the bits of the entries it lists.
KtNat32 UsageBits(_KtEntity *studio) {
  KtData cell{};
  EXPECT_EQ(st::Read(studio, st::kLightStudioUsage, &cell), 0u);
  if (cell.type != KI_TYPE_NAT16_ARRAY) return cell.value.n32;
  KtNat32 bits = 0;
  const auto *entries = static_cast<const KtNat16 *>(cell.value.array.data);
  for (KtNat32 i = 0; i < cell.value.array.count; ++i) bits |= st::EnumValue(kv_cell_enum(entries[i]));
  return bits;
}

_KtEntity *MakeBackground(const char *shader) {
  return KiEntityCreateBackground(shader, KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, shader));
}
_KtEntity *MakeForeground() { return KiEntityCreateForeground("fog", KiShaderCreate(KI_SHADER_CLASS_FOREGROUND, "none")); }
_KtEntity *MakeEnvironment() { return KiEntityCreateEnvironment("env", KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "none")); }
_KtEntity *MakeController() {
  return KiEntityCreateControlInterface("ctl", KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "rendering controller"));
}
_KtEntity *MakeStudio(const char *name) { return CreateLightStudioEntity(name); }

// The ten folders by the names the scheme's look-ups are asked in.
struct RecordingScheme : SchemeImpl {
  using SchemeImpl::SchemeImpl;
  std::vector<std::string> asked, names;
  _KtEntity *Note(const char *folder, void *name, _KtEntity *found) {
    asked.push_back(folder);
    names.push_back(static_cast<const char *>(name));
    return found;
  }
  _KtEntity *GetAmbientLightStudioEntity(void *n, int f) override { return Note("Ambient", n, Scheme::GetAmbientLightStudioEntity(n, f)); }
  _KtEntity *GetFillLightStudioEntity(void *n, int f) override { return Note("Fill", n, Scheme::GetFillLightStudioEntity(n, f)); }
  _KtEntity *GetRealTimeLightStudioEntity(void *n, int f) override { return Note("Realtime", n, Scheme::GetRealTimeLightStudioEntity(n, f)); }
  _KtEntity *GetKeyLightStudioEntity(void *n, int f) override { return Note("Key", n, Scheme::GetKeyLightStudioEntity(n, f)); }
  _KtEntity *GetNaturalLightStudioEntity(void *n, int f) override { return Note("Natural", n, Scheme::GetNaturalLightStudioEntity(n, f)); }
  _KtEntity *GetForegroundEntity(void *n, int f) override { return Note("Foregrounds", n, Scheme::GetForegroundEntity(n, f)); }
  _KtEntity *GetEnvironmentEntity(void *n, int f) override { return Note("Environments", n, Scheme::GetEnvironmentEntity(n, f)); }
  _KtEntity *GetBackgroundEntity(void *n, int f) override { return Note("Backgrounds", n, Scheme::GetBackgroundEntity(n, f)); }
  _KtEntity *GetControllerEntity(void *n, int f) override { return Note("Controllers", n, Scheme::GetControllerEntity(n, f)); }
  _KtEntity *GetSceneryEntity(void *n, int f) override { return Note("Scenery", n, Scheme::GetSceneryEntity(n, f)); }
};

class ViewContentTest : public SessionLayerSuite {
 protected:
  void SetUp() override {
    ASSERT_EQ(session_.Create(const_cast<char *>("content")), 0u);
    view_ = static_cast<SessionViewImpl *>(session_.CreateSessionView(const_cast<char *>("view"), nullptr));
    ASSERT_NE(view_, nullptr);
  }
  void TearDown() override {
    SessionView::SetActiveSessionView(nullptr);
    for (_KtEntity *pack : packs_) KiEntityDestroy(pack);
  }
  // A scheme pack with one item in each of its ten folders, named after the folder.
  _KtEntity *Pack(const char *name) {
    _KtEntity *pack = KiEntityCreateScheme(name, nullptr, nullptr);
    EXPECT_NE(pack, nullptr);
    const std::pair<const char *, _KtEntity *> folders[] = {
        {"Backgrounds", MakeBackground("plain")}, {"Ambient", MakeStudio("Ambient")},
        {"Fill", MakeStudio("Fill")},             {"Realtime", MakeStudio("Realtime")},
        {"Key", MakeStudio("Key")},               {"Natural", MakeStudio("Natural")},
        {"Foregrounds", MakeForeground()},        {"Environments", MakeEnvironment()},
        {"Controllers", MakeController()},        {"Scenery", KiEntityCreateScenery("Scenery", 0)}};
    for (auto [folder, item] : folders) {
      _KtEntity *dir = KiEntityCreateDirectory(folder, 0);
      Place(pack, dir);
      Place(dir, item);
    }
    packs_.push_back(pack);
    return pack;
  }
  // The natural studio's real-time copy: the other studio below the main
  // one whose name begins with the studio's.
  _KtEntity *RealTimeCopy(_KtEntity *studio) {
    const std::string name = NameOf(studio);
    KtEntityRef list = nullptr;
    const KtNat32 type = KI_ENTITY_TYPE_LIGHT_STUDIO;
    KiEntityGetChildren(view_->_GetLightStudio(), KiMaskOperation(nullptr, 1, 1, &type), 0, &list);
    _KtEntity *copy = nullptr;
    for (KtEntityRef node = list; node; node = node->next)
      if (node->entity != studio && NameOf(node->entity).rfind(name, 0) == 0) copy = node->entity;
    if (list) KiEntityRefDestroy(list);
    return copy;
  }
  Session session_;
  SessionViewImpl *view_ = nullptr;
  std::vector<_KtEntity *> packs_;
};

TEST_F(ViewContentTest, ASchemeFillsTheSceneInItsOrderAndAnUpdateKeepsTheCurrentScheme) {
  auto *scheme = new RecordingScheme(Pack("Studio"));
  ASSERT_EQ(view_->AddScheme(scheme, 0, 0, 0, 0, 0), 0u);
  EXPECT_EQ(scheme->asked, (std::vector<std::string>{"Natural", "Ambient", "Fill", "Realtime", "Key", "Backgrounds",
                                                     "Foregrounds", "Environments", "Scenery", "Controllers"}));
  EXPECT_EQ(view_->GetScheme(), scheme);
  _KtEntity *scene = view_->_GetScene();
  _KtEntity *main = view_->_GetLightStudio();
  ASSERT_NE(scene, nullptr);
  EXPECT_EQ(ParentOf(view_->GetBackground()->GetEntity()), scene);
  EXPECT_EQ(ParentOf(view_->GetScenery()->GetEntity()), scene);
  EXPECT_EQ(ParentOf(view_->GetKeyLightStudio()->GetEntity()), main);
  EXPECT_EQ(NameOf(view_->GetKeyLightStudio()->GetEntity()), "Key");
  EXPECT_EQ(ParentOf(view_->GetController()->GetEntity()), view_->GetEntity());
  EXPECT_EQ(ParentOf(view_->GetArtificialLightStudio()->GetEntity()), main);
  EXPECT_EQ(view_->AddScheme(scheme, 0, 0, 0, 0, 0), VL_INVALID);  // the scheme it holds

  // Twice with the current scheme, then with none: the scheme and the names
  // are kept and everything comes back in the update's order.
  for (Scheme *again : {static_cast<Scheme *>(scheme), static_cast<Scheme *>(scheme), static_cast<Scheme *>(nullptr)}) {
    scheme->asked.clear();
    ASSERT_EQ(view_->AddScheme(again, 1, 0, 0, 0, 0), 0u);
    EXPECT_EQ(view_->GetScheme(), scheme);
    EXPECT_EQ(scheme->asked, (std::vector<std::string>{"Backgrounds", "Foregrounds", "Environments", "Scenery", "Natural",
                                                       "Key", "Fill", "Realtime", "Ambient", "Controllers"}));
    ASSERT_NE(view_->GetScenery(), nullptr);
    EXPECT_EQ(ParentOf(view_->GetScenery()->GetEntity()), view_->_GetScene());
  }
}

TEST_F(ViewContentTest, PreservedObjectsMoveToTheNewSceneAndTheRestComesFromTheNewScheme) {
  ASSERT_EQ(view_->AddScheme(new SchemeImpl(Pack("First")), 0, 0, 0, 0, 0), 0u);
  Background *background = view_->GetBackground();
  Scenery *scenery = view_->GetScenery();
  KeyLightStudio *key = view_->GetKeyLightStudio();
  ASSERT_NE(key, nullptr);
  auto *second = new SchemeImpl(Pack("Second"));
  ASSERT_EQ(view_->AddScheme(second, 0, 1, 1, 1, 1), 0u);
  EXPECT_EQ(view_->GetBackground(), background);
  EXPECT_EQ(view_->GetScenery(), scenery);
  EXPECT_EQ(ParentOf(background->GetEntity()), view_->_GetScene());
  EXPECT_EQ(ParentOf(scenery->GetEntity()), view_->_GetScene());
  ASSERT_NE(view_->GetKeyLightStudio(), nullptr);
  EXPECT_EQ(ParentOf(view_->GetKeyLightStudio()->GetEntity()), view_->_GetLightStudio());
}

// Each Add operation: taken once, the same object again answers
// VL_INVALID and the entity is below its parent once.
TEST_F(ViewContentTest, EveryAddRefusesTheObjectItHolds) {
  struct Case {
    const char *name;
    std::function<Entity *()> make;
    std::function<KtStatus(SessionView *, Entity *)> add;
    bool inScene;  // else below the main light studio (or the view for a controller)
  };
  const Case cases[] = {
      {"scenery", [] { return new SceneryImpl(KiEntityCreateScenery("s", 0)); },
       [](SessionView *v, Entity *e) { return v->AddScenery(static_cast<Scenery *>(e)); }, true},
      {"environment", [] { return new EnvironmentImpl(MakeEnvironment()); },
       [](SessionView *v, Entity *e) { return v->AddEnvironment(static_cast<velum::Environment *>(e)); }, true},
      {"foreground", [] { return new ForegroundImpl(MakeForeground()); },
       [](SessionView *v, Entity *e) { return v->AddForeground(static_cast<velum::Foreground *>(e)); }, true},
      {"background", [] { return new BackgroundImpl(MakeBackground("plain")); },
       [](SessionView *v, Entity *e) { return v->AddBackground(static_cast<velum::Background *>(e)); }, true},
      {"key", [] { return new KeyLightStudioImpl(MakeStudio("k")); },
       [](SessionView *v, Entity *e) { return v->AddKeyLightStudio(static_cast<KeyLightStudio *>(e)); }, false},
      {"fill", [] { return new FillLightStudioImpl(MakeStudio("f")); },
       [](SessionView *v, Entity *e) { return v->AddFillLightStudio(static_cast<FillLightStudio *>(e)); }, false},
      {"ambient", [] { return new AmbientLightStudioImpl(MakeStudio("a")); },
       [](SessionView *v, Entity *e) { return v->AddAmbientLightStudio(static_cast<AmbientLightStudio *>(e)); }, false},
      {"real-time", [] { return new RealTimeLightStudioImpl(MakeStudio("r")); },
       [](SessionView *v, Entity *e) { return v->AddRealTimeLightStudio(static_cast<RealTimeLightStudio *>(e)); }, false},
      {"natural", [] { return new NaturalLightStudioImpl(MakeStudio("n")); },
       [](SessionView *v, Entity *e) { return v->AddNaturalLightStudio(static_cast<NaturalLightStudio *>(e)); }, false},
      {"controller", [] { return new ControllerImpl(MakeController()); },
       [](SessionView *v, Entity *e) { return v->AddController(static_cast<velum::Controller *>(e)); }, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Entity *first = c.make();
    ASSERT_EQ(c.add(view_, first), 0u);
    _KtEntity *parent = c.inScene ? view_->_GetScene()
                        : std::string(c.name) == "controller" ? view_->GetEntity() : view_->_GetLightStudio();
    EXPECT_EQ(c.add(view_, first), VL_INVALID);
    EXPECT_EQ(Held(parent, first->GetEntity()), 1);
    if (std::string(c.name) != "foreground") {  // a null foreground removes one
      EXPECT_EQ(c.add(view_, nullptr), VL_INVALID);
    }
    Entity *second = c.make();  // replaces (and frees) the first
    ASSERT_EQ(c.add(view_, second), 0u);
    EXPECT_EQ(Held(parent, second->GetEntity()), 1);
  }
  // A null foreground removes the current one; then there is none to remove.
  EXPECT_EQ(view_->AddForeground(nullptr), 0u);
  EXPECT_EQ(view_->GetForeground(), nullptr);
  EXPECT_EQ(view_->AddForeground(nullptr), VL_INVALID);
}

TEST_F(ViewContentTest, ANaturalStudioIsStandardAndItsCopyRealTime) {
  _KtEntity *studio = MakeStudio("Daylight");
  _KtEntity *sun = KiEntityCreateLight("Sun", KiShaderCreate(KI_SHADER_CLASS_LIGHT, "sun"));
  Place(studio, sun);
  ASSERT_EQ(st::Write(sun, st::kSunIntensity, kv_cell_float(0)), 0u);
  ASSERT_EQ(view_->AddNaturalLightStudio(new NaturalLightStudioImpl(studio)), 0u);
  _KtEntity *copy = RealTimeCopy(studio);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(ParentOf(studio), view_->_GetLightStudio());
  // GI 0x1, ACTIVE 0x2, STANDARD 0x4, AUTO 0x8.
  EXPECT_EQ(UsageBits(studio), 0x1u | 0x4u | 0x8u);
  EXPECT_EQ(UsageBits(copy), 0x2u);
  // A sun without intensity casts no shadows.
  KtData shadows{};
  ASSERT_EQ(st::Read(sun, st::kSunShadows, &shadows), 0u);
  EXPECT_EQ(shadows.value.n32, 0u);
}

// The lights a render is lit by, as the engine lists them for the view: a
// standard render takes the studio's own lights and a real-time render its
// copy's (each light told apart by its colour: red in the studio, blue in
// the copy). The list is the one the view's last 8 x 8 render made, made
// current by the view's set-up. Were the studio flag the view sets (1562)
// not the one that makes a studio's usage rule its lights, both lists would
// hold both lights.
TEST_F(ViewContentTest, AStandardRenderIsLitByTheStudioAndARealTimeRenderByItsCopy) {
  constexpr float kRed[3] = {1, 0, 0}, kBlue[3] = {0, 0, 1};
  const KtNat32 colour = st::kLightArguments[st::kLightColour][3];  // the point light's
  KtShader point = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point");
  _KtEntity *lamp = KiEntityCreateLight("Lamp", point);
  ASSERT_EQ(st::Write(lamp, colour, st::Colour(kRed)), 0u);
  _KtEntity *studio = MakeStudio("Daylight");
  Place(studio, lamp);
  ASSERT_EQ(view_->AddNaturalLightStudio(new NaturalLightStudioImpl(studio)), 0u);
  _KtEntity *copy = RealTimeCopy(studio);
  ASSERT_NE(copy, nullptr);
  const KtNat32 light = KI_ENTITY_TYPE_LIGHT;
  KtEntityRef lights = nullptr;
  ASSERT_EQ(KiEntityGetChildren(copy, KiMaskOperation(nullptr, 1, 1, &light), 0, &lights), 1);
  ASSERT_EQ(st::Write(lights->entity, colour, st::Colour(kBlue)), 0u);
  KiEntityRefDestroy(lights);

  FILE *file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(view_->SetupDevice(SessionView::kOwnImage, file), 0u);
  ASSERT_EQ(view_->SetupDeviceSize(8, 8, 8, 8, 0, 0, nullptr, 1), 0u);
  // Shaded renders (a line render lists no lights), the cheapest of them: the
  // real-time kind drawn by the flat renderer, as OpenGL wants a window and
  // the kind alone decides which lights are listed.
  for (KtNat32 method : {KI_SESSION_VIEW_VAR_STD_EXECUTE, KI_SESSION_VIEW_VAR_ACTIVE_EXECUTE}) {
    KtData flat = kv_cell_enum(KI_EXECUTE_STANDARD_RENDERER_FLAT);
    ASSERT_EQ(KiEntitySetVariable(view_->GetEntity(), method, &flat), 0u);
  }
  KtData on = kv_cell_boolean(1), off = kv_cell_boolean(0);
  // The colours of the lights the view's last render was lit by.
  auto litBy = [&](KtNat32 kind) {
    std::vector<std::vector<float>> colours;
    const KtStatus rendered = KiEntityAction(view_->GetEntity(), KI_SESSION_VIEW_ACTION_RENDER, kind);
    EXPECT_FALSE(KI_FAILED(rendered)) << std::hex << rendered;
    EXPECT_EQ(KiControlSet(KI_CONTROL_SESMAN_VIEW_SETTING, &on), 0u);
    EXPECT_EQ(KiEntityAction(view_->GetEntity(), KI_SESSION_VIEW_ACTION_SETUP, KtNat32{0}), 0u);
    if (const KtShaderRef ring = KiLightListGet()) {
      KtShaderRef node = ring;
      do {
        node = node->next;
        KtData cell{};
        if (KiShaderGetArg(node->shader, "colour", &cell) == 0) colours.push_back({cell.value.f[0], cell.value.f[1], cell.value.f[2]});
        else colours.push_back({-1, -1, -1});
      } while (node != ring);
    }
    EXPECT_EQ(KiEntityAction(view_->GetEntity(), KI_SESSION_VIEW_ACTION_RESET), 0u);
    EXPECT_EQ(KiControlSet(KI_CONTROL_SESMAN_VIEW_SETTING, &off), 0u);
    return colours;
  };
  const std::vector<float> red(kRed, kRed + 3), blue(kBlue, kBlue + 3);
  const auto standard = litBy(KI_SESSION_VIEW_UPDATE_STANDARD);
  const auto realTime = litBy(KI_SESSION_VIEW_UPDATE_ACTIVE);
  std::fclose(file);
  EXPECT_EQ(standard, (std::vector<std::vector<float>>{red})) << ::testing::PrintToString(standard);
  EXPECT_EQ(realTime, (std::vector<std::vector<float>>{blue})) << ::testing::PrintToString(realTime);
}

TEST_F(ViewContentTest, ANewBackgroundTakesCopiesOfThePreviousSubShaders) {
  KtShader cube = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "ray cube");
  const char *slots[] = {"primary shader", "reflected shader", "secondary shader", "refracted shader"};
  const char *subs[] = {"plain", "graduated", "plain", "graduated"};
  for (int i = 0; i < 4; ++i) {
    const KtData cell = kv_cell_pointer(KI_TYPE_SHADER, KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, subs[i]));
    ASSERT_EQ(KiShaderSetArg(cube, slots[i], &cell), 0u) << slots[i];
  }
  ASSERT_EQ(view_->AddBackground(new BackgroundImpl(KiEntityCreateBackground("old", cube))), 0u);
  auto *next = new BackgroundImpl(KiEntityCreateBackground("new", KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "ray cube")));
  ASSERT_EQ(view_->AddBackground(next), 0u);
  ASSERT_EQ(view_->GetBackground(), next);
  const KtNat32 args[] = {407, 1066, 408, 1067};
  for (int i = 0; i < 4; ++i) {
    _KtEntity *sub = nullptr;
    ASSERT_EQ(st::SubShader(next->GetEntity(), args[i], &sub), 0u);
    ASSERT_NE(sub, nullptr) << slots[i];
    KtNat32 index = 0;
    st::ReadIndex(sub, &index);
    EXPECT_STREQ(kv_sn_shade_get_name(index), subs[i]) << slots[i];
  }
}

// The renderer's reflect-background control after each setting: on for an
// "environment" backplate, off for another backplate, on without the flag,
// and off in both of those under an environment named "Interior".
TEST_F(ViewContentTest, TheReflectBackplateControlFollowsTheBackplateAndAnInterior) {
  auto control = [] {
    KtData cell{};
    EXPECT_EQ(KiControlGet(KI_CONTROL_OPENGL_REFLECT_BACKGROUND, &cell), 0u);
    return cell.value.n32;
  };
  auto backplate = [](const char *main) {
    KtShader cube = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "ray cube");
    const KtData cell = kv_cell_pointer(KI_TYPE_SHADER, KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, main));
    EXPECT_EQ(KiShaderSetArg(cube, "primary shader", &cell), 0u);
    return new BackgroundImpl(KiEntityCreateBackground(main, cube));
  };
  EXPECT_EQ(view_->SetReflectBackplate(1), 0u);  // no background: stored only
  EXPECT_EQ(view_->GetReflectBackplate(), 1);
  ASSERT_EQ(view_->AddBackground(backplate("plain")), 0u);
  EXPECT_EQ(control(), 0u);
  ASSERT_EQ(view_->AddBackground(backplate("environment")), 0u);
  EXPECT_EQ(control(), 1u);
  view_->SetReflectBackplate(0);
  EXPECT_EQ(control(), 1u);
  _KtEntity *interior = KiEntityCreateEnvironment("Interior", KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "none"));
  ASSERT_EQ(view_->AddEnvironment(new EnvironmentImpl(interior)), 0u);
  ASSERT_EQ(NameOf(interior), "Interior");
  view_->SetReflectBackplate(0);
  EXPECT_EQ(control(), 0u);
  view_->SetReflectBackplate(1);
  EXPECT_EQ(control(), 1u);  // an "environment" backplate reflects all the same
  ASSERT_EQ(view_->AddBackground(backplate("plain")), 0u);
  EXPECT_EQ(control(), 0u);
}

// The image shown and lighting the scene: a copy of the packs' "Environment"
// (a pack written here: an environment background on an angular map) whose
// environment holds the image's engine image, a copy of that environment
// below the scene, the pack's own item untouched. Without an image or such
// a background nothing changes; without an entity there is nothing to do.
TEST_F(ViewContentTest, AnImageBecomesTheEnvironmentBackgroundAndLightsTheScene) {
  Image picture;
  ASSERT_EQ(picture.CreateImage(4, 2, 24), 0u);
  ContentManager *content = Application::Instance()->GetContentManager();
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(view_->TempAddImageAsEnvironmentAndLight(&picture), VL_INVALID) << "no pack has one";
  EXPECT_EQ(view_->GetBackground(), nullptr);

  KtShader environment = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "environment");
  const KtData angular = kv_cell_pointer(KI_TYPE_INTERFACE, KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "angular map"));
  ASSERT_EQ(KiShaderSetArg(environment, "environment", &angular), 0u);
  _KtEntity *top = KiEntityCreateDirectory("pack", 0);
  _KtEntity *backgrounds = KiEntityCreateDirectory("Backgrounds", 0);
  Place(top, backgrounds);
  Place(backgrounds, KiEntityCreateBackground("Environment", environment));
  KtData form = kv_cell_enum(KI_KVA_ARCHIVE_FORM_BINARY);
  ASSERT_EQ(KiControlSet(KI_CONTROL_KVA_ARCHIVE_FORM, &form), 0u);
  const std::string pack = TempName("environment.kva");
  ASSERT_EQ(KiEntitySave(top, pack.c_str()), 0u);
  KiEntityDestroy(top);
  ASSERT_EQ(content->AddPack(const_cast<char *>(pack.c_str())), 0u);
  ASSERT_EQ(content->Initialise(), 0u);

  EXPECT_EQ(view_->TempAddImageAsEnvironmentAndLight(nullptr), VL_INVALID);
  EXPECT_EQ(view_->GetBackground(), nullptr);
  ASSERT_EQ(view_->TempAddImageAsEnvironmentAndLight(&picture), 0u);
  ASSERT_NE(view_->GetBackground(), nullptr);
  _KtEntity *shown = view_->GetBackground()->GetEntity();
  EXPECT_EQ(NameOf(shown), "Environment");
  EXPECT_EQ(ParentOf(shown), view_->_GetScene());
  auto image = [](_KtEntity *e) {
    KtData cell{};
    return st::Read(e, st::kEnvironmentImage.alternative, &cell) == 0 ? cell.value.ptr : nullptr;
  };
  const KtNat32 type = KI_ENTITY_TYPE_ENVIRONMENT;
  const _KtMask *environments = KiMaskOperation(nullptr, 1, 1, &type);
  KtEntityRef found = nullptr;
  ASSERT_EQ(KiEntityFind(shown, nullptr, environments, nullptr, 0, 0, 0, &found), 1);
  _KtEntity *inBackground = found->entity;
  KiEntityRefDestroy(found);
  EXPECT_EQ(image(inBackground), picture.GetImage());
  // The light: a copy of it directly below the scene, beside the scene's own.
  KtEntityRef children = nullptr;
  KiEntityGetChildren(view_->_GetScene(), environments, 0, &children);
  int lights = 0;
  for (KtEntityRef node = children; node; node = node->next)
    lights += node->entity != inBackground && image(node->entity) == picture.GetImage();
  if (children) KiEntityRefDestroy(children);
  EXPECT_EQ(lights, 1);
  // The pack's item is as it was written.
  _KtEntity *item = content->ResetTraversal(ContentManager::kBackgrounds)->FindEntity(const_cast<char *>("Environment"));
  ASSERT_NE(item, nullptr);
  ASSERT_EQ(KiEntityFind(item, nullptr, environments, nullptr, 0, 0, 0, &found), 1);
  EXPECT_EQ(image(found->entity), nullptr);
  KiEntityRefDestroy(found);

  SessionViewImpl none(nullptr);
  EXPECT_EQ(none.TempAddImageAsEnvironmentAndLight(&picture), 0u);
  EXPECT_FALSE(KI_FAILED(content->Terminate()));
}

// The view's real-time style copy (what a real-time render leaves; set here
// as that render would) goes into the controller's post-process entity, and
// leaves a controller before that controller is destroyed, so the next one
// takes the same live copy.
struct StyledView : SessionViewImpl {
  using SessionViewImpl::SessionViewImpl;
  void HoldStyleCopy(_KtEntity *copy) noexcept { mRealTimeStyleCopy = copy; }
};

TEST_F(ViewContentTest, AControllerTakesTheViewsRealTimeStyleAndHandsItOn) {
  auto withStyles = [] {
    _KtEntity *root = MakeController();
    _KtEntity *styles =
        KiEntityCreateControlInterface("styles", KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "render controller"));
    EXPECT_EQ(st::Write(root, st::kControllerRender, kv_cell_pointer(KI_TYPE_SHADER, styles)), 0u);
    return new ControllerImpl(root);
  };
  auto style = [](Controller *controller) {
    _KtEntity *post = nullptr, *held = nullptr;
    EXPECT_EQ(st::SubShader(controller->GetEntity(), st::kControllerRender, &post), 0u);
    EXPECT_EQ(st::SubShader(post, st::kRenderRealTime, &held), 0u);
    return held;
  };
  _KtEntity *copy = KiEntityCreateRenderStyle("live", KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "photorealistic"));
  ASSERT_NE(copy, nullptr);
  {
    StyledView view(nullptr);
    ASSERT_EQ(view.Create(const_cast<char *>("styled"), &session_), 0u);
    Controller *plain = withStyles();
    ASSERT_EQ(view.AddController(plain), 0u);
    EXPECT_EQ(style(plain), nullptr) << "no copy yet";
    view.HoldStyleCopy(copy);
    for (int round = 0; round < 2; ++round) {  // the second destroys the first controller
      SCOPED_TRACE(round);
      Controller *next = withStyles();
      ASSERT_EQ(view.AddController(next), 0u);
      EXPECT_EQ(style(next), copy);
      EXPECT_EQ(NameOf(copy), "live");
    }
    // One without a post-process entity is attached and takes nothing.
    Controller *bare = new ControllerImpl(MakeController());
    EXPECT_EQ(view.AddController(bare), 0u);
    EXPECT_EQ(ParentOf(bare->GetEntity()), view.GetEntity());
    EXPECT_EQ(NameOf(copy), "live");
  }
  KiEntityDestroy(copy);  // detached from the last controller: nobody's
}


// A view that shows what it remembers and can be put into its replay.
struct PeekView : SessionViewImpl {
  PeekView() : SessionViewImpl(nullptr) {}
  const char *Remembered(SchemeName which) const { return mSchemeNames[which]; }
  void SetReplay(int flag) { mFromScheme = flag; }
};

// The ten scheme-driven additions as one table, on a scheme whose folders
// each hold a second part named "Other": the part becomes the view's
// current one (the one replaced is freed: the sanitizer build runs this),
// its name is remembered, a missing name answers VL_INVALID and changes
// nothing, a replaying view remembers nothing, and the scheme's update
// asks again for the remembered names.
TEST_F(ViewContentTest, SchemeAdditionsTakeTheNamedPartAndRememberItsName) {
  struct Row {
    const char *folder;
    KtStatus (SessionView::*add)(void *);
    std::function<Entity *(SessionView *)> held;
    _KtEntity *(*make)(const char *);
    SessionView::SchemeName remembered;
  };
  const Row rows[] = {
      {"Backgrounds", &SessionView::AddBackgroundFromScheme, [](SessionView *v) -> Entity * { return v->GetBackground(); },
       [](const char *n) { return KiEntityCreateBackground(n, KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "plain")); },
       SessionView::kSchemeBackground},
      {"Foregrounds", &SessionView::AddForegroundFromScheme, [](SessionView *v) -> Entity * { return v->GetForeground(); },
       [](const char *n) { return KiEntityCreateForeground(n, KiShaderCreate(KI_SHADER_CLASS_FOREGROUND, "none")); },
       SessionView::kSchemeForeground},
      {"Environments", &SessionView::AddEnvironmentFromScheme, [](SessionView *v) -> Entity * { return v->GetEnvironment(); },
       [](const char *n) { return KiEntityCreateEnvironment(n, KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "none")); },
       SessionView::kSchemeEnvironment},
      {"Ambient", &SessionView::AddAmbientLightStudioFromScheme,
       [](SessionView *v) -> Entity * { return v->GetAmbientLightStudio(); }, &MakeStudio, SessionView::kSchemeAmbient},
      {"Fill", &SessionView::AddFillLightStudioFromScheme, [](SessionView *v) -> Entity * { return v->GetFillLightStudio(); },
       &MakeStudio, SessionView::kSchemeFill},
      {"Realtime", &SessionView::AddRealTimeLightStudioFromScheme,
       [](SessionView *v) -> Entity * { return v->GetRealTimeLightStudio(); }, &MakeStudio, SessionView::kSchemeRealTime},
      {"Key", &SessionView::AddKeyLightStudioFromScheme, [](SessionView *v) -> Entity * { return v->GetKeyLightStudio(); },
       &MakeStudio, SessionView::kSchemeKey},
      {"Natural", &SessionView::AddNaturalLightStudioFromScheme,
       [](SessionView *v) -> Entity * { return v->GetNaturalLightStudio(); }, &MakeStudio, SessionView::kSchemeNatural},
      {"Controllers", &SessionView::AddControllerFromScheme, [](SessionView *v) -> Entity * { return v->GetController(); },
       [](const char *n) { return KiEntityCreateControlInterface(n, KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "rendering controller")); },
       SessionView::kSchemeController},
      {"Scenery", &SessionView::AddSceneryFromScheme, [](SessionView *v) -> Entity * { return v->GetScenery(); },
       [](const char *n) { return KiEntityCreateScenery(n, 0); }, SessionView::kSchemeScenery},
  };
  char missing[] = "Missing";
  _KtEntity *pack = Pack("Studio");
  auto *view = new PeekView;
  ASSERT_EQ(view->Create(const_cast<char *>("peek"), &session_), 0u);
  for (const Row &row : rows) {  // nothing to look in yet
    SCOPED_TRACE(row.folder);
    std::string name = std::string("Other ") + row.folder;
    EXPECT_EQ((view->*row.add)(name.data()), VL_INVALID);
    EXPECT_EQ(row.held(view), nullptr);
    EXPECT_EQ(view->Remembered(row.remembered), nullptr);
  }
  auto *scheme = new RecordingScheme(pack);
  ASSERT_EQ(view->AddScheme(scheme, 0, 0, 0, 0, 0), 0u);
  // The second parts arrive after the scheme has dressed the view.
  KtEntityRef folders = nullptr;
  KiEntityGetChildren(pack, reinterpret_cast<const _KtMask *>(KI_ENTITY_MASK_ALL), 0, &folders);
  for (KtEntityRef node = folders; node; node = node->next)
    for (const Row &row : rows)
      if (NameOf(node->entity) == row.folder) Place(node->entity, row.make((std::string("Other ") + row.folder).c_str()));
  if (folders) KiEntityRefDestroy(folders);

  for (const Row &row : rows) {
    SCOPED_TRACE(row.folder);
    std::string other = std::string("Other ") + row.folder;
    Entity *before = row.held(view);
    ASSERT_NE(before, nullptr);
    ASSERT_NE(view->Remembered(row.remembered), nullptr);
    const std::string first = view->Remembered(row.remembered);
    EXPECT_NE(first, other);
    EXPECT_EQ((view->*row.add)(missing), VL_INVALID);
    EXPECT_EQ(row.held(view), before);
    EXPECT_EQ(view->Remembered(row.remembered), first);

    view->SetReplay(1);  // the part is added, its name not kept
    EXPECT_FALSE(KI_FAILED((view->*row.add)(other.data())));
    EXPECT_EQ(view->Remembered(row.remembered), first);
    ASSERT_NE(row.held(view), nullptr);
    EXPECT_EQ(NameOf(row.held(view)->GetEntity()), other);
    view->SetReplay(0);

    Entity *replay = row.held(view);
    ASSERT_FALSE(KI_FAILED((view->*row.add)(other.data())));
    Entity *now = row.held(view);
    ASSERT_NE(now, nullptr);
    EXPECT_NE(now, replay);  // a fresh copy; the one replaced was freed
    EXPECT_EQ(NameOf(now->GetEntity()), other);
    EXPECT_EQ(view->Remembered(row.remembered), other);
  }
  // The update asks for the remembered names, in its own order.
  scheme->asked.clear();
  scheme->names.clear();
  ASSERT_EQ(view->AddScheme(nullptr, 1, 0, 0, 0, 0), 0u);
  ASSERT_EQ(scheme->asked.size(), std::size(rows));
  for (size_t i = 0; i < scheme->asked.size(); ++i) EXPECT_EQ(scheme->names[i], "Other " + scheme->asked[i]);
  for (const Row &row : rows) {
    SCOPED_TRACE(row.folder);
    ASSERT_NE(row.held(view), nullptr);
    EXPECT_EQ(NameOf(row.held(view)->GetEntity()), std::string("Other ") + row.folder);
  }
  delete view;
}

}  // namespace view_content
}  // namespace velum_test

