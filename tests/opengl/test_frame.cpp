// The renderer's frames on a headless GL context: a render of an empty
// list into the in-memory driver is the clear colour in every pixel,
// byte for byte; the scene passes run inside the image with the controls
// an open image fixes refused; the view in GL equals the matrices of
// GLM's frustum and ortho and GLU's look-at, worked out here from the
// view's own volume, eye, target and up; a view wider than the context's
// viewport is refused. Every frame is a few pixels: llvmpipe clears it
// in well under a millisecond.
#include <GL/gl.h>
#include <GL/glu.h>

#include <cmath>
#include <cstdio>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/image.h"
#include "ki/opengl.h"
#include "ki/opengl_extensions.h"
#include "ki/view.h"
#include "opengl/gl_image_engine.h"
#include "support/allocation_failure.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "support/engine_install.h"
#include "support/gl_support.h"
#include "support/shell_support.h"
#include "support/temp_folder.h"
#include "system/kit/cells.h"

namespace {

std::vector<std::string> g_calls;
KtNat32 g_passes = 1;
KtStatus g_hold_status = 0;
double g_projection[16], g_model_view[16], g_look_at[16];

KtNat32 PassCount() noexcept { return g_passes; }
KtStatus PassBegin(KtNat32 p) noexcept {
  g_calls.push_back("begin " + std::to_string(p));
  KtData on = kv_cell_boolean(1);
  g_hold_status = KiControlSet(KI_CONTROL_OPENGL_HOLD_IMAGE, &on);
  return 0;
}
KtStatus PassEnd(KtNat32 p) noexcept { return g_calls.push_back("end " + std::to_string(p)), 0; }
KtStatus ListRender(KtPrimRef) noexcept { return g_calls.push_back("list"), 0; }
GLint g_limit[2];
KtStatus ReadLimit(KtPrimRef) noexcept {
  glGetIntegerv(GL_MAX_VIEWPORT_DIMS, g_limit);
  return g_calls.push_back("list"), 0;
}
// Reads the matrices the view set loaded, and GLU's look-at of the view.
KtStatus ReadMatrices(KtPrimRef) noexcept {
  glGetDoublev(GL_PROJECTION_MATRIX, g_projection);
  glGetDoublev(GL_MODELVIEW_MATRIX, g_model_view);
  KtData eye{}, target{}, up{};
  KiViewGetParameter(nullptr, 4, &eye), KiViewGetParameter(nullptr, 17, &target), KiViewGetParameter(nullptr, 18, &up);
  const auto *e = static_cast<const KtFloat *>(eye.value.ptr), *t = static_cast<const KtFloat *>(target.value.ptr),
             *u = static_cast<const KtFloat *>(up.value.ptr);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  gluLookAt(e[0], e[1], e[2], t[0], t[1], t[2], u[0], u[1], u[2]);
  glGetDoublev(GL_MODELVIEW_MATRIX, g_look_at);
  glPopMatrix();
  return 0;
}

class GLFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VELUM_REQUIRE_GL_CONTEXT();
    g_calls.clear(), g_passes = 1, g_hold_status = 0;
    engine_.Start(kWidth, kHeight);
    if (HasFatalFailure()) return;
    KiPrimitiveListSet(nullptr);
  }
  void TearDown() override {
    if (!engine_.up) return;
    engine_.Stop();
  }
  static void Hook(KtNat32 id, auto f) { ASSERT_EQ(KiCallBackSet(id, reinterpret_cast<void *>(f)), 0u); }
  static constexpr KtNat32 kWidth = 8, kHeight = 6;
  velum_test::GLImageEngine engine_;
  KtImage *&image_ = engine_.image;
};

