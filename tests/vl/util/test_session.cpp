// Sessions: the build's three-lights scene restored and written back (the
// saved file rendered by velum_render, a separate process, to the bytes
// of the original's picture), damaged files, the "Plain" assignment over
// sessions written here, the wrapper lists, and geometry taken in, hidden
// and taken out again, checked against the session's own primitive list;
// the scene services: transparency followed by real-time shadow casting
// (and the sun nudged), the packs' "Plain" and multiple-bouncing
// reference, and the merge for real-time display.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/entity.h"
#include "ki/entity_core.h"
#include "ki/entity_search.h"
#include "ki/entity_variables.h"
#include "ki/geometry.h"
#include "ki/geometry_ids.h"
#include "ki/interfaces.h"
#include "ki/io_manager.h"
#include "ki/iomgr_ids.h"
#include "ki/opengl_ids.h"
#include "ki/radiosity.h"
#include "ki/sesman.h"
#include "ki/sesman_kga.h"
#include "ki/sesman_radiosity_ids.h"
#include "ki/sesman_session_ids.h"
#include "ki/session.h"
#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "sesman/radiosity/types/radiosity_types.h"
#include "sesman/views/entity/session_view.h"
#include "session_builder.h"
#include "support/engine_install.h"
#include "support/shader_table_start.h"
#include "support/vl_fixture.h"
#include "system/kit/cells.h"
#include "velum/vl_application.h"
#include "velum/vl_archive_handler.h"
#include "velum/vl_content_manager.h"
#include "velum/vl_entity_find.h"
#include "velum/vl_light.h"
#include "velum/vl_light_studio.h"
#include "velum/vl_material.h"
#include "velum/vl_natural_light_studio.h"
#include "velum/vl_prim.h"
#include "velum/vl_selection.h"
#include "velum/vl_session.h"
#include "velum/vl_texture_space.h"
#include "vl/internal/shader_args.h"

namespace velum_test {
namespace {

namespace fs = std::filesystem;
using namespace velum;

std::string SessionNameOf(Entity *e) {
  void *name = e ? e->GetName() : nullptr;
  return name ? static_cast<const char *>(name) : "<none>";
}

std::string FileBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The primitives of the session's own list.
std::set<KtPrim> EnginePrims(Session &s) {
  std::set<KtPrim> out;
  KtData cell{};
  if (KiEntityGetVariable(s.GetEntity(), KI_SESSION_VAR_PRIMITIVES, &cell) != 0 || !cell.value.ptr) return out;
  auto *list = static_cast<KtPrimRef>(cell.value.ptr);
  KtPrimRef n = list;
  do {
    out.insert(n->primitive);
    n = n->next;
  } while (n && n != list);
  return out;
}

class SessionTest : public SessionLayerSuite {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vl_session_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    SessionView::SetActiveSessionView(nullptr);
    std::error_code e;
    fs::remove_all(dir_, e);
  }
  std::string Path(const char *name) const { return (dir_ / name).string(); }
  static void *Text(const std::string &s) { return const_cast<char *>(s.c_str()); }

  // A session file of three spheres, the first with a material when asked.
  std::string ThreeSpheres(const char *name, bool firstHasMaterial) {
    velum_example::Failure f;
    velum_example::SessionBuilder b(name, f);
    for (int i = 0; i < 3; ++i)
      b.Add(first_image_scene::UvSphere({2.0f * i, 0, 0}, 0.5f, 8, 4),
            i == 0 && firstHasMaterial ? b.Material("red", "matte", 1, 0, 0) : nullptr);
    b.Finish({0, 0, 0}, {0, 0, 6}, {0, 0, 0}, 64, 48);
    const std::string path = Path(name);
    EXPECT_EQ(f.step, nullptr) << f.step;
    EXPECT_EQ(KiSessionSaveToKGA(b.session(), path.c_str()), 0u);
    b.Destroy();
    return path;
  }

  fs::path dir_;
};

#ifdef VELUM_SCENES_DIR
const std::string kThreeLights = std::string(VELUM_SCENES_DIR) + "/three-lights.kga";

// The names the scene tool gives: the view "camera" and "above" made after
// it; materials gold, white and grey in that order. The session's folders
// list their newest child first and each wrapper goes in at the head, so
// index 0 is the folder's last child: the first made.
TEST_F(SessionTest, ThreeLightsListsItsViewsAndMaterialsNewestFirst) {
  Session s;
  ASSERT_EQ(s.RestoreKGA(Text(kThreeLights), 0), VL_OK);
  ASSERT_NE(s.GetEntity(), nullptr);
  EXPECT_EQ(SessionNameOf(s.GetSessionView(0)), "camera");
  EXPECT_EQ(SessionNameOf(s.GetSessionView(1)), "above");
  EXPECT_EQ(s.GetSessionView(2), nullptr);
  const char *names[] = {"gold", "white", "grey"};
  for (unsigned i = 0; i < 3; ++i) {
    Material *m = s.GetMaterial(i);
    ASSERT_NE(m, nullptr) << i;
    EXPECT_EQ(SessionNameOf(m), names[i]);
    EXPECT_TRUE(KiEntityIsType(m->GetEntity(), KI_ENTITY_TYPE_MATERIAL));
    EXPECT_EQ(s.FindMaterial(m->GetEntity()), m);
  }
  EXPECT_EQ(s.GetMaterial(3), nullptr);
  // Each view knows its session, the newest is active, and the engine's
  // view is attached to the engine's session.
  for (unsigned i = 0; i < 2; ++i) {
    EXPECT_EQ(s.GetSessionView(i)->GetSession(), &s);
    const KtSessionViewData *v = sn_session_view_get(s.GetSessionView(i)->GetEntity());
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->session, s.GetEntity()) << "the reader attached the view";
  }
  EXPECT_EQ(SessionView::GetActiveSessionView(), s.GetSessionView(0));

  // A second restore changes nothing.
  _KtEntity *entity = s.GetEntity();
  EXPECT_EQ(s.RestoreKGA(Text(kThreeLights), 0), VL_OK);
  EXPECT_EQ(s.GetEntity(), entity);
  EXPECT_EQ(s.GetMaterial(3), nullptr);
  EXPECT_EQ(s.GetSessionView(2), nullptr);
  KtData file{};
  ASSERT_EQ(KiEntityGetVariable(entity, KI_SESSION_VAR_FILE_NAME, &file), 0u);
  EXPECT_STREQ(file.value.str, kThreeLights.c_str());
  KiGStringDestroy(const_cast<char *>(file.value.str));
}

