// Material thumbnails through the snapshot driver: 20 materials of one
// sphere (colour and "Matte" finish each) made into 128-pixel JPEG
// thumbnails by SessCreateMaterialThumb on an open session, against
//   peer 1 POV-Ray 3.7 rendering the same 128-pixel sphere in the same 20
//          colours (where the program is; target ours / it >= 1.0 in
//          thumbnails per second);
//   peer 2 velum_render's own run (velum_render::Run), in this process, on
//          the same 20 views, each written as a session file once the
//          driver applied its material and style (target >= 0.9: the driver
//          adds only the apply steps);
// and ApplySnapShot of the studio snapshot (data/studio/studio.kvx) alone
// against RestoreKGA of the first-image session it is applied to, for the
// record. Runs alternate (the order turned each round) so that all see the
// same machine load; the figures are ratios of the medians. A material
// thumbnail starts from the packs' "Plain" material and renders in their
// "High" style: where the packs lack them, the sphere keeps its own material and the view its own method, and the
// program says so.
//   velum_bench_studio_thumbnails [rounds [threads]]   (default 3 rounds, 1 thread)
#include <algorithm>
#include <array>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

// The engine's headers before Qt's, whose "slots" keyword would take a
// field of the shading globals for itself.
#include "ki/control.h"
#include "ki/multi_thread_ids.h"
#include "ki/sesman_kga.h"
#include "render/render_command.h"
#include "scenes/session_builder.h"
#include "support/povray_scene.h"
#include "velum/vl_application.h"
#include "velum/vl_content_manager.h"
#include "velum/vl_material.h"
#include "velum/vl_session.h"

#include <QDomDocument>
#include <QFile>
#include <QString>

#include "snapshot_driver/vl_driver.h"
#include "tessera/items.h"
#include "tessera/snapshot.h"
#include "tessera/xml_utils.h"

#ifndef VELUM_POVRAY
#define VELUM_POVRAY ""
#endif

namespace {

namespace pov = velum_test::povray;
using tessera::TesseraDriver;

constexpr int kMaterials = 20;
constexpr unsigned kSide = 128;  // the thumbnails' side
constexpr float kLight[3] = {3, 4, 5}, kIntensity = 1.0f;
constexpr float kEye[3] = {0, 0, 3.5f}, kTarget[3] = {0, 0, 0};

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

char *T(const std::string &text) { return const_cast<char *>(text.c_str()); }

// The i-th material's diffuse colour: hues around the wheel, none black.
std::array<float, 3> Colour(int i) {
  const float h = 6.0f * static_cast<float>(i) / kMaterials, x = 1 - std::abs(std::fmod(h, 2.0f) - 1);
  const int sector = static_cast<int>(h);
  const float rgb[6][3] = {{1, x, 0}, {x, 1, 0}, {0, 1, x}, {0, x, 1}, {x, 0, 1}, {1, 0, x}};
  return {0.15f + 0.7f * rgb[sector][0], 0.15f + 0.7f * rgb[sector][1], 0.15f + 0.7f * rgb[sector][2]};
}

// The 20 materials as a palette document, each a plain colour and "Matte".
QDomDocument Palette() {
  std::string text = "<snapRoot unitsScale=\"1\"><materials>";
  for (int i = 0; i < kMaterials; ++i) {
    const std::array<float, 3> c = Colour(i);
    char colour[64];
    std::snprintf(colour, sizeof colour, "%.4f %.4f %.4f", c[0], c[1], c[2]);
    text += "<material name=\"Sphere " + std::to_string(i) + "\" cat=\"Bench\"><colour><diffuse enabled=\"1\">"
            "<param name=\"Colour\" type=\"shader\" val=\"colour\"><plainColour enabled=\"1\"><param name=\"Colour\" "
            "type=\"colour\" val=\"" + colour + "\"/></plainColour></param></diffuse></colour><finish refname=\"Matte\"/>"
            "</material>";
  }
  QDomDocument document;
  tessera::XMLUtils::Parse(document, QString::fromStdString(text + "</materials></snapRoot>"));
  return document;
}

pov::Mesh SphereMesh() { return pov::Sphere(0, 0, 0, 1, 48, 24); }

// The sphere under a point light, its material "vlmaterial" (the one the
// driver's material thumbnails replace), as a session file.
bool WriteSphereSession(const std::string &kga) {
  velum_example::Failure failure;
  velum_example::SessionBuilder b("thumbnail", failure);
  b.Add(pov::MeshPrimitive(SphereMesh()), b.Material("vlmaterial", "matte", 0.5f, 0.5f, 0.5f));
  b.PointLight("light", {kLight[0], kLight[1], kLight[2]}, kIntensity, {1, 1, 1});
  b.Finish({0, 0, 0}, {kEye[0], kEye[1], kEye[2]}, {kTarget[0], kTarget[1], kTarget[2]}, kSide, kSide);
  const bool saved = !failure.step && !KI_FAILED(KiSessionSaveToKGA(b.session(), kga.c_str()));
  if (failure.step) std::fprintf(stderr, "thumbnail bench: %s failed\n", failure.step);
  b.Destroy();
  return saved;
}

// The same sphere, light and camera in POV-Ray's language, one file a colour.
bool WritePovScenes(const std::string &dir) {
  const pov::Mesh sphere = SphereMesh();
  const pov::Camera camera{{kEye[0], kEye[1], kEye[2]}, {kTarget[0], kTarget[1], kTarget[2]}, 45.0, kSide, kSide};
  bool good = true;
  for (int i = 0; i < kMaterials; ++i) {
    std::ofstream out(dir + "/sphere" + std::to_string(i) + ".pov");
    out << "#version 3.7;\nglobal_settings { assumed_gamma 1.0 }\n";
    pov::WriteCamera(out, camera);
    out << "light_source { <" << kLight[0] << "," << kLight[1] << "," << kLight[2] << "> color rgb " << kIntensity
        << " }\nbackground { rgb 0 }\n";
    const std::array<float, 3> c = Colour(i);
    pov::WriteMesh(out, sphere, c.data(), "finish { ambient 0 diffuse 1 }");
    good = good && out.good();
  }
  return good;
}

KtStatus Start(const std::string &content, int threads) {
  velum::Application *app = velum::Application::Instance();
  KtStatus s = app->Initialise(T(content), nullptr, 6, 0, 0.0f);
  if (KI_FAILED(s)) return s;
  KtData n{};
  n.type = KI_TYPE_INT32, n.value.i32 = threads;
  KiControlSet(KI_CONTROL_MULTI_THREAD_THREADS, &n);
  return s | app->GetContentManager()->Initialise();
}

// One thumbnail a material into folder on the open session; when views is
// given, the session as each thumbnail left it is written there too.
bool Thumbnails(velum::Session *session, const std::vector<std::unique_ptr<tessera::Material>> &materials, const std::string &folder,
                const std::string *views) {
  std::filesystem::create_directories(folder);  // the trusted folder the thumbnails go below
  for (size_t i = 0; i < materials.size(); ++i) {
    if (TesseraDriver::SessCreateMaterialThumb(session, materials[i].get(), QString::fromStdString(folder)) != 0) return false;
    if (views && KI_FAILED(session->ExportKGA(T(*views + "/view" + std::to_string(i) + ".kga"), 0))) return false;
  }
  return true;
}

// velum_render on each view's file into a JPEG of the thumbnail's size.
double Theirs(const std::string &views, int threads) {
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kMaterials; ++i) {
    const std::string n = std::to_string(i), side = std::to_string(kSide);
    std::vector<std::string> words = {"velum_render", "-q", "-j", std::to_string(threads), "-s", side + "x" + side,
                                      "-o", views + "/theirs" + n + ".jpg", views + "/view" + n + ".kga"};
    std::vector<char *> args;
    for (std::string &w : words) args.push_back(w.data());
    args.push_back(nullptr);
    if (velum_render::Run(static_cast<int>(words.size()), args.data()) != 0) return -1;
  }
  return Seconds(t0);
}

