// Automatic set-up of tone lists: the reduced resolution for parallel and
// centred perspective views (a sub-image measured through the planes of
// its edges must give the whole image's pixel density), and the set-up
// itself over stand-ins of the post-process, screen-buffer, scan-line
// output and radiosity modules: what each tone shader sees while it
// measures, the toning between shaders, and that everything is put back,
// also when the resolution cannot be computed.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kishader/shading_fixture.h"
#include "ki/control.h"
#include "ki/postprocess_ids.h"
#include "ki/radiosity_ids.h"
#include "ki/standard_renderer_ids.h"
#include "ki/screen_buffer.h"
#include "ki/shader_setup.h"
#include "ki/shaderdb_ids.h"
#include "ki/shading_tone.h"
#include "ki/view.h"
#include "support/fakes/fake_modules.h"
#include "system/kit/cells.h"

// The screen buffers the set-up makes current: handles only, served
// behind the module's call-back numbers.
namespace {
KtScreenBuffer g_current_buffer = nullptr;
int g_tone_destroyed = 0;
KtScreenBuffer FakeGet(void) noexcept { return g_current_buffer; }
KtStatus FakeSet(KtScreenBuffer b) noexcept {
  g_current_buffer = b;
  return 0;
}
KtStatus FakeDestroy(KtScreenBuffer) noexcept {
  ++g_tone_destroyed;
  return 0;
}
}  // namespace

