// C++ only. The content manager: every content pack merged into the main
// archive, and one browsing tree per kind of content (materials, finishes,
// bumps, backgrounds, lights, schemes, cameras, controllers, scenery,
// foregrounds) over the archive's folders. Children are listed when a
// caller first asks for them and thumbnails read once, both kept.
//
// Iterators belong to the manager: a second Initialise or Terminate frees
// every tree, so iterators held from before are invalid afterwards.
// Thumbnails are "<root>/vlthumbs/<image path>.jpg"; an item whose path
// holds "..", a backslash, a control character, or that would not fit the
// path buffer has none. Driven from one thread.
#ifndef VELUM_VL_CONTENT_MANAGER_H
#define VELUM_VL_CONTENT_MANAGER_H

#include "velum/vl_base.h"

namespace velum {

class Background;
class Camera;
class ContentUtils;
class Controller;
class Foreground;
class GraduatedBackground;
class HorizonBackground;
class Image;
class Image3DBackground;
class ImageBackground;
class ImageReflection;
class Light;
class Material;
class PlainBackground;
class DepthCueForeground;
class Image;
class Scenery;
class Scheme;
class ThreeGraduatedBackground;

class VL_API ContentManager : public Base {
 public:
  // The kind of content: 1-28 (the trees' folders are fixed); 0 and above 28 name none.
  enum ContentLocatorType : int {
    kNone = 0,
    kMaterialEnvironment = 1,
    kMaterialStandard = 2,
    kMaterialAdvanced = 3,
    kFinishEnvironment = 4,
    kFinishStandard = 5,
    kFinishAdvanced = 6,
    kBumps = 7,
    kControllers = 8,
    kPlainBackgrounds = 9,
    kGraduatedBackgrounds = 10,
    kThreeGraduatedBackgrounds = 11,
    kHorizonBackgrounds = 12,
    kImageBackgrounds = 13,
    kLights = 14,
    kBackgrounds = 15,
    kSchemeInterior = 16,
    kSchemeProduct = 17,
    kSchemeExterior = 18,
    kCameras = 19,
    kScenery = 20,
    kForegrounds = 21,
    kImage3DBackgrounds = 22,
    kImageReflections = 23,
    kGoniometricLights = 24,
    kSpotLights = 25,
    kPointLights = 26,
    kDistantLights = 27,
    kSunLights = 28,
  };

  // One node of a content tree, a folder or an item; it does not own its
  // entity (the main archive's). Owned by its parent (or the manager).
  class VL_API ContentIterator : public Entity {
   public:
    ContentIterator(_KtEntity *entity, unsigned entityType, void *imagePath, ContentLocatorType locator,
                    bool appendName) noexcept;
    ~ContentIterator() override;
    // The first child, listed on first use; null for an item or an empty folder.
    ContentIterator *GetFirstChild() noexcept;
    ContentIterator *GetNext() const noexcept { return mNext; }
    ContentIterator *SetNext(ContentIterator *next) noexcept {
      mNext = next;
      return this;
    }
    int GetNumChildren() noexcept;
    int IsDirectory() const noexcept;
    // The thumbnail, read on first use (empty when there is none); owned by the iterator.
    Image *GetImage() noexcept;
    // The thumbnail's path below vlthumbs (an engine text), or null.
    void *GetImagePath() const noexcept { return mImagePath; }
    ContentLocatorType GetLocatorType() const noexcept { return mLocatorType; }
    unsigned GetEntityType() const noexcept { return mEntityType; }
    // The first entity of this tree's type with that name at any depth below; not copied, not owned.
    _KtEntity *FindEntity(void *name) noexcept;

   private:
    ContentIterator *mNext;
    ContentIterator *mFirstChild;
    unsigned mEntityType;
    int mChildCount;
    Image *mThumbnail;
    char *mImagePath;  // KtGString; owned
    ContentLocatorType mLocatorType;
  };

