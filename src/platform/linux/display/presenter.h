// C++ only. Presenters: what shows the display driver's pixel buffer on
// Linux. One presenter at a time is held by the display driver's wrapper;
// it is driven from one thread at a time. The headless presenter keeps the
// last frame (copied) so tests and programs without a display read it; the
// EGL presenter (egl_presenter.cpp, built where EGL and OpenGL are found)
// draws frames with OpenGL into a pbuffer.
#ifndef VELUM_PLATFORM_LINUX_DISPLAY_PRESENTER_H
#define VELUM_PLATFORM_LINUX_DISPLAY_PRESENTER_H

#include <cstdint>
#include <memory>
#include <string_view>

#include "ki/platform_display.h"

namespace kv_pl {

struct Viewport {
  int32_t x, y, width, height;
};

class Presenter {
 public:
  virtual ~Presenter() = default;
  // Opens a window with the content size; false when it cannot.
  virtual bool open(uint32_t width, uint32_t height, std::string_view title) = 0;
  // Shows in the application's window or view instead (an opaque handle).
  virtual void adopt(void *handle) = 0;
  // Shows width x height RGBX pixels, bottom row first, at the viewport.
  virtual bool present(const uint8_t *pixels, uint32_t width, uint32_t height, Viewport viewport) = 0;
  // Where the pointer is, in window coordinates, and whether it is inside.
  virtual void pointer(int32_t *x, int32_t *y, bool *inside) = 0;
  virtual void close() = 0;
  // The opaque handle of what it shows into (the WINDOW control's answer).
  virtual void *view() = 0;
};

// The presenter the setting VELUM_DISPLAY_PRESENTER names: "egl", else
// headless (for none, an unknown name, or when the EGL one cannot be made).
// Null without memory.
std::unique_ptr<Presenter> make_presenter() noexcept;

// The EGL pbuffer presenter; null when no EGL display with an OpenGL
// pbuffer configuration can be had, or without memory.
std::unique_ptr<Presenter> make_egl_presenter() noexcept;

}  // namespace kv_pl

#endif
