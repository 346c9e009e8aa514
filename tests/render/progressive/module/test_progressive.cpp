// The progressive render over the full ray tracer and the analytic fake
// core: a render style that runs the full tracer is both the preview and
// the final style, and the recording driver sees each pass's enlarged
// picture and then the final one. The passes' ratios and sizes, the
// rising progress, pixel replication, interrupts, file drivers, debug
// images, the same picture from any number of workers, and the module's
// entry and controls as a table.
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ki/full_tracer.h"
#include "ki/interfaces.h"
#include "ki/progressive.h"
#include "ki/shader.h"
#include "render/raytrace/frame/frame_fixture.h"
#include "support/shader_support.h"

namespace {

using frame_test::Word;
using fake_ray_scene::g_scene;
using Picture = std::map<KtNat32, std::vector<KtNat8>>;

// What each run of the tracing style saw.
struct Pass {
  // Read from the view while the pass runs, so this is the reduced size of a preview, such as 8 x
  // 6 for a 64 x 48 picture at ratio 8.
  KtNat32 width, height;
  // Two pairs of lower and upper bounds, in the order in which the view's sub-image is set,
  // already reduced for the pass.
  KtNat32 sub[4];
  KtNat32 ratio;
  Picture shown_before;  // what the display held when the pass began
};
// Global because Trace is registered as a plain function and gets no pointer to the fixture. It is
// only appended to, so a test that renders more than once clears it in between.
std::vector<Pass> g_passes;
// Points at the fixture's sent_. Trace reads through it without a check, so SetUp sets it before
// any render can start.
frame_test::Sent *g_shown = nullptr;
// Entry i is raised by run i, counting from 0. Zero means the run leaves the status alone, and
// SetUp clears all entries so that an interrupt does not reach the next test.
KtStatus g_global_at_pass[8] = {};  // global status a run leaves behind
std::vector<std::pair<KtNat32, double>> g_progress;

// The body of the tracing style. It notes the view, the ratio and the display, and only then runs
// the full tracer. What run i finds on the display is therefore the result of run i - 1, which is
// how the tests get at each preview.
KtStatus Trace(KtShaderPrototype, void *, KtShaderData *, void *) {
  Pass p{};
  KiViewGetResolution(KiViewGet(), &p.width, &p.height, nullptr);
  KiViewGetSubImage(KiViewGet(), p.sub);
  KtData r{};
  KiControlGet(KI_CONTROL_PROGRESSIVE_CURRENT_RATIO, &r);
  p.ratio = r.value.n32;
  p.shown_before = g_shown->nat8;
  // Taken before the push, so it is this run's own position in g_passes and matches
  // g_global_at_pass.
  const size_t index = g_passes.size();
  g_passes.push_back(std::move(p));
  KtData done = kv_cell_double(100.0);
  KiProgress((KI_PROGRESS_FULL_TRACER_BEGIN & ~0xFFu) | 0x05u, &done);  // a value report; the tracer's end closes the pass
  KtStatus s = KiExecute(KI_EXECUTE_FULL_TRACER);
  // Raised after the tracer has finished, so the interrupted pass is fully computed and the
  // renderer has to notice the status by itself before it shows the result.
  if (index < 8 && g_global_at_pass[index]) KvInterfaceSetGlobalStatus(g_global_at_pass[index]);
  return s;
}

// Keeps every report in order of arrival. A report without a double is stored as -1.0, which
// cannot be mistaken for a percentage.
KtStatus Progress(KtNat32 id, KtData *value) {
  g_progress.emplace_back(id, value && value->type == KI_TYPE_DOUBLE ? value->value.f64 : -1.0);
  return 0;
}

// A file driver: capability 0x10, rows counted, its FILE written with one
// line per row.
struct FileDriver {
  // images counts image begins and rows counts scan lines, so together they tell one full picture
  // from several small ones.
  int images = 0, rows = 0;
  // Handed in through the driver's file control. The driver writes to it but neither opens nor
  // closes it; while it is null, rows are only counted.
  FILE *file = nullptr;
} g_file;
KtStatus FileBegin(KtNat32, KtNat32, KtNat32, KtNat32) { return ++g_file.images, 0; }
KtStatus FileEnd() { return 0; }
KtStatus FileRow(KtNat32 row, const KtNat8 *) {
  ++g_file.rows;
  if (g_file.file) std::fprintf(g_file.file, "row %u\n", row);
  return 0;
}
// Answers only for set 0. In that set, an operation the driver does not have gets a null function,
// while for other sets the output is left untouched.
KtStatus FileCallBack(KtNat32 set, KtNat32 op, KtFunc *f) {
  if (set) return 0;
  switch (op) {
    case KI_DRIVER_OP_IMAGE_BEGIN: *f = reinterpret_cast<KtFunc>(&FileBegin); break;
    case KI_DRIVER_OP_IMAGE_END: *f = reinterpret_cast<KtFunc>(&FileEnd); break;
    case KI_DRIVER_OP_SCAN_RGB_NAT8: *f = reinterpret_cast<KtFunc>(&FileRow); break;
    default: *f = nullptr; break;
  }
  return 0;
}
// Only the capability and the file can be read. Any other control is answered with a failure, so
// the caller has to manage without it.
KtStatus FileControlGet(KtNat32 control, KtData *cell) {
  if (control == KI_CONTROL_DRIVER_CAPABILITY) return *cell = Word(KI_TYPE_BITFIELD, 0x10), 0;
  if (control == KI_CONTROL_DRIVER_FILE) return *cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, g_file.file), 0;
  return KI_STATUS_FAIL;
}
KtStatus FileControlSet(KtNat32 control, KtData *cell) {
  if (control != KI_CONTROL_DRIVER_FILE) return KI_STATUS_FAIL;
  g_file.file = static_cast<FILE *>(cell->value.ptr);
  return 0;
}
// The driver's entry point, answering the queries needed to identify and call it. The name ends in
// the tif extension that the debug image test uses in its path.
KtStatus FileEntry(KtNat32 query, KtData *answer) {
  // Static, because the answer holds a pointer to these characters that is read after the call has
  // returned.
  static const char name[] = "kidrvtif";
  switch (query) {
    case KI_QUERY_NAME: *answer = kv_cell_string(name); return 0;
    case KI_QUERY_CALL_BACK: *answer = kv_cell_function(reinterpret_cast<void *>(&FileCallBack)); return 0;
    case KI_QUERY_CONTROL_GET: *answer = kv_cell_function(reinterpret_cast<void *>(&FileControlGet)); return 0;
    case KI_QUERY_CONTROL_SET: *answer = kv_cell_function(reinterpret_cast<void *>(&FileControlSet)); return 0;
    default: return KI_STATUS_FAIL;
  }
}

