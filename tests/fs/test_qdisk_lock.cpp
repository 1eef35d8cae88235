// Strict locking of image files: the mandatory-locking mode (set-group-ID on, group execute
// off) is set on a plain image file while the medium is open and the file's own mode comes
// back when it is released; anything that is not a plain file or a block device is refused as
// an image, promptly and with its mode untouched.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "fs/fs_scratch.h"
#include "fs/QDiskMedium.h"
#include "fs/qdisk_images.h"

namespace {

mode_t mode_of(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

std::vector<uint8_t> small_qlwa()
{
    qdimg::Winchester w(2, 300);
    w.add_chain({10});
    w.set_root(10, 64);
    return w.img;
}

TEST(QDiskLock, StrictLockingRestoresTheImagesModeWhenReleased)
{
    MountDir dir;
    const std::string path = dir.outside() + "wa.img";
    qdimg::write_file(path, small_qlwa());
    for (mode_t before : {0644u, 0674u, 0600u}) {
        SCOPED_TRACE(before);
        ASSERT_EQ(::chmod(path.c_str(), before), 0);
        FLP_FCB* f = QFOpenImage(path, true);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(mode_of(path), (before | S_ISGID) & ~static_cast<mode_t>(S_IXGRP));
        QFCloseImage(f);
        EXPECT_EQ(mode_of(path), before);
    }
    // Without strict locking the mode is never touched.
    ASSERT_EQ(::chmod(path.c_str(), 0674), 0);
    FLP_FCB* f = QFOpenImage(path, false);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(mode_of(path), 0674u);
    QFCloseImage(f);
    EXPECT_EQ(mode_of(path), 0674u);
}

// Opens `path` as an image in a child process, which must answer within 10 s: a FIFO must
// not hold the open (or the first read) for ever. Returns whether the medium opened.
bool opens_in_child(const std::string& path)
{
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(10);
        FLP_FCB* f = QFOpenImage(path, true);
        const bool ok = f != nullptr;
        QFCloseImage(f);
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "the open did not come back (signal " << WTERMSIG(status) << ")";
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(QDiskLock, OnlyPlainFilesAndBlockDevicesAreTakenAsImages)
{
    MountDir dir;
    const std::string d = dir.outside() + "adir", fifo = dir.outside() + "fifo";
    ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    for (const std::string& p : {d, fifo}) {
        SCOPED_TRACE(p);
        const mode_t before = mode_of(p);
        EXPECT_FALSE(opens_in_child(p));
        EXPECT_EQ(mode_of(p), before);
    }
    // A character device: refused, and its mode is the system's, never changed.
    const mode_t null_mode = mode_of("/dev/null");
    EXPECT_FALSE(opens_in_child("/dev/null"));
    EXPECT_EQ(mode_of("/dev/null"), null_mode);
}

}  // namespace
