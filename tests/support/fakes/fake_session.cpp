// The fake session manager's entity services and the prototype helper
// (see fake_session.h).
#include "support/fakes/fake_session.h"

#include <cstdarg>
#include <cstring>
#include <type_traits>

#include "ki/ids.h"
#include "ki/memory.h"
#include "ki/sesman_ids.h"
#include "ki/status.h"
#include "support/fake_module_entry.h"
#include "system/kit/cells.h"
#include "system/kit/function_table.h"

namespace fake_session {

namespace {

// Serves entity reads, finds and type checks from a list of entities built by the test. Handles
// are plain entity addresses, which Known looks up before use, and the call-back table hands the
// three functions to the module entry. Both lists own their items through pointers, so addresses
// survive growth; Reset ends the life of every entity and found node at once.
std::vector<std::unique_ptr<FakeEntity>> g_entities;
std::vector<std::unique_ptr<_KtEntityRef>> g_found;  // nodes handed out by KiEntityFind

// Compares addresses without reading through the handle, so a null or unknown one simply gives
// null.
FakeEntity *Known(KtEntity e) {
  for (auto &owned : g_entities)
    if (owned.get() == reinterpret_cast<FakeEntity *>(e)) return owned.get();
  return nullptr;
}

// Lists each child before its own descendants and leaves out e itself. The children must form no
// cycle, or the recursion would not end.
void Below(FakeEntity *e, std::vector<FakeEntity *> &out) {
  for (FakeEntity *child : e->children) {
    out.push_back(child);
    Below(child, out);
  }
}

}  // namespace

FindCall g_last_find;
bool g_refuse_find = false;

// A null name leaves the entity unnamed, and reading its name is then refused; an empty string
// counts as a name.
FakeEntity *MaterialEntity(KtMaterial material, const char *name) {
  g_entities.push_back(std::make_unique<FakeEntity>());
  FakeEntity *e = g_entities.back().get();
  e->type = KI_ENTITY_TYPE_MATERIAL;
  e->material = material;
  e->named = name != nullptr;
  if (name) e->name = name;
  return e;
}

// With a null parent the shader entity is still known by its handle, but no find from another
// entity reaches it.
FakeEntity *ShaderEntity(FakeEntity *parent, KtShader shader) {
  g_entities.push_back(std::make_unique<FakeEntity>());
  FakeEntity *e = g_entities.back().get();
  e->type = kShaderEntity;
  e->shader = shader;
  if (parent) parent->children.push_back(e);
  return e;
}

void Reset() {
  g_entities.clear();
  g_found.clear();
  g_last_find = FindCall{};
  g_refuse_find = false;
}

KtData ArgOf(KtShaderData *data, const char *name) {
  KtData d{};
  KiShaderGetArg(KvShaderDataGetShader(data), name, &d);
  return d;
}

// ---- the entity services, answered by the fake module's call-backs ----

namespace {

KtStatus GetVariable(KtEntity entity, KtNat32 variable, KtData *value) noexcept {
  FakeEntity *e = Known(entity);
  if (!e || !value) return KI_STATUS_BAD_ARGUMENT;
  // A forced status returns before the value is touched, whereas an unsupported variable returns
  // with the value already set to a null cell.
  if (e->read_status) return e->read_status;
  *value = kv_cell(KI_TYPE_NULL);
  if (variable == KI_ENTITY_VARIABLE_NAME && e->named)
    *value = kv_cell_string(e->name.c_str());
  else if (variable == KI_ENTITY_VARIABLE_MATERIAL && e->type == KI_ENTITY_TYPE_MATERIAL)
    *value = kv_cell_pointer(KI_TYPE_GENERIC_PTR, e->material);
  else if (variable == KI_ENTITY_VARIABLE_SHADER && e->type == kShaderEntity)
    *value = kv_cell_pointer(KI_TYPE_GENERIC_PTR, e->shader);
  else
    return KI_STATUS_BAD_ARGUMENT;
  return KI_STATUS_OK;
}

KtInt32 Find(KtEntity root, const char *, const struct _KtMask *, void *, KtInt32, KtNat32 search, KtInt32,
             KtEntityRef *found) noexcept {
  // Recorded ahead of every early return, so refused finds and unknown roots count as calls too.
  g_last_find.root = root;
  g_last_find.search = search;
  ++g_last_find.calls;
  // Cleared before the refusal, so the caller gets an empty list along with the -1.
  if (found) *found = nullptr;
  if (g_refuse_find) return -1;
  FakeEntity *e = Known(root);
  if (!e || !found) return 0;
  std::vector<FakeEntity *> below;
  Below(e, below);
  // tail points at the link to fill next, which keeps the order of Below. For a root with children
  // A and C, and B under A, the list is A, B, C and the result is 3. The name, mask and search
  // value filter nothing.
  KtEntityRef *tail = found;
  for (FakeEntity *b : below) {
    g_found.push_back(std::make_unique<_KtEntityRef>());
    _KtEntityRef *node = g_found.back().get();
    node->entity = Handle(b);
    node->next = nullptr;
    *tail = node;
    tail = &node->next;
  }
  return static_cast<KtInt32>(below.size());
}

KtBoolean IsType(KtEntity entity, KtNat32 type) noexcept {
  FakeEntity *e = Known(entity);
  return e && e->type == type ? KI_TRUE : KI_FALSE;
}

// The signatures the engine calls them by.
static_assert(std::is_same_v<decltype(&GetVariable), decltype(&KiEntityGetVariable)>);
static_assert(std::is_same_v<decltype(&Find), decltype(&KiEntityFind)>);
static_assert(std::is_same_v<decltype(&IsType), decltype(&KiEntityIsType)>);

// The casts to void pointers drop the function types, so the assertions above are what stops a
// mismatched signature from compiling.
const KvFunctionRow kEntityCalls[] = {
    {KI_CALL_BACK_SESMAN_ENTITY_GET_VARIABLE, "KiEntityGetVariable", reinterpret_cast<void *>(&GetVariable), nullptr},
    {KI_CALL_BACK_SESMAN_ENTITY_FIND, "KiEntityFind", reinterpret_cast<void *>(&Find), nullptr},
    {KI_CALL_BACK_SESMAN_ENTITY_IS_TYPE, "KiEntityIsType", reinterpret_cast<void *>(&IsType), nullptr},
};
constexpr KvCallBackTable kCallBacks{.functions = kEntityCalls};

KtStatus NothingToDo() noexcept { return KI_STATUS_OK; }

const KtModuleDescriptor kSession{.id = KI_MODULE_SESMAN,
                                  .name = "kisesman",
                                  .initialise = &NothingToDo,
                                  .call_back = kv_call_back_from<kCallBacks>};

}  // namespace

// Passes the query on to the shared fake entry, bound at compile time to the kSession descriptor.
KtStatus EntrySession(KtNat32 query, KtData *answer) noexcept {
  return velum_test::FakeModuleEntry<kSession>(query, answer);
}

}  // namespace fake_session
