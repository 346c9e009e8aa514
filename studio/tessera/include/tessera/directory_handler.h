// The process-wide keeper of the archive folders and of every archive file
// opened, once per path text, as a node tree.
#ifndef TESSERA_DIRECTORY_HANDLER_H
#define TESSERA_DIRECTORY_HANDLER_H

#include <QDomDocument>
#include <QString>
#include <vector>

#include "tessera/node.h"

namespace tessera {

TSR_API extern const QString SNAP_ICON;
TSR_API extern const QString SNAP_PHOTO;
TSR_API extern const QString SNAP_DIR;
TSR_API extern const QString SNAP_REALTIME;
TSR_API extern const QString SNAP_FILE_TYPE_JPEG;
TSR_API extern const QString VLPLUG_PATH;
TSR_API extern const QString VLAPP_DEFAULT_XML_PATH;
TSR_API extern const QString VLAPP_BSLASH;

class TSR_API DirectoryHandler {
 public:
  DirectoryHandler() = default;
  virtual ~DirectoryHandler();
  DirectoryHandler(const DirectoryHandler &) = delete;
  DirectoryHandler &operator=(const DirectoryHandler &) = delete;

  void SetSnapshotsFolder(const QString &folder) { snapshots_ = folder; }
  void SetPelorinArchivesFolder(const QString &folder) { product_ = folder; }
  void SetCustomArchivesFolder(const QString &folder) { custom_ = folder; }
  // The stored folder; one that names no existing directory is forgotten.
  QString GetSnapshotsFolder() { return Existing(snapshots_); }
  QString GetPelorinArchivesFolder() { return Existing(product_); }
  QString GetCustomArchivesFolder() { return Existing(custom_); }
  QString GetFolder(const QString &type);
  void *GetUserArchives() { return nullptr; }

  TesseraNode *LoadArchive(const QString &path);
  bool SaveArchive(const QString &path);
  bool SaveArchive(TesseraNode *node);
  bool ArchiveWritable(TesseraNode *node);
  void CloseArchive(const QString &path);
  // Deletes the file of an open archive (a regular file only, never a
  // link), forgets the archive and deletes its node tree.
  void RemoveArchive(const QString &path);

  // Closes every archive and forgets the folders: a fresh handler, for
  // tests.
  void Reset();

 private:
  static QString Existing(QString &folder);

  // An open archive: its root node (owned), its path, and the document,
  // which lives only while a handle of it does.
  struct Archive {
    TesseraNode *root;
    QString path;
    QDomDocument document;
  };
  QString snapshots_, product_, custom_;
  std::vector<Archive> archives_;
};

}  // namespace tessera

#endif
