// The schema: the node class of each element of the vocabulary, the typed
// tests (element name and class) and what a palette container may hold.
#ifndef TESSERA_SCHEMA_H
#define TESSERA_SCHEMA_H

#include <QDomNode>

#include "tessera/typed_nodes.h"

namespace tessera {

class TSR_API TesseraSchema {
 public:
  // A new node of the element's class, owned by the caller; null for a
  // "param" of type "shader" whose value is not "colour".
  static TesseraNode *createNode(const QDomNode &node);

#define TSR_ITEM(element, Made, Required, eager, test, holders) static Required *test(TesseraNode *node);
#define TSR_UNTESTED(element, Made, holders)
#define TSR_CONTAINER(element, test, item) static TesseraNode *test(TesseraNode *node);
#include "tessera/vocabulary.inc"
#undef TSR_ITEM
#undef TSR_UNTESTED
#undef TSR_CONTAINER
  static ShaderColour *isNodeShaderColour(TesseraNode *node);

  // Advice for editors: whether item may be placed in container.
  static bool canAddNode(TesseraNode *container, TesseraNode *item);
};

}  // namespace tessera

#endif
