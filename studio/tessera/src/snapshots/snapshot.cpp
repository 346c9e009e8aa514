// Snapshots. The snapshot's chain holds one node per child element, made
// once by Populate; the typed members point into that chain, so a member
// and the chain never disagree, the chain owns every node, and clearing a
// member unlinks it and removes its element.
#include "tessera/snapshot.h"

#include "items/item_params.h"
#include "tessera/directory_handler.h"
#include "tessera/schema.h"
#include "tessera/xml_utils.h"

namespace tessera {

// Holds a snapshot's parts, such as its camera, scenery and materials, and the collection of
// snapshots around it. Building from an element or from another node ends in Populate, which makes
// the nodes; this default constructor sets just the image folder. Later changes go through Drop,
// which empties a member, and Attach, which drops the old node before it links the new one.
// AddScenery and AddSnapShotSettings take over the node they are given, while the other Add
// methods attach a copy and return it.
SnapShot::SnapShot() : snapShotPath(GetDirectoryHandler()->GetSnapshotsFolder()) {}

// SetDomNode must come first, because Populate reads the children of that element.
SnapShot::SnapShot(const QDomNode &element) : SnapShot() {
  SetDomNode(element);
  Populate();
}

// The image folder comes from the directory handler, not from source, so a folder set there with
// SetSnapShotPath is not carried over.
SnapShot::SnapShot(TesseraNode *source) : TesseraNode(source), snapShotPath(GetDirectoryHandler()->GetSnapshotsFolder()) {
  Populate();
}

SnapShot::~SnapShot() = default;

namespace {

// Links node as the last of holder's chain; last tracks the end.
void Link(TesseraNode *holder, TesseraNode *node, TesseraNode **last) {
  // The first node goes through AddNode. Later ones are hung on the known end, which needs no walk
  // along the chain.
  if (*last == nullptr) {
    holder->AddNode(node, false);
  } else {
    (*last)->SetNext(node);
    // AddNode is bypassed on this branch, so the parent has to be set by hand.
    node->SetParent(holder);
  }
  *last = node;
}

// With two elements of one name, both nodes enter the chain and the member ends on the second, the
// one that a later Drop removes.
template <class T>
T *Wrap(const QDomNode &dom, T **member, bool readParams) {
  T *node = new T();
  node->SetDomNode(dom);
  if (readParams) node->GetParamHelper().Populate();
  *member = node;
  return node;
}

}  // namespace

int SnapShot::Populate() {
  if (populated_) return kTsrOk;
  // Set before the work starts, so a repeated or nested call returns at once. If a chain already
  // stands, the flag stays set and the typed members are not filled here.
  populated_ = true;
  if (PeekChild() != nullptr) return kTsrOk;  // navigated before: its chain stands
  TesseraNode *last = nullptr;
  for (QDomNode dom = GetDomNode().firstChild(); !dom.isNull(); dom = dom.nextSibling()) {
    // A processing instruction has its target as node name, so one called "camera" would pass for
    // the element. Nodes that are not elements get an empty name and fall through to
    // MakeChildNode.
    const QString name = dom.isElement() ? dom.nodeName() : QString();
    TesseraNode *node = nullptr;
    if (name == QLatin1String("camera")) node = Wrap(dom, &camera, true);
    else if (name == QLatin1String("snapShotSettings")) node = Wrap(dom, &snapShotSettings, true);
    else if (name == QLatin1String("naturalLightStudio")) node = Wrap(dom, &naturalLightStudio, true);
    else if (name == QLatin1String("artificialLightStudio")) node = Wrap(dom, &artificialLightStudio, true);
    else if (name == QLatin1String("background")) node = Wrap(dom, &background, true);
    else if (name == QLatin1String("foreground")) node = Wrap(dom, &foreground, true);
    else if (name == QLatin1String("scheme")) node = Wrap(dom, &scheme, false);
    else if (name == QLatin1String("scenery")) node = Wrap(dom, &scenery, true);
    else if (name == QLatin1String("materialRepository")) node = Wrap(dom, &materialRepository, false);
    else if (name == QLatin1String("renderTargets")) node = Wrap(dom, &renderTargets, false);
    else node = MakeChildNode(dom);
    // Known and unknown children alike are linked as they come, so the chain keeps document order.
    Link(this, node, &last);
  }
  // The chain is complete before the two lists are built beneath it.
  if (materialRepository != nullptr) materialRepository->Populate();
  if (renderTargets != nullptr) renderTargets->Populate();
  return kTsrOk;
}

SnapShot *SnapShot::GetNext() { return dynamic_cast<SnapShot *>(PeekNext()); }

namespace {

// Unlinks and deletes *member (its element leaves the snapshot).
template <class T>
void Drop(SnapShot *snapshot, T **member) {
  // The member is cleared before the node is deleted, so it does not point at a dead node during
  // or after the deletion. An unset member makes this a no-op.
  if (*member == nullptr) return;
  T *node = *member;
  *member = nullptr;
  snapshot->DeleteNode(node);
}

// Makes node the member, linked last and its element appended.
template <class T>
T *Attach(SnapShot *snapshot, T **member, T *node) {
  // This deletes the current member, so node must not be that same object. Callers either compare
  // the two first or pass a fresh node.
  Drop(snapshot, member);
  items::IntoDocumentOf(snapshot, node);
  snapshot->AddNode(node, false);
  *member = node;
  return node;
}

template <class T>
T *AttachCopy(SnapShot *snapshot, T **member, TesseraNode *source) {
  T *copy = items::CopyInto<T>(snapshot, source);  // before the drop: source may be the member
  return Attach(snapshot, member, copy);
}

template <class T>
T *AttachNew(SnapShot *snapshot, T **member, const char *element) {
  return Attach(snapshot, member, items::OnNewElement<T>(snapshot, element));
}

}  // namespace

// A missing part is created on demand, so this getter can add a renderTargets element to the
// snapshot.
RenderTargets *SnapShot::GetRenderTargets() {
  return renderTargets != nullptr ? renderTargets : AttachNew(this, &renderTargets, "renderTargets");
}

// The defaults, enabled with a scale of 1, are given just to a newly made studio; an existing one
// is returned with its settings untouched.
ArtificialLightStudio *SnapShot::GetArtificialLightStudio() {
  if (artificialLightStudio != nullptr) return artificialLightStudio;
  ArtificialLightStudio *studio = AttachNew(this, &artificialLightStudio, "artificialLightStudio");
  studio->PopulateParams();
  studio->SetEnabled(1);
  studio->SetIntensityScale(1.0f);
  return studio;
}

MaterialRepository *SnapShot::GetMaterialRepository() {
  return materialRepository != nullptr ? materialRepository : AttachNew(this, &materialRepository, "materialRepository");
}

// Unlike the getters above, this replaces a studio that is already there, and pointers to the old
// one become invalid.
NaturalLightStudio *SnapShot::CreateAndAddNaturalLightStudio() {
  NaturalLightStudio *studio = AttachNew(this, &naturalLightStudio, "naturalLightStudio");
  studio->PopulateParams();
  return studio;
}

// The camera is made but not attached, and the member stays as it was. AddCamera attaches a copy,
// so the node returned here remains the caller's even after that call.
Camera *SnapShot::CreateCamera() {
  Camera *made = items::OnNewElement<Camera>(this, "camera");
  made->PopulateParams();
  return made;
}

// The cast selects the constructor that takes a TesseraNode pointer. Copied or new, the result is
// unattached until AddScenery takes it over; a new one gets its parameters here.
Scenery *SnapShot::CreateScenery(Scenery *source) {
  if (source != nullptr) return new Scenery(static_cast<TesseraNode *>(source));
  Scenery *made = items::OnNewElement<Scenery>(this, "scenery");
  made->PopulateParams();
  return made;
}

SnapShotSettings *SnapShot::CreateSnapShotSettings(SnapShotSettings *source) {
  if (source != nullptr) return new SnapShotSettings(static_cast<TesseraNode *>(source));
  SnapShotSettings *made = items::OnNewElement<SnapShotSettings>(this, "snapShotSettings");
  made->PopulateParams();
  return made;
}

// Attach deletes the current scenery first, so passing that same node would link a dead one; the
// comparison prevents it. The snapshot owns s from here on, and the caller must not delete it.
void SnapShot::AddScenery(Scenery *s) {
  if (s != nullptr && s != scenery) Attach(this, &scenery, s);
}

void SnapShot::AddSnapShotSettings(SnapShotSettings *s) {
  if (s != nullptr && s != snapShotSettings) Attach(this, &snapShotSettings, s);
}

// The camera in the snapshot is the returned copy: later edits to c do not reach it.
Camera *SnapShot::AddCamera(Camera *c) { return c != nullptr ? AttachCopy(this, &camera, c) : nullptr; }

Foreground *SnapShot::AddForeground(Foreground *f) {
  if (f == nullptr) return nullptr;
  Foreground *copy = AttachCopy(this, &foreground, f);
  copy->GetParamHelper().Populate();
  return copy;
}

Background *SnapShot::AddBackground(Background *b) {
  if (b == nullptr) return nullptr;
  Background *copy = AttachCopy(this, &background, b);
  copy->PopulateParams();  // reads the copy's parameters; adds the kind's when it has none
  return copy;
}

NaturalLightStudio *SnapShot::AddNaturalLightStudio(NaturalLightStudio *n) {
  if (n == nullptr) return nullptr;
  NaturalLightStudio *copy = AttachCopy(this, &naturalLightStudio, n);
  copy->GetParamHelper().Populate();
  return copy;
}

// A scheme displaces the background, the foreground and the natural light, whose nodes are
// deleted. Anyone who wants them beside the scheme must add them after this call. Camera and
// settings stay.
Scheme *SnapShot::AddScheme(Scheme *s) {
  if (s == nullptr) return nullptr;
  Scheme *copy = AttachCopy(this, &scheme, s);
  ClearBackground();
  ClearForeground();
  ClearNaturalLightStudio();
  return copy;
}

// A null argument returns the present repository, which may itself be null, where the other Add
// methods that return a node give null.
MaterialRepository *SnapShot::AddMaterialRepository(MaterialRepository *r) {
  if (r == nullptr) return materialRepository;
  MaterialRepository *copy = AttachCopy(this, &materialRepository, r);
  // Attaching the copy does not fill the member's own list through SnapShot::Populate, which has
  // already run, so the list is built here.
  copy->Populate();
  return copy;
}

// The Clear methods may be called on an unset part, but a pointer obtained earlier to a part that
// is cleared must not be used again.
void SnapShot::ClearScheme() { Drop(this, &scheme); }
void SnapShot::ClearBackground() { Drop(this, &background); }
void SnapShot::ClearForeground() { Drop(this, &foreground); }
void SnapShot::ClearCamera() { Drop(this, &camera); }
void SnapShot::ClearSnapShotSettings() { Drop(this, &snapShotSettings); }
void SnapShot::ClearMaterialRepository() { Drop(this, &materialRepository); }
void SnapShot::ClearArtificialLightStudio() { Drop(this, &artificialLightStudio); }
void SnapShot::ClearNaturalLightStudio() { Drop(this, &naturalLightStudio); }
void SnapShot::ClearRenderTargets() { Drop(this, &renderTargets); }
void SnapShot::ClearScenery() { Drop(this, &scenery); }

// The selected state lives in the settings node. Without one, reading and writing both report
// kTsrMissing, and no settings are created to hold it.
int SnapShot::IsSelected(int *value) { return snapShotSettings != nullptr ? snapShotSettings->IsSelected(value) : kTsrMissing; }
int SnapShot::SetSelected(int value) {
  return snapShotSettings != nullptr ? snapShotSettings->SetSelected(value) : kTsrMissing;
}

// An empty folder is ignored, so this cannot be used to switch the image file names off.
void SnapShot::SetSnapShotPath(const QString &folder) {
  if (!folder.isEmpty()) snapShotPath = folder;
}

QString SnapShot::ImageFilename(const QString &prefix) const {
  if (snapShotPath.isEmpty()) return QString();
  // The name is copied into a local because ReplaceIllegalCharacters edits its argument in place.
  // A snapshot called "Day 1/2" becomes "Day 1%2f2" in the file name.
  QString name = GetName();
  return snapShotPath + VLAPP_BSLASH + prefix + XMLUtils::ReplaceIllegalCharacters(name) + SNAP_FILE_TYPE_JPEG;
}

QString SnapShot::GetThumbFilename() const { return ImageFilename(SNAP_ICON); }
QString SnapShot::GetRealTimeFilename() const { return ImageFilename(SNAP_REALTIME); }

// Not const, since GetRenderTargets may add an element. The empty-folder test comes before it, so
// such a call leaves the snapshot unchanged. The file is named after the first render target, with
// no prefix or extension added.
QString SnapShot::GetPhotoFilename() {
  if (snapShotPath.isEmpty()) return QString();
  RenderTarget *first = GetRenderTargets()->GetFirstRenderTarget();
  if (first == nullptr) return QString();
  QString name = first->GetShortFileName();
  return snapShotPath + VLAPP_BSLASH + XMLUtils::ReplaceIllegalCharacters(name);
}

// Clears the base material along the repository's run of materials; the cast ends the walk at the
// first node of another class. It changes the live materials, not a copy made for saving.
void SnapShot::SetupSnapShotForSerialise() {
  if (materialRepository == nullptr) return;
  for (Material *m = materialRepository->GetFirstMaterial(); m != nullptr; m = dynamic_cast<Material *>(m->PeekNext()))
    m->SetBaseMaterial(nullptr);
}

QString SnapShot::CreateSnapShotDocumentAsString() {
  QDomDocument document;
  QDomElement root = document.createElement(QStringLiteral("snapRoot"));
  root.setAttribute(QStringLiteral("name"), QStringLiteral("SnapRoot"));
  // EncodeDoubleText writes this as "1". GetUnitsScale looks for the attribute on snapRoot, so it
  // must sit on this element and not on the collection.
  root.setAttribute(QStringLiteral("unitsScale"), EncodeDoubleText(1.0));
  document.appendChild(root);
  QDomElement collection = document.createElement(QStringLiteral("snapshots"));
  collection.setAttribute(QStringLiteral("name"), QStringLiteral("Model SnapShots"));
  root.appendChild(collection);
  // The deep import makes a copy for the new document, so the snapshot's own element stays where
  // it was.
  collection.appendChild(document.importNode(GetDomNode(), true));
  return document.toString(2);
}

SnapShots::~SnapShots() = default;

// The test is whether a chain exists, with no flag as in SnapShot, so a collection that was empty
// is read again on the next call.
void SnapShots::Populate() {
  if (PeekChild() != nullptr) return;
  TesseraNode *last = nullptr;
  for (QDomNode dom = GetDomNode().firstChild(); !dom.isNull(); dom = dom.nextSibling())
    Link(this, new SnapShot(dom), &last);
}

SnapShot *SnapShots::GetFirstSnapShot() { return dynamic_cast<SnapShot *>(PeekChild()); }

// Deletes from the front and asks for the first child again after each deletion, so no pointer to
// a deleted node is followed. It stops when the first child is missing or is not a snapshot.
void SnapShots::Clear() {
  while (SnapShot *first = GetFirstSnapShot()) DeleteNode(first);
}

// Without a source, the snapshot starts on an empty element from the collection's document. In
// both cases it is not linked here, so it joins the collection when the caller adds it.
SnapShot *SnapShots::CreateSnapShot(SnapShot *source) {
  if (source != nullptr) return new SnapShot(static_cast<TesseraNode *>(source));
  return new SnapShot(GetDomNode().ownerDocument().createElement(QStringLiteral("snapshot")));
}

// These three make loose copies and give null for null; none of them changes the collection.
Camera *SnapShots::CreateCamera(Camera *camera) { return camera != nullptr ? new Camera(camera) : nullptr; }
Background *SnapShots::CreateBackground(Background *background) {
  return background != nullptr ? new Background(background) : nullptr;
}
MaterialRepository *SnapShots::CreateMaterialRepository(MaterialRepository *repository) {
  return repository != nullptr ? new MaterialRepository(repository) : nullptr;
}

}  // namespace tessera
