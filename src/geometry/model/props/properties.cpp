/*
** Property declarations: the property table of the four kinds, the name
** syntax "module:name:id", the element size and alignment class of each
** data type, the call-back slots with their built-in defaults, and the
** dispatchers the layouts and records call.
**
** Declarations are module-wide and unlocked: they are made while modules
** start, not while records are being built on other threads. Each layout
** keeps the lists of its create and destroy call-backs, made again (under
** the calls lock) when a call-back has changed since. The current
** property of a running read or write call-back is per thread.
*/
#include <cstdlib>
#include <new>
#include <type_traits>

#include "geometry/model/interp/interp_private.h"
#include "geometry/model/model_private.h"
#include "ki/memory.h"

alignas(16) const unsigned char kv_pg_zero_block[kKvPgMaxRecordBytes + 1] = {};

namespace {

// Initial-exec: read at every property access of a read or an evaluation.
constinit thread_local KvPgCurrentProperty t_current __attribute__((tls_model("initial-exec"))){};

// First automatic index of each kind: the indices below are the module's own.
constexpr KtNat32 kFirstAuto[kKvPgKinds] = {0x164, 0x21E, 0x314, 0x41E};

KtStatus no_op_create(KtPrim, void *, KtNat32, KtNat32) { return KI_STATUS_OK; }

KtStatus zero_prim_default(KtPrim, KtData *cell) {
  cell->type = KI_TYPE_NAT32_PTR;
  cell->value.ptr = const_cast<unsigned char *>(kv_pg_zero_block);
  return KI_STATUS_OK;
}

KtStatus zero_entity_default(KtPrim, void *, KtData *cell, KtNat32) { return zero_prim_default(nullptr, cell); }

KtPropertyTable *table() noexcept {
  kv_pg_vars *v = kv_pg_module();
  return v ? v->properties : nullptr;
}

// Keeps a kind's record of which properties have a create or destroy of
// their own, so that a record's walk calls no no-op.
void set_call(KtNat32 calls[4], KtNat32 index, KvPgCreateFunc *slot, KvPgCreateFunc function) noexcept {
  *slot = function ? function : no_op_create;
  const KtNat32 bit = 1u << (index & 31);
  const KtNat32 word = *slot == no_op_create ? calls[index >> 5] & ~bit : calls[index >> 5] | bit;
  if (word == calls[index >> 5]) return;
  calls[index >> 5] = word;
  if (KtPropertyTable *t = table()) t->calls_generation.fetch_add(1, std::memory_order_release);
}

// The call-backs of property index of kind block b before any is set.
void install_defaults(KvPgKindBlock &b, KtNat32 kind_index, KtNat32 index) noexcept {
  KtPropertyDescriptor &d = b.props[index];
  set_call(b.create_calls, index, &d.create, nullptr);
  set_call(b.destroy_calls, index, &d.destroy, nullptr);
  d.copy.prim = nullptr;
  if (kind_index == 0) d.default_value.prim = zero_prim_default;
  else d.default_value.entity = zero_entity_default;
  d.debug = nullptr;
  d.interpolation = {};
  // Stream and archive forms come with the object-stream and archive
  // modules; until then a property has none and is not written.
  d.read.prim = d.write.prim = nullptr;
  d.kva_read.prim = nullptr;
  d.kva_write.prim = nullptr;
}

}  // namespace

KvPgCurrentProperty &kv_pg_current_property() noexcept { return t_current; }

