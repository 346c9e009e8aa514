/*
** Interface shaders and render styles: creating an interface shader,
** telling its interface class and capability text, attaching one to a
** primitive, and KiRenderStyleExecute with its nesting rule and the global
** status.
**
** A style may run inside another: only an outermost call clears the global
** status at its start, every call takes it into its result at its end. The
** status is exchanged atomically there, so a status another thread sets
** meanwhile is either taken by this call or left for the next, never lost.
** The primitive functions reach the geometry model, which may not be linked
** into this engine; without it nothing can be attached.
*/
#include <cstdio>
#include <cstring>

#include "ki/geometry_services.h"
#include "ki/ids.h"
#include "ki/interfaces.h"
#include "ki/module.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/status.h"
#include "shaders/interfaces/interfaces_private.h"
#include "system/kit/cells.h"

// The geometry model may not be linked into this engine.

namespace {

constexpr char kPropertyFormat[] = "kiitface:%s:%d";

// The styles the calling thread is executing, innermost first.
struct StyleFrame {
  KtShader style;
  const StyleFrame *outer;
};
thread_local const StyleFrame *t_running = nullptr;

bool running(KtShader style) noexcept {
  for (const StyleFrame *f = t_running; f; f = f->outer)
    if (f->style == style) return true;
  return false;
}

// The address of the property's value in the primitive's record, or null.
KtShader *interface_slot(KtPrim primitive) noexcept {
  KvIfState *s = kv_if_state();
  if (!primitive || !s || !s->property) return nullptr;
  if (KiContentsFindOffset(KiPrimitiveGetContents(primitive), s->property) < 0) return nullptr;
  KtData cell{};
  if (KiPrimitiveGetProperty(primitive, s->property, &cell) != KI_STATUS_OK) return nullptr;
  return static_cast<KtShader *>(cell.value.ptr);
}

}  // namespace

KtStatus kv_if_declare_property(KvIfState *s) noexcept {
  if (KiModuleIsInitialised(KI_MODULE_GEOMETRY, 0) != KI_STATUS_OK) return KI_STATUS_OK;  // no primitives to attach to
  char name[64];
  std::snprintf(name, sizeof name, kPropertyFormat, "interface", int(KI_PROP_PRIM_INTERFACE));
  s->property = KiPrimitiveDeclareProperty(name, KI_TYPE_GENERIC_PTR, 1);
  return s->property ? KI_STATUS_OK : KI_SEVERITY_ERROR | KI_STATUS_FAIL;
}

extern "C" {

KtShader KiInterfaceCreate(const char *name) noexcept { return KiShaderCreate(KI_SHADER_CLASS_INTERFACE, name); }

KtNat32 KiInterfaceGetClass(KtShader shader) noexcept {
  KtShaderPrototype p = shader ? KiShaderGetShaderPrototype(shader) : nullptr;
  KtData cell{};
  if (!p || KiShaderPrototypeGetArg(p, "KVD:capabilities", nullptr, &cell) != KI_STATUS_OK || !cell.value.ptr)
    return KI_INTERFACE_CLASS_NONE;
  void *second = nullptr;  // by number: the first is the class ordinal 16
  if (KiCollectionGetElement(static_cast<KtCollection>(cell.value.ptr), KI_INDEX_ID, 1, &second) != KI_STATUS_OK ||
      !second)
    return KI_INTERFACE_CLASS_NONE;
  const KtNat32 c = static_cast<const KtCollectable *>(second)->id;
  return c > KI_INTERFACE_CLASS_LAST ? KI_INTERFACE_CLASS_NONE : c;
}

KtStatus KiInterfaceGetCapabilities(KtShader shader, const char **capabilities) noexcept {
  if (!shader || !capabilities) return KI_STATUS_BAD_ARGUMENT;
  *capabilities = nullptr;
  KtStatus status = KiShaderReset(shader);
  KtData value{};
  KtBoolean found = KI_FALSE;
  const KtStatus read = KiShaderGetPredefinedArg(shader, "capabilities", &value, &found);
  if (status == KI_STATUS_OK && read == KI_STATUS_OK && found && value.type == KI_TYPE_STRING)
    *capabilities = value.value.str;
  return status | read;
}

KtStatus KiPrimitiveSetInterface(KtPrim primitive, KtShader shader) noexcept {
  if (!primitive) return KI_STATUS_UNKNOWN_ID;
  KvIfState *s = kv_if_state();
  if (!s || !s->property) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtContents contents = KiPrimitiveGetContents(primitive);
  if (KiContentsFindOffset(contents, s->property) < 0) {
    KtContents wider = KiContentsUnion(contents, 1, &s->property);
    // A layout that cannot take the property leaves the primitive as it was.
    if (!wider || KI_FAILED(KiPrimitiveSetContents(primitive, wider))) return KI_STATUS_ERROR_BAD_ARGUMENT;
  }
  KtShader *slot = interface_slot(primitive);
  if (!slot) return KI_STATUS_ERROR_BAD_ARGUMENT;
  std::memcpy(slot, &shader, sizeof shader);  // records are laid out at run time
  return KI_STATUS_OK;
}

KtShader KiPrimitiveGetInterface(KtPrim primitive) noexcept {
  KtShader *slot = interface_slot(primitive);
  KtShader shader = nullptr;
  if (slot) std::memcpy(&shader, slot, sizeof shader);
  return shader;
}

KtStatus KiRenderStyleExecute(KtShader style) noexcept {
  if (!style) return KI_STATUS_BAD_ARGUMENT;
  KvIfState *s = kv_if_state();
  if (!s) return KI_STATUS_MODULE_NOT_INITIALISED;
  if (running(style)) return KI_STATUS_REFUSED;
  const StyleFrame frame{style, t_running};
  t_running = &frame;
  KtShader previous = s->active.exchange(style);
  if (!previous) s->global_status.store(0);  // an outermost call starts clean
  KtStatus status = KiShaderReset(style);
  status |= KiShaderPrerender(style);
  const KtNat32 was_executing = s->executing.exchange(1);
  if (status == KI_STATUS_OK && s->global_status.load() == 0) status = KiShaderExecute(style);
  s->executing.store(was_executing);
  status |= KiShaderPostrender(style);  // also after a failed or stopped start
  s->active.store(previous);
  t_running = frame.outer;
  return status | s->global_status.exchange(0);
}

KtShader KvRenderStyleGetActive(void) noexcept {
  KvIfState *s = kv_if_state();
  return s ? s->active.load() : nullptr;
}

KtNat32 KvRenderStyleIsActive(void) noexcept {
  KvIfState *s = kv_if_state();
  return s ? s->executing.load() : 0;
}

void KvInterfaceSetGlobalStatus(KtStatus status) noexcept {
  if (KvIfState *s = kv_if_state()) s->global_status.store(status);
}

KtStatus KvInterfaceGetGlobalStatus(void) noexcept {
  KvIfState *s = kv_if_state();
  return s ? s->global_status.load() : KI_STATUS_OK;
}

}  // extern "C"
