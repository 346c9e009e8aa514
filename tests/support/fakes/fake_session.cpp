// The fake session manager's entity services and the prototype helper
// (see fake_session.h).
#include "support/fakes/fake_session.h"

#include <cstdarg>
#include <cstring>

#include "ki/memory.h"
#include "ki/status.h"
#include "system/kit/cells.h"

namespace fake_session {

namespace {

std::vector<std::unique_ptr<FakeEntity>> g_entities;
std::vector<std::unique_ptr<_KtEntityRef>> g_found;  // nodes handed out by KiEntityFind

FakeEntity *Known(KtEntity e) {
  for (auto &owned : g_entities)
    if (owned.get() == reinterpret_cast<FakeEntity *>(e)) return owned.get();
  return nullptr;
}

void Below(FakeEntity *e, std::vector<FakeEntity *> &out) {
  for (FakeEntity *child : e->children) {
    out.push_back(child);
    Below(child, out);
  }
}

}  // namespace

FindCall g_last_find;
bool g_refuse_find = false;

FakeEntity *MaterialEntity(KtMaterial material, const char *name) {
  g_entities.push_back(std::make_unique<FakeEntity>());
  FakeEntity *e = g_entities.back().get();
  e->type = KI_ENTITY_TYPE_MATERIAL;
  e->material = material;
  e->named = name != nullptr;
  if (name) e->name = name;
  return e;
}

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

}  // namespace fake_session

using fake_session::FakeEntity;

extern "C" {

KI_API KtStatus KiEntityGetVariable(KtEntity entity, KtNat32 variable, KtData *value) noexcept {
  FakeEntity *e = fake_session::Known(entity);
  if (!e || !value) return KI_STATUS_BAD_ARGUMENT;
  if (e->read_status) return e->read_status;
  *value = kv_cell(KI_TYPE_NULL);
  if (variable == KI_ENTITY_VARIABLE_NAME && e->named)
    *value = kv_cell_string(e->name.c_str());
  else if (variable == KI_ENTITY_VARIABLE_MATERIAL && e->type == KI_ENTITY_TYPE_MATERIAL)
    *value = kv_cell_pointer(KI_TYPE_GENERIC_PTR, e->material);
  else if (variable == KI_ENTITY_VARIABLE_SHADER && e->type == fake_session::kShaderEntity)
    *value = kv_cell_pointer(KI_TYPE_GENERIC_PTR, e->shader);
  else
    return KI_STATUS_BAD_ARGUMENT;
  return KI_STATUS_OK;
}

KI_API KtInt32 KiEntityFind(KtEntity root, const char *, const struct _KtMask *, void *, KtInt32, KtNat32 search,
                            KtInt32, KtEntityRef *found) noexcept {
  fake_session::g_last_find.root = root;
  fake_session::g_last_find.search = search;
  ++fake_session::g_last_find.calls;
  if (found) *found = nullptr;
  if (fake_session::g_refuse_find) return -1;
  FakeEntity *e = fake_session::Known(root);
  if (!e || !found) return 0;
  std::vector<FakeEntity *> below;
  fake_session::Below(e, below);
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
