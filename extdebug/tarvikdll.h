/* libtarvikdll: emulator configuration for an outside C-compiler environment.
 *
 * Belo_Config_View shows the configuration dialog (modal) and, on OK, prepares
 * the emulator: port, baud rate, the target device's system files, supply and
 * clock. Belo_Config_Set does the same with the stored settings without
 * showing anything. The settings live in ~/.config/tarvik/Dorod.env.
 *
 * Call them from the thread that runs the host's Qt application, or from any
 * thread of a host without one (the library then makes its own). Without a
 * display, or beside a host application object it cannot use, they print why
 * on standard error and return.
 */
#ifndef TARVIKDLL_H
#define TARVIKDLL_H

#ifdef __cplusplus
extern "C" {
#endif

void Belo_Config_View(void);
void Belo_Config_Set(void);

#ifdef __cplusplus
}
#endif

#endif
