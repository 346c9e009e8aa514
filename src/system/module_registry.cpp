/*
** The module table: every installed module's record, reached by module id
** through the id table and in install order through a doubly linked list.
**
** Installing asks the module's entry for its id, protocol, name and
** functions once and keeps the answers, so routing a control, execute or
** call-back request to module id >> 16 is one indexed load and a flag test.
** The table grows in steps of 10 ids; module ids are 1-0xFFFF (id 7 is
** never installed). The look-ups, version checks and module information
** interfaces read the same records.
**
** Install, start and terminate run on the thread that initialised the
** system; routing runs on any thread and takes no lock. The one-entry
** routing caches are the only state routing writes: each holds its id and
** function as one pair under a sequence count (KvRouteCache).
*/
#include <cassert>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "ki/journal.h"
#include "ki/version.h"
#include "system/kernel_private.h"

namespace {

KvModuleTable *table;  // created by KiSystemInitialise, freed by KiSystemTerminate

constexpr KtNat32 kIdTableStep = 10;
constexpr KtNat32 kHighestModuleId = 0xFFFF;  // ids live in the top 16 bits
constexpr KtNat32 kVersionUnanswered = KI_VERSION_MARK_UNKNOWN;
constexpr KtNat32 kVersionNotStarted = KI_VERSION_MARK_INVALID;

template <class F>
F as_function(const KtData &cell) {
  return cell.type == KI_TYPE_FUNC ? reinterpret_cast<F>(cell.value.ptr) : nullptr;
}

// ---- routing caches ----

void *cache_find(KvRouteCache &c, KtNat32 id) noexcept {
  KtNat32 before = c.sequence.load(std::memory_order_acquire);
  if (before & 1u) return nullptr;  // a writer is busy
  // Acquire loads (plain loads on x86) keep the second sequence read after
  // them without a fence, which ThreadSanitizer cannot follow.
  KtNat32 cached = c.id.load(std::memory_order_acquire);
  void *fn = c.function.load(std::memory_order_acquire);
  if (c.sequence.load(std::memory_order_relaxed) != before || cached != id) return nullptr;
  return fn;
}

void cache_store(KvRouteCache &c, KtNat32 id, void *fn) noexcept {
  KtNat32 s = c.sequence.load(std::memory_order_relaxed);
  // The acquiring exchange keeps the stores below after the odd sequence;
  // a reader that sees either store then sees the sequence changed.
  if ((s & 1u) || !c.sequence.compare_exchange_strong(s, s + 1, std::memory_order_acquire, std::memory_order_relaxed))
    return;  // another writer holds it; leave the cache to it
  c.id.store(id, std::memory_order_release);
  c.function.store(fn, std::memory_order_release);
  c.sequence.store(s + 2, std::memory_order_release);
}

// ---- the id table ----

// Grow the capacity by steps of 10 until it exceeds id (at least one step).
KtStatus grow_to_cover(KtNat32 id) noexcept {
  KtNat32 capacity = table->capacity;
  do capacity += kIdTableStep;
  while (capacity <= id);
  auto **ids = static_cast<KvModuleRecord **>(KiReallocate(table->ids, capacity * sizeof(KvModuleRecord *)));
  if (!ids) return KI_STATUS_NO_MEMORY;
  std::memset(ids + table->capacity, 0, (capacity - table->capacity) * sizeof *ids);
  table->ids = ids;
  table->capacity = capacity;
  return 0;
}

const char *name_or_unknown(const char *name) noexcept { return name ? name : "?"; }

void report_refused(const char *name, KtNat32 id, bool with_id) noexcept {
  KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, KV_SS_MSG_INSTALL_REFUSED, KI_MODULE_SYSTEM);
  KiDiagnosticString(name);
  if (with_id) KiDiagnosticNat32(id);
  KiDiagnosticEnd();
}

const char *answered_text(KtModuleEntry entry, KtNat32 query) noexcept {
  KtData a;
  kv_ss_module_ask(entry, query, &a);
  return a.type == KI_TYPE_STRING ? a.value.str : nullptr;
}

