/*
** The basic data-object codecs: 32-bit integers and natural numbers,
** floats, singles and doubles, narrow and wide strings, arrays of any
** registered element type (and small top-level arrays of numbers or back
** references read straight from a stream's bytes in memory into the
** caller's room, where the element read would read them cleanly), and
** typed values (KtData cells) with the payload their data-type code calls
** for. Composite types need no codec: the
** component writer stores them. Also the release of the text a failed
** read decoded, and the allocators of the built-in types that hold engine
** objects of other subsystems.
**
** Limits: a string travels with a 32-bit length that counts its zero; a
** wide string as 16-bit units (characters above 0xFFFF keep their low 16
** bits). A generic pointer in a typed value is stored as its address id,
** the sequential number the stream gave that address, and reads back as a
** null pointer carrying the id: a stored pointer is never an address.
** Every length and count read is checked against the data that is left.
*/
#include <algorithm>
#include <cstring>
#include <cwchar>
#include <new>
#include <vector>

#include "archive/objstream/data_object_private.h"
#include "archive/objstream/legacy_private.h"
#include "archive/objstream/read_references.h"
#include "ki/clock.h"
#include "ki/image.h"
#include "ki/object_stream_ids.h"
#include "ki/shading_material.h"
#include "ki/memory.h"
#include "ki/shader.h"
#include "ki/sky_type.h"
#include "ki/view.h"
#include "system/kit/endian.h"

namespace {

constexpr KtNat32 kShaderByReference = KI_DATA_OBJECT_BY_REFERENCE | KI_DATA_OBJECT_SHADER;
constexpr KtNat32 kPrimitiveByReference = KI_DATA_OBJECT_BY_REFERENCE | KI_DATA_OBJECT_GEOMETRY_PRIMITIVE;
constexpr KtBitfield kWriteHeldShaders = KI_OBJECT_SHADER_WRITE_HELD;

KtDataObject *record_of(KtNat32 type_word) noexcept { return KiDataObjectGet(type_word & KI_DATA_OBJECT_ID_MASK); }

void *allocate_for(KtNat32 type_word, size_t size) noexcept {
  if (size > UINT32_MAX) return nullptr;
  const KtDataObject *r = record_of(type_word);
  if (r && r->allocator) return r->allocator(KtNat32(size));
  return KiAllocate(size);
}

void deallocate_for(KtNat32 type_word, void *block) noexcept {
  const KtDataObject *r = record_of(type_word);
  if (r && r->deallocator) r->deallocator(block);
  else KiDeallocate(block);
}

// Reads `length` stored bytes into a new block of the type's allocator. A
// stream that cannot tell its size (a caller's read function) proves the
// bytes are there in doubling steps first, so a damaged length costs what
// the stream holds, never a block of the length it claims.
constexpr KtNat32 kTrustedLength = 1u << 16;

// `heap`: the block is the engine heap's, not the type's.
void *read_counted(KtNat32 type_word, bool heap, KtNat32 length, _KtStream *s, KtStatus *status) noexcept {
  auto make = [&](size_t n) { return heap ? KiAllocate(n) : allocate_for(type_word, n); };
  auto drop = [&](void *b) { heap ? KiDeallocate(b) : deallocate_for(type_word, b); };
  uint64_t remaining = 0;
  const bool known = kv_lo_stream_remaining(s, &remaining);
  *status = KI_STATUS_FAIL;
  if (known && length > remaining) return nullptr;
  if (known || length <= kTrustedLength) {
    void *block = make(length);
    if (!block) return nullptr;
    if ((*status = ki_stream_read_bytes(block, length, s)) != 0) {
      drop(block);
      return nullptr;
    }
    return block;
  }
  unsigned char *held = nullptr;
  size_t have = 0;
  while (have < length) {
    const size_t step = std::min<size_t>(length - have, std::max<size_t>(kTrustedLength, have));
    auto *grown = static_cast<unsigned char *>(KiReallocate(held, have + step));
    if (!grown || (*status = ki_stream_read_bytes(grown + have, step, s)) != 0) {
      KiDeallocate(grown ? grown : held);
      if (!grown) *status = KI_STATUS_FAIL;
      return nullptr;
    }
    held = grown;
    have += step;
  }
  void *block = make(length);
  if (block) std::memcpy(block, held, length);
  KiDeallocate(held);
  *status = block ? 0 : KI_STATUS_FAIL;
  return block;
}

// A reader's string becomes the object of a by-reference read.
void enter_string(KtNat32 type_word, void *text, _KtStream *s) noexcept {
  if ((type_word & KI_DATA_OBJECT_BY_REFERENCE) && s->pending_reference != KI_DATA_OBJECT_REF_UNSHARED)
    kv_lo_enter_reference(record_of(type_word), s, s->pending_reference, text);
}

// A plain number of a typed value: the atom's own codec when it has one,
// else the default, without a type word.
KtStatus atom_write(KtNat32 owner, KtNat32 id, KtDataObjectEncoder fallback, void *object, _KtStream *s) noexcept {
  const KtDataObject *r = KiDataObjectGet(id);
  if (r && r->interface_encoder) return r->interface_encoder(object, s);
  if (r && r->encoder) return r->encoder(owner, id, object, s);
  return fallback(owner, id, object, s);
}


// A shader read through a back reference came with an extra use from the
// shader type's reference generator; the value does not keep it.
void release_extra_use(void *shader) noexcept {
  if (!shader) return;
  if (!KiDataObjectGetRefGenerator(KI_DATA_OBJECT_SHADER)) return;  // no use was added
  kv_lo_release_read_use(static_cast<KtShader>(shader), 1);
}

// Elements by reference that a failed array (or the failed read around
// one) made or took a use of go back. Numbers its elements entered are
// failed by then, so no later reference reaches them; a body still to
// come is not read. Only an element still in its slot goes (a record
// kept by a block's address must not reach a block made again there).
void give_back_elements(KtNat32 word, const std::vector<KvLoHeldElement> &held, void *const *slots, KtNat32 count,
                        _KtStream *s) noexcept {
  for (const KvLoHeldElement &h : held) {
    if (h.index >= count || slots[h.index] != h.element) continue;
    kv_lo_unqueue_deferred(s, h.element);
    deallocate_for(word, h.element);
  }
}

}  // namespace

