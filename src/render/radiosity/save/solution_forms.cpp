/*
** A solution image in tagged archives and object streams: element 0x60002
** "RadiositySolution", one attribute (0) holding the whole mesh-file image
** as bytes, and object type 0x60002 (version 1: the compressed length,
** the image length, the compressed bytes). The image is made and read by the save and the restore through
** the mesh-file module, its byte call-backs pointed at the module's
** current buffer for the length of one call and put back on every way
** out. A solution file given to the writer (the session manager parks
** solutions in such files) is written as it stands; with the
** solution-file control set, the reader puts the image into that file
** instead of restoring it; so does the stream reader, whose destination
** is never taken for a file (callers pass what they have there), and the
** stream writer always writes the live solution. Readers answer the
** restore's own status, with a diagnostic, so a damaged or mismatched
** solution does not vanish. Stored lengths are capped (an image of at most
** 1 GiB and 64 times its compressed length) before anything is allocated.
** Module thread only.
*/
#include <cstdio>
#include <cstring>
#include <vector>

#include "ki/control.h"
#include "ki/iomgr_ids.h"
#include "ki/kva_calls.h"
#include "ki/mesh_ids.h"
#include "ki/module.h"
#include "ki/object_stream_ids.h"
#include "ki/status.h"
#include "render/radiosity/module/radiosity_private.h"
#include "render/radiosity/save/save.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kImageAttribute = 0;
constexpr KtNat32 kElementVersion = 0x1000000u;
constexpr size_t kLargestImage = size_t(1) << 30;  // an attribute's count is 32 bits; 1 GiB is plenty
constexpr KtStatus kMissing = 2;

// The image being written or read by one save or restore.
struct Buffer {
  std::vector<unsigned char> bytes;
  size_t at = 0;
};

Buffer *current(KtRadiosityModuleState &s) noexcept { return static_cast<Buffer *>(s.current_buffer); }

template <class Call>
typename Call::Type archive() noexcept {
  return KvCallBackAs<typename Call::Type>(Call::id);
}

}  // namespace

extern "C" KI_API KtStatus rp_current_mem_buf_write_bytes(KtNat32 count, const void *bytes) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  Buffer *b = s ? current(*s) : nullptr;
  if (!b || (count && !bytes) || b->bytes.size() + count > kLargestImage) return KI_STATUS_FAIL;
  const auto *p = static_cast<const unsigned char *>(bytes);
  try {
    b->bytes.insert(b->bytes.end(), p, p + count);
  } catch (...) {
    return KI_STATUS_FATAL_NO_MEMORY;
  }
  return KI_STATUS_OK;
}

extern "C" KI_API KtStatus rp_current_mem_buf_read_bytes(KtNat32 *count, void *destination) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  Buffer *b = s ? current(*s) : nullptr;
  if (!b || !count || (*count && !destination) || *count > b->bytes.size() - b->at) return KI_STATUS_FAIL;
  std::memcpy(destination, b->bytes.data() + b->at, *count);
  b->at += *count;
  return KI_STATUS_OK;
}

