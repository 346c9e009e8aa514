/*
** The RPC-object entity type: a descriptor of an interface shader that
** names content of the RPC module (module 147) and places it, the
** primitive that module makes at the entity's first update (its interface
** is the entity's working shader), and a preview icon with its origin as
** a render style keeps it. The module's primitive maker is bound at the
** session manager's update only while module 147 is initialised; without
** it no RPC object is made or read. While the working shader is reset the
** type lends the system a file search that looks names up in the
** session's file contexts; archives carry those names, so the search
** refuses names that leave the search roots and names too long for its
** buffer, and hands out a path in a buffer of the calling thread.
**
** Runs inside the session manager's guard and on the thread of an archive
** read or write; the file search runs on the thread that resets.
*/
#include "sesman/types/rpc_object/rpc_object.h"

#include <cstdarg>
#include <cstring>

#include "ki/control.h"
#include "ki/data_object.h"
#include "ki/entity_variables.h"
#include "ki/file.h"
#include "ki/gstring.h"
#include "ki/ids.h"
#include "ki/interfaces.h"
#include "ki/iomgr_ids.h"
#include "ki/journal.h"
#include "ki/kva_module.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/object_stream_ids.h"
#include "ki/rpc_ids.h"
#include "ki/sesman_files.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_strings.h"
#include "ki/shader.h"
#include "ki/system_ids.h"
#include "sesman/core/disk/disk_private.h"
#include "sesman/core/public_api.h"
#include "sesman/core/sesman_private.h"
#include "sesman/types/render_style/render_style.h"
#include "sesman/types/shader_backed/shader_backed_type.h"
#include "sesman/types/type_archive.h"
#include "system/kit/cells.h"

