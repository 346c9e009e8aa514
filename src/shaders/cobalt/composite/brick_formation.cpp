/*
** "wrapped brick formation": courses of bricks on (s, t) in one of six
** bonds, each brick face painted by another colour shader, the "brick side
** shader" on stretcher faces and the "brick end shader" on header faces,
** which sees s and t run from 0 to 1 across that face. A sub-shader with a
** "selector" argument gets one value per brick from noise of the brick's
** place (set, then its uniforms run) so that it can vary brick by brick.
** The formation paints nothing of its own: black where a face has no
** shader. No GPU text.
**
** The uniforms entry copies the two sub-shaders into the instance; a copy
** whose arguments lead back to the formation is refused. Changing a copy's
** selector while other threads run it would race, so each render worker
** shades its own copies (support/thread_shaders.h) and takes no lock;
** only the main record's thread shades the instance's own copies, under
** the instance's lock. A selector equal to the one a copy already holds is
** not set again (its uniforms would give the same values). Sizes that are
** not positive numbers shade black; row numbers are 64-bit from saturated
** coordinates.
**
** Registration: main thread, start-up. Load, unload and uniforms outside
** rendering; shading on any render thread.
*/
#include "shaders/cobalt/composite/brick_formation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <new>

#include "ki/cobalt_ids.h"
#include "ki/memory.h"
#include "ki/parameter.h"
#include "ki/quartz_param_ids.h"
#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shader_kit.h"
#include "ki/shader_kit_rows.h"
#include "ki/shader_kit_params.h"
#include "ki/shading.h"
#include "ki/shading_texture.h"
#include "ki/status.h"
#include "ki/thread.h"
#include "ki/wrapped_image_kit.h"
#include "shaders/cobalt/composite/shader_nesting.h"
#include "shaders/cobalt/support/thread_shaders.h"
#include "shaders/cobalt/support/cobalt_private.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kLocal = KI_PARAM_TYPE_LOCAL, kDimension = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_DIMENSION;
constexpr KtNat32 kAnyColour[] = {KI_SHADER_CAPABILITY_COLOUR};
constexpr KtNat32 kBonds[] = {1, 2, 3, 4, 5, 6};
constexpr LimitSpec kAtLeastZero = Limits(0, kUnbounded, true, false);

constexpr ParamSpec kParams[] = {
    StandardTemplate(KI_PARAM_SCALE_ID, 58, Float(1), KI_VERSION_KERO75),
    FloatParam(kDimension, "brick width", 1, KI_VERSION_KERO75, 59, kAtLeastZero),
    FloatParam(kDimension, "brick height", 0.5, KI_VERSION_KERO75, 60, kAtLeastZero),
    FloatParam(kDimension, "brick depth", 0.7, KI_VERSION_KERO75, 61, kAtLeastZero),
    ShaderParam("brick side shader", KI_VERSION_KERO75, 62, kAnyColour),
    ShaderParam("brick end shader", KI_VERSION_KERO75, 63, kAnyColour),
    Local(kLocal, "bond", Enum(1), KI_VERSION_KERO75, 64).with_enum({kBonds, {}}),
};
constexpr ParamIndices kArg{kParams};

enum class Slot { lock, space, record, side, end, count };
constexpr UniformSpec kUniforms[] = {Internal(KI_TYPE_POINTER), Internal(KI_TYPE_POINTER), Internal(KI_TYPE_POINTER),
                                     Internal(KI_TYPE_SHADER), Internal(KI_TYPE_SHADER)};
static_assert(ArgCount<Slot>() == std::size(kUniforms));

enum Bond : KtInt32 { kStretcher = 1, kCommon = 2, kFlemish = 3, kEnglish = 4, kStack = 5, kRowlock = 6 };
enum Which : KtNat32 { kSide = 0, kEnd = 1 };

// The record as allocated: what the pattern reads, then what only this
// file keeps beside it.
struct Instance {
  KtBrickFormation record;
  KtNat32 generation;  // this reset's number, for the workers' copies
  bool shaded;         // the sizes are positive numbers
  KtFloat selector[2]; // the selector on each own copy (NaN: none yet), under the lock
};

constexpr KtFloat k11_7 = 11.7f, k48_392 = 48.392f;

Instance *instance_of(const KtShaderData &d) noexcept { return UniformPointer<Instance>(d, Slot::record); }
KtLock lock_of(const KtShaderData &d) noexcept { return UniformPointer<struct _KtLock>(d, Slot::lock); }

