// The loader's command set. Each operation builds its request in
// link.loaderRequest, exchanges it, checks the reply in link.loaderReply and
// returns a StatusCode. Every failure leaves every output unchanged.
#pragma once

#include <cstdint>
#include <string>

#include "link/loader_link.h"
#include "loader/identity.h"

namespace quorv {

inline constexpr std::uint8_t CMD_IDENTIFY = 100;
inline constexpr std::uint8_t CMD_READ_MEMORY = 101;
inline constexpr std::uint8_t CMD_ERASE_SECTOR = 103;
inline constexpr std::uint8_t CMD_PROGRAM_MEMORY = 104;
inline constexpr std::uint8_t CMD_SET_ISP = 105;
inline constexpr std::uint8_t CMD_READ_EPLD_TYPE = 106;
inline constexpr std::uint8_t CMD_READ_FUSE_ROW = 107;
inline constexpr std::uint8_t CMD_PROGRAM_FUSE_ROW = 108;
inline constexpr std::uint8_t CMD_READ_UES = 109;
inline constexpr std::uint8_t CMD_PROGRAM_UES = 110;
inline constexpr std::uint8_t CMD_ERASE_EPLD = 112;
inline constexpr std::uint8_t CMD_START_FIRMWARE = 113;
inline constexpr std::uint8_t CMD_QUERY_STATE = 114;

inline constexpr std::size_t kFuseRowChars = 240;  // characters of one fuse row text
inline constexpr std::size_t kUesBitChars = 120;   // characters of the UES bit text

StatusCode LoaderIdentify(LoaderLink& link, std::uint16_t& loaderVersion,
                          std::uint16_t& firmwareVersion, std::uint16_t& logicVersion,
                          std::string& serialNumber);
StatusCode LoaderIdentify(LoaderLink& link, ProbeIdentity& identity);
StatusCode LoaderReadMemory(LoaderLink& link, std::uint32_t address, std::uint16_t length,
                            std::uint8_t* destination);
StatusCode LoaderEraseSector(LoaderLink& link, std::uint32_t sectorAddress);
StatusCode LoaderProgramMemory(LoaderLink& link, std::uint32_t address, std::uint16_t length,
                               const std::uint8_t* data);
StatusCode LoaderSetIsp(LoaderLink& link, bool on);
// A reply shorter than two bytes gives device type 0, which no caller accepts.
StatusCode LoaderReadEpldType(LoaderLink& link, std::uint8_t& deviceType);
StatusCode LoaderReadFuseRow(LoaderLink& link, std::uint8_t row, std::string& programmed,
                             std::string& erased);
// A row text shorter than 240 characters throws std::invalid_argument; nothing is sent.
StatusCode LoaderProgramFuseRow(LoaderLink& link, std::uint8_t row, const std::string& rowText);
StatusCode LoaderReadUes(LoaderLink& link, std::string& text);
// A text shorter than 120 characters throws std::invalid_argument; nothing is sent.
StatusCode LoaderProgramUes(LoaderLink& link, const std::string& bitText);
StatusCode LoaderEraseEpld(LoaderLink& link);
StatusCode LoaderStartFirmware(LoaderLink& link);

}  // namespace quorv
