// Whole frames of the full ray tracer against POV-Ray 3.7 on the same
// triangles: the main job's scene (examples/scenes/first_image_scene.h), a matte
// sphere and a mirror icosphere on the ground under a point light with
// shadows, its faces cut into triangles and written to POV-Ray as mesh2
// with the same vertex normals, seen from the same camera at 640 x 480.
//
// Both render with one thread and adaptive anti-aliasing at threshold
// 0.125: ours refines pixel edges by midpoint subdivision at most four
// levels deep; POV-Ray runs +AM2 +A0.125 +R4 (no jitter). POV-Ray's time
// is its bounding plus trace time as it reports them (its parse time
// excluded); ours is the whole KiExecute, octree builds included. Both
// write linear colour (POV-Ray's File_Gamma=1.0), so the pictures match. Each
// image's quality is its RMSE (0-255 units) against a 16-sample reference
// of its own renderer: the frame at 4 x 4 the size without anti-aliasing,
// box-filtered down. Figures are medians of 3. Then whole frames' CPU time
// at 640 x 480 and 1920 x 1440 on 1 and on 8 threads against POV-Ray's
// on the same thread count, the farm's speed-up on 8 workers at 1920 x
// 1440 over the unfarmed frame, the scaling of ours on 1, 2, 4 and 8
// workers, the same frame a second time (unfarmed and on 8 workers) with
// the octrees the first refined kept, and the preview executor (one ray through each
// pixel centre, written row by row to the driver) against the same rays
// shaded by KiRayTraceShade in a plain loop inside the same frame.
//
//   velum_bench_raytrace_full [directory for the scene, the logs and the
//   pictures; a fresh one under /tmp by default]
//   velum_bench_raytrace_full --frame width height workers
//     (only our frame, three times, no peer: for a profiler)
//   velum_bench_raytrace_full --kept workers
//     (only the kept figure: first and second frames, three pairs)
//   velum_bench_raytrace_full --farm
//     (only the farm figure: unfarmed and 8-worker frames, three pairs)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sys/resource.h>
#include <sstream>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/engine_modules.h"
#include "ki/full_tracer_ids.h"
#include "ki/geometry.h"
#include "ki/image.h"
#include "ki/shading_material.h"
#include "ki/module.h"
#include "ki/multi_thread_ids.h"
#include "ki/poly.h"
#include "ki/ray_core.h"
#include "ki/ray_core_ids.h"
#include "ki/ray_trace_frame.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/status.h"
#include "ki/system_ids.h"
#include "ki/view.h"
#include "first_image_scene.h"
#include "render/raytrace/core/raycore_private.h"
#include "support/povray_scene.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr unsigned kWidth = 640, kHeight = 480, kReference = 4;  // 4 x 4 samples per reference pixel

using velum_test::povray::Mesh;
using velum_test::povray::Picture;

struct Object {
  Mesh mesh;
  const char *reflectance;  // "matte" or "mirror"
  float colour[3];
};

// A mesh of the main job's scene, its faces (convex) cut into fans.
Mesh Triangulated(const first_image_scene::Mesh &m) {
  Mesh out;
  out.point.assign(m.points.begin(), m.points.end());
  out.normal.assign(m.normals.begin(), m.normals.end());
  size_t at = 0;
  for (KtNat32 size : m.sizes) {
    for (KtNat32 k = 1; k + 1 < size; ++k) out.face.push_back({m.indices[at], m.indices[at + k], m.indices[at + k + 1]});
    at += size;
  }
  return out;
}

std::vector<Object> Scene() {
  namespace fi = first_image_scene;
  return {{Triangulated(fi::UvSphere({0, 1, 0}, 1, 64, 32)), "matte", {0.8f, 0.2f, 0.2f}},
          {Triangulated(fi::Ground(10)), "matte", {0.7f, 0.7f, 0.7f}},
          {Triangulated(fi::IcoSphere({2.2f, 0.7f, -0.5f}, 0.7f)), "mirror", {1, 1, 1}}};
}

