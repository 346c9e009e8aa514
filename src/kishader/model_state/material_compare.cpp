/*
** Material comparison: whole materials, which parts differ, and the
** reflectance probe, which runs both materials' reflectance shaders once
** at a fixed point with the ray-trace hook, the lighting oracles and the
** event handlers' trace callbacks swapped for recorders, to learn which
** reflectance classes and ray kinds each uses. Also the default data
** methods (copy, destroy, compare) of reflectance classes.
**
** The probe changes module-wide hooks: it must not run while a render
** shades on other threads, and two probes must not overlap. Everything it
** swaps is put back on every path that took it (a scope guard). Data
** copies are deep: a class's parameter record points into the term
** function's frame, which is gone once the shader returns.
*/
#include <cmath>
#include <cstring>
#include <vector>

#include "kishader/model_state/model_state_trees.h"
#include "kishader/shading_private.h"
#include "ki/shading_material.h"
#include "ki/shader.h"
#include "ki/shading_events.h"
#include "ki/shading_oracles.h"
#include "ki/shading_reflectance.h"
#include "ki/shading_rays.h"
#include "ki/status.h"

namespace {

// An absolute tolerance with a strict test, not scaled to the values: 0.5 and 0.50005 are near,
// 0.5 and 0.5002 are not.
constexpr double kTolerance = 1e-4;

// A NaN on either side makes the test false, so it counts as a difference.
bool near(double a, double b) noexcept { return std::fabs(a - b) < kTolerance; }
// Measures the distance between the two triples, not each component. With all three components off
// by 0.00007 the distance is about 0.00012, so the triples differ although near would accept each
// component.
bool near3(const KtFloat *a, const KtFloat *b) noexcept {
  const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz) < kTolerance;
}

// Shaders a part mask compares: colour first, then these with their bits.
struct PartShader {
  KtNat32 class_id, bit;
};
constexpr PartShader kMaskParts[] = {{KI_SHADER_CLASS_TRANSPARENCY, KI_MATERIAL_PART_TRANSPARENCY},
                                     {KI_SHADER_CLASS_DISPLACEMENT, KI_MATERIAL_PART_DISPLACEMENT},
                                     {KI_SHADER_CLASS_REFLECTANCE, KI_MATERIAL_PART_REFLECTANCE}};

// Works by elimination: the mask starts with every part but colour marked as different, and a bit
// is cleared only once that part is shown to be equal. Whatever was not reached, or could not be
// compared, therefore stays marked. Two null materials have no differing part; one null material
// differs in all.
KtStatus part_mask(KtMaterial l, KtMaterial r, KtNat32 *mask) noexcept {
  if (!l || !r) {
    *mask = !l && !r ? 0 : KI_MATERIAL_PART_ALL;
    return KI_STATUS_OK;
  }
  KtShader lc = KiMaterialGetShader(l, KI_SHADER_CLASS_COLOUR), rc = KiMaterialGetShader(r, KI_SHADER_CLASS_COLOUR);
  KtNat32 m = KI_MATERIAL_PART_ALL & ~KI_MATERIAL_PART_COLOUR;
  if (lc && rc) {
    KtNat32 d = 0;
    if (KtStatus s = KiShaderCompare(lc, rc, &d, nullptr)) {
      *mask = KI_MATERIAL_PART_ALL;
      return s;
    }
    // All the other bits are still set at this point, so this only adds the colour bit.
    if (d) m = KI_MATERIAL_PART_ALL;
  } else if (lc || rc) {
    m = KI_MATERIAL_PART_ALL;
  }
  for (const PartShader &p : kMaskParts) {
    KtShader a = KiMaterialGetShader(l, p.class_id), b = KiMaterialGetShader(r, p.class_id);
    KtNat32 d = 0;
    if (a && b) {
      // Parts already found equal stay cleared, while this one and those after it remain marked,
      // together with the failing status.
      if (KtStatus s = KiShaderCompare(a, b, &d, nullptr)) {
        *mask = m;
        return s;
      }
    } else {
      // With at most one shader present, d becomes 1 if there is one and 0 if there is none, so a
      // part absent from both materials counts as equal.
      d = a || b;
    }
    if (!d) m &= ~p.bit;
  }
  KtShader a = KiMaterialGetTextureSpace(l), b = KiMaterialGetTextureSpace(r);
  KtStatus status = KI_STATUS_OK;
  if (a && b) {
    KtNat32 d = 0;
    // A failure here does not return early: the bit stays set, the mask is still written and the
    // status goes back with it.
    status = KiShaderCompare(a, b, &d, nullptr);
    if (!status && !d) m &= ~KI_MATERIAL_PART_TEXTURE_SPACE;
  } else if (!a && !b) {
    m &= ~KI_MATERIAL_PART_TEXTURE_SPACE;
  }
  *mask = m;
  return status;
}