#ifdef VELUM_RENDER
// velum_render draws the written file as it draws the build's own.
TEST_F(SessionTest, TheExportedFileRendersAsTheOriginal) {
  const std::string saved = Path("saved.kga");
  {
    Session s;
    ASSERT_EQ(s.RestoreKGA(Text(kThreeLights), 0), VL_OK);
    EXPECT_EQ(s.ExportKGA(Text(saved), 0), VL_OK);
  }
  const auto render = [&](const std::string &session, const std::string &png) {
    const std::string command = std::string(VELUM_RENDER) + " -q -j 1 -s 64x48 -o '" + png + "' '" + session + "'";
    return std::system(command.c_str());
  };
  ASSERT_EQ(render(kThreeLights, Path("original.png")), 0);
  ASSERT_EQ(render(saved, Path("saved.png")), 0);
  const std::string original = FileBytes(Path("original.png"));
  EXPECT_GT(original.size(), 8u);
  EXPECT_EQ(original, FileBytes(Path("saved.png")));
}
#endif

TEST_F(SessionTest, DamagedFilesGiveNoSession) {
  const std::string whole = FileBytes(kThreeLights);
  ASSERT_GT(whole.size(), 64u);
  std::string flipped = whole;
  flipped[flipped.size() / 3] ^= 0x10;
  flipped[16] ^= 0x01;
  const struct {
    const char *name;
    std::string bytes;
    bool refused;  // else either way, never a crash or a leak
  } files[] = {{"truncated.kga", whole.substr(0, whole.size() / 2), true},
               {"flipped.kga", flipped, false},
               {"empty.kga", "", true}};
  for (const auto &f : files) {
    SCOPED_TRACE(f.name);
    std::ofstream(Path(f.name), std::ios::binary) << f.bytes;
    Session s;
    const KtStatus status = s.RestoreKGA(Text(Path(f.name)), 1);
    if (f.refused) {
      EXPECT_EQ(status, VL_INVALID);
    }
    if (status == VL_OK) {
      // A flip the reader cannot see still gives a whole session: its lists then hold wrappers of its own.
      EXPECT_NE(s.GetEntity(), nullptr);
      continue;
    }
    EXPECT_EQ(status, VL_INVALID);
    EXPECT_EQ(s.GetEntity(), nullptr);
    EXPECT_EQ(s.GetMaterial(0), nullptr);
    EXPECT_EQ(s.GetSessionView(0), nullptr);
  }
  Session missing;
  EXPECT_EQ(missing.RestoreKGA(Text(Path("absent.kga")), 0), VL_INVALID);
}
#endif

#ifdef VELUM_RENDER
// A scene whose background is the "environment" shader, with and without
// a cube map of its own, written in the legacy forms of engines 7.0 and
// 7.3 and in the archive form: each reads back with its background, and
// velum_render draws every file to the archive's bytes.
TEST_F(SessionTest, AnEnvironmentBackgroundReadsBackFromTheLegacyForms) {
  const auto write = [&](KtNat32 version, bool own_map, const std::string &name) {
    velum_example::Failure f;
    velum_example::SessionBuilder b(name.c_str(), f);
    b.Add(first_image_scene::UvSphere({0, 0, 0}, 0.5f, 8, 4), b.Material("red", "matte", 1, 0, 0));
    KtShader sky = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "environment");
    ASSERT_NE(sky, nullptr);
    if (own_map) {
      KtShader map = KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "infinite cube map");
      ASSERT_NE(map, nullptr);
      KtData cell = kv_cell_pointer(KI_TYPE_INTERFACE, map);
      EXPECT_EQ(KiShaderSetArg(sky, "environment", &cell), 0u);
    }
    b.Backdrop(sky);
    b.PointLight("lamp", {0, 0, 6}, 1, {1, 1, 1});
    b.Finish({0, 0, 0}, {0, 0, 6}, {0, 0, 0}, 64, 48);
    ASSERT_EQ(f.step, nullptr) << f.step << " 0x" << std::hex << f.status;
    KtData word = kv_cell_enum(version);
    ASSERT_EQ(KiControlSet(KI_CONTROL_IOMGR_WRITE_VERSION, &word), 0u);
    const KtStatus saved = KiSessionSaveToKGA(b.session(), Path(name.c_str()).c_str());
    word = kv_cell_enum(KI_IOMGR_DEFAULT_WRITE_VERSION);
    KiControlSet(KI_CONTROL_IOMGR_WRITE_VERSION, &word);
    EXPECT_EQ(saved, 0u) << std::hex << version;
    b.Destroy();
  };
  const auto render = [&](const std::string &session) {
    const std::string png = Path((session + ".png").c_str());
    const std::string command =
        std::string(VELUM_RENDER) + " -q -j 1 -s 64x48 -o '" + png + "' '" + Path(session.c_str()) + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << session;
    return FileBytes(png);
  };
  for (bool own_map : {false, true}) {
    SCOPED_TRACE(own_map ? "its own cube map" : "the global map");
    const std::string archive = own_map ? "archive-map.kga" : "archive.kga";
    write(KI_IOMGR_DEFAULT_WRITE_VERSION, own_map, archive);
    ASSERT_FALSE(HasFailure());
    const std::string expected = render(archive);
    ASSERT_GT(expected.size(), 8u);
    for (KtNat32 version : {0x7000100u, 0x7030000u}) {
      SCOPED_TRACE(testing::Message() << std::hex << version);
      const std::string name = std::to_string(version) + (own_map ? "-map.kga" : ".kga");
      write(version, own_map, name);
      KtEntity back = KiSessionCreateFromKGA(Path(name.c_str()).c_str(), KI_SESSION_KGA_NOT_CURRENT);
      ASSERT_NE(back, nullptr);
      KtEntityRef found = nullptr;
      EXPECT_EQ(KiEntityFind(back, "sky", nullptr, nullptr, 0, 2, 1, &found), 1);
      if (found) {
        EXPECT_TRUE(KiEntityIsType(found->entity, KI_ENTITY_TYPE_BACKGROUND));
        KtData cell{};
        EXPECT_EQ(KiEntityGetVariable(found->entity, KI_ENTITY_VAR_WORKING_SHADER, &cell), 0u);
        const char *kind = nullptr;
        KtNat32 class_id = 0, count = 0;
        if (cell.value.ptr) {
          EXPECT_FALSE(KI_FAILED(KiShaderEnquire(static_cast<KtShader>(cell.value.ptr), &class_id, &kind, &count, nullptr)));
        }
        EXPECT_STREQ(kind ? kind : "", "environment");
        KiEntityRefDestroy(found);
      }
      KiEntityDestroy(back);
      EXPECT_EQ(render(name), expected);
    }
  }
}
#endif

