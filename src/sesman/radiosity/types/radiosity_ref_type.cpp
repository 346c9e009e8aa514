/*
** The radiosity-ref entity type: a "radiosity refinement" interface shader
** whose arguments become the solver's meshing criteria at each update, the
** bookkeeping of which criteria were set explicitly, the packed mode word,
** the "RadiosityRefEntity" element and the object-stream form (the
** descriptor from revision 15, the flags and the packed word, the solver's
** refinement for revisions 9 to 19, the radio flags from revision 19). The radrc module state (bound
** solver functions, global and default refinements) hangs off this type's
** slot. The solver is reached only through the bound functions; without it
** no radiosity-ref is made, copied or brought up to date.
**
** Runs on the session manager's thread.
*/
#include <cstdarg>
#include <new>

#include "ki/control.h"
#include "ki/data_object.h"
#include "ki/entity.h"
#include "ki/interfaces.h"
#include "ki/object_stream_ids.h"
#include "ki/kva.h"
#include "ki/memory.h"
#include "ki/radiosity_ids.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_radiosity_ids.h"
#include "ki/shader.h"
#include "ki/shader_table_arguments.h"
#include "sesman/core/disk/disk_private.h"
#include "sesman/core/sesman_private.h"
#include "sesman/core/tree.h"
#include "sesman/radiosity/types/radiosity_types.h"
#include "sesman/types/shader_backed/shader_backed.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kKind = 116;
// These ids must agree between ref_kva_write, ref_kva_read and the kAttributes table.
constexpr KtNat32 kRadioFlagsAttribute = 1, kCriterionFlagsAttribute = 2, kQualityAttribute = 3;
// Has the same value as kTooOld, so the status alone does not tell a caller which of the two
// conditions was met.
constexpr KtStatus kNotBound = 0x20000012u;
constexpr KtStatus kNoRefinement = 0x20000006u;
constexpr KtStatus kTooOld = 0x20000012u;       // a revision that has no radiosity-ref
constexpr KtStatus kNoDescriptor = 0x20000022u;
// Revisions of the object-stream form.
constexpr KtNat32 kOldest = 9, kDescriptorFrom = 15, kRadioFlagsFrom = 19, kNoRefinementFrom = 20;
// Used for both reading and writing arguments, so that a value comes back in the form it was put
// in. Scaling is off here because the solver criteria get the units scale as a separate parameter
// in ref_update.
constexpr KtNat32 kAsStored =
    KV_SN_SB_NO_RIGHTS | KV_SN_ARG_ENUM_AS_SHADER | KV_SN_ARG_BITFIELD_AS_SHADER | KV_SN_ARG_NO_SCALING;

KvSnRadiosityRefData *of(void *data) noexcept { return static_cast<KvSnRadiosityRefData *>(data); }
KtEntityClassRecord *ref_class() noexcept { return kv_sn_entity_type_get_class(KI_ENTITY_TYPE_RADIOSITY_REF); }
// The create function serves as the sign that a solver is bound. Other functions of the state may
// still be null, which is why destroy and to_interface are tested where they are needed.
const KvSnRadrcState *bound() noexcept {
  const KvSnRadrcState *s = kv_sn_radrc_state();
  return s && s->create ? s : nullptr;
}


// Argument 1308 (the "set criteria" bit field); 0 when it cannot be read.
KtNat32 set_criteria(KtEntity e, KtShaderDescriptor *d) noexcept {
  // A failed read is taken as no criteria set, so the callers have no error to handle here.
  KtData c{};
  return KI_FAILED(kv_sn_radrc_arg_get(e, d, KI_RADIOSITY_ARG_SET_CRITERIA, &c)) ? 0 : c.value.n32;
}

// Carries what read_argument needs through the criteria function's untyped context. It lives on
// the stack of ref_update, for the length of that call.
struct Arguments {
  KtEntity entity;
  KtShaderDescriptor *descriptor;
};
KtStatus read_argument(void *context, KtNat32 index, KtData *cell) noexcept {
  auto *a = static_cast<Arguments *>(context);
  return kv_sn_radrc_arg_get(a->entity, a->descriptor, index, cell);
}

// ---- callbacks ----

