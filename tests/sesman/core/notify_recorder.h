// A notification handler for the session manager's tests: it records every
// notification (class, message, text) and answers from a queue of answers
// (5 once the queue is empty), replying with a text for the file classes.
#ifndef VELUM_TEST_SESMAN_NOTIFY_RECORDER_H
#define VELUM_TEST_SESMAN_NOTIFY_RECORDER_H

#include <deque>
#include <string>
#include <vector>

#include "ki/notify.h"
#include "system/kit/cells.h"

namespace velum_test {

struct Notice {
  KtNat32 notification_class, message;
  std::string text;
};

struct NotifyRecorder {
  std::vector<Notice> seen;
  std::deque<KtNat32> answers;
  std::string reply;  // the text handed back with answer 1

  static NotifyRecorder *&Current() {
    static NotifyRecorder *current = nullptr;
    return current;
  }
  static KtNat32 Handle(void *, KtNat32 c, KtNat32 id, const char *text, KtData *reply_cell, va_list) {
    NotifyRecorder *r = Current();
    r->seen.push_back({c, id, text ? text : ""});
    KtNat32 a = KI_NOTIFY_NO_ANSWER;
    if (!r->answers.empty()) a = r->answers.front(), r->answers.pop_front();
    if (a == KI_NOTIFY_REPLIED && reply_cell) *reply_cell = kv_cell_string(r->reply.c_str());
    return a;
  }
  void Install() {
    Current() = this;
    kv_sn_notify_set_handler(nullptr, &NotifyRecorder::Handle);
  }
  std::vector<KtNat32> Messages(KtNat32 c) const {
    std::vector<KtNat32> out;
    for (const Notice &n : seen)
      if (n.notification_class == c) out.push_back(n.message);
    return out;
  }
};

}  // namespace velum_test

#endif
