/*
** The GLSL override conversion and its one-pass call-backs. The two
** complete texts are compiled, linked and validated as they stand; their
** uniforms are the two shaders' GLSL uniforms under their bare parameter
** names (what the text's author declares), set at the conversion and again
** when the change bits say a shader changed; "E" takes the eye position at
** every begin pass, with as many components as the text declares.
**
** A conversion that cannot make its program object answers
** KV_GL_NO_PROGRAM_OBJECT and installs nothing; a failed build deletes
** every object it made. Runs on the thread of the module's current GL
** context.
*/
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstring>

#include "ki/diagnostics.h"
#include "ki/ids.h"
#include "ki/opengl_extensions.h"
#include "ki/memory.h"
#include "ki/shader.h"
#include "ki/shading_material.h"
#include "opengl/programs/override/glsl_override.h"
#include "opengl/programs/passes/passes.h"
#include "opengl/programs/program.h"

namespace {

// The functions below answer kMissing for null arguments or a record without a program. kTooLong
// doubles as a marker: the conversion compares against it to choose the diagnostic's wording.
constexpr KtStatus kMissing = KI_STATUS_BAD_ARGUMENT, kTooLong = KI_STATUS_REFUSED;

// Guards the ARB shader calls in this unit. The answer belongs to the module's current context, so
// it can change when another context is made current and is asked again at each entry rather than
// stored.
bool shader_objects() noexcept {
  const KtGLModule *g = kv_gl();
  return g && g->context && g->context->glsl_available;
}

KtGLSLOverrideProgram *record_of(const KtOpenGLMaterial *r) noexcept {
  return r ? static_cast<KtGLSLOverrideProgram *>(r->glsl_override) : nullptr;
}

// The shader's GLSL text, null for a prototype named "none" or one without GLSL.
const char *glsl_text(KtShader s) noexcept {
  // The enquiry must succeed and give a name before the text is asked for. The returned pointer is
  // borrowed: callers test it or copy it, and do not free it.
  KtNat32 class_id = 0, count = 0;
  const char *name = nullptr;
  if (KiShaderEnquire(s, &class_id, &name, &count, nullptr) || !name || std::strcmp(name, "none") == 0) return nullptr;
  const char *text = nullptr;
  return KvShaderGetSource(s, KV_GL_CODE_GLSL, &text) ? nullptr : text;
}

void report(KtMaterial material, const char *why) noexcept {
  KiDiagnosticBegin(KV_GL_COMPILE_FAILED, KV_GL_DIAG_OVERRIDE_FAILED, KI_MODULE_REALTIME);
  KiDiagnosticGenericPtr(material);
  if (why) KiDiagnosticString(why);
  KiDiagnosticEnd();
}

// Takes ownership of text and frees it even when no shader object could be made. Freeing at once
// is allowed because GL copies the string in glShaderSource. A null text or a failed creation
// gives 0, which compiled() turns into a failure.
GLhandleARB attach(GLhandleARB program, GLenum stage, char *text) noexcept {
  if (!text) return 0;
  const GLhandleARB s = KV_glCreateShaderObjectARB(stage);
  if (s) {
    KV_glAttachObjectARB(program, s);
    const char *one = text;
    KV_glShaderSourceARB(s, 1, &one, nullptr);
  }
  KiDeallocate(text);
  return s;
}

bool step(GLhandleARB object, GLenum what) noexcept {
  // Starting from 0 makes a query that writes nothing count as a failed step.
  GLint ok = 0;
  KV_glGetObjectParameterivARB(object, what, &ok);
  return ok != 0;
}
bool compiled(GLhandleARB s) noexcept {
  if (!s) return false;  // a missing text cannot make a program
  KV_glCompileShaderARB(s);
  return step(s, GL_OBJECT_COMPILE_STATUS_ARB);
}

// Zero handles are skipped, so a half-built set can be passed. GL only marks an attached shader
// for deletion, and deleting the program last detaches both shaders and lets them go.
void delete_objects(GLhandleARB program, GLhandleARB vertex, GLhandleARB fragment) noexcept {
  for (GLhandleARB o : {vertex, fragment, program})
    if (o) KV_glDeleteObjectARB(o);
}

KtStatus set(GLhandleARB program, KtNat32 count, const _KtOpenGLProgramAttribute *a) noexcept {
  return gl_glsl_program_set_attributes(program, KtInt32(count), a);
}

// Parse (or refresh) one shader's GLSL uniforms under their bare names.
KtStatus parse(KtShader s, _KtOpenGLProgramAttribute **array, KtNat32 *count) noexcept {
  // n carries the old count in and the new one out. It is stored back whatever the status, so the
  // record's count follows what the parser reported for the array that destroy() later walks.
  KtInt32 n = KtInt32(*count);
  const KtStatus status = KvOpenGLProgramParseAttributes(s, nullptr, 0, KI_GL_UNIFORM_GLSL, &n, array);
  *count = KtNat32(n);
  return status;
}

// The record's objects and arrays freed on the context that owns them.
void destroy(KtGLSLOverrideProgram *o, KtInt32 context) noexcept {
  // Handles mean something only in the context that made them, so the deletion runs there, and the
  // availability tests sit inside the call-back to be answered for that context. The record must
  // outlive this call, hence it is freed last.
  kv_gl_run_in_context(
      context,
      [](void *data) {
        const auto *o = static_cast<const KtGLSLOverrideProgram *>(data);
        if (shader_objects() && hasARBShaderObjects()) delete_objects(o->program, o->vertex_shader, o->fragment_shader);
      },
      o);
  kv_gl_attributes_destroy(o->vertex_attributes, KtInt32(o->vertex_count));
  kv_gl_attributes_destroy(o->pipeline_attributes, KtInt32(o->pipeline_count));
  KiDeallocate(o);
}

}  // namespace

