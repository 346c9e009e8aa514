/*
** "final gather", the render style that adds one bounce of indirect light
** to a render through another style (else the full ray tracer), and
** "final gather controller", the control interface by which a session
** view's final-gather phase drives a final-gather object around its own
** render. Both own a "final gathering" and a "final gather specular"
** interface and hand them the output adjustments; the style also owns its
** two light sources, fills the cache in its prerender and brackets the
** render with them; the controller owns a final-gather object.
**
** The controls a prerender changes (the blurred-shader switch, the global
** lighting components) are kept in uniform slots and put back by the
** postrender. Materials are analysed before the render threads start:
** the irradiance source analyses a material it meets unknown on a render
** thread, which resets the material's shared shaders under others.
** Entries run on the thread executing the style, before or after the
** render's workers; no lock.
*/
#include <cmath>
#include <iterator>

#include "ki/colour_ids.h"
#include "ki/control.h"
#include "ki/final_gather_ids.h"
#include "ki/full_tracer_ids.h"
#include "ki/interfaces_calls.h"
#include "ki/postprocess.h"
#include "ki/random.h"
#include "ki/screen_buffer.h"
#include "ki/screen_buffer_ids.h"
#include "ki/shader.h"
#include "ki/shader_kit.h"
#include "ki/shading.h"
#include "ki/shading_environment.h"
#include "ki/shading_ids.h"
#include "ki/shading_light_sources.h"
#include "ki/shading_utilities.h"
#include "ki/status.h"
#include "ki/view.h"
#include "render/irradiance/init/view_init.h"
#include "render/irradiance/irradiance_private.h"
#include "render/irradiance/object/fg_object.h"
#include "render/irradiance/shaders/ic_shaders.h"
#include "render/irradiance/sources/ic_light_sources.h"
#include "system/kit/cells.h"

// The components' on-set callback (below), which both shaders' parameters name.
KtStatus ki_on_set_glighting_components(KtShaderData *d) noexcept;

