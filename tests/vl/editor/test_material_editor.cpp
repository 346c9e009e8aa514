// The material editor against the shader table's own text: the editor lists
// exactly the colour arguments of the component's shader (names, colour
// type, class words as the table's LEVEL gives them, default 0) and none of
// its other arguments; a mode outside 0-3 edits the colour component; the
// getters refuse before Initialise and past the last index; the windowless
// classes keep the parameter framework's slots.
#include <gtest/gtest.h>

#include <cstring>
#include <strings.h>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "ki/entity.h"
#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "support/vl_fixture.h"
#include "velum/vl_material.h"
#include "velum/vl_material_editor.h"
#include "vl/editor/material_editor_private.h"
#include "vl/internal/shader_args.h"
#include "vl/internal/shader_table_ids.h"

namespace velum_test {
namespace {

using velum::Material;
using velum::MaterialEditor;

struct TableArgument {
  std::string name, type;
  unsigned level = 0;
};

// The rows below shader `index` in the table's materials file, in order.
std::vector<TableArgument> TableArguments(unsigned index) {
  std::ifstream in(std::string(VELUM_SHADER_TABLE_SOURCE) + "/materials.dat");
  EXPECT_TRUE(in.good());
  const std::regex row(R"re(^\s*(\d+)\s+(\d+)\s+("([^"]*)"|(\S+))\s+([A-Z_0-9]+)(.*)$)re");
  const std::regex level(R"(LEVEL\((\d+)\))");
  std::vector<TableArgument> out;
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, row) || std::stoul(m[2]) != index) continue;
    TableArgument a{m[4].matched ? m[4].str() : m[5].str(), m[6].str()};
    std::smatch l;
    const std::string rest = m[7];
    if (std::regex_search(rest, l, level)) a.level = std::stoul(l[1]);
    out.push_back(a);
  }
  return out;
}

unsigned TableIndex(const char *shaderName, unsigned parentClass) {
  std::ifstream in(std::string(VELUM_SHADER_TABLE_SOURCE) + "/materials.dat");
  const std::regex row(R"re(^\s*(\d+)\s+(\d+)\s+("([^"]*)"|(\S+))\s+SHADER.*$)re");
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_match(line, m, row) && std::stoul(m[2]) == parentClass &&
        (m[4].matched ? m[4].str() : m[5].str()) == shaderName)
      return std::stoul(m[1]);
  }
  return 0;
}

// The table's display text capitalises the words of an argument's name.
bool SameText(const char *shown, const std::string &name) {
  return shown && strcasecmp(shown, name.c_str()) == 0;
}

class MaterialEditorTest : public SessionLayerSuite {
 protected:
  void SetUp() override {
    material = Material::Copy(nullptr);
    ASSERT_NE(material, nullptr);
  }
  void TearDown() override { delete material; }
  // The material's reflectance made a fresh shader of that name.
  void Reflectance(const char *name) {
    _KtEntity *part = KiEntityCreateShader(name, KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, name));
    ASSERT_NE(part, nullptr);
    ASSERT_EQ(KiEntitySetEntity(material->GetEntity(), part, nullptr, velum::st::kSetAsComponent), 0u);
  }
  Material *material = nullptr;
};

