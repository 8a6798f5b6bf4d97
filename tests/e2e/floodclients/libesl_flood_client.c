/* FreeSWITCH's own client library on the flood: connects, subscribes to every event in JSON,
 * reads with esl_recv_event (each event parsed into the handle's event) until the server's
 * RELOADXML, then asks "api list_users" as the console does and ends.
 *
 *   libesl_flood_client HOST PORT PASSWORD
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <esl.h>

int main(int argc, char **argv)
{
    esl_handle_t handle = {{0}};
    if (argc != 4) {
        fprintf(stderr, "usage: %s HOST PORT PASSWORD\n", argv[0]);
        return 2;
    }
    if (esl_connect_timeout(&handle, argv[1], (esl_port_t)atoi(argv[2]), NULL, argv[3], 5000) != ESL_SUCCESS) {
        fprintf(stderr, "connect: %s\n", handle.err);
        return 1;
    }
    esl_events(&handle, ESL_EVENT_TYPE_JSON, "ALL");
    printf("subscribed\n");
    fflush(stdout);
    long events = 0;
    while (esl_recv_event(&handle, 0, NULL) == ESL_SUCCESS) {
        if (!handle.last_ievent)
            continue;
        ++events;
        const char *name = esl_event_get_header(handle.last_ievent, "Event-Name");
        if (name && !strcmp(name, "RELOADXML")) {
            esl_send(&handle, "api list_users");
            printf("events %ld\n", events);
            break;
        }
    }
    esl_disconnect(&handle);
    return 0;
}