// One atom through its type's codec, else through fallback (none: KI_STATUS_FAIL).
KtStatus kv_lo_atom_read(KtNat32 owner, KtNat32 id, KtDataObjectDecoder fallback, void *destination,
                         _KtStream *s) noexcept {
  const KtDataObject *r = KiDataObjectGet(id);
  if (r && r->interface_decoder) return r->interface_decoder(destination, s);
  const KtNat32 version = KiDataObjectGetVersion(s, id);
  if (r && r->decoder) return r->decoder(owner, id, destination, version, s);
  return fallback ? fallback(owner, id, destination, version, s) : KI_STATUS_FAIL;
}

// ---- numbers ----

KtStatus kv_lo_default_write_int32(KtNat32, KtNat32, void *object, _KtStream *s) noexcept {
  if (!object) return KI_STATUS_FAIL;
  return kv_lo_write_nat32(s, KtNat32(*static_cast<const KtInt32 *>(object)));
}

KtStatus kv_lo_default_write_nat32(KtNat32, KtNat32, void *object, _KtStream *s) noexcept {
  if (!object) return KI_STATUS_FAIL;
  return kv_lo_write_nat32(s, *static_cast<const KtNat32 *>(object));
}

KtStatus kv_lo_default_write_float(KtNat32, KtNat32, void *object, _KtStream *s) noexcept {
  if (!object) return KI_STATUS_FAIL;
  return kv_lo_write_nat32(s, kv_ss_float_bits(*static_cast<const KtFloat *>(object)));
}

KtStatus kv_lo_default_write_single(KtNat32 owner, KtNat32 type_word, void *object, _KtStream *s) noexcept {
  return kv_lo_default_write_float(owner, type_word, object, s);
}

KtStatus kv_lo_default_write_double(KtNat32, KtNat32, void *object, _KtStream *s) noexcept {
  if (!object) return KI_STATUS_FAIL;
  return kv_lo_write_double(s, *static_cast<const KtDouble *>(object));
}

KtStatus kv_lo_default_read_int32(KtNat32, KtNat32, void *destination, KtNat32, _KtStream *s) noexcept {
  if (!destination) return KI_STATUS_FAIL;
  KtNat32 word = 0;
  const KtStatus status = kv_lo_read_nat32(s, &word);
  if (status == 0) *static_cast<KtInt32 *>(destination) = KtInt32(word);
  return status;
}

