/*
** Contents: interned record layouts of the four kinds. A layout is
** identified by its 128-bit mask and a contents by its four layouts, so
** equal layouts are equal pointers and every record of one layout comes
** from one free list.
**
** Layout rule: properties in alignment classes 8, then 4, then 2, in index
** order within a class; the record size is rounded up to the largest class,
** so every field is aligned. Layouts past 65,535 bytes are refused.
**
** Interning: lists are appended at the tail through atomic links and never
** shrink while the module runs. A search walks without locks; a miss takes
** the list's lock, searches again from the head and only then appends, so
** two threads asking for one mask get one layout. Each thread also keeps
** its last few answers from the shared lists (t_interned), which a loop
** asking for the same contents again finds without a search.
*/
#include <vector>

#include "geometry/model/interp/interp_private.h"
#include "geometry/model/model_private.h"
#include "ki/control.h"
#include "ki/geometry_fields.h"
#include "ki/memory.h"

KtStatus kv_pg_declare_standard_properties() noexcept;

namespace {

// KiPropertiesMatch hands out a pointer into this vector, so an answer stays valid only until the
// same thread calls that function again or stops the module.
thread_local std::vector<KtNat32> t_match;  // KiPropertiesMatch's answer, per thread

bool masks_equal(const KtNat32 a[4], const KtNat32 b[4]) noexcept { return std::memcmp(a, b, 4 * sizeof(KtNat32)) == 0; }
bool mask_empty(const KtNat32 m[4]) noexcept { return !(m[0] | m[1] | m[2] | m[3]); }

// True only when the module's is_farming hook is set and reports farming, and the calling thread
// is executing surface faceting. A missing module, a missing hook or a failed KiExecuteGet counts
// as not being on a worker.
bool on_faceting_worker() noexcept {
  kv_pg_vars *v = kv_pg_module();
  if (!v || !v->fetched.is_farming || !v->fetched.is_farming()) return false;
  KtNat32 execute = 0;
  return KiExecuteGet(&execute) == KI_STATUS_OK && execute == KI_EXECUTE_SURFACE_FACETING;
}

KtStatus make_records(KtEntityContents *e) noexcept {
  return kv_pg_make_records(e, KI_FREE_LIST_GEOMETRY_RECORDS, kv_pg_module()->record_lists,
                            kv_pg_record_prefix(e->kind));
}

KtEntityContents *new_entity_contents(KtNat32 kind, const KtNat32 mask[4]) noexcept {
  return kv_pg_entity_contents_new(kv_pg_module()->entity_contents_list, kind, mask);
}

void free_entity_contents(KtEntityContents *e) noexcept {
  kv_pg_entity_contents_free(kv_pg_module()->entity_contents_list, e);
}

// Kinds run from 1 to kKvPgKinds in layouts and ids, while descriptors are looked up from 0, hence
// the minus one. A property that is not declared yields null, which makes kv_pg_lay_out give it no
// space.
const KvPgDeclaration *describe_entity(KtNat32 kind, KtNat32 index) noexcept {
  const KtPropertyDescriptor *d = kv_pg_descriptor(kind - 1, index);
  return d && d->declared ? d : nullptr;
}

// The caller must be the list's only writer, in practice by holding its lock, because the tail is
// found and linked in two separate steps. The node must be complete beforehand: the release store
// publishes it to searches that hold no lock.
template <class T>
void append(std::atomic<T *> *head, T *node) noexcept {
  T *tail = head->load(std::memory_order_acquire);
  if (!tail) {
    head->store(node, std::memory_order_release);
    return;
  }
  for (T *n; (n = tail->next.load(std::memory_order_acquire));) tail = n;
  tail->next.store(node, std::memory_order_release);
}

// The acquire loads pair with the release stores in append, so a walker that sees a node also sees
// its mask, entries and records. Null means only that the mask was absent during this walk; a
// caller that wants to append must search again under the lock.
KtEntityContents *search_kind(std::atomic<KtEntityContents *> *head, const KtNat32 mask[4]) noexcept {
  for (KtEntityContents *e = head->load(std::memory_order_acquire); e; e = e->next.load(std::memory_order_acquire))
    if (masks_equal(e->mask, mask)) return e;
  return nullptr;
}

KtStatus entity_contents_fix(KtEntityContents *e, bool worker_rule);

// On a faceting worker the layout's records come from a child list of the
// parent registry's layout of the same mask.
KtStatus worker_records(KtEntityContents *e) noexcept {
  kv_pg_vars *v = kv_pg_module();
  KtGeometryContext *c = kv_pg_context();
  std::atomic<KtEntityContents *> *parent = c->registry.parent_entities[e->kind - 1];
  if (!parent) return make_records(e);
  // A worker reaches this point through find_entity_contents with entity_contents_lock already
  // held, so the order is entity_contents_lock first, then this one. Code holding
  // thread_contents_lock must not go on to take the other.
  std::lock_guard<std::mutex> hold(v->thread_contents_lock);
  KtEntityContents *p = search_kind(parent, e->mask);
  if (!p) {
    p = new_entity_contents(e->kind, e->mask);
    if (!p) return KI_STATUS_NO_MEMORY;
    // The false keeps the parent's layout on its own free list. With true, a worker would enter
    // worker_records again and lock the mutex it already holds.
    if (entity_contents_fix(p, false) != KI_STATUS_OK) {
      free_entity_contents(p);
      return KI_STATUS_NO_MEMORY;
    }
    append(parent, p);
  }
  // Besides naming the parent, this field tells kv_pg_entity_contents_free to destroy the records
  // as a child list, so it is set before the child is created and holds even if creation fails.
  e->parent_layout = p;
  e->records = KiFreeListChildCreate(p->records);
  if (!e->records) return KI_STATUS_NO_MEMORY;
  KiFreeListThreadSafetySet(e->records, 0);
  return KI_STATUS_OK;
}

// Computes the offsets, then gives the layout its free list. A mask whose properties take no space
// ends with record_size 0 and null records, which kv_pg_allocate_geom reads as nothing to
// allocate. On failure the caller still owns the layout and must free it.
KtStatus entity_contents_fix(KtEntityContents *e, bool worker_rule) {
  const KtStatus status = kv_pg_lay_out(e, describe_entity);
  if (status != KI_STATUS_OK || !e->record_size) return status;
  return worker_rule && on_faceting_worker() ? worker_records(e) : make_records(e);
}

// Contents without an interpolation table could not blend vertices: out of
// memory for it is out of memory for the contents.
bool vertex_table_of(KtContents c) noexcept {
  c->vertex_table = kv_pg_vertex_table_for(c->entities[KI_PROP_KIND_VERTEX - 1]);
  return c->vertex_table != nullptr;
}

// Builds a contents around four existing layouts, which it refers to but does not own. The caller
// appends the result to a list. The id is drawn last, so a failed vertex table uses up no number.
KtContents new_contents(KtEntityContents *const entities[kKvPgKinds]) noexcept {
  kv_pg_vars *v = kv_pg_module();
  auto *c = static_cast<_KtContents *>(KiFreeListAllocate(v->contents_list));
  if (!c) return nullptr;
  std::memset(static_cast<void *>(c), 0, sizeof *c);
  new (&c->next) std::atomic<_KtContents *>(nullptr);
  for (KtNat32 k = 0; k < kKvPgKinds; ++k) c->entities[k] = entities[k];
  if (!vertex_table_of(c)) {
    KiFreeListDeallocate(v->contents_list, c);
    return nullptr;
  }
  c->id = v->contents_ids.fetch_add(1);
  return c;
}

// Compares layout pointers rather than masks, which is enough within one registry because equal
// masks there share one layout. Across registries the pointers differ, so KiContentsThreadMerge
// compares masks instead.
KtContents search_contents(std::atomic<_KtContents *> *head, KtEntityContents *const entities[kKvPgKinds]) noexcept {
  for (_KtContents *c = head->load(std::memory_order_acquire); c; c = c->next.load(std::memory_order_acquire))
    if (std::memcmp(c->entities, entities, sizeof c->entities) == 0) return c;
  return nullptr;
}

// Null contents stand for the module's default contents, and if there are none either, the masks
// come out all zero.
void masks_of(KtContents c, KtNat32 masks[kKvPgKinds][4]) noexcept {
  if (!c) c = kv_pg_default_contents();
  for (KtNat32 k = 0; k < kKvPgKinds; ++k)
    for (KtNat32 w = 0; w < 4; ++w) masks[k][w] = c ? c->entities[k]->mask[w] : 0;
}

// Detaches the whole chain first, then releases node by node. The next pointer is read before
// release, since the node's memory is gone afterwards. Nobody may still be searching the list.
template <class T>
void free_list_of(std::atomic<T *> *head, void (*release)(T *)) noexcept {
  for (T *n = head->exchange(nullptr); n;) {
    T *next = n->next.load();
    release(n);
    n = next;
  }
}

}  // namespace