// With assign, primitives without a material get "Plain": one each when no
// primitive had one, one shared otherwise.
TEST_F(SessionTest, AssignGivesPlainOneEachOrOneShared) {
  const struct {
    const char *file;
    bool firstHasMaterial;
    unsigned plainMaterials;
  } cases[] = {{"bare.kga", false, 3}, {"one.kga", true, 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = ThreeSpheres(c.file, c.firstHasMaterial);
    Session s;
    ASSERT_EQ(s.RestoreKGA(Text(path), 1), VL_OK);
    unsigned plain = 0;
    // Each is named "Plain" and made unique in the session ("Plain1", ...).
    for (unsigned i = 0; Material *m = s.GetMaterial(i); ++i) plain += SessionNameOf(m).rfind("Plain", 0) == 0;
    EXPECT_EQ(plain, c.plainMaterials);
    std::set<_KtEntity *> used;
    for (KtPrim p : EnginePrims(s)) {
      _KtEntity *m = KiPrimitiveGetEntity(p, KI_ENTITY_TYPE_MATERIAL);
      ASSERT_NE(m, nullptr) << "every primitive has a material";
      used.insert(m);
    }
    EXPECT_EQ(EnginePrims(s).size(), 3u);
    EXPECT_EQ(used.size(), c.firstHasMaterial ? 2u : 3u);
    // Without assign nothing is added.
    Session plainless;
    ASSERT_EQ(plainless.RestoreKGA(Text(path), 0), VL_OK);
    EXPECT_EQ(plainless.GetMaterial(c.firstHasMaterial ? 1 : 0), nullptr);
  }
}

TEST_F(SessionTest, ListsPutTheNewestFirstAndHandRemovedWrappersBack) {
  {
    // Wrappers listed before the session has an entity still go with it (the sanitizer's leak check).
    Session early;
    EXPECT_EQ(early.AddMaterial(new MaterialImpl(KiEntityCreateMaterial("early", nullptr))), VL_OK);
    EXPECT_EQ(early.DestroyMaterials(), VL_INVALID);
    EXPECT_NE(early.GetMaterial(0), nullptr);
  }
  Session s;
  ASSERT_EQ(s.Create(const_cast<char *>("lists")), VL_OK);
  Material *a = new MaterialImpl(KiEntityCreateMaterial("a", nullptr));
  Material *b = new MaterialImpl(KiEntityCreateMaterial("b", nullptr));
  EXPECT_EQ(s.AddMaterial(a), VL_OK);
  EXPECT_EQ(s.AddMaterial(b), VL_OK);
  EXPECT_EQ(s.AddMaterial(nullptr), VL_INVALID);
  EXPECT_EQ(s.GetMaterial(0), b);
  EXPECT_EQ(s.GetMaterial(1), a);
  EXPECT_EQ(s.GetMaterial(2), nullptr);
  EXPECT_EQ(s.FindMaterial(a->GetEntity()), a);
  EXPECT_EQ(s.FindMaterial(nullptr), nullptr);
  // Removed: unlisted, taken out of the session, still the caller's.
  EXPECT_EQ(s.RemoveMaterial(a), VL_OK);
  EXPECT_EQ(s.RemoveMaterial(a), VL_INVALID);
  EXPECT_EQ(s.GetMaterial(0), b);
  EXPECT_EQ(s.GetMaterial(1), nullptr);
  EXPECT_NE(a->GetEntity(), nullptr);
  delete a;

  TextureSpaceImpl *t = new TextureSpaceImpl;
  ASSERT_EQ(t->CreateLocalAutoAxis(const_cast<char *>("axis"), 2), VL_OK);
  EXPECT_EQ(s.AddTextureSpace(t), VL_OK);
  EXPECT_EQ(s.GetTextureSpace(0), t);
  EXPECT_EQ(s.GetTextureSpace(1), nullptr);
  // The archive handler saves the session's own entity.
  ArchiveHandlerImpl *handler = s.CreateArchiveHandler();
  ASSERT_NE(handler, nullptr);
  const std::string archive = Path("lists.kva");
  EXPECT_EQ(handler->SaveArchive(Text(archive)), VL_OK);
  EXPECT_GT(FileBytes(archive).size(), 0u);
  delete handler;
  // The session's destructor deletes b and t with their entities (the sanitizer's leak check).
}

// A prim's material comes back as the session's own wrapper; its texture
// space goes onto the primitive.
TEST_F(SessionTest, PrimsFindTheirMaterialWrapperAndTakeATextureSpace) {
  Session s;
  ASSERT_EQ(s.Create(const_cast<char *>("prims")), VL_OK);
  Material *listed = new MaterialImpl(KiEntityCreateMaterial("listed", nullptr));
  Material *other = new MaterialImpl(KiEntityCreateMaterial("other", nullptr));
  ASSERT_EQ(s.AddMaterial(listed), VL_OK);
  ASSERT_EQ(s.AddMaterial(other), VL_OK);
  Prim prim(first_image_scene::UvSphere({0, 0, 0}, 1, 8, 4).Make()), empty;
  EXPECT_EQ(prim.GetMaterial(&s), nullptr) << "no material yet";
  ASSERT_EQ(prim.SetMaterial(listed), VL_OK);
  EXPECT_EQ(prim.GetMaterial(&s), listed);
  EXPECT_EQ(prim.GetMaterial(nullptr), nullptr);
  EXPECT_EQ(empty.GetMaterial(&s), nullptr);

  TextureSpaceImpl space;
  ASSERT_EQ(space.CreateLocalAutoAxis(const_cast<char *>("axis"), 1), VL_OK);
  EXPECT_EQ(prim.SetTextureSpace(&space), VL_OK);
  EXPECT_EQ(KiPrimitiveGetEntity(prim.GetPrim(), KI_ENTITY_TYPE_TEXTURE_SPACE), space.GetEntity());
  TextureSpaceImpl none;
  EXPECT_EQ(prim.SetTextureSpace(&none), VL_FAIL);
  EXPECT_EQ(prim.SetTextureSpace(nullptr), VL_FAIL);
  EXPECT_EQ(empty.SetTextureSpace(&space), VL_FAIL);
  prim.SetPrim(nullptr, 1);  // the primitive goes before the entities it names
}

TEST_F(SessionTest, GeometryGoesInHidesAndComesOutAsTheEngineListShows) {
  Session s;
  Prim loose(first_image_scene::UvSphere({0, 0, 0}, 1, 8, 4).Make());
  float out[6] = {7, 7, 7, 7, 7, 7};
  EXPECT_EQ(s.AddPrim(&loose), VL_INVALID);
  EXPECT_EQ(s.GetBounds(out, 1), VL_INVALID);
  EXPECT_EQ(out[0], 7.0f) << "nothing written without an entity";
  ASSERT_EQ(s.Create(const_cast<char *>("geometry")), VL_OK);
  EXPECT_EQ(s.GetBounds(out, 0), VL_INVALID);
  for (float v : out) EXPECT_EQ(v, 0.0f) << "the cache is empty until refreshed";
  EXPECT_EQ(s.GetPrimList(), nullptr);

  PrimList list;
  list.SetDestroyPrims(0);
  Prim *a = new Prim(first_image_scene::UvSphere({-3, 0, 0}, 1, 8, 4).Make());
  Prim *b = new Prim(first_image_scene::UvSphere({3, 1, 0}, 0.5f, 8, 4).Make());
  list.AddPrim(a);
  list.AddPrim(b);
  ASSERT_EQ(s.AddPrimList(&list), VL_OK);
  EXPECT_EQ(EnginePrims(s), (std::set<KtPrim>{a->GetPrim(), b->GetPrim()}));
  EXPECT_EQ(s.GetBounds(out, 1), VL_OK);
  float ba[6], bb[6];
  ASSERT_EQ(KiPrimitiveGetBounds(a->GetPrim(), ba), 0u);
  ASSERT_EQ(KiPrimitiveGetBounds(b->GetPrim(), bb), 0u);
  for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(out[i], i % 2 ? std::max(ba[i], bb[i]) : std::min(ba[i], bb[i])) << i;

  EXPECT_EQ(s.HidePrim(a), VL_OK);
  EXPECT_EQ(EnginePrims(s), (std::set<KtPrim>{b->GetPrim()}));
  EXPECT_EQ(s.UnHideAllGeometry(), VL_OK);
  EXPECT_EQ(EnginePrims(s), (std::set<KtPrim>{a->GetPrim(), b->GetPrim()}));
  EXPECT_EQ(s.UnHideAllGeometry(), VL_OK) << "nothing hidden";

  PrimList *copy = s.GetPrimList();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Length(), 2u);
  delete copy;  // wrappers only: the session keeps its primitives
  EXPECT_EQ(EnginePrims(s).size(), 2u);

  EXPECT_EQ(s.RemovePrim(b), VL_OK);
  EXPECT_EQ(EnginePrims(s), (std::set<KtPrim>{a->GetPrim()}));
  EXPECT_EQ(s.AddPrim(b), VL_OK);
  EXPECT_EQ(s.RemovePrimList(&list), VL_OK);
  EXPECT_TRUE(EnginePrims(s).empty());
  EXPECT_EQ(s.AddPrimList(&list), VL_OK);
  // ClearAllPrims destroys them and answers 18.
  EXPECT_EQ(s.ClearAllPrims(1), VL_INVALID);
  EXPECT_TRUE(EnginePrims(s).empty());
  for (Prim *p = list.GetFirst(); p; p = list.GetNext()) p->SetPrim(static_cast<void *>(nullptr));
  Prim empty;
  EXPECT_EQ(s.AddPrim(&empty), VL_INVALID);
  PrimList none;
  EXPECT_EQ(s.AddPrimList(&none), VL_INVALID);
}

