/*
** The material update: the interface descriptor brought up to date, the
** missing components made (or linked to and unlinked from the template's),
** each component's shader scaled by the material and units scale and set
** into the engine material, the automatic texture space made, kept or
** dropped, and the change bits that tell the shading module what to redo.
**
** A component's shader is scaled in a copy made once per component and
** update, so the component's own working shader is never changed. The
** change bits of an update are its own: kv_sn_material_update hands them
** out and keeps the older bits of the change word.
**
** Runs inside the session manager's guard.
*/
#include <cmath>
#include <cstring>
#include <vector>

#include "ki/entity_masks.h"
#include "ki/entity_search.h"
#include "ki/kva_module.h"
#include "ki/sesman_shader_types.h"
#include "ki/shader.h"
#include "ki/shader_table_arguments.h"
#include "ki/shader_table_operations.h"
#include "sesman/core/public_api.h"
#include "sesman/core/sesman_entity.h"
#include "sesman/core/sesman_private.h"
#include "sesman/types/material/material_private.h"
#include "sesman/types/session/session.h"
#include "sesman/types/shader/shader_type.h"
#include "sesman/types/texture_space/texture_space.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kValue = KI_SHADER_ARG_QUERY_VALUE, kCombined = KI_SHADER_ARG_QUERY_FLAGS;
constexpr KtNat32 kOwnFlags = KI_SHADER_ARG_QUERY_OWN_FLAGS, kEntryFlags = KI_SHADER_INDEX_QUERY_FLAGS;
constexpr KtNat32 kNoRights = 0x27u;        // attribute calls of the type: no rights checks, the shader's forms
constexpr KtNat32 kRawValues = 15;          // values as the shader holds them, unscaled
constexpr KtNat32 kScaleFlag = 0x8u, kPrivateFlag = 0x40u;
constexpr KtNat32 kArgumentDisabled = 0x1u;  // the argument's own flag
constexpr KtNat32 kLinkedFlag = KI_ENTITY_INHERITED;
constexpr KtNat32 kFlagsNoFollow = KI_ENTITY_ID_NO_FOLLOW | KI_ENTITY_VAR_FLAGS;
constexpr KtNat32 kPartVars = (KtNat32(KI_ENTITY_TYPE_MATERIAL) << KI_ENTITY_ID_TYPE_SHIFT) | 0x0004u;
constexpr KtNat32 kPlace = KI_ENTITY_MOVE_QUIET | KI_ENTITY_MOVE_ADD | KI_ENTITY_MOVE_TAKE_OUT;
constexpr KtNat32 kPlaceSpace = KI_ENTITY_MOVE_QUIET | KI_ENTITY_MOVE_ADD;
constexpr KtNat32 kLinkTo = KI_ENTITY_ASSIGN_MOVE | KI_ENTITY_ASSIGN_CHECK_SOURCE;
constexpr KtNat32 kInherited = KI_ENTITY_ACTION_INHERITED;
constexpr KtNat32 kStateRunning = KI_ENTITY_UPDATE_DONE, kStateDying = KI_ENTITY_UPDATE_CURRENT;
constexpr KtNat32 kStateFailed = KI_ENTITY_UPDATE_FAILED, kStateIncomplete = KI_ENTITY_UPDATE_INCOMPLETE;
constexpr KtNat32 kStateDone = KI_ENTITY_UPDATE_DONE;
constexpr KtNat32 kCoordsWord = 1, kWrappedCoordsWord = 3;  // flag word 0 of a shader that needs coordinates
constexpr const char *kLayout = "st layout";
constexpr KtNat32 kDecalMode = 1;

// The shading module's material-change flags of each change bit, in bit order.
constexpr KtNat32 kInvalidation[15] = {
    0x1, 0x8, 0x2, 0x10, 0x4,          // a replaced shader: colour, reflectance, transparency, displacement, texture space
    0x20, 0x100, 0x40, 0x200, 0x80,    // a moved parameter time
    0x400, 0x100, 0x800, 0x200, 0x80,  // a new scaled value
};

