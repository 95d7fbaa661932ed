/* Holds a wine session's desktop for as long as the session runs.
 *
 * Wine starts the desktop's process (explorer.exe /desktop) on demand, as a
 * child of the first program that needs a window, and that child keeps the
 * program's Unix descriptors: a test's output pipe stays open after the test
 * has ended, and whoever reads it waits until the desktop closes, which under
 * parallel tests may be never. Made by this program, started with its
 * descriptors away from any reader, the desktop inherits those instead, and
 * it stays up, as this program stays one of its users until the session's
 * server ends every process. */
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command, int show) {
  (void)instance;
  (void)previous;
  (void)command;
  (void)show;
  if (!GetDesktopWindow()) return 1;
  /* The session's start waits for this line. */
  DWORD written;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "ready\n", 6, &written, NULL);
  for (;;) Sleep(INFINITE);
}
