// A pool of worker threads that runs numbered jobs and hands their results
// to the calling thread in input order, in the manner of zstd's pool: one
// lock, a condition for the calling thread and one for the workers, and
// every wait ended by a notify (no timed wake-ups). Workers take runs of
// consecutive jobs (chunks) and publish each run's results at once, so the
// lock is taken once a run; they start no job more than `lead` past the
// last result delivered, so that a consumer that stops (a failed output)
// loses few results. A job is only ever run once; after a stop no job
// starts, and the jobs under way finish and are delivered.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

#include "platform.h"

namespace quillmark::tool {

template <typename Result>
class OrderedPool {
 public:
  struct Settings {
    std::size_t threads = 1;  // workers to start; with none, the calling thread runs every job
    std::size_t chunk = 64;   // consecutive jobs a worker takes at a time
    std::size_t lead = 1024;  // how far past the last delivered result a job may start
    std::function<void()> atThreadStart;  // run first on each worker, if given
  };
  // Runs job(i) once per job and asks stopping() before each start.
  // deliver(i, result, more) takes the results in order on the calling
  // thread (`more`: the next result is already there); returning false
  // stops the pool: no more runs are taken, the runs under way finish, and
  // their results are delivered still. Gives how many jobs were never
  // started (after a stop); their results are not delivered.
  using Job = std::function<Result(std::size_t)>;
  using Deliver = std::function<bool(std::size_t, Result&, bool more)>;

  static std::size_t Run(std::size_t count, const Settings& settings, const Job& job,
                         const std::function<bool()>& stopping, const Deliver& deliver) {
    OrderedPool pool(count, settings, job, stopping);
    return pool.DeliverAll(deliver);
  }

 private:
  OrderedPool(std::size_t count, const Settings& settings, const Job& job, const std::function<bool()>& stopping)
      : m_count(count),
        m_settings(settings),
        m_chunk(std::max<std::size_t>(1, std::min(settings.chunk, settings.lead))),
        m_job(job),
        m_stopping(stopping),
        m_results(std::min(count, settings.lead + m_chunk)),
        m_ready(m_results.size(), false) {}

  // One worker: takes a run of jobs, runs them, publishes the run.
  void Work() {
    if (m_settings.atThreadStart) m_settings.atThreadStart();
    for (;;) {
      std::size_t begin = 0;
      std::size_t end = 0;
      {
        std::unique_lock<Mutex> lock(m_mutex);
        // Room: the run ends within the lead of what was delivered.
        while (!m_stop && m_next < m_count && std::min(m_next + m_chunk, m_count) > m_delivered + m_settings.lead) {
          m_workerWake.Wait(lock);
        }
        if (m_stop || m_next >= m_count) break;
        begin = m_next;
        end = std::min(m_next + m_chunk, m_count);
        m_next = end;
      }
      std::size_t ran = begin;
      // Checked before each start: no job starts after a stop.
      for (; ran < end && !m_stopping(); ++ran) Slot(ran) = m_job(ran);
      std::lock_guard<Mutex> lock(m_mutex);
      for (std::size_t i = begin; i < ran; ++i) m_ready[i % m_ready.size()] = true;
      if (ran < end) {
        // Stopped: the rest of the run is never started.
        m_stop = true;
        m_firstNotStarted = std::min(m_firstNotStarted, ran);
        m_workerWake.NotifyAll();
      }
      m_callerWake.NotifyOne();
    }
    std::lock_guard<Mutex> lock(m_mutex);
    ++m_workersDone;
    m_callerWake.NotifyOne();
  }

  Result& Slot(std::size_t i) { return m_results[i % m_results.size()]; }

  std::size_t DeliverAll(const Deliver& deliver) {
    WorkerThreads threads(m_count == 0 ? 0 : m_settings.threads, [this] { Work(); });
    if (threads.count() == 0) {
      // No thread to be had, or none asked for: each job in turn here.
      for (std::size_t i = 0; i < m_count; ++i) {
        Result result;
        if (m_stopping()) return m_count - i;
        result = m_job(i);
        if (!deliver(i, result, false)) return m_count - i - 1;
      }
      return 0;
    }
    std::size_t i = 0;
    bool consumerStopped = false;
    std::unique_lock<Mutex> lock(m_mutex);
    while (i < m_count && !consumerStopped) {
      const std::size_t slot = i % m_ready.size();
      if (!m_ready[slot]) {
        // Past the first job a stop left unstarted, or every worker gone:
        // nothing more comes.
        if (i >= m_firstNotStarted || m_workersDone == threads.count()) break;
        m_callerWake.Wait(lock);
        continue;
      }
      // The results there, delivered outside the lock.
      std::size_t end = i;
      while (end < m_count && m_ready[end % m_ready.size()]) ++end;
      lock.unlock();
      for (; i < end && !consumerStopped; ++i) {
        consumerStopped = !deliver(i, Slot(i), i + 1 < end);
        Slot(i) = Result{};
      }
      lock.lock();
      for (std::size_t done = m_delivered; done < i; ++done) m_ready[done % m_ready.size()] = false;
      m_delivered = i;
      if (consumerStopped) m_stop = true;
      m_workerWake.NotifyAll();
    }
    m_stop = true;
    m_workerWake.NotifyAll();
    lock.unlock();
    threads.JoinAll();
    // Every result done is delivered, in order; a job a stop kept from
    // starting leaves a gap.
    std::size_t notStarted = 0;
    for (; i < m_count; ++i) {
      if (!m_ready[i % m_ready.size()] || (i >= m_delivered + m_ready.size())) {
        ++notStarted;
        continue;
      }
      deliver(i, Slot(i), false);
      m_ready[i % m_ready.size()] = false;
    }
    return notStarted;
  }

  const std::size_t m_count;
  const Settings& m_settings;
  const std::size_t m_chunk;
  const Job& m_job;
  const std::function<bool()>& m_stopping;
  std::vector<Result> m_results;  // m_results[i % size]: job i's, while not delivered

  Mutex m_mutex;
  ConditionVariable m_callerWake;  // a run published, or a worker gone
  ConditionVariable m_workerWake;  // room made, or a stop
  // Under m_mutex.
  std::vector<bool> m_ready;  // the slot of job i holds its result
  std::size_t m_next = 0;       // the first job no worker has taken
  std::size_t m_delivered = 0;  // results delivered so far
  std::size_t m_firstNotStarted = static_cast<std::size_t>(-1);
  std::size_t m_workersDone = 0;
  bool m_stop = false;
};

}  // namespace quillmark::tool
