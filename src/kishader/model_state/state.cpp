/*
** Model states: creation with the ten built-in classes, the public store,
** update, enquire, compare and destroy entries that dispatch through the
** callback tables, nominal memory accounting, and the default callbacks
** of the state, class and object levels with their compare requests.
**
** Class walks visit the most recently added instance first, then the
** others in the order added; object walks go by ascending key. Lists a
** compare or enquiry hands out live in the state's list cache. One thread
** at a time, between renders.
*/
#include <new>

#include "kishader/model_state/model_state_private.h"
#include "kishader/shading_private.h"
#include "ki/shader.h"
#include "ki/status.h"

namespace {

// Creation order of a new state's classes; the first three get object 0.
constexpr KtNat32 kCreationOrder[] = {
    KI_MODEL_STATE_CLASS_VIEW,     KI_MODEL_STATE_CLASS_FOREGROUND,    KI_MODEL_STATE_CLASS_BACKGROUND,
    KI_MODEL_STATE_CLASS_MATERIAL, KI_MODEL_STATE_CLASS_TEXTURE_SPACE, KI_MODEL_STATE_CLASS_GEOMETRY,
    KI_MODEL_STATE_CLASS_LIGHT,    KI_MODEL_STATE_CLASS_TONE,          KI_MODEL_STATE_CLASS_CONTROL,
    KI_MODEL_STATE_CLASS_LIGHT_GROUP};
// Counts entries from the front of kCreationOrder, so the view, foreground and background classes
// must stay first there; the other seven start without objects.
constexpr size_t kSingleObjectClasses = 3;

// Initialised by position, so the entries must follow the member order of KtModelStateCallBacks.
// KiModelStateCreate copies this table into each state, which leaves the constant itself
// unchanged.
constexpr KtModelStateCallBacks kStateDefaults = {kv_si_def_model_state_compare, kv_si_def_model_state_update,
                                                  kv_si_KERO_model_state_store, kv_si_def_model_state_enquire,
                                                  kv_si_def_model_state_destroy};

// Nominal sizes the accounting reports, whatever the host layout.
constexpr KtNat32 kNominalRecord = 60, kNominalObjectExtra = 4, kNominalGeometry = 44;

void fail_result(KtData *result) noexcept { kv_si_set_pointer(result, KI_TYPE_GENERIC_PTR, nullptr); }

// Looks the object callbacks up by class id, not through an instance, so one table serves the
// objects of that class in every state. The answer is null for an unknown class, and callers test
// both the table and the entry they need.
KtModelStateCallBacks *object_table(KtNat32 class_id) noexcept {
  KtModelStateClass *c = kv_si_model_state_class(class_id);
  return c ? c->object_call_backs : nullptr;
}

bool holds(KtModelState state, KtNat32 class_id) noexcept { return KiModelStateGetClass(state, class_id) != nullptr; }

// The two-way id check of two sets: SAME or DIFFERENT.
template <class A, class B, class HasA, class HasB>
KtNat32 same_ids(const A &left, const B &right, HasA in_left, HasB in_right) noexcept {
  // One walk is not enough: left ids 1, 2 against right ids 1, 2, 3 pass the first loop, and only
  // the second finds that 3 is missing on the left.
  for (auto *x : left)
    if (!in_right(x)) return KI_MODEL_STATE_DIFFERENT;
  for (auto *x : right)
    if (!in_left(x)) return KI_MODEL_STATE_DIFFERENT;
  return KI_MODEL_STATE_SAME;
}

KtNat32 state_structure(KtModelState l, KtModelState r) noexcept {
  auto lc = kv_si_state_classes(l), rc = kv_si_state_classes(r);
  if (lc.empty()) return rc.empty() ? KI_MODEL_STATE_SAME : KI_MODEL_STATE_DIFFERENT;
  return same_ids(
      lc, rc, [&](KtModelStateClassInstance i) { return holds(l, i->class_id); },
      [&](KtModelStateClassInstance i) { return holds(r, i->class_id); });
}

// A null instance stands for a class that its state does not have, so two nulls are the same and
// one null is a difference. Otherwise only object ids are matched, not their items.
KtNat32 class_structure(KtModelStateClassInstance l, KtModelStateClassInstance r) noexcept {
  if (!l || !r) return !l && !r ? KI_MODEL_STATE_SAME : KI_MODEL_STATE_DIFFERENT;
  return same_ids(
      kv_si_class_objects(l), kv_si_class_objects(r),
      [&](KtModelStateObject o) { return KiModelStateClassGetObject(l, o->id) != nullptr; },
      [&](KtModelStateObject o) { return KiModelStateClassGetObject(r, o->id) != nullptr; });
}

// Hands a collected list out: the owner's list cache, {11, list} (or null).
KtStatus hand_out(KtModelState owner, const std::vector<void *> &items, KtData *result) noexcept {
  // An empty vector is a valid answer and becomes a null list with an OK status. The list goes
  // into the owner's cache, which releases the list handed out before, so a caller must finish
  // with one answer before asking the same state for the next.
  _gref *list = items.empty() ? nullptr : KiGenericListCreate(static_cast<KtInt32>(items.size()), items.data());
  if (!items.empty() && !list) return KI_STATUS_FATAL_NO_MEMORY;
  if (owner) kv_si_state_set_list_cache(owner, list);
  kv_si_set_pointer(result, KI_TYPE_GENERIC_PTR, list);
  return KI_STATUS_OK;
}

// A member's compare with no request: status, answer in cell.
KtStatus class_compare(KtModelStateClassInstance l, KtModelStateClassInstance r, KtNat32 class_id,
                       KtData *cell) noexcept {
  // A class without a compare callback counts as the same, so it never makes two states differ.
  // The null request makes the default class compare do a full comparison.
  KtFunc f = nullptr;
  KtStatus s = KiModelStateClassGetCallBack(class_id, KI_MODEL_STATE_CALL_BACK_COMPARE, &f);
  if (s) return s;
  if (!f) {
    kv_si_set_enum(cell, KI_MODEL_STATE_SAME);
    return KI_STATUS_OK;
  }
  return reinterpret_cast<KtModelStateCompareFunc>(f)(l, r, class_id, 0, nullptr, cell);
}

bool is_same(const KtData &cell) noexcept { return cell.type == KI_TYPE_ENUM && cell.value.n32 == KI_MODEL_STATE_SAME; }

KtStatus run_store(KtFunc f, void *target, KtNat32 kind, KtData *data) noexcept {
  return f ? reinterpret_cast<KtModelStateStoreFunc>(f)(target, kind, data) : KI_STATUS_OK;
}

// Holds the module's detach-textures setting at 0 for its lifetime.
class DetachTexturesOff {
 public:
  // The saved value is put back on every way out of the scope. Copying is deleted because a second
  // destructor would write the saved value again later. With no module context the guard does
  // nothing.
  DetachTexturesOff() noexcept : c_(kv_si_context()) {
    if (c_) {
      saved_ = c_->detach_textures;
      c_->detach_textures = 0;
    }
  }
  ~DetachTexturesOff() {
    if (c_) c_->detach_textures = saved_;
  }
  DetachTexturesOff(const DetachTexturesOff &) = delete;
  DetachTexturesOff &operator=(const DetachTexturesOff &) = delete;

