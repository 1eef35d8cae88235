/*
 * Hooks up the image back end and TestCloseDevs housekeeping before init_machine allocates memory.
 */
#include "media/registration.h"

#include "host/tasks.h"
#include "media/idle_release.h"
#include "media/image_backend.h"

void media_register()
{
    register_image_backend();
    zk::add_housekeeping_task(TestCloseDevs);
}
