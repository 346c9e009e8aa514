// The item kinds: the parameters each writes when it is set up (bytes
// checked against the parameter tables written out here), the values a
// hand-written element reads as, the two kinds of setter, the getters that
// write a fallback, dimensional parameters under two units scales, the
// operations over several parameters and the aspect-ratio fit (against a
// Python evaluation of the same single/double steps).
#include <functional>
#include <memory>
#include <sstream>

#include "tessera/manager.h"
#include "tessera_test.h"

using namespace tessera;
using tessera_test::Parse;

namespace {

// Each "param" child as name=type:val, with "[prop]" when it has one.
std::string Params(TesseraNode *node) {
  std::string out;
  // Walks the DOM directly and not the node chain, so the text shows document order and repeated
  // parameters, and leaves out children with other tags.
  for (QDomElement e = node->GetDomNode().firstChildElement(QStringLiteral("param")); !e.isNull();
       e = e.nextSiblingElement(QStringLiteral("param"))) {
    out += (out.empty() ? "" : "; ") + e.attribute("name").toStdString() + "=" + e.attribute("type").toStdString() +
           ":" + e.attribute("val").toStdString();
    if (e.hasAttribute("prop")) out += "[" + e.attribute("prop").toStdString() + "]";
  }
  return out;
}

// A node of class T over a new element of a document whose root carries
// the given units scale.
template <class T>
struct Fresh {
  // The element is appended to the root before the node takes it, so the node can find the units
  // scale above it. A null subcat leaves the attribute out altogether, which is not the same as an
  // empty one.
  explicit Fresh(const char *element, const char *subcat = nullptr, const char *scale = "1") {
    document = Parse((std::string("<snapRoot unitsScale=\"") + scale + "\"/>").c_str());
    QDomElement e = document.createElement(QString::fromLatin1(element));
    if (subcat != nullptr) e.setAttribute("subcat", subcat);
    document.documentElement().appendChild(e);
    node = std::make_unique<T>();
    node->SetDomNode(e);
  }
  // Declared before the node so that the node is destroyed first, while its document still exists.
  QDomDocument document;
  std::unique_ptr<T> node;
};

}  // namespace

