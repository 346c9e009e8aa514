/*
** The sphere store: the cache's samples, each a sphere of influence, in an
** adaptive tree of voxels (2, 4 or 8 children by the 1.5 aspect rule, a
** leaf of at most 20 spheres, a sphere kept at the deepest voxel that
** holds it whole), and the question which stored spheres contain a point.
** A look-up walks one root-to-leaf path. Spheres across a voxel's centre
** planes stay at that voxel, so the upper voxels hold thousands. So each
** voxel's held spheres are also in an index: one array while few, from
** kIndexFrom a grid over the voxel's bounds whose cells list the spheres
** their boxes overlap, spheres wider than kSpan cells on an axis in one
** list of their own. Entries carry the sphere's centre and radius (a
** stored sphere never moves: the tree placed it by them) and keep list
** order, so a look-up finds what the list scan found, in its order. The
** grid is remade when the count doubles; when memory runs short the index
** is dropped and the list is scanned, so the index never decides what is
** stored or found. Adding and flattening hold the
** store's lock for writing, look-ups for reading (a spinning lock: see
** KvIcStoreLock); voxels and list nodes
** come from the module's shared free lists, which lock themselves. The
** neighbour list that collects an answer is per thread.
*/
#include <algorithm>
#include <cassert>
#include <cmath>
#include <new>
#include <thread>

#include "ki/geometry.h"
#include "ki/memory.h"
#include "render/irradiance/irradiance_private.h"

namespace {

constexpr KtNat32 kLeafLimit = 20;
constexpr float kAspect = 1.5f;
constexpr KtNat32 kIndexFrom = 48;   // held spheres before a voxel gets an index
constexpr KtNat32 kSpan = 3;         // cells a sphere may cover on an axis before it is wide
constexpr KtNat32 kAxisCells = 256;  // at most, on one axis

void grow(float b[6], float g) noexcept {
  for (int a = 0; a < 3; ++a) b[2 * a] -= g, b[2 * a + 1] += g;
}
float diagonal(const float b[6]) noexcept {
  const float dx = b[1] - b[0], dy = b[3] - b[2], dz = b[5] - b[4];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}
float largest_extent(const float b[6]) noexcept { return std::max({b[1] - b[0], b[3] - b[2], b[5] - b[4]}); }

template <class F>
void for_each(_gref *list, F f) noexcept {
  if (!list) return;
  _gref *p = list->next;
  do {
    _gref *next = p->next;
    f(p->item);
    p = next;
  } while (p != list->next);
}

// A waiter's pause: a few spins on the core, then a turn for others.
void back_off(unsigned &spins) noexcept {
  if (++spins < 64) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
    return;
  }
  std::this_thread::yield();
}

}  // namespace

// ---- the held spheres' index ----

struct KvIcHeld {
  float centre[3], radius;  // the sphere's, as stored
  KtNat32 order;            // place in the voxel's list
  KcSphereObject *sphere;
};
struct KvIcCell {
  KvIcHeld *items;
  KtNat32 count, capacity;
};
struct KvIcVoxelIndex {
  float origin[3], inverse[3];  // cell = floor((x - origin) * inverse), clamped
  KtNat32 n[3];
  KvIcCell *cells;  // n[0] x n[1] x n[2], x fastest
  KvIcCell wide;
  KtNat32 next_order;
};

