// The content manager's trees over a pack built from a folder tree on
// disk: every kind's root lists the sub-folders `find -maxdepth 1` lists
// of the kind's folder, in that order, then its items; every background
// tree stores locator 15 whatever its kind; the light kinds without an
// accessor reach their folders; an item wins over a folder of its name;
// thumbnails are JPEG files made by cjpeg and read once to the pixels
// djpeg decodes; a hostile item name reads nothing outside the thumbnail
// folder; schemes come wrapped by the factory their first scheme child
// names; a second Initialise and a Terminate free every tree.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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
#include "velum/vl_content_manager.h"
#include "velum/vl_foreground.h"
#include "velum/vl_image.h"
#include "velum/vl_registers.h"
#include "velum/vl_scenery.h"
#include "velum/vl_scheme.h"

namespace velum_test {
namespace {

namespace fs = std::filesystem;
using CM = velum::ContentManager;

std::string Quietly(const std::string &command) {
  std::string out;
  if (FILE *p = popen((command + " 2>/dev/null").c_str(), "r")) {
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

std::string NameOf(velum::Entity *e) {
  void *name = e->GetName();
  return name ? static_cast<const char *>(name) : "<none>";
}

// A 4 x 2 picture of known colours as a binary PPM.
std::string Ppm() {
  std::string s = "P6\n4 2\n255\n";
  const unsigned char px[8][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0},
                                  {0, 255, 255}, {255, 0, 255}, {128, 128, 128}, {20, 40, 60}};
  for (const auto &p : px) s.append(reinterpret_cast<const char *>(p), 3);
  return s;
}

class ContentManagerTest : public SessionLayerTest {
 protected:
  void SetUp() override {
    SessionLayerTest::SetUp();
    std::string pattern = (fs::temp_directory_path() / "vl_cm_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root = fs::canonical(pattern).string();
    KtData cell = kv_cell_string(root.c_str());
    ASSERT_EQ(KiControlSet(KI_CONTROL_SESMAN_ROOT, &cell), 0u);
    // The pack's source: folders on disk, the item files standing for entities.
    for (const char *dir : {"Backgrounds/Plain/Warm", "Backgrounds/Plain/Cool", "Backgrounds/Plain/Glass",
                            "Backgrounds/Archetypes", "Schemes/Interior/Rooms", "Lights/Goniometric/Spot/Narrow",
                            "Scenery/Gardens", "Foregrounds"})
      fs::create_directories(fs::path(root) / "source" / dir);
    for (const char *item : {"Backgrounds/Plain/Warm/Sunset.bg", "Backgrounds/Plain/Amber.bg",
                             "Backgrounds/Plain/Warm/Glass.bg", "Backgrounds/Plain/Cool/Ice.bg",
                             "Schemes/Interior/Loft.scheme", "Schemes/Interior/Rooms/Attic.scheme"})
      std::ofstream(fs::path(root) / "source" / item) << "";
  }
  void TearDown() override {
    delete manager;
    std::error_code e;
    fs::remove_all(root, e);
    SessionLayerTest::TearDown();
  }
  // Builds the pack from the source tree, folders in find's order.
  std::string BuildPack(const std::string &hostile = "") {
    KtEntity top = KiEntityCreateDirectory("pack", 0);
    Fill(top, fs::path(root) / "source");
    if (!hostile.empty()) {
      KtEntity plain = Find(top, "Backgrounds/Plain");
      Add(plain, Background(hostile.c_str()));
    }
    KtData form = kv_cell_enum(KI_KVA_ARCHIVE_FORM_BINARY);
    EXPECT_EQ(KiControlSet(KI_CONTROL_KVA_ARCHIVE_FORM, &form), 0u);
    const std::string path = root + "/pack.kva";
    EXPECT_EQ(KiEntitySave(top, path.c_str()), 0u);
    KiEntityDestroy(top);
    return path;
  }
  static void Add(KtEntity parent, KtEntity child) {
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(KiEntitySetEntity(parent, child, nullptr, KI_ENTITY_MOVE_TAKE_OUT | KI_ENTITY_MOVE_ADD), 0u);
  }
  static KtEntity Background(const char *name) {
    KtShader shader = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "plain");
    return shader ? KiEntityCreateBackground(name, shader) : nullptr;
  }
  // A folder lists its newest child first: the items go in last to first,
  // then the folders, so that the folders list in find's order, then the items.
  void Fill(KtEntity at, const fs::path &dir) {
    std::vector<std::string> files = Lines(Quietly("find '" + dir.string() + "' -mindepth 1 -maxdepth 1 -type f"));
    std::vector<std::string> dirs = Lines(Quietly("find '" + dir.string() + "' -mindepth 1 -maxdepth 1 -type d"));
    for (auto f = files.rbegin(); f != files.rend(); ++f) Item(at, *f);
    for (auto d = dirs.rbegin(); d != dirs.rend(); ++d) {
      KtEntity folder = KiEntityCreateDirectory(fs::path(*d).filename().c_str(), 0);
      Add(at, folder);
      Fill(folder, *d);
    }
  }
  void Item(KtEntity at, const std::string &file) {
    {
      const fs::path f(file);
      const std::string stem = f.stem().string();
      if (f.extension() == ".bg") Add(at, Background(stem.c_str()));
      if (f.extension() == ".scenery") Add(at, KiEntityCreateScenery(stem.c_str(), 0));
      if (f.extension() == ".fg")
        Add(at, KiEntityCreateForeground(stem.c_str(), KiShaderCreate(KI_SHADER_CLASS_FOREGROUND, "depth cue")));
      if (f.extension() == ".scheme") {
        KtEntity scheme = KiEntityCreateScheme(stem.c_str(), nullptr, nullptr);
        if (stem == "Loft") Add(scheme, KiEntityCreateScheme("LoftFactory", nullptr, nullptr));
        Add(at, scheme);
      }
    }
  }
  static KtEntity Find(KtEntity top, const std::string &path) {
    KtEntity at = top;
    size_t from = 0;
    while (at && from < path.size()) {
      const size_t slash = std::min(path.find('/', from), path.size());
      const std::string part = path.substr(from, slash - from);
      KtEntity next = nullptr;
      KtEntityRef list = nullptr;
      KiEntityGetChildren(at, reinterpret_cast<const _KtMask *>(KI_ENTITY_MASK_ALL), 0, &list);
      for (KtEntityRef r = list; r; r = r->next) {
        KtData cell{};
        if (KiEntityGetVariable(r->entity, KI_ENTITY_VAR_NAME, &cell) == 0 && cell.value.str) {
          if (part == cell.value.str) next = r->entity;
          KiGStringDestroy(const_cast<char *>(cell.value.str));
        }
      }
      if (list) KiEntityRefDestroy(list);
      at = next;
      from = slash + 1;
    }
    return at;
  }
  void Open(const std::string &pack) {
    manager = new velum::ContentManagerImpl;
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->Initialise(), VL_INVALID);  // no pack yet
    ASSERT_EQ(manager->AddPack(const_cast<char *>(pack.c_str())), 0u);
    ASSERT_EQ(manager->Initialise(), 0u);
  }
  static std::vector<std::string> Children(CM::ContentIterator *it) {
    std::vector<std::string> out;
    for (CM::ContentIterator *c = it->GetFirstChild(); c; c = c->GetNext()) out.push_back(NameOf(c));
    return out;
  }
  std::string root;
  velum::ContentManagerImpl *manager = nullptr;
};

TEST_F(ContentManagerTest, EveryRootListsTheFoldersFindListsThenItsItems) {
  Open(BuildPack());
  const struct {
    int kind;
    const char *folder;
    std::vector<std::string> items;
  } kinds[] = {
      {CM::kPlainBackgrounds, "Backgrounds/Plain", {"Amber"}},
      {CM::kBackgrounds, "Backgrounds", {}},
      {CM::kSchemeInterior, "Schemes/Interior", {"Loft"}},
      {CM::kSpotLights, "Lights/Goniometric/Spot", {}},
  };
  for (const auto &k : kinds) {
    SCOPED_TRACE(k.folder);
    CM::ContentIterator *it = manager->ResetTraversal(CM::ContentLocatorType(k.kind));
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(it->IsDirectory(), 1);
    std::vector<std::string> expected;
    for (const std::string &d : Lines(Quietly("find '" + root + "/source/" + k.folder + "' -mindepth 1 -maxdepth 1 -type d")))
      expected.push_back(fs::path(d).filename().string());
    expected.insert(expected.end(), k.items.begin(), k.items.end());
    EXPECT_EQ(Children(it), expected);
    EXPECT_EQ(it->GetNumChildren(), int(expected.size()));
  }
  // Every background tree stores 15 and every light tree 14, at every level.
  CM::ContentIterator *plain = manager->plainBackgroundIterator();
  EXPECT_EQ(plain->GetLocatorType(), CM::kBackgrounds);
  for (CM::ContentIterator *c = plain->GetFirstChild(); c; c = c->GetNext()) EXPECT_EQ(c->GetLocatorType(), 15);
  CM::ContentIterator *spot = manager->ResetTraversal(CM::kSpotLights);
  EXPECT_EQ(spot->GetLocatorType(), 14);
  EXPECT_STREQ(static_cast<const char *>(spot->GetImagePath()), "Lights/Spot");
  EXPECT_EQ(manager->lightIterator()->GetImagePath(), nullptr);
  EXPECT_STREQ(static_cast<const char *>(manager->foregroundIterator()->GetImagePath()), "/Foregrounds");
  // No kind 0 or 29; a missing folder's root has no entity and no children.
  EXPECT_EQ(manager->ResetTraversal(CM::kNone), nullptr);
  EXPECT_EQ(manager->ResetTraversal(CM::ContentLocatorType(29)), nullptr);
  EXPECT_EQ(manager->cameraIterator()->GetEntity(), nullptr);
  EXPECT_EQ(manager->cameraIterator()->GetFirstChild(), nullptr);
  EXPECT_EQ(manager->cameraIterator()->FindEntity(const_cast<char *>("x")), nullptr);
  // A leaf has no children.
  CM::ContentIterator *glass = manager->Find(CM::kPlainBackgrounds, const_cast<char *>("Glass"));
  ASSERT_NE(glass, nullptr);
  EXPECT_EQ(glass->IsDirectory(), 0);
  EXPECT_EQ(glass->GetNumChildren(), 0);
  // The folder Glass never matches: the item Glass in Warm does.
  EXPECT_STREQ(static_cast<const char *>(glass->GetImagePath()), "Backgrounds/Plain/Warm/Glass");
  EXPECT_EQ(manager->Find(CM::kPlainBackgrounds, const_cast<char *>("Cool")), nullptr);
  EXPECT_NE(manager->Find(CM::kPlainBackgrounds, const_cast<char *>("Ice")), nullptr);
  // The engine's search finds the named entity of the tree's type at any depth below the folder.
  EXPECT_NE(plain->FindEntity(const_cast<char *>("Amber")), nullptr);
  EXPECT_NE(plain->FindEntity(const_cast<char *>("Ice")), nullptr);
  EXPECT_EQ(plain->FindEntity(const_cast<char *>("Cool")), nullptr);  // a folder is not of the tree's type
}

TEST_F(ContentManagerTest, ThumbnailsAreReadOnceToThePixelsDjpegDecodes) {
  const std::string hostile = "../../../../evil";
  Open(BuildPack(hostile));
  const fs::path thumbs = fs::path(root) / "vlthumbs" / "Backgrounds" / "Plain" / "Warm";
  fs::create_directories(thumbs);
  const std::string ppm = root + "/in.ppm";
  std::ofstream(ppm, std::ios::binary) << Ppm();
  const std::string jpeg = (thumbs / "Sunset.jpg").string();
  ASSERT_EQ(Quietly("cjpeg -quality 100 -outfile '" + jpeg + "' '" + ppm + "' && echo ok"), "ok\n");
  fs::copy_file(jpeg, fs::path(root) / "evil.jpg");  // where the hostile name would lead
  const std::string decoded = Quietly("djpeg -pnm '" + jpeg + "'");
  ASSERT_GE(decoded.size(), 24u);
  const std::string pixels = decoded.substr(decoded.size() - 24);

  CM::ContentIterator *sunset = manager->Find(CM::kPlainBackgrounds, const_cast<char *>("Sunset"));
  ASSERT_NE(sunset, nullptr);
  velum::Image *image = sunset->GetImage();
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(image->GetImageWidth(), 4u);
  ASSERT_EQ(image->GetImageHeight(), 2u);
  unsigned depth = 0;
  const unsigned char *data = static_cast<const unsigned char *>(image->GetImageData(&depth));
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(depth, 24u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(data), 24), pixels);
  fs::remove(jpeg);
  EXPECT_EQ(sunset->GetImage(), image);  // read once and kept
  EXPECT_EQ(image->GetImageWidth(), 4u);