TEST_F(GLFrameTest, AnEmptySceneIsTheClearColourInEveryPixel) {
  velum_test::DiagnosticRecorder seen;
  const KtFloat colour[3] = {0.2f, 0.4f, 0.6f};
  KtData c = kv_cell_triple(KI_TYPE_COLOUR, colour[0], colour[1], colour[2]);
  ASSERT_EQ(KiControlSet(KI_CONTROL_OPENGL_CLEAR_COLOUR, &c), 0u);
  ASSERT_EQ(KiOpenGLRender(), 0u);
  // GL's conversion of a colour to 8 bits: the nearest of 0..255.
  const unsigned char want[3] = {static_cast<unsigned char>(std::lround(colour[0] * 255.0)),
                                 static_cast<unsigned char>(std::lround(colour[1] * 255.0)),
                                 static_cast<unsigned char>(std::lround(colour[2] * 255.0))};
  ASSERT_EQ(want[0], 51);
  for (KtNat32 y = 0; y < kHeight; ++y)
    for (KtNat32 x = 0; x < kWidth; ++x) {
      const auto *p = static_cast<const unsigned char *>(image_->Data) + size_t(y) * image_->RowOffset + x * 3;
      ASSERT_EQ(std::vector<int>(p, p + 3), std::vector<int>(want, want + 3)) << x << "," << y;
    }
  EXPECT_TRUE(velum_test::DiagnosticLog::Numbered(939).empty()) << "no GL error at image end";
  // The image is closed: the controls it fixed are free again.
  KtData hold = kv_cell_boolean(0);
  EXPECT_EQ(KiControlSet(KI_CONTROL_OPENGL_HOLD_IMAGE, &hold), 0u);
}

// The same picture through the PNG driver, read by tools nobody here wrote.
TEST_F(GLFrameTest, TheFirstPictureIsAPngOfTheClearColour) {
  KtData c = kv_cell_triple(KI_TYPE_COLOUR, 0.2f, 0.4f, 0.6f);
  ASSERT_EQ(KiControlSet(KI_CONTROL_OPENGL_CLEAR_COLOUR, &c), 0u);
  const velum_test::PilDecoded pil =
      velum_test::DrawThroughPngDriver(velum_test::TempName("first.png"), [] { EXPECT_EQ(KiOpenGLRender(), 0u); });
  EXPECT_EQ(pil.mode, "RGB") << pil.hex;
  EXPECT_EQ(pil.width, kWidth);
  EXPECT_EQ(pil.height, kHeight);
  const std::string &bytes = pil.hex;
  std::string want;
  for (KtNat32 n = 0; n < kWidth * kHeight; ++n) want += "336699";  // 51, 102, 153
  EXPECT_EQ(bytes, want);
}

TEST_F(GLFrameTest, ScenePassesRunInsideTheImage) {
  Hook(KI_CALL_BACK_OPENGL_PASS_COUNT, PassCount);
  Hook(KI_CALL_BACK_OPENGL_PASS_BEGIN, PassBegin);
  Hook(KI_CALL_BACK_OPENGL_PASS_END, PassEnd);
  Hook(KI_CALL_BACK_OPENGL_LIST_RENDER, ListRender);
  g_passes = 2;
  EXPECT_EQ(KiOpenGLRender(), 0u);
  const std::vector<std::string> expected = {"begin 0", "list", "end 0", "begin 1", "list", "end 1"};
  EXPECT_EQ(g_calls, expected);
  EXPECT_EQ(g_hold_status, 2u) << "hold image cannot change while an image is open";
  // The hidden-line flow draws the list twice, in one image.
  g_calls.clear();
  EXPECT_EQ(KiOpenGLRenderHiddenLine(), 0u);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"list", "list"}));
}

TEST_F(GLFrameTest, TheViewInGLIsTheViewsVolumeAndLookAt) {
  Hook(KI_CALL_BACK_OPENGL_LIST_RENDER, ReadMatrices);
  const KtFloat from[3] = {3, 2, 5}, to[3] = {0.5f, 0, -1}, up[3] = {0, 1, 0};
  for (KtEnum projection : {KI_VIEW_PROJECTION_PERSPECTIVE, KI_VIEW_PROJECTION_ORTHOGRAPHIC}) {
    SCOPED_TRACE(projection);
    ASSERT_EQ(KiViewSetPinhole(KiViewGet(), from, to, up, projection, projection == 2 ? 40.0 : 4.0), 0u);
    ASSERT_EQ(KiOpenGLRender(), 0u);
    KtEnum kind = 0;
    KtDouble l, r, b, t, n, f;
    ASSERT_EQ(KiViewGetOpenGLViewingVolume(KiViewGet(), &kind, &l, &r, &b, &t, &n, &f), 0u);
    EXPECT_EQ(kind, projection);
    const glm::dmat4 want = kind == 2 ? glm::frustum(l, r, b, t, n, f) : glm::ortho(l, r, b, t, n, f);
    // GL keeps and multiplies its matrices in single precision.
    for (int i = 0; i < 16; ++i) {
      EXPECT_NEAR(g_projection[i], glm::value_ptr(want)[i], 1e-6) << i;
      EXPECT_NEAR(g_model_view[i], g_look_at[i], 1e-6) << i;
    }
  }
}