 private:
  KtShadingModuleContext *c_;
  KtBoolean saved_ = 0;
};

}  // namespace

// Returns a copy of the list, so callers may change the state's classes during a walk. Classes
// added in the order 1, 2, 3 come out as 3, 1, 2; for a new state the light group comes first,
// then the view.
std::vector<KtModelStateClassInstance> kv_si_state_classes(KtModelState state) noexcept {
  std::vector<KtModelStateClassInstance> out;
  if (!state || !state->classes || state->classes->empty()) return out;
  const auto &v = *state->classes;
  out.reserve(v.size());
  out.push_back(v.back());
  out.insert(out.end(), v.begin(), v.end() - 1);
  return out;
}

// A state holds at most one handed-out list, and setting another destroys the nodes of the old
// one, but not the items they point to. Passing null just empties the cache. The test for the same
// pointer keeps a list from being freed and then stored again.
void kv_si_state_set_list_cache(KtModelState state, _gref *list) noexcept {
  if (!state) return;
  if (state->list_cache && state->list_cache != list) KiGenericReferenceDestroy(state->list_cache, nullptr);
  state->list_cache = list;
}

// ---- Model states ----

KtModelState KiModelStateCreate() noexcept {
  KvSiModelStateModule *m = kv_si_model_state_module();
  if (!m) return nullptr;
  auto *s = static_cast<KtModelState>(kv_si_zeroed(sizeof(_KtModelState)));
  if (!s) return nullptr;
  s->call_backs = static_cast<KtModelStateCallBacks *>(KiAllocate(sizeof(KtModelStateCallBacks)));
  s->classes = new (std::nothrow) std::vector<KtModelStateClassInstance>;
  bool ok = s->call_backs && s->classes;
  if (ok) {
    *s->call_backs = kStateDefaults;
    s->id = m->counter++;
    s->status = KI_MODEL_STATE_CREATED;
    try {
      // Reserving room for all ten classes now means that push_back in KiModelStateAddClass needs
      // no new memory below, and its status need not be looked at there.
      s->classes->reserve(std::size(kCreationOrder));
    } catch (...) {
      ok = false;
    }
  }
  for (size_t n = 0; ok && n < std::size(kCreationOrder); ++n) {
    KtModelStateClassInstance i = KiModelStateClassCreateInstance(s, kCreationOrder[n]);
    if (!i) {
      ok = false;
      break;
    }
    KiModelStateAddClass(s, i);
    if (n < kSingleObjectClasses)  // when the object cannot be had, the class stays empty
      if (KtModelStateObject o = KiModelStateObjectCreateInstance(i, 0))
        if (KiModelStateClassAddObject(i, o)) KiModelStateObjectDestroyInstance(o);
  }
  // Undoes a partial creation. Classes can only have been added if the callback table was
  // allocated, so testing the table is enough; the default destroy also copes with a missing class
  // vector.
  if (!ok) {
    if (s->call_backs) kv_si_def_model_state_destroy(s);
    delete s->classes;
    KiDeallocate(s->call_backs);
    KiDeallocate(s);
    return nullptr;
  }
  return s;
}

