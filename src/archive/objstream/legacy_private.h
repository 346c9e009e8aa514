/*
** Private interface of the legacy object stream and its data objects: the
** stream record, the type record and the registry, the number forms, the
** checksum, the permutation, and the share of the object-stream module's
** (112) state that these topics read.
**
** That state (byte call-backs, seed hook, handle table, sharing switch,
** shader-write options, first stream, deferred-node free list) lives in a
** KvLoModuleState record that module 112's context holds, reached through
** kv_lo_state(). The module's initialise fills it with
** kv_lo_state_initialise and its terminate calls kv_lo_state_terminate.
** While the module is not running the defaults apply: no byte call-backs
** (call-back streams answer KI_STATUS_FAIL), no seed hook, sharing on, no
** first stream (every stream keeps its own pointer table), and deferred
** nodes from the engine heap.
*/
#ifndef KV_LO_LEGACY_PRIVATE_H
#define KV_LO_LEGACY_PRIVATE_H

#include <cstdint>
#include <cstdio>

#include "archive/crypto/crypto_private.h"
#include "ki/containers.h"
#include "ki/data_object.h"
#include "ki/emission_set.h"
#include "ki/handles.h"
#include "ki/free_list.h"
#include "ki/ids.h"
#include "ki/status.h"
#include "ki/stream.h"

// Diagnostics of module 112, one 32-bit argument: the type id (0 for the
// stream's preamble).
constexpr KtInt32 KV_LO_MSG_READ_FAILED = KI_MSG_OBJECT_READ_FAILED;
constexpr KtInt32 KV_LO_MSG_WRITE_FAILED = KI_MSG_OBJECT_WRITE_FAILED;

constexpr KtNat32 KV_LO_POINTER_BUCKETS = 1999;
constexpr KtNat32 KV_LO_REGISTRY_BUCKETS = 100;
constexpr KtNat32 KV_LO_STORED_TYPE_BUCKETS = 37;
constexpr KtNat32 KV_LO_CHECKSUM_RESTART = 13;
constexpr KtNat32 KV_LO_UNASSIGNED = 999;           // a permutation entry not yet drawn
constexpr KtNat32 KV_LO_ENGINE_VERSION = 0x8030300u; // 8.3.0: when the manager's write version is unknown
constexpr size_t KV_LO_SLACK = 1024;                // a memory buffer keeps this much spare
constexpr size_t KV_LO_FILE_BLOCK = 64 * 1024;      // a reading regular file is read this much at a time
// The geometry properties stored with primitives unless the module's
// property controls name others.
inline constexpr KtNat32 KV_LO_GEOMETRY_PROPERTIES[] = {0x10A, 0x102, 0x401, 0x406, 0x106, 0x40A};
constexpr KtNat32 KV_LO_GEOMETRY_PROPERTY_COUNT = sizeof KV_LO_GEOMETRY_PROPERTIES / sizeof KV_LO_GEOMETRY_PROPERTIES[0];

// ---- module 112's state (kept by the module's context) ----

struct KvLoModuleState {
  KtStreamWriteBytesFunc write_bytes;  // KI_CALL_BACK_OBJECT_WRITE_BYTES
  KtStreamReadBytesFunc read_bytes;    // KI_CALL_BACK_OBJECT_READ_BYTES
  KtStreamSeedHook seed_hook;          // KI_CALL_BACK_OBJECT_SEED_HOOK
  KtHashTable handles;                 // object-interface handle -> stream
  KtBoolean no_sharing;                // KI_CONTROL_OBJECT_NO_SHARING
  KtFreeList deferred_nodes;           // KI_FREE_LIST_OBJECT_DEFERRED
  KtBitfield shader_options;           // KI_CONTROL_OBJECT_SHADER_WRITE_OPTIONS
  _KtStream *first_stream;
};
// Fills a record: no call-backs, the handle table (11 buckets) and the
// deferred-node free list made; KI_STATUS_NO_MEMORY when either cannot be made.
KtStatus kv_lo_state_initialise(KvLoModuleState *state) noexcept;
// Frees the handle table and the free list.
KtStatus kv_lo_state_terminate(KvLoModuleState *state) noexcept;
// The calling thread's record, or null while the module is not running
// (object_stream_module.cpp).
KvLoModuleState *kv_lo_state() noexcept;
// The emission-set services of the set's owner (module 76), or the built-in
// ones while it offers none: create makes nothing, enquire answers
// KI_STATUS_OBJECT_NOT_STORED, destroy succeeds. The I/O manager keeps a
// copy of its own.
struct KvLoEmissionServices {
  KtEmissionSetCreateFunc create;
  KtEmissionSetEnquireFunc enquire;
  KtEmissionSetDestroyFunc destroy;
};
KvLoEmissionServices kv_lo_default_emission_services() noexcept;