KtStatus kv_lo_default_read_nat32(KtNat32, KtNat32, void *destination, KtNat32, _KtStream *s) noexcept {
  if (!destination) return KI_STATUS_FAIL;
  return kv_lo_read_nat32(s, static_cast<KtNat32 *>(destination));
}

KtStatus kv_lo_default_read_float(KtNat32, KtNat32, void *destination, KtNat32, _KtStream *s) noexcept {
  if (!destination) return KI_STATUS_FAIL;
  return kv_lo_read_float(s, static_cast<KtFloat *>(destination));
}

KtStatus kv_lo_default_read_single(KtNat32, KtNat32, void *destination, KtNat32, _KtStream *s) noexcept {
  if (!destination) return KI_STATUS_FAIL;
  KtNat32 bits = 0;
  const KtStatus status = kv_lo_read_nat32(s, &bits);
  if (status == 0) *static_cast<KtFloat *>(destination) = kv_ss_bits_float(bits);
  return status;
}

KtStatus kv_lo_default_read_double(KtNat32, KtNat32, void *destination, KtNat32, _KtStream *s) noexcept {
  if (!destination) return KI_STATUS_FAIL;
  return kv_lo_read_double(s, static_cast<KtDouble *>(destination));
}

// ---- strings ----

// By value the object is the string's storage (a char pointer); by
// reference it is the string itself.
KtStatus kv_lo_default_write_string(KtNat32, KtNat32 type_word, void *object, _KtStream *s) noexcept {
  if (!object) return KI_STATUS_FAIL;
  const char *text = (type_word & KI_DATA_OBJECT_BY_REFERENCE) ? static_cast<const char *>(object)
                                                                : *static_cast<const char *const *>(object);
  if (!text) return kv_lo_write_nat32(s, 0);
  const size_t length = std::strlen(text) + 1;
  if (length > UINT32_MAX) return KI_STATUS_FAIL;
  KtStatus status = kv_lo_write_nat32(s, KtNat32(length));
  if (status == 0) status = ki_stream_write_bytes(text, length, s);
  return status;
}

KtStatus kv_lo_default_read_string(KtNat32, KtNat32 type_word, void *destination, KtNat32,
                                   _KtStream *s) noexcept {
  if (!destination) return KI_STATUS_FAIL;
  char **out = static_cast<char **>(destination);
  *out = nullptr;
  KtNat32 length = 0;
  KtStatus status = kv_lo_read_nat32(s, &length);
  if (status || length == 0) return status;
  auto *text = static_cast<char *>(read_counted(type_word, false, length, s, &status));
  if (!text) return status ? status : KI_STATUS_FAIL;
  if (text[length - 1] != '\0') {  // every stored string ends in its zero
    deallocate_for(type_word, text);
    return KI_STATUS_FAIL;
  }
  *out = text;
  enter_string(type_word, text, s);
  return 0;
}

KtStatus kv_lo_default_write_wide_string(KtNat32, KtNat32 type_word, void *object, _KtStream *s) noexcept {
  if (!object) return KI_STATUS_FAIL;
  const wchar_t *text = (type_word & KI_DATA_OBJECT_BY_REFERENCE) ? static_cast<const wchar_t *>(object)
                                                                   : *static_cast<const wchar_t *const *>(object);
  if (!text) return kv_lo_write_nat32(s, 0);
  const uint64_t units = uint64_t(std::wcslen(text)) + 1;
  if (2 * units > UINT32_MAX) return KI_STATUS_FAIL;
  auto *bytes = static_cast<unsigned char *>(KiAllocate(size_t(2 * units)));
  if (!bytes) return KI_STATUS_FAIL;
  for (uint64_t i = 0; i < units; ++i) kv_ss_put_be16(bytes + 2 * i, KtNat16(KtNat32(text[i]) & 0xFFFFu));
  KtStatus status = kv_lo_write_nat32(s, KtNat32(2 * units));
  if (status == 0) status = ki_stream_write_bytes(bytes, size_t(2 * units), s);
  KiDeallocate(bytes);
  return status;
}

