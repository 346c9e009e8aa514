/*
** The stub registry: (name, stub) pairs in registration order, 3000 at
** start and grown or shrunk by 1000; the first entry of a name wins. Names
** are the registering caller's strings, not copied. Written while the
** engine starts (one thread), read afterwards by every thread; not locked.
** The loader resolves a program's imports here once.
*/
#include <cstdio>
#include <cstring>

#include "ki/diagnostics.h"
#include "ki/ids.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "vm/machine/vm_machine.h"

struct KvVmStubEntry {
  const char *name;
  KvVmStub stub;
};

struct KvVmStubTable {
  KvVmStubEntry *entries;
  KtInt32 capacity;
  KtInt32 count;
  KtInt32 *index;        // entry numbers, -1 empty; null: search the entries
  KtNat32 index_size;    // a power of two
};

namespace {

constexpr KtInt32 kInitial = 3000;
constexpr KtInt32 kStep = 1000;

KvVmStubTable *table() noexcept {
  local_vm_vars *vm = kv_vm_context();
  return vm ? vm->stubs : nullptr;
}

bool named(const KvVmStubEntry &e, const char *name, size_t length) noexcept {
  return std::strncmp(e.name, name, length) == 0 && e.name[length] == '\0';
}

KtNat32 hash_of(const char *name, size_t length) noexcept {  // FNV-1a
  KtNat32 h = 2166136261u;
  for (size_t i = 0; i < length; ++i) h = (h ^ static_cast<unsigned char>(name[i])) * 16777619u;
  return h;
}

// The index slot holding the name's entry, or the empty slot where it goes.
KtNat32 slot_of(const KvVmStubTable *t, const char *name, size_t length) noexcept {
  const KtNat32 mask = t->index_size - 1;
  KtNat32 k = hash_of(name, length) & mask;
  while (t->index[k] >= 0 && !named(t->entries[t->index[k]], name, length)) k = (k + 1) & mask;
  return k;
}

KtInt32 find(const KvVmStubTable *t, const char *name, size_t length) noexcept {
  if (t->index) return t->index[slot_of(t, name, length)];
  for (KtInt32 i = 0; i < t->count; ++i)
    if (named(t->entries[i], name, length)) return i;
  return -1;
}

void index_add(KvVmStubTable *t, KtInt32 i) noexcept {
  const KtNat32 k = slot_of(t, t->entries[i].name, std::strlen(t->entries[i].name));
  if (t->index[k] < 0) t->index[k] = i;  // a later entry of a name stays unfound
}

// Rebuilds the index for the entries present, sized for at least `room`.
void index_rebuild(KvVmStubTable *t, KtInt32 room) noexcept {
  KtNat32 size = 64;
  while (size < 2u * KtNat32(room)) size *= 2;
  auto *index = static_cast<KtInt32 *>(KiAllocate(sizeof(KtInt32) * size));
  KiDeallocate(t->index);
  t->index = index;
  t->index_size = index ? size : 0;
  if (!index) return;
  for (KtNat32 k = 0; k < size; ++k) index[k] = -1;
  for (KtInt32 i = 0; i < t->count; ++i) index_add(t, i);
}

}  // namespace

KtStatus kv_vm_exports_table_initialise(KvVmStubTable **out) noexcept {
  auto *t = static_cast<KvVmStubTable *>(KiAllocate(sizeof(KvVmStubTable)));
  auto *entries = static_cast<KvVmStubEntry *>(KiAllocate(sizeof(KvVmStubEntry) * kInitial));
  if (!t || !entries) {
    KiDeallocate(t);
    KiDeallocate(entries);
    return KI_STATUS_VM_FAILED;
  }
  *t = KvVmStubTable{entries, kInitial, 0, nullptr, 0};
  index_rebuild(t, kInitial);
  if (!t->index) {  // a start out of memory fails whole; a later growth may do without it
    KiDeallocate(entries);
    KiDeallocate(t);
    return KI_STATUS_VM_FAILED;
  }
  *out = t;
  return KI_STATUS_OK;
}

KtStatus kv_vm_exports_table_terminate(KvVmStubTable **t) noexcept {
  if (!*t) return KI_STATUS_VM_FAILED;
  KiDeallocate((*t)->index);
  KiDeallocate((*t)->entries);
  KiDeallocate(*t);
  *t = nullptr;
  return KI_STATUS_OK;
}