bool kv_pg_on_faceting_worker() noexcept { return on_faceting_worker(); }

// The counter gives every call its own list number above the base. Blocks are prefix bytes larger
// than the record, and the layout's offsets count from after the prefix.
KtStatus kv_pg_make_records(KtEntityContents *e, KtNat32 base, std::atomic<KtNat32> &counter,
                            KtNat32 prefix) noexcept {
  const KtNat32 n = counter.fetch_add(1);
  e->records = kv_pg_free_list_create(base + n, e->record_size + prefix);
  return e->records ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
}

KtEntityContents *kv_pg_entity_contents_new(KtFreeList list, KtNat32 kind, const KtNat32 mask[4]) noexcept {
  auto *e = static_cast<KtEntityContents *>(KiFreeListAllocate(list));
  if (!e) return nullptr;
  // The free list returns raw memory, so the node is zeroed and its atomics are then constructed
  // in place. Zero also means no records and no parent layout, which lets
  // kv_pg_entity_contents_free take a half-built node.
  std::memset(static_cast<void *>(e), 0, sizeof *e);
  new (&e->next) std::atomic<KtEntityContents *>(nullptr);
  new (&e->calls_generation) std::atomic<KtNat32>(0);
  e->kind = kind;
  // Absent properties need offset -1, because 0 is the valid offset of a record's first field.
  for (KvPgEntry &x : e->entries) x = {-1, 0};
  std::memcpy(e->mask, mask, sizeof e->mask);
  return e;
}

