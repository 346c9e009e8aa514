/*
** The texture-space entity type: a shader descriptor of a texture-space
** shader, its working copy, the flags word (the user's bits and the layout
** markers), the entity image and the kept unknown elements. Writing a
** layout argument away from its neutral value lays an st layout over the
** mapping without changing it: the working shader becomes a "concatenate"
** of the mapping ("3D to 2D") and an "st layout" ("2D to 2D") that holds
** the layout arguments. One entity at a time is the layout target, whose
** "st layout" the type's state names; when the last marker goes, that
** shader stays as a spare for the target's next layout.
**
** Runs inside the session manager's guard and on the thread of an archive
** read or write.
*/
#include "sesman/types/texture_space/texture_space.h"

#include <cmath>
#include <cstdarg>

#include "ki/data_object.h"
#include "ki/entity_variables.h"
#include "ki/iomgr_ids.h"
#include "ki/kva_ids.h"
#include "ki/kva_module.h"
#include "ki/object_stream_ids.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_settings.h"
#include "ki/shader.h"
#include "ki/shader_table.h"
#include "ki/shader_table_arguments.h"
#include "ki/shader_table_operations.h"
#include "ki/shading_ids.h"
#include "sesman/core/disk/disk_private.h"
#include "sesman/types/type_archive.h"
#include "sesman/core/sesman_private.h"
#include "sesman/types/session/session.h"
#include "sesman/types/texture_space_default.h"
#include "sesman/types/shader_backed/shader_backed_type.h"
#include "system/kit/cells.h"
#include "ki/kva_children.h"

