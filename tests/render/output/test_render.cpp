// The two-pass render through a recording layered driver: the order of
// images, channel images and rows for a single pixel, a driver that takes
// no layer, a channel kept out, and images ended after a second pass that
// stops short.
#include <gtest/gtest.h>

#include <set>

#include "ki/advanced_renderer_ids.h"
#include "ki/control.h"
#include "render/output/layered_fixture.h"

namespace {

using output_test::g_rec;
using output_test::LayeredTest;

class RenderTest : public LayeredTest {
 protected:
  void Scene(KtNat32 w, KtNat32 h) {
    const KtPoint from = {0, 0, 10}, to = {0, 0, 0};
    Layered(w, h, from, to);
    Add(Rect(-50, -50, 100, 100), "matte", {0.5f, 0.5f, 0.5f});
  }
  static KtStatus Render() { return KiExecute(KI_EXECUTE_OUTPUT_RENDERER); }
};

// A 1 x 1 image: the one pixel is first and last. The colour pass begins
// the image and the colour layer; the second pass begins the image again,
// and for each active channel (material, then depth: the list is built
// front first) its layer, its row and its end, then ends the image.
TEST_F(RenderTest, OnePixelTraceInOrder) {
  Scene(1, 1);
  ASSERT_EQ(Render(), 0u);
  const std::vector<std::string> want = {"image begin",     "channel begin 0", "channel end 0",
                                         "image begin",     "channel begin 2", "row 2",
                                         "channel end 2",   "channel begin 1", "row 1",
                                         "channel end 1",   "image end"};
  EXPECT_EQ(g_rec.trace, want);
  EXPECT_EQ(g_rec.colour_rows.size(), 1u) << "the colour layer through the scan-out hook";
  EXPECT_FALSE(g_rec.image_open);
  EXPECT_EQ(g_rec.channels_open, 0);
  for (const KtDriverChannelDesc &d : g_rec.begun) {
    EXPECT_EQ(d.x_min, 0);
    EXPECT_EQ(d.x_max, 0);
    EXPECT_EQ(d.y_min, 0);
    EXPECT_EQ(d.y_max, 0);
    EXPECT_EQ(d.flags, d.channel == KI_OUTPUT_LAYER_COLOUR ? 0u : 1u);
  }
  // Between executes no channel is active and every layer's information is gone.
  EXPECT_EQ(kv_ou_vars()->active, nullptr);
  for (KtNat32 id : {KI_OUTPUT_KIND_DEPTH, KI_OUTPUT_KIND_MATERIAL}) {
    KtOutputChannel *c = nullptr;
    ASSERT_EQ(KiOutputChannelFindById(id, &c), 0u);
    EXPECT_EQ(c->data, nullptr);
    EXPECT_EQ(c->image.constant, nullptr);
    EXPECT_EQ(c->image.channel, KI_OUTPUT_LAYER_NONE);
  }
}

TEST_F(RenderTest, HooksAreGivenBack) {
  Scene(4, 3);
  void *scan_out = KiCallBackGet(KI_CALL_BACK_SCAN_LINE_SCAN_OUT);
  void *empty = KiCallBackGet(KI_CALL_BACK_SHADING_EMPTY_PIXEL_SHADE);
  ASSERT_EQ(Render(), 0u);
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_SCAN_LINE_SCAN_OUT), scan_out);
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_SHADING_EMPTY_PIXEL_SHADE), empty);
  EXPECT_EQ(g_rec.colour_rows.size(), 3u);
  EXPECT_EQ(g_rec.rows[KI_OUTPUT_LAYER_DEPTH].size(), 3u);
  EXPECT_EQ(g_rec.rows[KI_OUTPUT_LAYER_MATERIAL].size(), 3u);
  EXPECT_TRUE(g_rec.executes.count(KI_EXECUTE_ADVANCED_FULL));
  EXPECT_TRUE(g_rec.executes.count(KI_EXECUTE_ADVANCED_INTERMEDIATE));
}