bool kv_pg_type_size(KtNat32 type, KtNat32 *element_size, KtNat32 *size_class) noexcept {
  KtNat32 e = 0, c = 0;
  switch (type) {
    case KI_TYPE_INT16: case KI_TYPE_NAT16: e = c = 2; break;
    case KI_TYPE_INT32: case KI_TYPE_NAT32: case KI_TYPE_FLOAT: case KI_TYPE_ENUM: case KI_TYPE_BOOLEAN:
    case KI_TYPE_BITFIELD: e = c = 4; break;
    case KI_TYPE_COLOUR: case KI_TYPE_VECTOR: e = 3 * sizeof(KtFloat), c = 4; break;
    case KI_TYPE_DOUBLE: e = c = 8; break;
    case KI_TYPE_STRING: case KI_TYPE_GENERIC_PTR: case KI_TYPE_INT32_PTR: case KI_TYPE_NAT32_PTR:
    case KI_TYPE_FLOAT_PTR: case KI_TYPE_DOUBLE_PTR: case KI_TYPE_ENUM_PTR: case KI_TYPE_BOOLEAN_PTR:
    case KI_TYPE_INT16_PTR: case KI_TYPE_NAT16_PTR: case KI_TYPE_BITFIELD_PTR: e = sizeof(void *), c = 8; break;
    case KI_TYPE_DATA: e = sizeof(KtData), c = 8; break;
    default: return false;
  }
  if (element_size) *element_size = e;
  if (size_class) *size_class = c;
  return true;
}

KtStatus kv_pg_props_start() noexcept {
  kv_pg_vars *v = kv_pg_module();
  if (!v) return KI_STATUS_BAD_ARGUMENT;
  if (v->properties) return KI_STATUS_OK;
  auto *t = static_cast<KtPropertyTable *>(KiAllocate(sizeof(KtPropertyTable)));
  if (!t) return KI_STATUS_FAIL;
  std::memset(static_cast<void *>(t), 0, sizeof *t);
  new (&t->calls_generation) std::atomic<KtNat32>(1);
  for (KtNat32 k = 0; k < kKvPgKinds; ++k) {
    KvPgKindBlock &b = t->kinds[k];
    b.capacity = kv_pg_max_props();
    b.next_auto = kFirstAuto[k];
    for (KtNat32 i = 0; i < kv_pg_max_props(); ++i) install_defaults(b, k, i);
  }
  v->properties = t;
  return KI_STATUS_OK;
}

KtStatus kv_pg_props_stop() noexcept {
  kv_pg_vars *v = kv_pg_module();
  if (!v || !v->properties) return KI_STATUS_OK;
  for (KvPgKindBlock &b : v->properties->kinds)
    for (KtPropertyDescriptor &d : b.props) KiDeallocate(d.name);
  KiDeallocate(v->properties);
  v->properties = nullptr;
  return KI_STATUS_OK;
}

KtPropertyDescriptor *kv_pg_descriptor(KtNat32 kind_index, KtNat32 index) noexcept {
  KtPropertyTable *t = table();
  if (!t || kind_index >= kKvPgKinds || index >= kv_pg_max_props()) return nullptr;
  return &t->kinds[kind_index].props[index];
}

KtPropertyDescriptor *kv_pg_descriptor_of(KtNat32 id) noexcept {
  const KtNat32 kind = kv_pg_kind_of(id);
  if (kind < 1 || kind > kKvPgKinds || kv_pg_index_of(id) >= kv_pg_max_props()) return nullptr;
  KtPropertyDescriptor *d = kv_pg_descriptor(kind - 1, kv_pg_index_of(id));
  return d && d->declared ? d : nullptr;
}

void kv_pg_property_is_mandatory() noexcept {
  if (KtPropertyTable *t = table()) t->mandatory_mark = 1;
}

const char *kv_pg_prop_name(const char *name, KtNat32 id) noexcept {
  KtPropertyTable *t = table();
  if (!t) return nullptr;
  std::snprintf(t->name_buffer, sizeof t->name_buffer, "kigeom:%s:%u", name, static_cast<unsigned>(id));
  return t->name_buffer;
}

void kv_pg_default_property_masks(KtNat32 masks[4][4]) noexcept {
  KtPropertyTable *t = table();
  for (KtNat32 k = 0; k < kKvPgKinds; ++k)
    for (KtNat32 w = 0; w < 4; ++w) masks[k][w] = t ? t->kinds[k].default_mask[w] : 0;
}

