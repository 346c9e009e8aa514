// A notification handler for the session manager's tests: it records every
// notification (class, message, text) and answers from a queue of answers
// (5 once the queue is empty), replying with a text for the file classes.
// Of progress notifications it also keeps the key and the number that
// follows it (depth, count or percentage).
#ifndef VELUM_TEST_SESMAN_NOTIFY_RECORDER_H
#define VELUM_TEST_SESMAN_NOTIFY_RECORDER_H

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "ki/notify.h"
#include "system/kit/cells.h"

namespace velum_test {

struct Notice {
  KtNat32 notification_class, message;
  std::string text;
  KtNat32 key = 0;
  double value = 0;  // depth (600, 601), percentage (602) or count (603)
};

struct NotifyRecorder {
  std::vector<Notice> seen;
  std::deque<KtNat32> answers;
  std::string reply;  // the text handed back with answer 1

  static NotifyRecorder *&Current() {
    static NotifyRecorder *current = nullptr;
    return current;
  }
  static KtNat32 Handle(void *, KtNat32 c, KtNat32 id, const char *text, KtData *reply_cell, va_list args) {
    NotifyRecorder *r = Current();
    Notice n{c, id, text ? text : ""};
    if (c == KI_NOTIFY_PROGRESS && id >= 600 && id <= 604) {
      va_list copy;
      va_copy(copy, args);
      n.key = va_arg(copy, KtNat32);
      if (id == 600 || id == 601) n.value = va_arg(copy, KtInt32);
      if (id == 602) n.value = va_arg(copy, double);
      if (id == 603) n.value = va_arg(copy, KtNat32);
      va_end(copy);
    }
    r->seen.push_back(n);
    KtNat32 a = KI_NOTIFY_NO_ANSWER;
    if (!r->answers.empty()) a = r->answers.front(), r->answers.pop_front();
    if (a == KI_NOTIFY_REPLIED && reply_cell) *reply_cell = kv_cell_string(r->reply.c_str());
    return a;
  }
  void Install() {
    Current() = this;
    kv_sn_notify_set_handler(nullptr, &NotifyRecorder::Handle);
  }
  // The progress notifications as (message, key) pairs.
  std::vector<std::pair<KtNat32, KtNat32>> Progress() const {
    std::vector<std::pair<KtNat32, KtNat32>> out;
    for (const Notice &n : seen)
      if (n.notification_class == KI_NOTIFY_PROGRESS) out.push_back({n.message, n.key});
    return out;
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