namespace {

// Keeps one working shader per entity, either a plain mapping or a "concatenate" of mapping and
// layout, and the marker bits in the flags say which, so both have to change together. Variable
// writes reach the layout through layout_set or write_flags, which share one setter that adds or
// drops the layout and moves the target state. Update refreshes only the mapping from the
// descriptor. Copy, stream restore and archive read set the markers first and then rebuild the
// layout around a working shader that is still null. Destroy undoes the parts before the whole.
constexpr KtNat32 kType = KI_ENTITY_TYPE_TEXTURE_SPACE;
constexpr KtNat32 kTypeBits = ~KtNat32(0) << KI_ENTITY_ID_TYPE_SHIFT;
constexpr KtNat32 kOwn = kType << KI_ENTITY_ID_TYPE_SHIFT;
constexpr KtNat32 kFlagsVar = kOwn | 0xC003u;
constexpr KtNat32 kFlagsAttribute = 1;
constexpr KtNat32 kRefused = 2;  // a merge never takes another texture space
// Floats closer than this to 0 or 1 count as neutral, and a session length scale this close to 1
// as no scaling.
constexpr KtFloat kNear = 1e-5f;
constexpr KtNat32 kUnitsConverted = 2;  // "units scale mode" of a converted texture space
constexpr const char *kMapping = "3D to 2D", *kLayout = "2D to 2D";
constexpr KtNat32 kImageObject = KI_DATA_OBJECT_BY_REFERENCE | KI_DATA_OBJECT_IMAGE;
// Legacy stream revisions: the type, its descriptor, its layout, its flags.
constexpr KtNat32 kOldest = 2, kDescriptorFrom = 3, kLayoutFrom = 5, kFlagsFrom = 6;

// One layout argument: its index in "st layout", neutral value and marker.
enum class Neutral { zero, one, none };
struct LayoutArg {
  KtNat32 variable;  // the type's own id; 0 for the boolean ones (bits of the flags)
  KtNat32 index;
  KtNat32 data_type;
  Neutral neutral;
  KtNat32 marker;
};
// Each argument has a marker bit of its own, so a layout lasts until the last argument returns to
// neutral. The three boolean rows have no variable id; they are reached through the flags
// variable, whose bits are their markers.
constexpr LayoutArg kLayoutArgs[] = {
    {kOwn | 0x800Eu, 1210, KI_TYPE_FLOAT, Neutral::zero, 0x10000000u},
    {kOwn | 0x800Cu, 1211, KI_TYPE_FLOAT, Neutral::one, 0x4000000u},
    {kOwn | 0x800Du, 1212, KI_TYPE_FLOAT, Neutral::one, 0x8000000u},
    {kOwn | 0x800Au, 1213, KI_TYPE_FLOAT, Neutral::zero, 0x1000000u},
    {kOwn | 0x800Bu, 1214, KI_TYPE_FLOAT, Neutral::zero, 0x2000000u},
    {0, 1215, KI_TYPE_BOOLEAN, Neutral::zero, 0x1u},
    {0, 1216, KI_TYPE_BOOLEAN, Neutral::zero, 0x2u},
    {0, 1217, KI_TYPE_BOOLEAN, Neutral::zero, 0x4u},
    {kOwn | 0x800Fu, 1224, KI_TYPE_ENUM, Neutral::zero, 0x80000000u},
};

const LayoutArg *layout_arg(KtNat32 variable) noexcept {
  // The first test keeps the boolean rows out: without it, variable 0 would match index 1215.
  for (const LayoutArg &a : kLayoutArgs)
    if (a.variable && a.variable == variable) return &a;
  return nullptr;
}

KtTextureSpaceData *of(void *data) noexcept { return static_cast<KtTextureSpaceData *>(data); }
KtEntityClassRecord *texsp_class() noexcept { return kv_sn_entity_type_get_class(kType); }
bool has_layout(const KtTextureSpaceData *t) noexcept { return (t->flags & KV_SN_TEXSP_LAYOUT_MARKERS) != 0; }
// True when the entity's own shader is an "st layout". Layout arguments then go straight into that
// shader, with no markers and no "concatenate".
bool carries_layout(const KtTextureSpaceData *t) noexcept {
  return kv_sn_shader_desc_get_index(t->descriptor) == KV_SN_TEXSP_ST_LAYOUT_INDEX;
}
KtShader own_shader(const KtTextureSpaceData *t) noexcept { return kv_sn_shader_desc_get_shader(t->descriptor); }

// Null stands for a missing shader, a failed read and a value of another type alike, so callers
// need one test.
KtShader shader_arg(KtShader shader, const char *name) noexcept {
  KtData v{};
  if (!shader || KI_FAILED(KiShaderGetArg(shader, name, &v))) return nullptr;
  return v.type == KI_TYPE_SHADER ? static_cast<KtShader>(v.value.ptr) : nullptr;
}
KtStatus set_shader_arg(KtShader shader, const char *name, KtShader value) noexcept {
  const KtData cell = kv_cell_pointer(KI_TYPE_SHADER, value);
  return KiShaderSetArg(shader, name, &cell);
}

// The entity's "st layout" while a layout is in force (mapping: its
// "3D to 2D"); null otherwise.
KtShader sn_tex_space_get_shader(const KtTextureSpaceData *t, bool mapping = false) noexcept {
  // The markers are asked before the shader. Code that builds a layout must therefore set a marker
  // first, or this answers null even when the layout is already in the working shader.
  return has_layout(t) ? shader_arg(t->working, mapping ? kMapping : kLayout) : nullptr;
}

// ---- the layout target ----

// Makes the entity the layout target. Its layout shader is its own
// "2D to 2D" whenever it has one: keeping the previous target's would send
// this entity's writes into another entity's layout.
void become_target(KtTextureSpaceData *t, KtBoolean in_use) noexcept {
  KvSnTexspState *state = kv_sn_texsp_state();
  if (!state) return;
  if (state->target != t) {
    // Only a spare is destroyed. A layout in use is still held by the previous target's working
    // shader and goes with that entity.
    if (state->layout && !state->layout_in_use) KiShaderDestroy(state->layout);
    state->target = t;
    state->layout = nullptr;
  }
  // An entity without markers gets null here, so one that already was the target keeps the layout
  // the state names, and only the in-use word changes.
  if (KtShader own = sn_tex_space_get_shader(t)) state->layout = own;
  state->layout_in_use = in_use;
}

// Forgets an entity that goes; a spare of it goes too.
void leave_target(KtTextureSpaceData *t) noexcept {
  KvSnTexspState *state = kv_sn_texsp_state();
  // The state is shared by the whole type, so an entity that is not the target must leave it
  // alone.
  if (!state || state->target != t) return;
  if (state->layout && !state->layout_in_use) KiShaderDestroy(state->layout);
  *state = KvSnTexspState{state->default_shader, state->default_tried, nullptr, nullptr, 0};
}

// Lays a layout over the entity's mapping with the given "st layout" (null:
// a new one), which the working shader then holds.
KtStatus sn_tex_space_init_st_layout(KtTextureSpaceData *t, KtShader st_layout) noexcept {
  KtStatus s = KI_STATUS_OK;
  if (t->working) {
    // The mapping is copied first because the replace below turns the working shader itself into
    // the "concatenate". The entity keeps its shader handle while its old content moves one level
    // down.
    KtShader mapping = KiShaderCopy(t->working);
    if (!mapping) return KI_STATUS_NO_MEMORY;
    s = KiShaderReplace(t->working, "concatenate");
    if (KI_FAILED(s)) {
      // Nothing has been changed yet, so discarding the copy leaves the entity with its plain
      // mapping.
      KiShaderDestroy(mapping);
      return s;
    }
    s |= set_shader_arg(t->working, kMapping, mapping);
  } else if (!(t->working = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "concatenate"))) {
    return KI_STATUS_NO_MEMORY;
  }
  if (!st_layout && !(st_layout = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "st layout")))
    return s | KI_STATUS_NO_MEMORY;
  // A failure may come from the mapping while the layout was attached all the same. Callers
  // therefore ask sn_tex_space_get_shader whether the layout went in, and still own the shader
  // they passed when it did not.
  return s | set_shader_arg(t->working, kLayout, st_layout);
}