// The placeholder switch of the object stream and the I/O manager: on only
// while the shader database offers the "unknown" prototype that stands in
// for missing ones. The set rule answers KI_STATUS_OBJECT_NOT_STORED when
// the flag kept another value than the cell's.
bool kv_lo_unknown_prototype_exists() noexcept;
KtStatus kv_lo_unknown_shader_set(KtBoolean *flag, const KtData *cell) noexcept;

// Enter (or, with a null stream, forget) the stream of a handle.
KtStatus kv_lo_stream_handle_set(void *handle, _KtStream *stream) noexcept;

// ---- the stream record (object_stream.cpp) ----

// Address ids of generic pointers written through a stream: address -> id.
// Kept by the outermost stream; internal streams reach it through parent.
struct KvLoAddressIds {
  KtHashTable table;
  KtNat32 last;
};

struct KvLoDeferred;
class KvLoReadRefs;

// A stored type table entry.
struct KvLoStoredType {
  KtNat32 size;
  KtNat32 version;
};

// A direct-mapped index by type id in front of a hash table whose entries
// never move once made: the first entry of each slot stays, the others are
// found in the table. Filled by whoever fills the table, at the same time.
template <class T>
struct KvLoIdIndex {
  static constexpr KtNat32 kSlots = 256;
  struct Slot {
    KtNat32 id;
    T *entry;
  } slots[kSlots];
  // Multiplicative: the built-in ids 1, 2, ... and each module's 0xMM0001, ...
  // land apart (folding the module into the low byte put them on each other).
  static_assert(kSlots == 256, "the slot is the product's top byte");
  static KtNat32 slot_of(KtNat32 id) noexcept { return KtNat32(id * 0x9E3779B1u) >> 24; }
  T *find(KtNat32 id) const noexcept {
    const Slot &s = slots[slot_of(id)];
    return s.entry && s.id == id ? s.entry : nullptr;
  }
  void note(KtNat32 id, T *entry) noexcept {
    Slot &s = slots[slot_of(id)];
    if (!s.entry) s = Slot{id, entry};
  }
};

// Invariants: a memory stream's cursor lies in [buffer, buffer + capacity];
// a reading memory stream never reads past buffer + capacity; position
// counts every byte moved since creation; a file's block holds
// at <= end <= KV_LO_FILE_BLOCK, and the reader's place in the file is
// block.file_at - (block.end - block.at).
struct _KtStream {
  KtNat32 memory;                 // 1: the bytes live in buffer
  FILE *file;
  unsigned char *buffer;
  unsigned char *cursor;
  uint64_t position;
  size_t capacity;
  KtNat32 write;                  // 0 reading, 1 writing
  KtNat32 network_order;          // 1: numbers big-endian
  struct {
    KtNat32 accumulator;
    KtNat32 restart;              // 13
    uint64_t count;               // bytes since the restart
    KtNat32 enabled;              // always 1
  } checksum;
  uint64_t object_start;          // where the current top-level write began
  KtNat32 float_width;            // stored size of type 4; 8: floats stored as doubles
  KtHashTable pointer_table;      // null: the per-type tables serve (first stream)
  KtNat32 reference_counter;      // the last reference number handed out (starts at 1)
  KtNat32 pending_reference;      // for decoders that enter their own objects
  KvCrIsaac generator;
  KtNat16 permutation[256];       // stored byte of each plain byte
  KtNat16 inverse[256];           // plain byte of each stored byte
  KtNat32 version;                // preamble words
  KtNat32 second_word;
  KtNat32 scramble;
  KtNat32 inside_compression;
  KtNat32 internal;
  void *user_handle;
  KtNat32 preamble_pending;
  KtNat32 end_marker_met;
  KtStatus read_status;           // OR of every read; KI_STATUS_WARNING stops checksum checks
  KtHashTable stored_types;       // id -> KvLoStoredType, reading streams
  struct {
    KtNat32 peeked;
    KtNat32 accumulator;
    uint64_t count;
    KtNat32 type_word;
  } peek;
  KvLoDeferred *deferred;         // last node of the circular deferred list
  KtNat32 nesting;
  KtNat32 engine_version;
  // Beyond the documented record:
  _KtStream *parent;              // internal streams: the stream they work for
  KvLoAddressIds address_ids;     // outermost streams only
  KvLoReadRefs *read_refs;        // reading, outermost: number -> type entered, object
  KvLoIdIndex<KvLoStoredType> stored_index;  // in front of stored_types
  struct {                        // reading, outermost: what the running top-level read
    void *object;                 // made by reference, so a checksum that then fails
    KtNat32 number;               // gives it back instead of losing it
    KtNat32 entered;
    size_t nested_from;           // read_refs' stores before its body (see there)
    bool met_again;               // object is one read before, handed out again
    bool announced;               // its body is still to come (queued)
  } top_made;
  struct KvEndHook *close_hooks;  // outermost streams: run once when it is destroyed
  struct {                        // reading a regular file: the block read ahead of the reader
    unsigned char *bytes;         // KV_LO_FILE_BLOCK bytes; null: the file is read as asked
    size_t at, end;               // the unread bytes are bytes[at, end)
    uint64_t file_at;             // the file's own position (past the block)
    uint64_t file_size;           // its length when the stream was opened
  } block;
};


