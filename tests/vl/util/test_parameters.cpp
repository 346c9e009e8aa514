// The parameter-editor model over real shaders of the build's table: each
// argument's number and data type are read from its row of
// data/shaders/*.dat, and its range and hint are the numbers of the shader
// descriptions' own tables, written here (plastic, white balance, the
// distant light and the standard dictionary). One table per data type for
// resolution, range, hint, clamp, percent round trip, "mixed" and writing
// a selection; a component outside the value's type answers 2 and leaves
// every byte alone; the pinned answers, each with the work it did; the
// handler's dispatch, list and stacking; the intrusive list.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "ki/data.h"
#include "ki/entity.h"
#include "ki/entity_variables.h"
#include "ki/handles.h"
#include "ki/session.h"
#include "ki/shader.h"
#include "ki/shader_table_arguments.h"
#include "ki/shading_ids.h"
#include "support/vl_fixture.h"
#include "system/kit/cells.h"
#include "velum/vl_parameters.h"

namespace velum_test {
namespace {

using velum::KcLinkList;
using velum::KcParameterBase;
using velum::KcPBInfo;
using velum::KcPBLayout;

// A row of the shader table's text: index, owner, name, kind.
struct TableRow {
  KtNat32 index = 0, owner = 0;
  std::string name, kind;
};

std::vector<TableRow> ReadTable(const std::string &file) {
  std::ifstream in(std::string(VELUM_SHADER_TABLE_SOURCE) + "/" + file);
  const std::regex row(R"(^(\d+) (\d+) ("[^"]*"|\S+) (\S+))");
  std::vector<TableRow> rows;
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, row)) continue;
    std::string name = m[3];
    if (name.front() == '"') name = name.substr(1, name.size() - 2);
    rows.push_back({KtNat32(std::stoul(m[1])), KtNat32(std::stoul(m[2])), name, m[4]});
  }
  return rows;
}

// The argument's row under the named shader's row.
TableRow Argument(const std::string &file, const std::string &shader, const std::string &argument) {
  const std::vector<TableRow> rows = ReadTable(file);
  for (const TableRow &s : rows)
    if (s.kind == "SHADER" && s.name == shader)
      for (const TableRow &a : rows)
        if (a.owner == s.index && a.name == argument) return a;
  ADD_FAILURE() << file << ": no " << shader << " / " << argument;
  return {};
}

// The data-type codes of the table's kinds.
KtNat32 TypeOfKind(const std::string &kind) {
  const std::pair<const char *, KtNat32> kinds[] = {{"INTEGER", 1}, {"NAT32", 2}, {"FLOAT", 3}, {"DOUBLE", 4},
                                                    {"ENUM", 5},    {"BOOLEAN", 6}, {"COLOUR", 7}, {"VECTOR", 8}};
  for (const auto &k : kinds)
    if (kind == k.first) return k.second;
  return 0;
}

// A control that counts what the model asks of it.
int gTerminated = 0;
class Control : public KcParameterBase {
 public:
  using KcParameterBase::KcParameterBase;
  int updates = 0, initialised = 0, height = 20;
  std::vector<_KtEntityRef *> sentWhileNext;  // the multiple-set pointer at each update message
  std::vector<std::array<int, 4>> positions;
  int UpdateControls() override { return ++updates, 0; }
  int SetPosition(int x, int y, int top, int width, KcPBLayout *) override {
    positions.push_back({x, y, top, width});
    return 0;
  }
  int GetHeight() override { return height; }
  int Initialise() override { return ++initialised, 0; }
  int Terminate() override { return ++gTerminated, 0; }
  int SendUpdateShaderMessage(_KtEntity *) override {
    sentWhileNext.push_back(KiKcParameterBaseIsInMultipleSet());
    return 0;
  }
};

KcPBInfo Info(KtNat32 argument, _KtEntityRef **selection, KtNat32 mode = velum::KC_PARAM_ARGUMENT) {
  KcPBInfo info{};
  info.mode = mode, info.argument = KtNat16(argument), info.selection = selection;
  return info;
}

// An editor that records the add operation chosen and makes a Control.
class Editor : public velum::KcParameterHandler {
 public:
  std::string chosen;
  int font = 0;
  int GetWindowRect(int *a, int *b, int *c, int *d) override {
    *a = 5, *b = 7, *c = 100, *d = 400;
    return 0;
  }
  void *GetFont() override { return &font; }
  Control *Last() { return static_cast<Control *>(GetLastParameter()); }
#define VL_TEST_ADD(Op, kind)                                            \
  int Op(unsigned short argument, _KtEntityRef **selection) override {   \
    chosen = kind;                                                       \
    KcPBInfo info = Info(argument, selection);                           \
    info.handler = this;                                                 \
    return AddNewParameter(new Control(info));                           \
  }
  VL_TEST_ADD(AddStringParameter, "string")
  VL_TEST_ADD(AddPointerParameter, "pointer")
  VL_TEST_ADD(AddShaderParameter, "shader")
  VL_TEST_ADD(AddInterfaceParameter, "interface")
  VL_TEST_ADD(AddBoundsParameter, "bounds")
  VL_TEST_ADD(AddBitfieldParameter, "bitfield")
  VL_TEST_ADD(AddBooleanParameter, "boolean")
  VL_TEST_ADD(AddColourParameter, "colour")
  VL_TEST_ADD(AddEnumParameter, "enum")
  VL_TEST_ADD(AddNumericParameter, "numeric")
  VL_TEST_ADD(AddVectorParameter, "vector")
#undef VL_TEST_ADD
};

