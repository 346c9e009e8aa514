/*
** Data objects: the registry of object types (the object manager of module
** 112) and the reader and writer every codec goes through. One object in a
** stream is its type word, a reference word for by-reference objects, a
** length prefix for types of variable size (before the reference word at
** top level, after it when nested), its body, and at top level a checksum
** word. An object reached twice through references is stored once; deep
** chains of deferrable types are cut at a depth of 50 and their tails
** written after the chain unwinds; bodies may be zlib-compressed.
**
** Workload: many small nested objects per stream. Writers need a memory
** buffer for the length patches and the checksum, so an object written to
** a file or call-back stream is built in an internal memory stream first.
**
** Reading trusts nothing it reads: every length, count and reference
** number is checked against the data (and against the numbers seen so far)
** before it is used; a stored reference is a key, never an address. A
** damaged object fails with a status and diagnostic 1210.
*/
#include <cassert>
#include <cstring>
#include <new>
#include <zlib.h>

#include "archive/objstream/codecs/legacy_codecs_private.h"
#include "archive/objstream/legacy_private.h"
#include "ki/diagnostics.h"
#include "ki/memory.h"

namespace {

// Set by KiObjectManagerInitialise and cleared by KiObjectManagerTerminate. While it is null,
// lookup answers null, so the entry points below that need a record fail or return nothing.
KtObjectManager *registry = nullptr;  // one per process

// Markers in a reading stream's pointer tables; never handed out.
void *const kFailedObject = reinterpret_cast<void *>(uintptr_t(1));   // its body failed
// A back reference to this marker gives the caller a null pointer and success, while one to
// kFailedObject is a failure. Both share the table with real objects, so a value found there must
// be compared with both before it is used as an address.
void *const kSkippedObject = reinterpret_cast<void *>(uintptr_t(2));  // ignored or unknown type

// Also the mask that splits a reference word: 0x80000005 is number 5 with the deferred bit set.
constexpr KtNat32 kMaxReference = 0x7FFFFFFFu;  // the top bit marks a deferred body
// Lets read_compressed refuse an absurd length before allocating: 10 packed bytes can claim at
// most 10320 inflated ones.
constexpr uint64_t kZlibMaxRatio = 1032;        // deflate never expands data further
constexpr KtNat32 kMaxInflated = 0x7FFFFFFFu;

KtDataObject *lookup(KtNat32 id) noexcept {
  if (!registry || !registry->table) return nullptr;
  return static_cast<KtDataObject *>(KiHashTableExtractRecord(registry->table, id));
}

// Null for size 0 matters to the reader: a by-reference type with declared size 0 needs an
// allocator of its own or a decoder that allocates, otherwise its read fails. KiDataObjectReadAny
// compares against this function's address to recognise such types.
void *default_allocate(KtNat32 size) noexcept {
  if (size == 0) return nullptr;
  void *block = KiAllocate(size);
  if (block) std::memset(block, 0, size);  // fields a decoder leaves alone read as 0
  return block;
}

void default_deallocate(void *block) noexcept { KiDeallocate(block); }

// The flag sits in the type word and not in the record, so the same type can be stored in place by
// one component and through a reference by another.
bool by_reference(KtNat32 type_word) noexcept { return (type_word & KI_DATA_OBJECT_BY_REFERENCE) != 0; }
bool has_reference_word(const KtDataObject *r) noexcept { return !(r->flags & KI_DATA_OBJECT_FLAG_NO_REFERENCE_WORD); }
// Both flags are masked but just one may be set: a deferred object is allocated when it is
// announced and filled later, which cannot work when the decoder itself makes the object.
bool deferrable(const KtDataObject *r) noexcept {
  return (r->flags & (KI_DATA_OBJECT_FLAG_DECODER_ALLOCATES | KI_DATA_OBJECT_FLAG_DEFERRABLE)) ==
         KI_DATA_OBJECT_FLAG_DEFERRABLE;
}
// For these types the reader allocates nothing and passes the decoder the address of the pointer
// to set, instead of a block to fill.
bool decoder_allocates(const KtDataObject *r) noexcept {
  return (r->flags & KI_DATA_OBJECT_FLAG_DECODER_ALLOCATES) || r->decoder_makes_reference;
}

// The table that maps addresses (writing) or numbers (reading) for a type.
KtHashTable table_for(const KtDataObject *record, const _KtStream *s) noexcept {
  // A stream with its own table uses it for all types together. Without one, numbers live in the
  // type's record, which streams share until kv_lo_reset_type_pointer_tables or
  // KvDataObjectResetPointerTable clears it.
  return s->pointer_table ? s->pointer_table : record->pointer_table;
}

// Meaningful for memory streams, whose bytes all lie in the buffer. The prefix patch and the
// checksum start are kept as such offsets and not as pointers.
uint64_t offset_of(const _KtStream *s) noexcept { return uint64_t(s->cursor - s->buffer); }

// The type a reading stream entered a number under (null: any, per-type table).
bool entered_as(const KtDataObject *record, _KtStream *s, KtNat32 number) noexcept {
  // A per-type table holds objects of its own type alone, so there is nothing to check. With a
  // stream-wide table the type notes are kept on the root stream, so that a number entered inside
  // a compressed block is also known outside it.
  if (!s->pointer_table) return true;
  _KtStream *root = kv_lo_stream_root(s);
  return root->reference_types && KiHashTableExtractRecord(root->reference_types, number) == record;
}

// Also used for a record that register_type could not finish. The entries of component_records are
// borrowed from the registry, so the array is freed but not the records it points to.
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
  // The steps run from checks to allocation to storing, so a refused type leaves the registry
  // unchanged. Two sizes result: declared_size is the room in memory, size the count of value
  // bytes in a stream, where 0 means variable and makes reader and writer use a length prefix.
  if (!registry || !registry->table) return KI_STATUS_FAIL;
  // Bits above the mask are flags in a type word, so a larger id could not be told from a smaller
  // one with flags.
  if (id == 0 || id > KI_DATA_OBJECT_ID_MASK) return KI_STATUS_FAIL;
  if ((id & KI_DATA_OBJECT_ARRAY) && id != KI_DATA_OBJECT_ARRAY) return KI_STATUS_FAIL;  // reads as "array of"
  if (lookup(id)) return KI_STATUS_FAIL;
  if (count && (!types || !counts || !offsets || !min_versions)) return KI_STATUS_FAIL;
  uint64_t size = 0;
  for (KtNat32 i = 0; i < count; ++i) {
    // Components must be registered before the type that uses them. This also rules out a type
    // that contains itself in place, and keeps the walk over the layout finite.
    const KtDataObject *component = kv_lo_type_of(types[i]);
    if (!component) return KI_STATUS_FAIL;
    const bool ref = by_reference(types[i]);
    // A reference counts as its 4-byte word whatever it points to. Three floats give 4 * 3 = 12
    // and sixteen doubles 8 * 16 = 128; a component of variable size adds 0.
    size += uint64_t(ref ? 4 : component->size) * counts[i];
    const uint64_t element = ref ? sizeof(void *) : component->declared_size;
    // The last element of each component must end inside the declared block, since encode and
    // decode step through it by offset and stride. For three floats at offset 0 in 12 bytes, 0 + 4
    // * 3 = 12 just fits. The sum is taken in 64 bits so that it cannot wrap, and a declared size
    // of 0 switches the check off.
    if (declared_size && uint64_t(offsets[i]) + element * counts[i] > declared_size) return KI_STATUS_FAIL;
  }
  if (count == 0) size = declared_size;
  // Strings and the variable types pass 0 here, which keeps their storage size in declared_size
  // while their streams carry a length prefix.
  if (size_override != ~0u) size = size_override;
  if (size > UINT32_MAX) return KI_STATUS_FAIL;

  auto *r = static_cast<KtDataObject *>(KiAllocate(sizeof(KtDataObject)));
  if (!r) return KI_STATUS_FAIL;
  // The block comes from KiAllocate with no promise about its contents, so value initialisation
  // gives all the fields not set below, the hooks, flags and counters among them, a defined zero.
  new (r) KtDataObject{};
  r->declared_size = declared_size;
  r->size = KtNat32(size);
  r->id = id;
  r->version = version;
  r->component_count = count;
  // Every type starts with the plain allocator pair; the setters replace them later for objects
  // that belong to another module.
  r->allocator = default_allocate;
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
      // The arrays are copied because callers may pass temporaries:
      // KiDataObjectInstallIntermediates hands in addresses of its own locals.
      std::memcpy(r->component_types, types, words);
      std::memcpy(r->component_counts, counts, words);
      std::memcpy(r->component_offsets, offsets, words);
      std::memcpy(r->component_min_versions, min_versions, words);
      // Resolved once so that encode and decode need no lookup per component. The pointers stay
      // good because records are freed when the whole registry ends. None is null here, as the
      // first loop found each type.
      for (KtNat32 i = 0; i < count; ++i) r->component_records[i] = kv_lo_type_of(types[i]);
    }
  }
  // Storing comes last, when the record is complete, so a lookup cannot return a half-built one,
  // and on failure the record still belongs to this function.
  if (!ok || KiHashTableStoreRecord(registry->table, id, r) != 0) {
    free_record(r);
    return KI_STATUS_FAIL;
  }
  ++registry->count;
  if (out) *out = r;
  return 0;
}