// Record for name among installed modules, ids ascending from 1.
KvModuleRecord *find_by_name(const char *name) noexcept {
  if (!table || !name) return nullptr;
  for (KtNat32 id = 1; id < table->capacity; ++id) {
    KvModuleRecord *m = table->ids[id];
    if (m && m->installed && m->name && std::strcmp(m->name, name) == 0) return m;
  }
  return nullptr;
}

void *module_interface(const char *name, KtNat32 control) noexcept {
  KvModuleRecord *m = find_by_name(name);
  if (!m || !m->control_get) return nullptr;
  KtData cell{};
  cell.type = KI_TYPE_SHADER;
  cell.value.ptr = nullptr;
  KtStatus status = m->control_get(control, &cell);
  return KI_FAILED(status) ? nullptr : cell.value.ptr;
}

}  // namespace

// ---- the table's life ----

KtStatus kv_ss_module_table_create() noexcept {
  assert(!table);
  void *block = KiAllocate(sizeof(KvModuleTable));
  if (!block) return KI_STATUS_FATAL_NO_MEMORY;
  auto *t = new (block) KvModuleTable{};  // all fields 0
  t->starting = 1;
  t->ids = static_cast<KvModuleRecord **>(KiAllocate(kIdTableStep * sizeof *t->ids));
  if (!t->ids) {
    KiDeallocate(t);
    return KI_STATUS_FATAL_NO_MEMORY;
  }
  std::memset(t->ids, 0, kIdTableStep * sizeof *t->ids);
  t->capacity = kIdTableStep;
  table = t;
  return 0;
}

void kv_ss_module_table_destroy() noexcept {
  if (!table) return;
  // Every record is in the id table, installed or refused.
  for (KtNat32 id = 0; id < table->capacity; ++id) KiDeallocate(table->ids[id]);
  KiDeallocate(table->ids);
  KiDeallocate(table->names);
  KiDeallocate(table);
  table = nullptr;
}

KvModuleTable *kv_ss_module_table() noexcept { return table; }

bool kv_ss_system_exists() noexcept { return table != nullptr; }

KvModuleRecord *kv_ss_module_record(KtNat32 id) noexcept {
  if (!table || id == 0 || id >= table->capacity) return nullptr;
  return table->ids[id];
}

KvModuleRecord *kv_ss_module_served(KtNat32 id) noexcept {
  KvModuleRecord *m = kv_ss_module_record(id);
  return m && m->installed && m->initialised ? m : nullptr;
}

void kv_ss_module_caches_clear() noexcept {
  kv_ss_callbacks_changed();
  if (!table) return;
  cache_store(table->control_set, 0, nullptr);
  cache_store(table->control_get, 0, nullptr);
  cache_store(table->execute, 0, nullptr);
}

void kv_ss_module_ask(KtModuleEntry entry, KtNat32 query, KtData *answer) noexcept {
  std::memset(answer, 0, sizeof *answer);
  if (entry) entry(query, answer);
}

void kv_ss_report_module(KtStatus status, KtInt32 number, const KvModuleRecord *m) noexcept {
  KiDiagnosticBegin(status, number, KI_MODULE_SYSTEM);
  KiDiagnosticString(name_or_unknown(m->name));
  KiDiagnosticNat32(m->id);
  KiDiagnosticEnd();
}

// ---- install ----