void kv_pg_find_property_size(KtNat32 kind_index, KtNat32 index, KtNat32 *element_size, KtNat32 *size) noexcept {
  const KtPropertyDescriptor *d = kv_pg_descriptor(kind_index, index);
  KtNat32 e = 0;
  if (d && d->declared) kv_pg_type_size(d->type, &e, nullptr);
  if (element_size) *element_size = e;
  if (size) *size = d && d->declared ? d->size : 0;
}

KtNat32 kv_pg_find_property_type(KtNat32 kind_index, KtNat32 index) noexcept {
  const KtPropertyDescriptor *d = kv_pg_descriptor(kind_index, index);
  return d && d->declared ? d->type : 0;
}

KtNat32 kv_pg_find_property_nitems(KtNat32 kind_index, KtNat32 index) noexcept {
  const KtPropertyDescriptor *d = kv_pg_descriptor(kind_index, index);
  return d && d->declared ? d->count : 0;
}

KtNat32 kv_pg_derive_property(KiEntityKind kind, const char *name, KtNat32 type, KtNat32 count) noexcept {
  KtPropertyTable *t = table();
  if (!t || kind < 1 || kind > kKvPgKinds) return 0;
  KtNat32 element = 0;
  kv_pg_type_size(type, &element, nullptr);
  KvPgDeclaration *d = kv_pg_declare(t->kinds[kind - 1], t->mandatory_mark, kind, name, type, element, count);
  if (!d) return 0;
  install_defaults(t->kinds[kind - 1], kind - 1, kv_pg_index_of(d->id));
  return d->id;
}

// "module:name:number": the number fixes the id, the name keeps the text before the second colon.
char *kv_pg_declared_name(const char *name, KtNat32 *number) noexcept {
  const char *text = name ? name : "";
  const char *first = std::strchr(text, ':');
  const char *second = first ? std::strchr(first + 1, ':') : nullptr;
  size_t name_length = std::strlen(text);
  *number = 0;
  if (second && second[1]) {
    name_length = size_t(second - text);
    *number = KtNat32(std::strtoul(second + 1, nullptr, 10));
  }
  char *stored = static_cast<char *>(KiAllocate(name_length + 1));
  if (!stored) return nullptr;
  std::memcpy(stored, text, name_length);
  stored[name_length] = '\0';
  return stored;
}

// ---- dispatchers ----

KtStatus kv_pg_evaluate_property_new(KtNat32 kind_index, KtNat32 index, KtPrim primitive, void *record) noexcept {
  KtPropertyDescriptor *d = kv_pg_descriptor(kind_index, index);
  if (!d) return KI_STATUS_BAD_ARGUMENT;
  return d->create ? d->create(primitive, record, kind_index, index) : KI_STATUS_OK;
}

