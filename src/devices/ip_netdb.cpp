// Name-service records and the name and address operations of the socket devices.
#include "devices/ip_netdb.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/bus.h"
#include "devices/ip_ops.h"
#include "devices/ip_qlmem.h"
#include "drivers/device_driver.h"
#include "qdos/abi.h"

// The h_errno of the last host look-up.
static int ip_h_errno;

namespace {

// The longest text a program may hand to a look-up.
constexpr uint32_t kMaxText = 1024;

// A record under construction: bytes at offsets from its QL address.
class Record {
public:
    // The fixed part starts as zeros and is filled in last through set_l, once the offsets of the
    // appended items are known.
    Record(uint32_t base, uint32_t fixed) : base_(base), bytes_(fixed, 0) {}

    uint32_t addr(uint32_t off) const { return base_ + off; }
    uint32_t size() const { return static_cast<uint32_t>(bytes_.size()); }
    void set_l(uint32_t off, uint32_t v) { store_be32(bytes_.data() + off, v); }
    uint32_t add_l(uint32_t v)
    {
        const uint32_t off = size();
        bytes_.resize(off + 4);
        set_l(off, v);
        return off;
    }
    // A string with its zero byte; its offset.
    uint32_t add_str(const char* s)
    {
        const uint32_t off = size();
        const size_t n = std::strlen(s);
        bytes_.insert(bytes_.end(), s, s + n);
        bytes_.push_back(0);
        return off;
    }
    // A name with its zero byte and the padding after it: the next item begins (length + 4)
    // rounded down to a multiple of 4 after the name's start. Its offset.
    uint32_t add_name(const char* s)
    {
        const uint32_t off = add_str(s);
        // Counted from the name's start, not the record's: "abc" fills 4 bytes with its zero,
        // "abcd" needs 5 and gets 8. The sum is at least length + 1, so the resize never cuts the
        // text.
        bytes_.resize(off + ((std::strlen(s) + 4) & ~size_t{3}), 0);
        return off;
    }
    void pad4() { bytes_.resize((bytes_.size() + 3) & ~size_t{3}, 0); }

    // The alias strings, the padding and the pointer list ending with 0; the list's address.
    uint32_t add_aliases(const std::vector<std::string>& aliases)
    {
        // Strings go in first and only their offsets are kept, since the pointer list must follow
        // them in one unbroken run.
        std::vector<uint32_t> at;
        for (const std::string& a : aliases) at.push_back(add_str(a.c_str()));
        pad4();
        const uint32_t list = size();
        for (uint32_t off : at) add_l(addr(off));
        add_l(0);
        return addr(list);
    }

    int write() const
    {
        // The start address is tested by itself so that a bad pointer gives QERR_BP, while a
        // record that cannot be stored whole gives QERR_BO.
        if (!ql_writable(base_)) return QERR_BP;
        if (!ql_put(base_, bytes_.data(), size())) return QERR_BO;
        return 0;
    }

private:
    uint32_t base_;
    std::vector<uint8_t> bytes_;
};

std::vector<std::string> alias_list(char** aliases)
{
    std::vector<std::string> v;
    for (int i = 0; aliases && aliases[i] && i < 256; ++i) v.emplace_back(aliases[i]);
    return v;
}

int refuse()
{
    errno = EINVAL;
    return QERR_BP;
}

// A name-service answer: the record, or "bad parameter" when the look-up found nothing.
template <typename T, typename F> int answer(const T* entry, F convert)
{
    if (!entry) return refuse();
    return convert(cpu.areg(2), entry);
}

bool text_at(uint32_t addr, std::string* s) { return ql_cstring(addr, kMaxText, s); }

// An optional text: address 0 is none.
bool opt_text_at(uint32_t addr, std::string* s, const char** p)
{
    *p = nullptr;
    if (addr == 0) return true;
    // s owns the characters that *p will point to, so it must outlive the library call and stay
    // unchanged until then.
    if (!text_at(addr, s)) return false;
    *p = s->c_str();
    return true;
}

int host_answer(LookupState st, const HostInfo& h, int herr)
{
    ip_h_errno = herr;
    // QERR_NC makes QDOS repeat the call, which then finds its pending look-up by key; ip_h_errno
    // is 0 meanwhile.
    if (st == LookupState::Pending) return QERR_NC;
    if (st == LookupState::NotFound) return refuse();
    return host_convert(cpu.areg(2), h);
}

in_addr addr_at(uint32_t at, bool* ok)
{
    in_addr a{};
    const uint8_t* p = ql_read_span(at, 4);
    *ok = p != nullptr;
    // Copied without swapping: QL memory is big-endian, which is the network order s_addr wants.
    if (p) std::memcpy(&a.s_addr, p, 4);
    return a;
}

const char* h_errno_text(int e)
{
    switch (e) {
    case 1: return "Host not found";
    case 2: return "Try again";
    case 3: return "No recovery";
    case 4: return "No address";
    default: return nullptr;
    }
}

}  // namespace

