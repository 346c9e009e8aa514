// The photometry module: its entry and call-backs, conversions against
// the working space's Y, black bodies against Planck's law integrated with
// NumPy (scripts/blackbody_tables.py), the replaced calls, and the tone
// map's scale measured through a stand-in screen-buffer module.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "support/engine_fixture.h"
#include "support/diagnostics_support.h"
#include "support/fake_module_entry.h"
#include "ki/colour.h"
#include "ki/ids.h"
#include "ki/photo.h"
#include "ki/screen_buffer.h"
#include "ki/screen_buffer_ids.h"

namespace {

// One reference row: a temperature with the chromaticity Planck's law gives it. in_gamut is
// non-zero where the working space can show that colour; the colour handle's chromaticity is
// compared for those rows alone.
struct BlackBody {
  double kelvin, x, y;
  int in_gamut;
};
const BlackBody kPlanck[] = {
#include "blackbody_reference.inc"
};

// A screen-buffer module of one float colour plane, reached by the same
// call-backs as the real one: width, height and pixels.
struct FakeBuffer {
  KtNat32 width = 0, height = 0;
  std::vector<float> rgb;
  // Counted before the range check in FakeGetPixel, so a request outside the buffer raises it too.
  size_t reads = 0;  // pixels asked for
};

// The calls have the real ones' types: the module calls them through those.
KtStatus FakeGetControl(KtScreenBuffer buffer, KiScreenBufferControl control, KtData *cell) noexcept {
  // The handle is the address of a test's own FakeBuffer, passed straight to KiToneMapInitialise,
  // so nothing here is looked up or owned.
  auto *b = reinterpret_cast<FakeBuffer *>(buffer);
  cell->type = KI_TYPE_NAT32;
  if (control == KI_CONTROL_SCREEN_BUFFER_WIDTH) cell->value.n32 = b->width;
  else if (control == KI_CONTROL_SCREEN_BUFFER_HEIGHT) cell->value.n32 = b->height;
  else return KI_STATUS_BAD_ARGUMENT;
  return KI_STATUS_OK;
}

KtStatus FakeGetPixel(KtScreenBuffer buffer, KtScreenBufferVal planes, KtNat32 x, KtNat32 y, KtData *cell) noexcept {
  auto *b = reinterpret_cast<FakeBuffer *>(buffer);
  // Counting first lets the window test tell pixels never asked for from pixels asked for and
  // refused.
  ++b->reads;
  if (planes != 1 || x >= b->width || y >= b->height) return KI_STATUS_BAD_ARGUMENT;
  cell->type = KI_TYPE_COLOUR;
  // Rows lie one after another, three floats a pixel: in a buffer 4 wide, pixel (2, 1) starts at
  // (1 * 4 + 2) * 3 = 18.
  for (int i = 0; i < 3; ++i) cell->value.f[i] = b->rgb[(size_t(y) * b->width + x) * 3 + i];
  return KI_STATUS_OK;
}

KtStatus FakeInitialise() noexcept { return KI_STATUS_OK; }

// Hands out the two calls above by identifier. Any other identifier leaves a null function in the
// cell and returns a bad-argument status, so a module that came to need a further call would find
// it absent here.
KtStatus FakeCallBack(KtNat32 mode, KtNat32 id, KtData *cell) noexcept {
  if (mode != KI_CALL_BACK_GET) return KI_STATUS_BAD_ARGUMENT;
  cell->type = KI_TYPE_FUNC;
  cell->value.func = id == KI_CALL_BACK_SCREEN_BUFFER_GET_CONTROL ? reinterpret_cast<KtFunc>(&FakeGetControl)
                     : id == KI_CALL_BACK_SCREEN_BUFFER_GET_PIXEL ? reinterpret_cast<KtFunc>(&FakeGetPixel)
                                                                  : nullptr;
  return cell->value.func ? KI_STATUS_OK : KI_STATUS_BAD_ARGUMENT;
}

// Carries the screen-buffer module's own identifier, which is how the photometry module comes to
// reach the fake calls instead of real ones.
const KtModuleDescriptor kFakeScreenBuffers{
    .id = KI_MODULE_SCREEN_BUFFER, .name = "kiscrbuf", .initialise = &FakeInitialise, .call_back = &FakeCallBack};
constexpr KtModuleEntry FakeScreenBuffers = velum_test::FakeModuleEntry<kFakeScreenBuffers>;

class PhotoTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(KiInstallModule(KiEntryPhotometry), 0u);
    ASSERT_EQ(KiInstallModule(FakeScreenBuffers), 0u);
  }
  // Y of RGB (1, 1, 1) in the working space. The expected values are scaled by it, so the tests do
  // not assume that white has Y = 1.
  static double WhiteY() {
    const KtFloat white[3] = {1, 1, 1};
    KtFloat xyz[3];
    KiColourRGBFloatToXYZ(white, xyz);
    return xyz[1];
  }
};