class ParametersTest : public SessionLayerSuite {
 protected:
  void TearDown() override {
    for (KtEntity e : made_) KiEntityDestroy(e);
  }
  // A shader entity of the class, kept until the test ends.
  KtEntity Make(KtNat32 klass, const char *shader) {
    KtShader s = KiShaderCreate(klass, shader);
    EXPECT_NE(s, nullptr) << shader;
    KtEntity e = s ? KiEntityCreateShader(shader, s) : nullptr;
    EXPECT_NE(e, nullptr) << shader;
    if (e) made_.push_back(e);
    return e;
  }
  std::vector<KtEntity> made_;
};

KtData Read(KtEntity e, KtNat32 argument) {
  KtData cell{};
  EXPECT_EQ(KiEntityAction(e, KI_ENTITY_ACTION_ARGUMENT_GET, argument, KI_SHADER_ARG_QUERY_VALUE, &cell), 0u);
  return cell;
}

void Write(KtEntity e, KtNat32 argument, KtData cell) {
  EXPECT_EQ(KiEntityAction(e, KI_ENTITY_ACTION_ARGUMENT_SET, argument, &cell), 0u);
}

// The component (or the whole scalar) of a cell as a double.
double Number(const KtData &cell, int component) {
  switch (cell.type) {
    case KI_TYPE_INT32: return cell.value.i32;
    case KI_TYPE_NAT32: case KI_TYPE_ENUM: return cell.value.n32;
    case KI_TYPE_FLOAT: return cell.value.f32;
    case KI_TYPE_DOUBLE: return cell.value.f64;
    default: return cell.value.f[component];
  }
}

struct Bound {
  int finite, semiInfinite;
  double min, max;
};
constexpr double kOpen = 1e20;

struct TypeCase {
  const char *file, *shader;
  KtNat32 klass;
  const char *argument;
  const char *handler;  // the add operation chosen
  int component;
  double resolution;
  Bound range, hint;
  KtData other;  // a second value, different from the default, inside the range
};