// Back to the plain mapping; the "st layout" is left to the caller.
void drop_layout(KtTextureSpaceData *t) noexcept {
  KtShader mapping = shader_arg(t->working, kMapping);
  if (mapping) {
    // The mapping's content goes back into the same working shader, reversing what laying the
    // layout did, and the separate mapping shader is then no longer needed.
    kv_sn_shader_assign(t->working, mapping);
    KiShaderDestroy(mapping);
  } else {
    KiShaderDestroy(t->working);  // no mapping of its own: the next update makes one
    t->working = nullptr;
  }
}

// Takes a pointer because it may correct the value. A scale of 0.0 is rewritten to 1.0 and
// reported as neutral, so the caller stores 1.0; a scale of 2.0 stays as it is and is not neutral.
bool is_neutral(const LayoutArg &a, KtData *value) noexcept {
  switch (a.neutral) {
    case Neutral::one:
      if (std::fabs(value->value.f32) < kNear) value->value.f32 = 1.0f;  // a scale of 0 means 1
      return std::fabs(value->value.f32 - 1.0f) < kNear;
    case Neutral::zero:
      if (a.data_type == KI_TYPE_FLOAT) return std::fabs(value->value.f32) < kNear;
      // Enums and booleans are compared exactly; the tolerance is for floats.
      return value->value.n32 == 0;
    case Neutral::none: break;
  }
  return false;
}

// Writes one layout argument and keeps the markers, the working shader and the target state in
// step. The value is passed by copy since the neutral test may change it.
KtStatus sn_tex_space_set_st_layout_arg(KtTextureSpaceData *t, const LayoutArg &a, KtData value) noexcept {
  const bool neutral = is_neutral(a, &value);
  KvSnTexspState *state = kv_sn_texsp_state();
  if (!state) return KI_STATUS_BAD_ARGUMENT;
  if (!has_layout(t)) {
    if (carries_layout(t)) return kv_sn_shader_set_arg(own_shader(t), a.index, 0, &value);
    // A neutral value on an entity without a layout is what it already answers, so no layout is
    // built for it.
    if (neutral) return KI_STATUS_OK;
    // Set before the layout is built, because sn_tex_space_get_shader finds nothing while no
    // marker is set.
    t->flags |= a.marker;
    const bool was_target = state->target == t;
    // A spare is taken over only by the entity it was left by. Any other entity passes null and
    // gets a new "st layout".
    const KtStatus laid = sn_tex_space_init_st_layout(t, was_target ? state->layout : nullptr);
    if (KI_FAILED(laid) && !sn_tex_space_get_shader(t)) {
      // No layout was attached, so the marker must go again, or the flags would claim one that
      // does not exist.
      t->flags &= ~a.marker;
      return laid;
    }
    // Called once the layout is in place, so that the state picks up this entity's own "st layout"
    // for the write at the end.
    become_target(t, 1);
  } else if (neutral) {
    // With markers 0x4000000 and 0x8000000 set, writing 1.0 to argument 1211 clears the first; the
    // second still keeps the layout. Writing 1.0 to 1212 as well clears the last one and takes the
    // layout off.
    t->flags &= ~a.marker;
    if (has_layout(t)) {
      become_target(t, 1);
    } else {
      become_target(t, 0);
      drop_layout(t);
    }
  } else {
    become_target(t, 1);
    t->flags |= a.marker;
  }
  // Neutral values are written too, so the layout does not go on holding the earlier value of an
  // argument whose marker is gone.
  return state->layout ? kv_sn_shader_set_arg(state->layout, a.index, 0, &value) : KtStatus(KI_STATUS_FAIL);
}

KtStatus sn_tex_space_get_st_layout_arg(const KtTextureSpaceData *t, KtNat32 index, KtData *out) noexcept {
  // The layout over the mapping comes first, then the entity's own "st layout". With neither, the
  // caller gets a failure and a placeholder of 0.0.
  KtShader from = has_layout(t) ? sn_tex_space_get_shader(t) : carries_layout(t) ? own_shader(t) : nullptr;
  if (!from) {
    *out = kv_cell_float(0.0f);
    return KI_STATUS_BAD_ARGUMENT;
  }
  return kv_sn_shader_query_arg(from, index, KI_SHADER_ARG_QUERY_VALUE, 0, out);
}

