/*
** The VRML writer (module 67, "kivrml"): the polygons and meshes of the
** current scene as a VRML 1.0 or 2.0 file. Set the stream with
** KI_CONTROL_VRML_FILE, then KiExecute(KI_EXECUTE_VRML_OUTPUT).
*/
#ifndef KI_VRML_H
#define KI_VRML_H

#include "ki/api.h"
#include "ki/status.h"
#include "ki/types.h"
#include "ki/vrml_ids.h"

KI_BEGIN_DECLS

/* The module's entry. */
KI_API KtStatus KiEntryVRMLOutput(KtNat32 query, KtData *answer) KI_NOEXCEPT;

KI_END_DECLS

#endif