const float kEye[3] = {0, 2, 7}, kTo[3] = {0, 0.8f, 0}, kLight[3] = {4, 6, 5}, kSky[3] = {0.2f, 0.3f, 0.5f};
constexpr double kFieldOfView = 45;  // degrees from the bottom of the image to its top

size_t Triangles(const std::vector<Object> &scene) {
  size_t n = 0;
  for (const Object &o : scene) n += o.mesh.face.size();
  return n;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Each pixel the mean of its factor x factor block.
Picture BoxDown(const Picture &big, unsigned factor) {
  Picture small{big.width / factor, big.height / factor, {}};
  small.rgb.resize(size_t(small.width) * small.height * 3);
  for (unsigned y = 0; y < small.height; ++y)
    for (unsigned x = 0; x < small.width; ++x)
      for (int k = 0; k < 3; ++k) {
        unsigned sum = 0;
        for (unsigned v = 0; v < factor; ++v)
          for (unsigned u = 0; u < factor; ++u)
            sum += big.rgb[((size_t(y) * factor + v) * big.width + x * factor + u) * 3 + k];
        small.rgb[(size_t(y) * small.width + x) * 3 + k] = static_cast<unsigned char>((sum + factor * factor / 2) / (factor * factor));
      }
  return small;
}

double Rmse(const Picture &a, const Picture &b) {
  if (a.rgb.size() != b.rgb.size() || a.rgb.empty()) return -1;
  double sum = 0;
  for (size_t i = 0; i < a.rgb.size(); ++i) sum += (double(a.rgb[i]) - b.rgb[i]) * (double(a.rgb[i]) - b.rgb[i]);
  return std::sqrt(sum / double(a.rgb.size()));
}

// ---- ours ----

bool Ok(KtStatus s, const char *step) {
  if (KI_FAILED(s)) std::fprintf(stderr, "%s failed with status 0x%08x\n", step, unsigned(s));
  return !KI_FAILED(s);
}

bool StartEngine() {
  if (!Ok(KiSystemInitialise(), "KiSystemInitialise")) return false;
  KtData mask{};
  mask.type = KI_TYPE_NAT32;
  mask.value.n32 = KI_SEVERITY_ERROR | KI_SEVERITY_WARNING;
  if (!Ok(KiControlSet(KI_CONTROL_SYSTEM_SEVERITY_MASK, &mask), "the severity mask")) return false;
  KtNat32 count = 0;
  const KtEngineModule *modules = KvEngineModules(&count);
  for (KtNat32 i = 0; i < count; ++i)
    if (!Ok(KiInstallModule(modules[i].entry), modules[i].entry_name)) return false;
  return Ok(KiSystemStart(), "KiSystemStart");
}

KtStatus SetArg(KtShader s, const char *name, KtNat32 type, const float *f, KtInt32 i = 0) {
  KtData cell{};
  cell.type = type;
  if (type == KI_TYPE_INT32) cell.value.i32 = i;
  else if (type == KI_TYPE_BOOLEAN) cell.value.boolean = KI_TRUE;
  else if (type == KI_TYPE_FLOAT) cell.value.f32 = f[0];
  else cell.value.f[0] = f[0], cell.value.f[1] = f[1], cell.value.f[2] = f[2];
  return KiShaderSetArg(s, name, &cell);
}

bool Build(const std::vector<Object> &scene) {
  KtPrimRef list = nullptr;
  for (const Object &o : scene) {
    KtPrim prim = velum_test::povray::MeshPrimitive(o.mesh);
    KtMaterial m = first_image_scene::Material(o.reflectance, o.colour[0], o.colour[1], o.colour[2]);
    if (!prim || !m) return Ok(KI_STATUS_NO_MEMORY, "the meshes");
    const KtStatus s = KiPrimitiveSetMaterial(prim, m);
    KiMaterialDestroy(m);
    if (!Ok(s, "a material")) return false;
    list = KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(prim));
  }
  if (!Ok(KiPrimitiveListSet(list), "KiPrimitiveListSet")) return false;
  KtShader light = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point"), sky = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "plain");
  if (!light || !sky) return Ok(KI_STATUS_FAIL, "the shaders");
  const float one = 1;
  KtStatus s = SetArg(light, "location", KI_TYPE_POINT, kLight) | SetArg(light, "intensity", KI_TYPE_FLOAT, &one) |
               SetArg(light, "shadows", KI_TYPE_BOOLEAN, nullptr) |
               SetArg(light, "shadow resolution", KI_TYPE_INT32, nullptr, 0);  // shadow rays, no map
  s |= KiLightListSet(KiShaderListCreate(1, &light));
  s |= SetArg(sky, "colour", KI_TYPE_COLOUR, kSky);
  s |= KiBackgroundSet(sky);
  return Ok(s, "the light and the sky");
}

