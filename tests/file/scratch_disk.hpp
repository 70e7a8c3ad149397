// scratch_disk.hpp: a folder of the test's own that can be made full or
// read-only. As root it is a small tmpfs mounted on a fresh empty folder the
// test made, and only there; it is unmounted when the object goes, whatever
// the test did. Without root a full disk cannot be had (skip), and a
// read-only folder is a plain folder with its write bits cleared.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

class ScratchDisk {
public:
    static constexpr long kTmpfsMagic = 0x01021994;

    // Makes `folder` (which must not exist yet) and, when `mount_tmpfs` is set
    // and the process is root, mounts a tmpfs of `bytes` on it. why() says
    // what failed when ready() is false.
    ScratchDisk(const std::filesystem::path& folder, bool mount_tmpfs, size_t bytes = size_t(256) << 10)
        : folder_(std::filesystem::absolute(folder)), bytes_(bytes) {
        if (::mkdir(folder_.c_str(), 0755) != 0) {
            why_ = "cannot make " + folder_.string() + ": " + std::strerror(errno);
            return;
        }
        if (!mount_tmpfs) return;
        if (geteuid() != 0) {
            why_ = "a full disk needs root, to mount a small tmpfs on the test's own folder";
            return;
        }
        if (::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options().c_str()) != 0) {
            why_ = std::string("mounting a tmpfs on the scratch folder failed: ") + std::strerror(errno);
            return;
        }
        struct statfs st;
        mounted_ = statfs(folder_.c_str(), &st) == 0 && st.f_type == kTmpfsMagic;
        if (!mounted_) why_ = "the scratch folder is no tmpfs after mounting";
    }
    ~ScratchDisk() {
        set_read_only(false);
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    ScratchDisk(const ScratchDisk&) = delete;
    ScratchDisk& operator=(const ScratchDisk&) = delete;

    bool ready() const { return why_.empty(); }
    const std::string& why() const { return why_; }
    bool mounted() const { return mounted_; }
    const std::filesystem::path& folder() const { return folder_; }

    // Writes a filler file until the tmpfs has no byte left.
    bool fill() {
        if (!mounted_) return false;
        int fd = ::open((folder_ / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        char block[4096] = {};
        ssize_t n;
        while ((n = ::write(fd, block, sizeof block)) > 0) {}
        int error = errno;
        while (::write(fd, block, 1) > 0) {}  // the last partial page
        ::close(fd);
        return n < 0 && error == ENOSPC;
    }
    void empty() { ::unlink((folder_ / "filler").c_str()); }

    // Read-only: a remount of the tmpfs as root (permission bits do not stop
    // root), the write bits of the folder otherwise.
    bool set_read_only(bool on) {
        if (on == read_only_) return true;
        int rc = mounted_ ? ::mount("tmpfs", folder_.c_str(), "tmpfs",
                                    MS_REMOUNT | MS_NOSUID | MS_NODEV | (on ? MS_RDONLY : 0), options().c_str())
                          : ::chmod(folder_.c_str(), on ? 0555 : 0755);
        if (rc == 0) read_only_ = on;
        return rc == 0;
    }

private:
    std::string options() const { return "size=" + std::to_string(bytes_) + ",mode=0755"; }

    std::filesystem::path folder_;
    size_t bytes_;
    bool mounted_ = false;
    bool read_only_ = false;
    std::string why_;
};

// A file-size limit for the scope, with SIGXFSZ ignored so that a write past
// it fails with EFBIG instead of ending the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit lower = saved_;
        lower.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lower);
        old_handler_ = signal(SIGXFSZ, SIG_IGN);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit saved_{};
    sighandler_t old_handler_ = SIG_DFL;
};
