// velum_session_scene [-o scene.kga] [-i scene.png]: a session and its view
// dressed by the pack "base"'s interior scheme "Studio" (its backdrop and key
// light studio), a plastic, a spot light and a camera from the pack, the test
// box, a sphere by the mesh builder and the sun of a natural light studio set
// by place and time; saved as a session file velum_render renders the same,
// and rendered into the PNG by the view's photo render (the full ray tracer).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "example_start.h"
#include "ki/control.h"
#include "ki/entity.h"
#include "ki/module.h"
#include "ki/sesman_light_ids.h"
#include "ki/shader.h"
#include "ki/full_tracer_ids.h"
#include "ki/sesman_session_ids.h"
#include "ki/sesman_session_view_ids.h"
#include "ki/status.h"
#include "velum/vl_application.h"
#include "velum/vl_camera.h"
#include "velum/vl_light.h"
#include "velum/vl_material.h"
#include "velum/vl_mesh.h"
#include "velum/vl_natural_light_studio.h"
#include "velum/vl_session.h"

namespace {
char *T(const char *text) { return const_cast<char *>(text); }

// A sphere of 32 x 16 quads (triangles at the poles) through the mesh builder, z up.
velum::Mesh *Sphere(float x, float y, float z, float r) {
  constexpr int kSlices = 32, kStacks = 16;
  auto key = [](int i, int j) { return reinterpret_cast<void *>(intptr_t(j * (kSlices + 1) + i + 1)); };
  velum::Mesh *mesh = new velum::Mesh;
  mesh->BeginMesh(1, 0), mesh->BeginVertices();
  for (int j = 0; j <= kStacks; ++j)
    for (int i = 0; i <= kSlices; ++i) {
      const double t = M_PI * j / kStacks, p = 2 * M_PI * i / kSlices;
      float n[3] = {float(std::sin(t) * std::cos(p)), float(std::sin(t) * std::sin(p)), float(std::cos(t))};
      float at[3] = {x + r * n[0], y + r * n[1], z + r * n[2]};
      mesh->AddVertex(key(i, j), at, n, nullptr);
    }
  mesh->EndVertices();
  for (int j = 0; j < kStacks; ++j)
    for (int i = 0; i < kSlices; ++i) {  // corners in turn down, across, up: outwards
      mesh->BeginPolygon(), mesh->AddVertexRef(key(i, j)), mesh->AddVertexRef(key(i, j + 1));
      if (j < kStacks - 1) mesh->AddVertexRef(key(i + 1, j + 1));
      if (j > 0) mesh->AddVertexRef(key(i + 1, j));
      mesh->EndPolygon();
    }
  return mesh->EndMesh() == VL_OK ? mesh : (delete mesh, nullptr);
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
  KtData errors{KI_TYPE_NAT32, 0, {.n32 = velum_example::Severities(KI_SEVERITY_ERROR)}};
  KtData linear{KI_TYPE_FLOAT, 0, {.f32 = 1}};
  velum::Application *app = velum::Application::Instance();
  KtStatus s = KiSystemInitialise() | KiControlSet(KI_CONTROL_SYSTEM_SEVERITY_MASK, &errors);
  const char *installed = KvDataFolder();  // the engine's data folder, else the build's content folder
  const char *root = installed ? installed : VELUM_CONTENT_DIR;
  if (!KI_FAILED(s)) s = app->Initialise(T(root), nullptr, 6, 1, 0.0f);
  velum::ContentManager *content = app->GetContentManager();
  if (KI_FAILED(s) || KI_FAILED(app->SetControl(3, &linear) | content->Initialise()))
    return std::fprintf(stderr, "velum_session_scene: no engine on %s\n", root), app->Terminate(), 1;
  using CM = velum::ContentManager;
  auto *session = new velum::Session;
  velum::SessionView *view =
      KI_FAILED(session->Create(T("session scene"))) ? nullptr : session->CreateSessionView(T("view"), nullptr);
  velum::Scheme *studio = content->GetScheme(T("Studio"), CM::kSchemeInterior);
  velum::Material *box = content->GetMaterial(T("box"), T("Plastic"), CM::kMaterialStandard),
                  *ball = content->GetMaterial(T("ball"), T("Plastic"), CM::kMaterialStandard);
  velum::Light *spot = content->GetLight(T("spot"), T("Spot"));
  velum::Camera *camera = content->GetCamera(T("camera"), T("Perspective"));
  velum::Mesh *meshes[2] = {velum::Mesh::CreateTestGeometry(), Sphere(3.5f, -4, 1.5f, 1.5f)};
  // A studio of a "sun" named "Sun", held where it is put (a studio fits its lights to the model).
  _KtEntity *lights = KiEntityCreateLightStudio("daylight", KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "light studio"));
  _KtEntity *sun = KiEntityCreateLight("Sun", KiShaderCreate(KI_SHADER_CLASS_LIGHT, "sun"));
  KtData fixed{KI_TYPE_BITFIELD, 0, {.n32 = KI_LIGHT_FIXED}}, tracer{KI_TYPE_ENUM, 0, {.n32 = KI_EXECUTE_FULL_TRACER}};
  s = KiEntitySetVariable(sun, KI_LIGHT_VAR_FLAGS, &fixed) | KiEntitySetEntity(lights, sun, nullptr, 0);
  auto *daylight = new velum::NaturalLightStudioImpl(lights);  // finds its sun
  float blue[3] = {0.2f, 0.35f, 0.8f}, above[3] = {3.5f, -4, 9}, below[3] = {3.5f, -4, 0};
  float eye[3] = {-6, -13, 7}, target[3] = {1, -1.5f, 1.8f}, up[3] = {0, 0, 1};
  if (!view || !studio || !box || !ball || !spot || !camera || !meshes[0] || !meshes[1] || KI_FAILED(s))
    return std::fprintf(stderr, "velum_session_scene: the pack \"base\" lacks a part\n"), app->Terminate(), 1;
  // The scheme's backdrop and key studio come through the view's scheme additions.
  s = view->AddScheme(studio, 0, 0, 0, 0, 0);
  // Paris on 21 June 2024 at 16:00 (UTC+2), north along +y; a blue box, a red ball lit by the spot above it.
  s |= daylight->SetLocationTime(2024, 6, 21, 16, 0, 0, 2, 48.85f, 2.35f, 0) | daylight->SetSunIntensity(3) |
       box->SetPlainColour(blue) | spot->SetIntensity(0.4f) | spot->SetLocation(above) | spot->SetTo(below) |
       spot->SetConeAngle(30, 5) | camera->SetPinhole(eye, target, up, 0, 40) | session->AddMaterial(box) |
       session->AddMaterial(ball) | meshes[0]->SetMaterial(box) | meshes[1]->SetMaterial(ball);
  for (velum::Mesh *mesh : meshes) s |= session->AddPrim(mesh);
  s |= KiEntitySetEntity(lights, spot->GetEntity(), nullptr, 0), spot->_SetEntity(nullptr);  // joins the sun
  s |= view->AddNaturalLightStudio(daylight) | view->AddCamera(camera) |
       view->SetupDeviceSize(160, 120, 160, 120, 0, 0, nullptr, 1);
  // The view renders by the full ray tracer and is the file's current one, which velum_render draws.
  KtData current{KI_TYPE_GENERIC_PTR, 0, {.ptr = view->GetEntity()}};
  s |= KiEntitySetVariable(view->GetEntity(), KI_SESSION_VIEW_VAR_STD_EXECUTE, &tracer) |
       KiEntitySetVariable(session->GetEntity(), KI_SESSION_VAR_SESSION_VIEW, &current);
  if (!KI_FAILED(s)) s = session->ExportKGA(T(kga.c_str()), 0);  // saved before the render, as the scene was made
  FILE *file = KI_FAILED(s) ? nullptr : std::fopen(png.c_str(), "wb");
  if (file && !KI_FAILED(s = view->SetupDevice(velum::SessionView::kPNG, file)))  // the PNG driver writes the device
    s = view->PhotoRender(nullptr) | velum::SessionView::WaitForRender();  // on the layer's render thread
  if (file ? std::fclose(file) != 0 : !KI_FAILED(s)) s |= KI_STATUS_FAIL;  // not written, or no file for it
  delete session, delete spot, delete meshes[0], delete meshes[1];  // the session's views and materials go with it
  if (KI_FAILED(s |= app->Terminate()))
    return std::fprintf(stderr, "velum_session_scene: failed with status 0x%08x\n", unsigned(s)), 1;
  std::printf("wrote %s\nwrote %s\n", std::filesystem::absolute(png).c_str(), std::filesystem::absolute(kga).c_str());
  return 0;
}
