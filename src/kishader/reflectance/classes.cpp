/*
** The reflectance-class table: creation under the id rules, lookup,
** destruction, methods and the data word, the per-thread copies of the
** table, the pre- and post-render passes, and the module steps that make
** and free the table.
**
** Classes are made and destroyed on the application thread between
** renders; a render thread works on its own copy of every record, so the
** data word that terms write during a call is the thread's own. The table
** grows by 5 entries when the next id reaches its capacity.
*/
#include <cstring>

#include "kishader/reflectance/reflectance_private.h"
#include "ki/diagnostics.h"
#include "ki/ids.h"
#include "ki/memory.h"
#include "ki/status.h"

namespace {

// Class records are allocated one by one and reached through an array of pointers indexed by class
// id, held in the calling thread's context. Init sizes the array for the built-in ids, create
// fills or appends an entry, and destroy empties one without lowering next_id, so entries below
// next_id may be null. Copying gives a thread its own array and records under the same ids, which
// is how a record is traded for the thread's own by id alone.
constexpr KtNat32 kGrowth = 5;

// Gives null both without a context and before init has made the array, so callers need a single
// test.
KvSiReflectanceTable *table() noexcept {
  KtShadingModuleContext *c = kv_si_context();
  return c && c->reflectance_classes.classes ? &c->reflectance_classes : nullptr;
}

bool grow(KvSiReflectanceTable *t) noexcept {
  const KtNat32 capacity = t->capacity + kGrowth;
  auto **classes = static_cast<KtReflectanceClass **>(KiAllocate(capacity * sizeof(KtReflectanceClass *)));
  // The old array is still in place here, so a failed growth leaves the table as it was.
  if (!classes) return false;
  std::memcpy(classes, t->classes, t->capacity * sizeof *classes);
  // New entries have to be null, because create and the passes read null as an id without a class.
  std::memset(classes + t->capacity, 0, kGrowth * sizeof *classes);
  KiDeallocate(t->classes);
  t->classes = classes;
  t->capacity = capacity;
  return true;
}

// Calls the given method slot of each class in id order, skipping empty entries and classes that
// leave the slot null. Statuses are ORed together, so one failing class does not stop the rest and
// the result may mix the bits of several failures.
template <class F>
KtStatus each_method(KtNat32 method, F call) noexcept {
  KvSiReflectanceTable *t = table();
  if (!t) return KI_STATUS_OK;
  KtStatus status = 0;
  for (KtNat32 id = 0; id < t->next_id; ++id)
    if (KtReflectanceClass *cls = t->classes[id])
      if (KtFunc f = cls->methods[method]) status |= call(reinterpret_cast<KtReflectanceRenderFunc>(f), cls);
  return status;
}

}  // namespace

void kv_si_class_diagnostic(KtInt32 number, const char *function, KtNat32 id, const char *more) noexcept {
  KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, number, KI_MODULE_SHADING);
  KiDiagnosticString(function);
  KiDiagnosticNat32(id);
  if (more) KiDiagnosticString(more);
  KiDiagnosticEnd();
}

KtReflectanceClass *kv_si_class_of(const KtShadingModuleContext *c, KtNat32 id) noexcept {
  if (!c) return nullptr;
  const KvSiReflectanceTable &t = c->reflectance_classes;
  // An id below next_id can still yield null, when its class was destroyed or a built-in one was
  // not yet made.
  return t.classes && id < t.next_id && id < t.capacity ? t.classes[id] : nullptr;
}

KtReflectanceClass *kv_si_thread_record(KtReflectanceClass *cls) noexcept {
  // Only the id of the given record is used for the lookup, so a record from another thread's
  // table leads to this thread's copy.
  KtReflectanceClass *own = cls ? kv_si_class_of(kv_si_context(), cls->id) : nullptr;
  return own ? own : cls;
}

KtStatus kv_si_init_reflection_classes() noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!c) return KI_STATUS_OK;
  KvSiReflectanceTable &t = c->reflectance_classes;
  t.classes = static_cast<KtReflectanceClass **>(KiAllocate(KI_REFLECTANCE_BUILT_IN * sizeof(KtReflectanceClass *)));
  if (!t.classes) return KI_STATUS_NO_MEMORY;
  std::memset(t.classes, 0, KI_REFLECTANCE_BUILT_IN * sizeof *t.classes);
  // The table starts full: the first id past the built-in ones grows it at once, the next four
  // fit, and the sixth grows it again.
  t.next_id = t.capacity = KI_REFLECTANCE_BUILT_IN;
  return KI_STATUS_OK;
}