// Y of one primary at full strength, i being 0, 1 or 2 for red, green or blue. LuminanceOf builds
// its row from the three.
double PrimaryY(int i) {
  KtFloat rgb[3] = {0, 0, 0}, xyz[3];
  rgb[i] = 1;
  KiColourRGBFloatToXYZ(rgb, xyz);
  return xyz[1];
}

// Projects a colour to x = X / (X + Y + Z) and y = Y / (X + Y + Z), which drops its brightness.
// The colour must not be black, or the sum divided by is zero.
void Chromaticity(const KtFloat rgb[3], double *x, double *y) {
  KtFloat xyz[3];
  KiColourRGBFloatToXYZ(rgb, xyz);
  const double s = double(xyz[0]) + xyz[1] + xyz[2];
  *x = xyz[0] / s;
  *y = xyz[1] / s;
}

TEST_F(PhotoTest, EntryAndCallBacksFollowTheirTables) {
  KtData a{};
  KiEntryPhotometry(KI_QUERY_ID, &a);
  // 66 is 0x42, the upper half of the control and call-back identifiers used below (0x420001,
  // 0x420400).
  EXPECT_EQ(a.value.n32, 66u);
  KiEntryPhotometry(KI_QUERY_NAME, &a);
  EXPECT_STREQ(a.value.str, "kiphoto");
  KiEntryPhotometry(KI_QUERY_VERSION, &a);
  EXPECT_EQ(a.value.n32, 0x8038301u);
  KiEntryPhotometry(KI_QUERY_EXECUTE, &a);
  EXPECT_EQ(reinterpret_cast<KtExecuteFunc>(a.value.func)(0), 0x100u);
  KiEntryPhotometry(KI_QUERY_CONTROL_GET, &a);
  KtData cell{};
  EXPECT_EQ(reinterpret_cast<KtControlFunc>(a.value.func)(0x420001u, &cell), 0x102u);

  using F = KtFunc;
  // The position in this list is the call-back's offset from 0x420400, so reordering the entries
  // would change which function a caller gets for an identifier.
  const F order[] = {
      F(&KiToneMapApply), F(&KiToneMapInitialise), F(&KiToneMapSetArg), F(&KiToneMapGetArg),
      F(&KiToneMapCopy), F(&KiToneMapDestroy), F(&KiToneMapCreate), F(&KiPhotoSetGonioDirection),
      F(&KiPhotoSetGonioEquator), F(&KiPhotoSetGonioTemperature), F(&KiPhotoGetGonioEquator),
      F(&KiPhotoGetGonioDirection), F(&KiPhotoGetGonioTemperature), F(&KiPhotoConvertToPhoto),
      F(&KiPhotoConvertToRadio), F(&KiPhotoFreeColourHandle), F(&KiPhotoColourHandle),
      F(&KiPhotoGetGonioRadIntensity), F(&KiPhotoGetGonioIntensity)};
  for (KtNat32 i = 0; i < std::size(order); ++i)
    EXPECT_EQ(reinterpret_cast<F>(KiCallBackGet(0x420400u + i)), order[i]) << i;
  // Nineteen entries fill 0x420400 to 0x420412; the identifiers just past either end, 0x420413 and
  // 0x4203FF, must answer null.
  EXPECT_EQ(KiCallBackGet(0x420400u + KtNat32(std::size(order))), nullptr);
  EXPECT_EQ(KiCallBackGet(0x4203FFu), nullptr);
  KiEntryPhotometry(KI_QUERY_CALL_BACK, &a);
  cell = KtData{KI_TYPE_FUNC, 0, {}};
  // The table can be read but not written: a set is refused even for an identifier that exists.
  EXPECT_EQ(reinterpret_cast<KtCallBackFunc>(a.value.func)(KI_CALL_BACK_SET, 0x420400u, &cell), 0x20000012u);
}

