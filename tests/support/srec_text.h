// S-record lines written by hand for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorv::test {

// One S3 record with its checksum and a "\n".
std::string S3(std::uint32_t address, const std::vector<std::uint8_t>& data);

}  // namespace quorv::test
