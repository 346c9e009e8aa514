// Stored meshes against zlib on the same data, on grids of 10^4, 10^5 and
// 10^6 triangles with positions and normals:
//   stream.write: the mesh written as one legacy object into a memory
//     stream, against compress2 (the engine's level) of its raw positions
//     and corner indices (target: within 3x);
//   stream.read: the object read back into a new mesh, against uncompress
//     of the same bytes (target: within 2x);
//   stream.read_file: the same bytes read from a file stream, against the
//     same peer.
//   archive.write, archive.read: the same in the binary tagged archive
//     (the "Prim" element form in a memory source), against the same peers;
//   archive.read_events: the same read with every element through its
//     events (no run of references read whole), the path damaged input
//     takes: the read as it was before those runs;
//   archive.pages: only the prologue and the pages of that archive read
//     (deciphered and inflated), no element made: the ceiling any reader of
//     these bytes has against the same peer;
//   archive.build: the same mesh made from its raw arrays in memory
//     (KiPrimitiveCreateMesh), no archive at all: the ceiling of any reader
//     that ends in this primitive.
// Every rate should hold as the mesh grows (at most 12x the time per
// tenfold).
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_grid.h"
#include "bench_support.h"
#include "ki/data_object.h"
#include "ki/geometry_ids.h"
#include "ki/kva.h"
#include "ki/kva_binary.h"
#include "ki/kva_module.h"
#include "ki/kva_source.h"
#include "ki/memory.h"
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
    archived = Archive();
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
  std::string Archive() const {
    KcDataSource *source = KvKVACreateDataSourceMemory(KI_FALSE);
    _KtKVAObject record{KI_TAG_GEOMETRY_PRIMITIVE, prim};
    std::string out;
    void *bytes = nullptr;
    if (source && KvKVAWrite(source, &record, 0) == 0) {
      const KtNat32 length = KvKVADataSourceMemoryGetBuffer(source, &bytes);
      out.assign(static_cast<const char *>(bytes), length);
    }
    KvKVADestroyDataSource(source);
    return out;
  }
  std::vector<unsigned char> raw, packed, stored;
  std::string archived;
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

// The primitive read from each stream open() gives, timed with the opening.
template <class Open>
void ReadEach(benchmark::State &state, Open open) {
  for (auto _ : state) {
    _KtStream *r = open();
    KtPrim p = nullptr;
    const KtStatus status = r ? KiDataObjectRead(kPrimRef, &p, r) : KI_STATUS_FAIL;
    if (r) KiStreamClose(r, KI_FALSE);
    state.PauseTiming();
    KiPrimitiveDestroy(p);
    state.ResumeTiming();
    if (status != 0 || !p) return state.SkipWithError("read failed");
  }
}

void VelumRead(benchmark::State &state, Grid &g) {
  ReadEach(state, [&] {
    return KiStreamOpenMemory(g.stored.data(), KtNat32(g.stored.size()), KI_STREAM_READ | KI_STREAM_NETWORK_ORDER);
  });
}

// The stored bytes in a file of their own, for as long as the grid lives.
struct StoredFile {
  explicit StoredFile(const std::vector<unsigned char> &bytes) {
    char name[] = "/tmp/velum-bench-stream-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return;
    FILE *f = fdopen(fd, "wb");
    if (f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size()) path = name;
    if (f) std::fclose(f);
    if (path.empty()) std::remove(name);
  }
  ~StoredFile() {
    if (!path.empty()) std::remove(path.c_str());
  }
  std::string path;
};

void VelumReadFile(benchmark::State &state, Grid &g) {
  const StoredFile file(g.stored);
  if (file.path.empty()) return state.SkipWithError("no file");
  ReadEach(state, [&] { return KiStreamOpenFile(file.path.c_str(), KI_STREAM_READ); });
}

void VelumArchiveWrite(benchmark::State &state, Grid &g) {
  for (auto _ : state)
    if (g.Archive().empty()) return state.SkipWithError("archive write failed");
}

