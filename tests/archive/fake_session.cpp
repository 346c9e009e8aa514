// The fake session manager's entity services and the prototype helper
// (see fake_session.h).
#include "fake_session.h"

#include <cstdarg>
#include <cstring>

#include "ki/collection.h"
#include "ki/memory.h"
#include "ki/parameter.h"
#include "ki/status.h"

namespace fake_session {

namespace {

// Keeps a small entity tree for tests and answers the engine's entity calls from it. The builders
// append to one shared list, and the exported functions accept a handle only if it equals the
// address of an entity on that list. Find and notify calls are also recorded in globals that a
// test can inspect. Reset drops the entities, the result nodes and the records, so it belongs
// between tests. The remaining helpers build value cells and register shader prototypes through
// the real KiShader calls.
std::vector<std::unique_ptr<FakeEntity>> g_entities;
// Nodes live until Reset, so a list from an earlier find stays readable. Each is allocated on its
// own because growing the vector must not move a node that another node's next pointer names.
std::vector<std::unique_ptr<_KtEntityRef>> g_found;  // nodes handed out by KiEntityFind

// Shaders of the tests derive nothing from their arguments.
KtStatus NoUniforms(KtShaderData *) { return KI_STATUS_OK; }

// Compares addresses and never dereferences the handle, so a null or stale handle simply yields
// null.
FakeEntity *Known(KtEntity e) {
  for (auto &owned : g_entities)
    if (owned.get() == reinterpret_cast<FakeEntity *>(e)) return owned.get();
  return nullptr;
}

// Lists descendants depth first, without e itself: for children B and C, where B has child D, the
// order is B, D, C. The child links must not form a cycle, or the recursion would not end.
void Below(FakeEntity *e, std::vector<FakeEntity *> &out) {
  for (FakeEntity *child : e->children) {
    out.push_back(child);
    Below(child, out);
  }
}

}  // namespace

FindCall g_last_find;
bool g_refuse_find = false;
std::vector<Notification> g_notifications;

// A null name leaves the entity unnamed, and a name query on it then fails. An empty string still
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

// The parent's child list holds a bare pointer, since g_entities owns both. A null parent makes a
// root.
FakeEntity *ShaderEntity(FakeEntity *parent, KtShader shader) {
  g_entities.push_back(std::make_unique<FakeEntity>());
  FakeEntity *e = g_entities.back().get();
  e->type = kShaderEntity;
  e->shader = shader;
  if (parent) parent->children.push_back(e);
  return e;
}

// Pointers and node lists handed out earlier dangle after this call.
void Reset() {
  g_entities.clear();
  g_found.clear();
  g_last_find = FindCall{};
  g_refuse_find = false;
  g_notifications.clear();
}

KtData Float(KtFloat f) {
  KtData d{};
  d.type = KI_TYPE_FLOAT;
  d.value.f32 = f;
  return d;
}
KtData Int(KtInt32 i) {
  KtData d{};
  d.type = KI_TYPE_INT32;
  d.value.i32 = i;
  return d;
}
KtData Boolean(KtBoolean b) {
  KtData d{};
  d.type = KI_TYPE_BOOLEAN;
  d.value.boolean = b;
  return d;
}
KtData Text(const char *s) {
  KtData d{};
  d.type = KI_TYPE_STRING;
  d.value.str = s;
  return d;
}
KtData Pointer(void *p) {
  KtData d{};
  d.type = KI_TYPE_GENERIC_PTR;
  d.value.ptr = p;
  return d;
}
KtData Triple(KtNat32 type, KtFloat x, KtFloat y, KtFloat z) {
  KtData d{};
  d.type = type;
  d.value.f[0] = x;
  d.value.f[1] = y;
  d.value.f[2] = z;
  return d;
}

// Statuses are gathered with OR and passed to the commit, whose result is returned, so a failed
// step does not stop the later ones.
KtStatus Register(KtNat32 class_id, const char *name, std::initializer_list<Argument> arguments,
                  ShadingFunction shade) {
  constexpr KtVersion kVersion = 0x8030300u;
  KtHistory identity = KiHistoryCreate();
  auto *element = static_cast<KtVersionedElement *>(KiAllocate(sizeof(KtVersionedElement)));
  char *copy = static_cast<char *>(KiAllocate(std::strlen(name) + 1));
  if (!identity || !element || !copy) return KI_STATUS_NO_MEMORY;
  std::strcpy(copy, name);
  *element = KtVersionedElement{KI_KIND_VERSIONED, 1, copy, kVersion};
  KtStatus status = KiHistoryAddElement(identity, element);
  KtCollection parameters = arguments.size() ? KiCollectionCreate("parameters") : nullptr;
  // Parameters are numbered in list order, so the third argument gets 102.
  KtNat32 uid = 100;
  for (const Argument &a : arguments) {
    KtParameterDef definition = nullptr;
    status |= KiParameterCreate(KI_PARAM_TYPE_LOCAL, a.fallback.type, 0, a.name, &a.fallback, kVersion, uid++,
                                &definition);
    if (definition) status |= KiCollectionAddElement(parameters, definition);
  }
  status |= KiShaderPrototypeCreate(class_id, identity, parameters, nullptr, nullptr);
  KtData uniforms{};
  uniforms.type = KI_TYPE_FUNC;
  uniforms.value.ptr = reinterpret_cast<void *>(&NoUniforms);
  status |= KiShaderSetEntry(KI_SHADER_ENTRY_UNIFORMS, &uniforms);
  // One function serves both the preview and the full entry; with a null shade only the uniforms
  // entry is set.
  if (shade) {
    KtData entry{};
    entry.type = KI_TYPE_FUNC;
    entry.value.ptr = reinterpret_cast<void *>(shade);
    status |= KiShaderSetEntry(KI_SHADER_ENTRY_PREVIEW, &entry);
    status |= KiShaderSetEntry(KI_SHADER_ENTRY_FULL, &entry);
  }
  return KiShaderPrototypeCommit(status);
}

// The status of the lookup is dropped, and the cell starts zeroed in case nothing is filled in.
KtData ArgOf(KtShaderData *data, const char *name) {
  KtData d{};
  KiShaderGetArg(KvShaderDataGetShader(data), name, &d);
  return d;
}

}  // namespace fake_session

