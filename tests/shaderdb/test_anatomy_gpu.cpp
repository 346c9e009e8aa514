// GPU texts embedded at build time: the sample GLSL text is valid for
// glslangValidator, and the texts a description takes from the generated table
// decode, through the shader database, to the bytes of their files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "ki/builtin_shaders.h"
#include "ki/module.h"
#include "ki/shader.h"
#include "ki/shader_kit.h"
#include "support/engine_fixture.h"
#include "velum_test_gpu_texts.h"

namespace {

// Binary mode keeps the bytes as they are on disk. A file that can't be opened gives an empty
// string, which the caller has to check for.
std::string FileText(const char *name) {
  std::ifstream in(std::string(VELUM_TEST_GPU_DIR) + "/" + name, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(GpuTexts, TheSampleGlslIsValid) {
  const std::string path = std::string(VELUM_TEST_GPU_DIR) + "/sample_plain.glsl";
  // The .glsl ending doesn't name a stage, so -S frag does. A missing glslangValidator also fails
  // the test, since the shell then returns a status other than 0.
  EXPECT_EQ(std::system(("glslangValidator -S frag '" + path + "' >/dev/null").c_str()), 0);
}

class GpuTextTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override { ASSERT_EQ(KiInstallModule(KiEntryShaderDatabase), 0u); }
};

TEST_F(GpuTextTest, EmbeddedTextsDecodeToTheirFiles) {
  // The two GPU texts come from the generated header and go in as hexadecimal, like handwritten
  // ones.
  static constexpr ShaderSpec spec{
      .user_name = "sample plain",
      .class_id = KI_SHADER_CLASS_COLOUR,
      .version = 0x5060300u,
      .default_flags = {0, 0, 4, 0x23},
      .gpu = {GpuKind::kShader, cgki_shader_function_sample_plain, openglki_shader_function_sample_plain},
  };
  ASSERT_EQ(KvRegisterShaderSpec(&spec), 0u);
  KtShader s = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "sample plain");
  ASSERT_NE(s, nullptr);
  for (auto [kind, file] : {std::pair{KI_SHADER_CODE_CG_SHADER, "sample_plain.cg"},
                            std::pair{KI_SHADER_CODE_OPENGL2_SHADER, "sample_plain.glsl"}}) {
    const char *text = nullptr;
    ASSERT_EQ(KvShaderGetSource(s, kind, &text), 0u);
    ASSERT_NE(text, nullptr);
    const std::string want = FileText(file);
    // An unreadable or empty sample file is reported here by name, before the comparison.
    ASSERT_FALSE(want.empty()) << file;
    // The text is read up to its first zero byte, so a zero inside the file would show up as a
    // difference.
    EXPECT_EQ(std::string(text), want) << file;
  }
  EXPECT_EQ(KiShaderDestroy(s), 0u);
}

}  // namespace
