// The content getters on a pack made here (one item of each kind in its
// folder, a background only among the archetypes, a bump beside the
// advanced materials): every getter by name and by iterator gives a new
// object of its kind's class on a copy named as asked, which the caller
// owns and deleting leaves the pack item; wrong trees and missing names
// give null, and the background kinds fall back on the archetypes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <string>

#include "ki/control.h"
#include "ki/entity.h"
#include "ki/entity_core.h"
#include "ki/entity_search.h"
#include "ki/entity_variables.h"
#include "ki/kva_ids.h"
#include "ki/sesman_ids.h"
#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "support/vl_fixture.h"
#include "system/kit/cells.h"
#include "velum/vl_background.h"
#include "velum/vl_camera.h"
#include "velum/vl_content_manager.h"
#include "velum/vl_controller.h"
#include "velum/vl_foreground.h"
#include "velum/vl_light.h"
#include "velum/vl_material.h"
#if VELUM_ALLOCATION_FAILURES
#include "support/allocation_failure.h"
#include "system/memory/allocation_failure.h"
#endif

namespace velum_test {
namespace {

namespace fs = std::filesystem;
using namespace velum;
using CM = ContentManager;

// The getters take untyped or mutable text, so this casts const away from literals. The callee may
// only read through the pointer, because writing to a literal is undefined.
char *T(const char *text) { return const_cast<char *>(text); }

std::string NameOf(_KtEntity *e) {
  KtData cell{};
  if (!e || KiEntityGetVariable(e, KI_ENTITY_VAR_NAME, &cell) != 0 || !cell.value.str) return "<none>";
  std::string name = cell.value.str;
  KiGStringDestroy(const_cast<char *>(cell.value.str));
  return name;
}

// Each test gets its own temporary folder, pack file and manager, so no test sees items or copies
// left by another.
class GettersTest : public SessionLayerTest {
 protected:
  // The order matters: the session layer must be up before any entity is made, and the pack is
  // built in memory, saved, destroyed and only then loaded through the manager. A fatal failure
  // here skips the test body, but TearDown still runs.
  void SetUp() override {
    SessionLayerTest::SetUp();
    // mkdtemp writes the chosen name over the six X's, so the pattern must be a writable string
    // and not a literal.
    std::string pattern = (fs::temp_directory_path() / "vl_get_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root = fs::canonical(pattern).string();
    KtData cell = kv_cell_string(root.c_str());
    ASSERT_EQ(KiControlSet(KI_CONTROL_SESMAN_ROOT, &cell), 0u);
    KtEntity top = KiEntityCreateDirectory("pack", 0);
    auto background = [](const char *name) {
      return KiEntityCreateBackground(name, KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "plain"));
    };
    // Material::Copy(nullptr) supplies a fresh material whose entity is wanted without its
    // wrapper. The name is set while the wrapper still holds the entity; the entity is then
    // detached so that deleting the wrapper does not touch it. If no material was made the result
    // is null, which Put reports.
    auto material = [](const char *name) {
      Material *m = Material::Copy(nullptr);
      _KtEntity *e = m ? m->GetEntity() : nullptr;
      if (m) {
        m->SetName(T(name));
        m->_SetEntity(nullptr);
        delete m;
      }
      return e;
    };
    Put(top, "Backgrounds/Plain", background("White"));
    Put(top, "Backgrounds/Graduated", background("Dusk"));
    Put(top, "Backgrounds/Archetypes", background("Grey Card"));
    Put(top, "Foregrounds", KiEntityCreateForeground("Mist", KiShaderCreate(KI_SHADER_CLASS_FOREGROUND, "none")));
    Put(top, "Cameras", KiEntityCreateView("Eye", KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "pinhole view")));
    Put(top, "Controllers",
        KiEntityCreateControlInterface("Fast", KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "rendering controller")));
    Put(top, "Lights", KiEntityCreateLight("Lamp", KiShaderCreate(KI_SHADER_CLASS_LIGHT, "spot")));
    Put(top, "Materials/Standard", material("Red"));
    Put(top, "Materials/Advanced", material("Gold"));
    Put(top, "Material Components/Bumps", material("Rough"));
    // The archive form is a global control read by the save, so it has to be set before
    // KiEntitySave.
    KtData form = kv_cell_enum(KI_KVA_ARCHIVE_FORM_BINARY);
    ASSERT_EQ(KiControlSet(KI_CONTROL_KVA_ARCHIVE_FORM, &form), 0u);
    const std::string path = root + "/pack.kva";
    ASSERT_EQ(KiEntitySave(top, path.c_str()), 0u);
    // The tree in memory goes before the manager loads the file, so whatever the tests find was
    // read from the archive.
    KiEntityDestroy(top);
    // The pack is added before Initialise.
    manager = new ContentManagerImpl;
    ASSERT_EQ(manager->AddPack(T(path.c_str())), 0u);
    ASSERT_EQ(manager->Initialise(), 0u);
  }
  void TearDown() override {
    // The manager goes while the session layer is still running. It is null when SetUp stopped
    // early, and deleting null does nothing.
    delete manager;
    std::error_code e;
    // With an error code passed, a failed removal is ignored and does not throw out of the
    // teardown.
    fs::remove_all(root, e);
    SessionLayerTest::TearDown();
  }
  // The entity into the folder path below top, made as needed.
  static void Put(KtEntity top, const std::string &path, KtEntity item) {
    // A fatal assertion leaves only this function, so SetUp carries on with the next item; the
    // recorded failure still keeps the test body from running.
    ASSERT_NE(item, nullptr) << path;
    KtEntity at = top;
    // Takes one folder name per turn. For "Backgrounds/Plain" (17 characters) the first slash is
    // at 11, giving "Backgrounds" and from = 12; the next find fails, min turns it into 17, giving
    // "Plain" and from = 18, which ends the loop.
    for (size_t from = 0; from < path.size();) {
      const size_t slash = std::min(path.find('/', from), path.size());
      const std::string part = path.substr(from, slash - from);
      KtEntity next = nullptr;
      KtEntityRef list = nullptr;
      KiEntityGetChildren(at, reinterpret_cast<const _KtMask *>(KI_ENTITY_MASK_ALL), 0, &list);
      for (KtEntityRef r = list; r && !next; r = r->next)
        if (KiEntityIsType(r->entity, KI_ENTITY_TYPE_DIRECTORY) && NameOf(r->entity) == part) next = r->entity;
      // Only the reference list is released; next points at the entity itself, not at a list node,
      // so it stays usable. An existing folder is reused, which is how the three background
      // folders share one "Backgrounds".
      if (list) KiEntityRefDestroy(list);
      if (!next) {
        next = KiEntityCreateDirectory(part.c_str(), 0);
        EXPECT_EQ(KiEntitySetEntity(at, next, nullptr, KI_ENTITY_MOVE_TAKE_OUT | KI_ENTITY_MOVE_ADD), 0u);
      }
      at = next;
      from = slash + 1;
    }
    EXPECT_EQ(KiEntitySetEntity(at, item, nullptr, KI_ENTITY_MOVE_TAKE_OUT | KI_ENTITY_MOVE_ADD), 0u);
  }
  std::string root;
  ContentManagerImpl *manager = nullptr;
};

