#pragma once
// The static create(options) of both context classes: the model file is
// checked and the library context made on a worker-pool thread, and the
// promise resolves with a new instance that owns it, made by the class's own
// constructor, which adopts the loaded model (adopt()) instead of loading.
#include <napi.h>

#include <string>
#include <utility>

#include "errors/js_exception.h"
#include "errors/module_error.h"
#include "model/context_calls.h"

template <typename Options, typename LibraryContext>
class ModelLoadWorker : public Napi::AsyncWorker {
 public:
  // Loads the model the options name; null when the file is refused or the
  // library fails, and `refusal` then says why. Any thread.
  using Load = LibraryContext* (*)(const Options& options, std::string& refusal);
  using Release = void (*)(LibraryContext*);

  // What a failed load rejects with: the constructor's message and code.
  struct Failure {
    const char* message;
    const char* code;
  };

  // Queues the load of `options.path` and returns its promise. `construct`
  // calls the class's constructor, which adopt()s the model.
  static Napi::Promise start(Napi::Env env, Options options, Load load, Release release, Failure failure,
                             Napi::Object (*construct)(Napi::Env env)) {
    auto deferred = Napi::Promise::Deferred::New(env);
    auto* worker = new ModelLoadWorker(env, deferred, std::move(options), load, release, failure, construct);
    try {
      worker->Queue();
    } catch (...) {
      delete worker;
      throw;
    }
    return deferred.Promise();
  }

  // In the constructor: the model create() loaded, with its options, when
  // this construction is create()'s; the caller owns the context from here.
  static bool adopt(Options& options, LibraryContext*& context) {
    Loaded* loaded = std::exchange(t_pending, nullptr);
    if (!loaded) return false;
    options = loaded->options;
    context = std::exchange(loaded->context, nullptr);
    return true;
  }

  ~ModelLoadWorker() override {
    if (context_) release_(context_);
  }

 protected:
  void Execute() override {
    try {
      std::string refusal;
      context_ = load_(options_, refusal);
      if (!context_)
        detail_ = whisper_utils::modelRefusalDetail(failure_.message, failure_.code, options_.path, refusal);
    } catch (const std::exception& error) {
      detail_ = whisper_utils::detailOf(error);
    }
  }

  // node-addon-api's, except that nothing thrown leaves it: while a worker's
  // environment is torn down (worker.terminate()) the promise can be settled
  // no more, and a throw out of the host's callback would end the process.
  void OnWorkComplete(Napi::Env env, napi_status status) override {
    if (status != napi_cancelled) {
      napi_handle_scope scope = nullptr;
      if (napi_open_handle_scope(env, &scope) != napi_ok) scope = nullptr;
      try {
        OnOK();
      } catch (const Napi::Error& error) {
        whisper_utils::throwToJavaScript(env, error);
      } catch (...) {
        // Not even an Error could be made: the environment is going away.
      }
      if (scope) napi_close_handle_scope(env, scope);
    }
    Destroy();
  }

  void OnOK() override {
    Napi::Env env = Env();
    try {
      if (!context_) return deferred_.Reject(whisper_utils::createError(env, detail_).Value());
      Loaded loaded{options_, std::exchange(context_, nullptr)};
      t_pending = &loaded;
      Napi::Object instance;
      try {
        instance = construct_(env);
      } catch (...) {
        unclaimed(loaded);
        throw;
      }
      unclaimed(loaded);
      deferred_.Resolve(instance);
    } catch (const Napi::Error& error) {
      deferred_.Reject(error.Value());
    }
  }

 private:
  struct Loaded {
    Options options;
    LibraryContext* context;
  };
  // Set only while create()'s completion runs the constructor, on the same thread.
  static thread_local Loaded* t_pending;

  ModelLoadWorker(Napi::Env env, Napi::Promise::Deferred deferred, Options options, Load load, Release release,
                  Failure failure, Napi::Object (*construct)(Napi::Env))
      : Napi::AsyncWorker(env),
        deferred_(std::move(deferred)),
        options_(std::move(options)),
        load_(load),
        release_(release),
        failure_(failure),
        construct_(construct) {}

  // A constructor that threw before adopting leaves the context here.
  void unclaimed(Loaded& loaded) {
    if (t_pending == &loaded) t_pending = nullptr;
    if (loaded.context) release_(std::exchange(loaded.context, nullptr));
  }

  Napi::Promise::Deferred deferred_;
  Options options_;
  Load load_;
  Release release_;
  Failure failure_;
  Napi::Object (*construct_)(Napi::Env);
  LibraryContext* context_ = nullptr;
  whisper_utils::ErrorDetail detail_;
};

template <typename Options, typename LibraryContext>
thread_local
    typename ModelLoadWorker<Options, LibraryContext>::Loaded* ModelLoadWorker<Options, LibraryContext>::t_pending =
        nullptr;