// The view given back is the one last loaded, the engine's own for null.
TEST_F(GLFrameTest, TheViewGivenBackIsTheOneLastLoaded) {
  KtView other = KiViewCopy(KiViewGet());
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(KiOpenGLImageBegin(), 0u);
  EXPECT_EQ(KiOpenGLViewSet(other), 0u);
  EXPECT_EQ(KiOpenGLViewGet(), other);
  EXPECT_EQ(KiOpenGLViewSet(nullptr), 0u);
  EXPECT_EQ(KiOpenGLViewGet(), KiViewGet());
  EXPECT_EQ(KiOpenGLImageEnd(), 0u);
  EXPECT_EQ(KiViewDestroy(other), 0u);
}

TEST_F(GLFrameTest, AViewWiderThanTheViewportLimitIsRefused) {
  Hook(KI_CALL_BACK_OPENGL_LIST_RENDER, ReadLimit);
  ASSERT_EQ(KiOpenGLRender(), 0u);
  ASSERT_GT(g_limit[0], 0);
  g_calls.clear();
  ASSERT_EQ(KiViewSetResolution(KiViewGet(), KtNat32(g_limit[0]) + 1, 1, 1.0), 0u);
  EXPECT_EQ(KiOpenGLRender(), 2u);
  EXPECT_TRUE(g_calls.empty()) << "no pass runs without a view";
}

// Occlusion asked for without GPU programs: warning 1466 lists what is
// missing, a line each, once for the context however many images follow.
TEST_F(GLFrameTest, OcclusionThatCannotRunIsWarnedOncePerContext) {
  velum_test::DiagnosticRecorder seen;
  KtData mode = kv_cell_enum(1);
  ASSERT_EQ(KiControlSet(KI_CONTROL_OPENGL_AO_MODE, &mode), 0u);
  EXPECT_EQ(KiOpenGLRender(), 0u);
  EXPECT_EQ(KiOpenGLRender(), 0u);
  const auto warned = velum_test::DiagnosticLog::Numbered(1466);
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].status, KI_STATUS_WARNING);
  EXPECT_EQ(warned[0].module, KtNat32(KI_MODULE_REALTIME));
  const std::string text = warned[0].Text(0);
  EXPECT_NE(text.find("        Programmable Shading not enabled\n"), std::string::npos) << text;
  for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1)
    EXPECT_EQ(text.compare(at, 8, "        "), 0) << "each line starts with eight spaces: " << text;
  EXPECT_EQ(text.back(), '\n');
}

std::vector<std::string> g_annotated;
KtStatus Annotate(void *data) { return g_annotated.push_back(static_cast<const char *>(data)), 0; }

// Annotations run over each finished frame in installation order, not
// over a held one; append 0 replaces them all.
TEST_F(GLFrameTest, AnnotationsRunAtImageEnd) {
  g_annotated.clear();
  char a[] = "a", b[] = "b";
  EXPECT_EQ(KiOpenGLSetAnnotationFunction(nullptr, nullptr, 1), 2u);
  ASSERT_EQ(KiOpenGLSetAnnotationFunction(Annotate, a, 1), 0u);
  ASSERT_EQ(KiOpenGLSetAnnotationFunction(Annotate, b, 1), 0u);
  EXPECT_EQ(KiOpenGLRender(), 0u);
  EXPECT_EQ(g_annotated, (std::vector<std::string>{"a", "b"}));
  KtData hold = kv_cell_boolean(1);
  ASSERT_EQ(KiControlSet(KI_CONTROL_OPENGL_HOLD_IMAGE, &hold), 0u);
  EXPECT_EQ(KiOpenGLRender(), 0u);
  EXPECT_EQ(g_annotated.size(), 2u) << "a held image is not annotated";
  hold.value.n32 = 0;
  ASSERT_EQ(KiControlSet(KI_CONTROL_OPENGL_HOLD_IMAGE, &hold), 0u);
  EXPECT_EQ(KiOpenGLRemoveAnnotationFunction(Annotate, a), 0u);
  EXPECT_EQ(KiOpenGLRender(), 0u);
  EXPECT_EQ(g_annotated.back(), "b");
  EXPECT_EQ(g_annotated.size(), 3u);
  ASSERT_EQ(KiOpenGLSetAnnotationFunction(Annotate, a, 0), 0u);  // replaces b
  EXPECT_EQ(KiOpenGLRender(), 0u);
  EXPECT_EQ(g_annotated, (std::vector<std::string>{"a", "b", "b", "a"}));
  EXPECT_EQ(KiOpenGLSetAnnotationFunction(nullptr, nullptr, 0), 0u);  // removes them all
  EXPECT_EQ(KiOpenGLRender(), 0u);
  EXPECT_EQ(g_annotated.size(), 4u);
}

