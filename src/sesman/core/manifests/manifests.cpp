/*
** File manifests: blocks of 256 entries (entity, argument, name, path,
** user data), the newest block in front, filled through the sub-module's
** capture slot; inventories walk the entities below the root and list the
** files their string arguments name, with file opening switched off so
** that re-applying an argument loads nothing.
**
** Safe form: file opening is switched off for the calling thread only. The
** open call-back installed meanwhile passes every other thread's opens to
** the call-back it replaced, so a render or load elsewhere is not starved
** of its files. The path of an entry is the one the caller gave
** (KiManifestAdd) or, for an argument, the file name the argument holds;
** KiFindFile answers the path the file-context search found.
**
** Sound behaviour: KiManifestFind answers the entry's full index (the
** index modulo 256 named another entry once a manifest held more than one
** block).
**
** One thread at a time (the capture slot is the sub-module's), no render
** running; the opening switch alone is safe beside other threads.
*/
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "ki/control.h"
#include "ki/entity_search.h"
#include "ki/file.h"
#include "ki/memory.h"
#include "ki/sesman_files.h"
#include "ki/sesman_manifests.h"
#include "ki/sesman_ids.h"
#include "ki/status.h"
#include "sesman/core/manifests/manifests.h"
#include "sesman/core/public_api.h"
#include "sesman/core/sesman_private.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kTextUnits = 512;     // wide characters an entry keeps
constexpr KtNat16 kByName = 0xFFFF;     // argument of an entry added by name
constexpr KtNat32 kActionArgument = 10, kActionSetArgument = 0x800B;
constexpr KtNat32 kKindValue = KI_SHADER_ARG_QUERY_VALUE;       // the argument's value
constexpr KtNat32 kKindIndices = KI_SHADER_INDEX_QUERY_ARGUMENTS_TOO;  // its argument indices
constexpr KtNat32 kKindDataType = 0x9B0000u;                    // an argument's data type
constexpr KtNat32 kFindOpen = KV_SN_OPEN_READ | KV_SN_OPEN_CONTEXT(0);
const KtWChar kUnknown[] = L"<unknown>";

struct Entry {
  KtEntity entity;
  KtNat16 argument;
  KtWChar name[kTextUnits];
  KtWChar path[kTextUnits];
  void *user_data;
};

struct Block {
  Entry entries[KI_MANIFEST_BLOCK_ENTRIES];
  KtNat32 used;
  Block *older;
};

// The sub-module's state: the capture slot and the opening switch.
struct ManifestState {
  Entry slot;
  std::atomic<KtFileOpenFunc> saved_open;
  KtNat32 switches;  // nesting of the switch on the thread that set it
};

thread_local KtNat32 t_opening_off = 0;

ManifestState *state() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  return v ? static_cast<ManifestState *>(v->manif) : nullptr;
}

bool wide() noexcept { return KvGStringGetType(nullptr) == KI_GSTRING_WIDE; }

const KtWChar *as_wide(KtConstGString s) noexcept { return reinterpret_cast<const KtWChar *>(s); }

// A text an entry may take: present, 1 to 500 characters, not "<unknown>".
bool usable(const KtWChar *s) noexcept {
  if (!s) return false;
  const size_t n = std::wcslen(s);
  return n > 0 && n <= KI_MANIFEST_TEXT_MAX && std::wcscmp(s, kUnknown) != 0;
}

void put_text(KtWChar *to, const KtWChar *s) noexcept {
  const KtWChar *from = usable(s) ? s : kUnknown;
  std::wcsncpy(to, from, kTextUnits - 1);
  to[kTextUnits - 1] = L'\0';
}

}  // namespace

struct _KtManifest {
  KtEntity root;
  Block *blocks;  // newest first
  KtNat32 count;
};

