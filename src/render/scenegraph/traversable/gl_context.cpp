/*
** KcGLContext and KcGLPrim (gl_context.h). A context announces frames and
** asks for delayed redraws through KcGLGlobalVars' call-backs; a leaf's
** geometry draws through KiOpenGLPrimitiveRender.
*/
#include "render/scenegraph/traversable/gl_context.h"

#include <algorithm>
#include <new>

#include "ki/opengl.h"
#include "ki/status.h"
#include "ki/transform.h"
#include "render/scenegraph/traversable/gl_globals.h"
#include "render/scenegraph/traversable/traversable_private.h"

// Ties a traversal to its window and leaf geometry to a primitive. Redraw requests gather as bits
// in m_redraw, and a delayed one also goes out at once through the timer call-back. The context
// owns the leaves on its list, so a leaf must come off it before being freed elsewhere. Geometry
// holds a copy of its primitive's box, so it must be told through Invalidate or SetPrimitive when
// the primitive changes.
KcGLContext::KcGLContext() {
  // The allocation may fail and leave no timer; KiTraversableCreate tests for that and gives up.
  if (!GetTimer()) SetTimer(std::unique_ptr<RcTimer>(new (std::nothrow) RcMCTimer));
}

KcGLContext::~KcGLContext() {
  for (RcLeaf *leaf : m_leaves) delete leaf;
}

void KcGLContext::PostRedrawRequest(RedrawType type) {
  m_redraw |= type;
  if (type & RcTraversalContext::RedrawType::kRedrawDelayed) RequestDelayedRedraw(m_redraw);
}

bool KcGLContext::IsInteractionPending() { return KcGLGlobalVars::m_cb_interaction_pending(m_window) != 0; }

KtStatus KcGLContext::RequestDelayedRedraw(unsigned) {
  return KcGLGlobalVars::m_cb_send_timer_event(m_window, 0);  // the requests are not passed on
}

void KcGLContext::Prerender() { KcGLGlobalVars::m_cb_prerender(m_window); }
void KcGLContext::Postrender() { KcGLGlobalVars::m_cb_postrender(m_window); }

void KcGLContext::RemoveLeaf(RcLeaf *leaf) {
  auto at = std::find(m_leaves.begin(), m_leaves.end(), leaf);
  if (at != m_leaves.end()) m_leaves.erase(at);
}

void KcGLContext::SetOwnView(std::unique_ptr<RcView> view) {
  m_view = std::move(view);
  SetView(m_view.get());
}

KcGLPrim::KcGLPrim(KtPrim primitive) : m_primitive(primitive) {
  if (m_primitive) UpdateBounds();
}

KcGLPrim::~KcGLPrim() { kv_oo_api_primitive_set_leaf(m_primitive, nullptr); }

KtStatus KcGLPrim::UpdateBounds() {
  if (!m_primitive) return KI_STATUS_OK;
  KtFloat box[6];  // x min, x max, y min, y max, z min, z max
  KtStatus status = KiPrimitiveGetBounds(m_primitive, box);
  if (KI_FAILED(status)) return status;
  if (KiPrimitiveGetFlags(m_primitive) & KI_PRIM_FLAG_TRANSFORMED) {
    if (KtTransform t = KiPrimitiveGetTransform(m_primitive)) {
      KtFloat own[6];
      // The box is both input and result of the transform, so the input is copied out first.
      std::copy(box, box + 6, own);
      status = KiTransformBounds(box, own, t);
      if (KI_FAILED(status)) return status;
    }
  }
  // The pairs are split by axis: 0,1,2,3,4,5 gives min 0,2,4 and max 1,3,5.
  const float min[3] = {box[0], box[2], box[4]}, max[3] = {box[1], box[3], box[5]};
  SetBounds(min, max);
  return status;
}

KtStatus KcGLPrim::Invalidate() {
  if (!m_primitive) return KI_STATUS_OK;
  // The bitwise or runs both calls, so the bounds are refreshed even when the renderer's
  // invalidation fails.
  return KiOpenGLPrimitiveInvalidate(m_primitive, 4) | UpdateBounds();
}

KtStatus KcGLPrim::SetPrimitive(KtPrim primitive) {
  m_primitive = primitive;
  return Invalidate();
}

void KcGLPrim::Render() { KiOpenGLPrimitiveRender(m_primitive); }
