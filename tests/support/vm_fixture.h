// A stand-in bytecode machine (module 154) for the tests of modules that
// bind their functions to bytecode: its call-back KI_CALL_BACK_VM_REGISTER_STUB
// hands out a registration function that records every name and stub it is
// given and answers a status the test chooses, and its guest is a small
// arena of its own (one read-write region from kArenaBase, exported regions
// above it, handles in a range that maps nothing and that die when a binding
// frees their object or what holds it) through which tests call
// the registered stubs with guest cells, as bytecode would.
#ifndef VELUM_TEST_VM_FIXTURE_H
#define VELUM_TEST_VM_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "ki/control.h"
#include "ki/ids.h"
#include "ki/module.h"
#include "ki/status.h"
#include "ki/types.h"
#include "ki/vm_ids.h"
#include "support/fake_module_entry.h"
#include "system/kit/vm_binding.h"

namespace velum_test {

using VmResult = _KtVMReturnValue;
using VmStub = KvVmStub;

// The guest: an arena, exported regions and handles. Addresses are
// checked as the machine checks them; every refusal is kept in `faults`.
class FakeGuest final : public KvGuest {
 public:
  static constexpr KvGuestAddress kArenaBase = 0x10000;
  static constexpr size_t kArenaSize = 1u << 16;
  static constexpr KvGuestAddress kExportBase = 0x100000;
  static constexpr KvGuestAddress kHandleBase = 0xF0000000u;

  struct Region {
    KvGuestAddress base;
    size_t size;
    unsigned char *host;
    KtNat32 access;
  };
  struct Handle {
    const void *object;
    KtNat32 kind;
  };

  std::vector<std::pair<KvGuestFault, std::string>> faults;

  FakeGuest() { Reset(); }

  void Reset() {
    arena_.assign(kArenaSize, 0);
    top_ = 0;
    regions_.assign(1, Region{kArenaBase, kArenaSize, arena_.data(), KV_GUEST_READ_WRITE});
    next_export_ = kExportBase;
    handles_.clear();
    copies_.clear();
    held_.clear();
    faults.clear();
  }

  // Guest memory of n bytes (8-aligned unless `align` says otherwise),
  // zeroed or filled from `bytes`.
  KvGuestAddress Allocate(size_t n, const void *bytes = nullptr, size_t align = 8) {
    top_ = (top_ + align - 1) / align * align;
    EXPECT_LE(top_ + n, kArenaSize) << "the test arena is full";
    const KvGuestAddress a = kArenaBase + static_cast<KvGuestAddress>(top_);
    if (bytes) std::memcpy(arena_.data() + top_, bytes, n);
    top_ += n ? n : 1;
    return a;
  }
  KvGuestAddress String(const char *text) { return Allocate(std::strlen(text) + 1, text, 1); }
  template <class T>
  KvGuestAddress Value(const T &value) {
    return Allocate(sizeof value, &value, alignof(T) < 4 ? alignof(T) : 4);
  }
  // The host view of arena memory the test placed.
  template <class T = unsigned char>
  T *At(KvGuestAddress a) {
    return reinterpret_cast<T *>(arena_.data() + (a - kArenaBase));
  }
  // A guest cell in the arena, zeroed, of `type`.
  KvGuestAddress Cell(KtNat32 type = KI_TYPE_NULL) {
    _data cell = kv_guest_cell(type);
    return Allocate(sizeof cell, &cell, 4);
  }
  _data CellAt(KvGuestAddress a) {
    _data cell;
    std::memcpy(&cell, At(a), sizeof cell);
    return cell;
  }