namespace {

constexpr KtVersion kV = KI_FINAL_GATHER_VERSION_7_6, kV7 = KI_FINAL_GATHER_VERSION_7_7,
                   kV8 = KI_FINAL_GATHER_VERSION_7_8, kV9 = KI_FINAL_GATHER_VERSION_7_9,
                   kV83 = KI_FINAL_GATHER_VERSION_8_3;
// These flag sets go straight into the parameter rows below. Rows with kOwned or kOwnedSpecular
// hold interfaces that the load entry creates and the unload entry releases, while rows with plain
// kLocal hold what the user supplies, and no entry here releases those.
constexpr KtNat32 kLocal = KI_PARAM_TYPE_LOCAL;
constexpr KtNat32 kPredef = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF;
constexpr KtNat32 kOwned = 0x4001u, kOwnedSpecular = 0xC001u, kShowCacheFlags = 0x8001u;
constexpr KtInt32 kSeed = KtInt32(KI_IRRADIANCE_FILL_SEED);
constexpr float kSaturationEpsilon = 1e-4f;
// Component masks: 0x2 is shorthand that expand() replaces with the full set for the field. The
// two full sets differ by one bit, since 0x270 is 0x70 plus the radiosity bit 0x200, and
// with_radiosity() relies on this when it carries a dome light mask over to the global one.
constexpr KtNat32 kAllComponents = 0x2, kGlobalAll = 0x270, kDomeAll = 0x70, kDomeDiffuse = 0x10,
                  kDomeRadiosity = 0x200;
constexpr KtNat32 kChangedBlurred = 0x1;
// Values of "enabled for blurred shaders". Both 0 and 1 switch the glossy option on for the render
// and 2 switches it off; 1 also puts the cache in its environment mode. The test against
// kBlurredOff is a less-than, so the order of the values matters.
constexpr KtNat32 kBlurredOff = 2, kBlurredEnvironment = 1;
constexpr KtNat32 kStyleContext = 3;

// ---- shared by both ----

// The output adjustments both light sources take.
struct Output {
  float saturate;
  // Borrowed: the two setters below copy the three floats, so an Output is meant for use within
  // the entry that built it and must not outlive the storage it points to.
  const float *filter;
  float scale;
};

// Returns null when the amount lies within 1e-4 of zero, so that no saturation call is installed
// for an adjustment that would do nothing. The test is written negated so that a NaN, for which
// both comparisons fail, also ends up here. The result is null too when the call-back cannot be
// fetched, so callers must check it.
KvIcSaturateFunc saturate_function(float s) noexcept {
  if (!(s > kSaturationEpsilon || s < -kSaturationEpsilon)) return nullptr;
  KvIcSaturateFunc f = nullptr;
  KvCallBackInto(f, KI_CALL_BACK_COLOUR_SATURATE);
  return f;
}

void set_irradiance_output(KtICLightSourceData *d, const Output &o, aoColourHandler *handler) noexcept {
  d->output_scale = o.scale;
  d->saturate = saturate_function(o.saturate);
  // The amount follows the function and not the request: without a function it is forced to 0, so
  // the pair never says "saturate by 0.5" with nothing to call.
  d->saturation_amount = d->saturate ? o.saturate : 0;
  for (int k = 0; k < 3; ++k) d->filter[k] = o.filter[k];
  // Gamma is applied in place to the copy just made. The copy has to be refreshed from the
  // parameter first on each run, or gamma would pile up on the last result every time the uniforms
  // entry ran again.
  KiShadeApplyGlobalGamma(d->filter);
  d->handler = handler;
}

// Same adjustments as for the irradiance source, written to the specular source's settings so that
// both parts of the gathered light are scaled, filtered and saturated alike. There is no occlusion
// handler on this side. A change to one setter usually needs the same change in the other.
void set_specular_output(KtICSpecularSettings *s, const Output &o) noexcept {
  s->output_scale = o.scale;
  s->saturate = saturate_function(o.saturate);
  s->saturation_amount = s->saturate ? o.saturate : 0;
  for (int k = 0; k < 3; ++k) s->filter[k] = o.filter[k];
  KiShadeApplyGlobalGamma(s->filter);
}

KtShader as_shader(const KtData &cell) noexcept { return static_cast<KtShader>(cell.value.ptr); }

// Wraps the pointer in a typed cell before setting it. Null is a valid value here and is used on
// purpose, for example by the prerender to clear a "callback".
void set_pointer_arg(KtShader shader, const char *name, const void *p) noexcept {
  const KtData cell = kv_cell_pointer(KI_TYPE_POINTER, p);
  KiShaderSetArg(shader, name, &cell);
}

// The environment handed to the cache: brought up to date when the
// "environment" shader changed since it was last seen.
void update_environment(KtShader environment, bool use_global, KtData &slot, KtData &stamp) noexcept {
  // Without an environment shader the slot is cleared, so the cache is not handed an environment
  // that came from a shader no longer set.
  if (!environment) {
    slot.value.ptr = nullptr;
    return;
  }
  const KtNat32 t = KvShaderGetLastChangeTime(environment);
  // An equal change time leaves the slot as it is and spares the environment update, which matters
  // because this runs on each pass of the uniforms entry.
  if (t == stamp.value.n32) return;
  stamp.value.n32 = t;
  // Cleared before the new lookup, so that with the global environment in use, or when the update
  // delivers nothing, the slot holds null rather than the previous environment.
  slot.value.ptr = nullptr;
  if (!use_global) {
    KtEnvironment e = nullptr;
    KiInterfaceUpdateEnvironment(environment, &e, nullptr);
    slot.value.ptr = e;
  }
}

KtData control(KtNat32 id) noexcept {
  // Zeroed first, so a control that writes nothing still reads as 0 and not as stack contents.
  KtData d{};
  KiControlGet(id, &d);
  return d;
}

// Prerender's blurred-shader switch: the old value kept, the switch set
// only when it differs (flag 0x1 then tells the postrender to put it back).
KtStatus set_blurred(KtData &flags, KtData &saved, KtNat32 blurred) noexcept {
  // Saved before the comparison, because restore_blurred() needs the value from before the change.
  // Example: the option is on and blurred is 2, so b is 0, the flag is raised and the option goes
  // off; the postrender then sets it back to 1. With blurred 0 the option already matches and
  // nothing is set.
  saved = control(KI_CONTROL_SHADING_GLOSSY_OPTION);
  const KtBoolean b = blurred < kBlurredOff ? 1 : 0;
  // The stored value is reduced to 0 or 1 before comparing, since a nonzero value other than 1
  // also means on and would otherwise look like a difference.
  if (KtBoolean(saved.value.n32 != 0) == b) return KI_STATUS_OK;
  flags.value.n32 |= kChangedBlurred;
  KtData cell = kv_cell_boolean(b);
  return KiControlSet(KI_CONTROL_SHADING_GLOSSY_OPTION, &cell);
}

KtStatus restore_blurred(const KtData &flags, const KtData &saved) noexcept {
  // The flag decides, not the saved value: without it the option was never changed by this shader,
  // so writing the saved cell could undo a setting that is not ours.
  if (!(flags.value.n32 & kChangedBlurred)) return KI_STATUS_OK;
  KtData cell = kv_cell_boolean(saved.value.n32 ? 1 : 0);
  return KiControlSet(KI_CONTROL_SHADING_GLOSSY_OPTION, &cell);
}

// The two owned interfaces made and pointed at what they configure.
void create_owned(KtData &parameters, KtData &specular, KcIrradianceCache *cache,
                  KtICSpecularSettings *settings) noexcept {
  // The create call is fetched from the interface call table and may be absent. Both cells then
  // become null, and the other entries treat a null interface as one that is not there.
  const auto create = KvInterfaceCalls::fetch().create;
  parameters.value.ptr = create ? create("final gathering") : nullptr;
  specular.value.ptr = create ? create("final gather specular") : nullptr;
  // Either pointer can be missing on its own: an interface with no cache or settings is still kept
  // in its cell, and the uniforms entry hands over "interface data" again later.
  if (parameters.value.ptr && cache) set_pointer_arg(as_shader(parameters), "interface data", cache);
  if (specular.value.ptr && settings) set_pointer_arg(as_shader(specular), "interface data", settings);
}

// Does nothing when the call table has no such function, in which case the failure of the inner
// render is not passed on.
void set_global_status(KtStatus status) noexcept {
  if (const auto set = KvInterfaceCalls::fetch().set_global_status) set(status);
}

// ---- "final gather" ----

constexpr KtNat32 kStyleCapabilities[] = {16, 117}, kGatheringCapabilities[] = {16, 210},
                  kSpecularCapabilities[] = {16, 246}, kAOCapabilities[] = {16, 247},
                  kEnvironmentCapabilities[] = {16, 114}, kShowCapabilities[] = {15, 242};
// Masks of the bits a user may set. Each contains 0x2, the shorthand for the full set. The old
// dome mask 0xA allows only 0x2 and 0x8, so an old scene cannot name the bits of 0x70 one by one;
// the adaptors below do the translation.
constexpr KtNat32 kGlobalBits[] = {0x3FA}, kDomeBits[] = {0x7A}, kOldDomeBits[] = {0xA}, kBlurredValues[] = {0, 1, 2};
constexpr LimitSpec kFrom0 = Limits(0, kUnbounded, true, false);

// The default travels as a double in the value specification, which holds any 32-bit mask exactly:
// 0x270 is stored as 624.0 and loses nothing.
constexpr ParamSpec Bits(const char *name, KtNat32 value, KtVersion v, KtNat32 uid, std::span<const KtNat32> allowed) {
  return Local(kLocal, name, ValueSpec{KI_TYPE_BITFIELD, {double(value), 0, 0}, nullptr}, v, uid)
      .with_enum({allowed, {}});
}
// The default is null for every interface row. For the owned rows the load entry replaces it; for
// the others null means the user chose none, and each entry has to check for that.
constexpr ParamSpec Interface(KtNat32 flags, const char *name, KtVersion v, KtNat32 uid,
                              std::span<const KtNat32> caps) {
  return Local(flags, name, Null(KI_TYPE_INTERFACE), v, uid).with_enum({caps, {}});
}

// Rows are addressed by position through kStyleArg, and "domelight components" occurs twice: the
// plain lookup finds the newer row and an index of 1 finds the older one at the end. "global
// lighting components" must stay at the same row as in the controller's list, because one on-set
// call-back serves both.
constexpr ParamSpec kStyleParams[] = {
    Interface(kLocal, "render style", kV, 58, kStyleCapabilities),
    Interface(kOwned, "final gather parameters", kV, 59, kGatheringCapabilities),
    Interface(kOwned, "specular term", kV, 60, kSpecularCapabilities),
    Local(kLocal, "saturate output colour", Float(0.0), kV, 61).with_range(Limits(-1, 1)),
    Local(kLocal, "filter output colour", Colour(1, 1, 1), kV, 62),
    Local(kLocal, "scale output intensity", Float(1.0), kV, 63).with_range(kFrom0),
    Bits("global lighting components", kGlobalAll, kV9, 64, kGlobalBits).with_hook(ki_on_set_glighting_components),
    Local(kLocal, "debug", Bool(false), kV, 65),
    Interface(kLocal, "ambient occlusion parameters", kV9, 66, kAOCapabilities),
    Bits("domelight components", kDomeAll, kV8, 67, kDomeBits),
    Local(kLocal, "enabled for blurred shaders", Enum(0), kV83, 69).with_enum({kBlurredValues, {}}),
    Local(kLocal, "use global environment", Bool(true), kV83, 70),
    Interface(kLocal, "environment", kV83, 71, kEnvironmentCapabilities),
    Local(kLocal, "environment intensity", Float(1.0), kV83, 72).with_range(kFrom0).with_hint(Limits(0.5, 2.0)),
    Bits("domelight components", kAllComponents, kV, 68, kOldDomeBits),
};
constexpr ParamIndices kStyleArg{kStyleParams};
// Positions in the uniform array; the order must match kStyleUniforms entry by entry. The two
// unused slots keep the later ones in place, so taking them out would shift components,
// environment and stamp.
enum class Slot { flags, blurred, irradiance, specular, unused4, unused5, components, environment, stamp, count };

// Checks both array sizes once, so that the fixed positions used by the entries need no bounds
// test of their own. Each entry calls it before touching an argument or a uniform.
bool usable(const KtShaderData *d) noexcept {
  return d && d->arg_count >= std::size(kStyleParams) && d->uniform_count >= static_cast<KtNat32>(Slot::count);
}
KtLightSource *irradiance_of(const KtShaderData &d) noexcept { return UniformPointer<KtLightSource>(d, Slot::irradiance); }
KtLightSource *specular_of(const KtShaderData &d) noexcept { return UniformPointer<KtLightSource>(d, Slot::specular); }
Output output_of(const KtShaderData &d) noexcept {
  return {ArgFloat(d, kStyleArg("saturate output colour")), ArgTriple(d, kStyleArg("filter output colour")),
          ArgFloat(d, kStyleArg("scale output intensity"))};
}

KtStatus style_load(KtShaderData *d) noexcept {
  if (!usable(d)) return KI_STATUS_BAD_ARGUMENT;
  // The light sources come first: the cache and the specular settings belong to them, and
  // create_owned() needs both pointers to connect the new interfaces.
  UniformCell(*d, Slot::irradiance).value.ptr = kv_ic_init_plug();
  UniformCell(*d, Slot::specular).value.ptr = kv_ic_init_specular_light_source();
  KtICLightSourceData *data = kv_ic_plug_data(irradiance_of(*d));
  create_owned(ArgCell(*d, kStyleArg("final gather parameters")), ArgCell(*d, kStyleArg("specular term")),
               data ? data->cache : nullptr, kv_ic_specular_settings(specular_of(*d)));
  return KI_STATUS_OK;
}

// Pushes the parameters down to the objects that use them. The order is environment, then output
// and cache mode, then the owned interfaces, because each reset lets an interface act on what was
// set before it.
KtStatus style_uniforms(KtShaderData *d) noexcept {
  if (!usable(d)) return KI_STATUS_BAD_ARGUMENT;
  KtShaderData &s = *d;
  const KtNat32 blurred = ArgNat(s, kStyleArg("enabled for blurred shaders"));
  // Has to run before kv_ic_cache_set_mode() below, which reads the slot this call fills.
  if (blurred == kBlurredEnvironment)
    update_environment(ArgPointer<_KtShader>(s, kStyleArg("environment")),
                       ArgBool(s, kStyleArg("use global environment")), UniformCell(s, Slot::environment),
                       UniformCell(s, Slot::stamp));
  const Output out = output_of(s);
  if (KtICLightSourceData *data = kv_ic_plug_data(irradiance_of(s))) {
    set_irradiance_output(data, out,
                          kv_ic_AO_initialise(ArgPointer<_KtShader>(s, kStyleArg("ambient occlusion parameters")),
                                              ArgNat(s, kStyleArg("global lighting components"))));
    // The environment and its intensity are passed in either mode; the second argument alone says
    // whether environment mode is on. It is 1 only for the value 1, so 0 and 2 both give 0 here,
    // although they differ in the glossy switch.
    if (data->cache)
      kv_ic_cache_set_mode(data->cache, blurred == kBlurredEnvironment ? 1 : 0,
                           UniformPointer<_KtEnvironment>(s, Slot::environment),
                           ArgFloat(s, kStyleArg("environment intensity")));
    if (KtShader parameters = ArgPointer<_KtShader>(s, kStyleArg("final gather parameters"))) {
      // The cache is written again on each run and before the reset. The "final gathering"
      // uniforms entry copies its settings into whatever cache it finds in "interface data", and
      // with a null there it skips that step.
      set_pointer_arg(parameters, "interface data", data->cache);
      KiShaderReset(parameters);
    }
  }
  if (KtLightSource *specular = specular_of(s)) {
    KtICSpecularSettings *settings = kv_ic_specular_settings(specular);
    if (settings) set_specular_output(settings, out);
    if (KtShader term = ArgPointer<_KtShader>(s, kStyleArg("specular term"))) {
      // Settings may be null here; the term is told so, rather than left with a pointer from an
      // earlier run.
      set_pointer_arg(term, "interface data", settings);
      KiShaderReset(term);
    }
  }
  if (blurred == kBlurredEnvironment && ArgBool(s, kStyleArg("use global environment")))
    KvShaderDataMarkInvalid(d);  // the global environment may change unseen: every reset runs this again
  return KI_STATUS_OK;
}

// Prepares a render in a fixed order: seed, controls, cache fill, material analysis, then the
// light sources. The cache is filled after the controls are set, so its samples are taken under
// the same component mask as the render. style_postrender() undoes the control and light source
// changes.
KtStatus style_prerender(KtShaderData *d) noexcept {
  if (!usable(d)) return KI_STATUS_BAD_ARGUMENT;
  KtShaderData &s = *d;
  const KtStatus seeded = KiRandomInitialise(kSeed);
  // Cleared on each render, before set_blurred() may raise a bit; a bit left from the last render
  // would make the postrender restore a stale value.
  UniformCell(s, Slot::flags) = kv_cell_word(KI_TYPE_BITFIELD, 0);
  // With a failed seeding the glossy switch is left alone and the flag stays 0, so the postrender
  // has nothing to put back for it.
  if (seeded == KI_STATUS_OK)
    set_blurred(UniformCell(s, Slot::flags), UniformCell(s, Slot::blurred),
                ArgNat(s, kStyleArg("enabled for blurred shaders")));
  // The current mask has to be read before the next lines overwrite it, since the postrender
  // restores from this slot without any changed flag.
  UniformCell(s, Slot::components) = control(KI_CONTROL_SHADING_LIGHT_COMPONENTS);
  KtData components = kv_cell_word(KI_TYPE_BITFIELD, ArgNat(s, kStyleArg("global lighting components")));
  KiControlSet(KI_CONTROL_SHADING_LIGHT_COMPONENTS, &components);
  if (KtShader parameters = ArgPointer<_KtShader>(s, kStyleArg("final gather parameters"))) {
    KtData cell{};
    // The owned initialisation sits inside the "final gathering" interface, so it is fetched as an
    // argument. Its "callback" is cleared and the reset follows so that it takes effect before the
    // execute below runs that initialisation.
    if (ic_interface_get_arg(parameters, "initialisation", &cell) == KI_STATUS_OK && cell.value.ptr) {
      set_pointer_arg(as_shader(cell), "callback", nullptr);
      KiShaderReset(as_shader(cell));
    }
    KiShaderExecute(parameters);  // resets or updates the cache, then fills it from the view
  }
  // Reset here as well as in the uniforms entry, so the specular term starts every render afresh
  // even when no parameter changed and the uniforms entry did not run.
  if (KtShader term = ArgPointer<_KtShader>(s, kStyleArg("specular term"))) KiShaderReset(term);
  KtStatus status = KI_STATUS_OK;
  if (KtLightSource *irradiance = irradiance_of(s)) {
    // Must stay ahead of the render and its worker threads, because analysis resets shaders that
    // materials share.
    kv_ic_analyse_scene_materials();  // a material it misses is analysed again in its hit
    KvLightSourceRegister(irradiance, KV_IC_SOURCE_TYPE_IRRADIANCE);
  }
  if (KtLightSource *specular = specular_of(s)) {
    // The source's per-image state is begun before the source is enabled, and the postrender goes
    // the other way round, so it is never enabled outside an image. The answer of this entry is
    // that of the enabling.
    kv_ic_specular_source_image_begin(specular);
    status = KvLightSourceEnable(specular, 1);
  }
  return status;
}

// The samples of the cache drawn into the current buffer by a one-shader
// post-process list; the caller's list is back afterwards.
void show_cache(KcIrradianceCache *cache) noexcept {
  // Both functions are fetched at run time and either may be missing. Nothing has been changed by
  // then, so leaving early needs no cleanup.
  decltype(&KiPostprocessListSet) set = nullptr;
  decltype(&KiPostprocessListGet) get = nullptr;
  KvCallBackInto(set, KI_CALL_BACK_POSTPROCESS_LIST_SET);
  KvCallBackInto(get, KI_CALL_BACK_POSTPROCESS_LIST_GET);
  if (!set || !get) return;
  // Taken before the list is replaced; it can be null when the caller had no list, and setting
  // null at the end then restores just that.
  KtShaderRef saved = get();
  if (KtShader show = KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS, "show irradiance cache")) {
    if (KtShaderRef list = KiShaderReferenceCreate(show)) {
      set_pointer_arg(show, "interface data", cache);
      set(list);
      KiExecute(KI_EXECUTE_POSTPROCESS);
      set(nullptr);
      // The list is detached by the set(nullptr) above before it is destroyed, so the renderer is
      // never left pointing at a dead list.
      KiShaderReferenceDestroy(list, 1);
    } else {
      // No list was made to hold the shader, so it has to be destroyed directly or it would leak.
      KiShaderDestroy(show);
    }
  }
  set(saved);
}

