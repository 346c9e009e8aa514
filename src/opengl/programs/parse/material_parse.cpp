/*
** The material parse: colour, transparency, the layer's two masks,
** reflectance, displacement, texture spaces and lights of one material
** into the fragment description (the vertex description gets the
** shadow-matrix uniforms), with the emulations: a shader baked into a
** "gl wrapped image" (or "gl wrapped mask") texture, the "base" shader of
** its class, "plastic" for a reflectance without a GPU text. A failing
** step ends the parse; the texture spaces and the stamp are set anyway.
** And the validity test that rebuilds a program in place.
*/
#include <cstring>

#include "ki/image.h"
#include "ki/shader.h"
#include "ki/shading_environment.h"
#include "ki/shading_ids.h"
#include "ki/shading_material.h"
#include "opengl/core/environment/gl_environment.h"
#include "opengl/core/materials/gl_material.h"
#include "opengl/programs/program.h"
#include "system/kit/cells.h"

namespace {

using TextureHook = KtStatus (*)(KtShader, KtNat32, KtNat32, KtGLWrappedParams *, KtImage **) noexcept;

// What the steps pass along: every pointer is borrowed, and f is the fragment description of
// program. The language picks the parser's behaviour and kind is the code kind derived from it,
// never 0, because KvOpenGLProgramParseMaterial returns before building this for a language
// without one.
struct Parse {
  KtGLModule *g;
  KtOpenGLProgram *program;
  KtOpenGLProgramInfo *f;
  KtInt32 language;
  KtNat32 kind;
};

bool is_any(KtShader s, std::initializer_list<const char *> names) noexcept {
  for (const char *n : names)
    if (kv_gl_shader_is_type(s, n)) return true;
  return false;
}

// The source call answers 0 on success and may still leave the text null, so both are tested; a
// null shader has no text.
bool has_text(KtShader s, KtNat32 kind) noexcept {
  const char *text = nullptr;
  return s && !KvShaderGetSource(s, kind, &text) && text;
}

// The slot owns its shader, so the old one is destroyed before the new one goes in. Passing
// nullptr just empties the slot.
void replace_emulation(KtShader &slot, KtShader with) noexcept {
  if (slot) KiShaderDestroy(slot);
  slot = with;
}

// The shader baked into a texture of side get_pow2(0x6F000F); *used
// becomes the replacement the image's depth asks for, or stays.
KtStatus bake(Parse &p, KtShader shader, KtNat32 class_id, KtShader &emulation, KtShader *used) noexcept {
  // The previous replacement goes first, so any failure below leaves the emulation empty and not
  // pointing at an old bake.
  replace_emulation(emulation, nullptr);
  KtShader replacement = nullptr;
  // A colour always ends as "gl wrapped image", so its replacement can be made before the costly
  // bake. The other classes have to wait for the image's depth.
  if (class_id == KI_SHADER_CLASS_COLOUR && !(replacement = KiShaderCreate(class_id, "gl wrapped image")))
    return KV_GL_NOT_REGISTERED;
  const KtNat32 side = get_pow2(p.g->max_texture_size, p.g->max_texture_size);
  KtGLWrappedParams extent{};
  KtImage *image = nullptr;
  // The module holds the hook under another type, so whatever is stored there must have exactly
  // the TextureHook signature. Without a hook the bake counts as failed.
  auto hook = reinterpret_cast<TextureHook>(p.g->texture_image_generate);
  const KtStatus s = hook ? hook(shader, side, side, &extent, &image) : KI_STATUS_FAIL;
  // Success without an image is a failure too and becomes KI_STATUS_FAIL below. A failing hook may
  // still have handed over an image, which is destroyed here.
  if (s || !image) {
    if (replacement) KiShaderDestroy(replacement);
    if (image) KiImageDestroy(image);
    return s ? s : KI_STATUS_FAIL;
  }
  if (class_id != KI_SHADER_CLASS_COLOUR) {
    // Depth 8 gives the mask and depth 24 the image. With any other depth, such as 32, *used keeps
    // the shader that emulate put there and the emulation stays empty.
    const char *name = image->Depth == 8 ? "gl wrapped mask" : image->Depth == 24 ? "gl wrapped image" : nullptr;
    if (!name) {  // no replacement for this depth: the given shader is parsed
      KiImageDestroy(image);
      return KI_STATUS_OK;
    }
    if (!(replacement = KiShaderCreate(class_id, name))) {
      KiImageDestroy(image);
      return KV_GL_NOT_REGISTERED;
    }
  }
  const KtData picture = kv_cell_pointer(KI_TYPE_GENERIC_PTR, image);
  // The scales are the reciprocals of the baked extent: an s_range of 4 gives a scale of 0.25. A
  // range of 0 gives 1, which avoids the division by zero.
  const KtData s_scale = kv_cell_float(extent.s_range ? 1.0f / extent.s_range : 1.0f);
  const KtData t_scale = kv_cell_float(extent.t_range ? 1.0f / extent.t_range : 1.0f);
  KiShaderSetArg(replacement, "image", &picture);
  KiShaderSetArg(replacement, "s scale", &s_scale);
  KiShaderSetArg(replacement, "t scale", &t_scale);
  KiShaderReset(replacement);
  // The emulation slot now owns the replacement, while *used only borrows it; the pointer holds
  // until the slot is next replaced.
  emulation = replacement;
  *used = replacement;
  return KI_STATUS_OK;
}

// The shader a colour or transparency-class slot parses, after its emulation.
KtStatus emulate(Parse &p, KtShader shader, KtNat32 class_id, KtShader &emulation, KtShader *used) noexcept {
  *used = shader;
  if (!shader) return KI_STATUS_OK;
  const bool colour = class_id == KI_SHADER_CLASS_COLOUR;
  const bool text = has_text(shader, p.kind);
  const KtBitfield mask = p.g->program_options;
  // 1 asks for a bake and 2 for the "base" shader. Any other value, including the 0 of a failed
  // flag query, parses the shader as it is, and without a text it then simply gets no slot.
  switch (kv_gl_shader_flag_word(shader, KV_GL_FLAGS_EMULATION)) {
    case 1: {
      const bool kept = colour ? is_any(shader, {"wrapped image", "wrapped filtered image"})
                               : is_any(shader, {"wrapped mask", "wrapped image", "wrapped square"});
      // A missing text forces the bake even for the names in the kept list. The list only matters
      // for a shader that has a text while the bake option is on: a "wrapped image" colour is then
      // parsed directly.
      if (!text || ((mask & (colour ? KV_GL_EMULATE_BAKE_COLOUR : KV_GL_EMULATE_BAKE_TRANSPARENCY)) && !kept))
        return bake(p, shader, class_id, emulation, used);
      return KI_STATUS_OK;
    }
    case 2:
      // With a text, "base" itself is never replaced by a second "base"; without one, any shader
      // of this kind is.
      if (!text || ((mask & (colour ? KV_GL_EMULATE_BASE_COLOUR : KV_GL_EMULATE_BASE_TRANSPARENCY)) &&
                    !kv_gl_shader_is_type(shader, "base"))) {
        KtShader base = KiShaderCreate(class_id, "base");
        if (!base) return KV_GL_NOT_REGISTERED;
        KiShaderReset(base);
        // The old emulation is given up only once the new shader exists, so a failed creation
        // leaves the slot untouched.
        replace_emulation(emulation, base);
        *used = base;
        p.f->state |= colour ? KI_GL_STATE_BASE_COLOUR : KI_GL_STATE_BASE_TRANSPARENCY;
      }
      return KI_STATUS_OK;
    default: return KI_STATUS_OK;
  }
}

// The slot's libraries and feature flags taken into the fragment description.
void take(Parse &p, const KtOpenGLProgramShader *slot) noexcept {
  if (!slot) return;
  p.f->libraries = kv_gl_prog_add_libs(p.f->libraries, kv_gl_shader_library_names(slot->shader, p.language));
  p.f->features |= slot->features;
}

KtStatus parse_slot(Parse &p, KtShader shader, KtInt32 instance, KtOpenGLProgramShader *&slot) noexcept {
  // The destroyed pointer does not linger in the slot: KvOpenGLProgramParseShader sets it to null
  // before anything else, and it stays null when the shader yields no slot.
  KvOpenGLProgramShaderDestroy(slot);
  const KtStatus s = KvOpenGLProgramParseShader(shader, instance, p.language, &slot);
  take(p, slot);
  return s;
}

// Transparency and the two masks: instance numbers count the earlier slots of the same prototype.
KtStatus transparency_class(Parse &p, KtShader shader, KtShader &emulation, KtOpenGLProgramShader *&slot,
                            KtInt32 instance, const char **name) noexcept {
  KtShader used = nullptr;
  if (const KtStatus s = emulate(p, shader, KI_SHADER_CLASS_TRANSPARENCY, emulation, &used)) return s;
  if (!used) return KI_STATUS_OK;
  const KtStatus s = parse_slot(p, used, instance, slot);
  // The name is reported only when a slot came out, so a shader that was left out does not raise
  // the instance number of a later mask. It is the name of the shader actually parsed, which may
  // be the emulation.
  if (slot && name) *name = kv_gl_shader_name(used);
  return s;
}

bool same(const char *a, const char *b) noexcept { return a && b && std::strcmp(a, b) == 0; }

// The reflectance's environment: the global one (bit 0x40) or its own.
void reflectance_environment(KtOpenGLProgramInfo *f, KtShader r) noexcept {
  // The argument lookup is only for these two reflectances; the rest, "plastic" among them, take
  // the global environment.
  if (!is_any(r, {"environment", "car paint"})) {
    f->state |= KI_GL_STATE_GLOBAL_REFLECTION;
    return;
  }
  const KtData global = kv_gl_shader_arg(r, "use global environment");
  // A missing argument counts as true, so only an explicit false selects the local environment.
  if (global.type == KI_TYPE_NULL || global.value.boolean) {
    f->state |= KI_GL_STATE_GLOBAL_REFLECTION;
  } else {
    f->state &= ~KI_GL_STATE_GLOBAL_REFLECTION;
    const KtData local = kv_gl_shader_arg(r, "local environment");
    // A local argument that is no shader, or a null one, leaves a null environment with the global
    // bit cleared.
    f->reflection_environment = local.type == KI_TYPE_SHADER && local.value.ptr
                                    ? KiInterfaceGetEnvironment(static_cast<KtShader>(local.value.ptr))
                                    : nullptr;
  }
  if (kv_gl_shader_is_type(r, "environment")) f->state |= KI_GL_STATE_ENVIRONMENT_REFLECTANCE;
}

// The order matters: the masks need the names found by the transparency step. A failure returns at
// once, and the slots and state bits set by then stay in the description.
KtStatus steps(Parse &p, KtMaterial material, KtShader first_mask, KtShader second_mask) noexcept {
  KtOpenGLProgramInfo *f = p.f;
  // 1. colour
  KtShader used = nullptr;
  if (KtStatus s = emulate(p, KiMaterialGetShader(material, KI_SHADER_CLASS_COLOUR), KI_SHADER_CLASS_COLOUR,
                           f->colour_emulation, &used))
    return s;
  if (used)
    if (KtStatus s = parse_slot(p, used, 0, f->colour)) return s;
  // 2.-4. transparency and the layer's masks
  const char *transparency = nullptr, *first = nullptr;
  if (KtStatus s = transparency_class(p, KiMaterialGetShader(material, KI_SHADER_CLASS_TRANSPARENCY),
                                      f->transparency_emulation, f->transparency, 0, &transparency))
    return s;
  if (first_mask) {
    const KtInt32 n = same(kv_gl_shader_name(first_mask), transparency) ? 1 : 0;
    if (KtStatus s = transparency_class(p, first_mask, f->first_mask_emulation, f->first_mask, n, &first)) return s;
  }
  if (second_mask) {
    const char *name = kv_gl_shader_name(second_mask);
    const KtInt32 n = (same(name, transparency) ? 1 : 0) + (same(name, first) ? 1 : 0);
    if (KtStatus s = transparency_class(p, second_mask, f->second_mask_emulation, f->second_mask, n, nullptr))
      return s;
  }
  // 5. reflectance
  KtShader r = KiMaterialGetShader(material, KI_SHADER_CLASS_REFLECTANCE);
  // KvOpenGLProgramParseShader answers both of these cases with success and no slot, which would
  // leave the program without a reflectance. Putting "plastic" in its place beforehand prevents
  // that.
  if (r && (!has_text(r, p.kind) ||
            (p.g->program_drop && (kv_gl_shader_flag_word(r, KV_GL_FLAGS_FEATURES) & KI_GL_FEATURE_DROPPABLE)))) {
    KtShader plastic = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "plastic");
    if (!plastic) return KV_GL_NOT_REGISTERED;
    KiShaderReset(plastic);
    replace_emulation(f->reflectance_emulation, plastic);
    r = plastic;
  }
  if (r) {
    if (KtStatus s = parse_slot(p, r, 0, f->reflectance)) return s;
    // From here r is the shader really parsed, so after the swap the environment is chosen for
    // "plastic" and not for the material's own shader.
    if (f->reflectance) reflectance_environment(f, r);
  }
  // 6. displacement
  p.program->displacement_excluded = 0;
  if (KtShader d = KiMaterialGetShader(material, KI_SHADER_CLASS_DISPLACEMENT)) {
    // With this option on, a displacement is not parsed at all, only noted as excluded. "none"
    // does not count, since there is nothing to leave out.
    if (p.g->program_validity_option) {
      p.program->displacement_excluded = kv_gl_shader_is_type(d, "none") ? 0 : 1;
    } else if (KtStatus s = parse_slot(p, d, 0, f->displacement)) {
      return s;
    }
  }
  return KI_STATUS_OK;
}