// The automatic texture space's arguments by table index: floats, booleans, the mode.
constexpr struct {
  KtNat32 index;
  KtFloat value;
} kAutoFloats[] = {{1210, 0}, {1211, 1}, {1212, 1}, {1213, 0}, {1214, 0}};
constexpr KtNat32 kAutoFalse[] = {1215, 1216, 1217};
constexpr KtNat32 kAutoMode = 1224;

bool writable(KtEntity e) noexcept {
  return kv_sn_entity_get_access(e, KI_ENTITY_RIGHT_WRITE, KI_ENTITY_ACCESS_QUIET) & KI_ENTITY_RIGHT_WRITE;
}

bool dying(KtEntity e, const KvSnMaterialData *t) noexcept {
  return (t->flags & (KV_SN_MAT_DESTROYING | KV_SN_MAT_PART_DYING)) || (e && kv_sn_entity_is_being_destroyed(e));
}

// The entity a reference finally stands for, else the entity (a live one,
// whose variables were just read, is its own final target).
KtEntity followed(KtEntity e) noexcept {
  if (!kv_sn_entity_is_reference(e)) return e;
  KtData cell{};
  if (!KI_FAILED(kv_sn_entity_get_variable(e, KI_ENTITY_VAR_FINAL_TARGET, &cell)) && cell.value.ptr)
    return static_cast<KtEntity>(cell.value.ptr);
  return e;
}

struct PartShader {
  KtShader shader{};   // the shader for the engine material, or null
  bool copied{};       // a scaled copy the caller destroys
  KtNat32 changes{};   // change bits of the component
};