TEST(TesseraItems, SetUpWritesEachKindsParametersInOrder) {
  struct Case {
    const char *kind;
    // Each case builds its own document inside the function, so no parameter leaks from one case
    // to the next.
    std::function<std::string()> run;
    const char *expected;
  };
  // The expected texts fix the names, types, starting values, unit marks and order. Numbers start
  // at 0, apart from the aspect ratio at 1.5; booleans start at 1, apart from View Fit at 0;
  // points, vectors and colours start at 1 1 1.
  const Case cases[] = {
      {"camera",
       [] {
         Fresh<Camera> f("camera");
         f.node->PopulateParams();
         return Params(f.node.get());
       },
       "From=point:1 1 1; To=point:1 1 1; Up=vector:1 1 1; Orthographic=boolean:1; Field Of View=float:0; "
       "Near=float:0; Far=float:0; View Fit=boolean:0"},
      {"render target",
       [] {
         // CreateRenderTarget fills in the parameters itself, so no PopulateParams call follows.
         // The caller owns the returned node, hence the unique_ptr.
         Fresh<RenderTargets> f("renderTargets");
         std::unique_ptr<RenderTarget> t(f.node->CreateRenderTarget(nullptr));
         return t->GetSubCat().toStdString() + " | " + Params(t.get());
       },
       "Image | Lighting Quality=integer:0; Material Quality=integer:0; Render Quality=string:; "
       "Model Hint=float:0[D]; Width=integer:0; Height=integer:0; Use Aspect Ratio=boolean:1; "
       "Aspect Ratio=float:1.5; Landscape=boolean:1; Filename=string:; Short Filename=string:; "
       "Output Format=string:; Gamma=float:0"},
      {"settings",
       [] {
         // "Selected" and "Reflect BackPlate" are not part of the set-up, so a new settings
         // element reads them as missing.
         Fresh<SnapShotSettings> f("snapShotSettings");
         f.node->PopulateParams();
         return Params(f.node.get());
       },
       "Ambient Lights Intensity Scale=float:0; Twist=float:0; Orientation Up=vector:1 1 1; "
       "Orientation North=vector:1 1 1; Orientation Front Face=vector:1 1 1; Image File Name=string:; "
       "Session Folder=string:; Reflected Env Path=string:; Reflected Env Intensity=float:0"},
      {"scenery",
       [] {
         // "Drop Shadow Catch Spots" is not written here; its setter adds it when needed. "Base
         // Size" is written as 0, which differs from the 3 its getter hands back when the
         // parameter is missing.
         Fresh<Scenery> f("scenery");
         f.node->PopulateParams();
         return Params(f.node.get());
       },
       "Drop Shadow=boolean:1; Drop Sunlight=boolean:1; Drop Reflection=boolean:1; Drop Shadow Quality=integer:0; "
       "Drop Shadow Contrast=float:0; Drop Sunlight Brightness=float:0; Drop Reflection Brightness=float:0; "
       "Drop Reflection Blur=float:0; Base Size=float:0"},
      {"artificial studio",
       [] {
         Fresh<ArtificialLightStudio> f("artificialLightStudio");
         f.node->PopulateParams();
         return Params(f.node.get());
       },
       "Enabled=boolean:1; Intensity Scale=float:0"},
      {"natural studio",
       [] {
         Fresh<NaturalLightStudio> f("naturalLightStudio");
         f.node->PopulateParams();
         f.node->PopulateParams();  // a second set-up adds nothing
         return Params(f.node.get());
       },
       "Enabled=boolean:1; Sun Azimuth=float:0; Sun Altitude=float:0"},
      {"depth cue",
       [] {
         Fresh<Foreground> f("foreground", "Depth Cue");
         f.node->PopulateParams();
         return Params(f.node.get());
       },
       "Near=float:0; Far=float:0; Background Colour=colour:1 1 1"},
      {"other foreground",
       [] {
         // The subcat decides what is written: "Depth Cue" gets three parameters, and this other
         // kind gets none.
         Fresh<Foreground> f("foreground", "Fog");
         f.node->PopulateParams();
         return Params(f.node.get());
       },
       ""},
      {"horizon",
       [] {
         // The second call finds the four colours in place and adds nothing. Compare the finish
         // class below, where a repeat does add.
         Fresh<Background> f("background", "Horizon");
         f.node->PopulateParams();
         f.node->PopulateParams();
         return Params(f.node.get());
       },
       "Sky Colour=colour:1 1 1; Horizon Sky Colour=colour:1 1 1; Horizon Ground Colour=colour:1 1 1; "
       "Ground Colour=colour:1 1 1"},
      {"graduated",
       [] {
         Fresh<Background> f("background", "Graduated");
         f.node->PopulateParams();
         return Params(f.node.get());
       },
       "Primary Colour=colour:1 1 1; Secondary Colour=colour:1 1 1"},
      {"image3d",
       [] {
         Fresh<Background> f("background", "Image3D");
         f.node->PopulateParams();
         return Params(f.node.get());
       },
       "File Name=string:"},
      {"unknown background",
       [] {
         Fresh<Background> f("background", "plain");  // kinds compare with case
         f.node->PopulateParams();
         return Params(f.node.get());
       },
       ""},
      {"lit appearance twice",
       [] {
         // Setting the same class again succeeds and appends its ten parameters a second time, so
         // the expected text holds the list twice.
         Fresh<Finish> f("finish");
         EXPECT_EQ(f.node->SetAndPopulateShaderClass("lit appearance"), 0);
         EXPECT_EQ(f.node->SetAndPopulateShaderClass("lit appearance"), 0);
         return f.node->GetShaderClass().toStdString() + " | " + Params(f.node.get());
       },
       "lit appearance | diffuse factor=float:0; specular factor=float:0; transmission factor=float:0; "
       "mirror factor=float:0; roughness=float:0; refraction=float:0; light intensity=float:0; "
       "object area=float:0[D]; object size=float:0[D]; light colour=colour:1 1 1; "
       "diffuse factor=float:0; specular factor=float:0; transmission factor=float:0; "
       "mirror factor=float:0; roughness=float:0; refraction=float:0; light intensity=float:0; "
       "object area=float:0[D]; object size=float:0[D]; light colour=colour:1 1 1"},
      {"other finish class",
       [] {
         Fresh<Finish> f("finish");
         // Class names are matched with case. The refusal answers 18, and neither the class nor a
         // parameter is written, so the joined text is empty.
         EXPECT_EQ(f.node->SetAndPopulateShaderClass("Lit Appearance"), 18);
         return f.node->GetShaderClass().toStdString() + Params(f.node.get());
       },
       ""},
  };
  for (const Case &c : cases) EXPECT_EQ(c.run(), c.expected) << c.kind;
}

