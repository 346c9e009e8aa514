/*
** The legacy object stream: a byte container on a file, a memory buffer or
** the object-stream module's byte call-backs, with its preamble (magic
** "KiOb", version 3, 256 seed words, the writer's type table), the byte
** permutation derived from the seed words through ISAAC, the number forms,
** the running checksum, internal memory streams for nested work and the
** process-wide default streams.
**
** Workload: one preamble per stream, then many small reads and writes of 4
** and 8 bytes; scrambling costs one table lookup per byte and memory buffers
** grow by the request plus 51200 bytes. A reading regular file is read
** ahead in blocks of 64 KiB and decoded from the block as from memory; its
** length is the one it had when opened. Limits: a memory buffer holds at
** most 4 GiB - 1 bytes (its lengths travel as 32-bit words); every read of
** a memory stream stops at the end of its data with KI_STATUS_FAIL rather than
** reading past it.
*/
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <sys/stat.h>

#include "archive/objstream/legacy_private.h"
#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/file.h"
#include "ki/iomgr_ids.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "system/kit/cells.h"
#include "system/kit/endian.h"
#include "system/kit/end_hooks.h"
#include "system/kit/hash_forget.h"
#include "system/memory/allocation_failure.h"
#include "system/system_private.h"

namespace {

_KtStream *default_write = nullptr;  // process-wide: whoever set them last
_KtStream *default_read = nullptr;

constexpr size_t kStackBytes = 4096;
constexpr KtNat32 kAddressBuckets = 101;

// Bytes already in stored form onto the medium. A memory buffer grows by
// count + 51200 whenever fewer than 1024 spare bytes would remain.
KtStatus medium_write(const unsigned char *bytes, size_t count, _KtStream *s) noexcept {
  if (s->memory) {
    if (!s->buffer) {
      s->buffer = static_cast<unsigned char *>(KiAllocate(KI_STREAM_BUFFER_SIZE));
      if (!s->buffer) return KI_STATUS_FAIL;
      s->cursor = s->buffer;
      s->capacity = KI_STREAM_BUFFER_SIZE;
      s->position = 0;
    }
    const size_t offset = size_t(s->cursor - s->buffer);
    assert(offset <= s->capacity);
    if (offset + count + KV_LO_SLACK >= s->capacity) {
      const uint64_t grown = uint64_t(s->capacity) + count + KI_STREAM_BUFFER_SIZE;
      if (grown > UINT32_MAX) return KI_STATUS_FAIL;
      auto *block = static_cast<unsigned char *>(KiReallocate(s->buffer, size_t(grown)));
      if (!block) return KI_STATUS_FAIL;
      s->buffer = block;
      s->cursor = block + offset;
      s->capacity = size_t(grown);
    }
    if (count) std::memcpy(s->cursor, bytes, count);
    s->cursor += count;
    s->position += count;
    return 0;
  }
  if (s->file) {
    if (count && std::fwrite(bytes, 1, count, s->file) != count) return KI_STATUS_FAIL;
    s->position += count;
    return 0;
  }
  KvLoModuleState *state = kv_lo_state();
  if (!state || !state->write_bytes || count > UINT32_MAX) return KI_STATUS_FAIL;
  const KtStatus status = state->write_bytes(bytes, KtNat32(count), s->user_handle);
  if (status == 0) s->position += count;
  return status;
}

// The read ahead of a regular file: a read takes what the block holds and
// refills it; a read the file cannot fill fails having taken the rest, as
// a plain read of the file would. Reads of a block or more bypass it.
bool block_read(unsigned char *out, size_t count, _KtStream *s) noexcept {
  auto &b = s->block;
  const size_t have = b.end - b.at;
  if (count <= have) {
    std::memcpy(out, b.bytes + b.at, count);
    b.at += count;
    return true;
  }
  if (have) std::memcpy(out, b.bytes + b.at, have);
  out += have;
  count -= have;
  b.at = b.end = 0;
  if (count >= KV_LO_FILE_BLOCK) {
    const size_t got = std::fread(out, 1, count, s->file);
    b.file_at += got;
    return got == count;
  }
  b.end = std::fread(b.bytes, 1, KV_LO_FILE_BLOCK, s->file);
  b.file_at += b.end;
  if (b.end < count) {
    b.at = b.end;
    return false;
  }
  std::memcpy(out, b.bytes, count);
  b.at = count;
  return true;
}

// A reading regular file gets its block; any other medium is read as asked
// (a pipe must not wait for bytes the reader has not asked for yet).
void block_attach(_KtStream *s) noexcept {
  struct stat info;
  const off_t at = ftello(s->file);
  if (s->write || at < 0 || fstat(fileno(s->file), &info) != 0 || !S_ISREG(info.st_mode)) return;
  const KvOptionalAllocations optional;  // without it the file is read as asked
  if (!(s->block.bytes = static_cast<unsigned char *>(KiAllocate(KV_LO_FILE_BLOCK)))) return;
  s->block.file_at = uint64_t(at);
  s->block.file_size = uint64_t(info.st_size);
}

// The file back at the reader's place, the block gone (a stream that gives
// its file back to the caller).
void block_detach(_KtStream *s) noexcept {
  if (!s->block.bytes) return;
  const uint64_t unread = s->block.end - s->block.at;
  if (unread) ki_fseek(s->file, -int64_t(unread), SEEK_CUR);
  KiDeallocate(s->block.bytes);
  s->block = {};
}

KtStatus medium_read(unsigned char *buffer, size_t count, _KtStream *s) noexcept {
  if (count == 0) return 0;
  if (s->memory) {
    if (!s->buffer) return KI_STATUS_FAIL;
    const size_t offset = size_t(s->cursor - s->buffer);
    if (count > s->capacity - offset) return KI_STATUS_FAIL;  // past the end of the data
    std::memcpy(buffer, s->cursor, count);
    s->cursor += count;
  } else if (s->file) {
    if (s->block.bytes ? !block_read(buffer, count, s) : std::fread(buffer, 1, count, s->file) != count)
      return KI_STATUS_FAIL;
  } else {
    KvLoModuleState *state = kv_lo_state();
    if (!state || !state->read_bytes || count > UINT32_MAX) return KI_STATUS_FAIL;
    const KtStatus status = state->read_bytes(buffer, KtNat32(count), s->user_handle);
    if (status) return status;
  }
  s->position += count;
  return 0;
}

void identity(_KtStream *s) noexcept {
  for (KtNat32 i = 0; i < 256; ++i) s->permutation[i] = s->inverse[i] = KtNat16(i);
}

KtNat32 engine_version() noexcept {
  // Quiet when the object I/O manager is absent: a missing control is no fault here.
  if (KiModuleIsInitialised(KI_MODULE_IOMGR, 0) != 0) return KV_LO_ENGINE_VERSION;
  KtData cell = kv_cell(KI_TYPE_NAT32);
  if (KiControlGet(KI_CONTROL_IOMGR_WRITE_VERSION, &cell) != 0) return KV_LO_ENGINE_VERSION;
  return cell.value.n32;
}

void free_stored_types(_KtStream *s) noexcept {
  if (!s->stored_types) return;
  uintptr_t key;
  void *record;
  for (int more = KiHashTableGetFirst(s->stored_types, &key, &record); more;
       more = KiHashTableGetNext(s->stored_types, &key, &record))
    KiDeallocate(record);
  KiHashTableDestroy(s->stored_types);
  s->stored_types = nullptr;
  s->stored_index = {};
}

KtStatus store_type(_KtStream *s, KtNat32 id, KtNat32 size, KtNat32 version) noexcept {
  if (!s->stored_types && !(s->stored_types = KiHashTableCreate(KV_LO_STORED_TYPE_BUCKETS)))
    return KI_STATUS_NO_MEMORY;
  // A damaged table may name an id twice: the later entry wins, the earlier is freed.
  auto *record = static_cast<KvLoStoredType *>(KiHashTableExtractRecord(s->stored_types, id));
  const bool made = !record;
  if (made && !(record = static_cast<KvLoStoredType *>(KiAllocate(sizeof(KvLoStoredType)))))
    return KI_STATUS_NO_MEMORY;
  record->size = size;
  record->version = version;
  const KtStatus status = KiHashTableStoreRecord(s->stored_types, id, record);
  if (status && made) KiDeallocate(record);  // the table refused it: nothing else holds it
  if (!status) s->stored_index.note(id, record);
  return status;
}

KtStatus write_seed_words(_KtStream *s) noexcept {
  unsigned char bytes[KI_STREAM_SEED_WORDS * 4];
  for (KtNat32 i = 0; i < KI_STREAM_SEED_WORDS; ++i) {
    if (s->network_order) kv_ss_put_be32(bytes + 4 * i, s->generator.results[i]);
    else kv_ss_put_le32(bytes + 4 * i, s->generator.results[i]);
  }
  return ki_stream_write_bytes(bytes, sizeof bytes, s);
}

KtStatus read_seed_words(_KtStream *s) noexcept {
  unsigned char bytes[KI_STREAM_SEED_WORDS * 4];
  const KtStatus status = ki_stream_read_bytes(bytes, sizeof bytes, s);
  if (status) return status;
  for (KtNat32 i = 0; i < KI_STREAM_SEED_WORDS; ++i)
    s->generator.results[i] = s->network_order ? kv_ss_get_be32(bytes + 4 * i) : kv_ss_get_le32(bytes + 4 * i);
  return 0;
}

void call_seed_hook(_KtStream *s) noexcept {
  KvLoModuleState *state = kv_lo_state();
  if (state && state->seed_hook) state->seed_hook(s->version, s->generator.results);
}

KtStatus write_preamble(_KtStream *s) noexcept {
  KtStatus status = ki_stream_write_bytes(KI_STREAM_MAGIC, 4, s);
  status |= kv_lo_write_nat32(s, s->version);
  status |= kv_lo_write_nat32(s, s->second_word);
  status |= kv_lo_write_nat32(s, s->scramble);
  kv_lo_crypto_seed(s);
  status |= write_seed_words(s);
  call_seed_hook(s);
  kv_lo_crypto_init(&s->generator, s->permutation, s->inverse);
  KtNat32 count = 0;
  KtDataObject *record;
  for (int more = kv_lo_registry_first(&record); more; more = kv_lo_registry_next(&record)) ++count;
  status |= kv_lo_write_nat32(s, count);
  for (int more = kv_lo_registry_first(&record); more; more = kv_lo_registry_next(&record)) {
    status |= kv_lo_write_nat32(s, record->id);
    status |= kv_lo_write_nat32(s, record->version);
    status |= kv_lo_write_nat32(s, record->size);
  }
  s->preamble_pending = 0;
  return status;
}

KtStatus read_preamble(_KtStream *s) noexcept {
  char magic[4];
  KtStatus status = ki_stream_read_bytes(magic, 4, s);
  if (status) return status;
  if (std::memcmp(magic, KI_STREAM_MAGIC, 4) != 0) return KI_STATUS_FAIL;
  KtNat32 scramble = 0;
  if ((status = kv_lo_read_nat32(s, &s->version)) || (status = kv_lo_read_nat32(s, &s->second_word)) ||
      (status = kv_lo_read_nat32(s, &scramble)))
    return status;
  s->scramble = scramble ? 1 : 0;  // the reader follows the writer
  if ((status = read_seed_words(s))) return status;
  call_seed_hook(s);
  kv_lo_crypto_init(&s->generator, s->permutation, s->inverse);
  KtNat32 count = 0;
  if ((status = kv_lo_read_nat32(s, &count))) return status;
  if (count > KI_STREAM_MAX_TYPES) return KI_STATUS_FAIL;
  s->float_width = 0;
  for (KtNat32 i = 0; i < count; ++i) {
    KtNat32 id = 0, version = 0, size = 0;
    if ((status = kv_lo_read_nat32(s, &id)) || (status = kv_lo_read_nat32(s, &version)) ||
        (status = kv_lo_read_nat32(s, &size)))
      return status;
    if (version > KI_STREAM_MAX_TYPES) return KI_STATUS_FAIL;
    if (id == KI_DATA_OBJECT_FLOAT) s->float_width = size;
    if (version != 0 && (status = store_type(s, id, size, version))) return status;
  }
  s->preamble_pending = 0;
  return 0;
}

// Shared tail of the three opening functions: the preamble, reported when it fails.
KtStatus open_preamble(_KtStream *s) noexcept {
  const KtStatus status = kv_lo_stream_preamble(s);
  if (KI_FAILED(status)) kv_lo_report(status, s->write ? KV_LO_MSG_WRITE_FAILED : KV_LO_MSG_READ_FAILED, 0);
  return status;
}

}  // namespace

