/*
** Geometry states and queries: lazily computed results held by counts,
** invalidated by a walk that follows element -> queries -> dependent
** queries -> results -> dependent results and subscribers. Every element,
** query and result made here keeps one query or one result (the default
** operations); classes are defined once per engine start in a tree keyed
** by class.
**
** No locks of their own: the render-list calls and input-list changes
** take the module's state lock around them.
*/
#include "geometry/model/state/state_private.h"
#include "ki/diagnostics.h"

namespace {

// Null before kv_pg_init_geometry_state has set the tables and again after
// kv_pg_term_geometry_state, so the create calls built on it answer null instead of touching a
// missing list.
KvPgStates *states() noexcept {
  kv_pg_vars *v = kv_pg_module();
  return v ? v->states : nullptr;
}

// Takes a block from the list and zeroes sizeof(T) bytes of it, so T must be the type the list was
// created for. The create calls rely on the zeroes: they set the few fields that start with
// another value and leave the rest. A null list and a failed allocation both give null.
template <class T>
T *allocate(KtFreeList list) noexcept {
  void *block = list ? KiFreeListAllocate(list) : nullptr;
  if (!block) return nullptr;
  std::memset(block, 0, sizeof(T));
  return static_cast<T *>(block);
}

void diagnostic(KtInt32 number, const char *name = nullptr) noexcept {
  KiDiagnosticBegin(KI_STATUS_WARNING, number, KI_MODULE_GEOMETRY);
  if (name) KiDiagnosticString(name);
  KiDiagnosticEnd();
}

// Warns and hands the status back, so that a guard can report and leave in one return statement.
KtStatus refuse(KtInt32 number, const char *name = nullptr, KtStatus status = KI_STATUS_BAD_ARGUMENT) noexcept {
  diagnostic(number, name);
  return status;
}

// ---- default element operations: one query in the query word ----

KtStatus element_add(KtGeometryElement *e, KtGeometryQuery *q) noexcept { return e->query = q, KI_STATUS_OK; }
// The key is ignored, as there is one query at most. An element without a query answers
// KI_STATUS_BAD_ARGUMENT here, whereas element_first answers OK with a null query.
KtStatus element_get(KtGeometryElement *e, uintptr_t, KtGeometryQuery **q) noexcept {
  *q = e->query;
  return e->query ? KI_STATUS_OK : KI_STATUS_BAD_ARGUMENT;
}
KtStatus element_remove(KtGeometryElement *e) noexcept { return e->query = nullptr, KI_STATUS_OK; }
KtStatus element_first(KtGeometryElement *e, KtGeometryQuery **q) noexcept { return *q = e->query, KI_STATUS_OK; }
// Answers the same query again and never null at the end. A walk must therefore compare with the
// last query before it asks for the next, as each_query does.
KtStatus element_next(KtGeometryElement *e, KtGeometryQuery *, KtGeometryQuery **q) noexcept {
  return *q = e->query, KI_STATUS_OK;
}
// Change 0 means new data and clears the flag; any other number sets it. KiGeometryElementSetData
// sends 0, KiGeometryStateRemoveElement sends 1.
KtStatus stop_unless_data(KtGeometryElement *, KtNat32 change, void *, KtInt32 *stop) noexcept {
  *stop = change != 0;
  return KI_STATUS_OK;
}

// ---- default result call-backs: one result in the result word ----

KtStatus result_add(KtGeometryQuery *q, void *, KtQueryResult *r) noexcept { return q->result = r, KI_STATUS_OK; }
KtStatus result_get(KtGeometryQuery *q, void *, KtQueryResult **r) noexcept { return *r = q->result, KI_STATUS_OK; }
KtStatus result_remove(KtGeometryQuery *q) noexcept { return q->result = nullptr, KI_STATUS_OK; }
KtStatus result_first(KtGeometryQuery *q, KtQueryResult **r) noexcept { return *r = q->result, KI_STATUS_OK; }
// Like element_next, this repeats the one result, so the end of a walk is found by comparing with
// the last result.
KtStatus result_next(KtGeometryQuery *q, KtQueryResult *, KtQueryResult **r) noexcept {
  return *r = q->result, KI_STATUS_OK;
}
// The same rule as stop_unless_data, in the shape of a class call-back; each new definition starts
// with it.
KtStatus query_stop_unless_data(KtGeometryElement *, KtGeometryQuery *, KtNat32 change, void *, KtInt32 *stop) noexcept {
  *stop = change != 0;
  return KI_STATUS_OK;
}

// Gives two answers: the record, or null, as the return value and the outcome of the lookup in
// status. Without the module's tables the status is KI_STATUS_FAIL.
KtGeometryQueryDefinition *definition_of(uintptr_t klass, KtStatus *status) noexcept {
  KvPgStates *s = states();
  void *d = nullptr;
  *status = s ? KiBinaryTreeGetData(s->definitions_tree, klass, &d) : KI_STATUS_FAIL;
  return static_cast<KtGeometryQueryDefinition *>(d);
}

// Kind number -> slot of the definition.
constexpr KtNat32 kSlotOfKind[9] = {0, 3, 4, 5, 1, 2, 6, 7, 8};

// True means the table number was refused and the warning is out; the caller has just to return.
// Tables 0 and 1 pass, 2 and above do not.
bool bad_table(const char *call, KtNat32 table) noexcept {
  if (table <= 1) return false;
  KiDiagnosticBegin(KI_STATUS_WARNING, KI_GEOMETRY_MSG_BAD_TABLE, KI_MODULE_GEOMETRY);
  KiDiagnosticString(call);
  KiDiagnosticNat32(table);
  KiDiagnosticEnd();
  return true;
}

// Visits each result of a query, first to last, until f answers non-zero or stops.
template <class F>
KtStatus each_result(KtGeometryQuery *q, F &&f) noexcept {
  // The definition is used unchecked, so the query must have its class set before it is walked.
  KtGeometryQueryDefinition *d = q->definition;
  KtQueryResult *r = nullptr;
  KtStatus status = d->first_result(q, &r);
  KtQueryResult *last = nullptr;
  // The last result is fetched before the loop because the default next_result never runs out.
  // With the default call-backs first and last are the same record, so f runs once and the loop
  // leaves at the comparison below.
  if (status == KI_STATUS_OK) status = d->last_result(q, &last);
  while (status == KI_STATUS_OK && r) {
    bool done = false;
    status = f(r, done);
    if (done || r == last) break;
    KtQueryResult *next = nullptr;
    // The status of f is kept and joined with that of the step, so a failure in either one ends
    // the loop at its condition.
    status |= d->next_result(q, r, &next);
    r = next;
  }
  return status;
}

// The element's counterpart of each_result: the same loop over the operations in ops, ending at
// the last query, at a non-zero status or when f sets done.
template <class F>
KtStatus each_query(KtGeometryElement *e, F &&f) noexcept {
  KtGeometryQuery *q = nullptr, *last = nullptr;
  KtStatus status = e->ops->first_query(e, &q);
  if (status == KI_STATUS_OK) status = e->ops->last_query(e, &last);
  while (status == KI_STATUS_OK && q) {
    bool done = false;
    status = f(q, done);
    if (done || q == last) break;
    KtGeometryQuery *next = nullptr;
    status |= e->ops->next_query(e, q, &next);
    q = next;
  }
  return status;
}

// Called by the definitions tree for a record it lets go. It finds the free list through states(),
// so the tree has to be destroyed while the module's tables and the definitions list still exist.
void destroy_definition(void *d) {
  if (KvPgStates *s = states()) KiFreeListDeallocate(s->definitions, d);
}

// Builds an element with one query of the given class and files it in table 0 under the class
// number. The class must already be defined, or KiGeometryQuerySetClass fails and nothing is
// filed. The state owns the element from then on; the query is handed out so that the caller can
// link dependents to it.
KtStatus new_standard_element(_KtGeometryState *state, uintptr_t klass, KtGeometryQuery **made) noexcept {
  KtGeometryElement *e = KiGeometryElementCreate();
  KtGeometryQuery *q = KiGeometryQueryCreate();
  KtStatus status = e && q ? KiGeometryQuerySetClass(q, klass) : KI_STATUS_NO_MEMORY;
  if (status == KI_STATUS_OK) status = KiGeometryElementAddQuery(e, q);
  // The insert is the last step, so a failure before it leaves no entry in the table that points
  // to a freed element.
  if (status == KI_STATUS_OK) status = KiBinaryTreeInsert(state->tables[0], klass, e);
  if (status != KI_STATUS_OK) {
    // KiGeometryQueryDestroy refuses a query without a definition, so one that never got its class
    // goes straight back to the free list.
    if (q && q->definition) KiGeometryQueryDestroy(q);
    else if (q) KiFreeListDeallocate(states()->queries, q);
    // The element is given back directly: KiGeometryElementDestroy would also destroy its query,
    // which the lines above have already done.
    if (e) KiFreeListDeallocate(states()->elements, e);
    return status;
  }
  *made = q;
  return KI_STATUS_OK;
}

// Destroys both tables and sets each to null; a table that was never created is skipped, which
// lets a half-built state come through here.
KtStatus destroy_tables(_KtGeometryState *state) noexcept {
  KtStatus status = KI_STATUS_OK;
  for (KtBinaryTree &t : state->tables) {
    if (!t) continue;
    uintptr_t key = 0;
    // Table 0's elements are the state's; table 1 holds what its callers own.
    while (&t == &state->tables[0] && KiBinaryTreeGetFirstNode(t, &key) == KI_STATUS_OK && key) {
      void *e = nullptr;
      KiBinaryTreeGetData(t, key, &e);
      // The entry leaves the tree before its element is destroyed. The loop asks for the first
      // node each time round, so without the removal it would meet the same key again.
      KiBinaryTreeRemove(t, key);
      status |= KiGeometryElementDestroy(static_cast<KtGeometryElement *>(e));
    }
    status |= KiBinaryTreeDestroy(t);
    t = nullptr;
  }
  return status;
}

// The derived lists go first, as on a change of the input: the shadow
// list, then the render list (input temporaries get their mark back).
KtStatus drop_lists(_KtGeometryState *state) noexcept {
  KtStatus status = KI_STATUS_OK;
  for (uintptr_t klass : {kKvPgClassShadow, kKvPgClassRender}) {
    void *e = nullptr;
    // A state whose creation failed early may have no table 0 or lack one of the two elements;
    // both cases are passed over.
    if (!state->tables[0] || KiBinaryTreeGetData(state->tables[0], klass, &e) != KI_STATUS_OK || !e) continue;
    KtGeometryQuery *q = static_cast<KtGeometryElement *>(e)->query;
    // The class's own notify_change is called directly with change 0, not through
    // KiGeometryQueryNotifyChange, so neither dependents nor subscribers are visited. The element
    // argument is null here, which a notify_change set for these classes has to accept. The stop
    // answer is not read.
    KtInt32 stop = 0;
    if (q && q->definition && q->definition->notify_change)
      status |= q->definition->notify_change(nullptr, q, 0, nullptr, &stop);
  }
  return status;
}

KtStatus free_state(_KtGeometryState *state) noexcept {
  const KtStatus status = drop_lists(state) | destroy_tables(state);
  // The record is given back whatever the status of the steps before, and its count is not looked
  // at: whoever calls this has settled that the state may go.
  KiFreeListDeallocate(states()->states, state);
  return status;
}

}  // namespace

