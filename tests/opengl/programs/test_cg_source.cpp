// The Cg generator. No Cg compiler exists on this platform, but Cg's
// language is close to the DirectX 9 shading language, which glslang's HLSL
// front end reads: every program of the table, as generated and as
// scrambled (the module's bits, and every name not kept renamed), is
// compiled there stage by stage, its varyings matched by semantic between
// the stages; the texts' own pieces are pinned exactly; every uniform a
// text declares is a kept name and comes through the scramble; literals do
// not follow the numeric locale; running out of memory fails cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "opengl/programs/glsl_checks.h"
#include "opengl/programs/glsl_programs.h"
#include "opengl/programs/program_fixture.h"
#include "opengl/programs/source/gpu_source.h"
#include "support/allocation_failure.h"
#include "support/locale_support.h"

namespace cg_source {

using namespace glsl_programs;
using glsl_checks::Glslang;
using glsl_checks::Run;

bool Has(const std::string &text, const std::string &piece) { return text.find(piece) != std::string::npos; }
// Occurrences are counted without overlap, because the search resumes behind the piece just found.
// The piece must not be empty: an empty one is found again at the same place and the loop would
// never end.
size_t CountOf(const std::string &text, const std::string &piece) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(piece, at)) != std::string::npos; at += piece.size()) ++n;
  return n;
}

// The member order matters: Of and the scrambling test fill it by position, vertex text first.
struct Texts {
  std::string vertex, fragment;
};
// Generates the row into the caller's builder, so that afterwards b.f(), b.v() and the kept names
// describe the very program whose texts are returned. The status starts at 1, so a generator that
// left it unset would fail the check.
Texts Of(const Row &r, Builder &b) {
  KtStatus s = 1;
  const std::vector<std::string> t = GenerateCg(b, r, &s);
  EXPECT_EQ(s, 0u) << r.name;
  return {t[0], t[1]};
}

// ---- glslang's HLSL front end

// Where Cg and HLSL part. Cg's fixed-function state "glstate" does not exist
// in HLSL, and its members "matrix" and "texture" are HLSL keywords: they are
// renamed and a uniform struct of that shape stands in. Cg lets a program
// assign its global variables, HLSL makes them read-only uniforms unless
// static: every global declared without a value is made static (after the
// scrambler's "#define"s are undone, so that its types show). Both entries
// are called "kv_entry".
const char kPrelude[] =
    "#define matrix kv_matrix\n#define texture kv_texture\n"
    "#define mainVertexShader kv_entry\n#define mainFragmentShader kv_entry\n"
    "struct KvInvTrans { float4x4 modelview[1]; };\n"
    "struct KvMatrices { float4x4 mvp; float4x4 modelview[1]; KvInvTrans invtrans; float4x4 kv_texture[1]; };\n"
    "struct KvState { KvMatrices kv_matrix; };\n"
    "uniform KvState glstate;\n";

// The text with its "#define" lines applied to its identifiers.
std::string Undefined(const std::string &text) {
  // Definitions are collected over the whole text before anything is replaced, and a name defined
  // twice takes its last value.
  std::map<std::string, std::string> defines;
  std::string body;
  // A last line without a newline still counts: its end is taken as the size of the text, and the
  // step past it ends the loop.
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    static const std::regex kDefine(R"(^#define\s+(\w+)\s+(.*)$)");
    std::smatch m;
    // A define line is dropped from the body and any other line goes in with a newline. So
    // "#define q float3" followed by "q Pw;" gives the body "q Pw;" and in the end "float3 Pw;".
    if (std::regex_match(line, m, kDefine)) defines[m[1]] = m[2];
    else body += line + "\n";
    at = end + 1;
  }
  // The match is greedy and takes an identifier to its last character, so a defined name that
  // merely begins a longer one is not replaced.
  static const std::regex kWord(R"([A-Za-z_]\w*)");
  std::string out;
  size_t last = 0;
  // One pass only: a replacement is not searched again, so a define whose value is itself a
  // defined name is expanded by a single step. Text between replacements, unknown identifiers
  // included, is copied over unchanged with the next replacement or by the final return.
  for (std::sregex_iterator i(body.begin(), body.end(), kWord), end; i != end; ++i) {
    const auto found = defines.find(i->str());
    if (found == defines.end()) continue;
    out += body.substr(last, size_t(i->position()) - last) + found->second;
    last = size_t(i->position() + i->length());
  }
  return out + body.substr(last);
}

