/*
** Surface contents: the record layouts of a surface primitive's face edges
** and face loops, their property table, and the surface-object records the
** surfaces module keeps per entity. Layouts follow the entity rule; they
** differ in that new layouts go to the head of their lists, carry the
** kind's default mask, and a kind joins a contents only while one of its
** properties 0-31 is set.
**
** The registry is module-wide and unlocked: surfaces are built on the
** thread that owns the scene. The match buffer lasts to the next call.
*/
#include "geometry/model/model_private.h"

namespace {

// Null until the module's variables exist. Callers that can run early test this result and the
// property table before using either.
KvPgSurfVars *surf() noexcept {
  kv_pg_vars *v = kv_pg_module();
  return v ? &v->surf : nullptr;
}

// The descriptor of an id's slot, declared or not (its built-in call-backs
// answer for an undeclared one); null for an id of no slot.
KvPgSurfDescriptor *surf_slot(KtNat32 id) noexcept {
  // Kinds count from 1 and an id is kind << 8 | index, so 0x114 is kind 1, index 20, and lands in
  // kinds[0].props[20]. Both range checks come before the subscript, because ids arrive here
  // straight from callers.
  KvPgSurfVars *s = surf();
  const KtNat32 kind = kv_pg_kind_of(id), index = kv_pg_index_of(id);
  if (!s || !s->properties || kind < 1 || kind > kKvPgSurfKinds || index >= kv_pg_max_props()) return nullptr;
  return &s->properties->kinds[kind - 1].props[index];
}

// Used wherever a call-back runs or a declaration is needed: an undeclared property gives null,
// which callers treat as having no call-back.
KvPgSurfDescriptor *surf_descriptor(KtNat32 id) noexcept {
  KvPgSurfDescriptor *d = surf_slot(id);
  return d && d->declared ? d : nullptr;
}

// The lookup kv_pg_lay_out is given in find_entity, to learn about each property by kind and
// index. Null stands for an undeclared property.
const KvPgDeclaration *describe_surf(KtNat32 kind, KtNat32 index) noexcept {
  return surf_descriptor(kind << 8 | index);
}

// Answers for a property the layout does not store. The cell points at one zero block shared by
// every property that uses this default, so its reader must not write through the pointer,
// although the const is cast away. The type is set to NAT32_PTR whatever type the property was
// declared with.
KtStatus zero_default(KtPrim, void *, KtData *cell, KtNat32) {
  cell->type = KI_TYPE_NAT32_PTR;
  cell->value.ptr = const_cast<unsigned char *>(kv_pg_zero_block);
  return KI_STATUS_OK;
}

// Runs for every slot at start and again after each successful declaration. A declaration
// therefore drops call-backs set on the slot before it, and KiSurfPropertySetCallBack has to come
// afterwards. default_value must not be null, since KiSurfObjGetEntityProperty calls it without a
// test.
void install_defaults(KvPgSurfDescriptor &d) noexcept {
  d.create = d.destroy = nullptr;
  d.copy = nullptr;
  d.default_value = zero_default;
  d.surfaces_hook = nullptr;
  d.convert = nullptr;
}

// Returns the new id, or 0 on failure. Zero cannot be mistaken for a property because kinds start
// at 1.
KtNat32 declare(KtNat32 kind, const char *name, KtNat32 type, KtNat32 count) noexcept {
  KvPgSurfVars *s = surf();
  if (!s || !s->properties) return 0;
  KtNat32 element = 0;
  if (type != KI_TYPE_DATA) kv_pg_type_size(type, &element, nullptr);  // a typed cell cannot live here
  KtSurfPropertyTable *t = s->properties;
  KvPgDeclaration *d = kv_pg_declare(t->kinds[kind - 1], t->mandatory_mark, kind, name, type, element, count);
  if (!d) return 0;
  install_defaults(static_cast<KvPgSurfDescriptor &>(*d));
  return d->id;
}

// ---- interning ----

KtSurfEntityContents *find_entity(KtNat32 kind, const KtNat32 requested[4]) noexcept {
  KvPgSurfVars *s = surf();
  KtNat32 mask[4];
  // The defaults are added before the search, so a kind that is present has its default properties
  // whatever was asked for. With default word 0x2, a request of 0x100000 becomes 0x100002.
  for (KtNat32 w = 0; w < 4; ++w) mask[w] = requested[w] | s->properties->kinds[kind - 1].default_mask[w];
  for (KtSurfEntityContents *e = s->entities[kind - 1]; e; e = e->next.load(std::memory_order_relaxed))
    if (std::memcmp(e->mask, mask, sizeof mask) == 0) return e;
  KtSurfEntityContents *e = kv_pg_entity_contents_new(s->entity_contents_list, kind, mask);
  if (!e) return nullptr;
  KtStatus status = kv_pg_lay_out(e, describe_surf);
  // A layout that stores nothing gets no record list. allocate then succeeds and leaves the cell
  // null.
  if (status == KI_STATUS_OK && e->record_size)
    status = kv_pg_make_records(e, KI_FREE_LIST_GEOMETRY_SURF_RECORDS, s->record_lists);
  if (status != KI_STATUS_OK) {
    kv_pg_entity_contents_free(s->entity_contents_list, e);
    return nullptr;
  }
  // Linked only once laid out and given its record list, so a failure above leaves the entity list
  // as it was.
  e->next.store(s->entities[kind - 1], std::memory_order_relaxed);
  s->entities[kind - 1] = e;
  return e;
}

// Interns a contents by its kind mask and its row of layout pointers. Comparing the pointers is
// enough because the layouts are themselves interned, and intern supplies them in ascending kind
// order. A count of 0 is valid and gives the contents of no kinds, which
// KiPrimitiveSetSurfContents uses.
KtSurfContents *find_contents(KtSurfEntityContents *const *entities, KtNat32 count, KtNat32 kind_mask) noexcept {
  KvPgSurfVars *s = surf();
  for (KtSurfContents *c = s->contents; c; c = c->next)
    if (c->kind_mask == kind_mask && c->count == count &&
        (count == 0 || std::memcmp(c->entities, entities, count * sizeof *entities) == 0))
      return c;
  auto *c = static_cast<KtSurfContents *>(KiFreeListAllocate(s->contents_list));
  if (!c) return nullptr;
  // Cleared first so that a contents with no kinds holds a null array, which
  // kv_pg_surf_contents_stop passes to KiDeallocate.
  c->entities = nullptr;
  if (count) {
    c->entities = static_cast<KtSurfEntityContents **>(KiAllocate(count * sizeof *entities));
    if (!c->entities) {
      KiFreeListDeallocate(s->contents_list, c);
      return nullptr;
    }
    // The array is copied because intern passes one on its stack. The layouts it points to stay
    // shared between contents and belong to the entity lists.
    std::memcpy(c->entities, entities, count * sizeof *entities);
  }
  c->count = count;
  c->kind_mask = kind_mask;
  c->next = s->contents;
  s->contents = c;
  return c;
}

// Turns one mask per kind into a shared contents. If a later kind fails, layouts made for earlier
// kinds stay in their lists, where a later request finds them.
KtSurfContents *intern(const KtNat32 masks[kKvPgSurfKinds][4]) noexcept {
  KvPgSurfVars *s = surf();
  if (!s || !s->properties || !s->contents_list) return nullptr;
  KtSurfEntityContents *entities[kKvPgSurfKinds];
  KtNat32 count = 0, kind_mask = 0;
  for (KtNat32 k = 1; k <= kKvPgSurfKinds; ++k) {
    if (masks[k - 1][0] == 0) continue;  // only properties 0-31 bring a kind in
    if (!(entities[count++] = find_entity(k, masks[k - 1]))) return nullptr;
    kind_mask |= 1u << (k - 1);
  }
  return find_contents(entities, count, kind_mask);
}

// Accepts null contents, so callers can ask about a primitive that has none. Null means the kind
// is absent.
KtSurfEntityContents *layout_of(const KtSurfContents *c, KtNat32 kind) noexcept {
  for (KtNat32 i = 0; c && i < c->count; ++i)
    if (c->entities[i]->kind == kind) return c->entities[i];
  return nullptr;
}

// Sets or clears the bit of each id: index 40 is word 1, bit 8. Ids of an unknown kind or too
// large an index are skipped without an error, and a null array changes nothing.
void apply_ids(KtNat32 masks[kKvPgSurfKinds][4], KtNat32 count, const KtNat32 *ids, bool add) noexcept {
  for (KtNat32 i = 0; ids && i < count; ++i) {
    const KtNat32 kind = kv_pg_kind_of(ids[i]), index = kv_pg_index_of(ids[i]);
    if (kind < 1 || kind > kKvPgSurfKinds || index >= kv_pg_max_props()) continue;
    KtNat32 &word = masks[kind - 1][index >> 5];
    word = add ? word | 1u << (index & 31) : word & ~(1u << (index & 31));
  }
}

// The property table must exist; both callers test it first.
void default_masks(KtNat32 masks[kKvPgSurfKinds][4]) noexcept {
  const KvPgSurfVars *s = surf();
  for (KtNat32 k = 0; k < kKvPgSurfKinds; ++k)
    std::memcpy(masks[k], s->properties->kinds[k].default_mask, sizeof masks[k]);
}

// Rebuilds the masks from an existing contents, edits them and interns the result. The contents
// passed in is not altered, since other primitives may share it.
KtSurfContents *change(KtSurfContents *contents, KtNat32 count, const KtNat32 *ids, bool add) noexcept {
  KvPgSurfVars *s = surf();
  if (!s || !s->properties) return nullptr;
  KtNat32 masks[kKvPgSurfKinds][4];
  default_masks(masks);
  if (contents)
    for (KtNat32 k = 1; k <= kKvPgSurfKinds; ++k) {
      // A kind the contents lacks starts from zero and not from its defaults; otherwise any union
      // would bring in each kind that has a default property.
      const KtSurfEntityContents *e = layout_of(contents, k);
      if (e) std::memcpy(masks[k - 1], e->mask, sizeof masks[k - 1]);
      else std::memset(masks[k - 1], 0, sizeof masks[k - 1]);
    }
  else if (!add)
    return KiSurfContentsMatch(count, ids);
  // Subtracting a default property has no effect while the kind keeps another of its properties
  // 0-31, since find_entity puts it back. With default 0x2 and mask 0x6, removing index 1 leaves
  // 0x4, which becomes 0x6 again. Removing indices 1 and 2 together leaves 0, and the kind drops
  // out.
  apply_ids(masks, count, ids, add);
  return intern(masks);
}

// ---- the primitive's property ----

KtStatus read_contents(KtPrim p, KtSurfContents **out) noexcept {
  *out = nullptr;
  KtData cell{};
  const KtStatus status = kv_pg_primitive_get_property(p, KI_PROP_PRIM_SURF_CONTENTS, &cell);
  if (status != KI_STATUS_OK) return status;
  // The cell holds the address of the stored pointer and not the contents pointer itself, matching
  // what store_contents passes. A null address means no contents, and the output stays null.
  if (cell.value.ptr) std::memcpy(out, cell.value.ptr, sizeof *out);
  return KI_STATUS_OK;
}

// Passes the address of the pointer, so c may be null: that stores a null contents.
KtStatus store_contents(KtPrim p, KtSurfContents *c) noexcept {
  KtData cell{};
  cell.type = KI_TYPE_GENERIC_PTR;
  cell.value.ptr = &c;
  return kv_pg_primitive_set_property(p, KI_PROP_PRIM_SURF_CONTENTS, &cell);
}

KtStatus convert(KtPrim p, void *owner, void *record, KtNat32 id, KtSurfContents *previous, KtNat32 remove) noexcept {
  const KvPgSurfDescriptor *d = surf_descriptor(id);
  return d && d->convert ? d->convert(p, owner, record, id, previous, remove) : KI_STATUS_OK;
}

// The conversion call-back of every kind of c, through its property 1.
KtStatus convert_kinds(KtPrim p, void *owner, void *record, const KtSurfContents *c) noexcept {
  // Statuses are or-ed together, so a failure in one kind does not keep the others from being
  // converted.
  KtStatus status = KI_STATUS_OK;
  for (KtNat32 i = 0; c && i < c->count; ++i) status |= convert(p, owner, record, c->entities[i]->kind << 8 | 1, nullptr, 0);
  return status;
}

// Runs one create or destroy slot over the properties of e that skip lacks.
KtStatus run(KvPgCreateFunc KvPgSurfDescriptor::*slot, const KtSurfEntityContents *e, const KtSurfEntityContents *skip,
             KtPrim p, void *record) noexcept {
  KtStatus status = KI_STATUS_OK;
  for (KtNat32 n = 0; n < e->present_count; ++n) {
    const KtNat32 index = e->present[n];
    // An offset of 0 or more means the other layout stores the property too, so it is not being
    // dropped.
    if (skip && skip->entries[index].offset >= 0) continue;
    const KvPgSurfDescriptor *d = surf_descriptor(e->kind << 8 | index);
    // Call-backs receive the kind counted from 0, one less than the kind in the id.
    if (d && d->*slot) status |= (d->*slot)(p, record, e->kind - 1, index);
  }
  return status;
}

KtStatus allocate(KtPrim p, KtSurfEntityContents *e, void **cell) noexcept {
  *cell = nullptr;
  if (!e->records) return KI_STATUS_OK;
  void *r = KiFreeListAllocate(e->records);
  if (!r) return KI_STATUS_NO_MEMORY;
  // Zeroed before the create call-backs run, so a property without one starts as zero.
  std::memset(r, 0, e->record_size);
  *cell = r;
  return run(&KvPgSurfDescriptor::create, e, nullptr, p, r);
}

}  // namespace