// The neutral answer of a layout argument that cannot be read.
KtData neutral_cell(const LayoutArg &a) noexcept {
  if (a.data_type == KI_TYPE_ENUM) return kv_cell_enum(0);
  return kv_cell_float(a.neutral == Neutral::one ? 1.0f : 0.0f);
}

// ---- type data ----

KtTextureSpaceData *sn_tex_space_create(KtShaderDescriptor *d) noexcept {
  // The descriptor passes to the new record only on success. On null the caller still owns it and
  // has to destroy it.
  auto *t = kv_sn_type_data_new<KtTextureSpaceData>(texsp_class());
  if (t) t->descriptor = d;
  return t;
}

KtStatus sn_tex_space_destroy(KtEntity, void *data, KtNat32 flags) noexcept {
  KtTextureSpaceData *t = of(data);
  if (!t) return KI_STATUS_OK;
  if (t->unknown) kv_sn_kva_unknown_elems_handle(&t->unknown, nullptr, 1);
  KtStatus s = t->descriptor ? kv_sn_shader_desc_destroy(t->descriptor, flags) : KtStatus(KI_STATUS_OK);
  // The two parts are looked up through the working shader and the markers, so they must go before
  // the shader is destroyed and the record cleared.
  if (t->working && has_layout(t)) {
    if (KtShader mapping = sn_tex_space_get_shader(t, true)) s |= KiShaderDestroy(mapping);
    if (KtShader layout = sn_tex_space_get_shader(t)) s |= KiShaderDestroy(layout);
    // The state still points at the layout just destroyed. Clearing it keeps leave_target from
    // destroying the same shader again.
    if (KvSnTexspState *state = kv_sn_texsp_state(); state && state->target == t) state->layout = nullptr;
  }
  leave_target(t);
  if (t->working) s |= KiShaderDestroy(t->working);
  if (t->image) KiImageDestroy(t->image);
  *t = {};
  return s | kv_sn_type_data_free(texsp_class(), t);
}

// The working shader is not copied as a whole: the copy gets its descriptor, image, flags and
// layout, and its mapping is left to the next update.
KtStatus sn_tex_space_copy(KtEntity, void *data, KtEntity, KtNat32 flags, void **out) noexcept {
  KtTextureSpaceData *t = of(data);
  if (!t || !out) return KI_STATUS_BAD_ARGUMENT;
  KtShaderDescriptor *d = nullptr;
  const KtStatus s = kv_sn_shader_desc_copy(t->descriptor, flags, &d);
  if (KI_FAILED(s)) return s;
  KtTextureSpaceData *copy = sn_tex_space_create(d);
  if (!copy) {
    kv_sn_shader_desc_destroy(d, KV_SN_DESTROY_DISCARD);
    return KI_STATUS_NO_MEMORY;
  }
  // An image that cannot be duplicated does not fail the copy, which then simply has none.
  if (t->image && KI_FAILED(KiImageDup(t->image, &copy->image))) copy->image = nullptr;
  // The markers have to be in the copy before its layout is built, since the checks below look the
  // layout up through them.
  copy->flags = t->flags;
  if (has_layout(t)) {
    KtShader layout = KiShaderCopy(sn_tex_space_get_shader(t));
    // When the layout cannot be carried over, the copy still succeeds: markers and "concatenate"
    // are dropped, leaving an entity without a layout.
    if (!layout || KI_FAILED(sn_tex_space_init_st_layout(copy, layout)) || !sn_tex_space_get_shader(copy)) {
      if (layout && !sn_tex_space_get_shader(copy)) KiShaderDestroy(layout);
      copy->flags &= ~KV_SN_TEXSP_LAYOUT_MARKERS;
      if (copy->working && !sn_tex_space_get_shader(copy)) {
        KiShaderDestroy(copy->working);
        copy->working = nullptr;
      }
    }
  }
  *out = copy;
  return KI_STATUS_OK;
}

KtStatus sn_tex_space_merge(KtEntity, void *, KtEntity, void *, const _KtMask *, KtNat32) noexcept { return kRefused; }

// The type's own numbers of the shared variables; the layout and flag ids
// stay the type's own, and 0x43 is the working shader too.
constexpr KvSnSharedId kSharedIds[] = {
    {0x0000u, KI_ENTITY_VAR_WORKING_SHADER},
    {0x0004u, KI_ENTITY_VAR_CLASS_DEFINED},
    {0x8001u, KI_ENTITY_VAR_SHADER_INDEX},
    {0x8002u, KI_ENTITY_VAR_SHADER_STATE},
};
constexpr KtNat32 kWorkingToo = 0x43u;
KtNat32 shared_id(KtNat32 variable) noexcept {
  const KtNat32 id = kv_sn_type_shared_id(variable, kType, kSharedIds, true);
  return id == kWorkingToo ? KtNat32(KI_ENTITY_VAR_WORKING_SHADER) : id;
}