void kv_pg_entity_contents_free(KtFreeList list, KtEntityContents *e) noexcept {
  if (e->records) e->parent_layout ? KiFreeListChildDestroy(e->records) : KiFreeListDestroy(e->records);
  KiFreeListDeallocate(list, e);
}

// Works in two passes: the first sums the bytes of each alignment class, the second hands out
// offsets. With 24 bytes of class 8, 12 of class 4 and 2 of class 2, the classes start at 0, 24
// and 36, and the 38 bytes round up to a record of 40. Entries are written only after the size
// check, so a refused layout keeps its offsets at -1.
KtStatus kv_pg_lay_out(KtEntityContents *e, KvPgDescribe describe) noexcept {
  KtNat32 class_bytes[9] = {}, largest = 0, stored = 0;
  uint64_t total = 0;
  KtNat32 classes[128] = {};
  for (KtNat32 i = 0; i < kv_pg_max_props(); ++i) {
    if (!kv_pg_mask_has(e->mask, i)) continue;
    const KvPgDeclaration *d = describe(e->kind, i);
    // An undeclared property or one of size 0 stays in the mask but gets no entry. The layout is
    // still found by its full mask, while lookups of that property's offset give -1.
    if (!d || d->size == 0) continue;
    kv_pg_type_size(d->type, nullptr, &classes[i]);
    class_bytes[classes[i]] += d->size;
    total += d->size;
    if (classes[i] > largest) largest = classes[i];
    ++stored;
  }
  // Rounding comes before the limit check, so padding counts: 65,530 bytes with an eight-byte
  // class become 65,536 and are refused. A layout that stores nothing has largest 0 and must skip
  // the division.
  if (largest) total = (total + largest - 1) / largest * largest;
  if (total > kKvPgMaxRecordBytes) {
    kv_pg_diagnostic_nat(KI_STATUS_BAD_ARGUMENT, KI_GEOMETRY_MSG_RECORD_TOO_LARGE, KtNat32(total));
    return KI_STATUS_BAD_ARGUMENT;
  }
  KtNat32 next[9] = {};
  next[4] = class_bytes[8];
  next[2] = next[4] + class_bytes[4];
  e->present_count = 0;
  for (KtNat32 i = 0; i < kv_pg_max_props(); ++i) {
    // A class of 0 marks a property the first pass skipped, so describe is not null for those that
    // get past this line.
    if (!classes[i]) continue;
    const KtNat32 size = describe(e->kind, i)->size;
    // Since i rises, present lists the stored properties in index order, which can differ from
    // their order in the record.
    e->present[e->present_count++] = KtNat8(i);
    e->entries[i] = {KtInt32(next[classes[i]]), size};
    assert((classes[i] == 2 || classes[i] == 4 || classes[i] == 8) && next[classes[i]] % classes[i] == 0);
    next[classes[i]] += size;
  }
  // Eight-byte fields first, then four, then two: each class ends where the
  // next begins, and the last inside the record.
  assert(next[8] == class_bytes[8] && next[4] == next[8] + class_bytes[4] && next[2] == next[4] + class_bytes[2]);
  assert(next[2] <= total);
  e->record_size = KtNat32(total);
  e->stored = stored;
  return KI_STATUS_OK;
}

