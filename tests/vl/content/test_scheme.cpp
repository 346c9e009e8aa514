// Schemes over a scheme entity built in the test: each kind's count, names
// and copies come from its own folder ("Backgrounds" ... "Scenery"), a
// copy carries the item's named user data and is the caller's, a name of
// another type finds nothing, a missing folder counts 0 whatever the
// others hold, and deleting the wrapper leaves the scheme entity whole.
#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "ki/entity.h"
#include "ki/entity_core.h"
#include "ki/entity_search.h"
#include "ki/entity_variables.h"
#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "support/vl_fixture.h"
#include "system/kit/cells.h"
#include "velum/vl_scheme.h"

namespace velum_test {
namespace {

using velum::Scheme;
using velum::SchemeImpl;

struct Kind {
  const char *folder;
  KtNat32 type;
  int (Scheme::*count)();
  char *(Scheme::*name)(unsigned);
  _KtEntity *(Scheme::*copy)(void *, int);
};

const Kind kKinds[] = {
    {"Backgrounds", KI_ENTITY_TYPE_BACKGROUND, &Scheme::GetNumBackgrounds, &Scheme::GetNameBackground,
     &Scheme::GetBackgroundEntity},
    {"Ambient", KI_ENTITY_TYPE_LIGHT_STUDIO, &Scheme::GetNumAmbientLightStudios, &Scheme::GetNameAmbientLightStudio,
     &Scheme::GetAmbientLightStudioEntity},
    {"Fill", KI_ENTITY_TYPE_LIGHT_STUDIO, &Scheme::GetNumFillLightStudios, &Scheme::GetNameFillLightStudio,
     &Scheme::GetFillLightStudioEntity},
    {"Realtime", KI_ENTITY_TYPE_LIGHT_STUDIO, &Scheme::GetNumRealTimeLightStudios,
     &Scheme::GetNameRealTimeLightStudio, &Scheme::GetRealTimeLightStudioEntity},
    {"Key", KI_ENTITY_TYPE_LIGHT_STUDIO, &Scheme::GetNumKeyLightStudios, &Scheme::GetNameKeyLightStudio,
     &Scheme::GetKeyLightStudioEntity},
    {"Natural", KI_ENTITY_TYPE_LIGHT_STUDIO, &Scheme::GetNumNaturalLightStudios, &Scheme::GetNameNaturalLightStudio,
     &Scheme::GetNaturalLightStudioEntity},
    {"Foregrounds", KI_ENTITY_TYPE_FOREGROUND, &Scheme::GetNumForegrounds, &Scheme::GetNameForeground,
     &Scheme::GetForegroundEntity},
    {"Environments", KI_ENTITY_TYPE_ENVIRONMENT, &Scheme::GetNumEnvironments, &Scheme::GetNameEnvironment,
     &Scheme::GetEnvironmentEntity},
    {"Controllers", KI_ENTITY_TYPE_CONTROL_INTERFACE, &Scheme::GetNumControllers, &Scheme::GetNameController,
     &Scheme::GetControllerEntity},
    {"Scenery", KI_ENTITY_TYPE_SCENERY, &Scheme::GetNumScenery, &Scheme::GetNameScenery, &Scheme::GetSceneryEntity},
};

_KtEntity *Make(KtNat32 type, const char *name) {
  switch (type) {
    case KI_ENTITY_TYPE_BACKGROUND: return KiEntityCreateBackground(name, KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "plain"));
    case KI_ENTITY_TYPE_LIGHT_STUDIO:
      return KiEntityCreateLightStudio(name, KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "light studio"));
    case KI_ENTITY_TYPE_FOREGROUND: return KiEntityCreateForeground(name, KiShaderCreate(KI_SHADER_CLASS_FOREGROUND, "none"));
    case KI_ENTITY_TYPE_ENVIRONMENT: return KiEntityCreateEnvironment(name, KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "none"));
    case KI_ENTITY_TYPE_CONTROL_INTERFACE:
      return KiEntityCreateControlInterface(name, KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "rendering controller"));
    case KI_ENTITY_TYPE_SCENERY: return KiEntityCreateScenery(name, 0);
    default: return nullptr;
  }
}

void Put(_KtEntity *parent, _KtEntity *child) {
  ASSERT_NE(child, nullptr);
  ASSERT_EQ(KiEntitySetEntity(parent, child, nullptr, KI_ENTITY_MOVE_TAKE_OUT | KI_ENTITY_MOVE_ADD), 0u);
}

std::string Item(const Kind &k, int i) { return std::string(k.folder) + " " + std::to_string(i); }

