/*
** The procedural render context: the one record per module in which a
** material pass says what per-vertex data the primitive draw must
** deliver, and which lights the CPU lights. Made at module initialise
** with its four texture-coordinate sets and four texture-space slots.
** Reset by every pass begin. Each slot owns an "auto axis" and an "auto
** plane" space (local coordinates) that stand in for the local automatic
** spaces, made when a library registers them. Runs on the thread of the
** current GL context.
*/
#include <cstring>

#include "ki/memory.h"
#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "opengl/core/materials/gl_material.h"
#include "system/kit/cells.h"

namespace {
constexpr int kSets = 4;

// The slot's own automatic space of that name; none while no library registers one.
KtStatus own_space(KtShader *out, const char *name) noexcept {
  if (*out || !KvShaderExists(KI_SHADER_CLASS_TEXTURE_SPACE, name)) return KI_STATUS_OK;  // asked quietly
  return (*out = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, name)) ? KtStatus(KI_STATUS_OK)
                                                                      : KtStatus(KI_STATUS_NO_MEMORY);
}
}  // namespace

KtStatus kv_gl_texspace_init(KtGLTexSpaceSlot *slot) noexcept {
  KtStatus status = own_space(&slot->auto_axis, "auto axis");
  const bool fresh = !slot->auto_plane;
  status |= own_space(&slot->auto_plane, "auto plane");
  if (fresh && slot->auto_plane) {
    KtData on = kv_cell_boolean(1);
    status |= KiShaderSetArg(slot->auto_plane, "local coordinates", &on);
  }
  slot->shader = nullptr, slot->substitute = 0, slot->setup = 0;
  return status;
}

KtStatus kv_gl_texspace_clear(KtGLTexSpaceSlot *slot) noexcept {
  KtStatus status = KI_STATUS_OK;
  if (slot->auto_axis) status |= KiShaderDestroy(slot->auto_axis);
  if (slot->auto_plane) status |= KiShaderDestroy(slot->auto_plane);
  slot->auto_axis = slot->auto_plane = nullptr;
  return status;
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
  KtStatus status = KI_STATUS_OK;
  for (int i = 0; i < kSets; ++i) c->slots[i] = {}, status |= kv_gl_texspace_init(&c->slots[i]);
  if (!KI_FAILED(status)) c->texture_space_slot_count = kSets;
  *out = c;
  return status;
}

KtStatus kv_gl_destroy_proc_ren_context(_KtOpenGLProcRenContext *c) noexcept {
  if (!c) return KI_STATUS_OK;
  if (c->sets)
    for (int i = 0; i < kSets; ++i) KiDeallocate(c->sets[i]);
  KiDeallocate(c->sets);
  KtStatus status = KI_STATUS_OK;
  if (c->slots)
    for (int i = 0; i < kSets; ++i) status |= kv_gl_texspace_clear(&c->slots[i]);
  KiDeallocate(c->slots);
  KiDeallocate(c);
  return status;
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
