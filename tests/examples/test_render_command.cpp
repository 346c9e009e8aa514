// velum_render beside the same render in-process: a session the test
// writes (a sphere on a ground under a point light, a plain sky) is
// rendered by velum_render as a child process and, here, by its view's
// render method through the PNG file driver. The two files are equal byte
// for byte; libpng reads both back (the background pixel is the sky's
// colour, 0.2 0.3 0.5 in eight bits) and pngcheck passes the command's.
// The first-image scene the build writes goes through the view's
// post-process phase and the real post-process module: with a blur in
// the engine's list, the file is the plain render's picture blurred by
// the same kernel (renormalised at the borders) to within one level of
// eight bits; pngcheck, libpng and PIL read it. A box the test writes
// goes through the final-gather phase with a "final gather controller"
// under the view's GI controller. A mesh with vertex colours in a "base"
// colour renders them through the tool, Lambert's closed form at its
// centre.
#include <sched.h>
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "engine_data.h"
#include "example_start.h"
#include "view_controllers.h"
#include "ki/control.h"
#include "ki/entity_search.h"
#include "ki/interfaces.h"
#include "ki/sesman_ids.h"
#include "ki/shading_ids.h"
#include "ki/entity.h"
#include "ki/full_tracer_ids.h"
#include "ki/ids.h"
#include "ki/image.h"
#include "ki/io_manager.h"
#include "ki/iomgr_ids.h"
#include "ki/multi_thread_ids.h"
#include "ki/postprocess.h"
#include "ki/postprocess_ids.h"
#include "ki/shader.h"
#include "ki/shaderdb_ids.h"
#include "ki/shading.h"
#include "ki/sesman_kga.h"
#include "ki/sesman_session_ids.h"
#include "ki/sesman_session_view_ids.h"
#include "area_scene.h"
#include "render_styles.h"
#include "session_builder.h"
#include "support/shader_prototypes.h"
#include "support/command_picture.h"
#include "support/diagnostics_support.h"
#include "support/png_pixels.h"
#include "support/shell_support.h"

#ifndef VELUM_RENDER_PROGRAM
#error "VELUM_RENDER_PROGRAM must name velum_render"
#endif

