// The typed node classes of the element vocabulary (vocabulary.inc). Each
// is a node whose class tells the schema's tests what it stands for; the
// items, materials and snapshots have headers of their own.
#ifndef TESSERA_TYPED_NODES_H
#define TESSERA_TYPED_NODES_H

#include "tessera/snapshot.h"

namespace tessera {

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