KtStatus ref_destroy(KtEntity, void *data, KtNat32 flags) noexcept {
  KvSnRadiosityRefData *t = of(data);
  // No data is no error, so failure paths and destructors may call this freely.
  if (!t) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  if (t->refinement) {
    KtData global{};
    // If the library's global refinement is this very one, it is cleared before the refinement is
    // destroyed; otherwise the control would be left pointing at freed memory. Another entity's
    // global refinement is left in place.
    if (KiControlGet(KI_CONTROL_RADIOS_GLOBAL_REFINEMENT, &global) == KI_STATUS_OK &&
        global.value.ptr == t->refinement) {
      KtData none = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
      KiControlSet(KI_CONTROL_RADIOS_GLOBAL_REFINEMENT, &none);
    }
    const KvSnRadrcState *s = bound();
    if (s && s->destroy) status |= s->destroy(t->refinement);  // a solver gone took its refinements along
    t->refinement = nullptr;
  }
  t->criterion_flags = t->radio_flags = 0;
  // The statuses are ORed together, so the shader data is released even when destroying the
  // refinement failed.
  return status | kv_sn_shader_backed_release(ref_class(), &t->base, flags);
}

KtStatus ref_copy(KtEntity, void *data, KtEntity, KtNat32 flags, void **out) noexcept {
  KvSnRadiosityRefData *t = of(data);
  if (!t || !out) return KI_STATUS_BAD_ARGUMENT;
  void *made = nullptr;
  const KtStatus s = kv_sn_shader_backed_copy_data(ref_class(), &t->base, flags, &made);
  if (KI_FAILED(s)) return s;
  KvSnRadiosityRefData *copy = of(made);
  // A refinement has one owner, which destroys it in ref_destroy; two entities sharing the pointer
  // would destroy it twice.
  copy->refinement = nullptr;  // remade at the copy's first update
  copy->criterion_flags = copy->radio_flags = 0;
  if (!bound()) {
    // The shared release is enough here, since the copy has no refinement of its own yet.
    kv_sn_shader_backed_release(ref_class(), copy, KV_SN_DESTROY_DISCARD);
    return kNotBound;
  }
  // Carried over so that the copy's first update treats the same criteria as explicitly set.
  copy->criterion_flags = t->criterion_flags;
  copy->radio_flags = t->radio_flags;
  *out = copy;
  return KI_STATUS_OK;
}

KtStatus ref_get_var(KtEntity e, void *data, KtNat32 variable, KtData *value) noexcept {
  KvSnRadiosityRefData *t = of(data);
  KtShaderDescriptor *d = t->base.descriptor;
  const KtNat32 id = kv_sn_type_variable(variable);
  switch (id) {
    case KI_ENTITY_VAR_WORKING_SHADER:
      return kv_sn_type_answer(variable, value, kv_cell_pointer(KI_TYPE_SHADER, t->base.working));
    case KI_RADIOSITY_VAR_REFINEMENT:
    case KI_RADIOSITY_REF_VAR_REFINEMENT:
      // The pointer is lent: the entity keeps the refinement and destroys it. It is null until the
      // first successful update.
      return kv_sn_type_answer(variable, value, kv_cell_pointer(KI_TYPE_GENERIC_PTR, t->refinement));
    case KI_ENTITY_VAR_CLASS_DEFINED:
    case KI_RADIOSITY_REF_VAR_CLASS:
      return kv_sn_type_answer(variable, value, kv_cell_word(KI_TYPE_BITFIELD, kv_sn_shader_desc_get_class(d)));
    case KI_RADIOSITY_VAR_KIND:
    case KI_RADIOSITY_REF_VAR_KIND: return kv_sn_type_answer(variable, value, kv_cell_word(KI_TYPE_BITFIELD, kKind));
    case KI_ENTITY_VAR_SHADER_INDEX:
      return kv_sn_type_answer(variable, value, kv_cell_nat32(kv_sn_shader_desc_get_index(d)));
    case KI_ENTITY_VAR_SHADER_STATE:
      return kv_sn_type_answer(variable, value, kv_cell_word(KI_TYPE_BITFIELD, kv_sn_shader_desc_get_state(d)));
    case KI_RADIOSITY_REF_VAR_SET_CRITERIA:
      // What counts as set is the union of the argument's bits and the entity's own flags, for
      // example 0x1 and 0x4 give 0x5. ref_update forms the same union.
      return kv_sn_type_answer(variable, value,
                               kv_cell_word(KI_TYPE_BITFIELD, set_criteria(e, d) | t->criterion_flags));
    case KI_RADIOSITY_REF_VAR_QUALITY:
    case KI_RADIOSITY_REF_VAR_MESH_LEVEL:
    case KI_RADIOSITY_REF_VAR_ELEMENT_LEVEL: {
      if (kv_sn_type_probe(variable)) return KI_STATUS_OK;
      // The three variable ids and the three argument ids must run in the same order without gaps,
      // because the offset in one run is applied to the other. ref_set_var depends on this too.
      const KtNat32 index = KI_RADIOSITY_ARG_QUALITY + (id - KI_RADIOSITY_REF_VAR_QUALITY);
      KtData c{};
      const KtStatus s = kv_sn_radrc_arg_get(e, d, index, &c);
      if (KI_FAILED(s)) return s;
      // The cell is rebuilt with the type the variable promises, whatever type the argument itself
      // came back with.
      const KtNat32 type = id == KI_RADIOSITY_REF_VAR_QUALITY ? KI_TYPE_ENUM : KI_TYPE_NAT32;
      return kv_sn_type_answer(variable, value, kv_cell_word(type, c.value.n32));
    }
    case KI_RADIOSITY_REF_VAR_RADIO_FLAGS:
      return kv_sn_type_answer(variable, value, kv_cell_word(KI_TYPE_BITFIELD, t->radio_flags));
    default: return KV_SN_NOT_SERVED;
  }
}

