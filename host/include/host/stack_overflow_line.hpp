#pragma once
// The stack-overflow report's line, built without allocating: the handler that writes it runs
// on an overflowed stack (Linux: in a signal handler on the alternate stack).

#include <cstddef>
#include <cstring>

namespace zk::host::process {

struct OverflowLine {
  char text[96];
  std::size_t size;
};

// "\nthread '<name>' has overflowed its stack\n", the name cut short if it is very long.
inline OverflowLine overflow_line(const char* thread_name) {
  OverflowLine line{"\nthread '", 0};
  std::size_t n = std::strlen(line.text);
  for (const char* p = thread_name; *p && n < sizeof line.text - 32; ++p) line.text[n++] = *p;
  const char tail[] = "' has overflowed its stack\n";
  std::memcpy(line.text + n, tail, sizeof tail - 1);
  line.size = n + sizeof tail - 1;
  return line;
}

}  // namespace zk::host::process
