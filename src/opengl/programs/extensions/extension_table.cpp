/*
** The extension tables of the GL context records: the rows of
** ki/opengl_extension_list.inc made into the class's Load members, the C
** has functions, the KV_gl wrappers and the row-name table.
**
** Load asks the device module through its call-backs (the extension query
** and the entry-point look-up), so presence rests on the extension string
** alone: the look-up answers even for names no driver has. A wrapper
** reaches the module record, its current context record, that record's
** table and the slot, and jumps; a missing slot (outside the contract)
** gives zero and debug diagnostic 939 once per table and slot instead of a
** jump to address 0. The reported bits sit behind the table in the same
** block, so the class holds its state words and slots and nothing else.
**
** Runs on the thread that holds the current GL context; the debug build
** asserts it at each has question.
*/
#include "ki/opengl_extensions.h"

#include <cassert>
#include <cstddef>
#include <cstring>
#include <new>
#include <thread>
#include <type_traits>

#include "ki/control.h"
#include "ki/memory.h"
#include "ki/opengl_device_ids.h"
#include "opengl/core/gl_module.h"

namespace {

// Every row's index, extensions and entry points in list order.
enum KvGLRowIndex : int {
#define KV_GL_EXTENSION(suffix, name, also) kRow##suffix,
#define KV_GL_ENTRY(suffix, type, result, name, parameters, arguments) kRow##name,
#include "ki/opengl_extension_list.inc"
#undef KV_GL_EXTENSION
#undef KV_GL_ENTRY
  kRowCount
};

constexpr int kExtensions = 0
#define KV_GL_EXTENSION(suffix, name, also) +1
#define KV_GL_ENTRY(suffix, type, result, name, parameters, arguments)
#include "ki/opengl_extension_list.inc"
#undef KV_GL_EXTENSION
#undef KV_GL_ENTRY
    ;
constexpr int kEntries = kRowCount - kExtensions;
static_assert(kExtensions == 102 && kEntries == 496, "the loader's list is 102 extensions and 496 entry points");
static_assert(std::is_standard_layout_v<KcGLExtension>);
static_assert(sizeof(KcGLExtension) < 0x10000, "row offsets are 16 bits");

struct KvGLRow {
  const char *name;
  const char *also;  // further names, each ended by "\0"; null for none
  uint16_t offset;   // of the state word or slot in the table
  bool entry;
};

// offsetof on the class is fine: it is standard layout (asserted above).
constexpr KvGLRow kRows[kRowCount] = {
#define KV_GL_EXTENSION(suffix, name, also) {name, also, offsetof(KcGLExtension, state##suffix), false},
#define KV_GL_ENTRY(suffix, type, result, name, parameters, arguments) \
  {"gl" #name, nullptr, offsetof(KcGLExtension, gl##name), true},
#include "ki/opengl_extension_list.inc"
#undef KV_GL_EXTENSION
#undef KV_GL_ENTRY
};

// The table and, behind it, one bit per slot: its null call was reported.
struct KvGLTableBlock {
  KcGLExtension table;
  unsigned char reported[(kRowCount + 7) / 8];
};

using KvGLQuery = KtStatus (*)(const char *name) noexcept;
using KvGLLookup = KtStatus (*)(const char *name, void **slot) noexcept;

// Whether the current context lists name or, when not, one of also's.
bool listed(KvGLQuery query, const KvGLRow &row) noexcept {
  if (query(row.name) == KI_STATUS_OK) return true;
  for (const char *p = row.also; p && *p; p += std::strlen(p) + 1)
    if (query(p) == KI_STATUS_OK) return true;
  return false;
}

void load(KcGLExtension *t, int row) noexcept {
  assert(!kRows[row].entry);
  char *base = reinterpret_cast<char *>(t);
  int32_t state = 2;
  auto query = reinterpret_cast<KvGLQuery>(KiCallBackGet(KI_CALL_BACK_OGLDRV_EXTENSION_QUERY));
  auto lookup = reinterpret_cast<KvGLLookup>(KiCallBackGet(KI_CALL_BACK_OGLDRV_EXTENSION_GET_FUNCTION));
  if (query && lookup && listed(query, kRows[row])) {
    KtStatus s = KI_STATUS_OK;
    for (int e = row + 1; e < kRowCount && kRows[e].entry; ++e) {
      void *found = nullptr;
      s |= lookup(kRows[e].name, &found);
      std::memcpy(base + kRows[e].offset, &found, sizeof found);  // the slot, a function pointer
    }
    state = s == KI_STATUS_OK ? 1 : 2;
  }
  std::memcpy(base + kRows[row].offset, &state, sizeof state);
}

// The table of the module's current GL context record, or null.
inline KcGLExtension *current() noexcept {
  KtGLModule *g = kv_gl();
  KtGLContextInfo *c = g ? g->context : nullptr;
  return c ? c->extensions : nullptr;
}

// The same, asserting that the caller is the record's thread.
KcGLExtension *current_checked() noexcept {
  KtGLModule *g = kv_gl();
  KtGLContextInfo *c = g ? g->context : nullptr;
  assert(!c || c->owner == std::thread::id() || c->owner == std::this_thread::get_id());
  return c ? c->extensions : nullptr;
}

// A wrapper whose slot is null.
[[gnu::cold]] void missing(KcGLExtension *t, int row) noexcept {
  if (t) {
    unsigned char &bits = reinterpret_cast<KvGLTableBlock *>(t)->reported[row / 8];
    const unsigned char bit = static_cast<unsigned char>(1u << (row % 8));
    if (bits & bit) return;
    bits |= bit;
  }
  char text[96];
  std::snprintf(text, sizeof text, "%s called without an entry point", kRows[row].name);
  kv_gl_report(KI_STATUS_DEBUG, KV_GL_DIAG_GL_ERROR, text);
}

// A slot's type as noexcept: GL entry points throw nothing, and a call
// through it can end the wrapper as a jump.
template <typename F>
struct KvNothrow;
template <typename R, typename... A>
struct KvNothrow<R (*)(A...)> {
  using type = R (*)(A...) noexcept;
};
template <typename F>
auto nothrow(F f) noexcept {
  return reinterpret_cast<typename KvNothrow<F>::type>(f);
}

template <typename R>
R zero() noexcept {
  if constexpr (!std::is_void_v<R>) return R{};
}

}  // namespace

#define KV_GL_EXTENSION(suffix, name, also) \
  void KcGLExtension::Load##suffix() noexcept { load(this, kRow##suffix); }
#define KV_GL_ENTRY(suffix, type, result, name, parameters, arguments)
#include "ki/opengl_extension_list.inc"
#undef KV_GL_EXTENSION
#undef KV_GL_ENTRY

extern "C" {

KcGLExtension *CreateExtensionPtrs(void) noexcept {
  void *block = KiAllocate(sizeof(KvGLTableBlock));
  if (!block) return nullptr;
  auto *b = static_cast<KvGLTableBlock *>(block);
  new (&b->table) KcGLExtension();
  std::memset(b->reported, 0, sizeof b->reported);
  return &b->table;
}

void DeleteExtensionPtrs(KcGLExtension *table) noexcept {
  if (!table) return;
  table->~KcGLExtension();
  KiDeallocate(table);  // the block starts with the table
}

const char *KvGLExtensionRowName(KtNat32 n, KtNat32 *entry) noexcept {
  if (n >= KtNat32(kRowCount)) return nullptr;
  if (entry) *entry = kRows[n].entry ? 1 : 0;
  return kRows[n].name;
}

#define KV_GL_EXTENSION(suffix, name, also)     \
  int has##suffix(void) noexcept {              \
    KcGLExtension *t = current_checked();       \
    return t ? t->has##suffix() : 0;            \
  }
// The wrapper's own names end in an underscore: GL's parameter names are
// plain words (t, s, table, ...).
#define KV_GL_ENTRY(suffix, type, result, name, parameters, arguments)                         \
  static_assert(std::is_convertible_v<decltype(&KV_gl##name), type>, "KV_gl" #name "'s type"); \
  result APIENTRY KV_gl##name parameters noexcept {                                            \
    KcGLExtension *table_ = current();                                                         \
    if (table_ && table_->gl##name) [[likely]]                                                 \
      return nothrow(table_->gl##name) arguments;                                              \
    missing(table_, kRow##name);                                                               \
    return zero<result>();                                                                     \
  }
#include "ki/opengl_extension_list.inc"
#undef KV_GL_EXTENSION
#undef KV_GL_ENTRY

}  // extern "C"