// Cuts the text behind every semicolon and closing brace and passes the pieces on in order,
// changing only global declarations. The defines must be undone first, as the pattern knows a
// declaration by its type's real name.
std::string AsHlsl(const std::string &cg) {
  const std::string text = Undefined(cg);
  // Statements at brace depth 0 of the form "type name;".
  static const std::regex kGlobal(R"((float[1-4x]*|sampler\w+)\s+\w+\s*;$)");
  std::string hlsl = kPrelude;
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // The depth is updated before the piece is judged, so a semicolon inside a function body is
    // seen at depth 1 or more and its local declaration stays as it is. Characters in comments
    // count like any others.
    depth += c == '{' ? 1 : c == '}' ? -1 : 0;
    if (c != ';' && c != '}') continue;
    std::string statement = text.substr(start, i + 1 - start);
    std::smatch m;
    // The insertion goes to where the type starts, not to the start of the piece, which may hold a
    // comment: "// Global vars declaration" and "float3  Pw;" on the next line become the same
    // comment followed by "static float3  Pw;". A declaration with a value does not match, as the
    // name must be followed by the semicolon.
    if (depth == 0 && c == ';' && std::regex_search(statement, m, kGlobal)) statement.insert(size_t(m.position(0)), "static ");
    hlsl += statement;
    start = i + 1;
  }
  return hlsl + text.substr(start);
}

// A text compiled by glslang's HLSL front end (each stage alone: glslang
// would match the stages' interfaces by name and location, where Cg
// matches them by semantic, which Varyings checks).
void HoldToGlslang(const std::string &name, const std::string &text, bool vertex) {
  // glslang takes the stage from the file's extension. The name becomes part of both the path and
  // the command line, so it has to be one plain word.
  const std::string path = testing::TempDir() + "cg_" + name + (vertex ? ".vert" : ".frag");
  const std::string hlsl = AsHlsl(text);
  // The stream is a temporary, closed at the end of this statement, so the whole text is on disk
  // before the compiler is run.
  std::ofstream(path) << hlsl;
  int rc = 0;
  // Here -D selects HLSL input, -V asks for SPIR-V, which is thrown away, and -e names the entry
  // that the prelude's macros give to both stages.
  const std::string out = Run(Glslang() + " -D -V -o /dev/null -e kv_entry " + path, &rc);
  EXPECT_EQ(rc, 0) << name << "\n" << out << "\n---\n" << hlsl;
  // Among its warnings, a matrix and vector of sizes Cg's mul does not take.
  EXPECT_EQ(out.find("WARNING"), std::string::npos) << name << "\n" << out;
  // Reached after a failed check too, since the checks above do not return; the failure message
  // already carries the HLSL text.
  std::remove(path.c_str());
}

// Each fragment text, and each vertex text once (many rows share one).
void HoldToGlslang(const std::string &name, const Texts &t, std::set<std::string> *vertices) {
  // The set belongs to the calling test and spans its rows. A vertex text shared by several rows
  // is compiled, and reported if it fails, under the name of the first of them only.
  if (vertices->insert(t.vertex).second) HoldToGlslang(name, t.vertex, true);
  HoldToGlslang(name, t.fragment, false);
}

// The varyings of a text by semantic: {type, name}; the vertex text's
// outputs or the fragment text's inputs.
std::map<std::string, std::string> Varyings(const std::string &text, bool vertex) {
  // Only numbered TEXCOORD and COLOR semantics match, which leaves out the vertex stage's POSITION
  // output and the fragment stage's COLOR result. The comma is consumed but not the newline behind
  // it, because the next match has to start with that newline.
  static const std::regex kVertex(R"(\n +out (float[34]) +(\w+)  :  ((TEXCOORD|COLOR)\d+),)");
  static const std::regex kFragment(R"(\n +(float[34]) +(\w+)  :  ((TEXCOORD|COLOR)\d+),)");
  std::map<std::string, std::string> found;
  // The search stops at the first uniform of the vertex text or at the colour output of the
  // fragment text, so nothing in the bodies can be taken for a varying. If the marker is absent
  // the whole text is searched.
  const std::string head = text.substr(0, text.find(vertex ? "uniform" : "out float4      Colour"));
  // Type and name are joined again with one space, so column alignment does not count: "out float4
  // globals_N  :  TEXCOORD1," and "float4      globals_N  :  TEXCOORD1," both store "float4
  // globals_N" under TEXCOORD1.
  for (std::sregex_iterator i(head.begin(), head.end(), vertex ? kVertex : kFragment), end; i != end; ++i)
    found[(*i)[3]] = (*i)[1].str() + " " + (*i)[2].str();
  return found;
}

// The names each text declares as uniform parameters.
std::vector<std::string> Uniforms(const std::string &text) {
  static const std::regex kUniform(R"(uniform (float[1-4x]*|sampler\w+) +(\w+))");
  std::vector<std::string> names;
  for (std::sregex_iterator i(text.begin(), text.end(), kUniform), end; i != end; ++i) names.push_back((*i)[2]);
  return names;
}

