/* What the benchmark scripts' C probes share: the clocks and loopback
   sockets. Each script writes its probe.c and compiles it with -I bench. */
#ifndef KESTRINE_BENCH_PROBE_COMMON_H
#define KESTRINE_BENCH_PROBE_COMMON_H

#define _GNU_SOURCE
#pragma GCC diagnostic ignored "-Wunused-function"
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <dirent.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now(clockid_t c) {
  struct timespec t;
  clock_gettime(c, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

/* A listening socket on 127.0.0.1:`port` (0: any free one), or -1. */
static int listenOn(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0), one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in a = {.sin_family = AF_INET, .sin_port = htons(port), .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
  if (bind(fd, (struct sockaddr*)&a, sizeof a) || listen(fd, 128)) return -1;
  return fd;
}

/* A free port: bind 0 and report what the kernel chose. */
static int freePort(void) {
  int fd = listenOn(0);
  struct sockaddr_in a;
  socklen_t n = sizeof a;
  if (fd < 0 || getsockname(fd, (struct sockaddr*)&a, &n)) return 1;
  printf("%d\n", ntohs(a.sin_port));
  return 0;
}

/* DIR/vol0 .. DIR/vol(N-1), each a small tmpfs of its own. */
static int mountVolumes(const char* dir, int n) {
  char path[4096], opts[32];
  for (int i = 0; i < n; ++i) {
    snprintf(path, sizeof path, "%s/vol%d", dir, i);
    mkdir(path, 0755);
    snprintf(opts, sizeof opts, "size=%dk", 64 * (1 + i % 64));
    if (mount("vol", path, "tmpfs", 0, opts)) { perror(path); return 1; }
  }
  return 0;
}

/* The request a Prometheus server sends (2.42, Debian 12's, captured from a
   real scrape). "plain" is the same without Accept-Encoding: the identity
   reply beside it. */
static const char kPromAccept[] =
    "application/openmetrics-text;version=1.0.0,application/openmetrics-text;version=0.0.1;q=0.75,"
    "text/plain;version=0.0.4;q=0.5,*/*;q=0.1";

static int requestText(char* out, size_t cap, const char* kind, const char* path) {
  int prom = !strcmp(kind, "prom"), plain = !strcmp(kind, "plain");
  if (!prom && !plain) return -1;
  return snprintf(out, cap,
                  "GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: Prometheus/2.42.0+ds\r\nAccept: %s\r\n%s"
                  "X-Prometheus-Scrape-Timeout-Seconds: 10\r\n\r\n",
                  path, kPromAccept, prom ? "Accept-Encoding: gzip\r\n" : "");
}

/* Nanoseconds on CPU of every thread of `pid` (schedstat's first field):
   precise where /proc/PID/stat counts clock ticks. */
static double threadsCpuNs(int pid) {
  char dir[64], path[400];
  snprintf(dir, sizeof dir, "/proc/%d/task", pid);
  DIR* d = opendir(dir);
  double sum = 0;
  struct dirent* e;
  while (d && (e = readdir(d))) {
    if (e->d_name[0] == '.') continue;
    snprintf(path, sizeof path, "%s/%s/schedstat", dir, e->d_name);
    FILE* f = fopen(path, "r");
    unsigned long long ns = 0;
    if (f && fscanf(f, "%llu", &ns) == 1) sum += (double)ns;
    if (f) fclose(f);
  }
  if (d) closedir(d);
  return sum;
}

/* Buffered reads of one reply from a connection. */
static char rbuf[1 << 16];
static size_t rpos, rlen;

static int fill(int fd) {
  if (rpos < rlen) return 1;
  ssize_t r = read(fd, rbuf, sizeof rbuf);
  if (r <= 0) return 0;
  rpos = 0;
  rlen = (size_t)r;
  return 1;
}

/* One line without its CR LF; 0 at end of stream. */
static int readLine(int fd, char* out, size_t cap) {
  size_t n = 0;
  for (;;) {
    if (!fill(fd)) return 0;
    char c = rbuf[rpos++];
    if (c == '\n') break;
    if (n + 1 < cap) out[n++] = c;
  }
  if (n > 0 && out[n - 1] == '\r') --n;
  out[n] = 0;
  return 1;
}

static int skip(int fd, size_t n, size_t* total) {
  while (n > 0) {
    if (!fill(fd)) return 0;
    size_t take = rlen - rpos < n ? rlen - rpos : n;
    rpos += take;
    n -= take;
    *total += take;
  }
  return 1;
}

/* Reads one reply; its body size in *body. 1 on a 200, 0 otherwise. */
static int readReply(int fd, size_t* body) {
  char line[8192];
  long length = -1;
  int chunked = 0, ok;
  if (!readLine(fd, line, sizeof line)) return 0;
  ok = strncmp(line, "HTTP/1.1 200", 12) == 0;
  while (readLine(fd, line, sizeof line) && line[0]) {
    if (!strncasecmp(line, "Content-Length:", 15)) length = atol(line + 15);
    if (!strncasecmp(line, "Transfer-Encoding:", 18) && strcasestr(line, "chunked")) chunked = 1;
  }
  *body = 0;
  if (chunked) {
    for (;;) {
      if (!readLine(fd, line, sizeof line)) return 0;
      size_t n = strtoul(line, NULL, 16);
      if (n == 0) {
        while (readLine(fd, line, sizeof line) && line[0]) {}
        break;
      }
      if (!skip(fd, n, body) || !readLine(fd, line, sizeof line)) return 0;
    }
  } else if (length >= 0 && !skip(fd, (size_t)length, body)) {
    return 0;
  }
  return ok;
}

static int connectLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a = {.sin_family = AF_INET, .sin_port = htons(port), .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
  if (connect(fd, (struct sockaddr*)&a, sizeof a)) { close(fd); return -1; }
  rpos = rlen = 0;
  return fd;
}

static int cmpDouble(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

/* Requests of `kind` for PATH on one kept-alive connection to PORT, served by
   PID. Back to back for SECONDS when EVERY is 0; else COUNT requests, one
   every EVERY seconds, each measured from just before it is sent to 20 ms
   after its reply (what the server does once it has answered counts too).
   Prints: scrapes, body bytes, then CPU us per scrape (back to back: the
   mean; spaced: median, minimum and maximum). */
static int scrapeServer(int port, int pid, const char* kind, const char* path, double seconds, int count,
                        double every) {
  char req[1024];
  int len = requestText(req, sizeof req, kind, path);
  int fd = connectLoopback(port);
  if (len < 0 || fd < 0) { fprintf(stderr, "probe: cannot connect to %d or unknown kind %s\n", port, kind); return 1; }
  size_t body = 0;
  if (every <= 0) {
    long n = 0;
    double end = now(CLOCK_MONOTONIC) + seconds, c0 = threadsCpuNs(pid);
    do {
      if (write(fd, req, len) != len || !readReply(fd, &body)) { fprintf(stderr, "probe: bad reply\n"); return 1; }
      ++n;
    } while (now(CLOCK_MONOTONIC) < end);
    printf("%ld %zu %.2f\n", n, body, (threadsCpuNs(pid) - c0) / 1e3 / n);
    close(fd);
    return 0;
  }
  double* us = calloc(count, sizeof *us);
  for (int i = 0; i < count; ++i) {
    usleep((useconds_t)(every * 1e6));
    double c0 = threadsCpuNs(pid);
    if (write(fd, req, len) != len || !readReply(fd, &body)) { fprintf(stderr, "probe: bad reply\n"); return 1; }
    usleep(20000);
    us[i] = (threadsCpuNs(pid) - c0) / 1e3;
  }
  qsort(us, count, sizeof *us, cmpDouble);
  printf("%d %zu %.1f %.1f %.1f\n", count, body, us[count / 2], us[0], us[count - 1]);
  close(fd);
  return 0;
}

#endif