  virtual ~ContentManager();
  virtual ContentUtils *GetContentUtils() = 0;
  virtual KtStatus AddPack(void *file) = 0;
  virtual KtStatus Terminate() = 0;
  virtual KtStatus Initialise() = 0;
  virtual ContentIterator *ResetTraversal(ContentLocatorType kind) = 0;
  virtual ContentIterator *Find(ContentLocatorType kind, void *name) = 0;
  virtual ContentIterator *materialStandardIterator() = 0;
  virtual ContentIterator *materialEnvironmentIterator() = 0;
  virtual ContentIterator *materialAdvancedIterator() = 0;
  virtual ContentIterator *materialEnvironmentFinishesIterator() = 0;
  virtual ContentIterator *materialStandardFinishesIterator() = 0;
  virtual ContentIterator *materialAdvancedFinishesIterator() = 0;
  virtual ContentIterator *materialBumpsIterator() = 0;
  virtual ContentIterator *foregroundIterator() = 0;
  virtual ContentIterator *backgroundIterator() = 0;
  virtual ContentIterator *archetypeBackgroundIterator() = 0;
  virtual ContentIterator *plainBackgroundIterator() = 0;
  virtual ContentIterator *graduatedBackgroundIterator() = 0;
  virtual ContentIterator *threegraduatedBackgroundIterator() = 0;
  virtual ContentIterator *horizonBackgroundIterator() = 0;
  virtual ContentIterator *imageBackgroundIterator() = 0;
  virtual ContentIterator *image3DBackgroundIterator() = 0;
  virtual ContentIterator *imageReflectionIterator() = 0;
  virtual ContentIterator *lightIterator() = 0;
  virtual ContentIterator *IESLightIterator() = 0;
  virtual ContentIterator *sceneryIterator() = 0;
  virtual ContentIterator *schemeInteriorIterator() = 0;
  virtual ContentIterator *schemeExteriorIterator() = 0;
  virtual ContentIterator *schemeProductIterator() = 0;
  virtual ContentIterator *cameraIterator() = 0;
  virtual ContentIterator *controllerIterator() = 0;

  // The pack scheme of that name among the interior (16), exterior (18) or
  // product (any other) schemes, wrapped by the factory its first scheme
  // child names, else as a SchemeImpl; null when not found. The caller owns it.
  Scheme *GetScheme(void *name, ContentLocatorType kind) noexcept;
  Scheme *GetScheme(ContentIterator *iterator) noexcept;

