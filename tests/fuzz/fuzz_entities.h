// What the entity-file targets share: a walk over an entity tree that
// makes every reader of it run, as a caller browsing the tree would. Each
// entity's type is asked (which completes a read left for later), an
// archive entity is followed to the tree of its file, and children are
// walked to a fixed depth and count, so a cycle or a wide tree ends.
#ifndef VELUM_FUZZ_ENTITIES_H
#define VELUM_FUZZ_ENTITIES_H

#include "ki/entity.h"
#include "ki/entity_core.h"
#include "ki/entity_variables.h"
#include "ki/session.h"

namespace velum_fuzz {

inline void Visit(KtEntity e, int depth, int *budget) {
  if (!e || depth > 8 || --*budget < 0) return;
  KtData type{};
  KiEntityGetVariable(e, KI_ENTITY_VAR_TYPE, &type);
  if (KtEntity root = kv_sn_entity_follow(nullptr, e, 0, nullptr); root && root != e) Visit(root, depth + 1, budget);
  KtEntityRef list = nullptr;
  if (KiEntityGetChildren(e, nullptr, 0, &list) > 0)
    for (KtEntityRef r = list; r; r = r->next) Visit(r->entity, depth + 1, budget);
  if (list) KiEntityRefDestroy(list);
}

inline void Visit(KtEntity e) {
  int budget = 1000;
  Visit(e, 0, &budget);
}

}  // namespace velum_fuzz

#endif
