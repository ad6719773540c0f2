/* What the benchmark scripts' C probes share: the clocks and loopback
   sockets. Each script writes its probe.c and compiles it with -I bench. */
#ifndef KESTRINE_BENCH_PROBE_COMMON_H
#define KESTRINE_BENCH_PROBE_COMMON_H

#define _GNU_SOURCE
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

#endif
