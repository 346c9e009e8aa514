/*
** The light-group map of a thread's module record: light-group ids to the
** slots under which layers store light, and the object's per-slot masks.
**
** Entries are kept from one access to the next, so a light group keeps its
** slot while the engine's groups come and go; entry 0 is reserved for id 1
** (slot 0). The lookup table indexes ids directly, unless more than 1023
** ids of their range have no group: then it is sorted and searched. An id
** the map does not know lands in slot 0. Slots are entry positions and can
** run ahead of the slots an object's tables were made for until the object
** is resized; every caller goes through kv_ir_di_light_group_slot, which
** refuses such a slot. One thread per record; no lock.
*/
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "ki/memory.h"
#include "ki/shading_light_groups.h"
#include "render/iir/iir_private.h"

namespace {

constexpr KtNat32 kGrowth = 1024;
constexpr std::int64_t kDirectGaps = 1023;
constexpr KtNat32 kReservedId = 1;

bool ir_di_light_group_map_sort_func(const KvIrLightGroupEntry *a, const KvIrLightGroupEntry *b) noexcept {
  return a->id < b->id;
}

int ir_di_light_group_map_search_func(const KvIrLightGroupEntry *e, KtNat32 id) noexcept {
  return e->id < id ? -1 : e->id > id ? 1 : 0;
}

KvIrLightGroupEntry *table_find(const KvIrLightGroupMap &m, KtNat32 id) noexcept {
  if (!m.table) return nullptr;
  if (m.mode == 0) {
    const KtNat32 i = id - m.base;  // unsigned: an id below the base is past the end
    return i < m.table_size ? m.table[i] : nullptr;
  }
  if (m.mode != 1) return nullptr;
  KvIrLightGroupEntry **end = m.table + m.table_size;
  KvIrLightGroupEntry **at = std::lower_bound(m.table, end, id, [](const KvIrLightGroupEntry *e, KtNat32 key) {
    return ir_di_light_group_map_search_func(e, key) < 0;
  });
  return at != end && (*at)->id == id ? *at : nullptr;
}

void set_reserved(KvIrLightGroupMap &m) noexcept { m.entries[0] = KvIrLightGroupEntry{0, kReservedId, 0}; }

KtStatus grow(KvIrLightGroupMap &m) noexcept {
  const KtNat32 capacity = m.capacity + kGrowth;
  auto *entries = static_cast<KvIrLightGroupEntry *>(KiAllocate(capacity * sizeof(KvIrLightGroupEntry)));
  if (!entries) return KI_STATUS_NO_MEMORY;
  if (m.entries) std::memcpy(entries, m.entries, m.count * sizeof *entries);
  KiDeallocate(m.entries);
  // The table points into the old array: it is looked up no more this build.
  m.entries = entries, m.capacity = capacity;
  set_reserved(m);
  return KI_STATUS_OK;
}

}  // namespace

