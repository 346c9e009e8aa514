/*
** The registry of data-object types (the object manager of module 112, one
** per process): type records with their components, codecs, allocators and
** flags, the built-in atoms and intermediates, and the lookups the readers
** and writers make. The registry is filled while modules initialise and is
** not locked.
*/
#include <cstring>
#include <new>

#include "archive/objstream/codecs/legacy_codecs_private.h"
#include "archive/objstream/data_object_private.h"
#include "ki/diagnostics.h"
#include "ki/memory.h"

namespace {

KtObjectManager *registry = nullptr;  // one per process

KtDataObject *lookup(KtNat32 id) noexcept {
  if (!registry || !registry->table) return nullptr;
  if (KtDataObject *r = registry->index.find(id)) return r;
  return static_cast<KtDataObject *>(KiHashTableExtractRecord(registry->table, id));
}

}  // namespace

void *kv_lo_default_allocate(KtNat32 size) noexcept {
  if (size == 0) return nullptr;
  void *block = KiAllocate(size);
  if (block) std::memset(block, 0, size);  // fields a decoder leaves alone read as 0
  return block;
}

namespace {

void default_deallocate(void *block) noexcept { KiDeallocate(block); }

void free_record(KtDataObject *r) noexcept {
  KiDeallocate(r->component_types);
  KiDeallocate(r->component_counts);
  KiDeallocate(r->component_offsets);
  KiDeallocate(r->component_min_versions);
  KiDeallocate(r->component_records);
  if (r->pointer_table) KiHashTableDestroy(r->pointer_table);
  KiDeallocate(r);
}

// The registration step of both create functions. size_override (when not
// ~0) gives a built-in type whose allocation size differs from the size
// its streams record (a string's storage is a pointer; its size is variable).
KtStatus register_type(KtNat32 id, KtNat32 version, KtNat32 count, const KtNat32 *types, const KtNat32 *counts,
                       const KtNat32 *offsets, const KtNat32 *min_versions, KtNat32 declared_size,
                       KtNat32 size_override, KtDataObject **out) noexcept {
  if (!registry || !registry->table) return KI_STATUS_FAIL;
  if (id == 0 || id > KI_DATA_OBJECT_ID_MASK) return KI_STATUS_FAIL;
  if ((id & KI_DATA_OBJECT_ARRAY) && id != KI_DATA_OBJECT_ARRAY) return KI_STATUS_FAIL;  // reads as "array of"
  if (lookup(id)) return KI_STATUS_FAIL;
  if (count && (!types || !counts || !offsets || !min_versions)) return KI_STATUS_FAIL;
  uint64_t size = 0;
  for (KtNat32 i = 0; i < count; ++i) {
    const KtDataObject *component = kv_lo_type_of(types[i]);
    if (!component) return KI_STATUS_FAIL;
    const bool ref = kv_lo_by_reference(types[i]);
    size += uint64_t(ref ? 4 : component->size) * counts[i];
    const uint64_t element = ref ? sizeof(void *) : component->declared_size;
    if (declared_size && uint64_t(offsets[i]) + element * counts[i] > declared_size) return KI_STATUS_FAIL;
  }
  if (count == 0) size = declared_size;
  if (size_override != ~0u) size = size_override;
  if (size > UINT32_MAX) return KI_STATUS_FAIL;

  auto *r = static_cast<KtDataObject *>(KiAllocate(sizeof(KtDataObject)));
  if (!r) return KI_STATUS_FAIL;
  new (r) KtDataObject{};
  r->declared_size = declared_size;
  r->size = KtNat32(size);
  r->id = id;
  r->version = version;
  r->component_count = count;
  r->allocator = kv_lo_default_allocate;
  r->deallocator = default_deallocate;
  r->threshold = KI_DATA_OBJECT_DEFER_THRESHOLD;
  bool ok = (r->pointer_table = KiHashTableCreate(KV_LO_POINTER_BUCKETS)) != nullptr;
  if (ok && count) {
    const size_t words = sizeof(KtNat32) * count;
    r->component_types = static_cast<KtNat32 *>(KiAllocate(words));
    r->component_counts = static_cast<KtNat32 *>(KiAllocate(words));
    r->component_offsets = static_cast<KtNat32 *>(KiAllocate(words));
    r->component_min_versions = static_cast<KtNat32 *>(KiAllocate(words));
    r->component_records = static_cast<KtDataObject **>(KiAllocate(sizeof(KtDataObject *) * count));
    ok = r->component_types && r->component_counts && r->component_offsets && r->component_min_versions &&
         r->component_records;
    if (ok) {
      std::memcpy(r->component_types, types, words);
      std::memcpy(r->component_counts, counts, words);
      std::memcpy(r->component_offsets, offsets, words);
      std::memcpy(r->component_min_versions, min_versions, words);
      for (KtNat32 i = 0; i < count; ++i) r->component_records[i] = kv_lo_type_of(types[i]);
    }
  }
  if (!ok || KiHashTableStoreRecord(registry->table, id, r) != 0) {
    free_record(r);
    return KI_STATUS_FAIL;
  }
  ++registry->count;
  registry->index.note(id, r);
  if (out) *out = r;
  return 0;
}

}  // namespace