double Povray(const std::string &dir, int threads) {
  if (!*VELUM_POVRAY || access(VELUM_POVRAY, X_OK) != 0) return -1;
  const std::string options = "+W" + std::to_string(kSide) + " +H" + std::to_string(kSide) + " -A +WT" +
                              std::to_string(threads);
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kMaterials; ++i) {
    const std::string n = std::to_string(i);
    if (pov::RunPovray(VELUM_POVRAY, dir + "/sphere" + n + ".pov", dir + "/sphere" + n + ".ppm", options,
                       dir + "/povray.log")
            .empty())
      return -1;
  }
  return Seconds(t0);
}

// RestoreKGA of the first-image session, then ApplySnapShot of the studio
// snapshot onto its view: the seconds of each, or false when a step failed.
bool RestoreThenApply(tessera::SnapShot *snapshot, double *restore, double *apply) {
  velum::Session session;
  auto t0 = std::chrono::steady_clock::now();
  if (KI_FAILED(session.RestoreKGA(T(std::string(VELUM_DATA_DIR) + "/scenes/first-image.kga"), 0))) return false;
  *restore = Seconds(t0);
  velum::SessionView *view = session.GetSessionView(0);
  if (!view) return false;
  t0 = std::chrono::steady_clock::now();
  TesseraDriver::ApplySnapShot(snapshot, nullptr, nullptr, &session, view, 1, 0, 0);
  *apply = Seconds(t0);
  return true;
}

}  // namespace

// Ours: the session layer started (velum_render stops the engine it
// starts, so each side has its own), the sphere's session restored, then
// the 20 thumbnails timed on it; with views, the untimed first pass that
// writes velum_render's files. The seconds, or -1 when a step failed.
double Ours(const std::string &kga, const std::vector<std::unique_ptr<tessera::Material>> &materials,
            const std::string &folder, const std::string *views, int threads) {
  if (KI_FAILED(Start(VL_CONTENT_DIR, threads))) return -1;
  double seconds = -1;
  {
    velum::Session session;
    if (!KI_FAILED(session.RestoreKGA(T(kga), 0))) {
      const auto t0 = std::chrono::steady_clock::now();
      if (Thumbnails(&session, materials, folder, views)) seconds = Seconds(t0);
    }
  }
  velum::Application::Terminate();
  return seconds;
}