TEST_F(GettersTest, EveryKindGivesACopyOfItsItemInItsOwnClass) {
  CM &m = *manager;
  // The getters return different classes, so each row wraps its own in functions that return the
  // common Entity base. The kind is then checked with dynamic_cast, which also accepts a class
  // derived from the one named.
  const struct {
    const char *what, *item;
    CM::ContentLocatorType tree;
    std::function<Entity *(void *, void *)> byName;
    std::function<Entity *(void *, CM::ContentIterator *)> byIterator;
    std::function<bool(Entity *)> isKind;
  } kinds[] = {
#define VL_KIND(Get, Impl, item, tree)                                                           \
  {#Get, item, tree, [&](void *n, void *s) -> Entity * { return m.Get(n, s); },                  \
   [&](void *n, CM::ContentIterator *i) -> Entity * { return m.Get(n, i); },                     \
   [](Entity *e) { return dynamic_cast<Impl *>(e) != nullptr; }}
      VL_KIND(GetBackground, BackgroundImpl, "White", CM::kPlainBackgrounds),
      VL_KIND(GetPlainBackground, PlainBackgroundImpl, "White", CM::kPlainBackgrounds),
      VL_KIND(GetGraduatedBackground, GraduatedBackgroundImpl, "Dusk", CM::kGraduatedBackgrounds),
      VL_KIND(GetHorizonBackground, HorizonBackgroundImpl, "White", CM::kPlainBackgrounds),
      VL_KIND(GetImageBackground, ImageBackgroundImpl, "White", CM::kPlainBackgrounds),
      VL_KIND(GetImage3DBackground, Image3DBackgroundImpl, "White", CM::kPlainBackgrounds),
      VL_KIND(GetImageReflection, ImageReflectionImpl, "White", CM::kPlainBackgrounds),
      VL_KIND(GetForeground, ForegroundImpl, "Mist", CM::kForegrounds),
      VL_KIND(GetCamera, ViewImpl, "Eye", CM::kCameras),
      VL_KIND(GetController, ControllerImpl, "Fast", CM::kControllers),
      VL_KIND(GetLight, LightImpl, "Lamp", CM::kLights),
      {"GetMaterial", "Red", CM::kMaterialStandard,
       [&](void *n, void *s) -> Entity * { return m.GetMaterial(n, s, CM::kMaterialStandard); },
       [&](void *n, CM::ContentIterator *i) -> Entity * { return m.GetMaterial(n, i); },
       [](Entity *e) { return dynamic_cast<MaterialImpl *>(e) != nullptr; }},
#undef VL_KIND
  };
  for (const auto &k : kinds) {
    SCOPED_TRACE(k.what);
    CM::ContentIterator *item = m.Find(k.tree, T(k.item));
    ASSERT_NE(item, nullptr);
    ASSERT_NE(item->GetEntity(), nullptr);
    // Both forms; the plain, horizon, image and reflection kinds reach
    // "White" by name only through their fallback, so by iterator only.
    const bool ownTree = k.tree != CM::kPlainBackgrounds || std::string(k.what) == "GetBackground" ||
                         std::string(k.what) == "GetPlainBackground";
    Entity *byIterator = k.byIterator(T("from iterator"), item);
    Entity *byName = ownTree ? k.byName(T("by name"), T(k.item)) : nullptr;
    for (Entity *got : {byIterator, byName}) {
      // A null is passed over here because byName is deliberately null for some kinds; the
      // assertions after the loop catch a null that should not be.
      if (!got) continue;
      EXPECT_TRUE(k.isKind(got));
      ASSERT_NE(got->GetEntity(), nullptr);
      EXPECT_NE(got->GetEntity(), item->GetEntity()) << "a copy, not the item";
      EXPECT_EQ(KiEntityGetType(got->GetEntity(), nullptr), KiEntityGetType(item->GetEntity(), nullptr));
    }
    ASSERT_NE(byIterator, nullptr);
    EXPECT_EQ(NameOf(byIterator->GetEntity()), "from iterator");
    if (ownTree) {
      ASSERT_NE(byName, nullptr);
      EXPECT_EQ(NameOf(byName->GetEntity()), "by name");
      EXPECT_NE(byName->GetEntity(), byIterator->GetEntity()) << "two calls, two copies";
    }
    delete byIterator;
    // Null when the row was tested by iterator only, which delete allows.
    delete byName;
    // Compares the iterator pointer itself: a repeated Find must return the same object as before.
    EXPECT_EQ(m.Find(k.tree, T(k.item)), item) << "the item outlives its copies";
    EXPECT_EQ(NameOf(item->GetEntity()), k.item);
    EXPECT_EQ(k.byName(T("x"), T("No Such Item")), nullptr);
    EXPECT_EQ(k.byIterator(T("x"), nullptr), nullptr);
  }
  // An iterator of another tree, or on no entity, gives nothing.
  CM::ContentIterator *lamp = m.Find(CM::kLights, T("Lamp"));
  ASSERT_NE(lamp, nullptr);
  // The iterator is valid and has an entity, so only its tree can be the reason for the refusal.
  EXPECT_EQ(m.GetCamera(T("x"), lamp), nullptr);
  EXPECT_EQ(m.GetMaterial(T("x"), lamp), nullptr);
  // The reverse case: the tree is the right one for GetLight, and only the entity is missing.
  CM::ContentIterator none(nullptr, KI_ENTITY_TYPE_LIGHT, nullptr, CM::kLights, false);
  EXPECT_EQ(m.GetLight(T("x"), &none), nullptr);
}