KtStatus KiInstallModule(KtModuleEntry entry) noexcept {
  if (!entry) return 0;
  if (!table) return KI_STATUS_SYSTEM_NOT_INITIALISED;
  KtData a;
  kv_ss_module_ask(entry, KI_QUERY_ID, &a);
  KtNat32 id = a.value.n32;
  if (id == KI_MODULE_RENRAY) {
    report_refused("kirenray", id, false);
    return KI_STATUS_BAD_ARGUMENT;
  }
  // Id 0 is "no module" to every router and ids above 0xFFFF do not fit
  // the top half of a control id: refuse them instead of growing for them.
  if (id == 0 || id > kHighestModuleId) {
    report_refused(name_or_unknown(answered_text(entry, KI_QUERY_NAME)), id, true);
    return KI_STATUS_BAD_ARGUMENT;
  }
  if (id >= table->capacity) {
    KtStatus s = grow_to_cover(id);
    if (s) return s;
  }
  KvModuleRecord *m = table->ids[id];
  if (!m) {
    m = static_cast<KvModuleRecord *>(KiAllocate(sizeof(KvModuleRecord)));
    if (!m) return KI_STATUS_NO_MEMORY;
    std::memset(m, 0, sizeof *m);
    m->id = id;
    table->ids[id] = m;
  } else if (m->installed) {
    KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, KV_SS_MSG_ALREADY_INSTALLED, KI_MODULE_SYSTEM);
    KiDiagnosticNat32(id);
    KiDiagnosticEnd();
    return KI_STATUS_BAD_ARGUMENT;
  }
  kv_ss_module_ask(entry, KI_QUERY_PROTOCOL, &a);
  if (a.value.i32 != KI_ENTRY_PROTOCOL) {
    KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, KV_SS_MSG_BAD_PROTOCOL, KI_MODULE_SYSTEM);
    KiDiagnosticNat32(id);
    KiDiagnosticInt32(a.value.i32);
    KiDiagnosticInt32(KI_ENTRY_PROTOCOL);
    KiDiagnosticEnd();
    return KI_STATUS_BAD_ARGUMENT;  // the record stays, not installed
  }
  // Every look-up compares names: a module without one cannot be served.
  const char *name = answered_text(entry, KI_QUERY_NAME);
  if (!name) {
    report_refused("?", id, true);
    return KI_STATUS_BAD_ARGUMENT;
  }
  kv_ss_module_ask(entry, KI_QUERY_MULTITHREADED, &a);
  m->multithreaded = a.type == KI_TYPE_BOOLEAN ? a.value.boolean : 0;
  if (m->multithreaded != 1) {
    KiDiagnosticBegin(KI_STATUS_WARNING, KV_SS_MSG_NOT_MULTITHREADED, KI_MODULE_SYSTEM);
    KiDiagnosticNat32(id);
    KiDiagnosticEnd();
  }
  m->installed = 1;
  m->initialised = 0;
  m->id = id;
  m->next = nullptr;
  m->entry = entry;
  m->name = name;

  // The order in which the entry is asked for its functions.
  kv_ss_module_ask(entry, KI_QUERY_CONTROL_GET, &a);
  m->control_get = as_function<KtControlFunc>(a);
  kv_ss_module_ask(entry, KI_QUERY_CONTROL_SET, &a);
  m->control_set = as_function<KtControlFunc>(a);
  kv_ss_module_ask(entry, KI_QUERY_INITIALISE, &a);
  m->initialise = as_function<KtModuleFunc>(a);
  kv_ss_module_ask(entry, KI_QUERY_TERMINATE, &a);
  m->terminate = as_function<KtModuleFunc>(a);
  kv_ss_module_ask(entry, KI_QUERY_PRE_TERMINATE, &a);
  m->pre_terminate = as_function<KtModuleFunc>(a);
  kv_ss_module_ask(entry, KI_QUERY_UPDATE, &a);
  m->update = as_function<KtModuleFunc>(a);
  kv_ss_module_ask(entry, KI_QUERY_PURGE, &a);
  m->purge = as_function<KtModuleFunc>(a);
  kv_ss_module_ask(entry, KI_QUERY_EXECUTE, &a);
  m->execute = as_function<KtExecuteFunc>(a);
  kv_ss_module_ask(entry, KI_QUERY_CALL_BACK, &a);
  m->call_back = as_function<KtCallBackFunc>(a);
  kv_ss_callbacks_changed();  // another module may have answered under this id before
  kv_ss_module_ask(entry, KI_QUERY_PROGRESS_GET, &a);
  m->progress_get = as_function<KtControlFunc>(a);
  kv_ss_module_ask(entry, KI_QUERY_PROGRESS_SET, &a);
  m->progress_set = as_function<KtControlFunc>(a);
  kv_ss_module_ask(entry, KI_QUERY_PROCESS_NAME, &a);
  m->process_name = as_function<KtProcessNameFunc>(a);

  m->progress_enabled = 1;
  m->progress_mask = 0xFFFFFFFFu;
  m->previous = table->last;
  if (table->last) table->last->next = m;
  else table->first = m;
  table->last = m;
  table->count++;
  return 0;
}

// ---- look-ups ----