bool shaders_equal(KtShader a, KtShader b) noexcept {
  // Two null shaders are equal, while a null and a real one are not.
  if (!a || !b) return a == b;
  KtNat32 d = 0;
  return KiShaderCompare(a, b, &d, nullptr) == KI_STATUS_OK && d == 0;  // a failing compare counts as different
}

KtNat32 whole(KtMaterial l, KtMaterial r, KtStatus *status) noexcept {
  *status = KI_STATUS_OK;
  if (!l || !r) return !l && !r ? KI_MODEL_STATE_SAME : KI_MODEL_STATE_DIFFERENT;
  KtNat32 mask = 0;
  const KtStatus s = part_mask(l, r, &mask);
  // A failed part compare ends here as well, because part_mask leaves the failing part's bit set.
  // The answer is then DIFFERENT, with the failure in the status.
  if (mask) {
    *status = s;
    return KI_MODEL_STATE_DIFFERENT;
  }
  if (s) {
    *status = s;
    return KI_MODEL_STATE_UNDECIDED;
  }
  // Equal shaders are not enough: the materials may still differ in these flags, in the derived
  // colour and coefficients, or in their filters. The flags are exact, while the computed values
  // below get the tolerance.
  const _KtMaterial &a = *l, &b = *r;
  if (a.has_transparency != b.has_transparency || a.has_displacement != b.has_displacement ||
      a.transmits_specularly != b.transmits_specularly || a.reflectance_transmits != b.reflectance_transmits ||
      a.texture_space_per_sample != b.texture_space_per_sample || a.needs_texture_space != b.needs_texture_space ||
      a.needs_ray_tracing != b.needs_ray_tracing)
    return KI_MODEL_STATE_DIFFERENT;
  KtFloat ca[3], cb[3];
  KiMaterialGetAverageColour(l, ca);
  KiMaterialGetAverageColour(r, cb);
  if (!near3(ca, cb)) return KI_MODEL_STATE_DIFFERENT;
  if (!near(a.specular_transmission, b.specular_transmission) || !near(a.diffuse_reflectance, b.diffuse_reflectance))
    return KI_MODEL_STATE_DIFFERENT;
  // The two arrays are compared index by index, so the filters must stand in the same order in
  // both.
  const KtShader fa[] = {a.all_filter, a.colour_filter, a.displacement_filter, a.reflectance_filter,
                         a.transparency_filter};
  const KtShader fb[] = {b.all_filter, b.colour_filter, b.displacement_filter, b.reflectance_filter,
                         b.transparency_filter};
  for (size_t n = 0; n < std::size(fa); ++n)
    if (!shaders_equal(fa[n], fb[n])) return KI_MODEL_STATE_DIFFERENT;
  return KI_MODEL_STATE_SAME;
}

// ---- The probe ----

KtReflectanceProbeRecord *current_record() noexcept {
  KvSiModelStateModule *m = kv_si_model_state_module();
  // Slot 1 is the left material and slot 2 the right, so the record index is the slot less one.
  // Slot 0 means no shader is being probed, and a recorder called then gets null and notes
  // nothing.
  if (!m || !m->probe || m->probe_slot < 1 || m->probe_slot > 2) return nullptr;
  return &m->probe[m->probe_slot - 1];
}

constexpr KtNat32 kTraceEvents[] = {16, 17, 14, 15};  // reflected begin/end, refracted begin/end

// The entries of call_backs stand in the order of kTraceEvents; saving and restoring both rely on
// the shared index.
struct SavedHandler {
  KtEventHandler handler;
  KtEventCallBack call_backs[std::size(kTraceEvents)];
};

