// The code cache: one anonymous mapping, pages flipped between read-write and read-execute.
#include "cpu/code_cache.h"

#include <sys/mman.h>
#include <unistd.h>

namespace {

std::size_t page_size()
{
    static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

}  // namespace

CodeCache::CodeCache(std::size_t bytes)
{
    std::size_t page = page_size();
    // Rounded up to whole pages, since mprotect works on pages; capacity() can therefore exceed
    // the request.
    std::size_t size = (bytes + page - 1) / page * page;
    void* p = mmap(nullptr, size, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    base_ = static_cast<uint8_t*>(p);
    size_ = size;
}

CodeCache::~CodeCache()
{
    if (base_) munmap(base_, size_);
}

uint8_t* CodeCache::open(std::size_t bytes)
{
    // end_ never passes size_, so the subtraction cannot wrap.
    if (!base_ || bytes > size_ - end_) return nullptr;
    std::size_t page = page_size();
    // The first page may already hold sealed code, which cannot run until seal. With 4096-byte
    // pages, end_ 5000 and 4000 bytes open 4096 to 12288.
    open_from_ = end_ / page * page;
    open_to_ = (end_ + bytes + page - 1) / page * page;
    if (open_to_ > size_) open_to_ = size_;
    if (mprotect(base_ + open_from_, open_to_ - open_from_, PROT_READ | PROT_WRITE) != 0) return nullptr;
    return base_ + end_;
}

bool CodeCache::seal(std::size_t used)
{
    bool sealed = mprotect(base_ + open_from_, open_to_ - open_from_, PROT_READ | PROT_EXEC) == 0;
    // end_ has not moved, so the failed piece is not counted as used.
    if (!sealed) return false;
    // Keep the next piece of code on a fresh cache line.
    end_ = (end_ + used + 15) & ~static_cast<std::size_t>(15);
    if (end_ > size_) end_ = size_;
    return true;
}

// The old bytes stay until overwritten, so pointers to them must be dropped by the caller.
void CodeCache::flush() { end_ = 0; }
