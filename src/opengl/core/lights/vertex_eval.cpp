/*
** Per-vertex evaluation on the module's one shade context: the texture
** coordinates of a pass's CPU-evaluated texture space, the material's
** colour and transparency where they vary in a way GL cannot reproduce,
** and the public queries through which a procedural primitive reads its
** pass. Single-threaded: the shade context is the module's.
*/
#include <GL/gl.h>

#include <cstring>

#include "ki/memory.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_context.h"
#include "ki/shading_environment.h"
#include "ki/shading_material.h"
#include "ki/transform.h"
#include "opengl/core/lights/gl_lights.h"
#include "opengl/core/materials/gl_material.h"
#include "system/kit/cells.h"

namespace {

// Reads through kv_gl() unchecked, so the entry points that lead here test the module first. The
// result may be null.
KtShadeContext shade() noexcept { return static_cast<KtShadeContext>(kv_gl()->shade_context); }

// The shading context at the vertex: P (scaled when a scale is given) and
// N (else the context's geometric normal), both through T when there is
// one; the world point is P as given, or for the local spaces the point set.
KtStatus shade_at(const KtFloat P[3], const KtFloat N[3], KtTransform T, bool local, const KtFloat *scale) noexcept {
  // Shared by both set-up functions below; without a shade context nothing is written and the call
  // fails.
  const KtShadeContext c = shade();
  if (!c) return KI_STATUS_FAIL;
  KtFloat p[3] = {P[0], P[1], P[2]}, n[3] = {0, 0, 1};
  // The scale goes on before T, so it acts along the axes P was given in.
  if (scale)
    for (int i = 0; i < 3; ++i) p[i] *= scale[i];
  if (N) std::memcpy(n, N, sizeof n);
  else KiShadeContextGetNg(c, n);
  if (T) {
    // The results go to separate arrays because KiTransformNormal also takes the untransformed
    // point; p may be overwritten only once both calls are done.
    KtFloat q[3], m[3];
    KiTransformPoint(q, p, T), KiTransformNormal(m, p, n, T);
    std::memcpy(p, q, sizeof p), std::memcpy(n, m, sizeof n);
  }
  KiShadeContextSetP(c, p), KiShadeContextSetPw(c, local ? p : P);
  // N and Ng get the same vector, so a later call without an N picks this one up unless the
  // context was cleared in between.
  KiShadeContextSetN(c, n), KiShadeContextSetNg(c, n);
  // The status is that of this last setter alone; the results of the earlier ones are dropped.
  return KiShadeContextSetTexValid(c, 1);
}

}  // namespace

// The last argument is unnamed and has no effect: the world point is P as given, whichever value a
// caller passes.
KtStatus kv_gl_setup_shade_context(const KtFloat P[3], const KtFloat N[3], KtTransform T, KtBoolean) noexcept {
  return shade_at(P, N, T, false, nullptr);
}

// The stand-ins of the local automatic spaces work in the primitive's own
// coordinates, scaled as the instance's texture scale says.
KtStatus kv_gl_setup_local_aa_shade_context(const KtFloat P[3], const KtFloat N[3], KtTransform T) noexcept {
  const KtGLModule *g = kv_gl();
  return shade_at(P, N, T, true, g->texture_scale_flag ? g->instance_scale : nullptr);
}

