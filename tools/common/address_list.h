// Modbus addresses as the tools take them: a list "1,2,3" (--slave, --absent), and files given
// for all controllers or for one ("FILE", "2=FILE": --registers, --scenario, --settings).
#pragma once

#include <string>
#include <vector>

namespace tools {

// "1,2,3": addresses from 1 to 247, each once. Throws BadInput naming `option` and the item.
std::vector<int> parse_addresses(const std::string& text, const std::string& option);

// A file for every controller ("FILE": slave -1) or for one ("2=FILE").
struct KeyedFile {
  int slave = -1;
  std::string path;
};
// Reads the values of a repeatable option; an address that is not in `slaves`, two files for
// one address, or two for all is BadInput.
std::vector<KeyedFile> parse_keyed_files(const std::vector<std::string>& values,
                                         const std::string& option, const std::vector<int>& slaves);
// The file for `slave`: its own, else the one for all, else "".
std::string file_for(const std::vector<KeyedFile>& files, int slave);

}  // namespace tools
