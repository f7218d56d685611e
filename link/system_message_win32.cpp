/*
 * Turns a Win32 error code into the system's message text, trimming the line end the system
 * appends, and falls back to a numbered text when there is none.
 */
#include "link/system_message_win32.h"

#include <cctype>

#include "link/windows_system.h"

namespace quorv {

std::string SystemMessage(unsigned long error) {
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  // A zero length means FormatMessageA produced no text; the buffer, if it was set, is still freed
  // on the next line.
  std::string message = length != 0 && text ? std::string(text, length) : std::string();
  if (text) LocalFree(text);
  while (!message.empty() && std::isspace(static_cast<unsigned char>(message.back()))) {
    message.pop_back();
  }
  if (message.empty()) message = "system error " + std::to_string(error);
  return message;
}

}  // namespace quorv