TEST_F(PhotoTest, PhotometricValuesAre179TimesY) {
  const KtFloat white[3] = {1, 1, 1};
  EXPECT_NEAR(KiPhotoConvertToPhoto(white), 179.0 * WhiteY(), 1e-4);
  // A fixed seed gives the same colours on each run, so a failing index can be looked at again.
  std::mt19937 random(66);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f), value(0.01f, 5000.0f);
  for (int i = 0; i < 1000; ++i) {
    // The 0.01 added to blue keeps the colour from being black, which has no luminance to scale
    // and would come back as black whatever the value.
    const KtFloat c[3] = {unit(random), unit(random), unit(random) + 0.01f};
    const KtFloat v = value(random);
    KtFloat out[3];
    ASSERT_EQ(KiPhotoConvertToRadio(v, c, out), 0u);
    // The round trip is held to a relative error, since v runs from 0.01 to 5000: 2e-6 of 5000
    // allows 0.01.
    EXPECT_NEAR(KiPhotoConvertToPhoto(out), v, v * 2e-6) << i;
    // Cross-multiplied form of out[0] / out[2] = c[0] / c[2], which needs no division.
    EXPECT_NEAR(out[0] * c[2], out[2] * c[0], 1e-5 * out[2] * (1 + c[0]));  // the hue is kept
  }
}

TEST_F(PhotoTest, ConversionEdgeCases) {
  struct Case {
    KtFloat value;
    bool null_colour;
    KtFloat colour[3];
    KtStatus status;
    bool black;
  };
  const Case cases[] = {
      {0.0f, false, {1, 0.5f, 0.2f}, 0, true},     // nothing asked: black
      {-3.0f, false, {1, 1, 1}, 0, true},
      {10.0f, false, {1, -0.1f, 1}, 0x12u, true},  // a negative component
      {10.0f, false, {0, 0, 0}, 0, true},          // no luminance to scale
      {179.0f, true, {}, 0, false},                // white
  };
  for (const Case &c : cases) {
    // Filled with sevens so that a black result shows the call wrote the output, on the refused
    // colour as well as on the successes.
    KtFloat out[3] = {7, 7, 7};
    EXPECT_EQ(KiPhotoConvertToRadio(c.value, c.null_colour ? nullptr : c.colour, out), c.status) << c.value;
    EXPECT_EQ(out[0] == 0 && out[1] == 0 && out[2] == 0, c.black) << c.value;
  }
  KtFloat out[3];
  // A null colour stands for white. Unit white measures 179 * WhiteY(), so asking for 179 scales
  // it by 1 / WhiteY(), equally in each component.
  KiPhotoConvertToRadio(179.0f, nullptr, out);
  EXPECT_NEAR(out[0], 1.0 / WhiteY(), 1e-5);
  EXPECT_FLOAT_EQ(out[0], out[2]);
}

TEST_F(PhotoTest, BlackBodiesFollowPlancksLaw) {
  for (const BlackBody &b : kPlanck) {
    KtFloat xyz[3];
    // The XYZ conversion is checked for every row, in or out of gamut, and to 1e-5; the handle's
    // RGB gets the looser 1e-3 further down.
    KiColourTemperatureToXYZ(b.kelvin, xyz);
    const double s = double(xyz[0]) + xyz[1] + xyz[2];
    EXPECT_NEAR(xyz[0] / s, b.x, 1e-5) << b.kelvin;
    EXPECT_NEAR(xyz[1] / s, b.y, 1e-5) << b.kelvin;
    if (!b.in_gamut) continue;  // the clamp moves colours outside the gamut
    KtPhotoColourHandle h = KiPhotoColourHandle(KtFloat(b.kelvin), nullptr);
    ASSERT_NE(h, nullptr);
    double x, y;
    Chromaticity(h, &x, &y);
    EXPECT_NEAR(x, b.x, 1e-3) << b.kelvin;
    EXPECT_NEAR(y, b.y, 1e-3) << b.kelvin;
    // The handle holds a colour and not an intensity: no component may pass 1.
    EXPECT_LE(std::max({h[0], h[1], h[2]}), 1.0f);
    EXPECT_EQ(KiPhotoFreeColourHandle(h), 0u);
  }
}

