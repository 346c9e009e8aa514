// A real-time frame of a session view against the same frame with the same
// controls set by hand, at 10^3, 3x10^4 and 2x10^5 triangles in a session
// of its own: the view's render action (its update listing the session's
// geometry, the "real time shaded" style's bracket saving and setting every
// control, the render, the read-back of the 1024 x 768 frame handed to the
// TGA driver writing to /dev/null, the controls restored) and
// KiRenderStyleExecute alone (the bracket without the view, read back into
// the in-memory driver's image), each against KiOpenGLRender on the same
// primitive, camera, black sky and controls once a prerender set them. Display lists,
// as the style's defaults give; lighting off. Prints per size the three
// frame rates (medians of 15 frames after a warm one) and the ratios to the
// frame by hand (target <= 1.1 from 3e4 triangles on, for the view's).
//
//   velum_bench_opengl_session_frame
#include <cmath>
#include <cstdio>

#include "bench_grid.h"
#include "bench_support.h"
#include "opengl_bench_start.h"
#include "sesman_start.h"
#include "session_builder.h"
#include "ki/entity.h"
#include "ki/image.h"
#include "ki/interfaces.h"
#include "ki/multi_thread_ids.h"
#include "ki/opengl.h"
#include "ki/opengl_device_ids.h"
#include "ki/shader.h"
#include "ki/view.h"
#include "support/gl_support.h"

namespace {

constexpr KtNat32 kWidth = 1024, kHeight = 768;

KtData Typed(KtNat32 type) {
  KtData c{};
  c.type = type;
  return c;
}

// "real time shaded" as the frames here draw: the renderer's own frame
// (not the scene graph's), unlit.
KtShader RealTimeStyle() {
  KtShader s = KiInterfaceCreate("real time shaded");
  KtData off = Typed(KI_TYPE_BOOLEAN);
  if (s) KiShaderSetArg(s, "guarantee frame rate", &off), KiShaderSetArg(s, "lighting", &off);
  return s;
}

// One session holding the grid, its current view rendered by the style
// into the in-memory driver; null view when any step failed.
struct SessionFrame {
  SessionFrame(KtPrim mesh, velum_example::Point from, velum_example::Point to, KtDriver driver, FILE *sink) {
    velum_example::SessionBuilder b("bench", failure);
    b.Add(mesh, nullptr);
    if (KI_FAILED(b.Finish({0, 0, 0}, from, to, kWidth, kHeight))) return;
    session = b.session();
    KtData cell{};
    if (KI_FAILED(KiEntityGetVariable(session, KI_SESSION_VAR_CURRENT + KI_ENTITY_TYPE_VIEW, &cell)) || !cell.value.ptr)
      return;
    KtEntity v = static_cast<KtEntity>(cell.value.ptr);
    KtShader shader = RealTimeStyle();
    KtEntity style = shader ? KiEntityCreateRenderStyle("real time", shader) : nullptr;  // the style's shader
    KtData pointer = Typed(KI_TYPE_GENERIC_PTR);
    pointer.value.ptr = style;
    KtStatus s = style ? KiSessionViewSetSession(v, session) : KI_STATUS_FAIL;
    if (!KI_FAILED(s)) s = KiEntitySetVariable(v, KI_SESSION_VIEW_VAR_STD_STYLE, &pointer);
    pointer.value.ptr = driver;
    if (!KI_FAILED(s)) s = KiEntitySetVariable(v, KI_SESSION_VIEW_VAR_DRIVER, &pointer);
    pointer.value.ptr = sink;
    if (!KI_FAILED(s)) s = KiEntitySetVariable(v, KI_SESSION_VIEW_VAR_DEVICE, &pointer);
    if (!KI_FAILED(s)) view = v;
  }
  ~SessionFrame() {
    if (session) KiEntityDestroy(session);
  }
  KtStatus Render() const { return KiEntityAction(view, KI_SESSION_VIEW_ACTION_RENDER, KtNat32{0}); }
  velum_example::Failure failure;
  KtEntity session = nullptr, view = nullptr;
};

// The whole grid in a 45-degree view from straight above its middle.
struct Camera {
  explicit Camera(const velum_bench::TriangleGrid &grid) {
    const KtFloat side = grid.world[grid.world.size() - 3];
    from = {side / 2, side / 2, KtFloat(side / 2 / std::tan(M_PI / 8))}, to = {side / 2, side / 2, 0};
  }
  velum_example::Point from, to;
};

}  // namespace

