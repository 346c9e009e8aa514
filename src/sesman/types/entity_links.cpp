/*
** What the entity core asks of the entity types about an entity's shader,
** as its least layer: no shader descriptor serves enabling yet, so every
** entity's shader answers 2 (not served). The shader type replaces this
** with its own.
*/
#include "sesman/core/sesman_entity.h"

namespace {
constexpr KtStatus kNotServed = 2;
}

