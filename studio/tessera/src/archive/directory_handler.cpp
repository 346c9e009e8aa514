// The process-wide directory handler: the three archive folders and the
// archives open by path, with their saving and removal.
#include "tessera/directory_handler.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>

#include "archive/archive_paths.h"
#include "xml/document_file.h"
#include "tessera/xml_utils.h"

namespace tessera {

// Keeps a list of open archives, each a path, a root node and its parsed document, so that later
// loads of a path get the same root. Saving writes the document that root belongs to; closing,
// removing or resetting deletes the root, after which pointers into its tree are dead. The
// overloads that take a node first climb its parents to find the archive file. Paths are compared
// as plain text, so two spellings of one file make two entries.
const QString SNAP_ICON = QStringLiteral("icon_");
const QString SNAP_PHOTO = QStringLiteral("photo_");
const QString SNAP_DIR = QStringLiteral("SnapShots");
const QString SNAP_REALTIME = QStringLiteral("real_time_");
const QString SNAP_FILE_TYPE_JPEG = QStringLiteral(".jpg");
const QString VLPLUG_PATH = QStringLiteral("/qt/plugins");
const QString VLAPP_DEFAULT_XML_PATH = QStringLiteral("/xml/Default.kvx");
const QString VLAPP_BSLASH = QString(QDir::separator());

DirectoryHandler *GetDirectoryHandler() {
  static DirectoryHandler handler;
  return &handler;
}

DirectoryHandler::~DirectoryHandler() { Reset(); }

void DirectoryHandler::Reset() {
  for (auto &archive : archives_) delete archive.root;
  archives_.clear();
  snapshots_.clear();
  product_.clear();
  custom_.clear();
}

// Clears the caller's variable through the reference, so a folder that has vanished stays
// forgotten even if it reappears later.
QString DirectoryHandler::Existing(QString &folder) {
  if (!folder.isEmpty() && !QFileInfo(folder).isDir()) folder.clear();
  return folder;
}

QString DirectoryHandler::GetFolder(const QString &type) {
  if (type == QLatin1String("Pelorin")) return GetPelorinArchivesFolder();
  if (type == QLatin1String("Custom")) return GetCustomArchivesFolder();
  return QString();
}

TesseraNode *DirectoryHandler::LoadArchive(const QString &path) {
  for (auto &archive : archives_)
    if (archive.path == path) return archive.root;
  QDomDocument *document = XMLUtils::ReadXmlDocument(path);
  if (document == nullptr) return nullptr;
  TesseraNode *root = nullptr;
  if (!document->documentElement().isNull()) {
    root = new TesseraNode();
    root->SetDomNode(document->documentElement());
    // QDomDocument copies share one tree, so the entry's copy keeps the nodes alive when the heap
    // object is deleted below.
    archives_.push_back({root, path, *document});
  }
  delete document;
  return root;
}

bool DirectoryHandler::SaveArchive(const QString &path) {
  TesseraNode *root = nullptr;
  for (auto &archive : archives_)
    if (archive.path == path) root = archive.root;
  if (root == nullptr) return false;
  QDomDocument document = root->GetDomNode().ownerDocument();
  if (document.isNull()) return false;
  return WriteDocumentFile(path, document);
}

namespace {

// The archive file of node or of the nearest node above it that names one;
// empty when none does or the reference is refused.
QString ArchiveOf(TesseraNode *node) {
  // The search starts at node itself and the nearest name wins; a null node gives an empty name.
  for (; node != nullptr; node = node->GetParent()) {
    QString name = node->GetArchiveFilename();
    if (!name.isEmpty()) return name;
  }
  return QString();
}

}  // namespace

// Saves the whole archive around the node, and answers false when that archive is not open in the
// process-wide handler.
bool DirectoryHandler::SaveArchive(TesseraNode *node) {
  QString name = ArchiveOf(node);
  return !name.isEmpty() && GetDirectoryHandler()->SaveArchive(name);
}

bool DirectoryHandler::ArchiveWritable(TesseraNode *node) {
  QString name = ArchiveOf(node);
  return !name.isEmpty() && QFileInfo(name).permission(QFileDevice::WriteUser);
}

void DirectoryHandler::CloseArchive(const QString &path) {
  for (auto it = archives_.begin(); it != archives_.end(); ++it) {
    if (it->path != path) continue;
    delete it->root;
    // Erasing invalidates the iterator, hence the return at once; LoadArchive never adds a path
    // twice, so no second match is left behind.
    archives_.erase(it);
    return;
  }
}

void DirectoryHandler::RemoveArchive(const QString &path) {
  for (auto it = archives_.begin(); it != archives_.end(); ++it) {
    if (it->path != path) continue;
    // A link stays on disk, yet its entry is still closed. A path that is not open is never
    // deleted.
    if (IsPlainFile(path)) QFile::remove(path);
    delete it->root;
    archives_.erase(it);
    return;
  }
}

}  // namespace tessera
