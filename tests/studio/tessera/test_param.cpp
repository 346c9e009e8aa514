// Parameters: number texts against printf in the C locale and under a
// decimal comma, the typed getters and setters with the units scale, the
// leading run of parameters and the float bounds.
#include <cmath>

#include "support/locale_support.h"
#include "tessera/param.h"
#include "tessera_test.h"

using tessera::Param;
using tessera::TesseraNode;
using tessera_test::Parse;

namespace {

// With "%.16g" 1e20 takes the exponent form, and -0.0 keeps its sign as "-0".
const double kDoubles[] = {0.1, 1.0 / 3.0, 1e-7, 1e20, -0.0, 2.5, 123456789.125, -1e-300};
// With six digits 1e6f becomes "1e+06" and 123456.7f becomes "123457".
const float kFloats[] = {0.1f, 1.0f / 3.0f, 1e-7f, 1e20f, -0.0f, 2.54f, 1e6f, 123456.7f};

// Printed follows the locale in force, so this comparison holds only while the decimal point is a
// dot.
void ExpectPrintfForms() {
  for (double d : kDoubles)
    EXPECT_EQ(tessera::EncodeDoubleText(d).toStdString(), velum_test::Printed("%.16g", d)) << d;
  for (float f : kFloats)
    EXPECT_EQ(tessera::EncodeFloatText(f).toStdString(), velum_test::Printed("%g", static_cast<double>(f))) << f;
}

TEST(TesseraParamTest, NumbersAreWrittenAsPrintfDoesInTheCLocale) {
  // Has to run before the comma locale is set up, which would change the expected texts.
  ExpectPrintfForms();
  velum_test::CommaLocale comma;
  if (!comma.active()) GTEST_SKIP() << "no decimal-comma locale";
  EXPECT_EQ(velum_test::Printed("%g", 0.5), "0,5");  // the locale is in force
  // Only the encoding has to happen under the comma; its text is kept and checked after the locale
  // is restored.
  const std::string under_comma = tessera::EncodeFloatText(0.5f).toStdString();
  comma.restore();
  EXPECT_EQ(under_comma, "0.5");
}

// A node with the given children, and the parameter helper over it.
struct Item {
  explicit Item(const char *text) : document(Parse(text)) { node.SetDomNode(document.documentElement().firstChildElement()); }
  ~Item() { node.SetDomNode(QDomNode()); }
  Param *Get(const char *name) { return node.GetParamHelper().GetParam(name); }
  // Returns the stored text, before any scaling. The parameter must exist, as the result of Get is
  // used directly.
  QString Val(const char *name) { return Get(name)->GetAttributeString("val"); }
  QDomDocument document;
  TesseraNode node;
};

TEST(TesseraParamTest, DimensionalFloatsScaleByTheDocumentsUnits) {
  Item item(
      "<snapRoot unitsScale='2.54'><item>"
      "<param name='Length' type='float' val='0' prop='RD'/>"
      "<param name='Plain' type='float' val='0'/></item></snapRoot>");
  Param *length = item.Get("Length");
  Param *plain = item.Get("Plain");
  ASSERT_NE(length, nullptr);
  EXPECT_TRUE(length->IsDimensional());
  EXPECT_TRUE(length->IsReadOnly());
  // The letters in "prop" combine, so "RD" is both read-only and dimensional. Being read-only does
  // not stop the setter, which reports 0.
  EXPECT_EQ(length->SetValFloat(1), 0);
  // The stored value is the given one times the scale, 1 * 2.54, and reading divides it out again.
  // The parameter without "D" stores 1 unchanged.
  EXPECT_EQ(item.Val("Length"), "2.54");
  float out = 0;
  EXPECT_EQ(length->GetValFloat(&out), 0);
  EXPECT_FLOAT_EQ(out, 1);
  EXPECT_EQ(plain->SetValFloat(1), 0);
  EXPECT_EQ(item.Val("Plain"), "1");
  length->SetTypeFloat(2);
  EXPECT_EQ(item.Val("Length"), "5.08");

  // No "snapRoot": the scale is 1.
  Item bare("<r><item><param name='L' type='float' val='3' prop='D'/></item></r>");
  EXPECT_EQ(bare.Get("L")->GetUnitsScale(), 1.0f);
}

TEST(TesseraParamTest, TypedAccessReportsTwoForTheWrongTypeAndLeavesTheOutput) {
  Item item(
      "<r><item><param name='F' type='float' val='1.5'/><param name='B' type='boolean' val='true'/>"
      "<param name='I' type='integer' val='-12'/><param name='S' type='string' val='text'/>"
      "<param name='C' type='colour' val='0.5 0.25'/><param name='E' type='integer' val=''/>"
      "<param name='U' val='1'/><param name='Sh' type='shader' val='colour'/></item></r>");
  // The preset 99 shows whether a refused read touched the output.
  int i = 99;
  float f = 99, c[3] = {9, 9, 9};
  EXPECT_EQ(item.Get("F")->GetValInt(&i), 2);
  EXPECT_EQ(i, 99);
  // An empty text counts as nothing to read, and so does a null output below, even though both
  // parameters have the right type.
  EXPECT_EQ(item.Get("E")->GetValInt(&i), 2);
  EXPECT_EQ(item.Get("I")->GetValInt(nullptr), 2);
  EXPECT_EQ(item.Get("I")->GetValInt(&i), 0);
  EXPECT_EQ(i, -12);
  EXPECT_EQ(item.Get("B")->GetValBool(&i), 0);
  EXPECT_EQ(i, 0);  // another writer's "true" reads as false
  EXPECT_EQ(item.Get("C")->GetValColour(c), 0);
  EXPECT_EQ(c[0], 0.5f);
  EXPECT_EQ(c[1], 0.25f);
  EXPECT_EQ(c[2], 0);
  EXPECT_EQ(item.Get("S")->GetValString(), "text");
  // This getter has no status to return, so a wrong type shows only as an empty string.
  EXPECT_EQ(item.Get("F")->GetValString(), "");
  EXPECT_EQ(item.Get("S")->SetValFloat(2), 2);
  EXPECT_EQ(item.Val("S"), "text");
  EXPECT_EQ(item.Get("F")->GetValFloat(&f), 0);
  EXPECT_EQ(f, 1.5f);
  Param *untyped = item.Get("U");
  // A parameter without a "type" attribute is of no type at all; there is no fallback.
  EXPECT_FALSE(untyped->IsString() || untyped->IsBool() || untyped->IsInt() || untyped->IsFloat() ||
               untyped->IsPoint() || untyped->IsVector() || untyped->IsColour() || untyped->IsShader());
  EXPECT_EQ(item.Get("Sh")->GetValShaderType(), "colour");
  EXPECT_NE(tessera::TesseraSchema::isNodeShaderColour(item.Get("Sh")), nullptr);
  EXPECT_EQ(item.node.GetParamHelper().GetValFloat("missing", &f), 2);
}

TEST(TesseraParamTest, OnlyTheLeadingRunOfParametersIsSearched) {
  // The search stops at the first child that is not a parameter, so B behind the map is not found.
  // In the second item the map comes first and the run is empty.
  Item item("<r><item><param name='A' type='float' val='1'/><map/><param name='B' type='float' val='2'/></item></r>");
  EXPECT_NE(item.Get("A"), nullptr);
  EXPECT_EQ(item.Get("B"), nullptr);
  Item late("<r><item><map/><param name='A' type='float' val='1'/></item></r>");
  EXPECT_EQ(late.Get("A"), nullptr);
  EXPECT_EQ(late.node.GetParamHelper().GetFirstParam(), nullptr);
}

TEST(TesseraParamTest, AddedParametersTakeTheirDefaultsAndGoLast) {
  Item item("<r><item><param name='Old' type='string' val='x'/></item></r>");
  tessera::ParamHelper &helper = item.node.GetParamHelper();
  helper.AddBoolParam("Enabled");
  helper.AddStringParam("S");
  helper.AddIntParam("I");
  helper.AddFloatParam("F");
  // The second argument replaces the default of 0.
  helper.AddFloatParam("G", 0.125f);
  helper.AddPointParam("P");
  helper.AddVectorParam("V");
  helper.AddColourParam("C");
  int on = 0;
  EXPECT_EQ(helper.GetValBool("Enabled", &on), 0);
  // A new boolean starts as 1, unlike integers and floats, which start at 0.
  EXPECT_EQ(on, 1);
  // Attribute order in Qt's text is its hash order: read the elements.
  std::string rows;
  for (QDomElement e = item.node.GetDomNode().firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
    rows += (e.attribute("name") + "," + e.attribute("type") + "," + e.attribute("val") + ";").toStdString();
  EXPECT_EQ(rows,
            "Old,string,x;Enabled,boolean,1;S,string,;I,integer,0;F,float,0;G,float,0.125;"
            "P,point,1 1 1;V,vector,1 1 1;C,colour,1 1 1;");
}

TEST(TesseraParamTest, FloatBoundsNarrowByCentreAndPercent) {
  // "range" is a percentage of the centre, applied to each side and then clipped to the bounds.
  // Centre 5 with 20 gives 5 ± 1, so 4 to 6. Centre 9 with 50 gives 4.5 to 13.5, clipped to 10.
  // Centre -4 with 50 lies wholly below 0, so both ends become 0. Without both centre and range
  // the full bounds apply.
  const struct {
    const char *attributes;
    int status;
    float lo, hi;
  } cases[] = {
      {"rangeMin='0' rangeMax='10' centre='5' range='20'", 0, 4, 6},
      {"rangeMin='0' rangeMax='10' centre='9' range='50'", 0, 4.5f, 10},
      {"rangeMin='0' rangeMax='10' centre='-4' range='50'", 0, 0, 0},
      {"rangeMin='0' rangeMax='10'", 0, 0, 10},
      {"rangeMin='0' rangeMax='10' centre='5'", 0, 0, 10},
      {"rangeMin='0'", 2, -1, -1},
  };
  for (const auto &c : cases) {
    std::string text = std::string("<r><i><param name='F' type='float' val='1' ") + c.attributes + "/></i></r>";
    Item item(text.c_str());
    // The last row has no rangeMax, so the call reports 2 and these values must stay at -1.
    float lo = -1, hi = -1;
    EXPECT_EQ(item.Get("F")->GetFloatRange(&lo, &hi), c.status) << c.attributes;
    EXPECT_FLOAT_EQ(lo, c.lo) << c.attributes;
    EXPECT_FLOAT_EQ(hi, c.hi) << c.attributes;
    EXPECT_EQ(item.Get("F")->GetFloatRange(nullptr, nullptr), c.status);
  }
  Item text("<r><i><param name='S' type='string' rangeMin='0' rangeMax='1'/></i></r>");
  // Both bounds are present, but the type is not float, and that alone gives 2.
  EXPECT_EQ(text.Get("S")->GetFloatRange(nullptr, nullptr), 2);
}

}  // namespace