KtStatus kv_lo_default_read_wide_string(KtNat32, KtNat32 type_word, void *destination, KtNat32,
                                        _KtStream *s) noexcept {
  if (!destination) return KI_STATUS_FAIL;
  wchar_t **out = static_cast<wchar_t **>(destination);
  *out = nullptr;
  KtNat32 length = 0;
  KtStatus status = kv_lo_read_nat32(s, &length);
  if (status || length == 0) return status;
  if (length % 2) return KI_STATUS_FAIL;
  auto *bytes = static_cast<unsigned char *>(read_counted(type_word, true, length, s, &status));
  if (!bytes) return status ? status : KI_STATUS_FAIL;
  const KtNat32 units = length / 2;
  wchar_t *text = nullptr;
  if (status == 0 && kv_ss_get_be16(bytes + length - 2) != 0) status = KI_STATUS_FAIL;  // no terminator
  if (status == 0 && !(text = static_cast<wchar_t *>(allocate_for(type_word, sizeof(wchar_t) * size_t(units)))))
    status = KI_STATUS_FAIL;
  if (status == 0)
    for (KtNat32 i = 0; i < units; ++i) text[i] = wchar_t(kv_ss_get_be16(bytes + 2 * i));
  KiDeallocate(bytes);
  if (status) return status;
  *out = text;
  enter_string(type_word, text, s);
  return 0;
}

// ---- what a failed read decoded ----

bool kv_lo_holds_decoded(KtNat32 type_word) noexcept {
  if (type_word & KI_DATA_OBJECT_BY_REFERENCE) return false;  // the stream's reference table keeps those
  if (type_word & KI_DATA_OBJECT_ARRAY) return true;
  const KtNat32 id = type_word & KI_DATA_OBJECT_ID_MASK;
  return id == KI_DATA_OBJECT_STRING || id == KI_DATA_OBJECT_WIDE_STRING || id == KI_DATA_OBJECT_DATA;
}

void kv_lo_release_decoded(KtNat32 type_word, void *object, _KtStream *s) noexcept {
  if (!object || !kv_lo_holds_decoded(type_word)) return;
  if (type_word & KI_DATA_OBJECT_ARRAY) {
    auto *array = static_cast<KtDataObjectArray *>(object);
    const KtDataObject *element = kv_lo_type_of(array->type_word);
    if (array->elements && element) {
      const bool ref = array->type_word & KI_DATA_OBJECT_BY_REFERENCE;
      const size_t size = ref ? sizeof(void *) : element->declared_size;
      for (KtNat32 i = 0; i < array->count; ++i)
        kv_lo_release_decoded(array->type_word, static_cast<unsigned char *>(array->elements) + i * size, s);
      if (KvLoReadRefs *refs = ref && s ? kv_lo_stream_root(s)->read_refs : nullptr)
        give_back_elements(array->type_word, refs->take_array(array->elements),
                           static_cast<void *const *>(array->elements), array->count, s);
      deallocate_for(KI_DATA_OBJECT_ARRAY, array->elements);
    }
    *array = KtDataObjectArray{};
    return;
  }
  const KtNat32 id = type_word & KI_DATA_OBJECT_ID_MASK;
  if (id == KI_DATA_OBJECT_DATA) {
    auto *cell = static_cast<KtData *>(object);
    if (cell->type == KI_TYPE_STRING && cell->value.str)
      deallocate_for(KI_DATA_OBJECT_STRING, const_cast<char *>(cell->value.str));
    *cell = KtData{};
    return;
  }
  void **text = static_cast<void **>(object);  // a string's storage is its pointer
  if (*text) deallocate_for(id, *text);
  *text = nullptr;
}

// ---- arrays ----

KtStatus kv_lo_array_write(KtNat32 owner, KtNat32, void *object, _KtStream *s) noexcept {
  const auto *array = static_cast<const KtDataObjectArray *>(object);
  if (!array) return KI_STATUS_FAIL;
  const KtNat32 word = array->type_word & ~KI_DATA_OBJECT_COMPRESSED;
  KtDataObject *element = kv_lo_type_of(word);
  if (!element || (word & KI_DATA_OBJECT_BY_VALUE)) return KI_STATUS_FAIL;  // that bit is a read form only
  const bool ref = word & KI_DATA_OBJECT_BY_REFERENCE;
  const size_t size = ref ? sizeof(void *) : element->declared_size;
  if (size == 0 || (array->count && !array->elements)) return KI_STATUS_FAIL;
  KtStatus status = kv_lo_write_nat32(s, word);
  if (status == 0) status = kv_lo_write_nat32(s, array->count);
  KtDataObject *owner_record = KiDataObjectGet(owner);
  if (!owner_record) owner_record = element;
  for (KtNat32 i = 0; i < array->count && !KI_FAILED(status); ++i)
    status |= kv_lo_data_object_write_raw(owner_record, element, word,
                                          static_cast<unsigned char *>(array->elements) + i * size, s, false);
  return status;
}

