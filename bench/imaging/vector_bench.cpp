// The vector drivers against the floors of their formats:
//   PostScript: a 2048 x 2048 raster written as an EPS through "kidrvps"
//     (colour, and grey) against a plain loop that hex-encodes the same
//     bytes into the same kind of stream, 41 values a line (target: at most
//     1.7 times slower, ratio >= 0.6);
//   the line cache: 10^4, 10^5 and 10^6 random joined segments through
//     "kidrvps" against 10^4 segments repeated to the same count: the
//     ratio is the time per segment of the smaller run over the larger's
//     (flat: ratio near 1);
//   own format: a 2048 x 2048 raster written and read back through
//     "kidrvkvi" against fwrite and fread of the same pixel bytes (ratio >= 0.5).
// Files go to /dev/shm where there is one (else the temporary folder), so
// the figure is the coders' and not a disk's. Throughput in pixel bytes.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"
#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/image.h"
#include "ki/ps_ids.h"
#include "system/kit/cells.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

std::string Folder() { return access("/dev/shm", W_OK) == 0 ? "/dev/shm" : P_tmpdir; }

struct Picture {
  explicit Picture(int side) : side(KtNat32(side)) {
    image = KiImageCreate();
    ok = image && (image->Width = image->Height = this->side, KiImageAllocateData(image) == 0);
    if (!ok) return;
    unsigned seed = 7;
    for (KtNat32 y = 0; y < this->side; ++y)
      for (KtNat32 x = 0; x < 3 * this->side; ++x) {
        seed = seed * 1103515245u + 12345u;
        Row(y)[x] = (x / 96 + y / 32) % 2 ? KtNat8(seed >> 16) : KtNat8(x / 3 + y);  // runs and noise
      }
    ps = KiDriverFindFromName("kidrvps");
    kvi = KiDriverFindFromName("kidrvkvi");
    none = KiDriverFindFromName("kidrvnul");
    ok = ps && kvi && none && KiDriverSet(none) == 0;
    const std::string base = Folder() + "/velum-vector-bench-" + std::to_string(getpid());
    ours = base + "-velum", peers = base + "-peer";
    work = double(this->side) * 3 * this->side;
  }
  ~Picture() {
    KiImageDestroy(image);
    std::remove(ours.c_str());
    std::remove(peers.c_str());
  }
  KtNat8 *Row(KtNat32 y) const { return static_cast<KtNat8 *>(image->Data) + size_t{y} * image->RowOffset; }
  KtNat32 side;
  KtImage *image = nullptr;
  KtDriver ps = nullptr, kvi = nullptr, none = nullptr;
  std::string ours, peers;
  bool ok = false;
  double work = 0;
};

bool Copy(Picture &p, KtDriver d, const std::string &path) {
  FILE *file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, file);
  KtStatus status = KiDriverSetControl(d, KI_CONTROL_DRIVER_FILE, &cell);
  if (status == 0) status = KiDriverCopyImage(d, p.image);
  cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
  KiDriverSetControl(d, KI_CONTROL_DRIVER_FILE, &cell);
  status |= KiDriverSet(p.none);
  std::fclose(file);
  return !KI_FAILED(status);
}

template <int kGrey>
void EpsVelum(benchmark::State &state, Picture &p) {
  if (!p.ok) return state.SkipWithError("the picture or the drivers could not be set up");
  KtData eps = kv_cell_boolean(KI_TRUE), mode = kv_cell_enum(kGrey);
  KiDriverSetControl(p.ps, KI_CONTROL_PS_ENCAPSULATED, &eps);
  KiDriverSetControl(p.ps, KI_CONTROL_PS_MODE, &mode);
  for (auto _ : state)
    if (!Copy(p, p.ps, p.ours)) return state.SkipWithError("the PostScript driver failed");
}

// The floor: the same values as hex digits, 41 a line, a newline a row.
template <int kGrey>
void EpsLoop(benchmark::State &state, Picture &p) {
  if (!p.ok) return state.SkipWithError("the picture could not be set up");
  static const char kHex[] = "0123456789abcdef";
  for (auto _ : state) {
    FILE *file = std::fopen(p.peers.c_str(), "wb");
    if (!file) return state.SkipWithError("no file");
    std::string row;
    for (KtNat32 y = 0; y < p.side; ++y) {
      row.clear();
      const KtNat8 *px = p.Row(y);
      int count = 0;
      const KtNat32 values = kGrey ? p.side : 3 * p.side;
      for (KtNat32 i = 0; i < values; ++i) {
        const int v = kGrey ? (px[3 * i] + px[3 * i + 1] + px[3 * i + 2]) / 3 : px[i];
        row.push_back(kHex[v >> 4]), row.push_back(kHex[v & 15]);
        if (++count == 41) row.push_back('\n'), count = 0;
      }
      row.push_back('\n');
      std::fwrite(row.data(), 1, row.size(), file);
    }
    std::fclose(file);
  }
}

