// C++ only.
/*
** The distinct normals of a bake, binned on a grid finer than any two
** matching normals (|1 - a.b| < 1e-5) lie apart, so the normals matching
** a polygon's are found among its neighbouring cells: every one that a
** walk of the whole list would find, without the walk. Normals far from
** unit length have no such bound and are asked one by one.
*/
#ifndef KV_TX_NORMAL_INDEX_H
#define KV_TX_NORMAL_INDEX_H

#include <array>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "render/texgen/texgen_private.h"

class KvTxNormalIndex {
 public:
  // The normal (3 floats, kept by the caller) as the next index.
  size_t add(const KtFloat *n) {
    const size_t index = normals_.size();
    normals_.push_back(n);
    if (unit(n)) cells_[key(cell(n))].push_back(index);
    else loose_.push_back(index);
    return index;
  }
  // The indices of the normals matching m (in no order), into out.
  void matches(const KtFloat *m, std::vector<size_t> &out) const {
    out.clear();
    each_match(m, [&](size_t i) {
      out.push_back(i);
      return false;
    });
  }
  bool any(const KtFloat *m) const {
    return each_match(m, [](size_t) { return true; });
  }
  size_t size() const { return normals_.size(); }

 private:
  // Normals of squared length within 1e-4 of 1 whose dot product is within
  // 1e-5 of 1 lie closer than sqrt(2.2e-4) < 1/64 apart: adjacent cells.
  static constexpr double kCell = 1.0 / 64;
  static bool unit(const KtFloat *n) {
    const double l = double(n[0]) * n[0] + double(n[1]) * n[1] + double(n[2]) * n[2];
    return std::fabs(l - 1) <= 1e-4;
  }
  static std::array<long, 3> cell(const KtFloat *n) {
    return {long(std::floor(n[0] / kCell)), long(std::floor(n[1] / kCell)), long(std::floor(n[2] / kCell))};
  }
  static unsigned long key(const std::array<long, 3> &c) {  // each coordinate within +-66 cells
    return (unsigned long)(c[0] + 128) << 16 | (unsigned long)(c[1] + 128) << 8 | (unsigned long)(c[2] + 128);
  }
  // Calls f with each match until it answers true; whether one did.
  template <class F>
  bool each_match(const KtFloat *m, F &&f) const {
    if (!unit(m)) {
      for (size_t i = 0; i < normals_.size(); ++i)
        if (kv_tx_same_normal(normals_[i], m) && f(i)) return true;
      return false;
    }
    const std::array<long, 3> c = cell(m);
    for (long dx = -1; dx <= 1; ++dx)
      for (long dy = -1; dy <= 1; ++dy)
        for (long dz = -1; dz <= 1; ++dz) {
          const auto found = cells_.find(key({c[0] + dx, c[1] + dy, c[2] + dz}));
          if (found == cells_.end()) continue;
          for (size_t i : found->second)
            if (kv_tx_same_normal(normals_[i], m) && f(i)) return true;
        }
    for (size_t i : loose_)
      if (kv_tx_same_normal(normals_[i], m) && f(i)) return true;
    return false;
  }
  std::vector<const KtFloat *> normals_;
  std::unordered_map<unsigned long, std::vector<size_t>> cells_;
  std::vector<size_t> loose_;
};

#endif
