// Materials and their repository. A component made on demand is linked into
// the material's chain, so the material owns it and a later walk finds the
// same node rather than making a second one for the element.
#include "tessera/material.h"

#include "items/item_params.h"
#include "tessera/schema.h"

namespace tessera {

using items::FirstChild;

// Keeps a material's components and base as children found by type, and the materials themselves
// as a chain searched by link name. The component setters all go through Replace, which deletes
// the old child and links the new one. The repository's component calls compare first and link a
// copy only when the present component differs, so the source stays with its caller. The
// repository's lookups only peek at the chain, so they depend on Populate, run by the constructor,
// having wrapped the elements.
Material::~Material() = default;

// A following node that is not a material gives null, which ends a walk over materials.
Material *Material::GetNext() { return TesseraSchema::isNodeMaterial(TesseraNode::GetNext()); }

namespace {

template <class T>
T *Component(Material *material, T *(*test)(TesseraNode *), const char *element, int create) {
  // The child is recognised by the schema test; the element name matters only when a new one is
  // made. Unlike EnabledChild for the shader nodes, this does not set the enabled flag.
  if (T *found = FirstChild(material, test)) return found;
  if (create == 0) return nullptr;
  T *made = items::OnNewElement<T>(material, element);
  material->AddNode(made, true);
  return made;
}

// Passing the child that is already linked changes nothing, and that test has to come before the
// delete, or the node would be deleted and then linked. A null replacement just removes the
// current child.
template <class T>
void Replace(Material *material, T *(*test)(TesseraNode *), T *replacement) {
  T *current = FirstChild(material, test);
  if (current == replacement) return;
  if (current != nullptr) material->DeleteNode(current);
  if (replacement != nullptr) material->AddNode(replacement, true);
}

// Both absent, or both present and equal.
template <class T>
bool Matches(T *a, T *b) {
  if (a == nullptr || b == nullptr) return a == b;
  return a->Equal(b);
}

// The copy is not linked yet; the caller must hand it to a setter of the target, which then owns
// it.
template <class T>
T *CopyFor(Material *target, T *source) {
  return items::CopyInto<T>(target, source);
}

}  // namespace

Colour *Material::GetColour(int create) { return Component(this, &TesseraSchema::isNodeColour, "colour", create); }
Bump *Material::GetBump(int create) { return Component(this, &TesseraSchema::isNodeBump, "bump", create); }
Transparency *Material::GetTransparency(int create) {
  return Component(this, &TesseraSchema::isNodeTransparency, "transparency", create);
}
Finish *Material::GetFinish() { return FirstChild(this, &TesseraSchema::isNodeFinish); }
// The base is a material nested directly inside this one, and the component getters do not look
// into it.
Material *Material::GetBaseMaterial() { return FirstChild(this, &TesseraSchema::isNodeMaterial); }

void Material::SetColour(Colour *colour) { Replace(this, &TesseraSchema::isNodeColour, colour); }
void Material::SetBump(Bump *bump) { Replace(this, &TesseraSchema::isNodeBump, bump); }
void Material::SetTransparency(Transparency *t) { Replace(this, &TesseraSchema::isNodeTransparency, t); }
void Material::SetFinish(Finish *finish) { Replace(this, &TesseraSchema::isNodeFinish, finish); }
void Material::SetBaseMaterial(Material *base) { Replace(this, &TesseraSchema::isNodeMaterial, base); }

// Fills gaps only: a material with a colour, over a base with a colour and a bump, keeps its own
// colour and gains a copy of the bump. Components of the base's own base are not fetched.
void Material::ConsolidateBaseMaterial() {
  Material *base = GetBaseMaterial();
  if (base == nullptr) return;
  if (GetColour(0) == nullptr && base->GetColour(0) != nullptr) SetColour(CopyFor(this, base->GetColour(0)));
  if (GetFinish() == nullptr && base->GetFinish() != nullptr) SetFinish(CopyFor(this, base->GetFinish()));
  if (GetTransparency(0) == nullptr && base->GetTransparency(0) != nullptr)
    SetTransparency(CopyFor(this, base->GetTransparency(0)));
  if (GetBump(0) == nullptr && base->GetBump(0) != nullptr) SetBump(CopyFor(this, base->GetBump(0)));
  // Has to be last, since the copies above are read from the base and this deletes it.
  SetBaseMaterial(nullptr);
}

bool Material::Equal(Material *other, bool withBase) {
  // A non-empty refname settles it by text alone, without a look at components or base.
  if (!GetRefName().isEmpty()) return GetRefName() == other->GetRefName();
  if (!other->GetRefName().isEmpty()) return false;
  if (!Matches(GetColour(0), other->GetColour(0)) || !Matches(GetFinish(), other->GetFinish()) ||
      !Matches(GetBump(0), other->GetBump(0)) || !Matches(GetTransparency(0), other->GetTransparency(0)))
    return false;
  if (!withBase) return true;
  Material *mine = GetBaseMaterial(), *theirs = other->GetBaseMaterial();
  // Passing false stops the comparison after one level, so the bases of the two bases are not
  // compared.
  if (mine != nullptr && theirs != nullptr) return mine->Equal(theirs, false);
  return mine == nullptr && theirs == nullptr;
}

MaterialRepository::MaterialRepository(TesseraNode *source) : TesseraNode(source) { Populate(); }
MaterialRepository::~MaterialRepository() = default;

void MaterialRepository::Populate() {
  // An existing chain is left as it is, so a second call cannot wrap the same elements twice.
  if (PeekChild() != nullptr) return;
  TesseraNode *last = nullptr;
  for (QDomNode dom = GetDomNode().firstChild(); !dom.isNull(); dom = dom.nextSibling()) {
    Material *material = new Material();
    material->SetDomNode(dom);
    // Only the first material goes through AddNode. Later ones are hung straight behind the last,
    // which saves a walk along the chain but means their parent has to be set by hand.
    if (last == nullptr)
      AddNode(material, false);
    else
      last->SetNext(material), material->SetParent(this);
    last = material;
  }
}

Material *MaterialRepository::GetFirstMaterial() { return TesseraSchema::isNodeMaterial(PeekChild()); }

int MaterialRepository::GetNumMaterials() {
  int count = 0;
  // Counting ends at the first node that is not a Material, or at the end of the chain, where the
  // cast of null gives null.
  for (TesseraNode *n = GetFirstMaterial(); dynamic_cast<Material *>(n) != nullptr; n = n->PeekNext()) ++count;
  return count;
}

Material *MaterialRepository::GetMaterial(const QString &linkName) {
  // The first match wins when link names are duplicated. A node of another kind ends the search,
  // so materials behind it are not found.
  for (TesseraNode *n = PeekChild(); n != nullptr; n = n->PeekNext()) {
    auto *material = dynamic_cast<Material *>(n);
    if (material == nullptr) return nullptr;
    if (material->GetLinkName() == linkName) return material;
  }
  return nullptr;
}

// The new material belongs to this document but is not in the chain until AddMaterial links it.
Material *MaterialRepository::CreateMaterial() { return items::OnNewElement<Material>(this, "material"); }

void MaterialRepository::AddMaterial(Material *material) {
  if (material == nullptr) return;
  // Must come before linking. A material from another document gets a newly imported element, so
  // it must not have child nodes yet, as they would still refer to the old one.
  items::IntoDocumentOf(this, material);
  AddNode(material, false);
}

void MaterialRepository::RemoveMaterial(Material *material) {
  if (material == nullptr) return;
  TesseraNode *first = PeekChild();
  if (first == material) {
    // The chain is rebuilt without the first node: DetachNode would make
    // nodes for any elements not yet wrapped.
    DetachNode(material, false);
  } else {
    TesseraNode *n = first;
    while (n != nullptr && n->PeekNext() != material) n = n->PeekNext();
    // The walk ran off the end, so the material is not in this chain and is neither detached nor
    // deleted.
    if (n == nullptr) return;
    DetachNode(material, false);
  }
  // The caller's pointer is dead after this.
  delete material;
}

// Each round takes off the head, so this ends when the chain is empty or its head is not a
// material.
void MaterialRepository::Clear() {
  while (Material *first = GetFirstMaterial()) RemoveMaterial(first);
}

namespace {

// Steps 1-5 of adding a component; finish adds the reset rule in between.
template <class T, class Get, class Set>
T *AddComponent(MaterialRepository *repo, T *component, const QString &linkName, int *reused, Get get, Set set,
                void (*beforeReplace)(Material *, T *) = nullptr) {
  // Cleared first so that each early return below reports that nothing was reused.
  if (reused != nullptr) *reused = 0;
  Material *target = repo->GetMaterial(linkName);
  if (target == nullptr) return nullptr;
  // A null component means removal. The caller gets null for this as well as for an unknown link
  // name.
  if (component == nullptr) {
    (target->*set)(nullptr);
    return nullptr;
  }
  T *present = get(target);
  // A match returns the node already in the target: no copy is made and beforeReplace does not
  // run, so an equal finish marked "reset" leaves the transparency alone.
  if (present != nullptr && component->Equal(present)) {
    if (reused != nullptr) *reused = 1;
    return present;
  }
  // Copied before anything is deleted, so this holds even if component is the very node being
  // replaced.
  T *copy = CopyFor(target, component);
  if (beforeReplace != nullptr) beforeReplace(target, component);
  (target->*set)(copy);
  return copy;
}

// A finish marked "reset" leaves an opaque white transparency behind it.
void ResetTransparency(Material *target, Finish *finish) {
  int reset = 0;
  // A missing or unreadable attribute counts as not set.
  if (finish->GetAttributeBool(QStringLiteral("reset"), &reset) != kTsrOk || reset == 0) return;
  // The old one has to go first, or GetTransparency(1) would return it instead of making a new
  // one.
  target->SetTransparency(nullptr);
  Transparency *fresh = target->GetTransparency(1);
  static const float white[3] = {1.0f, 1.0f, 1.0f};
  // Both getters make what is missing, so the colour param and its enabled plain colour come into
  // being here.
  fresh->GetColour()->GetPlainColour(1)->SetColour(white);
  fresh->SetInvertMask(0);
  target->SetTransparency(fresh);
}

}  // namespace

Colour *MaterialRepository::AddColour(Colour *colour, const QString &linkName, int *reused) {
  return AddComponent(this, colour, linkName, reused, [](Material *m) { return m->GetColour(0); }, &Material::SetColour);
}
Finish *MaterialRepository::AddFinish(Finish *finish, const QString &linkName, int *reused) {
  return AddComponent(this, finish, linkName, reused, [](Material *m) { return m->GetFinish(); }, &Material::SetFinish,
                      &ResetTransparency);
}
Transparency *MaterialRepository::AddTransparency(Transparency *t, const QString &linkName, int *reused) {
  return AddComponent(this, t, linkName, reused, [](Material *m) { return m->GetTransparency(0); },
                      &Material::SetTransparency);
}
Bump *MaterialRepository::AddBump(Bump *bump, const QString &linkName, int *reused) {
  return AddComponent(this, bump, linkName, reused, [](Material *m) { return m->GetBump(0); }, &Material::SetBump);
}

// Unlike the component calls this does not compare: an existing base is always replaced, and a
// null base leaves it in place rather than removing it.
Material *MaterialRepository::AddBaseMaterial(Material *base, const QString &linkName) {
  Material *target = GetMaterial(linkName);
  if (target == nullptr || base == nullptr) return nullptr;
  Material *copy = CopyFor(target, base);
  target->SetBaseMaterial(copy);
  return copy;
}

Material *MaterialRepository::ApplyMaterial(Material *source, const QString &linkName, int *reused) {
  if (reused != nullptr) *reused = 0;
  Material *target = GetMaterial(linkName);
  if (target == nullptr || source == nullptr) return nullptr;
  // Base materials are left out of the comparison, and the target's own base is not touched below
  // either.
  if (target->Equal(source, false)) {
    if (reused != nullptr) *reused = 1;
    return target;
  }
  // Emptied first, so that a component the source lacks does not stay behind from the old
  // material.
  target->SetColour(nullptr);
  target->SetFinish(nullptr);
  target->SetTransparency(nullptr);
  target->SetBump(nullptr);
  if (Colour *c = source->GetColour(0)) AddColour(c, linkName, nullptr);
  // The finish goes before the transparency: a finish marked "reset" puts in a white one, which
  // the source's own transparency can then still replace.
  if (Finish *f = source->GetFinish()) AddFinish(f, linkName, nullptr);
  if (Transparency *t = source->GetTransparency(0)) AddTransparency(t, linkName, nullptr);
  if (Bump *b = source->GetBump(0)) AddBump(b, linkName, nullptr);
  target->SetRefName(source->GetRefName());
  target->SetSubCat(source->GetSubCat());
  return target;
}

}  // namespace tessera