TEST(TesseraItems, HandWrittenElementsReadAsWritten) {
  QDomDocument d = Parse(R"(<snapRoot unitsScale="1"><snapshot name="s">
    <camera subcat="Up Vector">
      <param name="From" type="point" val="1 2 3"/><param name="To" type="point" val="0 0 -1"/>
      <param name="Up" type="vector" val="0 1 0"/><param name="Orthographic" type="boolean" val="0"/>
      <param name="Field Of View" type="float" val="45"/><param name="View Fit" type="boolean" val="1"/></camera>
    <renderTargets><renderTarget><param name="Width" type="integer" val="640"/>
      <param name="Render Quality" type="string" val="Draft"/><param name="Gamma" type="float" val="2.2"/>
      <param name="Model Hint" type="float" prop="D" val="4"/></renderTarget></renderTargets>
    <scenery><param name="Drop Shadow Quality" type="integer" val="7"/><param name="Base Size" type="float" val="12.5"/>
      <param name="Drop Shadow Catch Spots" type="boolean" val="0"/></scenery>
    <snapShotSettings><param name="Orientation Up" type="vector" val="0 0 1"/>
      <param name="Reflected Env Path" type="string" val="/env/sky.hdr"/>
      <param name="Reflected Env Intensity" type="float" val="0.25"/><param name="Selected" type="boolean" val="1"/></snapShotSettings>
    <naturalLightStudio><param name="Sun Azimuth" type="float" val="135"/></naturalLightStudio>
    <background subcat="Horizon"><param name="Ground Colour" type="colour" val="0.1 0.2 0.3"/></background>
    <foreground subcat="Depth Cue"><param name="Far" type="float" val="90"/></foreground>
  </snapshot></snapRoot>)");
  // The snapshot is built from the element and offers its parts, such as camera and scenery, as
  // nodes over the child elements.
  SnapShot s(d.documentElement().firstChildElement());
  float v[3] = {}, t[3] = {}, u[3] = {}, fov = 0, f = 0;
  // Starts at -1, a value that none of the stored booleans has, so a getter that wrote nothing
  // would show.
  int flag = -1;
  ASSERT_NE(s.camera, nullptr);
  EXPECT_TRUE(s.camera->IsUpVector());
  EXPECT_EQ(s.camera->GetPinhole(v, t, u, &flag, &fov), 0);
  // Picks the components that tell the three vectors apart. Plain comparison is fine because these
  // small whole numbers are exact in a float.
  EXPECT_EQ((std::vector<float>{v[0], v[1], v[2], t[2], u[1], fov}), (std::vector<float>{1, 2, 3, -1, 1, 45}));
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(s.camera->GetViewFit(&flag), 0);
  EXPECT_EQ(flag, 1);

  RenderTarget *target = s.renderTargets->GetFirstRenderTarget();
  ASSERT_NE(target, nullptr);
  int width = 0;
  EXPECT_EQ(target->GetWidth(&width), 0);
  EXPECT_EQ(width, 640);
  EXPECT_EQ(target->GetRenderQuality(), "Draft");
  EXPECT_EQ(target->GetGamma(&f), 0);
  EXPECT_FLOAT_EQ(f, 2.2f);
  // The value is marked as dimensional, but with a units scale of 1 the stored 4 and the reported
  // 4 are the same.
  EXPECT_EQ(target->GetModelHint(&f), 0);
  EXPECT_FLOAT_EQ(f, 4.0f);
  EXPECT_EQ(target->GetFileName(), "");  // missing text: empty
  // The element has no subcat attribute; "Image" is the answer for a missing one.
  EXPECT_EQ(target->GetSubCat(), "Image");

  EXPECT_EQ(s.scenery->GetDropShadowQuality(&flag), 0);
  EXPECT_EQ(flag, 7);
  EXPECT_EQ(s.scenery->GetBaseSize(&f), 0);
  EXPECT_FLOAT_EQ(f, 12.5f);
  EXPECT_EQ(s.scenery->GetDropShadowCatchSpots(&flag), 0);
  EXPECT_EQ(flag, 0);

  // One call yields two parameters: the path is returned and the intensity goes to the pointer.
  EXPECT_EQ(s.snapShotSettings->GetBackgroundReflected(&f), "/env/sky.hdr");
  EXPECT_FLOAT_EQ(f, 0.25f);
  // The flag is asked of the snapshot but stored as "Selected" among its settings.
  EXPECT_EQ(s.IsSelected(&flag), 0);
  EXPECT_EQ(flag, 1);
  // The nines show which outputs were touched: "Orientation North" is missing, so this array keeps
  // them although the call answers 0.
  float north[3] = {9, 9, 9};
  EXPECT_EQ(s.snapShotSettings->GetOrientationInfo(u, north, t), 0);  // only "Orientation Up" exists
  EXPECT_EQ(u[2], 1.0f);
  EXPECT_EQ(north[0], 9.0f);

  EXPECT_EQ(s.GetNaturalLightStudio()->GetSunAzimuth(&f), 0);
  EXPECT_FLOAT_EQ(f, 135.0f);
  EXPECT_EQ(s.background->GetGroundColour(v), 0);
  EXPECT_FLOAT_EQ(v[2], 0.3f);
  // Only "Ground Colour" is present in this background, so the read answers 2, the status for a
  // missing parameter.
  EXPECT_EQ(s.background->GetSkyColour(v), 2);
  EXPECT_EQ(s.foreground->GetDepthCueFar(&f), 0);
  EXPECT_FLOAT_EQ(f, 90.0f);
  EXPECT_EQ(s.foreground->GetDepthCueNear(&f), 2);
}