namespace {

Entry *entry_at(KtManifest m, KtNat32 index) noexcept {
  if (!m || index >= m->count) return nullptr;
  // Every block but the newest is full: count back from the newest.
  const KtNat32 blocks = (m->count + KI_MANIFEST_BLOCK_ENTRIES - 1) / KI_MANIFEST_BLOCK_ENTRIES;
  Block *b = m->blocks;
  for (KtNat32 k = blocks - 1; k > index / KI_MANIFEST_BLOCK_ENTRIES; --k) b = b->older;
  return &b->entries[index % KI_MANIFEST_BLOCK_ENTRIES];
}

int64_t find(KtManifest m, const KtWChar *name) noexcept {
  KtNat32 first = m->count;
  for (Block *b = m->blocks; b; b = b->older) {
    first -= b->used;
    for (KtNat32 k = b->used; k-- > 0;)
      if (std::wcscmp(b->entries[k].name, name) == 0) return int64_t(first) + k;
  }
  return -1;
}

// Adds the capture slot's entry; a refusal is silent (status 0).
KtStatus add_from_slot(KtManifest m, const Entry &slot) noexcept {
  if (!usable(slot.name) || !usable(slot.path) || find(m, slot.name) >= 0) return KI_STATUS_OK;
  if (!m->blocks || m->blocks->used == KI_MANIFEST_BLOCK_ENTRIES) {
    auto *b = static_cast<Block *>(KiAllocate(sizeof(Block)));
    if (!b) return KI_STATUS_NO_MEMORY;
    std::memset(b, 0, sizeof(Block));
    b->older = m->blocks;
    m->blocks = b;
  }
  Entry &e = m->blocks->entries[m->blocks->used++];
  e.entity = slot.entity;
  e.argument = slot.argument;
  std::wmemcpy(e.name, slot.name, kTextUnits);
  std::wmemcpy(e.path, slot.path, kTextUnits);
  ++m->count;
  return KI_STATUS_OK;
}

FILE *open_nothing(const char *path, KtNat32 flags, KtNat32 context) noexcept {
  if (t_opening_off) return nullptr;
  ManifestState *s = state();
  KtFileOpenFunc saved = s ? s->saved_open.load() : nullptr;
  return saved ? saved(path, flags, context) : nullptr;
}

}  // namespace

bool kv_sn_manif_is_open_switch(const void *function) noexcept {
  return function == reinterpret_cast<const void *>(&open_nothing);
}

bool kv_sn_manif_opening_is_off() noexcept { return t_opening_off > 0; }

namespace {

// Switches file opening off for this thread while it lives.
class OpeningOff {
 public:
  OpeningOff() noexcept : state_(state()) {
    if (!state_) return;
    if (state_->switches++ == 0) {
      state_->saved_open = reinterpret_cast<KtFileOpenFunc>(KiCallBackGet(KI_CALL_BACK_SYSTEM_FILE_OPEN));
      KiCallBackSet(KI_CALL_BACK_SYSTEM_FILE_OPEN, reinterpret_cast<void *>(&open_nothing));
    }
    ++t_opening_off;
  }
  ~OpeningOff() {
    if (!state_) return;
    --t_opening_off;
    if (--state_->switches == 0)
      KiCallBackSet(KI_CALL_BACK_SYSTEM_FILE_OPEN, reinterpret_cast<void *>(state_->saved_open.load()));
  }
  OpeningOff(const OpeningOff &) = delete;
  OpeningOff &operator=(const OpeningOff &) = delete;

