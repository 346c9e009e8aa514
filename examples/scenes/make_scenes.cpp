// velum_make_scenes DATA: writes the scenes the build installs into
// DATA/scenes as session files (".kga"), through the engine's session
// writer, and compiles the shader table in DATA/shaders on the way (the
// build copies the table's text there first). Two scenes:
//   first-image.kga  the first picture: a red sphere, a grey ground and a
//                    mirror icosphere under one point light with ray-traced
//                    shadows, a plain sky, a 640 x 480 pinhole camera;
//   three-lights.kga what the first leaves out: three coloured point
//                    lights, a torus read from a mesh file
//                    (DATA/scenes/torus.kvm, written first) beside a sphere,
//                    and a second view ("above", looking down).
// Each session's current view renders with the full ray tracer by default.
// A failing step prints "velum_make_scenes: <step>: status 0x..." and the
// program exits 1 (usage: 2).
#include <cinttypes>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine_data.h"
#include "example_start.h"
#include "first_image_scene.h"
#include "ki/control.h"
#include "ki/entity.h"
#include "ki/full_tracer_ids.h"
#include "ki/image.h"
#include "ki/mesh.h"
#include "ki/notify.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_kga.h"
#include "ki/sesman_light_ids.h"
#include "ki/sesman_light_studio_ids.h"
#include "ki/sesman_session_ids.h"
#include "ki/sesman_session_view_ids.h"
#include "ki/shader.h"
#include "ki/shading_ids.h"

namespace {

constexpr const char *kProgram = "velum_make_scenes";
using first_image_scene::Cell;
using first_image_scene::Mesh;
using first_image_scene::Point;

// The first failing step, kept for the message.
struct Failure {
  const char *step = nullptr;
  KtStatus status = 0;
  bool Note(const char *what, KtStatus s) {
    if (KI_FAILED(s) && !step) step = what, status = s;
    return !KI_FAILED(s);
  }
  bool Null(const char *what, const void *p) { return p || Note(what, KI_STATUS_FAIL); }
};

// Builds one session: its entities and loose primitives, with the session
// as the parent of what it keeps.
class SessionBuilder {
 public:
  SessionBuilder(const char *name, Failure &failure) : f_(failure) {
    session_ = KiEntityCreateSession(name, nullptr);
    f_.Null("KiEntityCreateSession", session_);
  }
  KtEntity session() const { return session_; }