// ---- module 112's state ----

KtStatus kv_lo_state_initialise(KvLoModuleState *state) noexcept {
  if (!state) return KI_STATUS_BAD_ARGUMENT;
  *state = KvLoModuleState{};
  state->handles = KiHashTableCreate(11);
  state->deferred_nodes = KiFreeListCreate(KI_FREE_LIST_OBJECT_DEFERRED, sizeof(KvLoDeferred));
  return state->handles && state->deferred_nodes ? 0 : KI_STATUS_NO_MEMORY;
}

KtStatus kv_lo_state_terminate(KvLoModuleState *state) noexcept {
  if (!state) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = 0;
  if (state->handles) status |= KiHashTableDestroy(state->handles);
  if (state->deferred_nodes) status |= KiFreeListDestroy(state->deferred_nodes);
  *state = KvLoModuleState{};
  return status;
}

KtStatus kv_lo_stream_handle_set(void *handle, _KtStream *stream) noexcept {
  KvLoModuleState *state = kv_lo_state();
  if (!state || !state->handles || !handle) return KI_STATUS_FAIL;
  const uintptr_t key = reinterpret_cast<uintptr_t>(handle);
  // Handles come and go: a closed one leaves no entry behind.
  if (!stream) return kv_ss_hash_forget(&state->handles, key);
  return KiHashTableStoreRecord(state->handles, key, stream);
}