// Frees the state even when the destroy callback fails, so the handle is dead in either case and
// the status only reports what happened.
KtStatus KiModelStateDestroy(KtModelState state) noexcept {
  if (!state) return KI_STATUS_ERROR_BAD_ARGUMENT;
  DetachTexturesOff hold;  // releasing stored copies never detaches cached textures
  KtModelStateDestroyFunc f = state->call_backs->destroy;
  KtStatus status = f ? f(state) : KI_STATUS_OK;
  KiDeallocate(state->call_backs);
  kv_si_state_set_list_cache(state, nullptr);
  delete state->classes;
  KiDeallocate(state);
  return status;
}

KtStatus KiModelStateStore(KtModelState state, KtNat32 kind, KtData *data) noexcept {
  if (!state) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtModelStateStoreFunc f = state->call_backs->store;
  if (!f) return KI_STATUS_OK;
  KtStatus s = f(state, kind, data);
  // Any status other than 0 marks the state as failed, and KiModelStateCompare refuses a state
  // that is not marked stored. Without a store callback the mark stays as it was.
  state->status = s == 0 ? KI_MODEL_STATE_STORED : KI_MODEL_STATE_FAILED;
  return s;
}

KtStatus KiModelStateUpdate(KtModelState state, KtNat32 class_id, KtNat32 object_id, KtData *value) noexcept {
  if (!state) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // The two ids choose the level: 0 and 0 mean the state, a class id with object id 0 the class,
  // and both set a single object. An object id without a class id is an error. Object 0 of the
  // view, foreground or background class can therefore be reached only through its class.
  if (!class_id && !object_id) {
    KtModelStateUpdateFunc f = state->call_backs->update;
    return f ? f(state, 0, 0, value) : KI_STATUS_OK;
  }
  if (!class_id) {
    kv_si_model_state_report(KI_STATUS_ERROR_BAD_ARGUMENT, KV_SI_MSG_MODEL_STATE_NO_CLASS_ID, "KiModelStateUpdate",
                             nullptr, 0);
    return KI_STATUS_MODEL_STATE_NOT_FOUND;
  }
  KtModelStateClassInstance i = KiModelStateGetClass(state, class_id);
  if (!i) {
    kv_si_model_state_report(KI_STATUS_ERROR_BAD_ARGUMENT, KV_SI_MSG_MODEL_STATE_CLASS_MISSING, "KiModelStateUpdate",
                             &class_id, 1);
    return KI_STATUS_MODEL_STATE_NOT_FOUND;
  }
  if (!object_id) {
    KtModelStateUpdateFunc f = i->call_backs->update;
    return f ? f(i, class_id, 0, value) : KI_STATUS_OK;
  }
  KtModelStateObject o = KiModelStateClassGetObject(i, object_id);
  if (!o) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // The class level uses the table of the instance, the object level the one shared by the class
  // id. A missing entry at any level means there is nothing to update and is no error.
  KtModelStateCallBacks *t = object_table(class_id);
  return t && t->update ? t->update(o, class_id, object_id, value) : KI_STATUS_OK;
}