// Moves a primitive from its current surface contents to next. Kinds that leave are destroyed
// while the old contents is still stored, next is stored, and then new or changed kinds are
// converted. The conversion call-backs can thus read the new contents from the primitive. A null
// next changes nothing and just runs the conversion of id.
KtStatus kv_pg_augment_surf_geometry(KtPrim p, void *owner, void **cell, KtSurfContents *next, KtNat32 id) noexcept {
  KtSurfContents *current = nullptr;
  KtStatus status = read_contents(p, &current);
  if (status != KI_STATUS_OK) return status;
  if (!next) return convert(p, nullptr, nullptr, id, nullptr, 0);
  // With the contents unchanged, only conversion is left. Given a cell, it needs both an owner and
  // a record, and otherwise there is nothing to do. Without a cell, the call-back gets a null
  // owner and record. An id of 0 converts every kind present.
  if (next == current) {
    if (cell && !(*cell && owner)) return KI_STATUS_OK;
    void *record = cell ? *cell : nullptr;
    if (!cell) owner = nullptr;
    return id ? convert(p, owner, record, id, nullptr, 0) : convert_kinds(p, owner, record, current);
  }
  for (KtNat32 i = 0; current && i < current->count; ++i) {
    const KtSurfEntityContents *e = current->entities[i];
    if (layout_of(next, e->kind)) continue;
    // The destroy call-backs get a null record here, as the kind is leaving the primitive and not
    // one entity. The conversion that follows has its remove argument set to 1.
    status |= run(&KvPgSurfDescriptor::destroy, e, nullptr, p, nullptr);
    status |= convert(p, nullptr, nullptr, e->kind << 8 | 1, nullptr, 1);
  }
  const KtStatus stored = store_contents(p, next);
  if (KI_FAILED(stored)) return status | stored;
  for (KtNat32 i = 0; i < next->count; ++i) {
    const KtSurfEntityContents *e = next->entities[i], *was = layout_of(current, e->kind);
    // Interned layouts make this test exact: the same pointer means the same offsets, so existing
    // records still fit.
    if (was == e) continue;
    // The previous contents is passed only when the kind was there before. Null tells the
    // call-back that there are no old records to convert from.
    status |= convert(p, nullptr, nullptr, e->kind << 8 | 1, was ? current : nullptr, 0);
  }
  return status;
}

