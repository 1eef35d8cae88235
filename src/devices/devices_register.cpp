/*
 * Binds the serial, pseudo-terminal and socket drivers to their entry points and name patterns,
 * then hands over to the sound and beeper registrations.
 */
#include "devices/devices_register.h"

#include "devices/QLip.h"
#include "devices/QL_beep.h"
#include "devices/QL_sound.h"
#include "devices/QL_serial.h"
#include "devices/QLserio.h"
#include "devices/ip_ops.h"
#include "devices/pty.h"
#include "drivers/QL_driver.h"
#include "drivers/name_patterns.h"
#include "machine/registry.h"

void devices_register()
{
    register_driver(kDrvSer, {0, ser_init, ser_test, ser_open, ser_close, ser_io, &ser_name, 0});
    // Pseudo-terminals share ser_io with the serial lines; only init, test, open and close are
    // their own.
    register_driver(kDrvPty, {0, pty_init, pty_test, pty_open, pty_close, ser_io, &pty_name, 0});
    zk::add_baud_rate_handler(SetBaudRate);
    zk::add_fork_task(pty_forget_programs);
    zk::add_exit_task(pty_exit);
    // The five socket drivers run the same ip_ functions and differ here only in number and name
    // pattern.
    register_driver(kDrvTcp, {0, ip_init, ip_test, ip_open, ip_close, ip_io, &tcp_name, 0});
    register_driver(kDrvUdp, {0, ip_init, ip_test, ip_open, ip_close, ip_io, &udp_name, 0});
    register_driver(kDrvUxs, {0, ip_init, ip_test, ip_open, ip_close, ip_io, &uxs_name, 0});
    register_driver(kDrvUxd, {0, ip_init, ip_test, ip_open, ip_close, ip_io, &uxd_name, 0});
    register_driver(kDrvSck, {0, ip_init, ip_test, ip_open, ip_close, ip_io, &sck_name, 0});
    sound_register();
    beep_register();
}
