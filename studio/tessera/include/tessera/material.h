// Materials and the material repository: a material is up to four
// components and an optional base material; the repository is the list of
// materials of a snapshot or palette, keyed by "linkname", and copies
// components into its materials only when they differ from what is there.
#ifndef TESSERA_MATERIAL_H
#define TESSERA_MATERIAL_H

#include "tessera/components.h"

namespace tessera {

class TSR_API Material : public TesseraNode {
 public:
  TSR_NODE_CONSTRUCTORS(Material, TesseraNode)

  QString GetLinkName() const { return GetAttributeString("linkname"); }
  void SetLinkName(const QString &name) { SetAttributeString("linkname", name); }
  Material *GetNext();

  // The component, made and linked as the last child when missing and
  // create is non-zero; the material owns it either way.
  Colour *GetColour(int create);
  Bump *GetBump(int create);
  Transparency *GetTransparency(int create);
  Finish *GetFinish();
  Material *GetBaseMaterial();

  // Replace a component: the old one is deleted, the given one (when not
  // null) becomes the material's. Passing the current one changes nothing.
  void SetColour(Colour *colour);
  void SetBump(Bump *bump);
  void SetTransparency(Transparency *transparency);
  void SetFinish(Finish *finish);
  void SetBaseMaterial(Material *base);

  void ConsolidateBaseMaterial();
  // "refname" first; else the four components, and the base materials too
  // when withBase is set.
  bool Equal(Material *other, bool withBase);
};

class TSR_API MaterialRepository : public TesseraNode {
 public:
  MaterialRepository() = default;
  explicit MaterialRepository(TesseraNode *source);
  ~MaterialRepository() override;

  // One material per child element, once; a chain already made is kept.
  void Populate();
  Material *GetFirstMaterial();
  int GetNumMaterials();
  Material *GetMaterial(const QString &linkName);
  // A material on a new element of the repository's document, unattached.
  Material *CreateMaterial();
  void AddMaterial(Material *material);
  void RemoveMaterial(Material *material);
  void Clear();

  // Copy a component into the material named linkName unless it already
  // matches (then *reusedFlag is 1 and the existing one is returned); null
  // when no material has that name, or when component is null (the
  // material's component is removed then).
  Colour *AddColour(Colour *colour, const QString &linkName, int *reusedFlag);
  Finish *AddFinish(Finish *finish, const QString &linkName, int *reusedFlag);
  Transparency *AddTransparency(Transparency *transparency, const QString &linkName, int *reusedFlag);
  Bump *AddBump(Bump *bump, const QString &linkName, int *reusedFlag);
  Material *AddBaseMaterial(Material *base, const QString &linkName);
  Material *ApplyMaterial(Material *source, const QString &linkName, int *reusedFlag);
};

}  // namespace tessera

#endif