// A memory source holding a copy of the grid's archive; null when it cannot be made.
KcDataSource *ArchiveSource(const Grid &g) {
  KcDataSource *source = KvKVACreateDataSourceMemory(KI_FALSE);
  auto *copy = static_cast<char *>(KiAllocate(g.archived.size()));
  if (copy) std::memcpy(copy, g.archived.data(), g.archived.size());
  if (source && copy && KvKVADataSourceMemorySetBuffer(source, copy, KtNat32(g.archived.size())) == 0) return source;
  KiDeallocate(copy);
  KvKVADestroyDataSource(source);
  return nullptr;
}

void VelumArchiveRead(benchmark::State &state, Grid &g) {
  for (auto _ : state) {
    state.PauseTiming();
    KcDataSource *source = ArchiveSource(g);
    state.ResumeTiming();
    _KtKVAObject back{};
    const KtStatus status = source ? KvKVARead(source, &back) : KI_STATUS_FAIL;
    KvKVADestroyDataSource(source);
    state.PauseTiming();
    const bool read = status == 0 && back.tag == KI_TAG_GEOMETRY_PRIMITIVE && back.object;
    KiPrimitiveDestroy(static_cast<KtPrim>(back.object));
    state.ResumeTiming();
    if (!read) return state.SkipWithError("archive read failed");
  }
}

void VelumArchiveReadEvents(benchmark::State &state, Grid &g) {
  const bool was = KcBinReader::SetReferenceReads(false);
  VelumArchiveRead(state, g);
  KcBinReader::SetReferenceReads(was);
}

// The archive's pages in order through the pager, copied out as a reader
// takes them; the source is made and filled outside the timing, as above.
void VelumArchivePages(benchmark::State &state, Grid &g) {
  std::vector<unsigned char> out(4096);
  for (auto _ : state) {
    state.PauseTiming();
    KcDataSource *source = ArchiveSource(g);
    state.ResumeTiming();
    size_t total = 0;
    if (source) {
      KcBinReader prologue(nullptr, source);
      KcPager *pager = source->GetPager();
      if (!KI_FAILED(prologue.InitRead(nullptr)) && pager)
        while (!pager->EndOfBuffer() && pager->Get(out.data(), out.size()) == 0) total += out.size();
    }
    KvKVADestroyDataSource(source);
    // The archive holds positions, normals and corners at least.
    if (total < g.raw.size() / 2) return state.SkipWithError("archive pages unreadable");
  }
}

void VelumBuild(benchmark::State &state, Grid &g) {
  const std::vector<KtFloat> normals(g.world.size(), 0.5f);
  for (auto _ : state) {
    KtPrim p = g.Mesh(normals);
    state.PauseTiming();
    KiPrimitiveDestroy(p);
    state.ResumeTiming();
    if (!p) return state.SkipWithError("mesh not made");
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
  const Measure read{"geometry.stream.read", Unit::kItems, "triangle", ">= 0.5, within 2x of uncompress"};
  const Measure read_file{"geometry.stream.read_file", Unit::kItems, "triangle", ">= 0.5, within 2x of uncompress"};
  const Measure archive_write{"geometry.archive.write", Unit::kItems, "triangle", ">= 0.33, within 3x of compress2"};
  const Measure archive_read{"geometry.archive.read", Unit::kItems, "triangle", ">= 0.33, within 3x of uncompress"};
  const Measure archive_events{"geometry.archive.read_events", Unit::kItems, "triangle", "none: archive.read's floor"};
  const Measure archive_pages{"geometry.archive.pages", Unit::kItems, "triangle", "none: the ceiling of archive.read"};
  const Measure archive_build{"geometry.archive.build", Unit::kItems, "triangle", "none: the ceiling of archive.read"};
  for (int scale : velum_bench::kScales) {
    auto data = MakeData<Grid>(scale);
    Compare(write, data, scale, VelumWrite, PeerWrite);
    Compare(read, data, scale, VelumRead, PeerRead);
    Compare(read_file, data, scale, VelumReadFile, PeerRead);
    Compare(archive_write, data, scale, VelumArchiveWrite, PeerWrite);
    Compare(archive_read, data, scale, VelumArchiveRead, PeerRead);
    Compare(archive_events, data, scale, VelumArchiveReadEvents, PeerRead);
    Compare(archive_pages, data, scale, VelumArchivePages, PeerRead);
    Compare(archive_build, data, scale, VelumBuild, PeerRead);
  }
  return velum_bench::Run(argc, argv, "geometry_archive");
}
