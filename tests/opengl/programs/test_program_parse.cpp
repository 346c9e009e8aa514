// The material parse into GPU program descriptions, on the shipped
// "plain" colour and transparency and the "matte" and "metal"
// reflectances with their GLSL texts: slots, function names, instance
// numbers, uniform names, GPU types, flags and values as whole cells,
// and the fragment feature word (the shaders' flag words 7 as their
// sources set them, 0x10023 and 0x8000). Emulations, bad input and the
// validity test with its rebuild in place.
#include <cmath>
#include <cstring>
#include <string>

#include "ki/control.h"
#include "ki/opengl_ids.h"
#include "ki/image.h"
#include "ki/shader_globals.h"
#include "opengl/programs/program_fixture.h"

namespace program_tests {
namespace {

struct Uniform {
  const char *name;
  KtInt32 gpu_type;
  KtNat32 flags, kind, data_type;
};

void ExpectUniforms(const KtOpenGLProgramShader *s, std::initializer_list<Uniform> want) {
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(size_t(s->uniform_count), want.size()) << s->function_name;
  size_t i = 0;
  for (const Uniform &u : want) {
    const _KtOpenGLProgramAttribute &a = s->uniforms[i++];
    EXPECT_STREQ(a.uniform_name, u.name);
    EXPECT_EQ(a.gpu_type, u.gpu_type) << u.name;
    EXPECT_EQ(a.flags, u.flags) << u.name;
    EXPECT_EQ(a.kind, u.kind) << u.name;
    EXPECT_EQ(a.data_type, u.data_type) << u.name;
    EXPECT_EQ(a.value.type, u.data_type) << u.name;
  }
}

// Flag words 7 set by the shipped shaders' load and uniforms entries:
// plain colour 0x20, plain transparency 0x40, matte 0x60020, metal 0xA0020.
constexpr KtBitfield kPlainColour = 0x20, kPlainTransparency = 0x40, kMatte = 0x60020, kMetal = 0xA0020;
constexpr KtBitfield kAlways = 0x10023 | 0x8000;

TEST_F(GLProgramTest, ShippedShadersParseIntoTheirSlotsUniformsAndFeatures) {
  KtShader colour = Shader(KI_SHADER_CLASS_COLOUR, "plain");
  const KtData c = kv_cell_triple(KI_TYPE_COLOUR, 0.25f, 0.5f, 0.75f);
  ASSERT_EQ(KiShaderSetArg(colour, "colour", &c), 0u);
  KtShader matte = Shader(KI_SHADER_CLASS_REFLECTANCE, "matte");
  const KtData ambient = kv_cell_float(0.125f), diffuse = kv_cell_float(0.625f);
  ASSERT_EQ(KiShaderSetArg(matte, "ambient factor", &ambient), 0u);
  ASSERT_EQ(KiShaderSetArg(matte, "diffuse factor", &diffuse), 0u);
  KtOpenGLProgram *p = Program();
  ASSERT_EQ(KvOpenGLProgramParseMaterial(Material({colour, matte}), nullptr, nullptr, nullptr, p), 0u);
  const KtOpenGLProgramInfo *f = p->fragment;
  ASSERT_NE(f->colour, nullptr);
  EXPECT_STREQ(f->colour->function_name, "PlainColour");
  EXPECT_EQ(f->colour->instance, 0);
  EXPECT_STREQ(f->colour->main_text, "// The plain colour: the uniform colour is the output colour.\nCo = Colour;\n");
  ExpectUniforms(f->colour, {{"PlainColour0Colour", KI_GL_TYPE_FLOAT3, 0x700, 0, KI_TYPE_COLOUR}});
  // the value is the whole cell the shader holds (global gamma 1)
  EXPECT_EQ(f->colour->uniforms[0].value.value.f[0], 0.25f);
  EXPECT_EQ(f->colour->uniforms[0].value.value.f[1], 0.5f);
  EXPECT_EQ(f->colour->uniforms[0].value.value.f[2], 0.75f);
  EXPECT_EQ(f->colour->uniforms[0].id, 1u);  // slot 0 is what the software renderers shade with
  ASSERT_NE(f->reflectance, nullptr);
  EXPECT_STREQ(f->reflectance->function_name, "MatteReflect");
  ExpectUniforms(f->reflectance, {{"MatteReflect0Params0", KI_GL_TYPE_FLOAT4, 0x700, 0, KI_TYPE_HPOINT}});
  EXPECT_EQ(f->reflectance->uniforms[0].value.value.f[0], 0.125f);
  EXPECT_EQ(f->reflectance->uniforms[0].value.value.f[1], 0.625f);
  EXPECT_EQ(f->transparency, nullptr);  // the default material's transparency is none
  EXPECT_EQ(f->texture_space, nullptr);
  EXPECT_EQ(f->features, kPlainColour | kMatte | kAlways);
  EXPECT_EQ(f->state, KtBitfield(KI_GL_STATE_INITIAL));  // a reflectance other than environment: global, 0x40
  EXPECT_EQ(p->vertex->colour, nullptr);                  // the vertex description gets no slot
}


// Transparency-class slots count the earlier ones of the same prototype,
// so that the masks' uniform names differ from the transparency's.
TEST_F(GLProgramTest, MasksOfTheTransparencysPrototypeTakeTheNextInstanceNumbers) {
  struct Case {
    const char *label;
    bool first, second;
    KtInt32 first_instance, second_instance;
  };
  const Case cases[] = {{"first mask", true, false, 1, -1}, {"second mask", false, true, -1, 1},
                        {"both masks", true, true, 1, 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    KtShader t = Shader(KI_SHADER_CLASS_TRANSPARENCY, "plain");
    KtShader m1 = c.first ? Shader(KI_SHADER_CLASS_TRANSPARENCY, "plain") : nullptr;
    KtShader m2 = c.second ? Shader(KI_SHADER_CLASS_TRANSPARENCY, "plain") : nullptr;
    KtOpenGLProgram *p = Program();
    KtMaterial m = Material({t});
    ASSERT_EQ(KiMaterialReset(m), 0u);  // as the renderer converts it: its uniforms made
    ASSERT_EQ(KvOpenGLProgramParseMaterial(m, m1, m2, nullptr, p), 0u);
    const KtOpenGLProgramInfo *f = p->fragment;
    ExpectUniforms(f->transparency, {{"PlainTrans0Colour", KI_GL_TYPE_FLOAT3, 0x700, 0, KI_TYPE_COLOUR}});
    if (c.first) {
      EXPECT_EQ(f->first_mask->instance, c.first_instance);
      EXPECT_EQ(std::string(f->first_mask->uniforms[0].uniform_name),
                "PlainTrans" + std::to_string(c.first_instance) + "Colour");
    }
    if (c.second) {
      EXPECT_EQ(f->second_mask->instance, c.second_instance);
      EXPECT_EQ(std::string(f->second_mask->uniforms[0].uniform_name),
                "PlainTrans" + std::to_string(c.second_instance) + "Colour");
    }
    EXPECT_EQ(f->features & kPlainTransparency, kPlainTransparency);
  }
}

// Metal's exponent is an internal uniform of kind 5 (the specular
// exponent): a float uniform holding the shader's own value. A "none"
// colour fills no slot, and the feature word still holds what every
// program has.
TEST_F(GLProgramTest, MetalsExponentIsASpecularExponentUniformAndNoneFillsNoSlot) {
  ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_COLOUR, "none", {kStandInVersion}), 0u);
  KtShader metal = Shader(KI_SHADER_CLASS_REFLECTANCE, "metal");
  KtOpenGLProgram *p = Program();
  ASSERT_EQ(KvOpenGLProgramParseMaterial(Material({Shader(KI_SHADER_CLASS_COLOUR, "none"), metal}), nullptr,
                                         nullptr, nullptr, p),
            0u);
  const KtOpenGLProgramInfo *f = p->fragment;
  EXPECT_EQ(f->colour, nullptr);
  ExpectUniforms(f->reflectance, {{"MetalReflect0Params0", KI_GL_TYPE_FLOAT4, 0x700, 0, KI_TYPE_HPOINT},
                                  {"MetalReflect0SpecExp", KI_GL_TYPE_FLOAT, 0x1700, 5, KI_TYPE_FLOAT}});
  KtData own{};
  ASSERT_EQ(KvShaderGetUniformDataById(metal, f->reflectance->uniforms[1].id, &own), 0u);
  EXPECT_EQ(std::memcmp(&own, &f->reflectance->uniforms[1].value, sizeof(KtData)), 0);  // the whole cell
  EXPECT_GT(own.value.f32, 0.0f);
  EXPECT_EQ(f->features, kMetal | kAlways);
}

// Stand-ins: a reflectance without a GPU text, and colours the engine's
// "base" shader emulates or bakes into a texture.
KtStatus FlatOrange(KtShaderPrototype, void *globals, KtShaderData *, void *) noexcept {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  g->Co[0] = 1.0f, g->Co[1] = 0.5f, g->Co[2] = 0.0f;
  return KI_STATUS_OK;
}

class GLProgramEmulationTest : public GLProgramTest {
 protected:
  void SetUp() override {
    GLProgramTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_REFLECTANCE, "dull", {kStandInVersion}), 0u);
    ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_COLOUR, "orange", {kStandInVersion}, {}, FlatOrange), 0u);
  }
  void RegisterReplacements() {
    ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_REFLECTANCE, "plastic", {kStandInVersion}), 0u);
    ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_COLOUR, "gl wrapped image", {kStandInVersion},
                                            {{"image", kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr)},
                                             {"s scale", kv_cell_float(0)},
                                             {"t scale", kv_cell_float(0)}}),
              0u);
  }
  KtShader Orange(KtNat32 emulation) {
    KtShader s = Shader(KI_SHADER_CLASS_COLOUR, "orange");
    EXPECT_EQ(KvShaderSetFlags(s, 0, &emulation), 0u);
    return s;
  }
};