int host_convert(uint32_t b, const HostInfo& h)
{
    // Layout: 20 fixed bytes, the name, the address pointers with a closing 0, the addresses, then
    // the aliases. With name "abc", one address and no alias, the name lies at 20, the pointers at
    // 24, the address at 32 and the empty alias list at 36, 40 bytes in all.
    Record r(b, 20);
    const uint32_t name = r.add_name(h.name.c_str());
    const uint32_t list = r.size();
    // One slot more than there are addresses: the last stays 0 and ends the list.
    for (size_t i = 0; i <= h.addrs.size(); ++i) r.add_l(0);
    // add_l may move the buffer, but set_l fetches its data pointer only after its arguments are
    // worked out.
    for (size_t i = 0; i < h.addrs.size(); ++i) r.set_l(list + 4 * static_cast<uint32_t>(i), r.addr(r.add_l(h.addrs[i])));
    const uint32_t aliases = r.add_aliases(h.aliases);
    r.set_l(0, r.addr(name));
    r.set_l(4, aliases);
    r.set_l(8, static_cast<uint32_t>(h.addrtype));
    r.set_l(12, static_cast<uint32_t>(h.length));
    r.set_l(16, r.addr(list));
    return r.write();
}

int serv_convert(uint32_t b, const servent* s)
{
    Record r(b, 16);
    // The service name takes no padding, as the protocol string may follow at any offset;
    // add_aliases realigns before its pointers.
    const uint32_t name = r.add_str(s->s_name ? s->s_name : "");
    const uint32_t proto = r.add_name(s->s_proto ? s->s_proto : "");
    const uint32_t aliases = r.add_aliases(alias_list(s->s_aliases));
    r.set_l(0, r.addr(name));
    r.set_l(4, aliases);
    // The library keeps s_port in network order; the QL record gets the plain number.
    r.set_l(8, ntohs(static_cast<uint16_t>(s->s_port)));
    r.set_l(12, r.addr(proto));
    return r.write();
}

int proto_convert(uint32_t b, const protoent* p)
{
    Record r(b, 12);
    const uint32_t name = r.add_name(p->p_name ? p->p_name : "");
    const uint32_t aliases = r.add_aliases(alias_list(p->p_aliases));
    r.set_l(0, r.addr(name));
    r.set_l(4, aliases);
    r.set_l(8, static_cast<uint32_t>(p->p_proto));
    return r.write();
}

int net_convert(uint32_t b, const netent* n)
{
    Record r(b, 16);
    const uint32_t name = r.add_name(n->n_name ? n->n_name : "");
    const uint32_t aliases = r.add_aliases(alias_list(n->n_aliases));
    r.set_l(0, r.addr(name));
    r.set_l(4, aliases);
    r.set_l(8, static_cast<uint32_t>(n->n_addrtype));
    r.set_l(12, static_cast<uint32_t>(n->n_net));
    return r.write();
}

bool ip_is_netdb_op(int op)
{
    // Relies on the numbers from kIpGethostbyname to kIpInetNetof being one run that belongs here;
    // a number in it without a case ends in the default refusal of ip_netdb_op.
    return (op >= qdos::kIpGethostbyname && op <= qdos::kIpInetNetof) || op == qdos::kIpGetdomainname ||
           op == qdos::kIpHErrnoText;
}