// Evaluates one slot in three steps: choose the texture space and load the shade context for it,
// settle which way the normal faces, then let the shader fill st, the two scales and the two axes.
KtStatus kv_gl_calc_texcoords(const KtGLTexSpaceSlot *slot, KtTransform T, const KtFloat P[3], const KtFloat N[3],
                              KtInt32 two_sided, const KtFloat *uv, KtFloat st[2], KtFloat scales[2],
                              KtFloat axis1[3], KtFloat axis2[3]) noexcept {
  // The outputs get defaults first, so a slot without a shader still returns OK with coordinates
  // (0, 0), unit scales and the x and y axes.
  st[0] = st[1] = 0, scales[0] = scales[1] = 1;
  axis1[0] = 1, axis1[1] = axis1[2] = 0, axis2[0] = 0, axis2[1] = 1, axis2[2] = 0;
  KtShader space = slot->substitute == 1 ? slot->auto_axis : slot->substitute == 2 ? slot->auto_plane : nullptr;
  KtStatus status;
  if (space) {
    status = kv_gl_setup_local_aa_shade_context(P, N, T);
  } else {
    if (!(space = slot->shader)) return KI_STATUS_OK;
    // The word starts at zero, so a failed flag query leaves bit 0x1 clear and the point goes
    // through T. With the bit set T is withheld and the shader sees P and N as given.
    KtNat32 word = 0;
    KiShaderGetFlags(space, 5, &word);
    const bool world = word & 0x1;
    status = kv_gl_setup_shade_context(P, N, world ? nullptr : T, !world);
  }
  const KtShadeContext c = shade();
  KtFloat n[3];
  // The normal is read back rather than taken from the argument, because T may have changed it and
  // the facing test below needs the one the shader will see.
  KiShadeContextGetN(c, n);
  if (two_sided) {  // texture the side that faces the eye
    KtGLModule *g = kv_gl();
    // A view direction that is already there is reused, unless the module asks for a fresh one at
    // each vertex.
    if (g->always_texture_coordinates || !g->light_view_direction) {
      KtFloat pw[3];
      KiShadeContextGetPw(c, pw);
      kv_gl_calc_view_dir(pw);
    }
    // Read only after the possible recalculation above, which may have set the pointer; if it is
    // still null the normal stays as it is.
    const KtFloat *V = g->light_view_direction;
    // For example, n = (0, 0, 1) with V = (0, 0, -1) gives -1, so n becomes (0, 0, -1). An edge-on
    // normal, with a product of 0, is kept.
    if (V && n[0] * V[0] + n[1] * V[1] + n[2] * V[2] < 0) {
      for (KtFloat &x : n) x = -x;
      KiShadeContextSetN(c, n);
    }
  }
  KiShadeContextSetNg(c, n);
  // Without uv the context keeps the U and V it had. The public evaluators below pass null after
  // clearing the context.
  if (uv) KiShadeContextSetU(c, uv[0]), KiShadeContextSetV(c, uv[1]);
  // Unit steps along fixed x and y tangents, the same at every vertex, so the returned scales and
  // axes do not depend on how the primitive is parametrised.
  KiShadeContextSetDu(c, 1), KiShadeContextSetDv(c, 1);
  const KtFloat x[3] = {1, 0, 0}, y[3] = {0, 1, 0};
  KiShadeContextSetdPdu(c, x), KiShadeContextSetdPdv(c, y);
  // The shader runs even when the set-up reported something; the two statuses are merged bit by
  // bit, so either one shows in the result.
  return status | KvShaderEvaluateTextureCoordsWithDerivs(c, space, &st[0], &st[1], &scales[0], &scales[1], axis1, axis2);
}

// Writes two floats per block and leaves the rest alone; a block that gets no coordinates keeps
// its old contents, so a caller that wants zeros must clear it first.
KtStatus kv_gl_evaluate_texcoords(const _KtOpenGLProcRenContext *c, const KtFloat P[3], const KtFloat N[3],
                                  const KtFloat *uv, KtFloat *blocks[], KtNat32 count) noexcept {
  KtStatus status = KI_STATUS_OK;
  KtFloat st[2], scales[2], a[3], b[3];
  if (c->texture_space_count == 1) {
    if (!c->slots[0].shader) return KI_STATUS_OK;
    status = kv_gl_calc_texcoords(&c->slots[0], c->inverse_model, P, N, c->two_sided, uv, st, scales, a, b);
    if (count > 0 && blocks[0]) blocks[0][0] = st[0], blocks[0][1] = st[1];
    // Only with a single texture space, blocks 1 and 2 carry the two axes, three floats each, when
    // one of these vertex flags asks for them.
    if (c->vertex_flags & (0x400u | 0x800u | 0x8000u | 0x10000u)) {
      if (count > 1 && blocks[1]) std::memcpy(blocks[1], a, sizeof a);
      if (count > 2 && blocks[2]) std::memcpy(blocks[2], b, sizeof b);
    }
    return status;
  }
  KtNat32 next = 0;  // block j belongs to the j-th slot with a shader
  for (KtInt32 i = 0; i < c->texture_space_count && i < c->texture_space_slot_count; ++i) {
    if (!c->slots[i].shader) continue;
    status |= kv_gl_calc_texcoords(&c->slots[i], c->inverse_model, P, N, c->two_sided, uv, st, scales, a, b);
    if (next < count && blocks[next]) blocks[next][0] = st[0], blocks[next][1] = st[1];
    // Advances even when the block was null or past count. With shaders in slots 0 and 2 only,
    // slot 2 fills block 1.
    ++next;
  }
  return status;
}

