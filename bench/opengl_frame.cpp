// Frames of the OpenGL renderer against a hand-written GL peer on the
// same triangles: KiOpenGLRender of one triangle mesh (a grid of n
// triangles, facing the eye) into the in-memory driver at 1024 x 768,
// read-back included, with the geometry cache 0 (client arrays), 1
// (display list) and 3 (data cache); the peer draws the same triangles
// in a pbuffer of that size from client arrays with glDrawArrays, and the
// same call in a display list, then glReadPixels. Prints per size the
// frame rates (medians of 15 frames after a warm one), the ratios to the
// peer (targets: list >= 0.9 of the peer's list, arrays >= 0.8 of its
// arrays), the time to the first frame and LP_NUM_THREADS. The scan-line
// renderer is not in this run.
// Then the lit scene: the same grid with normals and a matte material
// under 1, 8 and 12 distant lights in display-list mode, against the peer
// setting the same GL lights and material by hand (up to GL's eight; the
// renderer lights the rest on the CPU, whose cost per light is printed;
// target >= 0.9 of the peer up to 8 lights).
//
//   velum_bench_opengl_frame
#include <EGL/egl.h>
#include <GL/gl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_support.h"
#include "opengl_bench_start.h"
#include "opengl_grid.h"
#include "ki/image.h"
#include "ki/opengl.h"
#include "ki/poly.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_material.h"
#include "ki/view.h"
#include "support/gl_support.h"

namespace {

using velum_bench::Grid;

constexpr KtNat32 kWidth = 1024, kHeight = 768;

// Light i's direction: spread over x so that each one counts.
GLfloat LightX(int i) { return -1.0f + 0.18f * GLfloat(i); }

// The peer: a pbuffer and a compatibility context of its own, made once.
class Peer {
 public:
  explicit Peer(const Grid &grid) : grid_(grid), gl_(kWidth, kHeight) {}
  bool ok() const { return gl_.ok(); }
  // lights > 0: the lit scene, that many distant lights (GL's first eight).
  void Frame(bool list, int lights = 0) {
    gl_.MakeCurrent();
    glViewport(0, 0, kWidth, kHeight);
    glMatrixMode(GL_PROJECTION), glLoadIdentity(), glOrtho(-2, 2, -1.5, 1.5, 1, 10);
    glMatrixMode(GL_MODELVIEW), glLoadIdentity(), glTranslated(0, 0, -5);
    glEnable(GL_DEPTH_TEST);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glColor3f(0.8f, 0.2f, 0.2f);
    if (lights) {
      const GLfloat ambient[4] = {0.4f, 0.1f, 0.1f, 1}, diffuse[4] = {0.6f, 0.15f, 0.15f, 1}, black[4] = {0, 0, 0, 1};
      const GLfloat none[4] = {0, 0, 0, 1};
      glLightModelfv(GL_LIGHT_MODEL_AMBIENT, none);
      glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, ambient), glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, diffuse);
      glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, black), glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, black);
      for (int i = 0; i < std::min(lights, 8); ++i) {
        const GLenum light = GLenum(GL_LIGHT0 + i);
        const GLfloat colour[4] = {0.1f, 0.1f, 0.1f, 1}, position[4] = {LightX(i), 0.5f, 1, 0};
        glLightfv(light, GL_AMBIENT, none), glLightfv(light, GL_DIFFUSE, colour), glLightfv(light, GL_SPECULAR, colour);
        glLightfv(light, GL_POSITION, position);
        glEnable(light);
      }
      glEnable(GL_LIGHTING);
    }
    if (list && list_) {
      glCallList(list_);
    } else {
      if (list) list_ = glGenLists(1), glNewList(list_, GL_COMPILE_AND_EXECUTE);
      glEnableClientState(GL_VERTEX_ARRAY);
      glVertexPointer(3, GL_FLOAT, 0, grid_.soup.data());
      if (lights) glEnableClientState(GL_NORMAL_ARRAY), glNormalPointer(GL_FLOAT, 0, grid_.normals.data());
      glDrawArrays(GL_TRIANGLES, 0, GLsizei(grid_.soup.size() / 3));
      glDisableClientState(GL_VERTEX_ARRAY);
      glDisableClientState(GL_NORMAL_ARRAY);
      if (list) glEndList();
    }
    if (lights) {
      glDisable(GL_LIGHTING);
      for (int i = 0; i < 8; ++i) glDisable(GLenum(GL_LIGHT0 + i));
    }
    gl_.ReadBackAndRelease();
  }
  void Drop() {
    gl_.MakeCurrent();
    if (list_) glDeleteLists(list_, 1), list_ = 0;
    gl_.Release();
  }

 private:
  const Grid &grid_;
  velum_bench::OwnContext gl_;
  GLuint list_ = 0;
};

}  // namespace

