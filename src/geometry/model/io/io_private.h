/*
** Primitives in the legacy object stream: the geometry module's own object
** types (primitive, polygon, vertex, edge, corner list), the standard
** readers and writers of property values, and the reader and writer state
** that nested primitives save and restore. C++ only; included by the files
** of src/geometry/model/io/ and the module frame.
**
** The object modules are reached through their call-backs, fetched at
** module update while they are initialised; without them every call here
** answers KI_STATUS_FAIL. The state is the calling thread's, so two threads
** may each read or write their own stream.
*/
#ifndef KV_PG_IO_PRIVATE_H
#define KV_PG_IO_PRIVATE_H

#include "geometry/model/model_private.h"
#include "ki/data_object.h"

// Object types of the geometry model in the legacy stream, and their pointer forms.
constexpr KtNat32 kKvPgRef = KI_DATA_OBJECT_BY_REFERENCE;
constexpr KtNat32 kKvPgPrimRef = kKvPgRef | KI_OBJECT_GEOMETRY_PRIMITIVE;
constexpr KtNat32 kKvPgPolyRef = kKvPgRef | KI_OBJECT_GEOMETRY_POLYGON;
constexpr KtNat32 kKvPgVertRef = kKvPgRef | KI_OBJECT_GEOMETRY_VERTEX;
constexpr KtNat32 kKvPgEdgeRef = kKvPgRef | KI_OBJECT_GEOMETRY_EDGE;
constexpr KtNat32 kKvPgVrefRef = kKvPgRef | KI_OBJECT_GEOMETRY_CORNER_LIST;

// What one primitive's read or write keeps; saved on entry of every nested
// primitive and restored on each exit.
struct KvPgIoState {
  KtPrim writing;          // the primitive being written
  KtContents output;       // the contents written with (the filter), or null for the primitive's own
  KtPrim reading;          // the primitive being read
  KtContents file;         // the contents its stored masks name
  KtPrim top;              // the first primitive of kind 8 or less in this tree
};
KvPgIoState &kv_pg_io_state() noexcept;

// Nested object I/O through the object module; KI_STATUS_FAIL without it.
KtStatus kv_pg_io_put(KtNat32 type_word, void *object, void *stream) noexcept;
KtStatus kv_pg_io_get(KtNat32 type_word, void *destination, void *stream) noexcept;
KtStatus kv_pg_io_release(KtDataObjectArray *array) noexcept;
// Forget the references of one type met so far (the first stream's table),
// with room for about expected records.
KtStatus kv_pg_io_reset_pointer_table(KtNat32 type, uint64_t expected) noexcept;
// The bytes of a stream, 0 when unknown.
uint64_t kv_pg_io_stream_length(void *stream) noexcept;

// The value of one property at its place in a record, by its data type.
KtStatus kv_pg_value_write(const KtPropertyDescriptor *d, const unsigned char *at, void *stream) noexcept;
KtStatus kv_pg_value_read(const KtPropertyDescriptor *d, unsigned char *at, void *stream) noexcept;
// The property's own call-back when it has one, else the standard form
// above (pointer types move nothing). kind_index 0-3; record is the
// primitive's record for kind 0.
KtStatus kv_pg_io_write_property(KtNat32 kind_index, KtNat32 index, KtPrim primitive, void *record,
                                 void *stream) noexcept;
KtStatus kv_pg_io_read_property(KtNat32 kind_index, KtNat32 index, KtPrim primitive, void *record,
                                void *stream) noexcept;

// The layout of a kind (1-4) in contents.
inline KtEntityContents *kv_pg_layout(KtContents contents, KtNat32 kind) noexcept {
  return contents ? contents->entities[kind - 1] : nullptr;
}
// Whether a property id is stored by both the primitive's contents and the filter.
bool kv_pg_io_written(KtContents own, KtContents filter, KtNat32 id) noexcept;

// Module update and stop: declare the object types, install the stream
// call-backs of the standard properties, fetch the object functions.
KtStatus kv_pg_io_update() noexcept;
// The same for the tagged archive's "Prim" element (prim_archive.cpp).
KtStatus kv_pg_archive_update() noexcept;
void kv_pg_archive_stop() noexcept;
void kv_pg_io_fetch(bool present) noexcept;
void kv_pg_io_stop() noexcept;

#endif
