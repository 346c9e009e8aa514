// C++ only.
/*
** The plug-ins module's bytecode bindings: the 27 names registered once
** from the module's update. Private to module 148.
*/
#ifndef KV_PL_PLUGIN_BINDINGS_H
#define KV_PL_PLUGIN_BINDINGS_H

#include "plugins/plugin/plugin_private.h"

// Registers every binding unless the context says a pass has succeeded;
// 0 without a machine (the next update asks again), else the OR of the
// registrations.
KtStatus kv_pl_register_vm_stubs(KvPlContext *c) noexcept;

// Setting an argument from bytecode: a function-valued key is refused
// (KI_STATUS_ACCESS_DENIED), so a program cannot make the host call a
// function of its choosing later; any other goes to the public setter.
KtStatus kv_pl_bytecode_set_arg(KtPlugIn plugin, const char *key, const KtData *in, const KtData *value) noexcept;
KtStatus kv_pl_bytecode_handler_set_arg(KtPlugInHandler handler, const char *key, const KtData *value) noexcept;

#endif
