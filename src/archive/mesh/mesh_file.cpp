/*
** Mesh files ("KVM"): KiMeshSave writes the mesh primitives of a list with
** a chosen set of their properties, KiMeshLoad reads such a file back into
** new mesh primitives. The file starts with a header and a table of the
** properties it holds (id, name, data type, count, byte size), then one
** record per mesh: a header of counts and property ids, the primitive's
** values, its vertex, edge and polygon records, each polygon with the
** indices of its vertices. Numbers are 32-bit in the writer's byte order
** (little-endian here) in the binary form. The text form writes numbers as
** decimal tokens and pointers as hexadecimal ("0x") tokens, each after a
** space, and property bytes as hexadecimal pairs run together; a space
** goes before such a run only where a token would otherwise run into it.
**
** Workload: a few meshes of up to millions of entities per file, streamed
** through the module's byte call-backs; the writer buffers 4 KiB at a time,
** the reader asks for at most 512 bytes at once.
**
** Reading trusts nothing it reads: every count, size, id and index is
** checked against the property table, the reader's own declarations and
** the data before use, and entities are made only as their records arrive.
** Records that carry no bytes (vertices or edges saved without properties
** of their kind) come from an allowance that grows with the bytes read
** (control KI_CONTROL_MESH_BARE_RECORDS), so memory stays in proportion to
** the file. A damaged file ends loading with diagnostic KI_MESH_MSG_DAMAGED
** (or KI_MESH_MSG_TABLE for a table this engine does not accept) and the
** meshes read before it. A pointer is stored as its marshalling number and
** is never read back as an address: loaded link fields are rebuilt from
** the records' order. Saving only reads the meshes.
*/
#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "archive/mesh/mesh_private.h"
#include "ki/status.h"
#include "ki/diagnostics.h"
#include "ki/journal.h"
#include "system/kit/endian.h"

namespace {

constexpr char kMagic[3] = {'K', 'V', 'M'};
constexpr KtNat32 kFileVersion = 2;
constexpr KtNat32 kWordSize = 4;
constexpr KtNat32 kVersionSwapLimit = 8;        // version - 1 above this: other byte order
constexpr KtNat32 kIdAlias = 50;                // a file id undeclared here may live at id + 50
constexpr size_t kWriteChunk = 4096;
constexpr size_t kReadChunk = KV_MI_READ_BUFFER_SIZE / 2;  // hex doubles a request
constexpr char kRadiosityName[] = "kiradios:save_state";
constexpr KtStatus kDamaged = KI_STATUS_WARNING | KI_STATUS_FAIL;

static_assert(KV_MI_READ_BUFFER_SIZE >= 2 * kReadChunk, "a hex chunk fits the read buffer");

void report(KtInt32 number, const char *text, KtStatus status = kDamaged) noexcept {
  KiDiagnosticBegin(status, number, KI_MODULE_MESHIO);
  KiDiagnosticString(text);
  KiDiagnosticEnd();
}

// Types whose values are addresses: stored as one 32-bit number each.
bool pointer_like(KtNat32 type) noexcept {
  switch (type) {
    case KI_TYPE_GENERIC_PTR: case KI_TYPE_INT32_PTR: case KI_TYPE_NAT32_PTR: case KI_TYPE_FLOAT_PTR:
    case KI_TYPE_DOUBLE_PTR: case KI_TYPE_ENUM_PTR: case KI_TYPE_BOOLEAN_PTR: case KI_TYPE_COLOUR_PTR:
    case KI_TYPE_VECTOR_PTR: case KI_TYPE_POINT_PTR: case KI_TYPE_FUNC: case KI_TYPE_DATA_PTR:
    case KI_TYPE_INT16_PTR: case KI_TYPE_NAT16_PTR: case KI_TYPE_BITFIELD_PTR: case KI_TYPE_NAT8_PTR:
    case KI_TYPE_COMPLEX_PTR: case KI_TYPE_COLOUR4_PTR: case KI_TYPE_SHADER:
      return true;
    default:
      return false;
  }
}

// A property as declared here or as a file's table describes it.
struct Property {
  KtNat32 id = 0;
  std::string name;
  KtNat32 type = 0, count = 0, size = 0;  // size: the declared byte size in memory
  KtNat32 file_size() const noexcept { return pointer_like(type) ? count * 4 : size; }
};

KtStatus enquire(KtNat32 id, Property *p) noexcept {
  const char *name = nullptr;
  KtNat32 type = 0, count = 0;
  KtNat16 size = 0;
  KtStatus status = KiPropertyEnquire(id, &name, &type, &count, &size);
  if (KI_FAILED(status)) return status;
  p->id = id;
  p->name = name ? name : "";
  p->type = type;
  p->count = count;
  p->size = pointer_like(type) ? KtNat32(count * sizeof(void *)) : size;
  return status;
}

KtPrimRef *next_of(KtPrimRef r) noexcept { return &r->next; }

// Address of a primitive property in the primitive's own record; null when
// its contents lacks it (the geometry model would hand out the default).
unsigned char *primitive_field(KtPrim prim, KtNat32 id) noexcept {
  if (KiContentsFindOffset(KiPrimitiveGetContents(prim), id) < 0) return nullptr;
  KtData cell{};
  if (KI_FAILED(KiPrimitiveGetProperty(prim, id, &cell))) return nullptr;
  return static_cast<unsigned char *>(cell.value.ptr);
}

void *load_pointer(const unsigned char *field) noexcept {
  void *p;
  std::memcpy(&p, field, sizeof p);
  return p;
}
void store_pointer(unsigned char *field, const void *p) noexcept { std::memcpy(field, &p, sizeof p); }

// A count as the model answers it: stored, or counted from the ring by the
// property's default when the layout keeps none (as the creators' meshes).
KtInt32 count_of(KtPrim prim, KtNat32 id) noexcept {
  KtData cell{};
  KtInt32 n = 0;
  if (!KI_FAILED(KiPrimitiveGetProperty(prim, id, &cell)) && cell.value.ptr) std::memcpy(&n, cell.value.ptr, sizeof n);
  return n < 0 ? 0 : n;
}

// The entities of one kind in ring order from the primitive's list field
// along the link field, at most limit of them; a ring that does not close
// or ends early is cut where it repeats or stops.
std::vector<unsigned char *> walk_ring(KtPrim prim, KtNat32 list_id, KtNat32 link_id, KtInt32 limit) {
  std::vector<unsigned char *> ring;
  const unsigned char *list = primitive_field(prim, list_id);
  const KtInt32 link = KiContentsFindOffset(KiPrimitiveGetContents(prim), link_id);
  if (!list || link < 0 || limit <= 0) return ring;
  std::unordered_set<unsigned char *> seen;
  for (auto *e = static_cast<unsigned char *>(load_pointer(list)); e && KtInt32(ring.size()) < limit;
       e = static_cast<unsigned char *>(load_pointer(e + link))) {
    if (!seen.insert(e).second) break;
    ring.push_back(e);
  }
  return ring;
}

// ---- writing ----

class Output {
 public:
  Output(KvMeshModule *m, bool text) : m_(m), text_(text) {}
  KtStatus status() const noexcept { return status_; }
  // The number an address is written as: the journal's marshalling
  // number, or with file ordinals on its place among the addresses this
  // file wrote (1 on; null 0), so one content gives the same bytes.
  KtNat32 number_of(const void *address) {
    KtNat32 id = 0;
    if (!address) return 0;
    if (!m_->file_ordinals) {
      fail(KiMarshalForwards(address, &id) & ~KtStatus(KI_STATUS_FAIL));
      return id;
    }
    return ordinals_.emplace(address, KtNat32(ordinals_.size() + 1)).first->second;
  }