namespace {

constexpr KtNat32 kWidth = 48, kHeight = 36;

std::string Bytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using velum_test::ReadPngBytes;

class RenderCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/velum-render-command-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    ASSERT_EQ(velum_example::Start("render_command", KI_SEVERITY_ERROR), 0);
    ASSERT_FALSE(KI_FAILED(velum_example::SetNotifyHandler(&velum_example::ErrorsOnly)));
    ASSERT_FALSE(KI_FAILED(velum_example::StartSessionManager(velum_example::DataFolder(), false)));
  }
  void TearDown() override {
    KiSystemTerminate();
    velum_test::Shell("rm -rf " + folder_);
  }
  // The test's session, saved to session.kga.
  std::string WriteSession() {
    velum_example::Failure f;
    velum_example::SessionBuilder b("test", f);
    b.Add(first_image_scene::UvSphere({0, 1, 0}, 1, 24, 12), b.Material("red", "matte", 0.8f, 0.2f, 0.2f));
    b.Add(first_image_scene::Ground(6), b.Material("grey", "matte", 0.7f, 0.7f, 0.7f));
    b.PointLight("key", {3, 5, 4}, 1, {1, 1, 1});
    const std::string path = folder_ + "/session.kga";
    if (!KI_FAILED(b.Finish({0.2f, 0.3f, 0.5f}, {0, 2, 6}, {0, 0.8f, 0}, 320, 240)))
      f.Note("KiSessionSaveToKGA", KiSessionSaveToKGA(b.session(), path.c_str()));
    b.Destroy();
    EXPECT_EQ(f.step, nullptr) << f.step << " 0x" << std::hex << f.status;
    return path;
  }
  // The session file's current view rendered here through its render
  // method, into a PNG file through the file driver (once per file).
  void RenderInProcess(const std::string &session_path, std::initializer_list<std::string> files,
                       const std::function<void(size_t, KtEntity view)> &before = nullptr) {
    KtEntity session = KiSessionCreateFromKGA(session_path.c_str(), 0);
    ASSERT_NE(session, nullptr);
    RenderSession(session, files, before);
    EXPECT_EQ(KiEntityDestroy(session), 0u);
  }
  // The same for a session in memory, at width x height, which it keeps.
  void RenderSession(KtEntity session, std::initializer_list<std::string> files,
                     const std::function<void(size_t, KtEntity view)> &before = nullptr, KtNat32 width = kWidth,
                     KtNat32 height = kHeight) {
    KtData cell{};
    ASSERT_EQ(KiEntityGetVariable(session, KI_SESSION_VAR_CURRENT + KI_ENTITY_TYPE_VIEW, &cell), 0u);
    KtEntity view = static_cast<KtEntity>(cell.value.ptr);
    ASSERT_NE(view, nullptr);
    ASSERT_FALSE(KI_FAILED(KiSessionViewSetSession(view, session)));
    for (auto [variable, value] : {std::pair{KI_SESSION_VIEW_VAR_WIDTH, width}, {KI_SESSION_VIEW_VAR_HEIGHT, height}}) {
      KtData n = velum_example::Cell(KI_TYPE_NAT32);
      n.value.n32 = value;
      ASSERT_FALSE(KI_FAILED(KiEntitySetVariable(view, variable, &n)));
    }
    // The method read from the file makes its interface shader when its id is set anew.
    KtData execute = velum_example::Cell(KI_TYPE_ENUM);
    ASSERT_FALSE(KI_FAILED(KiEntitySetVariable(view, KI_SESSION_VIEW_VAR_STD_EXECUTE, &execute)));
    execute.value.n32 = KI_EXECUTE_FULL_TRACER;
    ASSERT_FALSE(KI_FAILED(KiEntitySetVariable(view, KI_SESSION_VIEW_VAR_STD_EXECUTE, &execute)));
    velum_example::SetStyleExecute(KI_EXECUTE_FULL_TRACER);
    KtData threads = velum_example::Cell(KI_TYPE_INT32);
    threads.value.i32 = -2;  // on this thread: the test starts none
    ASSERT_FALSE(KI_FAILED(KiControlSet(KI_CONTROL_MULTI_THREAD_THREADS, &threads)));
    KtDriver png = KiDriverFindFromName("kidrvpng");
    ASSERT_NE(png, nullptr);
    size_t n = 0;
    for (const std::string &out : files) {
      if (before) before(n++, view);
      FILE *file = std::fopen(out.c_str(), "wb");
      ASSERT_NE(file, nullptr);
      KtData pointer = velum_example::Cell(KI_TYPE_GENERIC_PTR);
      pointer.value.ptr = png;
      EXPECT_FALSE(KI_FAILED(KiEntitySetVariable(view, KI_SESSION_VIEW_VAR_DRIVER, &pointer)));
      pointer.value.ptr = file;
      EXPECT_FALSE(KI_FAILED(KiEntitySetVariable(view, KI_SESSION_VIEW_VAR_DEVICE, &pointer)));
      EXPECT_FALSE(KI_FAILED(KiEntityAction(view, KI_SESSION_VIEW_ACTION_RENDER, KtNat32{0})));
      EXPECT_EQ(std::fclose(file), 0);
    }
  }
  std::string folder_;
};

// A 3 x 3 binomial blur through the fixed filter: Fwidth and Fheight set by
// the shader's uniforms, one kernel cell a call.
constexpr float kBlur[3][3] = {{1, 2, 1}, {2, 4, 2}, {1, 2, 1}};
KtStatus BlurSize(KtShaderData *) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  g->Fwidth = g->Fheight = 3;
  return 0;
}
KtStatus BlurCell(KtShaderPrototype, void *globals, KtShaderData *, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const float w = kBlur[KtInt32(g->yf) + 1][KtInt32(g->xf) + 1];
  g->Co[0] = g->Co[1] = g->Co[2] = w;
  return 0;
}

