/*
 * Builds a PE image in memory whose single section is a resource directory tree. The flat resource
 * list is first grouped into types, names and languages, then every directory, data entry, string
 * and data block gets its offset, and only then are bytes written, because directories point
 * forward to parts that come later. The finished section is copied behind freshly written headers.
 * The layout and writing passes must visit the tree in the same order.
 */
#include "resources/pe_writer.h"

#include <algorithm>

namespace vistrello {

namespace {

// RVA of the only section. Data entries store RVAs, while directory and string links store offsets
// from the section start, so this is added only to the former.
constexpr std::uint32_t kSectionRva = 0x1000;
constexpr std::uint32_t kHighBit = 0x80000000u;

// Writes the low 16 bits, low byte first, into space that must already exist; nothing here grows
// the buffer.
void Put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  out[at] = static_cast<std::uint8_t>(value);
  out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void Put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  Put16(out, at, value & 0xFFFF);
  Put16(out, at + 2, value >> 16);
}

// Rounds up to a multiple of the second argument: 90 aligned to 4 is 92, and 92 stays 92.
std::size_t Align(std::size_t value, std::size_t to) { return (value + to - 1) / to * to; }

// One element of the tree at any level. The leaf pointer is set for languages only and refers to
// the caller's resource list, which must stay in place while the image is built.
struct Node {
  PeResourceName id;
  std::vector<Node> children;  // names under a type, languages under a name
  const PeResourceSpec* leaf = nullptr;
  std::size_t directoryOffset = 0;  // for types and names
  std::size_t dataEntryOffset = 0;  // for languages
  std::size_t stringOffset = 0;     // when id.isString
};

// Finds or adds a node. Strings are compared exactly, case included. The reference is good only
// until the next node is added to the same vector.
Node& Child(std::vector<Node>& nodes, const PeResourceName& id) {
  for (Node& node : nodes) {
    if (node.id.isString == id.isString && node.id.id == id.id && node.id.text == id.text) {
      return node;
    }
  }
  nodes.push_back({id, {}, nullptr, 0, 0, 0});
  return nodes.back();
}

void StringsFirst(std::vector<Node>& nodes) {
  // The partition is stable, so strings and ids each keep the order in which the caller gave them.
  // It must run before offsets are assigned, as entries are written in this order.
  std::stable_partition(nodes.begin(), nodes.end(), [](const Node& n) { return n.id.isString; });
}

}  // namespace

