// Backgrounds and foregrounds of a snapshot onto the first-image view,
// from the pack "base" (its plain "White" and "Slate Grey", the graduated
// "Clear Sky", the horizon "Custom Horizon" and the depth-cue "Haze", the
// colours its maker writes): what the view holds afterwards and what a
// record target receives, read back through the session layer.
#include <memory>
#include <vector>

#include "driver_fixture.h"
#include "snapshot_driver/vl_driver.h"
#include "tessera/manager.h"
#include "velum/vl_background.h"
#include "velum/vl_foreground.h"

using driver_test::Described;
using tessera::TesseraDriver;
using Rgb = std::vector<float>;

namespace {

Rgb V(const float *c) { return Rgb(c, c + 3); }

std::string Colour(const char *name, const char *rgb) {
  return std::string("<param name=\"") + name + "\" type=\"colour\" val=\"" + rgb + "\"/>";
}

// The target a current snapshot would hold: a copy of the node without its parameters.
struct Target {
  explicit Target(const char *subcat) : d(std::string("<background subcat=\"") + subcat + "\"/>") {}
  Described<tessera::Background> d;
  Rgb Read(int (tessera::Background::*get)(float *)) {
    float c[3] = {-1, -1, -1};
    EXPECT_EQ((d.node.*get)(c), 0);
    return V(c);
  }
};

}  // namespace

using DriverBackgrounds = driver_test::LiveDriver;

TEST_F(DriverBackgrounds, PlainColoursArePushedOrPulled) {
  // With its own colour the node's value goes into the pack item, target or not.
  for (bool withTarget : {false, true}) {
    Described<tessera::Background> node("<background subcat=\"Plain\" refname=\"White\">" +
                                        Colour("Colour", "0.2 0.3 0.4") + "</background>");
    Target target("Plain");
    ASSERT_EQ(TesseraDriver::ApplyBackground(&node.node, view, withTarget ? &target.d.node : nullptr), 0);
    auto *plain = dynamic_cast<velum::PlainBackground *>(view->GetBackground());
    ASSERT_NE(plain, nullptr);
    float c[3] = {};
    ASSERT_EQ(plain->GetColour(c), 0u);
    EXPECT_EQ(V(c), (Rgb{0.2f, 0.3f, 0.4f})) << withTarget;
    EXPECT_TRUE(target.d.node.GetDomNode().firstChildElement().isNull()) << "a push writes no target";
  }
  // Without, the pack's colour goes into the target.
  Described<tessera::Background> empty("<background subcat=\"Plain\" refname=\"Slate Grey\"/>");
  Target target("Plain");
  ASSERT_EQ(TesseraDriver::ApplyBackground(&empty.node, view, &target.d.node), 0);
  EXPECT_EQ(target.Read(&tessera::Background::GetPlainColour), (Rgb{0.35f, 0.4f, 0.45f}));
}

TEST_F(DriverBackgrounds, GraduatedAndHorizonColoursTravelInOrder) {
  Described<tessera::Background> sky("<background subcat=\"Graduated\" refname=\"Clear Sky\"/>");
  Target graduated("Graduated");
  TesseraDriver::ApplyBackground(&sky.node, view, &graduated.d.node);
  EXPECT_EQ(graduated.Read(&tessera::Background::GetPrimaryColour), (Rgb{0.25f, 0.45f, 0.8f}));
  EXPECT_EQ(graduated.Read(&tessera::Background::GetSecondaryColour), (Rgb{0.85f, 0.9f, 0.95f}));

  Described<tessera::Background> pulled("<background subcat=\"Horizon\" refname=\"Custom Horizon\"/>");
  Target horizon("Horizon");
  TesseraDriver::ApplyBackground(&pulled.node, view, &horizon.d.node);
  EXPECT_EQ(horizon.Read(&tessera::Background::GetSkyColour), (Rgb{0.3f, 0.5f, 0.85f}));
  EXPECT_EQ(horizon.Read(&tessera::Background::GetHorizonSkyColour), (Rgb{0.75f, 0.85f, 0.95f}));
  EXPECT_EQ(horizon.Read(&tessera::Background::GetHorizonGroundColour), (Rgb{0.55f, 0.5f, 0.45f}));
  EXPECT_EQ(horizon.Read(&tessera::Background::GetGroundColour), (Rgb{0.3f, 0.25f, 0.2f}));

  Described<tessera::Background> pushed(
      "<background subcat=\"Horizon\" refname=\"Custom Horizon\">" + Colour("Sky Colour", "0.1 0.2 0.3") +
      Colour("Horizon Sky Colour", "0.4 0.5 0.6") + Colour("Horizon Ground Colour", "0.7 0.8 0.9") +
      Colour("Ground Colour", "1 0.5 0") + "</background>");
  TesseraDriver::ApplyBackground(&pushed.node, view, nullptr);
  EXPECT_EQ(driver_test::HorizonOf(view),
            (std::vector<Rgb>{{0.1f, 0.2f, 0.3f}, {0.4f, 0.5f, 0.6f}, {0.7f, 0.8f, 0.9f}, {1, 0.5f, 0}}));
}

