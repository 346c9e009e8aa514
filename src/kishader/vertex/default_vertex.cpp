/*
** The built-in "default" vertex shader (class vertex): fills the calling
** thread's globals from one vertex record, through the vertex-field
** offsets the surface set-up cached for the primitive's layout: the
** world and object-space points, colour, normal, parametric and texture
** coordinates with their derivatives, and the curvatures. Its instance
** is the module's vertex pipeline from initialise to terminate unless
** another is made current (control KI_CONTROL_SHADING_VERTEX_PIPELINE).
**
** "Ci" may point into the vertex record itself, which belongs to the
** geometry (or to the ray shading's scratch record): shaders read it and
** never write through it. A record whose layout has no world point is
** refused. Runs on every render thread at once on that thread's block;
** the only state is the per-thread scale cache of the module context.
*/
#include <cstring>

#include "kishader/context/shade_context_private.h"
#include "kishader/context/space.h"
#include "kishader/pipeline/pipeline_private.h"
#include "kishader/rays/rays_private.h"
#include "kishader/vertex/vertex_private.h"
#include "ki/shader.h"
#include "ki/status.h"
#include "ki/view.h"
#include "ki/shader_kit.h"

namespace {

constexpr KtVersion kVersion = 0x7010300u;
constexpr KtNat32 kFirstCurvature = 8;  // the curvatures' positions in the offset cache, after the derivatives
static_assert(KV_SI_FIELD_PARAMETRIC_DERIVS + 1 == kFirstCurvature);

const KtFloat *field(const KtShaderGlobals *g, void *vertex, KtNat32 position) noexcept {
  return kv_si_field<const KtFloat>(vertex, static_cast<KtInt32>(g->vertex_offsets[position]));
}

// The scale of the primitive's transform, fetched once per primitive;
// (1, 1, 1) when it cannot be split (the cache keeps what it held).
void transform_scale(KtShadingModuleContext *c, const KtShaderGlobals *g, KtFloat out[3]) noexcept {
  KvSiScaleCache &cache = c->vertex_cache;
  if (cache.primitive != g->prim) {
    KtDouble parts[16];
    if (KI_FAILED(KiTransformGetComponents(g->transform, parts))) {
      kv_si_set3(out, 1.0f, 1.0f, 1.0f);
      return;
    }
    cache.primitive = g->prim;
    for (int i = 0; i < 3; ++i) cache.scale[i] = static_cast<KtFloat>(parts[i]);
  }
  std::memcpy(out, cache.scale, sizeof cache.scale);
}

bool no_local_transform(const KtShaderGlobals *g) noexcept {
  return g->prim &&
         (KiPrimitiveGetFlags(static_cast<KtPrim>(g->prim)) & KI_PRIM_FLAG_NO_LOCAL_TRANSFORM);
}

void unregister() noexcept {
  if (KtShaderPrototype p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_VERTEX, "default")) {
    KiShaderPrototypeUnregister(p);
    KiShaderPrototypeDestroyInstance(p);
  }
}

}  // namespace

