/*
** A material's GPU program written as an XML effect workspace for a
** shader authoring tool: one OpenGL effect, one pass whose two shader
** texts are the program's GLSL texts, then a constant and a variable for
** each uniform of the program, a fixed set of engine uniforms and the
** environment map.
**
** The build keeps no text after its compile, so the export generates the
** texts again from the first program's descriptions with obfuscation off
** (a local option: the module's control is left as the user set it), and
** frees them, the GL material and the name list before it returns. A
** shader text may hold "]]>", which would end its CDATA section early:
** the section is split there. Attribute values are escaped.
**
** Answers KI_STATUS_ERROR_BAD_ARGUMENT for a null material or path,
** KI_STATUS_FAIL when the material makes no GL material or the file cannot
** be opened, KI_STATUS_ERROR_NOT_SUPPORTED when the GL material has no
** GLSL program (fixed function, override, effect); no file is written
** then. Runs on the caller's thread inside the device's image begin and
** end, beside no other GL work.
*/
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "ki/file.h"
#include "ki/memory.h"
#include "ki/opengl.h"
#include "ki/opengl_device.h"
#include "opengl/core/environment/gl_environment.h"
#include "opengl/core/materials/gl_material.h"
#include "opengl/programs/program.h"

// One node of the export's name list.
struct _KtRMEValue {
  char *name;
  KtInt32 exported;
  _KtRMEValue *next;
};

