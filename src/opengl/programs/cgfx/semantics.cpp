/*
** The semantic setters of effect parameters: one row per well-known
** semantic (its code and setter), resolved once at conversion so that a
** pass only calls the setters in order. Matrices of the engine are 16
** doubles as they lie in memory; "column by column" and "row by row" name
** the runtime's loading calls applied to them. The shadow setters find
** their light through the parameter's "Object" annotation and fall back to
** texture 0, the identity and 1.0 without a valid map.
**
** Runs on the thread of the module's current GL context.
*/
#include <iterator>

#include "opengl/core/lights/gl_lights.h"
#include "opengl/core/shadows/gl_shadows.h"
#include "opengl/programs/cgfx/cgfx.h"

namespace {

// Symmetric, so it loads the same by rows or by columns.
constexpr KtMatrix kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Both accessors dereference without a test, so a setter may run only while the runtime table and
// the module exist. The begin pass checks both before it calls the setters.
const KtGLCgTable &cg() noexcept { return *kv_gl_cg(); }
KtGLModule &g() noexcept { return *kv_gl(); }

// Transforms of the GL state matrices.
constexpr KtInt32 kNone = 0, kTranspose = 1, kInverse = 2, kInverseTranspose = 3;

// Matrix and transform are template arguments, so the runtime's call needs nothing beyond the
// parameter and the setters keep their one-argument form.
template <KtInt32 Matrix, KtInt32 Transform>
void state(void *p) {
  cg().cgGLSetStateMatrixParameter(p, Matrix, Transform);
}

// Reads what world_matrices stored. The begin pass refreshes it at pass 0 when the effect's flags
// ask for it, and later passes reuse it.
void cgfx_set_World(void *p) { cg().cgGLSetMatrixParameterdc(p, g().world); }
void cgfx_set_WorldInverse(void *p) { cg().cgGLSetMatrixParameterdc(p, g().inverse_world); }
// The same 16 numbers loaded by rows give the transpose without a second matrix: element 1 lands
// in row 0, column 1 instead of row 1, column 0.
void cgfx_set_WorldTranspose(void *p) { cg().cgGLSetMatrixParameterdr(p, g().world); }
void cgfx_set_WorldInverseTranspose(void *p) { cg().cgGLSetMatrixParameterdr(p, g().inverse_world); }
// The view matrices are loaded through the float calls, unlike the world matrices, which use the
// double ones.
void cgfx_set_View(void *p) { cg().cgGLSetMatrixParameterfc(p, g().model); }
void cgfx_set_ViewInverse(void *p) { cg().cgGLSetMatrixParameterfc(p, g().inverse_model); }
void cgfx_set_ViewTranspose(void *p) { cg().cgGLSetMatrixParameterfr(p, g().model); }
void cgfx_set_ViewInverseTranspose(void *p) { cg().cgGLSetMatrixParameterfr(p, g().inverse_model); }
void cgfx_set_Projection(void *p) { state<KV_CG_GL_PROJECTION, kNone>(p); }
void cgfx_set_ProjectionInverse(void *p) { state<KV_CG_GL_PROJECTION, kInverse>(p); }
void cgfx_set_ProjectionTranspose(void *p) { state<KV_CG_GL_PROJECTION, kTranspose>(p); }
void cgfx_set_ProjectionInverseTranspose(void *p) { state<KV_CG_GL_PROJECTION, kInverseTranspose>(p); }
// The combined matrices come from the GL matrix state at the time of the call, not from g().world,
// so they follow whatever modelview and projection are current.
void cgfx_set_WorldViewProjection(void *p) { state<KV_CG_GL_MODELVIEW_PROJECTION, kNone>(p); }
void cgfx_set_WorldViewProjectionInverse(void *p) { state<KV_CG_GL_MODELVIEW_PROJECTION, kInverse>(p); }
void cgfx_set_WorldViewProjectionTranspose(void *p) { state<KV_CG_GL_MODELVIEW_PROJECTION, kTranspose>(p); }
void cgfx_set_WorldViewProjectionInverseTranspose(void *p) {
  state<KV_CG_GL_MODELVIEW_PROJECTION, kInverseTranspose>(p);
}
void cgfx_set_WorldView(void *p) { state<KV_CG_GL_MODELVIEW, kNone>(p); }
void cgfx_set_WorldViewInverse(void *p) { state<KV_CG_GL_MODELVIEW, kInverse>(p); }
void cgfx_set_WorldViewTranspose(void *p) { state<KV_CG_GL_MODELVIEW, kTranspose>(p); }
void cgfx_set_WorldViewInverseTranspose(void *p) { state<KV_CG_GL_MODELVIEW, kInverseTranspose>(p); }
void cgfx_set_CameraPosition(void *p) { cg().cgGLSetParameter3fv(p, g().eye); }
void cgfx_set_ViewportPixelSize(void *p) {
  // A 1920 by 1080 view gives {1920.0, 1080.0}.
  const float size[2] = {float(KtNat32(g().width)), float(KtNat32(g().height))};
  cg().cgGLSetParameter2fv(p, size);
}
// Looks its map up again at each pass, since setters run in every pass, whereas the effect's own
// textures are set up at pass 0 only. The sampler is given its texture before its state is
// applied, the same order as in the begin pass.
void cgfx_set_ShadowMap(void *p) {
  const KtGLShadowMap *m = kv_gl_cgfx_shadow_map(p);
  cg().cgGLSetupSampler(p, m ? m->texture : 0);
  cg().cgSetSamplerState(p);
}
void cgfx_set_ShadowMapProjection(void *p) {
  const KtGLShadowMap *m = kv_gl_cgfx_shadow_map(p);
  // The light's matrix is loaded by rows, unlike the plain World and View setters.
  cg().cgGLSetMatrixParameterdr(p, m ? m->light_view_projection : kIdentity);
}
void cgfx_set_ShadowMapResolution(void *p) {
  const KtGLShadowMap *m = kv_gl_cgfx_shadow_map(p);
  // The fallback of 1.0 also keeps an effect that divides by the resolution away from zero.
  cg().cgGLSetParameter1f(p, m ? float(m->size) : 1.0f);
}
// This and the next three setters pass module-wide shadow settings, so they need no "Object"
// annotation and give the same value for every light.
void cgfx_set_ShadowMapFilterSize(void *p) { cg().cgGLSetParameter1f(p, float(g().shadow_filter_size)); }
void cgfx_set_ShadowMapPenumbraWidth(void *p) { cg().cgGLSetParameter1f(p, float(g().penumbra_width)); }
void cgfx_set_ShadowMapDepthBias(void *p) { cg().cgGLSetParameter1f(p, g().shadow_map_bias); }
void cgfx_set_ShadowMapGradientClamp(void *p) { cg().cgGLSetParameter1f(p, g().shadow_gradient_tangent); }

struct Semantic {
  const char *name;
  KtNat32 code;
  KtGLCgFXSetter setter;
};
// The matrix codes are kind + 6 * form. Kinds are World 0, View 1, Projection 2, WorldView 3 and
// WorldViewProjection 5; forms are plain 0, inverse 1, transpose 2 and inverse transpose 3.
// WorldViewProjectionTranspose is thus 5 + 6 * 2 = 17. From 24 on, each semantic has a single
// code. A new row must also change the count asserted below.
const Semantic kSemantics[] = {
    {"World", 0, cgfx_set_World},
    {"WorldInverse", 6, cgfx_set_WorldInverse},
    {"WorldTranspose", 12, cgfx_set_WorldTranspose},
    {"WorldInverseTranspose", 18, cgfx_set_WorldInverseTranspose},
    {"View", 1, cgfx_set_View},
    {"ViewInverse", 7, cgfx_set_ViewInverse},
    {"ViewTranspose", 13, cgfx_set_ViewTranspose},
    {"ViewInverseTranspose", 19, cgfx_set_ViewInverseTranspose},
    {"Projection", 2, cgfx_set_Projection},
    {"ProjectionInverse", 8, cgfx_set_ProjectionInverse},
    {"ProjectionTranspose", 14, cgfx_set_ProjectionTranspose},
    {"ProjectionInverseTranspose", 20, cgfx_set_ProjectionInverseTranspose},
    {"WorldViewProjection", 5, cgfx_set_WorldViewProjection},
    {"WorldViewProjectionInverse", 11, cgfx_set_WorldViewProjectionInverse},
    {"WorldViewProjectionTranspose", 17, cgfx_set_WorldViewProjectionTranspose},
    {"WorldViewProjectionInverseTranspose", 23, cgfx_set_WorldViewProjectionInverseTranspose},
    {"WorldView", 3, cgfx_set_WorldView},
    {"WorldViewInverse", 9, cgfx_set_WorldViewInverse},
    {"WorldViewTranspose", 15, cgfx_set_WorldViewTranspose},
    {"WorldViewInverseTranspose", 21, cgfx_set_WorldViewInverseTranspose},
    {"CAMERAPOSITION", 24, cgfx_set_CameraPosition},
    {"VIEWPORTPIXELSIZE", 25, cgfx_set_ViewportPixelSize},
    {"ShadowMap", 26, cgfx_set_ShadowMap},
    {"ShadowMapProjection", 27, cgfx_set_ShadowMapProjection},
    {"ShadowMapResolution", 28, cgfx_set_ShadowMapResolution},
    {"ShadowMapFilterSize", 29, cgfx_set_ShadowMapFilterSize},
    {"ShadowMapPenumbraWidth", 30, cgfx_set_ShadowMapPenumbraWidth},
    {"ShadowMapDepthBias", 31, cgfx_set_ShadowMapDepthBias},
    {"ShadowMapGradientClamp", 32, cgfx_set_ShadowMapGradientClamp},
};
// 33 codes less 4, 10, 16 and 22 leave 29 rows.
static_assert(std::size(kSemantics) == 29, "codes 0 to 32 less the unused kind 4 and its three forms");

}  // namespace

// A nonzero result from kv_gl_stricmp counts as a match here, the reverse of strcmp. For an
// unknown semantic the result is null and *code is left untouched, so the caller must test the
// setter before using the code.
KtGLCgFXSetter kv_gl_cgfx_semantic(const char *semantic, KtNat32 *code) noexcept {
  for (const Semantic &s : kSemantics)
    if (kv_gl_stricmp(semantic, s.name)) {
      *code = s.code;
      return s.setter;
    }
  return nullptr;
}
