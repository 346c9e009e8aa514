/*
** RegisterShader: a ShaderSpec made into a registered prototype by the
** registration protocol, in its one order. A status accumulator starts at
** 0 and takes every step's status (an allocation failure counts as
** KI_STATUS_NO_MEMORY). The identity, the parameters and the uniforms are
** built always; the prototype is created only when they all succeeded, and
** the steps on the prototype run only when its creation did. The commit
** gets the accumulator and discards a failed registration whole.
**
** Until KiShaderPrototypeCreate takes them, the identity history and the
** collections belong to this file: a registration failing before that
** destroys them, so nothing is left owned by nobody. Collections keep the
** names they are given: the "_params", "_histories" and "_uniforms" names
** are kept in one process-wide table (locked), each made once.
**
** Main thread, start-up; the database keeps one current prototype.
*/
#include <cassert>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>

#include "ki/shader.h"
#include "ki/constraint.h"
#include "ki/data.h"
#include "ki/memory.h"
#include "ki/shader_kit.h"
#include "shaderdb/shaderdb_private.h"

namespace {

// Cells of a description value; strings stay the description's (definitions copy them).
KtData cell_of(const ValueSpec &v) noexcept {
  KtData c = kv_cell(v.type);
  switch (v.type) {
    case KI_TYPE_FLOAT: c.value.f32 = static_cast<KtFloat>(v.v[0]); break;
    case KI_TYPE_DOUBLE: c.value.f64 = v.v[0]; break;
    case KI_TYPE_INT32: c.value.i32 = static_cast<KtInt32>(v.v[0]); break;
    case KI_TYPE_NAT32:
    case KI_TYPE_ENUM:
    case KI_TYPE_BOOLEAN:
    case KI_TYPE_BITFIELD: c.value.n32 = static_cast<KtNat32>(v.v[0]); break;
    case KI_TYPE_COLOUR:
    case KI_TYPE_VECTOR:
    case KI_TYPE_POINT:
      for (int i = 0; i < 3; ++i) c.value.f[i] = static_cast<KtFloat>(v.v[i]);
      break;
    case KI_TYPE_DOUBLE_POINT:
    case KI_TYPE_DOUBLE_VECTOR:
      for (int i = 0; i < 3; ++i) c.value.d[i] = v.v[i];
      break;
    case KI_TYPE_STRING: c.value.str = v.text; break;
    default: c.value.ptr = nullptr; break;  // pointer-like types default to null
  }
  return c;
}

// A limit of an integer argument in its type's range: a table may spell an
// open bound as a huge double, whose plain conversion is undefined.
template <class T>
T integral_limit(double v) {
  if (!(v > double(std::numeric_limits<T>::min()))) return std::numeric_limits<T>::min();
  if (v >= double(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(v);
}

template <class T>
T *allocate(std::size_t n) noexcept {
  return static_cast<T *>(KiAllocate(n * sizeof(T)));
}

char *text_copy(const char *text) noexcept { return kv_db_text_copy(text); }

// "<user name><suffix>". Collections keep the text they are given, not a
// copy, and outlive this call: the names are kept process-wide, each made
// once however often the engine starts again. Null without memory.
// A hash of this file's own keeps the table's code out of the exported symbols.
struct NameHash {
  std::size_t operator()(const std::string &s) const noexcept { return std::hash<std::string>{}(s); }
};

const char *kept_name(const char *name, const char *suffix) noexcept {
  static std::mutex lock;
  static std::unordered_set<std::string, NameHash> names;  // node-based: texts never move
  try {
    std::string text = std::string(name) + suffix;
    std::lock_guard<std::mutex> hold(lock);
    return names.insert(std::move(text)).first->c_str();
  } catch (...) {
    return nullptr;
  }
}

KtCollection named_collection(const char *user, const char *suffix) noexcept {
  const char *name = kept_name(user, suffix);
  return name ? KiCollectionCreate(name) : nullptr;
}

// Limits in the parameter's base type, the finite flags as booleans.
KtStatus install_limits(KtParameterDef def, KtNat32 type, const LimitSpec &l, KtNat32 item) noexcept {
  KtParamConstraint c = KiParamConstraintCreate(type, KiTypeGetDefaultConstraintType(type));
  if (!c) return KI_STATUS_NO_MEMORY;
  const KtNat32 base = KiTypeGetBaseType(type);
  const KtNat32 n = 2 * l.count;
  std::size_t size = base == KI_TYPE_DOUBLE ? sizeof(KtDouble) : sizeof(KtNat32);
  auto *limits = static_cast<unsigned char *>(KiAllocate(n * size));
  auto *finite = allocate<KtBoolean>(n);
  if (!limits || !finite) {
    KiDeallocate(limits);
    KiDeallocate(finite);
    KiParamConstraintDestroy(c);
    return KI_STATUS_NO_MEMORY;
  }
  for (KtNat32 i = 0; i < n; ++i) {
    finite[i] = l.finite[i] ? KI_TRUE : KI_FALSE;
    switch (base) {
      case KI_TYPE_DOUBLE: reinterpret_cast<KtDouble *>(limits)[i] = l.limits[i]; break;
      case KI_TYPE_FLOAT: reinterpret_cast<KtFloat *>(limits)[i] = static_cast<KtFloat>(l.limits[i]); break;
      case KI_TYPE_INT32: reinterpret_cast<KtInt32 *>(limits)[i] = integral_limit<KtInt32>(l.limits[i]); break;
      default: reinterpret_cast<KtNat32 *>(limits)[i] = integral_limit<KtNat32>(l.limits[i]); break;
    }
  }
  KtData count = kv_cell_nat32(l.count), bounds = kv_cell_pointer(KI_TYPE_GENERIC_PTR, limits),
         flags = kv_cell_pointer(KI_TYPE_BOOLEAN_PTR, finite);
  KtData *args[] = {&count, &bounds, &flags, nullptr};
  KtStatus status = KiParamConstraintModify(c, args);
  if (status != KI_STATUS_OK) {  // refused whole: the blocks are still ours
    KiDeallocate(limits);
    KiDeallocate(finite);
    KiParamConstraintDestroy(c);
    return status;
  }
  KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, c);
  status = KiParameterOverride(def, item, &cell);
  if (status != KI_STATUS_OK) KiParamConstraintDestroy(c);
  return status;
}

// An enumeration's values and names, copied, as its range or hint (item).
KtStatus install_enumeration(KtParameterDef def, KtNat32 type, const EnumSpec &e, KtNat32 item) noexcept {
  KtParamConstraint c = KiParamConstraintCreate(type, KiTypeGetDefaultConstraintType(type));
  if (!c) return KI_STATUS_NO_MEMORY;
  const KtNat32 n = static_cast<KtNat32>(e.values.size());
  auto *values = allocate<KtNat32>(n);
  char **names = e.names.empty() ? nullptr : allocate<char *>(n);
  bool ok = values && (e.names.empty() || names);
  for (KtNat32 i = 0; ok && i < n; ++i) {
    values[i] = e.values[i];
    if (names) names[i] = nullptr;
  }
  for (KtNat32 i = 0; ok && names && i < n; ++i) ok = (names[i] = text_copy(i < e.names.size() ? e.names[i] : "")) != nullptr;
  KtStatus status = ok ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
  if (ok) {
    KtData count = kv_cell_nat32(n), list = kv_cell_pointer(KI_TYPE_GENERIC_PTR, values),
           texts = kv_cell_pointer(KI_TYPE_GENERIC_PTR, names);
    KtData *args[] = {&count, &list, names ? &texts : nullptr, nullptr};
    status = KiParamConstraintModify(c, args);
  }
  if (status != KI_STATUS_OK) {
    for (KtNat32 i = 0; names && values && i < n; ++i) KiDeallocate(names[i]);
    KiDeallocate(names);
    KiDeallocate(values);
    KiParamConstraintDestroy(c);
    return status;
  }
  KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, c);
  status = KiParameterOverride(def, item, &cell);
  if (status != KI_STATUS_OK) KiParamConstraintDestroy(c);
  return status;
}

KtStatus mark_standard(KtParameterDef def, KtNat32 std_uid) noexcept {
  KtData uid = kv_cell_nat32(std_uid);
  return KiParameterSetArg(def, "KVD:used std param uid", nullptr, &uid);
}

}  // namespace

