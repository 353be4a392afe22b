/* A host program that knows nothing of Qt: loads the library and calls one export.
 * Usage: extdebug_display_host LIBRARY EXPORT. Exit status 0 when the export returned. */
#include <dlfcn.h>
#include <stdio.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s LIBRARY EXPORT\n", argv[0]);
    return 2;
  }
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  void (*f)(void) = (void (*)(void))dlsym(lib, argv[2]);
  if (!f) {
    fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  f();
  return 0;
}