namespace {

bool cell_add(KvIcCell &c, KvIcHeld h) noexcept {
  if (c.count == c.capacity) {
    const KtNat32 grown = c.capacity ? 2 * c.capacity : 4;
    auto *items = static_cast<KvIcHeld *>(KiAllocate(grown * sizeof(KvIcHeld)));
    if (!items) return false;
    std::copy(c.items, c.items + c.count, items);
    KiDeallocate(c.items);
    c.items = items, c.capacity = grown;
  }
  c.items[c.count++] = h;
  return true;
}

void index_free(KvIcVoxelIndex *x) noexcept {
  if (!x) return;
  if (x->cells)
    for (size_t i = 0, n = size_t(x->n[0]) * x->n[1] * x->n[2]; i < n; ++i) KiDeallocate(x->cells[i].items);
  KiDeallocate(x->cells);
  KiDeallocate(x->wide.items);
  KiDeallocate(x);
}

KtNat32 axis_cell(const KvIcVoxelIndex *x, int a, float v) noexcept {
  const float f = (v - x->origin[a]) * x->inverse[a];
  if (!(f > 0)) return 0;  // below, or NaN
  return f >= float(x->n[a] - 1) ? x->n[a] - 1 : KtNat32(f);
}

bool index_add(KvIcVoxelIndex *x, KcSphereObject *s) noexcept {
  const KvIcHeld h{{s->position[0], s->position[1], s->position[2]}, s->radius, x->next_order++, s};
  KtNat32 lo[3], hi[3];
  for (int a = 0; a < 3; ++a) {
    lo[a] = axis_cell(x, a, s->position[a] - s->radius);
    hi[a] = axis_cell(x, a, s->position[a] + s->radius);
    if (hi[a] - lo[a] >= kSpan || !(s->radius >= 0)) return cell_add(x->wide, h);
  }
  for (KtNat32 k = lo[2]; k <= hi[2]; ++k)
    for (KtNat32 j = lo[1]; j <= hi[1]; ++j)
      for (KtNat32 i = lo[0]; i <= hi[0]; ++i)
        if (!cell_add(x->cells[(size_t(k) * x->n[1] + j) * x->n[0] + i], h)) return false;
  return true;
}

// One cell below kIndexFrom spheres, else a grid over b whose cells are
// about the held spheres' mean diameter, at most about four cells a
// sphere; null without memory.
KvIcVoxelIndex *index_build(const float b[6], _gref *list, KtNat32 count) noexcept {
  const bool grid = count >= kIndexFrom;
  double diameter = 0;
  if (grid)
    for_each(list, [&](void *item) {
      const float r = static_cast<KcSphereObject *>(item)->radius;
      if (r > 0 && std::isfinite(r)) diameter += 2.0 * r;
    });
  diameter /= count;
  const double e[3] = {b[1] - b[0], b[3] - b[2], b[5] - b[4]};
  const double e_max = std::max({e[0], e[1], e[2]});
  double cell = std::max(diameter, e_max / kAxisCells);
  if (!(cell > 0)) cell = 1;
  const double limit = 4.0 * count + 64;
  auto cells_of = [&](double c, KtNat32 n[3]) {
    for (int a = 0; a < 3; ++a) n[a] = KtNat32(std::clamp(std::ceil(e[a] / c), 1.0, double(kAxisCells)));
    return double(n[0]) * n[1] * n[2];
  };
  KtNat32 n[3] = {1, 1, 1};
  if (grid)
    if (const double total = cells_of(cell, n); total > limit) cells_of(cell * std::cbrt(total / limit) * 1.001, n);
  auto *x = static_cast<KvIcVoxelIndex *>(KiAllocate(sizeof(KvIcVoxelIndex)));
  if (!x) return nullptr;
  *x = KvIcVoxelIndex{};
  const size_t cells = size_t(n[0]) * n[1] * n[2];
  x->cells = static_cast<KvIcCell *>(KiAllocate(cells * sizeof(KvIcCell)));
  if (!x->cells) return index_free(x), nullptr;
  std::fill(x->cells, x->cells + cells, KvIcCell{});
  for (int a = 0; a < 3; ++a) {
    x->n[a] = n[a];
    x->origin[a] = b[2 * a];
    x->inverse[a] = e[a] > 0 && n[a] > 1 ? float(n[a] / e[a]) : 0.0f;
  }
  bool ok = true;
  for_each(list, [&](void *item) { ok = ok && index_add(x, static_cast<KcSphereObject *>(item)); });
  if (!ok) return index_free(x), nullptr;
  return x;
}

}  // namespace