  // A material entity of a "plain" colour and the named reflectance.
  KtEntity Material(const char *name, const char *reflectance, KtFloat r, KtFloat g, KtFloat b) {
    KtMaterial m = first_image_scene::Material(reflectance, r, g, b);
    if (!f_.Null("the material", m)) return nullptr;
    KtEntity e = KiEntityCreateMaterial(name, m);
    if (f_.Null("KiEntityCreateMaterial", e)) Keep(e);
    return e;
  }
  // The primitive joins the session's loose primitives with its material.
  void Add(KtPrim prim, KtEntity material) {
    if (!f_.Null("the mesh", prim)) return;
    if (material) f_.Note("KiPrimitiveSetEntity", KiPrimitiveSetEntity(prim, 0, material));
    prims_ = KiPrimitiveReferenceAppend(prims_, KiPrimitiveReferenceCreate(prim));
  }
  void Add(const Mesh &mesh, KtEntity material) { Add(mesh.Make(), material); }
  // A point light with ray-traced shadows.
  void PointLight(const char *name, Point at, KtFloat intensity, Point colour) {
    KtShader light = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point");
    if (!f_.Null("KiShaderCreate(point)", light)) return;
    KtData c = Cell(KI_TYPE_POINT);
    c.value.f[0] = at[0], c.value.f[1] = at[1], c.value.f[2] = at[2];
    KtStatus s = KiShaderSetArg(light, "location", &c);
    c = Cell(KI_TYPE_FLOAT), c.value.f32 = intensity;
    s |= KiShaderSetArg(light, "intensity", &c);
    c = Cell(KI_TYPE_COLOUR), c.value.f[0] = colour[0], c.value.f[1] = colour[1], c.value.f[2] = colour[2];
    s |= KiShaderSetArg(light, "colour", &c);
    c = Cell(KI_TYPE_BOOLEAN), c.value.boolean = KI_TRUE;
    s |= KiShaderSetArg(light, "shadows", &c);
    c = Cell(KI_TYPE_INT32), c.value.i32 = 0;  // no shadow map: shadow rays
    s |= KiShaderSetArg(light, "shadow resolution", &c);
    f_.Note("KiShaderSetArg(point)", s);
    KtEntity e = KiEntityCreateLight(name, light);
    if (!f_.Null("KiEntityCreateLight", e)) return;
    // A studio places its lights on the model (fitted to its bounds, turned
    // to the view's up); these stay where they are put in the world.
    KtData fixed = Cell(KI_TYPE_BITFIELD);
    fixed.value.n32 = KI_LIGHT_FIXED;
    f_.Note("the light's flags", KiEntitySetVariable(e, KI_LIGHT_VAR_FLAGS, &fixed));
    if (!studio_) {
      studio_ = KiEntityCreateLightStudio("lights", KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "light studio"));
      if (f_.Null("KiEntityCreateLightStudio", studio_)) {
        KtData flags = Cell(KI_TYPE_BITFIELD);
        flags.value.n32 = KI_LIGHT_STUDIO_SHADOWS_ON | KI_LIGHT_STUDIO_HARD_SHADOWS;
        f_.Note("the studio's shadows", KiEntitySetVariable(studio_, KI_LIGHT_STUDIO_VAR_FLAGS, &flags));
      }
    }
    if (studio_) f_.Note("KiEntitySetEntity(light)", KiEntitySetEntity(studio_, e, nullptr, 0));
  }
  // A plain sky, the lights and the primitives made the session's scene,
  // and its current view "camera" (see View).
  KtStatus Finish(Point sky, Point from, Point to, KtNat32 width, KtNat32 height) {
    if (f_.step) return f_.status;
    KtShader plain = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "plain");
    if (!f_.Null("KiShaderCreate(plain background)", plain)) return f_.status;
    KtData c = Cell(KI_TYPE_COLOUR);
    c.value.f[0] = sky[0], c.value.f[1] = sky[1], c.value.f[2] = sky[2];
    f_.Note("KiShaderSetArg(plain background)", KiShaderSetArg(plain, "colour", &c));
    KtEntity backdrop = KiEntityCreateBackground("sky", plain);
    KtEntity scene = KiEntityCreateScene("scene", KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "scene"));
    if (!f_.Null("KiEntityCreateBackground", backdrop) || !f_.Null("KiEntityCreateScene", scene)) return f_.status;
    f_.Note("KvShaderSetEntity", KvShaderSetEntity(plain, backdrop));
    constexpr KtNat32 kIntoScene = 0x40030000u;  // exchange: move in quietly
    f_.Note("the scene's background", KiEntitySetEntity(scene, backdrop, nullptr, kIntoScene));
    if (studio_) f_.Note("the scene's lights", KiEntitySetEntity(scene, studio_, nullptr, kIntoScene));
    Keep(scene);
    KtData current = Cell(KI_TYPE_GENERIC_PTR);
    current.value.ptr = scene;
    f_.Note("the current scene", KiEntitySetVariable(session_, KI_SESSION_VAR_SET_CURRENT + KI_ENTITY_TYPE_SCENE,
                                                     &current));
    f_.Note("the primitives", KiEntityAction(session_, KI_SESSION_ACTION_TAKE_PRIMITIVES, KtNat32{4}, KtNat32{0},
                                             prims_));
    prims_ = nullptr;  // the session's now

    KtEntity view = View("camera", from, to, width, height);
    current.value.ptr = view;
    if (view) f_.Note("the current view", KiEntitySetVariable(session_, KI_SESSION_VAR_SESSION_VIEW, &current));
    return f_.status;
  }
  // A session view through a pinhole camera at width x height, rendered by
  // the full ray tracer.
  KtEntity View(const char *name, Point from, Point to, KtNat32 width, KtNat32 height) {
    KtView camera = KiViewCreate();
    if (!f_.Null("KiViewCreate", camera)) return nullptr;
    const KtPoint eye = {from[0], from[1], from[2]}, centre = {to[0], to[1], to[2]};
    const KtVector up = {0, 1, 0};
    f_.Note("the camera", KiViewSetPinhole(camera, eye, centre, up, KI_VIEW_PROJECTION_PERSPECTIVE, 45.0) |
                              KiViewSetResolution(camera, width, height, 1.0));
    KtEntity view = KiEntityCreateSessionView(name, session_, reinterpret_cast<uintptr_t>(KiDriverFindFromName("kidrvimg")),
                                              nullptr, camera);
    KiViewDestroy(camera);  // the view keeps its own copy
    if (!f_.Null("KiEntityCreateSessionView", view)) return nullptr;
    for (auto [variable, value] : {std::pair{KI_SESSION_VIEW_VAR_WIDTH, width}, {KI_SESSION_VIEW_VAR_HEIGHT, height}}) {
      KtData n = Cell(KI_TYPE_NAT32);
      n.value.n32 = value;
      f_.Note("the view's size", KiEntitySetVariable(view, variable, &n));
    }
    KtData execute = Cell(KI_TYPE_ENUM);
    execute.value.n32 = KI_EXECUTE_FULL_TRACER;
    f_.Note("the view's renderer", KiEntitySetVariable(view, KI_SESSION_VIEW_VAR_STD_EXECUTE, &execute));
    return view;
  }
  void Destroy() {
    if (prims_) KiPrimitiveReferenceDestroy(prims_, 1);
    if (session_) KiEntityDestroy(session_);
    session_ = nullptr, prims_ = nullptr;
  }

 private:
  void Keep(KtEntity e) { f_.Note("KiEntitySetEntity", KiEntitySetEntity(session_, e, nullptr, 0)); }
  Failure &f_;
  KtEntity session_ = nullptr, studio_ = nullptr;
  KtPrimRef prims_ = nullptr;
};

