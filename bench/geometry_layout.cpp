// The geometry model's layouts against the standard library doing the same
// work:
//   interning hits: a layout asked for by its property ids, one of four
//     already made, against a std::unordered_map keyed by the four kinds'
//     masks built from the same ids;
//   records: a batch of mesh primitives created, then destroyed in
//     creation order, against malloc of the handle and of a record of the
//     same size (zeroed, as its defaults are) and free of both; one thread,
//     then 8 threads. Every primitive made takes the next tag of one
//     module-wide counter, so the peer takes its record's tag from one
//     shared atomic counter too;
//   field reads: the world position of each vertex of a batch of vertex
//     records read through the record accessors at the layout's offsets,
//     against direct loads from a struct of the same fields.
// Times are per layout, primitive or vertex, wall clock for all threads
// together.
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "bench_support.h"
#include "geometry/model/model_private.h"
#include "ki/geometry.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

/* ---- Interning ---- */

// The four layouts' vertex properties beyond the defaults.
const std::vector<KtNat32> kMasks[] = {
    {KI_PROP_VERT_COLOUR},
    {KI_PROP_VERT_NORMAL, KI_PROP_VERT_TEXTURE},
    {KI_PROP_VERT_COLOUR, KI_PROP_VERT_NORMAL, KI_PROP_VERT_TRANSPARENCY},
    {KI_PROP_VERT_PARAMETRIC, KI_PROP_VERT_PARAMETRIC_DERIVATIVES, KI_PROP_VERT_CURVATURE_1, KI_PROP_VERT_CURVATURE_2},
};

using MaskKey = std::array<KtNat32, 16>;  // four kinds, four words each

struct MaskHash {
  size_t operator()(const MaskKey &k) const noexcept {
    uint64_t h = 1469598103934665603ull;  // FNV-1a over the words
    for (KtNat32 w : k) h = (h ^ w) * 1099511628211ull;
    return size_t(h);
  }
};

MaskKey KeyOf(const std::vector<KtNat32> &ids) {
  MaskKey key{};
  for (KtNat32 id : ids) {
    const KtNat32 kind = (id >> 8) & 7, index = id & 0xFF;
    key[(kind - 1) * 4 + (index >> 5)] |= 1u << (index & 31);
  }
  return key;
}

// work: lookups per iteration.
struct InternData {
  explicit InternData(int scale) : rounds(size_t(1000) * scale) {
    work = double(rounds * std::size(kMasks));
    ok = true;
    for (const auto &ids : kMasks) {
      KtContents c = KiContentsUnion(nullptr, KtNat32(ids.size()), ids.data());
      ok = ok && c;
      peer.emplace(KeyOf(ids), c);
    }
  }
  size_t rounds;
  double work;
  bool ok;
  std::unordered_map<MaskKey, KtContents, MaskHash> peer;
};

void VelumIntern(benchmark::State &state, InternData &data) {
  if (!data.ok) return state.SkipWithError("no layout");
  for (auto _ : state)
    for (size_t r = 0; r < data.rounds; ++r)
      for (const auto &ids : kMasks) benchmark::DoNotOptimize(KiContentsUnion(nullptr, KtNat32(ids.size()), ids.data()));
}

void PeerIntern(benchmark::State &state, InternData &data) {
  for (auto _ : state)
    for (size_t r = 0; r < data.rounds; ++r)
      for (const auto &ids : kMasks) benchmark::DoNotOptimize(data.peer.find(KeyOf(ids))->second);
}

/* ---- Records ---- */

// work: primitives per thread and iteration.
struct RecordData {
  explicit RecordData(int scale) : count(size_t(1000) * scale), contents(KiPrimTypeGetDefaultContents(KI_PRIM_KIND_MESH)) {
    work = double(count);
    record_bytes = contents ? KiContentsGetEntitySize(contents, KI_CONTENTS_PRIMITIVE_RECORD) : 0;
  }
  size_t count;
  double work;
  KtContents contents;
  size_t record_bytes;
};

void VelumRecords(benchmark::State &state, RecordData &data) {
  if (!data.contents) return state.SkipWithError("no mesh layout");
  std::vector<KtPrim> made(data.count);
  for (auto _ : state) {
    for (KtPrim &p : made)
      if (!(p = KiPrimitiveCreate(data.contents, KI_PRIM_KIND_MESH))) return state.SkipWithError("no primitive");
    for (KtPrim p : made) KiPrimitiveDestroy(p);
  }
}

struct PeerPrim {  // a handle as the model's: layout, record, flags
  const void *contents;
  void *record;
  KtNat32 flags, retain;
  void *unknown;
};

