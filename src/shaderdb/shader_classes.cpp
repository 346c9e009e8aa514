/*
** Shader classes and the prototype registry: the table of 25 class rows
** (15 built-in, the rest added at run time), each with the collection of
** its registered prototypes kept in name order (byte order, case matters)
** and a cached array of the visible names, freed by any change.
**
** Rows live from module initialise to terminate; terminate drops the
** class's use of each registered prototype.
*/
#include <cstring>
#include <vector>

#include "ki/diagnostics.h"
#include "ki/memory.h"
#include "shaderdb/shaderdb_private.h"

namespace {

// The position in this table is the class id minus KI_SHADER_CLASS_COLOUR, and also the ordinal
// that class_of_ordinal takes, so the order must follow the ids: "displacement" sits at 3 and
// names the class with id KI_SHADER_CLASS_COLOUR + 3.
const char *const kBuiltinNames[KV_DB_BUILTIN_CLASSES] = {
    "colour", "reflectance", "transparency", "displacement", "texture space", "foreground", "background", "light",
    "reflectance use", "filter", "all", "tone", "dictionary", "pipeline", "vertex",
};

// A null visible pointer is what tells db_ShaderGetPrototypes to rebuild the list. An array
// already handed to a caller is freed here, so that caller's pointer dies with the next change to
// the class.
void invalidate(KtShaderClass *row) noexcept {
  KiDeallocate(row->visible);
  row->visible = nullptr;
  row->visible_count = 0;
}

// Adapts the prototype destructor to the element callback that KiCollectionDestroy takes; the
// second argument is not needed.
KtStatus destroy_registered(void *element, KtNat32) noexcept {
  return kv_db_shader_prototype_destroy(static_cast<KtShaderPrototype>(element));
}

// Built-in ids index the table directly, while run-time ids are looked up by a scan of the rows
// added so far. Null means no database state or no such class.
KtShaderClass *row_of(KvDbState *s, KtNat32 class_id) noexcept {
  if (!s) return nullptr;
  if (class_id >= KI_SHADER_CLASS_COLOUR && class_id <= KI_SHADER_CLASS_VERTEX) {
    KtShaderClass *row = &s->classes[class_id - KI_SHADER_CLASS_COLOUR];
    // A built-in slot counts as present only once its id has been filled in, so a zeroed row is
    // not taken for a live class.
    return row->id == class_id ? row : nullptr;
  }
  for (KtNat32 r = KV_DB_BUILTIN_CLASSES; r < KV_DB_BUILTIN_CLASSES + s->added_classes; ++r)
    if (s->classes[r].id == class_id) return &s->classes[r];
  return nullptr;
}

// Quiet lookup: a missing collection, a null name, an empty collection and a failed search all
// come back as null, so callers that need to tell them apart must test beforehand, as
// db_ShaderPrototypeFindFromName does.
KtShaderPrototype search(KtShaderClass *row, const char *name) noexcept {
  if (!row->prototypes || !name) return nullptr;
  KtNat32 count = 0;
  if (KiCollectionGetCount(row->prototypes, KI_INDEX_NAME, &count) != KI_STATUS_OK || count == 0) return nullptr;
  KtData key = kv_cell_string(name);
  void *found = nullptr;
  if (KiCollectionSearchBy(row->prototypes, KI_INDEX_NAME, &key, KI_SEARCH_EXACT, nullptr, &found) != KI_STATUS_OK)
    return nullptr;
  return static_cast<KtShaderPrototype>(found);
}

// Asking for the state the prototype already has returns KV_DB_INVALID, so hiding twice fails the
// second time. The row's name array must go on success because it leaves out hidden prototypes.
KtStatus set_hidden(KtShaderPrototype p, KtNat32 hidden) noexcept {
  if (!kv_db_is_prototype(p) || p->hidden == hidden) return KV_DB_INVALID;
  KtShaderClass *row = kv_db_class_row(p->class_id);
  if (!row) return KV_DB_INVALID;
  p->hidden = hidden;
  invalidate(row);
  return KI_STATUS_OK;
}

// Ordinals 0-14 are the built-in rows; 15-17 the engine's run-time classes.
KtShaderClass *class_of_ordinal(KvDbState *s, KtNat32 ordinal) noexcept {
  if (ordinal < KV_DB_BUILTIN_CLASSES) return row_of(s, KI_SHADER_CLASS_COLOUR + ordinal);
  switch (ordinal) {
    case 15: return row_of(s, KI_SHADER_CLASS_POSTPROCESS);
    case 16: return row_of(s, KI_SHADER_CLASS_INTERFACE);
    case 17: return row_of(s, KI_SHADER_CLASS_REALTIME_LIBS);
    default: return nullptr;
  }
}

// Registered prototypes of a row in name order.
template <class F>
KtStatus walk_by_name(const KtShaderClass *row, F &&f) noexcept {
  if (!row->prototypes) return KI_STATUS_OK;
  KtNat32 n = 0;
  // The count is read once, so the callback must not add to or remove from this row's collection.
  // A status other than KI_STATUS_OK from the callback ends the walk and becomes the result.
  KtStatus status = KiCollectionGetCount(row->prototypes, KI_INDEX_NAME, &n);
  for (KtNat32 i = 0; status == KI_STATUS_OK && i < n; ++i) {
    void *e = nullptr;
    if ((status = KiCollectionGetElement(row->prototypes, KI_INDEX_NAME, i, &e)) == KI_STATUS_OK)
      status = f(static_cast<KtShaderPrototype>(e));
  }
  return status;
}

}  // namespace