KtStatus KiModuleIsInitialised(KtNat32 module, int report) noexcept {
  if (kv_ss_module_served(module)) return 0;
  if (report) {
    KvModuleRecord *m = kv_ss_module_record(module);
    KiDiagnosticBegin(KI_STATUS_MODULE_NOT_INITIALISED, KV_SS_MSG_NOT_INITIALISED, KI_MODULE_SYSTEM);
    KiDiagnosticString(m && m->installed ? name_or_unknown(m->name) : "?");
    KiDiagnosticNat32(module);
    KiDiagnosticEnd();
  }
  return KI_STATUS_MODULE_NOT_INITIALISED;
}

int KiModuleIsMultithreaded(KtNat32 module) noexcept {
  KvModuleRecord *m = kv_ss_module_served(module);
  return m && m->multithreaded == 1;
}

const char *KiModuleString(KtNat32 module) noexcept {
  KvModuleRecord *m = kv_ss_module_served(module);
  return m ? name_or_unknown(m->name) : "?";
}

KtNat32 KiModuleFindIdByName(const char *name) noexcept {
  KvModuleRecord *m = find_by_name(name);
  return m ? m->id : 0;
}

KtNat32 KiModuleRegister(const char *name) noexcept {
  if (!table || !name || find_by_name(name)) return 0;
  for (KtNat32 id = 1; id < table->capacity; ++id)
    if (id != KI_MODULE_RENRAY && !table->ids[id]) return id;
  KtNat32 id = table->capacity;  // the first id beyond the old capacity
  if (id == KI_MODULE_RENRAY) id++;
  if (id > kHighestModuleId || grow_to_cover(id)) return 0;
  return id;
}

KtStatus KiModuleGetList(KtNat32 *count, const char ***names) noexcept {
  if (!count || !names) return KI_STATUS_BAD_ARGUMENT;
  *count = 0;
  *names = nullptr;
  if (!table) return KI_STATUS_SYSTEM_NOT_INITIALISED;
  *count = table->count;
  if (table->name_capacity < table->count) {
    auto **list = static_cast<const char **>(KiReallocate(table->names, table->count * sizeof(const char *)));
    if (!list) {
      KiDeallocate(table->names);
      table->names = nullptr;
      table->name_capacity = 0;
      return KI_STATUS_NO_MEMORY;
    }
    table->names = list;
    table->name_capacity = table->count;
  }
  KtNat32 i = 0;
  for (KvModuleRecord *m = table->first; m; m = m->next) {
    assert(i < table->count);
    table->names[i++] = m->name;
  }
  *names = table->names;
  return 0;
}

void *KiModuleInterfaceGet(const char *name) noexcept {
  return module_interface(name, KI_CONTROL_MODULE_INTERFACE);
}

void *KiModuleAltInterfaceGet(const char *name) noexcept {
  return module_interface(name, KI_CONTROL_MODULE_ALT_INTERFACE);
}

// ---- versions ----

KtNat32 kv_ss_module_version(const KvModuleRecord *m) noexcept {
  KtData a;
  kv_ss_module_ask(m->entry, KI_QUERY_VERSION, &a);
  return a.type == KI_TYPE_NAT32 ? KiVersionConvert(a.value.n32) : kVersionUnanswered;
}

KtNat32 KiModuleGetVersion(KtNat32 module) noexcept {
  if (!table || !table->started) return kVersionNotStarted;
  if (module != 0) {
    KvModuleRecord *m = kv_ss_module_record(module);
    return m ? kv_ss_module_version(m) : kVersionNotStarted;
  }
  // The whole engine: every module must share the first one's major and
  // minor version; the answer is the largest version.
  const KvModuleRecord *first = table->first;
  if (!first) return kVersionNotStarted;
  KtNat32 first_version = kv_ss_module_version(first);
  if (first_version & KI_VERSION_MARKS) return first_version;
  const KvModuleRecord *largest = first;
  KtNat32 largest_version = first_version;
  for (const KvModuleRecord *m = first; m; m = m->next) {
    KtNat32 v = kv_ss_module_version(m);
    if (v & KI_VERSION_MARKS) return v;
    if ((v >> 16) != (first_version >> 16)) {
      KiDiagnosticBegin(KI_STATUS_WARNING, KV_SS_MSG_VERSION_MISMATCH, KI_MODULE_SYSTEM);
      KiDiagnosticString(name_or_unknown(largest->name));
      KiDiagnosticNat32(largest->id);
      KiDiagnosticNat32(largest_version);
      KiDiagnosticString(name_or_unknown(m->name));
      KiDiagnosticNat32(m->id);
      KiDiagnosticNat32(v);
      KiDiagnosticEnd();
      return KI_VERSION_MARK_INCOMPATIBLE;
    }
    if (v > largest_version) {
      largest_version = v;
      largest = m;
    }
  }
  return largest_version;
}

