// The device-name patterns of the serial lines, pseudo-terminals, sockets and sound.
//
// values[0] of each parameter is its default; an option's further values follow in the order
// of its option characters.
#include "devices/channel_names.h"

namespace {

using namespace name_pattern;

// SER: unit, parity, handshake, protocol, _(unused number), b rate.
constexpr open_arg ser_unit[] = {num(1)};
constexpr open_arg ser_parity[] = {num(0), num(1), num(2), num(3), num(4)};
constexpr open_arg ser_hand[] = {num(-1), num(-1), num(0)};
constexpr open_arg ser_proto[] = {num(-1), num(-1), num(0), num(1)};
constexpr open_arg ser_sep[] = {num(0)};
constexpr open_arg ser_baud[] = {num(9600)};
constexpr PARENTRY ser_pars[] = {
    {parse_value, "", ser_unit},
    {parse_option, "OEMS", ser_parity},
    {parse_option, "HI", ser_hand},
    {parse_option, "RZC", ser_proto},
    {parse_separator, "_", ser_sep},
    {parse_separator, "b", ser_baud},
};

// PTY: I or K mode, R/Z/C/T translation, _the command.
constexpr open_arg pty_mode[] = {num(0), num(1), num(2)};
constexpr open_arg pty_proto[] = {num(-1), num(-1), num(0), num(1), num(3)};
constexpr open_arg pty_cmd[] = {text("")};
constexpr PARENTRY pty_pars[] = {
    {parse_option, "IK", pty_mode},
    {parse_option, "RZCT", pty_proto},
    {parse_nseparator, "_", pty_cmd},
};

// *TCP, *UDP, *UXS, *UXD: _host:port (or a path); the host part stops at the colon.
constexpr open_arg ip_host[] = {text("")};
constexpr open_arg ip_port[] = {text("")};
constexpr PARENTRY ip_pars[] = {
    {parse_mseparator, "_:", ip_host},
    {parse_nseparator, ":", ip_port},
};

// SOUND: r, m or s, x, a digit, _a number.
constexpr open_arg snd_r[] = {num(-1), num('r')};
constexpr open_arg snd_ms[] = {num(-1), num('m'), num('s')};
constexpr open_arg snd_x[] = {num(0), num('x')};
constexpr open_arg snd_digit[] = {num(-1), num('1'), num('2'), num('3'), num('4'), num('5'),
                                  num('6'), num('7'), num('8'), num('9')};
constexpr open_arg snd_sep[] = {num(20001)};
constexpr PARENTRY sound_pars[] = {
    {parse_option, "r", snd_r},
    {parse_option, "ms", snd_ms},
    {parse_option, "x", snd_x},
    {parse_option, "123456789", snd_digit},
    {parse_separator, "_", snd_sep},
};

}  // namespace

const NAME_PARS ser_name = {"SER", count(ser_pars), ser_pars};
const NAME_PARS pty_name = {"PTY", count(pty_pars), pty_pars};
const NAME_PARS tcp_name = {"*TCP", count(ip_pars), ip_pars};
const NAME_PARS udp_name = {"*UDP", count(ip_pars), ip_pars};
const NAME_PARS uxs_name = {"*UXS", count(ip_pars), ip_pars};
const NAME_PARS uxd_name = {"*UXD", count(ip_pars), ip_pars};
const NAME_PARS sck_name = {"*SCK_", 0, nullptr};
const NAME_PARS sound_name = {"SOUND", count(sound_pars), sound_pars};