namespace {

// Elements of a 4-byte number type that its default reader reads as one
// word each: read all at once, the bytes, checksum and unscrambling being
// those of the element-by-element read. Only where the stream is known to
// hold them all, so that a short stream still fails at the element that
// runs out, with its diagnostic.
bool plain_words(const KtDataObject *e, KtNat32 stored_size, KtNat32 count, const _KtStream *s) noexcept {
  if (stored_size != 4 || e->ignore || e->interface_decoder || e->pending) return false;
  const bool number = e->decoder == kv_lo_default_read_nat32 || e->decoder == kv_lo_default_read_int32 ||
                      (e->decoder == kv_lo_default_read_float && s->float_width != 8);
  uint64_t remaining = 0;
  return number && e->declared_size == 4 && kv_lo_stream_remaining(s, &remaining) && uint64_t(count) * 4 <= remaining;
}

KtStatus read_words(unsigned char *elements, KtNat32 count, _KtStream *s) noexcept {
  const KtStatus status = ki_stream_read_bytes(elements, size_t(count) * 4, s);
  if (status) return status;
  for (KtNat32 i = 0; i < count; ++i) {  // each word to host order, in place (floats are their bits)
    unsigned char *at = elements + size_t(i) * 4;
    const KtNat32 word = s->network_order ? kv_ss_get_be32(at) : kv_ss_get_le32(at);
    std::memcpy(at, &word, 4);
  }
  return 0;
}

}  // namespace

KtStatus kv_lo_array_read(KtNat32 owner, KtNat32 type_word, void *destination, KtNat32, _KtStream *s) noexcept {
  auto *array = static_cast<KtDataObjectArray *>(destination);
  if (!array) return KI_STATUS_FAIL;
  *array = KtDataObjectArray{};
  KtNat32 word = 0, count = 0, stored_size = 0, stored_version = 0;
  KtStatus status = kv_lo_read_nat32(s, &word);
  if (status) return status;
  const KtNat32 asked = type_word & KI_DATA_OBJECT_ID_MASK & ~KI_DATA_OBJECT_ARRAY;
  if (asked && (word & KI_DATA_OBJECT_ID_MASK) != asked) return KI_STATUS_FAIL;
  // A reader of plain values cannot free elements by reference (later
  // references may name them), so it refuses them before any is made.
  if ((type_word & KI_DATA_OBJECT_BY_VALUE) && (word & KI_DATA_OBJECT_BY_REFERENCE)) return KI_STATUS_FAIL;
  KtDataObject *element = kv_lo_type_of(word);
  if (!element || kv_lo_stream_object_details(s, word, &stored_size, &stored_version) != 0) return KI_STATUS_FAIL;
  if ((status = kv_lo_read_nat32(s, &count))) return status;
  array->type_word = word;
  if (count == 0) return 0;
  const bool ref = word & KI_DATA_OBJECT_BY_REFERENCE;
  const uint64_t size = ref ? sizeof(void *) : element->declared_size;
  // Each element takes at least a word (reference, length prefix) or a byte.
  const uint64_t least = ref || stored_size == 0 ? 4 : 1;
  const uint64_t bytes = size * count;
  if (size == 0 || !kv_lo_stream_can_make(s, least * count, bytes)) return KI_STATUS_FAIL;
  auto *elements =
      static_cast<unsigned char *>(bytes > UINT32_MAX ? nullptr : allocate_for(KI_DATA_OBJECT_ARRAY, bytes));
  if (!elements) return KI_STATUS_NO_MEMORY;
  std::memset(elements, 0, size_t(bytes));
  KtDataObject *owner_record = KiDataObjectGet(owner);
  if (!owner_record) owner_record = element;
  KtNat32 read = 0;
  if (!ref && plain_words(element, stored_size, count, s)) {
    status = read_words(elements, count, s);
    if (status) kv_lo_report(status, KV_LO_MSG_READ_FAILED, element->id);
    read = status ? 0 : count;  // numbers hold nothing to release
  }
  // Elements by reference the array holds a use of: those it made, and
  // those met again whose type counts uses (a plain one met again is its
  // first holder's).
  std::vector<KvLoHeldElement> held;
  KvLoReadRefs *refs = nullptr;
  try {
    if (ref) {
      held.reserve(count);
      _KtStream *root = kv_lo_stream_root(s);
      refs = root->read_refs ? root->read_refs : (root->read_refs = new KvLoReadRefs);
    }
  } catch (const std::bad_alloc &) {
    deallocate_for(KI_DATA_OBJECT_ARRAY, elements);
    array->type_word = 0;
    return KI_STATUS_NO_MEMORY;
  }
  for (; read < count && !KI_FAILED(status); ++read) {
    element->back_reference = 0;  // set again by a read that meets the element again
    void **slot = reinterpret_cast<void **>(elements + read * size);
    status |= kv_lo_data_object_read_raw(owner_record, element, word, false, stored_size, stored_version, slot, s);
    if (ref && !KI_FAILED(status) && *slot && (!element->back_reference || element->ref_generator))
      held.push_back(KvLoHeldElement{read, *slot});
  }
  if (!KI_FAILED(status) && refs) {
    try {
      refs->note_array(elements, std::move(held));
    } catch (const std::bad_alloc &) {
      status = KI_STATUS_NO_MEMORY;
    }
  }
  if (KI_FAILED(status)) {  // an array is read whole or not at all: what its elements decoded goes too
    for (KtNat32 i = 0; i < read; ++i) kv_lo_release_decoded(word, elements + i * size, s);
    give_back_elements(word, held, reinterpret_cast<void *const *>(elements), read, s);
    deallocate_for(KI_DATA_OBJECT_ARRAY, elements);
    array->type_word = 0;
    return status;
  }
  array->count = count;
  array->elements = elements;
  return status;
}