TEST_F(PhotoTest, ColourHandleEdgeCases) {
  velum_test::DiagnosticLog::Install();
  // At 400 K the handle is plain white rather than a deep red, and at 300 K with a filter it is
  // the filter itself. Neither case reports anything.
  KtPhotoColourHandle cold = KiPhotoColourHandle(400.0f, nullptr);
  ASSERT_NE(cold, nullptr);
  EXPECT_EQ(cold[0], 1.0f);
  EXPECT_EQ(cold[1], 1.0f);
  EXPECT_EQ(cold[2], 1.0f);
  const KtFloat filter[3] = {0.5f, 1.0f, 0.25f};
  KtPhotoColourHandle filtered = KiPhotoColourHandle(300.0f, filter);
  ASSERT_NE(filtered, nullptr);
  EXPECT_EQ(filtered[0], 0.5f);
  EXPECT_EQ(filtered[2], 0.25f);
  EXPECT_TRUE(velum_test::DiagnosticLog::Entries().empty());

  // Temperatures above 50000 K are held to that limit, so both handles must match exactly.
  KtPhotoColourHandle hot = KiPhotoColourHandle(60000.0f, nullptr);
  KtPhotoColourHandle limit = KiPhotoColourHandle(50000.0f, nullptr);
  ASSERT_NE(hot, nullptr);
  ASSERT_NE(limit, nullptr);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(hot[i], limit[i]);
  {
    // The lock ends with this block, before the library is called again below: a call that reports
    // while this thread still held the mutex could not take it.
    std::lock_guard<std::mutex> lock(velum_test::DiagnosticLog::Lock());
    const auto &log = velum_test::DiagnosticLog::Entries();
    // One message for two calls: 60000 K is reported, while 50000 K itself is within the limit and
    // stays silent.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].number, 633);
    EXPECT_EQ(log[0].module, 66u);
    EXPECT_EQ(log[0].status, 0x20000000u);
    ASSERT_EQ(log[0].cells.size(), 2u);
    // The message carries the temperature asked for, then the limit used in its place.
    EXPECT_EQ(log[0].cells[0].value.f64, 60000.0);
    EXPECT_EQ(log[0].cells[1].value.f64, 50000.0);
  }
  // A filter component above 1 is refused with a null handle, even at an ordinary temperature.
  const KtFloat too_bright[3] = {1.5f, 1, 1};
  EXPECT_EQ(KiPhotoColourHandle(5000.0f, too_bright), nullptr);
  EXPECT_EQ(KiPhotoFreeColourHandle(nullptr), 0x40000012u);
  // hot and limit hold equal colours but are separate handles, so each is freed once.
  for (KtPhotoColourHandle h : {cold, filtered, hot, limit}) EXPECT_EQ(KiPhotoFreeColourHandle(h), 0u);
  velum_test::DiagnosticLog::Clear();
}

TEST_F(PhotoTest, ReplacedCallsNameTheirReplacements) {
  velum_test::DiagnosticLog::Install();
  KtFloat v[3] = {1, 2, 3};
  EXPECT_EQ(KiPhotoSetGonioEquator(nullptr, v), 0x102u);
  EXPECT_EQ(KiPhotoGetGonioDirection(nullptr, v), 0x102u);
  // v starts as 1, 2, 3 with the sum 6, so a sum of zero shows that the replaced getter overwrites
  // the caller's vector instead of leaving it stale.
  EXPECT_EQ(v[0] + v[1] + v[2], 0.0f);
  EXPECT_EQ(KiPhotoGetGonioIntensity(nullptr, v), 0.0f);
  std::lock_guard<std::mutex> lock(velum_test::DiagnosticLog::Lock());
  const auto &log = velum_test::DiagnosticLog::Entries();
  ASSERT_EQ(log.size(), 3u);
  const char *expected[][2] = {{"KiPhotoSetGonioEquator", "KiGonioSetArg"},
                               {"KiPhotoGetGonioDirection", "KiGonioGetArg"},
                               {"KiPhotoGetGonioIntensity", "KiGonioRadiantIntensity"}};
  // Messages come in call order, each naming the old call first and its replacement second.
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(log[i].number, 945);
    EXPECT_EQ(log[i].status, 0x100u);
    EXPECT_EQ(log[i].Text(0), expected[i][0]);
    EXPECT_EQ(log[i].Text(1), expected[i][1]);
  }
}