// No layer taken: nothing is begun or farmed, yet the second pass runs.
TEST_F(RenderTest, ADriverTakingNoLayerStillRunsTheSecondPass) {
  Scene(4, 3);
  g_rec.supported.clear();
  ASSERT_EQ(Render(), 0u);
  EXPECT_TRUE(g_rec.begun.empty());
  EXPECT_TRUE(g_rec.rows.empty());
  EXPECT_TRUE(g_rec.executes.count(KI_EXECUTE_ADVANCED_FULL)) << "a colour pass without a colour layer still renders";
  EXPECT_EQ(g_rec.colour_rows.size(), 3u);
  EXPECT_TRUE(g_rec.executes.count(KI_EXECUTE_ADVANCED_INTERMEDIATE));
  EXPECT_FALSE(g_rec.image_open) << "the colour pass's image is ended";
}

// A layer the driver does not take, of a channel whose status is neither
// new nor off, is set to none before it is deactivated: what its constant
// info made is released all the same.
TEST_F(RenderTest, AnUnsupportedLayerReleasesWhatItMade) {
  Scene(4, 3);
  g_rec.supported = {0, 1};
  KtOutputChannel *mat = nullptr;
  ASSERT_EQ(KiOutputChannelFindById(KI_OUTPUT_KIND_MATERIAL, &mat), 0u);
  ASSERT_EQ(KiOutputChannelStatusSet(mat, 1), 0u);
  EXPECT_EQ(Render(), 0u);
  EXPECT_EQ(mat->data, nullptr) << "the material table";
  EXPECT_EQ(mat->image.constant, nullptr) << "the material list";
  EXPECT_TRUE(g_rec.rows[KI_OUTPUT_LAYER_MATERIAL].empty());
  EXPECT_EQ(g_rec.rows[KI_OUTPUT_LAYER_DEPTH].size(), 3u);
  KiOutputChannelStatusSet(mat, KI_OUTPUT_CHANNEL_NEW);
}

// A channel kept out takes part in neither pass, and what it holds is
// still released at each pass's deactivation.
int g_released = 0, g_made = 0;
KtOutputInfoFunc g_depth_release = nullptr, g_depth_const = nullptr;
KtStatus CountRelease(KtOutputChannel *c, KtOutputChannelImage *i) { return ++g_released, g_depth_release(c, i); }
KtStatus CountConst(KtOutputChannel *c, KtOutputChannelImage *i) { return ++g_made, g_depth_const(c, i); }

TEST_F(RenderTest, AChannelKeptOutIsStillReleased) {
  Scene(4, 3);
  KtOutputChannel *depth = nullptr;
  ASSERT_EQ(KiOutputChannelFindById(KI_OUTPUT_KIND_DEPTH, &depth), 0u);
  g_released = g_made = 0;
  g_depth_release = depth->release_info, g_depth_const = depth->constant_info;
  depth->release_info = CountRelease, depth->constant_info = CountConst;
  ASSERT_EQ(KiOutputChannelStatusSet(depth, KI_OUTPUT_CHANNEL_OFF), 0u);
  EXPECT_EQ(Render(), 0u);
  EXPECT_EQ(g_made, 0);
  EXPECT_EQ(g_released, 2) << "once a pass";
  EXPECT_TRUE(g_rec.rows[KI_OUTPUT_LAYER_DEPTH].empty());
  EXPECT_EQ(g_rec.rows[KI_OUTPUT_LAYER_MATERIAL].size(), 3u);
  KiOutputChannelStatusSet(depth, KI_OUTPUT_CHANNEL_NEW);
  ASSERT_EQ(Render(), 0u);
  EXPECT_EQ(g_made, 2) << "made afresh for each pass";
  depth->release_info = g_depth_release, depth->constant_info = g_depth_const;
}