// Sets by material over the session's own list: made and filled once,
// refilled when emptied, highlighted and shown transparent through their
// primitives, and cleaned without touching the session's geometry.
TEST_F(SessionTest, SelectionSetsGatherThePrimitivesOfOneMaterial) {
  Session s;
  ASSERT_EQ(s.Create(const_cast<char *>("sets")), VL_OK);
  SelectionSetManager *sets = s.GetSelectionSetManager();
  ASSERT_NE(sets, nullptr);
  Material *red = new MaterialImpl(KiEntityCreateMaterial("red", nullptr));
  ASSERT_EQ(s.AddMaterial(red), VL_OK);
  PrimList list;
  list.SetDestroyPrims(0);
  std::vector<Prim *> prims;
  for (int i = 0; i < 3; ++i) {
    prims.push_back(new Prim(first_image_scene::UvSphere({2.0f * i, 0, 0}, 0.5f, 8, 4).Make()));
    list.AddPrim(prims.back());
  }
  ASSERT_EQ(prims[0]->SetMaterial(red), VL_OK);
  ASSERT_EQ(prims[2]->SetMaterial(red), VL_OK);
  ASSERT_EQ(s.AddPrimList(&list), VL_OK);

  SelectionSet *set = nullptr, *again = nullptr, *bare = nullptr;
  int created = -1;
  EXPECT_EQ(sets->UpdateSelectionSets(red, &set, 0, &created), VL_OK);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(created, 1);
  std::set<KtPrim> members;
  for (Prim *p = set->mPrims->GetFirst(); p; p = set->mPrims->GetNext()) members.insert(p->GetPrim());
  EXPECT_EQ(members, (std::set<KtPrim>{prims[0]->GetPrim(), prims[2]->GetPrim()}));
  EXPECT_EQ(sets->UpdateSelectionSets(red, &again, 0, &created), VL_OK);
  EXPECT_EQ(again, set);
  EXPECT_EQ(created, 0);
  EXPECT_EQ(sets->UpdateSelectionSets(nullptr, &bare, 0, &created), VL_OK);
  ASSERT_NE(bare, nullptr);
  ASSERT_EQ(bare->mPrims->Length(), 1u);
  EXPECT_EQ(bare->mPrims->GetFirst()->GetPrim(), prims[1]->GetPrim());

  // Highlight on twice: one red material on both primitives; off: theirs again.
  set->SetHighlighted(true);
  Material *highlight = set->mHighlight;
  ASSERT_NE(highlight, nullptr);
  set->SetHighlighted(true);
  EXPECT_EQ(set->mHighlight, highlight);
  float colour[3] = {};
  EXPECT_EQ(highlight->GetPlainColour(colour), VL_OK);
  EXPECT_EQ(colour[0], 1.0f);
  EXPECT_EQ(colour[1], 0.0f);
  EXPECT_EQ(KiPrimitiveGetEntity(prims[0]->GetPrim(), KI_ENTITY_TYPE_MATERIAL), highlight->GetEntity());
  set->SetHighlighted(false);
  EXPECT_EQ(KiPrimitiveGetEntity(prims[2]->GetPrim(), KI_ENTITY_TYPE_MATERIAL), red->GetEntity());

  // Transparency decides real-time shadow casting.
  set->mTransparency = 1;
  EXPECT_EQ(set->SetupRealTimeTransparency(), VL_OK);
  EXPECT_EQ(KvPrimitiveGetGLShadowCast(prims[0]->GetPrim()), 0);
  set->mTransparency = 0;
  set->SetupRealTimeTransparency();
  EXPECT_NE(KvPrimitiveGetGLShadowCast(prims[0]->GetPrim()), 0);

  // Kept empty with keep, refilled (and reported made) on the next request.
  Material *other = new MaterialImpl(KiEntityCreateMaterial("other", nullptr));
  ASSERT_EQ(s.AddMaterial(other), VL_OK);
  ASSERT_EQ(prims[1]->SetMaterial(other), VL_OK);
  SelectionSet *empty = nullptr, *refilled = nullptr;
  EXPECT_EQ(sets->UpdateSelectionSets(other, &empty, 1, &created), VL_OK);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->mPrims->Length(), 0u);
  EXPECT_EQ(sets->UpdateSelectionSets(other, &refilled, 0, &created), VL_OK);
  EXPECT_EQ(refilled, empty);
  EXPECT_EQ(created, 1);
  EXPECT_EQ(refilled->mPrims->Length(), 1u);

  sets->CleanSelectionSets();
  EXPECT_EQ(sets->GetCount(), 0u);
  EXPECT_EQ(EnginePrims(s).size(), 3u) << "the session keeps its primitives";
  EXPECT_EQ(s.RemovePrimList(&list), VL_OK);
  for (Prim *p : prims) p->SetPrim(p->GetPrim(), 1);  // the list's wrappers destroy them again
  list.SetDestroyPrims(1);
}