void KviVelum(benchmark::State &state, Picture &p) {
  if (!p.ok) return state.SkipWithError("the picture or the drivers could not be set up");
  for (auto _ : state) {
    if (!Copy(p, p.kvi, p.ours)) return state.SkipWithError("the own format's driver failed");
    FILE *file = std::fopen(p.ours.c_str(), "rb");
    KtImage *read = file ? KiImageReadFromFile(file, "bench.kvi") : nullptr;
    if (file) std::fclose(file);
    if (!read) return state.SkipWithError("the own format's driver could not read its file");
    benchmark::DoNotOptimize(read->Data);
    KiImageDestroy(read);
  }
}

void KviStdio(benchmark::State &state, Picture &p) {
  if (!p.ok) return state.SkipWithError("the picture could not be set up");
  std::vector<KtNat8> back(size_t{p.side} * p.side * 3);
  for (auto _ : state) {
    FILE *file = std::fopen(p.peers.c_str(), "wb");
    if (!file) return state.SkipWithError("no file");
    for (KtNat32 y = 0; y < p.side; ++y) std::fwrite(p.Row(y), 1, size_t{p.side} * 3, file);
    std::fclose(file);
    file = std::fopen(p.peers.c_str(), "rb");
    if (!file || std::fread(back.data(), 1, back.size(), file) != back.size()) return state.SkipWithError("no file");
    std::fclose(file);
    benchmark::DoNotOptimize(back.data());
  }
}

// Chains of random segments, each starting where the last one ended.
struct Segments {
  explicit Segments(int count) : count(size_t(count)) {
    unsigned seed = 3;
    points.resize(2 * (this->count + 1));
    for (KtInt32 &c : points) c = KtInt32((seed = seed * 1103515245u + 12345u) >> 20);
    ps = KiDriverFindFromName("kidrvps");
    path = Folder() + "/velum-lines-bench-" + std::to_string(getpid()) + ".eps";
    work = double(this->count);
  }
  ~Segments() { std::remove(path.c_str()); }
  size_t count;
  std::vector<KtInt32> points;
  KtDriver ps = nullptr;
  std::string path;
  double work = 0;
};

// One document of n segments, repeated until count segments went through.
void Draw(benchmark::State &state, Segments &s, size_t n) {
  if (!s.ps) return state.SkipWithError("no PostScript driver");
  KtData eps = kv_cell_boolean(KI_TRUE);
  KiDriverSetControl(s.ps, KI_CONTROL_PS_ENCAPSULATED, &eps);
  for (auto _ : state) {
    FILE *file = std::fopen(s.path.c_str(), "wb");
    if (!file) return state.SkipWithError("no file");
    KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, file);
    KiDriverSetControl(s.ps, KI_CONTROL_DRIVER_FILE, &cell);
    KiDriverDisplayBegin(s.ps);
    for (size_t done = 0; done < s.count; done += n) {
      KiDriverImageBegin(s.ps, 0, 4095, 0, 4095);
      for (size_t i = 0; i < n; ++i) KiDriverLine2(s.ps, &s.points[2 * i], &s.points[2 * i + 2]);
      KiDriverImageEnd(s.ps);
    }
    KiDriverDisplayEnd(s.ps);
    cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
    KiDriverSetControl(s.ps, KI_CONTROL_DRIVER_FILE, &cell);
    std::fclose(file);
  }
}
void LinesVelum(benchmark::State &state, Segments &s) { Draw(state, s, s.count); }
void LinesSmallest(benchmark::State &state, Segments &s) { Draw(state, s, 10000); }

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(KI_MODULE_PS);  // the image driver, the own format's and the PostScript driver
  if (!engine.ok()) return 1;
  auto picture = MakeData<Picture>(2048);
  Compare(Measure{"imaging.ps.eps.colour_vs_hex_loop", Unit::kBytes, "", ">= 0.6"}, picture, 2048, EpsVelum<0>, EpsLoop<0>);
  Compare(Measure{"imaging.ps.eps.grey_vs_hex_loop", Unit::kBytes, "", ">= 0.6"}, picture, 2048, EpsVelum<1>, EpsLoop<1>);
  Compare(Measure{"imaging.kvi.write_read_vs_stdio", Unit::kBytes, "", ">= 0.5"}, picture, 2048, KviVelum, KviStdio);
  for (int count : {10000, 100000, 1000000})
    Compare(Measure{"imaging.ps.line_cache_vs_1e4", Unit::kItems, "segment", "near 1"}, MakeData<Segments>(count), count,
            LinesVelum, LinesSmallest);
  return velum_bench::Run(argc, argv, "imaging: the vector drivers");
}