KtStatus kv_ir_di_light_group_init(KtIIRModuleState *v) noexcept {
  if (!v) return KI_STATUS_UNKNOWN_ID;
  KvIrLightGroupMap &m = v->groups;
  KtLightGroupRef list = KiLightGroupListGet();
  if (!list) return KI_STATUS_OK;
  KtNat32 count = 0, smallest = 0xFFFFFFFFu, largest = 0;
  KtLightGroupRef r = list;
  do {
    r = r->next;
    const KtNat32 id = KiLightGroupGetId(r->group);
    smallest = std::min(smallest, id), largest = std::max(largest, id);
    ++count;
  } while (r != list);
  const std::int64_t gaps = std::int64_t{largest} - smallest - count + 1;
  const KtNat32 mode = gaps < 0 || gaps <= kDirectGaps ? 0 : 1;

  if (m.count) {
    for (KtNat32 i = 0; i < m.count; ++i) m.entries[i].in_use = 0;
  } else {
    if (!m.entries || m.capacity == 0)
      if (const KtStatus s = grow(m)) return s;
    m.count = 1;
    set_reserved(m);
  }
  KvIrLightGroupMap old = m;  // its table still names this build's entries until the array grows
  bool old_table = old.table != nullptr;
  KtNat32 matched = 0;
  r = list;
  do {
    r = r->next;
    const KtNat32 id = KiLightGroupGetId(r->group);
    KvIrLightGroupEntry *e = old_table ? table_find(old, id) : nullptr;
    if (!e)
      for (KtNat32 i = 0; i < m.count && !e; ++i)
        if (m.entries[i].id == id) e = &m.entries[i];
    if (e) {
      e->in_use = 1, ++matched;
      continue;
    }
    if (m.count == m.capacity) {
      if (const KtStatus s = grow(m)) return s;
      old_table = false;
    }
    m.entries[m.count] = KvIrLightGroupEntry{m.count, id, 1};
    ++m.count;
  } while (r != list);

  KiDeallocate(m.table);
  m.table = nullptr, m.table_size = 0;
  m.mode = mode;
  const KtNat32 size = mode == 0 ? largest - smallest + 1 : count;
  m.base = mode == 0 ? smallest : 0;
  m.table = static_cast<KvIrLightGroupEntry **>(KiAllocate(std::size_t{size} * sizeof(KvIrLightGroupEntry *)));
  if (!m.table) return KI_STATUS_NO_MEMORY;
  std::memset(m.table, 0, std::size_t{size} * sizeof(KvIrLightGroupEntry *));
  m.table_size = size;
  KtNat32 filled = 0;
  for (KtNat32 i = 0; i < m.count; ++i) {
    KvIrLightGroupEntry &e = m.entries[i];
    if (!e.in_use) continue;
    if (mode == 0) m.table[e.id - m.base] = &e;
    else if (filled < size) m.table[filled++] = &e;
  }
  if (mode == 1) std::sort(m.table, m.table + filled, ir_di_light_group_map_sort_func);
  m.smallest = smallest, m.largest = largest, m.matched = matched, m.stale = m.count - matched;
  return KI_STATUS_OK;
}

KtNat32 kv_ir_di_light_group_map_external(KtIIRModuleState *v, KtNat32 id, KtNat32 *slot) noexcept {
  if (!slot || !v) return 0;
  const KvIrLightGroupMap &m = v->groups;
  if (!m.count || id == kReservedId) return *slot = 0, 1;
  const KvIrLightGroupEntry *e = table_find(m, id);
  if (!e) return 0;
  *slot = e->slot;
  return 1;
}

KtStatus kv_ir_di_light_group_map_destroy(KtIIRModuleState *v) noexcept {
  if (!v) return KI_STATUS_OK;
  KiDeallocate(v->groups.table);
  KiDeallocate(v->groups.entries);
  v->groups = KvIrLightGroupMap{};
  return KI_STATUS_OK;
}

bool kv_ir_di_light_group_slot(KtIIRModuleState *v, const KtIIRObject *o, KtNat32 id, KtNat32 *slot) noexcept {
  if (!slot || !o) return false;
  KtNat32 s = 0;
  if (!kv_ir_di_light_group_map_external(v, id, &s)) s = 0;
  if (s >= o->allocated_slots) return false;
  *slot = s;
  return true;
}

KtStatus kv_ir_di_slots_resize(KtIIRObject *o, KtNat32 slots) noexcept {
  if (!o) return KI_STATUS_UNKNOWN_ID;
  kv_ir_obj_deallocate(o, o->slot_masks, std::size_t{o->allocated_slots} * 2 * sizeof(KtNat32));
  o->slot_masks = nullptr, o->allocated_slots = 0;
  if (!slots) return KI_STATUS_OK;
  const std::size_t bytes = std::size_t{slots} * 2 * sizeof(KtNat32);
  o->slot_masks = static_cast<KtNat32 *>(kv_ir_obj_allocate(o, bytes));
  if (!o->slot_masks) return KI_STATUS_NO_MEMORY;
  std::memset(o->slot_masks, 0, bytes);
  o->allocated_slots = slots;
  return KI_STATUS_OK;
}