TEST_F(RenderCommand, TheFirstImageSceneGoesThroughThePostProcessList) {
  const std::string scene = std::string(VELUM_DATA_DIR) + "/scenes/first-image.kga";
  const std::string plain = folder_ + "/plain.png", blurred = folder_ + "/blurred.png";
  ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_POSTPROCESS, "test blur", {0x8030300u}, {}, BlurCell,
                                          {.uniforms = BlurSize, .has_mode = true, .mode = 0x11,
                                           .globals = {"Co", "xf", "yf", "Fwidth", "Fheight"}}),
            0u);
  KtShader blur = KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS, "test blur");
  ASSERT_NE(blur, nullptr);
  KtShaderRef list = KiShaderReferenceCreate(blur);
  ASSERT_NE(list, nullptr);
  // The plain picture first, then the same view with the blur in the engine's list.
  RenderInProcess(scene, {plain, blurred}, [&](size_t n, KtEntity) { EXPECT_EQ(KiPostprocessListSet(n ? list : nullptr), 0u); });
  EXPECT_EQ(KiPostprocessListSet(nullptr), 0u);
  KiShaderReferenceDestroy(list, 0);
  KiShaderDestroy(blur);
  EXPECT_EQ(velum_test::Shell("pngcheck -q " + blurred), "");
  png_uint_32 w = 0, h = 0, w2 = 0, h2 = 0;
  const std::vector<png_byte> before = ReadPngBytes(plain, &w, &h), after = ReadPngBytes(blurred, &w2, &h2);
  ASSERT_EQ(before.size(), size_t(kWidth) * kHeight * 3);
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(w2, kWidth);
  EXPECT_EQ(h2, kHeight);
  int worst = 0, changed = 0;
  for (int y = 0; y < int(kHeight); ++y)
    for (int x = 0; x < int(kWidth); ++x)
      for (int c = 0; c < 3; ++c) {
        double sum = 0, weight = 0;
        bool clipped = false;  // a neighbour at 255 may have been brighter in the buffer
        for (int i = -1; i <= 1; ++i)
          for (int j = -1; j <= 1; ++j) {
            if (y + i < 0 || y + i >= int(kHeight) || x + j < 0 || x + j >= int(kWidth)) continue;
            const png_byte v = before[(size_t(y + i) * kWidth + size_t(x + j)) * 3 + c];
            sum += kBlur[i + 1][j + 1] * v;
            weight += kBlur[i + 1][j + 1];
            clipped |= v == 255;
          }
        const int got = after[(size_t(y) * kWidth + x) * 3 + c];
        if (!clipped) worst = std::max(worst, int(std::lround(std::fabs(got - sum / weight) + 0.49)));
        changed += got != before[(size_t(y) * kWidth + x) * 3 + c];
      }
  EXPECT_LE(worst, 1) << "blurred file against the plain one blurred here";
  EXPECT_GT(changed, 30) << "the sphere's outline is softened";
  // PIL reads the same pixels libpng read.
  const velum_test::PilDecoded pil = velum_test::PilDecode(blurred);
  EXPECT_EQ(pil.mode, "RGB") << pil.hex;
  EXPECT_EQ(pil.width, kWidth);
  EXPECT_EQ(pil.height, kHeight);
  std::string hex;
  for (png_byte b : after) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
  EXPECT_TRUE(pil.hex == hex) << "PIL and libpng read other pixels";
}