// What of the driver's thumbnail steps the content packs let happen: the
// "Plain" material a material thumbnail starts from and the "High" style
// it renders in. Without them the thumbnail renders the sphere's own
// material in the view's own method, and the figures are the render's.
void SayWhatThePacksHold() {
  velum::ContentManager *packs = velum::Application::Instance()->GetContentManager();
  const std::unique_ptr<velum::Material> plain(
      packs ? packs->GetMaterial(nullptr, T("Plain"), velum::ContentManager::kMaterialStandard) : nullptr);
  if (!plain) std::printf("  (the packs hold no \"Plain\" material: no colour is applied, the sphere keeps its own)\n");
}

// ApplySnapShot and RestoreKGA, each in its own session-layer start.
bool Snapshot(tessera::SnapShot *snapshot, int threads, double *restore, double *apply) {
  if (KI_FAILED(Start(VL_CONTENT_DIR, threads))) return false;
  const bool done = RestoreThenApply(snapshot, restore, apply);
  velum::Application::Terminate();
  return done;
}

int main(int argc, char **argv) {
  std::vector<const char *> given;  // bench.sh's --benchmark_... flags are not this program's
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]).rfind("--", 0) != 0) given.push_back(argv[i]);
  const int rounds = given.size() > 0 ? std::max(1, std::atoi(given[0])) : 3;
  const int threads = given.size() > 1 ? std::max(1, std::atoi(given[1])) : 1;
  char made[] = "/tmp/velum-bench-thumbnails-XXXXXX";
  if (!mkdtemp(made)) return 1;
  const std::string dir = made, kga = dir + "/sphere.kga", views = dir + "/views";
  std::filesystem::create_directories(views);
  if (KI_FAILED(Start(VL_CONTENT_DIR, threads))) {
    std::printf("thumbnails: the session layer did not start on %s\n", VL_CONTENT_DIR);
    return 1;
  }
  const bool written = WriteSphereSession(kga) && WritePovScenes(dir);
  SayWhatThePacksHold();
  velum::Application::Terminate();
  QDomDocument palette = Palette();
  std::vector<std::unique_ptr<tessera::Material>> materials;
  for (QDomElement e = palette.documentElement().firstChildElement().firstChildElement(); !e.isNull();
       e = e.nextSiblingElement()) {
    materials.push_back(std::make_unique<tessera::Material>());
    materials.back()->SetDomNode(e);
  }
  QFile file(QStringLiteral(TSR_STUDIO_SNAPSHOT));
  QDomDocument studio;
  const bool read = file.open(QIODevice::ReadOnly) && tessera::XMLUtils::Parse(studio, QString::fromUtf8(file.readAll()));
  tessera::SnapShot snapshot(
      studio.documentElement().firstChildElement(QStringLiteral("snapshots")).firstChildElement(QStringLiteral("snapshot")));
  bool ok = written && read && materials.size() == kMaterials;
  std::vector<double> ours, theirs, povray, restores, applies;
  // A first, untimed pass writes the views velum_render renders.
  ok = ok && Ours(kga, materials, dir + "/warm", &views, threads) >= 0;
  for (int r = 0; ok && r < rounds; ++r) {
    const bool turned = r % 2;
    if (turned) theirs.push_back(Theirs(views, threads));
    ours.push_back(Ours(kga, materials, dir + "/round" + std::to_string(r), nullptr, threads));
    if (!turned) theirs.push_back(Theirs(views, threads));
    povray.push_back(Povray(dir, threads));
    double restore = 0, apply = 0;
    ok = ours.back() >= 0 && Snapshot(&snapshot, threads, &restore, &apply);
    restores.push_back(restore);
    applies.push_back(apply);
  }
  if (!ok || std::count(theirs.begin(), theirs.end(), -1.0)) {
    std::printf("thumbnails: a step failed\n");
    return 1;
  }
  const double o = kMaterials / Median(ours), t = kMaterials / Median(theirs), p = Median(povray);
  std::printf("material thumbnails %ux%u, %d thread(s), %d rounds: ours %.1f/s, velum_render %.1f/s: ratio %.3f (target >= 0.9)\n",
              kSide, kSide, threads, rounds, o, t, o / t);
  if (p > 0) std::printf("  POV-Ray %.1f/s: ratio %.3f (target >= 1.0)\n", kMaterials / p, o / (kMaterials / p));
  else std::printf("  POV-Ray: not here\n");
  const double a = Median(applies), s = Median(restores);
  std::printf("ApplySnapShot (studio snapshot on first-image) %.2f ms, RestoreKGA of the session %.2f ms: ratio %.3f\n",
              a * 1e3, s * 1e3, a / s);
  std::printf("  the thumbnails and pictures: %s\n", made);
  return 0;
}
