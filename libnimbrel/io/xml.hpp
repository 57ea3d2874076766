// XML documents inside chunks (iXML, axml, XMP), read with expat in
// bounded blocks straight from the file.
//
// The parse is bounded: at most k_max_bytes of the chunk, k_max_depth
// levels of elements and k_max_text bytes of text per element are looked
// at. A document type declaration stops the parse (no entity of the file is
// ever expanded), and so does anything that is not well-formed; the
// handler keeps what it was given until then.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "source.hpp"

namespace nb {

class xml_handler {
public:
    virtual ~xml_handler() = default;
    // An element begins. name is without its namespace prefix; attrs are
    // name, value pairs (prefixes dropped as well); depth 0 is the root.
    virtual void start(std::string_view name, const std::vector<std::pair<std::string, std::string>>& attrs,
                       int depth) = 0;
    // It ends, with the text directly inside it (white space at both ends
    // dropped, at most k_max_text bytes).
    virtual void end(std::string_view name, const std::string& text, int depth) = 0;
};

struct xml_result {
    bool ok = false;          // the whole document was read and is well-formed
    std::string error;        // why not: "line 3: mismatched tag", ...
    std::string root;         // the root element's name
};

constexpr uint64_t k_xml_max_bytes = 16u << 20;
constexpr int k_xml_max_depth = 64;
constexpr std::size_t k_xml_max_text = 4096;

// Parses size bytes at offset of src. Trailing NUL bytes (padding that
// writers leave after the document) end the document.
xml_result parse_xml(source& src, uint64_t offset, uint64_t size, xml_handler& h);

}  // namespace nb