// Shader class numbers as the table's class rows give them: 1 colour, 2 reflectance.
TEST_F(MaterialEditorTest, EachComponentListsItsShadersColourArgumentsAsTheTableGivesThem) {
  Reflectance("plastic");
  struct Case {
    int mode;
    const char *shader;
    unsigned shaderClass;
  } cases[] = {{1, "plastic", 2}, {0, "plain", 1}, {7, "plain", 1}, {-1, "plain", 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    const unsigned index = TableIndex(c.shader, c.shaderClass);
    ASSERT_NE(index, 0u);
    std::vector<TableArgument> colours, all = TableArguments(index);
    for (const TableArgument &a : all)
      if (a.type == "COLOUR") colours.push_back(a);
    ASSERT_FALSE(colours.empty());
    ASSERT_GT(all.size(), c.mode == 1 ? colours.size() : 0);  // plastic has others to leave out

    auto *editor = new MaterialEditor(material, static_cast<MaterialEditor::MaterialEditorMode>(c.mode));
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->GetComponentClass(), c.mode >= 0 && c.mode <= 3 ? 192u + c.mode : 192u);
    EXPECT_EQ(editor->IsValid(), 0);
    EXPECT_EQ(editor->GetNumParameters(), 0u);  // before Initialise
    EXPECT_EQ(editor->GetParamName(0), nullptr);
    ASSERT_EQ(editor->Initialise(), 0u);
    ASSERT_EQ(editor->IsValid(), 1);
    EXPECT_EQ(editor->GetArgumentCount(), all.size());
    ASSERT_EQ(editor->GetNumParameters(), colours.size());
    for (unsigned i = 0; i < colours.size(); ++i) {
      ASSERT_NE(editor->GetParamName(i), nullptr);
      EXPECT_TRUE(SameText(editor->GetParamName(i), colours[i].name)) << editor->GetParamName(i);
      MaterialEditor::ParamDataType type = MaterialEditor::kStringData;
      EXPECT_EQ(editor->GetParamDataType(i, &type), 0u);
      EXPECT_EQ(type, MaterialEditor::kColourData);
      unsigned word = 99;
      EXPECT_EQ(editor->GetParamClass(i, &word), 0u);
      EXPECT_EQ(word, colours[i].level);
    }
    const unsigned n = editor->GetNumParameters();
    float colour[3];
    unsigned word;
    MaterialEditor::ParamDataType type;
    EXPECT_EQ(editor->GetColourValue(n, colour), VL_FAIL);
    EXPECT_EQ(editor->GetParamClass(n, &word), VL_FAIL);
    EXPECT_EQ(editor->GetParamClass(0, nullptr), VL_FAIL);
    EXPECT_EQ(editor->GetParamDataType(n, &type), VL_FAIL);
    EXPECT_EQ(editor->GetParamName(n), nullptr);
    delete editor;
  }
}

// The colour a plain component holds comes back through the editor.
TEST_F(MaterialEditorTest, APlainColourReadsBackThroughTheEditor) {
  float set[3] = {0.25f, 0.5f, 0.75f}, got[3] = {};
  ASSERT_EQ(material->SetPlainColour(set), 0u);
  MaterialEditor editor(material, MaterialEditor::kColour);
  ASSERT_EQ(editor.Initialise(), 0u);
  ASSERT_EQ(editor.GetNumParameters(), 1u);
  ASSERT_EQ(editor.GetColourValue(0, got), 0u);
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(got[i], set[i]);
}

TEST_F(MaterialEditorTest, WithoutMaterialOrComponentNothingIsListed) {
  MaterialEditor none(nullptr, MaterialEditor::kColour);
  EXPECT_EQ(none.Initialise(), VL_FAIL);
  EXPECT_EQ(none.IsValid(), 0);
  float colour[3];
  EXPECT_EQ(none.GetColourValue(0, colour), VL_FAIL);
}

// The windowless handler and parameter: window and font stubs, the layout's
// fourth value as spacing, and only the colour add making a parameter.
TEST_F(MaterialEditorTest, TheWindowlessClassesAnswerTheirStubs) {
  velum::MyPrivateEditor handler(nullptr);
  int a = 1, b = 1, c = 1, d = 1;
  EXPECT_EQ(handler.GetWindowRect(&a, &b, &c, &d), 2);
  EXPECT_EQ(a | b | c | d, 0);
  EXPECT_EQ(handler.GetFont(), nullptr);
  EXPECT_EQ(handler.AddNumericParameter(42, nullptr), 0);
  EXPECT_EQ(handler.Take(), nullptr);
  ASSERT_EQ(handler.AddColourParameter(46, nullptr), 0);
  velum::MyPrivateParameter *p = handler.Take();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->GetPBInfo().argument, 46);
  EXPECT_EQ(p->GetPBInfo().handler, &handler);
  EXPECT_NE(p->GetPBInfo().ownerFlags, nullptr);
  EXPECT_TRUE(SameText(p->GetParameterString(), "specular colour"));
  velum::KcPBLayout layout;
  layout.margin = 7;
  EXPECT_EQ(p->SetPosition(1, 2, 3, 4, &layout), 0);
  EXPECT_EQ(p->GetParameterHorizSpacing(), 7u);
  int font = 0;
  p->SetFont(&font);
  EXPECT_EQ(p->GetOwnFont(), &font);
  EXPECT_EQ(p->Window(), nullptr);
  EXPECT_EQ(p->GetHeight(), 0);
  delete p;
}


}  // namespace
}  // namespace velum_test
