// The host plug-in's principal class, made at load time through the
// Objective-C runtime (gcc's libobjc, no Objective-C compiler): a subclass
// of "Object" named "FastglowClass" with one instance variable for the
// object's state and one method per row of the selector table, plus `init`
// and `dealloc`. Texts cross as UTF-8 `const char *`. The bundle is linked
// never to unload, since the registered methods point into it.
#include <objc/message.h>
#include <objc/runtime.h>

#include <cassert>
#include <cstddef>
#include <new>

#include "hostplugin/core/bridge_port.h"
#include "hostplugin/core/fastglow_core.h"
#include "hostplugin/core/host_environment.h"
#include "hostplugin/core/selector_table.h"

namespace {

// What the host set up before making objects: on a desktop its AppKit
// side, in tests the fakes. Process-wide like the application it stands for.
fastglow::HostEnvironment *gHost = nullptr;
fastglow::BridgePort *gBridge = nullptr;

// `init`: the object's state; nil (the object freed) when there is no host.
// Like the table's entries, it takes the receiver and selector as untyped
// pointers (the same registers as id and SEL).
void *FastglowInit(void *self, void *) {
  auto *object = reinterpret_cast<fastglow::FastglowObject *>(self);
  if (!object) return nullptr;
  if (!gHost || !(object->core = new (std::nothrow) fastglow::FastglowCore(*gHost, gBridge))) {
    object_dispose(static_cast<id>(self));
    return nullptr;
  }
  return self;
}

void FastglowDealloc(void *self, void *) {
  if (!self) return;
  delete static_cast<fastglow::FastglowObject *>(self)->core;
  object_dispose(static_cast<id>(self));
}

unsigned char Log2(size_t n) {
  unsigned char bits = 0;
  while ((size_t{1} << bits) < n) ++bits;
  return bits;
}

__attribute__((constructor)) void RegisterFastglowClass() {
  Class base = objc_getClass("Object");
  if (!base || objc_getClass("FastglowClass")) return;
  Class made = objc_allocateClassPair(base, "FastglowClass", 0);
  if (!made) return;
  bool ok = class_addIvar(made, fastglow::kCoreIvar, sizeof(fastglow::FastglowCore *),
                          Log2(alignof(fastglow::FastglowCore *)), "^v");
  ok = ok && class_addMethod(made, sel_registerName("init"), reinterpret_cast<IMP>(reinterpret_cast<void (*)()>(&FastglowInit)), "@@:");
  ok = ok && class_addMethod(made, sel_registerName("dealloc"), reinterpret_cast<IMP>(reinterpret_cast<void (*)()>(&FastglowDealloc)), "v@:");
  for (const fastglow::SelectorRow &row : fastglow::SelectorTable())
    ok = ok && class_addMethod(made, sel_registerName(row.selector), reinterpret_cast<IMP>(row.entry), row.types);
  if (!ok) {
    objc_disposeClassPair(made);
    return;
  }
  objc_registerClassPair(made);
  // The core reads its state through FastglowObject.
  assert(ivar_getOffset(class_getInstanceVariable(made, fastglow::kCoreIvar)) ==
         static_cast<ptrdiff_t>(offsetof(fastglow::FastglowObject, core)));
}

}  // namespace

#ifdef FASTGLOW_REAL_BRIDGE
namespace fastglow {
BridgePort &RealBridgePort();  // pelorin_bridge_port.cpp
}
#endif

// Called by the host once, before it makes the plug-in's objects. A null
// bridge port means the real bridge, where the bundle has it.
extern "C" __attribute__((visibility("default"))) void FastglowInstallHost(fastglow::HostEnvironment *host,
                                                                           fastglow::BridgePort *bridge) {
  gHost = host;
#ifdef FASTGLOW_REAL_BRIDGE
  gBridge = bridge ? bridge : &fastglow::RealBridgePort();
#else
  gBridge = bridge;
#endif
}
