// Shadowed frames of the OpenGL renderer against a hand-written GL shadow
// mapper on the same triangles and lights: the grid of opengl_frame (1000,
// 30000 and 200000 triangles at z = 0) under a caster square at z = 0.5,
// lit by 0, 1, 2 and 4 distant lights with maps of 1024 (shadow mode 2,
// display lists), read-back included. The peer makes each light's map
// once (a framebuffer object with a depth texture), then draws an ambient
// pass and one additive pass per light with ARB_shadow comparison and
// EYE_LINEAR texture generation. Prints per size the frame rates, the
// multiplier per shadowed light, the ratio to the peer (target <= 1.3x
// the peer's time) and the time to remake a map after its light moves.
//
//   velum_bench_opengl_shadows
#include <EGL/egl.h>
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glu.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <vector>

#include "bench_support.h"
#include "opengl_bench_start.h"
#include "ki/image.h"
#include "ki/opengl.h"
#include "ki/poly.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_material.h"
#include "ki/traversable_ids.h"
#include "ki/view.h"
#include "opengl_grid.h"
#include "support/gl_support.h"

namespace {

using velum_bench::Grid;

constexpr KtNat32 kWidth = 1024, kHeight = 768;
constexpr GLsizei kMap = 1024;
constexpr int kMostLights = 4;
// Two triangles, six vertices of x, y, z, forming a square of side 0.8 at z = 0.5. The peer's
// display list and the engine's caster mesh both read this array, so an edit here changes both
// sides of the comparison alike.
const GLfloat kCaster[18] = {-0.4f, -0.4f, 0.5f, 0.4f, -0.4f, 0.5f, 0.4f, 0.4f, 0.5f,
                             -0.4f, -0.4f, 0.5f, 0.4f, 0.4f, 0.5f, -0.4f, 0.4f, 0.5f};

// Gives -0.6, -0.2, 0.2 and 0.6 for lights 0 to 3. The peer's maps, the peer's light passes and
// the engine's lights all take x from here, which keeps their directions equal.
GLfloat LightX(int i) { return -0.6f + 0.4f * GLfloat(i); }

// F must match the entry point's real signature, as the cast checks nothing. A context has to be
// current when the result is called.
template <class F>
F Entry(const char *name) {
  return reinterpret_cast<F>(eglGetProcAddress(name));
}

// The peer: a pbuffer and context of its own, one map per light made once.
class Peer {
 public:
  explicit Peer(const Grid &grid) : grid_(grid), gl_(kWidth, kHeight) {
    if (!ok()) return;
    gl_.MakeCurrent();
    gen_ = Entry<PFNGLGENFRAMEBUFFERSEXTPROC>("glGenFramebuffersEXT");
    bind_ = Entry<PFNGLBINDFRAMEBUFFEREXTPROC>("glBindFramebufferEXT");
    attach_ = Entry<PFNGLFRAMEBUFFERTEXTURE2DEXTPROC>("glFramebufferTexture2DEXT");
    delete_ = Entry<PFNGLDELETEFRAMEBUFFERSEXTPROC>("glDeleteFramebuffersEXT");
    list_ = glGenLists(1);
    // The list copies the vertices: glDrawArrays reads the client arrays while the list is
    // compiled, whereas the pointer and client-state calls take effect at once and are not
    // recorded. Map and Frame replay this one list, so the depth maps and every pass see identical
    // geometry.
    glNewList(list_, GL_COMPILE);
    glEnableClientState(GL_VERTEX_ARRAY), glEnableClientState(GL_NORMAL_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, grid_.soup.data()), glNormalPointer(GL_FLOAT, 0, grid_.normals.data());
    glDrawArrays(GL_TRIANGLES, 0, GLsizei(grid_.soup.size() / 3));
    // The caster borrows the first six of the grid's normals, so the grid needs at least two
    // triangles.
    glVertexPointer(3, GL_FLOAT, 0, kCaster), glNormalPointer(GL_FLOAT, 0, grid_.normals.data());
    glDrawArrays(GL_TRIANGLES, 0, 6);
    glDisableClientState(GL_VERTEX_ARRAY), glDisableClientState(GL_NORMAL_ARRAY);
    glEndList();
    gl_.Release();
  }
  ~Peer() {
    if (ok()) {
      // GL names can only be deleted with their context current, and Frame ends by releasing it.
      // The body runs before gl_ itself is destroyed, so the context still exists here.
      gl_.MakeCurrent();
      glDeleteLists(list_, 1);
      glDeleteTextures(GLsizei(maps_.size()), maps_.data());
      if (framebuffer_) delete_(1, &framebuffer_);
    }
  }
  bool ok() const { return gl_.ok(); }
  // Light i's map and its texture-generation rows (bias x projection x view).
  void Map(int i) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST), glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP), glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
    // A lookup now returns the comparison of the generated R coordinate with the stored depth, by
    // default 1 where R is less or equal and 0 behind an occluder, instead of the depth itself.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE_ARB, GL_COMPARE_R_TO_TEXTURE_ARB);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, kMap, kMap, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_BYTE, nullptr);
    // One framebuffer serves all the lights; each call swaps its own texture in as the depth
    // attachment.
    if (!framebuffer_) gen_(1, &framebuffer_);
    bind_(GL_FRAMEBUFFER_EXT, framebuffer_);
    attach_(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_TEXTURE_2D, texture, 0);
    // There is no colour attachment, so colour drawing and reading are turned off; otherwise the
    // framebuffer would count as incomplete.
    glDrawBuffer(GL_NONE), glReadBuffer(GL_NONE);
    glViewport(0, 0, kMap, kMap);
    glMatrixMode(GL_PROJECTION), glLoadIdentity(), glOrtho(-2.5, 2.5, -2.5, 2.5, 0.1, 20);
    glMatrixMode(GL_MODELVIEW), glLoadIdentity();
    // The eye lies on the light's direction (x, 0.5, 1) times 5. For light 0 that is (-3, 2.5, 5),
    // about 6.3 from the origin and so well within the depth range 0.1 to 20.
    gluLookAt(5 * LightX(i), 2.5, 5, 0, 0, 0, 0, 0, 1);
    glEnable(GL_DEPTH_TEST), glClear(GL_DEPTH_BUFFER_BIT);
    // Only depth is wanted. The offset pushes the stored depths slightly away from the light, so
    // that a lit surface does not fail the comparison against itself.
    glColorMask(0, 0, 0, 0), glEnable(GL_POLYGON_OFFSET_FILL), glPolygonOffset(1, 4);
    glCallList(list_);
    glColorMask(1, 1, 1, 1), glDisable(GL_POLYGON_OFFSET_FILL);
    bind_(GL_FRAMEBUFFER_EXT, 0);
    glDrawBuffer(GL_BACK), glReadBuffer(GL_BACK);
    GLdouble p[16], v[16];
    glGetDoublev(GL_PROJECTION_MATRIX, p), glGetDoublev(GL_MODELVIEW_MATRIX, v);
    // Column-major scale by 0.5 and shift by 0.5, taking clip coordinates from [-1, 1] to the [0,
    // 1] of texture coordinates and depth: -1 becomes 0 and 1 becomes 1.
    const GLdouble bias[16] = {0.5, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 0.5, 0, 0.5, 0.5, 0.5, 1};
    // The modelview stack serves as a matrix multiplier here, which is why p and v are read out
    // first. Frame loads its own matrices afterwards.
    glMatrixMode(GL_MODELVIEW), glLoadMatrixd(bias), glMultMatrixd(p), glMultMatrixd(v);
    GLdouble t[16];
    glGetDoublev(GL_MODELVIEW_MATRIX, t);
    std::array<GLfloat, 16> rows{};
    // GL stores matrices by column while texture generation wants rows, so this transposes: row 1,
    // column 3 moves from t[13] to rows[7].
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) rows[size_t(4 * r + c)] = GLfloat(t[r + 4 * c]);
    // The two vectors grow together, and an entry's index is its light's number only because Frame
    // passes the current count as i.
    maps_.push_back(texture), planes_.push_back(rows);
  }
  // Draws an ambient pass that fills the depth buffer, then adds one pass per light. Maps still
  // lacking are made first and kept, so a first call with a higher light count costs more than the
  // next ones.
  void Frame(int lights) {
    gl_.MakeCurrent();
    while (int(maps_.size()) < lights) Map(int(maps_.size()));
    // Has to follow the Map calls, which leave their own viewport and matrices behind.
    glViewport(0, 0, kWidth, kHeight);
    glMatrixMode(GL_PROJECTION), glLoadIdentity(), glOrtho(-2, 2, -1.5, 1.5, 1, 10);
    glMatrixMode(GL_MODELVIEW), glLoadIdentity(), glTranslated(0, 0, -5);
    // Undoes the GL_LEQUAL that the previous frame left set.
    glEnable(GL_DEPTH_TEST), glDepthFunc(GL_LESS);
    glClearColor(0, 0, 0, 1), glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    const GLfloat ambient[4] = {0.4f, 0.1f, 0.1f, 1}, diffuse[4] = {0.6f, 0.15f, 0.15f, 1}, grey[4] = {0.2f, 0.2f, 0.2f, 1};
    const GLfloat none[4] = {0, 0, 0, 1};
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, ambient), glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, diffuse);
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, grey);
    // No light is enabled yet, so this pass shows only material ambient times grey: 0.4 x 0.2 =
    // 0.08 in red.
    glEnable(GL_LIGHTING);
    glCallList(list_);
    // Without this each light's pass would add the ambient term once more.
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, none);
    // The light passes redraw the same surfaces at equal depth, which GL_LESS would reject.
    // GL_ONE, GL_ONE sums their colours onto the ambient pass.
    glEnable(GL_BLEND), glBlendFunc(GL_ONE, GL_ONE), glDepthFunc(GL_LEQUAL);
    const GLenum coordinates[4] = {GL_S, GL_T, GL_R, GL_Q};
    const GLenum generated[4] = {GL_TEXTURE_GEN_S, GL_TEXTURE_GEN_T, GL_TEXTURE_GEN_R, GL_TEXTURE_GEN_Q};
    for (int i = 0; i < lights; ++i) {
      // The zero w makes this a direction rather than a point, so the view's translation leaves it
      // unchanged.
      const GLfloat colour[4] = {0.5f, 0.5f, 0.5f, 1}, position[4] = {LightX(i), 0.5f, 1, 0};
      glLightfv(GL_LIGHT0, GL_AMBIENT, none), glLightfv(GL_LIGHT0, GL_DIFFUSE, colour);
      glLightfv(GL_LIGHT0, GL_POSITION, position);
      glEnable(GL_LIGHT0);
      glBindTexture(GL_TEXTURE_2D, maps_[size_t(i)]);
      glEnable(GL_TEXTURE_2D);
      for (int k = 0; k < 4; ++k) {
        glTexGeni(coordinates[k], GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR);
        // GL multiplies an eye plane by the inverse of the modelview current at this call. That
        // matrix holds just the view, so the planes can be given in world space, as Map computed
        // them.
        glTexGenfv(coordinates[k], GL_EYE_PLANE, planes_[size_t(i)].data() + 4 * k);
        glEnable(generated[k]);
      }
      glCallList(list_);
      glDisable(GL_LIGHT0);
    }
    // The next frame's ambient pass, and any map made before it, must start with texturing,
    // blending and lighting off.
    for (GLenum g : generated) glDisable(g);
    glDisable(GL_TEXTURE_2D), glDisable(GL_BLEND), glDisable(GL_LIGHTING);
    gl_.ReadBackAndRelease();
  }

 private:
  // Held by reference, so the grid must outlive the peer; main declares the grid first.
  const Grid &grid_;
  velum_bench::OwnContext gl_;
  // Zero for framebuffer_ means no map has been made yet.
  GLuint list_ = 0, framebuffer_ = 0;
  std::vector<GLuint> maps_;
  // Per light, four rows of four floats in the order S, T, R, Q.
  std::vector<std::array<GLfloat, 16>> planes_;
  PFNGLGENFRAMEBUFFERSEXTPROC gen_ = nullptr;
  PFNGLBINDFRAMEBUFFEREXTPROC bind_ = nullptr;
  PFNGLFRAMEBUFFERTEXTURE2DEXTPROC attach_ = nullptr;
  PFNGLDELETEFRAMEBUFFERSEXTPROC delete_ = nullptr;
};

