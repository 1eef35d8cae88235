// Host code for a block: the flags it must keep, and the generator run into the code cache.
#include "cpu/translate_emit.h"

#if defined(__x86_64__)

#include "cpu/translate_gen.h"

namespace translate {

void live_flags(const Insn* insns, int n, uint8_t* live_out)
{
    uint8_t live = kFlagsAll;  // the block's exit reads every flag
    for (int i = n - 1; i >= 0; --i) {
        const Insn& in = insns[i];
        live_out[i] = live;
        live = static_cast<uint8_t>((live & ~in.writes) | in.reads);
        // An instruction with an operand in memory may leave the block before it runs, and a
        // branch within the block leaves it where it is taken.
        if (may_leave_early(in) || (i != n - 1 && ends_block(in.kind))) live = kFlagsAll;
    }
}

std::size_t emit_block(const Insn* insns, int n, uint32_t start, uint8_t* where, std::size_t room,
                       const void** chain)
{
    try {
        BlockGen gen(where, room);
        gen.block(insns, n, start);
        gen.ready();
        *chain = gen.chain_entry();
        return gen.getSize();
    } catch (const Xbyak::Error&) {
        return 0;
    }
}

}  // namespace translate

#endif
