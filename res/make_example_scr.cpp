// vistrello_make_example_scr DOC OUT.scr: wraps a scene document into a small
// Windows executable as a scene saver from Windows carries it (resource 107 of
// type "DDS"), so that the player's and the tool's .scr path can be tried
// without a file from Windows.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "resources/pe_writer.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: vistrello_make_example_scr DOC OUT.scr\n", stderr);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "vistrello_make_example_scr: cannot read %s\n", argv[1]);
    return 1;
  }
  std::vector<std::uint8_t> document((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
  const vistrello::BuiltPe pe = vistrello::BuildPe({{u"DDS", 107, 0x409, std::move(document)}});
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(pe.bytes.data()),
            static_cast<std::streamsize>(pe.bytes.size()));
  if (!out.flush()) {
    std::fprintf(stderr, "vistrello_make_example_scr: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