// The result can still be null, when the module has no tables or no current state yet, so callers
// test it before use.
_KtGeometryState *kv_pg_state_or_current(KtGeometryState state) noexcept {
  if (state) return state;
  KvPgStates *s = states();
  return s ? s->current : nullptr;
}

// ---- states ----

KtGeometryState KiGeometryStateCreate(void) noexcept {
  KvPgStates *s = states();
  auto *state = s ? allocate<_KtGeometryState>(s->states) : nullptr;
  if (!state) return nullptr;
  // The creator's own hold, given up through KiGeometryStateDestroy. Making the state current adds
  // a second one.
  state->count = 1;
  state->tables[0] = KiBinaryTreeCreate(nullptr);
  state->tables[1] = KiBinaryTreeCreate(nullptr);
  KtGeometryQuery *q[3] = {};
  KtStatus status = state->tables[0] && state->tables[1] ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
  // Class k goes to slot k - 1: input (1) to q[0], render (2) to q[1], shadow (3) to q[2].
  for (uintptr_t k = kKvPgClassInput; status == KI_STATUS_OK && k <= kKvPgClassShadow; ++k)
    status = new_standard_element(state, k, &q[k - 1]);
  // Links input to render and render to shadow. A change of the input list thus reaches both
  // derived lists, while a change that starts at render leaves the input alone.
  if (status == KI_STATUS_OK) status = KiGeometryQueryAddDependent(q[0], q[1]);
  if (status == KI_STATUS_OK) status = KiGeometryQueryAddDependent(q[1], q[2]);
  if (status != KI_STATUS_OK) {
    // Also right for a partly built state: the helpers skip null tables and absent elements.
    free_state(state);
    return nullptr;
  }
  return state;
}