// A screen buffer at the view's resolution made current for the render,
// when there is none, so that the display has a picture to draw on.
KtScreenBuffer make_buffer() noexcept {
  KtNat32 w = 0, h = 0;
  KtDouble aspect = 1;
  KtScreenBuffer b = KiScreenBufferCreate();
  if (!b) return nullptr;
  // The size variables start at 0 and the aspect at 1, so they are defined even if the query
  // writes nothing. The aspect is needed by the call only and is not used after it.
  KiViewGetResolution(KiViewGet(), &w, &h, &aspect);
  KtData width = kv_cell_nat32(w), height = kv_cell_nat32(h);
  KiScreenBufferSetControl(b, KI_CONTROL_SCREEN_BUFFER_WIDTH, &width);
  KiScreenBufferSetControl(b, KI_CONTROL_SCREEN_BUFFER_HEIGHT, &height);
  // Width and height have to be set before this, as the allocation takes its size from them; the
  // buffer is made current only once it has data. The caller owns the result and must unset it
  // before destroying it.
  KiScreenBufferAllocateData(b, KI_SCREEN_BUFFER_RGB);
  KiScreenBufferSet(b);
  return b;
}

KtStatus style_shade(KtShaderPrototype, void *, KtShaderData *d, void *) noexcept {
  if (!usable(d)) return KI_STATUS_BAD_ARGUMENT;
  KtShaderData &s = *d;
  const bool debug = ArgBool(s, kStyleArg("debug"));
  KtScreenBuffer made = nullptr;
  // Only a buffer made here is remembered, so a buffer the caller had current is neither unset nor
  // destroyed at the end.
  if (debug && !KiScreenBufferGet()) made = make_buffer();
  // Pushed around the inner render alone. There is no return between push and pop, and a new early
  // exit in this stretch would leave the context on the stack.
  KvLightSourceContextPush(kStyleContext);
  KtStatus status;
  // A chosen style is run through the call table; with none chosen the full ray tracer does the
  // render. A missing execute function counts as a failed render and is reported like one.
  if (KtShader inner = ArgPointer<_KtShader>(s, kStyleArg("render style"))) {
    const auto execute = KvInterfaceCalls::fetch().render_style_execute;
    status = execute ? execute(inner) : KI_STATUS_NOT_SUPPORTED;  // refuses a style already running
  } else {
    status = KiExecute(KI_EXECUTE_FULL_TRACER);
  }
  KvLightSourceContextPop();
  // The entry's answer stays 0; the render's status reaches the caller of
  // the style as the global status, as a failed render must.
  if (status) set_global_status(status);
  // Comes after the render, when the cache also holds samples added during it, and draws on top of
  // the finished picture. It happens even if the render failed.
  if (debug) {
    KtICLightSourceData *data = kv_ic_plug_data(irradiance_of(s));
    if (data) show_cache(data->cache);
    if (made) {
      // Unset first, so the renderer does not keep a destroyed buffer as its current one.
      KiScreenBufferSet(nullptr);
      KiScreenBufferDestroy(made);
    }
  }
  return KI_STATUS_OK;
}

