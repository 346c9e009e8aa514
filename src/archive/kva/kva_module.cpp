/*
** The archive module (150, "kikvaio"): its context record, entry,
** controls, call-back table and bytecode binding.
**
** The record is made at initialise and registered as the module's context;
** every worker thread gets a byte-for-byte copy, so the stream map, the tag
** map and the model's free lists are shared between the copies (archives
** are used by one thread at a time, and the maps are filled at start-up).
** The record also holds the object model's switches and counter
** (KvKVAModelState), which the model reaches through kv_la_model_state.
**
** Controls and call-backs are answered from tables: plain fields and
** rules of the record, settable slots in it, and one row per get-only
** function, which hands out the flat interface for late binding by
** modules that must not link against this one (system services cache
** them at every update). Bytecode is offered the entry only.
*/
#include <cassert>
#include <cstddef>
#include <cstring>

#include "archive/kva/kva_private.h"
#include "ki/context.h"
#include "ki/control.h"
#include "ki/kva_text.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "system/kit/control_table.h"
#include "system/kit/function_table.h"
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

// ---- context call-backs ----

KtStatus context_copy(void *source, void **slot) {
  assert(source && slot);
  void *copy = KiAllocate(sizeof(KvKVAModuleContext));
  if (!copy) return KI_STATUS_NO_MEMORY;
  // Pointers are copied as they stand, so both records refer to the same maps. Plain values part
  // ways from here: a page exponent set later in one record does not reach the other.
  std::memcpy(copy, source, sizeof(KvKVAModuleContext));
  *slot = copy;
  // The slot is written on success only; when memory runs out it keeps what it held.
  return KI_STATUS_OK;
}

KtStatus context_delete(void *context) {
  // Only the record itself is freed. The stream map and tag map it points at are shared with the
  // other copies, and kva_terminate disposes of them.
  KiDeallocate(context);
  return KI_STATUS_OK;
}

// The argument is ignored and nothing in the record is refreshed. The bytecode bindings are dealt
// with by kva_update instead.
KtStatus context_update(void *) { return KI_STATUS_OK; }

// ---- life cycle ----

KtStatus kva_initialise() noexcept {
  // A second call changes nothing, so settings made since the first one survive.
  if (kv_la_module_context()) return KI_STATUS_OK;
  auto *context = static_cast<KvKVAModuleContext *>(KiAllocate(sizeof(KvKVAModuleContext)));
  if (!context) return KI_STATUS_NO_MEMORY;
  // Members not assigned below rely on this. The write, read and seek stream slots and the tag map
  // start as null, and the bindings flag starts as not registered, which makes the first
  // kva_update try.
  std::memset(context, 0, sizeof *context);
  context->archive_form = KI_KVA_ARCHIVE_FORM_BINARY;
  context->stream_map = KiHashTableCreate(kStreamMapBuckets);
  context->image_codec = kDefaultImageCodec;
  // Open and close get the module's own functions as defaults; a set through kSlots replaces them.
  // Write, read and seek get no default here.
  context->stream_open = kv_la_object_open_cb;
  context->stream_close = kv_la_object_close_cb;
  context->page_options = kDefaultPageOptions;
  context->page_exponent = kDefaultPageExponent;
  context->archive_flags = kDefaultArchiveFlags;
  kv_la_model_initialise(&context->model);
  // The map's creation is tested only now. That is sound because nothing in between uses the map:
  // kv_la_model_initialise is given the model part alone.
  if (!context->stream_map) {
    KiDeallocate(context);
    return KI_STATUS_NO_MEMORY;
  }
  // Once this succeeds, kv_la_module_context finds the record and the module counts as running. On
  // failure the map and the record are released, so a later initialise starts afresh.
  KtStatus status = KiContextRegister(KI_MODULE_KVAIO, context, context_copy, context_delete, context_update);
  if (status) {
    KiHashTableDestroy(context->stream_map);
    KiDeallocate(context);
    return status;
  }
  // These too are defaults which the parser slots of kSlots can replace.
  context->parser_init = kv_la_parser_init;
  context->parser_terminate = kv_la_parser_terminate;
  context->parser_parse = kv_la_parser_parse;
  return KI_STATUS_OK;
}

