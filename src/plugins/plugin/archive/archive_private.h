// C++ only.
/*
** Plug-in archives inside module 148: the archive functions as the module
** binds them late (the element files call the archive module only through
** these), shared by the element interpreters and the file operations.
*/
#ifndef KV_PL_ARCHIVE_PRIVATE_H
#define KV_PL_ARCHIVE_PRIVATE_H

#include "ki/kva_module.h"
#include "plugins/plugin/plugin_private.h"

// The late-bound archive function of a slot, typed as the function it is.
#define KV_PL_KVA(slot, function) kv_pl_bound<decltype(&function)>(&KvPlContext::kva, slot)

#endif