TEST_F(GLProgramEmulationTest, AReflectanceWithoutGpuTextBecomesPlastic) {
  RegisterReplacements();
  KtOpenGLProgram *p = Program();
  ASSERT_EQ(KvOpenGLProgramParseMaterial(Material({Shader(KI_SHADER_CLASS_REFLECTANCE, "dull")}), nullptr, nullptr,
                                         nullptr, p),
            0u);
  ASSERT_NE(p->fragment->reflectance_emulation, nullptr);
  EXPECT_TRUE(PrototypeIs(p->fragment->reflectance_emulation, "plastic"));
}

TEST_F(GLProgramEmulationTest, TheBaseColourStandsInForAColourOfClassTwo) {
  RegisterReplacements();
  KtOpenGLProgram *p = Program();
  ASSERT_EQ(KvOpenGLProgramParseMaterial(Material({Orange(2)}), nullptr, nullptr, nullptr, p), 0u);
  ASSERT_NE(p->fragment->colour_emulation, nullptr);
  EXPECT_TRUE(PrototypeIs(p->fragment->colour_emulation, "base"));
  const char *glsl = nullptr;  // the Slate library's own, with its GPU text
  ASSERT_EQ(KvShaderGetSource(p->fragment->colour_emulation, KI_SHADER_CODE_OPENGL2_SHADER, &glsl), 0u);
  ASSERT_NE(glsl, nullptr);
  EXPECT_NE(std::string(glsl).find("Co = Ci;"), std::string::npos);
  EXPECT_EQ(p->fragment->state & KI_GL_STATE_BASE_COLOUR, KtBitfield(KI_GL_STATE_BASE_COLOUR));
}