KtStatus kva_terminate() noexcept {
  KvKVAModuleContext *context = kv_la_module_context();
  // No record means never initialised or already terminated, so terminating twice is harmless.
  if (!context) return KI_STATUS_OK;
  // The tag manager goes first (inside): its declarations return to the lists.
  KtStatus status = kv_la_model_terminate(&context->model);
  // Every copy of the record points at this same map, so terminate may run only when no worker
  // thread uses its copy any longer. Failures are collected and do not stop the rest of the
  // clean-up.
  if (context->stream_map) status |= KiHashTableDestroy(context->stream_map);
  // The tag map is given back as one plain block, whereas the stream map needs the destroy
  // function of the hash table.
  KiDeallocate(context->tag_map);
  // Unregistering comes before the release, so that no look-up can find freed memory. The record
  // is still freed by hand below, which means that unregistering must leave it alone.
  KiContextUnregister(KI_MODULE_KVAIO);
  KiDeallocate(context);
  return status;
}

// ---- controls ----

KtStatus forward_get(const void *, KtData *cell) noexcept { return KiControlGet(KI_CONTROL_KVA_FORWARDED, cell); }
KtStatus forward_set(void *, const KtData *cell) noexcept {
  // The value does not live in this module's record: both directions pass through to another
  // control, and its status is returned unchanged. The cast is needed because KiControlSet takes a
  // cell that is not const, while a setter row receives a const one.
  return KiControlSet(KI_CONTROL_KVA_FORWARDED, const_cast<KtData *>(cell));
}

KtStatus set_archive_form(void *record, const KtData *cell) noexcept {
  const KtNat32 value = cell->value.n32;
  // A refused value answers FAIL, the same status the table gives for an unknown control, so a
  // caller cannot tell the two apart. The old form stays in place.
  if (value != KI_KVA_ARCHIVE_FORM_TEXT && value != KI_KVA_ARCHIVE_FORM_BINARY) return KI_STATUS_FAIL;
  static_cast<KvKVAModuleContext *>(record)->archive_form = value;
  return KI_STATUS_OK;
}

KtStatus set_page_exponent(void *record, const KtData *cell) noexcept {
  // The control is declared as KI_TYPE_NAT8, so the first byte of the payload is the whole value.
  const KtNat8 exponent = cell->value.bytes[0];
  // Both limits are themselves allowed. The exponent is a power of two: the default 16 means 1 <<
  // 16 = 65536 bytes to a page. KvKVASetDefaultConfiguration tests the same range but answers a
  // warning, since it has already stored its other values.
  if (exponent < KI_KVA_PAGE_EXPONENT_MIN || exponent > KI_KVA_PAGE_EXPONENT_MAX) return KI_STATUS_BAD_ARGUMENT;
  static_cast<KvKVAModuleContext *>(record)->page_exponent = exponent;
  return KI_STATUS_OK;
}

// The tables are constants shared by all threads, while the record differs from thread to thread.
// They therefore hold this function and not a pointer to the record. It also turns the typed
// pointer into the void pointer that the row functions take.
void *context_record() noexcept { return kv_la_module_context(); }

using C = KvKVAModuleContext;