// Takes over the array: the names are copied into strings and the array is then released together
// with its count. The status check does not return, so callers start with null and 0, which gives
// an empty list if the call fails without setting them.
std::vector<std::string> KeptNames(KtStatus s, char **kept, KtInt32 count) {
  EXPECT_EQ(s, 0u);
  std::vector<std::string> names(kept, kept + count);
  gl_free_symbol_array(kept, count);
  return names;
}
// The vertex names are built from the lights of the fragment program, so the builder must have
// been filled before this is called.
std::vector<std::string> VertexKept(Builder &b) {
  char **kept = nullptr;
  KtInt32 count = 0;
  const KtStatus s = build_vertex_symbol_array(b.f()->lights, b.f()->light_count, &kept, &count);
  return KeptNames(s, kept, count);
}
std::vector<std::string> FragmentKept(Builder &b) {
  char **kept = nullptr;
  KtInt32 count = 0;
  const KtStatus s = build_fragment_symbol_array(b.f(), &kept, &count);
  return KeptNames(s, kept, count);
}

// A text scrambled on its own with its kept names, the module's bits and
// bit 0x2, which renames every name not kept.
std::string Scrambled(const std::string &text, const std::vector<std::string> &kept) {
  // These pointers refer to the strings in kept, which must stay alive and unchanged until the
  // scrambler has returned.
  std::vector<const char *> names;
  for (const std::string &n : kept) names.push_back(n.c_str());
  char *out = nullptr;
  // The options are the module's 0x3C with 0x2 added, which makes 0x3E.
  EXPECT_EQ(kv_gl_obfuscate_program(text.c_str(), KV_GL_LANGUAGE_CG, 0x3E, names.data(), KtNat32(names.size()), &out), 0u);
  // If no text comes back the result is empty, and the callers' searches in it fail instead of
  // reading a null pointer. The buffer is copied before it is freed.
  std::string result = out ? out : "";
  std::free(out);
  return result;
}

// A missing compiler fails this test rather than skipping it. Each row gets a builder of its own,
// while the set of vertex texts is shared by all rows.
TEST(CgSource, EveryProgramOfTheTableIsAcceptedByGlslangsHlslFrontEnd) {
  ASSERT_FALSE(Glslang().empty()) << "glslangValidator not found (glslang-tools)";
  std::set<std::string> vertices;
  for (const Row &r : Table()) {
    SCOPED_TRACE(r.name);
    Builder b;
    const Texts t = Of(r, b);
    HoldToGlslang(r.name, t, &vertices);
    // What the vertex text writes is what the fragment text reads, by semantic.
    const auto out = Varyings(t.vertex, true), in = Varyings(t.fragment, false);
    // Comparing the maps holds semantic, type and name together, in both directions: an output
    // nobody reads fails just like an input nobody writes.
    EXPECT_EQ(out, in);
    // Guards the comparison above, which would also hold for two empty maps if the patterns no
    // longer fitted the layout of the texts.
    EXPECT_EQ(out.count("TEXCOORD0"), 1u);
  }
}

TEST(CgSource, EveryProgramOfTheTableScrambledIsAcceptedByGlslangsHlslFrontEnd) {
  ASSERT_FALSE(Glslang().empty()) << "glslangValidator not found (glslang-tools)";
  std::set<std::string> vertices;
  for (const Row &r : Table()) {
    SCOPED_TRACE(r.name);
    Builder b;
    const Texts t = Of(r, b);
    // The kept names are read from the same builder after generation, because they depend on the
    // lights and shaders of this row.
    const Texts scrambled{Scrambled(t.vertex, VertexKept(b)), Scrambled(t.fragment, FragmentKept(b))};
    // These three checks show that the scramble took place: without them an unchanged text would
    // compile just as well and the test would prove nothing. PlainColour is a function's name and
    // not a kept one, so its calls must be gone.
    EXPECT_NE(scrambled.fragment, t.fragment);
    EXPECT_NE(scrambled.fragment.find("#define "), std::string::npos);
    EXPECT_FALSE(Has(scrambled.fragment, "PlainColour("));
    for (auto [text, original] : {std::pair{&scrambled.vertex, &t.vertex}, std::pair{&scrambled.fragment, &t.fragment}})
      for (const std::string &u : Uniforms(*original)) EXPECT_TRUE(Has(*text, u)) << u;
    HoldToGlslang(std::string(r.name) + "_scrambled", scrambled, &vertices);
  }
}