KtContents kv_pg_default_contents() noexcept {
  kv_pg_vars *v = kv_pg_module();
  return v ? v->default_contents : nullptr;
}

namespace {

// The searches below with the module and the calling thread's context
// fetched once by the caller (a layout asks for five of them).
KtEntityContents *find_entity_contents(kv_pg_vars *v, KtGeometryContext *c, KtNat32 kind,
                                       const KtNat32 mask[4]) noexcept {
  // Null covers both bad input and running out of memory; callers cannot tell the two apart.
  if (!v || !c || kind < 1 || kind > kKvPgKinds) return nullptr;
  // The context's registry decides which list is searched: the shared one, or a faceting thread's
  // own.
  std::atomic<KtEntityContents *> *head = c->registry.entities[kind - 1];
  if (KtEntityContents *e = search_kind(head, mask)) return e;
  std::lock_guard<std::mutex> hold(v->entity_contents_lock);
  if (KtEntityContents *e = search_kind(head, mask)) return e;  // another thread made it meanwhile
  KtEntityContents *e = new_entity_contents(kind, mask);
  if (!e) return nullptr;
  // An empty mask needs no offsets or records, so the new node is already complete. Any other
  // layout is finished before append, because searches can find it without a lock from then on.
  if (!mask_empty(mask) && entity_contents_fix(e, true) != KI_STATUS_OK) {
    free_entity_contents(e);
    return nullptr;
  }
  append(head, e);
  return e;
}

KtContents find_contents(kv_pg_vars *v, KtGeometryContext *c, KtEntityContents *const entities[kKvPgKinds]) noexcept {
  if (!v || !c) return nullptr;
  KtContents d = v->default_contents;
  // The default contents are tried first, whichever registry the thread uses, so asking for the
  // default layouts returns that very pointer even when it is not on the thread's list.
  if (d && std::memcmp(d->entities, entities, sizeof d->entities) == 0) return d;
  std::atomic<_KtContents *> *head = c->registry.contents;
  if (KtContents found = search_contents(head, entities)) return found;
  std::lock_guard<std::mutex> hold(v->contents_lock);
  if (KtContents found = search_contents(head, entities)) return found;
  KtContents n = new_contents(entities);
  if (n) append(head, n);
  return n;
}

}  // namespace

KtEntityContents *kv_find_entity_contents(KtNat32 kind, const KtNat32 mask[4]) noexcept {
  return find_entity_contents(kv_pg_module(), kv_pg_context(), kind, mask);
}

KtContents kv_find_contents(KtEntityContents *const entities[kKvPgKinds]) noexcept {
  return find_contents(kv_pg_module(), kv_pg_context(), entities);
}

namespace {

// The contents this thread interned lately, by their four masks: the same
// few layouts are asked for again and again. Only answers from the shared
// registry, which lives until the module stops, are kept, each with the
// number of the module start it came from and the default contents it was
// found beside, so no entry outlives the contents it names or goes stale.
struct InternedEntry {
  KtNat32 masks[kKvPgKinds][4];
  KtNat32 epoch;  // 0: empty
  KtContents default_contents, contents;
};
constexpr KtNat32 kInterned = 16;
thread_local InternedEntry t_interned[kInterned];
std::atomic<KtNat32> g_epoch{0};  // module starts so far, across the process

// The 16 mask words as eight 64-bit ones.
struct MaskWords {
  uint64_t w[8];
  explicit MaskWords(const KtNat32 masks[kKvPgKinds][4]) noexcept { std::memcpy(w, masks, sizeof w); }
  bool operator==(const MaskWords &o) const noexcept {
    uint64_t d = 0;
    for (int i = 0; i < 8; ++i) d |= w[i] ^ o.w[i];
    return d == 0;
  }
};
static_assert(sizeof(MaskWords) == sizeof(InternedEntry::masks), "four masks of four words");

// Picks one of 16 slots from the top four bits, 0 to 15. The odd factors 1, 3, 5 up to 15 make a
// word's position count, so the same word in two places does not simply cancel out. Two mask sets
// landing on one slot only evict each other, because the caller compares the full masks.
InternedEntry &interned_slot(const MaskWords &m) noexcept {
  uint64_t h = 0;
  for (int i = 0; i < 8; ++i) h ^= m.w[i] * (2 * i + 1);
  h *= 0x9E3779B97F4A7C15ull;
  return t_interned[h >> 60];
}
static_assert(kInterned == 16, "the slot is the hash's top four bits");

}  // namespace