// Everything the probe borrows, given back by the destructor.
class ProbeHooks {
 public:
  explicit ProbeHooks(KtShadingModuleContext *c) noexcept : c_(c) {}
  ~ProbeHooks() { restore(); }
  ProbeHooks(const ProbeHooks &) = delete;
  ProbeHooks &operator=(const ProbeHooks &) = delete;

  KtStatus push() noexcept {
    KtStatus s = kv_si_push_environment(c_);
    // Remembered only on success, so that restore never pops an environment that was not pushed.
    pushed_ = s == KI_STATUS_OK;
    return s;
  }
  // Has to run before install, which overwrites the very values saved here. Until it has run,
  // restore leaves the hooks alone.
  void take_hooks() noexcept {
    saved_shade_ = c_->rt_shade;
    for (KtNat32 k = 0; k < KI_LIGHTING_ORACLE_COUNT; ++k) saved_oracles_[k] = c_->lighting_oracles[k];
    hooks_taken_ = true;
  }
  KtStatus silence_handlers() noexcept {
    try {
      for (KtEventHandler h = KvEventHandlerGetFirst(); h; h = KvEventHandlerGetNext(h)) {
        SavedHandler s{h, {}};
        for (size_t e = 0; e < std::size(kTraceEvents); ++e) s.call_backs[e] = KiEventHandlerCallBackGet(h, kTraceEvents[e]);
        // The handler is recorded with all its callbacks before the first one is replaced. If a
        // replacement then fails halfway, restore already knows this handler and can put the
        // changed callbacks back.
        handlers_.push_back(s);
        for (KtNat32 e : kTraceEvents)
          if (KtStatus st = KiEventHandlerCallBackSet(h, e, &kv_si_null_event)) return st;
      }
    } catch (...) {
      return KI_STATUS_FATAL_NO_MEMORY;
    }
    return KI_STATUS_OK;
  }
  // The same oracle goes into every slot, so whichever kind of lighting a shader asks for, the
  // call arrives at the one recorder.
  void install(KtFunc shade, KtLightingOracle *oracle) noexcept {
    c_->rt_shade = shade;
    for (auto &slot : c_->lighting_oracles) slot = oracle;
  }
  // Undoes the steps in reverse: handlers, then hooks, then the environment. Each part is marked
  // as done, so the destructor's call after an explicit one changes nothing. The probe calls it
  // explicitly because a destructor cannot return the status.
  KtStatus restore() noexcept {
    KtStatus status = KI_STATUS_OK;
    for (const SavedHandler &s : handlers_) {
      KtStatus h = 0;
      for (size_t e = 0; e < std::size(kTraceEvents); ++e) h |= KiEventHandlerCallBackSet(s.handler, kTraceEvents[e], s.call_backs[e]);
      status |= h;
      if (KI_FAILED(h)) break;
    }
    handlers_.clear();
    if (hooks_taken_) {
      c_->rt_shade = saved_shade_;
      for (KtNat32 k = 0; k < KI_LIGHTING_ORACLE_COUNT; ++k) c_->lighting_oracles[k] = saved_oracles_[k];
      hooks_taken_ = false;
    }
    if (pushed_) {
      status |= kv_si_pop_environment(c_);
      pushed_ = false;
    }
    return status;
  }
  static KtStatus kv_si_null_event(void *, KtNat32, void *) noexcept { return KI_STATUS_OK; }

 private:
  KtShadingModuleContext *c_;
  bool pushed_ = false, hooks_taken_ = false;
  KtFunc saved_shade_ = nullptr;
  struct _KtLightingOracle *saved_oracles_[KI_LIGHTING_ORACLE_COUNT] = {};
  std::vector<SavedHandler> handlers_;
};

// Releases both records' data copies through each class's method 4.
void release_copies(KvSiModelStateModule *m) noexcept {
  for (int side = 0; side < 2; ++side) {
    KtReflectanceProbeRecord &r = m->probe[side];
    for (KtNat32 id = 0; id < kKvSiProbeClasses; ++id) {
      if (!r.used[id]) continue;
      // The record keeps only class ids, so the class is looked up again to find its destroy
      // method. A class noted as used but without a copy needs no lookup. The pointer is cleared
      // afterwards so that no second release can follow.
      KtReflectanceClass *cls = r.copies[id] ? KiReflectanceClassFindById(id) : nullptr;
      auto destroy = cls ? reinterpret_cast<KtStatus (*)(KtReflectanceClass *, void *)>(
                               KiReflectanceClassGetMethod(cls, KI_REFLECTANCE_METHOD_DATA_DESTROY))
                         : nullptr;
      if (destroy) destroy(cls, r.copies[id]);
      r.copies[id] = nullptr;
    }
  }
}