// Gives up one hold and frees the state when none is left. For example, a created state has count
// 1, KiGeometryStateSet makes it 2, and the first destroy takes it to 1: it warns that the state
// is still current, answers OK and frees nothing.
KtStatus KiGeometryStateDestroy(KtGeometryState state) noexcept {
  KvPgStates *s = states();
  if (!state || !s) return refuse(KI_GEOMETRY_MSG_DESTROY_NULL, "KtGeometryState");
  // The default state stands in whenever the current one is destroyed, so it has to last until
  // kv_pg_term_geometry_state frees it.
  if (state == s->default_state) return refuse(KI_GEOMETRY_MSG_DEFAULT_STATE);
  if (--state->count < 0) {
    KiDiagnosticBegin(KI_STATUS_WARNING, KI_GEOMETRY_MSG_STATE_COUNT, KI_MODULE_GEOMETRY);
    KiDiagnosticString("KtGeometryState");
    KiDiagnosticGenericPtr(state);
    KiDiagnosticInt32(state->count);
    KiDiagnosticEnd();
  }
  if (state->count > 0) {
    if (state == s->current) diagnostic(KI_GEOMETRY_MSG_CURRENT_REFERENCED);
    return KI_STATUS_OK;
  }
  // The default state becomes current, with a hold of its own, before the record is freed;
  // otherwise s->current would point to a freed state.
  if (state == s->current) {
    diagnostic(KI_GEOMETRY_MSG_CURRENT_DESTROYED);
    ++s->default_state->count;
    s->current = s->default_state;
    kv_pg_module()->render_record = nullptr;
  }
  return free_state(state);
}

KtGeometryState KiGeometryStateGet(void) noexcept { return kv_pg_state_or_current(nullptr); }

// The current state owns one hold of its own. Null is refused here and does not select the default
// state.
KtStatus KiGeometryStateSet(KtGeometryState state) noexcept {
  KvPgStates *s = states();
  if (!state || !s) return refuse(KI_GEOMETRY_MSG_SET_NULL_STATE);
  // Setting the state that is already current changes no count, so repeated calls do not pile up
  // holds.
  if (state == s->current) return KI_STATUS_OK;
  ++state->count;
  // The former state loses its hold but is not freed at this point, whatever its count; freeing is
  // the work of KiGeometryStateDestroy.
  if (s->current && --s->current->count < 0) {
    KiDiagnosticBegin(KI_STATUS_WARNING, KI_GEOMETRY_MSG_STATE_COUNT, KI_MODULE_GEOMETRY);
    KiDiagnosticString("KtGeometryState");
    KiDiagnosticGenericPtr(s->current);
    KiDiagnosticInt32(s->current->count);
    KiDiagnosticEnd();
  }
  s->current = state;
  // Cleared at each change of the current state, here and in KiGeometryStateDestroy.
  kv_pg_module()->render_record = nullptr;
  return KI_STATUS_OK;
}

KtStatus KiGeometryStateGetContext(KtGeometryState state, KtNat32 *context) noexcept {
  _KtGeometryState *g = kv_pg_state_or_current(state);
  if (!g || !context) return KI_STATUS_BAD_ARGUMENT;
  *context = g->context;
  return KI_STATUS_OK;
}

// Stores the number unchecked and then resets the bounds. The answer is that of the reset, so a
// failure can be returned with the new context already in place.
KtStatus KiGeometryStateSetContext(KtGeometryState state, KtNat32 context) noexcept {
  _KtGeometryState *g = kv_pg_state_or_current(state);
  if (!g) return KI_STATUS_BAD_ARGUMENT;
  g->context = context;
  return KiBoundsReset();
}

KtStatus KiGeometryStateGetInputList(KtGeometryState state, KtPrimRef *list) noexcept {
  _KtGeometryState *g = kv_pg_state_or_current(state);
  // Written before the checks below, so a caller that ignores the refusal reads null and not an
  // old value.
  if (list) *list = g ? g->input : nullptr;
  if (!g) return refuse(KI_GEOMETRY_MSG_NO_STATE, "KtGeometryState");
  return list ? KI_STATUS_OK : KI_STATUS_BAD_ARGUMENT;
}

// Keeps the list in the state and also makes it the data of the input element. Setting that data
// sends change 0, which invalidates the input's results and those of the render and shadow queries
// linked behind it.
KtStatus KiGeometryStateSetInputList(KtGeometryState state, KtPrimRef list) noexcept {
  _KtGeometryState *g = kv_pg_state_or_current(state);
  if (!g) return refuse(KI_GEOMETRY_MSG_MISSING_RECORD, "KtGeometryState");
  // Stored before the notification, so a call-back reached by the walk that asks this state for
  // its input list already gets the new one.
  g->input = list;
  return KiGeometryStateElementSetData(g, kKvPgClassInput, list);
}

// Looks in table 0 alone; an element filed in table 1 is not found by this call.
KtStatus KiGeometryStateElementSetData(KtGeometryState state, uintptr_t key, void *data) noexcept {
  _KtGeometryState *g = kv_pg_state_or_current(state);
  if (!g) return refuse(KI_GEOMETRY_MSG_MISSING_RECORD, "KtGeometryState");
  void *e = nullptr;
  if (KiBinaryTreeGetData(g->tables[0], key, &e) != KI_STATUS_OK || !e)
    return refuse(KI_GEOMETRY_MSG_MISSING_RECORD, "KtGeometryElement");
  return KiGeometryElementSetData(static_cast<KtGeometryElement *>(e), data);
}

KtStatus KiGeometryStateGetElement(KtGeometryState state, KtNat32 table, uintptr_t key,
                                   KtGeometryElement **element) noexcept {
  if (!element) return KI_STATUS_BAD_ARGUMENT;
  *element = nullptr;
  // A null state is refused here, while adding, removing and querying take it to mean the current
  // state.
  if (!state) return refuse(KI_GEOMETRY_MSG_NO_STATE, "KtGeometryState");
  if (bad_table("KiGeometryStateGetElement", table)) return KI_STATUS_BAD_ARGUMENT;
  void *e = nullptr;
  // A missing key raises no diagnostic: the tree's status is passed on.
  const KtStatus status = KiBinaryTreeGetData(state->tables[table], key, &e);
  *element = static_cast<KtGeometryElement *>(e);
  return status;
}

