// cramfsck -x DIR IMAGE: unpacks the cramfs image into DIR, which must not exist yet.
#include <string>

#include "tools/cramfs_tool.h"

int main(int argc, char** argv) {
  if (argc != 4 || std::string(argv[1]) != "-x") {
    std::cerr << "usage: cramfsck -x DIR IMAGE\n";
    return 2;
  }
  return ExecCramfsTool("fsck.cramfs",
                        {"--blocksize", kCramfsBlockSize, std::string("--extract=") + argv[2]},
                        {argv[3]});
}