namespace {

// The layout's bits that have a call-back in calls, in index order, but
// count-0 properties (no storage, no call); gives how many.
KtNat32 list_calls(const KtEntityContents *layout, const KtNat32 calls[4], KtNat8 *out) noexcept {
  KtNat32 n = 0;
  for (KtNat32 w = 0; w < 4; ++w)
    for (KtNat32 bits = layout->mask[w] & calls[w]; bits; bits &= bits - 1) {
      const KtNat32 index = w * 32 + KtNat32(__builtin_ctz(bits));
      if (layout->entries[index].offset >= 0) out[n++] = KtNat8(index);
    }
  return n;
}

// The layout's call lists as of the table's generation, made again under
// the calls lock when they are older (the first use of a layout, or a
// call-back changed since). Call-backs are set while modules start, never
// while other threads make records.
void make_calls(KtPropertyTable *t, KtNat32 kind_index, const KtEntityContents *layout) noexcept {
  const KtNat32 now = t->calls_generation.load(std::memory_order_acquire);
  std::lock_guard<std::mutex> hold(kv_pg_module()->calls_lock);
  if (layout->calls_generation.load(std::memory_order_relaxed) == now) return;
  auto *l = const_cast<KtEntityContents *>(layout);  // the lists are a cache of what the table says
  const KvPgKindBlock &b = t->kinds[kind_index];
  l->create_count = list_calls(l, b.create_calls, l->creates);
  l->destroy_count = list_calls(l, b.destroy_calls, l->destroys);
  l->calls_generation.store(now, std::memory_order_release);
}

inline void fresh_calls(KtPropertyTable *t, KtNat32 kind_index, const KtEntityContents *layout) noexcept {
  if (layout->calls_generation.load(std::memory_order_acquire) != t->calls_generation.load(std::memory_order_acquire))
    make_calls(t, kind_index, layout);
}

// A layout's create or destroy call-backs over its stored properties; those
// left at the no-op are not called.
template <bool Create>
KtStatus evaluate_layout(KtNat32 kind_index, const KtEntityContents *layout, KtPrim primitive, void *record,
                         KtNat32 skip) noexcept {
  KtPropertyTable *t = table();
  if (!t || kind_index >= kKvPgKinds) return KI_STATUS_BAD_ARGUMENT;
  fresh_calls(t, kind_index, layout);
  const KtPropertyDescriptor *props = t->kinds[kind_index].props;
  const KtNat8 *list = Create ? layout->creates : layout->destroys;
  const KtNat32 count = Create ? layout->create_count : layout->destroy_count;
  KtStatus status = KI_STATUS_OK;
  for (KtNat32 i = 0; i < count; ++i) {
    const KtNat32 index = list[i];
    if (index == skip) continue;
    const KvPgCreateFunc f = Create ? props[index].create : props[index].destroy;
    assert(f && f != no_op_create);
    status |= f(primitive, record, kind_index, index);
  }
  return status;
}

}  // namespace

KtStatus kv_pg_evaluate_layout_new(KtNat32 kind_index, const KtEntityContents *layout, KtPrim primitive,
                                   void *record) noexcept {
  return evaluate_layout<true>(kind_index, layout, primitive, record, kv_pg_max_props());
}

KtStatus kv_pg_evaluate_layout_destroy(KtNat32 kind_index, const KtEntityContents *layout, KtPrim primitive,
                                       void *record, KtNat32 skip) noexcept {
  return evaluate_layout<false>(kind_index, layout, primitive, record, skip);
}

KtStatus kv_pg_evaluate_property_destroy(KtNat32 kind_index, KtNat32 index, KtPrim primitive, void *record) noexcept {
  KtPropertyDescriptor *d = kv_pg_descriptor(kind_index, index);
  if (!d) return KI_STATUS_BAD_ARGUMENT;
  return d->destroy ? d->destroy(primitive, record, kind_index, index) : KI_STATUS_OK;
}

KtStatus kv_pg_evaluate_property_default(KtNat32 kind_index, KtNat32 index, KtPrim primitive, void *record,
                                         KtData *cell) noexcept {
  KtPropertyDescriptor *d = kv_pg_descriptor(kind_index, index);
  if (!d) return KI_STATUS_BAD_ARGUMENT;
  if (kind_index == 0) return d->default_value.prim ? d->default_value.prim(primitive, cell) : KI_STATUS_OK;
  return d->default_value.entity ? d->default_value.entity(primitive, record, cell, index) : KI_STATUS_OK;
}

namespace {

// The descriptor of a value call-back about to run, recorded as current.
KtPropertyDescriptor *current(KtNat32 kind_index, KtNat32 index) noexcept {
  KtPropertyDescriptor *d = kv_pg_descriptor(kind_index, index);
  if (d) t_current = {kind_index, index, d};
  return d;
}

// One value call-back: the primitive form takes the args after the
// primitive, the entity form the record before them and, but for the
// archive write, the property index after.
template <class Prim, class Entity, class... A>
KtStatus evaluate_value(KvPgKindFunc<Prim, Entity> KtPropertyDescriptor::*slot, KtNat32 kind_index, KtNat32 index,
                        KtPrim primitive, void *record, A... args) noexcept {
  const KtPropertyDescriptor *d = current(kind_index, index);
  if (!d) return KI_STATUS_BAD_ARGUMENT;
  const KvPgKindFunc<Prim, Entity> &f = d->*slot;
  if (kind_index == 0) return f.prim ? f.prim(primitive, args...) : KI_STATUS_OK;
  if (!f.entity) return KI_STATUS_OK;
  if constexpr (std::is_invocable_v<Entity, KtPrim, void *, A..., KtNat32>)
    return f.entity(primitive, record, args..., index);
  else
    return f.entity(primitive, record, args...);
}

}  // namespace