// ---- the store's lock ----

void KvIcStoreLock::LockShared() noexcept {
  for (unsigned spins = 0;;) {
    uint32_t w = word_.load(std::memory_order_relaxed);
    if (!(w & (kWriter | kWaiting)) && word_.compare_exchange_weak(w, w + 1, std::memory_order_acquire)) return;
    back_off(spins);
  }
}

// Taken from free (or only a waiter's mark, which the taker clears: the
// other waiters set it again as they spin); else marks itself waiting.
void KvIcStoreLock::Lock() noexcept {
  for (unsigned spins = 0;;) {
    uint32_t w = word_.load(std::memory_order_relaxed);
    if ((w & ~kWaiting) == 0) {
      if (word_.compare_exchange_weak(w, kWriter, std::memory_order_acquire)) return;
      continue;
    }
    if (!(w & kWaiting)) word_.fetch_or(kWaiting, std::memory_order_relaxed);
    back_off(spins);
  }
}

// ---- neighbours ----

KtStatus KcNeighbours::Initialise(unsigned n) noexcept {
  items = static_cast<KcIrradianceSample **>(KiAllocate(static_cast<KtNat32>(n * sizeof *items)));
  capacity = items ? n : 0;
  last = -1;
  return items ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
}

// A failed growth frees the old block and leaves the list empty, so
// nothing leaks and nothing points at freed memory.
KtStatus KcNeighbours::DynamicArrayRealloc(unsigned extra) noexcept {
  auto *grown = static_cast<KcIrradianceSample **>(
      KiAllocate(static_cast<KtNat32>((capacity + extra) * sizeof *items)));
  if (!grown) {
    Release();
    return KI_STATUS_FAIL | KI_SEVERITY_WARNING;
  }
  std::copy(items, items + capacity, grown);
  KiDeallocate(items);
  items = grown;
  capacity += extra;
  return KI_STATUS_OK;
}

KtStatus KcNeighbours::AddSample(KcIrradianceSample *sample) noexcept {
  if (!items) {
    if (KtStatus status = Initialise(32)) return status;
    items[last = 0] = sample;
    return KI_STATUS_OK;
  }
  if (KtNat32(++last) >= capacity)
    if (KtStatus status = DynamicArrayRealloc(8)) return status;
  items[last] = sample;
  return KI_STATUS_OK;
}

KcIrradianceSample *KcNeighbours::NextSample() noexcept {
  if (!items || cursor >= last) return nullptr;
  return items[++cursor];
}

void KcNeighbours::Release() noexcept {
  KiDeallocate(items);
  items = nullptr;
  capacity = 0;
  last = cursor = -1;
}

// ---- voxels ----

void KcSphereVoxel::Construct(const float b[6]) noexcept {
  std::fill(children, children + 8, nullptr);
  split = 0;
  axes[0] = axes[1] = axes[2] = 0;
  axis_count = 0;
  std::copy(b, b + 6, bounds);
  for (int a = 0; a < 3; ++a) centre[a] = (bounds[2 * a] + bounds[2 * a + 1]) * 0.5f;
  spheres = nullptr;
  count = 0;
  index = nullptr;
  index_at = 1;
}

void KcSphereVoxel::DropIndex() noexcept {
  index_free(index);
  index = nullptr;
}

// Appends to the list, then keeps the index: one array from the first
// sphere, a grid from kIndexFrom and anew at every doubling after. A
// refused block drops the index (the list still answers), to be made
// again at the next sphere, and answers false.
bool KcSphereVoxel::Hold(_gref *node) noexcept {
  spheres = KiGenericReferenceAppend(spheres, node);
  ++count;
  if (count >= index_at) {
    DropIndex();
    index = index_build(bounds, spheres, count);
    index_at = !index ? count + 1 : count < kIndexFrom ? kIndexFrom : 2 * count;
    return index != nullptr;
  }
  if (index && !index_add(index, static_cast<KcSphereObject *>(node->item))) {
    DropIndex();
    index_at = count + 1;
    return false;
  }
  return true;
}

