/*
** Private interface of the archive module's object model (tag
** interpreters, attributes, archive objects and the read stack).
**
** The model's switches, its reference-map counter and its free lists live in
** a KvKVAModelState record that module 150's context holds, reached through
** kv_la_model_state. The module's initialise fills it with
** kv_la_model_initialise; its terminate calls kv_la_model_terminate, which
** ends the tag manager and frees the lists. While the module is not running
** the defaults apply and pooled objects come from the engine heap.
*/
#ifndef KV_LA_KVA_PRIVATE_H
#define KV_LA_KVA_PRIVATE_H

#include <cstring>
#include <typeinfo>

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

// Pooled kinds; kind k draws from free list KV_LA_FREE_LIST_BASE + k
// (KI_FREE_LIST_KVA_… in ki/kva_ids.h).
enum : KtNat32 {
  KV_LA_POOL_TAG_ARG = 0,     // KcTagArg, KcTagArgUnknown
  KV_LA_POOL_TAG_ARG_EX = 1,  // KcTagArgEx
  KV_LA_POOL_CHILDREN = 3,    // KcTagChildrenList
  KV_LA_POOL_ATTR_VALUE = 4,  // KcTagAttrValue
  KV_LA_POOL_ATTRIBUTES = 5,  // KcTagAttributes
  KV_LA_POOL_KINDS = 8
};
#define KV_LA_FREE_LIST_BASE KI_FREE_LIST_KVA_TAG_ARG
static_assert(KV_LA_FREE_LIST_BASE + KV_LA_POOL_TAG_ARG_EX == KI_FREE_LIST_KVA_TAG_ARG_EX &&
                  KV_LA_FREE_LIST_BASE + KV_LA_POOL_CHILDREN == KI_FREE_LIST_KVA_CHILDREN &&
                  KV_LA_FREE_LIST_BASE + KV_LA_POOL_ATTR_VALUE == KI_FREE_LIST_KVA_ATTR_VALUE &&
                  KV_LA_FREE_LIST_BASE + KV_LA_POOL_ATTRIBUTES == KI_FREE_LIST_KVA_ATTRIBUTES &&
                  KV_LA_FREE_LIST_BASE + 7 == KI_FREE_LIST_KVA_PAGE,
              "pool kinds and their free lists");

// Members in the order of module 150's context record, where they stand
// between the default archive flags and the bindings flag.
struct KvKVAModelState {
  KtBoolean keep_unknown;        // KI_CONTROL_KVA_KEEP_UNKNOWN, default 1
  KtBoolean write_back_unknown;  // KI_CONTROL_KVA_WRITE_BACK_UNKNOWN, default 1
  KtBoolean no_references;       // KI_CONTROL_KVA_NO_REFERENCES, default 0
  KtNat32 map_counter;           // reference maps handed out, 0 at start
  KtFreeList free_lists[KV_LA_POOL_KINDS];  // null until first used
};

// Fills a new record with the defaults.
void kv_la_model_initialise(KvKVAModelState *state) noexcept;
// Deletes the tag manager, then the record's free lists. The OR of the
// statuses.
KtStatus kv_la_model_terminate(KvKVAModelState *state) noexcept;
// The calling thread's record (in the module's context), or null while the
// module is not running.
inline KvKVAModelState *kv_la_model_state() noexcept;
// The next reference-map number (counter + 1); 0, the shared map, without a record.
KtNat32 kv_la_next_map_number() noexcept;
// Number of reference maps a data source made now must hold (counter + 1).
KtNat32 kv_la_reference_map_count() noexcept;

// Whether object is exactly of class T (none of the classes asked about is
// derived from): one compare of type identities. These classes have their
// key function in this library, so each has one type_info; a dynamic_cast,
// or a typeid compare that falls back to names, costs a walk or a string
// compare on every value and element read.
template <class T, class B>
bool kv_la_is_exactly(const B *object) noexcept {
  return object && &typeid(*object) == &typeid(T);
}

// n bytes copied without a call when they are few (ids, codes, numbers and
// short strings, the most of what the archives move), else by memcpy.
inline void kv_la_copy(void *to, const void *from, size_t n) noexcept {
  auto *t = static_cast<unsigned char *>(to);
  const auto *f = static_cast<const unsigned char *>(from);
  if (n >= 8 && n <= 16) {
    std::memcpy(t, f, 8);  // two overlapping words
    std::memcpy(t + n - 8, f + n - 8, 8);
  } else if (n >= 4 && n < 8) {
    std::memcpy(t, f, 4);
    std::memcpy(t + n - 4, f + n - 4, 4);
  } else if (n < 4) {
    if (n) t[0] = f[0];
    if (n > 1) t[1] = f[1];
    if (n > 2) t[2] = f[2];
  } else {
    std::memcpy(t, f, n);
  }
}

