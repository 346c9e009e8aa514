// The radiosity light source's point call-back from render threads against
// reading the same radiosity straight from the mesh records: a closed box
// of about 20,000 elements, solved as the scene and then given a colour of
// its own at every vertex, inside an image bracket as a render has it; for each
// lookup a random element and barycentric point. The peer interpolates
// the element's three corner colours from its records (what the shading
// pipeline hands the source as Ci); the measured path does that and then
// runs the call-back (the copy's diffuse factor, the highlight test, the
// mask). Printed per thread count (1, 2, 4, 8): lookups per second both
// ways and the ratio call-back path / peer (target <= 1.5).
// Then the same box as the scene, shot from a point light at its centre,
// saved into an object stream (image made and compressed) and restored
// from it into an emptied scene, each against `gzip -c` of the same image
// bytes in the same run (best of three; target <= 2).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <random>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "ki/control.h"
#include "ki/data_object.h"
#include "ki/geometry.h"
#include "ki/mesh_ids.h"
#include "ki/radiosity.h"
#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shading.h"
#include "ki/stream.h"
#include "system/kit/cells.h"
#include "render/radiosity/module/radiosity_private.h"

namespace {

using Clock = std::chrono::steady_clock;

struct V {
  KtFloat x, y, z;
};

// A unit box of n x n split squares a face, facing in.
KtPrim Box(int n) {
  std::vector<V> p;
  std::vector<KtNat32> ix;
  const V X = {1, 0, 0}, Y = {0, 1, 0}, Z = {0, 0, 1};
  struct F {
    V o, u, v;
  } faces[] = {{{0, 0, 0}, X, Y}, {{0, 0, 1}, Y, X}, {{0, 0, 0}, Y, Z}, {{1, 0, 0}, Z, Y}, {{0, 0, 0}, Z, X}, {{0, 1, 0}, X, Z}};
  for (const F &f : faces) {
    const KtNat32 base = KtNat32(p.size());
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i)
        p.push_back({f.o.x + (f.u.x * i + f.v.x * j) / n, f.o.y + (f.u.y * i + f.v.y * j) / n,
                     f.o.z + (f.u.z * i + f.v.z * j) / n});
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        const KtNat32 a = base + KtNat32(j * (n + 1) + i), w = KtNat32(n) + 1;
        ix.insert(ix.end(), {a, a + 1, a + w + 1, a, a + w + 1, a + w});
      }
  }
  std::vector<KtNat32> corners(ix.size() / 3, 3);
  const KtNat32 id = KI_PROP_VERT_WORLD;
  KtData cell{};
  cell.type = KI_TYPE_FLOAT_PTR;
  cell.value.ptr = p.data();
  return KiPrimitiveCreateMesh(KtNat32(corners.size()), nullptr, corners.data(), ix.data(), 1, &id, &cell);
}

struct Lookup {
  const KtFloat *c[3];  // the element's corner colours
  KtFloat w[3];         // barycentric weights
  KtPoly element;
};