KtStatus style_postrender(KtShaderData *d) noexcept {
  if (!usable(d)) return KI_STATUS_BAD_ARGUMENT;
  KtShaderData &s = *d;
  if (KtLightSource *irradiance = irradiance_of(s)) {
    // Disabled before it is unregistered, so that the source is not withdrawn while still active.
    KvLightSourceEnable(irradiance, 0);
    KvLightSourceUnregister(irradiance, KV_IC_SOURCE_TYPE_IRRADIANCE);
  }
  if (KtLightSource *specular = specular_of(s)) {
    KvLightSourceEnable(specular, 0);
    kv_ic_specular_source_image_end(specular);
  }
  KtData components = UniformCell(s, Slot::components);
  // The saved cell came from a control query, whose type tag need not be the one expected here, so
  // the tag is set before the cell is handed back as a bit field.
  components.type = KI_TYPE_BITFIELD;
  const KtStatus status = KiControlSet(KI_CONTROL_SHADING_LIGHT_COMPONENTS, &components);
  if (UniformCell(s, Slot::flags).value.n32 & kChangedBlurred)
    return restore_blurred(UniformCell(s, Slot::flags), UniformCell(s, Slot::blurred));
  return status;
}

KtStatus style_unload(KtShaderData *d) noexcept {
  if (!usable(d)) return KI_STATUS_OK;
  // The owned interfaces go first, because they hold pointers to the cache and the settings that
  // belong to the light sources terminated below. Statuses are joined with a bitwise or: zero
  // means all succeeded, while a nonzero result need not equal any single status code.
  KtStatus status = kv_ic_release_owned(ArgCell(*d, kStyleArg("final gather parameters"))) |
                    kv_ic_release_owned(ArgCell(*d, kStyleArg("specular term")));
  if (KtLightSource *irradiance = irradiance_of(*d)) status |= kv_ic_term_plug(irradiance);
  if (KtLightSource *specular = specular_of(*d)) status |= kv_ic_term_specular_light_source(specular);
  UniformCell(*d, Slot::irradiance).value.ptr = UniformCell(*d, Slot::specular).value.ptr = nullptr;
  return status;
}

