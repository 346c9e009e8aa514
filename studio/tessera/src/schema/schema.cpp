// The factory and typed tests, generated from the vocabulary table.
#include "tessera/schema.h"

#include <type_traits>

#include <QDomElement>

namespace tessera {

namespace {

// Turns DOM nodes into node classes by element name, and answers which class a node has and what
// may be put into what. The vocabulary table is expanded three times, with the macros redefined
// each time: in createNode as a run of name tests that call Make, then as the bodies of the typed
// tests built on Typed, and last in canAddNode as the container rules. An entry changed in the
// table can therefore affect creation, testing and containment together. Parameters, shader
// colours and materials have rules written by hand beside it.
template <class T>
TesseraNode *Make(const QDomNode &dom, bool eager) {
  T *node = new T();
  node->SetDomNode(dom);
  if (eager) node->GetParamHelper().Populate();
  return node;
}

// The SnapShot constructor that takes an element sets the node and populates it itself, so the
// eager flag has no use here. The general form would leave its typed members unfilled.
template <>
TesseraNode *Make<SnapShot>(const QDomNode &dom, bool) {
  return new SnapShot(dom);
}

// Both the element name and the class must match; a node with the right name but another class
// gives null. A null node also gives null, so the tests need no guard before them.
template <class T>
T *Typed(TesseraNode *node, const char *element) {
  if (node == nullptr || node->GetNodeName() != QLatin1String(element)) return nullptr;
  return dynamic_cast<T *>(node);
}

}  // namespace

TesseraNode *TesseraSchema::createNode(const QDomNode &dom) {
  const QString name = dom.nodeName();
  if (name == QLatin1String("param")) {
    QDomElement element = dom.toElement();
    if (element.attribute(QStringLiteral("type")) != QLatin1String("shader")) {
      Param *param = new Param();
      param->SetDomNode(dom);
      return param;
    }
    // A shader parameter with another val gets no node, so the result of createNode can be null.
    if (element.attribute(QStringLiteral("val")) != QLatin1String("colour")) return nullptr;
    ShaderColour *colour = new ShaderColour();
    colour->SetDomNode(dom);
    return colour;
  }
  // Only element nodes carry a vocabulary name; text, comments and
  // processing instructions are plain nodes.
  if (dom.isElement()) {
// Entries whose class is plain TesseraNode are skipped at this point and reach the final return,
// which makes the same class without reading parameters.
#define TSR_ITEM(element, Made, Required, eager, test, holders) \
  if (!std::is_same_v<Made, TesseraNode> && name == QLatin1String(element)) return Make<Made>(dom, eager);
#define TSR_UNTESTED(element, Made, holders)
#define TSR_CONTAINER(element, test, item)
#include "tessera/vocabulary.inc"
#undef TSR_ITEM
#undef TSR_UNTESTED
#undef TSR_CONTAINER
  }
  return Make<TesseraNode>(dom, false);
}

#define TSR_ITEM(element, Made, Required, eager, test, holders) \
  Required *TesseraSchema::test(TesseraNode *node) { return Typed<Required>(node, element); }
#define TSR_UNTESTED(element, Made, holders)
#define TSR_CONTAINER(element, test, item) \
  TesseraNode *TesseraSchema::test(TesseraNode *node) { return Typed<TesseraNode>(node, element); }
#include "tessera/vocabulary.inc"
#undef TSR_ITEM
#undef TSR_UNTESTED
#undef TSR_CONTAINER

// The value is tested again because SetValShaderType can change it after createNode chose the
// class.
ShaderColour *TesseraSchema::isNodeShaderColour(TesseraNode *node) {
  ShaderColour *colour = Typed<ShaderColour>(node, "param");
  return colour != nullptr && colour->GetValShaderType() == QLatin1String("colour") ? colour : nullptr;
}

bool TesseraSchema::canAddNode(TesseraNode *container, TesseraNode *item) {
  // A directory accepts an item without looking at it, even a null one.
  if (isNodeDir(container) != nullptr) return true;
#define TSR_ITEM(element, Made, Required, eager, test, holders)
#define TSR_UNTESTED(element, Made, holders)
// A container from the table takes directories and its one kind of item. The first container test
// that matches decides, so the rules after it are not asked.
#define TSR_CONTAINER(element, test, itemTest) \
  if (test(container) != nullptr) return isNodeDir(item) != nullptr || itemTest(item) != nullptr;
#include "tessera/vocabulary.inc"
#undef TSR_ITEM
#undef TSR_UNTESTED
#undef TSR_CONTAINER
  // A material takes four kinds of item, more than a table entry can name, and unlike the table's
  // containers it takes no directories.
  if (isNodeMaterial(container) != nullptr)
    return isNodeFinish(item) != nullptr || isNodeBump(item) != nullptr || isNodeColour(item) != nullptr ||
           isNodeTransparency(item) != nullptr;
  return false;
}

}  // namespace tessera