KtContents kv_pg_contents_of_masks(const KtNat32 masks[kKvPgKinds][4]) noexcept {
  kv_pg_vars *v = kv_pg_module();
  KtGeometryContext *c = kv_pg_context();
  if (!v || !c) return nullptr;
  // A thread with its own registry must bypass the cache in both directions: its contents are
  // freed by kv_pg_destroy_thread_contents while the thread-local entries would live on.
  const bool shared = c->registry.contents == &v->contents_head;
  const KtNat32 epoch = g_epoch.load(std::memory_order_relaxed);
  const MaskWords asked(masks);
  InternedEntry &slot = interned_slot(asked);
  // The epoch is tested so that a pointer left from an earlier module start is never returned. The
  // default is tested because find_contents prefers it, so changing the default can change the
  // answer for the same masks.
  if (shared && slot.epoch == epoch && slot.default_contents == v->default_contents && MaskWords(slot.masks) == asked)
    return slot.contents;
  KtEntityContents *e[kKvPgKinds];
  // Each search takes and releases its lock before the next, and all are done before find_contents
  // takes contents_lock, so the two locks are not nested here.
  for (KtNat32 k = 0; k < kKvPgKinds; ++k)
    if (!(e[k] = find_entity_contents(v, c, k + 1, masks[k]))) return nullptr;
  const KtContents found = find_contents(v, c, e);
  if (found && shared) {
    std::memcpy(slot.masks, masks, sizeof slot.masks);
    slot.epoch = epoch;
    slot.default_contents = v->default_contents;
    slot.contents = found;
  }
  return found;
}

// Edits a copy of the masks and looks up the result; the given contents are left as they are.
// Repeated ids are harmless, unknown ones are skipped, and null contents start from the default.
KtContents kv_pg_contents_change(KtContents contents, KtNat32 count, const KtNat32 *ids, bool add) noexcept {
  if (!kv_pg_module()) return nullptr;
  KtNat32 masks[kKvPgKinds][4];
  masks_of(contents, masks);
  for (KtNat32 i = 0; ids && i < count; ++i) {
    const KtNat32 kind = kv_pg_kind_of(ids[i]), index = kv_pg_index_of(ids[i]);
    if (kind < 1 || kind > kKvPgKinds || index >= kv_pg_max_props()) continue;  // no such property
    // Five low bits select the bit and the rest the word: index 37 is bit 5 of word 1.
    KtNat32 &word = masks[kind - 1][index >> 5];
    word = add ? word | 1u << (index & 31) : word & ~(1u << (index & 31));
  }
  return kv_pg_contents_of_masks(masks);
}

KtInt32 kv_pg_find_offset(KtContents contents, KtNat32 id) noexcept {
  const KtNat32 kind = kv_pg_kind_of(id), index = kv_pg_index_of(id);
  if (!contents || kind < 1 || kind > kKvPgKinds || index >= kv_pg_max_props()) return -1;
  return contents->entities[kind - 1]->entries[index].offset;
}

// The steps depend on each other: the free lists supply the nodes, and the standard properties
// must be declared before the default contents are laid out, or they would get no space. Any
// failure goes through kv_pg_contents_stop, which copes with lists that were never created.
KtStatus kv_pg_contents_start() noexcept {
  kv_pg_vars *v = kv_pg_module();
  if (!v) return KI_STATUS_BAD_ARGUMENT;
  if (g_epoch.fetch_add(1, std::memory_order_relaxed) + 1 == 0) g_epoch.store(1);  // 0 marks an empty entry
  // Ids begin at 1 so that KiContentsGetId can answer 0 for null contents.
  v->contents_ids = 1;
  v->record_lists = 0;
  v->contents_list = kv_pg_free_list_create(KI_FREE_LIST_GEOMETRY_CONTENTS, sizeof(_KtContents));
  v->entity_contents_list = kv_pg_free_list_create(KI_FREE_LIST_GEOMETRY_ENTITY_CONTENTS, sizeof(KtEntityContents));
  KtStatus status = v->contents_list && v->entity_contents_list ? kv_pg_declare_standard_properties()
                                                               : KI_STATUS_NO_MEMORY;
  if (status == KI_STATUS_OK) {
    KtNat32 masks[kKvPgKinds][4];
    kv_pg_default_property_masks(masks);
    v->default_contents = kv_pg_contents_of_masks(masks);
    if (!v->default_contents) status = KI_STATUS_NO_MEMORY;
  }
  if (status != KI_STATUS_OK) kv_pg_contents_stop();
  return status;
}