// ---- deferred nodes ----

KvLoDeferred *node_new() noexcept {
  // The node remembers which free list it came from, or null for the general allocator, so
  // node_free can return it to the same place whatever the module state holds by then.
  KvLoModuleState *state = kv_lo_state();
  KtFreeList list = state ? state->deferred_nodes : nullptr;
  auto *node = static_cast<KvLoDeferred *>(list ? KiFreeListAllocate(list) : KiAllocate(sizeof(KvLoDeferred)));
  if (node) node->list = list;
  return node;
}

void node_free(KvLoDeferred *node) noexcept {
  if (node->list) KiFreeListDeallocate(node->list, node);
  else KiDeallocate(node);
}

// Append to the circular list (the stream holds its last node) unless the
// pair is queued already.
KtStatus kv_lo_defer_io(_KtStream *s, KtDataObject *owner, KtDataObject *record, KtNat32 type_word,
                        void *object) noexcept {
  // The search begins at the last node and steps on before comparing, so it visits the first node
  // first and the last one last. A pair already queued returns success without raising the pending
  // count, because it still stands for one body.
  if (KvLoDeferred *last = s->deferred) {
    KvLoDeferred *n = last;
    do {
      n = n->next;
      if (n->type_word == type_word && n->object == object) return 0;
    } while (n != last);
  }
  KvLoDeferred *node = node_new();
  if (!node) return KI_STATUS_NO_MEMORY;
  node->owner = owner;
  node->type_word = type_word;
  node->object = object;
  if (s->deferred) {
    // The new node goes between the last and the first and then becomes the last. With a ring A, B
    // held by B, adding C gives B to C, C to A, held by C. One pointer thus serves both appending
    // and finding the first.
    node->next = s->deferred->next;
    s->deferred->next = node;
  } else {
    node->next = node;
  }
  s->deferred = node;
  // This counts queued nodes per type. The raw reader and writer use it to tell whether a flush
  // has anything to do, so each way of removing a node must lower it, which release_node does.
  ++record->pending;
  return 0;
}

// Detach every node of exactly that type word, in queue order (a plain
// list ending in null).
KvLoDeferred *take_deferred(_KtStream *s, KtNat32 type_word) noexcept {
  if (!s->deferred) return nullptr;
  KvLoDeferred *kept_head = nullptr, *kept_tail = nullptr, *taken_head = nullptr, *taken_tail = nullptr;
  KvLoDeferred *n = s->deferred->next;  // first
  // Cutting the link from last to first turns the ring into a plain list that the loop can walk to
  // null.
  s->deferred->next = nullptr;
  while (n) {
    KvLoDeferred *next = n->next;
    n->next = nullptr;
    // References to the chosen pair of pointers let one append serve both lists. From a ring X1,
    // Y1, X2, taking type X returns X1, X2 and leaves Y1 as a ring of its own.
    KvLoDeferred *&head = n->type_word == type_word ? taken_head : kept_head;
    KvLoDeferred *&tail = n->type_word == type_word ? taken_tail : kept_tail;
    if (tail) tail->next = n;
    else head = n;
    tail = n;
    n = next;
  }
  // The nodes kept are closed into a ring again; if none is left, the stream's pointer becomes
  // null, which is how an empty queue is recognised.
  if (kept_tail) kept_tail->next = kept_head;
  s->deferred = kept_tail;
  return taken_head;
}

// A taken node's fields, the node given back and its type's count lowered.
KvLoDeferred release_node(KvLoDeferred *node) noexcept {
  // The fields are copied out before the node is given back, since the caller goes on using them.
  // The next pointer must be saved by the caller before this call.
  KvLoDeferred copy = *node;
  if (KtDataObject *r = kv_lo_type_of(copy.type_word))
    if (r->pending) --r->pending;
  node_free(node);
  return copy;
}

// Used after a failure: the bodies will not be processed, but the nodes and the pending counts
// still have to be given up or a later object of the type would try to flush them.
void drop_deferred(_KtStream *s, KtNat32 type_word) noexcept {
  for (KvLoDeferred *n = take_deferred(s, type_word); n;) {
    KvLoDeferred *next = n->next;
    release_node(n);
    n = next;
  }
}

// ---- writing ----

KtStatus write_nested(KtDataObject *owner, KtNat32 type_word, void *object, _KtStream *s, bool top) noexcept;

// Run body on a memory stream: the stream itself, or for a file or
// call-back stream an internal stream whose bytes are handed over after.
template <class Body>
KtStatus through_memory(_KtStream *s, Body body) noexcept {
  // The body receives the stream to write to, which may differ from the caller's, so it must use
  // its parameter and not the outer stream.
  if (s->memory) return body(s);
  _KtStream *internal = KvStreamCreateInternal(nullptr, 0, s);
  if (!internal) return KI_STATUS_NO_MEMORY;
  // The internal stream takes the outer one's scrambling and byte order, so that the body is
  // encoded as it would have been in the outer stream.
  internal->scramble = s->scramble;
  internal->network_order = s->network_order;
  KtStatus status = body(internal);
  // Handing over happens after the whole body succeeded, so a failed object leaves no partial
  // bytes in the file or call-back stream. The internal stream is closed in either case.
  if (!KI_FAILED(status)) status |= kv_lo_stream_write_stored(internal->buffer, size_t(offset_of(internal)), s);
  status |= KvStreamCloseInternal(internal, KI_TRUE, s);
  return status;
}

KtStatus encode(KtDataObject *owner, KtDataObject *record, KtNat32 type_word, void *object, _KtStream *s) noexcept {
  // An interface encoder goes before a plain one, and either replaces the walk over components. A
  // type with neither and no components writes no body and succeeds.
  if (record->interface_encoder) return record->interface_encoder(object, s);
  if (record->encoder) return record->encoder(owner->id, type_word, object, s);
  if (record->component_count && !object) return KI_STATUS_FAIL;
  for (KtNat32 c = 0; c < record->component_count; ++c) {
    const KtNat32 word = record->component_types[c];
    // The stride is the size in memory, a pointer for references and the declared size otherwise.
    // It is not the stored size, which is 0 for strings, for instance.
    const size_t element = by_reference(word) ? sizeof(void *) : record->component_records[c]->declared_size;
    auto *base = static_cast<unsigned char *>(object) + record->component_offsets[c];
    for (KtNat32 e = 0; e < record->component_counts[c]; ++e) {
      // Each element is written as a nested object with its own type word. The first failure ends
      // the walk, as the reader could not follow what came after.
      const KtStatus status = write_nested(owner, word, base + e * element, s, false);
      if (KI_FAILED(status)) return status;
    }
  }
  return 0;
}

KtStatus kv_lo_write_deferred(_KtStream *s, KtNat32 type_word) noexcept {
  KtStatus status = 0;
  // Writing one body can queue further objects of the same type, so batches are taken until none
  // is left. A long chain is thereby written link after link in this loop instead of by recursion.
  while (KvLoDeferred *batch = take_deferred(s, type_word)) {
    for (KvLoDeferred *n = batch; n;) {
      KvLoDeferred *next = n->next;
      KvLoDeferred node = release_node(n);
      n = next;
      // After a failure the loop still runs on, because the detached nodes are reachable through
      // this batch alone and have to be released.
      if (KI_FAILED(status)) continue;  // dropped
      KtDataObject *record = kv_lo_type_of(type_word);
      // The address is already in the reference table, so without this mark the raw writer would
      // store a mere back reference. It clears the mark as soon as it has used it, so a reference
      // to the same object inside its own body is again a back reference.
      record->forced = 1;
      // The extra level keeps the type's depth above its threshold throughout. New links met in
      // the body are then queued instead of followed, and the nested call, which comes back to
      // threshold + 1, does not start a flush of its own.
      ++record->active_depth;
      // A by-reference object is passed as the address of a pointer to it; the copied node's field
      // serves as that pointer.
      status |= write_nested(node.owner, type_word, &node.object, s, false);
      --record->active_depth;
      record->forced = 0;
    }
    if (KI_FAILED(status)) {
      drop_deferred(s, type_word);
      break;
    }
  }
  return status;
}

