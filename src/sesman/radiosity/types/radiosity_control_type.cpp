/*
** The radiosity-control entity type: a "radiosity control" interface shader
** with the solver's run settings that a session view reads before a run.
** Its bounds, centre and corners are given in session units and kept in
** model units (times the session's units scale); the working shader holds
** them back in session units. The enable action answers whether the
** control is in the state asked about. Made only while the radiosity
** module is bound. In object streams (revision 18 on) it is its
** descriptor and then its radio flags.
**
** Runs on the session manager's thread.
*/
#include <algorithm>
#include <cstdarg>

#include "ki/data_object.h"
#include "ki/journal.h"
#include "ki/kva.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_radiosity_ids.h"
#include "ki/shader.h"
#include "sesman/core/disk/disk_private.h"
#include "sesman/core/tree.h"
#include "sesman/radiosity/types/radiosity_types.h"
#include "sesman/types/shader_backed/shader_backed.h"
#include "system/kit/cells.h"

namespace {

// Answered as they stand for the kind and control-size variables; nothing is stored per control,
// and control_set_var refuses both.
constexpr KtNat32 kKind = 0x80, kSize = 8;
// The id ties three places together: control_kva_write, control_kva_read and the kAttributes table
// must use the same one.
constexpr KtNat32 kRadioFlagsAttribute = 1;
constexpr KtNat32 kWritten = 0x20;  // ORed into the status of a written state
constexpr KtNat32 kOldest = 18;      // the first revision with radiosity controls
// Returned by control_save for a target revision below kOldest and by control_restore for a stream
// stored below it.
constexpr KtStatus kTooOld = 0x20000012u;

// The cast is unchecked and passes null through, so callers that may get no data test the result
// themselves.
KvSnRadiosityControlData *of(void *data) noexcept { return static_cast<KvSnRadiosityControlData *>(data); }
// Looked up at each call instead of being cached. The result may be null, which
// control_kva_destructor and the create function test for.
KtEntityClassRecord *control_class() noexcept {
  return kv_sn_entity_type_get_class(KI_ENTITY_TYPE_RADIOSITY_CONTROL);
}


// The six bound values (x min, x max, y min, y max, z min, z max) times factor.
KtData scaled_bounds(const KtFloat *f, KtDouble factor) noexcept {
  // The product is formed in double and narrowed to float once per value. With a factor of 10, an
  // x range of 2 to 6 becomes 20 to 60. A positive factor keeps each minimum at or below its
  // maximum.
  KtData b{};
  b.type = KI_TYPE_BOUNDS;
  for (int i = 0; i < 6; ++i) b.value.f[i] = KtFloat(f[i] * factor);
  return b;
}

// Reads the argument without units scaling, so the result is the box as kept. The type check lets
// the callers use value.f directly: an argument that holds something other than bounds is an
// error, not an empty box.
KtStatus bounds_of(KtEntity e, KtShaderDescriptor *d, KtData *bounds) noexcept {
  const KtStatus s = kv_sn_radrc_arg_get(e, d, KI_RADIOSITY_ARG_BOUNDS, bounds);
  if (KI_FAILED(s)) return s;
  return bounds->type == KI_TYPE_BOUNDS ? KtStatus(KI_STATUS_OK) : KtStatus(KI_STATUS_BAD_ARGUMENT);
}

KtData double_point(KtDouble x, KtDouble y, KtDouble z) noexcept {
  KtData p{};
  p.type = KI_TYPE_DOUBLE_POINT;
  p.value.d[0] = x, p.value.d[1] = y, p.value.d[2] = z;
  return p;
}

// The offset of an id from the first corner is used as a bit mask by both the get and the set
// function, so the corner ids must stay consecutive and in their order.
bool is_corner(KtNat32 id) noexcept { return id >= KI_RADIOSITY_VAR_CORNER && id <= KI_RADIOSITY_VAR_CORNER_LAST; }

// ---- callbacks ----

KtStatus control_destroy(KtEntity, void *data, KtNat32 flags) noexcept {
  // The radio flags are a plain word that needs no release, so the shared release does the whole
  // job. It is also called with no entity, for records that never became one.
  return kv_sn_shader_backed_release(control_class(), data, flags);
}

KtStatus control_copy(KtEntity, void *data, KtEntity, KtNat32 flags, void **out) noexcept {
  KvSnRadiosityControlData *t = of(data);
  if (!t || !out) return KI_STATUS_BAD_ARGUMENT;
  void *made = nullptr;
  // The shared copy works from the base part of the data alone, so the radio flags have to be
  // carried over by hand afterwards. The out pointer is written only once the copy is complete.
  const KtStatus s = kv_sn_shader_backed_copy_data(control_class(), &t->base, flags, &made);
  if (KI_FAILED(s)) return s;
  of(made)->radio_flags = t->radio_flags;
  *out = made;
  return KI_STATUS_OK;
}

KtStatus control_get_var(KtEntity e, void *data, KtNat32 variable, KtData *value) noexcept {
  KvSnRadiosityControlData *t = of(data);
  KtShaderDescriptor *d = t->base.descriptor;
  // The id is used for choosing the case; the unreduced variable still goes to kv_sn_type_answer
  // and kv_sn_type_probe, which look at it themselves.
  const KtNat32 id = kv_sn_type_variable(variable);
  switch (id) {
    case KI_ENTITY_VAR_WORKING_SHADER:
    case KI_RADIOSITY_CONTROL_VAR_WORKING:
      return kv_sn_type_answer(variable, value, kv_cell_pointer(KI_TYPE_SHADER, t->base.working));
    case KI_ENTITY_VAR_CLASS_DEFINED:
    case KI_RADIOSITY_CONTROL_VAR_CLASS:
      return kv_sn_type_answer(variable, value, kv_cell_word(KI_TYPE_BITFIELD, kv_sn_shader_desc_get_class(d)));
    case KI_RADIOSITY_VAR_KIND:
    case KI_RADIOSITY_CONTROL_VAR_KIND:
      return kv_sn_type_answer(variable, value, kv_cell_word(KI_TYPE_BITFIELD, kKind));
    case KI_RADIOSITY_VAR_CONTROL_SIZE: return kv_sn_type_answer(variable, value, kv_cell_nat32(kSize));
    case KI_ENTITY_VAR_SHADER_INDEX:
    case KI_RADIOSITY_CONTROL_VAR_INDEX:
      return kv_sn_type_answer(variable, value, kv_cell_nat32(kv_sn_shader_desc_get_index(d)));
    case KI_ENTITY_VAR_SHADER_STATE:
    case KI_RADIOSITY_CONTROL_VAR_STATE:
      return kv_sn_type_answer(variable, value, kv_cell_word(KI_TYPE_BITFIELD, kv_sn_shader_desc_get_state(d)));
    case KI_RADIOSITY_CONTROL_VAR_RADIO_FLAGS:
      return kv_sn_type_answer(variable, value, kv_cell_word(KI_TYPE_BITFIELD, t->radio_flags));
    default: break;
  }
  // Unknown variables must be turned away before the probe below, or a probe would report them as
  // served.
  if (id != KI_RADIOSITY_VAR_BOUNDS && id != KI_RADIOSITY_CONTROL_VAR_BOUNDS && id != KI_ENTITY_VAR_POSITION &&
      !is_corner(id))
    return KV_SN_NOT_SERVED;
  // A probe is answered before the bounds are read, so it succeeds even when the argument cannot
  // be read, and it leaves the value alone.
  if (kv_sn_type_probe(variable)) return KI_STATUS_OK;
  KtData b{};
  const KtStatus s = bounds_of(e, d, &b);
  if (KI_FAILED(s)) return s;
  const KtFloat *f = b.value.f;
  // The centre is the middle of each axis range, summed in double so that two large floats neither
  // overflow nor lose digits. An x range of 2 to 6 gives 4.
  if (id == KI_ENTITY_VAR_POSITION)
    return kv_sn_type_answer(variable, value,
                             double_point((KtDouble(f[0]) + f[1]) / 2, (KtDouble(f[2]) + f[3]) / 2,
                                          (KtDouble(f[4]) + f[5]) / 2));
  if (is_corner(id)) {
    // Bit 0 picks the x maximum, bit 1 the y maximum and bit 2 the z maximum; a clear bit picks
    // the minimum. Offset 5 (binary 101) therefore gives x max, y min, z max, that is f[1], f[2]
    // and f[5].
    const KtNat32 bits = id - KI_RADIOSITY_VAR_CORNER;
    return kv_sn_type_answer(variable, value, double_point(f[bits & 1 ? 1 : 0], f[bits & 2 ? 3 : 2], f[bits & 4 ? 5 : 4]));
  }
  return kv_sn_type_answer(variable, value, b);
}

// Works in two passes over the id. The first refuses what cannot be set and picks the expected
// cell type; the second, after the probe and the type check, does the writing. A new settable
// variable needs an entry in both.
KtStatus control_set_var(KtEntity e, void *data, KtNat32 variable, KtData *value) noexcept {
  KvSnRadiosityControlData *t = of(data);
  KtShaderDescriptor *d = t->base.descriptor;
  const KtNat32 id = kv_sn_type_variable(variable);
  KtNat32 expected;
  switch (id) {
    case KI_ENTITY_VAR_SHADER_INDEX:
    case KI_RADIOSITY_CONTROL_VAR_INDEX: expected = KI_TYPE_NAT32; break;
    case KI_ENTITY_VAR_SHADER_STATE:
    case KI_RADIOSITY_CONTROL_VAR_STATE:
    case KI_RADIOSITY_CONTROL_VAR_RADIO_FLAGS: expected = KI_TYPE_BITFIELD; break;
    case KI_RADIOSITY_CONTROL_VAR_BOUNDS: expected = KI_TYPE_BOUNDS; break;
    case KI_ENTITY_VAR_POSITION: expected = KI_TYPE_DOUBLE_POINT; break;
    case KI_ENTITY_VAR_WORKING_SHADER:
    case KI_RADIOSITY_CONTROL_VAR_WORKING:
    case KI_ENTITY_VAR_CLASS_DEFINED:
    case KI_RADIOSITY_CONTROL_VAR_CLASS:
    case KI_RADIOSITY_VAR_KIND:
    case KI_RADIOSITY_CONTROL_VAR_KIND:
    case KI_RADIOSITY_VAR_CONTROL_SIZE:
    case KI_RADIOSITY_VAR_BOUNDS:
      // These can be read but not set. A probe hears that the variable is not served, while a real
      // attempt is a bad argument. The general bounds variable is among them; the control's own
      // bounds variable is the settable one.
      return kv_sn_type_probe(variable) ? KV_SN_NOT_SERVED : KtStatus(KI_STATUS_BAD_ARGUMENT);
    default:
      if (!is_corner(id)) return KV_SN_NOT_SERVED;
      expected = KI_TYPE_DOUBLE_POINT;
  }
  // Answered before the value is checked, so a probe does not depend on what the value holds.
  if (kv_sn_type_probe(variable)) return KI_STATUS_OK;
  const KtStatus checked = kv_sn_type_check_value(variable, value, expected);
  if (KI_FAILED(checked)) return checked;
  // Above zero in every case, and 1 when the session gives no usable scale.
  const KtDouble s = kv_sn_radrc_units_scale();
  switch (id) {
    case KI_ENTITY_VAR_SHADER_INDEX:
    // The index is cut to its low 16 bits without an error: 0x12345 is set as 0x2345.
    case KI_RADIOSITY_CONTROL_VAR_INDEX: return kv_sn_shader_desc_set_index(e, d, value->value.n32 & 0xFFFF);
    case KI_ENTITY_VAR_SHADER_STATE:
    case KI_RADIOSITY_CONTROL_VAR_STATE: return kv_sn_shader_desc_set_state(e, d, value->value.n32);
    // The radio flags live in the control's own data, not in the shader descriptor, so this write
    // does not go through the argument functions.
    case KI_RADIOSITY_CONTROL_VAR_RADIO_FLAGS: t->radio_flags = value->value.n32; return KI_STATUS_OK;
    case KI_RADIOSITY_CONTROL_VAR_BOUNDS:
      return kv_sn_radrc_arg_set(e, d, KI_RADIOSITY_ARG_BOUNDS, scaled_bounds(value->value.f, s));
    default: break;
  }
  KtData b{};
  // What is left is the position or a corner. Both change part of the box, so the current one is
  // read first, and the set fails if there is none to read.
  const KtStatus got = bounds_of(e, d, &b);
  if (KI_FAILED(got)) return got;
  KtFloat *f = b.value.f;
  const KtDouble *p = value->value.d;
  if (id == KI_ENTITY_VAR_POSITION) {
    // The same size around the new centre.
    for (int axis = 0; axis < 3; ++axis) {
      // The half size comes from the kept box and is already in its units; only the given centre
      // is scaled. A kept range of 2 to 6 moved to centre 1 at scale 10 has half size 2 and centre
      // 10, and becomes 8 to 12.
      const KtDouble half = (KtDouble(f[2 * axis + 1]) - f[2 * axis]) / 2, centre = p[axis] * s;
      f[2 * axis] = KtFloat(centre - half), f[2 * axis + 1] = KtFloat(centre + half);
    }
  } else {
    // The box spanned by the point and the corner opposite to it.
    const KtNat32 bits = id - KI_RADIOSITY_VAR_CORNER;
    for (int axis = 0; axis < 3; ++axis) {
      // The same bit order as in control_get_var: bit 0 for x, bit 1 for y, bit 2 for z.
      const bool maximum = bits & (1u << axis);
      // The opposite end is taken before this axis is overwritten. The point may lie beyond it,
      // and min and max then swap the roles: with a range of 2 to 6 and scale 1, moving the
      // maximum corner to 1 gives 1 to 2, so the box is never inverted.
      const KtDouble opposite = f[2 * axis + (maximum ? 0 : 1)], given = p[axis] * s;
      f[2 * axis] = KtFloat(std::min(given, opposite)), f[2 * axis + 1] = KtFloat(std::max(given, opposite));
    }
  }
  return kv_sn_radrc_arg_set(e, d, KI_RADIOSITY_ARG_BOUNDS, b);
}

KtStatus control_update(KtEntity e, void *data, KtInt32 mode, KtNat32 *state) noexcept {
  KvSnRadiosityControlData *t = of(data);
  // The shared update has to come first, because the rest edits the working shader it leaves
  // behind.
  const KtStatus s = kv_sn_shader_backed_update(e, &t->base, mode, state);
  if (KI_FAILED(s) || !t->base.working) return s;
  KtData b{};
  // Bounds that are missing or of another type are no failure: the working shader stays as it is
  // and the shared status is returned.
  if (KI_FAILED(KiShaderGetArg(t->base.working, "bounds", &b)) || b.type != KI_TYPE_BOUNDS) return s;
  // Undoes the scaling done when the bounds were set: at scale 10, 20 to 60 goes back to 2 to 6.
  // The descriptor's argument is not touched, and a second division of the same values would scale
  // the box again.
  const KtData back = scaled_bounds(b.value.f, 1.0 / kv_sn_radrc_units_scale());
  const KtStatus w = KiShaderSetArg(t->base.working, "bounds", &back);
  // A failed write replaces the shared status; otherwise that status is passed on unchanged.
  return KI_FAILED(w) ? w : s;
}

KtStatus control_action(KtEntity e, void *data, KtNat32 action, va_list args) noexcept {
  KvSnRadiosityControlData *t = of(data);
  KtShaderDescriptor *d = t->base.descriptor;
  // The modifiers are masked off for the comparison alone. Every other action goes to the shared
  // handler with its modifiers and its argument list still unread.
  if ((action & ~KI_ENTITY_ID_MODIFIERS) != KI_ENTITY_ACTION_ENABLE) return kv_sn_shader_entity_action(e, d, action, args);
  // Fetched ahead of the journal and probe tests, so a probing caller has to pass the word as
  // well.
  const KtNat32 word = va_arg(args, KtNat32);
  // Journalling does not end the action; the probe, query and write below still follow.
  if (action & KI_ENTITY_ID_JOURNAL) {
    KiJournalBitfield(word);
    KiJournalEnd();
  }
  if (action & KI_ENTITY_ID_PROBE) return KI_STATUS_OK;
  // Reduced to exactly KI_TRUE or KI_FALSE, so that the comparison in the query is one of truth
  // values and not of raw bits.
  const KtBoolean wanted = (word & KI_RADIOSITY_ENABLE_STATE) ? KI_TRUE : KI_FALSE;
  // A query changes nothing and answers through the status. Asking with the state bit set about a
  // disabled control gives KI_RADIOSITY_ENABLE_OTHERWISE; asking with it clear gives
  // KI_RADIOSITY_ENABLE_AS_QUERIED.
  if (word & KI_RADIOSITY_ENABLE_QUERY) {
    KtData enabled{};
    const KtStatus s = kv_sn_radrc_arg_get(e, d, KI_RADIOSITY_ARG_ENABLED, &enabled);
    if (KI_FAILED(s)) return s;
    const bool same = (enabled.value.boolean ? KI_TRUE : KI_FALSE) == wanted;
    return same ? KtStatus(KI_RADIOSITY_ENABLE_AS_QUERIED) : KtStatus(KI_RADIOSITY_ENABLE_OTHERWISE);
  }
  // Placed after the query, so that a caller with this modifier can still ask for the state.
  if (action & KI_ENTITY_ID_OWNER) return KV_SN_NOT_SERVED;  // the caller may not write
  return kv_sn_radrc_arg_set(e, d, KI_RADIOSITY_ARG_ENABLED, kv_cell_boolean(wanted)) | kWritten;
}

// ---- "RadiosityControlEntity" ----

KtStatus control_kva_write(KcWriter *writer, void *data, KcTagAttributes *attributes) noexcept {
  KvSnRadiosityControlData *t = of(data);
  if (!t || !attributes) return KI_STATUS_BAD_ARGUMENT;
  const KtData radio = kv_cell_word(KI_TYPE_BITFIELD, t->radio_flags);
  // The flags must join the attribute set before the shared write, which is handed that set
  // together with the base data.
  const KtStatus s = attributes->AddAttribute(kRadioFlagsAttribute, &radio, 0);
  if (KI_FAILED(s)) return s;
  return kv_sn_shader_backed_write(control_class(), writer, &t->base, attributes);
}

KtStatus control_kva_read(KcTagStackElement *element, KtStatus status) noexcept {
  const KtData *radio = KvKVAReadStackGetAttribute(element, kRadioFlagsAttribute, 0);
  // A missing attribute counts as no flags and does not fail the read.
  const KtNat32 radio_flags = radio ? radio->value.n32 : 0;
  const KtStatus s = kv_sn_shader_backed_read(control_class(), element, status);
  if (KI_FAILED(s)) return s;
  // Where the finished record is depends on nesting: under a parent it is the child last returned,
  // at the top level it is the element's result object. Either may be absent, in which case the
  // flags are dropped.
  KtKVAChild *child = element->GetParent() ? element->GetLastReturned() : nullptr;
  if (auto *t = of(child ? child->object : element->GetResultObject())) t->radio_flags = radio_flags;
  return s;
}

KtStatus control_kva_destructor(_KtKVAObject *record) noexcept {
  KtEntityClassRecord *c = control_class();
  // The tag comparison keeps a record of another type from being released as a control.
  if (record && record->object && c && record->tag == c->archive_tag)
    control_destroy(nullptr, record->object, KV_SN_DESTROY_DISCARD);
  return KI_STATUS_OK;
}

KtStatus control_save(KtEntity, void *data, _KtStream *stream) noexcept {
  KvSnRadiosityControlData *t = of(data);
  if (!t || !stream) return KI_STATUS_BAD_ARGUMENT;
  if (kv_sn_entity_encode_revision() < kOldest) return kTooOld;
  // The descriptor goes first and the radio flags second; control_restore reads them in this
  // order.
  const KtStatus status = kv_sn_shader_desc_save(t->base.descriptor, stream);
  return KI_FAILED(status) ? status : kv_sn_radrc_word_put(t->radio_flags, stream);
}

KtStatus control_restore(KtEntity e, void *, _KtStream *stream, void **out) noexcept {
  if (!stream || !out) return KI_STATUS_BAD_ARGUMENT;
  *out = nullptr;
  // An older stream cannot hold a control: its words would be misread.
  if (!kv_sn_radrc_stored_from(KiDataObjectGetVersion(stream, KI_OBJECT_SESMAN_ENTITY_ITEM), kOldest))
    return kTooOld;
  auto *t = kv_sn_type_data_new<KvSnRadiosityControlData>(control_class());
  if (!t) return KI_STATUS_NO_MEMORY;
  // Restored straight into the new data, so that the failure path below can release whatever had
  // been read by then.
  KtStatus status = kv_sn_shader_desc_restore(e, stream, &t->base.descriptor);
  if (!KI_FAILED(status)) status = kv_sn_radrc_word_get(&t->radio_flags, stream);
  if (KI_FAILED(status)) {
    // No entity holds the data yet, so it is discarded here; the out pointer is still null from
    // the start of the function.
    control_destroy(nullptr, t, KV_SN_DESTROY_DISCARD);
    return status;
  }
  *out = t;
  return status;
}

constexpr KvSnTypeAttribute kAttributes[] = {
    {.id = kRadioFlagsAttribute, .name = "radio_flags", .data_type = KI_TYPE_BITFIELD},
};

}  // namespace