// Bit 0x2 stands for every component.
KtNat32 expand(KtNat32 v, KtNat32 all) noexcept { return (v & kAllComponents) ? (v & ~kAllComponents) | all : v; }
// Dome masks have no radiosity bit, so a mask with diffuse light gets it added: 0x70 becomes
// 0x270, the default of the global field, and 0x60 stays 0x60.
KtNat32 with_radiosity(KtNat32 v) noexcept { return (v & kDomeDiffuse) ? v | kDomeRadiosity : v; }

}  // namespace

// Runs when the parameter is set, so the uniforms and prerender entries read a mask without the
// shorthand: a user's 0x2 is stored as 0x270.
KtStatus ki_on_set_glighting_components(KtShaderData *d) noexcept {
  // Both shaders keep the field at one row (checked with the second list).
  constexpr KtNat32 kField = kStyleArg("global lighting components");
  // Tests only this one row instead of calling usable(), because the data may belong to the
  // controller, whose list has a different length.
  if (d && d->arg_count > kField) d->args[kField].value.n32 = expand(d->args[kField].value.n32, kGlobalAll);
  return KI_STATUS_OK;
}

// Converts scenes from before the newer dome field: the older row is read, expanded and stored in
// the newer one. The old default 0x2 arrives as 0x70, which is the new default.
KtStatus ki_adaptor_function_final_gather_interface_78r(KtShaderData *d) noexcept {
  if (!usable(d)) return KI_STATUS_OK;
  ArgCell(*d, kStyleArg("domelight components")).value.n32 =
      expand(ArgNat(*d, kStyleArg("domelight components", 1)), kDomeAll);
  return KI_STATUS_OK;
}

