// The engine with the OpenGL renderer inside a GL image on the headless
// llvmpipe context, for the GPU program parse: materials made of shipped
// shaders and stand-ins, programs made and freed through the program
// calls, shader rings built and released.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "ki/containers.h"
#include "ki/geometry.h"
#include "ki/memory.h"
#include "ki/opengl.h"
#include "ki/opengl_programs.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_material.h"
#include "opengl/gl_image_engine.h"
#include "opengl/programs/glsl_checks.h"
#include "support/gl_support.h"
#include "support/shader_prototypes.h"
#include "system/kit/cells.h"

namespace program_tests {

constexpr KtVersion kStandInVersion = 0x7000000u;

class GLProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VELUM_REQUIRE_GL_CONTEXT();
    engine_.Start(16, 16);
    if (HasFatalFailure()) return;
    ASSERT_EQ(KiOpenGLImageBegin(), 0u);
    open_ = true;
  }
  void TearDown() override {
    for (KtOpenGLProgram *p : programs_) EXPECT_EQ(KvOpenGLProgramDestroy(p, 0), 0u);
    for (KtMaterial m : materials_) KiMaterialDestroy(m);
    for (KtShader s : shaders_) KiShaderDestroy(s);
    if (open_) {
      EXPECT_EQ(KiOpenGLImageEnd(), 0u);
    }
    engine_.Stop();
  }

  // A program at its start, of the language; freed by the fixture.
  KtOpenGLProgram *Program(KtInt32 language = KI_GL_PROGRAM_GLSL) {
    auto *p = static_cast<KtOpenGLProgram *>(KiAllocate(sizeof(KtOpenGLProgram)));
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(gl_program_initialise(p), 0u);
    p->language = language;
    programs_.push_back(p);
    return p;
  }
  // A shader of the class and prototype; freed by the fixture.
  KtShader Shader(KtNat32 class_id, const char *name) {
    KtShader s = KiShaderCreate(class_id, name);
    EXPECT_NE(s, nullptr) << name;
    if (s) shaders_.push_back(s);
    return s;
  }
  // A material holding the shaders (each of its class); freed by the fixture.
  KtMaterial Material(std::initializer_list<KtShader> shaders) {
    KtMaterial m = KiMaterialCreate();
    EXPECT_NE(m, nullptr);
    for (KtShader s : shaders) EXPECT_EQ(KiMaterialSetShader(m, s), 0u);
    materials_.push_back(m);
    return m;
  }
  // The material's GLSL program through the real parse and source build:
  // `mark` (a word of a shader's own text) in its fragment source, both
  // stages accepted by glslangValidator and linked by Mesa. `name` names
  // the trace and the files.
  void ExpectLinkedProgram(KtMaterial m, const std::string &name, const char *mark) {
    SCOPED_TRACE(name);
    KtOpenGLProgram *p = Program();
    ASSERT_EQ(KvOpenGLProgramParseMaterial(m, nullptr, nullptr, nullptr, p), 0u);
    ASSERT_EQ(glsl_fragment_program_source_build(p->fragment), 0u);
    p->vertex->derived[2] = p->fragment->derived[2];
    ASSERT_EQ(glsl_vertex_program_source_build(p->vertex, p->fragment->lights, p->fragment->light_count), 0u);
    ASSERT_NE(p->vertex->source, nullptr);
    ASSERT_NE(p->fragment->source, nullptr);
    EXPECT_NE(std::string(p->fragment->source).find(mark), std::string::npos) << "the shader's text is in";
    std::string file = name;
    for (char &ch : file) ch = ch == ' ' ? '_' : ch;
    glsl_checks::HoldToGlslang(file, p->vertex->source, p->fragment->source);
    const GLuint program = glsl_checks::Link(p->vertex->source, p->fragment->source);
    EXPECT_NE(program, 0u);
    glDeleteProgram(program);
  }
  static void SetShaderArg(KtShader s, const char *name, KtShader value) {
    const KtData cell = kv_cell_pointer(KI_TYPE_SHADER, value);
    ASSERT_EQ(KiShaderSetArg(s, name, &cell), 0u) << name;
  }
  static void Control(KtNat32 id, KtData value) { ASSERT_EQ(KiControlSet(id, &value), 0u) << std::hex << id; }

  velum_test::GLImageEngine engine_;
  bool open_ = false;
  std::vector<KtOpenGLProgram *> programs_;
  std::vector<KtMaterial> materials_;
  std::vector<KtShader> shaders_;
};

// A square of side half facing the eye (+z) about the origin, with vertex
// normals; null when it cannot be made.
inline KtPrim FacingSquare(double half) {
  const KtFloat h = KtFloat(half / 2);
  const KtFloat at[12] = {-h, -h, 0, h, -h, 0, h, h, 0, -h, h, 0}, up[12] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
  const KtNat32 corners = 4, indices[4] = {0, 1, 2, 3}, ids[2] = {KI_PROP_VERT_WORLD, KI_PROP_VERT_NORMAL};
  KtData cells[2] = {kv_cell_pointer(KI_TYPE_FLOAT_PTR, const_cast<KtFloat *>(at)),
                     kv_cell_pointer(KI_TYPE_FLOAT_PTR, const_cast<KtFloat *>(up))};
  return KiPrimitiveCreateMesh(1, nullptr, &corners, indices, 2, ids, cells);
}

