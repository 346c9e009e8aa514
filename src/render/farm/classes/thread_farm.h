/* C++ only: the render farm's job farm as classes (module 82).
**
** KcThreadFarmer runs submitted KcThreadJob objects on worker threads and
** hands each completed job, on the thread that called Process, to a
** KcThreadOutputHandler, which may stop the farm. Jobs and the handler
** belong to the caller; the farmer never deletes them. Lock order: farm
** lock, then job lock, then queue lock; the hook lock and the condition
** variables' own locks are taken alone. Process holds the farm lock for a
** whole run, so a running job submits further jobs with
** SubmitNewInternalJob. Every object's memory comes from the engine
** allocator; a failed allocation makes the new-expression answer null.
*/
#ifndef KI_THREAD_FARM_H
#define KI_THREAD_FARM_H

#include <atomic>
#include <cstddef>

#include "ki/memory.h"
#include "ki/thread.h"
#include "ki/types.h"

// The engine allocator behind every class of the farm.
struct KcFarmObject {
  static void *operator new(std::size_t size) noexcept { return KiAllocate(size); }
  static void operator delete(void *block) noexcept {
    if (block) KiDeallocate(block);
  }
};

class KI_API KcMutex : public KcFarmObject {
 public:
  KcMutex() noexcept;
  ~KcMutex();
  KcMutex(const KcMutex &) = delete;
  KcMutex &operator=(const KcMutex &) = delete;
  // The platform's answer; 0 without the thread layer.
  unsigned Lock() noexcept;
  unsigned UnLock() noexcept;
  KtLock m_lock;
};

class KI_API KcConditionVariable : public KcFarmObject {
 public:
  KcConditionVariable() noexcept;
  ~KcConditionVariable();
  KcConditionVariable(const KcConditionVariable &) = delete;
  KcConditionVariable &operator=(const KcConditionVariable &) = delete;
  // Wake one or all waiters, under the variable's own lock.
  unsigned Signal() noexcept;
  unsigned Broadcast() noexcept;
  // Wait under the variable's own lock; TimedWait for at most t microseconds from the call.
  unsigned Wait() noexcept;
  unsigned TimedWait(unsigned t) noexcept;
  KtSignal m_signal;
  KtLock m_lock;
};

class KI_API KcReadWriteLock : public KcFarmObject {
 public:
  KcReadWriteLock() noexcept;
  ~KcReadWriteLock();
  KcReadWriteLock(const KcReadWriteLock &) = delete;
  KcReadWriteLock &operator=(const KcReadWriteLock &) = delete;
  void LockRead() noexcept;
  void LockWrite() noexcept;
  void UnLockRead() noexcept;
  void UnLockWrite() noexcept;
  KtReadWriteLock m_lock;
};

class KcThreadFarmer;

class KI_API KcThreadJob : public KcFarmObject {
 public:
  virtual ~KcThreadJob();
  // The job's work on a worker thread; the answer is not used (the base answers 1).
  virtual unsigned Process(KcThreadFarmer *farmer);
  KcThreadJob *m_next = nullptr;  // the farmer's list link
};

class KI_API KcThreadOutputHandler : public KcFarmObject {
 public:
  virtual ~KcThreadOutputHandler();
  // A completed job, on the thread of Process; non-zero stops the farm (the base answers 0).
  virtual unsigned Process(KcThreadJob *job);
  // Asked every few empty waits; non-zero stops the farm (the base answers 0).
  virtual unsigned InterruptCheck();
};

class KI_API KcWorkerThread : public KcFarmObject {
 public:
  explicit KcWorkerThread(KcThreadFarmer *farmer) noexcept;
  virtual ~KcWorkerThread();  // forgets the thread without waiting for it
  // Starts the thread; 0x20000022 when it cannot be started.
  KtStatus Activate() noexcept;
  // Its exit status; 0 when it never started.
  KtStatus Join() noexcept;
  static void *MainLoop(void *farmer);
  KcThreadFarmer *m_farmer;
  KtThread m_thread = nullptr;
};

class KI_API KcThreadFarmer : public KcFarmObject {
 public:
  using Hook = unsigned (*)();
  KcThreadFarmer(Hook initialise, Hook terminate) noexcept;
  virtual ~KcThreadFarmer();
  KcThreadFarmer(const KcThreadFarmer &) = delete;
  KcThreadFarmer &operator=(const KcThreadFarmer &) = delete;

  void SubmitNewJob(KcThreadJob *job) noexcept;
  void SubmitNewInternalJob(KcThreadJob *job) noexcept;
  KcThreadJob *GetNextJob() noexcept;
  void SubmitCompletedJob(KcThreadJob *job) noexcept;
  KcThreadJob *GetNextCompletedJob() noexcept;
  int CountPendingJobs() noexcept;
  int GetSubmittedJobs() noexcept;
  int GetCompletedJobs() noexcept;
  void ClearJobs() noexcept;
  void SetOutputHandler(KcThreadOutputHandler *handler) noexcept;
  KcThreadOutputHandler *GetOutputHandler() noexcept;
  // A worker thread's start barrier (after the initialise hook) and its terminate hook.
  void ThreadInit() noexcept;
  void ThreadTerm() noexcept;
  // A worker leaves its loop (done, halted or never started).
  void WorkerLeft() noexcept;
  // Runs the pending jobs on n worker threads (1 when n is 0); 0x20000006
  // with nothing run when a lock or signal of the farmer could not be made.
  KtStatus Process(unsigned n) noexcept;
  // Every lock and signal of the farmer was made.
  bool Usable() const noexcept;

  std::atomic<KtInt32> m_submitted{0};
  std::atomic<KtInt32> m_completed{0};
  std::atomic<KtInt32> m_running{0};  // workers started and not yet left their loop
  KtInt32 m_starting = 0;  // under the start barrier's own lock
  KcThreadJob *m_pending = nullptr;
  KcThreadJob *m_done = nullptr;
  KcWorkerThread **m_workers = nullptr;
  KtNat32 m_worker_count = 0;
  KcMutex m_job_lock;
  KcMutex m_farm_lock;
  KcMutex m_queue_lock;
  KcConditionVariable m_completion;
  KcConditionVariable m_start_barrier;
  KcThreadOutputHandler *m_handler = nullptr;
  std::atomic<KtNat32> m_halt{0};
  KcMutex m_hook_lock;
  Hook m_initialise;
  Hook m_terminate;
  // Made in this order and destroyed in the reverse: the members above.

 private:
  void DeleteWorkers() noexcept;
  void PassBarrier() noexcept;
  KtStatus Serve(bool *halt) noexcept;
};

#endif
