/*
** The engine's built modules in the one order its start-up installs them:
** the memory module, then every other module as the engine brings it up
** (image drivers, archive I/O, shader database, interfaces, views, transforms, shading,
** the shader libraries, mesh files, object streams, the object I/O manager,
** crypto, system utilities). Initialisation follows this order and
** termination runs in reverse, so it is a contract: applications, examples
** and tests take it from here and never write it again.
*/
#ifndef KI_ENGINE_MODULES_H
#define KI_ENGINE_MODULES_H

#include "ki/api.h"
#include "ki/module.h"

KI_BEGIN_DECLS

typedef struct _KtEngineModule {
  KtNat32 id;              /* module id (ki/ids.h) */
  const char *entry_name;  /* the entry function's name */
  KtModuleEntry entry;
} KtEngineModule;

/* The engine's modules in install order; their number in *count. */
KI_API const KtEngineModule *KvEngineModules(KtNat32 *count) KI_NOEXCEPT;

/* Installs the engine's modules in order, up to and including module `last`
   (0: all of them), after KiSystemInitialise and before KiSystemStart.
   Stops at the first refusal and answers its status; KI_STATUS_BAD_ARGUMENT
   (nothing installed) when `last` is not one of the engine's modules. */
KI_API KtStatus KvEngineInstallModules(KtNat32 last) KI_NOEXCEPT;

KI_END_DECLS

#endif
