// C++ only. The slanted checkerboard that the depth-of-field test and
// benchmark give both to the shader and to POV-Ray: squares 2 across and 6
// along on the plane z = -8 - 2 y, unlit, seen from the origin down -z with
// a vertical field of view of 30 degrees; the near rows at the bottom, the
// far ones at the top, the distance 8 across the middle. Its edge at x = 0
// is the image's middle column in every row, where the edge's 10-90 % rise
// is measured. Header only; no engine calls.
#ifndef VELUM_TEST_SLANTED_CHECKERBOARD_H
#define VELUM_TEST_SLANTED_CHECKERBOARD_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

namespace velum_test {

struct SlantedCheckerboard {
  unsigned width = 160, height = 120;
  static constexpr double kFov = 30, kFocus = 8, kSlope = 2;

  static double Beta() { return std::atan(1 / kSlope); }
  static double Tan() { return std::tan(kFov / 2 * M_PI / 180); }
  // The eye ray (u, v, -1) of a pixel centre, row 0 at the top.
  void Ray(double x, double y, double *u, double *v) const {
    *u = ((x + 0.5) / width * 2 - 1) * Tan() * width / height;
    *v = (1 - (y + 0.5) / height * 2) * Tan();
  }
  static double Along(double v) { return kFocus / (1 - kSlope * v); }  // t of (u, v, -1) on the plane
  double Pixels() const { return height / (2 * Tan()); }                // per unit at unit distance
  // The distance the middle column of row y sees.
  double Distance(unsigned y) const {
    double u, v;
    Ray(width / 2.0 - 0.5, y, &u, &v);
    return Along(v) * std::sqrt(1 + v * v);
  }
  // The sharp picture (RGB) and its squared distances.
  void Sharp(std::vector<float> *rgb, std::vector<float> *depth) const {
    rgb->resize(size_t(width) * height * 3);
    depth->resize(size_t(width) * height);
    for (unsigned y = 0; y < height; ++y)
      for (unsigned x = 0; x < width; ++x) {
        double u, v;
        Ray(x, y, &u, &v);
        const double t = Along(v), a = t * u, c = (kFocus - t) / std::cos(Beta());
        const bool light = (int(std::floor(a / 2)) + int(std::floor(c / 6))) % 2 == 0;
        std::fill_n(&(*rgb)[(size_t(y) * width + x) * 3], 3, light ? 0.9f : 0.1f);
        (*depth)[size_t(y) * width + x] = float(t * t * (1 + u * u + v * v));
      }
  }
  // Whether row y lies margin pixels clear of the squares' horizontal edges and of the border.
  bool Clear(unsigned y, double margin) const {
    for (double c : {0.0, -6.0}) {
      const double t = kFocus - c * std::cos(Beta()), v = (1 - kFocus / t) / kSlope;
      const double row = (1 - v / Tan()) / 2 * height - 0.5;
      if (std::fabs(row - y) < margin) return false;
    }
    return y >= margin && y + margin < height;
  }
  // The scene in POV-Ray's language with a focal blur of that aperture and
  // sample count (none for 0).
  std::string Pov(double aperture, int samples) const {
    const double b = Beta(), across = 2 * std::atan(Tan() * width / height) * 180 / M_PI;
    char blur[256] = "";
    if (samples)
      std::snprintf(blur, sizeof blur,
                    " aperture %.9g blur_samples %d, %d focal_point <0,0,-%.9g> confidence 0.999 variance 0", aperture,
                    samples, samples, kFocus);
    char text[1024];
    std::snprintf(text, sizeof text,
                  "#version 3.7;\nglobal_settings { assumed_gamma 1.0 }\n"
                  "camera { perspective location <0,0,0> look_at <0,0,-1> right -x*%.9g up y angle %.9g%s }\n"
                  "plane { y, 0 pigment { checker rgb 0.1 rgb 0.9 scale <2, 2, 6> translate <0, 1, 0> }\n"
                  "  finish { ambient 1 diffuse 0 } matrix <1,0,0, 0,%.9g,%.9g, 0,%.9g,%.9g, 0,0,-%.9g> }\n",
                  double(width) / height, across, blur, std::cos(b), std::sin(b), -std::sin(b), std::cos(b), kFocus);
    return text;
  }
  // The 10-90 % rise of the edge at the middle column, rows y0..y1
  // averaged, either way up; -1 when the plateaus do not differ.
  double EdgeWidth(const std::vector<float> &grey, unsigned y0, unsigned y1) const {
    const int mid = int(width / 2), half = int(width / 10);
    std::vector<double> p(size_t(2 * half));
    for (unsigned y = y0; y <= y1; ++y)
      for (int i = 0; i < 2 * half; ++i) p[size_t(i)] += grey[size_t(y) * width + size_t(mid - half + i)] / (y1 - y0 + 1);
    const double lo = (p[0] + p[1] + p[2]) / 3, hi = (p[p.size() - 1] + p[p.size() - 2] + p[p.size() - 3]) / 3;
    if (std::fabs(hi - lo) < 0.3) return -1;
    std::vector<double> q(p.size());
    for (size_t i = 0; i < p.size(); ++i) q[i] = (p[i] - lo) / (hi - lo);
    const auto cross = [&](double level) {  // the first crossing from the left plateau
      for (size_t i = 1; i < q.size(); ++i)
        if (q[i] >= level) return double(i - 1) + (level - q[i - 1]) / (q[i] - q[i - 1]);
      return double(q.size());
    };
    const auto cross_back = [&](double level) {  // and from the right one
      for (size_t i = q.size() - 1; i > 0; --i)
        if (q[i - 1] <= level) return double(i - 1) + (level - q[i - 1]) / (q[i] - q[i - 1]);
      return 0.0;
    };
    return (cross_back(0.9) + cross(0.9)) / 2 - (cross_back(0.1) + cross(0.1)) / 2;
  }
};

// The thin-lens circle of confusion in pixels: aperture diameter times
// |1/d - 1/focus| times the pixels per unit at unit distance.
inline double ThinLensCircle(double aperture, double d, double focus, double pixels) {
  return aperture * std::fabs(1 / d - 1 / focus) * pixels;
}

// The 10-90 % width of a step blurred by a disc of radius 1 weighted
// exp(-3 rho^2) (the shader's Gaussian disc) or uniformly, in radii.
inline double UnitEdgeWidth(bool gaussian) {
  const int n = 4000;
  std::vector<double> line(2 * n + 1);
  for (int i = 0; i <= 2 * n; ++i) {
    const double x = double(i - n) / n, y = std::sqrt(std::max(0.0, 1 - x * x));
    line[size_t(i)] = gaussian ? std::exp(-3 * x * x) * std::erf(std::sqrt(3.0) * y) : y;
  }
  std::vector<double> cdf(line.size());
  std::partial_sum(line.begin(), line.end(), cdf.begin());
  const auto at = [&](double level) {
    const size_t i = size_t(std::lower_bound(cdf.begin(), cdf.end(), level * cdf.back()) - cdf.begin());
    return double(int(i) - n) / n;
  };
  return at(0.9) - at(0.1);
}

// The shader's expected width: its disc has the whole radius above the circle.
inline double ShaderEdgeWidth(double circle) {
  return circle < 0.5 ? 0.8 : UnitEdgeWidth(true) * std::floor(circle + 1);
}

}  // namespace velum_test

#endif