bool SetInt(KtNat32 id, KtInt32 v) {
  KtData cell{};
  cell.type = KI_TYPE_INT32;
  cell.value.i32 = v;
  return Ok(KiControlSet(id, &cell), "a control");
}

bool SetBoolean(KtNat32 id, bool v) {
  KtData d{};
  d.type = KI_TYPE_BOOLEAN;
  d.value.n32 = v;
  return Ok(KiControlSet(id, &d), "a control");
}

bool SetFloat(KtNat32 id, float v) {
  KtData cell{};
  cell.type = KI_TYPE_FLOAT;
  cell.value.f32 = v;
  return Ok(KiControlSet(id, &cell), "a control");
}

KtStatus FullTracer() { return KiExecute(KI_EXECUTE_FULL_TRACER); }

// One frame into memory, by the full tracer unless told otherwise; its seconds, or -1.
double RenderOurs(unsigned width, unsigned height, float threshold, int workers, Picture *out,
                  KtStatus (*render)() = FullTracer) {
  KtView view = KiViewCreate();
  if (!view) return -1;
  const KtVector up = {0, 1, 0};
  KtStatus s = KiViewSetPinhole(view, kEye, kTo, up, KI_VIEW_PROJECTION_PERSPECTIVE, kFieldOfView);
  s |= KiViewSetResolution(view, width, height, 1.0);
  if (!KI_FAILED(s)) s |= KiViewSet(view);
  KtImage *image = KiImageCreate();
  if (!Ok(s, "the view") || !image) return -1;
  image->Width = width, image->Height = height;
  s = KiImageSetDepth(image, 24);
  if (!KI_FAILED(s)) s = KiImageAllocateData(image);
  KtDriver memory = KiDriverFindFromName("kidrvimg");
  KtData cell{};
  cell.type = KI_TYPE_GENERIC_PTR;
  cell.value.ptr = image;
  if (!KI_FAILED(s)) s = memory ? KiDriverSet(memory) : KI_STATUS_UNKNOWN_ID;
  if (!KI_FAILED(s)) s = KiControlSet(KI_CONTROL_DRIVER_IMAGE, &cell);
  if (!Ok(s, "the image") || !SetInt(KI_CONTROL_MULTI_THREAD_THREADS, workers) ||
      !SetFloat(KI_CONTROL_FULL_TRACER_THRESHOLD, threshold))
    return -1;
  const auto t0 = Clock::now();
  s = render();
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  if (!Ok(s, "the render")) return -1;
  if (out) {
    *out = Picture{width, height, std::vector<unsigned char>(size_t(width) * height * 3)};
    for (unsigned y = 0; y < height; ++y)
      std::copy_n(static_cast<const unsigned char *>(image->Data) + size_t(y) * image->RowOffset, width * 3,
                  out->rgb.begin() + ptrdiff_t(size_t(y) * width * 3));
  }
  KiImageDestroy(image);
  return seconds;
}

