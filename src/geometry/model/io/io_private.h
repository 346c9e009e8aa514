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

#include <cstdint>
#include <vector>

#include "geometry/model/model_private.h"
#include "ki/object_io_types.h"

// Object types of the geometry model in the legacy stream, and their pointer forms.
constexpr KtNat32 kKvPgRef = KI_DATA_OBJECT_BY_REFERENCE;
constexpr KtNat32 kKvPgPrimRef = kKvPgRef | KI_OBJECT_GEOMETRY_PRIMITIVE;
constexpr KtNat32 kKvPgPolyRef = kKvPgRef | KI_OBJECT_GEOMETRY_POLYGON;
constexpr KtNat32 kKvPgVertRef = kKvPgRef | KI_OBJECT_GEOMETRY_VERTEX;
constexpr KtNat32 kKvPgEdgeRef = kKvPgRef | KI_OBJECT_GEOMETRY_EDGE;
constexpr KtNat32 kKvPgVrefRef = kKvPgRef | KI_OBJECT_GEOMETRY_CORNER_LIST;
constexpr KtNat32 kKvPgListRef = kKvPgRef | KI_OBJECT_GEOMETRY_REFERENCE_LIST;

// A set of addresses in one flat table (linear probing, at most half
// full). Insert may throw bad_alloc.
class KvPgPointerTable {
 public:
  bool contains(const void *a) const noexcept {
    if (!a || slots_.empty()) return false;
    for (size_t i = home(a);; i = (i + 1) & mask()) {
      if (slots_[i] == a) return true;
      if (!slots_[i]) return false;
    }
  }
  void insert(void *a) {
    if (!a) return;
    if (2 * (count_ + 1) > slots_.size()) grow();
    size_t i = home(a);
    for (; slots_[i]; i = (i + 1) & mask())
      if (slots_[i] == a) return;
    slots_[i] = a;
    ++count_;
  }
  // Later members of the run move back into the gap, so no search stops early.
  void erase(const void *a) noexcept {
    if (!a || slots_.empty()) return;
    size_t i = home(a);
    for (; slots_[i] != a; i = (i + 1) & mask())
      if (!slots_[i]) return;
    slots_[i] = nullptr;
    --count_;
    for (size_t j = (i + 1) & mask(); slots_[j]; j = (j + 1) & mask()) {
      const size_t h = home(slots_[j]);
      if (((j - h) & mask()) >= ((j - i) & mask())) {  // its home is not between the gap and j
        slots_[i] = slots_[j];
        slots_[j] = nullptr;
        i = j;
      }
    }
  }

 private:
  size_t mask() const noexcept { return slots_.size() - 1; }
  size_t home(const void *a) const noexcept {
    uint64_t h = uint64_t(reinterpret_cast<uintptr_t>(a)) * 0x9E3779B97F4A7C15ull;
    return size_t(h ^ (h >> 32)) & mask();
  }
  void grow() {
    std::vector<void *> old(slots_.empty() ? 64 : 2 * slots_.size(), nullptr);
    old.swap(slots_);
    count_ = 0;
    for (void *a : old)
      if (a) insert(a);
  }
  std::vector<void *> slots_;
  size_t count_ = 0;
};

// The set of records a read made: a read notes every record it makes and
// asks about every reference, so neither may allocate per entry. Records
// come from pools in runs, so an 8-aligned address is a bit in its 4 KiB
// page's map: the few pages in use stay in cache where a table of single
// addresses misses on nearly every look-up. Others go to a plain table.
// Insert may throw bad_alloc.
class KvPgAddressSet {
 public:
  bool contains(const void *a) const noexcept {
    const uintptr_t u = reinterpret_cast<uintptr_t>(a);
    if (u & 7) return odd_.contains(a);
    if (!a || pages_.empty()) return false;
    const Page *page = find(key_of(u));
    return page && ((page->bits[bit_of(u) >> 6] >> (bit_of(u) & 63)) & 1);
  }
  void insert(void *a) {
    const uintptr_t u = reinterpret_cast<uintptr_t>(a);
    if (u & 7) return odd_.insert(a);
    if (!a) return;
    Page *page = find(key_of(u));
    if (!page) page = add(key_of(u));
    page->bits[bit_of(u) >> 6] |= uint64_t(1) << (bit_of(u) & 63);
  }
  // A page's entry stays when its last bit goes: searches never stop at a gap.
  void erase(const void *a) noexcept {
    const uintptr_t u = reinterpret_cast<uintptr_t>(a);
    if (u & 7) return odd_.erase(a);
    if (!a || pages_.empty()) return;
    if (Page *page = const_cast<Page *>(find(key_of(u))))
      page->bits[bit_of(u) >> 6] &= ~(uint64_t(1) << (bit_of(u) & 63));
  }