KtShader held(const KtShaderData &d, KtNat32 arg) noexcept {
  const KtData &c = d.args[arg];
  return c.type == KI_TYPE_SHADER ? static_cast<KtShader>(c.value.ptr) : nullptr;
}

void put_shader(KtShaderData &d, Slot s, KtShader shader) noexcept {
  KtData &c = UniformCell(d, s);
  c.type = KI_TYPE_SHADER, c.value.ptr = shader;
}

void drop_copy(KtShaderData &d, Slot s) noexcept {
  if (auto *copy = UniformPointer<struct _KtShader>(d, s)) KiShaderDestroy(copy);
  put_shader(d, s, nullptr);
}

// ---- the entries ----

KtStatus formation_load(KtShaderData &d) noexcept {
  KtData &lock = UniformCell(d, Slot::lock);
  lock.type = KI_TYPE_POINTER, lock.value.ptr = KiThreadLockCreate();
  KtData &space = UniformCell(d, Slot::space);
  space.type = KI_TYPE_POINTER, space.value.ptr = nullptr;
  MakeRecord<Instance>(d, Slot::record);  // zero-filled: black until the uniforms run
  put_shader(d, Slot::side, nullptr);
  put_shader(d, Slot::end, nullptr);
  return KI_STATUS_OK;
}

KtStatus formation_unload(KtShaderData &d) noexcept {
  FreeRecord(d, Slot::record);
  drop_copy(d, Slot::end);
  drop_copy(d, Slot::side);
  KtData &space = UniformCell(d, Slot::space);
  KiTextureSpace2DDestroy(static_cast<KtTextureSpace2D *>(space.value.ptr));
  space.value.ptr = nullptr;
  KtData &lock = UniformCell(d, Slot::lock);
  if (lock.value.ptr) KiThreadLockDestroy(static_cast<KtLock>(lock.value.ptr));
  lock.value.ptr = nullptr;
  return KI_STATUS_OK;
}

bool positive(KtFloat x) noexcept { return x > 0 && std::isfinite(x); }

// Fields 0 to 12 in the order 2, 3, 4, 0, 1, 6, 7, 8, 9, 11, 10, 5, 12.
void fill_sizes(KtBrickFormation &B, KtFloat w, KtFloat h, KtFloat d, KtInt32 bond) noexcept {
  const KtFloat m = std::min(w, h);
  B.short_side = m, B.width = w, B.depth = d;
  B.inverse_width = 1 / w, B.inverse_depth = 1 / d;
  B.course_height = bond == kRowlock ? d : m;
  B.inverse_course_height = 1 / B.course_height;
  const KtFloat pair = bond == kRowlock ? w + m : w + d;
  B.inverse_pair_length = 1 / pair;
  KtFloat c = w / pair;
  if (c <= 1e-6f) c = 1;
  B.side_fraction = c;
  B.inverse_end_fraction = std::fabs(c - 1) > 1e-6f ? static_cast<KtFloat>(1 / (1 - double(c))) : 1.0f;
  B.inverse_side_fraction = 1 / c;  // c > 1e-6 here
  B.header_period = bond == kCommon ? 5 : bond == kEnglish ? 2 : 0;
  B.course_parameter = bond == kStretcher ? 2 : (bond == kCommon || bond == kEnglish || bond == kStack) ? 1 : 0;
}

KtInt32 has_selector(KtShader s) noexcept {
  KtBoolean flag = 0;
  return s && KvShaderHasArg(s, "selector", &flag) == KI_STATUS_OK && flag ? 1 : 0;
}