// The contrast-based scale, written out independently: Ld the display's
// maximum, La the adaptation luminance, W white's photometric value.
double ContrastScale(double ld, double la, double w) {
  // With ld = 100, la = 10^0.84 (about 6.92) and w = 179: (1.219 + 4.782) / (1.219 + 2.168) is
  // about 1.772, its 2.5th power about 4.18, and the scale 1.79 * 4.18 / (2 pi), about 1.19. A
  // brighter adaptation level lowers the scale.
  const double ratio = (1.219 + std::pow(ld / 2, 0.4)) / (1.219 + std::pow(la, 0.4));
  return w / ld * std::pow(ratio, 2.5) / (2 * M_PI);
}

// The working space's luminance row: Y of each primary.
double LuminanceOf(const float *p) {
  // Worked out on the first call and kept for the rest of the run, so it holds only while the
  // working space stays the same.
  static const double row[3] = {PrimaryY(0), PrimaryY(1), PrimaryY(2)};
  return row[0] * p[0] + row[1] * p[1] + row[2] * p[2];
}

// The adaptation luminance of columns x0 to x1 - 1 and rows y0 to y1 - 1: a geometric mean, taken
// as the mean of base-10 logarithms, then raised by 0.84 in the exponent. If each pixel measured
// 10, the result would be 10^1.84, about 69.2.
double AdaptationOf(const FakeBuffer &b, KtNat32 x0, KtNat32 x1, KtNat32 y0, KtNat32 y1) {
  double sum = 0;
  int n = 0;
  for (KtNat32 y = y0; y < y1; ++y)
    for (KtNat32 x = x0; x < x1; ++x) {
      const float *p = &b.rgb[(size_t(y) * b.width + x) * 3];
      const double l = 179.0 * LuminanceOf(p) / (2 * M_PI);
      // Near-black pixels are left out of both the sum and the count; log10 of zero is minus
      // infinity and would swamp the mean.
      if (l > 1e-5) sum += std::log10(l), ++n;
    }
  // With no pixel counted the mean is taken as 0, which gives 10^0.84 and avoids dividing by zero.
  return std::pow(10.0, (n ? sum / n : 0) + 0.84);
}

TEST_F(PhotoTest, ToneMapScaleFollowsTheContrastFormula) {
  std::mt19937 random(7);
  // Log-normal values are positive and spread over several powers of ten, so a plain mean in place
  // of the logarithmic one would miss the expected scale.
  std::lognormal_distribution<float> bright(0.0f, 2.0f);
  FakeBuffer b;
  b.width = 23, b.height = 17;
  for (size_t i = 0; i < size_t(b.width) * b.height * 3; ++i) b.rgb.push_back(bright(random));
  const double w = 179.0 * WhiteY();
  KtToneMap *map = KiToneMapCreate("contrast");
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->max_display_luminance, 100.0f);

  // Empty window: the whole buffer but its last column and row.
  ASSERT_EQ(KiToneMapInitialise(map, &b), 0u);
  EXPECT_NEAR(map->scale, ContrastScale(100, AdaptationOf(b, 0, 22, 0, 16), w), 1e-4 * map->scale);

  // The order is first column, end column, first row, end row, with both ends excluded: 8 columns
  // by 7 rows, 56 pixels.
  KtNat32 window[4] = {3, 11, 2, 9};
  KtData cell{KI_TYPE_NAT32_PTR, 0, {}};
  cell.value.ptr = window;
  ASSERT_EQ(KiToneMapSetArg(map, "subimage", &cell), 0u);
  cell = KtData{KI_TYPE_FLOAT, 0, {}};
  cell.value.f32 = 250.0f;
  ASSERT_EQ(KiToneMapSetArg(map, "max display luminance", &cell), 0u);
  ASSERT_EQ(KiToneMapInitialise(map, &b), 0u);
  EXPECT_NEAR(map->scale, ContrastScale(250, AdaptationOf(b, 3, 11, 2, 9), w), 1e-4 * map->scale);

  const KtFloat c[3] = {0.5f, 1, 2};
  KtFloat out[3];
  ASSERT_EQ(KiToneMapApply(map, c, out), 0u);
  // Applying the map multiplies by the scale. Doubling a float is exact, so the comparison needs
  // no tolerance.
  EXPECT_EQ(out[2], 2 * map->scale);
  KtToneMap *copy = KiToneMapCopy(map);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->scale, map->scale);
  EXPECT_EQ(copy->subimage[3], 9u);

  // A dark buffer: nothing counts and the level is 10^0.84.
  std::fill(b.rgb.begin(), b.rgb.end(), 0.0f);
  // The copy is measured without setting anything on it again; the 250 expected next shows that it
  // took the display luminance along with the window.
  ASSERT_EQ(KiToneMapInitialise(copy, &b), 0u);
  EXPECT_NEAR(copy->scale, ContrastScale(250, std::pow(10.0, 0.84), w), 1e-4 * copy->scale);
  EXPECT_EQ(KiToneMapDestroy(copy), 0u);
  EXPECT_EQ(KiToneMapDestroy(map), 0u);
}