// ---- records ----

_KtStream *kv_lo_stream_create(KtNat32 mode, bool internal) noexcept {
  void *block = KiAllocate(sizeof(_KtStream));
  if (!block) return nullptr;
  auto *s = new (block) _KtStream{};
  s->write = (mode & KI_STREAM_MODE_MASK) == KI_STREAM_WRITE ? 1 : 0;
  s->checksum.restart = KV_LO_CHECKSUM_RESTART;
  s->checksum.accumulator = KV_LO_CHECKSUM_RESTART;
  s->checksum.enabled = 1;
  s->reference_counter = 1;
  identity(s);
  s->version = KI_STREAM_VERSION;
  s->second_word = 1;
  s->scramble = 1;
  s->internal = internal ? 1 : 0;
  s->preamble_pending = 1;
  s->engine_version = engine_version();
  if (internal) return s;  // shares its parent's tables
  KvLoModuleState *state = kv_lo_state();
  if (state && !state->first_stream) {
    state->first_stream = s;  // served by the per-type pointer tables
  } else if (!(s->pointer_table = KiHashTableCreate(KV_LO_POINTER_BUCKETS))) {
    KiDeallocate(s);
    return nullptr;
  }
  return s;
}

void kv_lo_stream_destroy(_KtStream *s) noexcept {
  if (!s) return;
  if (!s->internal) {
    kv_end_hooks_run(&s->close_hooks);
    free_stored_types(s);
    if (s->pointer_table) KiHashTableDestroy(s->pointer_table);
    if (s->address_ids.table) KiHashTableDestroy(s->address_ids.table);
    kv_lo_drop_read_refs(s);
  }
  KvLoModuleState *state = kv_lo_state();
  if (state && state->first_stream == s) {
    kv_lo_reset_type_pointer_tables();
    state->first_stream = nullptr;
  }
  if (default_write == s) default_write = nullptr;
  if (default_read == s) default_read = nullptr;
  kv_lo_clean_deferred_objects(s);
  KiDeallocate(s->block.bytes);
  KiDeallocate(s);
}