// Files an element under a free key. What goes into table 0 is destroyed together with the state;
// what goes into table 1 stays the caller's and has to be destroyed by the caller.
KtStatus KiGeometryStateAddElement(KtGeometryState state, KtNat32 table, uintptr_t key,
                                   KtGeometryElement *element) noexcept {
  _KtGeometryState *g = kv_pg_state_or_current(state);
  if (!element) return refuse(KI_GEOMETRY_MSG_NULL_ELEMENT);
  if (!g) return refuse(KI_GEOMETRY_MSG_NO_STATE, "KtGeometryState");
  if (bad_table("KiGeometryStateAddElement", table)) return KI_STATUS_BAD_ARGUMENT;
  void *present = nullptr;
  // A key in use is refused and the present element stays where it is. To replace an element,
  // remove the old one first.
  if (KiBinaryTreeGetData(g->tables[table], key, &present) == KI_STATUS_OK) {
    KiDiagnosticBegin(KI_STATUS_WARNING, KI_GEOMETRY_MSG_KEY_PRESENT, KI_MODULE_GEOMETRY);
    KiDiagnosticGenericPtr(g);
    KiDiagnosticGenericPtr(reinterpret_cast<void *>(key));
    KiDiagnosticNat32(table);
    KiDiagnosticEnd();
    return KI_STATUS_BAD_ARGUMENT;
  }
  return KiBinaryTreeInsert(g->tables[table], key, element);
}

// Takes the element out of the table without destroying it, in table 0 as well, so from here on it
// belongs to the caller.
KtStatus KiGeometryStateRemoveElement(KtGeometryState state, KtNat32 table, uintptr_t key) noexcept {
  _KtGeometryState *g = kv_pg_state_or_current(state);
  if (!g) return refuse(KI_GEOMETRY_MSG_NO_STATE, "KtGeometryState");
  if (bad_table("KiGeometryStateRemoveElement", table)) return KI_STATUS_BAD_ARGUMENT;
  void *e = nullptr;
  if (KiBinaryTreeGetData(g->tables[table], key, &e) != KI_STATUS_OK || !e) {
    KiDiagnosticBegin(KI_STATUS_WARNING, KI_GEOMETRY_MSG_KEY_ABSENT, KI_MODULE_GEOMETRY);
    KiDiagnosticGenericPtr(reinterpret_cast<void *>(key));
    KiDiagnosticNat32(table);
    KiDiagnosticGenericPtr(g);
    KiDiagnosticEnd();
    return KI_STATUS_INVALID;
  }
  KiBinaryTreeRemove(g->tables[table], key);
  auto *element = static_cast<KtGeometryElement *>(e);
  KtInt32 stop = 0;
  // Change 1 is not a data change: KiQueryResultNotifyChange leaves a result's holds and its valid
  // flag alone for it. The status of the notification is returned, so a failure does not mean that
  // the element is still in the table.
  return element->ops && element->ops->notify_change ? KiGeometryElementNotifyChange(element, 1, nullptr, &stop)
                                                     : KI_STATUS_OK;
}

// Finds the element of the class in table 0 and asks it for its result. The caller gets a hold
// with the result and gives it back through KiGeometryStateQueryClear with the same class.
KtStatus KiGeometryStateQuery(KtGeometryState state, uintptr_t klass, void *data, KtQueryResult **result) noexcept {
  _KtGeometryState *g = kv_pg_state_or_current(state);
  if (result) *result = nullptr;
  if (!g || !result) return KI_STATUS_BAD_ARGUMENT;
  void *e = nullptr;
  KtStatus status = KiBinaryTreeGetData(g->tables[0], klass, &e);
  // A class that is defined but has no element in this state gets one on its first query. An
  // undefined class fails inside new_standard_element.
  if (!e) {
    KtGeometryQuery *q = nullptr;
    const KtStatus made = new_standard_element(g, klass, &q);
    if (made != KI_STATUS_OK) return made == KI_STATUS_NO_MEMORY ? status : made;
    KiBinaryTreeGetData(g->tables[0], klass, &e);
    // The failed lookup is made good by now; its status would otherwise be joined into the answer
    // below.
    status = KI_STATUS_OK;
  }
  return status | KiGeometryElementQuery(static_cast<KtGeometryElement *>(e), klass, data, result);
}

// The counterpart of KiGeometryStateQuery. It never creates an element: a class without one
// answers with the status of the lookup.
KtStatus KiGeometryStateQueryClear(KtGeometryState state, uintptr_t klass, void *data, void *argument) noexcept {
  _KtGeometryState *g = kv_pg_state_or_current(state);
  if (!g) return KI_STATUS_BAD_ARGUMENT;
  void *e = nullptr;
  const KtStatus status = KiBinaryTreeGetData(g->tables[0], klass, &e);
  if (status != KI_STATUS_OK) return status;
  return e ? KiGeometryElementQueryClear(static_cast<KtGeometryElement *>(e), klass, data, argument) : KI_STATUS_OK;
}

// ---- elements ----

KtGeometryElement *KiGeometryElementCreate(void) noexcept {
  KvPgStates *s = states();
  auto *e = s ? allocate<KtGeometryElement>(s->elements) : nullptr;
  // Elements share the one table of operations inside the module's tables and do not copy it, so
  // they must not be used after those tables are gone.
  if (e) e->ops = &s->default_ops;
  return e;
}

// Destroys the element with its first query and that query's result. The element is not looked up
// in any state, so it must be out of its table first, as destroy_tables arranges. The data pointer
// is left alone.
KtStatus KiGeometryElementDestroy(KtGeometryElement *e) noexcept {
  if (!e || !e->ops) return refuse(KI_GEOMETRY_MSG_DESTROY_NULL, "KtGeometryElement");
  KtGeometryQuery *q = nullptr;
  KtStatus status = e->ops->first_query(e, &q);
  if (status == KI_STATUS_OK && q) status = KiGeometryQueryDestroy(q);
  KiFreeListDeallocate(states()->elements, e);
  return status;
}

