// Test fixture: the engine up, and one session view on the null image
// driver attached to the application, destroyed after each test.
#ifndef VELUM_TEST_SESSION_VIEW_FIXTURE_H
#define VELUM_TEST_SESSION_VIEW_FIXTURE_H

#include <gtest/gtest.h>

#include "ki/entity.h"
#include "ki/image.h"
#include "sesman/core/sesman_fixture.h"
#include "sesman/views/entity/session_view.h"

namespace velum_test {

inline KtEntity MakeApplicationView(const char *name) {
  return KiEntityCreateSessionView(name, reinterpret_cast<KtEntity>(uintptr_t{1}),
                                   reinterpret_cast<uintptr_t>(KiDriverFindFromName("kidrvnul")), nullptr, nullptr);
}

class SessionViewTest : public SesmanTest {
 protected:
  void SetUp() override {
    SesmanTest::SetUp();
    view = MakeApplicationView("v");
    ASSERT_NE(view, nullptr);
    record = sn_session_view_get(view);
    ASSERT_NE(record, nullptr);
  }
  void TearDown() override {
    EXPECT_EQ(KiEntityDestroy(view), KI_STATUS_OK);
    SesmanTest::TearDown();
  }
  KtEntity view = nullptr;
  KtSessionViewData *record = nullptr;
};

}  // namespace velum_test

#endif
