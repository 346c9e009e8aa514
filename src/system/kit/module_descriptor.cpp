/*
** Entry-query answers from a module descriptor (see module_descriptor.h).
*/
#include "system/kit/module_descriptor.h"

#include <cstring>

#include "ki/status.h"

namespace {

// Counts on a cell the caller has already cleared: for a null fn it writes nothing.
void put_func(KtData *a, void *fn) {
  if (!fn) return;  // unanswered: type stays 0
  a->type = KI_TYPE_FUNC;
  a->value.ptr = fn;
}

template <class F>
void *fn_ptr(F f) {
  return reinterpret_cast<void *>(f);
}

}  // namespace

KtStatus kv_ss_module_answer(const KtModuleDescriptor &d, KtNat32 query, KtData *a) noexcept {
  if (!a) return 0;
  // Cleared before the switch, so an unknown query or an empty slot reads as type 0 instead of
  // what the caller left there.
  std::memset(a, 0, sizeof *a);
  switch (query) {
    case KI_QUERY_CONTROL_SET: put_func(a, fn_ptr(d.control_set)); break;
    case KI_QUERY_CONTROL_GET: put_func(a, fn_ptr(d.control_get)); break;
    case KI_QUERY_PROTOCOL: a->type = KI_TYPE_INT32; a->value.i32 = KI_ENTRY_PROTOCOL; break;
    case KI_QUERY_ID: a->type = KI_TYPE_NAT32; a->value.n32 = d.id; break;
    case KI_QUERY_INITIALISE: put_func(a, fn_ptr(d.initialise)); break;
    case KI_QUERY_NAME: a->type = KI_TYPE_STRING; a->value.str = d.name; break;
    case KI_QUERY_PURGE: put_func(a, fn_ptr(d.purge)); break;
    case KI_QUERY_EXECUTE: put_func(a, fn_ptr(d.execute)); break;
    case KI_QUERY_TERMINATE: put_func(a, fn_ptr(d.terminate)); break;
    case KI_QUERY_UPDATE: put_func(a, fn_ptr(d.update)); break;
    // A null banner stays unanswered, whereas a null name above still goes out as a string cell.
    case KI_QUERY_BANNER:
      if (d.banner) { a->type = KI_TYPE_STRING; a->value.str = d.banner; }
      break;
    case KI_QUERY_CALL_BACK:
      // The two call-backs differ in type, so each is cast before the choice; the driver's wins
      // when both are set.
      put_func(a, d.driver_call_back ? fn_ptr(d.driver_call_back) : fn_ptr(d.call_back));
      break;
    case KI_QUERY_VERSION:
      if (d.version) { a->type = KI_TYPE_NAT32; a->value.n32 = d.version; }
      break;
    case KI_QUERY_BUILD_TAG:
      if (d.build_tag) { a->type = KI_TYPE_STRING; a->value.str = d.build_tag; }
      break;
    case KI_QUERY_BUILD_TIME:
      if (d.build_time) { a->type = KI_TYPE_NAT32; a->value.n32 = d.build_time; }
      break;
    case KI_QUERY_MULTITHREADED: a->type = KI_TYPE_BOOLEAN; a->value.boolean = d.multithreaded ? KI_TRUE : KI_FALSE; break;
    case KI_QUERY_PROGRESS_SET: put_func(a, fn_ptr(d.progress_set)); break;
    case KI_QUERY_PROGRESS_GET: put_func(a, fn_ptr(d.progress_get)); break;
    case KI_QUERY_PROCESS_NAME: put_func(a, fn_ptr(d.process_name)); break;
    case KI_QUERY_PRE_TERMINATE: put_func(a, fn_ptr(d.pre_terminate)); break;
    default: break;
  }
  return 0;
}

KtStatus kv_ss_module_value_answer(KtStatus (*entry)(KtNat32, KtData *) noexcept, KtNat32 query, KtData *a) noexcept {
  // Refused here, since the cell's type is read back after the call.
  if (!a) return KI_STATUS_BAD_ARGUMENT;
  const KtStatus status = entry(query, a);
  // Judged by the answer's type, not the query number, so a function query added later is caught
  // too. Through kv_ss_module_answer, KI_QUERY_PURGE with a filled slot is wiped and refused; with
  // a null slot the type is 0 and the status passes through.
  if (a->type != KI_TYPE_FUNC) return status;
  std::memset(a, 0, sizeof *a);
  return KI_STATUS_REFUSED;
}
