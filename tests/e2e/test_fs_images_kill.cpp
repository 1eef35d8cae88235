// A QLWA image written by zk while zk is killed (SIGKILL, at random moments of a loop that
// creates, rewrites and deletes files in the root and in a subdirectory): after every kill
// the image bytes hold no group owned twice (free and owned, or by two files), a free chain
// as long as the header says and every file whole as far as its length goes; the next run
// opens the image, mends what the kill left when it first writes, and goes on; at the end the
// image is sound in
// every respect but one: a chain may run on past its file's length (those groups are the
// file's). Only a write mends: an open that lists the image leaves it as it is.
#include <signal.h>
#include <sys/wait.h>

#include <random>

#include "e2e/image_drives.h"

namespace image_e2e {
namespace {

using ImageDrivesKill = ImageDriveTest;

// Writes for ever: files of 1 to 6 groups, rewritten, in the root and in d_, a third of the
// time one deleted. "go" once the first files are there.
const char* const kWriter =
    "10 n=0\n"
    "20 REPEAT lp\n"
    "30 n=n+1: f$=\"win1_k\"&(n MOD 7): IF n MOD 3=0: f$=\"win1_d_k\"&(n MOD 5)\n"
    "40 OPEN_OVER #4,f$: FOR i=1 TO 1+RND(2000): PRINT #4,\"line \";i\n"
    "50 CLOSE #4\n"
    "60 IF RND(2)=0: DELETE \"win1_k\"&RND(6)\n"
    "70 IF n=4: PRINT \"go\"\n"
    "80 END REPEAT lp\n"
    "RUN\n";

TEST_P(ImageDrivesKill, KillsWhileWritingLeaveNoGroupOwnedTwice)
{
    const int kills = 50;
    std::mt19937 rng(static_cast<unsigned>(std::random_device{}()));
    int killed = 0, mended = 0;
    std::string faults;
    for (int k = 0; k < kills && faults.empty(); ++k) {
        ZkChild zk(script_run(kWriter));
        ASSERT_TRUE(zk.wait_for_line("go", 60000)) << "run " << k << ":\n" << zk.out() << zk.err();
        if (zk.err().find("free space rebuilt") != std::string::npos) ++mended;
        zk.pump(static_cast<int>(rng() % 400));
        ASSERT_EQ(kill(zk.pid(), SIGKILL), 0);
        ++killed;
        zk.finish(20000);
        for (const std::string& f : image(win1).check_interrupted()) faults += "after kill " + std::to_string(k) + ": " + f + "\n";
    }
    EXPECT_EQ(faults, "");
    EXPECT_EQ(killed, kills);
    std::printf("image kills: %d kills, %d opens mended the free space\n", killed, mended);

    // Listing what the last kill left changes nothing; the first write mends it: then
    // nothing is wrong.
    const std::vector<uint8_t> killed_image = read_bytes(win1);
    const ZkResult r = basic("DIR win1_\nPRINT \"listed\"\n");
    EXPECT_NE(r.out.find("listed"), std::string::npos) << r.out << r.err;
    EXPECT_TRUE(read_bytes(win1) == killed_image) << "listing the image wrote to it";
    const ZkResult w = basic("OPEN_NEW #4,win1_mend: PRINT #4,\"x\": CLOSE #4\nDELETE win1_mend\nPRINT \"written\"\n");
    EXPECT_NE(w.out.find("written"), std::string::npos) << w.out << w.err;
    const std::vector<std::string> left = image(win1).check_mended();
    std::string faults_left;
    for (const std::string& f : left) faults_left += f + "\n";
    EXPECT_EQ(faults_left, "");
}

INSTANTIATE_TEST_SUITE_P(Js, ImageDrivesKill, ::testing::Values(kRomSetups[0]), setup_name);

}  // namespace
}  // namespace image_e2e