// 8. lights, borrowed from the module's program light list.
void lights(Parse &p) noexcept {
  KtOpenGLProgramInfo *f = p.f, *v = p.program->vertex;
  // The bit comes from the slots' features, collected by take, so the lights can only follow the
  // steps.
  if (!(f->features & KI_GL_FEATURE_LIGHTS)) return;
  f->lights = static_cast<KtOpenGLProgramShader **>(p.g->program_lights);
  f->light_count = KtInt32(p.g->program_light_count);
  v->shadow_matrices = static_cast<_KtOpenGLProgramAttribute *>(p.g->program_attributes);
  v->shadow_matrix_count = KtInt32(p.g->program_attribute_count);
  for (KtInt32 i = 0; i < f->light_count; ++i) {
    const KtOpenGLProgramShader *l = f->lights[i];
    if (!l) continue;
    take(p, l);
    // Each environment light overwrites the choice of the one before, so the last in the list
    // decides.
    if (kv_gl_shader_is_type(l->shader, "environment")) {
      if (l->global_environment) {
        f->state |= KI_GL_STATE_GLOBAL_LIGHT_ENVIRONMENT;
        f->light_environment = nullptr;
      } else {
        f->state &= ~KI_GL_STATE_GLOBAL_LIGHT_ENVIRONMENT;
        f->light_environment = l->local_environment;
      }
    }
  }
  f->features |= p.g->program_light_flags;
}

}  // namespace