// Sets an argument through the type's own action so the bookkeeping follows.
KtStatus set_through_action(KtEntity e, KtNat32 index, const KtData *value) noexcept {
  // The action takes a pointer to a cell that is not const, so it gets a copy and the caller's
  // value stays untouched.
  KtData cell = *value;
  return KiEntityAction(e, KI_ENTITY_ACTION_ARGUMENT_SET, index, &cell);
}

// The first switch refuses or names the expected type, then come the probe and the type check, and
// the second switch writes. Both have to know a settable variable.
KtStatus ref_set_var(KtEntity e, void *data, KtNat32 variable, KtData *value) noexcept {
  KvSnRadiosityRefData *t = of(data);
  KtShaderDescriptor *d = t->base.descriptor;
  const KtNat32 id = kv_sn_type_variable(variable);
  KtNat32 expected;
  switch (id) {
    case KI_ENTITY_VAR_SHADER_INDEX:
    case KI_RADIOSITY_REF_VAR_INDEX:
    case KI_RADIOSITY_REF_VAR_MESH_LEVEL:
    case KI_RADIOSITY_REF_VAR_ELEMENT_LEVEL: expected = KI_TYPE_NAT32; break;
    case KI_ENTITY_VAR_SHADER_STATE:
    case KI_RADIOSITY_REF_VAR_STATE:
    case KI_RADIOSITY_REF_VAR_RADIO_FLAGS: expected = KI_TYPE_BITFIELD; break;
    case KI_RADIOSITY_REF_VAR_QUALITY: expected = KI_TYPE_ENUM; break;
    case KI_ENTITY_VAR_WORKING_SHADER:
    case KI_RADIOSITY_VAR_REFINEMENT:
    case KI_RADIOSITY_REF_VAR_REFINEMENT:
    case KI_ENTITY_VAR_CLASS_DEFINED:
    case KI_RADIOSITY_REF_VAR_CLASS:
    case KI_RADIOSITY_VAR_KIND:
    case KI_RADIOSITY_REF_VAR_KIND:
    case KI_RADIOSITY_REF_VAR_SET_CRITERIA:
      // Readable but not settable: a probe hears not served, a real attempt gets a bad argument.
      return kv_sn_type_probe(variable) ? KV_SN_NOT_SERVED : KtStatus(KI_STATUS_BAD_ARGUMENT);
    default: return KV_SN_NOT_SERVED;
  }
  if (kv_sn_type_probe(variable)) return KI_STATUS_OK;
  const KtStatus checked = kv_sn_type_check_value(variable, value, expected);
  if (KI_FAILED(checked)) return checked;
  switch (id) {
    case KI_ENTITY_VAR_SHADER_INDEX:
    // Cut to the low 16 bits without an error, so 0x12345 is set as 0x2345.
    case KI_RADIOSITY_REF_VAR_INDEX: return kv_sn_shader_desc_set_index(e, d, value->value.n32 & 0xFFFF);
    case KI_ENTITY_VAR_SHADER_STATE:
    case KI_RADIOSITY_REF_VAR_STATE: return kv_sn_shader_desc_set_state(e, d, value->value.n32);
    case KI_RADIOSITY_REF_VAR_RADIO_FLAGS: t->radio_flags = value->value.n32; return KI_STATUS_OK;
    default:
      // Only the quality, mesh level and element level get here; the first switch has returned for
      // everything else not named above. Writing the argument directly would leave the criterion
      // flags behind.
      return set_through_action(e, KI_RADIOSITY_ARG_QUALITY + (id - KI_RADIOSITY_REF_VAR_QUALITY), value);
  }
}