KvVmStub *kv_vm_imports_resolve(const char *const *names, const KtNat32 *lengths, KtNat32 count) noexcept {
  KvVmStubTable *t = table();
  if (!t) return nullptr;
  auto *stubs = static_cast<KvVmStub *>(KiAllocate(sizeof(KvVmStub) * (count ? count : 1)));
  if (!stubs) return nullptr;
  for (KtNat32 k = 0; k < count; ++k) {
    const KtInt32 i = std::memchr(names[k], '\0', lengths[k]) ? -1 : find(t, names[k], lengths[k]);
    if (i < 0) {
      char shown[256];
      const size_t n = lengths[k] < sizeof shown - 1 ? lengths[k] : sizeof shown - 1;
      std::memcpy(shown, names[k], n);
      shown[n] = '\0';
      KiDiagnosticBegin(KI_STATUS_VM_FAILED, KV_VM_MSG_IMPORT, KI_MODULE_VM);
      KiDiagnosticString(shown);
      KiDiagnosticEnd();
      KiDeallocate(stubs);
      return nullptr;
    }
    stubs[k] = t->entries[i].stub;
  }
  return stubs;
}

extern "C" {

KtStatus KvVirtualMachineRegisterStub(const char *name, KtVMStub stub) noexcept {
  KvVmStubTable *t = table();
  if (!t || !name) return KI_STATUS_VM_FAILED;
  if (t->count == t->capacity) {
    auto *grown = static_cast<KvVmStubEntry *>(KiReallocate(t->entries, sizeof(KvVmStubEntry) * size_t(t->capacity + kStep)));
    if (!grown) return KI_STATUS_VM_NO_TABLE;
    t->entries = grown;
    t->capacity += kStep;
  }
  t->entries[t->count++] = KvVmStubEntry{name, stub};
  if (2u * KtNat32(t->count) > t->index_size) index_rebuild(t, t->capacity);
  else index_add(t, t->count - 1);
  return KI_STATUS_OK;
}

KtStatus KvVirtualMachineUnregisterStub(const char *name) noexcept {
  KvVmStubTable *t = table();
  if (!t || !name) return KI_STATUS_VM_FAILED;
  const KtInt32 i = find(t, name, std::strlen(name));
  if (i < 0) return KI_STATUS_VM_FAILED;
  std::memmove(t->entries + i, t->entries + i + 1, sizeof(KvVmStubEntry) * size_t(t->count - i - 1));
  --t->count;
  index_rebuild(t, t->count);  // the entries after it moved down
  if (t->count < t->capacity - kStep) {
    auto *shrunk = static_cast<KvVmStubEntry *>(KiReallocate(t->entries, sizeof(KvVmStubEntry) * size_t(t->capacity - kStep)));
    if (shrunk) {  // refused: the larger table stays
      t->entries = shrunk;
      t->capacity -= kStep;
    }
  }
  return KI_STATUS_OK;
}

KtVMStub KvVirtualMachineFindStub(const char *name) noexcept {
  KvVmStubTable *t = table();
  if (!t || !name) return nullptr;
  const KtInt32 i = find(t, name, std::strlen(name));
  return i < 0 ? nullptr : t->entries[i].stub;
}

KtStatus KvVirtualMachineGetFirstStubName(const char **name) noexcept {
  if (!name) return KI_STATUS_BAD_ARGUMENT;
  local_vm_vars *vm = kv_vm_context();
  *name = nullptr;
  if (!vm || !vm->stubs) return KI_STATUS_OK;
  vm->stub_cursor = 0;
  if (vm->stubs->count) *name = vm->stubs->entries[0].name;
  return KI_STATUS_OK;
}

KtStatus KvVirtualMachineGetNextStubName(const char **name) noexcept {
  if (!name) return KI_STATUS_BAD_ARGUMENT;
  local_vm_vars *vm = kv_vm_context();
  *name = nullptr;
  if (!vm || !vm->stubs) return KI_STATUS_OK;
  if (KtInt32(vm->stub_cursor) + 1 < vm->stubs->count) *name = vm->stubs->entries[++vm->stub_cursor].name;
  return KI_STATUS_OK;  // past the last: null, the cursor stays on the last entry
}

KtStatus KvVirtualMachineExportStubNames(FILE *stream) noexcept {
  if (!stream) return KI_STATUS_BAD_ARGUMENT;
  KvVmStubTable *t = table();
  if (!t) return KI_STATUS_FAIL;
  for (KtInt32 i = 0; i < t->count; ++i) std::fprintf(stream, "%s\n", t->entries[i].name);
  return KI_STATUS_OK;
}

}  // extern "C"