using Data = KtTextureSpaceData;

// The layout arguments are a table of their own.
KtStatus layout_get(KtEntity, void *data, KtNat32 variable, KtData *value) noexcept {
  // The id is translated for the lookup only. The probe test below needs the variable as it came
  // in.
  const LayoutArg *a = layout_arg(shared_id(variable));
  if (!a) return KV_SN_NOT_SERVED;
  if (kv_sn_type_probe(variable)) return KI_STATUS_OK;
  KtData cell{};
  // An argument that cannot be read answers its neutral value: without a layout, argument 1211
  // gives 1.0 here instead of the 0.0 the failed getter left.
  if (KI_FAILED(sn_tex_space_get_st_layout_arg(of(data), a->index, &cell))) cell = neutral_cell(*a);
  if (value) *value = cell;
  return KI_STATUS_OK;
}
KtStatus layout_set(KtEntity, void *data, KtNat32 variable, KtData *value) noexcept {
  const LayoutArg *a = layout_arg(shared_id(variable));
  if (!a) return KV_SN_NOT_SERVED;
  if (kv_sn_type_probe(variable)) return KI_STATUS_OK;
  // The type must match the row, enum for argument 1224 and float for the others with an id, since
  // the setter reads the value without testing its type.
  const KtStatus checked = kv_sn_type_check_value(variable, value, a->data_type);
  if (KI_FAILED(checked)) return checked;
  sn_tex_space_set_st_layout_arg(of(data), *a, *value);  // a layout write answers 0 whatever it gave
  return KI_STATUS_OK;
}

KtStatus write_image(KtEntity, Data *t, KtNat32, KtData *value) noexcept {
  auto *image = static_cast<KtImage *>(value->value.ptr);
  // The entity owns its image, so the old one is destroyed when another or null replaces it.
  // Writing the same pointer again must not destroy it, as it is kept just below.
  if (t->image && image != t->image) KiImageDestroy(t->image);
  t->image = image;
  return KI_STATUS_OK;
}
KtStatus write_flags(KtEntity, Data *t, KtNat32, KtData *value) noexcept {
  const KtNat32 bits = value->value.n32;
  for (const LayoutArg &b : kLayoutArgs)  // the boolean arguments are bits of the flags
    if (!b.variable && ((t->flags ^ bits) & b.marker))
      sn_tex_space_set_st_layout_arg(t, b, kv_cell_boolean((bits & b.marker) ? 1 : 0));
  // Markers outside the user's bits are kept, so a flags write cannot remove the marker of a float
  // argument.
  t->flags = (t->flags & ~KV_SN_TEXSP_USER_FLAGS) | (bits & KV_SN_TEXSP_USER_FLAGS);
  return KI_STATUS_OK;
}

constexpr KvVariableRow<Data> kRows[] = {
    kv_var<Data>(KI_ENTITY_VAR_WORKING_SHADER, KI_TYPE_SHADER,
                 kv_sn_read<Data, [](const Data *t) noexcept { return kv_cell_pointer(KI_TYPE_SHADER, t->working); }>),
    kv_var<Data>(KI_ENTITY_VAR_CLASS_DEFINED, KI_TYPE_BITFIELD, kv_sn_read<Data, [](const Data *t) noexcept {
                   return kv_cell_word(KI_TYPE_BITFIELD, kv_sn_shader_desc_get_class(t->descriptor));
                 }>),
    kv_var<Data>(KI_ENTITY_VAR_IMAGE, KI_TYPE_GENERIC_PTR,
                 kv_sn_read<Data, [](const Data *t) noexcept { return kv_cell_pointer(KI_TYPE_GENERIC_PTR, t->image); }>,
                 write_image),
    kv_sn_descriptor_index_row<Data>(),
    kv_sn_descriptor_state_row<Data>(),
    kv_var<Data>(kFlagsVar, KI_TYPE_BITFIELD, kv_sn_read<Data, [](const Data *t) noexcept {
                   // Readers get the user's bits only; the remaining markers stay internal to the
                   // type.
                   return kv_cell_word(KI_TYPE_BITFIELD, t->flags & KV_SN_TEXSP_USER_FLAGS);
                 }>,
                 write_flags),
};
// A set of the working shader or the class is refused outright (a probe of one is not served).
constexpr auto kVariables = kv_sn_variables<Data>(kRows, shared_id, layout_get, layout_set, KI_STATUS_BAD_ARGUMENT);