KtStatus ref_update(KtEntity e, void *data, KtInt32, KtNat32 *state) noexcept {
  const KvSnRadrcState *s = bound();
  // Without a solver the entity is left as it was, including its working shader.
  if (!s) return KV_SN_NOT_SERVED;
  KvSnRadiosityRefData *t = of(data);
  KtShaderDescriptor *d = t->base.descriptor;
  // The state pointer may be null, as when ref_save calls this, so it is tested before each write.
  if (state) *state = 1;
  const KtStatus updated = kv_sn_shader_desc_update(d, &t->base.working, state);
  if (KI_FAILED(updated)) return updated;
  // Made at the first update and then kept, so later updates refill the same refinement and
  // pointers to it stay valid.
  if (!t->refinement && !(t->refinement = s->create())) return kNoRefinement;
  Arguments arguments{e, d};
  // Joins the bound functions to this entity's refinement. The target is built from its address,
  // so it has to outlive the criteria call below.
  KvSnRadrcTarget where{s, t->refinement};
  const KvSnCriteriaTarget target = kv_sn_radrc_target(&where);
  const KtNat32 flags = t->criterion_flags | set_criteria(e, d);
  // Fetches the arguments through read_argument, as they are stored, and passes the units scale
  // beside them.
  const KtStatus s2 =
      kv_sn_radiosity_ref_criteria(read_argument, &arguments, flags, kv_sn_radrc_units_scale(), &target, nullptr);
  if (state) *state = 4;
  // A failure from the criteria wins; otherwise the status of the descriptor's update is reported.
  return KI_FAILED(s2) ? s2 : updated;
}

KtStatus ref_action(KtEntity e, void *data, KtNat32 action, va_list args) noexcept {
  KvSnRadiosityRefData *t = of(data);
  KtShaderDescriptor *d = t->base.descriptor;
  va_list mine;
  // The shared action consumes args, and a va_list that another function has read from may not be
  // read again. The copy has to be made before that call.
  va_copy(mine, args);
  // The action runs first and the bookkeeping follows only a plain KI_STATUS_OK, so a refused or
  // probed set leaves no mark in the criteria.
  const KtStatus status = kv_sn_shader_entity_action(e, d, action, args);
  const KtNat32 id = action & ~KI_ENTITY_ID_MODIFIERS;
  KtNat32 index = 0;
  const KtData *value = nullptr;
  if (status == KI_STATUS_OK && !(action & KI_ENTITY_ID_PROBE)) {
    if (id == KI_ENTITY_ACTION_ARGUMENT_SET) {
      // The fetches must match the action's parameters in order and type: index and value here,
      // index, kind and value in the branch below.
      index = va_arg(mine, KtNat32);
      value = va_arg(mine, KtData *);
    } else if (id == KI_SESMAN_ACTION_ARGUMENT_ATTRIBUTE_SET) {
      index = va_arg(mine, KtNat32);
      const KtNat32 kind = va_arg(mine, KtNat32);
      value = va_arg(mine, KtData *);
      // Setting something other than the argument's value does not make a criterion explicit.
      // Index 0 stands for nothing to record.
      if (kind != KI_SHADER_ARG_QUERY_VALUE) index = 0;
    }
  }
  va_end(mine);
  // A direct write of the set-criteria argument is left out, or the bookkeeping would at once
  // alter what the caller had just put there.
  if (!index || !value || index == KI_RADIOSITY_ARG_SET_CRITERIA) return status;
  KtNat32 criteria = set_criteria(e, d);
  // Updates the entity's flags in place and the argument's bits in a local word, which then has to
  // be written back.
  const KtStatus kept = kv_sn_radiosity_ref_bookkeeping(index, value, &t->criterion_flags, &criteria);
  if (KI_FAILED(kept)) return kept;
  // Written as an attribute instead of through the entity action, so this does not come back into
  // ref_action.
  return kv_sn_radrc_arg_set(e, d, KI_RADIOSITY_ARG_SET_CRITERIA, kv_cell_word(KI_TYPE_BITFIELD, criteria));
}

KtStatus ref_debug(void *data, KtNat32 flags) noexcept {
  return data ? kv_sn_shader_desc_debug(of(data)->base.descriptor, flags) : KtStatus(KI_STATUS_OK);
}

// ---- "RadiosityRefEntity" ----