// The walk of KiDataObjectRead over a top-level array on its stored bytes
// (type word, length prefix, element word, count, elements, checksum
// word): each test is one that read makes, and whatever it would fail,
// report, skip or read another way is left to it. Nothing is taken until
// every test has passed.
extern "C" KtStatus KvDataObjectReadArrayInto(KtNat32 type_word, void *room, KtNat32 capacity,
                                              KtNat32 *element_word, KtNat32 *count, _KtStream *s) noexcept {
  constexpr KtStatus kElsewhere = KI_STATUS_OBJECT_NOT_STORED;
  if (!s || s->write || s->preamble_pending || s->peek.peeked || s->deferred || !room || !element_word || !count)
    return kElsewhere;
  const KtNat32 low = type_word & KI_DATA_OBJECT_ID_MASK;
  if ((type_word & (KI_DATA_OBJECT_COMPRESSED | KI_DATA_OBJECT_BY_REFERENCE)) || !(low & KI_DATA_OBJECT_ARRAY) ||
      low == KI_DATA_OBJECT_ARRAY)
    return kElsewhere;
  KtDataObject *record = kv_lo_type_of(type_word);
  if (!record || record->ignore || record->interface_decoder || record->decoder != kv_lo_array_read)
    return kElsewhere;
  const KtNat32 expected = (type_word & ~(KI_DATA_OBJECT_ID_MASK | KI_DATA_OBJECT_BY_VALUE)) | KI_DATA_OBJECT_ARRAY;
  KtNat32 size = 0, version = 0;
  if (kv_lo_stream_object_details(s, expected, &size, &version) != 0 || size != 0) return kElsewhere;
  const unsigned char *at = nullptr;
  const size_t held = kv_lo_held_in_place(s, &at);
  const auto word = [&](uint64_t i) { return kv_lo_word_of<KtNat32>(at + 4 * i, s); };
  if (held < 20 || word(0) != expected) return kElsewhere;
  const KtNat32 body = word(1), stored = word(2), n = word(3);
  const bool ref = stored & KI_DATA_OBJECT_BY_REFERENCE;
  if (body > held - 8 || (stored & KI_DATA_OBJECT_ID_MASK) != (low & ~KI_DATA_OBJECT_ARRAY) ||
      ((type_word & KI_DATA_OBJECT_BY_VALUE) && ref))
    return kElsewhere;
  KtDataObject *element = kv_lo_type_of(stored);
  KtNat32 stored_size = 0, stored_version = 0;
  if (!element || kv_lo_stream_object_details(s, stored, &stored_size, &stored_version) != 0) return kElsewhere;
  const uint64_t words = 5 + uint64_t(n);  // through the checksum word
  // More than the body holds is read as it stands; less leaves a tail to skip.
  if (n > capacity || words * 4 > held || 8 + 4 * uint64_t(n) < body) return kElsewhere;
  if (n && (ref ? !kv_lo_has_reference_word(element) : !plain_words(element, stored_size, n, s))) return kElsewhere;
  if (ref && n && !kv_lo_back_references(element, at + 16, n, static_cast<void **>(room), s)) return kElsewhere;
  // The checksum from the restart over the object, then over its own word, as the reads add them.
  KtNat32 sum = s->checksum.restart;
  uint64_t summed = 0;
  if (s->checksum.enabled) kv_lo_checksum_add(&sum, &summed, at, size_t(words - 1) * 4);
  if (word(words - 1) != sum) return kElsewhere;  // the full read judges it
  if (s->checksum.enabled) kv_lo_checksum_add(&sum, &summed, at + (words - 1) * 4, 4);
  s->checksum.accumulator = sum;
  s->checksum.count = summed;
  kv_lo_stream_root(s)->top_made = {};
  for (KtNat32 i = 0; !ref && i < n; ++i) static_cast<KtNat32 *>(room)[i] = word(4 + uint64_t(i));
  if (ref && n) element->back_reference = 1;
  kv_lo_pass_in_place(size_t(words) * 4, s);
  *element_word = stored;
  *count = n;
  return 0;
}

