#pragma once
// Whole-file writes that readers see either completely old or completely new:
// a temporary file beside the target, flushed to disk, renamed over it.
#include "service/app_error.hpp"

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::service {

struct AtomicWriteOptions {
    // Permission bits of the written file. When absent, an existing target
    // keeps its own bits (a read-only file stays read-only) and a new file
    // gets the process default. The temporary file has these bits from its
    // creation on, so a secret is never readable by others, not even briefly.
    std::optional<mode_t> mode;
};

// Writes `content` to `target` atomically; a symbolic link is followed so the
// linked file is replaced and the link stays. Creates missing parent folders.
// Errors are code "io"; after a failure no temporary file remains. The rename
// is made durable (the folder is flushed too), and temporary files of earlier
// writes to the same target that no live writer holds (left by a process that
// was killed mid-write) are removed.
Result<> write_file_atomic(const std::filesystem::path& target, std::string_view content,
                           const AtomicWriteOptions& options = {});

// The same with the content read from the file `source` piece by piece, so a
// large file is never held in memory.
Result<> copy_file_atomic(const std::filesystem::path& source, const std::filesystem::path& target,
                          const AtomicWriteOptions& options = {});

// Makes `folder` appear complete or not at all: `fill` fills a temporary
// folder beside it (a dot, the folder's name, a dot, 12 hex digits, ".tmp"),
// which is then renamed into place and the rename made durable. Fails when
// `folder` exists; on any failure the temporary folder is removed.
Result<> create_folder_atomic(const std::filesystem::path& folder,
                              const std::function<Result<>(const std::filesystem::path& building)>& fill);

// Removes from `folder` the temporary files and folders of this program's
// writes (a dot, a name, a dot, 12 hex digits, ".tmp") that no live writer
// holds. With `name` only those of writes to that name; without, every one
// (for folders that are the program's own).
void remove_abandoned_temporaries(const std::filesystem::path& folder, std::optional<std::string> name);

// Whether a file name is a temporary name of this program's writes.
bool is_temporary_name(std::string_view file_name);

// Succeeds when the path exists (as anything) or could be created with all
// missing parents.
Result<> ensure_dir(const std::filesystem::path& dir);

// Like ensure_dir, but a folder created here (the last one) gets `mode`.
Result<> ensure_dir(const std::filesystem::path& dir, mode_t mode);

// 2n lowercase hexadecimal digits from n cryptographically random bytes;
// empty when the random source fails.
std::string random_hex(std::size_t bytes);

// The name the temporary file of a write to `target` gets (without the random
// part): "." + target name + "." — exposed for tests that look for leftovers.
std::string temp_name_prefix(const std::filesystem::path& target);

}  // namespace vorn::service