KtStatus ref_kva_write(KcWriter *writer, void *data, KcTagAttributes *attributes) noexcept {
  KvSnRadiosityRefData *t = of(data);
  if (!t || !attributes) return KI_STATUS_BAD_ARGUMENT;
  KtNat32 word = 0;
  // The element is written from the data alone, so there is no entity to pass. The quality
  // attribute holds the packed word of mesh level, element level and quality, not the quality by
  // itself.
  KtStatus status = sn_radiosity_ref_get_mode_etc(nullptr, t->base.descriptor, &word);
  const KtData radio = kv_cell_word(KI_TYPE_BITFIELD, t->radio_flags);
  const KtData criteria = kv_cell_word(KI_TYPE_BITFIELD, t->criterion_flags);
  const KtData quality = kv_cell_word(KI_TYPE_BITFIELD, word);
  status |= attributes->AddAttribute(kRadioFlagsAttribute, &radio, 0);
  status |= attributes->AddAttribute(kCriterionFlagsAttribute, &criteria, 0);
  status |= attributes->AddAttribute(kQualityAttribute, &quality, 0);
  // One test covers the packing and the three attributes, since their statuses were ORed; any
  // failure stops before the shared write.
  if (KI_FAILED(status)) return status;
  return kv_sn_shader_backed_write(ref_class(), writer, &t->base, attributes);
}

KtStatus ref_kva_read(KcTagStackElement *element, KtStatus status) noexcept {
  // The attributes are taken before the shared read hands the record back.
  const KtData *radio = KvKVAReadStackGetAttribute(element, kRadioFlagsAttribute, 0);
  const KtData *criteria = KvKVAReadStackGetAttribute(element, kCriterionFlagsAttribute, 0);
  const KtData *quality = KvKVAReadStackGetAttribute(element, kQualityAttribute, 0);
  const KtNat32 radio_flags = radio ? radio->value.n32 : 0, criterion_flags = criteria ? criteria->value.n32 : 0;
  const KtNat32 word = quality ? quality->value.n32 : 0;
  // Unlike the control's element, this one requires its attributes: a missing one adds a failure
  // to the status given to the shared read.
  if (!radio || !criteria || !quality) status |= KI_STATUS_FAIL;
  const KtStatus s = kv_sn_shader_backed_read(ref_class(), element, status);
  if (KI_FAILED(s)) return s;
  // The shared read handed the record to the parent (or made it the result).
  KtKVAChild *child = element->GetParent() ? element->GetLastReturned() : nullptr;
  auto *t = of(child ? child->object : element->GetResultObject());
  if (!t) return s;
  // The solver's refinement is not part of the element; the next update makes one.
  t->refinement = nullptr;
  t->radio_flags = radio_flags;
  t->criterion_flags = criterion_flags;
  // Without the attribute the word is just the default 0, and applying it would overwrite the
  // levels and quality that came with the shader.
  if (!quality) return s;
  const KtStatus w = sn_radiosity_ref_set_mode_etc(nullptr, t->base.descriptor, word);
  if (!KI_FAILED(w)) return s;
  // The record is already in the parent's or the element's hands. It must be taken away from there
  // before it is destroyed, or its holder would keep a pointer to freed data and could release it
  // again.
  if (child) {
    child->tag = KI_KVA_TAG_NONE;
    child->object = nullptr;
  } else {
    element->Return(nullptr);
  }
  ref_destroy(nullptr, t, KV_SN_DESTROY_DISCARD);
  return w;
}

KtStatus ref_kva_destructor(_KtKVAObject *record) noexcept {
  KtEntityClassRecord *c = ref_class();
  // The tag comparison keeps a record of another type from being released as a radiosity-ref.
  if (record && record->object && c && record->tag == c->archive_tag)
    ref_destroy(nullptr, record->object, KV_SN_DESTROY_DISCARD);
  return KI_STATUS_OK;
}

// ---- object streams ----

// The solver's refinement goes by reference: written from the address of
// the pointer, read into a void * that receives a new one.
KtStatus ref_save(KtEntity e, void *data, _KtStream *stream) noexcept {
  KvSnRadiosityRefData *t = of(data);
  if (!t || !stream) return KI_STATUS_BAD_ARGUMENT;
  // The revision decides the layout. Revision 12 holds flags, word and refinement; 17 puts the
  // descriptor in front; 19 also adds the radio flags at the end; 20 holds descriptor, flags, word
  // and radio flags.
  const KtNat32 revision = kv_sn_entity_encode_revision();
  if (revision < kOldest) return kTooOld;
  KtStatus status = KI_STATUS_OK;
  if (revision >= kDescriptorFrom && KI_FAILED(status = kv_sn_shader_desc_save(t->base.descriptor, stream)))
    return status;
  KtNat32 word = 0;
  if (KI_FAILED(status = sn_radiosity_ref_get_mode_etc(nullptr, t->base.descriptor, &word))) return status;
  // Criterion flags first, then the packed word: ref_restore reads two plain words and could not
  // notice a swap.
  status = kv_sn_radrc_word_put(t->criterion_flags, stream);
  status |= kv_sn_radrc_word_put(word, stream);
  if (KI_FAILED(status)) return status;
  if (revision < kNoRefinementFrom) {
    if (!bound()) return kNotBound;
    // Brings the refinement in line with the current arguments, and makes it if there was no
    // update so far, so that the stream does not get a null or stale one.
    const KtStatus updated = ref_update(e, t, 0, nullptr);
    if (KI_FAILED(updated)) return updated;
    if (KI_FAILED(status = KvDataObjectWrite(nullptr, KI_OBJECT_RADIOSITY_REFINEMENT, &t->refinement, stream)))
      return status;
  }
  return revision >= kRadioFlagsFrom ? kv_sn_radrc_word_put(t->radio_flags, stream) : status;
}