// The finder's pinned cursor: BeginFind's result comes again from the first
// GetNextFoundEntity, then the rest, then null and the results are gone.
TEST_F(SessionTest, TheFinderGivesItsFirstResultTwice) {
  _KtEntity *root = KiEntityCreateDirectory("root", 0);
  ASSERT_NE(root, nullptr);
  for (const char *name : {"a", "b", "c"})
    ASSERT_EQ(KiEntitySetEntity(root, KiEntityCreateDirectory(name, 0), nullptr, KI_ENTITY_MOVE_ADD), 0u);
  EntityFind find(root);
  const KtNat32 type = KI_ENTITY_TYPE_DIRECTORY;
  _KtMask *mask = KiMaskOperation(nullptr, 1, 1, &type);
  EXPECT_EQ(find.NumChildren(mask), 3);
  _KtEntity *first = find.BeginFind(nullptr, mask, 0, nullptr, 1, 0, 0);
  ASSERT_NE(first, nullptr);
  const int results = find.NumResults();
  EXPECT_GE(results, 3);
  EXPECT_EQ(find.GetNextFoundEntity(), first);
  int walked = 1;
  while (find.GetNextFoundEntity()) ++walked;
  EXPECT_EQ(walked, results);
  EXPECT_EQ(find.NumResults(), 0) << "the walk's end frees the results";
  EXPECT_NE(find.BeginFind(nullptr, mask, 0, nullptr, 1, 0, 0), nullptr);
  EXPECT_EQ(find._Reset(), VL_OK);
  EXPECT_EQ(find.NumResults(), 0);
  EXPECT_EQ(find.SetEntity(nullptr), VL_OK);
  EXPECT_EQ(find.BeginFind(nullptr, mask, 0, nullptr, 1, 0, 0), nullptr) << "no root";
  EXPECT_EQ(find.NumChildren(mask), 0);
  KiEntityDestroy(root);
}

// Past the first 5000 sets the table grows (writing beyond it was the fault).
TEST_F(SessionTest, TheSelectionSetTableGrowsPastFiveThousand) {
  Session s;
  ASSERT_EQ(s.Create(const_cast<char *>("many")), VL_OK);
  SelectionSetManager *sets = s.GetSelectionSetManager();
  std::vector<MaterialImpl *> materials;
  SelectionSet *last = nullptr;
  for (int i = 0; i < 5001; ++i) {
    materials.push_back(new MaterialImpl(nullptr));
    ASSERT_EQ(sets->UpdateSelectionSets(materials.back(), &last, 1, nullptr), VL_OK) << i;
  }
  EXPECT_EQ(sets->GetCount(), 5001u);
  SelectionSet *first = nullptr;
  int created = -1;
  EXPECT_EQ(sets->UpdateSelectionSets(materials.front(), &first, 1, &created), VL_OK);
  EXPECT_EQ(created, 1) << "an empty set counts as made again";
  EXPECT_EQ(sets->GetCount(), 5001u) << "and is found, not made anew";
  sets->CleanSelectionSets();
  for (MaterialImpl *m : materials) delete m;
}

TEST_F(SessionTest, UnitsAreSetAlthoughTheCallAnswersEighteen) {
  Session none;
  EXPECT_EQ(none.SetUnits(3), VL_INVALID);
  Session s;
  ASSERT_EQ(s.Create(const_cast<char *>("units")), VL_OK);
  const KtNat32 unit = 4;
  EXPECT_EQ(s.SetUnits(unit), VL_INVALID);
  for (KtNat32 control : {KI_CONTROL_GEOMETRY_UNITS, KI_CONTROL_GEOMETRY_DISPLAY_UNITS}) {
    KtData cell{};
    ASSERT_EQ(KiEntityAction(s.GetEntity(), KI_SESSION_ACTION_GET_CONTROL, control, &cell), 0u) << control;
    EXPECT_EQ(cell.value.n32, unit) << control;
  }
}

// What a restore helper hears of a view, in order.
struct ViewRecorder : PrivateRestoreHelper {
  std::vector<std::string> calls;
  KtStatus BeginSessionView(SessionView *v) noexcept override { return Note("begin " + SessionNameOf(v)); }
  KtStatus AddFixedLight(Light *l) noexcept override { return Note("fixed " + SessionNameOf(l)); }
  KtStatus AddRealTimeLight(Light *l) noexcept override { return Note("real-time " + SessionNameOf(l)); }
  KtStatus EndSessionView(SessionView *v) noexcept override { return Note("end " + SessionNameOf(v)); }
  KtStatus Note(std::string call) noexcept {
    calls.push_back(std::move(call));
    return VL_OK;
  }
};

// A session file whose view holds the artificial light studio with two
// fixed lights and one real-time light (built with the engine's own calls,
// below the main studio of the view's scene): the restored view's studio lists them,
// and unpacking the view hands the helper each fixed light in the restored
// part's child order, then the real-time one, between the view's begin and end.
TEST_F(SessionTest, UnpackingAViewHandsOverTheArtificialStudiosLights) {
  const std::string path = Path("studio.kga");
  {
    velum_example::Failure f;
    velum_example::SessionBuilder b("studio", f);
    b.Add(first_image_scene::UvSphere({0, 0, 0}, 0.5f, 8, 4), nullptr);
    b.Finish({0, 0, 0}, {0, 0, 6}, {0, 0, 0}, 64, 48);
    ASSERT_EQ(f.step, nullptr) << f.step;
    KtData cell{};
    ASSERT_EQ(KiEntityGetVariable(b.session(), KI_SESSION_VAR_SESSION_VIEW, &cell), 0u);
    _KtEntity *view = static_cast<_KtEntity *>(cell.value.ptr);
    ASSERT_NE(view, nullptr);
    auto studio = [](const char *name) {
      return KiEntityCreateLightStudio(name, KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "light studio"));
    };
    auto put = [](_KtEntity *parent, _KtEntity *child) {
      ASSERT_NE(child, nullptr);
      ASSERT_EQ(KiEntitySetEntity(parent, child, nullptr, KI_ENTITY_MOVE_TAKE_OUT | KI_ENTITY_MOVE_ADD), 0u);
    };
    auto lamp = [](const char *name) { return KiEntityCreateLight(name, KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point")); };
    _KtEntity *main = studio("Main"), *whole = studio("Artificial Light Studio"), *fixed = studio("Fixed Light Studio"),
              *realTime = studio("RealTime Light Studio");
    _KtEntity *scene = KiEntityCreateScene("Default Scene", KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "scene"));
    put(view, scene);
    put(scene, main);
    put(main, whole);
    put(whole, fixed);
    put(whole, realTime);
    put(fixed, lamp("desk"));
    put(fixed, lamp("floor"));
    put(realTime, lamp("glow"));
    ASSERT_EQ(KiSessionSaveToKGA(b.session(), path.c_str()), 0u);
    b.Destroy();
  }
  Session s;
  ASSERT_EQ(s.RestoreKGA(Text(path), 0), VL_OK);
  SessionView *view = s.GetSessionView(0);
  ASSERT_NE(view, nullptr);
  ArtificialLightStudio *studio = view->GetArtificialLightStudio();
  ASSERT_NE(studio, nullptr);
  // The restored fixed part's lights, in the engine's child order.
  ASSERT_NE(studio->GetFixedLight(0), nullptr);
  KtData parent{};
  ASSERT_EQ(KiEntityGetVariable(studio->GetFixedLight(0)->GetEntity(), KI_ENTITY_VAR_PARENT, &parent), 0u);
  std::vector<std::string> fixed;
  KtEntityRef list = nullptr;
  KiEntityGetChildren(static_cast<_KtEntity *>(parent.value.ptr), nullptr, 0, &list);
  for (KtEntityRef r = list; r; r = r->next) {
    KtData cell{};
    if (KiEntityGetVariable(r->entity, KI_ENTITY_VAR_NAME, &cell) != 0 || !cell.value.str) continue;
    fixed.push_back(cell.value.str);
    KiGStringDestroy(const_cast<char *>(cell.value.str));
  }
  if (list) KiEntityRefDestroy(list);
  ASSERT_EQ(fixed.size(), 2u);
  ViewRecorder recorder;
  EXPECT_EQ(s.UnpackSessionView(view, recorder), VL_OK);
  const std::string name = SessionNameOf(view);
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"begin " + name, "fixed " + fixed[0], "fixed " + fixed[1],
                                                       "real-time glow", "end " + name}));
  EXPECT_EQ(std::set<std::string>(fixed.begin(), fixed.end()), (std::set<std::string>{"desk", "floor"}));
  ViewRecorder none;
  EXPECT_EQ(s.UnpackSessionView(nullptr, none), VL_OK);
  EXPECT_EQ(none.calls, (std::vector<std::string>{"begin <none>", "end <none>"}));
}