KtStatus KiGeometryElementAddQuery(KtGeometryElement *e, KtGeometryQuery *q) noexcept {
  if (!e || !q) return refuse(KI_GEOMETRY_MSG_MISSING_RECORD, "KtGeometryElement");
  const KtStatus status = e->ops->add_query(e, q);
  // The back link is set after the operation has accepted the query, so a refused query does not
  // name an element that lacks it. With the default operations a second query replaces the first
  // without destroying it.
  if (status == KI_STATUS_OK) q->element = e;
  return status;
}

KtStatus KiGeometryElementGetQuery(KtGeometryElement *e, uintptr_t key, KtGeometryQuery **q) noexcept {
  if (!e || !q) return refuse(KI_GEOMETRY_MSG_NO_STATE, "KtGeometryState");
  return e->ops->get_query(e, key, q);
}

// Stores the pointer, without taking ownership, and sends change 0. Results are invalidated even
// when the same pointer is set again, as old and new data are not compared.
KtStatus KiGeometryElementSetData(KtGeometryElement *e, void *data) noexcept {
  if (!e) return refuse(KI_GEOMETRY_MSG_MISSING_RECORD, "KtGeometryElement");
  e->data = data;
  KtInt32 stop = 1;
  return e->ops->notify_change ? KiGeometryElementNotifyChange(e, 0, data, &stop) : KI_STATUS_OK;
}

// Returns a held result and computes it when needed. The first query creates the record, holds 1,
// and executes; a second finds it valid, makes it 2 and executes nothing. After two clears the
// count is 0 and the valid flag is gone, so a third query executes again into the same record.
KtStatus KiGeometryElementQuery(KtGeometryElement *e, uintptr_t key, void *data, KtQueryResult **out) noexcept {
  if (out) *out = nullptr;
  if (!e || !out) return KI_STATUS_BAD_ARGUMENT;
  KtGeometryQuery *q = nullptr;
  KtStatus status = e->ops->get_query(e, key, &q);
  // An element whose operation reports OK without a query gives OK with a null result, so callers
  // have to look at the result as well as the status.
  if (status != KI_STATUS_OK || !q) return status;
  if (!q->definition) return KI_STATUS_BAD_ARGUMENT;
  KtQueryResult *r = nullptr;
  status = KiGeometryQueryGetResult(q, data, &r);
  if (status != KI_STATUS_OK) return status;
  if (r) {
    // The hold is taken before the execute call-back runs and taken back below if that fails.
    ++r->holds;
    // Both flags are tested together: valid alone means the kept value is good. A result that also
    // has KI_QUERY_RESULT_ALWAYS fails the comparison and is executed on each query.
    if ((r->flags & (KI_QUERY_RESULT_VALID | KI_QUERY_RESULT_ALWAYS)) == KI_QUERY_RESULT_VALID) {
      *out = r;
      return KI_STATUS_OK;
    }
    status = KiGeometryQueryExecute(q, data, r);
  } else {
    if (!(r = KiQueryResultCreate())) return KI_STATUS_NO_MEMORY;
    r->holds = 1;
    status = KiGeometryQueryAddResult(q, data, r);
    if (status != KI_STATUS_OK) {
      // The query did not take the record, so it is still owned here. Once added, it belongs to
      // the query and must not be destroyed on a failure.
      KiQueryResultDestroy(r);
      return status;
    }
    status = KiGeometryQueryExecute(q, data, r);
  }
  // A failed execution gives the hold back but leaves the record on its query. A new record has no
  // valid flag at that point, so the next query tries the execution again.
  if (status != KI_STATUS_OK) {
    --r->holds;
    return status;
  }
  *out = r;
  return KI_STATUS_OK;
}

KtStatus KiGeometryElementQueryClear(KtGeometryElement *e, uintptr_t key, void *data, void *argument) noexcept {
  if (!e) return KI_STATUS_BAD_ARGUMENT;
  KtGeometryQuery *q = nullptr;
  const KtStatus status = e->ops->get_query(e, key, &q);
  if (status != KI_STATUS_OK) return status;
  return q ? KiGeometryQueryClear(q, data, argument) : KI_STATUS_OK;
}

// Runs the element's own operation first, then passes the change to its queries. A failure of the
// operation ends the walk before any query hears of the change.
KtStatus KiGeometryElementNotifyChange(KtGeometryElement *e, KtNat32 change, void *data, KtInt32 *stop) noexcept {
  if (!e || !stop) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = e->ops->notify_change ? e->ops->notify_change(e, change, data, stop) : KI_STATUS_OK;
  if (status != KI_STATUS_OK || !e->query) return status;
  return each_query(e, [&](KtGeometryQuery *q, bool &done) {
    const KtStatus s = KiGeometryQueryNotifyChange(e, q, change, data, stop);
    // The stop flag is read between one query and the next: it keeps later queries from being
    // told, not the one that set it.
    done = s != KI_STATUS_OK || *stop;
    return s;
  });
}

// ---- queries and definitions ----

KtStatus KiGeometryQueryDefinitionCreate(uintptr_t klass) noexcept {
  // A new class starts with the one-result call-backs and without execute and clear. Until an
  // execute call-back is set, KiGeometryQueryExecute refuses its queries with
  // KI_STATUS_BAD_ARGUMENT; a missing clear is simply skipped.
  KvPgStates *s = states();
  if (!s) return KI_STATUS_BAD_ARGUMENT;
  void *present = nullptr;
  // A class is defined once; a second call leaves the present call-backs untouched.
  if (KiBinaryTreeGetData(s->definitions_tree, klass, &present) == KI_STATUS_OK) return KI_STATUS_BAD_ARGUMENT;
  auto *d = allocate<KtGeometryQueryDefinition>(s->definitions);
  if (!d) return KI_STATUS_NO_MEMORY;
  *d = {nullptr, query_stop_unless_data, nullptr, result_add, result_get, result_remove,
        result_first, result_next, result_first};
  const KtStatus status = KiBinaryTreeInsert(s->definitions_tree, klass, d);
  // The tree did not take the record, so its destroy function will not see it and it has to be
  // given back here.
  if (status != KI_STATUS_OK) KiFreeListDeallocate(s->definitions, d);
  return status;
}