int main() {
  if (velum_bench::OpenGLMissing("opengl.session_frame")) return 0;
  velum_bench::Engine engine(0);
  if (!velum_bench::OpenGLStarted(engine) || !velum_bench::StartSessionManager(velum_bench::Notices::kQuiet)) return 1;
  KtData on = Typed(KI_TYPE_BOOLEAN), threads = Typed(KI_TYPE_INT32);
  on.value.boolean = 1, threads.value.i32 = -2;  // the device renders into an image, on this thread
  if (KiControlSet(KI_CONTROL_OGLDRV_SOFTWARE_RENDERER, &on) || KiControlSet(KI_CONTROL_MULTI_THREAD_THREADS, &threads))
    return 1;
  KtImage *image = velum_bench::OpenGLTargetImage(kWidth, kHeight);
  KtShader style = RealTimeStyle();
  // The view's frames go to /dev/null through the TGA driver, which writes
  // the rows as they come (uncompressed): the read-back stays, and nothing
  // costlier than a copy of the rows is added.
  KtDriver sink_driver = KiDriverFindFromName("kidrvtga");
  FILE *sink = std::fopen("/dev/null", "wb");
  if (!image || !style || !sink_driver || !sink) return 1;
  // The session's black "plain" sky, as the frames by hand draw it too.
  KtShader sky = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "plain");
  if (!sky || KiBackgroundSet(sky) != KI_STATUS_OK) return 1;
  // The frames by hand and the style's alone at every size first: a
  // session's view leaves its own OpenGL device current behind it.
  constexpr int kSizes[] = {1000, 30000, 200000};
  double styled[3] = {}, by_hand[3] = {};
  const KtFloat up[3] = {0, 1, 0};
  KtStatus status = KI_STATUS_OK;
  for (int i = 0; i < 3; ++i) {
    const velum_bench::TriangleGrid grid(kSizes[i]);
    const Camera camera(grid);
    KtPrim mesh = grid.Mesh(std::vector<KtFloat>(grid.world.size(), 0.0f));
    KtPrimRef list = KiPrimitiveReferenceCreate(mesh);
    KiPrimitiveListSet(list);
    KiViewSetResolution(KiViewGet(), kWidth, kHeight, 1.0);
    KiViewSetPinhole(KiViewGet(), camera.from.data(), camera.to.data(), up, KI_VIEW_PROJECTION_PERSPECTIVE, 45.0);
    status |= KiRenderStyleExecute(style);  // converts and stores
    styled[i] = velum_bench::MedianSeconds([&] { status |= KiRenderStyleExecute(style); }, 15);
    KiShaderPrerender(style);
    status |= KiOpenGLRender();
    by_hand[i] = velum_bench::MedianSeconds([&] { status |= KiOpenGLRender(); }, 15);
    KiShaderPostrender(style);
    KiPrimitiveListSet(nullptr);
    KiPrimitiveReferenceDestroy(list, 0);
    KiPrimitiveDestroy(mesh);
  }
  for (int i = 0; i < 3 && !KI_FAILED(status); ++i) {
    const velum_bench::TriangleGrid grid(kSizes[i]);
    const Camera camera(grid);
    // The session owns the mesh.
    const SessionFrame frame(grid.Mesh(std::vector<KtFloat>(grid.world.size(), 0.0f)), camera.from, camera.to,
                             sink_driver, sink);
    if (!frame.view) {
      std::printf("opengl.session_frame: the session failed at %s (0x%08x)\n",
                  frame.failure.step ? frame.failure.step : "its view", unsigned(frame.failure.status));
      return 1;
    }
    status |= frame.Render();  // lists the geometry and converts it
    const double viewed = velum_bench::MedianSeconds([&] { status |= frame.Render(); }, 15);
    if (KI_FAILED(status)) break;
    std::printf("opengl.session_frame %zu triangles: session view %.1f fps, style bracket %.1f fps, controls by hand "
                "%.1f fps; view %.3f, bracket %.3f of the frame by hand (target <= 1.1 from 3e4 triangles)\n",
                grid.sizes.size(), 1 / viewed, 1 / styled[i], 1 / by_hand[i], viewed / by_hand[i],
                styled[i] / by_hand[i]);
  }
  if (KI_FAILED(status)) {
    std::printf("opengl.session_frame: render failed with 0x%08x\n", unsigned(status));
    return 1;
  }
  KiBackgroundSet(nullptr);
  KiShaderDestroy(sky);
  KiShaderDestroy(style);
  std::fclose(sink);
  KiDriverSet(KiDriverFindFromName("kidrvnul"));
  KiImageDestroy(image);
  return 0;
}