TEST(CgSource, EveryUniformOfEitherTextIsAKeptName) {
  for (const Row &r : Table()) {
    SCOPED_TRACE(r.name);
    Builder b;
    const Texts t = Of(r, b);
    const std::vector<std::string> vk = VertexKept(b), fk = FragmentKept(b);
    for (auto [text, kept] : {std::pair{&t.vertex, &vk}, std::pair{&t.fragment, &fk}})
      for (const std::string &u : Uniforms(*text))
        EXPECT_NE(std::find(kept->begin(), kept->end(), u), kept->end()) << u;
    // Counted from the end because the shadow matrices of the lights stand at the front and vary
    // in number. The entry name and the thirteen names behind it, eyePosition being the last, keep
    // their distance from the end.
    EXPECT_EQ(vk[vk.size() - 14], "mainVertexShader");
    EXPECT_EQ(fk.front(), "mainFragmentShader");
    EXPECT_EQ(vk.back(), "eyePosition");
  }
}

// ---- the texts' own pieces

TEST(CgSourceText, TheAlwaysPresentNeedsPassPositionAndNormalOnTheFirstTwoSets) {
  Builder b;
  const Texts t = Of(Table()[0], b);
  // The mask 0x4008000 consists of the two bits 0x4000000 and 0x8000, so derived[0] may hold no
  // other feature of the row.
  EXPECT_EQ(b.f()->derived[0], Table()[0].features & 0x4008000u);
  // Found at 0 means that the text starts with this block: nothing stands before the globals, and
  // no further global follows gGammaParams.
  EXPECT_EQ(t.fragment.find("// Global vars declaration\nfloat3  Pw;\nfloat3  N;\nfloat3  Co;\nfloat3  E;\nfloat3  UnitI;\n"
                            "float   ShadowsOn;\nfloat4  gGammaParams;\n\n"),
            0u);
  EXPECT_TRUE(Has(t.fragment, "void mainFragmentShader(\n                 float4      globals_Pw  :  TEXCOORD0,\n"
                              "                 float4      globals_N  :  TEXCOORD1,\n"
                              "\n             out float4      Colour : COLOR,\n\n"
                              "         uniform float3  PlainColour0Colour,\n"
                              "         uniform float   MatteReflectance0Kd,\n"));
  EXPECT_TRUE(Has(t.fragment, "\n         uniform float4x4  fMirrorTransform,\n\n         uniform float3  eyePosition)\n{\n"
                              "  // Initialise global vars\n  Pw = globals_Pw.xyz;\n"));
  EXPECT_TRUE(Has(t.fragment, "float4 EyeP = mul(fMirrorTransform, float4(eyePosition, 1.0));\n  E = EyeP.xyz;\n"));
  EXPECT_TRUE(Has(t.fragment, "  if (gGammaParams.x > 0.5)\n    Co = pow(Co, gGammaParams.z);\n\n  Colour.rgb = Co;\n"
                              "  Colour.a   = 1.0;\n}\n"));
  EXPECT_TRUE(Has(t.vertex, "void mainVertexShader(\n                float4  iPosition  :  POSITION,\n"));
  EXPECT_TRUE(Has(t.vertex, "                float3  iColour  :  COLOR0,\n                float3  iFilter  :  COLOR1,\n\n"
                            "            out float4  oPosition  :  POSITION,\n\n"
                            "            out float4  globals_Pw  :  TEXCOORD0,\n"
                            "            out float4  globals_N  :  TEXCOORD1,\n\n"));
  // Positions go through the model-view matrix and normals through its inverse transpose, each
  // followed by the matching mirror matrix. The shadow position gets a w of 1.0 of its own instead
  // of taking over globals_Pw.w, which carries a component of P when varyings are packed.
  EXPECT_TRUE(Has(t.vertex, "\n         uniform float3  NoLocalTrans,\n         uniform float3  eyePosition)\n{\n\n"
                            "  // Main Function Body\n  oPosition = mul(glstate.matrix.mvp, iPosition);\n\n"
                            "  float4x4 wmat = mul(InvViewMatrix, glstate.matrix.modelview[0]);\n"
                            "  wmat = mul(MirrorTransform, wmat);\n  globals_Pw = mul( wmat, iPosition);\n"
                            "  wmat = mul(ViewMatrix, glstate.matrix.invtrans.modelview[0]);\n"
                            "  wmat = mul(TransposeMirrorTransform, wmat);\n"
                            "  globals_N = float4(mul((float3x3)wmat, iNormal), 1.0);\n"
                            "  float4  shadow_Pw = float4(globals_Pw.xyz, 1.0);\n}\n"));
}