// Accepts a null material record or one without an override. Clearing the pointer makes a second
// call harmless.
KtStatus kv_gl_glsl_override_destroy(KtOpenGLMaterial *r) noexcept {
  if (KtGLSLOverrideProgram *o = record_of(r)) destroy(o, r->context);
  if (r) r->glsl_override = nullptr;
  return KI_STATUS_OK;
}

// Both shaders must supply GLSL; one alone is not enough. Length is not tested here, so an
// overlong text is still wanted and is refused later, in gl_glsl_make_shaders, where the
// conversion can report it.
bool kv_gl_glsl_override_wanted(KtMaterial material) noexcept {
  const KtShader v = material ? KiMaterialGetShader(material, KI_SHADER_CLASS_VERTEX) : nullptr,
                 f = material ? KiMaterialGetShader(material, KI_SHADER_CLASS_PIPELINE) : nullptr;
  return v && f && glsl_text(v) && glsl_text(f);
}

// Gives both copies or neither: the outputs are nulled first and filled only after both texts have
// passed. A text of exactly KV_GL_OVERRIDE_TEXT_LIMIT characters is accepted. On success the
// caller owns the copies, which the conversion hands to attach().
KtStatus gl_glsl_make_shaders(KtMaterial material, char **vertex, char **fragment) noexcept {
  if (vertex) *vertex = nullptr;
  if (fragment) *fragment = nullptr;
  if (!vertex || !fragment) return kMissing;
  const KtShader v = material ? KiMaterialGetShader(material, KI_SHADER_CLASS_VERTEX) : nullptr,
                 f = material ? KiMaterialGetShader(material, KI_SHADER_CLASS_PIPELINE) : nullptr;
  if (!v || !f) return 0x100u;
  const char *texts[2] = {glsl_text(v), glsl_text(f)};
  if (!texts[0] || !texts[1]) return 0x100u;
  for (const char *t : texts)
    if (std::strlen(t) > KV_GL_OVERRIDE_TEXT_LIMIT) return kTooLong;
  *vertex = kv_gl_program_strdup(texts[0]), *fragment = kv_gl_program_strdup(texts[1]);
  if (*vertex && *fragment) return KI_STATUS_OK;
  // One of the two copies may have succeeded, so both pointers are released and cleared.
  KiDeallocate(*vertex), KiDeallocate(*fragment);
  *vertex = *fragment = nullptr;
  return KI_STATUS_FATAL_NO_MEMORY;
}

