/*
** Module 169, "kismifac": the session manager's interfaces module. It is
** installed after the session manager and registers two more interface
** shaders at its first update: "auto and brighten up" (a tone-map
** controller with brightness and contrast) and "bounce and gather" (a GI
** controller driven by accuracies).
*/
#ifndef KI_KISMIFAC_H
#define KI_KISMIFAC_H

#include "ki/api.h"
#include "ki/data.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* Module entry: answers the numbered queries; always 0. */
KI_API KtStatus KiEntrySesmanInterfaces(KtNat32 query, KtData *answer) KI_NOEXCEPT;

KI_END_DECLS

#endif