namespace {

_KtRMEValue *CreateRMEValue() noexcept {
  auto *n = static_cast<_KtRMEValue *>(KiAllocate(sizeof(_KtRMEValue)));
  if (!n) return nullptr;
  *n = {kv_gl_program_strdup(""), 0, nullptr};
  if (!n->name) KiDeallocate(n), n = nullptr;
  return n;
}

KtStatus BoundNameSet(char **slot, const char *text) noexcept {
  char *copy = kv_gl_program_strdup(text);
  if (!copy) return KI_STATUS_FATAL_NO_MEMORY;
  KiDeallocate(*slot);
  *slot = copy;
  return KI_STATUS_OK;
}

// Whether the name is in the list now (false only when memory ran out).
bool AddRMEValue(_KtRMEValue *list, const char *name) noexcept {
  for (_KtRMEValue *n = list;; n = n->next) {
    if (!*n->name) return BoundNameSet(&n->name, name) == KI_STATUS_OK;
    if (!std::strcmp(n->name, name)) return true;
    if (!n->next) {
      _KtRMEValue *added = CreateRMEValue();
      if (!added || BoundNameSet(&added->name, name)) {
        if (added) KiDeallocate(added->name), KiDeallocate(added);
        return false;
      }
      n->next = added;
      return true;
    }
  }
}

_KtRMEValue *FindRMEValue(_KtRMEValue *list, const char *name) noexcept {
  for (_KtRMEValue *n = list; n; n = n->next)
    if (!std::strcmp(n->name, name)) return n;
  return nullptr;
}

void DeleteRMEValue(_KtRMEValue *node) noexcept {
  while (node) {
    _KtRMEValue *next = node->next;
    KiDeallocate(node->name);
    KiDeallocate(node);
    node = next;
  }
}

// The workspace as it is written: one line per element, one blank per level.
struct Out {
  std::string text;
  Out &raw(std::string_view s) { return text.append(s), *this; }
  Out &pad(int level) { return text.append(size_t(level), ' '), *this; }
  Out &attr(const char *name, std::string_view value) {
    text.append(" ").append(name).append("=\"");
    for (char c : value) switch (c) {
        case '&': text.append("&amp;"); break;
        case '<': text.append("&lt;"); break;
        case '>': text.append("&gt;"); break;
        case '"': text.append("&quot;"); break;
        default: text.push_back(c);
      }
    return raw("\"");
  }
  Out &attr(const char *name, float value) {
    char b[64];
    std::snprintf(b, sizeof b, "%f", double(value));
    return attr(name, std::string_view(b));
  }
  Out &open(int level, const char *element) { return pad(level).raw("<").raw(element); }
  Out &close(int level, const char *element) { return pad(level).raw("</").raw(element).raw(">\n"); }
  Out &cdata(std::string_view s) {
    raw("<![CDATA[");
    for (size_t at; (at = s.find("]]>")) != std::string_view::npos; s.remove_prefix(at + 2))
      raw(s.substr(0, at + 2)).raw("]]><![CDATA[");
    return raw(s).raw("]]>");
  }
};

void replace_all(std::string &s, std::string_view from, std::string_view to) {
  for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
}

// The text as the tool takes it: 1-D samplers and look-ups made 2-D at
// t = 0, the inverse view matrix declared, the eye derived from it.
std::string rewritten(const char *source) {
  std::string s = source ? source : "";
  replace_all(s, "sampler1D", "sampler2D");
  for (size_t at = 0; (at = s.find("texture1D", at)) != std::string::npos;) {
    s.replace(at, 9, "texture2D");
    at += 9;
    const size_t comma = s.find(',', at);
    if (comma == std::string::npos) continue;
    s.insert(comma + 1, "vec2(");
    const size_t close = s.find(')', comma + 6);
    if (close != std::string::npos) s.insert(close, ",0.0)");
  }
  if (s.find("uniform mat4  InvViewMatrix") == std::string::npos) {
    size_t at = s.find("uniform");
    if (at == std::string::npos) {  // no uniform to stand before: after a leading #version line
      at = s.rfind("#version", 0) == 0 ? s.find('\n') : 0;
      at = at == std::string::npos ? s.size() : (at ? at + 1 : 0);
    }
    s.insert(at, "uniform mat4  InvViewMatrix;\n");
  }
  replace_all(s, "= eyePosition", "= (InvViewMatrix * vec4(0.0, 0.0, -1.0, 1.0)).xyz");
  return s;
}

// One shader text as the section holds it: rewritten, two line feeds after.
std::string OutputSource(const char *text) { return rewritten(text) + "\n\n"; }

void shader(Out &o, const char *name, const char *pixel, const char *text) {
  o.open(5, "RmGLShader").attr("NAME", name).attr("API", "OpenGL").attr("PIXEL_SHADER", pixel).raw(">\n");
  o.open(6, "RmShaderCode").attr("TYPE", "TEXT").raw(">");
  // The section opens with two line feeds and closes at six blanks; split at "]]>" inside.
  o.cdata("\n\n" + OutputSource(text) + "      ");
  o.raw("</RmShaderCode>\n").close(5, "RmGLShader");
}

void texture_object(Out &o, const char *name) {
  o.open(5, "RmTextureObject").attr("NAME", name).attr("API", "OpenGL").attr("STATE_INDEX", "1");
  o.attr("VERTEX_TEXTURE", "FALSE").raw(">\n");
  o.open(6, "RmTextureReference").attr("NAME", std::string(name) + "Tex").attr("API", "").raw("/>\n");
  o.close(5, "RmTextureObject");
}

void constant(Out &o, const char *name, bool line_feed = true) {
  o.open(5, "RmShaderConstant").attr("NAME", name).attr("API", "").attr("REGISTER", "-1").raw(line_feed ? "/>\n" : "/>");
}

void DefineRmShaderConstants(Out &o, const _KtOpenGLProgramAttribute *a, KtInt32 count, _KtRMEValue *list) {
  for (KtInt32 i = count - 1; a && i >= 0; --i) {
    const char *name = a[i].uniform_name;
    if (!name || FindRMEValue(list, name) || !AddRMEValue(list, name)) continue;
    if (a[i].gpu_type >= KI_GL_TYPE_FLOAT && a[i].gpu_type <= KI_GL_TYPE_FLOAT4X4) constant(o, name);
    else if (a[i].gpu_type >= KI_GL_TYPE_SAMPLER1D && a[i].gpu_type <= KI_GL_TYPE_SAMPLERRECT) texture_object(o, name);
  }
}

void WriteOutTexture(Out &o, KtInt32 gpu_type, const void *, const char *name) {
  const char *element = gpu_type == KI_GL_TYPE_SAMPLER3D     ? "Rm3DTextureVariable"
                        : gpu_type == KI_GL_TYPE_SAMPLERCUBE ? "RmCubemapVariable"
                                                             : "Rm2DTextureVariable";
  o.open(3, element).attr("NAME", std::string(name) + "Tex").attr("API", "").attr("ARTIST_EDITABLE", "FALSE");
  o.attr("VARIABLE_SEMANTIC", "").attr("FILE_NAME", "noise.bmp").attr("ORIGIN", "0").raw("/>\n");
}

Out &variable_head(Out &o, const char *element, const char *name, const char *semantic = "") {
  return o.open(3, element).attr("NAME", name).attr("API", "").attr("ARTIST_EDITABLE", "FALSE")
      .attr("VARIABLE_SEMANTIC", semantic);
}
void float_variable(Out &o, const char *name, std::string_view value) {
  variable_head(o, "RmFloatVariable", name).attr("VALUE", value).attr("MIN", "-1.000000").attr("MAX", "1.000000");
  o.attr("CLAMP", "FALSE").raw("/>\n");
}
void dynamic_variable(Out &o, const char *name, const float *v, const char *semantic = "") {
  variable_head(o, "RmDynamicVariable", name, semantic).attr("VARIABLE_TYPE", "FLOAT").attr("ROWS", "3");
  o.attr("COLUMNS", "1").attr("FIXED_SIZE", "TRUE").attr("MIN", "-1.000000").attr("MAX", "1.000000");
  o.attr("CLAMP", "FALSE").attr("NORMALIZE", "FALSE").raw(">\n");
  o.open(4, "RmDynamicVariableValueContainer").raw(">\n");
  const char *rows[3] = {"0", "1", "2"};
  for (int k = 0; k < 3; ++k)
    o.open(5, "RmDynamicVariableValue").attr("ROW_INDEX", rows[k]).attr("COLUMN_INDEX", "0").attr("VALUE", v[k]).raw("/>\n");
  o.close(4, "RmDynamicVariableValueContainer").close(3, "RmDynamicVariable");
}
void vector_variable(Out &o, const char *name, const float *v) {
  variable_head(o, "RmVectorVariable", name);
  const char *names[4] = {"VALUE_0", "VALUE_1", "VALUE_2", "VALUE_3"};
  for (int k = 0; k < 4; ++k) o.attr(names[k], v[k]);
  o.attr("MIN", "-10.000000").attr("MAX", "10.000000").attr("CLAMP", "FALSE").attr("NORMALIZE", "FALSE").raw("/>\n");
}
// A matrix in "%f", or the identity in the short form ("1.0", "0.0").
void matrix_variable(Out &o, const char *name, const char *semantic, const float *m, bool short_identity = false) {
  variable_head(o, "RmMatrixVariable", name, semantic);
  for (int k = 0; k < 16; ++k) {
    const std::string attribute = "VALUE_" + std::to_string(k);
    if (short_identity) o.attr(attribute.c_str(), k % 5 ? "0.0" : "1.0");
    else o.attr(attribute.c_str(), m[k]);
  }
  o.raw("/>\n");
}

void ExportRmVariables(Out &o, const _KtOpenGLProgramAttribute *a, KtInt32 count, _KtRMEValue *list) {
  for (KtInt32 i = count - 1; a && i >= 0; --i) {
    if (!a[i].uniform_name) continue;
    _KtRMEValue *n = FindRMEValue(list, a[i].uniform_name);
    if (!n || n->exported) continue;
    n->exported = 1;
    const KtData &v = a[i].value;
    const KtInt32 t = a[i].gpu_type;
    if (t == KI_GL_TYPE_FLOAT && v.type == KI_TYPE_FLOAT) {
      char b[64];
      std::snprintf(b, sizeof b, "%f", double(v.value.f32));
      float_variable(o, n->name, b);
    } else if (t == KI_GL_TYPE_FLOAT3 && (v.type == KI_TYPE_COLOUR || v.type == KI_TYPE_POINT || v.type == KI_TYPE_VECTOR))
      dynamic_variable(o, n->name, v.value.f);
    else if (t == KI_GL_TYPE_FLOAT4 && v.type == KI_TYPE_HPOINT) vector_variable(o, n->name, v.value.f);
    else if (t >= KI_GL_TYPE_SAMPLER1D && t <= KI_GL_TYPE_SAMPLERRECT) WriteOutTexture(o, t, v.value.ptr, n->name);
  }
}

// What steps 6 and 9 walk, in their order, for one description.
template <class F>
void each_array(const KtOpenGLProgramInfo *info, F f) {
  for (KtInt32 i = info->light_count - 1; info->lights && i >= 0; --i)
    if (const KtOpenGLProgramShader *s = info->lights[i]) f(s->uniforms, s->uniform_count);
  for (const KtOpenGLLibraryNode *n = info->libraries; n; n = n->next)
    if (n->library) f(n->library->glsl_uniforms, n->library->glsl_uniform_count);
  f(info->shadow_matrices, info->shadow_matrix_count);
  for (const KtOpenGLProgramShader *s :
       {info->colour, info->transparency, info->texture_space, info->displacement, info->reflectance})
    if (s) f(s->uniforms, s->uniform_count);
}

const char *const kFixed[] = {"AreShadowsOn",    "DistantLight0ShadowMatrix", "InvViewMatrix", "PrimParams",
                              "SpotLight0ShadowMatrix", "TransViewMatrix",  "eyePosition",   "useInverse",
                              "vertexInverse",   "VertParams"};

void workspace(Out &o, const KtOpenGLProgram *p, const KtGLEnvironmentMap *env, _KtRMEValue *list) {
  o.raw("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n\n<RENDER_MONKEY>\n");
  o.open(1, "RmEffectWorkspace").attr("NAME", "KERO Export").attr("API", "");
  o.attr("ACTIVE_EFFECT", "KERO Export.Material.Material_OpenGL").attr("VALIDATION_STRING", "");
  o.attr("XML_VERSION", "RenderMonkey 1.61").raw(">\n");
  o.open(2, "RmModelData").attr("NAME", "Model").attr("API", "").attr("FILE_NAME", "").attr("ORIENTATION", "1").raw(">\n");
  o.open(3, "RmPlugInData").attr("NAME", "SphereData").attr("API", "");
  o.attr("PLUGIN_GUID", "35ea14d9-fc6d-4bbd-9fe5-159accd679ab").raw(">\n");
  o.open(4, "RmTextDataBlock").attr("TYPE", "TEXT").raw(">");
  o.cdata("Generated sphere model with parameters: radius in X = 1.500000, radius in y = 1.500000, radius in z = "
          "1.500000, horizontal segments = 32, vertical segments = 16");
  o.raw("</RmTextDataBlock>\n").close(3, "RmPlugInData").close(2, "RmModelData");
  o.open(2, "RmStreamMap").attr("NAME", "PN Stream Mapping").attr("API", "").raw(">\n");
  o.open(3, "RmStream").attr("NAME", "Normal3").attr("API", "").attr("STRIDE", "24").raw(">\n");
  struct Channel {
    const char *name, *size, *type, *usage;
  };
  for (const Channel &c : {Channel{"Position_0", "12", "2", "0"}, {"Normal_0", "12", "2", "3"}, {"TexCoord_0", "8", "1", "5"}}) {
    o.open(4, "RmStreamChannel").attr("NAME", c.name).attr("API", "").attr("DATA_SIZE", c.size).attr("DATA_TYPE", c.type);
    o.attr("REGISTER", "0").attr("USAGE", c.usage).attr("USAGE_INDEX", "0").raw("/>\n");
  }
  o.close(3, "RmStream").close(2, "RmStreamMap").raw("\n");
  o.open(2, "RmEffectGroup").attr("NAME", "Material").attr("API", "").raw(">\n");
  o.open(3, "RmOpenGLEffect").attr("NAME", "Material_OpenGL").attr("API", "OpenGL").attr("ACTIVE_CAMERA", "").raw(">\n");
  o.open(4, "RmGLPass").attr("NAME", "Single Pass").attr("API", "OpenGL").attr("PASS_INDEX", "0");
  o.attr("ENABLED", "TRUE").raw(">\n");
  o.open(5, "RmModelReference").attr("NAME", "Model").attr("API", "").raw("/>\n");
  shader(o, "Vertex Program", "FALSE", p->vertex->source);
  shader(o, "Fragment Program", "TRUE", p->fragment->source);
  o.open(5, "RmStreamMapReference").attr("NAME", "PN Stream Mapping").attr("API", "").raw("/>\n\n");
  for (const KtOpenGLProgramInfo *info : {p->vertex, p->fragment})
    each_array(info, [&](const _KtOpenGLProgramAttribute *a, KtInt32 n) { DefineRmShaderConstants(o, a, n, list); });
  if (env) {
    if (env->texture) texture_object(o, "EnvironmentMap");
    constant(o, "Environment Orien", false);
  }
  for (const char *name : kFixed) constant(o, name, false);
  o.close(4, "RmGLPass").close(3, "RmOpenGLEffect");
  for (const KtOpenGLProgramInfo *info : {p->vertex, p->fragment})
    each_array(info, [&](const _KtOpenGLProgramAttribute *a, KtInt32 n) { ExportRmVariables(o, a, n, list); });
  if (env) {
    if (env->texture) WriteOutTexture(o, env->type == 1 ? KI_GL_TYPE_SAMPLERCUBE : KI_GL_TYPE_SAMPLER2D, nullptr, "EnvironmentMap");
    matrix_variable(o, "EnvironmentOrien", "", env->orientation);
  }
  static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, kW[4] = {0, 0, 0, 1}, kZero[3] = {};
  float_variable(o, "AreShadowsOn", "0.0");
  matrix_variable(o, "DistantLight0ShadowMatrix", "", kIdentity, true);
  matrix_variable(o, "InvViewMatrix", "ViewInverse", kIdentity);
  vector_variable(o, "PrimParams", kW);
  matrix_variable(o, "SpotLight0ShadowMatrix", "", kIdentity, true);
  matrix_variable(o, "TransViewMatrix", "ViewTranspose", kIdentity);
  dynamic_variable(o, "eyePosition", kZero, "ViewPosition");
  float_variable(o, "useInverse", "0.0");
  matrix_variable(o, "vertexInverse", "", kIdentity, true);
  vector_variable(o, "VertParams", kW);
  o.close(2, "RmEffectGroup").close(1, "RmEffectWorkspace").raw("</RENDER_MONKEY>\n");
}

// The export once the GL material exists; its status.
KtStatus export_material(KtOpenGLMaterial *r, const char *path) noexcept {
  auto *p = r->program_count > 0 && r->programs ? static_cast<KtOpenGLProgram *>(r->programs[0]) : nullptr;
  if (!p || p->language != KI_GL_PROGRAM_GLSL || !p->vertex || !p->fragment) return KI_STATUS_ERROR_NOT_SUPPORTED;
  KtStatus s = kv_gl_program_glsl_source_build_with(p, 0);
  _KtRMEValue *list = s ? nullptr : CreateRMEValue();
  if (!s && !list) s = KI_STATUS_FATAL_NO_MEMORY;
  if (!s) try {
      Out o;
      workspace(o, p, kv_gl_get_current_environment(), list);
      FILE *file = KiFileOpen(path, KI_FILE_WRITE);
      if (!file) s = KI_STATUS_FAIL;
      else {
        s = KiFileWrite(file, o.text.data(), 1, o.text.size());
        s |= KiFileClose(file);
      }
    } catch (...) {  // std::string out of memory
      s = KI_STATUS_FATAL_NO_MEMORY;
    }
  DeleteRMEValue(list);
  kv_gl_program_sources_free(p);
  return s;
}

}  // namespace

extern "C" KtStatus KvExportMaterialToRenderMonkey(KtMaterial material, const char *path) noexcept {
  if (!material || !path || !*path) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (kv_gl_program_off_thread()) return KI_STATUS_FAIL;
  const KtStatus begun = KiOGLDrvImageBegin();
  KtOpenGLMaterial *r = KiOpenGLMaterialCreate(material);
  const KtStatus s = r ? export_material(r, path) : KtStatus(KI_STATUS_FAIL);
  if (r) KiOpenGLMaterialDestroy(r);
  if (!begun) KiOGLDrvImageEnd();
  return s;
}
