// The scene-description node: one DOM node seen through an object that
// owns the nodes of its first child and next sibling, made lazily as the
// tree is walked, so that the node tree and the DOM tree stay in step.
#ifndef TESSERA_NODE_H
#define TESSERA_NODE_H

#include <QDomNode>
#include <QString>

#include "tessera/tessera_export.h"

namespace tessera {

class TesseraNode;
class Param;
class DirectoryHandler;

// Results of the library: 0 success, 2 a missing or mistyped attribute or
// parameter, or a refused archive or thumbnail path.
enum : int { kTsrOk = 0, kTsrMissing = 2 };

class TSR_API TSRBase {};

// Finds, reads and adds the "param" children of its owner node.
class TSR_API ParamHelper : public TSRBase {
 public:
  explicit ParamHelper(TesseraNode *owner) : owner_(owner) {}
  virtual ~ParamHelper() = default;
  ParamHelper(const ParamHelper &) = delete;
  ParamHelper &operator=(const ParamHelper &) = delete;

  void Populate();
  Param *GetFirstParam() const;
  Param *FindParam(const QString &name) const;
  Param *GetParam(const QString &name);
  int GetValBool(const QString &name, int *out);
  int GetValColour(const QString &name, float out[3]);
  int GetValFloat(const QString &name, float *out);

  Param *CreateParam(const QString &name);
  Param *AddStringParam(const QString &name);
  Param *AddBoolParam(const QString &name);
  Param *AddIntParam(const QString &name);
  Param *AddFloatParam(const QString &name);
  Param *AddFloatParam(const QString &name, float value);
  Param *AddPointParam(const QString &name);
  Param *AddVectorParam(const QString &name);
  Param *AddColourParam(const QString &name);

 private:
  Param *Append(Param *param);
  // A new parameter typed by one of the three-number setters, "1 1 1".
  Param *AddTriple(const QString &name, void (Param::*type)(const float[3]));
  TesseraNode *owner_;
};

// The enumeration stored in "ImageBorder"; the library keeps only its integer.
enum ImageBorder : int {};

class TSR_API TesseraNode : public TSRBase {
 public:
  TesseraNode();
  // A node on a deep copy of source's element, in source's document and
  // attached nowhere; a null source gives an empty node.
  explicit TesseraNode(TesseraNode *source);
  // Destroys the child subtree and every later sibling, then removes this
  // node's element from its DOM parent.
  virtual ~TesseraNode();
  TesseraNode(const TesseraNode &) = delete;
  TesseraNode &operator=(const TesseraNode &) = delete;

  virtual TesseraNode *GetChild(int create, int followArchive);

  QDomNode GetDomNode() const { return dom_; }
  void SetDomNode(const QDomNode &node) { dom_ = node; }
  QString GetNodeName() const { return dom_.nodeName(); }
  TesseraNode *GetParent() const { return parent_; }
  void SetParent(TesseraNode *parent);
  void SetNext(TesseraNode *node) { next_ = node; }
  // The links as they stand, without making a node.
  TesseraNode *PeekChild() const { return child_; }
  TesseraNode *PeekNext() const { return next_; }
  ParamHelper &GetParamHelper() { return params_; }

  TesseraNode *GetNext();
  int GetNumChildren() const;
  int GetNumSiblings() const;
  int GetChildPos(TesseraNode *node);

  // The archive file this element stands for: empty when "archiveFilename"
  // is empty, and also when the reference is refused (see
  // ResolveArchiveFilename).
  QString GetArchiveFilename() const;
  // 0 with the file name (empty for no reference), or 2 when the type names
  // no folder or the name or path would leave it: "..", absolute paths,
  // separators in the name, or a link that resolves outside the folder.
  int ResolveArchiveFilename(QString *out) const;
  QString GetArchiveFolder() const;
  QString GetShortArchiveFilename() const { return GetAttributeString("archiveFilename"); }
  void SetShortArchiveFilename(const QString &name) { SetAttributeString("archiveFilename", name); }

  void AddNode(TesseraNode *node, bool followArchive);
  void InsertNode(TesseraNode *node, int position);
  void DetachNode(TesseraNode *node, bool followArchive);
  // 2 when the node's archive reference was refused: the node is detached
  // and destroyed all the same, but no file is touched.
  int DeleteNode(TesseraNode *node);
  void ReplaceNode(TesseraNode *old, TesseraNode *replacement);

  QString GetAttributeString(const QString &name) const;
  void SetAttributeString(const QString &name, const QString &value);
  int GetAttributeBool(const QString &name, int *out) const;
  void SetAttributeBool(const QString &name, int value);
  int GetAttributeInt(const QString &name, int *out) const;
  void SetAttributeInt(const QString &name, int value);
  int GetAttributeFloat(const QString &name, float *out) const;
  void SetAttributeFloat(const QString &name, float value);

  QString GetName() const { return GetAttributeString("name"); }
  void SetName(const QString &v) { SetAttributeString("name", v); }
  QString GetRefName() const { return GetAttributeString("refname"); }
  void SetRefName(const QString &v) { SetAttributeString("refname", v); }
  QString GetShaderClass() const { return GetAttributeString("shaderClass"); }
  void SetShaderClass(const QString &v) { SetAttributeString("shaderClass", v); }
  QString GetCat() const { return GetAttributeString("cat"); }
  void SetCat(const QString &v) { SetAttributeString("cat", v); }
  QString GetSubCat() const { return GetAttributeString("subcat"); }
  void SetSubCat(const QString &v) { SetAttributeString("subcat", v); }
  QString GetPath() const { return GetAttributeString("path"); }
  void SetPath(const QString &v) { SetAttributeString("path", v); }
  QString GetImageName() const { return GetAttributeString("imgname"); }
  void SetImageName(const QString &v) { SetAttributeString("imgname", v); }
  QString GetDescription() const { return GetAttributeString("desc"); }
  void SetDescription(const QString &v) { SetAttributeString("desc", v); }
  int ThumbnailRegenerated() const { return Flag("thumbRegenerated", 1); }
  void SetThumbnailRegenerated(int v) { SetAttributeBool("thumbRegenerated", v); }
  int IsReset() const { return Flag("reset", 0); }
  void SetReset(int v) { SetAttributeBool("reset", v); }
  int IsCustom() const { return Flag("custom", 0); }
  void SetCustom(int v) { SetAttributeBool("custom", v); }
  int IsTranslationDisabled() const { return Flag("translationDisabled", 0); }
  void SetTranslationDisabled(int v) { SetAttributeBool("translationDisabled", v); }
  int IsEnabled() const { return Flag("enabled", 1); }
  void SetEnabled(int v) { SetAttributeBool("enabled", v); }
  ImageBorder GetImageBorder() const;
  void SetImageBorder(ImageBorder v) { SetAttributeInt("ImageBorder", v); }

  static QString EncodeFloat3(float a, float b, float c);
  static void DecodeFloat3(const QString &text, float *a, float *b, float *c);

 protected:
  TesseraNode *MakeChildNode(const QDomNode &dom);

 private:
  int Flag(const char *name, int missing) const;
  // The root node of this reference's archive, or null when it is no
  // reference or its archive does not load.
  TesseraNode *ArchiveRoot() const;

  QDomNode dom_;
  TesseraNode *next_ = nullptr;
  TesseraNode *child_ = nullptr;
  TesseraNode *parent_ = nullptr;
  ParamHelper params_;
};

TSR_API DirectoryHandler *GetDirectoryHandler();

}  // namespace tessera

#endif
