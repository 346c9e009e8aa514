/*
** Lists of plug-ins: rings of generic references whose items are plug-ins,
** as the plug-ins manager, the archive reader and the entity files keep
** them. The list operations are the generic ones; destroying a list may
** also drop one use of every plug-in on it.
*/
#include "ki/containers.h"
#include "plugins/plugin/plugin_private.h"

namespace {

void destroy_plugin(void *item) { KiPlugInDestroy(static_cast<KtPlugIn>(item)); }

}  // namespace

extern "C" {

_gref *KiPlugInReferenceCreate(KtPlugIn plugin) noexcept { return KiGenericReferenceCreate(plugin); }

_gref *KiPlugInReferenceAppend(_gref *list, _gref *other) noexcept { return KiGenericReferenceAppend(list, other); }

_gref *KiPlugInReferenceRemove(_gref *list, _gref **node) noexcept { return KiGenericReferenceRemove(list, node); }

KtStatus KiPlugInReferenceDestroy(_gref *list, KtBoolean destroy) noexcept {
  return KiGenericReferenceDestroy(list, destroy ? destroy_plugin : nullptr);
}

}  // extern "C"
