// The engine setting.
#include "cpu/engine.h"

#include "cpu/translate_block.h"

// Keeps the engine choice, which select_engine changes only after checking that a requested
// translator is built and ready.
Engine cpu_engine = Engine::interp;

bool translator_built()
{
#if defined(__x86_64__)
    return true;
#else
    return false;
#endif
}

bool select_engine(Engine e)
{
    // The && asks translation_ready only in builds that have the translator; either answer being
    // false selects interp.
    if (e == Engine::translate && !(translator_built() && translate::translation_ready())) {
        cpu_engine = Engine::interp;
        return false;
    }
    cpu_engine = e;
    return true;
}