// Create a stream for the mode (direction only; the medium is set by the caller).
_KtStream *kv_lo_stream_create(KtNat32 mode, bool internal) noexcept;
void kv_lo_stream_destroy(_KtStream *stream) noexcept;
// Write or read the preamble.
KtStatus kv_lo_stream_preamble(_KtStream *stream) noexcept;
// Bytes through the permutation; reads also feed the checksum.
KtStatus ki_stream_write_bytes(const void *bytes, size_t count, _KtStream *stream) noexcept;
KtStatus ki_stream_read_bytes(void *buffer, size_t count, _KtStream *stream) noexcept;
// Bytes already permuted, onto the stream's medium (an internal stream's handover).
KtStatus kv_lo_stream_write_stored(const void *bytes, size_t count, _KtStream *stream) noexcept;
void calc_crc(const unsigned char *bytes, size_t count, _KtStream *stream) noexcept;
void kv_lo_checksum_restart(_KtStream *stream) noexcept;
// The checksum of the stored bytes buffer[from, cursor) from a restart.
KtNat32 kv_lo_checksum_of_buffer(const _KtStream *stream, uint64_t from) noexcept;
// Permute count bytes in place (the scramble flag is the caller's concern).
void lo_encrypt(unsigned char *bytes, size_t count, const _KtStream *stream) noexcept;
void kv_lo_crypto_seed(_KtStream *stream) noexcept;
void kv_lo_crypto_init(KvCrIsaac *generator, KtNat16 *permutation, KtNat16 *inverse) noexcept;
void kv_lo_clone_crypto_tables(_KtStream *to, const _KtStream *from) noexcept;
// Size and version of a type in the stream (registry when writing, stored
// table when reading); KI_STATUS_FAIL when absent.
KtStatus kv_lo_stream_object_details(const _KtStream *stream, KtNat32 type_word, KtNat32 *size,
                                     KtNat32 *version) noexcept;
// Bytes left to read, when the medium can tell (memory, regular files).
bool kv_lo_stream_remaining(const _KtStream *stream, uint64_t *remaining) noexcept;
// True when count bytes may still follow (always for an unknown remainder).
bool kv_lo_stream_can_hold(const _KtStream *stream, uint64_t count) noexcept;
// The most a reader makes from a count read in a stream whose length is
// unknown: a damaged count there has nothing else to bound it.
constexpr uint64_t KV_LO_UNKNOWN_LENGTH_MOST = uint64_t(1) << 28;
// Whether a reader may make `made` bytes for what takes at least `stored`
// bytes of the stream: those bytes may still follow, or, where the length
// is unknown, `made` is within KV_LO_UNKNOWN_LENGTH_MOST.
bool kv_lo_stream_can_make(const _KtStream *stream, uint64_t stored, uint64_t made) noexcept;
// Overwrite 4 bytes of a memory stream at offset with a number (permuted).
KtStatus kv_lo_stream_patch_nat32(_KtStream *stream, uint64_t offset, KtNat32 value) noexcept;
// The stream that internal streams ultimately work for.
_KtStream *kv_lo_stream_root(_KtStream *stream) noexcept;
// The address id of a generic pointer (0 for null), made on first sight.
KtStatus kv_lo_address_id(_KtStream *stream, const void *address, KtNat32 *id) noexcept;

