// Streams named by a path: recognised as such, read to their end once a
// writer has come and gone, and given up without blocking while no writer
// exists and a stop is requested.
#include "platform/stream_input.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "temp_folder.h"

namespace {

TEST(StreamPath, OnlyStreamsCountAsStreams) {
  TempFolder folder("stream-path");
  const std::string fifo = folder.file("audio.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_TRUE(platform::isStreamPath(fifo));
  EXPECT_TRUE(platform::isStreamPath("/dev/null"));
  EXPECT_FALSE(platform::isStreamPath(folder.write("audio.wav", "RIFF")));
  EXPECT_FALSE(platform::isStreamPath(folder.file("")));
  EXPECT_FALSE(platform::isStreamPath(folder.file("missing.wav")));
}

TEST(StreamPath, FifoWithoutWriterEndsWhenStopped) {
  TempFolder folder("stream-stop");
  const std::string fifo = folder.file("audio.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int asked = 0;
  std::vector<uint8_t> bytes;
  // Asked again while it waits: the third question stops it.
  EXPECT_EQ(platform::readStreamPath(fifo, bytes, [&] { return ++asked == 3; }), platform::StreamRead::stopped);
  EXPECT_EQ(asked, 3);
  EXPECT_TRUE(bytes.empty());
}

TEST(StreamPath, FifoIsReadToItsWritersEnd) {
  TempFolder folder("stream-read");
  const std::string fifo = folder.file("audio.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string payload(200000, 'x');
  std::atomic<bool> opened{false};
  std::thread writer([&] {
    std::ofstream out(fifo, std::ios::binary);  // waits for the reader
    opened = true;
    out << payload;
  });
  std::vector<uint8_t> bytes;
  EXPECT_EQ(platform::readStreamPath(fifo, bytes, [] { return false; }), platform::StreamRead::complete);
  writer.join();
  EXPECT_TRUE(opened);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), payload);
}

TEST(StreamPath, MissingPathFails) {
  std::vector<uint8_t> bytes;
  EXPECT_EQ(platform::readStreamPath("/nonexistent/audio.fifo", bytes, [] { return false; }),
            platform::StreamRead::failed);
}

}  // namespace
