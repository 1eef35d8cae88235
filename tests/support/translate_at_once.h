// For tests of the translator: code is translated the first time it runs, in blocks of at
// most `max_block` instructions, for as long as the guard lives; then the defaults again.
#pragma once

#include "cpu/translate_block.h"

class TranslateAtOnce {
public:
    explicit TranslateAtOnce(int max_block = translate::kMaxBlock)
    {
        translate::set_max_block(max_block);
        translate::set_warm_up(1);
    }
    ~TranslateAtOnce()
    {
        translate::set_max_block(translate::kMaxBlock);
        translate::set_warm_up(translate::kWarmUp);
    }
    TranslateAtOnce(const TranslateAtOnce&) = delete;
    TranslateAtOnce& operator=(const TranslateAtOnce&) = delete;
};
