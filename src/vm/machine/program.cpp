/*
** Program images and the program interface: the image decoder, which reads
** the header, the section directory and every section through one cursor
** bounded by min(buffer, the image's stated length), checks every
** allocation, decodes the functions, runs the verifier and only then hands
** out a program; the lookups by name and index; and the variables.
**
** A program's constants and uniform cells live in its guest block (the
** constants read-only), the strings and arrays of uniforms on its guest
** heap, so bytecode reads and writes them in place and a host reads them
** through KvByteCodeVariableGetValue. A set value is copied into the heap;
** the caller keeps its own storage. Arrays of cells and of texts differ
** between the sides (28-byte cells and 4-byte addresses in the guest), so
** they are converted both ways: a read fills a host view the variable
** keeps until its next set. Created and destroyed on one thread
** while no thread runs the program; lookups may run on several at once.
*/
#include <algorithm>
#include <cassert>
#include <cstring>
#include <initializer_list>

#include "ki/diagnostics.h"
#include "ki/ids.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "vm/machine/vm_machine.h"

namespace {

constexpr KtNat32 kCellSize = sizeof(_data);

// A bounded little-endian cursor over the image.
struct Cursor {
  const unsigned char *p;
  size_t limit;
  bool ok = true;
  bool has(size_t at, size_t n) noexcept {
    if (at > limit || n > limit - at) ok = false;
    return ok;
  }
  KtNat32 u8(size_t at) noexcept { return has(at, 1) ? p[at] : 0; }
  KtNat32 u16(size_t at) noexcept { return has(at, 2) ? KtNat32(p[at]) | KtNat32(p[at + 1]) << 8 : 0; }
  KtNat32 u32(size_t at) noexcept {
    if (!has(at, 4)) return 0;
    return KtNat32(p[at]) | KtNat32(p[at + 1]) << 8 | KtNat32(p[at + 2]) << 16 | KtNat32(p[at + 3]) << 24;
  }
  double f64(size_t at) noexcept {
    uint64_t bits = u32(at);
    bits |= uint64_t(u32(at + 4)) << 32;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }
};

struct Section {
  bool listed = false;
  KtNat32 offset = 0;
  KtNat32 size = 0;
};

char *copy_text(const void *bytes, size_t length) noexcept {
  auto *text = static_cast<char *>(KiAllocate(length + 1));
  if (!text) return nullptr;
  if (length) std::memcpy(text, bytes, length);
  text[length] = '\0';
  return text;
}

// Element sizes of the array types in the guest (the host's too, but for
// cells and texts); 0 for types that are not arrays.
KtNat32 guest_element_size(KtNat32 type) noexcept {
  switch (type) {
    case 23: case 24: case 27: case 41: case 25: case 32: return 4;
    case 26: return 8;
    case 37: case 38: return 2;
    case 47: return 1;
    case 30: return kCellSize;
    default: return 0;
  }
}
bool is_array(KtNat32 type) noexcept { return guest_element_size(type) != 0; }
// Types that carry a pointer word with no value in the image.
bool is_pointer(KtNat32 type) noexcept {
  return (type >= 11 && type <= 20) || type == 22 || type == 29 || type == 35 || type == 36 || type == 40 ||
         type == 46 || (type >= 50 && type <= 52);
}

_data &cell_at(KtByteCodeProgram *program, KvGuestAddress address) noexcept {
  return *reinterpret_cast<_data *>(kv_vm_program_space_host(program->space, address));
}

void *heap_host(KtByteCodeProgram *program, KvGuestAddress address, KtNat32 size) noexcept {
  return kv_vm_program_space_map(program->space, address, size, KV_GUEST_READ_WRITE);
}

bool is_cells_or_texts(KtNat32 type) noexcept { return type == KI_TYPE_DATA_ARRAY || type == KI_TYPE_GENERIC_PTR_ARRAY; }

// A text in the program's memory, or null when its NUL does not lie inside
// the region it starts in.
const char *program_text(KtByteCodeProgram *p, KvGuestAddress address) noexcept {
  KtNat32 available = 0;
  const unsigned char *host = address ? kv_vm_program_space_span(p->space, address, KV_GUEST_READ, &available) : nullptr;
  return host && std::memchr(host, 0, available) ? reinterpret_cast<const char *>(host) : nullptr;
}

// A guest cell as the host sees it: numbers by value, texts and arrays of
// numbers in place in the program, pointers through their handles. An
// array that maps nothing, or whose elements bytecode placed off their
// alignment, reads as empty; so does an array of cells or texts inside a
// cell (only a variable's own has a host view).
void cell_to_host(KtByteCodeProgram *p, const _data &cell, KtData *out) noexcept {
  std::memset(out, 0, sizeof *out);
  out->type = cell.type;
  if (cell.type == KI_TYPE_STRING) {
    out->value.str = program_text(p, cell.value.address);
  } else if (is_array(cell.type)) {
    if (is_cells_or_texts(cell.type)) return;
    const KtNat32 count = cell.value.words[KV_GUEST_ARRAY_COUNT_WORD];
    const uint64_t bytes = uint64_t(count) * guest_element_size(cell.type);
    void *data = bytes < 0xFFFFFFFFu ? kv_vm_program_space_map(p->space, cell.value.words[KV_GUEST_ARRAY_DATA_WORD],
                                                              std::max<KtNat32>(KtNat32(bytes), 1), KV_GUEST_READ)
                                     : nullptr;
    if (data && reinterpret_cast<uintptr_t>(data) % guest_element_size(cell.type) == 0)
      out->value.array.count = count, out->value.array.data = data;
  } else if (is_pointer(cell.type)) {
    out->value.ptr = kv_vm_object_of(cell.value.address, KV_GUEST_KIND_GENERIC);
  } else if (cell.type == KI_TYPE_DOUBLE) {
    out->value.f64 = kv_guest_cell_double(cell);
  } else {  // numbers: the guest value area holds them at the same byte positions
    std::memcpy(out->value.bytes, cell.value.bytes, sizeof cell.value.bytes);
  }
}

// The host form of a variable's array of cells (KtData) or texts (host
// pointers), converted afresh from the guest elements into the variable's
// host view, which is kept while the count stays. False when memory runs out.
bool read_host_view(_KtByteCodeVariable &v, const _data &cell, KtData *out) noexcept {
  const bool cells = cell.type == KI_TYPE_DATA_ARRAY;
  const KtNat32 count = cell.value.words[KV_GUEST_ARRAY_COUNT_WORD];
  const uint64_t bytes = uint64_t(count) * (cells ? kCellSize : 4);
  const auto *guest = static_cast<const unsigned char *>(
      bytes < 0xFFFFFFFFu ? kv_vm_program_space_map(v.program->space, cell.value.words[KV_GUEST_ARRAY_DATA_WORD],
                                                    std::max<KtNat32>(KtNat32(bytes), 1), KV_GUEST_READ)
                          : nullptr);
  if (!guest) return true;  // empty
  if (!v.host_view || v.host_view_count != count) {
    KiDeallocate(v.host_view);
    v.host_view_count = 0;
    v.host_view = KiAllocate((cells ? sizeof(KtData) : sizeof(char *)) * std::max<KtNat32>(count, 1));
    if (!v.host_view) return false;
    v.host_view_count = count;
  }
  for (KtNat32 k = 0; k < count; ++k) {
    if (cells) {
      _data element;
      std::memcpy(&element, guest + size_t(k) * kCellSize, kCellSize);
      cell_to_host(v.program, element, static_cast<KtData *>(v.host_view) + k);
    } else {
      KvGuestAddress word;
      std::memcpy(&word, guest + size_t(k) * 4, 4);
      static_cast<const char **>(v.host_view)[k] = program_text(v.program, word);
    }
  }
  out->value.array.count = count;
  out->value.array.data = v.host_view;
  return true;
}

// Copies a host array of cells or texts into one heap block of the
// program: the guest cells (or address words), then the texts and number
// arrays they point to, so that one release frees it all. Pointers in
// cells become handles the program holds.
KtStatus write_cells_or_texts(KtByteCodeProgram *p, const KtData &value, _data &fresh) noexcept {
  const bool cells = value.type == KI_TYPE_DATA_ARRAY;
  const KtNat32 count = value.value.array.count;
  const auto *host_cells = static_cast<const KtData *>(value.value.array.data);
  const auto *texts = static_cast<const char *const *>(value.value.array.data);
  if (count && !value.value.array.data) return KI_STATUS_BAD_ARGUMENT;
  const KtNat32 stride = cells ? kCellSize : 4;
  constexpr uint64_t kAlign = 8;  // every payload starts aligned for its elements
  auto payload = [&](KtNat32 k) -> uint64_t {  // bytes behind the elements for element k
    if (!cells) return texts[k] ? std::strlen(texts[k]) + 1 : 0;
    const KtData &c = host_cells[k];
    if (c.type == KI_TYPE_STRING) return c.value.str ? std::strlen(c.value.str) + 1 : 0;
    if (is_array(c.type) && !is_cells_or_texts(c.type) && c.value.array.data)
      return uint64_t(c.value.array.count) * guest_element_size(c.type);
    return 0;
  };
  auto aligned = [](uint64_t n) { return (n + kAlign - 1) & ~(kAlign - 1); };
  uint64_t bytes = uint64_t(count) * stride;
  for (KtNat32 k = 0; k < count && bytes <= KV_VM_PROGRAM_HEAP_LIMIT; ++k) {
    if (cells && is_cells_or_texts(host_cells[k].type)) return KI_STATUS_BAD_ARGUMENT;  // one level only
    if (const uint64_t extra = payload(k)) bytes = aligned(bytes) + extra;
  }
  if (bytes > KV_VM_PROGRAM_HEAP_LIMIT) return KI_STATUS_BAD_ARGUMENT;
  const KvGuestAddress block = kv_vm_program_heap_allocate(p->space, KtNat32(bytes));
  if (!block) return KI_STATUS_NO_MEMORY;
  auto *host = static_cast<unsigned char *>(heap_host(p, block, std::max<KtNat32>(KtNat32(bytes), 1)));
  KtNat32 at = count * stride;
  for (KtNat32 k = 0; k < count; ++k) {
    const KtNat32 extra = KtNat32(payload(k));
    if (extra) at = KtNat32(aligned(at));
    const KvGuestAddress behind = extra ? block + at : 0;
    if (!cells) {
      if (extra) std::memcpy(host + at, texts[k], extra);
      std::memcpy(host + size_t(k) * 4, &behind, 4);
      at += extra;
      continue;
    }
    const KtData &c = host_cells[k];
    _data g = kv_guest_cell(c.type);
    if (c.type == KI_TYPE_STRING) {
      if (extra) std::memcpy(host + at, c.value.str, extra);
      g.value.address = behind;
    } else if (is_array(c.type)) {
      if (extra) std::memcpy(host + at, c.value.array.data, extra);
      g.value.words[KV_GUEST_ARRAY_COUNT_WORD] = behind ? c.value.array.count : 0;
      g.value.words[KV_GUEST_ARRAY_DATA_WORD] = behind;
    } else if (is_pointer(c.type)) {
      g.value.address = kv_vm_handle_of(c.value.ptr, KV_GUEST_KIND_GENERIC, p->space);
    } else if (c.type == KI_TYPE_DOUBLE) {
      kv_guest_cell_set_double(g, c.value.f64);
    } else {
      std::memcpy(g.value.bytes, c.value.bytes, sizeof g.value.bytes);
    }
    std::memcpy(host + size_t(k) * kCellSize, &g, kCellSize);
    at += extra;
  }
  fresh.value.words[KV_GUEST_ARRAY_COUNT_WORD] = count;
  fresh.value.words[KV_GUEST_ARRAY_DATA_WORD] = block;
  return KI_STATUS_OK;
}

// Decodes one uniform value at `at` into the guest cell; null, or why it
// cannot (the image ends, the program's heap or memory runs out). *end is
// the offset after the value.
const char *read_uniform_value(KtByteCodeProgram *program, Cursor &in, size_t at, KtNat32 type,
                               _KtByteCodeVariable &v, size_t *end) noexcept {
  constexpr const char *kBeyond = "a uniform value beyond the image";
  constexpr const char *kNoMemory = "no memory for a uniform value";
  _data &cell = cell_at(program, v.cell);
  cell.type = type;
  auto floats = [&](KtNat32 n) {
    for (KtNat32 k = 0; k < n; ++k) cell.value.f[k] = static_cast<KtFloat>(in.f64(at + 8 * k));
    at += 8 * n;
  };
  switch (type) {
    case 1: case 2: case 5: case 6: case 21: case 39: cell.value.n32 = in.u32(at); at += 4; break;
    case 33: case 34: cell.value.n16 = KtNat16(in.u16(at)); at += 2; break;
    case 45: cell.value.n8 = KtNat8(in.u8(at)); at += 1; break;
    case 3: floats(1); break;
    case 4: kv_guest_cell_set_double(cell, in.f64(at)); at += 8; break;
    case 7: case 8: case 9: floats(3); break;
    case 48: floats(2); break;
    case 31: case 49: floats(4); break;
    case 44: floats(6); break;
    case 42: case 43:
      for (KtNat32 k = 0; k < 3; ++k) {
        const double d = in.f64(at + 8 * k);
        std::memcpy(cell.value.bytes + 8 * k, &d, 8);
      }
      at += 24;
      break;
    case 10: {
      const KtNat32 length = in.u32(at);
      at += 4;
      if (!in.has(at, length)) return kBeyond;
      if (length) {
        const KvGuestAddress text = kv_vm_program_heap_allocate(program->space, length + 1);
        if (!text) return kNoMemory;
        std::memcpy(heap_host(program, text, length), in.p + at, length);
        cell.value.address = text;
        v.owned = 1;
      }
      at += length;
      break;
    }
    default:
      if (is_array(type)) {
        const KtNat32 count = in.u32(at);
        at += 4;
        const KtNat32 image_size = type == 25 || type == 26 ? 8 : (type == 30 || type == 32) ? 0 : guest_element_size(type);
        if (!in.has(at, size_t(count) * image_size)) return kBeyond;
        // cells and pointers come zeroed, not from the image: only the heap's limit bounds them
        if (uint64_t(count) * guest_element_size(type) > KV_VM_PROGRAM_HEAP_LIMIT)
          return "a uniform array larger than a program's heap";
        const KtNat32 bytes = count * guest_element_size(type);
        const KvGuestAddress data = kv_vm_program_heap_allocate(program->space, bytes);
        if (!data) return kNoMemory;
        auto *host = static_cast<unsigned char *>(heap_host(program, data, bytes ? bytes : 1));
        for (KtNat32 k = 0; k < count && image_size; ++k) {
          if (type == 25) {
            const KtFloat f = static_cast<KtFloat>(in.f64(at + 8 * size_t(k)));
            std::memcpy(host + 4 * size_t(k), &f, 4);
          } else {
            std::memcpy(host + size_t(k) * image_size, in.p + at + size_t(k) * image_size, image_size);
          }
        }
        at += size_t(count) * image_size;
        cell.value.words[KV_GUEST_ARRAY_COUNT_WORD] = count;
        cell.value.words[KV_GUEST_ARRAY_DATA_WORD] = data;
        v.owned = 1;
      }
      break;  // pointers and types without a value: a zeroed value area
  }
  *end = at;
  return in.ok ? nullptr : kBeyond;
}

void free_owned(_KtByteCodeVariable &v) noexcept {
  KiDeallocate(v.host_view);
  v.host_view = nullptr;
  v.host_view_count = 0;
  if (!v.owned || !v.cell) return;
  _data &cell = cell_at(v.program, v.cell);
  const KvGuestAddress storage =
      cell.type == KI_TYPE_STRING ? cell.value.address : cell.value.words[KV_GUEST_ARRAY_DATA_WORD];
  if (storage) kv_vm_program_heap_free(v.program->space, storage);
  v.owned = 0;
}

void program_free(KtByteCodeProgram *p) noexcept {
  if (!p) return;
  if (p->functions)
    for (KtNat32 f = 0; f < p->function_count; ++f) KiDeallocate(p->functions[f].records);
  KiDeallocate(p->functions);
  for (KtNat32 t = 0; t < p->switch_count; ++t) KiDeallocate(p->switch_tables[t].words);
  KiDeallocate(p->switch_tables);
  if (p->uniforms)
    for (KtNat32 u = 0; u < p->uniform_count; ++u) KiDeallocate(p->uniforms[u].name), KiDeallocate(p->uniforms[u].host_view);
  KiDeallocate(p->uniforms);
  if (p->function_names)
    for (KtNat32 f = 0; f < p->function_count; ++f) KiDeallocate(p->function_names[f]);
  KiDeallocate(p->function_names);
  KiDeallocate(p->return_types);
  KiDeallocate(p->block_sizes);
  KiDeallocate(p->constants);
  KiDeallocate(p->imports);
  KiDeallocate(p->shader_globals.name);
  KiDeallocate(p->vertex.name);
  kv_vm_program_space_destroy(p->space);  // the constants, uniform cells and heap go with it
  KiDeallocate(p);
}

void report_refusal(const KvVmRefusal &why) noexcept {
  KiDiagnosticBegin(KI_STATUS_VM_FAILED, KV_VM_MSG_REASON, KI_MODULE_VM);
  KiDiagnosticString(why.what ? why.what : "image refused");
  KiDiagnosticInt32(why.function);
  KiDiagnosticInt32(KtInt32(std::clamp<int64_t>(why.where, -1, 0x7FFFFFFF)));
  KiDiagnosticEnd();
}

// kv_vm_virtual_machine_init: decodes the image into `p`; false with `why`.
bool decode_image(KtByteCodeProgram *p, Cursor &in, KvVmRefusal *why) noexcept {
  auto refused = [why](const char *what, int64_t where) {
    why->what = what;
    why->where = where;
    return false;
  };
  const KtNat32 parts = in.u8(4);
  if (!in.ok || parts == 0) return refused("no parts", 4);
  size_t code_part = 0;
  bool found = false;
  for (KtNat32 i = 0; i < parts && !found; ++i) {
    const size_t entry = 5 + 9 * size_t(i);
    if (in.u8(entry) == 1) code_part = in.u32(entry + 1), found = true;
  }
  if (!in.ok || !found) return refused("no bytecode part", 5);

  Section sections[11];
  const KtNat32 count = in.u8(code_part);
  for (KtNat32 i = 0; i < count; ++i) {
    const size_t entry = code_part + 1 + 9 * size_t(i);
    const KtNat32 kind = in.u8(entry);
    if (kind < 11) sections[kind] = Section{true, in.u32(entry + 1), in.u32(entry + 5)};  // the last of a kind counts
  }
  if (!in.ok) return refused("section directory beyond the image", int64_t(code_part));
  for (KtNat32 kind : {1u, 3u, 7u, 8u})
    if (!sections[kind].listed) return refused("a required section is not listed", int64_t(code_part));

  // Constants (read-only) and uniforms: sizes first, then one guest block.
  const Section &cs = sections[5], &us = sections[9];
  KtNat32 constant_count = 0;
  uint64_t constant_bytes = 0;
  if (cs.listed && cs.size) {
    constant_count = in.u32(cs.offset);
    size_t at = size_t(cs.offset) + 4;
    for (KtNat32 c = 0; c < constant_count && in.ok; ++c) {
      const KtNat32 size = in.u32(at);
      if (!in.has(at + 4, size)) break;
      constant_bytes += (uint64_t(size) + 16) & ~uint64_t(15);
      at += 4 + size_t(size);
    }
    if (!in.ok) return refused("constants beyond the image", cs.offset);
  }
  const KtNat32 uniform_count = us.listed && us.size ? in.u32(us.offset) : 0;
  if (uint64_t(uniform_count) > in.limit / 8) return refused("more uniforms than the image holds", us.offset);
  if (constant_bytes + uint64_t(uniform_count) * kCellSize > 0x7FFFFFFFu) return refused("constants too large", cs.offset);
  p->space = kv_vm_program_space_create(KtNat32(constant_bytes), uniform_count * kCellSize);
  if (!p->space) return refused("no memory for the program's guest block", -1);
  const KvGuestAddress base = kv_vm_program_space_base(p->space);

  if (constant_count) {
    p->constants = static_cast<KvVmConstant *>(KiAllocate(sizeof(KvVmConstant) * constant_count));
    if (!p->constants) return refused("no memory for the constants", -1);
    p->constant_count = constant_count;
    size_t at = size_t(cs.offset) + 4;
    KvGuestAddress next = base;
    for (KtNat32 c = 0; c < constant_count; ++c) {
      const KtNat32 size = in.u32(at);
      std::memcpy(kv_vm_program_space_host(p->space, next), in.p + at + 4, size);
      p->constants[c] = KvVmConstant{size, next};
      next += KtNat32((uint64_t(size) + 16) & ~uint64_t(15));  // room for a NUL behind every constant
      at += 4 + size_t(size);
    }
  }

  // Imports.
  const Section &is = sections[1];
  if (is.size) {
    const KtNat32 n = in.u16(is.offset);
    const char **names = static_cast<const char **>(KiAllocate(sizeof(char *) * (n ? n : 1)));
    KtNat32 *lengths = static_cast<KtNat32 *>(KiAllocate(sizeof(KtNat32) * (n ? n : 1)));
    bool ok = names && lengths;
    size_t at = size_t(is.offset) + 2;
    for (KtNat32 k = 0; k < n && ok; ++k) {
      lengths[k] = in.u16(at);
      ok = in.has(at + 2, lengths[k]);
      if (ok) names[k] = reinterpret_cast<const char *>(in.p + at + 2);
      at += 2 + size_t(lengths[k]);
    }
    if (ok && n) {
      p->imports = kv_vm_imports_resolve(names, lengths, n);
      ok = p->imports != nullptr;
      if (ok) p->import_count = n;
    }
    KiDeallocate(names);
    KiDeallocate(lengths);
    if (!ok) return refused(in.ok ? "an import could not be resolved" : "imports beyond the image", is.offset);
  }

  // Functions.
  const Section &fs = sections[3];
  const KtNat32 functions = in.u16(fs.offset);
  if (!in.ok) return refused("function section beyond the image", fs.offset);
  if (functions) {
    p->functions = static_cast<_kt_vm_function_code *>(KiAllocate(sizeof(_kt_vm_function_code) * functions));
    if (!p->functions) return refused("no memory for the functions", -1);
    std::memset(p->functions, 0, sizeof(_kt_vm_function_code) * functions);
    p->function_count = functions;
  }
  for (KtNat32 f = 0; f < functions; ++f) {
    const size_t entry = size_t(fs.offset) + 2 + 8 * size_t(f);
    const KtNat32 offset = in.u32(entry), size = in.u32(entry + 4);
    if (!in.ok) return refused("function table beyond the image", int64_t(entry));
    if (size == 0) continue;
    if (!in.has(offset, 0)) return refused("code beyond the image", offset);
    const size_t available = std::min<size_t>(size, in.limit - offset);
    if (!vm_bytecode_create_instr(p, f, in.p + offset, available, &p->functions[f], why)) return false;
  }

  // Function names and return types, one per function (absent when empty).
  const Section &ns = sections[7];
  if (ns.size && functions) {
    p->function_names = static_cast<char **>(KiAllocate(sizeof(char *) * functions));
    if (!p->function_names) return refused("no memory for the names", -1);
    std::memset(p->function_names, 0, sizeof(char *) * functions);
    size_t at = ns.offset;
    for (KtNat32 f = 0; f < functions; ++f) {
      const KtNat32 length = in.u32(at);
      if (!in.has(at + 4, length)) return refused("names beyond the image", int64_t(at));
      if (!(p->function_names[f] = copy_text(in.p + at + 4, length))) return refused("no memory for the names", -1);
      at += 4 + size_t(length);
    }
  }
  auto read_words = [&](const Section &s, KtNat32 **out, const char *what) {
    if (!s.listed || !s.size || !functions) return true;
    if (!in.has(s.offset, size_t(functions) * 4)) return refused(what, s.offset);
    *out = static_cast<KtNat32 *>(KiAllocate(sizeof(KtNat32) * functions));
    if (!*out) return refused("no memory for a table", -1);
    for (KtNat32 f = 0; f < functions; ++f) (*out)[f] = in.u32(size_t(s.offset) + 4 * size_t(f));
    return true;
  };
  if (!read_words(sections[8], &p->return_types, "return types beyond the image")) return false;

  // Uniforms: a cell each in the block, strings and arrays on the heap.
  if (uniform_count) {
    p->uniforms = static_cast<_KtByteCodeVariable *>(KiAllocate(sizeof(_KtByteCodeVariable) * uniform_count));
    if (!p->uniforms) return refused("no memory for the uniforms", -1);
    std::memset(p->uniforms, 0, sizeof(_KtByteCodeVariable) * uniform_count);
    p->uniform_count = uniform_count;
    size_t at = size_t(us.offset) + 4;
    for (KtNat32 u = 0; u < uniform_count; ++u) {
      _KtByteCodeVariable &v = p->uniforms[u];
      v.program = p;
      v.cell = base + KtNat32(constant_bytes) + u * kCellSize;
      const KtNat32 length = in.u32(at);
      if (!in.has(at + 4, length)) return refused("uniforms beyond the image", int64_t(at));
      if (!(v.name = copy_text(in.p + at + 4, length))) return refused("no memory for a uniform", -1);
      at += 4 + size_t(length);
      const KtNat32 type = in.u32(at);
      if (const char *why_not = read_uniform_value(p, in, at + 4, type, v, &at)) return refused(why_not, int64_t(at));
    }
  }
  if (!read_words(sections[10], &p->block_sizes, "block sizes beyond the image")) return false;

  p->shader_globals.name = copy_text("$shader_globals", 15);
  p->vertex.name = copy_text("$vertex", 7);
  if (!p->shader_globals.name || !p->vertex.name) return refused("no memory for the built-in names", -1);
  if (!kv_vm_verify(p, why)) return false;
  kv_vm_fuse(p);
  return true;
}

}  // namespace