// Baked at side get_pow2(100, 100): 128 is past the limit 100, so 64.
TEST_F(GLProgramEmulationTest, AColourOfClassOneIsBakedIntoAGlWrappedImage) {
  RegisterReplacements();
  Control(KI_CONTROL_OPENGL_MAX_TEXTURE_SIZE, kv_cell_nat32(100));
  Control(KI_CONTROL_OPENGL_PROGRAM_OPTIONS, kv_cell_word(KI_TYPE_BITFIELD, 0x1));
  KtOpenGLProgram *p = Program();
  ASSERT_EQ(KvOpenGLProgramParseMaterial(Material({Orange(1)}), nullptr, nullptr, nullptr, p), 0u);
  KtShader baked = p->fragment->colour_emulation;
  ASSERT_NE(baked, nullptr);
  EXPECT_TRUE(PrototypeIs(baked, "gl wrapped image"));
  EXPECT_EQ(p->fragment->state & KI_GL_STATE_BASE_COLOUR, 0u);
  KtData image{}, s_scale{}, t_scale{};
  ASSERT_EQ(KiShaderGetArg(baked, "image", &image), 0u);
  ASSERT_EQ(KiShaderGetArg(baked, "s scale", &s_scale), 0u);
  ASSERT_EQ(KiShaderGetArg(baked, "t scale", &t_scale), 0u);
  auto *picture = static_cast<KtImage *>(image.value.ptr);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->Width, 64u);
  EXPECT_EQ(picture->Height, 64u);
  EXPECT_GT(s_scale.value.f32, 0.0f);  // reciprocals of the wrapped extents
  EXPECT_GT(t_scale.value.f32, 0.0f);
  KiImageDestroy(picture);  // the stand-in does not own its image
}

