/*
** kv::ControlGuard: one engine control saved, set for a scope and put
** back when the scope ends, on every return. A control that cannot be read
** is neither set nor restored (the guard then reports it unread). The
** restore's status is kept for a caller that ORs it into its result.
** Single thread: the guard is the calling thread's, as controls are.
** C++ only; included by module files.
*/
#ifndef KV_SS_CONTROL_GUARD_H
#define KV_SS_CONTROL_GUARD_H

#include "ki/control.h"
#include "ki/status.h"

namespace kv {

class ControlGuard {
 public:
  ControlGuard(KtNat32 id, const KtData &value) noexcept : id_(id) {
    read_ = KiControlGet(id, &saved_) == KI_STATUS_OK;
    if (read_) {
      KtData v = value;
      set_status_ = KiControlSet(id, &v);
    }
  }
  ControlGuard(const ControlGuard &) = delete;
  ControlGuard &operator=(const ControlGuard &) = delete;
  ~ControlGuard() { restore(); }

  // Puts the saved value back now (once); answers the set's status.
  KtStatus restore() noexcept {
    if (read_) {
      read_ = false;
      restore_status_ = KiControlSet(id_, &saved_);
    }
    return restore_status_;
  }
  bool read() const noexcept { return read_; }
  const KtData &saved() const noexcept { return saved_; }
  KtStatus set_status() const noexcept { return set_status_; }

 private:
  KtNat32 id_;
  KtData saved_{};
  bool read_ = false;
  KtStatus set_status_ = KI_STATUS_OK;
  KtStatus restore_status_ = KI_STATUS_OK;
};

}  // namespace kv

#endif