// Puts the progressive module on top of the real full tracer and the fake scene, with one
// recording style that can serve as preview, final or both.
class ProgressiveTest : public frame_test::FrameTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(KiInstallModule(KiEntryRayTraceFull), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryProgressive), 0u);
  }
  void SetUp() override {
    FrameTest::SetUp();
    // The recorders are globals and outlive a fixture, so they are emptied before each test.
    g_passes.clear();
    g_progress.clear();
    for (KtStatus &s : g_global_at_pass) s = 0;
    g_shown = &sent_;
    g_file = FileDriver{};
    ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_INTERFACE, "tracing", {0x8030300u}, {}, &Trace), 0u);
    style_ = KiInterfaceCreate("tracing");
    ASSERT_NE(style_, nullptr);
    KiCallBackSet(KI_CALL_BACK_SYSTEM_PROGRESS, reinterpret_cast<void *>(&Progress));
    KtData on = Word(KI_TYPE_BOOLEAN, KI_TRUE), all = Word(KI_TYPE_BITFIELD, 0xFEu);
    ASSERT_EQ(KiProgressControlSet(0, KI_PROGRESS_CONTROL_ENABLED, &on), 0u);
    ASSERT_EQ(KiProgressControlSet(0, KI_PROGRESS_CONTROL_MASK, &all), 0u);
  }
  void TearDown() override {
    // The callback is taken away before the fixture is dismantled, so reports made during the
    // teardown are not added to g_progress.
    KiCallBackSet(KI_CALL_BACK_SYSTEM_PROGRESS, nullptr);
    KiShaderDestroy(style_);
    FrameTest::TearDown();
  }
  // Sets both roles on every call, with null for a role that is off, so a choice made by an
  // earlier call in the same test does not linger.
  void Styles(bool preview, bool final) {
    KtData p = kv_cell_pointer(KI_TYPE_SHADER, preview ? style_ : nullptr);
    ASSERT_EQ(KiControlSet(KI_CONTROL_PROGRESSIVE_PREVIEW_INTERFACE, &p), 0u);
    KtData f = kv_cell_pointer(KI_TYPE_SHADER, final ? style_ : nullptr);
    ASSERT_EQ(KiControlSet(KI_CONTROL_PROGRESSIVE_FINAL_INTERFACE, &f), 0u);
  }
  static void Ratios(KtNat32 first, KtNat32 last) {
    Set(KI_CONTROL_PROGRESSIVE_FIRST_RATIO, KI_TYPE_NAT32, first);
    Set(KI_CONTROL_PROGRESSIVE_LAST_RATIO, KI_TYPE_NAT32, last);
  }
  static KtStatus Render() { return KiExecute(KI_EXECUTE_PROGRESSIVE); }
  // A white sphere in the middle of a black picture.
  static void Sphere() { ASSERT_EQ(fake_ray_scene::CentreSphere(1.0 / 4), 0u); }
  // Mean absolute difference per byte, from 0 to 255, taken over the bytes of b. A row missing
  // from a counts as 255 for each byte, a row found only in a is ignored, and an empty b gives 0.
  // A row of a must be at least as long as its partner in b.
  static double MeanError(const Picture &a, const Picture &b) {
    double sum = 0;
    size_t n = 0;
    for (auto &[row, bytes] : b) {
      auto it = a.find(row);
      for (size_t i = 0; i < bytes.size(); ++i, ++n) sum += it == a.end() ? 255 : std::abs(it->second[i] - bytes[i]);
    }
    return n ? sum / n : 0;
  }
  KtShader style_ = nullptr;
};

