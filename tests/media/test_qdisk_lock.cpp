// Locking of image files: a lock that leaves the image's mode alone and goes with the medium;
// anything that is not a plain file or a block device is refused as an image, promptly and
// with its mode untouched.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/mount_dir.h"
#include "media/medium.h"
#include "media/qdisk_images.h"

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

// The lock is one of the open file description: a second open of the image is refused while
// the first holds it (in this process too), taken at once when it is let go, and the image's
// mode is never touched, set-group-ID bit or otherwise.
TEST(QDiskLock, TheLockLeavesTheModeAndGoesWithTheMedium)
{
    MountDir dir;
    const std::string path = dir.outside() + "wa.img";
    qdimg::write_file(path, small_qlwa());
    for (mode_t before : {0644u, 0674u, 0600u, 02644u}) {
        SCOPED_TRACE(before);
        ASSERT_EQ(::chmod(path.c_str(), before), 0);
        FLP_FCB* f = QFOpenImage(path);
        ASSERT_NE(f, nullptr);
        EXPECT_FALSE(f->readonly);
        EXPECT_EQ(mode_of(path), before);
        testing::internal::CaptureStderr();
        FLP_FCB* second = QFOpenImage(path);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(second, nullptr);
        EXPECT_NE(said.find("could not lock file/device"), std::string::npos) << said;
        QFCloseImage(second);
        QFCloseImage(f);
        EXPECT_EQ(mode_of(path), before);
        FLP_FCB* again = QFOpenImage(path);
        EXPECT_NE(again, nullptr);
        QFCloseImage(again);
        EXPECT_EQ(mode_of(path), before);
    }
}

// Opens `path` as an image in a child process, which must answer within 10 s: a FIFO must
// not hold the open (or the first read) for ever. Returns whether the medium opened.
bool opens_in_child(const std::string& path)
{
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(10);
        FLP_FCB* f = QFOpenImage(path);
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