// Bytes gathered before one Put into a buffer: an element's record up to
// its children, an attribute list. Reserve gives n bytes (at most kRoom)
// to fill in place and Commit hands them on; Put copies a run of bytes
// (zeros for null). Larger pieces pass straight through, after what is
// staged. Final, so that its own callers pay no virtual call.
class KvLaStage final : public KcWriteBuffer {
 public:
  static constexpr size_t kRoom = 512;
  explicit KvLaStage(KcWriteBuffer *target) noexcept : m_target(target) {}
  ~KvLaStage() override;
  KtStatus Put(const void *bytes, size_t n) noexcept override {
    if (n > kRoom - m_used) {
      const KtStatus flushed = Flush();
      if (KI_FAILED(flushed) || n > kRoom) return KI_FAILED(flushed) ? flushed : m_target->Put(bytes, n);
    }
    if (bytes) kv_la_copy(m_bytes + m_used, bytes, n);
    else std::memset(m_bytes + m_used, 0, n);
    m_used += n;
    return 0;
  }
  KtStatus Reserve(size_t n, unsigned char **bytes) noexcept {
    const KtStatus status = n > kRoom - m_used ? Flush() : 0;
    *bytes = m_bytes + m_used;
    return status;
  }
  KtStatus Commit(size_t n) noexcept {
    m_used += n;
    return 0;
  }
  KtStatus Flush() noexcept {
    const KtStatus status = m_used ? m_target->Put(m_bytes, m_used) : 0;
    m_used = 0;
    return status;
  }

 private:
  KcWriteBuffer *m_target;
  size_t m_used = 0;
  unsigned char m_bytes[kRoom];
};

// The inline table of a KcElementHashTable: its spill into a hash table
// and its insertion, kept out of the exported class but inline, since
// every attribute value read or written goes through them.
struct KvLaInlineTable {
  // Stored into a hash table oldest first within each bucket, so that its
  // chains come out in the inline order.
  static KtStatus Spill(KcElementHashTable &t) noexcept;

  // A new id goes first among those of its bucket.
  static void Insert(KcElementHashTable &t, KtNat32 id, KcElement *element) noexcept {
    const KtNat32 bucket = id % t.m_buckets;
    KtNat32 at = 0;
    while (at < t.m_inline_used && t.m_inline[at].bucket < bucket) ++at;
    for (KtNat32 i = t.m_inline_used; i > at; --i) t.m_inline[i] = t.m_inline[i - 1];
    t.m_inline[at] = KcElementHashTable::InlineEntry{id, bucket, element};
    ++t.m_inline_used;
  }

  // Whether the inline table serves an addition of id: it has room, or
  // id has an entry (present or removed).
  static bool Takes(const KcElementHashTable &t, KtNat32 id) noexcept {
    if (!t.m_inline) return false;
    if (t.m_inline_used < t.m_inline_capacity) return true;
    for (KtNat32 i = 0; i < t.m_inline_used; ++i)
      if (t.m_inline[i].id == id) return true;
    return false;
  }

  // AddElement when Takes: one walk finds the id present (refused) or its
  // removed entry, which keeps its place; else a new entry.
  static KtStatus Add(KcElementHashTable &t, KtNat32 id, KcElement *element) noexcept {
    for (KtNat32 i = 0; i < t.m_inline_used; ++i)
      if (t.m_inline[i].id == id) {
        if (t.m_inline[i].element) return KI_STATUS_FAIL;
        t.m_inline[i].element = element;
        ++t.m_count;
        return 0;
      }
    Insert(t, id, element);
    ++t.m_count;
    return 0;
  }

  // The elements in table order, for a walk that needs no cursor.
  template <class F>
  static void ForEach(KcElementHashTable &t, F each) noexcept {
    for (KtNat32 i = 0; i < t.m_inline_used; ++i)
      if (KcElement *e = t.m_inline[i].element) each(e);
  }
  static bool IsInline(const KcElementHashTable &t) noexcept { return t.m_inline != nullptr; }
  // Forgets every entry (their elements destroyed by the caller).
  static void Forget(KcElementHashTable &t) noexcept {
    t.m_inline = nullptr;
    t.m_inline_used = 0;
    t.m_count = 0;
  }
};

// A KiAllocate copy of text; null for null, empty, or no memory.
char *kv_la_string_copy(const char *text) noexcept;

