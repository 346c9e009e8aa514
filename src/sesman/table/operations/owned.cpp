/*
** The objects two light kinds own through pointer arguments: the sun's
** date-and-time ("time") and sky-type ("sky type") objects, and the
** goniometric light's emission set ("data") while its "free" argument
** reads 0. A value copy between instances shares these pointers; the
** operations here find them, give a copy its own, free what an instance
** drops and cut a half-made copy loose from its source, so every object
** is freed exactly once. Emission sets go through module 76's call-backs,
** held by the table while that module runs.
*/
#include <cstring>

#include "ki/clock.h"
#include "ki/data.h"
#include "ki/shader.h"
#include "ki/sesman_utilities.h"
#include "ki/shading_ids.h"
#include "ki/sky_type.h"
#include "sesman/table/operations/operations_private.h"

namespace {

using EmissionCopy = KtEmissionSet (*)(KtEmissionSet);
using EmissionDestroy = KtStatus (*)(KtEmissionSet);

// Whether a value's bytes are all zero over its type's size.
bool ReadsZero(const KtData &cell) {
  size_t size = KiTypeGetTypeSize(cell.type);
  if (size == 0 || size > sizeof cell.value) size = sizeof cell.value;
  const auto *bytes = reinterpret_cast<const unsigned char *>(&cell.value);
  for (size_t i = 0; i < size; ++i)
    if (bytes[i]) return false;
  return true;
}

void *PointerArg(KtShader shader, const char *name) {
  KtData cell{};
  return KiShaderGetArg(shader, name, &cell) == KI_STATUS_OK ? cell.value.ptr : nullptr;
}

// Stores object in the pointer argument, keeping the argument's own type.
KtStatus StorePointer(KtShader shader, const char *name, void *object) {
  KtData cell{};
  KtStatus status = KiShaderGetArg(shader, name, &cell);
  if (KI_FAILED(status)) return status;
  cell.value.ptr = object;
  return KiShaderSetArg(shader, name, &cell);
}

// Module 76's call-backs, bound again when they are not held yet: the
// table's update may have run before that module started.
void BindEmissionCalls(KtShaderTable *t) {
  if (t && !t->emission_set_copy) kv_sn_shade_update(t);
}

bool Is(const char *name, const char *expected) { return name && std::strcmp(name, expected) == 0; }

void *CopyOf(KtShaderTable *t, const KvSnOwnedObject &o) {
  switch (o.kind) {
    case KvSnOwnedObject::time: return KiTimeDateCopy(static_cast<const KtTimeDate *>(o.object));
    case KvSnOwnedObject::sky: return KiSkyTypeCopy(static_cast<KtSkyType>(o.object));
    case KvSnOwnedObject::emission:
      BindEmissionCalls(t);
      if (auto copy = t ? reinterpret_cast<EmissionCopy>(t->emission_set_copy) : nullptr)
        return copy(static_cast<KtEmissionSet>(o.object));
      return nullptr;  // without module 76 no copy can be made: the copy holds none
  }
  return nullptr;
}

bool Holds(const std::vector<KvSnOwnedObject> &list, const void *object) {
  for (const KvSnOwnedObject &o : list)
    if (o.object == object) return true;
  return false;
}

}  // namespace

std::vector<KvSnOwnedObject> sn_shade_owned_objects(KtShader shader) noexcept {
  std::vector<KvSnOwnedObject> owned;
  if (!shader || kv_sn_shader_get_class(shader, nullptr, nullptr) != KI_SHADER_CLASS_LIGHT) return owned;
  const char *name = kv_sn_shader_get_type(shader, nullptr);
  try {
    if (Is(name, "sun")) {
      if (void *p = PointerArg(shader, "time")) owned.push_back({KvSnOwnedObject::time, "time", p});
      if (void *p = PointerArg(shader, "sky type")) owned.push_back({KvSnOwnedObject::sky, "sky type", p});
    } else if (Is(name, "goniometric")) {
      KtData free_flag{};
      void *p = PointerArg(shader, "data");
      if (p && KiShaderGetArg(shader, "free", &free_flag) == KI_STATUS_OK && ReadsZero(free_flag))
        owned.push_back({KvSnOwnedObject::emission, "data", p});
    }
  } catch (...) {
    owned.clear();  // no memory for two entries: nothing is owned
  }
  return owned;
}

KtStatus sn_shade_free_owned(KtShaderTable *t, const KvSnOwnedObject &o) noexcept {
  switch (o.kind) {
    case KvSnOwnedObject::time: return KiTimeDateDestroy(static_cast<KtTimeDate *>(o.object));
    case KvSnOwnedObject::sky: return KiSkyTypeDestroy(static_cast<KtSkyType>(o.object));
    case KvSnOwnedObject::emission:
      BindEmissionCalls(t);
      if (auto destroy = t ? reinterpret_cast<EmissionDestroy>(t->emission_set_destroy) : nullptr)
        return destroy(static_cast<KtEmissionSet>(o.object));
      return KI_STATUS_OK;  // no emission set exists without module 76
  }
  return KI_STATUS_OK;
}

KtStatus sn_shade_copy_owned(KtShaderTable *t, KtShader dest) noexcept {
  KtStatus status = KI_STATUS_OK;
  for (const KvSnOwnedObject &o : sn_shade_owned_objects(dest)) {
    void *copy = CopyOf(t, o);
    const bool copyable = o.kind != KvSnOwnedObject::emission || (t && t->emission_set_copy);
    if (!copy && copyable) status |= KI_STATUS_NO_MEMORY;
    // A copy that cannot be made or stored leaves the argument empty rather
    // than sharing the source's object.
    const KtStatus stored = StorePointer(dest, o.argument, copy);
    if (KI_FAILED(stored)) {
      status |= stored;
      if (copy) sn_shade_free_owned(t, {o.kind, o.argument, copy});
      StorePointer(dest, o.argument, nullptr);
    }
  }
  return status;
}

KtStatus sn_shade_free_dropped(KtShaderTable *t, const std::vector<KvSnOwnedObject> &before,
                               const std::vector<KvSnOwnedObject> &keep,
                               const std::vector<KvSnOwnedObject> &also) noexcept {
  KtStatus status = KI_STATUS_OK;
  for (size_t i = 0; i < before.size(); ++i) {
    const KvSnOwnedObject &o = before[i];
    bool seen = false;  // the same object twice in before is freed once
    for (size_t j = 0; j < i; ++j) seen |= before[j].object == o.object;
    if (!seen && !Holds(keep, o.object) && !Holds(also, o.object)) status |= sn_shade_free_owned(t, o);
  }
  return status;
}

void sn_shade_detach_shared(KtShader shader, KtShader source) noexcept {
  const std::vector<KvSnOwnedObject> theirs = sn_shade_owned_objects(source);
  for (const KvSnOwnedObject &o : sn_shade_owned_objects(shader))
    if (Holds(theirs, o.object)) StorePointer(shader, o.argument, nullptr);
}
