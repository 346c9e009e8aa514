// The scripting methods' conversions seen from the host: flags and
// statuses as YES/NO, texts as nil for none, outputs copied into BOOL
// arguments, nil objects ignored, and the rows that do more than forward.
#include "fake_host/fake_host.h"

namespace fastglow_test {
namespace {

using fastglow::Bool;

class Conversions : public FakeHost {
 protected:
  void SetUp() override {
    FakeHost::SetUp();
    ASSERT_EQ(Send<Bool>(object, "pelorinInitialise:", Bool{1}), 1);
    session = Send<void *>(object, "newSession");
    ASSERT_EQ(Send<Bool>(object, "sessionCreate:name:", session, "conversions"), 1);
    view = Send<void *>(object, "sessionCreateSessionView:sessionViewName:", session, "v");
    ASSERT_NE(view, nullptr);
  }
  void TearDown() override {
    Send<void>(object, "deleteSession:", session);
    FakeHost::TearDown();
  }
  void *session = nullptr, *view = nullptr;
};

TEST_F(Conversions, FlagPairsReadBackWhatWasSet) {
  EXPECT_EQ(Send<Bool>(object, "sessionViewGetReflectBackplate:", view), 0);
  Send<Bool>(object, "sessionViewSetReflectBackplate:reflectBackplate:", view, Bool{1});
  EXPECT_EQ(Send<Bool>(object, "sessionViewGetReflectBackplate:", view), 1);
  Send<void>(object, "sessionViewSetPreserveLightingCalculations:preserve:", view, Bool{1});
  EXPECT_EQ(Send<Bool>(object, "sessionViewGetPreserveLightingCalculations:", view), 1);
  EXPECT_EQ(Send<Bool>(object, "sessionViewRTPlusInteracting:interacting:", view, Bool{1}), 0);
  EXPECT_EQ(Send<Bool>(object, "sessionViewRTPlusInteracting:interacting:", view, Bool{0}), 0);
  EXPECT_EQ(Send<void *>(object, "sessionViewGetActiveSessionView"), view);  // a new view is the active one
  Send<void>(object, "sessionViewSetActiveSessionView:", (void *)nullptr);
  EXPECT_EQ(Send<void *>(object, "sessionViewGetActiveSessionView"), nullptr);
}

TEST_F(Conversions, QualitiesPassAsNumbersAndStatusesAsYesOrNo) {
  EXPECT_EQ(Send<Bool>(object, "sessionViewSetLightingQuality:lightingQuality:", view, 40u), 1);
  EXPECT_EQ(Send<unsigned>(object, "sessionViewGetLightingQuality:", view), 40u);
  Send<void>(object, "sessionViewSetEnvironmentTwist:environmentTwist:", view, 12.5f);
  EXPECT_EQ(Send<float>(object, "sessionViewGetEnvironmentTwist:", view), 12.5f);
  Bool use = 7;
  float focus = 0, blur = 0;
  EXPECT_EQ(Send<Bool>(object, "sessionViewSetDepthOfFieldInfo:useDepthOfField:depthOfFieldFocusFactor:depthOfFieldBlurFactor:",
                       view, Bool{1}, 0.25f, 2.0f), 1);
  EXPECT_EQ(Send<Bool>(object, "sessionViewGetDepthOfFieldInfo:useDepthOfField:depthOfFieldFocusFactor:depthOfFieldBlurFactor:",
                       view, &use, &focus, &blur), 1);
  EXPECT_EQ(use, 1);
  EXPECT_EQ(focus, 0.25f);
  EXPECT_EQ(blur, 1.0f);  // clamped by the view
  // The view's camera modes stop at 6: a failing status reaches the host as NO.
  EXPECT_EQ(Send<Bool>(object, "sessionViewSetCameraMode:camMode:", view, 6), 1);
  EXPECT_EQ(Send<Bool>(object, "sessionViewSetCameraMode:camMode:", view, 7), 0);
}

TEST_F(Conversions, NilObjectsAndMissingTexts) {
  for (const char *free : {"deleteSession:", "deleteTransform:", "deleteMesh:", "deleteInstance:", "deleteImage:"})
    Send<void>(object, free, (void *)nullptr);  // nothing happens
  EXPECT_EQ(Send<Bool>(object, "sessionViewSetLightingQuality:lightingQuality:", (void *)nullptr, 1u), 0);
  EXPECT_EQ(Send<fastglow::Text>(object, "sessionViewGetIBLName:", (void *)nullptr), nullptr);
  void *image = Send<void *>(object, "newImage");
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(Send<fastglow::Text>(object, "imageGetFilename:", image), nullptr);  // no file
  EXPECT_EQ(Send<Bool>(object, "imageCreateImage:width:height:depth:", image, 4u, 3u, 3u), 1);
  EXPECT_EQ(Send<unsigned>(object, "imageGetImageWidth:", image), 4u);
  EXPECT_EQ(Send<unsigned>(object, "imageGetImageHeight:", image), 3u);
  unsigned depth = 0;
  EXPECT_NE(Send<void *>(object, "imageGetImageData:depth:", image, &depth), nullptr);
  EXPECT_EQ(depth, Send<unsigned>(object, "imageGetImageDepth:", image));
  Send<void>(object, "deleteImage:", image);
}

// The session layer answers 18 for these after doing their work; the host
// sees NO (the header of the table lists them).
// The render styles' counts and names are class-wide: the packs' names as
// the session layer gives them, nil one past the end (the base pack holds
// none, so nil at once).
TEST_F(Conversions, RenderStyleNamesAreTheLayersAndNilPastTheEnd) {
  struct Kind {
    const char *count, *name;
    unsigned (*layerCount)();
    void *(*layerName)(unsigned);
  } kinds[] = {
      {"sessionViewGetNumPhotoRenders", "sessionViewGetNamePhotoRender:", &velum::SessionView::GetNumPhotoRenders,
       &velum::SessionView::GetNamePhotoRender},
      {"sessionViewGetNumSketchRenders", "sessionViewGetNameSketchRender:", &velum::SessionView::GetNumSketchRenders,
       &velum::SessionView::GetNameSketchRender},
      {"sessionViewGetNumProgressiveRenders", "sessionViewGetNameProgressiveRender:",
       &velum::SessionView::GetNumProgressiveRenders, &velum::SessionView::GetNameProgressiveRender},
      {"sessionViewGetNumRealTimeRenders", "sessionViewGetNameRealTimeRender:",
       &velum::SessionView::GetNumRealTimeRenders, &velum::SessionView::GetNameRealTimeRender},
  };
  for (const Kind &k : kinds) {
    const unsigned n = Send<unsigned>(object, k.count);
    EXPECT_EQ(n, k.layerCount()) << k.count;
    for (unsigned i = 0; i < n; ++i) {
      const std::string ours = Send<fastglow::Text>(object, k.name, i) ?: "(nil)";
      EXPECT_EQ(ours, static_cast<const char *>(k.layerName(i))) << k.name << i;
    }
    EXPECT_EQ(Send<fastglow::Text>(object, k.name, n), nullptr) << k.name;
  }
}

// Nothing rendered: no last picture to export, copy or send; an object movie
// whose file name is not UTF-8 is refused before the view is asked.
TEST_F(Conversions, RenderOutputsWithoutARenderAnswerNo) {
  EXPECT_EQ(Send<Bool>(object, "sessionViewExportLastRender:fType:filePtr:checkExistanceOnly:", view,
                       int{velum::SessionView::kPNG}, (void *)nullptr, Bool{1}), 0);
  EXPECT_EQ(Send<void *>(object, "sessionViewGetLastRenderAsImage:", view), nullptr);
  EXPECT_EQ(Send<Bool>(object, "sessionViewSendToDevice:image:fType:devicePtr:", view, (void *)nullptr,
                       int{velum::SessionView::kPNG}, (void *)nullptr), 0);
  EXPECT_EQ(Send<Bool>(object, "sessionViewQTVRRender:filename:", view, "\xff\xfe.mov"), 0);
  EXPECT_EQ(Send<Bool>(object, "sessionViewQTVRRender:filename:", view, (fastglow::Text) nullptr), 0);
}

TEST_F(Conversions, PinnedSuccessesReachTheHostAsNo) {
  void *image = Send<void *>(object, "newImage");
  ASSERT_EQ(Send<Bool>(object, "imageCreateImage:width:height:depth:", image, 2u, 1u, 24u), 1);
  unsigned depth = 0;
  auto *bytes = static_cast<unsigned char *>(Send<void *>(object, "imageGetImageData:depth:", image, &depth));
  ASSERT_NE(bytes, nullptr);
  for (int i = 0; i < 6; ++i) bytes[i] = 200;
  EXPECT_EQ(Send<Bool>(object, "imageScaleImage:scale:", image, 0.5f), 0);
  EXPECT_EQ(bytes[0], 100);  // scaled all the same
  void *other = Send<void *>(object, "newImage");
  ASSERT_EQ(Send<Bool>(object, "imageCreateImage:inImage:copyData:", other, image, Bool{0}), 1);  // a duplicate
  bytes[0] = 0;
  EXPECT_EQ(Send<Bool>(object, "imageCreateImage:inImage:copyData:", image, other, Bool{1}), 0);
  EXPECT_EQ(bytes[0], 100);  // copied all the same
  EXPECT_EQ(Send<Bool>(object, "imageAddImage:inImage:blendImage:blendFactor:", image, other, (void *)nullptr, 1.0f), 0);
  EXPECT_GT(bytes[0], 100);  // added all the same
  Send<void>(object, "deleteImage:", other);
  Send<void>(object, "deleteImage:", image);
}

TEST_F(Conversions, TransformsComeFromTheHostsMatrix) {
  double shift[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {2, 3, 4, 1}};
  double mirror[4][4] = {{-1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  void *moved = Send<void *>(object, "newTransform:", shift);
  ASSERT_NE(moved, nullptr);
  float point[3] = {1, 1, 1}, out[3] = {};
  ASSERT_EQ(Send<Bool>(object, "transformPoint:transformedPoint:point:", moved, out, point), 1);
  // Row vectors: the translation is the last row, applied after the point.
  EXPECT_EQ(out[0], 3.0f);
  EXPECT_EQ(out[1], 4.0f);
  EXPECT_EQ(out[2], 5.0f);
  EXPECT_EQ(Send<Bool>(object, "transformIsReflective:", moved), 0);
  Send<void>(object, "transformDefine:matrix:", moved, mirror);
  EXPECT_EQ(Send<Bool>(object, "transformIsReflective:", moved), 1);
  Send<void>(object, "deleteTransform:", moved);
}

}  // namespace
}  // namespace fastglow_test
