/* Runs the cycle measurement program (timing.c) in sim65 once per job and
 * prints what each run cost, for cycles.sh, whose sweeps over song and array
 * placements take too many runs for a shell loop.
 *
 * Usage: sweep PROGRAM.prg <JOBS
 * Each job line is "SONG K OFFSET ARRAY" in decimal; the program gets K as
 * 16 binary digits and OFFSET and ARRAY as 8. Output, one line per job:
 * "SONG K OFFSET ARRAY CYCLES". Exit status 1 when a run fails or sim65
 * prints no cycle count. */
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

static void binary(char* out, unsigned value, int digits) {
  for (int i = 0; i < digits; ++i)
    out[i] = (char)('0' + (value >> (digits - 1 - i) & 1));
  out[digits] = '\0';
}

int main(int argc, char** argv) {
  char song[4096], line[4200], k[17], offset[9], array[9], out[256];
  unsigned kv, ov, av;
  if (argc != 2) {
    fputs("usage: sweep PROGRAM.prg <JOBS\n", stderr);
    return 2;
  }
  while (fgets(line, sizeof line, stdin) != NULL) {
    if (sscanf(line, "%4095s %u %u %u", song, &kv, &ov, &av) != 4 || kv > 65535 || ov > 255 ||
        av > 255) {
      fprintf(stderr, "sweep: bad job: %s", line);
      return 1;
    }
    binary(k, kv, 16);
    binary(offset, ov, 8);
    binary(array, av, 8);
    char* args[] = {"sim65", "-c", argv[1], song, k, offset, array, NULL};
    int fd[2], status;
    pid_t pid;
    posix_spawn_file_actions_t actions;
    if (pipe(fd) != 0) return 1;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd[1], 1);
    posix_spawn_file_actions_addclose(&actions, fd[0]);
    if (posix_spawnp(&pid, "sim65", &actions, NULL, args, environ) != 0) {
      perror("sweep: sim65");
      return 1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(fd[1]);
    size_t used = 0;
    ssize_t n;
    while ((n = read(fd[0], out + used, sizeof out - 1 - used)) > 0)
      used += (size_t)n;
    close(fd[0]);
    out[used] = '\0';
    unsigned long cycles = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        sscanf(out, "%lu cycles", &cycles) != 1) {
      fprintf(stderr, "sweep: %s %u %u %u: the run failed: %s\n", song, kv, ov, av, out);
      return 1;
    }
    printf("%s %u %u %u %lu\n", song, kv, ov, av, cycles);
  }
  return 0;
}
