// cramfsck -x DIR IMAGE: unpacks the cramfs image IMAGE into the new folder DIR, with what the
// disk cannot hold in DIR's attributes file. The operands are taken by position, so that a
// file named "-x" or "--help" is a file.
#include <iostream>

#include "cramfs/unpack.h"
#include "platform/tool_support.h"

int main(int argc, char** argv) {
  const auto arguments = platform::ProgramArguments(argc, argv);
  if (arguments.size() != 4 || arguments[1] != "-x") {
    std::cerr << "usage: cramfsck -x DIR IMAGE\n";
    return 2;
  }
  cramfs::UnpackOptions options;
  options.make_links = platform::UserMakesSymbolicLinks();
  options.name_check = platform::UnholdableName;
  std::string err;
  if (!cramfs::Unpack(arguments[3], arguments[2], options, &err)) {
    std::cerr << "cramfsck: " << err << "\n";
    return 1;
  }
  return 0;
}
