/*
** Automatic set-up of a tone list: every tone shader measures a reduced
** rendering through its auto-set-up entry, the picture toned by the
** shaders before it (through the post-process module's "tone" shader), and
** the resolution of that rendering: about a quarter of the image for
** parallel or off-centre views, about a pixel per degree of view angle for
** centred perspectives, never below some 1000 pixels.
**
** For the duration the set-up switches controls of this and other modules
** (each put back only when it could be read), reduced quality (0x50405),
** the view (pushed) and, when none was current, the shader database's
** default set-up record; one scope guard puts all of it back on every
** path, a failed resolution included. Runs between renders on the calling
** thread; the post-process module, screen buffers and the radiosity module
** are reached late-bound and may be absent.
*/
#include <cmath>
#include <limits>

#include "kishader/tone/tone_private.h"
#include "ki/control.h"
#include "ki/module.h"
#include "ki/postprocess_ids.h"
#include "ki/radiosity_ids.h"
#include "ki/standard_renderer_ids.h"
#include "ki/screen_buffer_calls.h"
#include "ki/shader.h"
#include "ki/shaderdb_ids.h"
#include "ki/shading_tone.h"
#include "ki/status.h"
#include "ki/view.h"
#include "system/kit/cells.h"

namespace {

using ListSet = KtStatus (*)(KtShaderRef);

constexpr KtNat32 kKeepResolution = 0x4u;  // set-up record flag word
constexpr double kDegrees = 57.29577951308232;

// A count from a double: negative values give 0, huge ones the largest.
uint64_t count_of(double v) noexcept {
  if (!(v > 0.0)) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<uint64_t>(v);
}

// The reduced picture's pixels at factor d of a sw x sh rectangle.
uint64_t pixels_at(double sw, double sh, double d) noexcept { return count_of(sh * d) * count_of(sw * d); }

double below_1000(uint64_t n, double factor) noexcept {
  return std::sqrt(1000.0 / static_cast<double>(n < 1 ? 1 : n)) * factor;
}

template <class T>
KtStatus view_param(KtNat32 kind, const T **out) noexcept {
  KtData cell{};
  KtStatus s = KiViewParamGet(kind, &cell);
  *out = static_cast<const T *>(cell.value.ptr);
  return s ? s : (*out ? KI_STATUS_OK : KI_STATUS_BAD_ARGUMENT);
}

bool normalise(KtFloat v[3]) noexcept {
  const double l = std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
  if (!(l > 0.0)) return false;
  for (int i = 0; i < 3; ++i) v[i] = static_cast<KtFloat>(v[i] / l);
  return true;
}

// Whether the view looks through the middle of its window (kinds 19 and
// 23 agree) with a perspective projection.
KtStatus centred_perspective(bool *centred) noexcept {
  const KtFloat *direction = nullptr, *normal = nullptr;
  const KtNat32 *projection = nullptr;
  if (KtStatus s = view_param(19, &direction)) return s;
  KtFloat a[3] = {direction[0], direction[1], direction[2]};
  if (KtStatus s = view_param(23, &normal)) return s;
  KtFloat b[3] = {normal[0], normal[1], normal[2]};
  normalise(a), normalise(b);
  const KtFloat c = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
  *centred = false;
  if (std::fabs(c - 1.0f) < (std::fabs(c) + 2.0f) * 0.0001f) {
    if (KtStatus s = view_param(11, &projection)) return s;
    *centred = projection[0] == KI_VIEW_PROJECTION_PERSPECTIVE;
  }
  return KI_STATUS_OK;
}

// The angle a sub-image spans across its smaller side, seen from the eye.
KtStatus sub_image_angle(const KtNat32 r[4], double W, double H, double *theta) noexcept {
  const KtFloat *E = nullptr, *O = nullptr, *UV = nullptr;
  if (KtStatus s = view_param(4, &E)) return s;
  if (KtStatus s = view_param(15, &O)) return s;
  if (KtStatus s = view_param(14, &UV)) return s;
  auto P = [&](double x, double y, KtFloat out[3]) {
    for (int i = 0; i < 3; ++i) out[i] = static_cast<KtFloat>(O[i] + UV[i] * (x / W) + UV[3 + i] * (y / H));
  };
  const double x0 = r[0], x1 = r[1] + 1.0, y0 = r[2], y1 = r[3] + 1.0;
  KtFloat a1[3], a2[3], b1[3], b2[3];
  if (r[1] - r[0] < r[3] - r[2]) {  // narrower than tall: the planes of the left and right edges
    P(x0, y1, a1), P(x0, y0, a2), P(x1, y1, b1), P(x1, y0, b2);
  } else {                          // the planes of the bottom and top edges
    P(x1, y1, a1), P(x0, y1, a2), P(x1, y0, b1), P(x0, y0, b2);
  }
  KtFloat na[3], nb[3];
  plane_from_3(na, E, a1, a2);
  plane_from_3(nb, E, b1, b2);
  const double c = double(na[0]) * nb[0] + double(na[1]) * nb[1] + double(na[2]) * nb[2];
  *theta = std::acos(c > 1.0 ? 1.0 : c < -1.0 ? -1.0 : c);
  return KI_STATUS_OK;
}

// The saved value of a control, put back by restore() only when it was read.
struct SavedControl {
  KtNat32 id = 0;
  KtData value{};
  bool saved = false;
  void save_and_set(KtNat32 control, KtData to) noexcept {
    id = control;
    saved = KiControlGet(control, &value) == KI_STATUS_OK;
    if (saved) KiControlSet(control, &to);
  }
  void restore() noexcept {
    if (saved) KiControlSet(id, &value);
    saved = false;
  }
};

void set_reduced_quality(KtBoolean on) noexcept {
  KtData v = kv_cell_boolean(on);
  KiControlSet(KI_CONTROL_SHADING_GLOSSY_SHADOW_CATCHER, &v);
}

KtStatus set_arg(KtAutoSetupContext r, KtNat32 kind, KtData v) noexcept { return KiShaderAutoSetupSetArg(r, kind, &v); }

// What the set-up changed, put back when it goes out of scope.
class SetupScope {
 public:
  SetupScope() = default;
  SetupScope(const SetupScope &) = delete;
  SetupScope &operator=(const SetupScope &) = delete;
  ~SetupScope() { finish(); }

