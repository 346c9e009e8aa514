// Stored meshes against zlib on the same data, on grids of 10^4, 10^5 and
// 10^6 triangles with positions and normals:
//   stream.write: the mesh written as one legacy object into a memory
//     stream, against compress2 (the engine's level) of its raw positions
//     and corner indices (target: within 3x);
//   stream.read: the object read back into a new mesh, against uncompress
//     of the same bytes (target: within 3x).
// Both rates should hold as the mesh grows (at most 12x the time per
// tenfold). The tagged archive's primitive element is not built yet and is
// not measured.
#include <zlib.h>

#include <cstring>
#include <vector>

#include "bench_grid.h"
#include "bench_support.h"
#include "ki/data_object.h"
#include "ki/geometry_ids.h"
#include "ki/stream.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

constexpr KtNat32 kPrimRef = KI_DATA_OBJECT_BY_REFERENCE | KI_OBJECT_GEOMETRY_PRIMITIVE;

struct Grid : velum_bench::TriangleGrid {
  explicit Grid(int scale) : TriangleGrid(10000 * scale) {
    work = double(sizes.size());
    const std::vector<KtFloat> normals(world.size(), 0.5f);
    prim = Mesh(normals);
    raw.resize(world.size() * sizeof(KtFloat) * 2 + indices.size() * sizeof(KtNat32));
    std::memcpy(raw.data(), world.data(), world.size() * sizeof(KtFloat));
    std::memcpy(raw.data() + world.size() * sizeof(KtFloat), normals.data(), normals.size() * sizeof(KtFloat));
    std::memcpy(raw.data() + 2 * world.size() * sizeof(KtFloat), indices.data(), indices.size() * sizeof(KtNat32));
    packed.resize(compressBound(uLong(raw.size())));
    uLongf length = packed.size();
    compress2(packed.data(), &length, raw.data(), uLong(raw.size()), Z_DEFAULT_COMPRESSION);
    packed.resize(length);
    stored = Write();
  }
  ~Grid() { KiPrimitiveDestroy(prim); }
  std::vector<unsigned char> Write() const {
    _KtStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_NETWORK_ORDER);
    std::vector<unsigned char> out;
    KtPrim p = prim;
    if (w && KiDataObjectWrite(kPrimRef, &p, w) == 0) {
      const auto *start = static_cast<const unsigned char *>(KvStreamMemoryStart(w));
      out.assign(start, start + KvStreamLength(w));
    }
    if (w) KiStreamClose(w, KI_TRUE);
    return out;
  }
  std::vector<unsigned char> raw, packed, stored;
  double work = 0;
  KtPrim prim = nullptr;
};

void VelumWrite(benchmark::State &state, Grid &g) {
  for (auto _ : state)
    if (g.Write().empty()) return state.SkipWithError("write failed");
}

void PeerWrite(benchmark::State &state, Grid &g) {
  std::vector<unsigned char> out(compressBound(uLong(g.raw.size())));
  for (auto _ : state) {
    uLongf length = out.size();
    if (compress2(out.data(), &length, g.raw.data(), uLong(g.raw.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
      return state.SkipWithError("compress2 failed");
  }
}

void VelumRead(benchmark::State &state, Grid &g) {
  for (auto _ : state) {
    _KtStream *r = KiStreamOpenMemory(g.stored.data(), KtNat32(g.stored.size()), KI_STREAM_READ | KI_STREAM_NETWORK_ORDER);
    KtPrim p = nullptr;
    const KtStatus status = r ? KiDataObjectRead(kPrimRef, &p, r) : KI_STATUS_FAIL;
    if (r) KiStreamClose(r, KI_FALSE);
    state.PauseTiming();
    KiPrimitiveDestroy(p);
    state.ResumeTiming();
    if (status != 0 || !p) return state.SkipWithError("read failed");
  }
}

void PeerRead(benchmark::State &state, Grid &g) {
  std::vector<unsigned char> out(g.raw.size());
  for (auto _ : state) {
    uLongf length = out.size();
    if (uncompress(out.data(), &length, g.packed.data(), uLong(g.packed.size())) != Z_OK)
      return state.SkipWithError("uncompress failed");
  }
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(0);
  if (!engine.ok()) return 1;
  const Measure write{"geometry.stream.write", Unit::kItems, "triangle", ">= 0.33, within 3x of compress2"};
  const Measure read{"geometry.stream.read", Unit::kItems, "triangle", ">= 0.33, within 3x of uncompress"};
  for (int scale : velum_bench::kScales) {
    auto data = MakeData<Grid>(scale);
    Compare(write, data, scale, VelumWrite, PeerWrite);
    Compare(read, data, scale, VelumRead, PeerRead);
  }
  return velum_bench::Run(argc, argv, "geometry_archive");
}