// Checks one argument through a parameter over two entities of its shader.
void CheckType(KtEntity a, KtEntity b, const TypeCase &c) {
  SCOPED_TRACE(std::string(c.shader) + " / " + c.argument);
  const TableRow row = Argument(c.file, c.shader, c.argument);
  KtData code{};
  ASSERT_EQ(KiEntityAction(a, KI_ENTITY_ACTION_ARGUMENT_GET, row.index, KI_SHADER_PARAM_DATA_TYPE, &code), 0u);
  EXPECT_EQ(code.value.n32, TypeOfKind(row.kind));
  _KtEntityRef second{b, nullptr}, first{a, &second};
  _KtEntityRef *selection = &first;
  Editor editor;
  ASSERT_EQ(editor.AddParameter(KtNat16(row.index), &selection), 0);
  EXPECT_EQ(editor.chosen, c.handler);
  Control *p = editor.Last();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->initialised, 1);
  EXPECT_EQ(p->GetFont(), &editor.font);
  EXPECT_STRCASEEQ(p->GetParameterString(), c.argument);  // the table's text in its display form
  EXPECT_EQ(p->GetResolution(), c.resolution);
  p->SetComponent(c.component);

  // Range and hint: untouched until asked, then the description's numbers.
  EXPECT_EQ(p->IsRangeInfoInitialised(), 0);
  EXPECT_EQ(p->IsHintInfoInitialised(), 0);
  double lo = 0, hi = 0;
  ASSERT_EQ(p->GetRange(&lo, &hi), 0u);
  EXPECT_EQ(p->IsRangeInfoInitialised(), 1);
  EXPECT_NEAR(lo, c.range.min, 1e-6 * std::fabs(c.range.min) + 1e-9);
  EXPECT_NEAR(hi, c.range.max, 1e-6 * std::fabs(c.range.max) + 1e-9);
  EXPECT_EQ(p->IsRangeFinite(), c.range.finite);
  EXPECT_EQ(p->IsRangeSemiInfinite(), c.range.semiInfinite);
  ASSERT_EQ(p->GetHintRange(&lo, &hi), 0u);
  EXPECT_NEAR(lo, c.hint.min, 1e-6 * std::fabs(c.hint.min) + 1e-9);
  EXPECT_NEAR(hi, c.hint.max, 1e-6 * std::fabs(c.hint.max) + 1e-9);
  EXPECT_EQ(p->IsHintFinite(), c.hint.finite);
  EXPECT_EQ(p->IsHintSemiInfinite(), c.hint.semiInfinite);

  // Clamp: below the minimum and above the maximum, and a value inside.
  EXPECT_NEAR(p->ClampValueToRange(c.range.min - 1), c.range.min, 1e-6 * std::fabs(c.range.min) + 1e-9);
  EXPECT_NEAR(p->ClampValueToRange(c.range.max * 2 + 1), c.range.max, 1e-6 * std::fabs(c.range.max));
  const double inside = Number(c.other, c.component);
  EXPECT_EQ(p->ClampValueToRange(inside), inside);

  // "mixed": equal defaults, then a different value on the second entity.
  KtData value{};
  int mixed = -1;
  ASSERT_EQ(p->GetValue(&value, &mixed), 0u);
  EXPECT_EQ(mixed, 0);
  const KtData original = value;
  Write(b, row.index, c.other);
  ASSERT_EQ(p->GetValue(&value, &mixed), 0u);
  EXPECT_EQ(mixed, 1);
  // Writing the first's value to the selection makes them equal again, one
  // update message per entity, the multiple-set pointer on the next node.
  ASSERT_EQ(p->SetValue(&value), 0u);
  ASSERT_EQ(p->GetValue(&value, &mixed), 0u);
  EXPECT_EQ(mixed, 0);
  EXPECT_EQ(p->sentWhileNext, (std::vector<_KtEntityRef *>{&second, nullptr}));
  EXPECT_EQ(KiKcParameterBaseIsInMultipleSet(), nullptr);

  // Stepping by the resolution, on both entities.
  double x = 0;
  int integer = -1;
  const int numeric = p->DataIsNumeric(&value, &integer, &x, nullptr);
  if (numeric == 1) {
    EXPECT_EQ(integer, c.resolution == 1.0);
    ASSERT_EQ(p->IncDecNumericValue(3), 0u);
    const double stepped = std::min(std::max(x + 3 * c.resolution, c.range.min), c.range.max);
    EXPECT_NEAR(Number(Read(a, row.index), c.component), stepped, 1e-5 * std::fabs(x) + 1e-6);
    EXPECT_NEAR(Number(Read(b, row.index), c.component), stepped, 1e-5 * std::fabs(x) + 1e-6);
    ASSERT_EQ(p->IncDecNumericValue(-3), 0u);  // and back down, inside the range
    const double back = std::min(std::max(stepped - 3 * c.resolution, c.range.min), c.range.max);
    EXPECT_NEAR(Number(Read(a, row.index), c.component), back, 1e-5 * std::fabs(x) + 1e-6);
  } else {
    EXPECT_EQ(numeric, 0);
    EXPECT_EQ(p->IncDecNumericValue(3), VL_FAIL);
    KtBoolean same = 0;
    const KtData now = Read(a, row.index);
    EXPECT_EQ(KiDataCompare(&now, &original, &same), 0u);
    EXPECT_TRUE(same);
  }

  // Percent round trip where the range is finite; refused elsewhere.
  const double before = Number(Read(a, row.index), c.component);
  double percent = -1;
  if (c.range.finite) {
    ASSERT_EQ(p->SetValueUsingRange(25), 0u);
    const double expected = c.range.min + (c.range.max - c.range.min) * 0.25;
    EXPECT_NEAR(Number(Read(a, row.index), c.component), expected, 1e-5 * std::fabs(expected));
    EXPECT_NEAR(Number(Read(b, row.index), c.component), expected, 1e-5 * std::fabs(expected));
    ASSERT_EQ(p->GetPercentUsingRange(&percent, nullptr), 0u);
    EXPECT_NEAR(percent, 25, 1e-3);
  } else {
    EXPECT_EQ(p->SetValueUsingRange(25), VL_FAIL);
    EXPECT_EQ(p->GetPercentUsingRange(&percent, nullptr), VL_FAIL);
    EXPECT_EQ(Number(Read(a, row.index), c.component), before);
  }
}

KtData Triple(KtNat32 type, float x, float y, float z) { return kv_cell_triple(type, x, y, z); }

