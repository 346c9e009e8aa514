// A fake render list behind the geometry model's KiRenderPrimitiveListGet
// and KiRenderPrimitiveListRelease, for programs that hand the ray tracer
// primitives made directly, before the model's expansion exists: the list
// set here is what every get answers, and the holds are counted.
//
// Limits: one list for the process; set it before tracing starts.
#ifndef VELUM_TEST_FAKE_RENDER_LIST_H
#define VELUM_TEST_FAKE_RENDER_LIST_H

#include <atomic>

#include "ki/geometry.h"

namespace fake_render_list {

extern KtPrimRef g_list;
extern std::atomic<int> g_holds;  // gets not yet released

}  // namespace fake_render_list

#endif
