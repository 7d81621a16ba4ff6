/* Paired start-up timing for bench/run: runs command A and command B one
 * right after the other, PAIRS times (the order alternating, so that a
 * drift of the machine weighs on both alike), and prints the median of the
 * per-pair ratios B/A and the median wall time of each in microseconds.
 * Output of both goes to /dev/null, input comes from /dev/null.
 * Usage: paired PAIRS A [ARGS...] -- B [ARGS...] */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static double run_once(char** argv, const posix_spawn_file_actions_t* actions) {
    struct timespec start, end;
    pid_t pid;
    clock_gettime(CLOCK_MONOTONIC, &start);
    if (posix_spawn(&pid, argv[0], actions, NULL, argv, environ) != 0) {
        perror(argv[0]);
        exit(2);
    }
    int status;
    while (waitpid(pid, &status, 0) < 0) {}
    clock_gettime(CLOCK_MONOTONIC, &end);
    return (double)(end.tv_sec - start.tv_sec) * 1e6 + (double)(end.tv_nsec - start.tv_nsec) / 1e3;
}

static int by_value(const void* a, const void* b) {
    const double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

static double median(double* values, int count) {
    qsort(values, (size_t)count, sizeof *values, by_value);
    return count % 2 ? values[count / 2] : (values[count / 2 - 1] + values[count / 2]) / 2;
}

int main(int argc, char** argv) {
    int split = 2;
    while (split < argc && strcmp(argv[split], "--") != 0) ++split;
    if (argc < 5 || split == 2 || split >= argc - 1) {
        fprintf(stderr, "usage: paired PAIRS A [ARGS...] -- B [ARGS...]\n");
        return 2;
    }
    const int pairs = atoi(argv[1]);
    argv[split] = NULL;
    char** a = argv + 2;
    char** b = argv + split + 1;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    double* ratios = malloc(sizeof(double) * (size_t)pairs);
    double* times_a = malloc(sizeof(double) * (size_t)pairs);
    double* times_b = malloc(sizeof(double) * (size_t)pairs);
    for (int i = 0; i < 20; ++i) run_once(i % 2 ? a : b, &actions);  /* warm-up */
    for (int i = 0; i < pairs; ++i) {
        if (i % 2) {
            times_b[i] = run_once(b, &actions);
            times_a[i] = run_once(a, &actions);
        } else {
            times_a[i] = run_once(a, &actions);
            times_b[i] = run_once(b, &actions);
        }
        ratios[i] = times_b[i] / times_a[i];
    }
    printf("%.3f %.1f %.1f\n", median(ratios, pairs), median(times_a, pairs), median(times_b, pairs));
    return 0;
}
