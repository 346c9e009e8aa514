// The engine, with the geometry module's unit controls at hand, and "gi
// target" entities that record what interface shaders send them:
// arguments set by shader-table index, enable levels, and the entities
// their interface arguments are attached to. Used by the tests
// of "bounce and gather" and of module 169.
#ifndef VELUM_TEST_GATHER_FIXTURE_H
#define VELUM_TEST_GATHER_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdarg>
#include <map>
#include <vector>

#include "ki/engine_modules.h"
#include "ki/entity.h"
#include "ki/entity_variables.h"
#include "ki/ids.h"
#include "ki/control.h"
#include "ki/geometry.h"
#include "ki/module.h"
#include "ki/sesman.h"
#include "ki/sesman_ids.h"
#include "ki/shader.h"
#include "ki/status.h"
#include "support/shader_table_start.h"
#include "system/kit/cells.h"

namespace velum_test {

// The geometry module's units: the display units (-1 or 9: none) and the
// engine's units (-1: metres), set through its controls.
struct Units {
  static void Set(KtNat32 id, KtNat32 code) {
    KtData cell = kv_cell_enum(code);
    EXPECT_EQ(KiControlSet(id, &cell), 0u) << std::hex << id;
  }
  static void Display(int code) { Set(KI_CONTROL_GEOMETRY_DISPLAY_UNITS, code < 0 ? KI_GEOMETRY_UNITS_CURRENT : code); }
  static void Engine(int code) { Set(KI_CONTROL_GEOMETRY_UNITS, code < 0 ? KI_GEOMETRY_UNITS_METRES : code); }
};

struct Target {
  std::map<KtNat32, KtData> sent;         // by shader-table index, the last value
  std::map<KtNat32, KtEntity> attached;   // what an interface argument reads as
  std::vector<KtNat32> enables;           // levels, in order
  KtShader working = nullptr;             // its working shader (variable 0x41); null: none
};

struct TargetClass {
  static KtStatus GetVar(KtEntity, void *data, KtNat32 id, KtData *cell) {
    auto *t = static_cast<Target *>(data);
    if ((id & ~KI_ENTITY_ID_MODIFIERS) != KI_ENTITY_VAR_WORKING_SHADER || !t->working) return KI_STATUS_BAD_ARGUMENT;
    if (!(id & KI_ENTITY_ID_PROBE) && cell) *cell = kv_cell_pointer(KI_TYPE_SHADER, t->working);
    return 0;
  }
  static KtStatus Action(KtEntity, void *data, KtNat32 action, va_list args) {
    auto *t = static_cast<Target *>(data);
    const KtNat32 key = action & ~KI_ENTITY_ID_MODIFIERS;
    if (action & KI_ENTITY_ID_PROBE) return 0;
    if (key == KI_ENTITY_ACTION_ENABLE) {
      t->enables.push_back(va_arg(args, KtNat32));
      return 0;
    }
    const KtNat32 index = va_arg(args, KtNat32);
    if (key == KI_ENTITY_ACTION_ARGUMENT_SET) {
      t->sent[index] = *va_arg(args, const KtData *);
      return 0;
    }
    if (key == KI_ENTITY_ACTION_ARGUMENT_GET) {
      const KtNat32 kind = va_arg(args, KtNat32);
      KtData *out = va_arg(args, KtData *);
      auto found = t->attached.find(index);
      if (kind != KI_SHADER_ARG_QUERY_VALUE || found == t->attached.end()) return KI_STATUS_BAD_ARGUMENT;
      *out = kv_cell_pointer(KI_TYPE_SHADER, found->second);
      return 0;
    }
    return KI_STATUS_BAD_ARGUMENT;
  }
};

class GatherEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(KiSystemInitialise(), 0u);
    ASSERT_EQ(KvEngineInstallModules(0), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
    ASSERT_EQ(KiSessionManagerInitialise(ShaderTableStart(0x40)), 0u);
    target_class_ = KiEntityClassCreate("gi target");
    ASSERT_NE(target_class_, nullptr);
    ASSERT_EQ(KiEntityClassSetCallBack(target_class_, KI_ENTITY_CALLBACK_ACTION, reinterpret_cast<void *>(&TargetClass::Action)), 0u);
    ASSERT_EQ(KiEntityClassSetCallBack(target_class_, KI_ENTITY_CALLBACK_GET_VAR, reinterpret_cast<void *>(&TargetClass::GetVar)), 0u);
  }
  void TearDown() override {
    for (KtShader s : shaders_) KiShaderDestroy(s);
    for (KtEntity e : entities_) KiEntityDestroy(e);
    EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
  }
  KtEntity Make(Target *t) {
    KtEntity e = KiEntityCreate(nullptr, target_class_, t);
    EXPECT_NE(e, nullptr);
    entities_.push_back(e);
    return e;
  }
  KtShader Shader(const char *name) {
    KtShader s = KiShaderCreate(KI_SHADER_CLASS_INTERFACE, name);
    EXPECT_NE(s, nullptr) << name;
    if (s) shaders_.push_back(s);
    return s;
  }
  KtEntityClassRecord *target_class_ = nullptr;
  std::vector<KtShader> shaders_;
  std::vector<KtEntity> entities_;
};

}  // namespace velum_test

#endif
