/*
** The effect data of a kind-9 GL material: made from the "cgfx" shader's
** source text or effect file, its valid techniques, its parameters fed by
** semantic setters, its samplers linked to their textures; destroyed with
** the effect and its GL textures. The effect file name resolves along the
** texture search path like any name from data; the folder it is found in
** is where its texture annotations resolve first.
**
** Arrays grow one element at a time: effects hold a few dozen parameters.
** Runs on the thread of the module's current GL context, whose Cg table
** the material conversion checked before choosing this road.
*/
#include <GL/gl.h>

#include <cstring>

#include "ki/control.h"
#include "ki/file.h"
#include "ki/memory.h"
#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "ki/shading_material.h"
#include "opengl/programs/cgfx/cgfx.h"
#include "system/kit/data_names.h"
#include "system/kit/text_copy.h"

namespace {

// One more element at the end of a KiAllocate array; false (array kept) without memory.
template <typename T>
bool append(T *&array, KtNat32 &count, const T &value) noexcept {
  // Asks for one element past the current count: with count 3 it makes room for 4 and the new
  // value lands at index 3. The result goes to a local first, so a failed call cannot overwrite
  // the only pointer to the old block.
  auto *grown = static_cast<T *>(KiReallocate(array, (size_t(count) + 1) * sizeof(T)));
  if (!grown) return false;
  // The block may have moved, so a pointer into the array taken before this call is no longer
  // valid. Pointers between the effect's arrays are therefore set only once the arrays have
  // stopped growing.
  array = grown;
  array[count++] = value;
  return true;
}

const char *control_text(KtNat32 id) noexcept {
  KtData d{};
  return KvControlGetQuiet(id, &d) == KI_STATUS_OK ? d.value.str : nullptr;
}

// Tests by opening the file, so a name that exists but cannot be read counts as absent.
bool readable(const std::string &path) noexcept {
  FILE *f = KiFileOpenExtended(path.c_str(), KI_FILE_READ | KI_FILE_QUIET, KiFileGetContext());
  if (!f) return false;
  KiFileClose(f);
  return true;
}

std::string folder_of(const std::string &path) noexcept {
  // "/fx/a.cgfx" gives "/fx", "a.cgfx" gives ".", and "/a.cgfx" has its slash at 0, so one
  // character is kept and the root stays "/".
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash ? slash : 1);
}

// The string argument of a shader, null when absent or empty.
const char *text_arg(KtShader shader, const char *name) noexcept {
  KtData d{};
  if (!shader || KiShaderGetArg(shader, name, &d) != KI_STATUS_OK) return nullptr;
  const char *text = static_cast<const char *>(d.value.ptr);
  return text && *text ? text : nullptr;
}

// The parameter's string annotation, or null.
const char *string_annotation(const KtGLCgTable *cg, void *parameter, const char *name) noexcept {
  void *a = cg->cgGetNamedParameterAnnotation(parameter, name);
  // The type is checked first, so a numeric annotation of the same name reads as null.
  return a && cg->cgGetAnnotationType(a) == KV_CG_STRING_ANNOTATION ? cg->cgGetStringAnnotationValue(a) : nullptr;
}

// Fills two arrays in step: technique_names[i] belongs to techniques[i], and one count serves
// both.
void techniques(const KtGLCgTable *cg, KtGLCgFXData *d, KtStatus &status) noexcept {
  for (void *t = cg->cgGetFirstTechnique(d->effect); t; t = cg->cgGetNextTechnique(t)) {
    if (cg->cgValidateTechnique(t) != 1) continue;
    KtGLCgFXTechnique entry{t, 0};
    for (void *p = cg->cgGetFirstPass(t); p; p = cg->cgGetNextPass(p)) ++entry.passes;
    // The name is appended against a copy of the count; only the second append advances the real
    // one. Otherwise the two arrays would drift apart by one for each technique.
    KtNat32 names = d->technique_count;
    if (!append(d->technique_names, names, cg->cgGetTechniqueName(t)) ||
        !append(d->techniques, d->technique_count, entry)) {
      status |= KV_GL_CGFX_NO_MEMORY;
      return;
    }
  }
  // An effect with no valid technique is not an error here: chosen stays null and the conversion
  // then skips its parameters.
  if (!d->technique_count) return;
  // A closing null ends the name list without being counted: two techniques give three name
  // entries and a count of 2.
  KtNat32 names = d->technique_count;
  if (!append(d->technique_names, names, static_cast<const char *>(nullptr))) {
    status |= KV_GL_CGFX_NO_MEMORY;
    return;
  }
  // The first valid technique is the default until kv_gl_cgfx_set_technique picks another.
  d->chosen = &d->techniques[0], d->chosen_name = d->technique_names[0];
}

