// Importing the snapshots of another snapshot document, with their
// thumbnails. A thumbnail is copied only between files inside the import
// folder and the local snapshots folder: a name that would step out of
// them, or a link that leads out, is refused, and an existing file is
// never overwritten.
#include <QDir>

#include "archive/archive_paths.h"
#include "tessera/directory_handler.h"
#include "tessera/manager.h"
#include "tessera/xml_utils.h"

namespace tessera {

int TesseraManager::ImportSnapShotDoc(const QString &path, bool keepCurrentCamera, bool addSnapShots) {
  importPath_ = path;
  QDomDocument *document = XMLUtils::ReadXmlDocument(path);
  if (document == nullptr) return kTsrOk;
  // Nothing refers into the earlier import once its records are replaced:
  // its added snapshots were copied into the manager's own document.
  delete importCurrent_;
  importCurrent_ = nullptr;
  importElement_ = QDomNode();
  delete importDocument_;
  importDocument_ = document;
  QDomElement current;
  for (QDomElement e = document->documentElement().firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
    if (e.tagName() == QLatin1String("snapshots")) {
      QString name = e.attribute(QStringLiteral("name"));
      if (name == QLatin1String("SnapShots")) e.setAttribute(QStringLiteral("name"), name = QStringLiteral("Model SnapShots"));
      if (name == QLatin1String("Model SnapShots")) importElement_ = e;
    } else if (e.tagName() == QLatin1String("snapshot")) {
      current = e;
    }
  }
  if (!current.isNull()) importCurrent_ = new SnapShot(current);
  return addSnapShots ? AddImportedSnapShot(keepCurrentCamera) : kTsrOk;
}

int TesseraManager::AddImportedSnapShot(bool keepCurrentCamera) {
  if (modelSnapShots_ == nullptr || importElement_.isNull() || document_ == nullptr) return kTsrOk;
  Camera *working = keepCurrentCamera && current_ != nullptr && current_->camera != nullptr ? new Camera(current_->camera) : nullptr;
  const QString native = QDir::toNativeSeparators(importPath_);
  const qsizetype cut = native.lastIndexOf(QDir::separator());
  const QString importFolder = cut > 0 ? importPath_.left(cut) : QString();
  int status = kTsrOk;
  for (QDomElement e = importElement_.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
    // The copy is made in the manager's document, where it is to live.
    SnapShot *snapshot = new SnapShot(document_->importNode(e, true));
    if (working != nullptr) snapshot->AddCamera(working);
    status |= CopyImportedThumbnail(importFolder, snapshot);
    snapshot->SetAttributeInt(QStringLiteral("ImageBorder"), 1);
    modelSnapShots_->AddNode(snapshot, true);
  }
  delete working;
  return status;
}

int TesseraManager::CopyImportedThumbnail(const QString &importFolder, SnapShot *snapshot) {
  const QString target = snapshot->GetThumbFilename();
  if (target.isEmpty()) {
    // No local folder: the images are found beside the imported file.
    snapshot->SetSnapShotPath(importFolder);
    return kTsrOk;
  }
  if (importFolder.isEmpty()) return kTsrOk;  // no source to copy
  const QString name = snapshot->GetName();
  if (name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QLatin1Char('/')) ||
      name.contains(QLatin1Char('\\')))
    return kTsrMissing;
  QString escaped = name;
  const QString file = SNAP_ICON + XMLUtils::ReplaceIllegalCharacters(escaped) + SNAP_FILE_TYPE_JPEG;
  if (!StaysInside(importFolder, file) || !StaysInside(snapshot->snapShotPath, file)) return kTsrMissing;
  if (CopyNewFile(importFolder + VLAPP_BSLASH + file, target) && current_ != nullptr &&
      current_->snapShotSettings != nullptr && snapshot->snapShotSettings != nullptr)
    snapshot->snapShotSettings->SetSessionName(current_->snapShotSettings->GetSessionName());
  return kTsrOk;
}

}  // namespace tessera
