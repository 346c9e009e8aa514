/*
** The services of the geometry model that persistence calls; they are the
** geometry module's interface, declared in ki/geometry.h.
*/
#ifndef KI_GEOMETRY_SERVICES_H
#define KI_GEOMETRY_SERVICES_H

#include "ki/geometry.h"

#endif
