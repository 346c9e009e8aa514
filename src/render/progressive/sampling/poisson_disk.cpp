/*
** KcPoissonDisk2D: one Poisson-disk point set in the disk of diameter 1
** centred on (0.5, 0.5), by dart throwing from an active list with a
** background grid, handed out in polar form (radius in [0, 1], angle).
**
** Workload: the samplers build 32 sets of up to a few thousand points once
** per render; each candidate looks at a bounded block of grid cells, and a
** set costs at most points x 256 attempts. The grid lives only while the
** constructor runs. One builder belongs to the thread that made it.
*/
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "ki/memory.h"
#include "render/progressive/sampling/progressive_random.h"

namespace {

constexpr unsigned kAttempts = 256;
// The samplers ask for at least this; below it the grid would outgrow
// memory (and at 0 its size is infinite).
constexpr float kMinDiameter = 0.015f;

float SaneDiameter(float diameter) { return diameter >= kMinDiameter ? diameter : kMinDiameter; }  // NaN too

bool InsideDisk(float x, float y) { return (x - 0.5f) * (x - 0.5f) + (y - 0.5f) * (y - 0.5f) <= 0.25f; }

// Cells of side r / sqrt(2) hold at most one point each, since points lie r apart.
class Grid {
 public:
  explicit Grid(float r) : m_inverse(1.0f / (r / std::sqrt(2.0f))), m_side(static_cast<int>(std::ceil(m_inverse))) {
    m_cells.assign(static_cast<size_t>(m_side) * static_cast<size_t>(m_side), -1);
  }
  // Coordinates of the disk map into [0, n]; the clamp keeps x = 1 inside.
  int Cell(float v) const { return Clamp(static_cast<int>(std::floor(v * m_inverse))); }
  int Clamp(int c) const { return c < 0 ? 0 : (c >= m_side ? m_side - 1 : c); }
  int &At(int row, int column) { return m_cells[static_cast<size_t>(row) * static_cast<size_t>(m_side) + static_cast<size_t>(column)]; }
  void Enter(float x, float y, unsigned index) { At(Cell(y), Cell(x)) = static_cast<int>(index); }
  float inverse() const { return m_inverse; }

 private:
  float m_inverse;  // g
  int m_side;       // n
  std::vector<int> m_cells;
};

}  // namespace

KcPoissonDisk2D::KcPoissonDisk2D(KcRng &rng, float diameter, int centreFirst, unsigned order)
    : m_distance(0.5f * SaneDiameter(diameter)) {
  const float r = m_distance;
  Grid grid(r);
  const float g = grid.inverse();

  float x, y;
  if (centreFirst) {
    x = y = 0.5f;
  } else {
    do {
      x = rng.u24();
      y = rng.u24();
    } while (!InsideDisk(x, y));
  }
  grid.Enter(x, y, AddSample(x, y));

  while (!m_active.empty()) {
    const unsigned k = static_cast<unsigned>(rng.genrand_real() * static_cast<double>(m_active.size() - 1));
    const unsigned s = m_active[k];
    const float sx = m_points[s].v[0], sy = m_points[s].v[1];
    bool placed = false;
    for (unsigned attempt = 0; attempt < kAttempts && !placed; ++attempt) {
      float cx, cy;
      DrawSample(rng, sx, sy, cx, cy);
      if (!InsideDisk(cx, cy)) continue;
      const int c0 = grid.Clamp(static_cast<int>(std::floor((cx - r) * g)));
      const int c1 = grid.Clamp(static_cast<int>(std::floor((cx + r) * g)));
      const int r0 = grid.Clamp(static_cast<int>(std::floor((cy - r) * g)));
      const int r1 = grid.Clamp(static_cast<int>(std::floor((cy + r) * g)));
      bool clear = true;
      for (int row = r0; row <= r1 && clear; ++row)
        for (int column = c0; column <= c1 && clear; ++column) {
          const int p = grid.At(row, column);
          if (p < 0 || static_cast<unsigned>(p) == s) continue;
          const float dx = m_points[static_cast<size_t>(p)].v[0] - cx, dy = m_points[static_cast<size_t>(p)].v[1] - cy;
          clear = dx * dx + dy * dy >= r * r;
        }
      if (clear) {
        grid.Enter(cx, cy, AddSample(cx, cy));
        placed = true;
      }
    }
    if (!placed) RemoveFromActiveList(k);
  }

  const unsigned start = centreFirst ? 1 : 0;
  if (centreFirst) m_points[0].v[0] = m_points[0].v[1] = 0.0f;
  for (unsigned i = start; i < m_count; ++i) {
    const float dx = m_points[i].v[0] - 0.5f, dy = m_points[i].v[1] - 0.5f;
    m_points[i].v[0] = 2.0f * std::sqrt(dx * dx + dy * dy);
    m_points[i].v[1] = std::atan2(dy, dx);
  }
  if (order == 1) {
    // j never reaches the last point, which so never moves.
    for (unsigned i = start; i < m_count; ++i) {
      const unsigned j = i + static_cast<unsigned>(rng.u24() * static_cast<float>(m_count - 1 - i));
      std::swap(m_points[i].v[0], m_points[j].v[0]);
      std::swap(m_points[i].v[1], m_points[j].v[1]);
    }
  }
}

KcPoissonDisk2D::~KcPoissonDisk2D() = default;

unsigned KcPoissonDisk2D::GetSamples(KcSample **out) const {
  *out = nullptr;
  if (m_count == 0) return 0;
  auto *samples = static_cast<KcSample *>(KiAllocate(m_count * sizeof(KcSample)));
  if (!samples) throw std::bad_alloc();
  for (unsigned i = 0; i < m_count; ++i) {
    samples[i].v[0] = m_points[i].v[0];
    samples[i].v[1] = m_points[i].v[1];
    samples[i].v[2] = 0.0f;  // callers put the weight here
  }
  *out = samples;
  return m_count;
}

unsigned KcPoissonDisk2D::AddSample(float x, float y) {
  m_points.push_back(KcSample{{x, y, 0.0f}});
  m_active.push_back(m_count);
  return m_count++;
}

void KcPoissonDisk2D::RemoveFromActiveList(unsigned k) {
  std::swap(m_active[k], m_active.back());
  m_active.pop_back();
}

void KcPoissonDisk2D::DrawSample(KcRng &rng, float cx, float cy, float &x, float &y) const {
  double u, v;
  do {
    u = (rng.genrand_real() - 0.5) * 4.0;
    v = (rng.genrand_real() - 0.5) * 4.0;
  } while (!(u * u + v * v > 1.0 && u * u + v * v <= 4.0));
  x = cx + static_cast<float>(u) * m_distance;
  y = cy + static_cast<float>(v) * m_distance;
}
