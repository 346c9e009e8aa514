/*
** Texture spaces of a pass: planar spaces as GL object-linear texture
** generation with the space's own planes, 2-D transformation spaces folded
** into the texture matrix, the other kinds ("uv", spherical, cylindrical,
** the automatic ones) left to the CPU per vertex, the local automatic
** spaces through the slot's own "auto axis" or "auto plane" space given
** their arguments; then the texture matrix
** with the texture record's scales and offsets. A primitive and its
** material share the first slot: the material's space, when it has one
** that is not a 2-D transformation, wins. Runs on the thread of the
** current GL context, inside a pass.
*/
#include <GL/gl.h>

#include <cmath>
#include <string_view>

#include "ki/shader.h"
#include "ki/shaderdb_ids.h"
#include "ki/shading_ids.h"
#include "ki/shading_material.h"
#include "ki/transform.h"
#include "opengl/core/materials/gl_material.h"

namespace {

constexpr KtNat32 kTransformation2D = 0x4;  // flag word 5: a 2-D transformation space
// Values of slot->setup: no coordinates for this kind, planes evaluated by GL, or coordinates
// computed for each vertex.
enum : KtInt32 { kUnsupported = 1, kGenerated = 2, kOnCpu = 3 };

KtFloat float_arg(KtShader s, const char *name) noexcept {
  KtData d{};
  KiShaderGetArg(s, name, &d);
  return d.value.f32;
}
// Widens to double because planes() normalises cross products of these vectors.
void triple_arg(KtShader s, const char *name, double out[3]) noexcept {
  KtData d{};
  KiShaderGetArg(s, name, &d);
  for (int i = 0; i < 3; ++i) out[i] = d.value.f[i];
}

// The arguments a local automatic space hands its stand-in.
constexpr const char *kAxisArguments[] = {"scale", nullptr};
// The closing null is what ends the loop in substitute(), since no count is passed; new names go
// before it.
constexpr const char *kPlaneArguments[] = {
    "scale", "aspect ratio", "origin", "world up", "texture orientation control", "x positive orientation",
    "y positive orientation", "z positive orientation", "x negative orientation", "y negative orientation",
    "z negative orientation", "x positive texture reverse", "y positive texture reverse",
    "z positive texture reverse", "x negative texture reverse", "y negative texture reverse",
    "z negative texture reverse", nullptr};

// The slot evaluates the module's own automatic space with the shader's
// arguments; without one (no library registers it) the shader itself.
void substitute(KtGLTexSpaceSlot *slot, KtShader from, KtShader &own, const char *const *names,
                KtInt32 kind) noexcept {
  // own refers to a member of *slot, so initialising the slot can fill it in. The slot's shader is
  // saved around the call so that it survives whatever the initialisation does to the slot.
  if (!own) {  // its prototype may have come since
    const KtShader kept = slot->shader;
    kv_gl_texspace_init(slot);
    slot->shader = kept;
  }
  if (!own) return;
  for (const char *const *n = names; *n; ++n) {
    KtData d{};
    if (KiShaderGetArg(from, *n, &d) == KI_STATUS_OK) KiShaderSetArg(own, *n, &d);
  }
  KiShaderReset(own);
  slot->substitute = kind;
}

}  // namespace

void kv_gl_texspace_emulate(KtGLTexSpaceSlot *slot) noexcept {
  if (!slot) return;
  slot->substitute = 0;
  KtShader shader = slot->shader;
  if (!shader) return;
  switch (kv_gl_get_texspace_type(kv_gl_shader_name(shader))) {
    case 9: substitute(slot, shader, slot->auto_axis, kAxisArguments, 1); return;
    case 6: {
      KtData local{};
      if (KiShaderGetArg(shader, "local coordinates", &local) == KI_STATUS_OK && local.value.boolean) {
        substitute(slot, shader, slot->auto_plane, kPlaneArguments, 2);
        return;
      }
      break;
    }
    default: break;
  }
  KiShaderReset(shader);
}