// Bad input: a language that is neither, a program without descriptions,
// and a replacement whose prototype is not registered. The texture spaces
// and the stamp are set whatever became of the steps.
TEST_F(GLProgramEmulationTest, BadInputGivesAClearStatusAndLeavesTheProgramConsistent) {
  KtMaterial m = Material({Shader(KI_SHADER_CLASS_COLOUR, "plain")});
  KtOpenGLProgram *p = Program(3);
  EXPECT_EQ(KvOpenGLProgramParseMaterial(m, nullptr, nullptr, nullptr, p), KtStatus(KI_STATUS_FAIL));
  EXPECT_EQ(p->fragment->colour, nullptr);
  KtOpenGLProgramShader *slot = reinterpret_cast<KtOpenGLProgramShader *>(&slot);
  EXPECT_EQ(KvOpenGLProgramParseShader(KiMaterialGetShader(m, KI_SHADER_CLASS_COLOUR), 0, 0, &slot),
            KtStatus(KI_STATUS_FAIL));
  EXPECT_EQ(slot, nullptr);

  KtOpenGLProgram *bare = Program();
  KtOpenGLProgramInfo *vertex = bare->vertex;
  bare->vertex = nullptr;
  EXPECT_EQ(KvOpenGLProgramParseMaterial(m, nullptr, nullptr, nullptr, bare), 6u);
  bare->vertex = vertex;

  KtOpenGLProgram *q = Program();
  ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_TEXTURE_SPACE, "tiles", {kStandInVersion}), 0u);
  KtShader space = Shader(KI_SHADER_CLASS_TEXTURE_SPACE, "tiles");
  q->parse_stamp = -7;
  // Without "plastic" (unregistered here) a reflectance with no GPU text has no stand-in.
  KtShaderPrototype plastic = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_REFLECTANCE, "plastic");
  ASSERT_NE(plastic, nullptr);
  ASSERT_EQ(KiShaderPrototypeUnregister(plastic), 0u);
  EXPECT_EQ(KvOpenGLProgramParseMaterial(Material({Shader(KI_SHADER_CLASS_COLOUR, "plain"),
                                                   Shader(KI_SHADER_CLASS_REFLECTANCE, "dull")}),
                                         nullptr, nullptr, space, q),
            KtStatus(KI_REASON_NOT_REGISTERED));
  ASSERT_EQ(KiShaderPrototypeRegister(plastic), 0u);
  EXPECT_NE(q->fragment->colour, nullptr);          // the steps before stand
  EXPECT_EQ(q->fragment->reflectance, nullptr);
  EXPECT_EQ(q->layer_texture_space, space);
  EXPECT_NE(q->parse_stamp, -7);
  EXPECT_EQ(q->fragment->features & 0x18000u, 0u);  // the step that ended it left the rest undone
}

