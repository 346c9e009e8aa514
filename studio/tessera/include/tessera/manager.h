// The scene-description manager: the owner of one snapshot document (the
// current snapshot, the collections of saved snapshots, palettes,
// backgrounds and cameras, the original background), of the default and
// the two extra archives, and of the imports from other snapshot documents.
// Used from one thread at a time; it takes no locks.
#ifndef TESSERA_MANAGER_H
#define TESSERA_MANAGER_H

#include <QDomDocument>
#include <QStringList>
#include <vector>

#include "tessera/typed_nodes.h"

namespace tessera {

// Five owned node slots that callers may fill; destroyed first to fifth.
struct TSR_API TemporaryItems {
  TemporaryItems() = default;
  ~TemporaryItems();
  TemporaryItems(const TemporaryItems &) = delete;
  TemporaryItems &operator=(const TemporaryItems &) = delete;
  TesseraNode *items[5] = {};
};

class TSR_API TesseraManager {
 public:
  TesseraManager();
  ~TesseraManager();
  TesseraManager(const TesseraManager &) = delete;
  TesseraManager &operator=(const TesseraManager &) = delete;

  // 0 when root + "/xml/Default.kvx" was read, 18 when it was not; the two
  // extra archives are read when present.
  int Initialise(unsigned major, unsigned minor, const QString &root);
  void Terminate() {}

  void InitialiseSnapShotDoc();
  // Takes the document over; null builds a fresh one (0), else 1.
  int LoadSnapShotDoc(QDomDocument *document);
  // 0, keeping the present document, when the text or file does not parse.
  int LoadSnapShotDocFromString(const QString &text);
  int LoadSnapShotDocFromFile(const QString &path);
  void ClearSnapShotDoc();
  QString GetSnapShotDocumentAsString() const;
  QDomDocument *GetSnapShotDocument() const { return document_; }

  SnapShot *GetCurrentSnapShot() const { return current_; }
  SnapShot *GetResetSnapShot() const { return reset_; }
  SnapShot *GetImportCurrentSnapShot() const { return importCurrent_; }
  SnapShots *GetSnapShots() const { return modelSnapShots_; }
  void SetResetSnapShot(SnapShot *snapshot) { reset_ = snapshot; }
  int GetNumSnapShots() const;

  // The collection, made (and appended to the root) when missing.
  SnapShots *GetSnapShotsMaterialRepositories();
  SnapShots *GetSnapShotsBackgrounds();
  SnapShots *GetSnapShotsCameras();
  SnapShots *GetTempSnapShots();

  SnapShot *CreateInternalSnapShot(SnapShot *source);

  TesseraNode *SetArchiveNode(const QString &name, const QString &type);
  QString GetArchiveType() const { return archiveType_; }
  // The category element of that name among the archive's children; with
  // the "Pelorin" type an extra archive's entries for it are merged in,
  // once per category.
  TesseraNode *GetTesseraNodeFromType(const QString &type, bool fromDefault);
  TesseraNode *FindTesseraNodeFromType(const QString &type, const QString &subcat, const QString &refName);
  // Depth first, parents before their descendants, first match wins.
  TesseraNode *RecursiveFindTesseraNode(TesseraNode *node, const QString &subcat, const QString &refName);

  TesseraNode *LoadArchive(const QString &path);
  bool SaveArchive(const QString &path, TesseraNode *root);
  TesseraNode *DecodeXML(const QString &text);
  void SetUnitsScale(float scale);
  Background *GetOriginalBackground();
  QString GetNextSnapShotName(const QString &base, SnapShots::SnapShotType type);
  static QString StripPath(const QString &path);

  // Snapshot import from another snapshot document.
  // Both answer 2 when a thumbnail was refused (a name or folder that would
  // leave its folder); the snapshot is imported all the same.
  int ImportSnapShotDoc(const QString &path, bool keepCurrentCamera, bool addSnapShots);
  int AddImportedSnapShot(bool keepCurrentCamera);

  // Texture paths: strip to file names, give a new folder (the prefix is
  // glued to the file name), or list them (the count after listing).
  void StripTexturePaths(TesseraNode *node);
  void ReplaceTexturePath(TesseraNode *node, const QString &prefix);
  int FindTesseraNodeTextures(TesseraNode *node, QStringList &list);
  void StripSnapShotTexturePaths(SnapShot *snapshot);
  void ReplaceSnapShotTexturePaths(SnapShot *snapshot, const QString &prefix);
  int FindSnapShotTextures(SnapShot *snapshot, QStringList &list);
  void StripMaterialTexturePaths(Material *material);
  void ReplaceMaterialTexturePaths(Material *material, const QString &prefix);
  int FindMaterialTextures(Material *material, QStringList &list);
  void StripBackgroundTexturePaths(Background *background);
  void ReplaceBackgroundTexturePath(Background *background, const QString &prefix);
  void FindBackgroundTextures(Background *background, QStringList &list);
  void StripShaderColourTexturePaths(ShaderColour *colour);
  void ReplaceShaderColourTexturePath(ShaderColour *colour, const QString &prefix);
  void FindShaderColourTextures(ShaderColour *colour, QStringList &list);

  TemporaryItems temporaryItems;

 private:
  SnapShots *Collection(SnapShots **slot, const char *name);
  TesseraNode *ReadArchive(const QString &path, QDomDocument **document);
  // Carries one imported snapshot's thumbnail over: 0 (copied or not), or 2
  // when its name or folders are refused.
  int CopyImportedThumbnail(const QString &importFolder, SnapShot *snapshot);

  QDomDocument *document_ = nullptr;
  QDomElement root_;
  QDomNode modelElement_;
  SnapShot *current_ = nullptr;
  SnapShot *importCurrent_ = nullptr;
  Background *originalBackground_ = nullptr;
  int snapShotCounter_ = 0;
  int backgroundCounter_ = 0;
  int paletteCounter_ = 0;
  int cameraCounter_ = 0;
  SnapShot *reset_ = nullptr;
  SnapShots *cameras_ = nullptr;
  SnapShots *palettes_ = nullptr;
  SnapShots *backgrounds_ = nullptr;
  SnapShots *temp_ = nullptr;
  SnapShots *modelSnapShots_ = nullptr;
  QDomNode importElement_;
  QString importPath_;
  QDomDocument *importDocument_ = nullptr;
  TesseraNode *selectedArchive_ = nullptr;  // the directory handler's
  QString archiveType_;
  TesseraNode *defaultArchive_ = nullptr;
  TesseraNode *productExtra_ = nullptr;
  TesseraNode *architecturalExtra_ = nullptr;
  QString lastProductArchive_;
  QString lastCustomArchive_;
  unsigned major_ = 0;
  unsigned minor_ = 0;
  QString libraryRoot_;
  TesseraNode *spare_ = nullptr;
  // The documents behind the archive nodes and the decoded texts: a node
  // keeps its element, not the document, alive.
  std::vector<QDomDocument *> keptDocuments_;
};

}  // namespace tessera

#endif