TEST_F(PhotoTest, ToneMapArgumentsAreCheckedByType) {
  EXPECT_EQ(KiToneMapCreate("linear"), nullptr);
  // The name must match exactly: one trailing space is enough to be refused.
  EXPECT_EQ(KiToneMapCreate("contrast "), nullptr);
  EXPECT_EQ(KiToneMapDestroy(nullptr), 0x12u);
  EXPECT_EQ(KiToneMapCopy(nullptr), nullptr);
  KtToneMap *map = KiToneMapCreate("contrast");
  ASSERT_NE(map, nullptr);
  KtData cell{};
  struct Case {
    const char *name;
    KtNat32 type;
  };
  // A cell of the wrong type is refused before it is read: a bytecode
  // caller's integer must not be taken for an address.
  for (const Case &c : {Case{"subimage", KI_TYPE_NAT32}, Case{"subimage", KI_TYPE_GENERIC_PTR},
                        Case{"prim list", KI_TYPE_NAT32}, Case{"max display luminance", KI_TYPE_DOUBLE},
                        Case{"gamma", KI_TYPE_FLOAT}}) {
    cell = KtData{c.type, 0, {}};
    cell.value.n32 = 0x1000;
    EXPECT_EQ(KiToneMapSetArg(map, c.name, &cell), 0x12u) << c.name << " " << c.type;
  }
  EXPECT_EQ(KiToneMapSetArg(map, "subimage", nullptr), 0x12u);
  EXPECT_EQ(KiToneMapSetArg(nullptr, "subimage", &cell), 0x12u);
  // Its address is all that is used: the map hands the same pointer back, so an int can stand in
  // for a real list.
  int list = 0;
  cell = KtData{KI_TYPE_GENERIC_PTR, 0, {}};
  cell.value.ptr = &list;
  EXPECT_EQ(KiToneMapSetArg(map, "prim list", &cell), 0u);
  for (const Case &c : {Case{"subimage", KI_TYPE_NAT32_PTR}, Case{"prim list", KI_TYPE_GENERIC_PTR},
                        Case{"max display luminance", KI_TYPE_FLOAT}}) {
    KtData out{};
    ASSERT_EQ(KiToneMapGetArg(map, c.name, &out), 0u);
    EXPECT_EQ(out.type, c.type) << c.name;
  }
  KtData out{};
  KiToneMapGetArg(map, "prim list", &out);
  EXPECT_EQ(out.value.ptr, &list);
  KiToneMapGetArg(map, "subimage", &out);
  // The getter returns the address of the map's own array, not a copy, so the pointer must not be
  // used after the map is destroyed.
  EXPECT_EQ(out.value.ptr, map->subimage);
  // The scale is a field of the record but not a named argument; it is read directly, and
  // KiToneMapInitialise sets it.
  EXPECT_EQ(KiToneMapGetArg(map, "scale", &out), 0x12u);
  EXPECT_EQ(KiToneMapApply(nullptr, nullptr, nullptr), 0x12u);
  EXPECT_EQ(KiToneMapInitialise(nullptr, nullptr), 0x12u);
  EXPECT_EQ(KiToneMapDestroy(map), 0u);
}

