/*
** The render information's own answers: no image taken, no message
** handled, no file given, and "no" to going on without shadows.
*/
#include "velum/vl_render_info.h"

namespace velum {

RenderInfo::~RenderInfo() = default;
int RenderInfo::ProgressBegin() { return 0; }
int RenderInfo::ProgressPercent(float) { return 0; }
int RenderInfo::ProgressEnd() { return 0; }
int RenderInfo::ImageBegin(unsigned, unsigned, unsigned, unsigned) { return VL_FAIL; }
int RenderInfo::ImageScanline(float *, unsigned) { return VL_FAIL; }
int RenderInfo::ImageEnd() { return VL_FAIL; }
int RenderInfo::RealTimeImageEnd() { return VL_FAIL; }
void *RenderInfo::Filename(void *) { return nullptr; }
int RenderInfo::Diagnostic(void *, unsigned) { return 0; }
int RenderInfo::OnShadowCreationFailed() { return 1; }

}  // namespace velum