// The shader component i gives the engine material (material scale m,
// units scale u; 0 where they do not count), and what changed.
KtStatus sn_material_update_get_shader(KvSnMaterialData *t, int i, KtDouble m, KtDouble u, PartShader *out) noexcept {
  KtEntity c = t->parts[i];
  KvSnMaterialSeen &seen = t->seen[i];
  if (seen.entity.entity != c) seen = KvSnMaterialSeen{{c, 0}, 0, 0, 0, 0};
  const bool changed = kv_sn_entity_time_update(&seen.entity, nullptr) != 0;
  KtData cell{};
  if (KI_FAILED(kv_sn_entity_get_variable(c, KI_ENTITY_VAR_WORKING_SHADER, &cell)) || !cell.value.ptr)
    return KI_STATUS_OK;
  auto *working = static_cast<KtShader>(cell.value.ptr);
  const KtEntity owner = followed(c);
  KtShaderDescriptor *d = sn_entity_get_shader_desc(owner, false);  // followed once
  if (!d) return KI_STATUS_BAD_ARGUMENT;
  if (kv_sn_shader_desc_get_class(d) != kv_sn_mat_class(i)) return KI_STATUS_OK;

  // The entry's table flags stay with its index; whether the shader is
  // private is the instance's own and asked each time.
  if (!(seen.entry_flags & KV_SN_MAT_ENTRY_KNOWN) || seen.index != d->index) {
    KtData entry{};
    seen.entry_flags = KV_SN_MAT_ENTRY_KNOWN;
    if (!KI_FAILED(kv_sn_shader_entity_get_attrib(owner, d, 0, kEntryFlags, kNoRights, &entry)))
      seen.entry_flags |= entry.value.n32 & ~kPrivateFlag;
  }
  KtData entry = kv_cell_word(KI_TYPE_BITFIELD, seen.entry_flags & ~KV_SN_MAT_ENTRY_KNOWN);
  if (kv_sn_shader_is_private(d->shader, 0)) entry.value.n32 |= kPrivateFlag;
  if (entry.value.n32 & kPrivateFlag) t->flags |= KV_SN_MAT_HELD << i;
  KtShader copy = nullptr;
  int scalable = 0;
  KtFloat scaled = 0;
  KtStatus status = KI_STATUS_OK;
  if (entry.value.n32 & kScaleFlag) {
    KvShaderIndexEnquiry q{};
    std::vector<uint16_t> args;
    if (!KI_FAILED(kv_sn_shader_index_enquire(d->index, &q))) {
      try {
        args.assign(q.arguments, q.arguments + q.count);  // the enquiry's list is the table's
      } catch (...) {
        return KI_STATUS_NO_MEMORY;
      }
    }
    for (uint16_t a : args) {
      KtData flags{};
      if (KI_FAILED(kv_sn_shader_entity_get_attrib(owner, d, a, kCombined, kNoRights, &flags)) ||
          !(flags.value.n32 & kScaleFlag))
        continue;
      ++scalable;
      KtDouble factor;
      if (i == KV_SN_MAT_TEXTURE_SPACE || (flags.value.n32 & kPrivateFlag)) {
        factor = u;
      } else {
        t->flags |= KV_SN_MAT_SCALES;
        factor = u > 0 ? (m > 0 ? m : 1) * u : m;
      }
      KtData value{};
      if (KI_FAILED(kv_sn_shader_query_arg(copy ? copy : working, a, kValue, kRawValues, &value)) ||
          value.type != KI_TYPE_FLOAT)
        continue;
      if (factor > 0) {
        if (!copy && !(copy = KiShaderCopy(working))) return KI_STATUS_NO_MEMORY;
        value.value.f32 = KtFloat(value.value.f32 * factor);
        status |= kv_sn_shader_set_arg(copy, a, kRawValues, &value) & ~KtStatus(KI_STATUS_INFO);
      }
      scaled = value.value.f32;
    }
  }
  out->shader = copy ? copy : working;
  out->copied = copy != nullptr;
  if (!changed && !(t->flags & KV_SN_MAT_SCALE_CHANGED)) return status;
  const KtNat32 params = kv_sn_shader_desc_get_params_time(d);
  if (d->index != seen.index) out->changes |= KV_SN_MAT_CHANGE_SHADER << i;
  if (params != seen.params_time) out->changes |= KV_SN_MAT_CHANGE_PARAMS << i;
  if (scalable > 1) out->changes |= KV_SN_MAT_CHANGE_SHADER << i;
  else if (scalable == 1 && kv_sn_mat_scale_differs(seen.scaled, scaled)) out->changes |= KV_SN_MAT_CHANGE_SCALED << i;
  seen.index = d->index;
  seen.params_time = params;
  seen.scaled = scaled;
  return status;
}

// A shader that reads texture coordinates (flag word 0 is 1, or 3 for a
// "wrapped" prototype) makes the material need a texture space.
bool needs_coordinates(KtShader s) noexcept {
  KtNat32 word = 0;
  if (KI_FAILED(KiShaderGetFlags(s, 0, &word))) return false;
  if (word == kCoordsWord) return true;
  const char *name = nullptr;
  return word == kWrappedCoordsWord && KiShaderEnquire(s, nullptr, &name, nullptr, nullptr) == KI_STATUS_OK && name &&
         std::strncmp(name, "wrapped", 7) == 0;
}

// Sets the computed shader of component i into the engine material.
KtStatus put_part(KvSnMaterialData *t, int i, PartShader &p, KtNat32 *changes) noexcept {
  KtStatus s = KI_STATUS_OK;
  if (p.shader) s = KiMaterialSetShader(t->material, p.shader) & ~KtStatus(KI_STATUS_INFO);
  if (p.copied) KiShaderDestroy(p.shader);
  *changes |= p.changes;
  return s;
}

