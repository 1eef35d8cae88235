// A scratch host directory for the file-system tests: a mount point with files, directories
// and links made in it; removed at the end.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/scratch_dir.h"

// Builds two sibling directories, one to mount and one outside it, under a single scratch root
// whose destructor removes both. Writing, making directories and checking take paths relative to
// the mount, while reading takes a full path.
class MountDir {
public:
    MountDir()
    {
        root_.mkdir("mnt");
        root_.mkdir("outside");
    }
    MountDir(const MountDir&) = delete;
    MountDir& operator=(const MountDir&) = delete;

    std::string mount() const { return root_.file("mnt/"); }
    std::string outside() const { return root_.file("outside/"); }
    std::string at(const std::string& rel) const { return mount() + rel; }
    // Replaces existing contents; a missing parent directory makes the write fail silently.
    void write(const std::string& rel, const std::string& text) const { std::ofstream(at(rel), std::ios::binary) << text; }
    void mkdir(const std::string& rel) const { std::filesystem::create_directories(at(rel)); }
    bool exists(const std::string& rel) const
    {
        struct stat st {};
        // lstat does not follow a final link, so a dangling one still exists.
        return ::lstat(at(rel).c_str(), &st) == 0;
    }
    static std::string read(const std::string& path)
    {
        // An unopenable file reads as empty.
        std::ifstream f(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    }

private:
    ScratchDir root_{"zk-fs"};
};
