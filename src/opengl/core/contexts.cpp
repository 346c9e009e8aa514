/*
** The GL context records, indexed by the device's context id: made and
** probed on a context's first image, kept until terminate. The table
** grows in steps of 16 until the id fits (one step would leave an id of
** capacity + 16 or more past its end).
*/
#include <GL/gl.h>

#include <cstring>

#include "ki/memory.h"
#include "opengl/core/gl_module.h"

namespace {

constexpr KtInt32 kStep = 16;

bool fit(KtGLModule *g, KtInt32 id) noexcept {
  if (id < g->context_capacity) return true;
  KtInt32 capacity = g->context_capacity;
  while (capacity <= id) capacity += kStep;
  auto *grown = static_cast<KtGLContextInfo **>(KiAllocate(sizeof(KtGLContextInfo *) * size_t(capacity)));
  if (!grown) return false;
  std::memset(grown, 0, sizeof(KtGLContextInfo *) * size_t(capacity));
  std::memcpy(grown, g->contexts, sizeof(KtGLContextInfo *) * size_t(g->context_capacity));
  KiDeallocate(g->contexts);
  g->contexts = grown, g->context_capacity = capacity;
  return true;
}

void probe(KtGLContextInfo *c, KtInt32 id) noexcept {
  c->id = id;
  c->vendor = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &c->max_texture_size);
  glGetIntegerv(GL_MAX_VIEWPORT_DIMS, c->max_viewport);
  GLboolean b = GL_FALSE;
  glGetBooleanv(GL_STEREO, &b);
  c->stereo = b;
  b = GL_FALSE;
  glGetBooleanv(GL_DOUBLEBUFFER, &b);
  c->double_buffer = b;
  glGetIntegerv(GL_DEPTH_BITS, &c->depth_bits);
}

}  // namespace

KtStatus kv_gl_context_set(KtGLModule *g) noexcept {
  const KtInt32 id = g->current_context_id;
  if (id < 0) return KI_STATUS_FAIL;
  if (!fit(g, id)) return KI_STATUS_NO_MEMORY;
  if (!g->contexts[id]) {
    auto *c = static_cast<KtGLContextInfo *>(KiAllocate(sizeof(KtGLContextInfo)));
    if (!c) return KI_STATUS_NO_MEMORY;
    probe(c, id);
    g->contexts[id] = c;
  }
  g->context = g->contexts[id];
  return KI_STATUS_OK;
}

extern "C" KtStatus KiOpenGLInvalidateState(void) noexcept {
  if (KtGLModule *g = kv_gl()) g->cache_dirty = 0xFFFFFFFFu;
  return KI_STATUS_OK;
}