namespace {

using fake_modules::FakeModule;
using PostProcess = FakeModule<KI_MODULE_POSTPROCESS>;
using Buffers = FakeModule<KI_MODULE_SCREEN_BUFFER>;
using Output = FakeModule<KI_ID_MODULE(KI_CONTROL_SCAN_LINE_OUTPUT)>;
using Radiosity = FakeModule<KI_MODULE_RADIOSITY>;

// A failed read is reported with the control's id in hexadecimal and then yields a zeroed cell, so
// a zero seen in a later comparison can be a follow-up of that failure.
KtData Read(KtNat32 id) {
  KtData v{};
  EXPECT_EQ(KiControlGet(id, &v), 0u) << std::hex << id;
  return v;
}

// What a tone shader saw while its set-up ran.
struct Measured {
  // Controls are kept as raw 32-bit words, so booleans compare with 0 and 1 and the enum and flag
  // controls by their value.
  KtNat32 reduced, clamp, tone_clamp, batch, output, radiosity;
  KtView view;
  KtAutoSetupContext record;
  double scale;
  KtScreenBuffer buffer;
};
std::vector<Measured> g_measured;

// Installed as the auto set-up entry of the "measured" prototype. It ignores its shader data and
// only takes a snapshot of the surrounding state, one entry per call, so the size and order of
// g_measured are those of the walk. Returning 0 lets the walk go on.
KtStatus Measure(KtShaderData *) {
  Measured m{};
  m.reduced = Read(KI_CONTROL_SHADING_GLOSSY_SHADOW_CATCHER).value.n32;
  m.clamp = Read(KI_CONTROL_SHADING_CLAMP_VERTEX_SHADE).value.n32;
  m.tone_clamp = Read(KI_CONTROL_SHADING_TONE_CLAMP).value.n32;
  m.batch = Read(KI_CONTROL_SCRBUF_NO_DRIVER).value.n32;
  m.output = Read(KI_CONTROL_SCAN_LINE_OUTPUT).value.n32;
  m.radiosity = Read(KI_CONTROL_RADIOS_HIGHLIGHT_FLAGS).value.n32;
  m.view = KiViewGet();
  m.record = KiShaderAutoSetupGet();
  KtData v{};
  KiShaderAutoSetupGetArg(m.record, KI_AUTO_SETUP_SCALE, &v);
  m.scale = v.value.f64;
  m.buffer = g_current_buffer;
  g_measured.push_back(m);
  return 0;
}

// What the post-process module was given for each run.
struct Toning {
  KtShader tone;  // the tone shader the "tone" post-process shader carries
  KtScreenBuffer buffer;
};
std::vector<Toning> g_toned;
KtShaderRef g_post_list = nullptr;
KtStatus ListSet(KtShaderRef list) {
  g_post_list = list;
  return 0;
}

class ToneSetupTest : public kishader_test::ShadingTest {
 protected:
  // Views are what the resolution is computed from. ToneSetupWithoutViewTest has no such override,
  // which is how it makes that computation fail.
  void InstallBeforeShading() override { ASSERT_EQ(velum_test::InstallViews(), 0u); }
  void InstallModules() override {
    ShadingTest::InstallModules();
    // The records are reached through static functions and outlive a single test, so they are
    // emptied first and filled afterwards. The other way round the entries below would be lost.
    for (auto reset : {PostProcess::Reset, Buffers::Reset, Output::Reset, Radiosity::Reset}) reset();
    PostProcess::Record().call_backs[KI_CALL_BACK_POSTPROCESS_LIST_SET] = reinterpret_cast<void *>(&ListSet);
    // Follows two rings: the first shader of the post-process list carries a "tone list" argument,
    // and the first shader of that list is the one recorded. As the handle is the last node, the
    // first is next. A missing list or argument is recorded as null, so the test fails on a
    // comparison and does not crash.
    PostProcess::Record().executes[KI_EXECUTE_POSTPROCESS] = [] {
      KtData list{};
      EXPECT_NE(g_post_list, nullptr);
      if (g_post_list) KiShaderGetArg(g_post_list->next->shader, "tone list", &list);
      auto *tones = static_cast<KtShaderRef>(list.value.ptr);
      g_toned.push_back({tones ? tones->next->shader : nullptr, g_current_buffer});
      return KtStatus{0};
    };
    // The starting values here matter: the driver switch starts off and the radiosity flags start
    // at 0x5, while the set-up needs 1 and 0. Both the switch and its return to the old value can
    // therefore be seen.
    Buffers::Record().controls[KI_CONTROL_SCRBUF_NO_DRIVER] = kv_cell_boolean(KI_FALSE);
    Buffers::Record().controls[KI_CONTROL_SCRBUF_TONE_CLAMP] = kv_cell_boolean(KI_FALSE);
    Buffers::Record().call_backs[KI_CALL_BACK_SCREEN_BUFFER_GET] = reinterpret_cast<void *>(&FakeGet);
    Buffers::Record().call_backs[KI_CALL_BACK_SCREEN_BUFFER_SET] = reinterpret_cast<void *>(&FakeSet);
    Buffers::Record().call_backs[KI_CALL_BACK_SCREEN_BUFFER_DESTROY] = reinterpret_cast<void *>(&FakeDestroy);
    Output::Record().controls[KI_CONTROL_SCAN_LINE_OUTPUT] = kv_cell_enum(0xC0001u);
    Radiosity::Record().controls[KI_CONTROL_RADIOS_HIGHLIGHT_FLAGS] = kv_cell_word(KI_TYPE_BITFIELD, 0x5);
    // Installed only once the controls and call-backs are filled in, so that the modules are
    // complete from the moment they can be found.
    for (KtModuleEntry e : {PostProcess::Entry, Buffers::Entry, Output::Entry, Radiosity::Entry})
      ASSERT_EQ(KiInstallModule(e), 0u);
  }
  void SetUp() override {
    ShadingTest::SetUp();
    g_measured.clear();
    g_toned.clear();
    g_post_list = nullptr;
    g_current_buffer = nullptr;
    g_tone_destroyed = 0;
    // Takes no arguments and gets no tone function: these tests need only its auto set-up entry,
    // which is added below.
    ASSERT_EQ(fake_session::Register(KI_SHADER_CLASS_TONE, "measured", {}), 0u);
    KtData entry = kv_cell_pointer(KI_TYPE_FUNC, reinterpret_cast<void *>(&Measure));
    ASSERT_EQ(KiShaderPrototypeSetEntryCode(KiShaderPrototypeFindFromName(KI_SHADER_CLASS_TONE, "measured"),
                                            KI_SHADER_ENTRY_AUTOSETUP, KI_SHADER_CODE_NATIVE, &entry),
              0u);
    // The post-process class comes with the interfaces module, which the
    // view types need.
    ASSERT_EQ(fake_session::Register(KI_SHADER_CLASS_POSTPROCESS, "tone", {{"tone list", velum_test::Pointer(nullptr)}}),
              0u);
  }
  void TearDown() override {
    // The test's own record is taken off the module before it is destroyed; otherwise the module
    // would be left holding a destroyed record.
    KiShaderAutoSetupSet(nullptr);
    KiShaderAutoSetupDestroy(own_);
    KiShaderReferenceDestroy(list_, 1);
    ShadingTest::TearDown();
  }
  // Appends to list_ and does not start afresh, so a second call in the same test lengthens the
  // same list. The fixture owns the result and destroys it in TearDown.
  KtShaderRef Tones(int n) {
    for (int i = 0; i < n; ++i) list_ = KiShaderReferenceAppend(list_, KiShaderReferenceCreate(KiShaderCreate(KI_SHADER_CLASS_TONE, "measured")));
    return list_;
  }
  // The option has two effects that the tests look at: the resolution is halved, 0.25 becoming
  // 0.125, and the reduced-quality control is switched on while the set-up runs.
  static void Halve(bool on) {
    KtData v = kv_cell_boolean(on ? KI_TRUE : KI_FALSE);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_TONE_AUTO_OPTION, &v), 0u);
  }
  // The eye sits on the z axis at 10 and looks at the origin with y up. For a perspective view
  // dimension is the opening angle in degrees.
  static void View(KtNat32 w, KtNat32 h, KtEnum projection, KtDouble dimension) {
    const KtFloat from[3] = {0, 0, 10}, to[3] = {0, 0, 0}, up[3] = {0, 1, 0};
    ASSERT_EQ(KiViewSetPinhole(nullptr, from, to, up, projection, dimension), 0u);
    ASSERT_EQ(KiViewSetResolution(nullptr, w, h, 1.0), 0u);
  }
  // The resolution the set-up leaves in a record of the caller's own.
  double Resolution(KtNat32 flags = 0, double before = 1.0) {
    if (!own_) own_ = KiShaderAutoSetupCreate();
    KtData f = kv_cell_word(KI_TYPE_BITFIELD, flags), s = kv_cell_double(before), v{};
    EXPECT_EQ(KiShaderAutoSetupSetArg(own_, KI_AUTO_SETUP_FLAGS, &f), 0u);
    EXPECT_EQ(KiShaderAutoSetupSetArg(own_, KI_AUTO_SETUP_SCALE, &s), 0u);
    EXPECT_EQ(KiShaderAutoSetupSet(own_), 0u);
    if (!list_) Tones(1);
    EXPECT_EQ(KiToneListAutoSetup(list_), 0u);
    EXPECT_EQ(KiShaderAutoSetupGetArg(own_, KI_AUTO_SETUP_SCALE, &v), 0u);
    return v.value.f64;
  }
  KtShaderRef list_ = nullptr;
  KtAutoSetupContext own_ = nullptr;
};