// The flag is 1 only if the prototype has every listed capability; an empty list therefore matches
// any prototype. The return value is always KI_STATUS_OK, so the answer has to be read from the
// flag.
KtStatus kv_db_proto_check_capabilities(KtShaderPrototype p, const KtNat32 *capabilities, KtNat32 count,
                                        KtBoolean *flag) noexcept {
  *flag = 1;
  for (KtNat32 i = 0; i < count; ++i)
    if (!kv_db_has_capability(p, capabilities[i])) {
      *flag = 0;
      break;
    }
  return KI_STATUS_OK;
}

KtShaderClass *kv_db_class_row(KtNat32 class_id) noexcept { return row_of(kv_db_state(), class_id); }

KtStatus kv_db_classes_initialise(KvDbState *s) noexcept {
  std::memset(s->classes, 0, sizeof s->classes);
  s->added_classes = 0;
  for (KtNat32 r = 0; r < KV_DB_BUILTIN_CLASSES; ++r) {
    s->classes[r].id = KI_SHADER_CLASS_COLOUR + r;
    s->classes[r].name = kBuiltinNames[r];
  }
  return KI_STATUS_OK;
}

KtStatus kv_db_classes_terminate(KvDbState *s) noexcept {
  KtStatus status = KI_STATUS_OK;
  // Goes over the whole table, not just the rows in use; unused rows were zeroed and have no
  // collection. Statuses are ORed together so that a failure in one class does not keep the others
  // from being released.
  for (KtShaderClass &row : s->classes) {
    if (row.prototypes) status |= KiCollectionDestroy(row.prototypes, destroy_registered);
    row.prototypes = nullptr;
    row.count = 0;
    invalidate(&row);
  }
  return status;
}

KtShaderPrototype kv_db_find_shader_prototype(KtNat32 class_id, const char *name) noexcept {
  KtShaderClass *row = kv_db_class_row(class_id);
  return row ? search(row, name) : nullptr;
}

