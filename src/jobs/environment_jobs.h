#pragma once
#include <napi.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "jobs/loop_turn_hook.h"

using AbortFlag = std::shared_ptr<std::atomic<bool>>;

// The queued and running jobs of one JavaScript environment, so that every
// one of them can be told to stop when the environment goes away:
// - process.exit() emits 'exit' and then joins the host's worker-pool
//   threads, so a listener on 'exit' aborts the jobs;
// - a Worker's termination (and any other teardown) waits for the
//   environment's running pool work before its cleanup hooks run, but keeps
//   running the environment's event loop meanwhile. While the environment has
//   jobs, a probe is sent through a thread-safe function from the turns of
//   that loop (LoopTurnHook); on the environment's thread the probe tries to
//   call JavaScript, and once that fails the environment is going away and
//   its jobs are aborted. The probe wakes nothing up by itself: it follows
//   turns the loop makes anyway (a teardown makes some). In a host that
//   exports no libuv, a thread of the registry's own sends the probe every
//   few milliseconds instead.
class EnvironmentJobs {
 public:
  // The registry of `env`, made on first use (JavaScript thread).
  static std::shared_ptr<EnvironmentJobs> of(Napi::Env env);
  // Adds the listener on process 'exit' for `env`; an environment without a
  // process object goes without (JavaScript thread).
  static void watchProcessExit(Napi::Env env);

  // The environment's JavaScript thread: a job is queued, a job has completed.
  void add(const AbortFlag& flag);
  void remove(const AbortFlag& flag);
  // The environment's JavaScript thread: sets the abort flag of every job.
  void abortAll();

  explicit EnvironmentJobs(napi_env env) : env_(env) {}
  // A process that exits while jobs run never saw them complete: the prober
  // still runs (the function is left to the exiting process).
  ~EnvironmentJobs() { joinProber(); }
  EnvironmentJobs(const EnvironmentJobs&) = delete;
  EnvironmentJobs& operator=(const EnvironmentJobs&) = delete;

 private:
  static void onProbe(napi_env env, napi_value callback, void* context, void* data);
  static void onLoopTurn(void* context);
  void startProbing();
  void stopProbing();
  void joinProber();

  napi_env env_;
  std::unordered_set<AbortFlag> flags_;
  // Set while the environment has jobs: the function the probe goes
  // through, and the hook that sends it when the host has libuv (JavaScript
  // thread only, as the two flags)...
  napi_threadsafe_function watch_ = nullptr;
  std::unique_ptr<LoopTurnHook> turns_;
  bool probeSent_ = false;
  bool lastTurnProbed_ = false;
  // ... or else a thread that sends it every few milliseconds.
  std::thread prober_;
  std::mutex proberMutex_;
  std::condition_variable proberWake_;
  bool proberStop_ = false;
};