// The checksum's step: byte k from the restart adds itself shifted by
// k % 24 (the shift stepped instead of divided). From a shift that is a
// multiple of 4 on, four bytes share one shift, b0 + 2 b1 + 4 b2 + 8 b3
// shifted (24 is a multiple of 4, so a group never wraps): the same sum
// modulo 2^32 in a quarter of the steps.
inline void kv_lo_checksum_add(KtNat32 *accumulator, uint64_t *total, const unsigned char *bytes,
                               size_t count) noexcept {
  KtNat32 acc = *accumulator;
  KtNat32 shift = KtNat32(*total % 24);
  size_t i = 0;
  for (; i < count && shift % 4 != 0; ++i) {
    acc += KtNat32(bytes[i]) << shift;
    if (++shift == 24) shift = 0;
  }
  const auto group = [bytes](size_t at) {
    return KtNat32(bytes[at]) + (KtNat32(bytes[at + 1]) << 1) + (KtNat32(bytes[at + 2]) << 2) +
           (KtNat32(bytes[at + 3]) << 3);
  };
  for (; count - i >= 4 && shift != 0; i += 4) {
    acc += group(i) << shift;
    if ((shift += 4) == 24) shift = 0;
  }
  for (; count - i >= 24; i += 24)  // whole rounds of the 24 shifts, unrolled
    for (KtNat32 j = 0; j < 24; j += 4) acc += group(i + j) << j;
  for (; count - i >= 4; i += 4, shift += 4) acc += group(i) << shift;  // fewer than 24 left: no wrap
  for (; i < count; ++i) acc += KtNat32(bytes[i]) << shift++;
  *accumulator = acc;
  *total += count;
}

// A stored number through the permutation, in the stream's byte order.
template <class Word>
inline Word kv_lo_word_of(const unsigned char *stored, const _KtStream *stream) noexcept {
  constexpr size_t kCount = sizeof(Word);
  Word word = 0;
  for (size_t i = 0; i < kCount; ++i) {
    const Word plain = stream->scramble ? static_cast<unsigned char>(stream->inverse[stored[i]]) : stored[i];
    word |= plain << (8 * (stream->network_order ? kCount - 1 - i : i));
  }
  return word;
}

// Reading straight from the bytes a stream holds in memory (a memory
// stream's rest, a regular file's block): how many stored bytes follow its
// place there (0 for any other medium), and its place moved past count of
// them (never past what is held) as a read moves it, the checksum left to
// the caller.
size_t kv_lo_held_in_place(const _KtStream *stream, const unsigned char **stored) noexcept;
void kv_lo_pass_in_place(size_t count, _KtStream *stream) noexcept;

// Number forms of the stream.
KtStatus kv_lo_write_nat32(_KtStream *stream, KtNat32 value) noexcept;
KtStatus kv_lo_read_nat32(_KtStream *stream, KtNat32 *value) noexcept;
KtStatus kv_lo_write_double(_KtStream *stream, KtDouble value) noexcept;
KtStatus kv_lo_read_double(_KtStream *stream, KtDouble *value) noexcept;
// A float honours the stream's float width; a single never does.
KtStatus kv_lo_read_float(_KtStream *stream, KtFloat *value) noexcept;

// ---- the registry and objects (data_object.cpp) ----

// Objects queued for deferred writing or reading.
struct KvLoDeferred {
  KtDataObject *owner;
  KtNat32 type_word;
  void *object;
  KvLoDeferred *next;
  KtFreeList list;  // where the node came from; null: the engine heap
};
// Return every node of a stream's list (stream destroy).
void kv_lo_clean_deferred_objects(_KtStream *stream) noexcept;
// Take the object's nodes off the list: its body is not read (it goes back).
void kv_lo_unqueue_deferred(_KtStream *stream, const void *object) noexcept;
// Move what an internal stream still has queued to its parent's list.
void kv_lo_deferred_hand_over(_KtStream *internal, _KtStream *parent) noexcept;