// The cell's type was checked by KiControlSet; plain fields take the
// payload as it comes.
const KvControlRow kControls[] = {
    KV_CONTROL_FIELD(KI_CONTROL_KVA_IMAGE_CODEC, KI_TYPE_ENUM, C, image_codec),
    KV_CONTROL_FIELD(KI_CONTROL_KVA_KEEP_UNKNOWN, KI_TYPE_BOOLEAN, C, model.keep_unknown),
    KV_CONTROL_FIELD(KI_CONTROL_KVA_WRITE_BACK_UNKNOWN, KI_TYPE_BOOLEAN, C, model.write_back_unknown),
    KV_CONTROL_RULES(KI_CONTROL_KVA_SHADER_SUBSTITUTION, KI_TYPE_BOOLEAN, forward_get, forward_set),
    KV_CONTROL_FIELD(KI_CONTROL_KVA_NO_REFERENCES, KI_TYPE_BOOLEAN, C, model.no_references),
    KV_CONTROL_RULE_SET(KI_CONTROL_KVA_ARCHIVE_FORM, KI_TYPE_ENUM, C, archive_form, set_archive_form),
    kv_control_host_only(KV_CONTROL_FIELD(KI_CONTROL_KVA_PAGE_OPTIONS, KI_TYPE_BITFIELD, C, page_options)),  // encipherment
    KV_CONTROL_FIELD(KI_CONTROL_KVA_ARCHIVE_FLAGS, KI_TYPE_BITFIELD, C, archive_flags),
    KV_CONTROL_RULE_SET(KI_CONTROL_KVA_PAGE_EXPONENT, KI_TYPE_NAT8, C, page_exponent, set_page_exponent),
};

// Field rows store the payload without looking at its value, so a control with a limited range
// needs a setter of its own, as the archive form and page exponent have. An unknown id and a write
// to a read-only control both answer FAIL.
const KvControlTable kControlTable{.rows = kControls,
                                   .record = context_record,
                                   .unknown = KI_STATUS_FAIL,
                                   .read_only = KI_STATUS_FAIL,
                                   .any_payload = true};

// ---- call-backs and bytecode ----

// The settable call-backs: function-pointer members of the record.
const KvSlotRow kSlots[] = {
    KV_SLOT(KI_CALL_BACK_KVA_STREAM_WRITE, C, stream_write),
    KV_SLOT(KI_CALL_BACK_KVA_STREAM_READ, C, stream_read),
    KV_SLOT(KI_CALL_BACK_KVA_STREAM_SEEK, C, stream_seek),
    KV_SLOT(KI_CALL_BACK_KVA_STREAM_OPEN, C, stream_open),
    KV_SLOT(KI_CALL_BACK_KVA_STREAM_CLOSE, C, stream_close),
    KV_SLOT(KI_CALL_BACK_KVA_PARSER_INIT, C, parser_init),
    KV_SLOT(KI_CALL_BACK_KVA_PARSER_TERMINATE, C, parser_terminate),
    KV_SLOT(KI_CALL_BACK_KVA_PARSER_PARSE, C, parser_parse),
};