// An entity made without its record serves nothing.
KtStatus sn_tex_space_get_var(KtEntity e, void *data, KtNat32 variable, KtData *value) noexcept {
  // Without data even a probe is answered as not served, before the table could look into a null
  // record.
  return data ? kv_variable_get(kVariables, e, of(data), variable, value) : KV_SN_NOT_SERVED;
}
KtStatus sn_tex_space_set_var(KtEntity e, void *data, KtNat32 variable, KtData *value) noexcept {
  return data ? kv_variable_set(kVariables, e, of(data), variable, value) : KV_SN_NOT_SERVED;
}

// An "st layout" written before offsets followed the units: its offsets
// are brought into the session's length units once.
void convert_units(KtShader shader) noexcept {
  KtData mode{};
  // Mode 0 is the only one converted, and the mode written at the end keeps later updates from
  // scaling again. With a scale of 0.5, an offset of 4 becomes 2 once and stays 2.
  if (KI_FAILED(KiShaderGetArg(shader, "units scale mode", &mode)) || mode.value.n32 != 0) return;
  const KtFloat scale = kv_sn_session_length_scale();
  if (std::fabs(scale - 1.0f) >= kNear) {
    for (const char *name : {"s offset", "t offset"}) {
      KtData offset{};
      if (KI_FAILED(KiShaderGetArg(shader, name, &offset))) return;
      const KtData scaled = kv_cell_float(offset.value.f32 * scale);
      if (KI_FAILED(KiShaderSetArg(shader, name, &scaled))) return;
    }
  }
  // Set even when the scale is 1 and no offset was touched, so a later change of the session's
  // units does not convert this shader.
  const KtData converted = kv_cell_enum(kUnitsConverted);
  KiShaderSetArg(shader, "units scale mode", &converted);
}

KtStatus sn_tex_space_update(KtEntity, void *data, KtInt32, KtNat32 *state) noexcept {
  KtTextureSpaceData *t = of(data);
  if (!t) return KI_STATUS_BAD_ARGUMENT;
  if (state) *state = 1;
  if (has_layout(t)) {
    // The descriptor works on the mapping inside the "concatenate", not on the whole working
    // shader, which would lose the layout. A null mapping is passed on as well, for the descriptor
    // to make one.
    KtShader mapping = sn_tex_space_get_shader(t, true);
    const KtStatus s = kv_sn_shader_desc_update(t->descriptor, &mapping, state);
    if (KI_FAILED(s)) return s;
    // The update gets the handle by address and may have replaced it, so it is stored back.
    set_shader_arg(t->working, kMapping, mapping);
    if (state) *state = 4;
    return s;
  }
  const KtSesmanVars *v = kv_sn_vars();
  // Conversion comes before the descriptor update, so that the working shader is brought up to
  // date from offsets already in session units.
  if (carries_layout(t) && !(v && (v->flags & KI_SESMAN_FLAG_LAYOUT_OFFSETS_UNSCALED))) convert_units(own_shader(t));
  const KtStatus s = kv_sn_shader_desc_update(t->descriptor, &t->working, state);
  if (state) *state = 4;
  return s;
}

KtStatus sn_tex_space_action(KtEntity e, void *data, KtNat32 action, va_list args) noexcept {
  if (!data) return KV_SN_NOT_SERVED;
  return kv_sn_shader_entity_action(e, of(data)->descriptor, action, args);
}

KtStatus sn_tex_space_debug(void *data, KtNat32 flags) noexcept {
  KtTextureSpaceData *t = of(data);
  if (!t) return KI_STATUS_OK;
  KtStatus s = kv_sn_shader_desc_debug(t->descriptor, flags);
  // The layout is no part of the descriptor, so it has to be printed on its own.
  if (KtShader layout = sn_tex_space_get_shader(t))
    s |= kv_sn_shader_debug(nullptr, layout, kv_sn_type_child_print_flags(flags));
  return s;
}

// ---- legacy object streams ----

KtStatus sn_tex_space_save(KtEntity, void *data, _KtStream *stream) noexcept {
  KtTextureSpaceData *t = of(data);
  if (!t || !stream) return KI_STATUS_BAD_ARGUMENT;
  const KtNat32 revision = kv_sn_entity_encode_revision();
  // Refused before anything is written, so an unsupported revision leaves no partial record in the
  // stream.
  if (revision < kOldest) return KI_STATUS_BAD_ARGUMENT;
  // The revision decides which parts go out, in a fixed order: descriptor or bare shader, flags,
  // image, layout. Revision 6 with a layout writes all four, revision 3 only descriptor and image.
  KtStatus s = revision >= kDescriptorFrom ? kv_sn_shader_desc_save(t->descriptor, stream)
                                           : kv_sn_shader_encode(own_shader(t), stream);
  if (revision >= kFlagsFrom) s |= KvDataObjectWrite(nullptr, KI_DATA_OBJECT_NAT32, &t->flags, stream);
  s |= KvDataObjectWrite(nullptr, kImageObject, &t->image, stream);
  if (has_layout(t) && revision >= kLayoutFrom) s |= kv_sn_shader_encode(sn_tex_space_get_shader(t), stream);
  return s;
}