// The bytes of a session come from the helper; a restore started inside
// another on the same thread reads nothing.
class MemoryHelper : public PrivateRestoreHelper {
 public:
  explicit MemoryHelper(std::string bytes) : bytes_(std::move(bytes)) {}
  KtStatus DataRead(void *buffer, unsigned length) noexcept override {
    if (nested_) {
      nestedRead_ = nested_->DoRestore();
      nested_ = nullptr;
    }
    if (at_ + length > bytes_.size()) return VL_FAIL;
    if (buffer) std::memcpy(buffer, bytes_.data() + at_, length);  // null skips
    at_ += length;
    return VL_OK;
  }
  std::string bytes_;
  size_t at_ = 0;
  RestoreHelper *nested_ = nullptr;
  _KtEntity *nestedRead_ = reinterpret_cast<_KtEntity *>(1);
};

KtStatus WriteToString(void *buffer, KtNat32 length, FILE *stream) noexcept {
  if (!buffer) return length ? VL_FAIL : VL_OK;
  return std::fwrite(buffer, 1, length, stream) == length ? VL_OK : VL_FAIL;
}

TEST_F(SessionTest, ARestoreHelperServesTheBytesOneRestoreAtATime) {
  Session source;
  ASSERT_EQ(source.Create(const_cast<char *>("streamed")), VL_OK);
  const std::string path = Path("entity.bin");
  FILE *out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(KiEntityWrite(source.GetEntity(), out, WriteToString, 0), 0u);
  std::fclose(out);

  // The first read of the outer restore starts another: it reads nothing.
  MemoryHelper helper(FileBytes(path)), inner(FileBytes(path));
  helper.nested_ = &inner;
  Session s;
  _KtEntity *read = helper.DoRestore();
  EXPECT_GT(helper.at_, 0u) << "the outer restore read through its helper";
  EXPECT_EQ(helper.nestedRead_, nullptr) << "the nested restore yields no entity";
  EXPECT_EQ(inner.at_, 0u) << "and never reads";
  if (read) KiEntityDestroy(read);
  // Once it is over, the next restore on the thread reads again.
  MemoryHelper again(FileBytes(path));
  _KtEntity *second = again.DoRestore();
  EXPECT_GT(again.at_, 0u);
  if (second) KiEntityDestroy(second);

  MemoryHelper empty("");
  Session nothing;
  EXPECT_EQ(nothing.RestoreSession(empty), VL_FAIL);
  EXPECT_EQ(nothing.GetEntity(), nullptr);
  EXPECT_EQ(nothing.RestoreSession(nullptr, 0), VL_INVALID);
  EXPECT_EQ(source.RestoreSession(empty), VL_FAIL) << "the session has its entity";
  EXPECT_EQ(empty.at_, 0u);
}


// ---- scene services ----

_KtEntity *Folder(_KtEntity *parent, const char *name) {
  _KtEntity *folder = KiEntityCreateDirectory(name, 0);
  Place(parent, folder);
  return folder;
}

// A natural light studio recording where its sun was placed.
class RecordingStudio : public NaturalLightStudioImpl {
 public:
  using NaturalLightStudioImpl::NaturalLightStudioImpl;
  KtStatus SetAltitudeAzimuth(float altitude, float azimuth) override {
    placed.push_back({altitude, azimuth});
    return NaturalLightStudioImpl::SetAltitudeAzimuth(altitude, azimuth);
  }
  std::vector<std::array<float, 2>> placed;
};

class SunlitView : public SessionViewImpl {
 public:
  explicit SunlitView(NaturalLightStudio *studio) : SessionViewImpl(nullptr) { mNaturalLightStudio = studio; }
};

class SunlitSession : public Session {
 public:
  void AddView(SessionView *view) {
    GenericList *node = mSessionViews.Add();
    ASSERT_NE(node, nullptr);
    node->mSlots[0] = view;
  }
};

// One sphere a material (null: none) added to the session; the primitives, in that order.
std::vector<KtPrim> Spheres(Session &s, const std::vector<Material *> &materials) {
  PrimList list;
  list.SetDestroyPrims(0);
  std::vector<KtPrim> out;
  for (size_t i = 0; i < materials.size(); ++i) {
    out.push_back(first_image_scene::UvSphere({2.0f * i, 0, 0}, 0.5f, 8, 4).Make());
    Prim *p = new Prim(out.back(), 0);
    if (materials[i]) {
      EXPECT_EQ(p->SetMaterial(materials[i]), VL_OK);
    }
    list.AddPrim(p);
  }
  EXPECT_EQ(s.AddPrimList(&list), VL_OK);
  return out;
}

