// C++ only. The engine side of the content packs: one archive, the main
// archive, into which every pack is merged, a template session, and the
// handles of the merged archive's well-known folders. The folder handles
// belong to the main archive (valid until it is destroyed with this
// object); a folder no pack holds stays null, and so does every folder
// below it. Allocated with VLAllocate by the content manager.
#ifndef VELUM_VL_CONTENT_UTILS_H
#define VELUM_VL_CONTENT_UTILS_H

#include "velum/vl_base.h"

namespace velum {

class VL_API ContentUtils {
 public:
  ContentUtils() noexcept;
  ~ContentUtils();
  ContentUtils(const ContentUtils &) = delete;
  ContentUtils &operator=(const ContentUtils &) = delete;

  // Merges one pack file into the main archive (made on the first call);
  // 0, or KI_VL_STATUS_NO_ARCHIVE when there is no main archive or the pack
  // cannot be opened (nothing merged).
  KtStatus AddPack(void *file) noexcept;
  // Finds every folder below by its exact name among its parent's direct children; 0.
  KtStatus Initialise() noexcept;
  // The name of the folder's child at the index, kept until the next call; null when none.
  void *NameEntity(unsigned index, _KtEntity *folder) noexcept;

  char *mNameText;            // engine string of the last NameEntity; owned
  _KtEntity *mTemplateSession;  // "template session"; owned
  _KtEntity *mMainArchive;      // "main archive"; owned
  _KtEntity *mMaterials;                 // "Materials"
  _KtEntity *mEnvironmentMaterials;      // "Environment" in "Materials"
  _KtEntity *mStandardMaterials;         // "Standard" in "Materials"
  _KtEntity *mAdvancedMaterials;         // "Advanced" in "Materials"
  _KtEntity *mMaterialComponents;        // "Material Components"
  _KtEntity *mLights;                    // "Lights"
  _KtEntity *mGoniometricLights;         // "Goniometric" in "Lights"
  _KtEntity *mSpotLights;                // "Spot" in "Goniometric"
  _KtEntity *mPointLights;               // "Point" in "Goniometric"
  _KtEntity *mDistantLights;             // "Distant" in "Goniometric"
  _KtEntity *mSunLights;                 // "Sun" in "Goniometric"
  _KtEntity *mForegrounds;               // "Foregrounds"
  _KtEntity *mBackgrounds;               // "Backgrounds"
  _KtEntity *mArchetypeBackgrounds;      // "Archetypes" in "Backgrounds"
  _KtEntity *mPlainBackgrounds;          // "Plain" in "Backgrounds"
  _KtEntity *mGraduatedBackgrounds;      // "Graduated" in "Backgrounds"
  _KtEntity *mThreeGraduatedBackgrounds; // "Graduated Three Colour" in "Backgrounds"
  _KtEntity *mHorizonBackgrounds;        // "Horizon" in "Backgrounds"
  _KtEntity *mImageBackgrounds;          // "Image" in "Backgrounds"
  _KtEntity *mImage3DBackgrounds;        // "Environments" in "Backgrounds"
  _KtEntity *mImageReflections;          // "Reflections" in "Backgrounds"
  _KtEntity *mLightStudios;              // "Light Studios"
  _KtEntity *mScenery;                   // "Scenery"
  _KtEntity *mControllers;               // "Controllers"
  _KtEntity *mGIControllers;             // "GI Controllers"
  _KtEntity *mRadiosityRefinements;      // "Radiosity Refinements"
  _KtEntity *mPhotoRenders;              // "Photo Renders"
  _KtEntity *mSketchRenders;             // "Sketch Renders"
  _KtEntity *mProgressiveRenders;        // "Progressive Renders"
  _KtEntity *mRealTimeRenders;           // "RealTime Renders"
  _KtEntity *mSchemes;                   // "Schemes"
  _KtEntity *mInteriorSchemes;           // "Interior" in "Schemes"
  _KtEntity *mExteriorSchemes;           // "Exterior" in "Schemes"
  _KtEntity *mProductSchemes;            // "Product" in "Schemes"
  _KtEntity *mCameras;                   // "Cameras"
  _KtEntity *mFinishes;                  // "Finishes" in "Material Components"
  _KtEntity *mEnvironmentFinishes;       // "Environment" in "Finishes"
  _KtEntity *mStandardFinishes;          // "Standard" in "Finishes"
  _KtEntity *mAdvancedFinishes;          // "Advanced" in "Finishes"
  _KtEntity *mBumps;                     // "Bumps" in "Material Components"
};

}  // namespace velum

#endif