KtDataObject *kv_lo_type_of(KtNat32 type_word) noexcept {
  const KtNat32 low = type_word & KI_DATA_OBJECT_ID_MASK;
  return lookup((low & KI_DATA_OBJECT_ARRAY) ? KI_DATA_OBJECT_ARRAY : low);
}

int kv_lo_registry_first(KtDataObject **record) noexcept {
  uintptr_t key;
  void *value = nullptr;
  if (!registry || !registry->table || !KiHashTableGetFirst(registry->table, &key, &value)) return 0;
  *record = static_cast<KtDataObject *>(value);
  return 1;
}

int kv_lo_registry_next(KtDataObject **record) noexcept {
  uintptr_t key;
  void *value = nullptr;
  if (!registry || !registry->table || !KiHashTableGetNext(registry->table, &key, &value)) return 0;
  *record = static_cast<KtDataObject *>(value);
  return 1;
}

void kv_lo_reset_type_pointer_tables() noexcept {
  KtDataObject *r;
  for (int more = kv_lo_registry_first(&r); more; more = kv_lo_registry_next(&r)) {
    KiHashTableReset(&r->pointer_table, KV_LO_POINTER_BUCKETS);
    ++r->table_generation;
  }
}

void kv_lo_report(KtStatus status, KtInt32 number, KtNat32 type_id) noexcept {
  KiDiagnosticBegin(status, number, KI_MODULE_OBJECT);
  KiDiagnosticNat32(type_id);
  KiDiagnosticEnd();
}

extern "C" {

KtStatus KiDataObjectCreate(KtNat32 id, KtNat32 version, KtNat32 count, const KtNat32 *types, const KtNat32 *counts,
                            const KtNat32 *offsets, const KtNat32 *min_versions, KtNat32 declared_size) noexcept {
  return register_type(id, version, count, types, counts, offsets, min_versions, declared_size, ~0u, nullptr);
}

KtStatus KiDataObjectCreateAtom(KtNat32 id, KtNat32 size, KtDataObjectEncoder encoder,
                                KtDataObjectDecoder decoder) noexcept {
  KtDataObject *r = nullptr;
  const KtStatus status = register_type(id, 1, 0, nullptr, nullptr, nullptr, nullptr, size, ~0u, &r);
  if (status) return status;
  r->encoder = encoder;
  r->decoder = decoder;
  return 0;
}

KtDataObject *KiDataObjectGet(KtNat32 id) noexcept { return lookup(id); }

#define KV_LO_SLOT(Name, Type, field)                                       \
  KtStatus KiDataObjectSet##Name(KtNat32 id, Type value) noexcept {         \
    KtDataObject *r = lookup(id);                                           \
    if (!r) return KI_STATUS_FAIL;                                          \
    r->field = value;                                                       \
    return 0;                                                               \
  }                                                                         \
  Type KiDataObjectGet##Name(KtNat32 id) noexcept {                         \
    const KtDataObject *r = lookup(id);                                     \
    return r ? r->field : nullptr;                                          \
  }
