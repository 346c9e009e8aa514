/*
** The per-thread guest slot, the host copies kept for objects bindings
** made, and the conversion of typed cells between the guest layout (28
** bytes, 32-bit addresses) and the host's KtData. The slot is written only
** by the thread that owns it; no locks. The kept copies take a mutex. Element
** sizes and pointer kinds come from the engine's data-type table.
*/
#include "system/kit/vm_guest.h"

#include <cstdio>
#include <mutex>

#include "ki/data.h"
#include "ki/memory.h"
#include "system/kit/cells.h"

namespace {

// The default TLS model: a host plug-in that links the engine is itself dlopen'ed, where initial-exec can fail.
thread_local KvGuest *t_guest = nullptr;

// How a type code's value travels between guest and host.
enum class Form { kValue, kString, kPointer, kHandle, kFunction, kArray, kUnknown };

Form form_of(KtNat32 code) noexcept {
  if (code >= KI_TYPE_COUNT) return Form::kUnknown;
  if (code == KI_TYPE_STRING) return Form::kString;
  if (code == KI_TYPE_FUNC) return Form::kFunction;
  if (code == KI_TYPE_NULL) return Form::kValue;
  if (KiTypeGetTransferType(code) == 0) return Form::kArray;  // arrays only, once null and functions are out
  if (KiTypeGetTypeSize(code) != sizeof(void *)) return Form::kValue;
  const KtNat32 base = KiTypeGetBaseType(code);
  // Pointers to one plain value map that value; anything else (untyped,
  // engine objects, cells of cells) stays opaque.
  if (base == code || base == KI_TYPE_DATA || KiTypeGetTypeSize(base) == sizeof(void *) ||
      KiTypeGetTypeSize(base) == 0)
    return Form::kHandle;
  return Form::kPointer;
}

// Arrays whose elements hold host pointers or host cells have no guest
// view; they travel as handles.
bool array_is_mappable(KtNat32 code) noexcept { return code != KI_TYPE_DATA_ARRAY && code != KI_TYPE_GENERIC_PTR_ARRAY; }

constexpr KtNat32 kFunctionKind = KV_GUEST_KIND_FUNCTION;

}  // namespace

namespace {

// A short list: one node per live object a binding made that keeps a copy.
struct KeptNode {
  const void *object;
  void *block;
  KeptNode *next;
};

std::mutex g_kept_lock;
KeptNode *g_kept = nullptr;  // process-wide, as the machine's handles are

}  // namespace

bool kv_guest_keep(const void *object, void *block) noexcept {
  auto *node = static_cast<KeptNode *>(KiAllocate(sizeof(KeptNode)));
  if (!node) return false;
  std::lock_guard<std::mutex> hold(g_kept_lock);
  *node = KeptNode{object, block, g_kept};
  g_kept = node;
  return true;
}

void kv_guest_forget(const void *object) noexcept {
  std::lock_guard<std::mutex> hold(g_kept_lock);
  for (KeptNode **at = &g_kept; *at;) {
    KeptNode *node = *at;
    if (node->object != object) {
      at = &node->next;
      continue;
    }
    *at = node->next;
    KiDeallocate(node->block);
    KiDeallocate(node);
  }
}

KvGuest *kv_ss_vm_guest_current(void) noexcept { return t_guest; }

KvGuest *kv_ss_vm_guest_swap(KvGuest *guest) noexcept {
  KvGuest *previous = t_guest;
  t_guest = guest;
  return previous;
}

bool kv_guest_cell_to_host(KvGuest &guest, const _data &in, KtData *out, KtNat32 access) noexcept {
  *out = kv_cell(in.type);
  const KvGuestAddress a = in.value.address;
  switch (form_of(in.type)) {
    case Form::kUnknown:
      break;
    case Form::kValue:
      std::memcpy(&out->value, in.value.bytes, sizeof in.value.bytes);
      return true;
    case Form::kString:
      if (a == 0) return true;
      if ((out->value.str = guest.map_string(a, KV_GUEST_STRING_LIMIT))) return true;
      break;
    case Form::kPointer:
      if (a == 0) return true;
      if ((out->value.ptr = guest.map(a, KiTypeGetTypeSize(KiTypeGetBaseType(in.type)), access))) return true;
      break;
    case Form::kHandle:
      if (a == 0) return true;
      if ((out->value.ptr = guest.object_of(a, KV_GUEST_KIND_GENERIC))) return true;
      break;
    case Form::kFunction:
      if (a == 0) return true;
      if ((out->value.ptr = guest.object_of(a, kFunctionKind))) return true;
      break;
    case Form::kArray: {
      const KtNat32 count = in.value.words[KV_GUEST_ARRAY_COUNT_WORD];
      const KvGuestAddress data = in.value.words[KV_GUEST_ARRAY_DATA_WORD];
      out->value.array.count = count;
      if (data == 0) return true;
      out->value.array.data = array_is_mappable(in.type)
                                  ? guest.map(data, size_t(count) * KiTypeGetTypeSize(in.type), access)
                                  : guest.object_of(data, KV_GUEST_KIND_GENERIC);
      if (out->value.array.data) return true;
      break;
    }
  }
  *out = kv_cell(KI_TYPE_NULL);
  return false;
}

