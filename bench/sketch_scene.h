// The sketch benchmarks' shared pieces: the main job's scene with a
// screen buffer of the picture's size and one style object (or none), the
// style's whole render and one A-buffer render of the same scene into the
// same buffer. C++ only; benchmark programs only.
#ifndef VELUM_BENCH_SKETCH_SCENE_H
#define VELUM_BENCH_SKETCH_SCENE_H

#include "bench_support.h"
#include "first_image_scene.h"
#include "ki/advanced_renderer_ids.h"
#include "ki/control.h"
#include "ki/screen_buffer_ids.h"
#include "ki/screen_buffer.h"
#include "ki/sketch.h"

namespace sketch_bench {

// Renders reach no driver: only the buffers are timed.
inline void NothingToDrivers() {
  KtData off{};
  off.type = KI_TYPE_BOOLEAN, off.value.n32 = 1;
  KiControlSet(KI_CONTROL_SCRBUF_NO_DRIVER, &off);
}

inline KtScreenBuffer MakeBuffer(KtNat32 w, KtNat32 h, KtScreenBufferVal planes) {
  KtScreenBuffer b = KiScreenBufferCreate();
  KtNat32 size[2] = {w, h};
  KtData cell{};
  cell.type = KI_TYPE_NAT32_PTR;
  cell.value.ptr = size;
  if (b && (KiScreenBufferSetControl(b, KI_CONTROL_SCREEN_BUFFER_SIZE, &cell) || KiScreenBufferAllocateData(b, planes))) {
    KiScreenBufferDestroy(b);
    return nullptr;
  }
  return b;
}

// The scene, a buffer of the planes and the style make gives (none without make).
struct SketchScene {
  SketchScene(int size, KiSketchStyle *(*make)(), KtScreenBufferVal planes) {
    const char *step = "";
    ok = first_image_scene::Build(KtNat32(size), KtNat32(size), scene, &step) == 0;
    buffer = MakeBuffer(KtNat32(size), KtNat32(size), planes);
    style = make ? make() : nullptr;
    ok = ok && buffer && (style || !make);
    work = double(size) * size;
  }
  ~SketchScene() {
    KiScreenBufferSet(nullptr);
    if (buffer) KiScreenBufferDestroy(buffer);
    if (style) KiSketchStyleDestroy(style);
    first_image_scene::Release(scene);
  }
  SketchScene(const SketchScene &) = delete;
  SketchScene &operator=(const SketchScene &) = delete;
  first_image_scene::Scene scene;
  KtScreenBuffer buffer = nullptr;
  KiSketchStyle *style = nullptr;
  bool ok = false;
  double work = 1;
};

template <KiSketchStyle *(*Make)(), KtScreenBufferVal Planes = KI_SCREEN_BUFFER_RGB>
struct StyleScene : SketchScene {
  explicit StyleScene(int size) : SketchScene(size, Make, Planes) {}
};

template <class S>
void VelumStyle(benchmark::State &state, S &s) {
  if (!s.ok) return state.SkipWithError("no scene");
  KiScreenBufferSet(s.buffer);
  for (auto _ : state)
    if (KI_FAILED(KiSketchStyleRender(s.style, 1))) state.SkipWithError("style render failed");
  KiScreenBufferSet(nullptr);
}
template <class S>
void PeerRender(benchmark::State &state, S &s) {
  if (!s.ok) return state.SkipWithError("no scene");
  KiScreenBufferSet(s.buffer);
  for (auto _ : state)
    if (KiExecute(KI_EXECUTE_ADVANCED_FULL) != 0) state.SkipWithError("render failed");
  KiScreenBufferSet(nullptr);
}

}  // namespace sketch_bench

#endif
