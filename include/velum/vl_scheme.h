// C++ only. A scheme: a content pack's ready-made set of scene settings
// (an engine scheme entity), which hands out copies of the backgrounds,
// foregrounds, environments, light studios, controllers and scenery it
// holds, by name, each kind from its own folder of the scheme ("Ambient",
// "Fill", "Realtime", "Key", "Natural", "Foregrounds", "Environments",
// "Backgrounds", "Controllers", "Scenery"), found once by the constructor.
// The entity operations' int argument is not used.
#ifndef VELUM_VL_SCHEME_H
#define VELUM_VL_SCHEME_H

#include "velum/vl_base.h"

namespace velum {

class Session;
class SessionView;

// A copy of the entity (KiEntityCopy) carrying its named user data; null when the copy fails.
VL_API _KtEntity *CopyEntityAndUserData(_KtEntity *entity) noexcept;

class VL_API Scheme : public Entity {
 public:
  explicit Scheme(_KtEntity *entity) noexcept;
  ~Scheme() override;
  // Slots 5-14: a copy (with user data) of the entity of the kind's type
  // with that name in the kind's folder; null when none. The caller owns the copy.
  virtual _KtEntity *GetAmbientLightStudioEntity(void *name, int);
  virtual _KtEntity *GetFillLightStudioEntity(void *name, int);
  virtual _KtEntity *GetRealTimeLightStudioEntity(void *name, int);
  virtual _KtEntity *GetKeyLightStudioEntity(void *name, int);
  virtual _KtEntity *GetNaturalLightStudioEntity(void *name, int);
  virtual _KtEntity *GetForegroundEntity(void *name, int);
  virtual _KtEntity *GetEnvironmentEntity(void *name, int);
  virtual _KtEntity *GetBackgroundEntity(void *name, int);
  virtual _KtEntity *GetControllerEntity(void *name, int);
  virtual _KtEntity *GetSceneryEntity(void *name, int);
  // The number of items in the kind's folder; 0 without the folder.
  int GetNumAmbientLightStudios() noexcept;
  int GetNumFillLightStudios() noexcept;
  int GetNumRealTimeLightStudios() noexcept;
  int GetNumKeyLightStudios() noexcept;
  int GetNumNaturalLightStudios() noexcept;
  int GetNumForegrounds() noexcept;
  int GetNumEnvironments() noexcept;
  int GetNumBackgrounds() noexcept;
  int GetNumControllers() noexcept;
  int GetNumScenery() noexcept;
  // The index-th item's name in the kind's folder (from 0), an engine
  // string kept until the next name asked of this scheme or its end; null
  // without the folder or past the end (the name kept before is freed then too).
  char *GetNameAmbientLightStudio(unsigned index) noexcept;
  char *GetNameFillLightStudio(unsigned index) noexcept;
  char *GetNameRealTimeLightStudio(unsigned index) noexcept;
  char *GetNameKeyLightStudio(unsigned index) noexcept;
  char *GetNameNaturalLightStudio(unsigned index) noexcept;
  char *GetNameForeground(unsigned index) noexcept;
  char *GetNameEnvironment(unsigned index) noexcept;
  char *GetNameBackground(unsigned index) noexcept;
  char *GetNameController(unsigned index) noexcept;
  char *GetNameScenery(unsigned index) noexcept;

  // Slot 15: remembers both (not owned); 0.
  virtual int SetSchemeInfo(Session *session, SessionView *view);
  // Slot 16: called before a render with the scheme; 0 (plug-in schemes override it).
  virtual int PreRenderCallback();

 protected:
  _KtEntity *CopyNamed(_KtEntity *folder, void *name, KtNat32 type) noexcept;
  // The kinds' folders, the scheme entity's (null when missing).
  _KtEntity *mBackgrounds, *mAmbient, *mFill, *mRealtime, *mKey, *mNatural, *mForegrounds, *mEnvironments,
      *mControllers, *mScenery;
  char *mLastName;  // KtGString of the last name handed out; owned
  Session *mSession;
  SessionView *mSessionView;
};

// The built-in scheme: its entity belongs to the content pack, so deleting it leaves the entity alone.
class VL_API SchemeImpl : public Scheme {
 public:
  using Scheme::Scheme;
  ~SchemeImpl() override;
};

}  // namespace velum

#endif
