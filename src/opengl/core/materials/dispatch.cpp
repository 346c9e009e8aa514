/*
** The pass protocol of GL material records (the number of passes, begin
** and end of each around the primitive draw), with the colour qualities
** and line modes that bypass a record's own operations, the material
** kept bound for reuse, whether a record is drawn blended, and the
** record queries and changes. Runs on the thread of the current GL
** context, inside an image.
*/
#include <GL/gl.h>

#include "opengl/core/materials/gl_material.h"
#include "opengl/programs/cgfx/cgfx.h"
#include "system/kit/cells.h"

namespace {

// Brackets each draw with a begin and an end, and hands the draw a shared render context holding
// the vertex flags and the transform. The pass count, begin and end each read the colour quality
// and edge settings from the module again, so these have to stay unchanged from count to end. With
// reuse on, a single-pass record is really ended only when a different record begins. The queries
// and changes at the bottom go by the record's path.
constexpr KtStatus kBadRecord = KI_SEVERITY_ERROR | 0x102u;  // null record, unknown kind or not an effect record
constexpr KtInt32 kPathCg = 4, kPathGLSL = 6, kPathEffect = 9;

bool plain_quality(KtEnum q) noexcept { return q == 0 || q == 1 || q == 4; }
bool fixed_edges(const KtGLModule *g) noexcept { return (g->draw_mode == 2 || g->draw_mode == 4) && g->fixed_edge_colour == 1; }
bool blending_quality(KtEnum q) noexcept { return q == 2 || q == 3 || q == 5; }

_KtOpenGLProcRenContext *context() noexcept {
  return static_cast<_KtOpenGLProcRenContext *>(kv_gl()->proc_render_context);
}

}  // namespace

KtNat32 kv_gl_material_get_num_passes(KtOpenGLMaterial *r) noexcept {
  KtGLModule *g = kv_gl();
  if (!r) {
    // Without a record there is still one pass in the plain qualities, drawn in white by begin; in
    // the others the count is 0.
    if (!plain_quality(g->colour_quality)) return 0;
    g->current_material = nullptr;
    return 1;
  }
  if (fixed_edges(g)) return 1;
  if (plain_quality(g->colour_quality)) {
    g->current_material = r;
    return 1;
  }
  return r->num_passes ? r->num_passes(r) : 0;
}

_KtOpenGLProcRenContext *kv_gl_material_begin_pass(KtOpenGLMaterial *r, KtShader texture_space, KtTransform transform,
                                                   KtNat32 pass, KtNat32 *flags) noexcept {
  KtGLModule *g = kv_gl();
  _KtOpenGLProcRenContext *c = context();
  if (!c || !flags) return nullptr;
  KtStatus status = KI_STATUS_OK;
  // The kept record is ended before any state of the new one is set, and pass 0 is enough because
  // only records with a pass_count of 1 are kept. If its end fails, this begin returns null.
  if (g->material_reuse && g->reused_material && g->reused_material != r) {
    auto *kept = static_cast<KtOpenGLMaterial *>(g->reused_material);
    g->reused_material = nullptr;
    if (kept->end_pass) status |= kept->end_pass(kept, 0);
  }
  c->requested_flags = *flags;
  // Only the top two bits of the request survive here, so the 0x18 and 0x4 tests below can succeed
  // only through bits set by the calls in between.
  c->vertex_flags = *flags & 0xC0000000u;
  c->material = r;
  const KtEnum q = g->colour_quality;
  if (fixed_edges(g)) {
    const KtFloat edge[4] = {g->default_edge_colour[0], g->default_edge_colour[1], g->default_edge_colour[2], 1};
    if (g->lighting) glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, edge);
    else glColor4fv(edge);
  } else if (g->ao_data_pass || q == 0) {
    status |= kv_gl_reset_proc_ren_context(c);
  } else if (q == 1 || q == 4 || !r) {
    const KtFloat white[3] = {1, 1, 1};
    const KtFloat *flat = r ? r->flat_colour : white;
    const KtFloat colour[4] = {flat[0], flat[1], flat[2], r ? r->opacity : 1};
    if (g->lighting) {
      // Specular and emission are set to black so that values left by an earlier material add
      // nothing to the flat colour.
      const KtFloat black[4] = {0, 0, 0, 1};
      glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, colour), glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, colour);
      glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, black), glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, black);
    } else {
      glColor3fv(flat);
    }
    status |= kv_gl_reset_proc_ren_context(c);
  } else if (r->begin_pass) {
    status |= r->begin_pass(r, pass, transform, texture_space);
  }
  // On failure the caller's flags stay as they were, but the context already names this record.
  if (status) return nullptr;
  c->pass = pass, c->inverse_model = transform, c->set_count = 0;
  if (c->vertex_flags & 0x18) {
    *c->sets[0] = {0, 2, 1};
    c->set_count = 1;
  }
  const bool unlit_vertex = r && r->unlit && (c->vertex_flags & 0x4);
  // Runs after the record's own begin, so this decision on lighting is the one the draw sees.
  kv_gl_state_switch(g, KvGLStateSwitch::kLighting,
                     !(g->no_lights || !g->lighting || c->cpu_lighting == 2 || unlit_vertex));
  *flags = c->vertex_flags;
  return c;
}

