/*
** A sketch render (KiSketchStyleRender): the engine state a style renders
** in, made and put back around the style's Render. Every setting changed
** is held by one guard object that knows whether it changed it, so only
** what this preparation saved is put back (a preparation that stops early
** restores nothing it did not save), on every return and also when the
** style's render throws. The restoration runs in the stated order with its
** statuses collected; the guards' destructors only cover what an early
** exit left. The style's Render is called whatever the preparation gave.
** One sketch render at a time, on the calling thread.
*/
#include <cstring>
#include <new>
#include <optional>

#include "ki/control.h"
#include "ki/geometry.h"
#include "ki/npr_ids.h"
#include "ki/screen_buffer.h"
#include "ki/sketch.h"
#include "ki/standard_renderer_ids.h"
#include "ki/view.h"
#include "render/sketch/plugin_style.h"
#include "render/sketch/sketch_private.h"
#include "system/kit/cells.h"
#include "system/kit/control_guard.h"

namespace {

// The scan-line quantisation, set to float RGBA only when it is not already.
class QuantisationGuard {
 public:
  explicit QuantisationGuard(kv_sk_vars_t &v) noexcept {
    KtData cell{};
    if (KiControlGet(KI_CONTROL_SCAN_LINE_OUTPUT, &cell) != KI_STATUS_OK) {
      status_ = KI_STATUS_BAD_ARGUMENT;
      return;
    }
    v.saved_image_quantisation = saved_ = cell.value.n32;
    if (saved_ == KI_SCAN_LINE_PIXEL_RGBA_FLOAT) return;
    KtData to = kv_cell_enum(KI_SCAN_LINE_PIXEL_RGBA_FLOAT);
    status_ = KiControlSet(KI_CONTROL_SCAN_LINE_OUTPUT, &to);
    set_ = status_ == KI_STATUS_OK;
  }
  QuantisationGuard(const QuantisationGuard &) = delete;
  ~QuantisationGuard() { restore(); }
  KtStatus status() const noexcept { return status_; }
  KtStatus restore() noexcept {
    if (!set_) return KI_STATUS_OK;
    set_ = false;
    KtData back = kv_cell_enum(saved_);
    return KiControlSet(KI_CONTROL_SCAN_LINE_OUTPUT, &back);
  }

 private:
  KtNat32 saved_ = 0;
  bool set_ = false;
  KtStatus status_ = KI_STATUS_OK;
};

// The screen buffer the render draws into: the current one given an alpha
// plane for the render, or one made for it the size of the view.
class BufferGuard {
 public:
  BufferGuard(kv_sk_vars_t &v, KtStatus quantisation) noexcept : v_(v) {
    v.buffer_created = 0, v.alpha_allocated = 0;
    v.screen_buffer = buffer_ = KiScreenBufferGet();
    if (buffer_) {
      KtScreenBufferVal planes = 0;
      if (quantisation != KI_STATUS_OK || KiScreenBufferCheckContents(buffer_, &planes) != KI_STATUS_OK ||
          !(planes & KI_SCREEN_BUFFER_RGB)) {
        status_ = KI_STATUS_BAD_ARGUMENT;
        return;
      }
      if (!(planes & KI_SCREEN_BUFFER_ALPHA)) {
        status_ = KiScreenBufferAllocateData(buffer_, KI_SCREEN_BUFFER_ALPHA);
        if (status_ != KI_STATUS_OK) return;
        v.alpha_allocated = 1, alpha_added_ = true;
      }
      return;
    }
    buffer_ = KiScreenBufferCreate();
    if (!buffer_) {
      status_ = KI_STATUS_NO_MEMORY;
      return;
    }
    KtStatus s = quantisation | KiViewEvaluate(nullptr);
    KtData cell{};
    if (s == KI_STATUS_OK) s = KiViewParamGet(9, &cell);
    if (s == KI_STATUS_OK && cell.value.ptr) {
      KtNat32 rect[4];
      std::memcpy(rect, cell.value.ptr, sizeof rect);
      KtNat32 size[2] = {rect[1] + 1, rect[3] + 1};
      KtData sized = kv_cell_pointer(KI_TYPE_NAT32_PTR, size);
      s |= KiScreenBufferSetControl(buffer_, KI_CONTROL_SCREEN_BUFFER_SIZE, &sized);
      s |= KiScreenBufferSetSubImage(buffer_, rect);
      s |= KiScreenBufferAllocateData(buffer_, KI_SCREEN_BUFFER_RGB | KI_SCREEN_BUFFER_ALPHA);
    } else if (s == KI_STATUS_OK) {
      s = KI_STATUS_BAD_ARGUMENT;
    }
    KiScreenBufferSet(buffer_);
    v.screen_buffer = buffer_, v.buffer_created = 1, created_ = true;
    status_ = s;
  }
  BufferGuard(const BufferGuard &) = delete;
  ~BufferGuard() { restore(false); }
  KtStatus status() const noexcept { return status_; }
  // Shows the picture (when asked) and takes back what was made for it.
  KtStatus restore(bool display) noexcept {
    KtStatus s = KI_STATUS_OK;
    if (display && buffer_) s |= KiScreenBufferDisplay(buffer_);
    if (created_) {
      s |= KiScreenBufferSet(nullptr);
      s |= KiScreenBufferDestroy(buffer_);
    } else if (alpha_added_) {
      s |= KiScreenBufferDeallocateData(buffer_, KI_SCREEN_BUFFER_ALPHA);
    }
    created_ = alpha_added_ = false;
    buffer_ = nullptr;
    v_.screen_buffer = nullptr;
    return s;
  }