  void raw(const void *bytes, size_t n) {
    buffer_.append(static_cast<const char *>(bytes), n);
    if (buffer_.size() >= kWriteChunk) flush();
  }
  void number(KtInt32 v) {
    if (text_) {
      char t[16];
      token(t, size_t(std::snprintf(t, sizeof t, " %" PRId32, v)));
    } else {
      unsigned char b[4];
      kv_ss_put_le32(b, KtNat32(v));
      raw(b, 4);
    }
  }
  // A stored pointer: its 32-bit number, as hexadecimal text in the text form.
  void pointer(KtNat32 v) {
    if (text_) {
      char t[16];
      token(t, size_t(std::snprintf(t, sizeof t, " 0x%" PRIx32, v)));
    } else {
      unsigned char b[4];
      kv_ss_put_le32(b, v);
      raw(b, 4);
    }
  }
  void name(const std::string &s) {
    if (text_) {
      raw(" ", 1);
      raw(s.data(), s.size());
      raw(" ", 1);
      after_token_ = false;
    } else {
      raw(s.c_str(), s.size() + 1);
    }
  }
  void newline() {
    if (!text_) return;
    raw("\n", 1);
    after_token_ = false;
  }
  // Property bytes: hexadecimal pairs with no separators in the text form,
  // straight after what precedes them. Only a number or pointer token would
  // run on into the digits, so a space parts them from one.
  void bytes(const unsigned char *p, size_t n) {
    if (!text_) return raw(p, n);
    if (n == 0) return;
    if (after_token_) raw(" ", 1);
    after_token_ = false;
    static const char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
      const char pair[2] = {kHex[p[i] >> 4], kHex[p[i] & 0xF]};
      raw(pair, 2);
    }
  }
  void fail(KtStatus s) noexcept { status_ |= s; }
  bool ok() const noexcept { return !KI_FAILED(status_); }
  // A text file that ends in a token ends its line too, so that what a
  // carrier writes after it (another file) does not run into the token.
  void end() {
    if (after_token_) newline();
  }
  void flush() {
    if (ok() && !buffer_.empty()) status_ |= m_->writer(KtNat32(buffer_.size()), buffer_.data());
    buffer_.clear();
  }