KtStatus kv_lo_stream_preamble(_KtStream *s) noexcept {
  if (!s) return KI_STATUS_FAIL;
  if (s->internal) return 0;
  return s->write ? write_preamble(s) : read_preamble(s);
}

// ---- bytes ----

void lo_encrypt(unsigned char *bytes, size_t count, const _KtStream *s) noexcept {
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<unsigned char>(s->permutation[bytes[i]]);
}

KtStatus ki_stream_write_bytes(const void *bytes, size_t count, _KtStream *s) noexcept {
  if (!s || (!bytes && count)) return KI_STATUS_FAIL;
  const auto *in = static_cast<const unsigned char *>(bytes);
  if (!s->scramble || count == 0) return medium_write(in, count, s);
  unsigned char stack[kStackBytes];
  unsigned char *temp = count <= sizeof stack ? stack : static_cast<unsigned char *>(KiAllocate(count));
  if (!temp) return KI_STATUS_FAIL;
  std::memcpy(temp, in, count);
  lo_encrypt(temp, count, s);
  const KtStatus status = medium_write(temp, count, s);
  if (temp != stack) KiDeallocate(temp);
  return status;
}

// ---- checksum ----

namespace {

inline void add_to_checksum(const unsigned char *bytes, size_t count, _KtStream *s) noexcept {
  if (s->checksum.enabled) kv_lo_checksum_add(&s->checksum.accumulator, &s->checksum.count, bytes, count);
}

// The bytes as stored into the checksum, then back through the permutation.
inline void take_stored(unsigned char *out, size_t count, _KtStream *s) noexcept {
  add_to_checksum(out, count, s);
  if (s->scramble)
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<unsigned char>(s->inverse[out[i]]);
}

}  // namespace