BuiltPe BuildPe(const std::vector<PeResourceSpec>& resources, bool pe32Plus) {
  std::vector<Node> types;
  for (const PeResourceSpec& entry : resources) {
    Node& name = Child(Child(types, entry.type).children, entry.name);
    // No search is made for languages: a repeated type, name and language gives a second entry,
    // and Find returns the first.
    name.children.push_back({PeResourceName(entry.language), {}, &entry, 0, 0, 0});
  }
  StringsFirst(types);
  for (Node& type : types) StringsFirst(type.children);

  // Section layout: root, type directories, name directories, data entries,
  // name strings, data.
  std::size_t at = 16 + 8 * types.size();
  // Each directory takes a 16-byte header plus 8 bytes per child. One resource of type "DDS" with
  // an integer name puts the type directory at 24, the name directory at 48, the data entry at 72,
  // the string at 88 and the data at 96.
  for (Node& type : types) {
    type.directoryOffset = at;
    at += 16 + 8 * type.children.size();
  }
  for (Node& type : types) {
    for (Node& name : type.children) {
      name.directoryOffset = at;
      at += 16 + 8 * name.children.size();
    }
  }
  for (Node& type : types) {
    for (Node& name : type.children) {
      for (Node& language : name.children) {
        language.dataEntryOffset = at;
        at += 16;
      }
    }
  }
  // Strings hold a length word and the units. They come before the data, so odd data sizes cannot
  // push them to odd offsets.
  auto placeString = [&at](Node& node) {
    if (!node.id.isString) return;
    node.stringOffset = at;
    at += 2 + 2 * node.id.text.size();
  };
  for (Node& type : types) {
    placeString(type);
    for (Node& name : type.children) placeString(name);
  }
  std::vector<std::size_t> dataOffsets;
  // The offsets go into a flat list that the writing loop reads back by a running index, so both
  // loops must nest types, names and languages alike.
  for (const Node& type : types) {
    for (const Node& name : type.children) {
      for (const Node& language : name.children) {
        at = Align(at, 4);
        dataOffsets.push_back(at);
        at += language.leaf->data.size();
      }
    }
  }
  const std::size_t sectionSize = at;

  std::vector<std::uint8_t> section(sectionSize, 0);
  auto writeDirectory = [&section](std::size_t offset, std::vector<Node>& children, bool leaves) {
    const auto named = std::count_if(children.begin(), children.end(),
                                     [](const Node& n) { return n.id.isString; });
    // The buffer starts zeroed, so just the two counts need writing in the directory header.
    Put16(section, offset + 12, static_cast<std::uint32_t>(named));
    Put16(section, offset + 14, static_cast<std::uint32_t>(children.size() - named));
    for (std::size_t i = 0; i < children.size(); ++i) {
      const Node& child = children[i];
      const std::size_t entry = offset + 16 + 8 * i;
      Put32(section, entry,
            child.id.isString ? kHighBit | static_cast<std::uint32_t>(child.stringOffset)
                              : child.id.id);
      // At the language level the link goes to a data entry and the high bit stays clear; above
      // it, the bit marks a subdirectory.
      Put32(section, entry + 4,
            leaves ? static_cast<std::uint32_t>(child.dataEntryOffset)
                   : kHighBit | static_cast<std::uint32_t>(child.directoryOffset));
      if (child.id.isString) {
        Put16(section, child.stringOffset, static_cast<std::uint32_t>(child.id.text.size()));
        for (std::size_t c = 0; c < child.id.text.size(); ++c) {
          Put16(section, child.stringOffset + 2 + 2 * c, child.id.text[c]);
        }
      }
    }
  };
  writeDirectory(0, types, false);
  std::size_t dataIndex = 0;
  for (Node& type : types) {
    writeDirectory(type.directoryOffset, type.children, false);
    for (Node& name : type.children) {
      writeDirectory(name.directoryOffset, name.children, true);
      for (Node& language : name.children) {
        const std::vector<std::uint8_t>& data = language.leaf->data;
        const std::size_t dataOffset = dataOffsets[dataIndex++];
        // In the "DDS" example the data at section offset 96 gets RVA 0x1000 + 96 = 0x1060.
        Put32(section, language.dataEntryOffset,
              kSectionRva + static_cast<std::uint32_t>(dataOffset));
        Put32(section, language.dataEntryOffset + 4, static_cast<std::uint32_t>(data.size()));
        std::copy(data.begin(), data.end(),
                  section.begin() + static_cast<std::ptrdiff_t>(dataOffset));
      }
    }
  }

  // Headers: DOS header, "PE\0\0", COFF header, optional header with 16 data
  // directories, one section header.
  const std::size_t pe = 0x40;
  const std::size_t optional = pe + 4 + 20;
  // The fixed fields take 112 or 96 bytes, and 16 directories of 8 bytes add 128.
  const std::size_t optionalSize = pe32Plus ? 240 : 224;
  const std::size_t sectionTable = optional + optionalSize;
  // For PE32 the optional header starts at 88, the section table at 312, and the section at 352,
  // which is already a multiple of 16. PE32+ gives 368.
  const std::size_t rawPointer = Align(sectionTable + 40, 16);
  BuiltPe built;
  std::vector<std::uint8_t>& out = built.bytes;
  out.assign(rawPointer + sectionSize, 0);
  out[0] = 'M';
  out[1] = 'Z';
  Put32(out, 0x3C, pe);
  out[pe] = 'P';
  out[pe + 1] = 'E';
  Put16(out, pe + 4, pe32Plus ? 0x8664 : 0x14C);  // machine
  Put16(out, pe + 6, 1);                          // sections
  Put16(out, pe + 20, static_cast<std::uint32_t>(optionalSize));
  Put16(out, pe + 22, 0x2102);  // DLL, executable image
  Put16(out, optional, pe32Plus ? 0x20B : 0x10B);
  const std::size_t directories = optional + (pe32Plus ? 112 : 96);
  Put32(out, optional + (pe32Plus ? 108 : 92), 16);
  Put32(out, directories + 2 * 8, kSectionRva);
  Put32(out, directories + 2 * 8 + 4, static_cast<std::uint32_t>(sectionSize));
  const char name[8] = {'.', 'r', 's', 'r', 'c', 0, 0, 0};
  std::copy(name, name + 8, out.begin() + static_cast<std::ptrdiff_t>(sectionTable));
  // The virtual and raw sizes are equal, so every RVA inside the section has stored bytes.
  Put32(out, sectionTable + 8, static_cast<std::uint32_t>(sectionSize));
  Put32(out, sectionTable + 12, kSectionRva);
  Put32(out, sectionTable + 16, static_cast<std::uint32_t>(sectionSize));
  Put32(out, sectionTable + 20, static_cast<std::uint32_t>(rawPointer));
  Put32(out, sectionTable + 36, 0x40000040);  // initialised data, readable
  std::copy(section.begin(), section.end(), out.begin() + static_cast<std::ptrdiff_t>(rawPointer));
  // The root directory was written at section offset 0, so the section's file offset is also the
  // root's.
  built.resourceOffset = rawPointer;
  return built;
}

}  // namespace vistrello