TEST(TesseraItems, ExistingOnlySettersRefuseAndAddingSettersAdd) {
  struct Case {
    // Also selects the class: the text before "::" or the first space is matched by the factory
    // below, and it must agree with the cast in the set function.
    const char *what;
    std::function<int(TesseraNode *)> set;
    int status;
    // The parameters after the call, on an element that began with none. Empty text means the
    // setter refused without adding anything.
    const char *after;
  };
  // Status 2 goes with an unchanged element and 0 with an added parameter. The texts also fix the
  // order of writing, such as the reflected intensity before its path, and which values carry the
  // unit mark: a map's width does, a bump's height does not.
  const Case cases[] = {
      {"Scenery::EnableDropShadow", [](TesseraNode *n) { return static_cast<Scenery *>(n)->EnableDropShadow(0); }, 2, ""},
      {"Scenery::SetBaseSize",
       [](TesseraNode *n) { return static_cast<Scenery *>(n)->SetBaseSize(2.5f); }, 0, "Base Size=float:2.5"},
      {"Scenery::SetDropShadowCatchSpots",
       [](TesseraNode *n) { return static_cast<Scenery *>(n)->SetDropShadowCatchSpots(0); }, 0,
       "Drop Shadow Catch Spots=boolean:0"},
      {"RenderTarget::SetWidth", [](TesseraNode *n) { return static_cast<RenderTarget *>(n)->SetWidth(5); }, 2, ""},
      {"RenderTarget::SetLandscape",
       [](TesseraNode *n) { return static_cast<RenderTarget *>(n)->SetLandscape(0); }, 0, "Landscape=boolean:0"},
      {"RenderTarget::SetGamma",
       [](TesseraNode *n) { return static_cast<RenderTarget *>(n)->SetGamma(1.8f); }, 0, "Gamma=float:1.8"},
      {"Settings::SetSessionName",
       [](TesseraNode *n) { return static_cast<SnapShotSettings *>(n)->SetSessionName("x"); }, 2, ""},
      {"Settings::SetBackgroundReflected",
       [](TesseraNode *n) { return static_cast<SnapShotSettings *>(n)->SetBackgroundReflected("e.hdr", 2); }, 0,
       "Reflected Env Intensity=float:2; Reflected Env Path=string:e.hdr"},
      {"Settings::SetOrientationInfo",
       [](TesseraNode *n) {
         float v[3] = {0, 0, 1};
         return static_cast<SnapShotSettings *>(n)->SetOrientationInfo(v, v, v);
       },
       2, ""},
      {"Background::SetSkyColour",
       [](TesseraNode *n) {
         float v[3] = {0, 0, 1};
         return static_cast<Background *>(n)->SetSkyColour(v);
       },
       2, ""},
      {"Lens::SetAngle", [](TesseraNode *n) { return static_cast<Lens *>(n)->SetAngle(30); }, 2, ""},
      {"Camera::SetPinhole",
       [](TesseraNode *n) {
         // None of the five pinhole parameters exists, so the call must add none of them. A
         // populated camera accepts the same call.
         float v[3] = {0, 0, 1};
         return static_cast<Camera *>(n)->SetPinhole(v, v, v, 0, 30);
       },
       2, ""},
      {"Camera::SetClipping", [](TesseraNode *n) { return static_cast<Camera *>(n)->SetClipping(1, 2); }, 2, ""},
      {"Camera::SetViewFit",
       [](TesseraNode *n) { return static_cast<Camera *>(n)->SetViewFit(1); }, 0, "View Fit=boolean:1"},
      {"Light studio SetEnabled",
       [](TesseraNode *n) { return static_cast<NaturalLightStudio *>(n)->SetEnabled(0); }, 2, ""},
      {"Bump::SetHeight",
       [](TesseraNode *n) { return static_cast<Bump *>(n)->SetHeight(0.5f); }, 0, "Height=float:0.5"},
      {"ShaderMap::SetWidth",
       [](TesseraNode *n) { return static_cast<ShaderMap *>(n)->SetWidth(0.5f); }, 0, "Width=float:0.5[D]"},
      {"ShaderMap::SetMapping",
       [](TesseraNode *n) { return static_cast<ShaderMap *>(n)->SetMapping(1, 0); }, 0,
       "S Reflect=boolean:1; T Reflect=boolean:0"},
      {"ShaderMap::SetOffset",
       [](TesseraNode *n) { return static_cast<ShaderMap *>(n)->SetOffset(0.25f, 0.75f); }, 0,
       "S Offset=float:0.25[D]; T Offset=float:0.75[D]"},
      {"ShaderPlainColour::SetColour",
       [](TesseraNode *n) {
         float v[3] = {1, 0, 0};
         return static_cast<ShaderPlainColour *>(n)->SetColour(v);
       },
       0, "Colour=colour:1 0 0"},
  };
  // Each case on an empty element of its class.
  auto make = [](const std::string &what) -> TesseraNode * {
    // Searching backwards from position 0 can match only at the start of the text, so this is a
    // prefix test. No prefix in this list begins another, so the order of the tests does not
    // matter.
    if (what.rfind("Scenery", 0) == 0) return new Scenery();
    if (what.rfind("RenderTarget", 0) == 0) return new RenderTarget();
    if (what.rfind("Settings", 0) == 0) return new SnapShotSettings();
    if (what.rfind("Background", 0) == 0) return new Background();
    if (what.rfind("Lens", 0) == 0) return new Lens();
    if (what.rfind("Camera", 0) == 0) return new Camera();
    if (what.rfind("Light", 0) == 0) return new NaturalLightStudio();
    if (what.rfind("Bump", 0) == 0) return new Bump();
    if (what.rfind("ShaderMap", 0) == 0) return new ShaderMap();
    // A label that matches nothing ends up here. With a set function that casts to another class,
    // that would be undefined behaviour, so a new class needs its own line above.
    return new ShaderPlainColour();
  };
  for (const Case &c : cases) {
    // A new document for each case keeps one setter's additions away from the next. It is declared
    // before the node and so outlives it.
    QDomDocument d = Parse("<snapRoot unitsScale=\"1\"><item/></snapRoot>");
    std::unique_ptr<TesseraNode> node(make(c.what));
    node->SetDomNode(d.documentElement().firstChild());
    EXPECT_EQ(c.set(node.get()), c.status) << c.what;
    EXPECT_EQ(Params(node.get()), c.after) << c.what;
  }
}