int main() {
  if (velum_bench::OpenGLMissing("opengl.frame")) return 0;
  velum_bench::Engine engine(0);
  if (!velum_bench::OpenGLStarted(engine)) return 1;
  KtImage *image = velum_bench::OpenGLTargetImage(kWidth, kHeight);
  if (!image) return 1;
  const KtFloat from[3] = {0, 0, 5}, to[3] = {0, 0, 0}, up[3] = {0, 1, 0};
  KiViewSetResolution(KiViewGet(), kWidth, kHeight, 1.0);
  KiViewSetPinhole(KiViewGet(), from, to, up, KI_VIEW_PROJECTION_ORTHOGRAPHIC, 4.0);
  KtData off{};
  off.type = KI_TYPE_ENUM;
  KiControlSet(KI_CONTROL_OPENGL_LIGHTING, &off);
  KtMaterial material = KiMaterialCreate();
  const KtFloat red[3] = {0.8f, 0.2f, 0.2f};
  KiMaterialSetColour(material, red);
  const char *threads = std::getenv("LP_NUM_THREADS");
  std::printf("opengl.frame: LP_NUM_THREADS=%s, %ux%u, read-back included\n", threads ? threads : "(unset)", kWidth,
              kHeight);
  for (KtNat32 n : {1000u, 30000u, 200000u}) {
    const Grid grid(n);
    Peer peer(grid);
    if (!peer.ok()) return 1;
    const double arrays = velum_bench::MedianSeconds([&] { peer.Frame(false); }, 15);
    peer.Frame(true);
    const double list = velum_bench::MedianSeconds([&] { peer.Frame(true); }, 15);
    peer.Drop();
    double ours[3] = {0, 0, 0}, first[3] = {0, 0, 0};
    const KtEnum modes[3] = {0, 1, 3};
    for (int m = 0; m < 3; ++m) {
      KtData cache{};
      cache.type = KI_TYPE_ENUM, cache.value.n32 = modes[m];
      KiControlSet(KI_CONTROL_OPENGL_GEOMETRY_CACHE, &cache);
      const KtNat32 id = KI_PROP_VERT_WORLD;
      KtData points{};
      points.type = KI_TYPE_FLOAT_PTR, points.value.ptr = const_cast<KtFloat *>(grid.points.data());
      KtPrim mesh = KiPrimitiveCreateMesh(grid.triangles(), nullptr, grid.corners.data(), grid.indices.data(), 1, &id,
                                          &points);
      KiPrimitiveSetMaterial(mesh, material);
      KtPrimRef list_ref = KiPrimitiveReferenceCreate(mesh);
      KiPrimitiveListSet(list_ref);
      KtStatus status = 0;
      const auto a = std::chrono::steady_clock::now();
      status |= KiOpenGLRender();  // converts, triangulates, stores
      first[m] = std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
      ours[m] = velum_bench::MedianSeconds([&] { status |= KiOpenGLRender(); }, 15);
      KiPrimitiveListSet(nullptr);
      KiPrimitiveReferenceDestroy(list_ref, 0);
      KiPrimitiveDestroy(mesh);
      if (status) {
        std::printf("opengl.frame: render failed with 0x%08x\n", unsigned(status));
        return 1;
      }
    }
    std::printf("opengl.frame %u triangles: peer arrays %.1f fps, peer list %.1f fps; velum mode 0 %.1f fps (%.2f of "
                "arrays, target >= 0.8), mode 1 %.1f fps (%.2f of list, target >= 0.9), mode 3 %.1f fps (%.2f of "
                "arrays); first frames %.1f / %.1f / %.1f ms\n",
                grid.triangles(), 1 / arrays, 1 / list, 1 / ours[0], arrays / ours[0], 1 / ours[1], list / ours[1],
                1 / ours[2], arrays / ours[2], 1e3 * first[0], 1e3 * first[1], 1e3 * first[2]);
  }
  // The lit scene: matte (ambient 0.5, diffuse 0.75 of the red), no ambient light.
  KtData lit{};
  lit.type = KI_TYPE_ENUM, lit.value.n32 = 2;
  KiControlSet(KI_CONTROL_OPENGL_LIGHTING, &lit);
  KtData accuracy{};
  accuracy.type = KI_TYPE_ENUM, accuracy.value.n32 = 1;  // past GL's eight: on the CPU
  KiControlSet(KI_CONTROL_OPENGL_LIGHTING_ACCURACY, &accuracy);
  KtData cache{};
  cache.type = KI_TYPE_ENUM, cache.value.n32 = 1;
  KiControlSet(KI_CONTROL_OPENGL_GEOMETRY_CACHE, &cache);
  KiMaterialSetShaderByPrototype(material, KI_SHADER_CLASS_REFLECTANCE, "matte");
  KtShader matte = KiMaterialGetShader(material, KI_SHADER_CLASS_REFLECTANCE);
  KtData factor{};
  factor.type = KI_TYPE_FLOAT, factor.value.f32 = 0.5f;
  KiShaderSetArg(matte, "ambient factor", &factor);
  factor.value.f32 = 0.75f;
  KiShaderSetArg(matte, "diffuse factor", &factor);
  std::vector<KtShader> lights;
  KtShaderRef light_list = nullptr;
  for (int i = 0; i < 12; ++i) {
    KtShader light = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "distant");
    if (!light) return 1;
    KtData v{};
    v.type = KI_TYPE_POINT, v.value.f[0] = LightX(i), v.value.f[1] = 0.5f, v.value.f[2] = 1;
    KiShaderSetArg(light, "location", &v);
    v.value.f[0] = v.value.f[1] = v.value.f[2] = 0;
    KiShaderSetArg(light, "to", &v);
    v.type = KI_TYPE_COLOUR, v.value.f[0] = v.value.f[1] = v.value.f[2] = 0.1f;
    KiShaderSetArg(light, "colour", &v);
    lights.push_back(light);
  }
  for (KtNat32 n : {1000u, 30000u, 200000u}) {
    const Grid grid(n);
    Peer peer(grid);
    if (!peer.ok()) return 1;
    const KtNat32 ids[2] = {KI_PROP_VERT_WORLD, KI_PROP_VERT_NORMAL};
    KtData fields[2] = {};
    fields[0].type = fields[1].type = KI_TYPE_FLOAT_PTR;
    fields[0].value.ptr = const_cast<KtFloat *>(grid.points.data());
    fields[1].value.ptr = const_cast<KtFloat *>(grid.point_normals.data());
    double ours[3] = {0, 0, 0}, theirs[3] = {0, 0, 0};
    const int counts[3] = {1, 8, 12};
    for (int c = 0; c < 3; ++c) {
      peer.Frame(true, counts[c]);
      theirs[c] = velum_bench::MedianSeconds([&] { peer.Frame(true, counts[c]); }, 15);
      peer.Drop();
      light_list = nullptr;
      for (int i = 0; i < counts[c]; ++i)
        light_list = KiShaderReferenceAppend(light_list, KiShaderReferenceCreate(lights[size_t(i)]));
      KiLightListSet(light_list);
      KtPrim mesh = KiPrimitiveCreateMesh(grid.triangles(), nullptr, grid.corners.data(), grid.indices.data(), 2, ids,
                                          fields);
      KiPrimitiveSetMaterial(mesh, material);
      KtPrimRef list_ref = KiPrimitiveReferenceCreate(mesh);
      KiPrimitiveListSet(list_ref);
      KtStatus status = KiOpenGLRender();
      ours[c] = velum_bench::MedianSeconds([&] { status |= KiOpenGLRender(); }, 15);
      KiPrimitiveListSet(nullptr);
      KiPrimitiveReferenceDestroy(list_ref, 0);
      KiPrimitiveDestroy(mesh);
      KiLightListSet(nullptr);
      KiShaderReferenceDestroy(light_list, 0);
      if (status) {
        std::printf("opengl.frame lit: render failed with 0x%08x\n", unsigned(status));
        return 1;
      }
    }
    std::printf("opengl.frame lit %u triangles, list: 1 light %.1f fps (%.2f of the peer's %.1f), 8 lights %.1f fps "
                "(%.2f of %.1f; target >= 0.9), 12 lights %.1f fps (peer lights 8: %.1f); %.3f ms per CPU-lit light\n",
                grid.triangles(), 1 / ours[0], theirs[0] / ours[0], 1 / theirs[0], 1 / ours[1], theirs[1] / ours[1],
                1 / theirs[1], 1 / ours[2], 1 / theirs[2], 1e3 * (ours[2] - ours[1]) / 4);
  }
  for (KtShader light : lights) KiShaderDestroy(light);
  KiMaterialDecrementReferenceCount(material);
  KiDriverSet(KiDriverFindFromName("kidrvnul"));
  KiImageDestroy(image);
  return 0;
}
