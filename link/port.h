// Byte-level port operations of the link. All block until they finish.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "link/loader_link.h"

namespace quorv {

// Opens `path` exclusively at 9600 bit/s: 0, or kPortOpenFailed (reason in link.lastOpenFailure).
StatusCode PortOpen(LoaderLink& link, const std::string& path);
void PortClose(LoaderLink& link);
// Changes only the speed: 0, or kPortOpenFailed when refused.
StatusCode PortSetSpeed(LoaderLink& link, std::uint32_t bitsPerSecond);
// Discards pending input only.
StatusCode PortPurge(LoaderLink& link);
// One byte within `limitMs` counted from the end of the first unsuccessful
// attempt: 0, kPortTimeout or kPortFailed. On a silent line the read ends
// as soon as more than `limitMs` have passed (on backends that can end a
// wait early), not at the end of the attempt under way.
StatusCode PortReadByte(LoaderLink& link, std::uint8_t& byte, std::uint32_t limitMs);
// Tells the port that at least `count` more bytes are coming (0: unknown),
// so that it may take them in one wake-up; the read limits are unchanged.
void PortExpect(LoaderLink& link, std::size_t count);
// Writes all bytes in one call: 0 or kPortWriteFailed. Zero bytes give 0.
StatusCode PortWrite(LoaderLink& link, const std::uint8_t* bytes, std::size_t count);
// Lets `ms` milliseconds pass on the link's clock.
void DelayMs(LoaderLink& link, std::uint32_t ms);

}  // namespace quorv