// Sets no ratios, so it also pins the defaults: previews start at 8 and are halved down to 2. The
// final run reports ratio 1.
TEST_F(ProgressiveTest, EightToTwoRunsThreeShrinkingPreviewsThenTheFinal) {
  Resolution(64, 48);
  Styles(true, true);
  ASSERT_EQ(Render(), 0u);
  ASSERT_EQ(g_passes.size(), 4u);
  const KtNat32 ratios[] = {8, 4, 2, 1};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(g_passes[i].ratio, ratios[i]);
    EXPECT_EQ(g_passes[i].width, 64 / ratios[i]);
    EXPECT_EQ(g_passes[i].height, 48 / ratios[i]);
  }
  KtNat32 w = 0, h = 0;
  KiViewGetResolution(KiViewGet(), &w, &h, nullptr);
  EXPECT_EQ(w, 64u) << "the view is given back";
  // The percentages rise through the passes; after the three previews
  // they stand at 100 x 7/15 and the final brings them to 100.
  std::vector<double> values;
  // The upper half of an id is the module. Filtering on it drops the report of 100 that Trace
  // makes in the full tracer's name, leaving one value for each pass.
  for (auto &[id, v] : g_progress)
    if ((id >> 16) == KI_MODULE_PROGRESSIVE && (id & 4u)) values.push_back(v);
  ASSERT_EQ(values.size(), 4u);
  // The passes weigh 1, 2, 4 and 8 parts out of 15, each twice the one before: after the first
  // 1/15 is done, after the third 1 + 2 + 4 = 7 parts, and the final adds the remaining 8.
  EXPECT_DOUBLE_EQ(values[0], 100.0 / 15);
  EXPECT_DOUBLE_EQ(values[2], 100.0 * 7 / 15);
  EXPECT_DOUBLE_EQ(values[3], 100.0);
  // The progressive begin and end must enclose everything else, including the reports of the
  // tracer that runs inside them.
  EXPECT_EQ(g_progress.front().first, KI_PROGRESS_PROGRESSIVE_BEGIN);
  EXPECT_EQ(g_progress.back().first, KI_PROGRESS_PROGRESSIVE_END);
}

