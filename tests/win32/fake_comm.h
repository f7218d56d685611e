// A fake Win32 communications layer: one pretend COM handle whose settings,
// time-outs and calls are recorded, and whose calls can be made to fail.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "link/clock.h"
#include "link/win32_api.h"

namespace quorv::test {

struct FakeComm {
  // What one ReadFile of one byte does: fail, return nothing, or return one byte.
  struct Read {
    bool fails = false;
    std::optional<std::uint8_t> byte;
  };

  HANDLE handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x4711));
  DWORD createError = 0;                   // non-zero: CreateFileA fails with this error
  std::string failingCall;                 // this call returns FALSE ...
  DWORD failingError = ERROR_GEN_FAILURE;  // ... with this error
  std::size_t shortWriteBy = 0;            // WriteFile reports this many bytes fewer
  VirtualClock* clock = nullptr;  // advanced by the read time-out in force per empty ReadFile

  // Recorded.
  std::vector<std::string> calls;
  std::string openedPath;
  DWORD access = 0, shareMode = 0xFFFF, disposition = 0, flags = 0xFFFF;
  bool securityGiven = false, templateGiven = false;
  DWORD inQueue = 0, outQueue = 0;
  DCB state{};  // the port's settings: GetCommState reads them, SetCommState writes them
  COMMTIMEOUTS timeouts{};
  std::vector<DWORD> purges;
  std::deque<Read> reads;  // empty: every ReadFile returns nothing
  // Bytes already in the driver's queue behind the next read's byte: a
  // ReadFile of more than one byte takes them. `queueErrors` is what
  // ClearCommError reports once while they wait.
  std::vector<std::uint8_t> queued;
  DWORD queueErrors = 0;
  std::vector<std::vector<std::uint8_t>> writes;
  std::vector<std::uint8_t> arriving;  // come while a ReadFile of more than `queued` waits
  std::vector<DWORD> readCounts;       // what each ReadFile of more than one byte asked for

  int Count(const std::string& call) const {
    int n = 0;
    for (const std::string& c : calls) n += c == call;
    return n;
  }

  Win32CommApi Api() {
    Win32CommApi api;
    api.CreateFileA = [this](LPCSTR path, DWORD acc, DWORD share, LPSECURITY_ATTRIBUTES sa,
                             DWORD disp, DWORD fl, HANDLE tmpl) {
      calls.push_back("CreateFileA");
      openedPath = path;
      access = acc;
      shareMode = share;
      securityGiven = sa != nullptr;
      disposition = disp;
      flags = fl;
      templateGiven = tmpl != nullptr;
      if (createError != 0) {
        lastError = createError;
        return INVALID_HANDLE_VALUE;
      }
      return handle;
    };
    api.SetupComm = [this](HANDLE h, DWORD in, DWORD out) {
      inQueue = in;
      outQueue = out;
      return Enter("SetupComm", h);
    };
    api.GetCommProperties = [this](HANDLE h, LPCOMMPROP props) {
      if (!Enter("GetCommProperties", h)) return FALSE;
      *props = COMMPROP{};
      return TRUE;
    };
    api.GetCommState = [this](HANDLE h, LPDCB dcb) {
      if (!Enter("GetCommState", h)) return FALSE;
      *dcb = state;
      return TRUE;
    };
    api.SetCommState = [this](HANDLE h, LPDCB dcb) {
      if (!Enter("SetCommState", h)) return FALSE;
      state = *dcb;
      return TRUE;
    };
    api.SetCommTimeouts = [this](HANDLE h, LPCOMMTIMEOUTS t) {
      if (!Enter("SetCommTimeouts", h)) return FALSE;
      timeouts = *t;
      return TRUE;
    };
    api.PurgeComm = [this](HANDLE h, DWORD what) {
      purges.push_back(what);
      return Enter("PurgeComm", h);
    };
    api.ClearCommError = [this](HANDLE h, LPDWORD errors, LPCOMSTAT status) {
      if (!Enter("ClearCommError", h)) return FALSE;
      if (errors) *errors = queueErrors;
      queueErrors = 0;
      if (status) status->cbInQue = static_cast<DWORD>(queued.size());
      return TRUE;
    };
    api.ReadFile = [this](HANDLE h, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED ov) {
      *read = 0;
      if (!Enter("ReadFile", h) || ov != nullptr) return FALSE;
      if (count > 1) {
        // What is queued, then what arrives while the read waits; when that
        // is not enough, the read ends at the gap after the last byte.
        readCounts.push_back(count);
        queued.insert(queued.end(), arriving.begin(), arriving.end());
        arriving.clear();
        const auto got = std::min<std::size_t>(count, queued.size());
        std::copy_n(queued.begin(), got, static_cast<std::uint8_t*>(buffer));
        queued.erase(queued.begin(), queued.begin() + static_cast<std::ptrdiff_t>(got));
        *read = static_cast<DWORD>(got);
        if (got < count && clock) clock->Advance(timeouts.ReadIntervalTimeout);
        return TRUE;
      }
      Read next = reads.empty() ? Read{} : reads.front();
      if (!reads.empty()) reads.pop_front();
      if (next.fails) {
        lastError = ERROR_OPERATION_ABORTED;
        return FALSE;
      }
      if (next.byte) {
        *static_cast<std::uint8_t*>(buffer) = *next.byte;
        *read = 1;
      } else if (clock) {
        clock->Advance(timeouts.ReadTotalTimeoutConstant + timeouts.ReadTotalTimeoutMultiplier);
      }
      return TRUE;
    };
    api.WriteFile = [this](HANDLE h, LPCVOID buffer, DWORD count, LPDWORD written,
                           LPOVERLAPPED ov) {
      *written = 0;
      if (!Enter("WriteFile", h) || ov != nullptr) return FALSE;
      const auto* bytes = static_cast<const std::uint8_t*>(buffer);
      writes.emplace_back(bytes, bytes + count);
      *written = count - static_cast<DWORD>(shortWriteBy);
      return TRUE;
    };
    api.CloseHandle = [this](HANDLE h) { return Enter("CloseHandle", h); };
    api.GetLastError = [this] { return lastError; };
    return api;
  }

 private:
  // Records a call on a handle; FALSE when it is the failing one or the handle is not ours.
  BOOL Enter(const std::string& call, HANDLE h) {
    calls.push_back(call);
    if (h != handle) {
      lastError = ERROR_INVALID_HANDLE;
      return FALSE;
    }
    if (call == failingCall) {
      lastError = failingError;
      return FALSE;
    }
    return TRUE;
  }

  DWORD lastError = 0;
};

}  // namespace quorv::test