// Step 6: the automatic texture space kept, dropped or made.
KtStatus automatic_space(KtEntity e, KvSnMaterialData *t, KvSnMatState *st, KtDouble m, KtDouble u,
                         KtNat32 *changes) noexcept {
  KtEntity space = t->parts[KV_SN_MAT_TEXTURE_SPACE];
  if (space) {
    if (!(t->flags & KV_SN_MAT_AUTO_SPACE)) return KI_STATUS_OK;
    if (!sn_material_tex_space_is_auto(space)) {
      t->flags = (t->flags & ~KV_SN_MAT_AUTO_SPACE) | (KV_SN_MAT_HELD << KV_SN_MAT_TEXTURE_SPACE);
    } else if (!(t->flags & KV_SN_MAT_NEEDS_COORDS)) {
      t->flags |= KV_SN_MAT_PART_DYING;
      const KtStatus s = kv_sn_entity_destroy(space, 1);
      t->flags &= ~KV_SN_MAT_PART_DYING;
      return s;
    }
    return KI_STATUS_OK;
  }
  if (!(t->flags & KV_SN_MAT_NEEDS_COORDS) || !writable(e)) return KI_STATUS_OK;
  KtShader layout = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, kLayout);
  if (!layout) return KI_STATUS_NO_MEMORY;
  const KtData mode = kv_cell_enum(kDecalMode);
  KiShaderSetArg(layout, "decal mode", &mode);
  KtEntity made = kv_sn_texture_space_create(st->names[KV_SN_MAT_TEXTURE_SPACE], layout);  // takes the shader
  if (!made) return KI_STATUS_NO_MEMORY;
  if (KI_FAILED(kv_sn_entity_exchange(made, e, nullptr, kPlaceSpace)) || t->parts[KV_SN_MAT_TEXTURE_SPACE] != made) {
    kv_sn_entity_destroy(made, KI_ENTITY_MOVE_QUIET);
    return KI_STATUS_OK;
  }
  PartShader p;
  KtStatus s = sn_material_update_get_shader(t, KV_SN_MAT_TEXTURE_SPACE, m, u, &p);
  s |= put_part(t, KV_SN_MAT_TEXTURE_SPACE, p, changes);
  t->flags = (t->flags | KV_SN_MAT_AUTO_SPACE) & ~(KV_SN_MAT_HELD << KV_SN_MAT_TEXTURE_SPACE);
  return s;
}

KvSnMatState *state() noexcept { return kv_sn_mat_state(); }

}  // namespace

bool sn_material_tex_space_is_auto(KtEntity space) noexcept {
  KtBoolean equal = 0;
  for (const auto &f : kAutoFloats) {
    const KtData v = kv_cell_float(f.value);
    if (KI_FAILED(kv_sn_shader_entity_arg_has_value(space, nullptr, f.index, &v, &equal)) || !equal) return false;
  }
  for (KtNat32 index : kAutoFalse) {
    const KtData v = kv_cell_boolean(1);
    if (KI_FAILED(kv_sn_shader_entity_arg_has_value(space, nullptr, index, &v, &equal)) || equal) return false;
  }
  const KtData v = kv_cell_enum(kDecalMode);
  return !KI_FAILED(kv_sn_shader_entity_arg_has_value(space, nullptr, kAutoMode, &v, &equal)) && equal;
}