extern "C" {

// An id that already has a row is refused. The name pointer is stored as it is, not copied, so the
// string must outlive the row.
KtStatus KiShaderClassCreate(KtNat32 class_id, const char *name) noexcept {
  KvDbState *s = kv_db_state();
  if (!s || row_of(s, class_id)) return KV_DB_INVALID;
  KtShaderClass *row = nullptr;
  if (class_id >= KI_SHADER_CLASS_COLOUR && class_id <= KI_SHADER_CLASS_VERTEX) {
    row = &s->classes[class_id - KI_SHADER_CLASS_COLOUR];
  } else if (KI_ID_MODULE(class_id) == KI_MODULE_SHADING) {
    // Ids of the shading module outside the built-in range are turned away, so run-time rows hold
    // only ids of other modules.
    return KV_DB_INVALID;
  } else {
    // With 25 rows and 15 built-in, ten classes can be added. The first goes to index 15, and rows
    // are not given back one by one, so an index stays valid for its class.
    if (KV_DB_BUILTIN_CLASSES + s->added_classes >= KV_DB_CLASS_ROWS) return KI_STATUS_NO_MEMORY;
    row = &s->classes[KV_DB_BUILTIN_CLASSES + s->added_classes++];
  }
  *row = KtShaderClass{};
  row->id = class_id;
  row->name = name;
  return KI_STATUS_OK;
}

const char *KvShaderClassGetName(KtNat32 class_id) noexcept {
  KtShaderClass *row = kv_db_class_row(class_id);
  return row ? row->name : nullptr;
}

// A nameless record would break the name order, so it is refused.
KtStatus db_ShaderPrototypeRegister(KtShaderPrototype p) noexcept {
  if (!kv_db_is_prototype(p) || !p->name) return KV_DB_INVALID;
  KtShaderClass *row = kv_db_class_row(p->class_id);
  if (!row) return KV_DB_INVALID;
  // The collection is made on the first registration and stays when the last prototype leaves, so
  // a null collection means that nothing has yet been registered in the class.
  if (!row->prototypes && !(row->prototypes = KiCollectionCreate(""))) return KI_STATUS_NO_MEMORY;
  KtStatus status = KiCollectionAddElement(row->prototypes, p);
  if (status == KI_STATUS_OK) ++row->count;
  // The cached array is dropped even if the add failed; the next listing then simply rebuilds it.
  invalidate(row);
  return status;
}

KtStatus db_ShaderPrototypeUnregister(KtShaderPrototype p) noexcept {
  if (!kv_db_is_prototype(p)) return KV_DB_INVALID;
  KtShaderClass *row = kv_db_class_row(p->class_id);
  if (!row || !row->prototypes) return KV_DB_INVALID;
  KtStatus status = KiCollectionRemoveElement(row->prototypes, p);
  if (status == KI_STATUS_OK) --row->count;
  // The array holds the prototypes' own name pointers, so it must not outlive a prototype's
  // membership in the class.
  invalidate(row);
  return status;
}

// Same lookup as kv_db_find_shader_prototype, but each way of failing is reported with its own
// message before null is returned.
KtShaderPrototype db_ShaderPrototypeFindFromName(KtNat32 class_id, const char *name) noexcept {
  if (!name) {
    kv_db_report(KV_DB_INVALID, KV_DB_MSG_FIND_NULL_NAME, {KvDbArg::Nat(class_id)});
    return nullptr;
  }
  KtShaderClass *row = kv_db_class_row(class_id);
  if (!row) {
    kv_db_report(KV_DB_INVALID, KV_DB_MSG_FIND_CLASS, {KvDbArg::Nat(class_id)});
    return nullptr;
  }
  if (!row->prototypes) {
    kv_db_report(KV_DB_INVALID, KV_DB_MSG_FIND_NO_COLLECTION, {KvDbArg::Text(row->name)});
    return nullptr;
  }
  KtShaderPrototype p = search(row, name);
  if (!p) kv_db_report(KV_DB_INVALID, KV_DB_MSG_FIND_NAME, {KvDbArg::Text(name), KvDbArg::Text(row->name)});
  return p;
}

// Tests for a name without reporting anything when it is absent; hidden prototypes count as
// existing.
KtInt32 KvShaderExists(KtNat32 class_id, const char *name) noexcept {
  return name && kv_db_find_shader_prototype(class_id, name) ? 1 : 0;
}

KtStatus db_ShaderPrototypeHide(KtShaderPrototype p) noexcept { return set_hidden(p, 1); }
KtStatus db_ShaderPrototypeUnhide(KtShaderPrototype p) noexcept { return set_hidden(p, 0); }
KtBoolean db_ShaderPrototypeIsHidden(KtShaderPrototype p) noexcept { return kv_db_is_prototype(p) ? p->hidden : 0; }

KtNat32 KvShaderClassGetClassesCount(void) noexcept {
  KvDbState *s = kv_db_state();
  return s ? KV_DB_BUILTIN_CLASSES + s->added_classes : 0;
}

// Indexes 0 to 14 give the built-in classes and 15 upwards the run-time ones in order of creation;
// an index past the end gives 0.
KtNat32 KvShaderClassGetByIndex(KtNat32 index) noexcept {
  KvDbState *s = kv_db_state();
  return s && index < KvShaderClassGetClassesCount() ? s->classes[index].id : 0;
}

// Lists hidden prototypes too, unlike db_ShaderGetPrototypes. The array belongs to the caller and
// comes from KiAllocate; a class without prototypes yields null and 0 with KI_STATUS_OK.
KtStatus KvShaderGetAllPrototypes(KtNat32 class_id, KtShaderPrototype **prototypes, KtNat32 *count) noexcept {
  KtShaderClass *row = kv_db_class_row(class_id);
  if (!row || !prototypes || !count) return KV_DB_INVALID;
  *prototypes = nullptr;
  *count = 0;
  KtNat32 n = 0;
  if (!row->prototypes) return KI_STATUS_OK;
  KtStatus status = KiCollectionGetCount(row->prototypes, KI_INDEX_NAME, &n);
  if (status != KI_STATUS_OK || n == 0) return status;
  auto *list = static_cast<KtShaderPrototype *>(KiAllocate(n * sizeof(KtShaderPrototype)));
  if (!list) return KI_STATUS_NO_MEMORY;
  KtNat32 i = 0;
  status = walk_by_name(row, [&](KtShaderPrototype p) noexcept {
    // The walk takes its own count, so this bound keeps writes inside the array sized from the
    // earlier one.
    if (i < n) list[i++] = p;
    return KI_STATUS_OK;
  });
  if (status != KI_STATUS_OK) {
    KiDeallocate(list);
    return status;
  }
  *prototypes = list;
  *count = i;
  return KI_STATUS_OK;
}

// Splits the list in two: values up to 99 are class ordinals that choose where to look, larger
// ones are features a prototype must have. For {2, 250}, ordinal 2 selects "transparency" and 250
// is the wanted feature, so the result holds the visible transparency prototypes with capability
// 250.
KtStatus KvShaderCapabilitiesGetCandidates(const KtNat32 *capabilities, KtNat32 count,
                                           KtCollection *candidates) noexcept {
  KvDbState *s = kv_db_state();
  if (!s || !candidates || (count && !capabilities)) return KV_DB_INVALID;
  *candidates = nullptr;
  std::vector<KtNat32> wanted;
  std::vector<KtShaderClass *> classes;
  // The vectors may throw when they grow, and an exception leaving this noexcept function would
  // end the process.
  try {
    wanted.reserve(count);
    bool interface_feature = false, interface_class = false;
    for (KtNat32 i = 0; i < count; ++i) {
      const KtNat32 c = capabilities[i];
      if (c > 99) {
        wanted.push_back(c);
        interface_feature = c <= 199;
      } else {
        // Ordinals without a row, such as 18 to 99, are skipped without an error.
        if (KtShaderClass *row = class_of_ordinal(s, c)) classes.push_back(row);
        interface_class = c == 16;
      }
    }
    if (interface_feature && !interface_class)
      if (KtShaderClass *row = class_of_ordinal(s, 16)) classes.push_back(row);
    // When no class was selected, every class is searched.
    if (classes.empty())
      for (KtNat32 r = 0; r < KvShaderClassGetClassesCount(); ++r) classes.push_back(&s->classes[r]);
  } catch (...) {
    return KI_STATUS_NO_MEMORY;
  }
  KtCollection out = KiCollectionCreate("candidate shaders");
  if (!out) return KI_STATUS_NO_MEMORY;
  KtStatus status = KI_STATUS_OK;
  // The collection is handed over even if a walk failed, so the caller has to release it whatever
  // the status says.
  for (KtShaderClass *row : classes)
    status |= walk_by_name(row, [&](KtShaderPrototype p) noexcept {
      KtBoolean all = 0;
      if (p->hidden) return KI_STATUS_OK;
      kv_db_proto_check_capabilities(p, wanted.data(), static_cast<KtNat32>(wanted.size()), &all);
      return all ? KiCollectionAddElement(out, p) : KI_STATUS_OK;
    });
  *candidates = out;
  return status;
}

KtStatus KvShaderProtoListDestroy(KtCollection candidates) noexcept {
  // No element callback is passed, so the prototypes are not destroyed along with the list.
  return candidates ? KiCollectionDestroy(candidates, nullptr) : KI_STATUS_OK;
}

// The returned array stays owned by the row and is reused by later calls; callers must not free
// it, nor keep it across a change to the class.
KtStatus db_ShaderGetPrototypes(KtNat32 class_id, KtNat32 *count, const char *const **names) noexcept {
  if (!count || !names) return KV_DB_INVALID;
  *count = 0;
  *names = nullptr;
  KtShaderClass *row = kv_db_class_row(class_id);
  if (!row) {
    kv_db_report(KV_DB_INVALID, KV_DB_MSG_CLASS_LIST, {KvDbArg::Int(static_cast<KtInt32>(class_id))});
    return KV_DB_INVALID;
  }
  if (!row->prototypes) return KI_STATUS_OK;
  if (!row->visible) {
    KtNat32 n = 0;
    KtStatus status = KiCollectionGetCount(row->prototypes, KI_INDEX_NAME, &n);
    if (status != KI_STATUS_OK) return status;
    if (n == 0) return KI_STATUS_OK;
    auto *list = static_cast<const char **>(KiAllocate(n * sizeof(const char *)));
    if (!list) return KI_STATUS_NO_MEMORY;
    KtNat32 visible = 0;
    for (KtNat32 i = 0; i < n; ++i) {
      void *e = nullptr;
      if ((status = KiCollectionGetElement(row->prototypes, KI_INDEX_NAME, i, &e)) != KI_STATUS_OK) {
        // Nothing has been cached at this point, so the next call starts afresh.
        KiDeallocate(list);
        return status;
      }
      auto p = static_cast<KtShaderPrototype>(e);
      if (!p->hidden) list[visible++] = p->name;
    }
    // Cached even when every prototype is hidden: with three hidden ones the array is non-null and
    // the count 0, so later calls skip the rebuild and the caller gets null names.
    row->visible = list;
    row->visible_count = visible;
  }
  *count = row->visible_count;
  *names = row->visible_count ? row->visible : nullptr;
  return KI_STATUS_OK;
}

}  // extern "C"