static KtStatus default_vertex_shade(KtShaderPrototype, void *globals, KtShaderData *, void *vertex) noexcept {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const KtFloat *world = g ? field(g, vertex, KV_SI_FIELD_WORLD) : nullptr;
  if (!world) return KI_STATUS_BAD_ARGUMENT;  // every layout a vertex is shaded by has its world point
  KtShadingModuleContext *c = kv_si_owner(g);
  std::memcpy(g->Pw_storage, world, sizeof g->Pw_storage);
  g->Pw = g->Pw_storage;
  g->P = g->P_storage;
  if (g->transform) {
    kv_si::store(kv_si::inverse_point(g->transform, kv_si::load(g->Pw)), g->P);
    if (c && no_local_transform(g)) {
      KtFloat scale[3];
      transform_scale(c, g, scale);
      for (int i = 0; i < 3; ++i) g->P[i] *= scale[i];
    }
  } else {
    std::memcpy(g->P, g->Pw, sizeof g->P_storage);
  }
  const KtFloat unscaled[2] = {g->P[0], g->P[1]};
  const KtFloat point_scale = g->image_setup[0], texture_scale = g->image_setup[1];
  if (point_scale != 1.0f) {
    for (int i = 0; i < 3; ++i) g->P[i] *= point_scale, g->Pm[i] = point_scale * g->Pw[i];
  } else {
    std::memcpy(g->Pm, g->Pw, sizeof g->Pm);
  }
  if (const KtFloat *colour = field(g, vertex, KV_SI_FIELD_COLOUR)) g->Ci = const_cast<KtFloat *>(colour);
  g->N = g->N_storage;
  if (const KtFloat *normal = field(g, vertex, KV_SI_FIELD_NORMAL)) {
    const KtFloat sign = g->sidedness && g->reverse ? -1.0f : 1.0f;
    kv_si_set3(g->N, sign * normal[0], sign * normal[1], sign * normal[2]);
  } else {
    std::memcpy(g->N, g->Ng, sizeof g->Ng);
  }
  std::memcpy(g->Ni, g->N, sizeof g->Ni);
  const KtFloat *uv = field(g, vertex, KV_SI_FIELD_PARAMETRIC_COORDS);
  g->u = uv ? uv[0] : 0.0f;
  g->v = uv ? uv[1] : 0.0f;
  const KtFloat *duv = field(g, vertex, KV_SI_FIELD_PARAMETRIC_CHANGE);
  g->du = duv ? duv[0] : 1.0f;
  g->dv = duv ? duv[1] : 1.0f;
  if (const KtFloat *d = field(g, vertex, KV_SI_FIELD_PARAMETRIC_DERIVS)) {
    g->dPdu = const_cast<KtFloat *>(d);
    g->dPdv = const_cast<KtFloat *>(d + 3);
  } else if (c) {
    g->dPdu = c->dPdu;
    g->dPdv = c->dPdv;
  }
  g->dPds = g->dPds_storage;
  g->dPdt = g->dPdt_storage;
  if (const KtFloat *st = field(g, vertex, KV_SI_FIELD_TEXCOORDS)) {
    g->s = st[0];
    g->t = st[1];
  } else {
    g->ds = g->dt = 1.0f;
    g->s = texture_scale == 1.0f ? g->P[0] : unscaled[0];
    g->t = -(texture_scale == 1.0f ? g->P[1] : unscaled[1]);
  }
  KtFloat *curvatures[] = {&g->kgauss, &g->kmean, &g->kabs, &g->kmin, &g->kmax};
  for (KtNat32 i = 0; i < std::size(curvatures); ++i) {
    const KtFloat *k = field(g, vertex, kFirstCurvature + i);
    *curvatures[i] = k ? *k : 0.0f;
  }
  return KI_STATUS_OK;
}

namespace {

constexpr const char *kGlobals[] = {"Ci", "Pw", "P", "Ng", "N", "s", "t", "dPds", "dPdt",
                                    "u", "v", "dPdu", "dPdv", "du", "dv", "ds", "dt", "Pm"};

constexpr ShaderSpec kSpec = {
    .user_name = "default",
    .class_id = KI_SHADER_CLASS_VERTEX,
    .version = kVersion,
    .globals = kGlobals,
    .default_flags = {3, 0, 4, 35, 0, 1, 0, 0, 0, 0},
    .entries = {.shade = default_vertex_shade, .uniforms = NothingToDo},
};

}  // namespace

KV_SHADER_ENTRIES(default_vertex, kSpec)
KtStatus kvs_default_vertex() noexcept { return RegisterShader(KV_SHADER(default_vertex)); }

KtStatus kv_si_init_vertex() noexcept {
  KtShadingModuleContext *c = kv_si_context();
  const KtStatus registered = kvs_default_vertex();  // a refusal shows as no instance
  if (!c) return registered;
  c->vertex_cache = {};
  if (!c->own_vertex) c->own_vertex = KiShaderCreate(KI_SHADER_CLASS_VERTEX, "default");
  if (!c->own_vertex) return KI_STATUS_FAIL;
  return kv_si_set_vertex_pipeline(c->own_vertex);
}

KtStatus kv_si_term_vertex() noexcept {
  KtShadingModuleContext *c = kv_si_context();
  KtStatus status = KI_STATUS_OK;
  if (c && c->own_vertex) {
    if (c->vertex_pipeline == c->own_vertex) {
      c->vertex_pipeline = nullptr;
      c->vertex_entry = nullptr;
      c->vertex_data = nullptr;
      c->vertex_prototype = nullptr;
    }
    status = KiShaderDestroy(c->own_vertex);
    c->own_vertex = nullptr;
  }
  unregister();
  return status;
}
