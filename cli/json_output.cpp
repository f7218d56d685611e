/*
 * Writes a document to stdout, indented by two spaces, with invalid UTF-8 replaced, then a newline
 * and a flush.
 */
#include "cli/json_output.h"

#include <cstdio>

namespace quorv::cli {

void PrintJson(const nlohmann::json& document) {
  const std::string text = document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  std::fputs(text.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace quorv::cli
