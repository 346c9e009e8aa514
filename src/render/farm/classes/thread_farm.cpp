/*
** The job farm as classes: KcThreadFarmer runs submitted jobs on worker
** threads and hands the completed ones to an output handler on the
** calling thread; small wrappers of the engine's locks come with it.
**
** Workload: a few thousand set-up jobs of tens of microseconds (the
** irradiance cache). Pending and completed jobs are LIFO lists. Counts are
** atomic, since a running job submits under the queue lock alone while
** readers hold the job lock. Idle workers wait on the completion variable
** (woken by every completion, at most 200 microseconds) instead of
** spinning, and the collector serves the farm module's worker requests
** (text, interrupt checks, image reads and destructions) between its
** 100-microsecond waits, so a job that reads an image does not wait for a
** message loop that is not running.
**
** Locks: farm, then job, then queue (asserted per thread); the hook lock
** and each condition variable's own lock alone. The start barrier counts
** the threads actually started, so a thread that could not start, or
** could not copy its contexts, keeps nobody waiting.
**
** TimedWait is the farm's one direct use of POSIX threads: a condition
** variable on CLOCK_MONOTONIC, so a clock change cannot stretch a wait.
*/
#include <pthread.h>
#include <time.h>

#include <cassert>
#include <cerrno>

#include "ki/context.h"
#include "ki/module.h"
#include "render/farm/classes/thread_farm.h"
#include "render/farm/farm_private.h"

namespace {

constexpr KtStatus kNoThread = 0x20000022u;
constexpr KtStatus kInterrupted = 0x40;
constexpr unsigned kCollectWait = 100;  // microseconds
constexpr unsigned kIdleWait = 200;

// Which of the farmer's ordered locks the calling thread holds: bit 0 farm, 1 job, 2 queue.
thread_local unsigned tl_held = 0;

enum : unsigned { kFarm = 0, kJob = 1, kQueue = 2 };

// Holds one ordered lock for a scope, asserting the order.
class Ordered {
 public:
  Ordered(KcMutex &mutex, unsigned level) noexcept : mutex_(mutex), level_(level) {
    assert((tl_held >> level) == 0 && "farm lock before job lock before queue lock");
    mutex_.Lock();
    tl_held |= 1u << level;
  }
  ~Ordered() {
    tl_held &= ~(1u << level_);
    mutex_.UnLock();
  }
  Ordered(const Ordered &) = delete;
  Ordered &operator=(const Ordered &) = delete;

 private:
  KcMutex &mutex_;
  unsigned level_;
};

bool usable() noexcept { return kv_mt_threads_usable(); }

}  // namespace

// ---- lock wrappers ----

KcMutex::KcMutex() noexcept : m_lock(KiThreadLockCreate()) {}
KcMutex::~KcMutex() { KiThreadLockDestroy(m_lock); }
unsigned KcMutex::Lock() noexcept { return m_lock && usable() ? pthread_mutex_lock(&m_lock->mutex) : 0; }
unsigned KcMutex::UnLock() noexcept { return m_lock && usable() ? pthread_mutex_unlock(&m_lock->mutex) : 0; }

KcConditionVariable::KcConditionVariable() noexcept : m_signal(nullptr), m_lock(KiThreadLockCreate()) {
  // A monotonic clock for TimedWait; the variable is the engine's signal record.
  m_signal = static_cast<KtSignal>(KiAllocate(sizeof(struct _KtSignal)));
  pthread_condattr_t attributes;
  bool made = m_signal && pthread_condattr_init(&attributes) == 0;
  if (made) {
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    made = pthread_cond_init(&m_signal->condition, &attributes) == 0;
    pthread_condattr_destroy(&attributes);
  }
  if (!made) {
    KiDeallocate(m_signal);
    m_signal = nullptr;
  }
}

KcConditionVariable::~KcConditionVariable() {
  KiThreadSignalDestroy(m_signal);
  KiThreadLockDestroy(m_lock);
}

unsigned KcConditionVariable::Signal() noexcept {
  if (!m_signal || !m_lock || !usable()) return 0;
  pthread_mutex_lock(&m_lock->mutex);
  const int rc = pthread_cond_signal(&m_signal->condition);
  pthread_mutex_unlock(&m_lock->mutex);
  return static_cast<unsigned>(rc);
}

unsigned KcConditionVariable::Broadcast() noexcept {
  if (!m_signal || !m_lock || !usable()) return 0;
  pthread_mutex_lock(&m_lock->mutex);
  const int rc = pthread_cond_broadcast(&m_signal->condition);
  pthread_mutex_unlock(&m_lock->mutex);
  return static_cast<unsigned>(rc);
}

