#pragma once
// An advisory lock on a file, shared by every process that takes the same
// file: whole-file, exclusive, held until the object goes. Separate objects
// exclude each other even within one process.
#include <filesystem>

namespace vorn::service {

class FileLock {
public:
    // Waits for the lock on `lock_file` (created, with its folder, when
    // missing). When the file cannot be opened or locked the object holds
    // nothing: callers go on unlocked rather than fail.
    static FileLock acquire(const std::filesystem::path& lock_file);
    // The same without waiting: holds nothing when another holder has it.
    static FileLock try_acquire(const std::filesystem::path& lock_file);

    FileLock() = default;
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    bool held() const;

private:
    static FileLock take(const std::filesystem::path& lock_file, bool wait);
    void release();
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

}  // namespace vorn::service