  // The current record, or the default one installed for the duration.
  KtAutoSetupContext take_record() noexcept {
    record_ = KiShaderAutoSetupGet();
    if (!record_ && (record_ = KvShaderAutoSetupDefaultGet())) {
      installed_ = KiShaderAutoSetupSet(record_) == KI_STATUS_OK;
    }
    // Set-up active: the buffer outlives each shader's set-up, so every
    // shader measures the one picture. A caller's record gets its own
    // value back, or its buffer would never be freed with it.
    if (record_) {
      KtData was{};
      borrowed_ = KiShaderAutoSetupGetArg(record_, KI_AUTO_SETUP_BORROWED, &was) == KI_STATUS_OK ? was.value.n32 : 0;
      set_arg(record_, KI_AUTO_SETUP_BORROWED, kv_cell_boolean(KI_TRUE));
    }
    return record_;
  }
  void switch_controls() noexcept {
    for (SavedControl &c : controls_) c = SavedControl{};
    controls_[0].save_and_set(KI_CONTROL_SCRBUF_NO_DRIVER, kv_cell_boolean(KI_TRUE));
    controls_[1].save_and_set(KI_CONTROL_SHADING_CLAMP_VERTEX_SHADE, kv_cell_boolean(KI_FALSE));
    controls_[2].save_and_set(KI_CONTROL_SCAN_LINE_OUTPUT, kv_cell_enum(KI_SCAN_LINE_OUTPUT_SETUP));
    controls_[3].save_and_set(KI_CONTROL_SHADING_TONE_CLAMP, kv_cell_boolean(KI_FALSE));
    if (KiModuleIsInitialised(KI_MODULE_RADIOSITY, 0) == KI_STATUS_OK)
      controls_[4].save_and_set(KI_CONTROL_RADIOS_HIGHLIGHT_FLAGS, kv_cell_word(KI_TYPE_BITFIELD, 0));
    view_pushed_ = KiViewPush() != nullptr;
  }
  // Puts everything back; the status of destroying the default record's buffer.
  KtStatus finish() noexcept {
    KtStatus status = 0;
    if (view_pushed_) KiViewPop();
    view_pushed_ = false;
    for (SavedControl &c : controls_) c.restore();
    if (installed_) {
      KiShaderAutoSetupSet(nullptr);
      KtData buffer{};
      const KvScreenBufferCalls sb = KvScreenBufferCalls::fetch();
      if (KiShaderAutoSetupGetArg(record_, KI_AUTO_SETUP_BUFFER, &buffer) == KI_STATUS_OK && buffer.value.ptr &&
          sb.destroy)
        status |= sb.destroy(static_cast<KtScreenBuffer>(buffer.value.ptr));
      set_arg(record_, KI_AUTO_SETUP_BUFFER, kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr));
      set_arg(record_, KI_AUTO_SETUP_FLAGS, kv_cell_word(KI_TYPE_BITFIELD, 0));
      set_arg(record_, KI_AUTO_SETUP_BORROWED, kv_cell_boolean(KI_FALSE));
      set_arg(record_, KI_AUTO_SETUP_MODE, kv_cell_enum(1));
      set_arg(record_, KI_AUTO_SETUP_SCALE, kv_cell_double(1.0));
      set_arg(record_, KI_AUTO_SETUP_RENDER_STYLE, kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr));
      installed_ = false;
    } else if (record_ && !done_) {
      set_arg(record_, KI_AUTO_SETUP_BORROWED, kv_cell_boolean(borrowed_ ? KI_TRUE : KI_FALSE));
    }
    if (!done_) set_reduced_quality(KI_FALSE);
    done_ = true;
    return status;
  }

 private:
  KtAutoSetupContext record_ = nullptr;
  bool installed_ = false;
  bool view_pushed_ = false;
  bool done_ = false;
  KtNat32 borrowed_ = 0;
  SavedControl controls_[5];
};