std::atomic<KtNat32> g_peer_tags{1};

void PeerRecords(benchmark::State &state, RecordData &data) {
  std::vector<PeerPrim *> made(data.count);
  const KtInt32 tag = KiContentsFindOffset(data.contents, KI_PROP_PRIM_TAG);
  for (auto _ : state) {
    for (PeerPrim *&p : made) {
      p = static_cast<PeerPrim *>(std::malloc(sizeof(PeerPrim)));
      void *record = std::calloc(1, data.record_bytes);
      if (!p || !record) return state.SkipWithError("malloc failed");
      *p = PeerPrim{data.contents, record, KI_PRIM_KIND_MESH, 1, nullptr};
      const KtNat32 next = g_peer_tags.fetch_add(1, std::memory_order_relaxed);
      if (tag >= 0) std::memcpy(static_cast<char *>(record) + tag, &next, sizeof next);
    }
    for (PeerPrim *p : made) {
      std::free(p->record);
      std::free(p);
    }
  }
}

/* ---- Field reads ---- */

struct PeerVertex {  // the same fields in a fixed struct
  void *next;
  KtFloat world[3];
  KtFloat screen[4];
};

// work: vertices per iteration.
struct ReadData {
  explicit ReadData(int scale) : count(size_t(10000) * scale) {
    work = double(count);
    const KtNat32 ids[] = {KI_PROP_VERT_WORLD, KI_PROP_VERT_NEXT, KI_PROP_VERT_SCREEN};
    KtContents c = KiContentsMatch(3, ids);
    world = c ? KiContentsFindOffset(c, KI_PROP_VERT_WORLD) : -1;
    stride = c ? KiContentsGetEntitySize(c, KI_CONTENTS_VERTEX_RECORD) : 0;
    if (world < 0 || stride == 0) return;
    records.reset(static_cast<unsigned char *>(std::aligned_alloc(16, (count * stride + 15) / 16 * 16)));
    peer.resize(count);
    for (size_t i = 0; i < count; ++i) {
      const KtFloat w[3] = {KtFloat(i), KtFloat(i) * 0.5f, 1.0f};
      kv_rec_store(records.get() + i * stride, world, w);
      std::memcpy(peer[i].world, w, sizeof w);
    }
  }
  struct Free {
    void operator()(unsigned char *p) const { std::free(p); }
  };
  size_t count;
  double work;
  KtInt32 world = -1;
  size_t stride = 0;
  std::unique_ptr<unsigned char, Free> records;
  std::vector<PeerVertex> peer;
};

void VelumReads(benchmark::State &state, ReadData &data) {
  if (!data.records) return state.SkipWithError("no vertex layout");
  const unsigned char *base = data.records.get();
  for (auto _ : state) {
    KtFloat sum = 0;
    for (size_t i = 0; i < data.count; ++i) {
      const void *v = base + i * data.stride;
      sum += kv_rec_load<KtFloat>(v, data.world) + kv_rec_load<KtFloat>(v, data.world + 4) +
             kv_rec_load<KtFloat>(v, data.world + 8);
    }
    benchmark::DoNotOptimize(sum);
  }
}

void PeerReads(benchmark::State &state, ReadData &data) {
  for (auto _ : state) {
    KtFloat sum = 0;
    for (const PeerVertex &v : data.peer) sum += v.world[0] + v.world[1] + v.world[2];
    benchmark::DoNotOptimize(sum);
  }
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(KI_MODULE_GEOMETRY);
  if (!engine.ok()) return 1;
  const Measure intern{"geometry.contents.intern_hit", Unit::kItems, "layout", ">= 0.5, within 2x of a hash map"};
  const Measure records{"geometry.primitive.create_destroy", Unit::kItems, "primitive", "> 1, faster than malloc"};
  const Measure records_threads{"geometry.primitive.create_destroy.8t", Unit::kItems, "primitive",
                                "> 1, faster than malloc", 8};
  const Measure reads{"geometry.vertex.read_world", Unit::kItems, "vertex", ">= 0.33, within 3x of a direct load"};
  for (int scale : velum_bench::kScales) Compare(intern, MakeData<InternData>(scale), scale, VelumIntern, PeerIntern);
  for (int scale : velum_bench::kScales) {
    auto data = MakeData<RecordData>(scale);
    Compare(records, data, scale, VelumRecords, PeerRecords);
    Compare(records_threads, data, scale, VelumRecords, PeerRecords);
  }
  for (int scale : velum_bench::kScales) Compare(reads, MakeData<ReadData>(scale), scale, VelumReads, PeerReads);
  return velum_bench::Run(argc, argv, "geometry");
}