TEST(TesseraItems, GettersWriteTheirFallbacksOnlyWhereSaid) {
  // Element a has no parameters at all and is shared by four wrappers below. Element b has the
  // right name with the wrong type.
  QDomDocument d = Parse(R"(<snapRoot><a/><b><param name="Reflect BackPlate" type="string" val="x"/></b></snapRoot>)");
  Scenery scenery(d.documentElement().firstChildElement("a"));
  RenderTarget target;
  target.SetDomNode(d.documentElement().firstChildElement("a"));
  SnapShotSettings missing(d.documentElement().firstChildElement("a"));
  SnapShotSettings mistyped(d.documentElement().firstChildElement("b"));
  Camera camera;
  camera.SetDomNode(d.documentElement().firstChildElement("a"));
  float f = -1;
  int i = -1;
  // The status still says missing, but the output receives the fallback, so a caller that ignores
  // the status gets a usable value.
  EXPECT_EQ(scenery.GetBaseSize(&f), 2);
  EXPECT_EQ(f, 3.0f);
  EXPECT_EQ(scenery.GetDropShadowCatchSpots(&i), 2);
  EXPECT_EQ(i, 1);
  // Set back to -1 before each read, so that a fallback of 0 or 1 can be told from a value left
  // over from the read before.
  i = -1;
  EXPECT_EQ(target.GetLandscape(&i), 2);
  EXPECT_EQ(i, 1);
  i = -1;
  EXPECT_EQ(camera.GetViewFit(&i), 2);
  EXPECT_EQ(i, 0);
  i = -1;
  EXPECT_EQ(missing.GetReflectBackPlate(&i), 2);
  EXPECT_EQ(i, 0);
  i = -1;
  EXPECT_EQ(mistyped.GetReflectBackPlate(&i), 2);  // present but not a boolean: untouched
  EXPECT_EQ(i, -1);
  // No fallback here: the 3 checked next is still the one GetBaseSize wrote.
  EXPECT_EQ(scenery.GetDropShadowContrast(&f), 2);
  EXPECT_EQ(f, 3.0f);  // the other getters leave their output alone
}

