// What the item classes share inside the library: adding a parameter of a
// row type, marking one dimensional, the float reads of the equality tests,
// and the child lookups and creations of the components, snapshots and
// manager. Private to the Tessera library.
#ifndef TESSERA_ITEM_PARAMS_H
#define TESSERA_ITEM_PARAMS_H

#include <cmath>

#include <QDomDocument>

#include "tessera/item_rows.h"
#include "tessera/param.h"

namespace tessera::items {

Param *AddParam(TesseraNode *node, const QString &name, Type type);
void MarkDimensional(Param *p);
int ReadFloat(TesseraNode *node, const QString &name, float *out);

// Equal as the equality tests want it: a value that is not a number never
// equals anything.
inline bool Same(float a, float b) { return !std::isnan(a) && !std::isnan(b) && a == b; }
inline bool SameTriple(const float *a, const float *b) {
  return Same(a[0], b[0]) && Same(a[1], b[1]) && Same(a[2], b[2]);
}

// The "refname" rule of the components and materials: a non-empty refname
// decides by text; else the other's must be empty too. *decided says
// whether the rule settled it.
inline bool RefNameRule(TesseraNode *self, TesseraNode *other, bool *decided) {
  QString mine = self->GetRefName(), theirs = other->GetRefName();
  *decided = !mine.isEmpty() || !theirs.isEmpty();
  return !mine.isEmpty() && mine == theirs;
}

// The first child of node that test accepts, walking (and making) the chain.
template <class T>
T *FirstChild(TesseraNode *node, T *(*test)(TesseraNode *)) {
  for (TesseraNode *n = node->GetChild(1, 1); n != nullptr; n = n->GetNext())
    if (T *hit = test(n)) return hit;
  return nullptr;
}

// A node of class T over a new element of node's document.
template <class T>
T *OnNewElement(TesseraNode *node, const char *element) {
  T *made = new T();
  made->SetDomNode(node->GetDomNode().ownerDocument().createElement(QString::fromLatin1(element)));
  return made;
}

// A node of class T on a deep copy of source's element made in holder's
// document, so that the copy lives as long as the tree it joins whatever
// document (a palette, an imported file) the source came from.
template <class T>
T *CopyInto(TesseraNode *holder, TesseraNode *source) {
  T *copy = new T();
  copy->SetDomNode(holder->GetDomNode().ownerDocument().importNode(source->GetDomNode(), true));
  return copy;
}

// A node made elsewhere, with no chain yet, moves into node's document.
inline void IntoDocumentOf(TesseraNode *node, TesseraNode *made) {
  QDomDocument document = node->GetDomNode().ownerDocument();
  if (made->GetDomNode().ownerDocument() != document) made->SetDomNode(document.importNode(made->GetDomNode(), true));
}

}  // namespace tessera::items

#endif