TEST_F(RenderCommand, TheCommandWritesWhatTheViewsRenderMethodWrites) {
  const std::string session = WriteSession();
  ASSERT_FALSE(HasFailure());
  const std::string child = folder_ + "/child.png", here = folder_ + "/here.png";
  const std::string command = std::string(VELUM_RENDER_PROGRAM) + " -q -j 1 -s " + std::to_string(kWidth) + "x" +
                              std::to_string(kHeight) + " -o " + child + " " + session;
  ASSERT_EQ(velum_test::Shell(command), "");
  RenderInProcess(session, {here});
  EXPECT_EQ(velum_test::Shell("pngcheck -q " + child), "");
  const std::string a = Bytes(child), b = Bytes(here);
  ASSERT_GT(a.size(), 100u);
  EXPECT_TRUE(a == b) << "the command's file (" << a.size() << " bytes) and the in-process one (" << b.size()
                      << " bytes) differ";
  png_uint_32 w = 0, h = 0, w2 = 0, h2 = 0;
  const std::vector<png_byte> pixels = ReadPngBytes(child, &w, &h), again = ReadPngBytes(here, &w2, &h2);
  ASSERT_EQ(pixels.size(), size_t(kWidth) * kHeight * 3);
  EXPECT_EQ(w, kWidth);
  EXPECT_EQ(h, kHeight);
  EXPECT_EQ(pixels, again);
  EXPECT_EQ(pixels[0], 51);  // 0.2, 0.3, 0.5 of 255, rounded
  EXPECT_EQ(pixels[1], 77);
  EXPECT_EQ(pixels[2], 128);
  const png_byte *centre = &pixels[(size_t(kHeight) / 2 * kWidth + kWidth / 2) * 3];
  EXPECT_GT(centre[0], 2 * std::max(centre[1], centre[2])) << "the red sphere in the middle";
}

