// Hand-made GPU programs for the Cg and GLSL generators' tests:
// parsed-program records filled the way the material parse fills them
// (slots, lights, libraries, uniforms named "%s%d%s"), with snippets in
// either language that read and write the shading globals, and a table of
// them that covers the feature bits, light classes, packings, decal masks,
// literals and environment kinds.
#pragma once

#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "ki/memory.h"
#include "ki/opengl_programs.h"

namespace glsl_programs {

// Turns table rows into hand-filled GPU programs and runs the GLSL or Cg source writers over them.
// A Row picks feature bits and options; Fill hangs matching shaders, lights and libraries on a
// Builder's fragment record; Generate and GenerateCg call Fill, write the fragment text, copy the
// state both stages share to the vertex record and then write the vertex text. The program holds
// raw pointers into the Builder's containers, so the Builder must outlive its use. Fill does not
// clear slots left by an earlier row, so each row needs a Builder of its own.
constexpr KtBitfield kBase = 0x18023u;  // Pw, N, Co, UnitI, E: every parse sets them
constexpr KtBitfield kShadowed = 0x400000u;

// One uniform to be made. The fields after gpu_type have defaults, so {"Ka", KI_GL_TYPE_FLOAT}
// gives a non-literal uniform of kind 0 with a zeroed value.
struct Attr {
  const char *param;
  KtInt32 gpu_type;
  bool literal = false;
  KtData value{};
  KtNat32 kind = 0;
};

// The type tag has to match the value member written here, because Shader copies it to the
// uniform's data_type.
inline KtData Float(float f) {
  KtData d{};
  d.type = KI_TYPE_FLOAT, d.value.f32 = f;
  return d;
}
inline KtData Colour(float r, float g, float b) {
  KtData d{};
  d.type = KI_TYPE_COLOUR, d.value.f[0] = r, d.value.f[1] = g, d.value.f[2] = b;
  return d;
}
inline KtData Int(KtInt32 i) {
  KtData d{};
  d.type = KI_TYPE_INT32, d.value.i32 = i;
  return d;
}

// Owns every record it makes; the program's descriptions are emptied of
// them before the program is destroyed.
class Builder {
 public:
  Builder() {
    // The allocation is cast without a constructor running, so gl_program_initialise has to come
    // before any field is used, including the stage pointers that f() and v() return.
    program_ = static_cast<KtOpenGLProgram *>(KiAllocate(sizeof(KtOpenGLProgram)));
    gl_program_initialise(program_);
    program_->language = KI_GL_PROGRAM_GLSL;
  }
  // The members are destroyed after this body, so the records are still alive while the pointers
  // to them are cleared. Other fields, such as source, are left in place for
  // KvOpenGLProgramDestroy.
  ~Builder() {
    for (KtOpenGLProgramInfo *i : {program_->vertex, program_->fragment}) {
      i->colour = i->transparency = i->texture_space = i->displacement = i->reflectance = nullptr;
      i->first_mask = i->second_mask = nullptr;
      i->lights = nullptr, i->light_count = 0, i->libraries = nullptr;
    }
    KvOpenGLProgramDestroy(program_, 0);
  }
  // A copy would hold the same program_ and destroy it a second time.
  Builder(const Builder &) = delete;
  Builder &operator=(const Builder &) = delete;

  KtOpenGLProgram *program() { return program_; }
  KtOpenGLProgramInfo *f() { return program_->fragment; }
  KtOpenGLProgramInfo *v() { return program_->vertex; }