  void *map(KvGuestAddress address, size_t size, KtNat32 access) noexcept override {
    if (address == 0) return nullptr;
    for (const Region &r : regions_)
      if (address >= r.base && size <= r.size && address - r.base <= r.size - size && (r.access & access) == access)
        return r.host + (address - r.base);
    return nullptr;
  }
  const char *map_string(KvGuestAddress address, size_t limit) noexcept override {
    for (const Region &r : regions_) {
      if (address == 0 || address < r.base || address - r.base >= r.size || !(r.access & KV_GUEST_READ)) continue;
      const size_t room = std::min(limit, r.size - (address - r.base));
      const unsigned char *s = r.host + (address - r.base);
      return std::memchr(s, 0, room) ? reinterpret_cast<const char *>(s) : nullptr;
    }
    return nullptr;
  }
  KvGuestAddress address_of(const void *host, size_t size) noexcept override {
    const auto *p = static_cast<const unsigned char *>(host);
    for (const Region &r : regions_)
      if (p >= r.host && size <= r.size && size_t(p - r.host) <= r.size - size)
        return r.base + static_cast<KvGuestAddress>(p - r.host);
    return 0;
  }
  KvGuestAddress export_region(void *host, size_t size, KtNat32 access) noexcept override {
    const KvGuestAddress a = next_export_;
    regions_.push_back(Region{a, size, static_cast<unsigned char *>(host), access});
    next_export_ += static_cast<KvGuestAddress>((size + 0x10 + 0xFFF) & ~size_t(0xFFF));  // a gap after each
    return a;
  }
  KvGuestAddress export_copy(const void *bytes, size_t size, KtNat32 access) noexcept override {
    copies_.emplace_back(static_cast<const unsigned char *>(bytes), static_cast<const unsigned char *>(bytes) + size);
    return export_region(copies_.back().data(), size, access);
  }
  void revoke(const void *host, size_t size) noexcept override {
    const auto *from = static_cast<const unsigned char *>(host);
    // regions_[0] is the arena, never exported
    for (size_t i = regions_.size(); from && i-- > 1;)
      if (regions_[i].host < from + size && from < regions_[i].host + regions_[i].size)
        regions_.erase(regions_.begin() + static_cast<std::ptrdiff_t>(i));
  }
  KvGuestAddress handle_of(const void *object, KtNat32 kind) noexcept override {
    if (!object) return 0;
    for (size_t i = 0; i < handles_.size(); ++i)
      if (handles_[i].object == object && handles_[i].kind == kind) return HandleAddress(i);
    handles_.push_back(Handle{object, kind});
    return HandleAddress(handles_.size() - 1);
  }
  // The fake has no runs to end: a lent handle lasts as any other.
  KvGuestAddress lend(const void *object, KtNat32 kind) noexcept override { return handle_of(object, kind); }
  void *object_of(KvGuestAddress handle, KtNat32 kind) noexcept override {
    if (handle < kHandleBase || (handle - kHandleBase) % 16 != 0) return nullptr;
    const size_t i = (handle - kHandleBase) / 16;
    if (i >= handles_.size() || !handles_[i].object || handles_[i].kind != kind) return nullptr;
    return const_cast<void *>(handles_[i].object);
  }
  KvGuestAddress known(const void *object, KtNat32 kind) noexcept override {
    for (size_t i = 0; object && i < handles_.size(); ++i)
      if (handles_[i].object == object && handles_[i].kind == kind) return HandleAddress(i);
    return 0;
  }
  void release(const void *object) noexcept override {
    std::vector<const void *> going{object};
    while (!going.empty()) {
      const void *o = going.back();
      going.pop_back();
      if (!o) continue;
      for (Handle &h : handles_)
        if (h.object == o) h = Handle{nullptr, 0};  // the slot stays taken: no reuse
      Unlink(o, &going);
    }
  }
  void adopt(const void *child, const void *holder) noexcept override {
    if (child && holder && child != holder) held_.emplace_back(holder, child);
  }
  void release_held(const void *holder) noexcept override {
    std::vector<const void *> going;
    for (const auto &[h, child] : held_)
      if (h == holder) going.push_back(child);
    for (const void *child : going) release(child);
  }
  void fault(KvGuestFault why, const char *function) noexcept override {
    faults.emplace_back(why, function ? function : "");
  }

  // A handle of T's kind, as the host hands one to a program.
  template <class T>
  KvGuestAddress HandleOf(const T *object) {
    return handle_of(object, kv_guest_kind<std::remove_cv_t<T>>());
  }
  // The object behind a handle a stub gave back.
  template <class T>
  T *ObjectOf(KvGuestAddress handle) {
    return static_cast<T *>(object_of(handle, kv_guest_kind<std::remove_cv_t<T>>()));
  }
  // Guest or exported memory as the host sees it (null when unmapped).
  template <class T = unsigned char>
  T *Host(KvGuestAddress a, size_t size = sizeof(T)) {
    return static_cast<T *>(map(a, size, KV_GUEST_READ));
  }

 private:
  static KvGuestAddress HandleAddress(size_t i) { return kHandleBase + static_cast<KvGuestAddress>(i * 16); }

  std::vector<unsigned char> arena_;
  size_t top_ = 0;
  std::vector<Region> regions_;
  KvGuestAddress next_export_ = kExportBase;
  std::vector<Handle> handles_;
  std::deque<std::vector<unsigned char>> copies_;  // what export_copy hands out
  std::vector<std::pair<const void *, const void *>> held_;  // (holder, child)