// Builds the plain bytes in an internal stream, packs them, then writes type word, packed size,
// plain size and packed bytes, the order in which read_compressed and skip_compressed take them.
KtStatus compress_object(KtDataObject *owner, KtDataObject *record, KtNat32 type_word, void *object,
                         _KtStream *s) noexcept {
  _KtStream *internal = KvStreamCreateInternal(nullptr, 0, s);
  if (!internal) return KI_STATUS_NO_MEMORY;
  // The block is packed unscrambled; what the outer stream does to bytes is applied when the
  // packed result is written there. read_compressed switches scrambling off in the same way.
  internal->scramble = 0;
  // Makes write_nested treat compression flags on components as plain, so that nothing is packed
  // twice.
  internal->inside_compression = 1;
  // The type word is left out because it goes in front of the packed block. The object is written
  // as a top-level one, which puts a variable type's length prefix before its reference word;
  // read_compressed passes the same setting, and the two must agree.
  KtStatus status = kv_lo_data_object_write_raw(owner, record, type_word, object, internal, true);
  // A failed body may have entered objects in the shared tables, so an
  // uncompressed retry could refer to objects never stored: give up instead.
  void *block = nullptr;
  KtNat32 packed = 0;
  const uint64_t length = offset_of(internal);
  if (!KI_FAILED(status)) status |= KiDataObjectCompress(internal->buffer, KtNat32(length), &block, &packed);
  // Closed before the status is looked at, so the stream is given up on both paths. The packed
  // block is a separate allocation and outlives it.
  const KtStatus closed = KvStreamCloseInternal(internal, KI_TRUE, s);
  if (KI_FAILED(status)) {  // nothing reaches the outer stream
    KiDeallocate(block);
    return status;
  }
  status |= closed;
  status |= kv_lo_write_nat32(s, type_word | KI_DATA_OBJECT_COMPRESSED);
  status |= kv_lo_write_nat32(s, packed);
  status |= kv_lo_write_nat32(s, KtNat32(length));
  status |= ki_stream_write_bytes(block, packed, s);
  KiDeallocate(block);
  return status;
}

KtStatus write_nested(KtDataObject *owner, KtNat32 type_word, void *object, _KtStream *s, bool top) noexcept {
  const bool compressed = type_word & KI_DATA_OBJECT_COMPRESSED;
  type_word &= ~KI_DATA_OBJECT_COMPRESSED;
  KtDataObject *record = kv_lo_type_of(type_word);
  if (!record) return KI_STATUS_FAIL;
  // A top-level object is its own owner. The owner is handed down unchanged to the components, so
  // their codecs get the id of the enclosing object and not their own.
  if (!owner) owner = record;
  // Inside a compressed block the flag is dropped and the object is stored with its plain type
  // word, which is what the reader then finds.
  if (compressed && !s->inside_compression) return compress_object(owner, record, type_word, object, s);
  const KtStatus status = kv_lo_write_nat32(s, type_word);
  if (status) return status;
  return kv_lo_data_object_write_raw(owner, record, type_word, object, s, top);
}

// ---- reading ----

KtStatus read_nested(KtDataObject *owner, KtNat32 type_word, void *destination, _KtStream *s, bool top) noexcept;

// Skipping inside an object: the skipped bytes still feed the checksum,
// which the writer computed over every byte.
KtStatus skip_bytes(_KtStream *s, uint64_t count) noexcept {
  if (count == 0) return 0;
  // Asked before anything moves, so a damaged count cannot carry the cursor past the end of the
  // data.
  if (!kv_lo_stream_can_hold(s, count)) return KI_STATUS_FAIL;
  if (s->memory) {
    // This path bypasses the normal read function, so the checksum, the cursor and the position
    // must be moved here by hand. Callers measure what they consumed by the position.
    calc_crc(s->cursor, size_t(count), s);
    s->cursor += count;
    s->position += count;
    return 0;
  }
  // File and call-back streams have to read what they skip. For 10000 bytes the steps are 4096,
  // 4096 and 1808.
  unsigned char scratch[4096];
  while (count) {
    const size_t step = count < sizeof scratch ? size_t(count) : sizeof scratch;
    const KtStatus status = ki_stream_read_bytes(scratch, step, s);
    if (status) return status;
    count -= step;
  }
  return 0;
}

// A prefix larger than what the stream can still supply is refused at once, before a decoder or an
// allocation relies on it.
KtStatus read_prefix(_KtStream *s, KtNat32 *size) noexcept {
  KtStatus status = kv_lo_read_nat32(s, size);
  if (status) return status;
  return kv_lo_stream_can_hold(s, *size) ? 0 : KI_STATUS_FAIL;
}

// A new reference number must lie above every number met so far: writers
// hand them out in ascending order. Anything else is damage.
bool new_reference(_KtStream *s, KtNat32 number) noexcept {
  // Gaps are accepted, because an object skipped by its byte count may contain numbers that were
  // not seen. With the counter at 7, both 8 and 12 pass and move it, while 7 fails.
  if (number < 2 || number > kMaxReference || number <= s->reference_counter) return false;
  s->reference_counter = number;
  return true;
}

// Skip one object of a type this registry lacks (or an ignored one) after
// its type word. A reference word tells whether a body follows: nothing
// follows a null, a back reference or the announcement of a deferred body.
KtStatus skip_object(_KtStream *s, KtNat32 stored_size, bool ref, bool top) noexcept {
  // No record means no pointer table of the type to ask, so the highest number met so far decides
  // whether a reference is new. The size may come from the stream's type details or, when that is
  // 0, from a prefix.
  KtNat32 size = stored_size;
  KtStatus status = 0;
  // At top level the prefix precedes the reference word and must be read even when the word turns
  // out to end the object.
  if (size == 0 && top && (status = read_prefix(s, &size))) return status;
  if (ref) {
    KtNat32 word = 0;
    if ((status = kv_lo_read_nat32(s, &word))) return status;
    if (word == KI_DATA_OBJECT_REF_NULL) return 0;
    if (word != KI_DATA_OBJECT_REF_UNSHARED) {
      const KtNat32 number = word & kMaxReference;
      const bool later_body = word & KI_DATA_OBJECT_REF_DEFERRED;
      if (number < 2) return KI_STATUS_FAIL;
      if (number <= s->reference_counter) {
        // With the counter at 9, the word 0x80000009 names a known number with the deferred bit,
        // so it introduces the body announced earlier, and the code goes on to skip that. Without
        // the bit nothing follows.
        if (!later_body) return 0;  // a back reference
      } else {
        s->reference_counter = number;
        if (later_body) return 0;  // announced: its body comes later
      }
    }
  }
  if (stored_size == 0 && !top && (status = read_prefix(s, &size))) return status;
  return skip_bytes(s, size);
}

// A compressed object after its type word: sizes, then the zlib bytes.
KtStatus skip_compressed(_KtStream *s) noexcept {
  // The plain length is read just to get past it; the packed size alone says how many bytes
  // follow.
  KtNat32 packed = 0, length = 0;
  KtStatus status = kv_lo_read_nat32(s, &packed);
  if (!status) status = kv_lo_read_nat32(s, &length);
  return status ? status : skip_bytes(s, packed);
}

KtStatus skip_stored_nested(KtNat32 type_word, _KtStream *s) noexcept;

// Step over one object of a registered type, after its type word, byte for
// byte as the writer stored it. A composite's size counts its component
// values only, but each component is a nested object with its own type
// word (and reference word), so components are walked the way the reader
// walks them; data past them (a newer writer's fields) is skipped as the
// reader skips it. The walk follows the registry's layout, never the data,
// so its depth is bounded.
KtStatus skip_stored_body(KtDataObject *record, KtNat32 type_word, KtNat32 stored_size, KtNat32 stored_version,
                          bool top, _KtStream *s) noexcept {
  // This follows the path of kv_lo_data_object_read_raw without storing anything, so the order of
  // prefix, reference word and body has to change in both together.
  KtNat32 size = stored_size;
  KtStatus status = 0;
  if (stored_size == 0 && top && (status = read_prefix(s, &size))) return status;
  if (by_reference(type_word) && has_reference_word(record)) {
    KtNat32 word = 0;
    if ((status = kv_lo_read_nat32(s, &word))) return status;
    if (word == KI_DATA_OBJECT_REF_NULL) return 0;
    if (word != KI_DATA_OBJECT_REF_UNSHARED) {
      const KtNat32 number = word & kMaxReference;
      const bool later_body = word & KI_DATA_OBJECT_REF_DEFERRED;
      KtHashTable table = table_for(record, s);
      if (number < 2 || !table) return KI_STATUS_FAIL;
      if (KiHashTableExtractRecord(table, number)) {
        if (!later_body) return 0;  // a back reference
      } else {
        if (!new_reference(s, number)) return KI_STATUS_FAIL;
        // Entering the number lets later back references to it resolve to a null pointer instead
        // of counting as damage, and lets the body of an announced object be recognised when it
        // arrives.
        kv_lo_enter_reference(record, s, number, kSkippedObject);
        if (later_body) return 0;  // announced: its body comes later
      }
    }
  }
  if (stored_size == 0 && !top && (status = read_prefix(s, &size))) return status;
  // A prefix counts the real bytes of the body, and a type without components has no inner type
  // words, so both can be skipped in one go.
  if (stored_size == 0 || record->component_count == 0) return skip_bytes(s, size);
  const uint64_t start = s->position;
  for (KtNat32 c = 0; c < record->component_count; ++c) {
    // The writer of an older version did not store this component, so there is nothing to step
    // over.
    if (stored_version < record->component_min_versions[c]) continue;
    for (KtNat32 e = 0; e < record->component_counts[c]; ++e)
      if ((status = skip_stored_nested(record->component_types[c], s))) return status;
  }
  // For a point the recorded size is 12, yet its three floats take 3 * (4 + 4) = 24 bytes with
  // their type words, so nothing is left over. Bytes remain to be skipped here just when the walk
  // consumed less than the recorded size.
  const uint64_t consumed = s->position - start;
  return consumed < size ? skip_bytes(s, size - consumed) : 0;
}

