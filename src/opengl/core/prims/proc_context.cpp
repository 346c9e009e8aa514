/*
** The procedural render context: the one record per module in which a
** material pass says what per-vertex data the primitive draw must
** deliver, and which lights the CPU lights. Made at module initialise
** with its four texture-coordinate sets and four texture-space slots.
** Reset by every pass begin. Runs on the thread of the current GL context.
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
  if (!(c->slots = static_cast<KtGLTexSpaceSlot *>(KiAllocate(sizeof(KtGLTexSpaceSlot) * kSets)))) {
    kv_gl_destroy_proc_ren_context(c);
    return KI_STATUS_NO_MEMORY;
  }
  for (int i = 0; i < kSets; ++i) c->slots[i] = {};
  c->texture_space_slot_count = kSets;
  *out = c;
  return KI_STATUS_OK;
}

KtStatus kv_gl_destroy_proc_ren_context(_KtOpenGLProcRenContext *c) noexcept {
  if (!c) return KI_STATUS_OK;
  if (c->sets)
    for (int i = 0; i < kSets; ++i) KiDeallocate(c->sets[i]);
  KiDeallocate(c->sets);
  KiDeallocate(c->slots);
  KiDeallocate(c);
  return KI_STATUS_OK;
}

KtStatus kv_gl_reset_proc_ren_context(_KtOpenGLProcRenContext *c) noexcept {
  if (!c) return KI_STATUS_FAIL;
  const KtGLModule *g = kv_gl();
  const KtNat32 requested = c->requested_flags, q = g->colour_quality;
  const KtOpenGLMaterial *m = c->material;
  c->pass = 0;
  KtInt32 mode = 0;
  if (g->lighting && q && !g->ao_data_pass && !g->no_lights) {
    mode = KtInt32(g->lighting_accuracy);
    if (mode == 1 && !g->cpu_light_count) mode = 0;
    else if (mode == 1 && !g->gl_light_count) mode = 2;
  }
  KtBitfield v = g->lighting || (q > 1 && q != 4) ? 0x1u : 0u;
  if (!g->shadow_render) {
    if (requested & 0x8) v |= 0x40;
    else if (requested & 0x10) v |= 0x80;
    else if ((requested & 0x2) && q && m && (m->flags & KV_GL_MAT_PLAIN_BASE)) v |= 0x2;
    if (q) {
      if (m && (m->flags & 0x18) && (q == 3 || q == 5) && g->draw_mode != 2 && g->draw_mode != 4) v |= 0x4;
      if (g->per_vertex_texture_coordinates) v |= 0x10;
      else if ((requested & 0x4) && m && (m->flags & (KV_GL_MAT_TEXTURE | KV_GL_MAT_DECAL))) v |= 0x8;
    }
    if (mode == 1 && (v & (0x2 | 0x4 | 0x40 | 0x80))) mode = 2;
    if (mode) v |= 0x20;
  }
  c->cpu_lighting = mode;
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
