#pragma once
// Audio inputs that are streams rather than files: standard input, and paths
// naming a FIFO, a socket or a character device. They are read to their end
// without ever blocking for long: the reader waits for data in short slices
// and asks `stopRequested` between them, so that a stream without a writer
// can be given up.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

enum class StreamRead { complete, failed, stopped };

// Standard input, switched to binary mode where the platform distinguishes
// text and binary streams (the switch stays in force).
StreamRead readStandardInput(std::vector<uint8_t>& out, const std::function<bool()>& stopRequested);

// True when `utf8Path` names something that exists and is neither a regular
// file nor a directory.
bool isStreamPath(const std::string& utf8Path);

// Opens such a path without waiting for a writer and reads it to its end.
StreamRead readStreamPath(const std::string& utf8Path, std::vector<uint8_t>& out,
                          const std::function<bool()>& stopRequested);

}  // namespace platform
