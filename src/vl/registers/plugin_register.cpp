/*
** The plug-in register. A plug-in library is native code, so it is loaded
** only from where no outside input can point elsewhere: the real path
** (links followed) must be "<root>/<pack>/plugins/<file>" with an absolute
** root and a pack that is one path component, the platform layer's owner
** and mode checks must pass (file and folder the process's user's or
** root's, writable by neither group nor others), loading can be switched
** off, and every path loaded or refused is reported. Libraries are opened
** RTLD_NOW | RTLD_LOCAL and never closed while their factories live.
*/
#include <climits>
#include <cstdlib>
#include <string>

#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/entity.h"
#include "ki/ids.h"
#include "ki/platform_bundle.h"
#include "ki/sesman_ids.h"
#include "ki/status.h"
#include "ki/vl_ids.h"
#include "vl/registers/registers_private.h"

namespace velum {

namespace {

// Each refusal is one diagnostic of warning severity carrying two strings, the path first and the
// reason second.
void report_refused(const char *path, const char *reason) noexcept {
  KiDiagnosticBegin(KI_STATUS_WARNING, KI_VL_MSG_PLUGIN_REFUSED, KI_MODULE_PLUGIN);
  KiDiagnosticString(path);
  KiDiagnosticString(reason);
  KiDiagnosticEnd();
}

void report_loaded(const char *path) noexcept {
  KiDiagnosticBegin(KI_SEVERITY_INFO, KI_VL_MSG_PLUGIN_LOADED, KI_MODULE_PLUGIN);
  KiDiagnosticString(path);
  KiDiagnosticEnd();
}

// An empty result means the path could not be resolved. Load relies on this to tell a missing root
// from a usable one.
std::string real_folder(const std::string &path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

// Whether real is "<root>/<pack>/plugins/<file>": why not, or null.
const char *outside_packs(const std::string &real, const std::string &root) {
  // The character after the root must be a slash, or a sibling would pass: with root "/opt/packs",
  // "/opt/packs2/a/plugins/b.so" shares the first 10 characters but has '2' at index 10.
  if (real.size() <= root.size() + 1 || real.compare(0, root.size(), root) != 0 || real[root.size()] != '/')
    return "the library lies outside the packs";
  // For "/opt/packs/metal/plugins/glow.so" under "/opt/packs", rest is "metal/plugins/glow.so",
  // slash is 5 and inner is "plugins/glow.so".
  const std::string rest = real.substr(root.size() + 1);
  const size_t slash = rest.find('/');
  if (slash == std::string::npos) return "the library lies outside the packs";
  if (!vl_is_path_component(rest.substr(0, slash).c_str())) return "the pack name is no plain folder name";
  const std::string inner = rest.substr(slash + 1);
  constexpr char kPlugins[] = "plugins/";
  if (inner.compare(0, sizeof kPlugins - 1, kPlugins) != 0) return "the library lies outside the pack's plugins folder";
  // A path component holds no slash, so a library in a subfolder, such as "plugins/sub/glow.so",
  // is refused too.
  if (!vl_is_path_component(inner.substr(sizeof kPlugins - 1).c_str()))
    return "the library lies outside the pack's plugins folder";
  return nullptr;
}

}  // namespace

bool vl_is_path_component(const char *name) noexcept {
  if (!name || !*name) return false;
  size_t n = 0;
  for (const char *c = name; *c; ++c, ++n) {
    // The unsigned value keeps bytes above 127 out of the ranges whatever the signedness of char,
    // so non-ASCII names are refused.
    const unsigned char u = static_cast<unsigned char>(*c);
    const bool ok = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '.' ||
                    u == '_' || u == '-';
    if (!ok) return false;
  }
  // Only the exact names "." and ".." are refused here; ".hidden" and "a..b" pass, since without a
  // slash they cannot climb out of a folder.
  return !(n == 1 && name[0] == '.') && !(n == 2 && name[0] == '.' && name[1] == '.');
}

Plugin::Plugin(void *id) noexcept : mId(vl_text::Create(id)) {}

Plugin::~Plugin() {
  if (mId) KiGStringDestroy(mId);
}

PluginFactory::PluginFactory(void *typeName) noexcept : mPluginTypeName(vl_text::Create(typeName)), mPluginTypeId(0) {}

void PluginFactory::Terminate() {
  if (mPluginTypeName) KiGStringDestroy(mPluginTypeName);
  // Clear keeps factories listed, so a later Clear, or the destructor, terminates them again; the
  // null keeps the name from being destroyed twice.
  mPluginTypeName = nullptr;
}

// A factory that does not override this yields no plug-in, and Load then returns 0.
Plugin *PluginFactory::CreatePlugin(void *) { return nullptr; }

PluginRegister::~PluginRegister() = default;

PluginRegisterImpl::PluginRegisterImpl() noexcept = default;

// A virtual call made in a destructor runs this class's Clear, not one overridden in a derived
// class.
PluginRegisterImpl::~PluginRegisterImpl() { Clear(); }

void PluginRegisterImpl::SetPackRoot(const char *root) noexcept {
  try {
    mRoot = root ? root : "";
  } catch (...) {
    // If the copy runs out of memory, the root becomes empty and PackRoot falls back to the
    // session manager's root rather than keeping the previous one.
    mRoot.clear();
  }
}

// Read anew at each load, so a root changed between two loads applies to the second. Empty means
// that no root is set, which Load refuses.
std::string PluginRegisterImpl::PackRoot() const {
  if (!mRoot.empty()) return mRoot;
  KtData cell{};
  if (KiControlGet(KI_CONTROL_SESMAN_ROOT, &cell) != KI_STATUS_OK || !cell.value.str) return {};
  return cell.value.str;
}

int PluginRegisterImpl::LoadPlugin(const char *path) noexcept {
  try {
    return Load(path);
  } catch (...) {
    return 0;
  }
}

int PluginRegisterImpl::LoadPlugin(wchar_t *) noexcept { return 0; }

int PluginRegisterImpl::LoadPackPlugin(const char *pack, const char *name) noexcept {
  try {
    if (!vl_is_path_component(pack) || !vl_is_path_component(name)) {
      // The name may be null at this point, so an empty string is reported in its place.
      report_refused(name ? name : "", "a pack or plug-in name must be one plain path component");
      return 0;
    }
    const std::string path = PackRoot() + "/" + pack + "/plugins/" + name + VL_PLUGIN_SUFFIX;
    return Load(path.c_str());
  } catch (...) {
    return 0;
  }
}

// Opening a library can already run its native initialisers, so every check on the path comes
// before the open. The result is 1 only when a plug-in has been entered; a 0 can also come after
// the library was opened.
int PluginRegisterImpl::Load(const char *path) {
  if (!path) return 0;
  if (!mLoadingEnabled) {
    report_refused(path, "plug-in loading is switched off");
    return 0;
  }
  const std::string root = PackRoot();
  if (root.empty() || root[0] != '/') {
    report_refused(path, "no absolute pack root is set");
    return 0;
  }
  KvPfBundleError error;
  const std::string real = kv_pf_bundle_resolve(path, &error);
  if (real.empty()) {
    report_refused(path, error.reason.c_str());
    return 0;
  }
  // The library's path has its links followed, so the root must have them followed too. If
  // "/opt/packs" linked to "/data/packs", comparing against the unresolved root would refuse every
  // plug-in.
  const std::string real_root = real_folder(root);
  if (const char *why = real_root.empty() ? "the pack root does not exist" : outside_packs(real, real_root)) {
    report_refused(path, why);
    return 0;
  }
  // The resolved path that passed the checks is opened, not the caller's spelling of it.
  void *library = kv_pf_bundle_open(real.c_str(), &error);
  if (!library) {
    report_refused(path, error.reason.c_str());
    return 0;
  }
  report_loaded(real.c_str());
  PluginFactory *factory = _GetFactory(library);
  if (!factory) return 0;
  // Listed before CreatePlugin runs, so Clear terminates the factory whether or not its plug-in is
  // entered.
  mFactories.Append(factory);
  Plugin *plugin = factory->CreatePlugin(const_cast<char *>(path));
  if (!plugin) return 0;  // nothing to enter; the factory stays listed for Clear
  const char *id = plugin->id();
  const bool wide = vl_text::IsWide();
  // Only the map of the character type now in use is searched, the same one the plug-in is added
  // to below.
  const bool taken = !id || (wide ? mPluginsW.Contains(vl_text::EngineKey<std::wstring>(id))
                                  : mPlugins.Contains(vl_text::EngineKey<std::string>(id)));
  if (taken) {  // the first plug-in of an identifier stays; the refused one has no owner
    delete plugin;
    return 0;
  }
  if (wide) mPluginsW.Add(vl_text::EngineKey<std::wstring>(id), plugin);
  else mPlugins.Add(vl_text::EngineKey<std::string>(id), plugin);
  // The factory hears of success only once Find can return the plug-in; a refused duplicate
  // triggers neither call.
  factory->Registered();
  factory->Started();
  return 1;
}

PluginFactory *PluginRegisterImpl::_GetFactory(void *library) noexcept {
  if (!library) return nullptr;
  void *symbol = kv_pf_bundle_symbol(library, VL_PLUGIN_FACTORY_SYMBOL);
  if (!symbol) return nullptr;
  const PluginFactoryFunc get = reinterpret_cast<PluginFactoryFunc>(symbol);
  return get(this, library);
}

Plugin *PluginRegisterImpl::Find(void *id) noexcept {
  try {
    if (vl_text::IsWide()) return mPluginsW.GetItemFromId(vl_text::Key<std::wstring>(id));
    return mPlugins.GetItemFromId(vl_text::Key<std::string>(id));
  } catch (...) {
    return nullptr;
  }
}

// The entry leaves the map before the plug-in is deleted, so the map never holds a dead pointer.
// The factory stays listed, and the result is 1 even when nothing was removed.
int PluginRegisterImpl::Delete(void *id) noexcept {
  try {
    Plugin *plugin = nullptr;
    if (vl_text::IsWide()) {
      const std::wstring key = vl_text::Key<std::wstring>(id);
      plugin = mPluginsW.GetItemFromId(key);
      mPluginsW.Remove(key);
    } else {
      const std::string key = vl_text::Key<std::string>(id);
      plugin = mPlugins.GetItemFromId(key);
      mPlugins.Remove(key);
    }
    delete plugin;
  } catch (...) {
  }
  return 1;
}

void PluginRegisterImpl::ClearPlugins() noexcept {
  // The current character type's map, then the other's, each from the
  // greatest identifier down: a plug-in entered under either is deleted.
  const auto wide = [this] {
    PluginIteratorW it(&mPluginsW);
    for (Plugin *p = it.Begin(); !it.End(); p = it.Next()) delete p;
    // The loop leaves dangling pointers in the map; emptying it keeps Find and a second Clear from
    // reaching them.
    mPluginsW.Clear();
  };
  const auto narrow = [this] {
    PluginIteratorA it(&mPlugins);
    for (Plugin *p = it.Begin(); !it.End(); p = it.Next()) delete p;
    mPlugins.Clear();
  };
  if (vl_text::IsWide()) wide(), narrow();
  else narrow(), wide();
}

// Plug-ins are deleted before their factories are terminated. The factories are neither deleted
// nor taken off the list.
int PluginRegisterImpl::Clear() noexcept {
  try {
    ClearPlugins();
    Vector<PluginFactory *>::Iterator it(&mFactories);
    for (PluginFactory *f = it.Begin(); !it.End(); f = it.Next())
      if (f) f->Terminate();
  } catch (...) {
  }
  return 1;
}

}  // namespace velum
