// Edge frames of the "real time vector" render style against two peers on
// the same triangles: the engine's wireframe renderer (its segments drawn
// by the in-memory driver) and a hand-written glPolygonMode(GL_LINE) draw
// of the same triangle soup from a display list in a pbuffer of the same
// size, glReadPixels included. The grids of bench/opengl_frame.cpp (1000,
// 30000 and 200000 triangles) at 1024 x 768; medians of 15 frames after a
// warm one. Prints the frame rates and the ratios (targets: >= 0.9 of the
// hand-written draw; ahead of the wireframe renderer from 30000 triangles).
//
//   velum_bench_opengl_vector
#include <EGL/egl.h>
#include <GL/gl.h>

#include <cstdio>
#include <vector>

#include "bench_support.h"
#include "ki/image.h"
#include "ki/interfaces.h"
#include "ki/opengl.h"
#include "ki/poly.h"
#include "ki/shader.h"
#include "ki/view.h"
#include "ki/wireframe.h"
#include "opengl_bench_start.h"
#include "opengl_grid.h"
#include "support/gl_support.h"

namespace {

using velum_bench::Grid;

constexpr KtNat32 kWidth = 1024, kHeight = 768;

// The hand-written line draw: a pbuffer and a context of its own.
class LinePeer {
 public:
  explicit LinePeer(const Grid &grid) : grid_(grid), gl_(kWidth, kHeight) {}
  ~LinePeer() {
    gl_.MakeCurrent();
    if (list_) glDeleteLists(list_, 1);
  }
  bool ok() const { return gl_.ok(); }
  void Frame() {
    gl_.MakeCurrent();
    glViewport(0, 0, kWidth, kHeight);
    glMatrixMode(GL_PROJECTION), glLoadIdentity(), glOrtho(-2, 2, -1.5, 1.5, 1, 10);
    glMatrixMode(GL_MODELVIEW), glLoadIdentity(), glTranslated(0, 0, -5);
    glEnable(GL_DEPTH_TEST);
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glColor3f(0, 0, 0);
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    if (list_) {
      glCallList(list_);
    } else {
      list_ = glGenLists(1);
      glNewList(list_, GL_COMPILE_AND_EXECUTE);
      glEnableClientState(GL_VERTEX_ARRAY);
      glVertexPointer(3, GL_FLOAT, 0, grid_.soup.data());
      glDrawArrays(GL_TRIANGLES, 0, GLsizei(grid_.soup.size() / 3));
      glDisableClientState(GL_VERTEX_ARRAY);
      glEndList();
    }
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    gl_.ReadBackAndRelease();
  }

 private:
  const Grid &grid_;
  velum_bench::OwnContext gl_;
  GLuint list_ = 0;
};

}  // namespace

int main() {
  if (velum_bench::OpenGLMissing("opengl.vector")) return 0;
  velum_bench::Engine engine(0);
  if (!velum_bench::OpenGLStarted(engine)) return 1;
  KtImage *image = velum_bench::OpenGLTargetImage(kWidth, kHeight);
  if (!image) return 1;
  const KtFloat from[3] = {0, 0, 5}, to[3] = {0, 0, 0}, up[3] = {0, 1, 0};
  KiViewSetResolution(KiViewGet(), kWidth, kHeight, 1.0);
  KiViewSetPinhole(KiViewGet(), from, to, up, KI_VIEW_PROJECTION_ORTHOGRAPHIC, 4.0);
  KtShader style = KiInterfaceCreate("real time vector");
  if (!style) {
    std::printf("opengl.vector: no \"real time vector\" style\n");
    return 1;
  }
  std::printf("opengl.vector: %ux%u, read-back included\n", kWidth, kHeight);
  for (KtNat32 n : {1000u, 30000u, 200000u}) {
    const Grid grid(n);
    LinePeer peer(grid);
    if (!peer.ok()) return 1;
    peer.Frame();
    const double hand = velum_bench::MedianSeconds([&] { peer.Frame(); }, 15);
    const KtNat32 id = KI_PROP_VERT_WORLD;
    KtData points{};
    points.type = KI_TYPE_FLOAT_PTR, points.value.ptr = const_cast<KtFloat *>(grid.points.data());
    KtPrim mesh =
        KiPrimitiveCreateMesh(grid.triangles(), nullptr, grid.corners.data(), grid.indices.data(), 1, &id, &points);
    KtPrimRef list = KiPrimitiveReferenceCreate(mesh);
    KiPrimitiveListSet(list);
    KtStatus status = KiRenderStyleExecute(style);  // converts and stores
    const double ours = velum_bench::MedianSeconds([&] { status |= KiRenderStyleExecute(style); }, 15);
    KiViewEvaluate(nullptr);
    status |= KiExecute(KI_EXECUTE_WIREFRAME);
    const double wire = velum_bench::MedianSeconds([&] { status |= KiExecute(KI_EXECUTE_WIREFRAME); }, 15);
    KiPrimitiveListSet(nullptr);
    KiPrimitiveReferenceDestroy(list, 0);
    KiPrimitiveDestroy(mesh);
    if (KI_FAILED(status)) {
      std::printf("opengl.vector: a frame failed with 0x%08x\n", unsigned(status));
      return 1;
    }
    std::printf("opengl.vector %u triangles: hand-written lines %.1f fps, wireframe renderer %.1f fps, \"real time "
                "vector\" %.1f fps (%.2f of the hand-written draw, target >= 0.9; %.2f of the wireframe renderer)\n",
                grid.triangles(), 1 / hand, 1 / wire, 1 / ours, hand / ours, wire / ours);
  }
  KiShaderDestroy(style);
  return 0;
}