 private:
  ManifestState *state_;
};

// Re-applies one string argument: with a filter, sets it again when it
// holds exactly the filter; otherwise fills the slot from it, sets it
// again and, when asked, adds the slot.
KtStatus reapply(KtManifest m, KtEntity entity, KtNat32 index, bool add, const KtWChar *filter) noexcept {
  ManifestState *s = state();
  KtData value{};
  if (KI_FAILED(KiEntityAction(entity, kActionArgument, index, kKindValue, &value)) ||
      value.type != KI_TYPE_STRING || !value.value.str)
    return KI_STATUS_OK;
  const KtWChar *text = as_wide(value.value.str);
  if (filter) {
    if (std::wcscmp(text, filter) != 0) return KI_STATUS_OK;
    KtData again = kv_cell_string(reinterpret_cast<const char *>(filter));
    return KiEntityAction(entity, kActionSetArgument, index, kKindValue, &again);
  }
  Entry &slot = s->slot;
  slot.entity = entity;
  slot.argument = KtNat16(index);
  put_text(slot.name, text);
  put_text(slot.path, text);
  KtData again = value;
  KtStatus status = KiEntityAction(entity, kActionSetArgument, index, kKindValue, &again);
  if (add && m) status |= add_from_slot(m, slot);
  return status;
}

KtStatus inventory(KtManifest m, const KtWChar *filter) noexcept {
  OpeningOff off;
  KtEntityRef list = nullptr;
  kv_sn_entity_find(m->root, nullptr, nullptr, nullptr, 0, 0, 0, &list);
  KtStatus status = KI_STATUS_OK;
  for (KtEntityRef r = list; r; r = r->next) {
    KtData indices{};
    if (KI_FAILED(KiEntityAction(r->entity, kActionArgument, 0u, kKindIndices, &indices)) ||
        indices.type != KI_TYPE_NAT16_ARRAY || !indices.value.array.data)
      continue;
    const auto *ids = static_cast<const KtNat16 *>(indices.value.array.data);
    for (KtNat32 k = 0; k < indices.value.array.count; ++k) {
      KtData type{};
      if (KI_FAILED(KiEntityAction(r->entity, kActionArgument, KtNat32(ids[k]), kKindDataType, &type)) ||
          type.value.n32 != KI_TYPE_STRING)
        continue;
      status |= reapply(m, r->entity, ids[k], true, filter);
    }
  }
  kv_sn_entity_ref_destroy(list);
  return status;
}

template <class Body>
KtStatus guarded(Body &&body) noexcept {
  if (!wide() || !state()) return KI_STATUS_BAD_ARGUMENT;
  return kv_sn_api_call<KtStatus>(KI_STATUS_BAD_ARGUMENT, body);
}

}  // namespace

KtStatus kv_sn_manif_initialise() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  if (!v || v->manif) return KI_STATUS_BAD_ARGUMENT;
  auto *s = static_cast<ManifestState *>(KiAllocate(sizeof(ManifestState)));
  if (!s) return KI_STATUS_NO_MEMORY;
  std::memset(static_cast<void *>(s), 0, sizeof(ManifestState));
  new (&s->saved_open) std::atomic<KtFileOpenFunc>(nullptr);
  v->manif = s;
  return KI_STATUS_OK;
}

KtStatus kv_sn_manif_purge() noexcept { return KI_STATUS_OK; }

KtStatus kv_sn_manif_terminate() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  if (v) KiDeallocate(v->manif);
  if (v) v->manif = nullptr;
  return KI_STATUS_OK;
}

KtStatus KiManifestCreate(KtEntity root, KtNat32 take_inventory, KtManifest *out) noexcept {
  return guarded([&]() -> KtStatus {
    if (!root || !out) return KI_STATUS_BAD_ARGUMENT;
    auto *m = static_cast<KtManifest>(KiAllocate(sizeof(_KtManifest)));
    if (!m) return KI_STATUS_NO_MEMORY;
    *m = {root, nullptr, 0};
    *out = m;
    return take_inventory ? inventory(m, nullptr) : KI_STATUS_OK;
  });
}

KtStatus KiManifestUpdate(KtManifest m) noexcept {
  return guarded([&]() -> KtStatus { return m ? inventory(m, nullptr) : KI_STATUS_BAD_ARGUMENT; });
}

KtStatus KiManifestAdd(KtManifest m, KtConstGString name, KtConstGString path, KtNat32 update) noexcept {
  return guarded([&]() -> KtStatus {
    if (!m || (!name && !path)) return KI_STATUS_BAD_ARGUMENT;
    Entry &slot = state()->slot;
    slot.entity = nullptr;
    slot.argument = kByName;
    put_text(slot.name, as_wide(name));
    put_text(slot.path, as_wide(path));
    KtStatus status = add_from_slot(m, slot);
    if (update && usable(as_wide(path))) status |= inventory(m, as_wide(path));
    return status;
  });
}