KtStatus formation_uniforms(KtShaderData &d) noexcept {
  Instance *in = instance_of(d);
  if (!in) return KI_STATUS_OK;
  KtBrickFormation &B = in->record;
  B = KtBrickFormation{};
  const KtFloat w = ArgFloat(d, kArg("brick width")), h = ArgFloat(d, kArg("brick height"));
  const KtFloat depth = ArgFloat(d, kArg("brick depth")), scale = ArgFloat(d, kArg(KI_PARAM_SCALE_ID));
  const KtInt32 bond = static_cast<KtInt32>(ArgNat(d, kArg("bond")));
  in->shaded = positive(w) && positive(h) && positive(depth) && bond >= kStretcher && bond <= kRowlock;
  if (in->shaded) fill_sizes(B, w, h, depth, bond);
  KtStatus status = KI_STATUS_OK;
  KtShader faces[2] = {held(d, kArg("brick side shader")), held(d, kArg("brick end shader"))};
  const char *names[2] = {kParams[kArg("brick side shader")].name, kParams[kArg("brick end shader")].name};
  for (int i = 0; i < 2; ++i)
    if (faces[i] && !cobalt_nesting::HoldsNoCycle(faces[i], d.owner, names[i], "wrapped brick formation")) {
      faces[i] = nullptr;
      status |= KI_STATUS_ERROR_BAD_ARGUMENT;
    }
  B.side_has_selector = has_selector(faces[kSide]);
  B.end_has_selector = has_selector(faces[kEnd]);
  B.bond = bond;
  drop_copy(d, Slot::side);
  drop_copy(d, Slot::end);
  const Slot slots[2] = {Slot::side, Slot::end};
  for (int i = 0; i < 2; ++i) {
    KtShader copy = faces[i] ? KiShaderCopy(faces[i]) : nullptr;  // a failed copy leaves the faces black
    if (copy) KiShaderReset(copy);
    put_shader(d, slots[i], copy);
    in->selector[i] = std::numeric_limits<KtFloat>::quiet_NaN();
  }
  B.side_shader = UniformPointer<struct _KtShader>(d, Slot::side);
  B.end_shader = UniformPointer<struct _KtShader>(d, Slot::end);
  in->generation = kv_co_thread_shader_generation();
  KtData &space = UniformCell(d, Slot::space);
  KiTextureSpace2DDestroy(static_cast<KtTextureSpace2D *>(space.value.ptr));
  space.type = KI_TYPE_POINTER;
  space.value.ptr = WrappedSpaceCreate(WrappedSize{scale, scale});
  return status;
}

// ---- the pattern ----

// floor(x) as a row or brick number: NaN gives 0, and far-off values stay
// well inside int64.
std::int64_t lattice(double x) noexcept {
  constexpr double kLimit = 4611686018427387904.0;  // 2^62
  if (std::isnan(x)) return 0;
  return static_cast<std::int64_t>(std::clamp(std::floor(x), -kLimit, kLimit));
}

// Where a point falls: the face and its own (s, t), and the brick's noise
// abscissa.
struct Place {
  Which face;
  KtFloat u, v;
  double noise_x;
  std::int64_t row;
};

Place locate(const KtBrickFormation &B, KtFloat s, KtFloat t) noexcept {
  const KtFloat sgn_s = s >= 0 ? 1.0f : -1.0f;
  const KtFloat tc = t * B.inverse_course_height;
  Place p{kSide, 0, static_cast<KtFloat>(std::fmod(double(tc), 1.0)), 0, 0};
  const std::int64_t r = lattice(tc);
  p.row = r < 0 ? -r : r;
  const auto odd = static_cast<KtFloat>(p.row % 2);
  switch (B.bond) {
    case kStretcher:
    case kStack: {
      const std::int64_t k = B.course_parameter > 0 ? B.course_parameter : 1;
      const KtFloat u = s * B.inverse_width + static_cast<KtFloat>(p.row % k) * 0.5f;
      p.noise_x = double(std::floor(u)) * double(k11_7) * double(B.width);
      p.u = std::fmod(u, 1.0f);
      break;
    }
    case kCommon:
    case kEnglish: {
      const std::int64_t period = B.header_period > 0 ? B.header_period : 1;
      if ((p.row + 1) % period == B.course_parameter) {
        p.face = kEnd;
        const KtFloat u = s * B.inverse_depth + 0.5f;
        p.noise_x = double(std::floor(u)) * double(k11_7) * double(B.depth);
        p.u = std::fmod(u, 1.0f);
      } else {
        const KtFloat u = s * B.inverse_width + odd * 0.5f;
        p.noise_x = double(std::floor(u)) * double(k11_7) * double(B.width);
        p.u = std::fmod(u, 1.0f);
      }
      break;
    }
    default: {  // Flemish and rowlock: a stretcher and a header in each repeat
      const KtFloat g = s > 0 ? s : s - 1;
      const double u = double(g * B.inverse_pair_length) + double(odd) * 0.5;
      p.noise_x = std::floor(u) * double(k11_7) / double(B.inverse_pair_length);
      const auto f = static_cast<KtFloat>(std::fmod(u, 1.0));
      if (B.side_fraction > sgn_s * f) {
        p.u = f * B.inverse_side_fraction;
      } else {
        p.face = kEnd;
        p.u = (f - sgn_s * B.side_fraction) * B.inverse_end_fraction;
        if (B.bond == kRowlock) std::swap(p.u, p.v);
      }
      break;
    }
  }
  return p;
}

