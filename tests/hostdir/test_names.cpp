// QDOS names on host directories: the search that lets "_" and "/" stand for directory
// levels, the two drive kinds, and the refusal of names that would leave the mount point.
#include <gtest/gtest.h>

#include <string>

#include "support/mount_dir.h"
#include "drivers/channel_block.h"
#include "hostdir/paths.h"

namespace {

std::string lookup(const MountDir& m, const std::string& q, bool create, int kind)
{
    std::string rel;
    if (!uxLookupFile(m.mount(), q, rel, create, kind)) return "<none>";
    return rel;
}

TEST(HostNames, UnderscoreDescendsOnlyIntoExistingDirectories)
{
    MountDir m;
    m.write("prog_c", "x");
    m.mkdir("prog");
    m.write("prog/c", "y");
    m.mkdir("a");
    m.write("a/b", "z");
    m.mkdir("progs");
    m.write("Notes", "n");
    struct Case {
        const char* qname;
        bool create;
        int kind;
        const char* want;
    } cases[] = {
        {"prog_c", false, kDriveHostDir, "prog_c"},        // the direct hit comes first
        {"a_b", false, kDriveHostDir, "a/b"},
        {"a/b", false, kDriveHostDir, "a/b"},
        {"a_x", true, kDriveHostDir, "a/x"},               // created in the directory reached
        {"progs_new_c", true, kDriveHostDir, "progs/new_c"},
        {"newname", true, kDriveHostDir, "newname"},       // no separator: never descends
        {"a_none", false, kDriveHostDir, "<none>"},
        {"PROG_C", false, kDriveHostDir, "prog_c"},        // QDOS names have no case, on
        {"NOTES", false, kDriveHostDir, "Notes"},          // either kind of drive
        {"NOTES", false, kDriveQdosLike, "Notes"},
        {"PROG_x", true, kDriveHostDir, "prog/x"},         // a level of another case too
        {"A_B", false, kDriveQdosLike, "a/b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lookup(m, c.qname, c.create, c.kind), c.want) << c.qname << " kind " << c.kind;
}

TEST(HostNames, DirectoryLookupFindsTheDeepestDirectory)
{
    MountDir m;
    m.mkdir("src/lib");
    std::string rel;
    ASSERT_TRUE(uxLookupDir(m.mount(), "src_lib_", rel, kDriveHostDir));
    EXPECT_EQ(rel, "src/lib");
    ASSERT_TRUE(uxLookupDir(m.mount(), "src_li", rel, kDriveHostDir));
    EXPECT_EQ(rel, "src");  // the rest is a prefix left to the program
    ASSERT_TRUE(uxLookupDir(m.mount(), "", rel, kDriveHostDir));
    EXPECT_EQ(rel, "");
}

TEST(HostNames, NamesThatLeaveTheMountPointAreRefused)
{
    MountDir m;
    std::ofstream(m.outside() + "victim") << "secret";
    ASSERT_EQ(::symlink(m.outside().c_str(), m.at("link").c_str()), 0);
    ASSERT_EQ(::symlink((m.outside() + "new").c_str(), m.at("dangle").c_str()), 0);
    m.mkdir("in");
    ASSERT_EQ(::symlink(m.at("in").c_str(), m.at("inlink").c_str()), 0);
    m.write("in/f", "ok");

    for (const char* q : {"../outside/victim", "/etc/passwd", "./x", "a//b", ".-KAVO-", "in/.-KAVO-"})
        EXPECT_TRUE(unsafe_qname(q)) << q;
    for (const char* q : {"a_b", "..x", "x..", "a/b", "in/", "..._"}) EXPECT_FALSE(unsafe_qname(q)) << q;

    struct Case {
        const char* qname;
        bool create;
        int kind;
    } refused[] = {
        {"../outside/victim", false, kDriveHostDir},  // the direct hit is refused afterwards
        {"link_victim", false, kDriveHostDir},        // through a link that leads out
        {"link/victim", false, kDriveHostDir},
        {"link_new", true, kDriveHostDir},
        {"dangle", true, kDriveHostDir},              // creating through a dangling link
        {".._outside_victim", false, kDriveQdosLike}, // ".." is never a directory level
        {"in_.-KAVO-", false, kDriveHostDir},
    };
    for (const Case& c : refused) EXPECT_EQ(lookup(m, c.qname, c.create, c.kind), "<none>") << c.qname;
    // A link that stays inside the mount point is an ordinary directory level.
    EXPECT_EQ(lookup(m, "inlink_f", false, kDriveHostDir), "inlink/f");
    EXPECT_TRUE(inside_mount(m.mount(), "in/new"));
    EXPECT_FALSE(inside_mount(m.mount(), "link/new"));
    EXPECT_FALSE(inside_mount(m.mount(), "in/../../outside"));
}

TEST(HostNames, PathJoining)
{
    EXPECT_EQ(qaddpath("/m/", "a/b"), "/m/a/b");
    EXPECT_EQ(qaddpath("/m", "a"), "/m/a");
    EXPECT_EQ(qaddpath("", "/abs"), "/abs");
    EXPECT_EQ(addpath("", "x"), "x");
    EXPECT_EQ(addpath("a", "x"), "a/x");
    EXPECT_EQ(getpath("a/b/c"), "a/b");
    EXPECT_EQ(getpath("c"), "");
    EXPECT_EQ(getname("a/b/c"), "c");
    EXPECT_EQ(getname("c"), "c");
}

}  // namespace