// Parses both shaders before sending anything, so an error in either leaves the program's uniforms
// untouched. The parsed arrays stay in the record for begin_pass to refresh.
KtStatus gl_glsl_set_uniforms(KtMaterial material, KtGLSLOverrideProgram *o) noexcept {
  if (!material || !o || !o->program) return kMissing | (shader_objects() ? 0u : 0x100u);
  if (!shader_objects()) return 0x100u;
  const KtShader v = KiMaterialGetShader(material, KI_SHADER_CLASS_VERTEX),
                 f = KiMaterialGetShader(material, KI_SHADER_CLASS_PIPELINE);
  if (!v || !f) return 0x100u;
  const KtStatus parsed = parse(v, &o->vertex_attributes, &o->vertex_count) |
                          parse(f, &o->pipeline_attributes, &o->pipeline_count);
  if (parsed) return parsed;
  return set(o->program, o->vertex_count, o->vertex_attributes) |
         set(o->program, o->pipeline_count, o->pipeline_attributes);
}

// Needs a linked program, since locations are assigned by the link, but not one in use. The
// location is -1 when the text has no "E" or the linker dropped it as unused; that is a normal
// result, not an error.
KtStatus gl_glsl_set_global_offsets(KtGLSLOverrideProgram *o) noexcept {
  if (!o || !o->program) return kMissing | (shader_objects() ? 0u : 0x100u);
  if (!shader_objects()) return 0x100u;
  o->eye_location = KV_glGetUniformLocationARB(o->program, "E");
  o->eye_components = 0;
  if (o->eye_location < 0) return KI_STATUS_OK;
  // "E" is sent with the uniform's own width: a vec3 refuses four floats.
  GLint active = 0;
  KV_glGetObjectParameterivARB(o->program, GL_OBJECT_ACTIVE_UNIFORMS_ARB, &active);
  for (GLint i = 0; i < active; ++i) {
    // Eight bytes are enough to recognise "E": GL cuts a longer name to seven characters and a
    // NUL, so "EyePosition" arrives as "EyePosi" and cannot match.
    char name[8] = {};
    GLint size = 0;
    GLenum type = 0;
    KV_glGetActiveUniformARB(o->program, GLuint(i), sizeof name, nullptr, &size, &type, name);
    if (std::strcmp(name, "E") != 0) continue;
    o->eye_components = type == GL_FLOAT_VEC3_ARB ? 3 : type == GL_FLOAT_VEC4_ARB ? 4 : 0;
  }
  return KI_STATUS_OK;
}

// glUniform writes to the program in use, so the caller must have bound this one first. With
// eye_components 0 nothing is sent.
KtStatus gl_glsl_set_global_parameters(KtGLSLOverrideProgram *o) noexcept {
  if (!o || !o->program) return kMissing | (shader_objects() ? 0u : 0x100u);
  if (!shader_objects()) return 0x100u;
  // Not null here, because shader_objects() has just tested it.
  const KtGLModule *g = kv_gl();
  if (o->eye_location < 0) return KI_STATUS_OK;
  if (o->eye_components == 3) KV_glUniform3fvARB(o->eye_location, 1, g->eye);
  else if (o->eye_components == 4) KV_glUniform4fvARB(o->eye_location, 1, g->eye);
  return KI_STATUS_OK;  // an "E" of another type is the text's own business
}

