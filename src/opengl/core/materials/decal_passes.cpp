/*
** The decal passes: one layer a pass, bottom first, each later layer
** pulled in front by polygon offset with depth writes off; in the shadow
** multipass's material pass the layers go on several texture units at
** once (GL_DECAL from unit 1), in groups of at most four, since a pass has
** four texture-space slots. With lighting off a layer is modulated by
** white, so its texels show as they are. Runs on the thread of the
** current GL context, inside a primitive's passes.
*/
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>

#include "ki/opengl_extensions.h"
#include "ki/transform.h"
#include "opengl/core/materials/gl_material.h"

namespace {

bool plain_quality(KtEnum q) noexcept { return q == 0 || q == 1 || q == 4; }
bool shadow_flag(const KtGLModule *g) noexcept { return g->shadow_material_pass || g->shadow_texturing_suppressed; }
// The offset passes: textures on, a colour quality that draws layers, outside the shadow multipass.
// A record of one layer has nothing to stack: with material reuse its end
// pass may be skipped, and a push per primitive would overflow the stack.
bool layered(const KtGLModule *g, const KtOpenGLMaterial *r) noexcept {
  return g->textures && !plain_quality(g->colour_quality) && !shadow_flag(g) && r->pass_count > 1;
}

_KtOpenGLProcRenContext *context() noexcept { return static_cast<_KtOpenGLProcRenContext *>(kv_gl()->proc_render_context); }
KtTransform module_transform() noexcept { return static_cast<KtTransform>(kv_gl()->transform); }

// Layers that one material pass puts on units together.
KtInt32 units_per_pass(const KtGLModule *g) noexcept {
  const KtInt32 units = g->context ? g->context->texture_units : 1;
  const KtInt32 slots = context() ? context()->texture_space_slot_count : 1;
  return std::max(1, std::min({units, slots, KtInt32(4)}));
}

bool grouped(const KtGLModule *g, const KtOpenGLMaterial *r) noexcept {
  return g->shadow_material_pass && g->textures && g->colour_quality != 1 && g->colour_quality != 4 &&
         (r->flags & KV_GL_MAT_DECAL);
}

KtGLMatProps *layer_at(KtOpenGLMaterial *r, KtInt32 index) noexcept {
  KtGLMatProps *t = r->textures;
  for (KtInt32 i = 0; t && i < index; ++i) t = t->next;
  return t;
}

void select_unit(KtInt32 unit) noexcept { KV_glActiveTextureARB(GLenum(GL_TEXTURE0_ARB + unit)); }

// The texture-space set-up of one slot for a layer: the layer's own space when a record is given.
KtStatus decal_set_texture_space(KtGLTexSpaceSlot *slot, KtShader shader, KtTransform transform, KtInt32 primary,
                                 KtBitfield flags, const KtGLMatProps *texture) noexcept {
  const KtGLModule *g = kv_gl();
  if (!g->colour_quality || g->shadow_texturing_suppressed) return KI_STATUS_OK;
  return kv_gl_set_texture_space(slot, texture ? texture->layer_texture_space : shader, transform, primary, flags);
}

void send_untextured(KtGLModule *g, const KtOpenGLMaterial *r, const KtGLMatProps *layer, const GLfloat colour[4]) noexcept {
  kv_gl_state_switch(g, KvGLStateSwitch::kTexturing, 0);
  const GLfloat flat[4] = {r->flat_colour[0], r->flat_colour[1], r->flat_colour[2], r->opacity};
  if (!g->lighting) {
    glColor4fv(flat);
    return;
  }
  glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, r->ambient);
  if (g->shadow_texturing_suppressed && layer && layer->texture)
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, g->textures ? colour : r->diffuse);
  else
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, r->diffuse);
  glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, r->specular);
  glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, r->unlit ? flat : r->emission);
  kv_gl_state_shininess(g, r->shininess);
}

}  // namespace

KtNat32 gl_decal_material_num_passes(KtOpenGLMaterial *r) noexcept {
  const KtGLModule *g = kv_gl();
  if (!g->textures || plain_quality(g->colour_quality)) return 1;
  if (g->shadow_material_pass && grouped(g, r)) {
    const KtInt32 n = units_per_pass(g);
    return KtNat32(std::max(1, (r->pass_count + n - 1) / n));
  }
  if (shadow_flag(g)) return 1;
  return KtNat32(std::max(1, r->pass_count));
}