 private:
  struct Page {
    uintptr_t key;  // page number + 1; 0 an empty slot
    uint64_t bits[8];
  };
  static uintptr_t key_of(uintptr_t u) noexcept { return (u >> 12) + 1; }
  static unsigned bit_of(uintptr_t u) noexcept { return unsigned(u & 4095) >> 3; }
  size_t mask() const noexcept { return pages_.size() - 1; }
  size_t home(uintptr_t key) const noexcept {
    const uint64_t h = uint64_t(key) * 0x9E3779B97F4A7C15ull;
    return size_t(h ^ (h >> 32)) & mask();
  }
  const Page *find(uintptr_t key) const noexcept {
    if (pages_.empty()) return nullptr;
    if (pages_[last_].key == key) return &pages_[last_];
    for (size_t i = home(key);; i = (i + 1) & mask()) {
      if (pages_[i].key == key) {
        last_ = i;
        return &pages_[i];
      }
      if (!pages_[i].key) return nullptr;
    }
  }
  Page *find(uintptr_t key) noexcept { return const_cast<Page *>(static_cast<const KvPgAddressSet *>(this)->find(key)); }
  Page *add(uintptr_t key) {
    if (2 * (count_ + 1) > pages_.size()) grow();
    size_t i = home(key);
    while (pages_[i].key) i = (i + 1) & mask();
    pages_[i] = Page{key, {}};
    ++count_;
    last_ = i;
    return &pages_[i];
  }
  void grow() {
    std::vector<Page> old(pages_.empty() ? 16 : 2 * pages_.size(), Page{0, {}});
    old.swap(pages_);
    for (const Page &page : old) {
      if (!page.key) continue;
      size_t i = home(page.key);
      while (pages_[i].key) i = (i + 1) & mask();
      pages_[i] = page;
    }
    last_ = 0;
  }
  std::vector<Page> pages_;
  size_t count_ = 0;
  mutable size_t last_ = 0;  // the page found last: records are made and named in runs
  KvPgPointerTable odd_;
};

// The records one primitive's read made, so that lists and references take
// only their own records, and those whose elements are still being read
// (innermost last): a list may not take one of those, since a failure
// frees it with its element while the list holds it.
// A corner node a polygon's ring holds is the polygon's from then on, even
// where another child record still names it (an unknown element kept whole
// can hold the record that made it): only the polygon's ring releases it.
struct KvPgMade {
  KvPgAddressSet records;
  std::vector<void *> open;
  KvPgAddressSet corners;  // nodes of the corner rings polygons took
};

// What one primitive's read or write keeps; saved on entry of every nested
// primitive and restored on each exit.
struct KvPgIoState {
  KtPrim writing;          // the primitive being written
  KtPrim inside;           // the real primitive a proxy being written stands for
  KtContents output;       // the contents written with (the filter), or null for the primitive's own
  KtPrim reading;          // the primitive being read
  KtContents file;         // the contents its stored masks name
  KtPrim top;              // the first primitive of kind 8 or less in this tree
  KvPgMade *made;          // what the read of reading made
  bool full;               // reading is read from the archive's element form
  const KtNat32 *ids;      // that form's stored property ids, in stored order
  KtNat32 id_count;
};
KvPgIoState &kv_pg_io_state() noexcept;

// Saves the enclosing primitive's state on entry and restores it on every exit.
class KvPgIoScope {
 public:
  KvPgIoScope() noexcept : saved_(kv_pg_io_state()) {}
  ~KvPgIoScope() { kv_pg_io_state() = saved_; }
  KvPgIoScope(const KvPgIoScope &) = delete;
  KvPgIoScope &operator=(const KvPgIoScope &) = delete;

 private:
  KvPgIoState saved_;
};

// Records made for, or by, the primitive being read.
bool kv_pg_io_made_here(void *record) noexcept;
// Gives the nodes of a sound corner ring to the polygon that links it; false
// when one cannot be noted (out of memory), and the polygon drops the ring.
bool kv_pg_io_take_corners(void *head) noexcept;
// Whether a polygon of the primitive being read holds this corner node.
bool kv_pg_io_corner_taken(void *node) noexcept;
// Made here and its element read to its end.
bool kv_pg_io_closed_here(void *record) noexcept;
// Whether a record element of the primitive being read is still open: a
// list read there could take records that the open element's unwind frees.
bool kv_pg_io_inside_record() noexcept;
// Whether a record of kind (2-4) is on its list of the primitive being read.
bool kv_pg_io_listed(KtNat32 kind, void *record) noexcept;
// Marks a record's element as being read (false when out of memory), and read to its end.
bool kv_pg_io_open(void *record) noexcept;
void kv_pg_io_close(void *record) noexcept;
// A record of kind (2-4) or a corner node (0) for the primitive being read,
// and its release while it is on no ring yet.
void *kv_pg_io_make(KtNat32 kind) noexcept;
void kv_pg_io_unmake(KtNat32 kind, void *record) noexcept;

