// C++ only.
/*
** The two final-gather pipelines (class pipeline), "final gather" and
** "final gather translucency": the shaders the irradiance cache shades
** its gather hits with. Registration functions for the engine's list of
** built-in shaders (the interfaces module's start-up runs them) and the
** shading entries they install.
**
** Registration runs on the main thread during start-up; the entries run
** on any render thread, each on its own globals block. Included by the
** built-in shader list's caller and by tests; the registrations are
** exported so a test can register them as the start-up does.
*/
#ifndef KV_SI_FINAL_GATHER_H
#define KV_SI_FINAL_GATHER_H

#include "ki/api.h"
#include "ki/shader.h"
#include "ki/types.h"

// Register the prototypes; the commit's status (0: registered).
KI_API KtStatus kvs_final_gather_pipeline() noexcept;
KI_API KtStatus kvs_final_gather_translucency_p() noexcept;

#endif
