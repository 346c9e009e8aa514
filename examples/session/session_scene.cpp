// velum_session_scene [-o scene.kga] [-i scene.png]: a scene from the pack
// "base" (a plastic, a spot light, a graduated sky and a camera, copies the
// program owns), the test box, a sphere by the mesh builder and the sun of a
// natural light studio set by place and time, rendered by the full ray tracer
// into the PNG and saved as a session file velum_render renders the same.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "ki/control.h"
#include "ki/entity_search.h"
#include "ki/full_tracer_ids.h"
#include "ki/geometry.h"
#include "ki/image.h"
#include "ki/module.h"
#include "ki/sesman_kga.h"
#include "ki/sesman_light_ids.h"
#include "ki/sesman_session_ids.h"
#include "ki/sesman_session_view_ids.h"
#include "ki/shader.h"
#include "ki/shaderdb_ids.h"
#include "ki/status.h"
#include "ki/system_ids.h"
#include "velum/vl_application.h"
#include "velum/vl_background.h"
#include "velum/vl_camera.h"
#include "velum/vl_material.h"
#include "velum/vl_mesh.h"
#include "velum/vl_natural_light_studio.h"
#include "velum/vl_light.h"

namespace {

char *T(const char *text) { return const_cast<char *>(text); }
KtData Cell(KtNat32 type, KtNat32 word, void *pointer = nullptr) {
  KtData c{};
  c.type = type, c.value.n32 = word;
  if (pointer) c.value.ptr = pointer;
  return c;
}

// A sphere of slices x stacks quads (triangles at the poles) through the mesh builder, z up.
velum::Mesh *Sphere(float x, float y, float z, float r, int slices, int stacks) {
  velum::Mesh *mesh = new velum::Mesh;
  auto key = [&](int i, int j) { return reinterpret_cast<void *>(intptr_t(j * (slices + 1) + i + 1)); };
  mesh->BeginMesh(1, 0), mesh->BeginVertices();
  for (int j = 0; j <= stacks; ++j)
    for (int i = 0; i <= slices; ++i) {
      const double t = M_PI * j / stacks, p = 2 * M_PI * i / slices;
      float n[3] = {float(std::sin(t) * std::cos(p)), float(std::sin(t) * std::sin(p)), float(std::cos(t))};
      float at[3] = {x + r * n[0], y + r * n[1], z + r * n[2]};
      mesh->AddVertex(key(i, j), at, n, nullptr);
    }
  mesh->EndVertices();
  for (int j = 0; j < stacks; ++j)
    for (int i = 0; i < slices; ++i) {
      mesh->BeginPolygon(), mesh->AddVertexRef(key(i, j)), mesh->AddVertexRef(key(i, j + 1));
      if (j < stacks - 1) mesh->AddVertexRef(key(i + 1, j + 1));
      if (j > 0) mesh->AddVertexRef(key(i + 1, j));
      mesh->EndPolygon();
    }
  return mesh->EndMesh() == VL_OK ? mesh : (delete mesh, nullptr);
}

// The object's entity, which the session takes over; the object goes.
_KtEntity *Hand(velum::Entity *object) {
  _KtEntity *e = object->GetEntity();
  object->_SetEntity(nullptr);
  return delete object, e;
}

// The session calls: a session of the parts (it takes them over), saved, and
// its view through the camera rendered by the full ray tracer into the PNG.
KtStatus RenderAndSave(velum::Mesh *const (&meshes)[2], _KtEntity *const (&parts)[4], _KtEntity *camera,
                       const char *kga, const char *png) {
  KtEntity session = KiEntityCreateSession("session scene", nullptr);
  KtEntity scene = KiEntityCreateScene("scene", KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "scene"));
  KtDriver driver = KiDriverFindFromName("kidrvpng");
  KtEntity view = KiEntityCreateSessionView("view", session, reinterpret_cast<uintptr_t>(driver), nullptr, nullptr);
  KtPrimRef prims = nullptr;
  for (velum::Mesh *mesh : meshes) {
    prims = KiPrimitiveReferenceAppend(prims, KiPrimitiveReferenceCreate(mesh->GetPrim()));
    mesh->SetPrim(mesh->GetPrim(), 0), delete mesh;  // the session's now
  }
  constexpr KtNat32 kOwn = KI_SESSION_EDIT_PRIMITIVES | KI_SESSION_EDIT_OWN, kIntoScene = 0x40030000u;  // quietly
  KtStatus s = KiEntityAction(session, KI_SESSION_ACTION_TAKE_PRIMITIVES, kOwn, KtNat32{0}, prims);
  for (_KtEntity *e : parts)  // the materials to the session, the sky and the lights to the scene
    s |= KiEntityGetType(e, nullptr) == KI_ENTITY_TYPE_MATERIAL ? KiEntitySetEntity(session, e, nullptr, 0)
                                                               : KiEntitySetEntity(scene, e, nullptr, kIntoScene);
  KtData cell = Cell(KI_TYPE_GENERIC_PTR, 0, scene), width = Cell(KI_TYPE_NAT32, 160);
  KtData height = Cell(KI_TYPE_NAT32, 120), tracer = Cell(KI_TYPE_ENUM, KI_EXECUTE_FULL_TRACER);
  s |= KiEntitySetEntity(session, scene, nullptr, 0) |
       KiEntitySetVariable(session, KI_SESSION_VAR_SET_CURRENT + KI_ENTITY_TYPE_SCENE, &cell) |
       KiEntitySetEntity(view, camera, nullptr, KI_ENTITY_MOVE_TAKE_OUT | KI_ENTITY_MOVE_ADD) |
       KiEntitySetVariable(view, KI_SESSION_VIEW_VAR_WIDTH, &width) |
       KiEntitySetVariable(view, KI_SESSION_VIEW_VAR_HEIGHT, &height) |
       KiEntitySetVariable(view, KI_SESSION_VIEW_VAR_STD_EXECUTE, &tracer);
  cell.value.ptr = view;
  s |= KiEntitySetVariable(session, KI_SESSION_VAR_SESSION_VIEW, &cell);
  FILE *file = KI_FAILED(s) || KI_FAILED(s = KiSessionSaveToKGA(session, kga)) ? nullptr : std::fopen(png, "wb");
  cell.value.ptr = file;
  s = file ? KiEntitySetVariable(view, KI_SESSION_VIEW_VAR_DEVICE, &cell) |
                 KiDriverSetControl(driver, KI_CONTROL_DRIVER_FILE, &cell) : s | KI_STATUS_FAIL;
  if (!KI_FAILED(s)) s = KiEntityAction(view, KI_SESSION_VIEW_ACTION_RENDER, KtNat32{0});
  cell.value.ptr = nullptr;
  KiDriverSetControl(driver, KI_CONTROL_DRIVER_FILE, &cell);
  if (file && std::fclose(file) != 0) s |= KI_STATUS_FAIL;
  return KiEntityDestroy(session) | s;
}

}  // namespace