KtStatus sn_material_create_shaders(KtEntity e, KvSnMaterialData *t, const _KtMask *mask) noexcept {
  KvSnMatState *st = state();
  if (!st) return KI_STATUS_BAD_ARGUMENT;
  if (t->flags & KV_SN_MAT_CREATING) return KI_STATUS_OK;
  if (!writable(e)) return KI_STATUS_ACCESS_DENIED;
  t->flags |= KV_SN_MAT_CREATING;
  KtStatus status = KI_STATUS_OK;
  const bool every = mask == reinterpret_cast<const _KtMask *>(KI_MASK_ALL_ENTITIES);  // holds every component's item
  for (int i = 0; i < KV_SN_MAT_PARTS; ++i) {
    if (!every && !kv_sn_mask_flag_in_mask(mask, st->items[i])) continue;
    KtEntity c = t->parts[i];
    const bool linked = t->flags & (KV_SN_MAT_LINKED << i);
    bool change = linked;
    if (c) {
      KtData flags{};
      change = !KI_FAILED(kv_sn_entity_get_variable(c, kFlagsNoFollow, &flags)) &&
               bool(flags.value.n32 & kLinkedFlag) != linked;
    }
    if (change) {
      if (linked) {
        KtEntity source = nullptr;
        KtData theirs{};
        if (KI_FAILED(kv_sn_entity_get_template(e, &source)) || !source ||
            KI_FAILED(kv_sn_entity_get_variable(source, kPartVars + KtNat32(i), &theirs)) || !theirs.value.ptr)
          continue;
        KtEntity ref = kv_sn_reference_create(st->names[i], 0, static_cast<KtEntity>(theirs.value.ptr));
        if (!ref) continue;
        const KtStatus s = c ? kv_sn_entity_assign(c, ref, kLinkTo) : kv_sn_entity_exchange(ref, e, nullptr, kPlace);
        if (KI_FAILED(s)) {
          if (!ref->parent) kv_sn_entity_destroy(ref, KV_SN_DESTROY_DISCARD);
          continue;
        }
        if (!c) c = ref;
        t->flags |= KV_SN_MAT_LINKED << i;
      } else {
        kv_sn_entity_assign(c, nullptr, 0);
        t->flags &= ~(KV_SN_MAT_LINKED << i);
      }
      if ((c = t->parts[i])) kv_sn_entity_action_call(c, kInherited, nullptr, linked ? 1 : 0);
      continue;
    }
    if (c) continue;
    KtShader from = i == KV_SN_MAT_TEXTURE_SPACE ? KiMaterialGetTextureSpace(t->material)
                                                 : KiMaterialGetShader(t->material, kv_sn_mat_class(i));
    KtShader copy = from ? KiShaderCopy(from) : nullptr;
    if (!copy) continue;
    KvShaderUnknownDataCopy(from, copy);
    KtEntity made = i == KV_SN_MAT_TEXTURE_SPACE ? kv_sn_texture_space_create(st->names[i], copy)
                                                 : kv_sn_shader_create(st->names[i], copy);  // both take the copy
    if (made && KI_FAILED(kv_sn_entity_exchange(made, e, nullptr, kPlace))) kv_sn_entity_destroy(made, KI_ENTITY_MOVE_QUIET);
  }
  t->flags &= ~KV_SN_MAT_CREATING;
  return status;
}