TEST_F(ProgressiveTest, PassCountsAndSizes) {
  // Sizes are divided with the remainder dropped, but never below 1. 100 x 75 at ratio 32 gives 3
  // x 2, while at ratio 128 both quotients would be 0 and the pass is 1 x 1.
  struct Case {
    KtNat32 w, h, first, last;
    bool preview, final;
    std::vector<std::array<KtNat32, 2>> sizes;
  } cases[] = {
      {20, 10, 1, 1, true, true, {{20, 10}, {20, 10}}},     // one full-size preview, then the final
      {20, 10, 4, 16, true, true, {{5, 2}, {20, 10}}},      // an end above the start is lowered to it
      {100, 75, 32, 32, true, false, {{3, 2}}},
      {100, 75, 128, 128, true, false, {{1, 1}}},
      {20, 10, 8, 2, false, true, {{20, 10}}},              // only a final style
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " " << c.first << "->" << c.last);
    // Each row counts its own passes from zero. Ratios and styles are set anew for every row as
    // well, so the rows do not depend on their order.
    g_passes.clear();
    Resolution(c.w, c.h);
    Ratios(c.first, c.last);
    Styles(c.preview, c.final);
    ASSERT_EQ(Render(), 0u);
    ASSERT_EQ(g_passes.size(), c.sizes.size());
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      EXPECT_EQ(g_passes[i].width, c.sizes[i][0]) << i;
      EXPECT_EQ(g_passes[i].height, c.sizes[i][1]) << i;
    }
  }
}

TEST_F(ProgressiveTest, AUniformBackgroundStaysTheBackgroundInEveryPass) {
  // The colours are chosen to land on whole bytes: 0.2, 0.4 and 0.6 times 255 are 51, 102 and 153,
  // so the comparison can be exact.
  g_scene.background[0] = 0.2f, g_scene.background[1] = 0.4f, g_scene.background[2] = 0.6f;
  Resolution(24, 16);
  Styles(true, true);
  ASSERT_EQ(Render(), 0u);
  ASSERT_EQ(g_passes.size(), 4u);
  // Starts at 1 because the first pass finds an empty display. Passes 1 to 3 see the previews at
  // ratios 8, 4 and 2.
  for (size_t i = 1; i < 4; ++i) {
    const Picture &shown = g_passes[i].shown_before;
    ASSERT_EQ(shown.size(), 16u) << "each preview is shown at full size";
    for (auto &[row, bytes] : shown)
      for (size_t x = 0; x < 24; ++x) {
        // A pixel that the enlargement missed or blended with black at an edge would change at
        // least one of these bytes.
        ASSERT_EQ(bytes[3 * x], 51) << i;
        ASSERT_EQ(bytes[3 * x + 1], 102);
        ASSERT_EQ(bytes[3 * x + 2], 153);
      }
  }
}

// The reference comes from running the full tracer alone on the same scene. The final pass must
// match it byte for byte, and each preview may be no further from it than the one before.
TEST_F(ProgressiveTest, TheFinalPassIsTheFullTracersPictureAndPreviewsRefineTowardsIt) {
  Resolution(48, 32);
  Sphere();
  ASSERT_EQ(KiExecute(KI_EXECUTE_FULL_TRACER), 0u);
  const Picture alone = sent_.nat8;
  // Without this the display would still hold the reference, and the comparison after the render
  // could succeed with nothing drawn.
  Clear();
  Styles(true, true);
  ASSERT_EQ(Render(), 0u);
  EXPECT_EQ(sent_.nat8, alone);
  ASSERT_EQ(g_passes.size(), 4u);
  // Far above 255, the largest mean error possible, so the first preview always passes and sets
  // the mark for the next.
  double previous = 1e9;
  for (size_t i = 1; i < 4; ++i) {
    const double e = MeanError(g_passes[i].shown_before, alone);
    // Equal errors are allowed: a finer preview need not be strictly better, only no worse.
    EXPECT_LE(e, previous) << "pass " << i;
    previous = e;
  }
  EXPECT_GT(MeanError(g_passes[1].shown_before, alone), 0) << "the coarsest preview is coarse";
}