// The panel scene's "area" light (area_scene.h) keeps its emitter in the
// session file: the picture velum_render draws from the file is the one
// the session drew before it was saved, within 1/255 (the emitter's
// vertices go through the file's floats). The same light saved without an
// emitter, or with a "primitive" that is no primitive, is written and read
// back, and renders without its light (the sky, a black ground): the
// emitter is never taken from what the argument points at.
TEST_F(RenderCommand, AnAreaLightReadBackFromItsFileDrawsWhatItDrewBeforeSaving) {
  constexpr KtNat32 kW = 160, kH = 120;
  enum Emitter { kPanel, kNone, kNotAPrimitive };
  constexpr KtInt32 kNoEmitter = 911;  // the "area" light's: it has no "primitive"
  auto write = [&](Emitter emitter, const std::string &path, const std::string &before) {
    velum_example::Failure f;
    velum_example::SessionBuilder b("area", f);
    KtShader light = nullptr;
    area_scene::AreaLightContent(b, true, emitter == kPanel, f, &light);
    KtMaterial stranger = emitter == kNotAPrimitive ? KiMaterialCreate() : nullptr;
    if (stranger) {  // a live engine object of another kind
      KtData cell = velum_example::Cell(KI_TYPE_GENERIC_PTR);
      cell.value.ptr = stranger;
      ASSERT_NE(light, nullptr);
      EXPECT_EQ(KiShaderSetArg(light, "primitive", &cell), 0u);
    }
    ASSERT_EQ(f.step, nullptr) << f.step << " 0x" << std::hex << f.status;
    if (!before.empty()) RenderSession(b.session(), {before}, nullptr, kW, kH);
    // What is dropped is said: the save answers a warning for it, in the
    // legacy form (an engine of 7.3) too.
    EXPECT_EQ(KiSessionSaveToKGA(b.session(), path.c_str()), stranger ? KI_STATUS_WARNING : 0u);
    if (stranger) {
      KtData word = velum_example::Cell(KI_TYPE_ENUM);
      word.value.n32 = 0x7030000u;
      ASSERT_EQ(KiControlSet(KI_CONTROL_IOMGR_WRITE_VERSION, &word), 0u);
      EXPECT_EQ(KiSessionSaveToKGA(b.session(), (path + ".legacy").c_str()), KI_STATUS_WARNING);
      word.value.n32 = KI_IOMGR_DEFAULT_WRITE_VERSION;
      KiControlSet(KI_CONTROL_IOMGR_WRITE_VERSION, &word);
    }
    EXPECT_EQ(b.Destroy(), 0u);
    if (stranger) KiMaterialDestroy(stranger);
  };
  auto command = [&](const std::string &session, const std::string &out) {
    return velum_test::CommandPicture(std::string(VELUM_RENDER_PROGRAM) + " -q -j 1 -s " + std::to_string(kW) + "x" +
                                          std::to_string(kH) + " -o " + out + " " + session,
                                      out, kW, kH);
  };
  const std::string session = folder_ + "/area.kga", built = folder_ + "/built.png";
  write(kPanel, session, built);
  ASSERT_FALSE(HasFailure());
  png_uint_32 w = 0, h = 0;
  const std::vector<png_byte> before = ReadPngBytes(built, &w, &h), after = command(session, folder_ + "/read.png");
  ASSERT_EQ(before.size(), size_t(kW) * kH * 3);
  ASSERT_EQ(after.size(), before.size());
  int worst = 0;
  for (size_t i = 0; i < before.size(); ++i) worst = std::max(worst, std::abs(int(before[i]) - int(after[i])));
  EXPECT_LE(worst, 1) << "the file's picture against the one drawn before saving";
  // The ground left of the sphere is lit, the umbra right of it is not.
  const auto green = [&](const std::vector<png_byte> &rgb, double x, double z) {
    KtNat32 c = 0, r = 0;
    EXPECT_TRUE(area_scene::PixelOf({float(x), 0, float(z)}, kW, kH, &c, &r));
    return int(rgb[(size_t(r) * kW + c) * 3 + 1]);
  };
  EXPECT_GT(green(after, -2.5, 0.5), 60) << "under the panel";
  EXPECT_LT(green(after, 1.3, 0), 3) << "in the umbra";

  for (Emitter emitter : {kNone, kNotAPrimitive}) {
    SCOPED_TRACE(emitter);
    const std::string path = folder_ + "/dark.kga";
    write(emitter, path, "");
    const std::vector<png_byte> dark = command(path, folder_ + "/dark.png");
    ASSERT_EQ(dark.size(), before.size());
    EXPECT_EQ(green(dark, -2.5, 0.5), 0) << "no emitter, no light";
    EXPECT_EQ(dark[1], 77) << "the sky";
    // Read back here, the light's prerender says why it gives no light.
    KtData severities = velum_example::Cell(KI_TYPE_NAT32);
    severities.value.n32 = KI_SEVERITY_ERROR | KI_SEVERITY_WARNING;
    ASSERT_EQ(KiControlSet(KI_CONTROL_SYSTEM_SEVERITY_MASK, &severities), 0u);
    velum_test::DiagnosticRecorder recorder;
    RenderInProcess(path, {folder_ + "/dark-here.png"}, nullptr);
    size_t said = 0;
    for (const velum_test::Diagnostic &d : recorder.Seen())
      said += d.module == KI_MODULE_COBALT && d.number == kNoEmitter && d.status == KI_STATUS_BAD_ARGUMENT;
    // Each of the ray tracer's threads prepares its own alias of the light
    // and says it once: the main thread alone, or it and one a processor
    // (as many as the environment lets the render have).
    cpu_set_t cpus;
    ASSERT_EQ(sched_getaffinity(0, sizeof cpus, &cpus), 0);
    EXPECT_GE(said, 1u) << "the light's diagnostic";
    EXPECT_LE(said, size_t(CPU_COUNT(&cpus)) + 1) << "the light's diagnostic, at most once a thread";
    severities.value.n32 = KI_SEVERITY_ERROR;
    KiControlSet(KI_CONTROL_SYSTEM_SEVERITY_MASK, &severities);
  }
}

