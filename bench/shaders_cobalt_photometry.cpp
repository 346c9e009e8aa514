// Measured luminaires at work. Reading IES, CIE and EULUMDAT files of 1,
// 10 and 100 planes of 181 vertical angles (KiEmissionSetRead: open, line
// reader, tokens, the set) against a bare loop that reads the same file
// and converts every number in it with strtod (target: at most 3 times
// slower, ratio >= 0.33, and linear in the planes). Then the radiant
// intensity of a goniometric light with a 37-plane distribution towards
// 10^6 points (KiGonioRadiantIntensity: frame angles and the resampled
// look-up) against the "point" light's evaluation of the same points
// (target: at most 1.5 times slower, ratio >= 0.67).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench_support.h"
#include "light_bench.h"
#include "ki/cobalt_gonio.h"
#include "ki/emission_set.h"
#include "ki/shading_ids.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

// A scratch folder for the files, made once.
const std::string &Folder() {
  static const std::string folder = [] {
    std::string pattern = (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + std::string("/velum_photometry_XXXXXX");
    return mkdtemp(pattern.data()) ? pattern : std::string();
  }();
  return folder;
}

double Value(int plane, int j) { return 1000.0 * std::pow(std::cos(j * 0.5 * 0.017453292519943295), 2) + plane; }

// The text of a file of the format with that many planes.
std::string FileText(int format, int planes) {
  std::string t;
  char number[32];
  auto add = [&](double v, bool end_line) {
    std::snprintf(number, sizeof number, "%g", v);
    t += number;
    t += end_line ? "\n" : " ";
  };
  const int nv = 181;
  if (format == 0) {  // IES LM-63-1995
    t = "IESNA:LM-63-1995\n[TEST] bench\nTILT=NONE\n1 1000 1 181 " + std::to_string(planes) + " 1 2 0 0 0\n1 1 0\n";
    for (int j = 0; j < nv; ++j) add(j * 0.5, j % 10 == 9 || j == nv - 1);
    for (int p = 0; p < planes; ++p) add(planes > 1 ? p * 360.0 / planes : 0, p % 10 == 9 || p == planes - 1);
    for (int p = 0; p < planes; ++p)
      for (int j = 0; j < nv; ++j) add(Value(p, j), j % 10 == 9 || j == nv - 1);
  } else if (format == 1) {  // CIE 102
    t = "CIEF=CIE File Format\nIDNM=bench\nTOLU=1000\nPTYP=C\nNCON=181\nNPLA=" + std::to_string(planes) + "\nCONA=";
    for (int j = 0; j < nv; ++j) add(j * 0.5, j % 10 == 9 || j == nv - 1);
    for (int p = 0; p < planes; ++p) {
      add(planes > 1 ? p * 360.0 / planes : 0, false);
      for (int j = 0; j < nv; ++j) add(Value(p, j), j % 10 == 9 || j == nv - 1);
    }
  } else {  // EULUMDAT, symmetry 0 (1 when one plane)
    t = "bench\n1\n" + std::to_string(planes > 1 ? 0 : 1) + "\n" + std::to_string(planes) + "\n" +
        std::to_string(360 / planes) + "\n181\n0.5\nr\nn\nn\nb.ldt\nd\n";
    for (int k = 13; k <= 25; ++k) t += "0\n";
    t += "1\n1\nlamp\n1000\n3000\n80\n50\n";
    for (int k = 0; k < 10; ++k) t += "0.5\n";
    for (int p = 0; p < planes; ++p) add(p * 360.0 / planes, true);
    for (int j = 0; j < nv; ++j) add(j * 0.5, true);
    for (int p = 0; p < planes; ++p)
      for (int j = 0; j < nv; ++j) add(Value(p, j), true);
  }
  return t;
}

template <int Format>
struct ParseWork {
  explicit ParseWork(int planes) {
    static const char *kSuffix[] = {".ies", ".cie", ".ldt"};
    path = Folder() + "/bench" + std::to_string(planes) + kSuffix[Format];
    const std::string text = FileText(Format, planes);
    if (FILE *f = std::fopen(path.c_str(), "wb")) {
      ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
      ok = std::fclose(f) == 0 && ok;
    }
    work = double(planes) * 181;
  }
  ~ParseWork() { std::remove(path.c_str()); }
  std::string path;
  bool ok = false;
  double work = 1;
};

template <int Format>
void VelumParse(benchmark::State &state, ParseWork<Format> &w) {
  if (!w.ok) return state.SkipWithError("no file");
  for (auto _ : state) {
    KtEmissionSet set = nullptr;
    if (KiEmissionSetRead(w.path.c_str(), &set) != 0) return state.SkipWithError("the read failed");
    benchmark::DoNotOptimize(set->values[0]);
    KiEmissionSetDestroy(set);
  }
}

// The least a reader must do: the file's bytes in, every number converted.
template <int Format>
void PeerParse(benchmark::State &state, ParseWork<Format> &w) {
  std::vector<char> text;
  for (auto _ : state) {
    FILE *f = std::fopen(w.path.c_str(), "rb");
    if (!f) return state.SkipWithError("no file");
    std::fseek(f, 0, SEEK_END);
    text.resize(size_t(std::ftell(f)) + 1);
    std::rewind(f);
    text.resize(std::fread(text.data(), 1, text.size() - 1, f));
    text.push_back('\0');
    std::fclose(f);
    double sum = 0;
    for (char *p = text.data(); *p;) {
      char *end;
      const double v = std::strtod(p, &end);
      if (end == p) {
        ++p;
        continue;
      }
      sum += v;
      p = end;
    }
    benchmark::DoNotOptimize(sum);
  }
}

// ---- radiant intensity ----

constexpr size_t kPoints = 1000000;

struct Gonio {
  explicit Gonio(int) : point("point", [](KtShader shader) {
    Set(shader, "location", kv_cell_triple(KI_TYPE_POINT, velum_bench::lights::kLightAt[0],
                                           velum_bench::lights::kLightAt[1], velum_bench::lights::kLightAt[2]));
    Set(shader, "fall off", kv_cell_word(KI_TYPE_ENUM, 5));
  }) {
    ParseWork<0> file(37);
    light = KiGonioLightCreate();
    const KtFloat *at = velum_bench::lights::kLightAt, aim[3] = {at[0], at[1], 0}, zero[3] = {at[0] + 1, at[1], at[2]};
    const KtFloat white[3] = {1, 1, 1}, scale = 1;
    ok = light && KiGonioLightOrient(light, at, aim, zero, 0) == 0 &&
         KiGonioLightLoad(light, white, nullptr, nullptr, nullptr, file.path.c_str(), 0, &scale, nullptr, nullptr) == 0;
  }
  ~Gonio() {
    if (light) KiGonioLightFree(light);
  }
  static void Set(KtShader s, const char *name, KtData cell) { KiShaderSetArg(s, name, &cell); }
  velum_bench::lights::Lamp point;
  KtGonioLight *light = nullptr;
  bool ok = false;
  double work = double(kPoints);
};

void VelumGonio(benchmark::State &state, Gonio &g) {
  if (!g.ok) return state.SkipWithError("no goniometric light");
  for (auto _ : state) {
    KtFloat sum = 0;
    for (size_t i = 0; i < kPoints; ++i) {
      KtFloat P[3], rgb[3];
      velum_bench::lights::Point(i, P);
      if (KiGonioRadiantIntensity(g.light, P, rgb)) sum += rgb[0];
    }
    benchmark::DoNotOptimize(sum);
  }
}

void PeerPoint(benchmark::State &state, Gonio &g) {
  if (!g.point.ok()) return state.SkipWithError("no point light");
  for (auto _ : state) benchmark::DoNotOptimize(g.point.Run(kPoints));
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(0);
  if (!engine.ok() || Folder().empty()) return 1;
  KtData trusted = kv_cell_boolean(KI_TRUE);  // the files are named by their whole path
  KiControlSet(KI_CONTROL_SHADING_TRUSTED_TEXTURE_NAMES, &trusted);
  const Measure ies{"cobalt.photometry.read.ies", Unit::kItems, "value", ">= 0.33"};
  const Measure cie{"cobalt.photometry.read.cie", Unit::kItems, "value", ">= 0.33"};
  const Measure ldt{"cobalt.photometry.read.eulumdat", Unit::kItems, "value", ">= 0.33"};
  for (int planes : velum_bench::kScales) {
    Compare(ies, MakeData<ParseWork<0>>(planes), planes, VelumParse<0>, PeerParse<0>);
    Compare(cie, MakeData<ParseWork<1>>(planes), planes, VelumParse<1>, PeerParse<1>);
    Compare(ldt, MakeData<ParseWork<2>>(planes), planes, VelumParse<2>, PeerParse<2>);
  }
  const Measure gonio{"cobalt.photometry.radiant_intensity_over_point_light", Unit::kItems, "point", ">= 0.67"};
  Compare(gonio, MakeData<Gonio>(1), 1, VelumGonio, PeerPoint);
  const int status = velum_bench::Run(argc, argv, "shaders_cobalt_photometry");
  rmdir(Folder().c_str());
  return status;
}