// Queries keep a plain pointer to this record from KiGeometryQuerySetClass, so the queries of the
// class must be gone before the class is.
KtStatus KiGeometryQueryDefinitionDestroy(uintptr_t klass) noexcept {
  KtStatus status;
  if (!definition_of(klass, &status)) return status;
  return KiBinaryTreeRemove(states()->definitions_tree, klass);  // its destroy frees the record
}

// Changes the shared record, so queries already made of this class use the new function from their
// next call on. The slots first_result, last_result, next_result and remove_result are called
// without a null test and need a function; the other five are tested where they are used.
KtStatus KiGeometryQuerySetCallBack(uintptr_t klass, KtNat32 kind, KtFunc function) noexcept {
  KtStatus status;
  KtGeometryQueryDefinition *d = definition_of(klass, &status);
  if (status != KI_STATUS_OK && status != 2) return status;
  if (!d) return KI_STATUS_INVALID;
  if (kind > 8) return KI_STATUS_BAD_ARGUMENT;
  // The record is addressed as an array of nine function pointers. Kinds and slots differ in
  // order: kind 4 gives kSlotOfKind[4] = 1, which is notify_change, and kind 1 gives slot 3,
  // add_result.
  reinterpret_cast<KtFunc *>(d)[kSlotOfKind[kind]] = function;
  return KI_STATUS_OK;
}

KtStatus KiGeometryQueryGetCallBack(uintptr_t klass, KtNat32 kind, KtFunc *function) noexcept {
  KtStatus status;
  KtGeometryQueryDefinition *d = definition_of(klass, &status);
  if (status != KI_STATUS_OK && status != 2) return status;
  if (!d) return KI_STATUS_INVALID;
  if (kind > 8 || !function) return KI_STATUS_BAD_ARGUMENT;
  *function = reinterpret_cast<KtFunc *>(d)[kSlotOfKind[kind]];
  return KI_STATUS_OK;
}
// The cast in the two calls above depends on this size. A member added to the definition or moved
// within it also needs a matching change to kSlotOfKind.
static_assert(sizeof(KtGeometryQueryDefinition) == 9 * sizeof(KtFunc), "nine slots, read by kind");

KtGeometryQuery *KiGeometryQueryCreate(void) noexcept {
  KvPgStates *s = states();
  return s ? allocate<KtGeometryQuery>(s->queries) : nullptr;
}

// Links the query to the shared record of the class. If the class is unknown, the query keeps what
// it had.
KtStatus KiGeometryQuerySetClass(KtGeometryQuery *q, uintptr_t klass) noexcept {
  if (!q) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status;
  KtGeometryQueryDefinition *d = definition_of(klass, &status);
  if (status != KI_STATUS_OK) return status;
  q->klass = klass;
  q->definition = d;
  return KI_STATUS_OK;
}

// Destroys the query and its first result without regard to holds still on that result. The
// query's element is not told, so its query word must not be used afterwards;
// KiGeometryElementDestroy frees the element right after.
KtStatus KiGeometryQueryDestroy(KtGeometryQuery *q) noexcept {
  if (!q || !q->definition) return refuse(KI_GEOMETRY_MSG_DESTROY_NULL, "KtGeometryQuery");
  KtQueryResult *r = nullptr;
  KtStatus status = q->definition->first_result(q, &r);
  if (status == KI_STATUS_OK && r) {
    status = KiQueryResultDestroy(r);
    q->definition->remove_result(q);
  }
  // Gives up the list of dependents with no destroy function: the dependent queries have elements
  // of their own, which destroy them.
  status |= KiGenericReferenceDestroy(q->dependents, nullptr);
  KiFreeListDeallocate(states()->queries, q);
  return status;
}

// Makes the dependent hear of the changes this query hears of; it is referenced, not owned.
// KiGeometryQueryNotifyChange follows these links by recursion and keeps no record of where it has
// been, so they must never lead back to a query already on the path.
KtStatus KiGeometryQueryAddDependent(KtGeometryQuery *q, KtGeometryQuery *dependent) noexcept {
  if (!q) return KI_STATUS_BAD_ARGUMENT;
  _gref *node = KiGenericReferenceCreate(dependent);
  if (!node) return KI_STATUS_NO_MEMORY;
  // In front: the new node becomes the first, the handle stays.
  q->dependents = q->dependents ? (node->next = q->dependents->next, q->dependents->next = node, q->dependents) : node;
  return KI_STATUS_OK;
}

KtStatus KiGeometryQueryAddResult(KtGeometryQuery *q, void *data, KtQueryResult *r) noexcept {
  if (!q) return refuse(KI_GEOMETRY_MSG_MISSING_RECORD, "KtGeometryQuery");
  if (!q->definition || !q->definition->add_result) return KI_STATUS_BAD_ARGUMENT;
  return q->definition->add_result(q, data, r);
}

KtStatus KiGeometryQueryGetResult(KtGeometryQuery *q, void *data, KtQueryResult **r) noexcept {
  if (!q) return refuse(KI_GEOMETRY_MSG_MISSING_RECORD, "KtGeometryQuery");
  if (!q->definition || !q->definition->get_result || !r) return KI_STATUS_BAD_ARGUMENT;
  return q->definition->get_result(q, data, r);
}

// Runs the call-back on a result record the caller supplies. The valid flag is added on success
// alone, and the other flags stay as they are.
KtStatus KiGeometryQueryExecute(KtGeometryQuery *q, void *data, KtQueryResult *r) noexcept {
  if (!q || !q->definition || !q->definition->execute || !r) return KI_STATUS_BAD_ARGUMENT;
  const KtStatus status = q->definition->execute(q, data, r);
  if (status == KI_STATUS_OK) r->flags |= KI_QUERY_RESULT_VALID;
  return status;
}

// Gives back one hold. A query with no result, or one whose holds are already 0, answers OK and
// calls nothing, so a clear that comes after an input change has dropped the holds does no harm to
// the count.
KtStatus KiGeometryQueryClear(KtGeometryQuery *q, void *data, void *argument) noexcept {
  KtQueryResult *r = nullptr;
  if (KiGeometryQueryGetResult(q, data, &r) != KI_STATUS_OK || !r || r->holds == 0) return KI_STATUS_OK;
  --r->holds;
  // The call-back runs on each clear, not just the last, and sees the count already lowered: holds
  // 0 tells it that nobody uses the result any more. The valid flag is removed after it returns.
  const KtStatus status = q->definition->clear ? q->definition->clear(q, data, argument, r) : KI_STATUS_OK;
  if (r->holds == 0) r->flags &= ~KI_QUERY_RESULT_VALID;
  return status;
}

