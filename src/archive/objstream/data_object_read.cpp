/*
** Reading data objects, the mirror of data_object_write.cpp: type words,
** reference words, length prefixes, bodies, checksums, skipping what this
** registry lacks or ignores, deferred bodies and compressed bodies.
**
** Reading trusts nothing it reads: every length, count and reference
** number is checked against the data (and against the numbers seen so far)
** before it is used; a stored reference is a key, never an address. A
** damaged object fails with a status and diagnostic KI_MSG_OBJECT_READ_FAILED,
** and a stream whose preamble was not read whole reads no object at all:
** its type table, seed words or permutation may be missing.
*/
#include <algorithm>
#include <cassert>
#include <cstring>
#include <zlib.h>

#include "archive/objstream/data_object_private.h"
#include "archive/objstream/read_references.h"
#include "ki/memory.h"
#include "system/kit/end_hooks.h"

namespace {

// Markers in a reading stream's pointer tables; never handed out.
void *const kFailedObject = reinterpret_cast<void *>(uintptr_t(1));   // its body failed
void *const kSkippedObject = reinterpret_cast<void *>(uintptr_t(2));  // ignored or unknown type

constexpr uint64_t kZlibMaxRatio = 1032;  // deflate never expands data further
constexpr KtNat32 kMaxInflated = 0x7FFFFFFFu;

// The type a reading stream entered a number under (null: any, per-type table).
bool entered_as(const KtDataObject *record, _KtStream *s, KtNat32 number) noexcept {
  if (!s->pointer_table) return true;
  const KvLoReadRefs *refs = kv_lo_stream_root(s)->read_refs;
  const KvLoReadRef *entry = refs ? refs->find(number) : nullptr;
  return entry && entry->type == record;
}

// What a reading stream entered under a number for the type, or null: a
// stream-wide table answers for any type, a per-type table for its own
// entries since it was last emptied.
void *entered_object(const KtDataObject *record, _KtStream *s, KtNat32 number) noexcept {
  const KvLoReadRefs *refs = kv_lo_stream_root(s)->read_refs;
  const KvLoReadRef *entry = refs ? refs->find(number) : nullptr;
  if (!entry) return nullptr;
  if (!s->pointer_table && (entry->type != record || entry->generation != record->table_generation)) return nullptr;
  return entry->object;
}

KtStatus read_nested(KtDataObject *owner, KtNat32 type_word, void *destination, _KtStream *s, bool top) noexcept;

// Whether an object read at the top of its stream is a top-level object:
// no stream it is read through (a compressed object's own) is inside a body.
bool outermost(const _KtStream *s, bool top) noexcept {
  if (!top) return false;
  for (; s; s = s->parent)
    if (s->nesting) return false;
  return true;
}

// Skipping inside an object: the skipped bytes still feed the checksum,
// which the writer computed over every byte.
KtStatus skip_bytes(_KtStream *s, uint64_t count) noexcept {
  if (count == 0) return 0;
  if (!kv_lo_stream_can_hold(s, count)) return KI_STATUS_FAIL;
  if (s->memory) {
    calc_crc(s->cursor, size_t(count), s);
    s->cursor += count;
    s->position += count;
    return 0;
  }
  unsigned char scratch[4096];
  while (count) {
    const size_t step = count < sizeof scratch ? size_t(count) : sizeof scratch;
    const KtStatus status = ki_stream_read_bytes(scratch, step, s);
    if (status) return status;
    count -= step;
  }
  return 0;
}

KtStatus read_prefix(_KtStream *s, KtNat32 *size) noexcept {
  KtStatus status = kv_lo_read_nat32(s, size);
  if (status) return status;
  return kv_lo_stream_can_hold(s, *size) ? 0 : KI_STATUS_FAIL;
}

// A new reference number must lie above every number met so far: writers
// hand them out in ascending order. Anything else is damage.
bool new_reference(_KtStream *s, KtNat32 number) noexcept {
  if (number < 2 || number > KV_LO_MAX_REFERENCE || number <= s->reference_counter) return false;
  s->reference_counter = number;
  return true;
}

// Skip one object of a type this registry lacks (or an ignored one) after
// its type word. A reference word tells whether a body follows: nothing
// follows a null, a back reference or the announcement of a deferred body.
KtStatus skip_object(_KtStream *s, KtNat32 stored_size, bool ref, bool top) noexcept {
  KtNat32 size = stored_size;
  KtStatus status = 0;
  if (size == 0 && top && (status = read_prefix(s, &size))) return status;
  if (ref) {
    KtNat32 word = 0;
    if ((status = kv_lo_read_nat32(s, &word))) return status;
    if (word == KI_DATA_OBJECT_REF_NULL) return 0;
    if (word != KI_DATA_OBJECT_REF_UNSHARED) {
      const KtNat32 number = word & KV_LO_MAX_REFERENCE;
      const bool later_body = word & KI_DATA_OBJECT_REF_DEFERRED;
      if (number < 2) return KI_STATUS_FAIL;
      if (number <= s->reference_counter) {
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
  KtNat32 size = stored_size;
  KtStatus status = 0;
  if (stored_size == 0 && top && (status = read_prefix(s, &size))) return status;
  if (kv_lo_by_reference(type_word) && kv_lo_has_reference_word(record)) {
    KtNat32 word = 0;
    if ((status = kv_lo_read_nat32(s, &word))) return status;
    if (word == KI_DATA_OBJECT_REF_NULL) return 0;
    if (word != KI_DATA_OBJECT_REF_UNSHARED) {
      const KtNat32 number = word & KV_LO_MAX_REFERENCE;
      const bool later_body = word & KI_DATA_OBJECT_REF_DEFERRED;
      if (number < 2 || !kv_lo_table_for(record, s)) return KI_STATUS_FAIL;
      if (entered_object(record, s, number)) {
        if (!later_body) return 0;  // a back reference
      } else {
        if (!new_reference(s, number)) return KI_STATUS_FAIL;
        kv_lo_enter_reference(record, s, number, kSkippedObject);
        if (later_body) return 0;  // announced: its body comes later
      }
    }
  }
  if (stored_size == 0 && !top && (status = read_prefix(s, &size))) return status;
  if (stored_size == 0 || record->component_count == 0) return skip_bytes(s, size);
  const uint64_t start = s->position;
  for (KtNat32 c = 0; c < record->component_count; ++c) {
    if (stored_version < record->component_min_versions[c]) continue;
    for (KtNat32 e = 0; e < record->component_counts[c]; ++e)
      if ((status = skip_stored_nested(record->component_types[c], s))) return status;
  }
  const uint64_t consumed = s->position - start;
  return consumed < size ? skip_bytes(s, size - consumed) : 0;
}

// One nested object of the expected type word, type word included.
KtStatus skip_stored_nested(KtNat32 type_word, _KtStream *s) noexcept {
  type_word &= ~KI_DATA_OBJECT_COMPRESSED;
  const KtNat32 low = type_word & KI_DATA_OBJECT_ID_MASK;
  const bool array_of = (low & KI_DATA_OBJECT_ARRAY) && low != KI_DATA_OBJECT_ARRAY;
  const KtNat32 expected = array_of ? (type_word & ~KI_DATA_OBJECT_ID_MASK) | KI_DATA_OBJECT_ARRAY : type_word;
  KtNat32 word = 0, size = 0, version = 0;
  KtStatus status = kv_lo_read_type(&word, false, s);
  if (status) return status;
  if ((word & ~KI_DATA_OBJECT_COMPRESSED) != expected) return KI_STATUS_FAIL;
  if (kv_lo_stream_object_details(s, expected, &size, &version) != 0) return KI_STATUS_FAIL;
  if (word & KI_DATA_OBJECT_COMPRESSED) return skip_compressed(s);
  KtDataObject *record = kv_lo_type_of(type_word);
  if (!record) return skip_object(s, size, kv_lo_by_reference(type_word), false);
  return skip_stored_body(record, type_word, size, version, false, s);
}

KtStatus decode(KtDataObject *owner, KtDataObject *record, KtNat32 type_word, void *object, KtNat32 version,
                _KtStream *s) noexcept {
  if (record->interface_decoder) return record->interface_decoder(object, s);
  if (record->decoder) return record->decoder(owner->id, type_word, object, version, s);
  KtStatus status = 0;
  for (KtNat32 c = 0; c < record->component_count; ++c) {
    if (version < record->component_min_versions[c]) continue;
    const KtNat32 word = record->component_types[c];
    const size_t element = kv_lo_by_reference(word) ? sizeof(void *) : record->component_records[c]->declared_size;
    auto *base = static_cast<unsigned char *>(object) + record->component_offsets[c];
    for (KtNat32 e = 0; e < record->component_counts[c]; ++e) {
      const KtStatus part = read_nested(owner, word, base + e * element, s, false);
      status |= part & ~KI_STATUS_WARNING;
      if (KI_FAILED(part)) return status;
    }
  }
  return status;
}

KtStatus kv_lo_read_deferred(_KtStream *s, KtNat32 type_word) noexcept {
  KtStatus status = 0;
  while (KvLoDeferred *batch = kv_lo_take_deferred(s, type_word)) {
    for (KvLoDeferred *n = batch; n;) {
      KvLoDeferred *next = n->next;
      KvLoDeferred node = kv_lo_release_node(n);
      n = next;
      if (KI_FAILED(status)) continue;
      KtDataObject *record = kv_lo_type_of(type_word);
      void *found = nullptr;  // the announced object, filled by its body
      ++record->active_depth;
      status |= read_nested(node.owner, type_word, &found, s, false);
      --record->active_depth;
    }
    if (KI_FAILED(status)) {
      kv_lo_drop_deferred(s, type_word);
      break;
    }
  }
  return status;
}

// Inflate exactly size bytes; KI_STATUS_FAIL for anything else.
KtStatus inflate_exact(const void *source, KtNat32 length, void *destination, KtNat32 size) noexcept {
  uLongf produced = size;
  if (uncompress(static_cast<Bytef *>(destination), &produced, static_cast<const Bytef *>(source), length) != Z_OK)
    return KI_STATUS_FAIL;
  return produced == size ? 0 : KI_STATUS_FAIL;
}

// The packed bytes into a new block. A stream that cannot tell how much it
// holds is read in growing steps, so a declared size its data does not
// back fails at the data's end having taken no more memory than the data.
KtStatus read_packed(KtNat32 packed, _KtStream *s, unsigned char **out) noexcept {
  constexpr KtNat32 kFirstStep = 1u << 20;
  uint64_t remaining = 0;
  const bool known = kv_lo_stream_remaining(s, &remaining);
  KtNat32 have = 0, room = known ? packed : std::min(packed, kFirstStep);
  auto *block = static_cast<unsigned char *>(KiAllocate(room));
  KtStatus status = block ? 0 : KI_STATUS_NO_MEMORY;
  while (!status && have < packed) {
    if (have == room) {
      room = packed - room > room ? room * 2 : packed;
      auto *grown = static_cast<unsigned char *>(KiReallocate(block, room));
      if (!grown) {
        status = KI_STATUS_NO_MEMORY;
        break;
      }
      block = grown;
    }
    status = ki_stream_read_bytes(block + have, room - have, s);
    if (!status) have = room;
  }
  if (status) {
    KiDeallocate(block);
    return status;
  }
  *out = block;
  return 0;
}

KtStatus read_compressed(KtDataObject *owner, KtDataObject *record, KtNat32 type_word, KtNat32 stored_size,
                         KtNat32 stored_version, void *destination, _KtStream *s) noexcept {
  KtNat32 packed = 0, length = 0;
  KtStatus status = kv_lo_read_nat32(s, &packed);
  if (!status) status = kv_lo_read_nat32(s, &length);
  if (status) return status;
  if (packed == 0 || !kv_lo_stream_can_hold(s, packed) || length > kMaxInflated ||
      uint64_t(length) > uint64_t(packed) * kZlibMaxRatio)
    return KI_STATUS_FAIL;
  unsigned char *source = nullptr;
  status = read_packed(packed, s, &source);
  if (status) return status;
  auto *plain = static_cast<unsigned char *>(KiAllocate(length ? length : 1));
  if (!plain) {
    KiDeallocate(source);
    return KI_STATUS_NO_MEMORY;
  }
  status = inflate_exact(source, packed, plain, length);
  KiDeallocate(source);
  if (status) {
    KiDeallocate(plain);
    return status;
  }
  _KtStream *internal = KvStreamCreateInternal(plain, length, s);
  if (!internal) {
    KiDeallocate(plain);
    return KI_STATUS_NO_MEMORY;
  }
  internal->scramble = 0;
  internal->inside_compression = 1;
  internal->float_width = s->float_width;
  status = kv_lo_data_object_read_raw(owner, record, type_word, true, stored_size, stored_version, destination,
                                      internal);
  return status | KvStreamCloseInternal(internal, KI_TRUE, s);
}

KtStatus read_nested(KtDataObject *owner, KtNat32 type_word, void *destination, _KtStream *s, bool top) noexcept {
  type_word &= ~KI_DATA_OBJECT_COMPRESSED;
  const KtNat32 low = type_word & KI_DATA_OBJECT_ID_MASK;
  const bool array_of = (low & KI_DATA_OBJECT_ARRAY) && low != KI_DATA_OBJECT_ARRAY;
  // The by-value bit is the array decoder's to see; it is never stored.
  const KtNat32 expected =
      array_of ? (type_word & ~(KI_DATA_OBJECT_ID_MASK | KI_DATA_OBJECT_BY_VALUE)) | KI_DATA_OBJECT_ARRAY : type_word;
  KtDataObject *record = kv_lo_type_of(type_word);
  KtNat32 word = 0;
  KtStatus status = kv_lo_read_type(&word, false, s);
  if (status) {
    kv_lo_report(status, KV_LO_MSG_READ_FAILED, low);
    return status;
  }
  if ((word & ~KI_DATA_OBJECT_COMPRESSED) != expected) {
    kv_lo_report(KI_STATUS_FAIL, KV_LO_MSG_READ_FAILED, low);
    return KI_STATUS_FAIL;
  }
  KtNat32 size = 0, version = 0;
  if (kv_lo_stream_object_details(s, expected, &size, &version) != 0) {
    kv_lo_report(KI_STATUS_FAIL, KV_LO_MSG_READ_FAILED, expected & KI_DATA_OBJECT_ID_MASK);
    return KI_STATUS_FAIL;
  }
  if (!record) {  // only this registry lacks the type: step over it
    if (word & KI_DATA_OBJECT_COMPRESSED) {
      KtNat32 packed = 0, length = 0;
      status = kv_lo_read_nat32(s, &packed);
      if (!status) status = kv_lo_read_nat32(s, &length);
      if (!status) status = skip_bytes(s, packed);
      return KI_STATUS_WARNING | status;
    }
    return KI_STATUS_WARNING | skip_object(s, size, kv_lo_by_reference(type_word), top);
  }
  if (!owner) owner = record;
  if (word & KI_DATA_OBJECT_COMPRESSED) {
    status = read_compressed(owner, record, type_word, size, version, destination, s);
    if (KI_FAILED(status)) kv_lo_report(status, KV_LO_MSG_READ_FAILED, record->id);
    return status;
  }
  return kv_lo_data_object_read_raw(owner, record, type_word, top, size, version, destination, s);
}

// A warning (data skipped) excuses the checksum of the top-level object
// it met in alone: while one is read, the stream's earlier warnings are
// kept out of its status, and go back into it after.
struct ObjectWarnings {
  _KtStream *s;
  KtStatus earlier;
  explicit ObjectWarnings(_KtStream *stream) noexcept : s(stream), earlier(stream->read_status & KI_STATUS_WARNING) {
    s->read_status &= ~KI_STATUS_WARNING;
  }
  ~ObjectWarnings() { s->read_status |= earlier; }
  ObjectWarnings(const ObjectWarnings &) = delete;
  ObjectWarnings &operator=(const ObjectWarnings &) = delete;
};

// The checksum word after a top-level object, and the stream's read status.
KtStatus finish_top_level(const KtDataObject *record, KtStatus status, _KtStream *s) noexcept {
  if (KI_FAILED(status) && !(status & KI_STATUS_WARNING)) {
    s->read_status |= status;
    return status;
  }
  const KtNat32 computed = s->checksum.accumulator;
  KtNat32 stored = 0;
  if (kv_lo_read_nat32(s, &stored) != 0) {
    if (record) kv_lo_report(KI_STATUS_FAIL, KV_LO_MSG_READ_FAILED, record->id);
    status |= KI_STATUS_FAIL;
  }
  if (status & KI_STATUS_WARNING) {
    s->read_status |= status;
    return status & ~KI_STATUS_WARNING;
  }
  if (!(s->read_status & KI_STATUS_WARNING) && !KI_FAILED(status) && stored != computed &&
      !(record && record->ignore)) {
    kv_lo_report(KI_STATUS_FAIL, KV_LO_MSG_READ_FAILED, record ? record->id : 0);
    status |= KI_STATUS_FAIL;
  }
  s->read_status |= status;
  return status;
}

// An object a failing read made goes back to its type, unless the stream's
// table still hands it out (the failure marker could not replace it there);
// later back references to its number fail. `decoded`: its body was read
// whole, so what the body holds (an array's elements) goes back with it.
// Whether it went back.
bool give_back_made(KtDataObject *record, _KtStream *s, KtNat32 number, bool entered, void *made,
                    bool decoded = false) noexcept {
  if (entered) {
    kv_lo_enter_reference(record, s, number, kFailedObject);
    if (entered_object(record, s, number) == made) return false;
  }
  if (decoded && !kv_lo_decoder_allocates(record))  // a block the stream made, filled as a value is
    kv_lo_release_decoded(record->id, made, s);
  if (record->deallocator) record->deallocator(made);
  return true;
}

void forget_top_made(_KtStream *s) noexcept {
  _KtStream *root = kv_lo_stream_root(s);
  root->top_made = {};
  if (root->read_refs) root->read_refs->forget_arrays();
}

// The reading stream's stores so far: what a body read enters past them
// is nested in it.
size_t stores_so_far(_KtStream *s) noexcept {
  const KvLoReadRefs *refs = kv_lo_stream_root(s)->read_refs;
  return refs ? refs->stored() : 0;
}

// A failed body goes with what was nested in it (its release frees what
// it took, its decoders what they made), so later back references to the
// numbers entered meanwhile fail instead of reaching freed records.
void fail_nested(_KtStream *s, size_t since) noexcept {
  if (KvLoReadRefs *refs = kv_lo_stream_root(s)->read_refs) refs->replace_since(since, kFailedObject);
}

// A top-level read whose body was read whole but whose checksum failed
// hands nothing out: the object it made by reference into *slot goes back;
// one it met again stays with its first holder, and the use its type's
// generator took for this read goes back.
void give_back_top_made(KtDataObject *record, KtStatus status, void **slot, _KtStream *s) noexcept {
  _KtStream *root = kv_lo_stream_root(s);
  const auto made = root->top_made;
  root->top_made = {};
  if (!KI_FAILED(status) || !made.object || !slot || *slot != made.object) return;
  if (made.met_again) {
    if (record->ref_generator && record->deallocator) record->deallocator(made.object);
    *slot = nullptr;
    return;
  }
  if (made.announced) kv_lo_unqueue_deferred(s, made.object);  // no body is read into it
  fail_nested(s, made.nested_from);
  if (give_back_made(record, s, made.number, made.entered, made.object, !made.announced)) *slot = nullptr;
}

// What the running top-level read handed out by reference, for its
// checksum to give back.
void note_top(_KtStream *s, void *object, KtNat32 number, bool entered, size_t nested_from, bool met_again,
              bool announced) noexcept {
  _KtStream *root = kv_lo_stream_root(s);
  root->top_made = {};
  root->top_made.object = object;
  root->top_made.number = number;
  root->top_made.entered = entered;
  root->top_made.nested_from = nested_from;
  root->top_made.met_again = met_again;
  root->top_made.announced = announced;
}

}  // namespace

// A stream-wide table serves every type, so a reader also notes which type
// each number was entered under: a damaged stream must not hand out (or
// fill) an object as one of another type.
KtStatus kv_lo_enter_reference(KtDataObject *record, _KtStream *s, KtNat32 number, void *object) noexcept {
  KtHashTable table = record && s ? kv_lo_table_for(record, s) : nullptr;
  if (!table || number == KI_DATA_OBJECT_REF_UNSHARED) return KI_STATUS_FAIL;
  if (s->write) return KiHashTableStoreRecord(table, number, object);
  _KtStream *root = kv_lo_stream_root(s);
  try {
    if (!root->read_refs) root->read_refs = new KvLoReadRefs;
    root->read_refs->store(number, KvLoReadRef{record, object, record->table_generation});
  } catch (...) {
    return KI_STATUS_NO_MEMORY;
  }
  return 0;
}

void kv_lo_drop_read_refs(_KtStream *s) noexcept {
  delete s->read_refs;
  s->read_refs = nullptr;
}

// The peeked word keeps the checksum state of a top-level reader, which
// restarts the checksum just before it takes the word.
KtStatus kv_lo_read_type(KtNat32 *type_word, bool peek, _KtStream *s) noexcept {
  if (peek) {
    if (s->peek.peeked) {
      *type_word = s->peek.type_word;
      return 0;
    }
    const KtNat32 accumulator = s->checksum.accumulator;
    const uint64_t count = s->checksum.count;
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
    s->checksum.accumulator = s->peek.accumulator;
    s->checksum.count = s->peek.count;
    *type_word = s->peek.type_word;
    return 0;
  }
  return kv_lo_read_nat32(s, type_word);
}

KtStatus kv_lo_data_object_read_raw(KtDataObject *owner, KtDataObject *record, KtNat32 type_word, bool top,
                                    KtNat32 stored_size, KtNat32 stored_version, void *destination,
                                    _KtStream *s) noexcept {
  const bool ref = kv_lo_by_reference(type_word);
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
  const bool maker = kv_lo_decoder_allocates(record);
  // An object this read made goes back to its type when the read fails.
  void *made_here = nullptr;
  auto give_back = [&](bool decoded = false) noexcept {
    if (!made_here || !give_back_made(record, s, number, entered, made_here, decoded)) return;
    if (*slot == made_here) *slot = nullptr;
    made_here = nullptr;
  };

  if (ref && kv_lo_has_reference_word(record)) {
    KtNat32 word = 0;
    if ((status = kv_lo_read_nat32(s, &word))) return fail(status);
    if (word == KI_DATA_OBJECT_REF_NULL) {
      *slot = nullptr;
      return 0;
    }
    bool later_body = false;
    void *found = nullptr;
    record->back_reference = 0;
    if (word != KI_DATA_OBJECT_REF_UNSHARED) {
      later_body = word & KI_DATA_OBJECT_REF_DEFERRED;
      number = word & KV_LO_MAX_REFERENCE;
      if (number < 2 || !kv_lo_table_for(record, s)) return fail(KI_STATUS_FAIL);
      // Bodies are deferred only deep inside an object: at the top there is
      // no chain to unwind, so no body would ever come for the one handed out.
      if (later_body && outermost(s, top)) {
        *slot = nullptr;
        return fail(KI_STATUS_FAIL);
      }
      found = entered_object(record, s, number);
      if (!found && !new_reference(s, number)) return fail(KI_STATUS_FAIL);  // refers to nothing read
    }
    if (found) {
      record->back_reference = 1;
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
        if (stored_size == 0 && (status = read_prefix(s, &size))) return fail(status);
        return skip_bytes(s, size);
      }
      if (!later_body) {
        *slot = record->ref_generator ? record->ref_generator(found) : found;
        if (top) note_top(s, *slot, number, false, 0, true, false);
        return 0;
      }
      *slot = found;
      object = found;
    } else if (record->ignore) {
      *slot = nullptr;
      if (number != KI_DATA_OBJECT_REF_UNSHARED) kv_lo_enter_reference(record, s, number, kSkippedObject);
      if (later_body) return 0;  // announced: its body is skipped when it comes
      if (stored_size == 0 && !top && (status = read_prefix(s, &size))) return fail(status);
      return skip_bytes(s, size);
    } else if (maker) {
      if (later_body) return fail(KI_STATUS_FAIL);  // such types are never deferred
      s->pending_reference = number;
      *slot = nullptr;
    } else {
      void *made = record->allocator ? record->allocator(record->declared_size) : nullptr;
      *slot = made;
      if (!made) return fail(KI_STATUS_FAIL);
      object = made_here = made;
      if (number != KI_DATA_OBJECT_REF_UNSHARED) {
        if ((status = kv_lo_enter_reference(record, s, number, made))) {
          give_back();
          return fail(status);
        }
        entered = true;
      }
      if (later_body) {
        status = kv_lo_defer_io(s, owner, record, type_word, made);
        if (KI_FAILED(status)) give_back();
        else if (top) note_top(s, made, number, entered, stores_so_far(s), false, true);  // at the top inside a body
        return status;
      }
    }
  } else if (ref && !maker) {  // stored in full, without a reference word
    void *made = record->allocator ? record->allocator(record->declared_size) : nullptr;
    *slot = made;
    if (!made) return fail(KI_STATUS_FAIL);
    object = made_here = made;
  } else if (ref) {
    s->pending_reference = KI_DATA_OBJECT_REF_UNSHARED;
    *slot = nullptr;
  }

  if (stored_size == 0 && !top && (status = read_prefix(s, &size))) {
    give_back();
    return fail(status);
  }
  if (record->ignore) {
    give_back();
    if (ref) *slot = nullptr;
    return skip_bytes(s, size);
  }
  const uint64_t start = s->position;
  const size_t nested_from = stores_so_far(s);
  ++s->nesting;
  ++record->active_depth;
  status = decode(owner, record, type_word, object, stored_version, s);
  --record->active_depth;
  --s->nesting;
  if (s->deferred && record->active_depth == record->threshold && record->pending) {
    if (KI_FAILED(status)) kv_lo_drop_deferred(s, type_word);
    else status |= kv_lo_read_deferred(s, type_word);
  }
  // What a decoder built was made by this read as much as an allocated
  // block: a tail or checksum that fails later hands it back the same way.
  if (ref && maker && *slot && !KI_FAILED(status)) {
    made_here = *slot;
    entered = number != KI_DATA_OBJECT_REF_UNSHARED && !kv_lo_enter_reference(record, s, number, *slot);
  }
  const uint64_t consumed = s->position - start;
  auto mark_failed = [&]() noexcept {
    if (ref && number != KI_DATA_OBJECT_REF_UNSHARED && (entered || maker))
      kv_lo_enter_reference(record, s, number, kFailedObject);  // later back references fail
  };
  // A body decoded whole whose unread tail runs past the data fails like
  // any other body: what it decoded goes back.
  auto skip_tail = [&]() noexcept -> KtStatus {
    if (consumed >= size) return 0;
    const KtStatus skipped = skip_bytes(s, size - consumed);
    if (!KI_FAILED(skipped) || KI_FAILED(status)) return skipped;  // a failed decode freed its own
    fail_nested(s, nested_from);
    mark_failed();
    give_back(true);
    if (!ref) kv_lo_release_decoded(type_word, object, s);
    kv_lo_report(skipped, KV_LO_MSG_READ_FAILED, record->id);
    return skipped;
  };
  if (status) {
    if (KI_FAILED(status)) {
      fail_nested(s, nested_from);
      mark_failed();
      give_back();
    }
    if (status != KI_STATUS_WARNING) kv_lo_report(status, KV_LO_MSG_READ_FAILED, record->id);
    if (!KI_FAILED(status)) return status | skip_tail();
    if (consumed >= size) return status;
  }
  if (consumed < size) status |= skip_tail() | KI_STATUS_WARNING;
  if (top && made_here && !KI_FAILED(status)) note_top(s, made_here, number, entered, nested_from, false, false);
  return status;
}

// The back-reference branch of kv_lo_data_object_read_raw, asking only:
// the element's own tests once, then one look-up a word.
bool kv_lo_back_references(KtDataObject *element, const unsigned char *stored, KtNat32 count, void **out,
                           _KtStream *s) noexcept {
  if (element->ref_generator || !kv_lo_has_reference_word(element) || !kv_lo_table_for(element, s)) return false;
  const KvLoReadRefs *refs = kv_lo_stream_root(s)->read_refs;
  if (!refs) return count == 0;
  const bool per_type = !s->pointer_table;  // its entries also carry the table's generation
  for (KtNat32 i = 0; i < count; ++i) {
    const KtNat32 word = kv_lo_word_of<KtNat32>(stored + 4 * size_t(i), s);
    const KtNat32 number = word & KV_LO_MAX_REFERENCE;
    if ((word & KI_DATA_OBJECT_REF_DEFERRED) || number < 2) return false;
    const KvLoReadRef *entry = refs->find(number);
    if (!entry || entry->type != element || (per_type && entry->generation != element->table_generation))
      return false;
    void *found = entry->object;
    if (!found || found == kFailedObject || found == kSkippedObject) return false;
    out[i] = found;
  }
  return true;
}

KtStatus kv_lo_skip_to_eof(_KtStream *s) noexcept {
  if (!s || s->write || s->read_status == KI_STATUS_FAIL) return KI_STATUS_FAIL;
  for (;;) {
    KtNat32 word = 0, size = 0, version = 0;
    KtStatus status = kv_lo_read_type(&word, false, s);
    if (status) return status;
    const KtNat32 type_word = word & ~KI_DATA_OBJECT_COMPRESSED;
    KtDataObject *record = kv_lo_type_of(type_word);
    if (kv_lo_stream_object_details(s, type_word, &size, &version) != 0) return KI_STATUS_FAIL;
    if (!record) {
      status = skip_object(s, size, kv_lo_by_reference(type_word), true);
      if (!status) status = skip_bytes(s, 4);  // the checksum word
      return KI_STATUS_WARNING | status;
    }
    if (word & KI_DATA_OBJECT_COMPRESSED) status = skip_compressed(s);
    else status = skip_stored_body(record, type_word, size, version, true, s);
    if (!status) status = skip_bytes(s, 4);  // the checksum word
    if (status || record->id == KI_DATA_OBJECT_END_MARKER) return status;
  }
}

extern "C" {

KtStatus KiDataObjectRead(KtNat32 type_word, void *destination, _KtStream *stream) noexcept {
  if (!stream || stream->write || stream->preamble_pending) return KI_STATUS_FAIL;
  KtDataObject *record = kv_lo_type_of(type_word);
  if (!record) return KI_STATUS_FAIL;
  kv_lo_checksum_restart(stream);
  forget_top_made(stream);
  const ObjectWarnings warnings(stream);
  const KtStatus status = finish_top_level(record, read_nested(nullptr, type_word, destination, stream, true), stream);
  if (kv_lo_by_reference(type_word))
    give_back_top_made(record, status, static_cast<void **>(destination), stream);
  forget_top_made(stream);  // what its arrays made is the caller's now
  return status;
}

KtStatus KvDataObjectRead(KtDataObject *owner, KtNat32 type_word, void *destination, _KtStream *stream) noexcept {
  if (!stream || stream->write) return KI_STATUS_FAIL;
  return read_nested(owner, type_word, destination, stream, false);
}

KtStatus KiDataObjectReadAny(KtNat32 *type_word, void **object, _KtStream *stream) noexcept {
  if (!stream || stream->write || !type_word || !object) return KI_STATUS_FAIL;
  *object = nullptr;
  if (stream->preamble_pending) return KI_STATUS_FAIL;
  kv_lo_checksum_restart(stream);
  KtNat32 word = 0;
  KtStatus status = kv_lo_read_type(&word, true, stream);
  if (status) {
    stream->read_status |= status;
    return status;
  }
  word &= ~KI_DATA_OBJECT_COMPRESSED;
  if (word & KI_DATA_OBJECT_BY_VALUE) {  // a read form only: no writer stores it
    kv_lo_report(KI_STATUS_FAIL, KV_LO_MSG_READ_FAILED, word & KI_DATA_OBJECT_ID_MASK);
    stream->read_status |= KI_STATUS_FAIL;
    return KI_STATUS_FAIL;
  }
  *type_word = word;
  KtDataObject *record = kv_lo_type_of(word);
  if (!record) {
    KtNat32 size = 0, version = 0;
    if (kv_lo_stream_object_details(stream, word, &size, &version) != 0) {
      kv_lo_report(KI_STATUS_FAIL, KV_LO_MSG_READ_FAILED, word & KI_DATA_OBJECT_ID_MASK);
      stream->read_status |= KI_STATUS_FAIL;
      return KI_STATUS_FAIL;
    }
    status = read_nested(nullptr, word, nullptr, stream, true);  // steps over it with KI_STATUS_WARNING
    if (!KI_FAILED(status)) status |= skip_bytes(stream, 4);     // its checksum word
    stream->read_status |= status;
    return status;
  }
  void *made = nullptr;
  void *destination = object;
  // A type of declared size 0 with the default allocator has no block to
  // fill: its decoder builds the object and stores it in *object.
  const bool decoder_builds = record->declared_size == 0 &&
                              (!record->allocator || record->allocator == kv_lo_default_allocate);
  if (!kv_lo_by_reference(word) && !record->ignore && !decoder_builds) {
    made = record->allocator ? record->allocator(record->declared_size) : nullptr;
    if (!made) {
      kv_lo_report(KI_STATUS_FAIL, KV_LO_MSG_READ_FAILED, record->id);
      stream->read_status |= KI_STATUS_FAIL;
      return KI_STATUS_FAIL;
    }
    if (kv_lo_holds_decoded(word)) std::memset(made, 0, record->declared_size);  // released whole on failure
    *object = made;
    destination = made;
  }
  forget_top_made(stream);
  const size_t nested_from = stores_so_far(stream);
  {
    const ObjectWarnings warnings(stream);
    status = finish_top_level(record, read_nested(nullptr, word, destination, stream, true), stream);
  }
  if (kv_lo_by_reference(word)) give_back_top_made(record, status, object, stream);
  else if (KI_FAILED(status)) fail_nested(stream, nested_from);  // what it made goes back below
  if (KI_FAILED(status) && made) {
    kv_lo_release_decoded(word, made, stream);
    if (record->deallocator) record->deallocator(made);
    *object = nullptr;
  } else if (KI_FAILED(status) && decoder_builds && !kv_lo_by_reference(word) && *object) {
    if (record->deallocator) record->deallocator(*object);  // what a failing decoder built
    *object = nullptr;
  }
  forget_top_made(stream);  // what its arrays made is the caller's now, or went back
  return status;
}

KtStatus KiDataObjectGetNextType(KtNat32 *type_word, _KtStream *stream) noexcept {
  if (!type_word || !stream || stream->write || stream->preamble_pending) return KI_STATUS_FAIL;
  KtNat32 word = 0;
  const KtStatus status = kv_lo_read_type(&word, true, stream);
  if (status) return status;
  *type_word = word & ~KI_DATA_OBJECT_COMPRESSED;
  return 0;
}

KtStatus KvDataObjectAtStreamEnd(_KtStream *stream, void (*hook)(void *), void *argument) noexcept {
  if (!stream || !hook) return KI_STATUS_BAD_ARGUMENT;
  return kv_end_hook_add(&kv_lo_stream_root(stream)->close_hooks, hook, argument);
}

KtNat32 KiDataObjectGetVersion(_KtStream *stream, KtNat32 id) noexcept {
  KtNat32 size = 0, version = 0;
  if (!stream || kv_lo_stream_object_details(stream, id, &size, &version) != 0) return 0;
  return version;
}

KtStatus KiDataObjectReadBytes(void *bytes, KtNat32 count, _KtStream *stream) noexcept {
  if (!stream || stream->write) return KI_STATUS_FAIL;
  return ki_stream_read_bytes(bytes, count, stream);
}

KtStatus KiDataObjectDecompress(const void *source, KtNat32 length, void *destination, KtNat32 size) noexcept {
  if (!source || !destination) return KI_STATUS_FAIL;
  uLongf produced = size;
  return uncompress(static_cast<Bytef *>(destination), &produced, static_cast<const Bytef *>(source), length) == Z_OK
             ? 0
             : KI_STATUS_FAIL;
}

}  // extern "C"