// A session holding a window light (an "area sky" over its "area" panel
// and a "sky") is destroyed whole, as built and as read back from its
// file: the light's end once refused (0x40000012), so the session kept
// itself and leaked its tree (which the sanitizer build's leak check sees).
TEST_F(RenderCommand, ASessionWithAnAreaSkyWindowIsDestroyedWhole) {
  using B = velum_example::SessionBuilder;
  velum_example::Failure f;
  B b("window", f);
  b.Add(first_image_scene::Ground(6), b.Material("grey", "matte", 0.7f, 0.7f, 0.7f));
  KtShader panel = b.Shader({KI_SHADER_CLASS_LIGHT, "area", {B::Shadows(true)}});
  KtShader sky = b.Shader({KI_SHADER_CLASS_LIGHT, "sky", {B::Float("intensity", 100)}});
  ASSERT_TRUE(panel && sky);
  KtData quad = velum_example::Cell(KI_TYPE_GENERIC_PTR), held = velum_example::Cell(KI_TYPE_SHADER),
         outside = velum_example::Cell(KI_TYPE_SHADER);
  quad.value.ptr = first_image_scene::GridQuad({-1, 3, -1}, {2, 0, 0}, {0, 0, 2}, 1).Make();
  EXPECT_EQ(KiShaderSetArg(panel, "primitive", &quad), 0u);
  held.value.ptr = panel, outside.value.ptr = sky;
  b.Light("window", "area sky", {{"area shader", held}, {"sky shader", outside}});
  const std::string path = folder_ + "/window.kga";
  if (!KI_FAILED(b.Finish({0, 0, 0}, {0, 2, 6}, {0, 0, 0}, kWidth, kHeight)))
    f.Note("KiSessionSaveToKGA", KiSessionSaveToKGA(b.session(), path.c_str()));
  EXPECT_EQ(b.Destroy(), 0u) << "as built";
  ASSERT_EQ(f.step, nullptr) << f.step << " 0x" << std::hex << f.status;
  KtEntity read = KiSessionCreateFromKGA(path.c_str(), 0);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(KiEntityDestroy(read), 0u) << "as read back";
}

