// A stand-in for the host's resolver, preloaded into zk by the socket tests: it knows the
// name "ql-peer.test" (the loopback address), answers it only after a while, as a name
// server would, and leaves every other name to the real resolver. The name is in no hosts
// file, so zk has to ask in its look-up child.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <unistd.h>

#include <cstring>

namespace {

constexpr const char* kName = "ql-peer.test";
constexpr useconds_t kAnswerAfter = 300000;

in_addr_t address = htonl(INADDR_LOOPBACK);
char* addresses[] = {reinterpret_cast<char*>(&address), nullptr};
char* no_aliases[] = {nullptr};
char name[] = "ql-peer.test";
hostent answer = {name, no_aliases, AF_INET, 4, addresses};

}  // namespace

extern "C" hostent* gethostbyname(const char* query)
{
    if (query && std::strcmp(query, kName) == 0) {
        ::usleep(kAnswerAfter);
        return &answer;
    }
    using Real = hostent* (*)(const char*);
    static Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "gethostbyname"));
    return real ? real(query) : nullptr;
}
