// The manager's snapshot document (built fresh, adopted, given as text),
// its collections and counters, and the archives it reads at Initialise and
// searches by category and reference name.
#include "tessera/manager.h"

#include <QFileInfo>
#include <unordered_set>

#include "items/item_params.h"
#include "tessera/directory_handler.h"
#include "tessera/schema.h"
#include "tessera/xml_utils.h"
#include "xml/document_file.h"

namespace tessera {

namespace {

// Holds one live snapshot document, with node objects laid over its elements: the collections, the
// current snapshot and the original background wrap elements under root_. InitialiseSnapShotDoc
// builds that document and LoadSnapShotDoc adopts one; both run ClearSnapShotDoc first, so node
// pointers handed out earlier die at that moment. Archives are separate documents, which
// ReadArchive stores in keptDocuments_ for the destructor to free after the nodes. Initialise has
// to run before a lookup can find anything in the default archive, and SetArchiveNode chooses the
// archive that FindTesseraNodeFromType searches ahead of it.
const QString kModel = QStringLiteral("Model SnapShots");
const QString kOldModel = QStringLiteral("SnapShots");
const QString kPalettes = QStringLiteral("Model Material Palettes");
const QString kBackgrounds = QStringLiteral("Model Backgrounds");
const QString kCameras = QStringLiteral("Model Cameras");

// The element belongs to the document but has no place in its tree yet; the caller has to append
// it, or it is not saved.
QDomElement NamedElement(QDomDocument *document, const char *tag, const QString &name) {
  QDomElement element = document->createElement(QString::fromLatin1(tag));
  element.setAttribute(QStringLiteral("name"), name);
  return element;
}

// The first child of node (made on demand, archives followed) whose element
// name is type.
TesseraNode *ChildNamed(TesseraNode *node, const QString &type) {
  // Of two children with the same element name, the earlier one is returned.
  for (TesseraNode *n = node->GetChild(1, 1); n != nullptr; n = n->GetNext())
    if (n->GetNodeName() == type) return n;
  return nullptr;
}

}  // namespace

// Deleting an item also takes its element out of the DOM, because the node's destructor removes it
// from its parent.
TemporaryItems::~TemporaryItems() {
  for (TesseraNode *&item : items) {
    delete item;
    item = nullptr;
  }
}

TesseraManager::TesseraManager() { InitialiseSnapShotDoc(); }

// Nodes go before the documents they lie in: a node's destructor still looks up its element's
// parent in order to unlink it.
TesseraManager::~TesseraManager() {
  ClearSnapShotDoc();
  delete importCurrent_;
  delete importDocument_;
  delete defaultArchive_;
  delete productExtra_;
  delete architecturalExtra_;
  delete spare_;
  for (QDomDocument *document : keptDocuments_) delete document;
}

// The document stays in keptDocuments_ after the returned root node is deleted. On a failed read
// the result is nullptr and *document is left as it was.
TesseraNode *TesseraManager::ReadArchive(const QString &path, QDomDocument **document) {
  QDomDocument *read = XMLUtils::ReadXmlDocument(path);
  if (read == nullptr) return nullptr;
  keptDocuments_.push_back(read);
  *document = read;
  TesseraNode *root = new TesseraNode();
  root->SetDomNode(read->documentElement());
  return root;
}

// The result depends on the default archive alone; either extra archive may be absent, and
// GetTesseraNodeFromType then works without it. A second call replaces the three root nodes, while
// the documents read before stay in keptDocuments_.
int TesseraManager::Initialise(unsigned major, unsigned minor, const QString &root) {
  major_ = major;
  minor_ = minor;
  libraryRoot_ = root;
  QDomDocument *document = nullptr;
  // All three members are assigned again below, to nullptr when a read fails, so none is left
  // pointing at a deleted node.
  delete defaultArchive_;
  delete productExtra_;
  delete architecturalExtra_;
  defaultArchive_ = ReadArchive(root + VLAPP_DEFAULT_XML_PATH, &document);
  productExtra_ = ReadArchive(root + QStringLiteral("/xml/Product_extra.kvx"), &document);
  architecturalExtra_ = ReadArchive(root + QStringLiteral("/xml/Architectural_extra.kvx"), &document);
  return defaultArchive_ != nullptr ? kTsrOk : 18;
}

void TesseraManager::InitialiseSnapShotDoc() {
  ClearSnapShotDoc();  // a second call replaces the document, never leaks it
  document_ = new QDomDocument();
  root_ = document_->createElement(QStringLiteral("snapRoot"));
  // The document is still empty, so firstChild() is null, which Qt's insertBefore takes to mean
  // the front. The declaration has to stand ahead of the root element.
  document_->insertBefore(
      document_->createProcessingInstruction(QStringLiteral("xml"), QStringLiteral("version=\"1.0\" encoding=\"utf-8\"")),
      document_->firstChild());
  root_.setAttribute(QStringLiteral("type"), QStringLiteral("vantageDesk"));
  root_.setAttribute(QStringLiteral("pelorin_version"), QStringLiteral("%1.%2").arg(major_).arg(minor_));
  root_.setAttribute(QStringLiteral("name"), QStringLiteral("SnapRoot"));
  root_.setAttribute(QStringLiteral("unitsScale"), EncodeDoubleText(1.0));
  document_->appendChild(root_);

  QDomElement model = NamedElement(document_, "snapshots", kModel);
  root_.appendChild(model);
  modelElement_ = model;
  modelSnapShots_ = new SnapShots(model);
  // Collection() creates an element only for a null slot, so these must be null before the three
  // getters run. temp_ stays null until GetTempSnapShots is called.
  cameras_ = backgrounds_ = palettes_ = temp_ = nullptr;
  GetSnapShotsMaterialRepositories();
  GetSnapShotsBackgrounds();
  GetSnapShotsCameras();

  // Needs document_ and root_ in place: without a document CreateInternalSnapShot returns nullptr,
  // and the next line dereferences the result.
  current_ = CreateInternalSnapShot(nullptr);
  SnapShotSettings *settings = current_->CreateSnapShotSettings(nullptr);
  settings->SetAmbientLightsIntensityScale(1.0f);
  settings->SetBackgroundReflected(QString(), 1.0f);
  settings->SetReflectBackPlate(0);
  settings->SetTwist(0.0f);
  current_->AddSnapShotSettings(settings);

  Scenery *scenery = current_->CreateScenery(nullptr);
  scenery->EnableDropShadow(1);
  scenery->SetDropShadowQuality(10);
  scenery->SetDropShadowContrast(0.8f);
  scenery->EnableDropSunLight(1);
  scenery->SetDropSunLightBrightness(0.5f);
  scenery->EnableDropReflection(0);
  scenery->SetDropReflectionBrightness(0.5f);
  scenery->SetDropReflectionBlur(0.0f);
  scenery->SetBaseSize(3.0f);
  scenery->SetDropShadowCatchSpots(1);
  current_->AddScenery(scenery);
}

// Collections, snapshots and background are deleted while their document still exists, since each
// destructor unlinks its element from it. That also empties the document piece by piece, so its
// text must be fetched before this call. The import document and the archives are not touched.
void TesseraManager::ClearSnapShotDoc() {
  for (SnapShots **collection : {&modelSnapShots_, &cameras_, &backgrounds_, &palettes_, &temp_}) {
    delete *collection;
    *collection = nullptr;
  }
  delete reset_;
  delete current_;
  delete originalBackground_;
  reset_ = current_ = nullptr;
  originalBackground_ = nullptr;
  delete document_;
  document_ = nullptr;
  root_ = QDomElement();
  modelElement_ = QDomNode();
}

// Takes ownership of document, which must not be the one already held, because that one is deleted
// first. Returns 1 when a document was adopted; a null argument builds a fresh one and returns 0.
// Anything the document lacks stays null, current_ and modelSnapShots_ included.
int TesseraManager::LoadSnapShotDoc(QDomDocument *document) {
  ClearSnapShotDoc();
  if (document == nullptr) {
    InitialiseSnapShotDoc();
    return 0;
  }
  document_ = document;
  root_ = document->documentElement();
  // The later of two elements of one kind wins; the nodes are made after
  // the walk, so that a losing element keeps its content untouched.
  QDomElement model, cameras, palettes, backgrounds, current, background;
  for (QDomElement e = root_.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
    const QString tag = e.tagName();
    if (tag == QLatin1String("snapshots")) {
      QString name = e.attribute(QStringLiteral("name"));
      // The old name is rewritten in the document itself, so a later save carries the new one.
      if (name == kOldModel) {
        e.setAttribute(QStringLiteral("name"), kModel);
        name = kModel;
      }
      if (name == kModel) model = e;
      else if (name == kCameras) cameras = e;
      else if (name == kPalettes) palettes = e;
      else if (name == kBackgrounds) backgrounds = e;
    } else if (tag == QLatin1String("snapshot")) {
      current = e;
    } else if (tag == QLatin1String("background")) {
      background = e;
    }
  }
  // A missing element leaves its slot null, which is what lets Collection() create that collection
  // on first request.
  auto adopt = [](const QDomElement &e) -> SnapShots * {
    if (e.isNull()) return nullptr;
    SnapShots *collection = new SnapShots(e);
    collection->Populate();
    return collection;
  };
  modelElement_ = model;
  modelSnapShots_ = adopt(model);
  cameras_ = adopt(cameras);
  palettes_ = adopt(palettes);
  backgrounds_ = adopt(backgrounds);
  if (!current.isNull()) current_ = new SnapShot(current);
  if (!background.isNull()) {
    originalBackground_ = new Background();
    originalBackground_->SetDomNode(background);
    originalBackground_->GetParamHelper().Populate();
  }
  return 1;
}

// A text that does not parse returns 0 before anything is cleared, so the held document survives.
// The new document is deleted here because nobody has taken it over yet.
int TesseraManager::LoadSnapShotDocFromString(const QString &text) {
  auto *document = new QDomDocument();
  if (!XMLUtils::Parse(*document, text, false)) {
    delete document;
    return 0;
  }
  return LoadSnapShotDoc(document);
}

// As with a text, an empty path or a failed read leaves the held document in place.
int TesseraManager::LoadSnapShotDocFromFile(const QString &path) {
  if (path.isEmpty()) return 0;
  QDomDocument *document = XMLUtils::ReadXmlDocument(path);
  return document != nullptr ? LoadSnapShotDoc(document) : 0;
}

QString TesseraManager::GetSnapShotDocumentAsString() const {
  return document_ != nullptr ? document_->toString(2) : QString();
}

int TesseraManager::GetNumSnapShots() const {
  int count = 0;
  if (modelSnapShots_ != nullptr)
    for (SnapShot *s = modelSnapShots_->GetFirstSnapShot(); s != nullptr; s = s->GetNext()) ++count;
  return count;
}

// Returns the collection in the slot, or appends a new named element to root_ and fills the slot,
// so that later calls get the same object. Without a document an empty slot stays null.
SnapShots *TesseraManager::Collection(SnapShots **slot, const char *name) {
  if (*slot != nullptr || document_ == nullptr) return *slot;
  QDomElement element = NamedElement(document_, "snapshots", QString::fromLatin1(name));
  root_.appendChild(element);
  *slot = new SnapShots(element);
  return *slot;
}

SnapShots *TesseraManager::GetSnapShotsMaterialRepositories() { return Collection(&palettes_, "Model Material Palettes"); }
SnapShots *TesseraManager::GetSnapShotsBackgrounds() { return Collection(&backgrounds_, "Model Backgrounds"); }
SnapShots *TesseraManager::GetSnapShotsCameras() { return Collection(&cameras_, "Model Cameras"); }
// A document read with a "Temp SnapShots" collection of its own keeps it as
// it was, and this makes a second one beside it: the collection is never
// adopted from a document.
SnapShots *TesseraManager::GetTempSnapShots() { return Collection(&temp_, "Temp SnapShots"); }

// With a source, the cast picks the constructor that takes a node. Without one, each call appends
// another "CurrSnapshot" element to root_; if the document is loaded again, LoadSnapShotDoc adopts
// the last of them.
SnapShot *TesseraManager::CreateInternalSnapShot(SnapShot *source) {
  if (source != nullptr) return new SnapShot(static_cast<TesseraNode *>(source));
  if (document_ == nullptr) return nullptr;
  QDomElement element = NamedElement(document_, "snapshot", QStringLiteral("CurrSnapshot"));
  root_.appendChild(element);
  return new SnapShot(element);
}

// An empty name means the last one used for that type: ("a.kvx", "Pelorin") followed by ("",
// "Pelorin") loads a.kvx again. Types other than these two have no such memory. The type is stored
// too, as it decides whether GetTesseraNodeFromType merges an extra archive.
TesseraNode *TesseraManager::SetArchiveNode(const QString &name, const QString &type) {
  archiveType_ = type;
  QString chosen = name;
  QString *last = type == QLatin1String("Pelorin") ? &lastProductArchive_
                  : type == QLatin1String("Custom") ? &lastCustomArchive_
                                                     : nullptr;
  if (last != nullptr) {
    if (!chosen.isEmpty()) *last = chosen;
    else chosen = *last;
  }
  QString path = GetDirectoryHandler()->GetFolder(type);
  if (!path.isEmpty()) path += VLAPP_BSLASH;
  selectedArchive_ = GetDirectoryHandler()->LoadArchive(path + chosen);
  return selectedArchive_;
}

// An extra archive only adds to a category the main archive already has; a type found in the extra
// alone still gives nullptr.
TesseraNode *TesseraManager::GetTesseraNodeFromType(const QString &type, bool fromDefault) {
  TesseraNode *archive = fromDefault ? defaultArchive_ : selectedArchive_;
  TesseraNode *result = archive != nullptr ? ChildNamed(archive, type) : nullptr;
  if (result == nullptr || archiveType_ != QLatin1String("Pelorin")) return result;
  TesseraNode *extra = nullptr;
  // The name of the last product archive picks the extra; a name containing both words takes the
  // product one.
  if (productExtra_ != nullptr && lastProductArchive_.contains(QLatin1String("Product")))
    extra = productExtra_;
  else if (architecturalExtra_ != nullptr && lastProductArchive_.contains(QLatin1String("Architectural")))
    extra = architecturalExtra_;
  if (extra == nullptr) return result;
  // Merged once: the category leaves the extra archive as it is copied in.
  if (TesseraNode *category = ChildNamed(extra, type)) {
    // Only the DOM is extended here. Nodes for the new elements appear later, when GetNext on the
    // last node looks at its DOM sibling again.
    QDomNode into = result->GetDomNode();
    QDomDocument document = into.ownerDocument();
    // importNode copies, so n keeps its place among its siblings while the loop runs.
    for (QDomNode n = category->GetDomNode().firstChild(); !n.isNull(); n = n.nextSibling())
      into.appendChild(document.importNode(n, true));
    // Frees category and removes its element from the extra archive in memory, so the next lookup
    // of this type finds nothing left to merge.
    extra->DeleteNode(category);
  }
  return result;
}

// The selected archive is searched first; the default one is consulted when the category or the
// item is missing there.
TesseraNode *TesseraManager::FindTesseraNodeFromType(const QString &type, const QString &subcat, const QString &refName) {
  if (TesseraNode *category = GetTesseraNodeFromType(type, false))
    if (TesseraNode *hit = RecursiveFindTesseraNode(category, subcat, refName)) return hit;
  TesseraNode *category = GetTesseraNodeFromType(type, true);
  return category != nullptr ? RecursiveFindTesseraNode(category, subcat, refName) : nullptr;
}

TesseraNode *TesseraManager::RecursiveFindTesseraNode(TesseraNode *node, const QString &subcat, const QString &refName) {
  if (node == nullptr) return nullptr;
  // Depth first without recursion (a deep document cannot exhaust the
  // stack); an archive reference is entered once, so one that leads back
  // to itself ends the walk instead of looping.
  std::vector<TesseraNode *> path;
  // Holds the first child reached through each reference, which identifies the archive content
  // behind it.
  std::unordered_set<TesseraNode *> entered;
  TesseraNode *n = node->GetChild(1, 1);
  while (n != nullptr || !path.empty()) {
    if (n == nullptr) {
      // A level is finished: go back to its parent and carry on with the parent's next sibling.
      n = path.back()->GetNext();
      path.pop_back();
      continue;
    }
    // A node is tested before its children, and an empty subcat matches any.
    if (n->GetRefName() == refName && (subcat.isEmpty() || n->GetSubCat() == subcat)) return n;
    path.push_back(n);
    bool reference = !n->GetShortArchiveFilename().isEmpty();
    n = n->GetChild(1, 1);
    // A failed insert means this content was entered before. Clearing n makes the next turn step
    // past the reference.
    if (reference && n != nullptr && !entered.insert(n).second) n = nullptr;
  }
  return nullptr;
}

// The manager keeps the document but not the root node, which is left to the caller.
TesseraNode *TesseraManager::LoadArchive(const QString &path) {
  QDomDocument *document = nullptr;
  return ReadArchive(path, &document);
}

// Writes the whole document that root lies in, not just the part below root.
bool TesseraManager::SaveArchive(const QString &path, TesseraNode *root) {
  if (root == nullptr) return false;
  QDomDocument document = root->GetDomNode().ownerDocument();
  if (document.isNull()) return false;
  return WriteDocumentFile(path, document);
}

TesseraNode *TesseraManager::DecodeXML(const QString &text) {
  auto *document = new QDomDocument();
  XMLUtils::Parse(*document, text, false);  // a text that does not parse gives an empty document
  keptDocuments_.push_back(document);
  return TesseraSchema::createNode(document->documentElement());
}

void TesseraManager::SetUnitsScale(float scale) {
  root_.setAttribute(QStringLiteral("unitsScale"), EncodeFloatText(scale));
}

// Made on first request when the document brought none. The new element is appended to root_, so
// it is saved with the document and found again by LoadSnapShotDoc.
Background *TesseraManager::GetOriginalBackground() {
  if (originalBackground_ == nullptr && document_ != nullptr) {
    QDomElement element = document_->createElement(QStringLiteral("background"));
    element.setAttribute(QStringLiteral("subcat"), QStringLiteral("Horizon"));
    root_.appendChild(element);
    originalBackground_ = new Background();
    originalBackground_->SetDomNode(element);
    originalBackground_->PopulateParams();
  }
  return originalBackground_;
}

// Counts upwards until a name is free: with base "View", a counter at 0 and "View1" present, it
// returns "View2" and leaves the counter at 2. A name freed later is therefore not handed out
// again by the same counter. A null collection accepts the first candidate.
QString TesseraManager::GetNextSnapShotName(const QString &base, SnapShots::SnapShotType type) {
  int *counter = &snapShotCounter_;
  SnapShots *collection = modelSnapShots_;
  switch (static_cast<int>(type)) {
    case SnapShots::SnapShotTypeMaterialPalette: counter = &paletteCounter_, collection = palettes_; break;
    case SnapShots::SnapShotTypeBackground: counter = &backgroundCounter_, collection = backgrounds_; break;
    case SnapShots::SnapShotTypeCamera: counter = &cameraCounter_, collection = cameras_; break;
    default: break;
  }
  for (;;) {
    QString candidate = base + QString::number(++*counter);
    bool taken = false;
    if (collection != nullptr)
      for (SnapShot *s = collection->GetFirstSnapShot(); s != nullptr && !taken; s = s->GetNext())
        taken = s->GetName() == candidate;
    if (!taken) return candidate;
  }
}

// "a/b/wood.jpg" gives "wood.jpg"; a bare file name comes back unchanged.
QString TesseraManager::StripPath(const QString &path) { return QFileInfo(path).fileName(); }

}  // namespace tessera
