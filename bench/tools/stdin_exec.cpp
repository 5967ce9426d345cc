// A "shell" for hyperfine that does one thing: runs a command with its
// standard input taken from a file.
//
//   stdin-exec -c "[NAME=VALUE...] PROGRAM [ARG...] < FILE"
//
// Words are split at blanks, without quoting; leading NAME=VALUE words are
// put into the environment, as a shell does. An empty command does nothing:
// that is how hyperfine measures the cost of its shell, which it subtracts.
// Linked statically, so that this cost is small and steady.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "-c") != 0) {
    std::fprintf(stderr, "usage: %s -c \"PROGRAM [ARG...] < FILE\"\n", argv[0]);
    return 2;
  }
  constexpr int kMostWords = 64;
  char* words[kMostWords + 1];
  int count = 0;
  const char* input = nullptr;
  bool redirect = false;
  for (char* word = std::strtok(argv[2], " "); word != nullptr; word = std::strtok(nullptr, " ")) {
    if (redirect) {
      input = word;
      redirect = false;
    } else if (std::strcmp(word, "<") == 0) {
      redirect = true;
    } else if (count == 0 && std::strchr(word, '=') != nullptr) {
      putenv(word);
    } else if (count < kMostWords) {
      words[count++] = word;
    }
  }
  words[count] = nullptr;
  if (count == 0) return 0;
  if (input != nullptr) {
    int fd = open(input, O_RDONLY);
    if (fd < 0 || dup2(fd, 0) < 0) {
      std::perror(input);
      return 126;
    }
    close(fd);
  }
  execvp(words[0], words);
  std::perror(words[0]);
  return 127;
}