KtStatus KiModelStateEnquire(KtModelState state, KtNat32 class_id, KtNat32 object_id, KtData *extra,
                             KtData *result) noexcept {
  if (!state) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtStatus s = KI_STATUS_OK;
  if (!class_id && !object_id) {
    KtModelStateEnquireFunc f = state->call_backs->enquire;
    s = f ? f(state, 0, 0, extra, result) : KI_STATUS_MODEL_STATE_NOT_FOUND;
  } else if (!class_id) {
    kv_si_model_state_report(KI_STATUS_ERROR_BAD_ARGUMENT, KV_SI_MSG_MODEL_STATE_NO_CLASS_ID, "KiModelStateEnquire",
                             nullptr, 0);
    s = KI_STATUS_ERROR_BAD_ARGUMENT;
  } else if (KtModelStateClassInstance i = KiModelStateGetClass(state, class_id); !i) {
    kv_si_model_state_report(KI_STATUS_ERROR_BAD_ARGUMENT, KV_SI_MSG_MODEL_STATE_CLASS_MISSING,
                             "KiModelStateEnquire", &class_id, 1);
    s = KI_STATUS_MODEL_STATE_NOT_FOUND;
  } else if (!object_id) {
    KtModelStateEnquireFunc f = i->call_backs->enquire;
    s = f ? f(i, class_id, 0, extra, result) : KI_STATUS_MODEL_STATE_NOT_FOUND;
  } else if (KtModelStateObject o = KiModelStateClassGetObject(i, object_id); !o) {
    // An absent object is a normal answer: a null pointer with an OK status, and without the
    // warning below.
    fail_result(result);
    return KI_STATUS_OK;
  } else {
    KtModelStateCallBacks *t = object_table(class_id);
    s = t && t->enquire ? t->enquire(o, class_id, object_id, extra, result) : KI_STATUS_MODEL_STATE_NOT_FOUND;
  }
  if (s) {
    kv_si_model_state_report(KI_STATUS_WARNING, KV_SI_MSG_MODEL_STATE_CALL_FAILED, "KiModelStateEnquire", nullptr, 0);
    fail_result(result);
  }
  return s;
}

KtStatus KiModelStateCompare(KtModelState left, KtModelState right, KtNat32 class_id, KtNat32 object_id,
                             KtData *request, KtData *result) noexcept {
  // Both states must have been stored successfully. A refusal here returns before the result cell
  // is touched, unlike the failures further down, which clear it.
  if (!left || !right || left->status != KI_MODEL_STATE_STORED || right->status != KI_MODEL_STATE_STORED)
    return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtStatus s;
  if (!class_id && !object_id) {
    KtModelStateCompareFunc f = left->call_backs->compare;
    s = f ? f(left, right, 0, 0, request, result) : KI_STATUS_MODEL_STATE_NOT_FOUND;
  } else if (!class_id) {
    kv_si_model_state_report(KI_STATUS_WARNING, KV_SI_MSG_MODEL_STATE_NO_CLASS_ID, "KiModelStateCompare", nullptr, 0);
    s = KI_STATUS_MODEL_STATE_NOT_FOUND;
  } else {
    // Either instance may be null when its state lacks the class. Both go to the callback as they
    // are; for a full request the default class compare answers one null as different.
    KtModelStateClassInstance li = KiModelStateGetClass(left, class_id), ri = KiModelStateGetClass(right, class_id);
    KtFunc f = nullptr;
    if (!object_id) {
      s = KiModelStateClassGetCallBack(class_id, KI_MODEL_STATE_CALL_BACK_COMPARE, &f);
      if (!s) s = f ? reinterpret_cast<KtModelStateCompareFunc>(f)(li, ri, class_id, 0, request, result)
                    : KI_STATUS_MODEL_STATE_NOT_FOUND;
    } else {
      s = KiModelStateObjectGetCallBack(class_id, KI_MODEL_STATE_CALL_BACK_COMPARE, &f);
      if (!s)
        s = f ? reinterpret_cast<KtModelStateCompareFunc>(f)(KiModelStateClassGetObject(li, object_id),
                                                             KiModelStateClassGetObject(ri, object_id), class_id,
                                                             object_id, request, result)
              : KI_STATUS_MODEL_STATE_NOT_FOUND;
    }
  }
  if (s) {
    kv_si_model_state_report(KI_STATUS_WARNING, KV_SI_MSG_MODEL_STATE_CALL_FAILED, "KiModelStateCompare", nullptr, 0);
    fail_result(result);
  }
  return s;
}

// Adds up nominal sizes, not bytes allocated. A state fresh from KiModelStateCreate with its three
// objects gives 60 + 10 * 60 + 3 * 4 = 672, plus the object size of each of those three classes.
KtNat32 KiModelStateMemory(KtModelState state) noexcept {
  if (!state) return 0;
  const KtNat32 shader = KvShaderMemory();
  KtNat32 total = kNominalRecord;
  for (KtModelStateClassInstance i : kv_si_state_classes(state)) {
    total += kNominalRecord;
    const KtNat32 size = KiModelStateClassGetObjectSize(i->class_id);
    for (KtModelStateObject o : kv_si_class_objects(i)) {
      total += size + kNominalObjectExtra;
      if (!o->item) continue;
      switch (i->class_id) {
        case KI_MODEL_STATE_CLASS_MATERIAL: total += shader * kv_si_material_item_shaders(o->item); break;
        case KI_MODEL_STATE_CLASS_GEOMETRY:
          total += kNominalGeometry + (static_cast<KvSiGeometryItem *>(o->item)->texture_space ? shader : 0);
          break;
        case KI_MODEL_STATE_CLASS_LIGHT_GROUP:
          total += KiModelStateMemory(static_cast<KvSiLightGroupItem *>(o->item)->nested);
          break;
        default: break;
      }
    }
  }
  return total;
}