// The get-only call-backs in id order; bytecode is offered the entry only.
const KvFunctionRow kFunctions[] = {
    KV_FUNCTION(0, KiEntryKVAIO),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_KVA_OBJECT_DECLARE, kv_la_object_declare),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_KVA_OBJECT_WRITE, kv_la_object_write),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_KVA_OBJECT_READ, kv_la_object_read),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_KVA_OBJECT_SET_FUNC, kv_la_object_set_func),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_KVA_OBJECT_GET_VERSION, kv_la_object_get_version),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_KVA_OBJECT_RESET_POINTER_TABLE, kv_la_object_reset_pointer_table),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_KVA_OBJECT_GET_FUNC, kv_la_object_get_func),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_KVA_OBJECT_SET_VERSION, kv_la_object_set_version),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_KVA_OBJECT_GET_READ_STATUS, kv_la_object_get_read_status),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_KVA_OBJECT_READ_SPECIFIC, kv_la_object_read_specific),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_KVA_OBJECT_GET_NEXT_OBJECT_TYPE, kv_la_object_get_next_object_type),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_KVA_OBJECT_CLOSE, kv_la_object_close),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_KVA_OBJECT_OPEN, kv_la_object_open),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_KVA_DESTROY_UNKNOWN_DATA, KvKVADestroyUnknownData),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_KVA_ATTRIBUTE_ADD, KvKVAAttributeAdd),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_KVA_ATTRIBUTE_GET, KvKVAAttributeGet),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_KVA_WRITE_START_ELEMENT, KvKVAWriteStartElement),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_KVA_WRITE_END_ELEMENT, KvKVAWriteEndElement),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_KVA_READ_STACK_GET_DATA, KvKVAReadStackGetData),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_KVA_READ_STACK_SET_DATA, KvKVAReadStackSetData),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_KVA_READ_STACK_GET_PREV, KvKVAReadStackGetPrev),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_KVA_READ_STACK_GET_ATTRIBUTES, KvKVAReadStackGetAttributes),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_KVA_READ_STACK_GET_ATTRIBUTE, KvKVAReadStackGetAttribute),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_KVA_READ_STACK_RETURN, KvKVAReadStackReturn),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_KVA_READ_STACK_RETURN_META, KvKVAReadStackReturnMeta),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_KVA_READ_STACK_GET_SUB_ELEMENTS, KvKVAReadStackGetSubElements),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_KVA_READ_STACK_GET_ID, KvKVAReadStackGetId),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_KVA_READ_STACK_SET_FLAG, KvKVAReadStackSetFlag),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_KVA_INTERPRETER_DECLARE, KvKVAInterpreterDeclare),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_KVA_INTERPRETER_DECLARE_ATTRIBUTE, KvKVAInterpreterDeclareAttribute),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_KVA_INTERPRETER_DECLARE_ATTRIBUTE_EX, KvKVAInterpreterDeclareAttributeEx),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_KVA_INTERPRETER_DEFINE_ENUMERATION, KvKVAInterpreterDefineEnumeration),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_KVA_INTERPRETER_ASSIGN_CHILD, KvKVAInterpreterAssignChild),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_KVA_INTERPRETER_COPY_ATTRIBUTES, KvKVAInterpreterCopyAttributes),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_KVA_INTERPRETER_GET, KvKVAInterpreterGet),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_KVA_INTERPRETER_WRITE, KvKVAInterpreterWrite),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_KVA_INTERPRETER_OBJ_WRITE, KvKVAInterpreterObjWrite),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_KVA_DATA_TYPE_GET_TAG, KvKVADataTypeGetTag),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_KVA_READ, KvKVARead),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_KVA_WRITE, KvKVAWrite),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_KVA_CONVERT, KvKVAConvert),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_KVA_CREATE_DATA_SOURCE_MEMORY, KvKVACreateDataSourceMemory),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_KVA_DATA_SOURCE_MEMORY_SET_BUFFER, KvKVADataSourceMemorySetBuffer),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_KVA_DATA_SOURCE_MEMORY_GET_BUFFER, KvKVADataSourceMemoryGetBuffer),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_KVA_DESTROY_DATA_SOURCE, KvKVADestroyDataSource),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_KVA_MEMORY_BUFFER_CREATE, KiMemoryBufferCreate),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_KVA_MEMORY_BUFFER_DESTROY, KiMemoryBufferDestroy),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_KVA_MEMORY_BUFFER_PUT, KiMemoryBufferPut),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_KVA_MEMORY_BUFFER_GET, KiMemoryBufferGet),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_KVA_MEMORY_BUFFER_ATTACH_BUFFER, KiMemoryBufferAttachBuffer),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_KVA_MEMORY_BUFFER_DETACH_BUFFER, KiMemoryBufferDetachBuffer),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_KVA_OBJECT_GET_STORED_OBJECTS_COUNT, kv_la_object_get_stored_objects_count),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_KVA_MAP_TAG2LOB, KvKVAMapTAG2LOB),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_KVA_READ_ADDRESS, KvKVAReadAddress),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_KVA_READ_STACK_GET_DATA_SOURCE, KvKVAReadStackGetDataSource),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_KVA_DATA_SOURCE_IS_TXT, KvKVADataSourceIsTxt),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_KVA_DATA_SOURCE_GET_CAPS, KvKVADataSourceGetCaps),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_KVA_DATA_SOURCE_INC_REF, KvKVADataSourceIncRef),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_KVA_DATA_SOURCE_GET_CURRENT_ADDRESS, KvKVADataSourceGetCurrentAddress),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_KVA_ADDRESS_DESTROY, KvKVAAddressDestroy),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_KVA_OBJECT_DESTROY, KiKVAObjectDestroy),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_KVA_ELEMENT_HANDLER_GET_DATA_SOURCE, KvKVAElementHandlerGetDataSource),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_KVA_WRITE_COMMENT, KvKVAWriteComment),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_KVA_ELEMENT_WRITER_GET_FLAGS, KvKVAElementWriterGetFlags),
};

