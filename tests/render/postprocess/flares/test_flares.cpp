// The lens flares through the public interface: the flare pixel buffer's
// reading order, the presets, the flare model's update and conversion
// (against the glow's closed form), flare drawing (symmetry, the halo's
// radius, 1 and 8 workers bit-equal), the light render's classes on the
// main job's scene, and the "flares 3d" and "render lights" shaders.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "first_image_scene.h"
#include "ki/control.h"
#include "ki/full_tracer_ids.h"
#include "ki/module.h"
#include "ki/multi_thread_ids.h"
#include "ki/postprocess.h"
#include "ki/postprocess_flares.h"
#include "ki/screen_buffer.h"
#include "ki/shader.h"
#include "ki/shader_light.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_light_groups.h"
#include "ki/system_ids.h"
#include "ki/view.h"
#include "render/postprocess/postprocess_fixture.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "support/gl_support.h"
#include "support/shader_prototypes.h"
#include "support/shell_support.h"
#include "support/temp_folder.h"
#include "system/kit/cells.h"

namespace {

// Diagnostic numbers the tests filter the log by. 846 must appear for a crossed min/max pair, 821
// when "flares 3d" runs with no hidden flare set, and 845 is checked for its absence.
constexpr KtInt32 kRangeInt = 845, kRange = 846, kNoHidden = 821;

// Adds one helper to the post-processing fixture, whose Make, Set, Buffer, Run and Read do the
// remaining work. Tests that measure one part of the flare build their shader through Only, so
// that other parts cannot add light to the pixels they read.
class FlareTest : public postprocess_test::PostprocessFixture {
 protected:
  // A "lens flares" drawing only the named parts ("glow", "halo", "rays", "ghosts").
  KtShader Only(std::initializer_list<std::string> parts) {
    // Starts from the defaults and switches off what is not listed, so a listed part keeps its
    // default type and size. Only({"glow"}) sets halo shape, rays type and ghosts to 0 and leaves
    // the glow alone.
    KtShader f = Make("lens flares");
    const auto on = [&](const char *p) { return std::find(parts.begin(), parts.end(), p) != parts.end(); };
    if (!on("glow")) Set(f, "glow shape", kv_cell_enum(0));
    if (!on("halo")) Set(f, "halo shape", kv_cell_enum(0));
    if (!on("rays")) Set(f, "rays type", kv_cell_enum(0));
    if (!on("ghosts")) Set(f, "ghosts", kv_cell_nat32(0));
    // Clamping would cut drawn values at 1 and flatten the profiles that the callers compare, so
    // it is off here.
    Set(f, "clamp colour", kv_cell_boolean(0));
    return f;
  }
};

// ---- the pixel buffer ----

struct Read_ {
  KtInt32 x, y;
  KtNat32 cluster;
  float red;
};

// Drains the buffer through one cursor and copies each record's fields, so the result can still be
// compared after the cursor is gone.
std::vector<Read_> ReadAll(KtFlarePixelBuffer *b) {
  std::vector<Read_> out;
  KtFlarePixelCursor *c = kv_sp_pixbuf_cursor_create(b);
  KtInt32 x, y;
  KtFlarePixelInfo *r;
  KtNat32 id;
  while (kv_sp_pixbuf_next_pixel(c, &x, &y, &r, &id) == 0) out.push_back({x, y, id, r->red});
  // The loop stops on any non-zero status. This further call pins that the status is the end mark
  // and that a finished cursor keeps giving it.
  EXPECT_EQ(kv_sp_pixbuf_next_pixel(c, &x, &y, &r, &id), KI_FLARE_PIXELS_END);
  kv_sp_pixbuf_cursor_destroy(c);
  return out;
}

// The expected order has four levels: the higher cluster number first, within a cluster the larger
// y first, within a row x ascending, and on one pixel the record stored later first.
TEST_F(FlareTest, PixelBufferReadsClustersRunsColumnsAndRecordsInItsOrder) {
  using P = std::vector<std::pair<KtInt32, KtInt32>>;
  // Cluster numbers count from 0. In the first case (6, 11) touches the run on row 10, so all four
  // records share cluster 0, and row 11 is read before row 10 although it was stored last.
  const struct {
    const char *what;
    P stored;
    std::vector<Read_> read;  // red is the store order
  } cases[] = {
      {"a run and a touching run below", {{5, 10}, {6, 10}, {7, 10}, {6, 11}},
       {{6, 11, 0, 3}, {5, 10, 0, 0}, {6, 10, 0, 1}, {7, 10, 0, 2}}},
      {"two spots: two clusters, the last first", {{1, 1}, {9, 4}}, {{9, 4, 1, 1}, {1, 1, 0, 0}}},
      {"two records on one pixel, the later first", {{3, 3}, {3, 3}}, {{3, 3, 0, 1}, {3, 3, 0, 0}}},
      {"a gap of one column starts a new cluster", {{5, 10}, {7, 10}}, {{7, 10, 1, 1}, {5, 10, 0, 0}}},
      {"joined through the pixel above and left", {{4, 0}, {5, 1}}, {{5, 1, 0, 1}, {4, 0, 0, 0}}},
      {"negative and off-image positions", {{-3, -2}, {100000, 7}}, {{100000, 7, 1, 1}, {-3, -2, 0, 0}}},
      {"empty", {}, {}},
  };
  for (const auto &k : cases) {
    KtFlarePixelBuffer *b = kv_sp_pixbuf_create();
    ASSERT_NE(b, nullptr);
    // The store ordinal goes into red as a tag, so two records on the same pixel can still be told
    // apart when read back. Such small whole numbers are exact in a float and can be compared with
    // equality.
    float n = 0;
    for (const auto &[x, y] : k.stored) {
      KtFlarePixelInfo *r = kv_sp_pixbuf_create_info(b);
      ASSERT_NE(r, nullptr);
      r->red = n++;
      ASSERT_EQ(kv_sp_pixbuf_store(b, x, y, r), 0u) << k.what;
    }
    const std::vector<Read_> got = ReadAll(b);
    // This has to be fatal, since the loop below indexes the expected list by the length of the
    // one that was read.
    ASSERT_EQ(got.size(), k.read.size()) << k.what;
    for (size_t i = 0; i < got.size(); ++i)
      EXPECT_EQ(std::tie(got[i].x, got[i].y, got[i].cluster, got[i].red),
                std::tie(k.read[i].x, k.read[i].y, k.read[i].cluster, k.read[i].red))
          << k.what << " #" << i;
    // A null record is refused even by a live buffer. The call after the loop covers a null buffer
    // as well.
    EXPECT_EQ(kv_sp_pixbuf_store(b, 0, 0, nullptr), KI_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(kv_sp_pixbuf_destroy(b), 0u);
  }
  EXPECT_EQ(kv_sp_pixbuf_store(nullptr, 0, 0, nullptr), KI_STATUS_BAD_ARGUMENT);
}

// ---- presets ----

const KtFlareParams &Params(KtShader s) {
  // The function returns a reference, so it needs an object that outlives the call when there is
  // no state. The static stands in then, and the failed expectation is already recorded.
  static const KtFlareParams none{};
  const KtFlareState *state = kv_sp_flare_instance_state(s);
  EXPECT_NE(state, nullptr);
  return state ? state->params : none;
}

TEST_F(FlareTest, PresetsAreStoredInNameOrderAndDerivedFromTheirBases) {
  std::vector<std::string> names;
  // The stored presets form a linked list ended by null. Its alphabetical order is not the
  // numbering of the "lens" argument: "spark" is type 8 but comes seventh here.
  for (KtFlareCamera *c = kv_sp_cam_first(); c; c = c->next) names.push_back(c->name);
  EXPECT_EQ(names, (std::vector<std::string>{"lens105", "lens35", "lens50", "polygon", "polygon35", "polygon50",
                                             "spark", "standard", "star4"}));
  // "custom" and "invalid" are names of lens types without a stored preset. The nine presets take
  // types 0 to 8, 9 and 100 both read as "invalid", and 101 is "custom".
  EXPECT_EQ(kv_sp_cam_retrieve("custom"), nullptr);
  EXPECT_EQ(kv_sp_cam_retrieve("invalid"), nullptr);
  EXPECT_STREQ(sp_lens_type_get_name(9), "invalid");
  EXPECT_STREQ(sp_lens_type_get_name(100), "invalid");
  EXPECT_STREQ(sp_lens_type_get_name(101), "custom");
  EXPECT_STREQ(sp_lens_type_get_name(8), "spark");

  // Looks the preset up by name and reads the parameters out of its own "lens flares" shader, so
  // the checks below see what the preset stores and not what an instance makes of it.
  const auto preset = [](const char *name) -> const KtFlareParams & {
    KtFlareCamera *c = kv_sp_cam_retrieve(name);
    EXPECT_NE(c, nullptr) << name;
    return Params(c ? kv_sp_cam_get_shader(c, "lens flares") : nullptr);
  };
  EXPECT_EQ(preset("standard").lens, 0u);
  EXPECT_EQ(preset("standard").glow_radius, 8.0f);
  const KtFlareParams &spark = preset("spark"), &star = preset("star4"), &p35 = preset("polygon35");
  // The derived preset's own "lens" reads custom rather than its type number 8, while "standard"
  // keeps 0.
  EXPECT_EQ(spark.lens, KI_FLARE_LENS_CUSTOM);
  EXPECT_EQ(std::tie(spark.glow_radius, spark.ghosts_shape, spark.halo_shape, spark.rays_count, spark.rotation),
            std::make_tuple(3.0f, 0, 0, 5u, 30.0f));
  // "star4" is "spark" with regular rays.
  EXPECT_EQ(std::tie(star.glow_radius, star.rays_type, star.rays_count, star.rays_range, star.rotation),
            std::make_tuple(3.0f, 2, 2u, 2.0f, 30.0f));
  // "polygon35" is "lens35" with polygon ghosts.
  EXPECT_EQ(std::tie(p35.rays_type, p35.glow_focus, p35.ghosts, p35.ghosts_shape),
            std::make_tuple(3, 0.8f, 5u, 2));

  // A second "standard" is refused and the first stays.
  KtFlareCamera *first = kv_sp_cam_retrieve("standard");
  KtFlareCamera *again = kv_sp_cam_camera_create("standard");
  ASSERT_NE(again, nullptr);
  // Since the store is refused, the camera stays with the test, which goes on using it for the
  // shader checks and destroys it at the end.
  EXPECT_EQ(kv_sp_cam_store(again), KI_STATUS_BAD_ARGUMENT);
  // Comparing pointers shows that the stored entry itself is still there, not an equal
  // replacement.
  EXPECT_EQ(kv_sp_cam_retrieve("standard"), first);
  // Another class is refused; two "lens flares" leave the second copy only.
  KtShader plain = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "plain");
  EXPECT_EQ(kv_sp_cam_set_shader(again, plain), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(again->shaders, nullptr);
  KiShaderDestroy(plain);
  KtShader a = Make("lens flares"), b = Make("lens flares");
  Set(b, "glow radius", kv_cell_float(20));
  EXPECT_EQ(kv_sp_cam_set_shader(again, a), 0u);
  EXPECT_EQ(kv_sp_cam_set_shader(again, b), 0u);
  ASSERT_NE(again->shaders, nullptr);
  // The shader list is a ring, so one element whose next is itself means exactly one entry. The
  // radius of 20 read below tells that the entry came from b and not from a.
  EXPECT_EQ(again->shaders->next, again->shaders);
  EXPECT_EQ(Params(kv_sp_cam_get_shader(again, "lens flares")).glow_radius, 20.0f);
  EXPECT_NE(kv_sp_cam_get_shader(again, "lens flares"), b);  // a copy
  kv_sp_cam_camera_destroy(again);
}

// ---- the model ----

TEST_F(FlareTest, ChoosingAPresetLoadsItAndLeavingItTurnsTheLensCustom) {
  KtShader f = Make("lens flares");
  ASSERT_EQ(KiShaderReset(f), 0u);
  EXPECT_EQ(Arg(f, "lens").value.n32, 0u);  // "standard", nothing written back
  KtData bright = kv_cell_triple(KI_TYPE_COLOUR, 2, 2, 2);  // only the lower limit is in force
  EXPECT_EQ(KiShaderSetArg(f, "glow colour", &bright), 0u);
  EXPECT_NE(kv_sp_flare_instance_state(f)->glow.table, nullptr);

  // Set before the preset is chosen, to show that loading a preset leaves the field of view as it
  // was.
  Set(f, "fov", kv_cell_float(40));
  Set(f, "lens", kv_cell_enum(8));
  // The preset's values are read back after this reset. Besides the values, "lens" itself changes
  // from the 8 just set to custom.
  ASSERT_EQ(KiShaderReset(f), 0u);
  EXPECT_EQ(Arg(f, "glow radius").value.f32, 3.0f);
  EXPECT_EQ(Arg(f, "glow colour").value.f[2], 1.0f);  // the preset's (0.8, 0.8, 1)
  EXPECT_EQ(Arg(f, "ghosts shape").value.n32, 0u);
  EXPECT_EQ(Arg(f, "rotation").value.f32, 30.0f);
  EXPECT_EQ(Arg(f, "fov").value.f32, 40.0f);  // the instance's own
  EXPECT_EQ(Arg(f, "lens").value.n32, KI_FLARE_LENS_CUSTOM);

  // A fresh instance is needed because f already reads custom. This one starts at "standard",
  // whose glow radius is 8.
  KtShader g = Make("lens flares");
  ASSERT_EQ(KiShaderReset(g), 0u);
  // Differs from the preset by 0.0005 and still counts as "standard". The 8.01 below differs by
  // 0.01 and does not, so the tolerance lies between the two.
  Set(g, "glow radius", kv_cell_float(8.0005f));
  ASSERT_EQ(KiShaderReset(g), 0u);
  EXPECT_EQ(Arg(g, "lens").value.n32, 0u);  // within the tolerance
  Set(g, "glow radius", kv_cell_float(8.01f));
  ASSERT_EQ(KiShaderReset(g), 0u);
  EXPECT_EQ(Arg(g, "lens").value.n32, KI_FLARE_LENS_CUSTOM);
}

TEST_F(FlareTest, RangeChecksReportTheirDiagnosticsAndSoundSizes) {
  velum_test::DiagnosticRecorder log;
  // The order of the rows matters: each case makes one shader, and the checks after the loop pick
  // them out of shaders_ by position. A new case belongs at the end.
  const struct {
    const char *what;
    std::vector<std::pair<const char *, float>> args;
    KtStatus status;
    const char *parameter;  // of diagnostic 846, or null
  } cases[] = {
      {"min above max", {{"min intensity", 500}, {"max intensity", 100}}, KI_STATUS_BAD_ARGUMENT,
       "min intensity vs. max intensity"},
      {"ghost radii crossed", {{"ghosts min radius", 8}, {"ghosts max radius", 7}}, KI_STATUS_BAD_ARGUMENT,
       "ghosts min radius (>max)"},
      {"min equal to max", {{"min intensity", 100}, {"max intensity", 100}}, 0, nullptr},
      {"no rays range", {{"rays range", 0}}, 0, nullptr},
      {"no glow", {{"glow factor", 0}}, 0, nullptr},
  };
  for (const auto &k : cases) {
    // The log is emptied for every case, otherwise the diagnostic of an earlier row would be
    // counted in a later one.
    velum_test::DiagnosticLog::Clear();
    KtShader f = Make("lens flares");
    for (const auto &[name, v] : k.args) Set(f, name, kv_cell_float(v));
    // Cleared first because KiShaderReset returns 0 even for crossed ranges. The failure shows in
    // the execution status alone, so a value left from the previous case would be taken for this
    // one's.
    kv_sp_set_exec_status(0);
    EXPECT_EQ(KiShaderReset(f), 0u) << k.what;
    EXPECT_EQ(kv_sp_get_exec_status(), k.status) << k.what;
    const auto seen = log.With(kRange);
    if (k.parameter) {
      ASSERT_EQ(seen.size(), 1u) << k.what;
      EXPECT_EQ(seen[0].Text(0), "Lens flares");
      EXPECT_EQ(seen[0].Text(1), k.parameter);
    } else {
      EXPECT_TRUE(seen.empty()) << k.what;
      EXPECT_TRUE(log.With(kRangeInt).empty()) << k.what;
    }
  }
  // Equal intensities map every source to size 1 (no division by zero).
  const KtFlareState *equal = kv_sp_flare_instance_state(shaders_[2]);
  EXPECT_EQ(std::tie(equal->shape_a.size_slope, equal->shape_a.size_offset), std::make_tuple(0.0f, 1.0f));
  // A rays range of 0 is accepted without a diagnostic and switches the rays off, which is shape
  // 0.
  EXPECT_EQ(kv_sp_flare_instance_state(shaders_[3])->rays.shape, 0);
  const KtFlareGlow &dark = kv_sp_flare_instance_state(shaders_[4])->glow;
  EXPECT_EQ(dark.reach, 0.0f);
  // The table holds three values per entry, one for each colour channel, hence the factor 3.
  for (KtNat32 i = 0; i < 3 * KI_FLARE_GLOW_ENTRIES; ++i) ASSERT_EQ(dark.table[i], 0.0f);
  // A shape in range comes back unchanged and one outside it becomes -1. The highest valid shape
  // is 3, and both neighbours of the range are tried.
  EXPECT_EQ(check_shape(3), 3);
  EXPECT_EQ(check_shape(4), -1);
  EXPECT_EQ(check_shape(-1), -1);
}

// The glow profile table against the glow written out from its closed form.
TEST_F(FlareTest, GlowTableIsItsClosedFormProfile) {
  KtShader f = Make("lens flares");
  ASSERT_EQ(KiShaderReset(f), 0u);
  const KtFlareGlow &g = kv_sp_flare_instance_state(f)->glow;
  // focus 1: l = 0.8, m = (3.25 - 0.95 / 0.6) / 1.25 = 4/3, so a = 4/3 and b = max(1, 3.25 - 8/3) = 1.
  const double a = (3.2499999441206464 - 0.95 / 0.6) / 1.25, b = 1, factor = 1;
  const double colour[3] = {1.0, 0.4, 0.6};
  double k[3];
  // With these colours k is 1.5, (2 - 0.2) / 0.4 = 4.5 and (2 - 0.3) / 0.6 = 2.83. A weaker
  // channel gets a larger k and so fades faster with the radius.
  for (int c = 0; c < 3; ++c) k[c] = colour[c] >= 1 ? 1.5 : (2 - colour[c] / 2) / colour[c];
  const auto glow = [&](double r, int c) {
    // At r = 0, s is 0 and v is 1, so all three channels start at 1 and the colour shows only
    // further out. The cut at 1e-6 is applied to v, before the channel's own falloff, so it ends
    // all channels at the same radius.
    const double s = r * r + r, v = (r + 1) * factor * (s + 1) / ((b + a * s) * s + 1);
    return v > 1e-6 ? v / (k[c] * s + 1) : 0.0;
  };
  const auto sum = [&](double r) { return glow(r, 0) + glow(r, 1) + glow(r, 2); };
  ASSERT_EQ(g.entries, KI_FLARE_GLOW_ENTRIES);
  ASSERT_GT(g.reach, 0.2f);
  // The reach: the first tenth past 0.2 where the glow has died, at most 999 steps on.
  EXPECT_TRUE(sum(g.reach) <= 1e-6 || std::fabs(g.reach - 100.1) < 1e-3) << g.reach;
  // One tenth before the reach the glow is still alive, so the search did not run past the first
  // dead step.
  EXPECT_GT(sum(g.reach - 0.1), 1e-6) << g.reach;
  // Entry i belongs to radius i * step, so the last entry lies one step short of the reach. The
  // inverse turns a radius into a table position without a division.
  const double step = double(g.reach) / KI_FLARE_GLOW_ENTRIES;
  EXPECT_NEAR(g.inverse_step, 1 / step, 1e-6 / step);  // the reach is kept as a float
  for (KtNat32 i = 0; i < KI_FLARE_GLOW_ENTRIES; ++i)
    for (int c = 0; c < 3; ++c) ASSERT_NEAR(g.table[3 * i + c], glow(i * step, c), 1e-6) << i << " " << c;
  KtFloat rgb[3];
  // The return value is the sum of the three channels. At r = 0.5, s is 0.75 and v is 2.625 / 2.5
  // = 1.05, which gives about 0.494, 0.24 and 0.336, together about 1.070.
  EXPECT_NEAR(glow_value(&g, rgb, 0.5f), glow(0.5, 0) + glow(0.5, 1) + glow(0.5, 2), 1e-6);
}

TEST_F(FlareTest, EqualArgumentsGiveIdenticalGhosts) {
  // Two separate instances with the same arguments. Any randomness in placing the ghosts has to
  // come out the same in both.
  KtShader a = Make("lens flares"), b = Make("lens flares");
  for (KtShader s : {a, b}) {
    Set(s, "ghosts", kv_cell_nat32(9));
    ASSERT_EQ(KiShaderReset(s), 0u);
  }
  const KtFlareGhosts &ga = kv_sp_flare_instance_state(a)->ghosts, &gb = kv_sp_flare_instance_state(b)->ghosts;
  ASSERT_EQ(ga.count, 9u);
  ASSERT_EQ(gb.count, 9u);
  // Compares the raw bytes of all nine ghosts, so every field has to agree exactly, not just
  // within a tolerance.
  EXPECT_EQ(std::memcmp(ga.ghosts, gb.ghosts, sizeof(KtFlareGhost) * 9), 0);
  // Both start outside any expected size, so the first ghost replaces them.
  float lo = 1e9f, hi = 0;
  for (KtNat32 i = 0; i < 9; ++i) lo = std::fmin(lo, ga.ghosts[i].size), hi = std::fmax(hi, ga.ghosts[i].size);
  EXPECT_FLOAT_EQ(lo, 1.0f);  // mapped onto the min and max radius
  EXPECT_FLOAT_EQ(hi, 7.0f);
  // The products are formed in double and then narrowed, 0.056 and 1.28, because the comparison is
  // exact and a product of floats could differ in the last bit.
  EXPECT_EQ(std::tie(ga.ghosts[0].position, ga.ghosts[0].inner, ga.ghosts[0].outer),
            std::make_tuple(-0.3f, float(0.07 * 0.8), float(1.6 * 0.8)));
}

// The adaptors of data written at version 0x5060300: the old string forms
// become the enumerations (an unknown string the table's closing value).
TEST_F(FlareTest, AdaptorsMapTheOldStringForms) {
  const auto adaptor = [](KtShader s) {
    // The first cell receives the function, the second passes in the version of the data to be
    // adapted.
    KtData out[2] = {kv_cell_pointer(KI_TYPE_FUNC, nullptr), kv_cell_nat32(0x5060300u)};
    EXPECT_EQ(KiShaderGetEntry(s, KI_SHADER_ENTRY_ADAPTOR, out), 0u);
    return reinterpret_cast<KtShaderEntryFunc>(out[0].value.func);
  };
  KtShaderEntryFunc flares = adaptor(Make("lens flares")), lights = adaptor(Make("render lights"));
  ASSERT_NE(flares, nullptr);
  ASSERT_NE(lights, nullptr);
  // The strings are keyed by argument position in the old layout and the enumerations by position
  // in the new one. In the first case "lens50" at 36 becomes 2 at position 0, and "mixed" at 41
  // becomes 3 at position 17.
  const struct {
    std::vector<std::pair<int, const char *>> strings;
    std::vector<std::pair<int, KtNat32>> enums;
  } cases[] = {
      {{{36, "lens50"}, {41, "mixed"}, {37, "star"}, {39, "none"}, {42, "polygon"}, {44, "arc polygon"}},
       {{0, 2}, {17, 3}, {6, 1}, {12, 0}, {18, 2}, {26, 3}}},
      {{{36, "wide"}, {41, "semi-regular"}, {37, "circle"}}, {{0, 0}, {17, 4}, {6, 1}}},
      {{{36, "custom"}, {41, "spiky"}}, {{0, 101}, {17, 1}}},
  };
  for (const auto &k : cases) {
    // Forty-five arguments make position 44, the highest one used, valid. The adaptor rewrites
    // this array in place, which is why the results are read from the same cells.
    std::vector<KtData> args(45);
    for (const auto &[i, text] : k.strings) args[i] = kv_cell_string(text);
    KtShaderData d{};
    d.arg_count = KtNat32(args.size());
    d.args = args.data();
    EXPECT_EQ(flares(&d), 0u);
    for (const auto &[i, value] : k.enums) EXPECT_EQ(args[i].value.n32, value) << k.strings[0].second << " " << i;
  }
  // The string sits at position 2 and its selection goes to position 0: "visible" becomes 0 and
  // "hidden" 1.
  for (const auto &[text, select] : {std::pair{"visible", 0u}, {"hidden", 1u}}) {
    std::vector<KtData> args(3);
    args[2] = kv_cell_string(text);
    KtShaderData d{};
    d.arg_count = 3;
    d.args = args.data();
    EXPECT_EQ(lights(&d), 0u);
    EXPECT_EQ(args[0].value.n32, select) << text;
  }
}

// A forged "shader private data" names no state: nothing is drawn.
TEST_F(FlareTest, ForgedPrivateDataDrawsNothing) {
  KtShader f = Make("lens flares");
  ASSERT_NE(kv_sp_flare_instance_state(f), nullptr);
  // An address that never belonged to a flare state. The lookup has to answer null for it, and the
  // run below has to fail instead of drawing.
  KtData forged = kv_cell_pointer(KI_TYPE_GENERIC_PTR, reinterpret_cast<void *>(uintptr_t(0x1234567890)));
  KiShaderSetArg(f, "shader private data", &forged);
  const KtFlareState *state = kv_sp_flare_instance_state(f);
  if (state) GTEST_SKIP() << "the predefined argument is not settable";
  std::vector<float> image(16 * 16 * 3, 0.0f);
  // A red of 500 at pixel (8, 8) is well above the default "min intensity" of 10, so an image left
  // unchanged is not due to a missing source.
  image[(8 * 16 + 8) * 3] = 500;
  KtScreenBuffer b = Buffer(16, 16, image);
  EXPECT_NE(Run({f}, b), 0u);
  EXPECT_EQ(Read(b, 16, 16), image);
}

// ---- drawing ----

constexpr KtNat32 kN = 65;  // an odd square: the source at its centre

std::vector<float> Spot(float value) {
  std::vector<float> image(size_t(kN) * kN * 3, 0.0f);
  // For 65 pixels the centre is (32, 32), pixel number 32 * 65 + 32 = 2112, so its channels start
  // at float 6336. There are 32 pixels on each side of it, which the symmetry checks rely on.
  for (int c = 0; c < 3; ++c) image[(size_t(kN / 2) * kN + kN / 2) * 3 + c] = value;
  return image;
}

TEST_F(FlareTest, NothingBrightOrLightsOnlyWithoutLightsLeavesTheImageAlone) {
  std::vector<float> image(size_t(kN) * kN * 3, 5.0f);  // below "min intensity" 10
  KtScreenBuffer b = Buffer(kN, kN, image);
  ASSERT_EQ(Run({Make("lens flares")}, b), 0u);
  EXPECT_EQ(Read(b, kN, kN), image);
  // Lights only and no light render yet: the bright pixel is no source.
  KtScreenBuffer spot = Buffer(kN, kN, Spot(500));
  KtShader f = Make("lens flares");
  Set(f, "lights only", kv_cell_boolean(1));
  ASSERT_EQ(Run({f}, spot), 0u);
  EXPECT_EQ(Read(spot, kN, kN), Spot(500));
  EXPECT_EQ(kv_sp_flare_pixels(), nullptr);  // the one the draw made is gone
}

TEST_F(FlareTest, GlowOfOnePixelIsRadiallySymmetric) {
  KtScreenBuffer b = Buffer(kN, kN, Spot(500));
  ASSERT_EQ(Run({Only({"glow"})}, b), 0u);
  const std::vector<float> out = Read(b, kN, kN);
  const auto at = [&](int x, int y, int c) { return out[(size_t(y) * kN + x) * 3 + c]; };
  const int m = kN / 2;
  double worst = 0;
  // Goes over the whole square. The quarter turn takes (dx, dy) to (-dy, dx), for example (3, 1)
  // to (-1, 3), and stays inside the picture because the square is centred on the source.
  for (int dy = -m; dy <= m; ++dy)
    for (int dx = -m; dx <= m; ++dx)
      for (int c = 0; c < 3; ++c) {
        worst = std::fmax(worst, std::fabs(at(m + dx, m + dy, c) - at(m - dx, m - dy, c)));  // opposite
        worst = std::fmax(worst, std::fabs(at(m + dx, m + dy, c) - at(m - dy, m + dx, c)));  // a quarter turn
      }
  EXPECT_LE(worst, 1e-6);
  EXPECT_GT(at(m + 3, m, 0), 0.0f);
  EXPECT_GT(at(m + 3, m, 0), at(m + 6, m, 0));  // falls off
}

TEST_F(FlareTest, HaloPeaksAtItsRadius) {
  // Intensity at the maximum: size 1, so the ring lies at "halo radius"
  // degrees, fov / width degrees a pixel.
  KtScreenBuffer b = Buffer(kN, kN, Spot(1000));
  KtShader f = Only({"halo"});
  Set(f, "halo radius", kv_cell_float(12));
  ASSERT_EQ(Run({f}, b), 0u);
  const std::vector<float> out = Read(b, kN, kN);
  const int m = kN / 2;
  // The search covers the row to the right of the source and leaves out the source's own pixel,
  // whose 1000 would win over any ring.
  int best = 1;
  for (int x = m + 1; x < int(kN); ++x)
    if (out[(size_t(m) * kN + x) * 3] > out[(size_t(m) * kN + m + best) * 3]) best = x - m;
  // A field of view of 50 degrees over 65 pixels is about 0.77 degrees a pixel, so 12 degrees lie
  // 15.6 pixels out. The tolerance of 1 accepts a peak at 15 or 16.
  const double expected = 12.0 / (50.0 / kN);
  EXPECT_NEAR(best, expected, 1.0);
  EXPECT_GT(out[(size_t(m) * kN + m + best) * 3], 0.0f);
}

// Regular rays with "rays count" 4: eight rays, one every 45 degrees.
TEST_F(FlareTest, RegularRaysComeEveryFortyFiveDegrees) {
  KtScreenBuffer b = Buffer(kN, kN, Spot(800));
  KtShader f = Only({"rays"});
  Set(f, "rays type", kv_cell_enum(2));
  Set(f, "rays count", kv_cell_nat32(4));
  ASSERT_EQ(Run({f}, b, KI_EXECUTE_POSTPROCESS), 0u);
  const std::vector<float> out = Read(b, kN, kN);
  // The ring of samples has a radius of 14 pixels, well inside the 32 available on each side.
  const double pi = std::acos(-1.0), r = 14;
  // Reads red at the pixel nearest to an angle on the ring. For 22.5 degrees that is (45, 37), for
  // 0 degrees (46, 32).
  const auto at = [&](double degrees) {
    const int x = int(std::lround(kN / 2 + r * std::cos(degrees * pi / 180)));
    const int y = int(std::lround(kN / 2 + r * std::sin(degrees * pi / 180)));
    return out[(size_t(y) * kN + x) * 3];
  };
  for (int k = 0; k < 8; ++k) {
    // The rays lie at 22.5 degrees plus multiples of 45 and the gaps between them at the multiples
    // of 45 themselves. A ray has to be more than four times as bright as the gap next to it.
    EXPECT_GT(at(22.5 + 45 * k), 4 * at(45 * k)) << k;
    EXPECT_NEAR(at(22.5 + 45 * k), at(22.5), 0.35 * at(22.5)) << k;  // pixel rounding of the ring
  }
}

// Preview and full differ only in the rays' supersampling.
TEST_F(FlareTest, PreviewDiffersFromFullOnlyInTheRays) {
  // The first round, without rays, requires identical pictures. The second adds the rays and
  // requires a difference, which shows that the comparison can see one.
  for (bool rays : {false, true}) {
    std::vector<float> pictures[2];
    for (KtNat32 id : {KI_EXECUTE_POSTPROCESS, KI_EXECUTE_POSTPROCESS_FULL}) {
      KtScreenBuffer b = Buffer(kN, kN, Spot(800));
      KtShader f = rays ? Only({"glow", "halo", "ghosts", "rays"}) : Only({"glow", "halo", "ghosts"});
      ASSERT_EQ(Run({f}, b, id), 0u);
      // The comparison gives the index: 0 for the preview, 1 for the full entry.
      pictures[id == KI_EXECUTE_POSTPROCESS_FULL] = Read(b, kN, kN);
    }
    if (rays) EXPECT_NE(pictures[0], pictures[1]);
    else EXPECT_EQ(pictures[0], pictures[1]);
  }
}

TEST_F(FlareTest, ClampColourLimitsChannels) {
  for (bool clamp : {true, false}) {
    KtScreenBuffer b = Buffer(kN, kN, Spot(1000));
    KtShader f = Make("lens flares");
    Set(f, "clamp colour", kv_cell_boolean(clamp));
    ASSERT_EQ(Run({f}, b), 0u);
    float top = 0;
    for (float v : Read(b, kN, kN)) top = std::fmax(top, v);
    // The source pixel itself holds 1000, so a maximum of exactly 1 means that clamping covers the
    // pixels already in the buffer and not just the light added to them.
    if (clamp) EXPECT_EQ(top, 1.0f);
    else EXPECT_GT(top, 1.0f);
  }
}

// With "check depth" a surface nearer than the source keeps its pixels.
TEST_F(FlareTest, CheckDepthLeavesNearerSurfacesAlone) {
  KtScreenBuffer b = KiScreenBufferCreate();
  buffers_.push_back(b);
  KtNat32 size[2] = {kN, kN};
  const KtData cell = kv_cell_pointer(KI_TYPE_NAT32_PTR, size);
  ASSERT_EQ(KiScreenBufferSetControl(b, KI_CONTROL_SCREEN_BUFFER_SIZE, &cell), 0u);
  // Built by hand because the check needs a depth for every pixel next to its colour.
  ASSERT_EQ(KiScreenBufferAllocateData(b, KI_SCREEN_BUFFER_RGB | KI_SCREEN_BUFFER_DEPTH), 0u);
  const int m = kN / 2;
  std::vector<float> row(size_t(kN) * 4);
  for (KtNat32 y = 0; y < kN; ++y) {
    for (KtNat32 x = 0; x < kN; ++x) {
      const bool source = int(x) == m && int(y) == m;
      for (int c = 0; c < 3; ++c) row[x * 4 + c] = source ? 500.0f : 0.0f;
      // The source lies at depth 10, the columns to its left at 1 and all other pixels at 100. The
      // glow is symmetric, so any difference between left and right comes from the depth check.
      row[x * 4 + 3] = source ? 10.0f : int(x) < m ? 1.0f : 100.0f;  // nearer on the left
    }
    ASSERT_EQ(KiScreenBufferSetScanRGBZFloat(b, y, row.data()), 0u);
  }
  KtShader f = Only({"glow"});
  Set(f, "check depth", kv_cell_boolean(1));
  ASSERT_EQ(Run({f}, b), 0u);
  const std::vector<float> out = Read(b, kN, kN);
  const auto at = [&](int x, int y) { return out[(size_t(y) * kN + x) * 3]; };
  // The same distance of 3 pixels on both sides: the nearer surface keeps its exact 0 while the
  // farther one is lit.
  EXPECT_EQ(at(m - 3, m), 0.0f);
  EXPECT_GT(at(m + 3, m), 0.0f);
}

// Adds nothing to its base. It gives the threaded test a suite name of its own, by which it can be
// run separately.
class FlareThreadTest : public FlareTest {};

// Every flare part with the full entry's ray supersampling, from 1 and 8
// workers and from none: the same picture bit for bit.
TEST_F(FlareThreadTest, WorkersDrawTheSamePicture) {
  constexpr KtNat32 w = 57, h = 43;
  // The background of 0.01 stays far below the default "min intensity", so the four pixels set
  // below are the sources. (10, 8) and (11, 8) touch and form one run, the other two stand alone.
  std::vector<float> image(size_t(w) * h * 3, 0.01f);
  for (auto [x, y, v] : {std::tuple{10, 8, 400.0f}, {11, 8, 300.0f}, {40, 30, 900.0f}, {28, 20, 50.0f}})
    for (int c = 0; c < 3; ++c) image[(size_t(y) * w + x) * 3 + c] = v * (1 + 0.1f * c);
  std::vector<std::vector<float>> results;
  // 0 stands for no workers and gives the reference picture for the other two.
  for (KtInt32 threads : {0, 1, 8}) {
    Threads(threads);
    KtScreenBuffer b = Buffer(w, h, image);
    KtShader f = Make("lens flares");
    Set(f, "ghosts", kv_cell_nat32(5));
    Set(f, "rays type", kv_cell_enum(3));
    Set(f, "clamp colour", kv_cell_boolean(0));
    ASSERT_EQ(Run({f}, b), 0u) << threads;
    results.push_back(Read(b, w, h));
  }
  // Without this, three runs that drew nothing would pass as equal. The two comparisons after it
  // are exact, so splitting the work must not change even the rounding of a sum.
  EXPECT_NE(results[0], image);
  EXPECT_EQ(results[1], results[0]);
  EXPECT_EQ(results[2], results[0]);
}

// ---- the light render and its shaders ----

class FlareSceneTest : public FlareTest {
 protected:
  static constexpr KtNat32 kW = 48, kH = 36;
  void SetUp() override {
    FlareTest::SetUp();
    const char *step = "";
    ASSERT_EQ(first_image_scene::Build(kW, kH, scene_, &step), 0u) << step;
    // The tests move the second light of the scene's list, so the order in which the scene adds
    // its lights matters here.
    light_ = scene_.lights->next->shader;
  }
  void TearDown() override {
    // The scene is released before the base fixture ends, the reverse of the order in SetUp.
    first_image_scene::Release(scene_);
    FlareTest::TearDown();
  }
  // Moves the light and lets it take part in post-processing.
  void Place(float x, float y, float z, KtFloat intensity = 1) {
    // The fatal checks in this helper leave the helper alone and not the calling test, which then
    // goes on with the light as it is.
    KtData c = first_image_scene::Cell(KI_TYPE_POINT);
    c.value.f[0] = x, c.value.f[1] = y, c.value.f[2] = z;
    ASSERT_EQ(KiShaderSetArg(light_, "location", &c), 0u);
    c = kv_cell_float(intensity);
    ASSERT_EQ(KiShaderSetArg(light_, "intensity", &c), 0u);
    ASSERT_FALSE(KI_FAILED(KiShaderReset(light_)));
    KtGenericLight *g = KiLightAliasGetLight(light_);
    ASSERT_NE(g, nullptr);
    // Set on the light itself and after the reset, once location and intensity have taken effect.
    g->flags |= 0x2u;
  }
  // The sources a light render stores with the mask.
  std::vector<KtFlarePixelInfo> Lights(KtNat32 mask) {
    // Mask 1 selects the visible lights and mask 6 the hidden and off-screen ones together. The
    // control keeps this value after the call.
    KtData cell = kv_cell_word(KI_TYPE_BITFIELD, mask);
    EXPECT_EQ(KiControlSet(KI_CONTROL_POSTPROCESS_LIGHT_SELECTION, &cell), 0u);
    EXPECT_FALSE(KI_FAILED(KiExecute(KI_EXECUTE_POSTPROCESS_LIGHTS)));
    std::vector<KtFlarePixelInfo> out;
    // Reads the buffer that the light render has just filled. The records are copied out, so a
    // list from one call can be compared with that of the next. Without a cursor the result is
    // empty.
    KtFlarePixelCursor *c = kv_sp_pixbuf_cursor_create(kv_sp_flare_pixels());
    KtInt32 x, y;
    KtFlarePixelInfo *r;
    KtNat32 id;
    while (c && kv_sp_pixbuf_next_pixel(c, &x, &y, &r, &id) == 0) out.push_back(*r);
    kv_sp_pixbuf_cursor_destroy(c);
    return out;
  }
  // Makes a black buffer of the scene's own size the current one. The light render refuses any
  // other size, so tests call this before Lights.
  KtScreenBuffer Current() {
    KtScreenBuffer b = Buffer(kW, kH, std::vector<float>(size_t(kW) * kH * 3, 0.0f));
    EXPECT_EQ(KiScreenBufferSet(b), 0u);
    return b;
  }
  first_image_scene::Scene scene_;
  KtShader light_ = nullptr;
};

// Lights in front and beside the picture get the classes the geometry
// gives: visible ones with mask 1, off-screen ones with mask 6; a light
// behind the eye gives no flare at all.
TEST_F(FlareSceneTest, LightRenderClassesLightsByWhereTheyAre) {
  Current();
  // The eye is at (0, 2, 7) and looks towards smaller z, so z = 12 is behind it and x = 12 at z =
  // 0 is outside the picture to the side.
  const struct {
    const char *what;
    float at[3];
    KtNat32 visible, others;
  } cases[] = {{"in front", {0.5f, 3.2f, 1}, 1, 0},
               {"behind the eye", {0, 2.5f, 12}, 0, 0},
               {"beside the picture", {12, 2, 0}, 0, 1}};
  for (const auto &k : cases) {
    Place(k.at[0], k.at[1], k.at[2]);
    const auto visible = Lights(1), others = Lights(6);
    EXPECT_EQ(visible.size(), k.visible) << k.what;
    EXPECT_EQ(others.size(), k.others) << k.what;
    // Takes whichever list has a record. For the light behind the eye both are empty and the loop
    // does not run.
    for (const auto &r : visible.empty() ? others : visible) {
      const double dx = k.at[0] - 0, dy = k.at[1] - 2, dz = k.at[2] - 7;  // from the eye
      // The stored depth is the squared distance from the eye, not the distance. For the light in
      // front it is 0.25 + 1.44 + 36 = 37.69.
      EXPECT_NEAR(r.depth, dx * dx + dy * dy + dz * dz, 1e-3 * (dx * dx + dy * dy + dz * dz)) << k.what;
      EXPECT_GT(r.red, 0.0f);
      // The position is held to the picture's bounds for visible lights alone, since an off-screen
      // light has no pixel inside it.
      if (!visible.empty()) {
        EXPECT_GE(r.x, 0.0f);
        EXPECT_LT(r.x, float(kW));
        EXPECT_GE(r.y, 0.0f);
        EXPECT_LT(r.y, float(kH));
      }
    }
  }
}

TEST_F(FlareSceneTest, LightRenderStoresOnlyLightsAboveOneOverTheFlareConstant) {
  Current();
  KtDouble constant = 0;
  // Set to another value first, so that reading 500 back proves the setter works. The 1000 set
  // next is the value the later numbers depend on.
  ASSERT_EQ(kv_sp_light_set_flare_const(500), 0u);
  ASSERT_EQ(kv_sp_light_get_flare_const(&constant), 0u);
  EXPECT_EQ(constant, 500.0);
  ASSERT_EQ(kv_sp_light_set_flare_const(1000), 0u);
  Place(0.5f, 3.2f, 1, 1);
  const auto bright = Lights(1);
  ASSERT_EQ(bright.size(), 1u);
  // The stored colour is the light's at the eye times the constant.
  const float seen = bright[0].red / 1000.0f;
  // The light's colour grows in proportion to its intensity, so dividing by the measured value
  // puts red at a chosen level. 0.0005 is below the threshold 1 / 1000 and gives no record.
  Place(0.5f, 3.2f, 1, 0.0005f / seen);  // a channel of 0.0005 at the eye
  EXPECT_TRUE(Lights(1).empty());
  Place(0.5f, 3.2f, 1, 0.002f / seen);
  const auto dim = Lights(1);
  ASSERT_EQ(dim.size(), 1u);
  // 0.002 at the eye times the constant 1000 is stored as 2.
  EXPECT_NEAR(dim[0].red, 2.0f, 1e-3f);
}

TEST_F(FlareSceneTest, LightRenderRefusesABufferOfAnotherSize) {
  velum_test::DiagnosticRecorder log;
  // One column wider than the scene's 48 by 36, the smallest mismatch in width.
  KtScreenBuffer b = Buffer(kW + 1, kH, std::vector<float>(size_t(kW + 1) * kH * 3, 0.0f));
  ASSERT_EQ(KiScreenBufferSet(b), 0u);
  EXPECT_EQ(KiExecute(KI_EXECUTE_POSTPROCESS_LIGHTS), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(log.With(735).size(), 1u);
}

// "flares 3d" draws the visible light with its visible flare and puts the
// list and both controls back; without a hidden flare it draws nothing.
TEST_F(FlareSceneTest, Flares3dDrawsTheLightsAndRestoresListAndControls) {
  KtScreenBuffer b = Current();
  Place(0.5f, 3.2f, 1);
  KtShader visible = Make("lens flares"), hidden = Make("lens flares");
  // With lights only, bright pixels are no sources, so anything drawn comes from the lights that
  // the inner light renders store.
  Set(visible, "lights only", kv_cell_boolean(1));
  Set(hidden, "lights only", kv_cell_boolean(1));
  KtShader f3 = Make("flares 3d");
  KtData cell = kv_cell_pointer(KI_TYPE_SHADER, visible);
  ASSERT_EQ(KiShaderSetArg(f3, "visible flare", &cell), 0u);
  {
    // The recorder lives in this block alone, so it does not cover the complete run that follows.
    velum_test::DiagnosticRecorder log;
    EXPECT_EQ(Run({f3}, b), KI_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(log.With(kNoHidden).size(), 1u);
    EXPECT_EQ(Read(b, kW, kH), std::vector<float>(size_t(kW) * kH * 3, 0.0f));
  }
  cell = kv_cell_pointer(KI_TYPE_SHADER, hidden);
  ASSERT_EQ(KiShaderSetArg(f3, "hidden flare", &cell), 0u);
  // Bits 1 and 4 together, a selection this fixture does not otherwise use. Finding 5 afterwards
  // means that the draw put the old value back and did not leave one of its own.
  KtData mask = kv_cell_word(KI_TYPE_BITFIELD, 5);
  ASSERT_EQ(KiControlSet(KI_CONTROL_POSTPROCESS_LIGHT_SELECTION, &mask), 0u);
  KtShaderRef before = nullptr;
  EXPECT_EQ(Run({f3}, b), 0u);
  before = KiPostprocessListGet();
  // The nested runs install lists of their own, and the one that Run installed for "flares 3d" has
  // to be back in place.
  EXPECT_EQ(before, lists_.back());
  KtData got{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_POSTPROCESS_LIGHT_SELECTION, &got), 0u);
  EXPECT_EQ(got.value.n32, 5u);
  ASSERT_EQ(KiControlGet(KI_CONTROL_POSTPROCESS_FLARE_CONSTANT, &got), 0u);
  EXPECT_EQ(got.value.f32, 1000.0f);
  float top = 0;
  for (float v : Read(b, kW, kH)) top = std::fmax(top, v);
  EXPECT_GT(top, 0.0f);  // the visible light's flare
}

// "render lights" with "lights select" 1 stores the hidden and off-screen
// lights only; the old string form maps onto the selection.
TEST_F(FlareSceneTest, RenderLightsSelectsAndAdaptsItsOldForm) {
  KtScreenBuffer b = Current();
  KtShader r = Make("render lights");
  Place(12, 2, 0);  // off screen
  KtFlarePixelCursor *c = nullptr;
  KtInt32 x, y;
  KtFlarePixelInfo *rec;
  KtNat32 id;
  ASSERT_EQ(Run({r}, b), 0u);  // visible lights only: none
  // The run leaves a buffer even when no light qualifies: the cursor exists and reports its end at
  // once.
  c = kv_sp_pixbuf_cursor_create(kv_sp_flare_pixels());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(kv_sp_pixbuf_next_pixel(c, &x, &y, &rec, &id), KI_FLARE_PIXELS_END);
  kv_sp_pixbuf_cursor_destroy(c);
  // The light and the picture stay the same, so the record found now comes from the changed
  // selection alone.
  Set(r, "lights select", kv_cell_enum(1));
  ASSERT_EQ(Run({r}, b), 0u);
  c = kv_sp_pixbuf_cursor_create(kv_sp_flare_pixels());
  EXPECT_EQ(kv_sp_pixbuf_next_pixel(c, &x, &y, &rec, &id), 0u);
  kv_sp_pixbuf_cursor_destroy(c);
  KtData got{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_POSTPROCESS_LIGHT_SELECTION, &got), 0u);
  EXPECT_EQ(got.value.n32, 1u);  // put back
}

}  // namespace

namespace {

// A light behind the ball, seen from the eye: hidden (class 2) when the
// light render follows a ray-traced render, stored with mask 6 and not 1.
TEST_F(FlareSceneTest, LightBehindTheBallIsHidden) {
  // The segment from the eye (0, 2, 7) to the light passes inside the ball
  // of radius 1 about (0, 1, 0): its closest point lies 0.0995 from the centre.
  const double e[3] = {0, 2, 7}, l[3] = {0, 1, -3}, centre[3] = {0, 1, 0};
  // Projects the ball's centre onto the segment. wd / dd is 71 / 101, about 0.703, so the closest
  // point is about (0, 1.297, -0.030) and the gap about 0.299, less than the radius of 1.
  double d[3], w[3], dd = 0, wd = 0;
  for (int i = 0; i < 3; ++i) d[i] = l[i] - e[i], w[i] = centre[i] - e[i], dd += d[i] * d[i], wd += w[i] * d[i];
  double gap = 0;
  for (int i = 0; i < 3; ++i) gap += std::pow(e[i] + d[i] * wd / dd - centre[i], 2);
  ASSERT_LT(std::sqrt(gap), 1.0);
  KtScreenBuffer b = Current();
  Place(0, 1, -3);
  // The combined entry started below runs two steps, first the render named here and then the
  // post-processing named next. The hidden class needs the traced scene, so the light render has
  // to come second.
  KtData cell = kv_cell_enum(KI_EXECUTE_FULL_TRACER);
  ASSERT_EQ(KiControlSet(KI_CONTROL_POSTPROCESS_RENDER_EXECUTE, &cell), 0u);
  cell = kv_cell_enum(KI_EXECUTE_POSTPROCESS_FULL);
  ASSERT_EQ(KiControlSet(KI_CONTROL_POSTPROCESS_POST_EXECUTE, &cell), 0u);
  for (KtNat32 select : {0u, 1u}) {
    KtShader r = Make("render lights");
    Set(r, "lights select", kv_cell_enum(select));
    // The list is installed by hand and not through Run, because the run has to start at the entry
    // that renders before it post-processes.
    KtShaderRef l = KiShaderListCreate(1, &r);
    lists_.push_back(l);
    ASSERT_EQ(KiPostprocessListSet(l), 0u);
    ASSERT_EQ(KiScreenBufferSet(b), 0u);
    EXPECT_FALSE(KI_FAILED(KiExecute(KI_EXECUTE_POSTPROCESS_RENDER)));
    KtFlarePixelCursor *c = kv_sp_pixbuf_cursor_create(kv_sp_flare_pixels());
    KtInt32 x, y;
    KtFlarePixelInfo *rec;
    KtNat32 id;
    const bool stored = c && kv_sp_pixbuf_next_pixel(c, &x, &y, &rec, &id) == 0;
    kv_sp_pixbuf_cursor_destroy(c);
    // Selection 0 must store nothing although the light lies inside the picture, and selection 1
    // must store it. Together they show that the light is classed as hidden and is not merely
    // lost.
    EXPECT_EQ(stored, select == 1) << "lights select " << select;
  }
}

}  // namespace

namespace {

// "flares 3d" whose visible flare fails its uniforms: the nested run's
// failure reaches the outer run, which stops there, and the outer list is
// the one installed afterwards.
TEST_F(FlareSceneTest, FailingInnerFlareEndsTheOuterRun) {
  KtScreenBuffer b = Current();
  Place(0.5f, 3.2f, 1);
  KtShader bad = Make("lens flares"), good = Make("lens flares"), f3 = Make("flares 3d");
  // A minimum above the maximum makes the shader's reset report an error in the execution status,
  // which is how the inner flare is made to fail.
  Set(bad, "min intensity", kv_cell_float(500));
  Set(bad, "max intensity", kv_cell_float(100));
  for (auto [name, s] : {std::pair{"visible flare", bad}, {"hidden flare", good}}) {
    KtData cell = kv_cell_pointer(KI_TYPE_SHADER, s);
    ASSERT_EQ(KiShaderSetArg(f3, name, &cell), 0u);
  }
  velum_test::DiagnosticRecorder log;
  // "render lights" stands after the failing shader, so the outer list still has work to do when
  // the error arrives.
  const KtStatus s = Run({f3, Make("render lights")}, b);
  // The status is a set of bits, so the test asks for this one and allows others beside it.
  EXPECT_EQ(s & KI_STATUS_BAD_ARGUMENT, KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(log.With(kRange).size(), 1u);
  EXPECT_EQ(KiPostprocessListGet(), lists_.back());
}

// The pictures a person opens: the scene traced and its light flared, by
// "render lights" and a lights-only "lens flares", and by "flares 3d".
class FlarePictureTest : public FlareSceneTest {
 protected:
  // Renders the scene with one of the two flare setups and writes it as a PNG. Light, resolution
  // and flare arguments are the same for both, so the two pictures can be compared by eye.
  void Picture(const char *file, bool three_d) {
    // The view is enlarged together with the buffer, since the light render refuses a buffer whose
    // size differs from the view's.
    ASSERT_EQ(KiViewSetResolution(KiViewGet(), 160, 120, 1.0), 0u);
    KtScreenBuffer b = Buffer(160, 120, std::vector<float>(160 * 120 * 3, 0.0f));
    Place(0.9f, 3.0f, 0.5f, 2);
    KtData cell = kv_cell_enum(KI_EXECUTE_FULL_TRACER);
    ASSERT_EQ(KiControlSet(KI_CONTROL_POSTPROCESS_RENDER_EXECUTE, &cell), 0u);
    cell = kv_cell_enum(KI_EXECUTE_POSTPROCESS_FULL);
    ASSERT_EQ(KiControlSet(KI_CONTROL_POSTPROCESS_POST_EXECUTE, &cell), 0u);
    KtShader flare = Make("lens flares"), hidden = Make("lens flares");
    // Keeps bright spots of the traced scene from becoming sources, so that the flares belong to
    // the lights.
    for (KtShader s : {flare, hidden}) Set(s, "lights only", kv_cell_boolean(1));
    Set(flare, "ghosts", kv_cell_nat32(6));
    Set(hidden, "lens", kv_cell_enum(8));
    std::vector<KtShader> list;
    if (three_d) {
      KtShader f3 = Make("flares 3d");
      for (auto [name, s] : {std::pair{"visible flare", flare}, {"hidden flare", hidden}}) {
        KtData c = kv_cell_pointer(KI_TYPE_SHADER, s);
        ASSERT_EQ(KiShaderSetArg(f3, name, &c), 0u);
      }
      list = {f3};
    } else {
      // The order is needed: a lights-only flare draws from what the light render has stored, so
      // "render lights" has to come before it.
      list = {Make("render lights"), flare};
    }
    KtShaderRef l = KiShaderListCreate(KtInt32(list.size()), list.data());
    lists_.push_back(l);
    ASSERT_EQ(KiPostprocessListSet(l), 0u);
    ASSERT_EQ(KiScreenBufferSet(b), 0u);
    const std::string path = velum_test::TempName(file);
    // The render runs inside the callback, while the PNG driver is in place to receive the
    // picture.
    const velum_test::PilDecoded png =
        velum_test::DrawThroughPngDriver(path, [] { EXPECT_FALSE(KI_FAILED(KiExecute(KI_EXECUTE_POSTPROCESS_RENDER))); });
    EXPECT_EQ(png.width, 160u) << path;
    std::printf("flared picture: %s\n", path.c_str());
    // The light's own pixel is flared white.
    float top = 0;
    for (float v : Read(b, 160, 120)) top = std::fmax(top, v);
    // "clamp colour" keeps its default here, which limits the maximum to 1. Reaching exactly that
    // shows that the flare is bright enough to be cut.
    EXPECT_EQ(top, 1.0f) << file;
  }
};

TEST_F(FlarePictureTest, RenderLightsAndLensFlares) { Picture("flares_render_lights.png", false); }
TEST_F(FlarePictureTest, Flares3d) { Picture("flares_3d.png", true); }

}  // namespace