// One nested object of the expected type word, type word included.
KtStatus skip_stored_nested(KtNat32 type_word, _KtStream *s) noexcept {
  // The compression flag is taken off the expected word because the stored word decides whether
  // this object was packed.
  type_word &= ~KI_DATA_OBJECT_COMPRESSED;
  const KtNat32 low = type_word & KI_DATA_OBJECT_ID_MASK;
  // An "array of" word carries the array bit together with an element id, but the stream holds the
  // plain array type. The expected word therefore keeps the flags and replaces the id by the
  // array's.
  const bool array_of = (low & KI_DATA_OBJECT_ARRAY) && low != KI_DATA_OBJECT_ARRAY;
  const KtNat32 expected = array_of ? (type_word & ~KI_DATA_OBJECT_ID_MASK) | KI_DATA_OBJECT_ARRAY : type_word;
  KtNat32 word = 0, size = 0, version = 0;
  KtStatus status = kv_lo_read_type(&word, false, s);
  if (status) return status;
  if ((word & ~KI_DATA_OBJECT_COMPRESSED) != expected) return KI_STATUS_FAIL;
  if (kv_lo_stream_object_details(s, expected, &size, &version) != 0) return KI_STATUS_FAIL;
  if (word & KI_DATA_OBJECT_COMPRESSED) return skip_compressed(s);
  KtDataObject *record = kv_lo_type_of(type_word);
  if (!record) return skip_object(s, size, by_reference(type_word), false);
  return skip_stored_body(record, type_word, size, version, false, s);
}

KtStatus decode(KtDataObject *owner, KtDataObject *record, KtNat32 type_word, void *object, KtNat32 version,
                _KtStream *s) noexcept {
  // The choice of codec mirrors encode, and the walk must visit components in the same order,
  // since the stream holds no names or offsets.
  if (record->interface_decoder) return record->interface_decoder(object, s);
  if (record->decoder) return record->decoder(owner->id, type_word, object, version, s);
  KtStatus status = 0;
  for (KtNat32 c = 0; c < record->component_count; ++c) {
    // The component is missing from streams of older versions. Its memory keeps what the allocator
    // or the caller put there.
    if (version < record->component_min_versions[c]) continue;
    const KtNat32 word = record->component_types[c];
    const size_t element = by_reference(word) ? sizeof(void *) : record->component_records[c]->declared_size;
    auto *base = static_cast<unsigned char *>(object) + record->component_offsets[c];
    for (KtNat32 e = 0; e < record->component_counts[c]; ++e) {
      const KtStatus part = read_nested(owner, word, base + e * element, s, false);
      // A warning of a component is not passed on: the component has already been stepped over to
      // its end, so the reading of this object is still in step.
      status |= part & ~KI_STATUS_WARNING;
      if (KI_FAILED(part)) return status;
    }
  }
  return status;
}

KtStatus kv_lo_read_deferred(_KtStream *s, KtNat32 type_word) noexcept {
  KtStatus status = 0;
  // The writer stores the bodies in queue order, and the reader queued the same announcements in
  // the same order, so the next objects in the stream are the bodies wanted here.
  while (KvLoDeferred *batch = take_deferred(s, type_word)) {
    for (KvLoDeferred *n = batch; n;) {
      KvLoDeferred *next = n->next;
      KvLoDeferred node = release_node(n);
      n = next;
      if (KI_FAILED(status)) continue;
      KtDataObject *record = kv_lo_type_of(type_word);
      // The queued address is not needed: the reference number in front of the body finds the
      // object in the table, and the raw reader writes the pointer here as it would into any slot.
      void *found = nullptr;  // the announced object, filled by its body
      // As in kv_lo_write_deferred, the extra level holds the depth above the threshold, so that
      // links inside a body join the queue and the nested read does not flush it.
      ++record->active_depth;
      status |= read_nested(node.owner, type_word, &found, s, false);
      --record->active_depth;
    }
    if (KI_FAILED(status)) {
      drop_deferred(s, type_word);
      break;
    }
  }
  return status;
}

// Inflate exactly size bytes; 2 for anything else.
KtStatus inflate_exact(const void *source, KtNat32 length, void *destination, KtNat32 size) noexcept {
  // zlib takes the room available in this variable and returns the number of bytes produced. Input
  // that would overflow the room fails, and input that yields fewer bytes is refused by the
  // comparison.
  uLongf produced = size;
  if (uncompress(static_cast<Bytef *>(destination), &produced, static_cast<const Bytef *>(source), length) != Z_OK)
    return KI_STATUS_FAIL;
  return produced == size ? 0 : KI_STATUS_FAIL;
}

KtStatus read_compressed(KtDataObject *owner, KtDataObject *record, KtNat32 type_word, KtNat32 stored_size,
                         KtNat32 stored_version, void *destination, _KtStream *s) noexcept {
  KtNat32 packed = 0, length = 0;
  KtStatus status = kv_lo_read_nat32(s, &packed);
  if (!status) status = kv_lo_read_nat32(s, &length);
  if (status) return status;
  // Both sizes come from the data and decide the allocations below, so they are bounded first.
  // With 100 packed bytes a claimed length of 103200 passes and 103201 fails.
  if (packed == 0 || !kv_lo_stream_can_hold(s, packed) || length > kMaxInflated ||
      uint64_t(length) > uint64_t(packed) * kZlibMaxRatio)
    return KI_STATUS_FAIL;
  auto *source = static_cast<unsigned char *>(KiAllocate(packed));
  // One byte is asked for when the length is 0, so that a null result can mean nothing but a
  // failed allocation.
  auto *plain = static_cast<unsigned char *>(KiAllocate(length ? length : 1));
  if (!source || !plain) {
    KiDeallocate(source);
    KiDeallocate(plain);
    return KI_STATUS_NO_MEMORY;
  }
  status = ki_stream_read_bytes(source, packed, s);
  if (!status) status = inflate_exact(source, packed, plain, length);
  KiDeallocate(source);
  if (status) {
    KiDeallocate(plain);
    return status;
  }
  // Once this stream exists, the plain buffer is left to it and to the close below; it is freed
  // here directly just when the stream could not be made.
  _KtStream *internal = KvStreamCreateInternal(plain, length, s);
  if (!internal) {
    KiDeallocate(plain);
    return KI_STATUS_NO_MEMORY;
  }
  internal->scramble = 0;
  internal->inside_compression = 1;
  // The stored width of floating-point values belongs to the stream being read, so the components
  // in the block need the outer setting.
  internal->float_width = s->float_width;
  // The type word with its size and version was already taken from the outer stream, so they are
  // passed in, and the body is read as a top-level one to match compress_object.
  status = kv_lo_data_object_read_raw(owner, record, type_word, true, stored_size, stored_version, destination,
                                      internal);
  return status | KvStreamCloseInternal(internal, KI_TRUE, s);
}

