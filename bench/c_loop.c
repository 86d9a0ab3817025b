/* What a technician writes in C instead of the program: open the line at 9600,N,8,1, send the
 * frame, then poll for 1 ms and read one character at a time until ETX, giving up after 1001 empty
 * polls in a row.
 *   c_loop DEVICE FRAME RUNS
 * prints, for every run, the milliseconds from the frame written to the end, the processor time
 * used meanwhile in milliseconds, and "etx" or "timeout". */

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static double ms(clockid_t clock) {
    struct timespec t;
    clock_gettime(clock, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: c_loop DEVICE FRAME RUNS\n");
        return 2;
    }
    const char* frame = argv[2];
    for (int run = 0; run < atoi(argv[3]); ++run) {
        int fd = open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK);
        struct termios t;
        if (fd < 0 || tcgetattr(fd, &t) != 0) {
            perror(argv[1]);
            return 1;
        }
        cfmakeraw(&t);
        cfsetspeed(&t, B9600);
        t.c_cflag |= CLOCAL | CREAD;
        tcsetattr(fd, TCSANOW, &t);
        tcflush(fd, TCIFLUSH);

        if (write(fd, frame, strlen(frame)) != (ssize_t)strlen(frame)) {
            perror("write");
            return 1;
        }
        const double wall = ms(CLOCK_MONOTONIC), cpu = ms(CLOCK_PROCESS_CPUTIME_ID);
        const char* end = "timeout";
        for (int empty = 0; empty <= 1000;) {
            struct pollfd p = {fd, POLLIN, 0};
            char c;
            if (poll(&p, 1, 1) > 0 && read(fd, &c, 1) == 1) {
                empty = 0;
                if (c == 3) {
                    end = "etx";
                    break;
                }
            } else {
                ++empty;
            }
        }
        printf("%.3f %.3f %s\n", ms(CLOCK_MONOTONIC) - wall, ms(CLOCK_PROCESS_CPUTIME_ID) - cpu,
               end);
        fflush(stdout);
        close(fd);
    }
    return 0;
}
