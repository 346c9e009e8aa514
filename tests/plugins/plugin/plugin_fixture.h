// Test fixture of the plug-ins module: the engine with module 148 (and,
// when a test asks, a fake session manager whose only call-backs are a
// recording KiSessionNotify and the real KvStringToGString), and cell
// helpers for the "KVD:" arguments.
#ifndef VELUM_TEST_PLUGIN_FIXTURE_H
#define VELUM_TEST_PLUGIN_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "ki/gstring.h"
#include "ki/ids.h"
#include "ki/module.h"
#include "ki/plugin.h"
#include "ki/sesman_ids.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "support/fake_module_entry.h"

namespace plugin_test {

inline KtData Word(KtNat32 type, KtNat32 w) {
  KtData d{};
  d.type = type;
  d.value.n32 = w;
  return d;
}
inline KtData Ptr(KtNat32 type, const void *p) {
  KtData d{};
  d.type = type;
  d.value.ptr = const_cast<void *>(p);
  return d;
}
inline KtData Text(const char *s) { return Ptr(KI_TYPE_STRING, s); }

// One notification the fake session manager received: its class, event
// and the first argument as a number and as text (texts are copied).
struct Notice {
  KtNat32 cls, event, number;
  std::string text[3];
};

// A fake session manager (module 23): its call-backs are a recording
// KiSessionNotify and the engine's own KvStringToGString. The plug-ins'
// events carry texts (134: three, 135 and 136: one) or one class number.
struct FakeSession {
  static std::vector<Notice> &Notices() {
    static std::vector<Notice> n;
    return n;
  }
  static KtStatus &Answer() {  // what every notification answers
    static KtStatus a = 0;
    return a;
  }
  static KtStatus Notify(void *, KtNat32 cls, KtNat32 event, KtData *reply, ...) noexcept {
    Notice n{cls, event, 0, {}};
    va_list args;
    va_start(args, reply);
    const int texts = event == KI_PLUGIN_EVENT_NATIVE_KIND ? 3 : event <= KI_PLUGIN_EVENT_ARCHIVE_FAILED ? 1 : 0;
    for (int i = 0; i < texts; ++i)
      if (const char *t = va_arg(args, const char *)) n.text[i] = t;
    if (!texts) n.number = va_arg(args, KtNat32);
    va_end(args);
    Notices().push_back(n);
    return Answer();
  }
  static KtStatus CallBack(KtNat32 mode, KtNat32 id, KtData *cell) noexcept {
    if (mode != KI_CALL_BACK_GET) return KI_STATUS_BAD_ARGUMENT;
    void *f = id == KI_CALL_BACK_SESMAN_SESSION_NOTIFY ? reinterpret_cast<void *>(&Notify)
              : id == KI_CALL_BACK_SESMAN_STRING_TO_GSTRING ? reinterpret_cast<void *>(&KvStringToGString)
                                                          : nullptr;
    if (!f) return KI_STATUS_BAD_ARGUMENT;
    cell->type = KI_TYPE_FUNC;
    cell->value.ptr = f;
    return 0;
  }
  static KtStatus Nothing() noexcept { return 0; }
  static inline const KtModuleDescriptor kDescriptor{
      .id = KI_MODULE_SESMAN, .name = "fakesess", .initialise = &Nothing, .terminate = &Nothing, .call_back = &CallBack};
  static constexpr KtModuleEntry Entry = velum_test::FakeModuleEntry<kDescriptor>;
};

// The engine with the plug-ins module; with notifications, the fake
// session manager is installed first, so the module binds its notify.
class PlugInTest : public velum_test::EngineTest {
 protected:
  virtual bool WithNotifications() const { return false; }
  void InstallModules() override {
    FakeSession::Notices().clear();
    FakeSession::Answer() = 0;
    if (WithNotifications()) {
      ASSERT_EQ(KiInstallModule(FakeSession::Entry), 0u);
    }
    ASSERT_EQ(KiInstallModule(KiEntryPlugIn), 0u);
  }
  void SetUp() override {
    velum_test::EngineTest::SetUp();
    velum_test::DiagnosticLog::Install();
  }
  // The diagnostics of module 148 with that number, in order.
  static std::vector<velum_test::Diagnostic> Reports(KtInt32 number) {
    std::vector<velum_test::Diagnostic> found;
    for (const auto &d : velum_test::DiagnosticLog::Entries())
      if (d.module == KI_MODULE_PLUGIN && d.number == number) found.push_back(d);
    return found;
  }
};

class NotifyingPlugInTest : public PlugInTest {
 protected:
  bool WithNotifications() const override { return true; }
};

}  // namespace plugin_test

#endif