KtStatus BuildDefinition(const ParamSpec &ps, KtParameterDef *out, bool *owned) noexcept {
  *out = nullptr;
  *owned = false;
  KtStatus status = KI_STATUS_OK;
  KtParameterDef def = nullptr;
  if (ps.kind == ParamKind::kLocal) {
    const KtData fallback = cell_of(ps.fallback);
    status = KiParameterCreate(ps.flags, ps.type, 0, ps.name, ps.fallback.type == KI_TYPE_NULL ? nullptr : &fallback,
                               ps.version, ps.uid, &def);
    *owned = def != nullptr;
  } else {
    const KtNat32 std_uid = ps.kind == ParamKind::kStandard ? ps.uid : ps.std_uid;
    KtParameterDef standard = nullptr;
    status = KiDataDictionaryFindDefinition(KiDataDictionaryGet(1), std_uid, &standard);
    if (status == KI_STATUS_OK && !standard) status = KV_DB_INVALID;  // the dictionary lacks it
    if (status != KI_STATUS_OK) return status;
    KtData cell{};
    status = KiParameterEnquire(standard, KI_PARAM_ITEM_FLAGS, &cell);
    const KtNat32 flags = (cell.value.n32 & ~0xfu) | KI_PARAM_TYPE_LOCAL;
    status |= KiParameterEnquire(standard, KI_PARAM_ITEM_VERSION, &cell);
    if (status != KI_STATUS_OK) return status;
    const bool older = cell.value.n32 < ps.version;
    if (ps.kind == ParamKind::kStandard && !older) {
      def = standard;
      kv_db_dictionary_lend(KiDataDictionaryGet(1));
    } else {
      const KtData fallback = cell_of(ps.fallback);
      const bool new_default = ps.kind == ParamKind::kTemplate && ps.fallback.type != KI_TYPE_NULL;
      // A template may take a name of its own; otherwise it keeps the dictionary's.
      status = KiParameterClone(standard, flags, ps.kind == ParamKind::kTemplate ? ps.name : nullptr,
                                new_default ? &fallback : nullptr, ps.version,
                                ps.kind == ParamKind::kTemplate ? ps.uid : std_uid, &def);
      *owned = def != nullptr;
      if (status == KI_STATUS_OK) status = mark_standard(def, std_uid);
    }
  }
  if (status == KI_STATUS_OK && !def) status = KI_STATUS_NO_MEMORY;
  if (status == KI_STATUS_OK && ps.hook) {
    KtData which = kv_cell_nat32(0), fn = kv_cell_function(reinterpret_cast<void *>(ps.hook));
    status = KiParameterSetArg(def, "KVD:param set arg", &which, &fn);
  }
  KtNat32 type = 0;
  if (status == KI_STATUS_OK) {
    KtData cell{};
    status = KiParameterEnquire(def, KI_PARAM_ITEM_DATA_TYPE, &cell);
    type = cell.value.n32;
  }
  if (status == KI_STATUS_OK && ps.range.count) status = install_limits(def, type, ps.range, KI_PARAM_QUERY_RANGE);
  if (status == KI_STATUS_OK && ps.hint.count) status = install_limits(def, type, ps.hint, KI_PARAM_QUERY_HINT);
  if (status == KI_STATUS_OK && !ps.enumeration.values.empty())
    status = install_enumeration(def, type, ps.enumeration, KI_PARAM_QUERY_RANGE);
  if (status == KI_STATUS_OK && !ps.hint_enumeration.values.empty())
    status = install_enumeration(def, type, ps.hint_enumeration, KI_PARAM_QUERY_HINT);
  // A standard definition used as it is keeps the dictionary's names; an
  // enumeration's value names are its readers' "KVD:enum names" too.
  const auto attach = [&](const char *key, std::span<const char *const> texts) {
    if (status != KI_STATUS_OK || !*owned || texts.empty()) return;
    // The definition copies each text; a null selector is the default locale.
    KtData names = kv_cell(KI_TYPE_GENERIC_PTR_ARRAY);
    names.value.array.count = static_cast<KtNat32>(texts.size());
    names.value.array.data = const_cast<char **>(texts.data());
    status = KiParameterSetArg(def, key, nullptr, &names);
  };
  attach("KVD:bitfield names", ps.bit_names);
  if (ps.bit_names.empty()) attach("KVD:enum names", ps.enumeration.names);
  if (status != KI_STATUS_OK && *owned) {
    KiParameterDestroy(def);
    *owned = false;
    def = nullptr;
  }
  *out = status == KI_STATUS_OK ? def : nullptr;
  return status;
}

