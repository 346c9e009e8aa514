/*
** Property values in the legacy object stream: each element of a value is
** one data object chosen by the property's data type (32-bit numbers,
** floats, one float array for three floats or more, doubles, strings).
** Pointer-typed properties have no standard form and move nothing: a host
** address never reaches a stream. Reading copies exactly what the property
** holds; an array of any other length, or of floats stored by reference
** (objects this read could not free), is refused with KI_STATUS_FAIL.
*/
#include <algorithm>
#include <cstring>
#include <iterator>

#include "geometry/model/io/io_private.h"
#include "ki/control.h"
#include "ki/module.h"
#include "ki/object_stream_ids.h"

namespace {

// Moves property values between primitive records and an object stream through functions fetched
// from the call-back registry into one shared table. A call for a property enters io_property,
// which hands over to the property's own call-back when there is one, and otherwise finds the
// value in the record and passes it to kv_pg_value_write or kv_pg_value_read. Those two choose the
// object form by data type and reach the stream through the kv_pg_io_ wrappers. Their switches
// must mirror each other, or a reader would ask for objects in a form the writer did not produce.
// kv_pg_io_fetch has to fill the table first; until then the put and get wrappers fail.
constexpr KtNat32 kEnumObject = 3;  // the enumeration data object

using DataIo = KtStatus (*)(KtNat32, void *, _KtStream *) noexcept;
using Release = KtStatus (*)(KtDataObjectArray *) noexcept;
using Reset = KtStatus (*)(void *, KtNat32, KtNat32) noexcept;
using ReadInto = KtStatus (*)(KtNat32, void *, KtNat32, KtNat32 *, KtNat32 *, _KtStream *) noexcept;

// The entries are untyped, and each wrapper casts its entry back to one of the aliases above.
// Nothing checks that cast, so an alias must match the signature of the function registered under
// the corresponding call-back id.
struct Fetched {
  void *write, *read, *release, *reset, *read_into;
};
Fetched g_fetched{};  // set at module update while the object modules run

// Consulted in the default case of the value switches: a code listed here succeeds without
// touching the stream, and an unlisted one fails. Writer and reader share this test, so both skip
// the same properties and stay in step.
bool is_pointer(KtNat32 type) noexcept {
  return (type >= 11 && type <= 17) || type == 35 || type == 36 || type == 40;
}

// Count elements of one object type, each of width bytes widened to 32 bits.
template <class Stored, class Wide>
KtStatus put_each(KtNat32 object, const unsigned char *at, KtNat32 count, void *s) noexcept {
  for (KtNat32 i = 0; i < count; ++i) {
    Stored v;
    // Copied by memcpy because a record is a raw block and the address carries no alignment
    // promise here.
    std::memcpy(&v, at + i * sizeof v, sizeof v);
    // The stream has no 16-bit form in use here, so a KtInt16 of -5 goes out as the 32-bit -5 and
    // a KtNat16 of 65535 as 65535.
    Wide w = Wide(v);
    const KtStatus status = kv_pg_io_put(object, &w, s);
    if (KI_FAILED(status)) return status;
  }
  return KI_STATUS_OK;
}

// The inverse of put_each: reads the wide form and narrows it to the stored width. Elements go
// into the record one by one, so a failure at element i leaves those before it already replaced.
template <class Stored, class Wide>
KtStatus get_each(KtNat32 object, unsigned char *at, KtNat32 count, void *s) noexcept {
  for (KtNat32 i = 0; i < count; ++i) {
    Wide w{};
    const KtStatus status = kv_pg_io_get(object, &w, s);
    if (KI_FAILED(status)) return status;
    const Stored v = Stored(w);
    std::memcpy(at + i * sizeof v, &v, sizeof v);
  }
  return KI_STATUS_OK;
}

}  // namespace

KtStatus kv_pg_io_put(KtNat32 type_word, void *object, void *stream) noexcept {
  auto f = reinterpret_cast<DataIo>(g_fetched.write);
  return f ? f(type_word, object, static_cast<_KtStream *>(stream)) : KI_STATUS_FAIL;
}