// Degrees in one radian, 180 / pi.
constexpr double kDegrees = 57.29577951308232;

TEST_F(ToneSetupTest, TheReducedResolutionFollowsTheView) {
  // Centred perspective of 60 degrees across 480 rows: about a pixel a degree.
  const double density = 2 * std::tan(M_PI / 6) * kDegrees / 480;
  // The 100 x 100 case is the one that meets the lower limit: a quarter of each side leaves 25 *
  // 25 = 625 pixels, so the scale is raised to sqrt(1000 / 625) * 0.255 = 0.3226, which gives
  // about 1040. The smallest of the others, the halved perspective view, still has about 44 * 33
  // pixels.
  struct Case {
    const char *what;
    KtNat32 w, h;
    KtEnum projection;
    bool halve;
    double expected;
  } cases[] = {
      {"800 x 600 parallel: a quarter", 800, 600, KI_VIEW_PROJECTION_ORTHOGRAPHIC, false, 0.25},
      {"halved", 800, 600, KI_VIEW_PROJECTION_ORTHOGRAPHIC, true, 0.125},
      {"100 x 100: at least 1000 pixels", 100, 100, KI_VIEW_PROJECTION_ORTHOGRAPHIC, false, std::sqrt(1000.0 / 625) * 0.255},
      {"centred perspective", 640, 480, KI_VIEW_PROJECTION_PERSPECTIVE, false, density},
      {"centred perspective halved", 640, 480, KI_VIEW_PROJECTION_PERSPECTIVE, true, density / 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Controls and view keep their values between rounds, so each case sets both in full.
    Halve(c.halve);
    View(c.w, c.h, c.projection, c.projection == KI_VIEW_PROJECTION_PERSPECTIVE ? 60.0 : 4.0);
    EXPECT_NEAR(Resolution(), c.expected, 1e-4);
  }
  // Ties the formula in the table to a plain number, so that a slip in the expression itself would
  // be noticed.
  EXPECT_NEAR(std::sqrt(1000.0 / 625) * 0.255, 0.3226, 1e-4);

  // The left and right half of the columns, measured through the planes of
  // the sub-image's edges, keep the whole image's density.
  Halve(false);
  View(640, 480, KI_VIEW_PROJECTION_PERSPECTIVE, 60.0);
  // Columns 160 to 479 and rows 0 to 479, both ends included: 320 of the 640 columns, with 160
  // left out on either side, so the sub-image stays centred on the view axis.
  const KtNat32 middle[4] = {160, 479, 0, 479};
  ASSERT_EQ(KiViewSetSubImage(nullptr, middle), 0u);
  EXPECT_NEAR(Resolution(), density, 1e-4);
  EXPECT_EQ(Resolution(0x4u, 0.7), 0.7);  // the record asks to keep its resolution
}

TEST_F(ToneSetupTest, EachShaderMeasuresTheReducedPictureTonedByTheOnesBefore) {
  Halve(true);
  View(800, 600, KI_VIEW_PROJECTION_ORTHOGRAPHIC, 4.0);
  // Kept to check two things: that the shaders measured under another view, and that this one is
  // current again afterwards.
  const KtView view = KiViewGet();
  const KtShaderRef list = Tones(3);
  // With no record set by the caller the set-up has to fall back on the default one, which the
  // loop below expects to find.
  ASSERT_EQ(KiShaderAutoSetupGet(), nullptr);
  EXPECT_EQ(KiToneListAutoSetup(list), 0u);

  ASSERT_EQ(g_measured.size(), 3u);
  for (const Measured &m : g_measured) {
    EXPECT_EQ(m.reduced, 1u);  // the halve option turns reduced quality on
    EXPECT_EQ(m.clamp, 0u);
    EXPECT_EQ(m.tone_clamp, 0u);
    EXPECT_EQ(m.batch, 1u);
    EXPECT_EQ(m.output, KI_SCAN_LINE_OUTPUT_SETUP);
    EXPECT_EQ(m.radiosity, 0u);
    EXPECT_NE(m.view, view);  // a pushed copy
    EXPECT_EQ(m.record, KvShaderAutoSetupDefaultGet());
    EXPECT_EQ(m.scale, 0.125);
  }
  // A run follows each shader that has a successor: three shaders give two runs. The second run's
  // list starts with the second shader and not with the first again, since the picture has already
  // been toned by the first.
  ASSERT_EQ(g_toned.size(), 2u);  // the last shader tones nothing
  EXPECT_EQ(g_toned[0].tone, list->next->shader);
  EXPECT_EQ(g_toned[1].tone, list->next->next->shader);
  EXPECT_EQ(g_post_list, nullptr);

  EXPECT_EQ(Read(KI_CONTROL_SHADING_GLOSSY_SHADOW_CATCHER).value.n32, 0u);
  EXPECT_EQ(Read(KI_CONTROL_SHADING_CLAMP_VERTEX_SHADE).value.n32, 1u);
  EXPECT_EQ(Read(KI_CONTROL_SCRBUF_NO_DRIVER).value.n32, 0u);
  EXPECT_EQ(Read(KI_CONTROL_SCAN_LINE_OUTPUT).value.n32, 0xC0001u);
  EXPECT_EQ(Read(KI_CONTROL_RADIOS_HIGHLIGHT_FLAGS).value.n32, 0x5u);
  EXPECT_EQ(KiViewGet(), view);
  EXPECT_EQ(KiShaderAutoSetupGet(), nullptr);  // the default record was taken down, reset
  // The default record outlives the set-up, so its scale must be back at 1.0; the 0.125 used here
  // would otherwise carry over into the next one.
  KtData scale{};
  ASSERT_EQ(KiShaderAutoSetupGetArg(KvShaderAutoSetupDefaultGet(), KI_AUTO_SETUP_SCALE, &scale), 0u);
  EXPECT_EQ(scale.value.f64, 1.0);
}

TEST_F(ToneSetupTest, WithoutThePostProcessModuleTheWalkStopsAfterTheFirstShader) {
  // The module stays installed but its list call-back can no longer be found. The first shader
  // needs no toning before it and still measures; the second would need the picture toned by the
  // first, so the walk ends there with a warning.
  PostProcess::Record().call_backs.clear();
  View(800, 600, KI_VIEW_PROJECTION_ORTHOGRAPHIC, 4.0);
  EXPECT_EQ(KiToneListAutoSetup(Tones(2)), KI_STATUS_WARNING);
  EXPECT_EQ(g_measured.size(), 1u);
  EXPECT_TRUE(g_toned.empty());
}

// Without the view module the resolution cannot be computed.
class ToneSetupWithoutViewTest : public kishader_test::ShadingTest {};

TEST_F(ToneSetupWithoutViewTest, AFailedResolutionPutsReducedQualityAndTheRecordBack) {
  ASSERT_EQ(fake_session::Register(KI_SHADER_CLASS_TONE, "measured", {}), 0u);
  KtShaderRef list = KiShaderReferenceCreate(KiShaderCreate(KI_SHADER_CLASS_TONE, "measured"));
  KtData on = kv_cell_boolean(KI_TRUE);
  // With the halve option on, reduced quality is switched on for the set-up. Without it the
  // control would be 0 throughout and the check for 0 below would prove nothing.
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_TONE_AUTO_OPTION, &on), 0u);
  EXPECT_TRUE(KI_FAILED(KiToneListAutoSetup(list)));
  EXPECT_EQ(Read(KI_CONTROL_SHADING_GLOSSY_SHADOW_CATCHER).value.n32, 0u);
  EXPECT_EQ(KiShaderAutoSetupGet(), nullptr);
  EXPECT_EQ(Read(KI_CONTROL_SHADING_CLAMP_VERTEX_SHADE).value.n32, 1u);  // nothing else was switched
  // The list is local to this test and this fixture has no TearDown of its own to free it.
  KiShaderReferenceDestroy(list, 1);
}