// Starts from the material's stored flat colour and opacity and replaces each only when its flag
// is set, so an unflagged value costs no shader call. Without a current material the outputs are
// untouched.
KtStatus kv_gl_calc_solid_colour(const KtFloat P[3], const KtFloat N[3], KtFloat colour[3], KtFloat *opacity) noexcept {
  const auto *m = static_cast<const KtOpenGLMaterial *>(kv_gl()->current_material);
  if (!m) return KI_STATUS_FAIL;
  std::memcpy(colour, m->flat_colour, 3 * sizeof(KtFloat));
  *opacity = m->opacity;
  // No transform is given, so P and N must already be in the space the material's shaders expect.
  KtStatus status = kv_gl_setup_shade_context(P, N, nullptr, 1);
  // Gamma is applied only to a colour evaluated here; the stored flat colour is passed on as it
  // is.
  if (m->flags & 0x8) {
    status |= KiShaderEvaluateColour(shade(), m->material, colour);
    KvGLApplyGamma(colour);
  }
  if (m->flags & 0x10) {
    KtFloat ignored[3];
    status |= KiShaderEvaluateTransparency(shade(), m->material, ignored, opacity);
  }
  return status;
}

extern "C" KtStatus KiOpenGLProcRenContextGetPass(void *context, KtNat32 *out) noexcept {
  if (!context || !out) return KI_STATUS_FAIL;
  *out = static_cast<_KtOpenGLProcRenContext *>(context)->pass;
  return KI_STATUS_OK;
}

extern "C" KtStatus KiOpenGLProcRenContextGetColour(void *context, KtFloat *out) noexcept {
  if (!context || !out) return KI_STATUS_FAIL;
  std::memcpy(out, static_cast<_KtOpenGLProcRenContext *>(context)->pass_colour, 4 * sizeof(KtFloat));
  return KI_STATUS_OK;
}

// Unlike the colour and texture queries below, this one needs a normal and fails without it.
extern "C" KtStatus KiOpenGLProcRenEvalLightingElements(void *context, const KtFloat *P, const KtFloat *N, KtFloat *A,
                                                        KtFloat *D, KtFloat *S) noexcept {
  const auto *c = static_cast<const _KtOpenGLProcRenContext *>(context);
  if (!c || !P || !N || !A || !D || !S || !kv_gl()) return KI_STATUS_FAIL;
  return kv_gl_calc_lighting(P, N, c->cpu_lighting, c->two_sided, A, D, S);
}

extern "C" KtStatus KiOpenGLProcRenEvalLighting(void *context, const KtFloat *P, const KtFloat *N, const KtFloat *colour,
                                                KtFloat *out) noexcept {
  KtFloat A[3], D[3], S[3];
  if (!colour || !out) return KI_STATUS_FAIL;
  // The context, P and N are checked by this call. Any nonzero status returns early and leaves out
  // unwritten.
  if (const KtStatus s = KiOpenGLProcRenEvalLightingElements(context, P, N, A, D, S)) return s;
  for (int i = 0; i < 3; ++i) out[i] = (A[i] + D[i]) * colour[i] + S[i];
  return KI_STATUS_OK;
}

extern "C" KtStatus KiOpenGLProcRenEvalColour(void *context, const KtFloat *P, const KtFloat *N, KtFloat *colour,
                                              KtFloat *opacity) noexcept {
  if (!context || !P || !colour || !opacity || !kv_gl()) return KI_STATUS_FAIL;
  const KtFloat up[3] = {0, 0, 1};
  // The environment pushed here is popped at the end, so a return added in between would leave the
  // stack unbalanced. The clear must come before the evaluation, which loads P and N into the same
  // context.
  KtStatus status = KiShaderPushEnvironment();
  status |= KiShaderGlobalsReset();
  KiShadeContextClear(shade());
  status |= kv_gl_calc_solid_colour(P, N ? N : up, colour, opacity);
  KiShaderPopEnvironment();
  return status;
}

// Kinds 2 and 5 hand out the context's own pointers, not copies, so the caller must not free them.
// An unknown kind leaves out untouched.
extern "C" KtStatus KiOpenGLProcRenContextQuery(void *context, KtNat32 kind, KtData *out) noexcept {
  auto *c = static_cast<_KtOpenGLProcRenContext *>(context);
  if (!c || !out) return KI_STATUS_FAIL;
  switch (kind) {
    case 1: *out = kv_cell_nat32(c->pass); return KI_STATUS_OK;
    case 2: *out = kv_cell_pointer(KI_TYPE_FLOAT_PTR, c->pass_colour); return KI_STATUS_OK;
    case 3: *out = kv_cell_nat32(KtNat32(c->set_count)); return KI_STATUS_OK;
    case 4: *out = kv_cell_nat32(KtNat32(c->first_layer)); return KI_STATUS_OK;
    case 5: *out = kv_cell_pointer(KI_TYPE_GENERIC_PTR, c->sets); return KI_STATUS_OK;
    default: return KV_GL_UNKNOWN_CONTROL;
  }
}

