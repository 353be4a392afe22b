/* Loads libtarvikdll.so as an outside program does (dlopen, the two exports by
 * name) and checks what the library did to a simulated emulator served on a
 * pseudo-terminal of this process: system files loaded, supply and clock set.
 * Usage: extdebug_dll_test LIBRARY; KOR_SOURCE_DIR names the source tree (its
 * sample/ is the installation). Exit status 0 when every check passed. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

const char* sim_start(int model, const char* root, const char* device);
void sim_stop(void);
unsigned sim_clock_khz(void);
unsigned sim_eos_version(void);
unsigned sim_eid_version(void);
int sim_baud(void);
int sim_vcc(void);
int sim_frames(void);

static int failures = 0;
static char settings_path[4400];
static char root[4096];

#define CHECK(cond, ...)                                  \
  do {                                                    \
    if (!(cond)) {                                        \
      fprintf(stderr, "FAILED %s:%d: ", __FILE__, __LINE__); \
      fprintf(stderr, __VA_ARGS__);                       \
      fputc('\n', stderr);                                \
      ++failures;                                         \
    }                                                     \
  } while (0)

static void write_settings(const char* device, int clock, int model, const char* port, int baud,
                           const char* ext, int vcc) {
  FILE* f = fopen(settings_path, "w");
  if (!f) {
    perror(settings_path);
    exit(2);
  }
  fprintf(f, "[Project Information]\nDevice=%s\nClockValue=%d\nEmulatorVer=%d\nCommPort=%s\n"
             "Baudrate=%d\nExtDebug=%s\nTargetVcc=%d\n",
          device, clock, model, port, baud, ext, vcc);
  fclose(f);
}

/* The clock generators of the older models come within a few kHz of a request. */
static int near_khz(unsigned got, int want) {
  int d = (int)got - want;
  return d >= -want / 500 && d <= want / 500;
}

static char* read_file(const char* path) {
  FILE* f = fopen(path, "rb");
  if (!f) return NULL;
  static char buf[65536];
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  buf[n] = 0;
  fclose(f);
  return strdup(buf);
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
    return 2;
  }
  const char* src = getenv("KOR_SOURCE_DIR");
  if (!src) {
    fprintf(stderr, "KOR_SOURCE_DIR is not set\n");
    return 2;
  }
  snprintf(root, sizeof root, "%s/sample", src);
  char config[] = "/tmp/tarvikdll-test-XXXXXX";
  if (!mkdtemp(config)) return 2;
  char dir[4200];
  snprintf(dir, sizeof dir, "%s/tarvik", config);
  mkdir(dir, 0755);
  snprintf(settings_path, sizeof settings_path, "%s/Dorod.env", dir);
  setenv("XDG_CONFIG_HOME", config, 1);
  setenv("TARVIK_ROOT", root, 1);
  if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);

  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 2;
  }
  void (*view)(void) = (void (*)(void))dlsym(lib, "Belo_Config_View");
  void (*set)(void) = (void (*)(void))dlsym(lib, "Belo_Config_Set");
  CHECK(view && set, "both exports are found");
  CHECK(dlsym(lib, "_ZN6tarvik12EmulatorLink8OpenLinkEv") == NULL, "nothing else is exported");
  if (!view || !set) return 1;

  /* Belo_Config_Set on every model: Dorn skips the device and the system files. */
  static const char* names[] = {"Ardo", "Belo", "Cirro", "Dorn"};
  for (int model = 0; model < 4; ++model) {
    const char* pty = sim_start(model, root, "88C9001");
    if (!pty) return 2;
    const int clock = 6000 + 1000 * model;
    write_settings("88C9001", clock, model, pty, 19200, "", 1);
    set();
    sim_stop();
    if (model == 3) {
      CHECK(sim_eos_version() == 0 && sim_eid_version() == 0, "Dorn: no system files loaded");
      CHECK(sim_vcc() == 1, "Dorn: supply 3.3 V set (got %d)", sim_vcc());
    } else {
      CHECK(sim_eos_version() != 0 && sim_eid_version() != 0,
            "%s: system files loaded (EOS %u, EID %u)", names[model], sim_eos_version(),
            sim_eid_version());
      CHECK(sim_vcc() == -1, "%s: no supply frame", names[model]);
    }
    if (model != 0) /* the Ardo takes no clock */
      CHECK(near_khz(sim_clock_khz(), clock), "%s: clock %u kHz, want %d", names[model],
            sim_clock_khz(), clock);
  }

  /* The view, closed with OK: a new rate, and a port and program path longer than the
   * old fixed fields are used and kept whole. */
  {
    const char* pty = sim_start(1, root, "88C9002");
    if (!pty) return 2;
    char ext[300];
    memset(ext, 0, sizeof ext);
    strcpy(ext, "/opt/c-compiler/");
    for (int i = 0; i < 12; ++i) strcat(ext, "long-folder-");
    strcat(ext, "run");
    write_settings("88C9002", 12345, 1, pty, 38400, ext, 0);
    setenv("TARVIK_DLL_TEST_AUTOCLOSE", "ok", 1);
    view();
    sim_stop();
    CHECK(near_khz(sim_clock_khz(), 12345), "view OK: clock %u kHz", sim_clock_khz());
    CHECK(sim_baud() == 38400, "view OK: emulator at %d baud", sim_baud());
    char* after = read_file(settings_path);
    CHECK(after && strstr(after, pty), "the port path is kept whole");
    CHECK(after && strstr(after, ext), "the program path is kept whole");
    free(after);

    /* Cancel: no traffic and the file as it was. */
    pty = sim_start(1, root, "88C9002");
    if (!pty) return 2;
    write_settings("88C9002", 9999, 1, pty, 19200, "", 0);
    char* before = read_file(settings_path);
    setenv("TARVIK_DLL_TEST_AUTOCLOSE", "cancel", 1);
    view();
    sim_stop();
    after = read_file(settings_path);
    CHECK(before && after && strcmp(before, after) == 0, "Cancel leaves Dorod.env as it was");
    CHECK(sim_frames() == 0, "Cancel sends nothing (%d frames)", sim_frames());
    free(before);
    free(after);
  }

  unlink(settings_path);
  rmdir(dir);
  rmdir(config);
  if (failures == 0) printf("extdebug_dll_test: all checks passed\n");
  return failures == 0 ? 0 : 1;
}