// One parameter can land in two places: a setter binding for its semantic, and an entry as sampler
// or texture for its type.
void parameters(const KtGLCgTable *cg, KtGLCgFXData *d, KtStatus &status) noexcept {
  for (void *p = cg->cgGetFirstEffectParameter(d->effect); p; p = cg->cgGetNextParameter(p)) {
    const char *semantic = cg->cgGetParameterSemantic(p);
    KtNat32 code = 0;
    KtGLCgFXSetter setter = nullptr;
    if (semantic && *semantic && kv_gl_stricmp(string_annotation(cg, p, "UIWidget"), "none"))
      setter = kv_gl_cgfx_semantic(semantic, &code);
    if (setter) {
      if (!append(d->bindings, d->binding_count, KtGLCgFXBinding{p, code, setter})) {
        // Cleared as well as freed, because KvGLCgFXDataDestroy frees this pointer again when the
        // conversion fails.
        KiDeallocate(d->bindings);
        d->bindings = nullptr, d->binding_count = 0;
        status |= KV_GL_CGFX_NO_MEMORY;
        return;
      }
      // Code 0 is a real semantic as well as the starting value, so these tests must stay inside
      // the setter branch. Outside it, a parameter without a setter would ask for the world
      // matrix.
      if (code == 0 || code == 12) d->flags |= KI_GL_CGFX_NEEDS_WORLD;
      if (code == 6 || code == 18) d->flags |= KI_GL_CGFX_NEEDS_INVERSE_WORLD;
    }
    const KtInt32 type = cg->cgGetParameterType(p);
    bool grown = true;
    if (type >= KV_CG_SAMPLER_1D && type <= KV_CG_SAMPLER_CUBE)
      grown = append(d->samplers, d->sampler_count, KtGLCgFXSampler{p, type, nullptr});
    else if (type == KV_CG_TEXTURE)
      grown = append(d->textures, d->texture_count, KtGLCgFXTexture{p, 0, 0});
    if (!grown) {
      status |= KV_GL_CGFX_NO_MEMORY;
      return;
    }
  }
}

// Stores pointers into d->textures, so it has to run after parameters() has collected every
// texture. A sampler with no "Texture" state, or one naming an unlisted texture, keeps its null
// link.
void link_samplers(const KtGLCgTable *cg, KtGLCgFXData *d) noexcept {
  for (KtNat32 i = 0; i < d->sampler_count; ++i) {
    void *state = cg->cgGetNamedSamplerStateAssignment(d->samplers[i].parameter, "Texture");
    if (!state) continue;
    void *texture = cg->cgGetTextureStateAssignmentValue(state);
    for (KtNat32 j = 0; j < d->texture_count && texture; ++j)
      if (d->textures[j].parameter == texture) {
        d->samplers[i].texture = &d->textures[j];
        break;
      }
  }
}

}  // namespace

bool kv_gl_cgfx_name_allowed(const char *name) noexcept {
  if (kv_ss_name_stays_inside(name)) return true;
  KtData d{};
  // If the control cannot be read, the name is refused.
  return KvControlGetQuiet(KI_CONTROL_SHADING_TRUSTED_TEXTURE_NAMES, &d) == KI_STATUS_OK && d.value.boolean;
}

std::string kv_gl_cgfx_resolve(const char *name, const char *folder) noexcept {
  if (!name || !*name || !kv_gl_cgfx_name_allowed(name)) return {};
  // Building the strings can throw, and an exception leaving a noexcept function would end the
  // program; the handler turns it into "not found".
  try {
    // Only a name let through by the trust control gets past this test. It is not searched for or
    // opened here, so a non-empty result does not prove that the file exists.
    if (!kv_ss_name_stays_inside(name)) return name;  // trusted: taken as it stands
    if (folder) {
      std::string in_folder = std::string(folder) + "/" + name;
      if (readable(in_folder)) return in_folder;
    }
    for (KtNat32 id : {KI_CONTROL_SHADING_TEXTURE_PATH, KI_CONTROL_SHADING_TEXTURE_PATH_2}) {
      const char *found = nullptr;
      // The name alone first (flags 1), as the texture module reads its names.
      if (KiFileSearch(name, control_text(id), &found, 1) == KI_STATUS_OK && found) return found;
    }
  } catch (...) {
  }
  return {};
}

