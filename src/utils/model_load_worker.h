#pragma once
// The static create(options) of both context classes: the model file is
// checked and the library context made on a worker-pool thread, and the
// promise resolves with a new instance that owns it.
#include <napi.h>

#include <functional>
#include <string>
#include <utility>

template <typename LibraryContext>
class ModelLoadWorker : public Napi::AsyncWorker {
 public:
  using Load = std::function<LibraryContext*()>;
  // Makes the instance; owns the library context from the call on, whatever
  // happens.
  using Construct = std::function<Napi::Object(LibraryContext*)>;

  ModelLoadWorker(Napi::Env env, Napi::Promise::Deferred deferred, Load load, void (*release)(LibraryContext*),
                  Construct construct, std::string failure)
      : Napi::AsyncWorker(env),
        deferred_(std::move(deferred)),
        load_(std::move(load)),
        release_(release),
        construct_(std::move(construct)),
        failure_(std::move(failure)) {}
  ~ModelLoadWorker() override {
    if (context_) release_(context_);
  }

  // Queues the load and returns its promise.
  static Napi::Promise start(Napi::Env env, Load load, void (*release)(LibraryContext*), Construct construct,
                             std::string failure) {
    auto deferred = Napi::Promise::Deferred::New(env);
    auto* worker = new ModelLoadWorker(env, deferred, std::move(load), release, std::move(construct),
                                       std::move(failure));
    try {
      worker->Queue();
    } catch (...) {
      delete worker;
      throw;
    }
    return deferred.Promise();
  }

 protected:
  void Execute() override { context_ = load_(); }

  void OnOK() override {
    try {
      if (!context_) return deferred_.Reject(Napi::Error::New(Env(), failure_).Value());
      deferred_.Resolve(construct_(std::exchange(context_, nullptr)));
    } catch (const Napi::Error& error) {
      deferred_.Reject(error.Value());
    }
  }

  void OnError(const Napi::Error& error) override { deferred_.Reject(error.Value()); }

 private:
  Napi::Promise::Deferred deferred_;
  Load load_;
  void (*release_)(LibraryContext*);
  Construct construct_;
  std::string failure_;
  LibraryContext* context_ = nullptr;
};
