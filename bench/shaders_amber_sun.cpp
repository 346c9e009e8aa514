// The sun's position and light. KiSunPosition on 10^5 places and times (x1;
// x10 and x100 more) against libnova's solar position and horizontal
// transform on the same instants (a peer only, never linked into the
// engine; it evaluates the full planetary theory, so the target is at
// least 10 times faster: ratio >= 10). KiSunIntensity against the same
// 21-sample clear-sky model written here without an allocation or a call
// through the sky type (target at most 1.3 times slower: ratio >= 0.77).
#include <libnova/julian_day.h>
#include <libnova/solar.h>
#include <libnova/transform.h>

#include <cmath>
#include <vector>

#include "bench_support.h"
#include "ki/amber_ids.h"
#include "ki/amber_shaders.h"
#include "ki/clock.h"
#include "ki/colour.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

struct Instants {
  explicit Instants(int scale) : count(size_t(100000) * scale) {
    work = double(count);
    velum_bench::Lcg r;
    for (size_t i = 0; i < count; ++i) {
      KtTimeDate t{};
      t.year = 1960 + int(80 * r.next()), t.month = 1 + int(12 * r.next()), t.day = 1 + int(28 * r.next());
      t.hour = int(24 * r.next()), t.minute = int(60 * r.next()), t.second = int(60 * r.next());
      t.zone = int(25 * r.next()) - 12;
      when.push_back(t);
      latitude.push_back(180 * r.next() - 90), longitude.push_back(360 * r.next() - 180);
      altitude.push_back(90 * r.next());
    }
  }
  size_t count;
  double work = 0;
  std::vector<KtTimeDate> when;
  std::vector<double> latitude, longitude, altitude;
  double sink = 0;
};

void Position(benchmark::State &state, Instants &d) {
  for (auto _ : state)
    for (size_t i = 0; i < d.count; ++i) {
      KtFloat alt, az;
      KiSunPosition(d.latitude[i], d.longitude[i], &d.when[i], &alt, &az);
      d.sink += alt;
    }
}

void Libnova(benchmark::State &state, Instants &d) {
  for (auto _ : state)
    for (size_t i = 0; i < d.count; ++i) {
      const KtTimeDate &t = d.when[i];
      ln_date date{t.year, t.month, t.day, t.hour - t.zone, t.minute, double(t.second)};
      const double jd = ln_get_julian_day(&date);  // an hour outside 0-23 counts on into the next day
      ln_equ_posn equ;
      ln_get_solar_equ_coords(jd, &equ);
      ln_lnlat_posn observer{d.longitude[i], d.latitude[i]};
      ln_hrz_posn hrz;
      ln_get_hrz_from_equ(&equ, &observer, jd, &hrz);
      d.sink += hrz.alt;
    }
}

void Intensity(benchmark::State &state, Instants &d) {
  for (auto _ : state)
    for (size_t i = 0; i < d.count; ++i) {
      KtFloat lux, rgb[3];
      KiSunIntensity(d.altitude[i], &d.when[i], nullptr, KI_AMBER_UNITS_LUX, &lux, rgb);
      d.sink += lux;
    }
}

// The same model: Spencer's eccentricity, the horizon ramp, Kasten-Young
// air mass, Rayleigh and Angstrom transmittance at 21 wavelengths, the
// trapezoid against the colour-matching functions, the same colour call.
const float kE[21] = {1.119f, 1.033f, 1.701f, 1.587f, 2.005f, 1.987f, 1.896f, 1.927f, 1.891f, 1.895f, 1.866f,
                      1.805f, 1.748f, 1.701f, 1.611f, 1.527f, 1.475f, 1.391f, 1.373f, 1.258f, 1.205f};
const float kBar[3][21] = {
    {0.0014f, 0.0143f, 0.1344f, 0.3483f, 0.2908f, 0.0956f, 0.0049f, 0.0633f, 0.2904f, 0.5945f, 0.9163f,
     1.0622f, 0.8544f, 0.4479f, 0.1649f, 0.0468f, 0.0114f, 0.0029f, 0.0007f, 0.0002f, 0},
    {0, 0.0004f, 0.004f, 0.023f, 0.06f, 0.139f, 0.323f, 0.71f, 0.954f, 0.995f, 0.87f,
     0.631f, 0.381f, 0.175f, 0.061f, 0.017f, 0.0041f, 0.001f, 0.0002f, 0.0001f, 0},
    {0.0065f, 0.0679f, 0.6456f, 1.7471f, 1.6692f, 0.813f, 0.272f, 0.0782f, 0.0203f, 0.0039f, 0.0017f,
     0.0008f, 0.0002f, 0, 0, 0, 0, 0, 0, 0, 0}};
const int kBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

void HandModel(benchmark::State &state, Instants &d) {
  const double pi = 3.14159265358979323846, rad = pi / 180;
  for (auto _ : state)
    for (size_t i = 0; i < d.count; ++i) {
      const KtTimeDate &t = d.when[i];
      const double a = d.altitude[i];
      const bool leap = t.year % 4 == 0 && (t.year % 100 != 0 || t.year % 400 == 0);
      const double g = (t.day - 1 + kBefore[t.month - 1] + (t.month > 2 && leap)) * 360.0 / 365.0 * rad;
      const double e0 = 1.00011 + 0.034221 * std::cos(g) + 0.00128 * std::sin(g) + 0.000719 * std::cos(2 * g) +
                        0.000077 * std::sin(2 * g);
      const double f = a >= 0.5 ? 1.0 : (1 + std::sin(2 * pi * a - pi / 2)) / 2;
      const double m = 1 / (std::cos((90 - a) * rad) + 0.50572 * std::pow(a + 6.07995, -1.6364));
      float s[21];
      for (int k = 0; k < 21; ++k) {
        const double w = (380 + 20 * k) / 1000.0;
        s[k] = float(kE[k] * e0 * std::exp(-m / (std::pow(w, 4) * (115.6406 - 1.3366 / (w * w)))) *
                     std::exp(-0.2 * std::pow(2 * w, -1.14) * m) * f);
      }
      double xyz[3] = {0, 0, 0};
      for (int k = 0; k < 20; ++k)
        for (int c = 0; c < 3; ++c) xyz[c] += (s[k] + s[k + 1]) * 0.5 * (kBar[c][k] + kBar[c][k + 1]) * 0.5;
      const double sum = xyz[0] + xyz[1] + xyz[2];
      KtFloat chroma[3] = {float(xyz[0] / sum), float(xyz[1] / sum), float(xyz[2] / sum)}, rgb[3];
      KiColourXYZToRGBFloatClampFull(chroma, rgb);
      d.sink += 683 * 20 * xyz[1] + rgb[0];
    }
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(0);
  if (!engine.ok()) return 1;
  const Measure position{"amber.sun_position_over_libnova", Unit::kItems, "position", ">= 10"};
  const Measure intensity{"amber.sun_intensity_over_hand_model", Unit::kItems, "intensity", ">= 0.77"};
  for (int scale : velum_bench::kScales) {
    Compare(position, MakeData<Instants>(scale), scale, Position, Libnova);
    Compare(intensity, MakeData<Instants>(scale), scale, Intensity, HandModel);
  }
  return velum_bench::Run(argc, argv, "shaders_amber_sun");
}