KtStatus KiModelStateAddClass(KtModelState state, KtModelStateClassInstance instance) noexcept {
  if (!state || !instance) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // A second instance of a class already present is not added, yet the call returns OK, so the
  // status does not tell whether the state holds the instance. This keeps class ids unique, which
  // KiModelStateGetClass relies on.
  if (holds(state, instance->class_id)) return KI_STATUS_OK;
  try {
    state->classes->push_back(instance);
  } catch (...) {
    return KI_STATUS_FATAL_NO_MEMORY;
  }
  return KI_STATUS_OK;
}

KtStatus KiModelStateRemoveClass(KtModelState, KtModelStateClassInstance) noexcept {
  return KI_STATUS_MODEL_STATE_UNSUPPORTED;
}

KtModelStateClassInstance KiModelStateGetClass(KtModelState state, KtNat32 class_id) noexcept {
  if (!state || !state->classes) return nullptr;
  for (KtModelStateClassInstance i : *state->classes)
    if (i->class_id == class_id) return i;
  return nullptr;
}

KtModelStateClassInstance KiModelStateGetFirstClass(KtModelState state) noexcept {
  auto order = kv_si_state_classes(state);
  return order.empty() ? nullptr : order.front();
}

// The walk is a ring and never ends by itself: with three classes the last is followed by the
// first, (2 + 1) % 3 = 0, so a caller must stop when the first class comes back. Null means the
// instance is not in this state.
KtModelStateClassInstance KiModelStateGetNextClass(KtModelState state, KtModelStateClassInstance instance) noexcept {
  auto order = kv_si_state_classes(state);
  for (size_t n = 0; n < order.size(); ++n)
    if (order[n] == instance) return order[(n + 1) % order.size()];  // the ring goes round
  return nullptr;
}

KtStatus KiModelStateSetId(KtModelState state, KtNat32 id) noexcept {
  if (!state || !id) return KI_STATUS_ERROR_BAD_ARGUMENT;
  state->id = id;
  return KI_STATUS_OK;
}
KtNat32 KiModelStateGetId(KtModelState state) noexcept { return state ? state->id : 0; }
void kv_si_model_state_debug_print() noexcept {}

// ---- Default state callbacks ----

KtStatus kv_si_def_model_state_store(void *target, KtNat32 kind, KtData *data) noexcept {
  auto *state = static_cast<KtModelState>(target);
  if (!state) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtStatus status = 0;
  // A failing class does not stop the others: statuses are gathered with OR. Only the interrupted
  // bit, tested on the gathered status, ends the walk early.
  for (KtModelStateClassInstance i : kv_si_state_classes(state)) {
    KtFunc f = nullptr;
    KtStatus s = KiModelStateClassGetCallBack(i->class_id, KI_MODEL_STATE_CALL_BACK_STORE, &f);
    status |= s ? s : run_store(f, i, kind, data);
    if (status & KI_STATUS_MODEL_STATE_INTERRUPTED) break;
  }
  return status;
}

KtStatus kv_si_def_model_state_update(void *target, KtNat32, KtNat32 object_id, KtData *value) noexcept {
  auto *state = static_cast<KtModelState>(target);
  if (!state) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // Stops at the first failure, so classes later in the walk are then not updated. The callbacks
  // come from each instance's own table, not from a lookup by class id as in the store above.
  for (KtModelStateClassInstance i : kv_si_state_classes(state)) {
    KtModelStateUpdateFunc f = i->call_backs->update;
    if (KtStatus s = f ? f(i, i->class_id, object_id, value) : 0) return s;
  }
  return KI_STATUS_OK;
}

KtStatus kv_si_def_model_state_enquire(void *target, KtNat32, KtNat32, KtData *, KtData *result) noexcept {
  fail_result(result);
  if (!target) return KI_STATUS_ERROR_BAD_ARGUMENT;
  kv_si_model_state_report(KI_STATUS_ERROR_BAD_ARGUMENT, KV_SI_MSG_MODEL_STATE_WHOLE_ENQUIRY, nullptr, nullptr, 0);
  return KI_STATUS_MODEL_STATE_NOT_FOUND;
}