extern "C" {

void *KvByteCodeCompile(void) noexcept { return nullptr; }

KtStatus KvByteCodeDestroy(void *image) noexcept {
  KiDeallocate(image);
  return KI_STATUS_OK;
}

KtNat32 KvVirtualMachineGetBytecodeLength(const void *image) noexcept {
  if (!image) return 0;
  const auto *b = static_cast<const unsigned char *>(image);
  return KtNat32(b[0]) | KtNat32(b[1]) << 8 | KtNat32(b[2]) << 16 | KtNat32(b[3]) << 24;
}

KtStatus KvByteCodeProgramCreateFromBuffer(const void *image, size_t size, KtByteCodeProgram **out) noexcept {
  if (out) *out = nullptr;
  if (!out || !image) return KI_STATUS_VM_FAILED;
  auto *p = static_cast<KtByteCodeProgram *>(KiAllocate(sizeof(KtByteCodeProgram)));
  if (!p) return KI_STATUS_VM_FAILED;
  std::memset(p, 0, sizeof *p);
  KvVmRefusal why;
  bool ok = size >= 4;
  if (ok) {
    Cursor in{static_cast<const unsigned char *>(image), std::min<size_t>(size, KvVirtualMachineGetBytecodeLength(image))};
    ok = decode_image(p, in, &why);
  } else {
    why.what = "shorter than its length word";
  }
  if (!ok) {
    program_free(p);
    report_refusal(why);
    KiDiagnosticBegin(KI_STATUS_VM_FAILED, KV_VM_MSG_IMAGE, KI_MODULE_VM);
    KiDiagnosticEnd();
    return KI_STATUS_VM_FAILED;
  }
  *out = p;
  return KI_STATUS_OK;
}

KtStatus KvByteCodeProgramCreate(const void *image, KtByteCodeProgram **out) noexcept {
  return KvByteCodeProgramCreateFromBuffer(image, image ? KvVirtualMachineGetBytecodeLength(image) : 0, out);
}

KtStatus KvByteCodeProgramDestroy(KtByteCodeProgram *program) noexcept {
  KtStatus status = KI_STATUS_OK;
  if (local_vm_vars *vm = kv_vm_context(); vm && vm->frame_free_list && !vm->frame && !vm->prepared)
    status = KiFreeListPurge(vm->frame_free_list);
  program_free(program);
  return status;
}

KtStatus KvByteCodeProgramGetFunctionID(KtByteCodeProgram *p, const char *name, KtInt32 *index) noexcept {
  if (!p || !name || !index || !p->function_names) return KI_STATUS_FAIL;
  for (KtNat32 f = 0; f < p->function_count; ++f)
    if (std::strcmp(p->function_names[f], name) == 0) {
      *index = KtInt32(f);
      return KI_STATUS_OK;
    }
  return KI_STATUS_FAIL;
}

KtInt32 KvByteCodeProgramFunctionDefined(KtByteCodeProgram *p, const char *name) noexcept {
  KtInt32 index;
  return KvByteCodeProgramGetFunctionID(p, name, &index) == KI_STATUS_OK ? 1 : 0;
}

KtInt32 KvByteCodeProgramFunctionDefinedByID(KtByteCodeProgram *p, KtInt32 index) noexcept {
  return p && index >= 0 && KtNat32(index) < p->function_count && p->functions[index].records ? 1 : 0;
}

}  // extern "C"