// A square mesh facing the camera whose vertices carry colours (an affine
// function of the position, so the centre's colour is the corners' mean)
// in a material of the "base" colour and a "matte" reflectance (no ambient,
// diffuse factor 0.9), lit by a point light at the eye under a black sky:
// saved, rendered by velum_render, its centre pixel is Lambert's closed
// form C kd L cos 0 within 1/255, C the centre's vertex colour.
TEST_F(RenderCommand, AVertexColouredMeshRendersItsColoursThroughTheBaseShader) {
  constexpr KtNat32 kSide = 33;  // odd: one pixel's centre on the view's axis
  const KtFloat kd = 0.9f, light[3] = {1, 0.9f, 0.7f};
  const KtFloat at[12] = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0}, up[12] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
  const KtFloat colours[12] = {0.2f, 0.3f, 0.9f, 0.8f, 0.2f, 0.6f, 0.9f, 0.7f, 0.1f, 0.3f, 0.8f, 0.4f};  // d = c + a - b
  const KtNat32 corners = 4, indices[4] = {0, 1, 2, 3};
  const KtNat32 ids[3] = {KI_PROP_VERT_WORLD, KI_PROP_VERT_NORMAL, KI_PROP_VERT_COLOUR};
  KtData cells[3]{};
  for (KtData &c : cells) c.type = KI_TYPE_FLOAT_PTR;
  cells[0].value.ptr = const_cast<KtFloat *>(at), cells[1].value.ptr = const_cast<KtFloat *>(up);
  cells[2].value.ptr = const_cast<KtFloat *>(colours);

  velum_example::Failure f;
  velum_example::SessionBuilder b("vertex colours", f);
  KtMaterial m = KiMaterialCreate();
  if (m && (KI_FAILED(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "base")) ||
            KI_FAILED(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "matte")))) {
    KiMaterialDestroy(m);
    m = nullptr;
  }
  if (KtShader matte = m ? KiMaterialGetShader(m, KI_SHADER_CLASS_REFLECTANCE) : nullptr) {
    KtData c = velum_example::Cell(KI_TYPE_FLOAT);
    c.value.f32 = 0;
    f.Note("ambient factor", KiShaderSetArg(matte, "ambient factor", &c));
    c.value.f32 = kd;
    f.Note("diffuse factor", KiShaderSetArg(matte, "diffuse factor", &c));
  }
  b.Add(KiPrimitiveCreateMesh(1, nullptr, &corners, indices, 3, ids, cells), b.Material("vertex coloured", m));
  b.PointLight("eye light", {0, 0, 6}, 1, {light[0], light[1], light[2]});
  const std::string session = folder_ + "/vertex_colours.kga", picture = folder_ + "/vertex_colours.png";
  if (!KI_FAILED(b.Finish({0, 0, 0}, {0, 0, 6}, {0, 0, 0}, kSide, kSide)))
    f.Note("KiSessionSaveToKGA", KiSessionSaveToKGA(b.session(), session.c_str()));
  b.Destroy();
  ASSERT_EQ(f.step, nullptr) << f.step << " 0x" << std::hex << f.status;

  const std::string size = std::to_string(kSide) + "x" + std::to_string(kSide);
  ASSERT_EQ(velum_test::Shell(std::string(VELUM_RENDER_PROGRAM) + " -q -j 1 -s " + size + " -o " + picture + " " +
                              session),
            "");
  EXPECT_EQ(velum_test::Shell("pngcheck -q " + picture), "");
  png_uint_32 w = 0, h = 0;
  const std::vector<png_byte> pixels = ReadPngBytes(picture, &w, &h);
  ASSERT_EQ(pixels.size(), size_t(kSide) * kSide * 3);
  EXPECT_EQ(pixels[0] + pixels[1] + pixels[2], 0) << "the black sky in the corner";
  const png_byte *centre = &pixels[(size_t(kSide / 2) * kSide + kSide / 2) * 3];
  for (int k = 0; k < 3; ++k) {
    const double c = (colours[k] + colours[3 + k] + colours[6 + k] + colours[9 + k]) / 4;
    EXPECT_NEAR(centre[k], 255 * c * kd * light[k], 1.0) << "channel " << k;
  }
}

// ---- the final-gather phase, end to end ----

// An open box of matte walls, its open side towards the camera, lit from
// inside under a blue sky; saved to box.kga.
std::string WriteBox(const std::string &folder) {
  using first_image_scene::Mesh;
  using first_image_scene::Point;
  auto quad = [](Point a, Point b, Point c, Point d, Point n) {
    Mesh m;
    m.points = {a, b, c, d};
    m.normals = {n, n, n, n};
    m.Add({0, 1, 2, 3});
    return m;
  };
  velum_example::Failure f;
  velum_example::SessionBuilder b("box", f);
  KtEntity white = b.Material("white", "matte", 0.75f, 0.75f, 0.75f);
  b.Add(quad({-1, 0, 0}, {1, 0, 0}, {1, 0, -2}, {-1, 0, -2}, {0, 1, 0}), white);    // floor
  b.Add(quad({-1, 2, 0}, {-1, 2, -2}, {1, 2, -2}, {1, 2, 0}, {0, -1, 0}), white);   // ceiling
  b.Add(quad({-1, 0, -2}, {1, 0, -2}, {1, 2, -2}, {-1, 2, -2}, {0, 0, 1}), white);  // back
  b.Add(quad({-1, 0, 0}, {-1, 0, -2}, {-1, 2, -2}, {-1, 2, 0}, {1, 0, 0}), white);  // left
  b.Add(quad({1, 0, 0}, {1, 2, 0}, {1, 2, -2}, {1, 0, -2}, {-1, 0, 0}), white);     // right
  KtData bounced = velum_example::Cell(KI_TYPE_BITFIELD);
  bounced.value.n32 = 0x8;  // lights a gather ray's hit too
  using B = velum_example::SessionBuilder;
  b.Light("lamp", "point", {B::Triple("location", KI_TYPE_POINT, {0, 1.6f, -1}), B::Float("intensity", 1),
                            B::Triple("colour", KI_TYPE_COLOUR, {1, 1, 1}), B::Shadows(true),
                            B::Int("shadow resolution", 0), {"lighting components", bounced}});
  const std::string path = folder + "/box.kga";
  if (!KI_FAILED(b.Finish({0, 0, 1}, {0, 1, 3.2f}, {0, 1, -1}, kWidth, kHeight)))
    f.Note("KiSessionSaveToKGA", KiSessionSaveToKGA(b.session(), path.c_str()));
  b.Destroy();
  EXPECT_EQ(f.step, nullptr) << f.step << " 0x" << std::hex << f.status;
  return path;
}


