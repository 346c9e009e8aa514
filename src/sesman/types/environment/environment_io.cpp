/*
** The environment's object-stream form (entity streams of format 3 and
** later): the image bits with the selectors, the six faces (image or file
** name), the centre and size of a fixed cube map, a reserved word. What is
** restored is a cube-map interface made by name: "fixed cube map" when the
** size is above 0, else "infinite cube map".
**
** Runs on the thread of an entity stream's read or write.
*/
#include <cstring>

#include "ki/data_object.h"
#include "ki/interfaces.h"
#include "ki/object_stream_ids.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_strings.h"
#include "ki/shader.h"
#include "ki/shader_table_arguments.h"
#include "sesman/core/disk/disk_private.h"
#include "sesman/types/environment/environment.h"
#include "system/kit/cells.h"

namespace {

// Writes one environment to a stream and builds a new one from it. Saving collects the images and
// copied names and writes them in the order read_stored follows, so a change to one side needs the
// same change in the other. Restoring reads into a Stored first, then makes interface, descriptor
// and type data in that order, and lets hand_over move the faces across. When a step fails,
// Stored's destructor releases whatever has not been moved.
constexpr KtNat32 kOldest = 3;
constexpr KtNat32 kImageObject = KI_DATA_OBJECT_BY_REFERENCE | KI_DATA_OBJECT_IMAGE;
constexpr KtNat32 kArgQuery = KI_SHADER_ARG_QUERY_VALUE, kArgOptions = 7;
constexpr KtNat32 kFileNameOption = 0x10;
constexpr KtNat32 kImageBits = (1u << KV_SN_ENV_FACES) - 1;

KtEnvironmentData *of(void *data) noexcept { return static_cast<KtEnvironmentData *>(data); }

// What the stream holds of one environment, owned until handed over.
struct Stored {
  // Bits 0 to 5 mark the faces held as images, bits 16 to 23 hold the first selector, bits 24 to
  // 31 the second. Images on faces 0 and 2 with selectors 3 and 1 give 0x01030005.
  KtNat32 word = 0;
  KtGString names[KV_SN_ENV_FACES] = {};
  KtImage *images[KV_SN_ENV_FACES] = {};
  KtFloat centre[3] = {1, 1, 1};
  KtFloat size = 0;
  // Runs on every way out of the restore, so hand_over must null each pointer it passes on or
  // frees, or it would be released twice.
  ~Stored() {
    const KtGStringFuncs *f = kv_sn_string_funcs();
    for (int k = 0; k < KV_SN_ENV_FACES; ++k) {
      if (names[k] && f) f->dealloc(names[k]);
      if (images[k]) KiImageDestroy(images[k]);
    }
  }
};

KtStatus read_stored(Stored &st, _KtStream *stream) noexcept {
  KtStatus s = KvDataObjectRead(nullptr, KI_DATA_OBJECT_NAT32, &st.word, stream);
  // The word has to come first, since its bits decide whether a face is read as an image or as a
  // string. After a failure nothing more is read, and what has arrived stays in st.
  for (int face = 0; face < KV_SN_ENV_FACES && !KI_FAILED(s); ++face)
    s |= (st.word & (1u << face)) ? KvDataObjectRead(nullptr, kImageObject, &st.images[face], stream)
                                  : kv_sn_string_decode(&st.names[face], stream);
  if (!KI_FAILED(s)) s |= KvDataObjectRead(nullptr, KI_DATA_OBJECT_POINT, st.centre, stream);
  if (!KI_FAILED(s)) s |= KvDataObjectRead(nullptr, KI_DATA_OBJECT_FLOAT, &st.size, stream);
  KtNat32 reserved = 0;
  if (!KI_FAILED(s)) s |= KvDataObjectRead(nullptr, KI_DATA_OBJECT_NAT32, &reserved, stream);
  return s;
}

// The stored faces and placement into the interface; each value handed
// over leaves st.
KtStatus hand_over(Stored &st, KtShader interface, bool fixed) noexcept {
  KtStatus s = KI_STATUS_OK;
  if (fixed) {
    KtData centre = kv_cell_triple(KI_TYPE_POINT, st.centre[0], st.centre[1], st.centre[2]);
    KtData size = kv_cell_double(st.size);
    s |= kv_sn_shader_set_arg(interface, KV_SN_ENV_CENTRE, 0, &centre);
    s |= kv_sn_shader_set_arg(interface, KV_SN_ENV_SIZE, 0, &size);
  }
  const KtNat32 base = fixed ? KV_SN_ENV_FIXED_PAIRS : KV_SN_ENV_INFINITE_PAIRS;
  for (int j = 0; j < KV_SN_ENV_FACES && !KI_FAILED(s); ++j) {
    // The stream goes by face, the interface by pair: pair j has its image at base + 2j and its
    // file name at base + 2j + 1, so j = 2 uses base + 4 and base + 5.
    const int face = kv_sn_env_pair_of(j);
    if (st.names[face]) {
      KtData name = kv_cell_string(st.names[face]);
      s |= kv_sn_shader_set_arg(interface, base + 2 * KtNat32(j) + 1, kFileNameOption, &name);
      // The name is freed whether or not it was accepted; an image leaves st only on success, so a
      // refused one is still destroyed with st.
      if (const KtGStringFuncs *f = kv_sn_string_funcs()) f->dealloc(st.names[face]);
      st.names[face] = nullptr;
    } else if (st.images[face]) {
      KtData image = kv_cell_pointer(KI_TYPE_GENERIC_PTR, st.images[face]);
      s |= kv_sn_shader_set_arg(interface, base + 2 * KtNat32(j), 0, &image);
      if (!KI_FAILED(s)) st.images[face] = nullptr;
    }
  }
  return s;
}

}  // namespace

