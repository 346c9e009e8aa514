/*
** A material change marked on its programs: the slots it touches get a
** dirty bit (their uniforms are read again at the next begin pass), or
** the program asks to be built again when a change reaches a slot whose
** values were written into the source as literals and one of those moved
** by 0.001 or more. A baked or emulated slot always asks for a rebuild.
** Runs on the thread of the module's current GL context.
*/
#include <cmath>

#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "ki/shading_material.h"
#include "opengl/programs/passes/passes.h"
#include "opengl/programs/program.h"

namespace {

constexpr KtFloat kLiteralTolerance = 0.001f;
// Changes that reach the program's structure: always a rebuild.
constexpr KtNat32 kStructural = 0x10000u | 0x5000u | 0x1Bu;

// Apart by the tolerance or more, or unordered.
bool moved(KtFloat a, KtFloat b) noexcept { return !(std::fabs(a - b) < kLiteralTolerance); }

bool value_changed(const KtData &now, const KtData &then) noexcept {
  switch (then.type) {
    case KI_TYPE_NAT32: return now.value.n32 != then.value.n32;
    case KI_TYPE_FLOAT: return moved(now.value.f32, then.value.f32);
    case KI_TYPE_COLOUR: case KI_TYPE_VECTOR: case KI_TYPE_POINT:
      return moved(now.value.f[0], then.value.f[0]) || moved(now.value.f[1], then.value.f[1]) ||
             moved(now.value.f[2], then.value.f[2]);
    case KI_TYPE_HPOINT:
      for (int i = 0; i < 4; ++i)
        if (moved(now.value.f[i], then.value.f[i])) return true;
      return false;
    default: return false;
  }
}

}  // namespace

extern "C" {

KtInt32 kv_gl_literal_changed(KtOpenGLProgramShader *slot) noexcept {
  if (!slot || !slot->shader) return 0;
  KiShaderReset(slot->shader);
  for (KtInt32 i = 0; i < slot->uniform_count; ++i) {
    const _KtOpenGLProgramAttribute &a = slot->uniforms[i];
    if (!(a.flags & KI_GL_UNIFORM_LITERAL)) continue;
    KtData now{};
    if (KvShaderGetUniformDataById(slot->shader, a.id, &now) != KI_STATUS_OK) return 1;
    if (value_changed(now, a.value)) return 1;
  }
  return 0;
}

KtStatus KvGLProgramInvalidate(KtOpenGLProgram *p, KtNat32 change) noexcept {
  if (kv_gl_program_off_thread()) return KI_STATUS_FAIL;
  if (!p) return KI_STATUS_OK;
  change &= 0xFFFFFFu;
  KtOpenGLProgramInfo *f = p->fragment;
  if (f) {
    if ((change & 0x20) && f->colour_emulation) change |= 0x1;
    if ((change & 0x40) && (f->transparency_emulation || f->first_mask_emulation || f->second_mask_emulation))
      change |= 0x2;
  }
  if (change & kStructural) p->dirty |= KI_GL_PROGRAM_REBUILD;
  if (!f || (p->dirty & KI_GL_PROGRAM_REBUILD)) return KI_STATUS_OK;
  KtMaterial m = p->decal ? p->decal->material : p->material;
  struct Row {
    KtNat32 bits;
    KtOpenGLProgramShader *slot;
    KtShader from;
    KtNat32 dirty;
  };
  auto of = [&](KtNat32 cls) { return m ? KiMaterialGetShader(m, cls) : nullptr; };
  const Row rows[] = {
      {0x420, f->colour, of(KI_SHADER_CLASS_COLOUR), KI_GL_PROGRAM_DIRTY_COLOUR},
      {0x840, f->transparency, of(KI_SHADER_CLASS_TRANSPARENCY), KI_GL_PROGRAM_DIRTY_TRANSPARENCY},
      {0x20000, f->second_mask, p->decal ? p->decal->second_mask : nullptr, KI_GL_PROGRAM_DIRTY_SECOND_MASK},
      {0x80, f->texture_space, of(KI_SHADER_CLASS_TEXTURE_SPACE), KI_GL_PROGRAM_DIRTY_TEXTURE_SPACE},
      {0x100, f->reflectance, of(KI_SHADER_CLASS_REFLECTANCE), KI_GL_PROGRAM_DIRTY_REFLECTANCE},
      {0x200, f->displacement, of(KI_SHADER_CLASS_DISPLACEMENT), KI_GL_PROGRAM_DIRTY_DISPLACEMENT},
  };
  for (const Row &r : rows) {
    if (!(change & r.bits)) continue;
    if (r.slot && r.slot->literal) {
      if (r.from) r.slot->shader = r.from;
      p->dirty |= kv_gl_literal_changed(r.slot) ? KI_GL_PROGRAM_REBUILD : r.dirty;
    } else {
      p->dirty |= r.dirty;
    }
  }
  return KI_STATUS_OK;
}

}  // extern "C"