// Validity: a stamp of another parse is invalid without a rebuild; a
// rebuild request is honoured in place; the displacement option compared.
TEST_F(GLProgramEmulationTest, AProgramAskingForARebuildIsRebuiltInPlace) {
  ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_DISPLACEMENT, "ridges", {kStandInVersion}), 0u);
  KtOpenGLProgram *p = Program();
  KtMaterial m = Material({Shader(KI_SHADER_CLASS_COLOUR, "plain"), Shader(KI_SHADER_CLASS_REFLECTANCE, "matte"),
                           Shader(KI_SHADER_CLASS_DISPLACEMENT, "ridges")});
  ASSERT_EQ(KvOpenGLProgramParseMaterial(m, nullptr, nullptr, nullptr, p), 0u);
  EXPECT_EQ(p->displacement_excluded, 0);
  EXPECT_EQ(KvOpenGLProgramIsValid(p), 1);

  const KtInt32 stamp = p->parse_stamp;
  p->parse_stamp = stamp + 1;
  p->dirty |= KI_GL_PROGRAM_REBUILD;
  EXPECT_EQ(KvOpenGLProgramIsValid(p), 0);
  EXPECT_EQ(p->parse_stamp, stamp + 1);  // not rebuilt
  p->parse_stamp = stamp;

  ASSERT_EQ(KvOpenGLProgramIsValid(p), 1);  // the same record, parsed again
  EXPECT_EQ(p->dirty, 0u);
  EXPECT_EQ(p->language, KI_GL_PROGRAM_GLSL);
  EXPECT_EQ(p->material, m);
  ASSERT_NE(p->fragment, nullptr);
  EXPECT_STREQ(p->fragment->colour->uniforms[0].uniform_name, "PlainColour0Colour");

  Control(KI_CONTROL_OPENGL_PROGRAM_VALIDITY_OPTION, kv_cell_boolean(1));
  EXPECT_EQ(KvOpenGLProgramIsValid(p), 0);  // the displacement would now be left out
  ASSERT_EQ(KvOpenGLProgramParseMaterial(m, nullptr, nullptr, nullptr, p), 0u);
  EXPECT_EQ(p->displacement_excluded, 1);
  EXPECT_EQ(KvOpenGLProgramIsValid(p), 1);
  Control(KI_CONTROL_OPENGL_PROGRAM_VALIDITY_OPTION, kv_cell_boolean(0));
  EXPECT_EQ(KvOpenGLProgramIsValid(p), 0);
}

// The source buffer: the first piece takes one 2048-byte step, a piece
// reaching the capacity grows it by the steps that piece needs.
TEST_F(GLProgramTest, TheSourceBufferGrowsInStepsOf2048Bytes) {
  KtOpenGLProgramInfo *info = Program()->fragment;
  EXPECT_EQ(program_source_output(info, nullptr), 0u);
  EXPECT_EQ(program_source_output(info, ""), 0u);
  EXPECT_EQ(info->source, nullptr);
  ASSERT_EQ(program_source_output(info, "void main() {"), 0u);
  EXPECT_EQ(info->source_capacity, 2048u);
  const std::string body(2034, 'x');  // 13 + 2034 + 1 reaches 2048
  ASSERT_EQ(program_source_output(info, body.c_str()), 0u);
  EXPECT_EQ(info->source_capacity, 4096u);
  const std::string big(5000, 'y');
  ASSERT_EQ(program_source_output(info, big.c_str()), 0u);
  EXPECT_EQ(info->source_capacity, 4096u + 6144u);
  EXPECT_EQ(info->source_length, 13u + 2034u + 5000u);
  EXPECT_EQ(info->source_end, info->source_length);
  EXPECT_EQ(std::strlen(info->source), info->source_length);
  EXPECT_EQ(std::string(info->source, 13), "void main() {");
}

TEST_F(GLProgramTest, TheLineWritersWriteTheirPiecesInOrder) {
  KtOpenGLProgramInfo *info = Program()->fragment;
  ASSERT_EQ(output_global_var(info, "float ", "Alpha"), 0u);
  ASSERT_EQ(init_global_var(info, "Co", "float3(0.0, 0.0, 0.0)"), 0u);
  ASSERT_EQ(output_uniform_param(info, "float3", "PlainColour0Colour"), 0u);
  EXPECT_STREQ(info->source,
               "float   Alpha;\n"
               "  Co = float3(0.0, 0.0, 0.0);\n"
               "\n         uniform float3  PlainColour0Colour");
}