// Ranges below are the shaders' tables: plastic's "roughness" the standard
// dictionary's (at least 0.0001; hint 0.001 to 1), its "specular colour" at
// least 0 per component (hint 0 to 1); white balance's temperatures 450 to
// 50000 (no hint), its whites x 0.2-0.75, y 0.2-0.5, Y at least 1e-6, its
// balance factor 0 to 1; the light's shadow resolution 0 to 8000 (hint 50
// to 2048); an enumeration's constraint is a list, so its record keeps the
// open defaults.
TEST_F(ParametersTest, EachDataTypeSteppedRangedClampedAndMixedOverRealShaders) {
  const Bound open{0, 0, -kOpen, kOpen};
  const TypeCase cases[] = {
      {"materials.dat", "plastic", KI_SHADER_CLASS_REFLECTANCE, "roughness", "numeric", -1, 0.01,
       {0, 1, 0.0001, kOpen}, {1, 0, 0.001, 1}, kv_cell_float(0.5f)},
      {"tones.dat", "white balance", KI_SHADER_CLASS_TONE, "balance factor", "numeric", -1, 0.01,
       {1, 0, 0, 1}, open, kv_cell_float(0.5f)},
      {"tones.dat", "white balance", KI_SHADER_CLASS_TONE, "rendered white temperature", "numeric", -1, 0.01,
       {1, 0, 450, 50000}, open, kv_cell_double(6500)},
      {"lights.dat", "distant", KI_SHADER_CLASS_LIGHT, "shadow resolution", "numeric", -1, 1.0,
       {1, 0, 0, 8000}, {1, 0, 50, 2048}, kv_cell_int32(1024)},
      {"materials.dat", "plastic", KI_SHADER_CLASS_REFLECTANCE, "specular colour", "colour", 1, 0.01,
       {0, 1, 0, kOpen}, {1, 0, 0, 1}, Triple(KI_TYPE_COLOUR, 1, 0.5f, 1)},
      {"tones.dat", "white balance", KI_SHADER_CLASS_TONE, "rendered white", "vector", 0, 0.01,
       {1, 0, 0.2, 0.75}, open, Triple(KI_TYPE_VECTOR, 0.4f, 0.333333f, 1)},
      {"tones.dat", "white balance", KI_SHADER_CLASS_TONE, "rendered white", "vector", 2, 0.01,
       {0, 1, 1e-6, kOpen}, open, Triple(KI_TYPE_VECTOR, 0.333333f, 0.333333f, 2)},
      {"lights.dat", "distant", KI_SHADER_CLASS_LIGHT, "shadow type", "enum", -1, 0.01, open, open,
       kv_cell_enum(0)},
  };
  for (const TypeCase &c : cases) {
    KtEntity a = Make(c.klass, c.shader), b = Make(c.klass, c.shader);
    ASSERT_TRUE(a && b);
    TypeCase use = c;
    if (c.other.type == KI_TYPE_ENUM) {  // the enumeration's other value, by the table's index
      const KtData now = Read(a, Argument(c.file, c.shader, c.argument).index);
      KtInt32 n = 0;
      KtNat32 *indices = nullptr;
      ASSERT_EQ(KiShaderEnumGetIndices(Argument(c.file, c.shader, c.argument).index, &n, &indices), 0u);
      ASSERT_GE(n, 2);
      use.other = kv_cell_enum(indices[0] == now.value.n32 ? indices[1] : indices[0]);
    }
    CheckType(a, b, use);
  }
}

// A whole compound value has no single range: its per-component record
// cannot be loaded until a component is chosen.
TEST_F(ParametersTest, APerComponentRangeNeedsAComponent) {
  KtEntity e = Make(KI_SHADER_CLASS_TONE, "white balance");
  _KtEntityRef only{e, nullptr};
  _KtEntityRef *selection = &only;
  KcPBInfo info = Info(Argument("tones.dat", "white balance", "rendered white").index, &selection);
  Control p(info);
  double lo = 0, hi = 0;
  EXPECT_EQ(p.GetRange(&lo, &hi), VL_FAIL);
  EXPECT_EQ(p.IsRangeInfoInitialised(), 0);
  EXPECT_EQ(p.ClampValueToRange(-3), -3);  // no range: unchanged
  p.SetComponent(1);
  ASSERT_EQ(p.GetRange(&lo, &hi), 0u);
  EXPECT_NEAR(lo, 0.2, 1e-7);
  EXPECT_NEAR(hi, 0.5, 1e-7);
}

// A component outside the type's components is refused and nothing is
// written, inside the cell or past it; inside them the component is written.
TEST_F(ParametersTest, AComponentOutsideTheTypeAnswers2AndWritesNothing) {
  struct Guarded {
    KtData cell;
    unsigned char after[32];
  };
  const struct {
    KtNat32 type;
    int component;
    double x;
    KtStatus status;
    int offset;  // byte offset of the value written in the value area; -1 none
    int size;
  } cases[] = {
      {KI_TYPE_COLOUR, 2, 0.5, 0, 8, 4},        {KI_TYPE_COLOUR, 3, 0.5, VL_FAIL, -1, 0},
      {KI_TYPE_POINT, -1, 0.5, VL_FAIL, -1, 0}, {KI_TYPE_VECTOR, 7, 0.5, VL_FAIL, -1, 0},
      {KI_TYPE_BOUNDS, 5, 0.5, 0, 20, 4},       {KI_TYPE_BOUNDS, 6, 0.5, VL_FAIL, -1, 0},
      {KI_TYPE_DOUBLE_VECTOR, 2, 0.5, 0, 16, 8}, {KI_TYPE_DOUBLE_POINT, 3, 0.5, VL_FAIL, -1, 0},
      {KI_TYPE_DOUBLE_VECTOR, 6, 0.5, VL_FAIL, -1, 0}, {KI_TYPE_ENUM, 0, 1, VL_FAIL, -1, 0},
      {KI_TYPE_STRING, -1, 1, VL_FAIL, -1, 0},
  };
  KcPBInfo info = Info(1, nullptr);
  Control p(info);
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " component " + std::to_string(c.component));
    Guarded g;
    std::memset(&g, 0xA5, sizeof g);
    g.cell.type = c.type;
    Guarded before = g;
    p.SetComponent(c.component);
    EXPECT_EQ(p.SetNumericValue(&g.cell, c.x), c.status);
    const float single = float(c.x);
    if (c.offset >= 0)
      std::memcpy(reinterpret_cast<unsigned char *>(&before.cell.value) + c.offset,
                  c.size == 4 ? static_cast<const void *>(&single) : static_cast<const void *>(&c.x), c.size);
    EXPECT_EQ(std::memcmp(&g, &before, sizeof g), 0);
  }
  // Reading: a colour's fourth component is no number (2), its third is.
  KtEntity e = Make(KI_SHADER_CLASS_REFLECTANCE, "plastic");
  _KtEntityRef only{e, nullptr};
  _KtEntityRef *selection = &only;
  KcPBInfo real = Info(Argument("materials.dat", "plastic", "specular colour").index, &selection);
  Control colour(real);
  KtData value{};
  double x = -1;
  colour.SetComponent(3);
  EXPECT_EQ(colour.DataIsNumeric(&value, nullptr, &x, nullptr), 2);
  EXPECT_EQ(x, -1);
  EXPECT_EQ(colour.IncDecNumericValue(1), VL_FAIL);
  EXPECT_FLOAT_EQ(Read(e, real.argument).value.f[2], 1.0f);
  colour.SetComponent(-1);
  EXPECT_EQ(colour.DataIsNumeric(&value, nullptr, &x, nullptr), 0);
  colour.SetComponent(2);
  EXPECT_EQ(colour.DataIsNumeric(&value, nullptr, &x, nullptr), 1);
  EXPECT_EQ(x, 1.0);
}

