/*
** The feature-following render (execute 0x440006) and its two shaders.
** The render traces the view with the full ray tracer, told to mark the
** pixels its edge anti-aliasing refined, into a buffer with colour and
** sample-counter planes, and runs "ffaa seed" then "ffaa propagator" over
** the result through render-and-post-process. It puts back what it
** changed: of the context only the fields it sets, the current buffer and
** list, the farm's scan-line forwarding and the ray tracer's marking
** control (left set, a later trace into a buffer with a counter plane
** would write marks); a buffer or plane it made goes again.
**
** "ffaa seed" and "ffaa propagator" stand in any post-process list over a
** buffer with both planes; the propagator's load asks the view's
** post-process phase (flag 0x400) for the seed in front of it. Main or
** render thread.
*/
#include "ki/control.h"
#include "ki/full_tracer_ids.h"
#include "ki/multi_thread_ids.h"
#include "ki/ray_core_ids.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/view.h"
#include "render/postprocess/ffaa/ffaa_private.h"
#include "render/postprocess/shaders/postprocess_shader.h"
#include "system/kit/cells.h"
#include "system/kit/control_guard.h"

namespace {

// The phase goes above bit 7 and the kind into the low byte, so a kind must stay below 256 or it
// would run into the phase bits.
void report(KtNat32 kind) noexcept {
  kv_sp_progress_report(KtNat32(KI_POSTPROCESS_PHASE_FEATURE_FOLLOWING) << 8 | kind, kv_cell(KI_TYPE_NULL));
}

// Adds status bits to those already held in the execution status. The two shade functions below
// return OK to their caller whatever happens, so this is the path by which their failures become
// known.
void exec_or(KtStatus s) noexcept { kv_sp_set_exec_status(kv_sp_get_exec_status() | s); }

// Reports one message and yields a status to OR in, which lets the checks below carry on and
// report more than one problem in a single run.
KtStatus bad(KtInt32 number) noexcept { return kv_sp_report(KI_STATUS_BAD_ARGUMENT, number); }

// The size and common plane mask of "Bi" and "Bo" into three uniform slots.
KtStatus buffer_uniforms(void *globals, KtShaderData *d, KtNat32 first) noexcept {
  KtStatus s = KI_STATUS_OK;
  const KtShaderGlobals *g = static_cast<const KtShaderGlobals *>(globals);
  // Missing globals count as two null buffers, so the tests below report them and nothing is
  // dereferenced.
  KtScreenBuffer bi = g ? g->Bi : nullptr, bo = g ? g->Bo : nullptr;
  const KtNat32 controls[2] = {KI_CONTROL_SCREEN_BUFFER_WIDTH, KI_CONTROL_SCREEN_BUFFER_HEIGHT};
  // Width lands in slot first and height in first + 1. A failed query leaves its own slot as it
  // was and the loop still tries the other one.
  for (KtNat32 i = 0; i < 2; ++i) {
    KtData cell{};
    if (!bi || KiScreenBufferGetControl(bi, controls[i], &cell) != KI_STATUS_OK) s |= bad(KV_SP_MSG_BUFFER_QUERY);
    else d->uniforms[first + i] = kv_cell_int32(KtInt32(cell.value.n32));
  }
  KtScreenBufferVal mask = 0;
  // Either plane is enough to pass: a mask with only the counter plane raises no message, only a
  // mask with neither does.
  auto test = [&](KtScreenBufferVal m) {
    if (!(m & (KI_SCREEN_BUFFER_RGB | KI_SCREEN_BUFFER_COUNTER))) s |= bad(KV_SP_MSG_NO_COLOUR_PLANE);
  };
  // Without the mask of "Bi" there is nothing to intersect, so the planes slot is left unwritten.
  if (!bi || KiScreenBufferCheckContents(bi, &mask) != KI_STATUS_OK) {
    s |= bad(KV_SP_MSG_BUFFER_QUERY);
    return s;
  }
  d->uniforms[first + 2] = kv_cell_int32(KtInt32(mask));
  test(mask);
  KtScreenBufferVal other = 0;
  // On failure here the slot keeps the mask of "Bi" alone, stored just above.
  if (!bo || KiScreenBufferCheckContents(bo, &other) != KI_STATUS_OK) return s | bad(KV_SP_MSG_BUFFER_QUERY);
  // Only planes present in both buffers survive: colour and counter in "Bi" with colour alone in
  // "Bo" leaves colour.
  mask &= other;
  d->uniforms[first + 2] = kv_cell_int32(KtInt32(mask));
  test(mask);
  return s;
}

// ---- "ffaa seed" ----

enum class SeedUniform { width, height, planes, count };
constexpr ParamSpec kSeedParams[] = {
    Local(1, "threshold", Float(0.1), KI_VERSION_KERO56, 58).with_range(Limits(0, kUnbounded, true, false)),
    Local(1, "update rgb", Bool(false), KI_VERSION_KERO56, 59),
    Local(1, "update stencil", Bool(false), KI_VERSION_KERO56, 60),
};
// Turns a parameter's name into its index, so the shade function does not depend on the order of
// the table above.
constexpr ParamIndices kSeedArg{kSeedParams};
const UniformSpec kSeedUniforms[] = {Internal(KI_TYPE_INT32), Internal(KI_TYPE_INT32), Internal(KI_TYPE_INT32)};
// Catches a differing count only. The order matters too: buffer_uniforms writes width, height and
// planes as three consecutive slots.
static_assert(ArgCount<SeedUniform>() == std::size(kSeedUniforms));

KtStatus seed(KtShaderPrototype, void *globals, KtShaderData *d, void *) noexcept {
  if (!d) return KI_STATUS_OK;
  // The group starts at slot 0, the place of SeedUniform::width. A failure is recorded but does
  // not stop the pass; the seeding below runs regardless.
  const KtStatus s = buffer_uniforms(globals, d, 0);
  exec_or(s);
  const KtStatus r = kv_sp_seed_image(KtDouble(ArgFloat(*d, kSeedArg("threshold"))),
                                      KtInt32(ArgCell(*d, kSeedArg("update rgb")).value.boolean),
                                      KtInt32(ArgCell(*d, kSeedArg("update stencil")).value.boolean));
  exec_or(r | s);
  return KI_STATUS_OK;
}

constexpr const char *kBuffers[] = {"Bi", "Bo"};
constexpr KtNat32 kSeedFeatures[] = {253};
const ShaderSpec kSeed = PostprocessShader({.name = "ffaa seed", .params = kSeedParams, .uniforms = kSeedUniforms,
                                            .globals = kBuffers, .shade = seed, .features = kSeedFeatures});

// ---- "ffaa propagator" ----

enum class PropagatorUniform { samples, feedback, early_out, width, height, planes, count };
// Zero is a legal value for every parameter using this range, so the code reading them has to cope
// with it.
constexpr LimitSpec kCount = Limits(0, 1000000);
constexpr ParamSpec kPropagatorParams[] = {
    Local(1, "halton samples", Int(32), KI_VERSION_KERO56, 58).with_range(kCount),
    Local(1, "early out", Int(1), KI_VERSION_KERO56, 59).with_range(kCount),
    Local(1, "relative sensitivity", Float(4.0), KI_VERSION_KERO56, 60).with_range(Limits(0, kUnbounded, true, false)),
    // A radix below 2 has no sequence: 0 and 1 take the defaults, 3 for y and 2 for x.
    Local(1, "y radix", Int(3), KI_VERSION_KERO56, 61).with_range(kCount),
    Local(1, "x radix", Int(2), KI_VERSION_KERO56, 62).with_range(kCount),
    Local(1, "keep seed", Bool(false), KI_VERSION_KERO56, 63),
    Local(1, "dump each stage", Bool(false), KI_VERSION_KERO56, 64),
    Local(1, "feedback rate", Int(16), KI_VERSION_KERO56, 65).with_range(kCount),
};
constexpr ParamIndices kPropagatorArg{kPropagatorParams};
const UniformSpec kPropagatorUniforms[] = {Internal(KI_TYPE_INT32), Internal(KI_TYPE_INT32), Internal(KI_TYPE_INT32),
                                           Internal(KI_TYPE_INT32), Internal(KI_TYPE_INT32), Internal(KI_TYPE_INT32)};
static_assert(ArgCount<PropagatorUniform>() == std::size(kPropagatorUniforms));

using KvSpRayCall = KtStatus (*)(void);

KtStatus propagator(KtShaderPrototype, void *globals, KtShaderData *d, void *) noexcept {
  if (!d) return KI_STATUS_OK;
  auto arg = [d](KtNat32 a) { return ArgCell(*d, a).value.i32; };
  // At least one sample and a feedback rate of at least 1: a zero in either parameter becomes 1.
  const KtInt32 samples = arg(kPropagatorArg("halton samples")) > 0 ? arg(kPropagatorArg("halton samples")) : 1;
  const KtInt32 feedback = arg(kPropagatorArg("feedback rate")) > 0 ? arg(kPropagatorArg("feedback rate")) : 1;
  KtInt32 early = arg(kPropagatorArg("early out")) >= 0 ? arg(kPropagatorArg("early out")) : 0;
  // Keeps early between 0 and samples - 1. The pixel loop casts rays while the remaining count
  // exceeds early, so equal values would cast none and average nothing. With 32 samples and early
  // 1, an unflagged pixel stops after 31 rays and a flagged one takes all 32; with 1 sample, early
  // 1 becomes 0 and the one ray is cast.
  if (early > samples - 1) early = samples - 1;
  // The uniforms receive the adjusted numbers, not the raw parameters, and so match what is passed
  // to the propagation.
  UniformCell(*d, PropagatorUniform::samples) = kv_cell_int32(samples);
  UniformCell(*d, PropagatorUniform::feedback) = kv_cell_int32(feedback);
  UniformCell(*d, PropagatorUniform::early_out) = kv_cell_int32(early);
  // 3 is the index of PropagatorUniform::width; moving that enumerator means changing this number
  // as well.
  const KtStatus s = buffer_uniforms(globals, d, 3);
  exec_or(s);
  auto prepare = reinterpret_cast<KvSpRayCall>(KiCallBackGet(KI_CALL_BACK_RAY_CORE_PREPARE));
  auto finish = reinterpret_cast<KvSpRayCall>(KiCallBackGet(KI_CALL_BACK_RAY_CORE_FINISH));
  // Starts as a failure, and stays one when either ray core callback is absent, since no
  // propagation runs then.
  KtStatus r = s | KI_STATUS_FAIL;
  if (prepare && finish) {
    // The ray core has to be prepared before the propagation re-traces pixels, and finish has to
    // follow on the same path. An early return between the two would leave them unpaired.
    prepare();
    r = kv_sp_propagate_image(samples, early, KtDouble(ArgFloat(*d, kPropagatorArg("relative sensitivity"))),
                              arg(kPropagatorArg("y radix")), arg(kPropagatorArg("x radix")),
                              KtInt32(ArgCell(*d, kPropagatorArg("keep seed")).value.boolean), kv_sp_is_batch_mode(),
                              KtInt32(ArgCell(*d, kPropagatorArg("dump each stage")).value.boolean), feedback) |
        s;
    finish();
  }
  exec_or(r);
  return KI_STATUS_OK;
}

// Asks the view's post-process phase for a seed pass in front.
KtStatus propagator_load(KtShaderData *d) noexcept {
  // ORed in, so other requests in the same flag word are kept.
  if (d) d->flags[3] |= KI_PP_WANTS_FFAA_SEED;
  return KI_STATUS_OK;
}

constexpr KtNat32 kPropagatorFeatures[] = {254};
const ShaderSpec kPropagator =
    PostprocessShader({.name = "ffaa propagator", .params = kPropagatorParams, .uniforms = kPropagatorUniforms,
                       .globals = kBuffers, .shade = propagator, .load = propagator_load, .features = kPropagatorFeatures});

KtStatus set_buffer_resolution(KtScreenBuffer buffer, KtNat32 width, KtNat32 height) noexcept {
  // The cell carries the address of this local array, which is valid only until the function
  // returns.
  KtNat32 size[2] = {width, height};
  const KtData cell = kv_cell_pointer(KI_TYPE_NAT32_PTR, size);
  return KiScreenBufferSetControl(buffer, KI_CONTROL_SCREEN_BUFFER_SIZE, &cell);
}

}  // namespace