// Puts both shaders at the same fixed point, so any difference in what they record comes from the
// shaders. The vector i meets the normal n at 45 degrees, and e is i mirrored about n: the dot
// product is -0.7071068, and i - 2 * (-0.7071068) * n gives (0.7071068, 0, 0.7071068).
void probe_point(KtShaderGlobals *g) noexcept {
  g->s = 0.173f;
  g->t = 0.317f;
  const KtFloat n[3] = {0, 0, 1}, i[3] = {0.7071068f, 0, -0.7071068f}, e[3] = {0.7071068f, 0, 0.7071068f};
  std::memcpy(g->N, n, sizeof n);
  std::memcpy(g->Ng, n, sizeof n);
  std::memcpy(g->unitI, i, sizeof i);
  if (g->Pw) std::memset(g->Pw, 0, 3 * sizeof(KtFloat));
  std::memcpy(g->E, e, sizeof e);
}

// Turns the two records into the list a request asks for. If the left uses classes 2 and 5 and the
// right 5 and 7, CLASSES_RIGHT lists 7 and CLASSES_LEFT lists 2. The remaining class requests list
// 5 if its data differ, and CLASSES_LEFT_CHANGED lists 2 as well.
KtStatus decide(KtNat32 req, KtMaterial left, KtMaterial right, const KtReflectanceProbeRecord &L,
                const KtReflectanceProbeRecord &R, KtData *result) noexcept {
  KtNat32 mask = 0;
  if (!kv_si_is_ray_request(req)) {
    for (KtNat32 id = 0; id < kKvSiProbeClasses; ++id) {
      const bool l = L.used[id], r = R.used[id];
      bool listed = false;
      if (req == KI_MODEL_STATE_REQUEST_CLASSES_RIGHT) listed = r && !l;
      else if (req == KI_MODEL_STATE_REQUEST_CLASSES_LEFT) listed = l && !r;
      else if (l && r) {
        KtReflectanceClass *cls = KiReflectanceClassFindById(id);
        auto cmp = cls ? reinterpret_cast<KtStatus (*)(KtReflectanceClass *, void *, void *, KtInt32 *)>(
                             KiReflectanceClassGetMethod(cls, KI_REFLECTANCE_METHOD_DATA_COMPARE))
                       : nullptr;
        KtInt32 differs = 0;
        if (cmp)
          if (KtStatus s = cmp(cls, L.copies[id], R.copies[id], &differs)) return s;
        // A class without a compare method is not listed when both sides use it, since nothing can
        // show a difference.
        listed = cmp && differs;
      } else {
        listed = l && req == KI_MODEL_STATE_REQUEST_CLASSES_LEFT_CHANGED;
      }
      if (listed) mask |= 1u << id;
    }
    return kv_si_write_id_list(mask, kKvSiProbeClasses, result);
  }
  const KtFloat *dirs[2][3] = {{L.plain_direction, L.reflected_direction, L.refracted_direction},
                               {R.plain_direction, R.reflected_direction, R.refracted_direction}};
  for (KtNat32 k = 0; k < kKvSiRayKinds; ++k) {
    const bool l = L.traced[k], r = R.traced[k];
    bool listed = false;
    if (req == KI_MODEL_STATE_REQUEST_RAYS_RIGHT) listed = r && !l;
    else if (req == KI_MODEL_STATE_REQUEST_RAYS_LEFT) listed = l && !r;
    else if (l && r) {
      // Only the first three kinds have a recorded direction, and dirs has just three columns, so
      // the bound also guards the index. Kind 3 is judged by the opacity of the materials; a later
      // kind used by both sides is not listed.
      if (k < 3) listed = !near3(dirs[0][k], dirs[1][k]);
      else if (k == 3) listed = KiMaterialIsOpaque(left) != KiMaterialIsOpaque(right);
    } else {
      listed = l && req == KI_MODEL_STATE_REQUEST_RAYS_LEFT_CHANGED;
    }
    if (listed) mask |= 1u << k;
  }
  return kv_si_write_id_list(mask, kKvSiRayKinds, result);
}

}  // namespace

