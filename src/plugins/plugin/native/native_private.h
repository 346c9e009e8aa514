// C++ only.
/*
** The native-bundle functions of module 148 over the platform layer
** (kv_plugin_close_library is declared with the module's other topics in
** plugin_private.h). Private to src/plugins/plugin/.
*/
#ifndef KV_PL_NATIVE_PRIVATE_H
#define KV_PL_NATIVE_PRIVATE_H

#include "ki/status.h"

// The open bundle at path, or null after warning KI_PLUGIN_MSG_BUNDLE_REFUSED.
void *kv_plugin_load_library(const char *path) noexcept;
// The bundle's exported function of that name, or null.
void *kv_plugin_load_function(void *bundle, const char *name) noexcept;

#endif