KtStatus kv_si_def_model_state_compare(void *lt, void *rt, KtNat32, KtNat32, KtData *request,
                                       KtData *result) noexcept {
  auto *l = static_cast<KtModelState>(lt);
  auto *r = static_cast<KtModelState>(rt);
  if (!l || !r) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtNat32 req = request ? request->value.n32 : KI_MODEL_STATE_REQUEST_FULL;
  switch (req) {
    case KI_MODEL_STATE_REQUEST_FULL:
    case KI_MODEL_STATE_REQUEST_COMMON: {
      // The full request settles the class ids first. Once they match, the walk below finds a
      // right instance for each left one, and walking the left side alone covers both.
      if (req == KI_MODEL_STATE_REQUEST_FULL) {
        const KtNat32 answer = state_structure(l, r);
        kv_si_set_enum(result, answer);
        if (answer != KI_MODEL_STATE_SAME) return KI_STATUS_OK;
      }
      // Stands as the answer when the walk compares nothing, as when two states share no class
      // under a common request.
      kv_si_set_enum(result, KI_MODEL_STATE_SAME);
      for (KtModelStateClassInstance li : kv_si_state_classes(l)) {
        KtModelStateClassInstance ri = KiModelStateGetClass(r, li->class_id);
        // A common request leaves out classes found on the left only. The classes it does compare
        // get no request passed on, so by default each is compared in full, object ids included.
        if (req == KI_MODEL_STATE_REQUEST_COMMON && !ri) continue;
        if (KtStatus s = class_compare(li, ri, li->class_id, result)) return s;
        if (!is_same(*result)) break;
      }
      return KI_STATUS_OK;
    }
    case KI_MODEL_STATE_REQUEST_STRUCTURE: kv_si_set_enum(result, state_structure(l, r)); return KI_STATUS_OK;
    case KI_MODEL_STATE_REQUEST_ADDED:
    case KI_MODEL_STATE_REQUEST_REMOVED:
    case KI_MODEL_STATE_REQUEST_CHANGED: {
      // With left classes 1, 2 and right classes 2, 3, added gives 3, removed gives 1, and changed
      // gives 2 if its compare does not answer same. Items are instances of the right state for
      // added and of the left state for the other two; they stay owned by their state.
      std::vector<void *> items;
      try {
        if (req == KI_MODEL_STATE_REQUEST_ADDED) {
          for (KtModelStateClassInstance i : kv_si_state_classes(r))
            if (!holds(l, i->class_id)) items.push_back(i);
        } else {
          for (KtModelStateClassInstance i : kv_si_state_classes(l)) {
            KtModelStateClassInstance ri = KiModelStateGetClass(r, i->class_id);
            if (req == KI_MODEL_STATE_REQUEST_REMOVED) {
              if (!ri) items.push_back(i);
              continue;
            }
            if (!ri) continue;
            KtFunc f = nullptr;
            if (KtStatus s = KiModelStateClassGetCallBack(i->class_id, KI_MODEL_STATE_CALL_BACK_COMPARE, &f)) return s;
            if (!f) continue;
            KtData cell{};
            if (KtStatus s = reinterpret_cast<KtModelStateCompareFunc>(f)(i, ri, i->class_id, 0, nullptr, &cell))
              return s;
            if (!is_same(cell)) items.push_back(i);
          }
        }
      } catch (...) {
        return KI_STATUS_FATAL_NO_MEMORY;
      }
      return hand_out(l, items, result);
    }
    default: return KI_STATUS_MODEL_STATE_UNSUPPORTED;
  }
}

KtStatus kv_si_def_model_state_destroy(void *target) noexcept {
  auto *state = static_cast<KtModelState>(target);
  if (!state) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtStatus status = 0;
  if (!state->classes) return status;
  auto order = kv_si_state_classes(state);
  size_t n = 0;
  for (; n < order.size(); ++n) {
    KtModelStateDestroyFunc f = order[n]->call_backs->destroy;
    if ((status = f ? f(order[n]) : 0)) break;
    if ((status = KiModelStateClassDestroyInstance(order[n]))) break;
  }
  // Cleared after an early stop as well, so that the state keeps no pointer to an instance already
  // destroyed.
  state->classes->clear();
  return status;
}

// ---- Default class callbacks ----