KtStatus BadEnum(KtPrimRef) noexcept { return glEnable(0xFFFF), 0; }

// A GL error left by the frame is reported at image end as 939 with GLU's
// text, and the render says so with a warning.
TEST_F(GLFrameTest, AGLErrorIsReportedAtImageEnd) {
  velum_test::DiagnosticRecorder seen;
  Hook(KI_CALL_BACK_OPENGL_LIST_RENDER, BadEnum);
  EXPECT_EQ(KiOpenGLRender(), KI_STATUS_WARNING);
  const auto reported = velum_test::DiagnosticLog::Numbered(939);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].Text(0), reinterpret_cast<const char *>(gluErrorString(GL_INVALID_ENUM)));
  EXPECT_EQ(KiOpenGLRender(), KI_STATUS_WARNING) << "each frame checks anew";
}

// Every allocation of an initialise, one render and a terminate refused in
// turn: a failure status, nothing left behind, and the module ready again.
TEST_F(GLFrameTest, RefusedAllocationsOverAFrameLeaveNothing) {
  ASSERT_EQ(KiOpenGLTerminate(), 0u);
  const size_t points = velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
    run.Armed([] {
      KtStatus s = KiOpenGLInitialise();
      if (s) return s;
      s = KiOpenGLRender();
      return s | KiOpenGLTerminate();
    });
    KiOpenGLTerminate();  // a run stopped early still lets go of its GL state
    EXPECT_EQ(KiOpenGLInitialise(), 0u) << "initialisable again";
    EXPECT_EQ(KiOpenGLTerminate(), 0u);
  });
  EXPECT_GT(points, 3u) << "the device image, the context record, the read-back";
}