// A session view whose GI controller holds a "final gather controller"
// renders through the final-gather phase and the real module: the PNG is
// read by pngcheck and PIL, the shading control is back after the
// render, and against the same view without the controller the picture
// is brighter exactly where the box's walls face each other: every wall
// pixel gains, the sky around the box is untouched.
TEST_F(RenderCommand, AFinalGatherControllerLightsTheBoxsWallsFromEachOther) {
  const std::string session = WriteBox(folder_);
  ASSERT_FALSE(HasFailure());
  const std::string direct = folder_ + "/direct.png", gathered = folder_ + "/gathered.png";
  KtData components{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_SHADING_LIGHT_COMPONENTS, &components), 0u);
  RenderInProcess(session, {direct, gathered}, [&](size_t n, KtEntity view) {
    if (n == 0) return;
    ASSERT_FALSE(KI_FAILED(velum_example::ViewControllers(view).FinalGather(60)));
  });
  KtData after_render{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_SHADING_LIGHT_COMPONENTS, &after_render), 0u);
  EXPECT_EQ(after_render.value.n32, components.value.n32) << "the controller's components only for the render";
  EXPECT_EQ(velum_test::Shell("pngcheck -q " + gathered), "");
  png_uint_32 w = 0, h = 0, w2 = 0, h2 = 0;
  const std::vector<png_byte> before = ReadPngBytes(direct, &w, &h), after = ReadPngBytes(gathered, &w2, &h2);
  ASSERT_EQ(before.size(), size_t(kWidth) * kHeight * 3);
  ASSERT_EQ(after.size(), before.size());
  const velum_test::PilDecoded pil = velum_test::PilDecode(gathered);
  EXPECT_EQ(pil.mode, "RGB");
  EXPECT_EQ(pil.width, kWidth);
  EXPECT_EQ(pil.height, kHeight);
  std::string hex;
  for (png_byte b : after) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
  EXPECT_TRUE(pil.hex == hex) << "PIL and libpng read other pixels";
  int sky = 0, walls = 0, gained = 0;
  double gain = 0;
  for (size_t i = 0; i < before.size(); i += 3) {
    const png_byte *a = &before[i], *g = &after[i];
    if (a[0] == 0 && a[1] == 0 && a[2] == 255) {
      ++sky;
      EXPECT_TRUE(g[0] == 0 && g[1] == 0 && g[2] == 255) << "pixel " << i / 3 << " is sky without final gather";
      continue;
    }
    ++walls;
    for (int c = 0; c < 3; ++c) EXPECT_GE(g[c], a[c]) << "pixel " << i / 3;
    gained += g[0] >= a[0] + 2;
    gain += g[0] - a[0];
  }
  EXPECT_GT(sky, 50);
  EXPECT_GT(walls, 300);
  EXPECT_GE(gained, walls * 95 / 100) << "of " << walls << " wall pixels";
  EXPECT_GT(gain / std::max(walls, 1), 8.0) << "the mean gain in steps of 1/255";
}

}  // namespace
