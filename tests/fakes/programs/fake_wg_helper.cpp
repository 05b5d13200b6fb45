// A stand-in for the network helper: answers each request line from a script instead of touching
// the network, and records every request. Settings come from the environment:
//   FAKE_WG_HELPER_SCRIPT  a JSON object: op -> reply members (merged over a plain success); an op
//                          mapped to "exit" makes the helper end without answering
//   FAKE_WG_HELPER_RECORD  file that receives each request line as it arrives
// The script is read again for every request, so a test can change it while a session runs. It ends
// after answering "close" or when its input ends.
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/json_parse.hpp"
#include "platform/wg_helper/protocol.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

namespace {

qbh::Json load_script() {
  const char* path = std::getenv("FAKE_WG_HELPER_SCRIPT");
  if (path == nullptr) return qbh::Json::object();
  auto text = qbh::fs::read_all(path);
  if (!text) return qbh::Json::object();
  auto parsed = qbh::json_parse::parse(*text);
  return parsed && parsed->is_object() ? *parsed : qbh::Json::object();
}

}  // namespace

int main() {
  const char* record_path = std::getenv("FAKE_WG_HELPER_RECORD");
  std::string line;
  while (std::getline(std::cin, line)) {
    if (record_path != nullptr) {
      std::ofstream record(record_path, std::ios::app);
      record << line << "\n";
    }
    auto request = qbh::json_parse::parse(line);
    const std::string op = request && request->is_object() && request->contains("op") && (*request)["op"].is_string()
                               ? (*request)["op"].get<std::string>()
                               : "";
    const qbh::Json script = load_script();
    qbh::wg_helper::HelperReply plain;
    plain.ok = true;
    qbh::Json reply = plain.to_json();
    if (script.contains(op)) {
      if (script[op] == "exit") return 0;
      for (const auto& [key, value] : script[op].items()) reply[key] = value;
    }
    std::cout << reply.dump() << std::endl;
    if (op == qbh::wg_helper::ops::kClose) return 0;
  }
  return 0;
}
