// A stand-in for the software-update framework, loaded by the plug-in from
// its bundle: a version comparator over dot-separated numbers, updaters that
// keep their settings, and counters the tests read through fake_updater_*.
// Its "relaunch" resource sits in the bundle beside the library.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "hostplugin/core/update_framework.h"

namespace {

struct FakeUpdater {
  unsigned magic = 0x55504454;  // what isUpdaterClass recognises
  std::string bundle;
  HX3DUpdaterDelegate delegate{};
  int autoChecks = 0;
  double interval = 86400.0;
};

int gChecks = 0, gLive = 0;
void *gLast = nullptr;  // the updater made last

int Compare(const char *a, const char *b) {
  for (;;) {
    char *endA, *endB;
    const long x = std::strtol(a, &endA, 10), y = std::strtol(b, &endB, 10);
    if (x != y) return x < y ? -1 : 1;
    if (*endA != '.' && *endB != '.') return 0;
    a = *endA == '.' ? endA + 1 : endA;
    b = *endB == '.' ? endB + 1 : endB;
  }
}

FakeUpdater *As(void *u) { return static_cast<FakeUpdater *>(u); }

const char *Resource(const char *name) {
  static std::string path;
  Dl_info info{};
  dladdr(reinterpret_cast<void *>(&Resource), &info);
  std::string library = info.dli_fname ? info.dli_fname : "";
  // <bundle>/Contents/Linux/HX3DUpdate.so -> <bundle>/Contents/Resources/<name>
  path = library.substr(0, library.rfind("/Linux/")) + "/Resources/" + name;
  return path.c_str();
}

const HX3DUpdatePrincipal kPrincipal = {
    sizeof(HX3DUpdatePrincipal),
    &Compare,
    [](const char *bundle) -> void * {
      ++gLive;
      auto *u = new FakeUpdater;
      u->bundle = bundle ? bundle : "";
      return gLast = u;
    },
    [](void *u) {
      --gLive;
      delete As(u);
    },
    [](void *u) { return As(u)->magic == 0x55504454 ? 1 : 0; },
    &Resource,
    [](void *u, const HX3DUpdaterDelegate *d) { As(u)->delegate = *d; },
    [](void *) { ++gChecks; },
    [](void *u, int on) { As(u)->autoChecks = on; },
    [](void *u) { return As(u)->autoChecks; },
    [](void *u, double s) { As(u)->interval = s; },
    [](void *u) { return As(u)->interval; },
    [](void *, void *feed) { return feed; },  // the feed's only item
};

}  // namespace

extern "C" {
__attribute__((visibility("default"))) const HX3DUpdatePrincipal *HX3DUpdateGetPrincipal() { return &kPrincipal; }
__attribute__((visibility("default"))) int fake_updater_checks() { return gChecks; }
__attribute__((visibility("default"))) int fake_updater_live() { return gLive; }
__attribute__((visibility("default"))) void *fake_updater_last() { return gLast; }
__attribute__((visibility("default"))) const char *fake_updater_bundle(void *u) { return As(u)->bundle.c_str(); }
// Sets the interval in seconds behind the plug-in's back, as the framework's own settings would.
__attribute__((visibility("default"))) void fake_updater_set_seconds(void *u, double s) { As(u)->interval = s; }
// The delegate the plug-in gave the updater.
__attribute__((visibility("default"))) void *fake_updater_best(void *u, void *feed, void *asking) {
  return As(u)->delegate.bestValidUpdate(As(u)->delegate.context, feed, asking);
}
__attribute__((visibility("default"))) const char *fake_updater_relaunch_path(void *u) {
  return As(u)->delegate.pathToRelaunch(As(u)->delegate.context);
}
}