namespace {

KtStatus destroy_identity(void *element, KtNat32) noexcept {
  auto *e = static_cast<KtVersionedElement *>(element);
  KiDeallocate(const_cast<char *>(e->name));
  KiDeallocate(e);
  return KI_STATUS_OK;
}

}  // namespace

KtStatus BuildIdentity(KtNat32 id, const char *name, KtVersion version, KtHistory *identity) noexcept {
  auto *e = allocate<KtVersionedElement>(1);
  char *text = text_copy(name);
  *identity = KiHistoryCreate();
  if (!e || !text || !*identity) {
    KiDeallocate(e);
    KiDeallocate(text);
    return KI_STATUS_NO_MEMORY;
  }
  *e = KtVersionedElement{KI_KIND_VERSIONED, id, text, version};
  const KtStatus status = KiHistoryAddElement(*identity, e);
  if (status != KI_STATUS_OK) destroy_identity(e, 0);
  return status;
}

void DestroyIdentity(KtHistory identity) noexcept {
  if (identity) KiHistoryDestroy(identity, destroy_identity);
}

KtStatus DestroyDefinition(void *element, KtNat32) noexcept {
  return KiParameterDestroy(static_cast<KtParameterDef>(element));
}

namespace {

KtStatus destroy_owned_definition(void *element, KtNat32) noexcept {
  auto d = static_cast<KtParameterDef>(element);
  return kv_db_def_flags(d) & KI_PARAM_TYPE_LOCAL ? KiParameterDestroy(d) : KI_STATUS_OK;
}


// What steps 1-3 build, held until the prototype takes it.
struct Parts {
  KtHistory identity = nullptr;
  KtCollection params = nullptr;
  KtCollection histories = nullptr;
  KtCollection uniforms = nullptr;