KV_SHADER_ENTRIES(ffaa_seed_postprocess, kSeed)
KV_SHADER_ENTRIES(ffaa_propagator_postprocess, kPropagator)
KtStatus kvs_ffaa_seed_postprocess() noexcept { return RegisterShader(KV_SHADER(ffaa_seed_postprocess)); }
KtStatus kvs_ffaa_propagator_postprocess() noexcept { return RegisterShader(KV_SHADER(ffaa_propagator_postprocess)); }

// Apart from the missing context, no failure returns early: errors gather in s, the render is
// skipped, and control still falls through to the restoring code at the end. New steps should keep
// to that.
KtStatus kv_sp_exec_ren_ffaa(void) noexcept {
  KtPostprocessContext *c = kv_sp_context();
  if (!c) return KI_STATUS_BAD_ARGUMENT;
  c->phase = KI_POSTPROCESS_PHASE_FEATURE_FOLLOWING;
  report(KI_PROGRESS_POSTPROCESS_BEGIN);
  KtScreenBuffer previous = KiScreenBufferGet();
  KtShaderRef previous_list = KiPostprocessListGet();
  // Taken before the context's execute modes and list are changed below.
  const KvSpModeSave saved = kv_sp_mode_save(c);
  KtStatus s = KI_STATUS_OK;
  KtScreenBuffer buffer = previous;
  bool created = false, counter_added = false;
  if (buffer) {
    KtScreenBufferVal mask = 0;
    // If this query fails the mask stays 0 and both planes count as missing; s is then already
    // set, so no render follows.
    s |= KiScreenBufferCheckContents(buffer, &mask);
    if (!(mask & KI_SCREEN_BUFFER_RGB)) s |= KiScreenBufferAllocateData(buffer, KI_SCREEN_BUFFER_RGB);
    if (!(mask & KI_SCREEN_BUFFER_COUNTER)) {
      const KtStatus a = KiScreenBufferAllocateData(buffer, KI_SCREEN_BUFFER_COUNTER);
      // Set only when this call really allocated the plane, so a counter plane the caller already
      // had is never removed at the end. An added colour plane is not tracked and stays with the
      // buffer.
      counter_added = a == KI_STATUS_OK;
      s |= a;
    }
  } else if ((buffer = KiScreenBufferCreate())) {
    created = true;
    KtNat32 w = 0, h = 0;
    KtDouble aspect = 1;
    // A new buffer takes the view's resolution, and gets it before its planes are allocated.
    s |= KiViewGetResolution(nullptr, &w, &h, &aspect);
    s |= set_buffer_resolution(buffer, w, h);
    s |= KiScreenBufferAllocateData(buffer, KI_SCREEN_BUFFER_RGB | KI_SCREEN_BUFFER_COUNTER);
  } else {
    s = KI_STATUS_NO_MEMORY;
  }
  // Any status bit at all, not just a failure, skips the render.
  if (s == KI_STATUS_OK) {
    // The passes find their target through the current buffer, so it must be set before they run.
    KiScreenBufferSet(buffer);
    KtShader shaders[2] = {nullptr, nullptr};
    // Array order is pass order: the seed in slot 0 runs ahead of the propagator in slot 1. If the
    // propagator cannot be created the seed is not attempted.
    shaders[1] = KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS, "ffaa propagator");
    shaders[0] = shaders[1] ? KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS, "ffaa seed") : nullptr;
    KtShaderRef list = shaders[0] ? KiShaderListCreate(2, shaders) : nullptr;
    if (!list) {
      // No list took the shaders over, so whichever exist are destroyed here.
      for (KtShader sh : shaders)
        if (sh) KiShaderDestroy(sh);
      s |= KI_STATUS_NO_MEMORY;
    } else {
      s |= KiPostprocessListSet(list);
      {
        // Marks for the seed pass; put back after, or later traces would mark too.
        kv::ControlGuard marks(KI_CONTROL_FULL_TRACER_PROPAGATION,
                               kv_cell_word(KI_TYPE_BITFIELD, KI_FULL_TRACER_PROPAGATE_STENCIL));
        kv::ControlGuard forwarding(KI_CONTROL_MULTI_THREAD_CHANNEL_IMAGE, kv_cell_boolean(0));
        c->render_execute = KI_EXECUTE_FULL_TRACER;
        c->post_execute = KI_EXECUTE_POSTPROCESS_FULL;
        if (s == KI_STATUS_OK) s |= kv_sp_exec_ren_and_post();
        // Restoring explicitly lets a failure to put a control back reach s. The order of the two
        // calls is unspecified, which does not matter as they touch different controls.
        s |= forwarding.restore() | marks.restore();
      }
      // Cleared before the list is destroyed, so the context does not keep a reference to it.
      c->list = nullptr;
      s |= KiShaderReferenceDestroy(list, 1);
    }
  }
  kv_sp_mode_restore(c, saved);
  // The previous buffer, possibly null, becomes current again before the counter plane or the
  // temporary buffer is released, so the current buffer is never a destroyed one.
  KiScreenBufferSet(previous);
  KiPostprocessListSet(previous_list);
  if (counter_added) s |= KiScreenBufferDeallocateData(buffer, KI_SCREEN_BUFFER_COUNTER);
  if (created) KiScreenBufferDestroy(buffer);
  // Holds the phase as it stands after the restore, shows the feature-following phase during the
  // end report, then puts it back.
  const KtInt32 phase = c->phase;
  c->phase = KI_POSTPROCESS_PHASE_FEATURE_FOLLOWING;
  report(KI_PROGRESS_POSTPROCESS_END);
  c->phase = phase;
  return s;
}
