/*
** Private interface of the archive module's object model (tag
** interpreters, attributes, archive objects and the read stack).
**
** The model's switches, its reference-map counter and its free lists live in
** a KvKVAModelState record that module 150's context holds. The module's
** initialise fills it with kv_la_model_initialise and installs a locator
** that answers the calling thread's record; its terminate calls
** kv_la_model_terminate, which ends the tag manager and frees the lists.
** Without a locator (the module not running) the defaults apply and pooled
** objects come from the engine heap.
*/
#ifndef KV_LA_KVA_PRIVATE_H
#define KV_LA_KVA_PRIVATE_H

#include "ki/free_list.h"
#include "ki/ids.h"
#include "ki/kva.h"
#include "ki/kva_module.h"
#include "ki/kva_object_io.h"
#include "ki/kva_xml.h"
#include "ki/status.h"

// Diagnostics of module 150 raised by the model.
constexpr KtInt32 KV_LA_MSG_UNDECLARED_ATTRIBUTE = 1361;  // error; no arguments
constexpr KtInt32 KV_LA_MSG_UNKNOWN_WRITTEN_BACK = 1362;  // information; element name

// Pooled kinds; kind k draws from free list KV_LA_FREE_LIST_BASE + k.
enum : KtNat32 {
  KV_LA_POOL_TAG_ARG = 0,     // KcTagArg, KcTagArgUnknown
  KV_LA_POOL_TAG_ARG_EX = 1,  // KcTagArgEx
  KV_LA_POOL_CHILDREN = 3,    // KcTagChildrenList
  KV_LA_POOL_ATTR_VALUE = 4,  // KcTagAttrValue
  KV_LA_POOL_ATTRIBUTES = 5,  // KcTagAttributes
  KV_LA_POOL_KINDS = 8
};
#define KV_LA_FREE_LIST_BASE 0x960001u

// Controls of module 150 the model reads.
#define KV_LA_CONTROL_KEEP_UNKNOWN 0x960002u
#define KV_LA_CONTROL_WRITE_BACK_UNKNOWN 0x960003u
#define KV_LA_CONTROL_NO_REFERENCES 0x960005u

// Members in the order of module 150's context record, where they stand
// between the default archive flags and the bindings flag.
struct KvKVAModelState {
  KtBoolean keep_unknown;        // control 0x960002, default 1
  KtBoolean write_back_unknown;  // control 0x960003, default 1
  KtBoolean no_references;       // control 0x960005, default 0
  KtNat32 map_counter;           // reference maps handed out, 0 at start
  KtFreeList free_lists[KV_LA_POOL_KINDS];  // null until first used
};

// Fills a new record with the defaults.
void kv_la_model_initialise(KvKVAModelState *state) noexcept;
// Deletes the tag manager, then the record's free lists; the locator is
// cleared. The OR of the statuses.
KtStatus kv_la_model_terminate(KvKVAModelState *state) noexcept;
// The module entry's way of finding the calling thread's record.
typedef KvKVAModelState *(*KvKVAModelLocator)();
void kv_la_model_set_locator(KvKVAModelLocator locator) noexcept;
// The calling thread's record, or null while the module is not running.
KvKVAModelState *kv_la_model_state() noexcept;
// The next reference-map number (counter + 1); 0, the shared map, without a record.
KtNat32 kv_la_next_map_number() noexcept;
// Number of reference maps a data source made now must hold (counter + 1).
KtNat32 kv_la_reference_map_count() noexcept;

// A KiAllocate copy of text; null for null, empty, or no memory.
char *kv_la_string_copy(const char *text) noexcept;

// Child records (KiAllocate blocks).
KtKVAChild *kv_la_child_create(KtNat32 tag, void *object, KtNat32 group, KtNat32 flags) noexcept;
// Destroys the record's object, when it owns one, through its tag's
// interpreter, and marks the record consumed. A reference (flag 0x1) does
// not own its object, except under an unknown interpreter, whose reference
// generator counts a reference for each record.
KtStatus kv_la_child_destruct(KtKVAChild *record) noexcept;
// kv_la_child_destruct, then frees the record; fits KtDestroyFunc.
void kv_la_child_destroy(void *record) noexcept;
// Destroys a ring of child records.
void kv_la_child_list_destroy(_gref *list) noexcept;

// Destroys a record's object through its tag's interpreter when the tag has
// one and the object is not null; 0x20000012 for a tag without interpreter.
KtStatus kv_la_destroy_kva_object(_KtKVAObject *record) noexcept;

// The binary encoding of one typed value (big-endian; the code itself is
// not written): codes 1-10, 23-27, 31, 32, 39, 41-45 and 47, others give
// 0x20000102 and move nothing. Reading fills cell (of the code asked for)
// with new KiAllocate storage for strings and arrays, which the caller owns;
// skip consumes the value only. A value the buffer does not hold whole gives
// 2, storage that cannot be had 0x20000006; the cell then holds no pointer.
KtStatus kv_la_write_data(KcWriteBuffer *buffer, const KtData *cell) noexcept;
KtStatus kv_la_read_data(KcReadBuffer *buffer, KtData *cell, KtNat32 skip) noexcept;
// Exactly n bytes (skipped when bytes is null), else 2.
KtStatus kv_la_get_exact(KcReadBuffer *buffer, void *bytes, size_t n) noexcept;

/* ---- archive module ---- */

// One entry of the object interface's map between legacy object types and
// archive tags; lookups compare the low 24 bits.
struct KvKVATagMapEntry {
  KtNat32 legacy_type;
  KtNat32 tag;
};

// Module 150's context record, registered under the module id; each worker
// thread gets a byte-for-byte copy, so the maps and free lists it points to
// are shared. Members in the order the module keeps them.
struct KvKVAModuleContext {
  KtEnum archive_form;          // control 0x960401: 1 text, 2 binary
  KtHashTable stream_map;       // legacy stream -> archive stream record (11 buckets)
  KtKVAXMLParserInit parser_init;            // call-back 0x960401
  KtKVAXMLParserTerminate parser_terminate;  // call-back 0x960402
  KtKVAXMLParserParse parser_parse;          // call-back 0x960403
  KtEnum image_codec;           // control 0x960001, default 3 (JPEG)
  KtKVAUserRead stream_read;    // call-back 0x960002, null by default
  KtKVAUserWrite stream_write;  // call-back 0x960001, null by default
  KtKVAUserSeek stream_seek;    // call-back 0x960003, null by default
  KtKVAUserOpen stream_open;    // call-back 0x960004
  KtKVAUserClose stream_close;  // call-back 0x960005
  KvKVATagMapEntry *tag_map;    // KiAllocate array, empty at start
  KtNat32 tag_map_length;
  KtNat32 tag_map_capacity;
  KtBitfield page_options;      // control 0x960402, default 3
  KtNat8 page_exponent;         // control 0x960404, 8 to 21, default 16
  KtBitfield archive_flags;     // control 0x960403, default 0x2E
  KvKVAModelState model;        // controls 0x960002, 0x960003, 0x960005 and the model's lists
  KtBoolean bindings_registered;
};

// The calling thread's record of module 150, null while it is not running.
KvKVAModuleContext *kv_la_module_context() noexcept;


#endif
