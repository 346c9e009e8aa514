// Texture paths of materials, backgrounds and snapshot settings: stripped
// to file names, given a new folder, or listed. One walk serves all three;
// it dispatches by node kind and goes down through every other node.
#include <vector>

#include "tessera/manager.h"
#include "tessera/schema.h"

namespace tessera {

namespace {

// Rewrites or collects the texture paths held in a node tree. A TexturePass carries the operation,
// the new prefix and the output list; the manager methods at the end build one and enter it either
// at Any, for a node of unknown kind, or directly at the step for a known kind. Materials,
// backgrounds and snapshots lead down to Path, where the choice between stripping, replacing and
// listing is made. Strip and Replace change the nodes in place, while List appends to the caller's
// list.
enum class Op { Strip, Replace, List };

class TexturePass {
 public:
  // prefix is put in front of the file name with no separator added, so it must bring its own:
  // "tex/" turns "a/b/wood.jpg" into "tex/wood.jpg", but "tex" would give "texwood.jpg".
  TexturePass(Op op, const QString &prefix, QStringList *list) : op_(op), prefix_(prefix), list_(list) {}

  // One path: rewritten through write, or listed; an empty one is neither.
  template <class Write>
  void Path(const QString &path, Write write) const {
    // Without this test, Replace would turn an unset texture into the bare prefix.
    if (path.isEmpty()) return;
    if (op_ == Op::List)
      list_->append(path);
    else
      write(op_ == Op::Strip ? TesseraManager::StripPath(path) : prefix_ + TesseraManager::StripPath(path));
  }

  void ShaderColour(tessera::ShaderColour *colour) const {
    if (colour == nullptr) return;
    if (ShaderMap *map = colour->GetMap(0)) Path(map->GetTexture(), [map](const QString &p) { map->SetTexture(p); });
  }

  // Listing also covers the chain of base materials, whose textures come first in the list. Strip
  // and Replace leave the base material as it is.
  void Material(tessera::Material *material) const {
    if (op_ == Op::List)
      if (tessera::Material *base = material->GetBaseMaterial()) Material(base);
    // Both accessors add the child when it is missing.
    if (Colour *colour = material->GetColour(0)) ShaderColour(colour->GetDiffuse()->GetColour());
    if (Bump *bump = material->GetBump(0)) ShaderColour(bump->GetColour());
  }

  // Only the path of the active kind is handled; a background that is neither kind of image is
  // left alone.
  void Background(tessera::Background *background) const {
    if (background->IsImage())
      Path(background->GetImageBackground(), [background](const QString &p) { background->SetImageBackground(p); });
    else if (background->IsImage3D())
      Path(background->GetImage3DBackground(), [background](const QString &p) { background->SetImage3DBackground(p); });
  }

  // The reflected environment gets this pass's rewrite; the children are
  // stripped (never given the new folder) or listed.
  void SnapShot(tessera::SnapShot *snapshot) const {
    if (SnapShotSettings *settings = snapshot->snapShotSettings) {
      // The setter takes path and intensity together, so the intensity is read first and written
      // back unchanged.
      float intensity = 0.0f;
      QString path = settings->GetBackgroundReflected(&intensity);
      Path(path, [settings, intensity](const QString &p) { settings->SetBackgroundReflected(p, intensity); });
    }
    // Replace becomes Strip here: with prefix "tex/", the environment path "a/sky.hdr" becomes
    // "tex/sky.hdr", while a child's "a/wood.jpg" becomes "wood.jpg".
    const TexturePass children(op_ == Op::List ? Op::List : Op::Strip, QString(), list_);
    for (TesseraNode *n = snapshot->GetChild(1, 1); n != nullptr; n = n->GetNext()) children.Any(n);
  }