// The result lives in one buffer in the property table and is overwritten by the next call; a long
// name is cut to fit. For id 0x114 and name "x" it reads "kigeom:x:276".
const char *kv_pg_surf_prop_name(const char *name, KtNat32 id) noexcept {
  KvPgSurfVars *s = surf();
  if (!s || !s->properties) return nullptr;
  std::snprintf(s->properties->name_buffer, sizeof s->properties->name_buffer, "kigeom:%s:%d", name, int(id));
  return s->properties->name_buffer;
}

KtStatus kv_pg_surf_props_start() noexcept {
  KvPgSurfVars *s = surf();
  if (!s) return KI_STATUS_FAIL;
  auto *t = static_cast<KtSurfPropertyTable *>(KiAllocate(sizeof(KtSurfPropertyTable)));
  if (!t) return KI_STATUS_FAIL;
  std::memset(static_cast<void *>(t), 0, sizeof *t);
  for (KvPgSurfKindBlock &b : t->kinds) {
    b.capacity = kv_pg_max_props();
    b.next_auto = 0x114;  // automatic indices start at 20
    // Undeclared slots need this too: zeroing left default_value null, and surf_slot hands such
    // slots to KiSurfObjGetEntityProperty.
    for (KvPgSurfDescriptor &d : b.props) install_defaults(d);
  }
  s->properties = t;
  return KI_STATUS_OK;
}

