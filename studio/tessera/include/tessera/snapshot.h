// A snapshot: one saved render set-up, a "snapshot" element whose children
// of each kind are held as typed members (owned, each over its element),
// and the collections ("snapshots" elements) that keep snapshots.
#ifndef TESSERA_SNAPSHOT_H
#define TESSERA_SNAPSHOT_H

#include "tessera/items.h"
#include "tessera/material.h"

namespace tessera {

class TSR_API SnapShot : public TesseraNode {
 public:
  SnapShot();
  explicit SnapShot(const QDomNode &element);
  explicit SnapShot(TesseraNode *source);
  ~SnapShot() override;

  // Reads the children into the members. Runs once per object (the
  // constructors run it); a later call answers 0 and rebuilds nothing, so
  // no member node is lost or made twice for one element.
  int Populate();
  SnapShot *GetNext();

  NaturalLightStudio *GetNaturalLightStudio() { return naturalLightStudio; }
  // Made and attached when missing.
  RenderTargets *GetRenderTargets();
  ArtificialLightStudio *GetArtificialLightStudio();
  MaterialRepository *GetMaterialRepository();
  NaturalLightStudio *CreateAndAddNaturalLightStudio();

  // Unattached new nodes, the caller's until an Add takes them over.
  Camera *CreateCamera();
  Scenery *CreateScenery(Scenery *source);
  SnapShotSettings *CreateSnapShotSettings(SnapShotSettings *source);

  // Take the node over.
  void AddScenery(Scenery *scenery);
  void AddSnapShotSettings(SnapShotSettings *settings);
  // Attach a copy; the caller keeps the given node.
  Camera *AddCamera(Camera *camera);
  Foreground *AddForeground(Foreground *foreground);
  Background *AddBackground(Background *background);
  NaturalLightStudio *AddNaturalLightStudio(NaturalLightStudio *studio);
  // A scheme brings its own background, foreground and natural light.
  Scheme *AddScheme(Scheme *scheme);
  MaterialRepository *AddMaterialRepository(MaterialRepository *repository);

  void ClearScheme();
  void ClearBackground();
  void ClearForeground();
  void ClearCamera();
  void ClearSnapShotSettings();
  void ClearMaterialRepository();
  void ClearArtificialLightStudio();
  void ClearNaturalLightStudio();
  void ClearRenderTargets();
  void ClearScenery();

  // 2 when there are no settings.
  int IsSelected(int *value);
  int SetSelected(int value);

  void SetSnapShotPath(const QString &folder);
  QString GetSnapShotPath() const { return snapShotPath; }
  // Empty when the folder is; else folder, separator, the prefix, the name
  // with the illegal file-name characters escaped, and ".jpg".
  QString GetThumbFilename() const;
  QString GetRealTimeFilename() const;
  // The first render target's "Short Filename", escaped, in the folder.
  QString GetPhotoFilename();

  void SetupSnapShotForSerialise();
  QString CreateSnapShotDocumentAsString();

  Scheme *scheme = nullptr;
  Background *background = nullptr;
  Foreground *foreground = nullptr;
  NaturalLightStudio *naturalLightStudio = nullptr;
  ArtificialLightStudio *artificialLightStudio = nullptr;
  Camera *camera = nullptr;
  SnapShotSettings *snapShotSettings = nullptr;
  MaterialRepository *materialRepository = nullptr;
  RenderTargets *renderTargets = nullptr;
  Scenery *scenery = nullptr;
  QString snapShotPath;

 private:
  QString ImageFilename(const QString &prefix) const;
  bool populated_ = false;
};

class TSR_API SnapShots : public TesseraNode {
 public:
  enum SnapShotType : int {
    SnapShotTypeSnapShot = 0,
    SnapShotTypeMaterialPalette = 1,
    SnapShotTypeBackground = 2,
    SnapShotTypeCamera = 3,
  };

  TSR_NODE_CONSTRUCTORS(SnapShots, TesseraNode)
  TSR_WRAP_CONSTRUCTOR(SnapShots)

  void Populate();
  SnapShot *GetFirstSnapShot();
  void Clear();
  SnapShot *CreateSnapShot(SnapShot *source);
  Camera *CreateCamera(Camera *camera);
  Background *CreateBackground(Background *background);
  MaterialRepository *CreateMaterialRepository(MaterialRepository *repository);
};

}  // namespace tessera

#endif
