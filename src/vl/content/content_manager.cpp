/*
** The content manager and its trees. Every kind's root iterator is built
** on the folder the content utilities found, with the kind's entity type,
** thumbnail prefix and stored locator type (every background tree stores
** 15, every light tree 14). An iterator's thumbnail path is its parent's
** and its own name; a name that could climb out of the thumbnail folder
** or does not fit gives the item (and what lies below it) no thumbnail.
*/
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "ki/control.h"
#include "ki/entity.h"
#include "ki/entity_core.h"
#include "ki/entity_variables.h"
#include "ki/gstring.h"
#include "ki/handles.h"
#include "ki/session.h"
#include "ki/sesman_ids.h"
#include "velum/vl_content_manager.h"
#include "velum/vl_content_utils.h"
#include "velum/vl_entity_find.h"
#include "velum/vl_image.h"
#include "velum/vl_registers.h"
#include "velum/vl_scheme.h"
#include "vl/internal/vl_text.h"

namespace velum {

namespace {

// Bounds both an iterator's own path and the full file name built in GetImage. The closing null
// counts, so 2047 characters fit.
constexpr size_t kPathSize = 2048;
constexpr char kThumbFolder[] = "/vlthumbs/";
constexpr char kThumbSuffix[] = ".jpg";

using Cm = ContentManager;
using Tree = ContentManager::ContentIterator *ContentManagerImpl::*;
using Folder = _KtEntity *ContentUtils::*;

// The member pointers let one table drive the constructor, Initialise, ResetTraversal and
// FreeTrees. A tree without a row here would be neither set to null, built nor freed.
struct Kind {
  int value;  // 0: the archetype backgrounds, reachable by their accessor alone
  Tree tree;
  Folder folder;
  KiEntityTypeIndex type;
  // Null and the empty text differ: null turns thumbnails off for the tree, while "" keeps them,
  // with paths that begin at the slash, such as "/Name".
  const char *prefix;  // null: no thumbnails
  Cm::ContentLocatorType stored;
};

constexpr KiEntityTypeIndex kMaterial = KiEntityTypeIndex(3);

// In the order the trees are built.
const Kind kKinds[] = {
    {1, &ContentManagerImpl::mMaterialEnvironment, &ContentUtils::mEnvironmentMaterials, kMaterial, "Materials", Cm::kMaterialEnvironment},
    {2, &ContentManagerImpl::mMaterialStandard, &ContentUtils::mStandardMaterials, kMaterial, "Materials", Cm::kMaterialStandard},
    {3, &ContentManagerImpl::mMaterialAdvanced, &ContentUtils::mAdvancedMaterials, kMaterial, "Materials", Cm::kMaterialAdvanced},
    {4, &ContentManagerImpl::mEnvironmentFinishes, &ContentUtils::mEnvironmentFinishes, kMaterial, "Finishes", Cm::kFinishEnvironment},
    {5, &ContentManagerImpl::mStandardFinishes, &ContentUtils::mStandardFinishes, kMaterial, "Finishes", Cm::kFinishStandard},
    {6, &ContentManagerImpl::mAdvancedFinishes, &ContentUtils::mAdvancedFinishes, kMaterial, "Finishes", Cm::kFinishAdvanced},
    {7, &ContentManagerImpl::mBumps, &ContentUtils::mBumps, kMaterial, "Bumps", Cm::kBumps},
    {21, &ContentManagerImpl::mForegrounds, &ContentUtils::mForegrounds, KI_ENTITY_TYPE_FOREGROUND, "", Cm::kForegrounds},
    {15, &ContentManagerImpl::mBackgrounds, &ContentUtils::mBackgrounds, KI_ENTITY_TYPE_BACKGROUND, "", Cm::kBackgrounds},
    {0, &ContentManagerImpl::mArchetypeBackgrounds, &ContentUtils::mArchetypeBackgrounds, KI_ENTITY_TYPE_BACKGROUND, "Backgrounds", Cm::kBackgrounds},
    {9, &ContentManagerImpl::mPlainBackgrounds, &ContentUtils::mPlainBackgrounds, KI_ENTITY_TYPE_BACKGROUND, "Backgrounds", Cm::kBackgrounds},
    {10, &ContentManagerImpl::mGraduatedBackgrounds, &ContentUtils::mGraduatedBackgrounds, KI_ENTITY_TYPE_BACKGROUND, "Backgrounds", Cm::kBackgrounds},
    {11, &ContentManagerImpl::mThreeGraduatedBackgrounds, &ContentUtils::mThreeGraduatedBackgrounds, KI_ENTITY_TYPE_BACKGROUND, "Backgrounds", Cm::kBackgrounds},
    {12, &ContentManagerImpl::mHorizonBackgrounds, &ContentUtils::mHorizonBackgrounds, KI_ENTITY_TYPE_BACKGROUND, "Backgrounds", Cm::kBackgrounds},
    {13, &ContentManagerImpl::mImageBackgrounds, &ContentUtils::mImageBackgrounds, KI_ENTITY_TYPE_BACKGROUND, "Backgrounds", Cm::kBackgrounds},
    {22, &ContentManagerImpl::mImage3DBackgrounds, &ContentUtils::mImage3DBackgrounds, KI_ENTITY_TYPE_BACKGROUND, "Backgrounds", Cm::kBackgrounds},
    {23, &ContentManagerImpl::mImageReflections, &ContentUtils::mImageReflections, KI_ENTITY_TYPE_BACKGROUND, "Backgrounds", Cm::kBackgrounds},
    {14, &ContentManagerImpl::mLights, &ContentUtils::mLights, KI_ENTITY_TYPE_LIGHT, nullptr, Cm::kLights},
    {24, &ContentManagerImpl::mGoniometricLights, &ContentUtils::mGoniometricLights, KI_ENTITY_TYPE_LIGHT, "Lights", Cm::kLights},
    {25, &ContentManagerImpl::mSpotLights, &ContentUtils::mSpotLights, KI_ENTITY_TYPE_LIGHT, "Lights", Cm::kLights},
    {26, &ContentManagerImpl::mPointLights, &ContentUtils::mPointLights, KI_ENTITY_TYPE_LIGHT, "Lights", Cm::kLights},
    {27, &ContentManagerImpl::mDistantLights, &ContentUtils::mDistantLights, KI_ENTITY_TYPE_LIGHT, "Lights", Cm::kLights},
    {28, &ContentManagerImpl::mSunLights, &ContentUtils::mSunLights, KI_ENTITY_TYPE_LIGHT, "Lights", Cm::kLights},
    {8, &ContentManagerImpl::mControllers, &ContentUtils::mControllers, KI_ENTITY_TYPE_CONTROL_INTERFACE, nullptr, Cm::kControllers},
    {20, &ContentManagerImpl::mScenery, &ContentUtils::mScenery, KI_ENTITY_TYPE_SCENERY, nullptr, Cm::kScenery},
    {16, &ContentManagerImpl::mInteriorSchemes, &ContentUtils::mInteriorSchemes, KI_ENTITY_TYPE_SCHEME, "Schemes", Cm::kSchemeInterior},
    {18, &ContentManagerImpl::mExteriorSchemes, &ContentUtils::mExteriorSchemes, KI_ENTITY_TYPE_SCHEME, "Schemes", Cm::kSchemeExterior},
    {17, &ContentManagerImpl::mProductSchemes, &ContentUtils::mProductSchemes, KI_ENTITY_TYPE_SCHEME, "Schemes", Cm::kSchemeProduct},
    {19, &ContentManagerImpl::mCameras, &ContentUtils::mCameras, KI_ENTITY_TYPE_VIEW_CONFIG, nullptr, Cm::kCameras},
};

// The engine's name of an entity (an engine text the caller destroys), or null.
char *engine_name(_KtEntity *entity) {
  // The text comes straight from the cell, without a copy. The const is cast away because the
  // caller has to pass it to KiGStringDestroy.
  KtData cell{};
  if (!entity || KiEntityGetVariable(entity, KI_ENTITY_VAR_NAME, &cell) != VL_OK) return nullptr;
  return const_cast<char *>(cell.value.str);
}

// A name that stays one component of a path below the thumbnail folder.
bool safe_component(const char *name) {
  // Two dots anywhere refuse the name, so "a..b" gets no thumbnail either.
  if (!name || !*name || std::strstr(name, "..")) return false;
  // The bytes are read as unsigned: with a signed char, those of UTF-8 letters from 0x80 up would
  // be negative and be refused as control characters.
  for (const unsigned char *c = reinterpret_cast<const unsigned char *>(name); *c; ++c)
    if (*c == '/' || *c == '\\' || *c < 0x20 || *c == 0x7F) return false;
  return true;
}

// A regular file: a pipe or a device named like a thumbnail would block the
// read or never end. (A look-up by name without opening it: the read opens
// it by name again in any case, and an open costs this check twice as much.)
bool regular_file(const char *path) {
  struct stat st {};
  // stat follows links, so a link to a regular file is accepted.
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// Always appends the entity's name to the path. GetFirstChild takes a null answer as lack of
// memory.
Cm::ContentIterator *make_iterator(_KtEntity *entity, unsigned type, void *path, Cm::ContentLocatorType locator) {
  return new Cm::ContentIterator(entity, type, path, locator, true);
}

}  // namespace

// ---- iterators ----

Cm::ContentIterator::ContentIterator(_KtEntity *entity, unsigned entityType, void *imagePath,
                                     ContentLocatorType locator, bool appendName) noexcept
    : Entity(entity), mNext(nullptr), mFirstChild(nullptr), mEntityType(entityType), mChildCount(0),
      mThumbnail(nullptr), mImagePath(nullptr), mLocatorType(locator) {
  // Without a path mImagePath stays null, and the children are built from it, so the whole branch
  // has no thumbnails.
  if (!imagePath) return;
  const char *parent = static_cast<const char *>(imagePath);  // engine texts: narrow
  char path[kPathSize];
  // snprintf returns the length the text needs, not the length written, which lets the test at the
  // end notice a path that was cut off.
  int length = std::snprintf(path, sizeof path, "%s", parent);
  if (appendName && entity) {
    // The parent "Materials" and the name "Oak" give "Materials/Oak". An entity without a name
    // keeps the parent's path.
    char *name = engine_name(entity);
    if (name) {
      // The -1 makes a refused name fail the length test below, just like a path that is too long.
      length = safe_component(name) ? std::snprintf(path, sizeof path, "%s/%s", parent, name) : -1;
      KiGStringDestroy(name);
    }
  }
  if (length >= 0 && size_t(length) < sizeof path) mImagePath = KiGStringCreate(path);
}

Cm::ContentIterator::~ContentIterator() {
  // The base destructor takes its entity out of its place and destroys it. With null it leaves the
  // entity alone.
  _SetEntity(nullptr);  // the main archive's
  if (mImagePath) KiGStringDestroy(mImagePath);
  delete mThumbnail;
  // The chain of siblings iteratively, so a long folder does not recurse deeply.
  ContentIterator *next = mNext;
  while (next) {
    ContentIterator *after = next->mNext;
    // Unlinked first, or the destructor of this sibling would delete the rest of the chain while
    // the loop still holds a pointer into it.
    next->mNext = nullptr;
    delete next;
    next = after;
  }
  // This does recurse, but only as deep as the folders are nested.
  delete mFirstChild;
}

int Cm::ContentIterator::IsDirectory() const noexcept {
  return mEntity && KiEntityIsType(mEntity, KI_ENTITY_TYPE_DIRECTORY) ? 1 : 0;
}

Cm::ContentIterator *Cm::ContentIterator::GetFirstChild() noexcept {
  // Children are read once, on the first request. A leaf gives null without asking the engine, and
  // an empty folder is asked again at each call.
  if (mFirstChild || !IsDirectory()) return mFirstChild;
  // Folders are let through beside the tree's own type, since otherwise nothing below a subfolder
  // could be reached.
  const KtNat32 types[2] = {KI_ENTITY_TYPE_DIRECTORY, mEntityType};
  _KtMask *mask = KiMaskOperation(nullptr, 1, 2, types);
  KtEntityRef list = nullptr;
  mChildCount = KiEntityGetChildren(mEntity, mask, 0, &list);
  // A negative answer counts as no children.
  if (mChildCount < 0) mChildCount = 0;
  ContentIterator *last = nullptr;
  for (KtEntityRef node = list; node; node = node->next) {
    ContentIterator *child = make_iterator(node->entity, mEntityType, mImagePath, mLocatorType);
    if (!child) break;  // no memory: the children made so far stay
    (last ? last->mNext : mFirstChild) = child;
    last = child;
  }
  // Only the list goes. The entities it named stay in use by the iterators, which do not own them.
  if (list) KiEntityRefDestroy(list);
  return mFirstChild;
}

int Cm::ContentIterator::GetNumChildren() noexcept {
  // The count is 0 until the children have been read, so they are read first.
  if (!mFirstChild) GetFirstChild();
  return mChildCount;
}

Image *Cm::ContentIterator::GetImage() noexcept {
  // The Image object is made even when there is no picture to read. Callers get null only when
  // memory runs out, and otherwise have to ask the Image whether it holds anything.
  if (!mThumbnail) {
    mThumbnail = new (std::nothrow) Image;
    if (!mThumbnail) return nullptr;
  }
  // A picture that was read is reused. After a failed read the Image is still empty, so the next
  // call looks for the file again.
  if (mThumbnail->GetImage() || !mImagePath) return mThumbnail;
  KtData root{};
  if (KiControlGet(KI_CONTROL_SESMAN_ROOT, &root) != VL_OK || !root.value.str) return mThumbnail;
  char path[kPathSize];
  // With the root "/opt/app" and the path "Materials/Oak", the file is
  // "/opt/app/vlthumbs/Materials/Oak.jpg".
  const int length = std::snprintf(path, sizeof path, "%s%s%s%s", root.value.str, kThumbFolder, mImagePath, kThumbSuffix);
  // The length is tested before the file, because a path cut short could name a different one.
  if (length < 0 || size_t(length) >= sizeof path || !regular_file(path)) return mThumbnail;
  if (vl_text::IsWide()) {
    try {
      const std::wstring wide = vl_text::EngineKey<std::wstring>(path);
      mThumbnail->ReadImage(const_cast<wchar_t *>(wide.c_str()));
    } catch (...) {
    }
  } else {
    mThumbnail->ReadImage(path);
  }
  return mThumbnail;
}

_KtEntity *Cm::ContentIterator::FindEntity(void *name) noexcept {
  // Searches below this folder for the tree's entity type and answers with the engine's entity,
  // not with an iterator.
  if (!mEntity) return nullptr;
  EntityFind find(mEntity);
  // A plain name search: with the archive-part flag the engine takes the
  // name for a path below the root and finds direct children only.
  return find.BeginFind(name, nullptr, mEntityType, nullptr, 0, 0, 1);
}

// ---- the manager ----

ContentManager::~ContentManager() = default;

ContentManagerImpl::ContentManagerImpl() noexcept : mContentUtils(nullptr) {
  // FreeTrees deletes whatever these members hold, so they must be null before the first
  // Initialise.
  for (const Kind &k : kKinds) this->*k.tree = nullptr;
}

// Terminate may already have been called. It sets everything it frees to null, so the second run
// does nothing.
ContentManagerImpl::~ContentManagerImpl() { Terminate(); }

void ContentManagerImpl::FreeTrees() noexcept {
  for (const Kind &k : kKinds) {
    // Deleting a root deletes its whole tree, so iterators handed out earlier must not be used
    // after this.
    delete (this->*k.tree);
    this->*k.tree = nullptr;
  }
}

KtStatus ContentManagerImpl::AddPack(void *file) noexcept {
  // The utilities come into being with the first pack, even if adding that pack then fails. Until
  // then Initialise answers VL_INVALID.
  if (!mContentUtils) {
    void *block = VLAllocate(sizeof(ContentUtils));
    if (!block) return VL_INVALID;
    mContentUtils = new (block) ContentUtils;
  }
  return mContentUtils->AddPack(file);
}

KtStatus ContentManagerImpl::Terminate() noexcept {
  FreeTrees();
  if (mContentUtils) {
    // The counterpart of the placement new in AddPack: the destructor by hand, then the block.
    mContentUtils->~ContentUtils();
    VLDeallocate(mContentUtils);
    mContentUtils = nullptr;
  }
  return VL_OK;
}

KtStatus ContentManagerImpl::Initialise() noexcept {
  if (!mContentUtils) return VL_INVALID;
  // The status is kept for the caller but does not stop the build: the trees are made from
  // whatever folders were found.
  const KtStatus status = mContentUtils->Initialise();
  FreeTrees();  // a second Initialise replaces the trees instead of leaking them
  for (const Kind &k : kKinds) {
    // The path argument is not const, so the prefix is copied. The longest one, "Backgrounds", has
    // 11 characters.
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "%s", k.prefix ? k.prefix : "");
    // A folder that was not found still gets a root. With a null entity it is no directory and has
    // no children.
    this->*k.tree = make_iterator(mContentUtils->*k.folder, k.type, k.prefix ? prefix : nullptr, k.stored);
  }
  return status;
}

Cm::ContentIterator *ContentManagerImpl::ResetTraversal(ContentLocatorType kind) noexcept {
  // Goes by the requested value, not by the stored type: 12 gives the horizon tree, although its
  // iterators carry kBackgrounds. The test for 0 keeps a request for 0 from reaching the archetype
  // backgrounds.
  for (const Kind &k : kKinds)
    if (k.value != 0 && k.value == kind) return this->*k.tree;
  return nullptr;
}

Cm::ContentIterator *ContentManagerImpl::Find(ContentLocatorType kind, void *name) noexcept {
  ContentIterator *root = ResetTraversal(kind);
  // The result is a node of the manager's tree and stays the manager's to delete.
  return root ? FindIter(kind, name, root) : nullptr;
}

Cm::ContentIterator *ContentManagerImpl::FindIter(ContentLocatorType kind, void *name, ContentIterator *iterator) noexcept {
  if (!iterator || !name) return nullptr;
  std::string wanted;
  try {
    wanted = vl_text::Narrow(name);
  } catch (...) {
    return nullptr;
  }
  // Depth first, in the engine's order. Of two items with the same name the first met wins, and a
  // folder is searched but never matched by its own name. Children are read on the way, so folders
  // after the match stay unread.
  for (ContentIterator *child = iterator->GetFirstChild(); child; child = child->GetNext()) {
    ContentIterator *candidate = child;
    if (child->IsDirectory()) {
      candidate = FindIter(kind, name, child);
      if (!candidate) continue;
      return candidate;
    }
    // The name is a fresh engine text for each item and is destroyed before the result is decided.
    char *own = engine_name(candidate->GetEntity());
    const bool same = own && wanted == own;
    if (own) KiGStringDestroy(own);
    if (same) return candidate;
  }
  return nullptr;
}

// ---- schemes ----

namespace {

Scheme *wrap_scheme(_KtEntity *entity) {
  if (!entity) return nullptr;
  // The name of the first scheme directly below the entity is the key to a registered factory.
  // Without such a child, or without a factory for its name, the entity is wrapped in the general
  // SchemeImpl.
  const KtNat32 type = KI_ENTITY_TYPE_SCHEME;
  _KtMask *mask = KiMaskOperation(nullptr, 1, 1, &type);
  KtEntityRef list = nullptr;
  const KtInt32 count = KiEntityGetChildren(entity, mask, 0, &list);
  // Fetched before the list is destroyed, since the list leads to the child.
  char *factoryName = count > 0 && list ? engine_name(list->entity) : nullptr;
  if (list) KiEntityRefDestroy(list);
  Scheme *scheme = nullptr;
  bool madeByFactory = false;
  if (factoryName) {
    FactoryRegister *reg = FactoryRegister::Instance();
    EntityFactory *factory = nullptr;
    if (reg) {
      if (vl_text::IsWide()) {
        try {
          const std::wstring wide = vl_text::EngineKey<std::wstring>(factoryName);
          factory = reg->Find(const_cast<wchar_t *>(wide.c_str()));
        } catch (...) {
        }
      } else {
        factory = reg->Find(factoryName);
      }
    }
    KiGStringDestroy(factoryName);
    if (factory) {
      // From here the factory's answer is final: if it throws, gives nothing or makes something
      // other than a scheme, the result is null and SchemeImpl is not tried.
      madeByFactory = true;
      Entity *made = nullptr;
      try {
        // Both GetScheme calls that lead here are noexcept, so an exception from the factory must
        // end at this point.
        made = factory->Create(entity);
      } catch (...) {
        made = nullptr;
      }
      scheme = dynamic_cast<Scheme *>(made);
      if (made && !scheme) {  // not a scheme: dropped, the pack's entity left alone
        made->_SetEntity(nullptr);
        delete made;
      }
    }
  }
  if (!madeByFactory) scheme = new SchemeImpl(entity);
  return scheme;
}

}  // namespace

Scheme *ContentManager::GetScheme(void *name, ContentLocatorType kind) noexcept {
  // Any kind other than interior and exterior is looked up among the product schemes.
  ContentIterator *it = kind == kSchemeInterior   ? schemeInteriorIterator()
                        : kind == kSchemeExterior ? schemeExteriorIterator()
                                                  : schemeProductIterator();
  // There is no tree before Initialise, and then the answer is null. A name that is not found
  // gives null through wrap_scheme.
  return it ? wrap_scheme(it->FindEntity(name)) : nullptr;
}

Scheme *ContentManager::GetScheme(ContentIterator *iterator) noexcept {
  if (!iterator || iterator->GetEntityType() != KI_ENTITY_TYPE_SCHEME || !iterator->GetEntity()) return nullptr;
  return wrap_scheme(iterator->GetEntity());
}

}  // namespace velum