// Second step of the conversion, reading the newer dome row that the previous adaptor writes. An
// old 0x2 therefore goes to 0x70 and then to 0x270, so the two steps depend on being applied in
// that order.
KtStatus ki_adaptor_function_final_gather_interface_79r(KtShaderData *d) noexcept {
  if (!usable(d)) return KI_STATUS_OK;
  ArgCell(*d, kStyleArg("global lighting components")).value.n32 =
      with_radiosity(ArgNat(*d, kStyleArg("domelight components")));
  return KI_STATUS_OK;
}

namespace {

// Ties the two rows of the same name together as one parameter with a history, the same rows the
// first adaptor converts between.
constexpr KtNat32 kStyleDome[] = {kStyleArg("domelight components"),
                                  kStyleArg("domelight components", 1)};  // the newer first
constexpr HistorySpec kStyleHistories[] = {{kStyleDome}};

const UniformSpec kStyleUniforms[] = {
    Internal(KI_TYPE_BITFIELD), Internal(KI_TYPE_ENUM), Internal(KI_TYPE_POINTER, Null(KI_TYPE_POINTER)),
    Internal(KI_TYPE_POINTER, Null(KI_TYPE_POINTER)), Internal(KI_TYPE_POINTER, Null(KI_TYPE_POINTER)),
    Internal(KI_TYPE_POINTER), Internal(KI_TYPE_BITFIELD, {KI_TYPE_BITFIELD, {0, 0, 0}, nullptr}),
    Internal(KI_TYPE_POINTER, Null(KI_TYPE_POINTER)), Internal(KI_TYPE_NAT32, Nat(0)),
};
// Catches a slot added on one side only. It compares counts, not order, so a swap of two slots
// still compiles and has to be checked by hand.
static_assert(static_cast<size_t>(Slot::count) == std::size(kStyleUniforms));

// Listed from the older version to the newer, since the second conversion takes its input from the
// first one's output.
const AdaptorSpec kStyleAdaptors[] = {{ki_adaptor_function_final_gather_interface_78r, kV8},
                                      {ki_adaptor_function_final_gather_interface_79r, kV9}};
constexpr KtNat32 kStyleFeatures[] = {117};

const ShaderSpec kStyleSpec = {
    .user_name = "final gather",
    .class_id = KI_SHADER_CLASS_INTERFACE,
    .version = kV,
    .params = kStyleParams,
    .histories = kStyleHistories,
    .uniforms = kStyleUniforms,
    .default_flags = {0, 0, 4, 19, 16, 0, 0, 0, 0, 0},
    .shading = ShadingSlots::kBoth,
    .entries = {.shade = style_shade, .uniforms = style_uniforms, .prerender = style_prerender,
                .postrender = style_postrender, .load = style_load, .unload = style_unload},
    .adaptors = kStyleAdaptors,
    .features = kStyleFeatures,
};

// ---- "final gather controller" ----

enum class CSlot { flags, blurred, environment, stamp, irradiance, specular, count };

// Keeps its own row numbers, so kCArg and kStyleArg must not be mixed. "interface data" holds the
// final-gather object, which the load entry creates. As in the style, the second "domelight
// components" row is the older definition.
constexpr ParamSpec kControllerParams[] = {
    Interface(kOwned, "final gather parameters", kV, 58, kGatheringCapabilities),
    Interface(kOwnedSpecular, "specular term", kV7, 59, kSpecularCapabilities),
    Local(kLocal, "saturate output colour", Float(0.0), kV, 60).with_range(Limits(-1, 1)),
    Local(kLocal, "filter output colour", Colour(1, 1, 1), kV, 61),
    Local(kLocal, "scale output intensity", Float(1.0), kV, 62).with_range(kFrom0),
    Local(kShowCacheFlags, "show cache", Null(KI_TYPE_SHADER), kV, 63).with_enum({kShowCapabilities, {}}),
    Bits("global lighting components", kGlobalAll, kV9, 64, kGlobalBits).with_hook(ki_on_set_glighting_components),
    Interface(kLocal, "ambient occlusion parameters", kV9, 65, kAOCapabilities),
    Bits("domelight components", kDomeAll, kV8, 66, kDomeBits),
    Local(kLocal, "enabled for blurred shaders", Enum(0), kV83, 68).with_enum({kBlurredValues, {}}),
    Local(kLocal, "use global environment", Bool(true), kV83, 69),
    Interface(kLocal, "environment", kV83, 70, kEnvironmentCapabilities),
    Local(kLocal, "environment intensity", Float(1.0), kV83, 71).with_range(kFrom0).with_hint(Limits(0.5, 2.0)),
    Local(kPredef, "interface data", Null(KI_TYPE_POINTER), kV, 13),
    Bits("domelight components", kAllComponents, kV, 67, kOldDomeBits),
};
constexpr ParamIndices kCArg{kControllerParams};

// Stops the build if a row is added or moved in one list so that the shared call-back would write
// to the wrong argument. Both lists have the field at index 6 now.
static_assert(kCArg("global lighting components") == kStyleArg("global lighting components"),
              "the on-set call-back serves both");

bool controller_usable(const KtShaderData *d) noexcept {
  return d && d->arg_count >= std::size(kControllerParams) && d->uniform_count >= static_cast<KtNat32>(CSlot::count);
}
KtICFGObject *object_of(const KtShaderData &d) noexcept { return ArgPointer<KtICFGObject>(d, kCArg("interface data")); }

KtStatus controller_load(KtShaderData *d) noexcept {
  if (!controller_usable(d)) return KI_STATUS_BAD_ARGUMENT;
  KtICFGObject *o = KvICFGObjectInit();
  ArgCell(*d, kCArg("interface data")).value.ptr = o;
  // The object owns both light sources; the slots only borrow them, so they must be dropped when
  // the object is terminated. If the object could not be made, both are null and the later entries
  // skip the work that needs them.
  UniformCell(*d, CSlot::irradiance).value.ptr = o ? o->irradiance : nullptr;
  UniformCell(*d, CSlot::specular).value.ptr = o ? o->specular : nullptr;
  KtICLightSourceData *data = kv_ic_plug_data(UniformPointer<KtLightSource>(*d, CSlot::irradiance));
  create_owned(ArgCell(*d, kCArg("final gather parameters")), ArgCell(*d, kCArg("specular term")),
               data ? data->cache : nullptr,
               kv_ic_specular_settings(UniformPointer<KtLightSource>(*d, CSlot::specular)));
  return KI_STATUS_OK;
}

// Does the style's hand-over for the object's light sources, and in addition decides whether the
// object runs with specular evaluation. The reset of each interface again follows the writing of
// its "interface data".
KtStatus controller_uniforms(KtShaderData *d) noexcept {
  if (!controller_usable(d)) return KI_STATUS_BAD_ARGUMENT;
  KtShaderData &s = *d;
  const KtNat32 blurred = ArgNat(s, kCArg("enabled for blurred shaders"));
  if (blurred == kBlurredEnvironment)
    update_environment(ArgPointer<_KtShader>(s, kCArg("environment")), ArgBool(s, kCArg("use global environment")),
                       UniformCell(s, CSlot::environment), UniformCell(s, CSlot::stamp));
  const Output out = {ArgFloat(s, kCArg("saturate output colour")), ArgTriple(s, kCArg("filter output colour")),
                      ArgFloat(s, kCArg("scale output intensity"))};
  KtShader parameters = ArgPointer<_KtShader>(s, kCArg("final gather parameters"));
  KtLightSource *irradiance = UniformPointer<KtLightSource>(s, CSlot::irradiance);
  // Output and cache are set only when both the interface and the source exist, yet the reset
  // inside this block still happens if the source has no data.
  if (parameters && irradiance) {
    if (KtICLightSourceData *data = kv_ic_plug_data(irradiance)) {
      set_irradiance_output(data, out,
                            kv_ic_AO_initialise(ArgPointer<_KtShader>(s, kCArg("ambient occlusion parameters")),
                                                ArgNat(s, kCArg("global lighting components"))));
      if (data->cache) {
        set_pointer_arg(parameters, "interface data", data->cache);
        kv_ic_cache_set_mode(data->cache, blurred == kBlurredEnvironment ? 1 : 0,
                             UniformPointer<_KtEnvironment>(s, CSlot::environment),
                             ArgFloat(s, kCArg("environment intensity")));
      }
    }
    KiShaderReset(parameters);
  }
  KtICFGObject *o = object_of(s);
  // Becomes 1 only if there is a specular term and a specular source for it. The term and the
  // object both receive the value, so the two agree on whether specular light is evaluated.
  KtBoolean enabled = 0;
  if (KtShader term = ArgPointer<_KtShader>(s, kCArg("specular term"))) {
    KtLightSource *specular = UniformPointer<KtLightSource>(s, CSlot::specular);
    KtICSpecularSettings *settings = kv_ic_specular_settings(specular);
    if (specular) {
      if (settings) set_specular_output(settings, out);
      set_pointer_arg(term, "interface data", settings);
      KiShaderReset(term);
      enabled = 1;
    }
    KtData evaluate = kv_cell_boolean(enabled);
    KiShaderSetArg(term, "evaluate specular", &evaluate);
  }
  if (o) KvICFGObjectEnable(o, enabled);
  if (blurred == kBlurredEnvironment && ArgBool(s, kCArg("use global environment"))) KvShaderDataMarkInvalid(d);
  return KI_STATUS_OK;
}

// Changes the glossy switch only. Filling the cache and running the light sources are not done
// here, and the component mask goes to the occlusion set-up in the uniforms entry instead of to a
// global control.
KtStatus controller_prerender(KtShaderData *d) noexcept {
  if (!controller_usable(d)) return KI_STATUS_BAD_ARGUMENT;
  UniformCell(*d, CSlot::flags) = kv_cell_word(KI_TYPE_BITFIELD, 0);
  return set_blurred(UniformCell(*d, CSlot::flags), UniformCell(*d, CSlot::blurred),
                     ArgNat(*d, kCArg("enabled for blurred shaders")));
}

KtStatus controller_postrender(KtShaderData *d) noexcept {
  if (!controller_usable(d)) return KI_STATUS_BAD_ARGUMENT;
  if (ArgPointer<void>(*d, kCArg("show cache")))
    if (KtICLightSourceData *data = kv_ic_plug_data(UniformPointer<KtLightSource>(*d, CSlot::irradiance))) {
      if (data->debug) kv_ic_debug_store_destroy(data->debug);  // a display holding it keeps its own reference
      // Nulled with the destroy, so the next postrender does not destroy the same store again.
      // This happens only while a "show cache" shader is set.
      data->debug = nullptr;
    }
  return restore_blurred(UniformCell(*d, CSlot::flags), UniformCell(*d, CSlot::blurred));
}

KtStatus controller_unload(KtShaderData *d) noexcept {
  if (!controller_usable(d)) return KI_STATUS_OK;
  // Released before the object, whose cache and settings these two interfaces point to.
  KtStatus status = kv_ic_release_owned(ArgCell(*d, kCArg("final gather parameters"))) |
                    kv_ic_release_owned(ArgCell(*d, kCArg("specular term")));
  if (KtICFGObject *o = object_of(*d)) status |= KvICFGObjectTerm(o);
  ArgCell(*d, kCArg("interface data")).value.ptr = nullptr;
  // The sources went with the object, so the borrowed pointers are cleared to keep a later entry
  // from using them.
  UniformCell(*d, CSlot::irradiance).value.ptr = UniformCell(*d, CSlot::specular).value.ptr = nullptr;
  return status;
}

}  // namespace

