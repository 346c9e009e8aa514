/*
** The sphere store: the cache's samples, each a sphere of influence, in an
** adaptive tree of voxels (2, 4 or 8 children by the 1.5 aspect rule, a
** leaf of at most 20 spheres, a sphere kept at the deepest voxel that
** holds it whole), and the question which stored spheres contain a point.
** A look-up walks one root-to-leaf path. Adding and flattening hold the
** store's lock for writing, look-ups for reading; voxels and list nodes
** come from the module's shared free lists, which lock themselves. The
** neighbour list that collects an answer is per thread.
*/
#include <algorithm>
#include <cmath>
#include <new>

#include "ki/geometry.h"
#include "ki/memory.h"
#include "render/irradiance/irradiance_private.h"

namespace {

constexpr KtNat32 kLeafLimit = 20;
constexpr float kAspect = 1.5f;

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

KtStatus take_lock(KtReadWriteLock lock, int write) noexcept {
  return lock ? KiThreadLockReadWrite(lock, write, nullptr) : KI_STATUS_OK;
}
KtStatus drop_lock(KtReadWriteLock lock, int write) noexcept {
  return lock ? KiThreadUnlockReadWrite(lock, write, nullptr) : KI_STATUS_OK;
}

}  // namespace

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
// again. Nodes are moved, never made, so placing cannot fail and no
// sphere is ever dropped from the tree.
void KcSphereVoxel::Place(kv_ic_type_vars *vars, _gref *node, float min_extent) noexcept {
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
    spheres = KiGenericReferenceAppend(spheres, node);
    ++count;
    return;
  }
  spheres = KiGenericReferenceAppend(spheres, node);
  if (++count <= kLeafLimit || CreateChildVoxels(min_extent) != KI_STATUS_OK) return;  // a leaf at the depth limit keeps its list
  _gref *detached = spheres;
  spheres = nullptr;
  count = 0;
  while (detached) {
    _gref *first = nullptr;
    detached = KiGenericReferenceRemove(detached, &first);
    Place(vars, first, min_extent);
  }
}

KtStatus KcSphereVoxel::AddSphere(kv_ic_type_vars *vars, KcSphereObject *sphere, float min_extent) noexcept {
  _gref *node = KiGenericReferenceGeneratorAllocate(sphere, vars->references);
  if (!node) return KI_STATUS_NO_MEMORY;
  Place(vars, node, min_extent);
  return KI_STATUS_OK;
}

KtStatus KcSphereVoxel::LookUp(const float p[3], KvIcAcceptFunc accept, void *query, float s,
                               KcNeighbours *out) const noexcept {
  const KcSphereVoxel *v = this;
  while (v) {
    KtStatus status = KI_STATUS_OK;
    for_each(v->spheres, [&](void *item) {
      auto *sphere = static_cast<KcSphereObject *>(item);
      if (status || !sphere->Contains(p, s)) return;
      if (!accept || accept(p, query, sphere)) status |= out->AddSample(static_cast<KcIrradianceSample *>(sphere));
    });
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
  for (KtNat32 c = 0; split && c < (1u << axis_count); ++c)
    if (children[c]) children[c]->Flatten(vars, out);
}

// ---- the store ----

KcSphereStore::KcSphereStore(float margin) noexcept {
  KiBoundsGet(bounds);
  grow(bounds, std::max(0.25f * diagonal(bounds), margin));
  lock = KiThreadLockReadWriteCreate();
}

KcSphereStore::~KcSphereStore() {
  if (kv_ic_type_vars *vars = kv_ic_vars(); vars && root) {
    root->Destroy(vars);
    KiFreeListDeallocate(vars->voxels, root);
  }
  root = nullptr;
  if (lock) KiThreadLockReadWriteDestroy(lock);
}

KtStatus KcSphereStore::AddSphere(kv_ic_type_vars *vars, KcSphereObject *sphere) noexcept {
  KtStatus result = take_lock(lock, 1);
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
  result |= drop_lock(lock, 1);
  return result;
}

KtStatus KcSphereStore::LookUp(kv_ic_type_vars *, const float p[3], KvIcAcceptFunc accept, void *query, float s,
                               KcNeighbours *out, int locked) noexcept {
  if (!out || !p) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = locked ? take_lock(lock, 0) : KI_STATUS_OK;
  if (root) status |= root->LookUp(p, accept, query, s, out);
  if (locked) status |= drop_lock(lock, 0);
  return status;
}

KtStatus KcSphereStore::Flatten(kv_ic_type_vars *vars, _gref **out) noexcept {
  if (!out || !vars) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = take_lock(lock, 1);
  *out = nullptr;
  if (root) {
    root->Flatten(vars, out);
    root->Destroy(vars);
    KiFreeListDeallocate(vars->voxels, root);
    root = nullptr;
  }
  count = 0;
  status |= drop_lock(lock, 1);
  return status;
}