// ---- the preview's peer: the same pixel-centre rays shaded in a plain loop ----

// The loop's colours, row by row from the top, as bytes like the preview's.
std::vector<unsigned char> g_loop_rgb;

KtStatus ShadeLoop() noexcept {
  KtStatus status = KvRayTraceBegin(KI_RAY_CORE_PROCESS_PREVIEW);
  KtNat32 width = 0, height = 0;
  KiViewGetResolution(KiViewGet(), &width, &height, nullptr);
  KtRayTraceCamera camera;
  if (!KI_FAILED(status)) status |= KvRayTraceCameraSetup(&camera);
  if (!KI_FAILED(status)) {
    g_loop_rgb.assign(size_t(width) * height * 3, 0);
    unsigned char *out = g_loop_rgb.data();
    for (KtNat32 y = 0; y < height; ++y)
      for (KtNat32 x = 0; x < width; ++x) {
        KtFloat origin[3], direction[3], colour[3] = {0, 0, 0};
        KtDouble nearest, farthest;
        KvRayTraceCameraRay(&camera, x + 0.5, y + 0.5, origin, direction, &nearest, &farthest);
        // An eye ray leaves no surface: the shade call skips the point being
        // shaded, which would otherwise be the last pixel's hit.
        KtShaderGlobals *g = KiShaderGetGlobals();
        if (g) g->prim = nullptr, g->poly = nullptr;
        KiRayTraceShade(colour, KI_RAY_CORE_KIND_GENERAL, origin, direction, 1.0);
        for (KtFloat c : colour) *out++ = static_cast<unsigned char>(std::lround(std::clamp(c, 0.0f, 1.0f) * 255));
      }
  }
  return status | KvRayTraceEnd();
}

KtStatus Preview() { return KvRayTraceExecuteMultiThread(KI_RAY_CORE_PROCESS_PREVIEW, kv_rt_execute_preview); }
KtStatus Loop() { return KvRayTraceExecuteMultiThread(KI_RAY_CORE_PROCESS_PREVIEW, ShadeLoop); }

// ---- POV-Ray ----

// The scene in POV-Ray's language.
std::string PovScene(const std::vector<Object> &scene) {
  std::ostringstream p;
  p << "#version 3.7;\nglobal_settings { assumed_gamma 1.0 max_trace_level 5 }\n";
  velum_test::povray::WriteCamera(p, {{kEye[0], kEye[1], kEye[2]}, {kTo[0], kTo[1], kTo[2]}, kFieldOfView, kWidth, kHeight});
  p << "light_source { <" << kLight[0] << "," << kLight[1] << "," << kLight[2] << "> color rgb 1 }\n";
  p << "background { rgb <" << kSky[0] << "," << kSky[1] << "," << kSky[2] << "> }\n";
  for (const Object &o : scene)
    velum_test::povray::WriteMesh(p, o.mesh, o.colour,
                                  std::string(o.reflectance) == "mirror"
                                      ? "finish { ambient 0 diffuse 0 reflection 1 phong 1 phong_size 50 }"
                                      : "finish { ambient 0 diffuse 1 }");
  return p.str();
}

// CPU seconds (user and system) of this process, or of its children that ended.
double CpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// One POV-Ray run; its bounding plus trace seconds, or -1.
double RenderPov(const std::string &dir, unsigned width, unsigned height, bool adaptive, int threads, Picture *out) {
  const std::string image = dir + "/velum_bench_full_pov.ppm";
  std::ostringstream options;
  options << "+W" << width << " +H" << height << " +WT" << threads << (adaptive ? " +AM2 +A0.125 +R4 -J" : " -A")
          << " File_Gamma=1.0 -D";
  const std::string report = velum_test::povray::RunPovray(VELUM_POVRAY, dir + "/velum_bench_full.pov", image,
                                                           options.str(), dir + "/velum_bench_full_pov.log");
  if (report.empty()) return -1;
  if (out && !velum_test::povray::ReadPpm(image, out)) {
    std::fprintf(stderr, "cannot read POV-Ray's %s\n", image.c_str());
    return -1;
  }
  return velum_test::povray::ReportSeconds(report, "Bounding") +
         velum_test::povray::ReportSeconds(report, "Trace");
}