// The style's conversion repeated with the controller's own row numbers; sharing the function
// would address the wrong rows.
KtStatus ki_adaptor_function_final_gather_controller_interface_78r(KtShaderData *d) noexcept {
  if (!controller_usable(d)) return KI_STATUS_OK;
  ArgCell(*d, kCArg("domelight components")).value.n32 = expand(ArgNat(*d, kCArg("domelight components", 1)), kDomeAll);
  return KI_STATUS_OK;
}

// Reads the row the previous adaptor filled, so a scene with the old default 0x2 ends at 0x270, as
// it does for the style.
KtStatus ki_adaptor_function_final_gather_controller_interface_79r(KtShaderData *d) noexcept {
  if (!controller_usable(d)) return KI_STATUS_OK;
  ArgCell(*d, kCArg("global lighting components")).value.n32 =
      with_radiosity(ArgNat(*d, kCArg("domelight components")));
  return KI_STATUS_OK;
}

namespace {
constexpr KtNat32 kControllerDome[] = {kCArg("domelight components"), kCArg("domelight components", 1)};
constexpr HistorySpec kControllerHistories[] = {{kControllerDome}};

const UniformSpec kControllerUniforms[] = {
    Internal(KI_TYPE_BITFIELD), Internal(KI_TYPE_ENUM), Internal(KI_TYPE_POINTER, Null(KI_TYPE_POINTER)),
    Internal(KI_TYPE_NAT32, Nat(0)), Internal(KI_TYPE_POINTER, Null(KI_TYPE_POINTER)),
    Internal(KI_TYPE_POINTER, Null(KI_TYPE_POINTER)),
};
// Guards the count only; the order of kControllerUniforms must follow CSlot, for example stamp as
// the one plain number in fourth place.
static_assert(static_cast<size_t>(CSlot::count) == std::size(kControllerUniforms));

const AdaptorSpec kControllerAdaptors[] = {{ki_adaptor_function_final_gather_controller_interface_78r, kV8},
                                           {ki_adaptor_function_final_gather_controller_interface_79r, kV9}};
constexpr KtNat32 kControllerFeatures[] = {128, 306};

// The shade entry does nothing, since the session's own render does the shading; the controller's
// work lies in the entries around it.
const ShaderSpec kControllerSpec = {
    .user_name = "final gather controller",
    .class_id = KI_SHADER_CLASS_INTERFACE,
    .version = kV,
    .params = kControllerParams,
    .histories = kControllerHistories,
    .uniforms = kControllerUniforms,
    .default_flags = {0, 0, 4, 35, 16, 0, 0, 0, 0, 0},
    .shading = ShadingSlots::kBoth,
    .entries = {.shade = NothingToShade, .uniforms = controller_uniforms, .prerender = controller_prerender,
                .postrender = controller_postrender, .load = controller_load, .unload = controller_unload},
    .adaptors = kControllerAdaptors,
    .features = kControllerFeatures,
};

}  // namespace

KV_SHADER_ENTRIES(final_gather_interface, kStyleSpec)
KtStatus kvs_final_gather_interface() noexcept { return RegisterShader(KV_SHADER(final_gather_interface)); }
KV_SHADER_ENTRIES(final_gather_controller_interface, kControllerSpec)
KtStatus kvs_final_gather_controller_int() noexcept {
  return RegisterShader(KV_SHADER(final_gather_controller_interface));
}