  // Copies of pack items, named newName (null: the engine names it), in a
  // new object the caller owns; null when not found. By name: the first of
  // that name in the kind's tree (the six background kinds fall back on the
  // archetypes); by iterator: its entity, when of the kind's entity type.
  Background *GetBackground(void *newName, void *name) noexcept;
  Background *GetBackground(void *newName, ContentIterator *iterator) noexcept;
  PlainBackground *GetPlainBackground(void *newName, void *name) noexcept;
  PlainBackground *GetPlainBackground(void *newName, ContentIterator *iterator) noexcept;
  GraduatedBackground *GetGraduatedBackground(void *newName, void *name) noexcept;
  GraduatedBackground *GetGraduatedBackground(void *newName, ContentIterator *iterator) noexcept;
  HorizonBackground *GetHorizonBackground(void *newName, void *name) noexcept;
  HorizonBackground *GetHorizonBackground(void *newName, ContentIterator *iterator) noexcept;
  ImageBackground *GetImageBackground(void *newName, void *name) noexcept;
  ImageBackground *GetImageBackground(void *newName, ContentIterator *iterator) noexcept;
  Image3DBackground *GetImage3DBackground(void *newName, void *name) noexcept;
  Image3DBackground *GetImage3DBackground(void *newName, ContentIterator *iterator) noexcept;
  ImageReflection *GetImageReflection(void *newName, void *name) noexcept;
  ImageReflection *GetImageReflection(void *newName, ContentIterator *iterator) noexcept;
  Foreground *GetForeground(void *newName, void *name) noexcept;
  Foreground *GetForeground(void *newName, ContentIterator *iterator) noexcept;
  Camera *GetCamera(void *newName, void *name) noexcept;
  Camera *GetCamera(void *newName, ContentIterator *iterator) noexcept;
  Controller *GetController(void *newName, void *name) noexcept;
  Controller *GetController(void *newName, ContentIterator *iterator) noexcept;
  Light *GetLight(void *newName, void *name) noexcept;
  Light *GetLight(void *newName, ContentIterator *iterator) noexcept;
  // Among the environment (1), standard (2) or advanced (any other) materials.
  Material *GetMaterial(void *newName, void *name, ContentLocatorType kind) noexcept;
  Material *GetMaterial(void *newName, ContentIterator *iterator) noexcept;
  // Copies of pack entities under a new name, wrapped; the caller owns
  // them. Null when the pack has none of that name, or the iterator holds
  // no entity of the kind's type (scenery 9, background 19, foreground 18);
  // a refused copy still gives a wrapper, around no entity.
  Scenery *GetScenery(void *newName, void *name) noexcept;
  Scenery *GetScenery(void *newName, ContentIterator *iterator) noexcept;
  // By name: the three-colour graduated backgrounds, then the archetypes.
  ThreeGraduatedBackground *GetThreeGraduatedBackground(void *newName, void *name) noexcept;
  ThreeGraduatedBackground *GetThreeGraduatedBackground(void *newName, ContentIterator *iterator) noexcept;
  DepthCueForeground *GetDepthCueForeground(void *newName, void *name) noexcept;
  DepthCueForeground *GetDepthCueForeground(void *newName, ContentIterator *iterator) noexcept;
};

class VL_API ContentManagerImpl : public ContentManager {
 public:
  ContentManagerImpl() noexcept;
  ~ContentManagerImpl() override;
  ContentUtils *GetContentUtils() noexcept override { return mContentUtils; }
  KtStatus AddPack(void *file) noexcept override;
  KtStatus Terminate() noexcept override;
  KtStatus Initialise() noexcept override;
  ContentIterator *ResetTraversal(ContentLocatorType kind) noexcept override;
  ContentIterator *Find(ContentLocatorType kind, void *name) noexcept override;
  // Depth-first below the iterator: the first item (never a folder) of that name.
  ContentIterator *FindIter(ContentLocatorType kind, void *name, ContentIterator *iterator) noexcept;
  ContentIterator *materialStandardIterator() noexcept override { return mMaterialStandard; }
  ContentIterator *materialEnvironmentIterator() noexcept override { return mMaterialEnvironment; }
  ContentIterator *materialAdvancedIterator() noexcept override { return mMaterialAdvanced; }
  ContentIterator *materialEnvironmentFinishesIterator() noexcept override { return mEnvironmentFinishes; }
  ContentIterator *materialStandardFinishesIterator() noexcept override { return mStandardFinishes; }
  ContentIterator *materialAdvancedFinishesIterator() noexcept override { return mAdvancedFinishes; }
  ContentIterator *materialBumpsIterator() noexcept override { return mBumps; }
  ContentIterator *foregroundIterator() noexcept override { return mForegrounds; }
  ContentIterator *backgroundIterator() noexcept override { return mBackgrounds; }
  ContentIterator *archetypeBackgroundIterator() noexcept override { return mArchetypeBackgrounds; }
  ContentIterator *plainBackgroundIterator() noexcept override { return mPlainBackgrounds; }
  ContentIterator *graduatedBackgroundIterator() noexcept override { return mGraduatedBackgrounds; }
  ContentIterator *threegraduatedBackgroundIterator() noexcept override { return mThreeGraduatedBackgrounds; }
  ContentIterator *horizonBackgroundIterator() noexcept override { return mHorizonBackgrounds; }
  ContentIterator *imageBackgroundIterator() noexcept override { return mImageBackgrounds; }
  ContentIterator *image3DBackgroundIterator() noexcept override { return mImage3DBackgrounds; }
  ContentIterator *imageReflectionIterator() noexcept override { return mImageReflections; }
  ContentIterator *lightIterator() noexcept override { return mLights; }
  ContentIterator *IESLightIterator() noexcept override { return mGoniometricLights; }
  ContentIterator *sceneryIterator() noexcept override { return mScenery; }
  ContentIterator *schemeInteriorIterator() noexcept override { return mInteriorSchemes; }
  ContentIterator *schemeExteriorIterator() noexcept override { return mExteriorSchemes; }
  ContentIterator *schemeProductIterator() noexcept override { return mProductSchemes; }
  ContentIterator *cameraIterator() noexcept override { return mCameras; }
  ContentIterator *controllerIterator() noexcept override { return mControllers; }

  // The fields in their fixed order (all owned).
  ContentUtils *mContentUtils;
  ContentIterator *mMaterialEnvironment, *mMaterialStandard, *mMaterialAdvanced;
  ContentIterator *mEnvironmentFinishes, *mStandardFinishes, *mAdvancedFinishes;
  ContentIterator *mBumps;
  ContentIterator *mForegrounds;
  ContentIterator *mBackgrounds;
  ContentIterator *mArchetypeBackgrounds;
  ContentIterator *mPlainBackgrounds, *mGraduatedBackgrounds, *mThreeGraduatedBackgrounds, *mHorizonBackgrounds,
      *mImageBackgrounds;
  ContentIterator *mImage3DBackgrounds, *mImageReflections;
  ContentIterator *mLights;
  ContentIterator *mGoniometricLights;
  ContentIterator *mSpotLights, *mPointLights, *mDistantLights, *mSunLights;
  ContentIterator *mScenery;
  ContentIterator *mInteriorSchemes, *mExteriorSchemes, *mProductSchemes;
  ContentIterator *mCameras;
  ContentIterator *mControllers;

 private:
  void FreeTrees() noexcept;
};

}  // namespace velum

#endif