// Placing put node on the path of its centre; it leaves the list there and
// that voxel's index, made again at its next sphere. False when not found.
bool KcSphereVoxel::Unhold(const float p[3], _gref *node) noexcept {
  for (KcSphereVoxel *v = this; v;) {
    if (_gref *last = v->spheres) {
      _gref *before = last;
      while (before->next != node && before->next != last) before = before->next;
      if (before->next == node) {
        if (node == node->next) v->spheres = nullptr;
        else before->next = node->next, v->spheres = node == last ? before : last;
        node->next = node;
        --v->count;
        v->DropIndex();
        v->index_at = v->count + 1;
        return true;
      }
    }
    unsigned index = 0;
    if (v->ClassifyPoint(p, index) != KI_STATUS_OK) return false;
    v = v->children[index];
  }
  return false;
}

void KcSphereVoxel::DestroyContentsFunc(void *item) {
  if (item) static_cast<KcSphereObject *>(item)->Destroy();
}

void KcSphereVoxel::Destroy(kv_ic_type_vars *vars) noexcept {
  for (KtNat32 c = 0; c < (1u << axis_count) && split; ++c)
    if (children[c]) {
      children[c]->Destroy(vars);
      KiFreeListDeallocate(vars->voxels, children[c]);
      children[c] = nullptr;
    }
  axis_count = 0;
  DropIndex();
  KiGenericReferenceGeneratorDeallocate(spheres, DestroyContentsFunc, vars->references);
  spheres = nullptr;
  count = 0;
}

// Splits the long axes of an elongated box, all three of a near-cubic one;
// a box already as small as the depth limit allows stays a leaf.
KtStatus KcSphereVoxel::CreateChildVoxels(float min_extent) noexcept {
  if (split) return KI_STATUS_BAD_ARGUMENT;
  const float e[3] = {bounds[1] - bounds[0], bounds[3] - bounds[2], bounds[5] - bounds[4]};
  const float e_min = std::min({e[0], e[1], e[2]}), e_max = std::max({e[0], e[1], e[2]});
  if (!(e_max > min_extent)) return KI_STATUS_INVALID;
  KtNat32 n = 0;
  if (e_max / e_min < kAspect) {
    axes[0] = 0, axes[1] = 1, axes[2] = 2, n = 3;
  } else {
    const float r[3] = {e[0] / e_min, e[1] / e_min, e[2] / e_min};
    const int long_axes = (r[0] >= kAspect) + (r[1] >= kAspect) + (r[2] >= kAspect);
    if (long_axes == 3) {
      axes[0] = 0, axes[1] = 1, axes[2] = 2, n = 3;
    } else if (long_axes == 2) {
      KtNat32 smallest = r[1] < r[0] ? 1 : 0;
      if (r[2] < r[smallest]) smallest = 2;
      for (KtNat32 a = 0; a < 3; ++a)
        if (a != smallest) axes[n++] = a;
    } else if (long_axes == 1) {
      axes[0] = r[2] > std::max(r[0], r[1]) ? 2 : r[1] > r[0] ? 1 : 0;
      n = 1;
    } else {
      return KI_STATUS_INVALID;
    }
  }
  split = 1;
  axis_count = n;
  std::fill(children, children + 8, nullptr);
  return KI_STATUS_OK;
}

KtStatus KcSphereVoxel::ClassifyPoint(const float p[3], unsigned &index) const noexcept {
  if (!split) return KI_STATUS_BAD_ARGUMENT;
  index = 0;
  for (KtNat32 k = 0; k < axis_count; ++k)
    if (p[axes[k]] > centre[axes[k]]) index |= 1u << k;
  return KI_STATUS_OK;
}

