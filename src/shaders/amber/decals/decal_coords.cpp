/*
** The decal shaders' texture-coordinate sets and pixel-query switch
** (decals/decal_private.h). Any render thread; each works on its own
** globals, and the control is per thread.
*/
#include <cstring>

#include "ki/control.h"
#include "ki/shading_events.h"
#include "ki/shading_ids.h"
#include "ki/status.h"
#include "shaders/amber/decals/decal_private.h"
#include "system/kit/cells.h"

// Copies the vectors' contents, not their addresses, so a saved set stays intact while the parts
// run afterwards overwrite the globals.
void kv_ab_save_coords(const KtShaderGlobals &g, KvAbTexCoords &out) noexcept {
  out.s = g.s, out.t = g.t, out.ds = g.ds, out.dt = g.dt;
  std::memcpy(out.dPds, g.dPds, sizeof out.dPds);
  std::memcpy(out.dPdt, g.dPdt, sizeof out.dPdt);
  out.texture_space_done = g.texture_space_done;
}

// Signals nothing, so look-ups cached for the previous coordinates are not told of the change;
// kv_ab_put_coords adds that.
void kv_ab_load_coords(KtShaderGlobals &g, const KvAbTexCoords &in) noexcept {
  g.s = in.s, g.t = in.t, g.ds = in.ds, g.dt = in.dt;
  std::memcpy(g.dPds, in.dPds, sizeof in.dPds);
  std::memcpy(g.dPdt, in.dPdt, sizeof in.dPdt);
  g.texture_space_done = in.texture_space_done;
}

void kv_ab_put_coords(KtShaderGlobals &g, const KvAbTexCoords &in) noexcept {
  kv_ab_load_coords(g, in);
  // Sent after the load, so a handler that reads the globals finds the new coordinates.
  KiEventSignal(KI_SHADING_EVENT_ST_RESET, nullptr);
}

KtBoolean kv_ab_pixel_queries() noexcept {
  KtData cell{};
  // A failed read counts as on, so a decal restoring this value later switches queries on.
  return KiControlGet(KI_CONTROL_SHADING_PIXEL_PRIMITIVE_QUERIES, &cell) == KI_STATUS_OK ? cell.value.boolean : 1;
}

// Keeps no earlier value: callers read it with kv_ab_pixel_queries before passing 0.
void kv_ab_set_pixel_queries(KtBoolean on) noexcept {
  KtData cell = kv_cell_boolean(on);
  KiControlSet(KI_CONTROL_SHADING_PIXEL_PRIMITIVE_QUERIES, &cell);
}
