/*
** String lists of the plug-ins manager (the trusted suppliers, the removal
** and archiving lists), the trusted-supplier functions and the small string
** helpers the manager's topics share. Strings are copied in and freed out;
** equality is byte equality. The suppliers are stored and answered only:
** no decision of the manager reads them. No locks.
*/
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ki/file.h"
#include "ki/memory.h"
#include "plugins/manager/manager_private.h"
#include "system/kit/text_copy.h"

namespace {

void drop_array(_kt_pn_string_list *list) noexcept {
  KiDeallocate(list->array);
  list->array = nullptr;
  list->array_count = 0;
}

// The first node (ring order) whose string equals s, and the one before it.
_gref *find_node(const _kt_pn_string_list *list, const char *s, _gref **before) noexcept {
  if (!list || !s || !list->strings) return nullptr;
  _gref *prev = list->strings, *node = list->strings->next;
  do {
    if (!std::strcmp(static_cast<const char *>(node->item), s)) {
      if (before) *before = prev;
      return node;
    }
    prev = node;
    node = node->next;
  } while (prev != list->strings);
  return nullptr;
}

KvPnSuppliers *suppliers() noexcept {
  KvPnContext *c = kv_pn_context();
  return c ? c->suppliers : nullptr;
}

}  // namespace

_kt_pn_string_list *kv_pn_string_list_create() noexcept {
  auto *list = static_cast<_kt_pn_string_list *>(KiAllocate(sizeof(_kt_pn_string_list)));
  if (list) *list = {};
  return list;
}

void kv_pn_string_list_clear(_kt_pn_string_list *list) noexcept {
  if (!list) return;
  drop_array(list);
  KiGenericReferenceDestroy(list->strings, [](void *s) { KiDeallocate(s); });
  list->strings = nullptr;
}

void kv_pn_string_list_destroy(_kt_pn_string_list *list) noexcept {
  kv_pn_string_list_clear(list);
  KiDeallocate(list);
}

KtStatus kv_pn_string_list_add(_kt_pn_string_list *list, const char *s, bool duplicates) noexcept {
  if (!list || !s) return KI_STATUS_OK;
  if (!duplicates && kv_pn_string_list_find(list, s)) return KI_STATUS_OK;
  char *copy = kv_ss_text_copy(s);
  _gref *node = copy ? KiGenericReferenceCreate(copy) : nullptr;
  if (!node) {
    KiDeallocate(copy);
    return KI_STATUS_NO_MEMORY;
  }
  list->strings = KiGenericReferenceAppend(list->strings, node);
  drop_array(list);
  return KI_STATUS_OK;
}

KtStatus kv_pn_string_list_remove(_kt_pn_string_list *list, const char *s) noexcept {
  _gref *before = nullptr;
  _gref *node = find_node(list, s, &before);
  if (!node) return KI_STATUS_OK;
  if (node == before) list->strings = nullptr;  // the only node
  else {
    before->next = node->next;
    if (list->strings == node) list->strings = before;  // the tail went
  }
  node->next = node;
  KiGenericReferenceDestroy(node, [](void *text) { KiDeallocate(text); });
  drop_array(list);
  return KI_STATUS_OK;
}

bool kv_pn_string_list_find(const _kt_pn_string_list *list, const char *s) noexcept {
  return find_node(list, s, nullptr) != nullptr;
}

bool kv_pn_string_list_is_empty(const _kt_pn_string_list *list) noexcept { return !list || !list->strings; }

const char *kv_pn_string_list_get_first(const _kt_pn_string_list *list) noexcept {
  return kv_pn_string_list_is_empty(list) ? nullptr : static_cast<const char *>(list->strings->next->item);
}

KtNat32 kv_pn_string_list_count(const _kt_pn_string_list *list) noexcept {
  if (kv_pn_string_list_is_empty(list)) return 0;
  KtNat32 n = 0;
  const _gref *node = list->strings;
  do {
    ++n;
    node = node->next;
  } while (node != list->strings);
  return n;
}

KtStatus kv_pn_string_list_get_as_array(_kt_pn_string_list *list, KtNat32 *count, char ***array) noexcept {
  if (!list) {
    *count = 0;
    *array = nullptr;
    return KI_STATUS_OK;
  }
  if (!list->array && list->strings) {
    const KtNat32 n = kv_pn_string_list_count(list);
    auto **a = static_cast<char **>(KiAllocate(n * sizeof(char *)));
    if (!a) return KI_STATUS_NO_MEMORY;
    _gref *node = list->strings;
    for (KtNat32 i = 0; i < n; ++i) {
      node = node->next;
      a[i] = static_cast<char *>(node->item);
    }
    list->array = a;
    list->array_count = n;
  }
  *count = list->array_count;
  *array = list->array;
  return KI_STATUS_OK;
}