unsigned KcConditionVariable::Wait() noexcept {
  if (!m_signal || !m_lock || !usable()) return 0;
  pthread_mutex_lock(&m_lock->mutex);
  const int rc = pthread_cond_wait(&m_signal->condition, &m_lock->mutex);
  pthread_mutex_unlock(&m_lock->mutex);
  return static_cast<unsigned>(rc);
}

unsigned KcConditionVariable::TimedWait(unsigned t) noexcept {
  if (!m_signal || !m_lock || !usable()) return 0;
  timespec until{};
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += t / 1000000u;
  until.tv_nsec += static_cast<long>(t % 1000000u) * 1000;
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000L;
  }
  pthread_mutex_lock(&m_lock->mutex);
  const int rc = pthread_cond_clockwait(&m_signal->condition, &m_lock->mutex, CLOCK_MONOTONIC, &until);
  pthread_mutex_unlock(&m_lock->mutex);
  return rc == ETIMEDOUT ? 0 : static_cast<unsigned>(rc);
}

KcReadWriteLock::KcReadWriteLock() noexcept : m_lock(KiThreadLockReadWriteCreate()) {}
KcReadWriteLock::~KcReadWriteLock() {
  if (m_lock) KiThreadLockReadWriteDestroy(m_lock);
}
void KcReadWriteLock::LockRead() noexcept { KiThreadLockReadWrite(m_lock, 0, nullptr); }
void KcReadWriteLock::LockWrite() noexcept { KiThreadLockReadWrite(m_lock, 1, nullptr); }
void KcReadWriteLock::UnLockRead() noexcept { KiThreadUnlockReadWrite(m_lock, 0, nullptr); }
void KcReadWriteLock::UnLockWrite() noexcept { KiThreadUnlockReadWrite(m_lock, 1, nullptr); }

// ---- jobs and handlers ----

KcThreadJob::~KcThreadJob() = default;
unsigned KcThreadJob::Process(KcThreadFarmer *) { return 1; }
KcThreadOutputHandler::~KcThreadOutputHandler() = default;
unsigned KcThreadOutputHandler::Process(KcThreadJob *) { return 0; }
unsigned KcThreadOutputHandler::InterruptCheck() { return 0; }

// ---- worker threads ----

KcWorkerThread::KcWorkerThread(KcThreadFarmer *farmer) noexcept : m_farmer(farmer) {}
KcWorkerThread::~KcWorkerThread() = default;

KtStatus KcWorkerThread::Activate() noexcept {
  m_thread = KiThreadCreate(&KcWorkerThread::MainLoop, m_farmer, nullptr);
  return m_thread ? 0 : kNoThread;
}

KtStatus KcWorkerThread::Join() noexcept {
  if (!m_thread) return 0;
  KtStatus exit = 0;
  const KtStatus joined = KiThreadJoin(m_thread, &exit);
  m_thread = nullptr;
  return joined | exit;
}

void *KcWorkerThread::MainLoop(void *argument) {
  auto *farmer = static_cast<KcThreadFarmer *>(argument);
  const KtStatus copied = KiContextCopy();
  if (copied == 0) KvMultiThreadSetWorker(1);
  if (!farmer || copied) {
    if (farmer) {
      farmer->ThreadInit();  // through the barrier all the same: the others must not wait for it
      farmer->WorkerLeft();
    }
    KiContextDestroy();
    KiThreadExit(farmer ? copied : KI_STATUS_BAD_ARGUMENT);
  }
  farmer->ThreadInit();
  while (farmer->m_completed.load() < farmer->m_submitted.load() && !farmer->m_halt.load()) {
    if (KcThreadJob *job = farmer->GetNextJob()) {
      job->Process(farmer);
      farmer->SubmitCompletedJob(job);
    } else {
      farmer->m_completion.TimedWait(kIdleWait);  // others hold the last jobs
    }
  }
  farmer->ThreadTerm();
  farmer->WorkerLeft();
  KiThreadExit(KiContextDestroy());
}

// ---- the farmer ----

KcThreadFarmer::KcThreadFarmer(Hook initialise, Hook terminate) noexcept
    : m_initialise(initialise), m_terminate(terminate) {}

KcThreadFarmer::~KcThreadFarmer() {
  Ordered farm(m_farm_lock, kFarm);
  DeleteWorkers();
}

void KcThreadFarmer::DeleteWorkers() noexcept {
  for (KtNat32 i = 0; m_workers && i < m_worker_count; ++i) delete m_workers[i];
  KiDeallocate(m_workers);
  m_workers = nullptr;
  m_worker_count = 0;
}

void KcThreadFarmer::SubmitNewJob(KcThreadJob *job) noexcept {
  if (!job) return;
  Ordered farm(m_farm_lock, kFarm);
  Ordered jobs(m_job_lock, kJob);
  Ordered queue(m_queue_lock, kQueue);
  job->m_next = m_pending;
  m_pending = job;
  m_submitted.fetch_add(1);
}