KV_LO_SLOT(Encoder, KtDataObjectEncoder, encoder)
KV_LO_SLOT(Decoder, KtDataObjectDecoder, decoder)
KV_LO_SLOT(Allocator, KtDataObjectAllocator, allocator)
KV_LO_SLOT(Deallocator, KtDataObjectDeallocator, deallocator)
KV_LO_SLOT(UserData, void *, user_data)
#undef KV_LO_SLOT

KtStatus KiDataObjectSetRefGenerator(KtNat32 id, KtDataObjectRefGenerator generator) noexcept {
  if (KtDataObject *r = lookup(id)) r->ref_generator = generator;
  return 0;
}

KtDataObjectRefGenerator KiDataObjectGetRefGenerator(KtNat32 id) noexcept {
  const KtDataObject *r = lookup(id);
  return r ? r->ref_generator : nullptr;
}

KtStatus KiDataObjectIgnore(KtNat32 id, KtBoolean ignore) noexcept {
  KtDataObject *r = lookup(id);
  if (!r) return KI_STATUS_FAIL;
  r->ignore = ignore ? KI_TRUE : KI_FALSE;
  return 0;
}

KtStatus KiObjectSetFlags(KtNat32 id, KtNat32 flags) noexcept {
  KtDataObject *r = lookup(id);
  if (!r) return KI_STATUS_FAIL;
  r->flags = flags & ~KI_DATA_OBJECT_FLAG_BACK_REFERENCE;
  return 0;
}

KtNat32 KiObjectGetFlags(KtNat32 id) noexcept {
  const KtDataObject *r = lookup(id);
  if (!r) return 0;
  return r->flags | (r->back_reference ? KI_DATA_OBJECT_FLAG_BACK_REFERENCE : 0);
}

KtStatus KiObjectSetCallBack(KtNat32 id, KtDataObjectHook after_read, KtDataObjectHook before_write) noexcept {
  KtDataObject *r = lookup(id);
  if (!r) return KI_STATUS_FAIL;
  r->after_read = after_read;
  r->before_write = before_write;
  return 0;
}

KtStatus KiObjectGetCallBack(KtNat32 id, KtDataObjectHook *after_read, KtDataObjectHook *before_write) noexcept {
  if (!after_read || !before_write) return KI_STATUS_FAIL;
  const KtDataObject *r = lookup(id);
  if (!r) return KI_STATUS_FAIL;
  *after_read = r->after_read;
  *before_write = r->before_write;
  return 0;
}

KtStatus KvDataObjectResetPointerTable(void *handle, KtNat32 id, KtNat32 buckets) noexcept {
  KtDataObject *r = lookup(id);
  if (handle || !r) return KI_STATUS_FAIL;  // a stream's own table is not reset here
  ++r->table_generation;
  return KiHashTableReset(&r->pointer_table, buckets ? buckets : KV_LO_POINTER_BUCKETS);
}

KtObjectManager *KiObjectManagerGet(void) noexcept { return registry; }

KtStatus KiObjectManagerInitialise(void) noexcept {
  if (registry) return KI_STATUS_BAD_ARGUMENT;
  auto *m = static_cast<KtObjectManager *>(KiAllocate(sizeof(KtObjectManager)));
  if (!m) return KI_STATUS_NO_MEMORY;
  new (m) KtObjectManager{};
  if (!(m->table = KiHashTableCreate(KV_LO_REGISTRY_BUCKETS))) {
    KiDeallocate(m);
    return KI_STATUS_NO_MEMORY;
  }
  registry = m;
  return KiDataObjectInstallAtoms() | KiDataObjectInstallIntermediates();
}