struct KvLoComponent {
  KtNat32 type_word;
  KtNat32 count;
  KtNat32 offset;
  KtNat32 min_version;
};

// Invariant: a component lies inside the declared size whenever that is
// not 0, so the component reader never writes past an allocated object.
struct _KtDataObject {
  KtNat32 declared_size;
  KtNat32 size;                   // 0: variable (length-prefixed)
  KtNat32 id;
  KtNat32 version;
  KtNat32 component_count;
  KtNat32 *component_types;
  KtNat32 *component_counts;
  KtNat32 *component_offsets;
  KtNat32 *component_min_versions;
  KtDataObject **component_records;
  KtDataObjectEncoder encoder;
  KtDataObjectDecoder decoder;
  KtDataObjectAllocator allocator;
  KtDataObjectDeallocator deallocator;
  KtHashTable pointer_table;      // serves the first stream
  void *user_data;
  KtNat32 flags;
  KtBoolean ignore;
  KtDataObjectHook after_read;
  KtDataObjectHook before_write;
  KtDataObjectRefGenerator ref_generator;
  KtDataObjectInterfaceEncoder interface_encoder;
  KtDataObjectInterfaceDecoder interface_decoder;
  KtNat32 back_reference;
  KtNat32 forced;
  KtNat32 active_depth;
  KtNat32 threshold;
  KtNat32 pending;
  // Beyond the documented record: a by-reference read hands the decoder the
  // destination, as with flag 4 (strings are made by their reader).
  KtBoolean decoder_makes_reference;
  KtNat32 table_generation;       // bumped when pointer_table is emptied (reading streams)
};

struct _KtObjectManager {
  KtNat32 count;
  KtHashTable table;              // id -> type record
  // Beyond the documented record: records stay until the registry ends.
  KvLoIdIndex<KtDataObject> index;
};

// The registry's record of a type word (array words name the array type).
KtDataObject *kv_lo_type_of(KtNat32 type_word) noexcept;
// Every registered type in the registry's order (preamble).
int kv_lo_registry_first(KtDataObject **record) noexcept;
int kv_lo_registry_next(KtDataObject **record) noexcept;
// Empty every type's pointer table (the first stream ends).
void kv_lo_reset_type_pointer_tables() noexcept;
// Enter number -> object in the table a reading stream uses for a type.
KtStatus kv_lo_enter_reference(KtDataObject *record, _KtStream *stream, KtNat32 number, void *object) noexcept;
// A reading stream's numbers go with its outermost stream.
void kv_lo_drop_read_refs(_KtStream *stream) noexcept;
// Peek (or consume) a type word, keeping the checksum of a top-level restart.
KtStatus kv_lo_read_type(KtNat32 *type_word, bool peek, _KtStream *stream) noexcept;
// One object body, the shared tail of every nested and top-level object.
KtStatus kv_lo_data_object_write_raw(KtDataObject *owner, KtDataObject *record, KtNat32 type_word,
                                     void *object, _KtStream *stream, bool top_level) noexcept;
KtStatus kv_lo_data_object_read_raw(KtDataObject *owner, KtDataObject *record, KtNat32 type_word,
                                    bool top_level, KtNat32 stored_size, KtNat32 stored_version,
                                    void *destination, _KtStream *stream) noexcept;
// What the `count` stored back reference words at `stored` (the stream's
// byte order and permutation) name for an element type, into out, where
// the element reads would hand those out and do nothing else (no
// reference generator); false as soon as one names anything else (null,
// unshared, new, deferred, failed, skipped, another type's).
bool kv_lo_back_references(KtDataObject *element, const unsigned char *stored, KtNat32 count, void **out,
                           _KtStream *stream) noexcept;
// Skip the objects of a reading stream up to and including its end marker.
KtStatus kv_lo_skip_to_eof(_KtStream *stream) noexcept;
// Report a read or write failure of a type.
void kv_lo_report(KtStatus status, KtInt32 number, KtNat32 type_id) noexcept;

// ---- basic codecs (data_object_codecs.cpp) ----

