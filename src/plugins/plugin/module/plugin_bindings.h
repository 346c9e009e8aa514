// C++ only.
/*
** The plug-ins module's functions: its call-backs and the 27 names registered once
** from the module's update, and what bytecode may not do through them that
** a native caller may. Private to module 148.
*/
#ifndef KV_PL_PLUGIN_BINDINGS_H
#define KV_PL_PLUGIN_BINDINGS_H

#include <span>

#include "plugins/plugin/plugin_private.h"
#include "system/kit/function_table.h"

// The module's one function table: its call-backs and its bindings.
std::span<const KvFunctionRow> kv_pl_functions() noexcept;

// Registers every binding unless the context says a pass has succeeded;
// 0 without a machine (the next update asks again), else the OR of the
// registrations.
KtStatus kv_pl_register_vm_stubs(KvPlContext *c) noexcept;

// Arguments from bytecode: keys whose value the host later calls, frees
// or dispatches on (functions, payloads, a handler's archive tag) are
// refused with KI_STATUS_ACCESS_DENIED, so a program cannot make the host
// call or free something of its choosing later; a text must come in a
// string cell (KI_STATUS_BAD_ARGUMENT else). Anything else goes to the
// public function.
KtStatus kv_pl_bytecode_set_arg(KtPlugIn plugin, const char *key, const KtData *in, const KtData *value) noexcept;
KtStatus kv_pl_bytecode_get_arg(KtPlugIn plugin, const char *key, const KtData *in, KtData *out) noexcept;
KtStatus kv_pl_bytecode_handler_set_arg(KtPlugInHandler handler, const char *key, const KtData *value) noexcept;

#endif