using fake_session::FakeEntity;

extern "C" {

KI_API KtStatus KiSessionNotify(void *, KtNat32 notification_class, KtNat32 message, KtData *, ...) noexcept {
  fake_session::g_notifications.push_back({notification_class, message});
  return KI_STATUS_OK;
}

KI_API KtStatus KiEntityGetVariable(KtEntity entity, KtNat32 variable, KtData *value) noexcept {
  FakeEntity *e = fake_session::Known(entity);
  if (!e || !value) return KI_STATUS_BAD_ARGUMENT;
  // A forced read_status wins before the cell is cleared, so the caller's value keeps its old
  // contents.
  if (e->read_status) return e->read_status;
  *value = KtData{};
  if (variable == KI_ENTITY_VARIABLE_NAME && e->named) {
    value->type = KI_TYPE_STRING;
    // The string is borrowed from the entity and lasts no longer than its name.
    value->value.str = e->name.c_str();
  } else if (variable == KI_ENTITY_VARIABLE_MATERIAL && e->type == KI_ENTITY_TYPE_MATERIAL) {
    value->type = KI_TYPE_GENERIC_PTR;
    value->value.ptr = e->material;
  } else if (variable == KI_ENTITY_VARIABLE_SHADER && e->type == fake_session::kShaderEntity) {
    value->type = KI_TYPE_GENERIC_PTR;
    value->value.ptr = e->shader;
  } else {
    return KI_STATUS_BAD_ARGUMENT;
  }
  return KI_STATUS_OK;
}

// The call is recorded before any outcome is decided, so refused and empty finds count too. The
// result is -1 when refused, 0 for an unknown root or a null found, and otherwise the number of
// descendants; the filter arguments are ignored.
KI_API KtInt32 KiEntityFind(KtEntity root, KtNat32, const char *, void *, KtNat32, KtNat32 search, KtNat32,
                            KtEntityRef *found) noexcept {
  fake_session::g_last_find.root = root;
  fake_session::g_last_find.search = search;
  ++fake_session::g_last_find.calls;
  if (found) *found = nullptr;
  if (fake_session::g_refuse_find) return -1;
  FakeEntity *e = fake_session::Known(root);
  if (!e || !found) return 0;
  std::vector<FakeEntity *> below;
  fake_session::Below(e, below);
  // tail names the slot to fill next: first the caller's pointer, then each node's next field,
  // which keeps the list in Below's order.
  KtEntityRef *tail = found;
  for (FakeEntity *b : below) {
    fake_session::g_found.push_back(std::make_unique<_KtEntityRef>());
    _KtEntityRef *node = fake_session::g_found.back().get();
    node->entity = fake_session::Handle(b);
    node->next = nullptr;
    *tail = node;
    tail = &node->next;
  }
  return static_cast<KtInt32>(below.size());
}

KI_API KtBoolean KiEntityIsType(KtEntity entity, KtNat32 type) noexcept {
  FakeEntity *e = fake_session::Known(entity);
  return e && e->type == type ? KI_TRUE : KI_FALSE;
}

}  // extern "C"
