/*
** Native plug-ins: a bundle on disk is opened through the platform layer,
** asked to describe itself through its "KiPlugInDLLQuery" entry point, and
** becomes a plug-in object of type 2 that holds the bundle. The other four
** entry points are looked up by name at each call, so a bundle may lack
** them until they are needed.
**
** The engine runs native code on several threads and in single precision:
** a bundle declaring anything else is refused with warning 1357 and event
** 134. Query cells use the host's KtData layout. Runs on the thread that
** loads plug-ins; nothing here locks.
*/
#include <cstdint>

#include "ki/diagnostics.h"
#include "ki/plugin_files.h"
#include "ki/platform_bundle.h"
#include "plugins/plugin/native/native_private.h"
#include "plugins/plugin/plugin_private.h"
#include "system/kit/cells.h"

namespace {

constexpr char kQuery[] = "KiPlugInDLLQuery";
constexpr char kInitialise[] = "KiPlugInDLLInitialise";
constexpr char kEnable[] = "KiPlugInDLLEnable";
constexpr char kDisable[] = "KiPlugInDLLDisable";
constexpr char kUnload[] = "KiPlugInDLLUnload";
constexpr char kPrecision[] = "KVD:floating point precision";
constexpr char kMultithread[] = "KVD:multithread support";
constexpr char kLocale[] = "KVD:locale_info";

constexpr KtNat32 kSinglePrecision = 4, kDoublePrecision = 8;
constexpr KtNat32 kMaxLocaleTexts = 1024;
constexpr KtStatus kNoObject = 6;  // what a loader without a plug-in object has always answered

// The declared kinds of native code, by index (1: multithreaded, +2: double precision).
constexpr const char *kKinds[] = {
    "single precision, single threaded",
    "single precision, multithreaded",
    "double precision, single threaded",
    "double precision, multithreaded",
};
constexpr const char *kRequiredKind = "single precision, multithreaded";

const char *const kRequired[] = {"KVD:class", "KVD:type", "KVD:version", "KVD:required version", "KVD:destructor"};
const char *const kOptional[] = {"KVD:contents", "KVD:name", "KVD:supplier"};

// Warning 1357 and event 134 for a bundle of the wrong kind.
void report_kind(const char *path, KtNat32 precision, KtNat32 multithread) noexcept {
  const char *kind = kKinds[(multithread ? 1 : 0) + (precision == kDoublePrecision ? 2 : 0)];
  KiDiagnosticBegin(KI_STATUS_WARNING, KI_PLUGIN_MSG_NATIVE_KIND, KI_MODULE_PLUGIN);
  KiDiagnosticString(path);
  KiDiagnosticString(kind);
  KiDiagnosticString(kRequiredKind);
  KiDiagnosticEnd();
  kv_pl_notify_texts(KI_PLUGIN_EVENT_NATIVE_KIND, path, kind, kRequiredKind);
}

// Asks the bundle for its arguments and stores them; false once anything failed.
bool describe(KtPlugInDLLQueryFunc query, KtPlugIn p, const char *path) noexcept {
  KtData out{};
  if (query(p, kPrecision, nullptr, &out) != KI_STATUS_OK) return false;
  const KtNat32 precision = out.value.n32;
  out = KtData{};
  if (query(p, kMultithread, nullptr, &out) != KI_STATUS_OK) return false;
  const KtNat32 multithread = out.value.n32;
  if (multithread != 1 || precision != kSinglePrecision) {
    report_kind(path, precision, multithread);
    return false;
  }
  bool ok = true;
  for (const char *key : kRequired) {  // each asked, even after a failure
    out = KtData{};
    if (query(p, key, nullptr, &out) != KI_STATUS_OK) ok = false;
    else if (ok && KiPlugInSetArg(p, key, nullptr, &out) != KI_STATUS_OK) ok = false;
  }
  for (const char *key : kOptional) {
    out = KtData{};
    if (query(p, key, nullptr, &out) == KI_STATUS_OK && KiPlugInSetArg(p, key, nullptr, &out) != KI_STATUS_OK)
      ok = false;
  }
  for (KtNat32 i = 0; ok && i < kMaxLocaleTexts; ++i) {
    KtData in = kv_cell_nat32(i);
    out = KtData{};
    if (query(p, kLocale, &in, &out) != KI_STATUS_OK) break;
    // A locale name the bundle did not write leaves the index in the cell.
    const bool named = in.value.ptr && in.value.ptr != reinterpret_cast<void *>(uintptr_t{i});
    if (named && out.value.ptr && KiPlugInSetArg(p, kLocale, &in, &out) != KI_STATUS_OK) ok = false;
  }
  return ok;
}

// Calls an optional entry point of a native plug-in's bundle.
template <class F, class... A>
KtStatus call_entry(KtPlugIn p, const char *name, A... arguments) noexcept {
  if (!p || !p->handle) return KI_STATUS_BAD_ARGUMENT;
  auto entry = reinterpret_cast<F>(kv_plugin_load_function(p->handle, name));
  return entry ? entry(arguments...) : KtStatus(KI_STATUS_INVALID);
}

}  // namespace