// A descriptor of a new "radiosity refinement" interface filled from a
// refinement; the shader goes with a failure.
KtStatus descriptor_from(KtEntity e, const KvSnRadrcState *s, KtRadiosityRefinement *refinement,
                         KtShaderDescriptor **out) noexcept {
  // A solver may be bound without this function, so it needs its own test.
  if (!s->to_interface) return kNotBound;
  KtShader shader = KiInterfaceCreate("radiosity refinement");
  if (!shader) return kNoDescriptor;
  const KtStatus filled = s->to_interface(refinement, shader);
  // Not attempted after a failed fill. A null descriptor then stands for both failures, and the
  // return below tells them apart.
  KtShaderDescriptor *d = KI_FAILED(filled) ? nullptr : kv_sn_shader_desc_create(e, shader, 0);
  if (!d) {
    KiShaderDestroy(shader);
    return KI_FAILED(filled) ? filled : KtStatus(KI_STATUS_NO_MEMORY);
  }
  *out = d;
  return KI_STATUS_OK;
}

// The refinement older streams store: the descriptor when there is none
// yet, then the refinement goes.
KtStatus restore_refinement(KtEntity e, KvSnRadiosityRefData *t, _KtStream *stream) noexcept {
  const KvSnRadrcState *s = bound();
  // The solver is needed even when the descriptor is already there, because the stored refinement
  // must be read past and then destroyed.
  if (!s) return kNotBound;
  void *read = nullptr;
  KtStatus status = KvDataObjectRead(nullptr, KI_OBJECT_RADIOSITY_REFINEMENT, &read, stream);
  auto *stored = static_cast<KtRadiosityRefinement *>(read);
  // Revisions 9 to 14 have no descriptor and get theirs from the refinement. From 15 to 19 the
  // descriptor has already been read and wins.
  if (!KI_FAILED(status) && stored && !t->base.descriptor)
    status = descriptor_from(e, s, stored, &t->base.descriptor);
  // Done whether or not the conversion worked: the refinement read here is not kept, and the
  // entity makes its own at its first update.
  if (stored) s->destroy(stored);
  return status;
}

KtStatus ref_restore(KtEntity e, void *, _KtStream *stream, void **out) noexcept {
  if (!stream || !out) return KI_STATUS_BAD_ARGUMENT;
  *out = nullptr;
  const KtNat32 stored = KiDataObjectGetVersion(stream, KI_OBJECT_SESMAN_ENTITY_ITEM);
  if (!kv_sn_radrc_stored_from(stored, kOldest)) return kTooOld;
  auto *t = kv_sn_type_data_new<KvSnRadiosityRefData>(ref_class());
  if (!t) return KI_STATUS_NO_MEMORY;
  KtStatus status = KI_STATUS_OK;
  // Each part is read under the same revision limits that ref_save writes by; a difference would
  // shift everything after it in the stream.
  if (kv_sn_radrc_stored_from(stored, kDescriptorFrom))
    status = kv_sn_shader_desc_restore(e, stream, &t->base.descriptor);
  KtNat32 word = 0;
  if (!KI_FAILED(status)) status = kv_sn_radrc_word_get(&t->criterion_flags, stream);
  if (!KI_FAILED(status)) status = kv_sn_radrc_word_get(&word, stream);
  if (!KI_FAILED(status) && !kv_sn_radrc_stored_from(stored, kNoRefinementFrom))
    status = restore_refinement(e, t, stream);
  // Catches an older stream whose stored refinement was null, which leaves nothing to build a
  // descriptor from.
  if (!KI_FAILED(status) && !t->base.descriptor) status = kNoDescriptor;
  // Has to wait until the descriptor exists, whichever way it came. The packed word then replaces
  // the levels and quality found there.
  if (!KI_FAILED(status)) status = sn_radiosity_ref_set_mode_etc(nullptr, t->base.descriptor, word);
  if (!KI_FAILED(status) && kv_sn_radrc_stored_from(stored, kRadioFlagsFrom))
    status = kv_sn_radrc_word_get(&t->radio_flags, stream);
  if (KI_FAILED(status)) {
    // Releases the descriptor if one was read. The out pointer stays null.
    ref_destroy(nullptr, t, KV_SN_DESTROY_DISCARD);
    return status;
  }
  *out = t;
  return status;
}

