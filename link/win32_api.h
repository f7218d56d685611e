// The Win32 communications calls that the Windows serial backend makes, as a
// table. Production binds it to the system's functions; tests bind it to a
// fake handle layer and see every argument and every settings block.
#pragma once

#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "link/serial_device.h"
#include "link/windows_system.h"

namespace quorv {

struct Win32CommApi {
  std::function<HANDLE(LPCSTR path, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                       DWORD disposition, DWORD flags, HANDLE templateFile)>
      CreateFileA;
  std::function<BOOL(HANDLE, DWORD inQueue, DWORD outQueue)> SetupComm;
  std::function<BOOL(HANDLE, LPCOMMPROP)> GetCommProperties;
  std::function<BOOL(HANDLE, LPDCB)> GetCommState;
  std::function<BOOL(HANDLE, LPDCB)> SetCommState;
  std::function<BOOL(HANDLE, LPCOMMTIMEOUTS)> SetCommTimeouts;
  std::function<BOOL(HANDLE, DWORD flags)> PurgeComm;
  std::function<BOOL(HANDLE, LPDWORD errors, LPCOMSTAT status)> ClearCommError;
  std::function<BOOL(HANDLE, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED)> ReadFile;
  std::function<BOOL(HANDLE, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED)>
      WriteFile;
  std::function<BOOL(HANDLE)> CloseHandle;
  std::function<DWORD()> GetLastError;
};

// The table bound to the system's own functions.
const Win32CommApi& SystemWin32CommApi();

// Masks applied to the driver's packed DCB flags word: binary mode and abort
// on error set; parity check, CTS/DSR output flow, DTR control, XON/XOFF in
// both directions, error-character replacement, NUL stripping and RTS
// control cleared. Every other bit keeps the driver's value.
inline constexpr DWORD kDcbFlagsKeep = 0xFFFFC0C1;
inline constexpr DWORD kDcbFlagsSet = 0x4001;

// The DCB's bit fields, as the one 32-bit word that follows BaudRate.
inline constexpr std::size_t kDcbFlagsOffset = offsetof(DCB, BaudRate) + sizeof(DWORD);
static_assert(kDcbFlagsOffset + sizeof(DWORD) == offsetof(DCB, wReserved));
inline DWORD DcbFlagsWord(const DCB& dcb) {
  DWORD word;
  std::memcpy(&word, reinterpret_cast<const unsigned char*>(&dcb) + kDcbFlagsOffset, sizeof word);
  return word;
}
inline void SetDcbFlagsWord(DCB& dcb, DWORD word) {
  std::memcpy(reinterpret_cast<unsigned char*>(&dcb) + kDcbFlagsOffset, &word, sizeof word);
}

// Opens `path` through `api` with the loader's line format at 9600 bit/s. A
// bare port name such as "COM12" is opened as "\\.\COM12", the form that
// also reaches ports above COM9. The device keeps its own copy of `api`.
std::unique_ptr<SerialDevice> OpenWin32Device(const Win32CommApi& api, const std::string& path,
                                              PortOpenFailure& failure);

}  // namespace quorv