KtStatus read_nested(KtDataObject *owner, KtNat32 type_word, void *destination, _KtStream *s, bool top) noexcept {
  type_word &= ~KI_DATA_OBJECT_COMPRESSED;
  const KtNat32 low = type_word & KI_DATA_OBJECT_ID_MASK;
  const bool array_of = (low & KI_DATA_OBJECT_ARRAY) && low != KI_DATA_OBJECT_ARRAY;
  const KtNat32 expected =
      array_of ? (type_word & ~KI_DATA_OBJECT_ID_MASK) | KI_DATA_OBJECT_ARRAY : type_word;
  KtDataObject *record = kv_lo_type_of(type_word);
  KtNat32 word = 0;
  KtStatus status = kv_lo_read_type(&word, false, s);
  if (status) {
    kv_lo_report(status, KV_LO_MSG_READ_FAILED, low);
    return status;
  }
  // The stored type must be the one asked for, flags included, apart from compression. A by-value
  // object where a reference is expected is refused, as the destination would be misread.
  if ((word & ~KI_DATA_OBJECT_COMPRESSED) != expected) {
    kv_lo_report(KI_STATUS_FAIL, KV_LO_MSG_READ_FAILED, low);
    return KI_STATUS_FAIL;
  }
  KtNat32 size = 0, version = 0;
  // Size and version come from what the stream recorded about its types and not from the registry,
  // which may describe a different version.
  if (kv_lo_stream_object_details(s, expected, &size, &version) != 0) {
    kv_lo_report(KI_STATUS_FAIL, KV_LO_MSG_READ_FAILED, expected & KI_DATA_OBJECT_ID_MASK);
    return KI_STATUS_FAIL;
  }
  // The destination is not touched on this path, which is why KiDataObjectReadAny can pass null.
  // The warning tells finish_top_level that part of the data was passed over.
  if (!record) {  // only this registry lacks the type: step over it
    if (word & KI_DATA_OBJECT_COMPRESSED) {
      KtNat32 packed = 0, length = 0;
      status = kv_lo_read_nat32(s, &packed);
      if (!status) status = kv_lo_read_nat32(s, &length);
      if (!status) status = skip_bytes(s, packed);
      return KI_STATUS_WARNING | status;
    }
    return KI_STATUS_WARNING | skip_object(s, size, by_reference(type_word), top);
  }
  if (!owner) owner = record;
  if (word & KI_DATA_OBJECT_COMPRESSED) {
    status = read_compressed(owner, record, type_word, size, version, destination, s);
    if (KI_FAILED(status)) kv_lo_report(status, KV_LO_MSG_READ_FAILED, record->id);
    return status;
  }
  return kv_lo_data_object_read_raw(owner, record, type_word, top, size, version, destination, s);
}

// The checksum word after a top-level object, and the stream's read status.
KtStatus finish_top_level(const KtDataObject *record, KtStatus status, _KtStream *s) noexcept {
  // After a plain failure the position in the stream is unknown, so no checksum word is looked
  // for. A failure joined by a warning means the raw reader skipped to the end of the body, and
  // the word can still be taken.
  if (KI_FAILED(status) && !(status & KI_STATUS_WARNING)) {
    s->read_status |= status;
    return status;
  }
  // Taken before the stored word is read, because that read moves the accumulator on.
  const KtNat32 computed = s->checksum.accumulator;
  KtNat32 stored = 0;
  if (kv_lo_read_nat32(s, &stored) != 0) {
    if (record) kv_lo_report(KI_STATUS_FAIL, KV_LO_MSG_READ_FAILED, record->id);
    status |= KI_STATUS_FAIL;
  }
  // The object was not fully understood, so its checksum is read but not compared. The warning is
  // kept in the stream's read status and removed from the result, so the caller sees success if
  // nothing failed.
  if (status & KI_STATUS_WARNING) {
    s->read_status |= status;
    return status & ~KI_STATUS_WARNING;
  }
  // One warning recorded on the stream also switches the comparison off for the objects after it,
  // as does an ignored type.
  if (!(s->read_status & KI_STATUS_WARNING) && !KI_FAILED(status) && stored != computed &&
      !(record && record->ignore)) {
    kv_lo_report(KI_STATUS_FAIL, KV_LO_MSG_READ_FAILED, record ? record->id : 0);
    status |= KI_STATUS_FAIL;
  }
  s->read_status |= status;
  return status;
}

}  // namespace

// ---- shared with the other topics ----