void calc_crc(const unsigned char *bytes, size_t count, _KtStream *s) noexcept { add_to_checksum(bytes, count, s); }

KtStatus ki_stream_read_bytes(void *buffer, size_t count, _KtStream *s) noexcept {
  if (!s || (!buffer && count)) return KI_STATUS_FAIL;
  auto *out = static_cast<unsigned char *>(buffer);
  const KtStatus status = medium_read(out, count, s);
  if (status) return status;
  take_stored(out, count, s);
  return 0;
}

namespace {

// A number straight from a memory stream that holds it: the stored bytes
// into the checksum and through the permutation into a word, kept in
// registers (numbers are most of a stream's reads, and bytes stored one by
// one and loaded as a word stall); a file's block serves the same way.
// False, nothing read, when the stream has not the bytes in memory: the
// general path then reads (a number across the block's end) or fails.
template <class Word>
bool read_in_place(_KtStream *s, Word *value) noexcept {
  constexpr size_t kCount = sizeof(Word);
  const unsigned char *stored;
  if (!s) return false;
  if (s->memory) {
    if (!s->buffer || kCount > s->capacity - size_t(s->cursor - s->buffer)) return false;
    stored = s->cursor;
    s->cursor += kCount;
  } else if (s->block.end - s->block.at >= kCount) {  // a file's block (never for a null block: 0 - 0)
    stored = s->block.bytes + s->block.at;
    s->block.at += kCount;
  } else {
    return false;
  }
  add_to_checksum(stored, kCount, s);
  s->position += kCount;
  *value = kv_lo_word_of<Word>(stored, s);
  return true;
}

}  // namespace

size_t kv_lo_held_in_place(const _KtStream *s, const unsigned char **stored) noexcept {
  if (s->write) return 0;
  if (s->memory) {
    if (!s->buffer) return 0;
    *stored = s->cursor;
    return s->capacity - size_t(s->cursor - s->buffer);
  }
  if (!s->block.bytes) return 0;
  *stored = s->block.bytes + s->block.at;
  return s->block.end - s->block.at;
}

void kv_lo_pass_in_place(size_t count, _KtStream *s) noexcept {
  const unsigned char *stored = nullptr;
  [[maybe_unused]] const size_t held = kv_lo_held_in_place(s, &stored);
  assert(count <= held);
  if (s->memory) s->cursor += count;
  else s->block.at += count;
  s->position += count;
}

KtStatus kv_lo_stream_write_stored(const void *bytes, size_t count, _KtStream *s) noexcept {
  if (!s || !s->write || (!bytes && count)) return KI_STATUS_FAIL;
  return medium_write(static_cast<const unsigned char *>(bytes), count, s);
}

void kv_lo_checksum_restart(_KtStream *s) noexcept {
  s->checksum.accumulator = s->checksum.restart;
  s->checksum.count = 0;
}

KtNat32 kv_lo_checksum_of_buffer(const _KtStream *s, uint64_t from) noexcept {
  KtNat32 acc = s->checksum.restart;
  if (!s->memory || !s->buffer) return acc;
  const uint64_t end = uint64_t(s->cursor - s->buffer);
  for (uint64_t i = from, k = 0; i < end; ++i, ++k) acc += KtNat32(s->buffer[i]) << (k % 24);
  return acc;
}

// ---- permutation ----

void kv_lo_crypto_seed(_KtStream *s) noexcept {
  // The seed words only need to differ between streams: the operating
  // system's source gives that without touching the process's rand state.
  // Where it fails, the time-seeded standard generator stands in.
  if (kv_cr_os_random(s->generator.results, sizeof s->generator.results)) return;
  std::srand(unsigned(std::time(nullptr)));
  for (KtNat32 &word : s->generator.results) word = KtNat32(std::rand());
}

// The permutation is every byte value once, in the order ISAAC first draws
// it from the seed words, read from result 255 downwards.
void kv_lo_crypto_init(KvCrIsaac *g, KtNat16 *permutation, KtNat16 *inverse) noexcept {
  bool drawn[256] = {};
  for (int i = 0; i < 256; ++i) permutation[i] = KtNat16(KV_LO_UNASSIGNED);
  kv_cr_isaac_seed(g);
  for (KtNat32 i = 0; i < 256;) {
    KtNat32 byte;
    if (g->remaining == 0) {
      kv_cr_isaac_round(g);
      g->remaining = KV_CR_ISAAC_WORDS - 1;
      byte = g->results[KV_CR_ISAAC_WORDS - 1] & 0xFFu;
    } else {
      byte = g->results[--g->remaining] & 0xFFu;
    }
    if (drawn[byte]) continue;
    drawn[byte] = true;
    permutation[i] = KtNat16(byte);
    inverse[byte] = KtNat16(i);
    ++i;
  }
}

