// The shader-backed entity calls every scene object makes: a component or
// light's current shader-table index, an argument read or written by its
// table number, and the select-then-write step of the material components.
#ifndef VELUM_VL_INTERNAL_SHADER_ARGS_H
#define VELUM_VL_INTERNAL_SHADER_ARGS_H

#include <initializer_list>

#include "ki/control.h"
#include "ki/entity.h"
#include "ki/geometry_ids.h"
#include "ki/entity_variables.h"
#include "ki/session.h"
#include "ki/sesman_ids.h"
#include "ki/shader_table.h"
#include "system/kit/cells.h"
#include "velum/vl_base.h"
#include "vl/internal/vl_text.h"

namespace velum::st {

// The entity held in `variable` of `owner`; VL_INVALID for a null handle.
inline KtStatus ReadEntity(_KtEntity *owner, KtNat32 variable, _KtEntity **out) noexcept {
  *out = nullptr;
  if (!owner) return VL_INVALID;
  KtData cell{};
  const KtStatus status = KiEntityGetVariable(owner, variable, &cell);
  if (status != VL_OK) return status;
  *out = static_cast<_KtEntity *>(cell.value.ptr);
  return *out ? VL_OK : VL_INVALID;
}

inline KtStatus ReadIndex(_KtEntity *entity, KtNat32 *index) noexcept {
  KtData cell{};
  const KtStatus status = entity ? KiEntityGetVariable(entity, KI_ENTITY_VAR_SHADER_INDEX, &cell) : VL_INVALID;
  *index = status == VL_OK ? cell.value.n32 : 0;
  return status;
}

inline KtStatus WriteIndex(_KtEntity *entity, KtNat32 index) noexcept {
  KtData cell = kv_cell_nat32(index);
  return KiEntitySetVariable(entity, KI_ENTITY_VAR_SHADER_INDEX, &cell);
}

// Switches the entity to the shader of that index unless it has it; the
// write's own status is left to the argument writes that follow.
inline KtStatus Select(_KtEntity *entity, KtNat32 index) noexcept {
  KtNat32 current = 0;
  if (ReadIndex(entity, &current) != VL_OK) return VL_INVALID;
  if (current != index) WriteIndex(entity, index);
  return VL_OK;
}

inline KtStatus Write(_KtEntity *entity, KtNat32 argument, KtData cell) noexcept {
  return KiEntityAction(entity, KI_ENTITY_ACTION_ARGUMENT_SET, argument, &cell);
}

inline KtStatus Read(_KtEntity *entity, KtNat32 argument, KtData *cell) noexcept {
  return KiEntityAction(entity, KI_ENTITY_ACTION_ARGUMENT_GET, argument, KI_SHADER_ARG_QUERY_VALUE, cell);
}

// The sub-shader entity held in a shader- or interface-typed argument (null when empty).
inline KtStatus SubShader(_KtEntity *shader, KtNat32 argument, _KtEntity **out) noexcept {
  *out = nullptr;
  KtData cell{};
  const KtStatus status = Read(shader, argument, &cell);
  if (status == VL_OK && (cell.type == KI_TYPE_SHADER || cell.type == KI_TYPE_INTERFACE))
    *out = static_cast<_KtEntity *>(cell.value.ptr);
  return status;
}

// The entity at the end of the chain of sub-shader arguments from `entity`, or null.
inline _KtEntity *Follow(_KtEntity *entity, std::initializer_list<KtNat32> chain) noexcept {
  for (KtNat32 argument : chain) {
    if (!entity || SubShader(entity, argument, &entity) != VL_OK) return nullptr;
  }
  return entity;
}

// The engine's unit scale (1 when unset or unreadable).
inline float UnitScale() noexcept {
  KtData cell{};
  if (KiControlGet(KI_CONTROL_GEOMETRY_LENGTH_SCALE, &cell) != VL_OK || cell.value.f32 == 0) return 1.0f;
  return cell.value.f32;
}

// The value of an enumerated argument read back (as its value's table entry).
inline KtNat32 EnumValue(const KtData &cell) noexcept {
  KvShaderTableEntryInfo info{};
  if (kv_sn_shade_get_entry_info(cell.value.n32, &info) != VL_OK || info.parent == 0) return cell.value.n32;
  return info.value;
}

inline KtData Colour(const float *c) noexcept { return kv_cell_triple(KI_TYPE_COLOUR, c[0], c[1], c[2]); }

// The integers the engine takes where a pointer goes (a driver slot, a
// navigation mode, a shader-table index for a shader): the word itself in
// the pointer, never an address.
inline void *IntegerPointer(uintptr_t word) noexcept { return reinterpret_cast<void *>(word); }
inline uintptr_t PointerInteger(const void *pointer) noexcept { return reinterpret_cast<uintptr_t>(pointer); }

// A string cell over a narrowed copy of a layer text; the copy is freed with the cell.
struct TextCell {
  explicit TextCell(const void *text) noexcept : copy(vl_text::Create(text)) {}
  ~TextCell() {
    if (copy) KiGStringDestroy(copy);
  }
  TextCell(const TextCell &) = delete;
  TextCell &operator=(const TextCell &) = delete;
  KtData cell() const noexcept { return kv_cell_string(copy); }
  char *copy;
};

inline void CopyTriple(const KtData &cell, float *out) noexcept {
  for (int i = 0; i < 3; ++i) out[i] = cell.value.f[i];
}

}  // namespace velum::st

#endif