TEST_F(ProgressiveTest, PreviewsAreEnlargedByPixelReplication) {
  g_scene.gradient = true;  // every sample its own colour
  Resolution(12, 8);
  // Equal ratios give a single preview, so run 1 is the final and its shown_before is that
  // preview.
  Ratios(4, 4);
  Styles(true, true);
  ASSERT_EQ(Render(), 0u);
  const Picture &shown = g_passes.at(1).shown_before;  // the 3 x 2 preview, enlarged
  ASSERT_EQ(shown.size(), 8u);
  for (KtNat32 y = 0; y < 8; ++y)
    for (KtNat32 x = 0; x < 12; ++x)
      for (int k = 0; k < 3; ++k)
        ASSERT_EQ(shown.at(y)[3 * x + k], shown.at(y - y % 4)[3 * (x - x % 4) + k]) << x << ", " << y;
  // Compares block (0, 0) with block (1, 1). Without it, a picture of one colour would satisfy the
  // loop above.
  EXPECT_NE(shown.at(0)[0], shown.at(4)[3 * 4]) << "the preview's pixels differ";
}

// Sizes the ratio does not divide: pixel (x, y) of the enlargement shows
// preview pixel (x ws / wf, y hs / hf), rounded down, so the runs of
// equal pixels start where that quotient steps.
TEST_F(ProgressiveTest, ReplicationRoundsDownWhereTheRatioDoesNotDivide) {
  g_scene.gradient = true;
  // 23 / 4 = 5 and 17 / 4 = 4, so 5 preview columns are spread over 23. The quotient x * 5 / 23
  // steps at 5, 10, 14 and 19, which gives runs of 5, 5, 4, 5 and 4 pixels instead of blocks of
  // equal width.
  const KtNat32 wf = 23, hf = 17, ws = wf / 4, hs = hf / 4;
  Resolution(wf, hf);
  Ratios(4, 4);
  Styles(true, true);
  ASSERT_EQ(Render(), 0u);
  const Picture &shown = g_passes.at(1).shown_before;
  ASSERT_EQ(shown.size(), hf);
  // Walks back while the left neighbour has the same source: from 12 it stops at 10, since 50 / 23
  // = 2 but 45 / 23 = 1. The test for v > 0 comes first because v - 1 would wrap around at 0.
  auto first = [](KtNat32 v, KtNat32 small, KtNat32 full) {  // the first pixel showing the same source
    while (v > 0 && (v - 1) * small / full == v * small / full) --v;
    return v;
  };
  auto pixel = [&](KtNat32 x, KtNat32 y) {
    const std::vector<KtNat8> &row = shown.at(y);
    return std::array<KtNat8, 3>{row[3 * x], row[3 * x + 1], row[3 * x + 2]};
  };
  for (KtNat32 y = 0; y < hf; ++y)
    for (KtNat32 x = 0; x < wf; ++x) {
      ASSERT_EQ(pixel(x, y), pixel(first(x, ws, wf), first(y, hs, hf))) << x << ", " << y;
      // Where a run starts, the neighbour must differ. This catches runs that are too long, which
      // the equality above cannot see.
      if (x > 0 && first(x, ws, wf) == x) {
        EXPECT_NE(pixel(x, y), pixel(x - 1, y)) << "a new source at " << x;
      }
    }
}

TEST_F(ProgressiveTest, ASubImageShrinksWithTheRatio) {
  Resolution(64, 48);
  // The upper bounds are only divided, 50 / 4 = 12 and 40 / 4 = 10, while the lower ones also move
  // out by one. Preview column 12 stands for full columns 48 to 51, so the rounding down still
  // covers column 50.
  const KtNat32 rect[4] = {10, 50, 8, 40};
  ASSERT_EQ(KiViewSetSubImage(nullptr, rect), 0u);
  Ratios(4, 4);
  Styles(true, false);
  ASSERT_EQ(Render(), 0u);
  ASSERT_EQ(g_passes.size(), 1u);
  EXPECT_EQ(g_passes[0].sub[0], 1u) << "10 / 4 = 2, one column earlier";
  EXPECT_EQ(g_passes[0].sub[1], 12u);
  EXPECT_EQ(g_passes[0].sub[2], 1u);
  EXPECT_EQ(g_passes[0].sub[3], 10u);
}

