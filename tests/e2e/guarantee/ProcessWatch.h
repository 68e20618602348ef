// Watching a program of a test from outside: whether it waits in the open of a pipe, which is how the end-to-end
// tests hold an installation in the middle of copying (a media file that is a pipe nothing writes yet).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace guarantee {

// Whether a thread of process `pid` is in an open of the pipe `fifo` for reading, which waits for a writer;
// nullopt when the process cannot be looked at.
std::optional<bool> WaitsToOpen(pid_t pid, const std::filesystem::path& fifo);

}  // namespace guarantee