KtStatus kv_pg_io_get(KtNat32 type_word, void *destination, void *stream) noexcept {
  auto f = reinterpret_cast<DataIo>(g_fetched.read);
  return f ? f(type_word, destination, static_cast<_KtStream *>(stream)) : KI_STATUS_FAIL;
}

// A missing function gives KI_STATUS_OBJECT_NOT_STORED rather than KI_STATUS_FAIL;
// kv_pg_value_read takes any result but KI_STATUS_OK as the cue to use the allocating array read.
KtStatus kv_pg_io_get_into(KtNat32 type_word, void *room, KtNat32 capacity, KtNat32 *element_word, KtNat32 *count,
                           void *stream) noexcept {
  auto f = reinterpret_cast<ReadInto>(g_fetched.read_into);
  return f ? f(type_word, room, capacity, element_word, count, static_cast<_KtStream *>(stream))
           : KI_STATUS_OBJECT_NOT_STORED;
}

KtStatus kv_pg_io_release(KtDataObjectArray *array) noexcept {
  auto f = reinterpret_cast<Release>(g_fetched.release);
  return f ? f(array) : KI_STATUS_FAIL;
}

// Without the function there is no table to reset, which counts as success, unlike a missing read
// or write.
KtStatus kv_pg_io_reset_pointer_table(KtNat32 type, uint64_t expected) noexcept {
  auto f = reinterpret_cast<Reset>(g_fetched.reset);
  // Chains stay short: about one record per bucket, an odd count, within reason.
  const uint64_t buckets = std::clamp<uint64_t>(expected, 1999, 1u << 22) | 1u;
  // The clamp comes first and the low bit is set after it: 0 expected records give 1999 buckets,
  // 5000 give 5001, and ten million give 4194305, which still fits the 32-bit argument.
  return f ? f(nullptr, type, KtNat32(buckets)) : KI_STATUS_OK;
}

KtStatus kv_pg_value_write(const KtPropertyDescriptor *d, const unsigned char *at, void *s) noexcept {
  // A declared count of 0 is handled as one element, here and in kv_pg_value_read alike.
  const KtNat32 n = d->count ? d->count : 1;
  switch (d->type) {
    case KI_TYPE_INT32: return put_each<KtInt32, KtInt32>(KI_DATA_OBJECT_INT32, at, n, s);
    case KI_TYPE_NAT32: case KI_TYPE_BOOLEAN: case KI_TYPE_BITFIELD:
      return put_each<KtNat32, KtNat32>(KI_DATA_OBJECT_NAT32, at, n, s);
    case KI_TYPE_ENUM: return put_each<KtNat32, KtNat32>(kEnumObject, at, n, s);
    case KI_TYPE_INT16: return put_each<KtInt16, KtInt32>(KI_DATA_OBJECT_INT32, at, n, s);
    case KI_TYPE_NAT16: return put_each<KtNat16, KtInt32>(KI_DATA_OBJECT_INT32, at, n, s);
    case KI_TYPE_DOUBLE: return put_each<KtDouble, KtDouble>(KI_DATA_OBJECT_DOUBLE, at, n, s);
    // Three floats per element, each an object of its own: a count of 2 makes six float objects,
    // never an array, whatever the count.
    case KI_TYPE_COLOUR: case KI_TYPE_VECTOR: return put_each<KtFloat, KtFloat>(KI_DATA_OBJECT_FLOAT, at, 3 * n, s);
    case KI_TYPE_FLOAT:
      // The threshold is part of the stream's form and must equal the reader's: a count of 2
      // writes two float objects, a count of 4 one array object of four.
      if (n < 3) return put_each<KtFloat, KtFloat>(KI_DATA_OBJECT_FLOAT, at, n, s);
      {
        KtDataObjectArray a{n, KI_DATA_OBJECT_FLOAT, const_cast<unsigned char *>(at)};
        return kv_pg_io_put(KI_DATA_OBJECT_ARRAY, &a, s);
      }
    case KI_TYPE_STRING:
      for (KtNat32 i = 0; i < n; ++i) {
        char *text;
        // The record holds the string's pointer, not its characters; the write function is given
        // the address of a local copy of that pointer.
        std::memcpy(&text, at + i * sizeof text, sizeof text);
        const KtStatus status = kv_pg_io_put(KI_DATA_OBJECT_STRING, &text, s);
        if (KI_FAILED(status)) return status;
      }
      return KI_STATUS_OK;
    default: return is_pointer(d->type) ? KI_STATUS_OK : KI_STATUS_FAIL;
  }
}