// Scalars stored by type: integers truncated toward zero, naturals clamped.
TEST_F(ParametersTest, NumbersAreStoredByTheCellsType) {
  KcPBInfo info = Info(1, nullptr);
  Control p(info);
  const struct {
    KtNat32 type;
    double x;
    double stored;
  } cases[] = {
      {KI_TYPE_INT32, -2.7, -2},          {KI_TYPE_INT32, 2.7, 2},     {KI_TYPE_INT32, 1e12, 2147483647},
      {KI_TYPE_NAT32, -5, 0},             {KI_TYPE_NAT32, 5e9, 4294967295.0},
      {KI_TYPE_FLOAT, 0.25, 0.25},        {KI_TYPE_DOUBLE, 1e-300, 1e-300},
  };
  for (const auto &c : cases) {
    KtData cell = kv_cell(c.type);
    ASSERT_EQ(p.SetNumericValue(&cell, c.x), 0u) << c.x;
    EXPECT_EQ(Number(cell, 0), c.stored) << c.x;
  }
  KtData cell = kv_cell(KI_TYPE_INT32);
  EXPECT_EQ(p.SetNumericValue(&cell, std::nan("")), VL_FAIL);
}

// The answers the interface fixes, each with the work it did (or did not).
TEST_F(ParametersTest, PinnedAnswersAndTheirWork) {
  KtEntity a = Make(KI_SHADER_CLASS_TONE, "white balance"), b = Make(KI_SHADER_CLASS_TONE, "white balance");
  KtEntity stranger = Make(KI_SHADER_CLASS_TONE, "white balance");
  const KtNat32 factor = Argument("tones.dat", "white balance", "balance factor").index;
  _KtEntityRef second{b, nullptr}, first{a, &second};
  _KtEntityRef *selection = &first, *none = nullptr;
  KcPBInfo info = Info(factor, &selection);
  Control p(info);
  KcPBInfo empty = Info(factor, &none);
  Control nobody(empty);
  KtData value = kv_cell_float(0.5f);
  int mixed = -1;

  // Out of the range's percentages: 2, the value unchanged.
  EXPECT_EQ(p.SetValueUsingRange(100.5), VL_FAIL);
  EXPECT_EQ(p.SetValueUsingRange(-0.5), VL_FAIL);
  EXPECT_FLOAT_EQ(Read(a, factor).value.f32, 1.0f);
  EXPECT_EQ(p.SetValueUsingRange(100), 0u);  // the end itself is inside
  EXPECT_FLOAT_EQ(Read(b, factor).value.f32, 1.0f);
  // Without a selection: 2 and nothing read or written.
  EXPECT_EQ(nobody.GetValue(&value, &mixed), VL_FAIL);
  EXPECT_EQ(mixed, 0);
  EXPECT_EQ(nobody.SetValue(&value), VL_FAIL);
  EXPECT_TRUE(nobody.sentWhileNext.empty());
  EXPECT_EQ(nobody.IsReadOnly(&mixed, 0), 1);
  // A notice of this argument on a selected entity updates the controls (0);
  // on another entity or argument it does not (2); a variable notice is 0 either way.
  EXPECT_EQ(p.UpdateParameter(b, KtNat16(factor), nullptr), 0u);
  EXPECT_EQ(p.updates, 1);
  EXPECT_EQ(p.UpdateParameter(stranger, KtNat16(factor), nullptr), VL_FAIL);
  EXPECT_EQ(p.UpdateParameter(a, KtNat16(factor + 1), nullptr), VL_FAIL);
  EXPECT_EQ(p.UpdateParameter(a, 77u), 0u);
  EXPECT_EQ(p.updates, 1);
  // Setters that answer 0.
  Control buddy(info);
  p.SetBuddyParameter(&buddy);
  buddy.SetBuddyParameter(&p);  // guarded against passing it back
  EXPECT_EQ(p.SetResolution(0.5), 0u);
  EXPECT_EQ(buddy.GetResolution(), 0.5);
  EXPECT_EQ(p.SetOverrideName("Balance"), 0u);
  EXPECT_STREQ(p.GetParameterString(), "Balance");
  EXPECT_EQ(p.SetFlags(7), 0u);
  EXPECT_EQ(p.GetParamMode(), 0u);
  // Ten extras are held, the eleventh refused with 2 (and stays the caller's).
  Control *extra[KcParameterBase::kMaxExtra + 1];
  for (Control *&e : extra) e = new Control(info);
  for (int i = 0; i < KcParameterBase::kMaxExtra; ++i) EXPECT_EQ(p.AddExtraParameter(extra[i]), 0u);
  EXPECT_EQ(p.AddExtraParameter(extra[KcParameterBase::kMaxExtra]), VL_FAIL);
  EXPECT_EQ(p.GetExtraParameterCount(), KcParameterBase::kMaxExtra);
  EXPECT_EQ(p.GetExtraParameter(9), extra[9]);
  delete extra[KcParameterBase::kMaxExtra];
  // The handler: a null parameter is 2 and becomes the last added; an
  // argument the shader lacks adds nothing and answers 0.
  Editor editor;
  Control *q = new Control(info);
  EXPECT_EQ(editor.AddNewParameter(q), 0u);
  EXPECT_EQ(editor.AddNewParameter(nullptr), VL_FAIL);
  EXPECT_EQ(editor.GetLastParameter(), nullptr);
  EXPECT_EQ(editor.AddParameter(KtNat16(Argument("materials.dat", "plastic", "roughness").index), &selection), 0);
  EXPECT_EQ(editor.chosen, "");
  EXPECT_EQ(KcLinkList::Count(editor.GetParameters()), 1);
  gTerminated = 0;
  EXPECT_EQ(editor.RemoveParameter(q, 1), 0);
  EXPECT_EQ(gTerminated, 1);
  EXPECT_EQ(editor.GetParameters(), nullptr);
}