// There is no start or stop entry: the module state this type depends on belongs to the
// radiosity-ref type. Exchange, expand, debug and unknown-element handling are the shared
// shader-backed ones.
const TypeModuleSpec kv_sn_radiosity_control_type{
    .class_name = "radiosity-control",
    .type_index = KI_ENTITY_TYPE_RADIOSITY_CONTROL,
    .element = {.tag = KI_TAG_SESMAN_RADIOSITY_CONTROL_ENTITY, .name = "RadiosityControlEntity", .version = 0,
                .read = control_kva_read, .write = control_kva_write, .destructor = control_kva_destructor,
                .unknown = kv_sn_shader_backed_kva_handle_unknown},
    .free_list = KI_FREE_LIST_SESMAN_RADIOSITY_CONTROLS,
    .data_size = sizeof(KvSnRadiosityControlData),
    .callbacks = {.destroy = control_destroy, .copy = control_copy, .exchange = kv_sn_shader_backed_exchange,
                  .expand = kv_sn_shader_backed_expand, .set_var = control_set_var, .get_var = control_get_var,
                  .update = control_update, .action = control_action, .save = control_save,
                  .restore = control_restore, .debug = kv_sn_shader_backed_debug},
    .class_flags = KI_ENTITY_ADD_FLAGS | 0x10u,
    .attributes = kAttributes};

extern "C" KtEntity kv_sn_radiosity_control_create(const char *name, KtShader shader) noexcept {
  const KvSnRadrcState *s = kv_sn_radrc_state();
  KtEntityClassRecord *c = control_class();
  // These refusals come before the shader is touched. Past this point kv_sn_radrc_entity_create
  // takes it over and destroys it if no descriptor can be made.
  if (!s || !s->create || !c || !shader) return nullptr;
  return kv_sn_radrc_entity_create(name, shader, c, sizeof(KvSnRadiosityControlData));
}
