// Test fixture: a session view on the null driver whose own view looks from
// (0, 0, 10) at the origin, y up, on a 200 x 100 image, and the view's
// mouse record; actions that record the steps they get.
#ifndef VELUM_TEST_MOUSE_FIXTURE_H
#define VELUM_TEST_MOUSE_FIXTURE_H

#include <gtest/gtest.h>

#include <vector>

#include "ki/view.h"
#include "sesman/views/mouse/mouse.h"
#include "sesman/views/session_view_fixture.h"

namespace velum_test {

struct MouseStep {
  KtNat32 flags;
  KtInt32 a, b;
  bool operator==(const MouseStep &) const = default;
};
inline std::vector<MouseStep> g_mouse_steps;
inline KtStatus RecordStep(KtEntity, KtNat32 flags, KtInt32 a, KtInt32 b) noexcept {
  g_mouse_steps.push_back({flags, a, b});
  return KI_STATUS_OK;
}

class MouseTest : public SessionViewTest {
 protected:
  static constexpr KtNat32 kWidth = 200, kHeight = 100;
  void SetUp() override {
    SessionViewTest::SetUp();
    g_mouse_steps.clear();
    camera = KiViewCreate();
    ASSERT_NE(camera, nullptr);
    Look(KI_VIEW_PROJECTION_PERSPECTIVE, 45.0);
    ASSERT_EQ(KiViewSetResolution(camera, kWidth, kHeight, 1.0), KI_STATUS_OK);
    record->own_view = reinterpret_cast<uintptr_t>(camera);  // the view's to destroy
    record->width = record->effective_width = kWidth;
    record->height = record->effective_height = kHeight;
    mouse = kv_sn_mouse_of(record);
    ASSERT_NE(mouse, nullptr);
  }
  void Look(KtEnum projection, KtDouble dimension) {
    const KtPoint from = {0, 0, 10}, to = {0, 0, 0};
    const KtVector up = {0, 1, 0};
    ASSERT_EQ(KiViewSetPinhole(camera, from, to, up, projection, dimension), KI_STATUS_OK);
  }
  // One event through the session view's action.
  KtStatus Event(KtInt32 x, KtInt32 y, KtNat32 flags) {
    return KiEntityAction(view, KI_SESSION_VIEW_ACTION_MOUSE_EVENT, x, y, flags);
  }
  // A press at (x, y), moves by each step with the button held, and a release.
  void Drag(KtInt32 x, KtInt32 y, std::initializer_list<std::pair<KtInt32, KtInt32>> moves) {
    ASSERT_EQ(Event(x, y, 3), KI_STATUS_OK);
    for (auto [dx, dy] : moves) ASSERT_EQ(Event(x += dx, y += dy, 5), KI_STATUS_OK);
    ASSERT_EQ(Event(x, y, 0), KI_STATUS_OK);
  }
  void Eye(KtDouble from[3], KtDouble to[3] = nullptr, KtDouble *size = nullptr) {
    KtDouble t[3], up[3], n[3], r[3], s = 0;
    KtEnum p = 0;
    ASSERT_EQ(KiViewGetGeneral(camera, from, to ? to : t, up, &p, &s, n, r), KI_STATUS_OK);
    if (size) *size = s;
  }
  KtView camera = nullptr;
  KtMouseRecord *mouse = nullptr;
};

}  // namespace velum_test

#endif
