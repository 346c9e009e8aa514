/*
** Held parts. A shader read from a file inside another's argument has no
** owner but the holder it was read into: the reader hands it over
** (KvShaderHoldPart) and the holder releases it when it goes. The part is
** then held: every instance that stores it in an argument afterwards (a
** copy of the holder, a session's assignment of its values) keeps a use of
** its own, once per instance, and gives it back at its own teardown, so a
** copy sharing the part never outlives it and nobody releases it twice.
** Shaders set by hand are not held and stay their caller's, as before.
** An owned argument that a reader or a copy fills gives up the shader its
** instance made for itself on load, which goes then: nobody else names it.
**
** Held parts are known by address in a process-wide set (locked), so that
** a generic pointer value is looked up without being followed. Use counts
** change as everywhere else in the database: between renders, one thread.
*/
#include <mutex>
#include <unordered_set>

#include "ki/memory.h"
#include "shaderdb/shaderdb_private.h"

namespace {

struct PartHash {  // this file's own, so the set's code is not exported
  std::size_t operator()(const void *p) const noexcept { return std::hash<const void *>{}(p); }
};

struct Registry {
  std::mutex lock;
  std::unordered_set<const void *, PartHash> held;
};

Registry &registry() noexcept {
  static Registry &r = *new Registry;  // never destroyed: parts may go after static teardown
  return r;
}

bool is_held(const void *p) noexcept {
  Registry &r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  return r.held.count(p) != 0;
}

bool lists(KtShader holder, KtShader part) noexcept {
  for (KtNat32 i = 0; i < holder->part_count; ++i)
    if (holder->parts[i] == part) return true;
  return false;
}

bool append(KtShader holder, KtShader part) noexcept {
  if (holder->part_count == holder->part_capacity) {
    const KtNat32 capacity = holder->part_capacity ? holder->part_capacity * 2 : 4;
    auto *grown = static_cast<KtShader *>(KiAllocate(capacity * sizeof(KtShader)));
    if (!grown) return false;
    for (KtNat32 i = 0; i < holder->part_count; ++i) grown[i] = holder->parts[i];
    KiDeallocate(holder->parts);
    holder->parts = grown;
    holder->part_capacity = capacity;
  }
  holder->parts[holder->part_count++] = part;
  return true;
}

// The holder keeps a use of a part already held, once.
KtStatus share(KtShader holder, KtShader part) noexcept {
  if (part == holder || lists(holder, part)) return KI_STATUS_OK;
  if (!append(holder, part)) return KI_STATUS_NO_MEMORY;
  ++part->use_count;
  return KI_STATUS_OK;
}

bool is_pointer(const KtData &value) noexcept {
  return (value.type == KI_TYPE_SHADER || value.type == KI_TYPE_INTERFACE || value.type == KI_TYPE_GENERIC_PTR) &&
         value.value.ptr;
}

}  // namespace

KtStatus kv_db_hold_if_held(KtShader shader, const KtData *value) noexcept {
  if (!shader || !value || !is_pointer(*value) || !is_held(value->value.ptr)) return KI_STATUS_OK;
  return share(shader, static_cast<KtShader>(value->value.ptr));
}

KtStatus kv_db_adopt_part(KtShader part) noexcept {
  if (!part) return KI_STATUS_OK;
  Registry &r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  try {
    if (!r.held.insert(part).second) ++part->use_count;
  } catch (...) {
    return KI_STATUS_NO_MEMORY;
  }
  return KI_STATUS_OK;
}

KtStatus kv_db_release_parts(KtShader shader) noexcept {
  KtShader *parts = shader->parts;
  const KtNat32 count = shader->part_count;
  shader->parts = nullptr;  // detached first: a part's teardown never sees the list again
  shader->part_count = shader->part_capacity = 0;
  KtStatus status = KI_STATUS_OK;
  for (KtNat32 i = 0; i < count; ++i) status |= kv_db_shader_destroy(parts[i]);
  KiDeallocate(parts);
  return status;
}

KtStatus kv_db_release_replaced(KtParameterDef def, const KtData &previous, const KtData &value) noexcept {
  if (!def || !(kv_db_def_flags(def) & KV_DB_PARAM_DEEP_COPY)) return KI_STATUS_OK;
  if ((previous.type != KI_TYPE_SHADER && previous.type != KI_TYPE_INTERFACE) || !previous.value.ptr ||
      previous.value.ptr == value.value.ptr || is_held(previous.value.ptr))
    return KI_STATUS_OK;
  return kv_db_shader_destroy(static_cast<KtShader>(previous.value.ptr));
}

void kv_db_forget_part(KtShader shader) noexcept {
  Registry &r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.held.erase(shader);
}

extern "C" {

KtBoolean KvShaderPartIsHeld(KtShader part) noexcept { return part && is_held(part) ? 1 : 0; }

KtStatus KvShaderSetReadArg(KtShader shader, const char *name, const KtData *value) noexcept {
  KtParameterDef def = shader && name && value ? KiShaderArgFindFromName(shader->prototype, name) : nullptr;
  // A file's NaN or infinity is read as the argument's default, with a warning.
  KtData fallback{};
  if (def && !kv_db_cell_finite(*value) && KiParameterEnquire(def, KI_PARAM_ITEM_DEFAULT, &fallback) == KI_STATUS_OK) {
    kv_db_report(KI_STATUS_WARNING, KV_DB_MSG_RANGE, {KvDbArg::Text(name), KvDbArg::Text(kv_db_shader_name(shader))});
    const KtStatus status = KiShaderSetArg(shader, name, &fallback);
    return KI_FAILED(status) ? status : status | KI_STATUS_WARNING;
  }
  KtData previous{};
  if (def && (kv_db_def_flags(def) & KV_DB_PARAM_DEEP_COPY) && db_ShaderGetArg(shader, name, &previous) != KI_STATUS_OK)
    previous = {};
  const KtStatus status = KiShaderSetArg(shader, name, value);
  return KI_FAILED(status) ? status : status | kv_db_release_replaced(def, previous, *value);
}

KtStatus KvShaderHoldPart(KtShader holder, KtShader part) noexcept {
  if (!holder || !part || holder == part) return KV_DB_INVALID;
  if (lists(holder, part)) return KI_STATUS_OK;
  if (is_held(part)) return share(holder, part);
  if (!append(holder, part)) return KI_STATUS_NO_MEMORY;
  Registry &r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  try {
    r.held.insert(part);
  } catch (...) {
    --holder->part_count;
    return KI_STATUS_NO_MEMORY;
  }
  return KI_STATUS_OK;
}

}  // extern "C"
