/*
** Presenters of the display driver's pixel buffer. The headless one is the
** default: it opens no window but records the window it was asked for and
** copies each frame presented, so everything shown can be read back from
** its KtDisplayFrame (the handle it answers as its view). An adopted
** handle is kept only to be answered. The setting VELUM_DISPLAY_PRESENTER
** is read each time a presenter is made (when the display driver's wrapper
** is), so a program may set it before the engine starts.
*/
#include "platform/linux/display/presenter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace kv_pl {
namespace {

class HeadlessPresenter final : public Presenter {
 public:
  bool open(uint32_t width, uint32_t height, std::string_view title) override {
    frame_.window_width = width, frame_.window_height = height;
    const size_t n = std::min(title.size(), sizeof frame_.title - 1);
    std::memcpy(frame_.title, title.data(), n);
    frame_.title[n] = '\0';
    adopted_ = nullptr;
    return true;
  }
  void adopt(void *handle) override { adopted_ = handle; }
  bool present(const uint8_t *pixels, uint32_t width, uint32_t height, Viewport v) override {
    try {
      pixels_.assign(pixels, pixels + size_t{width} * height * 4);
    } catch (const std::bad_alloc &) {
      return false;
    }
    frame_.width = width, frame_.height = height;
    frame_.viewport[0] = v.x, frame_.viewport[1] = v.y, frame_.viewport[2] = v.width, frame_.viewport[3] = v.height;
    frame_.pixels = pixels_.data();
    ++frame_.presents;
    return true;
  }
  void pointer(int32_t *x, int32_t *y, bool *inside) override {
    *x = 0, *y = 0, *inside = false;  // no pointer without a display
  }
  void close() override {
    frame_.window_width = frame_.window_height = 0;
    frame_.title[0] = '\0';
  }
  void *view() override { return adopted_ ? adopted_ : &frame_; }

 private:
  KtDisplayFrame frame_{};
  std::vector<uint8_t> pixels_;
  void *adopted_ = nullptr;
};

}  // namespace

std::unique_ptr<Presenter> make_presenter() noexcept {
  const char *name = std::getenv("VELUM_DISPLAY_PRESENTER");
#if VELUM_DISPLAY_EGL
  if (name && std::string_view(name) == "egl")
    if (auto p = make_egl_presenter()) return p;
#endif
  (void)name;
  return std::unique_ptr<Presenter>(new (std::nothrow) HeadlessPresenter());
}

}  // namespace kv_pl