void KcThreadFarmer::SubmitNewInternalJob(KcThreadJob *job) noexcept {
  if (!job) return;
  Ordered queue(m_queue_lock, kQueue);
  job->m_next = m_pending;
  m_pending = job;
  m_submitted.fetch_add(1);
}

KcThreadJob *KcThreadFarmer::GetNextJob() noexcept {
  Ordered jobs(m_job_lock, kJob);
  Ordered queue(m_queue_lock, kQueue);
  KcThreadJob *job = m_pending;
  if (job) {
    m_pending = job->m_next;
    job->m_next = nullptr;
  }
  return job;
}

void KcThreadFarmer::SubmitCompletedJob(KcThreadJob *job) noexcept {
  if (!job) return;
  {
    Ordered jobs(m_job_lock, kJob);
    job->m_next = m_done;
    m_done = job;
    m_completed.fetch_add(1);
  }
  m_completion.Broadcast();
}

KcThreadJob *KcThreadFarmer::GetNextCompletedJob() noexcept {
  Ordered jobs(m_job_lock, kJob);
  KcThreadJob *job = m_done;
  if (job) {
    m_done = job->m_next;
    job->m_next = nullptr;
  }
  return job;
}

int KcThreadFarmer::CountPendingJobs() noexcept {
  Ordered jobs(m_job_lock, kJob);
  Ordered queue(m_queue_lock, kQueue);
  int n = 0;
  for (KcThreadJob *j = m_pending; j; j = j->m_next) ++n;
  return n;
}

int KcThreadFarmer::GetSubmittedJobs() noexcept { return m_submitted.load(); }
int KcThreadFarmer::GetCompletedJobs() noexcept { return m_completed.load(); }

void KcThreadFarmer::ClearJobs() noexcept {
  Ordered jobs(m_job_lock, kJob);
  Ordered queue(m_queue_lock, kQueue);
  for (KcThreadJob **list : {&m_pending, &m_done})
    while (KcThreadJob *j = *list) {
      *list = j->m_next;
      j->m_next = nullptr;
    }
}

void KcThreadFarmer::SetOutputHandler(KcThreadOutputHandler *handler) noexcept {
  Ordered farm(m_farm_lock, kFarm);
  m_handler = handler;
}

KcThreadOutputHandler *KcThreadFarmer::GetOutputHandler() noexcept {
  Ordered farm(m_farm_lock, kFarm);
  return m_handler;
}

// The count is tested and waited on under the barrier's own lock: no wake-up is lost.
void KcThreadFarmer::PassBarrier() noexcept {
  if (!m_start_barrier.m_lock || !m_start_barrier.m_signal || !usable()) return;
  pthread_mutex_lock(&m_start_barrier.m_lock->mutex);
  if (--m_starting <= 0) pthread_cond_broadcast(&m_start_barrier.m_signal->condition);
  while (m_starting > 0) pthread_cond_wait(&m_start_barrier.m_signal->condition, &m_start_barrier.m_lock->mutex);
  pthread_mutex_unlock(&m_start_barrier.m_lock->mutex);
}

void KcThreadFarmer::ThreadInit() noexcept {
  m_hook_lock.Lock();
  if (m_initialise) m_initialise();
  m_hook_lock.UnLock();
  PassBarrier();
}

void KcThreadFarmer::ThreadTerm() noexcept {
  m_hook_lock.Lock();
  if (m_terminate) m_terminate();
  m_hook_lock.UnLock();
}

// Answers the farm module's messages from the workers, without waiting.
KtStatus KcThreadFarmer::Serve(bool *halt) noexcept {
  KtMultiThreadContext *c = kv_mt_context();
  if (!c || !c->farmer_channel) return 0;
  KtStatus status = 0;
  KtInt32 code = 0;
  KtNat32 length = 0;
  while (kv_mt_channel_try_pop(&code, nullptr, &c->receive_buffer, &c->receive_capacity, c->farmer_channel, &status,
                               &length)) {
    const char *payload = static_cast<const char *>(c->receive_buffer);
    switch (code) {
      case KI_MT_MSG_IMAGE_READ:
      case KI_MT_MSG_IMAGE_DESTROY: status |= kv_mt_serve_image_request(c, code, payload, length); break;
      case KI_MT_MSG_TEXT:
        if (length && payload[length - 1] == '\0') KiDriverTextOutput(nullptr, payload);
        break;
      case KI_MT_MSG_CHECK_INTERRUPT:
        if (KiDriverCheckInterrupt(nullptr) & kInterrupted) {
          kv_mt_status_or(c, kInterrupted);
          *halt = true;
        }
        break;
      default: break;
    }
  }
  return status;
}

