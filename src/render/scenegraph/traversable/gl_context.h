/*
** The GL side of a traversable: KcGLContext, the traversal context of one
** traversable (its window, the redraw requests posted during a frame, its
** leaves, which it owns, and its view), and KcGLPrim, the geometry of one
** leaf, which keeps the leaf's box in step with its primitive and draws it
** through the OpenGL renderer. C++ only; included by the module's files.
*/
#ifndef VELUM_RENDER_SCENEGRAPH_TRAVERSABLE_GL_CONTEXT_H
#define VELUM_RENDER_SCENEGRAPH_TRAVERSABLE_GL_CONTEXT_H

#include <memory>
#include <vector>

#include "ki/geometry.h"
#include "render/scenegraph/graph/spatial_traversal.h"

class KcGLContext : public RcTraversalContext {
 public:
  KcGLContext();
  ~KcGLContext() override;  // deletes every listed leaf
  KcGLContext(const KcGLContext &) = delete;
  KcGLContext &operator=(const KcGLContext &) = delete;

  void PostRedrawRequest(RedrawType type) override;
  bool IsInteractionPending() override;
  virtual bool IsAutoInteractive() { return true; }

  KtStatus RequestDelayedRedraw(unsigned requests);
  void Prerender();
  void Postrender();
  void ShowRender() {}

  void AddLeaf(RcLeaf *leaf) { m_leaves.push_back(leaf); }
  void RemoveLeaf(RcLeaf *leaf);
  void SetLeafList(const std::vector<RcLeaf *> &list) { m_leaves = list; }
  void GetLeafList(std::vector<RcLeaf *> &list) const { list = m_leaves; }
  const std::vector<RcLeaf *> &Leaves() const { return m_leaves; }

  // The view the context frames with; the context keeps it.
  void SetOwnView(std::unique_ptr<RcView> view);

  void *m_window = nullptr;
  int32_t m_rendering = 0;
  uint32_t m_redraw = 0;  // RedrawType bits since the last new frame

 private:
  std::vector<RcLeaf *> m_leaves;
  std::unique_ptr<RcView> m_view;
};

class KcGLPrim : public RcGeometry {
 public:
  explicit KcGLPrim(KtPrim primitive);
  ~KcGLPrim() override;  // clears the primitive's leaf property
  KcGLPrim(const KcGLPrim &) = delete;
  KcGLPrim &operator=(const KcGLPrim &) = delete;

  KtStatus UpdateBounds();
  KtStatus Invalidate();
  KtStatus SetPrimitive(KtPrim primitive);
  KtPrim GetPrimitive() const { return m_primitive; }
  void Render() override;

 private:
  KtPrim m_primitive;
};

#endif