  // Makes one shader record with its uniforms and returns a pointer that stays good for the
  // builder's life. The pair of function and instance should be unique among shaders with
  // uniforms, because the uniform names are built from it.
  KtOpenGLProgramShader *Shader(const char *function, KtInt32 instance, std::vector<Attr> attrs, const char *body,
                                KtBitfield features = 0, const char *secondary = nullptr) {
    KtOpenGLProgramShader &s = shaders_.emplace_back();
    s = KtOpenGLProgramShader{};
    s.function_name = Keep(function);
    s.instance = instance;
    s.features = features;
    s.main_text = Keep(body);
    s.secondary_text = secondary ? Keep(secondary) : nullptr;
    // Sized once and never grown, so the data() pointer stored in s.uniforms below stays valid. An
    // empty list gives a count of 0.
    auto &array = attrs_.emplace_back(attrs.size());
    for (size_t i = 0; i < attrs.size(); ++i) {
      _KtOpenGLProgramAttribute &a = array[i];
      a = _KtOpenGLProgramAttribute{};
      a.parameter_name = Keep(attrs[i].param);
      // For example "PointLight", 1 and "Location" give "PointLight1Location", which keeps two
      // instances of one function apart.
      a.uniform_name = Keep(std::string(function) + std::to_string(instance) + attrs[i].param);
      a.gpu_type = attrs[i].gpu_type;
      a.flags = KI_GL_UNIFORM_GLSL | (attrs[i].literal ? KI_GL_UNIFORM_LITERAL : 0);
      a.kind = attrs[i].kind;
      a.value = attrs[i].value;
      a.data_type = a.value.type;
    }
    s.uniforms = array.data();
    s.uniform_count = KtInt32(array.size());
    return &s;
  }
  void Lights(std::vector<KtOpenGLProgramShader *> lights) {
    // The list is moved into the member before its data() is taken, since the parameter dies on
    // return. A second call replaces the first list.
    lights_ = std::move(lights);
    f()->lights = lights_.data();
    f()->light_count = KtInt32(lights_.size());
  }
  // A library of both languages with the same uniforms.
  void Library(const char *glsl, const char *cg, std::vector<Attr> attrs) {
    KtOpenGLProgramLibrary &l = libraries_.emplace_back();
    l = KtOpenGLProgramLibrary{};
    l.glsl_text = Keep(glsl);
    l.cg_text = Keep(cg);
    auto &array = attrs_.emplace_back(attrs.size());
    for (size_t i = 0; i < attrs.size(); ++i) {
      array[i] = _KtOpenGLProgramAttribute{};
      array[i].parameter_name = Keep(attrs[i].param);
      // The prefix is fixed, so "Scale" becomes "lib_0Scale", the name Fill's GLSL library text
      // reads. Two libraries with a parameter of the same name would clash.
      array[i].uniform_name = Keep(std::string("lib_0") + attrs[i].param);
      array[i].gpu_type = attrs[i].gpu_type;
    }
    l.glsl_uniforms = l.cg_uniforms = array.data();
    l.glsl_uniform_count = l.cg_uniform_count = KtInt32(array.size());
    KtOpenGLLibraryNode &n = nodes_.emplace_back();
    n.library = &l, n.next = nullptr;
    // Links the previous last node to the new one, keeping the libraries in the order they were
    // added. The first node has no predecessor and becomes the head.
    if (nodes_.size() > 1) nodes_[nodes_.size() - 2].next = &n;
    f()->libraries = &nodes_.front();
  }
  // Stores a copy and returns its writable characters, valid until the builder goes. The text must
  // not be null, which is why Shader tests secondary first.
  char *Keep(const std::string &text) { return strings_.emplace_back(text).data(); }

