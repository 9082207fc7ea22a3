// Build-time generator of the embedded scene document until a real scene
// replaces it: a valid document with no slides, no music and an empty
// resource section.
//   vistrello_make_empty_document OUTPUT
#include <cstdio>
#include <fstream>

#include "document/binary_archive.h"

int main(int argc, char** argv) {
  using namespace vistrello;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
    return 2;
  }
  DocumentWriter writer;
  writer.WriteString(u"QLX v 4.0.0", "header");
  writer.BeginRecord("DS_SlideShow_Light", 1);
  writer.BeginList("slides", 0);
  writer.EndList();
  writer.BeginList("musicFiles", 0);
  writer.EndList();
  writer.EndRecord();
  writer.BeginRecord("DS_DocResManager", 3);
  for (const char* table : {"imageTable", "delayTable", "genericTable", "canvasTable"}) {
    writer.BeginList(table, 0);
    writer.EndList();
  }
  writer.EndRecord();
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(writer.bytes().data()),
            static_cast<std::streamsize>(writer.bytes().size()));
  if (!out) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
    return 1;
  }
  return 0;
}