 private:
  kv_sk_vars_t &v_;
  KtScreenBuffer buffer_ = nullptr;
  bool created_ = false, alpha_added_ = false;
  KtStatus status_ = KI_STATUS_OK;
};

// The geometry state's context word, 4 (the render list stays as built).
class ContextGuard {
 public:
  explicit ContextGuard(kv_sk_vars_t &v) noexcept {
    KtNat32 word = 0;
    status_ = KiGeometryStateGetContext(KiGeometryStateGet(), &word);
    if (status_ != KI_STATUS_OK) return;
    v.saved_geometry_context = saved_ = word;
    status_ = KiGeometryStateSetContext(KiGeometryStateGet(), 4);
    set_ = true;
  }
  ContextGuard(const ContextGuard &) = delete;
  ~ContextGuard() { restore(); }
  KtStatus status() const noexcept { return status_; }
  KtStatus restore() noexcept {
    if (!set_) return KI_STATUS_OK;
    set_ = false;
    return KiGeometryStateSetContext(KiGeometryStateGet(), saved_);
  }

 private:
  KtNat32 saved_ = 0;
  bool set_ = false;
  KtStatus status_ = KI_STATUS_OK;
};

// One hold of the render list, taken for the render and dropped after it.
class ListHold {
 public:
  ListHold() noexcept { KiRenderPrimitiveListGet(); }
  ListHold(const ListHold &) = delete;
  ~ListHold() { release(); }
  KtStatus release() noexcept {
    if (!held_) return KI_STATUS_OK;
    held_ = false;
    return KiRenderPrimitiveListRelease();
  }

 private:
  bool held_ = true;
};

void npr_defaults() noexcept {
  struct Default {
    KtNat32 id;
    KtData value;
  };
  const Default kDefaults[] = {
      {KI_CONTROL_NPR_FAR_SIZE, kv_cell_float(0.002f)},      {KI_CONTROL_NPR_NEAR_SIZE, kv_cell_float(0.002f)},
      {KI_CONTROL_NPR_SKETCHY, kv_cell_boolean(KI_FALSE)},   {KI_CONTROL_NPR_SKETCHY_THIN, kv_cell_float(1.0f)},
      {KI_CONTROL_NPR_WOBBLE, kv_cell_boolean(KI_FALSE)},    {KI_CONTROL_NPR_WOBBLE_INTERVAL, kv_cell_float(1.0f)},
      {KI_CONTROL_NPR_NOISE1_AMPLITUDE, kv_cell_float(1)},   {KI_CONTROL_NPR_NOISE1_SCALE, kv_cell_float(10)},
      {KI_CONTROL_NPR_NOISE2_AMPLITUDE, kv_cell_float(1)},   {KI_CONTROL_NPR_NOISE2_SCALE, kv_cell_float(10)},
      {KI_CONTROL_NPR_WOBBLE_RANDOM, kv_cell_float(0)},      {KI_CONTROL_NPR_MIN_WIDTH, kv_cell_double(1.0)},
      {KI_CONTROL_NPR_NOISE_OFFSET, kv_cell_float(0)},
  };
  for (const Default &d : kDefaults) {
    KtData cell = d.value;
    KiControlSet(d.id, &cell);  // not looked at: the NPR module may be absent
  }
}

// The preparation's settings, made in order; each restores only itself.
struct Preparation {
  explicit Preparation(kv_sk_vars_t &v) noexcept
      : quantisation(v), buffer(v, quantisation.status()), status(buffer.status()) {
    if (status != KI_STATUS_OK) return;
    output.emplace(KI_CONTROL_SCRBUF_NO_DRIVER, kv_cell_boolean(KI_TRUE));
    v.saved_output_switch = output->saved();
    context.emplace(v);
    npr_defaults();
    list.emplace();
    status = output->set_status() | context->status();
  }
  // In the stated order: the list, the context word, the quantisation, the
  // output switch, the picture shown, the buffer taken back.
  KtStatus restore() noexcept {
    KtStatus s = list ? list->release() : KtStatus(KI_STATUS_OK);
    if (context) s |= context->restore();
    quantisation.restore();
    if (output) output->restore();
    s |= buffer.restore(true);
    return s;
  }
  QuantisationGuard quantisation;
  BufferGuard buffer;
  KtStatus status;
  std::optional<kv::ControlGuard> output;
  std::optional<ContextGuard> context;
  std::optional<ListHold> list;
};

}  // namespace

extern "C" KtStatus KiSketchStyleRender(KiSketchStyle *style, KtNat32 flag) noexcept {
  if (!style) return KI_STATUS_FAIL;
  kv_sk_vars_t *v = kv_sk_vars();
  if (!v) return KI_STATUS_BAD_ARGUMENT;
  kv::ControlGuard scale(KI_CONTROL_STANDARD_RENDERER_OVERSAMPLING, kv_cell_nat32(1));
  // The execute id, when one runs, decides between preview and full.
  if (v->executing && KtNat32(v->execute_render_flag) != flag) flag = KtNat32(v->execute_render_flag);
  Preparation prep(*v);
  const KtStatus P = prep.status;
  KtStatus R;
  try {
    R = kv_sk_style(style)->Render(flag);
  } catch (const std::bad_alloc &) {
    R = KI_STATUS_NO_MEMORY;
  } catch (...) {
    R = KI_STATUS_FAIL;
  }
  const KtStatus Q = prep.restore();
  scale.restore();
  return R | P | Q;
}