KtStatus sn_tex_space_restore(KtEntity e, void *, _KtStream *stream, void **out) noexcept {
  if (!stream || !out) return KI_STATUS_BAD_ARGUMENT;
  *out = nullptr;
  KtShaderDescriptor *d = nullptr;
  KtStatus s = kv_sn_shader_desc_restore(e, stream, &d);
  if (KI_FAILED(s)) return s;
  KtTextureSpaceData *t = sn_tex_space_create(d);
  if (!t) {
    // The record was never made, so the descriptor just read has no owner yet and is discarded
    // here.
    kv_sn_shader_desc_destroy(d, KV_SN_DESTROY_DISCARD);
    return KI_STATUS_NO_MEMORY;
  }
  const KtNat32 stored = KiDataObjectGetVersion(stream, KI_OBJECT_SESMAN_ENTITY_ITEM);
  if (stored == 0 || stored >= kFlagsFrom) s |= KvDataObjectRead(nullptr, KI_DATA_OBJECT_NAT32, &t->flags, stream);
  // Values follow each other without being named, so after a failed read nothing more is taken
  // from the stream.
  if (!KI_FAILED(s)) s |= KvDataObjectRead(nullptr, kImageObject, &t->image, stream);
  if (!KI_FAILED(s) && has_layout(t)) {
    KtShader layout = nullptr;
    s |= kv_sn_shader_decode(&layout, stream);
    if (!KI_FAILED(s)) s |= sn_tex_space_init_st_layout(t, layout);
    // A decoded layout that did not get into the working shader is still owned here.
    if (layout && !sn_tex_space_get_shader(t)) KiShaderDestroy(layout);
  }
  if (KI_FAILED(s)) {
    // From here the record owns the descriptor, the image and the working shader, so the type's
    // own destroy releases whatever was read so far.
    sn_tex_space_destroy(nullptr, t, KV_SN_DESTROY_DISCARD);
    return s;
  }
  *out = t;
  return s;
}

// ---- tagged archives ----

KtStatus sn_tex_space_kva_write(KcWriter *writer, void *data, KcTagAttributes *attributes) noexcept {
  KtTextureSpaceData *t = of(data);
  if (!t) return KI_STATUS_BAD_ARGUMENT;
  // The whole word is written, markers included, because the reader needs them to know that a
  // layout shader follows.
  const KtData flags = kv_cell_word(KI_TYPE_BITFIELD, t->flags);
  KtStatus s = KvKVAAttributeAdd(attributes, kFlagsAttribute, &flags, 0);
  s |= KvKVAWriteStartElement(writer, KI_TAG_SESMAN_TEXTURE_SPACE_ENTITY, attributes);
  if (t->image) s |= KvKVAInterpreterWrite(KI_TAG_IMAGE | KI_KVA_TAG_AS_REFERENCE, writer, 0, 0, t->image);
  // The descriptor must come before the layout: the reader makes its record from the descriptor
  // and ignores a shader element that arrives earlier.
  s |= KvKVAInterpreterWrite(KI_TAG_SESMAN_SHADER_DESC, writer, 0, 0, t->descriptor);
  if (KtShader layout = sn_tex_space_get_shader(t))
    s |= KvKVAInterpreterWrite(KI_TAG_SHADER | KI_KVA_TAG_AS_REFERENCE, writer, 0, 0, layout);
  return s | KvKVAWriteEndElement();
}

