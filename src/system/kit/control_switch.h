/*
** Switching another module's control for one call: the control takes the
** given value for the life of the switch and gets its old value back when
** the switch ends, on every return path. A control that cannot be read
** (its module is not installed) is left alone. C++ only.
*/
#ifndef KV_SS_CONTROL_SWITCH_H
#define KV_SS_CONTROL_SWITCH_H

#include "ki/control.h"

class KvSsControlSwitch {
 public:
  KvSsControlSwitch(KtNat32 control, const KtData &value) noexcept : control_(control) {
    held_ = KiControlGet(control, &saved_) == 0;
    KtData set = value;  // the control call takes a writable cell
    if (held_) KiControlSet(control, &set);
  }
  ~KvSsControlSwitch() { restore(); }
  KvSsControlSwitch(const KvSsControlSwitch &) = delete;
  KvSsControlSwitch &operator=(const KvSsControlSwitch &) = delete;

  // Puts the old value back now; the end of the switch then does nothing.
  void restore() noexcept {
    if (held_) KiControlSet(control_, &saved_);
    held_ = false;
  }

 private:
  KtNat32 control_;
  KtData saved_{};
  bool held_ = false;
};

#endif