TEST_F(DriverBackgrounds, OtherKindsInstallUnchangedAndMissingOnesChangeNothing) {
  Described<tessera::Background> other("<background subcat=\"Archetype\" refname=\"Slate Grey\">" +
                                       Colour("Colour", "1 0 0") + "</background>");
  TesseraDriver::ApplyBackground(&other.node, view, nullptr);
  ASSERT_NE(view->GetBackground(), nullptr);
  EXPECT_STREQ(static_cast<const char *>(view->GetBackground()->GetName()), "Slate Grey");
  // Nothing is reconciled for other kinds: the pack colour stays.
  std::unique_ptr<velum::PlainBackground> pack(velum::Application::Instance()->GetContentManager()->GetPlainBackground(
      nullptr, driver_test::T("Slate Grey")));
  ASSERT_NE(pack, nullptr);
  float c[3] = {};
  ASSERT_EQ(pack->GetColour(c), 0u);
  EXPECT_EQ(V(c), (Rgb{0.35f, 0.4f, 0.45f}));
  std::unique_ptr<velum::Background> looked(TesseraDriver::GetBackground(&other.node));
  EXPECT_NE(looked, nullptr);

  velum::Background *held = view->GetBackground();
  Described<tessera::Background> missing("<background subcat=\"Plain\" refname=\"No Such Sky\"/>");
  EXPECT_EQ(TesseraDriver::GetBackground(&missing.node), nullptr);
  TesseraDriver::ApplyBackground(&missing.node, view, nullptr);
  EXPECT_EQ(view->GetBackground(), held);
}

TEST_F(DriverBackgrounds, ForegroundsAreSetOrRemoved) {
  Described<tessera::Foreground> haze(
      "<foreground subcat=\"Depth Cue\" refname=\"Haze\"><param name=\"Near\" type=\"float\" val=\"2\"/>"
      "<param name=\"Far\" type=\"float\" val=\"20\"/>" +
      Colour("Background Colour", "0.5 0.6 0.7") + "</foreground>");
  ASSERT_EQ(TesseraDriver::ApplyForeground(&haze.node, view), 0);
  auto *cue = dynamic_cast<velum::DepthCueForeground *>(view->GetForeground());
  ASSERT_NE(cue, nullptr);
  float nearDistance = 0, farDistance = 0, colour[3] = {};
  ASSERT_EQ(cue->GetClipping(&nearDistance, &farDistance), 0u);
  EXPECT_EQ(nearDistance, 2);
  EXPECT_EQ(farDistance, 20);
  cue->GetBackgroundColour(colour);  // answers VL_INVALID with the colour read
  EXPECT_EQ(V(colour), (Rgb{0.5f, 0.6f, 0.7f}));

  EXPECT_EQ(TesseraDriver::ApplyForeground(nullptr, view), 0);
  EXPECT_EQ(view->GetForeground(), nullptr);
  TesseraDriver::ApplyForeground(&haze.node, view);
  Described<tessera::Foreground> missing("<foreground refname=\"No Such Fog\"/>");
  TesseraDriver::ApplyForeground(&missing.node, view);
  EXPECT_EQ(view->GetForeground(), nullptr) << "a name the packs lack removes the foreground";
}

TEST_F(DriverBackgrounds, TheDefaultBackplateCopiesTheHorizon) {
  tessera::TesseraManager manager;  // its snapshot document made
  tessera::Background *original = manager.GetOriginalBackground();
  ASSERT_NE(original, nullptr);
  const float untouched[3] = {9, 9, 9};
  original->SetSkyColour(untouched);
  // The first-image view holds no background object: it gets the pack's "Custom Horizon".
  ASSERT_EQ(view->GetBackground(), nullptr);
  EXPECT_EQ(TesseraDriver::GetDefaultBackplate(&manager, view), 0);
  ASSERT_NE(dynamic_cast<velum::HorizonBackground *>(view->GetBackground()), nullptr);
  float c[3] = {};
  original->GetSkyColour(c);
  EXPECT_EQ(V(c), (Rgb{0.3f, 0.5f, 0.85f}));
  original->GetGroundColour(c);
  EXPECT_EQ(V(c), (Rgb{0.3f, 0.25f, 0.2f}));
  // A plain background is not a backplate: nothing is copied.
  original->SetSkyColour(untouched);
  Described<tessera::Background> white("<background subcat=\"Plain\" refname=\"White\"/>");
  TesseraDriver::ApplyBackground(&white.node, view, nullptr);
  EXPECT_EQ(TesseraDriver::GetDefaultBackplate(&manager, view), 0);
  original->GetSkyColour(c);
  EXPECT_EQ(V(c), (Rgb{9, 9, 9}));
}