KtStatus kv_pg_surf_props_stop() noexcept {
  KvPgSurfVars *s = surf();
  if (!s || !s->properties) return KI_STATUS_OK;
  // The descriptors own their names, so these go before the table that holds them. Name pointers
  // given out by KiSurfPropertyEnquire end here as well.
  for (KvPgSurfKindBlock &b : s->properties->kinds)
    for (KvPgSurfDescriptor &d : b.props) KiDeallocate(d.name);
  KiDeallocate(s->properties);
  s->properties = nullptr;
  return KI_STATUS_OK;
}

KtStatus kv_pg_surf_contents_start() noexcept {
  KvPgSurfVars *s = surf();
  if (!s) return KI_STATUS_FAIL;
  // All fields are reset before anything is created, so the stop call on the failure path below
  // walks empty lists.
  s->contents = nullptr;
  for (auto &head : s->entities) head = nullptr;
  s->record_lists = 0;
  s->match = nullptr;
  s->match_capacity = 0;
  s->contents_list = kv_pg_free_list_create(KI_FREE_LIST_GEOMETRY_SURF_CONTENTS, sizeof(KtSurfContents));
  s->entity_contents_list =
      kv_pg_free_list_create(KI_FREE_LIST_GEOMETRY_SURF_ENTITY_CONTENTS, sizeof(KtSurfEntityContents));
  if (s->contents_list && s->entity_contents_list) return KI_STATUS_OK;
  kv_pg_surf_contents_stop();
  return KI_STATUS_NO_MEMORY;
}