KtStatus kv_pg_evaluate_property_read(KtNat32 kind_index, KtNat32 index, KtPrim primitive, void *record,
                                      void *stream) noexcept {
  return evaluate_value(&KtPropertyDescriptor::read, kind_index, index, primitive, record, stream);
}

KtStatus kv_pg_evaluate_property_write(KtNat32 kind_index, KtNat32 index, KtPrim primitive, void *record,
                                       void *stream) noexcept {
  return evaluate_value(&KtPropertyDescriptor::write, kind_index, index, primitive, record, stream);
}

KtStatus kv_pg_evaluate_property_kva_read(KtNat32 kind_index, KtNat32 index, KtPrim primitive, void *record,
                                          KtData *value) noexcept {
  return evaluate_value(&KtPropertyDescriptor::kva_read, kind_index, index, primitive, record, value);
}

KtStatus kv_pg_evaluate_property_kva_write(KtNat32 kind_index, KtNat32 index, KtPrim primitive, void *record,
                                           void *writer, void *context) noexcept {
  return evaluate_value(&KtPropertyDescriptor::kva_write, kind_index, index, primitive, record, writer, context);
}

KtStatus kv_pg_copy_property(KtNat32 kind_index, KtNat32 index, KtPrim source, void *source_record, KtPrim target,
                             void *target_record, KtInt32 source_offset, KtInt32 target_offset) noexcept {
  KtPropertyDescriptor *d = kv_pg_descriptor(kind_index, index);
  if (!d) return KI_STATUS_BAD_ARGUMENT;
  if (kind_index == 0 && d->copy.prim)
    return d->copy.prim(source, target, source, target, source_record, target_record, source_offset, target_offset);
  if (kind_index != 0 && d->copy.entity)
    return d->copy.entity(source, source_record, target, target_record, source_record, target_record, source_offset,
                          target_offset);
  std::memcpy(kv_rec_ptr(target_record, target_offset, 1), kv_rec_ptr(source_record, source_offset, 1), d->size);
  return KI_STATUS_OK;
}

// ---- the interface ----

KtNat32 KiPrimitiveDeclareProperty(const char *name, KtNat32 type, KtNat32 count) noexcept {
  return kv_pg_derive_property(KI_PROP_KIND_PRIMITIVE, name, type, count);
}
KtNat32 KiPolygonDeclareProperty(const char *name, KtNat32 type, KtNat32 count) noexcept {
  return kv_pg_derive_property(KI_PROP_KIND_POLYGON, name, type, count);
}
KtNat32 KiEdgeDeclareProperty(const char *name, KtNat32 type, KtNat32 count) noexcept {
  return kv_pg_derive_property(KI_PROP_KIND_EDGE, name, type, count);
}
KtNat32 KiVertexDeclareProperty(const char *name, KtNat32 type, KtNat32 count) noexcept {
  return kv_pg_derive_property(KI_PROP_KIND_VERTEX, name, type, count);
}

KtStatus KiPropertyEnquire(KtNat32 id, const char **name, KtNat32 *type, KtNat32 *count, KtNat16 *size) noexcept {
  const KtPropertyDescriptor *d = kv_pg_descriptor_of(id);
  if (name) *name = d ? d->name : "";
  if (type) *type = d ? d->type : 0;
  if (count) *count = d ? d->count : 0;
  assert(!d || d->size <= 0xFFFFu);  // declarations refuse larger values
  if (size) *size = d ? KtNat16(d->size) : 0;
  return d ? KI_STATUS_OK : KI_STATUS_FAIL;
}