KtStatus kv_pg_value_read(const KtPropertyDescriptor *d, unsigned char *at, void *s) noexcept {
  const KtNat32 n = d->count ? d->count : 1;
  switch (d->type) {
    case KI_TYPE_INT32: return get_each<KtInt32, KtInt32>(KI_DATA_OBJECT_INT32, at, n, s);
    case KI_TYPE_NAT32: case KI_TYPE_BOOLEAN: case KI_TYPE_BITFIELD:
      return get_each<KtNat32, KtNat32>(KI_DATA_OBJECT_NAT32, at, n, s);
    case KI_TYPE_ENUM: return get_each<KtNat32, KtNat32>(kEnumObject, at, n, s);
    case KI_TYPE_INT16: return get_each<KtInt16, KtInt32>(KI_DATA_OBJECT_INT32, at, n, s);
    case KI_TYPE_NAT16: return get_each<KtNat16, KtInt32>(KI_DATA_OBJECT_INT32, at, n, s);
    case KI_TYPE_DOUBLE: return get_each<KtDouble, KtDouble>(KI_DATA_OBJECT_DOUBLE, at, n, s);
    case KI_TYPE_COLOUR: case KI_TYPE_VECTOR: return get_each<KtFloat, KtFloat>(KI_DATA_OBJECT_FLOAT, at, 3 * n, s);
    case KI_TYPE_FLOAT: {
      if (n < 3) return get_each<KtFloat, KtFloat>(KI_DATA_OBJECT_FLOAT, at, n, s);
      constexpr KtNat32 kInto = KI_DATA_OBJECT_ARRAY | KI_DATA_OBJECT_BY_VALUE | KI_DATA_OBJECT_FLOAT;
      KtFloat room[16];  // a plane or a colour's worth without a block per record
      KtNat32 element = 0, got = 0;
      // Counts from 3 to 16 try the stack buffer first; 17 or more, or any status but
      // KI_STATUS_OK, go on to the array read below.
      if (n <= std::size(room) && kv_pg_io_get_into(kInto, room, n, &element, &got, s) == KI_STATUS_OK) {
        if (got != n) return KI_STATUS_FAIL;  // never past what the property holds
        std::memcpy(at, room, n * sizeof(KtFloat));
        return KI_STATUS_OK;
      }
      // Zeroed so that the release further down gets an empty array if the read fills nothing in.
      KtDataObjectArray a{};
      KtStatus status = kv_pg_io_get(KI_DATA_OBJECT_ARRAY | KI_DATA_OBJECT_BY_VALUE | KI_DATA_OBJECT_FLOAT, &a, s);
      if (!KI_FAILED(status) && (a.count != n || !a.elements)) status = KI_STATUS_FAIL;  // never past what the property holds
      // Copied before the release, since the elements belong to the array that is about to be
      // given back.
      if (!KI_FAILED(status)) std::memcpy(at, a.elements, n * sizeof(KtFloat));
      kv_pg_io_release(&a);  // a bad checksum fails the read after the elements were decoded
      return status;
    }
    case KI_TYPE_STRING:
      for (KtNat32 i = 0; i < n; ++i) {
        char *text = nullptr;
        const KtStatus status = kv_pg_io_get(KI_DATA_OBJECT_STRING, &text, s);
        // Strings read before the failure are already in the record, while this slot and the later
        // ones keep what they held.
        if (KI_FAILED(status)) return status;
        std::memcpy(at + i * sizeof text, &text, sizeof text);  // the record takes the string over
      }
      return KI_STATUS_OK;
    default: return is_pointer(d->type) ? KI_STATUS_OK : KI_STATUS_FAIL;
  }
}

