// Text between the program's UTF-8 strings and the UTF-16 of the Windows API.
#pragma once

#include <string>

namespace quorv {

std::wstring Widen(const std::string& text);
std::string Narrow(const std::wstring& text);

}  // namespace quorv
