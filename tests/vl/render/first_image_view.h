// The render tests' fixture: the application started on a live root, the
// build's first-image scene restored into a session, its view rendering at
// 32 x 24 into a scratch BMP file.
#ifndef VELUM_TEST_VL_RENDER_FIRST_IMAGE_VIEW_H
#define VELUM_TEST_VL_RENDER_FIRST_IMAGE_VIEW_H

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/vl_live_root.h"
#include "velum/vl_application.h"
#include "velum/vl_render_helper.h"
#include "velum/vl_session.h"

namespace velum_test {

class FirstImageView : public ::testing::Test {
 protected:
  static const std::string &Root() {
    static const VlLiveRoot root;
    return root.path();
  }
  void SetUp() override {
    ASSERT_FALSE(velum::Application::Instance()->Initialise(const_cast<char *>(Root().c_str()), nullptr, 6, 1, 0.0f) & 0x2);
    session_ = new velum::Session;
    const std::string scene = std::string(VELUM_SCENES_DIR) + "/first-image.kga";
    ASSERT_EQ(session_->RestoreKGA(const_cast<char *>(scene.c_str()), 0), 0u);
    view_ = session_->GetSessionView(0);
    ASSERT_NE(view_, nullptr);
    ASSERT_EQ(view_->SetupDeviceSize(32, 24, 32, 24, 0, 0, nullptr, 1), 0u);
    out_ = std::tmpfile();
    ASSERT_NE(out_, nullptr);
    ASSERT_EQ(view_->SetupDevice(velum::SessionView::kBMP, out_), 0u);
  }
  void TearDown() override {
    velum::RenderHelper::WaitForRender();
    velum::RenderHelper::RenderInSeparateThread(1);
    delete session_;
    if (out_) std::fclose(out_);
    if (velum::Application::m_instance) velum::Application::Terminate();
  }
  velum::Session *session_ = nullptr;
  velum::SessionView *view_ = nullptr;
  FILE *out_ = nullptr;
};

}  // namespace velum_test

#endif