void kv_lo_clone_crypto_tables(_KtStream *to, const _KtStream *from) noexcept {
  std::memcpy(to->permutation, from->permutation, sizeof to->permutation);
  std::memcpy(to->inverse, from->inverse, sizeof to->inverse);
}

// ---- numbers ----

KtStatus kv_lo_write_nat32(_KtStream *s, KtNat32 value) noexcept {
  unsigned char bytes[4];
  if (s->network_order) kv_ss_put_be32(bytes, value);
  else kv_ss_put_le32(bytes, value);
  return ki_stream_write_bytes(bytes, 4, s);
}

KtStatus kv_lo_read_nat32(_KtStream *s, KtNat32 *value) noexcept {
  if (read_in_place(s, value)) return 0;
  unsigned char bytes[4];
  const KtStatus status = ki_stream_read_bytes(bytes, 4, s);
  if (status) return status;
  *value = s->network_order ? kv_ss_get_be32(bytes) : kv_ss_get_le32(bytes);
  return 0;
}

KtStatus kv_lo_write_double(_KtStream *s, KtDouble value) noexcept {
  unsigned char bytes[8];
  if (s->network_order) kv_ss_put_be_double(bytes, value);
  else kv_ss_put_le_double(bytes, value);
  return ki_stream_write_bytes(bytes, 8, s);
}

KtStatus kv_lo_read_double(_KtStream *s, KtDouble *value) noexcept {
  if (uint64_t bits = 0; read_in_place(s, &bits)) {
    *value = kv_ss_bits_double(bits);
    return 0;
  }
  unsigned char bytes[8];
  const KtStatus status = ki_stream_read_bytes(bytes, 8, s);
  if (status) return status;
  *value = s->network_order ? kv_ss_get_be_double(bytes) : kv_ss_get_le_double(bytes);
  return 0;
}

KtStatus kv_lo_read_float(_KtStream *s, KtFloat *value) noexcept {
  if (s->float_width == 8) {
    KtDouble wide = 0;
    const KtStatus status = kv_lo_read_double(s, &wide);
    if (status == 0) *value = KtFloat(wide);
    return status;
  }
  KtNat32 bits = 0;
  const KtStatus status = kv_lo_read_nat32(s, &bits);
  if (status == 0) *value = kv_ss_bits_float(bits);
  return status;
}

// ---- enquiries ----

KtStatus kv_lo_stream_object_details(const _KtStream *s, KtNat32 type_word, KtNat32 *size,
                                     KtNat32 *version) noexcept {
  const KtNat32 id = type_word & KI_DATA_OBJECT_ID_MASK;
  if (s->write) {
    const KtDataObject *record = KiDataObjectGet(id);
    if (!record) return KI_STATUS_FAIL;
    *size = record->size;
    *version = record->version;
    return 0;
  }
  const KvLoStoredType *stored = s->stored_index.find(id);
  if (!stored && s->stored_types) stored = static_cast<const KvLoStoredType *>(KiHashTableExtractRecord(s->stored_types, id));
  if (!stored) return KI_STATUS_FAIL;
  *size = stored->size;
  *version = stored->version;
  return 0;
}