TEST(CgSourceText, EveryFeatureBitDerivesItsWordsAndTheFilterColourHasAnInput) {
  Builder b;
  const Row &r = Table()[1];
  const Texts t = Of(r, b);
  EXPECT_EQ(b.f()->derived[1], r.features & 0x5B9FFFFFu);
  EXPECT_EQ(b.f()->derived[2], r.features & 0x11207E9Fu);
  // Both stages must arrive at the same word from the row's features, although each has a copy of
  // its own.
  EXPECT_EQ(b.v()->derived[2], b.f()->derived[2]);
  EXPECT_TRUE(Has(t.vertex, "            out float3  globals_Ti  :  COLOR1,\n"));
  EXPECT_TRUE(Has(t.vertex, "  globals_Radiosity = iRadiosity;\n  globals_Ci = iColour;\n  globals_Ti = iFilter;\n"));
  EXPECT_TRUE(Has(t.vertex, "  globals_LocalN.xyz = mul((float3x3)normalInverse, iNormal);\n"));
  EXPECT_TRUE(Has(t.fragment, "                 float3      globals_Radiosity  :  TEXCOORD7,\n"));
  EXPECT_TRUE(Has(t.fragment, "                 float3      globals_Ti  :  COLOR1,\n"));
  EXPECT_TRUE(Has(t.fragment, "float4 EyeV =  mul(fMirrorTransform, float4(eyeVector,1.0));\n"));
  EXPECT_TRUE(Has(t.fragment, "  Colour.a   = Alpha;\n"));
  EXPECT_FALSE(Has(t.fragment, "gViewport"));
}

TEST(CgSourceText, PackedPositionAndNormalTravelInSpareComponents) {
  Builder b;
  const Texts t = Of(Table()[2], b);
  // The two spaces and the colon behind the name keep globals_Pw from matching, which is still a
  // varying here.
  EXPECT_FALSE(Has(t.vertex, "out float4  globals_P  :"));
  EXPECT_FALSE(Has(t.fragment, "globals_P  :"));
  EXPECT_FALSE(Has(t.fragment, "globals_LocalN  :"));
  // Six floats travel in components that the other sets leave free, so P and LocalN need no sets
  // of their own. The fragment text must gather them in the order in which the vertex text
  // scatters them: P from Pw.w, N.w and TexCoords.z, LocalN from TexCoords.w, dPds.w and dPdt.w.
  EXPECT_TRUE(Has(t.fragment, "  P = float3(globals_Pw.w, globals_N.w, globals_TexCoords.z);\n"));
  EXPECT_TRUE(Has(t.fragment, "  LocalN = float3(globals_TexCoords.w, globals_dPds.w, globals_dPdt.w);\n"));
  // The vertex text keeps both as local variables under their varying names, so the statements
  // that assign them need not differ; they are spread over the spare components afterwards.
  EXPECT_TRUE(Has(t.vertex, "  float3 globals_P = float3(0.0, 0.0, 0.0);\n\n  float3 globals_LocalN = float3(0.0, 0.0, 0.0);\n\n"));
  EXPECT_TRUE(Has(t.vertex, "\n  globals_Pw.w = globals_P.x;\n  globals_N.w = globals_P.y;\n  globals_TexCoords.z = globals_P.z;\n\n"));
  EXPECT_TRUE(Has(t.vertex, "\n  globals_TexCoords.w = globals_LocalN.x;\n  globals_dPds.w = globals_LocalN.y;\n"
                            "  globals_dPdt.w = globals_LocalN.z;\n\n}\n"));
}