// An interrupted second pass never reaches its last pixel: the images it
// and the colour pass began are ended all the same.
TEST_F(RenderTest, NoImageLeftOpenAfterAnInterrupt) {
  Scene(6, 6);
  g_rec.interrupt_in_second = true;
  const KtStatus s = Render();
  EXPECT_NE(s, 0u);
  EXPECT_TRUE(g_rec.second);
  EXPECT_LT(g_rec.rows[KI_OUTPUT_LAYER_DEPTH].size(), 6u) << "stopped short";
  EXPECT_FALSE(g_rec.image_open);
  EXPECT_EQ(g_rec.channels_open, 0);
  ASSERT_FALSE(g_rec.trace.empty());
  EXPECT_EQ(g_rec.trace.back(), "image end");
  EXPECT_EQ(kv_ou_vars()->active, nullptr);
}

// A channel whose constant info fails in the second pass skips it: the
// colour pass's image is ended by the execute.
int g_calls = 0;
KtStatus FailSecond(KtOutputChannel *, KtOutputChannelImage *image) {
  image->channel = KI_OUTPUT_LAYER_NONE;
  return ++g_calls == 2 ? KI_STATUS_NO_MEMORY : 0;
}

TEST_F(RenderTest, AFailedActivationSkipsThePassAndEndsTheImage) {
  Scene(4, 3);
  KtOutputChannel *c = KiOutputChannelCreate(61);
  ASSERT_NE(c, nullptr);
  KtOutputChannel *rgb = nullptr;
  ASSERT_EQ(KiOutputChannelFindById(KI_OUTPUT_KIND_RGB, &rgb), 0u);
  c->scan_line_begin = rgb->scan_line_begin, c->scan_line_end = rgb->scan_line_end, c->pixel_data = rgb->pixel_data;
  c->constant_info = FailSecond;
  ASSERT_EQ(KiOutputChannelRegister(c), 0u);
  g_calls = 0;
  EXPECT_EQ(Render(), KI_STATUS_NO_MEMORY);
  EXPECT_FALSE(g_rec.executes.count(KI_EXECUTE_ADVANCED_INTERMEDIATE));
  EXPECT_TRUE(g_rec.rows.empty());
  EXPECT_FALSE(g_rec.image_open);
  EXPECT_EQ(g_rec.trace.back(), "image end");
  for (KtOutputChannel *r = kv_ou_vars()->registered; r; r = r->next) EXPECT_EQ(r->data, nullptr) << r->id;
  EXPECT_EQ(KiOutputChannelDestroy(c), 0u);
}

// A sample of another kind (not an image's pixel) reaches no channel.
TEST_F(RenderTest, PixelsOfAnotherSampleKindAreIgnored) {
  Scene(2, 2);
  KtOutputRendererVars *v = kv_ou_vars();
  KtOutputChannel *depth = nullptr;
  ASSERT_EQ(KiOutputChannelFindById(KI_OUTPUT_KIND_DEPTH, &depth), 0u);
  v->x_min = 0, v->x_max = 1, v->y_min = 0, v->y_max = 1;
  depth->next_active = nullptr;
  v->active = depth;  // its layer none: no channel image, the values still gathered
  depth->buffer->count = 0;
  KtShaderGlobals g{};
  g.sample_type = 3;
  EXPECT_EQ(kv_ou_execute_farm_pixel(&g), 0u);
  EXPECT_TRUE(g_rec.trace.empty());
  EXPECT_EQ(depth->buffer->count, 0u);
  g.sample_type = 5;
  EXPECT_EQ(kv_ou_execute_farm_pixel(&g), 0u);
  EXPECT_EQ(g_rec.trace, std::vector<std::string>{"image begin"}) << "the first pixel";
  EXPECT_EQ(depth->buffer->count, 1u);
  KtNat32 value = 0;
  std::memcpy(&value, depth->buffer->data, 4);
  EXPECT_EQ(value, KI_OUTPUT_DEPTH_BACKGROUND) << "no primitive";
  v->active = nullptr;
  KiDriverImageEnd(nullptr);
  v->image_open = 0;
}

}  // namespace