// The same frame twice with the octrees kept, three pairs: the first
// frame's and the second's medians and their ratio; false on a failure.
bool KeptFigure(int workers) {
  std::vector<double> first, second;
  uint64_t refined[2] = {0, 0};  // by the first frames and by the second
  if (!SetBoolean(KI_CONTROL_RAY_CORE_KEEP_OCTREE, true)) return false;
  for (int run = 0; run < 3; ++run) {
    KiSystemPurge();  // the kept octrees go
    uint64_t before = kv_rt_refinements();
    first.push_back(RenderOurs(kWidth, kHeight, 0.125f, workers, nullptr));
    refined[0] += kv_rt_refinements() - before;
    before = kv_rt_refinements();
    second.push_back(RenderOurs(kWidth, kHeight, 0.125f, workers, nullptr));
    refined[1] += kv_rt_refinements() - before;
    if (first.back() < 0 || second.back() < 0) return false;
  }
  if (!SetBoolean(KI_CONTROL_RAY_CORE_KEEP_OCTREE, false)) return false;
  std::printf("kept      %u x %u, %s: first frame %.3f s, second identical frame %.3f s (octrees kept), ratio %.3f "
              "(goal <= 0.5); refinements a frame: first %llu, second %llu\n",
              kWidth, kHeight, workers ? "8 workers" : "unfarmed", Median(first), Median(second),
              Median(second) / Median(first), static_cast<unsigned long long>(refined[0] / 3),
              static_cast<unsigned long long>(refined[1] / 3));
  return true;
}

// Voluntary context switches so far: this thread's (the farmer's, which
// begins the job), or the process's.
long Switches(int who) {
  rusage u{};
  getrusage(who, &u);
  return u.ru_nvcsw;
}

// The farm at 1920 x 1440, three pairs: the unfarmed frame over the
// frame on 8 workers. Their CPU too: 8 over the CPU ratio bounds the
// speed-up the workers' own work allows, whatever waits or a loaded
// machine take besides; and the farmed frames' voluntary switches, with
// the farmer's share of them (its waits on its channel).
void FarmFigure() {
  std::vector<double> alone, farmed, alone_cpu, farmed_cpu;
  long farmer = 0, all = 0;
  for (int run = 0; run < 3; ++run) {
    double c0 = CpuSeconds(RUSAGE_SELF);
    alone.push_back(RenderOurs(kWidth * 3, kHeight * 3, 0.125f, 0, nullptr));
    alone_cpu.push_back(CpuSeconds(RUSAGE_SELF) - c0);
    c0 = CpuSeconds(RUSAGE_SELF);
    const long f0 = Switches(RUSAGE_THREAD), a0 = Switches(RUSAGE_SELF);
    farmed.push_back(RenderOurs(kWidth * 3, kHeight * 3, 0.125f, 8, nullptr));
    farmed_cpu.push_back(CpuSeconds(RUSAGE_SELF) - c0);
    farmer += Switches(RUSAGE_THREAD) - f0, all += Switches(RUSAGE_SELF) - a0;
  }
  const double cpu = Median(farmed_cpu) / Median(alone_cpu);
  std::printf("farm      %u x %u: unfarmed %.3f s, 8 workers %.3f s, speed-up %.2f (goal >= 7); CPU %.3f of the "
              "unfarmed frame's, so at most %.2f; %ld voluntary switches a farmed frame, the farmer's %.0f %%\n",
              kWidth * 3, kHeight * 3, Median(alone), Median(farmed), Median(alone) / Median(farmed), cpu, 8 / cpu,
              all / 3, all ? 100.0 * double(farmer) / double(all) : 0.0);
}

}  // namespace