extern "C" KtStatus kv_gl_glsl_material_override(KtMaterial material, KtOpenGLMaterial *r) noexcept {
  if (kv_gl_program_off_thread()) return KI_STATUS_FAIL;
  if (!r) return KI_STATUS_FAIL;
  kv_gl_glsl_override_destroy(r);  // before the defaults forget it
  KtStatus result = kv_gl_material_take(r, material);
  char *texts[2] = {nullptr, nullptr};
  const KtStatus made = gl_glsl_make_shaders(material, &texts[0], &texts[1]);
  // Stays 0 when the context has no shader objects; the later branches then make no GL call.
  const GLhandleARB program = shader_objects() ? KV_glCreateProgramObjectARB() : 0;
  GLhandleARB vertex = 0, fragment = 0;
  bool ok = false;
  if (program) {
    vertex = attach(program, GL_VERTEX_SHADER_ARB, texts[0]);
    fragment = attach(program, GL_FRAGMENT_SHADER_ARB, texts[1]);
    ok = compiled(vertex);
    // The fragment shader is compiled even after the vertex shader failed, so the status read
    // below when choosing a log is a real result for both.
    ok = compiled(fragment) && ok;
    if (ok) KV_glLinkProgramARB(program), ok = step(program, GL_OBJECT_LINK_STATUS_ARB);
    if (ok) KV_glValidateProgramARB(program), ok = step(program, GL_OBJECT_VALIDATE_STATUS_ARB);
  } else {
    // attach() never ran on this path, so the copies are still owned here.
    KiDeallocate(texts[0]), KiDeallocate(texts[1]);
  }
  KtGLSLOverrideProgram *o = nullptr;
  if (!program) {
    result |= KV_GL_NO_PROGRAM_OBJECT;
  } else if (ok && !(o = static_cast<KtGLSLOverrideProgram *>(KiAllocate(sizeof *o)))) {
    result |= KI_STATUS_FATAL_NO_MEMORY;
    delete_objects(program, vertex, fragment);
  } else if (ok) {
    *o = {program, vertex, fragment, nullptr, nullptr, 0, 0, -1, 0};
  } else {
    result |= KV_GL_COMPILE_FAILED;
    // The log of the stage that failed, read before its object goes.
    const GLhandleARB failed = vertex && !step(vertex, GL_OBJECT_COMPILE_STATUS_ARB)     ? vertex
                               : fragment && !step(fragment, GL_OBJECT_COMPILE_STATUS_ARB) ? fragment
                                                                                           : program;
    // When made is an error both texts were null and there is no useful log, so a fixed sentence
    // is reported. Otherwise a fragment compile error gives the fragment's log, and a link or
    // validation failure, with both stages compiled, gives the program's.
    report(material, made == kTooLong ? "a GLSL text is past its length limit"
                     : made           ? "a GLSL text is missing"
                                      : KvGLInfoLog(failed).text);
    delete_objects(program, vertex, fragment);
  }
  r->glsl_override = o;
  r->pending = 0, r->valid = 1, r->texture_space = nullptr;
  // The record was stored first, so if only kv_gl_material_take failed it still belongs to r and
  // the next destroy frees it, while the null call-backs keep it from being drawn with.
  if (result || !o) {
    r->num_passes = nullptr, r->begin_pass = nullptr, r->end_pass = nullptr;
    return result;
  }
  r->num_passes = gl_glsl_override_num_pass;
  r->begin_pass = gl_glsl_override_begin_pass;
  r->end_pass = gl_glsl_override_end_pass;
  KV_glUseProgramObjectARB(program);
  const KtStatus uniforms = gl_glsl_set_uniforms(material, o);
  KV_glUseProgramObjectARB(0);
  // From here the call-backs stay installed even if a uniform could not be set; the status only
  // tells the caller.
  return uniforms | gl_glsl_set_global_offsets(o);
}

KtNat32 gl_glsl_override_num_pass(KtOpenGLMaterial *) noexcept { return 1; }

KtStatus gl_glsl_override_begin_pass(KtOpenGLMaterial *r, KtNat32, KtTransform, KtShader) noexcept {
  KtGLSLOverrideProgram *o = record_of(r);
  if (!shader_objects() || !o || !o->program) return KI_STATUS_OK;
  KV_glUseProgramObjectARB(o->program);
  KtStatus status = KI_STATUS_OK;
  // The entries point at the record's own fields because parse() updates the array and count in
  // place.
  const struct {
    KtNat32 bit, class_id;
    _KtOpenGLProgramAttribute **array;
    KtNat32 *count;
  } sides[] = {{KV_GL_CHANGE_VERTEX, KI_SHADER_CLASS_VERTEX, &o->vertex_attributes, &o->vertex_count},
               {KV_GL_CHANGE_PIPELINE, KI_SHADER_CLASS_PIPELINE, &o->pipeline_attributes, &o->pipeline_count}};
  for (const auto &side : sides) {
    const KtShader s = (r->pending & side.bit) ? KiMaterialGetShader(r->material, side.class_id) : nullptr;
    // With only KV_GL_CHANGE_VERTEX pending, the pipeline side gets a null shader and is skipped.
    // A side whose array is null is skipped too.
    if (!s || !*side.array) continue;
    status |= parse(s, side.array, side.count);
    status |= set(o->program, *side.count, *side.array);
  }
  // All bits are cleared, even after a failed refresh, so the same change is not tried again at
  // the next pass.
  r->pending = 0;
  return status | gl_glsl_set_global_parameters(o);
}

KtStatus gl_glsl_override_end_pass(KtOpenGLMaterial *, KtNat32) noexcept {
  if (shader_objects()) KV_glUseProgramObjectARB(0);
  return KI_STATUS_OK;
}