// A torus of rings x sides quads around the y axis, centred at c.
Mesh Torus(Point c, KtFloat major, KtFloat minor, KtNat32 rings, KtNat32 sides) {
  Mesh m;
  const double pi = std::acos(-1.0);
  for (KtNat32 i = 0; i < rings; ++i)
    for (KtNat32 j = 0; j < sides; ++j) {
      const double u = 2 * pi * i / rings, v = 2 * pi * j / sides;
      const Point n{KtFloat(std::cos(v) * std::cos(u)), KtFloat(std::sin(v)), KtFloat(-std::cos(v) * std::sin(u))};
      const double r = major + minor * std::cos(v);
      m.normals.push_back(n);
      m.points.push_back({KtFloat(c[0] + r * std::cos(u)), KtFloat(c[1] + minor * std::sin(v)),
                          KtFloat(c[2] - r * std::sin(u))});
    }
  for (KtNat32 i = 0; i < rings; ++i)
    for (KtNat32 j = 0; j < sides; ++j) {
      const KtNat32 a = i * sides + j, b = i * sides + (j + 1) % sides;
      const KtNat32 d = (i + 1) % rings * sides + j, e = (i + 1) % rings * sides + (j + 1) % sides;
      m.Add({a, d, e, b});
    }
  return m;
}

// Writes the mesh to a mesh file and reads it back: the primitive the scene holds.
KtPrim ThroughMeshFile(const Mesh &mesh, const std::string &path, Failure &f) {
  KtPrim made = mesh.Make();
  if (!f.Null("the torus", made)) return nullptr;
  KtPrimRef list = KiPrimitiveReferenceCreate(made);
  const KtNat32 ids[2] = {KI_PROP_VERT_WORLD, KI_PROP_VERT_NORMAL};
  KtData file = Cell(KI_TYPE_GENERIC_PTR);
  FILE *out = std::fopen(path.c_str(), "wb");
  if (!f.Null("opening the mesh file", out)) return KiPrimitiveReferenceDestroy(list, 1), nullptr;
  file.value.ptr = out;
  KtStatus s = KiControlSet(KI_CONTROL_MESH_FILE, &file);
  if (!KI_FAILED(s)) s = KiMeshSave(list, 2, ids);
  if (std::fclose(out) != 0 && !KI_FAILED(s)) s = KI_STATUS_FAIL;
  KiPrimitiveReferenceDestroy(list, 1);
  if (!f.Note("KiMeshSave", s)) return nullptr;
  FILE *in = std::fopen(path.c_str(), "rb");
  if (!f.Null("reading the mesh file", in)) return nullptr;
  file.value.ptr = in;
  KtPrimRef read = KiControlSet(KI_CONTROL_MESH_FILE, &file) == 0 ? KiMeshLoad() : nullptr;
  file.value.ptr = nullptr;
  KiControlSet(KI_CONTROL_MESH_FILE, &file);
  std::fclose(in);
  if (!f.Null("KiMeshLoad", read)) return nullptr;
  KtPrim prim = read->primitive;
  KiPrimitiveReferenceDestroy(read, 0);  // the primitive stays
  return prim;
}