// The loader's rows as the test reads them: each extension's has function
// and table member, each entry point's slot.
struct LoaderRow {
  const char *name;
  int (*has)();
  int (KcGLExtension::*member)();
  size_t slot;  // entry points: the slot's offset in the table
};
const LoaderRow kLoaderRows[] = {
#define KV_GL_EXTENSION(suffix, name, also) {name, has##suffix, &KcGLExtension::has##suffix, 0},
#define KV_GL_ENTRY(suffix, type, result, name, parameters, arguments) \
  {"gl" #name, nullptr, nullptr, offsetof(KcGLExtension, gl##name)},
#include "ki/opengl_extension_list.inc"
#undef KV_GL_EXTENSION
#undef KV_GL_ENTRY
};

struct ExtensionsSeen {
  std::vector<std::string> wrong;  // rows whose answer differs from the context's own
  int present = 0, absent = 0;
  GLint unit = 0;
  GLboolean fence = 1;
} g_seen;

// Inside the frame: every has answer against GL_EXTENSIONS, the slots of a
// table of the test's own against eglGetProcAddress, and wrappers called.
KtStatus ReadExtensions(KtPrimRef) noexcept {
  std::istringstream words(reinterpret_cast<const char *>(glGetString(GL_EXTENSIONS)));
  std::set<std::string> listed;
  for (std::string w; words >> w;) listed.insert(w);
  auto on = [&](const char *n) { return listed.count(n) != 0; };
  KcGLExtension *own = CreateExtensionPtrs();
  int present = 0;
  for (const LoaderRow &r : kLoaderRows) {
    if (r.has) {
      const std::string n = r.name;
      bool want = on(r.name);
      if (n == "GL_ATI_texture_float") want = want || on("GL_APPLE_float_pixels");
      if (n == "GL_NV_texture_rectangle") want = want || on("GL_ARB_texture_rectangle") || on("GL_EXT_texture_rectangle");
      if (r.has() != int(want)) g_seen.wrong.push_back(n + " from the current table");
      present = own ? (own->*r.member)() : 0;
      if (present != int(want)) g_seen.wrong.push_back(n + " from a new table");
      ++(want ? g_seen.present : g_seen.absent);
    } else if (own) {
      void *slot = nullptr;
      std::memcpy(&slot, reinterpret_cast<const char *>(own) + r.slot, sizeof slot);
      void *want = present ? reinterpret_cast<void *>(eglGetProcAddress(r.name)) : nullptr;
      if (slot != want) g_seen.wrong.push_back(std::string(r.name) + "'s slot");
    }
  }
  DeleteExtensionPtrs(own);
  KV_glActiveTextureARB(GL_TEXTURE1);
  glGetIntegerv(GL_ACTIVE_TEXTURE, &g_seen.unit);
  KV_glActiveTextureARB(GL_TEXTURE0);
  // An absent extension's wrappers: zero, and one diagnostic per slot.
  if (!on("GL_NV_fence")) {
    g_seen.fence = KV_glIsFenceNV(1);
    KV_glIsFenceNV(2);
  }
  return 0;
}

// The frame's context record against the context's own extension string.
TEST_F(GLFrameTest, TheExtensionTableAnswersAsTheContextsOwnString) {
  velum_test::DiagnosticRecorder seen;
  g_seen = {};
  Hook(KI_CALL_BACK_OPENGL_LIST_RENDER, ReadExtensions);
  ASSERT_EQ(KiOpenGLRender(), 0u);
  EXPECT_EQ(g_seen.wrong, std::vector<std::string>());
  EXPECT_EQ(g_seen.present + g_seen.absent, 102);
  std::printf("extension table: %d present, %d absent\n", g_seen.present, g_seen.absent);
  EXPECT_EQ(g_seen.unit, GL_TEXTURE1);
  EXPECT_EQ(g_seen.fence, GL_FALSE);
  const auto said = velum_test::DiagnosticLog::Numbered(939);
  ASSERT_EQ(said.size(), 1u) << "once per table and slot";
  EXPECT_EQ(said[0].Text(0), "glIsFenceNV called without an entry point");
  EXPECT_EQ(said[0].status, KtStatus(KI_STATUS_DEBUG));
  // Outside the frame no record is current: nothing is asked or called.
  EXPECT_EQ(hasARBMultitexture(), 0);
}

// What the probe should find, read from GL directly inside a frame.
struct ProbeSeen {
  std::string vendor, renderer, version, glsl;
  KtNat32 shadow_bits = 0, clip_planes = 0, lights = 6, shadowed_lights = 3;
  bool glsl_programs = false, occlusion_extensions = false;
} g_probe;

KtStatus ReadProbe(KtPrimRef) noexcept {
  std::istringstream words(reinterpret_cast<const char *>(glGetString(GL_EXTENSIONS)));
  std::set<std::string> listed;
  for (std::string w; words >> w;) listed.insert(w);
  auto on = [&](const char *n) { return listed.count(n) != 0; };
  auto text = [](GLenum name) { return std::string(reinterpret_cast<const char *>(glGetString(name))); };
  auto integer = [](GLenum name) {
    GLint v = 0;
    glGetIntegerv(name, &v);
    return v;
  };
  g_probe.vendor = text(GL_VENDOR), g_probe.renderer = text(GL_RENDERER), g_probe.version = text(GL_VERSION);
  GLint stencil = 0;
  glGetIntegerv(GL_STENCIL_BITS, &stencil);
  const bool combine = on("GL_ARB_multitexture") && on("GL_EXT_texture_env_combine");
  g_probe.shadow_bits = (combine ? 0x1u : 0u) | (combine && on("GL_NV_register_combiners") && stencil > 0 ? 0x2u : 0u) |
                        (on("GL_ARB_shadow") && on("GL_ARB_depth_texture") ? 0x4u : 0u);
  g_probe.clip_planes = KtNat32(std::min(integer(GL_MAX_CLIP_PLANES), 6));
  g_probe.glsl_programs = on("GL_ARB_shading_language_100") && on("GL_ARB_shader_objects") &&
                          on("GL_ARB_fragment_shader") && on("GL_ARB_vertex_shader");
  if (g_probe.glsl_programs) {
    g_probe.glsl = text(GL_SHADING_LANGUAGE_VERSION_ARB);
    const KtNat32 budget = KtNat32(integer(GL_MAX_VARYING_FLOATS_ARB) / 4 - 5),
                  units = KtNat32(integer(GL_MAX_TEXTURE_IMAGE_UNITS_ARB) - 8);  // negative: huge
    const KtNat32 least = std::min(budget, units);
    g_probe.shadowed_lights = std::min(least, 10u), g_probe.lights = std::min(2 * least, 20u);
  }
  g_probe.occlusion_extensions = on("GL_EXT_framebuffer_object") && on("GL_ATI_draw_buffers") &&
                                 on("GL_ARB_color_buffer_float") && on("GL_EXT_framebuffer_blit");
  return 0;
}

KtData Query(KtNat32 kind, void *object = nullptr) {
  KtData out{};
  EXPECT_EQ(KiOpenGLQuery(kind, object, &out), 0u) << kind;
  return out;
}

// The context record's figures against GL read directly. The same test
// runs in processes of its own under Mesa's override variables
// (tests/opengl/CMakeLists.txt): there the override's effect is pinned.
TEST_F(GLFrameTest, TheProbeFindsWhatTheContextSays) {
  Hook(KI_CALL_BACK_OPENGL_LIST_RENDER, ReadProbe);
  ASSERT_EQ(KiOpenGLRender(), 0u);
  EXPECT_EQ(std::string(Query(1).value.str), g_probe.vendor);
  EXPECT_EQ(std::string(Query(2).value.str), g_probe.renderer);
  EXPECT_EQ(std::string(Query(3).value.str), g_probe.version);
  EXPECT_EQ(Query(4).value.n32, g_probe.glsl_programs ? 0x2u : 0u) << "no Cg runtime";
  EXPECT_EQ(Query(5).value.n32, g_probe.lights);
  EXPECT_EQ(Query(6).value.n32, g_probe.shadowed_lights);
  EXPECT_EQ(Query(7).value.n32, g_probe.shadow_bits);
  EXPECT_EQ(Query(9).value.n32, g_probe.clip_planes);
  EXPECT_EQ(Query(8).value.n32, 0u) << "no light";
  KtData none{};
  EXPECT_EQ(KiOpenGLQuery(11, nullptr, &none) & KI_STATUS_FAIL, KtStatus(KI_STATUS_FAIL));
  const bool glsl_130 = g_probe.glsl.size() > 2 && !(g_probe.glsl[0] <= '1' && g_probe.glsl[2] < '3');
  // llvmpipe links the loop test, so occlusion rests on the extensions and version.
  EXPECT_EQ(Query(10).value.n32, KtNat32(g_probe.glsl_programs && g_probe.occlusion_extensions && glsl_130));
  const char *extensions = std::getenv("MESA_EXTENSION_OVERRIDE"), *glsl = std::getenv("MESA_GLSL_VERSION_OVERRIDE");
  if (extensions && std::string(extensions) == "-GL_ARB_shadow") {
    EXPECT_EQ(Query(7).value.n32, 0x1u);
  }
  if (glsl && std::string(glsl) == "120") {
    EXPECT_EQ(g_probe.glsl.substr(0, 4), "1.20");
    EXPECT_EQ(Query(10).value.n32, 0u) << "GLSL 1.20 runs no occlusion";
  }
  if (!extensions && !glsl) {  // llvmpipe as it comes
    EXPECT_EQ(Query(7).value.n32, 0x5u);
    EXPECT_EQ(Query(5).value.n32, 20u);
    EXPECT_EQ(Query(6).value.n32, 10u);
  }
}

KtGLTextureObject g_texture{};
GLboolean g_texture_there = GL_FALSE;
GLenum g_texture_error = GL_NO_ERROR;
KtStatus MakeTexture(KtPrimRef) noexcept {
  static unsigned char pixels[2 * 2 * 3] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9};
  static KtImage *image = [] {
    KtImage *i = KiImageCreate();
    i->Width = 2, i->Height = 2, i->Depth = 24, i->Data = pixels;
    return i;
  }();
  g_texture.image = image;
  KtStatus s = KvOpenGLGenTexture(&g_texture);
  s |= KvOpenGLLoadTexImage2D(&g_texture);
  g_texture_there = glIsTexture(g_texture.name);
  g_texture_error = glGetError();
  image->Data = nullptr;  // the pixels are the test's
  return s;
}
KtStatus LookForTexture(KtPrimRef) noexcept { return g_texture_there = glIsTexture(g_texture.name), 0; }

