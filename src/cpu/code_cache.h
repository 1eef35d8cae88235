// Memory for generated code, never writable and executable at once: new code is written while
// the pages it lands on are read-write, and they are made read-execute again before anything
// runs. The cache has a fixed size; when it is full it is emptied whole.
#pragma once

#include <cstddef>
#include <cstdint>

class CodeCache {
public:
    explicit CodeCache(std::size_t bytes);
    ~CodeCache();
    CodeCache(const CodeCache&) = delete;
    CodeCache& operator=(const CodeCache&) = delete;

    bool ok() const { return base_ != nullptr; }
    // Opens room for up to `bytes` of code at the current end for writing; null when the cache
    // lacks the room (the caller flushes and asks again).
    uint8_t* open(std::size_t bytes);
    // Seals what was written since open: `used` bytes become part of the cache, executable.
    bool seal(std::size_t used);
    // Forgets every piece of code.
    void flush();
    std::size_t used() const { return end_; }
    std::size_t capacity() const { return size_; }

private:
    uint8_t* base_ = nullptr;
    std::size_t size_ = 0;
    std::size_t end_ = 0;
    std::size_t open_from_ = 0, open_to_ = 0;  // the page-aligned stretch made writable by open
};