TEST(CgSourceText, LightsShaderFunctionsCallsAndShadowCoordinatesAfterTheOtherSets) {
  Builder b;
  const Texts t = Of(Table()[7], b);
  EXPECT_TRUE(Has(t.fragment, "\nvoid AmbientLight( void )\n{\n  Co += float3(0.05, 0.05, 0.05);\n}\n\n"));
  EXPECT_TRUE(Has(t.fragment, "\n  AmbientLight( );\n"));
  EXPECT_TRUE(Has(t.fragment, "\nvoid SpotLight(\n  in float4  ShadowTexCoords,\n  in float3  Location,\n"
                              "  in float3  LightColour,\n  in float   Intensity)\n{\n"));
  EXPECT_TRUE(Has(t.fragment, "\n  SpotLight(\n    SpotLight1ShadowTexCoords,\n    SpotLight1Location,\n"
                              "    SpotLight1LightColour,\n    SpotLight1Intensity);\n"));
  // The lights in slots 0 and 1 are both spot lights: the function is written once, and each slot
  // calls it with its own uniforms.
  EXPECT_EQ(CountOf(t.fragment, "\nvoid SpotLight("), 1u);
  EXPECT_EQ(CountOf(t.fragment, "\nvoid PointLight("), 1u);
  EXPECT_TRUE(Has(t.fragment, "         uniform float   PointLight1Intensity,\n"));
  EXPECT_TRUE(Has(t.fragment, "\n  SpecExp = MatteReflectance0Shininess;\n"));
  // Pw and N take sets 0 and 1; the two shadowed lights follow in slot order.
  EXPECT_TRUE(Has(t.fragment, "                float4  SpotLight0ShadowTexCoords  :  TEXCOORD2,\n"
                              "                float4  SpotLight1ShadowTexCoords  :  TEXCOORD3,\n"));
  EXPECT_TRUE(Has(t.vertex, "            out float4   SpotLight0ShadowTexCoords  :  TEXCOORD2,\n"
                            "            out float4   SpotLight1ShadowTexCoords  :  TEXCOORD3,\n\n"
                            "        uniform float4x4 SpotLight0ShadowMatrix,\n"
                            "        uniform float4x4 SpotLight1ShadowMatrix,\n"));
  EXPECT_TRUE(Has(t.vertex, "  SpotLight1ShadowTexCoords = mul(SpotLight1ShadowMatrix, shadow_Pw);\n"));
  const std::vector<std::string> vk = VertexKept(b);
  // The shadow matrices lead the kept names in slot order.
  EXPECT_EQ(vk.front(), "SpotLight0ShadowMatrix");
  EXPECT_EQ(vk[1], "SpotLight1ShadowMatrix");
}

TEST(CgSourceText, AllLiteralAttributesBecomeConstantsInTheC_Locale) {
  Builder b;
  const Texts t = Of(Table()[9], b);
  // Literal values are written into the function as constants, so the function and its call take
  // no arguments. The value 1e-07 pins the exponent form.
  EXPECT_TRUE(Has(t.fragment, "\nvoid ScaledSpace(\n void )\n{\n\n   const float   Steps = 3.0;\n"
                              "   const float3  Tint = float3(0.5, 0.25, 2.0);\n   const float   Scale = 1e-07;\n"
                              "  Co = Co * Tint"))
      << t.fragment;
  EXPECT_TRUE(Has(t.fragment, "\n  ScaledSpace(\n);\n"));
  EXPECT_FALSE(Has(t.fragment, "ScaledSpace0Scale"));
  EXPECT_FALSE(Has(t.fragment, "Hidden"));
  EXPECT_TRUE(Has(t.fragment, "float square(float x)\n{\n  return x * x;\n}\n\nvoid Bump( void )\n"));
  // Literal uniforms stay kept names, from the last to the first.
  const std::vector<std::string> fk = FragmentKept(b);
  // The iterator is checked before at[1] and at[2] are read. The order checked is Steps, Tint,
  // Scale.
  const auto at = std::find(fk.begin(), fk.end(), "ScaledSpace0Steps");
  ASSERT_NE(at, fk.end());
  EXPECT_EQ(at[1], "ScaledSpace0Tint");
  EXPECT_EQ(at[2], "ScaledSpace0Scale");
  // With a decimal comma, 0.5 would be written as 0,5 and float3(0.5, 0.25, 2.0) would turn into
  // six arguments. The text is generated again from a fresh builder while that locale is active
  // and must equal the first one.
  velum_test::CommaLocale comma;
  if (!comma.active()) GTEST_SKIP() << "no locale with a decimal comma";
  Builder again;
  EXPECT_EQ(Of(Table()[9], again).fragment, t.fragment);
}

TEST(CgSourceText, DecalMasksComeFirstAndScaleTheAlpha) {
  Builder b;
  const Texts t = Of(Table()[8], b);
  // The marker must be present: without it substr would be given npos and throw.
  const std::string main = t.fragment.substr(t.fragment.find("  // Main Function Body\n"));
  // Alpha is used for one mask after another, so it is saved first and reset to 1.0 between masks.
  // If the first StripeMask leaves 0.5, the transparency 0.8 and the second StripeMask 0.5, then
  // tmpAlpha is 0.5, DecalAlpha becomes 0.8 and then 0.4, and the final Alpha is 0.2. The discards
  // come before PlainColour.
  EXPECT_EQ(main.find("  // Main Function Body\n\n  StripeMask(\n    StripeMask0Width);\n"
                      "\n  if (Alpha == 0.0)\n    discard;\n\n  float tmpAlpha = Alpha;\n\n  float DecalAlpha = 1.0;\n"
                      "\n  PlainTransparency(\n    PlainTransparency0Transparency);\n\n  DecalAlpha = Alpha;\n  Alpha = 1.0;\n"
                      "\n  StripeMask(\n    StripeMask1Width);\n\n  DecalAlpha *= Alpha;\n"
                      "\n  if (DecalAlpha == 0.0)\n    discard;\n\n  Alpha = tmpAlpha * DecalAlpha;\n\n  PlainColour("),
            0u)
      << main;
  EXPECT_EQ(CountOf(t.fragment, "\nvoid StripeMask("), 1u);
}