namespace {

// Holds an RPC entity as one record of descriptor, primitive and icon that the callbacks below
// share. Create, restore and archive read build the record without a primitive; the first update
// makes it, gives it the working shader and resets that shader with the file search in place. From
// then on the working shader is found through the primitive, since the record has no field for it.
// The module step has to bind the primitive maker beforehand, because creation, both readers and
// the first update give up without it.
constexpr KtNat32 kType = KI_ENTITY_TYPE_RPC_OBJECT;
// Covers the bits from the type shift upward. An action masked with it yields the type part, and
// its complement keeps the number and the modifier bits.
constexpr KtNat32 kTypeBits = ~KtNat32(0) << KI_ENTITY_ID_TYPE_SHIFT;
constexpr KtNat32 kOwn = kType << KI_ENTITY_ID_TYPE_SHIFT;
constexpr KtNat32 kCapability = 122, kCapabilityVar = 0x4Fu, kPrimitiveVar = KI_ENTITY_VAR_SELECTED_PRIMITIVE;
constexpr KtNat32 kPositionArg = 1473, kDirectionArg = 1474;  // shader-table indices
constexpr KtNat32 kIconAction = 0x8001u;
constexpr KtNat32 kUserImageAttribute = 1;
constexpr KtNat32 kOldest = 19, kImageFrom = 20;  // legacy stream revisions
// The stream writer and the stream reader pass this same word, so both sides agree on the form in
// which the image is stored.
constexpr KtNat32 kImageObject = KI_DATA_OBJECT_BY_REFERENCE | KI_DATA_OBJECT_IMAGE;
constexpr KtNat32 kSearchFlags = KV_SN_OPEN_MUST_EXIST | KV_SN_OPEN_CONTEXT(0) | KV_SN_OPEN_CONTEXT(2);
constexpr KtNat32 kEnableAnyone = 0x2u;  // enable argument: callers without write access may enable too

KtRpcObjectData *of(void *data) noexcept { return static_cast<KtRpcObjectData *>(data); }
KtEntityClassRecord *rpc_class() noexcept { return kv_sn_entity_type_get_class(kType); }
// Null stands for two cases, a type that is not started and a maker that is not bound, so callers
// have a single value to test.
KvSnRpcCreateFunc primitive_maker() noexcept {
  const KvSnRpcState *s = kv_sn_rpcnt_state();
  return s ? s->create : nullptr;
}
// Decides whether reading the icon may render it, and how an icon made by the action is marked.
// Without session variables the answer is false.
bool images_on_demand() noexcept {
  const KtSesmanVars *v = kv_sn_vars();
  return v && v->update_for_image;
}

// ---- the file search lent while the working shader is reset ----

// Names that stay inside the search roots: relative, without "..".
bool stays_inside(const char *name) noexcept {
  // Both separators count as absolute. An empty name passes: its first byte is the terminator and
  // the loop below does not run.
  if (name[0] == '/' || name[0] == '\\') return false;
  for (const char *p = name; *p;) {
    // Compares whole components, so "a/../b" is refused at its second part, while "a..b/c" passes
    // because its parts are four and one characters long. A doubled separator merely gives an
    // empty component.
    const char *end = p + std::strcspn(p, "/\\");
    if (end - p == 2 && p[0] == '.' && p[1] == '.') return false;
    // Steps over a separator but stays on the terminator, as one step further would read past the
    // end of the string.
    p = *end ? end + 1 : end;
  }
  return true;
}

// The path found, in a buffer of the calling thread: only that thread's
// next search overwrites it.
thread_local char tl_found[KV_SN_RPC_PATH_BYTES];

// Converts the name to the current string form, opens it to learn its path and converts that path
// back. The search path and the flags of the caller are not used. The result is cleared first and
// set in the last step, so each failure leaves it null.
KtStatus sn_rpcnt_file_search(const char *name, const char *, const char **found, KtNat32) noexcept {
  if (found) *found = nullptr;
  if (!name || !found) return KI_STATUS_BAD_ARGUMENT;
  // The length is tested before anything is converted: with 12288 bytes and a terminator, 12287
  // characters are the longest name that gets further.
  if (std::strlen(name) >= KV_SN_RPC_PATH_BYTES || !stays_inside(name)) return KI_STATUS_BAD_ARGUMENT;
  char converted[KV_SN_RPC_PATH_BYTES] = {};
  KtStatus s = kv_sn_string_convert(converted, sizeof converted, KI_GSTRING_CURRENT, name, KI_GSTRING_MULTIBYTE);
  if (KI_FAILED(s)) return s;
  // A text that fills the buffer cannot be told from one that was cut. A converted length of 12287
  // is therefore refused too, and 12286 is the longest accepted.
  if (std::strlen(converted) >= sizeof converted - 1) return KI_STATUS_BAD_ARGUMENT;  // cut: too long
  KtNat32 flags = 0;
  FILE *file = nullptr;
  const char *path = nullptr;
  s = kv_sn_file_open(converted, kSearchFlags, &flags, &file, &path);
  // The file is opened just to find it. The stream is closed at once, also when the status is
  // refused on the next line.
  if (file) kv_sn_file_close(converted, file);
  // The two low status bits are ignored, so 0 to 3 pass and a higher bit refuses. A passing status
  // without a path is refused as well.
  if ((s & ~KtStatus(3)) || !path) return KI_STATUS_BAD_ARGUMENT;
  // The path goes into a local buffer first, so a conversion that fails or is cut leaves the
  // thread's previous result untouched.
  char out[KV_SN_RPC_PATH_BYTES] = {};
  s = kv_sn_string_convert(out, sizeof out, KI_GSTRING_MULTIBYTE, path, KI_GSTRING_CURRENT);
  if (KI_FAILED(s)) return s;
  if (std::strlen(out) >= sizeof out - 1) return KI_STATUS_BAD_ARGUMENT;
  std::memcpy(tl_found, out, sizeof out);
  *found = tl_found;
  return KI_STATUS_OK;
}

// Lends the search for the length of one reset. The previous callback is read before it is
// replaced and put back whether the reset succeeded or failed; the answer is the status of the
// reset.
KtStatus reset_with_search(KtShader working) noexcept {
  void *previous = KiCallBackGet(KI_CALL_BACK_SYSTEM_FILE_SEARCH);
  KiCallBackSet(KI_CALL_BACK_SYSTEM_FILE_SEARCH, reinterpret_cast<void *>(&sn_rpcnt_file_search));
  const KtStatus s = KiShaderReset(working);
  KiCallBackSet(KI_CALL_BACK_SYSTEM_FILE_SEARCH, previous);
  return s;
}

// ---- type data ----

KtRpcObjectData *data_create(KtShaderDescriptor *d) noexcept {
  // The record takes the descriptor over on success only. On null it still belongs to the caller,
  // and each caller here then destroys it.
  auto *t = kv_sn_type_data_new<KtRpcObjectData>(rpc_class());
  if (!t) return nullptr;
  t->descriptor = d;
  t->image_origin = KV_SN_IMAGE_RENDERED;
  return t;
}

// Also called directly by the two readers, with a null entity, to drop a half-built record. The
// remaining steps run even if one fails, and the statuses are joined.
KtStatus sn_rpc_object_destroy(KtEntity, void *data, KtNat32 flags) noexcept {
  KtRpcObjectData *t = of(data);
  if (!t) return KI_STATUS_OK;
  if (t->unknown) kv_sn_kva_unknown_elems_handle(&t->unknown, nullptr, 1);
  KtStatus s = t->descriptor ? kv_sn_shader_desc_destroy(t->descriptor, flags) : KtStatus(KI_STATUS_OK);
  if (t->primitive) {
    // The pointer has to be fetched before the primitive is destroyed, because nothing else in the
    // record leads to the working shader. The shader goes second, so the primitive does not
    // outlive what it refers to.
    KtShader working = KiPrimitiveGetInterface(t->primitive);  // the primitive holds it, the entity owns it
    s |= KiPrimitiveDestroy(t->primitive);
    if (working) s |= KiShaderDestroy(working);
  }
  if (t->image) KiImageDestroy(t->image);
  *t = {};
  return s | kv_sn_type_data_free(rpc_class(), t);
}

KtStatus sn_rpc_object_copy(KtEntity, void *data, KtEntity, KtNat32 flags, void **out) noexcept {
  KtRpcObjectData *t = of(data);
  if (!t || !out) return KI_STATUS_BAD_ARGUMENT;
  KtShaderDescriptor *d = nullptr;
  const KtStatus s = kv_sn_shader_desc_copy(t->descriptor, flags, &d);
  if (KI_FAILED(s)) return s;
  KtRpcObjectData *copy = data_create(d);
  if (!copy) {
    // No record took the copied descriptor, so it is still held here and would leak on return.
    kv_sn_shader_desc_destroy(d, KV_SN_DESTROY_DISCARD);
    return KI_STATUS_NO_MEMORY;
  }
  // The copy makes its own primitive at its first update.
  const KtData none = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
  if (KtShader shader = kv_sn_shader_desc_get_shader(d)) KiShaderSetArg(shader, "rpc object", &none);
  // A failed image copy does not fail the entity copy. The new entity simply has no icon, and a
  // later read may render one when images are made on demand.
  if (t->image && KI_FAILED(KiImageDup(t->image, &copy->image))) copy->image = nullptr;
  copy->image_origin = t->image_origin;
  *out = copy;
  return KI_STATUS_OK;
}

// Null until the first update has made a primitive.
KtShader working_shader(const KtRpcObjectData *t) noexcept {
  return t->primitive ? KiPrimitiveGetInterface(t->primitive) : nullptr;
}

// The type's own numbers of the shared variables.
constexpr KvSnSharedId kSharedIds[] = {
    {0x0004u, KI_ENTITY_VAR_WORKING_SHADER}, {0x0006u, KI_ENTITY_VAR_CLASS_DEFINED},
    {0x0008u, kPrimitiveVar},                {0x0009u, kCapabilityVar},
    {0x0003u, KI_ENTITY_VAR_IMAGE},          {0x8005u, KI_ENTITY_VAR_SHADER_INDEX},
    {0x8007u, KI_ENTITY_VAR_SHADER_STATE},   {0x8002u, KI_ENTITY_VAR_POSITION},
    {0x000Au, KI_ENTITY_VAR_DIRECTION},
};
KtNat32 shared_id(KtNat32 variable) noexcept { return kv_sn_type_shared_id(variable, kType, kSharedIds, false); }

// A point or vector argument read in double precision.
KtStatus get_double_arg(KtEntity e, KtRpcObjectData *t, KtNat32 index, KtNat32 type, KtNat32 variable,
                        KtData *value) noexcept {
  // A probe asks only whether the variable is served, so it is answered before the shader is read
  // and before the value pointer matters.
  if (kv_sn_type_probe(variable)) return KI_STATUS_OK;
  KtData single{};
  const KtStatus s = kv_sn_shader_entity_get_attrib(e, t->descriptor, index, KI_SHADER_ARG_QUERY_VALUE, 0, &single);
  if (KI_FAILED(s)) return s;
  KtData cell = kv_cell(type);
  for (int i = 0; i < 3; ++i) cell.value.d[i] = single.value.f[i];
  if (value) *value = cell;
  return KI_STATUS_OK;
}

// The type given here is the shader's single-precision one. In get_double_arg it is the
// double-precision type of the answer, which is why the read and write rows name different types.
KtStatus set_double_arg(KtEntity e, KtRpcObjectData *t, KtNat32 index, KtNat32 type, KtData *value) noexcept {
  KtData single = kv_cell(type);
  // Narrowing can change the number: 0.1 is stored as the nearest float and reads back as about
  // 0.1000000015.
  for (int i = 0; i < 3; ++i) single.value.f[i] = KtFloat(value->value.d[i]);
  return kv_sn_shader_entity_set_attrib(e, t->descriptor, index, KI_SHADER_ARG_QUERY_VALUE, 0, &single);
}

using Data = KtRpcObjectData;

// The variable answers whatever image there is; the icon's status is its own.
KtStatus read_image(KtEntity e, Data *t, KtNat32 variable, KtData *value) noexcept {
  // An icon already held is answered without rendering again. A failed render is not reported; the
  // answer is then a null pointer.
  if (!t->image && images_on_demand() && !KI_FAILED(sn_rpc_object_create_image(e, t, &t->image)))
    t->image_origin = KV_SN_IMAGE_RENDERED;
  return kv_sn_type_answer(variable, value, kv_cell_pointer(KI_TYPE_GENERIC_PTR, t->image));
}
// The entity keeps the pointer itself, not a copy. Writing the image it already holds must not
// destroy it, hence the comparison. Writing null drops the icon, after which an on-demand read can
// render a new one and mark it as rendered.
KtStatus write_image(KtEntity, Data *t, KtNat32, KtData *value) noexcept {
  auto *image = static_cast<KtImage *>(value->value.ptr);
  if (t->image && image != t->image) KiImageDestroy(t->image);
  t->image = image;
  t->image_origin = KV_SN_IMAGE_GIVEN;
  return KI_STATUS_OK;
}
// The argument index and type are template parameters so that each instance has the plain
// signature a table row expects.
template <KtNat32 Index, KtNat32 Type>
KtStatus read_double_arg(KtEntity e, Data *t, KtNat32 variable, KtData *value) noexcept {
  return get_double_arg(e, t, Index, Type, variable, value);
}
template <KtNat32 Index, KtNat32 Type>
KtStatus write_double_arg(KtEntity e, Data *t, KtNat32, KtData *value) noexcept {
  return set_double_arg(e, t, Index, Type, value);
}

// The working shader, the class, the primitive and the capability have a reader only. Position and
// direction are double precision towards callers and single precision in the shader.
constexpr KvVariableRow<Data> kRows[] = {
    kv_var<Data>(KI_ENTITY_VAR_WORKING_SHADER, KI_TYPE_SHADER,
                 kv_sn_read<Data, [](const Data *t) noexcept { return kv_cell_pointer(KI_TYPE_SHADER, working_shader(t)); }>),
    kv_var<Data>(KI_ENTITY_VAR_CLASS_DEFINED, KI_TYPE_BITFIELD,
                 kv_sn_read<Data, [](const Data *t) noexcept { return kv_cell_word(KI_TYPE_BITFIELD, kv_sn_shader_desc_get_class(t->descriptor)); }>),
    kv_var<Data>(kPrimitiveVar, KI_TYPE_GENERIC_PTR, kv_sn_read<Data, [](const Data *t) noexcept { return kv_cell_pointer(KI_TYPE_GENERIC_PTR, t->primitive); }>),
    kv_var<Data>(kCapabilityVar, KI_TYPE_BITFIELD, kv_sn_read<Data, [](const Data *t) noexcept { return kv_cell_word(KI_TYPE_BITFIELD, kCapability); }>),
    kv_var<Data>(KI_ENTITY_VAR_IMAGE, KI_TYPE_GENERIC_PTR, read_image, write_image),
    kv_sn_descriptor_index_row<Data>(),
    kv_var<Data>(KI_ENTITY_VAR_SHADER_STATE, KI_TYPE_BITFIELD,
                 kv_sn_read<Data, [](const Data *t) noexcept { return kv_cell_word(KI_TYPE_BITFIELD, kv_sn_shader_desc_get_state(t->descriptor)); }>,
                 [](KtEntity e, Data *t, KtNat32, KtData *value) noexcept {
                   return kv_sn_shader_desc_set_state(e, t->descriptor, value->value.n32);
                 }),
    kv_var<Data>(KI_ENTITY_VAR_POSITION, KI_TYPE_DOUBLE_POINT, read_double_arg<kPositionArg, KI_TYPE_DOUBLE_POINT>,
                 write_double_arg<kPositionArg, KI_TYPE_POINT>),
    kv_var<Data>(KI_ENTITY_VAR_DIRECTION, KI_TYPE_DOUBLE_VECTOR, read_double_arg<kDirectionArg, KI_TYPE_DOUBLE_VECTOR>,
                 write_double_arg<kDirectionArg, KI_TYPE_VECTOR>),
};
// A set of a read-only variable is refused outright (a probe of one is not served).
constexpr auto kVariables = kv_sn_variables<Data>(kRows, shared_id, nullptr, nullptr, KI_STATUS_BAD_ARGUMENT);

KtStatus sn_rpc_object_get_var(KtEntity e, void *data, KtNat32 variable, KtData *value) noexcept {
  if (!data) return KV_SN_NOT_SERVED;
  return kv_variable_get(kVariables, e, of(data), variable, value);
}

KtStatus sn_rpc_object_set_var(KtEntity e, void *data, KtNat32 variable, KtData *value) noexcept {
  if (!data) return KV_SN_NOT_SERVED;
  return kv_variable_set(kVariables, e, of(data), variable, value);
}

KtStatus sn_rpc_object_update(KtEntity, void *data, KtInt32, KtNat32 *state) noexcept {
  KtRpcObjectData *t = of(data);
  if (!t) return KI_STATUS_BAD_ARGUMENT;
  KtShader working = working_shader(t);
  // Passes in the shader the primitive holds now, or null the first time. The call may put another
  // one in its place, so the result is compared with the primitive's interface below.
  const KtStatus described = kv_sn_shader_desc_update(t->descriptor, &working, state);
  KtStatus s = KI_STATUS_OK;
  if (t->primitive) {
    // The interface is exchanged only when the descriptor update gave a different shader. An
    // unchanged shader is just reset again.
    if (working != KiPrimitiveGetInterface(t->primitive)) s = KiPrimitiveSetInterface(t->primitive, working);
    if (!KI_FAILED(s)) s = reset_with_search(working);
  } else if (KvSnRpcCreateFunc create = primitive_maker(); !create || !(t->primitive = create())) {
    s = KI_STATUS_NO_MEMORY;  // tried again at the next update
    // No primitive holds this shader, so a later call could not find it again. The next update
    // starts from null.
    if (working) KiShaderDestroy(working);
  } else {
    // The maker may deliver a primitive with an interface of its own. It is destroyed here because
    // the next step replaces it and the last pointer to it would be lost.
    if (KtShader came_with = KiPrimitiveGetInterface(t->primitive)) KiShaderDestroy(came_with);
    s = KiPrimitiveSetInterface(t->primitive, working);
    // A shader the primitive refused cannot be reached through it later, so it has to go now.
    if (KI_FAILED(s) && working) KiShaderDestroy(working);
    const KtData primitive = kv_cell_pointer(KI_TYPE_GENERIC_PTR, t->primitive);
    // Set before the reset, so the argument is already in place when the shader is reset.
    if (!KI_FAILED(s)) s = KiShaderSetArg(working, "primitive", &primitive);
    if (!KI_FAILED(s)) s = reset_with_search(working);
  }
  // Written last and whatever the outcome, so it replaces what the descriptor update may have put
  // there.
  if (state) *state = 4;
  // A failed descriptor update does not stop the primitive steps, but it still shows in the
  // answer.
  return s | described;
}

KtStatus sn_rpc_object_action(KtEntity e, void *data, KtNat32 action, va_list args) noexcept {
  KtRpcObjectData *t = of(data);
  if (!t) return KV_SN_NOT_SERVED;
  const KtNat32 type = action & kTypeBits;
  // Removes type and modifiers, so the icon action gives 0x8001 whether it came with no type or
  // with this one.
  const KtNat32 number = action & ~(kTypeBits | KI_ENTITY_ID_MODIFIERS);
  if ((type == 0 || type == kOwn) && number == kIconAction) {
    if (action & KI_ENTITY_ID_OWNER) return KV_SN_NOT_SERVED;  // the caller may not write
    // Tested after the right to write, so a probe from a caller who may not write is refused like
    // the real call. Nothing is rendered for a probe.
    if (action & KI_ENTITY_ID_PROBE) return KI_STATUS_OK;
    const KtStatus s = sn_rpc_object_create_image(e, t, &t->image);
    // With on-demand images off, an icon asked for explicitly counts as given, and the archive
    // writer then flags it as a user image.
    if (!KI_FAILED(s)) t->image_origin = images_on_demand() ? KV_SN_IMAGE_RENDERED : KV_SN_IMAGE_GIVEN;
    return s;
  }
  if (type == 0 && number == KI_ENTITY_ACTION_ENABLE) {
    va_list copy;
    // Reads the flags from a copy so that the caller's argument list keeps its position.
    va_copy(copy, args);
    const KtNat32 flags = va_arg(copy, KtNat32);
    va_end(copy);
    // The flags are journalled before the decision, so a probe and a refused call are recorded
    // too.
    if (action & KI_ENTITY_ID_JOURNAL) {
      KiJournalBitfield(flags);
      KiJournalEnd();
    }
    // Refuses a real call from a caller without write access unless bit 0x2 is set: flags 0x1 are
    // refused, flags 0x3 pass. A probe gets OK either way.
    if (!(action & KI_ENTITY_ID_PROBE) && (action & KI_ENTITY_ID_OWNER) && !(flags & kEnableAnyone))
      return KV_SN_NOT_SERVED;
    return KI_STATUS_OK;
  }
  return kv_sn_shader_entity_action(e, t->descriptor, action, args);
}

KtStatus sn_rpc_object_debug(void *data, KtNat32 flags) noexcept {
  return data ? kv_sn_shader_desc_debug(of(data)->descriptor, flags) : KtStatus(KI_STATUS_OK);
}

// ---- legacy object streams ----

KtStatus sn_rpc_object_save(KtEntity, void *data, _KtStream *stream) noexcept {
  KtRpcObjectData *t = of(data);
  if (!t || !stream) return KI_STATUS_BAD_ARGUMENT;
  const KtNat32 revision = kv_sn_entity_encode_revision();
  if (revision < kOldest) return KI_STATUS_BAD_ARGUMENT;
  KtStatus s = kv_sn_shader_desc_save(t->descriptor, stream);
  // Revision 19 stores the descriptor alone, 20 and later add the image. The reader has to branch
  // at the same number or it would read the stream out of step.
  if (revision >= kImageFrom) s |= KvDataObjectWrite(nullptr, kImageObject, &t->image, stream);
  return s;
}

KtStatus sn_rpc_object_restore(KtEntity e, void *, _KtStream *stream, void **out) noexcept {
  if (!stream || !out) return KI_STATUS_BAD_ARGUMENT;
  *out = nullptr;
  // Refused before the stream is touched, because the entity could not get a primitive.
  if (!primitive_maker()) return KI_STATUS_BAD_ARGUMENT;
  KtShaderDescriptor *d = nullptr;
  KtStatus s = kv_sn_shader_desc_restore(e, stream, &d);
  if (KI_FAILED(s)) return s;
  KtRpcObjectData *t = data_create(d);
  if (!t) {
    kv_sn_shader_desc_destroy(d, KV_SN_DESTROY_DISCARD);
    return KI_STATUS_NO_MEMORY;
  }
  const KtNat32 stored = KiDataObjectGetVersion(stream, KI_OBJECT_SESMAN_ENTITY_ITEM);
  // A stored version of 0 is read like 20 or later, with an image. Version 19 skips the read,
  // since its writer put none there.
  if (stored == 0 || stored >= kImageFrom) {
    s |= KvDataObjectRead(nullptr, kImageObject, &t->image, stream);
    if (t->image) t->image_origin = KV_SN_IMAGE_ARCHIVED;
  }
  // A failed image read gives up the whole record, descriptor included, and the caller's pointer
  // stays null.
  if (KI_FAILED(s)) {
    sn_rpc_object_destroy(nullptr, t, KV_SN_DESTROY_DISCARD);
    return s;
  }
  *out = t;
  return s;
}

// ---- tagged archives ----

KtNat32 image_write_mask() noexcept {
  // The write options serve as a mask over the image origins. Without session variables the mask
  // is 0 and no image is written.
  const KtSesmanVars *v = kv_sn_vars();
  return v ? v->write_options : 0;
}

KtStatus sn_rpc_object_kva_write(KcWriter *writer, void *data, KcTagAttributes *attributes) noexcept {
  KtRpcObjectData *t = of(data);
  if (!t) return KI_STATUS_BAD_ARGUMENT;
  KtStatus s = KI_STATUS_OK;
  // The attribute has to be in the list before the start element is written, as it goes out with
  // that element.
  if (t->image && (t->image_origin & KV_SN_IMAGE_GIVEN)) {
    const KtData given = kv_cell_word(KI_TYPE_BOOLEAN, 1);
    s |= KvKVAAttributeAdd(attributes, kUserImageAttribute, &given, 0);
  }
  s |= KvKVAWriteStartElement(writer, KI_TAG_SESMAN_RPC_OBJECT_ENTITY, attributes);
  // An image goes out only if its origin bit is among the session's write options. The descriptor
  // is written in either case.
  if (t->image && (image_write_mask() & t->image_origin))
    s |= KvKVAInterpreterWrite(KI_TAG_IMAGE, writer, 0, 0, t->image);
  s |= KvKVAInterpreterWrite(KI_TAG_SESMAN_SHADER_DESC, writer, 0, 0, t->descriptor);
  // The end element follows even after a failed write, which keeps the nesting of the archive
  // balanced.
  return s | KvKVAWriteEndElement();
}

KtStatus sn_rpc_object_kva_read(KcTagStackElement *element, KtStatus status) noexcept {
  if (KI_FAILED(status)) return status;
  if (!primitive_maker() || !KvKVAReadStackGetSubElements(element)) return KI_STATUS_BAD_ARGUMENT;
  KtImage *image = nullptr;
  KtShaderDescriptor *d = nullptr;
  // This status does not stop the read by itself. As long as a descriptor came out, the entity is
  // made and the status is returned with it.
  const KtStatus s = kv_sn_shader_backed_take_parts(element, &image, &d);
  KtRpcObjectData *t = d ? data_create(d) : nullptr;
  if (!t) {
    // The parts taken from the element belong to this function until a record holds them. Either
    // may be missing, and a missing descriptor is told apart from a lack of memory in the answer.
    if (image) KiImageDestroy(image);
    if (d) kv_sn_shader_desc_destroy(d, KV_SN_DESTROY_DISCARD);
    return d ? KtStatus(KI_STATUS_NO_MEMORY) : KtStatus(KI_STATUS_BAD_ARGUMENT);
  }
  t->image = image;
  if (image) t->image_origin = KV_SN_IMAGE_ARCHIVED;
  const KtData *given = KvKVAReadStackGetAttribute(element, kUserImageAttribute, 1);
  // Overrides the archived mark set just above, so a user image is flagged again when the entity
  // is next written.
  if (given && given->value.n32) t->image_origin = KV_SN_IMAGE_GIVEN;
  const KtStatus returned = KvKVAReadStackReturn(element, t);
  // An object the read stack did not accept has no other holder, so it is destroyed here with all
  // its parts.
  if (KI_FAILED(returned)) sn_rpc_object_destroy(nullptr, t, KV_SN_DESTROY_DISCARD);
  return s | returned;
}

// ---- module steps ----

KtStatus rpc_start(KvSnTypeSlot *slot, KtEntityClassRecord *) noexcept {
  auto *state = static_cast<KvSnRpcState *>(KiAllocate(sizeof(KvSnRpcState)));
  if (!state) return KI_STATUS_NO_MEMORY;
  *state = KvSnRpcState{nullptr, nullptr};
  // The state starts with both pointers null, so no object can be made until the module step has
  // bound a maker.
  slot->own = state;
  return KI_STATUS_OK;
}

// The primitive maker is bound only while the RPC module is initialised.
KtStatus rpc_module_update(KvSnTypeSlot *slot) noexcept {
  auto *state = static_cast<KvSnRpcState *>(slot->own);
  if (!state) return KI_STATUS_BAD_ARGUMENT;
  if (KiModuleIsInitialised(KI_MODULE_RPC, 0) != KI_STATUS_OK) {
    // From here on primitive_maker answers null. Entities that have a primitive keep it.
    state->create = nullptr;
  } else if (!state->create) {
    // Looked up once and then kept. If the callback is still null, the next module update asks
    // again.
    state->create = reinterpret_cast<KvSnRpcCreateFunc>(KiCallBackGet(KI_CALL_BACK_RPC_CREATE_PRIMITIVE));
  }
  return KI_STATUS_OK;
}

KtStatus rpc_stop(KvSnTypeSlot *slot) noexcept {
  auto *state = static_cast<KvSnRpcState *>(slot->own);
  KtStatus s = KI_STATUS_OK;
  // The icon view goes before the block that holds its handle. Its failure is reported but does
  // not keep the state alive.
  if (state && state->icon_view) s = kv_sn_entity_destroy(state->icon_view, KV_SN_DESTROY_DISCARD);
  KiDeallocate(state);
  slot->own = nullptr;
  return s;
}

constexpr KvSnTypeAttribute kAttributes[] = {
    {.id = kUserImageAttribute, .name = "user_image", .data_type = KI_TYPE_BOOLEAN},
};

}  // namespace

