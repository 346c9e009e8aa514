// A program of the session layer's classes alone: a box and a ground in
// two materials of the pack "base", lit by a spot and seen by a camera,
// saved as a session file and rendered into a PNG by the pack's "Low"
// photo style. VELUM_VERBOSE=1 shows the engine's every report.
//   velum_consumer scene.kga scene.png
#include <cstdio>
#include <cstdlib>

#include "ki/control.h"
#include "ki/module.h"
#include "ki/status.h"
#include "ki/system_ids.h"
#include "velum/vl_application.h"
#include "velum/vl_camera.h"
#include "velum/vl_content_manager.h"
#include "velum/vl_light.h"
#include "velum/vl_light_studio.h"
#include "velum/vl_material.h"
#include "velum/vl_mesh.h"
#include "velum/vl_session.h"

static char *T(const char *text) { return const_cast<char *>(text); }

int main(int argc, char **argv) {
  if (argc != 3) return std::fprintf(stderr, "usage: velum_consumer scene.kga scene.png\n"), 2;
  KtData quiet{KI_TYPE_NAT32, 0, {.n32 = std::getenv("VELUM_VERBOSE") ? ~0u : KI_SEVERITY_ERROR | KI_SEVERITY_WARNING}};
  KtStatus s = KiSystemInitialise() | KiControlSet(KI_CONTROL_SYSTEM_SEVERITY_MASK, &quiet);
  velum::Application *app = velum::Application::Instance();
  if (!KI_FAILED(s)) s = app->Initialise(nullptr, nullptr, 6, 1, 0.0f);  // the installed data, or VELUM_DATA
  velum::ContentManager *content = app->GetContentManager();
  if (KI_FAILED(s) || KI_FAILED(content->Initialise())) return std::fprintf(stderr, "no engine\n"), 1;
  using CM = velum::ContentManager;
  auto *session = new velum::Session;
  s = session->Create(T("consumer"));
  velum::SessionView *view = session->CreateSessionView(T("view"), nullptr);
  velum::Material *red = content->GetMaterial(T("box"), T("Plastic"), CM::kMaterialStandard);
  velum::Material *floor = content->GetMaterial(T("ground"), T("Plain"), CM::kMaterialStandard);
  velum::Light *spot = content->GetLight(T("spot"), T("Spot"));
  velum::Camera *camera = content->GetCamera(T("camera"), T("Perspective"));
  velum::Mesh *box = velum::Mesh::CreateTestGeometry(), *ground = new velum::Mesh;
  float corners[4][3] = {{-6, -6, 0}, {6, -6, 0}, {6, 6, 0}, {-6, 6, 0}}, up[3] = {0, 0, 1};
  ground->BeginMesh(1, 0), ground->BeginVertices();
  for (long i = 0; i < 4; ++i) ground->AddVertex(reinterpret_cast<void *>(i + 1), corners[i], up, nullptr);
  ground->EndVertices(), ground->BeginPolygon();
  for (long i = 0; i < 4; ++i) ground->AddVertexRef(reinterpret_cast<void *>(i + 1));
  ground->EndPolygon();
  if (!view || !red || !floor || !spot || !camera || !box || KI_FAILED(s |= ground->EndMesh()))
    return std::fprintf(stderr, "the pack \"base\" lacks a part\n"), 1;
  float above[3] = {-3, -4, 10}, below[3] = {0, 0, 0}, eye[3] = {-7, -12, 7}, target[3] = {0, 0, 0.5f};
  s |= spot->SetLocation(above) | spot->SetTo(below) | spot->SetConeAngle(60, 10) |
       camera->SetPinhole(eye, target, up, 0, 40) | session->AddMaterial(red) | session->AddMaterial(floor) |
       box->SetMaterial(red) | ground->SetMaterial(floor) | session->AddPrim(box) | session->AddPrim(ground) |
       view->GetArtificialLightStudio()->AddFixedLight(spot) | view->AddCamera(camera) |
       view->SetupDeviceSize(160, 120, 160, 120, 0, 0, nullptr, 1);
  if (!KI_FAILED(s)) s = session->ExportKGA(T(argv[1]), 0);  // the view, active, is the file's current one
  FILE *png = KI_FAILED(s) ? nullptr : std::fopen(argv[2], "wb");
  if (png && !KI_FAILED(s = view->SetupDevice(velum::SessionView::kPNG, png)))
    s = view->PhotoRender(T("Low")) | velum::SessionView::WaitForRender();
  if (!png || std::fclose(png) != 0) s |= VL_FAIL;
  delete session, delete box, delete ground;  // the views and materials go with the session
  if (KI_FAILED(s |= app->Terminate())) return std::fprintf(stderr, "failed with status 0x%08x\n", unsigned(s)), 1;
  std::printf("wrote %s and %s\n", argv[1], argv[2]);
  return 0;
}