namespace {

// One body for both directions, so that the choice between call-back, stored value and nothing to
// do cannot differ between writing and reading.
template <bool Write>
KtStatus io_property(KtNat32 kind_index, KtNat32 index, KtPrim p, void *record, void *stream) noexcept {
  KtPropertyDescriptor *d = kv_pg_descriptor(kind_index, index);
  if (!d || !p) return KI_STATUS_BAD_ARGUMENT;
  const auto &slot = Write ? d->write : d->read;
  // The slot is a union: kind index 0 is the primitive and uses the prim member, the other kinds
  // use entity. A property's own call-back is tried before the storage test, so it runs even for a
  // property the layout does not store.
  if (kind_index == 0 ? slot.prim != nullptr : slot.entity != nullptr)
    return Write ? kv_pg_evaluate_property_write(kind_index, index, p, record, stream)
                 : kv_pg_evaluate_property_read(kind_index, index, p, record, stream);
  const KtEntityContents *layout = p->contents->entities[kind_index];
  // This test must precede the address below, because an unstored property has offset -1, which
  // kv_rec_ptr asserts against.
  if (!kv_pg_layout_stores(layout, index) || !record) return KI_STATUS_OK;  // nothing stored to move
  unsigned char *at = kv_rec_ptr(record, layout->entries[index].offset, 1);
  return Write ? kv_pg_value_write(d, at, stream) : kv_pg_value_read(d, at, stream);
}

}  // namespace

KtStatus kv_pg_io_write_property(KtNat32 kind_index, KtNat32 index, KtPrim p, void *record, void *stream) noexcept {
  return io_property<true>(kind_index, index, p, record, stream);
}

KtStatus kv_pg_io_read_property(KtNat32 kind_index, KtNat32 index, KtPrim p, void *record, void *stream) noexcept {
  return io_property<false>(kind_index, index, p, record, stream);
}

// Tells whether a property belongs in the output: the primitive's own contents must store it, and
// so must the filter when one is given. Kinds are 1 to 4 in an id but 0 to 3 in the entities
// array, so id 0x203 is kind 2, index 3, and is looked up in entities[1]. An id of any other kind,
// or null own contents, gives false.
bool kv_pg_io_written(KtContents own, KtContents filter, KtNat32 id) noexcept {
  const KtNat32 kind = kv_pg_kind_of(id), index = kv_pg_index_of(id);
  if (kind < 1 || kind > 4 || !own) return false;
  if (!kv_pg_layout_stores(own->entities[kind - 1], index)) return false;
  return !filter || kv_pg_layout_stores(filter->entities[kind - 1], index);
}

// With present false the whole table is cleared, so no wrapper can call into a module that has
// gone. Otherwise each entry is looked up independently and may be null on its own, which is why
// every wrapper tests its entry before the call.
void kv_pg_io_fetch(bool present) noexcept {
  if (!present) {
    g_fetched = {};
    return;
  }
  g_fetched.write = KiCallBackGet(KI_CALL_BACK_OBJECT_DATA_WRITE);
  g_fetched.read = KiCallBackGet(KI_CALL_BACK_OBJECT_DATA_READ);
  g_fetched.release = KiCallBackGet(KI_CALL_BACK_OBJECT_DEALLOCATE_ARRAY);
  g_fetched.reset = KiCallBackGet(KI_CALL_BACK_OBJECT_RESET_POINTER_TABLE);
  g_fetched.read_into = KiCallBackGet(KI_CALL_BACK_OBJECT_READ_ARRAY_INTO);
}
