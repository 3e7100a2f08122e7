// Windows helpers for the file units: UTF-8 paths to the system's UTF-16
// ones, the system's own error texts, and C runtime descriptors over
// system handles (the rest of the program passes descriptors around).
#pragma once

#ifdef _WIN32

#include <cstdint>
#include <string>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace vornal::win {

// UTF-8 to UTF-16 and back; invalid sequences become U+FFFD.
std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& wide);

// The path as the system takes it at any length: made absolute, with
// `\\?\` in front, so that names past MAX_PATH work without the system's
// long-path setting. Device names (NUL, CON, COM1...) and `\\.\` paths are
// left as they are.
std::wstring systemPath(const std::string& utf8);

// True for a name the system reserves for a device in every folder
// (NUL, CON, PRN, AUX, COM1-9, LPT1-9, CONIN$, CONOUT$), extension or not.
bool isDeviceName(const std::string& path);

// The system's text for an error code, without the trailing period and
// line break, in UTF-8.
std::string errorText(DWORD code);

// The handle under a C runtime descriptor, or INVALID_HANDLE_VALUE.
HANDLE handleOf(int fd);

// A descriptor owning `handle`; closes the handle and returns -1 on failure.
int adoptHandle(HANDLE handle, int flags);

// The file a disk handle is open on: the volume and the file's id there.
// Handles a program inherits as its standard streams answer this query,
// where Wine fails GetFileInformationByHandle on them. False for pipes
// and devices, which have no identity.
bool fileIdentity(HANDLE handle, std::uint64_t& device, std::uint64_t& inode);

// Reads up to `size` bytes at `offset` without moving the file position.
// Returns the count read (0 at end of file), or -1 with GetLastError set.
long long readAt(HANDLE handle, void* into, std::size_t size, unsigned long long offset);

// The mapped view of the input, so that a fault inside it is known for the
// input cut short, and not taken for a fault of the program.
void noteMappedInput(const void* view, std::size_t length);
bool insideMappedInput(const void* address);

} // namespace vornal::win

#endif