// A texture deleted between two images is gone in the second: outside an
// image its context is made current for the deletion.
TEST_F(GLFrameTest, ATextureDeletedBetweenImagesIsGone) {
  Hook(KI_CALL_BACK_OPENGL_LIST_RENDER, MakeTexture);
  ASSERT_EQ(KiOpenGLRender(), 0u);
  ASSERT_TRUE(g_texture_there);
  EXPECT_EQ(g_texture_error, GLenum(GL_NO_ERROR));
  const GLuint name = g_texture.name;
  EXPECT_GE(g_texture.context, 0);
  EXPECT_EQ(KvOpenGLDeleteTexture(&g_texture), 0u);
  EXPECT_EQ(g_texture.name, 0u);
  g_texture.name = name;
  Hook(KI_CALL_BACK_OPENGL_LIST_RENDER, LookForTexture);
  ASSERT_EQ(KiOpenGLRender(), 0u);
  EXPECT_FALSE(g_texture_there);
  EXPECT_EQ(KvOpenGLDeleteTexture(nullptr), KtStatus(KI_STATUS_BAD_ARGUMENT));
}

std::vector<GLuint> g_objects;
KtStatus g_deleted_status = 1;
// A program with twelve shaders attached, deleted in the current context.
KtStatus DeleteBigProgram(KtPrimRef) noexcept {
  g_objects.clear();
  const GLhandleARB program = KV_glCreateProgramObjectARB();
  for (int i = 0; i < 12; ++i) {
    const GLhandleARB shader = KV_glCreateShaderObjectARB(i % 2 ? GL_VERTEX_SHADER_ARB : GL_FRAGMENT_SHADER_ARB);
    KV_glAttachObjectARB(program, shader);
    g_objects.push_back(shader);
  }
  g_objects.push_back(program);
  g_deleted_status = kv_gl_delete_glsl_program(program, -1);
  auto is_shader = reinterpret_cast<PFNGLISSHADERPROC>(eglGetProcAddress("glIsShader"));
  auto is_program = reinterpret_cast<PFNGLISPROGRAMPROC>(eglGetProcAddress("glIsProgram"));
  for (GLuint &o : g_objects) o = is_shader(o) || is_program(o);  // what is left
  return 0;
}

