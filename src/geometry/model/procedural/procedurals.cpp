/*
** Procedural classes and procedural primitives (kind 15): geometry that
** the code owning a class makes on demand through the class's slots, and
** the kind expander over them, which for render lists flattens what the
** class made into one instance per leaf.
**
** A copy made without a copy slot shares its source's data. The sharers
** are counted in a side table keyed by the data, so the class's destroy
** runs once, when the last primitive holding the data goes.
**
** Classes are module-wide and unlocked (owners make them at their start);
** expansion runs under the expansion lock, which an expand slot may take
** again by calling KiPrimitiveExpand.
*/
#include <new>
#include <unordered_map>

#include "geometry/model/entities/entities_private.h"
#include "geometry/model/expand/expand_private.h"

struct KtProceduralClass {
  void *slots[11];  // slot n at n - 1
  char *name;
  KtProceduralClass *next;
};
static_assert(sizeof(KtProceduralClass) == 13 * sizeof(void *), "thirteen words");

namespace {

using Sharers = std::unordered_map<void *, KtNat32>;
using Create = void (*)(KtPrim, void *);
using Destroy = KtStatus (*)(KtPrim, void *);
using Expand = KtPrimRef (*)(KtPrim, void *, KtContents, KtNat32);
using Bounds = void (*)(KtPrim, void *);
using Copy = void *(*)(KtPrim, void *);

template <class F>
F slot(const KtProceduralClass *c, KtNat32 n) noexcept {
  return c ? reinterpret_cast<F>(c->slots[n - 1]) : nullptr;
}

KtProceduralClass *class_of(KtPrim p) noexcept { return kv_pg_prim_word<KtProceduralClass *>(p, KI_PROP_PRIM_PROCCLASS); }
void *data_of(KtPrim p) noexcept { return kv_pg_prim_word<void *>(p, KI_PROP_PRIM_PROCDATA); }

Sharers *sharers() noexcept {
  kv_pg_vars *v = kv_pg_module();
  return v ? static_cast<Sharers *>(v->procedural_sharers) : nullptr;
}

KtStatus destroy_data(KtPrim p, void *record, KtNat32, KtNat32 index) {
  const KtInt32 at = p->contents->entities[0]->entries[index].offset;
  void *data = at < 0 ? nullptr : kv_rec_load<void *>(record, at);
  if (!data) return KI_STATUS_OK;
  if (Sharers *s = sharers()) {
    auto shared = s->find(data);
    if (shared != s->end()) {  // another primitive still holds it
      if (--shared->second == 0) s->erase(shared);
      return KI_STATUS_OK;
    }
  }
  auto destroy = slot<Destroy>(class_of(p), KI_PROCEDURAL_SLOT_DESTROY);
  return destroy ? destroy(p, data) : KI_STATUS_OK;
}

KtStatus copy_data(KtPrim source, KtPrim, KtPrim, KtPrim, void *from_record, void *to_record, KtInt32 from,
                   KtInt32 to) {
  void *data = kv_rec_load<void *>(from_record, from);
  if (data) {
    if (auto copy = slot<Copy>(class_of(source), KI_PROCEDURAL_SLOT_COPY)) {
      data = copy(source, data);
    } else {
      Sharers *s = sharers();
      if (!s) return KI_STATUS_FAIL;
      try {
        ++(*s)[data];
      } catch (...) {
        return KI_STATUS_NO_MEMORY;
      }
    }
  }
  kv_rec_store(to_record, to, data);
  return KI_STATUS_OK;
}

constexpr KvPgPrimCallBacks kProcedural[] = {
    {KI_PROP_PRIM_PROCDATA, nullptr, destroy_data, nullptr, copy_data},
};

KtPrimRef pg_expand_procedural(KtPrim prim, KtContents contents, KtNat32 flags) noexcept {
  auto expand = slot<Expand>(class_of(prim), KI_PROCEDURAL_SLOT_EXPAND);
  return expand ? expand(prim, data_of(prim), contents, flags) : nullptr;
}

}  // namespace

KtStatus kv_pg_init_procedural() noexcept {
  kv_pg_vars *v = kv_pg_module();
  v->procedural_list = KiFreeListCreate(KI_FREE_LIST_GEOMETRY_PROCEDURAL_CLASSES, sizeof(KtProceduralClass));
  v->procedural_sharers = new (std::nothrow) Sharers();
  if (!v->procedural_list || !v->procedural_sharers) return KI_STATUS_NO_MEMORY;
  kv_pg_install_call_backs(0, kProcedural);
  return KI_STATUS_OK;
}

KtStatus kv_pg_term_procedural() noexcept {
  kv_pg_vars *v = kv_pg_module();
  if (!v) return KI_STATUS_OK;
  while (v->procedural_classes) KiProceduralClassDestroy(v->procedural_classes);
  delete static_cast<Sharers *>(v->procedural_sharers);
  v->procedural_sharers = nullptr;
  const KtStatus status = v->procedural_list ? KiFreeListDestroy(v->procedural_list) : KI_STATUS_OK;
  v->procedural_list = nullptr;
  return status;
}