TEST(TesseraItems, DimensionalParametersAreStoredInDocumentUnits) {
  // With scale 0.001 a width of 2 is stored as 2 * 0.001 = 0.002 and read back as 0.002 / 0.001 =
  // 2. Rotation is not dimensional and is stored as 2 under both scales.
  for (const char *scale : {"1", "0.001"}) {
    Fresh<ShaderMap> map("map", nullptr, scale);
    ASSERT_EQ(map.node->SetWidth(2.0f), 0);
    ASSERT_EQ(map.node->SetRotation(2.0f), 0);
    float w = 0, r = 0;
    EXPECT_EQ(map.node->GetWidth(&w), 0);
    // Compared with a tolerance, because the value has been scaled, written as text and scaled
    // back. The unscaled rotation below is compared exactly.
    EXPECT_FLOAT_EQ(w, 2.0f) << scale;
    map.node->GetRotation(&r);
    EXPECT_EQ(r, 2.0f);
    const std::string stored = std::string(scale) == "1" ? "Width=float:2[D]; Rotation=float:2"
                                                         : "Width=float:0.002[D]; Rotation=float:2";
    EXPECT_EQ(Params(map.node.get()), stored) << scale;

    // A map's "Width" read without "prop" is written as it stands: only
    // the one a setter adds is marked.
    map.node->GetParamHelper().AddFloatParam("Height", 1.0f);
    ASSERT_EQ(map.node->SetHeight(2.0f), 0);
    // Takes the text after the last "; ", which is Height because it was added last. It reads 2
    // even at scale 0.001, where a marked value would read 0.002.
    EXPECT_EQ(Params(map.node.get()).substr(Params(map.node.get()).rfind(';') + 2), "Height=float:2") << scale;

    // A "Model Hint" read without "prop" is marked before it is written.
    Fresh<RenderTarget> target("renderTarget", nullptr, scale);
    // The target is built without its usual set-up, so this is its single parameter and the
    // expected text needs no other.
    target.node->GetParamHelper().AddFloatParam("Model Hint", 5.0f);
    ASSERT_EQ(target.node->SetModelHint(2.0f), 0);
    EXPECT_EQ(Params(target.node.get()), std::string(scale) == "1" ? "Model Hint=float:2[D]" : "Model Hint=float:0.002[D]");
    EXPECT_EQ(target.node->GetModelHint(&w), 0);
    EXPECT_FLOAT_EQ(w, 2.0f);
  }
}