// Ten shaders fetched at a time without detaching would come back for ever.
TEST_F(GLFrameTest, AProgramWithManyShadersIsDeletedWhole) {
  Hook(KI_CALL_BACK_OPENGL_LIST_RENDER, DeleteBigProgram);
  ASSERT_EQ(KiOpenGLRender(), 0u);
  EXPECT_EQ(g_deleted_status, 0u);
  EXPECT_EQ(g_objects, std::vector<GLuint>(13, 0)) << "every shader and the program gone";
}

std::vector<int> g_clipping;  // planes 0..2 enabled: after the view set, disable, enable
KtStatus SwitchClipping(KtPrimRef) noexcept {
  auto read = [] {
    for (GLenum p = GL_CLIP_PLANE0; p <= GL_CLIP_PLANE2; ++p) g_clipping.push_back(glIsEnabled(p));
  };
  read();
  kv_gl_disable_clipping();
  read();
  kv_gl_enable_clipping();
  read();
  return 0;
}

// The user clip planes switched off and on again inside an image: only
// those switched on, and nothing while user clip planes are off.
TEST_F(GLFrameTest, ClippingSwitchesTheUsersPlanes) {
  g_clipping.clear();
  const KtDouble plane[4] = {0, 0, 1, 0};
  ASSERT_EQ(KiOpenGLClipPlaneSet(1, plane), 0u);
  KtData on = kv_cell_boolean(1);
  ASSERT_EQ(KiControlSet(KI_CONTROL_OPENGL_USER_CLIP_PLANES, &on), 0u);
  Hook(KI_CALL_BACK_OPENGL_LIST_RENDER, SwitchClipping);
  ASSERT_EQ(KiOpenGLRender(), 0u);
  EXPECT_EQ(g_clipping, (std::vector<int>{0, 1, 0, 0, 0, 0, 0, 1, 0}));
  g_clipping.clear();
  KtData off = kv_cell_boolean(0);
  ASSERT_EQ(KiControlSet(KI_CONTROL_OPENGL_USER_CLIP_PLANES, &off), 0u);
  ASSERT_EQ(KiOpenGLRender(), 0u);
  for (int enabled : g_clipping) EXPECT_EQ(enabled, 0) << "user clip planes off";
  EXPECT_EQ(g_clipping.size(), 9u);
}

}  // namespace