int main(int argc, char **argv) {
  std::string kga = "scene.kga", png = "scene.png";
  for (int i = 1; i < argc; i += 2) {
    if ((std::strcmp(argv[i], "-o") && std::strcmp(argv[i], "-i")) || i + 1 == argc)
      return std::fprintf(stderr, "usage: velum_session_scene [-o scene.kga] [-i scene.png]\n"), 2;
    (argv[i][1] == 'o' ? kga : png) = argv[i + 1];
  }
  // Errors only; velum_render writes linear pixels, so no display gamma here either.
  KtData errors = Cell(KI_TYPE_NAT32, KI_SEVERITY_ERROR), linear = Cell(KI_TYPE_FLOAT, 0);
  linear.value.f32 = 1;
  velum::Application *app = velum::Application::Instance();
  KtStatus s = KiSystemInitialise() | KiControlSet(KI_CONTROL_SYSTEM_SEVERITY_MASK, &errors);
  if (!KI_FAILED(s)) s = app->Initialise(T(VELUM_CONTENT_DIR), nullptr, 6, 1, 0.0f);
  velum::ContentManager *content = app->GetContentManager();
  if (KI_FAILED(s) || KI_FAILED(app->SetControl(3, &linear) | content->Initialise()))
    return std::fprintf(stderr, "velum_session_scene: no engine on %s\n", VELUM_CONTENT_DIR), app->Terminate(), 1;
  using CM = velum::ContentManager;
  velum::Material *box = content->GetMaterial(T("box"), T("Plastic"), CM::kMaterialStandard);
  velum::Material *ball = content->GetMaterial(T("ball"), T("Plastic"), CM::kMaterialStandard);
  velum::Light *spot = content->GetLight(T("spot"), T("Spot"));
  velum::Background *sky = content->GetGraduatedBackground(T("sky"), T("Clear Sky"));
  velum::Camera *camera = content->GetCamera(T("camera"), T("Perspective"));
  velum::Mesh *meshes[2] = {velum::Mesh::CreateTestGeometry(), Sphere(4.5f, 0.5f, 1.5f, 1.5f, 32, 16)};
  // A studio of a "sun" named "Sun", the sun held where it is put (a studio fits its lights to the model).
  _KtEntity *studio = KiEntityCreateLightStudio("daylight", KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "light studio"));
  _KtEntity *sun = KiEntityCreateLight("Sun", KiShaderCreate(KI_SHADER_CLASS_LIGHT, "sun"));
  KtData fixed = Cell(KI_TYPE_BITFIELD, KI_LIGHT_FIXED);
  s = KiEntitySetVariable(sun, KI_LIGHT_VAR_FLAGS, &fixed) | KiEntitySetEntity(studio, sun, nullptr, 0);
  auto *daylight = new velum::NaturalLightStudioImpl(studio);
  float blue[3] = {0.2f, 0.35f, 0.8f}, above[3] = {4.5f, 0.5f, 9}, below[3] = {4.5f, 0.5f, 0};
  float eye[3] = {-6, -13, 7}, target[3] = {1.5f, 0, 1.8f}, up[3] = {0, 0, 1};
  if (!box || !ball || !spot || !sky || !camera || !meshes[0] || !meshes[1] || KI_FAILED(s))
    return std::fprintf(stderr, "velum_session_scene: the pack \"base\" lacks a part\n"), app->Terminate(), 1;
  // Paris on 21 June 2024 at 16:00 (UTC+2), north along +y.
  s = daylight->SetLocationTime(2024, 6, 21, 16, 0, 0, 2, 48.85f, 2.35f, 0) | daylight->SetSunIntensity(0.8f) |
      box->SetPlainColour(blue) | meshes[0]->SetMaterial(box) | meshes[1]->SetMaterial(ball) |
      spot->SetLocation(above) | spot->SetTo(below) | spot->SetConeAngle(30, 5) |
      camera->SetPinhole(eye, target, up, 0, 40) | KiEntitySetEntity(studio, Hand(spot), nullptr, 0);
  daylight->GetSunLight()->_SetEntity(nullptr);  // the studio keeps its sun
  if (!KI_FAILED(s))
    s = RenderAndSave(meshes, {Hand(box), Hand(ball), Hand(sky), Hand(daylight)}, Hand(camera), kga.c_str(), png.c_str());
  if (KI_FAILED(s |= app->Terminate()))
    return std::fprintf(stderr, "velum_session_scene: failed with status 0x%08x\n", unsigned(s)), 1;
  std::printf("wrote %s\nwrote %s\n", std::filesystem::absolute(png).c_str(), std::filesystem::absolute(kga).c_str());
  return 0;
}
