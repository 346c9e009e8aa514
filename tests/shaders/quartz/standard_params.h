// The standard definitions the Quartz shaders under test take from data
// dictionary 1. Where the engine's dictionary is not there yet, a few of
// its definitions (same uids, names, types, defaults and version) are put
// in and the built-in list run again, so the shaders that need them
// register; with the dictionary in place this does nothing.
#ifndef VELUM_TEST_QUARTZ_STANDARD_PARAMS_H
#define VELUM_TEST_QUARTZ_STANDARD_PARAMS_H

#include <gtest/gtest.h>

#include <cstring>

#include "ki/builtin_shaders.h"
#include "ki/collection.h"
#include "ki/memory.h"
#include "ki/parameter.h"
#include "ki/quartz_param_ids.h"
#include "ki/shader.h"
#include "system/kit/cells.h"

namespace quartz_test {

inline void EnsureStandardParams() {
  void *d = KiDataDictionaryGet(1);
  ASSERT_NE(d, nullptr);
  KtParameterDef found = nullptr;
  if (KiDataDictionaryFindDefinition(d, KI_PARAM_AMBIENT_FACTOR_ID, &found) == 0 && found) return;
  KtHistory identity = KiHistoryCreate();
  auto *id = static_cast<KtVersionedElement *>(KiAllocate(sizeof(KtVersionedElement)));
  char *name = static_cast<char *>(KiAllocate(sizeof "shader arguments"));
  std::strcpy(name, "shader arguments");
  *id = {KI_KIND_VERSIONED, 1, name, KI_STANDARD_PARAM_VERSION};
  ASSERT_EQ(KiHistoryAddElement(identity, id), 0u);
  KtCollection params = KiCollectionCreate("shader arguments_params");
  struct Def { KtNat32 uid, type; const char *name; KtData fallback; } defs[] = {
      {KI_PARAM_ROUGHNESS_ID, KI_TYPE_FLOAT, "roughness", kv_cell_float(0.1f)},
      {KI_PARAM_AMBIENT_FACTOR_ID, KI_TYPE_FLOAT, "ambient factor", kv_cell_float(0.1f)},
      {KI_PARAM_DIFFUSE_FACTOR_ID, KI_TYPE_FLOAT, "diffuse factor", kv_cell_float(0.5f)},
      {KI_PARAM_SPECULAR_FACTOR_ID, KI_TYPE_FLOAT, "specular factor", kv_cell_float(0.5f)},
      {KI_PARAM_LIGHT_INTENSITY_ID, KI_TYPE_FLOAT, "intensity", kv_cell_float(1.0f)},
      {KI_PARAM_LIGHT_SHADOWS_ID, KI_TYPE_BOOLEAN, "shadows", kv_cell_boolean(0)},
      {KI_PARAM_LIGHT_SHADOW_ACC_ID, KI_TYPE_BITFIELD, "shadow acceleration", kv_cell_nat32(0)},
  };
  for (Def &def : defs) {
    def.fallback.type = def.type;
    KtParameterDef p = nullptr;
    ASSERT_EQ(KiParameterCreate(KI_PARAM_TYPE_STANDARD, def.type, 0, def.name, &def.fallback,
                                KI_STANDARD_PARAM_VERSION, def.uid, &p), 0u) << def.name;
    ASSERT_EQ(KiCollectionAddElement(params, p), 0u);
  }
  ASSERT_EQ(KiDataDictionaryAdd(d, identity, params, nullptr), 0u);
  KiInitialiseShaders();  // the rows that failed for want of them register now
}

}  // namespace quartz_test

#endif