// Also serves a start that failed halfway, hence the tests on the two lists. Each contents pointer
// handed out is invalid afterwards.
KtStatus kv_pg_surf_contents_stop() noexcept {
  KvPgSurfVars *s = surf();
  if (!s) return KI_STATUS_OK;
  KiDeallocate(s->match);
  s->match = nullptr;
  s->match_capacity = 0;
  // Contents go before layouts and both before their free lists. Only the pointer array is
  // released with a contents, as the layouts are shared and freed once from the entity lists. The
  // next link is read before its node is given back.
  for (KtSurfContents *c = s->contents, *next; c; c = next) {
    next = c->next;
    KiDeallocate(c->entities);
    KiFreeListDeallocate(s->contents_list, c);
  }
  s->contents = nullptr;
  for (auto &head : s->entities) {
    for (KtSurfEntityContents *e = head, *next; e; e = next) {
      next = e->next.load(std::memory_order_relaxed);
      kv_pg_entity_contents_free(s->entity_contents_list, e);
    }
    head = nullptr;
  }
  KtStatus status = KI_STATUS_OK;
  if (s->contents_list) status |= KiFreeListDestroy(s->contents_list);
  if (s->entity_contents_list) status |= KiFreeListDestroy(s->entity_contents_list);
  s->contents_list = s->entity_contents_list = nullptr;
  return status;
}

// ---- the interface ----

KtNat32 KiFaceEdgeDeclareSurfProperty(const char *name, KtNat32 type, KtNat32 count) noexcept {
  return declare(KI_SURF_KIND_FACE_EDGE, name, type, count);
}

KtNat32 KiFaceLoopDeclareSurfProperty(const char *name, KtNat32 type, KtNat32 count) noexcept {
  return declare(KI_SURF_KIND_FACE_LOOP, name, type, count);
}

// An undeclared id still fills every output, with an empty name and zeros, and the status alone
// reports the failure. Any output may be null.
KtStatus KiSurfPropertyEnquire(KtNat32 id, const char **name, KtNat32 *type, KtNat32 *count, KtNat16 *size) noexcept {
  const KvPgSurfDescriptor *d = surf_descriptor(id);
  if (name) *name = d ? d->name : "";
  if (type) *type = d ? d->type : 0;
  if (count) *count = d ? d->count : 0;
  if (size) *size = d ? KtNat16(d->size) : 0;  // declarations refuse sizes past 16 bits
  return d ? KI_STATUS_OK : KI_STATUS_FAIL;
}

KtStatus KiSurfPropertySetCallBack(KtNat32 id, KtNat32 slot, KtFunc function) noexcept {
  KvPgSurfDescriptor *d = surf_descriptor(id);
  if (!d) return KI_STATUS_FAIL;
  switch (slot) {
    case 22: d->copy = reinterpret_cast<KvPgEntityCopyFunc>(function); break;
    case 23: d->create = reinterpret_cast<KvPgCreateFunc>(function); break;
    case 24: d->surfaces_hook = function; break;
    // A null function restores the zero default here, while in the other slots null simply means
    // no call-back.
    case 25: d->default_value = function ? reinterpret_cast<KvPgEntityDefaultFunc>(function) : zero_default; break;
    case 26: d->destroy = reinterpret_cast<KvPgCreateFunc>(function); break;
    case 27: d->convert = reinterpret_cast<KvPgSurfConvertFunc>(function); break;
    default: break;  // other slots store nothing
  }
  return KI_STATUS_OK;
}

// The defaults of every kind plus the given ids. Order and duplicates do not matter, and equal
// sets give the same pointer, so contents can be compared by address. A count of 0 gives the
// default contents.
KtSurfContents *KiSurfContentsMatch(KtNat32 count, const KtNat32 *ids) noexcept {
  KvPgSurfVars *s = surf();
  if (!s || !s->properties) return nullptr;
  KtNat32 masks[kKvPgSurfKinds][4];
  default_masks(masks);
  apply_ids(masks, count, ids, true);
  return intern(masks);
}