namespace {

// out must not be the same array as a or b, because its first elements are written before the
// inputs have all been read.
void cross(const double a[3], const double b[3], double out[3]) noexcept {
  out[0] = a[1] * b[2] - a[2] * b[1], out[1] = a[2] * b[0] - a[0] * b[2], out[2] = a[0] * b[1] - a[1] * b[0];
}
double length(const double v[3]) noexcept { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

KtTransform module_transform() noexcept { return static_cast<KtTransform>(kv_gl()->transform); }

// Each coordinate becomes the dot product of its plane with the object-space vertex, so the planes
// are first carried through the transform. Generation stays enabled on return; paths that supply
// coordinates themselves have to disable it.
void generate(const KtFloat S[4], const KtFloat T[4], KtTransform transform) noexcept {
  KtFloat s[4], t[4];
  tex_plane_trans(s, S, transform), tex_plane_trans(t, T, transform);
  glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
  glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
  glTexGenfv(GL_S, GL_OBJECT_PLANE, s);
  glTexGenfv(GL_T, GL_OBJECT_PLANE, t);
  glEnable(GL_TEXTURE_GEN_S), glEnable(GL_TEXTURE_GEN_T);
}

// The planes of a planar space (kind 0, 1, 2 or 5).
void planes(KtShader shader, KtInt32 kind, KtFloat S[4], KtFloat T[4]) noexcept {
  KtFloat sc = float_arg(shader, "scale");
  // A scale this close to zero, of either sign, is taken as 1 to keep the divisions below finite.
  if (std::fabs(sc) < 0.001f) sc = 1;
  for (int i = 0; i < 4; ++i) S[i] = T[i] = 0;
  switch (kind) {
    // The three fixed kinds look along an axis and have no offset. For kind 0 with scale 2, a
    // point with y = 3 gets s = 1.5, and t runs against z.
    case 0: S[1] = 1 / sc, T[2] = -1 / sc; return;
    case 1: S[0] = -1 / sc, T[2] = -1 / sc; return;
    case 2: S[0] = 1 / sc, T[1] = -1 / sc; return;
    default: break;
  }
  KtFloat a = float_arg(shader, "aspect ratio");
  if (std::fabs(a) < 0.001f) a = 1;
  double n[3], u[3], o[3], v[3];
  triple_arg(shader, "normal vector", n), triple_arg(shader, "up", u), triple_arg(shader, "origin", o);
  // The s direction is up cross normal. With up along y and the normal along z it is +x, and t
  // then comes out as -y, the same layout as kind 2.
  cross(u, n, v);
  // Up parallel to the normal gives no direction, so a perpendicular is built from the normal
  // alone: (0, 0, 1) yields (-1, 0, 0), and (1, 0, 0) yields (0, 1, 0). The first form is for
  // normals along z, where the second would be zero.
  if (length(v) < 0.001) {
    if (std::fabs(n[0]) < 0.001 && std::fabs(n[1]) < 0.001) v[0] = -n[2], v[1] = 0, v[2] = n[0];
    else v[0] = -n[1], v[1] = n[0], v[2] = 0;
  }
  double s1[3], t1[3];
  const double lv = length(v);
  for (int i = 0; i < 3; ++i) s1[i] = v[i] / lv;
  cross(s1, n, t1);
  const double lt = length(t1);
  for (double &c : t1) c /= lt;
  double os = 0, ot = 0;
  for (int i = 0; i < 3; ++i) {
    S[i] = KtFloat(s1[i] / sc), T[i] = KtFloat(t1[i] / (a * sc));
    os += o[i] * s1[i] / sc, ot += o[i] * t1[i] / (a * sc);
  }
  // The negative offsets make the origin map to s = t = 0: with origin (2, 0, 0), s along x and
  // scale 1, S[3] is -2, so x = 2 gives 0.
  S[3] = KtFloat(-os), T[3] = KtFloat(-ot);
}

}  // namespace

// Pulls a plane back through the matrix, so that evaluating it on an untransformed point equals
// evaluating the old plane on the transformed one. For plane (1, 0, 0, 0) and a translation of 5
// in x, out[3] becomes 5. A null or unreadable transform copies the plane. out and plane must be
// different arrays.
void tex_plane_trans(KtFloat out[4], const KtFloat plane[4], KtTransform transform) noexcept {
  KtMatrix m;
  if (!transform || KI_FAILED(KiTransformGetMatrix(transform, m))) {
    for (int i = 0; i < 4; ++i) out[i] = plane[i];
    return;
  }
  for (int i = 0; i < 4; ++i) {
    double sum = 0;
    for (int j = 0; j < 4; ++j) sum += double(plane[j]) * m[4 * i + j];
    out[i] = KtFloat(sum);
  }
}

// Folds in the inverse because the matrix acts on coordinates, not on the image: a transformation
// that scales by 2 halves the coordinates, and the picture looks twice as large. The work is done
// on a copy, leaving t unchanged; if it cannot be inverted, the module's transform stays as it
// was.
void kv_gl_concat_texture_transform(KtTransform t) noexcept {
  KtTransform copy = KiTransformCopy(t);
  if (!copy) return;
  if (KiTransformInvert(copy) == KI_STATUS_OK) KiTransformConcatenate(module_transform(), copy);
  KiTransformDestroy(copy);
}

void kv_gl_apply_texture_transform(KtTransform t) noexcept {
  KtMatrix m;
  if (KI_FAILED(KiTransformGetMatrix(t, m))) return;
  // Multiplies onto whatever texture matrix is current, and leaves the modelview matrix selected
  // for the code that follows.
  glMatrixMode(GL_TEXTURE);
  glMultMatrixd(m);
  glMatrixMode(GL_MODELVIEW);
}

// A space named "none" is reported as null, so callers have a single case for a missing space.
KtShader KvGLMaterialGetTextureSpace(KtMaterial material) noexcept {
  const KtShader s = material ? KiMaterialGetShader(material, KI_SHADER_CLASS_TEXTURE_SPACE) : nullptr;
  return s && !kv_gl_shader_is_type(s, "none") ? s : nullptr;
}

KtShader KvGLPrimitiveGetTextureSpace(KtPrim primitive) noexcept {
  const KtShader s = primitive ? KiPrimitiveGetTextureSpace(primitive) : nullptr;
  return s && !kv_gl_shader_is_type(s, "none") ? s : nullptr;
}

KtBitfield KVDeduceTexSpaceFlags(KtShader shader) noexcept {
  KtNat32 word = 0;
  if (!shader || KiShaderGetFlags(shader, 5, &word) != KI_STATUS_OK) return 0;
  KtBitfield kind = word & (0x1 | kTransformation2D);
  // The transformation bit settles the matter, so the name is looked at only for other spaces.
  // There 0x10 marks the automatic kinds and 0x8 "uv".
  if (kind & kTransformation2D) return kind;
  const char *name = kv_gl_shader_name(shader);
  if (!name) return kind;
  const std::string_view n = name;
  if (n == "auto axis" || n == "local auto axis" || n == "auto plane") kind |= 0x10;
  else if (n == "uv") kind |= 0x8;
  return kind;
}

// Handles one space for one slot. primary is 1 for the primitive's space and 0 for the material's,
// and it matters only for a 2-D transformation: a secondary one adds to the module's transform and
// leaves the slot alone, while a primary one also needs a source of coordinates and goes on to the
// defaults below.
KtStatus kv_gl_set_texture_space(KtGLTexSpaceSlot *slot, KtShader shader, KtTransform transform, KtInt32 primary,
                                 KtBitfield flags) noexcept {
  KtGLModule *g = kv_gl();
  if (g->shadow_texturing_suppressed && !g->shadow_light_pass) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  if (shader) {
    KiShaderReset(shader), KiShaderPrerender(shader);
    KtNat32 word = 0;
    KiShaderGetFlags(shader, 5, &word);
    if (word & kTransformation2D) {
      // Failure stands until a usable transformation is found, so a missing or null argument is
      // reported.
      status = KI_STATUS_FAIL;
      KtData d{};
      if (KiShaderGetArg(shader, "texture transformation 2d", &d) == KI_STATUS_OK && d.value.ptr) {
        kv_gl_concat_texture_transform(static_cast<KtTransform>(d.value.ptr));
        status = KI_STATUS_OK;
      }
      if (!primary) return status;
    } else {
      slot->shader = shader, slot->substitute = 0;
      const KtInt32 kind = kv_gl_get_texspace_type(kv_gl_shader_name(shader));
      switch (kind) {
        case 10:
          slot->setup = kUnsupported;
          KiTransformReset(module_transform());
          return KI_STATUS_OK;
        case 0: case 1: case 2: case 5:
          // A limited renderer gets no generated planes; these kinds then go to the CPU path
          // below.
          if (!g->renderer_limited) {
            KtFloat S[4], T[4];
            planes(shader, kind, S, T);
            slot->setup = kGenerated;
            generate(S, T, transform);
            slot->shader = nullptr;  // GL does the work
            // Drops a 2-D transformation folded in by an earlier call. That is how a material's
            // planar space displaces the primitive's transformation; the CPU and unsupported paths
            // do the same.
            KiTransformReset(module_transform());
            return KI_STATUS_OK;
          }
          break;
        case 9: case 6: kv_gl_texspace_emulate(slot); break;
        default: break;
      }
      slot->setup = kOnCpu;
      // Generation left on by an earlier space would override the coordinates supplied for each
      // vertex.
      glDisable(GL_TEXTURE_GEN_S), glDisable(GL_TEXTURE_GEN_T);
      g->per_vertex_texture_coordinates = 1;
      KiTransformReset(module_transform());
      return KI_STATUS_OK;
    }
  }
  // Reached without a shader, or after a primary 2-D transformation, whose effect stays in the
  // module's transform.
  slot->shader = nullptr;
  if (flags & 0x4) {  // the primitive brings its own coordinates
    glDisable(GL_TEXTURE_GEN_S), glDisable(GL_TEXTURE_GEN_T);
    return status;
  }
  // Default projection with no space: s follows object x and t runs against object y. The null
  // transform leaves these planes as written.
  const KtFloat S[4] = {1, 0, 0, 0}, T[4] = {0, -1, 0, 0};
  slot->setup = kGenerated;
  generate(S, T, nullptr);
  return status;
}

KtStatus kv_gl_set_texture_spaces(_KtOpenGLProcRenContext *c, KtShader primitive_space, KtShader material_space,
                                  KtGLMatProps *texture, KtTransform transform, KtBitfield flags) noexcept {
  KtGLModule *g = kv_gl();
  if (!c) return KI_STATUS_FAIL;
  // Cleared ahead of the early return, so a pass without a texture, or with colour quality 0, does
  // not inherit the previous pass's count or per-vertex flag.
  c->texture_space_count = 0;
  g->per_vertex_texture_coordinates = 0;
  if (!texture || !texture->texture || !g->colour_quality) return KI_STATUS_OK;
  // The module's transform collects 2-D transformations during the calls below, so it must start
  // empty for each pass.
  KiTransformReset(module_transform());
  KtGLTexSpaceSlot *slot = &c->slots[0];
  slot->shader = nullptr;
  // The order matters: the primitive's space fills the slot first, then the material's replaces it
  // or, if it is a 2-D transformation, adds to it.
  KtStatus status = kv_gl_set_texture_space(slot, primitive_space, transform, 1, flags);
  if (material_space) status |= kv_gl_set_texture_space(slot, material_space, transform, 0, flags);
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  // GL applies the last multiplied matrix first, so coordinates meet the module's transform, then
  // the offset, then the two scales. With matrix scale 0.5, aspect 1, s scale 2 and offset 0.25, s
  // = 0.5 becomes 0.75 × 2 × 0.5 = 0.75.
  glScalef(texture->matrix_scale * texture->aspect, texture->matrix_scale, 1);
  glScalef(texture->s_scale, texture->t_scale, 1);
  glTranslatef(texture->s_offset, texture->t_offset, 0);
  glMatrixMode(GL_MODELVIEW);
  // A transform of type 0 is skipped. The call selects the texture matrix itself, so it works
  // although modelview has just been restored.
  if (KiTransformGetType(module_transform())) kv_gl_apply_texture_transform(module_transform());
  c->texture_space_count = 1;
  return status;
}