KtStatus kv_si_def_model_state_class_store(void *target, KtNat32 kind, KtData *data) noexcept {
  auto *i = static_cast<KtModelStateClassInstance>(target);
  if (!i) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // An instance whose status is no longer created first releases its old contents through its
  // destroy callback. If that fails it is marked failed, and the next store tries the release
  // again.
  if (i->status != KI_MODEL_STATE_CREATED) {
    KtModelStateDestroyFunc f = i->call_backs->destroy;
    if (KtStatus s = f ? f(i) : 0) {
      i->status = KI_MODEL_STATE_FAILED;
      return s;
    }
    i->status = KI_MODEL_STATE_CREATED;
  }
  KtModelStateCallBacks *t = object_table(i->class_id);
  if (!t || !t->store) return KI_STATUS_OK;
  // The objects are fetched only after the release above, so none that it removed is visited. The
  // first object that fails ends the store.
  for (KtModelStateObject o : kv_si_class_objects(i))
    if (KtStatus s = t->store(o, kind, data)) return s;
  return KI_STATUS_OK;
}

KtStatus kv_si_def_model_state_class_update(void *target, KtNat32 class_id, KtNat32, KtData *value) noexcept {
  auto *i = static_cast<KtModelStateClassInstance>(target);
  if (!i) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // The object callbacks are chosen by the class id passed in, and each object gets its own id
  // instead of the one the caller gave, which is ignored.
  KtModelStateCallBacks *t = object_table(class_id);
  if (!t || !t->update) return KI_STATUS_OK;
  for (KtModelStateObject o : kv_si_class_objects(i))
    if (KtStatus s = t->update(o, class_id, o->id, value)) return s;
  return KI_STATUS_OK;
}

KtStatus kv_si_def_model_state_class_enquire(void *target, KtNat32 class_id, KtNat32, KtData *extra,
                                             KtData *result) noexcept {
  auto *i = static_cast<KtModelStateClassInstance>(target);
  fail_result(result);
  if (!i) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtModelStateCallBacks *t = object_table(class_id);
  if (!t || !t->enquire) return KI_STATUS_MODEL_STATE_NOT_FOUND;
  auto objects = kv_si_class_objects(i);
  if (objects.empty()) {
    kv_si_model_state_report(KI_STATUS_WARNING, KV_SI_MSG_MODEL_STATE_EMPTY_CLASS, nullptr, &class_id, 1);
    return KI_STATUS_OK;
  }
  if (!i->owner) return KI_STATUS_MODEL_STATE_NO_OBJECT;
  // From here on the list of an earlier answer is gone, even if an object fails below and no new
  // list is made.
  kv_si_state_set_list_cache(i->owner, nullptr);
  std::vector<void *> items;
  try {
    for (KtModelStateObject o : objects) {
      KtData cell{};
      if (KtStatus s = t->enquire(o, class_id, 0, extra, &cell)) {
        fail_result(result);
        return s;
      }
      items.push_back(cell.value.ptr);
    }
  } catch (...) {
    return KI_STATUS_FATAL_NO_MEMORY;
  }
  // Null items are answers too: the list keeps one reference per object.
  _gref *list = nullptr;
  for (void *item : items) {
    _gref *one = KiGenericReferenceCreate(item);
    if (!one) {
      KiGenericReferenceDestroy(list, nullptr);
      return KI_STATUS_FATAL_NO_MEMORY;
    }
    list = KiGenericReferenceAppend(list, one);
  }
  kv_si_state_set_list_cache(i->owner, list);
  kv_si_set_pointer(result, KI_TYPE_GENERIC_PTR, list);
  return KI_STATUS_OK;
}

