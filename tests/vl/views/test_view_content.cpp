// A session view's content: a scheme's ten folders visited in the order a
// fresh scheme and an update take them (a recording scheme over a pack
// written here), an update with the current scheme kept (run under the
// sanitizer: the scheme and the dropped scenery are never used freed), every
// Add operation refusing the object it holds with one entity left below its
// parent, the natural light studio's two usage lists read back as bits, and
// a background taking copies of the previous one's sub-shaders, and the
// renderer's reflect-background control under the backplate rule.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ki/entity.h"
#include "ki/entity_core.h"
#include "ki/entity_masks.h"
#include "ki/entity_variables.h"
#include "ki/control.h"
#include "ki/opengl_ids.h"
#include "ki/shader.h"
#include "support/vl_fixture.h"
#include "system/kit/cells.h"
#include "velum/vl_background.h"
#include "velum/vl_controller.h"
#include "velum/vl_foreground.h"
#include "velum/vl_light_studio.h"
#include "velum/vl_natural_light_studio.h"
#include "velum/vl_scenery.h"
#include "velum/vl_scheme.h"
#include "velum/vl_session.h"
#include "vl/internal/artificial_light_studio.h"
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
  std::vector<std::string> asked;
  _KtEntity *Note(const char *folder, _KtEntity *found) {
    asked.push_back(folder);
    return found;
  }
  _KtEntity *GetAmbientLightStudioEntity(void *n, int f) override { return Note("Ambient", Scheme::GetAmbientLightStudioEntity(n, f)); }
  _KtEntity *GetFillLightStudioEntity(void *n, int f) override { return Note("Fill", Scheme::GetFillLightStudioEntity(n, f)); }
  _KtEntity *GetRealTimeLightStudioEntity(void *n, int f) override { return Note("Realtime", Scheme::GetRealTimeLightStudioEntity(n, f)); }
  _KtEntity *GetKeyLightStudioEntity(void *n, int f) override { return Note("Key", Scheme::GetKeyLightStudioEntity(n, f)); }
  _KtEntity *GetNaturalLightStudioEntity(void *n, int f) override { return Note("Natural", Scheme::GetNaturalLightStudioEntity(n, f)); }
  _KtEntity *GetForegroundEntity(void *n, int f) override { return Note("Foregrounds", Scheme::GetForegroundEntity(n, f)); }
  _KtEntity *GetEnvironmentEntity(void *n, int f) override { return Note("Environments", Scheme::GetEnvironmentEntity(n, f)); }
  _KtEntity *GetBackgroundEntity(void *n, int f) override { return Note("Backgrounds", Scheme::GetBackgroundEntity(n, f)); }
  _KtEntity *GetControllerEntity(void *n, int f) override { return Note("Controllers", Scheme::GetControllerEntity(n, f)); }
  _KtEntity *GetSceneryEntity(void *n, int f) override { return Note("Scenery", Scheme::GetSceneryEntity(n, f)); }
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
  KtEntityRef list = nullptr;
  const KtNat32 type = KI_ENTITY_TYPE_LIGHT_STUDIO;
  KiEntityGetChildren(view_->_GetLightStudio(), KiMaskOperation(nullptr, 1, 1, &type), 0, &list);
  _KtEntity *copy = nullptr;
  for (KtEntityRef node = list; node; node = node->next)
    if (node->entity != studio && NameOf(node->entity).rfind("Daylight", 0) == 0) copy = node->entity;
  if (list) KiEntityRefDestroy(list);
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

}  // namespace view_content
}  // namespace velum_test
