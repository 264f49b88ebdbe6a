#pragma once
// Audio inputs that are streams rather than files: standard input, and paths
// naming a FIFO, a socket or a character device. They are read to their end
// without ever blocking for long: the reader waits for data in short slices
// and asks `stopRequested` between them, so that a stream without a writer
// can be given up. After each piece read, `accept` sees everything read so
// far and may refuse to read on (a stream that cannot be audio, or more bytes
// than the longest audio takes).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

enum class StreamRead { complete, failed, stopped, refused };

using StreamAccept = std::function<bool(const std::vector<uint8_t>& read)>;

// Standard input, switched to binary mode where the platform distinguishes
// text and binary streams (the switch stays in force).
StreamRead readStandardInput(std::vector<uint8_t>& out, const std::function<bool()>& stopRequested,
                             const StreamAccept& accept = {});

// True when `utf8Path` names something that exists and is neither a regular
// file nor a directory.
bool isStreamPath(const std::string& utf8Path);

// Opens such a path without waiting for a writer and reads it to its end.
StreamRead readStreamPath(const std::string& utf8Path, std::vector<uint8_t>& out,
                          const std::function<bool()>& stopRequested, const StreamAccept& accept = {});

}  // namespace platform
