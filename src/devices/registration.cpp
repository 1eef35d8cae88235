/*
 * Ties each device name pattern to its handlers and hands the set to the driver framework.
 */
#include "devices/registration.h"

#include "devices/sockets.h"
#include "devices/serial.h"
#include "devices/line_io.h"
#include "devices/ip_ops.h"
#include "devices/pty.h"
#include "drivers/host_device.h"
#include "devices/channel_names.h"

void register_serial_devices()
{
    register_host_device({.patterns = &ser_name, .reset = ser_init, .open_test = ser_test, .open = ser_open,
                          .close = ser_close, .io = ser_io, .baud = SetBaudRate});
    // ser_io fits here because PTY channels carry the serial record; SetBaudRate walks serial
    // units only.
    register_host_device({.patterns = &pty_name, .reset = pty_init, .open_test = pty_test, .open = pty_open,
                          .close = pty_close, .io = ser_io, .shutdown = pty_exit, .fork = pty_forget_programs});
}

void register_ip_devices()
{
    // The handlers are shared, so ip_test and ip_open tell the socket kind from the pattern
    // registered under their drv.
    for (const NAME_PARS* name : {&tcp_name, &udp_name, &uxs_name, &uxd_name, &sck_name})
        register_host_device({.patterns = name, .reset = ip_init, .open_test = ip_test, .open = ip_open,
                              .close = ip_close, .io = ip_io});
}
