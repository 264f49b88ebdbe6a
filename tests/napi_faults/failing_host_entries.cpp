// Forwarding entries for a test build of the module whose host fails on
// demand. They forward like the module's own entries, but:
//
//   WHISPER_NAPI_FAULT=<function>:<n>:<mode>  the n-th call of <function>
//       does not reach the host; mode "status" returns napi_generic_failure,
//       mode "pending" throws a JavaScript Error (code "EFAULTINJECTED")
//       first and returns napi_pending_exception.
//   WHISPER_NAPI_FAULT_REPORT=<file>  receives, at exit or at a fatal error,
//       the calls made per function, whether the fault was injected, the
//       thread-safe functions never released, and the fatal error if any.
#include <node_api.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "napi/entry_table.h"

namespace {

// The defaults plan nothing: calls are counted from 1, so call 0 never comes.
struct FaultPlan {
  std::string function;
  unsigned long call = 0;
  bool pending = false;
};

// Splits the variable at its first two colons: "napi_create_object:3:pending" has them at 18 and
// 20, giving that function, call 3 and `pending` true. A missing colon gives the empty plan, a
// call that is not a number reads as 0 and so never fires, and a mode other than "pending" acts as
// "status".
FaultPlan readPlan() {
  FaultPlan plan;
  const char* text = std::getenv("WHISPER_NAPI_FAULT");
  if (!text) return plan;
  std::string planned(text);
  auto first = planned.find(':');
  // Without the test, npos + 1 would wrap to 0 and the search would start again from the
  // beginning.
  auto second = planned.find(':', first == std::string::npos ? first : first + 1);
  if (first == std::string::npos || second == std::string::npos) return plan;
  plan.function = planned.substr(0, first);
  plan.call = std::strtoul(planned.substr(first + 1, second - first - 1).c_str(), nullptr, 10);
  plan.pending = planned.substr(second + 1) == "pending";
  return plan;
}

// State shared by all entries, which may be called from several threads; `mutex` guards it. The
// plan is read from the environment once, when the ledger is first used.
struct Ledger {
  std::mutex mutex;
  FaultPlan plan = readPlan();
  std::map<std::string, unsigned long> calls;
  bool injected = false;
  // Thread-safe function -> threads still holding it (-1 once aborted).
  std::map<napi_threadsafe_function, long> threadsafeFunctions;
  std::string fatal;
  bool reported = false;
};

Ledger& ledger() {
  static Ledger* instance = new Ledger();  // outlives every static destructor
  return *instance;
}

// Quotes and backslashes are escaped and control characters become spaces, so the text stays on
// one line: a"b gives "a\"b".
std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) < 0x20) {
      out += ' ';
      continue;
    }
    out += c;
  }
  return out + "\"";
}

// Writes at most one report. After a fatal error has written it, a later run at exit finds
// `reported` set and leaves the file alone. It takes the ledger's mutex itself, so a caller must
// not hold it.
void writeReport() {
  Ledger& l = ledger();
  std::lock_guard<std::mutex> lock(l.mutex);
  const char* path = std::getenv("WHISPER_NAPI_FAULT_REPORT");
  if (!path || l.reported) return;
  l.reported = true;
  long unreleased = 0;
  // Counts functions, not threads: one still held by three threads adds 1, while a fully released
  // (0) or aborted (negative) one adds nothing.
  for (const auto& entry : l.threadsafeFunctions) unreleased += entry.second > 0 ? 1 : 0;
  std::string json = "{\"calls\":{";
  bool firstCall = true;
  for (const auto& entry : l.calls) {
    json += (firstCall ? "" : ",") + jsonString(entry.first) + ":" + std::to_string(entry.second);
    firstCall = false;
  }
  json += "},\"injected\":" + std::string(l.injected ? "true" : "false");
  json += ",\"threadsafeFunctionsCreated\":" + std::to_string(l.threadsafeFunctions.size());
  json += ",\"threadsafeFunctionsUnreleased\":" + std::to_string(unreleased);
  json += ",\"fatal\":" + (l.fatal.empty() ? std::string("null") : jsonString(l.fatal)) + "}\n";
  if (FILE* file = std::fopen(path, "w")) {
    std::fputs(json.c_str(), file);
    std::fclose(file);
  }
}

// The initializer does the work: it registers the report while the module's statics are set up,
// before an entry is needed.
const int kReportAtExit = std::atexit(writeReport);

// True when this call is the planned one; counts every call.
bool isPlannedCall(const char* function, bool* pending) {
  Ledger& l = ledger();
  std::lock_guard<std::mutex> lock(l.mutex);
  // A new name starts at 0, so its first call gets n = 1. Counting under the lock gives each call
  // its own number, so two threads cannot both take the planned one.
  unsigned long n = ++l.calls[function];
  if (l.injected || n != l.plan.call || l.plan.function != function) return false;
  l.injected = true;
  *pending = l.plan.pending;
  return true;
}

// Partial ordering prefers this overload when the first argument is a napi_env; other argument
// lists fall to the ones below and give null.
template <typename... Rest>
napi_env envOf(napi_env env, Rest...) {
  return env;
}
template <typename First, typename... Rest>
napi_env envOf(First, Rest...) {
  return nullptr;
}
inline napi_env envOf() { return nullptr; }