KtStatus KiModuleVersionDiagnostic(KtNat32 module) noexcept {
  if (!table || !table->started) return KI_STATUS_REFUSED;
  KtNat32 v = KiModuleGetVersion(module);
  switch (v & KI_VERSION_MARKS) {
    case KI_VERSION_MARK_UNKNOWN:
      KiDiagnosticBegin(KI_STATUS_WARNING, KV_SS_MSG_VERSION_UNKNOWN, KI_MODULE_SYSTEM);
      KiDiagnosticNat32(module);
      KiDiagnosticEnd();
      return KI_STATUS_WARNING;
    case KI_VERSION_MARK_INVALID:
      KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, KV_SS_MSG_VERSION_INVALID, KI_MODULE_SYSTEM);
      KiDiagnosticNat32(module);
      KiDiagnosticEnd();
      return KI_STATUS_BAD_ARGUMENT;
    case KI_VERSION_MARK_INCOMPATIBLE:
      return KI_STATUS_WARNING;
    default:
      break;
  }
  const char *name = "KERO";
  if (module != 0) {
    KvModuleRecord *m = kv_ss_module_record(module);
    name = m && m->installed ? name_or_unknown(m->name) : "?";
  }
  KiDiagnosticBegin(KI_STATUS_INFO, KV_SS_MSG_VERSION, KI_MODULE_SYSTEM);
  KiDiagnosticString(name);
  KiDiagnosticNat32(v);
  KiDiagnosticEnd();
  return 0;
}

// ---- module information ----

void kv_ss_module_info(const KvModuleRecord *m, KvModuleInfo *info) noexcept {
  thread_local char time_text[64];
  info->name = name_or_unknown(m->name);
  info->id = m->id;
  info->version = kv_ss_module_version(m);
  info->build_tag = answered_text(m->entry, KI_QUERY_BUILD_TAG);
  KtData a;
  kv_ss_module_ask(m->entry, KI_QUERY_BUILD_TIME, &a);
  info->build_time = nullptr;
  if (a.type == KI_TYPE_NAT32) {
    time_t when = static_cast<time_t>(a.value.n32);
    if (ctime_r(&when, time_text)) {
      time_text[strcspn(time_text, "\n")] = '\0';
      info->build_time = time_text;
    }
  }
  const char *banner = answered_text(m->entry, KI_QUERY_BANNER);
  info->banner = banner && *banner ? banner : KiVersionString(info->version);
}

KtStatus KiSystemDumpModuleInfo(FILE *stream) noexcept {
  if (!stream) return KI_STATUS_BAD_ARGUMENT;
  if (!table) return KI_STATUS_SYSTEM_NOT_INITIALISED;
  for (const KvModuleRecord *m = table->first; m; m = m->next) {
    if (!m->installed || !m->initialised) continue;
    KvModuleInfo info;
    kv_ss_module_info(m, &info);
    std::fputs(info.name, stream);
    std::fprintf(stream, " id %u", info.id);
    std::fprintf(stream, " version %x", info.version);
    if (info.build_tag) std::fprintf(stream, " built %s", info.build_tag);
    else std::fputs(" built ????", stream);
    if (info.build_time) std::fprintf(stream, " on %s", info.build_time);
    else std::fputs(" on ???", stream);
    std::fprintf(stream, " as %s", info.banner);
    std::fputc('\n', stream);
  }
  return std::ferror(stream) ? KI_STATUS_FAIL : 0;
}

