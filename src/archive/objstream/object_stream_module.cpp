/*
** The object-stream module (112, "kiobject"): its context, entry, control
** variables, call-back table, start-up, shut-down and bytecode bindings.
**
** The context is registered as context 112 and copied whole for each
** render-farm worker; the handle table, the type registry and the
** deferred-node free list it points at stay shared. The legacy stream and
** data-object code reach the context's KvLoModuleState through a locator
** installed at start-up. The geometry codec registry is the user data of
** the geometry type, made with the built-in types and freed here.
*/
#include <cassert>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <utility>

#include "system/kit/vm_binding.h"
#include "archive/objstream/codecs/legacy_codecs_private.h"
#include "archive/objstream/legacy_private.h"
#include "ki/geometry_codec.h"
#include "ki/context.h"
#include "ki/control.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/object_stream.h"
#include "ki/shader.h"
#include "system/kit/module_descriptor.h"

namespace {

#define KV_OB_BANNER "KERO 8.3.8 (release, build 1)   Built for macintel/osx/gcc4"
constexpr KtNat32 kVersion = 0x8038301u;
constexpr KtNat32 kBuildTime = 0x4F26DC33u;
constexpr KtNat32 kEmissionSetCreate = KI_ID(76, 0x0B);              // 0x4C000B
constexpr KtNat32 kEmissionSetEnquire = KI_ID(76, 0x12);             // 0x4C0012
constexpr KtStatus kStatusNotStored = 0x100u;                        // setting kept another value
constexpr KtNat32 kGeometryProperties[] = {0x10A, 0x102, 0x401, 0x406, 0x106, 0x40A};
constexpr KtNat32 kPropertyCount = sizeof kGeometryProperties / sizeof kGeometryProperties[0];

using KvObEmissionCreate = void *(*)(KtNat32, const KtFloat *, KtNat32, const KtFloat *, const KtFloat *, KtNat32);
using KvObEmissionEnquire = KtStatus (*)(void *, KtNat32 *, KtFloat **, KtNat32 *, KtFloat **, KtFloat **,
                                         KtNat32 *);

void *default_emission_create(KtNat32, const KtFloat *, KtNat32, const KtFloat *, const KtFloat *, KtNat32) {
  return nullptr;
}
KtStatus default_emission_enquire(void *, KtNat32 *, KtFloat **, KtNat32 *, KtFloat **, KtFloat **, KtNat32 *) {
  return kStatusNotStored;
}

struct KvObJournalObject {
  KtNat32 first;  // cleared at every hand-out; nothing reads the rest
  KtNat32 words[7];
};

// The legacy share (byte call-backs, seed hook, handle table, no-sharing
// flag, deferred-node list, shader-write options, first stream) comes first
// so that its readers need nothing else of this record.
struct KvObContext {
  KvLoModuleState legacy;
  const KtNat32 *properties;  // geometry property list, by default builtin_properties
  KtNat32 property_count;
  KtNat32 builtin_properties[kPropertyCount];
  KtNat32 image_codec;
  KtNat32 geometry_codec;
  KtNat32 natural_setting;  // kept for whoever reads them
  KtFloat float_setting;
  KvObJournalObject journal;
  KtBoolean unknown_shader;
  KvObEmissionCreate emission_create;
  KvObEmissionEnquire emission_enquire;
  KtBoolean bindings_registered;
};

KvObContext *context() noexcept { return static_cast<KvObContext *>(KiContext(KI_MODULE_OBJECT)); }

KvLoModuleState *locate_state() {
  KvObContext *c = context();
  return c ? &c->legacy : nullptr;
}

// Byte call-backs used until an application installs its own: the handle is a FILE *.
KtStatus stdio_write(const void *buffer, KtNat32 count, void *handle) {
  if (!handle) return KI_STATUS_FAIL;
  return std::fwrite(buffer, 1, count, static_cast<FILE *>(handle)) == count ? 0 : KI_STATUS_FAIL;
}

KtStatus stdio_read(void *buffer, KtNat32 count, void *handle) {
  if (!handle) return KI_STATUS_FAIL;
  auto *file = static_cast<FILE *>(handle);
  if (!buffer) return std::fseek(file, long(count), SEEK_CUR) == 0 ? 0 : KI_STATUS_FAIL;
  return std::fread(buffer, 1, count, file) == count ? 0 : KI_STATUS_FAIL;
}

bool unknown_prototype_exists() noexcept {
  return KvShaderExists(KI_SHADER_CLASS_COLOUR, "unknown") != 0;
}

// ---- context copies of worker threads ----

KtStatus context_copy(void *source, void **slot) {
  auto *copy = static_cast<KvObContext *>(KiAllocate(sizeof(KvObContext)));
  if (!copy) return KI_STATUS_NO_MEMORY;
  std::memcpy(copy, source, sizeof *copy);
  auto *from = static_cast<const KvObContext *>(source);
  if (from->properties == from->builtin_properties) copy->properties = copy->builtin_properties;
  *slot = copy;
  return 0;
}

KtStatus context_destroy(void *c) {
  KiDeallocate(c);  // the shared tables belong to the main record
  return 0;
}

KtStatus context_update(void *) { return 0; }

// ---- start-up and shut-down ----

KtStatus object_terminate() noexcept;

KtStatus object_initialise() noexcept {
  if (context()) return 0;
  auto *c = static_cast<KvObContext *>(KiAllocate(sizeof(KvObContext)));
  if (!c) return KI_STATUS_NO_MEMORY;
  std::memset(c, 0, sizeof *c);
  std::memcpy(c->builtin_properties, kGeometryProperties, sizeof kGeometryProperties);
  c->properties = c->builtin_properties;
  c->property_count = kPropertyCount;
  c->image_codec = 3;
  c->geometry_codec = 1;
  c->natural_setting = 16;
  c->float_setting = 0.000244140625f;  // 2^-12
  c->emission_create = default_emission_create;
  c->emission_enquire = default_emission_enquire;
  KtStatus status = KiContextRegister(KI_MODULE_OBJECT, c, context_copy, context_destroy, context_update);
  if (status) {
    KiDeallocate(c);
    return status;
  }
  status = kv_lo_state_initialise(&c->legacy);  // handle table and deferred-node free list
  c->legacy.write_bytes = stdio_write;
  c->legacy.read_bytes = stdio_read;
  kv_lo_state_set_locator(locate_state);
  if (!KI_FAILED(status)) status |= KiObjectManagerInitialise();
  if (!unknown_prototype_exists()) c->unknown_shader = KI_FALSE;
  if (KI_FAILED(status)) object_terminate();  // the next start begins from scratch
  return status;
}

KtStatus object_terminate() noexcept {
  KvObContext *c = context();
  if (!c) return 0;
  KtStatus status = 0;
  // Handles left open lose their streams here rather than leak them.
  if (c->legacy.handles) {
    uintptr_t key;
    void *stream;
    for (int more = KiHashTableGetFirst(c->legacy.handles, &key, &stream); more;
         more = KiHashTableGetNext(c->legacy.handles, &key, &stream))
      if (stream) kv_lo_stream_destroy(static_cast<_KtStream *>(stream));
  }
  if (KiObjectManagerGet()) {
    status |= kv_lo_release_geometry_codecs();
    status |= KiObjectManagerTerminate();
  }
  status |= kv_lo_state_terminate(&c->legacy);  // also clears the locator
  status |= KiContextUnregister(KI_MODULE_OBJECT);
  KiDeallocate(c);
  return status;
}

// ---- controls ----

KtStatus object_control_get(KtNat32 control, KtData *cell) noexcept {
  KvObContext *c = context();
  if (!c || !cell) return KI_STATUS_FAIL;
  switch (control) {
    case KI_CONTROL_OBJECT_GEOMETRY_PROPERTIES:
      cell->type = KI_TYPE_GENERIC_PTR;
      cell->value.ptr = const_cast<KtNat32 *>(c->properties);
      return 0;
    case KI_CONTROL_OBJECT_GEOMETRY_PROPERTY_COUNT:
      cell->type = KI_TYPE_NAT32;
      cell->value.n32 = c->property_count;
      return 0;
    case KI_CONTROL_OBJECT_IMAGE_CODEC:
      cell->type = KI_TYPE_ENUM;
      cell->value.n32 = c->image_codec;
      return 0;
    case KI_CONTROL_OBJECT_GEOMETRY_CODEC:
      cell->type = KI_TYPE_ENUM;
      cell->value.n32 = c->geometry_codec;
      return 0;
    case KI_CONTROL_OBJECT_FLOAT_SETTING:
      cell->type = KI_TYPE_FLOAT;
      cell->value.f32 = c->float_setting;
      return 0;
    case KI_CONTROL_OBJECT_NATURAL_SETTING:
      cell->type = KI_TYPE_NAT32;
      cell->value.n32 = c->natural_setting;
      return 0;
    case KI_CONTROL_OBJECT_NO_SHARING:
      cell->type = KI_TYPE_BOOLEAN;
      cell->value.boolean = c->legacy.no_sharing;
      return 0;
    case KI_CONTROL_OBJECT_UNKNOWN_SHADER:
      cell->type = KI_TYPE_BOOLEAN;
      cell->value.boolean = c->unknown_shader;
      return 0;
    case KI_CONTROL_OBJECT_SHADER_WRITE_OPTIONS:
      cell->type = KI_TYPE_BITFIELD;
      cell->value.n32 = c->legacy.shader_options;
      return 0;
    default:
      return KI_STATUS_FAIL;
  }
}

KtStatus object_control_set(KtNat32 control, KtData *cell) noexcept {
  KvObContext *c = context();
  if (!c || !cell) return KI_STATUS_FAIL;
  switch (control) {
    case KI_CONTROL_OBJECT_GEOMETRY_PROPERTIES:
      c->properties = static_cast<const KtNat32 *>(cell->value.ptr);
      return 0;
    case KI_CONTROL_OBJECT_GEOMETRY_PROPERTY_COUNT: c->property_count = cell->value.n32; return 0;
    case KI_CONTROL_OBJECT_IMAGE_CODEC: c->image_codec = cell->value.n32; return 0;
    case KI_CONTROL_OBJECT_GEOMETRY_CODEC: c->geometry_codec = cell->value.n32; return 0;
    case KI_CONTROL_OBJECT_FLOAT_SETTING: c->float_setting = cell->value.f32; return 0;
    case KI_CONTROL_OBJECT_NATURAL_SETTING: c->natural_setting = cell->value.n32; return 0;
    case KI_CONTROL_OBJECT_NO_SHARING: c->legacy.no_sharing = cell->value.boolean ? 1 : 0; return 0;
    case KI_CONTROL_OBJECT_UNKNOWN_SHADER: {
      // Placeholders need the "unknown" prototype to stand in for the missing ones.
      const KtBoolean wanted = cell->value.boolean ? 1 : 0;
      c->unknown_shader = wanted && unknown_prototype_exists() ? 1 : 0;
      return c->unknown_shader == wanted ? 0 : kStatusNotStored;
    }
    case KI_CONTROL_OBJECT_SHADER_WRITE_OPTIONS: c->legacy.shader_options = cell->value.n32; return 0;
    default:
      return KI_STATUS_FAIL;
  }
}

// ---- bytecode bindings ----
// Each stub is made from its function's signature.

#define KV_OB_BINDING(f) {#f, &KvVmStubFor<&f>::call}

const KvVmBinding kBindings[] = {
    KV_OB_BINDING(KiJournalObjectCreate),   KV_OB_BINDING(KiDataObjectDeallocateArray),
    KV_OB_BINDING(KiDataObjectGetVersion),  KV_OB_BINDING(KiDataObjectDecompress),
    KV_OB_BINDING(KiDataObjectCompress),    KV_OB_BINDING(KiDataObjectReadBytes),
    KV_OB_BINDING(KiDataObjectWriteBytes),  KV_OB_BINDING(KiDataObjectRead),
    KV_OB_BINDING(KiDataObjectWrite),       KV_OB_BINDING(KiObjectGetFlags),
    KV_OB_BINDING(KiObjectSetFlags),        KV_OB_BINDING(KiObjectGetCallBack),
    KV_OB_BINDING(KiObjectSetCallBack),     KV_OB_BINDING(KiEntryObject),
};

// Takes the emission-set services and registers the bindings once; without
// the machine nothing is registered and the next update asks again.
KtStatus object_update() noexcept {
  KvObContext *c = context();
  if (!c) return 0;
  auto create = reinterpret_cast<KvObEmissionCreate>(KiCallBackGet(kEmissionSetCreate));
  auto enquire = reinterpret_cast<KvObEmissionEnquire>(KiCallBackGet(kEmissionSetEnquire));
  c->emission_create = create ? create : default_emission_create;
  c->emission_enquire = enquire ? enquire : default_emission_enquire;
  return kv_vm_register_once(c->bindings_registered, kBindings);
}

// ---- the call-back table ----

struct KvObCallBack {
  KtNat32 id;
  void *function;  // null: one of the settable slots of the context
  KtStatus refusal;  // answer to a set of a fixed entry
};

#define KV_OB_FIXED(id, f, refusal) {id, reinterpret_cast<void *>(&f), refusal}

constexpr KtStatus kFixedOld = KI_STATUS_BAD_ARGUMENT;  // 0x20000012
constexpr KtStatus kFixedNew = KI_STATUS_FAIL;

const KvObCallBack kCallBacks[] = {
    {KI_CALL_BACK_OBJECT_WRITE_BYTES, nullptr, 0},
    {KI_CALL_BACK_OBJECT_READ_BYTES, nullptr, 0},
    {KI_CALL_BACK_OBJECT_SEED_HOOK, nullptr, 0},
    KV_OB_FIXED(KI_CALL_BACK_OBJECT_DATA_WRITE, KiDataObjectWrite, kFixedOld),
    KV_OB_FIXED(KI_CALL_BACK_OBJECT_DATA_READ, KiDataObjectRead, kFixedOld),
    KV_OB_FIXED(KI_CALL_BACK_OBJECT_DECLARE, KvObjectStreamDeclare, kFixedOld),
    KV_OB_FIXED(KI_CALL_BACK_OBJECT_WRITE, KvObjectStreamWrite, kFixedOld),
    KV_OB_FIXED(KI_CALL_BACK_OBJECT_READ, KvObjectStreamRead, kFixedOld),
    KV_OB_FIXED(KI_CALL_BACK_OBJECT_SET_FUNCTION, KvObjectStreamSetFunction, kFixedOld),
    KV_OB_FIXED(KI_CALL_BACK_OBJECT_DEALLOCATE_ARRAY, KiDataObjectDeallocateArray, kFixedOld),
    KV_OB_FIXED(KI_CALL_BACK_OBJECT_RESET_POINTER_TABLE, KvDataObjectResetPointerTable, kFixedOld),
    KV_OB_FIXED(KI_CALL_BACK_OBJECT_WRITE_RAW, KiDataObjectWriteBytes, kFixedOld),
    KV_OB_FIXED(KI_CALL_BACK_OBJECT_READ_RAW, KiDataObjectReadBytes, kFixedOld),
    KV_OB_FIXED(KI_CALL_BACK_OBJECT_COMPRESS, KiDataObjectCompress, kFixedOld),
    KV_OB_FIXED(KI_CALL_BACK_OBJECT_DECOMPRESS, KiDataObjectDecompress, kFixedOld),
    KV_OB_FIXED(KI_CALL_BACK_OBJECT_SET_DEFAULT_WRITE, KvStreamSetDefaultWrite, kFixedOld),
    KV_OB_FIXED(KI_CALL_BACK_OBJECT_WRITE_DEFAULT, KvStreamWriteDefault, kFixedOld),
    KV_OB_FIXED(KI_CALL_BACK_OBJECT_SET_DEFAULT_READ, KvStreamSetDefaultRead, kFixedOld),
    KV_OB_FIXED(KI_CALL_BACK_OBJECT_READ_DEFAULT, KvStreamReadDefault, kFixedOld),
    KV_OB_FIXED(KI_CALL_BACK_OBJECT_SET_CRYPTO_SCHEME, KvStreamSetCryptoScheme, kFixedOld),
    KV_OB_FIXED(KI_CALL_BACK_OBJECT_CREATE_INTERNAL, KvStreamCreateInternal, kFixedOld),
    KV_OB_FIXED(KI_CALL_BACK_OBJECT_CLOSE_INTERNAL, KvStreamCloseInternal, kFixedOld),
    KV_OB_FIXED(KI_CALL_BACK_OBJECT_STREAM_LENGTH, KvStreamLength, kFixedOld),
    KV_OB_FIXED(KI_CALL_BACK_OBJECT_MEMORY_START, KvStreamMemoryStart, kFixedOld),
    KV_OB_FIXED(KI_CALL_BACK_OBJECT_GET_VERSION, KvObjectStreamGetVersion, kFixedOld),
    KV_OB_FIXED(KI_CALL_BACK_OBJECT_DATA_GET_VERSION, KiDataObjectGetVersion, kFixedOld),
    KV_OB_FIXED(KI_CALL_BACK_OBJECT_STORED_COUNT, KvObjectStreamGetStoredCount, kFixedNew),
    KV_OB_FIXED(KI_CALL_BACK_OBJECT_GEOMETRY_CODEC_GET, KiGeometryCodecGetCallBack, kFixedNew),
    KV_OB_FIXED(KI_CALL_BACK_OBJECT_GEOMETRY_CODEC_SET, KiGeometryCodecSetCallBack, kFixedNew),
    KV_OB_FIXED(KI_CALL_BACK_OBJECT_DEALLOCATE_ARRAY_2, KiDataObjectDeallocateArray, kFixedNew),
    KV_OB_FIXED(KI_CALL_BACK_OBJECT_DECOMPRESS_2, KiDataObjectDecompress, kFixedNew),
    KV_OB_FIXED(KI_CALL_BACK_OBJECT_COMPRESS_2, KiDataObjectCompress, kFixedNew),
    KV_OB_FIXED(KI_CALL_BACK_OBJECT_READ_RAW_2, KiDataObjectReadBytes, kFixedNew),
    KV_OB_FIXED(KI_CALL_BACK_OBJECT_WRITE_RAW_2, KiDataObjectWriteBytes, kFixedNew),
    KV_OB_FIXED(KI_CALL_BACK_OBJECT_DATA_READ_ANY, KiDataObjectReadAny, kFixedNew),
    KV_OB_FIXED(KI_CALL_BACK_OBJECT_DATA_READ_2, KiDataObjectRead, kFixedNew),
    KV_OB_FIXED(KI_CALL_BACK_OBJECT_DATA_WRITE_2, KiDataObjectWrite, kFixedNew),
    KV_OB_FIXED(KI_CALL_BACK_OBJECT_GET_FLAGS, KiObjectGetFlags, kFixedNew),
    KV_OB_FIXED(KI_CALL_BACK_OBJECT_SET_FLAGS, KiObjectSetFlags, kFixedNew),
    KV_OB_FIXED(KI_CALL_BACK_OBJECT_GET_FUNCTION, KvObjectStreamGetFunction, kFixedNew),
    KV_OB_FIXED(KI_CALL_BACK_OBJECT_SET_VERSION, KvObjectStreamSetVersion, kFixedNew),
    KV_OB_FIXED(KI_CALL_BACK_OBJECT_GET_HOOKS, KiObjectGetCallBack, kFixedNew),
    KV_OB_FIXED(KI_CALL_BACK_OBJECT_SET_HOOKS, KiObjectSetCallBack, kFixedNew),
    KV_OB_FIXED(KI_CALL_BACK_OBJECT_GET_READ_STATUS, KvObjectStreamGetReadStatus, kFixedNew),
    KV_OB_FIXED(KI_CALL_BACK_OBJECT_READ_SPECIFIC, KvObjectStreamReadSpecific, kFixedNew),
    KV_OB_FIXED(KI_CALL_BACK_OBJECT_GET_NEXT_TYPE, KvObjectStreamGetNextType, kFixedNew),
    KV_OB_FIXED(KI_CALL_BACK_OBJECT_CLOSE, KvObjectStreamClose, kFixedNew),
    KV_OB_FIXED(KI_CALL_BACK_OBJECT_OPEN, KvObjectStreamOpen, kFixedNew),
};

void *slot_get(const KvLoModuleState &s, KtNat32 id) noexcept {
  switch (id) {
    case KI_CALL_BACK_OBJECT_WRITE_BYTES: return reinterpret_cast<void *>(s.write_bytes);
    case KI_CALL_BACK_OBJECT_READ_BYTES: return reinterpret_cast<void *>(s.read_bytes);
    default: return reinterpret_cast<void *>(s.seed_hook);
  }
}

void slot_set(KvLoModuleState &s, KtNat32 id, void *function) noexcept {
  switch (id) {
    case KI_CALL_BACK_OBJECT_WRITE_BYTES: s.write_bytes = reinterpret_cast<KtStreamWriteBytesFunc>(function); break;
    case KI_CALL_BACK_OBJECT_READ_BYTES: s.read_bytes = reinterpret_cast<KtStreamReadBytesFunc>(function); break;
    default: s.seed_hook = reinterpret_cast<KtStreamSeedHook>(function); break;
  }
}

KtStatus object_call_back(KtNat32 mode, KtNat32 id, KtData *cell) noexcept {
  const KvObCallBack *entry = nullptr;
  for (const KvObCallBack &e : kCallBacks)
    if (e.id == id) entry = &e;
  KvObContext *c = context();
  if (mode == KI_CALL_BACK_GET) {
    void *function = !entry ? nullptr : entry->function ? entry->function : c ? slot_get(c->legacy, id) : nullptr;
    if (cell) {
      cell->type = function ? KI_TYPE_FUNC : KI_TYPE_NULL;
      cell->value.ptr = function;
    }
    return entry ? 0 : KI_STATUS_FAIL;
  }
  if (!entry) return KI_STATUS_FAIL;
  if (entry->function) return entry->refusal;
  if (!c || !cell) return KI_STATUS_FAIL;
  slot_set(c->legacy, id, cell->value.ptr);
  return 0;
}

const KtModuleDescriptor kObjectModule = {
    KI_MODULE_OBJECT, "kiobject", KV_OB_BANNER, kVersion, KV_SS_BUILD_TAG, kBuildTime, true,
    object_control_set, object_control_get,
    object_initialise, nullptr, nullptr, object_terminate, object_update, object_call_back,
    nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

extern "C" {

void *KiJournalObjectCreate(void) noexcept {
  KvObContext *c = context();
  if (!c) return nullptr;
  c->journal.first = 0;
  return &c->journal;
}

KtStatus KiEntryObject(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kObjectModule, query, answer);
}

}  // extern "C"
