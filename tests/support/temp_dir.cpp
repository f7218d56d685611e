/*
 * Creates a randomly named directory under the system temporary directory, and removes it with all
 * its contents on destruction.
 */
#include "tests/support/temp_dir.h"

#include <fstream>
#include <random>
#include <stdexcept>

namespace quorv::test {

TempDir::TempDir() {
  std::random_device rd;
  // Up to 100 names are tried. create_directory returns false for a name that already exists, and
  // the constructor throws after 100 such collisions.
  for (int i = 0; i < 100; ++i) {
    auto candidate = std::filesystem::temp_directory_path() /
                     ("quorv-test-" + std::to_string(rd()) + std::to_string(rd()));
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::Write(const std::string& name, const std::string& contents) const {
  auto file = path_ / name;
  std::ofstream out(file, std::ios::binary);
  out << contents;
  return file;
}

}  // namespace quorv::test