KtProceduralClass *KiProceduralClassCreate(void) noexcept {
  kv_pg_vars *v = kv_pg_module();
  auto *c = v && v->procedural_list ? static_cast<KtProceduralClass *>(KiFreeListAllocate(v->procedural_list)) : nullptr;
  if (!c) return nullptr;
  std::memset(static_cast<void *>(c), 0, sizeof *c);
  c->next = v->procedural_classes;
  v->procedural_classes = c;
  return c;
}

KtStatus KiProceduralClassDestroy(KtProceduralClass *c) noexcept {
  kv_pg_vars *v = kv_pg_module();
  if (!c || !v) return KI_STATUS_OK;
  for (KtProceduralClass **at = &v->procedural_classes; *at; at = &(*at)->next)
    if (*at == c) {
      *at = c->next;
      break;
    }
  KiDeallocate(c->name);
  return KiFreeListDeallocate(v->procedural_list, c);
}

KtStatus KiProceduralClassSetCallBack(KtProceduralClass *c, KtNat32 n, void *function) noexcept {
  if (c && n >= 1 && n <= 11) c->slots[n - 1] = function;
  return KI_STATUS_OK;
}

KtStatus KiProceduralClassSetName(KtProceduralClass *c, const char *name) noexcept {
  if (!c || !name || !*name) return KI_STATUS_UNKNOWN_ID;
  const size_t n = std::strlen(name) + 1;
  auto *copy = static_cast<char *>(KiAllocate(n));
  if (!copy) return 6;
  std::memcpy(copy, name, n);
  KiDeallocate(c->name);
  c->name = copy;
  return KI_STATUS_OK;
}

const char *KiProceduralClassGetName(KtProceduralClass *c) noexcept { return c ? c->name : nullptr; }

void *kv_pg_procedural_slot(const KtProceduralClass *c, KtNat32 n) noexcept {
  return c && n >= 1 && n <= 11 ? c->slots[n - 1] : nullptr;
}

KtProceduralClass *kv_pg_procedural_class_make(const char *name, std::initializer_list<KvPgClassSlot> slots) noexcept {
  KtProceduralClass *c = KiProceduralClassCreate();
  if (!c) return nullptr;
  if (KiProceduralClassSetName(c, name) != KI_STATUS_OK) {
    KiProceduralClassDestroy(c);
    return nullptr;
  }
  for (const KvPgClassSlot &s : slots) KiProceduralClassSetCallBack(c, s.slot, s.function);
  return c;
}

KtProceduralClass *KvProceduralClassFind(const char *name) noexcept {
  kv_pg_vars *v = kv_pg_module();
  for (KtProceduralClass *c = v && name ? v->procedural_classes : nullptr; c; c = c->next)
    if (c->name && std::strcmp(c->name, name) == 0) return c;
  return nullptr;
}

KtPrim KiPrimitiveCreateProcedural(KtProceduralClass *c, void *data) noexcept {
  if (!c) return nullptr;
  KtPrim p = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(KI_PRIM_KIND_PROCEDURAL), KI_PRIM_KIND_PROCEDURAL);
  if (!p) return nullptr;
  if (kv_pg_prim_set_pointer(p, KI_PROP_PRIM_PROCCLASS, c) != KI_STATUS_OK ||
      kv_pg_prim_set_pointer(p, KI_PROP_PRIM_PROCDATA, data) != KI_STATUS_OK) {
    kv_pg_prim_put<void *>(p, KI_PROP_PRIM_PROCDATA, nullptr);  // the data stays the caller's
    KiPrimitiveDestroy(p);
    return nullptr;
  }
  if (auto create = slot<Create>(c, KI_PROCEDURAL_SLOT_CREATE)) create(p, data);
  if (slot<Bounds>(c, KI_PROCEDURAL_SLOT_BOUNDS)) p->flags &= ~KI_PRIM_FLAG_BOUNDS_VALID;
  return p;
}

void kv_pg_procedural_bounds(KtPrim p) noexcept {
  if (p->flags & KI_PRIM_FLAG_BOUNDS_VALID) return;
  if (auto bounds = slot<Bounds>(class_of(p), KI_PROCEDURAL_SLOT_BOUNDS)) bounds(p, data_of(p));
}

KtPrimRef kv_pg_expand_procedural(KtPrim prim, KtContents contents, KtNat32 flags, KtTransform transform,
                                  KtMaterial material, KtShader texture, KtNat32 group_tag) noexcept {
  if (!(kv_pg_with_defaults(flags) & KI_EXPAND_INSTANCE_LIST)) return pg_expand_procedural(prim, contents, flags);
  KtPrimRef made = pg_expand_procedural(prim, contents, flags);
  if (!made) return nullptr;
  KtPrimRef result = kv_pg_create_instances_from_pref(made, transform, material, texture, flags, contents, group_tag);
  kv_pg_each_prim(made, [](KtPrim p) {
    const KtNat32 kind = KI_PRIM_KIND(p->flags);
    if (kind == KI_PRIM_KIND_INSTANCE || kind == KI_PRIM_KIND_GROUP ||
        (kind == KI_PRIM_KIND_PROCEDURAL && (p->flags & KI_PRIM_FLAG_COMPLEX_PROCEDURAL)))
      KiPrimitiveContract(p);
  });
  KiPrimitiveReferenceDestroy(made, 0);
  return result;
}