// Goes depth first. For a new input list the input, render and shadow queries are notified in that
// order, then the results are invalidated in reverse: shadow, render, input.
KtStatus KiGeometryQueryNotifyChange(KtGeometryElement *e, KtGeometryQuery *q, KtNat32 change, void *data,
                                     KtInt32 *stop) noexcept {
  if (!q || !q->definition || !stop) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = q->definition->notify_change ? q->definition->notify_change(e, q, change, data, stop) : KI_STATUS_OK;
  if (status != KI_STATUS_OK) return status;
  // kv_pg_each_ref is given no way to stop early, so the status test inside skips the remaining
  // dependents after a failure. The nodes are read as primitive refs whose primitive field carries
  // a query.
  kv_pg_each_ref(reinterpret_cast<KtPrimRef>(q->dependents), [&](KtPrimRef n) {
    if (status == KI_STATUS_OK)
      status = KiGeometryQueryNotifyChange(e, reinterpret_cast<KtGeometryQuery *>(n->primitive), change, data, stop);
  });
  if (status != KI_STATUS_OK) return status;
  return each_result(q, [&](KtQueryResult *r, bool &done) {
    const KtStatus s = KiQueryResultNotifyChange(e, q, r, change, data, stop);
    done = s != KI_STATUS_OK || *stop;
    return s;
  });
}

// ---- results and subscribers ----

KtQueryResult *KiQueryResultCreate(void) noexcept {
  // A new result has no holds, no flags and no value, and belongs to no query until
  // KiGeometryQueryAddResult takes it.
  KvPgStates *s = states();
  return s ? allocate<KtQueryResult>(s->results) : nullptr;
}

// Frees the record and its two lists of references. The value, the dependent results and the
// subscribers themselves are not destroyed.
KtStatus KiQueryResultDestroy(KtQueryResult *r) noexcept {
  if (!r) return refuse(KI_GEOMETRY_MSG_DESTROY_NULL, "KtQueryResult");
  const KtStatus status =
      KiGenericReferenceDestroy(r->dependents, nullptr) | KiGenericReferenceDestroy(r->subscribers, nullptr);
  KiFreeListDeallocate(states()->results, r);
  return status;
}

KtStatus KiQueryResultGetResult(KtQueryResult *r, void **value) noexcept {
  if (!value) return KI_STATUS_BAD_ARGUMENT;
  *value = r ? r->value : nullptr;
  return KI_STATUS_OK;
}
// Stores the pointer as it is. A former value is not released and the valid flag does not change.
KtStatus KiQueryResultSetResult(KtQueryResult *r, void *value) noexcept {
  if (!r) return KI_STATUS_BAD_ARGUMENT;
  r->value = value;
  return KI_STATUS_OK;
}
KtStatus KiQueryResultGetFlags(KtQueryResult *r, KtNat32 *flags) noexcept {
  if (!flags) return KI_STATUS_BAD_ARGUMENT;
  *flags = r ? r->flags : 0;
  return KI_STATUS_OK;
}
// Replaces the whole word. To add KI_QUERY_RESULT_ALWAYS to a computed result, read the flags
// first and keep KI_QUERY_RESULT_VALID in the new value.
KtStatus KiQueryResultSetFlags(KtQueryResult *r, KtNat32 flags) noexcept {
  if (!r) return KI_STATUS_BAD_ARGUMENT;
  r->flags = flags;
  return KI_STATUS_OK;
}
KtInt32 KvQueryResultGetHolds(KtQueryResult *r) noexcept { return r ? r->holds : 0; }

namespace {
KtStatus push_front(_gref *&ring, void *item) noexcept {
  _gref *node = KiGenericReferenceCreate(item);
  if (!node) return KI_STATUS_NO_MEMORY;
  // The handle stays on the node added first and new nodes go right behind it: a ring with handle
  // A becomes A, B after adding B, and A, C, B after adding C. The caller's pointer changes just
  // once, when the ring was empty.
  ring = ring ? (node->next = ring->next, ring->next = node, ring) : node;
  return KI_STATUS_OK;
}
}  // namespace

// The dependent is invalidated along with this result but is not owned by it. As with queries, the
// links are followed by recursion and must not form a loop.
KtStatus KiQueryResultAddDependent(KtQueryResult *r, KtQueryResult *dependent) noexcept {
  return r ? push_front(r->dependents, dependent) : KI_STATUS_BAD_ARGUMENT;
}
// The subscriber is referenced, not copied, so it has to live as long as the result can still be
// notified. Adding it twice gets it called twice.
KtStatus KiQueryResultAddSubscriber(KtQueryResult *r, KtSubscriber *subscriber) noexcept {
  return r ? push_front(r->subscribers, subscriber) : KI_STATUS_BAD_ARGUMENT;
}

// The end of the walk, where a data change takes effect: the result is invalidated, then its
// dependents, then its subscribers are called.
KtStatus KiQueryResultNotifyChange(KtGeometryElement *e, KtGeometryQuery *q, KtQueryResult *r, KtNat32 change,
                                   void *data, KtInt32 *stop) noexcept {
  if (!r || !stop) return KI_STATUS_BAD_ARGUMENT;
  if (change != 0) {
    *stop = 1;  // the result stays
    return KI_STATUS_OK;
  }
  *stop = 0;
  // Drops all holds at once, however many users there are. The record and its value pointer stay,
  // and the next query executes into the same record. This comes before the calls below, so a
  // subscriber that queries again gets a new execution and not the old value.
  r->holds = 0;
  r->flags &= ~KI_QUERY_RESULT_VALID;
  KtStatus status = KI_STATUS_OK;
  kv_pg_each_ref(reinterpret_cast<KtPrimRef>(r->dependents), [&](KtPrimRef n) {
    if (status == KI_STATUS_OK)
      status = KiQueryResultNotifyChange(e, q, reinterpret_cast<KtQueryResult *>(n->primitive), change, data, stop);
  });
  // Subscribers run last and are skipped if a dependent or an earlier subscriber failed. A stop
  // flag set by one of them does not silence the others; it is read by the walk over the query's
  // results.
  kv_pg_each_ref(reinterpret_cast<KtPrimRef>(r->subscribers), [&](KtPrimRef n) {
    if (status == KI_STATUS_OK)
      status = KiSubscriberNotifyChange(reinterpret_cast<KtSubscriber *>(n->primitive), e, q, r, change, data, stop);
  });
  return status;
}