extern "C" {

KtGLCgFXData *KvGLCgFXDataCreate() noexcept {
  auto *d = static_cast<KtGLCgFXData *>(KiAllocate(sizeof(KtGLCgFXData)));
  // Zeroed, so that KvGLCgFXDataDestroy can be called on a record filled only part of the way.
  if (d) *d = {};
  return d;
}

KtStatus KvGLCgFXDataDestroy(KtGLCgFXData *d) noexcept {
  if (!d) return KI_STATUS_OK;
  const KtGLCgTable *cg = kv_gl_cg();
  if (d->effect && cg) cg->cgDestroyEffect(d->effect);
  // Only the array of names is freed: the strings belong to the Cg runtime. file_name is likewise
  // borrowed from the shader argument and not freed.
  KiDeallocate(d->technique_names), KiDeallocate(d->techniques), KiDeallocate(d->bindings);
  KiDeallocate(d->samplers);
  for (KtNat32 i = 0; i < d->texture_count; ++i) {
    const GLuint name = d->textures[i].texture;
    if (name && glIsTexture(name)) glDeleteTextures(1, &name);
  }
  KiDeallocate(d->textures), KiDeallocate(d->folder), KiDeallocate(d);
  return KI_STATUS_OK;
}

KtStatus kv_gl_cgfx_material_convert(KtMaterial material, KtOpenGLMaterial *r) noexcept {
  KtStatus status = material_setup_default(r);
  if (!r) return status;
  r->material = material;
  const KtGLCgTable *cg = kv_gl_cg();
  KtGLModule *g = kv_gl();
  if (!cg || !g->context->cg_effect_context) return KV_GL_CGFX_NO_EFFECT;
  const KtShader shader = KiMaterialGetShader(material, KI_SHADER_CLASS_REFLECTANCE);
  KtGLCgFXData *d = KvGLCgFXDataCreate();
  if (!d) return KV_GL_CGFX_NO_MEMORY;
  // The source text wins when both arguments are set; the file name is then not looked at.
  const char *source = text_arg(shader, "source string"), *file = text_arg(shader, "file name");
  if (source) {
    d->effect = cg->cgCreateEffect(g->context->cg_effect_context, source, nullptr);
  } else if (file) {
    d->file_name = file;
    const std::string path = kv_gl_cgfx_resolve(file, nullptr);
    if (!path.empty()) {
      // The folder is kept for the texture annotations; if it cannot be copied, no effect is made.
      d->folder = kv_ss_text_copy(folder_of(path).c_str());
      if (d->folder) d->effect = cg->cgCreateEffectFromFile(g->context->cg_effect_context, path.c_str(), nullptr);
    }
  } else {
    status |= KV_GL_CGFX_NO_EFFECT;
  }
  if (!d->effect && (source || file)) {
    KvGLCgFXDataDestroy(d);
    return KV_GL_CGFX_NO_EFFECT;
  }
  if (d->effect) {
    techniques(cg, d, status);
    if (d->chosen && !status) parameters(cg, d, status);
    if (!status) link_samplers(cg, d);
  }
  // One check covers the default setup, a shader with neither argument, and failures while filling
  // the arrays. The record's effect is not set until after it, so it never points at half-made
  // data.
  if (status) {
    KvGLCgFXDataDestroy(d);
    return status;
  }
  r->effect = d;
  r->num_passes = kv_gl_cgfx_material_num_pass;
  r->begin_pass = kv_gl_cgfx_material_begin_pass;
  r->end_pass = kv_gl_cgfx_material_end_pass;
  return KI_STATUS_OK;
}

KtStatus kv_gl_cgfx_set_technique(KtOpenGLMaterial *r, const char *name) noexcept {
  auto *d = r ? static_cast<KtGLCgFXData *>(r->effect) : nullptr;
  if (!d || !name) return KV_GL_CGFX_NOT_FOUND;
  // The match is exact, including case, and only validated techniques are listed. An unknown name
  // leaves the current choice as it was.
  for (KtNat32 i = 0; i < d->technique_count; ++i)
    if (d->technique_names[i] && std::strcmp(d->technique_names[i], name) == 0) {
      d->chosen = &d->techniques[i], d->chosen_name = d->technique_names[i];
      return KI_STATUS_OK;
    }
  return KV_GL_CGFX_NOT_FOUND;
}

}  // extern "C"

KtStatus kv_gl_cgfx_texture_stale(KtGLCgFXData *d, const void *parameter) noexcept {
  for (KtNat32 i = 0; d && i < d->texture_count; ++i)
    if (d->textures[i].parameter == parameter) {
      // Only the mark is cleared. The GL name stays in the entry, so it can still be deleted with
      // the effect data.
      d->textures[i].loaded = 0;
      break;
    }
  return KI_STATUS_OK;
}
