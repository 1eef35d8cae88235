// A scratch host directory for the file-system tests: a mount point with files, directories
// and links made in it; removed at the end.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// Makes a unique root with two sibling directories, one to mount and one beyond the mount. The
// helpers taking `rel` resolve it under the mount through at(), while read() wants a full path.
// Destruction deletes the whole root.
class MountDir {
public:
    MountDir()
    {
        // mkdtemp fills in the X's in place, so this must be a writable array.
        char name[] = "/tmp/zk-fs-XXXXXX";
        root_ = mkdtemp(name);
        std::filesystem::create_directories(root_ + "/mnt");
        std::filesystem::create_directories(root_ + "/outside");
    }
    // remove_all deletes symbolic links themselves, not what they point to.
    ~MountDir() { std::filesystem::remove_all(root_); }
    MountDir(const MountDir&) = delete;
    MountDir& operator=(const MountDir&) = delete;

    std::string mount() const { return root_ + "/mnt/"; }
    std::string outside() const { return root_ + "/outside/"; }
    std::string at(const std::string& rel) const { return mount() + rel; }
    void write(const std::string& rel, const std::string& text) const { std::ofstream(at(rel), std::ios::binary) << text; }
    void mkdir(const std::string& rel) const { std::filesystem::create_directories(at(rel)); }
    bool exists(const std::string& rel) const
    {
        // lstat does not follow links, so a dangling link still exists.
        struct stat st {};
        return ::lstat(at(rel).c_str(), &st) == 0;
    }
    static std::string read(const std::string& path)
    {
        // A file that cannot be opened reads as an empty string.
        std::ifstream f(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    }

private:
    std::string root_;
};