KtStatus sn_environment_save(KtEntity e, void *data, _KtStream *stream) noexcept {
  KtEnvironmentData *t = of(data);
  if (!t || !stream || kv_sn_entity_encode_revision() < kOldest) return KI_STATUS_BAD_ARGUMENT;
  char *names[KV_SN_ENV_FACES] = {};
  KtImage *images[KV_SN_ENV_FACES] = {};
  KtNat32 bits = 0;
  KtStatus s = sn_environment_get_images(e, t, names, images, &bits);
  if (KI_FAILED(s)) return s;
  KtNat32 word = bits | KtNat32(t->first_selector) << 16 | KtNat32(t->second_selector) << 24;
  s |= KvDataObjectWrite(nullptr, KI_DATA_OBJECT_NAT32, &word, stream);
  // Goes on after a failed write, keeping each status in s, so the copied names are freed below in
  // every case.
  for (int face = 0; face < KV_SN_ENV_FACES; ++face)
    s |= (bits & (1u << face)) ? KvDataObjectWrite(nullptr, kImageObject, &images[face], stream)
                               : kv_sn_string_encode(names[face], stream);
  kv_sn_env_free_names(names);
  KtFloat centre[3] = {1, 1, 1}, size = 0;
  if (kv_sn_shader_desc_get_index(t->descriptor) == KV_SN_ENV_FIXED_CUBE) {
    KtData c{}, sz{};
    s |= kv_sn_shader_entity_get_attrib(e, t->descriptor, KV_SN_ENV_CENTRE, kArgQuery, kArgOptions, &c);
    s |= kv_sn_shader_entity_get_attrib(e, t->descriptor, KV_SN_ENV_SIZE, kArgQuery, kArgOptions, &sz);
    std::memcpy(centre, c.value.f, sizeof centre);
    size = KtFloat(sz.value.f64);
  }
  KtNat32 reserved = 0;
  s |= KvDataObjectWrite(nullptr, KI_DATA_OBJECT_POINT, centre, stream);
  s |= KvDataObjectWrite(nullptr, KI_DATA_OBJECT_FLOAT, &size, stream);
  return s | KvDataObjectWrite(nullptr, KI_DATA_OBJECT_NAT32, &reserved, stream);
}

KtStatus sn_environment_restore(KtEntity e, void *, _KtStream *stream, void **out) noexcept {
  if (!stream || !out) return KI_STATUS_BAD_ARGUMENT;
  *out = nullptr;
  // A version of 0 passes; 1 and 2 are refused.
  const KtNat32 stored = KiDataObjectGetVersion(stream, KI_OBJECT_SESMAN_ENTITY_ITEM);
  if (stored && stored < kOldest) return KI_STATUS_BAD_ARGUMENT;
  Stored st;
  KtStatus s = read_stored(st, stream);
  if (KI_FAILED(s)) return s;
  const bool fixed = st.size > 0;
  KtShader interface = KiInterfaceCreate(fixed ? "fixed cube map" : "infinite cube map");
  if (!interface) return KI_STATUS_NO_MEMORY;
  KtShaderDescriptor *d = kv_sn_shader_desc_create(e, interface, 0);
  if (!d) {
    KiShaderDestroy(interface);
    return KI_STATUS_NO_MEMORY;
  }
  // The descriptor now answers for the interface, and once t exists it answers for the descriptor,
  // so each failure below destroys only the outermost object.
  KtEnvironmentData *t = kv_sn_environment_data_create(d);
  if (!t) {
    kv_sn_shader_desc_destroy(d, KV_SN_DESTROY_DISCARD);
    return KI_STATUS_NO_MEMORY;
  }
  // Keeps bits 6 to 15 of the word as flags and drops the image bits.
  t->geometry_flags = st.word & 0xFFFFu & ~kImageBits;
  t->geometry_flags |= KV_SN_ENV_STALE;  // the cube is made from what was read
  t->first_selector = uint8_t(st.word >> 16);
  t->second_selector = uint8_t(st.word >> 24);
  s |= hand_over(st, kv_sn_shader_desc_get_shader(d), fixed);
  if (KI_FAILED(s)) {
    sn_environment_destroy(nullptr, t, KV_SN_DESTROY_DISCARD);
    return s;
  }
  *out = t;
  return s;
}
