#pragma once
#include <napi.h>

#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

class JobWorker;

// The jobs of one context, with the model they share. A job waits here, in
// request order, without holding a thread of the host's pool, and is handed
// to the pool once one of the context's slots is free: each slot is one
// decoding state of the model, so a context with one slot runs its jobs one
// after the other. A job that needs the whole model (exclusive) waits until
// every slot is free and takes them all. A waiting job that was stopped is
// handed to the pool at once, without a slot, so that it settles now.
//
// The queue owns the model. Once the queue is closed (release(), or the
// context collected) and no job is left, the model is freed on a thread of
// the pool, and the promises of release() resolve after that. Once the
// environment's teardown has begun, no work can be queued any more: the
// model is then freed on the spot.
// JavaScript thread only.
class JobQueue {
 public:
  JobQueue(Napi::Env env, std::shared_ptr<void> model, int slots);
  ~JobQueue();
  JobQueue(const JobQueue&) = delete;
  JobQueue& operator=(const JobQueue&) = delete;

  int slots() const { return static_cast<int>(busy_.size()); }
  bool closed() const { return closed_; }

  // Starts `job` now if it can run, or keeps it waiting. Throws the host's
  // error when a job that could start now cannot be handed to the pool.
  void submit(JobWorker* job, bool exclusive);
  // A job that ran (its completion, before it settles): frees its slots and
  // starts the jobs that can run now; frees the model once the queue is
  // closed and empty.
  void ended(JobWorker* job);
  // Hands every waiting job that was stopped to the pool.
  void startStopped();
  // No job is queued from here on. `released`, when given, resolves once the
  // model has been freed (at once if it already is).
  void close(const Napi::Promise::Deferred* released);

 private:
  struct Waiting {
    JobWorker* job;
    bool exclusive;
  };
  bool canStart(bool exclusive) const;
  // Starts the waiting jobs from the front while they can run.
  void startWaiting();
  void run(JobWorker* job, bool exclusive);
  void freeModelIfIdle();
  static void onTeardown(void* queue);

  Napi::Env env_;
  std::shared_ptr<void> model_;
  std::vector<JobWorker*> busy_;  // the job on each slot, or null
  size_t running_ = 0;            // jobs handed to the pool, slotted or not
  std::deque<Waiting> waiting_;
  bool closed_ = false;
  bool freed_ = false;
  bool hooked_ = false;  // onTeardown is one of the environment's cleanup hooks
  bool tearingDown_ = false;
  std::vector<Napi::Promise::Deferred> released_;
};
