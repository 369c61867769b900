// mkcramfs.exe -q DIR IMAGE: packs DIR into a new cramfs image, quietly.
#include <string>

#include "tools/cramfs_tool.h"

int main(int argc, char** argv) {
  if (argc != 4 || std::string(argv[1]) != "-q") {
    std::cerr << "usage: mkcramfs.exe -q DIR IMAGE\n";
    return 2;
  }
  return ExecCramfsTool("mkfs.cramfs", {"-b", kCramfsBlockSize}, {argv[2], argv[3]});
}