// Tones the record's picture with one shader before the next one measures it.
KtStatus tone_picture(KtAutoSetupContext record, KtShader tone) noexcept {
  auto list_set = reinterpret_cast<ListSet>(KiCallBackGet(KI_CALL_BACK_POSTPROCESS_LIST_SET));
  if (!list_set) return KI_STATUS_WARNING;
  KtShader post = KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS, "tone");
  if (!post) return KI_STATUS_FAIL;
  KtShaderRef tones = KiShaderReferenceCreate(tone);
  KtShaderRef posts = KiShaderReferenceCreate(post);
  if (!tones || !posts) {
    KiShaderReferenceDestroy(tones, 0);
    KiShaderReferenceDestroy(posts, 0);
    KiShaderDestroy(post);
    return KI_STATUS_NO_MEMORY;
  }
  KtData list = kv_cell_pointer(KI_TYPE_GENERIC_PTR, tones);
  KtStatus status = KiShaderSetArg(post, "tone list", &list);
  list_set(posts);
  KtData buffer{};
  KiShaderAutoSetupGetArg(record, KI_AUTO_SETUP_BUFFER, &buffer);
  const KvScreenBufferCalls sb = KvScreenBufferCalls::fetch();
  const bool buffers = sb.get && sb.set;
  KtScreenBuffer previous = buffers ? sb.get() : nullptr;
  status |= buffers ? sb.set(static_cast<KtScreenBuffer>(buffer.value.ptr)) : KI_STATUS_FAIL;
  status |= KiExecute(KI_EXECUTE_POSTPROCESS);
  if (buffers) sb.set(previous);
  list_set(nullptr);
  KiShaderReferenceDestroy(posts, 1);  // the "tone" shader with its list
  KiShaderReferenceDestroy(tones, 0);  // the tone shader stays
  return status;
}

}  // namespace

void plane_from_3(KtFloat normal[3], const KtFloat p1[3], const KtFloat p2[3], const KtFloat p3[3]) noexcept {
  const KtFloat a[3] = {p2[0] - p1[0], p2[1] - p1[1], p2[2] - p1[2]};
  const KtFloat b[3] = {p3[0] - p1[0], p3[1] - p1[1], p3[2] - p1[2]};
  KtFloat n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  const double l = std::sqrt(double(n[0]) * n[0] + double(n[1]) * n[1] + double(n[2]) * n[2]);
  if (l > 1e-6) {
    for (int i = 0; i < 3; ++i) normal[i] = static_cast<KtFloat>(n[i] / l);
  } else {
    normal[0] = normal[1] = 0.0f, normal[2] = 1.0f;
  }
}