KtStatus sn_material_update(KtEntity e, void *data, KtInt32, KtNat32 *out_state) noexcept {
  KvSnMaterialData *t = kv_sn_mat_of(data);
  KvSnMatState *st = state();
  KtNat32 local = 0;
  KtNat32 &update_state = out_state ? *out_state : local;
  if (!t || !st || !t->material) return KI_STATUS_BAD_ARGUMENT;
  if (t->flags & KV_SN_MAT_UPDATING) {
    update_state = kStateRunning;
    return KI_STATUS_OK;
  }
  if (dying(e, t)) {
    update_state = kStateDying;
    return KI_STATUS_OK;
  }
  KtNat32 ignored = 0;
  const KtStatus described = t->descriptor ? kv_sn_shader_desc_update(t->descriptor, nullptr, &ignored)
                                           : KtStatus(KI_STATUS_OK);
  t->flags |= KV_SN_MAT_UPDATING;
  const KtDouble scale = t->scale;
  const KtDouble m = scale > 0 && std::fabs(scale - 1) > 1e-5 * (scale + 2) ? scale : 0;
  update_state = kStateFailed;
  t->flags &= ~(KV_SN_MAT_SCALES | KV_SN_MAT_NEEDS_COORDS);
  st->change = 0;

  KtStatus s = sn_material_create_shaders(e, t, reinterpret_cast<const _KtMask *>(KI_MASK_ALL_ENTITIES));
  if (KI_FAILED(s)) {
    t->flags &= ~KV_SN_MAT_UPDATING;
    return s;
  }
  update_state = kStateDone;
  const KtDouble u = kv_sn_mat_units_switch(e, t) == 0 ? KtDouble(kv_sn_session_length_scale()) : 0.0;

  KtNat32 changes = 0;
  KtMaterial defaults = sn_get_default_material();
  for (int i = 0; i < KV_SN_MAT_PARTS; ++i) {
    if (!t->parts[i]) {
      if (i == KV_SN_MAT_TEXTURE_SPACE) break;
      update_state = kStateIncomplete;
      continue;
    }
    PartShader p;
    s |= sn_material_update_get_shader(t, i, m, u, &p);
    if (!p.shader && i < KV_SN_MAT_TEXTURE_SPACE) {
      p.shader = defaults ? KiMaterialGetShader(defaults, kv_sn_mat_class(i)) : nullptr;
    } else if (p.shader && i < KV_SN_MAT_TEXTURE_SPACE && !(t->flags & KV_SN_MAT_NEEDS_COORDS) &&
               needs_coordinates(p.shader)) {
      t->flags |= KV_SN_MAT_NEEDS_COORDS;
    }
    s |= put_part(t, i, p, &changes);
  }
  s |= automatic_space(e, t, st, m, u, &changes);

  // "scale" is enabled while something scales with it (a bit operation
  // only when the flag is to change: an unchanged one would answer so).
  KtNat32 own = 0;
  if (t->descriptor && st->scale_index &&
      !KI_FAILED(kv_sn_shader_get_arg_flags(t->descriptor->shader, st->scale_index, &own)) &&
      bool(own & kArgumentDisabled) == bool(t->flags & KV_SN_MAT_SCALES)) {
    KtData op = kv_cell_word(KI_TYPE_BITFIELD, ((t->flags & KV_SN_MAT_SCALES) ? KI_ENTITY_REMOVE_FLAGS : KI_ENTITY_ADD_FLAGS) |
                                                   kArgumentDisabled);
    kv_sn_shader_entity_set_attrib(e, t->descriptor, st->scale_index, kOwnFlags, kNoRights, &op);
  }
  t->flags &= ~KV_SN_MAT_SCALE_CHANGED;
  st->change |= changes;
  if (changes) kv_sn_material_invalidate(t->material, changes);
  t->flags &= ~KV_SN_MAT_UPDATING;
  return described | (s & (KI_STATUS_NO_MEMORY | KI_STATUS_ACCESS_DENIED));
}

KtStatus kv_sn_material_update(KtEntity entity, KtInt32 mode, KtNat32 *changes) noexcept {
  KvSnMatState *st = state();
  if (changes) *changes = 0;
  if (!st || !entity) return KI_STATUS_BAD_ARGUMENT;
  const KtNat32 older = st->change;
  st->change = 0;
  kv_sn_entity_update_state(entity, mode, nullptr);
  if (changes) *changes = st->change & KV_SN_MAT_CHANGE_ALL;
  st->change |= older;
  return KI_STATUS_OK;
}

KtStatus kv_sn_material_update_from_interface(KvSnMaterialData *data, KtDouble scale) noexcept {
  if (!data) return KI_STATUS_BAD_ARGUMENT;
  if (kv_sn_mat_scale_differs(data->scale, scale)) {
    data->scale = KtFloat(scale);
    data->flags |= KV_SN_MAT_SCALE_CHANGED;
  }
  return KI_STATUS_OK;
}

KtStatus kv_sn_material_invalidate(KtMaterial material, KtNat32 changes) noexcept {
  KtNat32 flags = 0;
  for (KtNat32 bit = 0; bit < 15; ++bit)
    if (changes & (1u << bit)) flags |= kInvalidation[bit];
  if (!flags) return KI_STATUS_BAD_ARGUMENT;
  const KtSesmanVars *v = kv_sn_vars();
  if (v && v->material_change_hook) v->material_change_hook(material, flags);
  return KI_STATUS_OK;
}

KtMaterialChangeHook kv_sn_material_change_hook_set(KtMaterialChangeHook hook) noexcept {
  KtSesmanVars *v = kv_sn_vars();
  if (!v) return nullptr;
  const KtMaterialChangeHook old = v->material_change_hook;
  v->material_change_hook = hook;
  return old;
}