KtStatus kv_si_term_reflection_classes() noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!c) return KI_STATUS_OK;
  KvSiReflectanceTable &t = c->reflectance_classes;
  for (KtNat32 id = KI_REFLECTANCE_BUILT_IN; t.classes && id < t.next_id; ++id) KiDeallocate(t.classes[id]);
  KiDeallocate(t.classes);
  t = KvSiReflectanceTable{};
  return KI_STATUS_OK;
}

KtStatus kv_si_refcl_copy_context(const KvSiReflectanceTable *s, KvSiReflectanceTable *c) noexcept {
  *c = KvSiReflectanceTable{};
  if (!s->classes) return KI_STATUS_OK;
  auto **classes = static_cast<KtReflectanceClass **>(KiAllocate(s->capacity * sizeof(KtReflectanceClass *)));
  if (!classes) return KI_STATUS_NO_MEMORY;
  // Entries without a class stay null in the copy, and the clean-up below can walk the array
  // without meeting unset pointers.
  std::memset(classes, 0, s->capacity * sizeof *classes);
  for (KtNat32 id = 0; id < s->next_id; ++id) {
    if (!s->classes[id]) continue;
    classes[id] = static_cast<KtReflectanceClass *>(KiAllocate(sizeof(KtReflectanceClass)));
    if (!classes[id]) {
      for (KtNat32 k = 0; k < id; ++k) KiDeallocate(classes[k]);
      KiDeallocate(classes);
      return KI_STATUS_NO_MEMORY;
    }
    // The copy is shallow: the thread gets its own data word, but until it is replaced it points
    // at the same object as the source's.
    std::memcpy(classes[id], s->classes[id], sizeof(KtReflectanceClass));
  }
  *c = *s;
  // Must follow the whole-table assignment, which has just put the source's array pointer into the
  // copy; otherwise both tables would own one array.
  c->classes = classes;
  return KI_STATUS_OK;
}

KtStatus kv_si_refcl_destroy_context(KvSiReflectanceTable *t) noexcept {
  // Starts at id 0 because the copy allocated records for the built-in ids too.
  for (KtNat32 id = 0; t->classes && id < t->next_id; ++id) KiDeallocate(t->classes[id]);
  KiDeallocate(t->classes);
  *t = KvSiReflectanceTable{};
  return KI_STATUS_OK;
}

KtStatus kv_si_prerender_reflection_classes() noexcept {
  return each_method(KI_REFLECTANCE_METHOD_PRERENDER, [](KtReflectanceRenderFunc f, KtReflectanceClass *cls) { return f(cls); });
}

KtStatus kv_si_postrender_reflection_classes() noexcept {
  return each_method(KI_REFLECTANCE_METHOD_POSTRENDER, [](KtReflectanceRenderFunc f, KtReflectanceClass *cls) { return f(cls); });
}

