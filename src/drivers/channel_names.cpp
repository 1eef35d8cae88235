// The device-name patterns of the devices of the driver framework itself.
//
// values[0] of each parameter is its default; an option's further values follow in the order
// of its option characters.
#include "drivers/device_names.h"
#include "drivers/channel_names.h"

namespace {

using namespace name_pattern;

// PRT: f (unused flag), t (translate), _options for the command, !the command itself.
constexpr open_arg prt_f[] = {num(0), num(1)};
constexpr open_arg prt_t[] = {num(0), num(1)};
constexpr open_arg prt_opts[] = {text(nullptr)};
constexpr open_arg prt_cmd[] = {text(nullptr)};
constexpr PARENTRY prt_pars[] = {
    {parse_option, "f", prt_f},
    {parse_option, "t", prt_t},
    {parse_nseparator, "_", prt_opts},
    {parse_nseparator, "!", prt_cmd},
};

}  // namespace

const NAME_PARS prt_name = {"PRT", count(prt_pars), prt_pars};
const NAME_PARS boot_name = {"BOOT", 0, nullptr};
