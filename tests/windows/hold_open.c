/* hold_open FILE SECONDS: opens FILE for reading the way an editor or a
   player does, sharing reading only, prints "held" when it has it, and
   keeps it open for SECONDS or until its standard input ends. Other
   programs can read the file meanwhile, but neither write nor delete nor
   replace it. */
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    fputs("Usage: hold_open file seconds\n", stdout);
    return 2;
  }
  HANDLE h = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, NULL);
  if (h == INVALID_HANDLE_VALUE) {
    printf("cannot open: error %lu\n", GetLastError());
    return 1;
  }
  fputs("held\n", stdout);
  fflush(stdout);
  /* Until the input ends or the time is up. */
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD until = GetTickCount() + (DWORD)(wcstoul(argv[2], NULL, 10) * 1000);
  char byte;
  DWORD got;
  while ((LONG)(until - GetTickCount()) > 0) {
    if (GetFileType(in) == FILE_TYPE_PIPE) {
      DWORD avail = 0;
      if (!PeekNamedPipe(in, NULL, 0, NULL, &avail, NULL)) break;
      if (avail > 0 && (!ReadFile(in, &byte, 1, &got, NULL) || got == 0)) break;
    }
    Sleep(20);
  }
  CloseHandle(h);
  return 0;
}
