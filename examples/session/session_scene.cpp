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
#include "ki/module.h"
#include "ki/sesman_light_ids.h"
#include "ki/system_ids.h"
#include "session_calls.h"
#include "velum/vl_application.h"
#include "velum/vl_background.h"
#include "velum/vl_camera.h"
#include "velum/vl_light.h"
#include "velum/vl_material.h"
#include "velum/vl_mesh.h"
#include "velum/vl_natural_light_studio.h"

namespace {

using velum_example::Hand;
using velum_example::RenderAndSave;
using velum_example::Set;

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
  KtData errors{KI_TYPE_NAT32, 0, {.n32 = KI_SEVERITY_ERROR}}, linear{KI_TYPE_FLOAT, 0, {.f32 = 1}};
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
  velum::Mesh *meshes[2] = {velum::Mesh::CreateTestGeometry(), Sphere(3.5f, -4, 1.5f, 1.5f)};
  // A studio of a "sun" named "Sun", held where it is put (a studio fits its lights to the model).
  _KtEntity *studio = KiEntityCreateLightStudio("daylight", KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "light studio"));
  _KtEntity *sun = KiEntityCreateLight("Sun", KiShaderCreate(KI_SHADER_CLASS_LIGHT, "sun"));
  s = Set(sun, KI_LIGHT_VAR_FLAGS, {KI_TYPE_BITFIELD, 0, {.n32 = KI_LIGHT_FIXED}}) |
      KiEntitySetEntity(studio, sun, nullptr, 0);
  auto *daylight = new velum::NaturalLightStudioImpl(studio);
  float blue[3] = {0.2f, 0.35f, 0.8f}, above[3] = {3.5f, -4, 9}, below[3] = {3.5f, -4, 0};
  float eye[3] = {-6, -13, 7}, target[3] = {1, -1.5f, 1.8f}, up[3] = {0, 0, 1};
  if (!box || !ball || !spot || !sky || !camera || !meshes[0] || !meshes[1] || KI_FAILED(s))
    return std::fprintf(stderr, "velum_session_scene: the pack \"base\" lacks a part\n"), app->Terminate(), 1;
  // Paris on 21 June 2024 at 16:00 (UTC+2), north along +y; a blue box, a red ball lit by the spot above it.
  s = daylight->SetLocationTime(2024, 6, 21, 16, 0, 0, 2, 48.85f, 2.35f, 0) | daylight->SetSunIntensity(3) |
      box->SetPlainColour(blue) | meshes[0]->SetMaterial(box) | meshes[1]->SetMaterial(ball) |
      spot->SetIntensity(0.4f) | spot->SetLocation(above) | spot->SetTo(below) | spot->SetConeAngle(30, 5) |
      camera->SetPinhole(eye, target, up, 0, 40);
  if (!KI_FAILED(s)) s = KiEntitySetEntity(studio, Hand(spot), nullptr, 0);  // the spot joins the sun
  daylight->GetSunLight()->_SetEntity(nullptr);  // the studio keeps its sun
  if (!KI_FAILED(s))
    s = RenderAndSave(meshes, {Hand(box), Hand(ball), Hand(sky), Hand(daylight), Hand(camera)}, 160, 120, kga, png);
  if (KI_FAILED(s |= app->Terminate()))
    return std::fprintf(stderr, "velum_session_scene: failed with status 0x%08x\n", unsigned(s)), 1;
  std::printf("wrote %s\nwrote %s\n", std::filesystem::absolute(png).c_str(), std::filesystem::absolute(kga).c_str());
  return 0;
}
