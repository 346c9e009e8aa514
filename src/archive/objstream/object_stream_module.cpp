/*
** The object-stream module (112, "kiobject"): its context, entry, control
** table, function table (call-backs and bytecode bindings), start-up and
** shut-down.
**
** The context is registered as context 112 and copied whole for each
** render-farm worker; the handle table, the type registry and the
** deferred-node free list it points at stay shared. The legacy stream and
** data-object code reach the context's KvLoModuleState through
** kv_lo_state(), defined here, as are the built-in emission-set services
** and the placeholder switch's rule that the I/O manager shares. The
** geometry codec registry is the user data of the geometry type, made with
** the built-in types and freed here.
*/
#include <cassert>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <span>

#include "archive/objstream/codecs/legacy_codecs_private.h"
#include "archive/objstream/legacy_private.h"
#include "ki/context.h"
#include "ki/control.h"
#include "ki/emission_set.h"
#include "ki/geometry_codec.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/object_stream.h"
#include "ki/shader.h"
#include "system/kit/cells.h"
#include "system/kit/control_table.h"
#include "system/kit/function_table.h"
#include "system/kit/module_descriptor.h"

namespace {

#define KV_OB_BANNER "KERO 8.3.8 (release, build 1)   Built for macintel/osx/gcc4"
constexpr KtNat32 kVersion = KV_SS_VERSION_8_3_8_1;
constexpr KtNat32 kBuildTime = 0x4F26DC33u;

KtEmissionSet no_create(KtNat32, const KtFloat *, KtNat32, const KtFloat *, const KtFloat *, KtBitfield) {
  return nullptr;
}
KtStatus no_enquire(KtEmissionSet, KtNat32 *, KtFloat **, KtNat32 *, KtFloat **, KtFloat **, KtBitfield *) {
  return KI_STATUS_OBJECT_NOT_STORED;
}
KtStatus no_destroy(KtEmissionSet) { return KI_STATUS_OK; }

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
  KtNat32 builtin_properties[KV_LO_GEOMETRY_PROPERTY_COUNT];
  KtNat32 image_codec;
  KtNat32 geometry_codec;
  KtNat32 natural_setting;  // kept for whoever reads them
  KtFloat float_setting;
  KvObJournalObject journal;
  KtBoolean unknown_shader;
  KtEmissionSetCreateFunc emission_create;
  KtEmissionSetEnquireFunc emission_enquire;
  KtBoolean bindings_registered;
};

KvObContext *context() noexcept { return static_cast<KvObContext *>(KiContext(KI_MODULE_OBJECT)); }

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
  std::memcpy(c->builtin_properties, KV_LO_GEOMETRY_PROPERTIES, sizeof KV_LO_GEOMETRY_PROPERTIES);
  c->properties = c->builtin_properties;
  c->property_count = KV_LO_GEOMETRY_PROPERTY_COUNT;
  c->image_codec = 3;
  c->geometry_codec = 1;
  c->natural_setting = 16;
  c->float_setting = 0.000244140625f;  // 2^-12
  c->emission_create = no_create;
  c->emission_enquire = no_enquire;
  KtStatus status = KiContextRegister(KI_MODULE_OBJECT, c, context_copy, context_destroy, context_update);
  if (status) {
    KiDeallocate(c);
    return status;
  }
  status = kv_lo_state_initialise(&c->legacy);  // handle table and deferred-node free list
  c->legacy.write_bytes = stdio_write;
  c->legacy.read_bytes = stdio_read;
  if (!KI_FAILED(status)) status |= KiObjectManagerInitialise();
  if (!kv_lo_unknown_prototype_exists()) c->unknown_shader = KI_FALSE;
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
  status |= kv_lo_state_terminate(&c->legacy);
  status |= KiContextUnregister(KI_MODULE_OBJECT);
  KiDeallocate(c);
  return status;
}

// ---- controls ----

void *context_record() noexcept { return context(); }

KtStatus no_sharing_set(void *record, const KtData *cell) noexcept {
  static_cast<KvObContext *>(record)->legacy.no_sharing = cell->value.boolean ? KI_TRUE : KI_FALSE;
  return KI_STATUS_OK;
}

KtStatus unknown_shader_set(void *record, const KtData *cell) noexcept {
  return kv_lo_unknown_shader_set(&static_cast<KvObContext *>(record)->unknown_shader, cell);
}