// ---- module state ----

KtStatus ref_start(KvSnTypeSlot *slot, KtEntityClassRecord *) noexcept {
  void *block = KiAllocate(sizeof(KvSnRadrcState));
  if (!block) return KI_STATUS_NO_MEMORY;
  // The allocation is raw memory; the placement new gives the members their initial values before
  // the initialise call sees them.
  auto *state = new (block) KvSnRadrcState{};
  const KtStatus s = kv_sn_radrc_state_initialise(state);
  if (KI_FAILED(s)) {
    KiDeallocate(block);
    return s;
  }
  // Set last, so kv_sn_radrc_state does not hand out a state whose initialisation failed.
  slot->own = state;
  return KI_STATUS_OK;
}

KtStatus ref_stop(KvSnTypeSlot *slot) noexcept {
  auto *state = static_cast<KvSnRadrcState *>(slot->own);
  // A stop without a start, or a second stop, does nothing.
  if (!state) return KI_STATUS_OK;
  const KtStatus s = kv_sn_radrc_state_terminate(state);
  // The block is freed even if the termination failed; that status is still returned. Clearing the
  // slot makes kv_sn_radrc_state answer null from here on.
  KiDeallocate(state);
  slot->own = nullptr;
  return s;
}

constexpr KvSnTypeAttribute kAttributes[] = {
    {.id = kRadioFlagsAttribute, .name = "radio_flags", .data_type = KI_TYPE_BITFIELD},
    {.id = kCriterionFlagsAttribute, .name = "criterion_flags", .data_type = KI_TYPE_BITFIELD},
    {.id = kQualityAttribute, .name = "quality", .data_type = KI_TYPE_BITFIELD},
};

}  // namespace

// The start and stop entries make and end the module state that both radiosity types use, so this
// type has to be started for either to be created.
const TypeModuleSpec kv_sn_radiosity_ref_type{
    .class_name = "radiosity-ref",
    .type_index = KI_ENTITY_TYPE_RADIOSITY_REF,
    .element = {.tag = KI_TAG_SESMAN_RADIOSITY_REF_ENTITY, .name = "RadiosityRefEntity", .version = 0,
                .read = ref_kva_read, .write = ref_kva_write, .destructor = ref_kva_destructor,
                .unknown = kv_sn_shader_backed_kva_handle_unknown},
    .free_list = KI_FREE_LIST_SESMAN_RADIOSITY_REFS,
    .data_size = sizeof(KvSnRadiosityRefData),
    .callbacks = {.destroy = ref_destroy, .copy = ref_copy, .set_var = ref_set_var, .get_var = ref_get_var,
                  .update = ref_update, .action = ref_action, .save = ref_save, .restore = ref_restore,
                  .debug = ref_debug},
    .attributes = kAttributes,
    .start = ref_start,
    .stop = ref_stop};

// The cell is cleared first, so the caller does not see old contents if the read fails.
KtStatus kv_sn_radrc_arg_get(KtEntity e, KtShaderDescriptor *d, KtNat32 index, KtData *cell) noexcept {
  *cell = KtData{};
  return kv_sn_shader_entity_get_attrib(e, d, index, KI_SHADER_ARG_QUERY_VALUE, kAsStored, cell);
}

// Takes the cell by value, which lets callers pass a temporary and gives the attribute call an
// address of its own.
KtStatus kv_sn_radrc_arg_set(KtEntity e, KtShaderDescriptor *d, KtNat32 index, KtData cell) noexcept {
  return kv_sn_shader_entity_set_attrib(e, d, index, KI_SHADER_ARG_QUERY_VALUE, kAsStored, &cell);
}

// Null without session-manager variables, before ref_start has succeeded and after ref_stop.
KvSnRadrcState *kv_sn_radrc_state() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  return v && v->radrc ? static_cast<KvSnRadrcState *>(v->radrc->own) : nullptr;
}