 private:
  void token(const char *t, size_t n) {
    raw(t, n);
    after_token_ = true;
  }

  KvMeshModule *m_;
  bool text_;
  std::unordered_map<const void *, KtNat32> ordinals_;
  bool after_token_ = false;  // the text form's last output was a number or pointer token
  std::string buffer_;
  KtStatus status_ = KI_STATUS_OK;
};

// A property value at field: its bytes, or one marshalling number per address.
void write_value(Output &out, const unsigned char *field, const Property &p) {
  if (!pointer_like(p.type)) return out.bytes(field, p.size);
  for (KtNat32 i = 0; i < p.count; ++i) out.pointer(out.number_of(load_pointer(field + i * sizeof(void *))));
}

void write_records(Output &out, const std::vector<unsigned char *> &entities, KtContents contents,
                   const std::vector<const Property *> &props, KtNat32 kind) {
  for (unsigned char *e : entities)
    for (const Property *p : props)
      if (KI_PROP_KIND(p->id) == kind) write_value(out, e + KiContentsFindOffset(contents, p->id), *p);
}

KtStatus write_mesh(Output &out, KtPrim prim, const std::vector<Property> &table) {
  const KtContents contents = KiPrimitiveGetContents(prim);
  const auto verts = walk_ring(prim, KI_PROP_PRIM_VERTS, KI_PROP_VERT_NEXT, count_of(prim, KI_PROP_PRIM_NVERTS));
  const auto edges = walk_ring(prim, KI_PROP_PRIM_EDGES, KI_PROP_EDGE_NEXT, count_of(prim, KI_PROP_PRIM_NEDGES));
  const auto polys = walk_ring(prim, KI_PROP_PRIM_POLYS, KI_PROP_POLY_NEXT, count_of(prim, KI_PROP_PRIM_NPOLYS));
  std::vector<const Property *> held;
  for (const Property &p : table)
    if (p.id == KI_PROP_PRIM_FLAGS || KiContentsFindOffset(contents, p.id) >= 0) held.push_back(&p);

  // Polygon corners are written as vertex indices; a corner off the vertex
  // ring cannot be, and the mesh is refused before a byte is written.
  std::unordered_map<const void *, KtInt32> index;
  for (size_t i = 0; i < verts.size(); ++i) index.emplace(verts[i], KtInt32(i));
  const KtInt32 vrefs = KiContentsFindOffset(contents, KI_PROP_POLY_VREFS);
  std::vector<std::vector<KtInt32>> corners(polys.size());
  for (size_t i = 0; i < polys.size(); ++i) {
    if (vrefs < 0) break;
    // A ring is held by its last node; its successor is the first corner.
    const auto *held = static_cast<KtVref>(load_pointer(polys[i] + vrefs));
    KtVref first = held ? held->next : nullptr;
    std::unordered_set<KtVref> seen;
    for (KtVref r = first; r && seen.insert(r).second; r = r->next) {
      auto at = index.find(r->vertex);
      if (at == index.end()) {
        report(KI_MESH_MSG_INCONSISTENT, "a polygon corner refers to a vertex off the mesh's vertex ring");
        return KI_STATUS_FAIL;
      }
      corners[i].push_back(at->second);
      if (r->next == first) break;
    }
  }

  out.number(0);
  out.number(KtInt32(verts.size()));
  out.number(KtInt32(edges.size()));
  out.number(KtInt32(polys.size()));
  out.number(KtInt32(held.size()));
  for (const Property *p : held) out.number(KtInt32(p->id));
  out.newline();
  for (const Property *p : held) {
    if (KI_PROP_KIND(p->id) != KI_PROP_KIND_PRIMITIVE) continue;
    if (p->id == KI_PROP_PRIM_FLAGS) out.number(KtInt32(KiPrimitiveGetFlags(prim)));
    else if (const unsigned char *field = primitive_field(prim, p->id)) write_value(out, field, *p);
  }
  write_records(out, verts, contents, held, KI_PROP_KIND_VERTEX);
  write_records(out, edges, contents, held, KI_PROP_KIND_EDGE);
  for (size_t i = 0; i < polys.size(); ++i) {
    for (KtInt32 c : corners[i]) out.number(c);
    out.number(-1);
    out.newline();
    write_records(out, {polys[i]}, contents, held, KI_PROP_KIND_POLYGON);
  }
  return out.status();
}

