/*
** The relief driver of relief_driver.h. The children's refusals are
** theirs to report; the driver carries on with the next value.
*/
#include "shaders/amber/relief/relief_driver.h"

#include "ki/shader.h"
#include "ki/shading.h"
#include "system/kit/cells.h"

namespace {

// Null when the slot holds no child; callers test for that before use.
KtShader child(const KtShaderData &d, KtNat32 slot) noexcept { return static_cast<KtShader>(d.uniforms[slot].value.ptr); }

// Builds the cell for one forward row. The type tag comes from the row, not from the argument, so
// a kArg row must name the type its argument really has.
KtData forwarded(const KvAmForward &f, const KtShaderData &d) noexcept {
  KtData c{};
  c.type = f.type;
  switch (f.from) {
    case KvAmFrom::kArg: c.value = d.args[f.arg].value; break;
    case KvAmFrom::kConstant: c.value.f[0] = c.value.f[1] = c.value.f[2] = f.value; break;
    case KvAmFrom::kGrey: c.value.f[0] = c.value.f[1] = c.value.f[2] = d.args[f.arg].value.f32; break;
    // Maps -1..1 onto 0..1, so 0 gives mid grey: a "ring displacement" of -0.5 becomes 0.25, below
    // the wood's 0.5, and the rings sink.
    case KvAmFrom::kHalfUp: {
      const KtFloat half = 0.5f * d.args[f.arg].value.f32;
      c.value.f[0] = c.value.f[1] = c.value.f[2] = 0.5f + half;
      break;
    }
  }
  return c;
}

}  // namespace

// Neither creation is checked here: a null slot is tolerated by the functions below.
KtStatus kv_am_relief_load(const KvAmRelief &r, KtShaderData &d) noexcept {
  d.uniforms[kKvAmReliefColour] = kv_cell_pointer(KI_TYPE_SHADER, KiShaderCreate(KI_SHADER_CLASS_COLOUR, r.child));
  d.uniforms[kKvAmReliefDisplacement] =
      kv_cell_pointer(KI_TYPE_SHADER, KiShaderCreate(KI_SHADER_CLASS_DISPLACEMENT, "colour displacement"));
  if (r.wrapped) d.flags[0] = 1;
  return KI_STATUS_OK;
}

KtStatus kv_am_relief_uniforms(const KvAmRelief &r, KtShaderData &d) noexcept {
  (void)KiShaderGetGlobals();
  KtShader colour = child(d, kKvAmReliefColour), relief = child(d, kKvAmReliefDisplacement);
  // Forwarding needs both children; with either missing nothing is set, yet the status is still
  // OK.
  if (colour && relief) {
    for (const KvAmForward &f : r.forward) {
      const KtData c = forwarded(f, d);
      KiShaderSetArg(colour, f.child_arg, &c);
    }
    // The colour child is reset with its new arguments before the displacement child is linked to
    // it and reset in turn.
    KiShaderReset(colour);
    const KtData link = kv_cell_pointer(KI_TYPE_SHADER, colour), amplitude = kv_cell_float(d.args[r.amplitude].value.f32),
                 view = kv_cell_boolean(1);
    KiShaderSetArg(relief, "colour shader", &link);
    KiShaderSetArg(relief, "amplitude", &amplitude);
    KiShaderSetArg(relief, "view dependent sampling", &view);
    KiShaderReset(relief);
  }
  // Always out of date: every reset of the driver resets its children again.
  KvShaderDataMarkInvalid(&d);
  return KI_STATUS_OK;
}

KtStatus kv_am_relief_unload(KtShaderData &d) noexcept {
  // The displacement points at the colour child: it goes first.
  KtStatus status = KI_STATUS_OK;
  for (KtNat32 slot : {kKvAmReliefDisplacement, kKvAmReliefColour}) {
    if (KtShader s = child(d, slot)) status = KiShaderDestroy(s);
    // Clearing the slot keeps a second unload from destroying the same child again.
    d.uniforms[slot].value.ptr = nullptr;
  }
  return status;
}

// Only the displacement child is executed; it reaches the colour child through its "colour shader"
// argument. Without it the call succeeds and does nothing.
KtStatus kv_am_relief_shade(const KtShaderData &d) noexcept {
  KtShader relief = child(d, kKvAmReliefDisplacement);
  return relief ? KiShaderExecute(relief) : KI_STATUS_OK;
}