// ---- typed values ----

KtStatus kv_lo_write_data(KtNat32 owner, KtNat32, void *object, _KtStream *s) noexcept {
  auto *cell = static_cast<KtData *>(object);
  if (!cell) return KI_STATUS_FAIL;
  KtDataObject *owner_record = KiDataObjectGet(owner);
  KtStatus status = kv_lo_write_nat32(s, cell->type);
  if (status) return status;
  KtDataValue &v = cell->value;
  switch (cell->type) {
    case KI_TYPE_NULL:
    case KI_TYPE_FUNC:
      return 0;
    case KI_TYPE_INT32:
    case KI_TYPE_BOOLEAN:
    case KI_TYPE_BITFIELD:
      return atom_write(owner, KI_DATA_OBJECT_INT32, kv_lo_default_write_int32, &v.i32, s);
    case KI_TYPE_NAT32:
    case KI_TYPE_ENUM:
      return atom_write(owner, KI_DATA_OBJECT_NAT32, kv_lo_default_write_nat32, &v.n32, s);
    case KI_TYPE_FLOAT:
      return atom_write(owner, KI_DATA_OBJECT_FLOAT, kv_lo_default_write_float, &v.f32, s);
    case KI_TYPE_DOUBLE:
      return atom_write(owner, KI_DATA_OBJECT_DOUBLE, kv_lo_default_write_double, &v.f64, s);
    case KI_TYPE_COLOUR:
      return KvDataObjectWrite(owner_record, KI_DATA_OBJECT_COLOUR, v.f, s);
    case KI_TYPE_VECTOR:
      return KvDataObjectWrite(owner_record, KI_DATA_OBJECT_VECTOR, v.f, s);
    case KI_TYPE_POINT:
      return KvDataObjectWrite(owner_record, KI_DATA_OBJECT_POINT, v.f, s);
    case KI_TYPE_BOUNDS:
      return KvDataObjectWrite(owner_record, KI_DATA_OBJECT_BOUNDS, v.f, s);
    case KI_TYPE_STRING:
      return atom_write(owner, KI_DATA_OBJECT_STRING, kv_lo_default_write_string, &v.str, s);
    case KI_TYPE_GENERIC_PTR: {
      KtNat32 id = 0;
      if ((status = kv_lo_address_id(s, v.ptr, &id))) return status;
      return kv_lo_default_write_nat32(owner, KI_DATA_OBJECT_INT32, &id, s);
    }
    case KI_TYPE_SHADER: {
      KvLoModuleState *state = kv_lo_state();
      void *shader = state && (state->shader_options & kWriteHeldShaders) ? v.ptr : nullptr;
      return KvDataObjectWrite(owner_record, kShaderByReference, &shader, s);
    }
    case KI_TYPE_PRIM:
      return KvDataObjectWrite(owner_record, kPrimitiveByReference | KI_DATA_OBJECT_COMPRESSED, &v.ptr, s);
    default:
      return KI_STATUS_WARNING;  // no payload for this code
  }
}

