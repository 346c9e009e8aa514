/*
** The primitive walk behind KiOpenGLPrimitiveRender: one top-level
** primitive converted recursively through groups (members drawn in
** place) and instances (their transform pushed on GL's model-view stack
** and on the module's instance stack, their material handed down to
** members without their own, or to all with expansion-flags bit 0x800), each
** renderable member drawn by its GL primitive (gl_prim.cpp), which it
** keeps in its record on property 322 (prim_props.cpp) across frames; a
** member whose material is blended is kept for image end instead
** (transparent.cpp), and an interrupted walk lets those go.
**
** Nesting is bounded by min(64, the context's model-view depth - 4): a
** deeper instance would overflow GL's stack (GL_STACK_OVERFLOW and wrong
** matrices) or the 64-entry instance stack, so it is refused with
** KI_STATUS_REFUSED and a diagnostic, and its members are not drawn. An
** identity transform pushes nothing, so it costs no depth. An interrupt
** (bit 0x40 of the engine's status word, or the image driver's check)
** seen after a primitive stops every walk above it. Runs on the thread of
** the current context, inside an image.
*/
#include <GL/gl.h>

#include <algorithm>

#include "ki/control.h"
#include "ki/geometry_fields.h"
#include "ki/geometry_ids.h"
#include "ki/shading_material.h"
#include "ki/transform.h"
#include "opengl/core/materials/gl_material.h"
#include "opengl/core/prims/gl_prims.h"