namespace {

KtStatus enumerate(KtNat32 count, const char *(*name_of)(KtByteCodeProgram *, KtNat32), KtByteCodeProgram *p,
                   KtNat32 *out_count, char ***names) noexcept {
  if (!p || !out_count || !names) return KI_STATUS_BAD_ARGUMENT;
  *out_count = 0;
  *names = nullptr;
  if (!count) return KI_STATUS_OK;
  auto *list = static_cast<char **>(KiAllocate(sizeof(char *) * count));
  if (!list) return KI_STATUS_NO_MEMORY;
  for (KtNat32 i = 0; i < count; ++i) {
    const char *name = name_of(p, i);
    list[i] = copy_text(name, std::strlen(name));
    if (!list[i]) {
      while (i) KiDeallocate(list[--i]);
      KiDeallocate(list);
      return KI_STATUS_NO_MEMORY;
    }
  }
  *out_count = count;
  *names = list;
  return KI_STATUS_OK;
}

}  // namespace

extern "C" {

KtStatus KvByteCodeProgramEnumerateFunctions(KtByteCodeProgram *p, KtNat32 *count, char ***names) noexcept {
  return enumerate(p && p->function_names ? p->function_count : 0,
                   [](KtByteCodeProgram *q, KtNat32 i) -> const char * { return q->function_names[i]; }, p, count, names);
}

KtStatus KvByteCodeProgramEnumerateUniforms(KtByteCodeProgram *p, KtNat32 *count, char ***names) noexcept {
  return enumerate(p ? p->uniform_count : 0,
                   [](KtByteCodeProgram *q, KtNat32 i) -> const char * { return q->uniforms[i].name; }, p, count, names);
}

KtStatus KvByteCodeProgramGetUniformID(KtByteCodeProgram *p, const char *name, KtNat32 *id) noexcept {
  if (!p || !name || !id) return KI_STATUS_FAIL;
  if (std::strcmp(name, "$shader_globals") == 0) return *id = KI_VM_UNIFORM_SHADER_GLOBALS, KI_STATUS_OK;
  if (std::strcmp(name, "$vertex") == 0) return *id = KI_VM_UNIFORM_VERTEX, KI_STATUS_OK;
  for (KtNat32 u = 0; u < p->uniform_count; ++u)
    if (std::strcmp(p->uniforms[u].name, name) == 0) return *id = u, KI_STATUS_OK;
  return KI_STATUS_FAIL;
}

KtStatus KvByteCodeProgramGetUniformByID(KtByteCodeProgram *p, KtNat32 id, KtByteCodeVariable **variable) noexcept {
  if (!p || !variable) return KI_STATUS_BAD_ARGUMENT;
  if (id == KI_VM_UNIFORM_SHADER_GLOBALS || id == KI_VM_UNIFORM_VERTEX) {
    local_vm_vars *vm = kv_vm_context();
    if (!vm) return KI_STATUS_MODULE_NOT_INITIALISED;
    *variable = id == KI_VM_UNIFORM_VERTEX ? &vm->vertex : &vm->shader_globals;
    return KI_STATUS_OK;
  }
  if (id >= p->uniform_count) return KI_STATUS_BAD_ARGUMENT;
  *variable = &p->uniforms[id];
  return KI_STATUS_OK;
}

KtStatus KvByteCodeProgramGetUniform(KtByteCodeProgram *p, const char *name, KtByteCodeVariable **variable) noexcept {
  KtNat32 id;
  const KtStatus status = KvByteCodeProgramGetUniformID(p, name, &id);
  return status == KI_STATUS_OK ? KvByteCodeProgramGetUniformByID(p, id, variable) : status;
}

KtStatus KvByteCodeVariableGetName(KtByteCodeVariable *v, char **name, KtNat32 *length) noexcept {
  if (!v || !name) return KI_STATUS_BAD_ARGUMENT;
  const size_t n = v->name ? std::strlen(v->name) : 0;
  *name = copy_text(v->name ? v->name : "", n);
  if (!*name) return KI_STATUS_NO_MEMORY;
  if (length) *length = KtNat32(n);
  return KI_STATUS_OK;
}

KtStatus KvByteCodeVariableSetName(KtByteCodeVariable *v, const char *name) noexcept {
  if (!v || !name) return KI_STATUS_BAD_ARGUMENT;
  char *copy = copy_text(name, std::strlen(name));
  if (!copy) return KI_STATUS_NO_MEMORY;
  KiDeallocate(v->name);
  v->name = copy;
  return KI_STATUS_OK;
}

KtStatus KvByteCodeVariableGetValue(KtByteCodeVariable *v, KtData *out) noexcept {
  if (!v || !out) return KI_STATUS_BAD_ARGUMENT;
  if (!v->cell) {
    *out = v->value;
    return KI_STATUS_OK;
  }
  const _data &cell = cell_at(v->program, v->cell);
  cell_to_host(v->program, cell, out);
  if (is_cells_or_texts(cell.type) && !read_host_view(*v, cell, out)) return KI_STATUS_NO_MEMORY;
  return KI_STATUS_OK;
}

KtStatus KvByteCodeVariableSetValue(KtByteCodeVariable *v, const KtData *value) noexcept {
  if (!v || !value) return KI_STATUS_BAD_ARGUMENT;
  if (!v->cell) {  // a built-in: the host's value, exported around each run
    v->value = *value;
    return KI_STATUS_OK;
  }
  KtByteCodeProgram *p = v->program;
  _data fresh = kv_guest_cell(value->type);
  bool owned = false;
  if (value->type == KI_TYPE_STRING) {
    if (value->value.str) {
      const size_t n = std::strlen(value->value.str);
      if (n >= 0x7FFFFFFF) return KI_STATUS_BAD_ARGUMENT;
      const KvGuestAddress text = kv_vm_program_heap_allocate(p->space, KtNat32(n + 1));
      if (!text) return KI_STATUS_NO_MEMORY;
      std::memcpy(heap_host(p, text, KtNat32(n + 1)), value->value.str, n + 1);
      fresh.value.address = text;
      owned = true;
    }
  } else if (is_cells_or_texts(value->type)) {
    const KtStatus status = write_cells_or_texts(p, *value, fresh);
    if (status != KI_STATUS_OK) return status;
    owned = true;
  } else if (is_array(value->type)) {
    const KtNat32 count = value->value.array.count;
    const uint64_t bytes = uint64_t(count) * guest_element_size(value->type);
    if (bytes > KV_VM_PROGRAM_HEAP_LIMIT || (count && !value->value.array.data)) return KI_STATUS_BAD_ARGUMENT;
    const KvGuestAddress data = kv_vm_program_heap_allocate(p->space, KtNat32(bytes));
    if (!data) return KI_STATUS_NO_MEMORY;
    auto *host = static_cast<unsigned char *>(heap_host(p, data, std::max<KtNat32>(KtNat32(bytes), 1)));
    const auto *from = static_cast<const unsigned char *>(value->value.array.data);
    if (bytes) std::memcpy(host, from, size_t(bytes));  // numbers: the same element size on both sides
    fresh.value.words[KV_GUEST_ARRAY_COUNT_WORD] = count;
    fresh.value.words[KV_GUEST_ARRAY_DATA_WORD] = data;
    owned = true;
  } else if (is_pointer(value->type)) {
    fresh.value.address = kv_vm_handle_of(value->value.ptr, KV_GUEST_KIND_GENERIC, p->space);
  } else if (value->type == KI_TYPE_DOUBLE) {
    kv_guest_cell_set_double(fresh, value->value.f64);
  } else {
    std::memcpy(fresh.value.bytes, value->value.bytes, sizeof fresh.value.bytes);
  }
  free_owned(*v);
  cell_at(p, v->cell) = fresh;
  v->owned = owned ? 1 : 0;
  return KI_STATUS_OK;
}

}  // extern "C"