 private:
  KtOpenGLProgram *program_;
  // Deques, because emplace_back leaves existing elements where they are. In a growing vector the
  // records would move, and so would the characters of short strings held inside the string
  // objects, leaving the program's pointers dangling.
  std::deque<KtOpenGLProgramShader> shaders_;
  std::deque<std::vector<_KtOpenGLProgramAttribute>> attrs_;
  std::deque<std::string> strings_;
  std::deque<KtOpenGLProgramLibrary> libraries_;
  std::deque<KtOpenGLLibraryNode> nodes_;
  std::vector<KtOpenGLProgramShader *> lights_;
};

// Environment kinds: {type, distance kind}.
struct Kind {
  KtInt32 type, distance;
};
constexpr Kind kCube{1, 1}, kSphere{2, 1}, kInfinite{3, 1}, kDome{3, 0}, kHemisphere{3, 2}, kAngular{4, 1};

// Table fills this by position, so a field inserted in the middle would shift the flags after it.
// The flags do not set feature bits: a row with masks has to name the texture coordinate bits
// itself.
struct Row {
  const char *name;
  KtBitfield features;
  Kind reflection = kCube, light = kCube;
  bool pack_p = false, pack_local_n = false;
  bool lights = false, masks = false, literals = false, library = false;
};

// A GLSL snippet in Cg's spelling.
inline std::string CgSpelling(std::string text) {
  // The search resumes after the inserted text. "vec3" is replaced wherever it occurs, even inside
  // a longer word, while "fract(" needs a blank before it: "= fract(x)" becomes "= frac(x)", but
  // "(fract(x)" would stay.
  for (auto [from, to] : {std::pair<std::string, std::string>{"vec3", "float3"}, {" fract(", " frac("}})
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

// Fills the builder with the row's shaders, their snippets in the language
// (KI_GL_PROGRAM_GLSL or KI_GL_PROGRAM_CG).
inline void Fill(Builder &b, const Row &r, KtInt32 language = KI_GL_PROGRAM_GLSL) {
  KtOpenGLProgramInfo *f = b.f();
  b.program()->language = language;
  f->features = r.features;
  f->pack_p = r.pack_p, f->pack_local_n = r.pack_local_n;
  f->colour = b.Shader("PlainColour", 0, {{"Colour", KI_GL_TYPE_FLOAT3}}, "  Co = Colour;");
  // The text grows by a line per feature, so a global is read when the row asks for it and not
  // otherwise.
  std::string reflect = "  Co = Co * (Ka + Kd * max(dot(N, -UnitI), 0.0));";
  // Either bit of the mask adds a line that reads both Ambient and Diffuse; the rows that use them
  // set both bits together.
  if (r.features & 0x60000) reflect += "\n  Co = Co * (vec3(1.0, 1.0, 1.0) + Ambient + Diffuse);";
  if (r.features & 0x80000) reflect += "\n  Co += Specular * pow(max(dot(N, -UnitI), 0.0), SpecExp);";
  if (r.features & 0x1000000) reflect += "\n  Co += GlobalEnvMapSample(reflect(UnitI, N)) + EnvMapRefract(0.9);";
  if (r.features & 0x10000000) reflect += "\n  Co += GlobalEnvLightSample(N, 1.0);";
  if (r.features & 0x4) reflect += "\n  Co += 0.01 * P;";
  if (r.features & 0x8) reflect += "\n  Co += 0.01 * LocalN;";
  if (r.features & 0x10) reflect += "\n  Co *= Ci;";
  if (r.features & 0x80) reflect += "\n  Co *= Ti;";
  // Any one of the four bits 0x200, 0x400, 0x800 and 0x1000 is enough to add this line.
  if (r.features & 0x1E00) reflect += "\n  Co *= TexCoords.xyz;";
  if (r.features & 0x2000) reflect += "\n  Co += dPds;";
  if (r.features & 0x4000) reflect += "\n  Co += dPdt;";
  if (r.features & 0x100000) reflect += "\n  Co += Ng;";
  if (r.features & 0x800000) reflect += "\n  Co += EyeVec;";
  if (r.features & 0x2000000) reflect += "\n  Co += gShadowColour.rgb + gLitColour.rgb * gSCLightTypes;";
  if ((r.features & 0x4000000) && language == KI_GL_PROGRAM_GLSL) reflect += "\n  Co *= gViewport.z;";  // GLSL's only
  // Comes last so that To takes the finished colour.
  if (r.features & 0x100) reflect += "\n  To = Co;";
  std::vector<Attr> rattrs = {{"Ka", KI_GL_TYPE_FLOAT}, {"Kd", KI_GL_TYPE_FLOAT}};
  // The snippet above reads SpecExp, not Shininess, so the generated text has to supply SpecExp
  // from this uniform's kind. Types and gSCLightTypes pair up the same way.
  if (r.features & 0x80000) rattrs.push_back({"Shininess", KI_GL_TYPE_FLOAT, false, {}, 5});
  if (r.features & 0x2000000) rattrs.push_back({"Types", KI_GL_TYPE_FLOAT, false, {}, 18});
  f->reflectance = b.Shader("MatteReflectance", 0, rattrs, b.Keep(reflect));
  // Every snippet below is written in GLSL and respelt for Cg at the end.
  if (r.lights) {
    // Each point or spot snippet declares its own L, so the lights cannot share one scope in the
    // generated text.
    const char *point = "  vec3 L = normalize(Location - Pw);\n  Co += Intensity * LightColour * max(dot(N, L), 0.0);";
    const char *spot = "  vec3 L = normalize(Location - Pw);\n  float lit = ShadowTexCoords.w > 0.0 ? 1.0 : 0.5;\n"
                       "  Co += lit * Intensity * LightColour * max(dot(N, L), 0.0);";
    std::vector<Attr> la = {{"Intensity", KI_GL_TYPE_FLOAT}, {"LightColour", KI_GL_TYPE_FLOAT3}, {"Location", KI_GL_TYPE_FLOAT3}};
    // The two points and the two spots share a body and differ by instance, which separates their
    // uniforms. Only the spots carry kShadowed, matching their use of ShadowTexCoords.
    b.Lights({b.Shader("AmbientLight", 0, {}, "  Co += vec3(0.05, 0.05, 0.05);"), b.Shader("PointLight", 0, la, point),
              b.Shader("PointLight", 1, la, point), b.Shader("SpotLight", 0, la, spot, kShadowed),
              b.Shader("SpotLight", 1, la, spot, kShadowed)});
  }
  if (r.masks) {
    // With Width 0.25, an x of 1.1 has the fraction 0.1 and gives Alpha 1, while 1.5 gives 0. The
    // second mask does the same along y.
    f->first_mask = b.Shader("StripeMask", 0, {{"Width", KI_GL_TYPE_FLOAT}}, "  Alpha = fract(TexCoords.x) < Width ? 1.0 : 0.0;");
    f->second_mask = b.Shader("StripeMask", 1, {{"Width", KI_GL_TYPE_FLOAT}}, "  Alpha = fract(TexCoords.y) < Width ? 1.0 : 0.0;");
    f->transparency = b.Shader("PlainTransparency", 0, {{"Transparency", KI_GL_TYPE_FLOAT3}},
                               "  Alpha = 1.0 - Transparency.x;");
  }
  if (r.literals) {
    // The values are awkward to print: 1e-7 would vanish with six fixed decimals, and Steps holds
    // an integer cell for a float GPU type.
    f->texture_space = b.Shader("ScaledSpace", 0,
                                {{"Hidden", KI_GL_TYPE_NONE},  // no GPU type: never declared
                                 {"Scale", KI_GL_TYPE_FLOAT, true, Float(1e-7f)},
                                 {"Tint", KI_GL_TYPE_FLOAT3, true, Colour(0.5f, 0.25f, 2.0f)},
                                 {"Steps", KI_GL_TYPE_FLOAT, true, Int(3)}},
                                "  Co = Co * Tint + vec3(Scale * Steps);");
    // The helper goes in the secondary text, which the Cg respelling below does not touch, so it
    // must be valid in both languages.
    f->displacement = b.Shader("Bump", 0, {}, "  N = normalize(N + vec3(0.0, 0.0, square(0.1)));", 0,
                               "float square(float x)\n{\n  return x * x;\n}");
  }
  if (r.library) {
    // GLSL reads the library's uniform, Cg the global main assigns it to.
    b.Library("float lib_scale(float x)\n{\n  return x * lib_0Scale;\n}",
              "float lib_scale(float x)\n{\n  return x * Scale;\n}", {{"Scale", KI_GL_TYPE_FLOAT}});
    // Replaced before the respelling, so Cg gets this text too. It calls lib_scale, which is
    // defined only when the library is added.
    f->colour->main_text = "  Co = Colour * lib_scale(1.0);";
  }
  if (language != KI_GL_PROGRAM_CG) return;
  // Unused slots are null and skipped. Keep makes new strings, so the old texts remain in the
  // builder unused.
  for (KtOpenGLProgramShader *s : {f->colour, f->transparency, f->texture_space, f->displacement, f->reflectance,
                                   f->first_mask, f->second_mask})
    if (s) s->main_text = b.Keep(CgSpelling(s->main_text));
  for (KtInt32 i = 0; i < f->light_count; ++i) f->lights[i]->main_text = b.Keep(CgSpelling(f->lights[i]->main_text));
}

// Built on the first call and shared afterwards. The Cg compile test takes row 0 by index, so
// "plain" should stay first.
inline const std::vector<Row> &Table() {
  static const std::vector<Row> rows = {
      {"plain", kBase},
      {"every_global", kBase | 0x4 | 0x8 | 0x10 | 0x40 | 0x80 | 0x100 | 0x200 | 0x2000 | 0x4000 | 0x20000 | 0x40000 |
                           0x80000 | 0x100000 | 0x200000 | 0x800000 | 0x2000000 | 0x4000000,
       kCube, kCube, false, false, true, false, false, true},
      {"packed", kBase | 0x4 | 0x8 | 0x200 | 0x2000 | 0x4000, kCube, kCube, true, true},
      {"packed_p", kBase | 0x4 | 0x8 | 0x400 | 0x2000 | 0x4000, kCube, kCube, true, false},
      {"packed_local_n", kBase | 0x4 | 0x8 | 0x800 | 0x2000 | 0x4000, kCube, kCube, false, true},
      {"one_derivative", kBase | 0x2000},
      {"other_derivative", kBase | 0x4000},
      {"lights", kBase | 0x60000 | 0x80000, kCube, kCube, false, false, true},
      {"masks", kBase | 0x40 | 0x1000, kCube, kCube, false, false, false, true},
      {"literals", kBase | 0x40, kCube, kCube, false, false, false, false, true},
      {"map_cube", kBase | 0x1000000, kCube},
      {"map_sphere", kBase | 0x1000000, kSphere},
      {"map_infinite", kBase | 0x1000000, kInfinite},
      {"map_dome", kBase | 0x1000000, kDome},
      {"map_hemisphere", kBase | 0x1000000, kHemisphere},
      {"map_angular", kBase | 0x1000000, kAngular},
      {"light_cube", kBase | 0x10000000, kCube, kCube},
      {"light_sphere", kBase | 0x10000000, kCube, kSphere},
      {"light_infinite", kBase | 0x10000000, kCube, kInfinite},
      {"light_dome", kBase | 0x10000000, kCube, kDome},
      {"light_hemisphere", kBase | 0x10000000, kCube, kHemisphere},
      {"light_angular", kBase | 0x10000000, kCube, kAngular},
      {"both_spheres", kBase | 0x11000000, kSphere, kSphere, false, false, true},
      {"both_hemispheres", kBase | 0x11000000, kHemisphere, kHemisphere},
      {"dome_and_angular", kBase | 0x11000000 | 0x40 | 0x200, kDome, kAngular, false, false, true, true, true, true},
  };
  return rows;
}

// The row's texts: {vertex, fragment}, as generated; status in *status.
inline std::vector<std::string> Generate(Builder &b, const Row &r, KtStatus *status) {
  Fill(b, r);
  // Reflection pair first, then light pair: "map_dome" gives {3, 0, 1, 1}.
  const KtInt32 kinds[4] = {r.reflection.type, r.reflection.distance, r.light.type, r.light.distance};
  KtStatus s = kv_gl_glsl_fragment_source_write(b.f(), kinds);
  // Fill touches only the fragment record, so the vertex stage gets its features and packing here.
  // derived[2] is copied after the fragment write, to carry over the value it left.
  b.v()->derived[2] = b.f()->derived[2];
  b.v()->pack_p = r.pack_p, b.v()->pack_local_n = r.pack_local_n;
  b.v()->features = r.features;
  // Skipped when the fragment write fails, so *status keeps the first failure.
  if (!s) s = glsl_vertex_program_source_build(b.v(), b.f()->lights, b.f()->light_count);
  *status = s;
  // The texts are copied, so they outlive the builder; a null source becomes an empty string.
  return {b.v()->source ? b.v()->source : "", b.f()->source ? b.f()->source : ""};
}

// The row's Cg texts: {vertex, fragment}, as generated; status in *status.
inline std::vector<std::string> GenerateCg(Builder &b, const Row &r, KtStatus *status) {
  // Sets the program's language and respells the snippets, which must happen before the Cg writers
  // read them.
  Fill(b, r, KI_GL_PROGRAM_CG);
  const KtInt32 kinds[4] = {r.reflection.type, r.reflection.distance, r.light.type, r.light.distance};
  KtStatus s = kv_gl_cg_fragment_source_write(b.f(), kinds);
  // The same hand-over as in Generate: the vertex writer must see the fragment's packing, features
  // and derived[2], or the two stages could disagree.
  b.v()->derived[2] = b.f()->derived[2];
  b.v()->pack_p = r.pack_p, b.v()->pack_local_n = r.pack_local_n;
  b.v()->features = r.features;
  if (!s) s = kv_gl_cg_vertex_source_write(b.v(), b.f()->lights, b.f()->light_count);
  *status = s;
  return {b.v()->source ? b.v()->source : "", b.f()->source ? b.f()->source : ""};
}

}  // namespace glsl_programs