KtDataObject *kv_lo_type_of(KtNat32 type_word) noexcept {
  // Flags are masked off, and any id with the array bit leads to the one array record, whatever
  // the element type.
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

// No position is passed in, so it is kept by the table itself. Walks over the registry must
// therefore not be nested.
int kv_lo_registry_next(KtDataObject **record) noexcept {
  uintptr_t key;
  void *value = nullptr;
  if (!registry || !registry->table || !KiHashTableGetNext(registry->table, &key, &value)) return 0;
  *record = static_cast<KtDataObject *>(value);
  return 1;
}

// Forgets the numbers and addresses of earlier streams for all types. Without it, a stream that
// uses the per-type tables could meet an old entry and write or accept a reference to an object it
// does not hold.
void kv_lo_reset_type_pointer_tables() noexcept {
  KtDataObject *r;
  for (int more = kv_lo_registry_first(&r); more; more = kv_lo_registry_next(&r))
    KiHashTableReset(&r->pointer_table, KV_LO_POINTER_BUCKETS);
}

// A stream-wide table serves every type, so a reader also notes which type
// each number was entered under: a damaged stream must not hand out (or
// fill) an object as one of another type.
KtStatus kv_lo_enter_reference(KtDataObject *record, _KtStream *s, KtNat32 number, void *object) noexcept {
  KtHashTable table = record && s ? table_for(record, s) : nullptr;
  if (!table || number == KI_DATA_OBJECT_REF_UNSHARED) return KI_STATUS_FAIL;
  // Writing needs no type note, since its keys are addresses and its numbers are not taken from
  // data. The note is stored before the object, so a number in the shared table has its type
  // recorded.
  if (s->pointer_table && !s->write) {
    _KtStream *root = kv_lo_stream_root(s);
    if (!root->reference_types && !(root->reference_types = KiHashTableCreate(KV_LO_POINTER_BUCKETS)))
      return KI_STATUS_NO_MEMORY;
    const KtStatus status = KiHashTableStoreRecord(root->reference_types, number, record);
    if (status) return status;
  }
  return KiHashTableStoreRecord(table, number, object);
}

void kv_lo_report(KtStatus status, KtInt32 number, KtNat32 type_id) noexcept {
  KiDiagnosticBegin(status, number, KI_MODULE_OBJECT);
  KiDiagnosticNat32(type_id);
  KiDiagnosticEnd();
}

// Releases the queue whatever the types, for a stream that is given up. Just the nodes go; the
// objects they point to are left alone.
void kv_lo_clean_deferred_objects(_KtStream *s) noexcept {
  if (!s->deferred) return;
  KvLoDeferred *n = s->deferred->next;
  s->deferred->next = nullptr;
  while (n) {
    KvLoDeferred *next = n->next;
    release_node(n);
    n = next;
  }
  s->deferred = nullptr;
}

void kv_lo_deferred_hand_over(_KtStream *internal, _KtStream *parent) noexcept {
  if (!internal->deferred) return;
  if (!parent->deferred) {
    parent->deferred = internal->deferred;
  } else {  // splice the two rings: the parent's first stays first
    // Exchanging the two links from last to first joins the rings: a parent P1, P2 and an internal
    // I1, I2 become P1, P2, I1, I2, held by I2.
    KvLoDeferred *parent_first = parent->deferred->next;
    parent->deferred->next = internal->deferred->next;
    internal->deferred->next = parent_first;
    parent->deferred = internal->deferred;
  }
  // Leaves each node in one ring, so that cleaning the internal stream later cannot release nodes
  // that now belong to the parent.
  internal->deferred = nullptr;
}

// The peeked word keeps the checksum state of a top-level reader, which
// restarts the checksum just before it takes the word.
KtStatus kv_lo_read_type(KtNat32 *type_word, bool peek, _KtStream *s) noexcept {
  if (peek) {
    // A second peek returns the same word without reading again, so peeking any number of times
    // moves the stream by one word at most.
    if (s->peek.peeked) {
      *type_word = s->peek.type_word;
      return 0;
    }
    const KtNat32 accumulator = s->checksum.accumulator;
    const uint64_t count = s->checksum.count;
    // The word is read under a fresh checksum and that state is stored with it. The caller's state
    // is put back below, so a peek between two objects does not disturb it.
    kv_lo_checksum_restart(s);
    KtNat32 word = 0;
    const KtStatus status = kv_lo_read_nat32(s, &word);
    if (status == 0) {
      s->peek.peeked = 1;
      s->peek.accumulator = s->checksum.accumulator;
      s->peek.count = s->checksum.count;
      s->peek.type_word = word;
      *type_word = word;
    }
    s->checksum.accumulator = accumulator;
    s->checksum.count = count;
    return status;
  }
  if (s->peek.peeked) {
    s->peek.peeked = 0;
    // Taking a peeked word installs the state saved with it, as if the checksum had been restarted
    // and the word read just now. The object's checksum therefore begins with its type word in
    // both cases.
    s->checksum.accumulator = s->peek.accumulator;
    s->checksum.count = s->peek.count;
    *type_word = s->peek.type_word;
    return 0;
  }
  return kv_lo_read_nat32(s, type_word);
}

// Steps of one body; the stream is a memory stream (see through_memory).
KtStatus kv_lo_data_object_write_raw(KtDataObject *owner, KtDataObject *record, KtNat32 type_word, void *object,
                                     _KtStream *s, bool top) noexcept {
  assert(s->memory);
  const bool ref = by_reference(type_word);
  // A null or back reference returns before the prefix is patched, so the first value has to be
  // right for it already: 4 bytes, the reference word alone. By-value objects start from 0 and are
  // patched in the end.
  const KtNat32 first_prefix = ref ? 4 : 0;  // kept by objects that end at their reference word
  uint64_t prefix_at = UINT64_MAX;
  KtStatus status = 0;
  if (record->size == 0 && top) {
    prefix_at = offset_of(s);
    if ((status = kv_lo_write_nat32(s, first_prefix))) return status;
  }
  void *body = object;
  if (ref) {
    // For a reference the argument is the address of a pointer, not of the object. A missing slot
    // is an error, while a null pointer in the slot is a valid value and is stored as such.
    if (!object) return KI_STATUS_FAIL;
    void *address = *static_cast<void **>(object);
    if (!address) return kv_lo_write_nat32(s, KI_DATA_OBJECT_REF_NULL);
    if (has_reference_word(record)) {
      KtHashTable table = table_for(record, s);
      if (!table) return KI_STATUS_FAIL;
      const auto key = reinterpret_cast<uintptr_t>(address);
      if (void *found = KiHashTableExtractRecord(table, key)) {
        // When writing, the table maps an object's address to its number, which is kept in the
        // pointer-sized value itself and is not an address.
        const auto number = KtNat32(reinterpret_cast<uintptr_t>(found));
        if (!record->forced) return kv_lo_write_nat32(s, number);
        // A deferred body was asked for: its number is written again with the deferred bit to
        // introduce it, and the code goes on to the body. The mark is cleared first so that it
        // applies to this one object.
        record->forced = 0;
        if ((status = kv_lo_write_nat32(s, number | KI_DATA_OBJECT_REF_DEFERRED))) return status;
      } else {
        KvLoModuleState *state = kv_lo_state();
        if (state && state->no_sharing) {
          // With sharing off the address is not entered, so an object reached twice is stored in
          // full twice, and a cycle has no back reference to end it.
          status = kv_lo_write_nat32(s, KI_DATA_OBJECT_REF_UNSHARED);
        } else {
          if (s->reference_counter >= kMaxReference) return KI_STATUS_FAIL;
          const KtNat32 number = s->reference_counter + 1;
          // Entered before the body is written, so that a cycle leading back to this object finds
          // it and ends in a back reference.
          if ((status = KiHashTableStoreRecord(table, key, reinterpret_cast<void *>(uintptr_t(number))))) return status;
          s->reference_counter = number;
          // With a threshold of 50, links at depths 0 to 50 are written in place and the one at
          // depth 51 is announced here and queued. The reader sees the deferred bit on a new
          // number and queues it likewise.
          if (deferrable(record) && record->active_depth > record->threshold) {
            if ((status = kv_lo_write_nat32(s, number | KI_DATA_OBJECT_REF_DEFERRED))) return status;
            return kv_lo_defer_io(s, owner, record, type_word, address);
          }
          status = kv_lo_write_nat32(s, number);
        }
        if (status) return status;
      }
    }
    body = address;
  }
  if (record->size == 0 && !top) {
    prefix_at = offset_of(s);
    if ((status = kv_lo_write_nat32(s, first_prefix))) return status;
  }
  // Measured behind the prefix and the reference word, so the patched length covers the body
  // alone, whichever came first. The reader starts counting at the same place.
  const uint64_t body_start = offset_of(s);
  ++s->nesting;
  ++record->active_depth;
  status = encode(owner, record, type_word, body, s);
  --record->active_depth;
  --s->nesting;
  if (KI_FAILED(status)) kv_lo_report(status, KV_LO_MSG_WRITE_FAILED, record->id);
  // The depth is back at the threshold when the last object written in place has ended, so this is
  // where its queued tails go out. That happens before the length is taken, so they count as part
  // of this object's body, and the reader must flush at the same point.
  if (s->deferred && record->active_depth == record->threshold && record->pending) {
    if (KI_FAILED(status)) drop_deferred(s, type_word);
    else status |= kv_lo_write_deferred(s, type_word);
  }
  if (prefix_at != UINT64_MAX) {
    const uint64_t length = offset_of(s) - body_start;
    // The prefix is known just now, which is why the stream has to be one whose earlier bytes can
    // still be changed. A body too long for 32 bits fails instead of storing a cut-off length.
    status |= length > UINT32_MAX ? KI_STATUS_FAIL : kv_lo_stream_patch_nat32(s, prefix_at, KtNat32(length));
  }
  return status;
}

KtStatus kv_lo_data_object_read_raw(KtDataObject *owner, KtDataObject *record, KtNat32 type_word, bool top,
                                    KtNat32 stored_size, KtNat32 stored_version, void *destination,
                                    _KtStream *s) noexcept {
  // The body is reached by one of several ways: a value read into the destination, a new block, a
  // block announced earlier, or an object the decoder makes. All others, such as null and back
  // references, return before it.
  const bool ref = by_reference(type_word);
  KtNat32 size = stored_size;
  KtStatus status = 0;
  auto fail = [&](KtStatus failure) {
    kv_lo_report(failure, KV_LO_MSG_READ_FAILED, record->id);
    return failure;
  };
  if (stored_size == 0 && top && (status = read_prefix(s, &size))) return fail(status);
  if (!destination) return fail(KI_STATUS_FAIL);
  void **slot = static_cast<void **>(destination);
  void *object = destination;  // where the body goes
  KtNat32 number = KI_DATA_OBJECT_REF_UNSHARED;
  bool entered = false;
  const bool maker = decoder_allocates(record);

  if (ref && has_reference_word(record)) {
    KtNat32 word = 0;
    if ((status = kv_lo_read_nat32(s, &word))) return fail(status);
    if (word == KI_DATA_OBJECT_REF_NULL) {
      *slot = nullptr;
      return 0;
    }
    bool later_body = false;
    void *found = nullptr;
    // Cleared for each reference and set when the number is known, so KiObjectGetFlags tells about
    // the reference read last for this type.
    record->back_reference = 0;
    if (word != KI_DATA_OBJECT_REF_UNSHARED) {
      later_body = word & KI_DATA_OBJECT_REF_DEFERRED;
      number = word & kMaxReference;
      KtHashTable table = table_for(record, s);
      if (number < 2 || !table) return fail(KI_STATUS_FAIL);
      found = KiHashTableExtractRecord(table, number);
      // A number that is not in the table has to be a new one. If it is not above the counter, it
      // refers to an object that was not read.
      if (!found && !new_reference(s, number)) return fail(KI_STATUS_FAIL);  // refers to nothing read
    }
    if (found) {
      record->back_reference = 1;
      // Handing out another type's object would let the caller or a decoder use it with the wrong
      // layout. A deferred body needs an allocated block to go into, which types made by their
      // decoder do not have.
      if (!entered_as(record, s, number) || (later_body && maker)) {  // another type's, or no body to fill
        *slot = nullptr;
        return fail(KI_STATUS_FAIL);
      }
      if (found == kFailedObject) {
        *slot = nullptr;
        return fail(KI_STATUS_FAIL);
      }
      if (found == kSkippedObject) {
        *slot = nullptr;
        if (!later_body) return 0;
        // The number was announced while its object was being skipped; its body has arrived now
        // and must be passed over to keep the stream in step.
        if (stored_size == 0 && (status = read_prefix(s, &size))) return fail(status);
        return skip_bytes(s, size);
      }
      if (!later_body) {
        *slot = record->ref_generator ? record->ref_generator(found) : found;
        return 0;
      }
      *slot = found;
      // The body fills the block that was allocated at the announcement, so pointers handed out
      // since then become complete without being changed.
      object = found;
    } else if (record->ignore) {
      *slot = nullptr;
      // Remembered as skipped, so that later references to this object give null instead of an
      // error.
      if (number != KI_DATA_OBJECT_REF_UNSHARED) kv_lo_enter_reference(record, s, number, kSkippedObject);
      if (later_body) return 0;  // announced: its body is skipped when it comes
      if (stored_size == 0 && !top && (status = read_prefix(s, &size))) return fail(status);
      return skip_bytes(s, size);
    } else if (maker) {
      if (later_body) return fail(KI_STATUS_FAIL);  // such types are never deferred
      // The object has no address before its decoder has run, so the number waits on the stream,
      // where the decoder can find it. Otherwise it is entered after decoding.
      s->pending_reference = number;
      *slot = nullptr;
    } else {
      void *made = record->allocator ? record->allocator(record->declared_size) : nullptr;
      *slot = made;
      if (!made) return fail(KI_STATUS_FAIL);
      object = made;
      if (number != KI_DATA_OBJECT_REF_UNSHARED) {
        // Entered before the body is decoded, so that a reference back to this object from inside
        // it already finds the block.
        if ((status = kv_lo_enter_reference(record, s, number, made))) return fail(status);
        entered = true;
      }
      // The pointer in the slot is final from here on, though its contents arrive when the queue
      // is flushed.
      if (later_body) return kv_lo_defer_io(s, owner, record, type_word, made);
    }
  } else if (ref && !maker) {  // stored in full, without a reference word
    void *made = record->allocator ? record->allocator(record->declared_size) : nullptr;
    *slot = made;
    if (!made) return fail(KI_STATUS_FAIL);
    object = made;
  } else if (ref) {
    s->pending_reference = KI_DATA_OBJECT_REF_UNSHARED;
    *slot = nullptr;
  }

  if (stored_size == 0 && !top && (status = read_prefix(s, &size))) return fail(status);
  // Reached by ignored types stored in place or without a reference word; those with one were
  // dealt with above.
  if (record->ignore) {
    if (ref) *slot = nullptr;
    return skip_bytes(s, size);
  }
  const uint64_t start = s->position;
  ++s->nesting;
  ++record->active_depth;
  status = decode(owner, record, type_word, object, stored_version, s);
  --record->active_depth;
  --s->nesting;
  // The condition matches the writer's, so the queued bodies are looked for exactly where they
  // were written.
  if (s->deferred && record->active_depth == record->threshold && record->pending) {
    if (KI_FAILED(status)) drop_deferred(s, type_word);
    else status |= kv_lo_read_deferred(s, type_word);
  }
  // An object built by its decoder is entered now that it exists. References to it from within its
  // own body are found just if the decoder entered it earlier.
  if (ref && maker && number != KI_DATA_OBJECT_REF_UNSHARED && *slot && !KI_FAILED(status))
    kv_lo_enter_reference(record, s, number, *slot);
  const uint64_t consumed = s->position - start;
  if (status) {
    // Replaces the entry, so that a later back reference fails instead of returning an object with
    // a damaged body.
    if (KI_FAILED(status) && ref && number != KI_DATA_OBJECT_REF_UNSHARED && (entered || maker))
      kv_lo_enter_reference(record, s, number, kFailedObject);  // later back references fail
    if (status != KI_STATUS_WARNING) kv_lo_report(status, KV_LO_MSG_READ_FAILED, record->id);
    if (!KI_FAILED(status)) return status | (consumed < size ? skip_bytes(s, size - consumed) : 0);
    if (consumed >= size) return status;
  }
  // The decoder stopped before the stored end, either because a newer writer added fields or
  // because it failed. With a size of 40 and 32 bytes consumed, the last 8 are skipped. The
  // warning then marks the position as known, so finish_top_level can go on to the checksum word.
  if (consumed < size) status |= skip_bytes(s, size - consumed) | KI_STATUS_WARNING;
  return status;
}

// Steps over top-level objects one at a time up to and including the end marker with its checksum
// word. No checksum is compared and no object is built, but reference numbers are still followed,
// since they decide where a body is present.
KtStatus kv_lo_skip_to_eof(_KtStream *s) noexcept {
  if (!s || s->write || s->read_status == KI_STATUS_FAIL) return KI_STATUS_FAIL;
  for (;;) {
    KtNat32 word = 0, size = 0, version = 0;
    KtStatus status = kv_lo_read_type(&word, false, s);
    if (status) return status;
    const KtNat32 type_word = word & ~KI_DATA_OBJECT_COMPRESSED;
    KtDataObject *record = kv_lo_type_of(type_word);
    if (kv_lo_stream_object_details(s, type_word, &size, &version) != 0) return KI_STATUS_FAIL;
    // The walk ends with a warning after an unknown object instead of going on to the end marker.
    if (!record) {
      status = skip_object(s, size, by_reference(type_word), true);
      if (!status) status = skip_bytes(s, 4);  // the checksum word
      return KI_STATUS_WARNING | status;
    }
    if (word & KI_DATA_OBJECT_COMPRESSED) status = skip_compressed(s);
    else status = skip_stored_body(record, type_word, size, version, true, s);
    if (!status) status = skip_bytes(s, 4);  // the checksum word
    if (status || record->id == KI_DATA_OBJECT_END_MARKER) return status;
  }
}

// ---- the interface ----

extern "C" {

KtStatus KiDataObjectCreate(KtNat32 id, KtNat32 version, KtNat32 count, const KtNat32 *types, const KtNat32 *counts,
                            const KtNat32 *offsets, const KtNat32 *min_versions, KtNat32 declared_size) noexcept {
  // The all-ones value stands for "no override", so the stored size is computed from the
  // components.
  return register_type(id, version, count, types, counts, offsets, min_versions, declared_size, ~0u, nullptr);
}

KtStatus KiDataObjectCreateAtom(KtNat32 id, KtNat32 size, KtDataObjectEncoder encoder,
                                KtDataObjectDecoder decoder) noexcept {
  KtDataObject *r = nullptr;
  // An atom has version 1 and no components, so its stored size is its declared size and its codec
  // does all the work on the value.
  const KtStatus status = register_type(id, 1, 0, nullptr, nullptr, nullptr, nullptr, size, ~0u, &r);
  if (status) return status;
  r->encoder = encoder;
  r->decoder = decoder;
  return 0;
}

// The record still belongs to the registry: changes through the pointer affect all streams of the
// process, and it is gone after KiObjectManagerTerminate.
KtDataObject *KiDataObjectGet(KtNat32 id) noexcept { return lookup(id); }

// Makes a setter and a getter for one field of a record. The setter fails for an unknown id and
// the getter returns null, which looks the same as a slot that is not set.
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
  // The generator is applied to back references alone: the first reference to an object yields the
  // object, and each repeated one what the generator returns for it.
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
  // While set, the reader skips objects of the type, gives null for references to them and
  // overlooks a checksum mismatch on them. Writing is not affected.
  r->ignore = ignore ? KI_TRUE : KI_FALSE;
  return 0;
}

KtStatus KiObjectSetFlags(KtNat32 id, KtNat32 flags) noexcept {
  KtDataObject *r = lookup(id);
  if (!r) return KI_STATUS_FAIL;
  // Replaces the whole set of flags, so a caller that wants to add one must get the others first.
  // The back reference bit is a report about the last read and is filtered out, not stored.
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
  // Both hooks are replaced together; to change one, fetch the other first and pass it again.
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
  // A bucket count of 0 selects the default size.
  return KiHashTableReset(&r->pointer_table, buckets ? buckets : KV_LO_POINTER_BUCKETS);
}

KtObjectManager *KiObjectManagerGet(void) noexcept { return registry; }

KtStatus KiObjectManagerInitialise(void) noexcept {
  if (registry) return KI_STATUS_BAD_ARGUMENT;
  auto *m = static_cast<KtObjectManager *>(KiAllocate(sizeof(KtObjectManager)));
  if (!m) return KI_STATUS_NO_MEMORY;
  m->count = 0;
  if (!(m->table = KiHashTableCreate(KV_LO_REGISTRY_BUCKETS))) {
    KiDeallocate(m);
    return KI_STATUS_NO_MEMORY;
  }
  // Must be set before the types are installed, since registration works on the global registry.
  // Atoms come first because the composites look up their element types. If an installation fails,
  // the registry stays in place and the status tells.
  registry = m;
  return KiDataObjectInstallAtoms() | KiDataObjectInstallIntermediates();
}

KtStatus KiObjectManagerTerminate(void) noexcept {
  if (!registry || !registry->table) return KI_STATUS_FAIL;
  static_cast<void>(kv_lo_release_geometry_codecs());  // user data of a record; none left is fine here
  uintptr_t key;
  void *record;
  // The records are freed while the table still points to them, so nothing may look up a type
  // between this loop and the destruction of the table.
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
    // The override of 0 gives a string a pointer as storage and a length prefix in streams.
    const KtStatus s = register_type(t.id, 1, 0, nullptr, nullptr, nullptr, nullptr, t.storage, 0, &r);
    status |= s;
    if (s) continue;
    r->encoder = t.encoder;
    r->decoder = t.decoder;
    // The text's length is known to the decoder alone, so it allocates the string and sets the
    // pointer, and the reader allocates nothing for it.
    r->decoder_makes_reference = KI_TRUE;
  }
  const KtNat32 nat = KI_DATA_OBJECT_NAT32, one = 1, zero = 0;
  // The end marker is a composite of one number at offset 0, so it is written, read and skipped
  // like any other object.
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
    // The elements lie one after another from offset 0: three floats make 12 bytes and sixteen
    // doubles 128. If the element type is missing, the creation below fails for want of its
    // component.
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
  // A storage of 0 means the registry does not know the object's size in memory. Such a type gets
  // its memory from the allocator listed or from its decoder.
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
    // All these types are registered with stored size 0, so their bodies carry a length prefix and
    // a reader without the codec can still step over them.
    const KtStatus s = register_type(v.id, v.version, 0, nullptr, nullptr, nullptr, nullptr, v.storage, 0, &r);
    status |= s;
    if (s) continue;
    r->flags = v.flags;
    r->encoder = v.encoder;
    r->decoder = v.decoder;
    // A null entry leaves the default allocator in place and does not clear the slot.
    if (v.allocator) r->allocator = v.allocator;
  }
  // The codecs of engine objects fill in these records.
  status |= kv_lo_register_core_codecs();
  // The registration functions set slots on existing records and fail for an unknown id, so they
  // run after the loop above.
  status |= kv_lo_register_shader_codecs();
  return status;
}

