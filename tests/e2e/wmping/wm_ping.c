/* Measures a window's event loop from outside, as a window manager sees it: sends the
 * window _NET_WM_PING, one at a time, 2 ms after each answer, and prints every answer as "<epoch ms when sent> <latency us>", until standard input closes.
 * A Qt window answers on its GUI thread, so the longest latency is the longest pass there.
 *
 *   DISPLAY=:N wm_ping WINDOW-ID
 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

static long long nowUs(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (long long)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

static void sendPing(Display *display, Window window, Atom protocols, Atom ping, unsigned long serial)
{
    XEvent event = {0};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long)ping;
    event.xclient.data.l[1] = (long)serial; /* the timestamp field carries our serial */
    event.xclient.data.l[2] = (long)window;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s WINDOW-ID\n", argv[0]);
        return 2;
    }
    Display *display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    const Window window = (Window)strtoul(argv[1], NULL, 0);
    const Window root = DefaultRootWindow(display);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
    /* Qt answers to the root window with the structure-notify and substructure-redirect masks. */
    XSelectInput(display, root, StructureNotifyMask);
    const int xfd = ConnectionNumber(display);
    unsigned long serial = 1;
    long long sentUs = nowUs();
    sendPing(display, window, protocols, ping, serial);
    printf("started\n");
    fflush(stdout);
    for (;;) {
        struct pollfd fds[2] = {{xfd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (!XPending(display) && poll(fds, 2, 10000) <= 0) {
            printf("%lld lost\n", sentUs / 1000);
            fflush(stdout);
            sentUs = nowUs();
            sendPing(display, window, protocols, ping, ++serial);
            continue;
        }
        if (fds[1].revents) {
            char byte;
            if (read(STDIN_FILENO, &byte, 1) <= 0)
                break;
        }
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != ClientMessage || (Atom)event.xclient.data.l[0] != ping
                || (unsigned long)event.xclient.data.l[1] != serial)
                continue;
            const long long latency = nowUs() - sentUs;
            printf("%lld %lld\n", sentUs / 1000, latency);
            fflush(stdout);
            usleep(2000);
            sentUs = nowUs();
            sendPing(display, window, protocols, ping, ++serial);
        }
    }
    XCloseDisplay(display);
    return 0;
}