int main(int argc, char **argv) {
  // A flag (bench.sh hands its flags to every program) is not a directory.
  std::string dir = argc > 1 && argv[1][0] != '-' ? argv[1] : "";
  if (dir.empty()) {
    char name[] = "/tmp/velum_bench_full.XXXXXX";
    if (!mkdtemp(name)) {
      std::perror("mkdtemp");
      return 1;
    }
    dir = name;
  }
  const std::vector<Object> scene = Scene();
  {
    std::ofstream pov(dir + "/velum_bench_full.pov");
    pov << PovScene(scene);
    if (!pov) {
      std::fprintf(stderr, "cannot write %s/velum_bench_full.pov\n", dir.c_str());
      return 1;
    }
  }
  if (!StartEngine() || !Build(scene)) return 1;
  // Every frame against POV-Ray builds its octree, as POV-Ray builds its
  // bounding; the kept octree is timed on its own below.
  if (!SetBoolean(KI_CONTROL_RAY_CORE_KEEP_OCTREE, false)) return 1;
  if (argc > 4 && std::string(argv[1]) == "--frame") {
    const unsigned w = unsigned(std::atoi(argv[2])), h = unsigned(std::atoi(argv[3]));
    if (w < 1 || h < 1 || w > 16384 || h > 16384) return 2;
    std::vector<double> t;
    for (int run = 0; run < 3; ++run) t.push_back(RenderOurs(w, h, 0.125f, std::atoi(argv[4]), nullptr));
    std::printf("frame %u x %u, %s workers: ours %.3f s (median of 3)\n", w, h, argv[4], Median(t));
    return Median(t) < 0;
  }
  if (argc > 2 && std::string(argv[1]) == "--kept") return KeptFigure(std::atoi(argv[2])) ? 0 : 1;
  if (argc > 1 && std::string(argv[1]) == "--farm") return FarmFigure(), 0;
  std::printf("%zu triangles, %u x %u, one thread each, adaptive anti-aliasing at 0.125, medians of 3\n",
              Triangles(scene), kWidth, kHeight);

  Picture ours, theirs, ours_ref, theirs_ref;
  std::vector<double> ot, pt;
  for (int run = 0; run < 3; ++run) {
    ot.push_back(RenderOurs(kWidth, kHeight, 0.125f, 1, &ours));
    pt.push_back(RenderPov(dir, kWidth, kHeight, true, 1, &theirs));
    if (ot.back() < 0 || pt.back() < 0) return 1;
  }
  // The references: every renderer's own, 16 samples a pixel, all cores.
  Picture big;
  if (RenderOurs(kWidth * kReference, kHeight * kReference, 1e30f, -1, &big) < 0) return 1;
  ours_ref = BoxDown(big, kReference);
  if (RenderPov(dir, kWidth * kReference, kHeight * kReference, false, 8, &big) < 0) return 1;
  theirs_ref = BoxDown(big, kReference);
  const std::string ours_path = dir + "/velum_bench_full_ours.ppm", theirs_path = dir + "/velum_bench_full_povray.ppm";
  if (!velum_test::povray::WritePpm(ours_path, ours) || !velum_test::povray::WritePpm(theirs_path, theirs)) {
    std::fprintf(stderr, "cannot write the pictures into %s\n", dir.c_str());
    return 1;
  }
  const double o = Median(ot), p = Median(pt);
  std::printf("frame     ours %7.3f s  povray %7.3f s (bounding + trace), ratio %.3f (time, ours / povray)\n", o, p,
              o / p);
  std::printf("quality   RMSE against a 16-sample reference: ours %.3f  povray %.3f (0-255)\n", Rmse(ours, ours_ref),
              Rmse(theirs, theirs_ref));

  // CPU time of whole frames, both sides on the same thread count: ours
  // the process's CPU over KiExecute, POV-Ray its own (parse included).
  for (const unsigned scale : {1u, 3u})
    for (const int threads : {1, 8}) {
      std::vector<double> oc, pc, ow, pw;
      for (int run = 0; run < 3; ++run) {
        double c0 = CpuSeconds(RUSAGE_SELF);
        ow.push_back(RenderOurs(kWidth * scale, kHeight * scale, 0.125f, threads, nullptr));
        oc.push_back(CpuSeconds(RUSAGE_SELF) - c0);
        c0 = CpuSeconds(RUSAGE_CHILDREN);
        const auto t0 = Clock::now();
        if (RenderPov(dir, kWidth * scale, kHeight * scale, true, threads, nullptr) < 0 || ow.back() < 0) return 1;
        pw.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        pc.push_back(CpuSeconds(RUSAGE_CHILDREN) - c0);
      }
      std::printf("cpu       %u x %u, %d thread%s: ours %7.3f s (wall %.3f)  povray %7.3f s (wall %.3f), ratio %.3f "
                  "(CPU time, ours / povray; goal <= 0.6)\n",
                  kWidth * scale, kHeight * scale, threads, threads > 1 ? "s" : "", Median(oc), Median(ow), Median(pc),
                  Median(pw), Median(oc) / Median(pc));
    }
  FarmFigure();

  // The same frame twice, unfarmed and on 8 workers: the second takes over
  // the octrees the first refined (the frame thread's, the workers' parked).
  for (const int workers : {0, 8})
    if (!KeptFigure(workers)) return 1;

  double one = 0;
  for (int workers : {1, 2, 4, 8}) {
    std::vector<double> t;
    for (int run = 0; run < 3; ++run) t.push_back(RenderOurs(kWidth, kHeight, 0.125f, workers, nullptr));
    const double m = Median(t);
    if (m < 0) return 1;
    if (workers == 1) one = m;
    std::printf("workers %d  ours %7.3f s  speed-up %.2f, ratio %.3f of linear\n", workers, m, one / m,
                one / m / workers);
  }
  // The preview executor against KiRayTraceShade on the same rays, one thread each.
  std::vector<double> preview_t, loop_t;
  Picture preview;
  for (int run = 0; run < 3; ++run) {
    preview_t.push_back(RenderOurs(kWidth, kHeight, 0.125f, -2, &preview, Preview));
    loop_t.push_back(RenderOurs(kWidth, kHeight, 0.125f, -2, nullptr, Loop));
    if (preview_t.back() < 0 || loop_t.back() < 0) return 1;
  }
  long apart = 0;  // pixels whose colours differ by more than rounding
  for (size_t i = 0; i + 2 < preview.rgb.size() && i + 2 < g_loop_rgb.size(); i += 3) {
    int worst = 0;
    for (size_t k = i; k < i + 3; ++k) worst = std::max(worst, std::abs(int(preview.rgb[k]) - int(g_loop_rgb[k])));
    apart += worst > 1;
  }
  const double pv = Median(preview_t), lp = Median(loop_t);
  std::printf("preview   executor %7.3f s  KiRayTraceShade loop %7.3f s, ratio %.3f (time, executor / loop), "
              "%ld pixels apart by more than 1/255\n", pv, lp, pv / lp, apart);
  const std::string preview_path = dir + "/velum_bench_full_preview.ppm", loop_path = dir + "/velum_bench_full_loop.ppm";
  if (!velum_test::povray::WritePpm(preview_path, preview) ||
      !velum_test::povray::WritePpm(loop_path, Picture{kWidth, kHeight, g_loop_rgb})) {
    std::fprintf(stderr, "cannot write the preview's pictures into %s\n", dir.c_str());
    return 1;
  }
  std::printf("pictures  %s  %s  %s  %s\n", ours_path.c_str(), theirs_path.c_str(), preview_path.c_str(),
              loop_path.c_str());
  return Ok(KiSystemTerminate(), "KiSystemTerminate") ? 0 : 1;
}