// The result is above zero, so callers may divide by it. With no session, or a scale that is zero,
// negative or not a number, the comparison fails and 1 is used.
KtFloat kv_sn_radrc_units_scale() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  const KtFloat s = v && v->sess ? v->sess->length_scale : 0.0f;
  return s > 0.0f ? s : 1.0f;
}

// Takes the shader over. The steps run descriptor, data, entity, and the first two undo the
// earlier work when they fail.
KtEntity kv_sn_radrc_entity_create(const char *name, KtShader shader, KtEntityClassRecord *c, size_t size) noexcept {
  KtShaderDescriptor *d = kv_sn_shader_desc_create(nullptr, shader, 0);
  if (!d) {
    KiShaderDestroy(shader);
    return nullptr;
  }
  // The block is made for the size of the whole type but used as its shared base, so that base has
  // to be the first member of each type's data.
  auto *data = static_cast<KvSnShaderBackedData *>(kv_sn_type_data_new(c, size));
  if (!data) {
    kv_sn_shader_desc_destroy(d, KV_SN_DESTROY_DISCARD);
    return nullptr;
  }
  data->descriptor = d;
  KtEntity e = kv_sn_type_entity_create(name, c, data);
  // The descriptor was made before there was an entity, so the link to it is filled in afterwards.
  if (e) kv_sn_shader_desc_set_entity(d, e);
  return e;
}

KtStatus kv_sn_radrc_word_put(KtNat32 word, _KtStream *stream) noexcept {
  return KvDataObjectWrite(nullptr, KI_DATA_OBJECT_NAT32, &word, stream);
}

// Zeroed first, so a failed read does not leave an undefined value behind.
KtStatus kv_sn_radrc_word_get(KtNat32 *word, _KtStream *stream) noexcept {
  *word = 0;
  return KvDataObjectRead(nullptr, KI_DATA_OBJECT_NAT32, word, stream);
}

extern "C" {

KtStatus sn_radiosity_ref_get_mode_etc(KtEntity entity, KtShaderDescriptor *d, KtNat32 *word) noexcept {
  if (!word) return KI_STATUS_BAD_ARGUMENT;
  *word = 0;
  KtData quality{}, mesh{}, element{};
  KtStatus s = kv_sn_radrc_arg_get(entity, d, KI_RADIOSITY_ARG_MESH_LEVEL, &mesh);
  s |= kv_sn_radrc_arg_get(entity, d, KI_RADIOSITY_ARG_ELEMENT_LEVEL, &element);
  s |= kv_sn_radrc_arg_get(entity, d, KI_RADIOSITY_ARG_QUALITY, &quality);
  // The three statuses were ORed, so a single unreadable argument prevents packing and leaves the
  // word at 0.
  if (KI_FAILED(s)) return s;
  *word = kv_sn_radiosity_mode_pack(mesh.value.n32, element.value.n32, quality.value.n32);
  return KI_STATUS_OK;
}

// Writes the arguments directly and not through the entity action, so restoring a stored word does
// not mark the criteria as explicitly set. It stops at the first failure, and values written
// before that stay.
KtStatus sn_radiosity_ref_set_mode_etc(KtEntity entity, KtShaderDescriptor *d, KtNat32 word) noexcept {
  KtNat32 mesh = 0, element = 0, quality = 0;
  kv_sn_radiosity_mode_unpack(word, &mesh, &element, &quality);
  KtStatus s = kv_sn_radrc_arg_set(entity, d, KI_RADIOSITY_ARG_MESH_LEVEL, kv_cell_nat32(mesh));
  if (KI_FAILED(s)) return s;
  if (KI_FAILED(s = kv_sn_radrc_arg_set(entity, d, KI_RADIOSITY_ARG_ELEMENT_LEVEL, kv_cell_nat32(element)))) return s;
  return kv_sn_radrc_arg_set(entity, d, KI_RADIOSITY_ARG_QUALITY, kv_cell_word(KI_TYPE_ENUM, quality));
}


KtEntity kv_sn_radiosity_ref_create(const char *name, KtShader shader) noexcept {
  KtEntityClassRecord *c = ref_class();
  // Refuses before touching the shader, which at that point is still the caller's.
  if (!bound() || !c || !shader) return nullptr;
  return kv_sn_radrc_entity_create(name, shader, c, sizeof(KvSnRadiosityRefData));
}

}  // extern "C"

// At every session-manager update: binds or forgets the solver.
KtStatus kv_sn_radrc_update() noexcept {
  KvSnRadrcState *s = kv_sn_radrc_state();
  // A session manager without the module state is no error: there is simply nothing to bind.
  return s ? kv_sn_radrc_state_update(s) : KtStatus(KI_STATUS_OK);
}