// The brick's selector: 2-D noise of its place, held to 0 to 1.
KtFloat selector_of(const KtBrickFormation &B, const Place &p, KtFloat t) noexcept {
  KtFloat y = static_cast<KtFloat>(p.row) * k11_7 * B.course_height;
  if (t < 0) y += k48_392;
  return std::clamp(KiNoise2(p.noise_x, double(y)), 0.0f, 1.0f);
}

// Sets the selector on a copy unless it holds that value already, and runs
// the copy's uniforms.
void select(KtShader copy, KtFloat n, KtFloat &held_value) noexcept {
  if (held_value == n) return;
  const KtData cell = kv_cell_float(n);
  KiShaderSetArg(copy, "selector", &cell);
  KiShaderExecuteEntry(copy, KI_SHADER_ENTRY_UNIFORMS, nullptr);
  held_value = n;
}

void run_face(KtShaderGlobals &g, KtShader s, const Place &p) noexcept {
  g.t = p.v, g.s = p.u;
  KiShaderExecute(s);
}

// Runs the point's face shader on the thread's globals; false when that
// face has none (or the formation shades nothing).
bool sample_brick_formation(KtShaderGlobals &g, const KtShaderData &d, Instance &in) noexcept {
  const KtBrickFormation &B = in.record;
  if (!in.shaded) return false;
  const KtFloat t = g.t;
  const Place p = locate(B, g.s, t);
  const KtShader own = p.face == kSide ? B.side_shader : B.end_shader;
  if (!own) return false;
  const bool selects = (p.face == kSide ? B.side_has_selector : B.end_has_selector) != 0;
  // A worker copies the argument, as the uniforms did, never the instance's
  // own copy, whose selector the main record's thread may be changing.
  const KtShader given = held(d, p.face == kSide ? kArg("brick side shader") : kArg("brick end shader"));
  if (KvCoThreadShader *mine = kv_co_thread_shader(&in, p.face, in.generation, given)) {
    if (selects) select(mine->copy, selector_of(B, p, t), mine->selector);
    run_face(g, mine->copy, p);
    return true;
  }
  KtStatus status = KI_STATUS_OK;
  KvCoLockGuard held(lock_of(d), status);  // the instance's own copy is shared
  if (selects) select(own, selector_of(B, p, t), in.selector[p.face]);
  run_face(g, own, p);
  return true;
}

template <bool kFull>
KtStatus formation_shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  Instance *in = instance_of(c.data);
  auto *space = UniformPointer<KtTextureSpace2D>(c.data, Slot::space);
  KtFloat C[3] = {0, 0, 0};
  const cobalt_nesting::Nesting nesting;
  if (in && space && nesting.allowed) {
    const WrappedLookup mapped(g, space, kFull);
    if (KiShaderPushEnvironment() == KI_STATUS_OK) {
      if (sample_brick_formation(g, c.data, *in)) std::copy(g.Co, g.Co + 3, C);
      KiShaderPopEnvironment();
    }
  }
  std::copy(C, C + 3, g.Co);
  return KI_STATUS_OK;
}

constexpr const char *kGlobals[] = {"Co", "s", "t", "dPds", "dPdt", "ds", "dt"};

constexpr ShaderSpec kSpec = ShaderRow("wrapped brick formation", KI_SHADER_CLASS_COLOUR, KI_VERSION_KERO75,
                                       {1, 0, 3, 35, 16, 0, 0, 0, 0, 0}, kParams, {}, kUniforms, kGlobals,
                                       PreviewAndFull<formation_shade<false>, formation_shade<true>, formation_uniforms,
                                                      formation_load, formation_unload>());

}  // namespace

KV_SHADER_ENTRIES(wrapped_brick_formation_colour, kSpec)
KtStatus kvs_wrapped_brick_formation_col() noexcept { return RegisterShader(KV_SHADER(wrapped_brick_formation_colour)); }
