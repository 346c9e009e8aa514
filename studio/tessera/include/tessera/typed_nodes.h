// The typed node classes of the element vocabulary (vocabulary.inc). Each
// is a node whose class tells the schema's tests what it stands for; the
// accessors of each kind are the item's own.
#ifndef TESSERA_TYPED_NODES_H
#define TESSERA_TYPED_NODES_H

#include "tessera/param.h"

namespace tessera {

#define TSR_TYPED_CLASS(Class, Base)                    \
  class TSR_API Class : public Base {                   \
   public:                                              \
    Class() = default;                                  \
    explicit Class(TesseraNode *source) : Base(source) {} \
    ~Class() override;                                  \
  };
TSR_TYPED_CLASS(Scheme, TesseraNode)
TSR_TYPED_CLASS(Background, TesseraNode)
TSR_TYPED_CLASS(Foreground, TesseraNode)
TSR_TYPED_CLASS(Camera, TesseraNode)
TSR_TYPED_CLASS(Lens, TesseraNode)
TSR_TYPED_CLASS(AspectRatio, TesseraNode)
TSR_TYPED_CLASS(AspectRatioOrient, TesseraNode)
TSR_TYPED_CLASS(Scenery, TesseraNode)
TSR_TYPED_CLASS(SnapShotSettings, TesseraNode)
TSR_TYPED_CLASS(RenderTargets, TesseraNode)
TSR_TYPED_CLASS(RenderTarget, TesseraNode)
TSR_TYPED_CLASS(NaturalLightStudio, TesseraNode)
TSR_TYPED_CLASS(ArtificialLightStudio, TesseraNode)
TSR_TYPED_CLASS(MaterialRepository, TesseraNode)
TSR_TYPED_CLASS(Material, TesseraNode)
TSR_TYPED_CLASS(Colour, TesseraNode)
TSR_TYPED_CLASS(Finish, TesseraNode)
TSR_TYPED_CLASS(Bump, TesseraNode)
TSR_TYPED_CLASS(Transparency, TesseraNode)
TSR_TYPED_CLASS(ShaderDiffuse, TesseraNode)
TSR_TYPED_CLASS(ShaderPlainColour, TesseraNode)
TSR_TYPED_CLASS(ShaderMap, TesseraNode)
TSR_TYPED_CLASS(ShaderColour, Param)
TSR_TYPED_CLASS(SnapShots, TesseraNode)
#undef TSR_TYPED_CLASS

// A snapshot: its image files live in snapShotPath, taken from the
// directory handler's snapshots folder when it is made.
class TSR_API SnapShot : public TesseraNode {
 public:
  SnapShot();
  explicit SnapShot(const QDomNode &element);
  explicit SnapShot(TesseraNode *source);
  ~SnapShot() override;

  void SetSnapShotPath(const QString &folder);
  QString GetSnapShotPath() const { return snapShotPath; }
  // Empty when the folder is; else folder, separator, "icon_", the name
  // with the illegal file-name characters escaped, and ".jpg".
  QString GetThumbFilename() const;

  QString snapShotPath;
};

// The node of a "dir" element: a folder of a palette.
class TSR_API Directory : public TesseraNode {
 public:
  Directory() = default;
  explicit Directory(TesseraNode *source) : TesseraNode(source) {}
  ~Directory() override;
};

// A node whose one string parameter "Location" is an album's location.
class TSR_API AlbumInfo : public TesseraNode {
 public:
  AlbumInfo() = default;
  explicit AlbumInfo(TesseraNode *source) : TesseraNode(source) {}
  ~AlbumInfo() override;
  QString GetLocation();
  int SetLocation(const QString &location);
};

}  // namespace tessera

#endif
