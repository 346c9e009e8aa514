/*
** The default polygon set-up (kv_si_shad_init_poly, the module's polygon
** set-up call-back) and KiShadingInitialisePolygon, which runs whichever
** set-up is installed. A primitive's slots are filled once while its tag
** stays the same on this thread's block; a new polygon of it readies only
** the polygon's own state (normals, sidedness, derivatives). Every call
** ends by signalling KI_SHADING_EVENT_POLYGON.
**
** Per thread, on the calling thread's block; no lock.
*/
#include <bit>
#include <cstring>

#include "kishader/pipeline/pipeline_private.h"
#include "kishader/texture/texture_derivatives.h"
#include "ki/shading_material.h"
#include "ki/shading_events.h"
#include "ki/status.h"

namespace {

constexpr KtInt32 kEyeSample = 5;
constexpr KtNat32 kAntiAliasedMaterialModes = 0x7d4u;  // anti-aliasing modes that read the material's flags

bool absent(const KtShaderGlobals *g, KvSiVertexField field) noexcept {
  return static_cast<KtInt32>(g->vertex_offsets[field]) < 0;
}

// A shader's derivative need (flag word 0); a failed query counts as a need.
bool needs(KtShader s) noexcept {
  KtNat32 word = 0;
  return s && (KI_FAILED(KiShaderGetFlags(s, 0, &word)) || word != 0);
}

bool material_needs(KtMaterial m) noexcept {
  KtNat32 word = 0;
  return m && (KI_FAILED(KiMaterialGetFlags(m, 0, &word)) || word != 0);
}

// Whether this polygon's texture derivatives are computed, by the method
// and the flag words of its material's shaders.
bool derivatives_wanted(const KtShadingModuleContext *c, const KtShaderGlobals *g) noexcept {
  if (c->special_render) return true;
  KtMaterial m = g->material;
  const bool shaders = m && (needs(m->displacement) || needs(m->reflectance));
  if (g->sample_type == kEyeSample) {
    switch (c->method) {
      case 0: case 1: return false;
      case 2: return shaders;
      case 3: return shaders || material_needs(m);
      default: return true;
    }
  }
  return shaders || ((c->aa_mode & kAntiAliasedMaterialModes || c->method == 3) && material_needs(m));
}

void default_derivatives(KtShaderGlobals *g) noexcept {
  kv_si_set3(g->dPds, 1.0f, 0.0f, 0.0f);
  kv_si_set3(g->dPdt, 0.0f, -1.0f, 0.0f);
  g->ds = g->dt = 1.0f;
}

const KtFloat *plane_of(KtPrim primitive, KtPoly polygon) noexcept {
  if (!polygon) return nullptr;
  const KtInt32 at = KiContentsFindOffset(KiPrimitiveGetContents(primitive), KI_PROP_POLY_PLANE);
  return at < 0 ? nullptr : reinterpret_cast<const KtFloat *>(reinterpret_cast<const unsigned char *>(polygon) + at);
}

// The primitive-wide state and the slots.
void set_up_primitive(KtShadingModuleContext *c, KtShaderGlobals *g, KtPrim primitive, KtPoly polygon) noexcept {
  kv_si_take_primitive(g, primitive, polygon);
  if (absent(g, KV_SI_FIELD_TRANSPARENCY)) g->Ti = c->zero;
  if (absent(g, KV_SI_FIELD_COLOUR)) g->Ci = c->zero;
  si_init_shaders_for_surface(primitive, nullptr, nullptr, c, 1);
}

// What depends on the polygon: normals, sidedness, derivatives.
void set_up_polygon(KtShadingModuleContext *c, KtShaderGlobals *g, KtPrim primitive, KtPoly polygon) noexcept {
  g->dPds = g->dPds_storage;
  g->dPdt = g->dPdt_storage;
  if (g->sample_type == kEyeSample && c->per_polygon_pixel_rays && c->pixel_ray)
    reinterpret_cast<KtStatus (*)(void *, void *)>(c->pixel_ray)(nullptr, nullptr);
  if (const KtFloat *plane = plane_of(primitive, polygon)) std::memcpy(g->Ng, plane, sizeof g->Ng);
  if (g->sidedness) {
    const KtFloat d = g->Ng[0] * g->unitI[0] + g->Ng[1] * g->unitI[1] + g->Ng[2] * g->unitI[2];
    g->reverse = d > 0.0f ? 1 : 0;
    if (g->reverse)
      for (KtFloat &v : g->Ng) v = -v;
  } else {
    g->reverse = 0;
  }
  if (c->solid_inside_negated) g->inside_solid = g->reverse;  // the solid inside test is off
  g->xs = g->ys = std::bit_cast<KtNat32>(-1.0f);
  if (absent(g, KV_SI_FIELD_NORMAL)) {
    g->N = g->N_storage;
    std::memcpy(g->N, g->Ng, sizeof g->Ng);
  }
  g->texture_orientation = 1;
  // Without texcoords the frame is the default one, not the last polygon's.
  if (absent(g, KV_SI_FIELD_TEXCOORDS) || !derivatives_wanted(c, g) ||
      KI_FAILED(kv_si_polygon_calculate_texture_derivatives(primitive, polygon, g->Ng, g->dPds, g->dPdt, &g->ds,
                                                            &g->dt, &g->texture_orientation)))
    default_derivatives(g);
}

// A new primitive (or tag), or a new polygon of the current one; kept out
// of line so that the common case, the current polygon again, stays short.
[[gnu::noinline]] void change(KtShadingModuleContext *c, KtShaderGlobals *g, KtPrim primitive, KtPoly polygon,
                              const void *tag, bool filled) noexcept {
  if (!filled) {
    g->tag = tag;
    set_up_primitive(c, g, primitive, polygon);
  } else {
    g->poly = polygon;
  }
  set_up_polygon(c, g, primitive, polygon);
}

// The set-up proper, on the calling thread's context and block.
inline KtStatus init_poly(KtShadingModuleContext *c, KtPrim primitive, KtPoly polygon) noexcept {
  KtShaderGlobals *g = c ? c->current_block : nullptr;
  if (!g) return KI_STATUS_OK;
  if (primitive) {
    const void *tag = KiPrimitiveGetTag(primitive);
    const bool filled = primitive == g->prim && g->tag_owner == g->owner && tag && tag == g->tag;
    if (!filled || polygon != g->poly) change(c, g, primitive, polygon, tag, filled);
  }
  KtPolygonSetUp record{primitive, polygon};
  kv_si_event_signal(c, KI_SHADING_EVENT_POLYGON, &record);
  return KI_STATUS_OK;
}

}  // namespace

KtStatus kv_si_shad_init_poly(KtPrim primitive, KtPoly polygon) noexcept {
  return init_poly(kv_si_block_context(), primitive, polygon);
}

// The default set-up is run without a second context lookup.
KtStatus kv_si_initialise_polygon(KtShadingModuleContext *c, KtPrim primitive, KtPoly polygon) noexcept {
  if (!c || !c->polygon_setup) return KI_STATUS_OK;
  if (c->polygon_setup == reinterpret_cast<KtFunc>(&kv_si_shad_init_poly)) return init_poly(c, primitive, polygon);
  return reinterpret_cast<KtStatus (*)(KtPrim, KtPoly)>(c->polygon_setup)(primitive, polygon);
}

// Called once per polygon by every renderer, and per hit by ray shading.
extern "C" KtStatus KiShadingInitialisePolygon(KtPrim primitive, KtPoly polygon) noexcept {
  return kv_si_initialise_polygon(kv_si_block_context(), primitive, polygon);
}