KtStatus save(KvMeshModule *m, KtPrimRef list, KtInt32 count, const KtNat32 *ids) {
  std::vector<KtPrim> meshes;
  std::unordered_set<KtPrimRef> seen;
  for (KtPrimRef r = list; r && seen.insert(r).second; r = *next_of(r))
    if (KI_PRIM_KIND(KiPrimitiveGetFlags(r->primitive)) == KI_PRIM_KIND_MESH) meshes.push_back(r->primitive);
  if (meshes.empty()) return KI_STATUS_OK;

  std::vector<Property> table{size_t(count)};
  int64_t table_size = 0;
  KtStatus status = KI_STATUS_OK;
  for (KtInt32 i = 0; i < count; ++i) {
    status |= enquire(ids[i], &table[size_t(i)]);
    if (KI_FAILED(status)) return status;
    const std::string &name = table[size_t(i)].name;
    // A name the reader cannot take back is refused before anything is written.
    if (name.size() >= KV_MI_NAME_SIZE || name.find_first_of(" \n") != std::string::npos || name.empty()) {
      report(KI_MESH_MSG_INCONSISTENT, "a property name is empty, longer than 127 bytes or holds a space");
      return KI_STATUS_FAIL;
    }
    table_size += 16 + int64_t(name.size()) + 1;
  }
  if (table_size > INT32_MAX || meshes.size() > size_t(INT32_MAX)) return KI_STATUS_BAD_ARGUMENT;

  m->format = m->format_control;
  Output out(m, m->format != KI_MESH_FORMAT_BINARY);
  out.raw(kMagic, 3);
  out.raw(m->format == KI_MESH_FORMAT_BINARY ? "B" : "A", 1);
  for (KtInt32 word : {KtInt32(kFileVersion), KtInt32(kWordSize), KtInt32(4), count, KtInt32(meshes.size()),
                       KtInt32(table_size), KtInt32(0)})
    out.number(word);
  for (const Property &p : table) {
    out.number(KtInt32(p.id));
    out.name(p.name);
    out.number(KtInt32(p.type));
    out.number(KtInt32(p.count));
    out.number(KtInt32(p.file_size()));
    out.newline();
  }
  for (KtPrim prim : meshes) {
    status |= write_mesh(out, prim, table);
    if (KI_FAILED(status) || !out.ok()) return status | out.status();
  }
  out.end();
  out.flush();
  return status | out.status();
}

// ---- reading ----

class Input {
 public:
  Input(KvMeshModule *m) : m_(m), bare_left_(m->bare_records) {}
  bool text() const noexcept { return m_->format == KI_MESH_FORMAT_TEXT; }
  const char *fault = nullptr;  // what went wrong, for the diagnostic

  bool failed(const char *why) noexcept {
    if (!fault) fault = why;
    return false;
  }
  bool raw(void *destination, size_t n) noexcept {
    auto *d = static_cast<unsigned char *>(destination);
    while (n) {
      KtNat32 chunk = KtNat32(std::min(n, kReadChunk));
      if (KI_FAILED(m_->reader(&chunk, d))) return failed("the file ends inside a record or cannot be read");
      bare_left_ += chunk;
      d += chunk;
      n -= chunk;
    }
    return true;
  }
  // Reads a text token into name (at most 127 bytes); a token ends at a space, a newline or the end.
  bool token(size_t *length) noexcept {
    char c = ' ';
    do {
      if (!raw(&c, 1)) return false;
    } while (c == ' ' || c == '\n');
    size_t n = 0;
    for (;;) {
      if (n + 1 >= KV_MI_NAME_SIZE) return failed("a text token is longer than 127 bytes");
      m_->name[n++] = c;
      KtNat32 one = 1;
      if (KI_FAILED(m_->reader(&one, &c))) break;
      ++bare_left_;
      if (c == ' ' || c == '\n') break;
    }
    m_->name[n] = '\0';
    *length = n;
    return true;
  }
  bool number(KtInt32 *v) noexcept {
    if (text()) {
      size_t n = 0;
      if (!token(&n)) return false;
      char *end = nullptr;
      errno = 0;
      const long long x = std::strtoll(m_->name, &end, 10);
      if (*end || errno || x < INT32_MIN || x > INT32_MAX) return failed("a number of the text form is not one");
      *v = KtInt32(x);
      return true;
    }
    unsigned char b[4];
    if (!raw(b, 4)) return false;
    *v = KtInt32(m_->swap ? kv_ss_get_be32(b) : kv_ss_get_le32(b));
    return true;
  }
  bool count(KtInt32 *v, const char *why) noexcept { return number(v) && (*v >= 0 || failed(why)); }
  // A stored pointer's number: a hexadecimal token in the text form ("0x" optional).
  bool pointer(KtNat32 *out = nullptr) noexcept {
    if (!text()) {
      unsigned char b[4];
      if (!raw(b, 4)) return false;
      if (out) *out = m_->swap ? kv_ss_get_be32(b) : kv_ss_get_le32(b);
      return true;
    }
    size_t n = 0;
    if (!token(&n)) return false;
    char *end = nullptr;
    errno = 0;
    const unsigned long long x = std::strtoull(m_->name, &end, 16);
    if (*end || errno || x > 0xFFFFFFFFu || m_->name[0] == '-')
      return failed("a pointer of the text form is not a hexadecimal number");
    if (out) *out = KtNat32(x);
    return true;
  }
  KtNat32 numbered() const noexcept { return m_->numbered_property; }
  // Takes n records that carry no bytes out of the allowance, which grows
  // by one for every byte read: they cost the file nothing, so a short file
  // must not be able to ask for millions of them.
  bool bare(KtNat32 n) noexcept {
    if (n > bare_left_) return failed("more records without stored bytes than the file can hold");
    bare_left_ -= n;
    return true;
  }
  bool name() noexcept {
    size_t n = 0;
    if (text()) return token(&n);
    for (;;) {
      char c;
      if (!raw(&c, 1)) return false;
      if (c == '\0' || c == '\n' || c == ' ') break;
      if (n + 1 >= KV_MI_NAME_SIZE) return failed("a property name is longer than 127 bytes");
      m_->name[n++] = c;
    }
    m_->name[n] = '\0';
    return true;
  }
  // n bytes of element size element, reversed per element when the file's order is not ours.
  bool bytes(unsigned char *d, size_t n, size_t element) noexcept {
    if (!text()) {
      if (!raw(d, n)) return false;
      if (m_->swap && element > 1)
        for (size_t at = 0; at + element <= n; at += element) std::reverse(d + at, d + at + element);
      return true;
    }
    if (n == 0) return true;
    char first = ' ';
    while (first == ' ' || first == '\n')  // the digits follow the preceding token
      if (!raw(&first, 1)) return false;
    char pairs[2 * kReadChunk];
    for (size_t done = 0; done < n;) {
      const size_t chunk = std::min(n - done, kReadChunk);
      char *at = pairs;
      if (done == 0) *at++ = first;
      if (!raw(at, 2 * chunk - size_t(at - pairs))) return false;
      for (size_t i = 0; i < chunk; ++i) {
        const int hi = hex(pairs[2 * i]), lo = hex(pairs[2 * i + 1]);
        if (hi < 0 || lo < 0) return failed("property bytes of the text form are not hexadecimal");
        d[done + i] = static_cast<unsigned char>(hi << 4 | lo);
      }
      done += chunk;
    }
    return true;
  }