// Record links by property id; null, or nothing done, where the layout has none.
KtInt32 kv_pg_io_offset(KtPrim p, KtNat32 id) noexcept;
void *kv_pg_io_link(KtPrim p, void *record, KtNat32 id) noexcept;
void kv_pg_io_set_link(KtPrim p, void *record, KtNat32 id, void *to) noexcept;
// The records of a ring from its head along next, at most limit of them;
// false when the walk does not come back to the head. May throw bad_alloc.
bool kv_pg_io_ring(KtPrim p, void *head, KtNat32 next, std::vector<void *> *out, size_t limit = SIZE_MAX);
// A corner ring that closes and names only vertices of the primitive read.
bool kv_pg_io_corners_sound(void *head) noexcept;
// Whether corner lists travel node by node (edges name single corners).
bool kv_pg_io_single_corners_written(KtPrim p) noexcept;
bool kv_pg_io_single_corners_read() noexcept;
// The contents primitives are written with (the filter), or null.
KtContents kv_pg_io_output_contents() noexcept;
// The flags stored for a primitive: without RETAINED or EDGES when those lists are not written.
KtNat32 kv_pg_io_stored_flags(KtPrim p) noexcept;
// The stored masks' contents, null unless each names only declared properties of its kind.
KtContents kv_pg_io_file_contents(const KtNat32 masks[4][4]) noexcept;
// Lays an allocated primitive out for what a file holds: the file's
// contents with the kind's defaults, the stored flags less this process's own.
KtStatus kv_pg_io_lay_out(KtPrim p, KtNat32 flags, KtContents file) noexcept;
// After a primitive's values are read: a group or instance reaching itself
// through its members is refused; planes recomputed, bounds reset when the file had none.
KtStatus kv_pg_io_finish_read(KtPrim p, KtContents file, const char *reader) noexcept;
// A primitive from the free list, laid out by the default contents.
KtPrim kv_pg_io_allocate_primitive() noexcept;
// A primitive left by a failed read is a shell without its record: a
// writer refuses it instead of reading fields it does not have.
inline bool kv_pg_io_is_shell(KtPrim p) noexcept { return !p->record; }

// Nested object I/O through the object module; KI_STATUS_FAIL without it.
KtStatus kv_pg_io_put(KtNat32 type_word, void *object, void *stream) noexcept;
KtStatus kv_pg_io_get(KtNat32 type_word, void *destination, void *stream) noexcept;
KtStatus kv_pg_io_release(KtDataObjectArray *array) noexcept;
// A top-level array of numbers or of back references read into the
// caller's room without a block of its own, where the object module can
// (KvDataObjectReadArrayInto); any other answer than 0 read nothing, and
// the array is then read with kv_pg_io_get.
KtStatus kv_pg_io_get_into(KtNat32 type_word, void *room, KtNat32 capacity, KtNat32 *element_word, KtNat32 *count,
                           void *stream) noexcept;
// Forget the references of one type met so far (the first stream's table),
// with room for about expected records.
KtStatus kv_pg_io_reset_pointer_table(KtNat32 type, uint64_t expected) noexcept;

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

// The slot of a value call-back (read, write, archive read or write) for a
// property: each comes in a group of four, primitive, polygon, vertex, edge.
inline KtNat32 kv_pg_io_value_slot(KtNat32 base, KtNat32 id) noexcept {
  switch (kv_pg_kind_of(id)) {
    case KI_PROP_KIND_PRIMITIVE: return base;
    case KI_PROP_KIND_POLYGON: return base + 1;
    case KI_PROP_KIND_VERTEX: return base + 2;
    default: return base + 3;
  }
}

// The row of a table (rows with an id) for the property whose call-back runs, or null.
template <class Row, size_t N>
const Row *kv_pg_io_current_row(const Row (&rows)[N]) noexcept {
  const KvPgCurrentProperty &c = kv_pg_current_property();
  const KtNat32 id = c.descriptor ? c.descriptor->id : 0;
  for (const Row &r : rows)
    if (r.id == id) return &r;
  return nullptr;
}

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
// Releases the archive data a primitive kept from its read (a destroyed primitive's).
void kv_pg_archive_release_unknown(KtPrim p) noexcept;
void kv_pg_io_fetch(bool present) noexcept;
void kv_pg_io_stop() noexcept;

// The stream form of "procclass" (proc_class.cpp): the class's name, then
// what the class writes; an unknown name leaves the class unset.
KtStatus kv_pg_procclass_stream_write(KtPrim p, void *stream) noexcept;
KtStatus kv_pg_procclass_stream_read(KtPrim p, void *stream) noexcept;

// Procedural proxies (proxy.cpp): a proxy standing for primitive (null for
// null or out of memory); whether a primitive is one; its real primitives,
// loaded when needed, as a new list (null for any other primitive); the
// same, the proxy forgetting them so that the caller owns them.
KtPrim kv_pg_primitive_create_proxy(KtPrim primitive) noexcept;
KtBoolean kv_pg_primitive_is_proxy(KtPrim primitive) noexcept;
KtPrimRef kv_pg_primitive_proxy_get_primitive(KtPrim proxy) noexcept;
KtPrimRef kv_pg_primitive_proxy_detach_primitive(KtPrim proxy) noexcept;
// The proxy class and its free list, made at module start, gone at stop.
KtStatus kv_pg_proxy_start() noexcept;
KtStatus kv_pg_proxy_stop() noexcept;

#endif