KtStatus gl_decal_material_begin_pass(KtOpenGLMaterial *r, KtNat32 pass, KtTransform transform, KtShader space) noexcept {
  KtGLModule *g = kv_gl();
  _KtOpenGLProcRenContext *c = context();
  if (!r || !c) return KI_STATUS_FAIL;
  // A pass that set no unit up still used its layer.
  c->first_layer = pass == 0 ? 0 : c->first_layer + std::max<KtInt32>(1, c->texture_space_count);
  KtGLMatProps *layer = layer_at(r, c->first_layer);
  const KtInt32 used = c->texture_space_count;
  glMatrixMode(GL_TEXTURE);
  for (KtInt32 j = used > 1 ? used - 1 : 0; j >= 0; --j) {
    if (used > 1) select_unit(j);
    glLoadIdentity();
  }
  glMatrixMode(GL_MODELVIEW);
  const bool off = !g->textures || shadow_flag(g);
  const KtEnum level = g->texture_quality_level;
  kv_gl_state_switch(g, KvGLStateSwitch::kStipple, 0);
  kv_gl_state_switch(g, KvGLStateSwitch::kAlphaTest, !off && level == 0);
  kv_gl_state_switch(g, KvGLStateSwitch::kBlending, !off && level == 1);
  GLfloat colour[4] = {1, 1, 1, 1};
  if (g->lighting) colour[0] = colour[1] = colour[2] = r->diffuse_factor;
  if (g->textures && !g->shadow_texturing_suppressed && layer && layer->texture) {
    glBindTexture(GL_TEXTURE_2D, layer->texture);
    kv_gl_state_switch(g, KvGLStateSwitch::kTexturing, 1);
    glBindTexture(GL_TEXTURE_2D, layer->texture);  // the switch unbinds only when turning off
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, r->unlit ? GL_REPLACE : GL_MODULATE);
    if (g->lighting) {
      const GLfloat a = r->ambient_factor, ambient[4] = {a, a, a, r->diffuse[3]};
      glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, ambient);
      glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, colour);
      glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, r->specular);
      glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, r->emission);
      kv_gl_state_shininess(g, r->shininess);
    } else {
      glColor3fv(colour);
    }
    if (g->shadow_material_pass) {
      const KtInt32 units = std::min(units_per_pass(g), r->pass_count - c->first_layer);
      KtInt32 unit = 1;
      for (KtGLMatProps *t = layer->next; t && unit < units; t = t->next, ++unit) {
        select_unit(unit);
        glBindTexture(GL_TEXTURE_2D, t->texture);
        glEnable(GL_TEXTURE_2D);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
      }
      select_unit(0);
    }
  } else {
    send_untextured(g, r, layer, colour);
  }
  g->current_material = r;
  c->material = r;
  c->texture_space_count = 0;
  g->per_vertex_texture_coordinates = 0;
  KtStatus status = KI_STATUS_OK;
  if (layer && layer->texture && g->colour_quality) {
    KtInt32 n = 1;
    if (grouped(g, r)) n = std::min(units_per_pass(g), r->pass_count - c->first_layer);
    n = std::clamp(n, 0, c->texture_space_slot_count);
    KtGLMatProps *t = layer;
    for (KtInt32 j = 0; j < n && t; ++j, t = t->next) {
      if (n != 1) select_unit(j);
      KiTransformReset(module_transform());
      KtGLTexSpaceSlot *slot = &c->slots[j];
      slot->shader = nullptr;
      status |= decal_set_texture_space(slot, space, transform, 1, c->requested_flags, nullptr);
      if (r->texture_space) status |= decal_set_texture_space(slot, r->texture_space, transform, 0, c->requested_flags, nullptr);
      if (t->layer_texture_space) status |= decal_set_texture_space(slot, nullptr, transform, 0, c->requested_flags, t);
      glMatrixMode(GL_TEXTURE);
      glLoadIdentity();
      glScalef(t->matrix_scale * t->aspect, t->matrix_scale, 1);
      glScalef(t->s_scale, t->t_scale, 1);
      glTranslatef(t->s_offset, t->t_offset, 0);
      glMatrixMode(GL_MODELVIEW);
      if (KiTransformGetType(module_transform())) kv_gl_apply_texture_transform(module_transform());
    }
    if (n != 1) select_unit(0);
    c->texture_space_count = n;
  }
  status |= kv_gl_reset_proc_ren_context(c);
  if (c->vertex_flags & 0x6) {
    glColorMaterial(GL_FRONT_AND_BACK, r->unlit ? GL_EMISSION : GL_AMBIENT_AND_DIFFUSE);
    kv_gl_state_switch(g, KvGLStateSwitch::kColourMaterial, 1);
  }
  if (layered(g, r)) {
    glPushMatrix();
    if (pass == 0) {
      glEnable(GL_POLYGON_OFFSET_FILL);
      glPolygonOffset(1, 1);
    } else if (pass == 1) {
      glPolygonOffset(-1, -1);
      glDepthMask(GL_FALSE);
      glDepthFunc(GL_LEQUAL);
    }
  }
  return status;
}

KtStatus gl_decal_material_end_pass(KtOpenGLMaterial *r, KtNat32 pass) noexcept {
  KtGLModule *g = kv_gl();
  if (layered(g, r)) {
    glPopMatrix();
    if (KtInt32(pass) + 1 >= r->pass_count) {
      glDisable(GL_POLYGON_OFFSET_FILL);
      glDepthMask(GL_TRUE);
      glDepthFunc(GL_LESS);
    }
  } else if (g->shadow_material_pass) {
    const KtInt32 n = std::min(units_per_pass(g), r->pass_count);
    for (KtInt32 unit = n - 1; unit >= 0; --unit) {
      select_unit(unit);
      glBindTexture(GL_TEXTURE_2D, 0);
      glDisable(GL_TEXTURE_2D);
      glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    }
    g->cache_dirty |= 0x100u;  // the texturing switch no longer knows GL's state
  }
  return KI_STATUS_OK;
}