  // Drops o's links; its children join `going`.
  void Unlink(const void *o, std::vector<const void *> *going) {
    for (size_t i = held_.size(); i-- > 0;) {
      if (held_[i].first == o) going->push_back(held_[i].second);
      if (held_[i].first == o || held_[i].second == o) held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
};

// Guest cells as bytecode fills them.
inline _data GuestWord(KtNat32 type, KtNat32 word) {
  _data c = kv_guest_cell(type);
  c.value.n32 = word;
  return c;
}
inline _data GuestInt(KtInt32 v) { return GuestWord(KI_TYPE_INT32, static_cast<KtNat32>(v)); }
inline _data GuestNat(KtNat32 v) { return GuestWord(KI_TYPE_NAT32, v); }
inline _data GuestAddress(KvGuestAddress a) { return GuestWord(KI_TYPE_POINTER, a); }
inline _data GuestFloat(KtFloat f) {
  _data c = kv_guest_cell(KI_TYPE_FLOAT);
  c.value.f32 = f;
  return c;
}
inline _data GuestDouble(KtDouble d) {
  _data c = kv_guest_cell(KI_TYPE_DOUBLE);
  kv_guest_cell_set_double(c, d);
  return c;
}

struct FakeMachine {
  static inline std::vector<std::pair<std::string, VmStub>> stubs;
  static inline KtStatus answer = 0;  // what each registration returns
  static inline FakeGuest guest;

  // Forget what was registered, empty the guest and accept registrations
  // again.
  static void Reset() {
    stubs.clear();
    answer = 0;
    guest.Reset();
  }
  static KtStatus Register(const char *name, VmStub stub) {
    stubs.emplace_back(name, stub);
    return stub ? answer : 0x2u;  // a null stub is refused
  }
  static KtStatus CallBack(KtNat32 mode, KtNat32 id, KtData *cell) {
    if (mode != KI_CALL_BACK_GET || id != KI_CALL_BACK_VM_REGISTER_STUB) return KI_STATUS_BAD_ARGUMENT;
    cell->type = KI_TYPE_FUNC;
    cell->value.ptr = reinterpret_cast<void *>(&Register);
    return 0;
  }
  static KtStatus Initialise() { return 0; }
  static inline const KtModuleDescriptor kDescriptor{
      .id = KI_MODULE_VM, .name = "fakevm", .initialise = &Initialise, .call_back = &CallBack};
  static constexpr KtModuleEntry Entry = velum_test::FakeModuleEntry<kDescriptor>;
  // How often this name was registered.
  static size_t Count(const std::string &name) {
    size_t n = 0;
    for (const auto &s : stubs) n += s.first == name;
    return n;
  }
  // The stub first registered under this name; null if none.
  static VmStub Find(const std::string &name) {
    for (const auto &s : stubs)
      if (s.first == name) return s.second;
    return nullptr;
  }
  // Calls a stub as the machine does: the guest installed on this thread,
  // the cells in a native argument area of the guest's.
  static VmResult Call(VmStub stub, std::vector<_data> cells) {
    VmResult result;
    std::memset(&result, 0xA5, sizeof result);  // nothing left over passes for an answer
    EXPECT_NE(stub, nullptr);
    if (!stub) return result;
    KvGuestScope scope(&guest);
    stub(cells.data(), static_cast<unsigned>(cells.size()), &result);
    return result;
  }
  static VmResult Call(const std::string &name, std::vector<_data> cells) {
    VmStub stub = Find(name);
    EXPECT_NE(stub, nullptr) << name << " is not registered";
    return Call(stub, std::move(cells));
  }
  // The handle a call that makes an object answers (expected non-null).
  static KvGuestAddress Make(const char *name, std::vector<_data> cells) {
    const VmResult r = Call(name, std::move(cells));
    EXPECT_EQ(r.flag, KV_VM_RESULT_VALUE) << name;
    EXPECT_NE(r.value.address, 0u) << name;
    return r.value.address;
  }
};

// A fixture that installs the stand-in machine, empty, before the modules
// of Base, so their updates register with it.
template <class Base>
class WithFakeMachine : public Base {
 protected:
  void InstallModules() override {
    FakeMachine::Reset();
    ASSERT_EQ(KiInstallModule(FakeMachine::Entry), 0u);
    Base::InstallModules();
  }
};

}  // namespace velum_test

#endif