TEST(CgSourceText, EnvironmentLookupsByMapKind) {
  struct Case {
    size_t row;
    std::vector<std::string> pieces;
  };
  // Each case pairs a row of the table with pieces its fragment text must contain, so the indices
  // follow the table's order. In row 12 the longitude becomes a coordinate: an angle of 0 gives
  // 1.0 - 3.1415927 * 0.1591549, about 0.5, and the angles from minus pi to pi run from 1 down to
  // 0.
  const Case cases[] = {
      {10, {"samplerCUBE  gEnvMap;\n", "  float3 d = mul(SampleDir, float3x3(gEnvOrien));\n", "texCUBE(gEnvMap, d)",
            "\n         uniform samplerCUBE  EnvironmentMap,\n", "  gEnvMap = EnvironmentMap;\n"}},
      {11, {"sampler2D  gEnvMap;\n", "float4x4  gViewMatrix;\n", "mul(d, float3x3(gViewMatrix))",
            "  return -refract(UnitI, N, eta);", "  gViewMatrix = ViewMatrix;\n"}},
      {12, {"tex2D(gEnvMap, float2(1.0 - (atan2(d.y, d.x) + 3.1415927) * 0.1591549"}},
      {13, {"float3  gEnvCentre;\nfloat   gEnvR;\n", "mul(Pw - gEnvCentre, float3x3(gEnvOrien))",
            "float4 EnvC = mul(fMirrorTransform, float4(EnvironmentCentre, 1.0));\n  gEnvCentre = EnvC.xyz;\n"}},
      {14, {"float   gEnvHorizonPos;\n", "float3 GlobalEnvMapFixedHemisphereUtil(float3 SampleDir)",
            "\n         uniform float   EnvironmentHorizonPos,\n"}},
      {15, {"rsqrt(", "tex2D(gEnvMap, float2(0.5, 0.5) - d.yz * r)", "  return refract(UnitI, N, eta);"}},
      {17, {"float3 GlobalEnvLightSample(float3 SampleDir, float UpperHemiOnly)", "mul(d, float3x3(gViewMatrix))",
            "  if (UpperHemiOnly > 0.5 && d.z < 0.0)\n    return float3(0.0, 0.0, 0.0);\n", "  gEnvLight = EnvironmentLightEnv;\n"}},
      {21, {"sampler2D  gEnvLight;\n", "float4x4  gEnvLightOrien;\n", "tex2D(gEnvLight, float2(0.5, 0.5) - d.yz * r)"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(Table()[c.row].name);
    Builder b;
    const Texts t = Of(Table()[c.row], b);
    for (const std::string &piece : c.pieces) EXPECT_TRUE(Has(t.fragment, piece)) << piece;
    // These are GLSL spellings, which Cg does not know.
    EXPECT_FALSE(Has(t.fragment, "texture2D"));
    EXPECT_FALSE(Has(t.fragment, "vec3"));
  }
  Builder b;
  const Texts t = Of(Table()[22], b);  // two sphere maps: one view matrix
  EXPECT_EQ(CountOf(t.fragment, "float4x4  gViewMatrix;"), 1u);
  // The leading space matters: it keeps gViewMatrix and InvViewMatrix out of the count.
  EXPECT_EQ(CountOf(t.fragment, " ViewMatrix,\n"), 1u);
}

TEST(CgSourceText, ATextureCoordinateSetOfOneHundredIsRefused) {
  Builder b;
  Fill(b, Table()[0], KI_GL_PROGRAM_CG);
  std::vector<KtOpenGLProgramShader *> lights;
  // Pw and N take sets 0 and 1, so light i gets set 2 + i: light 97 takes 99, the last with two
  // digits, and light 98 would need 100.
  for (KtInt32 i = 0; i < 99; ++i) lights.push_back(b.Shader("SpotLight", i, {}, "  Co += ShadowTexCoords.xyz;", kShadowed));
  b.Lights(lights);
  const KtInt32 kinds[4] = {1, 1, 1, 1};
  EXPECT_EQ(kv_gl_cg_fragment_source_write(b.f(), kinds), KtStatus(KI_STATUS_FAIL));
  // The text written up to the refusal is still there after the failure, which shows where the
  // writer stopped.
  const std::string fragment = b.f()->source;
  EXPECT_TRUE(Has(fragment, "SpotLight97ShadowTexCoords  :  TEXCOORD99,\n"));
  EXPECT_FALSE(Has(fragment, "TEXCOORD100"));
}

// ---- the build

TEST(CgSourceBuild, OptionsZeroLeaveTheTextsAsGenerated) {
  Builder b, c;
  const Texts t = Of(Table()[24], b);
  Fill(c, Table()[24], KI_GL_PROGRAM_CG);  // no module: no option bits, no environments (cube texts)
  ASSERT_EQ(gl_program_source_build(c.program()), 0u);
  // The vertex text does not depend on the kind of environment map, so it can be compared whole
  // even though the fragment texts of this row differ.
  EXPECT_EQ(std::string(c.v()->source), t.vertex);
  // Only the look-up and map declarations differ from the dome and angular kinds of the table.
  EXPECT_TRUE(Has(c.f()->source, "void mainFragmentShader("));
  EXPECT_TRUE(Has(c.f()->source, "texCUBE(gEnvMap, d)"));
  // This row's fragment text can be compared whole as well, unlike that of the row above.
  Builder d, e;
  const Texts plain = Of(Table()[7], d);
  Fill(e, Table()[7], KI_GL_PROGRAM_CG);
  ASSERT_EQ(gl_program_source_build(e.program()), 0u);
  EXPECT_EQ(std::string(e.v()->source), plain.vertex);
  EXPECT_EQ(std::string(e.f()->source), plain.fragment);
}

TEST(CgSourceBuild, ATextThatCannotGrowFailsWithNoMemoryAndLeaksNothing) {
  // The body runs once for each allocation point, with a fresh builder every time so that no run
  // sees what a failed one left behind.
  const size_t points = velum_test::ForEachAllocationFailure([](velum_test::AllocationSweepRun &run) {
    Builder b;
    Fill(b, Table()[24], KI_GL_PROGRAM_CG);
    // Only the build is armed; filling the builder stays outside, so its allocations are neither
    // refused nor counted as points of the build.
    const KtStatus s = run.Armed([&] { return gl_program_source_build(b.program()); });
    if (run.refused()) EXPECT_EQ(s, KtStatus(KI_REASON_NO_MEMORY));
    else EXPECT_EQ(s, 0u);
  });
  EXPECT_GE(points, 2u);  // one buffer per text at least
}

// The module's bits (0x3C) scramble each text on its own; what the compile
// and passes look up by name comes through.
class CgSourceInModule : public program_tests::GLProgramTest {};

TEST_F(CgSourceInModule, TheModulesBitsScrambleEachTextAndKeepItsUniforms) {
  Builder b, plain;
  Fill(b, Table()[7], KI_GL_PROGRAM_CG);
  ASSERT_EQ(gl_program_source_build(b.program()), 0u);
  // The built texts are copied out of the builder, and the same row is generated by a second
  // builder without scrambling to compare against.
  const Texts t{b.v()->source, b.f()->source}, generated = Of(Table()[7], plain);
  for (auto [text, original] : {std::pair{&t.vertex, &generated.vertex}, std::pair{&t.fragment, &generated.fragment}}) {
    EXPECT_NE(*text, *original);
    EXPECT_TRUE(Has(*text, "#define "));
    for (const std::string &u : Uniforms(*original)) EXPECT_TRUE(Has(*text, u)) << u;
  }
  // The entry names must come through as well, since the prelude's macros, like any lookup by
  // name, find the entries by them.
  EXPECT_TRUE(Has(t.vertex, "mainVertexShader"));
  EXPECT_TRUE(Has(t.fragment, "mainFragmentShader"));
  std::set<std::string> vertices;
  HoldToGlslang("module_lights", t, &vertices);
}

TEST_F(CgSourceInModule, ATextThatCannotGrowOrBeReplacedFailsWithNoMemoryAndLeaksNothing) {
  size_t refused = 0;
  velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
    Builder b;
    Fill(b, Table()[24], KI_GL_PROGRAM_CG);
    const KtStatus s = run.Armed([&] { return gl_program_source_build(b.program()); });
    // A run in which nothing was refused must succeed and is not counted, so the total below
    // covers real refusals only.
    if (!run.refused()) {
      EXPECT_EQ(s, 0u);
      return;
    }
    ++refused;
    EXPECT_EQ(s, KtStatus(KI_REASON_NO_MEMORY));
  });
  // Two texts with two allocations each, the buffer and the scrambled copy, make four.
  EXPECT_GE(refused, 4u);  // each text's buffer and each scrambled copy
}

}  // namespace cg_source