// Fills the 32-bit word of the value, which the callers use for enum, boolean and int32 cells
// alike.
KtData Cell(KtNat32 type, KtNat32 word) {
  KtData d{};
  d.type = type, d.value.n32 = word;
  return d;
}

}  // namespace

int main() {
  if (velum_bench::OpenGLMissing("opengl.shadows")) return 0;
  velum_bench::Engine engine(0);
  if (!velum_bench::OpenGLStarted(engine)) return 1;
  KtImage *image = velum_bench::OpenGLTargetImage(kWidth, kHeight);
  if (!image) return 1;
  const KtFloat from[3] = {0, 0, 5}, to[3] = {0, 0, 0}, up[3] = {0, 1, 0};
  KiViewSetResolution(KiViewGet(), kWidth, kHeight, 1.0);
  // The peer's camera again: eye at z = 5 looking down -z, with 4.0 going with its glOrtho width
  // from -2 to 2. Change both together.
  KiViewSetPinhole(KiViewGet(), from, to, up, KI_VIEW_PROJECTION_ORTHOGRAPHIC, 4.0);
  KtData c = Cell(KI_TYPE_ENUM, 2);
  KiControlSet(KI_CONTROL_OPENGL_LIGHTING, &c);
  KiControlSet(KI_CONTROL_OPENGL_SHADOWS, &c);
  c = Cell(KI_TYPE_ENUM, 1);
  KiControlSet(KI_CONTROL_OPENGL_GEOMETRY_CACHE, &c);
  c = Cell(KI_TYPE_BOOLEAN, 0);  // the fixed-function multipass: programs do their own shadows
  KiControlSet(KI_CONTROL_OPENGL_PROGRAMMABLE_SHADING, &c);
  KiControlSet(KI_CONTROL_SCENE_GRAPH_RENDER, &c);  // the scene graph's own passes draw no shadows
  KtMaterial material = KiMaterialCreate();
  const KtFloat red[3] = {0.8f, 0.2f, 0.2f};
  KiMaterialSetColour(material, red);
  KiMaterialSetShaderByPrototype(material, KI_SHADER_CLASS_REFLECTANCE, "matte");
  KtShader ambient = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "ambient");
  std::vector<KtShader> lights;
  for (int i = 0; i < kMostLights; ++i) {
    KtShader light = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "distant");
    if (!light || !ambient) return 1;
    KtData v{};
    // From this location towards the origin, the light has the same direction as the peer's (x,
    // 0.5, 1, 0).
    v.type = KI_TYPE_POINT, v.value.f[0] = LightX(i), v.value.f[1] = 0.5f, v.value.f[2] = 1;
    KiShaderSetArg(light, "location", &v);
    v.value.f[0] = v.value.f[1] = v.value.f[2] = 0;
    KiShaderSetArg(light, "to", &v);
    KtData on = Cell(KI_TYPE_BOOLEAN, 1), size = Cell(KI_TYPE_INT32, KtNat32(kMap));
    KiShaderSetArg(light, "shadows", &on), KiShaderSetArg(light, "shadow resolution", &size);
    lights.push_back(light);
  }
  const char *threads = std::getenv("LP_NUM_THREADS");
  std::printf("opengl.shadows: LP_NUM_THREADS=%s, %ux%u, maps %d, read-back included\n", threads ? threads : "(unset)",
              kWidth, kHeight, int(kMap));
  for (KtNat32 n : {1000u, 30000u, 200000u}) {
    const Grid grid(n);
    // Lists and maps depend on the grid, so each size gets a new peer.
    Peer peer(grid);
    if (!peer.ok()) return 1;
    const KtNat32 ids[2] = {KI_PROP_VERT_WORLD, KI_PROP_VERT_NORMAL};
    KtData fields[2] = {};
    fields[0].type = fields[1].type = KI_TYPE_FLOAT_PTR;
    fields[0].value.ptr = const_cast<KtFloat *>(grid.points.data());
    fields[1].value.ptr = const_cast<KtFloat *>(grid.point_normals.data());
    KtPrim mesh = KiPrimitiveCreateMesh(grid.triangles(), nullptr, grid.corners.data(), grid.indices.data(), 2, ids,
                                        fields);
    const KtNat32 square_corners[2] = {3, 3}, square_indices[6] = {0, 1, 2, 3, 4, 5};
    // Shares the grid's normals and replaces just the positions.
    KtData square_fields[2] = {fields[0], fields[1]};
    square_fields[0].value.ptr = const_cast<GLfloat *>(kCaster);
    KtPrim caster = KiPrimitiveCreateMesh(2, nullptr, square_corners, square_indices, 2, ids, square_fields);
    KiPrimitiveSetMaterial(mesh, material), KiPrimitiveSetMaterial(caster, material);
    KtPrimRef list = KiPrimitiveReferenceAppend(KiPrimitiveReferenceCreate(mesh), KiPrimitiveReferenceCreate(caster));
    KiPrimitiveListSet(list);
    // Entries 0 to 3 follow counts; ours[4] is the moved light's time, and theirs[4] stays unused.
    double ours[5] = {}, theirs[5] = {};
    const int counts[4] = {0, 1, 2, 4};
    KtStatus status = 0;
    for (int k = 0; k < 4; ++k) {
      // Untimed, so that making maps stays out of the median: going from 2 to 4 lights makes maps
      // 2 and 3 here.
      peer.Frame(counts[k]);
      theirs[k] = velum_bench::MedianSeconds([&] { peer.Frame(counts[k]); }, 9);
      KtShaderRef light_list = KiShaderReferenceCreate(ambient);
      for (int i = 0; i < counts[k]; ++i)
        light_list = KiShaderReferenceAppend(light_list, KiShaderReferenceCreate(lights[size_t(i)]));
      KiLightListSet(light_list);
      status |= KiOpenGLRender();  // the maps made
      ours[k] = velum_bench::MedianSeconds([&] { status |= KiOpenGLRender(); }, 9);
      if (k == 3) {  // a moved light: its map made again in the next frame
        ours[4] = velum_bench::MedianSeconds(
            [&] {
              KtData v{};
              // Shifts x by 0.01 to 0.08 from its base, giving -0.59 to -0.52, so the light does
              // not drift over the rounds.
              v.type = KI_TYPE_POINT, v.value.f[0] = LightX(0) + 0.01f * GLfloat(std::rand() % 8 + 1),
              v.value.f[1] = 0.5f, v.value.f[2] = 1;
              KiShaderSetArg(lights[0], "location", &v);
              KiOpenGLShaderInvalidate(lights[0], 0);
              status |= KiOpenGLRender();
            },
            9);
      }
      // The list is taken out of use before its references are destroyed. The light shaders
      // themselves serve the next count and are destroyed at the end of main.
      KiLightListSet(nullptr);
      KiShaderReferenceDestroy(light_list, 0);
    }
    KiPrimitiveListSet(nullptr);
    KiPrimitiveReferenceDestroy(list, 0);
    KiPrimitiveDestroy(mesh), KiPrimitiveDestroy(caster);
    if (status) {
      std::printf("opengl.shadows: render failed with 0x%08x\n", unsigned(status));
      return 1;
    }
    // With 10 ms unshadowed and 30 ms for four lights, the time per light is (30 - 10) / (4 x 10)
    // = 0.50x. The new map's time is a difference too: 32.5 ms with the light moved against 30 ms
    // prints 2.50 ms.
    std::printf("opengl.shadows %u triangles: 0/1/2/4 shadowed lights %.1f / %.1f / %.1f / %.1f fps (peer %.1f / %.1f / "
                "%.1f / %.1f); time per light %.2fx of the unshadowed frame; ours / peer %.2f / %.2f / %.2f / %.2f "
                "(target <= 1.3); a moved light's new map %.2f ms\n",
                grid.triangles(), 1 / ours[0], 1 / ours[1], 1 / ours[2], 1 / ours[3], 1 / theirs[0], 1 / theirs[1],
                1 / theirs[2], 1 / theirs[3], (ours[3] - ours[0]) / (4 * ours[0]), ours[0] / theirs[0],
                ours[1] / theirs[1], ours[2] / theirs[2], ours[3] / theirs[3], 1e3 * (ours[4] - ours[3]));
  }
  for (KtShader light : lights) KiShaderDestroy(light);
  KiShaderDestroy(ambient);
  KiMaterialDecrementReferenceCount(material);
  // Another driver is selected before the image that was the render target is destroyed.
  KiDriverSet(KiDriverFindFromName("kidrvnul"));
  KiImageDestroy(image);
  return 0;
}