bool kv_lo_stream_remaining(const _KtStream *s, uint64_t *remaining) noexcept {
  if (s->memory) {
    *remaining = s->buffer ? s->capacity - size_t(s->cursor - s->buffer) : 0;
    return true;
  }
  if (!s->file) return false;
  if (s->block.bytes) {  // the length taken at opening: a reader asks at every object
    const uint64_t at = s->block.file_at - (s->block.end - s->block.at);
    *remaining = s->block.file_size > at ? s->block.file_size - at : 0;
    return true;
  }
  struct stat info;
  const off_t at = ftello(s->file);
  if (at < 0 || fstat(fileno(s->file), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  *remaining = info.st_size > at ? uint64_t(info.st_size - at) : 0;
  return true;
}

bool kv_lo_stream_can_hold(const _KtStream *s, uint64_t count) noexcept {
  uint64_t remaining;
  return !kv_lo_stream_remaining(s, &remaining) || count <= remaining;
}

bool kv_lo_stream_can_make(const _KtStream *s, uint64_t stored, uint64_t made) noexcept {
  uint64_t remaining;
  return kv_lo_stream_remaining(s, &remaining) ? stored <= remaining : made <= KV_LO_UNKNOWN_LENGTH_MOST;
}

KtStatus kv_lo_stream_patch_nat32(_KtStream *s, uint64_t offset, KtNat32 value) noexcept {
  if (!s->memory || !s->buffer || offset + 4 > uint64_t(s->cursor - s->buffer)) return KI_STATUS_FAIL;
  unsigned char bytes[4];
  if (s->network_order) kv_ss_put_be32(bytes, value);
  else kv_ss_put_le32(bytes, value);
  if (s->scramble) lo_encrypt(bytes, 4, s);
  std::memcpy(s->buffer + offset, bytes, 4);
  return 0;
}

_KtStream *kv_lo_stream_root(_KtStream *s) noexcept {
  while (s->parent) s = s->parent;
  return s;
}

KtStatus kv_lo_address_id(_KtStream *stream, const void *address, KtNat32 *id) noexcept {
  *id = 0;
  if (!address) return 0;
  KvLoAddressIds &ids = kv_lo_stream_root(stream)->address_ids;
  if (!ids.table && !(ids.table = KiHashTableCreate(kAddressBuckets))) return KI_STATUS_NO_MEMORY;
  const auto key = reinterpret_cast<uintptr_t>(address);
  if (void *found = KiHashTableExtractRecord(ids.table, key)) {
    *id = KtNat32(reinterpret_cast<uintptr_t>(found));
    return 0;
  }
  if (ids.last == UINT32_MAX) return KI_STATUS_FAIL;
  const KtStatus status = KiHashTableStoreRecord(ids.table, key, reinterpret_cast<void *>(uintptr_t(ids.last + 1)));
  if (status) return status;
  *id = ++ids.last;
  return 0;
}

// ---- the interface ----

extern "C" {

_KtStream *KiStreamFileAttach(FILE *file, KtNat32 mode) noexcept {
  if (!file) return nullptr;
  _KtStream *s = kv_lo_stream_create(mode, false);
  if (!s) return nullptr;
  s->file = file;
  s->network_order = 1;
  block_attach(s);
  if (KI_FAILED(open_preamble(s))) {
    block_detach(s);  // the caller keeps the file, at the place the preamble left it
    kv_lo_stream_destroy(s);
    return nullptr;
  }
  return s;
}

_KtStream *KiStreamOpenFile(const char *path, KtNat32 mode) noexcept {
  if (!path) return nullptr;
  FILE *file = KiFileOpen(path, mode);
  if (!file) return nullptr;
  _KtStream *s = KiStreamFileAttach(file, mode);
  if (!s) KiFileClose(file);
  return s;
}

_KtStream *KiStreamOpenMemory(void *buffer, KtNat32 size, KtNat32 mode) noexcept {
  _KtStream *s = kv_lo_stream_create(mode, false);
  if (!s) return nullptr;
  s->memory = 1;
  s->network_order = (mode & KI_STREAM_NETWORK_ORDER) ? 1 : 0;
  if (buffer) {
    s->buffer = static_cast<unsigned char *>(buffer);
    s->capacity = size;
  } else {
    const size_t bytes = size ? size : KI_STREAM_BUFFER_SIZE;
    if (!(s->buffer = static_cast<unsigned char *>(KiAllocate(bytes)))) {
      kv_lo_stream_destroy(s);
      return nullptr;
    }
    std::memset(s->buffer, 0, bytes);  // a reader of a fresh buffer sees zeros, not garbage
    s->capacity = bytes;
  }
  s->cursor = s->buffer;
  const KtStatus status = open_preamble(s);
  if (!s->write) s->read_status |= status;
  return s;
}

KtStatus KiStreamClose(_KtStream *s, KtBoolean free_buffer) noexcept {
  if (!s) return KI_STATUS_FAIL;
  KtStatus status = 0;
  if (s->memory) {
    if (free_buffer) KiDeallocate(s->buffer);
  } else if (s->file) {
    status = KiFileClose(s->file);
  }
  kv_lo_stream_destroy(s);
  return status;
}

KtStatus KiStreamSkip(_KtStream *s, KtNat32 count) noexcept {
  if (count == 0) return 0;
  if (!s || s->write) return KI_STATUS_FAIL;
  if (s->memory) {
    if (!s->buffer || count > s->capacity - size_t(s->cursor - s->buffer)) return KI_STATUS_FAIL;
    s->cursor += count;
  } else if (s->block.bytes && count <= s->block.end - s->block.at) {
    s->block.at += count;
  } else if (s->file) {
    const size_t unread = s->block.end - s->block.at;
    if (ki_fseek(s->file, int64_t(count) - int64_t(unread), SEEK_CUR) != 0) return KI_STATUS_FAIL;
    s->block.file_at += count - unread;
    s->block.at = s->block.end = 0;
  } else {
    KvLoModuleState *state = kv_lo_state();
    if (!state || !state->read_bytes) return KI_STATUS_FAIL;
    const KtStatus status = state->read_bytes(nullptr, count, s->user_handle);
    if (status) return status;
  }
  s->position += count;
  return 0;
}

_KtStream *KiStreamGet(void *handle) noexcept {
  KvLoModuleState *state = kv_lo_state();
  if (!state || !state->handles || !handle) return nullptr;
  return static_cast<_KtStream *>(KiHashTableExtractRecord(state->handles, reinterpret_cast<uintptr_t>(handle)));
}

_KtStream *KvStreamCreateInternal(void *buffer, KtNat32 size, _KtStream *parent) noexcept {
  if (!parent) return nullptr;
  _KtStream *s = kv_lo_stream_create(parent->write ? KI_STREAM_WRITE : KI_STREAM_READ, true);
  if (!s) return nullptr;
  s->memory = 1;
  s->network_order = 1;
  s->preamble_pending = 0;
  if (buffer) {
    s->buffer = static_cast<unsigned char *>(buffer);
    s->capacity = size;
  } else {
    if (!(s->buffer = static_cast<unsigned char *>(KiAllocate(KI_STREAM_BUFFER_SIZE)))) {
      kv_lo_stream_destroy(s);
      return nullptr;
    }
    std::memset(s->buffer, 0, KI_STREAM_BUFFER_SIZE);
    s->capacity = KI_STREAM_BUFFER_SIZE;
  }
  s->cursor = s->buffer;
  s->parent = parent;
  s->pointer_table = parent->pointer_table;
  s->reference_counter = parent->reference_counter;
  s->pending_reference = parent->pending_reference;
  s->stored_types = parent->stored_types;
  s->stored_index = parent->stored_index;
  s->engine_version = parent->engine_version;
  s->float_width = parent->float_width;
  kv_lo_clone_crypto_tables(s, parent);
  return s;
}

KtStatus KvStreamCloseInternal(_KtStream *internal, KtBoolean free_buffer, _KtStream *parent) noexcept {
  if (!internal || !parent) return KI_STATUS_FAIL;
  parent->reference_counter = internal->reference_counter;
  parent->pending_reference = internal->pending_reference;
  kv_lo_deferred_hand_over(internal, parent);
  return KiStreamClose(internal, free_buffer);
}

KtNat32 KvStreamLength(const _KtStream *s) noexcept {
  if (!s) return 0;
  return s->position > UINT32_MAX ? UINT32_MAX : KtNat32(s->position);
}

void *KvStreamMemoryStart(const _KtStream *s) noexcept { return s ? s->buffer : nullptr; }

KtStatus KvStreamSetCryptoScheme(_KtStream *s, KtBoolean scramble) noexcept {
  if (!s || !s->internal) return KI_STATUS_FAIL;
  s->scramble = scramble ? 1 : 0;
  return 0;
}

_KtStream *KvStreamSetDefaultWrite(_KtStream *s) noexcept { return default_write = s; }

_KtStream *KvStreamSetDefaultRead(_KtStream *s) noexcept { return default_read = s; }

KtStatus KvStreamWriteDefault(KtNat32 count, const void *bytes) noexcept {
  if (!default_write || !default_write->write) return KI_STATUS_FAIL;
  return ki_stream_write_bytes(bytes, count, default_write);
}

KtStatus KvStreamReadDefault(KtNat32 *count, void *buffer) noexcept {
  if (!count || !default_read || default_read->write) return KI_STATUS_FAIL;
  return ki_stream_read_bytes(buffer, *count, default_read);
}

KtNat32 ki_htonl(KtNat32 word) noexcept { return __builtin_bswap32(word); }
KtNat32 ki_ntohl(KtNat32 word) noexcept { return __builtin_bswap32(word); }
KtNat16 ki_htons(KtNat16 value) noexcept { return __builtin_bswap16(value); }
KtNat32 ki_ntohs(KtNat16 value) noexcept { return __builtin_bswap16(value); }

}  // extern "C"