KtStatus kv_pg_contents_stop() noexcept {
  kv_pg_vars *v = kv_pg_module();
  if (!v) return KI_STATUS_OK;
  kv_pg_vertex_tables_free();  // they name the layouts freed below
  KtStatus status = KI_STATUS_OK;
  if (v->contents_list) {
    free_list_of<_KtContents>(&v->contents_head, [](_KtContents *c) {
      KiFreeListDeallocate(kv_pg_module()->contents_list, c);
    });
  }
  // Freeing a layout also destroys its record list and returns the node to entity_contents_list,
  // so this must happen before that list itself is destroyed.
  if (v->entity_contents_list)
    for (auto &head : v->entity_heads) free_list_of<KtEntityContents>(&head, free_entity_contents);
  if (v->contents_list) status |= KiFreeListDestroy(v->contents_list);
  if (v->entity_contents_list) status |= KiFreeListDestroy(v->entity_contents_list);
  v->contents_list = v->entity_contents_list = nullptr;
  v->default_contents = nullptr;
  for (KtContents &c : v->kind_contents) c = nullptr;
  std::vector<KtNat32>().swap(t_match);
  return status;
}

// ---- records ----

KtStatus kv_pg_allocate_geom(KtPrim primitive, KtNat32 kind_index, KtEntityContents *layout, void **record) noexcept {
  *record = nullptr;
  // No record list means the layout stores nothing: success with a null record, which
  // kv_pg_deallocate_geom accepts in turn.
  if (!layout->records) return KI_STATUS_OK;
  const KtNat32 prefix = kv_pg_record_prefix(layout->kind);
  void *block = KiFreeListAllocate(layout->records);
  if (!block) return KI_STATUS_NO_MEMORY;
  if (prefix) std::memcpy(block, &primitive, sizeof primitive);  // the owner word
  void *r = static_cast<unsigned char *>(block) + prefix;
  assert(reinterpret_cast<uintptr_t>(r) % 8 == 0);  // every class-8 field is aligned
  std::memset(r, 0, layout->record_size);
  *record = r;  // before the create call-backs: a primitive's may read its own properties
  // The record is already handed out at this point, so when a call-back fails the caller gets an
  // error status together with a block it still holds.
  return kv_pg_evaluate_layout_new(kind_index, layout, primitive, r);
}

KtStatus kv_pg_deallocate_geom(KtPrim primitive, KtNat32 kind_index, KtEntityContents *layout, void *record) noexcept {
  if (!record) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  // The destroy call-backs need the record's values, so they run before the block goes back. Their
  // failure does not keep the block; both statuses are combined. The block begins prefix bytes
  // before the record.
  status |= kv_pg_evaluate_layout_destroy(kind_index, layout, primitive, record, kv_pg_max_props());
  return status | KiFreeListDeallocate(layout->records,
                                       static_cast<unsigned char *>(record) - kv_pg_record_prefix(layout->kind));
}

KtStatus kv_pg_get_entity_property(KtEntityContents *layout, KtPrim primitive, void *record, KtNat32 id,
                                   KtData *cell) noexcept {
  const KtNat32 index = kv_pg_index_of(id);
  // A stored property is read from the record; any other is answered by its default evaluation, so
  // asking for a property the layout lacks is not an error.
  if (kv_pg_layout_stores(layout, index)) {
    kv_pg_stored_cell(layout, record, index, cell);
    return KI_STATUS_OK;
  }
  return kv_pg_evaluate_property_default(layout->kind - 1, index, primitive, record, cell);
}