KtStatus kv_si_def_model_state_class_compare(void *lt, void *rt, KtNat32 class_id, KtNat32, KtData *request,
                                             KtData *result) noexcept {
  auto *l = static_cast<KtModelStateClassInstance>(lt);
  auto *r = static_cast<KtModelStateClassInstance>(rt);
  const KtNat32 req = request ? request->value.n32 : KI_MODEL_STATE_REQUEST_FULL;
  switch (req) {
    case KI_MODEL_STATE_REQUEST_FULL:
    case KI_MODEL_STATE_REQUEST_COMMON: {
      if (req == KI_MODEL_STATE_REQUEST_FULL) {
        const KtNat32 answer = class_structure(l, r);
        kv_si_set_enum(result, answer);
        if (answer != KI_MODEL_STATE_SAME) return KI_STATUS_OK;
      } else if (!l || !r) {
        kv_si_set_enum(result, !l && !r ? KI_MODEL_STATE_SAME : KI_MODEL_STATE_DIFFERENT);
        return KI_STATUS_OK;
      }
      kv_si_set_enum(result, KI_MODEL_STATE_SAME);
      auto objects = kv_si_class_objects(l);
      if (objects.empty()) return KI_STATUS_OK;
      KtModelStateCallBacks *t = object_table(objects.front()->class_id);
      // Reached only with objects to compare. A class without an object compare is an error here,
      // while class_compare takes a class without a class compare as the same.
      if (!t || !t->compare) return KI_STATUS_MODEL_STATE_NOT_FOUND;
      for (KtModelStateObject o : objects) {
        KtModelStateObject ro = KiModelStateClassGetObject(r, o->id);
        // The object compare always gets a null request, so a common request narrows which objects
        // are compared, not how.
        if (req == KI_MODEL_STATE_REQUEST_COMMON && !ro) continue;
        if (KtStatus s = t->compare(o, ro, class_id, o->id, nullptr, result)) return s;
        if (!is_same(*result)) break;
      }
      return KI_STATUS_OK;
    }
    case KI_MODEL_STATE_REQUEST_STRUCTURE: kv_si_set_enum(result, class_structure(l, r)); return KI_STATUS_OK;
    case KI_MODEL_STATE_REQUEST_ADDED:
    case KI_MODEL_STATE_REQUEST_REMOVED:
    case KI_MODEL_STATE_REQUEST_CHANGED: {
      std::vector<void *> items;
      KtModelState owner = l ? l->owner : nullptr;
      try {
        if (req == KI_MODEL_STATE_REQUEST_ADDED) {
          for (KtModelStateObject o : kv_si_class_objects(r))
            if (!KiModelStateClassGetObject(l, o->id)) items.push_back(o);
        } else {
          KtModelStateCallBacks *t = object_table(class_id);
          for (KtModelStateObject o : kv_si_class_objects(l)) {
            KtModelStateObject ro = KiModelStateClassGetObject(r, o->id);
            if (req == KI_MODEL_STATE_REQUEST_REMOVED) {
              if (!ro) items.push_back(o);
              continue;
            }
            // Objects missing on the right are left to the removed request. Without an object
            // compare no change can be established, so the list comes out empty with an OK status.
            if (!ro || !t || !t->compare) continue;
            KtData cell{};
            if (KtStatus s = t->compare(o, ro, class_id, o->id, nullptr, &cell)) return s;
            if (!is_same(cell)) items.push_back(o);
          }
        }
      } catch (...) {
        return KI_STATUS_FATAL_NO_MEMORY;
      }
      return hand_out(owner, items, result);
    }
    default: return KI_STATUS_MODEL_STATE_UNSUPPORTED;
  }
}

KtStatus kv_si_def_model_state_class_destroy(void *target) noexcept {
  auto *i = static_cast<KtModelStateClassInstance>(target);
  if (!i) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtModelStateCallBacks *t = object_table(i->class_id);
  for (KtModelStateObject o : kv_si_class_objects(i)) {
    // The order matters: the object leaves the class first, so the class never points to one being
    // released; then the callback releases its contents, and the object itself goes last. A
    // failing step skips the rest and leaves the objects not yet reached in the class.
    KtStatus s = KiModelStateClassRemoveObject(i, o);
    if (!s && t && t->destroy) s = t->destroy(o);
    if (!s) s = KiModelStateObjectDestroyInstance(o);
    if (s) return s;
  }
  return KI_STATUS_OK;
}

// ---- Default object callbacks ----

KtStatus kv_si_def_model_state_object_store(void *target, KtNat32, KtData *) noexcept {
  return target ? KI_STATUS_OK : KI_STATUS_ERROR_BAD_ARGUMENT;
}
KtStatus kv_si_def_model_state_object_update(void *target, KtNat32, KtNat32, KtData *) noexcept {
  return target ? KI_STATUS_OK : KI_STATUS_ERROR_BAD_ARGUMENT;
}
KtStatus kv_si_def_model_state_object_destroy(void *target) noexcept {
  return target ? KI_STATUS_OK : KI_STATUS_ERROR_BAD_ARGUMENT;
}
KtStatus kv_si_def_model_state_object_enquire(void *target, KtNat32, KtNat32, KtData *, KtData *result) noexcept {
  auto *o = static_cast<KtModelStateObject>(target);
  kv_si_set_pointer(result, KI_TYPE_GENERIC_PTR, o ? o->item : nullptr);
  return KI_STATUS_OK;
}
KtStatus kv_si_def_model_state_object_compare(void *lt, void *rt, KtNat32, KtNat32, KtData *,
                                              KtData *result) noexcept {
  auto *l = static_cast<KtModelStateObject>(lt);
  auto *r = static_cast<KtModelStateObject>(rt);
  // Unlike the class level, two missing objects are not the same but undecided, with an error
  // status.
  if (!l || !r) {
    kv_si_set_enum(result, KI_MODEL_STATE_UNDECIDED);
    return KI_STATUS_ERROR_BAD_ARGUMENT;
  }
  // Compares the item pointers, not what they point to: two separate copies with equal contents
  // are different, while two objects without items are the same.
  kv_si_set_enum(result, l->item == r->item ? KI_MODEL_STATE_SAME : KI_MODEL_STATE_DIFFERENT);
  return KI_STATUS_OK;
}