class SchemeTest : public SessionLayerSuite {
 protected:
  void TearDown() override {
    if (scheme_) {
      EXPECT_EQ(KiEntityDestroy(scheme_), 0u);
    }
  }
  // A scheme with two items in every kind's folder but `skip`'s, each item
  // tagged with its folder's position; "Backgrounds" also holds a foreground "Mist".
  void Build(const char *skip = nullptr) {
    scheme_ = KiEntityCreateScheme("Studio", nullptr, nullptr);
    ASSERT_NE(scheme_, nullptr);
    for (unsigned k = 0; k < std::size(kKinds); ++k) {
      if (skip && std::string(skip) == kKinds[k].folder) continue;
      _KtEntity *folder = KiEntityCreateDirectory(kKinds[k].folder, 0);
      Put(scheme_, folder);
      for (int i = 0; i < 2; ++i) {
        _KtEntity *item = Make(kKinds[k].type, Item(kKinds[k], i).c_str());
        ASSERT_NE(item, nullptr) << kKinds[k].folder;
        KtData tag = kv_cell_nat32(100 * k + i);
        ASSERT_EQ(KiEntitySetUserData(item, "Tag", 0, &tag), 0u);
        Put(folder, item);
      }
      if (k == 0) Put(folder, Make(KI_ENTITY_TYPE_FOREGROUND, "Mist"));
    }
  }
  static std::string NameOf(_KtEntity *e) {
    KtData cell{};
    if (KiEntityGetVariable(e, KI_ENTITY_VAR_NAME, &cell) != 0 || !cell.value.str) return "<none>";
    std::string out = cell.value.str;
    KiGStringDestroy(const_cast<char *>(cell.value.str));
    return out;
  }
  static int Children(_KtEntity *e) {
    KtEntityRef list = nullptr;
    const KtInt32 n = KiEntityGetChildren(e, reinterpret_cast<const _KtMask *>(KI_ENTITY_MASK_ALL), 0, &list);
    if (list) KiEntityRefDestroy(list);
    return n;
  }
  _KtEntity *scheme_ = nullptr;
};

TEST_F(SchemeTest, EveryKindCountsNamesAndCopiesFromItsOwnFolder) {
  Build();
  SchemeImpl scheme(scheme_);
  for (unsigned k = 0; k < std::size(kKinds); ++k) {
    const Kind &kind = kKinds[k];
    SCOPED_TRACE(kind.folder);
    const int items = k == 0 ? 3 : 2;
    EXPECT_EQ((scheme.*kind.count)(), items);
    std::set<std::string> names;
    for (int i = 0; i < items; ++i) {
      const char *name = (scheme.*kind.name)(i);
      ASSERT_NE(name, nullptr) << i;
      names.insert(name);
    }
    std::set<std::string> want = {Item(kind, 0), Item(kind, 1)};
    if (k == 0) want.insert("Mist");
    EXPECT_EQ(names, want);
    EXPECT_EQ((scheme.*kind.name)(items), nullptr);  // past the end (the name before freed)
    // A copy of the item, the caller's, with the item's user data.
    std::string wanted = Item(kind, 1);
    _KtEntity *copy = (scheme.*kind.copy)(wanted.data(), 7);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(KiEntityIsType(copy, kind.type));
    EXPECT_EQ(NameOf(copy), wanted);
    KtData tag{};
    ASSERT_EQ(KiEntityGetUserData(copy, "Tag", 0, &tag), 0u);
    EXPECT_EQ(tag.value.n32, 100 * k + 1);
    EXPECT_EQ(KiEntityDestroy(copy), 0u);
    EXPECT_EQ((scheme.*kind.count)(), items);  // the pack's item stays
    char missing[] = "Nowhere";
    EXPECT_EQ((scheme.*kind.copy)(missing, 0), nullptr);
  }
  // The type must match: a foreground's name gives no background.
  char mist[] = "Mist";
  EXPECT_EQ(scheme.GetBackgroundEntity(mist, 0), nullptr);
  // A name of one kind's item is not found in another kind's folder.
  std::string fill = Item(kKinds[2], 0);
  EXPECT_EQ(scheme.GetKeyLightStudioEntity(fill.data(), 0), nullptr);
  EXPECT_EQ(scheme.SetSchemeInfo(nullptr, nullptr), 0);
  EXPECT_EQ(scheme.PreRenderCallback(), 0);
}

// Without a "Realtime" folder there is no real-time studio, though "Fill"
// holds two; deleting the wrapper (and a wrapper of no scheme) leaves every
// entity of the scheme in place.
TEST_F(SchemeTest, AMissingFolderCountsNoneAndTheWrappersEndLeavesTheScheme) {
  Build("Realtime");
  Scheme *scheme = new SchemeImpl(scheme_);
  ASSERT_NE(scheme, nullptr);
  EXPECT_EQ(scheme->GetNumRealTimeLightStudios(), 0);
  EXPECT_EQ(scheme->GetNameRealTimeLightStudio(0), nullptr);
  std::string fill = Item(kKinds[2], 0);
  EXPECT_EQ(scheme->GetRealTimeLightStudioEntity(fill.data(), 0), nullptr);
  EXPECT_EQ(scheme->GetNumFillLightStudios(), 2);
  EXPECT_NE(scheme->GetNameScenery(0), nullptr);  // a name held at the end is freed with the wrapper
  delete scheme;
  EXPECT_TRUE(KiEntityIsType(scheme_, KI_ENTITY_TYPE_SCHEME));
  EXPECT_EQ(Children(scheme_), 9);
  SchemeImpl none(nullptr);
  EXPECT_EQ(none.GetNumBackgrounds(), 0);
  EXPECT_EQ(none.GetNameBackground(0), nullptr);
  char name[] = "Backgrounds 0";
  EXPECT_EQ(none.GetBackgroundEntity(name, 0), nullptr);
}

}  // namespace
}  // namespace velum_test