KtStatus KiPropertySetCallBack(KtNat32 id, KiPropertyCallBackSlot slot, KtFunc function) noexcept {
  KtPropertyDescriptor *d = kv_pg_descriptor_of(id);
  if (!d) return KI_STATUS_FAIL;
  // Slot groups of five: copy, create, debug, default, destroy for the
  // primitive (1-5), polygon (6-10), edge (11-15) and vertex (16-20) forms.
  if (slot >= KI_PROPERTY_SLOT_COPY && slot < KI_PROPERTY_SLOT_INTERPOLATION) {
    const KtNat32 kind_index = (slot - KI_PROPERTY_SLOT_COPY) / 5;
    switch ((slot - KI_PROPERTY_SLOT_COPY) % 5 + KI_PROPERTY_SLOT_COPY) {
      case KI_PROPERTY_SLOT_COPY:
        if (kind_index == 0) d->copy.prim = reinterpret_cast<KvPgPrimCopyFunc>(function);
        else d->copy.entity = reinterpret_cast<KvPgEntityCopyFunc>(function);
        break;
      case KI_PROPERTY_SLOT_CREATE:
        set_call(table()->kinds[kv_pg_kind_of(d->id) - 1].create_calls, kv_pg_index_of(d->id), &d->create,
                 reinterpret_cast<KvPgCreateFunc>(function));
        break;
      case KI_PROPERTY_SLOT_DEBUG: d->debug = reinterpret_cast<KvPgDebugFunc>(function); break;
      case KI_PROPERTY_SLOT_DEFAULT:
        if (kind_index == 0) d->default_value.prim = function ? reinterpret_cast<KvPgPrimDefaultFunc>(function) : zero_prim_default;
        else d->default_value.entity = function ? reinterpret_cast<KvPgEntityDefaultFunc>(function) : zero_entity_default;
        break;
      case KI_PROPERTY_SLOT_DESTROY:
        set_call(table()->kinds[kv_pg_kind_of(d->id) - 1].destroy_calls, kv_pg_index_of(d->id), &d->destroy,
                 reinterpret_cast<KvPgCreateFunc>(function));
        break;
    }
    return KI_STATUS_OK;
  }
  if (slot == KI_PROPERTY_SLOT_INTERPOLATION) {
    const uintptr_t v = reinterpret_cast<uintptr_t>(function);
    d->interpolation = v <= 3 ? KvPgInterpolation{KvPgInterpolation::Kind(v), nullptr}
                              : KvPgInterpolation{KvPgInterpolation::kFunction, function};
    return kv_pg_vertex_tables_rebuild();  // out of memory: the tables keep what they did
  }
  if (slot >= KI_PROPERTY_SLOT_STREAM_READ && slot <= KI_PROPERTY_SLOT_LAST) {
    // read, write, archive read, archive write; within each group the
    // order is primitive, polygon, vertex, edge.
    const bool prim = (slot - KI_PROPERTY_SLOT_STREAM_READ) % 4 == 0;
    if (slot < KI_PROPERTY_SLOT_ARCHIVE_READ) {
      auto &target = slot < KI_PROPERTY_SLOT_STREAM_WRITE ? d->read : d->write;
      if (prim) target.prim = reinterpret_cast<KvPgPrimStreamFunc>(function);
      else target.entity = reinterpret_cast<KvPgEntityStreamFunc>(function);
    } else if (slot < KI_PROPERTY_SLOT_ARCHIVE_WRITE) {
      if (prim) d->kva_read.prim = reinterpret_cast<KvPgPrimKvaReadFunc>(function);
      else d->kva_read.entity = reinterpret_cast<KvPgEntityKvaReadFunc>(function);
    } else {
      if (prim) d->kva_write.prim = reinterpret_cast<KvPgPrimKvaWriteFunc>(function);
      else d->kva_write.entity = reinterpret_cast<KvPgEntityKvaWriteFunc>(function);
    }
  }
  return KI_STATUS_OK;  // other slots store nothing
}