// Forwards to the very function that is lent during a reset, which the unnamed namespace hides
// from other units.
extern "C" KtStatus kv_sn_rpcnt_file_search(const char *name, const char *search_path, const char **found,
                                            KtNat32 flags) noexcept {
  return sn_rpcnt_file_search(name, search_path, found, flags);
}

KvSnRpcState *kv_sn_rpcnt_state() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  return v && v->rpcnt ? static_cast<KvSnRpcState *>(v->rpcnt->own) : nullptr;
}

// Two entries are called update: the callback runs for one entity, the other is the module step
// that binds the maker. The archive destructor uses the entity's own destroy function, so both
// take a record down in the same way.
const TypeModuleSpec kv_sn_rpc_object_type{
    .class_name = "rpc-object",
    .type_index = kType,
    .element = {.tag = KI_TAG_SESMAN_RPC_OBJECT_ENTITY, .name = "RPCObjectEntity", .version = 0x07050000u,
                .read = sn_rpc_object_kva_read, .write = sn_rpc_object_kva_write,
                .destructor = kv_sn_type_kva_destructor<KI_TAG_SESMAN_RPC_OBJECT_ENTITY, sn_rpc_object_destroy>,
                .unknown = kv_sn_type_kva_unknown<KtRpcObjectData>},
    .free_list = KI_FREE_LIST_SESMAN_RPC_OBJECTS,
    .data_size = sizeof(KtRpcObjectData),
    .callbacks = {.destroy = sn_rpc_object_destroy,
                  .copy = sn_rpc_object_copy,
                  .set_var = sn_rpc_object_set_var,
                  .get_var = sn_rpc_object_get_var,
                  .update = sn_rpc_object_update,
                  .action = sn_rpc_object_action,
                  .save = sn_rpc_object_save,
                  .restore = sn_rpc_object_restore,
                  .debug = sn_rpc_object_debug},
    .class_flags = KI_ENTITY_ADD_FLAGS | KI_ENTITY_CLASS_SELECTABLE,
    .attributes = kAttributes,
    .start = rpc_start,
    .stop = rpc_stop,
    .update = rpc_module_update,
    .variables = KvVariableKeys<kVariables>::list};

KtEntity kv_sn_rpc_object_create(const char *name, KtShader shader) noexcept {
  KtEntityClassRecord *c = rpc_class();
  // The shader is taken in each case, so it is destroyed even when no entity can be made.
  if (!c || !shader || !primitive_maker()) {
    if (shader) KiShaderDestroy(shader);
    return nullptr;
  }
  KtShaderDescriptor *d = kv_sn_shader_desc_create(nullptr, shader, 0);
  if (!d) {
    KiShaderDestroy(shader);
    return nullptr;
  }
  KtRpcObjectData *t = data_create(d);
  if (!t) {
    // The descriptor holds the shader by now. Destroying the shader separately as well would
    // release it twice.
    kv_sn_shader_desc_destroy(d, KV_SN_DESTROY_DISCARD);
    return nullptr;
  }
  KtEntity e = kv_sn_type_entity_create(name, c, t);
  // The descriptor was made before there was an entity, so it learns its owner afterwards.
  if (e) kv_sn_shader_desc_set_entity(d, e);
  return e;
}
