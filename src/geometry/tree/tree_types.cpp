/*
** The tree-type database: a ring of the named types, entered at the
** newest, whose next is the oldest. Each type has its
** picture file and the one material made from it for the brightness last
** asked for. A type keeps one use of its material and the list of its
** records; a new material reaches every record of the type, and the old
** one goes with its last use, so older trees never keep a material the
** type gave up. Types live until the module stops.
**
** Main thread only: types are added and materials made while trees are
** created.
*/
#include <cstring>
#include <string>

#include "geometry/tree/tree_private.h"
#include "ki/control.h"
#include "ki/file.h"
#include "ki/memory.h"
#include "ki/shader.h"
#include "system/kit/text_copy.h"

namespace {

// The built-in types in the order they are added.
constexpr struct {
  const char *name, *picture;
} kDefaultTypes[] = {
    {"birch", "birch.kvi"},     {"chestnut", "chestnut.kvi"}, {"horsechestnut", "hc_nut.kvi"},
    {"lime", "lime.kvi"},       {"conifer", "conifer.kvi"},   {"sapling", "sapling.kvi"},
    {"beech", "beech.kvi"},     {"sycamore", "sycamore.kvi"}, {"xmastree", "xmastree.kvi"},
};

void free_type(kv_tr_vars *v, KvTrType *t) noexcept {
  if (t->material && v->f.material_release) v->f.material_release(t->material);
  KiDeallocate(t->name);
  KiDeallocate(t->picture);
  KiFreeListDeallocate(v->type_list, t);
}

// The picture along the tree path, else under its plain name or along the
// shading module's texture path; empty when not found.
std::string find_picture(const kv_tr_vars *v, const char *picture) {
  const char *found = nullptr;
  if (KI_FAILED(KiFileSearch(picture, v->path, &found, 0)) || !found) {
    found = nullptr;
    KtData path{};
    const char *texture_path =
        KiControlGet(KI_CONTROL_SHADING_TEXTURE_PATH, &path) == KI_STATUS_OK && path.type == KI_TYPE_STRING
            ? path.value.str
            : nullptr;
    if (KI_FAILED(KiFileSearch(picture, texture_path, &found, 1))) found = nullptr;
  }
  return found ? std::string(found) : std::string();  // the search's text lasts only to the next search
}

// A shader of the class and prototype with its string and float arguments.
KtShader tree_shader(KtNat32 class_id, const char *prototype, const char *file, const KtFloat *brightness) noexcept {
  KtShader s = KiShaderCreate(class_id, prototype);
  if (!s) return nullptr;
  KtData name{};
  name.type = KI_TYPE_STRING;
  name.value.str = file;
  KtStatus status = KiShaderSetArg(s, "file name", &name);
  if (brightness) {
    KtData b{};
    b.type = KI_TYPE_FLOAT;
    b.value.f32 = *brightness;
    status |= KiShaderSetArg(s, "brightness", &b);
  }
  if (KI_FAILED(status)) {
    KiShaderDestroy(s);
    return nullptr;
  }
  return s;
}

// Puts the shader into the material, which takes its own use of it.
bool put(const KvTrFetched &f, KtMaterial m, KtShader s) noexcept {
  if (!s) return false;
  const bool ok = !KI_FAILED(f.material_set_shader(m, s));
  KiShaderDestroy(s);
  return ok;
}

}  // namespace

KtStatus kv_tr_init_dbase() noexcept {
  kv_tr_vars *v = kv_tr_module();
  v->type_list = KiFreeListCreate(KI_FREE_LIST_SIMPLE_TREE_TYPES, sizeof(KvTrType));
  if (!v->type_list) return kKvTrFreeListFailed;
  return kv_tr_create_dbase();
}

KtStatus kv_tr_term_dbase() noexcept {
  kv_tr_vars *v = kv_tr_module();
  KtStatus status = kv_tr_destroy_dbase();
  KiDeallocate(v->names);
  v->names = nullptr;
  v->names_capacity = 0;
  if (v->type_list) status |= KiFreeListDestroy(v->type_list);
  v->type_list = nullptr;
  KiDeallocate(v->path);
  v->path = nullptr;
  return status;
}

KtStatus kv_tr_create_dbase() noexcept {
  KtStatus status = KI_STATUS_OK;
  for (const auto &t : kDefaultTypes) status |= kv_tr_dbase_add_tree(t.name, t.picture);
  return status;
}

KtStatus kv_tr_destroy_dbase() noexcept {
  kv_tr_vars *v = kv_tr_module();
  KvTrType *newest = v->types;
  v->types = nullptr;
  for (KvTrType *t = newest ? newest->next : nullptr; t;) {
    KvTrType *next = t == newest ? nullptr : t->next;
    free_type(v, t);
    t = next;
  }
  return KI_STATUS_OK;
}