namespace {

// Runs the save (writing) or the restore with the mesh-file module's byte
// call-back on the buffer, binary format, and everything put back after.
KtStatus through_buffer(KtRadiosityModuleState &s, Buffer &b, bool writing) noexcept {
  const KtNat32 slot = writing ? KI_CALL_BACK_MESH_WRITER : KI_CALL_BACK_MESH_READER;
  void *const before = KiCallBackGet(slot);
  KtData format{};
  const bool had_format = KiControlGet(KI_CONTROL_MESH_FORMAT, &format) == KI_STATUS_OK;
  KtData binary = kv_cell_enum(KI_MESH_FORMAT_BINARY);
  void *hook = writing ? reinterpret_cast<void *>(&rp_current_mem_buf_write_bytes)
                       : reinterpret_cast<void *>(&rp_current_mem_buf_read_bytes);
  KtStatus status = KiControlSet(KI_CONTROL_MESH_FORMAT, &binary);
  if (!KI_FAILED(status)) status = KiCallBackSet(slot, hook);
  if (!KI_FAILED(status)) {
    s.current_buffer = &b;
    status = writing ? KiRadiositySave() : KiRadiosityRestore();
    s.current_buffer = nullptr;
  }
  KiCallBackSet(slot, before);
  if (had_format) KiControlSet(KI_CONTROL_MESH_FORMAT, &format);
  return status;
}

// The whole content of a file, from its start.
bool read_file(FILE *f, std::vector<unsigned char> &out) noexcept {
  if (std::fseek(f, 0, SEEK_END) != 0) return false;
  const long size = std::ftell(f);
  if (size < 0 || size_t(size) > kLargestImage) return false;
  std::rewind(f);
  try {
    out.resize(size_t(size));
  } catch (...) {
    return false;
  }
  return std::fread(out.data(), 1, out.size(), f) == out.size();
}

// Either a restore of the image or, with the solution-file control set, the image put into that
// file, which clears the control.
KtStatus take_image(KtRadiosityModuleState &s, Buffer &b) noexcept {
  if (auto *file = static_cast<FILE *>(s.solution_file)) {
    s.solution_file = nullptr;  // one element: the host's stream is not the module's to write again
    std::rewind(file);
    if (std::fwrite(b.bytes.data(), 1, b.bytes.size(), file) != b.bytes.size() || std::fflush(file) != 0)
      return KI_STATUS_FAIL;
    return KI_STATUS_OK;
  }
  const KtStatus status = through_buffer(s, b, false);
  if (KI_FAILED(status)) kv_rp_diagnostic(KI_SEVERITY_ERROR, KV_RP_MSG_SOLUTION_UNREAD, {kv_cell_string("not restored")});
  return status;
}

KtStatus rp_solution_kva_write(KcWriter *writer, void *file, KcTagAttributes *attributes) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  auto add = archive<kv_kva_call::AttributeAdd>();
  auto start = archive<kv_kva_call::WriteStart>();
  auto end = archive<kv_kva_call::WriteEnd>();
  if (!s || !add || !start || !end) return KI_STATUS_ERROR_BAD_ARGUMENT;
  Buffer b;
  if (file) {
    if (!read_file(static_cast<FILE *>(file), b.bytes)) return KI_STATUS_FATAL_NO_MEMORY;
  } else if (KI_FAILED(through_buffer(*s, b, true))) {
    return kMissing;
  }
  const KtData image = kv_cell_array(KI_TYPE_NAT8_ARRAY, KtNat32(b.bytes.size()), b.bytes.data());
  KtStatus status = add(attributes, kImageAttribute, &image, 0);  // lent until the element is written
  status |= start(writer, KI_TAG_RADIOSITY_SOLUTION, attributes);
  return status | end();
}

KtStatus rp_solution_kva_read(KcTagStackElement *element, KtStatus flags) noexcept {
  if (flags & 0x2) return flags;
  KtRadiosityModuleState *s = kv_rp_state();
  auto get = archive<kv_kva_call::StackGetAttribute>();
  if (!s || !get) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtData *image = get(element, kImageAttribute, 1);
  if (!image || image->type != KI_TYPE_NAT8_ARRAY || (image->value.array.count && !image->value.array.data)) {
    kv_rp_diagnostic(KI_SEVERITY_ERROR, KV_RP_MSG_SOLUTION_UNREAD, {kv_cell_string("no image")});
    return kMissing;
  }
  const auto *bytes = static_cast<const unsigned char *>(image->value.array.data);
  Buffer b;
  try {
    b.bytes.assign(bytes, bytes + image->value.array.count);
  } catch (...) {
    return KI_STATUS_FATAL_NO_MEMORY;
  }
  return take_image(*s, b);
}

using DataIo = KtStatus (*)(KtNat32 type_word, void *object, _KtStream *stream) noexcept;
using RawWrite = KtStatus (*)(const void *bytes, KtNat32 count, _KtStream *stream) noexcept;
using RawRead = KtStatus (*)(void *bytes, KtNat32 count, _KtStream *stream) noexcept;
using Compress = KtStatus (*)(const void *source, KtNat32 length, void **block, KtNat32 *size) noexcept;
using Decompress = KtStatus (*)(const void *source, KtNat32 length, void *destination, KtNat32 size) noexcept;
constexpr KtNat32 kNat = 2;  // the stream's 32-bit unsigned atom
constexpr uint64_t kMostExpansion = 64;