// The handler stacks the visible parameters from the window's top, each
// below the last by its height and the layout's gap; the hidden ones are
// parked; deleting the handler terminates every parameter.
TEST_F(ParametersTest, TheHandlerStacksVisibleParametersAndTerminatesThemAll) {
  KtEntity plastic = Make(KI_SHADER_CLASS_REFLECTANCE, "plastic");
  _KtEntityRef only{plastic, nullptr};
  _KtEntityRef *selection = &only;
  Editor *editor = new Editor;
  const char *arguments[] = {"ambient factor", "specular colour", "roughness"};
  for (const char *name : arguments)
    ASSERT_EQ(editor->AddParameter(KtNat16(Argument("materials.dat", "plastic", name).index), &selection), 0);
  auto *first = static_cast<Control *>(editor->GetParameters());
  auto *second = static_cast<Control *>(first->GetNext());
  auto *third = static_cast<Control *>(second->GetNext());
  ASSERT_EQ(third, editor->Last());
  EXPECT_STRCASEEQ(third->GetParameterString(), "roughness");  // appended in order
  second->SetVisible(0);
  first->height = 25;
  EXPECT_EQ(editor->SetPositions(1), 0);  // skipped
  EXPECT_TRUE(first->positions.empty());
  EXPECT_EQ(editor->SetPositions(0), 0);
  EXPECT_EQ(first->positions, (std::vector<std::array<int, 4>>{{5, 7, 100, -1}}));
  EXPECT_EQ(second->positions, (std::vector<std::array<int, 4>>{{0, 0, -1, -1}}));
  EXPECT_EQ(third->positions, (std::vector<std::array<int, 4>>{{5, 7, 100 + 25 + 3, -1}}));
  gTerminated = 0;
  delete editor;
  EXPECT_EQ(gTerminated, 3);
}

