// The fake render list (see fake_render_list.h).
#include "support/fakes/fake_render_list.h"

namespace fake_render_list {

KtPrimRef g_list = nullptr;
std::atomic<int> g_holds{0};

}  // namespace fake_render_list

KI_API KtPrimRef KiRenderPrimitiveListGet(void) noexcept {
  ++fake_render_list::g_holds;
  return fake_render_list::g_list;
}

KI_API KtStatus KiRenderPrimitiveListRelease(void) noexcept {
  --fake_render_list::g_holds;
  return 0;
}
