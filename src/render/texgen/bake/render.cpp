/*
** Baking one primitive: each flat piece (one per distinct normal) is
** copied, fitted and rendered alone by the A-buffer renderer from an
** orthographic camera one unit along its normal into a new image file of
** the module's output driver; then the copies replace the primitive. The
** view, the primitive list and the current image driver are put back on
** every way out; a piece whose render or driver restore fails leaves no
** file. A piece that is skipped leaves the whole primitive unbaked.
*/
#include <cstring>
#include <vector>

#include "ki/advanced_renderer_ids.h"
#include "ki/diagnostics.h"
#include "ki/driver_ids.h"
#include "ki/image.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/status.h"
#include "ki/control.h"
#include "ki/transform.h"
#include "ki/view.h"
#include "render/texgen/texgen_private.h"
#include "system/kit/cells.h"
#include "system/kit/text_copy.h"

namespace {

constexpr const char *kMultiplexer = "vozoziro";

struct SavedView {
  KtPoint from, to;
  KtVector up;
  KtEnum projection;
  KtDouble dimension;
  KtNat32 width, height;
  KtDouble aspect;
  KtDouble near_distance, far_distance;
};

const char *driver_name(KtDriver d, char *buffer, size_t size) noexcept {
  KtData cell{};
  const char *name = nullptr;
  if (d && !KI_FAILED(KiDriverGetControl(d, KI_CONTROL_DRIVER_NAME, &cell)) && cell.type == KI_TYPE_STRING)
    name = cell.value.str;
  std::snprintf(buffer, size, "%s", name ? name : "unknown driver");
  return buffer;
}

// The driver current before the bake made current again; its status.
KtStatus restore_driver(KtDriver saved, const char *saved_name) noexcept {
  const KtTexGenState &s = *kv_tx_state();
  if (std::strcmp(saved_name, kMultiplexer) != 0) return KiDriverSet(saved);
  KtStatus status = KI_STATUS_OK;
  kv_tx_diagnostic_begin(KI_STATUS_WARNING, KV_TX_MSG_MULTIPLEXER);
  KiDiagnosticEnd();
  if (s.startup_driver) {
    status = KiDriverSet(s.startup_driver);
    char name[64];
    kv_tx_diagnostic_begin(KI_STATUS_WARNING, KV_TX_MSG_STARTUP_DRIVER);
    KiDiagnosticString(driver_name(s.startup_driver, name, sizeof name));
    KiDiagnosticEnd();
  } else {
    char name[64];
    kv_tx_diagnostic_begin(KI_STATUS_WARNING, KV_TX_MSG_DRIVER_KEPT);
    KiDiagnosticString(driver_name(KiDriverGet(), name, sizeof name));
    KiDiagnosticEnd();
  }
  return status;
}

// Renders the node alone into the open file.
KtStatus render_into(KtDriver driver, FILE *file) noexcept {
  KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, file);
  KtStatus status = KiDriverSetControl(driver, KI_CONTROL_DRIVER_FILE, &cell);
  if (!KI_FAILED(status)) {
    status |= KiExecute(KI_EXECUTE_ADVANCED_FULL);
    // The render's word is in its status now; later executes do not inherit it.
    KvSystemSetGlobalStatus(0);
  }
  cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);  // the driver keeps no closed stream
  KiDriverSetControl(driver, KI_CONTROL_DRIVER_FILE, &cell);
  status |= std::fclose(file) == 0 ? KI_STATUS_OK : KI_STATUS_TEXGEN_FAILED;
  return status;
}

// Opens the next image file: under the base name, else (its folder not
// there) under its last component, diagnostic 915; else 916.
FILE *open_next(KtDriver saved, KtStatus &status) noexcept {
  KtTexGenState &s = *kv_tx_state();
  const char *name = tx_get_unique_file_name();
  bool refused = false;
  FILE *f = name ? kv_tx_open_image_file(name, &refused) : nullptr;
  if (!f && name && !refused && std::strchr(s.base_name, '/') && saved) {
    char *shorter = kv_ss_text_copy(std::strrchr(s.base_name, '/') + 1);
    if (shorter) {
      KiDriverSet(saved);
      kv_tx_diagnostic_begin(KI_STATUS_WARNING, KV_TX_MSG_FOLDER_FALLBACK);
      KiDiagnosticString(s.base_name);
      KiDiagnosticString(shorter);
      KiDiagnosticEnd();
      KiDriverSet(s.driver);
      KiDeallocate(s.base_name);
      s.base_name = shorter;
      --s.file_counter;
      name = tx_get_unique_file_name();
      f = name ? kv_tx_open_image_file(name, &refused) : nullptr;
    }
  }
  if (f) return f;
  KiDriverSet(saved);
  kv_tx_diagnostic_begin(KI_SEVERITY_ERROR, KV_TX_MSG_FILE_REFUSED);
  KiDiagnosticString(name ? name : s.base_name);
  KiDiagnosticEnd();
  KiDriverSet(s.driver);
  status = KI_STATUS_TEXGEN_FAILED | (name ? KI_STATUS_OK : KI_STATUS_FATAL_NO_MEMORY);
  return nullptr;
}

}  // namespace

KtStatus kv_tx_render_to_file(KtPrimRef node, KtTexGenProjection *p, KtNat32 *code) noexcept {
  KtTexGenState &s = *kv_tx_state();
  *code = KI_TEXGEN_BAKED;
  KtView view = KiViewGet();
  SavedView v{};
  KtStatus status = KiViewGetPinhole(view, v.from, v.to, v.up, &v.projection, &v.dimension);
  status |= KiViewGetResolution(view, &v.width, &v.height, &v.aspect);
  status |= KiViewGetClipping(view, &v.near_distance, &v.far_distance);
  if (KI_FAILED(status)) return status;
  const KtDriver saved = KiDriverGet();
  char saved_name[64];
  driver_name(saved, saved_name, sizeof saved_name);
  KvTxImageSize size{};
  if (!kv_tx_image_size(s, *p, &size)) {
    *code = KI_TEXGEN_SKIPPED;
    return KI_STATUS_OK;
  }
  KtPoint from, to;
  for (int k = 0; k < 3; ++k) from[k] = p->centre[k] + p->normal[k], to[k] = p->centre[k];
  status = KiViewSetResolution(view, size.width, size.height, size.aspect);
  if (!KI_FAILED(status))
    status |= KiViewSetPinhole(view, from, to, p->up, 1, std::min(p->extent_m, p->extent_d));
  if (!KI_FAILED(status)) status |= KiViewAutoClipping(view);
  bool written = false;
  if (!KI_FAILED(status)) {
    // The node alone is the scene; its ring is put back afterwards.
    KtPrimRef list = KiPrimitiveListGet();
    KtPrimRef next = node->next, before = node;
    while (before->next != node) before = before->next;
    before->next = next;  // a one-node list, the others still linked
    node->next = node;
    status = KiPrimitiveListSet(node);
    if (!KI_FAILED(status)) status = KiDriverSet(s.driver);
    if (!KI_FAILED(status)) {
      FILE *f = open_next(saved, status);
      if (f) status = render_into(s.driver, f), written = true;
    }
    node->next = next;
    before->next = node;
    status |= KiPrimitiveListSet(list);
  }
  KiViewSetPinhole(view, v.from, v.to, v.up, v.projection, v.dimension);
  KiViewSetResolution(view, v.width, v.height, v.aspect);
  KiViewSetClipping(view, v.near_distance, v.far_distance);
  status |= restore_driver(saved, saved_name);
  if (written && KI_FAILED(status)) kv_tx_remove_image_file(s.current_file);  // no piece shows it
  return status;
}