// The return order is deliberate for callers: up to the check of the two descriptions nothing in
// the program has been touched. After it, a failing step still leaves the material, texture spaces
// and stamp written.
extern "C" KtStatus KvOpenGLProgramParseMaterial(KtMaterial material, KtShader first_mask, KtShader second_mask,
                                                 KtShader layer_texture_space, KtOpenGLProgram *program) noexcept {
  if (kv_gl_program_off_thread()) return KI_STATUS_FAIL;
  KtGLModule *g = kv_gl_program_module();
  if (!g) return KI_STATUS_MODULE_NOT_INITIALISED;
  if (!program || !material) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtNat32 kind = kv_gl_program_code_kind(program->language);
  if (!kind) return KI_STATUS_FAIL;
  if (!program->vertex || !program->fragment) return KI_REASON_NO_MEMORY;
  program->reserved = 0;
  program->material = material;
  Parse p{g, program, program->fragment, program->language, kind};
  KtStatus status = steps(p, material, first_mask, second_mask);
  // 7. texture spaces, set whatever became of the steps before
  program->material_texture_space = KvGLMaterialGetTextureSpace(material);
  program->layer_texture_space = layer_texture_space;
  if (!status) {
    lights(p);
    // 9. what every program has, and its libraries'
    p.f->features |= KI_GL_FEATURE_PARSED;
    // This has to follow lights, because their shaders may add libraries to the list.
    p.f->features |= kv_gl_get_library_flags(p.f->libraries);
    // Tested after the library flags are merged, so a library can bring this bit as well as a
    // shader.
    if (p.f->features & 0x10000u) p.f->features |= KI_GL_FEATURE_ALWAYS;
  }
  // 10. the stamp
  program->parse_stamp = KtInt32(g->program_stamp);
  return status;
}
