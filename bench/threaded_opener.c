/* How far threads of one process scale at opening files, on this machine and
 * kernel: the ceiling for krizclean's jobs. It lists every regular file below
 * DIR first (one thread, each folder kept open), then THREADS threads take
 * runs of 256 files in turn and open each relative to its folder, read its
 * first 4 KiB and close it, as krizclean's workers do. Prints how many files
 * it opened and how many bytes it read.
 *
 *   threaded_opener DIR THREADS
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { kRun = 256, kMaxThreads = 64 };

typedef struct {
  int folder; /* an open folder */
  char* name;
} Entry;

static Entry* g_entries;
static size_t g_count;
static size_t g_capacity;
static unsigned g_threads;
static atomic_ulong g_opened;
static atomic_ulong g_bytes;

static void Add(int folder, const char* name) {
  if (g_count == g_capacity) {
    g_capacity = g_capacity != 0 ? g_capacity * 2 : 4096;
    g_entries = realloc(g_entries, g_capacity * sizeof *g_entries);
    if (g_entries == NULL) abort();
  }
  g_entries[g_count].folder = folder;
  g_entries[g_count].name = strdup(name);
  ++g_count;
}

static void List(int folder) {
  int copy = dup(folder);
  DIR* dir = copy >= 0 ? fdopendir(copy) : NULL;
  if (dir == NULL) return;
  struct dirent* entry;
  while ((entry = readdir(dir)) != NULL) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    if (entry->d_type == DT_DIR) {
      int child = openat(folder, entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (child >= 0) List(child);
    } else if (entry->d_type == DT_REG) {
      Add(folder, entry->d_name);
    }
  }
  closedir(dir);
}

static void* Work(void* argument) {
  const size_t self = (size_t)(unsigned long)argument;
  unsigned char buffer[4096];
  unsigned long opened = 0;
  unsigned long bytes = 0;
  for (size_t i = 0; i < g_count; ++i) {
    if ((i / kRun) % g_threads != self) continue;
    int fd = openat(g_entries[i].folder, g_entries[i].name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    ++opened;
    ssize_t got = pread(fd, buffer, sizeof buffer, 0);
    if (got > 0) bytes += (unsigned long)got;
    close(fd);
  }
  atomic_fetch_add(&g_opened, opened);
  atomic_fetch_add(&g_bytes, bytes);
  return NULL;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: threaded_opener DIR THREADS\n");
    return 2;
  }
  long threads = strtol(argv[2], NULL, 10);
  if (threads < 1 || threads > kMaxThreads) return 2;
  g_threads = (unsigned)threads;
  int root = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return 1;
  List(root);
  pthread_t workers[kMaxThreads];
  for (unsigned t = 0; t < g_threads; ++t) {
    if (pthread_create(&workers[t], NULL, Work, (void*)(unsigned long)t) != 0) return 1;
  }
  for (unsigned t = 0; t < g_threads; ++t) pthread_join(workers[t], NULL);
  printf("%lu files, %lu bytes read\n", (unsigned long)atomic_load(&g_opened),
         (unsigned long)atomic_load(&g_bytes));
  return 0;
}
