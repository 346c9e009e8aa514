/*
** The undo of one node: a textured copy holding its source puts the source
** back, a further piece leaves the list. A copy whose material was refused
** holds its source too and puts it back as well: counting it not undoable
** would lose the original. The copy's material goes with the copy (the
** primitive held the last use of it).
*/
#include "ki/shading_material.h"
#include "ki/status.h"
#include "render/texgen/texgen_private.h"

KtStatus kv_tx_prim_undo_texgen(KtPrimRef node, KtInt32 *list_changed) noexcept {
  KtTexGenState &s = *kv_tx_state();
  *list_changed = 0;
  KtTexGenPrimState *r = kv_tx_prim_state(node->primitive);
  if (!r) return KI_STATUS_OK;
  const bool holds = r->source && (r->state == KI_TEXGEN_HOLDS_SOURCE || r->state == KI_TEXGEN_FAILED);
  if (!holds && r->state != KI_TEXGEN_FURTHER_PIECE) {
    ++s.not_undoable;
    return KI_STATUS_OK;
  }
  if (holds) {
    KtPrim textured = node->primitive, source = r->source;
    r->source = nullptr;
    node->primitive = source;
    return KiPrimitiveDestroy(textured);  // its record goes back with it
  }
  // A further piece: out of the list, after its predecessor.
  KtPrimRef list = KiPrimitiveListGet();
  KtPrimRef before = node;
  while (before->next != node) before = before->next;
  KtStatus status = KI_STATUS_OK;
  if (before == node) {
    status = KiPrimitiveListSet(nullptr);
    *list_changed = 1;
  } else {
    before->next = node->next;
    if (list == node) status = KiPrimitiveListSet(before), *list_changed = 1;
  }
  node->next = node;
  return status | KiPrimitiveReferenceDestroy(node, 1);
}