 private:
  static int hex(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  KvMeshModule *m_;
  uint64_t bare_left_;  // records without bytes this load may still make
};

// One entry of the file's table, mapped onto this engine's declaration.
struct Column {
  KtNat32 file_id, local_id;
  KtNat32 type, count, size;  // as the file states them
  size_t element() const noexcept {
    if (local_id == KI_PROP_PRIM_RADIOSITY_STATE) return KI_RP_STATE_BLOCK_SIZES[0];
    if (local_id == KI_PROP_POLY_FOUR_FIELDS) return 4;  // fields of 4, 12, 4, 4 bytes in 4-byte elements
    return count ? size / count : 1;
  }
};

KtNat32 radiosity_state_size() noexcept {
  KtNat32 total = 0;
  for (int i = 0; i < KI_RP_NUM_STATE_BLOCKS; ++i) total += KI_RP_STATE_BLOCK_SIZES[i] * KI_RP_STATE_BLOCK_LENGTHS[i];
  return total;
}

// Accepts one table entry or says why not (KI_MESH_MSG_TABLE names it).
bool accept(KvMeshModule *m, const Property &file, Column *c, const char **why) {
  KtNat32 local = file.id;
  Property here;
  if (file.name == kRadiosityName) {
    local = KI_PROP_PRIM_RADIOSITY_STATE;
    if (!m->radiosity_id) m->radiosity_id = file.id, m->radiosity_size = file.size;
  } else if (KI_FAILED(enquire(file.id, &here))) {
    local = file.id + kIdAlias;
  }
  if (KI_FAILED(enquire(local, &here))) return *why = "the property is not declared here", false;
  if (here.name != file.name || here.type != file.type || here.count < file.count || here.file_size() < file.size)
    return *why = "the property is declared here with another name, type, count or size", false;
  // The radiosity state is known by its name under any id; it is read as
  // the primitive property it is here.
  if (local != KI_PROP_PRIM_RADIOSITY_STATE && KI_PROP_KIND(local) != KI_PROP_KIND(file.id))
    return *why = "the property belongs to another kind here", false;
  const bool four_byte = local == KI_PROP_PRIM_RADIOSITY_STATE || local == KI_PROP_POLY_FOUR_FIELDS;
  if (pointer_like(file.type) ? file.size != file.count * 4
                              : (file.count ? file.size % file.count != 0 : file.size != 0) ||
                                    (four_byte && file.size % 4 != 0))
    return *why = "the byte size does not match the element count", false;
  if (local == KI_PROP_PRIM_RADIOSITY_STATE && file.size > radiosity_state_size())
    return *why = "the radiosity state is larger than its blocks", false;
  *c = Column{file.id, local, file.type, file.count, file.size};
  return true;
}

bool read_table(KvMeshModule *m, Input &in, KtInt32 n, KtInt32 table_size, std::vector<Column> &columns) {
  if (int64_t(n) * 17 > table_size) return in.failed("the property count does not fit the table size");
  int64_t size = 0;
  for (KtInt32 i = 0; i < n; ++i) {
    Property file;
    KtInt32 id, type, count, bytes;
    if (!in.number(&id) || !in.name()) return false;
    file.name = m->name;
    if (!in.number(&type) || !in.count(&count, "a negative element count") ||
        !in.count(&bytes, "a negative byte size"))
      return false;
    file.id = KtNat32(id), file.type = KtNat32(type), file.count = KtNat32(count), file.size = KtNat32(bytes);
    Column c{};
    const char *why = nullptr;
    if (!accept(m, file, &c, &why)) {
      KiDiagnosticBegin(kDamaged, KI_MESH_MSG_TABLE, KI_MODULE_MESHIO);
      KiDiagnosticNat32(file.id);
      KiDiagnosticString(file.name.c_str());
      KiDiagnosticString(why);
      KiDiagnosticEnd();
      in.fault = "";  // reported already
      return false;
    }
    columns.push_back(c);
    size += 16 + int64_t(file.name.size()) + 1;
  }
  return size == table_size || in.failed("the property table size disagrees with its entries");
}

// Whether a stored value of the column takes any bytes of the file.
bool stores_bytes(const Column &c) noexcept {
  if (c.local_id == KI_PROP_PRIM_RADIOSITY_STATE) return true;
  return c.count > 0 && (pointer_like(c.type) || c.size > 0);
}

// Reads one stored value into field (null: consumed and dropped). Addresses
// are never read back: a pointer-like value is read and skipped, but for
// the numbered property its numbers, zero-extended, which that caller
// replaces before anything takes the field for an address.
bool structural(KtNat32 id) noexcept {  // the loader's own links: never numbers
  switch (id) {
    case KI_PROP_PRIM_VERTS: case KI_PROP_PRIM_EDGES: case KI_PROP_PRIM_POLYS: case KI_PROP_VERT_NEXT:
    case KI_PROP_EDGE_NEXT: case KI_PROP_POLY_NEXT: case KI_PROP_POLY_VREFS:
      return true;
    default:
      return false;
  }
}

bool read_value(Input &in, unsigned char *field, const Column &c) {
  if (pointer_like(c.type)) {
    const bool keep = field && c.local_id && c.local_id == in.numbered() && !structural(c.local_id);
    for (KtNat32 i = 0; i < c.count; ++i) {
      KtNat32 number = 0;
      if (!in.pointer(&number)) return false;
      if (keep) {
        const uintptr_t wide = number;
        std::memcpy(field + i * sizeof(void *), &wide, sizeof wide);
      }
    }
    return true;
  }
  std::vector<unsigned char> bytes(c.size);
  if (!in.bytes(bytes.data(), bytes.size(), c.element())) return false;
  if (field && c.size) std::memcpy(field, bytes.data(), c.size);
  return true;
}

struct Selected {
  const Column *column;
  KtInt32 offset;  // in the records of its kind; unused for the flags word
};

// Makes count entities with make, links each into the ring of list_id
// through link_id as it comes, and reads its record.
template <class Make>
bool read_ring(Input &in, KtPrim prim, KtInt32 count, KtNat32 list_id, KtNat32 link_id, Make make,
               const std::vector<Selected> &sel, KtNat32 kind, std::vector<unsigned char *> *made,
               bool (*extra)(Input &, KtPrim, unsigned char *, const std::vector<unsigned char *> &),
               const std::vector<unsigned char *> &verts) {
  if (count == 0) return true;
  unsigned char *list = primitive_field(prim, list_id);
  const KtInt32 link = KiContentsFindOffset(KiPrimitiveGetContents(prim), link_id);
  if (!list || link < 0) return in.failed("the mesh's layout lacks a ring of its records");
  // Records whose columns hold no bytes (a count or size of 0) cost the
  // file nothing either: they are bare too.
  bool bare = extra == nullptr;
  for (const Selected &s : sel) bare = bare && !(KI_PROP_KIND(s.column->local_id) == kind && stores_bytes(*s.column));
  if (bare && !in.bare(KtNat32(count))) return false;
  unsigned char *first = nullptr, *last = nullptr;
  for (KtInt32 i = 0; i < count; ++i) {
    auto *e = reinterpret_cast<unsigned char *>(make(prim));
    if (!e) return in.failed("out of memory for the mesh's records");
    if (!first) store_pointer(list, first = e);
    else store_pointer(last + link, e);
    store_pointer(e + link, first);
    last = e;
    if (made) made->push_back(e);
    if (extra && !extra(in, prim, e, verts)) return false;
    for (const Selected &s : sel)
      if (KI_PROP_KIND(s.column->local_id) == kind && !read_value(in, e + s.offset, *s.column)) return false;
  }
  return true;
}

// A polygon's corners: vertex indices up to the first negative number.
bool read_corners(Input &in, KtPrim prim, unsigned char *poly, const std::vector<unsigned char *> &verts) {
  const KtInt32 vrefs = KiContentsFindOffset(KiPrimitiveGetContents(prim), KI_PROP_POLY_VREFS);
  if (vrefs < 0) return in.failed("the mesh's layout lacks polygon corners");
  KtVref ring = nullptr;
  for (;;) {
    KtInt32 index;
    if (!in.number(&index)) return false;
    if (index < 0) break;
    if (size_t(index) >= verts.size()) return in.failed("a polygon corner index is beyond the vertex count");
    KtVref node = KiVertexReferenceCreate(reinterpret_cast<KtVert>(verts[size_t(index)]));
    if (!node) return in.failed("out of memory for polygon corners");
    ring = ring ? KiVertexReferenceAppend(ring, node) : node;
    store_pointer(poly + vrefs, ring);  // owned by the polygon from here on
  }
  return true;
}

void set_count(KtPrim prim, KtNat32 id, KtInt32 n) noexcept {
  if (unsigned char *field = primitive_field(prim, id)) std::memcpy(field, &n, sizeof n);
}

KtPrim read_mesh(KvMeshModule *m, Input &in, const std::vector<Column> &columns) {
  KtInt32 zero, V, E, P, k;
  if (!in.number(&zero)) return nullptr;
  if (zero != 0) return in.failed("a mesh record does not start with 0"), nullptr;
  if (!in.count(&V, "a negative vertex count") || !in.count(&E, "a negative edge count") ||
      !in.count(&P, "a negative polygon count") || !in.count(&k, "a negative property count"))
    return nullptr;
  if (size_t(k) > columns.size()) return in.failed("a mesh holds more properties than the table"), nullptr;
  std::vector<const Column *> held;
  std::vector<KtNat32> added;
  for (KtInt32 i = 0; i < k; ++i) {
    KtInt32 id;
    if (!in.number(&id)) return nullptr;
    auto at = std::find_if(columns.begin(), columns.end(), [&](const Column &c) { return c.file_id == KtNat32(id); });
    if (at == columns.end()) return in.failed("a mesh holds a property missing from the table"), nullptr;
    held.push_back(&*at);
    if (at->local_id != KI_PROP_PRIM_FLAGS) added.push_back(at->local_id);
  }
  if (E > 0) added.insert(added.end(), {KI_PROP_PRIM_EDGES, KI_PROP_EDGE_NEXT});
  KtContents contents = m->base_contents;
  if (contents && !added.empty()) contents = KiContentsUnion(contents, KtNat32(added.size()), added.data());
  if (!contents) return in.failed("the geometry model cannot lay out the mesh"), nullptr;
  std::vector<Selected> sel;
  for (const Column *c : held) {
    const KtInt32 offset = c->local_id == KI_PROP_PRIM_FLAGS ? 0 : KiContentsFindOffset(contents, c->local_id);
    if (offset < 0) return in.failed("the geometry model cannot lay out the mesh"), nullptr;
    sel.push_back({c, offset});
  }

  // Destroys the primitive, with every entity linked so far, unless it is handed out.
  struct Guard {
    KtPrim prim;
    ~Guard() {
      if (prim) KiPrimitiveDestroy(prim);
    }
  } guard{KiPrimitiveCreate(contents, KI_PRIM_KIND_MESH)};
  KtPrim prim = guard.prim;
  if (!prim) return in.failed("out of memory for a mesh primitive"), nullptr;
  bool ok = true;
  for (const Selected &s : sel) {
    if (!ok || KI_PROP_KIND(s.column->local_id) != KI_PROP_KIND_PRIMITIVE) continue;
    if (s.column->local_id == KI_PROP_PRIM_FLAGS) {
      KtInt32 flags;
      ok = in.number(&flags);  // the record is laid out as a mesh, so the kind stays one
      if (ok) KiPrimitiveSetFlags(prim, (KtNat32(flags) - KI_PRIM_KIND(KtNat32(flags))) | KI_PRIM_KIND_MESH);
    } else {
      ok = read_value(in, primitive_field(prim, s.column->local_id), *s.column);
    }
  }
  std::vector<unsigned char *> verts;
  ok = ok && read_ring(in, prim, V, KI_PROP_PRIM_VERTS, KI_PROP_VERT_NEXT, KiVertexCreate, sel,
                       KI_PROP_KIND_VERTEX, &verts, nullptr, verts);
  ok = ok && read_ring(in, prim, E, KI_PROP_PRIM_EDGES, KI_PROP_EDGE_NEXT, KiEdgeCreate, sel, KI_PROP_KIND_EDGE,
                       nullptr, nullptr, verts);
  ok = ok && read_ring(in, prim, P, KI_PROP_PRIM_POLYS, KI_PROP_POLY_NEXT, KiPolygonCreate, sel,
                       KI_PROP_KIND_POLYGON, nullptr, read_corners, verts);
  if (!ok) return nullptr;
  if (KvPrimitiveRefuseNonFinite(prim, "KiMeshLoad") != KI_STATUS_OK)
    return in.failed("a vertex point is not a finite number"), nullptr;
  set_count(prim, KI_PROP_PRIM_NVERTS, V);
  set_count(prim, KI_PROP_PRIM_NEDGES, E);
  set_count(prim, KI_PROP_PRIM_NPOLYS, P);
  KiPrimitiveResetProperty(prim, KI_PROP_PRIM_BOUNDS);
  if (P) KiPolygonResetProperty(prim, nullptr, KI_PROP_POLY_PLANE);  // a degenerate plane is no load failure
  guard.prim = nullptr;
  return prim;
}

bool read_header(KvMeshModule *m, Input &in, KtInt32 *n, KtInt32 *meshes, KtInt32 *table_size) {
  char magic[4];
  m->format = KI_MESH_FORMAT_BINARY;
  if (!in.raw(magic, 4)) return false;
  if (std::memcmp(magic, kMagic, 3) != 0) return in.failed("not a mesh file");
  if (magic[3] == 'A') m->format = KI_MESH_FORMAT_TEXT;
  else if (magic[3] != 'B') return in.failed("the form letter is neither 'A' nor 'B'");
  KtInt32 version, word_size, third, reserved;
  if (!in.number(&version)) return false;
  if (!in.text() && KtNat32(version) - 1 > kVersionSwapLimit) {
    m->swap = true;
    version = KtInt32(__builtin_bswap32(KtNat32(version)));
  }
  if (version < 1 || KtNat32(version) > kFileVersion) return in.failed("the file's version is not 1 or 2");
  if (!in.number(&word_size)) return false;
  if (word_size != KtInt32(kWordSize)) return in.failed("the word size is not 4");
  return in.number(&third) && in.count(n, "a negative property count") &&
         in.count(meshes, "a negative mesh count") && in.count(table_size, "a negative table size") &&
         in.number(&reserved);
}

KtPrimRef load(KvMeshModule *m) {
  Input in(m);
  m->swap = false;
  m->radiosity_id = m->radiosity_size = 0;
  if (!m->base_contents) m->base_contents = kv_mi_base_contents();
  std::vector<Column> columns;
  KtInt32 n = 0, meshes = 0, table_size = 0;
  KtPrimRef list = nullptr;
  if (read_header(m, in, &n, &meshes, &table_size) && read_table(m, in, n, table_size, columns)) {
    for (KtInt32 i = 0; i < meshes; ++i) {
      KtPrim prim = nullptr;
      try {
        prim = read_mesh(m, in, columns);
      } catch (const std::bad_alloc &) {
        in.failed("out of memory while reading a mesh");  // the meshes read so far are kept
      }
      if (!prim) break;
      KtPrimRef node = KiPrimitiveReferenceCreate(prim);
      if (!node) {
        KiPrimitiveDestroy(prim);
        in.failed("out of memory for the primitive list");
        break;
      }
      list = list ? KiPrimitiveReferenceAppend(list, node) : node;
    }
  }
  if (in.fault && *in.fault) report(KI_MESH_MSG_DAMAGED, in.fault);
  m->radiosity_id = m->radiosity_size = 0;
  return list;
}

}  // namespace

