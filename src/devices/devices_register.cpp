#include "devices/devices_register.h"

#include "devices/QLip.h"
#include "drivers/QL_driver.h"

void devices_register()
{
    register_driver(kDrvTcp, {0, ip_init, ip_test, ip_open, ip_close, ip_io, &tcp_name, 0});
    register_driver(kDrvUdp, {0, ip_init, ip_test, ip_open, ip_close, ip_io, &udp_name, 0});
    register_driver(kDrvUxs, {0, ip_init, ip_test, ip_open, ip_close, ip_io, &uxs_name, 0});
    register_driver(kDrvUxd, {0, ip_init, ip_test, ip_open, ip_close, ip_io, &uxd_name, 0});
    register_driver(kDrvSck, {0, ip_init, ip_test, ip_open, ip_close, ip_io, &sck_name, 0});
}