KtStatus FirstImage(const std::string &path, Failure &f) {
  SessionBuilder b("first-image", f);
  if (!b.session()) return f.status;
  b.Add(first_image_scene::UvSphere({0, 1, 0}, 1, 64, 32), b.Material("red", "matte", 0.8f, 0.2f, 0.2f));
b.Add(first_image_scene::Ground(10), b.Material("floor", "matte", 0.7f, 0.7f, 0.7f));
  b.Add(first_image_scene::IcoSphere({2.2f, 0.7f, -0.5f}, 0.7f), b.Material("mirror", "mirror", 1, 1, 1));
  b.PointLight("key", {4, 6, 5}, 1, {1, 1, 1});
  if (!KI_FAILED(b.Finish({0.2f, 0.3f, 0.5f}, {0, 2, 7}, {0, 0.8f, 0}, 640, 480)))
    f.Note("KiSessionSaveToKGA", KiSessionSaveToKGA(b.session(), path.c_str()));
  b.Destroy();
  return f.status;
}

KtStatus ThreeLights(const std::string &folder, Failure &f) {
  SessionBuilder b("three-lights", f);
  if (!b.session()) return f.status;
  b.Add(ThroughMeshFile(Torus({-0.9f, 0.45f, 0}, 0.9f, 0.45f, 48, 24), folder + "/torus.kvm", f),
        b.Material("gold", "matte", 0.9f, 0.7f, 0.2f));
  b.Add(first_image_scene::UvSphere({1.6f, 0.8f, -0.4f}, 0.8f, 48, 24), b.Material("white", "matte", 0.9f, 0.9f, 0.9f));
  b.Add(first_image_scene::Ground(10), b.Material("grey", "matte", 0.6f, 0.6f, 0.6f));
  b.PointLight("warm", {-4, 5, 4}, 0.6f, {1, 0.6f, 0.3f});
  b.PointLight("cool", {4, 4, 4}, 0.6f, {0.3f, 0.5f, 1});
  b.PointLight("top", {0, 8, -2}, 0.4f, {1, 1, 1});
  if (!KI_FAILED(b.Finish({0.1f, 0.1f, 0.15f}, {0, 2.5f, 6.5f}, {0, 0.6f, 0}, 640, 480)) &&
      b.View("above", {0, 9, 0.5f}, {0, 0, 0}, 480, 480))
    f.Note("KiSessionSaveToKGA", KiSessionSaveToKGA(b.session(), (folder + "/three-lights.kga").c_str()));
  b.Destroy();
  return f.status;
}

// The session manager's notifications: errors on standard error, the rest
// (the table compile's long account among them) quiet.
KtNat32 OnNotify(void *, KtNat32 notification_class, KtNat32, const char *text, KtData *, va_list) {
  if ((notification_class & 0xFFu) == KI_NOTIFY_ERROR && text && *text) std::fprintf(stderr, "%s: %s", kProgram, text);
  return KI_NOTIFY_NOTED;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DATA\n", kProgram);
    return 2;
  }
  const std::string data = argv[1], scenes = data + "/scenes";
  std::error_code error;
  std::filesystem::create_directories(scenes, error);
  if (error) {
    std::fprintf(stderr, "%s: %s: %s\n", kProgram, scenes.c_str(), error.message().c_str());
    return 1;
  }
  if (const int failed = velum_example::Start(kProgram)) return failed;
  Failure f;
  KtData handler = Cell(KI_TYPE_FUNC);
  handler.value.ptr = reinterpret_cast<void *>(&OnNotify);
  if (f.Note("the notification handler", KiControlSet(KI_CONTROL_SESMAN_NOTIFY_HANDLER, &handler)) &&
      f.Note("starting the session manager", velum_example::StartSessionManager(data, true)))
    if (!KI_FAILED(FirstImage(scenes + "/first-image.kga", f))) ThreeLights(scenes, f);
  const KtStatus stopped = KiSystemTerminate();
  if (f.step) {
    std::fprintf(stderr, "%s: %s: status 0x%08" PRIx32 "\n", kProgram, f.step, f.status);
    return 1;
  }
  if (KI_FAILED(stopped)) return velum_example::Fail(kProgram, "KiSystemTerminate", stopped);
  std::printf("wrote %s/first-image.kga and %s/three-lights.kga\n", scenes.c_str(), scenes.c_str());
  return 0;
}