// One thread's lookups: the peer's interpolation alone, or with the call-back.
double Run(const std::vector<Lookup> &work, KtPrim mesh, bool call_back, double *sink) {
  KtFloat Ci[3], Pw[3] = {0.5f, 0.5f, 0.5f};
  KtShaderGlobals g{};
  g.prim = mesh, g.Ci = Ci, g.Pw = Pw;
  KtContribution out{};
  double sum = 0;
  const auto t0 = Clock::now();
  for (const Lookup &l : work) {
    for (int i = 0; i < 3; ++i) Ci[i] = l.w[0] * l.c[0][i] + l.w[1] * l.c[1][i] + l.w[2] * l.c[2][i];
    if (call_back) {
      g.poly = l.element;
      rp_light_source_execute(nullptr, &g, nullptr, &out);
      sum += out.colour[0];
    } else {
      sum += Ci[0];
    }
  }
  *sink += sum;
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

std::vector<unsigned char> g_image;
KtStatus TakeImage(KtNat32 n, const void *bytes) {
  const auto *b = static_cast<const unsigned char *>(bytes);
  g_image.insert(g_image.end(), b, b + n);
  return 0;
}

void Configure(KtRadiosityModuleState *s) {
  s->shadows = KI_FALSE, s->mesh_points = KI_FALSE;
  s->default_refinement->bits &= ~KV_RP_ADAPTIVE;
  s->default_refinement->ff_accu = 2;
}

double Seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The solution of the box saved and restored through its object stream,
// against gzip on its image.
bool SaveAndRestore(KtPrim box) {
  KiExecute(KI_EXECUTE_RADIOSITY_RESET);
  KtRadiosityModuleState *s = kv_rp_state();
  KtPrimRef list = KiPrimitiveReferenceCreate(box);
  KtShader point = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point");
  if (!list || !point) return false;
  KtData at{};
  at.type = KI_TYPE_POINT, at.value.f[0] = at.value.f[1] = at.value.f[2] = 0.5f;
  KiShaderSetArg(point, "location", &at);
  KtShaderRef lights = KiShaderListCreate(1, &point);
  KiPrimitiveListSet(list);
  KiLightListSet(lights);
  Configure(s);
  bool ok = KiExecute(KI_EXECUTE_RADIOSITY_PRIMARY) == 0;
  KtNat32 elements = 0;
  for (KtRadiosityEntity *e = s->mesh.entity_list; e; e = e->next) elements += e->element_count;
  // The image itself, for gzip.
  void *const writer = KiCallBackGet(KI_CALL_BACK_MESH_WRITER);
  KtData format{}, binary = kv_cell_enum(KI_MESH_FORMAT_BINARY);
  KiControlGet(KI_CONTROL_MESH_FORMAT, &format);
  KiControlSet(KI_CONTROL_MESH_FORMAT, &binary);
  KiCallBackSet(KI_CALL_BACK_MESH_WRITER, reinterpret_cast<void *>(&TakeImage));
  ok = ok && KiRadiositySave() == 0;
  KiCallBackSet(KI_CALL_BACK_MESH_WRITER, writer);
  KiControlSet(KI_CONTROL_MESH_FORMAT, &format);
  const char *dir = std::getenv("TMPDIR");
  const std::string file = std::string(dir ? dir : "/tmp") + "/velum_bench_radiosity_image.bin";
  if (FILE *f = std::fopen(file.c_str(), "wb")) {
    ok = ok && std::fwrite(g_image.data(), 1, g_image.size(), f) == g_image.size();
    std::fclose(f);
  } else {
    ok = false;
  }
  double save = 1e30, restore = 1e30, gzip = 1e30;
  std::vector<unsigned char> stream;
  for (int round = 0; round < 3 && ok; ++round) {
    _KtStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_NETWORK_ORDER);
    void *none = nullptr;
    auto t0 = Clock::now();
    ok = w && KiDataObjectWrite(KI_OBJECT_RADIOSITY_SOLUTION, &none, w) == 0;
    save = std::min(save, Seconds(t0));
    if (ok) {
      const auto *start = static_cast<const unsigned char *>(KvStreamMemoryStart(w));
      stream.assign(start, start + KvStreamLength(w));
    }
    if (w) KiStreamClose(w, KI_TRUE);
    KiExecute(KI_EXECUTE_RADIOSITY_RESET);
    Configure(s);
    _KtStream *r = KiStreamOpenMemory(stream.data(), KtNat32(stream.size()), KI_STREAM_READ | KI_STREAM_NETWORK_ORDER);
    void *back = nullptr;
    t0 = Clock::now();
    ok = ok && r && KiDataObjectRead(KI_OBJECT_RADIOSITY_SOLUTION, &back, r) == 0;
    restore = std::min(restore, Seconds(t0));
    if (r) KiStreamClose(r, KI_FALSE);
    const std::string command = "gzip -c '" + file + "' > /dev/null";
    t0 = Clock::now();
    ok = ok && std::system(command.c_str()) == 0;
    gzip = std::min(gzip, Seconds(t0));
  }
  std::remove(file.c_str());
  if (ok) {
    std::printf("radiosity.save_restore: %u elements, image %zu bytes, stream %zu bytes\n", elements, g_image.size(),
                stream.size());
    std::printf("radiosity.save_restore: save %.3g s, restore %.3g s, gzip -c %.3g s; save/gzip %.3g, restore/gzip "
                "%.3g (target <= 2)\n",
                save, restore, gzip, save / gzip, restore / gzip);
  } else {
    std::fprintf(stderr, "radiosity.save_restore: the save or the restore failed\n");
  }
  KiExecute(KI_EXECUTE_RADIOSITY_RESET);
  KiLightListSet(nullptr);
  KiShaderReferenceDestroy(lights, 1);
  KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(list, 0);
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(KI_MODULE_IOMGR);  // the object streams of the save
  if (!engine.ok()) return 1;
  const int n = argc > 1 ? std::atoi(argv[1]) : 41;  // 6 x 2 x 41^2 = 20,172 elements
  KiExecute(KI_EXECUTE_RADIOSITY_RESET);
  KtRadiosityModuleState *s = kv_rp_state();
  KtPrim box = Box(n);
  // The box as the scene, shot once from a point light at its centre, so
  // the copy is the module's own and the image bracket sees a solution.
  KtPrimRef list = KiPrimitiveReferenceCreate(box);
  KtShader point = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point");
  if (!list || !point) return 1;
  KtData at{};
  at.type = KI_TYPE_POINT, at.value.f[0] = at.value.f[1] = at.value.f[2] = 0.5f;
  KiShaderSetArg(point, "location", &at);
  KtShaderRef lights = KiShaderListCreate(1, &point);
  KiPrimitiveListSet(list);
  KiLightListSet(lights);
  Configure(s);
  if (KiExecute(KI_EXECUTE_RADIOSITY_PRIMARY) != 0 || !s->mesh.entity_list) return 1;
  KtRadiosityEntity *e = s->mesh.entity_list;
  kv_ra_prim_get_offset(&s->mesh, e->mesh_primitive);
  const KtRadiosityOffsets &o = s->mesh.offsets;
  // A solution: every vertex a colour of its own.
  std::mt19937 rng(7);
  std::uniform_real_distribution<KtFloat> u(0, 1);
  std::vector<KtPoly> elements;
  for (KtPoly p = e->elements;;) {
    elements.push_back(p);
    KtVref c = (*kv_rp_field<KtVref>(p, o.poly_vrefs))->next;
    for (int k = 0; k < 3; ++k, c = c->next) {
      KtFloat *col = kv_rp_field<KtFloat>(c->vertex, o.vert_colour);
      for (int i = 0; i < 3; ++i) col[i] = u(rng);
    }
    p = *kv_rp_field<KtPoly>(p, o.poly_next);
    if (p == e->elements) break;
  }
  std::vector<Lookup> work(1 << 20);
  for (Lookup &l : work) {
    l.element = elements[rng() % elements.size()];
    KtVref c = (*kv_rp_field<KtVref>(l.element, o.poly_vrefs))->next;
    for (int k = 0; k < 3; ++k, c = c->next) l.c[k] = kv_rp_field<KtFloat>(c->vertex, o.vert_colour);
    const KtFloat a = u(rng), b = u(rng) * (1 - a);
    l.w[0] = a, l.w[1] = b, l.w[2] = 1 - a - b;
  }
  std::printf("radiosity.light_source: %zu elements, %zu lookups a thread\n", elements.size(), work.size());
  rp_light_source_image_begin(s->radiosity_light);  // as a render brackets its image
  for (unsigned threads : {1u, 2u, 4u, 8u}) {
    double best[2] = {1e30, 1e30}, sink = 0;
    for (int round = 0; round < 3; ++round)
      for (int way = 0; way < 2; ++way) {
        std::vector<double> took(threads), sinks(threads);
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; ++t)
          pool.emplace_back([&, t] { took[t] = Run(work, e->mesh_primitive, way == 1, &sinks[t]); });
        for (std::thread &t : pool) t.join();
        double worst = 0;
        for (unsigned t = 0; t < threads; ++t) worst = std::max(worst, took[t]), sink += sinks[t];
        best[way] = std::min(best[way], worst);
      }
    const double lookups = double(work.size()) * threads;
    std::printf("radiosity.light_source %u threads: call-back %.3g lookups/s, records %.3g lookups/s, ratio %.3g "
                "(target <= 1.5) [%g]\n",
                threads, lookups / best[1], lookups / best[0], best[1] / best[0], sink > 0 ? 1.0 : 0.0);
  }
  rp_light_source_image_end(s->radiosity_light);
  KiExecute(KI_EXECUTE_RADIOSITY_RESET);
  KiLightListSet(nullptr);
  KiShaderReferenceDestroy(lights, 1);
  KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(list, 0);
  const bool saved = SaveAndRestore(box);
  KiExecute(KI_EXECUTE_RADIOSITY_RESET);
  KiPrimitiveDestroy(box);
  return saved ? 0 : 1;
}