KtStatus kv_pg_reset_entity_property(KtEntityContents *layout, KtPrim primitive, void *record, KtNat32 id) noexcept {
  // Id 0 means the whole layout: each create call-back is run again on the existing record,
  // without clearing it first.
  if (id == 0) {
    KtStatus status = KI_STATUS_OK;
    status |= kv_pg_evaluate_layout_new(layout->kind - 1, layout, primitive, record);
    return status;
  }
  const KtNat32 index = kv_pg_index_of(id);
  if (!kv_pg_layout_stores(layout, index)) return KI_STATUS_OK;
  return kv_pg_evaluate_property_new(layout->kind - 1, index, primitive, record);
}

// ---- faceting workers ----

KtStatus KiContentsThreadMerge(KtContents *cell, KtContents contents) noexcept {
  kv_pg_vars *v = kv_pg_module();
  KtGeometryContext *c = kv_pg_context();
  if (!contents || !v || !c) return KI_STATUS_OK;
  std::atomic<_KtContents *> *parent = c->registry.parent_contents;
  if (!parent) return KI_SEVERITY_ERROR;
  std::lock_guard<std::mutex> hold(v->thread_contents_lock);
  if (!parent->load(std::memory_order_acquire)) return KI_STATUS_OK;
  for (_KtContents *p = parent->load(); p; p = p->next.load())
    if (p == contents) return KI_STATUS_OK;  // it came from the parent chain
  KtContents found = nullptr;
  for (_KtContents *p = parent->load(); p && !found; p = p->next.load()) {
    bool same = true;
    for (KtNat32 k = 0; k < kKvPgKinds && same; ++k) same = masks_equal(p->entities[k]->mask, contents->entities[k]->mask);
    if (same) found = p;
  }
  if (!found) {
    KtEntityContents *e[kKvPgKinds];
    for (KtNat32 k = 0; k < kKvPgKinds; ++k) {
      std::atomic<KtEntityContents *> *head = c->registry.parent_entities[k];
      e[k] = search_kind(head, contents->entities[k]->mask);
      if (!e[k]) {
        e[k] = new_entity_contents(k + 1, contents->entities[k]->mask);
        if (!e[k]) return KI_STATUS_FATAL_NO_MEMORY;
        // The lock held here is the one worker_records takes, so the worker rule must stay off,
        // and the parent's layout needs a list of its own anyway.
        if (!mask_empty(e[k]->mask) && entity_contents_fix(e[k], false) != KI_STATUS_OK) {
          free_entity_contents(e[k]);
          return KI_STATUS_FATAL_NO_MEMORY;
        }
        append(head, e[k]);
      }
    }
    found = new_contents(e);
    if (!found) return KI_STATUS_FATAL_NO_MEMORY;
    append(parent, found);
  }
  if (cell) {
    *cell = found;
    return KI_STATUS_OK;
  }
  KtStatus status = KI_STATUS_OK;
  for (KtNat32 k = 0; k < kKvPgKinds; ++k)
    if (contents->entities[k]->records && found->entities[k]->records)
      status |= KiFreeListAppend(found->entities[k]->records, contents->entities[k]->records);
  return status;
}

KtStatus kv_pg_destroy_thread_contents(KvPgRegistry *r) noexcept {
  KtStatus status = KI_STATUS_OK;
  // Merging comes first because it reads the layouts and their record lists, which the next two
  // steps free. One failed merge does not stop the others; the statuses are combined.
  for (_KtContents *c = r->own_contents.load(); c; c = c->next.load()) status |= KiContentsThreadMerge(nullptr, c);
  for (auto &head : r->own_entities) free_list_of<KtEntityContents>(&head, free_entity_contents);
  free_list_of<_KtContents>(&r->own_contents, [](_KtContents *c) {
    KiFreeListDeallocate(kv_pg_module()->contents_list, c);
  });
  return status;
}

// ---- the interface ----

KtInt32 KiContentsFindOffset(KtContents contents, KtNat32 id) noexcept { return kv_pg_find_offset(contents, id); }

KvFieldRef KvContentsFieldRef(KtContents contents, KtNat32 id) noexcept {
  KvFieldRef ref{-1, 0, 0};
  const KtNat32 kind = kv_pg_kind_of(id), index = kv_pg_index_of(id);
  if (!contents || kind < 1 || kind > kKvPgKinds || index >= kv_pg_max_props()) return ref;
  const KvPgEntry &e = contents->entities[kind - 1]->entries[index];
  if (e.offset < 0) return ref;
  ref.offset = e.offset;
  ref.size = e.size;
  ref.type = kv_pg_find_property_type(kind - 1, index);
  return ref;
}