// Arguments come in registers D1, D2 and A1 to A3; records and text go to the program's memory,
// numbers to D1, and the return value is only 0 or a QDOS error code.
int ip_netdb_op(int op)
{
    std::string s, s2;
    const char* opt = nullptr;
    bool ok = false;
    switch (op) {
    case qdos::kIpGethostbyname: {  // gethostbyname
        if (!text_at(cpu.areg(1), &s)) return refuse();
        HostInfo h;
        int herr = 0;
        const LookupState st = lookup_host_name(s, &h, &herr);
        return host_answer(st, h, herr);
    }
    case qdos::kIpGethostbyaddr: {  // gethostbyaddr
        const uint32_t len = cpu.dreg(1);
        // The length is unsigned, so a negative one fails the upper bound too; 16 bytes is the
        // size of an IPv6 address.
        const uint8_t* p = len >= 1 && len <= 16 ? ql_read_span(cpu.areg(1), len) : nullptr;
        if (!p) return refuse();
        HostInfo h;
        int herr = 0;
        // Built with an explicit length, since address bytes may be zero.
        const LookupState st = lookup_host_addr(std::string(reinterpret_cast<const char*>(p), len), cpu.reg[2], &h, &herr);
        return host_answer(st, h, herr);
    }
    case qdos::kIpSethostent:  // sethostent, endhostent: every host look-up stands alone
    case qdos::kIpEndhostent:
        return 0;
    case qdos::kIpHErrno:
        cpu.reg[1] = ip_h_errno;
        return 0;
    case qdos::kIpGetservent: return answer(getservent(), serv_convert);
    case qdos::kIpGetservbyname:
        // The optional protocol pointer comes in D1 here, but in A3 for getservbyport, where D1
        // holds the port; without one the library matches any protocol.
        if (!text_at(cpu.areg(1), &s) || !opt_text_at(cpu.dreg(1), &s2, &opt)) return refuse();
        return answer(getservbyname(s.c_str(), opt), serv_convert);
    case qdos::kIpGetservbyport:
        if (!opt_text_at(cpu.areg(3), &s2, &opt)) return refuse();
        return answer(getservbyport(htons(static_cast<uint16_t>(cpu.dreg(1))), opt), serv_convert);
    case qdos::kIpSetservent:
        // A non-zero D1 asks the library to keep its database open between look-ups; the call also
        // rewinds the getservent walk.
        setservent(cpu.reg[1] != 0);
        return 0;
    case qdos::kIpEndservent:
        endservent();
        return 0;
    case qdos::kIpGetnetent: return answer(getnetent(), net_convert);
    case qdos::kIpGetnetbyname:
        if (!text_at(cpu.areg(1), &s)) return refuse();
        return answer(getnetbyname(s.c_str()), net_convert);
    case qdos::kIpGetnetbyaddr: return answer(getnetbyaddr(cpu.dreg(1), cpu.reg[2]), net_convert);
    case qdos::kIpSetnetent:
        setnetent(cpu.reg[1] != 0);
        return 0;
    case qdos::kIpEndnetent:
        endnetent();
        return 0;
    case qdos::kIpGetprotoent: return answer(getprotoent(), proto_convert);
    case qdos::kIpGetprotobyname:
        if (!text_at(cpu.areg(1), &s)) return refuse();
        return answer(getprotobyname(s.c_str()), proto_convert);
    case qdos::kIpGetprotobynumber: return answer(getprotobynumber(cpu.reg[1]), proto_convert);
    case qdos::kIpSetprotoent:
        setprotoent(cpu.reg[1] != 0);
        return 0;
    case qdos::kIpEndprotoent:
        endprotoent();
        return 0;
    case qdos::kIpInetAton: {  // inet_aton
        if (!text_at(cpu.areg(1), &s)) return refuse();
        in_addr a{};
        // Text that is not an address is no error: the call succeeds with 0 in D1 and leaves the
        // memory at A2 alone.
        const int r = ::inet_aton(s.c_str(), &a);
        if (r && !ql_put(cpu.areg(2), &a.s_addr, 4)) return refuse();
        cpu.reg[1] = r;
        return 0;
    }
    case qdos::kIpInetAddr:  // inet_addr
    case qdos::kIpInetAddr2:
        if (!text_at(cpu.areg(1), &s)) return refuse();
        // Text that is not an address yields all ones, which ntohl leaves alone, so D1 becomes -1.
        cpu.reg[1] = static_cast<int32_t>(ntohl(::inet_addr(s.c_str())));
        return 0;
    case qdos::kIpInetNtoa: {  // inet_ntoa
        const in_addr a = addr_at(cpu.areg(1), &ok);
        if (!ok) return refuse();
        const char* text = ::inet_ntoa(a);
        // The text sits in the library's static buffer, so it is copied out at once, zero byte
        // included.
        if (!ql_put(cpu.areg(2), text, static_cast<uint32_t>(std::strlen(text)) + 1)) return refuse();
        return 0;
    }
    case qdos::kIpInetMakeaddr: {  // inet_makeaddr
        const in_addr a = ::inet_makeaddr(cpu.dreg(1), cpu.dreg(2));
        if (!ql_put(cpu.areg(2), &a.s_addr, 4)) return refuse();
        return 0;
    }
    case qdos::kIpInetLnaof:
    case qdos::kIpInetNetof: {  // inet_lnaof, inet_netof
        const in_addr a = addr_at(cpu.areg(1), &ok);
        if (!ok) return refuse();
        cpu.reg[1] = static_cast<int32_t>(op == qdos::kIpInetLnaof ? ::inet_lnaof(a) : ::inet_netof(a));
        return 0;
    }
    case qdos::kIpGetdomainname: {  // getdomainname
        const uint32_t at = cpu.areg(1), size = cpu.dreg(2);
        if (size == 0 || !ql_write_span(at, size)) return refuse();
        // Zeroed and offered one byte short, so the name stays terminated even when it fills the
        // space.
        char name[256] = {};
        if (::getdomainname(name, sizeof name - 1) != 0) return zkaperr();
        const uint32_t n = static_cast<uint32_t>(std::strlen(name)) + 1;
        // n counts the zero byte: a name of 7 characters needs a size of 8, and with 7 nothing is
        // written.
        if (n > size) return QERR_BO;
        ql_put(at, name, n);
        return 0;
    }
    case qdos::kIpHErrnoText: {  // the text of h_errno
        const char* text = h_errno_text(ip_h_errno);
        // With no text for the code the call still succeeds and the program's buffer keeps its
        // contents.
        if (text && !ql_put(cpu.areg(1), text, static_cast<uint32_t>(std::strlen(text)) + 1)) return refuse();
        return 0;
    }
    default:
        return refuse();
    }
}