// A transparent and an opaque material: the first call makes both sets and
// sets the primitives' real-time shadow casting (the engine's flag read
// back), the second changes nothing; a material made opaque casts again.
// Each change places the newest view's sun 0.01 degrees on and back.
TEST_F(SessionTest, TransparencyDecidesRealTimeShadowsAndNudgesTheSun) {
  SunlitSession s;
  ASSERT_EQ(s.Create(const_cast<char *>("glassy")), VL_OK);
  _KtEntity *daylight = KiEntityCreateLightStudio("daylight", KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "light studio"));
  Place(daylight, KiEntityCreateLight("Sun", KiShaderCreate(KI_SHADER_CLASS_LIGHT, "sun")));
  auto *studio = new RecordingStudio(daylight);
  s.AddView(new SunlitView(studio));
  ASSERT_EQ(studio->SetAltitudeAzimuth(30, 120), VL_OK);
  studio->placed.clear();

  Material *glass = Material::Copy(nullptr), *clay = Material::Copy(nullptr);
  ASSERT_NE(glass, nullptr);
  ASSERT_NE(clay, nullptr);
  glass->SetTransparency(0.5f);
  ASSERT_EQ(glass->IsTransparent(), 1);
  ASSERT_EQ(clay->IsTransparent(), 0);
  ASSERT_EQ(s.AddMaterial(glass), VL_OK);
  ASSERT_EQ(s.AddMaterial(clay), VL_OK);
  const std::vector<KtPrim> prims = Spheres(s, {glass, clay});
  KvPrimitiveSetGLShadowCast(prims[1], 0);  // to be switched on by the update

  using Placed = std::vector<std::array<float, 2>>;
  const Placed nudge{{30, 120.01f}, {30, 120}};
  EXPECT_EQ(s.UpdateSelectionTransparency(nullptr), VL_OK);
  EXPECT_EQ(KvPrimitiveGetGLShadowCast(prims[0]), 0);
  EXPECT_NE(KvPrimitiveGetGLShadowCast(prims[1]), 0);
  EXPECT_EQ(studio->placed, nudge);
  float altitude = 0, azimuth = 0;
  ASSERT_EQ(studio->GetAltitudeAzimuth(&altitude, &azimuth), VL_OK);
  EXPECT_EQ(azimuth, 120.0f) << "the sun is back where it was";

  EXPECT_EQ(s.UpdateSelectionTransparency(nullptr), VL_OK);
  EXPECT_EQ(s.UpdateSelectionTransparency(glass), VL_OK);
  EXPECT_EQ(studio->placed.size(), 2u) << "nothing changed: the sun stays";

  glass->SetTransparency(1.0f);  // opaque again
  EXPECT_EQ(s.UpdateSelectionTransparency(glass), VL_OK);
  EXPECT_NE(KvPrimitiveGetGLShadowCast(prims[0]), 0);
  EXPECT_EQ(studio->placed, (Placed{nudge[0], nudge[1], nudge[0], nudge[1]}));
  s.ClearAllPrims(1);
}

// The packs' "Plain" (the standard materials' green one) for the Plain
// assignment, and the radiosity refinements' "NoBounceNoReceive", copied
// once into the session for the first primitive asked; without a pack the
// session makes its own "Plain" and there is no reference to give.
TEST_F(SessionTest, PacksGiveThePlainMaterialAndTheMultipleBouncingReference) {
  ContentManager *content = Application::Instance()->GetContentManager();
  ASSERT_NE(content, nullptr);
  Session bare;
  ASSERT_EQ(bare.Create(const_cast<char *>("bare")), VL_OK);
  const std::vector<KtPrim> early = Spheres(bare, {nullptr});
  Prim first(early[0], 0);
  EXPECT_EQ(bare.OptimiseForMultipleBouncing(&first), VL_INVALID) << "no pack";
  EXPECT_EQ(KiPrimitiveGetEntity(early[0], KI_ENTITY_TYPE_RADIOSITY_REF), nullptr);
  Material *own = Session::NewPlainMaterial();
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(SessionNameOf(own), "Plain");
  delete own;

  _KtEntity *top = KiEntityCreateDirectory("pack", 0);
  Material *plain = Material::Copy(nullptr);
  ASSERT_NE(plain, nullptr);
  float green[3] = {0, 1, 0};
  ASSERT_EQ(plain->SetPlainColour(green), VL_OK);
  plain->SetName(const_cast<char *>("Plain"));
  Place(Folder(Folder(top, "Materials"), "Standard"), plain->GetEntity());
  plain->_SetEntity(nullptr);
  delete plain;
  // The public creator refuses this interface (it asks for a capability the shader lacks).
  _KtEntity *refinement = kv_sn_radiosity_ref_create("NoBounceNoReceive", KiInterfaceCreate("radiosity refinement"));
  Place(Folder(top, "Radiosity Refinements"), refinement);
  KtNat32 refinementShader = 0;
  ASSERT_EQ(st::ReadIndex(refinement, &refinementShader), VL_OK);
  const std::string pack = Path("pack.kva");
  ASSERT_EQ(KiEntitySave(top, pack.c_str()), 0u);
  KiEntityDestroy(top);
  ASSERT_EQ(content->AddPack(Text(pack)), 0u);
  ASSERT_EQ(content->Initialise(), 0u);

  // The Plain assignment takes copies of the pack's green one.
  Session assigned;
  ASSERT_EQ(assigned.RestoreKGA(Text(ThreeSpheres("bare.kga", false)), 1), VL_OK);
  unsigned greens = 0;
  for (unsigned i = 0; Material *m = assigned.GetMaterial(i); ++i) {
    float colour[3] = {-1, -1, -1};
    ASSERT_EQ(m->GetPlainColour(colour), VL_OK);
    greens += colour[0] == 0 && colour[1] == 1 && colour[2] == 0;
  }
  EXPECT_EQ(greens, 3u);
  // The names go in the application's character type.
  vl_text::SetCharType(vl_text::kWide);
  Material *wide = Session::NewPlainMaterial();
  vl_text::SetCharType(vl_text::kNarrow);
  ASSERT_NE(wide, nullptr);
  float colour[3] = {-1, -1, -1};
  EXPECT_EQ(wide->GetPlainColour(colour), VL_OK);
  EXPECT_EQ(colour[1], 1.0f) << "the pack's green one";
  delete wide;

  // The copy goes under the session, once; the first primitive gets the
  // engine's own answer for taking it (today the engine binds no radiosity
  // reference to a primitive and refuses), later ones 18 untouched.
  Session s, none;
  ASSERT_EQ(s.Create(const_cast<char *>("bouncing")), VL_OK);
  const std::vector<KtPrim> prims = Spheres(s, {nullptr, nullptr});
  Prim a(prims[0], 0), b(prims[1], 0), empty;
  const KtStatus taken = s.OptimiseForMultipleBouncing(&a);
  KtData folder{};  // the session keeps it in its radiosity references' folder
  ASSERT_EQ(KiEntityGetVariable(s.GetEntity(), KI_SESSION_VAR_USER_REPOSITORY | KI_ENTITY_TYPE_RADIOSITY_REF, &folder), 0u);
  ASSERT_NE(folder.value.ptr, nullptr);
  EntityFind find(static_cast<_KtEntity *>(folder.value.ptr));
  _KtEntity *copy = find.BeginFind(const_cast<char *>("NoBounceNoReceive"), nullptr, KI_ENTITY_TYPE_RADIOSITY_REF,
                                   nullptr, 1, 1, 1);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, refinement);
  KtData parent{};
  ASSERT_EQ(KiEntityGetVariable(copy, KI_ENTITY_VAR_PARENT, &parent), 0u);
  EXPECT_EQ(parent.value.ptr, folder.value.ptr);
  KtNat32 shader = 0;
  EXPECT_EQ(st::ReadIndex(copy, &shader), VL_OK);
  EXPECT_EQ(shader, refinementShader);
  EXPECT_EQ(taken, VL_OK);
  EXPECT_EQ(KiPrimitiveGetEntity(prims[0], KI_ENTITY_TYPE_RADIOSITY_REF), copy);
  // The radiosity solution reads the copy's refinement from the primitive itself.
  KtData refined{};
  ASSERT_EQ(KiEntityGetVariable(copy, KI_RADIOSITY_VAR_REFINEMENT, &refined), 0u);
  ASSERT_NE(refined.value.ptr, nullptr);
  EXPECT_EQ(KiPrimitiveGetRadiosityRefinement(prims[0]), refined.value.ptr);
  const struct {
    const char *what;
    Session &session;
    Prim *prim;
  } refused[] = {{"no session entity", none, &a}, {"no wrapper", s, nullptr}, {"no primitive", s, &empty},
                 {"once made", s, &b}};
  for (const auto &c : refused) EXPECT_EQ(c.session.OptimiseForMultipleBouncing(c.prim), VL_INVALID) << c.what;
  EXPECT_EQ(find.BeginFind(const_cast<char *>("NoBounceNoReceive"), nullptr, KI_ENTITY_TYPE_RADIOSITY_REF, nullptr,
                           1, 0, 0),
            copy);
  EXPECT_EQ(find.NumResults(), 1) << "one copy";
  EXPECT_EQ(KiPrimitiveGetEntity(prims[1], KI_ENTITY_TYPE_RADIOSITY_REF), nullptr) << "the second is left alone";
  s.ClearAllPrims(1);
  bare.ClearAllPrims(1);
  EXPECT_EQ(content->Terminate(), VL_OK);
}

