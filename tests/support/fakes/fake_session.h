// Fake entities of the session manager behind its entity call-backs, for
// tests of the code that reads materials and shaders out of a session: a
// material entity holds a material and has shader entities below it,
// every entity may have a name. The find lists every entity below the root
// in depth order.
//
// Also the registration of the shader prototypes those entities and the
// shading tests use: native shading functions with named arguments.
//
// Limits: no entity types beyond material and shader, no re-entrancy guard
// unless a test asks for a refusal.
#ifndef VELUM_TEST_FAKE_SESSION_H
#define VELUM_TEST_FAKE_SESSION_H

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "ki/session.h"
#include "ki/shader.h"
#include "support/shader_support.h"

namespace fake_session {

struct FakeEntity {
  KtNat32 type = 0;              // KI_ENTITY_TYPE_MATERIAL or kShaderEntity
  bool named = false;
  std::string name;              // KI_ENTITY_VARIABLE_NAME
  KtMaterial material = nullptr; // KI_ENTITY_VARIABLE_MATERIAL of a material entity
  KtShader shader = nullptr;     // KI_ENTITY_VARIABLE_SHADER of a shader entity
  KtStatus read_status = 0;      // answered by every variable read when non-zero
  std::vector<FakeEntity *> children;
};

constexpr KtNat32 kShaderEntity = 6;

// A material entity (the fake does not own the material).
FakeEntity *MaterialEntity(KtMaterial material, const char *name = nullptr);
// A shader entity below parent (the fake does not own the shader).
FakeEntity *ShaderEntity(FakeEntity *parent, KtShader shader);
inline KtEntity Handle(FakeEntity *e) { return reinterpret_cast<KtEntity>(e); }

// The search KiEntityFind was last asked for, and whether it refuses.
struct FindCall {
  KtEntity root = nullptr;
  KtNat32 search = 0;
  int calls = 0;
};
extern FindCall g_last_find;
extern bool g_refuse_find;

// Frees every entity and found list; clears the records.
void Reset();

// The session manager as a module of its own (23): its call-backs of the
// entity services (get variable, find, is type) answer for the entities
// above. A test installs it in place of the real session manager.
KtStatus EntrySession(KtNat32 query, KtData *answer) noexcept;

// ---- prototypes ----

using Argument = velum_test::PrototypeArgument;
// (prototype, globals, data, extra) as the shader database calls it.
using ShadingFunction = KtShaderShadingFunc;

// Registers a prototype of the one version 8.3.0 with the arguments and,
// when given, the function as its shading entries; 0 or the status.
inline KtStatus Register(KtNat32 class_id, const char *name, std::initializer_list<Argument> arguments,
                         ShadingFunction shade = nullptr) {
  return velum_test::RegisterPrototype(class_id, name, {0x8030300u}, arguments, shade);
}

// Gives a registered light prototype the light data its instances take
// (kind, type bit, transfer mode); 0 or the status.
inline KtStatus SetLightData(const char *name, KtNat32 kind, KtNat32 type_bit, KtNat32 transfer = 1) {
  KtLightData light{{kind, type_bit, transfer}};
  KtData cell{};
  cell.type = KI_TYPE_GENERIC_PTR;
  cell.value.ptr = light.words;
  return KiShaderPrototypeSetArg(KiShaderPrototypeFindFromName(KI_SHADER_CLASS_LIGHT, name), "KVD:light data",
                                 nullptr, &cell);
}

using velum_test::Boolean;
using velum_test::Float;
using velum_test::Int;
using velum_test::Pointer;
using velum_test::Text;
using velum_test::Triple;

// An argument of a shader read inside a shading function, by name.
KtData ArgOf(KtShaderData *data, const char *name);

}  // namespace fake_session

#endif