KtContents KiContentsGetDefault(void) noexcept { return kv_pg_default_contents(); }

KtStatus KiContentsSetDefault(KtContents contents) noexcept {
  if (kv_pg_vars *v = kv_pg_module()) v->default_contents = contents;
  return KI_STATUS_OK;
}

KtInt32 KiContentsGetId(KtContents contents) noexcept { return contents ? KtInt32(contents->id) : 0; }

KtNat32 KiContentsGetEntitySize(KtContents contents, KtNat32 flags) noexcept {
  if (!contents) return 0;
  KtNat32 total = 0;
  for (KtNat32 k = 0; k < kKvPgKinds; ++k)
    if (flags & (1u << k)) total += contents->entities[k]->record_size;
  return total;
}

KtInt32 KiContentsIsSubset(KtContents a, KtContents b, KtNat32 flags) noexcept {
  if (!a) return 1;
  if (!b) return 0;
  // Bit k of flags selects kind k + 1. A selected kind fails as soon as a has a mask bit that b
  // lacks; kinds not selected are ignored. Null a is a subset of anything, even of null.
  for (KtNat32 k = 0; k < kKvPgKinds; ++k) {
    if (!(flags & (1u << k))) continue;
    for (KtNat32 w = 0; w < 4; ++w)
      if (a->entities[k]->mask[w] & ~b->entities[k]->mask[w]) return 0;
  }
  return 1;
}

KtContents KiContentsUnion(KtContents contents, KtNat32 count, const KtNat32 *ids) noexcept {
  return kv_pg_contents_change(contents, count, ids, true);
}

KtContents KiContentsSubtract(KtContents contents, KtNat32 count, const KtNat32 *ids) noexcept {
  return kv_pg_contents_change(contents, count, ids, false);
}

KtContents KiContentsMatch(KtNat32 count, const KtNat32 *ids) noexcept {
  if (!kv_pg_module()) return nullptr;
  KtNat32 masks[kKvPgKinds][4];
  // Starts from the default property masks, not from the current default contents, so
  // KiContentsSetDefault does not affect the result.
  kv_pg_default_property_masks(masks);
  for (KtNat32 i = 0; ids && i < count; ++i) {
    const KtNat32 kind = kv_pg_kind_of(ids[i]), index = kv_pg_index_of(ids[i]);
    if (kind >= 1 && kind <= kKvPgKinds && index < kv_pg_max_props()) masks[kind - 1][index >> 5] |= 1u << (index & 31);
  }
  return kv_pg_contents_of_masks(masks);
}

// The masks of a are always kept in full; flags choose the kinds for which those of b are added. A
// null argument is treated as empty only when flags name all records, otherwise the answer is
// null.
KtContents KiContentsUnionContents(KtContents a, KtContents b, KtNat32 flags) noexcept {
  if ((flags & KI_CONTENTS_ALL_RECORDS) == KI_CONTENTS_ALL_RECORDS) {
    if (!a) return b;
    if (!b || a == b) return a;
  }
  if (!a || !b) return nullptr;
  KtNat32 masks[kKvPgKinds][4];
  for (KtNat32 k = 0; k < kKvPgKinds; ++k)
    for (KtNat32 w = 0; w < 4; ++w)
      masks[k][w] = a->entities[k]->mask[w] | (flags & (1u << k) ? b->entities[k]->mask[w] : 0);
  return kv_pg_contents_of_masks(masks);
}

KtStatus KiPropertiesMatch(KtContents contents, KtNat32 *count, KtNat32 **ids) noexcept {
  if (count) *count = 0;
  if (ids) *ids = nullptr;
  if (!contents) contents = kv_pg_default_contents();
  if (!contents) return KI_STATUS_OK;
  try {
    t_match.clear();
    for (KtNat32 k = 0; k < kKvPgKinds; ++k) {
      const KtEntityContents *e = contents->entities[k];
      // Lists only properties that have space in the record, as kind in the bits above the low
      // eight and index below: kind 2, index 5 gives 517.
      for (KtNat32 i = 0; i < kv_pg_max_props(); ++i)
        if (e->entries[i].offset >= 0) t_match.push_back(e->kind << 8 | i);
    }
  } catch (...) {
    return KI_STATUS_NO_MEMORY;
  }
  if (count) *count = KtNat32(t_match.size());
  if (ids) *ids = t_match.data();
  return KI_STATUS_OK;
}

void *KiContentsDebug(void) noexcept { return nullptr; }
