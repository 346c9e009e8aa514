/*
** A material's colour over a whole patch of at most four vertices (a
** triangle or quadrilateral of a radiosity mesh): the colour shader runs
** once, with the fixed method of ray kind 7 handed the patch's corners in
** s,t and in space, so a shader that filters over its footprint averages
** the patch. A colour shader that does not filter over its footprint is
** evaluated at the first vertex with anti-aliasing off.
**
** Runs on the calling thread's globals, saved and restored around the
** evaluation; the set's ray kind and on flag are put back on every path.
*/
#include "kishader/antialias/aa_context_private.h"
#include "kishader/pipeline/pipeline_private.h"
#include "ki/shading_material.h"
#include "ki/shader.h"
#include "ki/shading_pipeline.h"
#include "ki/status.h"

namespace {

constexpr KtNat32 kMaxCorners = 4;
constexpr KtNat32 kFiltersOverFootprint = 0x1u;  // bit of flag word 4

bool filters(KtShader colour) noexcept {
  KtNat32 word = 0;
  return colour && !KI_FAILED(KiShaderGetFlags(colour, 4, &word)) && (word & kFiltersOverFootprint);
}

KtStatus run_texture_space(KtShader shader) noexcept { return shader ? KiShaderExecute(shader) : KI_STATUS_OK; }

}  // namespace

KtStatus kv_si_aa_set_fixed_corners(KtAAContext *a, KtNat32 count, const KtFloat *s, const KtFloat *t,
                                    const KtFloat (*points)[3], const KtFloat (*normals)[3]) noexcept {
  KtData cell{};
  cell.type = KI_TYPE_NAT32;
  cell.value.n32 = count;
  KtStatus status = KiAAContextSTSetArg(a, KI_AA_ST_ARG_CORNER_COUNT, &cell);
  const auto floats = [&](KtNat32 id, const KtFloat *values) {
    KtData array{};
    array.type = KI_TYPE_FLOAT_ARRAY;
    array.value.array.count = count;
    array.value.array.data = const_cast<KtFloat *>(values);
    status |= KiAAContextSTSetArg(a, id, &array);
  };
  floats(KI_AA_ST_ARG_S_VALUES, s);
  floats(KI_AA_ST_ARG_T_VALUES, t);
  const auto triples = [&](KtNat32 id, const KtFloat (*values)[3]) {
    KtData pointer{};
    pointer.type = KI_TYPE_POINTER;
    pointer.value.ptr = const_cast<KtFloat (*)[3]>(values);
    status |= KiAAContextSTSetArg(a, id, &pointer);
  };
  triples(KI_AA_ST_ARG_CORNER_POINTS, points);
  triples(KI_AA_ST_ARG_CORNER_NORMALS, normals);
  return status;
}

extern "C" {

KtStatus KiShadingEvalPatchColour(KtMaterial material, KtPrim primitive, KtNat32 count, const KtVert *vertices,
                                  const KtFloat *normal, KtFloat *colour) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  KtAAContextSet *set = kv_si_aa_set(c);
  if (!c || !material || !normal || !colour || (count && !vertices)) return KI_STATUS_BAD_ARGUMENT;
  if (count > kMaxCorners) return KI_STATUS_BAD_ARGUMENT;  // a patch is a triangle or quadrilateral
  const KtInt32 ray_kind = set ? set->ray_kind : KI_AA_RAY_NONE;
  if (set) set->ray_kind = KI_AA_RAY_PATCH_COLOUR;
  KtShader shader = KiMaterialGetShader(material, KI_SHADER_CLASS_COLOUR);
  KtAAContext *a = kv_si_aa_context_get(c);
  const KtInt32 on = set ? set->on : 0;
  if (!a || !filters(shader)) {
    a = nullptr;
    if (set) set->on = 0;
    count = count ? 1 : 0;
  }
  const auto restore = [&](KtStatus status) {
    if (set) set->ray_kind = ray_kind, set->on = on;
    return status;
  };
  KtStatus status = kv_si_push_environment(c);
  if (KI_FAILED(status)) return restore(status);
  KtShaderGlobals *g = kv_si_thread_block();
  if (!g) return restore(KI_STATUS_BAD_ARGUMENT | kv_si_pop_environment(c));
  g->material = material;
  kv_si::copy3(g->N_storage, normal);  // the shaders may write N: never into the caller's vector
  g->N = g->N_storage;
  kv_si::copy3(g->Ng, normal);
  if (primitive) {
    kv_si_take_primitive(g, primitive, nullptr);
  } else {
    g->prim = g->poly = nullptr;
    g->transform = nullptr;
  }
  KtShader own_space = primitive ? KiPrimitiveGetTextureSpace(primitive) : nullptr;
  KtShader material_space = KiMaterialGetTextureSpace(material);

  KtFloat s[kMaxCorners] = {}, t[kMaxCorners] = {}, points[kMaxCorners][3] = {}, normals[kMaxCorners][3] = {};
  for (KtNat32 i = 0; i < count && !KI_FAILED(status); ++i) {
    if (!vertices[i]) {
      status = KI_STATUS_BAD_ARGUMENT;
      break;
    }
    status |= KiShaderPrepareVertex(g, vertices[i]);
    status |= run_texture_space(own_space);
    status |= run_texture_space(material_space);
    s[i] = g->s, t[i] = g->t;
    kv_si::copy3(normals[i], normal);
    kv_si::copy3(points[i], g->Pw ? g->Pw : g->Pw_storage);
  }
  if (!KI_FAILED(status) && a) status |= kv_si_aa_set_fixed_corners(a, count, s, t, points, normals);
  if (!KI_FAILED(status)) {
    const KtNat32 mode = c->execution_mode;
    c->execution_mode = KV_SI_EXECUTE_FULL;
    status = shader ? KiShaderExecute(shader) : KI_STATUS_OK;
    c->execution_mode = mode;
    if (!KI_FAILED(status)) kv_si::copy3(colour, g->Co);
  }
  return restore(status | kv_si_pop_environment(c));
}

}  // extern "C"