KtStatus kv_gl_material_end_pass(KtOpenGLMaterial *r, KtNat32 pass) noexcept {
  KtGLModule *g = kv_gl();
  // Mirrors the cases in which begin skipped the record's begin_pass: there is nothing to end, and
  // nothing is kept for reuse.
  if (!r || g->ao_data_pass || fixed_edges(g) || plain_quality(g->colour_quality)) return KI_STATUS_OK;
  if (g->material_reuse && r->pass_count == 1) {
    g->reused_material = r;
    return KI_STATUS_OK;
  }
  return r->end_pass ? r->end_pass(r, pass) : KtStatus(KI_STATUS_OK);
}

extern "C" KtInt32 KiOpenGLMaterialIsBlend(KtOpenGLMaterial *r) noexcept {
  const KtGLModule *g = kv_gl();
  if (!g || !r || (r->flags & KV_GL_MAT_NEVER_BLENDED)) return 0;
  const KtEnum t = g->transparency, q = g->colour_quality;
  const bool blending = t == 2 || t == 3 || t == 5;
  if (r->flags & KV_GL_MAT_TRANSPARENT) return blending && blending_quality(q);
  // The converter in fixed.cpp sets bit 0x10 for transparency of kind 2. Quality 3 doesn't blend
  // here, unlike above, and fixed-colour edges don't either, since begin draws them with alpha 1.
  if ((r->flags & 0x10) && blending && (q == 2 || q == 5))
    return g->draw_mode == 2 || g->draw_mode == 4 ? g->fixed_edge_colour != 1 : 1;
  return 0;
}

extern "C" KtStatus KiOpenGLMaterialGet(KtOpenGLMaterial *r, KtNat32 kind, KtData *value) noexcept {
  if (!r || !value) return kBadRecord;
  if (kind == 0) {
    *value = kv_cell_enum(r->path == kPathCg ? 1 : r->path == kPathGLSL ? 2 : r->path == kPathEffect ? 3 : 0);
    return KI_STATUS_OK;
  }
  if (kind > 4 || r->path != kPathEffect) return kBadRecord;
  // A record that isn't valid answers kinds 1 to 4 with null values and an OK status, and its
  // effect data is not touched.
  const auto *d = r->valid ? static_cast<const KtGLCgFXData *>(r->effect) : nullptr;
  switch (kind) {
    case 1: *value = kv_cell_pointer(KI_TYPE_GENERIC_PTR, d ? d->effect : nullptr); break;
    case 2: *value = kv_cell_pointer(KI_TYPE_GENERIC_PTR, d && d->chosen ? d->chosen->technique : nullptr); break;
    case 3: *value = kv_cell_string(d ? d->chosen_name : nullptr); break;
    default: *value = kv_cell_pointer(KI_TYPE_GENERIC_PTR, d ? d->technique_names : nullptr); break;
  }
  return KI_STATUS_OK;
}

extern "C" KtStatus KiOpenGLMaterialSet(KtOpenGLMaterial *r, KtNat32 kind, KtData *value) noexcept {
  auto *d = r && r->path == kPathEffect ? static_cast<KtGLCgFXData *>(r->effect) : nullptr;
  if (!d || !value) return kBadRecord;  // only effect records take changes
  if (kind == 3) return kv_gl_cgfx_set_technique(r, value->value.str);
  if (kind == 5) return kv_gl_cgfx_texture_stale(d, value->value.ptr);
  return kBadRecord;
}