  void destroy() noexcept {
    if (histories) {
      for (KtNat32 i = 0, n = kv_db_count(histories); i < n; ++i)
        KiParameterHistoryDestroy(static_cast<KtParameterHistory>(kv_db_element(histories, i)), nullptr);
      KiCollectionDestroy(histories, nullptr);
    }
    if (params) KiCollectionDestroy(params, destroy_owned_definition);
    if (uniforms) KiCollectionDestroy(uniforms, DestroyDefinition);
    DestroyIdentity(identity);
    *this = Parts{};
  }
};

// Step 1.
KtStatus build_identity(const ShaderSpec &spec, Parts &parts) noexcept {
  return BuildIdentity(spec.class_id, spec.user_name, spec.version, &parts.identity);
}

// Step 2: the definitions go into the collection once all are made, through
// a temporary array freed before the prototype is created.
KtStatus build_parameters(const ShaderSpec &spec, Parts &parts) noexcept {
  const std::size_t n = spec.params.size();
  if (n == 0) return KI_STATUS_OK;
  auto *defs = allocate<KtParameterDef>(n);
  auto *owned = allocate<bool>(n);
  parts.params = named_collection(spec.user_name, "_params");
  KtStatus status = defs && owned && parts.params ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
  std::size_t made = 0;
  for (; status == KI_STATUS_OK && made < n; ++made) {
    status = BuildDefinition(spec.params[made], &defs[made], &owned[made]);
    if (status != KI_STATUS_OK) break;
  }
  // A link names the other definition of its pair.
  for (std::size_t i = 0; status == KI_STATUS_OK && i < n; ++i)
    if (const KtNat32 other = spec.params[i].link; other != ~0u) {
      assert(other < n);  // a description links its own parameters
      KtData cell{};
      cell.type = KI_TYPE_GENERIC_PTR;
      cell.value.ptr = defs[other];
      status = KiParameterSetArg(defs[i], "KVD:linked param", nullptr, &cell);
    }
  if (status == KI_STATUS_OK)
    status = KiCollectionAddList(parts.params, static_cast<KtNat32>(n), reinterpret_cast<void *const *>(defs));
  if (status != KI_STATUS_OK) {  // the collection holds none of them
    for (std::size_t i = 0; defs && owned && i < made; ++i)
      if (owned[i]) KiParameterDestroy(defs[i]);
  }
  if (status == KI_STATUS_OK && !spec.histories.empty()) {
    parts.histories = named_collection(spec.user_name, "_histories");
    if (!parts.histories) status = KI_STATUS_NO_MEMORY;
    for (std::size_t h = 0; status == KI_STATUS_OK && h < spec.histories.size(); ++h) {
      KtParameterHistory history = KiParameterHistoryCreate();
      if (!history) {
        status = KI_STATUS_NO_MEMORY;
        break;
      }
      for (KtNat32 i : spec.histories[h].versions) {
        assert(i < n);  // a description names its own parameters
        status |= KiParameterHistoryAddVersion(history, defs[i]);
      }
      if (status == KI_STATUS_OK) status = KiCollectionAddElement(parts.histories, history);
      if (status != KI_STATUS_OK) KiParameterHistoryDestroy(history, nullptr);
    }
  }
  KiDeallocate(defs);
  KiDeallocate(owned);
  return status;
}

// Step 3: uniform slots in slot order, version 0, uid the slot index.
KtStatus build_uniforms(const ShaderSpec &spec, Parts &parts) noexcept {
  if (spec.uniforms.empty()) return KI_STATUS_OK;
  parts.uniforms = named_collection(spec.user_name, "_uniforms");
  if (!parts.uniforms) return KI_STATUS_NO_MEMORY;
  KtNat32 slot = 0;
  for (const UniformSpec &u : spec.uniforms) {
    const KtData fallback = cell_of(u.fallback);
    KtParameterDef def = nullptr;
    KtStatus status = KiParameterCreate(u.flags, u.type, u.kind, u.name, u.fallback.type == KI_TYPE_NULL ? nullptr : &fallback,
                                        0, slot++, &def);
    if (status == KI_STATUS_OK && !def) status = KI_STATUS_NO_MEMORY;
    if (status == KI_STATUS_OK && (status = KiCollectionAddElement(parts.uniforms, def)) != KI_STATUS_OK)
      KiParameterDestroy(def);
    if (status != KI_STATUS_OK) return status;
  }
  return KI_STATUS_OK;
}

KtStatus set_entry(KtNat32 slot, KtFunc fn) noexcept {
  KtData cell = kv_cell_function(reinterpret_cast<void *>(fn));
  return KiShaderSetEntry(slot, &cell);
}

template <class F>
KtFunc as_func(F f) noexcept {
  return reinterpret_cast<KtFunc>(f);
}

// Step 7: the native slots in the protocol's order.
KtStatus set_entries(const ShaderSpec &spec) noexcept {
  const EntryTable &e = spec.entries;
  const bool both = spec.shading == ShadingSlots::kBoth;
  const bool full_only = spec.shading == ShadingSlots::kFullOnly;
  KtStatus status = KI_STATUS_OK;
  if (both) status |= set_entry(KI_SHADER_ENTRY_PREVIEW, as_func(e.preview ? e.preview : e.shade));
  if (both || full_only) status |= set_entry(KI_SHADER_ENTRY_FULL, as_func(e.full ? e.full : e.shade));
  const struct {
    KtNat32 slot;
    KtFunc fn;
  } rows[] = {
      {KI_SHADER_ENTRY_INVERSE, as_func(e.inverse)},       {KI_SHADER_ENTRY_AUTOSETUP, as_func(e.autosetup)},
      {KI_SHADER_ENTRY_UNIFORMS, as_func(e.uniforms)},     {KI_SHADER_ENTRY_PRERENDER, as_func(e.prerender)},
      {KI_SHADER_ENTRY_POSTRENDER, as_func(e.postrender)}, {KI_SHADER_ENTRY_PRESCATTER, as_func(e.prescatter)},
      {KI_SHADER_ENTRY_SCATTER_INTEGRAL, as_func(e.scatter_integral)},
      {KI_SHADER_ENTRY_SCATTER, as_func(e.scatter)},       {KI_SHADER_ENTRY_POSTSCATTER, as_func(e.postscatter)},
      {KI_SHADER_ENTRY_LOAD, as_func(e.load)},             {KI_SHADER_ENTRY_BOUNDS, as_func(e.bounds)},
      {KI_SHADER_ENTRY_ONSETARG, as_func(e.onsetarg)},     {KI_SHADER_ENTRY_UNLOAD, as_func(e.unload)},
  };
  for (const auto &r : rows)
    if (r.slot != KI_SHADER_ENTRY_ONSETARG || spec.shading == ShadingSlots::kEnvironment)
      status |= set_entry(r.slot, r.fn);
  for (const AdaptorSpec &a : spec.adaptors) {
    KtData cells[2] = {kv_cell_function(reinterpret_cast<void *>(a.adaptor)), kv_cell_nat32(a.version)};
    status |= KiShaderSetEntry(KI_SHADER_ENTRY_ADAPTOR, cells);
  }
  return status;
}

// A code-info record for one GPU text: the library names copied (null-ended),
// the extra text (word 0) the library source of a GPU library shader or the
// utility text of a shader.
KtShaderCodeInfo *code_info(std::span<const char *const> libraries, const char *extra) noexcept {
  auto *info = allocate<KtShaderCodeInfo>(1);
  if (!info) return nullptr;
  *info = KtShaderCodeInfo{const_cast<char *>(extra), nullptr, KI_SHADER_CODE_INFO_HEX};
  if (libraries.empty()) return info;
  const std::size_t n = libraries.size();
  if (!(info->libraries = allocate<char *>(n + 1))) {
    KiDeallocate(info);
    return nullptr;
  }
  for (std::size_t i = 0; i <= n; ++i) info->libraries[i] = nullptr;
  for (std::size_t i = 0; i < n; ++i)
    if (!(info->libraries[i] = text_copy(libraries[i]))) {
      for (std::size_t j = 0; j < i; ++j) KiDeallocate(info->libraries[j]);
      KiDeallocate(info->libraries);
      KiDeallocate(info);
      return nullptr;
    }
  return info;
}

void free_code_info(KtShaderCodeInfo *info) noexcept {
  for (char **n = info->libraries; n && *n; ++n) KiDeallocate(*n);
  KiDeallocate(info->libraries);
  KiDeallocate(info);
}

KtStatus set_code_info(KtShaderPrototype p, KtNat32 kind, std::span<const char *const> libraries,
                       const char *extra) noexcept {
  KtShaderCodeInfo *info = code_info(libraries, extra);
  if (!info) return KI_STATUS_NO_MEMORY;
  KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, info);
  const KtStatus status = KiShaderPrototypeSetEntryCode(p, KI_SHADER_ENTRY_TYPE_SPECIFIC, kind, &cell);
  if (status != KI_STATUS_OK) free_code_info(info);  // refused: the prototype did not take it
  return status;
}

