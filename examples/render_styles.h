// The render styles the examples register when the engine has none of that
// name. A session view renders through its render method, whose interface
// shader ("vector" for the wireframe renderer, "simple shaded" for the
// scan-line renderers, "photorealistic" for the ray tracers and the A-buffer
// renderer) runs the renderer; the engine registers no prototype for these
// three yet, so a method of theirs would fall back to the default method,
// which renders nothing. Each style registered here runs the execute id
// the application chose last (SetStyleExecute), as a style's execution
// would (or hands it to the application's runner, SetStyleRun). Registered after the engine's start and before the session
// manager's, so that the shader table's entries of them are in force (the
// table compiled with them and read with them must agree: velum_make_scenes
// and velum_render both register them).
#ifndef VELUM_EXAMPLES_RENDER_STYLES_H
#define VELUM_EXAMPLES_RENDER_STYLES_H

#include <cstring>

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

inline KtStatus RunStyle(KtShaderPrototype, void *, KtShaderData *, void *) {
  if (!StyleExecute()) return KI_STATUS_BAD_ARGUMENT;
  return StyleRun() ? StyleRun()(StyleExecute()) : KiExecute(StyleExecute());
}
inline KtStatus NoUniforms(KtShaderData *) { return KI_STATUS_OK; }

// One interface prototype of that name, version 8.3.3, without arguments
// (a method's settings of arguments it lacks go unreported), with the
// capability (0: none).
inline KtStatus RegisterStyle(const char *name, KtNat32 capability) {
  if (KiShaderPrototypeFindFromName(KI_SHADER_CLASS_INTERFACE, name)) return KI_STATUS_OK;
  KtHistory identity = KiHistoryCreate();
  auto *element = static_cast<KtVersionedElement *>(KiAllocate(sizeof(KtVersionedElement)));
  auto *copy = static_cast<char *>(KiAllocate(std::strlen(name) + 1));
  if (!identity || !element || !copy) return KI_STATUS_NO_MEMORY;
  std::strcpy(copy, name);
  *element = KtVersionedElement{KI_KIND_VERSIONED, 1, copy, 0x8030300u};
  KtStatus status = KiHistoryAddElement(identity, element);
  status |= KiShaderPrototypeCreate(KI_SHADER_CLASS_INTERFACE, identity, nullptr, nullptr, nullptr);
  if (capability) status |= KvShaderPrototypeAddCapability(KvShaderGetCurrentProto(), capability);
  const auto entry = [](KtNat32 slot, void *function) {
    KtData cell{};
    cell.type = KI_TYPE_FUNC;
    cell.value.ptr = function;
    return KiShaderSetEntry(slot, &cell);
  };
  status |= entry(KI_SHADER_ENTRY_UNIFORMS, reinterpret_cast<void *>(&NoUniforms));
  status |= entry(KI_SHADER_ENTRY_PREVIEW, reinterpret_cast<void *>(&RunStyle));
  status |= entry(KI_SHADER_ENTRY_FULL, reinterpret_cast<void *>(&RunStyle));
  return KiShaderPrototypeCommit(status);
}

// The wireframe renderer draws lines, which a file driver cannot take: its
// style says so (vector output), and the view renders it into an image
// first and hands that to the file driver.
constexpr KtNat32 kVectorOutput = 216;

inline KtStatus RegisterRenderStyles() {
  return RegisterStyle("vector", kVectorOutput) | RegisterStyle("simple shaded", 0) |
         RegisterStyle("photorealistic", 0);
}

}  // namespace velum_example

#endif