TEST(TesseraItems, PinholeClippingAndOffsetsReportAsSaid) {
  Fresh<Camera> camera("camera");
  float from[3] = {1, 2, 3}, to[3] = {4, 5, 6}, up[3] = {0, 1, 0};
  // SetPinhole and SetClipping change existing parameters only. Without this call both would
  // answer 2.
  camera.node->PopulateParams();
  EXPECT_EQ(camera.node->SetPinhole(from, to, up, 0, 40), 0);
  float a[3], b[3], c[3], fov = 0;
  // Starts at 1 so that the 0 checked below must come from the getter.
  int ortho = 1;
  EXPECT_EQ(camera.node->GetPinhole(a, b, c, &ortho, &fov), 0);
  EXPECT_EQ((std::vector<float>{a[0], b[1], c[1], fov}), (std::vector<float>{1, 5, 1, 40}));
  EXPECT_EQ(ortho, 0);
  EXPECT_EQ(camera.node->SetClipping(0.5f, 100), 0);

  QDomDocument d = Parse(R"(<r><camera><param name="From" type="point" val="7 8 9"/>
      <param name="Near" type="float" val="1"/></camera>
    <map><param name="S Offset" type="float" val="0.5"/></map></r>)");
  Camera partial;
  partial.SetDomNode(d.documentElement().firstChildElement("camera"));
  a[0] = 0;
  // The status reports the missing parameters, but "From" is still delivered, so outputs may be
  // partly filled when the answer is 2.
  EXPECT_EQ(partial.GetPinhole(a, b, c, &ortho, &fov), 2);
  EXPECT_EQ(a[0], 7.0f);
  // "Near" is changed to 3 before the missing "Far" is reported, and "Far" is not added. A status
  // of 2 does not mean that nothing changed.
  EXPECT_EQ(partial.SetClipping(3, 4), 2);
  EXPECT_EQ(Params(&partial), "From=point:7 8 9; Near=float:3");

  ShaderMap map;
  map.SetDomNode(d.documentElement().firstChildElement("map"));
  float s = 0, t = -1;
  EXPECT_EQ(map.GetOffset(&s, &t), 0);  // only "S Offset": that read's status
  EXPECT_EQ(s, 0.5f);
  // The missing "T Offset" leaves its output alone, and the 0 returned above does not reveal it.
  EXPECT_EQ(t, -1.0f);
  EXPECT_EQ(map.GetTexture(), "");
  EXPECT_EQ(map.GetWidth(&s), 2);
  ShaderMap empty;
  // A map over the camera element, which has neither offset, so this time the answer is 2.
  empty.SetDomNode(d.documentElement().firstChildElement("camera"));
  EXPECT_EQ(empty.GetOffset(&s, &t), 2);
}

TEST(TesseraItems, AspectRatioFitMatchesTheFloatEvaluation) {
  // The three stated cases, then sizes and ratios where the fitted side
  // falls on or next to a half.
  const char *cases[][3] = {{"1000", "1000", "1.5"}, {"1600", "900", "1.5"}, {"800", "600", "1.5"},
                            {"1001", "1000", "1.5"}, {"3", "2", "1.5"},       {"7", "3", "2.5"},
                            {"5", "9", "0.9"},       {"999", "1000", "1.0"},  {"1000", "999", "1.001"},
                            {"1366", "768", "1.7777778"}, {"33", "100", "3"}, {"100", "33", "3.0303030"},
                            {"1", "1", "0.5"},       {"2", "1", "0.25"},      {"640", "480", "1.3333334"}};
  // One line for each case, as the script reads them. The text holds only digits, dots, spaces and
  // newlines, so printf has no percent sign or backslash to interpret.
  std::ostringstream input;
  for (auto &c : cases) input << c[0] << ' ' << c[1] << ' ' << c[2] << '\n';
  const std::string script = std::string(TESSERA_TEST_DATA) + "/ratio_to_size.py";
  const std::string expected =
      tessera_test::Run("printf '" + input.str() + "' | python3 " + script);
  // If Python is missing the output is empty. Stopping here gives the real cause instead of a
  // confusing mismatch later.
  ASSERT_FALSE(expected.empty()) << "python3 did not run";
  std::string ours;
  for (auto &c : cases) {
    Fresh<RenderTargets> f("renderTargets");
    // A created target already has its size parameters, with the ratio switched on. SetWidth on an
    // empty target would refuse with 2.
    std::unique_ptr<RenderTarget> t(f.node->CreateRenderTarget(nullptr));
    t->SetWidth(std::stoi(c[0]));
    t->SetHeight(std::stoi(c[1]));
    // Parsed straight to single precision, because the fit is compared for the float value of the
    // ratio.
    t->SetAspectRatio(std::stof(c[2]));
    int w = 0, h = 0;
    EXPECT_EQ(t->GetWidthHeightUsingAspectRatio(&w, &h), 0);
    ours += std::to_string(w) + " " + std::to_string(h) + "\n";
  }
  EXPECT_EQ(ours, expected);
  // The nested searches find the third newline, so the first three lines are cut out. At ratio
  // 1.5, 1000 / 1.5 = 666.67 gives 667 and 800 / 1.5 = 533.33 gives 533. For 1600 by 900 the
  // height would be 1067, more than 900, so the width is reduced to 900 * 1.5 = 1350.
  EXPECT_EQ(ours.substr(0, ours.find('\n', ours.find('\n', ours.find('\n') + 1) + 1) + 1),
            "1000 667\n1350 900\n800 533\n");

  // Not fitted: the stored sizes with status 0, or a missing parameter.
  Fresh<RenderTargets> f("renderTargets");
  std::unique_ptr<RenderTarget> t(f.node->CreateRenderTarget(nullptr));
  t->SetWidth(1600);
  t->SetHeight(900);
  t->SetUseAspectRatio(0);
  int w = 0, h = 0;
  EXPECT_EQ(t->GetWidthHeightUsingAspectRatio(&w, &h), 0);
  // Packs both sizes into one number so that one check covers them: 1600 * 10000 + 900 = 16000900.
  EXPECT_EQ(w * 10000 + h, 16000900);
  RenderTarget bare;
  // This target is laid over the parent element, which has no size parameters of its own.
  bare.SetDomNode(f.node->GetDomNode());
  // Tests the bit for a missing parameter alone, so other status bits may be set beside it.
  EXPECT_NE(bare.GetWidthHeightUsingAspectRatio(&w, &h) & 2, 0);
}