KtSurfContents *KiSurfContentsUnion(KtSurfContents *contents, KtNat32 count, const KtNat32 *ids) noexcept {
  return contents ? change(contents, count, ids, true) : KiSurfContentsMatch(count, ids);
}

KtSurfContents *KiSurfContentsSubtract(KtSurfContents *contents, KtNat32 count, const KtNat32 *ids) noexcept {
  return contents ? change(contents, count, ids, false) : KiSurfContentsMatch(count, ids);
}

// Counts first, then fills the shared buffer. A layout of kind 1 holding properties 1 and 20
// yields 0x101 and 0x114.
KtStatus KiSurfPropertiesMatch(KtSurfContents *contents, KtNat32 *count, KtNat32 **ids) noexcept {
  if (count) *count = 0;
  if (ids) *ids = nullptr;
  KvPgSurfVars *s = surf();
  if (!contents || !s) return KI_STATUS_OK;
  KtNat32 n = 0;
  for (KtNat32 i = 0; i < contents->count; ++i) n += contents->entities[i]->present_count;
  if (n > s->match_capacity) {
    // The new buffer is obtained before the old one is released, so on failure the old buffer and
    // its capacity still agree. The outputs were already set to 0 and null.
    auto *grown = static_cast<KtNat32 *>(KiAllocate(n * sizeof(KtNat32)));
    if (!grown) return KI_STATUS_NO_MEMORY;
    KiDeallocate(s->match);
    s->match = grown;
    s->match_capacity = n;
  }
  n = 0;
  for (KtNat32 i = 0; i < contents->count; ++i) {
    const KtSurfEntityContents *e = contents->entities[i];
    for (KtNat32 j = 0; j < e->present_count; ++j) s->match[n++] = e->kind << 8 | e->present[j];
  }
  if (count) *count = n;
  if (ids) *ids = s->match;
  return KI_STATUS_OK;
}

// The index is tested before it is used as a subscript. A negative result means the property is
// not stored, and 0 is a valid offset.
KtInt32 KiSurfContentsFindOffset(KtSurfContents *contents, KtNat32 id) noexcept {
  const KtSurfEntityContents *e = layout_of(contents, kv_pg_kind_of(id));
  const KtNat32 index = kv_pg_index_of(id);
  return e && index < kv_pg_max_props() ? e->entries[index].offset : -1;
}

// A failed read and a primitive without contents both give null.
KtSurfContents *KiPrimitiveGetSurfContents(KtPrim p) noexcept {
  KtSurfContents *c = nullptr;
  if (p) read_contents(p, &c);
  return c;
}

KtStatus KiPrimitiveSetSurfContents(KtPrim p, KtSurfContents *contents) noexcept {
  if (!p) return KI_STATUS_OK;
  if (!contents) {
    // Moving to the contents of no kinds first lets every present kind run its destroy and
    // conversion call-backs before the property is cleared.
    kv_pg_augment_surf_geometry(p, nullptr, nullptr, find_contents(nullptr, 0, 0), 0);
    store_contents(p, nullptr);
    return KI_STATUS_OK;
  }
  KtSurfContents *current = nullptr;
  read_contents(p, &current);
  if (current) {
    if (current != contents) kv_pg_augment_surf_geometry(p, nullptr, nullptr, contents, 0);
    return KI_STATUS_OK;
  }
  // The contents is stored first, so the call below finds it already current and takes the
  // unchanged path, which converts every kind with a null owner and record.
  const KtStatus status = store_contents(p, contents);
  if (status != KI_STATUS_OK) return status;
  return kv_pg_augment_surf_geometry(p, nullptr, nullptr, contents, 0);
}