void KcSphereVoxel::CalculateChildBounds(unsigned index, float out[6]) const noexcept {
  std::copy(bounds, bounds + 6, out);
  for (KtNat32 k = 0; k < axis_count; ++k) {
    const KtNat32 a = axes[k];
    if (index & (1u << k)) out[2 * a] = centre[a];
    else out[2 * a + 1] = centre[a];
  }
}

bool KcSphereVoxel::SphereFitsVoxel(unsigned index, const KcSphereObject *s) const noexcept {
  float b[6];
  CalculateChildBounds(index, b);
  for (int a = 0; a < 3; ++a)
    if (!(b[2 * a] <= s->position[a] - s->radius && b[2 * a + 1] >= s->position[a] + s->radius)) return false;
  return true;
}

// Places a sphere's list node: into the child that holds it whole (made
// when first needed; without a voxel the sphere stays here, where any
// number may stay), else here. A leaf past 20 divides and places its nodes
// again. Nodes are moved, never made, so no sphere is ever dropped from
// the tree; false when an index on the way was refused memory.
bool KcSphereVoxel::Place(kv_ic_type_vars *vars, _gref *node, float min_extent) noexcept {
  auto *sphere = static_cast<KcSphereObject *>(node->item);
  if (split) {
    unsigned index = 0;
    ClassifyPoint(sphere->position, index);
    if (SphereFitsVoxel(index, sphere)) {
      if (!children[index])
        if (void *block = KiFreeListAllocate(vars->voxels)) {
          float b[6];
          CalculateChildBounds(index, b);
          children[index] = static_cast<KcSphereVoxel *>(block);
          children[index]->Construct(b);
        }
      if (children[index]) return children[index]->Place(vars, node, min_extent);
    }
    return Hold(node);
  }
  bool ok = Hold(node);
  if (count <= kLeafLimit || CreateChildVoxels(min_extent) != KI_STATUS_OK) return ok;  // a leaf at the depth limit keeps its list
  _gref *detached = spheres;
  spheres = nullptr;
  count = 0;
  DropIndex();
  index_at = 1;
  while (detached) {
    _gref *first = nullptr;
    detached = KiGenericReferenceRemove(detached, &first);
    ok &= Place(vars, first, min_extent);
  }
  return ok;
}

KtStatus KcSphereVoxel::AddSphere(kv_ic_type_vars *vars, KcSphereObject *sphere, float min_extent) noexcept {
  _gref *node = KiGenericReferenceGeneratorAllocate(sphere, vars->references);
  if (!node) return KI_STATUS_NO_MEMORY;
  if (Place(vars, node, min_extent)) return KI_STATUS_OK;
  // Out of memory for an index: the insert is undone (every voxel still
  // answers through its list), and the caller destroys the sphere.
  const bool taken = Unhold(sphere->position, node);
  assert(taken);
  if (taken) KiGenericReferenceGeneratorDeallocate(node, nullptr, vars->references);
  return KI_STATUS_NO_MEMORY;
}

KtStatus KcSphereVoxel::LookUp(const float p[3], KvIcAcceptFunc accept, void *query, float s,
                               KcNeighbours *out) const noexcept {
  const KcSphereVoxel *v = this;
  while (v) {
    KtStatus status = KI_STATUS_OK;
    auto take = [&](KcSphereObject *sphere) {
      if (!status && (!accept || accept(p, query, sphere)))
        status |= out->AddSample(static_cast<KcIrradianceSample *>(sphere));
    };
    if (const KvIcVoxelIndex *x = v->index) {
      // p's cell and the wide spheres, merged back into list order; the
      // test is Contains' own on the entry's copy of centre and radius.
      const KvIcCell &c = x->cells[(size_t(axis_cell(x, 2, p[2])) * x->n[1] + axis_cell(x, 1, p[1])) * x->n[0] +
                                   axis_cell(x, 0, p[0])];
      const KvIcHeld *a = c.items, *a_end = a + c.count, *w = x->wide.items, *w_end = w + x->wide.count;
      while (a != a_end || w != w_end) {
        const KvIcHeld *h = w == w_end || (a != a_end && a->order < w->order) ? a++ : w++;
        const float dx = p[0] - h->centre[0], dy = p[1] - h->centre[1], dz = p[2] - h->centre[2];
        if (h->radius * h->radius * s >= dx * dx + dy * dy + dz * dz) take(h->sphere);
      }
    } else {
      for_each(v->spheres, [&](void *item) {
        auto *sphere = static_cast<KcSphereObject *>(item);
        if (sphere->Contains(p, s)) take(sphere);
      });
    }
    if (status) return status;
    if (!v->split) return KI_STATUS_OK;
    unsigned index = 0;
    v->ClassifyPoint(p, index);
    v = v->children[index];
  }
  return KI_STATUS_OK;
}