// Starts without a function, and notifying such a subscriber answers OK and does nothing.
KtSubscriber *KiSubscriberCreate(void) noexcept {
  KvPgStates *s = states();
  return s ? allocate<KtSubscriber>(s->subscribers) : nullptr;
}
KtStatus KiSubscriberSetFunction(KtSubscriber *subscriber, KtSubscriberNotifyFunc notify) noexcept {
  if (!subscriber) return KI_STATUS_BAD_ARGUMENT;
  subscriber->notify = notify;
  return KI_STATUS_OK;
}
// The references that results keep to the subscriber are not looked for, so those results must be
// gone or no longer notified by then.
KtStatus KiSubscriberDestroy(KtSubscriber *subscriber) noexcept {
  if (!subscriber) return refuse(KI_GEOMETRY_MSG_DESTROY_NULL, "KtSubscriber");
  return KiFreeListDeallocate(states()->subscribers, subscriber);
}
KtStatus KiSubscriberNotifyChange(KtSubscriber *subscriber, KtGeometryElement *e, KtGeometryQuery *q,
                                  KtQueryResult *r, KtNat32 change, void *data, KtInt32 *stop) noexcept {
  if (!subscriber || !stop) return KI_STATUS_BAD_ARGUMENT;
  return subscriber->notify ? subscriber->notify(subscriber, e, q, r, change, data, stop) : KI_STATUS_OK;
}

constexpr KtStatus kNotBuilt = 0x100;
KtStatus KiGeometryStateElementGetData(void) noexcept { return kNotBuilt; }
KtStatus KiGeometryStateElementQuery(void) noexcept { return kNotBuilt; }
KtStatus KiGeometryStateElementQueryClear(void) noexcept { return kNotBuilt; }
KtStatus KiGeometryStateRead(void) noexcept { return kNotBuilt; }
KtStatus KiGeometryStateWrite(void) noexcept { return kNotBuilt; }
KtStatus KiGeometryQueryRemoveDependent(void) noexcept { return kNotBuilt; }
KtStatus KiQueryResultRemoveDependent(void) noexcept { return kNotBuilt; }
KtStatus KiQueryResultRemoveSubscriber(void) noexcept { return kNotBuilt; }
KtStatus KiGeometryStateDebug(KtGeometryState) noexcept { return KI_STATUS_OK; }
KtStatus KiGeometryElementDebug(KtGeometryElement *) noexcept { return KI_STATUS_OK; }
KtStatus KiGeometryQueryDebug(KtGeometryQuery *) noexcept { return KI_STATUS_OK; }
KtStatus KiQueryResultDebug(KtQueryResult *) noexcept { return KI_STATUS_OK; }
KtStatus KiSubscriberDebug(KtSubscriber *) noexcept { return KI_STATUS_OK; }

// ---- start and stop ----

KtStatus kv_pg_init_geometry_state() noexcept {
  kv_pg_vars *v = kv_pg_module();
  auto *s = static_cast<KvPgStates *>(KiAllocate(sizeof(KvPgStates)));
  if (!s) return KI_STATUS_NO_MEMORY;
  std::memset(static_cast<void *>(s), 0, sizeof *s);
  // Published before the tables are filled, because the create calls used further down and the
  // tree's destroy function all reach them through states().
  v->states = s;
  s->states = KiFreeListCreate(KI_FREE_LIST_GEOMETRY_STATES, sizeof(_KtGeometryState));
  s->elements = KiFreeListCreate(KI_FREE_LIST_GEOMETRY_ELEMENTS, sizeof(KtGeometryElement));
  s->queries = KiFreeListCreate(KI_FREE_LIST_GEOMETRY_QUERIES, sizeof(KtGeometryQuery));
  s->results = KiFreeListCreate(KI_FREE_LIST_GEOMETRY_RESULTS, sizeof(KtQueryResult));
  s->subscribers = KiFreeListCreate(KI_FREE_LIST_GEOMETRY_SUBSCRIBERS, sizeof(KtSubscriber));
  s->definitions = KiFreeListCreate(KI_FREE_LIST_GEOMETRY_SUBSCRIBERS, sizeof(KtGeometryQueryDefinition));
  // The last query is answered by element_first too, since with one query the first is also the
  // last.
  s->default_ops = {element_add, element_get, element_remove, element_first, element_next, element_first,
                    stop_unless_data};
  s->definitions_tree = KiBinaryTreeCreate(destroy_definition);
  if (!s->states || !s->elements || !s->queries || !s->results || !s->subscribers || !s->definitions ||
      !s->definitions_tree) {
    // The stop call tests each part for null, so it can undo a start that got just some of them;
    // the zeroing above makes that test possible.
    kv_pg_term_geometry_state();
    return KI_STATUS_NO_MEMORY;
  }
  // The classes come before the state: creating a state builds elements of the three standard
  // classes and fails if they have no definition.
  KtStatus status = kv_pg_create_plist_state_classes();
  // The default state is also the first current one, with the count of 1 from its creation.
  if (status == KI_STATUS_OK && !(s->default_state = s->current = KiGeometryStateCreate())) status = KI_STATUS_NO_MEMORY;
  if (status != KI_STATUS_OK) kv_pg_term_geometry_state();
  return status;
}

// Undoes the start in reverse: state, definitions, free lists, then the tables themselves. A
// second call finds no tables and answers OK.
KtStatus kv_pg_term_geometry_state() noexcept {
  kv_pg_vars *v = kv_pg_module();
  KvPgStates *s = v ? v->states : nullptr;
  if (!s) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  // Goes past KiGeometryStateDestroy, which refuses the default state. The definitions must still
  // exist here, as destroying the state's queries calls their call-backs.
  if (s->default_state) status |= free_state(s->default_state);
  s->default_state = s->current = nullptr;
  v->render_record = nullptr;
  // The tree hands each definition back to its free list, so this has to come before the lists are
  // destroyed and before v->states is cleared.
  if (s->definitions_tree) status |= KiBinaryTreeDestroy(s->definitions_tree);
  s->definitions_tree = nullptr;
  for (KtFreeList list : {s->states, s->elements, s->queries, s->results, s->subscribers, s->definitions})
    if (list) status |= KiFreeListDestroy(list);
  KiDeallocate(s);
  v->states = nullptr;
  return status;
}