// The planned failure, or napi_ok to go on to the host.
template <typename... Args>
napi_status injectedFailure(const char* function, Args... args) {
  bool pending = false;
  if (!isPlannedCall(function, &pending)) return napi_ok;
  napi_env env = envOf(args...);
  // Throwing needs an environment. Functions that take none, such as
  // napi_acquire_threadsafe_function, report the generic failure even in "pending" mode.
  if (!pending || !env) return napi_generic_failure;
  using Throw = napi_status (*)(napi_env, const char*, const char*);
  // Goes straight to the host's slot, not through this build's own napi_throw_error entry, so the
  // throw is neither counted nor made to fail. The ledger's lock is already released here.
  reinterpret_cast<Throw>(g_slot_napi_throw_error)(env, "EFAULTINJECTED", "injected Node-API fault");
  return napi_pending_exception;
}

// Overload resolution on the argument types picks the right `track`; this one has the parameters
// of napi_create_threadsafe_function. `result` is read only after success, when the host has
// filled it in. Created with 1 thread, then acquired once and released twice, a function goes 1,
// 2, 1, 0.
void track(napi_status status, napi_env, napi_value, napi_value, napi_value, size_t, size_t initialThreads, void*,
           napi_finalize, void*, napi_threadsafe_function_call_js, napi_threadsafe_function* result) {
  if (status != napi_ok) return;
  Ledger& l = ledger();
  std::lock_guard<std::mutex> lock(l.mutex);
  l.threadsafeFunctions[*result] = static_cast<long>(initialThreads);
}
void track(napi_status status, napi_threadsafe_function function) {  // acquire
  if (status != napi_ok) return;
  Ledger& l = ledger();
  std::lock_guard<std::mutex> lock(l.mutex);
  // An aborted function stays negative, so an acquire cannot bring it back among the unreleased.
  if (l.threadsafeFunctions[function] >= 0) ++l.threadsafeFunctions[function];
}
void track(napi_status status, napi_threadsafe_function function, napi_threadsafe_function_release_mode mode) {
  if (status != napi_ok) return;
  Ledger& l = ledger();
  std::lock_guard<std::mutex> lock(l.mutex);
  long& threads = l.threadsafeFunctions[function];
  // An abort ends the function for all its threads at once, whatever the count was. A plain
  // release after it only goes further below zero.
  threads = mode == napi_tsfn_abort ? -1 : threads - 1;
}
// Takes the calls that fit none of the overloads above and records nothing for them.
template <typename... Args>
void track(napi_status, Args...) {}

// A callable object lets the macro paste its parenthesised `args` right behind it:
// FaultSite{"name"} (env, value) is then an ordinary call.
struct FaultSite {
  const char* function;
  template <typename... Args>
  napi_status operator()(Args... args) const {
    return injectedFailure(function, args...);
  }
};

// Holds the status apart from the arguments, for the same pasting as FaultSite.
struct CallTracker {
  napi_status status;
  template <typename... Args>
  void operator()(Args... args) const {
    track(status, args...);
  }
};

// NAPI_AUTO_LENGTH marks text that ends at its null character; with another length exactly that
// many characters are copied. Null gives an empty string.
std::string text(const char* chars, size_t length) {
  if (!chars) return {};
  return length == NAPI_AUTO_LENGTH ? std::string(chars) : std::string(chars, length);
}

// Writes the report at once, since an abort runs no exit handlers. The inner block releases the
// mutex first: writeReport locks it again, and a std::mutex locked twice by one thread can
// deadlock.
void recordFatal(const char* location, size_t locationLength, const char* message, size_t messageLength) {
  {
    std::lock_guard<std::mutex> lock(ledger().mutex);
    // The separator keeps this non-empty even when both texts are, so the report can tell a fatal
    // error from none, which it writes as null.
    ledger().fatal = text(location, locationLength) + ": " + text(message, messageLength);
  }
  writeReport();
}

}  // namespace

// The order matters. A call whose table or slot is unavailable returns before it is counted; a
// planned failure returns before the host and the tracker, so the ledger's thread counts reflect
// only what the host really did.
#define NAPI_ENTRY(name, params, args)                                                            \
  NAPI_EXTERN napi_status NAPI_CDECL name params {                                                \
    using Fn = napi_status(NAPI_CDECL*) params;                                                   \
    if (!g_napi_table_loaded && !discover_and_load_napi_functions()) return napi_generic_failure; \
    HostFunction fn = g_slot_##name;                                                              \
    if (!fn) return napi_generic_failure;                                                         \
    if (napi_status failure = FaultSite{#name} args; failure != napi_ok) return failure;          \
    napi_status status = reinterpret_cast<Fn>(fn) args;                                           \
    CallTracker{status} args;                                                                     \
    return status;                                                                                \
  }
// With no status to return, these calls are neither counted nor made to fail; without a host
// function they do nothing.
#define NAPI_VOID_ENTRY(name, params, args)                                  \
  NAPI_EXTERN void NAPI_CDECL name params {                                  \
    using Fn = void(NAPI_CDECL*) params;                                     \
    if (!g_napi_table_loaded && !discover_and_load_napi_functions()) return; \
    if (HostFunction fn = g_slot_##name) reinterpret_cast<Fn>(fn) args;      \
  }
// Records the error before looking for the host, so the report is written even if the table cannot
// be loaded. It uses `location`, `location_len`, `message` and `message_len` by name, so `params`
// must declare them. The final abort keeps the no-return promise when the slot is empty or the
// host function comes back.
#define NAPI_NORETURN_ENTRY(name, params, args)                         \
  NAPI_EXTERN NAPI_NO_RETURN void NAPI_CDECL name params {              \
    using Fn = void(NAPI_CDECL*) params;                                \
    recordFatal(location, location_len, message, message_len);          \
    if (!g_napi_table_loaded) discover_and_load_napi_functions();       \
    if (HostFunction fn = g_slot_##name) reinterpret_cast<Fn>(fn) args; \
    std::abort();                                                       \
  }

extern "C" {
#include "napi/napi_functions.def"
}