KtStatus rp_save_to_stream(void *, _KtStream *stream) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  auto put = KvCallBackAs<DataIo>(KI_CALL_BACK_OBJECT_DATA_WRITE);
  auto raw = KvCallBackAs<RawWrite>(KI_CALL_BACK_OBJECT_WRITE_RAW);
  auto compress = KvCallBackAs<Compress>(KI_CALL_BACK_OBJECT_COMPRESS);
  if (!s || !put || !raw || !compress) return KI_STATUS_ERROR_BAD_ARGUMENT;
  Buffer b;
  if (KI_FAILED(through_buffer(*s, b, true))) return kMissing;
  void *block = nullptr;
  KtNat32 packed = 0, length = KtNat32(b.bytes.size());
  if (compress(b.bytes.data(), length, &block, &packed) != KI_STATUS_OK) return KI_STATUS_FATAL_NO_MEMORY;
  KtStatus status = put(kNat, &packed, stream);
  status |= put(kNat, &length, stream);
  if (!KI_FAILED(status) && packed) status |= raw(block, packed, stream);
  KiDeallocate(block);
  return status;
}

KtStatus rp_restore_from_stream(void *, _KtStream *stream) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  auto get = KvCallBackAs<DataIo>(KI_CALL_BACK_OBJECT_DATA_READ);
  auto raw = KvCallBackAs<RawRead>(KI_CALL_BACK_OBJECT_READ_RAW);
  auto decompress = KvCallBackAs<Decompress>(KI_CALL_BACK_OBJECT_DECOMPRESS);
  if (!s || !get || !raw || !decompress) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtNat32 packed = 0, length = 0;
  KtStatus status = get(kNat, &packed, stream);
  status |= get(kNat, &length, stream);
  if (KI_FAILED(status)) return status;
  if (length > kLargestImage || uint64_t(length) > uint64_t(packed) * kMostExpansion) {
    kv_rp_diagnostic(KI_SEVERITY_ERROR, KV_RP_MSG_SOLUTION_UNREAD, {kv_cell_string("lengths out of range")});
    return KI_STATUS_RADIOSITY_BAD_IMAGE;
  }
  std::vector<unsigned char> compressed;
  Buffer b;
  try {
    compressed.resize(packed);
    b.bytes.resize(length);
  } catch (...) {
    return KI_STATUS_FATAL_NO_MEMORY;
  }
  if (packed && KI_FAILED(status = raw(compressed.data(), packed, stream))) return status;
  if (decompress(compressed.data(), packed, b.bytes.data(), length) != KI_STATUS_OK) {
    kv_rp_diagnostic(KI_SEVERITY_ERROR, KV_RP_MSG_SOLUTION_UNREAD, {kv_cell_string("damaged compressed image")});
    return KI_STATUS_RADIOSITY_BAD_IMAGE;
  }
  return take_image(*s, b);
}

KtStatus declare_element() noexcept {
  if (KiModuleIsInitialised(KI_MODULE_KVAIO, 0) != KI_STATUS_OK) return KI_STATUS_OK;
  auto find = archive<kv_kva_call::InterpreterGet>();
  auto declare = archive<kv_kva_call::Declare>();
  auto declare_attribute = archive<kv_kva_call::DeclareAttributeEx>();
  auto map = KvCallBackAs<decltype(&KvKVAMapTAG2LOB)>(KI_CALL_BACK_KVA_MAP_TAG2LOB);
  if (!find || !declare || !declare_attribute || find(KI_INTERPRETER_RADIOSITY_SOLUTION)) return KI_STATUS_OK;
  KcTagIntUser *e = declare(KI_INTERPRETER_RADIOSITY_SOLUTION, "RadiositySolution", kElementVersion, nullptr, rp_solution_kva_read,
                            rp_solution_kva_write, nullptr, nullptr, nullptr, nullptr);
  if (!e) return KI_STATUS_FATAL_NO_MEMORY;
  KtStatus status = declare_attribute(e, kImageAttribute, "image", KI_TYPE_NAT8_ARRAY, 0, nullptr);
  if (map) status |= map(KI_TAG_RADIOSITY_SOLUTION, KI_OBJECT_RADIOSITY_SOLUTION);
  return status;
}

}  // namespace

KtStatus kv_rp_update_save() noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtStatus status = KI_STATUS_OK;
  if (!s->solution_object_declared && KiCallBackGet(KI_CALL_BACK_IOMGR_OBJECT_DECLARE)) {  // once the manager is up
    status = kv_rp_declare_object_type(KI_OBJECT_RADIOSITY_SOLUTION, 1, rp_save_to_stream, rp_restore_from_stream,
                                       nullptr, nullptr, nullptr);
    if (!KI_FAILED(status)) s->solution_object_declared = 1;
  }
  return status | declare_element();
}