// Without old, gives an entity a fresh record in the current layout. With old, replaces the record
// in the cell, laid out by old, with one in the current layout. If the kind has left the contents,
// the old record is destroyed and the cell ends up null.
KtStatus KiSurfObjCreate(KtPrim p, void *owner, void **cell, KtNat32 id, KtSurfContents *old) noexcept {
  if (!p || !owner || !cell) return KI_STATUS_FAIL;
  const KtNat32 kind = kv_pg_kind_of(id);
  KtSurfContents *current = nullptr;
  read_contents(p, &current);
  if (!old) {
    if (!current) return KI_STATUS_FAIL;
    KtSurfEntityContents *e = layout_of(current, kind);
    return e ? allocate(p, e, cell) : KI_STATUS_OK;
  }
  KtSurfEntityContents *from = layout_of(old, kind);
  if (!from) return KI_STATUS_FAIL;
  KtSurfEntityContents *to = layout_of(current, kind);
  void *old_record = *cell, *new_record = nullptr;
  KtStatus status = KI_STATUS_OK;
  if (to) {
    // The create call-backs run on the new record before the old values are copied over it, so a
    // property that both layouts store keeps its old value.
    status |= allocate(p, to, &new_record);
    if (KI_FAILED(status)) return status;
    for (KtNat32 n = 0; old_record && n < to->present_count; ++n) {
      // Entries are indexed by property and not by position, so the two layouts line up. A
      // property at offset 4 in the old record and 16 in the new is copied from 4 to 16.
      const KvPgEntry &a = from->entries[to->present[n]], &b = to->entries[to->present[n]];
      if (a.offset >= 0) std::memcpy(kv_rec_ptr(new_record, b.offset, 1), kv_rec_ptr(old_record, a.offset, 1), b.size);
    }
  }
  // Destroy call-backs see the old record in the cell and the old contents on the primitive.
  *cell = old_record;
  store_contents(p, old);
  // Passing the new layout as skip destroys just the properties being dropped. When the kind is
  // gone it is null, and all of them are destroyed.
  status |= run(&KvPgSurfDescriptor::destroy, from, to, p, old_record);
  store_contents(p, current);
  *cell = new_record;
  // A record goes back to the list of the layout it came from, since each layout has its own.
  if (old_record && from->records) status |= KiFreeListDeallocate(from->records, old_record);
  return status;
}

// Returns the record to its layout's list without running destroy call-backs. The layout is taken
// from the primitive's present contents, so the record must already be in that layout. The result
// is null on every path.
void *KiSurfObjDestroy(KtPrim p, void **cell, KtNat32 id) noexcept {
  if (!p || !cell) return nullptr;
  KtSurfEntityContents *e = layout_of(KiPrimitiveGetSurfContents(p), kv_pg_kind_of(id));
  if (!e) return nullptr;  // without its layout the record has nowhere to go
  if (*cell && e->records) KiFreeListDeallocate(e->records, *cell);
  *cell = nullptr;
  return nullptr;
}

namespace {

// The layout that holds the id's kind in the primitive's surface contents.
// OK with no layout when there is nothing to act on (no contents, the kind
// absent); a failure when the kind's bit is set and no layout carries it.
KtStatus kind_layout(KtPrim p, KtNat32 id, KtSurfContents **contents, KtSurfEntityContents **layout) noexcept {
  *layout = nullptr;
  *contents = KiPrimitiveGetSurfContents(p);
  const KtNat32 kind = kv_pg_kind_of(id);
  // The kind's range is tested before the shift, which would be out of range for kind 0.
  if (!*contents || kind < 1 || kind > kKvPgSurfKinds || !((*contents)->kind_mask >> (kind - 1) & 1u))
    return KI_STATUS_OK;
  *layout = layout_of(*contents, kind);
  return *layout ? KI_STATUS_OK : KI_STATUS_FAIL;
}

// Tells whether property 1 of the kind carries a conversion call-back, the one
// kv_pg_augment_surf_geometry runs for a changed layout.
bool converts(KtNat32 kind) noexcept {
  const KvPgSurfDescriptor *d = surf_descriptor(kind << 8 | 1);
  return d && d->convert;
}

}  // namespace

KtStatus KiSurfObjGetEntityProperty(KtPrim p, void *record, KtNat32 id, KtData *cell) noexcept {
  KtSurfContents *c;
  KtSurfEntityContents *e;
  const KtStatus status = kind_layout(p, id, &c, &e);
  // With no contents or an absent kind this returns OK and leaves the cell unwritten, so a caller
  // cannot take OK to mean that a value was delivered.
  if (!e) return status;
  const KvPgSurfDescriptor *d = surf_slot(id);
  if (!d || !cell) return KI_STATUS_BAD_ARGUMENT;
  const KtNat32 index = kv_pg_index_of(id);
  // A property that is not stored is answered by its default call-back, and this works without a
  // record.
  if (!kv_pg_layout_stores(e, index)) return d->default_value(p, record, cell, index);
  if (!record) return KI_STATUS_FAIL;  // the entity was given no record
  kv_pg_stored_cell(e, record, index, cell);
  return KI_STATUS_OK;
}