// A window far past the buffer is held to it: the pixels read are the
// buffer's, the scale that of the whole buffer.
TEST_F(PhotoTest, ToneMapWindowIsHeldToTheBuffer) {
  FakeBuffer b;
  b.width = 4, b.height = 3;
  for (int i = 0; i < 12; ++i) b.rgb.insert(b.rgb.end(), {0.1f * (i + 1), 0.05f * (i + 1), 0.2f});
  KtToneMap *map = KiToneMapCreate("contrast");
  ASSERT_NE(map, nullptr);
  struct Case {
    KtNat32 window[4];
    size_t reads;
    KtNat32 x0, x1, y0, y1;  // what is measured
  };
  // The window is cut to 4 x 3 pixels. The first case reads all 12, the second columns 2 and 3 of
  // row 1, and the third starts at column 5, past the edge, so it reads nothing and falls back to
  // the level of a dark buffer.
  for (const Case &c : {Case{{0, 100000, 0, 100000}, 12, 0, 4, 0, 3}, Case{{2, 100000, 1, 2}, 2, 2, 4, 1, 2},
                        Case{{5, 100000, 0, 100000}, 0, 0, 0, 0, 0}}) {
    KtData cell{KI_TYPE_NAT32_PTR, 0, {}};
    cell.value.ptr = const_cast<KtNat32 *>(c.window);
    ASSERT_EQ(KiToneMapSetArg(map, "subimage", &cell), 0u);
    velum_test::DiagnosticRecorder log;
    // The count runs on over the buffer's whole life, so it is cleared before each case.
    b.reads = 0;
    ASSERT_EQ(KiToneMapInitialise(map, &b), 0u);
    EXPECT_EQ(b.reads, c.reads);
    EXPECT_TRUE(log.Seen().empty());
    EXPECT_NEAR(map->scale, ContrastScale(100, AdaptationOf(b, c.x0, c.x1, c.y0, c.y1), 179.0 * WhiteY()),
                1e-4 * map->scale)
        << c.window[0];
  }
  EXPECT_EQ(KiToneMapDestroy(map), 0u);
}

// A display luminance the scale cannot divide by is refused with a word,
// set or written into the record, and nothing changes.
TEST_F(PhotoTest, ToneMapRefusesALuminanceNotPositiveAndFinite) {
  FakeBuffer b;
  b.width = 3, b.height = 3;
  b.rgb.assign(27, 0.5f);
  KtToneMap *map = KiToneMapCreate("contrast");
  ASSERT_NE(map, nullptr);
  ASSERT_EQ(KiToneMapInitialise(map, &b), 0u);
  // The scale of a good initialisation is kept here, so that the refused calls can be shown to
  // leave it alone.
  const KtFloat scale = map->scale;
  ASSERT_TRUE(std::isfinite(scale) && scale > 0);
  // NaN needs its own place in the list: every ordered comparison with it is false, so a check for
  // ld <= 0 alone would let it through.
  for (KtFloat ld : {0.0f, -0.0f, -1.0f, std::numeric_limits<KtFloat>::quiet_NaN(),
                     std::numeric_limits<KtFloat>::infinity(), -std::numeric_limits<KtFloat>::infinity()}) {
    velum_test::DiagnosticRecorder log;
    KtData cell{KI_TYPE_FLOAT, 0, {}};
    cell.value.f32 = ld;
    EXPECT_EQ(KiToneMapSetArg(map, "max display luminance", &cell), KI_STATUS_PHOTO_BAD_ARGUMENT) << ld;
    EXPECT_EQ(map->max_display_luminance, 100.0f);
    // A copy on the stack, written to directly, gets round the check in KiToneMapSetArg, so
    // KiToneMapInitialise has to make its own. It did not come from KiToneMapCreate and is not
    // passed to KiToneMapDestroy.
    KtToneMap direct = *map;
    direct.max_display_luminance = ld;
    EXPECT_EQ(KiToneMapInitialise(&direct, &b), KI_STATUS_PHOTO_BAD_ARGUMENT) << ld;
    EXPECT_EQ(direct.scale, scale);
    const auto refused = log.With(KI_PHOTO_MSG_BAD_LUMINANCE);
    // Two messages for each value: one from setting the argument, one from initialising the
    // altered record.
    ASSERT_EQ(refused.size(), 2u) << ld;
    EXPECT_EQ(refused[0].module, KI_MODULE_PHOTO);
    // NaN is not equal to itself, so it is compared through isnan.
    EXPECT_TRUE(std::isnan(ld) ? std::isnan(refused[0].cells[0].value.f64) : refused[0].cells[0].value.f64 == ld);
  }
  EXPECT_EQ(KiToneMapDestroy(map), 0u);
}

}  // namespace