KtStatus kv_ss_module_info_diagnostics() noexcept {
  if (!table) return KI_STATUS_SYSTEM_NOT_INITIALISED;
  for (const KvModuleRecord *m = table->first; m; m = m->next) {
    if (!m->installed || !m->initialised) continue;
    KvModuleInfo info;
    kv_ss_module_info(m, &info);
    KiDiagnosticBegin(KI_STATUS_DEBUG, KV_SS_MSG_MODULE_INFO, KI_MODULE_SYSTEM);
    KiDiagnosticString(info.name);
    KiDiagnosticNat32(info.id);
    KiDiagnosticNat32(info.version);
    KiDiagnosticString(info.build_tag ? info.build_tag : "???");
    KiDiagnosticString(info.build_time ? info.build_time : "???");
    KiDiagnosticString(info.banner);
    KiDiagnosticEnd();
  }
  return 0;
}

// The items of KiSystemDumpModuleInfo as journal texts, each followed by
// the journal's blank; a comment line per module.
KtStatus KvSystemJournalModuleInfo(void) noexcept {
  if (!table) return KI_STATUS_SYSTEM_NOT_INITIALISED;
  if (!KiJournalLock()) return 0;  // journalling off, or inside a journalled call
  char item[32];
  for (const KvModuleRecord *m = table->first; m; m = m->next) {
    if (!m->installed || !m->initialised) continue;
    KvModuleInfo info;
    kv_ss_module_info(m, &info);
    KiJournalText("#");
    KiJournalText(info.name);
    std::snprintf(item, sizeof item, "id %u", info.id);
    KiJournalText(item);
    std::snprintf(item, sizeof item, "version %x", info.version);
    KiJournalText(item);
    KiJournalText("built");
    KiJournalText(info.build_tag ? info.build_tag : "????");
    KiJournalText("on");
    KiJournalText(info.build_time ? info.build_time : "???");
    KiJournalText("as");
    KiJournalText(info.banner);
    KiJournalText("\n");
  }
  KiJournalText("\n\n");
  KiJournalUnlock();
  return 0;
}

// ---- routing ----
// A request for module m is served only when m's record is installed and
// initialised and has the function; else 2. A cache hit skips that test,
// so the caches are cleared whenever a module stops being served.

KtStatus kv_control_set(KtNat32 control, KtData *cell) noexcept {
  if (!table) return KI_STATUS_FAIL;
  if (auto fn = reinterpret_cast<KtControlFunc>(cache_find(table->control_set, control)))
    return fn(control, cell);
  KvModuleRecord *m = kv_ss_module_served(KI_ID_MODULE(control));
  if (!m || !m->control_set) return KI_STATUS_FAIL;
  cache_store(table->control_set, control, reinterpret_cast<void *>(m->control_set));
  return m->control_set(control, cell);
}

KtStatus kv_control_get(KtNat32 control, KtData *cell) noexcept {
  if (!table) return KI_STATUS_FAIL;
  bool cached = !kv_ss_threads_active();  // gets bypass the cache once threads run
  if (cached)
    if (auto fn = reinterpret_cast<KtControlFunc>(cache_find(table->control_get, control)))
      return fn(control, cell);
  KvModuleRecord *m = kv_ss_module_served(KI_ID_MODULE(control));
  if (!m || !m->control_get) return KI_STATUS_FAIL;
  if (cached) cache_store(table->control_get, control, reinterpret_cast<void *>(m->control_get));
  return m->control_get(control, cell);
}

KtStatus kv_execute(KtNat32 execute) noexcept {
  if (!table) return KI_STATUS_FAIL;
  if (auto fn = reinterpret_cast<KtExecuteFunc>(cache_find(table->execute, execute)))
    return fn(execute);
  KvModuleRecord *m = kv_ss_module_served(KI_ID_MODULE(execute));
  if (!m || !m->execute) return KI_STATUS_FAIL;
  cache_store(table->execute, execute, reinterpret_cast<void *>(m->execute));
  return m->execute(execute);
}

KtStatus kv_call_back(KtNat32 mode, KtNat32 callback, KtData *cell) noexcept {
  KvModuleRecord *m = kv_ss_module_served(KI_ID_MODULE(callback));
  if (!m || !m->call_back) return KI_STATUS_FAIL;
  return m->call_back(mode, callback, cell);
}