extern "C" {

// Accepts a built-in id whose entry is empty, the next id, or a lower id whose class was
// destroyed. For example, with next_id at 40 and id 38 destroyed (both past the built-in range),
// 38 and 40 are accepted, while 39 and 41 are refused with a diagnostic.
KtReflectanceClass *KiReflectanceClassCreate(KtNat32 id) noexcept {
  KvSiReflectanceTable *t = table();
  if (!t) return nullptr;
  if (id < KI_REFLECTANCE_BUILT_IN) {
    if (t->classes[id]) {
      kv_si_class_diagnostic(KV_SI_MSG_CLASS_TAKEN, "KiReflectanceClassCreate", id, nullptr);
      return nullptr;
    }
  } else if (id == t->next_id) {
    // One growth step is enough, since the id equals next_id and next_id does not pass the
    // capacity.
    if (id >= t->capacity && !grow(t)) return nullptr;
  } else if (id > t->next_id || t->classes[id]) {
    // The range test comes first, so the entry is read only for ids below next_id.
    kv_si_class_diagnostic(KV_SI_MSG_CLASS_BAD_ID, "KiReflectanceClassCreate", id, "KiReflectanceClassGetNextId");
    return nullptr;
  }
  auto *cls = static_cast<KtReflectanceClass *>(KiAllocate(sizeof(KtReflectanceClass)));
  if (!cls) return nullptr;
  std::memset(cls, 0, sizeof *cls);
  cls->id = id;
  // Slots not set here stay null from the memset; a null term or render-pass method is skipped by
  // its caller.
  cls->methods[KI_REFLECTANCE_METHOD_DATA_COPY] = reinterpret_cast<KtFunc>(&kv_si_model_state_data_copy_create);
  cls->methods[KI_REFLECTANCE_METHOD_DATA_DESTROY] = reinterpret_cast<KtFunc>(&kv_si_model_state_data_copy_destroy);
  cls->methods[KI_REFLECTANCE_METHOD_DATA_COMPARE] = reinterpret_cast<KtFunc>(&kv_si_model_state_ref_data_compare);
  cls->methods[KI_REFLECTANCE_METHOD_GROUP] = reinterpret_cast<KtFunc>(&si_default_gen_ref_group_contribution);
  t->classes[id] = cls;
  // Advanced only once the record is stored, so after a failed allocation the same id can be asked
  // for again.
  if (id == t->next_id) ++t->next_id;
  return cls;
}

// Frees the table's record for the id and leaves next_id alone, which makes the id free for reuse.
// No method of the class is called, so whatever the data word points at remains the caller's to
// release.
KtStatus KiReflectanceClassDestroy(KtReflectanceClass *cls) noexcept {
  if (!cls) {
    kv_si_class_diagnostic(KV_SI_MSG_CLASS_NULL, "KiReflectanceClassDestroy", 1, nullptr);
    return KI_STATUS_BAD_ARGUMENT;
  }
  KvSiReflectanceTable *t = table();
  if (!t || cls->id >= t->next_id || !t->classes[cls->id]) {
    kv_si_class_diagnostic(KV_SI_MSG_CLASS_UNKNOWN, "KiReflectanceClassDestroy", cls->id, nullptr);
    return KI_STATUS_BAD_ARGUMENT;
  }
  // The id is saved first because cls may be the very record freed on the next line.
  const KtNat32 id = cls->id;
  KiDeallocate(t->classes[id]);
  t->classes[id] = nullptr;
  return KI_STATUS_OK;
}

KtReflectanceClass *KiReflectanceClassFindById(KtNat32 id) noexcept {
  KtReflectanceClass *cls = kv_si_class_of(kv_si_context(), id);
  if (!cls) kv_si_class_diagnostic(KV_SI_MSG_CLASS_UNKNOWN, "KiReflectanceClassFindById", id, nullptr);
  return cls;
}

// The id is not reserved: two calls without a create between them give the same number.
KtStatus KiReflectanceClassGetNextId(KtNat32 *out) noexcept {
  if (!out) {
    kv_si_class_diagnostic(KV_SI_MSG_CLASS_NULL, "KiReflectanceClassGetNextId", 1, nullptr);
    return KI_STATUS_BAD_ARGUMENT;
  }
  KvSiReflectanceTable *t = table();
  if (!t) return KI_STATUS_BAD_ARGUMENT;
  *out = t->next_id;
  return KI_STATUS_OK;
}

KtNat32 KiReflectanceClassGetId(const KtReflectanceClass *cls) noexcept { return cls ? cls->id : 0; }

// Writes to the given record itself, without looking up the thread's own, so copies already made
// keep their old method. A null function clears the slot.
KtStatus KiReflectanceClassSetMethod(KtReflectanceClass *cls, KtNat32 method, KtFunc function) noexcept {
  if (!cls || method >= KI_REFLECTANCE_METHODS) return KI_STATUS_BAD_ARGUMENT;
  cls->methods[method] = function;
  return KI_STATUS_OK;
}

KtFunc KiReflectanceClassGetMethod(const KtReflectanceClass *cls, KtNat32 method) noexcept {
  return cls && method < KI_REFLECTANCE_METHODS ? cls->methods[method] : nullptr;
}

// Stores into the calling thread's record, whichever thread's record is passed. A null class
// stores nothing and still returns OK.
KtStatus KiReflectanceClassSetData(KtReflectanceClass *cls, void *data) noexcept {
  if (KtReflectanceClass *own = kv_si_thread_record(cls)) own->data = data;
  return KI_STATUS_OK;
}

void *KiReflectanceClassGetData(KtReflectanceClass *cls) noexcept {
  KtReflectanceClass *own = kv_si_thread_record(cls);
  return own ? own->data : nullptr;
}

// Works on the given record directly, unlike the two calls above, so the caller must pass its own
// thread's record. With set at zero it only reads; otherwise it returns the value just stored.
void *KiReflectanceClassThreadData(KtReflectanceClass *cls, void *value, KtInt32 set) noexcept {
  if (!cls) {
    kv_si_class_diagnostic(KV_SI_MSG_CLASS_NULL, "KiReflectanceClassThreadData", 1, nullptr);
    return nullptr;
  }
  if (set) cls->data = value;
  return cls->data;
}

// The class is passed on as given, and a null class, output or context comes back as a bad
// argument.
KtStatus KiGenericReflectanceTerm(KtReflectanceClass *cls, KtFloat out[3]) noexcept {
  return kv_si_generic_reflectance_term(kv_si_context(), cls, out);
}

}  // extern "C"