KtStatus KiObjectManagerTerminate(void) noexcept {
  if (!registry || !registry->table) return KI_STATUS_FAIL;
  static_cast<void>(kv_lo_release_geometry_codecs());  // user data of a record; none left is fine here
  uintptr_t key;
  void *record;
  for (int more = KiHashTableGetFirst(registry->table, &key, &record); more;
       more = KiHashTableGetNext(registry->table, &key, &record))
    free_record(static_cast<KtDataObject *>(record));
  const KtStatus status = KiHashTableDestroy(registry->table);
  KiDeallocate(registry);
  registry = nullptr;
  return status;
}

KtStatus KiDataObjectInstallAtoms(void) noexcept {
  struct Atom {
    KtNat32 id, size;
    KtDataObjectEncoder encoder;
    KtDataObjectDecoder decoder;
  };
  static const Atom atoms[] = {
      {KI_DATA_OBJECT_INT32, 4, kv_lo_default_write_int32, kv_lo_default_read_int32},
      {KI_DATA_OBJECT_NAT32, 4, kv_lo_default_write_nat32, kv_lo_default_read_nat32},
      {KI_DATA_OBJECT_CODEC_ID, 4, kv_lo_default_write_nat32, kv_lo_default_read_nat32},
      {KI_DATA_OBJECT_FLOAT, 4, kv_lo_default_write_float, kv_lo_default_read_float},
      {KI_DATA_OBJECT_DOUBLE, 8, kv_lo_default_write_double, kv_lo_default_read_double},
      {KI_DATA_OBJECT_SINGLE, 4, kv_lo_default_write_single, kv_lo_default_read_single},
  };
  KtStatus status = 0;
  for (const Atom &a : atoms) status |= KiDataObjectCreateAtom(a.id, a.size, a.encoder, a.decoder);
  // Strings: a char or wchar_t pointer as storage, of variable size in streams.
  struct Text {
    KtNat32 id, storage;
    KtDataObjectEncoder encoder;
    KtDataObjectDecoder decoder;
  };
  static const Text texts[] = {
      {KI_DATA_OBJECT_STRING, sizeof(char *), kv_lo_default_write_string, kv_lo_default_read_string},
      {KI_DATA_OBJECT_WIDE_STRING, sizeof(wchar_t *), kv_lo_default_write_wide_string,
       kv_lo_default_read_wide_string},
  };
  for (const Text &t : texts) {
    KtDataObject *r = nullptr;
    const KtStatus s = register_type(t.id, 1, 0, nullptr, nullptr, nullptr, nullptr, t.storage, 0, &r);
    status |= s;
    if (s) continue;
    r->encoder = t.encoder;
    r->decoder = t.decoder;
    r->decoder_makes_reference = KI_TRUE;
  }
  const KtNat32 nat = KI_DATA_OBJECT_NAT32, one = 1, zero = 0;
  status |= KiDataObjectCreate(KI_DATA_OBJECT_END_MARKER, 1, 1, &nat, &one, &zero, &one, 4);
  return status;
}

