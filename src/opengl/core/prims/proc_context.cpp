/*
** The procedural render context: the one record per module in which a
** material pass says what per-vertex data the primitive draw must
** deliver. Made at module initialise with its four texture-coordinate
** sets; its texture-space slots come with the texture-space layer (the
** slot count stays 0). Reset by every pass begin. Runs on the thread of
** the current GL context.
*/
#include <cstring>

#include "ki/memory.h"
#include "opengl/core/materials/gl_material.h"

namespace {
constexpr int kSets = 4;
}

KtStatus kv_gl_create_proc_ren_context(_KtOpenGLProcRenContext **out) noexcept {
  *out = nullptr;
  auto *c = static_cast<_KtOpenGLProcRenContext *>(KiAllocate(sizeof(_KtOpenGLProcRenContext)));
  if (!c) return KI_STATUS_NO_MEMORY;
  *c = {};
  for (KtFloat &v : c->pass_colour) v = 1;
  c->sets = static_cast<KtGLTexCoordSet **>(KiAllocate(sizeof(KtGLTexCoordSet *) * kSets));
  if (c->sets) std::memset(c->sets, 0, sizeof(KtGLTexCoordSet *) * kSets);
  bool made = c->sets;
  for (int i = 0; made && i < kSets; ++i)
    made = (c->sets[i] = static_cast<KtGLTexCoordSet *>(KiAllocate(sizeof(KtGLTexCoordSet))));
  if (!made) {
    kv_gl_destroy_proc_ren_context(c);
    return KI_STATUS_NO_MEMORY;
  }
  for (int i = 0; i < kSets; ++i) *c->sets[i] = {};
  *out = c;
  return KI_STATUS_OK;
}

KtStatus kv_gl_destroy_proc_ren_context(_KtOpenGLProcRenContext *c) noexcept {
  if (!c) return KI_STATUS_OK;
  if (c->sets)
    for (int i = 0; i < kSets; ++i) KiDeallocate(c->sets[i]);
  KiDeallocate(c->sets);
  KiDeallocate(c);
  return KI_STATUS_OK;
}

KtStatus kv_gl_reset_proc_ren_context(_KtOpenGLProcRenContext *c) noexcept {
  if (!c) return KI_STATUS_FAIL;
  const KtGLModule *g = kv_gl();
  const KtNat32 requested = c->requested_flags, q = g->colour_quality;
  const KtOpenGLMaterial *m = c->material;
  c->pass = 0;
  // Every light is GL's until the CPU lighting of the lights layer lands.
  c->cpu_lighting = 0;
  KtBitfield v = g->lighting || (q > 1 && q != 4) ? 0x1u : 0u;
  if (!g->shadow_render) {
    if (requested & 0x8) v |= 0x40;
    else if (requested & 0x10) v |= 0x80;
    else if ((requested & 0x2) && q && m && (m->flags & KV_GL_MAT_PLAIN_BASE)) v |= 0x2;
    if (q && !g->per_vertex_texture_coordinates && (requested & 0x4) && m &&
        (m->flags & (KV_GL_MAT_TEXTURE | KV_GL_MAT_DECAL)))
      v |= 0x8;
  }
  c->two_sided = (requested & 0x80000000u) != 0;
  if (c->two_sided) v |= 0x80000000u;
  c->vertex_flags = v;
  c->inverse_model = nullptr;
  const bool textured = m && (((m->flags & KV_GL_MAT_TEXTURE) && g->texture_coordinates) ||
                              ((m->flags & KV_GL_MAT_DECAL) && g->textures)) && q != 1 && q != 4;
  const auto *current = static_cast<const KtOpenGLMaterial *>(g->current_material);
  if (!q || g->ao_data_pass || textured || !current) {
    for (KtFloat &x : c->pass_colour) x = 1;
  } else {
    for (int i = 0; i < 3; ++i) c->pass_colour[i] = current->flat_colour[i];
    c->pass_colour[3] = current->diffuse[3];
  }
  return KI_STATUS_OK;
}