namespace {

constexpr KtNat32 kMaterialFixed = 0x1, kInInstance = 0x4, kInGroup = 0x8, kInProcedural = 0x10, kInvisible = 0x20;
constexpr KtNat32 kKindProcedural = 15;
constexpr KtNat32 kExpandComplex = 10, kExpandSimple = 14;  // expansion flags of the two kinds
constexpr KtNat32 kInstanceMaterialWins = 0x800;  // expansion-flags bit: over the members' own
constexpr KtNat32 kMirroring = 0x1000;  // transform type bit: the front face flips
constexpr KtNat32 kInstanceSlots = 64;
constexpr KtInt32 kStackReserve = 4;  // model-view entries left to the passes and views

KtPrimRef members_of(KtPrim p) noexcept {
  KtData cell{};
  if (KiPrimitiveGetProperty(p, KI_PROP_PRIM_PREFS, &cell) != KI_STATUS_OK || !cell.value.ptr) return nullptr;
  return *static_cast<KtPrimRef *>(cell.value.ptr);
}

// The primitive's own material (property 271), null without one: unlike
// KiPrimitiveGetMaterial, no default stands in.
KtMaterial own_material(KtPrim p) noexcept {
  KtData cell{};
  if (KiPrimitiveGetProperty(p, KI_PROP_PRIM_MATERIAL, &cell) != KI_STATUS_OK || !cell.value.ptr) return nullptr;
  return *static_cast<KtMaterial *>(cell.value.ptr);
}

KtNat32 instance_limit(const KtGLModule *g) noexcept {
  GLint depth = g->context ? g->context->modelview_stack_depth : 0;
  if (depth <= 0) glGetIntegerv(GL_MAX_MODELVIEW_STACK_DEPTH, &depth);
  return KtNat32(std::clamp<KtInt32>(depth - kStackReserve, 0, KtInt32(kInstanceSlots)));
}

struct Pushed {
  KtNat32 type = 0;  // non-zero: a matrix went on both stacks
  bool normalise = false;
};

KtStatus kv_gl_push_model_transform(KtGLModule *g, KtPrim p, Pushed &out) noexcept {
  out = {};
  if (!(KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_TRANSFORMED)) return KI_STATUS_OK;
  const KtTransform t = KiPrimitiveGetTransform(p);
  const KtNat32 type = t ? KiTransformGetType(t) : 0;
  if (!type) return KI_STATUS_OK;
  if (g->instance_depth >= instance_limit(g)) {
    kv_gl_report(KI_STATUS_REFUSED, KV_GL_DIAG_INSTANCES_TOO_DEEP, nullptr);
    return KI_STATUS_REFUSED;
  }
  KtMatrix m;
  if (const KtStatus s = KiTransformGetMatrix(t, m); KI_FAILED(s)) return s;
  glPushMatrix();
  glMultMatrixd(m);  // row vectors times a row-order matrix: GL's column order as stored
  out.type = type;
  for (int i = 0; i < 3; ++i) out.normalise |= std::abs(m[5 * i] - 1.0) > 1e-5;
  if (out.normalise && g->normalize_nesting++ == 0) glEnable(GL_NORMALIZE);
  g->instance_transforms[g->instance_depth++] = t;
  if (type & kMirroring) g->wanted_front_face ^= 1;
  return KI_STATUS_OK;
}

void kv_gl_pop_model_transform(KtGLModule *g, const Pushed &pushed) noexcept {
  if (!pushed.type) return;
  glPopMatrix();
  if (pushed.normalise && --g->normalize_nesting == 0) glDisable(GL_NORMALIZE);
  g->concatenated_valid = std::min(g->concatenated_valid, g->instance_depth - 1);
  --g->instance_depth;
  if (pushed.type & kMirroring) g->wanted_front_face ^= 1;
}

KtStatus prim_convert(KtGLModule *g, KtPrim p, KtMaterial material, KtNat32 flags) noexcept;
KtStatus draw_renderable(KtGLModule *g, KtPrim p, KtGLPrimProps *props, KtMaterial material, KtNat32 flags) noexcept;

KtNat32 expansion_flags() noexcept {
  KtData cell{};
  return KvControlGetQuiet(KI_CONTROL_GEOMETRY_EXPANSION_FLAGS, &cell) ? 0 : cell.value.n32;
}


// A procedural primitive's expansion, kept in its record until invalidated;
// an interrupt during it throws it away.
KtStatus prim_expand(KtGLModule *g, KtPrim p, KtGLPrimProps *props) noexcept {
  if (props->expanded || props->proc_class) return kv_gl_check_interrupt();
  const bool complex = KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_COMPLEX_PROCEDURAL;
  KtNat32 ids[10] = {KI_PROP_PRIM_POLYS, KI_PROP_PRIM_VERTS, KI_PROP_POLY_VREFS, KI_PROP_POLY_NEXT,
                     KI_PROP_VERT_WORLD, KI_PROP_VERT_NORMAL, KI_PROP_VERT_NEXT, KI_PROP_PRIM_MATERIAL};
  KtNat32 n = 8;
  const KtContents own = KiPrimitiveGetContents(p);
  if (KvContentsFieldRef(own, KI_PROP_VERT_COLOUR).offset >= 0) ids[n++] = KI_PROP_VERT_COLOUR;
  if (KvContentsFieldRef(own, KI_PROP_VERT_TEXTURE).offset >= 0) ids[n++] = KI_PROP_VERT_TEXTURE;
  const KtContents layout = KiContentsMatch(n, ids);
  if (!layout) return KI_STATUS_NO_MEMORY;
  props->expansion = KiPrimitiveExpand(p, layout, complex ? kExpandComplex : kExpandSimple);
  if (kv_gl_check_interrupt()) {
    if (props->expansion) KiPrimitiveReferenceContract(props->expansion);
    props->expansion = nullptr;
    return KV_GL_INTERRUPTED;
  }
  props->expanded = 1;
  return KI_STATUS_OK;
}

// Each member with the flags, stopping after the first interrupted one.
KtStatus convert_members(KtGLModule *g, KtPrimRef list, KtMaterial material, KtNat32 flags) noexcept {
  KtStatus status = KI_STATUS_OK;
  if (!list) return status;
  KtPrimRef r = list;
  do {
    r = r->next;
    status |= prim_convert(g, r->primitive, material, flags);
  } while (r != list && !(status & KV_GL_INTERRUPTED));
  return status;
}

KtStatus prim_convert(KtGLModule *g, KtPrim p, KtMaterial material, KtNat32 flags) noexcept {
  if (!p) return KI_STATUS_FAIL;
  if (!KiPrimitiveGetVisibility(p)) flags |= kInvisible;
  switch (KI_PRIM_KIND(KiPrimitiveGetFlags(p))) {
    case KI_PRIM_KIND_GROUP:
      return convert_members(g, members_of(p), material, flags | kInGroup);
    case KI_PRIM_KIND_INSTANCE: {
      const KtMaterial own = own_material(p);
      if (own && !(flags & kMaterialFixed)) material = own;
      const KtPrimRef members = members_of(p);
      if (!members) return KI_STATUS_OK;
      Pushed pushed;
      KtStatus status = kv_gl_push_model_transform(g, p, pushed);
      if (own && (expansion_flags() & kInstanceMaterialWins)) flags |= kMaterialFixed;
      if (!status) status = convert_members(g, members, material, flags | kInInstance);
      kv_gl_pop_model_transform(g, pushed);
      return status;
    }
    case kKindProcedural: {
      KtGLPrimProps *props = kv_gl_get_props(p);
      if (!props && !(props = kv_gl_create_props(p))) return KI_STATUS_NO_MEMORY;
      flags |= kInProcedural;
      const bool complex = KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_COMPLEX_PROCEDURAL;
      if (KtMaterial own = own_material(p); !complex && own && !(flags & kMaterialFixed)) material = own;
      if (!props->expanded) {
        if (const KtStatus s = prim_expand(g, p, props)) return s;
      }
      if (props->expansion) {
        Pushed pushed;
        KtStatus status = kv_gl_push_model_transform(g, p, pushed);
        KtPrimRef r = props->expansion;
        if (!status) do {
            r = r->next;
            const KtNat32 f = KiPrimitiveGetFlags(r->primitive);
            if (complex && (f & KI_PRIM_FLAG_TEMPORARY)) {  // kept between frames, listed to be let go
              KtPrimRef kept = KiPrimitiveReferenceCreate(r->primitive);
              if (!kept) {
                status |= KI_STATUS_NO_MEMORY;
                break;
              }
              KiPrimitiveSetFlags(r->primitive, f & ~KI_PRIM_FLAG_TEMPORARY);
              props->kept = KiPrimitiveReferenceAppend(props->kept, kept);
            }
            status |= prim_convert(g, r->primitive, material, flags);
          } while (r != props->expansion && !(status & KV_GL_INTERRUPTED));
        kv_gl_pop_model_transform(g, pushed);
        return status;
      }
      if (!props->proc_class) return KI_STATUS_OK;  // expanded to nothing
      return draw_renderable(g, p, props, material, flags);
    }
    default: {
      KtGLPrimProps *props = kv_gl_get_props(p);
      if (!props && !(props = kv_gl_create_props(p))) return KI_STATUS_NO_MEMORY;
      return draw_renderable(g, p, props, material, flags);
    }
  }
}

// A primitive drawn by its GL primitive (or its procedural class).
KtStatus draw_renderable(KtGLModule *g, KtPrim p, KtGLPrimProps *props, KtMaterial material, KtNat32 flags) noexcept {
  {
    {
      if (!props->gl_prim && !(props->gl_prim = KvGLPrimitiveCreate(p))) return KI_STATUS_NO_MEMORY;
      if (KtMaterial own = own_material(p); own && !(flags & kMaterialFixed)) material = own;
      KtOpenGLMaterial *gl_material = nullptr;  // none with colour quality 0
      KtStatus status = kv_gl_material_convert(material ? material : kv_gl_get_default_kv_mat(), props, &gl_material);
      if (status) return status;
      Pushed pushed;
      status = kv_gl_push_model_transform(g, p, pushed);
      if (!status && !(flags & kInvisible) && KiOpenGLMaterialIsBlend(gl_material)) {
        // Drawn back to front at image end; the shadow passes that suppress texturing drop it.
        if (!g->shadow_texturing_suppressed) status = kv_gl_defer_blended(p, props->gl_prim->texture_space, gl_material, flags);
      } else if (!status && !(flags & kInvisible)) {
        if (g->wanted_front_face != g->front_face) {
          glFrontFace(g->wanted_front_face ? GL_CW : GL_CCW);
          g->front_face = g->wanted_front_face;
        }
        status = KvGLPrimitiveRender(props->gl_prim, flags, gl_material);
      }
      kv_gl_pop_model_transform(g, pushed);
      return status | kv_gl_check_interrupt();
    }
  }
}

}  // namespace

