// The effect workspace export on llvmpipe: for a few materials the file
// is well-formed to xmllint, its two shader texts compile and link under
// glslangValidator, its head and pass lines are the layout's table as
// written out here, each uniform is one constant and at most one
// variable, and the texts are readable (the module's obfuscation control
// untouched). A missing material or path, a fixed-function material and
// a file that cannot be opened answer a failure and write nothing; an
// export keeps no heap block.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/opengl.h"
#include "ki/opengl_ids.h"
#include "ki/opengl_programs.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_material.h"
#include "opengl/gl_image_engine.h"
#include "opengl/programs/glsl_checks.h"
#include "support/gl_support.h"
#include "system/kit/cells.h"
#include "support/allocation_failure.h"
#include "system/memory/allocation_failure.h"

namespace {

// The layout's head, lines 1 to 22, as the table gives them.
const char *const kHead[] = {
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)",
    "",
    "<RENDER_MONKEY>",
    R"( <RmEffectWorkspace NAME="KERO Export" API="" ACTIVE_EFFECT="KERO Export.Material.Material_OpenGL" VALIDATION_STRING="" XML_VERSION="RenderMonkey 1.61">)",
    R"(  <RmModelData NAME="Model" API="" FILE_NAME="" ORIENTATION="1">)",
    R"(   <RmPlugInData NAME="SphereData" API="" PLUGIN_GUID="35ea14d9-fc6d-4bbd-9fe5-159accd679ab">)",
    R"(    <RmTextDataBlock TYPE="TEXT"><![CDATA[Generated sphere model with parameters: radius in X = 1.500000, radius in y = 1.500000, radius in z = 1.500000, horizontal segments = 32, vertical segments = 16]]></RmTextDataBlock>)",
    "   </RmPlugInData>",
    "  </RmModelData>",
    R"(  <RmStreamMap NAME="PN Stream Mapping" API="">)",
    R"(   <RmStream NAME="Normal3" API="" STRIDE="24">)",
    R"(    <RmStreamChannel NAME="Position_0" API="" DATA_SIZE="12" DATA_TYPE="2" REGISTER="0" USAGE="0" USAGE_INDEX="0"/>)",
    R"(    <RmStreamChannel NAME="Normal_0" API="" DATA_SIZE="12" DATA_TYPE="2" REGISTER="0" USAGE="3" USAGE_INDEX="0"/>)",
    R"(    <RmStreamChannel NAME="TexCoord_0" API="" DATA_SIZE="8" DATA_TYPE="1" REGISTER="0" USAGE="5" USAGE_INDEX="0"/>)",
    "   </RmStream>",
    "  </RmStreamMap>",
    "",
    R"(  <RmEffectGroup NAME="Material" API="">)",
    R"(   <RmOpenGLEffect NAME="Material_OpenGL" API="OpenGL" ACTIVE_CAMERA="">)",
    R"(    <RmGLPass NAME="Single Pass" API="OpenGL" PASS_INDEX="0" ENABLED="TRUE">)",
    R"(     <RmModelReference NAME="Model" API=""/>)",
    R"(     <RmGLShader NAME="Vertex Program" API="OpenGL" PIXEL_SHADER="FALSE">)",
};
// These names are joined in this exact order to form the end of the pass's closing line, so
// reordering the table fails the test. Its length also serves as the floor for the number of
// constants a file must exceed.
const char *const kFixed[] = {"AreShadowsOn", "DistantLight0ShadowMatrix", "InvViewMatrix", "PrimParams",
                              "SpotLight0ShadowMatrix", "TransViewMatrix", "eyePosition", "useInverse",
                              "vertexInverse", "VertParams"};

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}
// A file that cannot be opened reads as an empty string, so an empty result stands for "nothing
// was written" in the failure test. Binary mode keeps the bytes as they are on disk.
std::string Read(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
// The texts of the CDATA sections after each RmShaderCode, joined again where split.
std::vector<std::string> ShaderTexts(const std::string &file) {
  std::vector<std::string> out;
  for (size_t at = 0; (at = file.find("<RmShaderCode TYPE=\"TEXT\">", at)) != std::string::npos;) {
    const size_t end = file.find("</RmShaderCode>", at);
    std::string body = file.substr(at, end - at), text;
    // A CDATA section cannot contain its own terminator, so a text holding one has to be split
    // over two sections. For example <![CDATA[a]]]]><![CDATA[>b]]> gives "a]]" from the first
    // round and ">b" from the second, joined as "a]]>b".
    for (size_t open; (open = body.find("<![CDATA[")) != std::string::npos;) {
      const size_t close = body.find("]]>", open);
      // The opener is 9 characters long, so the content starts at open + 9 and runs up to the
      // terminator.
      text += body.substr(open + 9, close - open - 9);
      // Erasing from the front through the 3-character terminator drops the consumed section with
      // anything before it, so the next search finds the following section and the loop ends when
      // none is left.
      body.erase(0, close + 3);
    }
    out.push_back(text);
    at = end;
  }
  return out;
}
// The NAME of every element of the kind, in file order.
std::vector<std::string> Names(const std::string &file, const std::string &element) {
  std::vector<std::string> out;
  // The space and NAME right after the element keep longer element names out: a search for
  // RmStream does not match RmStreamMap. Repeated names are kept, which is what lets the caller
  // count duplicates.
  const std::string key = "<" + element + " NAME=\"";
  for (size_t at = 0; (at = file.find(key, at)) != std::string::npos; at += key.size())
    out.push_back(file.substr(at + key.size(), file.find('"', at + key.size()) - at - key.size()));
  return out;
}

class EffectExportTest : public ::testing::Test {
 protected:
  // Programmable shading is switched on before a test makes its first material, and a file left by
  // an earlier run is removed so that it cannot pass for a fresh export.
  void SetUp() override {
    VELUM_REQUIRE_GL_CONTEXT();
    engine_.Start(16, 16);
    // A fatal assertion inside Start returns only from Start, so the failure has to be checked
    // here before the engine is used.
    if (HasFatalFailure()) return;
    Control(KI_CONTROL_OPENGL_PROGRAMMABLE_SHADING, kv_cell_boolean(1));
    path_ = testing::TempDir() + "effect_export.rfx";
    std::remove(path_.c_str());
  }
  // GoogleTest calls this even when SetUp stopped early, hence the check that the engine is up.
  // The light list is detached before its references are destroyed, and lights and materials go
  // before the engine stops.
  void TearDown() override {
    if (!engine_.up) return;
    KiLightListSet(nullptr);
    if (lights_) KiShaderReferenceDestroy(lights_, 1);
    for (KtMaterial m : materials_) KiMaterialDestroy(m);
    engine_.Stop();
    std::remove(path_.c_str());
  }
  // The assertion returns from this helper only; the calling test carries on after a failure.
  static void Control(KtNat32 id, KtData value) { ASSERT_EQ(KiControlSet(id, &value), 0u) << std::hex << id; }
  KtMaterial Material(const char *reflectance, bool transparent = false) {
    KtMaterial m = KiMaterialCreate();
    // The material is recorded before any check, so TearDown destroys it even if a later step
    // fails. The checks are EXPECTs because a fatal assertion cannot be used in a function that
    // returns a value.
    materials_.push_back(m);
    const KtFloat colour[3] = {0.8f, 0.6f, 0.4f};
    EXPECT_EQ(KiMaterialSetColour(m, colour), 0u);
    EXPECT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, reflectance), 0u) << reflectance;
    if (transparent) {
      EXPECT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_TRANSPARENCY, "plain"), 0u);
    }
    return m;
  }
  void Light(const char *name) {
    KtShader s = KiShaderCreate(KI_SHADER_CLASS_LIGHT, name);
    ASSERT_NE(s, nullptr);
    // The append's result is stored back because the first light turns the null list into a real
    // one. The whole list is then set again after each light.
    lights_ = KiShaderReferenceAppend(lights_, KiShaderReferenceCreate(s));
    ASSERT_EQ(KiLightListSet(lights_), 0u);
  }

  velum_test::GLImageEngine engine_;
  std::string path_;
  KtShaderRef lights_ = nullptr;
  std::vector<KtMaterial> materials_;
};