void KcThreadFarmer::WorkerLeft() noexcept {
  m_running.fetch_sub(1);
  m_completion.Broadcast();
}

bool KcThreadFarmer::Usable() const noexcept {
  return m_job_lock.m_lock && m_farm_lock.m_lock && m_queue_lock.m_lock && m_hook_lock.m_lock &&
         m_completion.m_lock && m_completion.m_signal && m_start_barrier.m_lock && m_start_barrier.m_signal;
}

KtStatus KcThreadFarmer::Process(unsigned n) noexcept {
  if (!Usable()) return KI_STATUS_NO_MEMORY;
  Ordered farm(m_farm_lock, kFarm);
  m_halt.store(0);
  if (CountPendingJobs() == 0) return 0;
  DeleteWorkers();
  const KtNat32 m = n ? n : 1;
  m_workers = static_cast<KcWorkerThread **>(KiAllocate(m * sizeof(KcWorkerThread *)));
  if (!m_workers) return KI_STATUS_FAIL;
  m_worker_count = m;
  KtStatus status = 0;
  for (KtNat32 i = 0; i < m; ++i) {
    m_workers[i] = new KcWorkerThread(this);
    if (!m_workers[i]) status |= kNoThread;
  }
  // The counts run from construction: the jobs of earlier runs are done with.
  KtInt32 handled = m_completed.load();
  const KtDriver driver = KiDriverGet();
  KvMultiThreadSetMultiThreading(1);
  KvMultiThreadSetWorkerInterrupt(0);
  KiMultiThreadOnceResetAll();
  KvMultiThreadDriverCreate();
  KvMultiThreadCreateChannels();
  pthread_mutex_lock(&m_start_barrier.m_lock->mutex);
  m_starting = 0;
  for (KtNat32 i = 0; i < m; ++i) m_starting += m_workers[i] ? 1 : 0;
  pthread_mutex_unlock(&m_start_barrier.m_lock->mutex);
  m_running.store(0);
  for (KtNat32 i = 0; i < m; ++i) {
    if (!m_workers[i]) continue;
    m_running.fetch_add(1);
    if (m_workers[i]->Activate()) {  // not reported; but the barrier must not wait for it
      m_running.fetch_sub(1);
      pthread_mutex_lock(&m_start_barrier.m_lock->mutex);
      if (--m_starting <= 0) pthread_cond_broadcast(&m_start_barrier.m_signal->condition);
      pthread_mutex_unlock(&m_start_barrier.m_lock->mutex);
    }
  }
  bool halt = false;
  bool any_thread = false;
  for (KtNat32 i = 0; i < m; ++i) any_thread = any_thread || (m_workers[i] && m_workers[i]->m_thread);
  KtMultiThreadContext *c = kv_mt_context();
  const KtNat32 period = c && c->farm_interrupt_period ? c->farm_interrupt_period : 10;
  KtNat32 empty = 0;
  bool last_pass = false;
  // Collect: hand completed jobs to the handler; serve the workers' requests between waits.
  while (any_thread && !halt) {
    const KtInt32 submitted = m_submitted.load();
    if (m_completed.load() >= submitted && (!m_handler || handled >= submitted)) break;
    KcThreadJob *job = m_handler ? GetNextCompletedJob() : nullptr;
    if (job) {
      const unsigned answer = m_handler->Process(job);
      status |= answer;
      if (answer) halt = true;
      else ++handled;
      empty = 0;
      continue;
    }
    // Workers that could not start their loop (no context copy) leave the
    // jobs undone: once none is left the farm ends after one more pass for
    // what the last of them completed, and their exits say why.
    if (last_pass) break;
    if (m_running.load() == 0) {
      last_pass = true;
      continue;
    }
    m_completion.TimedWait(kCollectWait);
    status |= Serve(&halt);
    if (m_handler && ++empty % period == 0 && m_handler->InterruptCheck()) halt = true;
  }
  if (halt) m_halt.store(1);
  m_completion.Broadcast();
  for (KtNat32 i = 0; i < m; ++i)
    if (m_workers[i]) status |= m_workers[i]->Join();
  KvMultiThreadFlushChannels();
  KvMultiThreadDestroyChannels();
  KiMultiThreadOnceResetAll();
  KvMultiThreadSetMultiThreading(0);
  if (driver && KiDriverGet() != driver) KiDriverSet(driver);
  KvModuleUpdate("kirenstd");  // absent renderers answer that they are absent: nothing to refresh
  KvModuleUpdate("kirenadv");
  DeleteWorkers();
  return status | (m_halt.load() ? kInterrupted : 0);
}