  // A name that climbs out of the thumbnail folder has no path and reads nothing.
  CM::ContentIterator *evil = manager->Find(CM::kPlainBackgrounds, const_cast<char *>(hostile.c_str()));
  ASSERT_NE(evil, nullptr);
  EXPECT_EQ(evil->GetImagePath(), nullptr);
  ASSERT_NE(evil->GetImage(), nullptr);
  EXPECT_EQ(evil->GetImage()->GetImage(), nullptr);
  // A missing thumbnail gives an empty image, and so does a pipe in its
  // place (opening it would wait for a writer that never comes).
  CM::ContentIterator *ice = manager->Find(CM::kPlainBackgrounds, const_cast<char *>("Ice"));
  ASSERT_NE(ice, nullptr);
  EXPECT_EQ(ice->GetImage()->GetImage(), nullptr);
  ASSERT_NE(ice->GetImagePath(), nullptr);
  const fs::path pipe = fs::path(root) / "vlthumbs" / (std::string(static_cast<const char *>(ice->GetImagePath())) + ".jpg");
  fs::create_directories(pipe.parent_path());
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_EQ(ice->GetImage()->GetImage(), nullptr);
}

// A plug-in's scheme kind.
struct LoftScheme : velum::Scheme {
  using Scheme::Scheme;
  ~LoftScheme() override { _SetEntity(nullptr); }
  int PreRenderCallback() override { return 42; }
};
struct LoftFactory : velum::SchemeFactory {
  using SchemeFactory::SchemeFactory;
  velum::Entity *Create(_KtEntity *entity) override { return new LoftScheme(entity); }
};

TEST_F(ContentManagerTest, SchemesComeFromTheFactoryTheirFirstSchemeChildNames) {
  Open(BuildPack());
  LoftFactory factory(const_cast<char *>("LoftFactory"));
  velum::EntityFactory::RegisterFactory(&factory, const_cast<char *>("LoftFactory"));
  velum::Scheme *loft = manager->GetScheme(const_cast<char *>("Loft"), CM::kSchemeInterior);
  ASSERT_NE(loft, nullptr);
  EXPECT_EQ(loft->PreRenderCallback(), 42);
  delete loft;
  // Attic sits one folder down: found all the same.
  velum::Scheme *attic_by_name = manager->GetScheme(const_cast<char *>("Attic"), CM::kSchemeInterior);
  EXPECT_NE(attic_by_name, nullptr);
  delete attic_by_name;
  EXPECT_EQ(manager->GetScheme(const_cast<char *>("Loft"), CM::kSchemeProduct), nullptr);
  CM::ContentIterator *attic = manager->Find(CM::kSchemeInterior, const_cast<char *>("Attic"));
  ASSERT_NE(attic, nullptr);
  velum::Scheme *plain = manager->GetScheme(attic);
  ASSERT_NE(plain, nullptr);
  EXPECT_NE(dynamic_cast<velum::SchemeImpl *>(plain), nullptr);
  KtEntity entity = plain->GetEntity();
  delete plain;
  EXPECT_TRUE(KiEntityIsType(entity, KI_ENTITY_TYPE_SCHEME));  // the pack's entity stays
  EXPECT_EQ(manager->GetScheme(manager->plainBackgroundIterator()), nullptr);  // not a scheme tree
  EXPECT_EQ(manager->GetScheme(nullptr), nullptr);
  velum::FactoryRegister::FactoryRegisterTerminate();
}

// Each locator searches its own schemes: 16 the interior, 18 the
// exterior, any other the product schemes.
TEST_F(ContentManagerTest, SchemesAreFoundAmongTheirLocatorsSchemesOnly) {
  for (const char *dir : {"Schemes/Exterior", "Schemes/Product"})
    fs::create_directories(fs::path(root) / "source" / dir);
  for (const char *item : {"Schemes/Exterior/Garden.scheme", "Schemes/Product/Chair.scheme"})
    std::ofstream(fs::path(root) / "source" / item) << "";
  Open(BuildPack());
  const struct {
    const char *name;
    int locator;
    bool found;
  } cases[] = {{"Loft", CM::kSchemeInterior, true}, {"Garden", CM::kSchemeInterior, false},
               {"Garden", CM::kSchemeExterior, true}, {"Chair", CM::kSchemeExterior, false},
               {"Chair", CM::kSchemeProduct, true},   {"Chair", CM::kNone, true},
               {"Chair", CM::kBackgrounds, true},     {"Garden", CM::kSchemeProduct, false}};
  for (const auto &c : cases) {
    velum::Scheme *scheme =
        manager->GetScheme(const_cast<char *>(c.name), static_cast<CM::ContentLocatorType>(c.locator));
    EXPECT_EQ(scheme != nullptr, c.found) << c.name << " " << c.locator;
    if (!scheme) continue;
    EXPECT_EQ(NameOf(scheme), c.name);
    KtEntity entity = scheme->GetEntity();
    delete scheme;
    EXPECT_TRUE(KiEntityIsType(entity, KI_ENTITY_TYPE_SCHEME)) << c.name;  // the pack's, left alone
  }
}

// Sceneries, three-colour backgrounds and depth cues come as renamed
// copies: the pack keeps its own entity, a wrong kind or name gives none.
TEST_F(ContentManagerTest, WrapperGettersCopyThePacksEntityUnderTheNewName) {
  const fs::path source = fs::path(root) / "source";
  fs::create_directories(source / "Backgrounds/Graduated Three Colour");
  for (const char *item : {"Backgrounds/Archetypes/Dawn.bg", "Backgrounds/Graduated Three Colour/Dusk.bg",
                           "Scenery/Lawn.scenery", "Foregrounds/Mist.fg"})
    std::ofstream(source / item) << "";
  Open(BuildPack());
  char fresh[] = "Fresh";
  const auto check = [&](velum::Entity *copy, KtNat32 type, const char *packName, CM::ContentLocatorType kind) {
    ASSERT_NE(copy, nullptr) << packName;
    ASSERT_NE(copy->GetEntity(), nullptr) << packName;
    EXPECT_TRUE(KiEntityIsType(copy->GetEntity(), type)) << packName;
    EXPECT_EQ(NameOf(copy), "Fresh") << packName;
    CM::ContentIterator *stays = manager->Find(kind, const_cast<char *>(packName));
    ASSERT_NE(stays, nullptr) << packName;
    EXPECT_NE(stays->GetEntity(), copy->GetEntity()) << packName;
    EXPECT_EQ(NameOf(stays), packName);
    delete copy;
  };
  check(manager->GetScenery(fresh, const_cast<char *>("Lawn")), KI_ENTITY_TYPE_SCENERY, "Lawn", CM::kScenery);
  check(manager->GetThreeGraduatedBackground(fresh, const_cast<char *>("Dusk")), KI_ENTITY_TYPE_BACKGROUND, "Dusk", CM::kThreeGraduatedBackgrounds);
  // Dawn is only among the archetypes.
  check(manager->GetThreeGraduatedBackground(fresh, const_cast<char *>("Dawn")), KI_ENTITY_TYPE_BACKGROUND, "Dawn", CM::kBackgrounds);
  check(manager->GetDepthCueForeground(fresh, const_cast<char *>("Mist")), KI_ENTITY_TYPE_FOREGROUND, "Mist", CM::kForegrounds);
  EXPECT_EQ(manager->GetScenery(fresh, const_cast<char *>("Mist")), nullptr);
  EXPECT_EQ(manager->GetThreeGraduatedBackground(fresh, const_cast<char *>("Sunset")), nullptr)
      << "a plain background is not looked for";
  EXPECT_EQ(manager->GetDepthCueForeground(fresh, const_cast<char *>("Lawn")), nullptr);

  CM::ContentIterator *lawn = manager->Find(CM::kScenery, const_cast<char *>("Lawn"));
  CM::ContentIterator *dusk = manager->Find(CM::kThreeGraduatedBackgrounds, const_cast<char *>("Dusk"));
  CM::ContentIterator *mist = manager->Find(CM::kForegrounds, const_cast<char *>("Mist"));
  ASSERT_TRUE(lawn && dusk && mist);
  check(manager->GetScenery(fresh, lawn), KI_ENTITY_TYPE_SCENERY, "Lawn", CM::kScenery);
  check(manager->GetThreeGraduatedBackground(fresh, dusk), KI_ENTITY_TYPE_BACKGROUND, "Dusk", CM::kThreeGraduatedBackgrounds);
  check(manager->GetDepthCueForeground(fresh, mist), KI_ENTITY_TYPE_FOREGROUND, "Mist", CM::kForegrounds);
  EXPECT_EQ(manager->GetScenery(fresh, mist), nullptr) << "an iterator of another type";
  EXPECT_EQ(manager->GetDepthCueForeground(fresh, dusk), nullptr);
  EXPECT_EQ(manager->GetThreeGraduatedBackground(fresh, lawn), nullptr);
  EXPECT_EQ(manager->GetScenery(fresh, static_cast<CM::ContentIterator *>(nullptr)), nullptr);
}

TEST_F(ContentManagerTest, AnotherInitialiseAndTheTerminateFreeEveryTree) {
  Open(BuildPack());
  manager->plainBackgroundIterator()->GetFirstChild();
  ASSERT_EQ(manager->Initialise(), 0u);  // the old trees go (a leak under the sanitizers otherwise)
  EXPECT_EQ(Children(manager->plainBackgroundIterator()).size(), 4u);
  EXPECT_EQ(manager->Terminate(), 0u);
  for (int kind = 1; kind <= 28; ++kind) EXPECT_EQ(manager->ResetTraversal(CM::ContentLocatorType(kind)), nullptr) << kind;
  EXPECT_EQ(manager->GetContentUtils(), nullptr);
  EXPECT_EQ(manager->Initialise(), VL_INVALID);
}

}  // namespace
}  // namespace velum_test