KtStatus kv_si_thumbnail_resolution(KtAutoSetupContext record, KtBoolean halve) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!record || !c) return KI_STATUS_SHADING_NO_SETUP_RECORD;
  KtData flags{};
  if (KiShaderAutoSetupGetArg(record, KI_AUTO_SETUP_FLAGS, &flags) == KI_STATUS_OK && (flags.value.n32 & kKeepResolution))
    return KI_STATUS_OK;
  if (KtStatus s = KiViewEvaluate(nullptr); KI_FAILED(s)) return s;
  bool centred = false;
  if (KtStatus s = centred_perspective(&centred)) return s;
  KtNat32 r[4] = {};
  double sw = 0, sh = 0;
  if (c->ignore_sub_images) {
    KtNat32 w = 0, h = 0;
    KtDouble aspect = 0;
    if (KtStatus s = KiViewGetResolution(nullptr, &w, &h, &aspect)) return s;
    r[1] = w - 1, r[3] = h - 1;
    sw = w, sh = h;
  } else {
    if (KtStatus s = KiViewGetSubImage(nullptr, r)) return s;
    sw = double(r[1]) - r[0] + 1.0, sh = double(r[3]) - r[2] + 1.0;
  }
  double resolution = 0;
  if (!centred) {
    const uint64_t n = pixels_at(sw, sh, 0.25);
    if (n < 1000) resolution = below_1000(n, 0.255);
    else resolution = halve && n * 0.25 >= 1000 ? 0.125 : 0.25;
  } else {
    const KtNat32 *size = nullptr;
    if (KtStatus s = view_param(12, &size)) return s;
    const double W = size[0], H = size[1];
    double theta = 0, N = 0;
    if ((sw == W && sh == H) || c->ignore_sub_images) {
      const KtDouble *angle = nullptr;
      if (KtStatus s = view_param(43, &angle)) return s;
      theta = *angle;
      N = W < H ? W : H;
    } else {
      if (KtStatus s = sub_image_angle(r, W, H, &theta)) return s;
      N = sw < sh ? sw : sh;
    }
    const double t = 2.0 * std::tan(theta / 2.0) * kDegrees;
    if (std::floor(t) < N) {
      const double d = t / N;
      const uint64_t n = pixels_at(sw, sh, d);
      if (n < 1000) resolution = below_1000(n, 1.02 * d);
      else resolution = halve && n * 0.25 >= 1000 ? d * 0.5 : d;
    } else {
      resolution = 1.0;
      if (halve && t * 0.5 < N && pixels_at(sw, sh, (t / N) * 0.5) > 999) resolution = 0.5;
    }
  }
  return set_arg(record, KI_AUTO_SETUP_SCALE, kv_cell_double(resolution));
}

extern "C" KtStatus KiToneListAutoSetup(KtShaderRef list) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!c) return KI_STATUS_BAD_ARGUMENT;
  KtData option{};
  KiControlGet(KI_CONTROL_SHADING_TONE_AUTO_OPTION, &option);
  const KtBoolean halve = option.value.n32 ? KI_TRUE : KI_FALSE;
  set_reduced_quality(halve);
  SetupScope scope;  // reduced quality off again on every path
  if (!list) list = c->tone_list;
  if (!list) return KI_STATUS_OK;
  KtAutoSetupContext record = scope.take_record();
  if (KtStatus s = kv_si_thumbnail_resolution(record, halve)) return s;  // the scope puts the record back
  scope.switch_controls();
  KtStatus result = 0;
  KtShaderRef node = list;
  do {
    node = node->next;
    result |= KiShaderAutoSetup(node->shader, nullptr);
    if (node == list) break;  // the last shader tones nothing
    const KtStatus step = tone_picture(record, node->shader);
    result |= step;
    if (step || result) break;
  } while (true);
  return result | scope.finish();
}