// The second pass raises the status. The renderer must stop there, return the bit to the caller
// and keep the picture of the pass before.
TEST_F(ProgressiveTest, AnInterruptEndsThePassesAndSkipsTheFinal) {
  Resolution(32, 16);
  Styles(true, true);
  g_global_at_pass[1] = 0x40;  // the user stops the ratio-4 pass
  // Only the interrupt bit is compared, so other bits in the result do not matter.
  EXPECT_EQ(Render() & 0x40u, 0x40u);
  ASSERT_EQ(g_passes.size(), 2u) << "no more previews and no final";
  // What run 1 found on the display is the ratio-8 preview. The ratio-4 pass was traced but must
  // not have been shown.
  EXPECT_EQ(sent_.nat8, g_passes[1].shown_before) << "the last preview shown stays";
  EXPECT_EQ(KiDriverGet(), driver_) << "the drivers are given back";
  EXPECT_EQ(g_progress.back().first, KI_PROGRESS_PROGRESSIVE_END);
  EXPECT_EQ(KvInterfaceGetGlobalStatus(), 0u) << "taken into the result and cleared";
}

TEST_F(ProgressiveTest, FileDriversGetOnlyTheFinishedPicture) {
  KtDriver file = KiDriverCreate(FileEntry);
  ASSERT_NE(file, nullptr);
  // The file driver takes the place of the recording one, so sent_ must stay empty while the
  // styles run as usual.
  ASSERT_EQ(KiDriverSet(file), 0u);
  Resolution(16, 8);
  Styles(true, true);
  ASSERT_EQ(Render(), 0u);
  // The previews are still computed. The one image and the 8 rows checked next show that only the
  // final one reaches the driver.
  EXPECT_EQ(g_passes.size(), 4u);
  EXPECT_EQ(g_file.images, 1);
  EXPECT_EQ(g_file.rows, 8);
  EXPECT_TRUE(sent_.nat8.empty());
  EXPECT_EQ(KiDriverGet(), file);
  ASSERT_EQ(KiDriverSet(driver_), 0u);
}

TEST_F(ProgressiveTest, DebugImagesGoToTheDriverTheExtensionNames) {
  // The driver only has to exist, because the debug path finds it by name. The recording driver is
  // made current next, so the display and the debug files are served by different drivers.
  ASSERT_NE(KiDriverCreate(FileEntry), nullptr);
  ASSERT_EQ(KiDriverSet(driver_), 0u);
  // The process id in the name keeps test runs going on at the same time out of each other's
  // directory.
  const auto dir = std::filesystem::temp_directory_path() / ("velum_px_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "x.tif").string();
  KtData d = kv_cell_string(path.c_str());
  ASSERT_EQ(KiControlSet(KI_CONTROL_PROGRESSIVE_DEBUG_PATH, &d), 0u);
  Resolution(16, 8);
  Ratios(4, 2);
  Styles(true, true);
  ASSERT_EQ(Render(), 0u);
  // One file per preview, with the ratio put between the name and the extension. Ratios 4 and 2
  // turn x.tif into x_scale4.tif and x_scale2.tif.
  for (const char *name : {"x_scale4.tif", "x_scale2.tif"}) {
    std::ifstream in(dir / name);
    ASSERT_TRUE(in) << name;
    int lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    // 8 is the full height. The ratio-4 preview itself has only 2 rows, so the count shows that
    // the picture was enlarged before it was written.
    EXPECT_EQ(lines, 8) << "the enlarged picture, row by row: " << name;
  }
  EXPECT_EQ(sent_.nat8.size(), 8u) << "the display still shows the passes";
  std::filesystem::remove_all(dir);
  // Only an extension of letters and digits names a driver.
  for (const char *bad : {"x", "x.t/f", "x.", "x.TIF", "x.abcdefghi", "../x.t f"}) {
    // Upper case, a missing or empty extension and one of nine letters are refused too, as are a
    // slash or a space within it.
    KtData b = kv_cell_string(bad);
    EXPECT_EQ(KiControlSet(KI_CONTROL_PROGRESSIVE_DEBUG_PATH, &b), KI_STATUS_BAD_ARGUMENT) << bad;
  }
  KtData now{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_PROGRESSIVE_DEBUG_PATH, &now), 0u);
  EXPECT_EQ(std::string(now.value.str), path) << "a refused set keeps the old path";
  // A null string is not a bad path: it is accepted and clears the setting, which then reads back
  // as null.
  KtData clear = kv_cell_string(nullptr);
  ASSERT_EQ(KiControlSet(KI_CONTROL_PROGRESSIVE_DEBUG_PATH, &clear), 0u);
  ASSERT_EQ(KiControlGet(KI_CONTROL_PROGRESSIVE_DEBUG_PATH, &now), 0u);
  EXPECT_EQ(now.value.str, nullptr);
}

