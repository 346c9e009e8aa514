/*
** The archive module (150, "kikvaio"): its context record, entry,
** controls, call-back table and bytecode binding.
**
** The record is made at initialise and registered as the module's context;
** every worker thread gets a byte-for-byte copy, so the stream map, the tag
** map and the model's free lists are shared between the copies (archives
** are used by one thread at a time, and the maps are filled at start-up).
** The record also holds the object model's switches and counter
** (KvKVAModelState), which the model finds through a locator set here.
**
** Controls and call-backs are plain reads and writes of the record; the
** get-only call-backs hand out the flat interface for late binding by
** modules that must not link against this one (system services cache
** them at every update).
*/
#include <cassert>
#include <cstddef>
#include <cstring>

#include "system/kit/vm_binding.h"
#include "archive/kva/kva_private.h"
#include "ki/context.h"
#include "ki/control.h"
#include "ki/kva_text.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "system/kit/module_descriptor.h"

namespace {

constexpr KtNat32 kBuildTime = 0x509A825Eu;
constexpr KtNat32 kStreamMapBuckets = 11;

// Defaults of the record.
constexpr KtEnum kDefaultImageCodec = 3;
constexpr KtBitfield kDefaultPageOptions = 3;  // compressed and enciphered
constexpr KtNat8 kDefaultPageExponent = 16;    // 64 KiB pages
constexpr KtBitfield kDefaultArchiveFlags = 0x2E;

// The model's record sits between the archive defaults and the bindings flag.
static_assert(offsetof(KvKVAModuleContext, model) > offsetof(KvKVAModuleContext, archive_flags) &&
                  offsetof(KvKVAModuleContext, bindings_registered) > offsetof(KvKVAModuleContext, model),
              "member order of module 150's record");

KvKVAModelState *locate_model() {
  KvKVAModuleContext *context = kv_la_module_context();
  return context ? &context->model : nullptr;
}

// ---- context call-backs ----

KtStatus context_copy(void *source, void **slot) {
  assert(source && slot);
  void *copy = KiAllocate(sizeof(KvKVAModuleContext));
  if (!copy) return KI_STATUS_NO_MEMORY;
  std::memcpy(copy, source, sizeof(KvKVAModuleContext));
  *slot = copy;
  return KI_STATUS_OK;
}

KtStatus context_delete(void *context) {
  KiDeallocate(context);
  return KI_STATUS_OK;
}

KtStatus context_update(void *) { return KI_STATUS_OK; }

// ---- life cycle ----

KtStatus kva_initialise() noexcept {
  if (kv_la_module_context()) return KI_STATUS_OK;
  auto *context = static_cast<KvKVAModuleContext *>(KiAllocate(sizeof(KvKVAModuleContext)));
  if (!context) return KI_STATUS_NO_MEMORY;
  std::memset(context, 0, sizeof *context);
  context->archive_form = KI_KVA_ARCHIVE_FORM_BINARY;
  context->stream_map = KiHashTableCreate(kStreamMapBuckets);
  context->image_codec = kDefaultImageCodec;
  context->stream_open = kv_la_object_open_cb;
  context->stream_close = kv_la_object_close_cb;
  context->page_options = kDefaultPageOptions;
  context->page_exponent = kDefaultPageExponent;
  context->archive_flags = kDefaultArchiveFlags;
  kv_la_model_initialise(&context->model);
  if (!context->stream_map) {
    KiDeallocate(context);
    return KI_STATUS_NO_MEMORY;
  }
  KtStatus status = KiContextRegister(KI_MODULE_KVAIO, context, context_copy, context_delete, context_update);
  if (status) {
    KiHashTableDestroy(context->stream_map);
    KiDeallocate(context);
    return status;
  }
  kv_la_model_set_locator(locate_model);
  context->parser_init = kv_la_parser_init;
  context->parser_terminate = kv_la_parser_terminate;
  context->parser_parse = kv_la_parser_parse;
  return KI_STATUS_OK;
}

KtStatus kva_terminate() noexcept {
  KvKVAModuleContext *context = kv_la_module_context();
  if (!context) return KI_STATUS_OK;
  // The tag manager goes first (inside): its declarations return to the lists.
  KtStatus status = kv_la_model_terminate(&context->model);
  if (context->stream_map) status |= KiHashTableDestroy(context->stream_map);
  KiDeallocate(context->tag_map);
  KiContextUnregister(KI_MODULE_KVAIO);
  KiDeallocate(context);
  return status;
}

// ---- controls ----

void answer(KtData *cell, KtNat32 type, KtNat32 value) noexcept {
  std::memset(cell, 0, sizeof *cell);
  cell->type = type;
  if (type == KI_TYPE_NAT8) cell->value.bytes[0] = static_cast<unsigned char>(value);
  else cell->value.n32 = value;
}

KtStatus kva_control_get(KtNat32 control, KtData *cell) noexcept {
  if (control == KI_CONTROL_KVA_SHADER_SUBSTITUTION) return KiControlGet(KI_CONTROL_KVA_FORWARDED, cell);
  KvKVAModuleContext *c = kv_la_module_context();
  if (!c || !cell) return KI_STATUS_FAIL;
  switch (control) {
    case KI_CONTROL_KVA_IMAGE_CODEC: answer(cell, KI_TYPE_ENUM, c->image_codec); break;
    case KI_CONTROL_KVA_KEEP_UNKNOWN: answer(cell, KI_TYPE_BOOLEAN, c->model.keep_unknown); break;
    case KI_CONTROL_KVA_WRITE_BACK_UNKNOWN: answer(cell, KI_TYPE_BOOLEAN, c->model.write_back_unknown); break;
    case KI_CONTROL_KVA_NO_REFERENCES: answer(cell, KI_TYPE_BOOLEAN, c->model.no_references); break;
    case KI_CONTROL_KVA_ARCHIVE_FORM: answer(cell, KI_TYPE_ENUM, c->archive_form); break;
    case KI_CONTROL_KVA_PAGE_OPTIONS: answer(cell, KI_TYPE_BITFIELD, c->page_options); break;
    case KI_CONTROL_KVA_ARCHIVE_FLAGS: answer(cell, KI_TYPE_BITFIELD, c->archive_flags); break;
    case KI_CONTROL_KVA_PAGE_EXPONENT: answer(cell, KI_TYPE_NAT8, c->page_exponent); break;
    default: return KI_STATUS_FAIL;
  }
  return KI_STATUS_OK;
}

// The cell's type was checked by KiControlSet; the payload is taken as it comes.
KtStatus kva_control_set(KtNat32 control, KtData *cell) noexcept {
  if (control == KI_CONTROL_KVA_SHADER_SUBSTITUTION) return KiControlSet(KI_CONTROL_KVA_FORWARDED, cell);
  KvKVAModuleContext *c = kv_la_module_context();
  if (!c || !cell) return KI_STATUS_FAIL;
  const KtNat32 value = cell->value.n32;
  switch (control) {
    case KI_CONTROL_KVA_IMAGE_CODEC: c->image_codec = value; break;
    case KI_CONTROL_KVA_KEEP_UNKNOWN: c->model.keep_unknown = value; break;
    case KI_CONTROL_KVA_WRITE_BACK_UNKNOWN: c->model.write_back_unknown = value; break;
    case KI_CONTROL_KVA_NO_REFERENCES: c->model.no_references = value; break;
    case KI_CONTROL_KVA_ARCHIVE_FORM:
      if (value != KI_KVA_ARCHIVE_FORM_TEXT && value != KI_KVA_ARCHIVE_FORM_BINARY) return KI_STATUS_FAIL;
      c->archive_form = value;
      break;
    case KI_CONTROL_KVA_PAGE_OPTIONS: c->page_options = value; break;
    case KI_CONTROL_KVA_ARCHIVE_FLAGS: c->archive_flags = value; break;
    case KI_CONTROL_KVA_PAGE_EXPONENT: {
      const KtNat8 exponent = cell->value.bytes[0];
      if (exponent < KI_KVA_PAGE_EXPONENT_MIN || exponent > KI_KVA_PAGE_EXPONENT_MAX) return KI_STATUS_BAD_ARGUMENT;
      c->page_exponent = exponent;
      break;
    }
    default: return KI_STATUS_FAIL;
  }
  return KI_STATUS_OK;
}

// ---- call-backs ----

// The settable slots: each is a function pointer member of the record.
void **settable_slot(KvKVAModuleContext *c, KtNat32 callback) noexcept {
  static_assert(sizeof(KtKVAUserRead) == sizeof(void *), "function slots hold one pointer");
  switch (callback) {
    case KI_CALL_BACK_KVA_STREAM_WRITE: return reinterpret_cast<void **>(&c->stream_write);
    case KI_CALL_BACK_KVA_STREAM_READ: return reinterpret_cast<void **>(&c->stream_read);
    case KI_CALL_BACK_KVA_STREAM_SEEK: return reinterpret_cast<void **>(&c->stream_seek);
    case KI_CALL_BACK_KVA_STREAM_OPEN: return reinterpret_cast<void **>(&c->stream_open);
    case KI_CALL_BACK_KVA_STREAM_CLOSE: return reinterpret_cast<void **>(&c->stream_close);
    case KI_CALL_BACK_KVA_PARSER_INIT: return reinterpret_cast<void **>(&c->parser_init);
    case KI_CALL_BACK_KVA_PARSER_TERMINATE: return reinterpret_cast<void **>(&c->parser_terminate);
    case KI_CALL_BACK_KVA_PARSER_PARSE: return reinterpret_cast<void **>(&c->parser_parse);
    default: return nullptr;
  }
}

struct KvKVAFunction {
  KtNat32 id;
  void *function;
};

#define KV_LA_FUNCTION(id, f) {id, reinterpret_cast<void *>(&f)}

// The get-only call-backs, in id order.
const KvKVAFunction kFunctions[] = {
    KV_LA_FUNCTION(KI_CALL_BACK_KVA_OBJECT_DECLARE, kv_la_object_declare),
    KV_LA_FUNCTION(KI_CALL_BACK_KVA_OBJECT_WRITE, kv_la_object_write),
    KV_LA_FUNCTION(KI_CALL_BACK_KVA_OBJECT_READ, kv_la_object_read),
    KV_LA_FUNCTION(KI_CALL_BACK_KVA_OBJECT_SET_FUNC, kv_la_object_set_func),
    KV_LA_FUNCTION(KI_CALL_BACK_KVA_OBJECT_GET_VERSION, kv_la_object_get_version),
    KV_LA_FUNCTION(KI_CALL_BACK_KVA_OBJECT_RESET_POINTER_TABLE, kv_la_object_reset_pointer_table),
    KV_LA_FUNCTION(KI_CALL_BACK_KVA_OBJECT_GET_FUNC, kv_la_object_get_func),
    KV_LA_FUNCTION(KI_CALL_BACK_KVA_OBJECT_SET_VERSION, kv_la_object_set_version),
    KV_LA_FUNCTION(KI_CALL_BACK_KVA_OBJECT_GET_READ_STATUS, kv_la_object_get_read_status),
    KV_LA_FUNCTION(KI_CALL_BACK_KVA_OBJECT_READ_SPECIFIC, kv_la_object_read_specific),
    KV_LA_FUNCTION(KI_CALL_BACK_KVA_OBJECT_GET_NEXT_OBJECT_TYPE, kv_la_object_get_next_object_type),
    KV_LA_FUNCTION(KI_CALL_BACK_KVA_OBJECT_CLOSE, kv_la_object_close),
    KV_LA_FUNCTION(KI_CALL_BACK_KVA_OBJECT_OPEN, kv_la_object_open),
    KV_LA_FUNCTION(KI_CALL_BACK_KVA_DESTROY_UNKNOWN_DATA, KvKVADestroyUnknownData),
    KV_LA_FUNCTION(KI_CALL_BACK_KVA_ATTRIBUTE_ADD, KvKVAAttributeAdd),
    KV_LA_FUNCTION(KI_CALL_BACK_KVA_ATTRIBUTE_GET, KvKVAAttributeGet),
    KV_LA_FUNCTION(KI_CALL_BACK_KVA_WRITE_START_ELEMENT, KvKVAWriteStartElement),
    KV_LA_FUNCTION(KI_CALL_BACK_KVA_WRITE_END_ELEMENT, KvKVAWriteEndElement),
    KV_LA_FUNCTION(KI_CALL_BACK_KVA_READ_STACK_GET_DATA, KvKVAReadStackGetData),
    KV_LA_FUNCTION(KI_CALL_BACK_KVA_READ_STACK_SET_DATA, KvKVAReadStackSetData),
    KV_LA_FUNCTION(KI_CALL_BACK_KVA_READ_STACK_GET_PREV, KvKVAReadStackGetPrev),
    KV_LA_FUNCTION(KI_CALL_BACK_KVA_READ_STACK_GET_ATTRIBUTES, KvKVAReadStackGetAttributes),
    KV_LA_FUNCTION(KI_CALL_BACK_KVA_READ_STACK_GET_ATTRIBUTE, KvKVAReadStackGetAttribute),
    KV_LA_FUNCTION(KI_CALL_BACK_KVA_READ_STACK_RETURN, KvKVAReadStackReturn),
    KV_LA_FUNCTION(KI_CALL_BACK_KVA_READ_STACK_RETURN_META, KvKVAReadStackReturnMeta),
    KV_LA_FUNCTION(KI_CALL_BACK_KVA_READ_STACK_GET_SUB_ELEMENTS, KvKVAReadStackGetSubElements),
    KV_LA_FUNCTION(KI_CALL_BACK_KVA_READ_STACK_GET_ID, KvKVAReadStackGetId),
    KV_LA_FUNCTION(KI_CALL_BACK_KVA_READ_STACK_SET_FLAG, KvKVAReadStackSetFlag),
    KV_LA_FUNCTION(KI_CALL_BACK_KVA_INTERPRETER_DECLARE, KvKVAInterpreterDeclare),
    KV_LA_FUNCTION(KI_CALL_BACK_KVA_INTERPRETER_DECLARE_ATTRIBUTE, KvKVAInterpreterDeclareAttribute),
    KV_LA_FUNCTION(KI_CALL_BACK_KVA_INTERPRETER_DECLARE_ATTRIBUTE_EX, KvKVAInterpreterDeclareAttributeEx),
    KV_LA_FUNCTION(KI_CALL_BACK_KVA_INTERPRETER_DEFINE_ENUMERATION, KvKVAInterpreterDefineEnumeration),
    KV_LA_FUNCTION(KI_CALL_BACK_KVA_INTERPRETER_ASSIGN_CHILD, KvKVAInterpreterAssignChild),
    KV_LA_FUNCTION(KI_CALL_BACK_KVA_INTERPRETER_COPY_ATTRIBUTES, KvKVAInterpreterCopyAttributes),
    KV_LA_FUNCTION(KI_CALL_BACK_KVA_INTERPRETER_GET, KvKVAInterpreterGet),
    KV_LA_FUNCTION(KI_CALL_BACK_KVA_INTERPRETER_WRITE, KvKVAInterpreterWrite),
    KV_LA_FUNCTION(KI_CALL_BACK_KVA_INTERPRETER_OBJ_WRITE, KvKVAInterpreterObjWrite),
    KV_LA_FUNCTION(KI_CALL_BACK_KVA_DATA_TYPE_GET_TAG, KvKVADataTypeGetTag),
    KV_LA_FUNCTION(KI_CALL_BACK_KVA_READ, KvKVARead),
    KV_LA_FUNCTION(KI_CALL_BACK_KVA_WRITE, KvKVAWrite),
    KV_LA_FUNCTION(KI_CALL_BACK_KVA_CONVERT, KvKVAConvert),
    KV_LA_FUNCTION(KI_CALL_BACK_KVA_CREATE_DATA_SOURCE_MEMORY, KvKVACreateDataSourceMemory),
    KV_LA_FUNCTION(KI_CALL_BACK_KVA_DATA_SOURCE_MEMORY_SET_BUFFER, KvKVADataSourceMemorySetBuffer),
    KV_LA_FUNCTION(KI_CALL_BACK_KVA_DATA_SOURCE_MEMORY_GET_BUFFER, KvKVADataSourceMemoryGetBuffer),
    KV_LA_FUNCTION(KI_CALL_BACK_KVA_DESTROY_DATA_SOURCE, KvKVADestroyDataSource),
    KV_LA_FUNCTION(KI_CALL_BACK_KVA_MEMORY_BUFFER_CREATE, KiMemoryBufferCreate),
    KV_LA_FUNCTION(KI_CALL_BACK_KVA_MEMORY_BUFFER_DESTROY, KiMemoryBufferDestroy),
    KV_LA_FUNCTION(KI_CALL_BACK_KVA_MEMORY_BUFFER_PUT, KiMemoryBufferPut),
    KV_LA_FUNCTION(KI_CALL_BACK_KVA_MEMORY_BUFFER_GET, KiMemoryBufferGet),
    KV_LA_FUNCTION(KI_CALL_BACK_KVA_MEMORY_BUFFER_ATTACH_BUFFER, KiMemoryBufferAttachBuffer),
    KV_LA_FUNCTION(KI_CALL_BACK_KVA_MEMORY_BUFFER_DETACH_BUFFER, KiMemoryBufferDetachBuffer),
    KV_LA_FUNCTION(KI_CALL_BACK_KVA_OBJECT_GET_STORED_OBJECTS_COUNT, kv_la_object_get_stored_objects_count),
    KV_LA_FUNCTION(KI_CALL_BACK_KVA_MAP_TAG2LOB, KvKVAMapTAG2LOB),
    KV_LA_FUNCTION(KI_CALL_BACK_KVA_READ_ADDRESS, KvKVAReadAddress),
    KV_LA_FUNCTION(KI_CALL_BACK_KVA_READ_STACK_GET_DATA_SOURCE, KvKVAReadStackGetDataSource),
    KV_LA_FUNCTION(KI_CALL_BACK_KVA_DATA_SOURCE_IS_TXT, KvKVADataSourceIsTxt),
    KV_LA_FUNCTION(KI_CALL_BACK_KVA_DATA_SOURCE_GET_CAPS, KvKVADataSourceGetCaps),
    KV_LA_FUNCTION(KI_CALL_BACK_KVA_DATA_SOURCE_INC_REF, KvKVADataSourceIncRef),
    KV_LA_FUNCTION(KI_CALL_BACK_KVA_DATA_SOURCE_GET_CURRENT_ADDRESS, KvKVADataSourceGetCurrentAddress),
    KV_LA_FUNCTION(KI_CALL_BACK_KVA_ADDRESS_DESTROY, KvKVAAddressDestroy),
    KV_LA_FUNCTION(KI_CALL_BACK_KVA_OBJECT_DESTROY, KiKVAObjectDestroy),
    KV_LA_FUNCTION(KI_CALL_BACK_KVA_ELEMENT_HANDLER_GET_DATA_SOURCE, KvKVAElementHandlerGetDataSource),
    KV_LA_FUNCTION(KI_CALL_BACK_KVA_WRITE_COMMENT, KvKVAWriteComment),
    KV_LA_FUNCTION(KI_CALL_BACK_KVA_ELEMENT_WRITER_GET_FLAGS, KvKVAElementWriterGetFlags),
};

KtStatus kva_call_back(KtNat32 mode, KtNat32 callback, KtData *cell) noexcept {
  KvKVAModuleContext *c = kv_la_module_context();
  void **slot = c ? settable_slot(c, callback) : nullptr;
  if (mode == KI_CALL_BACK_SET) {
    if (!slot || !cell) return KI_STATUS_BAD_ARGUMENT;
    *slot = cell->value.ptr;
    return KI_STATUS_OK;
  }
  void *function = nullptr;
  if (slot) {
    function = *slot;
  } else {
    const KvKVAFunction *f = nullptr;
    for (const KvKVAFunction &entry : kFunctions)
      if (entry.id == callback) f = &entry;
    if (!f) return KI_STATUS_FAIL;
    function = f->function;
  }
  if (cell) {
    cell->type = KI_TYPE_FUNC;
    cell->value.ptr = function;
  }
  return KI_STATUS_OK;
}

// ---- bytecode binding ----

const KvVmBinding kBindings[] = {{"KiEntryKVAIO", &KvVmStubFor<&KiEntryKVAIO>::call}};

// Registers the binding once; without the machine nothing is registered
// and the next update asks again.
KtStatus kva_update() noexcept {
  KvKVAModuleContext *c = kv_la_module_context();
  return c ? kv_vm_register_once(c->bindings_registered, kBindings) : KI_STATUS_OK;
}

const KtModuleDescriptor kKvaModule = {
    KI_MODULE_KVAIO, "kikvaio", KV_SS_BANNER, KV_SS_VERSION, KV_SS_BUILD_TAG, kBuildTime, true,
    kva_control_set, kva_control_get,
    kva_initialise, nullptr, nullptr, kva_terminate, kva_update, kva_call_back,
    nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

KvKVAModuleContext *kv_la_module_context() noexcept {
  return static_cast<KvKVAModuleContext *>(KiContext(KI_MODULE_KVAIO));
}

KtStatus KiEntryKVAIO(KtNat32 query, KtData *answer) noexcept { return kv_ss_module_answer(kKvaModule, query, answer); }
