// Applying a snapshot to the first-image view: the hand-written fixture
// (data/snapshot.kvx) applied, every part read back through the session
// layer against the fixture's numbers; the current snapshot's mirror
// holding what was applied and a second application leaving the view's
// objects alone; settings only; cameras both ways and in between against
// linear interpolation in closed form; and the progress segments around
// a rebuilt drop scenery.
#include <QFile>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "driver_fixture.h"
#include "snapshot_driver/vl_driver.h"
#include "tessera/snapshot.h"
#include "velum/vl_background.h"
#include "velum/vl_camera.h"
#include "velum/vl_light_studio.h"
#include "velum/vl_natural_light_studio.h"
#include "velum/vl_render_info.h"
#include "velum/vl_scenery.h"
#include "velum/vl_scheme.h"

using tessera::TesseraDriver;
using V3 = std::vector<float>;

namespace {

// Copies exactly three floats, so the pointer must have that many behind it. As vectors they
// compare element by element without tolerance, and a failure prints all the numbers.
V3 Of(const float *c) { return V3(c, c + 3); }

// The fixture's snapshot over its own document.
struct Fixture {
  // The check in here is non-fatal because a fatal assertion returns from its function, which a
  // constructor does not allow.
  Fixture() {
    // The macro supplies the data folder as a string literal, joined to the file name at compile
    // time.
    QFile file(QStringLiteral(TSR_DRIVER_TEST_DATA "/snapshot.kvx"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    document = driver_test::Parse(QString::fromUtf8(file.readAll()).toStdString());
    const QDomElement element = document.documentElement()
                                    .firstChildElement(QStringLiteral("snapshots"))
                                    .firstChildElement(QStringLiteral("snapshot"));
    // Takes the first snapshot under the first snapshots element. Qt returns a null element where
    // a child is absent, so the lookups can be chained without checks in between.
    snapshot = std::make_unique<tessera::SnapShot>(element);
  }
  // An empty snapshot in the same document, as the studio's mirror.
  std::unique_ptr<tessera::SnapShot> Mirror() {
    // The new element is not inserted in the tree, so filling the mirror leaves the fixture's own
    // snapshot as it was read.
    return std::make_unique<tessera::SnapShot>(document.createElement(QStringLiteral("snapshot")));
  }
  // Declared before the snapshot, so it is destroyed after it: the wrapper goes first and the
  // document it refers to last.
  QDomDocument document;
  std::unique_ptr<tessera::SnapShot> snapshot;
};

// One camera reading. The vectors are float and the angle is double, as GetPinhole writes them,
// and that matters when a stored angle is compared below.
struct Pin {
  float from[3], to[3], up[3];
  int orthographic;
  double angle;
};
// Zeroed first, so a failed read leaves defined numbers for the comparisons that follow. The
// camera stays with the caller.
Pin PinOf(velum::Camera *camera) {
  Pin p{};
  EXPECT_EQ(camera->GetPinhole(p.from, p.to, p.up, &p.orthographic, &p.angle), 0u);
  return p;
}

}  // namespace

using DriverSnapshots = driver_test::LiveDriver;

TEST_F(DriverSnapshots, EveryPartOfTheSnapshotReadsBackFromTheView) {
  Fixture f;
  auto current = f.Mirror();
  // The mirror starts empty, so there is nothing to compare with and each part counts as new. The
  // second to last number switches on settings only and is 0 here.
  EXPECT_EQ(TesseraDriver::ApplySnapShot(f.snapshot.get(), current.get(), nullptr, session.get(), view, 0, 0, 1), 0);

  // The scheme is read through the implementation class, so the view is cast first. The null check
  // must be fatal because the lines after it dereference the result.
  auto *impl = dynamic_cast<velum::SessionViewImpl *>(view);
  ASSERT_NE(impl, nullptr);
  ASSERT_NE(impl->GetScheme(), nullptr) << "the pack's interior scheme";
  EXPECT_STREQ(static_cast<const char *>(impl->GetScheme()->GetName()), "Studio");
  // A view may come without a natural light studio, so the sun's angles are compared only where
  // there is one to ask.
  if (velum::NaturalLightStudio *sun = view->GetNaturalLightStudio()) {
    float altitude = 0, azimuth = 0;
    ASSERT_EQ(sun->GetAltitudeAzimuth(&altitude, &azimuth), 0u);
    EXPECT_FLOAT_EQ(altitude, 45);
    EXPECT_FLOAT_EQ(azimuth, 30);
  }
  // The studio itself must exist, and it is its switch that must be off. Without the fatal check,
  // the next line would call through a null pointer.
  ASSERT_NE(view->GetArtificialLightStudio(), nullptr);
  EXPECT_EQ(view->GetArtificialLightStudio()->IsEnabled(), 0);

  float up[3], north[3], front[3];
  view->GetOrientationInfo(up, north, front);
  EXPECT_EQ(Of(up), (V3{0, 1, 0}));
  EXPECT_EQ(Of(north), (V3{0, 0, -1}));
  EXPECT_EQ(Of(front), (V3{1, 0, 0}));
  EXPECT_EQ(view->GetEnvironmentTwist(), 15);
  EXPECT_EQ(view->GetReflectBackplate(), 1);
  // The two quality settings are compared only when the view has a controller.
  if (view->GetController()) {
    EXPECT_EQ(view->GetLightingQuality(), 40u);
    EXPECT_EQ(view->GetMaterialQuality(), 3u);
  }

  EXPECT_EQ(driver_test::HorizonOf(view),
            (std::vector<V3>{{0.2f, 0.4f, 0.8f}, {0.7f, 0.8f, 0.9f}, {0.6f, 0.55f, 0.5f}, {0.35f, 0.3f, 0.25f}}));
  EXPECT_EQ(view->GetForeground(), nullptr);

  float colour[3] = {};
  ASSERT_EQ(TesseraDriver::SessGetMaterial(session.get(), QStringLiteral("red"))->GetPlainColour(colour), 0u);
  EXPECT_EQ(Of(colour), (V3{0.1f, 0.2f, 0.9f}));

  // GetCamera hands over a camera the caller owns, hence the unique_ptr. The reading is a copy and
  // does not depend on the view afterwards.
  std::unique_ptr<velum::Camera> camera(view->GetCamera());
  ASSERT_NE(camera, nullptr);
  const Pin p = PinOf(camera.get());
  EXPECT_EQ(Of(p.from), (V3{1, 2.5f, 8}));
  EXPECT_EQ(Of(p.to), (V3{0, 1, 0}));
  EXPECT_EQ(Of(p.up), (V3{0, 1, 0}));
  EXPECT_EQ(p.orthographic, 0);
  EXPECT_EQ(p.angle, 40.0);

  // The mirror holds each part: its render target fits 1.5 into 640 x 480.
  ASSERT_NE(current->scheme, nullptr);
  ASSERT_NE(current->background, nullptr);
  // Compares the contents of the two descriptions, not their addresses, since the mirror holds a
  // background of its own.
  EXPECT_TRUE(current->background->Equal(f.snapshot->background));
  ASSERT_NE(current->camera, nullptr);
  ASSERT_NE(current->snapShotSettings, nullptr);
  tessera::RenderTarget *target = current->GetRenderTargets()->GetFirstRenderTarget();
  ASSERT_NE(target, nullptr);
  int width = 0, height = 0;
  // The aspect ratio of 1.5 is fitted inside the 640 x 480 box. Keeping the height would need 480
  // * 1.5 = 720 columns, which is too wide, so the width is kept and the height becomes 640 / 1.5
  // = 426.67, rounded to 427.
  EXPECT_EQ(target->GetWidthHeightUsingAspectRatio(&width, &height), 0);
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 427);  // 640 / 1.5 rounded
  EXPECT_EQ(target->GetNext(), nullptr) << "the only target";
}

TEST_F(DriverSnapshots, ApplyingAgainThroughTheMirrorLeavesTheViewsObjects) {
  Fixture f;
  auto current = f.Mirror();
  // The first application fills the mirror. The pointers below are taken after it, so that they
  // name the objects the second one should leave in place.
  TesseraDriver::ApplySnapShot(f.snapshot.get(), current.get(), nullptr, session.get(), view, 0, 0, 1);
  auto *impl = dynamic_cast<velum::SessionViewImpl *>(view);
  velum::Scheme *scheme = impl->GetScheme();
  velum::Background *background = view->GetBackground();
  velum::Material *red = TesseraDriver::SessGetMaterial(session.get(), QStringLiteral("red"));
  float green[3] = {0, 1, 0}, colour[3] = {};
  // A probe set behind the mirror's back. If the second application touched the material, its
  // colour would return to the fixture's 0.1 0.2 0.9.
  red->SetPlainColour(green);
  // The same snapshot and the same mirror, now filled, so scheme, background and material should
  // all be recognised as already applied.
  TesseraDriver::ApplySnapShot(f.snapshot.get(), current.get(), nullptr, session.get(), view, 0, 0, 1);
  EXPECT_EQ(impl->GetScheme(), scheme) << "the same scheme is not added again";
  EXPECT_EQ(view->GetBackground(), background) << "an equal background is not installed again";
  red->GetPlainColour(colour);
  EXPECT_EQ(Of(colour), (V3{0, 1, 0})) << "an unchanged material is not applied again";
  // Without the mirror every part is applied.
  TesseraDriver::ApplySnapShot(f.snapshot.get(), nullptr, nullptr, session.get(), view, 0, 0, 1);
  EXPECT_NE(view->GetBackground(), background);
  red->GetPlainColour(colour);
  EXPECT_EQ(Of(colour), (V3{0.1f, 0.2f, 0.9f}));
}

TEST_F(DriverSnapshots, SettingsOnlyStopsBeforeTheBackgroundAndANullSnapshotChangesNothing) {
  Fixture f;
  // Taken before either call, so it serves as the reference for both the null snapshot and the
  // settings-only run.
  std::unique_ptr<velum::Camera> before(view->GetCamera());
  ASSERT_NE(before, nullptr);
  // A null snapshot is a valid request that does nothing and still returns 0.
  EXPECT_EQ(TesseraDriver::ApplySnapShot(nullptr, nullptr, nullptr, session.get(), view, 1, 0, 1), 0);
  // Settings only is on here. No mirror is passed, so a skipped background cannot be put down to
  // an equal one already recorded.
  EXPECT_EQ(TesseraDriver::ApplySnapShot(f.snapshot.get(), nullptr, nullptr, session.get(), view, 0, 1, 1), 0);
  EXPECT_EQ(view->GetEnvironmentTwist(), 15) << "the settings are applied";
  // The scheme may dress the view with a backdrop of its own; the
  // snapshot's horizon is not installed.
  EXPECT_EQ(dynamic_cast<velum::HorizonBackground *>(view->GetBackground()), nullptr) << "the background is not";
  std::unique_ptr<velum::Camera> after(view->GetCamera());
  const Pin a = PinOf(before.get()), b = PinOf(after.get());
  EXPECT_EQ(Of(a.from), Of(b.from)) << "nor the camera";
}

TEST_F(DriverSnapshots, CamerasRoundTripAndInterpolateLinearly) {
  Fixture f;
  // A separate empty snapshot, so that the camera found in it can only come from
  // StoreCameraInSnapShot and not from the fixture.
  tessera::SnapShot stored(f.document.createElement(QStringLiteral("snapshot")));
  TesseraDriver::StoreCameraInSnapShot(view, &stored);
  ASSERT_NE(stored.camera, nullptr);
  std::unique_ptr<velum::Camera> original(view->GetCamera());
  std::unique_ptr<velum::Camera> restored(view->GetCamera());
  // Marks that overwrite the position, target and up vector, with the projection and angle changed
  // as well. What is read back later must therefore have been written by SetNodeToCamera.
  const float moved[3] = {9, 9, 9};
  restored->SetPinhole(const_cast<float *>(moved), const_cast<float *>(moved), const_cast<float *>(moved), 1, 10.0);
  TesseraDriver::SetNodeToCamera(stored.camera, restored.get());
  const Pin o = PinOf(original.get()), r = PinOf(restored.get());
  EXPECT_EQ(Of(r.from), Of(o.from));
  EXPECT_EQ(Of(r.to), Of(o.to));
  EXPECT_EQ(Of(r.up), Of(o.up));
  EXPECT_EQ(r.orthographic, o.orthographic);
  // The stored angle passes through a float. The original is narrowed the same way before
  // comparing, since a double such as 33.3 does not survive that trip unchanged.
  EXPECT_EQ(r.angle, static_cast<double>(static_cast<float>(o.angle)));
  float nearStored = 0, farStored = 0;
  stored.camera->GetParamHelper().GetValFloat(QStringLiteral("Near"), &nearStored);
  stored.camera->GetParamHelper().GetValFloat(QStringLiteral("Far"), &farStored);
  double nearClip = 0, farClip = 0;
  view->GetClipping(&nearClip, &farClip);
  // Stored as text of six significant digits.
  EXPECT_NEAR(nearStored, nearClip, 1e-5 * nearClip);
  EXPECT_NEAR(farStored, farClip, 1e-5 * farClip);

  // From a perspective camera to an orthographic one.
  std::unique_ptr<velum::Camera> from(view->GetCamera()), to(view->GetCamera()), mid(view->GetCamera());
  // The rows are position, target and up vector. Half way they give (2, 2, 4), (1, 0.5, -1) and
  // (0.5, 0.5, 0), with an angle of 40 between 30 and 50.
  float a[3][3] = {{0, 1, 8}, {0, 1, 0}, {0, 1, 0}}, b[3][3] = {{4, 3, 0}, {2, 0, -2}, {1, 0, 0}};
  ASSERT_EQ(from->SetPinhole(a[0], a[1], a[2], 0, 30.0), 0u);
  ASSERT_EQ(to->SetPinhole(b[0], b[1], b[2], 1, 50.0), 0u);
  // Both ends are included, so the formula must also reproduce the two cameras themselves. The
  // three steps are exact in binary.
  for (float t : {0.0f, 0.5f, 1.0f}) {
    EXPECT_EQ(TesseraDriver::GetAnimatedCamera(from.get(), to.get(), t, mid.get()), 0) << t;
    const Pin m = PinOf(mid.get());
    const float *got[3] = {m.from, m.to, m.up};
    for (int v = 0; v < 3; ++v)
      for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(got[v][i], a[v][i] + (b[v][i] - a[v][i]) * t) << t;
    EXPECT_DOUBLE_EQ(m.angle, 30.0 + t * 20.0) << t;
    // This holds even at step 0, where all other values are those of the perspective start camera.
    EXPECT_EQ(m.orthographic, 1) << "the projection is always the end's";
  }
  // Half way the up vector (0.5, 0.5, 0) keeps its length below one.
  TesseraDriver::GetAnimatedCamera(from.get(), to.get(), 0.5f, mid.get());
  // Its length is the root of 0.5, about 0.707. Normalising it would give 0.707 in both components
  // and break the linear rule tested above.
  EXPECT_EQ(Of(PinOf(mid.get()).up), (V3{0.5f, 0.5f, 0}));
}

namespace {
// A receiver that keeps only the percentages and answers 0 to the remaining notifications. Inside
// this file the bare name means this type, so the driver's function of the same name is called
// with its namespace.
struct Progress : tessera::BaseRenderInfo {
  std::vector<float> sent;
  int ProgressBegin() override { return 0; }
  // The comma operator stores the value first and then yields the 0 that is returned.
  int ProgressPercent(float p) override { return sent.push_back(p), 0; }
  int ProgressEnd() override { return 0; }
  int Diagnostic(void *, unsigned) override { return 0; }
  int ImageBegin(unsigned, unsigned, unsigned, unsigned) override { return 0; }
  int ImageScanline(float *, unsigned) override { return 0; }
  int ImageEnd() override { return 0; }
  int RealTimeImageEnd() override { return 0; }
  // Hands the name back unchanged, so the receiver does not redirect any file.
  void *Filename(void *q) override { return q; }
};
}  // namespace

TEST_F(DriverSnapshots, ARebuiltDropSceneryMovesTheRenderIntoTheLastSegment) {
  Fixture f;
  static Progress receiver;  // outlives the application, whose shut-down still reports
  // The receiver is static and keeps its list between runs of the test in one process.
  receiver.sent.clear();
  ASSERT_EQ(TesseraDriver::AppSetRenderInfo(&receiver), 0u);
  // A reference to state shared by the whole driver, not a copy. What is set here steers the next
  // call, and what that call changes is read through the same object.
  tessera::ProgressMapping &m = tessera::Progress();
  m.UseIntProgress = 1;
  // No mirror is passed, so there is no earlier scenery to match and the drop scenery is built.
  // That rebuild is what moves the progress mapping.
  EXPECT_EQ(TesseraDriver::ApplyScenery(f.snapshot->scenery, nullptr, session.get(), view, 0, 1), 0);
  // Compared by bits because the start is one float step above 15, a difference an approximate
  // comparison would accept. Together with the weight it maps 0 to about 15 and 100 to about 100.
  EXPECT_EQ(std::bit_cast<uint32_t>(m.IntProgressStart.load()), 0x41700001u);
  EXPECT_FLOAT_EQ(m.IntProgressWeight.load(), 0.85f);
  velum::Application::Instance()->GetRenderInfo()->ProgressPercent(50);
  ASSERT_EQ(receiver.sent.size(), 1u);
  // The 50 sent by the render arrives as 15 + 0.85 * 50 = 57.5, so the mapping sits between the
  // application's render info and the receiver.
  EXPECT_NEAR(receiver.sent[0], 57.5f, 1e-4f);
  // Inner segments off: the mapping stays as it was.
  m.UseIntProgress = 0;
  // Start 0 and weight 1 leave a percentage as it is. They also differ from the values a rebuild
  // sets, so a change would show.
  m.IntProgressStart = 0, m.IntProgressWeight = 1;
  TesseraDriver::ApplyScenery(f.snapshot->scenery, nullptr, session.get(), view, 0, 1);
  EXPECT_EQ(m.IntProgressStart.load(), 0.0f);
  EXPECT_EQ(m.IntProgressWeight.load(), 1.0f);
}

TEST_F(DriverSnapshots, SchemesAreLookedUpByKindAndBringTheirBackground) {
  // The pack "base" holds "Studio" among the interior schemes only.
  struct Case {
    const char *subcat;
    bool found;
  } cases[] = {{"Interior", true}, {"Exterior", false}, {"Product", false}, {"", false}};
  for (const Case &c : cases) {
    driver_test::Described<tessera::Scheme> d(std::string("<scheme refname=\"Studio\" subcat=\"") + c.subcat + "\"/>");
    // The caller owns the scheme it gets. A known name under the wrong kind, or under an empty
    // one, gives null, so schemes have no default kind as materials do.
    std::unique_ptr<velum::Scheme> scheme(TesseraDriver::GetScheme(&d.node));
    EXPECT_EQ(scheme != nullptr, c.found) << c.subcat;
  }
  // A scheme with a background of its own: the mirror takes both, the view the background.
  driver_test::Described<tessera::Scheme> d(
      "<scheme name=\"Studio\" refname=\"Studio\" subcat=\"Interior\"><background refname=\"White\" subcat=\"Plain\">"
      "<param name=\"Colour\" type=\"colour\" val=\"0.5 0.25 0\"/></background></scheme>");
  Fixture f;
  auto current = f.Mirror();
  // The mirror gets a sun before the scheme is applied. Otherwise its absence at the end could not
  // show that it had been removed.
  tessera::NaturalLightStudio *sun = current->CreateAndAddNaturalLightStudio();
  ASSERT_NE(sun, nullptr);
  EXPECT_EQ(TesseraDriver::ApplyScheme(&d.node, current.get(), view, 0), 0);
  ASSERT_NE(current->scheme, nullptr);
  ASSERT_NE(current->background, nullptr);
  float c[3] = {};
  // Reads the description kept in the mirror. The object installed in the view is checked
  // separately below, as the two are filled by different steps.
  EXPECT_EQ(current->background->GetPlainColour(c), 0);
  EXPECT_EQ(Of(c), (V3{0.5f, 0.25f, 0}));
  // The cast gives null for any other kind of background, so it checks the type as well as the
  // presence.
  auto *plain = dynamic_cast<velum::PlainBackground *>(view->GetBackground());
  ASSERT_NE(plain, nullptr);
  ASSERT_EQ(plain->GetColour(c), 0u);
  EXPECT_EQ(Of(c), (V3{0.5f, 0.25f, 0}));
  // The mirror's sun follows the view's: gone when the view has none that answers.
  float altitude = 0, azimuth = 0;
  velum::NaturalLightStudio *viewSun = view->GetNaturalLightStudio();
  // A studio may exist and still fail to report its angles, which counts as having no sun. The
  // null test comes first so that the call is made only on a real object.
  if (viewSun && viewSun->GetAltitudeAzimuth(&altitude, &azimuth) == 0) {
    ASSERT_NE(current->GetNaturalLightStudio(), nullptr);
    float stored = 0;
    current->GetNaturalLightStudio()->GetSunAltitude(&stored);
    EXPECT_EQ(stored, altitude);
  } else {
    EXPECT_EQ(current->GetNaturalLightStudio(), nullptr);
  }
}

TEST_F(DriverSnapshots, TheDropSceneryIsBuiltAnewOnlyWhenTheViewsCannotServe) {
  Fixture f;
  auto current = f.Mirror();
  tessera::Scenery *scenery = f.snapshot->scenery;
  ASSERT_NE(scenery, nullptr);
  // Captures by reference, so changes made to the scenery between calls are seen by the next one.
  // It returns the view's scenery so that kept or built anew can be told from the address.
  auto build = [&](int orientationChanged) {
    TesseraDriver::ApplyScenery(scenery, current.get(), session.get(), view, orientationChanged, 0);
    return view->GetScenery();
  };
  velum::Scenery *first = build(0);  // no previous scenery in the mirror: built
  ASSERT_NE(dynamic_cast<velum::DropScenery *>(first), nullptr);
  ASSERT_NE(current->scenery, nullptr) << "the mirror holds the scenery applied";
  EXPECT_EQ(build(0), first) << "the same shadow quality and contrast: kept";
  // Nothing in the description has changed since the last call, so the orientation flag alone
  // forces the new scenery.
  velum::Scenery *turned = build(1);
  EXPECT_NE(turned, first) << "a changed orientation builds anew";
  // Changed only after the earlier quality has been applied, so the next build meets a view whose
  // shadow no longer matches the description.
  ASSERT_EQ(scenery->SetDropShadowQuality(3), 0);
  EXPECT_NE(build(0), turned) << "another shadow quality builds anew";
  velum::Scenery *kept = view->GetScenery();
  // With the shadow switched off its quality no longer matters, and the scenery already in the
  // view is kept and not replaced.
  ASSERT_EQ(scenery->EnableDropShadow(0), 0);
  EXPECT_EQ(build(0), kept) << "no shadow wanted: the view's serves";
}

TEST_F(DriverSnapshots, TheSchemeIsAppliedAgainOnlyForAnotherNameOrALostBackground) {
  const std::string background =
      "<background refname=\"White\" subcat=\"Plain\"><param name=\"Colour\" type=\"colour\" val=\"1 1 1\"/></background>";
  // Wraps the given parts in a snapshot, so the cases differ only in their scheme and background.
  auto snapshotOf = [](const std::string &inner) {
    return "<snapshot name=\"s\">" + inner + "</snapshot>";
  };
  // The second case changes the scheme's name but keeps its reference name "Studio", which shows
  // that the name decides. In the third the name matches, but the next snapshot has no background
  // where the first had one, so the scheme must be applied again.
  struct Case {
    const char *what;
    std::string next;
    bool applied;
  } cases[] = {
      {"same name, both with backgrounds", snapshotOf("<scheme name=\"Studio\" refname=\"Studio\" subcat=\"Interior\"/>" + background), false},
      {"another name", snapshotOf("<scheme name=\"Other\" refname=\"Studio\" subcat=\"Interior\"/>" + background), true},
      {"same name, no background of its own", snapshotOf("<scheme name=\"Studio\" refname=\"Studio\" subcat=\"Interior\"/>"), true},
  };
  for (const Case &c : cases) {
    driver_test::Described<tessera::SnapShot> first(
        snapshotOf("<scheme name=\"Studio\" refname=\"Studio\" subcat=\"Interior\"/>" + background));
    tessera::SnapShot applied(first.node.GetDomNode());
    // A new mirror for each case. One that still held the previous case's scheme could suppress
    // the first application below.
    tessera::SnapShot current(first.document.createElement(QStringLiteral("snapshot")));
    TesseraDriver::ApplySnapShot(&applied, &current, nullptr, session.get(), view, 0, 0, 0);
    auto *impl = dynamic_cast<velum::SessionViewImpl *>(view);
    // Read after the first application, since the view is shared by the cases and still carried
    // the scheme of the one before.
    velum::Scheme *before = impl->GetScheme();
    ASSERT_NE(before, nullptr) << c.what;
    driver_test::Described<tessera::SnapShot> second(c.next);
    tessera::SnapShot next(second.node.GetDomNode());
    TesseraDriver::ApplySnapShot(&next, &current, nullptr, session.get(), view, 0, 0, 0);
    // A scheme that is applied again is a new object, so a changed address stands for an
    // application.
    EXPECT_EQ(impl->GetScheme() != before, c.applied) << c.what;
  }
}

TEST_F(DriverSnapshots, RenderingASnapshotReportsItsProgressInTheRendersSegment) {
  Fixture f;
  static Progress receiver;  // outlives the application, whose shut-down still reports
  receiver.sent.clear();
  ASSERT_EQ(TesseraDriver::AppSetRenderInfo(&receiver), 0u);
  const std::string png = ::testing::TempDir() + "tsr_render_snapshot.png";
  // Opened in binary mode so that the image bytes are written unchanged. The handle is passed to
  // the view's device and must stay open until the render has finished.
  FILE *file = std::fopen(png.c_str(), "wb+");
  ASSERT_NE(file, nullptr);
  // The device is set up before its size and before the render is started, as the render writes to
  // whatever device the view has.
  ASSERT_EQ(TesseraDriver::SViewSetupDevice(view, QStringLiteral("png"), file), 0u);
  ASSERT_EQ(view->SetupDeviceSize(64, 48, 0, 0, 0, 0, nullptr, 1), 0u);
  EXPECT_EQ(TesseraDriver::RenderSnapShot(f.snapshot.get(), nullptr, session.get(), view), 0);
  // The wait gives the status of the render itself, while RenderSnapShot above reports only its
  // own result. It must come before the file is closed.
  const KtStatus rendered = TesseraDriver::SViewWaitForRender(view);
  std::fclose(file);
  tessera::ProgressMapping &m = tessera::Progress();
  // The test never switches the inner segments on. RenderSnapShot handles the switch itself and
  // must leave it off, while the start and weight keep their last values.
  EXPECT_EQ(m.UseIntProgress.load(), 0) << "inner segments are off again";
  EXPECT_EQ(std::bit_cast<uint32_t>(m.IntProgressStart.load()), 0x41700001u) << "the drop scenery was rebuilt";
  EXPECT_FLOAT_EQ(m.IntProgressWeight.load(), 0.85f);
  EXPECT_EQ(rendered, 0u);
  EXPECT_FALSE(receiver.sent.empty());
  for (size_t i = 0; i < receiver.sent.size(); ++i) {
    // The lower bound follows from the mapping: a render at 0 percent is reported as 15 and one at
    // 100 as 100. A value below 15 would have bypassed the mapping.
    EXPECT_GE(receiver.sent[i], 15.0f) << i;
    EXPECT_LE(receiver.sent[i], 100.0f) << i;
    // The first value has no predecessor. From then on progress may stand still but not run
    // backwards.
    if (i) {
      EXPECT_GE(receiver.sent[i], receiver.sent[i - 1]) << i;
    }
  }
  // The picture is a PNG that an outside reader accepts.
  EXPECT_EQ(std::system(("pngcheck -q '" + png + "' > /dev/null").c_str()), 0) << png;
  std::remove(png.c_str());
}