bool kv_guest_cell_reaches_guest(const _data &cell, bool text_allowed) noexcept {
  switch (form_of(cell.type)) {
    case Form::kString: return !text_allowed && cell.value.address != 0;
    case Form::kPointer: return cell.value.address != 0;
    case Form::kArray: return array_is_mappable(cell.type) && cell.value.words[KV_GUEST_ARRAY_DATA_WORD] != 0;
    default: return false;
  }
}

bool kv_guest_cell_holds_function(const _data &cell) noexcept {
  return form_of(cell.type) == Form::kFunction && cell.value.address != 0;
}

bool kv_guest_cell_holds_untyped(const _data &cell) noexcept {
  if (cell.type == KI_TYPE_GENERIC_PTR) return cell.value.address != 0;
  return cell.type == KI_TYPE_GENERIC_PTR_ARRAY && cell.value.words[KV_GUEST_ARRAY_DATA_WORD] != 0;
}

namespace {

// A host pointer as a guest address: memory the guest already maps keeps
// its address, anything else is exported.
KvGuestAddress export_pointer(KvGuest &guest, void *host, size_t size, KtNat32 access) noexcept {
  if (!host) return 0;
  if (KvGuestAddress a = guest.address_of(host, size)) return a;
  return guest.export_region(host, size, access);
}

}  // namespace

bool kv_guest_cell_from_host(KvGuest &guest, const KtData &in, _data *out, KtNat32 access) noexcept {
  *out = kv_guest_cell(in.type);
  KvGuestAddress &a = out->value.address;
  switch (form_of(in.type)) {
    case Form::kUnknown:
      break;
    case Form::kValue:
      std::memcpy(out->value.bytes, &in.value, sizeof out->value.bytes);
      return true;
    case Form::kString:
      if (!in.value.str) return true;
      if ((a = export_pointer(guest, const_cast<char *>(in.value.str), std::strlen(in.value.str) + 1, KV_GUEST_READ)))
        return true;
      break;
    case Form::kPointer:
      if (!in.value.ptr) return true;
      if ((a = export_pointer(guest, in.value.ptr, KiTypeGetTypeSize(KiTypeGetBaseType(in.type)), access))) return true;
      break;
    case Form::kHandle:
      if (!in.value.ptr) return true;
      if ((a = guest.handle_of(in.value.ptr, KV_GUEST_KIND_GENERIC))) return true;
      break;
    case Form::kFunction:
      if (!in.value.ptr) return true;
      if ((a = guest.handle_of(in.value.ptr, kFunctionKind))) return true;
      break;
    case Form::kArray: {
      const KtNat32 count = in.value.array.count;
      out->value.words[KV_GUEST_ARRAY_COUNT_WORD] = count;
      void *data = in.value.array.data;
      if (!data) return true;
      const KvGuestAddress g = array_is_mappable(in.type)
                                   ? export_pointer(guest, data, size_t(count) * KiTypeGetTypeSize(in.type), access)
                                   : guest.handle_of(data, KV_GUEST_KIND_GENERIC);
      out->value.words[KV_GUEST_ARRAY_DATA_WORD] = g;
      if (g) return true;
      break;
    }
  }
  *out = kv_guest_cell(KI_TYPE_NULL);
  return false;
}

static_assert(kv_guest_kind<int>() != kv_guest_kind<unsigned>() && kv_guest_kind<FILE>() != KV_GUEST_KIND_GENERIC,
              "handle kinds tell types apart at compile time");
