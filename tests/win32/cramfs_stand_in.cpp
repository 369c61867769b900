// Stands in for cramfsck.exe and mkcramfs.exe in tests. An image is a file whose tree lies in
// the folder beside it named IMAGE.tree:
//   -x DIR IMAGE  copies IMAGE.tree to DIR (DIR must not exist, as for the real tool);
//   -q DIR IMAGE  copies DIR to IMAGE.tree, then writes IMAGE, last, for tests to wait on.
// Every run first appends its arguments, one a line, to PROGRAM.args beside the program, then
// waits while a file PROGRAM.hold lies there, so that a test can hold a conversion running.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {

void RecordArguments(int argc, char** argv) {
  fs::path record = platform::ProgramFilePath();
  record.replace_extension(".args");
  std::ofstream out(record, std::ios::app | std::ios::binary);
  for (int i = 1; i < argc; ++i) out << argv[i] << '\n';
}

}  // namespace

int main(int argc, char** argv) {
  RecordArguments(argc, argv);
  fs::path hold = platform::ProgramFilePath();
  hold.replace_extension(".hold");
  while (fs::exists(hold)) ::Sleep(50);
  if (argc != 4) {
    std::cerr << "usage: -x DIR IMAGE | -q DIR IMAGE\n";
    return 2;
  }
  const std::string option = argv[1];
  const fs::path dir = argv[2];
  const fs::path image = argv[3];
  fs::path tree = image;
  tree += ".tree";
  std::error_code error;
  if (option == "-x") {
    if (fs::exists(dir)) {
      std::cerr << dir.string() << " already exists\n";
      return 1;
    }
    fs::copy(tree, dir, fs::copy_options::recursive, error);
  } else if (option == "-q") {
    fs::copy(dir, tree, fs::copy_options::recursive | fs::copy_options::overwrite_existing, error);
    if (!error) std::ofstream(image, std::ios::binary) << "packed\n";
  } else {
    std::cerr << "unknown option " << option << "\n";
    return 2;
  }
  if (error) {
    std::cerr << error.message() << "\n";
    return 1;
  }
  return 0;
}