KtStatus KiDataObjectWrite(KtNat32 type_word, void *object, _KtStream *stream) noexcept {
  if (!stream || !stream->write || !kv_lo_type_of(type_word & ~KI_DATA_OBJECT_COMPRESSED)) return KI_STATUS_FAIL;
  return through_memory(stream, [&](_KtStream *s) {
    // Marks where the checksum begins, with the type word included. The checksum word itself is
    // written afterwards and is not covered.
    s->object_start = offset_of(s);
    KtStatus status = write_nested(nullptr, type_word, object, s, true);
    if (KI_FAILED(status)) return status;
    // An inner top-level write moves the start: the checksum then covers
    // the bytes from the last such inner object on, as readers expect.
    return status | kv_lo_write_nat32(s, kv_lo_checksum_of_buffer(s, s->object_start));
  });
}

KtStatus KvDataObjectWrite(KtDataObject *owner, KtNat32 type_word, void *object, _KtStream *stream) noexcept {
  if (!stream || !stream->write) return KI_STATUS_FAIL;
  // Meant for use inside another object's body: no checksum word follows, and a length prefix
  // comes after the reference word.
  return through_memory(stream, [&](_KtStream *s) { return write_nested(owner, type_word, object, s, false); });
}

KtStatus KiDataObjectRead(KtNat32 type_word, void *destination, _KtStream *stream) noexcept {
  if (!stream || stream->write) return KI_STATUS_FAIL;
  const KtDataObject *record = kv_lo_type_of(type_word);
  if (!record) return KI_STATUS_FAIL;
  // The restart goes before the type word, so that the checksum covers the same bytes as the
  // writer's.
  kv_lo_checksum_restart(stream);
  const KtStatus status = read_nested(nullptr, type_word, destination, stream, true);
  return finish_top_level(record, status, stream);
}

