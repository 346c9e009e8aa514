/*
** The free lists of consistency's side records (conflicting faces, their
** ring nodes, their edge entries), made at initialise and destroyed at
** terminate on the thread that starts and stops the engine.
*/
#include "geometry/geomops/geomops_private.h"

namespace {

// Record sizes: face entry {face, edge entries}; ring node {entry, next};
// edge entry {next, count, edge, other edge}.
constexpr KvGoListRow kSideLists[] = {
    {&KtGeopsVars::norm_faces, KI_FREE_LIST_GEOMOPS_ORIENT_1, 2 * sizeof(void *)},
    {&KtGeopsVars::norm_face_refs, KI_FREE_LIST_GEOMOPS_ORIENT_2, 2 * sizeof(void *)},
    {&KtGeopsVars::norm_edges, KI_FREE_LIST_GEOMOPS_ORIENT_3, 4 * sizeof(void *)},
};

}  // namespace

KtStatus kv_go_norm_initialise() noexcept {
  KtGeopsVars *v = kv_go_vars();
  if (v && v->norm_faces) return KI_STATUS_ERROR_BAD_ARGUMENT;
  return KI_FAILED(kv_go_make_lists(kSideLists)) ? KI_SEVERITY_ERROR | KI_STATUS_FAIL : KI_STATUS_OK;
}

KtStatus kv_go_norm_terminate() noexcept {
  KtGeopsVars *v = kv_go_vars();
  if (!v || !v->norm_faces) return KI_STATUS_ERROR_BAD_ARGUMENT;
  return kv_go_destroy_lists(kSideLists);
}