// ---- the tone clamp around a render ----

TEST_F(ToneSetupTest, TheToneClampAsksForFloatRowsAndPutsTheFormatBack) {
  struct Case {
    KtNat32 before, during;
  };
  // Each format maps to the plain float format with the same channels: RGB stays RGB and RGBA
  // keeps its alpha. The two that are plain float already must come through unchanged.
  const Case cases[] = {
      {KI_SCAN_LINE_PIXEL_RGB_NAT8, KI_SCAN_LINE_PIXEL_RGB_FLOAT},
      {KI_SCAN_LINE_PIXEL_RGB_FLOAT, KI_SCAN_LINE_PIXEL_RGB_FLOAT},
      {KI_SCAN_LINE_PIXEL_RGB_FLOAT_CLAMPED, KI_SCAN_LINE_PIXEL_RGB_FLOAT},
      {KI_SCAN_LINE_PIXEL_RGBA_FLOAT_CLAMPED, KI_SCAN_LINE_PIXEL_RGBA_FLOAT},
      {KI_SCAN_LINE_PIXEL_RGBA_FLOAT, KI_SCAN_LINE_PIXEL_RGBA_FLOAT},
  };
  KtData on = kv_cell_boolean(KI_TRUE);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_TONE_CLAMP, &on), 0u);
  // The clamp needs three things at once: the control, a tone list and a current buffer. All are
  // in place before the loop, so only the format varies between rounds.
  ASSERT_EQ(KiToneListSet(Tones(1)), 0u);
  KtScreenBuffer buffer = reinterpret_cast<KtScreenBuffer>(&g_measured);  // any non-null handle
  g_current_buffer = buffer;
  for (const Case &k : cases) {
    SCOPED_TRACE(k.before);
    KtData format = kv_cell_enum(k.before);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SCAN_LINE_OUTPUT, &format), 0u);
    ASSERT_EQ(KvShadingToneClampInitialise(), 0u);
    EXPECT_EQ(Read(KI_CONTROL_SCAN_LINE_OUTPUT).value.n32, k.during);
    EXPECT_EQ(Read(KI_CONTROL_SCRBUF_TONE_CLAMP).value.boolean, KI_TRUE);
    // A second start that saved the format again would save the float one, and the end would then
    // restore that in place of k.before. Refusing it protects the saved value.
    EXPECT_EQ(KvShadingToneClampInitialise(), KI_STATUS_ERROR_NOT_SUPPORTED) << "already active";
    EXPECT_EQ(Read(KI_CONTROL_SCAN_LINE_OUTPUT).value.n32, k.during) << "and nothing changed by it";
    ASSERT_EQ(KvShadingToneClampTerminate(), 0u);
    EXPECT_EQ(Read(KI_CONTROL_SCAN_LINE_OUTPUT).value.n32, k.before);
    EXPECT_EQ(Read(KI_CONTROL_SCRBUF_TONE_CLAMP).value.boolean, KI_FALSE);
    EXPECT_EQ(KvShadingToneClampTerminate(), 0u) << "once more: nothing to put back";
    EXPECT_EQ(Read(KI_CONTROL_SCAN_LINE_OUTPUT).value.n32, k.before);
  }
  // Without any one of the three conditions the clamp stays off.
  struct Missing {
    const char *what;
    bool wanted, buffer, list;
  };
  // Each row takes away exactly one of the three conditions, so a start that overlooked that one
  // would change the format and be caught.
  for (const Missing &m : {Missing{"not wanted", false, true, true}, Missing{"no buffer", true, false, true},
                           Missing{"no tone list", true, true, false}}) {
    SCOPED_TRACE(m.what);
    KtData wanted = kv_cell_boolean(m.wanted ? KI_TRUE : KI_FALSE);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_TONE_CLAMP, &wanted), 0u);
    g_current_buffer = m.buffer ? buffer : nullptr;
    ASSERT_EQ(KiToneListSet(m.list ? list_ : nullptr), 0u);
    KtData format = kv_cell_enum(KI_SCAN_LINE_PIXEL_RGB_NAT8);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SCAN_LINE_OUTPUT, &format), 0u);
    // Emptied right before the call, so that whatever is logged afterwards was written by the
    // start of the clamp and not by the preparations above.
    Buffers::Record().sets.clear();
    ASSERT_EQ(KvShadingToneClampInitialise(), 0u);
    EXPECT_EQ(Read(KI_CONTROL_SCAN_LINE_OUTPUT).value.n32, KI_SCAN_LINE_PIXEL_RGB_NAT8);
    EXPECT_TRUE(Buffers::Record().sets.empty());
    EXPECT_EQ(KvShadingToneClampInitialise(), 0u) << "not active, so not refused";
    ASSERT_EQ(KvShadingToneClampTerminate(), 0u);
  }
  g_current_buffer = nullptr;
  // TearDown destroys list_ without unsetting the tone list, so a test that installs it must take
  // it off the module first.
  ASSERT_EQ(KiToneListSet(nullptr), 0u);
}

}  // namespace