// Sets cleaned while highlighted (as the real-time merge does first) give
// their primitives their own material back before the highlight goes;
// sets still highlighted when the session goes leave its destroyed
// primitives alone (the sanitizers' part).
TEST_F(SessionTest, CleaningAHighlightedSetGivesThePrimitivesTheirMaterialBack) {
  Session s;
  ASSERT_EQ(s.Create(const_cast<char *>("lit")), VL_OK);
  Material *red = new MaterialImpl(KiEntityCreateMaterial("red", nullptr));
  ASSERT_EQ(s.AddMaterial(red), VL_OK);
  const std::vector<KtPrim> prims = Spheres(s, {red, nullptr});
  SelectionSet *reds = nullptr, *bare = nullptr;
  s.GetSelectionSetManager()->UpdateSelectionSets(red, &reds, 0, nullptr);
  s.GetSelectionSetManager()->UpdateSelectionSets(nullptr, &bare, 0, nullptr);
  ASSERT_NE(reds, nullptr);
  ASSERT_NE(bare, nullptr);
  reds->SetHighlighted(true);
  bare->SetHighlighted(true);
  ASSERT_NE(KiPrimitiveGetEntity(prims[0], KI_ENTITY_TYPE_MATERIAL), red->GetEntity());
  s.GetSelectionSetManager()->CleanSelectionSets();
  EXPECT_EQ(KiPrimitiveGetEntity(prims[0], KI_ENTITY_TYPE_MATERIAL), red->GetEntity());
  EXPECT_EQ(KiPrimitiveGetEntity(prims[1], KI_ENTITY_TYPE_MATERIAL), nullptr);
  s.GetSelectionSetManager()->UpdateSelectionSets(red, &reds, 0, nullptr);
  reds->SetHighlighted(true);
  s.ClearAllPrims(1);
}

// Two red spheres, two without material and one of a material the session
// does not list: the real-time merge leaves one red mesh of both spheres'
// 2 x 32 polygons and both spheres' vertices over both boxes, one such mesh
// without material, and the stray sphere as it was; no mark stays, the
// sets are gone and the control for texture coordinates is on.
TEST_F(SessionTest, RealTimeMergingLeavesOneMeshAMaterialAndKeepsWhatItCannotMerge) {
  Session none;
  EXPECT_EQ(none.OptimiseGeometryForRealtime(0), VL_OK);
  Session s;
  ASSERT_EQ(s.Create(const_cast<char *>("merging")), VL_OK);
  Material *red = new MaterialImpl(KiEntityCreateMaterial("red", nullptr));
  ASSERT_EQ(s.AddMaterial(red), VL_OK);
  MaterialImpl stray(KiEntityCreateMaterial("stray", nullptr));
  const std::vector<KtPrim> prims = Spheres(s, {red, nullptr, red, nullptr, &stray});
  auto count = [](KtPrim p, KtNat32 id) {
    KtData cell{};
    KtNat32 n = 0;
    if (KiPrimitiveGetProperty(p, id, &cell) == 0 && cell.value.ptr) std::memcpy(&n, cell.value.ptr, sizeof n);
    return n;
  };
  const KtNat32 vertices = count(prims[0], KI_PROP_PRIM_NVERTS);
  for (KtPrim p : prims) ASSERT_EQ(count(p, KI_PROP_PRIM_NVERTS), vertices);
  SelectionSet *old = nullptr;
  s.GetSelectionSetManager()->UpdateSelectionSets(red, &old, 0, nullptr);
  ASSERT_NE(old, nullptr);

  EXPECT_EQ(s.OptimiseGeometryForRealtime(0), VL_OK);
  EXPECT_EQ(s.GetSelectionSetManager()->GetCount(), 0u);
  KtData on{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_OPENGL_ALWAYS_TEXTURE_COORDINATES, &on), 0u);
  EXPECT_EQ(on.value.n32, 1u);
  const std::set<KtPrim> left = EnginePrims(s);
  ASSERT_EQ(left.size(), 3u);
  EXPECT_EQ(left.count(prims[4]), 1u) << "the stray sphere stays";
  std::set<_KtEntity *> materials;
  for (KtPrim p : left) {
    _KtEntity *m = KiPrimitiveGetEntity(p, KI_ENTITY_TYPE_MATERIAL);
    materials.insert(m);
    EXPECT_EQ(KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_MARKED, 0u);
    const KtNat32 spheres = p == prims[4] ? 1 : 2;
    EXPECT_EQ(count(p, KI_PROP_PRIM_NPOLYS), 32 * spheres);
    EXPECT_EQ(count(p, KI_PROP_PRIM_NVERTS), vertices * spheres);
    float box[6];
    ASSERT_EQ(KiPrimitiveGetBounds(p, box), 0u);
    const float x0 = p == prims[4] ? 7.5f : (m ? -0.5f : 1.5f);
    const float expected[6] = {x0, x0 + (spheres == 2 ? 5 : 1), -0.5f, 0.5f, -0.5f, 0.5f};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(box[i], expected[i], 1e-5f) << i;
  }
  EXPECT_EQ(materials, (std::set<_KtEntity *>{red->GetEntity(), nullptr, stray.GetEntity()}));
  s.ClearAllPrims(1);
}
}  // namespace
}  // namespace velum_test
