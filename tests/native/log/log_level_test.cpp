/*
 * Checks the names logLevelName gives to ggml's log levels, above all to continuation lines, which
 * take the level of the line before them. That memory belongs to a thread, so a result depends on
 * earlier calls there. The table cases therefore each run on a new thread, where no line has come
 * before.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "log/log_sink.h"

namespace {

// Joining before the return makes the names complete and readable here without a lock.
std::vector<std::string> namesOnFreshThread(const std::vector<ggml_log_level>& levels) {
  std::vector<std::string> names;
  std::thread([&] {
    for (ggml_log_level level : levels) names.push_back(logLevelName(level));
  }).join();
  return names;
}

struct LevelCase {
  const char* what;
  std::vector<ggml_log_level> levels;
  std::vector<std::string> names;
};

TEST(LogLevelName, NamesEachLineAndContinuations) {
  const std::vector<LevelCase> cases = {
      {"plain levels",
       {GGML_LOG_LEVEL_DEBUG, GGML_LOG_LEVEL_INFO, GGML_LOG_LEVEL_WARN, GGML_LOG_LEVEL_ERROR},
       {"debug", "info", "warn", "error"}},
      {"unlevelled line", {GGML_LOG_LEVEL_NONE}, {"info"}},
      {"continuations take the line they continue",
       {GGML_LOG_LEVEL_WARN, GGML_LOG_LEVEL_CONT, GGML_LOG_LEVEL_CONT, GGML_LOG_LEVEL_DEBUG, GGML_LOG_LEVEL_CONT},
       {"warn", "warn", "warn", "debug", "debug"}},
      {"continuation with nothing before it", {GGML_LOG_LEVEL_CONT}, {"info"}},
      {"continuation after an unlevelled line",
       {GGML_LOG_LEVEL_ERROR, GGML_LOG_LEVEL_NONE, GGML_LOG_LEVEL_CONT},
       {"error", "info", "info"}},
  };
  for (const LevelCase& c : cases) EXPECT_EQ(namesOnFreshThread(c.levels), c.names) << c.what;
}

TEST(LogLevelName, ContinuationFollowsItsOwnThread) {
  // Gives this thread a remembered level. The new thread must not see it and answers "info", and
  // its call must not disturb the "error" remembered here.
  logLevelName(GGML_LOG_LEVEL_ERROR);
  EXPECT_EQ(namesOnFreshThread({GGML_LOG_LEVEL_CONT}), std::vector<std::string>{"info"});
  EXPECT_STREQ(logLevelName(GGML_LOG_LEVEL_CONT), "error");
}

}  // namespace
