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

}  // namespace
}  // namespace program_tests