extern "C" {

KtInt32 kv_si_ray_trace_shade_for_compare(KtFloat *colour, KtInt32 kind, const KtFloat *, const KtFloat *direction,
                                          KtDouble weight) noexcept {
  if (colour) colour[0] = colour[1] = colour[2] = 0;
  KtReflectanceProbeRecord *r = current_record();
  // The kind indexes the record below, so one outside the range is ignored.
  if (!r || kind < 0 || static_cast<KtNat32>(kind) >= kKvSiRayKinds) return 0;
  r->traced[kind] = 1;
  KtFloat *dir = nullptr;
  switch (kind) {
    case 0: dir = r->plain_direction; r->plain_parameter = weight; break;
    case 1: dir = r->reflected_direction; r->reflected_parameter = weight; break;
    case 2: dir = r->refracted_direction; r->refracted_parameter = weight; break;
    default: break;
  }
  // A kind traced more than once keeps its last direction. If none is passed, a first trace leaves
  // the zeros set when the probe began.
  if (dir && direction) std::memcpy(dir, direction, 3 * sizeof(KtFloat));
  return 0;  // a probe hits nothing
}

KtStatus kv_si_model_state_light_func(void *, KtReflectanceClass *cls, KtFloat *colour) noexcept {
  if (colour) colour[0] = colour[1] = colour[2] = 0;
  auto copy = cls ? reinterpret_cast<KtStatus (*)(KtReflectanceClass *, void **)>(
                        KiReflectanceClassGetMethod(cls, KI_REFLECTANCE_METHOD_DATA_COPY))
                  : nullptr;
  if (!copy) return KI_STATUS_MODEL_STATE_NO_OBJECT;
  KtReflectanceProbeRecord *r = current_record();
  // A class whose id has no place in the record is let through with an OK status and not noted, so
  // the shader goes on running.
  if (!r || cls->id >= kKvSiProbeClasses) return KI_STATUS_OK;
  ++r->light_evaluations;
  auto destroy = reinterpret_cast<KtStatus (*)(KtReflectanceClass *, void *)>(
      KiReflectanceClassGetMethod(cls, KI_REFLECTANCE_METHOD_DATA_DESTROY));
  if (r->used[cls->id] && r->copies[cls->id] && destroy) destroy(cls, r->copies[cls->id]);  // the last one counts
  // Cleared before the new copy is made: if that copy fails without writing, the record must not
  // go on pointing at the data just destroyed.
  r->copies[cls->id] = nullptr;
  r->used[cls->id] = 1;
  return copy(cls, &r->copies[cls->id]);
}

KtStatus kv_si_null_event_func() noexcept { return KI_STATUS_OK; }

KtStatus kv_si_material_reflectance_compare(KtMaterial left, KtMaterial right, KtData *request,
                                            KtData *result) noexcept {
  const KtNat32 req = kv_si_request_of(request);
  KvSiModelStateModule *m = kv_si_model_state_module();
  KtShadingModuleContext *c = kv_si_context();
  // Without both materials, or without the module state the probe needs, the answer is an empty
  // list and no shader is run.
  if (!left || !right || !m || !m->probe || !c) return kv_si_write_id_list(0, kKvSiProbeClasses, result);
  // Clears what the previous probe noted, since release_copies drops the copies but leaves the
  // used flags set.
  std::memset(m->probe, 0, 2 * sizeof(KtReflectanceProbeRecord));
  KtStatus status;
  {
    // The inner scope ends the borrowing before release_copies runs, so the classes' destroy
    // methods are called with the normal hooks back in place.
    ProbeHooks hooks(c);
    status = hooks.push();
    if (!status) {
      hooks.take_hooks();
      KtShader lr = KiMaterialGetShader(left, KI_SHADER_CLASS_REFLECTANCE);
      KtShader rr = KiMaterialGetShader(right, KI_SHADER_CLASS_REFLECTANCE);
      if (lr) status = KiShaderReset(lr);
      if (!status && rr) status = KiShaderReset(rr);
      if (!status) status = hooks.silence_handlers();
      if (!status) {
        static KtLightingOracle probe_oracle{nullptr, reinterpret_cast<KtFunc>(&kv_si_model_state_light_func)};
        hooks.install(reinterpret_cast<KtFunc>(&kv_si_ray_trace_shade_for_compare), &probe_oracle);
        status = kv_si_shader_globals_reset(c, c->current_block);
        if (!status) {
          probe_point(c->current_block);
          // The slot tells the recorders which record to fill, so it must be switched between the
          // two executions. It returns to 0 even when a shader fails, after which the recorders
          // ignore further calls.
          m->probe_slot = 1;
          if (lr) status = KiShaderExecute(lr);
          m->probe_slot = 2;
          if (!status && rr) status = KiShaderExecute(rr);
          m->probe_slot = 0;
        }
        // Has to run before release_copies, because the class compare methods read the copied
        // data.
        if (!status) status = decide(req, left, right, m->probe[0], m->probe[1], result);
      }
      status |= hooks.restore();
    }
  }
  release_copies(m);
  return status;
}

}  // extern "C"

