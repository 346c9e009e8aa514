// The node tree over a DOM document: lazy child and next links, the edits
// that keep both trees in step, and the attribute accessors.
#include "tessera/node.h"

#include <vector>

#include <QRegularExpression>
#include <QStringList>

#include "archive/archive_paths.h"
#include "tessera/directory_handler.h"
#include "tessera/param.h"
#include "tessera/schema.h"

namespace tessera {

// Lays a tree of node objects over a DOM document and makes the nodes lazily, as GetChild and
// GetNext reach them. A node owns its first child and its next sibling, while the DOM holds the
// same order, so the edits change both chains together. A node with an archive reference can show
// the children of another file's root instead of its own; those nodes have that root as parent,
// which is why the edits look for the real holder. Unlink a node with DetachNode before deleting
// it, because its destructor frees everything it still links to.
TesseraNode::TesseraNode() : params_(this) {}

// The deep copy lives in the source's document but has no parent there, so it is not saved until
// it is added somewhere. Child nodes are not copied; they are made from the copied elements on
// demand.
TesseraNode::TesseraNode(TesseraNode *source) : params_(this) {
  if (source != nullptr && !source->dom_.isNull())
    dom_ = source->dom_.ownerDocument().importNode(source->dom_, true);
}

TesseraNode::~TesseraNode() {
  // The owned nodes go one by one from a list rather than each from its
  // owner's destructor: a palette of a hundred thousand items, or a deep
  // one, would otherwise recurse that far. Each removes its own element.
  if (child_ != nullptr || next_ != nullptr) {
    std::vector<TesseraNode *> pending;
    for (TesseraNode *n : {next_, child_})
      if (n != nullptr) pending.push_back(n);
    child_ = next_ = nullptr;
    while (!pending.empty()) {
      TesseraNode *n = pending.back();
      pending.pop_back();
      for (TesseraNode *owned : {n->next_, n->child_})
        if (owned != nullptr) pending.push_back(owned);
      // With its links cleared, n's own destructor finds nothing to walk, so the deletes do not
      // nest.
      n->child_ = n->next_ = nullptr;
      delete n;
    }
  }
  // Deleting a node therefore edits the document: its element disappears from the DOM as well.
  QDomNode parent = dom_.parentNode();
  if (!dom_.isNull() && !parent.isNull()) parent.removeChild(dom_);
}

// Sets the parent link and the DOM place, not the parent's child chain. The test matters for
// lazily made nodes: appending an element already in place would move it to the end.
void TesseraNode::SetParent(TesseraNode *parent) {
  parent_ = parent;
  if (parent == nullptr) return;
  if (dom_.parentNode() != parent->dom_) parent->dom_.appendChild(dom_);
}

// A DOM child the factory gives no node for (a "param" of a shader type
// other than "colour") gets a plain node, so that the chain keeps one node
// per DOM child and the child is saved back unchanged.
TesseraNode *TesseraNode::MakeChildNode(const QDomNode &dom) {
  TesseraNode *node = TesseraSchema::createNode(dom);
  if (node == nullptr) {
    node = new TesseraNode();
    node->SetDomNode(dom);
  }
  return node;
}

// Gives nullptr when there is no reference or it does not resolve to a file name.
TesseraNode *TesseraNode::ArchiveRoot() const {
  QString name = GetArchiveFilename();
  return name.isEmpty() ? nullptr : GetDirectoryHandler()->LoadArchive(name);
}

// With create 0 only a child already made is returned. A child already held wins over an archive
// reference. Children from an archive are not stored in child_, and the archive root is asked with
// followArchive 0, so a reference on that root is not followed in turn. If the archive does not
// load, the result is nullptr, not this node's own DOM children.
TesseraNode *TesseraNode::GetChild(int create, int followArchive) {
  if (create == 0 || child_ != nullptr) return child_;
  if (followArchive != 0 && !GetArchiveFilename().isEmpty()) {
    TesseraNode *root = ArchiveRoot();
    return root != nullptr ? root->GetChild(1, 0) : nullptr;
  }
  QDomNode first = dom_.firstChild();
  if (!first.isNull()) {
    child_ = MakeChildNode(first);
    child_->SetParent(this);
  }
  return child_;
}

// A missing sibling is not remembered, so an element appended to the DOM later is still picked up.
// Merging an extra archive into a category relies on this.
TesseraNode *TesseraNode::GetNext() {
  if (next_ != nullptr) return next_;
  QDomNode sibling = dom_.nextSibling();
  if (!sibling.isNull()) {
    next_ = MakeChildNode(sibling);
    next_->SetParent(parent_);
  }
  return next_;
}

// Counts from the child already made: 0 until GetChild has created the first one, whatever the DOM
// holds.
int TesseraNode::GetNumChildren() const {
  int count = 0;
  for (TesseraNode *n = child_; n != nullptr; n = n->GetNext()) ++count;
  return count;
}

// Counts this node and those after it, not those before: the third of four gives 2.
int TesseraNode::GetNumSiblings() const {
  int count = 1;
  for (TesseraNode *n = const_cast<TesseraNode *>(this)->GetNext(); n != nullptr; n = n->GetNext()) ++count;
  return count;
}

// Positions start at 0. A node that is not among the children gives their number, so 3 for three
// children.
int TesseraNode::GetChildPos(TesseraNode *node) {
  int pos = 0;
  for (TesseraNode *n = GetChild(1, 1); n != nullptr; n = n->GetNext(), ++pos)
    if (n == node) return pos;
  return pos;
}

// Success with an empty *out means there is no reference; any other status means the path did not
// resolve. GetArchiveFilename turns both into an empty name, while DeleteNode passes the status
// on.
int TesseraNode::ResolveArchiveFilename(QString *out) const {
  out->clear();
  QString name = GetAttributeString("archiveFilename");
  if (name.isEmpty()) return kTsrOk;
  QString folder = GetDirectoryHandler()->GetFolder(GetAttributeString("archiveType"));
  return ResolveArchivePath(folder, GetAttributeString("path"), name, out);
}

QString TesseraNode::GetArchiveFilename() const {
  QString name;
  return ResolveArchiveFilename(&name) == kTsrOk ? name : QString();
}

QString TesseraNode::GetArchiveFolder() const {
  QString path = GetAttributeString("path");
  if (path.isEmpty()) return QString();
  return GetDirectoryHandler()->GetFolder(GetAttributeString("archiveType")) + VLAPP_BSLASH + path;
}

void TesseraNode::AddNode(TesseraNode *node, bool followArchive) {
  if (node == nullptr) return;
  TesseraNode *holder = this;
  if (child_ != nullptr) {
    TesseraNode *last = GetChild(1, 1);
    while (last->GetNext() != nullptr) last = last->GetNext();
    last->SetNext(node);
    if (child_->parent_ != nullptr) holder = child_->parent_;
  } else if (followArchive && !GetArchiveFilename().isEmpty()) {
    if (TesseraNode *root = ArchiveRoot()) {
      root->AddNode(node, false);
      return;
    }
  } else {
    child_ = node;
  }
  node->SetParent(holder);
  if (node->dom_.parentNode() != holder->dom_)
    holder->dom_.appendChild(holder->dom_.ownerDocument().importNode(node->dom_, true));
}

// The position counts the children that stay in front: with A, B, C and position 2 the order
// becomes A, B, node, C. Zero or less puts the node first, and a position past the end puts it
// last, in the chain and in the DOM alike.
void TesseraNode::InsertNode(TesseraNode *node, int position) {
  if (node == nullptr) return;
  if (child_ != nullptr) {
    if (position > 0) {
      TesseraNode *at = GetChild(1, 1);
      for (int i = 1; i < position && at->GetNext() != nullptr; ++i) at = at->GetNext();
      node->next_ = at->GetNext();
      at->next_ = node;
    } else {
      node->next_ = child_;
      child_ = node;
    }
  } else {
    if (!GetArchiveFilename().isEmpty()) {
      TesseraNode *root = ArchiveRoot();
      if (root != nullptr && root != this) root->InsertNode(node, position);
      // An archive that does not load keeps its chain; the element stays
      // in the reference's own element below.
      if (root != nullptr && root != this) return;
    } else {
      child_ = node;
    }
  }
  // An element from another document is exchanged for a deep copy in this one, so a QDomNode taken
  // from the node earlier no longer refers to this tree.
  if (node->dom_.ownerDocument() != dom_.ownerDocument())
    node->dom_ = dom_.ownerDocument().importNode(node->dom_, true);
  node->parent_ = this;
  if (position > 0) {
    QDomNode after = dom_.childNodes().at(position - 1);
    if (after == node->dom_) return;  // already in place
    if (after.isNull())
      dom_.appendChild(node->dom_);
    else
      dom_.insertAfter(node->dom_, after);
  } else {
    // In Qt a null reference node makes insertBefore put the element at the front.
    dom_.insertBefore(node->dom_, QDomNode());
  }
}

// Takes the node out of the chain and the DOM without freeing it; it then belongs to the caller. A
// node that is not a child is left alone.
void TesseraNode::DetachNode(TesseraNode *node, bool followArchive) {
  TesseraNode *first = GetChild(1, 1);
  if (first == nullptr || node == nullptr) return;
  TesseraNode *holder = this;
  if (node == first) {
    if (followArchive && !GetArchiveFilename().isEmpty()) {
      if (TesseraNode *root = ArchiveRoot()) {
        root->DetachNode(node, false);
        return;
      }
    }
    // GetNext has to run before the element leaves the DOM: if the next sibling has no node yet,
    // it is made from the DOM position, which would be lost afterwards.
    child_ = node->GetNext();
  } else {
    TesseraNode *n = first;
    while (n != nullptr && n->GetNext() != node) n = n->GetNext();
    if (n == nullptr) return;  // not a child: nothing to unlink
    n->next_ = node->GetNext();
    // The children may come from an archive; their element must then be removed from that
    // archive's root, not from this node.
    if (first->parent_ != nullptr) holder = first->parent_;
  }
  node->next_ = nullptr;
  QDomNode removed = holder->dom_.removeChild(node->dom_);
  if (!removed.isNull()) node->dom_ = removed;
}

// Detaching comes first because the destructor frees the next link too: deleting B while it is
// linked in A, B, C would take C with it. The node is deleted even when its reference does not
// resolve; the status only reports that.
int TesseraNode::DeleteNode(TesseraNode *node) {
  if (node == nullptr) return kTsrOk;
  DetachNode(node, true);
  QString name;
  int status = node->ResolveArchiveFilename(&name);
  if (status == kTsrOk && !name.isEmpty()) GetDirectoryHandler()->RemoveArchive(name);
  delete node;
  return status;
}

// Replacing B in A, B, C finds i = 1; the deletion leaves A, C, and inserting at 1 restores the
// same slot. If old is not a child, nothing changes and the replacement stays with the caller.
void TesseraNode::ReplaceNode(TesseraNode *old, TesseraNode *replacement) {
  if (old == nullptr || replacement == nullptr || child_ == nullptr) return;
  int i = 0;
  for (TesseraNode *n = child_; n != nullptr; n = n->GetNext(), ++i) {
    if (n != old) continue;
    DeleteNode(old);
    InsertNode(replacement, i);
    if (i == 0) child_ = replacement;
    return;
  }
}

// A missing attribute and an empty one both give an empty string, so the typed getters below
// report either as missing.
QString TesseraNode::GetAttributeString(const QString &name) const { return dom_.toElement().attribute(name); }

void TesseraNode::SetAttributeString(const QString &name, const QString &value) {
  dom_.toElement().setAttribute(name, value);
}

// Any positive number counts as true; "0", "-1" and text that is not a number give 0 with success.
// *out is untouched when the attribute is missing.
int TesseraNode::GetAttributeBool(const QString &name, int *out) const {
  int value = 0;
  if (GetAttributeInt(name, &value) != kTsrOk) return kTsrMissing;
  if (out != nullptr) *out = value > 0 ? 1 : 0;
  return kTsrOk;
}

void TesseraNode::SetAttributeBool(const QString &name, int value) {
  SetAttributeString(name, value != 0 ? QStringLiteral("1") : QStringLiteral("0"));
}

// Text that is not a number gives 0 with success. out may be null when only the attribute's
// presence matters.
int TesseraNode::GetAttributeInt(const QString &name, int *out) const {
  QString text = GetAttributeString(name);
  if (text.isEmpty()) return kTsrMissing;
  if (out != nullptr) *out = text.toInt();
  return kTsrOk;
}

void TesseraNode::SetAttributeInt(const QString &name, int value) { SetAttributeString(name, QString::number(value)); }

int TesseraNode::GetAttributeFloat(const QString &name, float *out) const {
  QString text = GetAttributeString(name);
  if (text.isEmpty()) return kTsrMissing;
  if (out != nullptr) *out = text.toFloat();
  return kTsrOk;
}

void TesseraNode::SetAttributeFloat(const QString &name, float value) { SetAttributeString(name, EncodeFloatText(value)); }

// Lets a caller choose the default: missing is returned when the attribute is absent or empty, not
// when it says 0.
int TesseraNode::Flag(const char *name, int missing) const {
  int value = 0;
  return GetAttributeBool(QLatin1String(name), &value) == kTsrOk ? value : missing;
}

ImageBorder TesseraNode::GetImageBorder() const {
  int value = 0;
  GetAttributeInt("ImageBorder", &value);
  return static_cast<ImageBorder>(value);
}

QString TesseraNode::EncodeFloat3(float a, float b, float c) {
  return EncodeFloatText(a) + QLatin1Char(' ') + EncodeFloatText(b) + QLatin1Char(' ') + EncodeFloatText(c);
}

// Values not present become 0 and extra ones are ignored: "1 2" gives 1, 2, 0. A null output is
// skipped, but its value still takes up its place.
void TesseraNode::DecodeFloat3(const QString &text, float *a, float *b, float *c) {
  QStringList parts = text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
  float *out[3] = {a, b, c};
  for (int i = 0; i < 3; ++i)
    if (out[i] != nullptr) *out[i] = i < parts.size() ? parts[i].toFloat() : 0.0f;
}

}  // namespace tessera
