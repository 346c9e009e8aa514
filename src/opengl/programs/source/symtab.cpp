/*
** The obfuscator's symbol table: source name to made-up name, a doubly
** linked list in ascending strcmp order of the source names, searched
** linearly with an early exit (tables hold the few hundred names of one
** program). Kept names map to themselves.
*/
#include <cstdlib>
#include <cstring>

#include "opengl/programs/source/gpu_source.h"

static char *copy_text(const char *text) {
  const size_t n = std::strlen(text) + 1;
  char *copy = static_cast<char *>(std::malloc(n));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

KtStatus kv_gl_symtab_entry_create(KtGLSymtabEntry **out) noexcept {
  if (!out) return KI_STATUS_ERROR_BAD_ARGUMENT;
  *out = static_cast<KtGLSymtabEntry *>(std::calloc(1, sizeof(KtGLSymtabEntry)));
  return *out ? KI_STATUS_OK : KI_STATUS_FATAL_NO_MEMORY;
}

KtStatus kv_gl_symtab_entry_destroy(KtGLSymtabEntry *entry) noexcept {
  if (!entry) return KI_STATUS_ERROR_BAD_ARGUMENT;
  std::free(entry->source);
  std::free(entry->mangled);
  std::free(entry);
  return KI_STATUS_OK;
}

static KtStatus assign(char **slot, const char *name) {
  char *copy = copy_text(name);
  if (!copy) return KI_STATUS_FATAL_NO_MEMORY;
  std::free(*slot);
  *slot = copy;
  return KI_STATUS_OK;
}

KtStatus kv_gl_symtab_entry_assign_original_sym(KtGLSymtabEntry *entry, const char *name) noexcept {
  return entry && name ? assign(&entry->source, name) : KI_STATUS_ERROR_BAD_ARGUMENT;
}

KtStatus kv_gl_symtab_entry_assign_mangled_sym(KtGLSymtabEntry *entry, const char *name) noexcept {
  return entry && name ? assign(&entry->mangled, name) : KI_STATUS_ERROR_BAD_ARGUMENT;
}

KtStatus kv_gl_symtab_create(KtGLSymtab **out) noexcept {
  if (!out) return KI_STATUS_ERROR_BAD_ARGUMENT;
  *out = static_cast<KtGLSymtab *>(std::calloc(1, sizeof(KtGLSymtab)));
  return *out ? KI_STATUS_OK : KI_STATUS_FATAL_NO_MEMORY;
}

KtStatus kv_gl_symtab_destroy(KtGLSymtab *table) noexcept {
  if (!table) return KI_STATUS_ERROR_BAD_ARGUMENT;
  for (KtGLSymtabEntry *e = table->first, *next; e; e = next) {
    next = e->next;
    kv_gl_symtab_entry_destroy(e);
  }
  std::free(table);
  return KI_STATUS_OK;
}

KtGLSymtabEntry *kv_gl_symtab_add_sym(KtGLSymtab *table, const char *source, const char *mangled) noexcept {
  if (!table || !source || !mangled) return nullptr;
  KtGLSymtabEntry *after = table->first;
  int order = 1;
  while (after && (order = std::strcmp(after->source, source)) < 0) after = after->next;
  if (after && order == 0) return nullptr;  // one entry per source name
  KtGLSymtabEntry *e = nullptr;
  if (kv_gl_symtab_entry_create(&e)) return nullptr;
  if (kv_gl_symtab_entry_assign_original_sym(e, source) || kv_gl_symtab_entry_assign_mangled_sym(e, mangled)) {
    kv_gl_symtab_entry_destroy(e);
    return nullptr;
  }
  e->next = after;  // before the first greater source name, else last
  e->previous = after ? after->previous : table->last;
  (e->previous ? e->previous->next : table->first) = e;
  (after ? after->previous : table->last) = e;
  table->count++;
  return e;
}

KtGLSymtabEntry *kv_gl_symtab_find_original_sym(const KtGLSymtab *table, const char *name) noexcept {
  if (!table || !name) return nullptr;
  for (KtGLSymtabEntry *e = table->first; e; e = e->next) {
    const int order = std::strcmp(e->source, name);
    if (order == 0) return e;
    if (order > 0) break;
  }
  return nullptr;
}

// Exact on a table ordered by made-up names (a reversed table).
KtGLSymtabEntry *kv_gl_symtab_find_mangled_sym(const KtGLSymtab *table, const char *name) noexcept {
  if (!table || !name) return nullptr;
  for (KtGLSymtabEntry *e = table->first; e; e = e->next) {
    const int order = std::strcmp(e->mangled, name);
    if (order == 0) return e;
    if (order > 0) break;
  }
  return nullptr;
}

KtStatus kv_gl_symtab_delete_sym(KtGLSymtab *table, KtGLSymtabEntry *entry) noexcept {
  if (!table || !entry) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtGLSymtabEntry *e = table->first;
  while (e && e != entry) e = e->next;
  if (!e) return KI_STATUS_FAIL;  // not ours: nothing is unlinked
  (e->previous ? e->previous->next : table->first) = e->next;
  (e->next ? e->next->previous : table->last) = e->previous;
  table->count--;
  return kv_gl_symtab_entry_destroy(e);
}

KtStatus kv_gl_symtab_reverse(const KtGLSymtab *table, KtGLSymtab **out) noexcept {
  if (!table || !out) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtStatus s = kv_gl_symtab_create(out);
  if (s) return s;
  for (const KtGLSymtabEntry *e = table->first; e; e = e->next)
    if (!kv_gl_symtab_add_sym(*out, e->mangled, e->source)) {
      kv_gl_symtab_destroy(*out);
      *out = nullptr;
      return KI_STATUS_FATAL_NO_MEMORY;
    }
  return KI_STATUS_OK;
}
