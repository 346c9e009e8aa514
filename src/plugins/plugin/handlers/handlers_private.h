// C++ only.
/*
** The class handlers' registry as the module's other files use it, and
** the built-in handlers' start and shut-down. Private to module 148.
*/
#ifndef KV_PL_HANDLERS_PRIVATE_H
#define KV_PL_HANDLERS_PRIVATE_H

#include "ki/plugin.h"
#include "ki/status.h"

// The handler registered for a class: 0 with *handler set, KI_STATUS_FAIL
// (not found) with *handler null, or another failure of the registry.
KtStatus kv_pl_handler_lookup(KtNat32 plugin_class, KtPlugInHandler *handler) noexcept;

// Creates, describes and registers the four built-in handlers, keeping
// each in the context's list; KI_STATUS_NO_MEMORY when one cannot be made.
KtStatus kv_pl_init_plugs() noexcept;
// Unregisters and destroys the built-in handlers and clears the list.
KtStatus kv_pl_term_plugs() noexcept;

// The handler and module classes' functions: native plug-ins (type 2)
// only, KI_STATUS_BAD_ARGUMENT for any other.
KtStatus kv_pl_initialise_handler(KtPlugIn p, void *a, void *b) noexcept;
KtStatus kv_pl_enable_handler(KtPlugIn p) noexcept;
KtStatus kv_pl_disable_handler(KtPlugIn p) noexcept;
KtStatus kv_pl_unload_handler(KtPlugIn p) noexcept;
KtStatus kv_pl_initialise_module(KtPlugIn p, void *a, void *b) noexcept;
KtStatus kv_pl_enable_module(KtPlugIn p) noexcept;
KtStatus kv_pl_disable_module(KtPlugIn p) noexcept;
KtStatus kv_pl_unload_module(KtPlugIn p) noexcept;

#endif