// The plain background's colour (89) goes to the colour add operation, and
// the parameter reads it with "differs" over two entities.
TEST_F(ParametersTest, TheHandlerChoosesByTheArgumentsDataType) {
  auto plain = [&](float red) {
    KtEntity e = nullptr;
    if (KtShader s = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "plain")) e = KiEntityCreateBackground("plain", s);
    EXPECT_NE(e, nullptr);
    if (e) made_.push_back(e);
    Write(e, 89, Triple(KI_TYPE_COLOUR, red, 0.5f, 0.25f));
    return e;
  };
  KtEntity a = plain(1), b = plain(0);
  _KtEntityRef second{b, nullptr}, first{a, &second};
  _KtEntityRef *selection = &first;
  Editor editor;
  ASSERT_EQ(editor.AddParameter(89, &selection), 0);
  EXPECT_EQ(editor.chosen, "colour");
  EXPECT_STRCASEEQ(editor.Last()->GetParameterString(), "colour");
  KtData value{};
  int mixed = -1;
  ASSERT_EQ(editor.Last()->GetValue(&value, &mixed), 0u);
  EXPECT_EQ(value.type, KtNat32(KI_TYPE_COLOUR));
  EXPECT_FLOAT_EQ(value.value.f[0], 1.0f);
  EXPECT_FLOAT_EQ(value.value.f[2], 0.25f);
  EXPECT_EQ(mixed, 1);  // b's red is 0
  editor.Last()->SetOverrideName("Sky colour");
  EXPECT_STREQ(editor.Last()->GetParameterString(), "Sky colour");
  KtEntity c = plain(1);
  _KtEntityRef same_second{c, nullptr}, same_first{a, &same_second};
  _KtEntityRef *same = &same_first;
  ASSERT_EQ(editor.AddParameter(89, &same), 0);
  ASSERT_EQ(editor.Last()->GetValue(&value, &mixed), 0u);
  EXPECT_EQ(mixed, 0);
  // No such argument, no entity, no list: nothing is added.
  editor.chosen.clear();
  EXPECT_EQ(editor.AddParameter(65000, &selection), 0);
  _KtEntityRef nothing{nullptr, nullptr};
  _KtEntityRef *empty = &nothing;
  EXPECT_EQ(editor.AddParameter(89, &empty), 0);
  EXPECT_EQ(editor.AddParameter(89, nullptr), 0);
  EXPECT_EQ(editor.chosen, "");
  EXPECT_EQ(KcLinkList::Count(editor.GetParameters()), 2);
}

// A delegate reads, writes and ranges through its master.
TEST_F(ParametersTest, ADelegateGoesThroughItsMaster) {
  KtEntity e = Make(KI_SHADER_CLASS_TONE, "white balance");
  const KtNat32 temperature = Argument("tones.dat", "white balance", "rendered white temperature").index;
  _KtEntityRef only{e, nullptr};
  _KtEntityRef *selection = &only;
  KcPBInfo info = Info(temperature, &selection);
  Control master(info);
  KcPBInfo delegate_info = Info(0, &selection, velum::KC_PARAM_DELEGATE);
  delegate_info.master = &master;
  Control delegate(delegate_info);
  double lo = 0, hi = 0;
  ASSERT_EQ(delegate.GetRange(&lo, &hi), 0u);
  EXPECT_EQ(lo, 450);
  EXPECT_EQ(hi, 50000);
  EXPECT_EQ(delegate.ClampValueToRange(1e6), 50000);
  KtData value = kv_cell_double(3000);
  ASSERT_EQ(delegate.SetValue(&value), 0u);
  EXPECT_EQ(Read(e, temperature).value.f64, 3000);
  EXPECT_EQ(master.sentWhileNext.size(), 1u);  // the master's write
  KtData back{};
  ASSERT_EQ(delegate.GetValue(&back, nullptr), 0u);
  EXPECT_EQ(back.value.f64, 3000);
  // A delegate without a master, or its own, has nobody to write to (and
  // does not call itself without end).
  KcPBInfo self = Info(0, &selection, velum::KC_PARAM_DELEGATE);
  Control alone(self);
  EXPECT_EQ(alone.SetValue(&value), VL_FAIL);
  self.master = &alone;
  alone.SetPBInfo(self);
  EXPECT_EQ(alone.SetValue(&value), VL_FAIL);
  EXPECT_EQ(alone.GetValue(&back, nullptr), 0u);  // reads nothing
  EXPECT_EQ(Read(e, temperature).value.f64, 3000);
}

// The argument's own flags across a selection: one entity made read-only
// makes the parameter read-only and "mixed"; a dimension argument is
// dimensionable, a factor is not.
TEST_F(ParametersTest, FlagsAcrossASelection) {
  KtEntity a = Make(KI_SHADER_CLASS_REFLECTANCE, "plastic"), b = Make(KI_SHADER_CLASS_REFLECTANCE, "plastic");
  const KtNat32 roughness = Argument("materials.dat", "plastic", "roughness").index;
  _KtEntityRef second{b, nullptr}, first{a, &second};
  _KtEntityRef *selection = &first;
  KcPBInfo info = Info(roughness, &selection);
  Control p(info);
  KtData flags{};
  int mixed = -1;
  ASSERT_EQ(p.GetShaderArgAuxFlagValue(&flags, 0, &mixed), 0u);
  EXPECT_EQ(flags.type, KtNat32(KI_TYPE_BITFIELD));
  EXPECT_EQ(flags.value.n32, 0u);
  EXPECT_EQ(mixed, 0);
  EXPECT_EQ(p.IsReadOnly(&mixed, 0), 0);
  KtData read_only = kv_cell_word(KI_TYPE_BITFIELD, KV_SN_ARG_OWN_READ_ONLY);
  ASSERT_EQ(KiEntityAction(b, KI_ENTITY_ACTION_ATTRIBUTE_SET, roughness, KI_SHADER_ARG_QUERY_OWN_FLAGS, &read_only), 0u);
  ASSERT_EQ(p.GetShaderArgAuxFlagValue(&flags, 0, &mixed), 0u);
  EXPECT_EQ(mixed, 1);
  EXPECT_EQ(p.IsReadOnly(&mixed, 0), 1);
  EXPECT_EQ(mixed, 1);
  // Written to the whole selection: no longer mixed.
  ASSERT_EQ(p.SetShaderArgAuxFlagValue(&read_only), 0u);
  ASSERT_EQ(p.GetShaderArgAuxFlagValue(&flags, KV_SN_ARG_OWN_READ_ONLY, &mixed), 0u);
  EXPECT_EQ(flags.value.n32, KV_SN_ARG_OWN_READ_ONLY);
  EXPECT_EQ(mixed, 0);
  EXPECT_EQ(p.IsParameterDimensionable(), 0);
  KtEntity image = Make(KI_SHADER_CLASS_COLOUR, "wrapped filtered image");
  _KtEntityRef only{image, nullptr};
  _KtEntityRef *pictures = &only;
  KcPBInfo width = Info(Argument("materials.dat", "wrapped filtered image", "width").index, &pictures);
  Control w(width);
  EXPECT_EQ(w.IsParameterDimensionable(), 1);
}