KtStatus kv_lo_read_data(KtNat32 owner, KtNat32, void *destination, KtNat32, _KtStream *s) noexcept {
  auto *cell = static_cast<KtData *>(destination);
  if (!cell) return KI_STATUS_FAIL;
  KtDataObject *owner_record = KiDataObjectGet(owner);
  KtNat32 code = 0;
  KtStatus status = kv_lo_read_nat32(s, &code);
  if (status) return status;
  *cell = KtData{};
  cell->type = code;
  KtDataValue &v = cell->value;
  switch (code) {
    case KI_TYPE_NULL:
    case KI_TYPE_FUNC:
      return 0;
    case KI_TYPE_INT32:
    case KI_TYPE_BOOLEAN:
    case KI_TYPE_BITFIELD:
      return kv_lo_atom_read(owner, KI_DATA_OBJECT_INT32, kv_lo_default_read_int32, &v.i32, s);
    case KI_TYPE_NAT32:
    case KI_TYPE_ENUM:
      return kv_lo_atom_read(owner, KI_DATA_OBJECT_NAT32, kv_lo_default_read_nat32, &v.n32, s);
    case KI_TYPE_FLOAT:
      return kv_lo_atom_read(owner, KI_DATA_OBJECT_FLOAT, kv_lo_default_read_float, &v.f32, s);
    case KI_TYPE_DOUBLE:
      return kv_lo_atom_read(owner, KI_DATA_OBJECT_DOUBLE, kv_lo_default_read_double, &v.f64, s);
    case KI_TYPE_COLOUR:
      return KvDataObjectRead(owner_record, KI_DATA_OBJECT_COLOUR, v.f, s);
    case KI_TYPE_VECTOR:
      return KvDataObjectRead(owner_record, KI_DATA_OBJECT_VECTOR, v.f, s);
    case KI_TYPE_POINT:
      return KvDataObjectRead(owner_record, KI_DATA_OBJECT_POINT, v.f, s);
    case KI_TYPE_BOUNDS:
      return KvDataObjectRead(owner_record, KI_DATA_OBJECT_BOUNDS, v.f, s);
    case KI_TYPE_STRING:
      return kv_lo_atom_read(owner, KI_DATA_OBJECT_STRING, kv_lo_default_read_string, &v.str, s);
    case KI_TYPE_GENERIC_PTR:
      v.ptr = nullptr;  // never an address again
      return kv_lo_default_read_nat32(owner, KI_DATA_OBJECT_INT32, &v.words[KI_DATA_OBJECT_ADDRESS_ID_WORD], 0, s);
    case KI_TYPE_SHADER:
      status = KvDataObjectRead(owner_record, kShaderByReference, &v.ptr, s);
      if (!KI_FAILED(status)) release_extra_use(v.ptr);
      return status;
    case KI_TYPE_PRIM:
      return KvDataObjectRead(owner_record, kPrimitiveByReference, &v.ptr, s);
    default:
      return KI_STATUS_WARNING;
  }
}

extern "C" KtStatus KiDataObjectDeallocateArray(KtDataObjectArray *array) noexcept {
  if (!array) return 0;
  if (array->count) {
    const KtDataObject *r = KiDataObjectGet(KI_DATA_OBJECT_ARRAY);
    if (!r || !r->deallocator) return KI_STATUS_OBJECT_NO_DEALLOCATOR;
    r->deallocator(array->elements);
  }
  *array = KtDataObjectArray{};
  return 0;
}

// ---- engine objects of other subsystems ----

void *kv_lo_allocate_transform(KtNat32) noexcept { return KiTransformCreate(); }
void *kv_lo_allocate_view(KtNat32) noexcept { return KiViewCreate(); }
void *kv_lo_allocate_material(KtNat32) noexcept { return KiMaterialCreate(); }
void *kv_lo_allocate_image(KtNat32) noexcept { return KiImageCreate(); }
void *kv_lo_allocate_time_date(KtNat32) noexcept { return KiTimeDateCreate(); }
void *kv_lo_allocate_sky_type(KtNat32) noexcept { return KiSkyTypeCreate(); }