void KcSphereVoxel::Flatten(kv_ic_type_vars *vars, _gref **out) noexcept {
  *out = KiGenericReferenceAppend(*out, spheres);
  spheres = nullptr;
  count = 0;
  DropIndex();
  index_at = 1;
  for (KtNat32 c = 0; split && c < (1u << axis_count); ++c)
    if (children[c]) children[c]->Flatten(vars, out);
}

// ---- the store ----

KcSphereStore::KcSphereStore(float margin) noexcept {
  KiBoundsGet(bounds);
  grow(bounds, std::max(0.25f * diagonal(bounds), margin));
}

KcSphereStore::~KcSphereStore() {
  if (kv_ic_type_vars *vars = kv_ic_vars(); vars && root) {
    root->Destroy(vars);
    KiFreeListDeallocate(vars->voxels, root);
  }
  root = nullptr;
}

KtStatus KcSphereStore::AddSphere(kv_ic_type_vars *vars, KcSphereObject *sphere) noexcept {
  const auto t0 = std::chrono::steady_clock::now();
  lock.Lock();
  if (write_waited)
    write_waited->fetch_add(uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                         std::chrono::steady_clock::now() - t0).count()),
                            std::memory_order_relaxed);
  KtStatus result = KI_STATUS_OK;
  if (sphere && vars) {
    KtStatus status = KI_STATUS_OK;
    if (!root) {
      status |= KiBoundsGet(bounds);
      grow(bounds, 0.25f * diagonal(bounds));
      if (void *block = KiFreeListAllocate(vars->voxels)) {
        root = static_cast<KcSphereVoxel *>(block);
        root->Construct(bounds);
        min_extent = largest_extent(bounds) / KV_IC_VOXEL_DEPTH_LIMIT;
      }
    }
    // The store owns what it is given: a sphere it cannot hold is destroyed.
    const KtStatus added = root ? root->AddSphere(vars, sphere, min_extent) : KI_STATUS_NO_MEMORY;
    if (added) sphere->Destroy();
    status |= added;
    if (status == KI_STATUS_OK) ++count;
    result |= status;
  }
  lock.Unlock();
  return result;
}

KtStatus KcSphereStore::LookUp(kv_ic_type_vars *, const float p[3], KvIcAcceptFunc accept, void *query, float s,
                               KcNeighbours *out, int locked) noexcept {
  if (!out || !p) return KI_STATUS_BAD_ARGUMENT;
  if (locked) lock.LockShared();
  const KtStatus status = root ? root->LookUp(p, accept, query, s, out) : KI_STATUS_OK;
  if (locked) lock.UnlockShared();
  return status;
}

KtStatus KcSphereStore::Flatten(kv_ic_type_vars *vars, _gref **out) noexcept {
  if (!out || !vars) return KI_STATUS_BAD_ARGUMENT;
  lock.Lock();
  *out = nullptr;
  if (root) {
    root->Flatten(vars, out);
    root->Destroy(vars);
    KiFreeListDeallocate(vars->voxels, root);
    root = nullptr;
  }
  count = 0;
  lock.Unlock();
  return KI_STATUS_OK;
}