// Takes its reference pictures before calling Farm, then repeats the render for each number of
// workers and stripe height.
TEST_F(ProgressiveTest, WorkersAndStripesGiveTheSamePictures) {
  Resolution(40, 24);
  Sphere();
  Styles(true, true);
  ASSERT_EQ(Render(), 0u);
  const Picture final_alone = sent_.nat8;
  // Run 3 is the final, so this is the ratio-2 preview, the finest one.
  const Picture preview_alone = g_passes.at(3).shown_before;
  for (KtInt32 workers : {1, 4, 8})
    for (KtNat32 stripe : {1u, 5u}) {
      SCOPED_TRACE(testing::Message() << workers << " workers, stripes of " << stripe);
      // Stripes of 5 do not divide the 24 rows of the picture or the 12 of that preview, so the
      // last stripe is a short one: 4 rows and 2 rows.
      Farm(workers, stripe);
      Clear();
      g_passes.clear();
      ASSERT_EQ(Render(), 0u);
      EXPECT_EQ(g_passes.at(3).shown_before, preview_alone);
      EXPECT_EQ(sent_.nat8, final_alone);
    }
}

TEST_F(ProgressiveTest, EntryAndControls) {
  KtData a{};
  KiEntryProgressive(KI_QUERY_ID, &a);
  // 170 is 0xAA, the upper part of every control id in the tables below.
  EXPECT_EQ(a.value.n32, 170u);
  KiEntryProgressive(KI_QUERY_NAME, &a);
  EXPECT_STREQ(a.value.str, "kiprgren");
  KiEntryProgressive(KI_QUERY_BUILD_TIME, &a);
  EXPECT_EQ(a.value.n32, 0x50AB82F9u);
  KiEntryProgressive(KI_QUERY_VERSION, &a);
  EXPECT_EQ(a.value.n32, 0x8039303u);
  EXPECT_STREQ(KiProgressGetProcessString(KI_MODULE_PROGRESSIVE, 1), "Progressive");
  EXPECT_EQ(KiExecute(0xAA0003u), KI_STATUS_BAD_ARGUMENT);
  // The callback comes back as a bare pointer and has to be cast to its real signature before the
  // call. No render is running, so it answers false.
  auto is_rendering = reinterpret_cast<KtBoolean (*)()>(KiCallBackGet(KI_CALL_BACK_PROGRESSIVE_IS_RENDERING));
  ASSERT_NE(is_rendering, nullptr);
  EXPECT_EQ(is_rendering(), KI_FALSE);
  EXPECT_EQ(KiCallBackGet(0xAA0401u), nullptr);
  // Checked before any style has been set in this test, as a render with neither a preview nor a
  // final style is refused.
  EXPECT_EQ(Render(), KI_STATUS_BAD_ARGUMENT) << "no style set";

  // Initial values are compared as 32-bit words whatever the type, so booleans and enums are
  // listed by their number. A changed default has to be changed here as well.
  struct Row {
    KtNat32 id, type, initial;
  } rows[] = {
      {0xAA0001u, KI_TYPE_NAT32, 8}, {0xAA0002u, KI_TYPE_NAT32, 2},     {0xAA0005u, KI_TYPE_NAT32, 0},
      {0xAA0006u, KI_TYPE_NAT32, 0}, {0xAA0007u, KI_TYPE_NAT32, 1},     {0xAA0008u, KI_TYPE_BOOLEAN, 0},
      {0xAA0009u, KI_TYPE_BOOLEAN, 1}, {0xAA000Au, KI_TYPE_NAT32, 0},   {0xAA000Bu, KI_TYPE_BOOLEAN, 1},
      {0xAA000Cu, KI_TYPE_NAT32, 0}, {0xAA000Eu, KI_TYPE_BOOLEAN, 0},   {0xAA0010u, KI_TYPE_ENUM, 0},
      {0xAA0011u, KI_TYPE_BOOLEAN, 1}, {0xAA0065u, KI_TYPE_BOOLEAN, 0}, {0xAA0066u, KI_TYPE_BOOLEAN, 0},
      {0xAA0067u, KI_TYPE_BOOLEAN, 0}, {0xAA0068u, KI_TYPE_BOOLEAN, 1}, {0xAA006Au, KI_TYPE_ENUM, 0},
      {0xAA006Cu, KI_TYPE_NAT32, 1}, {0xAA006Du, KI_TYPE_NAT32, 1},     {0xAA006Eu, KI_TYPE_NAT32, 1},
      {0xAA0070u, KI_TYPE_BOOLEAN, 0}, {0xAA0071u, KI_TYPE_BOOLEAN, 0}, {0xAA0072u, KI_TYPE_ENUM, 1},
      {0xAA0073u, KI_TYPE_ENUM, 0},  {0xAA0074u, KI_TYPE_BOOLEAN, 0},   {0xAA0075u, KI_TYPE_BOOLEAN, 1},
      {0xAA0076u, KI_TYPE_BOOLEAN, 1}, {0xAA0077u, KI_TYPE_BOOLEAN, 1},
  };
  for (const Row &r : rows) {
    KtData d{};
    ASSERT_EQ(KiControlGet(r.id, &d), 0u) << std::hex << r.id;
    EXPECT_EQ(d.type, r.type) << std::hex << r.id;
    EXPECT_EQ(d.value.n32, r.initial) << std::hex << r.id;
  }
  // stored is what comes back after set. The first two controls are held within 0 to 1, so 1.5
  // becomes 1 and -2 becomes 0, while the others keep values such as 9 unchanged.
  struct Float {
    KtNat32 id;
    KtFloat initial, set, stored;
  } floats[] = {{0xAA000Du, 0.5f, 1.5f, 1.0f}, {0xAA000Fu, 0.5f, -2.0f, 0.0f}, {0xAA006Bu, 0.7f, 3.0f, 3.0f},
                {0xAA0069u, 0.0f, 0.25f, 0.25f}, {0xAA006Fu, 0.0f, 9.0f, 9.0f}};
  for (const Float &f : floats) {
    KtData d{};
    ASSERT_EQ(KiControlGet(f.id, &d), 0u);
    EXPECT_FLOAT_EQ(d.value.f32, f.initial) << std::hex << f.id;
    KtData v = kv_cell_float(f.set);
    ASSERT_EQ(KiControlSet(f.id, &v), 0u);
    ASSERT_EQ(KiControlGet(f.id, &d), 0u);
    EXPECT_FLOAT_EQ(d.value.f32, f.stored) << std::hex << f.id;
  }
  // Too high a quality is accepted and lowered to 10, unlike a ratio of zero, which is refused
  // below.
  KtData q = Word(KI_TYPE_NAT32, 99);
  ASSERT_EQ(KiControlSet(KI_CONTROL_PROGRESSIVE_QUALITY, &q), 0u);
  ASSERT_EQ(KiControlGet(KI_CONTROL_PROGRESSIVE_QUALITY, &q), 0u);
  EXPECT_EQ(q.value.n32, 10u);
  KtData r = Word(KI_TYPE_NAT32, 4);
  EXPECT_EQ(KiControlSet(KI_CONTROL_PROGRESSIVE_CURRENT_RATIO, &r), KI_STATUS_BAD_ARGUMENT) << "read only";
  KtData zero = Word(KI_TYPE_NAT32, 0);
  EXPECT_EQ(KiControlSet(KI_CONTROL_PROGRESSIVE_FIRST_RATIO, &zero), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiControlSet(KI_CONTROL_PROGRESSIVE_LAST_RATIO, &zero), KI_STATUS_BAD_ARGUMENT);
  ASSERT_EQ(KiControlGet(KI_CONTROL_PROGRESSIVE_FIRST_RATIO, &r), 0u);
  EXPECT_EQ(r.value.n32, 8u) << "a refused ratio leaves the old one";
  KtData d{};
  // 0xAA0012 is not in the tables above. Only the low byte of the status is compared.
  EXPECT_EQ(KiControlGet(0xAA0012u, &d) & 0xFFu, 18u);
}

}  // namespace