KtStatus KiManifestGetSize(KtManifest m, KtNat32 *size) noexcept {
  if (!wide() || !m || !size) return KI_STATUS_BAD_ARGUMENT;
  *size = m->count;
  return KI_STATUS_OK;
}

KtStatus KiManifestGetData(KtManifest m, KtNat32 index, KtNat32 kind, void **out) noexcept {
  if (!wide()) return KI_STATUS_BAD_ARGUMENT;
  Entry *e = entry_at(m, index);
  if (!e || !out) return KI_STATUS_OK;
  if (kind == KI_MANIFEST_DATA_NAME) *out = e->name;
  else if (kind == KI_MANIFEST_DATA_PATH) *out = e->path;
  else if (kind == KI_MANIFEST_DATA_USER) *out = e->user_data;
  return KI_STATUS_OK;
}

KtStatus KiManifestSetData(KtManifest m, KtNat32 index, KtNat32 kind, void *data) noexcept {
  if (!wide()) return KI_STATUS_BAD_ARGUMENT;
  Entry *e = entry_at(m, index);
  if (e && kind == KI_MANIFEST_DATA_USER) e->user_data = data;
  return KI_STATUS_OK;
}

KtStatus KiManifestFind(KtManifest m, KtConstGString name, KtNat32 *out) noexcept {
  if (!wide() || !m || !name || !out) return KI_STATUS_BAD_ARGUMENT;
  const int64_t k = find(m, as_wide(name));
  if (k < 0) return KI_STATUS_BAD_ARGUMENT;
  *out = KtNat32(k);
  return KI_STATUS_OK;
}

KtStatus KiManifestDebug(KtManifest m) noexcept {
  if (!wide() || !m) return KI_STATUS_BAD_ARGUMENT;
  std::printf("Manifest begin...\n");
  for (KtNat32 k = 0; k < m->count; ++k) std::printf("Manifest entry: %ls\n", entry_at(m, k)->name);
  std::printf("Manifest end!\n");
  std::fflush(stdout);
  return KI_STATUS_OK;
}

KtStatus KiManifestDestroy(KtManifest m) noexcept {
  if (!wide()) return KI_STATUS_BAD_ARGUMENT;
  if (!m) return KI_STATUS_OK;
  for (Block *b = m->blocks; b;) {
    Block *older = b->older;
    KiDeallocate(b);
    b = older;
  }
  KiDeallocate(m);
  return KI_STATUS_OK;
}

KtStatus KiEntityFindFile(KtEntity entity, KtNat32 index, KtGString *out) noexcept {
  return guarded([&]() -> KtStatus {
    if (!entity || !out || index == 0) return KI_STATUS_BAD_ARGUMENT;
    Entry &slot = state()->slot;
    put_text(slot.path, nullptr);
    {
      OpeningOff off;
      reapply(nullptr, entity, index, false, nullptr);
    }
    *out = reinterpret_cast<KtGString>(slot.path);
    return KI_STATUS_OK;
  });
}

KtStatus KiFindFile(KtConstGString name, KtGString *out) noexcept {
  return guarded([&]() -> KtStatus {
    if (!name || !out) return KI_STATUS_BAD_ARGUMENT;
    Entry &slot = state()->slot;
    slot.entity = nullptr;
    slot.argument = kByName;
    put_text(slot.name, as_wide(name));
    put_text(slot.path, nullptr);
    *out = reinterpret_cast<KtGString>(slot.path);
    const KtGString bytes = KvGStringConvert(name, KI_GSTRING_WIDE, KI_GSTRING_MULTIBYTE);
    if (!bytes || !usable(as_wide(name))) return KI_STATUS_BAD_ARGUMENT;
    FILE *file = nullptr;
    const char *found = nullptr;
    const KtStatus status = kv_sn_file_open(bytes, kFindOpen, nullptr, &file, &found);
    if (file) kv_sn_file_close(found, file);
    if (!KI_FAILED(status) && found)
      if (const KtGString path = KvGStringConvert(found, KI_GSTRING_MULTIBYTE, KI_GSTRING_WIDE))
        put_text(slot.path, as_wide(path));
    return status;
  });
}