// Step 8.
KtStatus set_gpu_code(KtShaderPrototype p, const GpuCode &g) noexcept {
  KtStatus status = KI_STATUS_OK;
  if (g.kind == GpuKind::kShader) {
    const struct {
      KtNat32 kind;
      const char *text, *utility;
      std::span<const char *const> libraries;
    } texts[] = {{KI_SHADER_CODE_CG_SHADER, g.cg, g.cg_utility, g.cg_libraries.empty() ? g.libraries : g.cg_libraries},
                 {KI_SHADER_CODE_OPENGL2_SHADER, g.glsl, g.glsl_utility, g.libraries}};
    for (const auto &t : texts) {
      KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, t.text);
      status |= KiShaderPrototypeSetEntryCode(p, KI_SHADER_ENTRY_FULL, t.kind, &cell);
      status |= set_code_info(p, t.kind, t.libraries, t.utility);
    }
  } else if (g.kind == GpuKind::kLibrary) {
    status |= set_code_info(p, KI_SHADER_CODE_CG_SHADER, g.libraries, g.cg);
    status |= set_code_info(p, KI_SHADER_CODE_OPENGL2_SHADER, g.libraries, g.glsl);
  }
  return status;
}

}  // namespace

KtStatus RegisterShader(const ShaderSpec &spec) noexcept {
  assert(spec.user_name);
  Parts parts;
  KtStatus acc = build_identity(spec, parts);
  acc |= build_parameters(spec, parts);
  acc |= build_uniforms(spec, parts);
  if (acc != KI_STATUS_OK) {
    parts.destroy();
    return KiShaderPrototypeCommit(acc);
  }
  const KtStatus created =
      KiShaderPrototypeCreate(spec.class_id, parts.identity, parts.params, parts.histories, parts.uniforms);
  acc |= created;
  // The helper is the database's own: it reaches the prototype under
  // construction and adds capabilities directly, which also serves its own
  // placeholders while the module initialises, before its call-backs answer.
  KtShaderPrototype p = KvShaderGetCurrentProto();
  if (!p || p->identity != parts.identity) {
    parts.destroy();  // the prototype was never made or never took them
    if (created == KI_STATUS_OK) acc |= KI_STATUS_NO_MEMORY;
    return KiShaderPrototypeCommit(acc);
  }
  if (created != KI_STATUS_OK) return KiShaderPrototypeCommit(acc);  // the commit discards it with its parts
  for (const char *global : spec.globals) acc |= KiShaderUseGlobal(global);
  KtShaderDefaultFlags flags;
  std::memcpy(flags.words, spec.default_flags.data(), sizeof flags.words);
  KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, flags.words);
  acc |= KiShaderPrototypeSetArg(p, "KVD:default flags", nullptr, &cell);
  if (spec.raytrace) acc |= KiShaderUseGlobal("raytrace");
  KtLightData light{};
  if (spec.light_data) {
    std::memcpy(light.words, spec.light_data->data(), sizeof light.words);
    cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, light.words);
    acc |= KiShaderPrototypeSetArg(p, "KVD:light data", nullptr, &cell);
  }
  if (spec.mode) {
    cell = kv_cell_int32(*spec.mode);
    acc |= KiShaderPrototypeSetArg(p, "KVD:default mode", nullptr, &cell);
  }
  acc |= set_entries(spec);
  acc |= set_gpu_code(p, spec.gpu);
  acc |= KvShaderPrototypeAddCapability(p, ShaderClassOrdinal(spec.class_id));
  for (KtNat32 feature : spec.features) acc |= KvShaderPrototypeAddCapability(p, feature);
  return KiShaderPrototypeCommit(acc);
}