  // Materials, backgrounds and snapshots by kind; any other node is gone
  // through (without recursion: a document may be deep).
  void Any(TesseraNode *node) const {
    // The starting node may itself be one of the three kinds, in which case its own step does all
    // the work.
    if (Dispatch(node)) return;
    std::vector<TesseraNode *> path;
    TesseraNode *n = node->GetChild(1, 1);
    while (n != nullptr || !path.empty()) {
      if (n == nullptr) {
        n = path.back()->GetNext();
        path.pop_back();
        continue;
      }
      // A node that was dispatched is not entered again, since its step has already dealt with
      // what lies below it; the walk moves on to its sibling.
      if (Dispatch(n)) {
        n = n->GetNext();
        continue;
      }
      path.push_back(n);
      n = n->GetChild(1, 1);
    }
  }

 private:
  // Returns true once the matching step has run, which tells Any not to descend. The comma
  // expression runs the step before giving the result.
  bool Dispatch(TesseraNode *node) const {
    if (auto *m = TesseraSchema::isNodeMaterial(node)) return Material(m), true;
    if (auto *b = TesseraSchema::isNodeBackground(node)) return Background(b), true;
    if (auto *s = TesseraSchema::isNodeSnapShot(node)) return SnapShot(s), true;
    return false;
  }

  Op op_;
  QString prefix_;
  // Read by List alone; the other passes carry nullptr.
  QStringList *list_;
};

}  // namespace

void TesseraManager::StripTexturePaths(TesseraNode *node) { TexturePass(Op::Strip, {}, nullptr).Any(node); }
void TesseraManager::ReplaceTexturePath(TesseraNode *node, const QString &prefix) {
  TexturePass(Op::Replace, prefix, nullptr).Any(node);
}
// The result is the size of the whole list, not the number found: two entries beforehand and three
// new ones give 5. Repeated paths are kept. The snapshot and material versions count the same way.
int TesseraManager::FindTesseraNodeTextures(TesseraNode *node, QStringList &list) {
  TexturePass(Op::List, {}, &list).Any(node);
  return static_cast<int>(list.size());
}

// Starts at the snapshot step, so the reflected environment is handled as well as the children.
void TesseraManager::StripSnapShotTexturePaths(SnapShot *s) { TexturePass(Op::Strip, {}, nullptr).SnapShot(s); }
void TesseraManager::ReplaceSnapShotTexturePaths(SnapShot *s, const QString &prefix) {
  TexturePass(Op::Replace, prefix, nullptr).SnapShot(s);
}
int TesseraManager::FindSnapShotTextures(SnapShot *s, QStringList &list) {
  TexturePass(Op::List, {}, &list).SnapShot(s);
  return static_cast<int>(list.size());
}

void TesseraManager::StripMaterialTexturePaths(Material *m) { TexturePass(Op::Strip, {}, nullptr).Material(m); }
void TesseraManager::ReplaceMaterialTexturePaths(Material *m, const QString &prefix) {
  TexturePass(Op::Replace, prefix, nullptr).Material(m);
}
int TesseraManager::FindMaterialTextures(Material *m, QStringList &list) {
  TexturePass(Op::List, {}, &list).Material(m);
  return static_cast<int>(list.size());
}

void TesseraManager::StripBackgroundTexturePaths(Background *b) { TexturePass(Op::Strip, {}, nullptr).Background(b); }
void TesseraManager::ReplaceBackgroundTexturePath(Background *b, const QString &prefix) {
  TexturePass(Op::Replace, prefix, nullptr).Background(b);
}
void TesseraManager::FindBackgroundTextures(Background *b, QStringList &list) {
  TexturePass(Op::List, {}, &list).Background(b);
}

// The three shader colour methods accept nullptr and then do nothing.
void TesseraManager::StripShaderColourTexturePaths(ShaderColour *c) {
  TexturePass(Op::Strip, {}, nullptr).ShaderColour(c);
}
void TesseraManager::ReplaceShaderColourTexturePath(ShaderColour *c, const QString &prefix) {
  TexturePass(Op::Replace, prefix, nullptr).ShaderColour(c);
}
void TesseraManager::FindShaderColourTextures(ShaderColour *c, QStringList &list) {
  TexturePass(Op::List, {}, &list).ShaderColour(c);
}

}  // namespace tessera