const KvControlRow kControls[] = {
    KV_CONTROL_FIELD(KI_CONTROL_OBJECT_GEOMETRY_PROPERTIES, KI_TYPE_GENERIC_PTR, KvObContext, properties),
    KV_CONTROL_FIELD(KI_CONTROL_OBJECT_GEOMETRY_PROPERTY_COUNT, KI_TYPE_NAT32, KvObContext, property_count),
    KV_CONTROL_FIELD(KI_CONTROL_OBJECT_IMAGE_CODEC, KI_TYPE_ENUM, KvObContext, image_codec),
    KV_CONTROL_FIELD(KI_CONTROL_OBJECT_GEOMETRY_CODEC, KI_TYPE_ENUM, KvObContext, geometry_codec),
    KV_CONTROL_FIELD(KI_CONTROL_OBJECT_FLOAT_SETTING, KI_TYPE_FLOAT, KvObContext, float_setting),
    KV_CONTROL_FIELD(KI_CONTROL_OBJECT_NATURAL_SETTING, KI_TYPE_NAT32, KvObContext, natural_setting),
    KV_CONTROL_RULE_SET(KI_CONTROL_OBJECT_NO_SHARING, KI_TYPE_BOOLEAN, KvObContext, legacy.no_sharing,
                        no_sharing_set),
    KV_CONTROL_RULE_SET(KI_CONTROL_OBJECT_UNKNOWN_SHADER, KI_TYPE_BOOLEAN, KvObContext, unknown_shader,
                        unknown_shader_set),
    KV_CONTROL_FIELD(KI_CONTROL_OBJECT_SHADER_WRITE_OPTIONS, KI_TYPE_BITFIELD, KvObContext, legacy.shader_options),
};

const KvControlTable kControlTable = {kControls, context_record, KI_STATUS_FAIL, KI_STATUS_FAIL};

// ---- functions: call-backs and bytecode bindings ----

// The byte call-backs and the seed hook are the settable slots.
const KvSlotRow kSlots[] = {
    KV_SLOT(KI_CALL_BACK_OBJECT_WRITE_BYTES, KvObContext, legacy.write_bytes),
    KV_SLOT(KI_CALL_BACK_OBJECT_READ_BYTES, KvObContext, legacy.read_bytes),
    KV_SLOT(KI_CALL_BACK_OBJECT_SEED_HOOK, KvObContext, legacy.seed_hook),
};

// The older numbers first: setting one of them is refused with another
// status than setting one of the newer (see ki/object_stream_ids.h). A
// function under two numbers is offered to bytecode once.
constexpr size_t kOlderRows = 24;
const KvFunctionRow kFunctions[] = {
    KV_FUNCTION(KI_CALL_BACK_OBJECT_DATA_WRITE, KiDataObjectWrite),
    KV_FUNCTION(KI_CALL_BACK_OBJECT_DATA_READ, KiDataObjectRead),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OBJECT_DECLARE, KvObjectStreamDeclare),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OBJECT_WRITE, KvObjectStreamWrite),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OBJECT_READ, KvObjectStreamRead),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OBJECT_SET_FUNCTION, KvObjectStreamSetFunction),
    KV_FUNCTION(KI_CALL_BACK_OBJECT_DEALLOCATE_ARRAY, KiDataObjectDeallocateArray),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OBJECT_RESET_POINTER_TABLE, KvDataObjectResetPointerTable),
    KV_FUNCTION(KI_CALL_BACK_OBJECT_WRITE_RAW, KiDataObjectWriteBytes),
    KV_FUNCTION(KI_CALL_BACK_OBJECT_READ_RAW, KiDataObjectReadBytes),
    KV_FUNCTION(KI_CALL_BACK_OBJECT_COMPRESS, KiDataObjectCompress),
    KV_FUNCTION(KI_CALL_BACK_OBJECT_DECOMPRESS, KiDataObjectDecompress),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OBJECT_SET_DEFAULT_WRITE, KvStreamSetDefaultWrite),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OBJECT_WRITE_DEFAULT, KvStreamWriteDefault),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OBJECT_SET_DEFAULT_READ, KvStreamSetDefaultRead),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OBJECT_READ_DEFAULT, KvStreamReadDefault),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OBJECT_SET_CRYPTO_SCHEME, KvStreamSetCryptoScheme),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OBJECT_CREATE_INTERNAL, KvStreamCreateInternal),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OBJECT_CLOSE_INTERNAL, KvStreamCloseInternal),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OBJECT_STREAM_LENGTH, KvStreamLength),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OBJECT_MEMORY_START, KvStreamMemoryStart),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OBJECT_GET_VERSION, KvObjectStreamGetVersion),
    KV_FUNCTION(KI_CALL_BACK_OBJECT_DATA_GET_VERSION, KiDataObjectGetVersion),
    KV_FUNCTION(0, KiJournalObjectCreate),
    // the newer numbers
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OBJECT_STORED_COUNT, KvObjectStreamGetStoredCount),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OBJECT_GEOMETRY_CODEC_GET, KiGeometryCodecGetCallBack),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OBJECT_GEOMETRY_CODEC_SET, KiGeometryCodecSetCallBack),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OBJECT_DEALLOCATE_ARRAY_2, KiDataObjectDeallocateArray),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OBJECT_DECOMPRESS_2, KiDataObjectDecompress),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OBJECT_COMPRESS_2, KiDataObjectCompress),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OBJECT_READ_RAW_2, KiDataObjectReadBytes),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OBJECT_WRITE_RAW_2, KiDataObjectWriteBytes),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OBJECT_DATA_READ_ANY, KiDataObjectReadAny),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OBJECT_DATA_READ_2, KiDataObjectRead),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OBJECT_DATA_WRITE_2, KiDataObjectWrite),
    KV_FUNCTION(KI_CALL_BACK_OBJECT_GET_FLAGS, KiObjectGetFlags),
    KV_FUNCTION(KI_CALL_BACK_OBJECT_SET_FLAGS, KiObjectSetFlags),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OBJECT_GET_FUNCTION, KvObjectStreamGetFunction),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OBJECT_SET_VERSION, KvObjectStreamSetVersion),
    KV_FUNCTION(KI_CALL_BACK_OBJECT_GET_HOOKS, KiObjectGetCallBack),
    KV_FUNCTION_REFUSED(KI_CALL_BACK_OBJECT_SET_HOOKS, KiObjectSetCallBack),  // hooks are host functions
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OBJECT_GET_READ_STATUS, KvObjectStreamGetReadStatus),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OBJECT_READ_SPECIFIC, KvObjectStreamReadSpecific),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OBJECT_GET_NEXT_TYPE, KvObjectStreamGetNextType),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OBJECT_CLOSE, KvObjectStreamClose),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OBJECT_OPEN, KvObjectStreamOpen),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OBJECT_READ_ARRAY_INTO, KvDataObjectReadArrayInto),
    KV_FUNCTION(0, KiEntryObject),
};