// Both range tests rely on the request values being consecutive, with the class requests first and
// the ray requests at the end. A new request placed among them changes what they accept.
bool kv_si_is_list_request(KtNat32 r) noexcept {
  return r >= KI_MODEL_STATE_REQUEST_CLASSES_RIGHT && r <= KI_MODEL_STATE_REQUEST_RAYS_LEFT_CHANGED;
}
bool kv_si_is_ray_request(KtNat32 r) noexcept {
  return r >= KI_MODEL_STATE_REQUEST_RAYS_RIGHT && r <= KI_MODEL_STATE_REQUEST_RAYS_LEFT_CHANGED;
}

KtStatus kv_si_write_id_list(KtNat32 mask, KtNat32 ids, KtData *result) noexcept {
  KvSiModelStateModule *m = kv_si_model_state_module();
  if (!m || !m->list_buffer) return KI_STATUS_ERROR_BAD_ARGUMENT;
  static_assert(kKvSiProbeClasses + 1 <= kKvSiListWords, "every class id and the terminator fit");
  // The list lives in one module-wide buffer and the result only points to it, so the next list
  // request overwrites it and the caller must not free it.
  std::memset(m->list_buffer, 0, kKvSiListWords * sizeof(KtNat32));
  KtNat32 n = 0;
  // Ids come out in ascending order: a mask with bits 0, 2 and 5 gives 0, 2, 5 and the end mark.
  // The second bound keeps the list short enough for that mark to fit.
  for (KtNat32 id = 0; id < ids && id < kKvSiProbeClasses; ++id)
    if (mask & (1u << id)) m->list_buffer[n++] = id;
  m->list_buffer[n] = KI_MODEL_STATE_LIST_END;
  kv_si_set_pointer(result, KI_TYPE_ENUM_PTR, m->list_buffer);
  return KI_STATUS_OK;
}

KtStatus KiMaterialCompare(KtMaterial left, KtMaterial right, KtData *request, KtData *result) noexcept {
  const KtNat32 req = kv_si_request_of(request);
  if (req == 0 || req == KI_MODEL_STATE_REQUEST_FULL || req == KI_MODEL_STATE_REQUEST_COMMON) {
    KtStatus s;
    // The status s has no initial value here; whole writes it first thing on every path, before it
    // is read below.
    kv_si_set_enum(result, whole(left, right, &s));
    return s;
  }
  if (req == KI_MODEL_STATE_REQUEST_PART_MASK) {
    KtNat32 mask = 0;
    KtStatus s = part_mask(left, right, &mask);
    kv_si_set_mask(result, mask);
    return s;
  }
  if (kv_si_is_list_request(req)) return kv_si_material_reflectance_compare(left, right, request, result);
  // For an unknown request the result is a null pointer, so a caller that ignores the status does
  // not read a stale answer.
  kv_si_set_pointer(result, KI_TYPE_GENERIC_PTR, nullptr);
  return KI_STATUS_ERROR_BAD_ARGUMENT;
}