// Child records (KiAllocate blocks).
KtKVAChild *kv_la_child_create(KtNat32 tag, void *object, KtNat32 group, KtNat32 flags) noexcept;
// Destroys the record's object, when it owns one, through its tag's
// interpreter, and marks the record consumed. A reference (flag 0x1) owns
// only the use its interpreter's reference generator took, if it takes one
// (unknown elements, and call-back interpreters declared with a generator).
KtStatus kv_la_child_destruct(KtKVAChild *record) noexcept;
// Whether a reference child of this interpreter's tag holds a use of its
// object, which destroying the child record gives back.
bool kv_la_reference_holds_use(const KcTagIntBase *interpreter) noexcept;
// kv_la_child_destruct, then frees the record; fits KtDestroyFunc.
void kv_la_child_destroy(void *record) noexcept;
// Destroys a ring of child records.
void kv_la_child_list_destroy(_gref *list) noexcept;

// Destroys a record's object through its tag's interpreter when the tag has
// one and the object is not null; KI_STATUS_BAD_ARGUMENT for a tag without interpreter.
KtStatus kv_la_destroy_kva_object(_KtKVAObject *record) noexcept;

// The binary encoding of one typed value (big-endian; the code itself is
// not written): codes 1-10, 23-27, 31, 32, 39, 41-45 and 47, others give
// KI_STATUS_NOT_SUPPORTED and move nothing. Reading fills cell (of the code asked for)
// with new KiAllocate storage for strings and arrays, which the caller owns;
// skip consumes the value only. A value the buffer does not hold whole gives
// 2, storage that cannot be had KI_STATUS_NO_MEMORY; the cell then holds no pointer.
KtStatus kv_la_write_data(KcWriteBuffer *buffer, const KtData *cell) noexcept;
KtStatus kv_la_read_data(KcReadBuffer *buffer, KtData *cell, KtNat32 skip) noexcept;
// Room a reader may decode short strings and arrays into instead of new
// storage: `used` grows by what it takes, 8 bytes at a time.
struct KvLaStore {
  unsigned char *bytes;
  KtNat32 size;
  KtNat32 used;
  bool Holds(const void *p) const noexcept {
    return static_cast<const unsigned char *>(p) >= bytes && static_cast<const unsigned char *>(p) < bytes + size;
  }
};
// As kv_la_read_data; a string or array that fits in store lands there
// (not owned by the cell: store.Holds tells).
KtStatus kv_la_read_data_into(KcReadBuffer *buffer, KtData *cell, KvLaStore *store) noexcept;
// Exactly n bytes (skipped when bytes is null), else KI_STATUS_FAIL.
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
  KtEnum archive_form;          // KI_CONTROL_KVA_ARCHIVE_FORM: 1 text, 2 binary
  KtHashTable stream_map;       // legacy stream -> archive stream record (11 buckets)
  KtKVAXMLParserInit parser_init;            // KI_CALL_BACK_KVA_PARSER_INIT
  KtKVAXMLParserTerminate parser_terminate;  // KI_CALL_BACK_KVA_PARSER_TERMINATE
  KtKVAXMLParserParse parser_parse;          // KI_CALL_BACK_KVA_PARSER_PARSE
  KtEnum image_codec;           // KI_CONTROL_KVA_IMAGE_CODEC, default 3 (JPEG)
  KtKVAUserRead stream_read;    // KI_CALL_BACK_KVA_STREAM_READ, null by default
  KtKVAUserWrite stream_write;  // KI_CALL_BACK_KVA_STREAM_WRITE, null by default
  KtKVAUserSeek stream_seek;    // KI_CALL_BACK_KVA_STREAM_SEEK, null by default
  KtKVAUserOpen stream_open;    // KI_CALL_BACK_KVA_STREAM_OPEN
  KtKVAUserClose stream_close;  // KI_CALL_BACK_KVA_STREAM_CLOSE
  KvKVATagMapEntry *tag_map;    // KiAllocate array, empty at start
  KtNat32 tag_map_length;
  KtNat32 tag_map_capacity;
  KtBitfield page_options;      // KI_CONTROL_KVA_PAGE_OPTIONS, default 3
  KtNat8 page_exponent;         // KI_CONTROL_KVA_PAGE_EXPONENT, 8 to 21, default 16
  KtBitfield archive_flags;     // KI_CONTROL_KVA_ARCHIVE_FLAGS, default 0x2E
  KvKVAModelState model;        // the model's three switches and its lists
  KtBoolean bindings_registered;
};

// The calling thread's record of module 150, null while it is not running.
KvKVAModuleContext *kv_la_module_context() noexcept;

inline KvKVAModelState *kv_la_model_state() noexcept {
  KvKVAModuleContext *context = kv_la_module_context();
  return context ? &context->model : nullptr;
}


#endif