const KvCallBackTable kOlderCallBacks = {std::span(kFunctions).first(kOlderRows), kSlots, context_record,
                                         KI_STATUS_FAIL, KI_STATUS_BAD_ARGUMENT};
const KvCallBackTable kNewerCallBacks = {std::span(kFunctions).subspan(kOlderRows), {}, nullptr, KI_STATUS_FAIL,
                                         KI_STATUS_FAIL};

// A get answers a null cell for an unknown id or an empty slot.
KtStatus object_call_back(KtNat32 mode, KtNat32 id, KtData *cell) noexcept {
  const bool newer = kv_function_find(kNewerCallBacks.functions, id) != nullptr;
  const KtStatus status = kv_call_back_answer(newer ? kNewerCallBacks : kOlderCallBacks, mode, id, cell);
  if (mode == KI_CALL_BACK_GET && cell && (status != KI_STATUS_OK || !cell->value.ptr))
    *cell = kv_cell_function(nullptr);
  return status;
}

// Takes the emission-set services and registers the bindings once; without
// the machine nothing is registered and the next update asks again.
KtStatus object_update() noexcept {
  KvObContext *c = context();
  if (!c) return 0;
  auto create = reinterpret_cast<KtEmissionSetCreateFunc>(KiCallBackGet(KI_CALL_BACK_EMISSION_SET_CREATE));
  auto enquire = reinterpret_cast<KtEmissionSetEnquireFunc>(KiCallBackGet(KI_CALL_BACK_EMISSION_SET_ENQUIRE));
  c->emission_create = create ? create : no_create;
  c->emission_enquire = enquire ? enquire : no_enquire;
  assert(kFunctions[kOlderRows].id == KI_CALL_BACK_OBJECT_STORED_COUNT);  // where the newer numbers begin
  return kv_functions_register_once(c->bindings_registered, kFunctions);
}

const KtModuleDescriptor kObjectModule = {
    .id = KI_MODULE_OBJECT, .name = "kiobject", .banner = KV_OB_BANNER, .version = kVersion, .build_time = kBuildTime,
    .control_set = kv_control_set_from<kControlTable>, .control_get = kv_control_get_from<kControlTable>,
    .initialise = object_initialise, .terminate = object_terminate, .update = object_update,
    .call_back = object_call_back,
};

}  // namespace

bool kv_lo_unknown_prototype_exists() noexcept { return KvShaderExists(KI_SHADER_CLASS_COLOUR, "unknown") != 0; }

KtStatus kv_lo_unknown_shader_set(KtBoolean *flag, const KtData *cell) noexcept {
  const KtBoolean wanted = cell->value.boolean ? KI_TRUE : KI_FALSE;
  *flag = wanted && kv_lo_unknown_prototype_exists() ? KI_TRUE : KI_FALSE;
  return *flag == wanted ? KI_STATUS_OK : KI_STATUS_OBJECT_NOT_STORED;
}

KvLoEmissionServices kv_lo_default_emission_services() noexcept { return {no_create, no_enquire, no_destroy}; }

KvLoModuleState *kv_lo_state() noexcept {
  KvObContext *c = context();
  return c ? &c->legacy : nullptr;
}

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
