// A scratch directory for a test: made fresh under $TMPDIR (or /tmp) and removed with all it
// holds when the object goes.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

class ScratchDir {
public:
    // `stem` starts the directory's name, so that a directory left behind by a killed run
    // says which test made it.
    explicit ScratchDir(const std::string& stem = "zk-test")
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + stem + "-XXXXXX";
        if (!::mkdtemp(name.data())) throw std::runtime_error("cannot make a scratch directory " + name);
        path_ = name;
    }
    ~ScratchDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Writes `text` as it stands into the file `name`; its path.
    std::string write(const std::string& name, const std::string& text) const
    {
        std::ofstream(file(name), std::ios::binary) << text;
        return file(name);
    }
    std::string mkdir(const std::string& name) const
    {
        std::filesystem::create_directories(file(name));
        return file(name);
    }

private:
    std::string path_;
};
