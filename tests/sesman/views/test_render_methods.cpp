// Render methods: execute-id assignment and its unchanged answer, movie
// ids, usability and capabilities of methods that only execute, comparison,
// moves and copies.
#include <gtest/gtest.h>

#include <vector>

#include "ki/stream.h"
#include "sesman/core/sesman_fixture.h"
#include "sesman/views/methods/render_method.h"

namespace {

class RenderMethods : public velum_test::SesmanTest {};

TEST_F(RenderMethods, ExecuteIdsMoviesAndCapabilities) {
  KtRenderMethod m{};
  ASSERT_EQ(kv_sn_render_method_initialise(&m), KI_STATUS_OK);
  EXPECT_NE(kv_sn_render_method_update(&m), KI_STATUS_OK) << "an empty method cannot render";
  EXPECT_EQ(kv_sn_render_method_assign_execute(&m, 0x430001u), KI_STATUS_OK);
  EXPECT_EQ(kv_sn_render_method_assign_execute(&m, 0x430001u), 0x8000000u);
  EXPECT_EQ(kv_sn_render_method_update(&m), KI_STATUS_OK);
  EXPECT_EQ(kv_sn_render_method_has_capability(&m, KV_SN_METHOD_ONLY_EXECUTES), 1);
  EXPECT_EQ(kv_sn_render_method_has_capability(&m, KV_SN_METHOD_CAN_MOVIE), 0);
  // A movie id rides along without replacing the renderer.
  EXPECT_EQ(kv_sn_render_method_assign_execute(&m, 0x500001u), KI_STATUS_OK);
  EXPECT_EQ(m.execute, 0x430001u);
  EXPECT_EQ(kv_sn_render_method_has_capability(&m, KV_SN_METHOD_CAN_MOVIE), 1);
  // An id outside the table is stored without a shader and cannot render.
  EXPECT_EQ(kv_sn_render_method_assign_execute(&m, 0x123456u), KI_STATUS_OK);
  EXPECT_EQ(m.shader, nullptr);
  EXPECT_NE(kv_sn_render_method_update(&m), KI_STATUS_OK);
  EXPECT_EQ(kv_sn_render_method_has_capability(&m, KV_SN_METHOD_ONLY_EXECUTES), 0);
  EXPECT_EQ(kv_sn_render_method_terminate(&m, 0), KI_STATUS_OK);
}

TEST_F(RenderMethods, ComparisonMovesAndCopies) {
  KtRenderMethod a{}, b{}, c{};
  kv_sn_render_method_assign_execute(&a, 0x430001u);
  kv_sn_render_method_assign_execute(&b, 0x430001u);
  EXPECT_EQ(kv_sn_render_method_changed(&a, &b), 0);
  kv_sn_render_method_assign_execute(&b, 0x660001u);
  EXPECT_EQ(kv_sn_render_method_changed(&a, &b), 1);
  EXPECT_EQ(kv_sn_render_method_changed(&a, nullptr), 1);
  EXPECT_EQ(kv_sn_render_method_store_method(&a, &c), KI_STATUS_OK);
  EXPECT_EQ(a.execute, 0u);
  EXPECT_EQ(c.execute, 0x430001u);
  EXPECT_EQ(kv_sn_render_method_restore_method(&b, &c), KI_STATUS_OK);
  EXPECT_EQ(b.execute, 0x430001u);
  EXPECT_EQ(c.execute, 0u);
  // A copy takes the execute id again but not the movie id.
  kv_sn_render_method_assign_execute(&b, 0x500002u);
  EXPECT_EQ(kv_sn_render_method_copy(&a, &b, 0), KI_STATUS_OK);
  EXPECT_EQ(a.execute, 0x430001u);
  EXPECT_EQ(a.movie, 0u);
  kv_sn_render_method_terminate(&a, 0);
  kv_sn_render_method_terminate(&b, 0);
}

TEST_F(RenderMethods, AnExecuteIdSurvivesTheObjectStream) {
  KtRenderMethod m{}, back{};
  kv_sn_render_method_assign_execute(&m, 0x430001u);
  _KtStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_NETWORK_ORDER);
  ASSERT_NE(w, nullptr);
  ASSERT_FALSE(KI_FAILED(kv_sn_render_method_save(&m, w)));
  const auto *start = static_cast<const unsigned char *>(KvStreamMemoryStart(w));
  std::vector<unsigned char> bytes(start, start + KvStreamLength(w));
  KiStreamClose(w, KI_TRUE);
  _KtStream *r = KiStreamOpenMemory(bytes.data(), KtNat32(bytes.size()), KI_STREAM_READ | KI_STREAM_NETWORK_ORDER);
  ASSERT_NE(r, nullptr);
  EXPECT_FALSE(KI_FAILED(kv_sn_render_method_restore(&back, r)));
  KiStreamClose(r, KI_FALSE);
  EXPECT_EQ(back.execute, 0x430001u);
  EXPECT_EQ(back.style, nullptr);
  kv_sn_render_method_terminate(&m, 0);
  kv_sn_render_method_terminate(&back, 0);
}

}  // namespace