// A re-parse refreshes the values of a filled array and keeps its names.
TEST_F(GLProgramTest, AReparseRefreshesValuesAndKeepsNames) {
  KtShader colour = Shader(KI_SHADER_CLASS_COLOUR, "plain");
  KtInt32 count = 0;
  _KtOpenGLProgramAttribute *array = nullptr;
  ASSERT_EQ(KvOpenGLProgramParseAttributes(colour, "PlainColour", 3, KI_GL_UNIFORM_GLSL, &count, &array), 0u);
  ASSERT_EQ(count, 1);
  const char *name = array[0].uniform_name;
  EXPECT_STREQ(name, "PlainColour3Colour");
  const KtData grey = kv_cell_triple(KI_TYPE_COLOUR, 0.5f, 0.5f, 0.5f);
  ASSERT_EQ(KiShaderSetArg(colour, "colour", &grey), 0u);
  ASSERT_EQ(KvOpenGLProgramParseAttributes(colour, "ignored", 9, KI_GL_UNIFORM_GLSL, &count, &array), 0u);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(array[0].uniform_name, name);
  EXPECT_EQ(array[0].value.value.f[0], 0.5f);
  EXPECT_EQ(array[0].value.value.f[2], 0.5f);
  // a mask no uniform carries gives none
  KtInt32 none = 7;
  _KtOpenGLProgramAttribute *empty = nullptr;
  ASSERT_EQ(KvOpenGLProgramParseAttributes(colour, "PlainColour", 0, KI_GL_UNIFORM_TEXTURE, &none, &empty), 0u);
  EXPECT_EQ(none, 0);
  EXPECT_EQ(empty, nullptr);
  for (KtInt32 i = count; i-- > 0;) KvOpenGLProgramAttributeDestroy(&array[i]);
  KiDeallocate(array);
}

// An internal sampler holds the shader's own value: destroying the uniform
// leaves it to the shader. A texture uniform's own record goes with it.
TEST_F(GLProgramTest, DestroyingAUniformFreesOnlyTheRecordsTheParseMade) {
  int owned_by_shader = 0;
  _KtOpenGLProgramAttribute sampler{};
  sampler.flags = KI_GL_UNIFORM_TEXTURE | KI_GL_UNIFORM_INTERNAL;
  sampler.kind = 14;
  sampler.value = kv_cell_pointer(KI_TYPE_GENERIC_PTR, &owned_by_shader);
  EXPECT_EQ(KvOpenGLProgramAttributeDestroy(&sampler), 0u);
  EXPECT_EQ(sampler.value.value.ptr, &owned_by_shader);
  _KtOpenGLProgramAttribute texture{};
  texture.flags = KI_GL_UNIFORM_TEXTURE | KI_GL_UNIFORM_GLSL;
  auto *record = static_cast<KtOpenGLTexture *>(KiAllocate(sizeof(KtOpenGLTexture)));
  ASSERT_NE(record, nullptr);
  *record = KtOpenGLTexture{};
  record->pbuffer = -1;
  texture.value = kv_cell_pointer(KI_TYPE_GENERIC_PTR, record);
  EXPECT_EQ(KvOpenGLProgramAttributeDestroy(&texture), 0u);
  EXPECT_EQ(texture.value.value.ptr, nullptr);  // freed (the leak check of the sanitizer build holds it)
}

// A shader without a text for the language is no error: no slot, and the
// parse goes on to the reflectance.
TEST_F(GLProgramEmulationTest, AColourWithoutGpuTextGivesNoSlotAndNoError) {
  KtOpenGLProgram *p = Program();
  ASSERT_EQ(KvOpenGLProgramParseMaterial(Material({Orange(0), Shader(KI_SHADER_CLASS_REFLECTANCE, "matte")}), nullptr,
                                         nullptr, nullptr, p),
            0u);
  EXPECT_EQ(p->fragment->colour, nullptr);
  EXPECT_EQ(p->fragment->colour_emulation, nullptr);
  ASSERT_NE(p->fragment->reflectance, nullptr);
  EXPECT_EQ(p->fragment->features, kMatte | kAlways);
}

}  // namespace
}  // namespace program_tests