KtStatus InstallLightMethods(KtGenericLight *light, const LightMethods &m) noexcept {
  const struct {
    KtNat32 id;
    KtFunc fn;
  } rows[] = {
      {KI_LIGHT_METHOD_CREATE_CONTEXT, m.create_context},       {KI_LIGHT_METHOD_EVALUATE_POWER, m.evaluate_power},
      {KI_LIGHT_METHOD_CREATE_SHADOW_MAP, m.create_shadow_map}, {KI_LIGHT_METHOD_DESTROY_SHADOW_MAP, m.destroy_shadow_map},
      {KI_LIGHT_METHOD_ILLUMINATE_RAY, m.illuminate_ray},       {KI_LIGHT_METHOD_RAY_DATA_CREATE, m.create_ray_data},
      {KI_LIGHT_METHOD_RAY_DATA_DESTROY, m.destroy_ray_data},
  };
  auto set = kv_db_bound<KvDbLightSetMethod>(KV_DB_BOUND_LIGHT_SET_METHOD);
  if (!set) return KI_STATUS_MODULE_NOT_INITIALISED;  // the generic light is the shading module's
  for (const auto &r : rows)
    if (r.fn)
      if (KtStatus status = set(light, r.id, r.fn)) return status;
  return KI_STATUS_OK;
}

extern "C" KtStatus KvRegisterShaderSpec(const void *description) noexcept {
  return description ? RegisterShader(*static_cast<const ShaderSpec *>(description)) : KV_DB_INVALID;
}