void *kv_plugin_load_library(const char *path) noexcept {
  KvPfBundleError error;
  void *bundle = kv_pf_bundle_open(path, &error);
  if (!bundle) {
    KiDiagnosticBegin(KI_STATUS_WARNING, KI_PLUGIN_MSG_BUNDLE_REFUSED, KI_MODULE_PLUGIN);
    KiDiagnosticString(path ? path : "");
    KiDiagnosticString(error.reason.c_str());
    KiDiagnosticEnd();
  }
  return bundle;
}

void *kv_plugin_load_function(void *bundle, const char *name) noexcept { return kv_pf_bundle_symbol(bundle, name); }

KtStatus kv_plugin_close_library(void *bundle) noexcept {
  kv_pf_bundle_close(bundle);
  return KI_STATUS_OK;
}

KtStatus kv_pl_native_initialise(KtPlugIn p, void *a, void *b) noexcept {
  return call_entry<KtPlugInDLLInitialiseFunc>(p, kInitialise, p, a, b);
}
KtStatus kv_pl_native_enable(KtPlugIn p) noexcept {
  return call_entry<KtPlugInDLLActionFunc>(p, kEnable, p ? p->data : nullptr);
}
KtStatus kv_pl_native_disable(KtPlugIn p) noexcept {
  return call_entry<KtPlugInDLLActionFunc>(p, kDisable, p ? p->data : nullptr);
}
KtStatus kv_pl_native_unload(KtPlugIn p) noexcept {
  return call_entry<KtPlugInDLLActionFunc>(p, kUnload, p ? p->data : nullptr);
}

extern "C" KtStatus KvPlugInCreateFromNativeLibrary(const char *path, void *, KtPlugIn *out) noexcept {
  if (!out) return KI_STATUS_BAD_ARGUMENT;
  *out = nullptr;
  void *bundle = kv_plugin_load_library(path);
  if (!bundle) return KI_STATUS_PLUGIN_REFUSED;
  auto query = reinterpret_cast<KtPlugInDLLQueryFunc>(kv_plugin_load_function(bundle, kQuery));
  if (!query) return KI_STATUS_PLUGIN_REFUSED | kv_plugin_close_library(bundle);
  KtPlugIn p = KiPlugInCreate();
  if (!p) {
    kv_plugin_close_library(bundle);
    return kNoObject;
  }
  if (describe(query, p, path)) {
    // The object records single-threaded use whatever the bundle declared.
    const KtData multithread = kv_cell_boolean(KI_FALSE), precision = kv_cell_nat32(kSinglePrecision);
    if (KiPlugInSetArg(p, kMultithread, nullptr, &multithread) == KI_STATUS_OK &&
        KiPlugInSetArg(p, kPrecision, nullptr, &precision) == KI_STATUS_OK) {
      p->handle = bundle;
      *out = p;
      return KI_STATUS_OK;
    }
  }
  const KtStatus destroyed = KiPlugInDestroy(p);
  return KI_STATUS_PLUGIN_REFUSED | destroyed | kv_plugin_close_library(bundle);
}