TEST_F(EffectExportTest, TheWorkspaceIsWellFormedAndItsTextsCompile) {
  Light("ambient");
  Light("point");
  KtData before = {};
  ASSERT_EQ(KiControlGet(KI_CONTROL_OPENGL_SOURCE_OBFUSCATION, &before), 0u);
  struct Case {
    const char *name, *reflectance;
    bool transparent;
  };
  // Naming the type on the first element fixes the element type of the list; the other braces
  // follow it. The third case repeats matte with a transparency shader added.
  for (const Case &c : {Case{"matte", "matte", false}, {"metal", "metal", false}, {"matte_transparent", "matte", true}}) {
    SCOPED_TRACE(c.name);
    // Each case must read its own export, not the one left by the case before.
    std::remove(path_.c_str());
    ASSERT_EQ(KvExportMaterialToRenderMonkey(Material(c.reflectance, c.transparent), path_.c_str()), 0u);
    const std::string file = Read(path_);
    int rc = 0;
    // The comma runs xmllint first and then yields the rc it filled in. The streamed second run
    // happens only when the check fails, to print what it returned.
    EXPECT_EQ((glsl_checks::Run("xmllint --noout " + path_, &rc), rc), 0) << glsl_checks::Run("xmllint --noout " + path_, &rc);
    const std::vector<std::string> lines = Lines(file);
    // The table has 22 entries, so strictly more lines also makes lines[22], read after the loop,
    // a valid index.
    ASSERT_GT(lines.size(), std::size(kHead));
    for (size_t i = 0; i < std::size(kHead); ++i) EXPECT_EQ(lines[i], kHead[i]) << "line " << i + 1;
    EXPECT_EQ(lines[22], R"(      <RmShaderCode TYPE="TEXT"><![CDATA[)");
    // The pass closes on the line of the fixed constants, which run together.
    std::string fixed;
    for (const char *name : kFixed) fixed += std::string(R"(     <RmShaderConstant NAME=")") + name + R"(" API="" REGISTER="-1"/>)";
    fixed += "    </RmGLPass>";
    size_t pass_end = 0;
    while (pass_end < lines.size() && lines[pass_end].find("</RmGLPass>") == std::string::npos) ++pass_end;
    // If no line closes the pass, the search stops at lines.size() and this fails; it also guards
    // the read of the line after it.
    ASSERT_LT(pass_end + 1, lines.size());
    // Only the end of the line is compared, since other text may come before the fixed constants.
    // The size test must come first, because the unsigned subtraction would wrap on a shorter
    // line.
    EXPECT_TRUE(lines[pass_end].size() >= fixed.size() &&
                lines[pass_end].compare(lines[pass_end].size() - fixed.size(), fixed.size(), fixed) == 0)
        << lines[pass_end];
    EXPECT_EQ(lines[pass_end + 1], "   </RmOpenGLEffect>");
    const std::vector<std::string> tail(lines.end() - 3, lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"  </RmEffectGroup>", " </RmEffectWorkspace>", "</RENDER_MONKEY>"}));
    EXPECT_NE(file.find(R"(<RmMatrixVariable NAME="InvViewMatrix" API="" ARTIST_EDITABLE="FALSE" VARIABLE_SEMANTIC="ViewInverse" VALUE_0="1.000000" VALUE_1="0.000000")"),
              std::string::npos);
    EXPECT_NE(file.find(R"(<RmMatrixVariable NAME="vertexInverse" API="" ARTIST_EDITABLE="FALSE" VARIABLE_SEMANTIC="" VALUE_0="1.0" VALUE_1="0.0")"),
              std::string::npos);
    // Each uniform once as a constant, and never two variables of one name.
    std::map<std::string, int> constants, variables;
    // Both element kinds count into one map, so a name that appears once as a constant and once as
    // a texture object reaches 2 and fails.
    for (const char *e : {"RmShaderConstant", "RmTextureObject"})
      for (const std::string &n : Names(file, e)) ++constants[n];
    for (const auto &[n, c] : constants) EXPECT_EQ(c, 1) << n;
    EXPECT_GT(constants.size(), std::size(kFixed)) << "the program's own uniforms";
    // The seven variable kinds share a map too, so a float and a vector of the same name clash. A
    // uniform with no variable is simply absent and passes.
    for (const char *e : {"RmFloatVariable", "RmDynamicVariable", "RmVectorVariable", "RmMatrixVariable",
                          "Rm2DTextureVariable", "Rm3DTextureVariable", "RmCubemapVariable"})
      for (const std::string &n : Names(file, e)) ++variables[n];
    for (const auto &[n, c] : variables) EXPECT_EQ(c, 1) << n;
    const std::vector<std::string> texts = ShaderTexts(file);
    ASSERT_EQ(texts.size(), 2u);
    for (const std::string &t : texts) {
      EXPECT_EQ(t.find("uniform mat4  InvViewMatrix;"), t.find("uniform mat4  InvViewMatrix")) << "declared once";
      EXPECT_NE(t.find("void main"), std::string::npos) << "readable names";
      EXPECT_EQ(t.find("= eyePosition"), std::string::npos);
    }
    // The compile check is left out when the validator is not found; the other checks still run.
    if (!glsl_checks::Glslang().empty()) glsl_checks::HoldToGlslang(std::string("export_") + c.name, texts[0], texts[1]);
  }
  KtData after = {};
  ASSERT_EQ(KiControlGet(KI_CONTROL_OPENGL_SOURCE_OBFUSCATION, &after), 0u);
  EXPECT_EQ(after.value.n32, before.value.n32) << "the module's obfuscation is left as it was";
}

