/*
 * Drives one file through the library's archive and snapshot code, and raw bytes through its image
 * decoder, dropping nearly every result. A file that loads is walked node by node, saved over
 * itself and reopened. Only then does a separate snapshot manager read it, so after a successful
 * save it gets the library's own output, not the input. A file that fails to load goes no further.
 */
#include "fuzz_tessera.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include <QByteArray>

#include "tessera/directory_handler.h"
#include "tessera/manager.h"
#include "tessera/schema.h"
#include "tessera/xml_utils.h"

namespace tessera_fuzz {

namespace {

void Visit(tessera::TesseraNode *node) {
  QString ignored;
  node->ResolveArchiveFilename(&ignored);
  tessera::XMLUtils::GetImageName(node);
  node->IsEnabled();
  node->GetImageBorder();
  // Every getter runs without a look at the parameter's type, so mismatched conversions are tried
  // too.
  if (tessera::Param *param = tessera::TesseraSchema::isNodeParam(node)) {
    float f = 0, range[2] = {0, 0}, triple[3] = {0, 0, 0};
    int i = 0;
    param->GetValFloat(&f);
    param->GetValInt(&i);
    param->GetValBool(&i);
    param->GetValColour(triple);
    param->GetValPoint(triple);
    param->GetFloatRange(&range[0], &range[1]);
  }
  node->GetParamHelper().GetParam(QStringLiteral("Colour"));
}

// Depth first without recursion: a deep document must not take the stack.
void Walk(tessera::TesseraNode *first) {
  std::vector<tessera::TesseraNode *> pending{first};
  while (!pending.empty()) {
    tessera::TesseraNode *n = pending.back();
    pending.pop_back();
    // A whole sibling chain is visited before any children: with A, B and A's child C, the order
    // is A, B, C. The stack holds one entry per waiting chain, its first node.
    for (; n != nullptr; n = n->GetNext()) {
      Visit(n);
      if (tessera::TesseraNode *child = n->GetChild(1, 1)) {
        // The name is one a child of this node already bears, so the check meets a taken name.
        tessera::XMLUtils::CheckNameDuplication(n, child->GetName());
        pending.push_back(child);
      }
    }
  }
}

// The document as a snapshot document: adopted, its snapshots imported
// (no snapshots folder is set, so no file is copied), its texture paths
// listed and rewritten, and the document given back as text.
void SnapShotDocument(const QString &file) {
  tessera::TesseraManager manager;
  if (manager.LoadSnapShotDocFromFile(file) == 0) return;
  QStringList textures;
  // Without a snapshot list the search starts from the cameras instead.
  manager.FindTesseraNodeTextures(manager.GetSnapShots() != nullptr ? static_cast<tessera::TesseraNode *>(manager.GetSnapShots())
                                                                    : manager.GetSnapShotsCameras(),
                                  textures);
  if (tessera::SnapShot *current = manager.GetCurrentSnapShot()) {
    manager.StripSnapShotTexturePaths(current);
    manager.GetSnapShotsMaterialRepositories()->AddNode(manager.CreateInternalSnapShot(current), true);
    current->CreateSnapShotDocumentAsString();
  }
  manager.GetOriginalBackground()->PopulateParams();
  manager.GetNextSnapShotName(QStringLiteral("S"), tessera::SnapShots::SnapShotTypeSnapShot);
  // Importing the file already loaded lets incoming snapshots meet those held.
  manager.ImportSnapShotDoc(file, true, true);
  manager.GetSnapShotDocumentAsString();
}

}  // namespace

void Document(const std::string &path) {
  tessera::DirectoryHandler *handler = tessera::GetDirectoryHandler();
  const QString file = QString::fromStdString(path);
  tessera::TesseraNode *root = handler->LoadArchive(file);
  if (root == nullptr) return;
  Walk(root);
  // What the library saves over a file it reads again.
  const bool saved = handler->SaveArchive(file);
  handler->CloseArchive(file);
  // A refused save is acceptable; only a reported success that cannot be reopened aborts.
  if (saved && handler->LoadArchive(file) == nullptr) std::abort();
  handler->CloseArchive(file);
  SnapShotDocument(file);
}

void Thumbnail(const uint8_t *data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
  tessera::XMLUtils::DecodeEmbeddedImage(QString::fromLatin1(bytes));
  // Here an input byte of 0x41 arrives as the two characters "41", where the call above passes
  // "A".
  tessera::XMLUtils::DecodeEmbeddedImage(QString::fromLatin1(bytes.toHex()));
}

}  // namespace tessera_fuzz