// Resets by running the create call-back again on the stored value. A property without one keeps
// the value it has.
KtStatus KiSurfObjResetSurfProperty(KtPrim p, void *record, KtNat32 id) noexcept {
  KtSurfContents *c;
  KtSurfEntityContents *e;
  if (!p || !(c = KiPrimitiveGetSurfContents(p))) return KI_STATUS_OK;
  const KtStatus status = kind_layout(p, id, &c, &e);
  if (!e) return KI_FAILED(status) ? status : KI_STATUS_FAIL;  // contents without the kind's layout
  const KvPgSurfDescriptor *d = surf_descriptor(id);
  const KtNat32 index = kv_pg_index_of(id);
  if (!d || !kv_pg_layout_stores(e, index)) return KI_STATUS_OK;
  if (!record) return KI_STATUS_FAIL;
  return d->create ? d->create(p, record, e->kind - 1, index) : KI_STATUS_OK;
}

// Stores a value, widening the primitive's contents if they lack the property. A primitive without
// contents, or with the empty contents, accepts the call and stores nothing.
KtStatus KiSurfObjSetEntityProperty(KtPrim p, void *entity, void **cell, KtNat32 id, const KtData *value) noexcept {
  if (!p || !value) return KI_STATUS_FAIL;
  KtSurfContents *c;
  KtSurfEntityContents *e;
  KtStatus status = kind_layout(p, id, &c, &e);
  if (!c || c->count == 0) return KI_STATUS_OK;
  if (KI_FAILED(status)) return status;
  if (!surf_descriptor(id)) return KI_STATUS_BAD_ARGUMENT;
  if (!value->value.ptr || !cell) return KI_STATUS_FAIL;  // refused before the contents change
  if (!e) {
    // Only an index of 0-31 can bring in an absent kind. For a higher one the union leaves the
    // kind out, and the check below ends the call with nothing stored.
    KtSurfContents *united = KiSurfContentsUnion(c, 1, &id);
    if (!united) return KI_STATUS_NO_MEMORY;
    status = KiPrimitiveSetSurfContents(p, united);
    if (KI_FAILED(status)) return status;
    if (KI_FAILED(status = kind_layout(p, id, &c, &e)) || !e) return status;
  }
  const KtNat32 index = kv_pg_index_of(id);
  if (!kv_pg_layout_stores(e, index)) {
    // Decided before the contents change. It holds when the entity already has a record and no
    // conversion call-back exists to replace it.
    const bool own_conversion = !converts(e->kind) && *cell;
    if (own_conversion && !entity) return KI_STATUS_FAIL;  // checked before anything changes
    KtSurfContents *united = KiSurfContentsUnion(c, 1, &id);
    if (!united) return KI_STATUS_NO_MEMORY;
    // The local c still names the contents from before the widening, which is what KiSurfObjCreate
    // below needs as its old contents.
    status = kv_pg_augment_surf_geometry(p, entity, cell, united, id);
    if (KI_FAILED(status)) return status;
    // Without the surfaces module's conversion the entity keeps a record of
    // the old layout, too short for the new offset: convert it here.
    if (own_conversion) status |= KiSurfObjCreate(p, entity, cell, id, c);
    if (KI_FAILED(status)) return status;
    // The layout must be read again, because e still describes the old record and has no offset
    // for this property.
    if (KI_FAILED(status |= kind_layout(p, id, &c, &e)) || !e || !kv_pg_layout_stores(e, index))
      return status | KI_STATUS_FAIL;
  }
  if (!*cell) return status | KI_STATUS_FAIL;  // every entity of a present kind has its record
  // The value is a pointer to the data, which must hold at least the entry's full size.
  std::memcpy(kv_rec_ptr(*cell, e->entries[index].offset, 1), value->value.ptr, e->entries[index].size);
  return status;
}

KtStatus KiSurfObjDestroyEntityProperty(KtPrim p, KtNat32 id, KtInt32 all) noexcept {
  if (!p) return KI_STATUS_FAIL;
  // With all set, the contents stay as they are and just the conversion call-back of id runs, with
  // a null owner and record.
  if (all) return kv_pg_augment_surf_geometry(p, nullptr, nullptr, nullptr, id);
  KtSurfContents *c;
  KtSurfEntityContents *e;
  const KtStatus status = kind_layout(p, id, &c, &e);
  if (!e || !kv_pg_layout_stores(e, kv_pg_index_of(id))) return status;
  KtSurfContents *less = KiSurfContentsSubtract(c, 1, &id);
  if (!less) return KI_STATUS_NO_MEMORY;
  // For a default property the subtraction can return the same contents. The call then takes the
  // unchanged path and runs the conversion of id alone.
  return kv_pg_augment_surf_geometry(p, nullptr, nullptr, less, id);
}

void *KiSurfContentsDebug(void) noexcept { return nullptr; }

void *KiSurfObjDebugSurfProperty(void) noexcept { return nullptr; }