// The engine looking down -z at squares facing the eye: the squares, the
// materials and the standalone GL records (made in a GL image opened on
// demand) are the fixture's to free.
class FacingSceneTest : public ::testing::Test {
 protected:
  // False (the caller's SetUp returns) when the engine did not start.
  bool StartScene(KtNat32 size, KtFloat distance) {
    KtDouble volume[6] = {};
    engine_.StartFacingZ(size, distance, 4.0, volume);
    if (HasFatalFailure()) return false;
    half_ = volume[1];
    return true;
  }
  void TearDown() override {
    if (!engine_.up) return;
    Close();
    KiPrimitiveListSet(nullptr);
    if (list_) KiPrimitiveReferenceDestroy(list_, 0);
    for (KtPrim p : made_) KiPrimitiveDestroy(p);
    for (KtMaterial m : materials_) KiMaterialDestroy(m);
    engine_.Stop();
  }
  // A square over the middle half of the view; a null material draws the default.
  void Square(KtMaterial m) {
    KtPrim p = FacingSquare(half_);
    ASSERT_NE(p, nullptr);
    made_.push_back(p);
    if (m) {
      ASSERT_EQ(KiPrimitiveSetMaterial(p, m), 0u);
    }
    list_ = KiPrimitiveReferenceAppend(list_, KiPrimitiveReferenceCreate(p));
    ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
  }
  std::array<int, 3> Pixel(KtNat32 x, KtNat32 y) const {
    const auto *p = static_cast<const unsigned char *>(engine_.image->Data) + size_t(y) * engine_.image->RowOffset + 3 * x;
    return {p[0], p[1], p[2]};
  }
  void Open() {
    if (open_) return;
    ASSERT_EQ(KiOpenGLImageBegin(), 0u);
    open_ = true;
  }
  // A standalone GL record of the material (null when it is not made).
  KtOpenGLMaterial *Record(KtMaterial m) {
    Open();
    KtOpenGLMaterial *r = KiOpenGLMaterialCreate(m);
    if (r) records_.push_back(r);
    return r;
  }
  void Close() {
    for (KtOpenGLMaterial *r : records_) EXPECT_EQ(KiOpenGLMaterialDestroy(r), 0u);
    records_.clear();
    if (open_) {
      EXPECT_EQ(KiOpenGLImageEnd(), 0u);
    }
    open_ = false;
  }

  velum_test::GLImageEngine engine_;
  KtDouble half_ = 0;
  bool open_ = false;
  KtPrimRef list_ = nullptr;
  std::vector<KtPrim> made_;
  std::vector<KtMaterial> materials_;
  std::vector<KtOpenGLMaterial *> records_;
};

// The facing scene drawn by GPU programs lit per pixel under one "eye"
// light, as the pattern pictures compare them with the software preview.
class EyeLitProgramTest : public FacingSceneTest {
 protected:
  // False (the caller's SetUp returns) when the engine did not start.
  bool StartLitScene(KtNat32 size, KtFloat distance) {
    if (!StartScene(size, distance)) return false;
    for (auto [id, v] : {std::pair{KI_CONTROL_OPENGL_LIGHTING, 2u}, {KI_CONTROL_OPENGL_LIGHTING_ACCURACY, 0u}}) {
      KtData c = kv_cell_enum(v);
      EXPECT_EQ(KiControlSet(id, &c), 0u);
    }
    KtData on = kv_cell_boolean(1);
    EXPECT_EQ(KiControlSet(KI_CONTROL_OPENGL_PROGRAMMABLE_SHADING, &on), 0u);
    KtShader eye = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "eye");
    EXPECT_NE(eye, nullptr);
    if (!eye) return false;
    lights_ = KiShaderReferenceAppend(nullptr, KiShaderReferenceCreate(eye));
    EXPECT_EQ(KiLightListSet(lights_), 0u);
    return !HasFailure();
  }
  void TearDown() override {
    if (engine_.up) {
      KiLightListSet(nullptr);
      if (lights_) KiShaderReferenceDestroy(lights_, 1);
      lights_ = nullptr;
    }
    FacingSceneTest::TearDown();
  }

 private:
  KtShaderRef lights_ = nullptr;
};

// Whether the shader's prototype has the name.
inline bool PrototypeIs(KtShader s, const char *name) {
  KtNat32 class_id = 0, count = 0;
  const char *own = nullptr;
  return s && KiShaderEnquire(s, &class_id, &own, &count, nullptr) == 0 && own && std::strcmp(own, name) == 0;
}

// A ring of references to the shaders, in order; destroyed (not the shaders) by Release.
inline KtShaderRef Ring(const std::vector<KtShader> &shaders) {
  KtShaderRef ring = nullptr;
  for (KtShader s : shaders) ring = KiShaderReferenceAppend(ring, KiShaderReferenceCreate(s));
  return ring;
}
inline std::vector<KtShader> Members(KtShaderRef ring) {
  std::vector<KtShader> out;
  if (KtShaderRef r = ring) do {
      r = r->next;
      out.push_back(r->shader);
    } while (r != ring);
  return out;
}

}  // namespace program_tests