extern "C" KtStatus KiOpenGLProcRenContextSet(void *context, KtNat32 kind, const KtData *value) noexcept {
  auto *c = static_cast<_KtOpenGLProcRenContext *>(context);
  if (!c || !value) return KI_STATUS_FAIL;
  if (kind != 1) return KV_GL_UNKNOWN_CONTROL;
  // The value is read as an integer whatever its type tag says. The texture and lighting
  // evaluators read this flag, so a change affects the calls that follow.
  c->two_sided = value->value.i32 != 0;
  return KI_STATUS_OK;
}

extern "C" KtStatus KiOpenGLProcRenEvalTexCoords(void *context, const KtFloat *P, const KtFloat *N, KtFloat *out,
                                                 KtNat32 *components) noexcept {
  auto *c = static_cast<_KtOpenGLProcRenContext *>(context);
  if (!c || !P || !out || !components || !kv_gl()) return KI_STATUS_FAIL;
  const KtFloat up[3] = {0, 0, 1};
  const KtInt32 count = c->texture_space_count;
  // The context is altered for the length of the call, which sends kv_gl_evaluate_texcoords down
  // its single-space path; the saved count must be put back before returning.
  c->texture_space_count = count ? 1 : 0;  // the first set only
  KtStatus status = KiShaderPushEnvironment();
  status |= KiShaderGlobalsReset();
  KiShadeContextClear(shade());
  out[0] = out[1] = out[2] = out[3] = 0;
  KtFloat *block[] = {out};
  // With a block count of 1 the axes are never stored, so out needs room for just four floats.
  status |= kv_gl_evaluate_texcoords(c, P, N ? N : up, nullptr, block, 1);
  KiShaderPopEnvironment();
  c->texture_space_count = count;
  *components = c->set_count > 0 && c->sets[0] ? c->sets[0]->components : 2;
  return status;
}

extern "C" KtStatus KiOpenGLSetTexCoords(void *context, KtNat32 kind, const KtFloat *values,
                                         const KtInt32 *enables) noexcept {
  const auto *c = static_cast<const _KtOpenGLProcRenContext *>(context);
  if (!values || !enables) return KI_STATUS_FAIL;
  // Kind 1 sets the current coordinates without needing a context; for other kinds a null context
  // sends nothing and still returns OK.
  if (kind == 1) {
    if (enables[0]) glTexCoord2fv(values);
    return KI_STATUS_OK;
  }
  // Values lie four floats apart though two are sent: unit 2 reads values[8] and values[9].
  for (KtInt32 i = 0; c && i < c->texture_space_count; ++i)
    if (enables[i]) glMultiTexCoord2fv(GLenum(GL_TEXTURE0 + i), values + 4 * i);
  return KI_STATUS_OK;
}

extern "C" KtStatus KiOpenGLSetTexCoordsInfo(void *context, const KtOpenGLTexCoords *r) noexcept {
  const auto *c = static_cast<const _KtOpenGLProcRenContext *>(context);
  if (!c || !r || (r->count && !r->values)) return KI_STATUS_FAIL;
  // Without multitexture only the first block can be sent, and only if the pass's vertex flags ask
  // for coordinates.
  if (!hasARBMultitexture()) {
    if ((c->vertex_flags & 0x18u) && r->count && r->values[0]) glTexCoord2fv(r->values[0]);
    return KI_STATUS_OK;
  }
  for (KtNat32 k = 0; k < r->count && KtInt32(k) < c->set_count; ++k) {
    const KtGLTexCoordSet *set = c->sets ? c->sets[k] : nullptr;
    if (!set || !r->values[k]) continue;
    // The unit comes from the set, not from k, so set 0 may feed a unit other than 0. Sets with a
    // component count other than 2 or 3 send nothing.
    const GLenum unit = GLenum(GL_TEXTURE0 + set->unit);
    if (set->components == 2) glMultiTexCoord2fv(unit, r->values[k]);
    else if (set->components == 3) glMultiTexCoord3fv(unit, r->values[k]);
  }
  return KI_STATUS_OK;
}

// Frees the blocks only if the record owns them, and before the array that holds their pointers.
// It also takes the half-built records of KiOpenGLTexCoordsCreate.
extern "C" KtStatus KiOpenGLTexCoordsDestroy(void *, KtOpenGLTexCoords *r) noexcept {
  if (!r) return KI_STATUS_OK;
  if (r->values && r->owns)
    for (KtNat32 k = 0; k < r->count; ++k) KiDeallocate(r->values[k]);
  KiDeallocate(r->values);
  KiDeallocate(r);
  return KI_STATUS_OK;
}

