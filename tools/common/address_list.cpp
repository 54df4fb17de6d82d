/*
 * Turns the tools' address options into lists. parse_addresses splits a comma list into distinct
 * addresses; parse_keyed_files reads repeatable FILE or N=FILE values and checks them against
 * those addresses; file_for picks one file for each address. parse_keyed_files needs the list from
 * parse_addresses first, since it refuses an N that is not in that list. Every refusal is a
 * BadInput naming the option and the value.
 */
#include "tools/common/address_list.h"

#include <algorithm>
#include <sstream>

#include "tools/common/input_files.h"

namespace tools {

namespace {

// At most three digits keeps stoi in range, and items such as "1000" or "+5" fall out here before
// the range check.
bool all_digits(const std::string& s) {
  return !s.empty() && s.size() <= 3 && s.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

std::vector<int> parse_addresses(const std::string& text, const std::string& option) {
  std::vector<int> out;
  std::istringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    // An item that is not digits becomes -1, so one range check refuses it along with "0" and
    // "248"; an empty item, as in "1,,2", is refused the same way.
    const int a = all_digits(item) ? std::stoi(item) : -1;
    if (a < 1 || a > 247) {
      throw BadInput(option + " " + text + ": \"" + item + "\" is not an address from 1 to 247");
    }
    if (std::find(out.begin(), out.end(), a) != out.end()) {
      throw BadInput(option + " " + text + ": address " + item + " is given twice");
    }
    out.push_back(a);
  }
  // getline yields no empty last item, so "1,2," would pass as 1,2 without the back() check; an
  // empty text yields no items and is refused here before back() is reached.
  if (out.empty() || text.back() == ',') {
    throw BadInput(option + " " + text + ": expected addresses such as 1,2,3");
  }
  return out;
}

std::vector<KeyedFile> parse_keyed_files(const std::vector<std::string>& values,
                                         const std::string& option,
                                         const std::vector<int>& slaves) {
  std::vector<KeyedFile> out;
  for (const std::string& v : values) {
    KeyedFile f;
    const auto eq = v.find('=');
    // Only digits before '=' make a keyed value, so a path such as "a=b" is taken whole as the
    // file for every controller.
    if (eq != std::string::npos && all_digits(v.substr(0, eq))) {
      f.slave = std::stoi(v.substr(0, eq));
      f.path = v.substr(eq + 1);
      if (std::find(slaves.begin(), slaves.end(), f.slave) == slaves.end()) {
        throw BadInput(option + " " + v + ": " + std::to_string(f.slave) +
                       " is not one of the addresses (--slave)");
      }
    } else {
      f.path = v;
    }
    if (f.path.empty()) throw BadInput(option + " " + v + ": the path is empty");
    // Two unkeyed values both carry slave -1, so they count as a duplicate too.
    for (const KeyedFile& g : out) {
      if (g.slave == f.slave) {
        throw BadInput(
            option + " " + v + ": a second file for " +
            (f.slave < 0 ? std::string("every controller") : "address " + std::to_string(f.slave)));
      }
    }
    out.push_back(f);
  }
  return out;
}

std::string file_for(const std::vector<KeyedFile>& files, int slave) {
  std::string all;
  // A file for this address returns at once, wherever it stands; an unkeyed one is only kept as
  // the fallback. With {FILE, 2=B}, slave 2 gets B and slave 3 gets FILE.
  for (const KeyedFile& f : files) {
    if (f.slave == slave) return f.path;
    if (f.slave < 0) all = f.path;
  }
  return all;
}

}  // namespace tools
