// C++ only; the driver library's own. Description nodes that move between
// documents: a snapshot's parts come from palettes and archives, each its
// own document, and a node joins a tree only from that tree's document.
#ifndef TSR_DRIVER_NODES_H
#define TSR_DRIVER_NODES_H

#include "tessera/node.h"

namespace tessera::driver {

// Moves made's element into holder's document when it is in another.
inline void IntoDocumentOf(TesseraNode *holder, TesseraNode *made) {
  QDomDocument document = holder->GetDomNode().ownerDocument();
  if (made->GetDomNode().ownerDocument() != document) made->SetDomNode(document.importNode(made->GetDomNode(), true));
}

// A new node of class T over a deep copy of source's element in holder's document.
template <class T>
T *ImportCopy(TesseraNode *holder, TesseraNode *source) {
  T *made = new T();
  made->SetDomNode(source->GetDomNode().cloneNode(true));
  IntoDocumentOf(holder, made);
  return made;
}

}  // namespace tessera::driver

#endif