KtStatus kv_tr_dbase_add_tree(const char *name, const char *picture) noexcept {
  kv_tr_vars *v = kv_tr_module();
  if (!v || !name || !picture) return KI_STATUS_BAD_ARGUMENT;
  if (kv_tr_dbase_find_tree(name)) return KI_STATUS_FAIL;
  auto *t = static_cast<KvTrType *>(v->type_list ? KiFreeListAllocate(v->type_list) : nullptr);
  if (!t) return KI_STATUS_FATAL_NO_MEMORY;
  std::memset(t, 0, sizeof *t);
  t->name = kv_ss_text_copy(name);
  t->picture = kv_ss_text_copy(picture);
  if (!t->name || !t->picture) {
    free_type(v, t);
    return KI_STATUS_FATAL_NO_MEMORY;
  }
  t->next = v->types ? v->types->next : t;
  if (v->types) v->types->next = t;
  v->types = t;
  return KI_STATUS_OK;
}

KvTrType *kv_tr_dbase_find_tree(const char *name) noexcept {
  kv_tr_vars *v = kv_tr_module();
  if (!v || !name) return nullptr;
  KvTrType *found = nullptr;
  kv_tr_each_type([&](KvTrType *t) {
    if (!found && std::strcmp(t->name, name) == 0) found = t;
  });
  return found;
}

KtStatus kv_tr_dbase_get_types(unsigned *count, const char ***names) noexcept {
  kv_tr_vars *v = kv_tr_module();
  if (count) *count = 0;
  if (names) *names = nullptr;
  if (!v || !count || !names) return KI_STATUS_FATAL_NO_MEMORY;
  KtNat32 n = 0;
  kv_tr_each_type([&](KvTrType *) { ++n; });
  if (n > v->names_capacity) {
    auto *grown = static_cast<const char **>(KiAllocate(n * sizeof(const char *)));
    if (!grown) return KI_STATUS_FATAL_NO_MEMORY;
    KiDeallocate(v->names);
    v->names = grown;
    v->names_capacity = n;
  }
  if (!n || !v->names) return KI_STATUS_FATAL_NO_MEMORY;
  KtNat32 i = 0;
  kv_tr_each_type([&](KvTrType *t) { v->names[i++] = t->name; });
  *count = n;
  *names = v->names;
  return KI_STATUS_OK;
}

KtMaterial kv_tr_dbase_load_mat(const char *picture, KtFloat brightness) noexcept {
  kv_tr_vars *v = kv_tr_module();
  const KvTrFetched &f = v->f;
  if (!picture || !f.material_create || !f.material_set_shader || !f.material_set_by_prototype ||
      !f.material_release)
    return nullptr;
  std::string found;
  try {
    found = find_picture(v, picture);
  } catch (...) {
    return nullptr;
  }
  if (found.empty()) return nullptr;
  KtMaterial m = f.material_create();
  if (!m) return nullptr;
  const bool made =
      put(f, m, tree_shader(KI_SHADER_CLASS_COLOUR, "treemask", found.c_str(), &brightness)) &&
      put(f, m, tree_shader(KI_SHADER_CLASS_TRANSPARENCY, "treemasktrans", found.c_str(), nullptr)) &&
      !KI_FAILED(f.material_set_by_prototype(m, KI_SHADER_CLASS_REFLECTANCE, "constant")) &&
      !KI_FAILED(f.material_set_by_prototype(m, KI_SHADER_CLASS_DISPLACEMENT, "none"));
  if (!made) {
    f.material_release(m);
    return nullptr;
  }
  return m;
}

bool kv_tr_type_ready(KvTrType *type, KtFloat brightness) noexcept {
  if (type->material && type->brightness == brightness) return true;
  KtMaterial made = kv_tr_dbase_load_mat(type->picture, brightness);
  if (!made) return false;
  KtMaterial old = type->material;
  type->material = made;  // the type keeps the maker's use
  type->brightness = brightness;
  for (KvTrRecord *r = type->records; r; r = r->next_of_type) kv_tr_record_set_material(r, made);
  if (old) kv_tr_module()->f.material_release(old);
  return true;
}

KtStatus kv_tr_set_tree_path(const char *path) noexcept {
  kv_tr_vars *v = kv_tr_module();
  KiDeallocate(v->path);
  v->path = nullptr;
  if (!path) return KI_STATUS_OK;
  v->path = kv_ss_text_copy(path);
  return v->path ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
}

extern "C" {

KtStatus KiSimpleTreeGetTypes(unsigned *count, const char ***names) noexcept {
  return kv_tr_dbase_get_types(count, names);
}

KtStatus KiSimpleTreeAdd(const char *name, const char *picture) noexcept {
  return kv_tr_dbase_add_tree(name, picture);
}

}  // extern "C"