KtContents kv_mi_base_contents() noexcept {
  static const KtNat32 kBase[] = {KI_PROP_PRIM_POLYS, KI_PROP_PRIM_VERTS,  KI_PROP_PRIM_BOUNDS,
                                  KI_PROP_POLY_VREFS, KI_PROP_POLY_CLIPPED, KI_PROP_POLY_NEXT,
                                  KI_PROP_POLY_PLANE, KI_PROP_VERT_WORLD,   KI_PROP_VERT_NEXT,
                                  KI_PROP_VERT_SCREEN};
  return KiContentsMatch(KtNat32(sizeof kBase / sizeof kBase[0]), kBase);
}

extern "C" KtStatus KiMeshSave(KtPrimRef list, KtInt32 count, const KtNat32 *ids) noexcept {
  KvMeshModule *m = kv_mi_module();
  if (!list) return KI_STATUS_OK;
  if (count <= 0 || !ids) {
    report(KI_MESH_MSG_NO_PROPERTIES, "KiMeshSave called without property ids", KI_STATUS_BAD_ARGUMENT);
    return KI_STATUS_BAD_ARGUMENT;
  }
  if (!m) return KI_STATUS_MODULE_NOT_INITIALISED;
  try {
    return save(m, list, count, ids);
  } catch (const std::bad_alloc &) {
    return KI_STATUS_NO_MEMORY;
  } catch (...) {
    return KI_STATUS_FAIL;
  }
}

extern "C" KtPrimRef KiMeshLoad(void) noexcept {
  KvMeshModule *m = kv_mi_module();
  if (!m) return nullptr;
  try {
    return load(m);
  } catch (...) {
    report(KI_MESH_MSG_DAMAGED, "out of memory while reading a mesh file");
    return nullptr;
  }
}
