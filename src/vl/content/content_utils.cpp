/*
** The content packs' main archive and its well-known folders. Each pack
** file is opened as an archive of its own, marked (flag 0x10 set, 0x1
** cleared), brought up to date, merged (a copy of its tree) into the main
** archive, whose like-named folders merge, and destroyed. The folders are then found by exact name
** among the direct children of their parent, the table below giving each
** its parent; a folder below a missing one is missing too.
*/
#include <cstddef>
#include <string>

#include "ki/entity.h"
#include "ki/entity_core.h"
#include "ki/entity_masks.h"
#include "ki/entity_merge.h"
#include "ki/entity_search.h"
#include "ki/entity_variables.h"
#include "ki/handles.h"
#include "ki/session.h"
#include "ki/sesman_ids.h"
#include "ki/vl_ids.h"
#include "system/kit/cells.h"
#include "velum/vl_content_utils.h"
#include "velum/vl_entity_find.h"
#include "vl/internal/child_names.h"
#include "vl/internal/vl_text.h"

namespace velum {

namespace {

constexpr char kTemplateSession[] = "template session";
constexpr char kMainArchive[] = "main archive";
constexpr KtNat32 kDirectoryFlags = 5;
constexpr KtInt32 kUpdateAll = static_cast<KtInt32>(0x80000000u);

using Field = _KtEntity *ContentUtils::*;
struct Folder {
  Field field;
  const char *name;
  Field parent;  // null: directly in the main archive
};

const Folder kFolders[] = {
    {&ContentUtils::mMaterials, "Materials", nullptr},
    {&ContentUtils::mEnvironmentMaterials, "Environment", &ContentUtils::mMaterials},
    {&ContentUtils::mStandardMaterials, "Standard", &ContentUtils::mMaterials},
    {&ContentUtils::mAdvancedMaterials, "Advanced", &ContentUtils::mMaterials},
    {&ContentUtils::mMaterialComponents, "Material Components", nullptr},
    {&ContentUtils::mLights, "Lights", nullptr},
    {&ContentUtils::mGoniometricLights, "Goniometric", &ContentUtils::mLights},
    {&ContentUtils::mSpotLights, "Spot", &ContentUtils::mGoniometricLights},
    {&ContentUtils::mPointLights, "Point", &ContentUtils::mGoniometricLights},
    {&ContentUtils::mDistantLights, "Distant", &ContentUtils::mGoniometricLights},
    {&ContentUtils::mSunLights, "Sun", &ContentUtils::mGoniometricLights},
    {&ContentUtils::mForegrounds, "Foregrounds", nullptr},
    {&ContentUtils::mBackgrounds, "Backgrounds", nullptr},
    {&ContentUtils::mArchetypeBackgrounds, "Archetypes", &ContentUtils::mBackgrounds},
    {&ContentUtils::mPlainBackgrounds, "Plain", &ContentUtils::mBackgrounds},
    {&ContentUtils::mGraduatedBackgrounds, "Graduated", &ContentUtils::mBackgrounds},
    {&ContentUtils::mThreeGraduatedBackgrounds, "Graduated Three Colour", &ContentUtils::mBackgrounds},
    {&ContentUtils::mHorizonBackgrounds, "Horizon", &ContentUtils::mBackgrounds},
    {&ContentUtils::mImageBackgrounds, "Image", &ContentUtils::mBackgrounds},
    {&ContentUtils::mImage3DBackgrounds, "Environments", &ContentUtils::mBackgrounds},
    {&ContentUtils::mImageReflections, "Reflections", &ContentUtils::mBackgrounds},
    {&ContentUtils::mLightStudios, "Light Studios", nullptr},
    {&ContentUtils::mScenery, "Scenery", nullptr},
    {&ContentUtils::mControllers, "Controllers", nullptr},
    {&ContentUtils::mGIControllers, "GI Controllers", nullptr},
    {&ContentUtils::mRadiosityRefinements, "Radiosity Refinements", nullptr},
    {&ContentUtils::mPhotoRenders, "Photo Renders", nullptr},
    {&ContentUtils::mSketchRenders, "Sketch Renders", nullptr},
    {&ContentUtils::mProgressiveRenders, "Progressive Renders", nullptr},
    {&ContentUtils::mRealTimeRenders, "RealTime Renders", nullptr},
    {&ContentUtils::mSchemes, "Schemes", nullptr},
    {&ContentUtils::mInteriorSchemes, "Interior", &ContentUtils::mSchemes},
    {&ContentUtils::mExteriorSchemes, "Exterior", &ContentUtils::mSchemes},
    {&ContentUtils::mProductSchemes, "Product", &ContentUtils::mSchemes},
    {&ContentUtils::mCameras, "Cameras", nullptr},
    {&ContentUtils::mFinishes, "Finishes", &ContentUtils::mMaterialComponents},
    {&ContentUtils::mEnvironmentFinishes, "Environment", &ContentUtils::mFinishes},
    {&ContentUtils::mStandardFinishes, "Standard", &ContentUtils::mFinishes},
    {&ContentUtils::mAdvancedFinishes, "Advanced", &ContentUtils::mFinishes},
    {&ContentUtils::mBumps, "Bumps", &ContentUtils::mMaterialComponents},
};
static_assert(sizeof kFolders / sizeof kFolders[0] == 40, "the main archive's forty folders");

// The literal in the layer's character type.
struct Literal {
  explicit Literal(const char *text) : narrow(text), wide(vl_text::EngineKey<std::wstring>(text)) {}
  void *get() { return vl_text::IsWide() ? static_cast<void *>(wide.data()) : static_cast<void *>(narrow.data()); }
  std::string narrow;
  std::wstring wide;
};

KtStatus set_flags(_KtEntity *archive, KtNat32 word) noexcept {
  KtData cell = kv_cell_word(KI_TYPE_BITFIELD, word);
  return KiEntitySetVariable(archive, KI_ARCHIVE_VAR_FLAGS, &cell);
}

}  // namespace

ContentUtils::ContentUtils() noexcept : mNameText(nullptr), mTemplateSession(nullptr), mMainArchive(nullptr) {
  for (const Folder &f : kFolders) this->*f.field = nullptr;
}

ContentUtils::~ContentUtils() {
  if (mNameText) KiGStringDestroy(mNameText);
  if (mTemplateSession) KiEntityDestroy(mTemplateSession);
  if (mMainArchive) KiEntityDestroy(mMainArchive);
}

KtStatus ContentUtils::AddPack(void *file) noexcept {
  if (!mTemplateSession) mTemplateSession = KiEntityCreateSession(kTemplateSession, nullptr);
  if (!mMainArchive) {
    _KtEntity *directory = KiEntityCreateDirectory(kMainArchive, kDirectoryFlags);
    if (!directory) return KI_VL_STATUS_NO_ARCHIVE;
    mMainArchive = KiEntityCreateArchive(kMainArchive, nullptr, directory);
    if (!mMainArchive) {
      KiEntityDestroy(directory);
      return KI_VL_STATUS_NO_ARCHIVE;
    }
  }
  std::string name;
  try {
    name = vl_text::Narrow(file);
  } catch (...) {
    return KI_VL_STATUS_NO_ARCHIVE;
  }
  // A pack that cannot be opened is skipped, on the first call as on any other.
  _KtEntity *pack = file ? KiEntityCreateArchive(kMainArchive, name.c_str(), nullptr) : nullptr;
  if (!pack) return KI_VL_STATUS_NO_ARCHIVE;
  set_flags(pack, KI_VL_PACK_FLAGS_SET);
  KiEntityUpdate(pack, kUpdateAll);
  set_flags(pack, KI_VL_PACK_FLAGS_CLEAR);
  // The merge takes a copy of the pack's tree: merging the archive entity
  // itself would destroy the tree its archive record still holds, which
  // the record's release then frees a second time. The pack goes after.
  KiEntityMerge(mMainArchive, pack, nullptr, KI_ENTITY_MERGE_COPY);
  KiEntityDestroy(pack);
  return VL_OK;
}

KtStatus ContentUtils::Initialise() noexcept {
  _KtMask *folders = KiMaskFlagOperation(nullptr, KI_MASK_KEEP, KtNat32(KI_ENTITY_TYPE_DIRECTORY));
  for (const Folder &f : kFolders) {
    _KtEntity *parent = f.parent ? this->*f.parent : mMainArchive;
    _KtEntity *found = nullptr;
    if (parent) {
      try {
        Literal name(f.name);
        EntityFind find(parent);
        // Direct children only, the first match; the find follows the
        // archive entity into its tree (it is a reference to it), and the
        // parent itself is never taken for its child.
        found = find.BeginFind(name.get(), folders, 0, nullptr, 1, KI_ENTITY_FIND_REFERENCES, 1);
        if (found == parent) found = nullptr;
      } catch (...) {
        found = nullptr;
      }
    }
    this->*f.field = found;
  }
  return VL_OK;
}

void *ContentUtils::NameEntity(unsigned index, _KtEntity *folder) noexcept {
  return NameChild(mNameText, folder, index);
}

}  // namespace velum