// Each name used here sits in just one folder of the pack, so a hit or a miss tells which trees a
// getter searched.
TEST_F(GettersTest, BackgroundKindsFallBackOnTheArchetypesAndMaterialsKeepToTheirKind) {
  CM &m = *manager;
  // Only among the archetypes: the kinds with a fallback find it, the all-backgrounds tree holds it.
  GraduatedBackground *graduated = m.GetGraduatedBackground(T("Card"), T("Grey Card"));
  ASSERT_NE(graduated, nullptr);
  EXPECT_NE(dynamic_cast<GraduatedBackgroundImpl *>(graduated), nullptr);
  EXPECT_EQ(NameOf(graduated->GetEntity()), "Card");
  delete graduated;
  Background *any = m.GetBackground(nullptr, T("Grey Card"));
  ASSERT_NE(any, nullptr);
  EXPECT_NE(NameOf(any->GetEntity()), "<none>") << "the engine names it";
  delete any;
  ImageReflection *reflection = m.GetImageReflection(T("r"), T("Grey Card"));
  EXPECT_NE(reflection, nullptr);
  delete reflection;
  // "Mist" does exist, among the foregrounds, so a null shows that the fallback does not reach
  // beyond backgrounds.
  EXPECT_EQ(m.GetGraduatedBackground(T("x"), T("Mist")), nullptr) << "not a background anywhere";
  EXPECT_EQ(m.GetForeground(T("x"), T("Grey Card")), nullptr) << "no fallback for foregrounds";

  // Kind 7 searches the advanced materials, not the bumps; 1 the environment ones.
  Material *gold = m.GetMaterial(T("g"), T("Gold"), CM::kBumps);
  EXPECT_NE(gold, nullptr);
  delete gold;
  // "Rough" lies in the bumps folder itself and is still not found under kBumps, the counterpart
  // of "Gold" above.
  EXPECT_EQ(m.GetMaterial(T("b"), T("Rough"), CM::kBumps), nullptr);
  // "Red" is a standard material, so a miss shows the search is not widened to other material
  // kinds.
  EXPECT_EQ(m.GetMaterial(T("e"), T("Red"), CM::kMaterialEnvironment), nullptr);

  // Copies made and deleted leave nothing behind.
#if VELUM_ALLOCATION_FAILURES
  const int64_t live = kv_mm_heap_blocks_live();
  // One block left behind per copy would raise the live count by 1000, so the exact comparison
  // catches even a single lost block.
  for (int i = 0; i < 1000; ++i) delete m.GetPlainBackground(T("again"), T("White"));
  EXPECT_EQ(kv_mm_heap_blocks_live(), live);
#endif

  // Without an initialised manager the trees are null and nothing is found.
  ContentManagerImpl idle;
  // Both names exist in the fixture's pack, so a null here also shows that this second manager
  // does not share the first one's trees.
  EXPECT_EQ(idle.GetBackground(T("x"), T("White")), nullptr);
  EXPECT_EQ(idle.GetMaterial(T("x"), T("Red"), CM::kMaterialStandard), nullptr);
}

}  // namespace
}  // namespace velum_test