KtStatus kv_gl_check_interrupt() noexcept {
  KtGLModule *g = kv_gl();
  if (!g || !g->global_status) return KI_STATUS_OK;
  if (*g->global_status & KV_GL_INTERRUPTED) return KV_GL_INTERRUPTED;
  using Check = KtStatus (*)();
  if (g->check_interrupt && reinterpret_cast<Check>(g->check_interrupt)()) {
    *g->global_status |= KV_GL_INTERRUPTED;  // every later test of the frame answers at once
    return KV_GL_INTERRUPTED;
  }
  return KI_STATUS_OK;
}

// Entry n: stack entry n applied before entry n - 1 (row vectors), so the
// last one takes a vertex of the innermost instanced primitive to world.
KtStatus kv_gl_calc_current_transform() noexcept {
  KtGLModule *g = kv_gl();
  if (!g || g->concatenated_valid > g->instance_depth) return KI_STATUS_FAIL;
  for (KtNat32 &n = g->concatenated_valid; n < g->instance_depth; ++n) {
    KtMatrix m;
    if (const KtStatus s = KiTransformGetMatrix(static_cast<KtTransform>(g->instance_transforms[n]), m); KI_FAILED(s))
      return s;
    KtDouble *c = g->concatenated[n];
    if (n == 0) {
      std::copy(m, m + 16, c);
      continue;
    }
    const KtDouble *outer = g->concatenated[n - 1];
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) {
        double sum = 0;
        for (int k = 0; k < 4; ++k) sum += m[4 * i + k] * outer[4 * k + j];
        c[4 * i + j] = sum;
      }
  }
  return KI_STATUS_OK;
}

KtStatus kv_gl_draw(KtPrim primitive) noexcept {
  KtGLModule *g = kv_gl();
  if (!g) return KI_STATUS_MODULE_NOT_INITIALISED;
  if (g->shadow_render && !KiPrimitiveGetShadowCast(primitive)) return KI_STATUS_OK;  // casts no shadow
  g->current_material = nullptr, g->per_vertex_texture_coordinates = 0;
  g->instance_depth = g->concatenated_valid = 0;
  const KtStatus status = prim_convert(g, primitive, nullptr, 0);
  if (g->front_face) glFrontFace(GL_CCW), g->front_face = 0;
  g->wanted_front_face = 0;
  if (status & KV_GL_INTERRUPTED) kv_gl_free_blended_prims();
  return status;
}