// A variable parameter reads and writes the entities' variable, here the
// shader-table index of the entities' shaders (rows of materials.dat),
// which the interface-string index operations also write.
TEST_F(ParametersTest, AVariableParameterOverTheShaderIndex) {
  KtEntity a = Make(KI_SHADER_CLASS_REFLECTANCE, "plastic"), b = Make(KI_SHADER_CLASS_REFLECTANCE, "plastic");
  const KtNat32 plastic = Argument("materials.dat", "plastic", "roughness").owner;
  _KtEntityRef second{b, nullptr}, first{a, &second};
  _KtEntityRef *selection = &first;
  KcPBInfo info = Info(0, &selection, velum::KC_PARAM_VARIABLE);
  info.variable = KI_ENTITY_VAR_SHADER_INDEX;
  Control p(info);
  EXPECT_EQ(p.GetResolution(), 1.0);  // a natural number
  KtData index{};
  int mixed = -1;
  ASSERT_EQ(p.GetValue(&index, &mixed), 0u);
  EXPECT_EQ(index.value.n32, plastic);
  EXPECT_EQ(mixed, 0);
  const KtNat32 phong = Argument("materials.dat", "phong", "exponent").owner;
  KtData other = kv_cell_nat32(phong);
  ASSERT_EQ(KiEntitySetVariable(b, KI_ENTITY_VAR_SHADER_INDEX, &other), 0u);
  ASSERT_EQ(p.GetValue(&index, &mixed), 0u);
  EXPECT_EQ(mixed, 1);
  EXPECT_EQ(p.GetShaderInterfaceStringIndex(&mixed), plastic);
  EXPECT_EQ(mixed, 1);
  // The one that differs is written last and told.
  ASSERT_EQ(p.SetShaderInterfaceStringIndex(KtNat16(plastic)), 0u);
  EXPECT_EQ(p.GetShaderInterfaceStringIndex(&mixed), plastic);
  EXPECT_EQ(mixed, 0);
  EXPECT_EQ(p.sentWhileNext, (std::vector<_KtEntityRef *>{nullptr}));
  // The value written to the whole selection; a variable write sends no shader message.
  ASSERT_EQ(p.SetValue(&other), 0u);
  ASSERT_EQ(p.GetValue(&index, &mixed), 0u);
  EXPECT_EQ(index.value.n32, phong);
  EXPECT_EQ(mixed, 0);
  EXPECT_EQ(p.sentWhileNext.size(), 1u);
}

// The list's operations on heads, including the cases that change nothing.
TEST_F(ParametersTest, TheLinkListAddsCountsAndRemoves) {
  struct Item : KcLinkList {
    int *deleted;
    explicit Item(int *d) : deleted(d) {}
    ~Item() override { ++*deleted; }
  };
  int deleted = 0;
  Item *a = new Item(&deleted), *b = new Item(&deleted), *c = new Item(&deleted), *d = new Item(&deleted);
  EXPECT_EQ(KcLinkList::Add(nullptr, a), a);
  EXPECT_EQ(KcLinkList::Add(a, nullptr), a);
  b->SetNext(c);
  KcLinkList *head = KcLinkList::Add(a, b);  // b with what follows it
  EXPECT_EQ(head, a);
  EXPECT_EQ(KcLinkList::Count(head), 3);
  EXPECT_EQ(KcLinkList::Remove(nullptr, a, 1), nullptr);
  EXPECT_EQ(KcLinkList::Remove(head, nullptr, 1), head);
  EXPECT_EQ(KcLinkList::Remove(head, d, 1), head);  // not in the chain
  EXPECT_EQ(deleted, 0);
  EXPECT_EQ(KcLinkList::Remove(head, b, 0), a);  // unlinked, kept, its link cleared
  EXPECT_EQ(b->GetNext(), nullptr);
  EXPECT_EQ(a->GetNext(), c);
  head = KcLinkList::Remove(head, a, 1);  // the head: the second becomes it
  EXPECT_EQ(head, c);
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(KcLinkList::Count(head), 1);
  delete b;
  delete c;
  delete d;
  EXPECT_EQ(deleted, 4);
}

}  // namespace
}  // namespace velum_test
