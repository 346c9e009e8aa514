/*
** Geometry states: the records of states, elements, queries, results and
** subscribers, and the module-wide tables they come from. C++ only;
** included by the files of src/geometry/model/ alone.
**
** Locks: the module's state lock (recursive) is taken by the calls render
** threads make (requests and releases of the render list) and by input-
** list changes; the record calls themselves take none.
*/
#ifndef KV_PG_STATE_PRIVATE_H
#define KV_PG_STATE_PRIVATE_H

#include "geometry/model/model_private.h"

using KvPgExecute = KtStatus (*)(KtGeometryQuery *, void *, KtQueryResult *);
using KvPgQueryNotify = KtStatus (*)(KtGeometryElement *, KtGeometryQuery *, KtNat32, void *, KtInt32 *);
using KvPgClear = KtStatus (*)(KtGeometryQuery *, void *, void *, KtQueryResult *);
using KvPgAddResult = KtStatus (*)(KtGeometryQuery *, void *, KtQueryResult *);
using KvPgGetResult = KtStatus (*)(KtGeometryQuery *, void *, KtQueryResult **);
using KvPgRemoveResult = KtStatus (*)(KtGeometryQuery *);
using KvPgFirstResult = KtStatus (*)(KtGeometryQuery *, KtQueryResult **);
using KvPgNextResult = KtStatus (*)(KtGeometryQuery *, KtQueryResult *, KtQueryResult **);

// The nine call-backs of a class, in slot order.
struct KtGeometryQueryDefinition {
  KvPgExecute execute;
  KvPgQueryNotify notify_change;
  KvPgClear clear;
  KvPgAddResult add_result;
  KvPgGetResult get_result;
  KvPgRemoveResult remove_result;
  KvPgFirstResult first_result;
  KvPgNextResult next_result;
  KvPgFirstResult last_result;
};

// The operations of an element, in slot order.
struct KvPgElementOps {
  KtStatus (*add_query)(KtGeometryElement *, KtGeometryQuery *);
  KtStatus (*get_query)(KtGeometryElement *, uintptr_t, KtGeometryQuery **);
  KtStatus (*remove_query)(KtGeometryElement *);
  KtStatus (*first_query)(KtGeometryElement *, KtGeometryQuery **);
  KtStatus (*next_query)(KtGeometryElement *, KtGeometryQuery *, KtGeometryQuery **);
  KtStatus (*last_query)(KtGeometryElement *, KtGeometryQuery **);
  KtStatus (*notify_change)(KtGeometryElement *, KtNat32, void *, KtInt32 *);
};

struct KtGeometryElement {
  void *data;
  const KvPgElementOps *ops;
  KtGeometryQuery *query;  // the default operations' one query
};

struct KtGeometryQuery {
  uintptr_t klass;
  KtGeometryElement *element;
  KtGeometryQueryDefinition *definition;
  KtQueryResult *result;  // the default call-backs' one result
  _gref *dependents;      // queries
};

struct KtQueryResult {
  KtInt32 holds;
  KtNat32 flags;
  void *value;
  _gref *dependents;   // results
  _gref *subscribers;
};

struct KtSubscriber {
  KtSubscriberNotifyFunc notify;
};

struct _KtGeometryState {
  KtInt32 count;
  KtNat32 context;  // 0 normal, 1 shadow, 4 no material refresh
  KtPrimRef input;
  KtBinaryTree tables[2];
};

constexpr KtNat32 kKvPgContextShadow = 1, kKvPgContextNoRefresh = 4;
constexpr uintptr_t kKvPgClassInput = 1, kKvPgClassRender = 2, kKvPgClassShadow = 3;

struct KvPgStates {
  KtFreeList states, elements, queries, results, subscribers, definitions;
  KtBinaryTree definitions_tree;
  KvPgElementOps default_ops;
  _KtGeometryState *current, *default_state;
};

KtStatus kv_pg_init_geometry_state() noexcept;
KtStatus kv_pg_term_geometry_state() noexcept;
// The state, or the current one for null.
_KtGeometryState *kv_pg_state_or_current(KtGeometryState state) noexcept;
// The three standard classes (input, render and shadow lists).
KtStatus kv_pg_create_plist_state_classes() noexcept;
KtStatus kv_pg_init_primitive_list() noexcept;

#endif
