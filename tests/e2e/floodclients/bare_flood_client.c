/* The floor of what framing costs: a client that authenticates, subscribes, then only splits
 * the stream into messages (header block, Content-Length body) and counts the events; after
 * COUNT events it asks "api list_users" and ends.
 *
 *   bare_flood_client HOST PORT PASSWORD COUNT
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

enum { kBufferSize = 1 << 20 };

static char buffer[kBufferSize];
static size_t filled;
static size_t start;

static int fill(int fd)
{
    if (start > 0) {
        memmove(buffer, buffer + start, filled - start);
        filled -= start;
        start = 0;
    }
    ssize_t n = read(fd, buffer + filled, kBufferSize - filled);
    if (n <= 0)
        return 0;
    filled += (size_t)n;
    return 1;
}

/* One whole message from the buffer: its header block's length and its body's; 0 when more
 * bytes are needed. */
static int nextMessage(size_t *headerLength, size_t *bodyLength)
{
    const char *begin = buffer + start;
    const size_t available = filled - start;
    const char *end = memmem(begin, available, "\n\n", 2);
    if (!end)
        return 0;
    *headerLength = (size_t)(end - begin) + 2;
    *bodyLength = 0;
    const char *length = memmem(begin, *headerLength, "Content-Length: ", 16);
    if (length)
        *bodyLength = strtoul(length + 16, NULL, 10);
    return *headerLength + *bodyLength <= available;
}

static int readMessage(int fd, int *isEvent)
{
    size_t headerLength, bodyLength;
    while (!nextMessage(&headerLength, &bodyLength)) {
        if (!fill(fd))
            return 0;
    }
    *isEvent = memmem(buffer + start, headerLength, "text/event-json", 15) != NULL;
    start += headerLength + bodyLength;
    return 1;
}

static int sendText(int fd, const char *text)
{
    return write(fd, text, strlen(text)) == (ssize_t)strlen(text);
}

int main(int argc, char **argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: %s HOST PORT PASSWORD COUNT\n", argv[0]);
        return 2;
    }
    const long count = atol(argv[4]);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons((unsigned short)atoi(argv[2]));
    inet_pton(AF_INET, argv[1], &address.sin_addr);
    if (connect(fd, (struct sockaddr *)&address, sizeof address) != 0) {
        perror("connect");
        return 1;
    }
    int isEvent = 0;
    char command[256];
    snprintf(command, sizeof command, "auth %s\n\n", argv[3]);
    if (!readMessage(fd, &isEvent) || !sendText(fd, command) || !readMessage(fd, &isEvent)
        || !sendText(fd, "event json ALL\n\n") || !readMessage(fd, &isEvent)) {
        fprintf(stderr, "sign-in failed\n");
        return 1;
    }
    printf("subscribed\n");
    fflush(stdout);
    long events = 0;
    while (events < count && readMessage(fd, &isEvent)) {
        if (isEvent)
            ++events;
    }
    sendText(fd, "api list_users\n\n");
    printf("events %ld\n", events);
    close(fd);
    return 0;
}