KtStatus KvDataObjectRead(KtDataObject *owner, KtNat32 type_word, void *destination, _KtStream *stream) noexcept {
  if (!stream || stream->write) return KI_STATUS_FAIL;
  return read_nested(owner, type_word, destination, stream, false);
}

KtStatus KiDataObjectReadAny(KtNat32 *type_word, void **object, _KtStream *stream) noexcept {
  if (!stream || stream->write || !type_word || !object) return KI_STATUS_FAIL;
  *object = nullptr;
  kv_lo_checksum_restart(stream);
  KtNat32 word = 0;
  // The word is peeked to choose the destination first; read_nested then takes it again together
  // with its checksum state.
  KtStatus status = kv_lo_read_type(&word, true, stream);
  if (status) {
    stream->read_status |= status;
    return status;
  }
  word &= ~KI_DATA_OBJECT_COMPRESSED;
  *type_word = word;
  KtDataObject *record = kv_lo_type_of(word);
  if (!record) {
    KtNat32 size = 0, version = 0;
    if (kv_lo_stream_object_details(stream, word, &size, &version) != 0) {
      kv_lo_report(KI_STATUS_FAIL, KV_LO_MSG_READ_FAILED, word & KI_DATA_OBJECT_ID_MASK);
      stream->read_status |= KI_STATUS_FAIL;
      return KI_STATUS_FAIL;
    }
    // The null destination is not used for an unregistered type. If stepping over succeeded, the
    // checksum word is read past without comparing it, and the caller gets the type word, a null
    // object and the warning.
    status = read_nested(nullptr, word, nullptr, stream, true);  // steps over it with 0x20000000
    if (!KI_FAILED(status)) status |= skip_bytes(stream, 4);     // its checksum word
    stream->read_status |= status;
    return status;
  }
  void *made = nullptr;
  void *destination = object;
  // A type of declared size 0 with the default allocator has no block to
  // fill: its decoder builds the object and stores it in *object.
  const bool decoder_builds = record->declared_size == 0 &&
                              (!record->allocator || record->allocator == default_allocate);
  // A by-value object needs a block before it can be read, and its address is the destination. In
  // the other cases the destination is the caller's pointer, which the reader or the decoder sets.
  if (!by_reference(word) && !record->ignore && !decoder_builds) {
    made = record->allocator ? record->allocator(record->declared_size) : nullptr;
    if (!made) {
      kv_lo_report(KI_STATUS_FAIL, KV_LO_MSG_READ_FAILED, record->id);
      stream->read_status |= KI_STATUS_FAIL;
      return KI_STATUS_FAIL;
    }
    // Cleared even after an allocator that does not do so, because the release on failure looks at
    // fields the decoder may not have reached.
    if (kv_lo_holds_decoded(word)) std::memset(made, 0, record->declared_size);  // released whole on failure
    *object = made;
    destination = made;
  }
  status = finish_top_level(record, read_nested(nullptr, word, destination, stream, true), stream);
  if (KI_FAILED(status) && made) {
    // What the decoder attached to the block goes first, while the block still tells where it is,
    // then the block itself. The caller's pointer is cleared so that it does not keep a freed
    // address.
    kv_lo_release_decoded(word, made);
    if (record->deallocator) record->deallocator(made);
    *object = nullptr;
  } else if (KI_FAILED(status) && decoder_builds && !by_reference(word) && *object) {
    if (record->deallocator) record->deallocator(*object);  // what a failing decoder built
    *object = nullptr;
  }
  return status;
}

KtStatus KiDataObjectGetNextType(KtNat32 *type_word, _KtStream *stream) noexcept {
  if (!type_word || !stream || stream->write) return KI_STATUS_FAIL;
  KtNat32 word = 0;
  // The word stays with the stream, and the next read takes it, so calling this does not skip
  // anything.
  const KtStatus status = kv_lo_read_type(&word, true, stream);
  if (status) return status;
  *type_word = word & ~KI_DATA_OBJECT_COMPRESSED;
  return 0;
}

// Reports the version recorded in the stream and not the registry's; 0 means the stream has no
// details for the type.
KtNat32 KiDataObjectGetVersion(_KtStream *stream, KtNat32 id) noexcept {
  KtNat32 size = 0, version = 0;
  if (!stream || kv_lo_stream_object_details(stream, id, &size, &version) != 0) return 0;
  return version;
}

KtStatus KiDataObjectWriteBytes(const void *bytes, KtNat32 count, _KtStream *stream) noexcept {
  // Raw bytes carry no type word or length, so the reading codec has to ask for the same count in
  // the same order.
  if (!stream || !stream->write) return KI_STATUS_FAIL;
  return ki_stream_write_bytes(bytes, count, stream);
}

KtStatus KiDataObjectReadBytes(void *bytes, KtNat32 count, _KtStream *stream) noexcept {
  if (!stream || stream->write) return KI_STATUS_FAIL;
  return ki_stream_read_bytes(bytes, count, stream);
}

KtStatus KiDataObjectCompress(const void *source, KtNat32 length, void **block, KtNat32 *size) noexcept {
  if (!block || !size || (!source && length)) return KI_STATUS_FAIL;
  *block = nullptr;
  *size = 0;
  // zlib needs some room beyond the input when data does not shrink: 1000 bytes get 1032, and
  // empty input gets 12. The 64-bit product cannot wrap, and a result too large for 32 bits is
  // refused.
  const uint64_t room = uint64_t(length) * 102 / 100 + 12;
  if (room > UINT32_MAX) return KI_STATUS_FAIL;
  auto *out = static_cast<Bytef *>(KiAllocate(size_t(room)));
  if (!out) return KI_STATUS_FAIL;
  uLongf packed = uLongf(room);
  static const Bytef kNothing = 0;
  // zlib gets a valid address even for an empty source. On success the block passes to the caller,
  // who frees it with KiDeallocate; on failure the outputs stay null and 0.
  if (compress(out, &packed, source ? static_cast<const Bytef *>(source) : &kNothing, length) != Z_OK) {
    KiDeallocate(out);
    return KI_STATUS_FAIL;
  }
  *block = out;
  *size = KtNat32(packed);
  return 0;
}

KtStatus KiDataObjectDecompress(const void *source, KtNat32 length, void *destination, KtNat32 size) noexcept {
  if (!source || !destination) return KI_STATUS_FAIL;
  // Output shorter than the given size also counts as success here, unlike in inflate_exact, and
  // the number of bytes produced is not reported. The caller has to know it already.
  uLongf produced = size;
  return uncompress(static_cast<Bytef *>(destination), &produced, static_cast<const Bytef *>(source), length) == Z_OK
             ? 0
             : KI_STATUS_FAIL;
}

}  // extern "C"