KtStatus kv_lo_default_write_int32(KtNat32, KtNat32, void *object, _KtStream *stream) noexcept;
KtStatus kv_lo_default_write_nat32(KtNat32, KtNat32, void *object, _KtStream *stream) noexcept;
KtStatus kv_lo_default_write_float(KtNat32, KtNat32, void *object, _KtStream *stream) noexcept;
KtStatus kv_lo_default_write_single(KtNat32, KtNat32, void *object, _KtStream *stream) noexcept;
KtStatus kv_lo_default_write_double(KtNat32, KtNat32, void *object, _KtStream *stream) noexcept;
KtStatus kv_lo_default_write_string(KtNat32, KtNat32 type_word, void *object, _KtStream *stream) noexcept;
KtStatus kv_lo_default_write_wide_string(KtNat32, KtNat32 type_word, void *object, _KtStream *stream) noexcept;
KtStatus kv_lo_default_read_int32(KtNat32, KtNat32, void *destination, KtNat32, _KtStream *stream) noexcept;
KtStatus kv_lo_default_read_nat32(KtNat32, KtNat32, void *destination, KtNat32, _KtStream *stream) noexcept;
KtStatus kv_lo_default_read_float(KtNat32, KtNat32, void *destination, KtNat32, _KtStream *stream) noexcept;
KtStatus kv_lo_default_read_single(KtNat32, KtNat32, void *destination, KtNat32, _KtStream *stream) noexcept;
KtStatus kv_lo_default_read_double(KtNat32, KtNat32, void *destination, KtNat32, _KtStream *stream) noexcept;
KtStatus kv_lo_default_read_string(KtNat32, KtNat32 type_word, void *destination, KtNat32,
                                   _KtStream *stream) noexcept;
KtStatus kv_lo_default_read_wide_string(KtNat32, KtNat32 type_word, void *destination, KtNat32,
                                        _KtStream *stream) noexcept;
// Whether an object of the type word owns text its reader decoded
// (strings, wide strings, typed values, arrays; never by reference), and
// its release after a failed read: the text goes, the storage is cleared.
// Given the reading stream, an array also gives back the elements by
// reference its read made, once their numbers are failed.
bool kv_lo_holds_decoded(KtNat32 type_word) noexcept;
void kv_lo_release_decoded(KtNat32 type_word, void *object, _KtStream *s = nullptr) noexcept;
KtStatus kv_lo_array_write(KtNat32 owner, KtNat32 type_word, void *object, _KtStream *stream) noexcept;
KtStatus kv_lo_array_read(KtNat32 owner, KtNat32 type_word, void *destination, KtNat32 version,
                          _KtStream *stream) noexcept;
KtStatus kv_lo_atom_read(KtNat32 owner, KtNat32 id, KtDataObjectDecoder fallback, void *destination,
                         _KtStream *stream) noexcept;
KtStatus kv_lo_write_data(KtNat32 owner, KtNat32 type_word, void *object, _KtStream *stream) noexcept;
KtStatus kv_lo_read_data(KtNat32 owner, KtNat32 type_word, void *destination, KtNat32 version,
                         _KtStream *stream) noexcept;
// Allocators of the engine objects some built-in types hold (late-bound
// services of their own subsystems; null while those are not linked in).
void *kv_lo_allocate_transform(KtNat32 size) noexcept;
void *kv_lo_allocate_view(KtNat32 size) noexcept;
void *kv_lo_allocate_material(KtNat32 size) noexcept;
void *kv_lo_allocate_image(KtNat32 size) noexcept;
void *kv_lo_allocate_time_date(KtNat32 size) noexcept;
void *kv_lo_allocate_sky_type(KtNat32 size) noexcept;

// ---- codecs of engine objects: the encoders and decoders of the types
// above, set on their registered records at start-up ----
KtStatus kv_lo_register_core_codecs() noexcept;    // legacy_core_codecs.cpp
KtStatus kv_lo_register_shader_codecs() noexcept;  // legacy_shader_codec.cpp
KtStatus kv_lo_register_material_codec() noexcept; // legacy_material_codec.cpp, from the shader codecs
// Drops the extra use a by-reference shader read gave, when flag matches the
// shader type's back-reference flag and other uses remain; never destroys.
void kv_lo_release_read_use(KtShader shader, KtNat32 flag) noexcept;
// The hold a back reference gave the image it read (a shared image's
// holder count), let go by a reader that does not keep it: a shader
// argument takes its own when it is set.
void kv_lo_release_image_read_use(void *image) noexcept;

#endif