void kv_pn_suppliers_destroy(KvPnSuppliers *holder) noexcept {
  if (!holder) return;
  kv_pn_string_list_destroy(holder->list);
  KiDeallocate(holder);
}

// ---- string helpers ----

int kv_pn_safe_compare_strings(const char *a, const char *b) noexcept {
  if (!a) return 1;
  if (!b) return -1;
  return std::strcmp(a, b);
}

bool kv_pn_are_strings_the_same(const char *a, const char *b) noexcept {
  return a == b || (a && b && !std::strcmp(a, b));
}

bool kv_pn_is_prefix(const char *s, const char *prefix) noexcept {
  return s && prefix && !std::strncmp(s, prefix, std::strlen(prefix));
}

KtStatus kv_pn_replace_string_with_string_copy(char **field, const char *s) noexcept {
  char *copy = nullptr;
  if (s && !(copy = kv_ss_text_copy(s))) return KI_STATUS_NO_MEMORY;
  KiDeallocate(*field);
  *field = copy;
  return KI_STATUS_OK;
}

bool kv_pn_file_name_has_this_extension(const char *path, const char *extension) noexcept {
  const char *dot = path ? std::strrchr(path, '.') : nullptr;
  return dot && extension && !std::strcmp(dot, extension);
}

bool kv_pn_file_exists(const char *path) noexcept {
  FILE *f = path ? KiFileOpen(path, KI_FILE_READ | KI_FILE_QUIET) : nullptr;
  if (f) KiFileClose(f);
  return f != nullptr;
}

char *kv_pn_build_full_file_path(const char *folder, const char *name) noexcept {
  if (!folder || !name) return nullptr;
  const size_t a = std::strlen(folder), b = std::strlen(name);
  auto *path = static_cast<char *>(KiAllocate(a + b + 2));
  if (!path) return nullptr;
  std::memcpy(path, folder, a);
  path[a] = '/';
  std::memcpy(path + a + 1, name, b + 1);
  return path;
}

void kv_pn_sort_string_array(char **array, KtNat32 count) noexcept {
  if (count > 1)
    std::sort(array, array + count, [](const char *a, const char *b) { return kv_pn_safe_compare_strings(a, b) < 0; });
}

// ---- trusted suppliers ----

extern "C" {

KtStatus KiPlugInsTrustedSupplierAdd(const char *name) noexcept {
  KvPnContext *c = kv_pn_context();
  if (!name || !c) return KI_STATUS_BAD_ARGUMENT;
  if (!c->suppliers) {
    auto *holder = static_cast<KvPnSuppliers *>(KiAllocate(sizeof(KvPnSuppliers)));
    _kt_pn_string_list *list = holder ? kv_pn_string_list_create() : nullptr;
    if (!list) {
      KiDeallocate(holder);
      return KI_STATUS_NO_MEMORY;
    }
    holder->list = list;
    c->suppliers = holder;
  }
  if (!c->suppliers->list && !(c->suppliers->list = kv_pn_string_list_create())) return KI_STATUS_NO_MEMORY;
  return kv_pn_string_list_add(c->suppliers->list, name, false);
}

KtInt32 KiPlugInsTrustedSupplierFind(const char *name) noexcept {
  KvPnSuppliers *s = suppliers();
  return s && kv_pn_string_list_find(s->list, name) ? 1 : 0;
}

KtStatus KiPlugInsTrustedSupplierRemove(const char *name) noexcept {
  if (!name) return KI_STATUS_BAD_ARGUMENT;
  KvPnSuppliers *s = suppliers();
  return s ? kv_pn_string_list_remove(s->list, name) : KtStatus(KI_STATUS_OK);
}

KtStatus KiPlugInsTrustedSuppliersClear(void) noexcept {
  if (KvPnSuppliers *s = suppliers()) kv_pn_string_list_clear(s->list);
  return KI_STATUS_OK;
}

KtStatus KiPlugInsGetTrustedSuppliers(KtNat32 *count, char ***array) noexcept {
  if (!count || !array) return KI_STATUS_BAD_ARGUMENT;
  KvPnSuppliers *s = suppliers();
  if (!s) {
    *count = 0;
    *array = nullptr;
    return KI_STATUS_OK;
  }
  const KtStatus status = kv_pn_string_list_get_as_array(s->list, count, array);
  if (status == KI_STATUS_OK) kv_pn_sort_string_array(*array, *count);
  return status;
}

}  // extern "C"