// Makes one pointer per coordinate set. With owns set each gets a zeroed block of four floats;
// otherwise the pointers stay null for the caller to fill through KiOpenGLTexCoordsGet, and the
// blocks remain the caller's.
extern "C" KtStatus KiOpenGLTexCoordsCreate(void *context, KtOpenGLTexCoords **out, KtBoolean owns) noexcept {
  const auto *c = static_cast<const _KtOpenGLProcRenContext *>(context);
  if (!c || !out) return KI_STATUS_FAIL;
  *out = nullptr;
  auto *r = static_cast<KtOpenGLTexCoords *>(KiAllocate(sizeof(KtOpenGLTexCoords)));
  if (!r) return KI_STATUS_NO_MEMORY;
  *r = {owns ? 1 : 0, KtNat32(c->set_count > 0 ? c->set_count : 0), nullptr};
  // At least one pointer is allocated, so a null result means lack of memory even when there are
  // no sets.
  r->values = static_cast<KtFloat **>(KiAllocate(sizeof(KtFloat *) * (r->count ? r->count : 1)));
  bool made = r->values != nullptr;
  // All pointers are nulled before any block is allocated, so that a failure part way leaves
  // Destroy no unset pointer to read.
  if (made)
    for (KtNat32 k = 0; k < r->count; ++k) r->values[k] = nullptr;
  for (KtNat32 k = 0; made && owns && k < r->count; ++k) {
    made = (r->values[k] = static_cast<KtFloat *>(KiAllocate(4 * sizeof(KtFloat)))) != nullptr;
    if (made) std::memset(r->values[k], 0, 4 * sizeof(KtFloat));
  }
  if (!made) {
    KiOpenGLTexCoordsDestroy(context, r);
    return KI_STATUS_NO_MEMORY;
  }
  *out = r;
  return KI_STATUS_OK;
}

extern "C" KtStatus KiOpenGLTexCoordsGet(KtOpenGLTexCoords *r, KtNat32 kind, KtData *out) noexcept {
  if (!r || !out) return KI_STATUS_FAIL;
  if (kind != 1) return KV_GL_UNKNOWN_CONTROL;
  *out = kv_cell_pointer(KI_TYPE_GENERIC_PTR, r->values);
  return KI_STATUS_OK;
}

// The caller must provide four floats in values and one entry in components for each of the
// context's sets; query kind 3 gives that number beforehand.
extern "C" KtStatus KiOpenGLEvaluateTexCoords(void *context, const KtFloat *P, const KtFloat *N, KtNat32 *count,
                                              KtFloat *values, KtNat32 *components) noexcept {
  const auto *c = static_cast<const _KtOpenGLProcRenContext *>(context);
  if (!c || !P || !count || !values || !components || !kv_gl()) return KI_STATUS_FAIL;
  const KtFloat up[3] = {0, 0, 1};
  KtStatus status = KiShaderPushEnvironment();
  status |= KiShaderGlobalsReset();
  KiShadeContextClear(shade());
  *count = KtNat32(c->set_count > 0 ? c->set_count : 0);
  KtFloat *blocks[4] = {};
  for (KtNat32 k = 0; k < *count; ++k) {
    for (int i = 0; i < 4; ++i) values[4 * k + i] = 0;
    // Only the first four sets get a block. A fifth would have its values zeroed and its
    // components reported, but no coordinates evaluated.
    if (k < 4) blocks[k] = values + 4 * k;
    components[k] = c->sets[k] ? c->sets[k]->components : 2;
  }
  status |= kv_gl_evaluate_texcoords(c, P, N ? N : up, nullptr, blocks, *count < 4 ? *count : 4);
  KiShaderPopEnvironment();
  return status;
}

// Fills the record's blocks in place without clearing them, so a block that gets no coordinates
// keeps those of the previous vertex. Null pointers in the record are skipped.
extern "C" KtStatus KiOpenGLEvaluateTexCoordsInfo(void *context, const KtFloat *P, const KtFloat *N,
                                                  KtOpenGLTexCoords *record) noexcept {
  const auto *c = static_cast<const _KtOpenGLProcRenContext *>(context);
  if (!c || !P || !record || !kv_gl()) return KI_STATUS_FAIL;
  const KtFloat up[3] = {0, 0, 1};
  KtStatus status = KiShaderPushEnvironment();
  status |= KiShaderGlobalsReset();
  KiShadeContextClear(shade());
  if (record->count && record->values) status |= kv_gl_evaluate_texcoords(c, P, N ? N : up, nullptr, record->values, record->count);
  KiShaderPopEnvironment();
  return status;
}