TEST(TesseraItems, BackgroundEqualityByKind) {
  auto colour = [](const char *name, const char *val) {
    return std::string("<param name=\"") + name + "\" type=\"colour\" val=\"" + val + "\"/>";
  };
  // A null ground leaves the "Ground Colour" element out, which makes that colour unreadable on
  // one side.
  auto horizon = [&](const char *sky, const char *ground) {
    return "<background subcat=\"Horizon\">" + colour("Sky Colour", sky) + colour("Horizon Sky Colour", "1 1 1") +
           colour("Horizon Ground Colour", "0.5 0.5 0.5") + (ground ? colour("Ground Colour", ground) : std::string()) +
           "</background>";
  };
  auto file = [](const char *kind, const char *name) {
    return std::string("<background subcat=\"") + kind + "\"><param name=\"File Name\" type=\"string\" val=\"" + name +
           "\"/></background>";
  };
  struct Case {
    const char *what;
    std::string a, b;
    bool equal;
  };
  // The kinds follow different rules. A plain background without its colour is unequal, while a
  // horizon colour that one side cannot read does not count against equality. NaN differs even
  // from itself, so identical horizon texts holding it are unequal. File names are compared
  // without case, and an unknown kind is unequal even to its own copy.
  const Case cases[] = {
      {"plain, same", "<background subcat=\"Plain\">" + colour("Colour", "1 0 0") + "</background>",
       "<background subcat=\"Plain\">" + colour("Colour", "1 0 0") + "</background>", true},
      {"plain, one without its colour", "<background subcat=\"Plain\">" + colour("Colour", "1 0 0") + "</background>",
       "<background subcat=\"Plain\"/>", false},
      {"plain against graduated", "<background subcat=\"Plain\">" + colour("Colour", "1 0 0") + "</background>",
       "<background subcat=\"Graduated\">" + colour("Colour", "1 0 0") + "</background>", false},
      {"graduated, secondary differs",
       "<background subcat=\"Graduated\">" + colour("Primary Colour", "1 0 0") + colour("Secondary Colour", "0 0 1") + "</background>",
       "<background subcat=\"Graduated\">" + colour("Primary Colour", "1 0 0") + colour("Secondary Colour", "0 0 0.9") + "</background>",
       false},
      {"horizon, same", horizon("0 0 1", "0 1 0"), horizon("0 0 1", "0 1 0"), true},
      {"horizon, sky differs", horizon("0 0 1", "0 1 0"), horizon("0 0 0.5", "0 1 0"), false},
      {"horizon, a colour one side cannot read", horizon("0 0 1", "0 1 0"), horizon("0 0 1", nullptr), true},
      {"horizon, not a number", horizon("nan 0 1", "0 1 0"), horizon("nan 0 1", "0 1 0"), false},
      {"image names differing in case", file("Image", "C:/Backs/Sky.JPG"), file("Image", "c:/backs/sky.jpg"), true},
      {"reflection names differ", file("Reflection", "a.hdr"), file("Reflection", "b.hdr"), false},
      {"image3d against image", file("Image3D", "a.jpg"), file("Image", "a.jpg"), false},
      {"unknown kind", file("Movie", "a.mov"), file("Movie", "a.mov"), false},
  };
  for (const Case &c : cases) {
    // Both backgrounds sit under one root with nothing between them, so the first and last child
    // are exactly the two to compare.
    QDomDocument d = Parse(("<snapRoot>" + c.a + c.b + "</snapRoot>").c_str());
    Background a, b;
    a.SetDomNode(d.documentElement().firstChild());
    b.SetDomNode(d.documentElement().lastChild());
    // Compared in one direction; where a colour is missing in the table, it is missing on the
    // argument's side.
    EXPECT_EQ(a.Equal(&b), c.equal) << c.what;
  }
}