KtStatus KiDataObjectInstallIntermediates(void) noexcept {
  struct Composite {
    KtNat32 id, element, count;
  };
  static const Composite composites[] = {
      {KI_DATA_OBJECT_VECTOR, KI_DATA_OBJECT_FLOAT, 3},         {KI_DATA_OBJECT_POINT, KI_DATA_OBJECT_FLOAT, 3},
      {KI_DATA_OBJECT_COLOUR, KI_DATA_OBJECT_FLOAT, 3},         {KI_DATA_OBJECT_BOUNDS, KI_DATA_OBJECT_FLOAT, 6},
      {KI_DATA_OBJECT_DOUBLE_VECTOR, KI_DATA_OBJECT_DOUBLE, 3}, {KI_DATA_OBJECT_DOUBLE_POINT, KI_DATA_OBJECT_DOUBLE, 3},
      {KI_DATA_OBJECT_FLOAT2, KI_DATA_OBJECT_FLOAT, 2},         {KI_DATA_OBJECT_FLOAT4, KI_DATA_OBJECT_FLOAT, 4},
      {KI_DATA_OBJECT_DOUBLE4, KI_DATA_OBJECT_DOUBLE, 4},       {KI_DATA_OBJECT_MATRIX, KI_DATA_OBJECT_DOUBLE, 16},
      {KI_DATA_OBJECT_DOUBLE4_B, KI_DATA_OBJECT_DOUBLE, 4},     {KI_DATA_OBJECT_FLOAT4_B, KI_DATA_OBJECT_FLOAT, 4},
  };
  KtStatus status = 0;
  const KtNat32 zero = 0, one = 1;
  for (const Composite &c : composites) {
    const KtDataObject *element = lookup(c.element);
    const KtNat32 declared = element ? element->declared_size * c.count : 0;
    status |= KiDataObjectCreate(c.id, 1, 1, &c.element, &c.count, &zero, &one, declared);
  }
  // Types of variable size; those with a codec here get it, the engine
  // objects get the allocator of their own subsystem.
  struct Variable {
    KtNat32 id, version, flags, storage;
    KtDataObjectEncoder encoder;
    KtDataObjectDecoder decoder;
    KtDataObjectAllocator allocator;
  };
  static const Variable variables[] = {
      {KI_DATA_OBJECT_ARRAY, 1, 0, sizeof(KtDataObjectArray), kv_lo_array_write, kv_lo_array_read, nullptr},
      {KI_DATA_OBJECT_DATA, 1, 0, sizeof(KtData), kv_lo_write_data, kv_lo_read_data, nullptr},
      {KI_DATA_OBJECT_SHADER, 2, KI_DATA_OBJECT_FLAG_DECODER_ALLOCATES, 0, nullptr, nullptr, nullptr},
      {KI_DATA_OBJECT_MATERIAL, 2, 0, 0, nullptr, nullptr, kv_lo_allocate_material},
      {KI_DATA_OBJECT_SHADER_LIST, 1, 0, 0, nullptr, nullptr, nullptr},
      {KI_DATA_OBJECT_TIME_DATE, 1, 0, 0, nullptr, nullptr, kv_lo_allocate_time_date},
      {KI_DATA_OBJECT_SKY_TYPE, 1, 0, 0, nullptr, nullptr, kv_lo_allocate_sky_type},
      {KI_DATA_OBJECT_EMISSION_SET, 1, KI_DATA_OBJECT_FLAG_DECODER_ALLOCATES, 0, nullptr, nullptr, nullptr},
      {KI_DATA_OBJECT_GEOMETRY, 2, KI_DATA_OBJECT_FLAG_DECODER_ALLOCATES, 0, nullptr, nullptr, nullptr},
      {KI_DATA_OBJECT_VIEW, 3, 0, 0, nullptr, nullptr, kv_lo_allocate_view},
      {KI_DATA_OBJECT_TRANSFORM, 1, 0, 0, nullptr, nullptr, kv_lo_allocate_transform},
      {KI_DATA_OBJECT_IMAGE, 3, 0, 0, nullptr, nullptr, kv_lo_allocate_image},
      {KI_DATA_OBJECT_POLYGON_LIST, 2, KI_DATA_OBJECT_FLAG_DECODER_ALLOCATES, 0, nullptr, nullptr, nullptr},
  };
  for (const Variable &v : variables) {
    KtDataObject *r = nullptr;
    const KtStatus s = register_type(v.id, v.version, 0, nullptr, nullptr, nullptr, nullptr, v.storage, 0, &r);
    status |= s;
    if (s) continue;
    r->flags = v.flags;
    r->encoder = v.encoder;
    r->decoder = v.decoder;
    if (v.allocator) r->allocator = v.allocator;
  }
  // The codecs of engine objects fill in these records.
  status |= kv_lo_register_core_codecs();
  status |= kv_lo_register_shader_codecs();
  return status;
}

}  // extern "C"
