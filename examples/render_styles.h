// The render style the examples register themselves: the application's
// own "solve then render", whose execution hands the render to the
// application's runner (SetStyleRun: a radiosity solve, then the solution
// rendered through another style, whose execute id is SetStyleExecute's).
// The renderers' own styles ("photorealistic", "ray traced", "scan line",
// "simple shaded", "vector") are the engine's. Registered after the
// engine's start and before the session manager's, so that the shader
// table's entries of it are in force (velum_make_scenes and velum_render
// both register it).
#ifndef VELUM_EXAMPLES_RENDER_STYLES_H
#define VELUM_EXAMPLES_RENDER_STYLES_H

#include <cstring>
#include <initializer_list>

#include "ki/collection.h"
#include "ki/control.h"
#include "ki/memory.h"
#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "ki/status.h"

namespace velum_example {

inline KtNat32 &StyleExecute() {
  static KtNat32 execute = 0;  // one render at a time: the examples' main thread
  return execute;
}
inline void SetStyleExecute(KtNat32 execute) { StyleExecute() = execute; }

// What runs the execute instead of a plain KiExecute (a solve before it,
// say), or null.
using StyleRunner = KtStatus (*)(KtNat32 execute);
inline StyleRunner &StyleRun() {
  static StyleRunner run = nullptr;  // as StyleExecute: the examples' main thread
  return run;
}
inline void SetStyleRun(StyleRunner run) { StyleRun() = run; }

inline KtStatus RunApplication(KtShaderPrototype, void *, KtShaderData *, void *) {
  return StyleRun() ? StyleRun()(StyleExecute()) : KI_STATUS_BAD_ARGUMENT;
}
inline KtStatus NoUniforms(KtShaderData *) { return KI_STATUS_OK; }

// One interface prototype of that name, version 8.3.3, without arguments
// (a method's settings of arguments it lacks go unreported), with the
// capabilities, running run.
inline KtStatus RegisterStyle(const char *name, std::initializer_list<KtNat32> capabilities, KtShaderShadingFunc run) {
  if (KiShaderPrototypeFindFromName(KI_SHADER_CLASS_INTERFACE, name)) return KI_STATUS_OK;
  KtHistory identity = KiHistoryCreate();
  auto *element = static_cast<KtVersionedElement *>(KiAllocate(sizeof(KtVersionedElement)));
  auto *copy = static_cast<char *>(KiAllocate(std::strlen(name) + 1));
  if (!identity || !element || !copy) return KI_STATUS_NO_MEMORY;
  std::strcpy(copy, name);
  *element = KtVersionedElement{KI_KIND_VERSIONED, 1, copy, 0x8030300u};
  KtStatus status = KiHistoryAddElement(identity, element);
  status |= KiShaderPrototypeCreate(KI_SHADER_CLASS_INTERFACE, identity, nullptr, nullptr, nullptr);
  for (KtNat32 c : capabilities) status |= KvShaderPrototypeAddCapability(KvShaderGetCurrentProto(), c);
  const auto entry = [](KtNat32 slot, void *function) {
    KtData cell{};
    cell.type = KI_TYPE_FUNC;
    cell.value.ptr = function;
    return KiShaderSetEntry(slot, &cell);
  };
  status |= entry(KI_SHADER_ENTRY_UNIFORMS, reinterpret_cast<void *>(&NoUniforms));
  status |= entry(KI_SHADER_ENTRY_PREVIEW, reinterpret_cast<void *>(run));
  status |= entry(KI_SHADER_ENTRY_FULL, reinterpret_cast<void *>(run));
  return KiShaderPrototypeCommit(status);
}

constexpr const char *kSolveThenRender = "solve then render";
constexpr KtNat32 kInterfaceClass = 16;  // an interface shader that a view's controller may hold
constexpr KtNat32 kRenderStyle = 117;    // a render-style entity is made only from a shader with it

inline KtStatus RegisterRenderStyles() {
  return RegisterStyle(kSolveThenRender, {kInterfaceClass, kRenderStyle}, &RunApplication);
}

}  // namespace velum_example

#endif