// The functions are handed out as pointers to modules that bind late, so changing the signature of
// one listed in kFunctions also means changing its users: no linker will point them out. Slots can
// be both read and set, whereas setting a get-only function is a bad argument.
const KvCallBackTable kCallBacks{.functions = kFunctions,
                                 .slots = kSlots,
                                 .record = context_record,
                                 .unknown = KI_STATUS_FAIL,
                                 .get_only = KI_STATUS_BAD_ARGUMENT};

// Every refused set is a bad argument, an id the module does not have included.
KtStatus kva_call_back(KtNat32 mode, KtNat32 callback, KtData *cell) noexcept {
  // Setting an id found in neither table comes back as FAIL and leaves as a bad argument; getting
  // the same id stays FAIL. Setting KI_CALL_BACK_KVA_READ is a bad argument already and passes
  // unchanged. Only the status is compared, so a set that fails with FAIL for another reason is
  // translated too.
  const KtStatus status = kv_call_back_answer(kCallBacks, mode, callback, cell);
  return mode == KI_CALL_BACK_SET && status == kCallBacks.unknown ? KI_STATUS_BAD_ARGUMENT : status;
}

// Registers the bytecode bindings once; without the machine nothing is
// registered and the next update asks again.
KtStatus kva_update() noexcept {
  KvKVAModuleContext *c = kv_la_module_context();
  // An update before initialise, or after terminate, has no record and counts as done. The flag
  // lives in the record, so a copy made after registration carries it along and does not register
  // again. The whole function table is passed, and its call-back-only rows are the ones withheld
  // from bytecode.
  return c ? kv_functions_register_once(c->bindings_registered, kFunctions) : KI_STATUS_OK;
}

// The control functions are templates bound to kControlTable at compile time, so the descriptor
// can hold plain function pointers that need no table argument.
const KtModuleDescriptor kKvaModule = {
    .id = KI_MODULE_KVAIO, .name = "kikvaio", .build_time = kBuildTime,
    .control_set = kv_control_set_from<kControlTable>, .control_get = kv_control_get_from<kControlTable>,
    .initialise = kva_initialise, .terminate = kva_terminate, .update = kva_update,
    .call_back = kva_call_back,
};

}  // namespace

KvKVAModuleContext *kv_la_module_context() noexcept {
  // The cast holds because this module registers nothing but a KvKVAModuleContext under its id,
  // and context_copy makes the same type. Null means that the module is not running:
  // kva_initialise relies on that to tell a first call from a repeated one, and other callers must
  // check for it.
  return static_cast<KvKVAModuleContext *>(KiContext(KI_MODULE_KVAIO));
}

// The descriptor is private to this file, so this function is the way to it from outside. Row 0 of
// kFunctions offers the same function to bytecode.
KtStatus KiEntryKVAIO(KtNat32 query, KtData *answer) noexcept { return kv_ss_module_answer(kKvaModule, query, answer); }