// Failures write nothing and, like a success, keep no heap block (the
// first export fills the caches the engine keeps).
TEST_F(EffectExportTest, FailuresAnswerAStatusAndNothingIsKept) {
  KtMaterial matte = Material("matte");
  ASSERT_EQ(KvExportMaterialToRenderMonkey(matte, path_.c_str()), 0u);
  std::remove(path_.c_str());
  // The baseline is taken after the first export, so only blocks kept by the second one would
  // show.
  const int64_t live = kv_mm_heap_blocks_live();
  EXPECT_EQ(KvExportMaterialToRenderMonkey(matte, path_.c_str()), 0u);
  EXPECT_EQ(kv_mm_heap_blocks_live(), live);
  std::remove(path_.c_str());
  struct Case {
    const char *what;
    KtMaterial material;
    // Held as a string, the path cannot be null here; the null path is tried separately after the
    // loop.
    std::string path;
    KtStatus status;
  };
  const Case cases[] = {
      {"no material", nullptr, path_, KI_STATUS_ERROR_BAD_ARGUMENT},
      {"no path", matte, "", KI_STATUS_ERROR_BAD_ARGUMENT},
      {"a folder that is not there", matte, testing::TempDir() + "no_such_folder/x.rfx", KI_STATUS_FAIL},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const int64_t held = kv_mm_heap_blocks_live();
    const KtStatus s = KvExportMaterialToRenderMonkey(c.material, c.path.c_str());
    EXPECT_EQ(s, c.status);
    EXPECT_TRUE(KI_FAILED(s));
    EXPECT_EQ(kv_mm_heap_blocks_live(), held);
    EXPECT_TRUE(Read(path_).empty());
  }
  EXPECT_EQ(KvExportMaterialToRenderMonkey(matte, nullptr), KtStatus(KI_STATUS_ERROR_BAD_ARGUMENT));
  // Without programs the material converts to the fixed-function road: no GLSL program to export.
  Control(KI_CONTROL_OPENGL_PROGRAMMABLE_SHADING, kv_cell_boolean(0));
  // Counted after the control is changed, so blocks that change may hold are not charged to the
  // export.
  const int64_t held = kv_mm_heap_blocks_live();
  // The same material exported successfully above, so this shows that the answer follows the
  // control's present setting.
  EXPECT_EQ(KvExportMaterialToRenderMonkey(matte, path_.c_str()), KtStatus(KI_STATUS_ERROR_NOT_SUPPORTED));
  EXPECT_EQ(kv_mm_heap_blocks_live(), held);
  EXPECT_TRUE(Read(path_).empty());
}

// The call-back id hands out the export.
TEST_F(EffectExportTest, TheCallBackIdHandsOutTheExport) {
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_OPENGL_EXPORT_MATERIAL_TO_RENDER_MONKEY),
            reinterpret_cast<void *>(&KvExportMaterialToRenderMonkey));
}

}  // namespace