KtStatus sn_tex_space_kva_read(KcTagStackElement *element, KtStatus status) noexcept {
  if (KI_FAILED(status)) return status;
  if (!KvKVAReadStackGetSubElements(element)) return KI_STATUS_BAD_ARGUMENT;
  KtImage *image = nullptr;
  KtTextureSpaceData *t = nullptr;
  KtStatus s = KI_STATUS_OK;
  bool no_memory = false;
  kv_kva_each_child(element, [&](KtKVAChild *child) {
    // After an allocation failure the remaining children are not taken, so they stay with the
    // element.
    if ((child->group & 0xFF) || no_memory) return;
    if (child->tag == KI_TAG_IMAGE && !image) {
      image = static_cast<KtImage *>(kv_kva_take(child));
    } else if (child->tag == KI_TAG_SESMAN_SHADER_DESC) {
      auto *d = static_cast<KtShaderDescriptor *>(kv_kva_take(child));
      if (t) {
        s |= KI_STATUS_WARNING;  // a second descriptor is dropped
        kv_sn_shader_desc_destroy(d, KV_SN_DESTROY_DISCARD);
      } else if (!(t = sn_tex_space_create(d))) {
        kv_sn_shader_desc_destroy(d, KV_SN_DESTROY_DISCARD);
        no_memory = true;
      } else if (const KtData *flags = KvKVAReadStackGetAttribute(element, kFlagsAttribute, 1)) {
        // The flags belong to the element, not to the descriptor child, but there is no record to
        // put them in until now. The test for a layout shader below depends on them.
        t->flags = flags->value.n32;
      }
    } else if (child->tag == KI_TAG_SHADER && t && has_layout(t) && !sn_tex_space_get_shader(t)) {
      auto layout = static_cast<KtShader>(kv_kva_take(child));
      s |= sn_tex_space_init_st_layout(t, layout);
      // Taking the child made this function its owner, so a layout that was not attached is
      // destroyed here.
      if (!sn_tex_space_get_shader(t)) KiShaderDestroy(layout);
    }
  });
  if (!t) {
    // Until a record exists the image is held only by the local variable and would be lost without
    // this.
    if (image) KiImageDestroy(image);
    return no_memory ? KtStatus(KI_STATUS_NO_MEMORY) : KtStatus(KI_STATUS_BAD_ARGUMENT);
  }
  // Markers without the layout they mark would answer for a layout that is not there.
  if (has_layout(t) && !sn_tex_space_get_shader(t)) {
    t->flags &= ~KV_SN_TEXSP_LAYOUT_MARKERS;
    if (t->working) {
      KiShaderDestroy(t->working);
      t->working = nullptr;
    }
  }
  // Handed over only now, when the record is certain; from here the destroy call below covers the
  // image too.
  t->image = image;
  const KtStatus returned = KvKVAReadStackReturn(element, t);
  if (KI_FAILED(returned)) sn_tex_space_destroy(nullptr, t, KV_SN_DESTROY_DISCARD);
  return s | returned;
}

constexpr auto &sn_tex_space_kva_destructor =
    kv_sn_type_kva_destructor<KI_TAG_SESMAN_TEXTURE_SPACE_ENTITY, sn_tex_space_destroy>;

constexpr KvSnTypeAttribute kAttributes[] = {
    {.id = kFlagsAttribute, .name = "tex_space_flags", .data_type = KI_TYPE_BITFIELD},
};

}  // namespace

// The type names no shared set, so callbacks it leaves out, such as exchange, are not set on its
// class. The data size is the size of the records in the class's free list, from which
// sn_tex_space_create draws.
const TypeModuleSpec kv_sn_texture_space_type{
    .class_name = "texture-space",
    .type_index = kType,
    .element = {.tag = KI_TAG_SESMAN_TEXTURE_SPACE_ENTITY, .name = "TextureSpaceEntity", .version = 0,
                .read = sn_tex_space_kva_read, .write = sn_tex_space_kva_write,
                .destructor = sn_tex_space_kva_destructor,
                .unknown = kv_sn_type_kva_unknown<KtTextureSpaceData>},
    .free_list = KI_FREE_LIST_SESMAN_TEXTURE_SPACES,
    .data_size = sizeof(KtTextureSpaceData),
    .callbacks = {.destroy = sn_tex_space_destroy,
                  .copy = sn_tex_space_copy,
                  .merge = sn_tex_space_merge,
                  .set_var = sn_tex_space_set_var,
                  .get_var = sn_tex_space_get_var,
                  .update = sn_tex_space_update,
                  .action = sn_tex_space_action,
                  .save = sn_tex_space_save,
                  .restore = sn_tex_space_restore,
                  .debug = sn_tex_space_debug},
    .attributes = kAttributes,
    .start = kv_sn_texture_space_start,
    .stop = kv_sn_texture_space_stop,
    .variables = KvVariableKeys<kVariables>::list};

KtEntity kv_sn_texture_space_create(const char *name, KtShader shader) noexcept {
  KtEntityClassRecord *c = texsp_class();
  if (!c || !shader) return nullptr;
  KtShaderDescriptor *d = kv_sn_shader_desc_create(nullptr, shader, 0);
  if (!d) {
    // Once the class and the shader have been accepted, the shader belongs to this function, which
    // destroys it when no descriptor takes it over. With a descriptor made, destroying that is
    // enough.
    KiShaderDestroy(shader);
    return nullptr;
  }
  KtTextureSpaceData *t = sn_tex_space_create(d);
  if (!t) {
    kv_sn_shader_desc_destroy(d, 1);
    return nullptr;
  }
  // On failure the shared create step passes the record to the class's destroy callback, so
  // nothing is left to release here.
  return kv_sn_type_entity_create(name, c, t);
}
